#include "tools/hx70-sim/SimPlay.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/miniport/tests/support/RenderPlayer.h"
#include "tools/audiofile/WavFile.h"

namespace hx70sim {

namespace sim_play_detail {

// The file's frames, then silence.
class CBufferSource final : public HxAudioSource {
public:
    explicit CBufferSource(const std::vector<uint8_t>& data) : m_Data(data) {}
    void Read(BYTE* data, ULONG bytes) override {
        const size_t left = m_Data.size() - m_At;
        const size_t n = left < bytes ? left : bytes;
        std::memcpy(data, m_Data.data() + m_At, n);
        std::memset(data + n, 0, bytes - n);
        m_At += n;
    }

private:
    const std::vector<uint8_t>& m_Data;
    size_t m_At = 0;
};

// 16-bit samples of a float file, clipped.
std::vector<uint8_t> ToS16(const AudioBuffer& audio) {
    std::vector<uint8_t> out;
    const size_t samples = audio.Frames() * size_t(audio.channels);
    out.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        double v = audio.Sample(i) * 32767.0;
        v = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
        const int16_t s = int16_t(v);
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    return out;
}

}  // namespace sim_play_detail

bool LoadPlayFile(const std::string& path, std::vector<uint8_t>* pcm, WAVEFORMATEX* format,
                  AudioBuffer* audioOut) {
    namespace d = sim_play_detail;
    AudioBuffer audio;
    std::string error;
    if (!ReadWav(path, &audio, &error)) {
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
        return false;
    }
    WORD bits = 16;
    switch (audio.sample) {
        case SampleKind::S16:
        case SampleKind::S24:
        case SampleKind::S32:
            *pcm = audio.data;
            bits = WORD(BytesPerSample(audio.sample) * 8);
            break;
        default:
            *pcm = d::ToS16(audio);
            break;
    }
    if (audio.channels < 1 || audio.channels > 8) {
        fprintf(stderr, "hx70-sim: %s has %d channels; pin 0 takes 1 to 8\n", path.c_str(),
                audio.channels);
        return false;
    }
    *format = {};
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = WORD(audio.channels);
    format->nSamplesPerSec = ULONG(audio.rate);
    format->wBitsPerSample = bits;
    format->nBlockAlign = WORD(format->nChannels * bits / 8);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    if (audioOut)
        *audioOut = std::move(audio);
    return true;
}

int Play(miniport_rig::CRig& rig, const SPlayOptions& options) {
    namespace d = sim_play_detail;
    std::vector<uint8_t> pcm;
    WAVEFORMATEX format = {};
    AudioBuffer audio;
    if (!LoadPlayFile(options.Input, &pcm, &format, &audio))
        return 1;
    std::string error;

    const unsigned streams = options.Streams ? options.Streams : 1;
    std::vector<d::CBufferSource> sources;
    sources.reserve(streams);
    std::vector<HxAudioSource*> pointers;
    for (unsigned i = 0; i < streams; ++i) {
        sources.emplace_back(pcm);
        pointers.push_back(&sources.back());
    }
    const ULONG frames = ULONG(audio.Frames());
    // The file, the render path's latency and a little more.
    const ULONG milliseconds = ULONG(ULONGLONG(frames) * 1000 / format.nSamplesPerSec) + 200;
    printf("Playing %s (%s, %u frames) as %u stream(s) through pin 0 %s\n", options.Input.c_str(),
           Describe(audio).c_str(), unsigned(frames), streams,
           options.RealTime ? "in real time" : "in test time");
    const miniport_rig::SPlayResult r =
        miniport_rig::PlayThroughPinZero(rig, format, pointers, milliseconds, options.RealTime);
    if (!NT_SUCCESS(r.Status)) {
        printf("The streams did not play (0x%08X)\n", unsigned(r.Status));
        return 1;
    }
    const ULONG deviceFrame = r.Device.nBlockAlign;
    const size_t deviceFrames = deviceFrame ? r.DeviceBytes.size() / deviceFrame : 0;
    printf("Device format: %u Hz, %u channels, %u bits\n", unsigned(r.Device.nSamplesPerSec),
           unsigned(r.Device.nChannels), unsigned(r.Device.wBitsPerSample));
    printf("The headset received %zu frames (%.3f s); gaps once running: %u\n", deviceFrames,
           r.Device.nSamplesPerSec ? double(deviceFrames) / r.Device.nSamplesPerSec : 0.0,
           unsigned(r.Gaps));
    // One stream at the device's own format passes unchanged when nothing on the way processes
    // it: the file's data, after the silence the pipe starts with, is what the headset got.
    if (streams == 1 && r.Device.nSamplesPerSec == format.nSamplesPerSec &&
        r.Device.nChannels == format.nChannels && r.Device.wBitsPerSample == format.wBitsPerSample) {
        size_t first = 0;
        while (first < pcm.size() && pcm[first] == 0)
            ++first;
        first -= first % format.nBlockAlign;
        const size_t probe = pcm.size() - first < 64 ? pcm.size() - first : 64;
        const std::vector<UCHAR>& got = r.DeviceBytes;
        size_t at = got.size();
        for (size_t i = 0; probe && i + probe <= got.size(); ++i)
            if (std::memcmp(got.data() + i, pcm.data() + first, probe) == 0) {
                at = i;
                break;
            }
        const size_t length = pcm.size() - first;
        const bool same = probe && at < got.size() && got.size() - at >= length &&
                          std::memcmp(got.data() + at, pcm.data() + first, length) == 0;
        printf("The headset received the file %s\n", same ? "bit-exact" : "changed");
    }
    for (size_t i = 0; i < r.Positions.size(); ++i) {
        const auto& p = r.Positions[i];
        if (p.empty()) {
            printf("Stream %zu: no positions\n", i);
            continue;
        }
        const size_t step = p.size() > 8 ? p.size() / 8 : 1;
        printf("Stream %zu positions (play/write bytes):", i);
        for (size_t k = 0; k < p.size(); k += step)
            printf(" %llu/%llu", (unsigned long long)p[k].PlayOffset,
                   (unsigned long long)p[k].WriteOffset);
        printf(" last %llu/%llu\n", (unsigned long long)p.back().PlayOffset,
               (unsigned long long)p.back().WriteOffset);
    }
    printf("Play positions %s\n",
           r.PositionAhead ? "passed what was written" : "never passed what was written");
    if (!options.DeviceOut.empty()) {
        AudioBuffer out;
        out.rate = r.Device.nSamplesPerSec;
        out.channels = r.Device.nChannels;
        switch (r.Device.wBitsPerSample) {
            case 24:
                out.sample = SampleKind::S24;
                break;
            case 32:
                out.sample = SampleKind::S32;
                break;
            default:
                out.sample = SampleKind::S16;
                break;
        }
        out.data = r.DeviceBytes;
        if (out.Frames() == 0) {
            fprintf(stderr, "hx70-sim: nothing reached the headset; %s not written\n",
                    options.DeviceOut.c_str());
            return 1;
        }
        if (!WriteWav(options.DeviceOut, out, &error)) {
            fprintf(stderr, "hx70-sim: %s\n", error.c_str());
            return 1;
        }
        printf("Wrote %s\n", options.DeviceOut.c_str());
    }
    return r.PositionAhead ? 1 : 0;
}

}  // namespace hx70sim
