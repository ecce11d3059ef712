// Sample conversion with scale factors, rounding and saturation; interleaving.
#include "platform/ipp/IppInternal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// 2^e as a double, exact for the exponents the conversions take.
inline double Pow2(int e) {
    return std::ldexp(1.0, e);
}

inline int32_t Load24(const Ipp8u* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

inline void Store24(Ipp8u* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<Ipp8u>(u);
    p[1] = static_cast<Ipp8u>(u >> 8);
    p[2] = static_cast<Ipp8u>(u >> 16);
}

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
    if (std::isnan(v))
        return 0;
    F x = Round<F>(static_cast<F>(v) * scale, mode);
    if (x <= lo)
        return static_cast<T>(lo);
    if (x >= hi)
        return static_cast<T>(hi);
    return static_cast<T>(x);
}

template <typename S, typename L>
IppStatus ToFloat(const S* s, Ipp32f* d, int len, L load, int scaleFactor) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    // Integers of up to 24 bits are exact in float; a 32-bit one is rounded once by the float
    // conversion, and the power-of-two scale adds no second rounding.
    if (scaleFactor > -100 && scaleFactor < 100) {
        const float scale = static_cast<float>(Pow2(-scaleFactor));
        for (int i = 0; i < len; ++i)
            d[i] = static_cast<float>(load(s, i)) * scale;
    } else {
        const double scale = Pow2(-scaleFactor);
        for (int i = 0; i < len; ++i)
            d[i] = static_cast<float>(static_cast<double>(load(s, i)) * scale);
    }
    return ippStsNoErr;
}

template <typename T>
IppStatus FromFloatWide(const Ipp32f* s, T* d, int len, IppRoundMode mode, int scaleFactor) {
    const double scale = Pow2(-scaleFactor);
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    for (int i = 0; i < len; ++i)
        d[i] = FromFloat<T, double>(s[i], scale, mode, lo, hi);
    return ippStsNoErr;
}

template <typename T>
IppStatus FromFloatN(const Ipp32f* s, T* d, int len, IppRoundMode mode, int scaleFactor) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    using F = std::conditional_t<(sizeof(T) < 4), float, double>;
    if (sizeof(T) < 4 && (scaleFactor <= -100 || scaleFactor >= 100)) {
        return FromFloatWide(s, d, len, mode, scaleFactor);
    }
    const F scale = static_cast<F>(Pow2(-scaleFactor));
    const F lo = static_cast<F>(std::numeric_limits<T>::min());
    const F hi = static_cast<F>(std::numeric_limits<T>::max());
    for (int i = 0; i < len; ++i)
        d[i] = FromFloat<T, F>(s[i], scale, mode, lo, hi);
    return ippStsNoErr;
}

template <typename T>
IppStatus Interleave(const T* const* src, int ch, int len, T* dst) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    if (ch < 1)
        return ippStsChannelErr;
    IPP_BAD_SIZE(len);
    for (int c = 0; c < ch; ++c)
        IPP_BAD_PTR(src[c]);
    if (ch == 2) {
        const T* a = src[0];
        const T* b = src[1];
        for (int i = 0; i < len; ++i) {
            dst[2 * i] = a[i];
            dst[2 * i + 1] = b[i];
        }
        return ippStsNoErr;
    }
    for (int c = 0; c < ch; ++c) {
        const T* s = src[c];
        for (int i = 0; i < len; ++i)
            dst[static_cast<size_t>(i) * ch + c] = s[i];
    }
    return ippStsNoErr;
}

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
    for (int c = 0; c < ch; ++c) {
        T* d = dst[c];
        for (int i = 0; i < len; ++i)
            d[i] = src[static_cast<size_t>(i) * ch + c];
    }
    return ippStsNoErr;
}

}  // namespace

extern "C" {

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
    return ToFloat(
        s, d, len, [](const Ipp16s* p, int i) { return p[i]; }, sf);
}
IppStatus ippsConvert_24s32f(const Ipp8u* s, Ipp32f* d, int len) {
    return ToFloat(
        s, d, len, [](const Ipp8u* p, int i) { return Load24(p + 3 * i); }, 0);
}
IppStatus ippsConvert_24s32f_Sfs(const Ipp8u* s, Ipp32f* d, int len, int sf) {
    return ToFloat(
        s, d, len, [](const Ipp8u* p, int i) { return Load24(p + 3 * i); }, sf);
}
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
    return FromFloatN(s, d, len, m, sf);
}
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* s, Ipp32s* d, int len, IppRoundMode m, int sf) {
    return FromFloatN(s, d, len, m, sf);
}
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
IppStatus ippsConvert_32f64f(const Ipp32f* s, Ipp64f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = s[i];
    return ippStsNoErr;
}
IppStatus ippsConvert_64f32f(const Ipp64f* s, Ipp32f* d, int len) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_SIZE(len);
    for (int i = 0; i < len; ++i)
        d[i] = static_cast<float>(s[i]);
    return ippStsNoErr;
}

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
