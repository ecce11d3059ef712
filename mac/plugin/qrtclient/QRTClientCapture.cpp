/*
 * Runs the capture chain: declares the engine's stages, feeds it microphone blocks and writes its
 * measurements back to the settings. Register must come before Init, which needs the descriptor
 * id, and SetFormat after Init, since it asks the modules which stages to enable. SetFormat also
 * raises m_bReloadPending, so the next Process call loads all the settings; later calls only pick
 * up changes, on every sixth call. When settings or engine fail, Process falls back to
 * CopyThrough, so the application hears the plain input. The engine's notifications return through
 * static functions whose context must be the client.
 */
#include "mac/plugin/qrtclient/QRTClientCapture.h"

#include <algorithm>
#include <memory>

#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/common/Log.h"
#include "mac/plugin/qrtclient/QRTDeclaration.h"
#include "mac/plugin/qrtclient/ModuleLists.h"

using namespace HalvionQRT2;

namespace qrt_client_capture_detail {

// A function-local static keeps one address for the life of the program, which matters because the
// declaration is given the pointer.
const SBP::Mix::StaticSettings* GetCaptureMixNoNormSettings() {
    static const SBP::Mix::StaticSettings s{{16}, 0};
    return &s;
}

const SBP::VUMeter::StaticSettings* GetCaptureVUMeterSettings() {
    static const SBP::VUMeter::StaticSettings s = [] {
        SBP::VUMeter::StaticSettings r{};
        r.header.nBytes = 40;
        r.pfnCallback = &CQRTClientCapture::VUMeterNotification;
        // The meter's floor starts at -80 dB, and ReadMinSetting can replace it with the minimum
        // of the energy setting. VUMeterNotification writes to that same setting, so the two
        // ranges belong together.
        float floor = -80.0f;
        CHvSetBase traits;
        traits.ReadMinSetting(kHvSet_CaptureVUMeterEnergyFL, floor);
        r.fMinDB = floor;
        r.defaultPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(0.06f));
        return r;
    }();
    return &s;
}

// Writer calls nest like brackets: each unit sits in a section, each section in a stage, and each
// is closed before the next opens. SetFormat enables stages by the names the modules give, so a
// stage renamed here must be renamed in the module that asks for it.
std::vector<DeclDataTypeU> BuildCaptureDeclaration() {
    using namespace QRTClient;
    CDeclarationWriter w;
    w.Root("g_Capture_desc");
    w.Stage("first_stage", 0).Section("passthrough_section", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0x3, 0).EndSection();
    w.Section("forcemono_mix", eBlock_Mix);
    w.PlainUnit("unit", GetCaptureMixNoNormSettings(), 0x7, 0x1).EndSection().EndStage();
    // Noise reduction works on spectra, so its stage must stay between the forward and the reverse
    // FFT stages.
    w.Stage("fft_fwd_ambientNR_stage", 0).Section("fft_fwd", eBlock_FFTFwdWin2);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("ambientNR_stage", 0).Section("ambientNRLeft", eBlock_AmbientNR);
    w.PlainUnit("unit", nullptr, 0x1, 0).EndSection();
    w.Section("ambientNRRight", eBlock_AmbientNR).PlainUnit("unit", nullptr, 0x2, 0);
    w.EndSection().EndStage();
    w.Stage("fft_rev_ambientNR_stage", 0).Section("fwd_rev", eBlock_FFTRevWin2);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("noiseGate_stage", 0).Section("noiseGateLeft", eBlock_Compressor);
    w.PlainUnit("unit", nullptr, 0x1, 0).EndSection();
    w.Section("noiseGateRight", eBlock_Compressor).PlainUnit("unit", nullptr, 0x2, 0);
    w.EndSection().EndStage();
    w.Stage("volumeBoost_stage", 0).Section("volumeBoost", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("mbcompressor_stage", 0).Section("mbcompressor_section", eBlock_MBCompressor);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("volumeSupport_stage", 0).Section("volumeSupport", eBlock_PassThrough);
    w.PlainUnit("unit", nullptr, 0, 0).EndSection().EndStage();
    w.Stage("last_stage", 0).Section("forcemono_mix", eBlock_Dispatch);
    w.PlainUnit("unit", nullptr, 0x1, 0x7).EndSection();
    w.Section("passthrough_section", eBlock_PassThrough).PlainUnit("unit", nullptr, 0, 0);
    w.EndSection().EndStage();
    w.Stage("vumeter_stage", kAll).Section("vumeter_section", eBlock_VUMeter);
    w.PlainUnit("vumeter_unit", GetCaptureVUMeterSettings(), 0x7, 0).EndSection().EndStage();
    w.EndRoot();
    return w.Take();
}

}  // namespace qrt_client_capture_detail

// Holds no valid id until Register has filled it in. Being static, it serves all capture clients,
// so one registration is enough.
unsigned long CQRTClientCapture::m_descID = ~0ul;
bool CQRTClientCapture::m_bDescriptorRegistered = false;

CQRTClientCapture::CQRTClientCapture() : m_pAmbientNR(nullptr) {}

// Inside a destructor the call resolves to this class's own Uninit. The test skips it when Uninit
// has already run, yet still catches an engine left behind by an Init that failed partway.
CQRTClientCapture::~CQRTClientCapture() {
    if (m_pQRT != nullptr || !m_modules.empty())
        Uninit();
}

EErrorHolder CQRTClientCapture::GetQRTDescriptor(const DeclDataTypeU*& declaration,
                                                 unsigned long& count) {
    // Built once, on the first call, and never changed afterwards, so the pointer handed out stays
    // valid.
    static const std::vector<DeclDataTypeU> g_Capture_desc =
        qrt_client_capture_detail::BuildCaptureDeclaration();
    declaration = g_Capture_desc.data();
    count = static_cast<unsigned long>(g_Capture_desc.size());
    return eResult_NoError;
}

EErrorHolder CQRTClientCapture::Register() {
    const DeclDataTypeU* declaration = nullptr;
    unsigned long count = 0;
    GetQRTDescriptor(declaration, count);
    return RegisterDeclaration(declaration, count, &m_descID, &m_bDescriptorRegistered);
}

// m_bInitialized is set last: until the engine and the modules both exist, Process only copies the
// input through and SetFormat is refused.
EErrorHolder CQRTClientCapture::Init() {
    if (const EErrorHolder r = CreateEngine(m_descID); r != eResult_NoError)
        return r;
    QRTClient::CreateCaptureModules(this, m_pQRT, m_modules, &m_pAmbientNR);
    m_bInitialized = 1;
    return eResult_NoError;
}

EErrorHolder CQRTClientCapture::Uninit() {
    // Modules were created with a pointer to the engine, so they go before it is released.
    // m_pAmbientNR is cleared next, and NoiseLevel then drops any late notification.
    DeleteModules();
    m_pAmbientNR = nullptr;
    FreeConversionBuffers();
    EResult r = eResult_NoError;
    if (m_pQRT != nullptr)
        r = QRTRelease(m_pQRT);
    m_pQRT = nullptr;
    m_bInitialized = 0;
    return r;
}

EErrorHolder CQRTClientCapture::Flush() {
    if (m_pQRT != nullptr)
        m_pQRT->Flush();
    return eResult_NoError;
}

EErrorHolder CQRTClientCapture::SetFormat(const WaveFormatExtensible* in,
                                          const WaveFormatExtensible* out) {
    // Must come first: it fails when there is no engine, which is why m_pQRT is used below without
    // a test.
    if (EResult r = BaseSetFormat(in, out); r != eResult_NoError)
        return r;
    const char* names[64];
    unsigned long count = 0;
    for (QRTClient::AModule* module : m_modules) {
        std::vector<const char*> stages;
        if (module->GetStages(&stages) != eResult_NoError)
            continue;
        // Only the pointers are copied, and the vector dies with this iteration, so the strings
        // must belong to something that outlives it. Names past the 64th are dropped.
        for (const char* name : stages) {
            if (count < 64)
                names[count++] = name;
        }
    }
    const EResult r = m_pQRT->SetEnabledStages(names, &count);
    // Raised even when enabling the stages failed, so the next Process call reloads everything for
    // the new format.
    m_bReloadPending = true;
    ReAllocateConversionBuffers();
    // Stereo input takes 2 × 16384 = 32768 floats.
    m_inPlace.assign(size_t(in->nChannels) * kInPlaceFrames, 0.0f);
    return r;
}

void CQRTClientCapture::CopyThrough(float* out, const float* in, unsigned long frames) const {
    if (out == nullptr)
        return;
    const size_t oc = m_formatOut.nChannels;
    const size_t ic = m_formatIn.nChannels;
    if (in == nullptr || ic == 0) {
        WriteSilence(out, frames);
        return;
    }
    // Same buffer and same width: the input is already where the output should be.
    if (out == in && oc == ic)
        return;
    // Output channels beyond the input's get zero, so mono into stereo sounds on the first channel
    // only.
    auto sample = [&](size_t f, size_t c) { return c < ic ? in[f * ic + c] : 0.0f; };
    // Forward when the output frame is no wider than the input's (safe in place), else backward.
    if (oc <= ic) {
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < oc; ++c)
                out[f * oc + c] = sample(f, c);
    } else {
        // Take mono a, b widened to stereo in place. Going backward writes b, 0 into slots 2 and
        // 3, then a, 0 into slots 0 and 1. Going forward, the zero for slot 1 would overwrite b
        // before it was read.
        for (size_t f = frames; f-- > 0;)
            for (size_t c = oc; c-- > 0;)
                out[f * oc + c] = sample(f, c);
    }
}

EErrorHolder CQRTClientCapture::Process(float* out, float* in, unsigned long frames) {
    if (m_bInitialized == 0 || m_pQRT == nullptr) {
        CopyThrough(out, in, frames);
        return eResult_NoError;
    }
    if (in != nullptr && m_pSettings != nullptr &&
        m_pSettings->CheckVisibility() != eResult_NoError)
        return eResult_NoError;
    // A pending reload takes the place of the periodic update, and the call counter stands still
    // until it is done.
    if (m_bReloadPending) {
        if (EResult r = LoadSignalProcessingSettings(); r != eResult_NoError) {
            Common::NewError("Process", r, "Cannot Load Capture Signal Processing settings");
            CopyThrough(out, in, frames);
            return r;
        }
    } else if (CountProcessCall()) {
        if (EResult r = UpdateSignalProcessingSettings(); r != eResult_NoError) {
            Common::NewError("Process", r, "Cannot update Capture Signal Processing settings");
            CopyThrough(out, in, frames);
            return r;
        }
    }
    // A null input counts as a failure, and CopyThrough then writes silence.
    EResult r = in != nullptr ? ProcessEngine(out, in, frames) : eResult_InvalidParameter;
    if (r == eResult_NoError)
        m_bReloadPending = false;
    else
        CopyThrough(out, in, frames);
    return r;
}

EResult CQRTClientCapture::ProcessEngine(float* out, float* in, unsigned long frames) {
    // Separate buffers need no copy, and the engine takes all the frames in one call.
    if (out != in)
        return m_pQRT->Process(in, frames, out);
    const size_t ic = m_formatIn.nChannels;
    const size_t oc = m_formatOut.nChannels;
    // Fails if no format has sized the scratch buffer. A wider output is refused because writing
    // one chunk would run over input frames of the next chunk before they were copied.
    if (m_inPlace.size() < ic * kInPlaceFrames || oc > ic)
        return eResult_InvalidOperation;
    // Works in chunks of at most 16384 frames: 40000 frames go as 16384, 16384 and 7232. Each
    // chunk is copied out before the engine writes over its place.
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = std::min(frames - done, kInPlaceFrames);
        std::copy_n(in + done * ic, n * ic, m_inPlace.data());
        if (EResult r = m_pQRT->Process(m_inPlace.data(), n, out + done * oc); r != eResult_NoError)
            return r;
        done += n;
    }
    return eResult_NoError;
}

EErrorHolder CQRTClientCapture::LoadSignalProcessingSettings() {
    // With no settings stream the load fails, so Process keeps copying the input through and tries
    // again on its next call.
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    const EResult r = m_pSettings->ReadSetting(kHvSet_HalvionCaptureState, m_bHalvionState);
    for (QRTClient::AModule* module : m_modules)
        module->Update();
    return r;
}

// Takes modified settings one at a time and offers each to the client and then to the modules. A
// pass ends when nothing is left, when batch writing holds changes back, after kMaxIdsPerPass ids,
// or after one heavy change. This bounds the work done inside a single Process call.
EErrorHolder CQRTClientCapture::UpdateSignalProcessingSettings() {
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    uint64_t n = 0;
    EHalvionSetting id = kHvSet_Count;
    for (;;) {
        m_pSettings->GetNextModified(eHvDeviceCapture, eHvClassParameter, &id);
        // kHvSet_Count marks the end of the modified settings. While a batch is being written,
        // only the batch flag's own setting gets past this test, so the pass can still learn that
        // the batch has ended.
        if ((m_bBatchWrite && id != kHvSet_CaptureBatchWriteState) || id == kHvSet_Count)
            break;
        ++n;
        bool handled = false;
        if (id == kHvSet_CaptureBatchWriteState) {
            UpdateBatchWriteState();
            handled = true;
        } else if (id == kHvSet_HalvionCaptureManualDeviceState ||
                   id == kHvSet_HalvionCaptureManualDeviceId) {
            UpdateHalvionDevice();
            handled = true;
        } else if (id == kHvSet_HalvionCaptureState) {
            m_pSettings->ReadSetting(kHvSet_HalvionCaptureState, m_bHalvionState);
            handled = true;
        }
        // Modules see the id even if the client has already handled it, since several may depend
        // on one setting.
        for (QRTClient::AModule* module : m_modules) {
            bool changed = false;
            QRTClient::EProcessingLoad load = QRTClient::eProcessingLoad_Light;
            module->SettingChanged(id, &changed, &load);
            handled = handled || changed;
            if (load == QRTClient::eProcessingLoad_Heavy)
                n = kMaxIdsPerPass;
        }
        // A setting that nobody claimed is logged and dismissed.
        if (!handled) {
            Common::Log(Common::eLogLevel_Trace, "Oaklyn",
                        "CQRTClientCapture::UpdateSignalProcessingSettings() ERROR unmanaged "
                        "settings %i LoadSignalProcessingSettings() !",
                        static_cast<int>(id));
            m_pSettings->IgnoreModification(id);
        }
        if (id > kHvSet_Count - 1 || n >= kMaxIdsPerPass)
            break;
    }
    // Events wait until the loop is over, so modules handle them with this pass's settings already
    // applied.
    DeliverModuleEvents();
    return eResult_NoError;
}

EErrorHolder CQRTClientCapture::UpdateBatchWriteState() {
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    // The flag takes effect within the same pass, as the loop tests it again on the next id.
    return m_pSettings->ReadSetting(kHvSet_CaptureBatchWriteState, m_bBatchWrite);
}

EErrorHolder CQRTClientCapture::UpdateHalvionDevice() {
    if (m_pSettings == nullptr)
        return eResult_InvalidOperation;
    Common::GUID guid{};
    EResult r = ReadManualDevice(guid, kHvSet_HalvionCaptureManualDeviceState,
                                 kHvSet_HalvionCaptureManualDeviceId);
    if (m_pDeviceManager != nullptr) {
        AHalvionSettingsBaseDevice* device = nullptr;
        // With a device manager present, the lookup's result replaces that of the settings read.
        r = m_pDeviceManager->FindDevice(guid, &device);
        // Only looked up: the device the manager gives belongs to this client and goes now.
        std::unique_ptr<AHalvionSettingsBaseDevice> owned(device);
    }
    return r;
}

// Reads three energies, so the array must hold at least that many; the peaks are ignored.
void CQRTClientCapture::VUMeterNotification(void* context, const float*, const float* energies) {
    auto* client = static_cast<CQRTClientCapture*>(context);
    if (client == nullptr || client->m_pSettings == nullptr || energies == nullptr)
        return;
    client->m_pSettings->WriteSetting(kHvSet_CaptureVUMeterEnergyFL, energies[0]);
    client->m_pSettings->WriteSetting(kHvSet_CaptureVUMeterEnergyFR, energies[1]);
    client->m_pSettings->WriteSetting(kHvSet_CaptureVUMeterEnergyFC, energies[2]);
}

void CQRTClientCapture::NoiseLevel(void* context, const SBP::AmbientNR::NotificationData* data,
                                   bool left) {
    auto* client = static_cast<CQRTClientCapture*>(context);
    // m_pAmbientNR is null before Init has made the modules and after Uninit, and a level arriving
    // then is dropped.
    if (client == nullptr || client->m_pAmbientNR == nullptr || data == nullptr)
        return;
    QRTClient::NoiseLevelChanged(client->m_pAmbientNR, data->fNoiseLeveldB, left);
}

// The engine's callback has no argument for the side, so each side has its own entry point that
// adds the flag.
void CQRTClientCapture::ANRNotificationFL(void* context,
                                          const SBP::AmbientNR::NotificationData* data) {
    NoiseLevel(context, data, true);
}

void CQRTClientCapture::ANRNotificationFR(void* context,
                                          const SBP::AmbientNR::NotificationData* data) {
    NoiseLevel(context, data, false);
}
