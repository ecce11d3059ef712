// The CoreAudio client library: the bodies behind the entry stubs and the rest of the HAL's
// functions. Every property call is encoded as the sound server's request, served, and its reply
// checked before anything reaches the caller.
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>

#include "platform/mac/coreaudiod/HalRequest.h"
#include "HalPlugIns.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include <algorithm>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#define HX_CA_BODY extern "C" __attribute__((visibility("hidden")))

namespace {

using CoreAudioServer::EHalOperation;
using CoreAudioServer::HalReplyHeader;
using CoreAudioServer::HalRequestHeader;

struct CaIOProc {
    AudioObjectID device = 0;
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    AudioDeviceIOBlock block = nullptr;
    dispatch_queue_t queue = nullptr;
    bool legacy = false;
    bool started = false;
    AudioDeviceIOProcID Id() const {
        // The id of a legacy IOProc is its proc pointer; others are this record's address.
        return legacy ? proc : reinterpret_cast<AudioDeviceIOProcID>(const_cast<CaIOProc*>(this));
    }
};

struct CaListener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* clientData;
};

struct CaChange {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

struct CaClient {
    std::recursive_mutex lock;
    CoreAudioServer::CHalObjectModel model;
    std::vector<CaListener> listeners;
    std::vector<std::unique_ptr<CaIOProc>> procs;
    std::vector<AudioObjectID> runningDevices;
    std::vector<CaChange> pending;
    std::map<AudioObjectID, double> sampleTimes;
    CaClient() {
        model.SetChangeSink(
            [this](AudioObjectID object, const AudioObjectPropertyAddress& address) {
                pending.push_back({object, address});
            });
    }
};

std::atomic<bool> g_plugInsStarted{false};

// The process's HAL; its first use loads the HAL plug-ins. Calls a factory makes while it is
// loaded find the flag set and are served normally.
CaClient& Client() {
    static CaClient* client = new CaClient;
    if (!g_plugInsStarted.exchange(true))
        HalLoadPlugIns();
    return *client;
}

bool CaIsStringSelector(AudioObjectPropertySelector selector) {
    return selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyModelUID;
}

bool CaMatches(uint32_t wanted, uint32_t actual, uint32_t wildcard) {
    return wanted == wildcard || wanted == actual;
}

bool CaListenerMatches(const CaListener& listener, const CaChange& change) {
    return listener.object == change.object &&
           CaMatches(listener.address.mSelector, change.address.mSelector, HxFourCC("****")) &&
           CaMatches(listener.address.mScope, change.address.mScope,
                     kAudioObjectPropertyScopeWildcard) &&
           CaMatches(listener.address.mElement, change.address.mElement,
                     kAudioObjectPropertyElementWildcard);
}

// The process's CoreAudio notification thread: listeners run there, in the order of the
// changes, never on the thread that made the change.
struct CaNotifier {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<CaChange> queue;
    uint64_t posted = 0;
    uint64_t delivered = 0;
    std::thread thread;
    std::thread::id threadId;

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        while (true) {
            wake.wait(guard, [this] { return !queue.empty(); });
            const CaChange change = queue.front();
            queue.pop_front();
            guard.unlock();
            std::vector<CaListener> listeners;
            {
                CaClient& client = Client();
                std::lock_guard<std::recursive_mutex> clientGuard(client.lock);
                listeners = client.listeners;
            }
            for (const CaListener& listener : listeners) {
                if (CaListenerMatches(listener, change))
                    listener.proc(change.object, 1, &change.address, listener.clientData);
            }
            guard.lock();
            ++delivered;
            drained.notify_all();
        }
    }
};

CaNotifier& Notifier() {
    static CaNotifier* notifier = [] {
        auto* made = new CaNotifier;
        made->thread = std::thread([made] { made->Run(); });
        made->threadId = made->thread.get_id();
        made->thread.detach();
        return made;
    }();
    return *notifier;
}

// Hands the changes a request made to the notification thread.
void CaNotify() {
    CaClient& client = Client();
    std::vector<CaChange> changes;
    {
        std::lock_guard<std::recursive_mutex> guard(client.lock);
        changes.swap(client.pending);
    }
    if (changes.empty())
        return;
    CaNotifier& notifier = Notifier();
    {
        std::lock_guard<std::mutex> guard(notifier.lock);
        for (const CaChange& change : changes)
            notifier.queue.push_back(change);
        notifier.posted += changes.size();
    }
    notifier.wake.notify_all();
}

// Waits until every change posted so far has reached its listeners.
void CaFlush() {
    CaNotifier& notifier = Notifier();
    if (std::this_thread::get_id() == notifier.threadId)
        return;
    std::unique_lock<std::mutex> guard(notifier.lock);
    const uint64_t target = notifier.posted;
    notifier.drained.wait(guard, [&] { return notifier.delivered >= target; });
}

// One request through the server's encoding; the reply is checked before it is used.
OSStatus CaTransact(EHalOperation operation, AudioObjectID object,
                    const AudioObjectPropertyAddress& address, uint32_t qualifierSize,
                    const void* qualifier, uint32_t dataSize, const void* data, uint32_t capacity,
                    uint32_t* replySize, std::vector<uint8_t>* payload) {
    if (qualifierSize > CoreAudioServer::kHalMaxPayload ||
        dataSize > CoreAudioServer::kHalMaxPayload || (qualifierSize && !qualifier) ||
        (dataSize && !data))
        return kAudioHardwareBadPropertySizeError;
    const HalRequestHeader header{uint32_t(operation),
                                  object,
                                  address.mSelector,
                                  address.mScope,
                                  address.mElement,
                                  qualifierSize,
                                  dataSize,
                                  std::min(capacity, CoreAudioServer::kHalMaxPayload)};
    const std::vector<uint8_t> request = CoreAudioServer::HalBuildRequest(header, qualifier, data);
    std::vector<uint8_t> reply;
    CaClient& client = Client();
    {
        std::lock_guard<std::recursive_mutex> guard(client.lock);
        CoreAudioServer::HalServeRequest(client.model, request.data(), request.size(), reply);
    }
    CaNotify();
    HalReplyHeader answer{};
    const uint8_t* carried = nullptr;
    if (!CoreAudioServer::HalParseReply(reply.data(), reply.size(), header, &answer, &carried))
        return kAudioHardwareUnspecifiedError;
    if (replySize)
        *replySize = answer.size;
    if (payload && carried)
        payload->assign(carried, carried + answer.size);
    return answer.status;
}

OSStatus CaGetSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                   uint32_t qualifierSize, const void* qualifier, uint32_t* outSize) {
    if (address == nullptr || outSize == nullptr)
        return kAudioHardwareIllegalOperationError;
    uint32_t size = 0;
    const OSStatus status = CaTransact(EHalOperation::GetPropertyDataSize, object, *address,
                                       qualifierSize, qualifier, 0, nullptr, 0, &size, nullptr);
    if (status != kAudioHardwareNoError)
        return status;
    *outSize = CaIsStringSelector(address->mSelector) ? uint32_t(sizeof(CFStringRef)) : size;
    return kAudioHardwareNoError;
}

OSStatus CaGetData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                   uint32_t qualifierSize, const void* qualifier, uint32_t* ioSize, void* outData) {
    if (address == nullptr || ioSize == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::vector<uint8_t> payload;
    uint32_t size = 0;
    if (CaIsStringSelector(address->mSelector)) {
        if (*ioSize < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        const OSStatus status =
            CaTransact(EHalOperation::GetPropertyData, object, *address, qualifierSize, qualifier,
                       0, nullptr, 4096, &size, &payload);
        if (status != kAudioHardwareNoError)
            return status;
        const std::string text(payload.begin(), payload.end());
        CFStringRef string =
            CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        if (string == nullptr)
            return kAudioHardwareUnspecifiedError;
        std::memcpy(outData, &string, sizeof(string));
        *ioSize = sizeof(string);
        return kAudioHardwareNoError;
    }
    // The stream usage names its IOProc in the data the caller passes in.
    const bool sendsData = address->mSelector == kAudioDevicePropertyIOProcStreamUsage;
    const OSStatus status = CaTransact(EHalOperation::GetPropertyData, object, *address,
                                       qualifierSize, qualifier, sendsData ? *ioSize : 0,
                                       sendsData ? outData : nullptr, *ioSize, &size, &payload);
    if (status != kAudioHardwareNoError)
        return status;
    if (size > *ioSize)
        return kAudioHardwareUnspecifiedError;
    if (size)
        std::memcpy(outData, payload.data(), size);
    *ioSize = size;
    return kAudioHardwareNoError;
}

OSStatus CaSetData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                   uint32_t qualifierSize, const void* qualifier, uint32_t size, const void* data) {
    if (address == nullptr)
        return kAudioHardwareIllegalOperationError;
    return CaTransact(EHalOperation::SetPropertyData, object, *address, qualifierSize, qualifier,
                      size, data, 0, nullptr, nullptr);
}

OSStatus CaInfo(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* outSize,
                Boolean* outWritable) {
    if (outSize) {
        const OSStatus status = CaGetSize(object, &address, 0, nullptr, outSize);
        if (status != kAudioHardwareNoError)
            return status;
    }
    if (outWritable) {
        uint32_t settable = 0;
        const OSStatus status = CaTransact(EHalOperation::IsPropertySettable, object, address, 0,
                                           nullptr, 0, nullptr, 0, &settable, nullptr);
        if (status != kAudioHardwareNoError)
            return status;
        *outWritable = settable ? 1 : 0;
    }
    return kAudioHardwareNoError;
}

AudioObjectPropertyAddress CaDeviceAddress(AudioDevicePropertyID property, uint32_t channel,
                                           Boolean isInput) {
    return {property, isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
            channel};
}

AudioObjectPropertyAddress CaGlobalAddress(uint32_t property, uint32_t element) {
    return {property, kAudioObjectPropertyScopeGlobal, element};
}

CaIOProc* CaFind(CaClient& client, AudioObjectID device, AudioDeviceIOProcID id) {
    for (auto& proc : client.procs) {
        if (proc->device == device && proc->Id() == id)
            return proc.get();
    }
    return nullptr;
}

OSStatus CaAddProc(AudioObjectID device, std::unique_ptr<CaIOProc> record,
                   AudioDeviceIOProcID* outId) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (!client.model.IsDevice(device))
        return kAudioHardwareBadDeviceError;
    if (record->legacy && CaFind(client, device, record->proc))
        return kAudioHardwareIllegalOperationError;
    record->device = device;
    const AudioDeviceIOProcID id = record->Id();
    client.model.AddIOProc(device, reinterpret_cast<uint64_t>(id));
    client.procs.push_back(std::move(record));
    if (outId)
        *outId = id;
    return kAudioHardwareNoError;
}

OSStatus CaRemoveProc(AudioObjectID device, AudioDeviceIOProcID id) {
    CaClient& client = Client();
    // The IO cycle runs under this lock, so once it is held no call of the IOProc is under way.
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (!client.model.IsDevice(device))
        return kAudioHardwareBadDeviceError;
    for (auto it = client.procs.begin(); it != client.procs.end(); ++it) {
        if ((*it)->device == device && (*it)->Id() == id) {
            client.model.RemoveIOProc(device, reinterpret_cast<uint64_t>(id));
            client.procs.erase(it);
            return kAudioHardwareNoError;
        }
    }
    return kAudioHardwareIllegalOperationError;
}

OSStatus CaStartStop(AudioObjectID device, AudioDeviceIOProcID id, bool start) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (!client.model.IsDevice(device))
        return kAudioHardwareBadDeviceError;
    if (id == nullptr) {
        auto it = std::find(client.runningDevices.begin(), client.runningDevices.end(), device);
        if (start && it == client.runningDevices.end())
            client.runningDevices.push_back(device);
        if (!start && it != client.runningDevices.end())
            client.runningDevices.erase(it);
        return kAudioHardwareNoError;
    }
    CaIOProc* proc = CaFind(client, device, id);
    if (proc == nullptr)
        return kAudioHardwareIllegalOperationError;
    proc->started = start;
    return kAudioHardwareNoError;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The bodies of the patchable entries.

HX_CA_BODY OSStatus AudioDeviceCreateIOProcID_Body(AudioObjectID inDevice, AudioDeviceIOProc inProc,
                                                   void* inClientData,
                                                   AudioDeviceIOProcID* outIOProcID) {
    if (inProc == nullptr || outIOProcID == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto record = std::make_unique<CaIOProc>();
    record->proc = inProc;
    record->clientData = inClientData;
    return CaAddProc(inDevice, std::move(record), outIOProcID);
}

HX_CA_BODY OSStatus AudioDeviceDestroyIOProcID_Body(AudioObjectID inDevice,
                                                    AudioDeviceIOProcID inIOProcID) {
    if (inIOProcID == nullptr)
        return kAudioHardwareIllegalOperationError;
    return CaRemoveProc(inDevice, inIOProcID);
}

HX_CA_BODY OSStatus AudioDeviceAddIOProc_Body(AudioDeviceID inDevice, AudioDeviceIOProc inProc,
                                              void* inClientData) {
    if (inProc == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto record = std::make_unique<CaIOProc>();
    record->proc = inProc;
    record->clientData = inClientData;
    record->legacy = true;
    return CaAddProc(inDevice, std::move(record), nullptr);
}

HX_CA_BODY OSStatus AudioDeviceRemoveIOProc_Body(AudioDeviceID inDevice, AudioDeviceIOProc inProc) {
    if (inProc == nullptr)
        return kAudioHardwareIllegalOperationError;
    return CaRemoveProc(inDevice, inProc);
}

HX_CA_BODY OSStatus AudioDeviceStart_Body(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return CaStartStop(inDevice, inProcID, true);
}

HX_CA_BODY OSStatus AudioDeviceStop_Body(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return CaStartStop(inDevice, inProcID, false);
}

HX_CA_BODY OSStatus AudioDeviceCreateIOProcIDWithBlock_Body(AudioDeviceIOProcID* outIOProcID,
                                                            AudioObjectID inDevice,
                                                            dispatch_queue_t inDispatchQueue,
                                                            AudioDeviceIOBlock inIOBlock) {
    if (outIOProcID == nullptr || inIOBlock == nullptr || inIOBlock->invoke == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto record = std::make_unique<CaIOProc>();
    record->block = inIOBlock;
    record->queue = inDispatchQueue;
    return CaAddProc(inDevice, std::move(record), outIOProcID);
}

HX_CA_BODY OSStatus AudioObjectSetPropertyData_Body(AudioObjectID inObjectID,
                                                    const AudioObjectPropertyAddress* inAddress,
                                                    uint32_t inQualifierDataSize,
                                                    const void* inQualifierData,
                                                    uint32_t inDataSize, const void* inData) {
    return CaSetData(inObjectID, inAddress, inQualifierDataSize, inQualifierData, inDataSize,
                     inData);
}

HX_CA_BODY OSStatus AudioDeviceSetProperty_Body(AudioDeviceID inDevice, const AudioTimeStamp*,
                                                uint32_t inChannel, Boolean isInput,
                                                AudioDevicePropertyID inPropertyID,
                                                uint32_t inPropertyDataSize,
                                                const void* inPropertyData) {
    const AudioObjectPropertyAddress address = CaDeviceAddress(inPropertyID, inChannel, isInput);
    // The public entry, as the Mac's legacy call goes through it.
    return AudioObjectSetPropertyData(inDevice, &address, 0, nullptr, inPropertyDataSize,
                                      inPropertyData);
}

HX_CA_BODY OSStatus AudioHardwareSetProperty_Body(AudioHardwarePropertyID inPropertyID,
                                                  uint32_t inPropertyDataSize,
                                                  const void* inPropertyData) {
    const AudioObjectPropertyAddress address = CaGlobalAddress(inPropertyID, 0);
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
                                      inPropertyDataSize, inPropertyData);
}

HX_CA_BODY OSStatus AudioObjectGetPropertyData_Body(AudioObjectID inObjectID,
                                                    const AudioObjectPropertyAddress* inAddress,
                                                    uint32_t inQualifierDataSize,
                                                    const void* inQualifierData,
                                                    uint32_t* ioDataSize, void* outData) {
    return CaGetData(inObjectID, inAddress, inQualifierDataSize, inQualifierData, ioDataSize,
                     outData);
}

HX_CA_BODY OSStatus AudioObjectGetPropertyDataSize_Body(AudioObjectID inObjectID,
                                                        const AudioObjectPropertyAddress* inAddress,
                                                        uint32_t inQualifierDataSize,
                                                        const void* inQualifierData,
                                                        uint32_t* outDataSize) {
    return CaGetSize(inObjectID, inAddress, inQualifierDataSize, inQualifierData, outDataSize);
}

HX_CA_BODY OSStatus AudioDeviceGetProperty_Body(AudioDeviceID inDevice, uint32_t inChannel,
                                                Boolean isInput, AudioDevicePropertyID inPropertyID,
                                                uint32_t* ioPropertyDataSize,
                                                void* outPropertyData) {
    const AudioObjectPropertyAddress address = CaDeviceAddress(inPropertyID, inChannel, isInput);
    return AudioObjectGetPropertyData(inDevice, &address, 0, nullptr, ioPropertyDataSize,
                                      outPropertyData);
}

HX_CA_BODY OSStatus AudioDeviceGetPropertyInfo_Body(AudioDeviceID inDevice, uint32_t inChannel,
                                                    Boolean isInput,
                                                    AudioDevicePropertyID inPropertyID,
                                                    uint32_t* outSize, Boolean* outWritable) {
    return CaInfo(inDevice, CaDeviceAddress(inPropertyID, inChannel, isInput), outSize,
                  outWritable);
}

HX_CA_BODY OSStatus AudioHardwareGetProperty_Body(AudioHardwarePropertyID inPropertyID,
                                                  uint32_t* ioPropertyDataSize,
                                                  void* outPropertyData) {
    const AudioObjectPropertyAddress address = CaGlobalAddress(inPropertyID, 0);
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
                                      ioPropertyDataSize, outPropertyData);
}

HX_CA_BODY OSStatus AudioHardwareGetPropertyInfo_Body(AudioHardwarePropertyID inPropertyID,
                                                      uint32_t* outSize, Boolean* outWritable) {
    return CaInfo(kAudioObjectSystemObject, CaGlobalAddress(inPropertyID, 0), outSize, outWritable);
}

HX_CA_BODY OSStatus AudioStreamGetPropertyInfo_Body(AudioStreamID inStream, uint32_t inChannel,
                                                    AudioDevicePropertyID inPropertyID,
                                                    uint32_t* outSize, Boolean* outWritable) {
    return CaInfo(inStream, CaGlobalAddress(inPropertyID, inChannel), outSize, outWritable);
}

HX_CA_BODY OSStatus AudioStreamGetProperty_Body(AudioStreamID inStream, uint32_t inChannel,
                                                AudioDevicePropertyID inPropertyID,
                                                uint32_t* ioPropertyDataSize,
                                                void* outPropertyData) {
    const AudioObjectPropertyAddress address = CaGlobalAddress(inPropertyID, inChannel);
    return AudioObjectGetPropertyData(inStream, &address, 0, nullptr, ioPropertyDataSize,
                                      outPropertyData);
}

HX_CA_BODY OSStatus AudioStreamSetProperty_Body(AudioStreamID inStream, const AudioTimeStamp*,
                                                uint32_t inChannel,
                                                AudioDevicePropertyID inPropertyID,
                                                uint32_t inPropertyDataSize,
                                                const void* inPropertyData) {
    const AudioObjectPropertyAddress address = CaGlobalAddress(inPropertyID, inChannel);
    return AudioObjectSetPropertyData(inStream, &address, 0, nullptr, inPropertyDataSize,
                                      inPropertyData);
}

// ---------------------------------------------------------------------------------------------
// The rest of the public functions.

extern "C" {

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress) {
    if (inAddress == nullptr)
        return 0;
    uint32_t has = 0;
    if (CaTransact(EHalOperation::HasProperty, inObjectID, *inAddress, 0, nullptr, 0, nullptr, 0,
                   &has, nullptr) != kAudioHardwareNoError)
        return 0;
    return has ? 1 : 0;
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID,
                                       const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable) {
    if (inAddress == nullptr || outIsSettable == nullptr)
        return kAudioHardwareIllegalOperationError;
    return CaInfo(inObjectID, *inAddress, nullptr, outIsSettable);
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData) {
    if (inAddress == nullptr || inListener == nullptr)
        return kAudioHardwareIllegalOperationError;
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (inObjectID != kAudioObjectSystemObject && !client.model.IsDevice(inObjectID) &&
        client.model.Streams(inObjectID, kAudioObjectPropertyScopeGlobal).empty() &&
        !client.model.HasProperty(
            inObjectID, {kAudioStreamPropertyDirection, kAudioObjectPropertyScopeGlobal, 0}))
        return kAudioHardwareBadObjectError;
    client.listeners.push_back({inObjectID, *inAddress, inListener, inClientData});
    return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData) {
    if (inAddress == nullptr || inListener == nullptr)
        return kAudioHardwareIllegalOperationError;
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    for (auto it = client.listeners.begin(); it != client.listeners.end(); ++it) {
        if (it->object == inObjectID && it->proc == inListener && it->clientData == inClientData &&
            it->address.mSelector == inAddress->mSelector &&
            it->address.mScope == inAddress->mScope &&
            it->address.mElement == inAddress->mElement) {
            client.listeners.erase(it);
            return kAudioHardwareNoError;
        }
    }
    return kAudioHardwareIllegalOperationError;
}

AudioObjectID HxCoreAudioLocalAddDevice(const CoreAudioServer::HalDeviceConfig* config) {
    if (config == nullptr)
        return 0;
    AudioObjectID id = 0;
    {
        CaClient& client = Client();
        std::lock_guard<std::recursive_mutex> guard(client.lock);
        id = client.model.AddDevice(*config);
    }
    CaNotify();
    return id;
}

Boolean HxCoreAudioLocalRemoveDevice(AudioObjectID device) {
    bool removed = false;
    {
        CaClient& client = Client();
        std::lock_guard<std::recursive_mutex> guard(client.lock);
        // Its IOProcs stop at once and can no longer be called.
        client.procs.erase(
            std::remove_if(client.procs.begin(), client.procs.end(),
                           [&](const std::unique_ptr<CaIOProc>& p) { return p->device == device; }),
            client.procs.end());
        client.runningDevices.erase(
            std::remove(client.runningDevices.begin(), client.runningDevices.end(), device),
            client.runningDevices.end());
        removed = client.model.RemoveDevice(device);
    }
    CaNotify();
    return removed ? 1 : 0;
}

Boolean HxCoreAudioIsRunning(AudioObjectID device, AudioDeviceIOProcID procId) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (procId == nullptr)
        return std::find(client.runningDevices.begin(), client.runningDevices.end(), device) !=
               client.runningDevices.end();
    CaIOProc* proc = CaFind(client, device, procId);
    return proc && proc->started ? 1 : 0;
}

int32_t HxCoreAudioLocalControl(AudioObjectID device, Boolean input, uint32_t element,
                                AudioObjectPropertySelector control) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    return client.model.ControlValue(device, input != 0, element, control);
}

uint32_t HxCoreAudioLocalCycle(AudioObjectID device, const float* input, uint32_t inputFrames,
                               float* mix, uint32_t mixFrames) {
    CaClient& client = Client();
    // Destroy and remove wait for this lock, so no IOProc runs after they return.
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (!client.model.IsDevice(device))
        return 0;
    const uint32_t frames = client.model.FrameSize(device);
    if (mix == nullptr || mixFrames < frames || (input != nullptr && inputFrames < frames))
        return 0;
    const std::vector<AudioObjectID> inStreams =
        client.model.Streams(device, kAudioObjectPropertyScopeInput);
    const std::vector<AudioObjectID> outStreams =
        client.model.Streams(device, kAudioObjectPropertyScopeOutput);
    auto channelsOf = [&](AudioObjectID stream) {
        AudioStreamBasicDescription format{};
        uint32_t size = sizeof(format);
        client.model.GetPropertyData(
            stream, {kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, 0}, 0,
            nullptr, &size, &format);
        return format.mChannelsPerFrame;
    };
    std::vector<uint32_t> inChannels, outChannels;
    uint32_t inTotal = 0, outTotal = 0;
    for (AudioObjectID s : inStreams)
        inTotal += inChannels.emplace_back(channelsOf(s));
    for (AudioObjectID s : outStreams)
        outTotal += outChannels.emplace_back(channelsOf(s));
    std::fill(mix, mix + size_t(frames) * outTotal, 0.0f);

    double& sampleTime = client.sampleTimes[device];
    AudioTimeStamp now{};
    now.mSampleTime = sampleTime;
    now.mRateScalar = 1.0;
    now.mFlags = 1 | 2;  // sample and host time valid
    const AudioTimeStamp outputTime = [&] {
        AudioTimeStamp t = now;
        t.mSampleTime += frames;
        return t;
    }();

    auto makeList = [](size_t count) {
        std::vector<uint8_t> bytes(offsetof(AudioBufferList, mBuffers) +
                                   sizeof(AudioBuffer) * std::max<size_t>(count, 1));
        reinterpret_cast<AudioBufferList*>(bytes.data())->mNumberBuffers = uint32_t(count);
        return bytes;
    };
    std::vector<CaIOProc*> started;
    for (auto& proc : client.procs) {
        if (proc->device == device && proc->started)
            started.push_back(proc.get());
    }
    for (CaIOProc* proc : started) {
        const uint64_t procId = reinterpret_cast<uint64_t>(proc->Id());
        std::vector<std::vector<float>> inData(inStreams.size()), outData(outStreams.size());
        std::vector<uint8_t> inBytes = makeList(inStreams.size()),
                             outBytes = makeList(outStreams.size());
        auto* inList = reinterpret_cast<AudioBufferList*>(inBytes.data());
        auto* outList = reinterpret_cast<AudioBufferList*>(outBytes.data());
        uint32_t first = 0;
        for (size_t s = 0; s < inStreams.size(); ++s) {
            AudioBuffer& buffer = inList->mBuffers[s];
            buffer.mNumberChannels = inChannels[s];
            if (client.model.StreamIsOn(device, procId, true, uint32_t(s))) {
                inData[s].assign(size_t(frames) * inChannels[s], 0.0f);
                for (uint32_t f = 0; input && f < frames; ++f)
                    for (uint32_t c = 0; c < inChannels[s]; ++c)
                        inData[s][size_t(f) * inChannels[s] + c] =
                            input[size_t(f) * inTotal + first + c];
                buffer.mData = inData[s].data();
                buffer.mDataByteSize = uint32_t(inData[s].size() * sizeof(float));
            }
            first += inChannels[s];
        }
        for (size_t s = 0; s < outStreams.size(); ++s) {
            AudioBuffer& buffer = outList->mBuffers[s];
            buffer.mNumberChannels = outChannels[s];
            if (client.model.StreamIsOn(device, procId, false, uint32_t(s))) {
                outData[s].assign(size_t(frames) * outChannels[s], 0.0f);  // output arrives zeroed
                buffer.mData = outData[s].data();
                buffer.mDataByteSize = uint32_t(outData[s].size() * sizeof(float));
            }
        }
        if (proc->block) {
            proc->block->invoke(proc->block, &now, inList, &now, outList, &outputTime);
        } else {
            proc->proc(device, &now, inList, &now, outList, &outputTime, proc->clientData);
        }
        first = 0;
        for (size_t s = 0; s < outStreams.size(); ++s) {
            for (uint32_t f = 0; !outData[s].empty() && f < frames; ++f)
                for (uint32_t c = 0; c < outChannels[s]; ++c)
                    mix[size_t(f) * outTotal + first + c] +=
                        outData[s][size_t(f) * outChannels[s] + c];
            first += outChannels[s];
        }
    }
    sampleTime += frames;
    return frames;
}

void HxCoreAudioLocalLoadPlugIns(void) {
    Client();
    HalLoadPlugIns();
}

void HxCoreAudioFlushNotifications(void) {
    CaFlush();
}

void HxCoreAudioLocalReset(void) {
    CaFlush();
    Client().sampleTimes.clear();
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    client.procs.clear();
    client.listeners.clear();
    client.runningDevices.clear();
    for (AudioObjectID device : client.model.Devices())
        client.model.RemoveDevice(device);
    client.pending.clear();
}

}  // extern "C"
