// Speed of the Mac engine's signal blocks per engine block of 512 frames at 48 kHz.
// - Each FFT pair (forward kind, then its reverse kind) on 8 real channels or 4 complex pairs,
//   against the same framing, windowing and overlap-add written over FFTW's 1024-point plans
//   (r2c/c2r for the real kinds, c2c for the complex ones, FFTW_MEASURE). The ratio is printed
//   per kind.
// - Mix 8 -> 1, Dispatch 1 -> 8, Delay on 8 channels and GainMatrix 8 x 8, printed as fractions
//   of the 10.67 ms that the block lasts.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/tests/TestUnit.h"

using namespace HalvionQRT2;

namespace {

constexpr size_t kB = 512;
// Twice the block, so that a frame holds either two consecutive blocks or one block and its zero
// padding. The half-frame overlap in FFTWPeer rests on this factor.
constexpr size_t kN = 2 * kB;
constexpr size_t kChannels = 8;
constexpr double kBlockSeconds = double(kB) / 48000.0;

// Sets the lowest n bits: FirstN(8) is 0xFF and FirstN(1) is 1. n must stay below 64, since
// shifting a 64-bit value by its full width is undefined.
ChanMask FirstN(size_t n) {
    return ChanMask((uint64_t(1) << n) - 1);
}

// The widths count floats per frame of the block: with 512 frames, width 1 gives the 512 samples
// of a signal and width 2 the 1024 floats of a spectrum.
Test::TestUnitSetup BenchSetup(int kind, size_t ins, size_t outs, size_t inWidth, size_t outWidth) {
    Test::TestUnitSetup s;
    s.kind = ESignalBlockProcessor(kind);
    s.audio = {kB, 9, 48000};
    s.inMask = FirstN(ins);
    s.outMask = FirstN(outs);
    s.nInWidth = inWidth;
    s.nOutWidth = outWidth;
    return s;
}

// A linear congruential generator that wraps modulo 2^32. The state is read as a signed number and
// scaled by 2^-31, so the samples lie in [-1, 1]. Seed 1 first becomes 1015568748, which gives
// about 0.473. The same seed repeats the same noise on every run.
void Noise(float* p, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = float(int32_t(seed)) * (1.0f / 2147483648.0f);
    }
}

// The argument is the forward kind, and the reverse kind is the next number. Both units are
// created and started before the loop, so their setup isn't timed.
void HxFFTPair(benchmark::State& state) {
    const int kind = int(state.range(0));
    Test::CTestUnit fwd, rev;
    if (fwd.Create(BenchSetup(kind, kChannels, kChannels, 1, 2)) != eResult_NoError ||
        fwd.Start() != eResult_NoError ||
        rev.Create(BenchSetup(kind + 1, kChannels, kChannels, 2, 1)) != eResult_NoError ||
        rev.Start() != eResult_NoError) {
        state.SkipWithError("the units did not start");
        return;
    }
    for (size_t k = 0; k < kChannels; ++k)
        Noise(fwd.Input(k), kB, uint32_t(k + 1));
    for (auto _ : state) {
        fwd.Run();
        for (size_t k = 0; k < kChannels; ++k) {
            // The forward output has width 2, hence kN floats per channel. This copy runs inside
            // the timed loop, so its 32 KB per iteration count towards the pair's time.
            std::memcpy(rev.Input(k), fwd.Output(k), kN * sizeof(float));
        }
        rev.Run();
        benchmark::DoNotOptimize(rev.Output(0));
    }
}

// The same framing over FFTW: per channel the previous and current block, the window, the
// transform and back, the 1/N scale and the overlap-add (or overlap-save).
struct FFTWPeer {
    // 0 pads the block with zeros and overlap-adds, 1 takes the full unwindowed frame and keeps
    // its second half, and 2 applies the sine window before and after the transforms and
    // overlap-adds.
    int windowing;
    bool complex;
    // The plans keep the address of frame's data, so frame must not be resized once they exist.
    // saved carries each channel's second half-frame from one Run to the next.
    std::vector<float> history, window, frame, frame2, out, saved, spectrum;
    fftwf_complex* c = nullptr;
    fftwf_complex* c2 = nullptr;
    fftwf_plan fwd = nullptr, inv = nullptr;

    FFTWPeer(int w, bool cplx) : windowing(w), complex(cplx) {
        history.resize(kChannels * kN);
        Noise(history.data(), history.size(), 3);
        window.resize(kN);
        // The angle is k * pi / 1024. The window is applied twice, in Frame and in Emit, so the
        // overlapping halves add up to sin^2 + cos^2 = 1. At k = 256 and k = 768 both values are
        // 0.7071, and 0.5 + 0.5 gives the signal back at its own level.
        for (size_t k = 0; k < kN; ++k)
            window[k] = std::sin(float(k) * 1.5707964f / float(kB));
        frame.resize(kN);
        frame2.resize(kN);
        out.resize(kChannels * kB);
        saved.resize(kChannels * kB);
        spectrum.resize(kChannels * kN);
        c = fftwf_alloc_complex(kN);
        c2 = fftwf_alloc_complex(kN);
        if (complex) {
            // FFTW_MEASURE runs trial transforms that overwrite the planned arrays, so they get
            // their real contents only in Run. The history isn't one of them and keeps its noise.
            fwd = fftwf_plan_dft_1d(int(kN), c, c2, FFTW_FORWARD, FFTW_MEASURE);
            inv = fftwf_plan_dft_1d(int(kN), c2, c, FFTW_BACKWARD, FFTW_MEASURE);
        } else {
            fwd = fftwf_plan_dft_r2c_1d(int(kN), frame.data(), c, FFTW_MEASURE);
            inv = fftwf_plan_dft_c2r_1d(int(kN), c, frame.data(), FFTW_MEASURE);
        }
    }
    ~FFTWPeer() {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(c);
        fftwf_free(c2);
    }
    // x points to the kN history samples of one channel. Windowing 0 reads only the first kB of
    // them.
    void Frame(const float* x, float* f) {
        if (windowing == 0) {
            std::memcpy(f, x, kB * sizeof(float));
            std::memset(f + kB, 0, kB * sizeof(float));
        } else if (windowing == 1) {
            std::memcpy(f, x, kN * sizeof(float));
        } else {
            for (size_t i = 0; i < kN; ++i)
                f[i] = x[i] * window[i];
        }
    }
    void Emit(size_t k, float* y) {
        // FFTW doesn't normalise, so a forward and an inverse transform together multiply the
        // signal by 1024.
        const float scale = 1.0f / float(kN);
        float* o = &out[k * kB];
        // Overlap-save: the first half of the frame is dropped and nothing is carried over, so
        // saved stays untouched.
        if (windowing == 1) {
            for (size_t i = 0; i < kB; ++i)
                o[i] = y[kB + i] * scale;
            return;
        }
        float* s = &saved[k * kB];
        for (size_t i = 0; i < kN; ++i) {
            y[i] *= scale;
            if (windowing == 2)
                y[i] *= window[i];
        }
        // The tail left by the channel's previous frame is added to the first half, then replaced
        // by this frame's second half. s[i] has to be read before it is overwritten.
        for (size_t i = 0; i < kB; ++i) {
            o[i] = y[i] + s[i];
            s[i] = y[kB + i];
        }
    }
    void Run() {
        if (!complex) {
            for (size_t k = 0; k < kChannels; ++k) {
                Frame(&history[k * kN], frame.data());
                fftwf_execute(fwd);
                // This must come before the inverse, because a c2r transform destroys its input by
                // default. The 1024 floats are bins 0 to 511; the inverse reads c itself, which
                // also holds bin 512.
                std::memcpy(&spectrum[k * kN], c, kN * sizeof(float));  // the block's output
                fftwf_execute(inv);
                Emit(k, frame.data());
            }
            return;
        }
        // Two real channels travel as the real and imaginary parts of one complex signal, so four
        // transforms each way serve eight channels. The transforms are linear, and the inverse
        // returns the two channels apart again.
        for (size_t k = 0; k + 1 < kChannels; k += 2) {
            Frame(&history[k * kN], frame.data());
            Frame(&history[(k + 1) * kN], frame2.data());
            for (size_t i = 0; i < kN; ++i) {
                c[i][0] = frame[i];
                c[i][1] = frame2[i];
            }
            fftwf_execute(fwd);
            for (size_t i = 0; i < kN; ++i) {  // split over the two channels, as the blocks do
                spectrum[k * kN + i] = c2[i][0];
                spectrum[(k + 1) * kN + i] = c2[i][1];
            }
            fftwf_execute(inv);
            for (size_t i = 0; i < kN; ++i) {
                frame[i] = c[i][0];
                frame2[i] = c[i][1];
            }
            Emit(k, frame.data());
            Emit(k + 1, frame2.data());
        }
    }
};

void FftwFFTPair(benchmark::State& state) {
    const int kind = int(state.range(0));
    // Kinds 4, 6 and 8 give windowing 0, 1 and 2 with real transforms; 10, 12 and 14 give the same
    // three with complex ones. For 14, (14 - 4) % 6 = 4, and half of it is 2. Planning happens
    // here, outside the timed loop.
    FFTWPeer peer(((kind - 4) % 6) / 2, kind >= 10);
    for (auto _ : state) {
        peer.Run();
        benchmark::DoNotOptimize(peer.out.data());
    }
}

void Routing(benchmark::State& state, int kind, size_t ins, size_t outs) {
    Test::TestUnitSetup s = BenchSetup(kind, ins, outs, 1, 1);
    // Holds the bytes of the chosen settings struct. The structs end with their branches while the
    // setup stores only a pointer, so the bytes are copied to a buffer that lives as long as the
    // function.
    std::vector<uint8_t> st;
    if (kind == eSBP_Mix || kind == eSBP_Dispatch) {
        SBP::Mix::StaticSettings m{{sizeof(m)}, 2};
        st.assign(reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + sizeof(m));
    } else if (kind == eSBP_Delay) {
        SBP::Delay::StaticSettings d{};
        d.header.nBytes = sizeof(d);
        d.maxDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(kB));
        d.defaultDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(100));
        st.assign(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof(d));
    } else {
        SBP::GainMatrix::StaticSettings g{};
        g.header.nBytes = sizeof(g);
        g.nMaxInputs = ins;
        g.nMaxOutputs = outs;
        st.assign(reinterpret_cast<uint8_t*>(&g), reinterpret_cast<uint8_t*>(&g) + sizeof(g));
    }
    // Taken only after the branches have filled st, since assign may move its storage.
    s.pStaticSettings = st.data();
    s.nStaticBytes = st.size();
    s.gain = 0.8f;
    Test::CTestUnit unit;
    if (unit.Create(s) != eResult_NoError || unit.Start() != eResult_NoError) {
        state.SkipWithError("the unit did not start");
        return;
    }
    if (kind == eSBP_GainMatrix) {  // a dense matrix
        // The record is two 64-bit counts, inputs then outputs, followed by one float per
        // crosspoint: 16 + 64 * 4 = 272 bytes for 8 x 8. The gains run from 0.1 to 0.73, so no
        // crosspoint is zero.
        std::vector<uint8_t> record(16 + ins * outs * 4);
        const uint64_t counts[2] = {ins, outs};
        std::memcpy(record.data(), counts, 16);
        for (size_t i = 0; i < ins * outs; ++i) {
            const float g = 0.1f + 0.01f * float(i);
            std::memcpy(&record[16 + 4 * i], &g, 4);
        }
        unit.SetUserSettings(record.data(), record.size());
    }
    for (size_t k = 0; k < ins; ++k)
        Noise(unit.Input(k), kB, uint32_t(k + 7));
    for (auto _ : state) {
        unit.Run();
        benchmark::DoNotOptimize(unit.Output(0));
    }
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregates such as means and runs that ended in an error are left out. With
            // repetitions, a later run of the same name replaces the earlier one.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e-9;  // ns -> s
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

// Steps over the even forward kinds only. The argument ends up in the benchmark's name, as in
// HxFFTPair/4, and main looks the times up by that name.
BENCHMARK(HxFFTPair)->DenseRange(4, 14, 2);
BENCHMARK(FftwFFTPair)->DenseRange(4, 14, 2);
// The second macro argument becomes the part of the name after the slash, so it has to match the
// strings in main's routing list.
BENCHMARK_CAPTURE(Routing, Mix_8_to_1, int(eSBP_Mix), 8, 1);
BENCHMARK_CAPTURE(Routing, Dispatch_1_to_8, int(eSBP_Dispatch), 1, 8);
BENCHMARK_CAPTURE(Routing, Delay_8, int(eSBP_Delay), 8, 8);
BENCHMARK_CAPTURE(Routing, GainMatrix_8x8, int(eSBP_GainMatrix), 8, 8);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time = [&](const std::string& name) {
        // A benchmark that was filtered out or failed has no entry. It yields 0, which the
        // printing loops below take as a reason to skip the line.
        auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    std::printf("\nFFT pairs per 512-frame block, CPU time ratio to the same framing over FFTW:\n");
    for (int kind = 4; kind <= 14; kind += 2) {
        const double a = time("HxFFTPair/" + std::to_string(kind));
        const double b = time("FftwFFTPair/" + std::to_string(kind));
        if (a > 0 && b > 0) {
            std::printf("  kinds %2d/%-2d (%s, windowing %d)  %7.2f\n", kind, kind + 1,
                        kind >= 10 ? "complex, 4 pairs" : "real, 8 channels", ((kind - 4) % 6) / 2,
                        a / b);
        }
    }
    std::printf("\nRouting blocks as fractions of the %.2f ms a 512-frame block lasts at 48 kHz:\n",
                kBlockSeconds * 1000);
    for (const char* name : {"Routing/Mix_8_to_1", "Routing/Dispatch_1_to_8", "Routing/Delay_8",
                             "Routing/GainMatrix_8x8"}) {
        const double t = time(name);
        // name + 8 skips the "Routing/" prefix. A time of 10.67 microseconds would print as
        // 0.00100, a thousandth of the block.
        if (t > 0)
            std::printf("  %-26s %.5f\n", name + 8, t / kBlockSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
