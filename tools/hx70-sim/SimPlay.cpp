/*
 * Plays an audio file through the render filter's pin 0 on the simulated computer and reports what
 * the headset received. Play has LoadPlayFile turn the file into PCM and a format, gives each
 * stream its own read position over that one shared buffer, and hands them all to
 * PlayThroughPinZero. The rest of Play judges the result: refused streams, gaps, bit-exactness,
 * positions and, if asked, the tone measured by ToneFrequency. A stream refused for its format
 * leads to a probe of the driver's formats, so that the message can say what is lacking.
 */
#include "tools/hx70-sim/SimPlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ks.h>
#include <ksmedia.h>
#include <hxportcls.h>

#include "tools/wincomputer/WinComputer.h"
#include "tools/wincomputer/RenderPlayer.h"
#include "platform/contract/EffectSettings.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/audiofile/WavFile.h"

namespace hx70sim {

namespace sim_play_detail {

// The file's frames, then silence.
class CBufferSource final : public HxAudioSource {
public:
    // Keeps a reference, not a copy, so the vector must outlive the source and must not change
    // while it plays. The offset is each source's own, which lets several streams share one
    // vector.
    explicit CBufferSource(const std::vector<uint8_t>& data) : m_Data(data) {}
    // Fills the whole request whatever is left. With 100 bytes left and 480 asked for, 100 are
    // copied and 380 zeroed; later calls then give zeros alone. m_At stops at the vector's size,
    // so the subtraction cannot wrap.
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
        // Full scale 1.0 becomes 32767 and -1.0 becomes -32767; the cast below drops the fraction,
        // so 0.5 gives 16383.
        double v = audio.Sample(i) * 32767.0;
        // Clipping has to come before the cast, because converting an out-of-range double to
        // int16_t is undefined.
        v = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
        const int16_t s = int16_t(v);
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    return out;
}

}  // namespace sim_play_detail

// Estimates the frequency from upward zero crossings in the first channel. The result is 0 when
// the format cannot be read or too few crossings are found, so a caller comparing it with an
// expected tone sees a mismatch.
double ToneFrequency(const std::vector<UCHAR>& bytes, const WAVEFORMATEX& device, ULONG rate) {
    const size_t width = device.wBitsPerSample / 8u;
    // The decoding below handles signed samples of 2 to 4 bytes; 8-bit data is turned away. The
    // block size must be nonzero because the loop advances by it.
    if (!device.nBlockAlign || width < 2 || width > 4 || !rate)
        return 0;
    std::vector<int32_t> x;
    // Steps a frame at a time and reads only the sample at its start, so other channels are
    // ignored. A partial frame at the end is left out.
    for (size_t at = 0; at + device.nBlockAlign <= bytes.size(); at += device.nBlockAlign) {
        int32_t v = 0;
        std::memcpy(&v, bytes.data() + at, width);
        // The left shift puts the sample's sign bit at the top of the word and the right shift
        // then carries the sign down. A 24-bit 0x123456 becomes 0x12345600, then 0x1234.
        v = int32_t(uint32_t(v) << (32 - 8 * width)) >> 16;  // as a 16-bit sample
        x.push_back(v);
    }
    // Trims samples quieter than 64 from both ends, so that silence or faint noise around the tone
    // adds no crossings. If everything is that quiet, the range is empty and the result is 0.
    size_t first = 0, last = x.size();
    while (first < last && std::abs(x[first]) < 64)
        ++first;
    while (last > first && std::abs(x[last - 1]) < 64)
        --last;
    size_t up = 0, from = 0, to = 0;
    for (size_t i = first + 1; i < last; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // The first crossing fixes the start of the measured span and every crossing moves its
            // end, so the span covers whole periods.
            if (!up++)
                from = i;
            to = i;
        }
    // N crossings bound N - 1 periods. At 48000 Hz, crossings at samples 48, 96 and 144 give 2 *
    // 48000 / 96 = 1000 Hz. Requiring three also keeps the divisor above zero.
    return up > 2 ? double(up - 1) * rate / double(to - from) : 0.0;
}

namespace sim_play_detail {

// The rates a PCM data range may span, in the order a listing names them.
constexpr ULONG kRates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                            44100, 48000, 88200, 96000, 176400, 192000};
constexpr ULONG kBits[] = {8, 16, 24, 32};

// Builds a plain PCM format in the larger structure; the extension fields and cbSize stay zero.
// The block size must be set before the byte rate that uses it: 2 channels of 24 bits give 6
// bytes, and at 48000 Hz 288000 bytes a second.
WAVEFORMATEXTENSIBLE PcmFormat(ULONG channels, ULONG bits, ULONG rate) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_PCM;
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = WORD(bits);
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

// The PCM data ranges of a filter's pin.
std::vector<KSDATARANGE_AUDIO> PcmRanges(CHxKsControl& ks, ULONG pin) {
    std::vector<KSDATARANGE_AUDIO> ranges = PinAudioRanges(ks, pin);
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                [](const KSDATARANGE_AUDIO& r) {
                                    return !IsEqualGUID(r.DataRange.SubFormat,
                                                        KSDATAFORMAT_SUBTYPE_PCM);
                                }),
                 ranges.end());
    return ranges;
}

// Whether the filter's format test takes `f` (the device is asked: the legacy filter's converter
// takes far more than the device runs, so its data range says little); false in *answered when
// the filter has no format test.
bool Takes(CHxKsControl& ks, const WAVEFORMATEXTENSIBLE& f, bool* answered) {
    // The property carries its value as 32-bit words, so the 40-byte structure travels as 10 of
    // them.
    std::vector<ULONG> words(sizeof f / 4);
    std::memcpy(words.data(), &f, sizeof f);
    // Two statuses mean that the property itself is absent. Any other failure counts as an answer:
    // the test exists and refuses this format.
    const NTSTATUS status = SetEffect(ks, kEffectIdFormatTest, words);
    *answered = status != STATUS_PROPSET_NOT_FOUND && status != STATUS_NOT_FOUND;
    return NT_SUCCESS(status);
}

using SOffered = std::vector<std::pair<std::pair<ULONG, ULONG>, std::vector<ULONG>>>;

// Groups rates under their (channels, bits) pair in the order first seen. Overlapping data ranges
// can offer the same format twice, and the second search drops the repeat.
void Offer(SOffered* offered, ULONG channels, ULONG bits, ULONG rate) {
    const std::pair<ULONG, ULONG> shape{channels, bits};
    auto it = std::find_if(offered->begin(), offered->end(),
                           [&](const auto& o) { return o.first == shape; });
    if (it == offered->end())
        it = offered->insert(offered->end(), {shape, {}});
    if (std::find(it->second.begin(), it->second.end(), rate) == it->second.end())
        it->second.push_back(rate);
}

// What of the stream's format the render filter's pin 0 lacks: its channel count, else its
// sample size, else its rate. The formats are those the filter answers within the pin's data
// ranges, the driver's list, which a device family may set apart from the device's descriptors
// (the headphone family offers eight channels whatever its stereo endpoint declares).
std::string WhatTheDriverLacks(win_computer::CComputer& computer, const WAVEFORMATEX& stream) {
    // Collects the formats in up to two passes over the same candidates, then names the broadest
    // mismatch with the stream. It presumes a stream already refused for its format and does not
    // check that itself.
    const std::vector<win_computer::SWaveFilter> filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* render =
        win_computer::FirstFilterOf(filters, KSCATEGORY_RENDER);
    HANDLE filter = nullptr;
    if (!render || !NT_SUCCESS(computer.Open(render->Link, &filter)))
        return "the headset has no render formats";
    CHxKsControl ks(computer.Process(), filter);
    const std::vector<KSDATARANGE_AUDIO> ranges = PcmRanges(ks, 0);
    // (channels, bits) -> the rates: each format the pin's data ranges allow, as the format test
    // answers it, or where the filter has none, as the pin runs it.
    auto offer = [&](SOffered* offered, const auto& takes) {
        // The cap of 8 keeps the loop short even if a range declares an enormous channel maximum.
        // The takes call stands last in the condition so that the driver is asked only about
        // formats inside the range.
        for (const KSDATARANGE_AUDIO& r : ranges)
            for (ULONG channels = 1; channels <= r.MaximumChannels && channels <= 8; ++channels)
                for (const ULONG bits : kBits)
                    for (const ULONG rate : kRates)
                        if (bits >= r.MinimumBitsPerSample && bits <= r.MaximumBitsPerSample &&
                            rate >= r.MinimumSampleFrequency && rate <= r.MaximumSampleFrequency &&
                            takes(PcmFormat(channels, bits, rate)))
                            Offer(offered, channels, bits, rate);
    };
    SOffered offered;
    // Starts true so that the first question is put. Once a call finds no format test, the &&
    // below stops further calls. With no PCM ranges it starts false, and the second pass has
    // nothing to walk either.
    bool answered = !ranges.empty();
    offer(&offered,
          [&](const WAVEFORMATEXTENSIBLE& f) { return answered && Takes(ks, f, &answered); });
    // Closed before the second pass, which reaches the pin through the filter's link and no longer
    // needs ks.
    computer.Close(filter);
    if (!answered) {
        // Drops anything gathered so far, so the list never mixes answers from the two methods.
        offered.clear();
        offer(&offered, [&](const WAVEFORMATEXTENSIBLE& f) {
            return win_computer::PinRuns(computer.Process(), render->Link, 0, f);
        });
    }
    bool channels = false, size = false;
    std::string list;
    for (const auto& [shape, rates] : offered) {
        // The sample size counts only together with the right channel count. For a 2-channel
        // 24-bit stream against offers of 2 channels at 16 bits and 8 channels at 24, channels is
        // true but size stays false, and the message names "2 channel(s) of 24-bit samples".
        channels = channels || shape.first == stream.nChannels;
        size = size || (shape.first == stream.nChannels && shape.second == stream.wBitsPerSample);
        list += (list.empty() ? "" : "; ") + std::to_string(shape.first) + " channel(s) of " +
                std::to_string(shape.second) + "-bit samples at";
        for (size_t r = 0; r < rates.size(); ++r)
            list += (r ? ", " : " ") + std::to_string(rates[r]);
        list += " Hz";
    }
    const std::string n = std::to_string(stream.nChannels);
    const std::string bits = std::to_string(stream.wBitsPerSample);
    const std::string what = !channels ? n + " channel(s)"
                             : !size   ? n + " channel(s) of " + bits + "-bit samples"
                                       : n + " channel(s) of " + bits + "-bit samples at " +
                                           std::to_string(stream.nSamplesPerSec) + " Hz";
    return "the driver plays no stream of " + what +
           " on this headset (its formats: " + (list.empty() ? std::string("none") : list) + ")";
}

}  // namespace sim_play_detail

// On success fills *pcm and *format, and *audioOut if it is not null. *format is untouched on
// failure, but *pcm may already be filled when the channel count is turned down.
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
    // Integer samples of 16, 24 or 32 bits pass through byte for byte, which Play's bit-exact
    // comparison relies on. Every other kind is converted to 16 bits, matching the default set
    // above.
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
    // Moving comes last because the format fields above are read from audio.
    if (audioOut)
        *audioOut = std::move(audio);
    return true;
}

int Play(win_computer::CComputer& computer, const SPlayOptions& options) {
    namespace d = sim_play_detail;
    std::vector<uint8_t> pcm;
    WAVEFORMATEX format = {};
    AudioBuffer audio;
    if (!LoadPlayFile(options.Input, &pcm, &format, &audio))
        return 1;
    std::string error;

    // Zero streams is taken as one.
    const unsigned streams = options.Streams ? options.Streams : 1;
    std::vector<d::CBufferSource> sources;
    // The pointers below refer to elements of this vector. Without the reservation, growth could
    // move the sources and leave earlier pointers dangling.
    sources.reserve(streams);
    std::vector<HxAudioSource*> pointers;
    for (unsigned i = 0; i < streams; ++i) {
        sources.emplace_back(pcm);
        pointers.push_back(&sources.back());
    }
    // The play time below is computed in 64 bits because frames * 1000 passes 32 bits after about
    // 89 seconds at 48000 Hz. One second of audio gives 1000 + 200 = 1200 ms.
    const ULONG frames = ULONG(audio.Frames());
    // The file, the render path's latency and a little more.
    const ULONG milliseconds = ULONG(ULONGLONG(frames) * 1000 / format.nSamplesPerSec) + 200;
    printf("Playing %s (%s, %u frames) as %u stream(s) through pin 0 %s\n", options.Input.c_str(),
           Describe(audio).c_str(), unsigned(frames), streams,
           options.RealTime ? "in real time" : "in test time");
    // The Windows 8 build's render pin is the audio engine's one stream.
    if (options.OneStream && streams > 1)
        fprintf(stderr,
                "hx70-sim: the Windows 8 build's render pin takes one stream at a time; streams "
                "1 to %u are refused\n",
                streams - 1);
    // A stream the driver refuses is named; the others play.
    const win_computer::SPlayResult r =
        win_computer::PlayThroughPinZero(computer.Process(), computer.Model().get(), format,
                                         pointers, milliseconds, options.RealTime, true);
    unsigned refused = 0;
    bool tonesOff = false;
    for (size_t i = 0; i < r.StreamStatus.size(); ++i)
        if (!NT_SUCCESS(r.StreamStatus[i])) {
            // Only a format mismatch is worth the probe, which opens the filter and tries many
            // formats.
            if (r.StreamStatus[i] == STATUS_NO_MATCH)
                fprintf(stderr, "hx70-sim: stream %zu was refused (0x%08X): %s\n", i,
                        unsigned(r.StreamStatus[i]),
                        d::WhatTheDriverLacks(computer, format).c_str());
            else
                fprintf(stderr, "hx70-sim: stream %zu was refused (0x%08X)\n", i,
                        unsigned(r.StreamStatus[i]));
            ++refused;
        }
    // A failed overall status ends the run if no stream was refused, so nothing else explains it,
    // or if all were. With 1 of 3 refused, the other two are still reported and the exit code
    // shows the refusal.
    if (!NT_SUCCESS(r.Status) && (refused == 0 || refused == streams)) {
        fprintf(stderr, "hx70-sim: the streams did not play (0x%08X)\n", unsigned(r.Status));
        return 1;
    }
    if (refused)
        printf("%u of %u stream(s) played\n", streams - refused, streams);
    // The legacy filter reports its device format; the Windows 8 build's reports none.
    const bool reported = r.Device.nBlockAlign != 0;
    if (reported)
        printf("Device format: %u Hz, %u channels, %u bits\n", unsigned(r.Device.nSamplesPerSec),
               unsigned(r.Device.nChannels), unsigned(r.Device.wBitsPerSample));
    else
        printf("Device format: none reported by the filter\n");
    // The pipe may run the headset in a stream's own format rather than the stored device
    // format: what reached it is read in the format it ran, as the headset's OUT endpoint has it.
    const WAVEFORMATEX& ran = r.Running.nBlockAlign ? r.Running : r.Device;
    // The rate is chosen apart from the format: the one the device ran at if known, else the one
    // in the reported device format.
    const ULONG ranAt = r.DeviceRate ? r.DeviceRate : r.Device.nSamplesPerSec;
    if (!reported || ran.nChannels != r.Device.nChannels ||
        ran.wBitsPerSample != r.Device.wBitsPerSample)
        printf("The headset ran at %u Hz, %u channels, %u bits\n", unsigned(ranAt),
               unsigned(ran.nChannels), unsigned(ran.wBitsPerSample));
    else if (ranAt != r.Device.nSamplesPerSec)
        printf("The headset ran at %u Hz\n", unsigned(ranAt));
    const size_t deviceFrames = ran.nBlockAlign ? r.DeviceBytes.size() / ran.nBlockAlign : 0;
    printf("The headset received %zu frames (%.3f s); gaps once running: %u\n", deviceFrames,
           ranAt ? double(deviceFrames) / ranAt : 0.0, unsigned(r.Gaps));
    if (r.Gaps)
        fprintf(stderr,
                "hx70-sim: the headset got no data in %u (micro)frame(s) once playing, in %u "
                "dropout(s)\n",
                unsigned(r.Gaps), unsigned(r.Dropouts));
    // One stream at the device's own format passes unchanged when nothing on the way processes
    // it: the file's data, after the silence the pipe starts with, is what the headset got.
    if (streams == 1 && ranAt == format.nSamplesPerSec && ran.nChannels == format.nChannels &&
        ran.wBitsPerSample == format.wBitsPerSample) {
        // Skips the file's own leading zeros, which could not be told from the pipe's starting
        // silence, then rounds down to a frame start. With 4-byte frames, a first nonzero byte at
        // 1002 gives 1000.
        size_t first = 0;
        while (first < pcm.size() && pcm[first] == 0)
            ++first;
        first -= first % format.nBlockAlign;
        // Up to 64 bytes serve to find where the file begins in the received data. A file of
        // nothing but silence leaves no probe, so the search is skipped and the file is reported
        // as changed.
        const size_t probe = pcm.size() - first < 64 ? pcm.size() - first : 64;
        const std::vector<UCHAR>& got = r.DeviceBytes;
        size_t at = got.size();
        for (size_t i = 0; probe && i + probe <= got.size(); ++i)
            if (std::memcmp(got.data() + i, pcm.data() + first, probe) == 0) {
                at = i;
                break;
            }
        const size_t length = pcm.size() - first;
        // The length test must precede the comparison, which would otherwise read past the
        // received data when the end of the file did not arrive.
        const bool same = probe && at < got.size() && got.size() - at >= length &&
                          std::memcmp(got.data() + at, pcm.data() + first, length) == 0;
        printf("The headset received the file %s\n", same ? "bit-exact" : "changed");
    }
    for (size_t i = 0; i < r.Positions.size(); ++i) {
        const auto& p = r.Positions[i];
        if (!NT_SUCCESS(r.StreamStatus[i]))
            continue;
        if (p.empty()) {
            printf("Stream %zu: no positions\n", i);
            continue;
        }
        // Thins a long list to between 8 and 15 pairs: 20 positions give a step of 2 and 10 pairs.
        // The last one is printed separately because the step may jump over it.
        const size_t step = p.size() > 8 ? p.size() / 8 : 1;
        printf("Stream %zu positions (play/write bytes):", i);
        for (size_t k = 0; k < p.size(); k += step)
            printf(" %llu/%llu", (unsigned long long)p[k].PlayOffset,
                   (unsigned long long)p[k].WriteOffset);
        printf(" last %llu/%llu\n", (unsigned long long)p.back().PlayOffset,
               (unsigned long long)p.back().WriteOffset);
    }
    if (options.ExpectTone > 0) {
        const double tone = ToneFrequency(r.DeviceBytes, ran, ranAt);
        // Accepts 1% either way: for 1000 Hz, 990 to 1010. A result of 0, meaning no tone was
        // measured, fails too.
        const bool near = std::abs(tone - options.ExpectTone) <= options.ExpectTone / 100;
        printf("Tone at the headset: %.1f Hz\n", tone);
        if (!near) {
            fprintf(stderr, "hx70-sim: the tone arrived at %.1f Hz, not %.1f Hz\n", tone,
                    options.ExpectTone);
            tonesOff = true;
        }
    }
    printf("Play positions %s\n",
           r.PositionAhead ? "passed what was written" : "never passed what was written");
    if (!options.DeviceOut.empty()) {
        // The output file describes the format the headset ran in, not the input file's, because
        // the received bytes are stored unconverted.
        AudioBuffer out;
        out.rate = ranAt;
        out.channels = ran.nChannels;
        switch (ran.wBitsPerSample) {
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
        // Less than one whole frame counts as nothing, and the run fails without creating a file.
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
    // The || operators bind before the ?:, so any one of the four conditions gives 1. The
    // bit-exact verdict is only printed and does not affect the result.
    return r.PositionAhead || refused || tonesOff || r.Gaps ? 1 : 0;
}

}  // namespace hx70sim
