// Family choice, component id and string descriptor texts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ksmedia.h>

#include "driver/core/config/DeviceIdentity.h"

namespace {

// Checks three steps of identifying a device: choosing its family from protocol and product text,
// building the component id from its USB ids, and turning a string descriptor reply into
// terminated text. They are independent of each other, and each is tested with literal values.
// This helper passes a null text on with length 0, which stands for a device whose product string
// was not read.
EDeviceFamily Choose(UCHAR protocol, const char* text) {
    return ChooseDeviceFamily(protocol, text, text ? ULONG(std::strlen(text)) : 0);
}

TEST(DeviceIdentity, FamilyChoiceOverTheCatalogueTexts) {
    struct Case {
        UCHAR Protocol;
        const char* Text;
        EDeviceFamily Family;
    } cases[] = {
        {0x20, nullptr, FamilyAudioClass20},  {0x20, "HXG Surround", FamilyAudioClass20},
        {0x10, "HXA1 Generic", FamilyNone},   {0, nullptr, FamilyGeneric},
        {0, "HXA1 Generic", FamilyGeneric},   {0, "HXB1 Generic", FamilyGeneric},
        {0, "HXC100 Generic", FamilyGeneric}, {0, "HXG Surround", FamilyGpio},
        {0, "HXGV1 Vendor", FamilyGpio},      {0, "HXV1 Vendor", FamilyVendor1},
        {0, "HXV2 Vendor", FamilyVendor2},    {0, "HXPHON Processor", FamilyHeadphone},
        {0, "HXPHO", FamilyGeneric},          {0, "HX Digital Out", FamilyGeneric},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Choose(c.Protocol, c.Text), c.Family) << (c.Text ? c.Text : "(none)");
    EXPECT_FALSE(FamilyNeedsProductString(0x20));
    EXPECT_TRUE(FamilyNeedsProductString(0));
}

TEST(DeviceIdentity, ComponentIdFromTheIds) {
    KSCOMPONENTID id;
    // The fill pattern shows that the fields expected to be zero are really written.
    std::memset(&id, 0xCC, sizeof id);
    FillUsbAudioComponentId(0x0001, 0x0002, &id);
    // The ids are added to the first field of fixed GUIDs: vendor 1 turns 4E1CECD2 into 4E1CECD3,
    // and product 2 turns ABCC5A5E into ABCC5A60.
    EXPECT_EQ(id.Manufacturer.Data1, 0x4E1CECD3u);
    EXPECT_EQ(id.Product.Data1, 0xABCC5A60u);
    EXPECT_EQ(GuidToString(id.Manufacturer), "{4E1CECD3-1679-463B-A72F-A5BF64C86EBA}");
    EXPECT_EQ(GuidToString(id.Product), "{ABCC5A60-C263-463B-A72F-A5BF64C86EBA}");
    EXPECT_TRUE(IsEqualGUID(id.Component, KSCOMPONENTID_USBAUDIO));
    EXPECT_TRUE(IsEqualGUID(id.Name, GUID{}));
    EXPECT_EQ(id.Version, 0u);
    EXPECT_EQ(id.Revision, 0u);
}

// Builds a string descriptor with type 3 and UTF-16 text, low byte first. A bLength of 0 means the
// true length, 2 + 2 * 4 = 10 for "HXA1"; another value makes the header disagree with the text.
std::vector<UCHAR> StringReply(const std::u16string& text, UCHAR bLength = 0) {
    std::vector<UCHAR> r = {UCHAR(bLength ? bLength : 2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        r.push_back(UCHAR(c));
        r.push_back(UCHAR(c >> 8));
    }
    return r;
}

TEST(DeviceIdentity, StringDescriptorTextsAreCutAndTerminated) {
    // The shortest limit wins. Seven received bytes leave five after the header, which is two
    // whole characters, "HX"; a capacity of 4 leaves three characters and the terminator, "HXA".
    struct Case {
        const char* What;
        std::vector<UCHAR> Reply;
        ULONG Received;  // 0: the whole reply
        ULONG Capacity;
        NTSTATUS Status;
        std::u16string Text;
    } cases[] = {
        {"whole", StringReply(u"HXA1"), 0, 52, STATUS_SUCCESS, u"HXA1"},
        {"bLength shorter", StringReply(u"HXA1 Generic", 10), 0, 52, STATUS_SUCCESS, u"HXA1"},
        {"reply shorter", StringReply(u"HXA1 Generic"), 7, 52, STATUS_SUCCESS, u"HX"},
        {"buffer shorter", StringReply(u"HXA1 Generic"), 0, 4, STATUS_SUCCESS, u"HXA"},
        {"empty", StringReply(u""), 0, 52, STATUS_SUCCESS, u""},
        {"odd bLength", StringReply(u"HXA1", 9), 0, 52, STATUS_DEVICE_DATA_ERROR, u""},
        {"bLength 0", StringReply(u"HXA1", 0x100 - 0x100), 1, 52, STATUS_DEVICE_DATA_ERROR, u""},
        {"one byte", StringReply(u"HXA1"), 1, 52, STATUS_DEVICE_DATA_ERROR, u""},
        {"not a string",
         {10, 2, 'H', 0, 'X', 0, 'A', 0, '1', 0},
         0,
         52,
         STATUS_DEVICE_DATA_ERROR,
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // No element is zero beforehand, so reading the text back depends on the terminator being
        // written, also when the reply is refused. The preset 99 does the same for the length.
        std::vector<WCHAR> text(c.Capacity, u'#');
        ULONG n = 99;
        const ULONG received = c.Received ? c.Received : ULONG(c.Reply.size());
        EXPECT_EQ(CopyStringDescriptorText(c.Reply.data(), received, text.data(), c.Capacity, &n),
                  c.Status);
        EXPECT_EQ(std::u16string(text.data()), c.Text);
        EXPECT_EQ(n, c.Text.size());
    }
    // Written by hand, because StringReply replaces a bLength of 0 with the true length.
    std::vector<UCHAR> zero = {0, 3};
    WCHAR t[4];
    EXPECT_EQ(CopyStringDescriptorText(zero.data(), 2, t, 4, nullptr), STATUS_DEVICE_DATA_ERROR);
}

}  // namespace
