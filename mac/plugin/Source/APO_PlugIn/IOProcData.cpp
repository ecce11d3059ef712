/*
 * Carries one client's audio through the engine clients and owns the buffers between them. Init
 * builds the clients and ties each to a stream of the bank; it must come before formats are set or
 * audio is processed, as those steps use the clients unchecked. The size setters remember a side's
 * shape and pass changes to SetFormat, and the process methods work from that shape. Output
 * normally takes two stages with the mix buffer between them, while input takes one. The
 * collection holds plain pointers under its lock and neither creates nor deletes wrappers.
 */
#include "mac/plugin/Source/APO_PlugIn/IOProcData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mac/plugin/devices/HvSetDeviceManager.h"
#include "mac/plugin/qrtclient/InputHold.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/settings/HvSetStreamBank.h"
#include "mac/settings/SharedConstants.h"

namespace io_proc_data_detail {

// Each listed count gets a mask with as many bits set: 0x33 has four, 0x63F has eight. Any other
// count, 1 included, gets the single bit 0x1.
uint32_t MaskOfRecordA(uint32_t channels) {
    switch (channels) {
        case 2:
            return 0x3;
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return 0x1;
    }
}

WaveFormatExtensible PcmRecord(uint32_t channels, uint32_t rate, uint32_t mask) {
    WaveFormatExtensible f{};
    f.wFormatTag = 1;
    f.nChannels = uint16_t(channels);
    f.nSamplesPerSec = rate;
    // Two bytes for each 16-bit sample, so 8 channels give a block of 16 bytes.
    f.nBlockAlign = uint16_t(2 * channels);
    f.wBitsPerSample = 16;
    f.dwChannelMask = mask;
    f.SubFormat = Common::DATAFORMAT_SUBTYPE_PCM;
    return f;
}

}  // namespace io_proc_data_detail

AudioBufferList* AllocateAudioBufferList(uint32_t count, uint32_t channels, uint32_t bytes) {
    const size_t size = offsetof(AudioBufferList, mBuffers) + size_t(count) * sizeof(AudioBuffer);
    // The size never drops below the full structure, so mBuffers[0] can be addressed even when
    // count is 0.
    auto* list =
        static_cast<AudioBufferList*>(std::calloc(1, std::max(size, sizeof(AudioBufferList))));
    if (list == nullptr)
        return nullptr;
    list->mNumberBuffers = count;
    for (uint32_t i = 0; i < count; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        b.mNumberChannels = channels;
        b.mDataByteSize = bytes;
        // At least one float is allocated, so a null mData always means that the allocation failed
        // and not that bytes was 0.
        b.mData = new (std::nothrow) float[bytes / 4 ? bytes / 4 : 1]();
        if (b.mData == nullptr)
            b.mDataByteSize = 0;
    }
    return list;
}

void FreeAudioBufferList(AudioBufferList* list) {
    if (list == nullptr)
        return;
    // The count and the data pointers must still be those AllocateAudioBufferList stored, because
    // they decide what is released. Buffers whose allocation failed hold null, which delete[]
    // ignores.
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i)
        delete[] static_cast<float*>(list->mBuffers[i].mData);
    std::free(list);
}

CIOProcData::CIOProcData(AudioDeviceIOProc clientProc, AudioDeviceIOProcID procId,
                         uint32_t deviceId, long productId, long vendorId, void* clientData,
                         bool legacy, bool passthrough)
    : m_clientProc(clientProc),
      m_procId(procId),
      m_pClientData(clientData),
      m_deviceId(deviceId),
      m_deviceGuid{uint32_t(productId), uint16_t(vendorId), 0, {}},
      m_bLegacyProc(legacy),
      m_bPassthrough(passthrough),
      m_liveTag(kLiveTag) {
    m_pMixBuffer = new CAudioBuffer(kMixBufferSamples);
}

CIOProcData::~CIOProcData() {
    // The clients are shut down first, while the bank streams and the device manager they were
    // given still exist. The null checks cover a wrapper on which Init was never called.
    if (m_pCapture)
        m_pCapture->Uninit();
    if (m_pRender)
        m_pRender->Uninit();
    if (m_pRenderGlobal)
        m_pRenderGlobal->Uninit();
    m_liveTag = 0;
    delete m_pStreamBank;
    delete m_pRender;
    delete m_pRenderGlobal;
    delete m_pCapture;
    m_pDeviceManager = nullptr;
    m_deviceManager.reset();
    delete m_pMixBuffer;
    FreeAudioBufferList(m_pOutputList);
    FreeAudioBufferList(m_pInputList);
}

// Call it once per wrapper: a second call would overwrite the pointers without releasing the first
// set. Stream 0 of the bank serves the stream render, stream 1 the capture and stream 2 the global
// render.
EResult CIOProcData::Init() {
    m_pRender = new CQRTClientRender();
    m_pRenderGlobal = new CQRTClientRenderGlobal();
    m_pCapture = new CQRTClientCapture();
    m_pDeviceManager = &m_deviceManager.emplace();
    m_pStreamBank = new CHvSetStreamBank();
    if (m_bPassthrough)
        m_pRender->SetPassthroughState(true);
    m_pRender->Init();
    m_pRenderGlobal->Init();
    m_pCapture->Init();
    m_pRender->SetHalvionSettings(m_pStreamBank->GetStream(0));
    m_pRender->SetHalvionSettingsDeviceManager(m_pDeviceManager);
    m_pRender->SetHalvionDeviceId(m_deviceGuid);
    m_pRenderGlobal->SetHalvionSettings(m_pStreamBank->GetStream(2));
    m_pRenderGlobal->SetHalvionSettingsDeviceManager(m_pDeviceManager);
    m_pRenderGlobal->SetHalvionDeviceId(m_deviceGuid);
    m_pCapture->SetHalvionSettings(m_pStreamBank->GetStream(1));
    m_pCapture->SetHalvionSettingsDeviceManager(m_pDeviceManager);
    m_pCapture->SetHalvionDeviceId(m_deviceGuid);
    return eResult_NoError;
}

EResult CIOProcData::SetFormat(uint32_t channels, CAudioDeviceTools::EDeviceDirection direction,
                               uint32_t rate, uint32_t deviceChannels) {
    using namespace io_proc_data_detail;
    // Record a is the client side and b the device side. With 8 client channels on a stereo
    // device, a has 8 channels and mask 0x63F, b has 2 channels and mask 0x3.
    const WaveFormatExtensible a = PcmRecord(channels, rate, MaskOfRecordA(channels));
    const bool mono = deviceChannels == 1;
    const WaveFormatExtensible b = PcmRecord(mono ? 1 : 2, rate, mono ? 0x1 : 0x3);
    if (direction == CAudioDeviceTools::eDirection_Input) {
        ++m_inFormatCount;
        const EResult r = m_pCapture->SetFormat(&a, &b);
        m_pCapture->LoadSignalProcessingSettings();
        return r;
    }
    if (direction == CAudioDeviceTools::eDirection_Output) {
        ++m_outFormatCount;
        m_pRender->SetFormat(&a, &b);
        m_pRender->SetHalvionSettings(m_pStreamBank->GetStream(0));
        m_pRender->LoadSignalProcessingSettings();
        // The global render follows the stream render, which has already brought the signal to the
        // device side's channels, so both of its ends use b.
        const EResult r = m_pRenderGlobal->SetFormat(&b, &b);
        m_pRenderGlobal->LoadSignalProcessingSettings();
        return r;
    }
    return eResult_NoError;
}

void CIOProcData::SetOutputBufferSize(uint32_t frames, uint32_t channels, uint32_t rate,
                                      uint32_t deviceChannels) {
    // WrappedCycle calls this for each buffer it renders, so an unchanged shape must return
    // without setting the formats again. The rate is compared with this side's own m_outRate;
    // m_sampleRate is also written by the input side and would hide a change that side had seen
    // first.
    if (frames == m_outFrames && channels == m_outChannels && rate == m_outRate &&
        deviceChannels == m_outDeviceChannels)
        return;
    m_outRate = rate;
    m_outFrames = frames;
    m_outChannels = channels;
    m_outDeviceChannels = deviceChannels;
    m_sampleRate = rate;
    SetFormat(channels, CAudioDeviceTools::eDirection_Output, rate, deviceChannels);
}

void CIOProcData::SetInputBufferSize(uint32_t frames, uint32_t channels, uint32_t rate) {
    if (frames == m_inFrames && channels == m_inChannels && rate == m_inRate)
        return;
    m_inRate = rate;
    m_inFrames = frames;
    m_inChannels = channels;
    m_sampleRate = rate;
    SetFormat(channels, CAudioDeviceTools::eDirection_Input, rate, channels);
}

// Takes its frame and channel counts from the last SetOutputBufferSize call, which must describe
// these two buffers.
void CIOProcData::ProcessOutputBuffer(float* source, float* destination) {
    if (m_outFrames == 0 || m_outChannels == 0)
        return;
    m_pStreamBank->StartStream();
    // Must agree with the device-side record in SetFormat, since it sets the step through the
    // destination.
    const uint32_t deviceSide = m_outDeviceChannels == 1 ? 1 : 2;
    // Buffers longer than the mix buffer are rendered in pieces that fit it.
    for (uint32_t done = 0; done < m_outFrames;) {
        // 40000 frames are rendered as 16384, 16384 and 7232. With 8 client channels the second
        // pass starts 131072 floats into the source and, on a stereo device, 32768 floats into the
        // destination.
        const uint32_t n = std::min(kMaxPassFrames, m_outFrames - done);
        float* in = source + size_t(done) * m_outChannels;
        float* out = destination + size_t(done) * deviceSide;
        QRTClient::HoldInput(in, size_t(n) * m_outChannels);
        ++m_renderPasses;
        // A passthrough wrapper renders straight to the device and skips both the mix buffer and
        // the global render.
        if (m_bPassthrough) {
            m_pRender->Process(out, in, n);
        } else {
            ++m_globalPasses;
            m_pRender->Process(m_pMixBuffer->GetBuffer(), in, n);
            m_pRenderGlobal->Process(out, m_pMixBuffer->GetBuffer(), n);
        }
        done += n;
    }
}

void CIOProcData::ProcessInputBuffer(float* source) {
    if (m_inFrames == 0 || m_inChannels == 0 || m_pInputList == nullptr ||
        m_pInputList->mNumberBuffers == 0)
        return;
    m_pCapture->Process(static_cast<float*>(m_pInputList->mBuffers[0].mData), source, m_inFrames);
}

void CIOProcData::InitAudioBufferList(uint32_t count, uint32_t channels, uint32_t bytes,
                                      bool input) {
    AudioBufferList*& list = input ? m_pInputList : m_pOutputList;
    // Capped before the comparison below: a device with 100 buffers would otherwise never match
    // its list of 64, and the list would be rebuilt on every cycle.
    count = std::min(count, kMaxBuffers);
    if (list != nullptr && list->mNumberBuffers == count && count > 0 &&
        list->mBuffers[0].mNumberChannels == channels && list->mBuffers[0].mDataByteSize == bytes) {
        // A reused output list is cleared, so a client that leaves a buffer untouched does not
        // repeat the sound of its last cycle.
        if (!input) {
            for (uint32_t i = 0; i < count; ++i) {
                if (list->mBuffers[i].mData != nullptr)
                    std::memset(list->mBuffers[i].mData, 0, list->mBuffers[i].mDataByteSize);
            }
        }
        return;
    }
    FreeAudioBufferList(list);
    // If the allocation fails the member becomes null, and the client is then handed the empty
    // list.
    list = AllocateAudioBufferList(count, channels, bytes);
}

void CIOProcDataCollection::AddIOProcData(CIOProcData* w) {
    if (w == nullptr)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_list.push_back(w);
}

// Returns the first wrapper added with this id and device, or null. The lock covers only the
// search, not the later use of the wrapper.
CIOProcData* CIOProcDataCollection::GetIOProcData(AudioDeviceIOProcID id, uint32_t device) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (CIOProcData* w : m_list) {
        if (w->m_procId == id && w->m_deviceId == device)
            return w;
    }
    return nullptr;
}

void CIOProcDataCollection::DeleteIOProcData(CIOProcData* w) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Drops the most recently added entry equal to w and leaves the wrapper itself alone. A
    // pointer that is not in the list changes nothing.
    for (size_t i = m_list.size(); i > 0; --i) {
        if (m_list[i - 1] == w) {
            m_list.erase(m_list.begin() + ptrdiff_t(i - 1));
            return;
        }
    }
}
