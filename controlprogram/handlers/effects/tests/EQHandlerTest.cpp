// The equaliser panel from its fixture on a scripted speaker: presets matched from the bands,
// band and preset writes, the enabled states, the change test and the defaults of a new device.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/EQHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;
using namespace eq_tables;

namespace eq_handler_test {

constexpr ULONG kSpeaker = 3;
// Goes in as the last argument of AddDevice. The headphones in the defaults test carry it too, so
// this flag is not what spares them from the defaults.
constexpr ULONG kEQFeature = 0x4;

// Scripts the bands on the device and reads the preset buttons back as one number.
class EQHandlerTest : public EffectPanelTest {
protected:
    // Changes the device only; the handler sees the values at its next Refresh. The vector must
    // hold at least kBandCount entries, since the index is not checked.
    void SetBands(const std::vector<int>& values) {
        for (int b = 0; b < kBandCount; ++b)
            devices.Set(kSpeaker, kBandProperties[b], values[size_t(b)]);
    }
    // Gives -2 when no button or more than one is checked, so a test that expects a preset index
    // also proves that the other preset buttons are unchecked.
    static int Checked(const Panel& p) {
        int index = -1, count = 0;
        for (int i = 0; i < kPresetButtonCount; ++i) {
            if (p.As<IxSkinButton>(kPresetButtons[i])->GetCheck()) {
                index = i;
                ++count;
            }
        }
        return count == 1 ? index : -2;
    }
};

// The preset is not read from the device: Refresh derives it from the ten band values, first with
// an exact match, then with one band moved, then with no bands at all.
TEST_F(EQHandlerTest, RefreshChecksThePresetTheBandsMatch) {
    AddDevice(kSpeaker, 1, 0, kEQFeature);
    devices.Set(kSpeaker, u"Enable_EQ_GFX", 1);
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerEQHandler");
        SetBands({5, 2, 0, -10, -5, 0, 6, 12, 11, 10});
        h->Refresh();
        EXPECT_EQ(Checked(p), 0);  // Dance
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableEQ")->GetCheck(), 1);
        // The ninth band, 11 in the list set above.
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"Hz8K")->GetPos(), 11.0f);
        // Band 4 goes from -10 to -9, a full step outside the tolerance, which is enough to lose
        // the preset.
        devices.Set(kSpeaker, u"EQ_Slider4", -9);
        h->Refresh();
        EXPECT_EQ(Checked(p), kUserDefined);
        // Unreadable bands count as 0: the default curve.
        for (int b = 0; b < kBandCount; ++b)
            devices.Remove(kSpeaker, kBandProperties[b]);
        h->Refresh();
        EXPECT_EQ(Checked(p), 11);
    });
}

// The limit applies to each band by itself: ten bands that are all 0.04 off still match, while a
// single one at 0.06 does not.
TEST(EQMatchTest, PresetsMatchWithinFiveHundredths) {
    float bands[kBandCount] = {};
    for (float& b : bands)
        b = 0.04f;
    EXPECT_EQ(CEQHandler::MatchPreset(bands), 11);
    // The distance counts in both directions, so -0.04 is as close to 0 as 0.04.
    bands[3] = -0.04f;
    EXPECT_EQ(CEQHandler::MatchPreset(bands), 11);
    bands[9] = 0.06f;
    EXPECT_EQ(CEQHandler::MatchPreset(bands), kUserDefined);
    // Each curve has to find its own row. A preset added within the tolerance of another one would
    // make the match ambiguous and fail here.
    for (int p = 0; p < kPresetCount; ++p)
        EXPECT_EQ(CEQHandler::MatchPreset(kPresetValues[p]), p);
}

// Property names count bands from 1 and GetBands() from 0, so EQ_Slider6 is index 5.
TEST_F(EQHandlerTest, SlidersWriteTruncatedBandsAndPresetsWriteEveryBand) {
    AddDevice(kSpeaker, 1, 0, kEQFeature);
    devices.Set(kSpeaker, u"Enable_EQ_GFX", 1);
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        p.TakeChanges();
        // "Hz1K" is band 6.
        EXPECT_EQ(h->OnSliderChanged(u"Hz1K", 3.9f, 0), 1);
        // The device gets 3.9 cut to 3, while the handler's cache keeps 3.9 until the next Refresh
        // reads the 3 back.
        EXPECT_EQ(devices.Writes(), (Strings{"EQ_Slider6=3"}));
        EXPECT_FLOAT_EQ(h->GetBands()[5], 3.9f);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed EQ_Slider6 0"}));
        EXPECT_EQ(Checked(p), kUserDefined);
        h->Refresh();
        EXPECT_FLOAT_EQ(h->GetBands()[5], 3.0f);
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"Hz1K")->GetPos(), 3.0f);

        // A name the handler does not own writes nothing.
        devices.ClearLog();
        // Names are compared with their letter case: "Hz1k" is not the slider "Hz1K".
        EXPECT_EQ(h->OnSliderChanged(u"Hz1k", 2.0f, 1), 0);
        EXPECT_EQ(h->OnButtonClicked(u"BtnNothing"), 0);
        EXPECT_TRUE(devices.Writes().empty());

        // A preset button answers 0 just as an unknown name does, so the writes, not the answer,
        // show that it worked.
        EXPECT_EQ(h->OnButtonClicked(u"BtnRock"), 0);
        Strings want;
        // Built from the table in band order with the same truncation to int, so both the order
        // and the values of the writes are checked.
        for (int b = 0; b < kBandCount; ++b)
            want.push_back("EQ_Slider" + std::to_string(b + 1) + "=" +
                           std::to_string(int(kPresetValues[5][b])));
        EXPECT_EQ(devices.Writes(), want);
        EXPECT_EQ(p.TakeChanges().size(), 10u);
        EXPECT_EQ(h->GetCurrentPreset(), 5);
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"Hz30")->GetPos(), 6.0f);

        devices.ClearLog();
        // Rejected before anything is written, and Rock (5) stays the current preset.
        for (int preset : {12, 13, -1, 1000})
            EXPECT_EQ(h->ApplyPreset(preset), 0);
        EXPECT_TRUE(devices.Writes().empty());
        EXPECT_EQ(h->GetCurrentPreset(), 5);

        // A failed band write keeps the cache and the other bands still go out.
        devices.Fail(kSpeaker, u"EQ_Slider2", true, 6);
        h->ApplyPreset(0);
        // Ten bands less the failed one. Its cached value stays Rock's, so the cache mixes two
        // curves until the device is read again.
        EXPECT_EQ(devices.Writes().size(), 9u);
        EXPECT_FLOAT_EQ(h->GetBands()[1], kPresetValues[5][1]);
    });
}

// The labels, sliders, preset buttons and profile controls are enabled or disabled together with
// the switch, which itself stays enabled.
TEST_F(EQHandlerTest, EnabledStatesFollowTheSwitch) {
    AddDevice(kSpeaker, 1, 0, kEQFeature);
    devices.Set(kSpeaker, u"Enable_EQ_GFX", 0);
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        std::vector<const char16_t*> dependent = {u"EQ_Logo", u"BtnSave", u"BtnDelete",
                                                  u"EQProfileName", u"EQProfileList"};
        for (const char16_t* n : kBandSliders)
            dependent.push_back(n);
        for (const char16_t* n : kLabels)
            dependent.push_back(n);
        for (const char16_t* n : kPresetButtons)
            dependent.push_back(n);
        // The first pass checks the disabled state and then turns the switch on through its
        // button; the second pass checks the result, so the order 0, 1 matters.
        for (int on : {0, 1}) {
            for (const char16_t* n : dependent) {
                // Stops at a control the layout lacks and names it, before the pointer is used.
                ASSERT_NE(p.Ctrl(n), nullptr) << Narrow(n);
                EXPECT_EQ(p.Ctrl(n)->GetEnabledFlag(), on) << Narrow(n);
            }
            EXPECT_TRUE(p.Ctrl(u"BtnEnableEQ")->GetEnabledFlag());
            if (!on) {
                p.TakeChanges();
                EXPECT_EQ(h->OnButtonClicked(u"BtnEnableEQ"), 1);
                EXPECT_EQ(devices.Value(kSpeaker, u"Enable_EQ_GFX"), 1);
                EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_EQ_GFX 1"}));
            }
        }
        // A failed switch answers 0 and nothing is reported.
        devices.Fail(kSpeaker, u"Enable_EQ_GFX", true, 6);
        // Here a failed switch is told apart by the answer: 0, against 1 for the click that worked
        // above.
        EXPECT_EQ(h->SwitchEnable(), 0);
        EXPECT_TRUE(p.TakeChanges().empty());
    });
}

// A band difference counts once the equaliser is on; with both flags at 0 it is ignored.
TEST_F(EQHandlerTest, IsChangedLooksAtBandsOnlyWhileTheEqualiserIsOn) {
    AddDevice(kSpeaker, 1, 0, kEQFeature);
    devices.Set(kSpeaker, u"Enable_EQ_GFX", 0);
    SetBands({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // The device holds 3 in this band, so the copies differ from here until the stored value
        // is set back to 3.
        SetStored(u"Speaker", u"EQ_Slider3", -7);
        EXPECT_EQ(h->IsChanged(), 0);  // off on device and stored copy
        devices.Set(kSpeaker, u"Enable_EQ_GFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);  // the enable flags differ
        SetStored(u"Speaker", u"Enable_EQ_GFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);  // band 3
        SetStored(u"Speaker", u"EQ_Slider3", 3);
        EXPECT_EQ(h->IsChanged(), 0);
    });
}

// Runs the defaults over two devices: the speaker has no enable flag and gets the flag and all ten
// bands at 0, the headphones have one and are left alone.
TEST_F(EQHandlerTest, DefaultsAreWrittenOnlyWhenTheEnableFlagCannotBeRead) {
    AddDevice(kSpeaker, 1, 0, kEQFeature);
    AddDevice(4, 7, 0, kEQFeature);  // headphones with the flag
    devices.Set(4, u"Enable_EQ_GFX", 1);
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        devices.ClearLog();
        p.link->InitDefaultSettings();
        Strings want = {"Enable_EQ_GFX=0"};
        for (int b = 1; b <= kBandCount; ++b)
            want.push_back("EQ_Slider" + std::to_string(b) + "=0");
        EXPECT_EQ(devices.Writes(), want);
        EXPECT_EQ(devices.Value(kSpeaker, u"EQ_Slider10"), 0);
        // This band cannot be read either, yet it gets no default: the enable flag alone decides.
        EXPECT_EQ(devices.Value(4, u"EQ_Slider1"), std::nullopt);
    });
}

}  // namespace eq_handler_test
