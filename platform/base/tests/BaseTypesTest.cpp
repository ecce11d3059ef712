/*
 * Checks that GUID text parses, prints and compares consistently, with the literal form tested at
 * compile time, and that the wave format structures and character tags have the byte layout their
 * readers expect.
 */
#include <mmreg.h>

#include <gtest/gtest.h>

TEST(Guid, LiteralTextRoundTripAndCompare) {
    constexpr GUID g = HX_GUID("3D74C154-6823-418C-985F-FA3D78C97C61");
    static_assert(g.Data1 == 0x3D74C154 && g.Data2 == 0x6823 && g.Data4[7] == 0x61);
    EXPECT_EQ(GuidToString(g), "{3D74C154-6823-418C-985F-FA3D78C97C61}");

    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{3d74c154-6823-418c-985f-fa3d78c97c61}", true},
        {"3D74C154-6823-418C-985F-FA3D78C97C61", true},
        {"{3D74C154-6823-418C-985F-FA3D78C97C6}", false},
        {"{3D74C154+6823-418C-985F-FA3D78C97C61}", false},
        {"{3D74C154-6823-418C-985F-FA3D78C97C6G}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The all-zero start differs from g, so a refused text passes the inequality below when
        // the output is left alone.
        GUID parsed = HX_GUID("00000000-0000-0000-0000-000000000000");
        EXPECT_EQ(GuidFromString(c.text, &parsed), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(parsed, g) << c.text;
        else EXPECT_NE(parsed, g) << c.text;
    }
    EXPECT_NE(g, KSDATAFORMAT_SUBTYPE_PCM);
    GUID unused{};
    // Null text must be refused like malformed text.
    EXPECT_FALSE(GuidFromString(nullptr, &unused));
}

TEST(WaveFormat, LayoutsAndSubtypes) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Samples.wValidBitsPerSample = 24;
    x.dwChannelMask = KSAUDIO_SPEAKER_7POINT1_SURROUND;
    // The 24-byte record is a prefix of the extensible form.
    const auto* r = reinterpret_cast<const WaveFormatRecord*>(&x);
    EXPECT_EQ(r->wValidBitsPerSample, 24);
    EXPECT_EQ(r->dwChannelMask, 0x63Fu);
    EXPECT_EQ(GuidToString(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), "{00000003-0000-0010-8000-00AA00389B71}");
    // The first character is the lowest byte: 'W' is 0x57 at the bottom and the trailing space
    // 0x20 at the top.
    EXPECT_EQ(HX_TAG("Wdm "), 0x206D6457u);
}
