// The base of the engine clients: one effects engine put to work for one processing chain of a
// wrapped IOProc, with its formats, settings stream, device manager, modules and the pacing of
// the settings updates.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "mac/common/Guid.h"
#include "mac/common/WaveFloatConverter.h"
#include "mac/common/WaveFormat.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/devices/DeviceManager.h"
#include "mac/plugin/qrtclient/Module.h"
#include "mac/settings/HvSetStream.h"

class CQRTClient {
public:
    static const std::bitset<64> MSK_DISABLED;
    static const std::bitset<64> MSK_ENABLED;
    // Settings are applied on every this many processing calls.
    static constexpr uint64_t kUpdatePeriod = 6;
    // The most ids one update pass handles.
    static constexpr uint64_t kMaxIdsPerPass = 8;

    CQRTClient();
    virtual ~CQRTClient();
    CQRTClient(const CQRTClient&) = delete;
    CQRTClient& operator=(const CQRTClient&) = delete;

    virtual EErrorHolder Process(float* out, float* in, unsigned long frames);
    virtual EErrorHolder Init();
    virtual EErrorHolder Uninit();
    virtual EErrorHolder Flush();
    virtual EErrorHolder SetHalvionSettings(AHalvionSettingsBaseStream* settings);
    virtual EErrorHolder SetHalvionSettingsDeviceManager(HalvionSettings::IDeviceManager* manager);
    virtual EErrorHolder SetFormat(const WaveFormatExtensible* in,
                                   const WaveFormatExtensible* out) = 0;
    virtual EErrorHolder UpdateSignalProcessingSettings();
    virtual EErrorHolder LoadSignalProcessingSettings();
    virtual EErrorHolder UpdateBatchWriteState() = 0;
    virtual EErrorHolder SetPassthroughState(bool passthrough);
    virtual void GetLatency(unsigned long*) {}
    virtual EErrorHolder UpdateHalvionDevice() = 0;

    EErrorHolder SetHalvionDeviceId(Common::GUID id);
    static float DbToLin(float dB);
    EErrorHolder ReAllocateConversionBuffers();
    EErrorHolder FreeConversionBuffers();
    bool GetHalvionState() const { return m_bHalvionState; }
    const WaveFormatExtensible* GetAudioFormatIn() const { return &m_formatIn; }
    const WaveFormatExtensible* GetAudioFormatOut() const { return &m_formatOut; }
    void SendModuleEvent(int event) { m_events.push_back(event); }

    // The manual device id text into a GUID: eleven hexadecimal fields, else the zero GUID.
    static Common::GUID ParseGuid(const char* text);

    // For the tools and tests.
    HalvionQRT2::CHalvionQRT* GetEngine() const { return m_pQRT; }
    bool IsInitialized() const { return m_bInitialized != 0; }
    AHalvionSettingsBaseStream* GetSettings() const { return m_pSettings; }
    const std::vector<QRTClient::AModule*>& GetModules() const { return m_modules; }
    bool GetBatchWrite() const { return m_bBatchWrite; }

protected:
    // A derived client's Register: its declaration registered, with its id and whether it took
    // kept in the client's own statics.
    static EErrorHolder RegisterDeclaration(const HalvionQRT2::DeclDataTypeU* declaration,
                                            unsigned long count, unsigned long* id,
                                            bool* registered);
    // Every derived client's Init first: an engine of the client's descriptor with 512-frame
    // blocks; on a failure the client stays uninitialised and the engine's result is returned.
    EErrorHolder CreateEngine(unsigned long descID);
    // Every derived client's format step first: masks, rate, block size and converters.
    EErrorHolder BaseSetFormat(const WaveFormatExtensible* in, const WaveFormatExtensible* out);
    // A render chain's processing call: silence until the engine is ready, the settings
    // updated on every kUpdatePeriod-th call, then the engine from in to out.
    EErrorHolder RenderThroughEngine(float* out, float* in, unsigned long frames);
    // Counts the call; true when this call is the one that runs the update pass.
    bool CountProcessCall();
    // Silence in place of the engine's output (frames × output channels).
    void WriteSilence(float* out, unsigned long frames) const;
    // Every queued event to every module, in order; the queue is emptied.
    void DeliverModuleEvents();
    // Frees every module and empties the list.
    void DeleteModules();
    // The device GUID from the wrapper's id and the manual device settings (ids 6 and 7).
    EErrorHolder ReadManualDevice(Common::GUID& guid);
    // The same from a chain's own pair of manual device settings.
    EErrorHolder ReadManualDevice(Common::GUID& guid, EHalvionSetting stateId,
                                  EHalvionSetting idId);

    int32_t m_bInitialized;
    WaveFormatExtensible m_formatIn;
    WaveFormatExtensible m_formatOut;
    HalvionQRT2::CHalvionQRT* m_pQRT;
    AHalvionSettingsBaseStream* m_pSettings;
    HalvionSettings::IDeviceManager* m_pDeviceManager;
    Common::GUID m_deviceId;
    bool m_bReloadPending;
    uint64_t m_nProcessCalls;
    float* m_pConversionBufferIn;
    float* m_pConversionBufferOut;
    bool m_bHalvionState;
    bool m_bBatchWrite;
    bool m_bPassthrough;
    std::vector<QRTClient::AModule*> m_modules;
    std::vector<int> m_events;
    Common::CWaveToFloat m_WaveToFloatConverter;
    Common::CFloatToWave m_FloatToWaveConverter;
};
