// Output queues. A queue reads the default output device's format through the public property
// call, creates its IOProc through the public AudioDeviceCreateIOProcID (so a patch of either
// sees it), copies queue channel i to device channel i up to the smaller count, and hands back
// each played buffer on the given run loop, or on a thread of its own when none is given.
#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(__x86_64__)
#error "the AudioToolbox entry stub is x86-64 code"
#endif

// push rbp; mov rbp, rsp; push r15 / pop r15; pop rbp; jmp body
asm(".text\n.globl AudioQueueNewOutput\n.type AudioQueueNewOutput,@function\n.p2align "
    "4\nAudioQueueNewOutput:\n"
    ".byte 0x55, 0x48, 0x89, 0xe5, 0x41, 0x57\n.byte 0x41, 0x5f, 0x5d\n"
    ".byte 0xe9\n.long AudioQueueNewOutput_Body - . - 4\n.size AudioQueueNewOutput, . - "
    "AudioQueueNewOutput\n");

// A single-producer, single-consumer ring of buffer pointers: the hand-off between the IO
// thread and the rest of the queue, without a lock on the IO thread's side.
class AqRing {
public:
    static constexpr uint32_t kCapacity = 256;  // a power of two; no queue has more buffers
    bool Push(AudioQueueBuffer* buffer) {
        const uint32_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == kCapacity)
            return false;
        m_slots[tail % kCapacity] = buffer;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    AudioQueueBuffer* Front() const {
        const uint32_t head = m_head.load(std::memory_order_relaxed);
        return head == m_tail.load(std::memory_order_acquire) ? nullptr : m_slots[head % kCapacity];
    }
    void Pop() {
        m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    bool Empty() const { return Front() == nullptr; }

private:
    AudioQueueBuffer* m_slots[kCapacity] = {};
    std::atomic<uint32_t> m_head{0};
    std::atomic<uint32_t> m_tail{0};
};

struct OpaqueAudioQueue {
    AudioStreamBasicDescription format{};
    AudioQueueOutputCallback callback = nullptr;
    void* userData = nullptr;
    CFRunLoopRef runLoop = nullptr;
    CFStringRef runLoopMode = nullptr;
    AudioObjectID device = 0;
    uint32_t deviceChannels = 0;
    AudioDeviceIOProcID ioProc = nullptr;

    // Buffers the application owns; enqueuing is serialised by `lock`, which the IO thread
    // never takes.
    std::mutex lock;
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<AudioQueueBuffer*> buffers;
    AqRing queued;            // application -> IO thread
    AqRing played;            // IO thread -> callback thread
    uint32_t readOffset = 0;  // the IO thread's own (and the stopper's once the IOProc stopped)
    std::atomic<uint32_t> signal{
        0};  // counts the IO thread's hand-offs; the callback thread waits on it
    std::atomic<bool> stopping{false};
    std::thread callbackThread;
};

namespace {

bool AqOwnsBuffer(const OpaqueAudioQueue& queue, AudioQueueBufferRef buffer) {
    return std::find(queue.buffers.begin(), queue.buffers.end(), buffer) != queue.buffers.end();
}

void AqDeliver(OpaqueAudioQueue* queue) {
    while (AudioQueueBuffer* buffer = queue->played.Front()) {
        queue->played.Pop();
        queue->callback(queue->userData, queue, buffer);
    }
}

// The queues not yet disposed. A hand-off posted to a run loop may run after its queue was
// disposed from another thread: it delivers only to a queue still here, and a dispose waits
// for a delivery under way (the callback itself may dispose its queue, hence recursive).
std::recursive_mutex& AqLiveLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::vector<OpaqueAudioQueue*>& AqLive() {
    static auto* live = new std::vector<OpaqueAudioQueue*>;
    return *live;
}
void AqDeliverIfLive(OpaqueAudioQueue* queue) {
    std::lock_guard<std::recursive_mutex> hold(AqLiveLock());
    if (std::find(AqLive().begin(), AqLive().end(), queue) != AqLive().end())
        AqDeliver(queue);
}

// The callback thread: hands each played buffer back, itself or on the given run loop.
void AqServeCallbacks(OpaqueAudioQueue* queue) {
    while (true) {
        const uint32_t seen = queue->signal.load(std::memory_order_acquire);
        if (!queue->runLoop && !queue->played.Empty()) {
            AqDeliver(queue);
            continue;
        }
        if (queue->stopping.load(std::memory_order_acquire))
            return;
        if (queue->runLoop && !queue->played.Empty()) {
            // The run loop takes them from here.
            CFRunLoopPerformBlock(queue->runLoop,
                                  queue->runLoopMode ? queue->runLoopMode : kCFRunLoopDefaultMode,
                                  [queue] { AqDeliverIfLive(queue); });
            CFRunLoopWakeUp(queue->runLoop);
        }
        queue->signal.wait(seen, std::memory_order_acquire);
    }
}

OSStatus AqIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                  const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                  void* clientData) {
    auto* queue = static_cast<OpaqueAudioQueue*>(clientData);
    if (output == nullptr || output->mNumberBuffers == 0 || output->mBuffers[0].mData == nullptr)
        return 0;
    AudioBuffer& target = output->mBuffers[0];
    const uint32_t deviceChannels = target.mNumberChannels;
    if (deviceChannels == 0)
        return 0;
    const uint32_t frames = target.mDataByteSize / (4 * deviceChannels);
    auto* out = static_cast<float*>(target.mData);
    const uint32_t channels = queue->format.mChannelsPerFrame;
    const uint32_t frameBytes = queue->format.mBytesPerFrame;
    const bool isFloat = (queue->format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const uint32_t copied = std::min(channels, deviceChannels);
    bool any = false;
    for (uint32_t f = 0; f < frames;) {
        AudioQueueBuffer* buffer = queue->queued.Front();
        if (buffer == nullptr)
            break;
        const uint32_t available = (buffer->mAudioDataByteSize - queue->readOffset) / frameBytes;
        const uint32_t take = std::min(available, frames - f);
        const auto* bytes = static_cast<const uint8_t*>(buffer->mAudioData) + queue->readOffset;
        for (uint32_t i = 0; i < take; ++i) {
            for (uint32_t c = 0; c < copied; ++c) {
                float sample = 0;
                if (isFloat) {
                    std::memcpy(&sample, bytes + size_t(i) * frameBytes + 4 * c, 4);
                } else {
                    int16_t value = 0;
                    std::memcpy(&value, bytes + size_t(i) * frameBytes + 2 * c, 2);
                    sample = float(value) / 32768.0f;
                }
                out[size_t(f + i) * deviceChannels + c] = sample;
            }
        }
        f += take;
        queue->readOffset += take * frameBytes;
        if (buffer->mAudioDataByteSize - queue->readOffset < frameBytes) {
            queue->queued.Pop();
            queue->readOffset = 0;
            // The ring holds every buffer the queue has, so it always has room.
            queue->played.Push(buffer);
            any = true;
        }
    }
    if (any) {
        queue->signal.fetch_add(1, std::memory_order_release);
        queue->signal.notify_one();
    }
    return 0;
}

bool AqFormatIsSupported(const AudioStreamBasicDescription& format) {
    if (format.mFormatID != kAudioFormatLinearPCM || format.mFramesPerPacket != 1 ||
        format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 64 ||
        (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ||
        (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        return false;
    const bool isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const uint32_t bits = isFloat ? 32 : 16;
    if (format.mBitsPerChannel != bits)
        return false;
    if (!isFloat && (format.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
        return false;
    return format.mBytesPerFrame == format.mChannelsPerFrame * bits / 8 &&
           format.mBytesPerPacket == format.mBytesPerFrame;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) OSStatus AudioQueueNewOutput_Body(
    const AudioStreamBasicDescription* inFormat, AudioQueueOutputCallback inCallbackProc,
    void* inUserData, CFRunLoopRef inCallbackRunLoop, CFStringRef inCallbackRunLoopMode,
    uint32_t inFlags, AudioQueueRef* outAQ) {
    if (inFormat == nullptr || inCallbackProc == nullptr || outAQ == nullptr || inFlags != 0)
        return kAudioQueueErr_InvalidParameter;
    *outAQ = nullptr;
    if (!AqFormatIsSupported(*inFormat))
        return kAudioFormatUnsupportedDataFormatError;
    AudioObjectID device = 0;
    uint32_t size = sizeof(device);
    const AudioObjectPropertyAddress defaultOutput{kAudioHardwarePropertyDefaultOutputDevice,
                                                   kAudioObjectPropertyScopeGlobal, 0};
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultOutput, 0, nullptr, &size,
                                   &device) != 0 ||
        device == 0)
        return kAudioQueueErr_InvalidDevice;
    AudioStreamBasicDescription deviceFormat{};
    size = sizeof(deviceFormat);
    const AudioObjectPropertyAddress formatAddress{kAudioDevicePropertyStreamFormat,
                                                   kAudioObjectPropertyScopeOutput, 0};
    if (AudioObjectGetPropertyData(device, &formatAddress, 0, nullptr, &size, &deviceFormat) != 0)
        return kAudioQueueErr_InvalidDevice;
    if (deviceFormat.mSampleRate != inFormat->mSampleRate)
        return kAudioFormatUnsupportedDataFormatError;

    auto queue = std::make_unique<OpaqueAudioQueue>();
    queue->format = *inFormat;
    queue->callback = inCallbackProc;
    queue->userData = inUserData;
    queue->runLoop = inCallbackRunLoop;
    queue->runLoopMode = inCallbackRunLoopMode;
    queue->device = device;
    queue->deviceChannels = deviceFormat.mChannelsPerFrame;
    const OSStatus status =
        AudioDeviceCreateIOProcID(device, AqIOProc, queue.get(), &queue->ioProc);
    if (status != 0)
        return status;
    OpaqueAudioQueue* raw = queue.get();
    {
        std::lock_guard<std::recursive_mutex> hold(AqLiveLock());
        AqLive().push_back(raw);
    }
    queue->callbackThread = std::thread([raw] { AqServeCallbacks(raw); });
    *outAQ = queue.release();
    return 0;
}

extern "C" {

OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, uint32_t inBufferByteSize,
                                  AudioQueueBufferRef* outBuffer) {
    if (inAQ == nullptr || outBuffer == nullptr || inBufferByteSize == 0 ||
        inBufferByteSize > (64u << 20))
        return kAudioQueueErr_InvalidParameter;
    auto storage = std::make_unique<uint8_t[]>(sizeof(AudioQueueBuffer) + inBufferByteSize);
    uint8_t* data = storage.get() + sizeof(AudioQueueBuffer);
    auto* buffer =
        new (storage.get()) AudioQueueBuffer{inBufferByteSize, data, 0, nullptr, 0, nullptr, 0};
    std::lock_guard<std::mutex> guard(inAQ->lock);
    if (inAQ->buffers.size() >= AqRing::kCapacity)
        return kAudioQueueErr_InvalidParameter;
    inAQ->buffers.push_back(buffer);
    inAQ->storage.push_back(std::move(storage));
    *outBuffer = buffer;
    return 0;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, uint32_t,
                                 const AudioStreamPacketDescription*) {
    if (inAQ == nullptr)
        return kAudioQueueErr_InvalidParameter;
    std::lock_guard<std::mutex> guard(inAQ->lock);
    if (!AqOwnsBuffer(*inAQ, inBuffer) ||
        inBuffer->mAudioDataByteSize > inBuffer->mAudioDataBytesCapacity)
        return kAudioQueueErr_InvalidBuffer;
    if (inBuffer->mAudioDataByteSize < inAQ->format.mBytesPerFrame)
        return kAudioQueueErr_BufferEmpty;
    return inAQ->queued.Push(inBuffer) ? 0 : kAudioQueueErr_InvalidBuffer;
}

OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp*) {
    if (inAQ == nullptr)
        return kAudioQueueErr_InvalidParameter;
    return AudioDeviceStart(inAQ->device, inAQ->ioProc);
}

OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate) {
    if (inAQ == nullptr)
        return kAudioQueueErr_InvalidParameter;
    const OSStatus status = AudioDeviceStop(inAQ->device, inAQ->ioProc);
    if (inImmediate && status == 0) {
        // The IOProc has stopped: this thread may take the IO thread's side of the ring.
        std::lock_guard<std::mutex> guard(inAQ->lock);
        while (inAQ->queued.Front())
            inAQ->queued.Pop();
        inAQ->readOffset = 0;
    }
    return status;
}

OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean) {
    if (inAQ == nullptr)
        return kAudioQueueErr_InvalidParameter;
    // Destroy returns once the IOProc can no longer be called.
    AudioDeviceDestroyIOProcID(inAQ->device, inAQ->ioProc);
    inAQ->stopping.store(true, std::memory_order_release);
    inAQ->signal.fetch_add(1, std::memory_order_release);
    inAQ->signal.notify_all();
    if (inAQ->callbackThread.joinable())
        inAQ->callbackThread.join();
    {
        std::lock_guard<std::recursive_mutex> hold(AqLiveLock());
        AqLive().erase(std::remove(AqLive().begin(), AqLive().end(), inAQ), AqLive().end());
    }
    delete inAQ;
    return 0;
}

}  // extern "C"
