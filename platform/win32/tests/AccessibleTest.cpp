// oleacc over real windows: the window object's parts in Windows' order, the client's child
// windows, the notification area's buttons named by their tips at their screen rectangles, and
// the strings and variants the calls hand out.
#include <hxuser.h>
#include <oleacc.h>
#include <shellapi.h>

#include "Win32Fixture.h"

namespace {

LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

class AccessibleTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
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
        HxShellStop();
        HxResetWindows();
        Win32Test::TearDown();
    }
    void AddIcon(UINT id, const std::u16string& tip) {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof(d);
        d.hWnd = owner_;
        d.uID = id;
        d.uFlags = NIF_ICON | NIF_TIP;
        d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        std::copy(tip.begin(), tip.end(), d.szTip);
        ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    }
    HWND owner_ = nullptr;
};

// One step of the walk: the child at `position`, as an object.
IAccessible* Step(IAccessible* from, LONG position) {
    LONG count = 0;
    if (FAILED(from->get_accChildCount(&count)) || position >= count)
        return nullptr;
    std::vector<VARIANT> children(static_cast<size_t>(count));
    LONG got = 0;
    if (FAILED(AccessibleChildren(from, 0, count, children.data(), &got)) || got != count)
        return nullptr;
    IAccessible* next = nullptr;
    VARIANT& v = children[size_t(position)];
    if (v.vt == VT_DISPATCH)
        v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
    else if (v.vt == VT_I4) {
        IDispatch* d = nullptr;
        if (from->get_accChild(v, &d) == S_OK && d) {
            d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&next));
            d->Release();
        }
    }
    for (VARIANT& c : children)
        VariantClear(&c);
    return next;
}

// The rectangle of the button named `name` under the object reached from `window` by `path`.
bool IconRect(HWND window, std::vector<LONG> path, const std::u16string& name, RECT* out) {
    IAccessible* acc = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible,
                                          reinterpret_cast<void**>(&acc))) ||
        !acc)
        return false;
    for (LONG p : path) {
        IAccessible* next = Step(acc, p);
        acc->Release();
        if (!next)
            return false;
        acc = next;
    }
    LONG count = 0;
    acc->get_accChildCount(&count);
    bool found = false;
    for (LONG id = 1; id <= count && !found; ++id) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = id;
        BSTR n = nullptr;
        if (acc->get_accName(v, &n) == S_OK && n && name == n) {
            LONG x, y, cx, cy;
            found = acc->accLocation(&x, &y, &cx, &cy, v) == S_OK;
            *out = RECT{x, y, x + cx, y + cy};
        }
        SysFreeString(n);
    }
    acc->Release();
    return found;
}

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
        HxShellSetEdge(edge);
        RECT want, second, viaPager{}, viaToolbar{};
        ASSERT_TRUE(HxTrayIconRect(owner_, 484, &want));
        ASSERT_TRUE(HxTrayIconRect(owner_, 9, &second));
        EXPECT_TRUE(IconRect(pager, {3, 0, 3}, u"Tervel Audio Center", &viaPager)) << edge;
        EXPECT_TRUE(IconRect(toolbar, {3}, u"Tervel Audio Center", &viaToolbar)) << edge;
        for (const RECT& got : {viaPager, viaToolbar}) {
            EXPECT_EQ(got.left, want.left) << edge;
            EXPECT_EQ(got.top, want.top) << edge;
            EXPECT_EQ(got.right, want.right) << edge;
            EXPECT_EQ(got.bottom, want.bottom) << edge;
        }
        RECT other{};
        EXPECT_TRUE(IconRect(toolbar, {3}, u"Another program", &other));
        EXPECT_EQ(other.left, second.left);
        EXPECT_EQ(other.top, second.top);
        EXPECT_FALSE(IconRect(toolbar, {3}, u"Nobody", &other));
    }
    // A path that leaves the children ends the walk.
    RECT none;
    EXPECT_FALSE(IconRect(pager, {3, 1, 3}, u"Tervel Audio Center", &none));
    EXPECT_FALSE(IconRect(pager, {7}, u"Tervel Audio Center", &none));
}

TEST_F(AccessibleTest, WindowObjectPartsAndClient) {
    HWND top = CreateWindowExW(0, u"HxAccPlain", u"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60,
                               300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND a = CreateWindowExW(0, u"HxAccPlain", u"First", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top,
                             nullptr, nullptr, nullptr);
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
    EXPECT_EQ(AccessibleChildren(w, 0, 7, kids, &got), S_OK);
    EXPECT_EQ(got, 7);
    const LONG roles[7] = {ROLE_SYSTEM_MENUBAR, ROLE_SYSTEM_TITLEBAR,  ROLE_SYSTEM_MENUBAR,
                           ROLE_SYSTEM_CLIENT,  ROLE_SYSTEM_SCROLLBAR, ROLE_SYSTEM_SCROLLBAR,
                           ROLE_SYSTEM_GRIP};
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
        part->Release();
    }
    // The title bar is named by the window's text and lies on top of it; the client below it
    // holds the child windows, front first.
    IAccessible* title = nullptr;
    kids[1].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&title));
    BSTR name = nullptr;
    ASSERT_EQ(title->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Main");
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
    RECT c;
    GetClientRect(top, &c);
    POINT o{0, 0};
    ClientToScreen(top, &o);
    EXPECT_EQ(x, o.x);
    EXPECT_EQ(y, o.y);
    EXPECT_EQ(cy, c.bottom);
    VARIANT windows[4];
    EXPECT_EQ(AccessibleChildren(client, 0, 4, windows, &got), S_FALSE);
    ASSERT_EQ(got, 2);
    std::vector<std::u16string> names;
    for (int i = 0; i < got; ++i) {
        ASSERT_EQ(windows[i].vt, VT_DISPATCH);
        IAccessible* child = nullptr;
        windows[i].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child));
        BSTR s = nullptr;
        child->get_accName(self, &s);
        names.push_back(s);
        SysFreeString(s);
        child->Release();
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
    EXPECT_EQ(AccessibleObjectFromWindow(top, DWORD(OBJID_SIZEGRIP) - 1, IID_IAccessible, &p),
              E_INVALIDARG);
    static const GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(AccessibleObjectFromWindow(top, OBJID_WINDOW, other, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(AccessibleChildren(nullptr, 0, 1, windows, &got), E_INVALIDARG);
    DestroyWindow(top);
}

TEST_F(AccessibleTest, StringsAndVariants) {
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[3], 0);
    BSTR e = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(e), 2u);
    SysFreeString(e);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s;
    EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string (the sanitizer watches)
    EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
