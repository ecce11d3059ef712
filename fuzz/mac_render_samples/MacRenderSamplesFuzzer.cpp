// A Mac client's output samples through the plug-in's two render chains, as the plug-in's IOProc
// hands them over: the client's list holds four times the device buffer's channels and bytes,
// and the frames rendered come from the list's declared size. Sample values are the input's own
// bits (NaN, infinities, denormals included). The device buffer is exactly its declared size, so
// a write past it is seen, and the bytes past what the chains may write must stay untouched.
//   byte 0: device channels (low 3 bits, plus one) and the pass-through chain (bit 3)
//   bytes 1-2: the device buffer's declared size in bytes (little-endian, below 16 KiB)
//   bytes 3-: the client's samples, repeated to fill its buffer in each of three cycles
// One wrapper per device channel count and chain is made, initialised and formatted once for
// the run, as a fixture is: laying out the chains is most of a wrapper's making, and it depends
// on the channels, the rate and the device side, not on the frame count. Each input flushes the
// chains' state, so that it starts where the first input did, and renders its own frame count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/Source/APO_PlugIn/IOProcData.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr int kCycles = 3;
constexpr uint32_t kRate = 48000;
// Declared sizes below 16 KiB: up to 4,095 frames of a mono device, eight of the chains' blocks.
constexpr uint32_t kSizeMask = 0x3FFF;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// `bytes` of the samples repeated from `from` on: out[i] = samples[(from + i) % count].
void Fill(uint8_t* out, size_t bytes, const uint8_t* samples, size_t count, size_t from) {
    for (size_t at = 0; at < bytes;) {
        const size_t n = std::min(bytes - at, count - from);
        std::memcpy(out + at, samples + from, n);
        at += n;
        from = 0;
    }
}

// The wrappers of the run, by device channels (1-8) and chain. They go at exit before the
// engine library's own statics (the list of live engines their release looks in) do.
CIOProcData* g_wrappers[16] = {};

void ReleaseWrappers() {
    for (CIOProcData*& w : g_wrappers) {
        delete w;
        w = nullptr;
    }
}

CIOProcData& WrapperFor(uint32_t deviceChannels, bool passthrough) {
    static const bool registered = [] { return std::atexit(ReleaseWrappers) == 0; }();
    (void)registered;
    CIOProcData*& slot = g_wrappers[(deviceChannels - 1) | (passthrough ? 8 : 0)];
    if (!slot) {
        slot = new CIOProcData(nullptr, nullptr, 77, 0x0701, 0x2F70, nullptr, false, passthrough);
        slot->Init();
        // Any size formats the chains; the inputs' own sizes follow without a new format.
        slot->InitAudioBufferList(1, 4 * deviceChannels, 4 * 4 * deviceChannels * 64, false);
        AudioBufferList* client = slot->ClientOutputList();
        if (client->mNumberBuffers == 1 && client->mBuffers[0].mNumberChannels != 0)
            slot->SetOutputBufferSize(64, client->mBuffers[0].mNumberChannels, kRate,
                                      deviceChannels);
    }
    return *slot;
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
    const uint32_t deviceBytes = (uint32_t(data[1]) | uint32_t(data[2]) << 8) & kSizeMask;
    const uint8_t* samples = data + 3;
    const size_t sampleBytes = size - 3;

    CIOProcData& wrapper = WrapperFor(deviceChannels, passthrough);
    if (wrapper.m_outChannels == 0)
        return 0;  // the chains could not be formatted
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
    // The cycle's frame count, the chains' format kept (a size change alone would format them
    // again, with the same layout).
    wrapper.m_outFrames = frames;
    wrapper.m_pRender->Flush();
    wrapper.m_pRenderGlobal->Flush();
    // A few cycles of one stream, so that the samples get through the chains' latency and
    // whatever they leave in the chains' state meets the next cycle.
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (sampleBytes > 0)
            Fill(static_cast<uint8_t*>(own.mData), own.mDataByteSize & ~3u, samples, sampleBytes,
                 (size_t(cycle) * 7) % sampleBytes);
        wrapper.ProcessOutputBuffer(static_cast<float*>(own.mData),
                                    reinterpret_cast<float*>(device.get()));
        for (size_t at = size_t(frames) * written * 4; at < deviceBytes; ++at)
            if (device[at] != kCanary)
                Fail("the render wrote past the frames it was given");
    }
    return 0;
}
