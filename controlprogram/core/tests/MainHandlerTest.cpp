// The main handler's own operations on the scripted driver, in a headless skinned dialog: the
// master volume slider and mute button, the enhancement switches, the window buttons, the
// reconciliation of the channel and surround settings after device events, the change tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <oleacc.h>

#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using handler_test::CloseSkinnedDialog;
using handler_test::OpenSkinnedDialog;

namespace main_handler_test {

// The main handler with its property-change reports recorded.
class MainHandler : public CMainHandler {
public:
    // Replaces the program's reaction, so the side panels hear nothing and the test sees the bare
    // report as "key flag". A null key is written as "(null)" to keep it apart from an empty one;
    // the keys are ASCII, so cutting each character to a byte loses nothing.
    void OnPropertyChanged(const WCHAR* key, int flag) override {
        std::string text;
        for (const WCHAR* c = key ? key : u"(null)"; *c; ++c)
            text.push_back(char(*c));
        changes.push_back(text + " " + std::to_string(flag));
    }
    using CMainHandler::GetMainDialog;
    std::vector<std::string> changes;
};

// Combines the scripted driver with a window system emptied before and after each test and a
// running GDI+, which the skinned controls need for their images.
class MainHandlerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        HxResetWindows();
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: GDI+ first, then the windows, then the driver. The token
        // must be the one the startup filled in.
        Gdiplus::GdiplusShutdown(token_);
        HxResetWindows();
        DriverTest::TearDown();
    }
    // Endpoints of the given kinds with library values 1, 2, ...; the first is the default.
    static void Endpoints(std::initializer_list<int> kinds) {
        ULONG value = 1;
        for (int kind : kinds) {
            vf::AddEndpoint(0, value, kind, 1);
            Usable(value);
            // The second argument is true for library value 1 alone, so later endpoints are
            // scripted as not being the default.
            Default(value, value == 1);
            ++value;
        }
    }
    template <class T>
    static T* Add(CxSkinDialog* d, const char16_t* name) {
        // The control is returned for checking and is not deleted by the tests. Name, parent and
        // size are set before Create, so it is complete when it is created.
        auto* control = new T;
        control->SetName(name);
        control->SetParent(d);
        control->SetWidth(100);
        control->SetHeight(20);
        static_cast<IxSkinObject*>(control)->Create();
        return control;
    }
    // The sets the fake saw: "endpoint:name=value" (floats with two decimals).
    static std::vector<std::string> Writes() {
        std::vector<std::string> out;
        // The fake records reads and writes in one list, so reads are skipped here; the order of
        // the writes is kept and tests compare it exactly.
        for (const auto& call : vf::CallsTo("PropertyControl")) {
            if (!call.set)
                continue;
            std::string text = std::to_string(call.identity.ulLibraryValue) + ":";
            text.append(call.name.begin(), call.name.end());
            // This property carries the bytes of a float, the others an int. Copying the bytes
            // avoids reading a float from a buffer that may not be aligned for it. Two decimals
            // hide rounding: 0.8 - 0.3 and similar sums are not exact in binary.
            if (call.name == u"VolumeScalarControl" && call.value.size() >= 4) {
                float f;
                std::memcpy(&f, call.value.data(), 4);
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%.2f", f);
                text += "=";
                text += buffer;
            } else {
                text += "=" + std::to_string(IntAt(call.value));
            }
            out.push_back(text);
        }
        return out;
    }
    static void ClearCalls() { vf::ClearCalls(); }
    // A PNG of w x h in one colour (straight ARGB) under C:\Skin.
    std::u16string MakeImage(const std::string& name, int w, int h, uint32_t argb) {
        auto s = hx::gfx::Surface::Create(w, h);
        // The surface holds premultiplied pixels, so the straight colour is split into alpha, red,
        // green and blue and converted first. 0xFF404850 becomes FF, 40, 48, 50, and with full
        // alpha the colours stay as they are.
        const uint32_t px = hx::gfx::Premultiply(
            {uint8_t(argb >> 24), uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s->SetPixel(x, y, px);
        // The file is written through its host path, but the returned path is the Windows one,
        // since that is what the skin code opens.
        std::filesystem::create_directories(Host("Skin"));
        s->WritePng(Host("Skin/" + name));
        std::u16string path = u"C:\\Skin\\";
        path.append(name.begin(), name.end());
        return path;
    }
    // The master volume slider, 0 to 100.
    CxSkinSlider* Slider(CxSkinDialog* d, int left = 10, int top = 10, int width = 100) {
        auto* slider = new CxSkinSlider;
        IxSkinSlider* is = slider;
        is->SetBarImage(MakeImage("bar.png", width, 6, 0xFF404850));
        is->SetBarColorImage(MakeImage("fill.png", width, 4, 0xFF30A050));
        is->SetThumbImage(MakeImage("thumb.png", 8, 16, 0xFFE0E0E0));
        // With a range of 0 to 100 a position is the volume in percent: 0.8 is shown as 80.
        is->SetMin(0);
        is->SetMax(100);
        // The handler finds the slider by this name and receives the same name back in
        // OnSliderChanged.
        slider->SetName(u"SpeakerVol");
        slider->SetParent(d);
        slider->SetLeft(left);
        slider->SetTop(top);
        slider->SetWidth(width);
        slider->SetHeight(16);
        static_cast<IxSkinObject*>(slider)->Create();
        return slider;
    }
    ULONG_PTR token_ = 0;
    using Strings = std::vector<std::string>;
};

TEST_F(MainHandlerTest, MasterVolumeSliderMovesTheLoudestKindAndKeepsTheOthersDistance) {
    Endpoints({kKindSpeaker, kKindHeadPhone});
    vf::AddGet(1, u"VolumeScalarControl", u"0.8");
    vf::AddGet(2, u"VolumeScalarControl", u"0.5");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        // The master volume is the larger of the two, 0.8 against 0.5.
        EXPECT_FLOAT_EQ(handler->GetMasterVolume(), 0.8f);
        ClearCalls();
        EXPECT_EQ(handler->OnSliderChanged(u"SpeakerVol", 60, 0), 1);
        // The headphone starts 0.3 below the speaker and keeps that gap: 0.60 - 0.30 = 0.30, and
        // for the next call 1.00 - 0.30 = 0.70.
        EXPECT_EQ(Writes(), (Strings{"1:VolumeScalarControl=0.60", "2:VolumeScalarControl=0.30"}));
        ClearCalls();
        EXPECT_EQ(handler->OnSliderChanged(u"SpeakerVol", 100, 1), 1);
        EXPECT_EQ(Writes(), (Strings{"1:VolumeScalarControl=1.00", "2:VolumeScalarControl=0.70"}));
        ClearCalls();
        EXPECT_EQ(handler->OnSliderChanged(u"SpeakerVol", 0, 1), 1);  // clamped at 0
        // Here the headphone would land at -0.30, so it is held at 0 like the speaker.
        EXPECT_EQ(Writes(), (Strings{"1:VolumeScalarControl=0.00", "2:VolumeScalarControl=0.00"}));
        ClearCalls();
        // 0 tells the caller that the slider is not the master one, and no volume is written for
        // it.
        EXPECT_EQ(handler->OnSliderChanged(u"HeadPhoneVol", 60, 1), 0);
        EXPECT_TRUE(Writes().empty());

        // The slider shows the master volume; the mute button the four kinds' state.
        auto* slider = Slider(d);
        auto* mute = Add<CxSkinButton>(d, u"SpeakerMute");
        handler->UpdateMasterControls(1);
        // A fraction of 0.8 on a slider from 0 to 100 stands at 80; the tolerance covers the float
        // conversion.
        EXPECT_NEAR(slider->GetPos(), 80.0f, 0.01f);
        EXPECT_TRUE(slider->GetEnabledFlag());
        EXPECT_TRUE(mute->GetEnabledFlag());
        EXPECT_EQ(mute->GetCheck(), 0);  // no mute read answers
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, MasterMuteCountsAbsentKindsAsMutedAndWritesInItsOrder) {
    for (const char16_t* state : {u"1", u"0"}) {
        // The loop runs twice in one test, so the endpoints and answers of the first round have to
        // go before the second adds its own.
        vf::Reset();
        Endpoints({kKindSpeaker});
        vf::AddGet(1, u"MuteControl", state);
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            auto* handler = new MainHandler;
            CxSkinDialog* d = OpenSkinnedDialog(handler);
            auto* mute = Add<CxSkinButton>(d, u"SpeakerMute");
            handler->UpdateMasterControls(0);
            // The speaker is the one kind present. The three absent kinds count as muted, so its
            // state alone decides: "1" gives a checked button and "0" an unchecked one.
            const int muted = state[0] == u'1';
            EXPECT_EQ(mute->GetCheck(), muted);
            ClearCalls();
            EXPECT_EQ(handler->OnButtonClicked(u"SpeakerMute"), 1);
            // The click writes the opposite of the shown state, and nothing is written for the
            // kinds that are absent.
            EXPECT_EQ(Writes(), (Strings{"1:MuteControl=" + std::to_string(muted ? 0 : 1)}));
            EXPECT_EQ(mute->GetCheck(), muted ? 0 : 1);
            CloseSkinnedDialog(d);
        });
    }
    // Every kind present: read 1, 7, 4, 12; written 1, 12, 7, 4.
    vf::Reset();
    // The library values follow the list, so kinds 1, 7, 4 and 12 get the values 1, 2, 3 and 4.
    Endpoints({kKindSpeaker, kKindHeadPhone, kKindSPDIFOut, kKindSpeakerQuarter});
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        ClearCalls();
        handler->ToggleMasterMute();
        // In library values the write order of kinds 1, 12, 7, 4 reads 1, 4, 2, 3. No mute answer
        // is scripted, so the state counts as not muted and the toggle writes 1.
        EXPECT_EQ(Writes(), (Strings{"1:MuteControl=1", "4:MuteControl=1", "2:MuteControl=1",
                                     "3:MuteControl=1"}));
        Strings reads;
        // Collects the reads from the same call list, to show that the state is gathered in a
        // different order from the one used for writing.
        for (const auto& call : vf::CallsTo("PropertyControl"))
            if (!call.set)
                reads.push_back(std::to_string(call.identity.ulLibraryValue));
        EXPECT_EQ(reads, (Strings{"1", "2", "3", "4"}));
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, EnhancementSwitchesWriteTheInverseAndReportTheDeviceKey) {
    Endpoints({kKindSpeaker});
    vf::AddGet(1, u"Enable_SMART_VOLUME_GFX", u"0");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        // The switch works through its button: with no control of that name in the dialog, nothing
        // is written.
        handler->ToggleSmartVolume();  // no control: nothing
        EXPECT_TRUE(Writes().empty());
        auto* button = Add<CxSkinButton>(d, u"EnableSmartVol");
        EXPECT_EQ(handler->OnButtonClicked(u"EnableSmartVol"), 1);
        // The driver answers 0, so the switch writes 1 and the button takes the written value.
        EXPECT_EQ(Writes(), (Strings{"1:Enable_SMART_VOLUME_GFX=1"}));
        EXPECT_EQ(button->GetCheck(), 1);
        // The report puts the device name in front of the property and carries flag 0, unlike the
        // reports of the reconciliation test, which have no device part and flag 1.
        EXPECT_EQ(handler->changes, (Strings{"Speaker.Enable_SMART_VOLUME_GFX 0"}));

        // A failed write unchecks the button and reports nothing.
        vf::State().defaultSetResult = 5;
        handler->changes.clear();
        handler->ToggleSmartVolume();
        EXPECT_EQ(button->GetCheck(), 0);
        EXPECT_TRUE(handler->changes.empty());
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, WindowButtonsPostTheirCommands) {
    Endpoints({kKindSpeaker});
    WithLink([&](CDriverInstance&) {
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        // Takes one posted command out of the dialog's queue without dispatching it, and gives 0
        // when there is none. Removing it matters: a command left behind would be returned by the
        // next check.
        auto command = [&] {
            MSG msg;
            if (!PeekMessageW(&msg, d->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE))
                return 0u;
            return unsigned(msg.wParam);
        };
        // The tray setting decides what the close button posts: 1001 with the tray in use, 32888
        // without it.
        GetVistaroApp()->GetSettings()->m_nSystemTray = 1;
        handler->OnButtonClicked(u"BtnClose");
        EXPECT_EQ(command(), 1001u);
        GetVistaroApp()->GetSettings()->m_nSystemTray = 0;
        handler->OnButtonClicked(u"BtnClose");
        EXPECT_EQ(command(), 32888u);
        handler->OnButtonClicked(u"BtnMinimize");
        EXPECT_EQ(command(), 1002u);
        handler->RestoreWindow();
        EXPECT_EQ(command(), 32887u);
        // A click on an unknown name still answers 1, but posts no command.
        EXPECT_EQ(handler->OnButtonClicked(u"NoSuchButton"), 1);
        EXPECT_EQ(command(), 0u);

        // The logo opens its tag, and only a tag that is there.
        auto* logo = Add<CxSkinButton>(d, u"BtnMainLogo");
        // The button has no tag yet, so the click must not start anything.
        handler->OnButtonClicked(u"BtnMainLogo");
        EXPECT_TRUE(HxShellExecuted().empty());
        logo->SetTag(u"https://example.com/");
        handler->OnButtonClicked(u"BtnMainLogo");
        ASSERT_EQ(HxShellExecuted().size(), 1u);
        EXPECT_EQ(HxShellExecuted()[0].verb, u"open");
        EXPECT_EQ(HxShellExecuted()[0].file, u"https://example.com/");
        EXPECT_EQ(HxShellExecuted()[0].show, SW_SHOW);

        // The first click leads to side mode 1 and the second to 2, although the dialog holds no
        // side panels.
        handler->OnButtonClicked(u"PanelSwitchButton");
        EXPECT_EQ(handler->GetSideMode(), 1);
        handler->OnButtonClicked(u"PanelSwitchButton");
        EXPECT_EQ(handler->GetSideMode(), 2);
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, DeviceEventsReconcileChannelsAndSurround) {
    // Each row scripts the five properties the handler reads and lists the writes and reports that
    // must follow. Channels is the number of channels, hp and ss are the two surround effects,
    // copy is the channel copy and gfs the GFSControl switch.
    const struct {
        int mask;
        const char16_t* channels;
        const char16_t* hp;
        const char16_t* ss;
        const char16_t* copy;
        const char16_t* gfs;
        // Compared in order and with repeats: several steps can switch GFSControl off in one
        // event, so the first row expects the same write twice and the six-channel row with hp on
        // expects it three times.
        Strings writes;
        Strings changes;
    } cases[] = {
        // Two channels, nothing on: the copy and the switch go off.
        {128,
         u"2",
         u"0",
         u"0",
         u"1",
         u"1",
         {"1:Enable_Channel_COPY_LFX=0", "1:GFSControl=0", "1:GFSControl=0"},
         {"Enable_Channel_COPY_LFX 1"}},
        // Two channels, surround headphone on: the switch is the inverse of the copy.
        {256, u"2", u"1", u"0", u"0", u"0", {"1:GFSControl=1"}, {}},
        {128, u"2", u"1", u"0", u"1", u"1", {"1:GFSControl=0"}, {}},
        // Two channels, surround speakers on: a set switch goes off.
        {128, u"2", u"0", u"1", u"0", u"1", {"1:GFSControl=0"}, {}},
        {128, u"2", u"0", u"1", u"0", u"0", {}, {}},
        // Six channels with the headphone surround on: it goes off, then step c.
        {256,
         u"6",
         u"1",
         u"0",
         u"1",
         u"1",
         {"1:Enable_RIRIRO_HPSPK_LFX=0", "1:GFSControl=0", "1:GFSControl=0", "1:GFSControl=0"},
         {"Enable_RIRIRO_HPSPK_LFX 1"}},
        // Six channels, nothing on: step d only.
        {128, u"6", u"0", u"0", u"0", u"1", {"1:GFSControl=0"}, {}},
        // Another mask: none of it.
        {1024, u"2", u"0", u"0", u"1", u"1", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The rows run in one test, so answers scripted for the previous row must not reach this
        // one.
        vf::Reset();
        Endpoints({kKindSpeaker});
        vf::AddGet(1, u"DevChannelNumControl", c.channels);
        vf::AddGet(1, u"Enable_RIRIRO_HPSPK_LFX", c.hp);
        vf::AddGet(1, u"Enable_SS_LFX", c.ss);
        vf::AddGet(1, u"Enable_Channel_COPY_LFX", c.copy);
        vf::AddGet(1, u"GFSControl", c.gfs);
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            auto* handler = new MainHandler;
            CxSkinDialog* d = OpenSkinnedDialog(handler);
            // Opening the dialog may already touch the driver, so the list is emptied to leave
            // just what the event causes.
            ClearCalls();
            // Called through IHandler to reach the form with two arguments; the handler class
            // itself overrides the form that takes a mask alone.
            static_cast<IHandler*>(handler)->OnDeviceEvent(nullptr, c.mask);
            EXPECT_EQ(Writes(), c.writes);
            EXPECT_EQ(handler->changes, c.changes);
            CloseSkinnedDialog(d);
        });
    }
}

TEST_F(MainHandlerTest, TheLibrarysSoundEndedEventMovesTheSpeakerTestOn) {
    vf::Reset();
    Endpoints({kKindSpeaker});
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        CTestSoundPlayer* player = handler->GetTestSoundPlayer().get();
        ASSERT_NE(player, nullptr);
        // The player takes over the list of channels, here 0 and then 1.
        player->PlaySequence(std::make_unique<std::vector<int>>(std::vector<int>{0, 1}));
        // The playing state is set by hand, here and before the second event, so that the ended
        // event finds a sound in progress.
        player->SetPlaying(1);
        ASSERT_EQ(player->GetCurrentChannel(), 0);
        // Mask 8 is the ended event. The first one moves from channel 0 to 1, and the second comes
        // after the last channel and so ends both the playing and the sequence.
        static_cast<IHandler*>(handler)->OnDeviceEvent(nullptr, 8);
        EXPECT_EQ(player->GetCurrentChannel(), 1);
        player->SetPlaying(1);
        static_cast<IHandler*>(handler)->OnDeviceEvent(nullptr, 8);
        EXPECT_FALSE(player->IsPlaying());
        EXPECT_FALSE(player->IsSequence());
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, VirtualSurroundChangeAndMixerTolerance) {
    Endpoints({kKindSpeaker});
    // A sub-property: the library sees it under its control's name.
    vf::AddGet(1, u"VirtualSurroundEffectControl", u"1");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        // The stored copy is empty at start: the live value differs from nothing read.
        static_cast<IHandler*>(handler)->OnDeviceEvent(nullptr, 1024);
        EXPECT_TRUE(handler->changes.empty());
        int on = 0;
        // The write puts 0 into the stored copy while the driver goes on answering 1, so the next
        // event finds a real difference and reports it with flag 1.
        link.SetPropertyOnKind(1, u"EnableVirtualSurroundEffect", &on, 1, 4, nullptr, 0, 0);
        static_cast<IHandler*>(handler)->OnDeviceEvent(nullptr, 1024);
        EXPECT_EQ(handler->changes, (Strings{"EnableVirtualSurroundEffect 1"}));

        // Before Windows Vista: the master volume against its stored copy, 0.0019 apart at most.
        EXPECT_EQ(handler->HasMixerChange(), 0);  // from Windows Vista on: never
        // With the flag on, HasMixerChange answers 0 without comparing, so it is turned off to
        // reach the comparison.
        GetVistaroApp()->m_bVista = FALSE;
        Slider(d);
        // The driver answers 0.5. A stored 0.5018 is 0.0018 away and counts as equal, while 0.5020
        // is 0.0020 away and counts as a change.
        for (const auto& [stored, changed] :
             std::vector<std::pair<float, int>>{{0.5018f, 0}, {0.5020f, 1}}) {
            vf::AddGet(1, u"VolumeScalarControl", u"0.5");
            int channel = -1;
            float value = stored;
            // Writing the volume is what fills the stored copy here; the answer for live reads
            // stays at the scripted 0.5.
            link.SetPropertyOnKind(1, u"VolumeScalarControl", &value, 2, 4, &channel, 0, 4);
            EXPECT_EQ(handler->HasMixerChange(), changed) << stored;
        }
        CloseSkinnedDialog(d);
    });
}

}  // namespace main_handler_test

namespace main_handler_test {

// The main window's master controls as the user meets them: they follow the scripted driver,
// and a drag of the slider and a click on the mute button write to it.
TEST_F(MainHandlerTest, MasterControlsFollowTheDriverAndWriteWhenUsed) {
    Endpoints({kKindSpeaker, kKindHeadPhone});
    vf::AddGet(1, u"VolumeScalarControl", u"0.8");
    vf::AddGet(2, u"VolumeScalarControl", u"0.5");
    // With no library value given, the answer holds for both endpoints.
    vf::AddGet(std::nullopt, u"MuteControl", u"0");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler, 240, 60);
        ASSERT_NE(d, nullptr);
        CxSkinSlider* slider = Slider(d, 20, 22, 150);
        auto* mute = new CxSkinButton;
        IxSkinButton* ib = mute;
        ib->SetNormalSkin(MakeImage("mute.png", 28, 28, 0xFF60707C));
        ib->SetOverSkin(MakeImage("mute_over.png", 28, 28, 0xFF7A8C98));
        ib->SetPowerSkin(MakeImage("mute_on.png", 28, 28, 0xFFD03030), u"", u"", u"");
        ib->SetStretchMode(1);
        mute->SetName(u"SpeakerMute");
        mute->SetParent(d);
        mute->SetLeft(190);
        mute->SetTop(16);
        mute->SetWidth(28);
        mute->SetHeight(28);
        static_cast<IxSkinObject*>(mute)->Create();
        ::SetWindowPos(d->m_hWnd, nullptr, 100, 100, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        // Input and painting arrive as messages on this thread, so nothing happens until the queue
        // is emptied.
        auto pump = [] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        };
        // Pumps first so that pending painting is in the picture. The picture is written when
        // HX_SCREENSHOT_DIR is set; without it the checks run just the same.
        auto shot = [&](const char* name) {
            pump();
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
                HxWindowScreenshot(d->m_hWnd, std::string(dir) + "/" + name);
        };
        // Takes window coordinates and adds the window's position of 100, 100, since the injected
        // mouse works in screen coordinates.
        auto at = [&](int x, int y) {
            HxInjectMouseMove(100 + x, 100 + y);
            pump();
        };
        auto press = [&](bool down) {
            HxInjectMouseButton(HxButton::Left, down);
            pump();
        };

        handler->Refresh();
        EXPECT_NEAR(slider->GetPos(), 80.0f, 0.01f);
        EXPECT_EQ(mute->GetCheck(), 0);
        shot("main_master_80.png");

        // A click on the mute button mutes every render kind there is.
        ClearCalls();
        // The middle of the mute button: 190 + 14 across and 16 + 14 down.
        at(204, 30);
        press(true);
        press(false);
        // Two render kinds are present, so two writes are expected, and both set the mute because
        // both were scripted as 0.
        EXPECT_EQ(Writes(), (Strings{"1:MuteControl=1", "2:MuteControl=1"}));
        EXPECT_EQ(mute->GetCheck(), 1);

        // The thumb dragged to the left: the speaker follows, the headphone keeps 0.3 below.
        ClearCalls();
        // Estimates the middle of the drag start from the slider's left edge, its position and its
        // width: 20 + 0.8 * 150 = 140.
        const int thumb = 20 + int(slider->GetPos() / 100.0f * 150.0f);
        at(thumb, 30);
        press(true);
        // 40 of 150 pixels are a bit more than a quarter of the range. The exact position depends
        // on the thumb, so the test asks for a lower speaker volume and not for a fixed one.
        at(thumb - 40, 30);
        press(false);
        const Strings writes = Writes();
        ASSERT_GE(writes.size(), 2u);
        float speaker = 0, headphone = 0;
        // A drag can write several times, so each endpoint's value is overwritten until the last
        // one remains.
        for (const auto& call : vf::CallsTo("PropertyControl")) {
            if (!call.set || call.name != u"VolumeScalarControl" || call.value.size() < 4)
                continue;
            std::memcpy(call.identity.ulLibraryValue == 1 ? &speaker : &headphone,
                        call.value.data(), 4);
        }
        EXPECT_LT(speaker, 0.8f);
        // The gap of 0.8 - 0.5 has to survive the drag, whatever position it ended at.
        EXPECT_NEAR(speaker - headphone, 0.3f, 0.001f);

        // The driver reports another volume and the mute off: the controls follow.
        vf::AddGet(1, u"VolumeScalarControl", u"0.35");
        vf::AddGet(2, u"VolumeScalarControl", u"0.2");
        vf::AddGet(std::nullopt, u"MuteControl", u"0");
        // Changing the scripted answers moves nothing by itself; the handler reads them again when
        // it is told of the change.
        handler->OnVolumeChanged();
        EXPECT_NEAR(slider->GetPos(), 35.0f, 0.01f);
        EXPECT_EQ(mute->GetCheck(), 0);
        // Takes the pointer off both controls, so that the picture shows them in their resting
        // look.
        at(5, 5);
        shot("main_master_35.png");
        vf::AddGet(std::nullopt, u"MuteControl", u"1");
        handler->OnVolumeChanged();
        EXPECT_EQ(mute->GetCheck(), 1);
        shot("main_master_muted.png");
        CloseSkinnedDialog(d);
    });
}

}  // namespace main_handler_test

namespace main_handler_test {

// A panel handler that records what the main handler asks of it.
class PanelLog : public CBaseHandler {
public:
    // The log belongs to the caller and is written to even from the destructor, so it has to
    // outlive the handler.
    PanelLog(std::vector<std::string>* log, std::string name, int room)
        : m_pLog(log), m_name(std::move(name)), m_nRoom(room) {}
    // The entry marks the moment a panel's handler is really freed, which lets tests tell a kept
    // panel from a dropped one.
    ~PanelLog() override { m_pLog->push_back(m_name + " released"); }
    void Refresh() override { m_pLog->push_back(m_name + " refresh"); }
    void OnLeave() override { m_pLog->push_back(m_name + " leave"); }
    // This answer decides what happens when another panel is shown: 1 keeps the panel for later, 0
    // drops it.
    int HasSpeakerRoom() override { return m_nRoom; }

private:
    std::vector<std::string>* m_pLog;
    std::string m_name;
    int m_nRoom;
};

// Adds layouts and recording handlers for two panels to the main handler's fixture. SpeakerVirtual
// has a speaker room and is kept when hidden; SpeakerVol has none and is loaded afresh each time.
class ContentPanelTest : public MainHandlerTest {
protected:
    void SetUp() override {
        MainHandlerTest::SetUp();
        Write("Program Files/Vistaro/Skin/Vistaro/DesignDictResource.qvl",
              "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
        // The layout file is named after the panel with "apo" in front. Both canvases hold a
        // control called Inner, so finding it by name shows which panel is searched.
        for (const char* name : {"SpeakerVirtual", "SpeakerVol"})
            Write(std::string("Program Files/Vistaro/Skin/Vistaro/apo") + name + ".qvl",
                  std::string("<Canvas Name=\"") + name +
                      "\" Width=\"100\" Height=\"50\"><Button Name=\"Inner\"/></Canvas>");
        Register("SpeakerVirtual", 1);
        Register("SpeakerVol", 0);
    }
    void TearDown() override {
        // The creators registered below hold a pointer to this fixture, so they must be gone
        // before it is destroyed.
        GetHandlerCreationTable().Clear();
        MainHandlerTest::TearDown();
    }
    void Register(const char* name, int room) {
        std::u16string wide(name, name + std::strlen(name));
        int count = 0;
        const auto* rows = handler_factory::GetFactoryRows(&count);
        // The creation table is keyed by class name, while tests speak of panel names, so the
        // factory's row is used to get from one to the other.
        const int row = handler_factory::FindFactoryRow(wide);
        ASSERT_GE(row, 0);
        // The creator keeps the name as a bare pointer and runs long after this call, so callers
        // pass string literals.
        GetHandlerCreationTable().Register(rows[row].className, [this, name, room](int) {
            // Counts the handlers made for a panel, which tells a fresh load from a kept panel
            // shown again.
            ++loads[name];
            return new PanelLog(&log, name, room);
        });
    }
    // Runs `body` with the program's skin host and a layout controller over the link.
    void WithContent(const std::function<void(CDriverInstance&, MainHandler&)>& body) {
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            // The skin code finds its host through this global, so it is set before the controller
            // and the dialog exist and cleared after both are gone.
            SetSkinHost(GetVistaroApp()->GetSkinHost());
            CQvlController* controller = CQvlController::Create();
            ASSERT_NE(controller, nullptr);
            GetVistaroApp()->SetLayoutController(controller);
            auto* handler = new MainHandler;
            CxSkinDialog* d = OpenSkinnedDialog(handler, 300, 200);
            // The frame is 100 x 50 at 10, 20, the size of the test layouts. Setting it already
            // shows the panel of the default device, so `body` starts with a panel in place.
            handler->SetContentFrame(nullptr, RECT{10, 20, 110, 70});
            body(link, *handler);
            // The dialog closes while the controller is still there, since its panels and handlers
            // go with it. The application then lets go of the controller before it is released.
            CloseSkinnedDialog(d);
            GetVistaroApp()->SetLayoutController(nullptr);
            controller->Release();
            SetSkinHost(nullptr);
        });
    }
    std::vector<std::string> log;
    std::map<std::string, int> loads;
};

TEST_F(ContentPanelTest, VirtualSpeakerPanelsAreKeptAndShownAgainWithoutALoad) {
    Endpoints({kKindSpeaker});
    WithContent([&](CDriverInstance&, MainHandler& main) {
        main.ShowPanel(u"SpeakerVirtual", 0);
        ASSERT_NE(main.GetCurrentPanel(), nullptr);
        CxSkinCtrl* virtualPanel = main.GetCurrentPanel();
        EXPECT_EQ(virtualPanel->GetName(), u"SpeakerVirtual");
        RECT placed{};
        // The layout gives no position, so the panel has to take the frame's corner, 10, 20.
        virtualPanel->GetRect(&placed);
        EXPECT_EQ(placed.left, 10);
        EXPECT_EQ(placed.top, 20);
        // The shown name is remembered in the settings.
        EXPECT_EQ(GetVistaroApp()->GetSettings()->m_strLastAPOName, u"SpeakerVirtual");
        main.ShowPanel(u"SpeakerVirtual", 0);  // the same name again: nothing
        main.ShowPanel(u"SpeakerVol", 0);
        // The virtual panel was hidden and not freed. Asking for it twice in a row must not have
        // added a second copy.
        EXPECT_EQ(main.GetKeptPanelCount(), 1u);
        EXPECT_FALSE(virtualPanel->IsVisible());
        EXPECT_EQ(main.GetCurrentPanelName(), u"SpeakerVol");
        log.clear();
        main.ShowPanel(u"SpeakerVirtual", 0);  // back from the kept panels
        // The same pointer and a load count still at 1 prove that the kept panel came back and no
        // new one was made.
        EXPECT_EQ(main.GetCurrentPanel(), virtualPanel);
        EXPECT_TRUE(virtualPanel->IsVisible());
        EXPECT_EQ(loads["SpeakerVirtual"], 1);
        // The volume panel (no speaker room) was dropped: told, then released.
        EXPECT_EQ(log,
                  (Strings{"SpeakerVol leave", "SpeakerVol released", "SpeakerVirtual refresh"}));
        // The search starts at the main window and must end in the shown panel, although both
        // layouts have a control called Inner.
        EXPECT_EQ(CBaseHandler::FindControlIn(main.GetPanel(), u"Inner"),
                  CBaseHandler::FindControlIn(virtualPanel, u"Inner"));

        // With force (a language switch) it is loaded again.
        log.clear();
        // Force applies although the name is already the current one: the old panel is told to
        // leave and is freed, and the layout is loaded again with new texts.
        main.ShowPanel(u"SpeakerVirtual", 1);
        EXPECT_EQ(loads["SpeakerVirtual"], 2);
        EXPECT_EQ(main.GetKeptPanelCount(), 0u);
        EXPECT_EQ(log, (Strings{"SpeakerVirtual leave", "SpeakerVirtual released",
                                "SpeakerVirtual refresh"}));
        ASSERT_NE(main.GetCurrentPanel(), nullptr);
        EXPECT_NE(main.GetCurrentPanel()->GetListener(), nullptr);
        // Kept when the window closes: freed with the main handler.
        main.ShowPanel(u"SpeakerVol", 0);
        EXPECT_EQ(main.GetKeptPanelCount(), 1u);
        log.clear();
    });
    // On closing, the kept panel is told to leave and then freed, while the panel in the frame is
    // freed without a leave call.
    EXPECT_EQ(log,
              (Strings{"SpeakerVirtual leave", "SpeakerVirtual released", "SpeakerVol released"}));
}

TEST_F(ContentPanelTest, AFailedLoadLeavesNoCurrentPanel) {
    Endpoints({kKindSpeaker});
    WithContent([&](CDriverInstance&, MainHandler& main) {
        main.ShowPanel(u"SpeakerVol", 0);
        ASSERT_NE(main.GetCurrentPanel(), nullptr);
        // The old panel is dropped before the new layout turns out to be missing, so the frame
        // ends up empty and does not return to SpeakerVol.
        main.ShowPanel(u"SpeakerEQ", 0);  // no such layout
        EXPECT_EQ(main.GetCurrentPanel(), nullptr);
        EXPECT_FALSE(main.IsContentLoaded());
        EXPECT_EQ(CBaseHandler::FindControlIn(main.GetPanel(), u"Inner"), nullptr);
        // Nothing later refers to the dropped panel.
        main.OnDeviceEvent(0);
        // These calls would normally reach the shown panel; with none there they have to do
        // nothing, and RefreshContentPanel answers 0.
        main.RefreshShownPanel();
        EXPECT_EQ(main.RefreshContentPanel(u"Vol"), 0);
    });
}

TEST_F(ContentPanelTest, TheEffectsLauncherIsStartedAndTheFrameStays) {
    Endpoints({kKindSpeaker});
    Write("Program Files/Vistaro/lang/en-US/common.xaml",
          "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\r\n"
          "  <sys:String x:Key=\"ml_Main_Info\">Information</sys:String>\r\n"
          "</ResourceDictionary>\r\n");
    // The message is handed over through language strings, and setting one needs a loaded
    // dictionary.
    prepare = [](CVistaroApp& app) { ASSERT_EQ(app.LoadLanguage(u"en-US"), 1); };
    WithContent([&](CDriverInstance&, MainHandler& main) {
        main.ShowPanel(u"SpeakerVol", 0);
        CxSkinCtrl* shown = main.GetCurrentPanel();
        // Not installed: the start answers 2 and the fixed message is shown (its layout is
        // missing here, so it closes at once).
        const size_t before = HxShellExecuted().size();
        main.ShowPanel(u"HalvionAudioEffects", 0);
        ASSERT_EQ(HxShellExecuted().size(), before + 1);
        // The two panel names differ in the argument they pass to the launcher: the audio one
        // gives /SHOW_AUDIO, the microphone one /SHOW_MIC.
        EXPECT_EQ(HxShellExecuted().back().parameters, u"/SHOW_AUDIO");
        EXPECT_EQ(GetVistaroApp()->GetLanguageString(u"Message_Text"), u"Can't find Halvion CPL.");
        EXPECT_EQ(GetVistaroApp()->GetLanguageString(u"Message_Title"), u"Information");
        EXPECT_EQ(GetVistaroApp()->GetLanguageString(u"Message_Type"), u"16");
        // Found in the sandbox: started, nothing else changes.
        GetVistaroApp()->SetLanguageString(u"Message_Text", u"");
        // The launcher is looked for on disk, so a file with two bytes is enough for it to count
        // as installed.
        Write("Program Files/Halvion/HalvionKestrel/UserInterface/HalvionKestrelUILauncher.exe",
              "MZ");
        main.ShowPanel(u"HalvionMicEffects", 0);
        ASSERT_EQ(HxShellExecuted().size(), before + 2);
        const HxShellExecuteRecord started = HxShellExecuted().back();
        EXPECT_EQ(started.verb, u"");
        EXPECT_NE(started.file.find(u"HalvionKestrelUILauncher.exe"), std::u16string::npos);
        EXPECT_EQ(started.parameters, u"/SHOW_MIC");
        EXPECT_EQ(started.show, SW_SHOWNORMAL);
        // The text was emptied before this start, so finding it still empty shows that no message
        // was prepared.
        EXPECT_EQ(GetVistaroApp()->GetLanguageString(u"Message_Text"), u"");
        // Neither launcher name becomes the current panel, so the one shown before is still in
        // place.
        EXPECT_EQ(main.GetCurrentPanel(), shown);
        EXPECT_EQ(main.GetCurrentPanelName(), u"SpeakerVol");
    });
}

// What an outside program reads and sets of the main window from a thread of its own: the
// window marked "main" whose value is the shown panel, the panel's controls among the
// window's, and a value taken for any panel the factory makes that loads (whether the device
// list offers it or not), refused with nothing changed for a name it makes none of.
TEST_F(ContentPanelTest, AnotherThreadReadsAndShowsThePanelThroughTheMainWindow) {
    Endpoints({kKindSpeaker, kKindHeadPhone});
    Write("Program Files/Vistaro/Skin/Vistaro/apoHeadPhoneSamplingRate.qvl",
          "<Canvas Name=\"HeadPhoneSamplingRate\" Width=\"100\" Height=\"50\">"
          "<Button Name=\"Rate\"/></Canvas>");
    Register("HeadPhoneSamplingRate", 0);
    Write("Program Files/Vistaro/Skin/Vistaro/apoMicInVol.qvl",
          "<Canvas Name=\"MicInVol\" Width=\"100\" Height=\"50\"><Button Name=\"Mic\"/></Canvas>");
    Register("MicInVol", 0);
    WithContent([&](CDriverInstance&, MainHandler& main) {
        ASSERT_EQ(main.GetCurrentPanelName(), u"SpeakerVol");
        const HWND window = main.GetMainDialog()->m_hWnd;
        struct Step {
            const char16_t* put;  // null: only read
            HRESULT want;
            const char16_t* shown;
        };
        // The steps build on each other: a refused name must leave the panel of the step before,
        // and the missing layout leaves none, after which SpeakerVol has to load again.
        const Step steps[] = {
            {nullptr, S_OK, u"SpeakerVol"},
            {u"HeadPhoneSamplingRate", S_OK, u"HeadPhoneSamplingRate"},
            {u"MicInVol", S_OK, u"MicInVol"},  // not offered (no such device), yet shown
            {u"HeadPhoneNothing", E_INVALIDARG, u"MicInVol"},  // the factory makes none
            {u"", E_INVALIDARG, u"MicInVol"},
            {u"SpeakerEQ", E_INVALIDARG, u""},  // its layout is missing: none shown
            {u"SpeakerVol", S_OK, u"SpeakerVol"},
        };
        for (const Step& step : steps) {
            // E_FAIL stays in place when the window gives no accessible object, so that case
            // cannot pass as a success.
            HRESULT got = E_FAIL;
            std::u16string mark, value;
            std::vector<std::u16string> names;
            std::atomic<bool> done{false};
            const DWORD self = GetCurrentThreadId();
            std::thread outside([&] {
                IAccessible* a = nullptr;
                // The request is answered by the window's own thread, so it can complete because
                // the test's thread goes on handling messages below.
                if (AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible,
                                               reinterpret_cast<void**>(&a)) == S_OK) {
                    VARIANT me;
                    VariantInit(&me);
                    me.vt = VT_I4;
                    me.lVal = CHILDID_SELF;
                    if (step.put) {
                        BSTR put = SysAllocString(step.put);
                        got = a->put_accValue(me, put);
                        SysFreeString(put);
                    } else {
                        // A step that just reads sets nothing, so it counts as successful once the
                        // object was obtained.
                        got = S_OK;
                    }
                    BSTR s = nullptr;
                    a->get_accDescription(me, &s);
                    mark = s ? s : u"";
                    SysFreeString(s);
                    s = nullptr;
                    a->get_accValue(me, &s);
                    value = s ? s : u"";
                    SysFreeString(s);
                    LONG n = 0;
                    a->get_accChildCount(&n);
                    // Child IDs start at 1, since 0 is CHILDID_SELF, the window itself.
                    for (LONG id = 1; id <= n; ++id) {
                        VARIANT child = me;
                        child.lVal = id;
                        s = nullptr;
                        a->get_accName(child, &s);
                        names.push_back(s ? s : u"");
                        SysFreeString(s);
                    }
                    a->Release();
                }
                done = true;
                // Wakes the loop below, which may be waiting in GetMessageW. The flag is set
                // before the message is posted; the other way round the loop could wake, see it
                // unset and wait for good.
                PostThreadMessageW(self, WM_NULL, 0, 0);
            });
            MSG msg;
            while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            // After the join the results can be read without a lock, since the other thread has
            // finished writing them.
            outside.join();
            SCOPED_TRACE(hx::test::Narrow(step.put ? step.put : u"(read)"));
            EXPECT_EQ(got, step.want);
            EXPECT_EQ(mark, u"main");
            EXPECT_EQ(value, step.shown);
            EXPECT_EQ(main.GetCurrentPanelName(), step.shown);
            // The shown panel and its controls are the window's; a kept or dropped one is gone.
            const std::map<std::u16string, std::u16string> inner = {
                {u"SpeakerVol", u"Inner"},
                {u"HeadPhoneSamplingRate", u"Rate"},
                {u"MicInVol", u"Mic"}};
            for (const auto& [panel, control] : inner) {
                const bool shown = panel == value;
                // The panel's name appears once among the window's children while it is shown and
                // not at all otherwise, and the same goes for its control.
                EXPECT_EQ(std::count(names.begin(), names.end(), panel), shown ? 1 : 0);
                EXPECT_EQ(std::count(names.begin(), names.end(), control), shown ? 1 : 0);
            }
        }
        // One load each: reading the window and the refused names in between caused no further
        // one.
        EXPECT_EQ(loads["HeadPhoneSamplingRate"], 1);
        EXPECT_EQ(loads["MicInVol"], 1);
    });
}

TEST_F(ContentPanelTest, SettingAndSurroundRequestsShowTheKindsPanels) {
    Endpoints({kKindSpeaker});
    WithContent([&](CDriverInstance&, MainHandler& main) {
        // The content frame showed the default render device's panel first.
        EXPECT_EQ(main.GetCurrentPanelName(), u"SpeakerVol");
        EXPECT_TRUE(main.IsContentLoaded());
        // A kind without surround panels leaves the shown panel alone, unlike a panel whose layout
        // is missing.
        main.ShowSurroundPanel(kKindMicIn);  // no surround panels for this kind
        EXPECT_EQ(main.GetCurrentPanelName(), u"SpeakerVol");
        main.ShowSettingPanel(kKindSpeaker);  // no layout: none shown, and no name left
        EXPECT_EQ(main.GetCurrentPanel(), nullptr);
        // The name has to go together with the panel. If it stayed, the next request for that
        // panel would be taken for a repeat and ignored.
        EXPECT_EQ(main.GetCurrentPanelName(), u"");
        main.ShowPanel(u"SpeakerVol", 0);  // so the last panel can be shown again
        EXPECT_NE(main.GetCurrentPanel(), nullptr);
    });
}

}  // namespace main_handler_test

namespace main_handler_test {

// The status and profile panels' handlers, recording what the main handler asks of them.
using Strings = std::vector<std::string>;

// One object plays both side panels; the name in front of each entry tells which of them was
// called. The log must outlive the dialog, as the handlers may write to it until then.
class SideLog : public CBaseHandler, public IPanelStatusHandler, public IPanelProfileHandler {
public:
    SideLog(Strings* log, std::string name) : m_pLog(log), m_name(std::move(name)) {}
    void Refresh() override { Add("refresh"); }
    void OnPropertyChanged(const WCHAR* device, const WCHAR* property) override {
        Add("property '" + Narrow(device) + "' " + Narrow(property));
    }
    void RefreshControls() override { Add("texts"); }
    // Answers that a change is pending and names a fixed key, which the pending-changes check has
    // to hand on unaltered.
    int FindChangedProperty(std::u16string* changed) override {
        Add("profile changed?");
        *changed = u"Speaker.EXControl";
        return 1;
    }
    void ClearCurrentProfileName() override { Add("clear name"); }
    void ResetCurrentProfile() override { Add("reset"); }
    // Answers 1, on which the main handler follows up with UpdateProfileSelection; hence the
    // "select" after each "match".
    int OnProfilePropertyChanged(const std::u16string& key) override {
        Add("match " + Narrow(key.c_str()));
        return 1;
    }
    void UpdateProfileSelection(int redraw) override { Add("select " + std::to_string(redraw)); }
    void MarkForRematch() override { Add("rematch"); }
    int ApplyFactoryDefault() override { return 0; }

private:
    static std::string Narrow(const WCHAR* text) {
        std::string out;
        for (; text && *text; ++text)
            out.push_back(char(*text));
        return out;
    }
    void Add(const std::string& what) { m_pLog->push_back(m_name + " " + what); }
    Strings* m_pLog;
    std::string m_name;
};

TEST_F(MainHandlerTest, TheDirect3DFlipSwitchesTheSidePanelsAndWithoutItThePlainSwitchRuns) {
    Endpoints({kKindSpeaker});
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // Selects the device whose name the main handler puts in front of a bare property key.
        link.SelectDeviceByName(u"SpeakerVol");
        Strings log;
        // The plain class is used here, since the recording one would swallow the property changes
        // meant for the side panels.
        auto* handler = new CMainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler, 400, 200);
        auto panel = [&](const char16_t* name, const char* who) {
            auto* p = new CxSkinPanel;
            IxSkinCtrl* c = p;
            c->SetLeft(20);
            c->SetTop(20);
            c->SetWidth(296);
            c->SetHeight(60);
            c->SetName(name);
            static_cast<IxSkinObject*>(p)->SetParent(d);
            static_cast<IxSkinObject*>(p)->Create();
            static_cast<IxSkinPanel*>(p)->SetAnimateStyle(2);  // "D3D"
            auto* h = new SideLog(&log, who);
            // Handler and panel have to know each other: the main handler reaches the handler
            // through the panel's listener, and the handler needs its panel.
            p->SetListener(h);
            h->SetPanel(p);
            return p;
        };
        auto* status = panel(u"PanelStatus", "status");
        auto* profile = panel(u"PanelProfile", "profile");
        // Without Direct3D 9 the plain switch runs, each panel refreshed once.
        HxRemoveBuiltinModule(u"D3D9.DLL");
        // The 1 asks for the animated switch, which the panels' style turns into the flip when
        // Direct3D can be loaded.
        handler->SwitchSidePanel(2, 1);
        EXPECT_FALSE(status->IsVisible());
        EXPECT_TRUE(profile->IsVisible());
        EXPECT_EQ(log, (Strings{"profile clear name", "profile refresh"}));
        // Puts the removed module back, for this test's second half and for the tests that follow.
        HxResetBuiltinExports();
        // With it the flip turns back to the status panel and leaves the window taking input.
        log.clear();
        handler->SwitchSidePanel(1, 1);
        EXPECT_TRUE(status->IsVisible());
        EXPECT_FALSE(profile->IsVisible());
        EXPECT_EQ(log, (Strings{"status refresh"}));
        // Input is held back during the flip, so a lock left on afterwards would make the window
        // deaf to clicks.
        EXPECT_FALSE(static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(d))->IsInputLocked());
        EXPECT_EQ(handler->GetSideMode(), 1);
        CloseSkinnedDialog(d);
    });
}

TEST_F(MainHandlerTest, SidePanelsSwitchAndHearOfChangedProperties) {
    Endpoints({kKindSpeaker});
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        link.SelectDeviceByName(u"SpeakerVol");
        Strings log;
        auto* handler = new CMainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        auto panel = [&](const char16_t* name, const char* who) {
            auto* p = skin_test::TestControl::Make(d, 0, 0, 50, 50, new skin_test::TestPanel);
            p->SetName(name);
            auto* h = new SideLog(&log, who);
            p->SetListener(h);
            h->SetPanel(p);
            return p;
        };
        auto* status = panel(u"PanelStatus", "status");
        auto* profile = panel(u"PanelProfile", "profile");
        // The 0 asks for a switch without animation, so the result is there when the call returns.
        handler->SwitchSidePanel(1, 0);
        EXPECT_TRUE(status->IsVisible());
        EXPECT_FALSE(profile->IsVisible());
        EXPECT_EQ(log, (Strings{"status refresh"}));

        // The status panel shown: only flagged changes, without their device part.
        log.clear();
        // The three kinds of calls end differently: a flagged key is passed on with its device
        // part cut off, the same key without the flag is ignored, and a flagged null key refreshes
        // the whole panel.
        handler->OnPropertyChanged(u"Speaker.Enable_SS_LFX", 1);
        handler->OnPropertyChanged(u"EXControl", 1);
        handler->OnPropertyChanged(u"Speaker.Enable_SS_LFX", 0);
        handler->OnPropertyChanged(nullptr, 1);
        EXPECT_EQ(log, (Strings{"status property '' Enable_SS_LFX", "status property '' EXControl",
                                "status refresh"}));

        log.clear();
        handler->SwitchSidePanel(2, 0);
        EXPECT_FALSE(status->IsVisible());
        profile->SetVisible(1, 0);
        EXPECT_EQ(log, (Strings{"profile clear name", "profile refresh"}));
        // The profile panel shown: keys get the current device in front unless they have one.
        log.clear();
        // The profile panel takes changes whether flagged or not. EXControl becomes
        // Speaker.EXControl, HeadPhone.EXControl already has a device and stays, and an empty key
        // is passed on empty.
        handler->OnPropertyChanged(u"EXControl", 0);
        handler->OnPropertyChanged(u"HeadPhone.EXControl", 1);
        handler->OnPropertyChanged(u"", 1);
        EXPECT_EQ(log, (Strings{"profile match Speaker.EXControl", "profile select 1",
                                "profile match HeadPhone.EXControl", "profile select 1",
                                "profile match ", "profile select 1"}));

        // Pending changes of the profile panel come back as a flagged change.
        log.clear();
        int main = 0, side = 0, shown = 0;
        std::u16string text;
        // The profile panel's answer lands in the second flag and the text, and nothing is applied
        // yet.
        EXPECT_EQ(handler->CheckPendingChanges(&main, &side, &shown, &text), 1);
        EXPECT_EQ(side, 1);
        EXPECT_EQ(text, u"Speaker.EXControl");
        // Passing the results back takes the same path as a changed property: a match on the key,
        // then a new selection. The key keeps its single device part.
        handler->ApplyPendingChanges(0, side, 0, text);
        EXPECT_EQ(log, (Strings{"profile profile changed?", "profile match Speaker.EXControl",
                                "profile select 1"}));

        // A side panel without a handler counts as missing.
        log.clear();
        // The panel itself is still in the dialog; without a listener it has nobody to tell, and
        // both calls below must pass over it.
        profile->SetListener(nullptr);
        handler->OnPropertyChanged(u"EXControl", 1);
        handler->RefreshDevicePanels(1);
        EXPECT_TRUE(log.empty());
        CloseSkinnedDialog(d);
    });
}

// The speaker's volume panel in the content frame bears the master slider's name and comes
// before the slider in the main window: the slider still shows the master volume, also when a
// content panel's handler asks it to follow.
TEST_F(MainHandlerTest, MasterSliderIsFoundPastTheSpeakerPanelOfItsName) {
    Endpoints({kKindSpeaker});
    vf::AddGet(1, u"VolumeScalarControl", u"0.25");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* handler = new MainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        // Added before the slider, so a search by name alone would meet this panel first.
        auto* panel = Add<CxSkinPanel>(d, u"SpeakerVol");
        auto* slider = Slider(d);
        // Moves the slider away from the driver's volume, so that reaching 25 can come from
        // nothing but the update.
        slider->SetPos(60, 0);
        handler->UpdateMasterControls(0);
        EXPECT_NEAR(slider->GetPos(), 25.0f, 0.01f);
        EXPECT_TRUE(slider->GetEnabledFlag());

        std::vector<std::string> log;
        PanelLog speakerPanel(&log, "SpeakerVol", 0);
        speakerPanel.SetPanel(panel);
        slider->SetPos(60, 0);
        // A content panel's handler makes the same request from its own side and has to end at the
        // slider too, not at its own panel of that name.
        handler->UpdateSpeakerVolume(&speakerPanel);
        EXPECT_NEAR(slider->GetPos(), 25.0f, 0.01f);
        // The handler lives on the stack and the panel goes with the dialog, so the link is cut
        // before the dialog closes.
        speakerPanel.SetPanel(nullptr);
        CloseSkinnedDialog(d);
    });
}

}  // namespace main_handler_test
