// The wrapper of one IOProc registered on the headset: the three engine clients (stream render,
// global render, capture), their settings bank and device manager, the mix buffer between the
// two render chains and the buffer lists handed to the client (its output side with four times
// the device's channels).
#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "mac/coreaudiotools/AudioBuffer.h"
#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/common/Guid.h"
#include "mac/common/Result.h"

class CQRTClientRender;
class CQRTClientRenderGlobal;
class CQRTClientCapture;
class CHvSetStreamBank;
#include "mac/plugin/devices/HvSetDeviceManager.h"

// A list of n buffers of `channels` channels and `bytes` bytes each, zeroed floats.
AudioBufferList* AllocateAudioBufferList(uint32_t count, uint32_t channels, uint32_t bytes);
void FreeAudioBufferList(AudioBufferList* list);

class CIOProcData {
public:
    static constexpr uint32_t kLiveTag = 0x4C495645;  // "LIVE"
    static constexpr uint32_t kMixBufferSamples = 32768;
    // The most frames one pass of the render chains takes (two channels in the mix buffer).
    static constexpr uint32_t kMaxPassFrames = kMixBufferSamples / 2;
    // The most buffers a list is built with.
    static constexpr uint32_t kMaxBuffers = 64;

    CIOProcData(AudioDeviceIOProc clientProc, AudioDeviceIOProcID procId, uint32_t deviceId,
                long productId, long vendorId, void* clientData, bool legacy, bool passthrough);
    ~CIOProcData();
    CIOProcData(const CIOProcData&) = delete;
    CIOProcData& operator=(const CIOProcData&) = delete;

    EResult Init();
    // `channels` the chain's client-side channels; `deviceChannels` the device buffer's own,
    // which shapes the device side (1 stays 1, else 2).
    EResult SetFormat(uint32_t channels, CAudioDeviceTools::EDeviceDirection direction,
                      uint32_t rate, uint32_t deviceChannels);
    void SetOutputBufferSize(uint32_t frames, uint32_t channels, uint32_t rate,
                             uint32_t deviceChannels);
    void SetInputBufferSize(uint32_t frames, uint32_t channels, uint32_t rate);
    void ProcessOutputBuffer(float* source, float* destination);
    void ProcessInputBuffer(float* source);
    void InitAudioBufferList(uint32_t count, uint32_t channels, uint32_t bytes, bool input);
    CHvSetStreamBank* GetHalvionSettings() const { return m_pStreamBank; }

    // The lists handed to the client: an empty list for a side the device does not have.
    AudioBufferList* ClientOutputList() { return m_pOutputList ? m_pOutputList : &m_emptyList; }
    AudioBufferList* ClientInputList() { return m_pInputList ? m_pInputList : &m_emptyList; }

    AudioDeviceIOProc m_clientProc;
    AudioDeviceIOProcID m_procId;
    AudioDeviceIOBlock m_clientBlock = nullptr;
    AudioDeviceIOBlockLiteral m_clientBlockCopy{};
    // The block registered with CoreAudio for this wrapper (its context is the wrapper).
    AudioDeviceIOBlockLiteral m_ownBlock{};
    void* m_pClientData;
    uint32_t m_deviceId;
    Common::GUID m_deviceGuid;
    bool m_bLegacyProc;
    volatile bool m_bInputOn = true;
    volatile bool m_bOutputOn = true;
    bool m_bPassthrough;
    uint32_t m_liveTag;
    CQRTClientRender* m_pRender = nullptr;
    CQRTClientRenderGlobal* m_pRenderGlobal = nullptr;
    CQRTClientCapture* m_pCapture = nullptr;
    HalvionSettings::CHvSetDeviceManager* m_pDeviceManager = nullptr;
    CHvSetStreamBank* m_pStreamBank = nullptr;
    std::optional<HalvionSettings::CHvSetDeviceManager> m_deviceManager;
    uint32_t m_outChannels = 0, m_outFrames = 0, m_outDeviceChannels = 0;
    uint32_t m_inChannels = 0, m_inFrames = 0;
    uint32_t m_sampleRate = 0;
    // The rate each side was last formatted at: a rate change reaches both sides.
    uint32_t m_outRate = 0, m_inRate = 0;
    CAudioBuffer* m_pMixBuffer = nullptr;
    AudioBufferList* m_pOutputList = nullptr;
    AudioBufferList* m_pInputList = nullptr;
    // Formats set so far (for the tests): render side, capture side.
    unsigned m_outFormatCount = 0, m_inFormatCount = 0;
    // Passes of the stream render and global render chains (for the tests).
    unsigned long m_renderPasses = 0, m_globalPasses = 0;

private:
    AudioBufferList m_emptyList{0, {}};
};

// The live wrappers of the process, searched and changed under a lock from the host's threads.
class CIOProcDataCollection {
public:
    void AddIOProcData(CIOProcData* w);
    CIOProcData* GetIOProcData(AudioDeviceIOProcID id, uint32_t device) const;
    void DeleteIOProcData(CIOProcData* w);
    // Runs f on every wrapper under the lock.
    template <class F>
    void ForEach(F f) const {
        std::lock_guard<std::mutex> hold(m_lock);
        for (CIOProcData* w : m_list)
            f(w);
    }
    size_t Count() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_list.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<CIOProcData*> m_list;
};
