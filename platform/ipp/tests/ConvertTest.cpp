// Sample conversions against their definition in double precision, and interleaving.
#include <ipp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The definition: scale by 2^-sf in double, round as the mode says, saturate.
double Reference(float x, int sf, IppRoundMode mode, double lo, double hi) {
    // NaN has to be handled first: every comparison with it is false, so the clamp at the end
    // would turn it into lo instead of 0.
    if (std::isnan(x))
        return 0.0;
    // A negative sf scales up: with sf = -15 an input of 0.5 becomes 16384. The float widens to
    // double exactly, so the scaling adds no rounding of its own.
    double v = std::ldexp(static_cast<double>(x), -sf);
    switch (mode) {
        case ippRndZero:
            v = std::trunc(v);
            break;
        case ippRndFinancial:
            // Ties go away from zero. The rounding works on the magnitude and the sign is put back
            // afterwards, so 2.5 gives 3 and -2.5 gives -3.
            v = std::copysign(std::floor(std::fabs(v) + 0.5), v);
            break;
        default: {
            double f = std::floor(v);
            double r = v - f;
            // Ties go to the even neighbour: 2.5 has f = 2 and stays 2, 1.5 has f = 1 and becomes
            // 2, -2.5 has f = -3 and becomes -2. For an infinity r is NaN, both comparisons fail,
            // and f + 1 is still the same infinity, left for the clamp.
            v = r > 0.5 ? f + 1 : r < 0.5 ? f : (std::fmod(f, 2.0) == 0.0 ? f : f + 1);
        }
    }
    // Clamping comes after rounding, so a value that rounds up past hi still ends at hi.
    return std::min(hi, std::max(lo, v));
}

// Inputs around full scale, around the rounding ties of one step, and past full scale.
std::vector<float> Inputs(int bits) {
    // One integer step when full scale is 1.0, for example 1/32768 for 16 bits.
    const double lsb = std::ldexp(1.0, -(bits - 1));
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            1.5f,
                            -1.5f,
                            2.0f,
                            -2.0f,
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    // With sf = -(bits - 1) these scale back to exactly k, so the halves are true ties and the
    // modes disagree on them.
    for (double k : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.25, 0.75, -0.75, 100.5, -100.5})
        v.push_back(static_cast<float>(k * lsb));
    // Just below and above full scale.
    v.push_back(static_cast<float>(1.0 - lsb));
    // For 8 bits this scales to 127.5, which rounding to nearest takes to 128 and saturation
    // brings back to 127. At 32 bits a float cannot hold the offset, and the cast gives 1.0.
    v.push_back(static_cast<float>(1.0 - 0.5 * lsb));
    v.push_back(static_cast<float>(-1.0 + 0.5 * lsb));
    v.push_back(0.3f);
    v.push_back(-0.7f);
    return v;
}

// Reads a packed little-endian 24-bit sample. Moving it to the top of the word puts its sign in
// bit 31, and the arithmetic shift back copies that sign down: 00 00 80 gives -8388608.
int32_t Load24(const Ipp8u* p) {
    uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

// One width and scale factor to test. The test body picks the conversion from bits, and any value
// other than 8, 16 or 24 ends up in the 32-bit branch.
struct FromFloatCase {
    const char* name;
    int bits;
    int sf;
};

class FromFloat : public ::testing::TestWithParam<FromFloatCase> {};

TEST_P(FromFloat, MatchesDefinitionForEveryRoundingMode) {
    const FromFloatCase c = GetParam();
    const std::vector<float> in = Inputs(c.bits);
    const int n = static_cast<int>(in.size());
    // Both limits are exact in double, even 2147483647 for 32 bits.
    const double hi = std::ldexp(1.0, c.bits - 1) - 1, lo = -std::ldexp(1.0, c.bits - 1);
    for (IppRoundMode mode : {ippRndZero, ippRndNear, ippRndFinancial}) {
        if (c.bits == 24 && mode != ippRndNear)
            continue;  // the 24-bit form rounds to nearest
        // Results of every width are gathered as double, which holds each of these integers
        // exactly, so a single exact comparison serves all branches.
        std::vector<double> got(n);
        if (c.bits == 8) {
            std::vector<Ipp8s> d(n);
            ASSERT_EQ(ippsConvert_32f8s_Sfs(in.data(), d.data(), n, mode, c.sf), ippStsNoErr);
            for (int i = 0; i < n; ++i)
                got[i] = d[i];
        } else if (c.bits == 16) {
            std::vector<Ipp16s> d(n);
            ASSERT_EQ(ippsConvert_32f16s_Sfs(in.data(), d.data(), n, mode, c.sf), ippStsNoErr);
            for (int i = 0; i < n; ++i)
                got[i] = d[i];
        } else if (c.bits == 24) {
            // Packed output takes three bytes per sample, hence the 3 * i offsets below.
            std::vector<Ipp8u> d(3 * n);
            ASSERT_EQ(ippsConvert_32f24s_Sfs(in.data(), d.data(), n, c.sf), ippStsNoErr);
            for (int i = 0; i < n; ++i)
                got[i] = Load24(&d[3 * i]);
        } else {
            std::vector<Ipp32s> d(n);
            ASSERT_EQ(ippsConvert_32f32s_Sfs(in.data(), d.data(), n, mode, c.sf), ippStsNoErr);
            for (int i = 0; i < n; ++i)
                got[i] = d[i];
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(got[i], Reference(in[i], c.sf, mode, lo, hi))
                << c.name << " mode " << mode << " input " << in[i];
    }
}

// The first four cases map 1.0 to full scale. With sf = 0 the inputs are taken as integer values,
// and with sf = 2 they are divided by 4, so 2.0 becomes the tie 0.5.
INSTANTIATE_TEST_SUITE_P(
    AllWidths, FromFloat,
    ::testing::Values(FromFloatCase{"8s", 8, -7}, FromFloatCase{"16s", 16, -15},
                      FromFloatCase{"24s", 24, -23}, FromFloatCase{"32s", 32, -31},
                      FromFloatCase{"16s unscaled", 16, 0}, FromFloatCase{"16s sf+2", 16, 2}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in these names, and they must be
        // unique: "16s sf+2" becomes "16s_sf_2".
        std::string s = info.param.name;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

TEST(Convert, FullScaleFixedPoints) {
    // The values the format chains rely on, spelled out.
    const float in[] = {1.5f, 1.0f, -1.0f, -1.5f, 0.99998474f};
    Ipp16s s16[5];
    ASSERT_EQ(ippsConvert_32f16s_Sfs(in, s16, 5, ippRndZero, -15), ippStsNoErr);
    EXPECT_EQ(s16[0], 32767);
    // 1.0 scales to 32768, one past the largest value, so it saturates, while -1.0 fits exactly.
    EXPECT_EQ(s16[1], 32767);
    EXPECT_EQ(s16[2], -32768);
    EXPECT_EQ(s16[3], -32768);
    // This input scales to 32767.5, which truncation takes to 32767 without needing the clamp.
    EXPECT_EQ(s16[4], 32767);
    Ipp32s s32[5];
    ASSERT_EQ(ippsConvert_32f32s_Sfs(in, s32, 5, ippRndZero, -31), ippStsNoErr);
    EXPECT_EQ(s32[0], INT32_MAX);
    EXPECT_EQ(s32[1], INT32_MAX);
    EXPECT_EQ(s32[2], INT32_MIN);
    Ipp8u s24[15];
    ASSERT_EQ(ippsConvert_32f24s_Sfs(in, s24, 5, -23), ippStsNoErr);
    EXPECT_EQ(Load24(s24), 8388607);
    EXPECT_EQ(Load24(s24 + 6), -8388608);
    // The raw bytes of the third sample pin the storage order, lowest byte first, independently of
    // Load24.
    EXPECT_EQ(s24[6], 0x00);
    EXPECT_EQ(s24[7], 0x00);
    EXPECT_EQ(s24[8], 0x80);
}

TEST(Convert, ToFloatWithScaleFactors) {
    const Ipp16s s16[] = {-32768, -1, 0, 1, 32767};
    const Ipp32s s32[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    const Ipp8u s8u[] = {0, 127, 128, 129, 255};
    const Ipp8s s8s[] = {-128, -1, 0, 1, 127};
    // -8388608, -1, 0, 1, 8388607 packed
    const Ipp8u s24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0x7F};
    const int32_t v24[] = {-8388608, -1, 0, 1, 8388607};
    float d[5];
    // In this direction too a positive sf divides: -32768 with sf = 15 gives -1.0, and sf = -3
    // multiplies by 8.
    for (int sf : {0, 15, 23, 31, -3}) {
        ASSERT_EQ(ippsConvert_16s32f_Sfs(s16, d, 5, sf), ippStsNoErr);
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(d[i], static_cast<float>(std::ldexp(s16[i], -sf)));
        ASSERT_EQ(ippsConvert_32s32f_Sfs(s32, d, 5, sf), ippStsNoErr);
        // INT32_MAX has no exact float, so the expected value is computed in double and rounded
        // once, by the cast.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(d[i], static_cast<float>(std::ldexp(static_cast<double>(s32[i]), -sf)));
        ASSERT_EQ(ippsConvert_24s32f_Sfs(s24, d, 5, sf), ippStsNoErr);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(d[i], static_cast<float>(std::ldexp(static_cast<double>(v24[i]), -sf)));
    }
    ASSERT_EQ(ippsConvert_24s32f(s24, d, 5), ippStsNoErr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[i], static_cast<float>(v24[i]));
    // Bytes from 128 up must stay positive, unlike in the signed conversion that follows.
    ASSERT_EQ(ippsConvert_8u32f(s8u, d, 5), ippStsNoErr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[i], s8u[i]);
    ASSERT_EQ(ippsConvert_8s32f(s8s, d, 5), ippStsNoErr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[i], s8s[i]);
    ASSERT_EQ(ippsConvert_16s32f(s16, d, 5), ippStsNoErr);
    EXPECT_EQ(d[0], -32768.0f);
}

TEST(Convert, RoundTripsKeepEveryInteger) {
    std::vector<Ipp16s> s(65536), back(65536);
    for (int i = 0; i < 65536; ++i)
        s[i] = static_cast<Ipp16s>(i - 32768);
    std::vector<float> f(65536);
    ASSERT_EQ(ippsConvert_16s32f_Sfs(s.data(), f.data(), 65536, 15), ippStsNoErr);
    // Truncation is enough here because every 16-bit value divided by 32768 is exact in float and
    // scales back to a whole number.
    ASSERT_EQ(ippsConvert_32f16s_Sfs(f.data(), back.data(), 65536, ippRndZero, -15), ippStsNoErr);
    EXPECT_EQ(s, back);
    std::vector<Ipp8u> p24(3 * 1000), q24(3 * 1000);
    // The multiplier is odd, so the wrapped bytes run through all 256 values, and the samples take
    // both signs.
    for (int i = 0; i < 3000; ++i)
        p24[i] = static_cast<Ipp8u>(i * 37 + 11);
    std::vector<float> g(1000);
    ASSERT_EQ(ippsConvert_24s32f_Sfs(p24.data(), g.data(), 1000, 23), ippStsNoErr);
    ASSERT_EQ(ippsConvert_32f24s_Sfs(g.data(), q24.data(), 1000, -23), ippStsNoErr);
    EXPECT_EQ(p24, q24);
}

TEST(Convert, UnsignedEightBitSaturates) {
    const float in[] = {-1.0f, 0.0f, 1.0f, 255.4f, 255.5f, 300.0f};
    Ipp8u d[6];
    ASSERT_EQ(ippsConvert_32f8u_Sfs(in, d, 6, ippRndNear, 0), ippStsNoErr);
    // 255.5 is a tie that goes to the even 256 and then saturates to 255; -1 is held at 0.
    const Ipp8u want[] = {0, 0, 1, 255, 255, 255};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d[i], want[i]) << i;
}

// Interleaves known planes, checks the layout, then splits them again. A failed ASSERT leaves only
// this helper, so the calling loop goes on to the next case.
template <typename T>
void InterleaveRoundTrip(int ch, int frames) {
    std::vector<std::vector<T>> planes(ch, std::vector<T>(frames));
    std::vector<const T*> in(ch);
    for (int c = 0; c < ch; ++c) {
        // Each value encodes its channel and frame, distinct while frames stays at or below 1000.
        // With 8 channels the largest is 7036, which fits 16 bits.
        for (int i = 0; i < frames; ++i)
            planes[c][i] = static_cast<T>(c * 1000 + i);
        in[c] = planes[c].data();
    }
    std::vector<T> inter(static_cast<size_t>(ch) * frames);
    std::vector<std::vector<T>> out(ch, std::vector<T>(frames));
    std::vector<T*> outp(ch);
    for (int c = 0; c < ch; ++c)
        outp[c] = out[c].data();
    // The branch not taken must be discarded at compile time, since its call would not accept
    // pointers to T.
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(ippsInterleave_32f(in.data(), ch, frames, inter.data()), ippStsNoErr);
        // Channels vary fastest: with 3 channels, element 7 is channel 1 of frame 2, so it holds
        // 1002.
        for (size_t i = 0; i < inter.size(); ++i)
            ASSERT_EQ(inter[i], static_cast<T>((i % ch) * 1000 + i / ch));
        ASSERT_EQ(ippsDeinterleave_32f(inter.data(), ch, frames, outp.data()), ippStsNoErr);
    } else {
        ASSERT_EQ(ippsInterleave_16s(in.data(), ch, frames, inter.data()), ippStsNoErr);
        for (size_t i = 0; i < inter.size(); ++i)
            ASSERT_EQ(inter[i], static_cast<T>((i % ch) * 1000 + i / ch));
        ASSERT_EQ(ippsDeinterleave_16s(inter.data(), ch, frames, outp.data()), ippStsNoErr);
    }
    EXPECT_EQ(out, planes) << ch << " channels";
}

TEST(Interleave, RoundTripsOneToEightChannels) {
    // Neither 37 nor 29 is a multiple of 2 to 8, so work done in blocks of those sizes leaves a
    // remainder.
    for (int ch = 1; ch <= 8; ++ch) {
        InterleaveRoundTrip<float>(ch, 37);
        InterleaveRoundTrip<Ipp16s>(ch, 29);
    }
}

TEST(Interleave, RejectsBadArguments) {
    float a[4] = {}, b[8] = {};
    // Only the second channel pointer is null, so the check has to look at the entries and not
    // just at the array.
    const float* in[2] = {a, nullptr};
    float* out[2] = {a, nullptr};
    EXPECT_EQ(ippsInterleave_32f(in, 2, 4, b), ippStsNullPtrErr);
    EXPECT_EQ(ippsDeinterleave_32f(b, 2, 4, out), ippStsNullPtrErr);
    // With the pointer made valid, each call below has a single bad argument and so one expected
    // status.
    in[1] = a;
    EXPECT_EQ(ippsInterleave_32f(in, 0, 4, b), ippStsChannelErr);
    EXPECT_EQ(ippsInterleave_32f(in, 2, 0, b), ippStsSizeErr);
    EXPECT_EQ(ippsInterleave_32f(nullptr, 2, 4, b), ippStsNullPtrErr);
}

}  // namespace
