// Copies, arithmetic, statistics, thresholds and sorting on real vectors. Plain loops that the
// compiler vectorises.
#include "platform/ipp/IppInternal.h"
#include "platform/ipp/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Null is reported before a bad length, so a null pointer with len 0 gives the pointer error. The
// length check must come before the cast to size_t, where a negative len would turn into a huge
// byte count.
template <typename T>
IppStatus Copy(const T* s, T* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // memcpy is undefined on overlapping blocks, so copying a vector onto itself is skipped here.
    // Vectors that overlap only in part need Move.
    if (s != d)
        memcpy(d, s, sizeof(T) * static_cast<size_t>(len));
    return ippStsNoErr;
}

template <typename T>
IppStatus Move(const T* s, T* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // memmove copes with any overlap: moving {1, 2, 3} up by one element gives the destination 1,
    // 2, 3 and not 1, 1, 1.
    memmove(d, s, sizeof(T) * static_cast<size_t>(len));
    return ippStsNoErr;
}

template <typename T>
IppStatus Set(T v, T* d, int len) {
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = v;
    return ippStsNoErr;
}

// Clears bytes, not elements, which works for each type used below because all-zero bytes are
// integer 0, float +0.0 and a complex value with both parts 0.
template <typename T>
IppStatus Zero(T* d, int len) {
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    memset(static_cast<void*>(d), 0, sizeof(T) * static_cast<size_t>(len));
    return ippStsNoErr;
}

// d[i] = f(a[i], b[i])
template <typename F>
IppStatus Binary(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len, F f) {
    IPP_BAD_PTR(a);
    IPP_BAD_PTR(b);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // Both inputs at i are read before d[i] is written, so d may be the same vector as a or b; the
    // in-place forms rely on this. If d started one element after a, the next step would read a
    // value already replaced.
    for (int i = 0; i < len; ++i)
        d[i] = f(a[i], b[i]);
    return ippStsNoErr;
}

template <typename F>
IppStatus Unary(const Ipp32f* s, Ipp32f* d, int len, F f) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = f(s[i]);
    return ippStsNoErr;
}

// The divisor comes first: den {2, 0} and num {6, 3} give {3, inf} and the warning. A zero does
// not stop the loop, so the whole output is written whichever status comes back.
IppStatus DivCore(const Ipp32f* den, const Ipp32f* num, Ipp32f* d, int len) {
    IPP_BAD_PTR(den);
    IPP_BAD_PTR(num);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    bool zero = false;
    for (int i = 0; i < len; ++i) {
        // Gathered with |= rather than a branch, so the loop has no early exit. Negative zero also
        // counts as zero; a NaN divisor raises no warning.
        zero |= den[i] == 0.0f;
        d[i] = num[i] / den[i];
    }
    return zero ? ippStsDivByZero : ippStsNoErr;
}

IppStatus SqrtCore(const Ipp32f* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    bool neg = false;
    for (int i = 0; i < len; ++i) {
        // The sign is tested on the source before the write, since d may be s. Negative zero and
        // NaN are not below 0, so neither sets the flag.
        neg |= s[i] < 0.0f;
        d[i] = std::sqrt(s[i]);
    }
    return neg ? ippStsSqrtNegArg : ippStsNoErr;
}

IppStatus LnCore(const Ipp32f* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    bool neg = false, zero = false;
    for (int i = 0; i < len; ++i) {
        neg |= s[i] < 0.0f;
        zero |= s[i] == 0.0f;
        d[i] = std::log(s[i]);
    }
    // One status covers the whole vector and a negative value outranks a zero: {0, -1} writes
    // {-inf, NaN} and returns ippStsLnNegArg.
    return neg ? ippStsLnNegArg : zero ? ippStsLnZeroArg : ippStsNoErr;
}

// Values equal to level pass through, and so does NaN, because both comparisons are false for it.
// The operation is chosen outside the loops, so an unsupported op returns before d is touched.
IppStatus ThresholdCore(const Ipp32f* s, Ipp32f* d, int len, Ipp32f level, IppCmpOp op) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    if (op == ippCmpLess) {
        for (int i = 0; i < len; ++i)
            d[i] = s[i] < level ? level : s[i];
    } else if (op == ippCmpGreater) {
        for (int i = 0; i < len; ++i)
            d[i] = s[i] > level ? level : s[i];
    } else {
        return ippStsNotSupportedModeErr;
    }
    return ippStsNoErr;
}

// NaN sorts after every number, so that the order stays a strict weak one whatever the input.
inline bool Less(float a, float b) {
    // Less(1, NaN) is true, while Less(NaN, 1) and Less(NaN, NaN) are false, so NaNs tie with one
    // another. A bare a < b would make NaN tie with every number, which breaks the ordering
    // std::sort requires.
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

// Traced ascending on {3, 1, 2}: the sort leaves idx {1, 2, 0}, meaning slot 0 takes old element
// 1, and so on. The gather then makes v {1, 2, 3} and idx still holds the original positions.
// Descending swaps the arguments of Less, which puts NaNs first.
template <bool Ascend>
IppStatus SortIndex(Ipp32f* v, int* idx, int len) {
    IPP_BAD_PTR(v);
    IPP_BAD_PTR(idx);
    IPP_BAD_SIZE(len);
    // Sort the index array with ties broken by index (a stable result without the scratch a
    // stable sort would allocate), then gather the values along the permutation's cycles,
    // marking visited slots by flipping the index negative.
    for (int i = 0; i < len; ++i)
        idx[i] = i;
    // The comparator looks values up through v, so v must stay unchanged until the sort is over.
    // The index decides only when neither value precedes the other, and it does so in ascending
    // order for both directions.
    std::sort(idx, idx + len, [v](int a, int b) {
        bool before = Ascend ? Less(v[a], v[b]) : Less(v[b], v[a]);
        bool after = Ascend ? Less(v[b], v[a]) : Less(v[a], v[b]);
        return before || (!after && a < b);
    });
    for (int i = 0; i < len; ++i) {
        if (idx[i] < 0)
            continue;
        // Slot i is the first to be overwritten, so its value is saved and put back where the
        // cycle closes. For {3, 1, 2}, slot 0 takes 1, slot 1 takes 2, and slot 2 gets the saved
        // 3.
        int j = i;
        Ipp32f first = v[i];
        while (true) {
            int from = idx[j];
            // The mark is -1 - from, not -from, so that index 0 becomes -1 and can be told from an
            // unvisited slot.
            idx[j] = -1 - from;
            if (from == i) {
                v[j] = first;
                break;
            }
            v[j] = v[from];
            j = from;
        }
    }
    // Each slot lies on exactly one cycle, so by now all are negative, and the same formula undoes
    // the mark: -1 - (-2) is 1.
    for (int i = 0; i < len; ++i)
        idx[i] = -1 - idx[i];
    return ippStsNoErr;
}

}  // namespace

extern "C" {

// Templates cannot have C linkage, so each exported name is a thin wrapper, and the element type
// is deduced from its pointers.
IppStatus ippsCopy_8u(const Ipp8u* s, Ipp8u* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsCopy_16s(const Ipp16s* s, Ipp16s* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsCopy_32s(const Ipp32s* s, Ipp32s* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsCopy_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsCopy_64f(const Ipp64f* s, Ipp64f* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsCopy_32fc(const Ipp32fc* s, Ipp32fc* d, int len) {
    return Copy(s, d, len);
}
IppStatus ippsMove_8u(const Ipp8u* s, Ipp8u* d, int len) {
    return Move(s, d, len);
}
IppStatus ippsMove_16s(const Ipp16s* s, Ipp16s* d, int len) {
    return Move(s, d, len);
}
IppStatus ippsMove_32s(const Ipp32s* s, Ipp32s* d, int len) {
    return Move(s, d, len);
}
IppStatus ippsMove_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return Move(s, d, len);
}
// Set deduces its type from both the value and the pointer, so the two must match exactly in each
// wrapper or the call does not compile.
IppStatus ippsSet_8u(Ipp8u v, Ipp8u* d, int len) {
    return Set(v, d, len);
}
IppStatus ippsSet_16s(Ipp16s v, Ipp16s* d, int len) {
    return Set(v, d, len);
}
IppStatus ippsSet_32s(Ipp32s v, Ipp32s* d, int len) {
    return Set(v, d, len);
}
IppStatus ippsSet_32f(Ipp32f v, Ipp32f* d, int len) {
    return Set(v, d, len);
}
IppStatus ippsZero_8u(Ipp8u* d, int len) {
    return Zero(d, len);
}
IppStatus ippsZero_16s(Ipp16s* d, int len) {
    return Zero(d, len);
}
IppStatus ippsZero_32s(Ipp32s* d, int len) {
    return Zero(d, len);
}
IppStatus ippsZero_32f(Ipp32f* d, int len) {
    return Zero(d, len);
}
IppStatus ippsZero_64f(Ipp64f* d, int len) {
    return Zero(d, len);
}
IppStatus ippsZero_32fc(Ipp32fc* d, int len) {
    return Zero(d, len);
}

IppStatus ippsAdd_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return Binary(a, b, d, len, [](float x, float y) { return x + y; });
}
IppStatus ippsAdd_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return ippsAdd_32f(s, sd, sd, len);
}
// The lambda's x comes from a and y from b, so a = 2 and b = 5 give 3. The in-place form passes s
// as a and sd as b, which makes it sd - s.
IppStatus ippsSub_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return Binary(a, b, d, len, [](float x, float y) { return y - x; });
}
IppStatus ippsSub_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return ippsSub_32f(s, sd, sd, len);
}
IppStatus ippsMul_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return Binary(a, b, d, len, [](float x, float y) { return x * y; });
}
IppStatus ippsMul_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return ippsMul_32f(s, sd, sd, len);
}
IppStatus ippsDiv_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, int len) {
    return DivCore(a, b, d, len);
}
// sd is both numerator and destination, giving sd / s, with the same zero-divisor warning as the
// form above.
IppStatus ippsDiv_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return DivCore(s, sd, sd, len);
}

IppStatus ippsAddC_32f(const Ipp32f* s, Ipp32f v, Ipp32f* d, int len) {
    return Unary(s, d, len, [v](float x) { return x + v; });
}
IppStatus ippsAddC_32f_I(Ipp32f v, Ipp32f* sd, int len) {
    return ippsAddC_32f(sd, v, sd, len);
}
IppStatus ippsSubC_32f(const Ipp32f* s, Ipp32f v, Ipp32f* d, int len) {
    return Unary(s, d, len, [v](float x) { return x - v; });
}
IppStatus ippsSubC_32f_I(Ipp32f v, Ipp32f* sd, int len) {
    return ippsSubC_32f(sd, v, sd, len);
}
IppStatus ippsSubCRev_32f(const Ipp32f* s, Ipp32f v, Ipp32f* d, int len) {
    return Unary(s, d, len, [v](float x) { return v - x; });
}
IppStatus ippsSubCRev_32f_I(Ipp32f v, Ipp32f* sd, int len) {
    return ippsSubCRev_32f(sd, v, sd, len);
}
IppStatus ippsMulC_32f(const Ipp32f* s, Ipp32f v, Ipp32f* d, int len) {
    return Unary(s, d, len, [v](float x) { return x * v; });
}
IppStatus ippsMulC_32f_I(Ipp32f v, Ipp32f* sd, int len) {
    return ippsMulC_32f(sd, v, sd, len);
}
IppStatus ippsDivC_32f(const Ipp32f* s, Ipp32f v, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // Unlike a zero inside a divisor vector, a zero constant is an error and leaves d unwritten.
    // The checks above come first, so a null pointer or bad length is reported ahead of the zero;
    // Unary's own checks would be too late for that.
    if (v == 0.0f)
        return ippStsDivByZeroErr;
    return Unary(s, d, len, [v](float x) { return x / v; });
}
IppStatus ippsDivC_32f_I(Ipp32f v, Ipp32f* sd, int len) {
    return ippsDivC_32f(sd, v, sd, len);
}

IppStatus ippsAddProduct_32f(const Ipp32f* a, const Ipp32f* b, Ipp32f* sd, int len) {
    IPP_BAD_PTR(a);
    IPP_BAD_PTR(b);
    IPP_BAD_PTR(sd);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        sd[i] += a[i] * b[i];
    return ippStsNoErr;
}
IppStatus ippsAddProductC_32f(const Ipp32f* s, const Ipp32f v, Ipp32f* sd, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(sd);
    IPP_BAD_SIZE(len);
    // Overlapping vectors take the plain loop, which reads each element before writing it.
    const uintptr_t a = reinterpret_cast<uintptr_t>(s), b = reinterpret_cast<uintptr_t>(sd);
    const uintptr_t bytes = sizeof(Ipp32f) * static_cast<uintptr_t>(len);
    // Compares byte ranges: with len 4 each vector is 16 bytes, so s at 100 and sd at 116 only
    // touch and may use the kernel. With sd at 104 they overlap, and the kernel would load a block
    // of s before earlier results had been stored into it. Equal pointers also take the loop.
    if (a + bytes <= b || b + bytes <= a) {
        hxipp::vec::Select(hxipp::UseAvx2()).addProductC(s, v, sd, len);
        return ippStsNoErr;
    }
    for (int i = 0; i < len; ++i)
        sd[i] += s[i] * v;
    return ippStsNoErr;
}

IppStatus ippsAbs_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return Unary(s, d, len, [](float x) { return std::fabs(x); });
}
IppStatus ippsAbs_32f_I(Ipp32f* sd, int len) {
    return ippsAbs_32f(sd, sd, len);
}
IppStatus ippsSqr_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return Unary(s, d, len, [](float x) { return x * x; });
}
IppStatus ippsSqr_32f_I(Ipp32f* sd, int len) {
    return ippsSqr_32f(sd, sd, len);
}
IppStatus ippsSqrt_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return SqrtCore(s, d, len);
}
IppStatus ippsSqrt_32f_I(Ipp32f* sd, int len) {
    return SqrtCore(sd, sd, len);
}
// No status reports overflow: a large argument gives inf and still returns ippStsNoErr.
IppStatus ippsExp_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return Unary(s, d, len, [](float x) { return std::exp(x); });
}
IppStatus ippsExp_32f_I(Ipp32f* sd, int len) {
    return ippsExp_32f(sd, sd, len);
}
IppStatus ippsLn_32f(const Ipp32f* s, Ipp32f* d, int len) {
    return LnCore(s, d, len);
}
IppStatus ippsLn_32f_I(Ipp32f* sd, int len) {
    return LnCore(sd, sd, len);
}
// Goes through Unary, so unlike ippsLn_32f it gives no warning: zero yields -inf and a negative
// value NaN, both with ippStsNoErr.
IppStatus ippsLog10_32f_A21(const Ipp32f* s, Ipp32f* d, Ipp32s len) {
    return Unary(s, d, len, [](float x) { return std::log10(x); });
}
IppStatus ippsPowx_32f_A21(const Ipp32f* s, const Ipp32f c, Ipp32f* d, Ipp32s len) {
    return Unary(s, d, len, [c](float x) { return std::pow(x, c); });
}
IppStatus ippsPow_32f_A21(const Ipp32f* a, const Ipp32f* b, Ipp32f* d, Ipp32s len) {
    return Binary(a, b, d, len, [](float x, float y) { return std::pow(x, y); });
}

IppStatus ippsSum_32f(const Ipp32f* s, int len, Ipp32f* pSum, IppHintAlgorithm hint) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(pSum);
    IPP_BAD_SIZE(len);
    // Double lanes keep small terms that float lanes lose: 16777216 + 1 stays 16777216 in float.
    // The double total is narrowed once, at the end.
    if (hint == ippAlgHintAccurate) {
        *pSum = static_cast<float>(hxipp::vec::Select(hxipp::UseAvx2()).sum(s, len));
    } else {
        // Eight float lanes, summed pairwise at the end.
        float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int i = 0;
        for (; i + 8 <= len; i += 8)
            for (int k = 0; k < 8; ++k)
                lane[k] += s[i + k];
        // The leftover elements all go to lane 0: with len 10, s[8] and s[9] are added there.
        // Spreading them over the lanes could change the rounding of the result.
        for (; i < len; ++i)
            lane[0] += s[i];
        *pSum = ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
                ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
    return ippStsNoErr;
}

// The hint is ignored and the sum is always in double. Dividing before narrowing matters: two
// values of 3e38 sum to 6e38, beyond float, yet their mean fits.
IppStatus ippsMean_32f(const Ipp32f* s, int len, Ipp32f* pMean, IppHintAlgorithm hint) {
    IPP_BAD_PTR(pMean);
    IPP_BAD_PTR(s);
    IPP_BAD_SIZE(len);
    (void)hint;
    *pMean = static_cast<float>(hxipp::vec::Select(hxipp::UseAvx2()).sum(s, len) / len);
    return ippStsNoErr;
}

IppStatus ippsDotProd_32f(const Ipp32f* a, const Ipp32f* b, int len, Ipp32f* pDp) {
    IPP_BAD_PTR(a);
    IPP_BAD_PTR(b);
    IPP_BAD_PTR(pDp);
    IPP_BAD_SIZE(len);
    *pDp = static_cast<float>(hxipp::vec::Select(hxipp::UseAvx2()).dot(a, b, len));
    return ippStsNoErr;
}

IppStatus ippsMinMax_32f(const Ipp32f* s, int len, Ipp32f* pMin, Ipp32f* pMax) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(pMin);
    IPP_BAD_PTR(pMax);
    IPP_BAD_SIZE(len);
    // Seeding from s[0] relies on the check that len is at least 1. A NaN later in the vector is
    // passed over since its comparisons are false, but a NaN in s[0] stays as both results.
    float lo = s[0], hi = s[0];
    for (int i = 1; i < len; ++i) {
        lo = s[i] < lo ? s[i] : lo;
        hi = s[i] > hi ? s[i] : hi;
    }
    *pMin = lo;
    *pMax = hi;
    return ippStsNoErr;
}
IppStatus ippsMin_32f(const Ipp32f* s, int len, Ipp32f* pMin) {
    IPP_BAD_PTR(pMin);
    // Receives the maximum, which ippsMinMax_32f insists on storing, and is then dropped.
    float hi;
    return ippsMinMax_32f(s, len, pMin, &hi);
}
IppStatus ippsMax_32f(const Ipp32f* s, int len, Ipp32f* pMax) {
    IPP_BAD_PTR(pMax);
    float lo;
    return ippsMinMax_32f(s, len, &lo, pMax);
}
IppStatus ippsMinIndx_32f(const Ipp32f* s, int len, Ipp32f* pMin, int* pIndx) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(pMin);
    IPP_BAD_PTR(pIndx);
    IPP_BAD_SIZE(len);
    // The strict comparison below keeps the earliest of equal values: {2, 1, 1} gives index 1.
    int k = 0;
    for (int i = 1; i < len; ++i)
        if (s[i] < s[k])
            k = i;
    *pMin = s[k];
    *pIndx = k;
    return ippStsNoErr;
}
IppStatus ippsMaxIndx_32f(const Ipp32f* s, int len, Ipp32f* pMax, int* pIndx) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(pMax);
    IPP_BAD_PTR(pIndx);
    IPP_BAD_SIZE(len);
    int k = 0;
    for (int i = 1; i < len; ++i)
        if (s[i] > s[k])
            k = i;
    *pMax = s[k];
    *pIndx = k;
    return ippStsNoErr;
}
IppStatus ippsMaxAbs_32f(const Ipp32f* s, int len, Ipp32f* pMaxAbs) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(pMaxAbs);
    IPP_BAD_SIZE(len);
    // Zero is a valid start because no absolute value is below it. std::max returns its first
    // argument when the comparison is false, so with m first a NaN is ignored, and a vector of
    // NaNs gives 0.
    float m = 0;
    for (int i = 0; i < len; ++i)
        m = std::max(m, std::fabs(s[i]));
    *pMaxAbs = m;
    return ippStsNoErr;
}
// When either value is NaN the comparison is false and sd's element is kept, so a NaN in s never
// spreads to sd. The maximum below behaves alike.
IppStatus ippsMinEvery_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return Binary(s, sd, sd, len, [](float x, float y) { return x < y ? x : y; });
}
IppStatus ippsMaxEvery_32f_I(const Ipp32f* s, Ipp32f* sd, int len) {
    return Binary(s, sd, sd, len, [](float x, float y) { return x > y ? x : y; });
}

IppStatus ippsThreshold_32f(const Ipp32f* s, Ipp32f* d, int len, Ipp32f level, IppCmpOp op) {
    return ThresholdCore(s, d, len, level, op);
}
IppStatus ippsThreshold_32f_I(Ipp32f* sd, int len, Ipp32f level, IppCmpOp op) {
    return ThresholdCore(sd, sd, len, level, op);
}
IppStatus ippsThreshold_LT_32f(const Ipp32f* s, Ipp32f* d, int len, Ipp32f level) {
    return ThresholdCore(s, d, len, level, ippCmpLess);
}
IppStatus ippsThreshold_LT_32f_I(Ipp32f* sd, int len, Ipp32f level) {
    return ThresholdCore(sd, sd, len, level, ippCmpLess);
}
IppStatus ippsThreshold_GT_32f(const Ipp32f* s, Ipp32f* d, int len, Ipp32f level) {
    return ThresholdCore(s, d, len, level, ippCmpGreater);
}
IppStatus ippsThreshold_GT_32f_I(Ipp32f* sd, int len, Ipp32f level) {
    return ThresholdCore(sd, sd, len, level, ippCmpGreater);
}
IppStatus ippsThreshold_LTVal_32f_I(Ipp32f* sd, int len, Ipp32f level, Ipp32f value) {
    return Unary(sd, sd, len, [=](float x) { return x < level ? value : x; });
}
IppStatus ippsThreshold_GTVal_32f_I(Ipp32f* sd, int len, Ipp32f level, Ipp32f value) {
    return Unary(sd, sd, len, [=](float x) { return x > level ? value : x; });
}

IppStatus ippsSortAscend_32f_I(Ipp32f* sd, int len) {
    IPP_BAD_PTR(sd);
    IPP_BAD_SIZE(len);
    // Less puts NaNs at the end; the descending form swaps its arguments, so there they come
    // first.
    std::sort(sd, sd + len, Less);
    return ippStsNoErr;
}
IppStatus ippsSortDescend_32f_I(Ipp32f* sd, int len) {
    IPP_BAD_PTR(sd);
    IPP_BAD_SIZE(len);
    std::sort(sd, sd + len, [](float a, float b) { return Less(b, a); });
    return ippStsNoErr;
}
IppStatus ippsSortIndexAscend_32f_I(Ipp32f* sd, int* idx, int len) {
    return SortIndex<true>(sd, idx, len);
}
// Ties keep ascending positions here too: {5, 7, 5} becomes {7, 5, 5} with indices {1, 0, 2}.
IppStatus ippsSortIndexDescend_32f_I(Ipp32f* sd, int* idx, int len) {
    return SortIndex<false>(sd, idx, len);
}

}  // extern "C"
