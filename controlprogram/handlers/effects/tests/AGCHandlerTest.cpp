// The effect handler frame through its smallest family: the AGC panel built from its fixture,
// clicked and moved, refreshed and compared with the stored copy.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/AGCHandler.h"
#include "controlprogram/handlers/effects/EffectFrame.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"

using namespace effect_test;

namespace agc_handler_test {

// Drives the AGC handler on a scripted microphone endpoint, partly through the skinned button and
// partly by calling the handler directly. The handler tests compare three places that hold the
// switch: the device property, the stored copy and the button's check. A property that has to
// count as supported is set before the panel is built, because the link makes its list then. The
// last test needs no panel and checks the shared helpers for slider positions and control names.
constexpr ULONG kMic = 7;

class AGCHandlerTest : public EffectPanelTest {};

// The answer of OnButtonClicked does not report a change: an unknown button name also answers 1
// and writes nothing, whereas an unknown slider name answers 0.
TEST_F(AGCHandlerTest, ButtonTogglesTheDeviceAndEveryButtonNameAnswersOne) {
    AddDevice(kMic, 2, 1, 0);
    devices.Set(kMic, u"AGCControl", 0);
    WithPanel("AGC.qvl", u"MicInAGC", [&](Panel& p) {
        auto* h = p.Handler<CAGCHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"AGCHandler");
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableAGC")->GetCheck(), 0);
        // A real click reaches the handler through the control.
        p.Click(u"BtnEnableAGC");
        EXPECT_EQ(devices.Value(kMic, u"AGCControl"), 1);
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableAGC"), 1);
        EXPECT_EQ(devices.Value(kMic, u"AGCControl"), 0);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"SomethingElse"), 1);
        EXPECT_EQ(h->OnSliderChanged(u"Other", 1.0f, 1), 0);
        EXPECT_TRUE(devices.Writes().empty());
        devices.Set(kMic, u"AGCControl", 1);
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableAGC")->GetCheck(), 1);
    });
}

TEST_F(AGCHandlerTest, SliderWritesOnFromMagnitudeOneOnly) {
    AddDevice(kMic, 2, 1, 0);
    WithPanel("AGC.qvl", u"MicInAGC", [&](Panel& p) {
        auto* h = p.Handler<CAGCHandler>();
        // The fraction does not count and the sign does not matter: 0.99 and -0.99 write 0, while
        // 1.5 and -7 write 1.
        for (float v : {0.0f, 0.99f, -0.99f, 1.0f, 1.5f, -1.0f, -7.0f}) {
            devices.ClearLog();
            EXPECT_EQ(h->OnSliderChanged(u"AGC", v, 1), 1) << v;
            const std::string want = std::abs(v) >= 1 ? "AGCControl=1" : "AGCControl=0";
            EXPECT_EQ(devices.Writes(), (Strings{want})) << v;
        }
        devices.Fail(kMic, u"AGCControl", true, 6);
        EXPECT_EQ(h->OnSliderChanged(u"AGC", 1.0f, 1), 0);
    });
}

TEST_F(AGCHandlerTest, WithoutADeviceNothingIsWrittenAndTheButtonShowsOff) {
    WithPanel("AGC.qvl", u"MicInAGC", [&](Panel& p) {
        auto* h = p.Handler<CAGCHandler>();
        // Checked beforehand, so that the 0 expected after Refresh proves the handler cleared it.
        p.As<IxSkinButton>(u"BtnEnableAGC")->SetCheck(1, 0);
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableAGC"), 1);
        EXPECT_TRUE(devices.Writes().empty());
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableAGC")->GetCheck(), 0);
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

TEST_F(AGCHandlerTest, IsChangedComparesDeviceWithStoredCopy) {
    AddDevice(kMic, 2, 1, 0);
    devices.Set(kMic, u"AGCControl", 1);
    WithPanel("AGC.qvl", u"MicInAGC", [&](Panel& p) {
        auto* h = p.Handler<CAGCHandler>();
        h->Refresh();  // the read copies the device's value into the stored copy
        EXPECT_EQ(h->IsChanged(), 0);
        // Only the stored copy moves, so device 1 against stored 0 reports a change until the next
        // Refresh copies the 1 back.
        SetStored(u"MicIn", u"AGCControl", 0);
        EXPECT_EQ(h->IsChanged(), 1);
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

TEST_F(AGCHandlerTest, UnsupportedAGCIsNeverChanged) {
    // The link lists AGC for an endpoint whose "AGCControl" reads when the list is made.
    AddDevice(kMic, 2, 1, 0);
    WithPanel("AGC.qvl", u"MicInAGC", [&](Panel& p) {
        auto* h = p.Handler<CAGCHandler>();
        EXPECT_EQ(p.link->IsSupported(u"AGC"), 0);
        // Device 1 against stored 0 counts as changed in the test above; here the property appears
        // after the link made its list, so the difference is ignored.
        devices.Set(kMic, u"AGCControl", 1);
        SetStored(u"MicIn", u"AGCControl", 0);
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

TEST(EffectFrameTest, PositionsTruncateTowardZeroAndNamesMatchExactly) {
    EXPECT_EQ(effect_frame::TruncatePosition(3.9f), 3);
    EXPECT_EQ(effect_frame::TruncatePosition(-3.7f), -3);
    // Converting a float that is NaN or outside int's range is undefined in C++, so these inputs
    // need fixed answers: 0 for NaN, the nearest int limit for the others.
    EXPECT_EQ(effect_frame::TruncatePosition(std::nanf("")), 0);
    EXPECT_EQ(effect_frame::TruncatePosition(1e30f), std::numeric_limits<int>::max());
    EXPECT_EQ(effect_frame::TruncatePosition(-1e30f), std::numeric_limits<int>::min());
    const char16_t* const names[] = {u"Hz30", u"Hz1K"};
    EXPECT_EQ(effect_frame::IndexOfName(names, 2, u"Hz1K"), 1);
    EXPECT_EQ(effect_frame::IndexOfName(names, 2, u"hz1k"), -1);
    EXPECT_EQ(effect_frame::IndexOfName(names, 2, u"Hz1"), -1);
    EXPECT_EQ(effect_frame::IndexOfName(names, 2, nullptr), -1);
}

}  // namespace agc_handler_test
