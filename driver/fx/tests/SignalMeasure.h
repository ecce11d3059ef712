// Measures of what reaches the two ears: band energies, onsets, the interaural delay and a
// coarse spectrum of the direct sound.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace measure {

// Splits [from, to) of an interleaved stereo signal into its two ears.
inline void Split(const std::vector<float>& stereo, size_t from, size_t to, std::vector<float>* l,
                  std::vector<float>* r) {
    to = std::min(to, stereo.size() / 2);
    l->clear();
    r->clear();
    for (size_t i = from; i < to; ++i) {
        l->push_back(stereo[2 * i]);
        r->push_back(stereo[2 * i + 1]);
    }
}

// A second-order section of the audio cookbook: high-pass or low-pass, Q 0.707.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    Biquad(bool highPass, double freq, double rate) {
        const double w = 2.0 * M_PI * freq / rate;
        const double alpha = std::sin(w) / (2.0 * 0.70710678);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        if (highPass) {
            b0 = (1.0 + c) / 2.0 / a0;
            b1 = -(1.0 + c) / a0;
        } else {
            b0 = (1.0 - c) / 2.0 / a0;
            b1 = (1.0 - c) / a0;
        }
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double Run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Energy (sum of squares) of the band lo..hi, fourth-order edges.
inline double BandEnergy(const std::vector<float>& x, double lo, double hi, double rate) {
    Biquad h1(true, lo, rate), h2(true, lo, rate), l1(false, hi, rate), l2(false, hi, rate);
    double e = 0.0;
    for (float v : x) {
        const double y = l2.Run(l1.Run(h2.Run(h1.Run(v))));
        e += y * y;
    }
    return e;
}

inline double Peak(const std::vector<float>& x) {
    double p = 0.0;
    for (float v : x) {
        p = std::max(p, double(std::fabs(v)));
    }
    return p;
}

// The first sample at or above `level`; the length when there is none.
inline size_t Onset(const std::vector<float>& x, double level) {
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) >= level && level > 0.0) {
            return i;
        }
    }
    return x.size();
}

// Seconds by which the right ear lags the left one (negative: the right leads): the lag of the
// largest cross-correlation within +-1 ms over the direct sound, 1 ms before to 3 ms after
// `onset`.
inline double InterauralDelay(const std::vector<float>& l, const std::vector<float>& r,
                              size_t onset, double rate) {
    const long maxLag = long(rate / 1000.0);
    const long from = std::max(0L, long(onset) - maxLag);
    const long to = std::min(long(l.size()), long(onset) + 3 * maxLag);
    double best = -1e300;
    long bestLag = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double c = 0.0;
        for (long i = from; i < to; ++i) {
            const long j = i + lag;
            if (j >= 0 && j < long(r.size())) {
                c += double(l[size_t(i)]) * r[size_t(j)];
            }
        }
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return double(bestLag) / rate;
}

// In-place radix-2 FFT (the size a power of two); the inverse is unscaled.
inline void Fft(std::vector<std::complex<double>>& x, bool inverse) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j |= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> t = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * t;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                t *= w;
            }
        }
    }
}

// Seconds by which the right ear lags the left one over a whole stretch of sound (speech): the
// peak within +-1 ms of the phase-transform cross-correlation of the two ears between 300 Hz
// and 6 kHz, where the direct sound's delay stands out of the room.
inline double InterauralDelayOfStretch(const std::vector<float>& l, const std::vector<float>& r,
                                       double rate) {
    size_t n = 1;
    while (n < 2 * l.size()) {
        n <<= 1;
    }
    std::vector<std::complex<double>> a(n), b(n);
    for (size_t i = 0; i < l.size() && i < r.size(); ++i) {
        a[i] = l[i];
        b[i] = r[i];
    }
    Fft(a, false);
    Fft(b, false);
    for (size_t k = 0; k < n; ++k) {
        const double f = double(std::min(k, n - k)) * rate / double(n);
        const std::complex<double> g = std::conj(a[k]) * b[k];
        a[k] = f >= 300.0 && f <= 6000.0 && std::abs(g) > 0.0 ? g / std::abs(g) : 0.0;
    }
    Fft(a, true);
    const long maxLag = long(rate / 1000.0);
    double best = -1e300;
    long bestLag = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const double c = a[size_t(lag >= 0 ? lag : long(n) + lag)].real();
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return double(bestLag) / rate;
}

// Third-octave levels (dB) of the direct sound, 1 ms before to 4 ms after `onset`, from 1 to
// 12.7 kHz.
constexpr int kBands = 12;
inline void BandSpectrum(const std::vector<float>& x, size_t onset, double rate,
                         double out[kBands]) {
    const long from = std::max(0L, long(onset) - long(rate / 1000.0));
    const long to = std::min(long(x.size()), long(onset) + long(4.0 * rate / 1000.0));
    for (int b = 0; b < kBands; ++b) {
        double e = 0.0;
        for (int k = -1; k <= 1; ++k) {
            const double f = 1000.0 * std::pow(2.0, (b + k / 3.0) / 3.0);
            std::complex<double> acc = 0.0;
            for (long i = from; i < to; ++i) {
                acc += double(x[size_t(i)]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / rate);
            }
            e += std::norm(acc);
        }
        out[b] = 10.0 * std::log10(e + 1e-30);
    }
}

// RMS difference in dB of two band spectra of `count` bands, their mean levels taken out.
inline double SpectrumDistance(const double* a, const double* b, int count) {
    double mean = 0.0;
    for (int i = 0; i < count; ++i) {
        mean += (a[i] - b[i]) / count;
    }
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double d = a[i] - b[i] - mean;
        sum += d * d;
    }
    return std::sqrt(sum / count);
}

}  // namespace measure
