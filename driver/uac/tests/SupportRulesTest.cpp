// The support table on the descriptor fixtures: each refused fixture breaks the rule it was
// written for, at its interface and entity, and each accepted one breaks none; the entity and
// render-format rows by themselves.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uac/SupportRules.h"
#include "platform/usb/devices/UsbDescriptorFile.h"

namespace {

using Uac::ESupportRule;

std::vector<uint8_t> Fixture(const char* name) {
    const char* root = std::getenv("HX_SOURCE_DIR");
    const std::string path =
        std::string(root ? root : ".") + "/tools/usb-headsets/fixtures/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SupportRules, EachFixtureBreaksTheRuleItWasWrittenFor) {
    const struct {
        const char* fixture;
        ESupportRule rule;
        uint32_t interfaceNumber, entity;
        const char* words;
    } kCases[] = {
        {"uac1-headset", ESupportRule::None, 0, 0, ""},
        {"uac1-96k", ESupportRule::None, 0, 0, ""},
        {"uac1-mixer-two-consumers", ESupportRule::None, 0, 0, ""},
        {"uac2-headset", ESupportRule::None, 0, 0, ""},
        {"uac1-processing-unit", ESupportRule::ProcessingUnit, 0, 6, "a processing unit"},
        {"uac2-clock-selector", ESupportRule::ClockSelector, 0, 11, "a clock selector"},
        {"uac1-mono-render", ESupportRule::RenderChannels, 1, 1, "of 1 channel(s)"},
        {"uac1-32k-only", ESupportRule::RenderRate, 1, 1, "a render rate of 32000 Hz"},
        {"uac1-capture-stalls-rate", ESupportRule::CaptureRateControl, 2, 8,
         "without the sampling frequency control"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fixture);
        HxUsb::SDescriptorSet set;
        std::string error;
        ASSERT_TRUE(HxUsb::ReadRawDescriptors(Fixture(c.fixture), &set, &error)) << error;
        const Uac::SSupportVerdict v =
            Uac::CheckSupport(set.configuration, Uac::EModelText::Present);
        EXPECT_EQ(v.eRule, c.rule);
        if (c.rule == ESupportRule::None)
            continue;
        char text[Uac::kSupportTextCapacity] = {};
        Uac::FormatSupportVerdict(v, text, sizeof text);
        const std::string expected = "interface " + std::to_string(c.interfaceNumber) +
                                     ", entity " + std::to_string(c.entity) + ": ";
        EXPECT_EQ(std::string(text).rfind(expected, 0), 0u) << text;
        EXPECT_NE(std::strstr(text, c.words), nullptr) << text;
    }
    // The model text decides only for a 1.0 function, and only when it is known to be missing.
    HxUsb::SDescriptorSet set;
    std::string error;
    ASSERT_TRUE(HxUsb::ReadRawDescriptors(Fixture("uac1-no-model-text"), &set, &error)) << error;
    EXPECT_EQ(Uac::CheckSupport(set.configuration, Uac::EModelText::Unknown).eRule,
              ESupportRule::None);
    EXPECT_EQ(Uac::CheckSupport(set.configuration, Uac::EModelText::Absent).eRule,
              ESupportRule::NoModelText);
    ASSERT_TRUE(HxUsb::ReadRawDescriptors(Fixture("uac2-headset"), &set, &error)) << error;
    EXPECT_EQ(Uac::CheckSupport(set.configuration, Uac::EModelText::Absent).eRule,
              ESupportRule::None);
}

TEST(SupportRules, EntityAndRenderFormatRows) {
    const struct {
        uint8_t subtype;
        bool uac20;
        ESupportRule rule;
    } kEntities[] = {
        {0x02, false, ESupportRule::None},
        {0x04, false, ESupportRule::None},
        {0x06, false, ESupportRule::None},
        {0x07, false, ESupportRule::ProcessingUnit},
        {0x08, false, ESupportRule::ExtensionUnit10},
        {0x0A, false, ESupportRule::UnknownSubtype},
        {0x07, true, ESupportRule::EffectUnit},
        {0x08, true, ESupportRule::ProcessingUnit},
        {0x09, true, ESupportRule::None},
        {0x0A, true, ESupportRule::None},
        {0x0B, true, ESupportRule::ClockSelector},
        {0x0C, true, ESupportRule::ClockMultiplier},
        {0x0D, true, ESupportRule::RateConverter},
        {0x0F, true, ESupportRule::UnknownSubtype},
    };
    for (const auto& e : kEntities) {
        const uint8_t d[] = {8, 0x24, e.subtype, 5, 0, 0, 0, 0};
        EXPECT_EQ(Uac::ControlDescriptorRule(d, e.uac20), e.rule)
            << int(e.subtype) << (e.uac20 ? " (2.0)" : " (1.0)");
    }
    for (uint32_t rate : {8000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
        EXPECT_TRUE(Uac::RenderRateAllowed(rate)) << rate;
    for (uint32_t rate : {0u, 11025u, 22050u, 32000u, 64000u, 384000u})
        EXPECT_FALSE(Uac::RenderRateAllowed(rate)) << rate;
    for (uint32_t channels = 0; channels <= 9; ++channels)
        EXPECT_EQ(Uac::RenderChannelsAllowed(channels),
                  channels == 2 || channels == 4 || channels == 6 || channels == 8)
            << channels;
}

}  // namespace
