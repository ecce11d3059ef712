// The speaker's volume panel: the channel groups laid out by the channel count, the master
// level's texts and checks, the master mute, the output selector and the change check.
#include <gtest/gtest.h>

#include "controlprogram/handlers/device/SpeakerVolHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace device_test;

namespace speaker_vol_handler_test {

// Tests the volume handler by scripting a device, loading a panel layout on it and calling the
// handler the way the panel's controls would. Each test calls Speaker first, so the device exists
// before WithPanel opens the panel. A test then changes the device's values behind the handler's
// back, calls Refresh or an event method, and compares the controls, the device's values, its
// write log and the reported changes. A value set after the last Refresh is not yet on the panel,
// which lets a test tell a fresh read from a remembered one.
constexpr ULONG kSpeaker = 3;

class SpeakerVolHandlerTest : public DevicePanelTest {
protected:
    // Always scripts eight channels between -60 and 0 dB, whatever count the device reports. A
    // test can therefore change DevChannelNumControl later, or touch a channel beyond the count,
    // without new setup. Channel -1 is the master; it starts at scalar 0.6 and -12 dB.
    void Speaker(int channels) {
        AddDevice(kSpeaker, 1, 0, 0);
        Volumes(kSpeaker, -60.0f, 0.0f, 8);
        SetChannel(kSpeaker, u"VolumeScalarControl", -1, 0.6f);
        SetChannel(kSpeaker, u"VolumeControl", -1, -12.0f);
        devices.Set(kSpeaker, u"DevChannelNumControl", channels);
        // Starts the output selector at 0, the value the panel shows as the HP button.
        devices.Set(kSpeaker, ScriptedDevices::Channel(u"DeviceSpecificControl", 0), 0);
    }
    // Uses the control without a null check, as Shown does, so ask only for groups the loaded
    // layout contains.
    static int Left(const Panel& p, const char16_t* group) {
        RECT r{};
        p.Ctrl(group)->GetRect(&r);
        return r.left;
    }
    static bool Shown(const Panel& p, const char16_t* group) {
        return p.Ctrl(group)->IsVisible() != 0;
    }
    void Shot(const Panel& p, const std::string& name) { EffectPanelTest::Shot(p, name); }
};

// A count leaves 4 - count / 2 groups hidden, and the shown ones move right by half a group's
// spacing for each. With a group shift of 100, 2 channels hide three groups and give 3 * 100 / 2 =
// 150, 4 give 100, 6 give 50 and 8 give 0.
TEST_F(SpeakerVolHandlerTest, GroupsAreCentredForTheChannelCount) {
    struct Case {
        int count;
        int shift;  // of the shown groups; -1 for the counts the table does not name
        bool shown[4];
    };
    const Case cases[] = {{2, 150, {true, false, false, false}},
                          {4, 100, {true, true, false, false}},
                          {6, 50, {true, true, true, false}},
                          {8, 0, {true, true, true, true}}};
    const char16_t* groups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels",
                                 u"SideChannels"};
    // The left edges the layout gives the groups, before any shift.
    const int lefts[4] = {110, 210, 310, 410};
    Speaker(8);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            ASSERT_NE(h, nullptr);
            // The counts run on one panel without reloading it, so a shift must start from the
            // layout's position and not from the last one. After 2 channels the front group stands
            // at 260; at 4 channels it must be at 110 + 100 = 210, not 360.
            for (const Case& c : cases) {
                devices.Set(kSpeaker, u"DevChannelNumControl", c.count);
                h->Refresh();
                // Half the distance from the rear group to the side group: (410 - 210) / 2.
                EXPECT_EQ(h->GetGroupShift(), 100);
                for (int g = 0; g < 4; ++g) {
                    EXPECT_EQ(Shown(p, groups[g]), c.shown[g]) << c.count << " " << g;
                    // A hidden group's position is left open; only the shown ones have to be in
                    // place.
                    if (c.shown[g]) {
                        EXPECT_EQ(Left(p, groups[g]), lefts[g] + c.shift) << c.count;
                    }
                }
                Shot(p, "speaker-volume-" + std::to_string(c.count) + "ch.png");
            }
            // Counts the table does not name: the front group unshifted, the others as they
            // were (here: the four of 8 channels, then hidden by 2).
            devices.Set(kSpeaker, u"DevChannelNumControl", 2);
            h->Refresh();
            // The handler keeps the count just as the device reports it, even 0 or 65535, so code
            // that walks the channels by this count needs its own limit.
            for (int count : {0, 1, 3, 5, 7, 65535}) {
                devices.Set(kSpeaker, u"DevChannelNumControl", count);
                h->Refresh();
                EXPECT_EQ(h->GetChannelCount(), count);
                EXPECT_TRUE(Shown(p, u"FrontChannels"));
                EXPECT_EQ(Left(p, u"FrontChannels"), 110) << count;
                EXPECT_FALSE(Shown(p, u"SideChannels")) << count;
                // The change check stops at the panel's eight positions.
                EXPECT_EQ(h->IsChanged(), 0) << count;
            }
        },
        520, 340);
}

TEST_F(SpeakerVolHandlerTest, GroupShiftRoundsTowardZero) {
    Speaker(8);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            // Move the side group so that it stands 90 pixels right of the rear group.
            RECT r{};
            p.Ctrl(u"SideChannels")->GetRect(&r);
            // The target is the rear group's left edge plus 90, which makes the group shift 90 / 2
            // = 45.
            const int to = 210 + 90;
            // The right edge has to move before r.left is overwritten, because the distance comes
            // from the old left edge: 300 - 410 = -110 for both edges, which keeps the width.
            r.right += to - r.left;
            r.left = to;
            p.Ctrl(u"SideChannels")->SetRect(r, FALSE);
            auto* h = p.Handler<CSpeakerVolHandler>();
            h->Refresh();
            EXPECT_EQ(h->GetGroupShift(), 45);
            // The odd shift of 45 exposes the rounding: 3 * 45 / 2 = 67.5 becomes 67, and 45 / 2 =
            // 22.5 becomes 22. Four channels need no rounding.
            for (auto [count, shift] : {std::pair{2, 67}, {4, 45}, {6, 22}}) {
                devices.Set(kSpeaker, u"DevChannelNumControl", count);
                h->Refresh();
                EXPECT_EQ(Left(p, u"FrontChannels"), 110 + shift) << count;
            }
        },
        520, 340);
}

TEST_F(SpeakerVolHandlerTest, MasterTextsAndTypedMasterLevels) {
    Speaker(2);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            auto text = [&](const char16_t* n) { return Ctl<IxSkinTextBox>(p, n)->GetText(); };
            // Rounds to zero from below; the text must not carry a minus sign as "-0.00".
            SetChannel(kSpeaker, u"VolumeControl", -1, -0.004f);
            h->Refresh();
            EXPECT_EQ(text(u"MasterdB"), u"0.00");
            // Slightly above the 0 dB maximum is still shown as it is, while the 0.2 further down
            // is shown as "0.00".
            SetChannel(kSpeaker, u"VolumeControl", -1, 0.03f);
            h->Refresh();
            EXPECT_EQ(text(u"MasterdB"), u"0.03");
            SetChannel(kSpeaker, u"VolumeControl", -1, 0.2f);
            h->Refresh();
            EXPECT_EQ(text(u"MasterdB"), u"0.00");
            // No Refresh follows, so the box still reads "0.00". The "-30.00" expected after the
            // first refused text can only come from reading the device again.
            SetChannel(kSpeaker, u"VolumeControl", -1, -30.0f);
            // Refused are texts without a digit, a second point, a minus after the digits, and
            // numbers outside -60 to 0 dB. Each returns 0, writes nothing and puts the device's
            // level back in the box.
            for (const char16_t* bad : {u"-", u".", u"1.2.3", u"3-", u"-70", u"5"}) {
                devices.ClearLog();
                EXPECT_EQ(h->OnTextSubmitted(u"MasterdB", bad), 0) << effect_test::Narrow(bad);
                EXPECT_TRUE(devices.Writes().empty());
                EXPECT_EQ(text(u"MasterdB"), u"-30.00");
            }
            // Letters after a valid number are dropped, so this is taken as -12, unlike the "3-"
            // above.
            EXPECT_EQ(h->OnTextSubmitted(u"MasterdB", u"-12abc"), 1);
            EXPECT_FLOAT_EQ(GetChannel(kSpeaker, u"VolumeControl", -1), -12.0f);
            // An unreadable mute is taken as off: the click mutes.
            devices.Fail(kSpeaker, u"MuteControl", false, 5);
            devices.ClearLog();
            h->OnButtonClicked(u"BtnMute");
            EXPECT_EQ(devices.Writes(), (std::vector<std::string>{"MuteControl=1"}));
        },
        520, 340);
}

TEST_F(SpeakerVolHandlerTest, OutputSelectorReadsBackARefusedWrite) {
    Speaker(2);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            h->Refresh();
            auto check = [&](const char16_t* n) { return Ctl<IxSkinButton>(p, n)->GetCheck(); };
            EXPECT_EQ(check(u"BtnDeviceSpecificControlHP"), 1);
            h->OnButtonClicked(u"BtnDeviceSpecificControlRCA");
            EXPECT_EQ(devices.Value(kSpeaker,
                                    ScriptedDevices::Channel(u"DeviceSpecificControl", 0)),
                      1);
            // Taking the changes also empties the list, so the check at the end sees only what the
            // refused write reports.
            EXPECT_EQ(p.TakeChanges(),
                      (std::vector<std::string>{"changed DeviceSpecificControl 0"}));
            // Puts the device back to 0 behind the panel, so that the refused write below leaves
            // device and buttons disagreeing.
            devices.Set(kSpeaker, ScriptedDevices::Channel(u"DeviceSpecificControl", 0), 0);
            devices.Fail(kSpeaker, ScriptedDevices::Channel(u"DeviceSpecificControl", 0), true,
                         5);
            // Checks the RCA button as a click would have done before the handler runs. The
            // handler must undo this from the device's 0, and report no change.
            Ctl<IxSkinButton>(p, u"BtnDeviceSpecificControlRCA")->SetCheck(1, 0);
            h->SetDeviceSpecificControl(1);
            EXPECT_EQ(check(u"BtnDeviceSpecificControlHP"), 1);
            EXPECT_TRUE(p.TakeChanges().empty());
        },
        520, 340);
}

TEST_F(SpeakerVolHandlerTest, ChangeCheckComparesTheCountsPositions) {
    Speaker(2);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            h->Refresh();
            EXPECT_EQ(h->IsChanged(), 0);
            // With two channels the check covers channels 0 and 1 besides the master; channel 2 is
            // the first one outside.
            SetChannel(kSpeaker, u"VolumeScalarControl", 2, 0.9f);  // position 3: not looked at
            EXPECT_EQ(h->IsChanged(), 0);
            SetChannel(kSpeaker, u"VolumeScalarControl", 1, 0.9f);
            EXPECT_EQ(h->IsChanged(), 1);
            // Refresh takes over the live values as the new basis for comparison, so the selector
            // alone causes the next difference.
            h->Refresh();
            EXPECT_EQ(h->IsChanged(), 0);
            devices.Set(kSpeaker, ScriptedDevices::Channel(u"DeviceSpecificControl", 0), 1);
            EXPECT_EQ(h->IsChanged(), 1);
        },
        520, 340);
}

TEST_F(SpeakerVolHandlerTest, ALockedPairMovesThePartnerAndTheMasterFollows) {
    Speaker(8);
    WithPanel(
        "SpeakerVol.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            // Set after the Refresh, so the sliders are out of date and the move has to work from
            // the device's own values.
            SetChannel(kSpeaker, u"VolumeScalarControl", 0, 0.5f);
            SetChannel(kSpeaker, u"VolumeScalarControl", 1, 0.4f);
            SetChannel(kSpeaker, u"VolumeScalarControl", 2, 0.3f);
            SetChannel(kSpeaker, u"VolumeScalarControl", 3, 0.3f);
            // Locks the front pair and leaves the rear pair unlocked.
            h->SetBalance(u"FrontBalance", 1);
            h->SetBalance(u"RearBalance", 0);
            // The master as the device holds it once the channels have moved.
            SetChannel(kSpeaker, u"VolumeScalarControl", -1, 0.8f);
            SetChannel(kSpeaker, u"VolumeControl", -1, -4.0f);
            // The left channel goes from 0.5 to 0.8, and the partner moves by the same 0.3, from
            // 0.4 to 0.7. The lock keeps the difference, not the ratio, which would give 0.64.
            EXPECT_EQ(h->OnSliderChanged(u"FrontLeft", 80, 1), 1);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", 0), 0.8f, 1e-4);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", 1), 0.7f, 1e-4);
            EXPECT_NEAR(Ctl<IxSkinSlider>(p, u"FrontRight")->GetPos(), 70.0f, 0.05);
            // The panel last showed the master before it was set to 0.8, so 80 and "-4.00" show
            // that a channel move reads the master again. The device's master itself must stay at
            // 0.8.
            EXPECT_NEAR(Ctl<IxSkinSlider>(p, u"MasterVol")->GetPos(), 80.0f, 0.05);
            EXPECT_EQ(Ctl<IxSkinTextBox>(p, u"MasterdB")->GetText(), u"-4.00");
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", -1), 0.8f, 1e-4);
            // The rear pair's lock is its own: off, its partner stays.
            h->OnSliderChanged(u"RearLeft", 20, 1);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", 2), 0.2f, 1e-4);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", 3), 0.3f, 1e-4);
        },
        520, 340);
}

// A panel with only the front and side groups and none of the master's controls: nothing to
// measure the shift by, so no group moves, and only the groups there are are placed.
TEST_F(SpeakerVolHandlerTest, APanelMissingGroupsAndControlsPlacesWhatItHas) {
    Speaker(8);
    WithPanel(
        "SpeakerVolSparse.qvl", u"SpeakerVol",
        [&](Panel& p) {
            auto* h = p.Handler<CSpeakerVolHandler>();
            ASSERT_NE(h, nullptr);
            for (int count : {2, 4, 6, 8, 65535}) {
                devices.Set(kSpeaker, u"DevChannelNumControl", count);
                h->Refresh();
                // The shift is measured between the rear and side groups; without a rear group it
                // is 0 for every count, and both groups stay where the layout put them.
                EXPECT_EQ(h->GetGroupShift(), 0);
                EXPECT_EQ(Left(p, u"FrontChannels"), 110) << count;
                EXPECT_EQ(Left(p, u"SideChannels"), 410) << count;
                // Without its controls the refresh records neither mute nor master: the
                // check sees them as changed.
                EXPECT_EQ(h->IsChanged(), 1) << count;
            }
            // From here on, events are sent for controls this layout lacks. The handler must still
            // write to the device and return 1, though there is no slider, text box or button to
            // update.
            EXPECT_EQ(h->OnSliderChanged(u"FrontLeft", 30, 1), 1);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", 0), 0.3f, 1e-4);
            EXPECT_EQ(h->OnSliderChanged(u"MasterVol", 70, 1), 1);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", -1), 0.7f, 1e-4);
            EXPECT_EQ(h->OnTextSubmitted(u"MasterdB", u"-6"), 1);
            EXPECT_FLOAT_EQ(GetChannel(kSpeaker, u"VolumeControl", -1), -6.0f);
            EXPECT_EQ(h->OnEditEnded(u"MasterdB", u"-7"), 1);
            EXPECT_EQ(h->OnButtonClicked(u"BtnMute"), 1);
            EXPECT_EQ(devices.Value(kSpeaker, u"MuteControl"), 1);
            EXPECT_EQ(h->OnButtonClicked(u"BtnDeviceSpecificControlRCA"), 1);
        },
        520, 340);
}

}  // namespace speaker_vol_handler_test
