// oleacc's standard objects of windows: the window object with its seven parts in Windows'
// order (system menu, title bar, menu bar, client, vertical scroll bar, horizontal scroll bar,
// size grip), the client object whose children are the child windows (or, for a toolbar, its
// buttons as simple elements read through the toolbar messages), and AccessibleChildren; a
// window's own objects handed out through WM_GETOBJECT, with the proxy that runs other threads'
// calls on the object's thread.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <oleacc.h>
#include <windows.h>

#include "platform/win32/user32/ToolbarProtocol.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::accessible_detail {

// The parts of a window object, by their child position (OBJID_SYSMENU is position 0).
constexpr LONG kWindowParts = 7;
constexpr int kAccCaptionHeight = 22;  // as the window manager draws captions

// The ids count down from -1 while positions count up from 0: child id 7 is position 6 and gives
// -7, OBJID_SIZEGRIP.
LONG PartOfChildPosition(LONG position) {
    return -1 - position;  // 0 -> OBJID_SYSMENU (-1), 3 -> OBJID_CLIENT (-4), ...
}

// The buffer has one place more than the reported length for the terminating null. The string is
// then cut to what was really copied, since the text can change between the two calls.
std::u16string AccTextOf(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::u16string s(size_t(std::max(0, n)) + 1, u'\0');
    const int got = GetWindowTextW(h, s.data(), int(s.size()));
    s.resize(size_t(std::max(0, got)));
    return s;
}

// A class name too long for the buffer is cut off and then does not match, which is the right
// answer for it as well.
bool IsToolbarWindow(HWND h) {
    char16_t name[32];
    return GetClassNameW(h, name, 32) > 0 && EqualNoCase(name, u"ToolbarWindow32");
}

// Direct children in z-order, topmost first. The limit of 4096 ends the walk even if the sibling
// chain changes while it is followed.
std::vector<HWND> AccChildWindows(HWND h) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(h, GW_CHILD); c && out.size() < 4096; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// Clamped to 0 to 32767, so a negative answer counts as an empty toolbar and callers can use the
// result as the highest child id.
LONG ToolbarButtonCount(HWND toolbar) {
    const LRESULT n = SendMessageW(toolbar, toolbar::kButtonCount, 0, 0);
    return n < 0 ? 0 : LONG(std::min<LRESULT>(n, 0x7FFF));
}

// Converts both corners of a client rectangle; right and bottom stay exclusive, as accHitTest
// expects.
RECT AccScreenRect(HWND h, const RECT& client) {
    POINT tl{client.left, client.top}, br{client.right, client.bottom};
    ClientToScreen(h, &tl);
    ClientToScreen(h, &br);
    return RECT{tl.x, tl.y, br.x, br.y};
}

// The caller owns the new string. An empty text still gives a non-null BSTR of length 0, so null
// means out of memory here.
HRESULT AccString(const std::u16string& s, BSTR* out) {
    *out = SysAllocStringLen(s.data(), UINT(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Child ids are accepted as VT_I4 only; the callers turn anything else into E_INVALIDARG. The
// range is theirs to check.
bool AccChildId(const VARIANT& v, LONG* id) {
    if (v.vt != VT_I4)
        return false;
    *id = v.lVal;
    return true;
}

// One standard object: a window part (`part` an OBJID_ value) of a window.
class StandardObject final : public IAccessible {
public:
    // Starts with one reference, which belongs to whoever called new. The window is not kept alive
    // by the object, so the methods ask for its state again at each call.
    StandardObject(HWND hwnd, LONG part) : hwnd_(hwnd), part_(part) {}

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        // The three interfaces share one pointer, which also keeps the IUnknown identity that COM
        // asks for.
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
        // The new count is kept in a local because refs_ is gone once the object has deleted
        // itself.
        const LONG n = --refs_;
        if (n == 0)
            delete this;
        return ULONG(n);
    }

    HRESULT GetTypeInfoCount(UINT* n) override {
        if (!n)
            return E_POINTER;
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // The way up alternates between parts and windows: a client object leads to its own window
    // object, and that leads to the client object of the parent window. S_FALSE with a null result
    // ends the climb.
    HRESULT get_accParent(IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!IsWindow(hwnd_))
            return E_FAIL;
        if (part_ != OBJID_WINDOW) {
            *out = new StandardObject(hwnd_, OBJID_WINDOW);
            return S_OK;
        }
        // GetParent answers the owner for an owned popup, so the style is tested first and only
        // real child windows get a parent.
        const bool child = (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD) != 0;
        HWND parent = child ? GetParent(hwnd_) : nullptr;
        if (!parent)
            return S_FALSE;  // a top-level window: the desktop is not an object here
        *out = new StandardObject(parent, OBJID_CLIENT);
        return S_OK;
    }

    // Parts other than the window and the client have no children and answer 0 with S_OK.
    HRESULT get_accChildCount(LONG* n) override {
        if (!n)
            return E_POINTER;
        *n = 0;
        if (!IsWindow(hwnd_))
            return E_FAIL;
        // The count is fixed even if the window lacks some parts; a missing one shows itself by
        // its invisible state and by S_FALSE from accLocation.
        if (part_ == OBJID_WINDOW)
            *n = kWindowParts;
        else if (part_ == OBJID_CLIENT)
            *n = IsToolbarWindow(hwnd_) ? ToolbarButtonCount(hwnd_)
                                        : LONG(AccChildWindows(hwnd_).size());
        return S_OK;
    }

    // Ids start at 1, so CHILDID_SELF (0) is out of range here and gives E_INVALIDARG. A returned
    // object carries one reference for the caller.
    HRESULT get_accChild(VARIANT v, IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        LONG id;
        if (!AccChildId(v, &id))
            return E_INVALIDARG;
        if (!IsWindow(hwnd_))
            return E_FAIL;
        if (part_ == OBJID_WINDOW) {
            if (id < 1 || id > kWindowParts)
                return E_INVALIDARG;
            *out = new StandardObject(hwnd_, PartOfChildPosition(id - 1));
            return S_OK;
        }
        if (part_ == OBJID_CLIENT) {
            // Toolbar buttons have no object of their own. S_FALSE with a null result tells the
            // caller to go on using the id with this object.
            if (IsToolbarWindow(hwnd_))
                return id >= 1 && id <= ToolbarButtonCount(hwnd_) ? S_FALSE : E_INVALIDARG;
            // The list is read anew at each call, so after a change of z-order or a closed child
            // the same id can mean another window.
            const auto children = AccChildWindows(hwnd_);
            if (id < 1 || id > LONG(children.size()))
                return E_INVALIDARG;
            *out = new StandardObject(children[size_t(id - 1)], OBJID_WINDOW);
            return S_OK;
        }
        return E_INVALIDARG;
    }

    HRESULT get_accName(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        LONG id;
        if (!AccChildId(v, &id))
            return E_INVALIDARG;
        if (!IsWindow(hwnd_))
            return E_FAIL;
        // The object's own name depends on its part. Any other id is taken as a toolbar button,
        // and ButtonText refuses it if this is not a toolbar's client.
        if (id == CHILDID_SELF) {
            switch (part_) {
                case OBJID_WINDOW:
                case OBJID_CLIENT:
                case OBJID_TITLEBAR:
                    return AccString(AccTextOf(hwnd_), out);
                case OBJID_SYSMENU:
                    return AccString(u"System", out);
                case OBJID_MENU:
                    return AccString(u"Application", out);
                case OBJID_VSCROLL:
                    return AccString(u"Vertical", out);
                case OBJID_HSCROLL:
                    return AccString(u"Horizontal", out);
                default:
                    return S_FALSE;
            }
        }
        std::u16string text;
        if (!ButtonText(id, &text))
            return E_INVALIDARG;
        return AccString(text, out);
    }

    // This and the four methods after it share one answer, a null string with S_FALSE, whatever
    // the child id.
    HRESULT get_accValue(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accDescription(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accHelp(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accKeyboardShortcut(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accDefaultAction(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        if (file)
            *file = nullptr;
        if (topic)
            *topic = -1;
        return S_FALSE;
    }

    HRESULT get_accRole(VARIANT v, VARIANT* out) override {
        LONG id;
        if (!out)
            return E_POINTER;
        VariantInit(out);
        if (!AccChildId(v, &id))
            return E_INVALIDARG;
        LONG role;
        // An id other than self is valid only for a toolbar button, so the role is known without
        // asking the toolbar about the button.
        if (id != CHILDID_SELF) {
            if (!ValidButton(id))
                return E_INVALIDARG;
            role = ROLE_SYSTEM_PUSHBUTTON;
        } else {
            switch (part_) {
                case OBJID_WINDOW:
                    role = ROLE_SYSTEM_WINDOW;
                    break;
                case OBJID_CLIENT:
                    role = IsToolbarWindow(hwnd_) ? ROLE_SYSTEM_TOOLBAR : ROLE_SYSTEM_CLIENT;
                    break;
                case OBJID_TITLEBAR:
                    role = ROLE_SYSTEM_TITLEBAR;
                    break;
                case OBJID_SYSMENU:
                case OBJID_MENU:
                    role = ROLE_SYSTEM_MENUBAR;
                    break;
                case OBJID_VSCROLL:
                case OBJID_HSCROLL:
                    role = ROLE_SYSTEM_SCROLLBAR;
                    break;
                // Only the size grip gets here: the constructor's callers pass parts from
                // OBJID_WINDOW (0) down to OBJID_SIZEGRIP (-7), and the others have their cases
                // above.
                default:
                    role = ROLE_SYSTEM_GRIP;
                    break;
            }
        }
        out->vt = VT_I4;
        out->lVal = role;
        return S_OK;
    }

    HRESULT get_accState(VARIANT v, VARIANT* out) override {
        LONG id;
        if (!out)
            return E_POINTER;
        VariantInit(out);
        if (!AccChildId(v, &id))
            return E_INVALIDARG;
        if (id != CHILDID_SELF && !ValidButton(id))
            return E_INVALIDARG;
        LONG state = STATE_SYSTEM_NORMAL;
        RECT r;
        // A part the window does not have counts as invisible. For a button only the toolbar's own
        // visibility is asked. A destroyed window comes out as invisible and unavailable, still
        // with S_OK.
        if (!IsWindowVisible(hwnd_) || (id == CHILDID_SELF && !PartRect(&r)))
            state |= STATE_SYSTEM_INVISIBLE;
        if (!IsWindowEnabled(hwnd_))
            state |= STATE_SYSTEM_UNAVAILABLE;
        out->vt = VT_I4;
        out->lVal = state;
        return S_OK;
    }

    HRESULT get_accFocus(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT get_accSelection(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT accSelect(LONG, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }

    // Answers position and size, not two corners: a rectangle from (100, 50) to (400, 250) gives
    // 100, 50, 300, 200. The outputs are zeroed first, so they are defined on the later failures
    // too.
    HRESULT accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT v) override {
        if (!x || !y || !cx || !cy)
            return E_POINTER;
        *x = *y = *cx = *cy = 0;
        LONG id;
        if (!AccChildId(v, &id))
            return E_INVALIDARG;
        if (!IsWindow(hwnd_))
            return E_FAIL;
        RECT r;
        if (id == CHILDID_SELF) {
            if (!PartRect(&r))
                return S_FALSE;  // a part the window does not have
        } else {
            RECT client;
            // Button ids start at 1 but the toolbar's indexes at 0, hence id - 1. The rectangle
            // comes back in client coordinates.
            if (!ValidButton(id) || !SendMessageW(hwnd_, toolbar::kGetItemRect, WPARAM(id - 1),
                                                  reinterpret_cast<LPARAM>(&client)))
                return E_INVALIDARG;
            r = AccScreenRect(hwnd_, client);
        }
        *x = r.left;
        *y = r.top;
        *cx = r.right - r.left;
        *cy = r.bottom - r.top;
        return S_OK;
    }

    HRESULT accNavigate(LONG, VARIANT, VARIANT* out) override {
        if (out)
            VariantInit(out);
        return DISP_E_MEMBERNOTFOUND;
    }

    // Right and bottom are exclusive, so a point on the border between two neighbours belongs to
    // one of them only. Child windows are not searched: inside the rectangle the answer is this
    // object itself or, on a toolbar, a button.
    HRESULT accHitTest(LONG x, LONG y, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        RECT r;
        if (!PartRect(&r) || x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            return S_FALSE;
        out->vt = VT_I4;
        out->lVal = CHILDID_SELF;
        if (part_ == OBJID_CLIENT && IsToolbarWindow(hwnd_)) {
            // The first button that holds the point wins. With none, for example in a gap, the
            // answer stays CHILDID_SELF.
            for (LONG i = 1; i <= ToolbarButtonCount(hwnd_); ++i) {
                RECT b;
                if (SendMessageW(hwnd_, toolbar::kGetItemRect, WPARAM(i - 1),
                                 reinterpret_cast<LPARAM>(&b))) {
                    b = AccScreenRect(hwnd_, b);
                    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
                        out->lVal = i;
                        break;
                    }
                }
            }
        }
        return S_OK;
    }

    HRESULT accDoDefaultAction(VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Private, so the object can end only through Release and cannot be made on the stack.
    ~StandardObject() = default;

    static HRESULT NoText(BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }

    // The part is tested too: the title bar object of a toolbar window has no buttons.
    bool ValidButton(LONG id) const {
        return part_ == OBJID_CLIENT && IsToolbarWindow(hwnd_) && id >= 1 &&
               id <= ToolbarButtonCount(hwnd_);
    }

    // Works in two steps, since the toolbar finds a button by index but its text by command id.
    // The text is asked for twice, first for the length without a buffer, then into a buffer of
    // that size.
    bool ButtonText(LONG id, std::u16string* text) const {
        if (!ValidButton(id))
            return false;
        toolbar::Button b{};
        if (!SendMessageW(hwnd_, toolbar::kGetButton, WPARAM(id - 1), reinterpret_cast<LPARAM>(&b)))
            return false;
        const LRESULT n = SendMessageW(hwnd_, toolbar::kGetButtonTextW, WPARAM(b.idCommand), 0);
        // A negative length is the toolbar's failure; the upper limit keeps a wild answer from
        // becoming a huge allocation.
        if (n < 0 || n > 0x10000)
            return false;
        text->assign(size_t(n) + 1, u'\0');
        const LRESULT got = SendMessageW(hwnd_, toolbar::kGetButtonTextW, WPARAM(b.idCommand),
                                         reinterpret_cast<LPARAM>(text->data()));
        // The second answer can differ from the first, so it is held between 0 and n: a failure
        // gives an empty text, and a longer answer cannot take in the place of the terminating
        // null.
        text->resize(size_t(std::clamp<LRESULT>(got, 0, n)));
        return true;
    }

    // The part's rectangle on the screen; false for a part the window does not have.
    bool PartRect(RECT* r) const {
        RECT w;
        if (!GetWindowRect(hwnd_, &w))
            return false;
        const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Both must be set, or a window with
        // only a border would seem to have a title bar.
        const bool caption = (style & WS_CAPTION) == WS_CAPTION;
        switch (part_) {
            case OBJID_WINDOW:
                *r = w;
                return true;
            case OBJID_CLIENT: {
                RECT c;
                GetClientRect(hwnd_, &c);
                *r = AccScreenRect(hwnd_, c);
                return true;
            }
            // A window from (400, 250) to (760, 470) has its title bar from (400, 250) to (760,
            // 272), and its system menu is the square from (400, 250) to (422, 272). The rectangle
            // is filled in even without a caption, so only the return value tells whether it
            // counts.
            case OBJID_TITLEBAR:
                *r = RECT{w.left, w.top, w.right, w.top + kAccCaptionHeight};
                return caption;
            case OBJID_SYSMENU:
                *r = RECT{w.left, w.top, w.left + kAccCaptionHeight, w.top + kAccCaptionHeight};
                return caption && (style & WS_SYSMENU);
            default:
                *r = RECT{};
                return false;  // no menu bar, scroll bars or grip on these windows
        }
    }

    HWND hwnd_;
    LONG part_;
    // Starts at 1 for the creator; atomic so that references can be taken and given back on
    // different threads.
    std::atomic<LONG> refs_{1};
};

using ThreadPtr = std::shared_ptr<ThreadRecord>;

// Shared ownership keeps the record valid after its thread has ended, so a later CallOnThread can
// still be given it.
ThreadPtr CurrentThreadPtr() {
    return std::static_pointer_cast<ThreadRecord>(CurrentThread()->shared_from_this());
}

// A window's object seen from another thread: every call runs on the object's thread (the
// caller answers sends meanwhile), and objects it hands out come back as proxies too.
class ThreadProxy final : public IAccessible {
public:
    // Takes `real`'s reference.
    ThreadProxy(IAccessible* real, ThreadPtr owner) : real_(real), owner_(std::move(owner)) {}

    // Answered here without a call to the other thread. Interfaces beyond these three are refused
    // even if the real object has them, as the proxy could not carry their calls.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    // The proxy counts its own references and holds a single one on the real object, given back
    // when the proxy's count reaches 0.
    ULONG Release() override {
        const LONG n = --refs_;
        if (n == 0) {
            IAccessible* real = real_;
            // The last reference goes on the object's thread; on none once that has ended.
            if (!CallOnThread(owner_.get(), [real] { real->Release(); }))
                real->Release();
            delete this;
        }
        return ULONG(n);
    }

    HRESULT GetTypeInfoCount(UINT* n) override {
        // Like the other forwarding methods, this captures its arguments by reference, so the
        // caller's variables are read and written on the object's thread while the caller waits in
        // Run.
        return Run([&] { return real_->GetTypeInfoCount(n); });
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    HRESULT get_accParent(IDispatch** out) override {
        return RunObject(out, &IAccessible::get_accParent);
    }
    HRESULT get_accChildCount(LONG* n) override {
        return Run([&] { return real_->get_accChildCount(n); });
    }
    // Does the same as RunObject, whose method pointer has no place for the child id. S_FALSE with
    // a null object, the answer for a toolbar button, passes through unchanged.
    HRESULT get_accChild(VARIANT v, IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IAccessible* got = nullptr;
        const HRESULT hr = Run([&] {
            IDispatch* d = nullptr;
            const HRESULT r = real_->get_accChild(v, &d);
            // Converted while still on the object's thread; only the wrapping in a proxy happens
            // on the caller's.
            got = Accessible(d);
            return r;
        });
        *out = Wrap(got);
        return hr;
    }
    HRESULT get_accName(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accName(v, out); });
    }
    HRESULT get_accValue(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accValue(v, out); });
    }
    HRESULT get_accDescription(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accDescription(v, out); });
    }
    HRESULT get_accRole(VARIANT v, VARIANT* out) override {
        return Run([&] { return real_->get_accRole(v, out); });
    }
    HRESULT get_accState(VARIANT v, VARIANT* out) override {
        return Run([&] { return real_->get_accState(v, out); });
    }
    HRESULT get_accHelp(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accHelp(v, out); });
    }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT v, LONG* topic) override {
        return Run([&] { return real_->get_accHelpTopic(file, v, topic); });
    }
    HRESULT get_accKeyboardShortcut(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accKeyboardShortcut(v, out); });
    }
    HRESULT get_accFocus(VARIANT* out) override {
        return RunVariant(out, [&](VARIANT* o) { return real_->get_accFocus(o); });
    }
    HRESULT get_accSelection(VARIANT* out) override {
        return RunVariant(out, [&](VARIANT* o) { return real_->get_accSelection(o); });
    }
    HRESULT get_accDefaultAction(VARIANT v, BSTR* out) override {
        return Run([&] { return real_->get_accDefaultAction(v, out); });
    }
    HRESULT accSelect(LONG flags, VARIANT v) override {
        return Run([&] { return real_->accSelect(flags, v); });
    }
    HRESULT accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT v) override {
        return Run([&] { return real_->accLocation(x, y, cx, cy, v); });
    }
    HRESULT accNavigate(LONG dir, VARIANT start, VARIANT* out) override {
        return RunVariant(out, [&](VARIANT* o) { return real_->accNavigate(dir, start, o); });
    }
    HRESULT accHitTest(LONG x, LONG y, VARIANT* out) override {
        return RunVariant(out, [&](VARIANT* o) { return real_->accHitTest(x, y, o); });
    }
    HRESULT accDoDefaultAction(VARIANT v) override {
        return Run([&] { return real_->accDoDefaultAction(v); });
    }
    HRESULT put_accName(VARIANT v, BSTR name) override {
        return Run([&] { return real_->put_accName(v, name); });
    }
    HRESULT put_accValue(VARIANT v, BSTR value) override {
        return Run([&] { return real_->put_accValue(v, value); });
    }

private:
    ~ThreadProxy() = default;

    // Runs f on the owner's thread and returns its result. The callables refer to locals of the
    // caller, so the call must be over before CallOnThread returns.
    template <class F>
    HRESULT Run(F f) {
        HRESULT hr = E_FAIL;
        // False means f did not run, so hr holds no answer and the caller learns that the object's
        // thread is gone.
        if (!CallOnThread(owner_.get(), [&] { hr = f(); }))
            return RPC_E_DISCONNECTED;
        return hr;
    }

    // An object handed out, as IAccessible (on the owner's thread; takes `d`'s reference).
    static IAccessible* Accessible(IDispatch* d) {
        // The reference on d is given back whether or not the query succeeds. An object without
        // IAccessible becomes null, because no proxy could stand for it.
        IAccessible* a = nullptr;
        if (d) {
            if (FAILED(d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&a))))
                a = nullptr;
            d->Release();
        }
        return a;
    }
    // The new proxy takes over a's reference and shares this proxy's owner, so whatever is reached
    // from it runs on the same thread.
    IDispatch* Wrap(IAccessible* a) const { return a ? new ThreadProxy(a, owner_) : nullptr; }

    // For methods whose only argument is the object they return. The raw pointer stays inside the
    // callable, so the caller sees either a proxy or null.
    HRESULT RunObject(IDispatch** out, HRESULT (IAccessible::*call)(IDispatch**)) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IAccessible* got = nullptr;
        const HRESULT hr = Run([&] {
            IDispatch* d = nullptr;
            const HRESULT r = (real_->*call)(&d);
            got = Accessible(d);
            return r;
        });
        *out = Wrap(got);
        return hr;
    }

    // A VARIANT answer whose object (VT_DISPATCH) comes back as a proxy; other kinds of
    // object (an enumeration of a selection) are not carried across.
    template <class F>
    HRESULT RunVariant(VARIANT* out, F f) {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        IAccessible* got = nullptr;
        const HRESULT hr = Run([&] {
            const HRESULT r = f(out);
            // Accessible has already given back the variant's reference, so the variant is reset
            // with VariantInit; VariantClear would release the object a second time.
            if (out->vt == VT_DISPATCH) {
                got = Accessible(out->pdispVal);
                VariantInit(out);
            } else if (out->vt != VT_I4 && out->vt != VT_EMPTY) {
                // Cleared on the object's thread, where whatever the variant holds should be
                // released. The caller then gets an empty variant with the original result code.
                VariantClear(out);
            }
            return r;
        });
        // If the object had no IAccessible, got is null and the variant stays empty.
        if (got) {
            out->vt = VT_DISPATCH;
            out->pdispVal = Wrap(got);
        }
        return hr;
    }

    // One reference, taken over in the constructor. Calls go through owner_'s thread; the
    // exception is the last Release after that thread has ended.
    IAccessible* real_;
    ThreadPtr owner_;
    std::atomic<LONG> refs_{1};
};

// The objects of WM_GETOBJECT answers not yet taken, by their results.
struct HandedObject {
    IUnknown* object;  // one reference, the taker's
    // The thread that called LresultFromObject. Use and release of the object from elsewhere are
    // sent to it.
    ThreadPtr owner;
};
// The lock guards both the map and the counter. An entry stays, with its reference, until
// ObjectFromLresult takes it.
struct HandedObjects {
    std::mutex lock;
    std::map<LRESULT, HandedObject> byResult;
    // The last key given out, so the first one is 1 and 0 stays free for "no object".
    LRESULT next = 0;
};
HandedObjects& Handed() {
    static HandedObjects* h = new HandedObjects;  // lives as long as the process
    return *h;
}

}  // namespace hx::win32::accessible_detail

using namespace hx::win32;
using namespace hx::win32::accessible_detail;

// Stores the object and answers a positive key for it. Errors are returned as negative HRESULT
// values, so the sign alone tells the two apart. The reference from QueryInterface is the one the
// table holds; the caller keeps its own on punk.
LRESULT LresultFromObject(REFIID riid, WPARAM, LPUNKNOWN punk) {
    if (!punk)
        return LRESULT(E_INVALIDARG);
    void* object = nullptr;
    const HRESULT hr = punk->QueryInterface(riid, &object);
    if (FAILED(hr) || !object)
        return LRESULT(FAILED(hr) ? hr : E_NOINTERFACE);
    HandedObjects& h = Handed();
    std::lock_guard hold(h.lock);
    // Keys run from 1 to 0x7FFFFFFF and then start again at 1. Keys still waiting to be taken are
    // passed over: if 1 is in use after the wrap, the next is 2.
    do
        h.next = h.next >= 0x7FFFFFFF ? 1 : h.next + 1;
    while (h.byResult.count(h.next));
    h.byResult[h.next] = HandedObject{static_cast<IUnknown*>(object), CurrentThreadPtr()};
    return h.next;
}

// Takes an entry out of the table, so each key works once and a second call with it gives
// E_INVALIDARG. From then on this function must give back the entry's reference on every path.
HRESULT ObjectFromLresult(LRESULT result, REFIID riid, WPARAM, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    HandedObject handed{};
    {
        HandedObjects& h = Handed();
        // Held for the lookup and removal only. Calls into the object and to its thread come
        // after, since they can run code that needs the table itself.
        std::lock_guard hold(h.lock);
        auto it = h.byResult.find(result);
        if (result <= 0 || it == h.byResult.end())
            return E_INVALIDARG;
        handed = it->second;
        h.byResult.erase(it);
    }
    IUnknown* object = handed.object;
    HRESULT hr = E_NOINTERFACE;
    // On the object's own thread no proxy is needed, so any interface the object has can be asked
    // for. The query comes before the release, which could otherwise end the object.
    if (handed.owner.get() == CurrentThread()) {
        hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    // Across threads only the interfaces ThreadProxy implements can be served. For others real
    // stays null, but the object is still released on its thread.
    const bool proxied = riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible;
    IAccessible* real = nullptr;
    const bool ran = CallOnThread(handed.owner.get(), [&] {
        if (proxied &&
            FAILED(object->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&real))))
            real = nullptr;
        object->Release();
    });
    // The callable did not run, so the table's reference is still held and has to be given back
    // here.
    if (!ran) {
        object->Release();  // its thread has ended
        return RPC_E_DISCONNECTED;
    }
    if (!real)
        return E_NOINTERFACE;
    *out = static_cast<IAccessible*>(new ThreadProxy(real, handed.owner));
    return S_OK;
}

HRESULT AccessibleObjectFromWindow(HWND hwnd, DWORD id, REFIID riid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The ids are negative numbers passed as DWORD: 0xFFFFFFFC becomes -4, OBJID_CLIENT.
    const LONG part = LONG(id);
    if (!IsWindow(hwnd))
        return E_INVALIDARG;
    // The window's own object first, as the window answers for the id.
    const LRESULT own = SendMessageW(hwnd, WM_GETOBJECT, 0, LPARAM(part));
    // Zero or a negative error code means that the window offers no object of its own, and a
    // standard object is made below.
    if (own > 0)
        return ObjectFromLresult(own, riid, 0, out);
    // The parts run downwards from OBJID_WINDOW (0) to OBJID_SIZEGRIP (-7). Positive ids and lower
    // ones such as OBJID_CARET (-8) are refused.
    if (part > OBJID_WINDOW || part < OBJID_SIZEGRIP)
        return E_INVALIDARG;
    // Checked before the object is made, so its first reference can go straight to the caller
    // without a QueryInterface.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IAccessible)
        return E_NOINTERFACE;
    auto* object = new StandardObject(hwnd, part);
    *out = static_cast<IAccessible*>(object);
    return S_OK;
}

// start counts from 0 while child ids count from 1. With 7 children, start 5 and count 4, the ids
// 6 and 7 are stored, obtained is 2 and the result is S_FALSE.
HRESULT AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* children,
                           LONG* obtained) {
    if (!container || !children || !obtained || start < 0 || count < 0)
        return E_INVALIDARG;
    *obtained = 0;
    LONG total = 0;
    if (FAILED(container->get_accChildCount(&total)))
        return E_FAIL;
    LONG got = 0;
    for (LONG i = start; i < total && got < count; ++i, ++got) {
        VARIANT& out = children[got];
        // Only initialised, not cleared: the caller's array may be uninitialised, and old contents
        // are not released.
        VariantInit(&out);
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = i + 1;
        IDispatch* object = nullptr;
        // S_OK must match exactly, since S_FALSE is a success code too and marks a simple element.
        // Such a child, or one that fails, is given as its id, for use with the container.
        if (container->get_accChild(id, &object) == S_OK && object) {
            out.vt = VT_DISPATCH;
            out.pdispVal = object;
        } else {
            out.vt = VT_I4;
            out.lVal = i + 1;
        }
    }
    *obtained = got;
    // A count of 0 gives S_OK with nothing obtained; fewer children than asked for give S_FALSE,
    // with the stored ones still valid.
    return got == count ? S_OK : S_FALSE;
}
