// Designs the 512-tap prototype of the Neo-type decoder's 32-band cosine-modulated filter bank
// and prints it as C++ source:
//
//   g++ -std=c++20 -O2 -o neo-prototype-design tools/neo-prototype-design/NeoPrototypeDesign.cpp
//   ./neo-prototype-design > driver/fx/engines/decoders/NeoPrototype.cpp
//   ./neo-prototype-design --check driver/fx/engines/decoders/NeoPrototype.cpp   (the build's test)
//   ./neo-prototype-design --report                                       (design figures)
//
// The bank modulates a symmetric lowpass h (M = 32 bands, N = 16 M taps) with the phases
// (-1)^k pi / 4, so it reconstructs perfectly when each pair of its polyphase components
// (G_k, G_M+k) of order 2M is power complementary: for k = 0..15 and lags l = 0..7,
//   sum_j g_k[j] g_k[j + l] + g_M+k[j] g_M+k[j + l] = c delta(l).
// A Kaiser-windowed sinc whose cut-off minimises the 2M-th band residual starts the design; a
// sequential quadratic programme then minimises the stop-band energy above pi / M under those
// 128 constraints (trust-region steps, each followed by Newton steps back onto the
// constraints), with six taps held at the values the decoder's tables give (the first four and
// the two largest). The decoder stores p[n] = h[n] (-1)^floor(n / 64), the sign pattern of
// the folding in its analysis, which makes p antisymmetric.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int M = 32;
constexpr int N = 16 * M;
constexpr int kHalf = N / 2;
constexpr int kOrder = N / (2 * M);  // taps per polyphase component
constexpr double kBeta = 8.5;        // Kaiser window of the starting point
// Fixed taps of h (index, value): p[0..3] and p[254], p[255] of the decoder's table.
const struct {
    int n;
    double v;
} kPins[] = {{0, -1.390191784e-07}, {1, -1.693738625e-07}, {2, -2.030677564e-07},
             {3, -2.404238444e-07}, {254, 0.01786663756},  {255, 0.01788828894}};

std::string g_out;

void Out(const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_out += buf;
}

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

std::vector<double> Kaiser(double wc) {
    std::vector<double> h(N);
    const double centre = (N - 1) / 2.0;
    const double i0 = BesselI0(kBeta);
    for (int n = 0; n < N; ++n) {
        const double t = n - centre;
        const double r = t / centre;
        h[size_t(n)] = BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0 *
                       std::sin(wc * t) / (kPi * t);
    }
    return h;
}

// Largest |autocorrelation| at the lags 2M, 4M, ..., relative to lag 0.
double NyquistResidual(const std::vector<double>& h) {
    double g0 = 0.0;
    for (double v : h)
        g0 += v * v;
    double worst = 0.0;
    for (int lag = 2 * M; lag < N; lag += 2 * M) {
        double g = 0.0;
        for (int n = 0; n + lag < N; ++n)
            g += h[size_t(n)] * h[size_t(n + lag)];
        worst = std::max(worst, std::fabs(g) / g0);
    }
    return worst;
}

std::vector<double> StartingPoint() {
    double lo = 0.9 * kPi / (2 * M), hi = 1.4 * kPi / (2 * M);
    const double gr = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - gr * (hi - lo), b = lo + gr * (hi - lo);
    double fa = NyquistResidual(Kaiser(a)), fb = NyquistResidual(Kaiser(b));
    for (int i = 0; i < 80; ++i) {
        if (fa < fb) {
            hi = b, b = a, fb = fa, a = hi - gr * (hi - lo), fa = NyquistResidual(Kaiser(a));
        } else {
            lo = a, a = b, fa = fb, b = lo + gr * (hi - lo), fb = NyquistResidual(Kaiser(b));
        }
    }
    std::vector<double> h = Kaiser((lo + hi) / 2.0);
    const double scale = kPins[5].v / h[255];
    for (double& v : h)
        v *= scale;
    return h;
}

// Dense LU factors with partial pivoting, for several right-hand sides.
struct Lu {
    int n = 0;
    std::vector<double> a;  // row-major, factors in place
    std::vector<int> pivot;

    bool Factor(std::vector<double> m, int size) {
        n = size;
        a = std::move(m);
        pivot.assign(size_t(n), 0);
        for (int c = 0; c < n; ++c) {
            int p = c;
            for (int r = c + 1; r < n; ++r)
                if (std::fabs(a[size_t(r * n + c)]) > std::fabs(a[size_t(p * n + c)]))
                    p = r;
            pivot[size_t(c)] = p;
            if (a[size_t(p * n + c)] == 0.0)
                return false;
            if (p != c)
                for (int k = 0; k < n; ++k)
                    std::swap(a[size_t(c * n + k)], a[size_t(p * n + k)]);
            const double d = a[size_t(c * n + c)];
            double* rowC = &a[size_t(c * n)];
            for (int r = c + 1; r < n; ++r) {
                double* row = &a[size_t(r * n)];
                const double f = row[c] / d;
                row[c] = f;
                if (f == 0.0)
                    continue;
                for (int k = c + 1; k < n; ++k)
                    row[k] -= f * rowC[k];
            }
        }
        return true;
    }

    void Solve(std::vector<double>& b) const {
        // The rows were swapped whole, multipliers included: all swaps first, then L.
        for (int c = 0; c < n; ++c)
            std::swap(b[size_t(c)], b[size_t(pivot[size_t(c)])]);
        for (int c = 0; c < n; ++c)
            for (int r = c + 1; r < n; ++r)
                b[size_t(r)] -= a[size_t(r * n + c)] * b[size_t(c)];
        for (int r = n - 1; r >= 0; --r) {
            double s = b[size_t(r)];
            for (int k = r + 1; k < n; ++k)
                s -= a[size_t(r * n + k)] * b[size_t(k)];
            b[size_t(r)] = s / a[size_t(r * n + r)];
        }
    }
};

int Mirror(int n) {
    return n < kHalf ? n : N - 1 - n;
}

// The stop-band energy of the amplitude A(w) = sum_{n<256} 2 h[n] cos(w (n - 255.5)) over
// [pi / M, pi] is half^T Q half.
std::vector<double> StopbandMatrix() {
    const double ws = kPi / M;
    auto integral = [ws](double t) {
        return t == 0.0 ? kPi - ws : (std::sin(kPi * t) - std::sin(ws * t)) / t;
    };
    std::vector<double> q(size_t(kHalf * kHalf));
    for (int i = 0; i < kHalf; ++i) {
        for (int j = 0; j < kHalf; ++j) {
            const double ti = i - (N - 1) / 2.0, tj = j - (N - 1) / 2.0;
            q[size_t(i * kHalf + j)] = 2.0 * (integral(ti - tj) + integral(ti + tj));
        }
    }
    return q;
}

struct Design {
    std::vector<double> h;  // 512 taps, symmetric
    double power;           // c of the constraints
    double constraintResidual;
};

// Constraint residuals and their Jacobian over the half taps (and c, last column).
void Constraints(const std::vector<double>& h, double c, std::vector<double>& r,
                 std::vector<double>& jac) {
    const int rows = (M / 2) * kOrder, cols = kHalf + 1;
    r.assign(size_t(rows), 0.0);
    jac.assign(size_t(rows * cols), 0.0);
    for (int k = 0; k < M / 2; ++k) {
        for (int l = 0; l < kOrder; ++l) {
            const int row = k * kOrder + l;
            double s = 0.0;
            for (int comp : {k, M + k}) {
                for (int j = 0; j + l < kOrder; ++j) {
                    const int a = comp + 2 * M * j, b = comp + 2 * M * (j + l);
                    s += h[size_t(a)] * h[size_t(b)];
                    jac[size_t(row * cols + Mirror(a))] += h[size_t(b)];
                    jac[size_t(row * cols + Mirror(b))] += h[size_t(a)];
                }
            }
            if (l == 0) {
                s -= c;
                jac[size_t(row * cols + kHalf)] = -1.0;
            }
            r[size_t(row)] = s;
        }
    }
}

struct Problem {
    std::vector<double> q;
    std::vector<int> freeTaps;
    int nf = 0;    // free taps and c
    int rows = 0;  // constraints
};

double Energy(const Problem& pb, const std::vector<double>& h) {
    double e = 0.0;
    for (int i = 0; i < kHalf; ++i) {
        double g = 0.0;
        for (int j = 0; j < kHalf; ++j)
            g += pb.q[size_t(i * kHalf + j)] * h[size_t(j)];
        e += h[size_t(i)] * g;
    }
    return e;
}

double Residual(const std::vector<double>& r, double c) {
    double worst = 0.0;
    for (double v : r)
        worst = std::max(worst, std::fabs(v) / c);
    return worst;
}

// Adds the step of the free variables to h and c.
void Apply(const Problem& pb, const std::vector<double>& step, std::vector<double>& h, double& c) {
    for (int i = 0; i < pb.nf - 1; ++i) {
        const int t = pb.freeTaps[size_t(i)];
        h[size_t(t)] += step[size_t(i)];
        h[size_t(N - 1 - t)] = h[size_t(t)];
    }
    c += step[size_t(pb.nf - 1)];
}

// The KKT system of min d^T (2 Q + rho I) d / 2 + (2 Q h)^T d w subject to r + J d = 0 at h
// (factored into lu), and its step: with w = 0 the step back onto the constraints that moves
// the stop band least.
bool Step(const Problem& pb, const std::vector<double>& h, double c, double rho, bool objective,
          Lu& lu, std::vector<double>& step) {
    std::vector<double> r, jac;
    Constraints(h, c, r, jac);
    const int n = pb.nf + pb.rows;
    std::vector<double> a(size_t(n * n), 0.0), b(size_t(n), 0.0);
    for (int i = 0; i < pb.nf - 1; ++i) {
        const int ti = pb.freeTaps[size_t(i)];
        if (objective) {
            double g = 0.0;
            for (int j = 0; j < kHalf; ++j)
                g += pb.q[size_t(ti * kHalf + j)] * h[size_t(j)];
            b[size_t(i)] = -2.0 * g;
        }
        for (int j = 0; j < pb.nf - 1; ++j)
            a[size_t(i * n + j)] = 2.0 * pb.q[size_t(ti * kHalf + pb.freeTaps[size_t(j)])];
        a[size_t(i * n + i)] += rho;
    }
    a[size_t((pb.nf - 1) * n + pb.nf - 1)] = rho;
    for (int row = 0; row < pb.rows; ++row) {
        for (int i = 0; i < pb.nf; ++i) {
            const int col = i < pb.nf - 1 ? pb.freeTaps[size_t(i)] : kHalf;
            const double v = jac[size_t(row * (kHalf + 1) + col)];
            a[size_t((pb.nf + row) * n + i)] = v;
            a[size_t(i * n + pb.nf + row)] = v;
        }
        b[size_t(pb.nf + row)] = -r[size_t(row)];
    }
    if (!lu.Factor(std::move(a), n))
        return false;
    lu.Solve(b);
    step.assign(b.begin(), b.begin() + pb.nf);
    return true;
}

// Newton steps back onto the constraints; the system is factored again only while a step
// with the last factors (a chord step) does not cut the residual tenfold. Returns the largest
// relative residual left.
double Restore(const Problem& pb, std::vector<double>& h, double& c) {
    std::vector<double> r, jac, step;
    Lu lu;
    bool factored = false;
    double last = 0.0;
    const int n = pb.nf + pb.rows;
    for (int it = 0; it < 60; ++it) {
        Constraints(h, c, r, jac);
        const double residual = Residual(r, c);
        if (!std::isfinite(residual))
            return residual;
        if (residual < 1e-15)
            break;
        if (!factored || residual > 0.1 * last) {
            if (!Step(pb, h, c, 1.0, false, lu, step))
                break;
            factored = true;
        } else {
            step.assign(size_t(n), 0.0);
            for (int row = 0; row < pb.rows; ++row)
                step[size_t(pb.nf + row)] = -r[size_t(row)];
            lu.Solve(step);
            step.resize(size_t(pb.nf));
        }
        last = residual;
        Apply(pb, step, h, c);
    }
    Constraints(h, c, r, jac);
    return Residual(r, c);
}

Design Optimise() {
    std::vector<double> h = StartingPoint();
    for (const auto& pin : kPins) {
        h[size_t(pin.n)] = pin.v;
        h[size_t(N - 1 - pin.n)] = pin.v;
    }
    double c = 0.0;
    for (int k = 0; k < M / 2; ++k)
        for (int comp : {k, M + k})
            for (int j = 0; j < kOrder; ++j)
                c += h[size_t(comp + 2 * M * j)] * h[size_t(comp + 2 * M * j)];
    c /= M / 2;

    Problem pb;
    pb.q = StopbandMatrix();
    for (int i = 0; i < kHalf; ++i) {
        bool pinned = false;
        for (const auto& pin : kPins)
            pinned = pinned || pin.n == i;
        if (!pinned)
            pb.freeTaps.push_back(i);
    }
    pb.nf = int(pb.freeTaps.size()) + 1;
    pb.rows = (M / 2) * kOrder;

    double residual = Restore(pb, h, c);
    double energy = Energy(pb, h);
    // Trust-region steps along the constraints: a step that lowers the stop-band energy once
    // back on the constraints is kept and widens the region, any other narrows it.
    double rho = 1.0;
    std::vector<double> step;
    Lu lu;
    for (int it = 0; it < 30 && rho < 1e12; ++it) {
        if (!Step(pb, h, c, rho, true, lu, step))
            break;
        std::vector<double> trial = h;
        double trialC = c;
        Apply(pb, step, trial, trialC);
        const double trialResidual = Restore(pb, trial, trialC);
        const double trialEnergy = Energy(pb, trial);
        // A margin on the comparison keeps the path of the search the same whatever the
        // optimisation level of the build, so --check sees the same taps.
        if (trialResidual < 1e-13 && trialEnergy < energy * (1.0 - 1e-9)) {
            h = trial, c = trialC, residual = trialResidual, energy = trialEnergy;
            rho = std::max(rho * 0.5, 1e-6);
        } else {
            rho *= 4.0;
        }
        if (std::getenv("NEO_DESIGN_TRACE"))
            std::fprintf(stderr, "%d: energy %.4g residual %.3g rho %.3g\n", it, energy, residual,
                         rho);
    }
    return {h, c, residual};
}

// The decoder's analysis and synthesis (fold, DCT-IV by definition, expansion) over noise:
// returns the gain of the round trip at a delay of N - M samples and the largest deviation
// from that gain times the input, relative to the input's peak.
void RoundTrip(const std::vector<double>& p, double* gain, double* error) {
    const int blocks = 200;
    std::vector<double> x(size_t(blocks * M)), y;
    unsigned seed = 12345;
    for (double& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = double((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
    }
    std::vector<double> hist(N, 0.0), ov(N, 0.0);
    std::vector<double> dct(size_t(M * M));
    for (int k = 0; k < M; ++k)
        for (int i = 0; i < M; ++i)
            dct[size_t(k * M + i)] = std::cos(kPi / M * (i + 0.5) * (k + 0.5));
    for (int blk = 0; blk < blocks; ++blk) {
        hist.erase(hist.begin(), hist.begin() + M);
        hist.insert(hist.end(), x.begin() + blk * M, x.begin() + (blk + 1) * M);
        double z[2 * M] = {}, u[M], sub[M];
        for (int i = 0; i < N; ++i)
            z[i % (2 * M)] += hist[size_t(i)] * p[size_t(i)];
        for (int k = 0; k < M; ++k)
            u[k] = z[k] - z[M - 1 - k] - z[M + k] - z[2 * M - 1 - k];
        for (int k = 0; k < M; ++k) {
            sub[k] = 0.0;
            for (int i = 0; i < M; ++i)
                sub[k] += dct[size_t(k * M + i)] * u[i];
        }
        for (int k = 0; k < M; ++k) {
            u[k] = 0.0;
            for (int i = 0; i < M; ++i)
                u[k] += dct[size_t(k * M + i)] * sub[i];
        }
        double w[2 * M] = {};
        for (int k = 0; k < M; ++k) {
            w[k] += u[k];
            w[M - 1 - k] -= u[k];
            w[M + k] -= u[k];
            w[2 * M - 1 - k] -= u[k];
        }
        for (int i = 0; i < N; ++i)
            ov[size_t(i)] += p[size_t(i)] * w[i % (2 * M)];
        y.insert(y.end(), ov.begin(), ov.begin() + M);
        ov.erase(ov.begin(), ov.begin() + M);
        ov.insert(ov.end(), size_t(M), 0.0);
    }
    const int d = N - M;
    double num = 0.0, den = 0.0;
    for (size_t i = size_t(d); i < y.size(); ++i) {
        num += y[i] * x[i - size_t(d)];
        den += x[i - size_t(d)] * x[i - size_t(d)];
    }
    *gain = num / den;
    double worst = 0.0;
    for (size_t i = size_t(d); i < y.size(); ++i)
        worst = std::max(worst, std::fabs(y[i] / *gain - x[i - size_t(d)]));
    *error = worst;
}

double AmplitudeDb(const std::vector<double>& h, double w) {
    double a = 0.0, a0 = 0.0;
    for (int n = 0; n < N; ++n) {
        a += h[size_t(n)] * std::cos(w * (n - (N - 1) / 2.0));
        a0 += h[size_t(n)];
    }
    return 20.0 * std::log10(std::fabs(a / a0) + 1e-300);
}

}  // namespace

// The smallest power of ten at or above v, for figures that must print the same on every build.
double Bound(double v) {
    return std::pow(10.0, std::ceil(std::log10(v)));
}

int main(int argc, char** argv) {
    const bool check = argc > 2 && std::string(argv[1]) == "--check";
    const bool report = argc > 1 && std::string(argv[1]) == "--report";
    const Design d = Optimise();
    std::vector<double> p(N);
    for (int n = 0; n < N; ++n)
        p[size_t(n)] = ((n / (2 * M)) % 2 ? -1.0 : 1.0) * d.h[size_t(n)];
    double gain = 0.0, error = 0.0;
    RoundTrip(p, &gain, &error);
    double worstStop = -1000.0;
    for (double w = 1.1 * kPi / M; w <= kPi; w += kPi / (64.0 * M))
        worstStop = std::max(worstStop, AmplitudeDb(d.h, w));
    const double edge = AmplitudeDb(d.h, kPi / M);
    if (report) {
        std::printf(
            "power %.12g, constraint residual %.3g, round-trip gain %.12g, error %.3g; "
            "%.2f dB at pi/2M, %.1f dB at pi/M, at most %.1f dB from 1.1 pi/M\n",
            d.power, d.constraintResidual, gain, error, AmplitudeDb(d.h, kPi / (2 * M)), edge,
            worstStop);
        for (double f : {0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 8.0, 16.0, 31.0})
            std::printf("  %5.2f pi/M: %7.1f dB\n", f, AmplitudeDb(d.h, f * kPi / M));
        return 0;
    }
    Out("// Prototype of the Neo-type decoder's 32-band filter bank. Generated by\n"
        "// tools/neo-prototype-design; do not edit by hand.\n"
        "//\n"
        "// Power-complementary polyphase pairs: analysis then synthesis reproduce their input %d\n"
        "// samples late within %.0e of its peak (in double precision). -3 dB at pi/64,\n"
        "// %.0f dB at pi/32 and below %.0f dB from 1.1 pi/32 on.\n"
        "#include \"driver/fx/engines/decoders/NeoPrototype.h\"\n\n"
        "const double kNeoBankGain = %.13g;\n\n"
        "// clang-format off\n"
        "const double kNeoPrototype[NEO_PROTOTYPE_TAPS] = {\n",
        N - M, Bound(error), std::floor(edge), std::ceil(worstStop), gain);
    for (int n = 0; n < N; n += 4) {
        Out("    %.13g, %.13g, %.13g, %.13g,\n", p[size_t(n)], p[size_t(n + 1)], p[size_t(n + 2)],
            p[size_t(n + 3)]);
    }
    Out("};\n// clang-format on\n");
    if (!check) {
        std::fwrite(g_out.data(), 1, g_out.size(), stdout);
        return 0;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    std::string committed;
    if (f != nullptr) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            committed.append(buf, n);
        std::fclose(f);
    }
    if (committed != g_out) {
        std::fprintf(stderr, "%s is not what tools/neo-prototype-design generates\n", argv[2]);
        return 1;
    }
    return 0;
}
