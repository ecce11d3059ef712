// The voice engine's echo cancellation (mode 1, the whole engine at 48 kHz with its 48/16 kHz
// conversions) against SpeexDSP's echo canceller alone at 16 kHz in 10 ms frames with the same
// 32 ms echo tail as the engine; beside it against the canceller with its preprocessor (denoise,
// residual echo) at 32 ms and 64 ms, and against WebRTC's full echo canceller. Five seconds of the
// spoken announcements through a room (main path after 12 ms, -65 dB floor), made into 16-bit
// samples before any timing; each side starts a fresh canceller per run.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <wdm.h>

#include "bench/peers/Peers.h"
#include "driver/voice/VoiceEngine.h"
#include "driver/voice/tests/EchoTestSignals.h"

namespace peers_voice {

constexpr int kFrame10ms = 160;

std::vector<int16_t> ToShort(const std::vector<float>& x) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        s[i] = int16_t(std::clamp(std::lround(x[i]), -32768L, 32767L));
    return s;
}

struct Signals {
    bool Make(double seconds) {
        const std::vector<float> far = echotest::FarEndSpeech48k(seconds);
        if (far.empty())
            return false;
        const double floor = 32768.0 * std::pow(10.0, -65.0 / 20.0);
        const std::vector<float> mic =
            echotest::Add(echotest::Convolve(far, echotest::RoomResponse(12.0, 48000)),
                          echotest::StationaryNoise(far.size(), floor, 21u));
        mic16 = ToShort(echotest::To16k(mic));
        far16 = ToShort(echotest::To16k(far));
        const std::vector<int16_t> m = ToShort(mic), f = ToShort(far);
        frames.resize(2 * m.size());
        reference.resize(2 * m.size());
        for (size_t i = 0; i < m.size(); ++i) {
            frames[2 * i] = frames[2 * i + 1] = m[i];
            reference[2 * i] = reference[2 * i + 1] = f[i];
        }
        work = frames;
        out16.assign(mic16.size(), 0);
        return true;
    }
    std::vector<SHORT> frames, reference, work;  // 48 kHz capture and reference pairs
    std::vector<int16_t> mic16, far16, out16;
};

void Engine(Signals& s) {
    s.work = s.frames;
    CVoiceEngine* engine = nullptr;
    VoiceEngineCreate(&engine, nullptr);
    engine->SetEchoCancel(1);
    engine->ProcessInPlace(nullptr, nullptr, 0);
    // As the microphone node runs it: no delay search (the room's 12 ms lie within the span the
    // filter covers), so that the canceller itself is timed from the first block.
    engine->SetDelaySearch(0);
    const size_t n = s.frames.size() / 2;
    for (size_t i = 0; i < n; i += 480) {
        const ULONG k = ULONG(std::min<size_t>(480, n - i));
        engine->ProcessInPlace(&s.work[2 * i], &s.reference[2 * i], k);
    }
    peers::Keep(s.work.data());
    engine->Destroy();
}

// Speex's echo canceller alone: its adaptive filter and its own output stage, no preprocessor.
void SpeexCanceller(Signals& s, int tail) {
    int rate = 16000;
    SpeexEchoState* aec = speex_echo_state_init(kFrame10ms, tail);
    speex_echo_ctl(aec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    for (size_t i = 0; i + kFrame10ms <= s.mic16.size(); i += kFrame10ms) {
        speex_echo_cancellation(aec, &s.mic16[i], &s.far16[i], &s.out16[i]);
    }
    peers::Keep(s.out16.data());
    speex_echo_state_destroy(aec);
}

void Speex(Signals& s, int tail) {
    int rate = 16000;
    SpeexEchoState* aec = speex_echo_state_init(kFrame10ms, tail);
    speex_echo_ctl(aec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    SpeexPreprocessState* pp = speex_preprocess_state_init(kFrame10ms, rate);
    int on = 1;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, aec);
    for (size_t i = 0; i + kFrame10ms <= s.mic16.size(); i += kFrame10ms) {
        speex_echo_cancellation(aec, &s.mic16[i], &s.far16[i], &s.out16[i]);
        speex_preprocess_run(pp, &s.out16[i]);
    }
    peers::Keep(s.out16.data());
    speex_preprocess_state_destroy(pp);
    speex_echo_state_destroy(aec);
}

void WebRtc(Signals& s) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    webrtc::AudioFrame near, render;
    for (webrtc::AudioFrame* a : {&near, &render}) {
        a->sample_rate_hz_ = 16000;
        a->num_channels_ = 1;
        a->samples_per_channel_ = kFrame10ms;
    }
    for (size_t i = 0; i + kFrame10ms <= s.mic16.size(); i += kFrame10ms) {
        std::copy_n(&s.far16[i], kFrame10ms, render.data_);
        apm->AnalyzeReverseStream(&render);
        apm->set_stream_delay_ms(0);
        std::copy_n(&s.mic16[i], kFrame10ms, near.data_);
        apm->ProcessStream(&near);
        std::copy_n(near.data_, kFrame10ms, &s.out16[i]);
    }
    peers::Keep(s.out16.data());
}

}  // namespace peers_voice

namespace peers {

void AddVoiceRows(const Options& o, std::vector<Row>& rows) {
    using namespace peers_voice;
    auto s = std::make_shared<Signals>();
    const bool ok = s->Make(o.smoke ? 0.5 : 5.0);
    Row alone, a, b, c;
    alone.name = "voice_mode1_48k_vs_speex_aec_32ms_tail";
    a.name = "voice_mode1_48k_vs_speex_32ms_tail";
    b.name = "voice_mode1_48k_vs_speex_64ms_tail";
    c.name = "voice_mode1_48k_vs_webrtc_aec";
    c.target = 0;  // printed beside the Speex rows
    if (ok) {
        alone.project = a.project = b.project = c.project = [s] { Engine(*s); };
        alone.peer = [s] { SpeexCanceller(*s, 512); };
        a.peer = [s] { Speex(*s, 512); };
        b.peer = [s] { Speex(*s, 1024); };
        c.peer = [s] { WebRtc(*s); };
    }
    rows.push_back(alone);
    rows.push_back(a);
    rows.push_back(b);
    rows.push_back(c);
}

}  // namespace peers
