/*
 * Checks the string, number and message-queue helpers of the skin library, and the host object
 * through which the library makes skin paths and translates texts. The helpers are called directly
 * and share nothing between tests. The host is global state: the test that installs one has to
 * remove it again before its local host object goes away.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winuser.h>

#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/Utility.h"

namespace {

TEST(UtilityTest, FormatString) {
    EXPECT_EQ(FormatString(u"%s\\%d", u"C:", 7), u"C:\\7");
    // A null format gives an empty string.
    EXPECT_EQ(FormatString(nullptr), u"");
    EXPECT_EQ(FormatString(u"%s", u""), u"");
    EXPECT_EQ(FormatString(u""), u"");
}

TEST(UtilityTest, WideToMultiByte) {
    // Empty and null input both give null, not an empty buffer. Otherwise the caller owns the
    // result and frees it with delete[].
    EXPECT_EQ(WideToAnsi(u""), nullptr);
    EXPECT_EQ(WideToAnsi(nullptr), nullptr);
    char* ansi = WideToAnsi(u"caf\u00e9");
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "caf\xe9");
    delete[] ansi;
    char* utf8 = WideToMultiByte(u"\u4e2d", CP_UTF8);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "\xe4\xb8\xad");
    delete[] utf8;
}

TEST(UtilityTest, SplitStringDropsEmptyTokens) {
    EXPECT_EQ(SplitString(u",a,,b,", u","), (std::vector<std::u16string>{u"a", u"b"}));
    // Each character of the second argument separates on its own, so "; " splits at a semicolon
    // and at a space.
    EXPECT_EQ(SplitString(u"x;y z", u"; "), (std::vector<std::u16string>{u"x", u"y", u"z"}));
    EXPECT_TRUE(SplitString(u",,,", u",").empty());
    EXPECT_EQ(SplitString(u"whole", u","), std::vector<std::u16string>{u"whole"});
}

TEST(UtilityTest, ToUpperAsciiChangesOnlyLowerCaseAsciiLetters) {
    WCHAR text[] = u"ven_ab12\u00e9z";
    ToUpperAscii(text);
    // The é keeps its code, although it has an upper-case form outside ASCII.
    EXPECT_EQ(std::u16string(text), u"VEN_AB12\u00e9Z");
}

TEST(UtilityTest, IsFloatNearInSinglePrecision) {
    // The limit itself is outside: a difference of exactly 0.5 is not near.
    EXPECT_FALSE(IsFloatNear(1.0f, 1.5f, 0.5f));
    EXPECT_TRUE(IsFloatNear(1.0f, 1.25f, 0.5f));
    // In single precision 1.03f - 1.0f is about 0.02999997, just below 0.03f, so this pair counts
    // as near in either order.
    EXPECT_TRUE(IsFloatNear(1.0f, 1.03f, 0.03f));
    EXPECT_TRUE(IsFloatNear(1.03f, 1.0f, 0.03f));
}

TEST(UtilityTest, FlushMouseMessagesKeepsTheOthers) {
    const DWORD self = GetCurrentThreadId();
    MSG msg;
    // Peeking makes Windows create the queue, without which PostThreadMessageW would fail.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    const UINT posted[] = {0x0100, 0x0200, 0x0201, 0x020E, 0x020F, 0x0400, 0x0202};
    for (UINT m : posted)
        ASSERT_TRUE(PostThreadMessageW(self, m, 0, 0));
    EXPECT_EQ(FlushMouseMessages(), 0);
    std::vector<UINT> left;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        left.push_back(msg.message);
    // 0x0200 to 0x020E are taken out and 0x020F stays. What remains keeps its order.
    EXPECT_EQ(left, (std::vector<UINT>{0x0100, 0x020F, 0x0400}));
}

}  // namespace

namespace {

class CPrefixHost final : public ISkinHost {
public:
    std::u16string MakeSkinPath(const std::u16string& name) override { return u"S\\" + name; }
    std::u16string TranslateText(const std::u16string& text) override { return u"T:" + text; }
};

TEST(SkinHostTest, LibraryCallsGoToTheInstalledHost) {
    EXPECT_EQ(GetSkinHost()->MakeSkinPath(u"a.png"), u"a.png");
    EXPECT_EQ(GetSkinHost()->TranslateText(u"ml_X"), u"ml_X");
    CPrefixHost host;
    SetSkinHost(&host);
    EXPECT_EQ(GetSkinHost()->MakeSkinPath(u"a.png"), u"S\\a.png");
    EXPECT_EQ(GetSkinHost()->TranslateText(u"ml_X"), u"T:ml_X");
    SetSkinHost(nullptr);
    // Null brings back the default host, which returns its input unchanged.
    EXPECT_EQ(GetSkinHost()->TranslateText(u"ml_X"), u"ml_X");
}

}  // namespace
