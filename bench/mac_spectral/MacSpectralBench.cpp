// Speed of the Mac engine's frequency-domain blocks per engine block of 512 frames at 48 kHz,
// through the test unit: each block alone on spectra, and the compared ones also with their
// forward and reverse FFT (the whole filter, as an outside filter does it). The noise reduction
// is set against SpeexDSP's preprocessor with denoising and WebRTC's noise suppressor, each over
// one second of mono noise at 48 kHz. Everything is printed per second of audio and as a
// fraction of the 10.67 ms block; compare.py adds ffmpeg's peers.
#include <benchmark/benchmark.h>

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mac/engine/blocks/ParametricEQBlock.h"
#include "mac/engine/blocks/VuvazOdizor2Block.h"
#include "mac/engine/blocks/VuvazOdizorBlock.h"
#include "mac/engine/blocks/tests/TestUnit.h"

using namespace HalvionQRT2;

namespace {

// Runs one engine block per iteration through a test unit, and the outside noise suppressors over
// a whole second per iteration. Block builds the unit a Case describes, wraps it in forward and
// inverse FFT units when framed, and times the run. SummaryReporter keeps the time of each
// successful run by benchmark name, and main, once all have run, scales the per-block times to a
// second of audio so that the two kinds can be compared.
constexpr size_t kBlock = 512;
constexpr unsigned long kRate = 48000;
constexpr double kBlockSeconds = double(kBlock) / double(kRate);

// The analyser cases have no output channels and report through a callback; these discard the
// reports.
void IgnoreBars(void*, SBP::VuvazOdizor::BarData* const*, uint64_t, uint64_t) {}
void IgnoreRadar(void*, const SBP::VuvazOdizor2::NotificationData*) {}

// The ten points of the equaliser case (compare.py gives ffmpeg's firequalizer the same).
const SBP::ParametricEQ::FrequencyGain kPoints[10] = {{31, 3},    {62, 2},   {125, -1},  {250, -3},
                                                      {500, 0},   {1000, 4}, {2000, -2}, {4000, 3},
                                                      {8000, -4}, {16000, 2}};

void Noise(float* p, size_t n, uint32_t& seed, float scale) {
    for (size_t i = 0; i < n; ++i) {
        // The seed is passed by reference, so successive channels continue one sequence and differ
        // from each other. Read as signed, a seed of 0x80000000 gives -scale.
        seed = seed * 1664525u + 1013904223u;
        p[i] = float(int32_t(seed)) * (scale / 2147483648.0f);
    }
}

// Channel counts become masks of the lowest bits, so 2 gives 0x3 and 8 gives 0xFF. A count of 0
// outputs marks an analyser and leaves the output mask empty.
struct Case {
    int kind;
    size_t ins, outs;
    bool framed;  // with the sine-windowed FFT pair (zero-padded for the equaliser)
};

void Block(benchmark::State& state, Case c) {
    const bool spectral = c.kind != eSBP_ClickSuppressor;
    Test::TestUnitSetup s;
    s.kind = ESignalBlockProcessor(c.kind);
    s.audio = {kBlock, 9, kRate};
    s.inMask = ChanMask((uint64_t(1) << c.ins) - 1);
    s.outMask = ChanMask((uint64_t(1) << c.outs) - 1);
    // Width is floats per sample or bin: spectra are complex and take 1024 floats per channel and
    // block, while the click suppressor takes 512 plain samples.
    s.nInWidth = s.nOutWidth = spectral ? 2 : 1;
    SBP::VuvazOdizor::StaticSettings vo{{sizeof(vo)}, &IgnoreBars, 1, 24};
    SBP::VuvazOdizor2::StaticSettings vo2{{sizeof(vo2)}, &IgnoreRadar, 24, 1};
    if (c.kind == eSBP_VuvazOdizor) {
        s.pStaticSettings = &vo;
        s.nStaticBytes = sizeof(vo);
    } else if (c.kind == eSBP_VuvazOdizor2) {
        s.pStaticSettings = &vo2;
        s.nStaticBytes = sizeof(vo2);
    }
    Test::CTestUnit unit, fwd, inv;
    if (unit.Create(s) != eResult_NoError) {
        state.SkipWithError("the unit was refused");
        return;
    }
    SBP::ParametricEQ::UserSettings peq;
    peq.userGains = {10, kPoints};
    if (c.kind == eSBP_ParametricEQ)
        unit.SetUserSettings(&peq, sizeof(peq));
    if (unit.Start() != eResult_NoError) {
        state.SkipWithError("the unit did not start");
        return;
    }
    // Picks the FFT pair by unit kind: the equaliser gets 4 and 5, the other framed blocks 8 and
    // 9.
    const int windowing = c.kind == eSBP_ParametricEQ ? 0 : 2;
    if (c.framed) {
        // The forward unit works on the block's input channels and the inverse on its outputs, so
        // the 2 to 8 upmix uses masks 0x3 and 0xFF. The inverse is created just when there are
        // outputs.
        Test::TestUnitSetup f = s, r = s;
        f.kind = ESignalBlockProcessor(4 + 2 * windowing);
        f.outMask = f.inMask;
        f.nInWidth = 1;
        f.nOutWidth = 2;
        r.kind = ESignalBlockProcessor(5 + 2 * windowing);
        r.inMask = r.outMask;
        r.nInWidth = 2;
        r.nOutWidth = 1;
        if (fwd.Create(f) != eResult_NoError || fwd.Start() != eResult_NoError ||
            (c.outs > 0 && (inv.Create(r) != eResult_NoError || inv.Start() != eResult_NoError))) {
            state.SkipWithError("the FFT pair was refused");
            return;
        }
    }
    uint32_t seed = 7;
    // Noise enters at the head of the path: as samples into the forward FFT when framed, otherwise
    // straight into the block as if it were a spectrum. It is filled once, outside the timed loop.
    Test::CTestUnit& first = c.framed ? fwd : unit;
    for (size_t k = 0; k < c.ins; ++k)
        Noise(first.Input(k), kBlock * first.Specs().nInWidth, seed, 0.25f);
    for (auto _ : state) {
        // The copies between units are timed along with the transforms.
        if (c.framed) {
            fwd.Run();
            for (size_t k = 0; k < c.ins; ++k)
                std::copy_n(fwd.Output(k), 2 * kBlock, unit.Input(k));
        }
        unit.Run();
        if (c.framed && c.outs > 0) {
            for (size_t k = 0; k < c.outs; ++k)
                std::copy_n(unit.Output(k), 2 * kBlock, inv.Input(k));
            inv.Run();
        }
        // An analyser has no output 0 to name, so its input stands in.
        benchmark::DoNotOptimize(c.outs > 0 ? unit.Output(0) : unit.Input(0));
    }
}

// One second of mono noise at 48 kHz, in 10 ms frames.
std::vector<int16_t> NoiseShorts() {
    std::vector<int16_t> v(kRate);
    uint32_t seed = 11;
    for (int16_t& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The shift keeps the top 12 bits with their sign, giving -2048 to 2047, about 24 dB below
        // full scale.
        x = int16_t(int32_t(seed) >> 20);
    }
    return v;
}

void BM_Speex_Denoise_1s(benchmark::State& state) {
    const std::vector<int16_t> in = NoiseShorts();
    std::vector<int16_t> frame(480);
    SpeexPreprocessState* pp = speex_preprocess_state_init(480, int(kRate));
    int on = 1;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    for (auto _ : state) {
        for (size_t i = 0; i + 480 <= in.size(); i += 480) {
            // The preprocessor overwrites its frame, so each is copied from the untouched input.
            // One pass covers 100 frames, the last starting at sample 47520.
            std::copy_n(&in[i], 480, frame.data());
            speex_preprocess_run(pp, frame.data());
        }
        benchmark::DoNotOptimize(frame.data());
    }
    speex_preprocess_state_destroy(pp);
}

void BM_WebRtc_NoiseSuppression_1s(benchmark::State& state) {
    const std::vector<int16_t> in = NoiseShorts();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = int(kRate);
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = 480;
    for (auto _ : state) {
        for (size_t i = 0; i + 480 <= in.size(); i += 480) {
            std::copy_n(&in[i], 480, frame.data_);
            // ProcessStream also works in place, on 10 ms frames, here 480 samples. After
            // SkipWithError the function has to leave the loop itself.
            if (apm->ProcessStream(&frame) != 0) {
                state.SkipWithError("WebRTC refused the 48 kHz frames");
                return;
            }
        }
        benchmark::DoNotOptimize(frame.data_);
    }
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // The adjusted time is in the benchmark's own unit, so the 1e-9 holds only while
                // these benchmarks keep the default nanoseconds; giving one another Unit would
                // spoil its summary. Repetitions share a name, and the last one stays.
                times[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e-9;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK_CAPTURE(Block, AmbientNR_1, Case{eSBP_AmbientNR, 1, 1, false});
BENCHMARK_CAPTURE(Block, AmbientNR_1_framed, Case{eSBP_AmbientNR, 1, 1, true});
BENCHMARK_CAPTURE(Block, UpMix8FromAny_2_to_8, Case{eSBP_UpMix8FromAny, 2, 8, false});
BENCHMARK_CAPTURE(Block, UpMix8FromAny_2_to_8_framed, Case{eSBP_UpMix8FromAny, 2, 8, true});
BENCHMARK_CAPTURE(Block, ParametricEQ_2, Case{eSBP_ParametricEQ, 2, 2, false});
BENCHMARK_CAPTURE(Block, ParametricEQ_2_framed, Case{eSBP_ParametricEQ, 2, 2, true});
BENCHMARK_CAPTURE(Block, Clarity_2, Case{eSBP_Clarity, 2, 2, false});
BENCHMARK_CAPTURE(Block, ClickSuppressor_2, Case{eSBP_ClickSuppressor, 2, 2, false});
BENCHMARK_CAPTURE(Block, UpMix3From2_2_to_3, Case{eSBP_UpMix3From2, 2, 3, false});
BENCHMARK_CAPTURE(Block, VuvazOdizor_8, Case{eSBP_VuvazOdizor, 8, 0, false});
BENCHMARK_CAPTURE(Block, VuvazOdizor2_8, Case{eSBP_VuvazOdizor2, 8, 0, false});
BENCHMARK(BM_Speex_Denoise_1s);
BENCHMARK(BM_WebRtc_NoiseSuppression_1s);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double blocksPerSecond = 1.0 / kBlockSeconds;
    std::printf(
        "\nPer second of audio (ms of processor time) and as fractions of the %.2f ms "
        "block:\n",
        kBlockSeconds * 1000);
    // A block time of 20 us prints as 1.875 ms/s (93.75 blocks a second) and 0.00188 of the block.
    // Names come out in the map's sorted order.
    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("Block/", 0) == 0)
            std::printf("  %-30s %8.3f ms/s  %.5f\n", name.c_str() + 6, 1000 * t * blocksPerSecond,
                        t / kBlockSeconds);
    }
    // The peer's time already covers a second, ours one block: 5 ms against 40 us gives 5 / 3.75 =
    // 1.33, and above 1 the peer is slower. Nothing is printed if either was filtered out or
    // failed.
    auto ratio = [&](const char* peer, const char* ours) {
        auto a = reporter.times.find(peer);
        auto b = reporter.times.find(ours);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("  %-32s %8.3f ms/s, ratio %s / ours (%s) %.2f\n", peer, 1000 * a->second,
                        peer, ours, a->second / (b->second * blocksPerSecond));
    };
    // The framed case is compared because the peers also take and return samples, with their
    // transforms inside the time. The strings must match the registered names exactly.
    ratio("BM_Speex_Denoise_1s", "Block/AmbientNR_1_framed");
    ratio("BM_WebRtc_NoiseSuppression_1s", "Block/AmbientNR_1_framed");
    benchmark::Shutdown();
    return 0;
}
