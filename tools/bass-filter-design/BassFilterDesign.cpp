// Designs the ten per-cut-off coefficient rows of the Virtual Bass harmonic generator and prints
// them as C++ source:
//
//   g++ -std=c++20 -O2 -o bass-filter-design tools/bass-filter-design/BassFilterDesign.cpp
//   ./bass-filter-design > driver/fx/engines/bass/BassHarmonicRows.cpp
//   ./bass-filter-design --check driver/fx/engines/bass/BassHarmonicRows.cpp   (the build's test)
//
// Every IIR is a Butterworth design through the bilinear transform with its corners prewarped,
// so its -3 dB points fall where the row wants them. The engine runs the coefficients in single
// precision; low corners at the decimated rate put the poles of the fourth-order sections close
// to z = 1, where the rounded denominators sum to very little, so the pass-band gain is
// normalised after rounding and the numerators are kept exact multiples of their binomial
// patterns (exact zeros at DC and Nyquist). The 33-tap band-1 filters are Kaiser-windowed sincs
// whose cut-off is solved for the -3 dB point. The comment above each row gives the -3 dB points of
// the rounded coefficients. Everything is computed in double and printed with nine significant
// digits, so the output is the same on every run.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Poly = std::vector<double>;  // ascending powers

Poly Multiply(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            r[i + j] += a[i] * b[j];
    return r;
}

Poly PowerOf(const Poly& p, int n) {
    Poly r{1.0};
    for (int i = 0; i < n; ++i)
        r = Multiply(r, p);
    return r;
}

// A filter in z^-1: b[0..], a[0] = 1, a[1..].
struct Digital {
    std::vector<double> b, a;
};

// s = (1 - z^-1) / (1 + z^-1): corners are given as tan(pi f / fs).
Digital Bilinear(Poly num, Poly den) {
    const int n = int(std::max(num.size(), den.size())) - 1;
    num.resize(size_t(n) + 1, 0.0);
    den.resize(size_t(n) + 1, 0.0);
    Poly b(size_t(n) + 1, 0.0), a(size_t(n) + 1, 0.0);
    for (int k = 0; k <= n; ++k) {
        const Poly term = Multiply(PowerOf({1.0, -1.0}, k), PowerOf({1.0, 1.0}, n - k));
        for (int i = 0; i <= n; ++i) {
            b[size_t(i)] += num[size_t(k)] * term[size_t(i)];
            a[size_t(i)] += den[size_t(k)] * term[size_t(i)];
        }
    }
    const double a0 = a[0];
    for (double& v : b)
        v /= a0;
    for (double& v : a)
        v /= a0;
    return {b, a};
}

double Warp(double f, double fs) {
    return std::tan(kPi * f / fs);
}

// Butterworth sections of an even order.
Digital ButterLowHigh(int order, double f, double fs, bool high) {
    const double w = Warp(f, fs);
    Poly num{1.0}, den{1.0};
    for (int k = 1; k <= order / 2; ++k) {
        const double q = 1.0 / (2.0 * std::cos((2.0 * k - 1.0) * kPi / (2.0 * order)));
        den = Multiply(den, {w * w, w / q, 1.0});
        num = Multiply(num, high ? Poly{0.0, 0.0, 1.0} : Poly{w * w});
    }
    return Bilinear(num, den);
}

// Fourth-order band-pass from the second-order Butterworth low-pass: -3 dB at f1 and f2.
Digital ButterBandPass(double f1, double f2, double fs) {
    const double w1 = Warp(f1, fs), w2 = Warp(f2, fs);
    const double w0sq = w1 * w2, bw = w2 - w1, r2 = std::sqrt(2.0);
    const Poly num{0.0, 0.0, bw * bw};
    const Poly den{w0sq * w0sq, r2 * bw * w0sq, 2.0 * w0sq + bw * bw, r2 * bw, 1.0};
    return Bilinear(num, den);
}

std::vector<float> ToFloat(const std::vector<double>& v) {
    return std::vector<float>(v.begin(), v.end());
}

// |H(e^{j 2 pi f / fs})| of float coefficients, evaluated in double.
double Magnitude(const std::vector<float>& b, const std::vector<float>& a, double f, double fs) {
    const double w = 2.0 * kPi * f / fs;
    double nr = 0, ni = 0, dr = 0, di = 0;
    for (size_t k = 0; k < b.size(); ++k) {
        nr += b[k] * std::cos(w * double(k));
        ni -= b[k] * std::sin(w * double(k));
    }
    for (size_t k = 0; k < a.size(); ++k) {
        dr += a[k] * std::cos(w * double(k));
        di -= a[k] * std::sin(w * double(k));
    }
    if (a.empty()) {
        dr = 1;
        di = 0;
    }
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

// The frequency between lo and hi where the response crosses ref / sqrt(2); `rising` when it
// is below the level at lo and above at hi.
double Crossing(const std::vector<float>& b, const std::vector<float>& a, double fs, double ref,
                double lo, double hi, bool rising) {
    const double level = ref / std::sqrt(2.0);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        const bool above = Magnitude(b, a, mid, fs) > level;
        if (above == rising) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return 0.5 * (lo + hi);
}

enum Kind { kNone, kLow4, kHigh2, kHigh4, kBand4, kFir };

struct FilterSpec {
    Kind kind;
    double f1 = 0, f2 = 0;  // corners (f2: upper corner of the band-pass, DC gain of the FIR)
};

struct Designed {
    std::vector<float> b, a;  // a empty for the FIR; a[0] = 1 otherwise
    double edge1 = 0, edge2 = 0;
};

// Rounds to float with two mantissa bits to spare, so that small integer multiples of the
// result (up to 6x) are exact in float as well.
float ShortFloat(double v) {
    int e;
    const double m = std::frexp(v, &e);
    return float(std::ldexp(std::nearbyint(std::ldexp(m, 22)), e - 22));
}

Designed RoundAndNormalise(const Digital& d, Kind kind, double fs, double fCentre) {
    Designed r{ToFloat(d.b), ToFloat(d.a)};
    // Pass-band gain 1 after rounding: at DC for low-passes, at Nyquist for high-passes, at the
    // geometric centre for the band-pass.
    const double where = kind == kLow4 ? 0.0 : kind == kBand4 ? fCentre : fs / 2;
    const double g = Magnitude(r.b, r.a, where, fs);
    // Butterworth numerators through the bilinear transform are a scale times a binomial
    // pattern ((1, -2, 1), (1, 4, 6, 4, 1), ...). Kept exact in float, their zeros at DC or
    // Nyquist stay exact too, which the sections with poles close to z = 1 need.
    const double k = d.b[0] / g;
    const float kf = ShortFloat(k);
    for (size_t i = 0; i < r.b.size(); ++i) {
        const double pattern = std::nearbyint(d.b[i] / d.b[0]);
        if (std::fabs(pattern - d.b[i] / d.b[0]) > 1e-6) {
            std::fprintf(stderr, "numerator is not a scaled pattern\n");
            std::exit(1);
        }
        r.b[i] = kf * float(pattern);
    }
    return r;
}

Designed DesignIir(const FilterSpec& s, double fs) {
    Digital d;
    double centre = 0;
    switch (s.kind) {
        case kLow4:
            d = ButterLowHigh(4, s.f1, fs, false);
            break;
        case kHigh2:
            d = ButterLowHigh(2, s.f1, fs, true);
            break;
        case kHigh4:
            d = ButterLowHigh(4, s.f1, fs, true);
            break;
        case kBand4:
            d = ButterBandPass(s.f1, s.f2, fs);
            centre = std::sqrt(s.f1 * s.f2);
            break;
        default:
            break;
    }
    Designed r = RoundAndNormalise(d, s.kind, fs, centre);
    const double nyq = fs / 2;
    if (s.kind == kLow4) {
        r.edge1 = Crossing(r.b, r.a, fs, 1.0, 0.0, nyq, false);
    } else if (s.kind == kBand4) {
        r.edge1 = Crossing(r.b, r.a, fs, 1.0, 1e-6, centre, true);
        r.edge2 = Crossing(r.b, r.a, fs, 1.0, centre, nyq - 1e-6, false);
    } else {
        r.edge1 = Crossing(r.b, r.a, fs, 1.0, 1e-6, nyq, true);
    }
    return r;
}

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

std::vector<float> KaiserSinc(int taps, double fc, double beta, double dcGain) {
    std::vector<double> h(static_cast<size_t>(taps));
    const double m = (taps - 1) / 2.0;
    double sum = 0;
    for (int n = 0; n < taps; ++n) {
        const double x = n - m;
        const double r = x / m;
        const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(beta);
        const double sinc = x == 0 ? 2 * fc : std::sin(2 * kPi * fc * x) / (kPi * x);
        h[size_t(n)] = w * sinc;
        sum += h[size_t(n)];
    }
    std::vector<float> out(static_cast<size_t>(taps));
    for (int n = 0; n < taps; ++n)
        out[size_t(n)] = float(h[size_t(n)] * dcGain / sum);
    return out;
}

// A 33-tap low-pass with its -3 dB point (relative to its DC gain) at f. The window starts at
// Kaiser beta 5 and is made lighter only when even the bare window is wider than asked.
Designed DesignFir(double f, double dcGain, double fs, double* betaUsed) {
    const std::vector<float> none;
    for (double beta = 5.0; beta >= 0.0; beta -= 0.25) {
        auto edge = [&](double fc) {
            const std::vector<float> h = KaiserSinc(33, fc, beta, dcGain);
            return Crossing(h, none, fs, Magnitude(h, none, 0, fs), 0.0, fs / 2, false);
        };
        double lo = 1e-7, hi = 3.0 * f / fs;
        if (edge(lo) > f)
            continue;  // the window alone is too wide
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (edge(mid) > f) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        Designed r;
        r.b = KaiserSinc(33, 0.5 * (lo + hi), beta, dcGain);
        r.edge1 = edge(0.5 * (lo + hi));
        *betaUsed = beta;
        return r;
    }
    std::fprintf(stderr, "no 33-tap design for %g Hz\n", f);
    std::exit(1);
}

struct RowSpec {
    int cutoff, designRate, latency, band2Delay;
    FilterSpec band1, gen1Biquad, gen1Filter, band2Low, band2High, gen2Biquad, gen2Filter,
        finalFilter;
};

const RowSpec kRows[] = {
    // clang-format off
    {100, 44100, 184, 0, {kLow4, 100}, {kHigh2, 60}, {kHigh4, 100}, {}, {}, {}, {}, {}},
    {150, 44100, 160, 0, {kLow4, 150}, {kHigh2, 60}, {kBand4, 120, 2656}, {}, {}, {}, {}, {}},
    {200, 44100, 290, 90, {kFir, 119, 0.55}, {kHigh2, 40}, {kHigh4, 100}, {kLow4, 197},
     {kHigh4, 100}, {kHigh2, 100}, {kHigh4, 200}, {}},
    {300, 44100, 270, 90, {kFir, 132, 0.76}, {kHigh2, 60}, {kHigh4, 150}, {kLow4, 300},
     {kHigh4, 150}, {kHigh2, 150}, {kHigh4, 300}, {kHigh2, 248}},
    {400, 44100, 240, 90, {kFir, 136, 0.77}, {kHigh2, 100}, {kHigh4, 200}, {kLow4, 400},
     {kHigh4, 200}, {kHigh2, 200}, {kHigh4, 400}, {kHigh2, 397}},
    {100, 32000, 104, 0, {kLow4, 100}, {kHigh2, 60}, {kHigh4, 100}, {}, {}, {}, {}, {}},
    {150, 32000, 120, 0, {kLow4, 120}, {kHigh2, 60}, {kHigh4, 120}, {}, {}, {}, {}, {}},
    {200, 32000, 180, 30, {kFir, 94, 0.72}, {kHigh2, 60}, {kHigh4, 100}, {kLow4, 200},
     {kHigh4, 100}, {kHigh2, 100}, {kHigh4, 200}, {}},
    {300, 32000, 150, 10, {kFir, 114, 0.91}, {kHigh2, 80}, {kHigh4, 200}, {kLow4, 300},
     {kHigh4, 150}, {kHigh2, 150}, {kHigh4, 300}, {kHigh2, 300}},
    {400, 32000, 140, 0, {kFir, 149, 0.99}, {kHigh2, 80}, {kHigh4, 200}, {kLow4, 400},
     {kHigh4, 200}, {kHigh2, 200}, {kHigh4, 400}, {kHigh2, 300}},
    // clang-format on
};

std::string Values(const std::vector<float>& v, size_t from, size_t count) {
    std::string s = "{";
    for (size_t k = 0; k < count; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", double(k + from < v.size() ? v[k + from] : 0.0f));
        s += (k ? ", " : "");
        s += buf;
    }
    return s + "}";
}

// b0..bN followed by a1..aN of a designed IIR, or zeros when the set is not used.
std::string IirSet(const Designed* d, size_t nb, size_t na) {
    if (d == nullptr) {
        return Values({}, 0, nb) + ", " + Values({}, 0, na);
    }
    return Values(d->b, 0, nb) + ", " + Values(d->a, 1, na);
}

std::string Describe(const FilterSpec& s, const Designed& d) {
    char buf[128];
    switch (s.kind) {
        case kLow4:
            std::snprintf(buf, sizeof buf, "LP4 %.2f Hz", d.edge1);
            break;
        case kHigh2:
            std::snprintf(buf, sizeof buf, "HP2 %.2f Hz", d.edge1);
            break;
        case kHigh4:
            std::snprintf(buf, sizeof buf, "HP4 %.2f Hz", d.edge1);
            break;
        case kBand4:
            std::snprintf(buf, sizeof buf, "BP4 %.1f-%.2f Hz", d.edge1, d.edge2);
            break;
        case kFir:
            std::snprintf(buf, sizeof buf, "FIR %.2f Hz", d.edge1);
            break;
        default:
            buf[0] = 0;
    }
    return buf;
}

// Everything the program prints, so that --check can compare it with a file.
std::string g_out;

__attribute__((format(printf, 1, 2))) void Out(const char* format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    g_out += buf;
}

}  // namespace

int main(int argc, char** argv) {
    // --check FILE compares FILE with the output instead of printing it.
    const bool check = argc > 2 && std::string(argv[1]) == "--check";
    Out("// Per-cut-off coefficient rows of the Virtual Bass harmonic generator. Generated by\n"
        "// tools/bass-filter-design; do not edit by hand.\n"
        "#include \"driver/fx/engines/bass/BassHarmonicRows.h\"\n\n"
        "namespace {\n\n"
        "// clang-format off\n"
        "const BassHarmonicRow kRows[BASS_HARMONIC_ROW_COUNT] = {\n");
    for (const RowSpec& row : kRows) {
        const double fsLow = row.designRate / 8.0;
        const double fsHigh = row.designRate;
        const bool fir = row.band1.kind == kFir;
        double beta = 0;
        Designed band1 =
            fir ? DesignFir(row.band1.f1, row.band1.f2, fsLow, &beta) : DesignIir(row.band1, fsLow);
        Designed g1b = DesignIir(row.gen1Biquad, fsLow);
        Designed g1f = DesignIir(row.gen1Filter, fsLow);
        const bool band2 = row.band2Low.kind != kNone;
        Designed b2l, b2h, g2b, g2f, fin;
        if (band2) {
            b2l = DesignIir(row.band2Low, fsLow);
            b2h = DesignIir(row.band2High, fsLow);
            g2b = DesignIir(row.gen2Biquad, fsLow);
            g2f = DesignIir(row.gen2Filter, fsLow);
        }
        const bool final = row.finalFilter.kind != kNone;
        if (final)
            fin = DesignIir(row.finalFilter, fsHigh);

        Out("    // %d Hz, designed for %d Hz: band 1 %s", row.cutoff, row.designRate,
            Describe(row.band1, band1).c_str());
        if (fir)
            Out(" (Kaiser %.2f)", beta);
        Out("; generator 1 %s, %s\n", Describe(row.gen1Biquad, g1b).c_str(),
            Describe(row.gen1Filter, g1f).c_str());
        if (band2) {
            Out("    // band 2 %s, %s; generator 2 %s, %s", Describe(row.band2Low, b2l).c_str(),
                Describe(row.band2High, b2h).c_str(), Describe(row.gen2Biquad, g2b).c_str(),
                Describe(row.gen2Filter, g2f).c_str());
            if (final)
                Out("; final %s", Describe(row.finalFilter, fin).c_str());
            Out("\n");
        }
        Out("    {%d, %d, %d, %d, %d,\n", row.cutoff, row.designRate, row.latency, row.band2Delay,
            final ? 2 : 0);
        Out("     %s,\n", IirSet(fir ? nullptr : &band1, 5, 4).c_str());
        Out("     %s,\n", Values(fir ? band1.b : std::vector<float>{}, 0, 33).c_str());
        Out("     %s,\n", IirSet(&g1b, 3, 2).c_str());
        Out("     %s,\n", IirSet(&g1f, 5, 4).c_str());
        Out("     %s,\n", IirSet(band2 ? &b2l : nullptr, 5, 4).c_str());
        Out("     %s,\n", IirSet(band2 ? &b2h : nullptr, 5, 4).c_str());
        Out("     %s,\n", IirSet(band2 ? &g2b : nullptr, 3, 2).c_str());
        Out("     %s,\n", IirSet(band2 ? &g2f : nullptr, 5, 4).c_str());
        Out("     %s},\n", IirSet(final ? &fin : nullptr, 3, 2).c_str());
    }
    Out("};\n"
        "// clang-format on\n\n"
        "}  // namespace\n\n"
        "const BassHarmonicRow* BassHarmonicRowFor(INT cutoff, INT internalRate) {\n"
        "    const INT designRate = internalRate == 32000 ? 32000 : 44100;\n"
        "    for (const BassHarmonicRow& row : kRows) {\n"
        "        if (row.nCutoff == cutoff && row.nDesignRate == designRate) {\n"
        "            return &row;\n"
        "        }\n"
        "    }\n"
        "    return nullptr;\n"
        "}\n\n"
        "const BassHarmonicRow* BassHarmonicRowAt(INT index) {\n"
        "    return index >= 0 && index < BASS_HARMONIC_ROW_COUNT ? &kRows[index] : nullptr;\n"
        "}\n");
    if (!check) {
        std::fwrite(g_out.data(), 1, g_out.size(), stdout);
        return 0;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    std::string committed;
    if (f != nullptr) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
            committed.append(buf, n);
        }
        std::fclose(f);
    }
    if (committed != g_out) {
        std::fprintf(stderr, "%s is not what tools/bass-filter-design generates\n", argv[2]);
        return 1;
    }
    return 0;
}
