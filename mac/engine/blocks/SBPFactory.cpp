/*
 * Hands out the shared processor object for a signal block processor kind. A table of accessor
 * functions, indexed by the number of the kind, is filled in one go on the first request. GetSBP
 * then looks up the kind, calls its accessor and passes the pointer back through result. A number
 * outside the table and a kind whose accessor gives null come back as two different errors.
 */
#include <mutex>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/BeamFormingBlock.h"
#include "mac/engine/blocks/ClarityBlocks.h"
#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/blocks/FFTBlock.h"
#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/ParametricEQBlock.h"
#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/FIRBlock.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/engine/blocks/VirtualBassBlocks.h"
#include "mac/engine/blocks/VuvazOdizor2Block.h"
#include "mac/engine/blocks/VuvazOdizorBlock.h"

namespace HalvionQRT2 {

namespace {
using SBPAccessor = const ASignalBlockProcessor* (*)();
using namespace SBP::FFT;

// One entry per kind; kinds whose blocks this library does not hold answer as 17 and 37 do.
SBPAccessor s_sbpAccessors[eSBP_Count + 1];
std::once_flag s_sbpAccessorsOnce;

void FillSBPAccessors() {
    // Each slot first gets a callable accessor, so a kind that is not assigned below still leads
    // GetSBP to a function and not to a null function pointer.
    for (SBPAccessor& a : s_sbpAccessors)
        a = &GetSingleton<void>;
    s_sbpAccessors[eSBP_PassThrough] = &GetSingleton<SBP::PassThrough::CProcessor>;
    s_sbpAccessors[eSBP_Mix] = &GetSingleton<SBP::Mix::CProcessor>;
    s_sbpAccessors[eSBP_Delay] = &GetSingleton<SBP::Delay::CProcessor>;
    s_sbpAccessors[eSBP_Dispatch] = &GetSingleton<SBP::Dispatch::CProcessor>;
    // The FFT kinds are numbered by position: the first entry of HX_FFT_KINDS lands on
    // eSBP_FFTFirst, the second on eSBP_FFTFirst + 1, and so on. The list has to keep the order of
    // the enum, or a kind would answer with another kind's transform.
    size_t id = eSBP_FFTFirst;
#define HX_FFT_ENTRY(s, t, w) s_sbpAccessors[id++] = &GetSingleton<CProcessor<s, t, w>>;
    HX_FFT_KINDS(HX_FFT_ENTRY)
#undef HX_FFT_ENTRY
    s_sbpAccessors[eSBP_GainMatrix] = &GetSingleton<SBP::GainMatrix::CProcessor>;
    s_sbpAccessors[eSBP_Equalizer] = &GetSingleton<SBP::Equalizer::CProcessor>;
    s_sbpAccessors[eSBP_Compressor] = &GetSingleton<SBP::Compressor::CProcessor>;
    s_sbpAccessors[eSBP_MBCompressor] = &GetSingleton<SBP::MBCompressor::CProcessor>;
    s_sbpAccessors[eSBP_VirtualBassBoost] = &GetSingleton<SBP::VirtualBassBoost::CProcessor>;
    s_sbpAccessors[eSBP_VBBCompressor] = &GetSingleton<SBP::VBBCompressor::CProcessor>;
    s_sbpAccessors[eSBP_BeamForming] = &GetSingleton<SBP::BeamForming::CProcessor>;
    s_sbpAccessors[eSBP_VUMeter] = &GetSingleton<SBP::VUMeter::CProcessor>;
    s_sbpAccessors[eSBP_ChannelDetector] = &GetSingleton<SBP::ChannelDetector::CProcessor>;
    s_sbpAccessors[eSBP_FIR] = &GetSingleton<SBP::FIR::CProcessor>;
    s_sbpAccessors[eSBP_BiQuad] = &GetSingleton<SBP::BiQuad::CProcessor>;
    s_sbpAccessors[eSBP_Dynamic3DFIR] = &GetSingleton<SBP::Dynamic3DFIR::CProcessor>;
    s_sbpAccessors[eSBP_ParametricEQ] = &GetSingleton<SBP::ParametricEQ::CProcessor>;
    s_sbpAccessors[eSBP_Clarity] = &GetSingleton<SBP::Clarity::CProcessor>;
    s_sbpAccessors[eSBP_ClickSuppressor] = &GetSingleton<SBP::ClickSuppressor::CProcessor>;
    s_sbpAccessors[eSBP_UpMix3From2] = &GetSingleton<SBP::UpMix3From2::CProcessor>;
    s_sbpAccessors[eSBP_UpMix8FromAny] = &GetSingleton<SBP::UpMix8FromAny::CProcessor>;
    s_sbpAccessors[eSBP_AmbientNR] = &GetSingleton<SBP::AmbientNR::CProcessor>;
    s_sbpAccessors[eSBP_VuvazOdizor] = &GetSingleton<SBP::VuvazOdizor::CProcessor>;
    s_sbpAccessors[eSBP_VuvazOdizor2] = &GetSingleton<SBP::VuvazOdizor2::CProcessor>;
    // The extra last slot is not a kind: GetSBP refuses eSBP_Count before it indexes the table, so
    // this null is not called.
    s_sbpAccessors[eSBP_Count] = nullptr;
}
}  // namespace

EErrorHolder ASignalBlockProcessor::GetSBP(ESignalBlockProcessor id,
                                           const ASignalBlockProcessor*& result) {
    // Concurrent first callers wait here until the whole table is written; later calls pass
    // straight through.
    std::call_once(s_sbpAccessorsOnce, FillSBPAccessors);
    // Has to come before the lookup, which uses id as a plain array index.
    if (id < 0 || id >= eSBP_Count) {
        return Common::NewError("GetSBP", eResult_OutOfBounds, "Unknown signal block processor");
    }
    const ASignalBlockProcessor* p = s_sbpAccessors[id]();
    if (p == nullptr) {
        return Common::NewError("GetSBP", eResult_InvalidParameter,
                                "Processing block #%u is not available in this QRT implementation",
                                unsigned(id));
    }
    // Written on success only: after either error the caller's pointer keeps its old value.
    result = p;
    return eResult_NoError;
}

}  // namespace HalvionQRT2
