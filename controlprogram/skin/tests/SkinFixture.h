// A headless skinned window for the skin tests: a plain window whose root layer routes the
// window's mouse and key messages into the layer tree as the skinned dialog does, keeps the
// focus and capture layers and owns the window's tool tip; test controls that fill their
// rectangle and record what they get; a test handler that counts its releases.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <hxgdi.h>
#include <hxuser.h>
#include <windows.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/windows/SkinToolTip.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace skin_test {

// For mouse kinds the point is a position. For "key" it holds the key code in x, for "layer" the
// message in x and lParam in y, and for "leave" it is 0, 0, so look at kind before reading it.
struct Event {
    std::string kind;
    POINT point;
};

// Fills its rectangle with its background colour (faded by a running fade, transformed by a
// running transform) and records every event.
class TestControl : public CxSkinCtrl {
public:
    TestControl() { SetBackground(0xFF3060C0); }
    void Draw(CDC* dc, const RECT* clip) override {
        ++draws;
        fades.push_back(GetAnimationFade());
        drawThread = GetCurrentThreadId();
        OnPreDraw(dc, clip);
        Gdiplus::Graphics g(dc->m_hDC);
        PrepareGraphics(&g);
        const Gdiplus::ARGB c = GetBackgroundColour();
        // A fade of 0 keeps the colour's own alpha and 100 makes the fill fully transparent. With
        // 0xFF3060C0 and a fade of 25 the alpha is 255 * 75 / 100 = 191, so the fill is
        // 0xBF3060C0.
        const int alpha = int((c >> 24) * (100 - GetAnimationFade()) / 100);
        Gdiplus::SolidBrush brush{Gdiplus::Color(Gdiplus::ARGB(alpha) << 24 | (c & 0xFFFFFF))};
        RECT r;
        GetDrawRect(&r);
        g.FillRectangle(&brush, 0, 0, int(r.right - r.left), int(r.bottom - r.top));
        if (!GetText().empty()) {
            Gdiplus::Font font(GetFontFamily().c_str(), float(GetFontSize()), GetFontStyle());
            Gdiplus::SolidBrush ink{Gdiplus::Color(GetForeground())};
            g.DrawString(GetText().c_str(), -1, &font, Gdiplus::PointF(4, 4), &ink);
        }
        CLayerWnd::Draw(dc, nullptr);
    }
    int Create() override {
        const int ok = CxSkinCtrl::Create();
        // Controls take their listener once, when they are created.
        IHandler* h = FindListener();
        // The result is kept, so a handler set after creation is not picked up. Without a handler
        // the field is null and OnLButtonUp reports no click.
        listener = h ? static_cast<IxSkinButtonListener*>(h) : nullptr;
        return ok;
    }
    using CxSkinCtrl::Create;
    void OnLButtonDown(UINT f, POINT p) override {
        events.push_back({"down", p});
        CxSkinCtrl::OnLButtonDown(f, p);
    }
    // The colour is toggled before the click is reported, so a listener already sees the new one.
    // The point is not tested: a release that reaches the control counts as a click wherever it
    // lies.
    void OnLButtonUp(UINT f, POINT p) override {
        events.push_back({"up", p});
        if (toggleOnClick) {
            // The XOR flips red and green and leaves alpha and blue: 0xFF3060C0 becomes
            // 0xFFCF9FC0, and a second click brings the first colour back.
            SetBackground(GetBackgroundColour() ^ 0x00FFFF00);
            Redraw(0);
        }
        if (listener)
            listener->OnButtonClicked(GetName().c_str());
        CxSkinCtrl::OnLButtonUp(f, p);
    }
    void OnRButtonDown(UINT f, POINT p) override {
        events.push_back({"rdown", p});
        CxSkinCtrl::OnRButtonDown(f, p);
    }
    void OnMouseMove(UINT f, POINT p) override {
        events.push_back({"move", p});
        CxSkinCtrl::OnMouseMove(f, p);
    }
    void OnMouseLeave(int a, int b) override {
        events.push_back({"leave", {0, 0}});
        CxSkinCtrl::OnMouseLeave(a, b);
    }
    BOOL OnMouseWheel(UINT f, short delta, POINT p) override {
        events.push_back({"wheel", p});
        // The base class is not called; a test sets handlesWheel to decide whether the control
        // claims the wheel.
        return handlesWheel;
    }
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override {
        events.push_back({"key", {LONG(key), 0}});
    }
    BOOL NeedsFrameUpdate() override { return frameUpdate; }
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM) override {
        events.push_back({"layer", {LONG(message), LONG(lParam)}});
        return 0;
    }
    std::vector<std::string> Kinds() const {
        std::vector<std::string> k;
        for (const auto& e : events)
            k.push_back(e.kind);
        return k;
    }
    // Builds the control as the layout reader does: geometry, parent, create.
    static TestControl* Make(IxSkinObject* parent, int l, int t, int w, int h,
                             TestControl* control = nullptr) {
        // A caller can pass a control of its own, such as a TestPanel or one whose flags are
        // already set; with null a TestControl is allocated.
        if (!control)
            control = new TestControl;
        control->SetLeft(l);
        control->SetTop(t);
        control->SetWidth(w);
        control->SetHeight(h);
        control->SetParent(parent);
        // TestControl::Create looks up the listener once and keeps it, so the parent has to be in
        // place before this call.
        static_cast<IxSkinObject*>(control)->Create();
        return control;
    }

    int draws = 0;
    std::vector<int> fades;  // the animation fade at every draw
    DWORD drawThread = 0;
    BOOL handlesWheel = 0;
    bool toggleOnClick = false;
    BOOL frameUpdate = 0;
    IxSkinButtonListener* listener = nullptr;
    std::vector<Event> events;
};

// A container that reports nothing itself.
class TestPanel : public TestControl {
public:
    BOOL IsContainer() override { return 1; }
    int Create() override {
        const int ok = TestControl::Create();
        // Cleared after the base Create has set it, so a release on the panel is still recorded
        // but no click is reported.
        listener = nullptr;
        return ok;
    }
    using CxSkinCtrl::Create;
};

class TestHandler : public IHandler {
public:
    explicit TestHandler(int* releases) : releases_(releases) {}
    void OnPanelChanged(int, int) override {}
    int OnButtonClicked(const WCHAR* name) override {
        clicks.push_back(name);
        return 1;
    }
    int OnButtonRightClicked(const WCHAR*) override { return 0; }
    int OnButtonDoubleClicked(const WCHAR*) override { return 0; }
    void OnSelectionChanged(const WCHAR*, int) override {}
    int OnTextSubmitted(const WCHAR*, const WCHAR*) override { return 0; }
    int OnContextMenu(const WCHAR*) override { return 0; }
    int OnRedrawRequest(const WCHAR*) override { return 0; }
    int OnEditEnded(const WCHAR*, const WCHAR*) override { return 1; }
    void OnMenuShown(const WCHAR*, int) override {}
    void OnMenuCommand(const WCHAR*, int, const WCHAR*) override {}
    int OnSpeakerMoved(int, float, float, int) override { return 0; }
    int OnSpeakersRotated(const float*, int) override { return 0; }
    void OnRotationFinished() override {}
    int OnSliderChanged(const WCHAR*, float, int) override { return 0; }
    void OnTestSoundStarted(int) override {}
    void OnTestSoundStopped(int) override {}
    std::u16string& GetName(std::u16string& out) override { return out = u"TestHandler"; }
    void Refresh() override {}
    void OnDeviceEvent(void*, int) override {}
    void SetPanel(CLayerWnd*) override {}
    void OnLeave() override {}
    int HasSpeakerRoom() override { return 0; }
    // The object deletes itself, so it has to be created with new and must not be used afterwards.
    // The counter belongs to the test and has to outlive the handler; a null pointer switches
    // counting off.
    void Release() override {
        if (releases_)
            ++*releases_;
        delete this;
    }
    int IsChanged() override { return 0; }
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR*) override { return 1; }

    std::vector<std::u16string> clicks;

private:
    int* releases_;
};

// The root of a headless skinned window.
class TestDialog : public CLayerDialog, public CxSkinObject {
public:
    TestDialog() {
        SetOwnerLayer(this);
        SetOwnerSkinObject(this);
    }
    // Closing here destroys the children and the window while this class's members and overrides
    // still exist. After an explicit Close the call returns at once, because hwnd is null.
    ~TestDialog() override { Close(); }

    std::u16string GetTypeName() override { return u"Dialog"; }

    // The window at (x, y) of w x h; the surface from the background image (none: grey).
    // With `rounded`, the surface is the skinned dialog's: a 25 x 25 rounded outline with a
    // border of 2 in 0xE0DDDDDD, at the background's size.
    void Open(int x, int y, int w, int h, const WCHAR* background = nullptr, HWND parent = nullptr,
              BOOL dragByBackground = 1, bool rounded = false) {
        drag_ = dragByBackground;
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TestDialog::Proc;
        wc.lpszClassName = u"HxSkinTestDialog";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The result is not looked at, since an earlier Open may already have registered the class
        // with the same procedure.
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, u"HxSkinTestDialog", u"Skin", WS_POPUP, x, y, w, h, parent,
                               nullptr, nullptr, nullptr);
        // Set once the window exists, so Proc finds no object during creation and hands those
        // messages to DefWindowProcW.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        AttachWindow(hwnd);
        tip = new CxSkinToolTip;
        tip->Create(hwnd, this);
        SetToolTip(tip);
        // Set before CreateSurface, which is passed 0 x 0 for a plain background and then takes
        // its size from the image.
        if (background)
            SetBackgroundImage(background);
        if (rounded) {
            std::unique_ptr<Gdiplus::GraphicsPath> path(
                RoundRectPath(POINT{0, 0}, POINT{w - 1, h - 1}, 25));
            CreateSurface(w, h, path.get(), 2, 0xE0DDDDDD);
        } else {
            CreateSurface(background ? 0 : w, background ? 0 : h, nullptr, 0, 0);
        }
        // The surface decides the final size, which need not be w x h. The layer's rectangle is
        // taken from it below, so both cover the same area.
        const SIZE size = GetSurfaceSize();
        if (!background || rounded)
            MoveWindow(hwnd, x, y, size.cx, size.cy, FALSE);
        SetRect(RECT{0, 0, size.cx, size.cy}, 0);
        ShowWindow(hwnd, SW_SHOW);
        Invalidate(1);
    }
    void Close() {
        if (!hwnd)
            return;
        // These may point at children that the next line destroys. They are assigned directly and
        // not through SetFocusLayer, so this step sends no OnKillFocus.
        focus_ = capture_ = nullptr;
        DestroyChildren();
        SetToolTip(nullptr);
        delete tip;
        tip = nullptr;
        HWND h = hwnd;
        // The handle and the window's object pointer are cleared before DestroyWindow, so messages
        // sent during destruction go to DefWindowProcW and a nested Close returns at once.
        hwnd = nullptr;
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        DestroyWindow(h);
        m_hHostWnd = nullptr;
    }
    // Runs the window's queue, relaying to the tool tip as the skinned dialog does.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // While input is locked, mouse messages are taken off the queue and dropped; neither
            // the tool tip nor a window gets them.
            if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && IsInputLocked())
                continue;
            // The two relays exclude each other by window, so a message reaches the tool tip once
            // at most. This one serves the dialog's own window while no layer has the capture; the
            // next passes on key and left button presses meant for other windows.
            if (!capture_ && tooltips && tip && msg.hwnd == hwnd)
                tip->RelayEvent(&msg);
            if ((msg.message == WM_KEYDOWN || msg.message == WM_LBUTTONDOWN) && tip &&
                msg.hwnd != hwnd)
                tip->RelayEvent(&msg);
            DispatchMessageW(&msg);
        }
    }

    void Draw(CDC* dc, const RECT* clip) override {
        DrawBackgroundCache(dc, clip);
        CLayerWnd::Draw(dc, clip);
    }
    void InvalidateRect(const RECT* rect, BOOL full) override {
        CLayerDialog::InvalidateRect(rect, full);
        if (afterPaint)
            afterPaint();
    }
    void SetFocusLayer(CLayerWnd* layer) override {
        // Setting the same layer again sends no notice. On a change the old layer is told while
        // focus_ still names it; the new layer is not notified here.
        if (layer == focus_)
            return;
        if (focus_)
            focus_->OnKillFocus(layer);
        focus_ = layer;
    }
    CLayerWnd* GetFocusLayer() override { return focus_; }
    void SetCaptureLayer(CLayerWnd* layer) override { capture_ = layer; }
    CLayerWnd* GetCaptureLayer() override { return capture_; }

    POINT Screen(int x, int y) const {
        POINT p{x, y};
        ::ClientToScreen(hwnd, &p);
        return p;
    }

    HWND hwnd = nullptr;
    CxSkinToolTip* tip = nullptr;
    BOOL tooltips = 1;
    std::function<void(NMTTDISPINFOW*)> answerTip;
    std::function<void()> afterPaint;

private:
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<TestDialog*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (!self)
            return DefWindowProcW(h, m, w, l);
        // The macros keep the sign, so a point left of or above the window stays negative: an
        // lParam of 0xFFFBFFFB gives -5, -5.
        const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        if (m == CLayerDialog::DeferredRepaintMessage()) {
            self->OnDeferredRepaint();
            return 0;
        }
        if (m == 1133 && w) {
            auto* layer = reinterpret_cast<CLayerWnd*>(w);
            // The layer named in the message may be gone by now, so it is used only if the tree
            // still contains it.
            if (self->IsDescendant(layer))
                layer->Invalidate(0);
            return 0;
        }
        // The root itself is accepted as well as its descendants. There is no return here: the
        // message goes on to the switch, whose default passes it to DefWindowProcW.
        if (m >= 2025 && m <= 3023 && w) {
            auto* layer = reinterpret_cast<CLayerWnd*>(w);
            if (layer == self || self->IsDescendant(layer))
                layer->OnLayerMessage(m, l, 0);
        }
        switch (m) {
            case WM_LBUTTONDOWN:
                // A press on a child also takes the Win32 capture, so moves and the release still
                // arrive once the pointer leaves the window. A press on bare background becomes a
                // caption press, which lets the system move the window, unless drag_ is 0.
                if (self->HitTestChildren(p, 1)) {
                    self->OnLButtonDown(UINT(w), p);
                    ::SetCapture(h);
                } else if (self->drag_) {
                    // Where the press was (the input of a test is queued ahead).
                    POINT s = p;
                    ::ClientToScreen(h, &s);
                    SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(s.x, s.y));
                }
                return 0;
            case WM_MOUSEMOVE:
                // Coordinates beyond 10000 either way are treated as the pointer having left: at x
                // = -20000 a capturing layer gets OnMouseLeave, and without one nothing happens.
                if (p.x < -10000 || p.x > 10000 || p.y < -10000 || p.y > 10000) {
                    if (self->capture_)
                        self->capture_->OnMouseLeave(0, 0);
                } else if (CLayerWnd* c = self->capture_) {
                    // The capturing layer gets points in its own coordinates: with the layer at
                    // 40, 30 a pointer at 50, 35 becomes 10, 5, and one to its left has a negative
                    // x.
                    RECT r{0, 0, 0, 0};
                    c->GetRectInHost(&r);
                    c->OnMouseMove(UINT(w), POINT{p.x - r.left, p.y - r.top});
                } else {
                    self->OnMouseMove(UINT(w), p);
                }
                return 0;
            case WM_LBUTTONUP:
                // The local pointer still names the layer if OnLButtonUp clears the capture. When
                // the pointer ended outside the layer, the leave follows the release.
                if (CLayerWnd* c = self->capture_) {
                    RECT r{0, 0, 0, 0};
                    c->GetRectInHost(&r);
                    c->OnLButtonUp(UINT(w), POINT{p.x - r.left, p.y - r.top});
                    if (!PtInRect(&r, p))
                        c->OnMouseLeave(0, 0);
                } else {
                    self->CLayerWnd::OnLButtonUp(UINT(w), p);
                }
                self->capture_ = nullptr;
                ::ReleaseCapture();
                return 0;
            case WM_RBUTTONDOWN:
                self->OnRButtonDown(UINT(w), p);
                return 0;
            case WM_MOUSEWHEEL:
                // The cast to short keeps the direction: a high word of 0xFF88 is -120.
                self->OnMouseWheel(LOWORD(w), short(HIWORD(w)), p);
                return TRUE;
            case WM_KEYDOWN:
                // Keys go to the focus layer, with the repeat count from the low word of lParam
                // and the flags from the high word; without a focus layer they are dropped.
                if (self->focus_)
                    self->focus_->OnKeyDown(UINT(w), LOWORD(l), HIWORD(l));
                return 0;
            case WM_NOTIFY: {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(l);
                if (info && info->hdr.code == TTN_GETDISPINFOW && self->answerTip)
                    self->answerTip(info);
                return 0;
            }
            default:
                return DefWindowProcW(h, m, w, l);
        }
    }

    CLayerWnd* focus_ = nullptr;
    CLayerWnd* capture_ = nullptr;
    BOOL drag_ = 1;
};

// Runs `call` on a thread of its own, as an outside program would reach this thread's windows,
// while this thread answers what is sent to it meanwhile; returns once `call` has.
inline void OnAnotherThread(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    const DWORD self = GetCurrentThreadId();
    std::thread other([&] {
        call();
        done = true;
        // Wakes the GetMessageW below, which could otherwise wait on after the call has ended. The
        // flag is set first so that the loop sees it on waking.
        PostThreadMessageW(self, WM_NULL, 0, 0);
    });
    MSG msg;
    // GetMessageW also delivers messages sent from the other thread while it waits, so a call that
    // needs an answer from a window here does not hang.
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    other.join();
}

// A fresh simulated computer with GDI+ and the manual clock.
class SkinTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // Windows, user state and screen are reset at the start as well as at the end, so a test
        // does not depend on how the one before it finished.
        HxResetWindows();
        HxResetUserSystem();
        HxResetScreen();
        HxSetDesktopColor(RGB(255, 255, 255));
        HxClockSetManual(true);
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
    }
    void TearDown() override {
        // GDI+ objects have to be destroyed before this call, so a derived fixture frees its own
        // before calling up to here.
        Gdiplus::GdiplusShutdown(token_);
        HxResetWindows();
        HxResetUserSystem();
        Win32Test::TearDown();
    }
    // The clock counts units of 100 ns, so 50 ms is 500000. Widening before the product keeps
    // intervals above 214748 ms from overflowing int.
    void Advance(int ms) { HxClockAdvance(LONGLONG(ms) * 10000); }
    // A PNG of w x h filled with one colour (straight ARGB), under C:\Skin.
    std::u16string MakeImage(const std::string& name, int w, int h, uint32_t argb) {
        auto s = hx::gfx::Surface::Create(w, h);
        // The surface takes premultiplied pixels, so the straight colour is split into alpha, red,
        // green and blue and converted once for the whole image.
        const uint32_t px = hx::gfx::Premultiply(
            {uint8_t(argb >> 24), uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s->SetPixel(x, y, px);
        // The file is written under the host directory, while the returned C:\Skin path is the one
        // to hand to the skin code. Names have to be ASCII, since they are widened char by char.
        std::filesystem::create_directories(Host("Skin"));
        s->WritePng(Host("Skin/" + name));
        std::u16string path = u"C:\\Skin\\";
        for (char c : name)
            path += char16_t(c);
        return path;
    }
    // The composed screen's straight pixel.
    static uint32_t ScreenPixel(int x, int y) {
        auto s = HxComposeScreen();
        // Without a composed screen the result is 0, the same as for a fully transparent pixel.
        return s ? s->Pixel(x, y) : 0;
    }

    ULONG_PTR token_ = 0;
};

}  // namespace skin_test
