// The shared volume logic through the microphone's panel: the balance lock of sliders and
// decibel boxes, the typed-level checks, the texts, the change check and the listen button.
#include <gtest/gtest.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/handlers/device/EndpointVolHandlers.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace device_test;

namespace vol_handler_test {

constexpr ULONG kMic = 7;

class VolHandlerTest : public DevicePanelTest {
protected:
    // A microphone whose levels run from -60 to 0 dB. The clamping and refusal tests below count
    // on these limits.
    void Mic() {
        AddDevice(kMic, 2, 1, 0);
        Volumes(kMic, -60.0f, 0.0f);
    }
    static std::u16string BoxText(const Panel& p, const char16_t* name) {
        return Ctl<IxSkinTextBox>(p, name)->GetText();
    }
};

// With the lock on, the right channel moves by the same amount as the left and stops at the ends.
// From 0.50 and 0.40, position 80 adds 0.30 and gives 0.80 and 0.70. From 0.50 and 0.90, position
// 100 would give 1.40, so the right stays at 1.00; from 0.50 and 0.20, position 5 would give
// -0.25, so it stays at 0.
TEST_F(VolHandlerTest, SliderLockKeepsThePartnerAtItsDistanceClamped) {
    struct Case {
        float left, right, position, wantLeft, wantRight;
    };
    const Case cases[] = {{0.50f, 0.40f, 80, 0.80f, 0.70f},
                          {0.50f, 0.90f, 100, 1.00f, 1.00f},
                          {0.50f, 0.20f, 5, 0.05f, 0.00f}};
    Mic();
    WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
        auto* h = p.Handler<CVolHandler>();
        ASSERT_NE(h, nullptr);
        for (const Case& c : cases) {
            SetChannel(kMic, u"VolumeScalarControl", 0, c.left);
            SetChannel(kMic, u"VolumeScalarControl", 1, c.right);
            devices.Set(kMic, u"__Balance", 1);
            h->SetBalance(u"Balance", 1);
            EXPECT_EQ(h->OnSliderChanged(u"LeftChannel", c.position, 0), 1);
            EXPECT_NEAR(GetChannel(kMic, u"VolumeScalarControl", 0), c.wantLeft, 1e-4);
            EXPECT_NEAR(GetChannel(kMic, u"VolumeScalarControl", 1), c.wantRight, 1e-4);
            // The partner's slider has to move on the panel as well, not just its level in the
            // device. Sliders count from 0 to 100 where the device counts from 0 to 1.
            EXPECT_NEAR(Ctl<IxSkinSlider>(p, u"RightChannel")->GetPos(), c.wantRight * 100, 0.05);
        }
        // Unlocked, only the moved channel changes.
        h->SetBalance(u"Balance", 0);
        // The right channel gets a level of its own, so that a partner moved by mistake would
        // show.
        SetChannel(kMic, u"VolumeScalarControl", 1, 0.3f);
        h->OnSliderChanged(u"LeftChannel", 40, 1);
        EXPECT_NEAR(GetChannel(kMic, u"VolumeScalarControl", 0), 0.4f, 1e-4);
        EXPECT_NEAR(GetChannel(kMic, u"VolumeScalarControl", 1), 0.3f, 1e-4);
        EXPECT_EQ(BoxText(p, u"LdB"), u"-20.00");
    });
}

// Typed levels keep the distance in decibels, where the sliders keep it in scalar steps. Refused
// text writes nothing to the device and puts the device's level back in the box.
TEST_F(VolHandlerTest, TypedLevelsLockRefuseAndCheckTheirForm) {
    Mic();
    WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
        auto* h = p.Handler<CVolHandler>();
        h->SetBalance(u"Balance", 1);
        struct Lock {
            float left, right;
            const char16_t* text;
            float wantLeft, wantRight;
        };
        // Typing -10 over -20 adds 10, so the right goes from -30 to -20. Typing -5 over -10 adds
        // 5, which would take the right from -2 to 3, so it stops at the maximum of 0.
        for (const Lock& c : {Lock{-20, -30, u"-10", -10, -20}, Lock{-10, -2, u"-5", -5, 0}}) {
            SetChannel(kMic, u"VolumeControl", 0, c.left);
            SetChannel(kMic, u"VolumeControl", 1, c.right);
            EXPECT_EQ(h->OnTextSubmitted(u"LdB", c.text), 1);
            EXPECT_FLOAT_EQ(GetChannel(kMic, u"VolumeControl", 0), c.wantLeft);
            EXPECT_FLOAT_EQ(GetChannel(kMic, u"VolumeControl", 1), c.wantRight);
        }
        EXPECT_EQ(BoxText(p, u"RdB"), u"0.00");
        // Refused: out of range and the wrong forms; the box shows the device's level again.
        SetChannel(kMic, u"VolumeControl", 0, -12.5f);
        // "-70" and "0.04" are proper numbers outside -60 to 0. They are refused and not clamped,
        // however small the excess; the partner's level above was clamped because nobody typed it.
        for (const char16_t* bad : {u"-70", u"-", u".", u"1.2.3", u"5-", u"--5", u"0.04"}) {
            // Both logs are emptied for each text, so a write caused by one bad text can't be
            // blamed on the next.
            devices.ClearLog();
            boxes.shown.clear();
            EXPECT_EQ(h->OnTextSubmitted(u"LdB", bad), 0) << effect_test::Narrow(bad);
            EXPECT_TRUE(devices.Writes().empty());
            EXPECT_EQ(BoxText(p, u"LdB"), u"-12.50");
        }
        h->SetBalance(u"Balance", 0);
        // The form check is separate from the range check: ".5" and "5." pass it although both lie
        // above the maximum of 0. Digits on one side of the point are enough, and so is no text at
        // all.
        for (const char16_t* good : {u"-.5", u".5", u"5.", u""})
            EXPECT_EQ(CVolHandler::IsLevelTextWellFormed(good), true);
        EXPECT_EQ(h->OnTextSubmitted(u"LdB", u"-.5"), 1);
        EXPECT_FLOAT_EQ(GetChannel(kMic, u"VolumeControl", 0), -0.5f);
        // Empty text is accepted and means 0 dB.
        EXPECT_EQ(h->OnTextSubmitted(u"LdB", u""), 1);
        EXPECT_FLOAT_EQ(GetChannel(kMic, u"VolumeControl", 0), 0.0f);
        // An unconfirmed edit is undone when the box loses the focus.
        Ctl<IxSkinTextBox>(p, u"LdB")->SetText(u"-33", 0);
        // SetText changes the box alone. Ending the edit without submitting brings back the
        // device's level, which the empty text above left at 0.
        h->OnEditEnded(u"LdB", u"-33");
        EXPECT_EQ(BoxText(p, u"LdB"), u"0.00");
    });
}

TEST_F(VolHandlerTest, TextsAreClampedAndNeverNegativeZero) {
    Mic();
    // A maximum above 0 lets the upper clamp show: 6.8 becomes "6.00", and -80 still stops at
    // "-60.00".
    SetF(kMic, u"GetMaxVol", 6.0f);
    WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
        auto* h = p.Handler<CVolHandler>();
        // Rounded to two places, -0.001 would read "-0.00"; the sign has to go.
        EXPECT_EQ(CVolHandler::FormatDecibels(-0.001f), u"0.00");
        EXPECT_EQ(h->FormatVolumeText(u"LeftChannel", 6.8f), u"6.00");
        EXPECT_EQ(h->FormatVolumeText(u"LeftChannel", -80.0f), u"-60.00");
        SetChannel(kMic, u"VolumeControl", 0, -0.001f);
        EXPECT_EQ(h->RefreshChannel(u"LeftChannel"), 1);
        EXPECT_EQ(BoxText(p, u"LdB"), u"0.00");
        // With the right channel's scalar level failing, RefreshChannel answers 0 where a
        // successful refresh answers 1.
        devices.Fail(kMic, ScriptedDevices::Channel(u"VolumeScalarControl", 1), false, 5);
        EXPECT_EQ(h->RefreshChannel(u"RightChannel"), 0);
    });
}

// IsChanged compares the device with what the last Refresh showed. A scalar level of 0.501 still
// counts as unchanged and 0.503 doesn't, so small rounding differences cause no needless refresh.
TEST_F(VolHandlerTest, ChangeCheckHasATolerance) {
    Mic();
    WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
        auto* h = p.Handler<CVolHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        SetChannel(kMic, u"VolumeScalarControl", 0, 0.501f);
        EXPECT_EQ(h->IsChanged(), 0);
        SetChannel(kMic, u"VolumeScalarControl", 0, 0.503f);
        EXPECT_EQ(h->IsChanged(), 1);
        // Refresh takes the present level as the new reference, which ends the difference.
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // The mute is compared too, so a change of it is noticed with the levels untouched.
        devices.Set(kMic, u"MuteControl", 1);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

// The button's state lives in the application's settings: Refresh copies it to the check, and each
// click flips the stored value.
TEST_F(VolHandlerTest, ListenButtonTogglesTheMicrophoneSettingAndSaves) {
    Mic();
    WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
        auto* h = p.Handler<CVolHandler>();
        CAppSettings* settings = p.app->GetSettings();
        settings->m_nMicInListenToDevice = 1;
        h->Refresh();
        EXPECT_EQ(Ctl<IxSkinButton>(p, u"ListenToDevice")->GetCheck(), 1);
        EXPECT_EQ(h->OnButtonClicked(u"ListenToDevice"), 1);
        EXPECT_EQ(settings->m_nMicInListenToDevice, 0);
        EXPECT_EQ(h->GetMicListenToDevice(), 0);
        h->OnButtonClicked(u"ListenToDevice");
        EXPECT_EQ(settings->m_nMicInListenToDevice, 1);
        // A value string naming no input: off at refresh, nothing stored on a click.
        Ctl<CxSkinCtrl>(p, u"ListenToDevice")->SetTag(u"Speaker");
        h->Refresh();
        EXPECT_EQ(Ctl<IxSkinButton>(p, u"ListenToDevice")->GetCheck(), 0);
        h->OnButtonClicked(u"ListenToDevice");
        // The setting is still the 1 of the last valid click.
        EXPECT_EQ(settings->m_nMicInListenToDevice, 1);
    });
}

// Before Vista the slider shows whole positions, yet this isn't ordinary rounding: 49.6 goes down
// to 49, while 49.9 is near enough to 50 to become 50. From Vista on the fraction is kept.
TEST_F(VolHandlerTest, SlidersBeforeVistaStopAtWholePositions) {
    struct Case {
        BOOL vista;
        float scalar, position;
    };
    const Case cases[] = {{FALSE, 0.496f, 49.0f},
                          {FALSE, 0.499f, 50.0f},
                          {TRUE, 0.496f, 49.6f},
                          {TRUE, 0.499f, 49.9f}};
    Mic();
    for (const Case& c : cases) {
        // The system flag and the level are both in place before the panel opens.
        vista = c.vista;
        SetChannel(kMic, u"VolumeScalarControl", 0, c.scalar);
        WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
            auto* h = p.Handler<CVolHandler>();
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->RefreshChannel(u"LeftChannel"), 1);
            EXPECT_NEAR(Ctl<IxSkinSlider>(p, u"LeftChannel")->GetPos(), c.position, 1e-3)
                << c.vista << " " << c.scalar;
        });
    }
}

TEST_F(VolHandlerTest, RangeErrorTextsByKindWithTheLimitsFilledIn) {
    // The texts are handed to the application through the fixture's setup hook. Their keys carry
    // the panel's name, and the headphone's key is spelled differently from its canvas,
    // "HeadPhoneVol".
    setup = [](CVistaroApp& app) {
        app.SetLanguageString(u"ml_Message_Caption", u"Tervel Audio Center");
        app.SetLanguageString(u"ml_MicInVol_VoldB_Range_Error",
                              u"Enter a level from {0:F2} to {1:F2} dB ({0:F2}, {1:F2}).");
        app.SetLanguageString(u"ml_SpeakerVol_VoldB_Range_Error", u"At most {1:F2} dB.");
        app.SetLanguageString(u"ml_HeadphoneVol_VoldB_Range_Error",
                              u"Headphone levels run from {0:F2} to {1:F2} dB.");
    };
    struct Case {
        int kind, flow;
        const char* fixture;
        const char16_t* canvas;
        const char16_t* select;  // the current device, when not the panel's
        const char16_t* box;
        const char16_t* message;
    };
    const Case cases[] = {
        // Each placeholder once: the second of each kind stays.
        {10, 1, "DesktopMicVol.qvl", u"DesktopMicVol", nullptr, u"LdB",
         u"Enter a level from -60.00 to 0.00 dB ({0:F2}, {1:F2})."},
        // Without "{0:F2}" the text is shown as it is.
        {12, 0, "SpeakerVol.qvl", u"SpeakerVol", u"SpeakerQuarterVol", u"MasterdB",
         u"At most {1:F2} dB."},
        // No text of its own: the headphone's other spelling.
        {7, 0, "HeadPhoneVol.qvl", u"HeadPhoneVol", nullptr, u"LdB",
         u"Headphone levels run from -60.00 to 0.00 dB."},
    };
    for (const Case& c : cases) {
        Fresh();
        AddDevice(kMic, c.kind, c.flow, 0);
        Volumes(kMic, -60.0f, 0.0f, 8);
        WithPanel(
            c.fixture, c.canvas,
            [&](Panel& p) {
                // Here the current device's name differs from the panel's, and the message
                // expected is still the one stored under "SpeakerVol".
                if (c.select)
                    p.link->SelectDeviceByName(c.select);
                auto* h = p.Handler<CVolHandler>();
                ASSERT_NE(h, nullptr);
                // Boxes and writes from opening the panel or selecting the device don't count; the
                // checks are about the refused text alone.
                boxes.shown.clear();
                devices.ClearLog();
                // Refused (the headphone's panel answers 1 whatever the base did).
                h->OnTextSubmitted(c.box, u"-70");
                // The return value can't prove the refusal for each panel, so the test looks for
                // no write and exactly one message box.
                EXPECT_TRUE(devices.Writes().empty());
                ASSERT_EQ(boxes.shown.size(), 1u) << c.fixture;
                EXPECT_EQ(boxes.shown[0].text, c.message);
                EXPECT_EQ(boxes.shown[0].title, u"Tervel Audio Center");
                EXPECT_EQ(boxes.shown[0].type, 16u);
            },
            520, 340);
    }
}

}  // namespace vol_handler_test
