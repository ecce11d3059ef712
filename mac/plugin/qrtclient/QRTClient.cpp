/*
 * Shared groundwork for clients that each drive one effects engine. CreateEngine makes the engine,
 * BaseSetFormat stores the formats and brings the engine to them, and RenderThroughEngine then
 * runs the blocks. The last two leave the engine alone unless m_bInitialized and m_pQRT are both
 * set; setting m_bInitialized is left to the derived client once its own Init has succeeded. The
 * base versions of Process, Init, Uninit, Flush and the settings updates do nothing and report
 * success, so a derived client overrides what it needs. Teardown is also up to the derived client,
 * with DeleteModules and FreeConversionBuffers as its helpers.
 */
#include "mac/plugin/qrtclient/QRTClient.h"

#include <Accelerate/Accelerate.h>

#include <cstdio>
#include <cstring>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"

// A default-constructed bitset has all 64 bits clear; set() below turns all 64 on.
const std::bitset<64> CQRTClient::MSK_DISABLED;
const std::bitset<64> CQRTClient::MSK_ENABLED = std::bitset<64>().set();

CQRTClient::CQRTClient()
    : m_bInitialized(0),
      m_formatIn{},
      m_formatOut{},
      m_pQRT(nullptr),
      m_pSettings(nullptr),
      m_pDeviceManager(nullptr),
      m_deviceId{},
      m_bReloadPending(false),
      m_nProcessCalls(0),
      m_pConversionBufferIn(nullptr),
      m_pConversionBufferOut(nullptr),
      m_bHalvionState(false),
      m_bBatchWrite(false),
      m_bPassthrough(false) {}

// Releases neither the engine, the modules nor the conversion buffers. A derived client must do
// that in its own destructor, because its Uninit override can no longer be reached once this one
// runs.
CQRTClient::~CQRTClient() = default;

EErrorHolder CQRTClient::Process(float*, float*, unsigned long) {
    return eResult_NoError;
}
EErrorHolder CQRTClient::RenderThroughEngine(float* out, float* in, unsigned long frames) {
    if (m_bInitialized == 0 || m_pQRT == nullptr) {
        WriteSilence(out, frames);
        return eResult_NoError;
    }
    EResult r = eResult_NoError;
    if (in != nullptr && m_pSettings != nullptr)
        r = m_pSettings->CheckVisibility();
    if (CountProcessCall()) {
        r = UpdateSignalProcessingSettings();
        if (r != eResult_NoError)
            Common::NewError("Process", r, "Cannot update Render  Signal Processing settings");
    }
    bool ran = false;
    // A failed update or a null input skips the engine, leaves ran false and ends in silence. A
    // failure of the engine itself does the same, so partly written output is cleared too.
    if (r == eResult_NoError && in != nullptr) {
        r = m_pQRT->Process(in, frames, out);
        ran = r == eResult_NoError;
    }
    // Whatever the engine did not write is silence, never an earlier cycle's sound.
    if (!ran)
        WriteSilence(out, frames);
    return r;
}

EErrorHolder CQRTClient::Init() {
    return eResult_NoError;
}
EErrorHolder CQRTClient::RegisterDeclaration(const HalvionQRT2::DeclDataTypeU* declaration,
                                             unsigned long count, unsigned long* id,
                                             bool* registered) {
    // Registration goes through this one helper, and the caller's flag follows the result: true
    // only for eResult_NoError.
    const EResult r = DescriptorReg(declaration, count, id);
    *registered = r == eResult_NoError;
    return r;
}

EErrorHolder CQRTClient::CreateEngine(unsigned long descID) {
    // The qualified name matters: a plain Init() would dispatch to the derived override, which
    // calls CreateEngine, and so recurse without end.
    CQRTClient::Init();
    m_pQRT = nullptr;
    EResult r = QRTCreate(&m_pQRT);
    // Each step runs only if the one before it succeeded. A failure after QRTCreate does not
    // release the engine here; m_pQRT keeps it for the derived client's Uninit.
    if (r == eResult_NoError)
        r = m_pQRT->SetDescriptor(descID, this);
    if (r == eResult_NoError)
        r = m_pQRT->SetBlockSize(512);
    if (r != eResult_NoError)
        m_bInitialized = 0;
    return r;
}

EErrorHolder CQRTClient::Uninit() {
    return eResult_NoError;
}
EErrorHolder CQRTClient::Flush() {
    return eResult_NoError;
}

EErrorHolder CQRTClient::SetHalvionSettings(AHalvionSettingsBaseStream* settings) {
    m_pSettings = settings;
    // Only modules already in the list are told, so modules created by a later Init do not get the
    // pointer from this call.
    for (QRTClient::AModule* module : m_modules)
        module->SetHalvionSettings(settings);
    return eResult_NoError;
}

EErrorHolder CQRTClient::SetHalvionSettingsDeviceManager(HalvionSettings::IDeviceManager* manager) {
    m_pDeviceManager = manager;
    return eResult_NoError;
}

EErrorHolder CQRTClient::UpdateSignalProcessingSettings() {
    return eResult_NoError;
}
EErrorHolder CQRTClient::LoadSignalProcessingSettings() {
    return eResult_NoError;
}

EErrorHolder CQRTClient::SetPassthroughState(bool passthrough) {
    m_bPassthrough = passthrough;
    return eResult_NoError;
}

EErrorHolder CQRTClient::SetHalvionDeviceId(Common::GUID id) {
    // The id is stored before the virtual call because ReadManualDevice starts from m_deviceId
    // when the override looks the device up.
    m_deviceId = id;
    return UpdateHalvionDevice();
}

float CQRTClient::DbToLin(float dB) {
    const float ten = 10.0f;
    const float exponent = dB / 20.0f;
    const int one = 1;
    float result = 0.0f;
    // vvpowf takes the exponents second and the bases third, so this is 10^(dB/20) for one
    // element: 0 dB gives 1, -20 dB gives 0.1 and +20 dB gives 10.
    vvpowf(&result, &exponent, &ten, &one);
    return result;
}

// Each pointer is cleared after its buffer is freed, so a second call does nothing. Uninit and
// ReAllocateConversionBuffers can both call it without knowing what exists.
EErrorHolder CQRTClient::FreeConversionBuffers() {
    if (m_pConversionBufferIn != nullptr) {
        SysMem::AlignedFree(m_pConversionBufferIn);
        m_pConversionBufferIn = nullptr;
    }
    if (m_pConversionBufferOut != nullptr) {
        SysMem::AlignedFree(m_pConversionBufferOut);
        m_pConversionBufferOut = nullptr;
    }
    return eResult_NoError;
}

EErrorHolder CQRTClient::ReAllocateConversionBuffers() {
    // The old buffers go first, so a side whose new format has 32 valid bits ends with a null
    // pointer and not a buffer of the previous format.
    FreeConversionBuffers();
    if (m_formatIn.wValidBitsPerSample != 32) {
        m_pConversionBufferIn =
            static_cast<float*>(SysMem::AlignedAlloc(size_t(m_formatIn.nChannels) * 16384, 32));
    }
    if (m_formatOut.wValidBitsPerSample != 32) {
        m_pConversionBufferOut =
            static_cast<float*>(SysMem::AlignedAlloc(size_t(m_formatOut.nChannels) * 16384, 32));
    }
    return eResult_NoError;
}

EErrorHolder CQRTClient::BaseSetFormat(const WaveFormatExtensible* in,
                                       const WaveFormatExtensible* out) {
    // A client without an engine (a failed Init) has no format to take.
    if (m_bInitialized == 0 || m_pQRT == nullptr)
        return Common::NewError("SetFormat", eResult_InvalidOperation, "Client not initialized");
    m_formatIn = *in;
    m_formatOut = *out;
    uint64_t inMask = in->dwChannelMask;
    uint64_t outMask = out->dwChannelMask;
    // A mask of 0 means the format names no speakers, so the default layout for its channel count
    // stands in. If there is none for that count, the call ends before the engine is touched.
    if (inMask == 0) {
        Common::ESpeakerMask mask = Common::ESpeakerMask(0);
        if (EResult r = Common::GetDefaultChannelMask(in->nChannels, mask); r != eResult_NoError)
            return r;
        inMask = mask;
    }
    if (outMask == 0) {
        Common::ESpeakerMask mask = Common::ESpeakerMask(0);
        if (EResult r = Common::GetDefaultChannelMask(out->nChannels, mask); r != eResult_NoError)
            return r;
        outMask = mask;
    }
    m_pQRT->GetBufferList()->Flush();
    EResult r = eResult_NoError;
    // The channel layout is set only when a side differs from what the engine already has.
    if (inMask != m_pQRT->GetChannels(HalvionQRT2::kQRTSide_Input) ||
        outMask != m_pQRT->GetChannels(HalvionQRT2::kQRTSide_Output)) {
        r = m_pQRT->SetChannels(inMask, outMask);
    }
    if (m_pQRT->GetFrequency() != out->nSamplesPerSec) {
        if (r == eResult_NoError)
            r = m_pQRT->SetFrequency(in->nSamplesPerSec);
        const uint32_t rate = out->nSamplesPerSec;
        // The block grows with the output rate: 44100 and 48000 give 512 frames, 96000 gives 1024
        // and 192000 gives 2048, about 10.7 ms at the last three. Above 192000 block stays 0 and
        // the engine keeps its block size.
        uint64_t block = 0;
        if (rate <= 48000)
            block = 512;
        else if (rate <= 96000)
            block = 1024;
        else if (rate <= 192000)
            block = 2048;
        if (block != 0 && r == eResult_NoError)
            r = m_pQRT->SetBlockSize(block);
    }
    if (r != eResult_NoError)
        return Common::NewError("SetFormat", r, "Error in HalvionQRT2 SetFormat Proccess");
    if (EResult c = m_WaveToFloatConverter.SetWaveFormat(*in); c != eResult_NoError)
        Common::NewError("SetFormat", c, "Error in m_WaveToFloatConverter.SetWaveFormat");
    if (EResult c = m_FloatToWaveConverter.SetWaveFormat(*out); c != eResult_NoError)
        return Common::NewError("SetFormat", c, "Error in m_FloatToWaveConverter.SetWaveFormat");
    return eResult_NoError;
}

bool CQRTClient::CountProcessCall() {
    // With a period of 6, calls one to five return false; the sixth returns true and restarts the
    // count.
    if (++m_nProcessCalls < kUpdatePeriod)
        return false;
    m_nProcessCalls = 0;
    return true;
}

void CQRTClient::WriteSilence(float* out, unsigned long frames) const {
    // Sized by the output format, 512 stereo frames clear 512 × 2 × 4 = 4096 bytes. A null buffer
    // is left alone.
    if (out != nullptr)
        std::memset(out, 0, size_t(frames) * m_formatOut.nChannels * sizeof(float));
}

void CQRTClient::DeliverModuleEvents() {
    // A module may queue new events while it handles one: they wait for the next pass.
    std::vector<int> events;
    // The swap empties m_events before any handler runs, so a handler that calls SendModuleEvent
    // grows a different vector from the one being looped over.
    events.swap(m_events);
    for (int event : events) {
        for (QRTClient::AModule* module : m_modules)
            module->HandleEvent(event);
    }
}

void CQRTClient::DeleteModules() {
    for (QRTClient::AModule* module : m_modules)
        QRTClient::AModule::Free(module);
    // Clearing the list drops the dangling pointers, so a second call frees nothing twice.
    m_modules.clear();
}

// Takes the text with or without an opening brace; a closing one is not looked at.
// "{01020304-0506-0708-090A-0B0C0D0E0F10}" gives Data1 0x01020304, Data2 0x0506, Data3 0x0708 and
// Data4 from 0x09 to 0x10. Null text gives the zero GUID with no error reported.
Common::GUID CQRTClient::ParseGuid(const char* text) {
    Common::GUID guid{};
    if (text == nullptr)
        return guid;
    if (*text == '{')
        ++text;
    // Each field into a temporary of its conversion's own width, then narrowed.
    unsigned long data1 = 0;
    unsigned short data2 = 0, data3 = 0;
    unsigned short bytes[8] = {};
    const int fields = std::sscanf(text, "%8lX-%4hX-%4hX-%2hX%2hX-%2hX%2hX%2hX%2hX%2hX%2hX", &data1,
                                   &data2, &data3, &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                                   &bytes[4], &bytes[5], &bytes[6], &bytes[7]);
    // sscanf stops at the first mismatch and returns how many fields it converted, so short or
    // malformed text gives fewer than 11. Nothing half-filled is returned.
    if (fields != 11) {
        Common::NewError("StringToGuid", eResult_InvalidParameter, "Guid string bad format");
        return Common::GUID{};
    }
    guid.Data1 = static_cast<uint32_t>(data1);
    guid.Data2 = data2;
    guid.Data3 = data3;
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<uint8_t>(bytes[i]);
    return guid;
}

EErrorHolder CQRTClient::ReadManualDevice(Common::GUID& guid) {
    return ReadManualDevice(guid, kHvSet_HalvionRenderManualDeviceState,
                            kHvSet_HalvionRenderManualDeviceId);
}

// Starts from the wrapper's m_deviceId and replaces it only when the manual flag is on and the id
// text was read. Malformed text then gives the zero GUID, not m_deviceId. The result is that of
// the id read. m_pSettings must not be null: callers check it first.
EErrorHolder CQRTClient::ReadManualDevice(Common::GUID& guid, EHalvionSetting stateId,
                                          EHalvionSetting idId) {
    bool manual = false;
    m_pSettings->ReadSetting(stateId, manual);
    guid = m_deviceId;
    // Room for 38 characters, a braced GUID's length, plus a final zero. The array is told one
    // less than the buffer size, so that zero survives and ParseGuid gets terminated text.
    char text[39] = {};
    TcharArray array{text, sizeof(text) - 1};
    const EResult r = m_pSettings->ReadSetting(idId, array);
    if (r == eResult_NoError && manual)
        guid = ParseGuid(text);
    return r;
}
