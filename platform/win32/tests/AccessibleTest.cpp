// oleacc over real windows: the window object's parts in Windows' order, the client's child
// windows, the notification area's buttons named by their tips at their screen rectangles, and
// the strings and variants the calls hand out; a window's own object through WM_GETOBJECT, whose
// calls from another thread run on the window's thread.
#include <atomic>
#include <thread>

#include <hxuser.h>
#include <oleacc.h>
#include <shellapi.h>

#include "Win32Fixture.h"

namespace {

// Passes every message on, so a window of this class offers no accessible object of its own and a
// test sees the standard ones.
LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

// Base fixture: each test gets a freshly registered window class and one hidden owner window, and
// may start the shell itself.
class AccessibleTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // Runs before the registration below, which would return 0 and stop the setup if the class
        // were still registered from an earlier test.
        HxResetWindows();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = u"HxAccPlain";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        owner_ = CreateWindowExW(0, u"HxAccPlain", u"Owner", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // Runs for every test, including those that never called HxShellStart. The base class
        // comes last, mirroring SetUp.
        HxShellStop();
        HxResetWindows();
        Win32Test::TearDown();
    }
    void AddIcon(UINT id, const std::u16string& tip) {
        // Zeroed first, so the characters copied into szTip are followed by a terminator. The tip
        // must be shorter than that array, since std::copy checks no bound.
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof(d);
        d.hWnd = owner_;
        d.uID = id;
        d.uFlags = NIF_ICON | NIF_TIP;
        d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        std::copy(tip.begin(), tip.end(), d.szTip);
        // A failed ASSERT returns from this helper only; the calling test records the failure but
        // goes on.
        ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    }
    // Together with the uID it identifies an icon; it is also the window that lends its text to
    // the objects in some later tests.
    HWND owner_ = nullptr;
};

// One step of the walk: the child at `position`, as an object.
IAccessible* Step(IAccessible* from, LONG position) {
    // Returns a reference the caller must release, or null when the step can't be made. The
    // position counts from 0 and must not be negative.
    LONG count = 0;
    // With no children, even position 0 ends here, so the vector below has at least one element.
    if (FAILED(from->get_accChildCount(&count)) || position >= count)
        return nullptr;
    // Fetches all the children, not just the wanted one, so that the index in the array is the
    // position itself.
    std::vector<VARIANT> children(static_cast<size_t>(count));
    LONG got = 0;
    if (FAILED(AccessibleChildren(from, 0, count, children.data(), &got)) || got != count)
        return nullptr;
    IAccessible* next = nullptr;
    VARIANT& v = children[size_t(position)];
    // A child arrives either as an object or as a bare number. For a number the parent is asked
    // once more; if it answers S_FALSE the child is a simple element and the result stays null.
    if (v.vt == VT_DISPATCH)
        v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
    else if (v.vt == VT_I4) {
        IDispatch* d = nullptr;
        if (from->get_accChild(v, &d) == S_OK && d) {
            d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
            d->Release();
        }
    }
    // Releases the chosen child as well; the result survives because QueryInterface gave it a
    // reference of its own.
    for (VARIANT& c : children)
        VariantClear(&c);
    return next;
}

// The rectangle of the button named `name` under the object reached from `window` by `path`.
bool IconRect(HWND window, std::vector<LONG> path, const std::u16string& name, RECT* out) {
    // Walks down `path` one Step at a time, then looks for the name among the numbered children of
    // the object it ends on. Path positions count from 0, child ids from 1.
    IAccessible* acc = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible,
                                          reinterpret_cast<void**>(&acc))) ||
        !acc)
        return false;
    for (LONG p : path) {
        IAccessible* next = Step(acc, p);
        // The parent is dropped as soon as the step is made, so exactly one reference is held at a
        // time and the early return below has nothing left to release.
        acc->Release();
        if (!next)
            return false;
        acc = next;
    }
    LONG count = 0;
    acc->get_accChildCount(&count);
    bool found = false;
    // Id 0 would mean the object itself, so the search runs from 1 to count inclusive and stops at
    // the first match that has a location.
    for (LONG id = 1; id <= count && !found; ++id) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = id;
        BSTR n = nullptr;
        if (acc->get_accName(v, &n) == S_OK && n && name == n) {
            LONG x, y, cx, cy;
            // accLocation gives a corner and a size, while RECT wants edges: x = 50 with cx = 300
            // becomes left 50, right 350.
            found = acc->accLocation(&x, &y, &cx, &cy, v) == S_OK;
            *out = RECT{x, y, x + cx, y + cy};
        }
        // Also reached when no name came back; freeing a null BSTR does nothing.
        SysFreeString(n);
    }
    acc->Release();
    return found;
}

// Compares the rectangles found through the accessible objects with those the shell reports for
// the same icons, with the bar on each of the four edges.
TEST_F(AccessibleTest, TheWalkReachesTheIconOnEveryEdge) {
    HxShellStart();
    AddIcon(484, u"Tervel Audio Center");
    AddIcon(9, u"Another program");
    HWND bar = FindWindowW(u"Shell_TrayWnd", nullptr);
    HWND notify = FindWindowExW(bar, nullptr, u"TrayNotifyWnd", nullptr);
    HWND pager = FindWindowExW(notify, nullptr, u"SysPager", nullptr);
    HWND toolbar = FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr);
    ASSERT_NE(toolbar, nullptr);
    for (UINT edge : {ABE_BOTTOM, ABE_TOP, ABE_LEFT, ABE_RIGHT}) {
        // Moving the bar moves the buttons, so the expected rectangles are read again after each
        // move.
        HxShellSetEdge(edge);
        RECT want, second, viaPager{}, viaToolbar{};
        ASSERT_TRUE(HxTrayIconRect(owner_, 484, &want));
        ASSERT_TRUE(HxTrayIconRect(owner_, 9, &second));
        // Position 3 of a window object is its client. From the pager, 3 is its client, 0 the
        // toolbar's window object and the last 3 the toolbar's client, which holds the buttons.
        // Starting at the toolbar leaves just that last step.
        EXPECT_TRUE(IconRect(pager, {3, 0, 3}, u"Tervel Audio Center", &viaPager)) << edge;
        EXPECT_TRUE(IconRect(toolbar, {3}, u"Tervel Audio Center", &viaToolbar)) << edge;
        for (const RECT& got : {viaPager, viaToolbar}) {
            EXPECT_EQ(got.left, want.left) << edge;
            EXPECT_EQ(got.top, want.top) << edge;
            EXPECT_EQ(got.right, want.right) << edge;
            EXPECT_EQ(got.bottom, want.bottom) << edge;
        }
        // A second icon shows that the match goes by name and doesn't simply return the first
        // button.
        RECT other{};
        EXPECT_TRUE(IconRect(toolbar, {3}, u"Another program", &other));
        EXPECT_EQ(other.left, second.left);
        EXPECT_EQ(other.top, second.top);
        // Here the path is good but every button's name is tried without a match.
        EXPECT_FALSE(IconRect(toolbar, {3}, u"Nobody", &other));
    }
    // A path that leaves the children ends the walk.
    RECT none;
    EXPECT_FALSE(IconRect(pager, {3, 1, 3}, u"Tervel Audio Center", &none));
    // A window object has seven parts at positions 0 to 6, so 7 is the first one past the end.
    EXPECT_FALSE(IconRect(pager, {7}, u"Tervel Audio Center", &none));
}

TEST_F(AccessibleTest, WindowObjectPartsAndClient) {
    HWND top = CreateWindowExW(0, u"HxAccPlain", u"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60,
                               300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND a = CreateWindowExW(0, u"HxAccPlain", u"First", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top,
                             nullptr, nullptr, nullptr);
    // Created after "First", so it lies in front of it; the order of names checked further down
    // depends on this.
    HWND b = CreateWindowExW(0, u"HxAccPlain", u"Second", WS_CHILD | WS_VISIBLE, 5, 40, 50, 20, top,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    IAccessible* w = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(top, OBJID_WINDOW, IID_IAccessible,
                                         reinterpret_cast<void**>(&w)),
              S_OK);
    LONG n = 0;
    ASSERT_EQ(w->get_accChildCount(&n), S_OK);
    EXPECT_EQ(n, 7);
    VARIANT kids[7];
    LONG got = 0;
    // Asking for exactly as many children as there are gives S_OK; asking for more gives S_FALSE,
    // as the client's children show below.
    EXPECT_EQ(AccessibleChildren(w, 0, 7, kids, &got), S_OK);
    EXPECT_EQ(got, 7);
    // The array index is the position that Step takes, so the 3 in the icon paths is the
    // ROLE_SYSTEM_CLIENT entry here. The menu bar and scroll bar roles each occur twice, so a role
    // alone doesn't identify a part.
    const LONG roles[7] = {ROLE_SYSTEM_MENUBAR, ROLE_SYSTEM_TITLEBAR,  ROLE_SYSTEM_MENUBAR,
                           ROLE_SYSTEM_CLIENT,  ROLE_SYSTEM_SCROLLBAR, ROLE_SYSTEM_SCROLLBAR,
                           ROLE_SYSTEM_GRIP};
    // Child id 0 addresses the object itself rather than one of its children; the calls below
    // reuse this variant.
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(kids[i].vt, VT_DISPATCH);
        IAccessible* part = nullptr;
        ASSERT_EQ(
            kids[i].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&part)),
            S_OK);
        VARIANT role;
        ASSERT_EQ(part->get_accRole(self, &role), S_OK);
        EXPECT_EQ(role.vt, VT_I4);
        EXPECT_EQ(role.lVal, roles[i]) << i;
        // Gives back only the reference from QueryInterface; the one in `kids` lasts until the
        // array is cleared, since the title bar and client are fetched from it again.
        part->Release();
    }
    // The title bar is named by the window's text and lies on top of it; the client below it
    // holds the child windows, front first.
    IAccessible* title = nullptr;
    kids[1].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&title));
    BSTR name = nullptr;
    ASSERT_EQ(title->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Main");
    // The length leaves out the terminator: "Main" counts 4.
    EXPECT_EQ(SysStringLen(name), 4u);
    SysFreeString(name);
    LONG x, y, cx, cy;
    ASSERT_EQ(title->accLocation(&x, &y, &cx, &cy, self), S_OK);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(cx, 300);
    title->Release();
    IAccessible* client = nullptr;
    kids[3].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&client));
    ASSERT_EQ(client->accLocation(&x, &y, &cx, &cy, self), S_OK);
    // GetClientRect starts at 0,0, so its bottom is the height but its corner says nothing about
    // the screen; ClientToScreen supplies that.
    RECT c;
    GetClientRect(top, &c);
    POINT o{0, 0};
    ClientToScreen(top, &o);
    EXPECT_EQ(x, o.x);
    EXPECT_EQ(y, o.y);
    EXPECT_EQ(cy, c.bottom);
    VARIANT windows[4];
    // Four slots for two children: the call fills two, sets `got` to 2 and reports the shortfall
    // as S_FALSE.
    EXPECT_EQ(AccessibleChildren(client, 0, 4, windows, &got), S_FALSE);
    ASSERT_EQ(got, 2);
    std::vector<std::u16string> names;
    for (int i = 0; i < got; ++i) {
        ASSERT_EQ(windows[i].vt, VT_DISPATCH);
        IAccessible* child = nullptr;
        windows[i].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child));
        BSTR s = nullptr;
        child->get_accName(self, &s);
        // The vector copies the text, so the BSTR can be freed straight after.
        names.push_back(s);
        SysFreeString(s);
        child->Release();
        // Releases the child and marks the slot empty, which leaves the array ready for the next
        // call.
        VariantClear(&windows[i]);
        EXPECT_EQ(windows[i].vt, VT_EMPTY);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Second", u"First"}));
    // From the second child on.
    EXPECT_EQ(AccessibleChildren(client, 1, 1, windows, &got), S_OK);
    EXPECT_EQ(got, 1);
    VariantClear(&windows[0]);
    client->Release();
    for (VARIANT& k : kids)
        VariantClear(&k);
    w->Release();
    (void)a;
    // Bad arguments.
    void* p = nullptr;
    EXPECT_EQ(AccessibleObjectFromWindow(reinterpret_cast<HWND>(0x1234), OBJID_WINDOW,
                                         IID_IAccessible, &p),
              E_INVALIDARG);
    // The ids of a window's parts run downwards from OBJID_WINDOW, which is 0, to the size grip's;
    // one less is outside them.
    EXPECT_EQ(AccessibleObjectFromWindow(top, DWORD(OBJID_SIZEGRIP) - 1, IID_IAccessible, &p),
              E_INVALIDARG);
    static const GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(AccessibleObjectFromWindow(top, OBJID_WINDOW, other, &p), E_NOINTERFACE);
    // None of the three failed calls may leave a pointer behind.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(AccessibleChildren(nullptr, 0, 1, windows, &got), E_INVALIDARG);
    // Destroys the two child windows along with it.
    DestroyWindow(top);
}

TEST_F(AccessibleTest, StringsAndVariants) {
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // The terminator sits just past the counted characters and is readable.
    EXPECT_EQ(s[3], 0);
    // A null source with a length still allocates: two characters are counted, though nothing is
    // copied into them. A null source without a length, below, gives null.
    BSTR e = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(e), 2u);
    SysFreeString(e);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant now owns the string, so `s` must not be freed separately.
    v.bstrVal = s;
    EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string (the sanitizer watches)
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// A window's own object: answers for itself and one child object, and tells on which thread
// each call ran. Its name comes from a window of the thread that asked (a send back to it).
struct ThreadLog {
    // Stays 0 while every call is on the right thread; otherwise it holds the id of the last wrong
    // one. The fields are atomic because the objects may write them on one thread while the test
    // reads them on another.
    std::atomic<DWORD> wrongThread{0};  // calls that ran on another thread than the object's
    // Counts only the methods that call Note; AddRef and most of the stubs don't.
    std::atomic<int> calls{0};
    // Goes up in the constructor and down on the final Release, so a value above 0 after a test
    // means a leaked reference.
    std::atomic<int> alive{0};
};

class OwnObject final : public IAccessible {
public:
    // The new object carries one reference, which belongs to whoever created it. `thread` is the
    // thread its calls are expected on, and the log must outlive the object.
    OwnObject(ThreadLog* log, DWORD thread, HWND nameFrom, bool child)
        : log_(log), thread_(thread), nameFrom_(nameFrom), child_(child) {
        ++log_->alive;
    }
    HRESULT QueryInterface(REFIID riid, void** out) override {
        Note();
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override {
        // Has to come before the count drops: once the object is deleted, its log pointer is gone
        // with it.
        Note();
        // Kept in a local because refs_ can't be read after the delete.
        const LONG n = --refs_;
        if (n == 0) {
            --log_->alive;
            delete this;
        }
        return ULONG(n);
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // A child makes a new top object on each call and hands its first reference to the caller. The
    // top object has no parent and says so with null and S_FALSE.
    HRESULT get_accParent(IDispatch** out) override {
        Note();
        *out = child_ ? new OwnObject(log_, thread_, nameFrom_, false) : nullptr;
        return child_ ? S_OK : S_FALSE;
    }
    HRESULT get_accChildCount(LONG* n) override {
        Note();
        *n = child_ ? 0 : 2;
        return S_OK;
    }
    HRESULT get_accChild(VARIANT v, IDispatch** out) override {
        Note();
        *out = nullptr;
        // Valid ids are 1 and 2, matching the count of 2 above; the child object has none, and id
        // 0 is refused too.
        if (child_ || v.vt != VT_I4 || v.lVal < 1 || v.lVal > 2)
            return E_INVALIDARG;
        if (v.lVal == 1)
            return S_FALSE;  // a simple element
        *out = new OwnObject(log_, thread_, nameFrom_, true);
        return S_OK;
    }
    HRESULT get_accName(VARIANT, BSTR* out) override {
        Note();
        char16_t text[32] = {};
        // The asking thread must take sent messages while it waits for this call; otherwise the
        // two threads would wait for each other.
        GetWindowTextW(nameFrom_, text, 32);  // a send back to the asking thread's window
        std::u16string name = child_ ? u"child of " : u"";
        name += text;
        *out = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT get_accValue(VARIANT, BSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accDescription(VARIANT, BSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accRole(VARIANT, VARIANT* out) override {
        Note();
        out->vt = VT_I4;
        out->lVal = child_ ? ROLE_SYSTEM_COMBOBOX : ROLE_SYSTEM_DIALOG;
        return S_OK;
    }
    HRESULT get_accState(VARIANT, VARIANT* out) override {
        // Empties the variant even though the call isn't implemented, so the caller can clear it
        // regardless.
        VariantInit(out);
        return E_NOTIMPL;
    }
    HRESULT get_accHelp(VARIANT, BSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accHelpTopic(BSTR*, VARIANT, LONG*) override { return E_NOTIMPL; }
    HRESULT get_accKeyboardShortcut(VARIANT, BSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accFocus(VARIANT* out) override {
        Note();
        out->vt = VT_DISPATCH;  // the child has the focus
        // The reference from `new` moves into the variant, and the caller gives it back with
        // VariantClear.
        out->pdispVal = child_ ? nullptr : new OwnObject(log_, thread_, nameFrom_, true);
        return child_ ? S_FALSE : S_OK;
    }
    HRESULT get_accSelection(VARIANT* out) override {
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT get_accDefaultAction(VARIANT, BSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT accLocation(LONG*, LONG*, LONG*, LONG*, VARIANT) override { return E_NOTIMPL; }
    HRESULT accNavigate(LONG, VARIANT, VARIANT* out) override {
        VariantInit(out);
        return E_NOTIMPL;
    }
    HRESULT accHitTest(LONG, LONG, VARIANT* out) override {
        VariantInit(out);
        return E_NOTIMPL;
    }
    HRESULT accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT, BSTR value) override {
        Note();
        // Accepts any text except null or an empty string, so a caller can tell from the result
        // whether its string arrived.
        return value && value[0] ? S_OK : E_INVALIDARG;
    }

private:
    // Private, so an object can't live on the stack or be deleted from outside; Release is the one
    // way it ends.
    ~OwnObject() = default;
    void Note() {
        ++log_->calls;
        if (GetCurrentThreadId() != thread_)
            log_->wrongThread = GetCurrentThreadId();
    }
    ThreadLog* log_;
    DWORD thread_;
    HWND nameFrom_;
    bool child_;
    std::atomic<LONG> refs_{1};
};

// Shared by the window procedure and the tests. SetUp resets the two call fields but not `alive`,
// which must return to 0 by itself.
ThreadLog g_log;
// Read when a window is asked for its object, so it must be set before that request.
HWND g_nameFrom = nullptr;

// Answers only for the client; a request for any other part falls through to the default handling,
// so the window object stays standard.
LRESULT OwnObjectProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // Compares the low 32 bits only: OBJID_CLIENT is negative, and in a 64-bit LPARAM its upper
    // half may or may not carry the sign.
    if (m == WM_GETOBJECT && DWORD(lp) == DWORD(OBJID_CLIENT)) {
        auto* object = new OwnObject(&g_log, GetCurrentThreadId(), g_nameFrom, false);
        const LRESULT r = LresultFromObject(IID_IAccessible, wp, object);
        // The result holds a reference of its own, so the creator's is given up here; keeping it
        // would leave the object alive after the test.
        object->Release();
        return r;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// A window of a thread of its own, with the window's own object; the thread pumps its
// messages until told to quit.
class WindowThread {
public:
    WindowThread() {
        // Started in the constructor's body, when ready_, window_ and id_ are already initialised;
        // they are declared after thread_, and the thread writes to them.
        thread_ = std::thread([this] {
            window_ = CreateWindowExW(0, u"HxAccOwn", u"Theirs", WS_POPUP | WS_VISIBLE, 0, 0, 40,
                                      40, nullptr, nullptr, nullptr, nullptr);
            id_ = GetCurrentThreadId();
            // Set last: once the constructor sees it, window_ and id_ are written and visible to
            // the creating thread.
            ready_ = true;
            MSG m;
            // Ends both on WM_QUIT, which returns 0, and on an error, which returns -1. Calls sent
            // from other threads are also served while this waits.
            while (GetMessageW(&m, nullptr, 0, 0) > 0)
                DispatchMessageW(&m);
            // A window can be destroyed only by the thread that created it, so this belongs here
            // and not in Stop.
            DestroyWindow(window_);
        });
        while (!ready_.load())
            std::this_thread::yield();
    }
    ~WindowThread() { Stop(); }
    void Stop() {
        // Lets a test stop the thread early; the destructor's second call then finds nothing to
        // join.
        if (!thread_.joinable())
            return;
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }
    DWORD id() const { return id_; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    HWND window_ = nullptr;
    DWORD id_ = 0;
};

// Holds a plain number and owns nothing, so callers can pass it on without clearing it.
VARIANT Child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// Returns "(none)" both for a failed call and for a null string, while an empty name stays empty.
std::u16string NameOf(IAccessible* a, LONG id = CHILDID_SELF) {
    BSTR s = nullptr;
    if (a->get_accName(Child(id), &s) != S_OK || !s)
        return u"(none)";
    std::u16string out(s);
    SysFreeString(s);
    return out;
}

class OwnObjectTest : public AccessibleTest {
protected:
    void SetUp() override {
        // The base setup comes first: it resets the windows and registers HxAccPlain, which the
        // window below needs.
        AccessibleTest::SetUp();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = OwnObjectProc;
        wc.lpszClassName = u"HxAccOwn";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        g_log.wrongThread = 0;
        g_log.calls = 0;
        // Created on the test's thread, so an object living on another thread has to send back
        // here to read its text.
        g_nameFrom = CreateWindowExW(0, u"HxAccPlain", u"asked here", WS_POPUP, 0, 0, 10, 10,
                                     nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // The test body has ended by now, so its WindowThread, if it had one, is already joined.
        EXPECT_EQ(g_log.alive.load(), 0) << "objects left";
        AccessibleTest::TearDown();
    }
};

// From another thread every call, and every call on an object it hands out (a child, the
// focus, the parent), runs on the window's thread, which may send back to the asking thread;
// the window's other parts keep their standard objects.
TEST_F(OwnObjectTest, CallsFromAnotherThreadRunOnTheWindowsThread) {
    WindowThread theirs;
    IAccessible* client = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(theirs.window(), OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&client)),
              S_OK);
    ASSERT_NE(client, nullptr);
    // Two crossings: the name call goes over to the window's thread, whose GetWindowTextW comes
    // back to this thread while it waits.
    EXPECT_EQ(NameOf(client), u"asked here");
    VARIANT role;
    ASSERT_EQ(client->get_accRole(Child(CHILDID_SELF), &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_DIALOG);
    VARIANT kids[3];
    LONG got = 0;
    EXPECT_EQ(AccessibleChildren(client, 0, 3, kids, &got), S_FALSE);
    ASSERT_EQ(got, 2);
    // Id 1 has no object of its own, so it arrives as a number; id 2 arrives as an object.
    EXPECT_EQ(kids[0].vt, VT_I4);
    ASSERT_EQ(kids[1].vt, VT_DISPATCH);
    IAccessible* child = nullptr;
    ASSERT_EQ(kids[1].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child)),
              S_OK);
    EXPECT_EQ(NameOf(child), u"child of asked here");
    IDispatch* parent = nullptr;
    // The child makes a new top object here, so this is a different object from `client` with the
    // same name.
    ASSERT_EQ(child->get_accParent(&parent), S_OK);
    IAccessible* parentAcc = nullptr;
    parent->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&parentAcc));
    EXPECT_EQ(NameOf(parentAcc), u"asked here");
    VARIANT focus;
    ASSERT_EQ(client->get_accFocus(&focus), S_OK);
    ASSERT_EQ(focus.vt, VT_DISPATCH);
    IAccessible* focused = nullptr;
    focus.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&focused));
    EXPECT_EQ(NameOf(focused), u"child of asked here");
    BSTR value = SysAllocString(u"x");
    EXPECT_EQ(client->put_accValue(Child(CHILDID_SELF), value), S_OK);
    EXPECT_EQ(client->put_accValue(Child(CHILDID_SELF), nullptr), E_INVALIDARG);
    // The callee doesn't take over the string, so the caller still frees it after the call.
    SysFreeString(value);
    for (IUnknown* u : std::initializer_list<IUnknown*>{focused, parentAcc, parent, child})
        u->Release();
    VariantClear(&focus);
    for (int i = 0; i < got; ++i)
        VariantClear(&kids[i]);
    // Shows that calls really were logged; without this, the zero below could simply mean nothing
    // had been recorded.
    EXPECT_GT(g_log.calls.load(), 10);
    EXPECT_EQ(g_log.wrongThread.load(), 0u) << "a call ran on thread " << g_log.wrongThread;

    // The window object is still the standard one, named by the window's text.
    IAccessible* window = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(theirs.window(), OBJID_WINDOW, IID_IAccessible,
                                         reinterpret_cast<void**>(&window)),
              S_OK);
    EXPECT_EQ(NameOf(window), u"Theirs");
    window->Release();

    // Once the window's thread has ended, calls answer that, and the last release is safe.
    theirs.Stop();
    EXPECT_EQ(client->get_accRole(Child(CHILDID_SELF), &role), RPC_E_DISCONNECTED);
    EXPECT_EQ(client->get_accChildCount(&got), RPC_E_DISCONNECTED);
    // Comes after the thread check above, so only the count of living objects in TearDown covers
    // this release.
    client->Release();
}

// On the window's own thread the object is the window's own, called directly.
TEST_F(OwnObjectTest, OnTheWindowsThreadTheObjectItself) {
    // Replaces the window from SetUp before the object is requested, so the name expected below is
    // "Owner".
    g_nameFrom = owner_;
    HWND mine = CreateWindowExW(0, u"HxAccOwn", u"Mine", WS_POPUP, 0, 0, 40, 40, nullptr, nullptr,
                                nullptr, nullptr);
    IAccessible* client = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(mine, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&client)),
              S_OK);
    IDispatch* kid = nullptr;
    ASSERT_EQ(client->get_accChild(Child(2), &kid), S_OK);
    // A proxy would answer every interface query itself; the object counts its own.
    const int before = g_log.calls.load();
    IAccessible* again = nullptr;
    ASSERT_EQ(kid->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_GT(g_log.calls.load(), before);
    EXPECT_EQ(NameOf(client), u"Owner");
    again->Release();
    kid->Release();
    client->Release();
    DestroyWindow(mine);
}

// A result holds its object for one taker; other results, failures and bad arguments.
TEST_F(OwnObjectTest, ResultsHoldTheirObjectOnce) {
    auto* object = new OwnObject(&g_log, GetCurrentThreadId(), owner_, false);
    static const GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Failures come back as negative HRESULTs, which is why the good results below are checked to
    // be greater than 0.
    EXPECT_EQ(LresultFromObject(other, 0, object), LRESULT(E_NOINTERFACE));
    EXPECT_EQ(LresultFromObject(IID_IAccessible, 0, nullptr), LRESULT(E_INVALIDARG));
    const LRESULT r = LresultFromObject(IID_IAccessible, 0, object);
    ASSERT_GT(r, 0);
    const LRESULT second = LresultFromObject(IID_IAccessible, 0, object);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, r);
    object->Release();  // the results hold it
    // Still one object, kept alive by the references behind the two results.
    EXPECT_EQ(g_log.alive.load(), 1);
    void* p = nullptr;
    struct Case {
        LRESULT result;
        const GUID* iid;
        HRESULT want;
    };
    // The order matters, because a result is used up by the first attempt, even one that fails:
    // `second` is refused for an unknown interface, and then isn't valid for IAccessible either.
    const Case cases[] = {
        {r, &IID_IAccessible, S_OK},         {r, &IID_IAccessible, E_INVALIDARG},  // taken
        {second, &other, E_NOINTERFACE},     {second, &IID_IAccessible, E_INVALIDARG},
        {0, &IID_IAccessible, E_INVALIDARG}, {LRESULT(E_FAIL), &IID_IAccessible, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ObjectFromLresult(c.result, *c.iid, 0, &p), c.want) << c.result;
        // Only the first case yields a pointer; resetting it keeps a later failing case from
        // releasing it again.
        if (p) {
            static_cast<IUnknown*>(p)->Release();
            p = nullptr;
        }
    }
    // `second` is used up by now, yet the answer is E_POINTER, so the missing output pointer is
    // reported ahead of the stale result.
    EXPECT_EQ(ObjectFromLresult(second, IID_IAccessible, 0, nullptr), E_POINTER);
}

}  // namespace
