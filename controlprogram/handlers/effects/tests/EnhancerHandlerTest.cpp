// The four enhancement panels from their fixtures on a scripted speaker: typed values, the
// level scale, resets, the enable and the defaults.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/EnhancerHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/handlers/effects/tests/support/PanelItems.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace effect_test;

namespace enhancer_handler_test {

// The scripted properties hang on this id: a value set or failed under another id would not belong
// to the device these tests add.
constexpr ULONG kSpeaker = 3;

// Adds the text box steps shared by the panel tests. The scripted devices, the recorded message
// boxes and the stored settings come from the base fixture and are used directly in the test
// bodies.
class EnhancerHandlerTest : public EffectPanelTest {
protected:
    std::u16string Text(const Panel& p, const char16_t* box) {
        return p.As<IxSkinTextBox>(box)->GetText();
    }
    // Types `text` into the box and presses Enter, as the box reports it.
    static void Enter(const Panel& p, const char16_t* box, const char16_t* text) {
        // The text must be in the box before the handler is told of it. The tests then read the
        // box again to see whether the handler kept, tidied or replaced what was typed.
        p.As<IxSkinTextBox>(box)->SetText(text, 0);
        p.handler->OnTextSubmitted(box, text);
    }
};

// The device scale has a gap at the bottom. Values 0 to 4 all show as level 0, and above that the
// level is the device value less 4, so 10 shows as 6. The way back maps 0 to 0 and adds 4 to the
// rest, so level 1 becomes 5 and device values 1 to 4 are not produced from levels 0 to 6.
TEST(EnhancerScaleTest, LevelScaleAndTypedConversion) {
    using namespace enhancer_handlers;
    const int device[][2] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {7, 3}, {10, 6}};
    for (const auto& c : device)
        EXPECT_EQ(LevelFromDevice(c[0]), c[1]) << c[0];
    EXPECT_EQ(LevelToDevice(0), 0);
    EXPECT_EQ(LevelToDevice(1), 5);
    EXPECT_EQ(LevelToDevice(6), 10);
    // Compared unsigned, a negative device value is large; nothing overflows on the way.
    EXPECT_EQ(LevelFromDevice(-1), -5);
    // The subtraction wraps in 32 bits: the smallest int less 4 comes out as 2147483644. The value
    // is spelled as a difference because 2147483648 does not fit an int literal.
    EXPECT_EQ(LevelFromDevice(-2147483647 - 1), 2147483644);
    // Adding 4 here would overflow, so the result stays at the largest int.
    EXPECT_EQ(LevelToDevice(2147483647), 2147483647);
    // Parsing skips leading blanks, takes one sign and stops at the first character that is not a
    // digit. So "5x" gives 5, while "--3" and "abc" give 0. Numbers too large for an int end at
    // the nearest limit instead of wrapping.
    const struct {
        const char16_t* text;
        int value;
    } typed[] = {{u"", 0},     {u"abc", 0},  {u"5x", 5},  {u"007", 7},
                 {u"  +12", 12}, {u"-1", -1}, {u"--3", 0}, {u"99999999999", 2147483647},
                 {u"-99999999999", -2147483647 - 1}};
    for (const auto& t : typed)
        EXPECT_EQ(ParseTypedValue(t.text), t.value);
}

// Follows one level through each way it can change: a refresh from the device, typed text, the
// reset button and the slider. The box shows the level from 0 to 6, while the writes carry the
// device value, so the two numbers differ by 4 except at 0.
TEST_F(EnhancerHandlerTest, BrillianceLevelBoxTakesTypedValuesInRange) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.Set(kSpeaker, u"Enable_AUDIOBRILLIANT_LFX", 1);
    devices.Set(kSpeaker, u"AUDIOBRILLIANT_LEVEL", 3);
    WithPanel("SpeakerAurelAudioBrilliant.qvl", u"SpeakerAurelAudioBrilliant", [&](Panel& p) {
        auto* h = p.Handler<CAurelAudioBrilliantHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        // This handler leaves the name empty, unlike the flex bass and hardware tone handlers.
        EXPECT_EQ(h->GetName(name), u"");
        h->Refresh();
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"0");  // device 3 shows 0
        devices.Set(kSpeaker, u"AUDIOBRILLIANT_LEVEL", 10);
        h->Refresh();
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"6");
        devices.Set(kSpeaker, u"AUDIOBRILLIANT_LEVEL", 7);
        h->Refresh();
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"3");
        // Both logs are emptied so that the checks below see only what the typed entries cause,
        // not the traffic of the refreshes.
        devices.ClearLog();
        p.TakeChanges();
        // -1 parses as a number but lies below the range. The entry is refused with a message, the
        // box goes back to the current level 3 and the device is not written.
        Enter(p, u"LevelTextBox", u"-1");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, u"Please input 0 -- 6");
        EXPECT_EQ(boxes.shown[0].type, 64u);
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"3");
        EXPECT_TRUE(devices.Writes().empty());
        // "03" parses to 3, which is already the level. The box is still rewritten, so the leading
        // zero disappears.
        Enter(p, u"LevelTextBox", u"03");  // the stored value: nothing written
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"3");
        EXPECT_TRUE(devices.Writes().empty());
        // An accepted entry reaches the device as 4 + 4 = 8, raises one change notice and moves
        // the slider to match.
        Enter(p, u"LevelTextBox", u"4");
        EXPECT_EQ(devices.Writes(), (Strings{"AUDIOBRILLIANT_LEVEL=8"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed AUDIOBRILLIANT_LEVEL 0"}));
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"BrilliantLevel")->GetPos(), 4.0f);
        devices.ClearLog();
        // Empty text parses as 0, which is inside the range, so it counts as a real entry and sets
        // the level to 0 instead of being refused.
        Enter(p, u"LevelTextBox", u"");
        EXPECT_EQ(devices.Writes(), (Strings{"AUDIOBRILLIANT_LEVEL=0"}));
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"0");
        // Leaving the box without Enter brings the stored value back.
        p.As<IxSkinTextBox>(u"LevelTextBox")->SetText(u"5", 0);
        EXPECT_EQ(h->OnEditEnded(u"LevelTextBox", u"5"), 1);
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"0");
        devices.ClearLog();
        // The reset value is 7 on the device scale, which reads back as level 7 - 4 = 3.
        EXPECT_EQ(h->OnButtonClicked(u"ResetBrilliant"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"AUDIOBRILLIANT_LEVEL=7"}));
        EXPECT_EQ(h->GetValue(0), 3);
        // Slider positions are cut to whole levels, not rounded, so 5.9 becomes 5. A slider name
        // the panel does not know returns 0.
        EXPECT_EQ(h->OnSliderChanged(u"BrilliantLevel", 5.9f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"Other", 5.9f, 0), 0);
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"5");
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        // The qualified call runs CLayerWnd's own Invalidate, whatever a derived class declares
        // under that name.
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-AurelAudioBrilliant.png");
    }, 460, 200);
}

// Covers the cutoff range, the two resets and the order of writes around the enable. The cutoff
// goes to the device as shown, without the offset used for the brilliance level.
TEST_F(EnhancerHandlerTest, DynamicBassCutoffResetAndModeAfterEnable) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.Set(kSpeaker, u"Enable_VIRTUALBASS_LFX", 0);
    devices.Set(kSpeaker, u"VIRTUALBASS_Level", 5);
    devices.Set(kSpeaker, u"VIRTUALBASS_CutOffFrequency", 250);
    WithPanel("SpeakerAurelDynamicBass.qvl", u"SpeakerAurelDynamicBass", [&](Panel& p) {
        auto* h = p.Handler<CAurelDynamicBassHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        // The refresh read an enable of 0, so the content area is disabled, yet the handler still
        // accepts typed values and resets below.
        EXPECT_FALSE(p.Ctrl(u"MainContent")->IsEnabled(FALSE));
        EXPECT_EQ(h->ReservedOperation(3), 0);
        devices.ClearLog();
        // 99 is one below the lower limit and is refused, with the old 250 put back. 400 is the
        // upper limit itself and is accepted, so the range includes its ends.
        Enter(p, u"FrequencyTextBox", u"99");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, u"Please input 100 -- 400");
        EXPECT_EQ(Text(p, u"FrequencyTextBox"), u"250");
        Enter(p, u"FrequencyTextBox", u"400");
        EXPECT_EQ(devices.Writes(), (Strings{"VIRTUALBASS_CutOffFrequency=400"}));
        devices.ClearLog();
        // The reset reports the click as handled even though the level is unchanged and nothing
        // needs writing.
        EXPECT_EQ(h->OnButtonClicked(u"ResetBassLevel"), 1);  // already 5
        EXPECT_TRUE(devices.Writes().empty());
        EXPECT_EQ(h->OnButtonClicked(u"ResetFrequency"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"VIRTUALBASS_CutOffFrequency=200"}));
        EXPECT_EQ(Text(p, u"FrequencyTextBox"), u"200");
        devices.ClearLog();
        // Switching on writes the enable first and then mode 1. Switching off, further down,
        // writes only the enable, so the mode keeps its value on the device.
        p.Click(u"BtnEnableDynamicBass");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_VIRTUALBASS_LFX=1", "VIRTUALBASS_Mode=1"}));
        EXPECT_TRUE(p.Ctrl(u"MainContent")->IsEnabled(FALSE));
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableDynamicBass"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_VIRTUALBASS_LFX=0"}));
        // A failed enable still writes the mode when switching on.
        devices.Fail(kSpeaker, u"Enable_VIRTUALBASS_LFX", true, 6);
        devices.ClearLog();
        // The refused enable does not appear among the writes, and the handler's own state stays
        // 0. Only the mode gets through.
        EXPECT_EQ(h->SetEnable(1), 0);
        EXPECT_EQ(devices.Writes(), (Strings{"VIRTUALBASS_Mode=1"}));
        EXPECT_EQ(h->GetEnable(), 0);
        // A click the device refuses leaves the switch showing off.
        p.Click(u"BtnEnableDynamicBass");
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableDynamicBass")->GetCheck(), 0);
        EXPECT_FALSE(p.Ctrl(u"MainContent")->IsEnabled(FALSE));
        Shot(p, "panel-AurelDynamicBass.png");
    }, 460, 200);
}

// The first half checks how the mode is read, written and compared. The second half starts again
// with a device that lacks the mode, to show that defaults fill in missing properties one by one.
TEST_F(EnhancerHandlerTest, SmartVolumeModeAndDefaultsPerProperty) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.Set(kSpeaker, u"Enable_ADAPTIVEVOLUME_GFX", 1);
    devices.Set(kSpeaker, u"ADAPTIVEVOLUME_LEVEL", 40);
    devices.Set(kSpeaker, u"ADAPTIVEVOLUME_MODE", 5);
    WithPanel("SpeakerAurelSmartVolume.qvl", u"SpeakerAurelSmartVolume", [&](Panel& p) {
        auto* h = p.Handler<CAurelSmartVolHandler>();
        ASSERT_NE(h, nullptr);
        // The selection check below needs an entry at index 1, so the combo box must hold at least
        // two items before the refresh selects one.
        FillComboIfEmpty(p.Ctrl(u"Mode"), {u"Night", u"Day"});
        h->Refresh();
        // The device holds 5, but the handler reports 1 and selects the second entry, so the raw
        // number is not used as an index.
        EXPECT_EQ(h->GetMode(), 1);
        EXPECT_EQ(p.As<IxSkinComboBox>(u"Mode")->GetCurSel(), 1);
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"40");
        devices.ClearLog();
        h->OnSelectionChanged(u"Mode", 0);
        EXPECT_EQ(devices.Writes(), (Strings{"ADAPTIVEVOLUME_MODE=0"}));
        EXPECT_EQ(h->GetMode(), 1);  // only a refresh sets it
        Enter(p, u"LevelTextBox", u"101");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, u"Please input 0 -- 100");
        // The selection above left 0 on the device, while the handler's own mode is still 1, the
        // same as the value stored here.
        SetStored(u"Speaker", u"ADAPTIVEVOLUME_MODE", 1);
        EXPECT_EQ(h->IsChanged(), 1);  // the mode differs from the stored copy
        Shot(p, "panel-AurelSmartVolume.png");
    }, 460, 200);
    // The device is rebuilt without ADAPTIVEVOLUME_MODE. Its enable and level are present, so the
    // default pass must leave them alone and write just the mode.
    devices.Clear();
    AddDevice(kSpeaker, 1, 0, 0);
    devices.Set(kSpeaker, u"Enable_ADAPTIVEVOLUME_GFX", 1);
    devices.Set(kSpeaker, u"ADAPTIVEVOLUME_LEVEL", 40);
    WithPanel("SpeakerAurelSmartVolume.qvl", u"SpeakerAurelSmartVolume", [&](Panel&) {
        devices.ClearLog();
        CAurelSmartVolHandler::InitDefaultSettings(1);
        EXPECT_EQ(devices.Writes(), (Strings{"ADAPTIVEVOLUME_MODE=0"}));
        devices.ClearLog();
        CAurelDynamicBassHandler::InitDefaultSettings(1);
        CAurelAudioBrilliantHandler::InitDefaultSettings(1);
        CAurelVoiceClarityHandler::InitDefaultSettings(1);
        // None of these properties exist on the device, so each handler writes its full set, with
        // the enable first. The levels are device values: 7 is what the panels show as level 3.
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_VIRTUALBASS_LFX=0", "VIRTUALBASS_Level=5",
                           "VIRTUALBASS_CutOffFrequency=200", "VIRTUALBASS_Mode=1",
                           "Enable_AUDIOBRILLIANT_LFX=0", "AUDIOBRILLIANT_LEVEL=7",
                           "Enable_VOICECLARITY_LFX=0", "VOICECLARITY_LEVEL=7",
                           "VOICECLARITY_NOISESUPP_LEVEL=0"}));
    });
}

// Two values live side by side here: the clarity level uses the offset scale, so device 9 shows as
// 5, while the noise suppression is shown as stored, 12 for 12.
TEST_F(EnhancerHandlerTest, VoiceClarityIsUnchangedWhileOffAndSuppressionResets) {
    AddDevice(kSpeaker, 1, 0, 0);
    devices.Set(kSpeaker, u"Enable_VOICECLARITY_LFX", 0);
    devices.Set(kSpeaker, u"VOICECLARITY_LEVEL", 9);
    devices.Set(kSpeaker, u"VOICECLARITY_NOISESUPP_LEVEL", 12);
    WithPanel("SpeakerAurelVoiceClarity.qvl", u"SpeakerAurelVoiceClarity", [&](Panel& p) {
        auto* h = p.Handler<CAurelVoiceClarityHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(Text(p, u"LevelTextBox"), u"5");
        EXPECT_EQ(Text(p, u"SuppLevelTextBox"), u"12");
        // The stored level is 5 and the device holds 9, but with the feature off the difference
        // does not count.
        SetStored(u"Speaker", u"VOICECLARITY_LEVEL", 5);
        EXPECT_EQ(h->IsChanged(), 0);
        // The enable is set on both the device and the stored side, so that it does not itself
        // differ between them.
        devices.Set(kSpeaker, u"Enable_VOICECLARITY_LFX", 1);
        SetStored(u"Speaker", u"Enable_VOICECLARITY_LFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"ResetSuppLevel"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"VOICECLARITY_NOISESUPP_LEVEL=0"}));
        // 21 is one past the upper limit. The message carries the range of this box, not that of
        // the level box on the same panel.
        Enter(p, u"SuppLevelTextBox", u"21");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, u"Please input 0 -- 20");
        // A failed write leaves the value and the slider.
        devices.Fail(kSpeaker, u"VOICECLARITY_LEVEL", true, 6);
        // The setter returns 0 when the device refuses, and the level stays 5. Typing the same
        // value below leaves it at 5 as well.
        EXPECT_EQ(h->SetLevel(2), 0);
        EXPECT_EQ(h->GetValue(0), 5);
        Enter(p, u"LevelTextBox", u"2");
        EXPECT_EQ(h->GetValue(0), 5);
        Shot(p, "panel-AurelVoiceClarity.png");
    }, 460, 200);
}

}  // namespace enhancer_handler_test
