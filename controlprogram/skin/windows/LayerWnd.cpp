/*
 * Keeps the tree of windowless layers that share one host window. Input enters at the top and is
 * passed down, with mouse points shifted into the coordinates of the child that receives them;
 * repaint, focus and capture requests climb through m_pParent to the layer that has a window
 * handle. A layer's rectangle is in its parent's coordinates. The order of m_children is the
 * stacking order: drawing walks it forwards, so later children cover earlier ones, and searches
 * for a layer under a point walk it backwards. Most calls that need a host do nothing until the
 * tree hangs under one.
 */
#include "controlprogram/skin/windows/LayerWnd.h"

#include <algorithm>

#include "controlprogram/skin/windows/ItemAnimation.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/SkinToolTip.h"
#include "controlprogram/skin/Utility.h"

IMPLEMENT_DYNAMIC(CLayerWnd, CObject)

namespace layer_wnd_detail {

// Strict comparison, so rectangles that only touch do not meet: {0,0,10,10} and {10,0,20,10}
// compare 10 < 10. An empty rectangle meets nothing.
bool RectsMeet(const RECT& a, const RECT& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// The right and bottom edges are outside, so two layers side by side do not both claim the pixel
// on their common border.
bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace layer_wnd_detail

using namespace layer_wnd_detail;

CLayerWnd::CLayerWnd() = default;

// The children and the parent's list are left alone here: DestroyChildren frees the former, and a
// layer deleted on its own has to leave the list through RemoveChild first. The ancestors must
// still be alive, because the host is found by climbing through them.
CLayerWnd::~CLayerWnd() {
    if (CLayerWnd* host = FindHostLayer()) {
        if (auto* root = CLayerDialog::FromLayer(host))
            root->ForgetHoverLayer(this);
        // When this layer is itself the host, its derived part is already destroyed, and the
        // virtual calls below would reach just the empty base versions.
        if (host != this) {
            if (host->GetCaptureLayer() == this)
                host->SetCaptureLayer(nullptr);
            if (host->GetFocusLayer() == this)
                host->SetFocusLayer(nullptr);
        }
    }
    delete m_pAnimTransform;
    m_pAnimTransform = nullptr;
}

void CLayerWnd::UpdateLayer(CLayerWnd*) {
    CLayerWnd* host = FindHostLayer();
    // The test against this stops endless recursion in a host that does not override the method.
    if (host && host != this)
        host->UpdateLayer(this);
}

// The new layer goes to the end of the parent's list and so on top of its siblings. Call it once
// per layer, as AddChild does not look for duplicates.
BOOL CLayerWnd::Create(const RECT& rect, CLayerWnd* parent, int id) {
    m_rect = rect;
    m_nId = id;
    m_pParent = parent;
    if (parent)
        parent->AddChild(this);
    m_bCreated = 1;
    return 1;
}

void CLayerWnd::DestroyChildren() {
    // A child's destructor may reach the host, so the list is taken first.
    std::vector<CLayerWnd*> children;
    children.swap(m_children);
    for (CLayerWnd* child : children) {
        // Grandchildren go first, while their parent still links them to the host that their
        // destructors look up.
        child->DestroyChildren();
        delete child;
    }
}

void CLayerWnd::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    for (size_t i = 0; i < m_children.size(); ++i) {
        CLayerWnd* child = m_children[i];
        if (!child->m_bVisible)
            continue;
        if (clip) {
            // Preset to zero because GetRectInHost writes nothing for a top layer without a host
            // window.
            RECT inHost{0, 0, 0, 0};
            child->GetRectInHost(&inHost);
            if (!RectsMeet(*clip, inHost))
                continue;
        }
        // The place to draw is asked for separately from the layout rectangle, so an override of
        // GetDrawRect can shift the picture without moving the area that is hit or compared with
        // the clip.
        RECT draw;
        child->GetDrawRect(&draw);
        const POINT saved = dc->GetViewportOrg();
        // Offsets add up through the levels: a layer at (10,20) with a child at (5,5) has the
        // child draw with its origin at (15,25).
        dc->SetViewportOrg(saved.x + draw.left, saved.y + draw.top);
        // The clip is not handed on, so a child that meets it draws its whole subtree.
        child->Draw(dc, nullptr);
        dc->SetViewportOrg(saved.x, saved.y);
    }
}

void CLayerWnd::GetClientRect(RECT* out) {
    RECT r;
    GetRect(&r);
    *out = RECT{0, 0, r.right - r.left, r.bottom - r.top};
}

void CLayerWnd::GetRect(RECT* out) {
    *out = m_rect;
}

void CLayerWnd::GetDrawRect(RECT* out) {
    GetRect(out);
}

// For a child at (10,15) the point (30,40) becomes (20,25).
POINT CLayerWnd::ToChild(CLayerWnd* child, POINT point) {
    RECT r;
    child->GetRect(&r);
    return POINT{point.x - r.left, point.y - r.top};
}

// The topmost visible, enabled child under the point takes the event and the walk ends, even if
// that child does nothing with it; with no such child the event is dropped. Returning straight
// after the call also means the list is not read again once a handler may have changed it.
#define HX_LAYER_DISPATCH(Handler)                                                   \
    void CLayerWnd::Handler(UINT flags, POINT point) {                               \
        for (size_t i = m_children.size(); i-- > 0;) {                               \
            CLayerWnd* child = m_children[i];                                        \
            if (child->m_bVisible && child->IsEnabled(1) && child->HitTest(point)) { \
                child->Handler(flags, ToChild(child, point));                        \
                return;                                                              \
            }                                                                        \
        }                                                                            \
    }
HX_LAYER_DISPATCH(OnLButtonDown)
HX_LAYER_DISPATCH(OnRButtonDown)
HX_LAYER_DISPATCH(OnLButtonUp)
HX_LAYER_DISPATCH(OnLButtonDblClk)
HX_LAYER_DISPATCH(OnRButtonUp)
#undef HX_LAYER_DISPATCH

void CLayerWnd::OnMouseMove(UINT flags, POINT point) {
    // A child may leave the list while it is told; the walk works on a copy.
    const std::vector<CLayerWnd*> children = m_children;
    // The walk does not stop at the layer that is hit, since a layer the pointer has just left
    // must be told too. The copied pointers have to stay valid until the walk ends.
    for (size_t i = children.size(); i-- > 0;) {
        CLayerWnd* child = children[i];
        if (!child->m_bVisible || !child->IsEnabled(1))
            continue;
        // A container hears of the move even when the point lies outside it; otherwise a hovered
        // leaf inside it would not learn that the pointer has gone.
        if (child->IsContainer()) {
            child->OnMouseMove(flags, ToChild(child, point));
        } else if (child->HitTest(point)) {
            // Marked before the call, so the handler already sees itself as hovered. The mark is
            // what later selects the layer for OnMouseLeave.
            child->SetMouseOver(1);
            child->OnMouseMove(flags, ToChild(child, point));
        } else if (child->IsMouseOver()) {
            child->OnMouseLeave(0, 0);
        }
    }
}

void CLayerWnd::OnMouseLeaveChildren() {
    for (size_t i = m_children.size(); i-- > 0;) {
        CLayerWnd* child = m_children[i];
        if (child->IsMouseOver() && child->m_bVisible && child->IsEnabled(1))
            child->OnMouseLeave(0, 0);
    }
}

void CLayerWnd::OnMouseLeave(int, int) {
    m_bMouseOver = 0;
}

// No hit test is made on the way down: layers are offered the wheel depth first, topmost first,
// until one answers nonzero. An override has to check the point itself if the position matters to
// it.
BOOL CLayerWnd::OnMouseWheel(UINT flags, short delta, POINT point) {
    if (!m_bVisible || !IsEnabled(1))
        return 0;
    for (size_t i = m_children.size(); i-- > 0;)
        if (m_children[i]->OnMouseWheel(flags, delta, point))
            return 1;
    return 0;
}

// Keys go to all visible, enabled children, not just the focused one; a control that cares about
// focus has to test for it.
void CLayerWnd::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    for (size_t i = m_children.size(); i-- > 0;) {
        CLayerWnd* child = m_children[i];
        if (child->m_bVisible && child->IsEnabled(1))
            child->OnKeyDown(key, repeat, flags);
    }
}

BOOL CLayerWnd::PreTranslateMessage(MSG* msg) {
    for (size_t i = m_children.size(); i-- > 0;) {
        CLayerWnd* child = m_children[i];
        if (child->m_bVisible && child->IsEnabled(1))
            child->PreTranslateMessage(msg);
    }
    return 0;
}

void CLayerWnd::OnKillFocus(CLayerWnd*) {}

BOOL CLayerWnd::HitTest(POINT point) {
    RECT r;
    GetRect(&r);
    return Inside(r, point);
}

// Each level adds its own corner. {0,0,20,10} in a layer at (5,5) becomes {5,5,25,15}, and a
// container at (100,50) passes it on as {105,55,125,65}.
void CLayerWnd::InvalidateRect(const RECT* rect, BOOL full) {
    if (!m_pParent)
        return;
    RECT own;
    GetRect(&own);
    RECT r = rect ? *rect : RECT{0, 0, own.right - own.left, own.bottom - own.top};
    OffsetRect(&r, own.left, own.top);
    // During an animation the transformed picture need not lie in the rectangle asked for, so the
    // whole area saved by Animate is repainted instead. It is already in the parent's coordinates.
    if (m_pAnimation && (m_pAnimTransform || m_nAnimCounter > 0))
        r = m_rcSaved;
    m_pParent->InvalidateRect(&r, full);
}

void CLayerWnd::SetFocus() {
    if (CLayerWnd* host = FindHostLayer())
        host->SetFocusLayer(this);
}

void CLayerWnd::KillFocus() {
    if (CLayerWnd* host = FindHostLayer())
        host->SetFocusLayer(nullptr);
}

void CLayerWnd::ReleaseCapture() {
    if (CLayerWnd* host = FindHostLayer())
        host->SetCaptureLayer(nullptr);
}

void CLayerWnd::PaintTo(CDC* dc) {
    if (!dc)
        return;
    RECT inHost{0, 0, 0, 0};
    GetRectInHost(&inHost);
    const POINT saved = dc->GetViewportOrg();
    // The origin is set outright, not added to the saved one as in Draw, so the device context
    // must have the host's corner at (0,0).
    dc->SetViewportOrg(inHost.left, inHost.top);
    Draw(dc, &inHost);
    dc->SetViewportOrg(saved.x, saved.y);
}

// Disabled layers are found too, unlike in the mouse dispatch.
CLayerWnd* CLayerWnd::LayerFromPoint(POINT point) {
    for (size_t i = m_children.size(); i-- > 0;) {
        CLayerWnd* child = m_children[i];
        if (!child->m_bVisible || !child->HitTest(point))
            continue;
        if (!child->IsContainer())
            return child;
        // A container with no leaf at the point does not hide what lies beneath it; the search
        // goes on with the next lower sibling.
        if (CLayerWnd* found = child->LayerFromPoint(ToChild(child, point)))
            return found;
    }
    return nullptr;
}

BOOL CLayerWnd::IsContainer() {
    return 1;
}

// The base stores neither focus nor capture. The host layer's class has to override these four
// methods for SetFocus and SetCapture to have an effect.
void CLayerWnd::SetFocusLayer(CLayerWnd*) {}

CLayerWnd* CLayerWnd::GetFocusLayer() {
    return nullptr;
}

void CLayerWnd::SetCaptureLayer(CLayerWnd*) {}

CLayerWnd* CLayerWnd::GetCaptureLayer() {
    return nullptr;
}

BOOL CLayerWnd::NeedsFrameUpdate() {
    return 0;
}

LRESULT CLayerWnd::OnLayerMessage(UINT, LPARAM, LPARAM) {
    return 0;
}

// The search starts with the layer itself, so a host finds itself. Null until the tree is attached
// to a window, which callers have to expect.
CLayerWnd* CLayerWnd::FindHostLayer() {
    for (CLayerWnd* l = this; l; l = l->m_pParent)
        if (l->m_hHostWnd)
            return l;
    return nullptr;
}

HWND CLayerWnd::GetHostWnd() {
    CLayerWnd* host = FindHostLayer();
    return host ? host->m_hHostWnd : nullptr;
}

// The result must go back through ReleaseHostDC, which releases the window's DC and deletes the
// CDC object.
CDC* CLayerWnd::GetHostDC() {
    HWND window = GetHostWnd();
    if (!window)
        return nullptr;
    auto* dc = new CDC;
    dc->Attach(::GetDC(window));
    return dc;
}

// The window is looked up again, so the layer must still be under the same host as when GetHostDC
// was called. Detach takes the handle from the CDC before the object is deleted.
void CLayerWnd::ReleaseHostDC(CDC* dc) {
    if (!dc)
        return;
    ::ReleaseDC(GetHostWnd(), dc->Detach());
    delete dc;
}

BOOL CLayerWnd::PostMessageToHost(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = GetHostWnd();
    return window ? ::PostMessageW(window, message, wParam, lParam) : 0;
}

void CLayerWnd::Invalidate(BOOL full) {
    RECT r;
    GetClientRect(&r);
    InvalidateRect(&r, full);
}

void CLayerWnd::SetVisible(BOOL visible, BOOL repaint) {
    // Brought to 0 or 1 so that the comparison holds for any nonzero argument: 5 counts as the
    // stored 1 and causes no repaint.
    visible = visible ? 1 : 0;
    if (m_bVisible == visible)
        return;
    m_bVisible = visible;
    if (repaint)
        Invalidate(0);
}

// SW_SHOW alone shows the layer; any other command, SW_SHOWNOACTIVATE included, hides it.
void CLayerWnd::Show(int showCommand) {
    SetVisible(showCommand == SW_SHOW, 1);
}

// With inherit, one disabled ancestor disables the layer; without it the layer's own flag decides.
BOOL CLayerWnd::IsEnabled(BOOL inherit) {
    if (inherit && m_bEnabled && m_pParent)
        return m_pParent->IsEnabled(1);
    return m_bEnabled;
}

void CLayerWnd::SetRect(const RECT& rect, BOOL repaint) {
    m_rect = rect;
    if (repaint)
        Invalidate(1);
}

// Keeps the size and asks for no repaint, which is left to the caller.
void CLayerWnd::MoveTo(int x, int y) {
    RECT r;
    GetRect(&r);
    SetRect(RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)}, 0);
}

POINT CLayerWnd::GetPosition() {
    RECT r;
    GetRect(&r);
    return POINT{r.left, r.top};
}

// The host's own rectangle starts at (0,0), and each level below adds its parent's corner:
// {5,5,25,15} in a parent at (10,20) gives {15,25,35,35}.
void CLayerWnd::GetRectInHost(RECT* out) {
    if (m_hHostWnd) {
        GetClientRect(out);
        return;
    }
    if (!m_pParent)
        return;
    RECT parent{0, 0, 0, 0};
    m_pParent->GetRectInHost(&parent);
    RECT own;
    GetRect(&own);
    OffsetRect(&own, parent.left, parent.top);
    *out = own;
}

void CLayerWnd::ClientToScreen(POINT* point) {
    RECT inHost{0, 0, 0, 0};
    GetRectInHost(&inHost);
    RECT window{0, 0, 0, 0};
    // The window's outer corner serves as the host's origin, which holds for a window whose client
    // area fills it.
    if (HWND host = GetHostWnd())
        ::GetWindowRect(host, &window);
    point->x += inHost.left + window.left;
    point->y += inHost.top + window.top;
}

void CLayerWnd::ClientRectToScreen(RECT* rect) {
    POINT tl{rect->left, rect->top}, br{rect->right, rect->bottom};
    ClientToScreen(&tl);
    ClientToScreen(&br);
    *rect = RECT{tl.x, tl.y, br.x, br.y};
}

void CLayerWnd::SetCapture() {
    if (CLayerWnd* host = FindHostLayer())
        host->SetCaptureLayer(this);
}

// Does not set the child's m_pParent; Create does that.
void CLayerWnd::AddChild(CLayerWnd* child) {
    m_children.push_back(child);
}

// Neither deletes the child nor clears its parent link; the caller takes over the layer.
void CLayerWnd::RemoveChild(CLayerWnd* child) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
}

void CLayerWnd::SendChildToBack(CLayerWnd* child) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    m_children.erase(it);
    m_children.insert(m_children.begin(), child);
}

CLayerWnd* CLayerWnd::GetChild(int index) {
    if (index < 0 || size_t(index) >= m_children.size())
        return nullptr;
    return m_children[size_t(index)];
}

CLayerWnd* CLayerWnd::GetFirstChild() {
    return m_children.empty() ? nullptr : m_children.front();
}

CLayerWnd* CLayerWnd::GetNextChild(CLayerWnd* child) {
    // The hint is checked against the child before it is used, so after an insertion or removal it
    // costs a search but gives no wrong answer. In a walk from the first child, index 0 leads to
    // hint 1, then 2, with no search.
    size_t at = m_nextChildHint;
    if (at >= m_children.size() || m_children[at] != child) {
        auto it = std::find(m_children.begin(), m_children.end(), child);
        if (it == m_children.end())
            return nullptr;
        at = size_t(it - m_children.begin());
    }
    if (at + 1 >= m_children.size())
        return nullptr;
    m_nextChildHint = at + 1;
    return m_children[at + 1];
}

CLayerWnd* CLayerWnd::GetNextSibling() {
    return m_pParent ? m_pParent->GetNextChild(this) : nullptr;
}

BOOL CLayerWnd::IsDescendant(CLayerWnd* layer) {
    if (!layer)
        return 0;
    for (CLayerWnd* child : m_children) {
        if (child == layer)
            return 1;
        if (child->IsContainer() && child->IsDescendant(layer))
            return 1;
    }
    return 0;
}

// With deep set, a container counts as hit by its own area. Without it, the children of a direct
// container are tested instead, and those by their own areas, because the inner call passes 1.
BOOL CLayerWnd::HitTestChildren(POINT point, BOOL deep) {
    for (size_t i = m_children.size(); i-- > 0;) {
        CLayerWnd* child = m_children[i];
        if (!child->m_bVisible)
            continue;
        const BOOL hit = (deep || !child->IsContainer())
                             ? child->HitTest(point)
                             : child->HitTestChildren(ToChild(child, point), 1);
        if (hit)
            return hit;
    }
    return 0;
}

void CLayerWnd::ResetMouseOver(BOOL skip) {
    if (skip)
        return;
    for (CLayerWnd* child : m_children) {
        if (!child->m_bVisible)
            continue;
        // Visible children are told whether or not they were hovered, with the mark already
        // cleared.
        child->SetMouseOver(0);
        child->OnMouseLeave(0, 0);
        if (child->IsContainer())
            child->ResetMouseOver(0);
    }
}

// A layer that needs frames is listed without looking beneath it, since its repaint request covers
// its whole area.
void CLayerWnd::CollectFrameLayers(std::vector<CLayerWnd*>& list) {
    for (CLayerWnd* child : m_children) {
        if (child->NeedsFrameUpdate())
            list.push_back(child);
        else if (child->IsContainer())
            child->CollectFrameLayers(list);
    }
}

void CLayerWnd::SetToolTipText(const WCHAR* text) {
    auto* root = CLayerDialog::FromLayer(FindHostLayer());
    if (root && root->GetToolTip())
        root->GetToolTip()->UpdateTipText(text, this);
}

void CLayerWnd::SetAnimationTransform(const Gdiplus::Matrix* transform) {
    delete m_pAnimTransform;
    m_pAnimTransform = transform ? transform->Clone() : nullptr;
}

// Blocks until the last frame is done. The host is marked as locked for input for the whole run.
void CLayerWnd::Animate(BOOL show) {
    CLayerWnd* host = FindHostLayer();
    if (host)
        host->m_bInputLocked = 1;
    // Saved before m_pAnimation is set, because InvalidateRect turns to this rectangle once an
    // animation is running.
    GetRect(&m_rcSaved);
    // The style is stored, so a later hide uses 2 as well unless SetAnimationStyle is called in
    // between.
    if (show)
        m_nAnimStyle = 2;
    const int style = m_nAnimStyle;
    const int direction = show ? 0 : 1;

    auto* animation = new CItemAnimation;
    animation->SetItem(this);
    m_pAnimation = animation;
    animation->SetType(style);
    animation->SetDirection(direction);
    SelectAnimationPreset(direction, style);
    BuildAnimationKeys(animation, direction, style);

    const int frames = GetAnimationFrameCount();
    // Counting from 1 makes the last step exactly 1: four frames give 0.25, 0.5, 0.75 and 1. With
    // no frames the loop, and with it the division, is skipped.
    for (int i = 1; i <= frames; ++i) {
        if (host) {
            std::vector<CLayerWnd*> repaint;
            // Gathered anew in each frame, so a layer removed during one frame is not touched in
            // the next.
            host->CollectFrameLayers(repaint);
            for (CLayerWnd* layer : repaint)
                layer->Invalidate(0);
        }
        animation->SetStep(float(i) / float(frames));
    }

    // Transform and pointer are cleared before the animation is deleted, so later repaints use the
    // live rectangle and GetAnimation returns no dead object.
    SetAnimationTransform(nullptr);
    m_pAnimation = nullptr;
    delete animation;
    if (host)
        host->m_bInputLocked = 0;
    FlushMouseMessages();
}
