// The CoreAudio client library: the bodies behind the entry stubs and the rest of the HAL's
// functions. Every property call is encoded as the sound server's request, served, and its reply
// checked before anything reaches the caller.
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>

#include "platform/mac/coreaudiod/HalRequest.h"
#include "platform/mac/coreaudiod/HalWire.h"
#include "HalPlugIns.h"
#include "mac/SystemLog.h"
#include <dispatch/dispatch.h>
#include <pthread.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // 'suse' as last set for this IOProc (empty: every stream on).
    std::vector<uint32_t> inputUsage;
    std::vector<uint32_t> outputUsage;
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

struct CaIOLink;

struct CaClient {
    std::recursive_mutex lock;
    CoreAudioServer::CHalObjectModel model;
    // With a sound server: the request link (one request at a time), the notification link and
    // its reading thread, and the IO link of each device this process runs.
    bool remote = false;
    std::string serverPath;
    int requestFd = -1;
    std::mutex requestLock;
    int notifyFd = -1;
    std::mutex notifyLock;
    std::mutex syncLock;
    std::condition_variable synced;
    uint64_t syncSent = 0;
    uint64_t syncHeard = 0;
    bool notifyClosed = false;
    // The server closed its links (it ended): every later request fails at once.
    std::atomic<bool> serverGone{false};
    std::map<AudioObjectID, std::shared_ptr<CaIOLink>> ioLinks;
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

void CaConnect(CaClient& client);
void CaServerGone(CaClient& client);
void CaPostDeviceListChange();

// The process's HAL; its first use connects to the sound server (when the Mac has one) and
// loads the HAL plug-ins. Calls a factory makes while it is loaded find the flag set and are
// served normally.
CaClient& Client() {
    static CaClient* client = [] {
        auto* made = new CaClient;
        CaConnect(*made);
        return made;
    }();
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

// The device list changed with the server itself (it ended, or one started anew). Posted
// straight to the notification thread: the client lock may be held by a call waiting on the
// thread that posts.
void CaPostDeviceListChange() {
    CaNotifier& notifier = Notifier();
    {
        std::lock_guard<std::mutex> guard(notifier.lock);
        notifier.queue.push_back({kAudioObjectSystemObject,
                                  {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                   kAudioObjectPropertyElementMain}});
        ++notifier.posted;
    }
    notifier.wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The links to the sound server.

// Reads the notification link until it closes: every change goes to the notification thread in
// order; a sync answer says every change before it has been handed on.
void CaReadLink(CaClient* client) {
    using CoreAudioServer::EHalWire;
    std::vector<uint8_t> body;
    while (true) {
        EHalWire type{};
        if (!CoreAudioServer::HalReceive(client->notifyFd, &type, &body))
            break;
        if (type == EHalWire::Change && body.size() == sizeof(CoreAudioServer::HalChange)) {
            CoreAudioServer::HalChange change{};
            std::memcpy(&change, body.data(), sizeof(change));
            {
                std::lock_guard<std::recursive_mutex> guard(client->lock);
                client->pending.push_back({change.object, change.address});
            }
            CaNotify();
        } else if (type == EHalWire::Synced && body.size() == sizeof(CoreAudioServer::HalSync)) {
            CoreAudioServer::HalSync sync{};
            std::memcpy(&sync, body.data(), sizeof(sync));
            std::lock_guard<std::mutex> guard(client->syncLock);
            client->syncHeard = std::max(client->syncHeard, sync.token);
            client->synced.notify_all();
        } else {
            MacSystem::LogWrite(
                "CoreAudio: a malformed message from the sound server; its "
                "notification link is closed");
            break;
        }
    }
    std::lock_guard<std::mutex> guard(client->syncLock);
    client->notifyClosed = true;
    client->synced.notify_all();
}

// Waits for a sound server to answer at the server's path again (one started anew) and takes
// its links; the listeners of the device list then hear of its devices.
void CaAwaitServer(CaClient& client) {
    const timespec pause{0, 100 * 1000 * 1000};
    while (true) {
        ::nanosleep(&pause, nullptr);
        const int requests =
            CoreAudioServer::HalConnect(client.serverPath, CoreAudioServer::EHalRole::Requests);
        if (requests < 0)
            continue;
        const int notifications = CoreAudioServer::HalConnect(
            client.serverPath, CoreAudioServer::EHalRole::Notifications);
        if (notifications < 0) {
            ::close(requests);
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(client.requestLock);
            ::close(client.requestFd);
            client.requestFd = requests;
        }
        {
            std::lock_guard<std::mutex> guard(client.notifyLock);
            ::close(client.notifyFd);
            client.notifyFd = notifications;
        }
        {
            std::lock_guard<std::mutex> guard(client.syncLock);
            client.notifyClosed = false;
            client.syncHeard = client.syncSent;  // the old server's answers never come
        }
        client.serverGone = false;
        MacSystem::LogWrite("CoreAudio: the sound server is back");
        CaPostDeviceListChange();
        return;
    }
}

// The notification link's thread: when the link closes the server has ended, and a server
// started anew is taken up.
void CaReadNotifications(CaClient* client) {
    while (true) {
        CaReadLink(client);
        CaServerGone(*client);
        CaAwaitServer(*client);
    }
}

void CaConnect(CaClient& client) {
    client.serverPath = CoreAudioServer::HalServerSocketPath();
    if (client.serverPath.empty())
        return;
    struct stat st {};
    if (::stat(client.serverPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    client.requestFd =
        CoreAudioServer::HalConnect(client.serverPath, CoreAudioServer::EHalRole::Requests);
    if (client.requestFd < 0) {
        MacSystem::LogWrite("CoreAudio: the sound server at " + client.serverPath +
                            " does not answer");
        return;
    }
    client.notifyFd =
        CoreAudioServer::HalConnect(client.serverPath, CoreAudioServer::EHalRole::Notifications);
    client.remote = true;
    if (client.notifyFd >= 0)
        std::thread(CaReadNotifications, &client).detach();
}

// Waits until every change the server sent before now has reached the notification thread.
void CaSyncWithServer() {
    CaClient& client = Client();
    if (!client.remote || client.notifyFd < 0)
        return;
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> guard(client.notifyLock);
        {
            std::lock_guard<std::mutex> syncGuard(client.syncLock);
            token = ++client.syncSent;
        }
        if (!CoreAudioServer::HalSend(client.notifyFd,
                                      CoreAudioServer::HalFrameOf(CoreAudioServer::EHalWire::Sync,
                                                                  CoreAudioServer::HalSync{token})))
            return;
    }
    std::unique_lock<std::mutex> guard(client.syncLock);
    client.synced.wait(guard, [&] { return client.notifyClosed || client.syncHeard >= token; });
}

// One IOProc as the IO thread sees it: a copy, so that a record destroyed meanwhile is never
// read.
struct CaIOEntry {
    AudioDeviceIOProcID id = nullptr;
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    AudioDeviceIOBlock block = nullptr;
    dispatch_queue_t queue = nullptr;
    uint8_t inOn[CoreAudioServer::kHalMaxLinkStreams];
    uint8_t outOn[CoreAudioServer::kHalMaxLinkStreams];
};

struct CaIOLink;
// The link whose IOProc this thread is calling (a block IOProc runs on its dispatch queue's
// thread while the IO thread waits for it).
thread_local const CaIOLink* t_callingLink = nullptr;

// The IOProcs of a link as one published, unchanging list.
struct CaIOList {
    std::vector<CaIOEntry> entries;
    bool Has(AudioDeviceIOProcID id) const {
        for (const CaIOEntry& entry : entries) {
            if (entry.id == id)
                return true;
        }
        return false;
    }
};

// The IO link of one device: its socket, the shared block and the IO thread that answers each
// cycle by calling the started IOProcs. The list of IOProcs is handed to the IO thread without
// a lock: a new list is published, and the old one is freed only once the IO thread is outside
// a cycle's calls and has answered the cycle (`inCalls`), so that when start, stop, destroy or
// remove return, the IOProcs they took away are no longer called and their last output is the
// server's.
struct CaIOLink {
    AudioObjectID device = 0;
    int fd = -1;
    float* block = nullptr;
    size_t blockBytes = 0;
    CoreAudioServer::HalIOReady ready{};
    uint32_t inTotal = 0;
    uint32_t outTotal = 0;
    std::atomic<CaIOList*> current{nullptr};
    std::atomic<uint32_t> inCalls{0};
    std::vector<std::unique_ptr<CaIOList>> retired;  // lists the IO thread may still read
    std::atomic<bool> stopping{false};
    std::atomic<bool> dead{false};
    std::thread thread;
    std::thread::id threadId;
    // The IO thread's own buffers and answer, made once.
    std::vector<std::vector<float>> inData, outData;
    std::vector<uint8_t> inListBytes, outListBytes;
    std::vector<uint8_t> doneFrame;

    ~CaIOLink() {
        delete current.load();
        if (block)
            ::munmap(block, blockBytes);
        if (fd >= 0)
            ::close(fd);
    }
    // Whether this thread is inside one of this link's IOProc calls.
    bool InsideCall() const {
        return std::this_thread::get_id() == threadId || t_callingLink == this;
    }
    // Publishes a list (the client lock held). Off the IO thread it returns once the IO thread
    // can no longer be calling an IOProc of the old list; on it (an IOProc changing its own
    // device) the old list is kept until a later change, and the IO thread checks the new list
    // before each further call of the cycle.
    void Publish(std::unique_ptr<CaIOList> list) {
        CaIOList* old = current.exchange(list.release(), std::memory_order_seq_cst);
        if (old == nullptr)
            return;
        if (InsideCall()) {
            retired.emplace_back(old);
            return;
        }
        while (inCalls.load(std::memory_order_seq_cst) != 0)
            inCalls.wait(1, std::memory_order_seq_cst);
        delete old;
        retired.clear();
    }
};

struct CaBlockCall {
    const CaIOLink* link;
    const CaIOEntry* entry;
    const AudioTimeStamp* now;
    const AudioBufferList* input;
    AudioBufferList* output;
    const AudioTimeStamp* outputTime;
};

void CaCallBlock(void* context) {
    auto* call = static_cast<CaBlockCall*>(context);
    const CaIOLink* outer = t_callingLink;
    t_callingLink = call->link;
    call->entry->block->invoke(call->entry->block, call->now, call->input, call->now, call->output,
                               call->outputTime);
    t_callingLink = outer;
}

void CaRaisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Real-time priority when the system grants it; the ordinary one otherwise.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void CaRunIO(std::shared_ptr<CaIOLink> link) {
    using CoreAudioServer::EHalWire;
    CaRaisePriority();
    const CoreAudioServer::HalIOReady& ready = link->ready;
    std::vector<uint8_t> body;
    body.reserve(64);
    while (!link->stopping) {
        EHalWire type{};
        if (!CoreAudioServer::HalReceive(link->fd, &type, &body))
            break;
        if (type != EHalWire::Cycle || body.size() != sizeof(CoreAudioServer::HalCycle))
            break;
        CoreAudioServer::HalCycle cycle{};
        std::memcpy(&cycle, body.data(), sizeof(cycle));
        if (cycle.frames == 0 || cycle.frames > ready.maxFrames)
            break;
        const uint32_t frames = cycle.frames;
        const float* input = link->block;
        float* output = link->block + size_t(ready.maxFrames) * link->inTotal;
        AudioTimeStamp now{};
        now.mSampleTime = cycle.sampleTime;
        now.mHostTime = cycle.hostTime;
        now.mRateScalar = 1.0;
        now.mFlags = 1 | 2;
        AudioTimeStamp outputTime = now;
        outputTime.mSampleTime += frames;
        auto* inList = reinterpret_cast<AudioBufferList*>(link->inListBytes.data());
        auto* outList = reinterpret_cast<AudioBufferList*>(link->outListBytes.data());
        link->inCalls.store(1, std::memory_order_seq_cst);
        const CaIOList* list = link->current.load(std::memory_order_seq_cst);
        for (size_t e = 0; list && e < list->entries.size(); ++e) {
            const CaIOEntry& entry = list->entries[e];
            {
                const CaIOList* latest = link->current.load(std::memory_order_acquire);
                if (latest != list && (latest == nullptr || !latest->Has(entry.id)))
                    continue;  // destroyed or stopped by an IOProc called before it
                uint32_t first = 0;
                for (uint32_t s = 0; s < ready.inStreams; ++s) {
                    const uint32_t channels = ready.inChannels[s];
                    AudioBuffer& buffer = inList->mBuffers[s];
                    buffer.mNumberChannels = channels;
                    buffer.mData = nullptr;
                    buffer.mDataByteSize = 0;
                    if (entry.inOn[s]) {
                        float* data = link->inData[s].data();
                        for (uint32_t f = 0; f < frames; ++f)
                            for (uint32_t c = 0; c < channels; ++c)
                                data[size_t(f) * channels + c] =
                                    input[size_t(f) * link->inTotal + first + c];
                        buffer.mData = data;
                        buffer.mDataByteSize = frames * channels * uint32_t(sizeof(float));
                    }
                    first += channels;
                }
                for (uint32_t s = 0; s < ready.outStreams; ++s) {
                    const uint32_t channels = ready.outChannels[s];
                    AudioBuffer& buffer = outList->mBuffers[s];
                    buffer.mNumberChannels = channels;
                    buffer.mData = nullptr;
                    buffer.mDataByteSize = 0;
                    if (entry.outOn[s]) {
                        std::fill_n(link->outData[s].data(), size_t(frames) * channels, 0.0f);
                        buffer.mData = link->outData[s].data();
                        buffer.mDataByteSize = frames * channels * uint32_t(sizeof(float));
                    }
                }
                if (entry.block) {
                    CaBlockCall call{link.get(), &entry, &now, inList, outList, &outputTime};
                    if (entry.queue)
                        dispatch_sync_f(entry.queue, &call, CaCallBlock);
                    else
                        CaCallBlock(&call);
                } else {
                    entry.proc(link->device, &now, inList, &now, outList, &outputTime,
                               entry.clientData);
                }
                first = 0;
                for (uint32_t s = 0; s < ready.outStreams; ++s) {
                    const uint32_t channels = ready.outChannels[s];
                    if (entry.outOn[s]) {
                        const float* data = link->outData[s].data();
                        for (uint32_t f = 0; f < frames; ++f)
                            for (uint32_t c = 0; c < channels; ++c)
                                output[size_t(f) * link->outTotal + first + c] +=
                                    data[size_t(f) * channels + c];
                    }
                    first += channels;
                }
            }
        }
        // The answer goes out before the cycle counts as over: a stop on another thread waits
        // the cycle out and may then close the link, and the cycle's output is the server's
        // only once it has the answer (the last buffer before a stop is played, as on a Mac).
        std::memcpy(link->doneFrame.data() + sizeof(CoreAudioServer::HalWireHeader),
                    &cycle.sequence, sizeof(cycle.sequence));
        const bool answered = CoreAudioServer::HalSend(link->fd, link->doneFrame);
        link->inCalls.store(0, std::memory_order_seq_cst);
        link->inCalls.notify_all();
        if (!answered)
            break;
    }
    link->dead = true;
}

// The sound server has ended (its links closed): every request fails from now on, and the
// listeners of the device list hear of the change, as they do when a device goes away, and
// find every request failing. The IO threads end by themselves, the server's end of their
// links having closed with it. A request link that failed first shuts the notification link
// too, so that its thread waits for a server anew. No client lock is taken: a call holding it
// may be waiting for the request this thread made.
void CaServerGone(CaClient& client) {
    if (!client.remote || client.serverGone.exchange(true))
        return;
    MacSystem::LogWrite("CoreAudio: the sound server has ended");
    {
        std::lock_guard<std::mutex> guard(client.notifyLock);
        if (client.notifyFd >= 0)
            ::shutdown(client.notifyFd, SHUT_RDWR);
    }
    CaPostDeviceListChange();
}

// Opens the IO link of a device: the server's layout is checked and the block mapped.
std::shared_ptr<CaIOLink> CaOpenLink(CaClient& client, AudioObjectID device) {
    using CoreAudioServer::EHalWire;
    auto link = std::make_shared<CaIOLink>();
    link->device = device;
    link->fd =
        CoreAudioServer::HalConnect(client.serverPath, CoreAudioServer::EHalRole::IO, device);
    if (link->fd < 0)
        return nullptr;
    EHalWire type{};
    std::vector<uint8_t> body;
    int memoryFd = -1;
    if (!CoreAudioServer::HalReceive(link->fd, &type, &body, &memoryFd) ||
        type != EHalWire::IOReady || body.size() != sizeof(CoreAudioServer::HalIOReady)) {
        if (memoryFd >= 0)
            ::close(memoryFd);
        return nullptr;
    }
    std::memcpy(&link->ready, body.data(), sizeof(link->ready));
    struct stat st {};
    if (link->ready.status != kAudioHardwareNoError ||
        !CoreAudioServer::HalCheckIOReady(link->ready, &link->inTotal, &link->outTotal) ||
        memoryFd < 0 || ::fstat(memoryFd, &st) != 0 ||
        uint64_t(st.st_size) < link->ready.blockBytes) {
        if (memoryFd >= 0)
            ::close(memoryFd);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size_t(link->ready.blockBytes), PROT_READ | PROT_WRITE,
                          MAP_SHARED, memoryFd, 0);
    ::close(memoryFd);
    if (mapped == MAP_FAILED)
        return nullptr;
    link->block = static_cast<float*>(mapped);
    link->blockBytes = size_t(link->ready.blockBytes);
    const size_t maxFrames = link->ready.maxFrames;
    for (uint32_t s = 0; s < link->ready.inStreams; ++s)
        link->inData.emplace_back(maxFrames * link->ready.inChannels[s]);
    for (uint32_t s = 0; s < link->ready.outStreams; ++s)
        link->outData.emplace_back(maxFrames * link->ready.outChannels[s]);
    const size_t listBytes = offsetof(AudioBufferList, mBuffers) +
                             sizeof(AudioBuffer) * CoreAudioServer::kHalMaxLinkStreams;
    link->inListBytes.assign(listBytes, 0);
    link->outListBytes.assign(listBytes, 0);
    reinterpret_cast<AudioBufferList*>(link->inListBytes.data())->mNumberBuffers =
        link->ready.inStreams;
    reinterpret_cast<AudioBufferList*>(link->outListBytes.data())->mNumberBuffers =
        link->ready.outStreams;
    link->doneFrame = CoreAudioServer::HalFrameOf(EHalWire::Done, CoreAudioServer::HalDone{0});
    return link;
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
    if (client.remote && client.serverGone)
        return kAudioHardwareNotRunningError;
    bool gone = false;
    if (client.remote) {
        std::lock_guard<std::mutex> guard(client.requestLock);
        CoreAudioServer::EHalWire type{};
        if (!CoreAudioServer::HalSend(
                client.requestFd,
                CoreAudioServer::HalFrame(CoreAudioServer::EHalWire::Request, request.data(),
                                          uint32_t(request.size()))) ||
            !CoreAudioServer::HalReceive(client.requestFd, &type, &reply) ||
            type != CoreAudioServer::EHalWire::Reply)
            gone = true;
    }
    if (gone) {
        CaServerGone(client);
        return kAudioHardwareNotRunningError;
    }
    if (!client.remote) {
        {
            std::lock_guard<std::recursive_mutex> guard(client.lock);
            CoreAudioServer::HalServeRequest(client.model, request.data(), request.size(), reply);
        }
        CaNotify();
    }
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

// What the object is: 0 none, 1 the system, 2 a device, 3 a stream.
uint32_t CaObjectKind(AudioObjectID object) {
    uint32_t kind = 0;
    if (CaTransact(EHalOperation::ObjectKind, object, {0, kAudioObjectPropertyScopeGlobal, 0}, 0,
                   nullptr, 0, nullptr, 0, &kind, nullptr) != kAudioHardwareNoError)
        return 0;
    return kind;
}

// The sound server keeps every process's IOProcs in one table: an IOProc's id there is its
// address with the process id folded into the bits above any user-space address, so that two
// processes whose IOProcs sit at the same address (the same program twice) stay apart. The
// fold is its own inverse.
uint64_t CaWireProcId(const void* id) {
    return reinterpret_cast<uint64_t>(id) ^ (uint64_t(uint32_t(getpid())) << 47);
}

// A stream usage record (it begins with its IOProc) with the IOProc's id folded.
std::vector<uint8_t> CaWireUsage(const void* data, uint32_t size) {
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                              static_cast<const uint8_t*>(data) + size);
    if (size >= sizeof(uint64_t)) {
        uint64_t id = 0;
        std::memcpy(&id, copy.data(), sizeof(id));
        id = CaWireProcId(reinterpret_cast<const void*>(id));
        std::memcpy(copy.data(), &id, sizeof(id));
    }
    return copy;
}

OSStatus CaIOProcOperation(EHalOperation operation, AudioObjectID device, AudioDeviceIOProcID id) {
    const uint64_t procId = CaWireProcId(reinterpret_cast<const void*>(id));
    return CaTransact(operation, device, {0, kAudioObjectPropertyScopeGlobal, 0}, sizeof(procId),
                      &procId, 0, nullptr, 0, nullptr, nullptr);
}

void CaRecordUsage(AudioObjectID device, const AudioObjectPropertyAddress& address, uint32_t size,
                   const void* data);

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
    const std::vector<uint8_t> sent =
        sendsData ? CaWireUsage(outData, *ioSize) : std::vector<uint8_t>();
    const OSStatus status = CaTransact(EHalOperation::GetPropertyData, object, *address,
                                       qualifierSize, qualifier, sendsData ? *ioSize : 0,
                                       sendsData ? sent.data() : nullptr, *ioSize, &size, &payload);
    if (status != kAudioHardwareNoError)
        return status;
    if (size > *ioSize || size > payload.size())
        return kAudioHardwareUnspecifiedError;
    if (sendsData)
        payload = CaWireUsage(payload.data(), size);  // back to this process's IOProc
    if (size)
        std::memcpy(outData, payload.data(), size);
    *ioSize = size;
    return kAudioHardwareNoError;
}

OSStatus CaSetData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                   uint32_t qualifierSize, const void* qualifier, uint32_t size, const void* data) {
    if (address == nullptr)
        return kAudioHardwareIllegalOperationError;
    const bool usage = address->mSelector == kAudioDevicePropertyIOProcStreamUsage && data;
    const std::vector<uint8_t> sent = usage ? CaWireUsage(data, size) : std::vector<uint8_t>();
    const OSStatus status =
        CaTransact(EHalOperation::SetPropertyData, object, *address, qualifierSize, qualifier, size,
                   usage ? sent.data() : data, 0, nullptr, nullptr);
    if (status == kAudioHardwareNoError &&
        address->mSelector == kAudioDevicePropertyIOProcStreamUsage)
        CaRecordUsage(object, *address, size, data);
    return status;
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

void CaCloseLink(const std::shared_ptr<CaIOLink>& link) {
    link->stopping = true;
    link->Publish(std::make_unique<CaIOList>());  // no IOProc is called after this
    if (link->InsideCall()) {
        // An IOProc stopped its own device: the IO thread answers this cycle (its output is
        // played), then ends, and the link closes with its last holder.
        if (link->thread.joinable())
            link->thread.detach();
        return;
    }
    ::shutdown(link->fd, SHUT_RDWR);
    if (link->thread.joinable())
        link->thread.join();
}

// Brings a device's IO link in line with what this process runs on it (client lock held):
// opened when the first IOProc (or the device itself) starts, closed after the last stops, and
// its list of IOProcs published anew.
OSStatus CaRefreshLink(CaClient& client, AudioObjectID device) {
    if (!client.remote)
        return kAudioHardwareNoError;
    bool wanted = std::find(client.runningDevices.begin(), client.runningDevices.end(), device) !=
                  client.runningDevices.end();
    for (auto& proc : client.procs)
        wanted |= proc->device == device && proc->started;
    auto it = client.ioLinks.find(device);
    if (it != client.ioLinks.end() && (it->second->dead || !wanted)) {
        CaCloseLink(it->second);
        client.ioLinks.erase(it);
        it = client.ioLinks.end();
    }
    if (!wanted)
        return kAudioHardwareNoError;
    if (it == client.ioLinks.end()) {
        std::shared_ptr<CaIOLink> link = CaOpenLink(client, device);
        if (!link)
            return kAudioHardwareBadDeviceError;
        it = client.ioLinks.emplace(device, link).first;
    }
    CaIOLink& link = *it->second;
    {
        auto list = std::make_unique<CaIOList>();
        for (auto& proc : client.procs) {
            if (proc->device != device || !proc->started)
                continue;
            CaIOEntry entry{};
            entry.id = proc->Id();
            entry.proc = proc->proc;
            entry.clientData = proc->clientData;
            entry.block = proc->block;
            entry.queue = proc->queue;
            for (uint32_t s = 0; s < CoreAudioServer::kHalMaxLinkStreams; ++s) {
                entry.inOn[s] = s < proc->inputUsage.size() ? proc->inputUsage[s] != 0 : 1;
                entry.outOn[s] = s < proc->outputUsage.size() ? proc->outputUsage[s] != 0 : 1;
            }
            list->entries.push_back(entry);
        }
        link.Publish(std::move(list));
    }
    if (!link.thread.joinable()) {
        std::shared_ptr<CaIOLink> held = it->second;
        link.thread = std::thread(CaRunIO, held);
        link.threadId = link.thread.get_id();
    }
    return kAudioHardwareNoError;
}

bool CaIsDevice(CaClient& client, AudioObjectID device) {
    if (!client.remote)
        return client.model.IsDevice(device);
    return CaObjectKind(device) == 2;
}

OSStatus CaAddProc(AudioObjectID device, std::unique_ptr<CaIOProc> record,
                   AudioDeviceIOProcID* outId) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (!CaIsDevice(client, device))
        return kAudioHardwareBadDeviceError;
    if (record->legacy && CaFind(client, device, record->proc))
        return kAudioHardwareIllegalOperationError;
    record->device = device;
    const AudioDeviceIOProcID id = record->Id();
    const OSStatus status = CaIOProcOperation(EHalOperation::AddIOProc, device, id);
    if (status != kAudioHardwareNoError)
        return status;
    client.procs.push_back(std::move(record));
    if (outId)
        *outId = id;
    return kAudioHardwareNoError;
}

OSStatus CaRemoveProc(AudioObjectID device, AudioDeviceIOProcID id) {
    CaClient& client = Client();
    // Local: the IO cycle runs under this lock, so once it is held no call of the IOProc is
    // under way. With a server: the link's list published anew, which waits out a cycle.
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    for (auto it = client.procs.begin(); it != client.procs.end(); ++it) {
        if ((*it)->device == device && (*it)->Id() == id) {
            if (client.remote && client.serverGone) {
                // The server has ended: the IOProc goes here, and is no longer called once
                // this returns; the caller hears that the server is gone.
                client.procs.erase(it);
                CaRefreshLink(client, device);
                return kAudioHardwareNotRunningError;
            }
            const OSStatus status = CaIOProcOperation(EHalOperation::RemoveIOProc, device, id);
            if (status != kAudioHardwareNoError && status != kAudioHardwareBadDeviceError)
                return status;
            client.procs.erase(it);
            CaRefreshLink(client, device);
            // A device that is gone has forgotten it already; the caller hears that it is gone.
            return status;
        }
    }
    if (!CaIsDevice(client, device))
        return kAudioHardwareBadDeviceError;
    return kAudioHardwareIllegalOperationError;
}

OSStatus CaStartStop(AudioObjectID device, AudioDeviceIOProcID id, bool start) {
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    if (client.remote && client.serverGone) {
        // The server has ended: nothing starts, and what stops stops here (its IO link closed
        // before this returns); either way the caller hears that the server is gone.
        if (!start) {
            if (id == nullptr) {
                auto it =
                    std::find(client.runningDevices.begin(), client.runningDevices.end(), device);
                if (it != client.runningDevices.end())
                    client.runningDevices.erase(it);
            } else if (CaIOProc* proc = CaFind(client, device, id)) {
                proc->started = false;
            }
            CaRefreshLink(client, device);
        }
        return kAudioHardwareNotRunningError;
    }
    if (!CaIsDevice(client, device))
        return kAudioHardwareBadDeviceError;
    if (id == nullptr) {
        auto it = std::find(client.runningDevices.begin(), client.runningDevices.end(), device);
        if (start && it == client.runningDevices.end())
            client.runningDevices.push_back(device);
        if (!start && it != client.runningDevices.end())
            client.runningDevices.erase(it);
        return CaRefreshLink(client, device);
    }
    CaIOProc* proc = CaFind(client, device, id);
    if (proc == nullptr)
        return kAudioHardwareIllegalOperationError;
    proc->started = start;
    const OSStatus status = CaRefreshLink(client, device);
    if (status != kAudioHardwareNoError && start)
        proc->started = false;
    return status;
}

// The server took a 'suse'; the IO thread follows it from the next cycle.
void CaRecordUsage(AudioObjectID device, const AudioObjectPropertyAddress& address, uint32_t size,
                   const void* data) {
    constexpr uint32_t header = offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn);
    if (size < header || data == nullptr)
        return;
    void* procId = nullptr;
    uint32_t count = 0;
    std::memcpy(&procId, data, sizeof(procId));
    std::memcpy(&count, static_cast<const uint8_t*>(data) + 8, sizeof(count));
    if (count > CoreAudioServer::kHalMaxLinkStreams || size < header + 4 * uint64_t(count))
        return;
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
    CaIOProc* proc = CaFind(client, device, reinterpret_cast<AudioDeviceIOProcID>(procId));
    if (proc == nullptr)
        return;
    std::vector<uint32_t>& usage =
        address.mScope == kAudioObjectPropertyScopeInput ? proc->inputUsage : proc->outputUsage;
    usage.assign(count, 0);
    std::memcpy(usage.data(), static_cast<const uint8_t*>(data) + header, 4 * size_t(count));
    CaRefreshLink(client, device);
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
    if (CaObjectKind(inObjectID) == 0)
        return kAudioHardwareBadObjectError;
    CaClient& client = Client();
    std::lock_guard<std::recursive_mutex> guard(client.lock);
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
        const uint64_t procId = CaWireProcId(reinterpret_cast<const void*>(proc->Id()));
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

Boolean HxCoreAudioHasServer(void) {
    return Client().remote ? 1 : 0;
}

void HxCoreAudioFlushNotifications(void) {
    CaSyncWithServer();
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
