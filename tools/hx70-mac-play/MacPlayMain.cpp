// hx70-mac-play: a Mac program that plays a WAV file through a device of its Mac: the first
// device whose name is --device's, or the default output. File channel i goes to device channel
// i, up to the device's count as the device reports it. It registers as the application named
// by --app-name, runs its main run loop while it plays, prints each device-list change, can
// record the device's input side (--record-input), and with --follow reopens the device by its
// name after an unplug, or once a sound server that ended is running again, and plays on from
// where it was. Without --follow a device that went away ends it with status 3, a sound server
// that ended with status 4. Asked to quit by its Mac, it stops where it is and ends as after the
// song.
//   hx70-mac-play [--app-name NAME] [--api ioproc|legacy|block|queue] [--device NAME]
//                 [--record-input OUT.wav] [--follow] [--report-patches] SONG.wav
// --report-patches prints which of the 20 patchable entries begin with a patch's jump.
#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSWorkspace.h>
#include <dispatch/dispatch.h>

#include "platform/mac/coreaudiod/server/HalWav.h"
#include "tools/audiofile/SongFile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class EApi { IOProc, Legacy, Block, Queue };

struct Player {
    EApi api = EApi::IOProc;
    std::string deviceName;
    bool follow = false;
    std::string recordPath;
    CoreAudioServer::HalWavData song;
    size_t frames = 0;
    std::atomic<size_t> position{0};  // frames played
    std::vector<float> captured;      // the input side, when recorded
    std::atomic<size_t> capturedFrames{0};
    uint32_t inputChannels = 0;

    AudioObjectID device = 0;
    AudioDeviceIOProcID id = nullptr;
    dispatch_queue_t queue = nullptr;
    AudioQueueRef audioQueue = nullptr;
    std::vector<AudioQueueBufferRef> buffers;
    std::atomic<int> queuedBuffers{0};

    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;  // the song is played (or cannot be)
    bool lost = false;      // the device went away
    bool serverGone = false;  // with the sound server
    int status = 0;
};

Player g_player;

void Finish(int status) {
    {
        std::lock_guard<std::mutex> guard(g_player.lock);
        if (g_player.finished)
            return;
        g_player.finished = true;
        g_player.status = status;
    }
    g_player.wake.notify_all();
}

// Copies the next frames of the song into the output streams (device channel i across the
// streams, in order) and keeps the input side.
void Render(const AudioBufferList* input, AudioBufferList* output) {
    Player& p = g_player;
    const size_t at = p.position.load(std::memory_order_relaxed);
    uint32_t frames = 0;
    uint32_t first = 0;
    for (uint32_t b = 0; output && b < output->mNumberBuffers; ++b) {
        AudioBuffer& buffer = output->mBuffers[b];
        auto* data = static_cast<float*>(buffer.mData);
        const uint32_t channels = buffer.mNumberChannels;
        if (data == nullptr || channels == 0) {
            first += channels;
            continue;
        }
        frames = buffer.mDataByteSize / (4 * channels);
        for (uint32_t f = 0; f < frames && at + f < p.frames; ++f)
            for (uint32_t c = 0; c < channels && first + c < p.song.channels; ++c)
                data[size_t(f) * channels + c] =
                    p.song.samples[(at + f) * p.song.channels + first + c];
        first += channels;
    }
    if (input && !p.recordPath.empty() && input->mNumberBuffers > 0 && input->mBuffers[0].mData) {
        const AudioBuffer& buffer = input->mBuffers[0];
        const auto* data = static_cast<const float*>(buffer.mData);
        const size_t count = buffer.mDataByteSize / sizeof(float);
        const size_t have = p.capturedFrames.load(std::memory_order_relaxed) * p.inputChannels;
        const size_t take = std::min(count, p.captured.size() - have);
        std::copy(data, data + take, p.captured.begin() + ptrdiff_t(have));
        p.capturedFrames.store((have + take) / std::max<uint32_t>(p.inputChannels, 1));
    }
    p.position.store(at + frames, std::memory_order_relaxed);
    if (at + frames >= p.frames)
        Finish(0);  // wakes the main thread's watcher; the IO thread does no more
}

OSStatus PlayProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                  const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*, void*) {
    Render(input, output);
    return 0;
}

void InvokeBlock(const AudioDeviceIOBlockLiteral*, const AudioTimeStamp*,
                 const AudioBufferList* input, const AudioTimeStamp*, AudioBufferList* output,
                 const AudioTimeStamp*) {
    Render(input, output);
}
const AudioDeviceIOBlockLiteral g_block{InvokeBlock};

std::string NameOf(AudioObjectID device) {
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

std::vector<AudioObjectID> Devices(OSStatus* status = nullptr) {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    uint32_t size = 0;
    const OSStatus asked =
        AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
    if (status)
        *status = asked;
    if (asked != 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                   ids.data()) != 0)
        return {};
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

AudioObjectID FindDevice() {
    if (g_player.deviceName.empty()) {
        AudioObjectID device = 0;
        uint32_t size = sizeof(device);
        const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultOutputDevice,
                                                 kAudioObjectPropertyScopeGlobal, 0};
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device);
        return device;
    }
    for (AudioObjectID id : Devices()) {
        if (NameOf(id) == g_player.deviceName)
            return id;
    }
    return 0;
}

uint32_t ScopeChannels(AudioObjectID device, AudioObjectPropertyScope scope) {
    AudioStreamBasicDescription format{};
    uint32_t size = sizeof(format);
    const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamFormat, scope, 0};
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &format) != 0)
        return 0;
    return format.mChannelsPerFrame;
}

double DeviceRate(AudioObjectID device) {
    double rate = 0;
    uint32_t size = sizeof(rate);
    const AudioObjectPropertyAddress address{kAudioDevicePropertyNominalSampleRate,
                                             kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &rate);
    return rate;
}

void RefillQueue(void*, AudioQueueRef queue, AudioQueueBufferRef buffer) {
    Player& p = g_player;
    const uint32_t channels = p.song.channels;
    const uint32_t capacity = buffer->mAudioDataBytesCapacity / (2 * channels);
    const size_t at = p.position.load();
    const uint32_t frames = uint32_t(std::min<size_t>(capacity, p.frames - std::min(at, p.frames)));
    auto* samples = static_cast<int16_t*>(buffer->mAudioData);
    for (uint32_t i = 0; i < frames * channels; ++i) {
        const float value = p.song.samples[at * channels + i];
        samples[i] = int16_t(std::clamp(std::lround(double(value) * 32768.0), -32768L, 32767L));
    }
    p.position.store(at + frames);
    if (frames == 0) {
        if (--p.queuedBuffers == 0)
            Finish(0);  // every buffer has been played
        return;
    }
    buffer->mAudioDataByteSize = frames * 2 * channels;
    if (AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr) != 0 && --p.queuedBuffers == 0)
        Finish(0);
}

OSStatus Open() {
    Player& p = g_player;
    p.device = FindDevice();
    if (p.device == 0)
        return kAudioHardwareBadDeviceError;
    const uint32_t outputs = ScopeChannels(p.device, kAudioObjectPropertyScopeOutput);
    std::printf("playing through \"%s\" (%u channels at %.0f Hz)\n", NameOf(p.device).c_str(),
                outputs, DeviceRate(p.device));
    std::fflush(stdout);
    if (!p.recordPath.empty() && p.captured.empty()) {
        p.inputChannels =
            std::max<uint32_t>(ScopeChannels(p.device, kAudioObjectPropertyScopeInput), 1);
        p.captured.assign(p.frames * p.inputChannels, 0.0f);
    }
    OSStatus status = 0;
    switch (p.api) {
        case EApi::IOProc:
            status = AudioDeviceCreateIOProcID(p.device, PlayProc, nullptr, &p.id);
            break;
        case EApi::Legacy:
            status = AudioDeviceAddIOProc(p.device, PlayProc, nullptr);
            p.id = PlayProc;
            break;
        case EApi::Block:
            if (!p.queue)
                p.queue = dispatch_queue_create("hx70-mac-play.io", DISPATCH_QUEUE_SERIAL);
            status = AudioDeviceCreateIOProcIDWithBlock(&p.id, p.device, p.queue, &g_block);
            break;
        case EApi::Queue: {
            AudioStreamBasicDescription format{};
            format.mSampleRate = p.song.rate;
            format.mFormatID = kAudioFormatLinearPCM;
            format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            format.mBytesPerPacket = 2 * p.song.channels;
            format.mFramesPerPacket = 1;
            format.mBytesPerFrame = 2 * p.song.channels;
            format.mChannelsPerFrame = p.song.channels;
            format.mBitsPerChannel = 16;
            // Callbacks on the main run loop, which the program runs while it plays.
            status = AudioQueueNewOutput(&format, RefillQueue, nullptr, CFRunLoopGetMain(),
                                         kCFRunLoopCommonModes, 0, &p.audioQueue);
            for (int i = 0; status == 0 && i < 3; ++i) {
                AudioQueueBufferRef buffer = nullptr;
                status =
                    AudioQueueAllocateBuffer(p.audioQueue, 2048 * 2 * p.song.channels, &buffer);
                if (status == 0) {
                    ++p.queuedBuffers;
                    RefillQueue(nullptr, p.audioQueue, buffer);
                }
            }
            if (status == 0)
                status = AudioQueueStart(p.audioQueue, nullptr);
            return status;
        }
    }
    if (status == 0)
        status = AudioDeviceStart(p.device, p.id);
    return status;
}

void Close() {
    Player& p = g_player;
    if (p.audioQueue) {
        AudioQueueStop(p.audioQueue, 1);
        AudioQueueDispose(p.audioQueue, 1);
        p.audioQueue = nullptr;
        // Its buffers went with it: a queue made anew counts only its own.
        p.queuedBuffers = 0;
        return;
    }
    if (p.id == nullptr)
        return;
    AudioDeviceStop(p.device, p.id);
    if (p.api == EApi::Legacy)
        AudioDeviceRemoveIOProc(p.device, PlayProc);
    else
        AudioDeviceDestroyIOProcID(p.device, p.id);
    p.id = nullptr;
}

OSStatus OnDevices(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*) {
    OSStatus status = 0;
    const std::vector<AudioObjectID> devices = Devices(&status);
    const bool gone = status == kAudioHardwareNotRunningError;
    if (!gone)
        std::printf("device list changed: %zu devices\n", devices.size());
    std::fflush(stdout);
    Player& p = g_player;
    const bool present = std::find(devices.begin(), devices.end(), p.device) != devices.end();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // A server back after it ended may give the device its old id: reopened all the same.
        const bool back = p.serverGone && !gone;
        p.serverGone = gone;
        if (p.finished || (present && !p.lost && !back))
            return 0;
        p.lost = true;
    }
    p.wake.notify_all();
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: hx70-mac-play [--app-name NAME] [--api ioproc|legacy|block|queue]\n"
                 "                     [--device NAME] [--record-input OUT.wav] [--follow]\n"
                 "                     [--report-patches] SONG.wav\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Player& p = g_player;
    std::string appName, songPath;
    bool reportPatches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--app-name" && (v = value())) {
            appName = v;
        } else if (arg == "--api" && (v = value())) {
            const std::string api = v;
            if (api == "ioproc")
                p.api = EApi::IOProc;
            else if (api == "legacy")
                p.api = EApi::Legacy;
            else if (api == "block")
                p.api = EApi::Block;
            else if (api == "queue")
                p.api = EApi::Queue;
            else
                return Usage();
        } else if (arg == "--device" && (v = value())) {
            p.deviceName = v;
        } else if (arg == "--record-input" && (v = value())) {
            p.recordPath = v;
        } else if (arg == "--follow") {
            p.follow = true;
        } else if (arg == "--report-patches") {
            reportPatches = true;
        } else if (!arg.empty() && arg[0] != '-' && songPath.empty()) {
            songPath = arg;
        } else {
            return Usage();
        }
    }
    if (songPath.empty())
        return Usage();
    // The application's name is read when the program registers at its start: a name given
    // here starts the program again with it.
    if (!appName.empty()) {
        const char* given = std::getenv("HX_MAC_APP_NAME");
        if (given == nullptr || appName != given) {
            setenv("HX_MAC_APP_NAME", appName.c_str(), 1);
            execv("/proc/self/exe", argv);
            std::perror("hx70-mac-play: cannot start again with the application name");
            return 1;
        }
        NSRunningApplication::RegisterWithBroker();
    }
    std::string why;
    if (!song_file::ReadSong(songPath, &p.song, &why)) {
        std::fprintf(stderr, "hx70-mac-play: %s\n", why.c_str());
        return 1;
    }
    p.frames = p.song.samples.size() / p.song.channels;

    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, OnDevices, nullptr);
    if (const OSStatus status = Open(); status != 0) {
        std::fprintf(stderr, "hx70-mac-play: cannot play through the device (status %d)\n",
                     int(status));
        return 1;
    }
    if (reportPatches) {
        // The HAL plug-ins were loaded at the first CoreAudio call: which entries they patched.
        char text[4096];
        const uint32_t patched = HxCoreAudioReportPatches(text, sizeof(text));
        std::fputs(text, stdout);
        std::printf("%u of 20 entries patched\n", patched);
        std::fflush(stdout);
    }
    // Asked to quit (the Mac shut down under it): the song ends where it is, the device is
    // let go and the program ends as after the song.
    NSRunningApplication::SetTerminationHandler([] {
        std::printf("asked to quit\n");
        std::fflush(stdout);
        Finish(0);
    });
    // The main run loop runs while the song plays; a watcher stops it when the song is over or
    // the device went away.
    CFRunLoopRef main = CFRunLoopGetMain();
    // The loop's own source: it keeps the loop running, and signalled it stops it.
    CFRunLoopSourceContext context{};
    context.perform = [](void*) { CFRunLoopStop(CFRunLoopGetCurrent()); };
    CFRunLoopSourceRef stopper = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(main, stopper, kCFRunLoopDefaultMode);
    std::thread watcher([main, stopper] {
        Player& q = g_player;
        std::unique_lock<std::mutex> guard(q.lock);
        while (true) {
            q.wake.wait(guard, [&] { return q.finished || q.lost; });
            if (q.finished)
                break;
            const bool serverGone = q.serverGone;
            guard.unlock();
            std::printf(serverGone ? "the sound server is not running\n"
                                   : "the device went away\n");
            std::fflush(stdout);
            Close();
            if (serverGone && !q.follow) {
                Finish(4);
                guard.lock();
                break;
            }
            if (!q.follow) {
                Finish(3);
                guard.lock();
                break;
            }
            // Waits for a device of the name to come back, then plays on from where it was.
            guard.lock();
            q.lost = false;
            while (!q.finished) {
                guard.unlock();
                const bool reopened = FindDevice() != 0 && Open() == 0;
                guard.lock();
                if (reopened)
                    break;
                q.wake.wait(guard, [&] { return q.finished || q.lost; });
                q.lost = false;
            }
            if (q.finished)
                break;
        }
        guard.unlock();
        CFRunLoopSourceSignal(stopper);
        CFRunLoopWakeUp(main);
    });
    CFRunLoopRun();
    watcher.join();
    CFRunLoopSourceInvalidate(stopper);
    CFRelease(stopper);
    Close();
    if (p.queue)
        dispatch_release(p.queue);
    if (!p.recordPath.empty()) {
        CoreAudioServer::CHalWavWriter writer;
        if (writer.Open(p.recordPath, p.inputChannels, uint32_t(p.song.rate), 0))
            writer.AppendFloats(p.captured.data(), p.capturedFrames.load() * p.inputChannels);
    }
    std::printf("played %zu of %zu frames\n", std::min(p.position.load(), p.frames), p.frames);
    return p.status;
}
