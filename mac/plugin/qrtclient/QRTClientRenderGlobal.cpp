/*
 * Applies the effects that are shared after or before the single streams: input gain, equalizer, a
 * correction filter for left and right, and output gain. Register has to precede Init, which
 * creates the engine and looks up the sections that the update methods then act on directly, with
 * no modules in between. Changed ids arrive in UpdateSignalProcessingSettings and Dispatch sends
 * them to the matching update method. UpdateHalvionDevice copies the device's values into
 * m_pSettings first, because the update methods read from there. When m_bHalvionState is off,
 * gains become 1 and the equalizer and filter are bypassed.
 */
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"

#include <memory>
#include <vector>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/plugin/qrtclient/QRTDeclaration.h"
#include "mac/settings/SharedConstants.h"

using namespace HalvionQRT2;

namespace qrt_client_render_global_detail {

const SBP::Equalizer::StaticSettings* GetGlobal10BandsEqualizerSettings() {
    static const SBP::Equalizer::StaticSettings s{{16}, 10};
    return &s;
}

// The equalizer comes before the forward transform, and the filter stage sits between the forward
// and reverse transforms. Init and LoadOptimizationFilter find sections and data sets by these
// names, so a rename must be made there too.
std::vector<DeclDataTypeU> BuildGlobalDeclaration() {
    using namespace QRTClient;
    CDeclarationWriter w;
    w.Root("g_RenderGlobal_desc");
    w.Stage("input_gain_stage", 0).Section("input_gain_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("equalizer_stage", 0).Section("equalizer", eBlock_Equalizer);
    w.PlainUnit("unit", GetGlobal10BandsEqualizerSettings(), 0, 0).EndSection().EndStage();
    w.Stage("fft_fwd_optimization_stage", 0).Section("fft_fwd", eBlock_FFTFwdWin0);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("optimization_convo_stage", AllBut(0x3)).Section("optimization_fir", eBlock_FIR);
    w.Unit("optimization_left", nullptr, 0, 0).Filter("optimizationL", 0x1, 0);
    // Both filters start on gc_irUnary and keep it until LoadOptimizationFilter puts a device's
    // own response in its place.
    w.DataSet("FIR", 0, 48000, 0, &HalvionSettings::gc_irUnary, 24);
    w.End(kQRTDesc_Filter).End(kQRTDesc_Unit);
    w.Unit("optimization_right", nullptr, 0, 0).Filter("optimizationR", 0x2, 0);
    w.DataSet("FIR", 0, 48000, 0, &HalvionSettings::gc_irUnary, 24);
    w.End(kQRTDesc_Filter).End(kQRTDesc_Unit).EndSection().EndStage();
    w.Stage("fft_rev_optimization_stage", 0).Section("fft_rev", eBlock_FFTRevWin0);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("outputGain_stage", 0).Section("gain", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.EndRoot();
    return w.Take();
}

// The ids of the stream render client: passed over without a log and not counted.
bool BelongsToStreamClient(uint32_t id) {
    // Both ends belong to a range, so {16, 16} is the single id 16, while 60 lies between {18, 58}
    // and {62, 67} and gives false. These are raw values of the setting ids: if the ids are
    // renumbered, the table has to follow.
    const std::pair<uint32_t, uint32_t> ranges[] = {{16, 16},   {18, 58},   {62, 67},   {70, 84},
                                                    {86, 89},   {92, 102},  {181, 212}, {218, 218},
                                                    {220, 220}, {244, 249}, {251, 260}, {262, 271},
                                                    {273, 282}, {284, 292}, {316, 316}};
    for (const auto& [lo, hi] : ranges) {
        if (id >= lo && id <= hi)
            return true;
    }
    return false;
}

}  // namespace qrt_client_render_global_detail

// Separate from the stream client's id, so the two graphs are registered independently. Init uses
// the value that RegisterDeclaration leaves here.
unsigned long CQRTClientRenderGlobal::m_descID = ~0ul;
bool CQRTClientRenderGlobal::m_bDescriptorRegistered = false;

// The section pointers stay null until Init, and each update method that needs one tests it, so an
// early call returns eResult_InvalidOperation.
CQRTClientRenderGlobal::CQRTClientRenderGlobal()
    : m_nPassCount(0),
      m_pEqualizerSection(nullptr),
      m_pOptimizationSection(nullptr),
      m_pInputGainSection(nullptr),
      m_pOutputGainSection(nullptr) {
    m_eqCorrection.uMinFreq = SBP::Equalizer::DEF_MIN_FREQ;
    m_eqCorrection.uMaxFreq = SBP::Equalizer::DEF_MAX_FREQ;
    // Every band starts halfway between the limits, which is 0 dB when the limits mirror each
    // other. The whole structure is sent at once, so bands not yet read need a usable value.
    for (float& gain : m_eqCorrection.afDBGain)
        gain = (SBP::Equalizer::MIN_dB_GAIN + SBP::Equalizer::MAX_dB_GAIN) * 0.5f;
}

CQRTClientRenderGlobal::~CQRTClientRenderGlobal() {
    if (m_pQRT != nullptr)
        Uninit();
}

// The vector is static so that the pointer given to the caller outlives the call; the graph is
// built just once.
EErrorHolder CQRTClientRenderGlobal::GetQRTDescriptor(const DeclDataTypeU*& declaration,
                                                      unsigned long& count) {
    static const std::vector<DeclDataTypeU> g_RenderGlobal_desc =
        qrt_client_render_global_detail::BuildGlobalDeclaration();
    declaration = g_RenderGlobal_desc.data();
    count = static_cast<unsigned long>(g_RenderGlobal_desc.size());
    return eResult_NoError;
}

EErrorHolder CQRTClientRenderGlobal::Register() {
    const DeclDataTypeU* declaration = nullptr;
    unsigned long count = 0;
    GetQRTDescriptor(declaration, count);
    return RegisterDeclaration(declaration, count, &m_descID, &m_bDescriptorRegistered);
}

// Looks up the four sections once, so that later updates need no search by path. A path that is
// not found does not fail Init; only the updates for that section are refused.
EErrorHolder CQRTClientRenderGlobal::Init() {
    if (const EErrorHolder r = CreateEngine(m_descID); r != eResult_NoError)
        return r;
    m_pEqualizerSection =
        static_cast<CStageSection*>(m_pQRT->GetStageSection("equalizer_stage/equalizer"));
    m_pOptimizationSection = static_cast<CStageSection*>(
        m_pQRT->GetStageSection("optimization_convo_stage/optimization_fir"));
    m_pInputGainSection =
        static_cast<CStageSection*>(m_pQRT->GetStageSection("input_gain_stage/input_gain_section"));
    m_pOutputGainSection =
        static_cast<CStageSection*>(m_pQRT->GetStageSection("outputGain_stage/gain"));
    m_bInitialized = 1;
    return eResult_NoError;
}

// The section pointers came from the engine, so they are cleared together with it. This also makes
// later update calls stop at their null tests.
EErrorHolder CQRTClientRenderGlobal::Uninit() {
    FreeConversionBuffers();
    EResult r = eResult_NoError;
    if (m_pQRT != nullptr)
        r = QRTRelease(m_pQRT);
    m_pQRT = nullptr;
    m_pEqualizerSection = m_pOptimizationSection = nullptr;
    m_pInputGainSection = m_pOutputGainSection = nullptr;
    m_bInitialized = 0;
    return r;
}

EErrorHolder CQRTClientRenderGlobal::Flush() {
    if (m_pQRT != nullptr)
        m_pQRT->Flush();
    return eResult_NoError;
}

// Stages are enabled after the base class has accepted the format, and conversion buffers are
// renewed only when both steps succeeded.
EErrorHolder CQRTClientRenderGlobal::SetFormat(const WaveFormatExtensible* in,
                                               const WaveFormatExtensible* out) {
    if (EResult r = BaseSetFormat(in, out); r != eResult_NoError) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn", "SetFormat Failed with error %d", r);
        return r;
    }
    if (EResult r = UpdateActiveStage(); r != eResult_NoError) {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn", "UpdateActiveStage Failed with error %d", r);
        return r;
    }
    ReAllocateConversionBuffers();
    return eResult_NoError;
}

// All six stages of the graph are enabled whatever the settings say. Switching an effect off is
// done with a bypass or a gain of 1, so it needs no change of stages and no clearing of buffers.
EErrorHolder CQRTClientRenderGlobal::UpdateActiveStage() {
    if (m_pQRT == nullptr)
        return eResult_InvalidOperation;
    const char* names[6] = {"equalizer_stage",          "fft_fwd_optimization_stage",
                            "optimization_convo_stage", "fft_rev_optimization_stage",
                            "outputGain_stage",         "input_gain_stage"};
    unsigned long count = 6;
    if (EResult r = m_pQRT->SetEnabledStages(names, &count); r != eResult_NoError)
        return r;
    return m_pQRT->ClearBuffers();
}

EErrorHolder CQRTClientRenderGlobal::Process(float* out, float* in, unsigned long frames) {
    return RenderThroughEngine(out, in, frames);
}

// m_bHalvionState is read first because every gain and bypass below depends on it. The device
// update comes before the gain updates, since it may write the device's gains into the settings
// they read.
EErrorHolder CQRTClientRenderGlobal::LoadSignalProcessingSettings() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    m_pSettings->ReadSetting(kHvSet_HalvionRenderState, m_bHalvionState);
    UpdateHalvionDevice();
    UpdateOutputGainStage();
    UpdateInputGainStage();
    // One call fetches the gain of one band, so a full load needs a call for each.
    for (int32_t band = 0; band <= eEQBand16kHz; ++band)
        UpdateEQCorrectionStage(band);
    UpdateBatchWriteState();
    return eResult_NoError;
}

// A failed read leaves the present gain alone. With the render state off the section gets 1.0, the
// same as a setting of 0 dB, so the stage stays in the path without changing the level.
EErrorHolder CQRTClientRenderGlobal::UpdateOutputGainStage() {
    float dB = 0;
    if (m_pSettings == nullptr || m_pOutputGainSection == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_MasterOutputGainDB, dB); r != eResult_NoError)
        return r;
    return m_pOutputGainSection->SetGain(m_bHalvionState ? DbToLin(dB) : 1.0f);
}

EErrorHolder CQRTClientRenderGlobal::UpdateInputGainStage() {
    float dB = 0;
    if (m_pSettings == nullptr || m_pInputGainSection == nullptr)
        return eResult_InvalidOperation;
    if (EResult r = m_pSettings->ReadSetting(kHvSet_MasterInputGainDB, dB); r != eResult_NoError)
        return r;
    return m_pInputGainSection->SetGain(m_bHalvionState ? DbToLin(dB) : 1.0f);
}

// Reads the equalizer state and one band's gain, then either sends the whole correction or
// bypasses the unit. The kept m_eqCorrection supplies the other bands, so changing one gain leaves
// them as they were.
EErrorHolder CQRTClientRenderGlobal::UpdateEQCorrectionStage(int32_t band) {
    if (m_pSettings == nullptr || m_pEqualizerSection == nullptr)
        return eResult_InvalidOperation;
    CSectionUnit* unit = m_pEqualizerSection->GetUnit(0);
    if (unit == nullptr)
        return eResult_InvalidOperation;
    bool state = false;
    EResult r = m_pSettings->ReadSetting(kHvSet_EQOptimizationState, state);
    if (r != eResult_NoError)
        state = false;
    float gain = 0.0f;
    // The gain ids must follow one another in band order: band 5 is the id of 31 Hz plus 5, which
    // is the 1 kHz gain. A band outside the range skips the read and the store below.
    if (r == eResult_NoError && band >= 0 && band <= eEQBand16kHz) {
        r = m_pSettings->ReadSetting(
            static_cast<EHalvionSetting>(kHvSet_EQ31HzOptimizationGainDB + band), gain);
    }
    if (m_bHalvionState && state) {
        if (r == eResult_NoError)
            r = unit->Bypass(false);
        m_eqCorrection.uMinFreq = 31;
        m_eqCorrection.uMaxFreq = 16000;
        if (band >= 0 && band <= eEQBand16kHz)
            m_eqCorrection.afDBGain[band] = gain;
        if (r != eResult_NoError)
            return r;
        return unit->WriteProcessSettings(m_eqCorrection);
    }
    // A state that could not be read counts as off above, but its error is returned here, before
    // the bypass is touched.
    if (r != eResult_NoError)
        return r;
    return unit->Bypass(true);
}

// The filter runs only if the device offers one, the user wants it and the render state is on.
// With the first two true and the render state off, both units are bypassed. A setting that cannot
// be read counts as off.
EErrorHolder CQRTClientRenderGlobal::UpdateOptimizationFilterState() {
    if (m_pSettings == nullptr || m_pOptimizationSection == nullptr)
        return eResult_InvalidOperation;
    bool useDevice = false, state = false;
    if (m_pSettings->ReadSetting(kHvSet_UseDeviceOptimizationFilter, useDevice) != eResult_NoError)
        useDevice = false;
    if (m_pSettings->ReadSetting(kHvSet_OptimizationFilterState, state) != eResult_NoError)
        state = false;
    const bool bypass = !(useDevice && state && m_bHalvionState);
    EResult r = eResult_NoError;
    for (size_t i = 0; i < 2; ++i) {
        if (CSectionUnit* unit = m_pOptimizationSection->GetUnit(i)) {
            const EResult u = unit->Bypass(bypass);
            // Keeps the first error but goes on, so a failure on the left does not stop the right
            // from being switched.
            if (r == eResult_NoError)
                r = u;
        }
    }
    return r;
}

EErrorHolder CQRTClientRenderGlobal::UpdateBatchWriteState() {
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    return m_pSettings->ReadSetting(kHvSet_RenderBatchWriteState, m_bBatchWrite);
}

// Maps one changed id to the update methods it concerns. m_pSettings and the counter belong to the
// running pass, so this is meant to be called from its loop, after the null test there.
void CQRTClientRenderGlobal::Dispatch(EHalvionSetting id) {
    const uint32_t n = id;
    if (n == kHvSet_RenderBatchWriteState) {
        UpdateBatchWriteState();
        return;
    }
    // There is no return here on purpose: a manual device id goes on into the next block, where
    // the gains and bypasses are worked out again from what the device update wrote.
    if (n == kHvSet_HalvionRenderManualDeviceState || n == kHvSet_HalvionRenderManualDeviceId)
        UpdateHalvionDevice();
    if (n == kHvSet_HalvionRenderManualDeviceState || n == kHvSet_HalvionRenderManualDeviceId ||
        n == kHvSet_HalvionRenderState) {
        m_pSettings->ReadSetting(kHvSet_HalvionRenderState, m_bHalvionState);
        // The bypass covers the whole unit, so one call is enough to switch it. The 2 selects the
        // 125 Hz gain, which is read again on the way.
        UpdateEQCorrectionStage(2);
        UpdateOutputGainStage();
        UpdateInputGainStage();
        UpdateOptimizationFilterState();
        return;
    }
    if (n == kHvSet_OptimizationFilterState) {
        UpdateOptimizationFilterState();
    } else if (n == kHvSet_MasterInputGainDB) {
        UpdateInputGainStage();
    } else if (n == kHvSet_MasterOutputGainDB) {
        UpdateOutputGainStage();
    } else if (n == kHvSet_EQOptimizationState) {
        // Switching the equalizer on has to bring in the gain of every band, because a band's gain
        // is stored only while the equalizer is active.
        for (int32_t band = 0; band <= eEQBand16kHz; ++band)
            UpdateEQCorrectionStage(band);
    } else if (n >= kHvSet_EQ31HzOptimizationGainDB && n <= kHvSet_EQ16kHzOptimizationGainDB) {
        // The difference gives the band index: the 250 Hz id minus the 31 Hz id is 3.
        UpdateEQCorrectionStage(static_cast<int32_t>(n - kHvSet_EQ31HzOptimizationGainDB));
    } else if (qrt_client_render_global_detail::BelongsToStreamClient(n)) {
        m_pSettings->IgnoreModification(id);
        // Gives back the count taken at the top of the loop, so a burst of stream settings cannot
        // use up the pass. Unknown ids in the last branch do count.
        --m_nPassCount;
    } else {
        Common::Log(Common::eLogLevel_Trace, "Oaklyn",
                    "CQRTClientRenderGlobal::UpdateSignalProcessingSettings() ERROR unmanaged "
                    "settings %i LoadSignalProcessingSettings() !",
                    static_cast<int>(n));
        m_pSettings->IgnoreModification(id);
    }
}

// Takes changed ids one by one and stops when none is left or the limit is reached; ids beyond it
// wait for a later call.
EErrorHolder CQRTClientRenderGlobal::UpdateSignalProcessingSettings() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    m_nPassCount = 0;
    EHalvionSetting id = kHvSet_Count;
    for (;;) {
        ++m_nPassCount;
        m_pSettings->GetNextModified(eHvDeviceRender, eHvClassParameter, &id);
        // While a batch is being written, only its own state id is let through, since that is what
        // ends the batch.
        if ((m_bBatchWrite && id != kHvSet_RenderBatchWriteState) || id == kHvSet_Count)
            break;
        Dispatch(id);
        if (id > kHvSet_Count - 1 || m_nPassCount >= kMaxIdsPerPass)
            break;
    }
    return eResult_NoError;
}

// Reads one side's response from the device and makes the filter at `path` use it. The engine must
// exist, and `buffer` must hold kMaxOptimizationTaps floats. False means that the read, the lookup
// or the switch failed.
bool CQRTClientRenderGlobal::LoadOptimizationFilter(AHalvionSettingsBaseDevice* device,
                                                    EHalvionSetting id, const char* path,
                                                    float* buffer) {
    // The count goes in as the capacity, and after the read it is used as the length of the
    // response.
    FloatArray array{buffer, kMaxOptimizationTaps};
    if (device->ReadSetting(id, array) != eResult_NoError)
        return false;
    auto* set = static_cast<CFilterDataSet*>(m_pQRT->GetFilterDataSet(path));
    if (set == nullptr)
        return false;
    bool loaded = false;
    // The copy carries the samples: the engine formats the filter again at every format change,
    // long after this buffer is gone.
    const ImpulseResponse response(array.nCount, buffer, true);
    if (set->HostCallEnter(true) == eResult_NoError) {
        // Noted before the switch, so that a filter that refuses the new response can be put back
        // on its old one.
        const FilterDataChange previous{set->GetDataID(),
                                        static_cast<int32_t>(set->GetSourceType())};
        size_t dataID = 0;
        if (GatheredCopy::Duplicate(response, set->GetMemBuffer(), eBufferOp_New, &dataID) ==
            eResult_NoError) {
            const FilterDataChange change{dataID, 0};
            if (set->TryProperty(kProp_FilterData, &change, kSense_Origin) == eResult_NoError)
                loaded = true;
            else
                set->TryProperty(kProp_FilterData, &previous, kSense_Origin);
        }
        set->Property_CleanUp();
        set->HostCallLeave(true);
    }
    return loaded;
}

// Copies the device's filter flag and gains into the settings and brings each stage in line after
// its value is written. If no device is found, only the identifier is stored and the stages stay
// as they are.
EErrorHolder CQRTClientRenderGlobal::UpdateHalvionDevice() {
    if (m_bInitialized == 0 || m_pSettings == nullptr)
        return eResult_NoError;
    Common::GUID guid{};
    EResult r = ReadManualDevice(guid);
    if (m_pDeviceManager != nullptr) {
        AHalvionSettingsBaseDevice* found = nullptr;
        r = m_pDeviceManager->FindDevice(guid, &found);
        if (r == eResult_NoError && found != nullptr) {
            // The client owns the device it was given: released when the update is done.
            std::unique_ptr<AHalvionSettingsBaseDevice> device(found);
            bool useFilter = false;
            if (device->ReadSetting(kHvSet_UseDeviceOptimizationFilter, useFilter) !=
                eResult_NoError) {
                useFilter = false;
            }
            // UpdateOptimizationFilterState reads this flag from m_pSettings, not from the device,
            // so it has to be stored there. The filters are loaded only if that worked.
            if (m_pSettings->WriteSetting(kHvSet_UseDeviceOptimizationFilter, useFilter) ==
                    eResult_NoError &&
                useFilter) {
                // Each filter is read with the full capacity, so that a right filter longer
                // than the left one loads too.
                auto* buffer = static_cast<float*>(
                    SysMem::AlignedAlloc(kMaxOptimizationTaps * sizeof(float), 32));
                // One buffer serves both sides in turn, which works because each response is
                // copied before the next read overwrites it. If the allocation fails, the filters
                // are skipped and the rest of the update goes on.
                if (buffer != nullptr) {
                    LoadOptimizationFilter(device.get(), kHvSet_DeviceOptimizationFilterFL,
                                           "optimization_convo_stage/optimization_fir/"
                                           "optimization_left/optimizationL/FIR",
                                           buffer);
                    LoadOptimizationFilter(device.get(), kHvSet_DeviceOptimizationFilterFR,
                                           "optimization_convo_stage/optimization_fir/"
                                           "optimization_right/optimizationR/FIR",
                                           buffer);
                    SysMem::AlignedFree(buffer);
                }
            }
            // Comes after the loading, so a bypass is lifted only when the new responses are in
            // place. It also runs without a device filter, to bypass the units.
            UpdateOptimizationFilterState();
            float gain = 0;
            // A device without a stored gain gets 0 dB, so the gain of the device before it does
            // not carry over.
            if (device->ReadSetting(kHvSet_MasterOutputGainDB, gain) != eResult_NoError)
                gain = 0;
            m_pSettings->WriteSetting(kHvSet_MasterOutputGainDB, gain);
            UpdateOutputGainStage();
            gain = 0;
            if (device->ReadSetting(kHvSet_MasterInputGainDB, gain) != eResult_NoError)
                gain = 0;
            m_pSettings->WriteSetting(kHvSet_MasterInputGainDB, gain);
            UpdateInputGainStage();
            // The result of this write becomes the result of the whole update; errors from the
            // steps above are not passed on.
            r = device->WriteSetting(kHvSet_EQOptimizationState, false);
        }
    }
    m_pSettings->SetDeviceGUID(guid);
    return r;
}
