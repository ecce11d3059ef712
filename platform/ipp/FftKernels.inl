// Vector stage kernels and passes of the FFT engine, written once over a vector type V and
// compiled once per instruction set (FftSse2.cpp, FftAvx2.cpp). Included after every header, so
// that only these internal-linkage functions take the instruction set of their file.
//
// V provides: T, W (lanes), Load/Store (unaligned), Set1, Add, Sub, Mul, MulAdd(a, b, c) = a b + c,
// MulSub(a, b, c) = a b - c, Reverse, Store4x(dst, y0, y1, y2, y3) (lane i of each to dst[4i..]),
// Deinterleave(src, even, odd) of 2W floats, Interleave(dst, a, b) into 2W floats, and, for
// W == 8, StorePairs (the s == 4 stage's layout); Fallback(), the kernels that take the stages
// these vectors are too wide for (each computes what this file's kernels would, operation for
// operation, where both can).

// Each stage kernel is a function of its own (a kernel inlined into its dispatcher would share
// one register allocation with every other form there), and every butterfly is inlined into its
// kernel whatever the size of the file.
#define HX_FFT_KERNEL __attribute__((noinline))
#define HX_FFT_INLINE __attribute__((always_inline))

namespace {

using hxipp::fft::Kernels;
using hxipp::fft::Stage;

// Byte distance between two arrays, and a pointer moved by such a distance: the imaginary parts
// are reached from the real ones without a register per address.
inline intptr_t Distance(const float* a, const float* b) {
    return reinterpret_cast<intptr_t>(b) - reinterpret_cast<intptr_t>(a);
}
template <typename P>
inline P* Offset(P* p, intptr_t d) {
    return reinterpret_cast<P*>(reinterpret_cast<intptr_t>(p) + d);
}

// Calls f with the value of the list that equals v as a compile-time constant; false where none
// does. The stage kernels run with their strides known to the compiler for the common sizes, so
// that every operand is addressed from one pointer with a constant displacement instead of from
// offsets the loops would keep in (and spill from) the integer registers.
template <int... Vs, class F>
inline bool Pick(int v, F&& f) {
    return ((v == Vs ? (f(std::integral_constant<int, Vs>{}), true) : false) || ...);
}

template <class V>
struct Fft {
    using T = typename V::T;
    static constexpr int W = V::W;

    // The radix-4 butterfly on vectors; twiddles already in vector form.
    HX_FFT_INLINE static inline void Butterfly(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di,
                                               T w1r, T w1i, T w2r, T w2i, T w3r, T w3i, T& y0r,
                                               T& y0i, T& y1r, T& y1i, T& y2r, T& y2i, T& y3r,
                                               T& y3i) {
        const T apcr = V::Add(ar, cr), apci = V::Add(ai, ci);
        const T amcr = V::Sub(ar, cr), amci = V::Sub(ai, ci);
        const T bpdr = V::Add(br, dr), bpdi = V::Add(bi, di);
        const T bmdr = V::Sub(br, dr), bmdi = V::Sub(bi, di);
        y0r = V::Add(apcr, bpdr);
        y0i = V::Add(apci, bpdi);
        const T t1r = V::Add(amcr, bmdi), t1i = V::Sub(amci, bmdr);
        const T t2r = V::Sub(apcr, bpdr), t2i = V::Sub(apci, bpdi);
        const T t3r = V::Sub(amcr, bmdi), t3i = V::Add(amci, bmdr);
        y1r = V::MulSub(t1r, w1r, V::Mul(t1i, w1i));
        y1i = V::MulAdd(t1r, w1i, V::Mul(t1i, w1r));
        y2r = V::MulSub(t2r, w2r, V::Mul(t2i, w2i));
        y2i = V::MulAdd(t2r, w2i, V::Mul(t2i, w2r));
        y3r = V::MulSub(t3r, w3r, V::Mul(t3i, w3i));
        y3i = V::MulAdd(t3r, w3i, V::Mul(t3i, w3r));
    }

    // Last radix-4 stage (L == 4): every twiddle is 1.
    HX_FFT_INLINE static inline void Butterfly1(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di,
                                                T& y0r, T& y0i, T& y1r, T& y1i, T& y2r, T& y2i,
                                                T& y3r, T& y3i) {
        const T apcr = V::Add(ar, cr), apci = V::Add(ai, ci);
        const T amcr = V::Sub(ar, cr), amci = V::Sub(ai, ci);
        const T bpdr = V::Add(br, dr), bpdi = V::Add(bi, di);
        const T bmdr = V::Sub(br, dr), bmdi = V::Sub(bi, di);
        y0r = V::Add(apcr, bpdr);
        y0i = V::Add(apci, bpdi);
        y1r = V::Add(amcr, bmdi);
        y1i = V::Sub(amci, bmdr);
        y2r = V::Sub(apcr, bpdr);
        y2i = V::Sub(apci, bpdi);
        y3r = V::Sub(amcr, bmdi);
        y3i = V::Add(amci, bmdr);
    }

    // Stride of at least one vector: the inner loop runs over contiguous q. FS and FQ, where
    // not 0, are the stride and the butterfly count known in advance.
    static void Wide(const Stage& st, const float* w, const float* xr, const float* xi, float* yr,
                     float* yi) {
        const int s = st.s, q4 = st.L / 4;
        bool done = false;
        Pick<8, 16, 32, 64, 128, 256, 512, 1024>(s, [&](auto S) {
            Pick<1, 2, 4, 8, 16, 32, 64, 128>(q4, [&](auto Q) {
                if constexpr (S() * Q() <= 1024 && S() >= W) {
                    WideT<S(), Q()>(st, w, xr, xi, yr, yi);
                    done = true;
                }
            });
        });
        if (!done)
            WideT<0, 0>(st, w, xr, xi, yr, yi);
    }

    template <int FS, int FQ>
    HX_FFT_KERNEL static void WideT(const Stage& st, const float* w, const float* xr,
                                    const float* xi, float* yr, float* yi) {
        const int s = FS ? FS : st.s, q4 = FQ ? FQ : st.L / 4;
        const intptr_t dIn = Distance(xr, xi), dOut = Distance(yr, yi);
        for (int p = 0; p < q4; ++p) {
            // Real-part addresses only; the imaginary parts sit a fixed distance away.
            const float* a0 = xr + s * p;
            const float* a1 = a0 + s * q4;
            const float* a2 = a1 + s * q4;
            const float* a3 = a2 + s * q4;
            float* o0 = yr + 4 * s * p;
            for (int q = 0; q < s; q += W) {
                T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
                const T ar = V::Load(a0 + q), ai = V::Load(Offset(a0 + q, dIn));
                const T br = V::Load(a1 + q), bi = V::Load(Offset(a1 + q, dIn));
                const T cr = V::Load(a2 + q), ci = V::Load(Offset(a2 + q, dIn));
                const T dr = V::Load(a3 + q), di = V::Load(Offset(a3 + q, dIn));
                if (q4 == 1) {
                    Butterfly1(ar, ai, br, bi, cr, ci, dr, di, y0r, y0i, y1r, y1i, y2r, y2i, y3r,
                               y3i);
                } else {
                    // Twiddles broadcast from the table at each use: held across the loop they
                    // would crowd the data out of the registers.
                    Butterfly(ar, ai, br, bi, cr, ci, dr, di, V::Set1(w[p]), V::Set1(w[q4 + p]),
                              V::Set1(w[2 * q4 + p]), V::Set1(w[3 * q4 + p]),
                              V::Set1(w[4 * q4 + p]), V::Set1(w[5 * q4 + p]), y0r, y0i, y1r, y1i,
                              y2r, y2i, y3r, y3i);
                }
                float* o = o0 + q;
                V::Store(o, y0r);
                V::Store(Offset(o, dOut), y0i);
                V::Store(o + s, y1r);
                V::Store(Offset(o + s, dOut), y1i);
                V::Store(o + 2 * s, y2r);
                V::Store(Offset(o + 2 * s, dOut), y2i);
                V::Store(o + 3 * s, y3r);
                V::Store(Offset(o + 3 * s, dOut), y3i);
            }
        }
    }

    // First stage (s == 1): vectors over p, outputs transposed into y[4p + r].
    static void First(const Stage& st, const float* w, const float* xr, const float* xi, float* yr,
                      float* yi) {
        const int q4 = st.L / 4;
        for (int p = 0; p < q4; p += W) {
            T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            Butterfly(V::Load(xr + p), V::Load(xi + p), V::Load(xr + p + q4), V::Load(xi + p + q4),
                      V::Load(xr + p + 2 * q4), V::Load(xi + p + 2 * q4), V::Load(xr + p + 3 * q4),
                      V::Load(xi + p + 3 * q4), V::Load(w + p), V::Load(w + q4 + p),
                      V::Load(w + 2 * q4 + p), V::Load(w + 3 * q4 + p), V::Load(w + 4 * q4 + p),
                      V::Load(w + 5 * q4 + p), y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            V::Store4x(yr + 4 * p, y0r, y1r, y2r, y3r);
            V::Store4x(yi + 4 * p, y0i, y1i, y2i, y3i);
        }
    }

    // Second stage of the 8-lane code (s == 4): two p per vector, four q each.
    static void Pairs(const Stage& st, const float* w, const float* xr, const float* xi, float* yr,
                      float* yi) {
        const int q4 = st.L / 4;
        for (int p = 0; p < q4; p += 2) {
            const int i0 = 4 * p, i1 = 4 * (p + q4), i2 = 4 * (p + 2 * q4), i3 = 4 * (p + 3 * q4);
            T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            Butterfly(V::Load(xr + i0), V::Load(xi + i0), V::Load(xr + i1), V::Load(xi + i1),
                      V::Load(xr + i2), V::Load(xi + i2), V::Load(xr + i3), V::Load(xi + i3),
                      V::Set2(w[p], w[p + 1]), V::Set2(w[q4 + p], w[q4 + p + 1]),
                      V::Set2(w[2 * q4 + p], w[2 * q4 + p + 1]),
                      V::Set2(w[3 * q4 + p], w[3 * q4 + p + 1]),
                      V::Set2(w[4 * q4 + p], w[4 * q4 + p + 1]),
                      V::Set2(w[5 * q4 + p], w[5 * q4 + p + 1]), y0r, y0i, y1r, y1i, y2r, y2i, y3r,
                      y3i);
            V::StorePairs(yr + 16 * p, y0r, y1r, y2r, y3r);
            V::StorePairs(yi + 16 * p, y0i, y1i, y2i, y3i);
        }
    }

    // The 8-point DFT of (r, i), each output handed to emit(index, re, im) as soon as it is
    // known, so that few values stay live at once.
    template <class Emit>
    HX_FFT_INLINE static inline void Dft8Emit(const T* r, const T* i, Emit emit) {
        const T h = V::Set1(0.70710678118654752f);
        T br[4], bi[4], cr[4], ci[4];
        for (int j = 0; j < 4; ++j) {
            br[j] = V::Add(r[j], r[j + 4]);
            bi[j] = V::Add(i[j], i[j + 4]);
            cr[j] = V::Sub(r[j], r[j + 4]);
            ci[j] = V::Sub(i[j], i[j + 4]);
        }
        {
            const T apcr = V::Add(br[0], br[2]), apci = V::Add(bi[0], bi[2]);
            const T amcr = V::Sub(br[0], br[2]), amci = V::Sub(bi[0], bi[2]);
            const T bpdr = V::Add(br[1], br[3]), bpdi = V::Add(bi[1], bi[3]);
            const T bmdr = V::Sub(br[1], br[3]), bmdi = V::Sub(bi[1], bi[3]);
            emit(0, V::Add(apcr, bpdr), V::Add(apci, bpdi));
            emit(4, V::Sub(apcr, bpdr), V::Sub(apci, bpdi));
            emit(2, V::Add(amcr, bmdi), V::Sub(amci, bmdr));
            emit(6, V::Sub(amcr, bmdi), V::Add(amci, bmdr));
        }
        // c_j times W8^j: 1, (1 - j) / sqrt 2, -j, (-1 - j) / sqrt 2
        const T c1r = V::Mul(V::Add(cr[1], ci[1]), h), c1i = V::Mul(V::Sub(ci[1], cr[1]), h);
        const T c3r = V::Mul(V::Sub(ci[3], cr[3]), h);
        const T c3i = V::Mul(V::Add(cr[3], ci[3]), V::Set1(-0.70710678118654752f));
        // c2 = -j c2: (ci2, -cr2); folded into the sums below.
        const T apcr = V::Add(cr[0], ci[2]), apci = V::Sub(ci[0], cr[2]);
        const T amcr = V::Sub(cr[0], ci[2]), amci = V::Add(ci[0], cr[2]);
        const T bpdr = V::Add(c1r, c3r), bpdi = V::Add(c1i, c3i);
        const T bmdr = V::Sub(c1r, c3r), bmdi = V::Sub(c1i, c3i);
        emit(1, V::Add(apcr, bpdr), V::Add(apci, bpdi));
        emit(5, V::Sub(apcr, bpdr), V::Sub(apci, bpdi));
        emit(3, V::Add(amcr, bmdi), V::Sub(amci, bmdr));
        emit(7, V::Sub(amcr, bmdi), V::Add(amci, bmdr));
    }

    // The radix-8 stage for strides of at least one vector (FS and FQ as in WideT).
    template <int FS, int FQ>
    HX_FFT_KERNEL static void Wide8(const Stage& st, const float* w, const float* xr, intptr_t dIn,
                                    float* yr, intptr_t dOut) {
        const int s = FS ? FS : st.s, q8 = FQ ? FQ : st.L / 8;
        for (int p = 0; p < q8; ++p) {
            const float* wp = w + p;
            for (int q = 0; q < s; q += W) {
                // One walking pointer per side and the distance to the imaginary array
                // keep the integer registers free (sixteen separate addresses would not
                // fit).
                T re[8], im[8];
                const float* a = xr + q + s * p;
                for (int j = 0; j < 8; ++j, a += s * q8) {
                    re[j] = V::Load(a);
                    im[j] = V::Load(Offset(a, dIn));
                }
                float* or_ = yr + q + 8 * s * p;
                if (q8 == 1) {
                    Dft8Emit(re, im, [&](int k, T zr, T zi) HX_FFT_INLINE {
                        V::Store(or_ + k * s, zr);
                        V::Store(Offset(or_ + k * s, dOut), zi);
                    });
                } else {
                    // Twiddles are broadcast from the table at each use rather than held
                    // in registers across the loop.
                    Dft8Emit(re, im, [&](int k, T zr, T zi) HX_FFT_INLINE {
                        if (k == 0) {
                            V::Store(or_, zr);
                            V::Store(Offset(or_, dOut), zi);
                            return;
                        }
                        const T wr = V::Set1(wp[(2 * k - 2) * q8]);
                        const T wi = V::Set1(wp[(2 * k - 1) * q8]);
                        V::Store(or_ + k * s, V::MulSub(zr, wr, V::Mul(zi, wi)));
                        V::Store(Offset(or_ + k * s, dOut), V::MulAdd(zr, wi, V::Mul(zi, wr)));
                    });
                }
            }
        }
    }

    static void Radix8(const Stage& st, const float* tw, const float* xr, const float* xi,
                       float* yr, float* yi, int m) {
        const float* w = tw + st.tw;
        const int s = st.s, q8 = st.L / 8;
        const intptr_t dIn = Distance(xr, xi), dOut = Distance(yr, yi);
        if (s >= W) {
            bool done = false;
            Pick<8, 16, 32, 64, 128, 256, 512, 1024>(s, [&](auto S) {
                Pick<1, 2, 4, 8, 16, 32, 64, 128>(q8, [&](auto Q) {
                    if constexpr (S() * Q() <= 1024 && S() >= W) {
                        Wide8<S(), Q()>(st, w, xr, dIn, yr, dOut);
                        done = true;
                    }
                });
            });
            if (!done)
                Wide8<0, 0>(st, w, xr, dIn, yr, dOut);
            return;
        }
        if constexpr (W == 16) {
            // s == 8: two p per vector (eight q each), the Wide form's sums and stores.
            if (s == 8 && q8 >= 2) {
                for (int p = 0; p < q8; p += 2) {
                    T re[8], im[8];
                    const float* a = xr + 8 * p;
                    for (int j = 0; j < 8; ++j, a += 8 * q8) {
                        re[j] = V::Load(a);
                        im[j] = V::Load(Offset(a, dIn));
                    }
                    float* o = yr + 64 * p;
                    Dft8Emit(re, im, [&](int k, T zr, T zi) HX_FFT_INLINE {
                        if (k > 0) {
                            const T wr =
                                V::Set2(w[(2 * k - 2) * q8 + p], w[(2 * k - 2) * q8 + p + 1]);
                            const T wi =
                                V::Set2(w[(2 * k - 1) * q8 + p], w[(2 * k - 1) * q8 + p + 1]);
                            const T r = V::MulSub(zr, wr, V::Mul(zi, wi));
                            zi = V::MulAdd(zr, wi, V::Mul(zi, wr));
                            zr = r;
                        }
                        V::StoreHalves(o + 8 * k, o + 64 + 8 * k, zr);
                        V::StoreHalves(Offset(o + 8 * k, dOut), Offset(o + 64 + 8 * k, dOut), zi);
                    });
                }
                return;
            }
        }
        if (s == 1 && q8 >= W) {
            for (int p = 0; p < q8; p += W) {
                T re[8], im[8];
                const float* a = xr + p;
                for (int j = 0; j < 8; ++j, a += q8) {
                    re[j] = V::Load(a);
                    im[j] = V::Load(Offset(a, dIn));
                }
                T zr[8], zi[8];
                Dft8Emit(re, im, [&](int k, T a, T b) HX_FFT_INLINE {
                    if (k == 0) {
                        zr[0] = a;
                        zi[0] = b;
                        return;
                    }
                    const T wr = V::Load(w + (2 * k - 2) * q8 + p);
                    const T wi = V::Load(w + (2 * k - 1) * q8 + p);
                    zr[k] = V::MulSub(a, wr, V::Mul(b, wi));
                    zi[k] = V::MulAdd(a, wi, V::Mul(b, wr));
                });
                V::Store8x(yr + 8 * p, zr);
                V::Store8x(Offset(yr + 8 * p, dOut), zi);
            }
            return;
        }
        V::Fallback().radix8(st, tw, xr, xi, yr, yi, m);
    }

    static void Radix4(const Stage& st, const float* tw, const float* xr, const float* xi,
                       float* yr, float* yi, int m) {
        const float* w = tw + st.tw;
        const int q4 = st.L / 4;
        if (st.s >= W)
            return Wide(st, w, xr, xi, yr, yi);
        if (st.s == 1 && q4 >= W)
            return First(st, w, xr, xi, yr, yi);
        if constexpr (W == 8) {
            if (st.s == 4 && q4 >= 2)
                return Pairs(st, w, xr, xi, yr, yi);
        }
        V::Fallback().radix4(st, tw, xr, xi, yr, yi, m);
    }

    static void Radix2(const Stage& st, const float* tw, const float* xr, const float* xi,
                       float* yr, float* yi, int m) {
        const int s = st.s;
        if (s < W)
            return V::Fallback().radix2(st, tw, xr, xi, yr, yi, m);
        for (int q = 0; q < s; q += W) {
            const T ar = V::Load(xr + q), ai = V::Load(xi + q);
            const T br = V::Load(xr + q + s), bi = V::Load(xi + q + s);
            V::Store(yr + q, V::Add(ar, br));
            V::Store(yi + q, V::Add(ai, bi));
            V::Store(yr + q + s, V::Sub(ar, br));
            V::Store(yi + q + s, V::Sub(ai, bi));
        }
    }

    static void Deinterleave(const float* src, float* re, float* im, int m) {
        int i = 0;
        for (; i + W <= m; i += W) {
            T e, o;
            V::Deinterleave(src + 2 * i, e, o);
            V::Store(re + i, e);
            V::Store(im + i, o);
        }
        for (; i < m; ++i) {
            re[i] = src[2 * i];
            im[i] = src[2 * i + 1];
        }
    }

    static void Interleave(const float* re, const float* im, float* dst, int m, float k) {
        int i = 0;
        const T kv = V::Set1(k);
        for (; i + W <= m; i += W)
            V::Interleave(dst + 2 * i, V::Mul(V::Load(re + i), kv), V::Mul(V::Load(im + i), kv));
        for (; i < m; ++i) {
            dst[2 * i] = re[i] * k;
            dst[2 * i + 1] = im[i] * k;
        }
    }

    static void Scale(float* v, int n, float k) {
        int i = 0;
        const T kv = V::Set1(k);
        for (; i + W <= n; i += W)
            V::Store(v + i, V::Mul(V::Load(v + i), kv));
        for (; i < n; ++i)
            v[i] *= k;
    }

    // Bins j = 1 .. m - 1 of the real forward transform from the half-size spectrum Z. The
    // last W bins take one more vector step, overlapping the one before, rather than a scalar
    // tail (a bin computed twice gets the same value both times).
    static void RealPost(const float* zr, const float* zi, const float* c, const float* sn,
                         float* y, int m, float k, int off) {
        const T half = V::Set1(0.5f * k);
        auto step = [&](int j) HX_FFT_INLINE {
            const T Ar = V::Load(zr + j), Ai = V::Load(zi + j);
            // Z[m - j] for the W lanes: a reversed load ending at m - j.
            const T Cr = V::Reverse(V::Load(zr + m - j - W + 1));
            const T Ci = V::Reverse(V::Load(zi + m - j - W + 1));  // conjugate: negated below
            // E = (A + conj C) / 2, O = -j (A - conj C) / 2, X = E + W^j O (scaled by k)
            const T Er = V::Mul(V::Add(Ar, Cr), half), Ei = V::Mul(V::Sub(Ai, Ci), half);
            const T Or = V::Mul(V::Add(Ai, Ci), half), Oi = V::Mul(V::Sub(Cr, Ar), half);
            const T cj = V::Load(c + j), sj = V::Load(sn + j);
            const T Xr = V::MulAdd(cj, Or, V::MulAdd(sj, Oi, Er));
            const T Xi = V::MulSub(cj, Oi, V::MulSub(sj, Or, Ei));
            V::Interleave(y + 2 * j + off, Xr, Xi);
        };
        int j = 1;
        for (; j + W <= m; j += W)
            step(j);
        if (j < m && m > W) {
            step(m - W);
            j = m;
        }
        for (; j < m; ++j) {
            const float Ar = zr[j], Ai = zi[j], Cr = zr[m - j], Ci = -zi[m - j];
            const float Er = 0.5f * (Ar + Cr), Ei = 0.5f * (Ai + Ci);
            const float Or = 0.5f * (Ai - Ci), Oi = -0.5f * (Ar - Cr);
            y[2 * j + off] = (Er + c[j] * Or + sn[j] * Oi) * k;
            y[2 * j + 1 + off] = (Ei + c[j] * Oi - sn[j] * Or) * k;
        }
    }

    // Bins j = 1 .. m - 1 of the inverse's half-size spectrum from the packed one, the last W
    // as in RealPost.
    static void RealPre(const float* y, int off, const float* c, const float* sn, float* ar,
                        float* ai, int m) {
        auto step = [&](int j) HX_FFT_INLINE {
            T zr, zi;
            RealPreStep(y, off, c, sn, m, j, zr, zi);
            V::Store(ar + j, zr);
            V::Store(ai + j, zi);
        };
        int j = 1;
        for (; j + W <= m; j += W)
            step(j);
        if (j < m && m > W) {
            step(m - W);
            j = m;
        }
        for (; j < m; ++j) {
            const float Xr = y[2 * j + off], Xi = y[2 * j + 1 + off];
            const float Yr = y[2 * (m - j) + off], Yi = -y[2 * (m - j) + 1 + off];
            const float Sr = Xr + Yr, Si = Xi + Yi, Dr = Xr - Yr, Di = Xi - Yi;
            ar[j] = Sr - sn[j] * Dr - c[j] * Di;
            ai[j] = Si - sn[j] * Di + c[j] * Dr;
        }
    }

    // RealPre's bins as interleaved pairs, z[2 j] and z[2 j + 1], bin 0 included (x0 and xm the
    // packed spectrum's DC and Nyquist values): the input of the interleaved transforms.
    static void RealPreInter(const float* y, int off, float x0, float xm, const float* c,
                             const float* sn, float* z, int m) {
        z[0] = x0 + xm;
        z[1] = x0 - xm;
        auto step = [&](int j) HX_FFT_INLINE {
            T zr, zi;
            RealPreStep(y, off, c, sn, m, j, zr, zi);
            V::Interleave(z + 2 * j, zr, zi);
        };
        int j = 1;
        for (; j + W <= m; j += W)
            step(j);
        if (j < m && m > W) {
            step(m - W);
            j = m;
        }
        for (; j < m; ++j) {
            const float Xr = y[2 * j + off], Xi = y[2 * j + 1 + off];
            const float Yr = y[2 * (m - j) + off], Yi = -y[2 * (m - j) + 1 + off];
            const float Sr = Xr + Yr, Si = Xi + Yi, Dr = Xr - Yr, Di = Xi - Yi;
            z[2 * j] = Sr - sn[j] * Dr - c[j] * Di;
            z[2 * j + 1] = Si - sn[j] * Di + c[j] * Dr;
        }
    }

    // Bins j .. j + W - 1 of the half-size spectrum.
    HX_FFT_INLINE static inline void RealPreStep(const float* y, int off, const float* c,
                                                 const float* sn, int m, int j, T& zr, T& zi) {
        T Xr, Xi, Yr, Yi;
        V::Deinterleave(y + 2 * j + off, Xr, Xi);
        V::Deinterleave(y + 2 * (m - j - W + 1) + off, Yr, Yi);
        Yr = V::Reverse(Yr);
        Yi = V::Reverse(Yi);  // X[m - j]; its conjugate is (Yr, -Yi)
        const T Sr = V::Add(Xr, Yr), Si = V::Sub(Xi, Yi);
        const T Dr = V::Sub(Xr, Yr), Di = V::Add(Xi, Yi);
        const T cj = V::Load(c + j), sj = V::Load(sn + j);
        // Z = S + j W^-j D
        zr = V::Sub(Sr, V::MulAdd(sj, Dr, V::Mul(cj, Di)));
        zi = V::MulAdd(cj, Dr, V::Sub(Si, V::Mul(sj, Di)));
    }

    // First stage straight from interleaved pairs.
    static void FirstInter(const Stage& st, const float* tw, const float* x, bool swap, float* yr,
                           float* yi) {
        const float* w = tw + st.tw;
        if (st.radix == 8) {
            const int q8 = st.L / 8;
            for (int p = 0; p < q8; p += W) {
                T re[8], im[8];
                for (int j = 0; j < 8; ++j) {
                    T e, o;
                    V::Deinterleave(x + 2 * (p + j * q8), e, o);
                    re[j] = swap ? o : e;
                    im[j] = swap ? e : o;
                }
                T zr[8], zi[8];
                Dft8Emit(re, im, [&](int k, T a, T b) HX_FFT_INLINE {
                    if (k == 0) {
                        zr[0] = a;
                        zi[0] = b;
                        return;
                    }
                    const T wr = V::Load(w + (2 * k - 2) * q8 + p);
                    const T wi = V::Load(w + (2 * k - 1) * q8 + p);
                    zr[k] = V::MulSub(a, wr, V::Mul(b, wi));
                    zi[k] = V::MulAdd(a, wi, V::Mul(b, wr));
                });
                V::Store8x(yr + 8 * p, zr);
                V::Store8x(yi + 8 * p, zi);
            }
            return;
        }
        const int q4 = st.L / 4;
        for (int p = 0; p < q4; p += W) {
            T re[4], im[4];
            for (int j = 0; j < 4; ++j) {
                T e, o;
                V::Deinterleave(x + 2 * (p + j * q4), e, o);
                re[j] = swap ? o : e;
                im[j] = swap ? e : o;
            }
            T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            Butterfly(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3], V::Load(w + p),
                      V::Load(w + q4 + p), V::Load(w + 2 * q4 + p), V::Load(w + 3 * q4 + p),
                      V::Load(w + 4 * q4 + p), V::Load(w + 5 * q4 + p), y0r, y0i, y1r, y1i, y2r,
                      y2i, y3r, y3i);
            V::Store4x(yr + 4 * p, y0r, y1r, y2r, y3r);
            V::Store4x(yi + 4 * p, y0i, y1i, y2i, y3i);
        }
    }

    // Last stage (twiddle-free) straight into interleaved pairs, scaled by k.
    static void LastInter(const Stage& st, const float* xr, const float* xi, float* y, bool swap,
                          float k) {
        if (k == 1.0f)
            LastInterT<false, false>(st, xr, xi, y, swap, k);
        else
            LastInterT<true, false>(st, xr, xi, y, swap, k);
    }

    // With Lanes the source's groups of eight are in kLaneOrder (eight lanes only).
    template <bool Scaled, bool Lanes>
    static void LastInterT(const Stage& st, const float* xr, const float* xi, float* y, bool swap,
                           float k) {
        bool done = false;
        Pick<8, 16, 32, 64, 128, 256, 512, 1024>(st.s, [&](auto S) {
            if constexpr (S() >= W) {
                if (swap)
                    LastInterS<Scaled, Lanes, S(), true>(st, xr, xi, y, k);
                else
                    LastInterS<Scaled, Lanes, S(), false>(st, xr, xi, y, k);
                done = true;
            }
        });
        if (done)
            return;
        if (swap)
            LastInterS<Scaled, Lanes, 0, true>(st, xr, xi, y, k);
        else
            LastInterS<Scaled, Lanes, 0, false>(st, xr, xi, y, k);
    }

    // FS, where not 0, is the stride known in advance.
    template <bool Scaled, bool Lanes, int FS, bool swap>
    HX_FFT_KERNEL static void LastInterS(const Stage& st, const float* xr, const float* xi,
                                         float* y, float k) {
        const int s = FS ? FS : st.s;
        const T kv = V::Set1(k);
        const intptr_t dIn = Distance(xr, xi);
        auto put = [&](int at, T r, T i) HX_FFT_INLINE {
            if (Scaled) {
                r = V::Mul(r, kv);
                i = V::Mul(i, kv);
            }
            if constexpr (Lanes && W == 8)
                V::InterleaveLanes(y + 2 * at, swap ? i : r, swap ? r : i);
            else
                V::Interleave(y + 2 * at, swap ? i : r, swap ? r : i);
        };
        if (st.radix == 8) {
            for (int q = 0; q < s; q += W) {
                T re[8], im[8];
                for (int j = 0; j < 8; ++j) {
                    re[j] = V::Load(xr + q + j * s);
                    im[j] = V::Load(Offset(xr + q + j * s, dIn));
                }
                Dft8Emit(re, im, [&](int k, T a, T b) HX_FFT_INLINE { put(q + k * s, a, b); });
            }
            return;
        }
        if (st.radix == 2) {
            for (int q = 0; q < s; q += W) {
                const T ar = V::Load(xr + q), ai = V::Load(xi + q);
                const T br = V::Load(xr + q + s), bi = V::Load(xi + q + s);
                put(q, V::Add(ar, br), V::Add(ai, bi));
                put(q + s, V::Sub(ar, br), V::Sub(ai, bi));
            }
            return;
        }
        for (int q = 0; q < s; q += W) {
            T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            Butterfly1(V::Load(xr + q), V::Load(xi + q), V::Load(xr + q + s), V::Load(xi + q + s),
                       V::Load(xr + q + 2 * s), V::Load(xi + q + 2 * s), V::Load(xr + q + 3 * s),
                       V::Load(xi + q + 3 * s), y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i);
            put(q, y0r, y0i);
            put(q + s, y1r, y1i);
            put(q + 2 * s, y2r, y2i);
            put(q + 3 * s, y3r, y3i);
        }
    }

    // 64 points: the radix-8 first stage over lanes in kLaneOrder (FirstInterLanes' one vector
    // loop), the transpose its stores and the last stage's loads make, then the last stage
    // (LastInterLanes), all in registers. The transpose takes rows 0 1 4 5 and 2 3 6 7 of each
    // block, so that the last stage's lanes are in kLaneOrder too.
    static void Inter64(const float* w, const float* x, float* y, bool swap, float k) {
        const bool scaled = k != 1.0f;
        if (swap)
            scaled ? Inter64T<true, true>(w, x, y, k) : Inter64T<true, false>(w, x, y, k);
        else
            scaled ? Inter64T<false, true>(w, x, y, k) : Inter64T<false, false>(w, x, y, k);
    }

    template <bool Swap, bool Scaled>
    HX_FFT_KERNEL static void Inter64T(const float* w, const float* x, float* y, float k) {
        if constexpr (W == 8) {
            T re[8], im[8];
            for (int j = 0; j < 8; ++j)
                V::DeinterleaveLanes(x + 16 * j, Swap ? im[j] : re[j], Swap ? re[j] : im[j]);
            T zr[8], zi[8];
            Dft8Emit(re, im, [&](int j, T a, T b) HX_FFT_INLINE {
                if (j == 0) {
                    zr[0] = a;
                    zi[0] = b;
                    return;
                }
                const T wr = V::Load(w + (2 * j - 2) * 8);
                const T wi = V::Load(w + (2 * j - 1) * 8);
                zr[j] = V::MulSub(a, wr, V::Mul(b, wi));
                zi[j] = V::MulAdd(a, wi, V::Mul(b, wr));
            });
            T ur[8], ui[8];
            TransposeLanes(zr, ur);
            TransposeLanes(zi, ui);
            const T kv = V::Set1(k);
            Dft8Emit(ur, ui, [&](int j, T a, T b) HX_FFT_INLINE {
                if constexpr (Scaled) {
                    a = V::Mul(a, kv);
                    b = V::Mul(b, kv);
                }
                V::InterleaveLanes(y + 16 * j, Swap ? b : a, Swap ? a : b);
            });
        }
        (void)k;
    }

    // 128 points, t = p + 16 j: the radix-8 first stage over j (two vector loops of FirstLanesT,
    // p = 8 g + l), each transposed as in Inter64, so that u_g[l] holds the sixteen-point
    // sub-transforms' element 8 g + l across the lanes (in kLaneOrder); then their sixteen-point
    // transform in registers as a twiddled radix-2 step over g and two radix-8 ones over l,
    // whose outputs go straight to the interleaved destination. w16 holds the sixteenth roots
    // of unity as the 128-point plan's second stage does (real part of w^l at 4 l - 3, imaginary
    // at 4 l - 1). The 32 vectors of u do not fit the registers: u_0 goes to s (256 floats), and
    // the sums take its place there while the differences stay in registers, so that memory
    // sees whole vectors in a fixed order rather than the register allocator's spills.
    static void Inter128(const float* wl, const float* w16, const float* x, float* y, bool swap,
                         float k, float* s) {
        const bool scaled = k != 1.0f;
        if (swap)
            scaled ? Inter128T<true, true>(wl, w16, x, y, k, s)
                   : Inter128T<true, false>(wl, w16, x, y, k, s);
        else
            scaled ? Inter128T<false, true>(wl, w16, x, y, k, s)
                   : Inter128T<false, false>(wl, w16, x, y, k, s);
    }

    template <bool Swap, bool Scaled>
    HX_FFT_KERNEL static void Inter128T(const float* wl, const float* w16, const float* x, float* y,
                                        float k, float* s) {
        if constexpr (W == 8) {
            T ur[8], ui[8];
            for (int g = 0; g < 2; ++g) {
                T re[8], im[8];
                for (int j = 0; j < 8; ++j)
                    V::DeinterleaveLanes(x + 2 * (8 * g + 16 * j), Swap ? im[j] : re[j],
                                         Swap ? re[j] : im[j]);
                T zr[8], zi[8];
                Dft8Emit(re, im, [&](int r, T a, T b) HX_FFT_INLINE {
                    if (r == 0) {
                        zr[0] = a;
                        zi[0] = b;
                        return;
                    }
                    const T wr = V::Load(wl + (2 * r - 2) * 16 + 8 * g);
                    const T wi = V::Load(wl + (2 * r - 1) * 16 + 8 * g);
                    zr[r] = V::MulSub(a, wr, V::Mul(b, wi));
                    zi[r] = V::MulAdd(a, wi, V::Mul(b, wr));
                });
                TransposeLanes(zr, ur);
                TransposeLanes(zi, ui);
                if (g == 0) {
                    for (int l = 0; l < 8; ++l) {
                        V::Store(s + 16 * l, ur[l]);
                        V::Store(s + 16 * l + 8, ui[l]);
                    }
                }
            }
            // Sixteen points 8 g + l: sums (even outputs) back to s, twiddled differences (odd
            // ones) in registers.
            T br[8], bi[8];
            for (int l = 0; l < 8; ++l) {
                const T u0r = V::Load(s + 16 * l), u0i = V::Load(s + 16 * l + 8);
                V::Store(s + 16 * l, V::Add(u0r, ur[l]));
                V::Store(s + 16 * l + 8, V::Add(u0i, ui[l]));
                const T dr = V::Sub(u0r, ur[l]), di = V::Sub(u0i, ui[l]);
                if (l == 0) {
                    br[0] = dr;
                    bi[0] = di;
                } else {
                    const T wr = V::Set1(w16[4 * l - 3]), wi = V::Set1(w16[4 * l - 1]);
                    br[l] = V::MulSub(dr, wr, V::Mul(di, wi));
                    bi[l] = V::MulAdd(dr, wi, V::Mul(di, wr));
                }
            }
            const T kv = V::Set1(k);
            auto put = [&](float* d, T a, T b) HX_FFT_INLINE {
                if constexpr (Scaled) {
                    a = V::Mul(a, kv);
                    b = V::Mul(b, kv);
                }
                V::InterleaveLanes(d, Swap ? b : a, Swap ? a : b);
            };
            Dft8Emit(br, bi, [&](int c, T a, T b) HX_FFT_INLINE { put(y + 32 * c + 16, a, b); });
            T ar[8], ai[8];
            for (int l = 0; l < 8; ++l) {
                ar[l] = V::Load(s + 16 * l);
                ai[l] = V::Load(s + 16 * l + 8);
            }
            Dft8Emit(ar, ai, [&](int c, T a, T b) HX_FFT_INLINE { put(y + 32 * c, a, b); });
        }
        (void)k, (void)s;
    }

    // x times w16^M (w16 = e^(-j 2 pi / 16)) for the M a 16-point DFT's inner twiddles take,
    // the signs folded into the constants. M == 4 is -j: (i, -r), left to the caller.
    template <int M>
    HX_FFT_INLINE static inline void Rot16(T& r, T& i) {
        const T c = V::Set1(0.92387953251128674f), s = V::Set1(0.38268343236508977f);
        const T h = V::Set1(0.70710678118654752f);
        const T a = r, b = i;
        if constexpr (M == 1) {  // (c, -s)
            r = V::MulAdd(a, c, V::Mul(b, s));
            i = V::MulSub(b, c, V::Mul(a, s));
        } else if constexpr (M == 2) {  // (h, -h)
            r = V::Mul(V::Add(a, b), h);
            i = V::Mul(V::Sub(b, a), h);
        } else if constexpr (M == 3) {  // (s, -c)
            r = V::MulAdd(a, s, V::Mul(b, c));
            i = V::MulSub(b, s, V::Mul(a, c));
        } else if constexpr (M == 6) {  // (-h, -h)
            r = V::Mul(V::Sub(b, a), h);
            i = V::Mul(V::Add(a, b), V::Set1(-0.70710678118654752f));
        } else if constexpr (M == 9) {  // (-c, s)
            r = V::MulSub(a, V::Set1(-0.92387953251128674f), V::Mul(b, s));
            i = V::MulSub(a, s, V::Mul(b, c));
        }
    }

    // The 16-point DFT of (r, i) as four-point DFTs over t = t1 + 4 t2: first over t2 for each
    // t1 (then the inner twiddles w16^(t1 k2)), then over t1 for each k2, whose output k1 is
    // bin k2 + 4 k1, handed to emit(bin, re, im). Input t comes from load(t, re, im) when the
    // first step needs it, so that few values stay live at once.
    template <class Load, class Emit>
    HX_FFT_INLINE static inline void Dft16Emit(Load load, Emit emit) {
        T ar[4][4], ai[4][4];  // [t1][k2]
        // A[2][2] is held as (re, -im): its twiddle -j then costs nothing.
        auto column = [&](auto J) HX_FFT_INLINE {
            constexpr int j = J();
            T xr[4], xi[4];
            for (int t2 = 0; t2 < 4; ++t2)
                load(j + 4 * t2, xr[t2], xi[t2]);
            T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
            Butterfly1(xr[0], xi[0], xr[1], xi[1], xr[2], xi[2], xr[3], xi[3], y0r, y0i, y1r, y1i,
                       y2r, y2i, y3r, y3i);
            if constexpr (j == 1) {
                Rot16<1>(y1r, y1i);
                Rot16<2>(y2r, y2i);
                Rot16<3>(y3r, y3i);
            } else if constexpr (j == 2) {
                Rot16<2>(y1r, y1i);
                const T t = y2r;
                y2r = y2i;
                y2i = t;
                Rot16<6>(y3r, y3i);
            } else if constexpr (j == 3) {
                Rot16<3>(y1r, y1i);
                Rot16<6>(y2r, y2i);
                Rot16<9>(y3r, y3i);
            }
            ar[j][0] = y0r, ai[j][0] = y0i, ar[j][1] = y1r, ai[j][1] = y1i;
            ar[j][2] = y2r, ai[j][2] = y2i, ar[j][3] = y3r, ai[j][3] = y3i;
        };
        column(std::integral_constant<int, 0>{});
        column(std::integral_constant<int, 1>{});
        column(std::integral_constant<int, 2>{});
        column(std::integral_constant<int, 3>{});
        auto row = [&](auto K) HX_FFT_INLINE {
            constexpr int k = K();
            const T apcr = V::Add(ar[0][k], ar[2][k]), amcr = V::Sub(ar[0][k], ar[2][k]);
            const T apci = k == 2 ? V::Sub(ai[0][k], ai[2][k]) : V::Add(ai[0][k], ai[2][k]);
            const T amci = k == 2 ? V::Add(ai[0][k], ai[2][k]) : V::Sub(ai[0][k], ai[2][k]);
            const T bpdr = V::Add(ar[1][k], ar[3][k]), bpdi = V::Add(ai[1][k], ai[3][k]);
            const T bmdr = V::Sub(ar[1][k], ar[3][k]), bmdi = V::Sub(ai[1][k], ai[3][k]);
            emit(k, V::Add(apcr, bpdr), V::Add(apci, bpdi));
            emit(k + 8, V::Sub(apcr, bpdr), V::Sub(apci, bpdi));
            emit(k + 4, V::Add(amcr, bmdi), V::Sub(amci, bmdr));
            emit(k + 12, V::Sub(amcr, bmdi), V::Add(amci, bmdr));
        };
        row(std::integral_constant<int, 0>{});
        row(std::integral_constant<int, 1>{});
        row(std::integral_constant<int, 2>{});
        row(std::integral_constant<int, 3>{});
    }

    // Dft16Emit's bins with the four-point DFTs over t2 taken in two halves: the even outputs
    // (k2 = 0, 2; bins 4 k1 and 4 k1 + 2) from the sums x[t] + x[t + 8], then the odd ones from
    // the differences, so that half as many values are live at once. pm(t, plus, re, im) gives
    // x[t] + x[t + 8] or x[t] - x[t + 8] for t < 8; the operations are Dft16Emit's.
    template <class Pm, class Emit>
    HX_FFT_INLINE static inline void Dft16Halves(Pm pm, Emit emit) {
        {
            T ar[4][2], ai[4][2];  // [t1][k2 / 2]; A[2][1] held as (re, -im), as in Dft16Emit
            for (int j = 0; j < 4; ++j) {
                T apcr, apci, bpdr, bpdi;
                pm(j, true, apcr, apci);
                pm(j + 4, true, bpdr, bpdi);
                ar[j][0] = V::Add(apcr, bpdr);
                ai[j][0] = V::Add(apci, bpdi);
                T y2r = V::Sub(apcr, bpdr), y2i = V::Sub(apci, bpdi);
                if (j == 1) {
                    Rot16<2>(y2r, y2i);
                } else if (j == 2) {
                    const T t = y2r;
                    y2r = y2i;
                    y2i = t;
                } else if (j == 3) {
                    Rot16<6>(y2r, y2i);
                }
                ar[j][1] = y2r;
                ai[j][1] = y2i;
            }
            for (int h = 0; h < 2; ++h) {
                const int k = 2 * h;
                const T apcr = V::Add(ar[0][h], ar[2][h]), amcr = V::Sub(ar[0][h], ar[2][h]);
                const T apci = h == 1 ? V::Sub(ai[0][h], ai[2][h]) : V::Add(ai[0][h], ai[2][h]);
                const T amci = h == 1 ? V::Add(ai[0][h], ai[2][h]) : V::Sub(ai[0][h], ai[2][h]);
                const T bpdr = V::Add(ar[1][h], ar[3][h]), bpdi = V::Add(ai[1][h], ai[3][h]);
                const T bmdr = V::Sub(ar[1][h], ar[3][h]), bmdi = V::Sub(ai[1][h], ai[3][h]);
                emit(k, V::Add(apcr, bpdr), V::Add(apci, bpdi));
                emit(k + 8, V::Sub(apcr, bpdr), V::Sub(apci, bpdi));
                emit(k + 4, V::Add(amcr, bmdi), V::Sub(amci, bmdr));
                emit(k + 12, V::Sub(amcr, bmdi), V::Add(amci, bmdr));
            }
        }
        T ar[4][2], ai[4][2];  // [t1][(k2 - 1) / 2]
        auto odd = [&](auto J) HX_FFT_INLINE {
            constexpr int j = J();
            T amcr, amci, bmdr, bmdi;
            pm(j, false, amcr, amci);
            pm(j + 4, false, bmdr, bmdi);
            T y1r = V::Add(amcr, bmdi), y1i = V::Sub(amci, bmdr);
            T y3r = V::Sub(amcr, bmdi), y3i = V::Add(amci, bmdr);
            if constexpr (j == 1) {
                Rot16<1>(y1r, y1i);
                Rot16<3>(y3r, y3i);
            } else if constexpr (j == 2) {
                Rot16<2>(y1r, y1i);
                Rot16<6>(y3r, y3i);
            } else if constexpr (j == 3) {
                Rot16<3>(y1r, y1i);
                Rot16<9>(y3r, y3i);
            }
            ar[j][0] = y1r, ai[j][0] = y1i, ar[j][1] = y3r, ai[j][1] = y3i;
        };
        odd(std::integral_constant<int, 0>{});
        odd(std::integral_constant<int, 1>{});
        odd(std::integral_constant<int, 2>{});
        odd(std::integral_constant<int, 3>{});
        for (int h = 0; h < 2; ++h) {
            const int k = 2 * h + 1;
            const T apcr = V::Add(ar[0][h], ar[2][h]), amcr = V::Sub(ar[0][h], ar[2][h]);
            const T apci = V::Add(ai[0][h], ai[2][h]), amci = V::Sub(ai[0][h], ai[2][h]);
            const T bpdr = V::Add(ar[1][h], ar[3][h]), bpdi = V::Add(ai[1][h], ai[3][h]);
            const T bmdr = V::Sub(ar[1][h], ar[3][h]), bmdi = V::Sub(ai[1][h], ai[3][h]);
            emit(k, V::Add(apcr, bpdr), V::Add(apci, bpdi));
            emit(k + 8, V::Sub(apcr, bpdr), V::Sub(apci, bpdi));
            emit(k + 4, V::Add(amcr, bmdi), V::Sub(amci, bmdr));
            emit(k + 12, V::Sub(amcr, bmdi), V::Add(amci, bmdr));
        }
    }

    // 256 points, t = p + 16 j, as two radix-16 Stockham passes. The first, for p = 8 g + l in
    // the lanes (in kLaneOrder, as DeinterleaveLanes leaves them), takes the DFT over j, twiddles
    // output r by w^(r p) and stores it at 16 p + r, the sixteen rows of each lane in kLaneOrder
    // within each half (TransposeLanes' transpose); the second takes the DFT over p of the
    // sixteen-point rows q (vectors of eight q, again in kLaneOrder) into bin q + 16 k, written
    // to the pairs with full stores.
    static void Inter256(const float* w, const float* x, float* y, bool swap, float k, float* ur,
                         float* ui) {
        const bool scaled = k != 1.0f;
        if (swap)
            scaled ? Inter256T<true, true>(w, x, y, k, ur, ui)
                   : Inter256T<true, false>(w, x, y, k, ur, ui);
        else
            scaled ? Inter256T<false, true>(w, x, y, k, ur, ui)
                   : Inter256T<false, false>(w, x, y, k, ur, ui);
    }

    template <bool Swap, bool Scaled>
    HX_FFT_KERNEL static void Inter256T(const float* w, const float* x, float* y, float k,
                                        float* ur, float* ui) {
        if constexpr (W == 8) {
            for (int g = 0; g < 2; ++g) {
                auto load = [&](int j, T& a, T& b) HX_FFT_INLINE {
                    V::DeinterleaveLanes(x + 2 * (8 * g + 16 * j), Swap ? b : a, Swap ? a : b);
                };
                T zr[16], zi[16];
                float* dr = ur + 128 * g;
                float* di = ui + 128 * g;
                Dft16Emit(load, [&](int r, T a, T b) HX_FFT_INLINE {
                    if (r == 0) {
                        zr[0] = a;
                        zi[0] = b;
                    } else {
                        const T wr = V::Load(w + 32 * (r - 1) + 8 * g);
                        const T wi = V::Load(w + 32 * (r - 1) + 16 + 8 * g);
                        zr[r] = V::MulSub(a, wr, V::Mul(b, wi));
                        zi[r] = V::MulAdd(a, wi, V::Mul(b, wr));
                    }
                    // Rows 0..7 are complete after the third output of the DFT's last group,
                    // 8..15 after its last: each eight goes out transposed in registers as
                    // whole vectors, half as many stores as the rows' halves and no extracts.
                    if (r == 7 || r == 15) {
                        const int o = r == 7 ? 0 : 8;
                        T u[8];
                        TransposeLanes(zr + o, u);
                        for (int t = 0; t < 8; ++t)
                            V::Store(dr + 16 * t + o, u[t]);
                        TransposeLanes(zi + o, u);
                        for (int t = 0; t < 8; ++t)
                            V::Store(di + 16 * t + o, u[t]);
                    }
                });
            }
            const T kv = V::Set1(k);
            for (int h = 0; h < 2; ++h) {
                const float* sr = ur + 8 * h;
                const float* si = ui + 8 * h;
                auto pm = [&](int j, bool plus, T& a, T& b) HX_FFT_INLINE {
                    const T xr = V::Load(sr + 16 * j), xi = V::Load(si + 16 * j);
                    const T zr = V::Load(sr + 16 * j + 128), zi = V::Load(si + 16 * j + 128);
                    a = plus ? V::Add(xr, zr) : V::Sub(xr, zr);
                    b = plus ? V::Add(xi, zi) : V::Sub(xi, zi);
                };
                Dft16Halves(pm, [&](int c, T a, T b) HX_FFT_INLINE {
                    if constexpr (Scaled) {
                        a = V::Mul(a, kv);
                        b = V::Mul(b, kv);
                    }
                    V::InterleaveLanes(y + 2 * (8 * h + 16 * c), Swap ? b : a, Swap ? a : b);
                });
            }
        }
        (void)k;
    }

    // z[r] with lane l holding element kLaneOrder[l] to u[t] with lane l holding z[kLaneOrder[l]]
    // at element t: the 8 x 8 transpose over rows 0 1 4 5 and 2 3 6 7.
    HX_FFT_INLINE static inline void TransposeLanes(const T* z, T* u) {
        if constexpr (W == 8) {
            T a0 = z[0], a1 = z[1], a2 = z[4], a3 = z[5];
            T b0 = z[2], b1 = z[3], b2 = z[6], b3 = z[7];
            V::Transpose(a0, a1, a2, a3);  // a_i: lane i (low half) and lane 4 + i (high half)
            V::Transpose(b0, b1, b2, b3);
            u[0] = V::JoinLow(a0, b0);
            u[2] = V::JoinHigh(a0, b0);
            u[1] = V::JoinLow(a1, b1);
            u[3] = V::JoinHigh(a1, b1);
            u[4] = V::JoinLow(a2, b2);
            u[6] = V::JoinHigh(a2, b2);
            u[5] = V::JoinLow(a3, b3);
            u[7] = V::JoinHigh(a3, b3);
        }
    }

    // z[r] with lane l holding element kLaneOrder[l] of the group to d[8 e + r'] for element e,
    // r' running over r in order or, with Lanes, in kLaneOrder.
    template <bool Lanes>
    HX_FFT_INLINE static inline void StoreGroup(float* d, const T* z) {
        if constexpr (W == 8) {
            T a0 = z[0], a1 = z[1], a2 = z[Lanes ? 4 : 2], a3 = z[Lanes ? 5 : 3];
            T b0 = z[Lanes ? 2 : 4], b1 = z[Lanes ? 3 : 5], b2 = z[6], b3 = z[7];
            V::Transpose(a0, a1, a2, a3);
            V::Transpose(b0, b1, b2, b3);
            V::StoreHalves(d, d + 16, a0);
            V::StoreHalves(d + 8, d + 24, a1);
            V::StoreHalves(d + 32, d + 48, a2);
            V::StoreHalves(d + 40, d + 56, a3);
            V::StoreHalves(d + 4, d + 20, b0);
            V::StoreHalves(d + 12, d + 28, b1);
            V::StoreHalves(d + 36, d + 52, b2);
            V::StoreHalves(d + 44, d + 60, b3);
        }
    }

    // FirstInter's radix-8 stage for eight lanes, reading the pairs in kLaneOrder.
    template <bool Swap, bool Lanes>
    static void FirstLanesT(const Stage& st, const float* w, const float* x, float* yr, float* yi) {
        bool done = false;
        Pick<8, 16, 32, 64, 128, 256>(st.L / 8, [&](auto Q) {
            FirstLanesQ<Swap, Lanes, Q()>(st, w, x, yr, yi);
            done = true;
        });
        if (!done)
            FirstLanesQ<Swap, Lanes, 0>(st, w, x, yr, yi);
    }

    // FQ, where not 0, is the butterfly count known in advance.
    template <bool Swap, bool Lanes, int FQ>
    HX_FFT_KERNEL static void FirstLanesQ(const Stage& st, const float* w, const float* x,
                                          float* yr, float* yi) {
        if constexpr (W == 8) {
            const int q8 = FQ ? FQ : st.L / 8;
            for (int p = 0; p < q8; p += W) {
                T re[8], im[8];
                for (int j = 0; j < 8; ++j)
                    V::DeinterleaveLanes(x + 2 * (p + j * q8), Swap ? im[j] : re[j],
                                         Swap ? re[j] : im[j]);
                T zr[8], zi[8];
                Dft8Emit(re, im, [&](int k, T a, T b) HX_FFT_INLINE {
                    if (k == 0) {
                        zr[0] = a;
                        zi[0] = b;
                        return;
                    }
                    const T wr = V::Load(w + (2 * k - 2) * q8 + p);
                    const T wi = V::Load(w + (2 * k - 1) * q8 + p);
                    zr[k] = V::MulSub(a, wr, V::Mul(b, wi));
                    zi[k] = V::MulAdd(a, wi, V::Mul(b, wr));
                });
                StoreGroup<Lanes>(yr + 8 * p, zr);
                StoreGroup<Lanes>(yi + 8 * p, zi);
            }
        }
    }

    static void FirstInterLanes(const Stage& st, const float* w, const float* x, bool swap,
                                bool lanes, float* yr, float* yi) {
        if (swap)
            lanes ? FirstLanesT<true, true>(st, w, x, yr, yi)
                  : FirstLanesT<true, false>(st, w, x, yr, yi);
        else
            lanes ? FirstLanesT<false, true>(st, w, x, yr, yi)
                  : FirstLanesT<false, false>(st, w, x, yr, yi);
    }

    static void LastInterLanes(const Stage& st, const float* xr, const float* xi, float* y,
                               bool swap, float k) {
        if (k == 1.0f)
            LastInterT<false, true>(st, xr, xi, y, swap, k);
        else
            LastInterT<true, true>(st, xr, xi, y, swap, k);
    }

    // 32 points, t = 8 j + l: the radix-4 stage over j with the lanes l (Radix4's First form),
    // its four vectors turned into eight of four lanes (l in the vector index, the radix-4
    // output in the lane, the high halves unused), and the radix-8 stage over l, whose output
    // k2 holds bins 4 k2 .. 4 k2 + 3.
    static void Inter32(const float* w, const float* x, float* zr, float* zi) {
        if constexpr (W == 8) {
            T re[4], im[4];
            for (int j = 0; j < 4; ++j)
                V::Deinterleave(x + 16 * j, re[j], im[j]);
            T y[8], u[8];
            Butterfly(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3], V::Load(w),
                      V::Load(w + 8), V::Load(w + 16), V::Load(w + 24), V::Load(w + 32),
                      V::Load(w + 40), y[0], u[0], y[1], u[1], y[2], u[2], y[3], u[3]);
            V::Transpose(y[0], y[1], y[2], y[3]);
            V::Transpose(u[0], u[1], u[2], u[3]);
            for (int l = 0; l < 4; ++l) {
                y[l + 4] = V::HighHalf(y[l]);
                u[l + 4] = V::HighHalf(u[l]);
            }
            Dft8Emit(y, u, [&](int k2, T a, T b) HX_FFT_INLINE {
                V::StoreLow(zr + 4 * k2, a);
                V::StoreLow(zi + 4 * k2, b);
            });
        }
        (void)w, (void)x, (void)zr, (void)zi;
    }

    // The real inverse of 2 M points (M 32 or 64) whole: the half-size spectrum (RealPre's
    // sums) made with aligned vectors into the stack, where the half-size transform's loads
    // find them as stored, then that transform (SplitInter32T, Inter64OrderT) with the parts
    // exchanged (the inverse) into the samples, scaled by k. x0 and xm are the packed
    // spectrum's DC and Nyquist values; tw the plan's first-stage twiddles.
    template <int M>
    static void RealInv(const float* tw, const float* y, int off, float x0, float xm,
                        const float* c, const float* sn, float* x, float k) {
        if (k != 1.0f)
            RealInvT<M, true>(tw, y, off, x0, xm, c, sn, x, k);
        else
            RealInvT<M, false>(tw, y, off, x0, xm, c, sn, x, k);
    }

    template <int M, bool Scaled>
    HX_FFT_KERNEL static void RealInvT(const float* tw, const float* y, int off, float x0,
                                       float xm, const float* c, const float* sn, float* x,
                                       float k) {
        if constexpr (W == 8) {
            alignas(32) float ar[M], ai[M];
            T zr, zi;
            RealPreStep(y, off, c, sn, M, 1, zr, zi);
            // Bins 1 .. 7 up one lane, bin 0 into the first.
            V::Store(ar, V::ShiftInFirst(zr, x0 + xm));
            V::Store(ai, V::ShiftInFirst(zi, x0 - xm));
            for (int j = W; j < M; j += W) {
                RealPreStep(y, off, c, sn, M, j, zr, zi);
                V::Store(ar + j, zr);
                V::Store(ai + j, zi);
            }
            // The 64-point transform in a function of its own: its sixteen vectors and the
            // sums' ones would not share the registers.
            if constexpr (M == 32)
                SplitInter32T<true, Scaled>(tw, ar, ai, x, k);
            else
                SplitInter64T<Scaled>(tw, ar, ai, x, k);
        }
        (void)tw, (void)y, (void)off, (void)x0, (void)xm, (void)c, (void)sn, (void)x, (void)k;
    }

    // 32 split points (xr, xi) to interleaved pairs scaled by k, Inter32's two stages in
    // registers; with Swap the parts trade places on both sides. Output k2 of the radix-8 stage
    // holds pairs 4 k2 .. 4 k2 + 3 in its low halves.
    template <bool Swap, bool Scaled>
    HX_FFT_INLINE static inline void SplitInter32T(const float* w, const float* xr, const float* xi,
                                            float* y, float k) {
        if constexpr (W == 8) {
            const float* sr = Swap ? xi : xr;
            const float* si = Swap ? xr : xi;
            T re[4], im[4];
            for (int j = 0; j < 4; ++j) {
                re[j] = V::Load(sr + 8 * j);
                im[j] = V::Load(si + 8 * j);
            }
            T a[8], b[8];
            Butterfly(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3], V::Load(w),
                      V::Load(w + 8), V::Load(w + 16), V::Load(w + 24), V::Load(w + 32),
                      V::Load(w + 40), a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3]);
            V::Transpose(a[0], a[1], a[2], a[3]);
            V::Transpose(b[0], b[1], b[2], b[3]);
            for (int l = 0; l < 4; ++l) {
                a[l + 4] = V::HighHalf(a[l]);
                b[l + 4] = V::HighHalf(b[l]);
            }
            const T kv = V::Set1(k);
            Dft8Emit(a, b, [&](int k2, T u, T v) HX_FFT_INLINE {
                if constexpr (Scaled) {
                    u = V::Mul(u, kv);
                    v = V::Mul(v, kv);
                }
                V::StoreLowPairs(y + 8 * k2, Swap ? v : u, Swap ? u : v);
            });
        }
        (void)w, (void)xr, (void)xi, (void)y, (void)k;
    }

    // 64 points, both radix-8 stages in registers as in Inter64 but with the lanes in order (w
    // the first stage's twiddles as the plan's stage table holds them): from split arrays to
    // interleaved pairs scaled by k, with Swap exchanging the parts on both sides, or
    // (InterSplit64) from the pairs to split arrays.
    template <bool Scaled>
    HX_FFT_KERNEL static void SplitInter64T(const float* w, const float* xr, const float* xi,
                                            float* y, float k) {
        Inter64OrderT<true, true, Scaled>(w, nullptr, xr, xi, y, nullptr, nullptr, k);
    }

    HX_FFT_KERNEL static void InterSplit64(const float* w, const float* x, float* zr, float* zi) {
        Inter64OrderT<false, false, false>(w, x, nullptr, nullptr, nullptr, zr, zi, 1.0f);
    }

    template <bool SplitIn, bool Swap, bool Scaled>
    HX_FFT_INLINE static inline void Inter64OrderT(const float* w, const float* x, const float* xr,
                                            const float* xi, float* y, float* zr, float* zi,
                                            float k) {
        if constexpr (W == 8) {
            T re[8], im[8];
            for (int j = 0; j < 8; ++j) {
                if constexpr (SplitIn) {
                    re[j] = V::Load((Swap ? xi : xr) + 8 * j);
                    im[j] = V::Load((Swap ? xr : xi) + 8 * j);
                } else {
                    V::Deinterleave(x + 16 * j, re[j], im[j]);
                }
            }
            T ar[8], ai[8];
            Dft8Emit(re, im, [&](int j, T a, T b) HX_FFT_INLINE {
                if (j == 0) {
                    ar[0] = a;
                    ai[0] = b;
                    return;
                }
                const T wr = V::Load(w + (2 * j - 2) * 8);
                const T wi = V::Load(w + (2 * j - 1) * 8);
                ar[j] = V::MulSub(a, wr, V::Mul(b, wi));
                ai[j] = V::MulAdd(a, wi, V::Mul(b, wr));
            });
            V::Transpose8(ar);
            V::Transpose8(ai);
            const T kv = V::Set1(k);
            Dft8Emit(ar, ai, [&](int j, T a, T b) HX_FFT_INLINE {
                if constexpr (Scaled) {
                    a = V::Mul(a, kv);
                    b = V::Mul(b, kv);
                }
                if constexpr (SplitIn) {
                    V::Interleave(y + 16 * j, Swap ? b : a, Swap ? a : b);
                } else {
                    V::Store(zr + 8 * j, a);
                    V::Store(zi + 8 * j, b);
                }
            });
        }
        (void)w, (void)x, (void)xr, (void)xi, (void)y, (void)zr, (void)zi, (void)k;
    }

    static constexpr Kernels kKernels{W,
                                      Radix8,
                                      Radix4,
                                      Radix2,
                                      Deinterleave,
                                      Interleave,
                                      Scale,
                                      RealPost,
                                      RealPre,
                                      FirstInter,
                                      LastInter,
                                      W == 8 ? Inter64 : nullptr,
                                      W == 8 ? Inter32 : nullptr,
                                      W == 8 ? FirstInterLanes : nullptr,
                                      W == 8 ? LastInterLanes : nullptr,
                                      W == 8 ? Inter128 : nullptr,
                                      W == 8 ? Inter256 : nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      W == 8 ? RealInv<32> : nullptr,
                                      W == 8 ? RealInv<64> : nullptr,
                                      W == 8 ? InterSplit64 : nullptr,
                                      RealPreInter};
};

}  // namespace

#undef HX_FFT_KERNEL
#undef HX_FFT_INLINE
