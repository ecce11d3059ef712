// Format records and signal helpers for the tests of the software format chain.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include <wdm.h>

namespace dsptest {

enum class Sample { S16, S24, S32, F32 };

// Fills a record whose derived fields agree with each other: 24-bit samples are packed, so stereo
// S24 has a block alignment of 2 x 24 / 8 = 6. Tests that want an inconsistent record change it
// afterwards.
inline WAVEFORMATEXTENSIBLE Format(Sample sample, int channels, ULONG rate,
                                   bool extensible = false) {
    WAVEFORMATEXTENSIBLE f;
    // In the plain form cbSize, the mask and the subformat are never assigned, so they stay zero
    // from here.
    std::memset(&f, 0, sizeof(f));
    const WORD bits = sample == Sample::S16 ? 16 : sample == Sample::S24 ? 24 : 32;
    const bool isFloat = sample == Sample::F32;
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
    if (extensible) {
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // The 22 bytes that follow WAVEFORMATEX: valid bits (2), channel mask (4) and subformat
        // (16).
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = bits;
        f.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
        f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        f.Format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    return f;
}

// Gives an interleaved signal in which each channel runs 0.3 rad ahead of the one before, so the
// channels can be told apart.
inline std::vector<float> Sine(size_t frames, int channels, double frequency, double rate,
                               double amplitude) {
    std::vector<float> v(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            v[i * channels + ch] =
                float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate + 0.3 * ch));
    return v;
}

// Least-squares fit of a sine of known frequency to x[begin, end) of one channel of an
// interleaved signal: the fitted amplitude, and the RMS of what the fit leaves over relative to
// that amplitude's RMS, in dB.
struct SineFit {
    double amplitude;
    double residualDb;
};

// Phase need not be known, because a sine and a cosine are fitted together. The range must hold
// enough samples for the two to be independent, or det becomes zero.
inline SineFit FitSine(const std::vector<float>& x, int channels, int channel, size_t begin,
                       size_t end, double frequency, double rate) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, n = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * M_PI * frequency * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w), v = x[i * channels + channel];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += v * s;
        xc += v * c;
        n += 1;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double err = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * M_PI * frequency * double(i) / rate;
        const double r = x[i * channels + channel] - (a * std::sin(w) + b * std::cos(w));
        err += r * r;
    }
    const double amplitude = std::hypot(a, b);
    const double rms = std::sqrt(err / n);
    // The added 1e-30 keeps the logarithm finite: a perfect fit gives -600 dB.
    return {amplitude, 20 * std::log10(rms / (amplitude / std::sqrt(2.0)) + 1e-30)};
}

}  // namespace dsptest
