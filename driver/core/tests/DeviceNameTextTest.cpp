// The texts of the device's registry names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/config/DeviceNameText.h"

namespace {

// Checks that name texts are trimmed, limited in length and joined. This helper hands
// PrepareDeviceNameText a writable zero-terminated copy, because it edits in place, and ties the
// returned count to the length left.
std::u16string Prepared(std::u16string text) {
    std::vector<WCHAR> buffer(text.begin(), text.end());
    buffer.push_back(0);
    const ULONG n = PrepareDeviceNameText(buffer.data());
    std::u16string out(buffer.data());
    EXPECT_EQ(n, out.size());
    return out;
}

TEST(DeviceNameText, TrailingBlanksGoAndLongTextsAreEmptied) {
    EXPECT_EQ(Prepared(u"HX Generic Headset   "), u"HX Generic Headset");
    EXPECT_EQ(Prepared(u"  lead kept"), u"  lead kept");
    EXPECT_EQ(Prepared(u"   "), u"");
    EXPECT_EQ(Prepared(std::u16string(49, u'x')), std::u16string(49, u'x'));
    EXPECT_EQ(Prepared(std::u16string(50, u'x')), u"");
    // 53 characters go in and 49 come out: the limit applies to what is left after the trailing
    // blanks go.
    EXPECT_EQ(Prepared(std::u16string(49, u'x') + u"    "), std::u16string(49, u'x'));
    EXPECT_EQ(PrepareDeviceNameText(nullptr), 0u);
}

TEST(DeviceNameText, SeveralStreamsNameJoinsBoth) {
    WCHAR out[128];
    // 8 characters, a bracket, 18 characters and a bracket make 28; the terminator is not counted.
    EXPECT_EQ(FormatSeveralStreamsName(u"SPKOut00", u"HX Generic Headset", out, 128), 28u);
    EXPECT_EQ(std::u16string(out), u"SPKOut00(HX Generic Headset)");
    const std::u16string current(60, u'c'), product(37, u'p');
    // 60 + 37 + 2 brackets give 99, the longest accepted here; one more is refused although 128
    // would hold it.
    EXPECT_EQ(FormatSeveralStreamsName(current.c_str(), product.c_str(), out, 128), 99u);
    const std::u16string longer(38, u'p');
    EXPECT_EQ(FormatSeveralStreamsName(current.c_str(), longer.c_str(), out, 128), 0u);
    EXPECT_EQ(std::u16string(out), u"");
    EXPECT_EQ(FormatSeveralStreamsName(u"SPKOut00", u"HX", out, 8), 0u) << "does not fit";
    EXPECT_EQ(std::u16string(out), u"");
}

}  // namespace
