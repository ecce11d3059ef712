/*
 * Describes the stage graph for one stream's render effects and keeps a running engine in step
 * with the settings and the current device. Register has to come before Init, because Init creates
 * the engine from the registered id; SetFormat then enables the stages that the modules ask for,
 * and Process passes audio through them. Changed settings enter at UpdateSignalProcessingSettings,
 * go to HandleSettingModification and from there to the modules. A device change also loads a 3D
 * base into a filter that is found by its path in the graph, so the names in the graph and in the
 * code must agree.
 */
#include "mac/plugin/qrtclient/QRTClientRender.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "mac/engine/blocks/BiQuadBlock.h"
#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/common/Log.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/plugin/devices/PackedData.h"
#include "mac/plugin/qrtclient/QRTDeclaration.h"
#include "mac/plugin/qrtclient/ModuleLists.h"
#include "mac/settings/SharedConstants.h"

using namespace HalvionQRT2;

namespace qrt_client_render_detail {

// One pointer serves every client in the process. It is read when modules are made, in Init and
// again in a pass-through UpdateActiveStage, so a new factory has no effect on modules that
// already exist.
CQRTClientRender::ModuleFactory g_moduleFactory = nullptr;

// The graph is given the address of these settings, not a value, so they sit in a function static
// that lives until the process ends. The other settings getters follow the same pattern.
const SBP::BiQuad::StaticSettings* GetBiQuadSettings() {
    static const SBP::BiQuad::StaticSettings s{{24}, 1, 2};
    return &s;
}
const SBP::BiQuad::StaticSettings* GetPeakFilterBiQuadSettings() {
    static const SBP::BiQuad::StaticSettings s{{24}, 1, 1};
    return &s;
}
const SBP::Equalizer::StaticSettings* Get10BandsEqualizerSettings() {
    static const SBP::Equalizer::StaticSettings s{{16}, 10};
    return &s;
}
const SBP::Mix::StaticSettings* GetMixNoNormSettings() {
    static const SBP::Mix::StaticSettings s{{16}, 0};
    return &s;
}
const SBP::Mix::StaticSettings* GetMixNormEnergySettings() {
    static const SBP::Mix::StaticSettings s{{16}, 1};
    return &s;
}
const SBP::UpMix3From2::StaticSettings* GetUpMixSettings() {
    static const SBP::UpMix3From2::StaticSettings s{{16}, 0};
    return &s;
}
// The delay unit keeps two seconds of history, the largest reverb delay the settings allow.
const SBP::Delay::StaticSettings* GetReverbDelaySettings() {
    // The nested fields need calls such as Set, so a lambda fills a local copy and the static is
    // initialised from the result, once, on the first call.
    static const SBP::Delay::StaticSettings s = [] {
        SBP::Delay::StaticSettings r{};
        r.header.nBytes = 40;
        r.maxDelay.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(2.0f));
        r.defaultDelay.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.0f));
        return r;
    }();
    return &s;
}
const SBP::VUMeter::StaticSettings* GetRenderVUMeterSettings() {
    static const SBP::VUMeter::StaticSettings s = [] {
        SBP::VUMeter::StaticSettings r{};
        r.header.nBytes = 40;
        // A plain function pointer cannot carry an object, which is why the callback is a static
        // method that gets its client through the context argument.
        r.pfnCallback = &CQRTClientRender::VUMeterNotification;
        // The floor starts at -60 dB and is then offered to ReadMinSetting, whose result is not
        // tested. The front left minimum serves all channels, since the meter has a single fMinDB.
        float floor = -60.0f;
        CHvSetBase traits;
        traits.ReadMinSetting(kHvSet_VUMeterEnergyFL, floor);
        r.fMinDB = floor;
        r.defaultPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.06f));
        return r;
    }();
    return &s;
}

// Writes the graph as a flat list of nested items. Each Section and Stage must be closed in turn,
// while a PlainUnit closes itself. Channel masks follow the bits named in gain_stage: 0x1 and 0x2
// front, 0x4 center, 0x8 subwoofer, 0x10 and 0x20 rear, 0x200 and 0x400 side, together 0x63F. The
// bits 0x800, 0x1000 and 0x2000 are working channels inside the graph. Where a stage lists several
// sections, nothing here chooses between them.
std::vector<DeclDataTypeU> BuildRenderDeclaration() {
    using namespace QRTClient;
    const void* mixNoNorm = GetMixNoNormSettings();
    CDeclarationWriter w;
    w.Root("g_Render_desc");
    w.Stage("lowpass_stage", AllBut(0x8)).Section("biquad_section", eBlock_BiQuad);
    w.PlainUnit("unit", GetBiQuadSettings(), 0x8, 0).EndSection().EndStage();
    w.Stage("source_gain_stage", 0).Section("source_gain_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("gain_stage", 0).Section("gain_section", eBlock_PassThrough);
    w.PlainUnit("front_left", nullptr, 0x1, 0).PlainUnit("front_right", nullptr, 0x2, 0);
    w.PlainUnit("center", nullptr, 0x4, 0).PlainUnit("subwoofer", nullptr, 0x8, 0);
    w.PlainUnit("rear_left", nullptr, 0x10, 0).PlainUnit("rear_right", nullptr, 0x20, 0);
    w.PlainUnit("side_left", nullptr, 0x200, 0).PlainUnit("side_right", nullptr, 0x400, 0);
    w.EndSection().EndStage();
    w.Stage("vumeter_stage", kAll).Section("vumeter_section", eBlock_VUMeter);
    w.PlainUnit("vumeter_unit", GetRenderVUMeterSettings(), 0x63F, 0).EndSection().EndStage();
    w.Stage("mbcompressor_stage", 0).Section("mbcompressor_section", eBlock_MBCompressor);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("bassboost_stage", 0).Section("bassboost_section", eBlock_BiQuad);
    w.PlainUnit("unit", GetPeakFilterBiQuadSettings(), 0, 0).EndSection().EndStage();
    w.Stage("equalizer_stage", 0).Section("equalizer", eBlock_Equalizer);
    w.PlainUnit("unit", Get10BandsEqualizerSettings(), 0, 0).EndSection().EndStage();
    w.Stage("volumeBoost_stage", 0).Section("volumeBoost", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    // This transform and the reverse one in fft_rev_upmix_clarity_stage enclose the upmix,
    // widening, center and clarity stages, so a stage added between them works on transformed
    // data.
    w.Stage("fft_fwd_upmix_clarity_stage", 0).Section("fft_fwd", eBlock_FFTFwdWin2);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("upmix_stage", 0).Section("upmix", eBlock_UpMix8FromAny);
    w.PlainUnit("unit", nullptr, 0, 0x63F).EndSection().EndStage();
    w.Stage("widening_stage", 0xC).Section("widening", eBlock_Mix);
    // 0x211 is 0x1 + 0x10 + 0x200, so the new side left is mixed from front, rear and side left;
    // 0x422 does the same for the right.
    w.PlainUnit("unit", mixNoNorm, 0x211, 0x200).PlainUnit("unit", mixNoNorm, 0x422, 0x400);
    w.EndSection().Section("no_widening", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0x633, 0).EndSection().EndStage();
    w.Stage("center_extraction_stage", AllBut(0x803)).Section("extraction", eBlock_UpMix3From2);
    // The extracted center goes to the working channel 0x800 and leaves 0x4 alone. The next stage
    // mixes 0x804, which is 0x800 + 0x4, back into 0x4, so these two stages belong together.
    w.PlainUnit("unit", GetUpMixSettings(), 0x3, 0x803).EndSection();
    w.Section("passthrough", eBlock_PassThrough).PlainUnit("unit", nullptr, 0x3, 0).EndSection();
    w.EndStage();
    w.Stage("mix_excenter_stage", AllBut(0x804)).Section("mix", eBlock_Mix);
    w.PlainUnit("unit", mixNoNorm, 0x804, 0x4).EndSection();
    w.Section("passthrough", eBlock_Mix).PlainUnit("unit", nullptr, 0x4, 0).EndSection();
    w.EndStage();
    w.Stage("clarity_stage", AllBut(0x4)).Section("clarity", eBlock_Clarity);
    w.PlainUnit("unit", nullptr, 0x4, 0).EndSection().EndStage();
    w.Stage("fft_rev_upmix_clarity_stage", 0).Section("fwd_rev", eBlock_FFTRevWin2);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("gain_norm_before_downmix_to_20_stage", AllBut(0xC));
    // Center and subwoofer (0xC) get a gain of their own here, before the stereo downmix that
    // follows adds both of them to the left and to the right.
    w.Section("passthtough_section", eBlock_PassThrough).PlainUnit("unit", nullptr, 0xC, 0);
    w.EndSection().EndStage();
    w.Stage("no_upmix_downmix_stage", AllBut(0x63F)).Section("downmix_To_20_section", eBlock_Mix);
    // 0x21D is 0x1 + 0x4 + 0x8 + 0x10 + 0x200, all that belongs on the left plus center and
    // subwoofer; 0x42E is the mirror image for the right.
    w.PlainUnit("FrontLeft", mixNoNorm, 0x21D, 0x1).PlainUnit("FrontRight", mixNoNorm, 0x42E, 0x2);
    w.EndSection().Section("downmix_To_51_section", eBlock_Mix);
    w.PlainUnit("FrontLeft", mixNoNorm, 0x1, 0x1).PlainUnit("FrontRight", mixNoNorm, 0x2, 0x2);
    w.PlainUnit("FrontCenter", mixNoNorm, 0x4, 0x4).PlainUnit("Sub", mixNoNorm, 0x8, 0x8);
    // 5.1 has no side pair, so side and rear of one side are folded together: 0x210 into 0x10 and
    // 0x420 into 0x20.
    w.PlainUnit("BackLeft", mixNoNorm, 0x210, 0x10).PlainUnit("BackRight", mixNoNorm, 0x420, 0x20);
    w.EndSection().Section("passthrough_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0x63F, 0).EndSection().EndStage();
    w.Stage("mono_mix_reverb_stage", AllBut(0x800)).Section("mix_section", eBlock_Mix);
    // The working channel 0x800 is used a second time, now for a mono sum of the eight channels
    // that feeds the reverb. This must stay after mix_excenter_stage, which still needs the
    // extracted center in it.
    w.PlainUnit("unit", mixNoNorm, 0x63F, 0x800).EndSection().EndStage();
    w.Stage("delay_mono_reverb_stage", AllBut(0x800)).Section("delay_section", eBlock_Delay);
    w.PlainUnit("unit", GetReverbDelaySettings(), 0x800, 0).EndSection().EndStage();
    w.Stage("gain_normalization_entry_stage", AllBut(0xC));
    w.Section("gain_norm_center_sub_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0xC, 0).EndSection().EndStage();
    w.Stage("mix_sub_center_stage", AllBut(0xC)).Section("mix_section", eBlock_Mix);
    // Folds the subwoofer into the center, with the energy normalising settings in place of the
    // plain ones used by the other mixes. The 3D filter further down takes no subwoofer channel.
    w.PlainUnit("unit", GetMixNormEnergySettings(), 0xC, 0x4).EndSection();
    w.Section("passthrough_section", eBlock_PassThrough).PlainUnit("unit", nullptr, 0xC, 0);
    w.EndSection().EndStage();
    w.Stage("fft_fwd_spat_rev_stage", AllBut(0xE3F)).Section("fft_fwd", eBlock_FFTFwdWin1);
    w.PlainUnit("unit", nullptr, 0xE3F, 0).EndSection().EndStage();
    w.Stage("reverb_downmix_stage", AllBut(0x3833)).Section("rev_fir", eBlock_FIR);
    // One mono source gives two reverb outputs: the left filter writes 0x1000 and the right one
    // 0x2000, so the reverb stays apart from the direct sound until it is mixed in later.
    w.Unit("reverb_left", nullptr, 0, 0).Filter("reverbL", 0x800, 0x1000);
    w.DataSet("FIRBase", 0, 48000, 0, &HalvionSettings::gc_irUnary, 24);
    w.End(kQRTDesc_Filter).End(kQRTDesc_Unit);
    w.Unit("reverb_right", nullptr, 0, 0).Filter("reverbR", 0x800, 0x2000);
    w.DataSet("FIRBase", 0, 48000, 0, &HalvionSettings::gc_irUnary, 24);
    w.End(kQRTDesc_Filter).End(kQRTDesc_Unit).EndSection();
    w.Section("downmix_71_to_20_section", eBlock_Mix);
    w.PlainUnit("FrontLeft", mixNoNorm, 0x21D, 0x1).PlainUnit("FrontRight", mixNoNorm, 0x42E, 0x2);
    w.EndSection().Section("downmix_71_to_40_section", eBlock_Mix);
    w.PlainUnit("FrontLeft", mixNoNorm, 0xD, 0x1).PlainUnit("RearLeft", mixNoNorm, 0x210, 0x10);
    w.PlainUnit("FrontRight", mixNoNorm, 0xE, 0x2).PlainUnit("RearRight", mixNoNorm, 0x420, 0x20);
    w.EndSection().Section("downmix_71_to_51_section", eBlock_Mix);
    // Center and subwoofer have no unit in this section, unlike the 4.0 section above, where 0xD
    // and 0xE add them to the front pair.
    w.PlainUnit("FrontLeft", mixNoNorm, 0x1, 0x1).PlainUnit("RearLeft", mixNoNorm, 0x210, 0x10);
    w.PlainUnit("FrontRight", mixNoNorm, 0x2, 0x2).PlainUnit("RearRight", mixNoNorm, 0x420, 0x20);
    w.EndSection().Section("passthrough_71_to_71_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0x33, 0).EndSection().EndStage();
    w.Stage("mix_reverb_to_front_stage", AllBut(0x3003));
    w.Section("mix_reverb_to_front_section", eBlock_Mix);
    // 0x1001 adds the left reverb to front left and 0x2002 the right reverb to front right. The
    // pass-through section keeps them separate, for the later fft_rev_spat section that turns
    // 0x3000 into 0x3.
    w.PlainUnit("FrontLeft", mixNoNorm, 0x1001, 0x1)
        .PlainUnit("FrontRight", mixNoNorm, 0x2002, 0x2);
    w.EndSection().Section("passthrough_reverb_to_front_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0x3003, 0).EndSection().EndStage();
    w.Stage("fft_rev_spat_rev_stage", AllBut(0x363F)).Section("fft_rev_downmix", eBlock_FFTRevWin1);
    w.PlainUnit("unit", nullptr, 0x63F, 0).EndSection();
    // Load3DDatabase looks this data set up by the path of stage, section, unit, filter and set
    // name. Renaming a part, even the capital letter in "Unit", makes the lookup fail, and the
    // load then ends without an error.
    w.Section("spat_dyn3D_section", eBlock_Dynamic3DFIR).Unit("Unit", nullptr, 0, 0);
    // 0x637 is 0x63F without 0x8: seven channels are placed in space and the subwoofer is left
    // out.
    w.Filter("Filter", 0x637, 0x637);
    w.DataSet("IRBase", 0, 48000, 2, AIR3DBase::GetDefaultBase(), 8);
    w.End(kQRTDesc_Filter).End(kQRTDesc_Unit).EndSection();
    w.Section("fft_rev_spat", eBlock_FFTRevWin1).PlainUnit("unit", nullptr, 0x3000, 0x3);
    w.EndSection().EndStage();
    w.Stage("volumeSupport_stage", 0).Section("volumeSupport", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("normalization_stage", 0).Section("normalization_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("output_gain_stage", 0).Section("output_gain_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.EndRoot();
    return w.Take();
}

// A linear search is enough for a list this short. Both ends come from the array itself, so the
// search follows a change in its size.
bool IsIgnored(EHalvionSetting id) {
    const EHalvionSetting* end = std::end(CQRTClientRender::IGNORED_SETTINGS);
    return std::find(std::begin(CQRTClientRender::IGNORED_SETTINGS), end, id) != end;
}

}  // namespace qrt_client_render_detail

// The size is fixed in the header, so a new id needs a change there too. With too few initialisers
// the remaining entries would become zero, and IsIgnored would then match the id whose value is 0.
const EHalvionSetting CQRTClientRender::IGNORED_SETTINGS[15] = {
    kHvSet_OptimizationFilterState,   kHvSet_EQOptimizationState,
    kHvSet_EQ31HzOptimizationGainDB,  kHvSet_EQ62HzOptimizationGainDB,
    kHvSet_EQ125HzOptimizationGainDB, kHvSet_EQ250HzOptimizationGainDB,
    kHvSet_EQ500HzOptimizationGainDB, kHvSet_EQ1kHzOptimizationGainDB,
    kHvSet_EQ2kHzOptimizationGainDB,  kHvSet_EQ4kHzOptimizationGainDB,
    kHvSet_EQ8kHzOptimizationGainDB,  kHvSet_EQ16kHzOptimizationGainDB,
    kHvSet_MasterInputGainDB,         kHvSet_MasterOutputGainDB,
    kHvSet_MasterLimiterState,
};
// Shared by all clients of this class. It holds ~0 until Register passes its address to
// RegisterDeclaration, and Init creates the engine from it.
unsigned long CQRTClientRender::m_descID = ~0ul;
bool CQRTClientRender::m_bDescriptorRegistered = false;

void CQRTClientRender::SetModuleFactory(ModuleFactory factory) {
    qrt_client_render_detail::g_moduleFactory = factory;
}

// The Hp setting is the starting choice and stays until UpdateHalvionDevice finds a device and
// reads its form factor.
CQRTClientRender::CQRTClientRender()
    : m_sourceChannelMask(0),
      m_nPassCount(0),
      m_bDolbyPluginState(false),
      m_currentVirtualSurroundStateSetting(kHvSet_HpVirtualSurroundState) {}

// Uninit runs here because the base class destructor could no longer reach this class's override.
// Modules are tested as well as the engine, since either may be left over.
CQRTClientRender::~CQRTClientRender() {
    if (m_pQRT != nullptr || !m_modules.empty())
        Uninit();
}

// The list is built on the first call and not changed afterwards, so the pointer handed out stays
// valid for the rest of the process. The VU floor is therefore also read just once.
EErrorHolder CQRTClientRender::GetQRTDescriptor(const DeclDataTypeU*& declaration,
                                                unsigned long& count) {
    static const std::vector<DeclDataTypeU> g_Render_desc =
        qrt_client_render_detail::BuildRenderDeclaration();
    declaration = g_Render_desc.data();
    count = static_cast<unsigned long>(g_Render_desc.size());
    return eResult_NoError;
}

EErrorHolder CQRTClientRender::Register() {
    const DeclDataTypeU* declaration = nullptr;
    unsigned long count = 0;
    GetQRTDescriptor(declaration, count);
    return RegisterDeclaration(declaration, count, &m_descID, &m_bDescriptorRegistered);
}

// Fills m_modules and does not empty it first. A caller that replaces modules has to call
// DeleteModules before this, as UpdateActiveStage does.
void CQRTClientRender::CreateModules(bool passthrough) {
    if (qrt_client_render_detail::g_moduleFactory != nullptr)
        qrt_client_render_detail::g_moduleFactory(this, m_pQRT, passthrough, m_modules);
    else
        QRTClient::CreateRenderModules(this, m_pQRT, passthrough, m_modules);
}

// The engine comes first because the modules are given its pointer. m_bInitialized is set last, so
// the settings methods do nothing until both exist; on a failed engine no module is made.
EErrorHolder CQRTClientRender::Init() {
    if (const EErrorHolder r = CreateEngine(m_descID); r != eResult_NoError)
        return r;
    // 3 is front left plus front right: stereo is assumed until SetFormat brings the real mask.
    m_sourceChannelMask = 3;
    CreateModules(false);
    m_bInitialized = 1;
    return eResult_NoError;
}

// Modules go before the engine, since they were created with a pointer to it. The engine pointer
// is cleared even if the release reports an error, and that error is what the caller gets.
EErrorHolder CQRTClientRender::Uninit() {
    DeleteModules();
    FreeConversionBuffers();
    EResult r = eResult_NoError;
    if (m_pQRT != nullptr)
        r = QRTRelease(m_pQRT);
    m_pQRT = nullptr;
    m_bInitialized = 0;
    return r;
}

EErrorHolder CQRTClientRender::Flush() {
    if (m_pQRT != nullptr)
        m_pQRT->Flush();
    return eResult_NoError;
}

// The base class checks the format first, so a refused format leaves the old channel mask in
// place. The mask is stored before UpdateActiveStage because modules can read it through
// GetSourceChannelMask. Conversion buffers are renewed once the stages are accepted.
EErrorHolder CQRTClientRender::SetFormat(const WaveFormatExtensible* in,
                                         const WaveFormatExtensible* out) {
    if (EResult r = BaseSetFormat(in, out); r != eResult_NoError) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn", "SetFormat Failed with error %d", r);
        return r;
    }
    m_sourceChannelMask = in->dwChannelMask;
    if (EResult r = UpdateActiveStage(); r != eResult_NoError) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn", "UpdateActiveStage Failed with error %d", r);
        return r;
    }
    ReAllocateConversionBuffers();
    return eResult_NoError;
}

// Collects stage names from the modules and enables them in one call. Init always builds the full
// module list, so a pass-through client swaps it for the short one here, before the names are
// gathered.
EErrorHolder CQRTClientRender::UpdateActiveStage() {
    if (m_bInitialized == 0 || m_pQRT == nullptr)
        return eResult_InvalidOperation;
    if (m_bPassthrough) {
        DeleteModules();
        CreateModules(true);
    }
    const char* names[64];
    unsigned long count = 0;
    for (QRTClient::AModule* module : m_modules) {
        std::vector<const char*> stages;
        // A module that cannot give its stages is left out, and the others still count.
        if (module->GetStages(&stages) != eResult_NoError)
            continue;
        // Only the pointers are copied and the vector dies with each turn of the outer loop, so
        // the strings must be owned by the module or be literals. Names beyond the 64th are
        // dropped.
        for (const char* name : stages) {
            if (count < 64)
                names[count++] = name;
        }
    }
    if (EResult r = m_pQRT->SetEnabledStages(names, &count); r != eResult_NoError)
        return r;
    // Clears what the engine still holds from before the switch, so that old samples do not run
    // into the new set of stages.
    return m_pQRT->ClearBuffers();
}

EErrorHolder CQRTClientRender::Process(float* out, float* in, unsigned long frames) {
    return RenderThroughEngine(out, in, frames);
}

// The order matters: the source mask and the render state are settled first, then the device,
// which may change the virtual surround setting, and the modules update last on top of all that.
EErrorHolder CQRTClientRender::LoadSignalProcessingSettings() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    m_pSettings->WriteSetting(kHvSet_SourceAudioMask, static_cast<long>(m_sourceChannelMask));
    m_pSettings->ReadSetting(kHvSet_HalvionRenderState, m_bHalvionState);
    // Pass-through overrules the user's setting, and HandleSettingModification applies the same
    // rule when the setting changes later.
    m_bHalvionState = m_bHalvionState && !m_bPassthrough;
    UpdateHalvionDevice();
    UpdateBatchWriteState();
    for (QRTClient::AModule* module : m_modules)
        module->Update();
    return eResult_NoError;
}

// Works through the changed ids until none is left or kMaxIdsPerPass have been counted; the rest
// wait for a later call. Module events go out after the loop, even if it ended early.
EErrorHolder CQRTClientRender::UpdateSignalProcessingSettings() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    m_nPassCount = 0;
    EHalvionSetting id = kHvSet_Count;
    for (;;) {
        ++m_nPassCount;
        m_pSettings->GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
        // During a batch write only the batch state id gets through. Once it has switched
        // m_bBatchWrite off, the ids after it are handled in the same pass. An id of kHvSet_Count
        // means that nothing is left.
        if ((m_bBatchWrite && id != kHvSet_RenderBatchWriteState) || id == kHvSet_Count)
            break;
        if (qrt_client_render_detail::IsIgnored(id)) {
            m_pSettings->IgnoreModification(id);
            // Takes back the increment at the top of the loop, so skipped ids use none of the
            // budget. The increment always comes first, so the unsigned counter cannot fall below
            // zero.
            --m_nPassCount;
        } else {
            HandleSettingModification(id);
        }
        if (id > kHvSet_Count - 1 || m_nPassCount >= kMaxIdsPerPass)
            break;
    }
    DeliverModuleEvents();
    return eResult_NoError;
}

// Handles the ids that concern the client itself, then offers every id to every module, even one
// already handled. m_pSettings is used without a test, so it must be set before the call.
EErrorHolder CQRTClientRender::HandleSettingModification(EHalvionSetting id) {
    bool handled = false;
    if (id == kHvSet_RenderBatchWriteState) {
        UpdateBatchWriteState();
        handled = true;
    } else if (id == kHvSet_HalvionRenderManualDeviceState ||
               id == kHvSet_HalvionRenderManualDeviceId) {
        UpdateHalvionDevice();
        handled = true;
    } else if (id == kHvSet_HalvionRenderState) {
        m_pSettings->ReadSetting(kHvSet_HalvionRenderState, m_bHalvionState);
        if (m_bPassthrough)
            m_bHalvionState = false;
        handled = true;
    } else if (id == kHvSet_Device3DDatabaseId || id == kHvSet_UseDevice3DDatabaseFilter ||
               id == kHvSet_Device3DDatabaseFilter) {
        UpdateHalvionDevice();
        handled = true;
    }
    for (QRTClient::AModule* module : m_modules) {
        // Both answers are reset for each module; otherwise the reply of one would be taken for
        // that of the next.
        bool changed = false;
        QRTClient::EProcessingLoad load = QRTClient::eProcessingLoad_Light;
        module->SettingChanged(id, &changed, &load);
        handled = handled || changed;
        // Heavy work uses up the whole budget, so the caller's loop stops after this id. The
        // remaining modules still see the id first.
        if (load == QRTClient::eProcessingLoad_Heavy)
            m_nPassCount = kMaxIdsPerPass;
    }
    if (!handled) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn",
                    "CQRTClientRender::HandleSettingModification() ERROR unmanaged settings %i !",
                    static_cast<int>(id));
        m_pSettings->IgnoreModification(id);
    }
    return eResult_NoError;
}

EErrorHolder CQRTClientRender::UpdateBatchWriteState() {
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    return m_pSettings->ReadSetting(kHvSet_RenderBatchWriteState, m_bBatchWrite);
}

// An id that cannot be read becomes 0, so some base is always requested. `set` has to stay alive
// during the call because its data is passed by pointer. A result of eResult_NoError does not
// prove that the filter took the base.
EErrorHolder CQRTClientRender::LoadDatabaseById(AHalvionSettingsBaseDevice* device) {
    long id = 0;
    if (device->ReadSetting(kHvSet_Device3DDatabaseId, id) != eResult_NoError)
        id = 0;
    using namespace HalvionSettings::Bin3DBaseDatabase;
    Bin3DBaseSet set(Long2EBin3DBaseId(id));
    return Write3DDatabase(set.m_pData, static_cast<unsigned long>(set.m_size));
}

// Finds the current device, tells the modules about it and loads its 3D base: its own database if
// it asks for that, else the one its id names. Without a device manager the result is that of
// ReadManualDevice; with one, the search result replaces it.
EErrorHolder CQRTClientRender::UpdateHalvionDevice() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    Common::GUID guid{};
    EResult r = ReadManualDevice(guid);
    if (m_pDeviceManager != nullptr) {
        AHalvionSettingsBaseDevice* device = nullptr;
        r = m_pDeviceManager->FindDevice(guid, &device);
        if (r == eResult_NoError && device != nullptr) {
            // The client owns the device it was given: released when the update is done.
            std::unique_ptr<AHalvionSettingsBaseDevice> owned(device);
            // Form factors 1 and 2 select the Spk setting and everything else the Hp one,
            // including the 8 that remains if the device writes no value. This is done before
            // DeviceChanged so that modules can already ask for the new setting.
            long formFactor = 8;
            device->GetFormFactor(formFactor);
            m_currentVirtualSurroundStateSetting = formFactor == 1 || formFactor == 2
                                                       ? kHvSet_SpkVirtualSurroundState
                                                       : kHvSet_HpVirtualSurroundState;
            for (QRTClient::AModule* module : m_modules)
                module->DeviceChanged(device);
            bool useFilter = false;
            if (device->ReadSetting(kHvSet_UseDevice3DDatabaseFilter, useFilter) != eResult_NoError)
                useFilter = false;
            // Each of the three database ids leads back into this method from
            // HandleSettingModification, so changes this update already covers are passed over.
            m_pSettings->IgnoreModification(kHvSet_UseDevice3DDatabaseFilter);
            bool loaded = false;
            if (useFilter) {
                m_pSettings->IgnoreModification(kHvSet_Device3DDatabaseId);
                // The first read has room for one byte and serves to learn the size. For a
                // database of 5000 bytes it gives eResult_OutOfBounds with nCount 5000; the vector
                // then grows and the second read fills it.
                std::vector<unsigned char> bytes(1);
                ByteArray array{bytes.data(), bytes.size()};
                EResult read = device->ReadSetting(kHvSet_Device3DDatabaseFilter, array);
                if (read == eResult_OutOfBounds && array.nCount > bytes.size()) {
                    bytes.resize(array.nCount);
                    // Resizing can move the storage, so the pointer and the count must be taken
                    // again.
                    array = ByteArray{bytes.data(), bytes.size()};
                    read = device->ReadSetting(kHvSet_Device3DDatabaseFilter, array);
                }
                if (read == eResult_NoError)
                    r = Load3DDatabase(bytes.data(), static_cast<unsigned long>(array.nCount),
                                       loaded);
            } else {
                m_pSettings->IgnoreModification(kHvSet_Device3DDatabaseFilter);
                m_pSettings->IgnoreModification(kHvSet_Device3DDatabaseId);
            }
            // A device whose own database cannot be read or is refused gets the base its id
            // names, so that the spatialisation never stays on the empty (silent) base.
            if (!loaded)
                r = LoadDatabaseById(device);
        }
    }
    // The settings get the identifier even if no device was found, and the search error is still
    // returned.
    m_pSettings->SetDeviceGUID(guid);
    return r;
}

EErrorHolder CQRTClientRender::Write3DDatabase(const unsigned char* data, unsigned long size) {
    bool loaded = false;
    return Load3DDatabase(data, size, loaded);
}

// Parses the buffer into a spherical base, copies it into the filter's memory and asks the filter
// to switch to the copy. No engine, no data set or an unreadable base all return eResult_NoError,
// so callers must look at `loaded` to know whether it worked.
EErrorHolder CQRTClientRender::Load3DDatabase(const unsigned char* data, unsigned long size,
                                              bool& loaded) {
    loaded = false;
    Common::Log(Common::eLogLevel_Trace, "Oaklyn", "Write3DDatabase");
    if (data == nullptr || size < 4)
        return Common::NewError("Write3DDatabase", eResult_InvalidParameter, nullptr);
    if (m_pQRT == nullptr)
        return eResult_NoError;
    auto* set = static_cast<CFilterDataSet*>(
        m_pQRT->GetFilterDataSet("fft_rev_spat_rev_stage/spat_dyn3D_section/Unit/Filter/IRBase"));
    if (set == nullptr)
        return eResult_NoError;
    CIRSphericalBase* base = nullptr;
    if (CIRSphericalBase::CreateFromBinBuffer(data, size, base) != eResult_NoError ||
        base == nullptr) {
        return eResult_NoError;
    }
    if (set->HostCallEnter(true) == eResult_NoError) {
        // The current data id and source type are noted before anything changes, because a refused
        // switch is undone with them.
        const FilterDataChange previous{set->GetDataID(),
                                        static_cast<int32_t>(set->GetSourceType())};
        size_t dataID = 0;
        if (GatheredCopy::Duplicate(*base, set->GetMemBuffer(), eBufferOp_New, &dataID) ==
            eResult_NoError) {
            // The second field is the source type, as `previous` shows; this base uses 2, while
            // the impulse responses of the global client use 0.
            const FilterDataChange change{dataID, 2};
            if (set->TryProperty(kProp_FilterData, &change, kSense_Origin) == eResult_NoError)
                loaded = true;
            else
                set->TryProperty(kProp_FilterData, &previous, kSense_Origin);
        }
        // Cleanup belongs inside the host call, and both lines run whether or not the switch
        // succeeded, so that each enter has its leave.
        set->Property_CleanUp();
        set->HostCallLeave(true);
    }
    CIRSphericalBase::Release(base);
    return eResult_NoError;
}

// The context must be a CQRTClientRender, as the cast cannot check it. Peaks are not used.
void CQRTClientRender::VUMeterNotification(void* context, const float*, const float* energies) {
    auto* client = static_cast<CQRTClientRender*>(context);
    if (client == nullptr || client->m_pSettings == nullptr || energies == nullptr)
        return;
    // The order is the order of the energies, which must hold eight values: index 3 goes to SW and
    // index 6 to SL. Swapping two entries would show the level of one channel on another.
    static const EHalvionSetting kIds[8] = {kHvSet_VUMeterEnergyFL, kHvSet_VUMeterEnergyFR,
                                            kHvSet_VUMeterEnergyFC, kHvSet_VUMeterEnergySW,
                                            kHvSet_VUMeterEnergyRL, kHvSet_VUMeterEnergyRR,
                                            kHvSet_VUMeterEnergySL, kHvSet_VUMeterEnergySR};
    for (int i = 0; i < 8; ++i)
        client->m_pSettings->WriteSetting(kIds[i], energies[i]);
}
