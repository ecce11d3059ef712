// The two-microphone modes: echo cancellation with the array (engine mode 0), the end-fire and
// broadside beamformers (mode 2) and environmental noise cancellation (mode 5), on 20 s of
// synthetic two-microphone scenes built from the spoken announcements.
//
// Reported per run: "s/s" the processing time per second of audio and "x realtime" its inverse
// (seconds of audio per second of processing); for the beamformers "att dB", how much lower the
// off-axis noise comes out than on the first microphone in the talker's pauses (from 4 s on),
// and "kept", the share of the talker the output keeps; for mode 0 "ERLE dB" over the far end's
// active frames from 8 s on; for mode 5 the segmental SNR in and out. Each mode runs through the
// whole engine at 48000 Hz (the 48/16 kHz conversion included, "Engine48k"; the scene is made at
// 16000 Hz and brought to 48000 Hz by the engine's own interpolator) and as the module alone at
// 16000 Hz ("Module16k"). WebRTC audio processing's experimental beamformer runs on the broadside
// scene as a peer, at 16000 Hz in 10 ms frames.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <wdm.h>

#include "driver/voice/echo/ArrayAec.h"
#include "driver/voice/beam/BroadsideBeamformer.h"
#include "driver/voice/beam/EndFireBeamformer.h"
#include "driver/voice/noise/EnvNoiseCanceller.h"
#include "driver/voice/VoiceEngine.h"
#include "driver/voice/dsp/VoicePool.h"
#include "driver/voice/tests/ArrayScenes.h"

namespace {

constexpr double kSeconds = 20.0;
constexpr int kRate = 16000;
constexpr float kEndFireSpacing = 30.0f;
constexpr float kBroadsideSpacing = 70.0f;

enum class EMode { ArrayAec, EndFire, Broadside, NoiseCanceller };

struct Case {
    arraytest::Scene Scene;               // 16000 Hz
    std::vector<float> Far;               // the played signal (mode 0)
    std::vector<float> Mic1k48, Mic2k48;  // the scene at 48000 Hz
    std::vector<float> Far48;
    echotest::Activity FarActive;
    bool Ok = false;
};

Case MakeCase(EMode mode) {
    Case c;
    const double noiseRms = 32768.0 * std::pow(10.0, -35.0 / 20.0);
    switch (mode) {
        case EMode::EndFire:
            c.Scene = arraytest::MakeScene(
                kSeconds, arraytest::PlaneWaveDelay(kEndFireSpacing, 0.0, kRate),
                arraytest::PlaneWaveDelay(kEndFireSpacing, 180.0, kRate), noiseRms);
            break;
        case EMode::Broadside:
            c.Scene = arraytest::MakeScene(
                kSeconds, 0.0, arraytest::PlaneWaveDelay(kBroadsideSpacing, 20.0, kRate), noiseRms);
            break;
        case EMode::NoiseCanceller:
            c.Scene =
                arraytest::HeadsetScene(kSeconds, -30.0, CEnvNoiseCanceller::TalkerPreset(kRate),
                                        CEnvNoiseCanceller::kPresetTaps);
            break;
        case EMode::ArrayAec: {
            c.Far = echotest::To16k(echotest::FarEndSpeech48k(kSeconds));
            if (c.Far.empty()) {
                return c;
            }
            const double floor = 32768.0 * std::pow(10.0, -65.0 / 20.0);
            c.Scene.Mic1 =
                echotest::Add(echotest::Convolve(c.Far, echotest::RoomResponse(12.0, kRate)),
                              echotest::StationaryNoise(c.Far.size(), floor, 61u));
            c.Scene.Mic2 =
                echotest::Add(echotest::Convolve(c.Far, echotest::RoomResponse(12.1, kRate, 0.4f)),
                              echotest::StationaryNoise(c.Far.size(), floor, 62u));
            c.FarActive = echotest::FrameActivity(c.Far, kRate, 30.0);
            c.Far48 = arraytest::To48k(c.Far);
            break;
        }
    }
    if (c.Scene.Mic1.empty()) {
        return c;
    }
    c.Mic1k48 = arraytest::To48k(c.Scene.Mic1);
    c.Mic2k48 = arraytest::To48k(c.Scene.Mic2);
    c.Ok = true;
    return c;
}

const Case& GetCase(EMode mode) {
    static Case cases[4];
    static bool made[4] = {};
    const int i = int(mode);
    if (!made[i]) {
        cases[i] = MakeCase(mode);
        made[i] = true;
    }
    return cases[i];
}

SHORT ToShort(float v) {
    return SHORT(std::clamp(std::lround(v), -32768L, 32767L));
}

// The whole engine over 10 ms buffers; returns the processed voice at 48000 Hz.
std::vector<float> EngineRun(EMode mode, const Case& c) {
    const size_t n = c.Mic1k48.size();
    std::vector<SHORT> frames(2 * n), reference(2 * n);
    for (size_t i = 0; i < n; ++i) {
        frames[2 * i] = ToShort(c.Mic1k48[i]);
        frames[2 * i + 1] = ToShort(c.Mic2k48[i]);
        if (mode == EMode::ArrayAec) {
            reference[2 * i] = reference[2 * i + 1] = ToShort(c.Far48[i]);
        }
    }
    CVoiceEngine* engine = nullptr;
    VoiceEngineCreate(&engine, nullptr);
    engine->SetArrayType(mode == EMode::EndFire ? 0 : 1);
    engine->SetMicSpacing(mode == EMode::EndFire ? kEndFireSpacing : kBroadsideSpacing);
    engine->SetArrayCriteria(1);
    engine->SetEchoCancel(mode == EMode::ArrayAec);
    engine->SetBeamForming(mode != EMode::NoiseCanceller);
    engine->SetNoiseCancel(mode == EMode::NoiseCanceller);
    for (size_t i = 0; i < n; i += 480) {
        const ULONG t = ULONG(std::min<size_t>(480, n - i));
        engine->ProcessInPlace(&frames[2 * i], &reference[2 * i], t);
    }
    engine->Destroy();
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = frames[2 * i + 1];
    }
    return out;
}

// The module alone at 16000 Hz, in 10 ms pieces.
std::vector<float> ModuleRun(EMode mode, const Case& c) {
    CVoiceToolbox tools;
    CVoiceModule* m = nullptr;
    switch (mode) {
        case EMode::ArrayAec:
            m = VoicePoolNew<CArrayAec>(kVoiceTagEngine, tools, 1, 0, kRate, 32.0f, 16.0f, 32.0f,
                                        kBroadsideSpacing, 0, 32768.0f);
            m->SetCriteria(1);
            break;
        case EMode::EndFire:
            m = VoicePoolNew<CEndFireBeamformer>(kVoiceTagEngine, tools, kRate, 8.0f, 32.0f, 16.0f,
                                                 0, kEndFireSpacing, 32768.0f);
            break;
        case EMode::Broadside:
            m = VoicePoolNew<CBroadsideBeamformer>(kVoiceTagEngine, tools, kRate, 6.0f, 32.0f,
                                                   16.0f, 0, 32768.0f);
            m->SetCriteria(1);
            break;
        case EMode::NoiseCanceller:
            m = VoicePoolNew<CEnvNoiseCanceller>(kVoiceTagEngine, tools, kRate, 32.0f, 16.0f, 0,
                                                 32768.0f);
            m->SelectPreset(1);
            break;
    }
    const std::vector<float>& x1 = c.Scene.Mic1;
    const std::vector<float>& x2 = c.Scene.Mic2;
    std::vector<float> out(x1.size());
    for (size_t i = 0; i < x1.size(); i += 160) {
        const int n = int(std::min<size_t>(160, x1.size() - i));
        if (mode == EMode::ArrayAec) {
            m->Process(n, &out[i], &c.Far[i], &x1[i], &x2[i]);
        } else {
            m->Process(n, &out[i], &x1[i], &x2[i], nullptr);
        }
    }
    VoicePoolDelete(m);
    return out;
}

// WebRTC audio processing's experimental beamformer on the broadside scene: the two microphones
// on a line, the target perpendicular to it, 10 ms of float at 16000 Hz per call.
std::vector<float> WebRtcBeamformerRun(EMode mode, const Case& c) {
    const float d = kBroadsideSpacing / 1000.0f;
    const std::vector<webrtc::Point> geometry = {webrtc::Point(-d / 2, 0.0f, 0.0f),
                                                 webrtc::Point(d / 2, 0.0f, 0.0f)};
    webrtc::Config config;
    config.Set<webrtc::Beamforming>(new webrtc::Beamforming(true, geometry));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    const webrtc::StreamConfig in(kRate, 2);
    const webrtc::StreamConfig outConfig(kRate, 1);
    const std::vector<float>& x1 = c.Scene.Mic1;
    const std::vector<float>& x2 = c.Scene.Mic2;
    std::vector<float> out(x1.size());
    float b1[160], b2[160], y[160];
    const float* src[2] = {b1, b2};
    float* dst[1] = {y};
    for (size_t i = 0; i + 160 <= x1.size(); i += 160) {
        for (int j = 0; j < 160; ++j) {
            b1[j] = x1[i + size_t(j)] / 32768.0f;
            b2[j] = x2[i + size_t(j)] / 32768.0f;
        }
        apm->ProcessStream(src, in, outConfig, dst);
        for (int j = 0; j < 160; ++j) {
            out[i + size_t(j)] = y[j] * 32768.0f;
        }
    }
    return out;
}

// The output back at 16000 Hz for the measurements.
std::vector<float> At16k(const std::vector<float>& out, bool at48k) {
    return at48k ? echotest::To16k(out) : out;
}

using RunFn = std::vector<float> (*)(EMode, const Case&);

void Measure(benchmark::State& state, EMode mode, bool at48k, RunFn run = nullptr) {
    const Case& c = GetCase(mode);
    if (!c.Ok) {
        state.SkipWithError("announcements missing (alsa-utils)");
        return;
    }
    std::vector<float> out;
    for (auto _ : state) {
        out = run ? run(mode, c) : at48k ? EngineRun(mode, c) : ModuleRun(mode, c);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = double(c.Scene.Mic1.size()) / kRate;
    state.counters["s/s"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    const std::vector<float> y = At16k(out, at48k);
    const arraytest::Scene& s = c.Scene;
    if (mode == EMode::ArrayAec) {
        // The module's frame, the beamformer's primary delay and the post-filter's overlap, and
        // the rate conversion around them.
        const size_t lag = 256 + 32 + 256 + (at48k ? 24 : 0);
        const size_t from = size_t(8 * kRate);
        state.counters["ERLE dB"] =
            echotest::Db(echotest::PowerWhere(s.Mic1, c.FarActive, true, from) /
                         echotest::PowerWhere(y, c.FarActive, true, from + lag, lag));
        return;
    }
    const std::vector<float> talker = arraytest::PreFiltered(s.Talker1);
    const size_t from = size_t(4 * kRate);
    const size_t lag = arraytest::BestLag(y, talker, from, from + 2 * kRate, 1500);
    if (mode == EMode::NoiseCanceller) {
        auto snr = [&s](const std::vector<float>& x, size_t l) {
            const double speech = arraytest::PowerWhere(s, x, true, size_t(4 * kRate), l);
            const double noise = arraytest::PowerWhere(s, x, false, size_t(4 * kRate), l);
            return echotest::Db((speech - noise) / noise);
        };
        state.counters["SNR in dB"] = snr(s.Mic1, 0);
        state.counters["SNR out dB"] = snr(y, lag);
        return;
    }
    state.counters["att dB"] = echotest::Db(arraytest::PowerWhere(s, s.Noise1, false, from, 0) /
                                            arraytest::PowerWhere(s, y, false, from, lag));
    state.counters["kept"] = arraytest::KeptFraction(s, y, talker, from, lag);
}

void BM_Mode0_ArrayAec_Engine48k(benchmark::State& s) {
    Measure(s, EMode::ArrayAec, true);
}
void BM_Mode0_ArrayAec_Module16k(benchmark::State& s) {
    Measure(s, EMode::ArrayAec, false);
}
void BM_Mode2_EndFire_Engine48k(benchmark::State& s) {
    Measure(s, EMode::EndFire, true);
}
void BM_Mode2_EndFire_Module16k(benchmark::State& s) {
    Measure(s, EMode::EndFire, false);
}
void BM_Mode2_Broadside_Engine48k(benchmark::State& s) {
    Measure(s, EMode::Broadside, true);
}
void BM_Mode2_Broadside_Module16k(benchmark::State& s) {
    Measure(s, EMode::Broadside, false);
}
void BM_WebRtc_Beamformer_Broadside(benchmark::State& s) {
    Measure(s, EMode::Broadside, false, WebRtcBeamformerRun);
}
void BM_Mode5_NoiseCanceller_Engine48k(benchmark::State& s) {
    Measure(s, EMode::NoiseCanceller, true);
}
void BM_Mode5_NoiseCanceller_Module16k(benchmark::State& s) {
    Measure(s, EMode::NoiseCanceller, false);
}

BENCHMARK(BM_Mode0_ArrayAec_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode0_ArrayAec_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode2_EndFire_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode2_EndFire_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode2_Broadside_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode2_Broadside_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WebRtc_Beamformer_Broadside)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode5_NoiseCanceller_Engine48k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mode5_NoiseCanceller_Module16k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
