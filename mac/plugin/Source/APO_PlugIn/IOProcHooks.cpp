// The plug-in's IOProcs and the IOProc hooks: every IOProc registered on the headset is given a
// wrapper, and CoreAudio calls the plug-in's IOProc with the wrapper as client data.
#include <algorithm>
#include <chrono>
#include <thread>

#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/coreaudiotools/AudioThruMarker.h"
#include "mac/common/Log.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"

namespace io_proc_hooks_detail {

// The plug-in object, waiting a bounded time for it: a process whose factory was not asked for
// the HAL type never gets one.
TervelAudioPlugin* WaitForPlugin() {
    TervelAudioPlugin* p = plugin.load();
    if (p != nullptr)
        return p;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(g_pluginWaitSeconds.load());
    // Polls once a millisecond. The pointer is loaded before the clock is read, so it is looked at
    // again even when the wait is zero. Null after the deadline makes the create and add hooks
    // fall back to the original call.
    while ((p = plugin.load()) == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return p;
}

// Looks at the first buffer only, because WrappedCycle shapes the wrapper's whole list after that
// one.
bool HasBuffers(const AudioBufferList* list) {
    return list != nullptr && list->mNumberBuffers > 0 && list->mBuffers[0].mNumberChannels > 0;
}

// One cycle for a wrapped IOProc: shape the wrapper's lists after the device's, capture the device
// input, call the client with the wrapper's lists, then render what the client wrote into the
// device's buffers. Capture must precede the client, which reads its result, and rendering must
// follow it.
OSStatus WrappedCycle(AudioObjectID device, const AudioTimeStamp* now,
                      const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                      AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                      void* clientData) {
    auto* w = static_cast<CIOProcData*>(clientData);
    TervelAudioPlugin* p = plugin.load();
    // Read once, so the input and output halves of a cycle act on the same answer.
    const bool hasProcess = p != nullptr && p->hasProcess;
    const uint32_t rate = uint32_t(g_fsampleRate.load(std::memory_order_relaxed));
    if (w != nullptr) {
        // A side without buffers or channels is skipped (an input-only or output-only device).
        if (HasBuffers(outputData)) {
            const AudioBuffer& first = outputData->mBuffers[0];
            // Channels and bytes grow by the same factor, so the frame count stays. A stereo
            // device buffer of 4096 bytes holds 512 frames; the client gets 8 channels in 16384
            // bytes, which is again 512 frames.
            w->InitAudioBufferList(outputData->mNumberBuffers, 4 * first.mNumberChannels,
                                   4 * first.mDataByteSize, false);
        }
        if (HasBuffers(inputData)) {
            const AudioBuffer& first = inputData->mBuffers[0];
            w->InitAudioBufferList(inputData->mNumberBuffers, first.mNumberChannels,
                                   first.mDataByteSize, true);
        }
        if (hasProcess && w->m_bInputOn && HasBuffers(inputData) && w->m_pInputList != nullptr &&
            w->m_pInputList->mNumberBuffers > 0) {
            const AudioBuffer& shape = w->m_pInputList->mBuffers[0];
            for (uint32_t i = 0; i < inputData->mNumberBuffers; ++i) {
                const AudioBuffer& b = inputData->mBuffers[i];
                // Every input buffer is captured into the list's first one: only those of its
                // shape fit there.
                if (b.mNumberChannels == 0 || b.mData == nullptr ||
                    b.mNumberChannels != shape.mNumberChannels ||
                    b.mDataByteSize != shape.mDataByteSize)
                    continue;
                // Samples are 4-byte floats: 4096 bytes over 2 channels make 512 frames.
                const uint32_t frames = b.mDataByteSize / b.mNumberChannels / 4;
                // The size goes first, because ProcessInputBuffer takes its frame count from what
                // is stored here.
                w->SetInputBufferSize(frames, b.mNumberChannels, rate);
                w->ProcessInputBuffer(static_cast<float*>(b.mData));
            }
        }
    }
    OSStatus result = 0;
    // A wrapper made by the create hook has no id until its registration has returned, and the
    // client is not called before then. The client never receives a null list: a side without one
    // is passed as an empty list.
    if (w != nullptr && w->m_clientProc != nullptr && w->m_procId != nullptr)
        result = w->m_clientProc(device, now, w->ClientInputList(), inputTime,
                                 w->ClientOutputList(), outputTime, w->m_pClientData);
    if (w != nullptr && w->m_liveTag == CIOProcData::kLiveTag && w->m_procId != nullptr &&
        hasProcess && w->m_bOutputOn && HasBuffers(outputData) && w->m_pOutputList != nullptr) {
        // The wrapper's list stops at 64 buffers, so a device with more has only its first 64
        // rendered.
        const uint32_t count =
            std::min(outputData->mNumberBuffers, w->m_pOutputList->mNumberBuffers);
        for (uint32_t i = 0; i < count; ++i) {
            const AudioBuffer& own = w->m_pOutputList->mBuffers[i];
            AudioBuffer& dev = outputData->mBuffers[i];
            if (own.mNumberChannels == 0 || own.mData == nullptr || dev.mData == nullptr ||
                dev.mNumberChannels == 0)
                continue;
            const uint32_t frames = own.mDataByteSize / own.mNumberChannels / 4;
            // Matches the device side chosen in SetFormat: a mono device gets one channel, any
            // other gets two.
            const uint32_t written = dev.mNumberChannels == 1 ? 1 : 2;
            // The frame count comes from a list shaped after the first device buffer, so a later,
            // smaller buffer can be too short: 512 stereo frames need 4096 bytes and do not fit in
            // 2048. The product is taken in 64 bits so that it cannot wrap and pass the test.
            if (uint64_t(frames) * written * 4 > dev.mDataByteSize)
                continue;  // the render would overrun this device buffer
            w->SetOutputBufferSize(frames, own.mNumberChannels, rate, dev.mNumberChannels);
            w->ProcessOutputBuffer(static_cast<float*>(own.mData), static_cast<float*>(dev.mData));
        }
    }
    g_NotificationServer.SendNotification(true);
    return result;
}

void RunClientBlock(const AudioDeviceIOBlockLiteral* block, const AudioTimeStamp* now,
                    const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                    AudioBufferList* outputData, const AudioTimeStamp* outputTime) {
    // The context was set to the wrapper when its own block was built, which is how a call finds
    // the right client.
    auto* w = block ? static_cast<CIOProcData*>(block->context) : nullptr;
    if (w == nullptr || w->m_liveTag != CIOProcData::kLiveTag || w->m_clientBlock == nullptr ||
        w->m_clientBlock->invoke == nullptr)
        return;
    // The client's block gets the device's buffers as they came; the wrapper's lists and engine
    // clients take no part on this path.
    w->m_clientBlock->invoke(w->m_clientBlock, now, inputData, inputTime, outputData, outputTime);
}

}  // namespace io_proc_hooks_detail

using namespace io_proc_hooks_detail;

// Registered for IOProcs created with an id. Legacy ones get deviceCallback2, which does the same
// work but needs an address of its own, because the legacy calls name an IOProc by its function.
OSStatus deviceCallback(AudioObjectID device, const AudioTimeStamp* now,
                        const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                        AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                        void* clientData) {
    return WrappedCycle(device, now, inputData, inputTime, outputData, outputTime, clientData);
}

OSStatus deviceCallback2(AudioObjectID device, const AudioTimeStamp* now,
                         const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                         AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                         void* clientData) {
    return WrappedCycle(device, now, inputData, inputTime, outputData, outputTime, clientData);
}

// Each block IOProc on the headset is registered with a block of its own that carries its
// wrapper, so every client's block is reached and none after its release.
void deviceIOBlock(const AudioDeviceIOBlockLiteral* block, const AudioTimeStamp* now,
                   const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                   AudioBufferList* outputData, const AudioTimeStamp* outputTime) {
    RunClientBlock(block, now, inputData, inputTime, outputData, outputTime);
}

// Registers deviceCallback in place of the client's IOProc, with a new wrapper as client data; the
// wrapper keeps the real IOProc and client data for WrappedCycle to call. The caller receives
// CoreAudio's own id, so its later start, stop and destroy calls lead back to the wrapper.
OSStatus _new_AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc,
                                        void* clientData, AudioDeviceIOProcID* outId) {
    if (clientData == nullptr)
        Common::MacLog(Common::eMacLog_Info, NSSTR("client data is nil"));
    TervelAudioPlugin* p = WaitForPlugin();
    if (p == nullptr)
        return _old_AudioDeviceCreateIOProcID(device, proc, clientData, outId);
    p->EnsureProcess();
    // Other devices and incomplete arguments go to the original call unchanged, so CoreAudio
    // answers them itself. Past this point proc and outId are known to be non-null.
    if (!g_TargetDevices.TestDevice(device) || proc == nullptr || outId == nullptr)
        return _old_AudioDeviceCreateIOProcID(device, proc, clientData, outId);
    long product = 0, vendor = 0;
    g_TargetDevices.GetProductAndVendorIds(device, &product, &vendor);
    const bool passthrough = AudioThruIsMarked(clientData);
    if (passthrough)
        Common::Log(Common::eLogLevel_Trace, Common::kLogTag, "yup, it's loopback");
    // If the query fails, the rate already stored stays in use.
    float rate = 0;
    if (CAudioDeviceTools::GetSampleRate(&rate, device) == 0)
        g_fsampleRate = rate;
    auto* w =
        new CIOProcData(proc, nullptr, device, product, vendor, clientData, false, passthrough);
    // The wrapper is set up before CoreAudio learns of it, since the callback uses its engine
    // clients unchecked.
    p->InitIOProcDataObject(w);
    AudioDeviceIOProcID id = nullptr;
    const OSStatus result = _old_AudioDeviceCreateIOProcID(device, deviceCallback, w, &id);
    if (result != 0) {
        // Never registered: the wrapper goes at once, with its bank.
        p->UninitIOProcDataObject(w);
        *outId = nullptr;
        return result;
    }
    // From here on GetIOProcData can find the wrapper by its id, and WrappedCycle starts to call
    // the client.
    w->m_procId = id;
    *outId = id;
    g_NotificationServer.SendNotification(false);
    return result;
}

OSStatus _new_AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID* outId, AudioObjectID device,
                                                 dispatch_queue_t queue, AudioDeviceIOBlock block) {
    TervelAudioPlugin* p = WaitForPlugin();
    if (p == nullptr)
        return _old_AudioDeviceCreateIOProcIDWithBlock(outId, device, queue, block);
    p->EnsureProcess();
    if (!g_TargetDevices.TestDevice(device) || block == nullptr || block->invoke == nullptr ||
        outId == nullptr)
        return _old_AudioDeviceCreateIOProcIDWithBlock(outId, device, queue, block);
    long product = 0, vendor = 0;
    g_TargetDevices.GetProductAndVendorIds(device, &product, &vendor);
    // The client IOProc stays null, since a block client is reached through m_clientBlock instead.
    auto* w = new CIOProcData(nullptr, nullptr, device, product, vendor, nullptr, false, false);
    p->m_blockIOProc = w;
    p->InitIOProcDataObject(w);
    // The block structure is copied into the wrapper, and later calls go through that copy rather
    // than the caller's pointer.
    w->m_clientBlockCopy = *block;
    w->m_clientBlock = &w->m_clientBlockCopy;
    // This block lives inside the wrapper, so the wrapper has to outlast the registration. Both
    // fields must be filled in before CoreAudio is given the block.
    w->m_ownBlock.invoke = &deviceIOBlock;
    w->m_ownBlock.context = w;
    g_NotificationServer.SendNotification(false);
    AudioDeviceIOProcID id = nullptr;
    const OSStatus result =
        _old_AudioDeviceCreateIOProcIDWithBlock(&id, device, queue, &w->m_ownBlock);
    if (result != 0) {
        // Another block may have been registered in the meantime, so the pointer is cleared only
        // if it still names this wrapper.
        if (p->m_blockIOProc == w)
            p->m_blockIOProc = nullptr;
        p->UninitIOProcDataObject(w);
        *outId = nullptr;
        return result;
    }
    w->m_procId = id;
    *outId = id;
    return result;
}

OSStatus _new_AudioDeviceAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData) {
    TervelAudioPlugin* p = WaitForPlugin();
    if (p == nullptr)
        return _old_AudioDeviceAddIOProc(device, proc, clientData);
    p->EnsureProcess();
    if (!g_TargetDevices.TestDevice(device) || proc == nullptr)
        return _old_AudioDeviceAddIOProc(device, proc, clientData);
    long product = 0, vendor = 0;
    g_TargetDevices.GetProductAndVendorIds(device, &product, &vendor);
    // This call returns no id, so the client's function serves as one: the start, stop and remove
    // hooks are later given the same function and find the wrapper by it. The legacy flag makes
    // them pass deviceCallback2 on to CoreAudio.
    auto* w = new CIOProcData(proc, proc, device, product, vendor, clientData, true, false);
    p->InitIOProcDataObject(w);
    const OSStatus result = _old_AudioDeviceAddIOProc(device, deviceCallback2, w);
    if (result != 0) {
        p->UninitIOProcDataObject(w);
        return result;
    }
    g_NotificationServer.SendNotification(false);
    return result;
}

namespace io_proc_hooks_detail {

// Null arguments are accepted, so the callers can hand over a lookup that found nothing.
void ReleaseWrapper(TervelAudioPlugin* p, CIOProcData* w) {
    if (p == nullptr || w == nullptr)
        return;
    // Cleared before the wrapper goes, so the plug-in object does not keep a pointer to a released
    // one.
    if (p->m_blockIOProc == w)
        p->m_blockIOProc = nullptr;
    p->UninitIOProcDataObject(w);
}

}  // namespace io_proc_hooks_detail

OSStatus _new_AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
    // Through the public name, so through the stop hook.
    AudioDeviceStop(device, id);
    TervelAudioPlugin* p = plugin.load();
    // Looked up while the id is still registered, and kept for the release after the original
    // call.
    CIOProcData* w = p ? p->m_pIOProcDataCollection->GetIOProcData(id, device) : nullptr;
    // The IOProc is unregistered before its wrapper goes, so CoreAudio never holds a released
    // wrapper or block; one the plug-in never wrapped is destroyed all the same.
    const OSStatus result = _old_AudioDeviceDestroyIOProcID(device, id);
    ReleaseWrapper(p, w);
    // The wrapper has been released by now, so w may only be compared with null here and not
    // followed.
    if (w != nullptr && g_TargetDevices.TestDevice(device))
        g_NotificationServer.SendNotification(false);
    return result;
}

OSStatus _new_AudioDeviceRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc) {
    // No wait for the plug-in here: the hooks create wrappers only once it exists, so without it
    // there is none to find.
    TervelAudioPlugin* p = plugin.load();
    CIOProcData* w = p ? p->m_pIOProcDataCollection->GetIOProcData(proc, device) : nullptr;
    OSStatus result = 0;
    if (g_TargetDevices.TestDevice(device) && w != nullptr) {
        // Removal by the registered IOProc would take every wrapped legacy IOProc of the
        // device; its wrapper is the client data that tells them apart.
        result = _old_AudioDeviceRemoveIOProc(device, deviceCallback2);
        g_NotificationServer.SendNotification(false);
    } else {
        // Other devices, and functions without a wrapper, are removed under the address the caller
        // gave.
        result = _old_AudioDeviceRemoveIOProc(device, proc);
    }
    ReleaseWrapper(p, w);
    return result;
}

OSStatus _new_AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
    if (!g_TargetDevices.TestDevice(device))
        return _old_AudioDeviceStart(device, id);
    TervelAudioPlugin* p = plugin.load();
    CIOProcData* w = p ? p->m_pIOProcDataCollection->GetIOProcData(id, device) : nullptr;
    OSStatus result;
    // An id that CoreAudio issued is passed on as it is. A legacy IOProc was registered as
    // deviceCallback2, so CoreAudio knows it only by that function, and a null id stays null.
    if (w != nullptr && !w->m_bLegacyProc)
        result = _old_AudioDeviceStart(device, id);
    else
        result = _old_AudioDeviceStart(device, id != nullptr ? deviceCallback2 : nullptr);
    g_NotificationServer.PrepareNotification();
    return result;
}

OSStatus _new_AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
    if (!g_TargetDevices.TestDevice(device))
        return _old_AudioDeviceStop(device, id);
    TervelAudioPlugin* p = plugin.load();
    CIOProcData* w = p ? p->m_pIOProcDataCollection->GetIOProcData(id, device) : nullptr;
    OSStatus result;
    if (w != nullptr && !w->m_bLegacyProc) {
        result = _old_AudioDeviceStop(device, id);
    } else if (id == nullptr) {
        result = _old_AudioDeviceStop(device, nullptr);
    } else {
        // Any other id is stopped under both names: deviceCallback2 stands for wrapped legacy
        // IOProcs, and the id itself covers one that was registered without a wrapper. The caller
        // gets the result of the second call.
        _old_AudioDeviceStop(device, deviceCallback2);
        result = _old_AudioDeviceStop(device, id);
    }
    g_NotificationServer.PrepareNotification();
    return result;
}
