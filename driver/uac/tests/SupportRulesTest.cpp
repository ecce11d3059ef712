// The start's decision on the descriptor fixtures, per build: the rule that stops the start, at
// its place, or the rules that refuse a stream when it opens; the entity and render-format rows
// by themselves.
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

using Uac::EDriverBuild;
using Uac::ESupportRule;

// The path is built under HX_SOURCE_DIR, or under the working directory when that variable is
// unset. A file that cannot be opened raises no error here and gives an empty vector, so what was
// read is only checked by the caller's assertion on ReadRawDescriptors.
std::vector<uint8_t> Fixture(const char* name) {
    const char* root = std::getenv("HX_SOURCE_DIR");
    const std::string path =
        std::string(root ? root : ".") + "/tools/usb-headsets/fixtures/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The buffer starts zeroed, so the result is a terminated string even if the formatter writes
// nothing. Returning std::string copies the text out before the local array goes.
std::string Line(const Uac::SSupportVerdict& v) {
    char text[Uac::kSupportTextCapacity] = {};
    Uac::FormatSupportVerdict(v, text, sizeof text);
    return text;
}

TEST(SupportRules, EachFixtureStopsAtItsRuleOnEachBuild) {
    // What the start knows beyond the descriptors. FromFile leaves both flags below false and each
    // other value sets one of them, so one fixture can appear in several rows with different
    // outcomes.
    enum EFacts { FromFile, QuirkExempt, HeadphoneFamily };
    const struct {
        const char* fixture;
        EFacts facts;
        ESupportRule start;
        // Compared as a prefix only, so the empty string matches whatever line is written and
        // those rows check the rule but not the text.
        const char* place;  // the start of the start's line
        // None means that no stream refusal is listed for that build, and another rule means
        // exactly one is. For uac1-32k-only the Legacy build lists one RenderRate refusal and Win8
        // lists none.
        ESupportRule legacyStream, win8Stream;
    } kCases[] = {
        {"uac1-headset", FromFile, ESupportRule::None, "", ESupportRule::None, ESupportRule::None},
        {"uac1-96k", FromFile, ESupportRule::None, "", ESupportRule::None, ESupportRule::None},
        {"uac1-mixer-two-consumers", FromFile, ESupportRule::None, "", ESupportRule::None,
         ESupportRule::None},
        {"uac1-mono-speaker", FromFile, ESupportRule::None, "", ESupportRule::None,
         ESupportRule::None},
        {"uac2-headset", FromFile, ESupportRule::None, "", ESupportRule::None, ESupportRule::None},
        {"uac2-two-clocks", FromFile, ESupportRule::None, "", ESupportRule::None,
         ESupportRule::None},
        {"uac1-32k-only", FromFile, ESupportRule::None, "", ESupportRule::RenderRate,
         ESupportRule::None},
        {"uac1-capture-stalls-rate", FromFile, ESupportRule::None, "",
         ESupportRule::CaptureRateControl, ESupportRule::CaptureRateControl},
        {"uac1-no-model-text", FromFile, ESupportRule::NoModelText,
         "string descriptor 0x50: ", ESupportRule::None, ESupportRule::None},
        {"uac1-no-model-text", QuirkExempt, ESupportRule::None, "", ESupportRule::None,
         ESupportRule::None},
        // The string rule comes before the walks' rules.
        {"uac1-no-model-text-mono", FromFile, ESupportRule::NoModelText,
         "string descriptor 0x50: ", ESupportRule::None, ESupportRule::None},
        {"uac1-no-model-text-32k", FromFile, ESupportRule::NoModelText,
         "string descriptor 0x50: ", ESupportRule::None, ESupportRule::None},
        {"uac1-processing-unit", FromFile, ESupportRule::ProcessingUnit,
         "interface 0, entity 6: ", ESupportRule::None, ESupportRule::None},
        {"uac2-clock-selector", FromFile, ESupportRule::ClockSelector,
         "interface 0, entity 11: ", ESupportRule::None, ESupportRule::None},
        {"uac2-clock-without-rates", FromFile, ESupportRule::ClockWithoutRates,
         "interface 0, entity 10: ", ESupportRule::None, ESupportRule::None},
        {"uac1-render-to-mic", FromFile, ESupportRule::RenderPathUnreached,
         "interface 1, entity 4: ", ESupportRule::None, ESupportRule::None},
        {"uac1-two-functions", FromFile, ESupportRule::UnknownTerminal,
         "interface 4, entity 21: ", ESupportRule::None, ESupportRule::None},
        {"uac1-mono-render", FromFile, ESupportRule::StereoOnlyStream,
         "interface 1: ", ESupportRule::None, ESupportRule::None},
        {"uac1-8ch-headset", FromFile, ESupportRule::StereoOnlyStream,
         "interface 1: ", ESupportRule::None, ESupportRule::None},
        // The headphone family's render formats are 8-channel whatever the descriptors say.
        {"uac1-headset", HeadphoneFamily, ESupportRule::StereoOnlyStream,
         "interface 1: ", ESupportRule::None, ESupportRule::None},
    };
    for (const auto& c : kCases) {
        // The facts are part of the trace because the fixture name alone does not identify a row:
        // uac1-headset and uac1-no-model-text each appear twice.
        SCOPED_TRACE(std::string(c.fixture) + (c.facts == QuirkExempt       ? " (quirk)"
                                               : c.facts == HeadphoneFamily ? " (headphone)"
                                                                            : ""));
        HxUsb::SDescriptorSet set;
        std::string error;
        // A fatal check: if one fixture cannot be parsed the whole test ends here, and the rows
        // after it are not run.
        ASSERT_TRUE(HxUsb::ReadRawDescriptors(Fixture(c.fixture), &set, &error)) << error;
        Uac::SStartFacts facts;
        // The simulated device answers its product string, at the index the fixture gives it.
        const uint8_t product = set.device[15];
        // Byte 15 of a USB device descriptor is the index of the product string. Only indices 0x50
        // and 0x32 count as an answered model text; another index, 0 for no string included, gives
        // Absent.
        facts.eModelText =
            product == 0x50 || product == 0x32 ? Uac::EModelText::Present : Uac::EModelText::Absent;
        facts.bQuirkExempt = c.facts == QuirkExempt;
        facts.bHeadphoneFamily = c.facts == HeadphoneFamily;
        // Both builds get the same descriptors and facts, so a difference in outcome comes from
        // the build alone. The table has one start column because the rule that stops the start is
        // expected to be the same on both.
        for (const EDriverBuild build : {EDriverBuild::Legacy, EDriverBuild::Win8}) {
            SCOPED_TRACE(build == EDriverBuild::Legacy ? "legacy" : "win8");
            const Uac::SStartDecision d = Uac::DecideStart(set.configuration, facts, build);
            EXPECT_EQ(d.start.eRule, c.start) << Line(d.start);
            // With a start position of 0, rfind can match only at the front: it returns 0 when the
            // line begins with the place and npos otherwise.
            EXPECT_EQ(Line(d.start).rfind(c.place, 0), 0u) << Line(d.start);
            EXPECT_EQ(d.start.IsSupported(), NT_SUCCESS(d.status));
            const ESupportRule stream =
                build == EDriverBuild::Legacy ? c.legacyStream : c.win8Stream;
            // Rows whose start is stopped have None in both stream columns, so a stopped start
            // must list no stream refusals. The check is fatal, so streams[0] is read only when
            // the count is exactly one.
            ASSERT_EQ(d.streamCount, stream == ESupportRule::None ? 0u : 1u);
            if (d.streamCount) {
                EXPECT_EQ(d.streams[0].eRule, stream) << Line(d.streams[0]);
            }
        }
    }
}

TEST(SupportRules, EntityAndRenderFormatRows) {
    // The version belongs to the key because the same subtype byte has different meanings: 0x07 is
    // a processing unit in 1.0 and an effect unit in 2.0, where the processing unit is 0x08.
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
        // A minimal class-specific interface descriptor: the first byte equals the array's own
        // size, 0x24 is the type and 5 the entity id. Only the subtype varies between rows.
        const uint8_t d[] = {8, 0x24, e.subtype, 5, 0, 0, 0, 0};
        // The cast to int makes a failure print the subtype as a number, since a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(Uac::ControlDescriptorRule(d, e.uac20), e.rule)
            << int(e.subtype) << (e.uac20 ? " (2.0)" : " (1.0)");
    }
    for (uint32_t rate : {8000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
        EXPECT_TRUE(Uac::RenderRateAllowed(rate)) << rate;
    // 32000 is refused here although the 32 kHz fixture above is refused on Legacy only. The
    // function takes no build, so that difference has to be made outside it.
    for (uint32_t rate : {0u, 11025u, 22050u, 32000u, 64000u, 384000u})
        EXPECT_FALSE(Uac::RenderRateAllowed(rate)) << rate;
    // The range runs one past each end of the allowed counts, 0 and 9, and covers the odd counts
    // between. Eight channels pass this rule even though StereoOnlyStream stops the 8-channel
    // fixture above.
    for (uint32_t channels = 0; channels <= 9; ++channels)
        EXPECT_EQ(Uac::RenderChannelsAllowed(channels),
                  channels == 2 || channels == 4 || channels == 6 || channels == 8)
            << channels;
}

}  // namespace
