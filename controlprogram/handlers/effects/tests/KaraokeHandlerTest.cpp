// The playback karaoke panel and the microphone karaoke panel from their fixtures on scripted
// devices.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/KaraokeHandler.h"
#include "controlprogram/handlers/effects/MicInKaraokeHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace effect_test;

namespace karaoke_handler_test {

// Drives the playback and microphone karaoke handlers on panels built from layout files and
// compares three records after a step: the property writes on the scripted device, the change
// reports of the panel and the state of its controls. A test adds its device and sets the starting
// values first, because WithPanel builds the panel on top of them and then runs the lambda.
// Refresh carries the device values to the controls, after which the handler is driven by button
// and slider names. ClearLog and TakeChanges empty the two logs before a step, so an expected list
// holds only what that step caused.
constexpr ULONG kSpeaker = 3;
constexpr ULONG kMic = 5;
// Bits of the first feature word, joined with OR. The pitch shifter and vocal fading together are
// 0x2000 + 0x4000 = 0x6000, which is the 24576 that a support string below carries in decimal.
constexpr ULONG kPitchShifter = 0x2000, kVocalFading = 0x4000, kSingingEcho = 0x8000,
                kMagicVoice = 0x20000;

class KaraokeHandlerTest : public EffectPanelTest {};

TEST_F(KaraokeHandlerTest, LevelsWriteTruncatedAndResetsWriteTheirDefaults) {
    AddDevice(kSpeaker, 1, 0, kPitchShifter | kVocalFading);
    devices.Set(kSpeaker, u"Enable_KEYSHIFT_GFX", 1);
    WithPanel(
        "SpeakerKaraoke.qvl", u"SpeakerKaraoke",
        [&](Panel& p) {
            auto* h = p.Handler<CKaraokeHandler>();
            ASSERT_NE(h, nullptr);
            std::u16string name;
            EXPECT_EQ(h->GetName(name), u"SpeakerKaraokeHandler");
            h->Refresh();
            p.TakeChanges();
            // The level is cut toward zero: -3.7 becomes -3, where rounding down or to the nearest
            // would give -4. In the same way 2.9 becomes 2 and 70.2 becomes 70.
            EXPECT_EQ(h->OnSliderChanged(u"KeyShifting", -3.7f, 0), 1);
            EXPECT_EQ(p.As<IxSkinTextBox>(u"KeyShiftValue")->GetText(), u"-3");
            EXPECT_EQ(h->OnSliderChanged(u"KeyShifting", 2.9f, 0), 1);
            EXPECT_EQ(h->OnSliderChanged(u"VocalCanellation", 70.2f, 1), 1);
            // A slider name the handler does not know answers 0 and must leave no trace in the two
            // lists that follow.
            EXPECT_EQ(h->OnSliderChanged(u"Other", 1.0f, 1), 0);
            EXPECT_EQ(devices.Writes(),
                      (Strings{"KEYSHIFT_LEVEL=-3", "KEYSHIFT_LEVEL=2", "VOCALCANCEL_LEVEL=70"}));
            // Each of the three accepted calls is reported, also the two whose last argument is 0.
            // The echo slider of the microphone panel differs: it reports only when that argument
            // is 1.
            EXPECT_EQ(p.TakeChanges(),
                      (Strings{"changed KEYSHIFT_LEVEL 0", "changed KEYSHIFT_LEVEL 0",
                               "changed VOCALCANCEL_LEVEL 0"}));
            devices.ClearLog();
            // The resets write 50 for vocal cancel and 0 for key shift, the same levels that
            // InitDefaultSettings gives a new device.
            EXPECT_EQ(h->OnButtonClicked(u"BtnVCReset"), 1);
            EXPECT_EQ(h->OnButtonClicked(u"BtnKSReset"), 1);
            // This handler answers 1 for an unknown button too, though it writes nothing. The
            // microphone handler answers 0 in that case.
            EXPECT_EQ(h->OnButtonClicked(u"Unknown"), 1);
            EXPECT_EQ(devices.Writes(), (Strings{"VOCALCANCEL_LEVEL=50", "KEYSHIFT_LEVEL=0"}));
            ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
            // The qualified name calls the Invalidate of CLayerWnd itself, whatever a derived
            // dialog class declares under that name.
            p.dialog->CLayerWnd::Invalidate(1);
            Shot(p, "panel-SpeakerKaraoke.png");
            EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"VocalCanellation")->GetPos(), 50.0f);
            EXPECT_EQ(p.As<IxSkinTextBox>(u"VocalCancelValue")->GetText(), u"50");
            // A failed level write keeps the shown level.
            devices.Fail(kSpeaker, u"KEYSHIFT_LEVEL", true, 6);
            // The scripted error 6 is not handed on: the setter answers 0. The text box still
            // holds the 0 of the reset above, not the refused 4.
            EXPECT_EQ(h->SetKeyShiftLevel(4.0f), 0);
            EXPECT_EQ(p.As<IxSkinTextBox>(u"KeyShiftValue")->GetText(), u"0");
        },
        520, 260);
}

TEST_F(KaraokeHandlerTest, EnabledStatesFollowEachSwitchAndUnsupportedSwitchesStayGrey) {
    AddDevice(kSpeaker, 1, 0, kVocalFading);  // no pitch shifter
    // The device says the effect is on although it lacks the pitch shifter. Missing support must
    // win, so the switch below is grey and unchecked in spite of this 1.
    devices.Set(kSpeaker, u"Enable_KEYSHIFT_GFX", 1);
    devices.Set(kSpeaker, u"Enable_VOCALCANCEL_GFX", 0);
    WithPanel("SpeakerKaraoke.qvl", u"SpeakerKaraoke", [&](Panel& p) {
        auto* h = p.Handler<CKaraokeHandler>();
        h->Refresh();
        EXPECT_FALSE(p.Ctrl(u"BtnEnableKeyShifting")->GetEnabledFlag());
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableKeyShifting")->GetCheck(), 0);
        EXPECT_FALSE(p.Ctrl(u"Tick1")->GetEnabledFlag());
        // The logo needs at least one working effect. Here key shift is unsupported and vocal
        // cancel is off, so it is grey.
        EXPECT_FALSE(p.Ctrl(u"Chorale_Logo")->GetEnabledFlag());
        // Vocal cancel on: its side and the logo come on, key shift stays grey.
        p.TakeChanges();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableVocalCanellation"), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"Enable_VOCALCANCEL_GFX"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_VOCALCANCEL_GFX 1"}));
        for (const char16_t* n : {u"VocalCanellation", u"VocalCancelValue", u"Tick6", u"Tick10",
                                  u"Voice", u"NoVoice", u"BtnVCReset", u"Chorale_Logo"})
            EXPECT_TRUE(p.Ctrl(n)->GetEnabledFlag()) << Narrow(n);
        EXPECT_FALSE(p.Ctrl(u"KeyShifting")->GetEnabledFlag());
        // The device gains the pitch shifter: the panel's switch stays grey.
        vf::AddGet(kSpeaker, u"GetSupportFeature",
                   u"24576,0,0,0,0,0,0");  // pitch shifter and vocal fading
        // The link works from its own device list, so the new support string counts only after the
        // list is read again and the device is selected again.
        p.link->RefreshDeviceList();
        p.link->SelectDeviceByName(u"SpeakerKaraoke");
        // Without this check the grey switch below would prove nothing, because the link might
        // still be reporting the old features.
        ASSERT_NE(p.link->IsSupported(u"PitchShifter"), 0);
        h->Refresh();
        EXPECT_FALSE(p.Ctrl(u"BtnEnableKeyShifting")->GetEnabledFlag());
    });
    // Support returns: the switch stays grey until the panel is built again.
    vf::Reset();
    // The scripted devices have to be installed again after vf::Reset, before a device is added or
    // a panel built.
    devices.Install();
    devices.Set(kSpeaker, u"Enable_VOCALCANCEL_GFX", 0);
    AddDevice(kSpeaker, 1, 0, kPitchShifter | kVocalFading);
    WithPanel("SpeakerKaraoke.qvl", u"SpeakerKaraoke", [&](Panel& p) {
        auto* h = p.Handler<CKaraokeHandler>();
        h->Refresh();
        EXPECT_TRUE(p.Ctrl(u"BtnEnableKeyShifting")->GetEnabledFlag());
        EXPECT_TRUE(p.Ctrl(u"Tick1")->GetEnabledFlag());
        // Only the vocal cancel switch is off, so its tick is grey while the logo stays lit
        // through key shift.
        EXPECT_FALSE(p.Ctrl(u"Tick6")->GetEnabledFlag());
        EXPECT_TRUE(p.Ctrl(u"Chorale_Logo")->GetEnabledFlag());
    });
}

TEST_F(KaraokeHandlerTest, IsChangedIgnoresTheLevelOfASwitchedOffEffect) {
    AddDevice(kSpeaker, 1, 0, kPitchShifter | kVocalFading);
    devices.Set(kSpeaker, u"Enable_KEYSHIFT_GFX", 0);
    devices.Set(kSpeaker, u"Enable_VOCALCANCEL_GFX", 0);
    devices.Set(kSpeaker, u"KEYSHIFT_LEVEL", 2);
    devices.Set(kSpeaker, u"VOCALCANCEL_LEVEL", 50);
    WithPanel("SpeakerKaraoke.qvl", u"SpeakerKaraoke", [&](Panel& p) {
        auto* h = p.Handler<CKaraokeHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // Stored 5 now differs from the device's 2, but the effect is off on the device, so the
        // level is not compared.
        SetStored(u"Speaker", u"KEYSHIFT_LEVEL", 5);
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kSpeaker, u"Enable_KEYSHIFT_GFX", 1);
        // Device and stored switch both become 1, so the switch itself matches and the level, 2
        // against 5, is the only difference left.
        SetStored(u"Speaker", u"Enable_KEYSHIFT_GFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        SetStored(u"Speaker", u"KEYSHIFT_LEVEL", 2);
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

TEST_F(KaraokeHandlerTest, DefaultsOfANewDeviceWithTheirValueTypes) {
    // The speaker has the pitch shifter alone, yet the defaults below cover both playback effects,
    // vocal cancel included.
    AddDevice(kSpeaker, 1, 0, kPitchShifter);
    AddDevice(kMic, 2, 1, kSingingEcho | kMagicVoice);
    WithPanel("SpeakerKaraoke.qvl", u"SpeakerKaraoke", [&](Panel& p) {
        devices.ClearLog();
        vf::ClearCalls();
        p.link->InitDefaultSettings();
        // A microphone with echo and magic voice is a karaoke input, not a magic voice one:
        // the link passes only the karaoke flag.
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_KEYSHIFT_GFX=0", "Enable_VOCALCANCEL_GFX=0",
                                             "VOCALCANCEL_LEVEL=50", "KEYSHIFT_LEVEL=0",
                                             "Enable_MICECHO=0", "MICECHO_Level=0"}));
        devices.ClearLog();
        // A second pass finds the defaults in place and must write nothing.
        p.link->InitDefaultSettings();
        EXPECT_TRUE(devices.Writes().empty());
    });
}

TEST_F(KaraokeHandlerTest, MicrophoneDefaultsWithOnlyMagicVoiceTouchNoEchoProperty) {
    AddDevice(kMic, 2, 1, kMagicVoice);
    WithPanel("MicInKaraoke.qvl", u"MicInKaraoke", [&](Panel&) {
        devices.ClearLog();
        // The first argument is the device kind that AddDevice got. The 0 leaves the echo defaults
        // out and the 1 asks for those of magic voice.
        CMicInKaraokeHandler::InitDefaultSettings(2, 0, 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_MAGICVOICE=0", "MagicVoice_Selection=0"}));
        // This looks at calls and not only at writes, so merely reading an echo property would
        // fail the test as well.
        for (const auto& c : vf::CallsTo("PropertyControl"))
            EXPECT_EQ(c.name.find(u"ECHO"), std::u16string::npos) << Narrow(c.name);
    });
}

class MicInKaraokeTest : public EffectPanelTest {};

TEST_F(MicInKaraokeTest, MagicVoiceSwitchesEchoOffFirstAndSwapsTheLogos) {
    AddDevice(kMic, 2, 1, kSingingEcho | kMagicVoice);
    devices.Set(kMic, u"Enable_MICECHO", 1);
    devices.Set(kMic, u"Enable_MAGICVOICE", 0);
    devices.Set(kMic, u"MICECHO_Level", 40);
    WithPanel(
        "MicInKaraoke.qvl", u"MicInKaraoke",
        [&](Panel& p) {
            auto* h = p.Handler<CMicInKaraokeHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            EXPECT_TRUE(p.Ctrl(u"MicEcho_Logo")->IsVisible());
            EXPECT_FALSE(p.Ctrl(u"MagicVoice_Logo")->IsVisible());
            devices.ClearLog();
            p.TakeChanges();
            EXPECT_EQ(h->OnButtonClicked(u"BtnEnableMagicVoice"), 1);
            // The list is compared in order: echo has to be off on the device before magic voice
            // goes on. The reports below come the other way round, magic voice first.
            EXPECT_EQ(devices.Writes(), (Strings{"Enable_MICECHO=0", "Enable_MAGICVOICE=1"}));
            EXPECT_EQ(p.TakeChanges(),
                      (Strings{"changed Enable_MAGICVOICE 1", "changed Enable_MICECHO 1"}));
            for (const char16_t* n :
                 {u"EchoLevel", u"BtnMEReset", u"Tick", u"Low", u"Defaul", u"High"})
                EXPECT_FALSE(p.Ctrl(n)->GetEnabledFlag()) << Narrow(n);
            EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableMircophoneEffects")->GetCheck(), 0);
            EXPECT_FALSE(p.Ctrl(u"MicEcho_Logo")->IsVisible());
            EXPECT_TRUE(p.Ctrl(u"MagicVoice_Logo")->IsVisible());
            EXPECT_TRUE(p.Ctrl(u"BtnCartoon")->GetEnabledFlag());
            ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
            p.dialog->CLayerWnd::Invalidate(1);
            Shot(p, "panel-MicInKaraoke.png");

            devices.ClearLog();
            EXPECT_EQ(h->OnButtonClicked(u"BtnCartoon"), 1);
            EXPECT_EQ(devices.Writes(), (Strings{"MagicVoice_Selection=1"}));
            EXPECT_EQ(p.TakeChanges(), (Strings{"changed MagicVoice_Selection 0"}));
            // A failed switch turns it off on the panel.
            devices.Fail(kMic, u"Enable_MICECHO", true, 6);
            // Both changes are reported even though the echo write is refused.
            EXPECT_EQ(h->ToggleEcho(), 0);
            EXPECT_EQ(h->GetEchoEnable(), 0);
            EXPECT_EQ(p.TakeChanges(),
                      (Strings{"changed Enable_MAGICVOICE 1", "changed Enable_MICECHO 1"}));
        },
        420, 260);
}

TEST_F(MicInKaraokeTest, EchoLevelIsWrittenAtEveryStepAndReportedOnce) {
    AddDevice(kMic, 2, 1, kSingingEcho | kMagicVoice);
    devices.Set(kMic, u"Enable_MICECHO", 1);
    WithPanel("MicInKaraoke.qvl", u"MicInKaraoke", [&](Panel& p) {
        auto* h = p.Handler<CMicInKaraokeHandler>();
        h->Refresh();
        devices.ClearLog();
        p.TakeChanges();
        // The steps 10.5, 20.9 and 30.0 are written as 10, 20 and 30, but only the last call, with
        // 1 as its final argument, produces a report.
        EXPECT_EQ(h->OnSliderChanged(u"EchoLevel", 10.5f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"EchoLevel", 20.9f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"EchoLevel", 30.0f, 1), 1);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"MICECHO_Level=10", "MICECHO_Level=20", "MICECHO_Level=30"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed MICECHO_Level 0"}));
        EXPECT_FLOAT_EQ(h->GetEchoLevel(), 30.0f);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnMEReset"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"MICECHO_Level=0"}));
        // The reset writes the level and moves the slider without reporting a change.
        EXPECT_TRUE(p.TakeChanges().empty());
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"EchoLevel")->GetPos(), 0.0f);
        EXPECT_EQ(h->OnButtonClicked(u"Unknown"), 0);
    });
}

TEST_F(MicInKaraokeTest, WithoutEchoTheMagicVoicePartMovesUpForGood) {
    AddDevice(kMic, 2, 1, kMagicVoice);
    WithPanel("MicInKaraoke.qvl", u"MicInKaraoke", [&](Panel& p) {
        auto* h = p.Handler<CMicInKaraokeHandler>();
        h->Refresh();
        EXPECT_FALSE(p.Ctrl(u"CanvasMicEcho")->IsVisible());
        EXPECT_TRUE(p.Ctrl(u"CanvasMagicVoice")->IsVisible());
        RECT echo, magic;
        // The hidden echo canvas keeps its rectangle, and its top is the place the magic voice
        // canvas has to move to.
        p.Ctrl(u"CanvasMicEcho")->GetRect(&echo);
        p.Ctrl(u"CanvasMagicVoice")->GetRect(&magic);
        EXPECT_EQ(magic.top, echo.top);
        // The canvas must be moved and not stretched, so its height is checked as well as its top.
        EXPECT_EQ(magic.bottom - magic.top, 100);
        // A second refresh must leave the canvas where it is. A move by a fixed distance on each
        // refresh would push it above the echo canvas here.
        h->Refresh();
        p.Ctrl(u"CanvasMagicVoice")->GetRect(&magic);
        EXPECT_EQ(magic.top, echo.top);
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

}  // namespace karaoke_handler_test
