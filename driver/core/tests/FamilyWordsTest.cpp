// The words the families set from quirk rows, product models and vendor registers.
#include <cstring>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "driver/core/config/FamilyWords.h"

namespace {

// Vendor registers by (request, register); a missing one fails its read.
struct FakeRegisters {
    // A row such as {{2, 0x51}, 0x1F} makes request 2 on register 0x51 return 0x1F; the same
    // register under another request is a different key.
    std::map<std::pair<UCHAR, USHORT>, UCHAR> Values;
    // Rows that expect STATUS_DEVICE_NOT_CONNECTED rely on this value coming back through
    // SetGenericFamilyWords unchanged.
    NTSTATUS Failure = STATUS_DEVICE_NOT_CONNECTED;
    // Counts failed lookups too, so zero means that no read was even attempted.
    int Reads = 0;

    // Static, so that its address can be passed as a plain callback; context must point to a
    // FakeRegisters, because the cast is unchecked.
    static NTSTATUS Read(PVOID context, UCHAR request, USHORT reg, PUCHAR value) {
        auto* self = static_cast<FakeRegisters*>(context);
        ++self->Reads;
        auto it = self->Values.find({request, reg});
        // A miss returns before *value is written, so the code under test has only the status to
        // go by.
        if (it == self->Values.end())
            return self->Failure;
        *value = it->second;
        return STATUS_SUCCESS;
    }
};

struct WordsResult {
    NTSTATUS Status;
    SFamilyWords Words;
};

// Takes regs by reference so that the caller can look at Reads after the call.
WordsResult Generic(NTSTATUS stringStatus, const char* text, EDeviceQuirk quirk,
                    FakeRegisters& regs) {
    WordsResult r{};
    // Starting from ones makes an expected zero meaningful: if the call left the words alone, the
    // {0, 0, 0} rows would see 1 and fail.
    r.Words = {1, 1, 1};
    // The length leaves out the terminating null, and null text goes in with length 0 because
    // strlen must not be given a null pointer.
    r.Status = SetGenericFamilyWords(stringStatus, text, text ? ULONG(std::strlen(text)) : 0, quirk,
                                     &FakeRegisters::Read, &regs, &r.Words);
    return r;
}

// The text picks the model and the quirk then varies the result: with 0x1F in register 0x51, "HXB1
// Generic" gives 0x3E10A0 without a quirk but 0x3E00A5 under Q3. For model 0c, 0x02 in register
// 0x20 turns success into STATUS_UNSUCCESSFUL, while 0xFD, which has that bit clear, passes.
TEST(FamilyWords, GenericFamilyByModelAndRegisters) {
    struct Case {
        const char* What;
        NTSTATUS StringStatus;
        // Null in the rows without a string, where StringStatus is a failure and the quirk alone
        // decides: Q1 and Q2 still succeed, while Q8 gets the string's own status back.
        const char* Text;
        EDeviceQuirk Quirk;
        // When empty, any read fails, so a row that succeeds with it does not depend on a register
        // value.
        std::map<std::pair<UCHAR, USHORT>, UCHAR> Registers;
        NTSTATUS Status;
        SFamilyWords Words;  // checked on success
    } cases[] = {
        {"model 0a", STATUS_SUCCESS, "HXA1 Generic", QuirkNone, {}, STATUS_SUCCESS, {0, 0, 0}},
        {"model 0b, 0x1F",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkNone,
         {{{2, 0x51}, 0x1F}},
         STATUS_SUCCESS,
         {0x3E10A0, 0, 65}},
        {"model 0b, other",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkNone,
         {{{2, 0x51}, 0x1E}},
         STATUS_SUCCESS,
         {0, 0, 0}},
        {"Q3",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkQ3,
         {{{2, 0x51}, 0x1F}},
         STATUS_SUCCESS,
         {0x3E00A5, 0, 65}},
        {"Q4",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkQ4,
         {{{2, 0x51}, 0x1F}},
         STATUS_SUCCESS,
         {0x3E00A0, 0, 65}},
        {"Q5",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkQ5,
         {{{2, 0x51}, 0x1F}},
         STATUS_SUCCESS,
         {0x3E00A4, 0, 64}},
        {"model 0b, read fails",
         STATUS_SUCCESS,
         "HXB1 Generic",
         QuirkNone,
         {},
         STATUS_DEVICE_NOT_CONNECTED,
         {}},
        {"model 0c, r = 8",
         STATUS_SUCCESS,
         "HXC100 Generic",
         QuirkNone,
         {{{0, 0x1A}, 0x08}, {{0, 0x20}, 0x00}},
         STATUS_SUCCESS,
         {0x3E087, 0, 0}},
        {"model 0c, r = 14",
         STATUS_SUCCESS,
         "HXC100 Generic",
         QuirkNone,
         {{{0, 0x1A}, 0xFF}, {{0, 0x20}, 0xFD}},
         STATUS_SUCCESS,
         {0x3E087, 0, 2}},
        {"model 0c, bit 2 set",
         STATUS_SUCCESS,
         "HXC100 Generic",
         QuirkNone,
         {{{0, 0x1A}, 0x08}, {{0, 0x20}, 0x02}},
         STATUS_UNSUCCESSFUL,
         {}},
        {"model 0c, r = 6",
         STATUS_SUCCESS,
         "HXC100 Generic",
         QuirkNone,
         {{{0, 0x1A}, 0x06}, {{0, 0x20}, 0x00}},
         STATUS_UNSUCCESSFUL,
         {}},
        {"model 0c, 0x20 fails",
         STATUS_SUCCESS,
         "HXC100 Generic",
         QuirkNone,
         {{{0, 0x1A}, 0x08}},
         STATUS_DEVICE_NOT_CONNECTED,
         {}},
        {"model 0d", STATUS_SUCCESS, "HXD100 Generic", QuirkNone, {}, STATUS_SUCCESS, {0, 0, 0}},
        {"other text", STATUS_SUCCESS, "Anything", QuirkQ8, {}, STATUS_SUCCESS, {0, 0, 0}},
        {"no string, Q1", STATUS_UNSUCCESSFUL, nullptr, QuirkQ1, {}, STATUS_SUCCESS, {0x24, 0, 0}},
        {"no string, Q2",
         STATUS_UNSUCCESSFUL,
         nullptr,
         QuirkQ2,
         {},
         STATUS_SUCCESS,
         {0x3C0264, 12, 0}},
        {"no string, other", STATUS_CANCELLED, nullptr, QuirkQ8, {}, STATUS_CANCELLED, {}},
    };
    for (const Case& c : cases) {
        // Puts the row's name into failure messages, since the EXPECT checks carry on to later
        // rows.
        SCOPED_TRACE(c.What);
        FakeRegisters regs;
        regs.Values = c.Registers;
        WordsResult r = Generic(c.StringStatus, c.Text, c.Quirk, regs);
        EXPECT_EQ(r.Status, c.Status);
        // Failing rows hold an empty Words that promises nothing about the output, so only the
        // status is compared there.
        if (NT_SUCCESS(c.Status)) {
            EXPECT_EQ(r.Words.FeatureWord, c.Words.FeatureWord);
            EXPECT_EQ(r.Words.PartnerWord, c.Words.PartnerWord);
            EXPECT_EQ(r.Words.RecordWord24, c.Words.RecordWord24);
        }
    }
}

TEST(FamilyWords, OnlyModels0bAnd0cReadRegisters) {
    for (const char* text : {"HXA1 Generic", "HXD100 x", "HX Generic Headset"}) {
        FakeRegisters regs;
        // The result is dropped on purpose; only the read count matters here.
        Generic(STATUS_SUCCESS, text, QuirkNone, regs);
        EXPECT_EQ(regs.Reads, 0) << text;
    }
    FakeRegisters regs;
    Generic(STATUS_UNSUCCESSFUL, nullptr, QuirkQ1, regs);
    EXPECT_EQ(regs.Reads, 0);
}

TEST(FamilyWords, VendorAndHeadphoneFamilies) {
    // One object is reused by every call below, so the order matters: the vendor 2 call leaves
    // PartnerWord at 12, and the first headphone row passes only if that is overwritten with 0.
    SFamilyWords w{};
    SetVendor1FamilyWords(QuirkQ6, &w);
    EXPECT_EQ(w.FeatureWord, 0x24u);
    SetVendor1FamilyWords(QuirkNone, &w);
    EXPECT_EQ(w.FeatureWord, 0xFu);
    SetVendor2FamilyWords(&w);
    EXPECT_EQ(w.FeatureWord, 0x3FE02Fu);
    EXPECT_EQ(w.PartnerWord, 12u);
    struct Case {
        EDeviceQuirk Quirk;
        // The quirk counts only for version 1, where Q7 turns 0x3E1084 and 64 into 0x3E0084 and
        // 65; version 2 expects 0x20006, 8 and 0 either way.
        ULONG Version;
        SFamilyWords Words;
    } cases[] = {{QuirkNone, 1, {0x3E1084, 0, 64}},
                 {QuirkQ7, 1, {0x3E0084, 0, 65}},
                 {QuirkNone, 2, {0x20006, 8, 0}},
                 {QuirkQ7, 2, {0x20006, 8, 0}}};
    for (const Case& c : cases) {
        SetHeadphoneFamilyWords(c.Quirk, c.Version, &w);
        EXPECT_EQ(w.FeatureWord, c.Words.FeatureWord);
        EXPECT_EQ(w.PartnerWord, c.Words.PartnerWord);
        EXPECT_EQ(w.RecordWord24, c.Words.RecordWord24);
    }
}

}  // namespace
