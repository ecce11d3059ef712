// A Mac client's output samples through the plug-in's two render chains, as the plug-in's IOProc
// hands them over: the client's list holds four times the device buffer's channels and bytes,
// and the frames rendered come from the list's declared size. Sample values are the input's own
// bits (NaN, infinities, denormals included). The device buffer is exactly its declared size, so
// a write past it is seen, and the bytes past what the chains may write must stay untouched.
//   byte 0: device channels (low 3 bits, plus one) and the pass-through chain (bit 3)
//   bytes 1-2: the device buffer's declared size in bytes (little-endian)
//   bytes 3-: the client's samples, repeated to fill its buffer in each of three cycles
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/Source/APO_PlugIn/IOProcData.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr int kCycles = 3;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    HalvionQRT2::Initialize();
    CQRTClientRender::Register();
    CQRTClientRenderGlobal::Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint32_t deviceChannels = (data[0] & 7u) + 1;
    const bool passthrough = (data[0] & 8u) != 0;
    const uint32_t deviceBytes = uint32_t(data[1]) | uint32_t(data[2]) << 8;
    const uint8_t* samples = data + 3;
    const size_t sampleBytes = size - 3;

    CIOProcData wrapper(nullptr, nullptr, 77, 0x0701, 0x2F70, nullptr, false, passthrough);
    wrapper.Init();
    wrapper.InitAudioBufferList(1, 4 * deviceChannels, 4 * deviceBytes, false);
    AudioBufferList* client = wrapper.ClientOutputList();
    if (client->mNumberBuffers != 1)
        return 0;
    AudioBuffer& own = client->mBuffers[0];
    if (own.mData == nullptr || own.mNumberChannels == 0)
        return 0;
    // The device's buffer: exactly its declared size.
    std::unique_ptr<uint8_t[]> device(new uint8_t[deviceBytes ? deviceBytes : 1]);
    std::memset(device.get(), kCanary, deviceBytes);
    const uint32_t frames = own.mDataByteSize / own.mNumberChannels / 4;
    const uint32_t written = deviceChannels == 1 ? 1 : 2;
    // As the plug-in's cycle: a render that would overrun the device buffer is skipped.
    if (uint64_t(frames) * written * 4 > deviceBytes)
        return 0;
    // A few cycles of one stream, so that the samples get through the chains' latency and
    // whatever they leave in the chains' state meets the next cycle.
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (sampleBytes > 0) {
            auto* out = static_cast<uint8_t*>(own.mData);
            for (size_t at = 0; at + 4 <= own.mDataByteSize; at += 4)
                for (size_t b = 0; b < 4; ++b)
                    out[at + b] = samples[(cycle * 7 + at + b) % sampleBytes];
        }
        wrapper.SetOutputBufferSize(frames, own.mNumberChannels, 48000, deviceChannels);
        wrapper.ProcessOutputBuffer(static_cast<float*>(own.mData),
                                    reinterpret_cast<float*>(device.get()));
        for (size_t at = size_t(frames) * written * 4; at < deviceBytes; ++at)
            if (device[at] != kCanary)
                Fail("the render wrote past the frames it was given");
    }
    return 0;
}
