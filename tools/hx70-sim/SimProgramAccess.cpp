// The control program's windows as an outside program reads them: each skinned window's client
// object (oleacc) lists the controls it holds by their layout names, with their rectangles on
// the screen, roles, states, values and tool tips; the main window's object says which panel
// its content frame shows and shows another. The calls go to the program's window threads, so
// they run on a thread of hx70-sim's own while the clock runs here.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <hxuser.h>
#include <oleacc.h>
#include <wdk/hxkernel.h>

#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {
namespace sim_program_detail {

namespace {

// The main window's object says "main" in its description.
constexpr char16_t kMainMark[] = u"main";

// An object reference released with its holder.
class CAcc {
public:
    explicit CAcc(IAccessible* a = nullptr) : m_p(a) {}
    ~CAcc() {
        if (m_p)
            m_p->Release();
    }
    CAcc(CAcc&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    CAcc& operator=(CAcc&& o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    CAcc(const CAcc&) = delete;
    CAcc& operator=(const CAcc&) = delete;
    IAccessible* operator->() const { return m_p; }
    IAccessible* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    IAccessible* m_p;
};

VARIANT Child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::u16string Take(BSTR text) {
    std::u16string out = text ? std::u16string(text) : std::u16string();
    SysFreeString(text);
    return out;
}

// The window's client object, or none.
CAcc ClientObject(HWND w) {
    void* out = nullptr;
    if (FAILED(AccessibleObjectFromWindow(w, DWORD(OBJID_CLIENT), IID_IAccessible, &out)))
        return CAcc();
    return CAcc(static_cast<IAccessible*>(out));
}

LONG Number(IAccessible* a, LONG id, bool role) {
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = role ? a->get_accRole(Child(id), &out) : a->get_accState(Child(id), &out);
    const LONG n = SUCCEEDED(hr) && out.vt == VT_I4 ? out.lVal : 0;
    VariantClear(&out);
    return n;
}

std::u16string NameOf(IAccessible* a, LONG id) {
    BSTR text = nullptr;
    return SUCCEEDED(a->get_accName(Child(id), &text)) ? Take(text) : Take(nullptr);
}

void Read(IAccessible* a, LONG id, SElement* e) {
    BSTR text = nullptr;
    e->Name = SUCCEEDED(a->get_accName(Child(id), &text)) ? Take(text) : std::u16string();
    text = nullptr;
    e->Value = SUCCEEDED(a->get_accValue(Child(id), &text)) ? Take(text) : std::u16string();
    text = nullptr;
    e->Description =
        SUCCEEDED(a->get_accDescription(Child(id), &text)) ? Take(text) : std::u16string();
    e->Role = Number(a, id, true);
    e->State = Number(a, id, false);
    LONG x = 0, y = 0, cx = 0, cy = 0;
    e->Screen = RECT{};
    if (SUCCEEDED(a->accLocation(&x, &y, &cx, &cy, Child(id))))
        e->Screen = RECT{x, y, x + cx, y + cy};
}

// A container's children in order: an object of its own, or a simple element's child id.
struct SChild {
    CAcc Object;
    LONG Id = 0;
};
std::vector<SChild> Children(IAccessible* a) {
    std::vector<SChild> out;
    LONG count = 0;
    // A window holds a few hundred controls at most.
    if (FAILED(a->get_accChildCount(&count)) || count <= 0 || count > 100000)
        return out;
    std::vector<VARIANT> got(static_cast<size_t>(count));
    LONG obtained = 0;
    if (FAILED(AccessibleChildren(a, 0, count, got.data(), &obtained)))
        return out;
    for (LONG i = 0; i < obtained && i < count; ++i) {
        VARIANT& v = got[size_t(i)];
        SChild c;
        if (v.vt == VT_DISPATCH && v.pdispVal) {
            void* object = nullptr;
            if (SUCCEEDED(v.pdispVal->QueryInterface(IID_IAccessible, &object)))
                c.Object = CAcc(static_cast<IAccessible*>(object));
        } else if (v.vt == VT_I4) {
            c.Id = v.lVal;
        }
        VariantClear(&v);
        if (c.Object || c.Id)
            out.push_back(std::move(c));
    }
    return out;
}

// What a container's children show, in order (a child that is an object of its own read as
// itself).
std::vector<SElement> ChildElements(IAccessible* a) {
    std::vector<SElement> out;
    if (!a)
        return out;
    for (SChild& c : Children(a)) {
        SElement e;
        if (c.Object)
            Read(c.Object.get(), CHILDID_SELF, &e);
        else
            Read(a, c.Id, &e);
        out.push_back(std::move(e));
    }
    return out;
}

// Whether the window's object is a skinned window's own: the standard object answers
// ROLE_SYSTEM_CLIENT; a tip is not a window of the program's to be driven.
bool IsSkinned(LONG role) {
    return role != 0 && role != ROLE_SYSTEM_CLIENT && role != ROLE_SYSTEM_TOOLTIP;
}

// On the asking thread: the named control of a skinned window (not a menu's item, which the
// window lists before its controls), handed to `found` with the object holding it and its
// child id there; false when the window holds none.
// The names a window's children had when last read, by child id: each call into the window is
// a round trip to its thread, so a search asks only the id the name had, and reads the names
// again when the count or that child's name no longer agrees.
struct SNames {
    LONG Count = 0;
    std::vector<std::u16string> ById;  // [id - 1]
};
std::mutex g_namesLock;
std::map<HWND, SNames> g_names;

bool FindIn(HWND w, const std::u16string& name,
            const std::function<void(IAccessible* holder, LONG id, IAccessible* own)>& found) {
    CAcc top = ClientObject(w);
    LONG count = 0;
    if (!top || !IsSkinned(Number(top.get(), CHILDID_SELF, true)) ||
        FAILED(top->get_accChildCount(&count)) || count < 0 || count > 100000)
        return false;
    std::lock_guard hold(g_namesLock);
    SNames& known = g_names[w];
    const auto firstOf = [&]() -> LONG {
        for (size_t i = 0; i < known.ById.size(); ++i)
            if (known.ById[i] == name)
                return LONG(i) + 1;
        return 0;
    };
    LONG id = known.Count == count ? firstOf() : 0;
    if (!id || NameOf(top.get(), id) != name) {
        known.Count = count;
        known.ById.assign(size_t(count), std::u16string());
        for (LONG i = 1; i <= count; ++i)
            known.ById[size_t(i - 1)] = NameOf(top.get(), i);
        id = firstOf();
    }
    // A menu's item is no control of the window.
    while (id && Number(top.get(), id, true) == ROLE_SYSTEM_MENUITEM) {
        LONG next = 0;
        for (LONG i = id + 1; i <= count && !next; ++i)
            if (known.ById[size_t(i - 1)] == name)
                next = i;
        id = next;
    }
    if (!id)
        return false;
    IDispatch* child = nullptr;
    CAcc own;
    if (top->get_accChild(Child(id), &child) == S_OK && child) {
        void* object = nullptr;
        if (SUCCEEDED(child->QueryInterface(IID_IAccessible, &object)))
            own = CAcc(static_cast<IAccessible*>(object));
        child->Release();
    }
    if (own)
        found(own.get(), CHILDID_SELF, own.get());
    else
        found(top.get(), id, nullptr);
    return true;
}

bool FindIn(HWND w, const std::u16string& name, SControl* out) {
    return FindIn(w, name, [&](IAccessible* holder, LONG id, IAccessible* own) {
        *out = SControl{};
        Read(holder, id, out);
        out->Window = w;
        if (own)
            out->Parts = ChildElements(own);
    });
}

// On the asking thread: the visible top-level windows of the process with the role of their
// client objects, front to back.
std::vector<std::pair<HWND, LONG>> WindowRoles(DWORD pid) {
    std::vector<std::pair<HWND, LONG>> out;
    for (HWND w : HxTopLevelWindows(pid)) {
        if (!::IsWindowVisible(w))
            continue;
        CAcc a = ClientObject(w);
        out.push_back({w, a ? Number(a.get(), CHILDID_SELF, true) : 0});
    }
    return out;
}

bool IsMain(HWND w) {
    CAcc a = ClientObject(w);
    BSTR text = nullptr;
    return a && IsSkinned(Number(a.get(), CHILDID_SELF, true)) &&
           SUCCEEDED(a->get_accDescription(Child(CHILDID_SELF), &text)) && Take(text) == kMainMark;
}

}  // namespace

void Ask(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    // Counted with the computer's threads: the clock waits for it while it runs and moves
    // only while it waits for an answer that needs the clock.
    HxCountHostThread();
    std::thread asking([&] {
        HxCountedHostThread counted;
        call();
        done = true;
    });
    const auto limit = ClockLimit(60);
    for (;;) {
        HxWaitUntilIdle();
        if (done)
            break;
        if (ClockPassed(limit)) {
            fprintf(stderr, "hx70-sim: the control program's windows did not answer\n");
            fflush(nullptr);
            std::_Exit(1);
        }
        Run(10);
    }
    asking.join();
}

POINT Centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT InClient(HWND w, POINT screen) {
    ::ScreenToClient(w, &screen);
    return screen;
}

std::vector<HWND> SkinWindows(DWORD pid) {
    std::vector<std::pair<HWND, LONG>> roles;
    Ask([&] { roles = WindowRoles(pid); });
    std::vector<HWND> out;
    for (const auto& [w, role] : roles)
        if (IsSkinned(role))
            out.push_back(w);
    return out;
}

bool FindControl(DWORD pid, const std::u16string& name, SControl* control) {
    bool found = false;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid))
            if (IsSkinned(role) && FindIn(w, name, control)) {
                found = true;
                return;
            }
    });
    return found;
}

bool DoDefaultAction(DWORD pid, const std::u16string& name, LONG part, HWND* window) {
    HRESULT hr = E_FAIL;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid))
            if (IsSkinned(role) &&
                FindIn(w, name, [&, w = w](IAccessible* holder, LONG id, IAccessible* own) {
                    *window = w;
                    if (part == CHILDID_SELF)
                        hr = holder->accDoDefaultAction(Child(id));
                    else if (own)
                        hr = own->accDoDefaultAction(Child(part));
                }))
                return;
    });
    return SUCCEEDED(hr);
}

bool Click(DWORD pid, const std::u16string& name, bool right) {
    SControl c;
    if (!FindControl(pid, name, &c))
        return false;
    const POINT p = InClient(c.Window, Centre(c.Screen));
    const LPARAM at = MAKELPARAM(p.x, p.y);
    ::PostMessageW(c.Window, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(c.Window, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN,
                   right ? MK_RBUTTON : MK_LBUTTON, at);
    ::PostMessageW(c.Window, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
    return true;
}

void WaitUntilHandled(HWND w) {
    const DWORD thread = ::GetWindowThreadProcessId(w, nullptr);
    const auto limit = ClockLimit(30);
    while (thread && ::IsWindow(w) && !ClockPassed(limit)) {
        HxWaitUntilIdle();
        if (HxThreadWaitsForInput(thread))
            return;
        Run(10);
    }
}

HWND MainWindow(DWORD pid) {
    HWND main = nullptr;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid))
            if (IsSkinned(role) && IsMain(w)) {
                main = w;
                return;
            }
    });
    return main;
}

std::u16string ShownPanel(DWORD pid) {
    const HWND main = MainWindow(pid);
    std::u16string panel;
    if (main)
        Ask([&] {
            CAcc a = ClientObject(main);
            BSTR text = nullptr;
            if (a && SUCCEEDED(a->get_accValue(Child(CHILDID_SELF), &text)))
                panel = Take(text);
        });
    return panel;
}

bool PutPanel(DWORD pid, const std::u16string& name) {
    const HWND main = MainWindow(pid);
    HRESULT hr = E_FAIL;
    if (main)
        Ask([&] {
            CAcc a = ClientObject(main);
            BSTR text = SysAllocString(name.c_str());
            if (a)
                hr = a->put_accValue(Child(CHILDID_SELF), text);
            SysFreeString(text);
        });
    return SUCCEEDED(hr);
}

bool ShowPanel(DWORD pid, const std::u16string& name) {
    // A device the driver announces again (a terminal type switched) offers its panels once the
    // program has read it anew.
    const auto limit = ClockLimit(60);
    bool ok = PutPanel(pid, name);
    while (!ok && !ClockPassed(limit)) {
        Run(10);
        ok = PutPanel(pid, name);
    }
    // A panel's handler reads the driver as it loads.
    Run(200);
    const std::u16string shown = ShownPanel(pid);
    ok = ok && shown == name;
    printf("Panel shown: %s\n", shown.empty() ? "none" : Narrow(shown).c_str());
    return ok;
}

bool IsTip(HWND w) {
    LONG role = 0;
    Ask([&] {
        if (CAcc a = ClientObject(w))
            role = Number(a.get(), CHILDID_SELF, true);
    });
    return role == ROLE_SYSTEM_TOOLTIP;
}

bool ShownTip(DWORD pid, HWND* tip, std::u16string* text) {
    bool shown = false;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid)) {
            if (role != ROLE_SYSTEM_TOOLTIP)
                continue;
            WCHAR line[512] = {};
            ::GetWindowTextW(w, line, 512);
            *tip = w;
            *text = line;
            shown = true;
            return;
        }
    });
    return shown;
}

std::vector<SElement> ControlsOf(HWND w) {
    std::vector<SElement> out;
    Ask([&] {
        CAcc top = ClientObject(w);
        if (!top || !IsSkinned(Number(top.get(), CHILDID_SELF, true)))
            return;
        for (SElement& e : ChildElements(top.get()))
            if (e.Role != ROLE_SYSTEM_MENUITEM)
                out.push_back(std::move(e));
    });
    return out;
}

std::vector<SElement> ShownMenuItems(DWORD pid) {
    std::vector<SElement> out;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid)) {
            if (role != ROLE_SYSTEM_MENUPOPUP)
                continue;
            for (SElement& e : ChildElements(ClientObject(w).get()))
                if (e.Role == ROLE_SYSTEM_MENUITEM)
                    out.push_back(std::move(e));
            return;
        }
    });
    return out;
}

bool ShownMenuItem(DWORD pid, const std::u16string& item, RECT* screen) {
    bool found = false;
    Ask([&] {
        for (const auto& [w, role] : WindowRoles(pid)) {
            if (role != ROLE_SYSTEM_MENUPOPUP)
                continue;
            for (const SElement& e : ChildElements(ClientObject(w).get())) {
                if (e.Name == item) {
                    *screen = e.Screen;
                    found = true;
                    return;
                }
            }
        }
    });
    return found;
}

}  // namespace sim_program_detail
}  // namespace hx70sim
