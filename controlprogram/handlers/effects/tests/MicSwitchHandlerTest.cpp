// The microphone's switch panels and the boost panel in both property forms, from their
// fixtures on scripted microphones.
#include <gtest/gtest.h>

#include <hxwin32.h>

#include <cstring>
#include <map>

#include "controlprogram/handlers/effects/MicSwitchHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace effect_test;

namespace mic_switch_handler_test {

// Exercises the microphone's on/off handlers and its boost handler on scripted devices, checking
// writes, change reports and control states. A click turns over the state the handler holds, not
// the one on the device, so a test calls Refresh first unless it wants to show that difference.
// The echo cancellation handler keeps this state in a static member that the microphone and desk
// microphone panels share. Boost takes two forms: from Vista on it follows a range scripted by
// ScriptBoostRange, and before Vista it is a plain flag. The Windows version and the range must
// therefore be set before the panel is refreshed.
constexpr ULONG kMic = 5;
constexpr ULONG kDeskMic = 6;

class MicSwitchHandlerTest : public EffectPanelTest {
protected:
    // One test sets an older Windows version. Resetting it here, where GoogleTest arrives also
    // after a failed assertion, keeps that version out of the tests that follow.
    void TearDown() override {
        HxResetSystemIdentity();
        EffectPanelTest::TearDown();
    }
    // A control missing from the layout counts as hidden, so a false result does not show that the
    // control exists.
    static bool Shown(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c && c->IsVisible();
    }
    // "BoostControl" reads of sub-codes 1 to 3 answer the range; the rest goes to the devices.
    void ScriptBoostRange(int maximum, int minimum, int step) {
        std::lock_guard hold(vf::Lock());
        // The earlier hook is kept and asked for whatever this one does not answer. A second call
        // wraps the first, and the newest range wins because its hook is asked first.
        auto previous = vf::State().propertyHook;
        std::map<int, int> range = {{1, maximum}, {2, minimum}, {3, step}};
        // The hook outlives this function, so it holds the range and the earlier hook as copies.
        vf::State().propertyHook = [previous, range](const vf::Call& call,
                                                     BYTE* value) -> std::optional<int> {
            // Only reads are answered here, and only when the arguments hold the four bytes of a
            // sub-code. Writes and shorter calls go on to the earlier hook.
            if (!call.set && call.name == u"BoostControl" && call.args.size() >= 4) {
                int sub = 0;
                std::memcpy(&sub, call.args.data(), 4);
                auto it = range.find(sub);
                if (it != range.end()) {
                    // The range is given as text with six decimals, one 16-bit unit per character,
                    // so 12 becomes 12.000000. A null buffer is skipped and the call still
                    // succeeds.
                    if (value) {
                        const std::string text = std::to_string(it->second) + ".000000";
                        for (size_t i = 0; i < text.size(); ++i)
                            reinterpret_cast<char16_t*>(value)[i] = char16_t(text[i]);
                    }
                    return 0;
                }
            }
            // An empty result means that no hook has answered the call.
            return previous ? previous(call, value) : std::nullopt;
        };
    }
};

TEST(BoostRangeTest, CheckBoxDecisionWithoutDivisionByZero) {
    using mic_switch_handlers::BoostIsCheckBox;
    // A check box fits when one step covers the range, as in 0 to 12 by 12, while a step of 6
    // leaves a middle position and needs the slider. A step of zero or less counts as 1, so 0 to
    // 12 stays a slider and 0 to 1 a check box. Empty and inverted ranges are check boxes. The
    // last row spans 4294967295, which does not fit in an int, so the difference must not
    // overflow.
    const struct {
        int maximum, minimum, step;
        bool checkBox;
    } cases[] = {{12, 0, 12, true}, {12, 0, 1, false}, {12, 0, 6, false}, {12, 0, 0, false},
                 {12, 0, -3, false}, {1, 0, 0, true},   {0, 12, 1, true},  {5, 5, 0, true},
                 {2147483647, -2147483647 - 1, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(BoostIsCheckBox(c.maximum, c.minimum, c.step), c.checkBox)
            << c.maximum << " " << c.minimum << " " << c.step;
}

TEST_F(MicSwitchHandlerTest, MicrophoneAndDeskMicrophoneShareTheEchoCancellationState) {
    AddDevice(kMic, 2, 1, 0);
    AddDevice(kDeskMic, 10, 1, 0);
    devices.Set(kMic, u"Enable_AEC_LFX", 1);
    devices.Set(kDeskMic, u"Enable_AEC_LFX", 1);
    devices.Set(kMic, u"Enable_ENC_LFX", 1);
    WithPanel("MicInAEC.qvl", u"MicInAEC", [&](Panel& p) {
        auto* h = p.Handler<CMicInAECHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(h->GetState(), 1);
        EXPECT_TRUE(Shown(p, u"Diagram_AECOn"));
        EXPECT_FALSE(Shown(p, u"Diagram_AECOff"));
        // Any button switches; AEC on turns ENC off and reports it.
        devices.ClearLog();
        p.Click(u"BtnHelp");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_AEC_LFX=0"}));
        p.TakeChanges();
        // The click before wrote only the echo cancellation switch and left ENC at 1. Turning echo
        // cancellation on is what clears ENC, and ENC is reported first.
        p.Click(u"BtnHelp");
        EXPECT_EQ(devices.Value(kMic, u"Enable_ENC_LFX"), 0);
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_ENC_LFX 1", "changed Enable_AEC_LFX 1"}));
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableAEC")->GetCheck(), 1);
    });
    // The desk microphone now says 0 while the shared state is still 1. A handler that read its
    // device would write 1 on the next click, so the 0 expected below shows that the shared state
    // is used.
    devices.Set(kDeskMic, u"Enable_AEC_LFX", 0);
    WithPanel("DesktopMicAEC.qvl", u"DesktopMicAEC", [&](Panel& p) {
        auto* h = p.Handler<CMicInAECHandler>();
        ASSERT_NE(h, nullptr);
        // No refresh here: the click turns over what the microphone panel read (1).
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableAEC"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_AEC_LFX=0"}));
        EXPECT_EQ(CMicInAECHandler::s_nState, 0);
    });
}

TEST_F(MicSwitchHandlerTest, NoiseCancellationLeavesEchoCancellationAndBeamFormingFailuresStop) {
    AddDevice(kMic, 2, 1, 0);
    devices.Set(kMic, u"Enable_AEC_LFX", 1);
    devices.Set(kMic, u"Enable_ENC_LFX", 0);
    devices.Set(kMic, u"Enable_NOISEREDUCTION_LFX", 0);
    devices.Set(kMic, u"Enable_MICARRAY_LFX", 0);
    WithPanel("MicInENC.qvl", u"MicInENC", [&](Panel& p) {
        auto* h = p.Handler<CMicInENCHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_FALSE(p.Ctrl(u"MicInENC_Logo_Image")->IsEnabled(FALSE));
        devices.ClearLog();
        p.Click(u"BtnEnableENC");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_ENC_LFX=1"}));
        // The exclusion works one way on these two panels: ENC on leaves echo cancellation alone,
        // while echo cancellation on switches ENC off.
        EXPECT_EQ(devices.Value(kMic, u"Enable_AEC_LFX"), 1);
        EXPECT_TRUE(p.Ctrl(u"MicInENC_Logo_Image")->IsEnabled(FALSE));
        // A failed write still reports and refreshes: the panel shows the device again.
        devices.Fail(kMic, u"Enable_ENC_LFX", true, 6);
        p.TakeChanges();
        // The click tries to go from 1 to 0 and is refused. The refresh that follows reads the
        // device's 1 again, which is why the state ends at 1.
        EXPECT_EQ(h->OnButtonClicked(u"BtnHelp"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_ENC_LFX 1"}));
        EXPECT_EQ(h->GetState(), 1);
    });
    WithPanel("MicInNoiseReduction.qvl", u"MicInNoiseReduction", [&](Panel& p) {
        auto* h = p.Handler<CMicInNoiseReductionHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableNR"), 1);
        EXPECT_EQ(devices.Value(kMic, u"Enable_NOISEREDUCTION_LFX"), 1);
        EXPECT_TRUE(p.Ctrl(u"NR_Logo")->IsEnabled(FALSE));
        EXPECT_TRUE(Shown(p, u"Diagram_NROn"));
    });
    // An error code of 0 takes the scripted failure back. ENC is then set to 1 so that beam
    // forming has something to switch off.
    devices.Fail(kMic, u"Enable_ENC_LFX", true, 0);
    devices.Set(kMic, u"Enable_ENC_LFX", 1);
    WithPanel("MicInBeamForming.qvl", u"MicInBeamForming", [&](Panel& p) {
        auto* h = p.Handler<CMicInBeamFormingHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"MicInBeamForming");
        h->Refresh();
        devices.Fail(kMic, u"Enable_MICARRAY_LFX", true, 6);
        p.TakeChanges();
        // The state flips from 0 to 1 before the refused write. The handler then stops: no report,
        // the button unchecked and ENC untouched.
        EXPECT_EQ(h->OnButtonClicked(u"BtnHelp"), 1);
        EXPECT_TRUE(p.TakeChanges().empty());
        EXPECT_EQ(h->GetState(), 1);  // kept until the next refresh
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableBeamForming")->GetCheck(), 0);
        EXPECT_EQ(devices.Value(kMic, u"Enable_ENC_LFX"), 1);
        devices.Fail(kMic, u"Enable_MICARRAY_LFX", true, 0);
        // The state is still 1 from the refused click. Without this refresh the next click would
        // try to switch off instead of on.
        h->Refresh();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableBeamForming"), 1);
        EXPECT_EQ(devices.Value(kMic, u"Enable_ENC_LFX"), 0);
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_MICARRAY_LFX 1", "changed Enable_ENC_LFX 1"}));
        SetStored(u"MicIn", u"Enable_MICARRAY_LFX", 0);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

TEST_F(MicSwitchHandlerTest, BoostFromVistaOnFollowsTheReportedRange) {
    AddDevice(kMic, 2, 1, 0);
    devices.MarkFloat(u"BoostControl");
    devices.SetText(kMic, u"BoostControl", u"0.000000");
    // Maximum 12, minimum 0 and step 12 leave just two positions, so the panel shows the check
    // box. Checking it writes the maximum, and unchecking it the minimum.
    ScriptBoostRange(12, 0, 12);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(p.app->IsVistaOrLater());
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"ShowCheckBox"));
        EXPECT_FALSE(Shown(p, u"ShowSlider"));
        devices.ClearLog();
        p.Click(u"BtnEnableBoost");
        // The size is asserted first because the next line reads element 0.
        ASSERT_EQ(devices.Writes().size(), 1u);
        EXPECT_EQ(devices.Writes()[0], "BoostControl=12.000000");
        EXPECT_EQ(h->GetValue(), 12);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableBoost"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=0.000000"}));
        h->Refresh();
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-MicInBoost-checkbox.png");
    }, 400, 160);
    ScriptBoostRange(12, 0, 1);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        devices.SetText(kMic, u"BoostControl", u"6.000000");
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"ShowSlider"));
        EXPECT_FALSE(Shown(p, u"ShowCheckBox"));
        auto* slider = p.As<IxSkinSlider>(u"Boost");
        EXPECT_EQ(slider->GetMax(), 12);
        EXPECT_EQ(slider->GetMin(), 0);
        EXPECT_EQ(p.Ctrl(u"BoostLowValue")->GetText(), u"0");
        EXPECT_EQ(p.Ctrl(u"BoostHighValue")->GetText(), u"12");
        EXPECT_EQ(p.As<IxSkinTextBox>(u"BoostValue")->GetText(), u"6");
        devices.ClearLog();
        // The boost level is written with its fraction, 9.5 as 9.500000, and only the text box
        // cuts it to 9.
        EXPECT_EQ(h->OnSliderChanged(u"Boost", 9.5f, 0), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=9.500000"}));
        EXPECT_EQ(p.As<IxSkinTextBox>(u"BoostValue")->GetText(), u"9");
        EXPECT_EQ(h->OnSliderChanged(u"Other", 1.0f, 1), 0);
        slider->SetPos(9.0f, 0);
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-MicInBoost-slider.png");
    }, 400, 160);
}

TEST_F(MicSwitchHandlerTest, BoostOfAPathWithoutAmplifierStaysOff) {
    AddDevice(kMic, 2, 1, 0);
    devices.MarkFloat(u"BoostControl");
    devices.SetText(kMic, u"BoostControl", u"0.000000");
    // With maximum and minimum both 0, switching on writes the maximum, which is 0, so the button
    // stays unchecked.
    ScriptBoostRange(0, 0, 1);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"ShowCheckBox"));
        devices.ClearLog();
        p.Click(u"BtnEnableBoost");
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=0.000000"}));
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableBoost")->GetCheck(), 0);
    });
}

TEST_F(MicSwitchHandlerTest, BoostRangeWithAStepOfZeroOrAnInvertedRangeStaysValid) {
    AddDevice(kMic, 2, 1, 0);
    devices.SetText(kMic, u"BoostControl", u"3.000000");
    ScriptBoostRange(12, 0, 0);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        h->Refresh();  // no division by zero: the step counts as 1
        EXPECT_TRUE(Shown(p, u"ShowSlider"));
        auto* slider = p.As<IxSkinSlider>(u"Boost");
        EXPECT_EQ(slider->GetMax(), 12);
        EXPECT_GE(slider->GetStep(), 1);
    });
    // An inverted range gives the check box, and its limits must not reach the slider, whose
    // minimum has to stay below its maximum.
    ScriptBoostRange(0, 12, 1);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"ShowCheckBox"));
        EXPECT_FALSE(Shown(p, u"ShowSlider"));
        auto* slider = p.As<IxSkinSlider>(u"Boost");
        EXPECT_LT(slider->GetMin(), slider->GetMax());  // the layout's range stays
    });
}

TEST_F(MicSwitchHandlerTest, BoostBeforeVistaIsAnOnOffFlag) {
    // The version has to be set before the panel is built and refreshed, because the handler picks
    // its form of the property by it. TearDown undoes it.
    HxSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, u"Service Pack 3");
    Install("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK);
    AddDevice(kMic, 2, 1, 0);
    devices.Set(kMic, u"BoostControl", 1);
    WithPanel("MicInBoost.qvl", u"MicInBoost", [&](Panel& p) {
        auto* h = p.Handler<CMicInBoostHandler>();
        ASSERT_FALSE(p.app->IsVistaOrLater());
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"ShowCheckBox"));
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableBoost")->GetCheck(), 1);
        // The flag is shown as a level: 1 on the device reads as 20 and 0 as 0, while the writes
        // below carry only the flag.
        EXPECT_EQ(h->GetValue(), 20);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableBoost"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=0"}));
        EXPECT_EQ(p.As<IxSkinTextBox>(u"BoostValue")->GetText(), u"0");
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableBoost"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=1"}));
        EXPECT_EQ(p.As<IxSkinTextBox>(u"BoostValue")->GetText(), u"20");
        // A value of 2 is neither flag, so the defaults put it to 0. The second call finds that 0
        // and writes nothing.
        devices.Set(kMic, u"BoostControl", 2);
        devices.ClearLog();
        CMicInBoostHandler::InitDefaultSettings(2);
        EXPECT_EQ(devices.Writes(), (Strings{"BoostControl=0"}));
        devices.ClearLog();
        CMicInBoostHandler::InitDefaultSettings(2);
        EXPECT_TRUE(devices.Writes().empty());
    });
}

}  // namespace mic_switch_handler_test
