// The body of MulPermAcc over a vector type V (included by the files of each instruction set,
// inside their target region). V gives T, W (floats per vector), G (partitions per pass),
// kSumsInRegisters (whether a pass keeps its eight sums in registers, which takes the 32 of
// AVX-512; with 16 the spills made it half as fast as sums in memory), Load, Store, MulAdd, and
// the filter's real parts duplicated (Re), its imaginary parts duplicated with the real lanes
// negated (Im) and the pairs of an input swapped (Swap).

namespace {

// acc[d] += sum over p < G of window[p - d + C - 1] x filter[p], for d < C.
template <typename V, int C, int G>
void AccFixed(const float* const* filter, const float* const* window, float* const* acc, int n) {
    // Local copies: the stores below may not reload the pointers.
    const float* h[G];
    const float* w[G + C - 1];
    float* as[C];
    for (int p = 0; p < G; ++p)
        h[p] = filter[p];
    for (int t = 0; t < G + C - 1; ++t)
        w[t] = window[t];
    for (int d = 0; d < C; ++d)
        as[d] = acc[d];
    int i = 0;
    if constexpr (V::kSumsInRegisters) {
        for (; i + V::W <= n; i += V::W) {
            // The sums in registers; each input of the window read and swapped once, meeting the
            // partitions of the blocks it falls in.
            typename V::T re[G], im[G], s[C];
            for (int p = 0; p < G; ++p) {
                const typename V::T b = V::Load(h[p] + i);
                re[p] = V::Re(b);
                im[p] = V::Im(b);
            }
            for (int d = 0; d < C; ++d)
                s[d] = V::Load(as[d] + i);
            for (int t = 0; t < G + C - 1; ++t) {
                const typename V::T a = V::Load(w[t] + i), swapped = V::Swap(a);
                for (int d = 0; d < C; ++d) {
                    const int p = t + d - (C - 1);
                    if (p >= 0 && p < G)
                        s[d] = V::MulAdd(swapped, im[p], V::MulAdd(a, re[p], s[d]));
                }
            }
            for (int d = 0; d < C; ++d)
                V::Store(as[d] + i, s[d]);
        }
    } else {
        // The sums through the first-level cache, each input loaded once per sum it meets:
        // fewer registers.
        for (; i + V::W <= n; i += V::W) {
            typename V::T re[G], im[G];
            for (int p = 0; p < G; ++p) {
                const typename V::T b = V::Load(h[p] + i);
                re[p] = V::Re(b);
                im[p] = V::Im(b);
            }
            for (int d = 0; d < C; ++d) {
                typename V::T s = V::Load(as[d] + i);
                for (int p = 0; p < G; ++p) {
                    const typename V::T a = V::Load(w[p - d + C - 1] + i);
                    s = V::MulAdd(V::Swap(a), im[p], V::MulAdd(a, re[p], s));
                }
                V::Store(as[d] + i, s);
            }
        }
    }
    for (; i + 1 < n; i += 2) {
        for (int d = 0; d < C; ++d) {
            for (int p = 0; p < G; ++p) {
                const float* a = w[p - d + C - 1];
                const float br = h[p][i], bi = h[p][i + 1], ar = a[i], ai = a[i + 1];
                as[d][i] += ar * br - ai * bi;
                as[d][i + 1] += ar * bi + ai * br;
            }
        }
    }
}

template <typename V, int G>
void AccCount(const float* const* filter, const float* const* window, float* const* acc,
              int count, int n) {
    switch (count) {
        case 1: AccFixed<V, 1, G>(filter, window, acc, n); break;
        case 2: AccFixed<V, 2, G>(filter, window, acc, n); break;
        case 3: AccFixed<V, 3, G>(filter, window, acc, n); break;
        case 4: AccFixed<V, 4, G>(filter, window, acc, n); break;
        case 5: AccFixed<V, 5, G>(filter, window, acc, n); break;
        case 6: AccFixed<V, 6, G>(filter, window, acc, n); break;
        case 7: AccFixed<V, 7, G>(filter, window, acc, n); break;
        case 8: AccFixed<V, 8, G>(filter, window, acc, n); break;
        default: break;
    }
}

template <typename V>
void Acc(const float* const* filter, int partitions, const float* const* window,
         float* const* acc, int count, int n) {
    // The DC and Nyquist terms are real products; the vector pass treats them as a complex
    // pair, so they are worked out first and put back after it.
    float keep[kMaxAccumulators][2];
    for (int d = 0; d < count; ++d) {
        keep[d][0] = acc[d][0];
        keep[d][1] = acc[d][1];
        for (int p = 0; p < partitions; ++p) {
            const float* a = window[p - d + count - 1];
            keep[d][0] += a[0] * filter[p][0];
            keep[d][1] += a[1] * filter[p][1];
        }
    }
    int p = 0;
    for (; p + V::G <= partitions; p += V::G)
        AccCount<V, V::G>(filter + p, window + p, acc, count, n);
    for (; p < partitions; ++p)
        AccCount<V, 1>(filter + p, window + p, acc, count, n);
    for (int d = 0; d < count; ++d) {
        acc[d][0] = keep[d][0];
        acc[d][1] = keep[d][1];
    }
}

}  // namespace
