// Plans, the portable stage kernels and the transform drivers of the FFT engine.
#include "platform/ipp/FftCore.h"

#include <cmath>
#include <cstring>
#include <new>

namespace hxipp::fft {
namespace {

void Radix4Scalar(const Stage& st, const float* tw, const float* xr, const float* xi, float* yr,
                  float* yi, int m) {
    const int s = st.s, q4 = st.L / 4;
    const float* w = tw + st.tw;
    for (int p = 0; p < q4; ++p) {
        const float w1r = w[p], w1i = w[q4 + p];
        const float w2r = w[2 * q4 + p], w2i = w[3 * q4 + p];
        const float w3r = w[4 * q4 + p], w3i = w[5 * q4 + p];
        const int i0 = s * p, i1 = s * (p + q4), i2 = s * (p + 2 * q4), i3 = s * (p + 3 * q4);
        const int o0 = s * 4 * p;
        for (int q = 0; q < s; ++q) {
            float ar = xr[i0 + q], ai = xi[i0 + q];
            float br = xr[i1 + q], bi = xi[i1 + q];
            float cr = xr[i2 + q], ci = xi[i2 + q];
            float dr = xr[i3 + q], di = xi[i3 + q];
            float apcr = ar + cr, apci = ai + ci, amcr = ar - cr, amci = ai - ci;
            float bpdr = br + dr, bpdi = bi + di, bmdr = br - dr, bmdi = bi - di;
            // y0 = (a + c) + (b + d); y1 = w1 ((a - c) - j (b - d));
            // y2 = w2 ((a + c) - (b + d)); y3 = w3 ((a - c) + j (b - d))
            float t1r = amcr + bmdi, t1i = amci - bmdr;
            float t2r = apcr - bpdr, t2i = apci - bpdi;
            float t3r = amcr - bmdi, t3i = amci + bmdr;
            yr[o0 + q] = apcr + bpdr;
            yi[o0 + q] = apci + bpdi;
            yr[o0 + s + q] = t1r * w1r - t1i * w1i;
            yi[o0 + s + q] = t1r * w1i + t1i * w1r;
            yr[o0 + 2 * s + q] = t2r * w2r - t2i * w2i;
            yi[o0 + 2 * s + q] = t2r * w2i + t2i * w2r;
            yr[o0 + 3 * s + q] = t3r * w3r - t3i * w3i;
            yi[o0 + 3 * s + q] = t3r * w3i + t3i * w3r;
        }
    }
    (void)m;
}

// The 8-point DFT of a[0..7] (split) into z, before the stage's twiddles.
inline void Dft8(const float* ar, const float* ai, float* zr, float* zi) {
    const float h = 0.70710678118654752f;
    float br[4], bi[4], cr[4], ci[4];
    for (int j = 0; j < 4; ++j) {
        br[j] = ar[j] + ar[j + 4];
        bi[j] = ai[j] + ai[j + 4];
        cr[j] = ar[j] - ar[j + 4];
        ci[j] = ai[j] - ai[j + 4];
    }
    // c_j times W8^j: 1, (1 - j) / sqrt 2, -j, (-1 - j) / sqrt 2
    float t = cr[1];
    cr[1] = (t + ci[1]) * h;
    ci[1] = (ci[1] - t) * h;
    t = cr[2];
    cr[2] = ci[2];
    ci[2] = -t;
    t = cr[3];
    cr[3] = (ci[3] - t) * h;
    ci[3] = -(t + ci[3]) * h;
    // 4-point DFTs: of b into the even outputs, of c into the odd ones.
    const float* vr[2] = {br, cr};
    const float* vi[2] = {bi, ci};
    for (int o = 0; o < 2; ++o) {
        const float* r = vr[o];
        const float* i = vi[o];
        const float apcr = r[0] + r[2], apci = i[0] + i[2], amcr = r[0] - r[2], amci = i[0] - i[2];
        const float bpdr = r[1] + r[3], bpdi = i[1] + i[3], bmdr = r[1] - r[3], bmdi = i[1] - i[3];
        zr[o] = apcr + bpdr;
        zi[o] = apci + bpdi;
        zr[2 + o] = amcr + bmdi;
        zi[2 + o] = amci - bmdr;
        zr[4 + o] = apcr - bpdr;
        zi[4 + o] = apci - bpdi;
        zr[6 + o] = amcr - bmdi;
        zi[6 + o] = amci + bmdr;
    }
}

void Radix8Scalar(const Stage& st, const float* tw, const float* xr, const float* xi, float* yr,
                  float* yi, int m) {
    const int s = st.s, q8 = st.L / 8;
    const float* w = tw + st.tw;
    for (int p = 0; p < q8; ++p) {
        for (int q = 0; q < s; ++q) {
            float ar[8], ai[8], zr[8], zi[8];
            for (int j = 0; j < 8; ++j) {
                ar[j] = xr[q + s * (p + j * q8)];
                ai[j] = xi[q + s * (p + j * q8)];
            }
            Dft8(ar, ai, zr, zi);
            const int o = q + s * 8 * p;
            yr[o] = zr[0];
            yi[o] = zi[0];
            for (int r = 1; r < 8; ++r) {
                const float wr = w[(2 * r - 2) * q8 + p], wi = w[(2 * r - 1) * q8 + p];
                yr[o + r * s] = zr[r] * wr - zi[r] * wi;
                yi[o + r * s] = zr[r] * wi + zi[r] * wr;
            }
        }
    }
    (void)m;
}

// The last stage of an odd order: L = 2, no twiddles.
void Radix2Scalar(const Stage& st, const float* tw, const float* xr, const float* xi, float* yr,
                  float* yi, int m) {
    const int s = st.s;
    for (int q = 0; q < s; ++q) {
        float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        yr[q + s] = ar - br;
        yi[q + s] = ai - bi;
    }
    (void)tw;
    (void)m;
}

void DeinterleaveScalar(const float* src, float* re, float* im, int m) {
    for (int i = 0; i < m; ++i) {
        re[i] = src[2 * i];
        im[i] = src[2 * i + 1];
    }
}

void InterleaveScalar(const float* re, const float* im, float* dst, int m, float k) {
    for (int i = 0; i < m; ++i) {
        dst[2 * i] = re[i] * k;
        dst[2 * i + 1] = im[i] * k;
    }
}

void ScaleScalar(float* v, int n, float k) {
    for (int i = 0; i < n; ++i)
        v[i] *= k;
}

void RealPostScalar(const float* zr, const float* zi, const float* c, const float* sn, float* y,
                    int m, float k, int off) {
    for (int j = 1; j < m; ++j) {
        const float Ar = zr[j], Ai = zi[j], Cr = zr[m - j], Ci = -zi[m - j];
        const float Er = 0.5f * (Ar + Cr), Ei = 0.5f * (Ai + Ci);
        const float Or = 0.5f * (Ai - Ci), Oi = -0.5f * (Ar - Cr);
        // X = E + W^j O with W = e^(-j 2 pi / n)
        y[2 * j + off] = (Er + c[j] * Or + sn[j] * Oi) * k;
        y[2 * j + 1 + off] = (Ei + c[j] * Oi - sn[j] * Or) * k;
    }
}

void RealPreScalar(const float* y, int off, const float* c, const float* sn, float* ar, float* ai,
                   int m) {
    for (int j = 1; j < m; ++j) {
        const float Xr = y[2 * j + off], Xi = y[2 * j + 1 + off];
        const float Yr = y[2 * (m - j) + off], Yi = -y[2 * (m - j) + 1 + off];  // conj X[m - j]
        const float Sr = Xr + Yr, Si = Xi + Yi, Dr = Xr - Yr, Di = Xi - Yi;
        // Z = S + j W^-j D
        ar[j] = Sr - sn[j] * Dr - c[j] * Di;
        ai[j] = Si - sn[j] * Di + c[j] * Dr;
    }
}

// No vector width: the fused first and last stages are never asked for.
const Kernels kScalar{0,
                      Radix8Scalar,
                      Radix4Scalar,
                      Radix2Scalar,
                      DeinterleaveScalar,
                      InterleaveScalar,
                      ScaleScalar,
                      RealPostScalar,
                      RealPreScalar,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

// Each level's kernels, looked up once (the level itself may change between calls).
struct Levels {
    const Kernels* avx512;
    const Kernels* avx2;
    const Kernels* sse2;
};

const Levels& Tables() {
    static const Levels t{Avx512Available() ? &Avx512Kernels() : nullptr,
                          Avx2Available() ? &Avx2Kernels() : nullptr, &Sse2Kernels()};
    return t;
}

const Kernels& Select() {
    const Levels& t = Tables();
    if (t.avx512 && UseAvx512())
        return *t.avx512;
    if (t.avx2 && UseAvx2())
        return *t.avx2;
    return *t.sse2;
}

// Eights, then one or two fours where the order is not a multiple of 3.
int EightsThenFours(int order, int* r) {
    const int rem = order % 3;
    const int fours = rem == 0 ? 0 : rem == 2 ? 1 : 2;
    const int eights = (order - 2 * fours) / 3;
    int n = 0;
    for (int i = 0; i < eights; ++i)
        r[n++] = 8;
    for (int i = 0; i < fours; ++i)
        r[n++] = 4;
    return n;
}

// Radices of the stages for 2^order points: eights, then one or two fours where the order is not
// a multiple of 3 (for 32 points the four first, which lets eight lanes run it; for 128 a two
// last); a single two for order 1.
int Radices(int order, int* r) {
    if (order <= 0)
        return 0;
    if (order == 1) {
        r[0] = 2;
        return 1;
    }
    if (order == 2) {
        r[0] = 4;
        return 1;
    }
    if (order == 5) {
        r[0] = 4;
        r[1] = 8;
        return 2;
    }
    if (order == 7) {
        // Two eights and a two: the twiddle-free two-point last stage costs less than a pair of
        // four-point ones.
        r[0] = 8;
        r[1] = 8;
        r[2] = 2;
        return 3;
    }
    return EightsThenFours(order, r);
}

// Floats of the stage twiddles: w^(r p) for r = 1 .. R - 1 and p < L / R, per stage.
size_t TwiddleFloats(int order) {
    int r[kMaxOrder];
    const int n = Radices(order, r);
    size_t total = 0;
    size_t L = size_t(1) << (order < 0 ? 0 : order);
    for (int i = 0; i < n; ++i) {
        total += 2 * static_cast<size_t>(r[i] - 1) * (L / r[i]);
        L /= r[i];
    }
    return total;
}

int CoreLength(Kind kind, int order) {
    return kind == Kind::Real ? (1 << order) / 2 : 1 << order;
}

// Arrays of the work area sit kPad floats further apart than their length: power-of-two
// distances would make the stage loops' streams collide in the same cache sets (and alias
// 4 KiB apart in the load/store buffers).
constexpr int kPad = 16;

size_t WorkFloats(Kind kind, int m) {
    const size_t a = static_cast<size_t>(m) + kPad;
    return kind == Kind::ComplexSplit ? 2 * a : 6 * a;
}

// Floats of the first stage's twiddles in kLaneOrder: there where the first stage is radix 8
// with whole groups of eight butterflies.
size_t LaneTwiddleFloats(int order) {
    int r[kMaxOrder];
    const int n = Radices(order, r);
    if (n == 0 || r[0] != 8 || order < 6)
        return 0;
    return 14 * (size_t(1) << (order - 3));
}

// Floats of the 256-point interleaved transform's first-pass twiddles (Plan::Tw16).
constexpr size_t kTw16Floats = 2 * 15 * 16;

size_t Tw16Floats(Kind kind, int order) {
    return kind == Kind::ComplexInterleaved && order == 8 ? kTw16Floats : 0;
}

// Radices of the interleaved transform's decimation-in-time passes (DitStage): eights, then one
// or two fours where the order is not a multiple of 3, so that every pass after the first
// combines sub-transforms of at least eight points. None below 512 points, whose forms of their
// own (inter64, inter128, inter256) run faster.
int DitRadices(Kind kind, int order, int* r) {
    if (kind != Kind::ComplexInterleaved || order < 9)
        return 0;
    return EightsThenFours(order, r);
}

// Floats of the decimation-in-time twiddles (Plan::TwDit): 2 (R - 1) ns for each pass after the
// first.
size_t DitTwiddleFloats(Kind kind, int order) {
    int r[kMaxOrder];
    const int n = DitRadices(kind, order, r);
    size_t total = 0, ns = 1;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            total += 2 * static_cast<size_t>(r[i] - 1) * ns;
        ns *= r[i];
    }
    return total;
}

struct Layout {
    size_t tw, twLane, tw16, twDit, realTw, work, total;
};

Layout MakeLayout(Kind kind, int order) {
    const int m = CoreLength(kind, order);
    Layout l;
    l.tw = AlignUp(sizeof(Plan));
    const int coreOrder = kind == Kind::Real ? order - 1 : order;
    l.twLane = AlignUp(l.tw + TwiddleFloats(coreOrder) * sizeof(float));
    l.tw16 = AlignUp(l.twLane + LaneTwiddleFloats(coreOrder) * sizeof(float));
    l.twDit = AlignUp(l.tw16 + Tw16Floats(kind, order) * sizeof(float));
    l.realTw = AlignUp(l.twDit + DitTwiddleFloats(kind, order) * sizeof(float));
    size_t realTwFloats = kind == Kind::Real ? 2 * static_cast<size_t>(m) : 0;
    l.work = AlignUp(l.realTw + realTwFloats * sizeof(float));
    l.total = AlignUp(l.work + WorkFloats(kind, m) * sizeof(float));
    return l;
}

// Runs every stage from (inR, inI) to (outR, outI), using tmp as the other buffer. The input may
// be the output; it is never the temporary.
void RunStages(const Plan* p, const Kernels& k, const float* inR, const float* inI, float* outR,
               float* outI, float* tmpR, float* tmpI) {
    const int m = p->m, S = p->nStages;
    if (S == 0) {
        if (outR != inR)
            memmove(outR, inR, sizeof(float) * m);
        if (outI != inI)
            memmove(outI, inI, sizeof(float) * m);
        return;
    }
    const float* sr = inR;
    const float* si = inI;
    if (S % 2 == 1 && (inR == outR || inI == outI)) {
        memcpy(tmpR, inR, sizeof(float) * m);
        memcpy(tmpI, inI, sizeof(float) * m);
        sr = tmpR;
        si = tmpI;
        // The first stage then writes the output and reads the temporary; from the second stage
        // on the two alternate as usual.
    }
    const float* tw = p->Tw();
    for (int i = 0; i < S; ++i) {
        const bool toOut = (S - 1 - i) % 2 == 0;
        float* dr = toOut ? outR : tmpR;
        float* di = toOut ? outI : tmpI;
        const Stage& st = p->stages[i];
        (st.radix == 8 ? k.radix8 : st.radix == 4 ? k.radix4 : k.radix2)(st, tw, sr, si, dr, di, m);
        sr = dr;
        si = di;
    }
}

}  // namespace

const Kernels& ScalarKernels() {
    return kScalar;
}

bool Sizes(Kind kind, int order, size_t* specBytes, size_t* workBytes) {
    if (order < 0 || order > kMaxOrder)
        return false;
    if (kind == Kind::Real && order < 1)
        return false;
    Layout l = MakeLayout(kind, order);
    *specBytes = l.total + kAlign;
    *workBytes = WorkFloats(kind, CoreLength(kind, order)) * sizeof(float) + kAlign;
    return true;
}

Plan* Build(void* aligned, Kind kind, int order, int flag) {
    Layout l = MakeLayout(kind, order);
    Plan* p = new (aligned) Plan{};
    p->magic = kMagic;
    p->kind = kind;
    p->order = order;
    p->flag = flag;
    p->n = 1 << order;
    p->m = CoreLength(kind, order);
    p->owned = 0;
    const double n = p->n;
    p->fwdScale = 1.0f;
    p->invScale = 1.0f;
    if (flag == IPP_FFT_DIV_FWD_BY_N)
        p->fwdScale = static_cast<float>(1.0 / n);
    if (flag == IPP_FFT_DIV_INV_BY_N)
        p->invScale = static_cast<float>(1.0 / n);
    if (flag == IPP_FFT_DIV_BY_SQRTN)
        p->fwdScale = p->invScale = static_cast<float>(1.0 / std::sqrt(n));
    p->twBytes = static_cast<uint32_t>(l.tw);
    p->realTwBytes = static_cast<uint32_t>(l.realTw);
    p->workBytes = static_cast<uint32_t>(l.work);
    p->workSize = static_cast<uint32_t>(l.total - l.work);
    p->totalSize = static_cast<uint32_t>(l.total);

    float* tw = const_cast<float*>(p->Tw());
    uint32_t off = 0;
    const double twoPi = 2.0 * M_PI;
    int radices[kMaxOrder];
    const int ns = Radices(kind == Kind::Real ? order - 1 : order, radices);
    int L = p->m, s = 1;
    for (int i = 0; i < ns; ++i) {
        const int R = radices[i], q = L / R;
        p->stages[i] = Stage{R, L, s, off};
        // Real parts of w^(r p) at (2r - 2) q + p, imaginary parts at (2r - 1) q + p.
        for (int j = 0; j < q; ++j) {
            for (int r = 1; r < R; ++r) {
                const double a = -twoPi * r * j / L;
                tw[off + (2 * r - 2) * q + j] = static_cast<float>(std::cos(a));
                tw[off + (2 * r - 1) * q + j] = static_cast<float>(std::sin(a));
            }
        }
        off += 2 * (R - 1) * q;
        L /= R;
        s *= R;
    }
    p->nStages = ns;
    const int coreOrder = kind == Kind::Real ? order - 1 : order;
    p->twLaneBytes = 0;
    if (LaneTwiddleFloats(coreOrder) > 0) {
        p->twLaneBytes = static_cast<uint32_t>(l.twLane);
        const int q = p->m / 8;
        float* tl = const_cast<float*>(p->TwLane());
        for (int row = 0; row < 14; ++row)
            for (int j = 0; j < q; ++j)
                tl[row * q + j] = tw[row * q + (j & ~7) + kLaneOrder[j & 7]];
    }

    p->tw16Bytes = 0;
    if (Tw16Floats(kind, order) > 0) {
        p->tw16Bytes = static_cast<uint32_t>(l.tw16);
        float* t16 = const_cast<float*>(p->Tw16());
        for (int r = 1; r < 16; ++r) {
            for (int i = 0; i < 16; ++i) {
                const int pos = (i & ~7) + kLaneOrder[i & 7];
                const double a = -twoPi * r * pos / 256.0;
                t16[32 * (r - 1) + i] = static_cast<float>(std::cos(a));
                t16[32 * (r - 1) + 16 + i] = static_cast<float>(std::sin(a));
            }
        }
    }

    p->twDitBytes = static_cast<uint32_t>(l.twDit);
    int ditRadices[kMaxOrder];
    p->nDit = DitRadices(kind, order, ditRadices);
    {
        float* td = const_cast<float*>(p->TwDit());
        uint32_t at = 0;
        int ns = 1;
        for (int i = 0; i < p->nDit; ++i) {
            const int R = ditRadices[i];
            p->dit[i] = DitStage{R, ns, at};
            if (i > 0) {
                // Runs of sixteen k (eight where ns is 8), k in kLaneOrder within each eight.
                const int run = ns < 16 ? 8 : 16;
                for (int k = 0; k < ns; ++k) {
                    const int kk = (k & ~7) + kLaneOrder[k & 7];
                    float* t = td + at + 2 * (R - 1) * run * (k / run) + k % run;
                    for (int j = 1; j < R; ++j) {
                        const double a = -twoPi * j * kk / (double(R) * ns);
                        t[2 * run * (j - 1)] = static_cast<float>(std::cos(a));
                        t[2 * run * (j - 1) + run] = static_cast<float>(std::sin(a));
                    }
                }
                at += 2 * (R - 1) * ns;
            }
            ns *= R;
        }
    }

    if (kind == Kind::Real) {
        float* rt = const_cast<float*>(p->RealTw());
        for (int k = 0; k < p->m; ++k) {
            double a = twoPi * k / n;
            rt[k] = static_cast<float>(std::cos(a));
            rt[p->m + k] = static_cast<float>(std::sin(a));
        }
    }
    return p;
}

float* WorkArea(const Plan* p, Ipp8u* buffer) {
    if (buffer)
        return reinterpret_cast<float*>(AlignPtr(buffer));
    return p->Work();
}

void ComplexSplit(const Plan* p, bool inverse, const float* xr, const float* xi, float* yr,
                  float* yi, float* work) {
    const Kernels& k = Select();
    const int m = p->m;
    // The inverse transform is the forward one with real and imaginary parts exchanged on both
    // sides.
    if (inverse)
        RunStages(p, k, xi, xr, yi, yr, work + (m + kPad), work);
    else
        RunStages(p, k, xr, xi, yr, yi, work, work + (m + kPad));
    const float sc = inverse ? p->invScale : p->fwdScale;
    if (sc != 1.0f) {
        k.scale(yr, m, sc);
        k.scale(yi, m, sc);
    }
}

namespace {

// Runs every stage from an interleaved source (sx) or a split one (sr, si) to an interleaved
// destination (dx, scaled by k) or, with dx null, to a split result in the work area returned
// through (rr, ri). With swap the real and imaginary parts trade places on both sides (the
// inverse transform). The work area holds three split buffers; a split source may sit in the
// third. Where the kernels can, the first stage reads the interleaved source and the last one
// writes the interleaved destination, so that no separate pass is made.
void RunFlex(const Plan* p, const Kernels& k, bool swap, const float* sx, const float* sr,
             const float* si, float* dx, float scale, float* work, const float** rr,
             const float** ri) {
    const int m = p->m, S = p->nStages;
    const size_t a = static_cast<size_t>(m) + kPad;
    float* bufR[2] = {work, work + 2 * a};
    float* bufI[2] = {work + a, work + 3 * a};
    float* thirdR = work + 4 * a;
    float* thirdI = work + 5 * a;
    if (S == 0) {
        const float re = sx ? sx[0] : sr[0], im = sx ? sx[1] : si[0];
        if (dx) {
            dx[0] = re * scale;
            dx[1] = im * scale;
        } else {
            bufR[0][0] = re;
            bufI[0][0] = im;
            *rr = bufR[0];
            *ri = bufI[0];
        }
        return;
    }
    const Stage& first = p->stages[0];
    const Stage& last = p->stages[S - 1];
    if (sx && !dx && !swap && m == 32 && k.inter32) {
        k.inter32(p->Tw() + first.tw, sx, bufR[0], bufI[0]);
        *rr = bufR[0];
        *ri = bufI[0];
        return;
    }
    // The eight-lane first stage (firstInterLanes) also takes the stage where wider kernels have
    // too few butterflies for their own.
    const int q = first.L / first.radix;
    const bool laneForm = k.firstInterLanes && p->twLaneBytes != 0 && q >= 8;
    const bool fuseIn = sx && S >= 2 && k.lanes > 0 && first.radix != 2 && first.s == 1 &&
                        (q >= k.lanes || laneForm);
    const bool fuseOut = dx && S >= 2 && k.lanes > 0 && last.s >= k.lanes && last.L == last.radix;
    // The eight-lane first stage, and the lane order through to the last one where both fuse.
    const bool firstLanes = fuseIn && laneForm && (k.lanes == 8 || q < k.lanes);
    const bool lanes = firstLanes && fuseOut && k.lastInterLanes;
    if (sx && !fuseIn) {
        k.deinterleave(sx, thirdR, thirdI, m);
        sr = thirdR;
        si = thirdI;
    }
    // In the exchanged form every "real" array holds imaginary parts and the reverse.
    const float* inR = swap ? si : sr;
    const float* inI = swap ? sr : si;
    const float* tw = p->Tw();
    // Four stages into an interleaved destination: the second one writes the destination as a
    // split pair and the first and third share one work buffer, so that three arrays are in use
    // rather than four (for 2048 points the four would not stay in the first-level cache).
    const bool viaDest = dx && fuseOut && S == 4;
    for (int i = 0; i < S; ++i) {
        const Stage& st = p->stages[i];
        const int b = viaDest ? 0 : i % 2;
        float* outR = swap ? bufI[b] : bufR[b];
        float* outI = swap ? bufR[b] : bufI[b];
        if (viaDest && i == 1) {
            outR = swap ? dx + m : dx;
            outI = swap ? dx : dx + m;
        }
        if (i == 0 && firstLanes) {
            k.firstInterLanes(st, p->TwLane(), sx, swap, lanes, outR, outI);
        } else if (i == 0 && fuseIn) {
            k.firstInter(st, tw, sx, swap, outR, outI);
        } else if (i == S - 1 && fuseOut) {
            (lanes ? k.lastInterLanes : k.lastInter)(st, inR, inI, dx, swap, scale);
            return;
        } else {
            (st.radix == 8   ? k.radix8
             : st.radix == 4 ? k.radix4
                             : k.radix2)(st, tw, inR, inI, outR, outI, m);
        }
        inR = outR;
        inI = outI;
    }
    const float* resR = swap ? inI : inR;
    const float* resI = swap ? inR : inI;
    if (dx) {
        k.interleave(resR, resI, dx, m, scale);
    } else {
        *rr = resR;
        *ri = resI;
    }
}

}  // namespace

namespace {

// The plan's decimation-in-time passes from the pairs x to the pairs y (scaled by k), through the
// work area; with swap the parts trade places on both sides. With four passes the second writes
// y as a split pair and the first and third share one work buffer, as in RunFlex.
void RunDit(const Plan* p, const Kernels& k, bool swap, const float* x, float* y, float scale,
            float* work) {
    const int m = p->m, S = p->nDit;
    const size_t a = static_cast<size_t>(m) + kPad;
    float* bufR[2] = {work, work + 2 * a};
    float* bufI[2] = {work + a, work + 3 * a};
    const float* tw = p->TwDit();
    int i = 1;
    const float* inR = bufR[0];
    const float* inI = bufI[0];
    if (k.ditFirstTwo && m == 8192) {
        // The first two passes at once, into the buffer the second one writes, through a
        // scratch in the third (5 per cent faster at 8192 points; slower at 512, as fast at
        // 1024 and 2048).
        k.ditFirstTwo(tw + p->dit[1].tw, x, swap, bufR[1], bufI[1], work + 4 * a,
                      work + 4 * a + 512 + kPad);
        inR = bufR[1];
        inI = bufI[1];
        i = 2;
    } else {
        k.ditFirst(x, swap, bufR[0], bufI[0], m);
    }
    for (; i < S - 1; ++i) {
        float* outR = bufR[i % 2];
        float* outI = bufI[i % 2];
        if (S == 4) {
            outR = i == 1 ? y : bufR[0];
            outI = i == 1 ? y + m : bufI[0];
        }
        (p->dit[i].radix == 8 ? k.ditMid8 : k.ditMid4)(p->dit[i], tw, inR, inI, outR, outI, m);
        inR = outR;
        inI = outI;
    }
    const DitStage& last = p->dit[S - 1];
    (last.radix == 8 ? k.ditLast8 : k.ditLast4)(last, tw, inR, inI, y, swap, scale);
}

}  // namespace

namespace {

// The plans whose passes Kernels::ditHalves runs: 4096 points, the work area's first two
// arrays between its halves and its scratch in the third.
bool HalvesFit(const Plan* p) {
    return p->m == 4096 && p->nDit == 4 && p->dit[1].ns == 8 && p->dit[2].ns == 64;
}

}  // namespace

void ComplexInterleaved(const Plan* p, bool inverse, const Ipp32fc* x, Ipp32fc* y, float* work) {
    const Kernels& k = Select();
    const float* sx = reinterpret_cast<const float*>(x);
    float* dx = reinterpret_cast<float*>(y);
    const float scale = inverse ? p->invScale : p->fwdScale;
    // The forms of their own for the sizes that have one, then the general stages.
    if (p->m == 64 && k.inter64) {
        k.inter64(p->TwLane(), sx, dx, inverse, scale);
    } else if (p->m == 128 && k.inter128) {
        k.inter128(p->TwLane(), p->Tw() + p->stages[1].tw, sx, dx, inverse, scale, work);
    } else if (p->tw16Bytes != 0 && k.inter256) {
        k.inter256(p->Tw16(), sx, dx, inverse, scale, work, work + p->m + kPad);
    } else if (HalvesFit(p) && k.ditHalves) {
        const size_t a = static_cast<size_t>(p->m) + kPad;
        k.ditHalves(p->dit, p->TwDit(), sx, inverse, dx, scale, work, work + a, work + 2 * a,
                    work + 2 * a + 512 + kPad);
    } else if (p->nDit >= 2 && k.ditFirst) {
        RunDit(p, k, inverse, sx, dx, scale, work);
    } else {
        RunFlex(p, k, inverse, sx, nullptr, nullptr, dx, scale, work, nullptr, nullptr);
    }
}

namespace {

// Positions of bin k (1 <= k < n/2) and of the Nyquist bin in each packing.
inline int PairOffset(Packing pk) {
    return pk == Packing::Pack ? -1 : 0;
}
inline int NyquistIndex(Packing pk, int n) {
    return pk == Packing::Perm ? 1 : pk == Packing::Pack ? n - 1 : n;
}

}  // namespace

void RealForward(const Plan* p, const float* x, float* y, Packing pk, float* work) {
    const Kernels& k = Select();
    const int m = p->m, n = p->n;
    // The n real samples are the n / 2 complex values x[2t] + j x[2t + 1].
    const float* zr;
    const float* zi;
    if (m == 64 && k.interSplit64) {
        float* br = work;
        float* bi = work + (static_cast<size_t>(m) + kPad);
        k.interSplit64(p->Tw() + p->stages[0].tw, x, br, bi);
        zr = br;
        zi = bi;
    } else {
        RunFlex(p, k, false, x, nullptr, nullptr, nullptr, 1.0f, work, &zr, &zi);
    }
    const float sc = p->fwdScale;
    const float* c = p->RealTw();
    const float* sn = c + m;
    k.realPost(zr, zi, c, sn, y, m, sc, PairOffset(pk));
    const float dc = (zr[0] + zi[0]) * sc, ny = (zr[0] - zi[0]) * sc;
    y[0] = dc;
    y[NyquistIndex(pk, n)] = ny;
    if (pk == Packing::Ccs) {
        y[1] = 0.0f;
        y[n + 1] = 0.0f;
    }
}

void RealInverse(const Plan* p, const float* y, Packing pk, float* x, float* work) {
    const Kernels& k = Select();
    const int m = p->m, n = p->n;
    const float* c = p->RealTw();
    const float* sn = c + m;
    const float x0 = y[0], xm = y[NyquistIndex(pk, n)];
    const float* tw = p->Tw() + p->stages[0].tw;
    if (m == 32 && k.realInv32) {
        k.realInv32(tw, y, PairOffset(pk), x0, xm, c, sn, x, p->invScale);
        return;
    }
    if (m == 64 && k.realInv64) {
        k.realInv64(tw, y, PairOffset(pk), x0, xm, c, sn, x, p->invScale);
        return;
    }
    const size_t a = static_cast<size_t>(m) + kPad;
    if (m == 128 && k.inter128 && k.realPreInter && p->twLaneBytes != 0) {
        // The half-size spectrum as pairs in the third split buffer (2 a floats), then the
        // 128-point interleaved transform in registers, its scratch the first buffer.
        float* z = work + 4 * a;
        k.realPreInter(y, PairOffset(pk), x0, xm, c, sn, z, m);
        k.inter128(p->TwLane(), p->Tw() + p->stages[1].tw, z, x, true, p->invScale, work);
        return;
    }
    // The half-size spectrum goes to the third split buffer of the work area.
    float* ar = work + 4 * a;
    float* ai = work + 5 * a;
    ar[0] = x0 + xm;
    ai[0] = x0 - xm;
    k.realPre(y, PairOffset(pk), c, sn, ar, ai, m);
    // The exchanged parts make the forward transform the inverse one.
    RunFlex(p, k, true, nullptr, ar, ai, x, p->invScale, work, nullptr, nullptr);
}

}  // namespace hxipp::fft
