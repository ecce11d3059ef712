// Designs the lowpass tables of the software format chain and prints them as C++ source.
//
//   fx-filter-design > driver/fx/format/DspFilterTables.cpp
//   fx-filter-design --check driver/fx/format/DspFilterTables.cpp   (the build's test)
//
// The x2 and x4 stages use equiripple (Parks-McClellan) designs; the 44.1/48 kHz stage uses
// Kaiser-windowed sinc prototypes split into polyphase tables. Everything is computed in double
// and printed with nine significant digits, so the output is the same on every run.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Band {
    double lo, hi;  // cycles per sample
    double desired, weight;
};

// Barycentric Lagrange interpolation on the points x with values y and weights w.
double Interpolate(const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<double>& w, double t) {
    double num = 0, den = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        double d = t - x[k];
        if (std::fabs(d) < 1e-14)
            return y[k];
        num += w[k] / d * y[k];
        den += w[k] / d;
    }
    return num / den;
}

std::vector<double> BaryWeights(const std::vector<double>& x) {
    std::vector<double> w(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        double p = 1;
        for (size_t i = 0; i < x.size(); ++i)
            if (i != k)
                p *= 2 * (x[k] - x[i]);  // the factor 2 keeps the products in range
        w[k] = 1 / p;
    }
    return w;
}

// Equiripple symmetric lowpass of even length n (a type II filter: the amplitude is
// cos(w/2) P(cos w) with P of degree n/2 - 1). Returns the taps, unnormalised.
std::vector<double> Remez(int n, const std::vector<Band>& bands) {
    const int r = n / 2;  // cosine coefficients of P
    // Dense grid in each band, with the type II factor folded into desired and weight.
    std::vector<double> gw, gd, gwt;
    std::vector<bool> edge;  // band edges are always candidates for the extremal set
    const int density = 32;
    double total = 0;
    for (const Band& b : bands)
        total += b.hi - b.lo;
    for (const Band& b : bands) {
        int pts = std::max(2, int(std::ceil((b.hi - b.lo) / total * r * density)));
        for (int i = 0; i < pts; ++i) {
            double f = b.lo + (b.hi - b.lo) * i / (pts - 1);
            f = std::min(f, 0.5 - 1e-4);  // cos(w/2) vanishes at the Nyquist frequency
            double c = std::cos(kPi * f);
            gw.push_back(2 * kPi * f);
            gd.push_back(b.desired / c);
            gwt.push_back(b.weight * c);
            edge.push_back(i == 0 || i == pts - 1);
        }
    }
    const int g = int(gw.size());
    std::vector<int> ext(r + 1);
    for (int k = 0; k <= r; ++k)
        ext[k] = int(double(k) * (g - 1) / r);

    std::vector<double> x(r + 1), bw, ax(r), ay(r), aw;
    for (int iter = 0; iter < 200; ++iter) {
        for (int k = 0; k <= r; ++k)
            x[k] = std::cos(gw[ext[k]]);
        bw = BaryWeights(x);
        double num = 0, den = 0;
        for (int k = 0; k <= r; ++k) {
            num += bw[k] * gd[ext[k]];
            den += bw[k] * ((k & 1) ? -1.0 : 1.0) / gwt[ext[k]];
        }
        double delta = num / den;
        for (int k = 0; k < r; ++k) {
            ax[k] = x[k];
            ay[k] = gd[ext[k]] - ((k & 1) ? -1.0 : 1.0) * delta / gwt[ext[k]];
        }
        aw = BaryWeights(ax);
        std::vector<double> err(g);
        for (int i = 0; i < g; ++i)
            err[i] = gwt[i] * (gd[i] - Interpolate(ax, ay, aw, std::cos(gw[i])));
        // New extremal set: local extrema of the error, alternating in sign.
        std::vector<int> cand;
        for (int i = 0; i < g; ++i) {
            bool left = i == 0 || std::fabs(err[i]) >= std::fabs(err[i - 1]);
            bool right = i == g - 1 || std::fabs(err[i]) >= std::fabs(err[i + 1]);
            if ((left && right) || edge[i])
                cand.push_back(i);
        }
        std::vector<int> alt;
        for (int i : cand) {
            if (!alt.empty() && (err[i] > 0) == (err[alt.back()] > 0)) {
                if (std::fabs(err[i]) > std::fabs(err[alt.back()]))
                    alt.back() = i;
            } else {
                alt.push_back(i);
            }
        }
        while (int(alt.size()) > r + 1) {
            // Drop the smaller end, as the exchange usually does.
            if (std::fabs(err[alt.front()]) < std::fabs(err[alt.back()]))
                alt.erase(alt.begin());
            else
                alt.pop_back();
        }
        if (int(alt.size()) < r + 1)
            break;  // cannot improve further
        double emax = 0;
        for (int i : alt)
            emax = std::max(emax, std::fabs(err[i]));
        bool same = alt == ext;
        ext = alt;
        if (same || (emax - std::fabs(delta)) < 1e-9 * emax)
            break;
    }
    // Frequency-sample the amplitude and invert the zero-phase DFT.
    std::vector<double> amp(n);
    for (int j = 0; j < n; ++j) {
        double w = 2 * kPi * j / n;
        if (w > kPi)
            w = 2 * kPi - w;
        amp[j] = std::cos(w / 2) * Interpolate(ax, ay, aw, std::cos(w));
    }
    std::vector<double> h(n);
    const double c = (n - 1) / 2.0;
    for (int i = 0; i < n; ++i) {
        double s = amp[0];
        for (int j = 1; j < n / 2; ++j)
            s += 2 * amp[j] * std::cos(2 * kPi * j / n * (i - c));
        h[i] = s / n;
    }
    return h;
}

double Magnitude(const std::vector<double>& h, double f) {
    double re = 0, im = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        re += h[i] * std::cos(2 * kPi * f * double(i));
        im -= h[i] * std::sin(2 * kPi * f * double(i));
    }
    return std::hypot(re, im);
}

double Db(double v) {
    return 20 * std::log10(std::max(v, 1e-30));
}

// The x2 (scale 1) and x4 (scale 0.5) lowpass, in fractions of the high rate times scale: pass
// band to 0.23, stop band from 0.28 with equal weights. That puts both ripples at about 0.001
// (the pass band within 0.1 %, the stop band below -59 dB from 0.31) and the response at 0.25
// at -3.4 dB. Scaled to a gain of 1.001 at 0 Hz, where the pass-band ripple peaks anyway.
std::vector<double> RateStageLowpass(int n, double scale) {
    std::vector<double> h = Remez(n, {{0, 0.23 * scale, 1, 1}, {0.28 * scale, 0.5, 0, 1}});
    double sum = 0;
    for (double v : h)
        sum += v;
    for (double& v : h)
        v *= 1.001 / sum;
    return h;
}

double BesselI0(double x) {
    double s = 1, t = 1;
    for (int k = 1; k < 80; ++k) {
        t *= (x / 2) / k;
        s += t * t;
    }
    return s;
}

// Kaiser-windowed sinc prototype of `length` taps centred on `centre`, cutoff fc (cycles per
// prototype sample), split into `phases` phases of length / phases taps, each scaled to sum 1.
// Table layout: phase p, tap k holds prototype tap p + phases * k.
std::vector<double> Polyphase(int phases, int taps, double centre, double fc, double beta,
                              std::vector<double>* prototype) {
    const int length = phases * taps;
    const double half = std::max(centre, length - 1 - centre) + 1;
    std::vector<double> proto(length);
    for (int i = 0; i < length; ++i) {
        double t = i - centre;
        double s = t == 0 ? 1 : std::sin(2 * kPi * fc * t) / (2 * kPi * fc * t);
        double u = t / half;
        proto[i] = s * BesselI0(beta * std::sqrt(std::max(0.0, 1 - u * u))) / BesselI0(beta);
    }
    std::vector<double> table(length);
    for (int p = 0; p < phases; ++p) {
        double sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += proto[p + phases * k];
        for (int k = 0; k < taps; ++k)
            table[p * taps + k] = proto[p + phases * k] / sum;
    }
    if (prototype) {
        // The prototype as the phases are used: every phase normalised, DC gain 1.
        for (int p = 0; p < phases; ++p)
            for (int k = 0; k < taps; ++k)
                (*prototype)[p + phases * k] = table[p * taps + k] / phases;
    }
    return table;
}

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    *out += text;
}

void Print(std::string* out, const char* name, const std::vector<double>& v) {
    Append(out, "\nextern const float %s[%zu] = {\n", name, v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        Append(out, "%s%.9g", i % 6 == 0 ? "    " : " ", v[i]);
        *out += i + 1 == v.size() ? "\n" : ",";
        if (i % 6 == 5 && i + 1 != v.size())
            *out += "\n";
    }
    *out += "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    // --report prints the responses at the corners; --check FILE compares FILE with the output.
    const bool report = argc > 1 && std::string(argv[1]) == "--report";
    const bool check = argc > 2 && std::string(argv[1]) == "--check";

    std::vector<double> x2 = RateStageLowpass(66, 1.0);
    std::vector<double> x4 = RateStageLowpass(132, 0.5);

    // 44.1 -> 48 kHz: prototype at 160 x 44100 Hz, cutoff at 22050 Hz (-6 dB, and zeros at every
    // 160th tap, so phase 0 passes its eleventh tap through).
    const double protoRate = 160 * 44100.0;
    std::vector<double> upProto(3200), downProto(147 * 24);
    std::vector<double> up = Polyphase(160, 20, 1600, 22050 / protoRate, 4.5, &upProto);
    for (int k = 0; k < 20; ++k)
        up[k] = k == 10 ? 1 : 0;  // exact zeros of the sinc
    // 48 -> 44.1 kHz: prototype at 147 x 48000 Hz (the same rate), symmetric; the cutoff is set
    // so that 22050 Hz is -4 dB.
    double lo = 20000, hi = 24000, fc = 22050;
    for (int i = 0; i < 50; ++i) {
        fc = (lo + hi) / 2;
        Polyphase(147, 24, (147 * 24 - 1) / 2.0, fc / protoRate, 4.5, &downProto);
        if (Db(Magnitude(downProto, 22050 / protoRate)) > -4)
            hi = fc;
        else
            lo = fc;
    }
    std::vector<double> down =
        Polyphase(147, 24, (147 * 24 - 1) / 2.0, fc / protoRate, 4.5, &downProto);

    if (report) {
        auto band = [](const std::vector<double>& h, double a, double b, bool maxOf) {
            double m = maxOf ? 0 : 1e30;
            for (double f = a; f <= b; f += (b - a) / 2000) {
                double v = Magnitude(h, f);
                m = maxOf ? std::max(m, v) : std::min(m, v);
            }
            return m;
        };
        struct Row {
            const char* name;
            const std::vector<double>* h;
            double s;
        };
        for (auto [name, h, s] : {Row{"x2", &x2, 1.0}, Row{"x4", &x4, 0.5}}) {
            double h0 = Magnitude(*h, 0);
            std::fprintf(stderr, "%s: dc %.6f pass %.6f..%.6f at0.25 %.2f dB stop %.1f dB\n", name,
                         h0, band(*h, 0, 0.23 * s, false), band(*h, 0, 0.23 * s, true),
                         Db(Magnitude(*h, 0.25 * s)), Db(band(*h, 0.31 * s, 0.5, true)));
        }
        std::fprintf(stderr, "up: 20k %.2f 22050 %.2f 26000 %.2f max>26k %.1f dB\n",
                     Db(Magnitude(upProto, 20000 / protoRate)),
                     Db(Magnitude(upProto, 22050 / protoRate)),
                     Db(Magnitude(upProto, 26000 / protoRate)),
                     Db(band(upProto, 26000 / protoRate, 0.5, true)));
        std::fprintf(stderr, "down: fc %.1f 20k %.2f 22050 %.2f 26000 %.2f max>26k %.1f dB\n", fc,
                     Db(Magnitude(downProto, 20000 / protoRate)),
                     Db(Magnitude(downProto, 22050 / protoRate)),
                     Db(Magnitude(downProto, 26000 / protoRate)),
                     Db(band(downProto, 26000 / protoRate, 0.5, true)));
    }

    std::string text =
        "// Lowpass tables of the software format chain. Generated by tools/fx-filter-design;\n"
        "// do not edit by hand.\n#include \"driver/fx/format/DspFilterTables.h\"\n";
    Print(&text, "g_DspRateX2Taps", x2);
    Print(&text, "g_DspRateX4Taps", x4);
    Print(&text, "g_DspRate441To48UpTable", up);
    Print(&text, "g_DspRate441To48DownTable", down);

    if (check) {
        std::ifstream file(argv[2], std::ios::binary);
        std::stringstream committed;
        committed << file.rdbuf();
        if (committed.str() != text) {
            std::fprintf(stderr,
                         "%s differs from what the design gives; regenerate it with\n"
                         "  fx-filter-design > %s\n",
                         argv[2], argv[2]);
            return 1;
        }
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
