// The headphone render pipe's work on one 5 ms transfer of an 8-channel 16-bit 48000 Hz client
// (the client's copy for code 3, CStreamEngine::ProcessBuffer, the peak limiter on 8 channels
// and the reduction to two), as a real-time factor per core; and the limiter alone on the same
// samples as a ratio to a plain ippsMulC_32f gain pass. The bus's part is not in it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <ipp.h>

#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/uac/processing/StreamPeakLimiter.h"

namespace {

// Drives three workloads (a whole headphone transfer, the limiter alone, a plain gain) against one
// shared Setup, which is built the first time TheSetup is called. main runs a single transfer
// first and stops if its output isn't silent, then lets Google Benchmark time the registered
// cases. Afterwards it times the same three functions again with SecondsPerCall, because the
// summary line needs their figures side by side.
constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 240;  // 5 ms at 48000 Hz
// 240 frames * 8 channels * 2 bytes = 3840 bytes. The five packets divide that evenly into 768
// bytes (48 frames, 1 ms) each, so no bytes are left over.
constexpr ULONG kBytes = kFrames * kChannels * 2;
constexpr ULONG kPackets = 5;
constexpr double kSeconds = 0.005;

class CBenchPipe final : public CHeadphoneRenderPipe {
public:
    CBenchPipe() : CHeadphoneRenderPipe(1, 1) {}
    // As StartStreaming leaves it: the current format, also the limiter's.
    void SetFormat(const WAVEFORMATEXTENSIBLE& f) {
        m_CurrentWaveFormat = f;
        if (m_pLimiter)
            m_pLimiterOps->SetFormat(m_pLimiter, &f);
    }
    void Work(TransferRequest* request, PURB urb, const std::vector<BYTE>& client) {
        // The result lands in this same buffer, so it is refilled on each call; otherwise a
        // transfer would start from the previous one's output.
        memcpy(request->Buffer, client.data(), kBytes);  // what the owner's code 3 does
        request->Length = kBytes;
        auto& iso = urb->UrbIsochronousTransfer;
        for (ULONG i = 0; i < kPackets; ++i) {
            iso.IsoPacket[i].Offset = i * kBytes / kPackets;
            iso.IsoPacket[i].Length = kBytes / kPackets;
        }
        ProcessBuffer(request->Buffer, kBytes);
        AfterProcessing(request, urb, kPackets);
    }
};

struct Setup {
    Setup() {
        CCyclicControl::SetLimiterOps(StreamPeakLimiterOps());
        pipe = new (NonPagedPool, HX_TAG("Bnch")) CBenchPipe();
        pipe->NonDelegatingAddRef();
        pipe->Start(0, nullptr);
        WAVEFORMATEXTENSIBLE f{};
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = kChannels;
        f.Format.nSamplesPerSec = 48000;
        f.Format.wBitsPerSample = 16;
        f.Format.nBlockAlign = kChannels * 2;
        f.Format.nAvgBytesPerSec = 48000 * f.Format.nBlockAlign;
        // Counts the bytes that follow the plain WAVEFORMATEX part: 2 for Samples, 4 for the
        // channel mask and 16 for the SubFormat GUID.
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 16;
        // Eight bits are set, one for each channel: 0x3F gives six and 0x600 the two side
        // speakers.
        f.dwChannelMask = 0x63F;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        pipe->AddFormat(&f, 1);
        pipe->AllocateTransferBuffers();
        pipe->SetFormat(f);
        client.resize(kBytes);
        unsigned seed = 1;
        for (BYTE& b : client) {
            // The unsigned product wraps modulo 2^32, and the fixed seed gives the same noise in
            // every run. The top byte is taken because the low bits of such a generator repeat
            // quickly; the first byte is 60.
            seed = seed * 1664525u + 1013904223u;
            b = BYTE(seed >> 24);
        }
        buffer.resize(kBytes);
        urb.resize(sizeof(_URB_ISOCH_TRANSFER) + 12 * kPackets);
        // The request keeps raw pointers into urb and buffer, so neither vector may be resized
        // after this.
        request =
            TransferRequest{nullptr, reinterpret_cast<PURB>(urb.data()), pipe, 0, buffer.data(), 0};
        limiter = static_cast<CStreamPeakLimiter*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(CStreamPeakLimiter), HX_TAG("Bnch")));
        // Pool memory arrives without a constructor having run, so it is zeroed before Init and
        // given back through Destroy, not delete.
        memset(static_cast<void*>(limiter), 0, sizeof(CStreamPeakLimiter));
        limiter->Init();
        limiter->Allocate();
        limiter->SetGain(1.0f);
        limiter->SetLevel(1.0f);
        limiter->SetFormat(&f);
        for (ULONG c = 0; c < kChannels; ++c) {
            planar[c].resize(kFrames);
            // A sawtooth from -1.00 to 0.99, shifted by 0.01 per channel: i = 10, c = 3 gives 373
            // % 200 = 173, hence 0.73.
            for (ULONG i = 0; i < kFrames; ++i)
                planar[c][i] = float((i * 37 + c) % 200) / 100.0f - 1.0f;
            table[c] = planar[c].data();
            gained[c].resize(kFrames);
        }
    }
    ~Setup() {
        CStreamPeakLimiter::Destroy(limiter);
        pipe->NonDelegatingRelease();
    }
    CBenchPipe* pipe;
    std::vector<BYTE> client, buffer, urb;
    TransferRequest request{};
    CStreamPeakLimiter* limiter;
    std::vector<float> planar[kChannels];
    std::vector<float> gained[kChannels];
    float* table[kChannels];
};

Setup& TheSetup() {
    static Setup s;
    return s;
}

void HeadphoneTransfer() {
    Setup& s = TheSetup();
    KIRQL old;
    // TheSetup is called before the raise, so a first call builds the pipe and its buffers at the
    // caller's IRQL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    s.pipe->Work(&s.request, s.request.Urb, s.client);
    KeLowerIrql(old);
}

void Limiter() {
    Setup& s = TheSetup();
    s.limiter->Process(s.table, kFrames);
}

void PlainGain() {
    Setup& s = TheSetup();
    for (ULONG c = 0; c < kChannels; ++c)
        ippsMulC_32f(s.table[c], 0.5f, s.gained[c].data(), int(kFrames));
}

void BM_HeadphoneTransfer(benchmark::State& state) {
    for (auto _ : state) {
        HeadphoneTransfer();
        benchmark::ClobberMemory();
    }
    // kIsRate divides the audio seconds by the measured time: at 10 us per transfer, 0.005 /
    // 0.00001 = 500.
    state.counters["realtime_factor"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadphoneTransfer);

void BM_Limiter(benchmark::State& state) {
    for (auto _ : state) {
        Limiter();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Limiter);

void BM_PlainGain(benchmark::State& state) {
    for (auto _ : state) {
        PlainGain();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainGain);

template <class F>
double SecondsPerCall(F f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        f();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    // The first transfer leaves the limiter's delay line: nothing but silence yet.
    HeadphoneTransfer();
    // The stereo result fills a quarter of the buffer: 240 frames * 2 channels * 2 bytes = 960
    // bytes. The client's bytes are noise, so a nonzero byte here means samples came through
    // undelayed. Only the very first transfer can show this.
    for (ULONG i = 0; i < kBytes / 4; ++i)
        if (TheSetup().buffer[i] != 0) {
            std::printf("the headphone pipe did not run its limiter\n");
            return 1;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double transfer = SecondsPerCall(HeadphoneTransfer, 2000);
    const double limiter = SecondsPerCall(Limiter, 2000);
    // SecondsPerCall returns a mean, so the larger call count doesn't skew the ratio to the
    // limiter.
    const double gain = SecondsPerCall(PlainGain, 20000);
    std::printf(
        "headphone pipe, 8 ch 16-bit 48000 Hz, 5 ms transfers: real-time factor per core %.0f; "
        "limiter on 8 channels %.1f times a plain ippsMulC_32f gain pass\n",
        kSeconds / transfer, limiter / gain);
    benchmark::Shutdown();
    return 0;
}
