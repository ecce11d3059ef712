// The hardware tone panel from its fixture on a scripted speaker.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/HWEQHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;

namespace hweq_handler_test {

constexpr ULONG kSpeaker = 3;

class HWEQHandlerTest : public EffectPanelTest {};

// A slider move goes straight to the device and leaves the handler's own level alone. GetBass
// therefore gives the old value until a refresh reads the new one back.
TEST_F(HWEQHandlerTest, MovesWriteFloatsAndTheFieldsChangeOnlyOnRefresh) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.MarkFloat(u"HWEQBassControl");
    devices.MarkFloat(u"HWEQTrebleControl");
    devices.SetText(kSpeaker, u"HWEQBassControl", u"2.000000");
    devices.SetText(kSpeaker, u"HWEQTrebleControl", u"-1.500000");
    WithPanel("SpeakerHWEQ.qvl", u"SpeakerHWEQ", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerHWEQHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerHWEQ");
        h->Refresh();
        EXPECT_FLOAT_EQ(h->GetBass(), 2.0f);
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"TrebleLevel")->GetPos(), -1.5f);
        p.TakeChanges();
        devices.ClearLog();
        EXPECT_EQ(h->OnSliderChanged(u"BassLevel", 3.25f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"ExtraLevel", 1.0f, 1), 0);
        ASSERT_EQ(devices.Writes().size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The number of decimals written after 3.25 does not matter.
        EXPECT_EQ(devices.Writes()[0].rfind("HWEQBassControl=3.25", 0), 0u) << devices.Writes()[0];
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed HWEQBassControl 0"}));
        EXPECT_FLOAT_EQ(h->GetBass(), 2.0f);
        h->Refresh();
        EXPECT_FLOAT_EQ(h->GetBass(), 3.25f);
        // A failed read keeps the last value; a failed write reports nothing.
        devices.Fail(kSpeaker, u"HWEQBassControl", false, 6);
        devices.Fail(kSpeaker, u"HWEQTrebleControl", true, 6);
        h->Refresh();
        EXPECT_FLOAT_EQ(h->GetBass(), 3.25f);
        // The move is reported as handled although the device refused it. Only the missing change
        // notice tells the two cases apart.
        EXPECT_EQ(h->OnSliderChanged(u"TrebleLevel", 1.0f, 1), 1);
        EXPECT_TRUE(p.TakeChanges().empty());
        // No button is handled here, not even one carrying the name of a slider, so each call
        // returns 0.
        for (const char16_t* b : {u"BassLevel", u"Anything", u""})
            EXPECT_EQ(h->OnButtonClicked(b), 0);
    });
}

// The device values are changed without a refresh in between, and the answer follows them, so
// IsChanged reads the device itself instead of the handler's fields.
TEST_F(HWEQHandlerTest, LevelsWithinTheToleranceAreUnchanged) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.SetText(kSpeaker, u"HWEQBassControl", u"1.000000");
    devices.SetText(kSpeaker, u"HWEQTrebleControl", u"0.000000");
    WithPanel("SpeakerHWEQ.qvl", u"SpeakerHWEQ", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerHWEQHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // A difference of 0.02 is treated as equal and the 0.1 below is not, so the tolerance lies
        // between the two.
        devices.SetText(kSpeaker, u"HWEQBassControl", u"1.020000");
        EXPECT_EQ(h->IsChanged(), 0);
        devices.SetText(kSpeaker, u"HWEQBassControl", u"1.100000");
        EXPECT_EQ(h->IsChanged(), 1);
        // The bass goes back to its first value so that the treble alone decides. Its change is
        // downward, which shows that the size of the difference counts, not its sign.
        devices.SetText(kSpeaker, u"HWEQBassControl", u"1.000000");
        devices.SetText(kSpeaker, u"HWEQTrebleControl", u"-0.500000");
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

}  // namespace hweq_handler_test
