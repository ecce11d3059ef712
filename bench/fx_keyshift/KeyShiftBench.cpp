// Key shift against two outside pitch shifters, all three fed the way the render chain feeds
// ours: 128-frame blocks of planar stereo at 44.1 kHz, full scale 32768. Timed on 10 s of
// speech (the alsa-utils announcements, resampled and joined) and 10 s of a synthesised
// music-like signal, each shifted by +3 and -5 semitones; "time ratio" is processing time over
// audio duration, "x realtime" its inverse. Before the runs, each engine shifts a 440 Hz tone
// that starts after a silence; its output is aligned by its latency (its own figure for ours
// and Rubber Band, the measured onset for SoundTouch, which states its buffering instead), and
// the frequency over a steady four-second stretch (interpolated zero crossings) is compared
// with the ideal 440 x 2^(st/12). A summary table follows the benchmark lines.
//
// Our engine is set up as the chain sets it up (block 140, wide lag range) and works in place;
// Rubber Band runs in real-time mode with the R2 engine, SoundTouch with its defaults. Both
// take full scale 1.0, so their adapters scale on the way in and out, which is part of their
// time as it would be in the chain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>
#include <sndfile.h>
#include <soundtouch/SoundTouch.h>

#include <wdm.h>

#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kBlock = 128;
constexpr size_t kSignalFrames = size_t(kRate) * 10;
constexpr size_t kOutRoom = 16384;  // more than any engine hands back after one block
constexpr float kFullScale = 32768.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kAnnouncementFolder = "/usr/share/sounds/alsa";

using Planar = std::vector<std::vector<float>>;

// --- The engines ------------------------------------------------------------------------

enum class EngineKind { kOurs, kRubberBand, kSoundTouch };
constexpr EngineKind kEngineKinds[] = {EngineKind::kOurs, EngineKind::kRubberBand,
                                       EngineKind::kSoundTouch};

const char* EngineName(EngineKind kind) {
    switch (kind) {
        case EngineKind::kOurs:
            return "CKeyShift";
        case EngineKind::kRubberBand:
            return "RubberBand-R2-RT";
        default:
            return "SoundTouch";
    }
}

class Engine {
public:
    virtual ~Engine() = default;
    virtual bool Ready() const { return true; }
    // One block of planar input at full scale 32768 (the engine may overwrite it); writes up to
    // `room` frames of whatever output is ready and returns their count.
    virtual size_t Process(float* const* in, size_t frames, float* const* out, size_t room) = 0;
    // The delay the engine states for itself, in frames.
    virtual size_t ReportedLatency() const = 0;
};

class OurEngine : public Engine {
public:
    explicit OurEngine(int semitones) : ks_(new CKeyShift(nullptr)) {
        if (ks_ && ks_->Setup(kChannels, 140, 1) == 1) {
            ks_->SetKeyShiftLevel(semitones);
            ready_ = true;
        }
    }
    ~OurEngine() override {
        if (ks_) {
            ks_->FreeBuffer();
            delete ks_;
        }
    }
    bool Ready() const override { return ready_; }
    size_t Process(float* const* in, size_t frames, float* const* out, size_t room) override {
        ks_->Process(const_cast<float**>(in), ULONG(frames));
        const size_t n = std::min(frames, room);
        for (int c = 0; c < kChannels; ++c) {
            std::copy_n(in[c], n, out[c]);
        }
        return n;
    }
    size_t ReportedLatency() const override { return 2 * 140 + 2 * 750; }

private:
    CKeyShift* ks_;
    bool ready_ = false;
};

class RubberBandEngine : public Engine {
public:
    explicit RubberBandEngine(int semitones)
        : rb_(kRate, kChannels,
              RubberBand::RubberBandStretcher::OptionProcessRealTime |
                  RubberBand::RubberBandStretcher::OptionEngineFaster,
              1.0, std::pow(2.0, semitones / 12.0)),
          in_(kChannels, std::vector<float>(kBlock)) {
        rb_.setMaxProcessSize(kBlock);
        // The pad its real-time mode asks for goes in at setup, so the stated start delay is
        // where the first input frame lands in the output; what the pad yields comes out first.
        const std::vector<float> zeros(kBlock, 0.0f);
        const float* z[kChannels] = {zeros.data(), zeros.data()};
        for (size_t left = rb_.getPreferredStartPad(); left > 0;) {
            const size_t n = std::min(left, kBlock);
            rb_.process(z, n, false);
            left -= n;
        }
    }
    size_t Process(float* const* in, size_t frames, float* const* out, size_t room) override {
        const float* ptrs[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < frames; ++i) {
                in_[c][i] = in[c][i] * (1.0f / kFullScale);
            }
            ptrs[c] = in_[c].data();
        }
        rb_.process(ptrs, frames, false);
        size_t done = 0;
        int avail;
        while (done < room && (avail = rb_.available()) > 0) {
            float* o[kChannels];
            for (int c = 0; c < kChannels; ++c) {
                o[c] = out[c] + done;
            }
            done += rb_.retrieve(o, std::min(size_t(avail), room - done));
        }
        for (int c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < done; ++i) {
                out[c][i] *= kFullScale;
            }
        }
        return done;
    }
    size_t ReportedLatency() const override { return rb_.getStartDelay(); }

private:
    RubberBand::RubberBandStretcher rb_;
    Planar in_;
};

static_assert(std::is_same_v<soundtouch::SAMPLETYPE, float>, "SoundTouch built for floats");

class SoundTouchEngine : public Engine {
public:
    explicit SoundTouchEngine(int semitones) : in_(kBlock * kChannels), out_(kOutRoom * kChannels) {
        st_.setSampleRate(kRate);
        st_.setChannels(kChannels);
        st_.setPitchSemiTones(double(semitones));
    }
    size_t Process(float* const* in, size_t frames, float* const* out, size_t room) override {
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < kChannels; ++c) {
                in_[i * kChannels + c] = in[c][i] * (1.0f / kFullScale);
            }
        }
        st_.putSamples(in_.data(), unsigned(frames));
        const size_t n =
            st_.receiveSamples(out_.data(), unsigned(std::min(room, out_.size() / kChannels)));
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < kChannels; ++c) {
                out[c][i] = out_[i * kChannels + c] * kFullScale;
            }
        }
        return n;
    }
    size_t ReportedLatency() const override {
        return size_t(const_cast<soundtouch::SoundTouch&>(st_).getSetting(SETTING_INITIAL_LATENCY));
    }

private:
    soundtouch::SoundTouch st_;
    std::vector<float> in_, out_;
};

std::unique_ptr<Engine> MakeEngine(EngineKind kind, int semitones) {
    switch (kind) {
        case EngineKind::kOurs:
            return std::make_unique<OurEngine>(semitones);
        case EngineKind::kRubberBand:
            return std::make_unique<RubberBandEngine>(semitones);
        default:
            return std::make_unique<SoundTouchEngine>(semitones);
    }
}

// --- The signals ------------------------------------------------------------------------

// Scales both channels together so the louder peak sits at `peak` of full scale.
void Normalise(Planar& x, float peak) {
    float m = 0.0f;
    for (const auto& ch : x) {
        for (float v : ch) {
            m = std::max(m, std::fabs(v));
        }
    }
    if (m > 0.0f) {
        for (auto& ch : x) {
            for (float& v : ch) {
                v *= peak * kFullScale / m;
            }
        }
    }
}

// One announcement as mono float at 44.1 kHz (full scale 1.0); empty when it cannot be read.
std::vector<float> ReadAnnouncement(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        return {};
    }
    std::vector<float> raw;
    if (info.channels > 0 && info.frames > 0 && info.samplerate > 0) {
        std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
        const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
        raw.resize(size_t(std::max<sf_count_t>(got, 0)));
        for (size_t i = 0; i < raw.size(); ++i) {
            float s = 0.0f;
            for (int c = 0; c < info.channels; ++c) {
                s += frames[i * size_t(info.channels) + size_t(c)];
            }
            raw[i] = s / float(info.channels);
        }
    }
    const int rate = info.samplerate;
    sf_close(f);
    if (raw.empty() || rate == kRate) {
        return raw;
    }
    const double ratio = double(kRate) / rate;
    std::vector<float> out(size_t(double(raw.size()) * ratio) + 16);
    SRC_DATA d{};
    d.data_in = raw.data();
    d.input_frames = long(raw.size());
    d.data_out = out.data();
    d.output_frames = long(out.size());
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0) {
        return {};
    }
    out.resize(size_t(d.output_frames_gen));
    return out;
}

// The spoken announcements (not the noise file) joined in name order, looped to 10 s; the
// right channel is the left one 0.3 ms later and 2 dB down, a plain stereo image.
const Planar& Speech() {
    static const Planar speech = [] {
        std::vector<std::string> paths;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(kAnnouncementFolder, ec)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".wav" && name != "Noise.wav") {
                paths.push_back(e.path().string());
            }
        }
        std::sort(paths.begin(), paths.end());
        std::vector<float> joined;
        for (const auto& p : paths) {
            const auto a = ReadAnnouncement(p);
            joined.insert(joined.end(), a.begin(), a.end());
        }
        Planar x;
        if (joined.empty()) {
            return x;
        }
        x.assign(kChannels, std::vector<float>(kSignalFrames));
        constexpr size_t kDelay = 13;
        for (size_t i = 0; i < kSignalFrames; ++i) {
            x[0][i] = joined[i % joined.size()];
            x[1][i] = i >= kDelay ? 0.8f * joined[(i - kDelay) % joined.size()] : 0.0f;
        }
        Normalise(x, 0.7f);
        return x;
    }();
    return speech;
}

// Attack-decay-sustain-release envelope of a note of `length` seconds at time t into it.
double Envelope(double t, double length) {
    const double attack = 0.01, decay = 0.12, sustain = 0.55, release = 0.06;
    double e;
    if (t < attack) {
        e = t / attack;
    } else if (t < attack + decay) {
        e = 1.0 - (1.0 - sustain) * (t - attack) / decay;
    } else {
        e = sustain;
    }
    if (t > length - release) {
        e *= std::max(0.0, (length - t) / release);
    }
    return e;
}

// A harmonic note: partial k at amplitude 1/k^1.2, slightly inharmonic and detuned per channel.
double Note(double f, double t, double detune) {
    double s = 0.0;
    for (int k = 1; k <= 8; ++k) {
        const double fk = f * k * (1.0 + 0.0004 * k) * detune;
        if (fk < 0.45 * kRate) {
            s += std::sin(2 * kPi * fk * t + 0.3 * k) / std::pow(k, 1.2);
        }
    }
    return s;
}

// 120 bpm: a melody in quavers, a bass line in half notes, a kick on each beat and a noise
// hi-hat on the off-beats; melody a little left, hi-hat a little right.
const Planar& Music() {
    static const Planar music = [] {
        const double melody[] = {523.25, 587.33, 659.26, 783.99, 659.26, 587.33, 523.25, 440.0,
                                 392.0,  440.0,  523.25, 587.33, 659.26, 587.33, 523.25, 493.88};
        const double bass[] = {130.81, 110.0, 98.0, 110.0};
        Planar x(kChannels, std::vector<float>(kSignalFrames));
        uint32_t seed = 2024;
        double hp = 0.0;
        for (size_t i = 0; i < kSignalFrames; ++i) {
            const double t = double(i) / kRate;
            const double q = 0.25, h = 1.0;  // quaver and half-note lengths
            const double tm = std::fmod(t, q), tb = std::fmod(t, h), tbeat = std::fmod(t, 0.5);
            const double fm = melody[size_t(t / q) % 16];
            const double fb = bass[size_t(t / h) % 4];
            const double envM = Envelope(tm, q), envB = Envelope(tb, h);
            const double kick =
                tbeat < 0.25
                    ? std::exp(-tbeat / 0.06) *
                          std::sin(2 * kPi *
                                   (50.0 * tbeat + 70.0 * 0.03 * (1.0 - std::exp(-tbeat / 0.03))))
                    : 0.0;
            seed = seed * 1664525u + 1013904223u;
            const double white = double(int32_t(seed)) / 2147483648.0;
            const double hpNoise = white - hp;  // first difference: a bright noise
            hp = white;
            const double toff = std::fmod(t + 0.25, 0.5);
            const double hat = std::exp(-toff / 0.025) * hpNoise;
            const double bassL = 0.5 * envB * Note(fb, tb, 1.0);
            const double bassR = 0.5 * envB * Note(fb, tb, 1.0015);
            const double mel = 0.35 * envM * Note(fm, tm, 1.0);
            x[0][i] = float(bassL + 1.0 * mel + 0.6 * kick + 0.10 * hat);
            x[1][i] = float(bassR + 0.7 * mel + 0.6 * kick + 0.16 * hat);
        }
        Normalise(x, 0.7f);
        return x;
    }();
    return music;
}

// --- Pitch and latency on a test tone ---------------------------------------------------

constexpr double kToneHz = 440.0;
constexpr size_t kToneLead = kRate / 4;  // silence before the tone
constexpr size_t kToneFrames = size_t(kRate) * 7;
constexpr size_t kSteadyStart = size_t(kRate);  // into the tone
constexpr size_t kSteadyLength = size_t(kRate) * 4;

struct PitchResult {
    bool valid = false;
    double hz = 0.0;
    double cents = 0.0;
    size_t stated = 0;  // the engine's own figure
    long onset = 0;     // input onset to output onset, in the engine's output stream
    long wait = 0;      // input frames a real-time reader waits for before the output starts
};

// First frame of channel 0 whose magnitude passes a quarter of `amplitude`.
long Onset(const std::vector<float>& x, float amplitude) {
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.25f * amplitude) {
            return long(i);
        }
    }
    return -1;
}

// Mean frequency from interpolated upward zero crossings; a crossing counts only after the
// signal has gone below a tenth of `amplitude`, so splice ripples near zero are not counted.
double ZeroCrossingHz(const float* x, size_t n, float amplitude) {
    double first = -1.0, last = -1.0;
    size_t count = 0;
    bool armed = false;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (x[i] < -0.1f * amplitude) {
            armed = true;
        }
        if (armed && x[i] <= 0.0f && x[i + 1] > 0.0f) {
            const double t = double(i) + double(x[i]) / double(x[i] - x[i + 1]);
            if (first < 0.0) {
                first = t;
            }
            last = t;
            ++count;
            armed = false;
        }
    }
    return count > 1 ? double(count - 1) * kRate / (last - first) : 0.0;
}

PitchResult MeasurePitch(EngineKind kind, int semitones) {
    PitchResult r;
    auto engine = MakeEngine(kind, semitones);
    if (!engine->Ready()) {
        return r;
    }
    r.stated = engine->ReportedLatency();
    constexpr float kAmp = 16384.0f;
    const size_t total = kToneLead + kToneFrames;
    std::vector<float> input(total, 0.0f);
    for (size_t i = kToneLead; i < total; ++i) {
        input[i] = kAmp * float(std::sin(2 * kPi * kToneHz * double(i - kToneLead) / kRate));
    }
    Planar work(kChannels, std::vector<float>(kBlock)),
        out(kChannels, std::vector<float>(kOutRoom));
    float* w[kChannels] = {work[0].data(), work[1].data()};
    float* o[kChannels] = {out[0].data(), out[1].data()};
    std::vector<float> stream;
    stream.reserve(total + kOutRoom);
    for (size_t pos = 0; pos + kBlock <= total; pos += kBlock) {
        for (int c = 0; c < kChannels; ++c) {
            std::copy_n(input.begin() + long(pos), kBlock, work[c].begin());
        }
        const size_t n = engine->Process(w, kBlock, o, kOutRoom);
        stream.insert(stream.end(), out[0].begin(), out[0].begin() + long(n));
        r.wait = std::max(r.wait, long(pos + kBlock) - long(stream.size()));
    }
    const long inOnset = Onset(input, kAmp);
    const long outOnset = Onset(stream, kAmp);
    if (outOnset < 0) {
        return r;
    }
    r.onset = outOnset - inOnset;
    // Ours and Rubber Band (given its start pad) state where the input sits in their output;
    // SoundTouch states how much it buffers first, so its place is taken from the onset.
    const long offset = kind == EngineKind::kSoundTouch ? r.onset : long(r.stated);
    const long from = long(kToneLead + kSteadyStart) + offset;
    if (from < 0 || size_t(from) + kSteadyLength > stream.size()) {
        return r;
    }
    r.hz = ZeroCrossingHz(stream.data() + from, kSteadyLength, kAmp);
    if (r.hz <= 0.0) {
        return r;
    }
    r.cents = 1200.0 * std::log2(r.hz / (kToneHz * std::pow(2.0, semitones / 12.0)));
    r.valid = true;
    return r;
}

// --- Timing -------------------------------------------------------------------------------

constexpr int kShifts[] = {3, -5};

struct Case {
    std::string signal;
    int semitones;
    EngineKind kind;
};

std::map<std::pair<int, EngineKind>, PitchResult> g_pitch;
std::map<std::string, Case> g_cases;        // benchmark name -> case
std::map<std::string, double> g_timeRatio;  // benchmark name -> processing / audio time

void BM_KeyShift(benchmark::State& state, const Planar* (*signal)(), int semitones,
                 EngineKind kind) {
    const Planar* x = signal();
    if (x->empty()) {
        state.SkipWithError("no speech: the alsa-utils announcements are missing");
        return;
    }
    auto engine = MakeEngine(kind, semitones);
    if (!engine->Ready()) {
        state.SkipWithError("engine not ready");
        return;
    }
    Planar work(kChannels, std::vector<float>(kBlock)),
        out(kChannels, std::vector<float>(kOutRoom));
    float* w[kChannels] = {work[0].data(), work[1].data()};
    float* o[kChannels] = {out[0].data(), out[1].data()};
    const size_t blocks = kSignalFrames / kBlock;
    for (auto _ : state) {
        for (size_t b = 0; b < blocks; ++b) {
            for (int c = 0; c < kChannels; ++c) {
                std::copy_n((*x)[c].begin() + long(b * kBlock), kBlock, work[c].begin());
            }
            benchmark::DoNotOptimize(engine->Process(w, kBlock, o, kOutRoom));
            benchmark::ClobberMemory();
        }
    }
    const double seconds = double(blocks * kBlock) / kRate;
    state.counters["time ratio"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    const PitchResult& p = g_pitch[{semitones, kind}];
    state.counters["tone cents"] = p.valid ? p.cents : NAN;
}

const Planar* SpeechSignal() {
    return &Speech();
}
const Planar* MusicSignal() {
    return &Music();
}

// The console lines as usual, and the time ratio of every run kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("time ratio");
            if (it != run.counters.end()) {
                g_timeRatio[run.benchmark_name()] = it->second.value;
            }
        }
    }
};

void PrintSummary() {
    std::printf(
        "\nKey shift, stereo 44.1 kHz in 128-frame blocks. time ratio = CPU time / audio time "
        "(10 s per pass).\nPitch of a 440 Hz tone over 4 s of steady output, aligned by the "
        "latency. Latency in frames:\nstated = the engine's own figure; onset = input onset to "
        "output onset in the engine's output\nstream; wait = input a real-time reader feeds "
        "before the output catches up (onset + wait is\nthe delay in a fixed-block "
        "stream).\n\n");
    std::printf("%-7s %5s  %-17s %11s %11s %10s %8s  %7s %7s %7s\n", "signal", "shift", "engine",
                "time ratio", "x realtime", "tone Hz", "cents", "stated", "onset", "wait");
    for (const char* signal : {"speech", "music"}) {
        for (int st : kShifts) {
            for (EngineKind kind : kEngineKinds) {
                std::string name;
                for (const auto& [n, c] : g_cases) {
                    if (c.signal == signal && c.semitones == st && c.kind == kind) {
                        name = n;
                    }
                }
                const auto t = g_timeRatio.find(name);
                const PitchResult& p = g_pitch[{st, kind}];
                char ratio[32] = "-", rt[32] = "-", hz[32] = "-", cents[32] = "-";
                if (t != g_timeRatio.end()) {
                    std::snprintf(ratio, sizeof ratio, "%.5f", t->second);
                    std::snprintf(rt, sizeof rt, "%.1f", 1.0 / t->second);
                }
                if (p.valid) {
                    std::snprintf(hz, sizeof hz, "%.3f", p.hz);
                    std::snprintf(cents, sizeof cents, "%+.2f", p.cents);
                }
                std::printf("%-7s %+5d  %-17s %11s %11s %10s %8s  %7zu %7ld %7ld\n", signal, st,
                            EngineName(kind), ratio, rt, hz, cents, p.stated, p.onset, p.wait);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (int st : kShifts) {
        for (EngineKind kind : kEngineKinds) {
            g_pitch[{st, kind}] = MeasurePitch(kind, st);
        }
    }
    const struct {
        const char* name;
        const Planar* (*signal)();
    } signals[] = {{"speech", SpeechSignal}, {"music", MusicSignal}};
    for (const auto& s : signals) {
        for (int st : kShifts) {
            for (EngineKind kind : kEngineKinds) {
                char name[96];
                std::snprintf(name, sizeof name, "KeyShift/%s/%+d/%s", s.name, st,
                              EngineName(kind));
                g_cases[name] = Case{s.name, st, kind};
                benchmark::RegisterBenchmark(name, BM_KeyShift, s.signal, st, kind)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
