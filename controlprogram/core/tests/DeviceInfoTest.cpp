/*
 * Checks the effect properties that a driver link serves by endpoint kind, and how they travel
 * between its tables and Profile.xml. Five simulated endpoints supply the kinds that properties
 * are read and set on. Each test starts a link through WithLink, makes its calls there and judges
 * the file on the simulated drive afterwards. Values find their rows by effect name, so one change
 * can show under several kinds. The test that swaps the file between two links also resets the
 * static tables first.
 */
#include <gtest/gtest.h>

#include "controlprogram/core/tests/DriverFixture.h"

namespace {

class DeviceInfoTest : public DriverTest {
protected:
    // Kinds 1, 12 and 7 go into list 0 and kinds 2 and 10 into list 1, all in state 1. Kinds 3 and
    // 5 have no endpoint here, and the tests below build on that.
    void SetUp() override {
        DriverTest::SetUp();
        const struct {
            ULONG id;
            LONG kind;
            int list;
        } endpoints[] = {{1, 1, 0}, {2, 12, 0}, {3, 7, 0}, {4, 2, 1}, {5, 10, 1}};
        for (const auto& e : endpoints) {
            vf::AddEndpoint(e.list, e.id, e.kind, 1);
            Usable(e.id);
        }
        Default(1);
    }
    // A nonzero result code is returned in place of the value, so an expected -1 below means that
    // the call failed. A 99 would mean that it reported success without writing anything.
    int Get(CDriverInstance& link, int kind, const char16_t* name) {
        int v = 99;
        void* out = &v;
        const int r = link.GetPropertyOnKind(kind, name, &out, 1, 4, nullptr, 0, 0, 0, 0);
        return r == 0 ? v : r;
    }
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(DeviceInfoTest, FirstStartWritesTheDefaults) {
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.GetDeviceInfo().GetModelName(), u"Backup");
        auto endpoints = link.GetDeviceInfo().GetEndpoints();
        // The twelve endpoints are rows of the table, not devices: SetUp added just five.
        ASSERT_EQ(endpoints.size(), 12u);
        EXPECT_TRUE(endpoints[9].effects.empty());   // "Aux"
        EXPECT_EQ(endpoints[1].effects.size(), 2u);  // "Speakers": volume and virtual speaker
    });
    const std::string file = Read("ProgramData/Vistaro/Profile.xml");
    ASSERT_FALSE(file.empty());
    // The file's encoding is the profile writer's; count through a narrow copy.
    std::string narrow;
    // Dropping the zero bytes turns two-byte ASCII text into plain text and leaves one-byte text
    // as it is, so the searches below work for either encoding.
    for (size_t i = 0; i < file.size(); ++i)
        if (file[i] != 0)
            narrow += file[i];
    EXPECT_EQ(Count(narrow, "<Endpoint "), 12u);
    EXPECT_NE(narrow.find("Backup"), std::string::npos);
    EXPECT_EQ(Count(narrow, "SPDIFInRCAVolume"), 0u);
}

TEST_F(DeviceInfoTest, FileValuesReachTheirRowsAndSetsRewriteTheFile) {
    WithLink([&](CDriverInstance&) {});  // writes the defaults
    std::string narrow;
    {
        const std::string file = Read("ProgramData/Vistaro/Profile.xml");
        for (char c : file)
            if (c)
                narrow += c;
    }
    ASSERT_FALSE(narrow.empty());
    // A profile of our own: MicInVolume's "__AABalance" 0 under an endpoint of no known name,
    // and a value of 5000 characters.
    std::string big(5000, '7');
    const std::string profile =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile Name=\"Mine\">"
        "<Endpoint Name=\"Nobody\" DataFlow=\"In\"><ApoEffect Name=\"MicInVolume\">"
        "<Property Name=\"\" Value=\"0\" UIName=\"__AABalance\"/></ApoEffect>"
        "<ApoEffect Name=\"VirtualSpeaker\"><Property Value=\"1\" UIName=\"__Clockwise\"/>"
        "<Property Value=\"" +
        big + "\" UIName=\"__Manual\"/></ApoEffect></Endpoint></Profile>\n";
    Write("ProgramData/Vistaro/Profile.xml", profile);
    // The call needs no link, as the tables belong to the class. It stands after the new file is
    // written and before the next link starts, so that the start takes its values from that file.
    CDeviceInfoSetting::ResetTables();
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // The profile names the endpoint "Nobody", yet kind 2 gets the 0 because the effect is
        // MicInVolume. Kind 10 has another effect and keeps its default of 1.
        EXPECT_EQ(Get(link, 2, u"__AABalance"), 0);
        EXPECT_EQ(Get(link, 10, u"__AABalance"), 1);
        EXPECT_EQ(Get(link, 12, u"__Clockwise"), 1);  // rows 2 and 15 share their records
        char16_t text[600];
        // With the buffer full of x, a NUL at index 511 must come from the call. The size of 1024
        // bytes is 512 characters, so the 5000 digits are cut to 511 and a terminator.
        std::fill(std::begin(text), std::end(text), u'x');
        void* out = text;
        EXPECT_EQ(link.GetPropertyOnKind(1, u"__Manual", &out, 3, 1024, nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(std::u16string(text).size(), 511u);

        EXPECT_EQ(Get(link, 7, u"__AABalance"), -1);
        const int zero = 0;
        // Set through kind 12 and read back through kind 1, so the write must reach both speaker
        // rows.
        EXPECT_EQ(link.SetPropertyOnKind(12, u"__FrontBalance", &zero, 1, 4, nullptr, 0, 0), 0);
        EXPECT_EQ(Get(link, 1, u"__FrontBalance"), 0);
        const int one = 1;
        // A set on kind 3, which has no endpoint, answers 100 and not the -1 of a failed read.
        EXPECT_EQ(link.SetPropertyOnKind(3, u"__Clockwise", &one, 1, 4, nullptr, 0, 0), 100);
        EXPECT_EQ(link.SetPropertyOnKind(7, u"__Clockwise", &one, 1, 4, nullptr, 0, 0), 0);
        // A string set reads at most 512 characters up to the first NUL.
        std::vector<char16_t> longText(1024 / 2, u'5');
        longText.back() = u'5';
        EXPECT_EQ(link.SetPropertyOnKind(7, u"__Manual", longText.data(), 3, 1024, nullptr, 0, 0),
                  0);
        auto endpoints = link.GetDeviceInfo().GetEndpoints();
        // The indices are table positions: property 3 is "__Manual" and property 2 is
        // "__Clockwise", whose integer 1 is stored as text. A stored string may fill all 512
        // characters, while a read gives up one for the NUL.
        EXPECT_EQ(endpoints[7].effects[1].properties[3].strValue.size(), 512u);
        EXPECT_EQ(endpoints[7].effects[1].properties[2].strValue, u"1");
    });
    std::string rewritten;
    for (char c : Read("ProgramData/Vistaro/Profile.xml"))
        if (c)
            rewritten += c;
    // "__FrontBalance" 0 under both "SpeakerVolume" and "SpeakerQuarterVolume".
    EXPECT_EQ(Count(rewritten, "Value=\"0\" UIName=\"__FrontBalance\""), 2u);
    // The name "Mine" from our profile is not carried over; the rewritten file has the built-in
    // model name.
    EXPECT_NE(rewritten.find("Name=\"Backup\""), std::string::npos);
}

TEST_F(DeviceInfoTest, KindsWithoutRowsAndBrokenFiles) {
    Write("ProgramData/Vistaro/Profile.xml", "<Profile><Endpoint");
    vf::AddEndpoint(1, 9, 5, 1);
    Usable(9);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // Kind 5 now has a usable endpoint but no table row, and that alone makes the read fail.
        EXPECT_EQ(Get(link, 5, u"__Balance"), -1);
        EXPECT_EQ(Get(link, 2, u"__AABalance"), 1);
    });
    // The broken file was written anew from the tables, and kept beside it for recovery.
    EXPECT_NE(Read("ProgramData/Vistaro/Profile.xml").size(), 19u);
    EXPECT_EQ(Read("ProgramData/Vistaro/Profile.xml.bad"), "<Profile><Endpoint");
    // A good file keeps no copy.
    Write("ProgramData/Vistaro/Profile.xml.bad", "older");
    // The profile is well formed by now, so this start must leave the older copy as it is.
    WithLink([&](CDriverInstance&) {});
    EXPECT_EQ(Read("ProgramData/Vistaro/Profile.xml.bad"), "older");
}

}  // namespace
