// The flex bass panel from its fixture on a scripted speaker.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/FlexBassHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/handlers/effects/tests/support/PanelItems.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;

namespace flex_bass_handler_test {

constexpr ULONG kSpeaker = 3;

class FlexBassHandlerTest : public EffectPanelTest {
protected:
    // Must run before the panel is opened and refreshed, since the handler takes its values from
    // the device. The bass level of 12 is the neutral position, shown as 0, and `large` is the bit
    // set of large speakers, by default none.
    void Speaker(int channels, int large = 0) {
        AddDevice(kSpeaker, 1, 0, 0);
        devices.Set(kSpeaker, u"DevChannelNumControl", channels);
        devices.Set(kSpeaker, u"Enable_BM_GFX", 1);
        devices.Set(kSpeaker, u"BM_Slider_Frequency", 120);
        devices.Set(kSpeaker, u"BM_Slider_BassLevel", 12);
        devices.Set(kSpeaker, u"BM_LargeSpeaker", large);
    }
    // A control missing from the panel counts as not shown. A check that something is hidden
    // therefore passes for a misspelled name too, while a check that it is shown needs a real,
    // visible control.
    static bool Shown(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c && c->IsVisible();
    }
};

// A group selection is carried out speaker by speaker, and each step writes the whole bit set. One
// choice for a pair therefore gives two writes and two change notices.
TEST_F(FlexBassHandlerTest, GroupsWriteTheBitSetOfLargeSpeakers) {
    Speaker(8);
    WithPanel("SpeakerFlexBass.qvl", u"SpeakerFlexBass", [&](Panel& p) {
        auto* h = p.Handler<CFlexBassHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"FlexBassHandler");
        h->Refresh();
        p.TakeChanges();
        devices.ClearLog();
        h->OnSelectionChanged(u"FrontLR", 1);
        // The front pair uses bits 0 and 1, so the set grows from 0 to 1 and then to 3.
        EXPECT_EQ(devices.Writes(), (Strings{"BM_LargeSpeaker=1", "BM_LargeSpeaker=3"}));
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed BM_LargeSpeaker 0", "changed BM_LargeSpeaker 0"}));
        EXPECT_TRUE(Shown(p, u"FrontL_LARGE"));
        EXPECT_FALSE(Shown(p, u"FrontL"));
        devices.ClearLog();
        h->OnSelectionChanged(u"SideLR", 1);
        h->OnSelectionChanged(u"CenterCombox", 1);
        h->OnSelectionChanged(u"BackLR", 0);
        // The side pair adds 0x200 and 0x400: 3 + 512 = 515, then 515 + 1024 = 1539. The center
        // adds 4, giving 1543. The back pair was already small, yet both steps still write the
        // unchanged set.
        EXPECT_EQ(devices.Writes(),
                  (Strings{"BM_LargeSpeaker=515", "BM_LargeSpeaker=1539", "BM_LargeSpeaker=1543",
                           "BM_LargeSpeaker=1543", "BM_LargeSpeaker=1543"}));
        // A speaker index of 7 is refused with 0.
        EXPECT_EQ(h->SetSpeakerLarge(7, 1), 0);
        // A failed write keeps the flag but no image changes.
        devices.Fail(kSpeaker, u"BM_LargeSpeaker", true, 6);
        EXPECT_EQ(h->SetBackLarge(1), 0);
        EXPECT_EQ(h->IsLarge(5), 1);
        EXPECT_TRUE(Shown(p, u"BackLB"));
    });
}

// Goes from 4 to 6 to 8 channels on one open panel. Each refresh reads the count and the bit set
// again, so images and combo boxes from the earlier layout must be hidden or shown anew.
TEST_F(FlexBassHandlerTest, TheDiagramFollowsTheChannelCount) {
    Speaker(4);
    WithPanel("SpeakerFlexBass.qvl", u"SpeakerFlexBass", [&](Panel& p) {
        auto* h = p.Handler<CFlexBassHandler>();
        // The selected index is checked later, so each combo box needs both a small and a large
        // entry.
        for (const char16_t* c : {u"FrontLR", u"CenterCombox", u"SideLR", u"BackLR"})
            FillComboIfEmpty(p.Ctrl(c), {u"Small", u"Large"});
        h->Refresh();
        // Four channels mean a front and a back pair. The center, the side pair and the woofer
        // image have no place in this layout.
        for (const char16_t* on : {u"FrontL", u"FrontR", u"BackLB", u"BackRB", u"BackLR",
                                   u"ComboxTitle_LbRb", u"FrontLR"})
            EXPECT_TRUE(Shown(p, on));
        for (const char16_t* off : {u"Center", u"Center_LARGE", u"SideLS", u"SideRS", u"ImgWoofer",
                                    u"CenterCombox", u"SideLR", u"ComboxTitle_C"})
            EXPECT_FALSE(Shown(p, off));
        devices.Set(kSpeaker, u"DevChannelNumControl", 6);
        // Bit 0x4 is the center speaker, so its large image appears and its combo box moves to
        // index 1, while the front pair stays at 0.
        devices.Set(kSpeaker, u"BM_LargeSpeaker", 0x4);
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"Center_LARGE"));
        EXPECT_TRUE(Shown(p, u"ImgWoofer"));
        EXPECT_TRUE(Shown(p, u"CenterCombox"));
        EXPECT_FALSE(Shown(p, u"SideLR"));
        EXPECT_EQ(p.As<IxSkinComboBox>(u"CenterCombox")->GetCurSel(), 1);
        EXPECT_EQ(p.As<IxSkinComboBox>(u"FrontLR")->GetCurSel(), 0);
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-SpeakerFlexBass-6ch.png");
        devices.Set(kSpeaker, u"DevChannelNumControl", 8);
        // 0x600 is 0x200 and 0x400 together, both side speakers. Their large images replace the
        // small ones, and the other five speakers stay small.
        devices.Set(kSpeaker, u"BM_LargeSpeaker", 0x600);
        h->Refresh();
        EXPECT_TRUE(Shown(p, u"SideLS_LARGE"));
        EXPECT_TRUE(Shown(p, u"SideRS_LARGE"));
        EXPECT_FALSE(Shown(p, u"SideLS"));
        for (const char16_t* small : {u"FrontL", u"Center", u"FrontR", u"BackLB", u"BackRB"})
            EXPECT_TRUE(Shown(p, small));
        EXPECT_EQ(p.As<IxSkinComboBox>(u"SideLR")->GetCurSel(), 1);
    }, 560, 300);
}

// The panel shows the bass level around 0 and the device stores it 12 higher, so a device value of
// 12 puts the slider at 0. The frequency has no offset.
TEST_F(FlexBassHandlerTest, LevelIsOffsetByTwelveAndTheSwitchTogglesFromTheCache) {
    Speaker(6);
    WithPanel("SpeakerFlexBass.qvl", u"SpeakerFlexBass", [&](Panel& p) {
        auto* h = p.Handler<CFlexBassHandler>();
        h->Refresh();
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"BassLevel")->GetPos(), 0.0f);
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"CutFrequency")->GetPos(), 120.0f);
        devices.ClearLog();
        // Positions are cut toward zero: -3.7 becomes -3 and is written as -3 + 12 = 9, and 150.9
        // becomes 150. The last argument differs between the two calls, and both write.
        EXPECT_EQ(h->OnSliderChanged(u"BassLevel", -3.7f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"CutFrequency", 150.9f, 1), 1);
        EXPECT_EQ(h->OnSliderChanged(u"Other", 1.0f, 1), 0);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"BM_Slider_BassLevel=9", "BM_Slider_Frequency=150"}));
        EXPECT_EQ(h->GetBassLevel(), -3);
        devices.Fail(kSpeaker, u"BM_Slider_Frequency", true, 6);
        // The return value says that the slider belongs to this panel, not that the write worked.
        // The frequency stays at 150.
        EXPECT_EQ(h->OnSliderChanged(u"CutFrequency", 200.0f, 1), 1);
        EXPECT_EQ(h->GetFrequency(), 150);
        devices.ClearLog();
        p.TakeChanges();
        // The refresh read an enable of 1, so the click writes the opposite, 0, and disables the
        // content area.
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableFlexBass"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_BM_GFX=0"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_BM_GFX 1"}));
        EXPECT_FALSE(p.Ctrl(u"MainContent")->IsEnabled(FALSE));
        // An unknown button returns 1, whereas an unknown slider above returns 0.
        EXPECT_EQ(h->OnButtonClicked(u"Other"), 1);
        // Extreme values keep within the integer range.
        devices.Set(kSpeaker, u"BM_Slider_BassLevel", -2147483647 - 1);
        h->Refresh();
        // Taking 12 from the smallest int would wrap to a large positive level, so the result
        // stays at the limit.
        EXPECT_EQ(h->GetBassLevel(), -2147483647 - 1);
        devices.ClearLog();
        // The same holds the other way: the largest int plus 12 stays at the largest int.
        EXPECT_EQ(h->SetBassLevel(2147483647), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"BM_Slider_BassLevel=2147483647"}));
    });
}

// The channel count is compared even while flex bass is off, unlike the frequency. The second half
// runs the default pass on a device without any of the panel's properties.
TEST_F(FlexBassHandlerTest, IsChangedStartsWithThePlaybackChannelCountAndDefaults) {
    Speaker(6);
    devices.Set(kSpeaker, u"Enable_BM_GFX", 0);
    WithPanel("SpeakerFlexBass.qvl", u"SpeakerFlexBass", [&](Panel& p) {
        auto* h = p.Handler<CFlexBassHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        SetStored(u"Speaker", u"BM_Slider_Frequency", 300);
        EXPECT_EQ(h->IsChanged(), 0);  // off: the parameters do not count
        // The device has 6 channels against a stored 2, which is enough to report a change
        // although the enable is still 0.
        SetStored(u"Speaker", u"DevChannelNumControl", 2);
        EXPECT_EQ(h->IsChanged(), 1);
    });
    devices.Clear();
    AddDevice(kSpeaker, 1, 0, 0);
    WithPanel("SpeakerFlexBass.qvl", u"SpeakerFlexBass", [&](Panel&) {
        devices.ClearLog();
        CFlexBassHandler::InitDefaultSettings(1);
        // The default bass level of 12 is level 0 on the panel, and a bit set of 0 makes the
        // speakers small. The channel count is not among the defaults.
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_BM_GFX=0", "BM_Slider_Frequency=100", "BM_Slider_BassLevel=12",
                           "BM_LargeSpeaker=0"}));
    });
}

}  // namespace flex_bass_handler_test
