/*
 * Drives a real main dialog with window messages, driver events and headset buttons, and checks
 * what it posts, shows and asks of its main handler. SetUp prepares a fake driver with two
 * endpoints and registers a recording main handler; WithDialog then builds the app and the dialog
 * on the program's thread and hands them to the test body. Results are read from the recorded
 * calls, the message queue, the tray tips, the fake driver's state and the log of the shell
 * handlers. Because the body runs on the window's own thread, sent messages act at once, while
 * posted ones wait until Pump.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wdk/hxkernel.h>

#include "controlprogram/core/SystemTray.h"
#include "controlprogram/core/VistaroDlg.h"
#include "controlprogram/core/tests/ProgramFixture.h"
#include "controlprogram/core/tests/ShellHandlers.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"

namespace {

// Points at the list local to WithDialog, and is null outside it, so that calls arriving then are
// dropped.
std::vector<std::string>* g_calls = nullptr;

// The main handler's side of the dialog's requests, recorded.
class DialogMainHandler : public handler_test::RecordingMainHandler {
public:
    void RefreshDevicePanels(int reset) override {
        Note("RefreshDevicePanels " + std::to_string(reset));
    }
    void ShowPanel(const std::u16string& name, int force) override {
        Note("ShowPanel " + hx::test::Narrow(name) + " " + std::to_string(force));
    }
    void ShowSettingPanel(int kind) override { Note("ShowSettingPanel " + std::to_string(kind)); }
    void RetryContentLoad() override { Note("RetryContentLoad"); }
    int OnVolumeChanged() override {
        Note("OnVolumeChanged");
        return 0;
    }
    int RefreshContentPanel(const WCHAR* part) override {
        Note("RefreshContentPanel " + hx::test::Narrow(part));
        return 1;
    }
    void OnButtonPropertyChanged(const WCHAR* name) override {
        Note("OnButtonPropertyChanged " + hx::test::Narrow(name));
    }
    void ApplyFactoryDefaults() override { Note("ApplyFactoryDefaults"); }
    // The status panel no longer matches, with this property.
    int CheckPendingChanges(int* mainChanged, int* sideChanged, int* panelChanged,
                            std::u16string* text) override {
        // The answer reports a change on the side part alone, so the dialog should hand back the
        // flags 0, 1, 0 and the same property name.
        Note("CheckPendingChanges");
        *mainChanged = 0;
        *sideChanged = 1;
        *panelChanged = 0;
        *text = u"Enable_ENC_LFX";
        return 1;
    }
    void ApplyPendingChanges(int mainChanged, int sideChanged, int panelChanged,
                             const std::u16string& text) override {
        // The three flags are written without separators, so 0, 1, 0 with the property above
        // becomes "ApplyPendingChanges 010 Enable_ENC_LFX".
        Note("ApplyPendingChanges " + std::to_string(mainChanged) + std::to_string(sideChanged) +
             std::to_string(panelChanged) + " " + hx::test::Narrow(text));
    }
    void ClosePanelDeviceListPopup() override { Note("ClosePanelDeviceListPopup"); }
    void OnDeviceListChanged() override { Note("OnDeviceListChanged"); }
    void Refresh() override { Note("Refresh"); }
    // Overriding one overload hides the base's others of the same name; the using-declaration
    // after it makes them visible again.
    void OnDeviceEvent(void*, int mask) override { Note("OnDeviceEvent " + std::to_string(mask)); }
    using handler_test::RecordingMainHandler::OnDeviceEvent;

private:
    static void Note(const std::string& text) {
        if (g_calls)
            g_calls->push_back(text);
    }
};

// Borrowed pointers for a test body. They are valid during the body alone, since WithDialog
// deletes the dialog and drops the app and the list afterwards.
struct DialogWorld {
    CVistaroApp* app;
    CVistaroDlg* dialog;
    std::vector<std::string>* calls;
};

class VistaroDlgTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        InstallSkin();
        // The exit state is read through the static IsExiting, so it belongs to the process and an
        // exit in one test could otherwise show in the next.
        CVistaroDlg::ResetProcessState();
        // Nobody is there to press a button, so message boxes are given IDOK as their result.
        handlers_.log.endWith["CMessageBoxHandler"] = IDOK;
        vf::AddEndpoint(0, 1, 7, 1);
        vf::AddEndpoint(1, 2, 2, 1);
        Usable(1);
        Usable(2);
        Default(1);
        Default(2);
        // The property starts at "0", which is why the headset button test expects the toggle to
        // report state 1.
        vf::AddGet(2, u"Enable_ENC_LFX", u"0");
        // Has to be registered before the dialog is created, so that the layout's CMainHandler
        // becomes the recorder. The factory gives a new object to its caller.
        GetHandlerCreationTable().Register("CMainHandler",
                                           [](int) -> IHandler* { return new DialogMainHandler; });
        // Turns the welcome message off, so that a new dialog starts without children, as
        // CommandsWithChildDialogs expects.
        Write("ProgramData/Vistaro/setting.ini", "[Setting]\r\nWelcomeMsg=0\r\n");
    }

    // The main dialog made modeless on the program's thread, which the body then drives.
    void WithDialog(const std::function<void(DialogWorld&)>& body) {
        RunAsProgram([&] {
            std::vector<std::string> calls;
            g_calls = &calls;
            CVistaroApp app;
            // The app's folders, settings, language, skin host, layouts and driver are all in
            // place before the dialog is created. They are taken away after it is deleted, so
            // neither its creation nor its destruction runs without them.
            app.InitFolders();
            app.CreateSettings();
            ASSERT_EQ(app.LoadLanguage(u"en-US"), 1);
            SetSkinHost(app.GetSkinHost());
            CQvlController* layouts = CQvlController::Create();
            app.SetLayoutController(layouts);
            IDriverInstance* link = CDriverInstance::GetInstance();
            app.SetDriver(link);
            {
                auto* dialog = new CVistaroDlg(nullptr);
                // Set before Create, so that code running during the creation can already find the
                // main window through the app.
                app.m_pMainWnd = dialog;
                ASSERT_TRUE(dialog->Create(CUIDialog::kMainDialogTemplate, nullptr));
                dialog->ShowWindow(SW_SHOW);
                // Delivers what the creation posted, so the body starts with a settled dialog.
                Pump();
                DialogWorld world{&app, dialog, &calls};
                body(world);
                // A body that exits the program has already destroyed the window, leaving m_hWnd
                // null. The C++ object outlives its window and is deleted here in either case.
                if (dialog->m_hWnd)
                    dialog->DestroyWindow();
                app.m_pMainWnd = nullptr;
                delete dialog;
            }
            // The list goes out of scope with this lambda, so the pointer is cleared first.
            g_calls = nullptr;
            layouts->Release();
            app.SetLayoutController(nullptr);
            app.SetDriver(nullptr);
            ReleaseDriverInstance(link);
            SetSkinHost(nullptr);
        });
    }
    // How many of `message` wait in the calling thread's queue for `window`.
    static int Queued(HWND window, UINT message) {
        // PeekMessageW cannot count, so the matching messages are taken out and posted again. The
        // count therefore leaves them queued, and a later call includes them, but they move behind
        // other messages in the queue.
        std::vector<MSG> taken;
        MSG m;
        while (PeekMessageW(&m, window, message, message, PM_REMOVE))
            taken.push_back(m);
        // Posting waits until the first loop has ended; posting inside it would feed that loop its
        // own messages without end.
        for (const MSG& t : taken)
            PostMessageW(t.hwnd, t.message, t.wParam, t.lParam);
        return int(taken.size());
    }
    // Drops the commands and private messages the calling thread has queued (paints stay).
    static void Drain() {
        MSG m;
        // Repeats until neither range yields a message. WM_USER to 0x7FFF covers the private
        // window messages; registered messages, from 0xC000 up, stay queued.
        while (PeekMessageW(&m, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE) ||
               PeekMessageW(&m, nullptr, WM_USER, 0x7FFF, PM_REMOVE)) {
        }
    }

    // Its log collects the messages, closings and creations that the tests compare.
    shell_test::ScopedShellHandlers handlers_;
};

TEST_F(VistaroDlgTest, DriverEventsPostTheirMessagesFromTheLibrarysThread) {
    WithDialog([&](DialogWorld& w) {
        HWND h = w.dialog->m_hWnd;
        // The code picks the message, and for code 3 the mask does. Codes 0 and 2 go through
        // UWM_REPOST with the real message in wParam, and 5 and 14 share one message and differ in
        // wParam. The last row has mask 3, which is 1 and 2 together, and expects nothing: masks
        // are compared whole, not bit by bit.
        const struct {
            int code;
            int mask;
            UINT message;
            WPARAM wParam;
        } cases[] = {
            {0, 0, UWM_REPOST, UWM_VOLUME_CHANGED},
            {2, 0, UWM_REPOST, UWM_VOLUME_CHANGED},
            {5, 0, UWM_REFRESH_DRIVER_PANEL, 0},
            {8, 0, UWM_DRIVER_EVENT_8, 0},
            {12, 0, UWM_DRIVER_EVENT_128, 0},
            {14, 0, UWM_REFRESH_DRIVER_PANEL, 1},
            {3, 0, UWM_DRIVER_EVENT_0, 0},
            {3, 1, UWM_DEVICE_ARRIVED, 0},
            {3, 16, UWM_DEVICE_ARRIVED, 0},
            {3, 2, UWM_DEVICE_REMOVED, 0},
            {3, 32, UWM_DEVICE_REMOVED, 0},
            {3, 64, UWM_DEVICE_LIST_CHANGED, 0},
            {3, 128, UWM_DRIVER_EVENT_128, 0},
            {3, 256, UWM_DRIVER_EVENT_256, 0},
            {3, 512, UWM_DRIVER_EVENT_512, 0},
            {3, 1024, UWM_DRIVER_EVENT_1024, 0},
            {3, 3, 0, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.code << " " << c.mask);
            // Leftovers of the previous row or of the creation would otherwise be taken for this
            // row's message.
            Drain();
            // Joining at once makes sure the post has happened before the queue is looked at.
            std::thread([&] {
                // The mask travels as the pointer's own value; there is nothing behind it to read.
                CVistaroDlg::OnDriverEvent(nullptr, nullptr, c.code,
                                           reinterpret_cast<void*>(INT_PTR(c.mask)));
            }).join();
            MSG m{};
            const bool any = PeekMessageW(&m, h, WM_USER, 0x7FFF, PM_REMOVE);
            if (!c.message) {
                EXPECT_FALSE(any);
                continue;
            }
            ASSERT_TRUE(any);
            EXPECT_EQ(m.message, c.message);
            EXPECT_EQ(m.wParam, c.wParam);
            // One event must post exactly one message, so the queue has to be empty after the
            // first is taken.
            EXPECT_FALSE(PeekMessageW(&m, h, WM_USER, 0x7FFF, PM_NOREMOVE));
        }
        // On the GUI thread: 5 and 14 refresh their panels, the volume refresh is re-posted
        // once however often it came.
        w.calls->clear();
        Drain();
        // Four events wait before the one Pump. Codes 0 and 1 both ask for the volume refresh, yet
        // a single OnVolumeChanged is expected, after the two panels.
        for (int code : {5, 14, 0, 1})
            std::thread([&] {
                CVistaroDlg::OnDriverEvent(nullptr, nullptr, code, nullptr);
            }).join();
        Pump();
        EXPECT_EQ(*w.calls,
                  (std::vector<std::string>{"RefreshContentPanel Boost", "RefreshContentPanel AGC",
                                            "OnVolumeChanged"}));
        // The pending check runs at the next tick of timer 1234, once.
        std::thread([] { CVistaroDlg::OnDriverEvent(nullptr, nullptr, 13, nullptr); }).join();
        // The list is cleared after the event, so what is counted below comes from the timer.
        w.calls->clear();
        Advance(500);
        Pump();
        // A second tick with no new event shows that the first one used up the request.
        Advance(500);
        Pump();
        // Counts this one entry instead of comparing the whole list, as the ticks may bring other
        // calls too.
        EXPECT_EQ(std::count(w.calls->begin(), w.calls->end(), "CheckPendingChanges"), 1);
        EXPECT_EQ(
            std::count(w.calls->begin(), w.calls->end(), "ApplyPendingChanges 010 Enable_ENC_LFX"),
            1);
    });
}

TEST_F(VistaroDlgTest, ArrivalsAreQueuedOnceAndNothingIsPostedAfterTheExitBegan) {
    WithDialog([&](DialogWorld& w) {
        HWND h = w.dialog->m_hWnd;
        Drain();
        // The interface header ends in a name of variable length, so extra characters follow it
        // and dbcc_size covers both.
        struct {
            DEV_BROADCAST_DEVICEINTERFACE_W header;
            WCHAR more[40];
        } arrival{};
        arrival.header.dbcc_size = sizeof arrival;
        arrival.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        arrival.header.dbcc_classguid = {
            0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
        SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
        // The first arrival is still waiting in the queue, as nothing has pumped since, so this
        // one must not add another.
        SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
        EXPECT_EQ(Queued(h, UWM_DEVICE_ARRIVED), 1);
        // Another class, or a short header, is not the program's.
        Drain();
        // Flipping one bit gives a different interface class while everything else stays valid.
        arrival.header.dbcc_classguid.Data1 ^= 1;
        SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
        // Claims to be a device interface but is only as long as the common header, so it holds no
        // class GUID to compare.
        DEV_BROADCAST_HDR shortHeader{sizeof shortHeader, DBT_DEVTYP_DEVICEINTERFACE, 0};
        SendMessageW(h, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&shortHeader));
        EXPECT_EQ(Queued(h, UWM_DEVICE_ARRIVED), 0);

        // A headset button pressed once the exit began reaches nobody.
        Drain();
        SendMessageW(h, WM_COMMAND, kCmdExit, 0);
        EXPECT_TRUE(CVistaroDlg::IsExiting());
        // The exit destroys the window at once, so the events below arrive with no handle left to
        // post to.
        EXPECT_EQ(w.dialog->m_hWnd, nullptr);
        CVistaroDlg::OnDriverEvent(nullptr, nullptr, 3, reinterpret_cast<void*>(INT_PTR(1)));
        HeadsetButtonRecord record{};
        record.nCode = 108;
        CVistaroDlg::OnHeadsetButton(&record);
        MSG m;
        // The search names no window, because the dialog's handle is gone and a stray post could
        // sit anywhere in this thread's queue.
        EXPECT_FALSE(PeekMessageW(&m, nullptr, UWM_REPOST, UWM_HEADSET_BUTTON, PM_NOREMOVE));
        EXPECT_TRUE(HxTrayTips().empty());
    });
}

TEST_F(VistaroDlgTest, HeadsetButtonTogglesEncOnTheGuiThread) {
    WithDialog([&](DialogWorld& w) {
        w.calls->clear();
        HeadsetButtonRecord record{};
        record.nCode = 108;
        record.nKind = 2;
        record.nFlow = 1;
        record.nIndicator = 1;
        vf::State().reportedStates.clear();
        vf::PressButton(record);  // from the library's thread, which only posts
        // Nothing may be reported or recorded until Pump lets the window's thread handle the
        // button.
        EXPECT_TRUE(vf::State().reportedStates.empty());
        EXPECT_TRUE(w.calls->empty());
        Pump();
        EXPECT_EQ(*w.calls, (std::vector<std::string>{"OnButtonPropertyChanged Enable_ENC_LFX"}));
        // Asserted and not merely expected, because the next line indexes the first entry.
        ASSERT_EQ(vf::State().reportedStates.size(), 1u);
        EXPECT_EQ(vf::State().reportedStates[0].nState, 1);
        // Looks through all the property calls, since others may stand before or after the one
        // that writes this property.
        bool set = false;
        for (const auto& call : vf::CallsTo("PropertyControl"))
            set = set || call.name == u"Enable_ENC_LFX";
        EXPECT_TRUE(set);
    });
}

TEST_F(VistaroDlgTest, CommandsWithChildDialogs) {
    WithDialog([&](DialogWorld& w) {
        CVistaroDlg* d = w.dialog;
        EXPECT_EQ(d->GetChildDialogs().size(), 0u);
        // A welcome dialog left open is a child.
        auto* welcome = new CUIDialog(CUIDialog::kPopupDialogTemplate, d);
        // IsChildDialogOpen below finds the dialog by the name of this layout file, without folder
        // and extension.
        welcome->SetLayoutPath(w.app->m_strSkinFolder + u"Dialog_WelcomeMsg.qvl");
        ASSERT_TRUE(welcome->Create(CUIDialog::kPopupDialogTemplate, d));
        Pump();
        ASSERT_EQ(d->GetChildDialogs().size(), 1u);
        EXPECT_EQ(d->IsChildDialogOpen(u"Dialog_WelcomeMsg"), 1);
        // An empty name matches no dialog, even while one is open.
        EXPECT_EQ(d->IsChildDialogOpen(u""), 0);

        // Minimising is refused while it is open; closing the window closes only the child.
        SendMessageW(d->m_hWnd, WM_COMMAND, kCmdMinimize, 0);
        EXPECT_FALSE(IsIconic(d->m_hWnd));
        SendMessageW(d->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(IsWindow(d->m_hWnd));
        EXPECT_EQ(handlers_.log.left, 1);

        // Settings with another dialog open: that one closes and the command comes again.
        Drain();
        SendMessageW(d->m_hWnd, WM_COMMAND, kCmdSettings, 0);
        // Closing the other dialog comes first, so the command is queued again instead of being
        // carried out in the same call.
        EXPECT_EQ(Queued(d->m_hWnd, WM_COMMAND), 1);
        EXPECT_TRUE(d->GetChildDialogs().empty());
        // Drops the repeated command, which would otherwise open the settings dialog later in the
        // test.
        Drain();
        // Hide closes the dialogs and hides the window; with the tray on, Escape hides too.
        SendMessageW(d->m_hWnd, WM_COMMAND, kCmdHide, 0);
        EXPECT_FALSE(IsWindowVisible(d->m_hWnd));
        SendMessageW(d->m_hWnd, WM_COMMAND, kCmdShow, 0);
        EXPECT_TRUE(IsWindowVisible(d->m_hWnd));
        SendMessageW(d->m_hWnd, WM_COMMAND, IDCANCEL, 0);
        EXPECT_FALSE(IsWindowVisible(d->m_hWnd));
        EXPECT_FALSE(CVistaroDlg::IsExiting());
        // With the tray off Escape exits.
        w.app->GetSettings()->m_nSystemTray = 0;
        SendMessageW(d->m_hWnd, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(CVistaroDlg::IsExiting());
        // The test created this dialog and owns it, so it removes a window that is still there and
        // then the object.
        if (welcome->m_hWnd)
            welcome->DestroyWindow();
        delete welcome;
    });
}

TEST_F(VistaroDlgTest, MinimisedWindowClosesTheTrayPopupsAndFullScreenRedraws) {
    WithDialog([&](DialogWorld& w) {
        CVistaroDlg* d = w.dialog;
        ASSERT_NE(d->GetTray(), nullptr);
        w.calls->clear();
        // Windows parks minimised windows at -32000, so the move alone looks like a minimise to
        // the dialog.
        SetWindowPos(d->m_hWnd, nullptr, -32000, -32000, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Pump();
        EXPECT_EQ(std::count(w.calls->begin(), w.calls->end(), "ClosePanelDeviceListPopup"), 1);

        // A display change during a full-screen program redraws nothing; its end redraws once.
        Drain();
        // For ABN_FULLSCREENAPP a nonzero lParam means a full-screen program opened and zero means
        // the last one closed.
        SendMessageW(d->m_hWnd, UWM_APPBAR, ABN_FULLSCREENAPP, 1);
        EXPECT_TRUE(d->IsFullScreen());
        SendMessageW(d->m_hWnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
        EXPECT_EQ(Queued(d->m_hWnd, UWM_REDRAW_ALL), 0);
        SendMessageW(d->m_hWnd, UWM_APPBAR, ABN_FULLSCREENAPP, 0);
        // A repeated end is no change of state and must not post a second redraw.
        SendMessageW(d->m_hWnd, UWM_APPBAR, ABN_FULLSCREENAPP, 0);
        EXPECT_EQ(Queued(d->m_hWnd, UWM_REDRAW_ALL), 1);
        SendMessageW(d->m_hWnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
        // Queued put the earlier redraw back, so the two are that one and the one from this
        // display change.
        EXPECT_EQ(Queued(d->m_hWnd, UWM_REDRAW_ALL), 2);
    });
}

// Advances the clock by `ms` as soon as a thread waits (the arrival's pause).
std::thread AdvanceWhenWaiting(int ms) {
    // The caller must join the thread. The argument is captured by value because the thread
    // outlives this call.
    return std::thread([ms] {
        // Advancing before the pause has begun would be lost on it, as the pause would then count
        // from the later time.
        while (HxBlockedWaits() == 0)
            std::this_thread::yield();
        // The clock counts in units of 100 nanoseconds, so 500 ms becomes 5,000,000.
        HxClockAdvance(LONGLONG(ms) * 10000);
    });
}

// Empties both lists and, if present is true, puts back endpoints 1 and 2 as SetUp has them. The
// lock is needed because the library's own thread may use the same state.
void SetEndpoints(bool present) {
    std::lock_guard hold(vf::Lock());
    vf::State().lists[0].clear();
    vf::State().lists[1].clear();
    if (present) {
        vf::State().lists[0].push_back(DeviceIdentity{1, 7, 0, 1});
        vf::State().lists[1].push_back(DeviceIdentity{2, 2, 1, 1});
    }
}

TEST_F(VistaroDlgTest, RemovalOfTheLastEndpointHidesAndTheNextArrivalBringsTheTrayBack) {
    WithDialog([&](DialogWorld& w) {
        CVistaroDlg* d = w.dialog;
        HWND h = d->m_hWnd;
        ASSERT_EQ(HxTrayTips().size(), 1u);
        // A window of the ASIO panel owned by the main window, and one that is not its.
        HWND asio = CreateWindowExW(0, u"Static", u"Headset ASIO Panel", WS_POPUP, 0, 0, 50, 50, h,
                                    nullptr, nullptr, nullptr);
        // Both titles contain "ASIO", so this window without an owner shows that the title alone
        // does not get a window closed.
        HWND other = CreateWindowExW(0, u"Static", u"ASIO elsewhere", WS_POPUP, 0, 0, 50, 50,
                                     nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(asio, nullptr);
        // The lists are emptied before the message is sent, since the dialog decides by what is
        // left.
        SetEndpoints(false);
        w.calls->clear();
        SendMessageW(h, UWM_DEVICE_REMOVED, 0, 0);
        EXPECT_FALSE(IsWindow(asio));
        EXPECT_TRUE(IsWindow(other));
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_TRUE(HxTrayTips().empty());
        DestroyWindow(other);

        SetEndpoints(true);
        // Creating the dialog may already have started the device, so the check below is relative
        // to this count.
        const size_t starts = vf::CallsTo("StartDevice").size();
        // Started before the message is sent, because SendMessageW does not return until the
        // arrival's pause is over, and this thread cannot move the clock meanwhile.
        std::thread clock = AdvanceWhenWaiting(500);
        SendMessageW(h, UWM_DEVICE_ARRIVED, 0, 0);
        {
            HxHostWait hostWait;  // the advance settles the computer this thread is part of
            clock.join();
        }
        EXPECT_EQ(HxTrayTips().size(), 1u);
        // The arrival restores the tray icon but leaves the window hidden.
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_EQ(vf::CallsTo("StartDevice").size(), starts + 1);
        EXPECT_NE(std::find(w.calls->begin(), w.calls->end(), "RefreshDevicePanels 1"),
                  w.calls->end());

        // Resume from suspend reads the buttons' states again.
        vf::ClearCalls();
        // The recorded calls were just cleared, so a GetButtonDescription found below comes from
        // the resume.
        SendMessageW(h, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        EXPECT_FALSE(vf::CallsTo("GetButtonDescription").empty());
    });
}

TEST_F(VistaroDlgTest, SecondStartMessages) {
    WithDialog([&](DialogWorld& w) {
        HWND h = w.dialog->m_hWnd;
        const UINT message = w.app->RegisterInstanceMessage();
        // Registered message numbers are never 0; that value would mean the registration failed.
        ASSERT_NE(message, 0u);
        w.calls->clear();
        SendMessageW(h, message, 16, 0);  // "/i" relayed
        EXPECT_EQ(*w.calls, (std::vector<std::string>{"ApplyFactoryDefaults"}));
        ShowWindow(h, SW_HIDE);
        w.calls->clear();
        // The wParam is a set of bits: 8 for "/q" and 16 for "/i", so 24 is both. Together they
        // neither apply the defaults nor exit.
        SendMessageW(h, message, 24, 0);  // "/q /i": only comes forward
        EXPECT_TRUE(IsWindowVisible(h));
        EXPECT_EQ(std::count(w.calls->begin(), w.calls->end(), "ApplyFactoryDefaults"), 0);
        EXPECT_TRUE(handlers_.log.messages.empty());
        // With no endpoint active a second start shows the message instead of the window.
        ShowWindow(h, SW_HIDE);
        SetEndpoints(false);
        // Changing the fake lists is not enough; the driver object has to read them again before
        // the message asks about endpoints.
        w.app->GetDriver()->RefreshDeviceList();
        SendMessageW(h, message, 0, 0);
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_EQ(
            handlers_.log.messages,
            (std::vector<std::u16string>{u"Information: The headset is not connected. (16)"}));
        // "/q" relayed: the dialogs close and the program exits.
        Drain();
        SendMessageW(h, message, 8, 0);
        // The exit may take further posted messages, so they are delivered before the flag is
        // checked.
        Pump();
        EXPECT_TRUE(CVistaroDlg::IsExiting());
    });
}

// A message box handler that asks for more boxes from inside the box's modal loop.
class NestingHandler : public shell_test::ShellHandler {
public:
    using ShellHandler::ShellHandler;
    // Runs while the first box is still open. Without the guard each nested call would create
    // another handler of this class, which would ask again without end.
    void Refresh() override {
        if (CVistaroApp* app = GetVistaroApp()) {
            app->ShowDeviceNotExistMessage();  // its own kind: returns at once
            app->ShowDeviceNotExistMessage();
        }
        ShellHandler::Refresh();
    }
};

TEST_F(VistaroDlgTest, FixedMessagesNeverStackOnOneOfTheirKind) {
    WithDialog([&](DialogWorld& w) {
        // The nesting handler writes to the fixture's log, so boxes created from inside a box are
        // counted as well.
        GetHandlerCreationTable().Register("CMessageBoxHandler", [this](int) -> IHandler* {
            return new NestingHandler("CMessageBoxHandler", &handlers_.log);
        });
        const int before = handlers_.log.created;
        w.app->ShowDeviceNotExistMessage();
        // Three requests were made, one here and two nested, and one handler may come of them.
        EXPECT_EQ(handlers_.log.created - before, 1);
        EXPECT_EQ(
            handlers_.log.messages,
            (std::vector<std::u16string>{u"Information: The headset is not connected. (16)"}));
        // Another kind has its own guard.
        handlers_.Add("CMessageBoxHandler");
        // The plain handler has just been registered again, so this box asks for no others and
        // adds one to the count.
        w.app->ShowMissingCplMessage();
        EXPECT_EQ(handlers_.log.created - before, 2);
        EXPECT_EQ(handlers_.log.messages.back(), u"Information: Can't find Halvion CPL. (16)");
    });
}

}  // namespace
