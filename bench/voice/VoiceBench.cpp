// Echo cancellation (engine mode 1) and noise reduction (mode 3) against SpeexDSP and WebRTC
// audio processing, on 30 s of the same signals: the spoken announcements through a room whose
// main path arrives after 12 ms over a -65 dB floor (echo only), and the same speech in
// stationary noise 35 dB below full scale.
//
// Reported per run: "s/s" the processing time per second of audio; "ERLE dB" the echo return
// loss enhancement over 8..30 s (microphone power over output power, so a suppressed noise floor
// counts too); "SNR in dB" and "SNR out dB" the segmental SNR (speech frames against the pauses,
// 4..30 s, the output aligned on its correlation peak with the clean speech); for echo
// cancellation also "talk SNR dB", a near talker's SNR in the output while the far end plays
// (double talk, the talker from the start, measured from 8 s by a linear fit), "alone SNR dB"
// the same talker's without the far end, and "mic SNR dB" the talker's in the microphone, over
// the echo, before any canceller; "noise talk SNR dB" and "noise mic SNR dB" the same two with
// stationary noise as the far end, at the far-end speech's power. Our modes run
// either through the whole engine at 48000 Hz (the 48/16 kHz conversion included, "Engine48k")
// or as the module alone at 16000 Hz ("Module16k"); the outside libraries run at 16000 Hz in
// 10 ms frames (SpeexDSP: 64 ms echo filter, preprocessor with denoise and residual echo
// suppression, or its echo canceller alone with a 32 ms filter; WebRTC: the full echo canceller
// with the stream delay set on every frame, or noise suppression at its high level). Every run
// starts from 16-bit samples made before the timing, as a device would hand them over.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <wdm.h>

#include "driver/voice/noise/SpectralNoiseReducer.h"
#include "driver/voice/echo/TimeDomainAec.h"
#include "driver/voice/VoiceEngine.h"
#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/tests/EchoTestSignals.h"

namespace {

constexpr double kSeconds = 30.0;
constexpr double kEchoDelayMs = 12.0;
constexpr int kFrame10ms = 160;

struct Signals {
    std::vector<float> far48, mic48, far16, mic16;            // echo
    std::vector<float> near48, talk48, near16, talk16;        // double talk: echo and a talker
    std::vector<float> heard16, heardTalk16;                  // the two as a module hears them
    std::vector<float> hiss48, hissTalk48, hiss16, hissTalk16;  // the same over a noise far end
    std::vector<float> heardHissTalk16;
    std::vector<float> silence48, silence16;                  // no far end
    std::vector<float> speech48, noisy48, speech16, noisy16;  // noise
    bool ok = false;
};

const Signals& GetSignals() {
    static Signals s = [] {
        Signals g;
        g.far48 = echotest::FarEndSpeech48k(kSeconds);
        if (g.far48.empty()) {
            return g;
        }
        const double floor = 32768.0 * std::pow(10.0, -65.0 / 20.0);
        g.mic48 =
            echotest::Add(echotest::Convolve(g.far48, echotest::RoomResponse(kEchoDelayMs, 48000)),
                          echotest::StationaryNoise(g.far48.size(), floor, 21u));
        g.far16 = echotest::To16k(g.far48);
        g.mic16 = echotest::To16k(g.mic48);
        g.near48 = echotest::NearEndSpeech48k(kSeconds);
        g.near48.resize(g.far48.size(), 0.0f);
        g.talk48 = echotest::Add(g.mic48, g.near48);
        g.near16 = echotest::To16k(g.near48);
        g.talk16 = echotest::To16k(g.talk48);
        g.heard16 = echotest::PreFiltered(g.near16);
        g.heardTalk16 = echotest::PreFiltered(g.talk16);
        g.hiss48 = echotest::StationaryNoise(
            g.far48.size(), std::sqrt(echotest::Power(g.far48, 0, g.far48.size())), 23u);
        g.hissTalk48 = echotest::Add(
            echotest::Add(
                echotest::Convolve(g.hiss48, echotest::RoomResponse(kEchoDelayMs, 48000)),
                echotest::StationaryNoise(g.far48.size(), floor, 21u)),
            g.near48);
        g.hiss16 = echotest::To16k(g.hiss48);
        g.hissTalk16 = echotest::To16k(g.hissTalk48);
        g.heardHissTalk16 = echotest::PreFiltered(g.hissTalk16);
        g.silence48.assign(g.far48.size(), 0.0f);
        g.silence16.assign(g.far16.size(), 0.0f);
        g.speech48 = g.far48;
        g.noisy48 = echotest::Add(
            g.speech48, echotest::StationaryNoise(g.speech48.size(),
                                                  32768.0 * std::pow(10.0, -35.0 / 20.0), 22u));
        g.speech16 = echotest::To16k(g.speech48);
        g.noisy16 = echotest::To16k(g.noisy48);
        g.ok = true;
        return g;
    }();
    return s;
}

std::vector<int16_t> ToShort(const std::vector<float>& x) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        s[i] = int16_t(std::clamp(std::lround(x[i]), -32768L, 32767L));
    }
    return s;
}

// A signal's 16-bit form, made once before any timing: every run below takes its samples as
// the device would hand them over, not the conversion from the test signals' floats.
const std::vector<int16_t>& Shorts(const std::vector<float>& x) {
    static std::map<const float*, std::vector<int16_t>> made;
    auto it = made.find(x.data());
    if (it == made.end()) {
        it = made.emplace(x.data(), ToShort(x)).first;
    }
    return it->second;
}

// --- the engine and its modules -------------------------------------------------------------

void EngineRun(bool echo, const std::vector<float>& mic, const std::vector<float>& far,
               std::vector<float>& out) {
    // The capture pair (the microphone on both channels) and the reference pair, interleaved.
    const std::vector<int16_t>& m = Shorts(mic);
    const std::vector<int16_t>& f = Shorts(far);
    static std::vector<SHORT> frames, reference;  // kept from run to run
    frames.resize(2 * mic.size());
    reference.resize(echo ? 2 * mic.size() : 0);
    for (size_t i = 0; i < mic.size(); ++i) {
        frames[2 * i] = frames[2 * i + 1] = m[i];
        if (echo) {
            reference[2 * i] = reference[2 * i + 1] = f[i];
        }
    }
    CVoiceEngine* engine = nullptr;
    VoiceEngineCreate(&engine, nullptr);
    if (echo) {
        engine->SetEchoCancel(1);
        engine->ProcessInPlace(nullptr, nullptr, 0);
        engine->SetDelaySearch(1);
    } else {
        engine->SetNoiseReduction(1);
    }
    for (size_t i = 0; i < mic.size(); i += 480) {
        const ULONG n = ULONG(std::min<size_t>(480, mic.size() - i));
        engine->ProcessInPlace(&frames[2 * i], echo ? &reference[2 * i] : nullptr, n);
    }
    engine->Destroy();
    out.resize(mic.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = frames[2 * i + 1];
    }
}

void ModuleRun(bool echo, const std::vector<float>& mic, const std::vector<float>& far,
               std::vector<float>& out) {
    CVoiceToolbox tools;
    CVoiceModule* m;
    if (echo) {
        auto* aec = VoicePoolNew<CTimeDomainAec>(kVoiceTagEngine, tools, 0, 16000, 32.0f, 16.0f,
                                                 32.0f, 0, 32768.0f);
        aec->SetDelaySearch(1);
        m = aec;
    } else {
        m = VoicePoolNew<CSpectralNoiseReducer>(kVoiceTagEngine, tools, 16000, 32.0f, 16.0f, 0,
                                                32768.0f);
    }
    out.resize(mic.size());
    for (size_t i = 0; i < mic.size(); i += kFrame10ms) {
        const int n = int(std::min<size_t>(kFrame10ms, mic.size() - i));
        if (echo) {
            m->Process(n, &out[i], &far[i], &mic[i], nullptr);
        } else {
            m->Process(n, &out[i], &mic[i], nullptr, nullptr);
        }
    }
    VoicePoolDelete(m);
}

// --- SpeexDSP ---------------------------------------------------------------------------------

// The echo canceller alone, without the preprocessor: its adaptive filter and its own output
// stage, at the engine's 32 ms tail.
void SpeexEchoAloneRun(bool, const std::vector<float>& mic, const std::vector<float>& far,
                       std::vector<float>& result) {
    int rate = 16000;
    SpeexEchoState* aec = speex_echo_state_init(kFrame10ms, 512);
    speex_echo_ctl(aec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    const std::vector<int16_t>& m = Shorts(mic);
    const std::vector<int16_t>& f = Shorts(far);
    static std::vector<int16_t> out;  // kept from run to run
    out.assign(m.size(), 0);
    for (size_t i = 0; i + kFrame10ms <= m.size(); i += kFrame10ms) {
        speex_echo_cancellation(aec, &m[i], &f[i], &out[i]);
    }
    speex_echo_state_destroy(aec);
    result.assign(out.begin(), out.end());
}

void SpeexRun(bool echo, const std::vector<float>& mic, const std::vector<float>& far,
              std::vector<float>& result) {
    int rate = 16000;
    SpeexEchoState* aec = nullptr;
    if (echo) {
        aec = speex_echo_state_init(kFrame10ms, 1024);  // 64 ms of filter
        speex_echo_ctl(aec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    SpeexPreprocessState* pp = speex_preprocess_state_init(kFrame10ms, rate);
    int on = 1;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    if (echo) {
        speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, aec);
    }
    const std::vector<int16_t>& m = Shorts(mic);
    const std::vector<int16_t>& f = Shorts(far);
    static std::vector<int16_t> out;  // kept from run to run
    out.assign(m.size(), 0);
    for (size_t i = 0; i + kFrame10ms <= m.size(); i += kFrame10ms) {
        if (echo) {
            speex_echo_cancellation(aec, &m[i], &f[i], &out[i]);
        } else {
            std::copy_n(&m[i], kFrame10ms, &out[i]);
        }
        speex_preprocess_run(pp, &out[i]);
    }
    speex_preprocess_state_destroy(pp);
    if (aec) {
        speex_echo_state_destroy(aec);
    }
    result.assign(out.begin(), out.end());
}

// --- WebRTC audio processing ----------------------------------------------------------------

void WebRtcRun(bool echo, const std::vector<float>& mic, const std::vector<float>& far,
               std::vector<float>& out) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (echo) {
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->Enable(true);
    } else {
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
        apm->noise_suppression()->Enable(true);
    }
    const std::vector<int16_t>& m = Shorts(mic);
    const std::vector<int16_t>& f = Shorts(far);
    out.assign(m.size(), 0.0f);
    webrtc::AudioFrame near, render;
    for (webrtc::AudioFrame* a : {&near, &render}) {
        a->sample_rate_hz_ = 16000;
        a->num_channels_ = 1;
        a->samples_per_channel_ = kFrame10ms;
    }
    for (size_t i = 0; i + kFrame10ms <= m.size(); i += kFrame10ms) {
        if (echo) {
            std::copy_n(&f[i], kFrame10ms, render.data_);
            apm->AnalyzeReverseStream(&render);
            // Capture and render are sample-aligned here, the room's 12 ms lie inside its filter:
            // 0 ms serves it best (38.7 dB; 24 dB when told 12 ms).
            apm->set_stream_delay_ms(0);
        }
        std::copy_n(&m[i], kFrame10ms, near.data_);
        apm->ProcessStream(&near);
        std::copy_n(near.data_, kFrame10ms, &out[i]);
    }
}

// --- measurements -----------------------------------------------------------------------------

size_t BestLag(const std::vector<float>& out, const std::vector<float>& clean, int rate,
               double fromSeconds = 4.0, double toSeconds = 6.0) {
    const size_t from = size_t(fromSeconds * rate), to = size_t(toSeconds * rate);
    size_t best = 0;
    double bestCorr = -1e300;
    for (size_t lag = 0; lag < size_t(rate / 8); ++lag) {
        double c = 0.0;
        for (size_t i = from; i < to && i + lag < out.size(); ++i) {
            c += double(out[i + lag]) * clean[i];
        }
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    return best;
}

double SegmentalSnr(const std::vector<float>& x, const std::vector<float>& clean, int rate,
                    size_t lag) {
    const echotest::Activity a = echotest::FrameActivity(clean, rate, 30.0);
    const size_t from = size_t(4 * rate);
    const double withSpeech = echotest::PowerWhere(x, a, true, from + lag, lag);
    const double noise = echotest::PowerWhere(x, a, false, from + lag, lag);
    return echotest::Db((withSpeech - noise) / noise);
}

double Erle(const std::vector<float>& mic, const std::vector<float>& out, int rate) {
    const size_t from = size_t(8 * rate);
    return echotest::Db(echotest::Power(mic, from, mic.size()) /
                        echotest::Power(out, from, out.size()));
}

// The near talker's SNR in an output at 16000 Hz over 8..30 s: the best fit by the talker through
// 64 taps around the output's correlation peak (a delay or a gentle spectral shaping counts as
// the talker), against what the fit leaves: the echo left over and what the canceller did to the
// talker that no filter explains.
double TalkerSnr(const std::vector<float>& out, const std::vector<float>& talker) {
    constexpr int kRate = 16000;
    // The talker speaks in every 2 s of the scene.
    const size_t lag = BestLag(out, talker, kRate, 8.0, 12.0);
    return echotest::LinearFitSnr(talker, out, lag, size_t(8 * kRate), out.size());
}

// Each run writes the processed signal into `out`, which the runs share, so that no run pays for
// fresh memory.
using RunFn = void (*)(bool, const std::vector<float>&, const std::vector<float>&,
                       std::vector<float>& out);

void Measure(benchmark::State& state, RunFn run, bool echo, bool at48k) {
    const Signals& s = GetSignals();
    if (!s.ok) {
        state.SkipWithError("announcements missing (alsa-utils)");
        return;
    }
    const int rate = at48k ? 48000 : 16000;
    const std::vector<float>& mic =
        echo ? (at48k ? s.mic48 : s.mic16) : (at48k ? s.noisy48 : s.noisy16);
    const std::vector<float>& far = at48k ? s.far48 : s.far16;
    // One run before the timing: it makes the 16-bit forms and the buffers the runs reuse.
    std::vector<float> out;
    run(echo, mic, far, out);
    for (auto _ : state) {
        run(echo, mic, far, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = double(mic.size()) / rate;
    state.counters["s/s"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (echo) {
        state.counters["ERLE dB"] = Erle(mic, out, rate);
        // Double talk, untimed: the same echo with the near talker, and the talker alone, both
        // measured at 16000 Hz. Our modes are measured against the talker as the module hears it
        // (through the engine's decimator and the module's pre-filter), the peers against the
        // talker itself; "mic SNR dB" is the talker's in the microphone, before any canceller.
        const bool ours = run == EngineRun || run == ModuleRun;
        const std::vector<float>& talker = ours ? s.heard16 : s.near16;
        auto at16k = [at48k](const std::vector<float>& x) {
            return at48k ? echotest::To16k(x) : x;
        };
        run(echo, at48k ? s.talk48 : s.talk16, far, out);
        state.counters["talk SNR dB"] = TalkerSnr(at16k(out), talker);
        run(echo, at48k ? s.near48 : s.near16, at48k ? s.silence48 : s.silence16, out);
        state.counters["alone SNR dB"] = TalkerSnr(at16k(out), talker);
        state.counters["mic SNR dB"] = TalkerSnr(ours ? s.heardTalk16 : s.talk16, talker);
        run(echo, at48k ? s.hissTalk48 : s.hissTalk16, at48k ? s.hiss48 : s.hiss16, out);
        state.counters["noise talk SNR dB"] = TalkerSnr(at16k(out), talker);
        state.counters["noise mic SNR dB"] =
            TalkerSnr(ours ? s.heardHissTalk16 : s.hissTalk16, talker);
    } else {
        const std::vector<float>& clean = at48k ? s.speech48 : s.speech16;
        state.counters["SNR in dB"] = SegmentalSnr(mic, clean, rate, 0);
        state.counters["SNR out dB"] = SegmentalSnr(out, clean, rate, BestLag(out, clean, rate));
    }
}

void BM_Mode1_Engine48k(benchmark::State& s) {
    Measure(s, EngineRun, true, true);
}
void BM_Mode1_Module16k(benchmark::State& s) {
    Measure(s, ModuleRun, true, false);
}
void BM_Speex_EchoAndResidual(benchmark::State& s) {
    Measure(s, SpeexRun, true, false);
}
void BM_Speex_EchoAlone(benchmark::State& s) {
    Measure(s, SpeexEchoAloneRun, true, false);
}
void BM_WebRtc_EchoCanceller(benchmark::State& s) {
    Measure(s, WebRtcRun, true, false);
}
void BM_Mode3_Engine48k(benchmark::State& s) {
    Measure(s, EngineRun, false, true);
}
void BM_Mode3_Module16k(benchmark::State& s) {
    Measure(s, ModuleRun, false, false);
}
void BM_Speex_Denoise(benchmark::State& s) {
    Measure(s, SpeexRun, false, false);
}
void BM_WebRtc_NoiseSuppression(benchmark::State& s) {
    Measure(s, WebRtcRun, false, false);
}

BENCHMARK(BM_Mode1_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode1_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Speex_EchoAndResidual)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Speex_EchoAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WebRtc_EchoCanceller)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode3_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode3_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Speex_Denoise)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WebRtc_NoiseSuppression)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
