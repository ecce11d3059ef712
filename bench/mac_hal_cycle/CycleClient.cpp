// A client process of the cycle benchmark: one IOProc on the named device that writes a tone,
// started until its standard input closes. It says "ready" once the IOProc is started.
#include <CoreAudio/CoreAudio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills every output buffer with interleaved float samples, the same value on each channel. The
// phase comes from the cycle's sample time rather than from a counter, so no state is kept between
// calls. A step of 0.0628 rad per frame is a period of about 100 frames, roughly 480 Hz at 48 kHz.
OSStatus Tone(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
              const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*, void*) {
    for (uint32_t b = 0; b < output->mNumberBuffers; ++b) {
        AudioBuffer& buffer = output->mBuffers[b];
        auto* data = static_cast<float*>(buffer.mData);
        // Also keeps a buffer with no channels from causing a division by zero below.
        if (data == nullptr || buffer.mNumberChannels == 0)
            continue;
        // Four bytes per float sample: 4096 bytes on 2 channels are 512 frames.
        const uint32_t frames = buffer.mDataByteSize / (4 * buffer.mNumberChannels);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < buffer.mNumberChannels; ++c)
                data[f * buffer.mNumberChannels + c] =
                    0.1f * std::sin(float(now->mSampleTime + f) * 0.0628f);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices,
                                          kAudioObjectPropertyScopeGlobal, 0};
    uint32_t size = 0;
    // Asks for the byte size first, so that the id list can be allocated before it is fetched.
    AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size);
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, ids.data());
    AudioObjectID device = 0;
    for (AudioObjectID id : ids) {
        const AudioObjectPropertyAddress name{kAudioObjectPropertyName,
                                              kAudioObjectPropertyScopeGlobal, 0};
        CFStringRef text = nullptr;
        uint32_t textSize = sizeof(text);
        // Fresh for each device, so a failed name query cannot leave the previous device's name to
        // be compared.
        char buffer[256] = {};
        if (AudioObjectGetPropertyData(id, &name, 0, nullptr, &textSize, &text) == 0 && text) {
            CFStringGetCString(text, buffer, sizeof(buffer), kCFStringEncodingUTF8);
            // The name is handed over with a reference that the caller owns.
            CFRelease(text);
        }
        if (std::strcmp(buffer, argv[1]) == 0)
            device = id;
    }
    AudioDeviceIOProcID proc = nullptr;
    // Tested left to right, so nothing is created without a device and nothing started without an
    // IOProc.
    if (device == 0 || AudioDeviceCreateIOProcID(device, Tone, nullptr, &proc) != 0 ||
        AudioDeviceStart(device, proc) != 0) {
        std::printf("error\n");
        return 1;
    }
    std::printf("ready\n");
    // On a pipe, standard output is fully buffered; without the flush the parent would go on
    // waiting for this line.
    std::fflush(stdout);
    char line[64];
    // Blocks until the parent closes its end of the pipe; the content of any line is ignored.
    while (std::fgets(line, sizeof(line), stdin)) {
    }
    // IO is stopped before the IOProc that serves it is destroyed.
    AudioDeviceStop(device, proc);
    AudioDeviceDestroyIOProcID(device, proc);
    return 0;
}
