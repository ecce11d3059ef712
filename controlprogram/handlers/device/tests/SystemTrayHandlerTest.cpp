// The tray's quick-volume window (mute of all outputs, the master volume moved by a delta), the
// tray menu's commands and the jack menu's handler.
#include <gtest/gtest.h>

#include <hxuser.h>
#include <hxwin32.h>
#include <shellapi.h>

#include "controlprogram/handlers/device/SystemTrayHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace device_test;

namespace system_tray_test {

// Endpoints by output kind.
constexpr ULONG kSpeaker = 1, kHeadPhone = 2, kSPDIFOut = 3, kQuarter = 4;
// The entries stand in the order of the endpoint numbers, so entry i is endpoint i + 1. The mute
// test relies on this when it looks up an endpoint's case value as mutes[e - 1].
constexpr struct {
    ULONG endpoint;
    int kind;
} kOutputs[] = {{kSpeaker, 1}, {kHeadPhone, 7}, {kSPDIFOut, 4}, {kQuarter, 12}};

class SystemTrayTest : public DevicePanelTest {
protected:
    // Adds the named outputs, each unmuted and at volume 0, in the order of kOutputs whatever the
    // order of the list. A number that kOutputs doesn't hold adds nothing.
    void Outputs(std::initializer_list<ULONG> present) {
        for (const auto& o : kOutputs)
            for (ULONG e : present)
                if (e == o.endpoint) {
                    AddDevice(e, o.kind, 0, 0);
                    devices.Set(e, u"MuteControl", 0);
                    SetChannel(e, u"VolumeScalarControl", -1, 0.0f);
                }
    }
    // The assertion leaves just the inner lambda, so without a handler the body is skipped and the
    // test fails there instead of using a null pointer.
    void WithTray(const std::function<void(Panel&, CSystemTrayHandler&)>& body) {
        WithPanel(
            "SystemTrayLClick.qvl", u"SystemTray",
            [&](Panel& p) {
                auto* h = p.Handler<CSystemTrayHandler>();
                ASSERT_NE(h, nullptr);
                body(p, *h);
            },
            70, 200);
    }
    // Reads of the mute are filtered out. What remains is one endpoint per write, in the order of
    // the calls, so a test can check both which outputs were written and in what sequence.
    static std::vector<ULONG> MuteWrites() {
        std::vector<ULONG> out;
        for (const vf::Call& c : vf::CallsTo("PropertyControl"))
            if (c.set && c.name == u"MuteControl")
                out.push_back(c.identity.ulLibraryValue);
        return out;
    }
};

// One click gives all present outputs the same mute: 0 when each of them was muted, otherwise 1.
// Absent outputs have no vote and get no write.
TEST_F(SystemTrayTest, MuteOfAllOutputsByTheAllMutedRule) {
    const struct {
        std::vector<int> mutes;  // per output of kOutputs, -1 absent
        int written;
    } cases[] = {
        {{1, 1, 1, 1}, 0},                            // all muted: unmute all
        {{1, 0, 1, 1}, 1},                            // one unmuted: mute all
        {{-1, 1, -1, -1}, 0},                         // only the headphone, muted: it decides alone
        {{-1, 0, -1, -1}, 1}, {{-1, -1, -1, -1}, 0},  // nothing present counts as all muted
    };
    for (const auto& c : cases) {
        // Later cases leave outputs out, so devices added for an earlier case must not remain.
        Fresh();
        for (size_t i = 0; i < 4; ++i) {
            if (c.mutes[i] < 0)
                continue;
            // Outputs() sets the mute to 0, so the case's own value has to follow it.
            Outputs({kOutputs[i].endpoint});
            devices.Set(kOutputs[i].endpoint, u"MuteControl", c.mutes[i]);
        }
        WithTray([&](Panel& p, CSystemTrayHandler& h) {
            {
                // Opening the panel may have left calls in the log. They are dropped so that
                // MuteWrites() sees the click alone, and the inner braces release the lock before
                // the handler runs.
                std::lock_guard hold(vf::Lock());
                vf::State().calls.clear();
            }
            EXPECT_EQ(h.OnButtonClicked(u"SpeakerMute"), 1);
            std::vector<ULONG> expectedOrder;
            // The writes go speaker, quarter, headphone, SPDIF, which isn't the numeric order:
            // with all four present the list is 1, 4, 2, 3.
            for (ULONG e : {kSpeaker, kQuarter, kHeadPhone, kSPDIFOut})
                if (c.mutes[e - 1] >= 0)
                    expectedOrder.push_back(e);
            EXPECT_EQ(MuteWrites(), expectedOrder);
            for (size_t i = 0; i < 4; ++i) {
                if (c.mutes[i] >= 0) {
                    // Outputs that already had the value count too: {1, 0, 1, 1} must end as four
                    // ones.
                    EXPECT_EQ(devices.Value(kOutputs[i].endpoint, u"MuteControl"), c.written) << i;
                }
            }
        });
    }
}

// The slider stands for the loudest output and the others move by the same delta. From 0.8 and
// 0.5, position 60 is a delta of -0.2 and gives 0.6 and 0.3; position 0 is -0.8, which would take
// the headphone to -0.3, so it stops at 0.
TEST_F(SystemTrayTest, TheLoudestOutputFollowsTheSlider) {
    Outputs({kSpeaker, kHeadPhone});
    const struct {
        float position, speaker, headphone;
    } cases[] = {{60, 0.6f, 0.3f}, {100, 1.0f, 0.7f}, {0, 0.0f, 0.0f}};
    WithTray([&](Panel& p, CSystemTrayHandler& h) {
        for (const auto& c : cases) {
            // The case before moved both outputs, so each case puts the starting levels back.
            SetChannel(kSpeaker, u"VolumeScalarControl", -1, 0.8f);
            SetChannel(kHeadPhone, u"VolumeScalarControl", -1, 0.5f);
            EXPECT_EQ(h.OnSliderChanged(u"SpeakerVol", c.position, 0), 1);
            EXPECT_NEAR(GetChannel(kSpeaker, u"VolumeScalarControl", -1), c.speaker, 1e-4)
                << c.position;
            EXPECT_NEAR(GetChannel(kHeadPhone, u"VolumeScalarControl", -1), c.headphone, 1e-4)
                << c.position;
        }
        // The window shows the device's state when it opens.
        devices.Set(kSpeaker, u"MuteControl", 1);
        // Both outputs have to be muted here, because the button shows the mute of all outputs
        // together.
        devices.Set(kHeadPhone, u"MuteControl", 1);
        SetChannel(kSpeaker, u"VolumeScalarControl", -1, 0.8f);
        h.Refresh();
        EXPECT_EQ(p.As<CxSkinButton>(u"SpeakerMute")->GetCheck(), 1);
        // The picture is taken only when the environment names a folder; the slider goes to 80 to
        // agree with the speaker's 0.8.
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
            p.As<CxSkinSlider>(u"SpeakerVol")->SetPosition(80, TRUE);
            HxWindowScreenshot(p.dialog->m_hWnd, std::string(dir) + "/tray_quick_volume.png");
        }
    });
}

TEST_F(SystemTrayTest, TrayMenuCommandsRunTheirLaunchersAndTheCloseOrder) {
    Outputs({kSpeaker});
    WithTray([&](Panel& p, CSystemTrayHandler& h) {
        HxShellStart();
        // Version 6.0 is Vista, where the system's volume mixer is sndvol.exe.
        HxSetSystemVersion(6, 0, 1000, VER_PLATFORM_WIN32_NT);
        // Six commands lead to five launches: the media player accounts for two attempts, while
        // the unknown name and the empty one start nothing.
        for (const char16_t* item : {u"VolumeControl", u"WindowMediaPlayer",
                                     u"MultimediaProperties", u"SoundRecorder", u"Nothing", u""})
            h.OnMenuCommand(u"Tray", 0, item);
        std::vector<std::u16string> files;
        for (const HxShellExecuteRecord& r : HxShellExecuted())
            files.push_back(r.file + (r.parameters.empty() ? u"" : u" " + r.parameters));
        // No media player is installed: the older one is tried next.
        EXPECT_EQ(files,
                  (std::vector<std::u16string>{u"sndvol.exe", u"wmplayer.exe", u"mplayer2.exe",
                                               u"control.exe mmsys.cpl", u"SoundRecorder.exe"}));
        HxShellStop();

        // Empties the queue of earlier commands, so that the message found below must come from
        // AppClose.
        MSG m;
        while (PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        }
        p.main->calls.clear();
        h.OnMenuCommand(u"Tray", 0, u"AppClose");
        // The same number goes two ways: straight to the main handler as an event and into the
        // window's queue as a WM_COMMAND.
        EXPECT_EQ(p.main->calls, (std::vector<std::string>{"OnDeviceEvent 32888"}));
        ASSERT_TRUE(PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
        EXPECT_EQ(m.wParam, 32888u);
        h.OnMenuCommand(u"Tray", 0, u"Settings");
        ASSERT_TRUE(PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
        EXPECT_EQ(m.wParam, 32889u);
    });
}

// Records the main window's steps of closing the program, each with whether the close command
// was already waiting in the window's queue.
class CloseOrderMainHandler : public handler_test::RecordingMainHandler {
public:
    explicit CloseOrderMainHandler(HWND window) : m_window(window) {}
    int RestoreWindow() override {
        Note("RestoreWindow");
        return 1;
    }
    // The override alone would hide the base's other overloads of this name; the using-declaration
    // keeps them reachable.
    void OnDeviceEvent(int mask) override { Note("OnDeviceEvent " + std::to_string(mask)); }
    using CBaseHandler::OnDeviceEvent;

private:
    // Looks at the queue without removing anything, so the test can still fetch the close command
    // afterwards. It sees just the first waiting WM_COMMAND, which is why the test empties the
    // queue beforehand.
    void Note(const std::string& step) {
        MSG m;
        const bool queued =
            PeekMessageW(&m, m_window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE) && m.wParam == 32888u;
        // A step that comes too late carries the suffix, so a plain comparison of the strings also
        // proves the order.
        calls.push_back(step + (queued ? " after the close" : ""));
    }
    HWND m_window;
};

TEST_F(SystemTrayTest, AppCloseShowsTheWindowStopsListeningThenCloses) {
    Outputs({kSpeaker});
    WithTray([&](Panel& p, CSystemTrayHandler& h) {
        auto* main = new CloseOrderMainHandler(p.dialog->m_hWnd);
        p.dialog->SetListener(main);  // the recording handler goes
        main->SetPanel(p.dialog);
        // The fixture's pointer has to follow the replacement, or it would still name the handler
        // that has gone.
        p.main = main;
        MSG m;
        while (PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        }
        h.OnMenuCommand(u"Tray", 0, u"AppClose");
        // Neither step has the suffix, so both ran before the close command was posted.
        EXPECT_EQ(main->calls, (std::vector<std::string>{"RestoreWindow", "OnDeviceEvent 32888"}));
        ASSERT_TRUE(PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
        EXPECT_EQ(m.wParam, 32888u);
        // The close command must be posted once, not twice.
        EXPECT_FALSE(PeekMessageW(&m, p.dialog->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    });
}

TEST_F(SystemTrayTest, JackMenuTurnsTheMainToolTipsOffWhileShown) {
    Outputs({kSpeaker});
    WithTray([&](Panel& p, CSystemTrayHandler&) {
        CPanelJackMenuHandler jack;
        jack.SetPanel(p.Ctrl(u"SystemTray"));
        jack.OnMenuShown(u"Menu", 1);
        EXPECT_FALSE(p.dialog->IsToolTipEnabled());
        jack.OnMenuShown(u"Menu", 0);
        EXPECT_TRUE(p.dialog->IsToolTipEnabled());
        // The handler is a local object, so it is detached from the panel before it goes out of
        // scope.
        jack.SetPanel(nullptr);
    });
}

}  // namespace system_tray_test
