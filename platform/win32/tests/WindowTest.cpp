// Windows and messages: sends and posts within and across threads, broadcasts, registered
// messages, timers on the manual clock, input routed from screen coordinates, geometry, z-order,
// ownership, layered windows and screenshots.
#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <hxgdi.h>
#include <hxuser.h>
#include <imm.h>

#include "Win32Fixture.h"

namespace window_test {

// One message as the window procedure received it. Entries stay in order of arrival and are plain
// values, so a handle here can still be compared after its window is destroyed, which the
// destruction order test needs.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
// Set by the fixture on the test's own thread only. A window procedure running on another thread
// finds null here and logs nothing, so the vector needs no lock and holds messages of the test
// thread's windows alone.
thread_local std::vector<Seen>* g_log = nullptr;
// Atomic because window procedures on other threads read it too. It is a plain function pointer,
// so a hook lambda cannot capture; tests whose hook shares data with the test body keep that data
// in statics.
std::atomic<LRESULT (*)(HWND, UINT, WPARAM, LPARAM)> g_hook{nullptr};

// Leaves out messages that a test does not count, such as the hit tests that go with mouse input
// and the text queries. Tests that compare the whole log of a window, like the timer's two-entry
// order, depend on this filter.
bool Logged(UINT m) {
    return m != WM_NCHITTEST && m != WM_GETTEXT && m != WM_GETTEXTLENGTH && m != WM_NCCREATE &&
           m != WM_SETTEXT;
}

// Logs first, then asks the hook, then falls back to DefWindowProcW. A message is therefore logged
// even when the hook answers it, and a message sent from inside a handler is logged after the one
// that caused it. The hook returns -12345 for "not mine", so it cannot use that number as a real
// answer.
LRESULT CALLBACK_Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (g_log && Logged(m))
        g_log->push_back({h, m, wp, lp});
    // Loaded once into a local, so that the null check and the call use the same pointer even if
    // the test's thread changes the hook in between.
    if (auto hook = g_hook.load()) {
        LRESULT r = hook(h, m, wp, lp);
        if (r != -12345)
            return r;
    }
    return DefWindowProcW(h, m, wp, lp);
}

class WindowTest : public Win32Test {
protected:
    // The base fixture comes first, then the window, user and screen state is reset, and only then
    // is the class registered, since Make and the tests' threads create their windows by that
    // class name. A failed registration stops the test here.
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        HxResetUserSystem();
        HxResetScreen();
        g_log = &log_;
        g_hook = nullptr;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = CALLBACK_Proc;
        wc.lpszClassName = u"HxTestWindow";
        // Without CS_DBLCLKS a window gets a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK,
        // and the double-click test would count none.
        wc.style = CS_DBLCLKS;
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    // The log pointer and the hook go before the windows do, so messages sent while the windows
    // are torn down reach neither. The pointer must not outlive the fixture either, as it points
    // at a member of it.
    void TearDown() override {
        g_log = nullptr;
        g_hook = nullptr;
        HxResetWindows();
        HxResetUserSystem();
        Win32Test::TearDown();
    }
    // Creates a window of the test class on the calling thread, by default a visible popup without
    // a frame, so that its client area starts at x, y. It checks with EXPECT because an ASSERT
    // cannot be used in a function that returns a value. Messages sent during creation are logged,
    // which is why many tests clear the log afterwards.
    HWND Make(int x, int y, int cx, int cy, DWORD style = WS_POPUP | WS_VISIBLE, DWORD ex = 0,
              HWND parent = nullptr, LPCWSTR title = u"") {
        HWND h = CreateWindowExW(ex, u"HxTestWindow", title, style, x, y, cx, cy, parent, nullptr,
                                 nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Handles what is queued and returns without waiting. TranslateMessage is what turns key
    // presses into WM_CHAR. WM_PAINT keeps coming back until the window is validated, so a hook
    // that takes WM_PAINT must call BeginPaint or this loop never ends.
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // The messages logged for one window, in order of arrival, with both ends of the range
    // included. Without a range it gives everything logged for that window.
    std::vector<UINT> Kinds(HWND h, UINT low = 0, UINT high = 0xFFFF) const {
        std::vector<UINT> out;
        for (auto& s : log_)
            if (s.hwnd == h && s.msg >= low && s.msg <= high)
                out.push_back(s.msg);
        return out;
    }
    std::vector<Seen> log_;
};

TEST_F(WindowTest, PostAndSendOnOneThreadAndPeekByKind) {
    HWND h = Make(10, 10, 100, 100);
    // A send to a window of the same thread calls its procedure directly, so the log has the
    // message without a Pump. The 0 is DefWindowProcW's answer to a message it does not know.
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 7, 8), 0);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().msg, UINT(WM_USER + 1));
    log_.clear();
    PostMessageW(h, WM_USER + 2, 0, 0);
    PostMessageW(h, WM_USER + 3, 0, 0);
    MSG m;
    // The filter passes over the earlier WM_USER + 2 and takes the later post. The skipped one
    // must stay queued, as the wider peek further down finds it.
    ASSERT_TRUE(PeekMessageW(&m, h, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3));
    EXPECT_FALSE(PeekMessageW(&m, h, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&m, h, WM_USER, WM_USER + 10, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    // A filter of another window sees none of this one's messages.
    HWND other = Make(200, 10, 50, 50);
    PostMessageW(h, WM_USER + 4, 0, 0);
    EXPECT_FALSE(PeekMessageW(&m, other, WM_USER, WM_USER + 10, PM_NOREMOVE));
    // The same filter range on the right window still finds the message, which shows that the peek
    // before failed because of the window and not because the queue was empty.
    EXPECT_TRUE(PeekMessageW(&m, h, WM_USER, WM_USER + 10, PM_NOREMOVE));
}

// A send into another thread's window waits for that thread, which answers it inside its modal
// loop (GetMessageW); the receiving thread's own send back to the sender is answered meanwhile.
TEST_F(WindowTest, SendAcrossThreadsIntoAModalLoop) {
    std::atomic<HWND> theirs{nullptr};
    // Static because the hook cannot capture it. Both threads run the hook: theirs for WM_USER +
    // 5, this one for WM_USER + 6.
    static std::atomic<HWND> mine{nullptr};
    mine = Make(0, 0, 10, 10, WS_POPUP);
    // With wp 21 the other thread computes 42 and then sends WM_USER + 6 back here, which answers
    // 100, so the first send returns 142. This thread is blocked in its own SendMessageW at that
    // moment. It has to answer incoming sends while it waits, or the two threads would wait for
    // each other for good.
    g_hook = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 5)
            return LRESULT(wp * 2 + SendMessageW(mine, WM_USER + 6, 0, 0));
        if (m == WM_USER + 6)
            return 100;
        return -12345;
    };
    std::thread t([&] {
        HWND h = CreateWindowExW(0, u"HxTestWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        theirs = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
        // DestroyWindow works only on the thread that created the window, so the thread cleans up
        // itself once WM_QUIT has made GetMessageW return 0.
        DestroyWindow(h);
    });
    while (!theirs.load())
        std::this_thread::yield();
    EXPECT_EQ(SendMessageW(theirs, WM_USER + 5, 21, 0), 142);
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutW(theirs, WM_USER + 5, 1, 0, SMTO_NORMAL, 1000, &result));
    // The same exchange with a wp of 1: 1 * 2 + 100. The reply comes back through the result
    // pointer, since the return value only tells whether the send succeeded.
    EXPECT_EQ(result, 102u);
    PostMessageW(theirs, WM_QUIT, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(theirs, nullptr), WM_QUIT, 0, 0);
    t.join();
}

// A host that posts input to another thread's window learns when that thread has handled it:
// only while the thread waits in GetMessageW with nothing queued, not while a handler waits on
// the clock with input still behind it.
TEST_F(WindowTest, AThreadWaitsForInputOnlyOnceItsQueueIsHandled) {
    // On the manual clock the hook's Sleep(100) lasts until the test moves the time on, so the
    // handler can be observed in mid-wait without a race.
    HxClockSetManual(true);
    g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 7)
            Sleep(100);
        return -12345;
    };
    std::atomic<HWND> theirs{nullptr};
    // The thread is counted here, before it starts, and holds its HxCountedHostThread for its
    // whole run. The HxWaitUntilIdle calls below rely on the waits this thread makes.
    HxCountHostThread();
    std::thread t([&] {
        HxCountedHostThread counted;
        theirs = CreateWindowExW(0, u"HxTestWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
        DestroyWindow(theirs);
    });
    while (!theirs.load())
        std::this_thread::yield();
    const DWORD thread = GetWindowThreadProcessId(theirs, nullptr);
    // The handle is published before the thread reaches GetMessageW, so having it is not enough.
    // This waits until the thread has settled in its message wait.
    ASSERT_TRUE(HxWaitUntilIdle());
    EXPECT_TRUE(HxThreadWaitsForInput(thread));
    EXPECT_FALSE(HxThreadWaitsForInput(GetCurrentThreadId()));  // no message wait at all
    EXPECT_FALSE(HxThreadWaitsForInput(0));
    PostMessageW(theirs, WM_USER + 7, 0, 0);
    // WM_USER + 7 keeps the handler asleep and this one stays queued behind it. The thread is idle
    // then, but it is not waiting for input, and the check below tells those two states apart.
    PostMessageW(theirs, WM_USER + 8, 0, 0);
    ASSERT_TRUE(HxWaitUntilIdle());
    EXPECT_FALSE(HxThreadWaitsForInput(thread)) << "the handler still waits on the clock";
    // The clock counts 10000 units to the millisecond, so this is exactly the 100 ms the handler
    // sleeps. It then returns, WM_USER + 8 is handled, and the thread is back in GetMessageW with
    // an empty queue.
    HxClockAdvance(100 * 10000);
    ASSERT_TRUE(HxWaitUntilIdle());
    EXPECT_TRUE(HxThreadWaitsForInput(thread));
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    t.join();
}

TEST_F(WindowTest, BroadcastReachesTwoProgramsAndRegisteredNamesAgree) {
    // Both are static for the hook and the programs to reach. The counter is set back below
    // because a static keeps its value when the test is repeated in one process.
    static std::atomic<int> reached{0};
    static std::atomic<UINT> names[2];
    reached = 0;
    g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 9)
            ++reached;
        return -12345;
    };
    std::atomic<int> ready{0};
    std::vector<HANDLE> programs;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, since the loop moves on while the program runs. The rest
        // is captured by reference, which holds because the test waits for the programs before its
        // locals go away.
        programs.push_back(HxStartProgram(i ? u"C:\\B.exe" : u"C:\\A.exe", u"", [&, i]() -> DWORD {
            names[i] = RegisterWindowMessageW(u"HxSharedMessage");
            HWND h = CreateWindowExW(0, u"HxTestWindow", u"", WS_POPUP, 0, 0, 5, 5, nullptr,
                                     nullptr, nullptr, nullptr);
            ++ready;
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0)
                DispatchMessageW(&m);
            DestroyWindow(h);
            return 0;
        }));
        ASSERT_NE(programs.back(), nullptr);
    }
    // Both windows must exist before the broadcast, or it would reach fewer than two. The names
    // are also read only after this, as a program stores its own before it counts itself ready.
    while (ready < 2)
        std::this_thread::yield();
    EXPECT_EQ(names[0].load(), names[1].load());
    // RegisterWindowMessageW gives numbers from 0xC000 to 0xFFFF, above the WM_USER and WM_APP
    // ranges, and the same number to whoever registers the same name.
    EXPECT_GE(names[0].load(), 0xC000u);
    // A broadcast by SendMessageW returns after the top-level windows have handled it, so the
    // count can be read at once. This test creates no window on its own thread, so the two
    // programs' windows make up the count.
    SendMessageW(HWND_BROADCAST, WM_USER + 9, 0, 0);
    EXPECT_EQ(reached, 2);
    // Ends the programs' loops through the threads that own the windows. The wait that follows
    // shows that both programs really finish.
    for (HWND h : HxTopLevelWindows())
        PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_QUIT, 0, 0);
    for (HANDLE p : programs) {
        EXPECT_EQ(WaitForSingleObject(p, 5000), WAIT_OBJECT_0);
        CloseHandle(p);
    }
}

TEST_F(WindowTest, TimerFiresOnTheManualClockAfterQueuedInput) {
    HxClockSetManual(true);
    HWND h = Make(0, 0, 100, 100);
    ASSERT_EQ(SetTimer(h, 1234, 300, nullptr), 1234u);
    Pump();
    log_.clear();
    // One millisecond short of the 300 ms period, so nothing may fire. The next advance brings the
    // total to 301 ms.
    HxClockAdvance(299 * 10000);
    Pump();
    EXPECT_TRUE(Kinds(h, WM_TIMER, WM_TIMER).empty());
    HxClockAdvance(2 * 10000);
    // Posted when the timer is already due, and still handled first. WM_TIMER is produced only
    // when no posted message is left in the queue, so the order is WM_USER + 1 and then WM_TIMER.
    PostMessageW(h, WM_USER + 1, 0, 0);
    Pump();
    auto k = Kinds(h, WM_USER + 1, WM_USER + 1);
    auto order = Kinds(h);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], UINT(WM_USER + 1));
    EXPECT_EQ(order[1], UINT(WM_TIMER));
    EXPECT_EQ(log_.back().wp, 1234u);
    Pump();
    EXPECT_EQ(Kinds(h, WM_TIMER, WM_TIMER).size(), 1u);  // not again before another 300 ms
    EXPECT_TRUE(KillTimer(h, 1234));
}

TEST_F(WindowTest, InputRoutingByZOrderCaptureAndActivation) {
    HWND back = Make(100, 100, 200, 200);
    HWND front = Make(150, 150, 100, 100);
    Pump();
    log_.clear();
    HxInjectMouseMove(160, 170);  // both contain it: the front one gets it
    HxInjectMouseButton(HxButton::Left, true);
    Pump();
    EXPECT_EQ(GetForegroundWindow(), front);
    auto k = Kinds(front, WM_LBUTTONDOWN, WM_LBUTTONDOWN);
    EXPECT_EQ(k.size(), 1u);
    // The window underneath gets no mouse message whatever, not even the move, although the point
    // lies inside it too.
    EXPECT_TRUE(Kinds(back, WM_MOUSEFIRST, WM_MOUSELAST).empty());
    // Client coordinates.
    for (auto& s : log_) {
        if (s.msg == WM_LBUTTONDOWN) {
            // Button messages carry client coordinates. The front window starts at 150, 150, so
            // the screen point 160, 170 becomes 10, 20.
            EXPECT_EQ(s.lp, MAKELPARAM(10, 20));
        }
    }
    HxInjectMouseButton(HxButton::Left, false);
    // A click on the back window activates it and the front one hears WA_INACTIVE.
    log_.clear();
    HxInjectMouseMove(110, 110);
    HxInjectMouseButton(HxButton::Left, true);
    Pump();
    EXPECT_EQ(GetForegroundWindow(), back);
    bool inactive = false;
    for (auto& s : log_)
        if (s.hwnd == front && s.msg == WM_ACTIVATE && LOWORD(s.wp) == WA_INACTIVE)
            inactive = true;
    EXPECT_TRUE(inactive);
    // With capture, a drag and the release outside stay with the capturing window.
    SetCapture(back);
    log_.clear();
    HxInjectMouseMove(700, 500);
    HxInjectMouseButton(HxButton::Left, false);
    Pump();
    // The range from WM_MOUSEMOVE to WM_LBUTTONUP also includes WM_LBUTTONDOWN, so a size of two
    // proves that the drag added no second press: one move, then the release.
    auto drag = Kinds(back, WM_MOUSEMOVE, WM_LBUTTONUP);
    ASSERT_EQ(drag.size(), 2u);
    EXPECT_EQ(drag[1], UINT(WM_LBUTTONUP));
    for (auto& s : log_) {
        if (s.msg == WM_LBUTTONUP) {
            // The point is outside the window but is still given relative to it: 700 - 100 and 500
            // - 100.
            EXPECT_EQ(s.lp, MAKELPARAM(600, 400));
        }
    }
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
}

// An owner disabled under its modal window, as when its own click opens one: it hears
// WM_CANCELMODE and then WM_ENABLE and lets the mouse go, so the next press reaches the modal
// window; a press on the owner itself reaches nothing and does not activate it, until it is
// enabled again. Disabling a disabled window sends neither message.
TEST_F(WindowTest, AModalWindowsOwnerLetsTheMouseGoAndTakesNoClicks) {
    HWND owner = Make(100, 100, 300, 300);
    HWND modal = Make(150, 150, 100, 100, WS_POPUP | WS_VISIBLE, 0, owner);
    // Picks only the two messages in question out of the owner's log and keeps their order, so
    // others that arrive between them do not matter.
    const auto heard = [&] {
        std::vector<UINT> out;
        for (UINT m : Kinds(owner))
            if (m == WM_CANCELMODE || m == WM_ENABLE)
                out.push_back(m);
        return out;
    };
    // Clears the log first, so the checks after a click see only what that click caused. The move
    // comes before the press because a button message goes to wherever the pointer is.
    const auto click = [&](int x, int y) {
        log_.clear();
        HxInjectMouseMove(x, y);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        Pump();
    };
    SetCapture(owner);
    log_.clear();
    // Takes the capture away as a side effect. Without that, the click that follows would still go
    // to the owner instead of the modal window.
    EnableWindow(owner, FALSE);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(heard(), (std::vector<UINT>{WM_CANCELMODE, WM_ENABLE}));
    click(170, 180);
    EXPECT_EQ(Kinds(modal, WM_LBUTTONDOWN, WM_LBUTTONUP).size(), 2u);
    EXPECT_EQ(GetForegroundWindow(), modal);
    // This point is inside the owner, which reaches from 100 to 400, and outside the modal window,
    // which ends at 250. The modal window must stay in the foreground.
    click(350, 350);
    EXPECT_TRUE(Kinds(owner, WM_MOUSEFIRST, WM_MOUSELAST).empty());
    EXPECT_EQ(GetForegroundWindow(), modal);
    log_.clear();
    EnableWindow(owner, FALSE);
    EXPECT_TRUE(heard().empty());
    EnableWindow(owner, TRUE);
    // The same point as the click that reached nothing before. Now the owner gets both press and
    // release and comes to the foreground.
    click(350, 350);
    EXPECT_EQ(Kinds(owner, WM_LBUTTONDOWN, WM_LBUTTONUP).size(), 2u);
    EXPECT_EQ(GetForegroundWindow(), owner);
}

// A window raised takes the windows it owns up with it, above itself and in their order; an
// owned topmost window stays among the topmost.
TEST_F(WindowTest, OwnedWindowsStayAboveTheirRaisedOwner) {
    HWND owner = Make(100, 100, 300, 300);
    HWND dialog = Make(150, 150, 100, 100, WS_POPUP | WS_VISIBLE, 0, owner);
    HWND tip = Make(160, 160, 20, 20, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, owner);
    HWND other = Make(120, 120, 200, 200);
    // Lists the top-level windows from the top of the z-order down, so a smaller index means
    // nearer to the viewer.
    const auto order = [&] {
        std::vector<HWND> out;
        for (HWND w = GetWindow(owner, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
            out.push_back(w);
        return out;
    };
    // The point 200, 200 lies in owner, dialog and other, and the last one made is on top. The tip
    // covers only 160 to 180, so it plays no part here; it is checked at 165, 165.
    ASSERT_EQ(WindowFromPoint(POINT{200, 200}), other);
    for (const auto& raise : std::vector<std::function<void()>>{
             [&] { SetForegroundWindow(owner); },
             [&] { SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }}) {
        // Puts the other window back on top, so that both ways of raising the owner start from the
        // same order. Otherwise the second would pass on the result of the first.
        SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        raise();
        EXPECT_EQ(WindowFromPoint(POINT{200, 200}), dialog);
        EXPECT_EQ(WindowFromPoint(POINT{165, 165}), tip);
        std::vector<HWND> z = order();
        auto at = [&](HWND h) { return std::find(z.begin(), z.end(), h) - z.begin(); };
        EXPECT_LT(at(tip), at(dialog));
        // The dialog must sit directly on its owner with nothing between them. The tip need only
        // be above the dialog, because it belongs to the topmost group.
        EXPECT_EQ(at(dialog) + 1, at(owner));
        EXPECT_LT(at(owner), at(other));
    }
}

// The focus lives in the active window: focusing a shown window activates its top-level
// window; when the active window hides or goes, its owner takes the activation and the focus
// back; a press on the bare desktop leaves no window active.
TEST_F(WindowTest, FocusActivatesAndTheOwnerTakesTheActivationBack) {
    HWND owner = Make(0, 0, 200, 200);
    HWND popup = Make(300, 300, 100, 100, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, owner);
    HWND hidden = Make(500, 300, 50, 50, WS_POPUP, 0, owner);
    // Tells whether a window was told that it became active or inactive. WA_ACTIVE and
    // WA_CLICKACTIVE both count as active, so it does not matter whether a call or a click was the
    // cause.
    const auto activated = [&](HWND h, bool active) {
        for (auto& s : log_)
            if (s.hwnd == h && s.msg == WM_ACTIVATE && (LOWORD(s.wp) != WA_INACTIVE) == active)
                return true;
        return false;
    };
    SetActiveWindow(owner);
    SetFocus(owner);
    log_.clear();
    // No call activates the popup here. The activation has to follow from the focus alone, with
    // the owner told that it is inactive.
    SetFocus(popup);
    EXPECT_EQ(GetActiveWindow(), popup);
    EXPECT_EQ(GetFocus(), popup);
    EXPECT_TRUE(activated(owner, false));
    EXPECT_TRUE(activated(popup, true));

    log_.clear();
    ShowWindow(popup, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);
    EXPECT_TRUE(activated(owner, true));
    EXPECT_TRUE(activated(popup, false));
    // Hiding a window that is not active changes nothing.
    ShowWindow(popup, SW_SHOW);
    // SW_SHOW activates the window it shows, so the owner is made active again first. Only then
    // does the next hide concern an inactive window.
    SetActiveWindow(owner);
    ShowWindow(popup, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), owner);

    // A hidden window takes the focus without the activation.
    SetFocus(hidden);
    EXPECT_EQ(GetActiveWindow(), owner);

    ShowWindow(popup, SW_SHOW);
    SetFocus(popup);
    ASSERT_EQ(GetActiveWindow(), popup);
    // Destroying the active window must give the same result as hiding it: activation and focus
    // both return to the owner.
    DestroyWindow(popup);
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);

    log_.clear();
    // The bottom right corner, taken from the screen's own size. The windows of this test lie far
    // to its upper left, so the press hits the desktop.
    HxInjectMouseMove(GetSystemMetrics(SM_CXSCREEN) - 2, GetSystemMetrics(SM_CYSCREEN) - 2);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    Pump();
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(activated(owner, false));
}

TEST_F(WindowTest, DoubleClicksByTimeAndDistanceAndTheWheel) {
    HxClockSetManual(true);
    HWND h = Make(0, 0, 300, 300);
    // A horizontal shift, the time between the clicks, and whether they should pair. With the
    // usual 500 ms limit, 499 ms still counts and 600 ms does not. A shift of 1 pixel is tolerated
    // and one of 10 is not. Each failing case breaks a single condition.
    struct Case {
        int dx;
        LONGLONG ms;
        bool dbl;
    } cases[] = {{0, 100, true}, {1, 499, true}, {0, 600, false}, {10, 100, false}};
    for (const Case& c : cases) {
        // Two seconds of distance, so that the first click of this case cannot pair with the last
        // click of the case before.
        HxClockAdvance(2000 * 10000);
        HxInjectMouseMove(50, 50);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        HxClockAdvance(c.ms * 10000);
        HxInjectMouseMove(50 + c.dx, 50);
        log_.clear();
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        Pump();
        // The first click is handled in the same Pump, so the count covers both clicks: one double
        // click at most, and none when the pair is too slow or too far apart.
        EXPECT_EQ(Kinds(h, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK).size(), c.dbl ? 1u : 0u)
            << c.dx << " " << c.ms;
    }
    SetFocus(h);
    log_.clear();
    HxInjectMouseMove(40, 60);
    HxInjectMouseWheel(-120);
    Pump();
    bool wheel = false;
    for (auto& s : log_)
        if (s.msg == WM_MOUSEWHEEL) {
            wheel = true;
            EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(s.wp), -120);
            // Unlike the button messages, WM_MOUSEWHEEL carries screen coordinates. This window
            // starts at 0, 0, so the numbers equal the client position as well.
            EXPECT_EQ(s.lp, MAKELPARAM(40, 60));
        }
    EXPECT_TRUE(wheel);
    // Keys go to the focus window and become characters.
    log_.clear();
    HxInjectKey('A', true);
    HxInjectKey('A', false);
    Pump();
    // The range covers WM_KEYDOWN, WM_KEYUP and WM_CHAR. The character is made by TranslateMessage
    // in Pump and has to arrive between the press and the release.
    auto keys = Kinds(h, WM_KEYDOWN, WM_CHAR);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1], UINT(WM_CHAR));
}

TEST_F(WindowTest, CaptionDragMovesTheWindowByTheDistance) {
    // The window has no caption, so the hook reports one everywhere. DefWindowProcW then treats a
    // press at any point of it as the start of a move.
    g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        return m == WM_NCHITTEST ? HTCAPTION : -12345;
    };
    HWND h = Make(100, 100, 200, 100);
    HxInjectMouseMove(120, 110);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseMove(150, 140);
    // Only the distance from the press to the last point counts: 170 - 120 is 50 and 130 - 110 is
    // 20, which takes the corner from 100, 100 to 150, 120. The stop at 150, 140 must leave no
    // trace.
    HxInjectMouseMove(170, 130);
    HxInjectMouseButton(HxButton::Left, false);
    Pump();
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowTest, MinimiseRestoreFindTopmostAndOwnedWindows) {
    HWND a = Make(10, 20, 300, 200, WS_POPUP | WS_VISIBLE, 0, nullptr, u"Main window");
    ShowWindow(a, SW_MINIMIZE);
    RECT r;
    GetWindowRect(a, &r);
    // Windows parks a minimised window at -32000, far off the screen. The old rectangle must
    // survive this, since the restore brings back left 10 and bottom 20 + 200.
    EXPECT_EQ(r.left, -32000);
    EXPECT_TRUE(IsIconic(a));
    ShowWindow(a, SW_RESTORE);
    GetWindowRect(a, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 220);
    EXPECT_FALSE(IsIconic(a));

    std::atomic<HWND> found{nullptr};
    // The search runs in another program while this thread is blocked in a wait that handles no
    // messages. It must find the title without this window's procedure being asked for it.
    HANDLE p = HxStartProgram(u"C:\\Other.exe", u"", [&]() -> DWORD {
        found = FindWindowW(nullptr, u"Main window");
        return 0;
    });
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
    EXPECT_EQ(found.load(), a);
    // Class names are compared without regard to case.
    EXPECT_EQ(FindWindowW(u"hxtestwindow", u"Main window"), a);
    EXPECT_EQ(FindWindowW(u"HxTestWindow", u"Nothing"), nullptr);

    HWND top = Make(0, 0, 50, 50, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
    HWND later = Make(0, 0, 50, 50);
    auto z = HxTopLevelWindows();
    EXPECT_EQ(z.front(), top);  // a later normal window stays below the topmost one
    SetWindowPos(later, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(HxTopLevelWindows().front(), later);
    SetWindowPos(later, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // HWND_NOTOPMOST puts the window at the head of the normal ones. With one topmost window left
    // above it, that is index 1.
    EXPECT_EQ(HxTopLevelWindows()[1], later);

    // The same parent argument makes an owner for a popup and a parent for a WS_CHILD window. Both
    // kinds must go when that window is destroyed.
    HWND owned = Make(0, 0, 20, 20, WS_POPUP, 0, a);
    HWND child = Make(0, 0, 20, 20, WS_CHILD | WS_VISIBLE, 0, a);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), a);
    EXPECT_EQ(GetParent(child), a);
    log_.clear();
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(child));
    // The owner's WM_DESTROY comes first, its WM_NCDESTROY after the others'.
    std::vector<std::pair<HWND, UINT>> order;
    for (auto& s : log_)
        if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY)
            order.push_back({s.hwnd, s.msg});
    // Three windows with two messages each. The order between the owned window and the child is
    // left open; only the first and the last entry are fixed.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order.front(), std::make_pair(a, UINT(WM_DESTROY)));
    EXPECT_EQ(order.back(), std::make_pair(a, UINT(WM_NCDESTROY)));
}

TEST_F(WindowTest, LayeredWindowBlendsOverTheDesktopAndScreenshots) {
    HxSetScreenSize(400, 300);
    // The size given here is temporary. UpdateLayeredWindow below sets both place and size, from
    // 10 by 10 to 200 by 100 at 50, 40.
    HWND h = Make(0, 0, 10, 10, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED | WS_EX_TOPMOST);
    auto pic = hx::gfx::Surface::Create(200, 100);
    pic->Clear(hx::gfx::Premultiply({255, 0, 0, 255}));  // opaque blue
    for (int y = 40; y < 60; ++y)
        for (int x = 90; x < 110; ++x)
            pic->SetPixel(x, y, 0);  // a hole
    pic->MarkDirty();
    {
        // A triangle in the upper left, clear of the pixels sampled later. The drawing context
        // ends with this block, before the surface is handed to a device context.
        hx::gfx::Context cx(*pic);
        hx::gfx::Path p;
        p.MoveTo(10, 10);
        p.LineTo(60, 10);
        p.LineTo(35, 60);
        p.Close();
        cx.Fill(p, hx::gfx::Paint::Solid({255, 0, 160, 0}));
    }
    HDC src = HxCreateSurfaceDC(pic);
    POINT dst{50, 40}, at{0, 0};
    SIZE size{200, 100};
    BYTE alpha = 0;
    ASSERT_TRUE(HxLayeredWindowAlpha(h, &alpha));
    EXPECT_EQ(alpha, 255);
    // Two alphas act together: the picture's own per pixel, because of AC_SRC_ALPHA, and 127 of
    // 255 for the window as a whole.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 127, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(h, nullptr, &dst, &size, src, &at, 0, &blend, ULW_ALPHA));
    DeleteDC(src);
    ASSERT_TRUE(HxLayeredWindowAlpha(h, &alpha));
    EXPECT_EQ(alpha, 127);
    // The query fails for a window without WS_EX_LAYERED, even though such a window exists and is
    // valid.
    EXPECT_FALSE(HxLayeredWindowAlpha(Make(0, 0, 10, 10, WS_POPUP, 0), &alpha));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 250);
    auto screen = HxComposeScreen();
    ASSERT_TRUE(screen);
    // Pixel 150, 20 of the picture is plain blue, outside both hole and triangle. Over the white
    // desktop it gives blue 127 + 128 = 255, while red and green keep only the desktop's share of
    // 128.
    auto px = hx::gfx::Unpremultiply(screen->Pixel(50 + 150, 40 + 20));
    EXPECT_NEAR(px.b, 255, 1);
    EXPECT_NEAR(px.r, 128, 2);  // white * (1 - 127/255)
    EXPECT_NEAR(px.g, 128, 2);
    auto hole = hx::gfx::Unpremultiply(screen->Pixel(50 + 100, 40 + 50));
    EXPECT_EQ(hole, (hx::gfx::Color{255, 255, 255, 255}));
    // The hole lets a click through to the desktop.
    EXPECT_EQ(WindowFromPoint(POINT{150, 90}), nullptr);
    // This is picture pixel 10, 5, which is opaque. The hit test goes by the picture's pixels, so
    // the window's overall alpha of 127 does not let the click through.
    EXPECT_EQ(WindowFromPoint(POINT{60, 45}), h);
    EXPECT_TRUE(HxScreenshot(Host("screen.png")));
    EXPECT_TRUE(HxWindowScreenshot(h, Host("window.png")));
    // Copies go to a directory of the caller's choice, because TearDown deletes the test's own
    // folder with the pictures in it.
    if (const char* keep = getenv("HX_SCREENSHOT_DIR")) {
        HxScreenshot(std::string(keep) + "/layered-screen.png");
        HxWindowScreenshot(h, std::string(keep) + "/layered-window.png");
    }
    EXPECT_GT(Read("screen.png").size(), 100u);
    // A PNG file starts with one byte before these three letters, so the comparison begins at
    // index 1.
    EXPECT_EQ(Read("window.png").substr(1, 3), "PNG");
}

TEST_F(WindowTest, LayeredFramesKeepNothingOfTheFramesBefore) {
    // A window presenting frame after frame: each picture is the source's pixels alone, the
    // part of the frame off the source transparent even where an older frame was drawn.
    HWND h = Make(0, 0, 10, 10, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED);
    auto pic = hx::gfx::Surface::Create(20, 10);
    HDC src = HxCreateSurfaceDC(pic);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    POINT dst{0, 0};
    SIZE size{20, 10};
    const uint32_t red = hx::gfx::Premultiply({0, 0, 255, 255});
    const uint32_t green = hx::gfx::Premultiply({0, 255, 0, 255});
    // The window's pixel x shows the source's pixel x + from.x. With from.x 10, x 5 shows source
    // 15 and x 15 would need 25, beyond the width of 20, so it is transparent. With -10 it is the
    // other way round.
    struct Frame {
        uint32_t colour;
        POINT from;
        uint32_t left, right;  // what the window shows at x 5 and x 15
    };
    // The colours alternate, so a pixel left over from the frame before would show as the wrong
    // colour where a full frame is expected, and as a colour at all where 0 is.
    const Frame frames[] = {
        {red, {0, 0}, red, red},   {green, {0, 0}, green, green}, {red, {10, 0}, red, 0},
        {green, {0, 0}, green, green}, {red, {-10, 0}, 0, red},   {green, {0, 5}, green, green},
    };
    for (const Frame& f : frames) {
        pic->Clear(f.colour);
        POINT from = f.from;
        ASSERT_TRUE(UpdateLayeredWindow(h, nullptr, &dst, &size, src, &from, 0, &blend, ULW_ALPHA));
        BYTE alpha = 0;
        auto shown = HxWindowPicture(h, &alpha);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->Pixel(5, 2), f.left) << f.from.x << "," << f.from.y;
        EXPECT_EQ(shown->Pixel(15, 2), f.right) << f.from.x << "," << f.from.y;
        // The last frame starts 5 rows down: row 2 shows source row 7, but row 7 would need row 12
        // of a picture 10 rows high, so it must be transparent.
        EXPECT_EQ(shown->Pixel(5, 7), f.from.y ? 0u : f.left) << f.from.x << "," << f.from.y;
    }
    DeleteDC(src);
}

TEST_F(WindowTest, PaintingOnTheWindowSurface) {
    // BeginPaint validates the window, which is why no WM_PAINT is pending after UpdateWindow. The
    // hook answers the message itself, so DefWindowProcW does not see it.
    g_hook = [](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_PAINT)
            return -12345;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
        RECT r{10, 10, 30, 30};
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    };
    HxSetScreenSize(200, 200);
    HWND h = Make(50, 50, 100, 100);
    // Sends WM_PAINT straight to the procedure, so the surface is painted by the next line without
    // a Pump.
    UpdateWindow(h);
    auto screen = HxComposeScreen();
    // The window is at 50, 50 and the square runs from 10 to 30 in it, so on the screen it covers
    // 60 to 80 and 65, 65 is inside.
    auto px = hx::gfx::Unpremultiply(screen->Pixel(65, 65));
    EXPECT_EQ(px, (hx::gfx::Color{255, 0, 128, 0}));
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));  // validated
    InvalidateRect(h, nullptr, TRUE);
    EXPECT_TRUE(PeekMessageW(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

// GW_HWNDNEXT gives the sibling after the window in its parent's list as the list is when it is
// asked, whichever sibling was asked for before and whatever came or went since.
TEST_F(WindowTest, AWalkOfTheChildrenFollowsTheirListAsItChanges) {
    HWND parent = Make(0, 0, 100, 100);
    auto child = [&] { return Make(0, 0, 10, 10, WS_CHILD, 0, parent); };
    HWND a = child(), b = child(), c = child();
    auto walk = [&] {
        std::vector<HWND> out;
        for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            out.push_back(w);
        return out;
    };
    // Only the set of children is checked, since the test does not fix whether a new child goes to
    // the front or the back. The steps below use the order found here.
    const std::vector<HWND> first = walk();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(std::set<HWND>(first.begin(), first.end()), (std::set<HWND>{a, b, c}));
    EXPECT_EQ(GetWindow(first[2], GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(first[0], GW_HWNDNEXT), first[1]);
    // Removes the middle sibling right after the walk passed through it. The first one's successor
    // must now be the third, not a remembered handle of the destroyed window.
    DestroyWindow(first[1]);
    EXPECT_EQ(GetWindow(first[0], GW_HWNDNEXT), first[2]);
    HWND d = child();  // at one end of the list
    const std::vector<HWND> now = walk();
    if (!now.empty() && now.front() == d)
        EXPECT_EQ(now, (std::vector<HWND>{d, first[0], first[2]}));
    else
        EXPECT_EQ(now, (std::vector<HWND>{first[0], first[2], d}));
}

// WM_SETREDRAW: while a window's redrawing is off, nothing in it is marked for painting
// (invalidated, moved or shown); on again, it is drawn once something invalidates it. The
// windows marked are painted parent first; one validated or destroyed since is not.
TEST_F(WindowTest, NothingIsPaintedWhileRedrawingIsOff) {
    HWND parent = Make(0, 0, 100, 100);
    HWND child = Make(10, 10, 20, 20, WS_CHILD | WS_VISIBLE, 0, parent);
    HWND hidden = Make(40, 40, 20, 20, WS_CHILD, 0, parent);
    UpdateWindow(parent);
    MSG m;
    // Nothing may be waiting to be painted at the start, or the peeks below could not show what
    // the switched-off redrawing held back.
    ASSERT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    SendMessageW(parent, WM_SETREDRAW, FALSE, 0);
    InvalidateRect(child, nullptr, TRUE);
    InvalidateRect(parent, nullptr, TRUE);
    ShowWindow(hidden, SW_SHOWNA);
    MoveWindow(child, 12, 12, 30, 30, TRUE);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    SendMessageW(parent, WM_SETREDRAW, TRUE, 0);
    // Switching redrawing on does not bring back the marks refused while it was off. Only the
    // invalidation further down makes the windows paint.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    // Clears the log, pumps, and lists the windows that got WM_PAINT in that order. A window
    // painted twice would be listed twice.
    auto painted = [&] {
        log_.clear();
        Pump();
        std::vector<HWND> out;
        for (const Seen& s : log_)
            if (s.msg == WM_PAINT)
                out.push_back(s.hwnd);
        return out;
    };
    InvalidateRect(parent, nullptr, TRUE);
    // Invalidating the parent marks its visible children too. The window created hidden is among
    // them, so showing it took effect even though it was not painted at the time.
    EXPECT_EQ(painted(), (std::vector<HWND>{parent, child, hidden}));
    InvalidateRect(parent, nullptr, TRUE);
    // One child is validated and the other destroyed after they were marked, so of the three only
    // the parent is still to be painted.
    ValidateRect(child, nullptr);
    DestroyWindow(hidden);
    EXPECT_EQ(painted(), (std::vector<HWND>{parent}));
}

// The screen's digest, by which a display presents only a changed screen: it stays while
// nothing changes (a repaint of the same pixels included) and moves with a pixel, a window's
// place, its visibility and the desktop's colour.
TEST_F(WindowTest, TheScreenDigestMovesOnlyWithWhatTheScreenShows) {
    HxSetScreenSize(200, 200);
    HWND h = Make(50, 50, 100, 100);
    UpdateWindow(h);
    const uint64_t still = HxScreenDigest();
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    EXPECT_EQ(HxScreenDigest(), still);
    // The changes build on each other in this order. The desktop colour comes last, when the
    // window is already hidden, so it alone accounts for the final difference.
    const std::function<void()> changes[] = {
        [&] {
            HDC dc = GetDC(h);
            SetPixel(dc, 70, 80, RGB(1, 2, 3));
            ReleaseDC(h, dc);
        },
        [&] { SetWindowPos(h, nullptr, 51, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
        [&] { ShowWindow(h, SW_HIDE); },
        [&] { HxSetDesktopColor(RGB(10, 20, 30)); },
    };
    // Holds every digest so far. An insert succeeds only for a new value, so each digest must
    // differ from all earlier ones and not just from the last.
    std::set<uint64_t> seen{still};
    for (const auto& change : changes) {
        change();
        EXPECT_TRUE(seen.insert(HxScreenDigest()).second);
    }
}

// The frame of a captioned window: the bar in the active and inactive colours with the title
// and the caption boxes drawn where the hit test finds them; a new title repaints the bar.
TEST_F(WindowTest, CaptionBarActiveAndInactiveWithItsBoxes) {
    HxSetScreenSize(400, 300);
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
    HWND h = Make(20, 20, 240, 120, style, 0, nullptr, u"Headset");
    HWND other = Make(20, 160, 240, 120, style, 0, nullptr, u"Other");
    SetActiveWindow(h);
    UpdateWindow(h);
    UpdateWindow(other);
    const int bar = GetSystemMetrics(SM_CYCAPTION);
    auto colour = [](COLORREF c) {
        return hx::gfx::Color{255, GetRValue(c), GetGValue(c), GetBValue(c)};
    };
    // Pixels of a window's caption row band [x0, x1) unlike the bar's colour.
    auto marks = [&](const hx::gfx::SurfacePtr& s, HWND w, int x0, int x1, COLORREF back) {
        RECT r;
        GetWindowRect(w, &r);
        int n = 0;
        // Leaves out the bar's outermost rows, so that its edge lines are not counted as marks.
        // The columns are counted from the window's left edge.
        for (int y = 2; y < bar - 1; ++y)
            for (int x = x0; x < x1; ++x)
                n += hx::gfx::Unpremultiply(s->Pixel(r.left + x, r.top + y)) != colour(back);
        return n;
    };
    const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION);
    const COLORREF inactive = GetSysColor(COLOR_INACTIVECAPTION);
    ASSERT_NE(active, inactive);
    auto screen = HxComposeScreen();
    ASSERT_TRUE(screen);
    // Column 150 lies between the short title and the boxes, so the pixel shows the bare bar.
    EXPECT_EQ(hx::gfx::Unpremultiply(screen->Pixel(20 + 150, 20 + bar - 3)), colour(active));
    EXPECT_EQ(hx::gfx::Unpremultiply(screen->Pixel(20 + 150, 160 + bar - 3)), colour(inactive));
    EXPECT_GT(marks(screen, h, 8, 70, active), 20);        // the title
    EXPECT_EQ(marks(screen, h, 100, 175, active), 0);      // nothing after a short title
    EXPECT_GT(marks(screen, h, 210, 238, active), 5);      // the close box's cross
    EXPECT_GT(marks(screen, h, 180, 208, active), 3);      // the minimise box's bar
    EXPECT_GT(marks(screen, other, 8, 50, inactive), 20);  // the other's title
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxScreenshot(std::string(keep) + "/caption-active.png");
    // The hit test agrees with the picture.
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(20 + 224, 20 + 10)), HTCLOSE);
    // The same columns as in the picture: 224 is within 210 to 238, where the cross was found, and
    // 194 is within 180 to 208, where the minimise bar was.
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(20 + 194, 20 + 10)), HTMINBUTTON);
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(20 + 60, 20 + 10)), HTCAPTION);
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(20 + 60, 20 + bar + 5)), HTCLIENT);
    // Activation moves to the other window; a long title ends before the boxes.
    SetActiveWindow(other);
    // No UpdateWindow follows, so the new title and the changed activation must reach the bar by
    // themselves before the screen is composed again.
    ASSERT_TRUE(SetWindowTextW(h, u"Headset Earphone (HX-70 Test Headset) Properties and more"));
    screen = HxComposeScreen();
    EXPECT_EQ(hx::gfx::Unpremultiply(screen->Pixel(20 + 2, 20 + bar - 3)), colour(inactive));
    EXPECT_EQ(hx::gfx::Unpremultiply(screen->Pixel(20 + 2, 160 + bar - 3)), colour(active));
    EXPECT_GT(marks(screen, h, 100, 175, inactive), 20);
    // The strip between the end of the title area and the minimise box stays empty, which shows
    // that the long title was cut off rather than drawn up to the box.
    EXPECT_EQ(marks(screen, h, 176, 180, inactive), 0);
    if (const char* keep = getenv("HX_SCREENSHOT_DIR")) {
        HxScreenshot(std::string(keep) + "/caption-inactive.png");
        HxWindowScreenshot(h, std::string(keep) + "/caption-window.png");
    }
    // A click on the close box closes the window.
    HxInjectMouseMove(20 + 224, 20 + 10);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    // The press and release are at the point that hit-tested as HTCLOSE. The default handling
    // turns them into a close, and the default answer to WM_CLOSE destroys the window.
    Pump();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(IsWindow(other));
}

TEST_F(WindowTest, ClipboardMessageBoxesMetricsAndTheMonitor) {
    HWND h = Make(0, 0, 10, 10);
    ASSERT_TRUE(OpenClipboard(h));
    EXPECT_TRUE(EmptyClipboard());
    const std::u16string text = u"Copied text";
    // The block must include the terminator: 11 characters and one more, two bytes each, make 24
    // bytes.
    HGLOBAL mem = GlobalAlloc(0x0002 /* GMEM_MOVEABLE */, (text.size() + 1) * 2);
    std::copy_n(text.c_str(), text.size() + 1, static_cast<char16_t*>(GlobalLock(mem)));
    GlobalUnlock(mem);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);  // the clipboard owns it now
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Asking whether a format is available works on a closed clipboard, but fetching the data
    // needs it open.
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), text);
    GlobalUnlock(got);
    // A block without its terminator is refused and stays the caller's.
    HGLOBAL bad = GlobalAlloc(0x0002, 4);
    // Four bytes hold exactly two characters, so no room is left for the terminating zero.
    std::fill_n(static_cast<char16_t*>(GlobalLock(bad)), 2, u'x');
    GlobalUnlock(bad);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, bad), nullptr);
    // Freed here only because the clipboard refused it. The accepted block above must not be
    // freed, as it changed hands.
    GlobalFree(bad);
    CloseClipboard();

    // The hook answers in the user's place, so MessageBoxW returns without waiting for anyone. It
    // picks the answer by caption, and the box is recorded as well.
    HxSetMessageBoxHook(
        [](const HxMessageBoxRecord& r) { return r.caption == u"Question" ? IDNO : IDOK; });
    EXPECT_EQ(MessageBoxW(h, u"Really?", u"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
    ASSERT_EQ(HxMessageBoxes().size(), 1u);
    EXPECT_EQ(HxMessageBoxes()[0].text, u"Really?");

    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    MONITORINFO mi{sizeof(mi)};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_EQ(mi.rcWork.bottom, work.bottom);
    EXPECT_EQ(mi.rcMonitor.right, 1280);
    // Lies wholly outside the 1280 by 800 screen. With MONITOR_DEFAULTTONULL the answer is then
    // null instead of the nearest monitor.
    RECT far{5000, 5000, 5010, 5010};
    EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTONULL), nullptr);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0));
    // A negative lfHeight asks for a character height; a positive one would mean the height of the
    // whole cell.
    EXPECT_LT(ncm.lfMessageFont.lfHeight, 0);
}

TEST_F(WindowTest, DeviceInterfaceBroadcasts) {
    static const GUID audio = {
        0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    static const GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    static std::u16string name;
    static WPARAM event = 0;
    // Statics keep their values when the test is repeated in one process, so both are cleared
    // before the hook can set them.
    name.clear();
    event = 0;
    g_hook = [](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_DEVICECHANGE) {
            auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
            event = wp;
            // Copies the text into a string, because the structure is only lent for the duration
            // of the message.
            if (di->dbcc_classguid == audio)
                name = di->dbcc_name;
            return TRUE;
        }
        return -12345;
    };
    HWND h = Make(0, 0, 10, 10);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = audio;
    HDEVNOTIFY n = RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    HxDeviceInterfaceChanged(other, u"\\\\?\\other", true);
    // The registration filters by class, so a change in another one does not reach the window.
    EXPECT_EQ(event, 0u);
    HxDeviceInterfaceChanged(audio, u"\\\\?\\USB#VID_1234#wave", true);
    // Read without a Pump: the notification is sent to the window and handled before the call
    // returns. The winmm_devicechange message below is posted instead, so it has to be peeked from
    // the queue.
    EXPECT_EQ(event, WPARAM(DBT_DEVICEARRIVAL));
    EXPECT_EQ(name, u"\\\\?\\USB#VID_1234#wave");
    const UINT winmm = RegisterWindowMessageW(u"winmm_devicechange");
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, h, winmm, winmm, PM_REMOVE));
    HxDeviceInterfaceChanged(audio, u"\\\\?\\USB#VID_1234#wave", false);
    EXPECT_EQ(event, WPARAM(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    event = 0;
    HxDeviceInterfaceChanged(audio, u"x", true);
    EXPECT_EQ(event, 0u);
}

std::atomic<int> g_mmCalls{0};
// Adds the timer's own user value, so one sum tells two timers apart: the periodic one counts in
// ones, the one-shot in hundreds.
void CountCall(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    g_mmCalls += int(user);
}

TEST_F(WindowTest, MultimediaTimersOnTheManualClock) {
    HxClockSetManual(true);
    g_mmCalls = 0;
    const MMRESULT periodic = timeSetEvent(10, 1, CountCall, 1, TIME_PERIODIC);
    const MMRESULT once = timeSetEvent(25, 1, CountCall, 100, TIME_ONESHOT);
    ASSERT_NE(periodic, 0u);
    ASSERT_NE(once, 0u);
    // In 95 ms the 10 ms timer fires at 10, 20 and so on up to 90, nine times, and the one-shot
    // once at 25. The calls are finished when the advance returns.
    HxClockAdvance(95 * 10000);
    EXPECT_EQ(g_mmCalls, 9 + 100);
    EXPECT_EQ(timeKillEvent(periodic), MMRESULT(TIMERR_NOERROR));
    HxClockAdvance(50 * 10000);
    EXPECT_EQ(g_mmCalls, 9 + 100);
    // A one-shot that has fired still has an id that can be killed once. Only the second kill
    // reports an error.
    EXPECT_EQ(timeKillEvent(once), MMRESULT(TIMERR_NOERROR));
    EXPECT_NE(timeKillEvent(once), MMRESULT(TIMERR_NOERROR));
}

// The callbacks run on the timers' own thread while the clock's caller waits; a timer killed
// from its own callback makes no further call, and one restarted there goes on.
std::atomic<std::thread::id> g_mmThread;
std::atomic<int> g_mmRestarts{0};
std::atomic<UINT> g_mmNext{0};
// Each call kills its own timer, and the first two start another. The third starts none, so the
// count stops at 3 however far the clock goes on.
void RestartCall(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    g_mmThread = std::this_thread::get_id();
    ++g_mmRestarts;
    timeKillEvent(id);
    if (g_mmRestarts < 3)
        g_mmNext = timeSetEvent(10, 0, RestartCall, 0, TIME_PERIODIC);
}

TEST_F(WindowTest, MultimediaTimerCallbacksOnTheirOwnThread) {
    HxClockSetManual(true);
    g_mmRestarts = 0;
    ASSERT_NE(timeSetEvent(10, 0, RestartCall, 0, TIME_PERIODIC), 0u);
    HxClockAdvance(10 * 10000);
    EXPECT_EQ(g_mmRestarts.load(), 1);
    EXPECT_NE(g_mmThread.load(), std::this_thread::get_id());
    // The second timer is due at 20 ms and the third at 30, both within this single advance. A
    // timer set inside a callback must therefore still be served by the advance in progress.
    HxClockAdvance(100 * 10000);
    EXPECT_EQ(g_mmRestarts.load(), 3);
    // The id kept last is that of the third timer, which its own callback has already killed, so
    // another kill fails.
    EXPECT_NE(timeKillEvent(g_mmNext), MMRESULT(TIMERR_NOERROR));
}

TEST_F(WindowTest, ImeResultDelivered) {
    HWND h = Make(0, 0, 50, 50);
    SetFocus(h);
    HxInjectComposition(u"\u65e5\u672c");
    MSG m;
    std::vector<UINT> kinds;
    std::u16string got;
    // The range takes in start, end and composition, whose numbers are adjacent. The messages are
    // read but not dispatched, so the default procedure does not process the text before the test
    // reads it.
    while (PeekMessageW(&m, h, WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, PM_REMOVE)) {
        kinds.push_back(m.message);
        if (m.message == WM_IME_COMPOSITION && (m.lParam & GCS_RESULTSTR)) {
            HIMC imc = ImmGetContext(h);
            // With no buffer the call returns the size needed, in bytes and without a terminator.
            // Two characters make 4 bytes, hence the division by 2 for the string's length.
            const LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
            ASSERT_EQ(bytes, 4);
            got.resize(size_t(bytes) / 2);
            EXPECT_EQ(ImmGetCompositionStringW(imc, GCS_RESULTSTR, got.data(), DWORD(bytes)), 4);
            ImmReleaseContext(h, imc);
        }
    }
    EXPECT_EQ(kinds, (std::vector<UINT>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION,
                                        WM_IME_ENDCOMPOSITION}));
    EXPECT_EQ(got, u"\u65e5\u672c");
}

// Threads blocked in every kind of wait at once, each woken by the one thing it waits for while
// the others stay blocked: a post to its window or its thread, a send, its window invalidated or
// shown, an object signalled (all of two for a wait on both), its resumption.
namespace wake_test {

// One kind of wait together with the action that ends it. The two functions run on different
// threads and share only this object, so the fields the waiting thread writes are atomic.
struct Waiter {
    const char* what;
    void (*wait)(Waiter& self);  // on the waiting thread, after anything the waker needs is set
    void (*wake)(Waiter& self);  // on the test's thread, once every waiter is blocked
    bool suspended = false;
    // What the waiter waits on, set by the test before the thread starts; unused places stay null.
    // For the suspended waiter the second place holds its own thread handle instead.
    HANDLE object[2] = {};
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> thread{0};
    std::atomic<bool> done{false};
};

// Paints and ends the thread's loop once the window is painted after the test has marked it
// (its user data); a send of WM_USER + 3 ends it too.
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        // User data is zero at creation, so the first paint only validates the window and the loop
        // goes on. After the test's mark, the next paint ends it.
        if (GetWindowLongPtrW(h, GWLP_USERDATA))
            PostQuitMessage(0);
        return 0;
    }
    if (m == WM_USER + 3) {
        PostQuitMessage(0);
        // The waker checks for this number, which shows that the procedure really answered the
        // send.
        return 7;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// A window of the calling thread, painted once, then its messages until WM_QUIT or WM_USER + 1.
void Pump(Waiter& self, DWORD style) {
    HWND h = CreateWindowExW(0, u"HxWakeWindow", u"", WS_POPUP | style, 0, 0, 20, 20, nullptr,
                             nullptr, nullptr, nullptr);
    // Any first paint is done before the handle is published. The test can mark the window only
    // after that, so the first paint cannot be taken for the awaited one.
    UpdateWindow(h);
    self.thread = GetCurrentThreadId();
    self.window = h;
    MSG m;
    // WM_USER + 1 ends the loop without being dispatched, whether it came to the window or to the
    // thread. WM_QUIT ends it through the return value 0.
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_USER + 1)
        DispatchMessageW(&m);
    DestroyWindow(h);
}

// The mark has to come first. The other thread may paint as soon as the window is invalidated, and
// a paint that finds no mark would leave it waiting for good.
void MarkAndInvalidate(Waiter& w) {
    SetWindowLongPtrW(w.window, GWLP_USERDATA, 1);
    InvalidateRect(w.window, nullptr, FALSE);
}

// The test gives waiters 5 to 9 their objects by index, so a new entry goes in without moving
// these, or the numbers there change with it.
Waiter g_waiters[] = {
    {"a post to its window", [](Waiter& w) { Pump(w, WS_VISIBLE); },
     [](Waiter& w) { PostMessageW(w.window, WM_USER + 1, 0, 0); }},
    {"a post to its thread", [](Waiter& w) { Pump(w, 0); },
     [](Waiter& w) { PostThreadMessageW(w.thread, WM_USER + 1, 0, 0); }},
    {"a send to its window", [](Waiter& w) { Pump(w, 0); },
     [](Waiter& w) { EXPECT_EQ(SendMessageW(w.window, WM_USER + 3, 0, 0), 7); }},
    {"its window invalidated", [](Waiter& w) { Pump(w, WS_VISIBLE); }, MarkAndInvalidate},
    {"its window shown", [](Waiter& w) { Pump(w, 0); },
     [](Waiter& w) {
         SetWindowLongPtrW(w.window, GWLP_USERDATA, 1);
         ShowWindow(w.window, SW_SHOWNA);
     }},
    {"a post, waiting for messages and an object",
     [](Waiter& w) {
         MSG m;
         PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
         // Published only after the peek has given the thread a message queue, because a post to a
         // thread without one fails.
         w.thread = GetCurrentThreadId();
         // One object is waited on, so the result one past it means that a message arrived. The
         // object itself is never signalled.
         EXPECT_EQ(MsgWaitForMultipleObjects(1, w.object, FALSE, INFINITE, QS_POSTMESSAGE),
                   WAIT_OBJECT_0 + 1);
     },
     [](Waiter& w) { PostThreadMessageW(w.thread, WM_USER + 1, 0, 0); }},
    {"an event",
     [](Waiter& w) { EXPECT_EQ(WaitForSingleObject(w.object[0], INFINITE), WAIT_OBJECT_0); },
     [](Waiter& w) { SetEvent(w.object[0]); }},
    {"a semaphore",
     [](Waiter& w) { EXPECT_EQ(WaitForSingleObject(w.object[0], INFINITE), WAIT_OBJECT_0); },
     [](Waiter& w) { ReleaseSemaphore(w.object[0], 1, nullptr); }},
    {"a mutex the test's thread held",
     [](Waiter& w) {
         EXPECT_EQ(WaitForSingleObject(w.object[0], INFINITE), WAIT_OBJECT_0);
         // Gives the mutex back before the thread ends, since a mutex still owned at that point
         // would count as abandoned.
         ReleaseMutex(w.object[0]);
     },
     [](Waiter& w) { ReleaseMutex(w.object[0]); }},
    {"both of two events",
     [](Waiter& w) {
         EXPECT_EQ(WaitForMultipleObjects(2, w.object, TRUE, INFINITE), WAIT_OBJECT_0);
     },
     [](Waiter& w) {
         SetEvent(w.object[0]);
         // Lets the waiter react, if it is going to, before looking at it. A wait for both does
         // not use up the first event, which stays signalled until the second is set.
         EXPECT_TRUE(HxWaitUntilIdle());
         EXPECT_FALSE(w.done) << "woken by one of the two";
         SetEvent(w.object[1]);
     }},
    {"its resumption", [](Waiter&) {}, [](Waiter& w) { ResumeThread(w.object[1]); }, true},
};

}  // namespace wake_test

TEST_F(WindowTest, EveryWaitEndsOnWhatItWaitsFor) {
    using namespace wake_test;
    WNDCLASSW wc{};
    wc.lpfnWndProc = wake_test::Proc;
    wc.lpszClassName = u"HxWakeWindow";
    ASSERT_NE(RegisterClassW(&wc), 0);
    // The table is static and keeps its state when the test is repeated, so what the threads
    // report is cleared first.
    for (Waiter& w : g_waiters) {
        w.window = nullptr;
        w.thread = 0;
        w.done = false;
    }
    auto event = [] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); };
    g_waiters[5].object[0] = event();  // never signalled
    g_waiters[6].object[0] = event();
    g_waiters[7].object[0] = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    // Owned by this thread from the start. Only the owner may release a mutex, and the wake
    // functions run on this same thread.
    g_waiters[8].object[0] = CreateMutexW(nullptr, TRUE, nullptr);
    g_waiters[9].object[0] = event();
    g_waiters[9].object[1] = event();
    std::vector<HANDLE> threads;
    for (Waiter& w : g_waiters) {
        const HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto& self = *static_cast<Waiter*>(p);
                self.wait(self);
                // Set after the wait has returned and before the thread ends, so a thread that has
                // been waited for is certain to show it.
                self.done = true;
                return 0;
            },
            &w, w.suspended ? CREATE_SUSPENDED : 0, nullptr);
        ASSERT_NE(t, nullptr);
        // The handle exists only after the creation, which is early enough: the thread is
        // suspended and only its wake function uses it.
        if (w.suspended)
            w.object[1] = t;
        threads.push_back(t);
    }
    // Wakes one waiter at a time. Before each wake, that one and those after it must still be
    // blocked, so a wake that also released another thread is noticed in the next round.
    for (size_t i = 0; i < threads.size(); ++i) {
        ASSERT_TRUE(HxWaitUntilIdle());
        for (size_t j = i; j < threads.size(); ++j)
            EXPECT_FALSE(g_waiters[j].done) << g_waiters[j].what << " ended before its wake";
        g_waiters[i].wake(g_waiters[i]);
        // Without a time limit: a wait that misses its wake shows as a test that hangs at this
        // waiter.
        EXPECT_EQ(WaitForSingleObject(threads[i], INFINITE), WAIT_OBJECT_0) << g_waiters[i].what;
        EXPECT_TRUE(g_waiters[i].done) << g_waiters[i].what;
    }
    for (HANDLE t : threads)
        CloseHandle(t);
    // The suspended waiter is left out because its object is its thread handle, which the loop
    // above has already closed.
    for (Waiter& w : g_waiters)
        if (!w.suspended)
            for (HANDLE o : w.object)
                if (o)
                    CloseHandle(o);
}

// A program that ends without destroying its window leaves no window behind, and a send to the
// handle it had fails instead of waiting.
TEST_F(WindowTest, WindowsOfAnEndedProgramAreGone) {
    std::atomic<HWND> made{nullptr};
    HANDLE p = HxStartProgram(u"C:\\Quits.exe", u"", [&]() -> DWORD {
        made = CreateWindowExW(0, u"HxTestWindow", u"Left behind", WS_POPUP | WS_VISIBLE, 0, 0, 20,
                               20, nullptr, nullptr, nullptr, nullptr);
        return 0;
    });
    ASSERT_EQ(WaitForSingleObject(p, 5000), WAIT_OBJECT_0);
    CloseHandle(p);
    // Makes sure that the window really existed. With a null handle the checks below would pass
    // without proving anything.
    ASSERT_NE(made.load(), nullptr);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(FindWindowW(nullptr, u"Left behind"), nullptr);
    DWORD_PTR r = 0;
    // The time limit of 100 ms keeps the test from hanging if the send should wait after all.
    EXPECT_FALSE(SendMessageTimeoutW(made, WM_USER, 0, 0, SMTO_NORMAL, 100, &r));
}

TEST_F(WindowTest, PowerDisplayAndEndOfSessionMessages) {
    g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        return m == WM_QUERYENDSESSION ? FALSE : -12345;  // one window refuses
    };
    HWND a = Make(0, 0, 10, 10);
    // There is no Pump in this test: the messages are sent, and the window has handled them when
    // these calls return.
    HxPowerBroadcast(PBT_APMRESUMESUSPEND);
    HxDisplayChange(1024, 768);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    // The refusal makes the result false, but the window still hears WM_ENDSESSION afterwards,
    // with FALSE to say that the session goes on.
    EXPECT_FALSE(HxEndSession());
    std::vector<std::pair<UINT, WPARAM>> seen;
    for (auto& s : log_)
        if (s.hwnd == a && (s.msg == WM_POWERBROADCAST || s.msg == WM_DISPLAYCHANGE ||
                            s.msg == WM_QUERYENDSESSION || s.msg == WM_ENDSESSION))
            seen.push_back({s.msg, s.wp});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(UINT(WM_POWERBROADCAST), WPARAM(PBT_APMRESUMESUSPEND)));
    EXPECT_EQ(seen[1].first, UINT(WM_DISPLAYCHANGE));
    EXPECT_EQ(seen[3], std::make_pair(UINT(WM_ENDSESSION), WPARAM(FALSE)));
    for (auto& s : log_) {
        if (s.msg == WM_DISPLAYCHANGE) {
            // The new width is in the low word and the height in the high word.
            EXPECT_EQ(s.lp, MAKELPARAM(1024, 768));
        }
    }
}

}  // namespace window_test
