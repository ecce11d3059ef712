// A small Mac program the sound server's tests start as client processes. It takes one command
// a line on its standard input and answers each with one line ("ok ..." or "error ...").
//   find NAME                 the id of the first device of that name
//   start ID ioproc|legacy|block|queue|null   starts playing the test signal
//   start ID selfstop|blockstop                an IOProc (a block on its queue) that stops
//                                              itself in its first call
//   stop                      stops and destroys what start made (returns after the last call)
//   stats                     calls, whether every output arrived zeroed, the first input frames
//   listen ID                 'dev#' on the system object, 'volm' on output element 0 of ID
//   heard                     what the listeners heard (after the server's changes are in)
//   volume ID VALUE           sets 'volm' on output element 0
//   suse ID OUT0 OUT1 ...     switches the started IOProc's output streams on or off
//   get ID SELECTOR           a 32-bit property of the device's global scope
//   rate ID HZ                sets 'nsrt'
//   stall | release           the IOProc's next call waits until released (a hung process)
//   stalled                   answers once an IOProc call waits in the stall
//   iokit VENDOR PRODUCT      the names of the matching USB devices, in plug order (hex ids)
//   quit
// The test signal on output channel c at sample time t is ((t * (c + 1)) % 200 - 100) / 256.
#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>
#include <IOKit/IOKitLib.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Render writes these on the audio thread and the command thread reads them for stats, hence the
// atomics. No command resets the counters, so they run on over several start and stop rounds in
// one process.
std::atomic<uint64_t> g_calls{0};
// Latched: it starts true and one nonzero sample in an arriving output buffer turns it false for
// the rest of the process.
std::atomic<bool> g_zeroed{true};
// True while Render is past the stall point. stop reads it once the destroy call is back, to see
// whether a call was still running.
std::atomic<bool> g_inside{false};
// Set by stop and cleared by start; a Render call that finds it set reports itself on stderr.
std::atomic<bool> g_afterStop{false};
// Guards g_input, which Render grows on the audio thread while stats reads it on the command
// thread.
std::mutex g_inputLock;
std::vector<float> g_input;  // the first input frames seen (interleaved over every input)
std::atomic<uint64_t> g_devicesHeard{0};
std::atomic<uint64_t> g_volumeHeard{0};
std::atomic<uint32_t> g_lastFrames{0};
// Counts output buffers that came without memory, not calls: a call with two such buffers adds 2.
std::atomic<uint32_t> g_nullOutputs{0};

// The cast to int64_t comes before the subtraction because the remainder is unsigned and would
// wrap below 100. Example: t = 30, c = 0 gives 30 - 100 = -70, so -0.2734375; t = 150, c = 1 gives
// 300 % 200 - 100 = 0. Values lie between -100/256 and 99/256, and dividing by a power of two
// keeps them exact in a float, so they can be compared without a tolerance.
float Signal(uint64_t t, uint32_t c) {
    return float(int64_t((t * (c + 1)) % 200) - 100) / 256.0f;
}

// Guards g_stall and g_stalled. One condition variable serves both directions: Render announces
// that it is held, and release lets it go on.
std::mutex g_stallLock;
std::condition_variable g_stallWake;
// The wish, set by stall and cleared by release; g_stalled is the fact, set by Render once a call
// has reached the wait.
bool g_stall = false;
bool g_stalled = false;

// The shared body of the IOProcs and the block: waits out a stall, records what arrived, then
// fills the output with the test signal. It expects float samples, interleaved within each buffer.
void Render(const AudioTimeStamp* now, const AudioBufferList* input, AudioBufferList* output) {
    {
        // The stall comes before g_inside and g_calls are touched, so a held call is neither
        // counted nor seen as inside until it is released.
        std::unique_lock<std::mutex> guard(g_stallLock);
        if (g_stall) {
            g_stalled = true;
            g_stallWake.notify_all();
        }
        // The predicate is tested before sleeping, so without a stall this passes straight
        // through. It also absorbs wakeups meant for the stalled command, which shares the
        // condition variable.
        g_stallWake.wait(guard, [] { return !g_stall; });
        g_stalled = false;
    }
    g_inside = true;
    // The message goes to stderr because stdout carries exactly one answer line per command.
    if (g_afterStop)
        std::fprintf(stderr, "audio-client: an IOProc was called after it was destroyed\n");
    ++g_calls;
    {
        std::lock_guard<std::mutex> guard(g_inputLock);
        // Input is appended buffer after buffer and call after call until 4096 samples are held;
        // later input is dropped. Both the list and a buffer's data may be null, which adds
        // nothing.
        for (uint32_t b = 0; input && b < input->mNumberBuffers && g_input.size() < 4096; ++b) {
            const auto* data = static_cast<const float*>(input->mBuffers[b].mData);
            const size_t count = input->mBuffers[b].mDataByteSize / sizeof(float);
            for (size_t i = 0; data && i < count && g_input.size() < 4096; ++i)
                g_input.push_back(data[i]);
        }
    }
    // Number of the current buffer's first channel, counted over the whole output list, so that
    // the signal differs between streams as well as within one.
    uint32_t first = 0;
    for (uint32_t b = 0; b < output->mNumberBuffers; ++b) {
        AudioBuffer& buffer = output->mBuffers[b];
        const uint32_t channels = buffer.mNumberChannels;
        auto* data = static_cast<float*>(buffer.mData);
        // A stream switched off by suse arrives with null data. Its channels are still counted:
        // with two stereo streams and the first one off, the second keeps channels 2 and 3 rather
        // than sliding down to 0 and 1.
        if (data == nullptr) {
            ++g_nullOutputs;
            first += channels;
            continue;
        }
        // Four bytes per float sample: 4096 bytes with 2 channels make 512 frames.
        const uint32_t frames = buffer.mDataByteSize / (4 * channels);
        g_lastFrames = frames;
        // This has to run before the signal is written, since afterwards the buffer holds our own
        // samples and says nothing about how it arrived.
        for (uint32_t i = 0; i < frames * channels; ++i) {
            if (data[i] != 0.0f)
                g_zeroed = false;
        }
        // The signal depends on the sample time and not on a running count, so a skipped or
        // repeated cycle shows up as a jump in the recorded output.
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                data[size_t(f) * channels + c] = Signal(uint64_t(now->mSampleTime) + f, first + c);
        first += channels;
    }
    g_inside = false;
}

// Serves both ioproc and legacy mode; the client data pointer is unused because the state lives in
// globals.
OSStatus Proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* input,
              const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*, void*) {
    Render(now, input, output);
    return 0;
}

// Stops its own IOProc from inside its call, as players do at the end of a song.
std::atomic<AudioDeviceIOProcID> g_selfId{nullptr};
std::atomic<AudioObjectID> g_selfDevice{0};
// Renders before stopping, so the call that stops the device still delivers its output and is
// counted. It takes its own id from g_selfId, which start must have stored before the device runs.
OSStatus StoppingProc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                      const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                      void*) {
    Render(now, input, output);
    AudioDeviceStop(device, g_selfId.load());
    return 0;
}

// Has static storage, so the literal whose address is handed to CoreAudio outlives the calls made
// through it.
struct BlockLiteral {
    AudioDeviceIOBlockLiteral literal;
    dispatch_queue_t queue;
    // Latched like g_zeroed: one call off the queue turns it false for good. It starts true, so
    // stats prints "queue 1" in modes that use no block as well.
    std::atomic<bool> onQueue{true};
};
BlockLiteral g_block;

// Serves both block modes. Whether it stops itself depends on g_selfId alone: null in block mode,
// the block's own id in blockstop mode.
void InvokeBlock(const AudioDeviceIOBlockLiteral*, const AudioTimeStamp* now,
                 const AudioBufferList* input, const AudioTimeStamp*, AudioBufferList* output,
                 const AudioTimeStamp*) {
    if (!HxDispatchOnQueue(g_block.queue))
        g_block.onQueue = false;
    Render(now, input, output);
    if (g_selfId.load())
        AudioDeviceStop(g_selfDevice.load(), g_selfId.load());
}

// Registered for the device list and for the volume. One notification may carry several addresses,
// so each is looked at and counted by itself.
OSStatus OnChange(AudioObjectID, uint32_t count, const AudioObjectPropertyAddress* addresses,
                  void*) {
    for (uint32_t i = 0; i < count; ++i) {
        if (addresses[i].mSelector == kAudioHardwarePropertyDevices)
            ++g_devicesHeard;
        if (addresses[i].mSelector == kAudioDevicePropertyVolumeScalar)
            ++g_volumeHeard;
    }
    return 0;
}

// The queue's 16-bit stereo buffers carry the same test signal.
uint64_t g_queueFrames = 0;
// Fills the whole buffer and enqueues it again, which keeps the queue playing. g_queueFrames
// carries on from buffer to buffer, so the signal has no seam. A frame is two 16-bit samples, 4
// bytes: a 4096-byte buffer holds 1024 frames. Scaling by 32768 turns -70/256 into exactly -8960.
// Render is not involved, so this mode does not move the call count.
void RefillQueue(void*, AudioQueueRef queue, AudioQueueBufferRef buffer) {
    auto* samples = static_cast<int16_t*>(buffer->mAudioData);
    const uint32_t frames = buffer->mAudioDataBytesCapacity / 4;
    for (uint32_t f = 0; f < frames; ++f, ++g_queueFrames)
        for (uint32_t c = 0; c < 2; ++c)
            samples[f * 2 + c] = int16_t(Signal(g_queueFrames, c) * 32768.0f);
    // The size in use must be set before enqueueing, because the queue plays that many bytes and
    // not the capacity.
    buffer->mAudioDataByteSize = frames * 4;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

// What start made, kept for stop and suse. One instance lives in main for the whole run, so it
// describes one playback at a time. The mode stays set after a stop.
struct Player {
    AudioObjectID device = 0;
    std::string mode;
    AudioDeviceIOProcID id = nullptr;
    AudioQueueRef queue = nullptr;
};

// Returns an empty string when the device has no name or cannot be asked. The caller of this
// property owns the returned string, hence the release.
std::string Name(AudioObjectID device) {
    const AudioObjectPropertyAddress address{kAudioObjectPropertyName,
                                             kAudioObjectPropertyScopeGlobal, 0};
    CFStringRef name = nullptr;
    uint32_t size = sizeof(name);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &name) != 0 || !name)
        return {};
    char text[256] = {};
    CFStringGetCString(name, text, sizeof(text), kCFStringEncodingUTF8);
    CFRelease(name);
    return text;
}

// Carries out one command and returns its answer without the newline, which main adds. It runs on
// the main thread, so a command that waits holds back the ones after it.
std::string Run(Player& player, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "find") {
        std::string wanted;
        // Takes the rest of the line, as device names may contain spaces, then drops the blanks
        // left after the verb: "find  USB Mic" looks for "USB Mic".
        std::getline(words, wanted);
        wanted.erase(0, wanted.find_first_not_of(' '));
        const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        uint32_t size = 0;
        if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size))
            return "error no device list";
        // The size is in bytes: 12 bytes are three ids.
        std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                   ids.data());
        for (AudioObjectID id : ids) {
            if (Name(id) == wanted)
                return "ok " + std::to_string(id);
        }
        return "error no device " + wanted;
    }
    if (verb == "start") {
        words >> player.device >> player.mode;
        // Stays -1 when the mode is none of those below, so an unknown mode answers "error -1".
        OSStatus status = -1;
        // Must be cleared before the device starts, or the first calls of a second start would be
        // reported as late ones.
        g_afterStop = false;
        if (player.mode == "ioproc") {
            status = AudioDeviceCreateIOProcID(player.device, Proc, nullptr, &player.id);
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "legacy") {
            status = AudioDeviceAddIOProc(player.device, Proc, nullptr);
            // The old interface has no separate id; the function itself is the id. Keeping it here
            // lets stop and suse treat this mode like the others.
            player.id = Proc;
            if (status == 0)
                status = AudioDeviceStart(player.device, Proc);
        } else if (player.mode == "block") {
            g_block.literal.invoke = InvokeBlock;
            g_block.queue = dispatch_queue_create("audio-client.io", DISPATCH_QUEUE_SERIAL);
            status = AudioDeviceCreateIOProcIDWithBlock(&player.id, player.device, g_block.queue,
                                                        &g_block.literal);
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "selfstop") {
            status = AudioDeviceCreateIOProcID(player.device, StoppingProc, nullptr, &player.id);
            // Stored between create and start: the first call can come as soon as the device
            // starts, and it needs the id to stop itself.
            g_selfId = player.id;
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "blockstop") {
            g_block.literal.invoke = InvokeBlock;
            g_block.queue = dispatch_queue_create("audio-client.io", DISPATCH_QUEUE_SERIAL);
            status = AudioDeviceCreateIOProcIDWithBlock(&player.id, player.device, g_block.queue,
                                                        &g_block.literal);
            // Device and id are both in place before the start, because InvokeBlock reads them in
            // its first call.
            g_selfDevice = player.device;
            g_selfId = player.id;
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "null") {
            // The device itself runs; with no IOProc of this process nothing is called.
            status = AudioDeviceStart(player.device, nullptr);
        } else if (player.mode == "queue") {
            // At the default output's rate: another is refused.
            AudioObjectID output = 0;
            uint32_t size = sizeof(output);
            const AudioObjectPropertyAddress defaultOutput{
                kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
            AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultOutput, 0, nullptr, &size,
                                       &output);
            double rate = 0;
            // The size is read and written by the property call, so it is set again: the device id
            // took 4 bytes, the rate takes 8.
            size = sizeof(rate);
            const AudioObjectPropertyAddress nominal{kAudioDevicePropertyNominalSampleRate,
                                                     kAudioObjectPropertyScopeGlobal, 0};
            AudioObjectGetPropertyData(output, &nominal, 0, nullptr, &size, &rate);
            AudioStreamBasicDescription format{};
            format.mSampleRate = rate;
            format.mFormatID = kAudioFormatLinearPCM;
            format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            // Two channels of 16 bits are 4 bytes a frame, and linear PCM has one frame per
            // packet. RefillQueue relies on this layout.
            format.mBytesPerPacket = 4;
            format.mFramesPerPacket = 1;
            format.mBytesPerFrame = 4;
            format.mChannelsPerFrame = 2;
            format.mBitsPerChannel = 16;
            status = AudioQueueNewOutput(&format, RefillQueue, nullptr, nullptr, nullptr, 0,
                                         &player.queue);
            // Three buffers of 1024 frames are filled and enqueued before the start, so the queue
            // has data at once. From then on it hands played buffers back to RefillQueue.
            for (int i = 0; status == 0 && i < 3; ++i) {
                AudioQueueBufferRef buffer = nullptr;
                status = AudioQueueAllocateBuffer(player.queue, 4 * 1024, &buffer);
                if (status == 0)
                    RefillQueue(nullptr, player.queue, buffer);
            }
            if (status == 0)
                status = AudioQueueStart(player.queue, nullptr);
        }
        return status == 0 ? "ok" : "error " + std::to_string(status);
    }
    if (verb == "stop") {
        OSStatus status = 0;
        if (player.queue) {
            // The 1 asks for an immediate, synchronous stop instead of playing out the enqueued
            // buffers.
            AudioQueueStop(player.queue, 1);
            status = AudioQueueDispose(player.queue, 1);
            player.queue = nullptr;
        } else if (player.mode == "selfstop") {
            status = AudioDeviceCreateIOProcID(player.device, StoppingProc, nullptr, &player.id);
            g_selfId = player.id;
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "blockstop") {
            g_block.literal.invoke = InvokeBlock;
            g_block.queue = dispatch_queue_create("audio-client.io", DISPATCH_QUEUE_SERIAL);
            status = AudioDeviceCreateIOProcIDWithBlock(&player.id, player.device, g_block.queue,
                                                        &g_block.literal);
            g_selfDevice = player.device;
            g_selfId = player.id;
            if (status == 0)
                status = AudioDeviceStart(player.device, player.id);
        } else if (player.mode == "null") {
            // This mode leaves the id null, so it has to be recognised by its mode; the id test
            // below would pass it over.
            status = AudioDeviceStop(player.device, nullptr);
        } else if (player.id) {
            // Stopped first, then removed by the call that matches how it was added: legacy by
            // function, the others by id.
            AudioDeviceStop(player.device, player.id);
            status = player.mode == "legacy" ? AudioDeviceRemoveIOProc(player.device, Proc)
                                             : AudioDeviceDestroyIOProcID(player.device, player.id);
            player.id = nullptr;
        }
        // Destroy has returned: the IOProc is not running and is never called again.
        const bool inside = g_inside;
        g_afterStop = true;
        // Without this a later start in block mode would find the old id in InvokeBlock and try to
        // stop it.
        g_selfId = nullptr;
        if ((player.mode == "block" || player.mode == "blockstop") && g_block.queue) {
            dispatch_release(g_block.queue);
            // Cleared because the mode survives the stop: a second stop in block mode would
            // otherwise release the queue twice.
            g_block.queue = nullptr;
        }
        // The word tells only whether a call was still inside; the number is the status. "ok" may
        // therefore be followed by a nonzero status.
        return std::string(inside ? "error inside" : "ok") + " " + std::to_string(status);
    }
    if (verb == "stats") {
        // The lock covers the input samples. The other figures are separate atomics, so while
        // audio runs they may belong to neighbouring calls.
        std::lock_guard<std::mutex> guard(g_inputLock);
        std::string answer = "ok calls " + std::to_string(g_calls.load()) + " zeroed " +
                             (g_zeroed ? "1" : "0") + " frames " +
                             std::to_string(g_lastFrames.load()) + " null " +
                             std::to_string(g_nullOutputs.load()) + " queue " +
                             (g_block.onQueue ? "1" : "0") + " input";
        for (size_t i = 0; i < g_input.size() && i < 8; ++i) {
            char value[32];
            std::snprintf(value, sizeof(value), " %.6f", double(g_input[i]));
            answer += value;
        }
        return answer;
    }
    if (verb == "listen") {
        AudioObjectID device = 0;
        words >> device;
        const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar,
                                                kAudioObjectPropertyScopeOutput, 0};
        OSStatus status =
            AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, OnChange, nullptr);
        // An id of 0, or none given, listens to the device list alone.
        if (status == 0 && device)
            status = AudioObjectAddPropertyListener(device, &volume, OnChange, nullptr);
        return status == 0 ? "ok" : "error " + std::to_string(status);
    }
    if (verb == "heard") {
        // Flushed before the counters are read, so that changes already made are included in the
        // answer.
        HxCoreAudioFlushNotifications();
        return "ok devices " + std::to_string(g_devicesHeard.load()) + " volume " +
               std::to_string(g_volumeHeard.load());
    }
    if (verb == "volume") {
        AudioObjectID device = 0;
        float value = 0;
        words >> device >> value;
        const AudioObjectPropertyAddress volume{kAudioDevicePropertyVolumeScalar,
                                                kAudioObjectPropertyScopeOutput, 0};
        const OSStatus status =
            AudioObjectSetPropertyData(device, &volume, 0, nullptr, sizeof(value), &value);
        return status == 0 ? "ok" : "error " + std::to_string(status);
    }
    if (verb == "suse") {
        AudioObjectID device = 0;
        words >> device;
        std::vector<uint32_t> on;
        // Reads flags until the line ends or a word is not a number.
        for (uint32_t v = 0; words >> v;)
            on.push_back(v);
        // Laid out by hand as the property expects it: 8 bytes of IOProc id, a 4-byte stream
        // count, then 4 bytes per stream. "suse 40 1 0" gives a count of 2 and 12 + 8 = 20 bytes.
        // The buffer has room for at least one flag, while the size passed on counts just those
        // given.
        std::vector<uint8_t> record(12 + 4 * std::max<size_t>(on.size(), 1));
        // The id comes from the last start, so this command makes sense only while that IOProc
        // exists.
        void* id = reinterpret_cast<void*>(player.id);
        const uint32_t count = uint32_t(on.size());
        std::memcpy(record.data(), &id, 8);
        std::memcpy(record.data() + 8, &count, 4);
        std::memcpy(record.data() + 12, on.data(), 4 * on.size());
        const AudioObjectPropertyAddress usage{kAudioDevicePropertyIOProcStreamUsage,
                                               kAudioObjectPropertyScopeOutput, 0};
        const OSStatus status = AudioObjectSetPropertyData(
            device, &usage, 0, nullptr, uint32_t(12 + 4 * on.size()), record.data());
        return status == 0 ? "ok" : "error " + std::to_string(status);
    }
    if (verb == "rate") {
        AudioObjectID device = 0;
        double rate = 0;
        words >> device >> rate;
        const AudioObjectPropertyAddress nominal{kAudioDevicePropertyNominalSampleRate,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        const OSStatus status =
            AudioObjectSetPropertyData(device, &nominal, 0, nullptr, sizeof(rate), &rate);
        return status == 0 ? "ok" : "error " + std::to_string(status);
    }
    if (verb == "get") {
        AudioObjectID device = 0;
        std::string selector;
        words >> device >> selector;
        if (selector.size() != 4)
            return "error selector";
        // Packs the four characters with the first in the highest byte, as selectors are written:
        // "volm" becomes 0x766F6C6D. Going through uint8_t keeps a character above 127 from
        // spreading its sign bit over the others.
        const AudioObjectPropertySelector code =
            uint32_t(uint8_t(selector[0])) << 24 | uint32_t(uint8_t(selector[1])) << 16 |
            uint32_t(uint8_t(selector[2])) << 8 | uint32_t(uint8_t(selector[3]));
        const AudioObjectPropertyAddress address{code, kAudioObjectPropertyScopeGlobal, 0};
        // There is room for 4 bytes, and they are printed as an unsigned integer whatever type the
        // property has.
        uint32_t value = 0, size = sizeof(value);
        const OSStatus status =
            AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
        return status == 0 ? "ok " + std::to_string(value) : "error " + std::to_string(status);
    }
    if (verb == "stalled") {
        // Needs a stall sent beforehand and a running IOProc: no further command is read while
        // this waits. Once it answers, a call is known to be held.
        std::unique_lock<std::mutex> guard(g_stallLock);
        g_stallWake.wait(guard, [] { return g_stalled; });
        return "ok";
    }
    if (verb == "stall" || verb == "release") {
        {
            std::lock_guard<std::mutex> guard(g_stallLock);
            g_stall = verb == "stall";
        }
        // For release this wakes the held call. After stall it changes nothing, since waiters test
        // their predicates again.
        g_stallWake.notify_all();
        return "ok";
    }
    if (verb == "iokit") {
        std::string vendorText, productText;
        words >> vendorText >> productText;
        // Both ids are read as hexadecimal: "1a" is 26.
        const int vendor = int(std::stoul(vendorText, nullptr, 16));
        const int product = int(std::stoul(productText, nullptr, 16));
        CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
        CFNumberRef v = CFNumberCreate(nullptr, kCFNumberSInt32Type, &vendor);
        CFNumberRef p = CFNumberCreate(nullptr, kCFNumberSInt32Type, &product);
        CFStringRef vendorKey =
            CFStringCreateWithCString(nullptr, kUSBVendorID, kCFStringEncodingUTF8);
        CFStringRef productKey =
            CFStringCreateWithCString(nullptr, kUSBProductID, kCFStringEncodingUTF8);
        CFDictionarySetValue(matching, vendorKey, v);
        CFDictionarySetValue(matching, productKey, p);
        // The dictionary holds its own references to keys and values, so ours are given up here.
        CFRelease(vendorKey);
        CFRelease(productKey);
        CFRelease(v);
        CFRelease(p);
        io_iterator_t iterator = IO_OBJECT_NULL;
        // This call consumes the reference to the matching dictionary, on failure too, which is
        // why it is not released here.
        if (IOServiceGetMatchingServices(kIOMainPortDefault, matching, &iterator) !=
            kIOReturnSuccess)
            return "error matching";
        std::string answer = "ok";
        // The iterator returns 0 at its end, and each entry it hands out has to be released. Names
        // are set off by "|" because they may contain spaces: two devices give "ok|A|B", none
        // gives a plain "ok".
        while (io_object_t entry = IOIteratorNext(iterator)) {
            io_name_t name = {};
            IORegistryEntryGetName(entry, name);
            answer += "|";
            answer += name;
            IOObjectRelease(entry);
        }
        IOObjectRelease(iterator);
        return answer;
    }
    return "error unknown command " + verb;
}

}  // namespace

// Prints one greeting line, then answers commands until quit or the end of the input. Leaving does
// not run stop, so a test that wants the orderly teardown must ask for it first.
int main() {
    Player player;
    std::string line;
    // The first CoreAudio call connects to the server and loads the plug-ins.
    std::printf("%s\n", HxCoreAudioHasServer() ? "ready" : "error no server");
    // Standard output is fully buffered when it is a pipe; without the flush here and after each
    // answer, the test would wait for a line still held in this process.
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        std::printf("%s\n", Run(player, line).c_str());
        std::fflush(stdout);
    }
    return 0;
}
