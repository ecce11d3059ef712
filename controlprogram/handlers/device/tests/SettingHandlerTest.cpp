// The output setting panels: the output-type list, the channel counts and the speaker images
// they show, the channel options, the headphone's two channels and amplifier list, the speaker
// test (its sequences, the debounce across the tick count's wrap, clicks while a sound plays,
// leaving the panel during a test) and the defaults of a device without settings.
#include <gtest/gtest.h>

#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/handlers/device/SettingHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/handlers/device/tests/FormatScript.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"

using namespace device_test;

namespace setting_handler_test {

constexpr ULONG kSpeaker = 3;
constexpr ULONG kHeadPhone = 4;
constexpr ULONG kSpdif = 5;
using Strings = std::vector<std::string>;

class SettingHandlerTest : public DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        for (const char* file :
             {"L-Front.wav", "R-Front.wav", "L-BackSurround.wav", "R-BackSurround.wav",
              "Center.wav", "Subwoofer.wav", "L-Surround.wav", "R-Surround.wav"})
            Write(std::string("Program Files/Vistaro/sound/") + file, "RIFF");
        devices.MarkChannelled(u"OutputTerminalTypeControl");
        devices.MarkChannelled(u"HPAmplifierControl");
    }
    // A speaker of `channels` whose largest count is `most`, with SurroundMax.
    void Speaker(int channels, int most = 8) {
        AddDevice(kSpeaker, 1, 0, 0x80);
        Terminal(kSpeaker, 1, 7);
        devices.Set(kSpeaker, u"DevChannelNumControl", channels);
        for (int n : {2, 4, 6, 8})
            if (n <= most)
                formats.Add(n, 16, 44100);
        formats.Install();
    }
    void Terminal(ULONG endpoint, int current, int mask) {
        devices.Set(endpoint, ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0), current);
        devices.Set(endpoint, ScriptedDevices::Channel(u"OutputTerminalTypeControl", 2), mask);
    }
    void Amplifier(ULONG endpoint, int current, int max, int min, int step) {
        const int values[4] = {current, max, min, step};
        for (int i = 0; i < 4; ++i)
            devices.Set(endpoint, ScriptedDevices::Channel(u"HPAmplifierControl", i), values[i]);
    }
    static bool Shown(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c && c->IsVisible();
    }
    static int Check(const Panel& p, const char16_t* name) {
        auto* b = p.As<IxSkinButton>(name);
        return b ? b->GetCheck() : -1;
    }
    static CTestSoundPlayer& Player(const Panel& p) { return *p.main->GetTestSoundPlayer(); }
    // The speakers a running test plays, the end of each sound reported in turn.
    static std::vector<int> RunSequence(const Panel& p) {
        std::vector<int> played;
        CTestSoundPlayer& player = Player(p);
        for (int guard = 0; player.IsPlaying() && guard < 16; ++guard) {
            played.push_back(player.GetCurrentChannel());
            player.OnPlaybackFinished();
        }
        return played;
    }
    SupportedFormats formats;
};

TEST_F(SettingHandlerTest, OutputTypeListFollowsTheDevice) {
    Speaker(2);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSpeakerSettingHandler>();
        ASSERT_NE(h, nullptr);
        auto* combo = Ctl<CxSkinComboBox>(p, u"OutputTerminalTypeControl");
        ASSERT_NE(combo, nullptr);
        // The panel's refresh filled the list from the mask.
        EXPECT_EQ(combo->GetCount(), 3);
        EXPECT_EQ(combo->GetItemName(2), u"SPDIF Out");
        EXPECT_EQ(h->GetOutputTypeMask(), 7);
        EXPECT_EQ(Player(p).GetListener(), static_cast<ISoundPlayListener*>(h));

        // A value that matches no row selects "Speaker".
        Terminal(kSpeaker, 9, 6 | 1);
        combo->SetCurSel(2, 0);
        // The same mask again: the list is not rebuilt (the added item stays).
        combo->AddString(u"Extra");
        h->Refresh();
        EXPECT_EQ(combo->GetCount(), 4);
        EXPECT_EQ(combo->GetCurSel(), 0);
        EXPECT_TRUE(combo->IsVisible());

        // Another mask rebuilds it; the current terminal is selected.
        Terminal(kSpeaker, 3, 4 | 1);
        h->Refresh();
        EXPECT_EQ(combo->GetCount(), 2);
        EXPECT_EQ(combo->GetItemName(1), u"SPDIF Out");
        EXPECT_EQ(combo->GetCurSel(), 1);

        // A mask of 0, then an unreadable terminal: hidden; the listener is set even so.
        Player(p).SetListener(nullptr);
        Terminal(kSpeaker, 1, 0);
        h->Refresh();
        EXPECT_FALSE(combo->IsVisible());
        Terminal(kSpeaker, 1, 5);
        h->Refresh();
        EXPECT_TRUE(combo->IsVisible());
        devices.Fail(kSpeaker, ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0), false, 5);
        h->Refresh();
        EXPECT_FALSE(combo->IsVisible());
        EXPECT_EQ(Player(p).GetListener(), static_cast<ISoundPlayListener*>(h));

        // A choice writes the value and raises the pending default device, refused or not.
        devices.Fail(kSpeaker, ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0), false, 0);
        for (bool refused : {false, true}) {
            p.app->pendingDefaultDevice = 0;
            devices.Fail(kSpeaker, ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0), true,
                         refused ? 7 : 0);
            devices.ClearLog();
            h->OnSelectionChanged(u"OutputTerminalTypeControl", 1);
            EXPECT_EQ(p.app->pendingDefaultDevice, 1) << refused;
            EXPECT_EQ(devices.Writes(),
                      refused ? Strings{} : Strings{"OutputTerminalTypeControl@0=3"});
        }
        // An item without a row, or another control: nothing.
        p.app->pendingDefaultDevice = 0;
        h->OnSelectionChanged(u"OutputTerminalTypeControl", 7);
        h->OnSelectionChanged(u"Amplifier", 0);
        EXPECT_EQ(p.app->pendingDefaultDevice, 0);
    });
}

TEST_F(SettingHandlerTest, ChannelCountsShowTheirSpeakersAndTestThem) {
    Speaker(2);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSpeakerSettingHandler>();
        ManualClock clock;
        ManualClock::Advance(1000);
        EXPECT_EQ(Check(p, u"Channels2"), 1);
        // Choosing 4 channels.
        devices.ClearLog();
        p.TakeChanges();
        p.Click(u"Channels4");
        EXPECT_EQ(devices.Writes(), Strings{"DevChannelNumControl=4"});
        EXPECT_EQ(p.TakeChanges(), Strings{"changed DevChannelNumControl 1"});
        for (const char16_t* n : {u"ImgLB", u"ImgRB", u"Canvas_ChannelCopy"})
            EXPECT_TRUE(Shown(p, n)) << effect_test::Narrow(n);
        for (const char16_t* n :
             {u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS", u"Canvas_WooferCenterSwap"})
            EXPECT_FALSE(Shown(p, n)) << effect_test::Narrow(n);
        h->OnButtonClicked(u"BtnSpeakerTest");
        EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 1);
        EXPECT_EQ(Check(p, u"ImgLF"), 1);
        EXPECT_EQ(RunSequence(p), (std::vector<int>{0, 1, 3, 2}));
        EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 0);
        EXPECT_EQ(Check(p, u"ImgLB"), 0);

        // The sequences of the other counts.
        const std::pair<int, std::vector<int>> cases[] = {
            {2, {0, 1}}, {6, {0, 4, 1, 3, 2, 5}}, {8, {0, 4, 1, 7, 3, 2, 6, 5}}};
        for (const auto& [count, sequence] : cases) {
            ManualClock::Advance(600);
            const std::string radio = "Channels" + std::to_string(count);
            p.Click(std::u16string(radio.begin(), radio.end()).c_str());
            ASSERT_EQ(h->GetChannelCount(), count);
            h->OnButtonClicked(u"BtnSpeakerTest");
            if (count == 2)
                EffectPanelTest::Shot(p, "speaker-setting-2ch-test.png");
            if (count == 8) {
                // Three speakers on: the left side sounds now.
                Player(p).OnPlaybackFinished();
                Player(p).OnPlaybackFinished();
                Player(p).OnPlaybackFinished();
                EXPECT_EQ(Check(p, u"ImgRS"), 1);
                EXPECT_EQ(Check(p, u"ImgLF"), 0);
                EffectPanelTest::Shot(p, "speaker-setting-8ch-test.png");
                std::vector<int> rest = RunSequence(p);
                rest.insert(rest.begin(), {0, 4, 1});
                EXPECT_EQ(rest, sequence);
            } else {
                EXPECT_EQ(RunSequence(p), sequence) << count;
            }
            // After the last sound the images take clicks again.
            EXPECT_TRUE(Ctl<CxSkinButton>(p, u"ImgLF")->IsArmed());
        }
        // The count the device holds already writes nothing.
        h->SetChannelNumber(6);
        devices.ClearLog();
        h->OnButtonClicked(u"Channels6");
        EXPECT_TRUE(devices.Writes().empty());
        // A refused count keeps the images and the count.
        devices.Fail(kSpeaker, u"DevChannelNumControl", true, 3);
        p.TakeChanges();
        h->OnButtonClicked(u"Channels2");
        EXPECT_EQ(h->GetChannelCount(), 6);
        EXPECT_TRUE(Shown(p, u"ImgCenter"));
        EXPECT_TRUE(p.TakeChanges().empty());
    });
}

TEST_F(SettingHandlerTest, TwoChannelDeviceHidesTheLargerCounts) {
    Speaker(2, 2);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        for (const char16_t* n : {u"Canvas_Channels4", u"Canvas_Channels6", u"Canvas_Channels8"})
            EXPECT_FALSE(Shown(p, n)) << effect_test::Narrow(n);
        EXPECT_TRUE(Shown(p, u"Channels2"));
        // They stay hidden while the device changes.
        formats.Add(8, 16, 44100);
        p.handler->Refresh();
        EXPECT_FALSE(Shown(p, u"Canvas_Channels8"));
    });
}

TEST_F(SettingHandlerTest, MultichannelSpeakersSwitchTheSurroundVirtualiserOff) {
    Speaker(2);
    devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
    devices.Set(kSpeaker, u"GFSControl", 1);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSpeakerSettingHandler>();
        devices.ClearLog();
        p.TakeChanges();
        h->OnButtonClicked(u"Channels6");
        EXPECT_EQ(devices.Writes(),
                  (Strings{"DevChannelNumControl=6", "Enable_RIRIRO_HPSPK_LFX=0", "GFSControl=0"}));
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_RIRIRO_HPSPK_LFX 1", "changed DevChannelNumControl 1"}));
        // Back to two channels: the virtualiser is left alone.
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
        devices.ClearLog();
        h->OnButtonClicked(u"Channels2");
        EXPECT_EQ(devices.Writes(), Strings{"DevChannelNumControl=2"});
    });
}

TEST_F(SettingHandlerTest, ChannelOptionsToggleAndARefusalShowsTheOldCheck) {
    Speaker(6);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSpeakerSettingHandler>();
        devices.ClearLog();
        p.TakeChanges();
        h->OnButtonClicked(u"ChannelCopy");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_Channel_COPY_LFX=1", "Enable_PLIIX_LFX=0",
                                             "Enable_NEOPC_LFX=0"}));
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_PLIIX_LFX 1", "changed Enable_NEOPC_LFX 1",
                           "changed Enable_Channel_COPY_LFX 1"}));
        // Off again: the upmixers are left alone.
        devices.ClearLog();
        h->OnButtonClicked(u"ChannelCopy");
        EXPECT_EQ(devices.Writes(), Strings{"Enable_Channel_COPY_LFX=0"});

        struct Case {
            const char16_t* button;
            const char16_t* property;
        };
        for (const Case& c : {Case{u"ChannelCopy", u"Enable_Channel_COPY_LFX"},
                              Case{u"WooferCenterSwap", u"Enable_SwapLfeCn_LFX"},
                              Case{u"SideBackSwap", u"Enable_SwapSrBk_LFX"}}) {
            devices.Set(kSpeaker, c.property, 1);
            Ctl<IxSkinButton>(p, c.button)->SetCheck(0, 0);  // as the click left it
            devices.Fail(kSpeaker, c.property, true, 9);
            p.TakeChanges();
            h->OnButtonClicked(c.button);
            EXPECT_EQ(Check(p, c.button), 1) << effect_test::Narrow(c.button);
            EXPECT_TRUE(p.TakeChanges().empty());
            devices.Fail(kSpeaker, c.property, true, 0);
        }
        // The change check compares the live values with the stored copies.
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kSpeaker, u"Enable_SwapSrBk_LFX", 0);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

TEST_F(SettingHandlerTest, TestClicksCloserThanHalfASecondAreIgnoredAcrossTheWrap) {
    // The handler alone: only the tick count matters.
    HxClockSetManual(true);
    CSpeakerSettingHandler h;
    ManualClock::AdvanceTo(0xFFFFFF00u);
    EXPECT_EQ(h.IsTestClickAllowed(), 1);
    EXPECT_EQ(h.GetLastTestClick(), 0xFFFFFF00u);
    const std::pair<DWORD, int> clicks[] = {{0xFFFFFF00u + 500, 0},
                                            {0x000000F0u, 0},
                                            {0x00000200u, 1},
                                            {0x00000200u + 500, 0},
                                            {0x00000200u + 501, 1}};
    for (auto [at, allowed] : clicks) {
        ManualClock::AdvanceTo(at);
        EXPECT_EQ(h.IsTestClickAllowed(), allowed) << std::hex << at;
    }
    HxClockSetManual(false);
}

TEST_F(SettingHandlerTest, ClicksWhileASoundPlaysAndLeavingThePanel) {
    Speaker(8);
    WithPanel("SpeakerSetting.qvl", u"SpeakerSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSpeakerSettingHandler>();
        ManualClock clock;
        ManualClock::Advance(1000);
        // A speaker image plays its own sound.
        p.Click(u"ImgCenter");
        EXPECT_TRUE(Player(p).IsPlaying());
        EXPECT_EQ(Player(p).GetCurrentChannel(), 4);
        EXPECT_EQ(Check(p, u"ImgCenter"), 1);
        // The images are disarmed while it plays; a second test click soon after is ignored.
        EXPECT_FALSE(Ctl<CxSkinButton>(p, u"ImgLF")->IsArmed());
        const DWORD last = h->GetLastTestClick();
        ManualClock::Advance(100);
        h->OnButtonClicked(u"BtnSpeakerTest");
        EXPECT_EQ(h->GetLastTestClick(), last);
        EXPECT_EQ(Player(p).GetCurrentChannel(), 4);

        // Another image clicked while the sound plays: unchecked, nothing else plays, and the
        // click still counts.
        ManualClock::Advance(600);
        Ctl<IxSkinButton>(p, u"ImgRS")->SetCheck(1, 0);
        h->OnButtonClicked(u"ImgRS");
        EXPECT_EQ(Check(p, u"ImgRS"), 0);
        EXPECT_EQ(Player(p).GetCurrentChannel(), 4);
        EXPECT_NE(h->GetLastTestClick(), last);

        // The test button stops the sound and arms the images again.
        ManualClock::Advance(600);
        h->OnButtonClicked(u"BtnSpeakerTest");
        EXPECT_FALSE(Player(p).IsPlaying());
        EXPECT_EQ(Check(p, u"BtnSpeakerTest"), 0);
        EXPECT_TRUE(Ctl<CxSkinButton>(p, u"ImgLF")->IsArmed());

        // Leaving the panel during a test stops it and nobody hears the stop.
        ManualClock::Advance(600);
        h->OnButtonClicked(u"BtnSpeakerTest");
        ASSERT_TRUE(Player(p).IsPlaying());
        EXPECT_EQ(Check(p, u"ImgLF"), 1);
        h->OnLeave();
        EXPECT_FALSE(Player(p).IsPlaying());
        EXPECT_EQ(Player(p).GetListener(), nullptr);
        EXPECT_EQ(Check(p, u"ImgLF"), 1);  // no stop report took the check back
        EXPECT_FALSE(Ctl<CxSkinButton>(p, u"ImgLF")->IsArmed());
        h->OnLeave();  // nothing plays: nothing to do
    });
}

TEST_F(SettingHandlerTest, HeadphoneKeepsTwoChannelsAndCutsTheAmplifierList) {
    AddDevice(kHeadPhone, 7, 0, 0x80);
    Terminal(kHeadPhone, 2, 3);
    devices.Set(kHeadPhone, u"DevChannelNumControl", 6);
    Amplifier(kHeadPhone, 6, 9, 0, 3);  // 0, 3, 6, 9: four of the layout's six steps
    devices.Set(kHeadPhone, u"Enable_Channel_COPY_LFX", 1);
    formats.Install();
    WithPanel("HeadPhoneSetting.qvl", u"HeadPhoneSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CHeadPhoneSettingHandler>();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(devices.Value(kHeadPhone, u"DevChannelNumControl"), 2);
        EXPECT_EQ(Check(p, u"HeadPhone"), 1);
        EXPECT_EQ(Check(p, u"ChannelCopy"), 1);
        EXPECT_TRUE(Shown(p, u"ChannelCopy") && Shown(p, u"ChannelCopy_Text"));
        auto* amp = Ctl<CxSkinComboBox>(p, u"Amplifier");
        EXPECT_EQ(amp->GetCurSel(), 2);
        EXPECT_EQ(amp->GetCount(), 4);
        EXPECT_TRUE(amp->IsVisible());
        auto* combo = Ctl<CxSkinComboBox>(p, u"OutputTerminalTypeControl");
        EXPECT_EQ(combo->GetCurSel(), 1);  // "HeadPhone"
        EffectPanelTest::Shot(p, "headphone-setting.png");

        // A choice writes index × step + minimum.
        devices.ClearLog();
        h->OnSelectionChanged(u"Amplifier", 3);
        EXPECT_EQ(devices.Writes(), Strings{"HPAmplifierControl@0=9"});
        // Ranges the division cannot take: no selection, no cut, no hang.
        const int bad[][4] = {{6, 9, 0, 0}, {6, 0, 9, 3}, {6, 9, 0, -3}};
        for (const auto& r : bad) {
            amp->SetCurSel(1, 0);
            Amplifier(kHeadPhone, r[0], r[1], r[2], r[3]);
            h->Refresh();
            EXPECT_EQ(amp->GetCurSel(), 1) << r[3];
            EXPECT_EQ(amp->GetCount(), 4);
        }
        // An unreadable step reads 0 and is treated alike.
        devices.Fail(kHeadPhone, ScriptedDevices::Channel(u"HPAmplifierControl", 3), false, 4);
        h->Refresh();
        EXPECT_EQ(amp->GetCount(), 4);
        EXPECT_EQ(h->GetAmplifierStep(), 0);
        // The headphone stays at two channels: a click on its button writes nothing.
        devices.ClearLog();
        h->OnButtonClicked(u"HeadPhone");
        EXPECT_TRUE(devices.Writes().empty());
        // The speaker test of the headphone is left and right.
        ManualClock clock;
        ManualClock::Advance(1000);
        h->OnButtonClicked(u"BtnSpeakerTest");
        EXPECT_EQ(RunSequence(p), (std::vector<int>{0, 1}));
    });
}

TEST_F(SettingHandlerTest, HeadphoneWithoutAmplifierHidesIt) {
    AddDevice(kHeadPhone, 7, 0, 0);
    Terminal(kHeadPhone, 2, 3);
    devices.Set(kHeadPhone, u"DevChannelNumControl", 2);
    // No amplifier answer while the list is built: the flag stays clear.
    WithPanel("HeadPhoneSetting.qvl", u"HeadPhoneSetting", [&](Panel& p) {
        p.handler->Refresh();
        EXPECT_FALSE(Shown(p, u"Amplifier"));
        EXPECT_FALSE(Shown(p, u"AmplifierTB"));
        EXPECT_FALSE(Shown(p, u"ChannelCopy"));  // no SurroundMax
        EXPECT_FALSE(Shown(p, u"ChannelCopy_Text"));  // nor its label alone
        EXPECT_EQ(p.link->GetHeadPhoneAmplifierFlag(), 0);
    });
}

TEST_F(SettingHandlerTest, SpdifOutReadsItsCountAndChannelCopy) {
    AddDevice(kSpdif, 4, 0, 0);
    Terminal(kSpdif, 3, 4);
    devices.Set(kSpdif, u"DevChannelNumControl", 2);
    WithPanel("SPDIFOutSetting.qvl", u"SPDIFOutSetting", [&](Panel& p) {
        p.handler->Refresh();
        auto* h = p.Handler<CSPDIFOutSettingHandler>();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Check(p, u"Channels2"), 1);
        EXPECT_FALSE(Shown(p, u"Canvas_ChannelCopy"));  // no "SPDIFOutSurroundMax"
        EXPECT_EQ(h->IsChanged(), 0);
        devices.ClearLog();
        h->SetChannelNumber(2);
        EXPECT_TRUE(devices.Writes().empty());
        p.TakeChanges();
        h->SetChannelNumber(6);
        EXPECT_EQ(devices.Writes(), Strings{"DevChannelNumControl=6"});
        EXPECT_EQ(p.TakeChanges(), Strings{"changed DevChannelNumControl 1"});
    });
}

TEST_F(SettingHandlerTest, DefaultsGoToDevicesThatCannotReportTheirCount) {
    AddDevice(kSpeaker, 1, 0, 0);
    AddDevice(kHeadPhone, 7, 0, 0);
    devices.Set(kSpeaker, u"DevChannelNumControl", 6);
    devices.Fail(kHeadPhone, u"DevChannelNumControl", false, 5);
    WithLink([&](CDriverInstance& link) {
        RegisterDeviceHandlers();
        link.RefreshDeviceList();
        devices.ClearLog();
        CSettingHandler::InitDefaultSettings(kKindSpeaker);
        EXPECT_TRUE(devices.Writes().empty());
        CSettingHandler::InitDefaultSettings(kKindHeadPhone);
        EXPECT_EQ(devices.Writes(), (Strings{"DevChannelNumControl=2", "Enable_SwapSrBk_LFX=0",
                                             "Enable_SwapLfeCn_LFX=0", "Enable_Channel_COPY_LFX=0",
                                             "OutputTerminalTypeControl@0=1"}));
        // The link's default pass reaches it for the headphone's "HeadPhoneSetting".
        devices.ClearLog();
        link.InitDefaultSettings();
        const Strings writes = devices.Writes();
        EXPECT_NE(std::find(writes.begin(), writes.end(), "Enable_SwapSrBk_LFX=0"), writes.end());
        GetHandlerCreationTable().Clear();
        GetDefaultSettingWriters() = {};
    });
}

}  // namespace setting_handler_test
