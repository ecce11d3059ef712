// A fuzzed test-sound file as the configuration library reads it before playing it. A file it
// takes must give whole frames of a channel count and rate it can play, every sample from inside
// the file's data chunk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string.h>
#include <vector>

#include "platform/vendor/cfglink/CfglinkWave.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the file's end is one past the block.
    std::vector<BYTE> bytes(data, data + size);
    std::vector<int16_t> samples;
    ULONG channels = 0, rate = 0;
    if (!hx::vendor::cfglink::ParseTestSoundWave(bytes.data(), bytes.size(), &samples, &channels,
                                                 &rate))
        return 0;
    if (channels < 1 || channels > 8)
        Fail("a file taken with a channel count the library cannot play");
    if (rate < 8000 || rate > 192000)
        Fail("a file taken with a rate the library cannot play");
    if (samples.empty() || samples.size() % channels != 0)
        Fail("a file taken without whole frames");
    if (samples.size() * 2 > size)
        Fail("a file gave more samples than it holds");
    // The samples are the file's own bytes, somewhere after its header.
    const BYTE* at = static_cast<const BYTE*>(
        ::memmem(bytes.data() + 12, size - 12, samples.data(), samples.size() * 2));
    if (!at)
        Fail("the samples are not the file's bytes");
    return 0;
}
