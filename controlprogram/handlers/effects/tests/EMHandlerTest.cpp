// The environment panel from its fixture on a scripted speaker.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/EMHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/handlers/effects/tests/support/PanelItems.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"

using namespace effect_test;

namespace em_handler_test {

// The id Speaker() registers the device under; values, failures and expected writes in these tests
// go to this id.
constexpr ULONG kSpeaker = 3;

// The layout's environments, in code order.
const std::vector<std::u16string> kEnvironments = {
    u"Generic",     u"Padded cell", u"Room",        u"Bathroom",   u"Living room", u"Stone room",
    u"Auditorium",  u"Concert hall", u"Cave",       u"Arena",      u"Hangar",      u"Carpeted hallway",
    u"Hallway",     u"Stone corridor", u"Alley",    u"Forest",     u"City",        u"Mountains",
    u"Quarry",      u"Plain",       u"Parking lot", u"Sewer pipe", u"Under water", u"Drugged",
    u"Dizzy",       u"Psychotic"};

// Puts a scripted speaker behind the panel, so that a test can change the device, drive the
// handler, and then compare the writes, the change reports and the controls.
class EMHandlerTest : public EffectPanelTest {
protected:
    // Call it before WithPanel, so that the first Refresh finds all three values. env counts from
    // 1 while the combo counts from 0: 8 on the device is item 7, the concert hall.
    void Speaker(int enable, int size, int env) {
        AddDevice(kSpeaker, 1, 0, 0);
        devices.Set(kSpeaker, u"Enable_RFX_GFX", enable);
        devices.Set(kSpeaker, u"RFX_ROOMSIZE", size);
        devices.Set(kSpeaker, u"RFX_ENVIRONMENT", env);
    }
    // The check states of the four quick buttons: bathroom, concert hall, under water, psychotic.
    static std::string Quick(const Panel& p) {
        std::string out;
        // The order of the names fixes the digits: "1000" is the bathroom and "0001" psychotic.
        // Reordering them changes what the expected strings mean.
        for (const char16_t* b :
             {u"BtnBathroom", u"BtnConcertHall", u"BtnUnderWater", u"BtnPsychotic"})
            out += p.As<IxSkinButton>(b)->GetCheck() ? '1' : '0';
        return out;
    }
};

// Picks an environment by list, by click and by direct call, and expects the device value, combo
// item and quick buttons to agree each time.
TEST_F(EMHandlerTest, ComboAndQuickButtonsStayInStep) {
    Speaker(1, 1, 1);
    WithPanel("SpeakerEM.qvl", u"SpeakerEM", [&](Panel& p) {
        auto* h = p.Handler<CEMHandler>();
        ASSERT_NE(h, nullptr);
        // The combo needs its 26 items before selections such as 22 and 25 can exist.
        FillComboIfEmpty(p.Ctrl(u"EffectList"), kEnvironments);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerEMHandler");
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnMediumRoom")->GetCheck(), 1);
        // Drains what opening and refreshing the panel reported, so the next comparison sees the
        // selection's own report alone.
        p.TakeChanges();
        devices.ClearLog();
        h->OnSelectionChanged(u"EffectList", 7);
        EXPECT_EQ(devices.Writes(), (Strings{"RFX_ENVIRONMENT=8"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed RFX_ENVIRONMENT 0"}));
        EXPECT_EQ(Quick(p), "0100");
        devices.ClearLog();
        // Item 0, Generic, has no quick button, so picking it has to uncheck the concert hall.
        h->OnSelectionChanged(u"EffectList", 0);
        EXPECT_EQ(devices.Writes(), (Strings{"RFX_ENVIRONMENT=1"}));
        EXPECT_EQ(Quick(p), "0000");
        devices.ClearLog();
        p.Click(u"BtnUnderWater");
        EXPECT_EQ(devices.Writes(), (Strings{"RFX_ENVIRONMENT=23"}));
        EXPECT_EQ(p.As<IxSkinComboBox>(u"EffectList")->GetCurSel(), 22);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnPsychotic"), 1);
        // An unknown name is answered with 1 as well but writes nothing: the log below holds just
        // the 26 from the psychotic button.
        EXPECT_EQ(h->OnButtonClicked(u"Other"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"RFX_ENVIRONMENT=26"}));
        EXPECT_EQ(p.As<IxSkinComboBox>(u"EffectList")->GetCurSel(), 25);
        // Set behind the panel's back, so the controls follow only after Refresh: 4 is the
        // bathroom, item 3.
        devices.Set(kSpeaker, u"RFX_ENVIRONMENT", 4);
        h->Refresh();
        EXPECT_EQ(Quick(p), "1000");
        EXPECT_EQ(p.As<IxSkinComboBox>(u"EffectList")->GetCurSel(), 3);
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-SpeakerEM-bathroom.png");
    }, 520, 240);
}

// While the effect is off on both the device and the stored copy, differences in room size do not
// count as a change.
TEST_F(EMHandlerTest, OffDisablesAllButTheSwitchAndIsChangedComparesOnlyIt) {
    Speaker(0, 2, 8);
    WithPanel("SpeakerEM.qvl", u"SpeakerEM", [&](Panel& p) {
        auto* h = p.Handler<CEMHandler>();
        h->Refresh();
        for (const char16_t* off : {u"BtnSmallRoom", u"BtnLargeRoom", u"TextRoomSize", u"EM_Logo",
                                    u"EffectList", u"TextEM", u"BtnBathroom", u"BtnPsychotic"})
            EXPECT_FALSE(p.Ctrl(off)->IsEnabled(FALSE));
        // The switch has to stay usable, or the effect could not be turned on from the panel
        // again.
        EXPECT_TRUE(p.Ctrl(u"BtnEnableEM")->IsEnabled(FALSE));
        EXPECT_EQ(h->IsChanged(), 0);
        // Stored 0 against 2 on the device, hidden because both switches are still off.
        SetStored(u"Speaker", u"RFX_ROOMSIZE", 0);
        EXPECT_EQ(h->IsChanged(), 0);
        SetStored(u"Speaker", u"Enable_RFX_GFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        devices.Set(kSpeaker, u"Enable_RFX_GFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);  // the room size differs
        SetStored(u"Speaker", u"RFX_ROOMSIZE", 2);
        EXPECT_EQ(h->IsChanged(), 0);
        // Switch and room size agree by now, so the environment alone, 9 against 8, makes the
        // change.
        SetStored(u"Speaker", u"RFX_ENVIRONMENT", 9);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

// Covers the partial refresh after switching, the fallback after a failed write, and the defaults.
TEST_F(EMHandlerTest, SwitchRefreshLeavesRoomsAndFailedRoomWriteShowsTheDevice) {
    Speaker(0, 2, 8);
    WithPanel("SpeakerEM.qvl", u"SpeakerEM", [&](Panel& p) {
        auto* h = p.Handler<CEMHandler>();
        FillComboIfEmpty(p.Ctrl(u"EffectList"), kEnvironments);
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnLargeRoom")->GetCheck(), 1);
        // The device changes behind the panel; the switch's refresh sets only the environment.
        devices.Set(kSpeaker, u"RFX_ROOMSIZE", 0);
        devices.Set(kSpeaker, u"RFX_ENVIRONMENT", 26);
        p.TakeChanges();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableEM"), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"Enable_RFX_GFX"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_RFX_GFX 1"}));
        // The buttons still show size 2 although the device already holds 0; the failed write
        // below is what brings them back in line.
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnLargeRoom")->GetCheck(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnSmallRoom")->GetCheck(), 0);
        EXPECT_EQ(Quick(p), "0001");
        EXPECT_EQ(p.As<IxSkinComboBox>(u"EffectList")->GetCurSel(), 25);
        EXPECT_TRUE(p.Ctrl(u"EffectList")->IsEnabled(FALSE));
        // A failed room write checks the device's size again.
        devices.Fail(kSpeaker, u"RFX_ROOMSIZE", true, 6);
        // The write fails, so the device stays at 0: the small room gets checked, neither the
        // clicked button nor the old one is, and no change is reported.
        p.Click(u"BtnMediumRoom");
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnSmallRoom")->GetCheck(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnMediumRoom")->GetCheck(), 0);
        EXPECT_TRUE(p.TakeChanges().empty());
        // A failed switch unchecks the button.
        devices.Fail(kSpeaker, u"Enable_RFX_GFX", true, 6);
        // The answer is 1 even though the write failed, so a caller cannot read success from it;
        // the button's state shows the outcome.
        EXPECT_EQ(h->SwitchEnable(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableEM")->GetCheck(), 0);
    });
    // Starts again with a speaker that has no scripted values, so it must be registered anew after
    // the clear.
    devices.Clear();
    AddDevice(kSpeaker, 1, 0, 0);
    WithPanel("SpeakerEM.qvl", u"SpeakerEM", [&](Panel&) {
        devices.ClearLog();
        // Needs no handler instance. The default environment is 1, not 0, because the device's
        // numbering starts at Generic = 1.
        CEMHandler::InitDefaultSettings(1);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_RFX_GFX=0", "RFX_ROOMSIZE=0", "RFX_ENVIRONMENT=1"}));
    });
}

}  // namespace em_handler_test
