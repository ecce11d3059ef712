// 10 s of stereo 16-bit audio from 44100 to 48000 Hz float, in 10 ms blocks as a stream pipe
// delivers them: the driver's format chain (CDspInterleaveSrc) against libsamplerate
// (SRC_SINC_FASTEST) and soxr (quick). After the timings it prints the ratios of time and each
// converter's stop-band leakage: what comes out besides a pure input tone (images and aliases of
// the tone), relative to the tone, for tones across the audio band.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include "driver/fx/format/DspInterleaveSrc.h"

namespace {

// Compares three sample-rate converters for speed and for purity of output. Converter gives them
// one interface: Run restarts the converter, cuts a signal into blocks and collects the output,
// and each subclass adapts its library's calls to that. BM_Convert times Run on a mixed signal,
// and SummaryReporter keeps the times so that main can print their ratios once the benchmarks are
// done. main then runs pure tones through new converters and has LeakageDb measure what else comes
// out.
constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
constexpr int kChannels = 2;
// 441 input frames, which correspond to 480 output frames at 48000 Hz.
constexpr int kBlock = kInRate / 100;

// A positive frequency gives the same pure tone in both channels, for the leakage measurement;
// zero selects the mixed signal used for timing.
std::vector<int16_t> TestSignal(double seconds, double frequency) {
    const size_t frames = size_t(seconds * kInRate);
    std::vector<int16_t> v(frames * kChannels);
    unsigned seed = 1;
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < kChannels; ++ch) {
            double x;
            if (frequency > 0) {
                x = 0.5 * std::sin(2 * M_PI * frequency * double(i) / kInRate);
            } else {  // a tone and some noise: the timing does not depend on the content
                // Advances once per sample, not per frame, so the two channels get different
                // noise. The top 24 bits scale to 0..1, which makes the noise term -0.1..0.1.
                seed = seed * 1664525u + 1013904223u;
                x = 0.3 * std::sin(2 * M_PI * 997 * double(i) / kInRate + ch) +
                    0.2 * (double(seed >> 8) / double(1 << 24) - 0.5);
            }
            // The tone's peak of 0.5 becomes 16384 after rounding, well inside the 16-bit range.
            v[i * kChannels + ch] = int16_t(std::lround(32767 * x));
        }
    }
    return v;
}

WAVEFORMATEXTENSIBLE Format(bool isFloat, ULONG rate) {
    WAVEFORMATEXTENSIBLE f;
    // Zeroing leaves cbSize at 0, so with the plain format tags below the extension fields carry
    // nothing.
    std::memset(&f, 0, sizeof(f));
    f.Format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.Format.nChannels = kChannels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = isFloat ? 32 : 16;
    // 4 bytes per frame for 16-bit stereo and 8 for float; the byte rate below depends on it, so
    // it has to be set first.
    f.Format.nBlockAlign = WORD(kChannels * f.Format.wBitsPerSample / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
    return f;
}

// Each converter runs a whole signal in blocks, appending interleaved float output.
class Converter {
public:
    virtual ~Converter() = default;
    virtual void Restart() = 0;
    // Must take all the frames it is given and append to `out` without clearing it, since Run
    // calls it repeatedly on the same vector.
    virtual void Block(const int16_t* in, int frames, std::vector<float>* out) = 0;

    // The last block may be shorter than kBlock. Nothing is flushed at the end, so output a
    // converter still holds back is not in `out`.
    void Run(const std::vector<int16_t>& signal, std::vector<float>* out) {
        Restart();
        out->clear();
        const int frames = int(signal.size() / kChannels);
        for (int at = 0; at < frames; at += kBlock)
            Block(signal.data() + size_t(at) * kChannels, std::min(kBlock, frames - at), out);
    }
};

class HxChain : public Converter {
public:
    HxChain() : src_(new CDspInterleaveSrc) {
        src_->Init();
        const WAVEFORMATEXTENSIBLE in = Format(false, kInRate), out = Format(true, kOutRate);
        src_->SetFormat(&in, &out);
    }
    void Restart() override { src_->Reset(); }
    void Block(const int16_t* in, int frames, std::vector<float>* out) override {
        while (frames > 0) {
            // Both counts go in as limits and come back as results: n is the input frames taken, m
            // the output frames made. A full block yields around 480 frames, so 1024 leaves ample
            // room.
            ULONG n = ULONG(frames), m = 1024;
            src_->Process(in, &n, piece_, &m);
            out->insert(out->end(), piece_, piece_ + m * kChannels);
            in += n * kChannels;
            frames -= int(n);
        }
    }

private:
    std::unique_ptr<CDspInterleaveSrc> src_;
    float piece_[1024 * kChannels];
};

class Libsamplerate : public Converter {
public:
    Libsamplerate() {
        int error = 0;
        state_ = src_new(SRC_SINC_FASTEST, kChannels, &error);
    }
    ~Libsamplerate() override { src_delete(state_); }
    void Restart() override { src_reset(state_); }
    void Block(const int16_t* in, int frames, std::vector<float>* out) override {
        // libsamplerate works on floats, so this conversion counts towards its time. floats_ holds
        // one kBlock, the most that Run passes.
        src_short_to_float_array(in, floats_, frames * kChannels);
        SRC_DATA d;
        // Also leaves end_of_input at 0, which tells the library that more blocks follow.
        std::memset(&d, 0, sizeof(d));
        d.data_in = floats_;
        d.input_frames = frames;
        d.data_out = piece_;
        d.output_frames = 1024;
        d.src_ratio = double(kOutRate) / kInRate;
        while (d.input_frames > 0) {
            src_process(state_, &d);
            out->insert(out->end(), piece_, piece_ + d.output_frames_gen * kChannels);
            d.data_in += d.input_frames_used * kChannels;
            d.input_frames -= d.input_frames_used;
            // Leaves the loop when a call neither takes input nor makes output, as repeating it
            // would never end.
            if (d.input_frames_used == 0 && d.output_frames_gen == 0)
                break;
        }
    }

private:
    SRC_STATE* state_ = nullptr;
    float floats_[kBlock * kChannels];
    float piece_[1024 * kChannels];
};

class Soxr : public Converter {
public:
    Soxr() {
        soxr_error_t error = nullptr;
        // soxr reads the interleaved 16-bit samples and writes floats itself, so no separate
        // conversion step is needed.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
        soxr_ = soxr_create(kInRate, kOutRate, kChannels, &error, &io, &quality, nullptr);
    }
    ~Soxr() override { soxr_delete(soxr_); }
    void Restart() override { soxr_clear(soxr_); }
    void Block(const int16_t* in, int frames, std::vector<float>* out) override {
        size_t left = size_t(frames);
        while (left > 0) {
            size_t used = 0, made = 0;
            soxr_process(soxr_, in, left, &used, piece_, 1024, &made);
            out->insert(out->end(), piece_, piece_ + made * kChannels);
            in += used * kChannels;
            left -= used;
            if (used == 0 && made == 0)
                break;
        }
    }

private:
    soxr_t soxr_ = nullptr;
    float piece_[1024 * kChannels];
};

template <class C>
void BM_Convert(benchmark::State& state) {
    const std::vector<int16_t> signal = TestSignal(10.0, 0);
    // Built outside the timed loop, so only Restart and the conversion are measured, not the
    // setup.
    C converter;
    std::vector<float> out;
    // 882000 input samples become about 960000 output samples; reserving 1764000 keeps
    // reallocation out of the timing.
    out.reserve(signal.size() * 2);
    for (auto _ : state) {
        converter.Run(signal, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(signal.size() / kChannels));
    state.counters["out_frames"] = double(out.size() / kChannels);
}

BENCHMARK(BM_Convert<HxChain>)->Name("HxFormatChain_44k1_to_48k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<Libsamplerate>)
    ->Name("Libsamplerate_SincFastest_44k1_to_48k")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<Soxr>)->Name("Soxr_Quick_44k1_to_48k")->Unit(benchmark::kMillisecond);

// Residual of a least-squares sine fit at the tone's frequency, relative to the tone, in dB.
double LeakageDb(const std::vector<float>& out, double frequency) {
    const size_t frames = out.size() / kChannels;
    // Drops half a second at each end to keep start-up and edge effects out of the fit. The output
    // must therefore be longer than one second; the 3 s tones leave about 96000 frames.
    const size_t begin = kOutRate / 2, end = frames - kOutRate / 2;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * M_PI * frequency * double(i) / kOutRate;
        const double s = std::sin(w), c = std::cos(w), x = out[i * kChannels];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    // Solves the two normal equations for x = a sin + b cos. Fitting both terms absorbs the
    // converter's delay and gain, so neither counts as leakage.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double err = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * M_PI * frequency * double(i) / kOutRate;
        const double r = out[i * kChannels] - (a * std::sin(w) + b * std::cos(w));
        err += r * r;
    }
    const double rms = std::sqrt(err / double(end - begin));
    // A sine's RMS is its amplitude over the square root of 2: amplitude 0.5 gives 0.354, and a
    // residual of 0.0000354 then reads -80 dB.
    return 20 * std::log10(rms / (std::hypot(a, b) / std::sqrt(2.0)));
}

// Keeps the CPU time of every run for the summary (the machine may be shared).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean and median are skipped. With repetitions, the last run of a name
        // replaces the earlier ones.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& t = reporter.times;
    // Looks up the names given at registration, which must match exactly. A benchmark that was
    // filtered out gives 0, and then no ratio is printed.
    auto time = [&](const char* name) {
        auto it = t.find(name);
        return it == t.end() ? 0.0 : it->second;
    };
    const double hx = time("HxFormatChain_44k1_to_48k");
    const double lsr = time("Libsamplerate_SincFastest_44k1_to_48k");
    const double sox = time("Soxr_Quick_44k1_to_48k");
    if (hx > 0 && lsr > 0 && sox > 0)
        std::printf(
            "\nCPU time ratio: format chain / libsamplerate %.2f, format chain / soxr %.2f\n",
            hx / lsr, hx / sox);

    std::printf("\nstop-band leakage (output besides the tone, relative to it), dB:\n");
    std::printf("%-10s %14s %14s %14s\n", "tone", "format chain", "libsamplerate", "soxr quick");
    // High tones are the hardest: 20000 Hz has an image at 44100 - 20000 = 24100 Hz, which folds
    // to 23900 Hz at the output, close to the band a filter has to keep.
    const double tones[] = {1000, 5000, 10000, 15000, 18000, 20000};
    // Starts below any realistic figure, so the first tone replaces it; the highest dB value is
    // the worst.
    double worst[3] = {-999, -999, -999};
    for (double f : tones) {
        const std::vector<int16_t> signal = TestSignal(3.0, f);
        HxChain a;
        Libsamplerate b;
        Soxr c;
        Converter* converters[3] = {&a, &b, &c};
        double db[3];
        for (int k = 0; k < 3; ++k) {
            std::vector<float> out;
            converters[k]->Run(signal, &out);
            db[k] = LeakageDb(out, f);
            worst[k] = std::max(worst[k], db[k]);
        }
        std::printf("%6.0f Hz %14.1f %14.1f %14.1f\n", f, db[0], db[1], db[2]);
    }
    std::printf("%-10s %14.1f %14.1f %14.1f\n", "worst", worst[0], worst[1], worst[2]);
    // Rounding noise is 1 / sqrt(12) = 0.289 steps RMS against 16384 / sqrt(2) = 11585 for the
    // tone, a ratio of about -92 dB.
    std::printf("(16-bit input: its own quantisation floor is about -92 dB for these tones)\n");
    benchmark::Shutdown();
    return 0;
}
