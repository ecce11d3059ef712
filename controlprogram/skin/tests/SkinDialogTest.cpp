// The skinned dialog on the framework dialog: Enter, the input lock, dragging by the background,
// capture, deactivation, layer messages (and the timed controls that post them), the rounded
// surface, its tool tip and its destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinRepeatButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace skin_dialog_test {

// Stands for the text box: the dialog knows it by its run-time class name.
class CxSkinTextBox : public TestControl {
    // The run-time class name is the bare macro argument, without the namespace, so renaming the
    // class would change what the dialog recognises.
    DECLARE_DYNAMIC(CxSkinTextBox)

public:
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN)
            keys.push_back(UINT(msg->wParam));
        return FALSE;
    }
    std::vector<UINT> keys;
};
IMPLEMENT_DYNAMIC(CxSkinTextBox, CxSkinCtrl)

std::vector<WORD> EmptyTemplate() {
    // Builds a DLGTEMPLATE word by word in the order Windows reads it: style, extended style,
    // control count, position and size, menu, class, title. The style lacks WS_VISIBLE, so the
    // dialog stays hidden until ShowWindow, and lacks DS_SETFONT, so no font data follows the
    // title.
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        // Low word first, as the structure lies in memory: WS_POPUP, 0x80000000, becomes 0x0000
        // and then 0x8000.
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(0);
    w.push_back(0);  // no controls
    for (WORD v : {0, 0, 100, 60})
        w.push_back(v);
    w.push_back(0);  // no menu
    w.push_back(0);  // the dialog class
    for (char16_t c : std::u16string(u"Skin"))
        w.push_back(c);
    w.push_back(0);
    return w;
}

class SkinDialogTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        bg = MakeImage("dialog.png", 300, 200, 0xFF406080);
        templ = EmptyTemplate();
    }
    // A skinned dialog of 300 x 200 with rounded corners, shown.
    CxSkinDialog* Open(CxSkinDialog* d = nullptr) {
        // A subclass instance may be passed in; either way the fixture owns the dialog afterwards,
        // and Close() or TearDown() deletes it.
        if (!d)
            d = new CxSkinDialog;
        EXPECT_TRUE(d->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr))
            << GetLastError();
        d->SetBackgroundImage(bg.c_str());
        d->SetSurfaceSize(300, 200);
        d->SetCornerRadius(10);
        // The cast picks the skin's Create() without arguments over the framework dialog's
        // functions of that name. It runs after the image, size and radius are set and before the
        // dialog is shown.
        static_cast<IxSkinObject*>(d)->Create();
        d->ShowWindow(SW_SHOW);
        open_.push_back(d);
        return d;
    }
    // Works like a message loop but returns once the queue is empty. The null window filter takes
    // messages for every window of the thread, including the tool tip and a second dialog.
    void Pump(CxSkinDialog* d) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Checked for each message, because handling the one before may have destroyed the
            // window. The object itself must still exist, since its m_hWnd is read.
            if (IsWindow(d->m_hWnd) && d->PreTranslateMessage(&msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    POINT Screen(CxSkinDialog* d, int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(d->m_hWnd, &p);
        return p;
    }
    void Close(CxSkinDialog* d) {
        // Forgotten first, so that TearDown() can't delete it a second time. The window goes
        // before the object.
        open_.erase(std::remove(open_.begin(), open_.end(), d), open_.end());
        d->DestroyWindow();
        delete d;
    }
    // Dialogs a failed test left open.
    void TearDown() override {
        while (!open_.empty())
            Close(open_.back());
        SkinTest::TearDown();
    }
    std::vector<CxSkinDialog*> open_;
    static int Count(const TestControl* c, const std::string& kind) {
        int n = 0;
        for (const auto& e : c->events)
            n += e.kind == kind;
        return n;
    }

    std::u16string bg;
    std::vector<WORD> templ;
};

TEST_F(SkinDialogTest, EnterDoesNotCloseItAndTheInputLockSwallowsClicks) {
    CxSkinDialog* d = Open();
    TestControl* button = TestControl::Make(d, 20, 20, 80, 30);
    auto* box = new CxSkinTextBox;
    TestControl::Make(d, 20, 80, 120, 30, box);
    // CLayerWnd is named because the dialog is both a layer and a framework window, and each has
    // an Invalidate().
    d->CLayerWnd::Invalidate(1);
    HxInjectKey(VK_RETURN, true);
    HxInjectKey(VK_RETURN, false);
    Pump(d);
    // A standard dialog answers Enter by ending itself, which for a modeless one only hides the
    // window, so both existence and visibility are checked.
    EXPECT_TRUE(IsWindow(d->m_hWnd));
    EXPECT_TRUE(IsWindowVisible(d->m_hWnd));

    box->CLayerWnd::SetFocus();
    EXPECT_EQ(d->GetFocusLayer(), box);
    d->SetInputLocked(1);
    const POINT at = Screen(d, 30, 30);
    HxInjectMouseMove(at.x, at.y);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    HxInjectKey('A', true);
    HxInjectKey('A', false);
    Pump(d);
    EXPECT_EQ(Count(button, "down"), 0);
    EXPECT_EQ(Count(box, "key"), 1);  // the key still reaches the focused box
    EXPECT_TRUE(box->keys.empty());   // not offered ahead while locked
    d->SetInputLocked(0);
    HxInjectKey('B', true);
    HxInjectKey('B', false);
    // No new move is needed: the pointer still rests at (30, 30), inside the button, from the
    // locked click.
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    Pump(d);
    EXPECT_EQ(box->keys, std::vector<UINT>{UINT('B')});  // offered to the text box first
    EXPECT_EQ(Count(button, "down"), 1);
    Close(d);
}

TEST_F(SkinDialogTest, DraggedByItsBackgroundOnlyWhenAsked) {
    CxSkinDialog* d = Open();
    RECT before;
    GetWindowRect(d->m_hWnd, &before);
    const POINT press = Screen(d, 150, 150);
    // The drag loop takes the moves once it holds the mouse.
    std::atomic<bool> done{false};
    // The drag loop runs inside Pump() and keeps this thread until the button is released, so the
    // move and the release come from a second thread.
    std::thread mover([&] {
        // The wait is bounded: if the drag never starts, the release is still injected, done is
        // set, and the test fails on the position instead of hanging.
        for (int i = 0; i < 2000000 && GetCapture() != d->m_hWnd; ++i)
            std::this_thread::yield();
        HxInjectMouseMove(press.x + 40, press.y + 25);
        HxInjectMouseButton(HxButton::Left, false);
        done = true;
    });
    HxInjectMouseMove(press.x, press.y);
    HxInjectMouseButton(HxButton::Left, true);
    // Pump() returns whenever the queue is empty, so it is repeated until the other thread has
    // injected everything. The pump after the join handles what arrived last.
    while (!done)
        Pump(d);
    mover.join();
    Pump(d);
    RECT after;
    GetWindowRect(d->m_hWnd, &after);
    EXPECT_EQ(after.left, before.left + 40);
    EXPECT_EQ(after.top, before.top + 25);

    d->SetDragByBackground(0);
    const POINT again = Screen(d, 150, 150);
    HxInjectMouseMove(again.x, again.y);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseMove(again.x + 40, again.y + 25);
    HxInjectMouseButton(HxButton::Left, false);
    Pump(d);
    RECT still;
    GetWindowRect(d->m_hWnd, &still);
    EXPECT_EQ(still.left, after.left);
    Close(d);
}

TEST_F(SkinDialogTest, AReleaseOutsideTheCapturedControlEndsWithALeave) {
    CxSkinDialog* d = Open();
    TestControl* c = TestControl::Make(d, 20, 20, 80, 30);
    const POINT in = Screen(d, 30, 30);
    HxInjectMouseMove(in.x, in.y);
    // The press gives the control the capture. The later move goes to (180, 130), well outside its
    // area of 20 to 100 by 20 to 50, yet the release must still reach it.
    HxInjectMouseButton(HxButton::Left, true);
    Pump(d);
    EXPECT_EQ(d->GetCaptureLayer(), c);
    HxInjectMouseMove(in.x + 150, in.y + 100);
    HxInjectMouseButton(HxButton::Left, false);
    Pump(d);
    const auto kinds = c->Kinds();
    // Fatal, because the index size() - 2 would wrap round on a shorter list.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[kinds.size() - 2], "up");
    EXPECT_EQ(kinds.back(), "leave");
    EXPECT_EQ(d->GetCaptureLayer(), nullptr);
    Close(d);
}

TEST_F(SkinDialogTest, DeactivatingAnAutoHideDialogHidesItAndClearsFocusAndCapture) {
    CxSkinDialog* d = Open();
    TestControl* c = TestControl::Make(d, 20, 20, 80, 30);
    d->SetHideOnDeactivate(1);
    // The dialog must be active first, or activating the other window would not deactivate it.
    d->SetActiveWindow();
    c->CLayerWnd::SetFocus();
    c->CLayerWnd::SetCapture();
    TestDialog other;
    other.Open(700, 500, 100, 100);
    SetActiveWindow(other.hwnd);
    Pump(d);
    EXPECT_FALSE(IsWindowVisible(d->m_hWnd));
    EXPECT_EQ(d->GetFocusLayer(), nullptr);
    EXPECT_EQ(d->GetCaptureLayer(), nullptr);
    other.Close();
    Close(d);
}

// Records the messages that reach the framework's procedure.
class RecordingDialog : public CxSkinDialog {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Both ends count: 2025 and 3023 are recorded, 2024 and 3024 are not. Recording comes
        // before the base class runs, so a message is listed whether or not a layer takes it.
        if (message >= 2025 && message <= 3023)
            seen.push_back(message);
        return CxSkinDialog::WindowProc(message, wParam, lParam);
    }

public:
    std::vector<UINT> seen;
};

TEST_F(SkinDialogTest, LayerMessagesReachLiveLayersOnly) {
    auto* d = new RecordingDialog;
    Open(d);
    TestControl* c = TestControl::Make(d, 20, 20, 80, 30);
    // A zero wParam names no layer, so this one reaches the window procedure but no control.
    PostMessageW(d->m_hWnd, 2025, 0, 1);
    c->PostMessageToHost(2026, reinterpret_cast<WPARAM>(c), 2);
    TestControl* gone = TestControl::Make(d, 120, 20, 80, 30);
    gone->PostMessageToHost(2027, reinterpret_cast<WPARAM>(gone), 3);
    // The queued message now carries the address of a deleted layer, so it has to be matched
    // against the living layers before any use.
    d->CLayerWnd::RemoveChild(gone);
    delete gone;
    Pump(d);
    EXPECT_EQ(d->seen, (std::vector<UINT>{2025, 2026, 2027}));
    ASSERT_EQ(Count(c, "layer"), 1);
    EXPECT_EQ(c->events.back().point.x, 2026);
    Close(d);
}

TEST_F(SkinDialogTest, RoundedSurfaceToolTipAndDestruction) {
    CxSkinDialog* d = Open();
    Gdiplus::Bitmap* image = d->GetComposedImage();
    ASSERT_NE(image, nullptr);
    Gdiplus::Color corner, border;
    image->GetPixel(0, 0, &corner);
    EXPECT_EQ(corner.GetA(), 0);
    image->GetPixel(299, 199, &corner);
    EXPECT_EQ(corner.GetA(), 0);
    image->GetPixel(150, 0, &border);
    // The border is 0xDD grey at alpha 0xE0 over the background. Red: 221 * 0.878 + 64 * 0.122 is
    // about 202; blue, over 128, is about 210. The tolerance of 3 leaves room for rounding.
    const double a = 0xE0 / 255.0;
    EXPECT_NEAR(border.GetR(), 0xDD * a + 0x40 * (1 - a), 3);
    EXPECT_NEAR(border.GetB(), 0xDD * a + 0x80 * (1 - a), 3);
    RECT r;
    GetWindowRect(d->m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.left, 640 - 150);  // centred on the screen
    TestControl::Make(d, 100, 120, 100, 40)->SetText(u"Skinned");
    d->CLayerWnd::Invalidate(1);
    EXPECT_EQ(ScreenPixel(r.left, r.top), 0xFFFFFFFFu);  // the rounded corner shows the desktop
    HxScreenshot("skin_dialog.png");

    ASSERT_NE(d->GetSkinToolTip(), nullptr);
    TestControl* c = TestControl::Make(d, 20, 20, 80, 30);
    c->SetToolTip(u"Mute");
    c->Update();
    EXPECT_EQ(d->GetSkinToolTip()->GetToolCount(), 1u);
    const POINT at = Screen(d, 30, 30);
    HxInjectMouseMove(at.x, at.y);
    Pump(d);
    // The tip waits on a timer, so the clock is moved in small steps and the messages are handled
    // after each.
    for (int t = 0; t < 5; ++t) {
        Advance(100);
        Pump(d);
    }
    EXPECT_TRUE(d->GetSkinToolTip()->IsShown());
    d->EnableToolTip(0);
    EXPECT_FALSE(d->GetSkinToolTip()->IsShown());

    // The handler ends with the window; a second teardown finds nothing left to free.
    int releases = 0;
    d->SetListener(new TestHandler(&releases));
    d->SetDestroyLayersAtFinalDestruction(1);
    // This test destroys and deletes the dialog itself, so the fixture must not hold it any
    // longer.
    open_.clear();
    d->DestroyWindow();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(d->GetSkinToolTip(), nullptr);
    EXPECT_EQ(d->CLayerWnd::GetChildCount(), 0);
    delete d;
    EXPECT_EQ(releases, 1);
}

// The timed controls on the skinned dialog itself: repeat clicks and paging steps arrive
// through its window procedure, and one destroyed with its tick queued is never touched.
TEST_F(SkinDialogTest, TimedControlsThroughTheDialogsProcedure) {
    CxSkinDialog* d = Open();
    int releases = 0;
    auto* handler = new TestHandler(&releases);
    // The handler is released when the window is destroyed, so its clicks may be read only before
    // Close().
    d->SetListener(handler);
    HxSetKeyboardRepeat(0, 31);
    auto* repeat = new CxSkinRepeatButton;
    static_cast<IxSkinCtrl*>(repeat)->SetLeft(20);
    static_cast<IxSkinCtrl*>(repeat)->SetTop(20);
    static_cast<IxSkinCtrl*>(repeat)->SetWidth(60);
    static_cast<IxSkinCtrl*>(repeat)->SetHeight(30);
    static_cast<IxSkinCtrl*>(repeat)->SetName(u"Down");
    repeat->SetParent(d);
    static_cast<IxSkinObject*>(repeat)->Create();
    const POINT on = Screen(d, 40, 30);
    HxInjectMouseMove(on.x, on.y);
    HxInjectMouseButton(HxButton::Left, true);
    Pump(d);
    // 334 single steps: the delay of 250 and three repeat periods of 28, for three clicks. Pumping
    // after each step handles a tick before the next falls due.
    for (int t = 0; t < 250 + 28 * 3; ++t) {
        Advance(1);
        Pump(d);
    }
    EXPECT_EQ(handler->clicks.size(), 3u);
    // A tick posted, then the button gone before the window handles it.
    Advance(28);
    // Nothing is pumped between the clock step and the delete, so the tick is still queued when
    // its target goes. Taking the button out of the dialog first leaves no child pointer to the
    // deleted object.
    d->CLayerWnd::RemoveChild(repeat);
    delete repeat;
    Pump(d);
    HxInjectMouseButton(HxButton::Left, false);
    Pump(d);
    EXPECT_EQ(handler->clicks.size(), 3u);

    auto* slider = new CxSkinSlider;
    IxSkinSlider* s = slider;
    s->SetBarImage(MakeImage("bar.png", 200, 6, 0xFF404040));
    s->SetThumbImage(MakeImage("thumb.png", 10, 20, 0xFFE0E0E0));
    s->SetStep(10);
    slider->SetInitialPos(0);
    static_cast<IxSkinCtrl*>(slider)->SetLeft(20);
    static_cast<IxSkinCtrl*>(slider)->SetTop(100);
    static_cast<IxSkinCtrl*>(slider)->SetWidth(200);
    static_cast<IxSkinCtrl*>(slider)->SetHeight(20);
    slider->SetParent(d);
    static_cast<IxSkinObject*>(slider)->Create();
    // 180 pixels along a bar of 200, far to the right of the thumb at position 0. The press moves
    // the slider one step of 10 that way, not straight to the pointer.
    const POINT bar = Screen(d, 20 + 180, 110);
    HxInjectMouseMove(bar.x, bar.y);
    HxInjectMouseButton(HxButton::Left, true);
    Pump(d);
    EXPECT_EQ(s->GetPos(), 10);
    // Held for 350 more, the press pages exactly once again, from 10 to 20.
    for (int t = 0; t < 350; ++t) {
        Advance(1);
        Pump(d);
    }
    EXPECT_EQ(s->GetPos(), 20);
    Advance(100);
    d->CLayerWnd::RemoveChild(slider);
    delete slider;
    Pump(d);
    HxInjectMouseButton(HxButton::Left, false);
    Pump(d);
    Close(d);
    EXPECT_EQ(releases, 1);
}

}  // namespace skin_dialog_test
