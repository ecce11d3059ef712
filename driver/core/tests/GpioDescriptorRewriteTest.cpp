// The GPIO family's configuration rewrite over the catalogue's GPIO headset: what each switch
// drops, the rebuilt mixer and record selector, the new lengths, and configurations that are
// not the family's layout.
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/GpioDescriptorRewrite.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace gpio_descriptor_rewrite_test {

struct SDescriptor {
    UCHAR Length, Type, Subtype, Id;
    size_t Offset;
};

std::vector<UCHAR> Layout() {
    auto model = HxUsb::MakeHeadset("gpio-headset");
    return {model->Configuration().begin(), model->Configuration().end()};
}

struct SRewritten {
    std::vector<UCHAR> Bytes;
    std::vector<SDescriptor> Descriptors;
    const SDescriptor* Find(UCHAR subtype, UCHAR id) const {
        for (const SDescriptor& d : Descriptors)
            if (d.Type == 0x24 && d.Subtype == subtype && d.Id == id)
                return &d;
        return nullptr;
    }
    ULONG Count(UCHAR type, UCHAR subtype) const {
        ULONG n = 0;
        for (const SDescriptor& d : Descriptors)
            n += d.Type == type && (type != 0x24 || d.Subtype == subtype);
        return n;
    }
};

SRewritten Rewrite(std::initializer_list<EGpioSwitch> on, NTSTATUS* status = nullptr) {
    UCHAR s[GpioSwitchCount] = {};
    for (const SGpioSwitchName& n : g_GpioSwitchReadOrder)
        s[n.Switch] = n.Default;
    for (EGpioSwitch w : on)
        s[w] = 1;
    DeriveGpioSwitches(s);
    std::vector<UCHAR> in = Layout();
    SRewritten out;
    out.Bytes.assign(4096, 0);
    ULONG length = 0;
    const NTSTATUS st =
        RewriteGpioConfiguration(in.data(), ULONG(in.size()), s, out.Bytes.data(), 4096, &length);
    if (status)
        *status = st;
    out.Bytes.resize(NT_SUCCESS(st) ? length : 0);
    for (size_t at = 0; at + 2 <= out.Bytes.size();) {
        const UCHAR* d = &out.Bytes[at];
        EXPECT_GE(d[0], 2);
        if (d[0] < 2)
            break;
        out.Descriptors.push_back(
            {d[0], d[1], d[0] > 2 ? d[2] : UCHAR(0), d[0] > 3 ? d[3] : UCHAR(0), at});
        at += d[0];
    }
    return out;
}

ULONG Word(const std::vector<UCHAR>& b, size_t at) {
    return ULONG(b[at]) | ULONG(b[at + 1]) << 8;
}

// The lengths a walk trusts: the configuration's total, the header's class-specific length up
// to the first descriptor that is not class-specific, and every descriptor inside the total.
void ExpectConsistentLengths(const SRewritten& r) {
    ASSERT_GE(r.Bytes.size(), 28u);
    EXPECT_EQ(Word(r.Bytes, 2), r.Bytes.size());
    size_t classEnd = 18;
    while (classEnd < r.Bytes.size() && r.Bytes[classEnd + 1] == 0x24)
        classEnd += r.Bytes[classEnd];
    EXPECT_EQ(Word(r.Bytes, 18 + 5), classEnd - 18);
    size_t sum = 0;
    for (const SDescriptor& d : r.Descriptors)
        sum += d.Length;
    EXPECT_EQ(sum, r.Bytes.size());
}

TEST(GpioDescriptorRewrite, DefaultsDropTheStereoMixAndKeepAThreeInputSelector) {
    const SRewritten r = Rewrite({});
    ExpectConsistentLengths(r);
    EXPECT_EQ(r.Find(0x04, 2), nullptr);   // stereo-mix record unit
    EXPECT_EQ(r.Find(0x06, 17), nullptr);  // stereo-mix feature unit
    const SDescriptor* selector = r.Find(0x05, 18);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->Length, 9);
    const UCHAR* d = &r.Bytes[selector->Offset];
    EXPECT_EQ(d[4], 3);
    EXPECT_EQ(d[5], 8);
    EXPECT_EQ(d[6], 15);
    EXPECT_EQ(d[7], 16);
    const SDescriptor* mixer = r.Find(0x04, 10);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->Length, 25);
    EXPECT_EQ(r.Count(0x04, 0), 1u + 1 + 5 + 2);      // control, playback 0 + 5, record 0 + 1
    EXPECT_EQ(Word(r.Bytes, 2), 509u - 13 - 10 - 1);  // both stereo-mix units, one input
}

TEST(GpioDescriptorRewrite, WhatEachSwitchLeaves) {
    // Line and S/PDIF inputs off: only the microphone record unit, no selector, source 8.
    SRewritten r = Rewrite({GpioDisableLineInTerminal, GpioDisableSpdifInTerminal});
    ExpectConsistentLengths(r);
    EXPECT_EQ(r.Find(0x05, 18), nullptr);
    EXPECT_EQ(r.Find(0x06, 15), nullptr);
    EXPECT_EQ(r.Find(0x06, 16), nullptr);
    const SDescriptor* record = r.Find(0x03, 7);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(r.Bytes[record->Offset + 7], 8);

    // Both playback-mix units off: no mixer, the playback feature unit fed from terminal 1.
    r = Rewrite({GpioDisableMicInAAUnit, GpioDisableLineInAAUnit});
    ExpectConsistentLengths(r);
    EXPECT_EQ(r.Find(0x04, 10), nullptr);
    const SDescriptor* playback = r.Find(0x06, 13);
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(r.Bytes[playback->Offset + 4], 1);

    // Without the 8-channel setting: a 6-channel mixer with 8 bytes of controls.
    r = Rewrite({GpioDisable8ChOutSupported});
    ExpectConsistentLengths(r);
    const SDescriptor* mixer = r.Find(0x04, 10);
    ASSERT_NE(mixer, nullptr);
    const UCHAR* m = &r.Bytes[mixer->Offset];
    EXPECT_EQ(m[4], 3);
    EXPECT_EQ(m[8], 6);
    EXPECT_EQ(Word(r.Bytes, mixer->Offset + 9), 0x003Fu);
    EXPECT_EQ(mixer->Length, 10 + 3 + 8);
    playback = r.Find(0x06, 13);
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(playback->Length, 14);
    const SDescriptor* input = r.Find(0x02, 1);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(r.Bytes[input->Offset + 7], 6);
    EXPECT_EQ(r.Count(0x04, 0), 1u + 1 + 4 + 2);

    // No input terminal at all: no record output terminal and no record streaming interface.
    r = Rewrite({GpioDisableMicInTerminal, GpioDisableLineInTerminal, GpioDisableSpdifInTerminal});
    ExpectConsistentLengths(r);
    EXPECT_EQ(r.Find(0x03, 7), nullptr);
    EXPECT_EQ(r.Count(0x04, 0), 1u + 1 + 5);
}

TEST(GpioDescriptorRewrite, OnlyTheFamilysOwnLayoutIsRewritten) {
    std::vector<UCHAR> in = Layout();
    EXPECT_TRUE(IsGpioLayout(in.data(), ULONG(in.size())));
    // Shorter by its total, by the bytes held, or a block out of place.
    std::vector<UCHAR> shortTotal = in;
    shortTotal[2] = 300 & 0xFF;
    shortTotal[3] = 300 >> 8;
    EXPECT_FALSE(IsGpioLayout(shortTotal.data(), ULONG(shortTotal.size())));
    EXPECT_FALSE(IsGpioLayout(in.data(), 300));
    std::vector<UCHAR> moved = in;
    moved[72] = 24;  // the mixer one byte short
    EXPECT_FALSE(IsGpioLayout(moved.data(), ULONG(moved.size())));
    std::vector<UCHAR> retyped = in;
    retyped[144 + 2] = 0x06;
    EXPECT_FALSE(IsGpioLayout(retyped.data(), ULONG(retyped.size())));
    UCHAR s[GpioSwitchCount] = {};
    std::vector<UCHAR> out(4096, 0xAA);
    ULONG length = 0;
    EXPECT_EQ(
        RewriteGpioConfiguration(moved.data(), ULONG(moved.size()), s, out.data(), 4096, &length),
        STATUS_UNSUCCESSFUL);
    EXPECT_EQ(out[0], 0xAA);
}

}  // namespace gpio_descriptor_rewrite_test
