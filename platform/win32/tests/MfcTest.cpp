// The MFC subset: run-time classes along a chain, exceptions thrown by pointer, message maps
// (standard, registered and command-range entries, derived maps first), window objects and
// their life, modal dialogs from the module's template, the application's start, GDI wrappers.
#include <afxcmn.h>
#include <afxwin.h>
#include <hxuser.h>

#include <string>
#include <vector>

#include "Win32Fixture.h"
#include "resources/TestResource.h"

namespace {

// --- Run-time classes ---------------------------------------------------------------------------

class CLayerBase : public CObject {
    DECLARE_DYNAMIC(CLayerBase)
public:
    int base = 1;
};
class CLayerCtrl : public CLayerBase {
    DECLARE_DYNAMIC(CLayerCtrl)
};
// DYNCREATE adds a factory to the run-time class, so CreateObject works here; the DYNAMIC classes
// have only a name and a base.
class CLayerBox : public CLayerCtrl {
    DECLARE_DYNCREATE(CLayerBox)
};
// A second base first, so that the object's CObject part lies away from its start.
struct SkinObjectPart {
    // The virtual destructor gives this part a table pointer of its own, so it takes up room ahead
    // of the CObject part.
    virtual ~SkinObjectPart() = default;
    int handler = 0;
};
// Only CLayerCtrl is named as the run-time base; SkinObjectPart has no run-time class and does not
// appear in the chain.
class CLayerSkinned : public SkinObjectPart, public CLayerCtrl {
    DECLARE_DYNAMIC(CLayerSkinned)
};
// The second argument links each run-time class to its base. IsKindOf follows these links, so they
// must agree with the C++ bases.
IMPLEMENT_DYNAMIC(CLayerBase, CObject)
IMPLEMENT_DYNAMIC(CLayerCtrl, CLayerBase)
IMPLEMENT_DYNCREATE(CLayerBox, CLayerCtrl)
IMPLEMENT_DYNAMIC(CLayerSkinned, CLayerCtrl)

TEST(MfcObjectTest, RunTimeClassesAlongAChain) {
    CLayerBox box;
    CLayerCtrl ctrl;
    CLayerBase base;
    // Each row pairs an object with a class and the expected answer: true for its own class and
    // those above it, false for one further down or on another branch.
    const struct {
        const CObject* object;
        CRuntimeClass* cls;
        bool kind;
    } cases[] = {
        {&box, RUNTIME_CLASS(CLayerBox), true},    {&box, RUNTIME_CLASS(CLayerCtrl), true},
        {&box, RUNTIME_CLASS(CLayerBase), true},   {&box, RUNTIME_CLASS(CObject), true},
        {&ctrl, RUNTIME_CLASS(CLayerBox), false},  {&ctrl, RUNTIME_CLASS(CLayerCtrl), true},
        {&base, RUNTIME_CLASS(CLayerCtrl), false}, {&base, RUNTIME_CLASS(CWnd), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(c.object->IsKindOf(c.cls)), c.kind)
            << c.object->GetRuntimeClass()->m_lpszClassName << " / " << c.cls->m_lpszClassName;
    EXPECT_STREQ(box.GetRuntimeClass()->m_lpszClassName, "CLayerBox");

    CLayerBase* asBase = &box;
    // The downcast checks the run-time class first and gives null for a mismatch or a null
    // pointer, so the result has to be tested before use.
    EXPECT_EQ(DYNAMIC_DOWNCAST(CLayerCtrl, asBase), static_cast<CLayerCtrl*>(&box));
    EXPECT_EQ(DYNAMIC_DOWNCAST(CLayerBox, static_cast<CLayerBase*>(&ctrl)), nullptr);
    EXPECT_EQ(DYNAMIC_DOWNCAST(CLayerBox, static_cast<CLayerBase*>(nullptr)), nullptr);
    // Through a second base the pointer is adjusted.
    CLayerSkinned skinned;
    CLayerBase* part = &skinned;
    // Here part does not hold the address of skinned itself. A plain reinterpretation of the
    // pointer would miss the start of the object and read handler from the wrong place.
    CLayerSkinned* back = DYNAMIC_DOWNCAST(CLayerSkinned, part);
    ASSERT_EQ(back, &skinned);
    EXPECT_EQ(back->handler, 0);
    // Made from its run-time class.
    CObject* made = RUNTIME_CLASS(CLayerBox)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CLayerBox)));
    // CreateObject hands over a heap object that the caller must delete; this goes through the
    // base pointer, so it relies on CObject's virtual destructor.
    delete made;
    // CLayerCtrl was declared without a factory, so nothing can be made from its run-time class.
    EXPECT_EQ(RUNTIME_CLASS(CLayerCtrl)->CreateObject(), nullptr);
}

class CSkinFailure : public CException {
    DECLARE_DYNAMIC(CSkinFailure)
public:
    explicit CSkinFailure(std::u16string text) : m_text(std::move(text)) {}
    // Copies as much of the text as fits and terminates it. Help is cleared before the buffer is
    // checked, so it is set even when the call returns FALSE for a null buffer or a size of zero,
    // where max - 1 would wrap round.
    BOOL GetErrorMessage(LPTSTR out, UINT max, PUINT help) const override {
        if (help)
            *help = 0;
        if (!out || max == 0)
            return FALSE;
        const size_t n = std::min<size_t>(m_text.size(), max - 1);
        std::copy_n(m_text.data(), n, out);
        out[n] = 0;
        return TRUE;
    }
    std::u16string m_text;
};
IMPLEMENT_DYNAMIC(CSkinFailure, CException)

TEST(MfcObjectTest, ExceptionsAreThrownByPointerAndDeleted) {
    std::u16string seen;
    try {
        throw new CSkinFailure(u"SetNormalSkin: failed to load normal skin (a.png)!");
    } catch (CException* e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CSkinFailure)));
        // Sixteen characters leave room for 15 of the text and the terminator, so what comes back
        // is "SetNormalSkin: " with its trailing blank.
        WCHAR text[16];
        EXPECT_TRUE(e->GetErrorMessage(text, 16));
        seen = text;
        e->Delete();  // the sanitizer's leak check sees it freed
    }
    EXPECT_EQ(seen, u"SetNormalSkin: ");
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CMemoryException)));
        // Delete is called rather than the delete operator, because the exception object itself
        // knows whether it came from the heap.
        e->Delete();
    }
}

TEST(MfcObjectTest, GeometryTypes) {
    CRect r(10, 20, 110, 70);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    // The centre is the mean of the edges: (10 + 110) / 2 = 60 and (20 + 70) / 2 = 45.
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so x = 110
    // is already outside.
    EXPECT_FALSE(r.PtInRect(CPoint(110, 20)));
    CRect moved = r + CPoint(5, -5);
    EXPECT_EQ(moved, CRect(15, 15, 115, 65));
    EXPECT_EQ(r & CRect(100, 60, 200, 200), CRect(100, 60, 110, 70));
    EXPECT_EQ(r | CRect(0, 0, 1, 1), CRect(0, 0, 110, 70));
    CRect d = r;
    d.DeflateRect(5, 5);
    EXPECT_EQ(d, CRect(15, 25, 105, 65));
    // The four amounts push each edge outwards on its own: 15 - 1, 25 - 2, 105 + 3 and 65 + 4.
    d.InflateRect(1, 2, 3, 4);
    EXPECT_EQ(d, CRect(14, 23, 108, 69));
    // With the right edge left of the left one the rectangle counts as empty until NormalizeRect
    // swaps the edges.
    CRect n(5, 5, 1, 1);
    EXPECT_TRUE(n.IsRectEmpty());
    n.NormalizeRect();
    EXPECT_EQ(n, CRect(1, 1, 5, 5));
    EXPECT_EQ(r.TopLeft(), CPoint(10, 20));
    // BottomRight gives a reference into the rectangle, so the assignment moves its corner: from
    // (10, 20) to (30, 40) leaves 20 by 20.
    r.BottomRight() = CPoint(30, 40);
    EXPECT_EQ(r.Size(), CSize(20, 20));
    EXPECT_EQ(CPoint(MAKELPARAM(-3, 7)), CPoint(-3, 7));  // signed halves
    EXPECT_EQ(CPoint(4, 4) - CPoint(1, 2), CSize(3, 2));
}

// --- Windows and message maps
// ---------------------------------------------------------------------

UINT s_registered = 0;

// Logs what reaches it, so that a test can compare the order of calls. The message handlers return
// different numbers (11, 22, 33), which shows in the caller's result which of them answered.
class CProbeWnd : public CWnd {
public:
    std::vector<std::string> log;
    bool deleteOnNcDestroy = false;
    // Points to a flag outside the object, since the object cannot be asked once it is gone. It
    // must be set whenever deleteOnNcDestroy is, as PostNcDestroy writes through it unchecked.
    bool* deleted = nullptr;

protected:
    afx_msg int OnCreate(LPCREATESTRUCTW cs) {
        log.push_back("create " + std::to_string(cs->cx));
        // The base's answer is passed on because it decides whether creation goes ahead; -1 from
        // WM_CREATE would end it.
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnLButtonDown(UINT flags, CPoint p) {
        log.push_back("down " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                      std::to_string(flags));
    }
    afx_msg LRESULT OnApp(WPARAM wp, LPARAM) {
        log.push_back("app " + std::to_string(wp));
        return 11;
    }
    afx_msg LRESULT OnRegistered(WPARAM wp, LPARAM lp) {
        log.push_back("registered " + std::to_string(wp + lp));
        return 22;
    }
    afx_msg void OnSingle() { log.push_back("command 100"); }
    afx_msg void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
    afx_msg void OnClicked() { log.push_back("clicked 300"); }
    // A notification handler gives its answer through the result pointer; the 33 becomes the
    // return value of SendMessage.
    afx_msg void OnNotifyTip(NMHDR* hdr, LRESULT* result) {
        log.push_back("notify " + std::to_string(hdr->idFrom));
        *result = 33;
    }
    afx_msg void OnDestroy() {
        log.push_back("destroy");
        CWnd::OnDestroy();
    }
    // The last call an object gets for its window, and so the place where it may delete itself.
    void PostNcDestroy() override {
        log.push_back("post nc destroy");
        if (deleteOnNcDestroy) {
            *deleted = true;
            // No member may be touched from here on, so the log entry and the flag are written
            // first.
            delete this;
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeWnd, CWnd)
ON_WM_CREATE()
ON_WM_LBUTTONDOWN()
ON_WM_DESTROY()
ON_MESSAGE(WM_APP, &CProbeWnd::OnApp)
ON_REGISTERED_MESSAGE(s_registered, &CProbeWnd::OnRegistered)
ON_COMMAND(100, &CProbeWnd::OnSingle)
ON_COMMAND_RANGE(200, 209, &CProbeWnd::OnRange)
ON_BN_CLICKED(300, &CProbeWnd::OnClicked)
ON_NOTIFY(0xFFFFFDEEu /* TTN_GETDISPINFOW */, 7, &CProbeWnd::OnNotifyTip)
END_MESSAGE_MAP()

// A derived map is searched before its base's.
class CDerivedProbe : public CProbeWnd {
protected:
    // Does not call the base's handler, so a log without an "app" entry proves that the search
    // stopped at this map.
    afx_msg LRESULT OnAppFirst(WPARAM, LPARAM) {
        log.push_back("derived app");
        return 44;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDerivedProbe, CProbeWnd)
ON_MESSAGE(WM_APP, &CDerivedProbe::OnAppFirst)
END_MESSAGE_MAP()

class MfcWindowTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // Windows and user state left by an earlier test are dropped before this one makes its
        // own.
        HxResetWindows();
        HxResetUserSystem();
        // The id of a registered message is known only at run time. The map entry names the
        // variable, which must be filled before a test sends the message.
        s_registered = RegisterWindowMessageW(u"HxMfcTestMessage");
    }
    void TearDown() override {
        // The windows go first, while the system that the base fixture takes down is still there.
        HxResetWindows();
        Win32Test::TearDown();
    }
};

TEST_F(MfcWindowTest, MessageMapsDispatchByKindAndFallBackToTheDefault) {
    CProbeWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"Probe", WS_POPUP, 10, 10, 300, 200, nullptr, nullptr));
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
    EXPECT_EQ(w.SendMessage(WM_APP, 5), 11);
    EXPECT_EQ(w.SendMessage(s_registered, 1, 2), 22);
    // The position is packed as two signed 16-bit halves, so -4 must come out as -4 and not as
    // 65532. MK_LBUTTON is the 1 at the end of the log entry.
    EXPECT_EQ(w.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-4, 9)), 0);
    // For WM_COMMAND the low word is the id and the high word the notification code; both must
    // match an entry.
    w.SendMessage(WM_COMMAND, MAKEWPARAM(100, 0), 0);
    w.SendMessage(WM_COMMAND, MAKEWPARAM(204, 0), 0);
    w.SendMessage(WM_COMMAND, MAKEWPARAM(210, 0), 0);  // outside the range: nobody
    w.SendMessage(WM_COMMAND, MAKEWPARAM(300, BN_CLICKED), 0);
    w.SendMessage(WM_COMMAND, MAKEWPARAM(300, 5), 0);  // another notification: nobody
    NMHDR hdr{w.m_hWnd, 7, 0xFFFFFDEEu};
    EXPECT_EQ(w.SendMessage(WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&hdr)), 33);
    // The code is the same but the id is 8, and the entry asks for 7, so the message falls through
    // to the default and its 0.
    hdr.idFrom = 8;
    EXPECT_EQ(w.SendMessage(WM_NOTIFY, 8, reinterpret_cast<LPARAM>(&hdr)), 0);
    // Unmapped messages get the window's default handling.
    w.SetWindowText(u"Hello");
    EXPECT_EQ(w.SendMessage(WM_GETTEXTLENGTH), 5);
    // The unmatched commands, the second notification and the text messages leave no trace here.
    EXPECT_EQ(w.log,
              (std::vector<std::string>{"create 300", "app 5", "registered 3", "down -4,9 1",
                                        "command 100", "range 204", "clicked 300", "notify 7"}));

    CDerivedProbe d;
    ASSERT_TRUE(d.CreateEx(0, nullptr, u"Derived", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    EXPECT_EQ(d.SendMessage(WM_APP, 1), 44);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(201, 0), 0);  // the base's entry still serves
    EXPECT_EQ(d.log, (std::vector<std::string>{"create 50", "derived app", "range 201"}));

    // The log is emptied so that the next comparison holds the two steps of destruction alone, in
    // their order.
    w.log.clear();
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_EQ(w.m_hWnd, nullptr);
    EXPECT_EQ(w.log, (std::vector<std::string>{"destroy", "post nc destroy"}));
}

TEST_F(MfcWindowTest, WindowObjectsLifeStylesAndPlacement) {
    // An object that deletes itself after its window is gone.
    bool deleted = false;
    auto* w = new CProbeWnd;
    w->deleteOnNcDestroy = true;
    w->deleted = &deleted;
    ASSERT_TRUE(w->CreateEx(0, nullptr, u"Self", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    // The handle is copied because w may not be used once the window is destroyed.
    HWND h = w->m_hWnd;
    // The plain API call is used on purpose: the object must learn of its window's end from the
    // messages, not from its own DestroyWindow.
    EXPECT_TRUE(::DestroyWindow(h));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);

    // A window no object owns gets a wrapper; Attach makes one its owner.
    HWND plain = ::CreateWindowExW(0, AfxRegisterWndClass(0), u"Plain", WS_POPUP, 0, 0, 200, 100,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
    // FromHandle makes a wrapper where there is no owner and finds the same one the second time.
    // The wrapper does not count as permanent.
    CWnd* wrapper = CWnd::FromHandle(plain);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->m_hWnd, plain);
    EXPECT_EQ(CWnd::FromHandle(plain), wrapper);

    CWnd owner;
    // Attach enters the object as the permanent one, so FromHandle now answers with it instead of
    // the wrapper.
    ASSERT_TRUE(owner.Attach(plain));
    EXPECT_EQ(CWnd::FromHandle(plain), &owner);
    // The result says whether a style bit changed, not whether the call worked, so repeating it
    // gives FALSE.
    EXPECT_TRUE(owner.ModifyStyleEx(0, WS_EX_LAYERED));
    EXPECT_FALSE(owner.ModifyStyleEx(0, WS_EX_LAYERED));  // no change
    EXPECT_EQ(owner.GetExStyle() & WS_EX_LAYERED, DWORD(WS_EX_LAYERED));
    EXPECT_TRUE(owner.ModifyStyle(0, WS_VISIBLE | WS_SYSMENU));
    EXPECT_EQ(owner.GetStyle() & WS_SYSMENU, DWORD(WS_SYSMENU));

    // Centred on the work area.
    owner.CenterWindow();
    RECT area, r;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    owner.GetWindowRect(&r);
    // Half of the space left over goes on each side: in an area 1000 wide starting at 0, a window
    // of 200 would stand at 400.
    EXPECT_EQ(r.left, area.left + (area.right - area.left - 200) / 2);
    EXPECT_EQ(r.top, area.top + (area.bottom - area.top - 100) / 2);
    // The wndTopMost object stands for the special insert-after handle; position and size are
    // ignored because of the flags.
    EXPECT_TRUE(owner.SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(owner.GetExStyle() & WS_EX_TOPMOST, DWORD(WS_EX_TOPMOST));
    // Detach gives the window back alive. Without it the handle would still belong to owner when
    // probe takes it over below.
    EXPECT_EQ(owner.Detach(), plain);

    // Subclassing routes the window's messages through the object's map; the old procedure
    // stays the default, and comes back when the object lets go.
    CProbeWnd probe;
    ASSERT_TRUE(probe.SubclassWindow(plain));
    EXPECT_EQ(::SendMessageW(plain, WM_APP, 3, 0), 11);
    EXPECT_EQ(::SendMessageW(plain, WM_GETTEXTLENGTH, 0, 0), 5);  // "Plain", by the old one
    EXPECT_EQ(probe.UnsubclassWindow(), plain);
    // The map is out of the way again, so WM_APP gets the default 0 and the log keeps its one
    // entry.
    EXPECT_EQ(::SendMessageW(plain, WM_APP, 3, 0), 0);
    EXPECT_EQ(probe.log, std::vector<std::string>{"app 3"});
    ::DestroyWindow(plain);
}

// A window that paints itself through CPaintDC with the GDI wrappers.
class CPainted : public CWnd {
protected:
    // Fills the window red, then limits drawing to two overlapping squares and fills blue.
    // Although the second fill asks for 100 by 100, only the union of the squares turns blue.
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        CBrush red(RGB(255, 0, 0));
        dc.FillRect(&client, &red);
        CRgn inner, hole, both;
        inner.CreateRectRgn(10, 10, 30, 30);
        hole.CreateRectRgn(20, 20, 40, 40);
        // CombineRgn needs an existing region to store its result in, so an empty one is made
        // first.
        both.CreateRectRgn(0, 0, 0, 0);
        both.CombineRgn(&inner, &hole, RGN_OR);
        dc.SelectClipRgn(&both);
        dc.FillSolidRect(0, 0, 100, 100, RGB(0, 0, 255));
        // A null region lifts the clip again.
        dc.SelectClipRgn(nullptr);
    }
    // TRUE reports the background as done, so the colours the test reads come from OnPaint alone.
    afx_msg BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPainted, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

TEST_F(MfcWindowTest, DeviceContextsAndGdiObjects) {
    CPainted w;
    ASSERT_TRUE(
        w.CreateEx(0, nullptr, u"Paint", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr));
    // Makes the window paint now; no message loop runs here that would deliver WM_PAINT before the
    // pixels are read.
    w.UpdateWindow();
    CClientDC dc(&w);
    EXPECT_EQ(dc.GetPixel(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(dc.GetPixel(15, 15), RGB(0, 0, 255));  // inside the combined region
    EXPECT_EQ(dc.GetPixel(35, 35), RGB(0, 0, 255));
    // At x = 35 the point is right of the first square, and at y = 12 it is above the second,
    // though it lies within the box around both.
    EXPECT_EQ(dc.GetPixel(35, 12), RGB(255, 0, 0));  // outside both parts

    CFont font;
    // The size is in tenths of a point: 90 is 9 points, and 9 * 96 / 72 = 12. The height is
    // negative because it measures the characters, not the line.
    ASSERT_TRUE(font.CreatePointFont(90, u"Segoe UI"));
    LOGFONTW lf{};
    ASSERT_GT(font.GetLogFont(&lf), 0);
    EXPECT_EQ(lf.lfHeight, -12);  // 9 points at 96 DPI
    CBitmap bitmap;
    // Made to match the window's DC. A fresh memory DC holds a monochrome bitmap, and one made to
    // match that would lose the colours.
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 40, 30));
    BITMAP bm{};
    ASSERT_GT(bitmap.GetBitmap(&bm), 0);
    EXPECT_EQ(bm.bmWidth, 40);
    EXPECT_EQ(bm.bmHeight, 30);
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(&dc));
    // The bitmap that was there before is kept and selected back, since a bitmap should not be
    // destroyed while a DC still holds it.
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.FillSolidRect(0, 0, 40, 30, RGB(0, 128, 0));
    EXPECT_TRUE(dc.BitBlt(0, 0, 4, 4, &memory, 0, 0, SRCCOPY));
    EXPECT_EQ(dc.GetPixel(1, 1), RGB(0, 128, 0));
    memory.SelectObject(old);
    // A layered window's picture from a memory DC.
    CWnd layered;
    // Placed at (200, 100), clear of the 64 by 64 window at the origin, so that the screen pixel
    // checked below can only be its own.
    ASSERT_TRUE(layered.CreateEx(WS_EX_LAYERED, nullptr, u"Layered", WS_POPUP | WS_VISIBLE, 200,
                                 100, 40, 30, nullptr, nullptr));
    POINT dst{200, 100}, src{0, 0};
    SIZE size{40, 30};
    // Constant alpha 255 with no alpha format makes the picture opaque and ignores the alpha bytes
    // of the bitmap; hence the full FF in the composed pixel.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
    old = memory.SelectObject(&bitmap);
    EXPECT_TRUE(
        layered.UpdateLayeredWindow(nullptr, &dst, &size, &memory, &src, 0, &blend, ULW_ALPHA));
    memory.SelectObject(old);
    auto screen = HxComposeScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Pixel(210, 110), 0xFF008000u);
    layered.DestroyWindow();

    CDC* got = w.GetDC();
    ASSERT_NE(got, nullptr);
    // The 4 by 4 copy made earlier covers (2, 2) but not (5, 5), which is still red from painting.
    EXPECT_EQ(got->GetPixel(2, 2), RGB(0, 128, 0));
    EXPECT_EQ(got->GetPixel(5, 5), RGB(255, 0, 0));
    w.ReleaseDC(got);
}

// --- Dialogs ------------------------------------------------------------------------------------

LRESULT CALLBACK TestLabelProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // Answers that the control wants no keys for itself, which leaves Return and Escape to the
    // dialog.
    if (m == WM_GETDLGCODE)
        return 0;
    return DefWindowProcW(h, m, wp, lp);
}

// Drives itself so that DoModal returns without a user. OnInitDialog posts WM_APP, the modal loop
// delivers it to OnStart, and that either ends the dialog with endWith or injects keys that must
// end it.
class CVolumeDialog : public CDialog {
public:
    explicit CVolumeDialog(CWnd* parent) : CDialog(IDD_TEST, parent) {}
    std::vector<std::string> log;
    // Taken while the dialog starts, because the owner is enabled again by the time DoModal has
    // returned.
    BOOL ownerEnabled = TRUE;
    int endWith = 77;
    bool swallowReturn = false;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ownerEnabled = m_pParentWnd ? m_pParentWnd->IsWindowEnabled() : TRUE;
        log.push_back("init");
        // Posted rather than sent, so OnStart runs from the loop after initialization is complete.
        PostMessage(WM_APP);
        return TRUE;
    }
    // TRUE means the message is dealt with and goes no further; the rest is left to the base,
    // which turns Escape into a cancel.
    BOOL PreTranslateMessage(MSG* pMsg) override {
        // As a skinned dialog does: Return never ends it.
        if (swallowReturn && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN)
            return TRUE;
        return CDialog::PreTranslateMessage(pMsg);
    }

protected:
    afx_msg LRESULT OnStart(WPARAM, LPARAM) {
        log.push_back("start");
        if (swallowReturn) {
            // Return comes first: if it got through, the log would show "ok" and the dialog would
            // end before Escape had its turn.
            for (UINT vk : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
                HxInjectKey(vk, true);
                HxInjectKey(vk, false);
            }
        } else {
            EndDialog(endWith);
        }
        return 0;
    }
    // Logs before calling the base, which ends the dialog.
    void OnOK() override {
        log.push_back("ok");
        CDialog::OnOK();
    }
    void OnCancel() override {
        log.push_back("cancel");
        CDialog::OnCancel();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CVolumeDialog, CDialog)
ON_MESSAGE(WM_APP, &CVolumeDialog::OnStart)
END_MESSAGE_MAP()

class MfcDialogTest : public MfcWindowTest {
protected:
    // The window class has to exist before a window of it can be created, so it is registered
    // here, after the base's reset and ahead of the tests' dialogs.
    void SetUp() override {
        MfcWindowTest::SetUp();
        WNDCLASSW wc{};
        wc.lpfnWndProc = TestLabelProc;
        wc.lpszClassName = u"HxTestLabel";
        ASSERT_TRUE(RegisterClassW(&wc));
    }
};

TEST_F(MfcDialogTest, DoModalDisablesTheOwnerAndAnswersTheEndDialogValue) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                               nullptr));
    CVolumeDialog dlg(&owner);
    // The 77 is the dialog's endWith, passed to EndDialog by OnStart.
    EXPECT_EQ(dlg.DoModal(), 77);
    EXPECT_FALSE(dlg.ownerEnabled);
    // The owner must be usable again afterwards, or it would stay dead to input.
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "start"}));

    // Keys through the PreTranslateMessage chain: Return swallowed, Escape cancels.
    CVolumeDialog skinned(&owner);
    skinned.swallowReturn = true;
    // IDCANCEL comes from the base's OnCancel; endWith plays no part on this path.
    EXPECT_EQ(skinned.DoModal(), IDCANCEL);
    EXPECT_EQ(skinned.log, (std::vector<std::string>{"init", "start", "cancel"}));

    // Without a template the box cannot be made.
    CDialog missing(999u, &owner);
    // A failed creation gives -1, which no dialog button uses, and must not leave the owner
    // disabled.
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_TRUE(owner.IsWindowEnabled());
    owner.DestroyWindow();
}

TEST_F(MfcDialogTest, ModelessDialogsFromTheTemplate) {
    CVolumeDialog dlg(nullptr);
    dlg.endWith = 5;
    ASSERT_TRUE(dlg.Create(IDD_TEST));
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_hWnd), &dlg);
    CWnd* label = dlg.GetDlgItem(IDC_LABEL);
    ASSERT_NE(label, nullptr);
    WCHAR text[16];
    label->GetWindowText(text, 16);
    EXPECT_EQ(std::u16string(text), u"Volume:");
    EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));
    // The posted WM_APP is still waiting, as the test runs no loop, so "start" is missing and
    // endWith goes unused.
    EXPECT_EQ(dlg.log, std::vector<std::string>{"init"});
    // The OK button reaches OnOK by way of the command. Ending a modeless dialog does not destroy
    // it, so DestroyWindow below still has a window to remove.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "ok"}));
    EXPECT_TRUE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// --- The application
// ------------------------------------------------------------------------------

class CTestApp : public CWinApp {
public:
    std::vector<std::string> log;
    INT_PTR dialogResult = 0;
    // Does all its work in a modal dialog and returns FALSE, which takes AfxWinMain past the
    // message loop and straight to ExitInstance.
    BOOL InitInstance() override {
        log.push_back("init");
        WNDCLASSW wc{};
        wc.lpfnWndProc = TestLabelProc;
        wc.lpszClassName = u"HxTestLabel";
        // The result is not checked, as the fixture has already registered a class of this name.
        RegisterClassW(&wc);
        AfxEnableControlContainer();
        CVolumeDialog dlg(nullptr);
        dlg.endWith = 3;
        // Points to a local object, so it must be cleared when the dialog's window goes; the test
        // checks for null after the run.
        m_pMainWnd = &dlg;
        dialogResult = dlg.DoModal();
        return FALSE;  // no message loop of its own
    }
    // The base's answer is dropped; the 9 returned here becomes the exit code of the program.
    int ExitInstance() override {
        log.push_back("exit");
        CWinApp::ExitInstance();
        return 9;
    }
};

TEST_F(MfcDialogTest, TheApplicationRunsItsDialogAndExits) {
    // Constructing the object is enough to make it the application that AfxGetApp and AfxWinMain
    // find.
    CTestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    // The program's image carries the fixture's resources under the host's image name.
    HANDLE p = HxStartProgram(u"C:\\Program Files\\App\\hxhost.exe", u"", [&]() -> DWORD {
        return DWORD(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW));
    });
    ASSERT_NE(p, nullptr);
    // The program has to be over before app is looked at, because its log and result are written
    // there without a lock.
    WaitForSingleObject(p, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    CloseHandle(p);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(app.dialogResult, 3);
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "exit"}));
    EXPECT_EQ(app.m_pMainWnd, nullptr);  // the main window went with its dialog
}

TEST_F(MfcWindowTest, WorkerThreadObjectsDeleteThemselves) {
    // The thread function is a lambda without captures, as a plain function pointer is needed, so
    // it reaches the event through a static.
    static HANDLE s_done;
    s_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started suspended, so that the object can be examined before the thread runs and deletes it.
    CWinThread* t = AfxBeginThread(
        [](LPVOID) -> UINT {
            SetEvent(s_done);
            return 0;
        },
        nullptr, THREAD_PRIORITY_ABOVE_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_bAutoDelete);
    EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_ABOVE_NORMAL);
    // The value 7 is not a valid priority for an ordinary process, so the call must fail and
    // report the parameter.
    EXPECT_FALSE(t->SetThreadPriority(7));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The object closes its own handle when it is deleted. A duplicate stays valid for the wait,
    // and once the thread is resumed through it, t may not be used.
    HANDLE original = t->m_hThread, copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ResumeThread(copy);
    EXPECT_EQ(WaitForSingleObject(copy, INFINITE), WAIT_OBJECT_0);
    // The object is gone with its handle.
    EXPECT_FALSE(CloseHandle(original));
    CloseHandle(copy);
    CloseHandle(s_done);
}

// The message loop offers each message to the window's PreTranslateMessage chain up to the
// main window; the main window going away ends the loop.
std::vector<std::string>* g_chain = nullptr;

// The first link of the chain. It notes each key it is offered and lets it pass; OnKeyDown then
// shows whether the key was really dispatched.
class CChainChild : public CWnd {
public:
    BOOL PreTranslateMessage(MSG* m) override {
        if (m->message == WM_KEYDOWN)
            g_chain->push_back("child " + std::string(1, char(m->wParam)));
        return FALSE;
    }

protected:
    afx_msg void OnKeyDown(UINT key, UINT, UINT) {
        g_chain->push_back("dispatched " + std::string(1, char(key)));
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CChainChild, CWnd)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

class CChainMain : public CWnd {
public:
    // Sees a key only after the child has let it pass. For 'Q' it destroys its own window and
    // returns TRUE, so the key is not dispatched to the child that went with it.
    BOOL PreTranslateMessage(MSG* m) override {
        if (m->message != WM_KEYDOWN)
            return FALSE;
        g_chain->push_back("main " + std::string(1, char(m->wParam)));
        if (m->wParam == 'Q') {
            DestroyWindow();
            return TRUE;
        }
        return FALSE;
    }
};

// The windows are members, so their objects outlive the loop and the test can still check that the
// handles were cleared.
class CRunApp : public CWinApp {
public:
    CChainMain main;
    CChainChild child;
    BOOL InitInstance() override {
        if (!main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                           nullptr) ||
            !child.Create(nullptr, u"Child", WS_VISIBLE, CRect(10, 10, 100, 50), &main, 1))
            return FALSE;
        m_pMainWnd = &main;
        // Keys go to the window with the focus, so it must be set before they are injected; they
        // then wait in the queue until the loop starts.
        child.SetFocus();
        for (UINT vk : {UINT('A'), UINT('Q')})
            HxInjectKey(vk, true);
        // TRUE lets AfxWinMain enter the message loop, unlike the dialog application above.
        return TRUE;
    }
    int ExitInstance() override {
        g_chain->push_back("exit");
        return 4;
    }
};

TEST_F(MfcWindowTest, TheApplicationsLoopOffersMessagesToThePreTranslateChain) {
    std::vector<std::string> chain;
    // Set before the program starts, since the windows write through it unchecked, and cleared
    // only after app has left its block.
    g_chain = &chain;
    {
        CRunApp app;
        HANDLE p = HxStartProgram(u"C:\\App\\App.exe", u"", []() -> DWORD {
            return DWORD(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW));
        });
        ASSERT_NE(p, nullptr);
        WaitForSingleObject(p, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(p, &code);
        CloseHandle(p);
        EXPECT_EQ(code, 4u);
        EXPECT_EQ(app.main.m_hWnd, nullptr);
        EXPECT_EQ(app.child.m_hWnd, nullptr);
    }
    // 'A' is refused by both windows and then dispatched. 'Q' is taken by the main window, so
    // there is no "dispatched Q" and the exit follows directly.
    EXPECT_EQ(chain, (std::vector<std::string>{"child A", "main A", "dispatched A", "child Q",
                                               "main Q", "exit"}));
    g_chain = nullptr;
}

// A stand-in for the tool-tip control where the system has none: it keeps its tools.
std::vector<TOOLINFOW> g_tools;
// Reads lp as a tool only in the messages that carry one; elsewhere ti may be null, which does no
// harm as long as it is not followed.
LRESULT CALLBACK FakeToolTipProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
    // A tool is known by its window and id together, so both must agree for a deletion to find it.
    auto same = [&](const TOOLINFOW& t) { return t.hwnd == ti->hwnd && t.uId == ti->uId; };
    switch (m) {
        case TTM_ADDTOOLW:
            // The structure's size tells its layout, so another size is refused before anything is
            // copied.
            if (ti->cbSize != sizeof(TOOLINFOW))
                return FALSE;
            g_tools.push_back(*ti);
            return TRUE;
        case TTM_DELTOOLW:
            g_tools.erase(std::remove_if(g_tools.begin(), g_tools.end(), same), g_tools.end());
            return 0;
        case TTM_GETTOOLCOUNT:
            return LRESULT(g_tools.size());
        default:
            return DefWindowProcW(h, m, wp, lp);
    }
}

TEST_F(MfcWindowTest, ToolTipControlWrapperAddsAndDeletesTools) {
    g_tools.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = FakeToolTipProc;
    wc.lpszClassName = TOOLTIPS_CLASSW;
    // Registration fails if the system has a tool-tip class of its own. The real control then
    // serves, g_tools stays empty, and the detailed checks below are skipped.
    const bool fake = RegisterClassW(&wc) != 0;
    CWnd parent, child;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"Parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200,
                                nullptr, nullptr));
    ASSERT_TRUE(child.Create(nullptr, u"Child", WS_VISIBLE, CRect(0, 0, 50, 50), &parent, 9));
    CToolTipCtrl tip;
    ASSERT_TRUE(tip.Create(&parent));
    EXPECT_EQ(tip.GetOwner()->GetSafeHwnd(), parent.m_hWnd);
    const CRect area(10, 10, 60, 30);
    EXPECT_TRUE(tip.AddTool(&parent, u"Volume", &area, 5));
    // Without a rectangle the tool is the child window: its handle becomes the id, TTF_IDISHWND
    // says so, and the tool's window is the parent.
    EXPECT_TRUE(tip.AddTool(&child));  // the child window itself, text by callback
    // A tool with a rectangle needs an id other than zero, so this one is refused and the count
    // stays at 2.
    EXPECT_FALSE(tip.AddTool(&parent, u"No id", &area, 0));
    EXPECT_EQ(tip.GetToolCount(), 2);
    if (fake) {
        EXPECT_EQ(g_tools[0].hwnd, parent.m_hWnd);
        EXPECT_EQ(g_tools[0].uId, 5u);
        EXPECT_EQ(CRect(g_tools[0].rect), area);
        EXPECT_EQ(g_tools[1].uFlags & TTF_IDISHWND, UINT(TTF_IDISHWND));
        EXPECT_EQ(g_tools[1].hwnd, parent.m_hWnd);
        EXPECT_EQ(g_tools[1].uId, reinterpret_cast<UINT_PTR>(child.m_hWnd));
        EXPECT_EQ(g_tools[1].lpszText, LPSTR_TEXTCALLBACKW);
    }
    tip.DelTool(&parent, 5);
    EXPECT_EQ(tip.GetToolCount(), 1);
    // DelTool has to form the same pair of parent and child handle that AddTool did, or the tool
    // would stay in the list.
    tip.DelTool(&child);
    EXPECT_EQ(tip.GetToolCount(), 0);
    tip.DestroyWindow();
    parent.DestroyWindow();
}

}  // namespace
