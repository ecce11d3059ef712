// CStreamEngine::ProcessBuffer on 5 ms transfers of 8-channel 48000 Hz 24-bit PCM with two sinks
// that touch every sample, as a render pipe runs it on every transfer. Prints the real-time
// factor per core (seconds of audio per second of work) and the ratio to a plain copy of the
// same bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/core/stream/StreamEngine.h"

namespace {

constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 240;  // 5 ms at 48000 Hz
// 240 frames of 8 channels at 3 bytes a sample make 5760 bytes. The frame count and kSeconds
// describe the same 5 ms and must change together.
constexpr ULONG kBytes = kFrames * kChannels * 3;
constexpr double kSeconds = 0.005;

// Writes the engine's current format directly, so the benchmark can process buffers without going
// through a stream start.
class CBenchEngine final : public CStreamEngine {
public:
    CBenchEngine() : CStreamEngine(1) {}
    void SetFormat(const WAVEFORMATEXTENSIBLE& f) { m_CurrentWaveFormat = f; }
};

// Scales every sample in place, the least work that still reads and writes all of them.
class CGainSink final : public ITerminalEventSink {
public:
    explicit CGainSink(float gain) : m_Gain(gain) {}
    HRESULT QueryInterface(REFIID, void**) override { return STATUS_INVALID_PARAMETER; }
    ULONG AddRef() override { return ++m_Refs; }
    // Only counts and never deletes, since the sinks are members of Setup and their storage ends
    // with it. The count starts at 1 for that owner.
    ULONG Release() override { return --m_Refs; }  // lives on the stack
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* f, PVOID buffers, ULONG frames) override {
        // The buffer is a table of pointers, one to each channel's own run of float samples, not
        // one interleaved block.
        float* const* channels = static_cast<float* const*>(buffers);
        for (ULONG c = 0; c < f->Format.nChannels; ++c)
            for (ULONG i = 0; i < frames; ++i)
                channels[c][i] *= m_Gain;
        return STATUS_SUCCESS;
    }
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }

private:
    float m_Gain;
    ULONG m_Refs = 1;
};

struct Setup {
    Setup() {
        engine = new (NonPagedPool, HX_TAG("Bnch")) CBenchEngine();
        // Takes the reference that the destructor gives back.
        engine->NonDelegatingAddRef();
        engine->Init(0);
        // The engine is initialised, then given its transfer buffers, format and sinks, all before
        // the first ProcessBuffer.
        engine->AllocateTransferBuffers();
        WAVEFORMATEXTENSIBLE f{};
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = kChannels;
        f.Format.nSamplesPerSec = 48000;
        f.Format.wBitsPerSample = 24;
        // One frame is 8 * 3 = 24 bytes, which gives 48000 * 24 = 1152000 bytes a second. The 22
        // in cbSize is the part of the extensible format after the basic header: 2 + 4 + 16 bytes.
        f.Format.nBlockAlign = kChannels * 3;
        f.Format.nAvgBytesPerSec = 48000 * f.Format.nBlockAlign;
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 24;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        engine->SetFormat(f);
        // The two gains cancel out, so data that goes through again and again neither fades nor
        // grows: 0.8 becomes 0.4 and then 0.8 again.
        engine->AddTerminalEventSink(&down);
        engine->AddTerminalEventSink(&up);
        data.resize(kBytes);
        // A fixed seed gives the same bytes in every run. The multiplication wraps modulo 2 to the
        // 32nd, and the top byte is used because the low bits of such a generator repeat quickly.
        // The first byte is 60.
        unsigned seed = 1;
        for (BYTE& b : data) {
            seed = seed * 1664525u + 1013904223u;
            b = BYTE(seed >> 24);
        }
        copy.resize(kBytes);
    }
    // This body runs before the members are destroyed, so both sinks still exist when the engine
    // is released.
    ~Setup() { engine->NonDelegatingRelease(); }
    CGainSink down{0.5f}, up{2.0f};
    CBenchEngine* engine;
    std::vector<BYTE> data, copy;
};

// Built on first use and then shared by both benchmarks and by main, so the same engine and data
// serve all measurements.
Setup& TheSetup() {
    static Setup s;
    return s;
}

void BM_ProcessBuffer(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        // The result is kept and memory is treated as read, so the compiler cannot drop the work.
        benchmark::DoNotOptimize(s.engine->ProcessBuffer(s.data.data(), kBytes));
        benchmark::ClobberMemory();
    }
    // As a rate, the seconds of audio are divided by the time taken: 1000 transfers are 5 s of
    // audio, and if they take 0.01 s the factor is 500.
    state.counters["realtime_factor"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_ProcessBuffer);

// The yardstick: the same 5760 bytes moved between two buffers with no processing.
void BM_PlainCopy(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        std::memcpy(s.copy.data(), s.data.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_PlainCopy);

// Average over all calls, the loop itself included. The number of calls must not be 0, as it is
// the divisor.
template <class F>
double SecondsPerCall(F f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // If a filter skipped both benchmarks, the setup is built here, still outside the timing.
    Setup& s = TheSetup();
    const int calls = 2000;
    const double hooks =
        SecondsPerCall([&] { s.engine->ProcessBuffer(s.data.data(), kBytes); }, calls);
    // A copy is far shorter than a pass through the engine, so ten times as many calls, 20000,
    // keep the clock readings a small part of the total.
    const double copy = SecondsPerCall(
        [&] {
            std::memcpy(s.copy.data(), s.data.data(), kBytes);
            benchmark::ClobberMemory();
        },
        calls * 10);
    // With 10 microseconds for a transfer and 0.1 for a copy, this prints a factor of 500 and
    // 100.0 times a copy.
    std::printf(
        "8 ch 48000 Hz 24-bit, 5 ms transfers, two sinks: real-time factor per core %.0f, "
        "%.1f times a plain copy of the same bytes\n",
        kSeconds / hooks, hooks / copy);
    benchmark::Shutdown();
    return 0;
}
