// The surround headphone panels from their fixtures on scripted devices, and the speaker test
// they share with the speaker setting panels.
#include <gtest/gtest.h>

#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"
#include "controlprogram/handlers/effects/AurelSurroundSpeakersHandler.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"

using namespace effect_test;

namespace aurel_surround_headphone_handler_test {

// Runs the surround headphone and speakers panels on scripted devices and checks the properties
// written, the change notices sent and what the controls show. Both panels drive one engine:
// Enable_RIRIRO_HPSPK_LFX turns it on and RIRIRO_HPSPK_USEHP names its owner, 1 for headphones and
// 0 for speakers. This base fixture loads a layout with no handler, for the notification helpers;
// the fixture derived from it scripts endpoints and probes controls. Clicks flip cached state that
// Refresh fills from the device, so tests refresh a panel before clicking it unless the unfilled
// cache is the point.
class AurelSurroundHeadPhoneTest : public EffectPanelTest {
protected:
    // The fixture's layout alone, without the handler of its canvas.
    void WithLayout(const std::string& fixture, const std::function<void(CxSkinDialog*)>& body) {
        InstallFixture(fixture);
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            SetSkinHost(app.GetSkinHost());
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            CxSkinDialog* dialog = handler_test::OpenSkinnedDialog(nullptr, 620, 340);
            CQvlController* controller = CQvlController::Create();
            // The file name is appended straight to the skin folder, so the folder string must end
            // in its separator; widening char by char is right only for ASCII names.
            std::u16string path = app.m_strSkinFolder;
            path.append(fixture.begin(), fixture.end());
            EXPECT_TRUE(controller->LoadInto(path, dialog, nullptr));
            body(dialog);
            handler_test::CloseSkinnedDialog(dialog);
            controller->Release();
            ReleaseDriverInstance(link);
            GetHandlerCreationTable().Clear();
            // The host was taken from app, which is destroyed when this block ends, so the global
            // is cleared before a later test can reach it.
            SetSkinHost(nullptr);
        });
    }
    // -1 marks a control that is missing or is not a button, so a misspelt name fails an
    // expectation of 0 as well as one of 1.
    static int Checked(CxSkinDialog* d, const char16_t* name) {
        auto* b = dynamic_cast<IxSkinButton*>(FindIn(d, name));
        return b ? b->GetCheck() : -1;
    }
};

TEST(SpeakerImageNameTest, ImagesAndChannelsMapBothWaysAndEverythingElseFallsBack) {
    // An image's position in this list is its channel number, the order that the sound files and
    // the image strings below also use: ImgLF is 0, ImgCenter 4, ImgRS 7.
    const char16_t* images[] = {u"ImgLF",     u"ImgRF",     u"ImgLB", u"ImgRB",
                                u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(SpeakerFromImageName(images[i]), i);
        EXPECT_EQ(ImageNameFromSpeaker(i), images[i]);
    }
    // The match is exact in case and length. Anything unknown gives 0, which is also ImgLF's
    // channel, so a caller cannot tell the two apart from the result.
    for (const char16_t* other : {u"", u"imglf", u"ImgLF ", u"BtnSpeakerTest", u"ImgRS2"})
        EXPECT_EQ(SpeakerFromImageName(other), 0) << Narrow(other);
    EXPECT_EQ(SpeakerFromImageName(nullptr), 0);
    // The reverse mapping has no such fallback: a channel outside 0 to 7, negative and extreme
    // values included, gives an empty name.
    for (int outside : {-1, 8, 9, 1 << 30, int(0x80000000u)})
        EXPECT_TRUE(ImageNameFromSpeaker(outside).empty()) << outside;
}

// Two inputs drive the display separately. The test button follows the player's playing state,
// while the image follows the channel passed in: a start for channel 4 checks ImgCenter, and a
// stop for channel 4 unchecks it.
TEST_F(AurelSurroundHeadPhoneTest, SoundNotificationsFollowThePlayerAndTheChannelsImage) {
    WithLayout("HeadPhoneAurelSurroundHeadPhone.qvl", [&](CxSkinDialog* d) {
        auto* panel = FindIn(d, u"HeadPhoneAurelSurroundHeadPhone");
        ASSERT_NE(panel, nullptr);
        CTestSoundPlayer player;
        player.SetPlaying(1);
        ShowSpeakerTestSoundStarted(panel, &player, 4);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 1);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 1);
        EXPECT_EQ(Checked(d, u"ImgLF"), 0);
        // A channel without an image changes only the test button.
        player.SetPlaying(0);
        ShowSpeakerTestSoundStarted(panel, &player, 8);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 0);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 1);
        ShowSpeakerTestSoundStopped(panel, &player, 4);
        EXPECT_EQ(Checked(d, u"ImgCenter"), 0);
        // No player counts as idle; no panel does nothing.
        ShowSpeakerTestSoundStarted(panel, nullptr, 5);
        EXPECT_EQ(Checked(d, u"BtnSpeakerTest"), 0);
        EXPECT_EQ(Checked(d, u"ImgWoofer"), 1);
        ShowSpeakerTestSoundStarted(nullptr, &player, 5);
    });
}

constexpr ULONG kHeadPhone = 7;
constexpr ULONG kSpeaker = 1;
// Feature bits of an endpoint. They say which of the two panels exist for it, and that decides
// whether an engine owned by the other side shows as off.
constexpr ULONG kAurelHeadPhone = 0x20, kAurelSpeakers = 0x40;

class AurelSurroundPanelTest : public AurelSurroundHeadPhoneTest {
protected:
    // A render endpoint of that kind, the engine off in headphone mode, nothing else on.
    void Output(ULONG endpoint, int kind, ULONG features, int channels) {
        AddDevice(endpoint, kind, 0, features);
        devices.Set(endpoint, u"DevChannelNumControl", channels);
        // Each switch is set to 0 and not left absent, because absence has its own meaning:
        // InitDefaultSettings takes a device without Enable_RIRIRO_HPSPK_LFX for a new one.
        for (const char16_t* off : {u"Enable_RIRIRO_HPSPK_LFX", u"Enable_Channel_COPY_LFX",
                                    u"Enable_SS_LFX", u"Enable_DHDVS_LFX", u"Enable_SURRSENS_LFX",
                                    u"GFSControl", u"RIRIRO_HPSPK_MODE", u"RIRIRO_HPSPK_SFX"})
            devices.Set(endpoint, off, 0);
        // The engine starts out owned by headphones. Room size 1 is the RoomSizeM button, and
        // angle code 0 shows as 5 on the slider.
        devices.Set(endpoint, u"RIRIRO_HPSPK_USEHP", 1);
        devices.Set(endpoint, u"RIRIRO_HPSPK_ROOMSIZE", 1);
        devices.Set(endpoint, u"RIRIRO_HPSPK_SPKANGLE", 0);
    }
    // The test sounds of the eight channels under the program folder.
    void SoundFiles() {
        for (const char* f : {"L-Front", "R-Front", "L-BackSurround", "R-BackSurround", "Center",
                              "Subwoofer", "L-Surround", "R-Surround"}) {
            const std::filesystem::path path =
                Host(std::string("Program Files/Vistaro/sound/") + f + ".wav");
            std::filesystem::create_directories(path.parent_path());
            // Four bytes are enough, as the tests end a sound themselves, for instance through
            // Stop or OnPlaybackFinished, and do not wait for it to run out.
            std::ofstream(path, std::ios::binary) << "RIFF";
        }
    }
    static int Check(const Panel& p, const char16_t* name) {
        auto* b = p.As<IxSkinButton>(name);
        return b ? b->GetCheck() : -1;
    }
    static int Visible(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c ? (c->IsVisible() ? 1 : 0) : -1;
    }
    static int Enabled(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c ? (c->IsEnabled(FALSE) ? 1 : 0) : -1;
    }
    // The images checked, in channel order.
    static std::string Images(const Panel& p) {
        std::string out;
        // Character i stands for channel i, so ImgRS alone gives 00000001. A missing image also
        // reads as 0 here, since only an answer of 1 counts as checked.
        for (int i = 0; i < 8; ++i)
            out += Check(p, ImageNameFromSpeaker(i).c_str()) == 1 ? '1' : '0';
        return out;
    }
};

// A click flips what this panel shows, not the device's switch. In the fourth case the engine is
// on but owned by headphones, so the speakers panel shows off, and its click writes 1 again and
// takes ownership with RIRIRO_HPSPK_USEHP=0. Switching on also clears the two rival effects and
// sets GFSControl; switching off leaves the owner alone and clears channel copy unless the room is
// on.
TEST_F(AurelSurroundPanelTest, SwitchingTheEngineWritesItsRivalsAndTheOwnerInOrder) {
    struct Case {
        const char* fixture;
        const char16_t* canvas;
        const char16_t* button;
        // These are the device's values before the click: the engine switch, its owner and
        // Enable_SS_LFX. The two lists below are compared whole and in order, so an extra, missing
        // or moved entry fails.
        int enable, useHP, room;
        Strings writes, changes;
    } cases[] = {
        {"HeadPhoneAurelSurroundHeadPhone.qvl",
         u"HeadPhoneAurelSurroundHeadPhone",
         u"BtnEnableAurelSurroundHeadPhone",
         0,
         0,
         0,
         {"Enable_RIRIRO_HPSPK_LFX=1", "Enable_DHDVS_LFX=0", "Enable_SURRSENS_LFX=0",
          "GFSControl=1", "RIRIRO_HPSPK_USEHP=1"},
         {"changed Enable_DHDVS_LFX 1", "changed Enable_SURRSENS_LFX 1",
          "changed Enable_RIRIRO_HPSPK_LFX 1", "changed RIRIRO_HPSPK_USEHP 1",
          "changed Enable_Channel_COPY_LFX 1"}},
        {"HeadPhoneAurelSurroundHeadPhone.qvl",
         u"HeadPhoneAurelSurroundHeadPhone",
         u"BtnEnableAurelSurroundHeadPhone",
         1,
         1,
         0,
         {"Enable_RIRIRO_HPSPK_LFX=0", "GFSControl=0", "Enable_Channel_COPY_LFX=0"},
         {"changed Enable_Channel_COPY_LFX 1", "changed Enable_RIRIRO_HPSPK_LFX 1",
          "changed RIRIRO_HPSPK_USEHP 1", "changed Enable_Channel_COPY_LFX 1"}},
        // The virtual speaker room keeps channel copy on.
        {"HeadPhoneAurelSurroundHeadPhone.qvl",
         u"HeadPhoneAurelSurroundHeadPhone",
         u"BtnEnableAurelSurroundHeadPhone",
         1,
         1,
         1,
         {"Enable_RIRIRO_HPSPK_LFX=0", "GFSControl=0"},
         {"changed Enable_RIRIRO_HPSPK_LFX 1", "changed RIRIRO_HPSPK_USEHP 1",
          "changed Enable_Channel_COPY_LFX 1"}},
        {"SpeakerAurelSurroundSpeakers.qvl",
         u"SpeakerAurelSurroundSpeakers",
         u"BtnEnableAurelSurroundSpeakers",
         1,
         1,
         0,
         {"Enable_RIRIRO_HPSPK_LFX=1", "Enable_DHDVS_LFX=0", "Enable_SURRSENS_LFX=0",
          "GFSControl=1", "RIRIRO_HPSPK_USEHP=0"},
         {"changed Enable_DHDVS_LFX 1", "changed Enable_SURRSENS_LFX 1",
          "changed Enable_RIRIRO_HPSPK_LFX 1", "changed RIRIRO_HPSPK_USEHP 1",
          "changed Enable_Channel_COPY_LFX 1"}},
        {"SpeakerAurelSurroundSpeakers.qvl",
         u"SpeakerAurelSurroundSpeakers",
         u"BtnEnableAurelSurroundSpeakers",
         1,
         0,
         0,
         {"Enable_RIRIRO_HPSPK_LFX=0", "GFSControl=0", "Enable_Channel_COPY_LFX=0"},
         {"changed Enable_Channel_COPY_LFX 1", "changed Enable_RIRIRO_HPSPK_LFX 1",
          "changed RIRIRO_HPSPK_USEHP 1", "changed Enable_Channel_COPY_LFX 1"}},
    };
    SoundFiles();
    for (const Case& c : cases) {
        const bool speakers = c.canvas[0] == u'S';
        const ULONG endpoint = speakers ? kSpeaker : kHeadPhone;
        Output(endpoint, speakers ? 1 : 7, kAurelHeadPhone | kAurelSpeakers, 2);
        devices.Set(endpoint, u"Enable_RIRIRO_HPSPK_LFX", c.enable);
        devices.Set(endpoint, u"RIRIRO_HPSPK_USEHP", c.useHP);
        devices.Set(endpoint, u"Enable_SS_LFX", c.room);
        // Channel copy starts on in every case, so a write of 0 is a real change, and its absence
        // shows that the room kept it on.
        devices.Set(endpoint, u"Enable_Channel_COPY_LFX", 1);
        WithPanel(c.fixture, c.canvas, [&](Panel& p) {
            p.handler->Refresh();
            const int wasOn = Check(p, c.button);
            EXPECT_EQ(wasOn, c.enable && c.useHP == (speakers ? 0 : 1) ? 1 : 0);
            // A test sound that plays goes on when the effect goes off.
            CTestSoundPlayer& player = *p.main->GetTestSoundPlayer();
            p.handler->OnButtonClicked(u"ImgRS");
            ASSERT_TRUE(player.IsPlaying());
            EXPECT_EQ(Check(p, u"ImgRS"), 1);
            p.TakeChanges();
            devices.ClearLog();
            EXPECT_EQ(p.handler->OnButtonClicked(c.button), 1);
            EXPECT_EQ(devices.Writes(), c.writes) << Narrow(c.canvas) << " from " << wasOn;
            EXPECT_EQ(p.TakeChanges(), c.changes) << Narrow(c.canvas) << " from " << wasOn;
            EXPECT_EQ(Check(p, c.button), wasOn ? 0 : 1);
            EXPECT_TRUE(player.IsPlaying());
            // Only the display follows the switch. Going off clears the images and the test button
            // while the sound still plays; going on leaves channel 7 and the button checked.
            EXPECT_EQ(Images(p), wasOn ? "00000000" : "00000001");
            EXPECT_EQ(Check(p, u"BtnSpeakerTest"), wasOn ? 0 : 1);
            // The sound still plays at this point, so it is stopped and the player's listener
            // dropped before the panel is torn down after this body.
            player.Stop(0);
            player.SetListener(nullptr);
        });
        vf::Reset();
        devices.Clear();
        devices.Install();
    }
}

TEST_F(AurelSurroundPanelTest, TheEnginesOwnerShowsItOnAndTheOtherPanelOff) {
    // Engine on for speakers: the headphone panel shows it off where the speakers panel exists.
    for (ULONG features : {kAurelHeadPhone | kAurelSpeakers, kAurelHeadPhone}) {
        // The same device values give two results. With both feature bits, owner 0 makes the
        // headphone panel show off; with the headphone bit alone there is no speakers panel to
        // show the engine, so the headphone panel shows it on.
        Output(kHeadPhone, 7, features, 2);
        devices.Set(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX", 1);
        devices.Set(kHeadPhone, u"RIRIRO_HPSPK_USEHP", 0);
        WithPanel("HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone",
                  [&](Panel& p) {
                      auto* h = p.Handler<CAurelSurroundHeadPhoneHandler>();
                      ASSERT_NE(h, nullptr);
                      h->Refresh();
                      const int on = features & kAurelSpeakers ? 0 : 1;
                      EXPECT_EQ(h->GetEnableFlag(), on);
                      EXPECT_EQ(Visible(p, u"Headphone_Diagram_Off"), 1 - on);
                      EXPECT_EQ(Visible(p, u"Headphone_Diagram_On"), on);
                      EXPECT_EQ(Visible(p, u"SpeakerTestView"), on);
                      EXPECT_EQ(h->IsControlVisible(u"SpeakerTestView"), on);
                      EXPECT_EQ(Enabled(p, u"RoomSizeM"), on);
                      // The effect's own button stays enabled while the effect is off, or it could
                      // not be turned on from here; room size and channel copy are greyed.
                      EXPECT_EQ(Enabled(p, u"BtnEnableAurelSurroundHeadPhone"), 1);
                      EXPECT_EQ(h->IsControlEnabled(u"BtnEnableAurelSurroundHeadPhone"), 1);
                      EXPECT_EQ(h->IsControlEnabled(u"ChannelCopy"), on);
                  });
    }
    // Engine on for headphones: the speakers panel shows it off.
    Output(kSpeaker, 1, kAurelHeadPhone | kAurelSpeakers, 2);
    devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
    devices.Set(kSpeaker, u"RIRIRO_HPSPK_USEHP", 1);
    WithPanel("SpeakerAurelSurroundSpeakers.qvl", u"SpeakerAurelSurroundSpeakers", [&](Panel& p) {
        auto* h = p.Handler<CAurelSurroundSpeakersHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        // The device's switch reads 1, but the cache holds the combined answer of switch and
        // owner, so it is 0; changing only the owner to 0 and refreshing turns the panel on.
        EXPECT_EQ(h->GetCache().enabled, 0);
        EXPECT_EQ(Check(p, u"BtnEnableAurelSurroundSpeakers"), 0);
        EXPECT_EQ(Visible(p, u"Speaker_Diagram_Off"), 1);
        EXPECT_EQ(Enabled(p, u"SPKAngle"), 0);
        EXPECT_EQ(Enabled(p, u"Angle30"), 0);
        devices.Set(kSpeaker, u"RIRIRO_HPSPK_USEHP", 0);
        h->Refresh();
        EXPECT_EQ(Check(p, u"BtnEnableAurelSurroundSpeakers"), 1);
        EXPECT_EQ(Enabled(p, u"Angle30"), 1);
        EXPECT_EQ(Enabled(p, u"BtnAurelMovie_Text"), 1);
        // An unreadable owner shows the engine off.
        devices.Fail(kSpeaker, u"RIRIRO_HPSPK_USEHP", false, 6);
        h->Refresh();
        EXPECT_EQ(Check(p, u"BtnEnableAurelSurroundSpeakers"), 0);
    });
}

// The sequence moves on when OnPlaybackFinished is called, so the test stands in for the end of
// each sound and can check the controls between two channels.
TEST_F(AurelSurroundPanelTest, SpeakerTestPlaysOnceRoundTheListenerAndASecondClickStops) {
    SoundFiles();
    Output(kHeadPhone, 7, kAurelHeadPhone, 2);
    devices.Set(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX", 1);
    WithPanel("HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone",
              [&](Panel& p) {
                  p.handler->Refresh();
                  CTestSoundPlayer& player = *p.main->GetTestSoundPlayer();
                  EXPECT_EQ(p.handler->OnButtonClicked(u"BtnSpeakerTest"), 1);
                  std::vector<int> heard;
                  for (int step = 0; step < 8 && player.IsPlaying(); ++step) {
                      const int channel = player.GetCurrentChannel();
                      heard.push_back(channel);
                      std::string expected(8, '0');
                      expected[size_t(channel)] = '1';
                      EXPECT_EQ(Images(p), expected) << channel;
                      EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 1);
                      player.OnPlaybackFinished();
                  }
                  // The order circles the listener clockwise from the left front and does not
                  // follow the channel numbers: LF, Center, RF, RS, RB, LB, LS, with the woofer
                  // last.
                  EXPECT_EQ(heard, (std::vector<int>{0, 4, 1, 7, 3, 2, 6, 5}));
                  EXPECT_FALSE(player.IsPlaying());
                  EXPECT_EQ(Images(p), "00000000");
                  EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 0);
                  // A second click while playing stops and unchecks.
                  p.handler->OnButtonClicked(u"BtnSpeakerTest");
                  // One finish takes the restarted test from channel 0 to channel 4, so the second
                  // click has to stop it in mid sequence and clear an image other than the first.
                  player.OnPlaybackFinished();
                  ASSERT_TRUE(player.IsPlaying());
                  EXPECT_EQ(Images(p), "00001000");
                  p.handler->OnButtonClicked(u"BtnSpeakerTest");
                  EXPECT_FALSE(player.IsPlaying());
                  EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 0);
                  EXPECT_EQ(Images(p), "00000000");
                  // Leaving the panel stops a playing test without telling its listener.
                  p.handler->OnButtonClicked(u"ImgWoofer");
                  ASSERT_TRUE(player.IsPlaying());
                  EXPECT_EQ(Images(p), "00000100");
                  p.handler->OnLeave();
                  EXPECT_FALSE(player.IsPlaying());
                  EXPECT_EQ(player.GetListener(), nullptr);
                  // The image stays checked because the stop was silent: unchecking follows from
                  // the listener being told, and OnLeave has dropped the listener.
                  EXPECT_EQ(Images(p), "00000100");
              });
}

TEST_F(AurelSurroundPanelTest, ChannelCountsGreyTheContentAndShotsShowThePanels) {
    for (int channels : {2, 6}) {
        Output(kHeadPhone, 7, kAurelHeadPhone, channels);
        devices.Set(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX", 1);
        devices.Set(kHeadPhone, u"RIRIRO_HPSPK_MODE", 1);
        WithPanel("HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone",
                  [&](Panel& p) {
                      p.handler->Refresh();
                      // An enabled GreyMainContent means the content can be used. Two channels
                      // suit this panel; six disable the content and show the warning.
                      EXPECT_EQ(Enabled(p, u"GreyMainContent"), channels == 2 ? 1 : 0);
                      EXPECT_EQ(Visible(p, u"WarningContent"), channels == 2 ? 0 : 1);
                      EXPECT_EQ(Check(p, u"BtnAurelMovie"), 1);
                      EXPECT_EQ(Check(p, u"RoomSizeM"), 1);
                      EXPECT_EQ(Check(p, u"ChannelCopy"), 0);
                      Shot(p, channels == 2 ? "HeadPhoneAurelSurroundHeadPhone.png"
                                            : "HeadPhoneAurelSurroundHeadPhone-6ch.png");
                  });
    }
    // The virtual branch needs eight.
    for (int channels : {2, 8}) {
        // No feature bits are given: this panel works through VirtualSurroundEffectControl and not
        // through the engine the other panels share.
        Output(kSpeaker, 1, 0, channels);
        // The link sends the three virtual-surround values through one property.
        devices.Set(kSpeaker, u"VirtualSurroundEffectControl", 1);
        WithPanel("SpeakerVirtualAurelSurroundHeadPhone.qvl",
                  u"SpeakerVirtualAurelSurroundHeadPhone", [&](Panel& p) {
                      auto* h = p.Handler<CVirtualAurelSurroundHeadPhoneHandler>();
                      ASSERT_NE(h, nullptr);
                      h->Refresh();
                      EXPECT_EQ(Enabled(p, u"GreyMainContent"), channels == 8 ? 1 : 0);
                      // The single property value 1 is read back as three states: effect on,
                      // RoomSizeM and BtnAurelMovie.
                      EXPECT_EQ(h->GetEnableFlag(), 1);
                      EXPECT_EQ(Check(p, u"RoomSizeM"), 1);
                      EXPECT_EQ(Check(p, u"BtnAurelMovie"), 1);
                      EXPECT_EQ(Visible(p, u"SpeakerTestView"), 1);
                      EXPECT_EQ(h->IsChanged(), 0);
                      p.TakeChanges();
                      devices.ClearLog();
                      EXPECT_EQ(h->OnButtonClicked(u"BtnEnableAurelSurroundHeadPhone"), 1);
                      EXPECT_EQ(devices.Writes(), (Strings{"VirtualSurroundEffectControl=0"}));
                      // One write but three notices: enable, mode and room size share the
                      // property, so a change to it concerns all three.
                      EXPECT_EQ(p.TakeChanges(), (Strings{"changed EnableVirtualSurroundEffect 1",
                                                          "changed VirtualSurroundMode 1",
                                                          "changed VirtualSurroundRoomSize 1"}));
                      EXPECT_EQ(Visible(p, u"SpeakerTestView"), 0);
                      EXPECT_EQ(h->OnButtonClicked(u"RoomSizeL"), 1);
                      EXPECT_EQ(p.TakeChanges(), (Strings{"changed VirtualSurroundRoomSize 1"}));
                      EXPECT_EQ(h->IsChanged(), 0);
                  });
    }
}

// A failed room or mode write must not leave the clicked choice on screen, so the handler checks
// the one the device still holds. After RoomSizeS stores 2, a failed RoomSizeL leaves S checked
// and sends no notice.
TEST_F(AurelSurroundPanelTest, FailedRoomAndModeWritesShowTheDevicesChoiceAgain) {
    Output(kHeadPhone, 7, kAurelHeadPhone, 2);
    devices.Set(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX", 1);
    WithPanel(
        "HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone", [&](Panel& p) {
            auto* h = p.Handler<CAurelSurroundHeadPhoneHandler>();
            h->Refresh();
            p.TakeChanges();
            EXPECT_EQ(h->OnButtonClicked(u"RoomSizeS"), 1);
            EXPECT_EQ(devices.Value(kHeadPhone, u"RIRIRO_HPSPK_ROOMSIZE"), 2);
            EXPECT_EQ(p.TakeChanges(), (Strings{"changed RIRIRO_HPSPK_ROOMSIZE 0"}));
            // The third argument makes writes fail when true and reads when false; the last is the
            // error to give, and 0 lifts the failure.
            devices.Fail(kHeadPhone, u"RIRIRO_HPSPK_ROOMSIZE", true, 6);
            p.Click(u"RoomSizeL");
            EXPECT_EQ(Check(p, u"RoomSizeS"), 1);
            EXPECT_EQ(Check(p, u"RoomSizeL"), 0);
            devices.Fail(kHeadPhone, u"RIRIRO_HPSPK_MODE", true, 6);
            p.Click(u"BtnAurelMovie");
            EXPECT_EQ(Check(p, u"BtnAurelMusic"), 1);
            EXPECT_EQ(p.TakeChanges(), Strings{});
            EXPECT_EQ(h->SetMode(1), 0);
            // A failed channel-copy write answers 0 and keeps the flipped flag.
            devices.Fail(kHeadPhone, u"Enable_Channel_COPY_LFX", true, 6);
            EXPECT_EQ(h->OnButtonClicked(u"ChannelCopy"), 0);
            EXPECT_EQ(h->GetChannelCopyFlag(), 1);
            devices.Fail(kHeadPhone, u"Enable_Channel_COPY_LFX", true, 0);
            // The failed write left the flag at 1, so this click flips it back to 0, and 0 is what
            // reaches the device.
            EXPECT_EQ(h->OnButtonClicked(u"ChannelCopy"), 1);
            EXPECT_EQ(devices.Value(kHeadPhone, u"Enable_Channel_COPY_LFX"), 0);
            // An unreadable mode hides the mode choice.
            devices.Fail(kHeadPhone, u"RIRIRO_HPSPK_MODE", false, 6);
            h->Refresh();
            for (const char16_t* name :
                 {u"BtnAurelMusic", u"BtnAurelMusic_Text", u"BtnAurelMovie", u"BtnAurelMovie_Text"})
                EXPECT_EQ(Visible(p, name), 0);
            // The channel-settings button asks for the output's setting panel.
            MSG m{};
            // A request posted earlier would satisfy the check below, so the queue is first
            // emptied of this message.
            while (PeekMessageW(&m, nullptr, UWM_OPEN_DEVICE_SETTING, UWM_OPEN_DEVICE_SETTING,
                                PM_REMOVE)) {
            }
            EXPECT_EQ(h->OnButtonClicked(u"ChannelsSetting"), 1);
            ASSERT_TRUE(PeekMessageW(&m, nullptr, UWM_OPEN_DEVICE_SETTING, UWM_OPEN_DEVICE_SETTING,
                                     PM_REMOVE));
            EXPECT_EQ(m.wParam, WPARAM(7));
        });
}

// Codes 0 to 4 start at 5, 10, 15, 20 and 25 and run up to the next start, so 14.9 gives 1 and 24
// gives 3. They show as 5, 10, 15, 20 and 30; no code shows 25, so a slider left there comes back
// at 30. NaN falls to the lowest code.
TEST(AurelSurroundSpeakerAngleTest, PositionsGiveTheTableCodesAndOutsideTheRangeTheNearestEnd) {
    struct Case {
        float position;
        int code;
        float shown;
    } cases[] = {{5, 0, 5},   {9.9f, 0, 5}, {10, 1, 10}, {14.9f, 1, 10}, {15, 2, 15},
                 {24, 3, 20}, {25, 4, 30},  {30, 4, 30}, {34.9f, 4, 30}, {4, 0, 5},
                 {0, 0, 5},   {40, 4, 30},  {-5, 0, 5},  {1e9f, 4, 30},  {NAN, 0, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(aurel_surround_speakers::AngleCodeFromPosition(c.position), c.code) << c.position;
        EXPECT_EQ(aurel_surround_speakers::PositionFromAngleCode(c.code), c.shown) << c.position;
    }
    // Codes written before the clamp show the nearest end.
    EXPECT_EQ(aurel_surround_speakers::PositionFromAngleCode(-1), 5);
    EXPECT_EQ(aurel_surround_speakers::PositionFromAngleCode(7), 30);
}

TEST_F(AurelSurroundPanelTest, SpeakersSlidersWriteTheirCodesAndTheCacheStartsClean) {
    Output(kSpeaker, 1, kAurelSpeakers, 2);
    devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
    devices.Set(kSpeaker, u"RIRIRO_HPSPK_USEHP", 0);
    devices.Set(kSpeaker, u"RIRIRO_HPSPK_SFX", 40);
    WithPanel("SpeakerAurelSurroundSpeakers.qvl", u"SpeakerAurelSurroundSpeakers", [&](Panel& p) {
        // A click before any refresh flips a zeroed cache: the engine goes on.
        {
            // This handler has not read the device, where the engine is already on for speakers.
            // Its cache says 0, so the click flips that to 1 and writes the switch on again, where
            // a refreshed handler would switch it off.
            CSpeakerAurelSurroundSpeakersHandler lone;
            EXPECT_EQ(lone.GetCache().enabled, 0);
            EXPECT_EQ(lone.GetCache().speakerAngle, 0);
            devices.ClearLog();
            EXPECT_EQ(lone.SwitchEnable(), 1);
            EXPECT_EQ(devices.Writes().front(), "Enable_RIRIRO_HPSPK_LFX=1");
            EXPECT_EQ(devices.Writes().back(), "RIRIRO_HPSPK_USEHP=0");
        }
        auto* h = p.Handler<CAurelSurroundSpeakersHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinSlider>(u"SFExpansion")->GetPos(), 40);
        EXPECT_EQ(p.As<IxSkinSlider>(u"SPKAngle")->GetPos(), 5);
        // position is where the slider is moved, code is what the device stores, and thumb is
        // where the next Refresh puts the slider: 25 becomes code 4 and jumps to 30.
        struct Move {
            float position;
            int code;
            float thumb;
        } moves[] = {{25, 4, 30}, {14.9f, 1, 10}, {4, 0, 5}, {40, 4, 30}, {-5, 0, 5}};
        for (const Move& m : moves) {
            p.TakeChanges();
            EXPECT_EQ(h->OnSliderChanged(u"SPKAngle", m.position, 1), 1);
            EXPECT_EQ(devices.Value(kSpeaker, u"RIRIRO_HPSPK_SPKANGLE"), m.code) << m.position;
            EXPECT_EQ(p.TakeChanges(), (Strings{"changed RIRIRO_HPSPK_SPKANGLE 0"}));
            h->Refresh();
            EXPECT_EQ(p.As<IxSkinSlider>(u"SPKAngle")->GetPos(), m.thumb) << m.position;
        }
        EXPECT_EQ(h->OnSliderChanged(u"SFExpansion", 7.9f, 0), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"RIRIRO_HPSPK_SFX"), 7);
        devices.Fail(kSpeaker, u"RIRIRO_HPSPK_SFX", true, 6);
        EXPECT_EQ(h->SetSoundFieldExpansion(20), 0);
        // The cache keeps the fraction, 7.9, while the device holds the truncated 7, and the
        // failed write of 20 leaves the cache as it was.
        EXPECT_EQ(h->GetCache().soundFieldExpansion, 7.9f);
        EXPECT_EQ(h->OnSliderChanged(u"Other", 3, 1), 0);
        // Only the channel count differs from the stored copy: changed.
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kSpeaker, u"DevChannelNumControl", 6);
        EXPECT_EQ(h->IsChanged(), 1);
        devices.Set(kSpeaker, u"DevChannelNumControl", 2);
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 0);
        h->Refresh();
        Shot(p, "SpeakerAurelSurroundSpeakers-off.png");
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
        h->Refresh();
        Shot(p, "SpeakerAurelSurroundSpeakers.png");
        EXPECT_EQ(h->OnButtonClicked(u"BtnAurelMovie"), 0);
        EXPECT_EQ(devices.Value(kSpeaker, u"RIRIRO_HPSPK_MODE"), 1);
    });
}

// A missing Enable_RIRIRO_HPSPK_LFX marks a device as new. Both families write that switch first,
// so once one has run, the other skips the device; the test removes the property again before the
// second call for that reason. The two sets differ in the owner, 1 against 0, and in writing a
// room size or an angle.
TEST_F(AurelSurroundPanelTest, NewDevicesGetTheFamiliesDefaultsInOrder) {
    Output(kHeadPhone, 7, kAurelHeadPhone | kAurelSpeakers, 2);
    devices.Remove(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX");
    WithPanel("HeadPhoneAurelSurroundHeadPhone.qvl", u"HeadPhoneAurelSurroundHeadPhone",
              [&](Panel& p) {
                  devices.ClearLog();
                  CAurelSurroundHeadPhoneHandler::InitDefaultSettings(7);
                  EXPECT_EQ(devices.Writes(),
                            (Strings{"Enable_RIRIRO_HPSPK_LFX=0", "RIRIRO_HPSPK_USEHP=1",
                                     "Enable_Channel_COPY_LFX=0", "RIRIRO_HPSPK_ROOMSIZE=1",
                                     "RIRIRO_HPSPK_MODE=0"}));
                  devices.Remove(kHeadPhone, u"Enable_RIRIRO_HPSPK_LFX");
                  devices.ClearLog();
                  CAurelSurroundSpeakersHandler::InitDefaultSettings(7);
                  EXPECT_EQ(devices.Writes(),
                            (Strings{"Enable_RIRIRO_HPSPK_LFX=0", "RIRIRO_HPSPK_USEHP=0",
                                     "Enable_Channel_COPY_LFX=0", "RIRIRO_HPSPK_SPKANGLE=0",
                                     "RIRIRO_HPSPK_MODE=0"}));
                  // A device that has the switch keeps everything.
                  devices.ClearLog();
                  CAurelSurroundHeadPhoneHandler::InitDefaultSettings(7);
                  EXPECT_EQ(devices.Writes(), Strings{});
                  (void)p;
              });
}

}  // namespace aurel_surround_headphone_handler_test
