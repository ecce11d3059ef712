/*
 * Makes the repeatable signals the echo and noise tests feed in, and measures what comes out.
 * Speech starts as WAV announcements, is joined or padded at 48000 Hz and brought to 16000 Hz by
 * the decimator; a synthetic room response convolved with it gives the echo, and seeded noise is
 * added on top. Frame activity taken from the reference then selects the samples whose power is
 * compared, while a least-squares fit tells the talker from everything else. Missing recordings
 * travel through the speech functions as empty vectors, so a fixture can check once at the end.
 * Two caches, each behind its own mutex, are the only shared state.
 */
#include "EchoTestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/RateFilter.h"

namespace echotest {

namespace {
// Put together byte by byte, so neither the host's byte order nor the alignment of p matters. Each
// byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The order here is the order in the far-end signal. Rear_Center is also the near talker's
// recording, so the two ends share some material.
const char* const kSpoken[] = {"Front_Left", "Front_Right", "Front_Center", "Rear_Left",
                               "Rear_Right", "Rear_Center", "Side_Left",    "Side_Right"};
}  // namespace

namespace {
// Walks the RIFF chunks until a data chunk follows an accepted format chunk. A missing file, a
// wrong format or a chunk running past the end all give an empty vector.
std::vector<float> ReadAnnouncement(const std::string& name) {
    // Appended in steps: g++ 12 at -O2 misreads a sum of strings (a false array-bounds warning).
    std::string path = kAnnouncementFolder;
    path += '/';
    path += name;
    path += ".wav";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes;
    if (in) {
        // The file was opened at its end, so tellg is its size; a failed tellg gives -1, which the
        // max turns into 0.
        bytes.resize(size_t(std::max<std::streamoff>(0, in.tellg())));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
            bytes.clear();
    }
    std::vector<float> out;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return out;
    }
    bool format = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = Le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // Compared with the bytes left rather than added to body, so a huge size field cannot
        // wrap; the loop condition keeps body within the file.
        if (size > bytes.size() - body) {
            return {};
        }
        // The 16 bytes are needed because the last field read, at offset 14, is two bytes long.
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            // PCM, mono, 48000 Hz, 16-bit only.
            format = Le16(&bytes[body]) == 1 && Le16(&bytes[body + 2]) == 1 &&
                     Le32(&bytes[body + 4]) == 48000 && Le16(&bytes[body + 14]) == 16;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0 && format) {
            out.resize(size / 2);
            for (size_t i = 0; i < out.size(); ++i) {
                // The cast through int16_t restores the sign: 0xFFFF becomes -1, not 65535. Values
                // keep their 16-bit scale.
                out[i] = float(int16_t(Le16(&bytes[body + 2 * i])));
            }
            return out;
        }
        // Chunks are padded to an even length: a 5-byte chunk with its body at 20 is followed by
        // one at 26.
        pos = body + size + (size & 1);
    }
    return {};
}
}  // namespace

std::vector<float> LoadAnnouncement(const std::string& name) {
    // The tests read the same few recordings many times over: each is read once.
    static std::mutex lock;
    static std::map<std::string, std::vector<float>> loaded;
    std::lock_guard hold(lock);
    // A failed read is cached as an empty vector too, so a file that appears later in the run is
    // not noticed.
    auto it = loaded.find(name);
    if (it == loaded.end())
        it = loaded.emplace(name, ReadAnnouncement(name)).first;
    return it->second;
}

std::vector<float> FarEndSpeech48k(double seconds) {
    const size_t want = size_t(seconds * 48000.0);
    // Every test of the echo fixtures starts from the same far end: it is put together once.
    static std::mutex lock;
    static std::map<size_t, std::vector<float>> made;
    // Held while LoadAnnouncement takes its own lock; that function never calls back here, so the
    // order of the two locks stays fixed.
    std::lock_guard hold(lock);
    if (auto it = made.find(want); it != made.end())
        return it->second;
    std::vector<float> all;
    while (all.size() < want) {
        for (const char* name : kSpoken) {
            const std::vector<float> s = LoadAnnouncement(name);
            // Besides reporting the missing file, this keeps the outer loop finite, since each
            // pass must add samples.
            if (s.empty()) {
                return {};
            }
            all.insert(all.end(), s.begin(), s.end());
        }
    }
    all.resize(want);
    made.emplace(want, all);
    return all;
}

std::vector<float> NearEndSpeech48k(double seconds) {
    const std::vector<float> s = LoadAnnouncement("Rear_Center");
    if (s.empty()) {
        return {};
    }
    std::vector<float> all;
    const size_t want = size_t(seconds * 48000.0);
    while (all.size() < want) {
        all.insert(all.end(), s.begin(), s.end());
        // Half a second of silence at 48000 Hz after each repetition.
        all.insert(all.end(), 24000, 0.0f);
    }
    all.resize(want);
    return all;
}

std::vector<float> To16k(const std::vector<float>& x48) {
    RateFilterHistory h;
    h.Reset();
    const size_t n = x48.size() / 3;
    std::vector<float> out(n);
    // Decimate3 reads a whole group per output sample.
    const size_t chunk = 3 * 1024;
    size_t produced = 0;
    // Both the chunk and the remainder are multiples of 3, so no group is split, and h carries the
    // filter's state from one chunk to the next. For 48000 samples that is 15 calls of 3072 and
    // one of 1920; up to two samples left over at the end are dropped.
    for (size_t i = 0; i + 3 <= 3 * n; i += chunk) {
        const size_t c = std::min(chunk, 3 * n - i);
        produced += size_t(Decimate3(h, x48.data() + i, out.data() + produced, int(c)));
    }
    out.resize(produced);
    return out;
}

std::vector<float> RoomResponse(double delayMs, int rate, float gain) {
    const int d = int(std::lround(delayMs * rate / 1000.0));
    const int tail = int(0.012 * rate);
    std::vector<float> h(size_t(d + tail + 1), 0.0f);
    h[size_t(d)] = gain;
    // Reflections at fixed times after the direct path.
    const struct {
        double ms;
        float g;
    } reflections[] = {{0.7, -0.3f}, {2.1, 0.18f}, {4.4, -0.11f}, {7.9, 0.06f}};
    for (const auto& r : reflections) {
        const size_t i = size_t(d + std::lround(r.ms * rate / 1000.0));
        if (i < h.size()) {
            h[i] += gain * r.g;
        }
    }
    // The fixed seed makes the response identical on every call, which the tests' limits depend
    // on.
    uint32_t seed = 12345u;
    for (int i = 1; i <= tail; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits give a value in [-0.5, 0.5).
        const double u = double(seed >> 8) / double(1u << 24) - 0.5;
        // The tail decays with a 3 ms time constant, to about 2% after 12 ms. It starts one tap
        // after the direct path, which therefore keeps exactly `gain`.
        h[size_t(d + i)] += float(gain * 0.05 * u * std::exp(-double(i) / (0.003 * rate)));
    }
    return h;
}

// The result is as long as x; the response still ringing after its last sample is cut off.
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
    // Overlap-add over the engine's own transforms: direct convolution is slow in unoptimised
    // sanitizer builds.
    std::vector<float> y(x.size(), 0.0f);
    if (h.empty() || x.empty()) {
        return y;
    }
    int n = 1024;
    while (n < 2 * int(h.size())) {
        n *= 2;
    }
    // The longest block whose convolution with h still fits n samples, so nothing wraps round in
    // the circular product. With 353 taps, n is 1024 and the block 672: 672 + 353 - 1 = 1024.
    const size_t block = size_t(n) - h.size() + 1;
    CVoiceToolbox tools;
    const size_t size = static_cast<size_t>(n);
    std::vector<float> hre(size, 0.0f), him(size);
    std::copy(h.begin(), h.end(), hre.begin());
    tools.RealFft(hre.data(), him.data(), n);
    std::vector<float> re(size), im(size);
    for (size_t start = 0; start < x.size(); start += block) {
        // The previous round left its output in re, and the last block may be shorter than the
        // others.
        std::fill(re.begin(), re.end(), 0.0f);
        const size_t len = std::min(block, x.size() - start);
        std::copy_n(x.begin() + std::ptrdiff_t(start), len, re.begin());
        tools.RealFft(re.data(), im.data(), n);
        for (int k = 0; k < n; ++k) {
            // Both parts are worked out before either is stored, as each needs the old re and im.
            const float r = re[size_t(k)] * hre[size_t(k)] - im[size_t(k)] * him[size_t(k)];
            const float i = re[size_t(k)] * him[size_t(k)] + im[size_t(k)] * hre[size_t(k)];
            re[size_t(k)] = r;
            im[size_t(k)] = i;
        }
        tools.InverseFft(re.data(), im.data(), n);
        // Consecutive blocks start `block` apart but give n samples, so the h.size() - 1 extra
        // ones add to the next block's beginning.
        for (size_t i = 0; i < size_t(n) && start + i < y.size(); ++i) {
            y[start + i] += re[i];
        }
    }
    return y;
}

std::vector<float> StationaryNoise(size_t count, double rms, uint32_t seed) {
    std::vector<double> raw(count);
    double state = 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double g = 0.0;
        // Four uniform values summed come close to a Gaussian.
        for (int j = 0; j < 4; ++j) {
            seed = seed * 1664525u + 1013904223u;
            g += double(seed >> 8) / double(1u << 24) - 0.5;
        }
        state = 0.5 * state + g;
        raw[i] = state;
        sum += state * state;
    }
    // Scaled by the measured power, so the whole sequence has the requested rms whatever the
    // low-pass did to the level.
    const double scale = count ? rms / std::sqrt(sum / double(count)) : 0.0;
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = float(raw[i] * scale);
    }
    return out;
}

// The length is that of a: a longer b is cut, a shorter one leaves the rest of a unchanged.
std::vector<float> Add(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> y(a);
    for (size_t i = 0; i < y.size() && i < b.size(); ++i) {
        y[i] += b[i];
    }
    return y;
}

std::vector<float> Scaled(const std::vector<float>& a, double gain) {
    std::vector<float> y(a);
    for (float& v : y) {
        v = float(v * gain);
    }
    return y;
}

double Power(const std::vector<float>& x, size_t from, size_t to) {
    to = std::min(to, x.size());
    if (from >= to) {
        return 0.0;
    }
    double s = 0.0;
    for (size_t i = from; i < to; ++i) {
        s += double(x[i]) * x[i];
    }
    return s / double(to - from);
}

// Takes a ratio of powers, not amplitudes, hence the factor 10: 1000 gives 30 dB.
double Db(double powerRatio) {
    return 10.0 * std::log10(powerRatio);
}

Activity FrameActivity(const std::vector<float>& reference, int rate, double thresholdDb) {
    Activity a;
    a.Frame = size_t(rate / 50);
    const size_t frames = reference.size() / a.Frame;
    std::vector<double> p(frames);
    double peak = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        p[f] = Power(reference, f * a.Frame, (f + 1) * a.Frame);
        peak = std::max(peak, p[f]);
    }
    a.Active.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        // Relative to the loudest frame: 30 dB sets the bar at a thousandth of its power. The
        // strict comparison leaves an all-zero reference with no active frame.
        a.Active[f] = p[f] > peak * std::pow(10.0, -thresholdDb / 10.0) ? 1 : 0;
    }
    return a;
}

double PowerWhere(const std::vector<float>& x, const Activity& activity, bool want, size_t from,
                  size_t lag) {
    double s = 0.0;
    size_t n = 0;
    for (size_t f = 0; f < activity.Active.size(); ++f) {
        if (bool(activity.Active[f]) != want) {
            continue;
        }
        const size_t begin = f * activity.Frame + lag;
        // `from` counts in x's own time, after the lag. To compare the same frames of two signals,
        // a caller adds the lag to `from` as well: 112000 without lag and 112512 with a lag of 512
        // both start at frame 350. A frame that begins earlier is skipped whole.
        if (begin < from) {
            continue;
        }
        for (size_t i = begin; i < begin + activity.Frame && i < x.size(); ++i) {
            s += double(x[i]) * x[i];
            ++n;
        }
    }
    return n ? s / double(n) : 0.0;
}

namespace {
// Solves the Toeplitz system R h = p (R symmetric, first row r) by Levinson's recursion.
std::vector<double> SolveToeplitz(const std::vector<double>& r, const std::vector<double>& p) {
    const size_t n = r.size();
    std::vector<double> f(n, 0.0), b(n, 0.0), h(n, 0.0), nf(n), nb(n);
    // After step k, f and b solve the leading system for the first and the last unit vector; h
    // solves it for p. r[0] must not be zero, which the caller checks.
    f[0] = b[0] = 1.0 / r[0];
    h[0] = p[0] / r[0];
    for (size_t k = 1; k < n; ++k) {
        // What each solution, extended by a zero, gets wrong in the row that was added: the last
        // row for f and h, the first for b.
        double ef = 0.0, eb = 0.0, eh = 0.0;
        for (size_t i = 0; i < k; ++i) {
            ef += r[k - i] * f[i];
            eb += r[i + 1] * b[i];
            eh += r[k - i] * h[i];
        }
        const double d = 1.0 - ef * eb;
        for (size_t i = 0; i <= k; ++i) {
            const double fi = i < k ? f[i] : 0.0;
            const double bi = i > 0 ? b[i - 1] : 0.0;
            // Written to scratch vectors, because both updates need the old f and b.
            nf[i] = (fi - ef * bi) / d;
            nb[i] = (bi - eb * fi) / d;
        }
        for (size_t i = 0; i <= k; ++i) {
            f[i] = nf[i];
            b[i] = nb[i];
            // Adding a multiple of the new b changes only the last equation, so the rows already
            // solved stay solved.
            h[i] += (p[k] - eh) * b[i];
        }
    }
    return h;
}
}  // namespace

// Solves the normal equations for the best filter from talker to output, then compares the power
// it explains with the residual.
double LinearFitSnr(const std::vector<float>& talker, const std::vector<float>& out, size_t lag,
                    size_t from, size_t to, int taps) {
    const long k = taps;
    const long lead = k / 2;
    // Keeps out[n + lag] inside the output; the size test stops the unsigned subtraction from
    // wrapping.
    to = std::min({to, talker.size(), out.size() > lag ? out.size() - lag : size_t(0)});
    if (k < 1 || from >= to) {
        return 0.0;
    }
    auto t = [&talker](long j) {
        return j >= 0 && j < long(talker.size()) ? double(talker[size_t(j)]) : 0.0;
    };
    // out[n + lag] ~ sum h[i] talker[n + lead - i]
    std::vector<double> r(size_t(k), 0.0), p(size_t(k), 0.0);
    for (size_t n = from; n < to; ++n) {
        const double o = out[n + lag];
        const double x = talker[n];
        for (long i = 0; i < k; ++i) {
            r[size_t(i)] += x * t(long(n) - i);
            // The lead lets the filter look both ways: with 64 taps, tap 32 is the lag itself, tap
            // 0 looks 32 samples ahead and tap 63 looks 31 back.
            p[size_t(i)] += o * t(long(n) + lead - i);
        }
    }
    // A talker silent over the range would make the solver divide by zero; written this way round,
    // the test also catches NaN.
    if (!(r[0] > 0.0)) {
        return 0.0;
    }
    // A trace of extra diagonal keeps the recursion's divisor off zero when the talker is almost
    // perfectly predictable.
    r[0] *= 1.0 + 1e-9;
    const std::vector<double> h = SolveToeplitz(r, p);
    double fit = 0.0, rest = 0.0;
    for (size_t n = from; n < to; ++n) {
        double y = 0.0;
        for (long i = 0; i < k; ++i) {
            y += h[size_t(i)] * t(long(n) + lead - i);
        }
        const double e = out[n + lag] - y;
        fit += y * y;
        rest += e * e;
    }
    return Db(fit / (rest + 1e-30));
}

std::vector<float> PreFiltered(const std::vector<float>& x, int rate) {
    voice_dsp::CIirFilter hp;
    std::vector<float> y(x);
    // If no filter can be made for the rate, x comes back unfiltered.
    if (hp.Make(rate, voice_dsp::CIirFilter::kHighPass) && !y.empty()) {
        hp.Filter(y.data(), int(y.size()), nullptr);
    }
    return y;
}

std::vector<std::vector<float>> PowerFrames(CVoiceToolbox& tools, const std::vector<float>& x,
                                            int window, int hop) {
    const size_t n = static_cast<size_t>(window);
    std::vector<float> w(n), re(n), im(n);
    SqrtHannEdges(w.data(), window - hop, window);
    std::vector<std::vector<float>> frames;
    // Only whole frames count: 1000 samples with window 512 and hop 256 give two, starting at 0
    // and 256. hop must be positive for the loop to end.
    for (size_t start = 0; start + size_t(window) <= x.size(); start += size_t(hop)) {
        for (int i = 0; i < window; ++i) {
            re[size_t(i)] = x[start + size_t(i)] * w[size_t(i)];
        }
        tools.RealFft(re.data(), im.data(), window);
        // The spectrum of a real signal mirrors itself above window / 2, so the bins up to there
        // hold all of it.
        std::vector<float> p(size_t(window / 2 + 1));
        VecPower(re.data(), im.data(), p.data(), int(p.size()));
        frames.push_back(std::move(p));
    }
    return frames;
}

}  // namespace echotest
