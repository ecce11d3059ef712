/*
 * Presents skinned windows, their windowless controls and tool tips to accessibility clients
 * through IAccessible. The two functions at the end wrap a new object into the reply to a request
 * for the window's client object. An object keeps a window handle and looks up the window and its
 * controls again for each query about them, so one that outlives its window answers E_FAIL. Child
 * ids are positions in lists built per call and may denote something else once the window's
 * content changes. Default actions on controls are posted as mouse clicks, while elements and list
 * items are handed to the dialog or control by index.
 */
#include "controlprogram/skin/windows/SkinAccessible.h"

#include <atomic>

#include <atlcom.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"

LONG CxSkinCtrl::GetAccRole() {
    return ROLE_SYSTEM_GRAPHIC;
}

// The middle in host coordinates, rounded by integer division: {10,20,31,40} gives (20,30).
POINT CxSkinCtrl::GetAccClickPoint() {
    RECT r{0, 0, 0, 0};
    GetRectInHost(&r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

LONG CxSkinDialog::GetAccWindowRole() {
    return ROLE_SYSTEM_DIALOG;
}

// Takes client coordinates. The messages are posted, not sent, so the client's call returns before
// the window acts and is not held up by whatever the click opens. The move comes first so that the
// control is hovered when the button goes down, as with a real mouse.
void PostSkinClick(HWND window, POINT at) {
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    ::PostMessageW(window, WM_MOUSEMOVE, 0, lp);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    ::PostMessageW(window, WM_LBUTTONUP, 0, lp);
}

namespace skin_accessible_detail {

// The skinned window of a handle, while it is one.
CxSkinDialog* DialogOf(HWND h) {
    // FromHandlePermanent creates no temporary wrapper and looks in the calling thread's handle
    // map, so this has to run on the window's thread. A handle that now belongs to another kind of
    // window fails the cast and gives null.
    return ::IsWindow(h) ? dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(h)) : nullptr;
}

// The named controls under `layer`, in the order a handler's search by name walks them: each
// control before what it holds, containers entered whether named or not.
void CollectNamed(CLayerWnd* layer, std::vector<CxSkinCtrl*>* out) {
    for (int i = 0, n = layer->GetChildCount(); i < n; ++i) {
        auto* control = DYNAMIC_DOWNCAST(CxSkinCtrl, layer->GetChild(i));
        // A layer that is not a CxSkinCtrl is passed over together with everything below it.
        if (!control)
            continue;
        if (!control->GetName().empty())
            out->push_back(control);
        if (control->IsContainer())
            CollectNamed(control, out);
    }
}

// The window's children: its own elements, then its named controls.
struct Children {
    std::vector<SkinAccElement> elements;
    std::vector<CxSkinCtrl*> controls;
    LONG Count() const { return LONG(elements.size() + controls.size()); }
    // The control of a child id, or null (an element, or no such child).
    CxSkinCtrl* Control(LONG id) const {
        // With two elements, id 3 gives index 0, the first control; an element's id gives a
        // negative index and so null.
        const LONG i = id - 1 - LONG(elements.size());
        return i >= 0 && i < LONG(controls.size()) ? controls[size_t(i)] : nullptr;
    }
    const SkinAccElement* Element(LONG id) const {
        // Points into the vector, so it holds only as long as this list is neither changed nor
        // replaced.
        return id >= 1 && id <= LONG(elements.size()) ? &elements[size_t(id - 1)] : nullptr;
    }
};

Children ChildrenOf(CxSkinDialog* d) {
    Children c;
    d->GetAccElements(&c.elements);
    CollectNamed(static_cast<CLayerDialog*>(d), &c.controls);
    return c;
}

POINT ClientOrigin(HWND h) {
    POINT o{0, 0};
    ::ClientToScreen(h, &o);
    return o;
}

// A layer's own flag says nothing about its ancestors, so the whole chain up to the root has to be
// visible.
bool Shown(CLayerWnd* layer) {
    for (CLayerWnd* l = layer; l; l = l->GetParent())
        if (!l->IsVisible())
            return false;
    return true;
}

// Starts from the bits the control reports and adds those that depend on its place in the window:
// hidden or disabled through an ancestor, or holding the dialog's focus.
LONG ControlState(CxSkinDialog* d, CxSkinCtrl* c) {
    LONG state = c->GetAccState();
    if (!Shown(c))
        state |= STATE_SYSTEM_INVISIBLE;
    if (!c->IsEnabled(1))
        state |= STATE_SYSTEM_UNAVAILABLE;
    if (d->GetFocusLayer() == c)
        state |= STATE_SYSTEM_FOCUSED;
    return state;
}

// Host coordinates are the window's client coordinates, so the client origin is all that has to be
// added: {10,10,50,30} with the origin at (100,200) becomes {110,210,150,230}.
RECT ControlOnScreen(HWND h, CxSkinCtrl* c) {
    RECT r{0, 0, 0, 0};
    c->GetRectInHost(&r);
    const POINT o = ClientOrigin(h);
    OffsetRect(&r, o.x, o.y);
    return r;
}

// An empty string still gives an allocated BSTR and S_OK, in contrast to NoText. The length is
// passed explicitly, so embedded nulls survive. The client frees the result.
HRESULT Text(const std::u16string& s, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(s.data(), UINT(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// S_FALSE with a null string: the property does not exist, which is not an error.
HRESULT NoText(BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return S_FALSE;
}

HRESULT Number(LONG n, VARIANT* out) {
    if (!out)
        return E_POINTER;
    // Initialised, not cleared: what the caller's VARIANT held before is treated as garbage and is
    // not freed.
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = n;
    return S_OK;
}

// The interface wants a size, not the far corner: {110,210,150,230} is returned as 110, 210, 40,
// 20.
HRESULT Place(const RECT& r, LONG* x, LONG* y, LONG* cx, LONG* cy) {
    if (!x || !y || !cx || !cy)
        return E_POINTER;
    *x = r.left;
    *y = r.top;
    *cx = r.right - r.left;
    *cy = r.bottom - r.top;
    return S_OK;
}

// Ids in any other variant type are refused, and id is then left unset, so callers must test the
// result first.
bool ChildId(const VARIANT& v, LONG* id) {
    if (v.vt != VT_I4)
        return false;
    *id = v.lVal;
    return true;
}

// What every object here shares: the reference count, the interfaces and the calls that none
// of them answers.
class AccBase : public IDispatchImpl<IAccessible, &IID_IAccessible> {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        // All three interfaces give the same pointer, which keeps the COM rule that an object has
        // one IUnknown identity.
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
        // The local copy is what gets tested and returned, because refs_ must not be read once the
        // object may be gone.
        const LONG n = --refs_;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT get_accHelp(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        if (file)
            *file = nullptr;
        if (topic)
            *topic = -1;
        return S_FALSE;
    }
    HRESULT get_accKeyboardShortcut(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accSelection(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT accSelect(LONG, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT accNavigate(LONG, VARIANT, VARIANT* out) override {
        if (out)
            VariantInit(out);
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT accHitTest(LONG, LONG, VARIANT* out) override {
        if (out)
            VariantInit(out);
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT put_accName(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

protected:
    // Protected, so that code outside cannot delete through the base; the object ends in Release.
    virtual ~AccBase() = default;

private:
    // Starts at 1: the creator holds the first reference and either passes it to the client
    // through an out parameter or drops it, as Answer does.
    std::atomic<LONG> refs_{1};
};

// One control with list items (a combo box) as an object of its own: CHILDID_SELF the control,
// 1..N its items.
class ItemsObject final : public AccBase {
public:
    ItemsObject(HWND window, CxSkinCtrl* control) : window_(window), control_(control) {}

    HRESULT get_accParent(IDispatch** out) override;
    // The count is set to zero before the lookup, so a failing call still leaves a defined value.
    HRESULT get_accChildCount(LONG* n) override {
        if (!n)
            return E_POINTER;
        *n = 0;
        Live live = Find();
        if (!live.control)
            return E_FAIL;
        std::vector<SkinAccElement> items;
        live.control->GetAccItems(&items);
        *n = LONG(items.size());
        return S_OK;
    }
    HRESULT get_accChild(VARIANT v, IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        // S_FALSE with a null object says that the item exists but has no object of its own; the
        // client goes on asking this one with the item's id. CHILDID_SELF is refused, as it names
        // no item.
        return live.control && item ? S_FALSE : Fail(live);
    }
    HRESULT get_accName(VARIANT v, BSTR* out) override {
        return Read(
            v, out, [](CxSkinCtrl* c) { return c->GetName(); },
            [](const SkinAccElement& e) { return e.name; });
    }
    HRESULT get_accValue(VARIANT v, BSTR* out) override {
        return Read(
            v, out, [](CxSkinCtrl* c) { return c->GetAccValue(); },
            [](const SkinAccElement& e) { return e.value; });
    }
    HRESULT get_accDescription(VARIANT v, BSTR* out) override {
        return Read(
            v, out, [](CxSkinCtrl* c) { return c->GetToolTipText(); },
            [](const SkinAccElement& e) { return e.description; });
    }
    HRESULT get_accRole(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        // Past this test either the control itself is meant or item is set. An id out of range and
        // a variant that holds no id both end here.
        if (!live.control || (!live.self && !item))
            return Fail(live);
        return Number(live.self ? live.control->GetAccRole() : item->role, out);
    }
    HRESULT get_accState(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        if (!live.control || (!live.self && !item))
            return Fail(live);
        return Number(live.self ? ControlState(live.dialog, live.control) : item->state, out);
    }
    // Focus within the list is not reported; the window's object reports whether the control
    // itself has it.
    HRESULT get_accFocus(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT get_accDefaultAction(VARIANT v, BSTR* out) override {
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        if (!live.control || (!live.self && !item))
            return Fail(live);
        return Text(live.self ? u"Click" : u"Choose", out);
    }
    HRESULT accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT v) override {
        if (!x || !y || !cx || !cy)
            return E_POINTER;
        *x = *y = *cx = *cy = 0;
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        if (!live.control || (!live.self && !item))
            return Fail(live);
        // Items carry screen coordinates already, while the control's rectangle has to be
        // converted from the host's.
        return Place(live.self ? ControlOnScreen(window_, live.control) : item->screen, x, y, cx,
                     cy);
    }
    HRESULT accDoDefaultAction(VARIANT v) override {
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        if (!live.control || (!live.self && !item))
            return Fail(live);
        if (!live.self)
            return live.control->DoAccItemAction(LONG(v.lVal) - 1);
        // S_OK means the click was posted, not that the control has acted on it.
        PostSkinClick(window_, live.control->GetAccClickPoint());
        return S_OK;
    }
    HRESULT put_accValue(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

private:
    // The fields are kept apart so that a vanished control can be told from a bad id. self may be
    // set although control is null, hence callers test control first.
    struct Live {
        CxSkinDialog* dialog = nullptr;
        CxSkinCtrl* control = nullptr;  // null once gone from the window
        bool self = false;
    };
    // The control, while the window still holds it.
    Live Find() {
        Live live;
        live.dialog = DialogOf(window_);
        if (!live.dialog)
            return live;
        // The stored pointer is just compared with the controls now in the window and is not
        // followed until one matches. The search covers named controls, so a control that has lost
        // its name counts as gone.
        std::vector<CxSkinCtrl*> controls;
        CollectNamed(static_cast<CLayerDialog*>(live.dialog), &controls);
        for (CxSkinCtrl* c : controls)
            if (c == control_)
                live.control = c;
        return live;
    }
    // And the item of a child id (none for CHILDID_SELF).
    Live Find(const VARIANT& v, const SkinAccElement** item) {
        Live live = Find();
        *item = nullptr;
        LONG id;
        // Leaves self false and item null, which the callers turn into E_INVALIDARG while the
        // control is alive.
        if (!ChildId(v, &id))
            return live;
        live.self = id == CHILDID_SELF;
        if (!live.control || live.self)
            return live;
        // Kept in a member so that the pointer handed out stays valid after the return. The next
        // lookup by id empties the list, so a caller must not hold on to an item across two
        // lookups.
        items_.clear();
        live.control->GetAccItems(&items_);
        if (id >= 1 && id <= LONG(items_.size()))
            *item = &items_[size_t(id - 1)];
        return live;
    }
    // A control gone from its window fails; a child id it has not is refused.
    static HRESULT Fail(const Live& live) { return live.control ? E_INVALIDARG : E_FAIL; }
    // Resolves the id once and then runs one of the two callables, so neither ever sees a missing
    // control or item.
    template <class OfControl, class OfItem>
    HRESULT Read(const VARIANT& v, BSTR* out, OfControl ofControl, OfItem ofItem) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const SkinAccElement* item = nullptr;
        Live live = Find(v, &item);
        if (!live.control || (!live.self && !item))
            return Fail(live);
        return Text(live.self ? ofControl(live.control) : ofItem(*item), out);
    }

    HWND window_;
    CxSkinCtrl* control_;                // compared only, until found in the window again
    std::vector<SkinAccElement> items_;  // the last call's
};

// A skinned window's client: CHILDID_SELF the window, 1..N its elements and named controls.
class WindowObject final : public AccBase {
public:
    explicit WindowObject(HWND window) : window_(window) {}

    // The window names no parent object and says so with S_FALSE.
    HRESULT get_accParent(IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accChildCount(LONG* n) override {
        if (!n)
            return E_POINTER;
        *n = 0;
        CxSkinDialog* d = DialogOf(window_);
        if (!d)
            return E_FAIL;
        *n = ChildrenOf(d).Count();
        return S_OK;
    }
    HRESULT get_accChild(VARIANT v, IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        At at = Find(v);
        if (!at.dialog)
            return E_FAIL;
        // CHILDID_SELF is refused because the client already holds that object.
        if (at.self || (!at.control && !at.element))
            return E_INVALIDARG;
        // A control with items gets an object of its own, whose first reference passes to the
        // client. Other controls and elements have none and are queried here by id, hence S_FALSE.
        if (at.control && at.control->HasAccItems()) {
            *out = new ItemsObject(window_, at.control);
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT get_accName(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        if (at.self)
            return Text(at.dialog->GetLayoutName(), out);
        return Text(at.control ? at.control->GetName() : at.element->name, out);
    }
    HRESULT get_accValue(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        if (at.self) {
            // The window's own value comes from its listener, if that implements
            // IxSkinWindowValue; otherwise there is no value and the string stays null.
            IxSkinWindowValue* value = ValueOf(at.dialog);
            return value ? Text(value->GetWindowValue(), out) : S_FALSE;
        }
        return Text(at.control ? at.control->GetAccValue() : at.element->value, out);
    }
    HRESULT get_accDescription(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        if (at.self) {
            IxSkinWindowValue* value = ValueOf(at.dialog);
            // Without such a listener the description is an empty string with S_OK, where the
            // value answers S_FALSE.
            return value ? Text(value->GetWindowMark(), out) : Text(u"", out);
        }
        return Text(at.control ? at.control->GetToolTipText() : at.element->description, out);
    }
    HRESULT get_accRole(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        // The id ranges do not overlap, so once self is ruled out exactly one of control and
        // element is set.
        return Number(at.self      ? at.dialog->GetAccWindowRole()
                      : at.control ? at.control->GetAccRole()
                                   : at.element->role,
                      out);
    }
    HRESULT get_accState(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        LONG state = 0;
        // The window's state is read from the real window, a control's from the layer tree.
        if (at.self)
            state = (::IsWindowVisible(window_) ? 0 : STATE_SYSTEM_INVISIBLE) |
                    (::IsWindowEnabled(window_) ? 0 : STATE_SYSTEM_UNAVAILABLE);
        else
            state = at.control ? ControlState(at.dialog, at.control) : at.element->state;
        return Number(state, out);
    }
    HRESULT get_accFocus(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        CxSkinDialog* d = DialogOf(window_);
        if (!d)
            return E_FAIL;
        const Children c = ChildrenOf(d);
        for (LONG id = 1; id <= c.Count(); ++id)
            if (CxSkinCtrl* control = c.Control(id); control && control == d->GetFocusLayer())
                return Number(id, out);
        return S_FALSE;
    }
    HRESULT get_accDefaultAction(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        return at.self ? S_FALSE : Text(u"Click", out);
    }
    HRESULT accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT v) override {
        if (!x || !y || !cx || !cy)
            return E_POINTER;
        *x = *y = *cx = *cy = 0;
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        RECT r{0, 0, 0, 0};
        if (at.self)
            ::GetWindowRect(window_, &r);
        else
            r = at.control ? ControlOnScreen(window_, at.control) : at.element->screen;
        return Place(r, x, y, cx, cy);
    }
    HRESULT accDoDefaultAction(VARIANT v) override {
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        if (at.self)
            return DISP_E_MEMBERNOTFOUND;
        // Elements come first in the numbering, so the id less one is the dialog's own element
        // index: id 1 is element 0.
        if (at.element)
            return at.dialog->DoAccElementAction(LONG(v.lVal) - 1);
        PostSkinClick(window_, at.control->GetAccClickPoint());
        return S_OK;
    }
    HRESULT put_accValue(VARIANT v, BSTR value) override {
        At at = Find(v);
        if (!at.Valid())
            return at.Error();
        // Setting is offered for the window itself alone; a child, or a window whose listener has
        // no value, answers DISP_E_MEMBERNOTFOUND.
        IxSkinWindowValue* owner = at.self ? ValueOf(at.dialog) : nullptr;
        if (!owner)
            return DISP_E_MEMBERNOTFOUND;
        // A null BSTR is a valid empty string and is passed on as one. The length comes from the
        // BSTR, not from a terminator. A value the listener refuses becomes E_INVALIDARG.
        return owner->SetWindowValue(value ? std::u16string(value, SysStringLen(value))
                                           : std::u16string())
                   ? S_OK
                   : E_INVALIDARG;
    }

private:
    struct At {
        CxSkinDialog* dialog = nullptr;
        bool self = false;
        CxSkinCtrl* control = nullptr;
        const SkinAccElement* element = nullptr;
        // A live window with a bad id is an invalid argument; a window that is gone is a failure.
        // Error relies on Valid having been tested first.
        bool Valid() const { return dialog && (self || control || element); }
        HRESULT Error() const { return dialog ? E_INVALIDARG : E_FAIL; }
    };
    At Find(const VARIANT& v) {
        At at;
        at.dialog = DialogOf(window_);
        LONG id;
        // The dialog is stored before the id is examined, so that Error can tell the two cases
        // apart.
        if (!at.dialog || !ChildId(v, &id))
            return at;
        if (id == CHILDID_SELF) {
            at.self = true;
            return at;
        }
        // Held in a member because element points into it; the next lookup replaces the list. For
        // CHILDID_SELF the tree is not walked at all.
        children_ = ChildrenOf(at.dialog);
        at.control = children_.Control(id);
        at.element = children_.Element(id);
        return at;
    }
    static IxSkinWindowValue* ValueOf(CxSkinDialog* d) {
        // Both the listener and the interface are optional, so the result may be null.
        IHandler* handler = d->GetListener();
        return handler ? dynamic_cast<IxSkinWindowValue*>(handler) : nullptr;
    }

    HWND window_;
    Children children_;  // the last call's
};

// Each call makes a new window object and gives its first reference to the client. The window must
// still exist, but the control is not looked up.
HRESULT ItemsObject::get_accParent(IDispatch** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!DialogOf(window_))
        return E_FAIL;
    *out = new WindowObject(window_);
    return S_OK;
}

// A tool tip window: named by the tip it shows (its window text).
class TipObject final : public AccBase {
public:
    explicit TipObject(HWND window) : window_(window) {}

    HRESULT get_accParent(IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT get_accChildCount(LONG* n) override {
        if (!n)
            return E_POINTER;
        *n = 0;
        return ::IsWindow(window_) ? S_OK : E_FAIL;
    }
    HRESULT get_accChild(VARIANT, IDispatch** out) override {
        if (out)
            *out = nullptr;
        return E_INVALIDARG;
    }
    HRESULT get_accName(VARIANT v, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = Check(v); hr != S_OK)
            return hr;
        const int n = ::GetWindowTextLengthW(window_);
        // One place more than the length for the terminator, which the count returned by
        // GetWindowTextW leaves out: a tip of five characters needs six places and is cut back to
        // five. The text may change between the two calls, so the second count decides.
        std::u16string text(size_t(n > 0 ? n : 0) + 1, u'\0');
        text.resize(size_t(::GetWindowTextW(window_, text.data(), int(text.size()))));
        return Text(text, out);
    }
    HRESULT get_accValue(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accDescription(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT get_accRole(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        if (HRESULT hr = Check(v); hr != S_OK)
            return hr;
        return Number(ROLE_SYSTEM_TOOLTIP, out);
    }
    HRESULT get_accState(VARIANT v, VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        if (HRESULT hr = Check(v); hr != S_OK)
            return hr;
        return Number(::IsWindowVisible(window_) ? 0 : STATE_SYSTEM_INVISIBLE, out);
    }
    HRESULT get_accFocus(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return S_FALSE;
    }
    HRESULT get_accDefaultAction(VARIANT, BSTR* out) override { return NoText(out); }
    HRESULT accLocation(LONG* x, LONG* y, LONG* cx, LONG* cy, VARIANT v) override {
        if (!x || !y || !cx || !cy)
            return E_POINTER;
        *x = *y = *cx = *cy = 0;
        if (HRESULT hr = Check(v); hr != S_OK)
            return hr;
        RECT r{0, 0, 0, 0};
        ::GetWindowRect(window_, &r);
        return Place(r, x, y, cx, cy);
    }
    HRESULT accDoDefaultAction(VARIANT) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT put_accValue(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

private:
    // A tip has no children, so CHILDID_SELF is the one id accepted. The window is tested first,
    // so a closed tip reports E_FAIL whatever the id.
    HRESULT Check(const VARIANT& v) const {
        if (!::IsWindow(window_))
            return E_FAIL;
        LONG id;
        return ChildId(v, &id) && id == CHILDID_SELF ? S_OK : E_INVALIDARG;
    }
    HWND window_;
};

// Uses up the caller's reference. LresultFromObject takes its own for the client, so the release
// leaves the object to the client, or destroys it if the call failed; a failure code is returned
// as it is.
LRESULT Answer(IAccessible* object, WPARAM wParam) {
    const LRESULT r = LresultFromObject(IID_IAccessible, wParam, object);
    object->Release();
    return r;
}

bool AsksForClient(LPARAM lParam) {
    // Compared as 32 bits because OBJID_CLIENT is negative and may arrive in a 64-bit LPARAM with
    // or without its sign extended.
    return DWORD(lParam) == DWORD(OBJID_CLIENT);
}

}  // namespace skin_accessible_detail

using namespace skin_accessible_detail;

LRESULT AnswerSkinWindowObject(CxSkinDialog* dialog, WPARAM wParam, LPARAM lParam) {
    // Zero means that nothing was answered, for a request about another part of the window or a
    // dialog whose window does not exist.
    if (!dialog || !dialog->m_hWnd || !AsksForClient(lParam))
        return 0;
    return Answer(new WindowObject(dialog->m_hWnd), wParam);
}

LRESULT AnswerToolTipObject(HWND tip, WPARAM wParam, LPARAM lParam) {
    if (!tip || !AsksForClient(lParam))
        return 0;
    // The object gets the bare handle and checks it again on each query about the tip, so it may
    // outlive the tip.
    return Answer(new TipObject(tip), wParam);
}
