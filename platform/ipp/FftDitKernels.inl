// The interleaved complex transform as decimation-in-time Stockham passes on eight or sixteen
// lanes (the first pass on eight only), included after FftKernels.inl by the files that build
// those kernels (FftAvx2.cpp, FftDitAvx2.cpp, FftAvx512.cpp), whose helpers it uses.
//
// A pass of radix R over sub-transforms of Ns points (L = R Ns) of m points in all takes, for
// i = b Ns + k < m / R (k < Ns), a_j = x[i + j m / R] w_L^(j k) and writes z_r, the R-point DFT
// of the a_j, to y[b L + k + r Ns]. The first pass (Ns = 1) has no twiddles: it reads the pairs
// with DeinterleaveLanes and writes each group of eight outputs transposed, in kLaneOrder. Every
// later pass moves runs of eight consecutive i, never data within them, so that the lanes stay
// in that order through to the last pass, which writes the pairs with two full stores; the
// twiddle tables (Plan::TwDit) are stored in that order too. Against the decimation-in-frequency
// stages, whose first pass carries both the transpose and the twiddles, the twiddles sit on the
// input side here, where their products fold into the first sums and differences as fused
// multiply-adds: AMD's processors add on two pipes and multiply-add on two others, and what
// moves from one pair to the other evens them out.
//
// Beyond what FftKernels.inl asks of V, these kernels use NegMulAdd(a, b, c) = c - a b and, on
// sixteen lanes, LoadTwice and InterleaveLanes. Their 8-point DFT (Dit8Emit) takes the factor
// 1 / sqrt 2 into its last multiply-adds; FftKernels.inl's Dft8Emit multiplies first, which
// makes the real transforms' mirrored outputs round alike (the voice engine's delay estimator
// finds exactly lag 0 for identical blocks through that).

#define HX_FFT_KERNEL __attribute__((noinline))
#define HX_FFT_INLINE __attribute__((always_inline))

namespace {

template <class V>
struct FftDit {
    using T = typename V::T;
    using B = Fft<V>;
    using DitStage = hxipp::fft::DitStage;

    // Holds v in a register from here on: the compiler would otherwise read a loaded value from
    // memory again at each use, and these kernels run out of loads (two a cycle) before anything.
    HX_FFT_INLINE static inline void Hold(T& v) { asm("" : "+v"(v)); }

    // (ar, ai) times (wr, wi).
    HX_FFT_INLINE static inline void Cmul(T& ar, T& ai, T wr, T wi) {
        const T r = V::MulSub(ar, wr, V::Mul(ai, wi));
        ai = V::MulAdd(ar, wi, V::Mul(ai, wr));
        ar = r;
    }

    // (br, bi) = a_J + a_H and (cr, ci) = a_J - a_H, for a_t = x_t w_t with x_t from
    // load(t, re, im) and w_t from twid(t, re, im) (w_0 = 1; no twiddles where Tw is false).
    // With Fuse, a_H's product goes into the sum and the difference themselves: four
    // multiply-adds for the two instead of a product (two multiplies, two multiply-adds) and
    // four additions.
    template <bool Tw, bool Fuse, int J, int H, class Load, class Twid>
    HX_FFT_INLINE static inline void SumDiff(Load load, Twid twid, T& br, T& bi, T& cr, T& ci) {
        T ar, ai, xr, xi;
        load(J, ar, ai);
        Hold(ar);
        Hold(ai);
        if constexpr (Tw && J > 0) {
            T wr, wi;
            twid(J, wr, wi);
            Hold(wr);
            Hold(wi);
            Cmul(ar, ai, wr, wi);
        }
        load(H, xr, xi);
        Hold(xr);
        Hold(xi);
        if constexpr (Tw) {
            T wr, wi;
            twid(H, wr, wi);
            Hold(wr);
            Hold(wi);
            if constexpr (Fuse) {
                br = V::MulAdd(xr, wr, V::NegMulAdd(xi, wi, ar));
                cr = V::NegMulAdd(xr, wr, V::MulAdd(xi, wi, ar));
                bi = V::MulAdd(xr, wi, V::MulAdd(xi, wr, ai));
                ci = V::NegMulAdd(xr, wi, V::NegMulAdd(xi, wr, ai));
                return;
            }
            Cmul(xr, xi, wr, wi);
        }
        br = V::Add(ar, xr);
        bi = V::Add(ai, xi);
        cr = V::Sub(ar, xr);
        ci = V::Sub(ai, xi);
    }

    // z_r = sum_j a_j W8^(j r) (SumDiff's a_j; bit j of Fused fuses the pair j, j + 4), each
    // handed to emit(r, re, im) as soon as it is known. The odd outputs take the factor
    // 1 / sqrt 2 of W8 and W8^3 in their last multiply-adds.
    template <bool Tw, int Fused, class Load, class Twid, class Emit>
    HX_FFT_INLINE static inline void Dit8Emit(Load load, Twid twid, Emit emit) {
        T br[4], bi[4], cr[4], ci[4];
        auto pair = [&](auto J) HX_FFT_INLINE {
            constexpr int j = J();
            SumDiff<Tw, ((Fused >> j) & 1) != 0, j, j + 4>(load, twid, br[j], bi[j], cr[j], ci[j]);
        };
        pair(std::integral_constant<int, 0>{});
        pair(std::integral_constant<int, 1>{});
        pair(std::integral_constant<int, 2>{});
        pair(std::integral_constant<int, 3>{});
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
        // The 4-point DFT of c_j W8^j: c_2 W8^2 = -j c_2 folds into the sums; c_1 W8 and
        // c_3 W8^3 are h (u1, v1) and h (v3, -u3).
        const T h = V::Set1(0.70710678118654752f);
        const T apcr = V::Add(cr[0], ci[2]), apci = V::Sub(ci[0], cr[2]);
        const T amcr = V::Sub(cr[0], ci[2]), amci = V::Add(ci[0], cr[2]);
        const T u1 = V::Add(cr[1], ci[1]), v1 = V::Sub(ci[1], cr[1]);
        const T u3 = V::Add(cr[3], ci[3]), v3 = V::Sub(ci[3], cr[3]);
        const T sr = V::Add(u1, v3), si = V::Sub(v1, u3);  // (c_1 W8 + c_3 W8^3) / h
        const T dr = V::Sub(u1, v3), di = V::Add(v1, u3);  // (c_1 W8 - c_3 W8^3) / h
        emit(1, V::MulAdd(sr, h, apcr), V::MulAdd(si, h, apci));
        emit(5, V::NegMulAdd(sr, h, apcr), V::NegMulAdd(si, h, apci));
        emit(3, V::MulAdd(di, h, amcr), V::NegMulAdd(dr, h, amci));
        emit(7, V::NegMulAdd(di, h, amcr), V::MulAdd(dr, h, amci));
    }

    // z_r = sum_j a_j W4^(j r) for r < 4 (SumDiff's a_j; bit j of Fused fuses the pair j, j + 2).
    template <int Fused, class Load, class Twid, class Emit>
    HX_FFT_INLINE static inline void Dit4Emit(Load load, Twid twid, Emit emit) {
        T b0r, b0i, c0r, c0i, b1r, b1i, c1r, c1i;
        SumDiff<true, (Fused & 1) != 0, 0, 2>(load, twid, b0r, b0i, c0r, c0i);
        SumDiff<true, (Fused & 2) != 0, 1, 3>(load, twid, b1r, b1i, c1r, c1i);
        emit(0, V::Add(b0r, b1r), V::Add(b0i, b1i));
        emit(2, V::Sub(b0r, b1r), V::Sub(b0i, b1i));
        emit(1, V::Add(c0r, c1i), V::Sub(c0i, c1r));
        emit(3, V::Sub(c0r, c1i), V::Add(c0i, c1r));
    }

    // Which pairs fuse their twiddle products, per pass: the choice that leaves the additions
    // and the multiplies closest to even (the last passes' shuffles run on either kind of pipe).
    static constexpr int kFusedMid8 = 1, kFusedLast8 = 0, kFusedMid4 = 0, kFusedLast4 = 0;

    // Half of StoreGroup's transpose: rows z0..z3 (outputs r of lanes in kLaneOrder) to
    // d[8 e + i] for element e and row i, rows eight floats apart.
    HX_FFT_INLINE static inline void StoreHalfGroup(float* d, T z0, T z1, T z2, T z3) {
        V::Transpose(z0, z1, z2, z3);  // z_i: lane i (low half) and lane 4 + i (high half)
        V::StoreHalves(d, d + 16, z0);
        V::StoreHalves(d + 8, d + 24, z1);
        V::StoreHalves(d + 32, d + 48, z2);
        V::StoreHalves(d + 40, d + 56, z3);
    }

    // The first pass: radix 8, no twiddles, q = m / 8 butterflies (FQ, where not 0, known in
    // advance). Outputs 0 1 4 5 are complete before 2 3 6 7, and each four goes out at once.
    template <bool Swap, int FQ>
    HX_FFT_KERNEL static void FirstQ(const float* x, float* yr, float* yi, int q) {
        if constexpr (V::W == 8) {
            const int Q = FQ ? FQ : q;
            for (int p = 0; p < Q; p += 8) {
                const float* s = x + 2 * p;
                auto load = [&](int j, T& re, T& im) HX_FFT_INLINE {
                    V::DeinterleaveLanes(s + 2 * j * Q, Swap ? im : re, Swap ? re : im);
                };
                auto none = [](int, T&, T&) {};
                T zr[8], zi[8];
                float* dr = yr + 8 * p;
                float* di = yi + 8 * p;
                Dit8Emit<false, 0>(load, none, [&](int r, T a, T b) HX_FFT_INLINE {
                    zr[r] = a;
                    zi[r] = b;
                    if (r == 5) {
                        StoreHalfGroup(dr, zr[0], zr[1], zr[4], zr[5]);
                        StoreHalfGroup(di, zi[0], zi[1], zi[4], zi[5]);
                    } else if (r == 7) {
                        StoreHalfGroup(dr + 4, zr[2], zr[3], zr[6], zr[7]);
                        StoreHalfGroup(di + 4, zi[2], zi[3], zi[6], zi[7]);
                    }
                });
            }
        }
    }

    static void First(const float* x, bool swap, float* yr, float* yi, int m) {
        const int q = m / 8;
        bool done = false;
        Pick<8, 16, 32, 64, 128, 256, 512>(q, [&](auto Q) {
            swap ? FirstQ<true, Q()>(x, yr, yi, q) : FirstQ<false, Q()>(x, yr, yi, q);
            done = true;
        });
        if (!done)
            swap ? FirstQ<true, 0>(x, yr, yi, q) : FirstQ<false, 0>(x, yr, yi, q);
    }

    // Twiddles of a pass, w_L^(j k) for j = 1 .. R - 1 and k < ns, in runs of Run(ns) k: per run,
    // the run's real parts of each j, then its imaginary parts (k in kLaneOrder within each group
    // of eight). Runs of sixteen let sixteen lanes load theirs whole and eight lanes either half.
    static constexpr int Run(int ns) { return ns < 16 ? 8 : 16; }

    // The twiddles of the vector starting at k: w^j's real parts at Re(j), imaginary at Im(j).
    struct TwAt {
        const float* p;
        int run;
        const float* Re(int j) const { return p + 2 * run * (j - 1); }
        const float* Im(int j) const { return p + 2 * run * (j - 1) + run; }
    };
    template <int R>
    static TwAt TwiddlesAt(const float* tw, int ns, int k) {
        const int run = Run(ns);
        return {tw + 2 * (R - 1) * run * (k / run) + k % run, run};
    }

    // A middle pass between split arrays (the imaginary parts dIn and dOut bytes after the real
    // ones), ns >= 8. FNs and FM, where not 0, are ns and m known in advance. Sixteen lanes take
    // two b at once where ns is 8, each half with the same twiddles.
    template <int R, int FNs, int FM>
    HX_FFT_KERNEL static void MidT(const float* tw, const float* xr, intptr_t dIn, float* yr,
                                   intptr_t dOut, int ns, int m) {
        const int Ns = FNs ? FNs : ns, M = FM ? FM : m, L = R * Ns, q = M / R;
        auto butterfly = [&](const float* a, auto twid, auto emit) HX_FFT_INLINE {
            auto load = [&](int j, T& re, T& im) HX_FFT_INLINE {
                re = V::Load(a + j * q);
                im = V::Load(Offset(a + j * q, dIn));
            };
            if constexpr (R == 8)
                Dit8Emit<true, kFusedMid8>(load, twid, emit);
            else
                Dit4Emit<kFusedMid4>(load, twid, emit);
        };
        if constexpr (V::W == 16) {
            if (Ns == 8) {
                for (int b = 0; b < M / L; b += 2) {
                    float* o = yr + b * L;
                    butterfly(
                        xr + b * Ns,
                        [&](int j, T& re, T& im) HX_FFT_INLINE {
                            re = V::LoadTwice(tw + 16 * (j - 1));
                            im = V::LoadTwice(tw + 16 * (j - 1) + 8);
                        },
                        [&](int r, T re, T im) HX_FFT_INLINE {
                            V::StoreHalves(o + r * Ns, o + L + r * Ns, re);
                            V::StoreHalves(Offset(o + r * Ns, dOut), Offset(o + L + r * Ns, dOut),
                                           im);
                        });
                }
                return;
            }
        }
        for (int b = 0; b < M / L; ++b) {
            for (int k = 0; k < Ns; k += V::W) {
                const TwAt w = TwiddlesAt<R>(tw, Ns, k);
                float* o = yr + b * L + k;
                butterfly(
                    xr + b * Ns + k,
                    [&](int j, T& re, T& im) HX_FFT_INLINE {
                        re = V::Load(w.Re(j));
                        im = V::Load(w.Im(j));
                    },
                    [&](int r, T re, T im) HX_FFT_INLINE {
                        V::Store(o + r * Ns, re);
                        V::Store(Offset(o + r * Ns, dOut), im);
                    });
            }
        }
    }

    // A middle pass of radix R (st.radix).
    template <int R>
    static void Mid(const DitStage& st, const float* tw, const float* xr, const float* xi,
                    float* yr, float* yi, int m) {
        const float* w = tw + st.tw;
        const intptr_t dIn = Distance(xr, xi), dOut = Distance(yr, yi);
        const int ns = st.ns;
        bool done = false;
        Pick<8, 64, 512>(ns, [&](auto Ns) {
            Pick<512, 1024, 2048, 4096>(m, [&](auto M) {
                if constexpr (Ns() * R < M()) {
                    MidT<R, Ns(), M()>(w, xr, dIn, yr, dOut, ns, m);
                    done = true;
                }
            });
        });
        if (!done)
            MidT<R, 0, 0>(w, xr, dIn, yr, dOut, ns, m);
    }

    // The last pass (ns = m / R >= 16, one b), into the pairs scaled by k. FNs as in MidT.
    template <int R, int FNs, bool Swap, bool Scaled>
    HX_FFT_KERNEL static void LastT(const float* tw, const float* xr, intptr_t dIn, float* y,
                                    float k, int ns) {
        const int Ns = FNs ? FNs : ns;
        const T kv = V::Set1(k);
        for (int i = 0; i < Ns; i += V::W) {
            const TwAt w = TwiddlesAt<R>(tw, Ns, i);
            const float* a = xr + i;
            float* o = y + 2 * i;
            auto load = [&](int j, T& re, T& im) HX_FFT_INLINE {
                re = V::Load(a + j * Ns);
                im = V::Load(Offset(a + j * Ns, dIn));
            };
            auto twid = [&](int j, T& re, T& im) HX_FFT_INLINE {
                re = V::Load(w.Re(j));
                im = V::Load(w.Im(j));
            };
            auto emit = [&](int r, T re, T im) HX_FFT_INLINE {
                if constexpr (Scaled) {
                    re = V::Mul(re, kv);
                    im = V::Mul(im, kv);
                }
                V::InterleaveLanes(o + 2 * r * Ns, Swap ? im : re, Swap ? re : im);
            };
            if constexpr (R == 8)
                Dit8Emit<true, kFusedLast8>(load, twid, emit);
            else
                Dit4Emit<kFusedLast4>(load, twid, emit);
        }
        (void)k;
    }

    template <int R, int FNs>
    static void LastNs(const float* w, const float* xr, intptr_t dIn, float* y, bool swap, float k,
                       int ns) {
        const bool scaled = k != 1.0f;
        if (swap)
            scaled ? LastT<R, FNs, true, true>(w, xr, dIn, y, k, ns)
                   : LastT<R, FNs, true, false>(w, xr, dIn, y, k, ns);
        else
            scaled ? LastT<R, FNs, false, true>(w, xr, dIn, y, k, ns)
                   : LastT<R, FNs, false, false>(w, xr, dIn, y, k, ns);
    }

    // The last pass, of radix R (st.radix).
    template <int R>
    static void Last(const DitStage& st, const float* tw, const float* xr, const float* xi,
                     float* y, bool swap, float k) {
        const float* w = tw + st.tw;
        const intptr_t dIn = Distance(xr, xi);
        const int ns = st.ns;
        bool done = false;
        Pick<64, 256, 512>(ns, [&](auto Ns) {
            LastNs<R, Ns()>(w, xr, dIn, y, swap, k, ns);
            done = true;
        });
        if (!done)
            LastNs<R, 0>(w, xr, dIn, y, swap, k, ns);
    }

    // The first two passes (radix 8) of M points from the pairs x into (wr, wi), in groups
    // that stay in the first-level cache: per group g of eight, the first pass's butterflies
    // 8 (g + M / 512 j) (j < 8; eight lanes each), whose outputs are exactly what the second
    // pass's blocks 8 g .. 8 g + 7 read, into the scratch (sr, si; 512 floats each), then those
    // blocks. The operations per lane are the passes' own, and so are the results.
    template <int M, bool Swap>
    HX_FFT_INLINE static inline void FirstHalf(const float* tw8, const float* x, float* wr,
                                               float* wi, float* sr, float* si) {
        constexpr int Q = M / 8;
        const intptr_t dS = Distance(sr, si), dW = Distance(wr, wi);
        for (int g = 0; g < M / 512; ++g) {
            for (int j = 0; j < 8; ++j) {
                const float* s = x + 2 * 8 * (g + M / 512 * j);
                auto load = [&](int t, T& re, T& im) HX_FFT_INLINE {
                    V::DeinterleaveLanes(s + 2 * t * Q, Swap ? im : re, Swap ? re : im);
                };
                auto none = [](int, T&, T&) {};
                T zr[8], zi[8];
                float* dr = sr + 64 * j;
                float* di = si + 64 * j;
                Dit8Emit<false, 0>(load, none, [&](int r, T a, T b) HX_FFT_INLINE {
                    zr[r] = a;
                    zi[r] = b;
                    // All eight rows at once, as whole vectors: the second pass loads
                    // them back at once, and a load that spans two half stores still on
                    // their way waits for both (3 per cent of the transform).
                    if (r == 7) {
                        T u[8];
                        B::TransposeLanes(zr, u);
                        for (int t = 0; t < 8; ++t)
                            V::Store(dr + 8 * t, u[t]);
                        B::TransposeLanes(zi, u);
                        for (int t = 0; t < 8; ++t)
                            V::Store(di + 8 * t, u[t]);
                    }
                });
            }
            for (int bb = 0; bb < 8; ++bb) {
                const float* a = sr + 8 * bb;
                float* o = wr + 512 * g + 64 * bb;
                Dit8Emit<true, kFusedMid8>(
                    [&](int j, T& re, T& im) HX_FFT_INLINE {
                        re = V::Load(a + 64 * j);
                        im = V::Load(Offset(a + 64 * j, dS));
                    },
                    [&](int j, T& re, T& im) HX_FFT_INLINE {
                        re = V::Load(tw8 + 16 * (j - 1));
                        im = V::Load(tw8 + 16 * (j - 1) + 8);
                    },
                    [&](int r, T re, T im) HX_FFT_INLINE {
                        V::Store(o + 8 * r, re);
                        V::Store(Offset(o + 8 * r, dW), im);
                    });
            }
        }
    }

    // Four passes of radices 8, 8, R3 and R4 (M = 64 R3 R4 points) as two halves of two, so
    // that what a half's first pass hands to its second one stays in the first-level cache. At
    // 4096 points, pass by pass, every pass's results went through the second-level cache
    // (4096 pairs are 32 KiB; the passes run from the input through two work buffers to the
    // output); at 1024 and 2048 points, whose passes stay in the first-level cache, pass by pass
    // is the faster (by 6 per cent), so only 4096 points run this way. The first half is
    // FirstHalf; the second takes, per k0 (a multiple of W), the third pass's butterflies
    // (b, k0) for its R4 blocks b, whose outputs are what the last pass's butterflies 64 r + k0
    // (r < R3) read, into the scratch, then those into the pairs (scaled by k). The operations
    // per lane are the passes' own, and so are the results.
    template <int M, int R3, int R4, bool Swap, bool Scaled>
    HX_FFT_KERNEL static void HalvesT(const float* tw8, const float* tw64, const float* twLast,
                                      const float* x, float* wr, float* wi, float* sr, float* si,
                                      float* y, float k) {
        static_assert(M == 64 * R3 * R4);
        constexpr int Ns3 = 64, Ns4 = M / R4, Wd = V::W;
        const intptr_t dS = Distance(sr, si), dW = Distance(wr, wi);
        if constexpr (V::W == 8) {
            FirstHalf<M, Swap>(tw8, x, wr, wi, sr, si);
            const T kv = V::Set1(k);
            for (int k0 = 0; k0 < Ns3; k0 += Wd) {
                const TwAt w3 = TwiddlesAt<R3>(tw64, Ns3, k0);
                for (int b = 0; b < R4; ++b) {
                    const float* a = wr + Ns3 * b + k0;
                    float* o = sr + R3 * Wd * b;
                    Pass<R3, true>(
                        [&](int j, T& re, T& im) HX_FFT_INLINE {
                            re = V::Load(a + j * (M / R3));
                            im = V::Load(Offset(a + j * (M / R3), dW));
                        },
                        [&](int j, T& re, T& im) HX_FFT_INLINE {
                            re = V::Load(w3.Re(j));
                            im = V::Load(w3.Im(j));
                        },
                        [&](int r, T re, T im) HX_FFT_INLINE {
                            V::Store(o + Wd * r, re);
                            V::Store(Offset(o + Wd * r, dS), im);
                        });
                }
                for (int r3 = 0; r3 < R3; ++r3) {
                    const int i = Ns3 * r3 + k0;
                    const TwAt w4 = TwiddlesAt<R4>(twLast, Ns4, i);
                    const float* a = sr + Wd * r3;
                    float* o = y + 2 * i;
                    Pass<R4, false>(
                        [&](int j, T& re, T& im) HX_FFT_INLINE {
                            re = V::Load(a + R3 * Wd * j);
                            im = V::Load(Offset(a + R3 * Wd * j, dS));
                        },
                        [&](int j, T& re, T& im) HX_FFT_INLINE {
                            re = V::Load(w4.Re(j));
                            im = V::Load(w4.Im(j));
                        },
                        [&](int r, T re, T im) HX_FFT_INLINE {
                            if constexpr (Scaled) {
                                re = V::Mul(re, kv);
                                im = V::Mul(im, kv);
                            }
                            V::InterleaveLanes(o + 2 * r * Ns4, Swap ? im : re, Swap ? re : im);
                        });
                }
            }
            (void)kv;
        }
        (void)k;
    }

    // A twiddled butterfly of radix R as a middle pass (Mid) or the last one computes it.
    template <int R, bool Mid, class Load, class Twid, class Emit>
    HX_FFT_INLINE static inline void Pass(Load load, Twid twid, Emit emit) {
        if constexpr (R == 8)
            Dit8Emit<true, Mid ? kFusedMid8 : kFusedLast8>(load, twid, emit);
        else
            Dit4Emit<Mid ? kFusedMid4 : kFusedLast4>(load, twid, emit);
    }

    template <int M, int R3, int R4>
    static void HalvesM(const DitStage* st, const float* tw, const float* x, bool swap, float* y,
                        float k, float* wr, float* wi, float* sr, float* si) {
        const float *t8 = tw + st[1].tw, *t64 = tw + st[2].tw, *tl = tw + st[3].tw;
        const bool scaled = k != 1.0f;
        if (swap)
            scaled ? HalvesT<M, R3, R4, true, true>(t8, t64, tl, x, wr, wi, sr, si, y, k)
                   : HalvesT<M, R3, R4, true, false>(t8, t64, tl, x, wr, wi, sr, si, y, k);
        else
            scaled ? HalvesT<M, R3, R4, false, true>(t8, t64, tl, x, wr, wi, sr, si, y, k)
                   : HalvesT<M, R3, R4, false, false>(t8, t64, tl, x, wr, wi, sr, si, y, k);
    }

    // Kernels' ditFirstTwo: FirstHalf for 8192 points (tw8 the second pass's twiddles).
    template <bool Swap>
    HX_FFT_KERNEL static void FirstTwoT(const float* tw8, const float* x, float* wr, float* wi,
                                        float* sr, float* si) {
        if constexpr (V::W == 8)
            FirstHalf<8192, Swap>(tw8, x, wr, wi, sr, si);
    }
    static void FirstTwo(const float* tw8, const float* x, bool swap, float* wr, float* wi,
                         float* sr, float* si) {
        swap ? FirstTwoT<true>(tw8, x, wr, wi, sr, si) : FirstTwoT<false>(tw8, x, wr, wi, sr, si);
    }

    // Kernels' ditHalves: the plan's passes st of 4096 points.
    static void Halves(const DitStage* st, const float* tw, const float* x, bool swap, float* y,
                       float k, float* wr, float* wi, float* sr, float* si) {
        HalvesM<4096, 8, 8>(st, tw, x, swap, y, k, wr, wi, sr, si);
    }
};

}  // namespace

#undef HX_FFT_KERNEL
#undef HX_FFT_INLINE
