// Sample conversion with scale factors, rounding and saturation; interleaving.
#include "platform/ipp/IppInternal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 2^e as a double, exact for the exponents the conversions take.
inline double Pow2(int e) {
    return std::ldexp(1.0, e);
}

// Reads a little-endian 24-bit sample. Moving it up 8 bits puts its sign bit at bit 31, and the
// arithmetic shift back copies the sign down: FF FF FF becomes -1.
inline int32_t Load24(const Ipp8u* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

// Writes the low three bytes, low byte first, and drops the top one. The value must already be
// clamped to 24 bits, or it would wrap.
inline void Store24(Ipp8u* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<Ipp8u>(u);
    p[1] = static_cast<Ipp8u>(u >> 8);
    p[2] = static_cast<Ipp8u>(u >> 16);
}

// The modes differ on fractions: 2.5 becomes 2 toward zero, 3 in financial mode and 2 by default,
// while 3.5 becomes 3, 4 and 4. Any unlisted mode value rounds to nearest.
template <typename F>
inline F Round(F x, IppRoundMode mode) {
    switch (mode) {
        case ippRndZero:
            return std::trunc(x);
        case ippRndFinancial:
            return std::round(x);  // halves away from zero
        default:
            return std::nearbyint(x);  // halves to even (default FP mode)
    }
}

// Scales (a power of two, so exact in F unless it overflows), rounds, saturates. F is float for
// destinations whose limits a float holds exactly, double for 32-bit ones.
template <typename T, typename F>
inline T FromFloat(float v, F scale, IppRoundMode mode, F lo, F hi) {
    // NaN must be caught first: it fails both limit comparisons below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    F x = Round<F>(static_cast<F>(v) * scale, mode);
    // Testing the limits before the cast also handles infinities, so only values that fit T are
    // ever cast.
    if (x <= lo)
        return static_cast<T>(lo);
    if (x >= hi)
        return static_cast<T>(hi);
    return static_cast<T>(x);
}

// Shared by the integer-to-float conversions. The load callback hides the sample layout, so packed
// 24-bit data uses the same loops. The result is value * 2^-scaleFactor: 16384 with factor 15
// gives 0.5.
template <typename S, typename L>
IppStatus ToFloat(const S* s, Ipp32f* d, int len, L load, int scaleFactor) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // Integers of up to 24 bits are exact in float; a 32-bit one is rounded once by the float
    // conversion, and the power-of-two scale adds no second rounding.
    if (scaleFactor > -100 && scaleFactor < 100) {
        // Inside this range the scale stays a normal float, well within 2^-126 to 2^127.
        const float scale = static_cast<float>(Pow2(-scaleFactor));
        for (int i = 0; i < len; ++i)
            d[i] = static_cast<float>(load(s, i)) * scale;
    } else {
        // A power such as 2^-200 would become 0 as a float, so extreme factors are multiplied in
        // double and narrowed once at the end.
        const double scale = Pow2(-scaleFactor);
        for (int i = 0; i < len; ++i)
            d[i] = static_cast<float>(static_cast<double>(load(s, i)) * scale);
    }
    return ippStsNoErr;
}

// The double version for extreme scale factors. It does no argument checks of its own; FromFloatN
// has made them before calling.
template <typename T>
IppStatus FromFloatWide(const Ipp32f* s, T* d, int len, IppRoundMode mode, int scaleFactor) {
    const double scale = Pow2(-scaleFactor);
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    for (int i = 0; i < len; ++i)
        d[i] = FromFloat<T, double>(s[i], scale, mode, lo, hi);
    return ippStsNoErr;
}

// Picks the arithmetic by destination size. Float holds 32767 exactly but would turn 2147483647
// into 2147483648, which no longer fits, so 32-bit output works in double.
template <typename T>
IppStatus FromFloatN(const Ipp32f* s, T* d, int len, IppRoundMode mode, int scaleFactor) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    using F = std::conditional_t<(sizeof(T) < 4), float, double>;
    // Narrow types compute in float, where such a scale could collapse to 0 or infinity. 32-bit
    // output already uses double and needs no detour.
    if (sizeof(T) < 4 && (scaleFactor <= -100 || scaleFactor >= 100)) {
        return FromFloatWide(s, d, len, mode, scaleFactor);
    }
    // A negative factor scales up: with -15 the scale is 32768, so 0.5 becomes 16384, and 1.0
    // becomes 32768, which saturates to 32767 for 16-bit output.
    const F scale = static_cast<F>(Pow2(-scaleFactor));
    const F lo = static_cast<F>(std::numeric_limits<T>::min());
    const F hi = static_cast<F>(std::numeric_limits<T>::max());
    for (int i = 0; i < len; ++i)
        d[i] = FromFloat<T, F>(s[i], scale, mode, lo, hi);
    return ippStsNoErr;
}

// Merges ch separate channels into frames, with sample i of channel c going to i * ch + c. Every
// channel pointer is checked before anything is written.
template <typename T>
IppStatus Interleave(const T* const* src, int ch, int len, T* dst) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    if (ch < 1)
        return ippStsChannelErr;
    IPP_BAD_SIZE(len);
    for (int c = 0; c < ch; ++c)
        IPP_BAD_PTR(src[c]);
    // Stereo gets one pass that writes whole frames; the layout is the same as the general loop
    // produces.
    if (ch == 2) {
        const T* a = src[0];
        const T* b = src[1];
        for (int i = 0; i < len; ++i) {
            dst[2 * i] = a[i];
            dst[2 * i + 1] = b[i];
        }
        return ippStsNoErr;
    }
    // One channel at a time, stepping through dst by ch: with three channels, sample 2 of channel
    // 1 goes to 2 * 3 + 1 = 7. The index is size_t so that a large product doesn't overflow int.
    for (int c = 0; c < ch; ++c) {
        const T* s = src[c];
        for (int i = 0; i < len; ++i)
            dst[static_cast<size_t>(i) * ch + c] = s[i];
    }
    return ippStsNoErr;
}

// The inverse of Interleave, with the same order of checks and the same stereo shortcut.
template <typename T>
IppStatus Deinterleave(const T* src, int ch, int len, T** dst) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    if (ch < 1)
        return ippStsChannelErr;
    IPP_BAD_SIZE(len);
    for (int c = 0; c < ch; ++c)
        IPP_BAD_PTR(dst[c]);
    if (ch == 2) {
        T* a = dst[0];
        T* b = dst[1];
        for (int i = 0; i < len; ++i) {
            a[i] = src[2 * i];
            b[i] = src[2 * i + 1];
        }
        return ippStsNoErr;
    }
    // Each channel is finished before the next one starts, so an output overlapping src would
    // spoil samples that later channels still have to read.
    for (int c = 0; c < ch; ++c) {
        T* d = dst[c];
        for (int i = 0; i < len; ++i)
            d[i] = src[static_cast<size_t>(i) * ch + c];
    }
    return ippStsNoErr;
}

#if defined(__SSE2__)
// Whole groups of eight: scale, clear NaN, clamp to the 16-bit range (the limits are integers, so
// clamping before rounding saturates exactly as rounding first would), round, pack. Returns the
// count done; the caller converts the rest.
int Convert32f16sSse2(const float* s, Ipp16s* d, int len, IppRoundMode mode, float scale) {
    // The scale is already a float here, so callers must keep the factor between -100 and 100.
    const __m128 k = _mm_set1_ps(scale);
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    // Negative zero has only the sign bit set, which makes it a mask for taking absolute values.
    const __m128 signMask = _mm_set1_ps(-0.0f);
    auto one = [&](const float* p) {
        __m128 x = _mm_mul_ps(_mm_loadu_ps(p), k);
        // A NaN is unordered with itself, so its mask is 0 and the lane becomes 0, as in
        // FromFloat. It has to happen before the clamp, where max would turn NaN into -32768.
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        // The clamp also keeps the integer conversions below in range; out of range they return
        // 0x80000000 whatever the sign.
        x = _mm_min_ps(_mm_max_ps(x, lo), hi);
        if (mode == ippRndZero)
            return _mm_cvttps_epi32(x);
        if (mode == ippRndFinancial) {
            // t = trunc(x); one more step away from zero when |x - t| >= 0.5 (exact in float).
            const __m128i ti = _mm_cvttps_epi32(x);
            const __m128 t = _mm_cvtepi32_ps(ti);
            const __m128 frac = _mm_andnot_ps(signMask, _mm_sub_ps(x, t));
            const __m128 up = _mm_cmpge_ps(frac, half);
            // -1 where x is negative, +1 where not: added only where rounding away.
            const __m128i neg = _mm_castps_si128(_mm_cmplt_ps(x, _mm_setzero_ps()));
            // OR with 1 leaves -1 unchanged and turns 0 into 1. For -2.5, t is -2, the fraction
            // 0.5 and the step -1, giving -3.
            const __m128i step = _mm_or_si128(neg, _mm_set1_epi32(1));
            return _mm_add_epi32(ti, _mm_and_si128(step, _mm_castps_si128(up)));
        }
        return _mm_cvtps_epi32(x);  // the default rounding: to nearest, halves to even
    };
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m128i a = one(s + i), b = one(s + i + 4);
        // The values already fit 16 bits, so packing only narrows them; a supplies the lower four
        // samples. Unaligned loads and stores put no alignment demand on callers.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(a, b));
    }
    return i;
}
#endif

}  // namespace

extern "C" {

// Factor 0 means a scale of 1, so samples keep their integer values: 255 becomes 255.0, not 1.0.
IppStatus ippsConvert_8u32f(const Ipp8u* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp8u* p, int i) { return p[i]; }, 0);
}
IppStatus ippsConvert_8s32f(const Ipp8s* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp8s* p, int i) { return p[i]; }, 0);
}
IppStatus ippsConvert_16s32f(const Ipp16s* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp16s* p, int i) { return p[i]; }, 0);
}
IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* s, Ipp32f* d, int len, int sf) {
#if defined(__SSE2__)
    // Null pointers, short inputs and extreme factors skip this block and go to ToFloat, which
    // does the checking and has the double path.
    if (s && d && len >= 8 && sf > -100 && sf < 100) {
        const __m128 k = _mm_set1_ps(static_cast<float>(Pow2(-sf)));
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Sign-extend each half to 32 bits: the value lands in the upper 16 bits, then an
            // arithmetic shift brings it down.
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            // Doubling each 16-bit value into a 32-bit lane puts a copy in the upper half; the
            // shift discards the lower copy.
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(d + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), k));
            _mm_storeu_ps(d + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), k));
        }
        // Converts the last len % 8 samples with the same float scale, so they match what the
        // vector loop would give.
        const float kf = static_cast<float>(Pow2(-sf));
        for (; i < len; ++i)
            d[i] = static_cast<float>(s[i]) * kf;
        return ippStsNoErr;
    }
#endif
    return ToFloat(
        s, d, len, [](const Ipp16s* p, int i) { return p[i]; }, sf);
}
// len counts samples, not bytes: sample i starts at byte 3 * i, so s must hold 3 * len bytes.
IppStatus ippsConvert_24s32f(const Ipp8u* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp8u* p, int i) { return Load24(p + 3 * i); }, 0);
}
IppStatus ippsConvert_24s32f_Sfs(const Ipp8u* s, Ipp32f* d, int len, int sf) {
    return ToFloat(
        s, d, len, [](const Ipp8u* p, int i) { return Load24(p + 3 * i); }, sf);
}
// Magnitudes above 2^24 can lose low bits: 16777217 becomes 16777216.
IppStatus ippsConvert_32s32f(const Ipp32s* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp32s* p, int i) { return p[i]; }, 0);
}
IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* s, Ipp32f* d, int len, int sf) {
    return ToFloat(
        s, d, len, [](const Ipp32s* p, int i) { return p[i]; }, sf);
}

IppStatus ippsConvert_32f8s_Sfs(const Ipp32f* s, Ipp8s* d, int len, IppRoundMode m, int sf) {
    return FromFloatN(s, d, len, m, sf);
}
IppStatus ippsConvert_32f8u_Sfs(const Ipp32f* s, Ipp8u* d, int len, IppRoundMode m, int sf) {
    return FromFloatN(s, d, len, m, sf);
}
IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* s, Ipp16s* d, int len, IppRoundMode m, int sf) {
#if defined(__SSE2__)
    // As in ippsConvert_16s32f_Sfs, anything unfit for the vector path falls through to the
    // generic one, where bad arguments are answered.
    if (s && d && len >= 8 && sf > -100 && sf < 100) {
        const int done = Convert32f16sSse2(s, d, len, m, static_cast<float>(Pow2(-sf)));
        // The vector code handles whole groups of eight, so with 20 samples 16 are done and 4 go
        // to FromFloatN under the same mode and factor. The call is skipped when none remain.
        if (done < len)
            return FromFloatN(s + done, d + done, len - done, m, sf);
        return ippStsNoErr;
    }
#endif
    return FromFloatN(s, d, len, m, sf);
}
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* s, Ipp32s* d, int len, IppRoundMode m, int sf) {
    return FromFloatN(s, d, len, m, sf);
}
// There is no rounding mode to choose: halves go to even. Clamping to the 24-bit limits comes
// before Store24, which would otherwise wrap. With factor -23, 1.0 scales to 8388608 and is stored
// as 8388607.
IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* s, Ipp8u* d, int len, int sf) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    const double scale = Pow2(-sf);
    for (int i = 0; i < len; ++i)
        Store24(d + 3 * i,
                FromFloat<int32_t, double>(s[i], scale, ippRndNear, -8388608.0, 8388607.0));
    return ippStsNoErr;
}
// Widening is exact, so it needs neither scale nor rounding mode.
IppStatus ippsConvert_32f64f(const Ipp32f* s, Ipp64f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = s[i];
    return ippStsNoErr;
}
// Narrowing rounds to float precision, without the scaling and clamping of the integer
// conversions.
IppStatus ippsConvert_64f32f(const Ipp64f* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = static_cast<float>(s[i]);
    return ippStsNoErr;
}

// s is an array of ch channel pointers with len samples each, so d must hold ch * len samples.
IppStatus ippsInterleave_32f(const Ipp32f* const* s, int ch, int len, Ipp32f* d) {
    return Interleave(s, ch, len, d);
}
IppStatus ippsDeinterleave_32f(const Ipp32f* s, int ch, int len, Ipp32f** d) {
    return Deinterleave(s, ch, len, d);
}
IppStatus ippsInterleave_16s(const Ipp16s* const* s, int ch, int len, Ipp16s* d) {
    return Interleave(s, ch, len, d);
}
IppStatus ippsDeinterleave_16s(const Ipp16s* s, int ch, int len, Ipp16s** d) {
    return Deinterleave(s, ch, len, d);
}

}  // extern "C"
