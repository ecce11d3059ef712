/*
 * Connects one framework window to a tree of layers. Messages come in through the message map,
 * PreTranslateMessage and WindowProc, and go on to the capture layer, the focus layer or the root
 * layer's own routing. The root layer is this same object seen as a CLayerDialog, so the casts to
 * that base matter wherever layer pointers are stored or compared. OnInitDialog attaches the
 * window and makes the tool tip; OnDestroy takes the listener, layers and tip down again, and the
 * destructor does the same for a dialog that never had a window.
 */
#include "controlprogram/skin/windows/SkinDialog.h"

#include <memory>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/windows/SkinAccessible.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

IMPLEMENT_DYNAMIC(CxSkinDialog, CDialog)

BEGIN_MESSAGE_MAP(CxSkinDialog, CDialog)
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_RBUTTONDOWN()
ON_WM_RBUTTONUP()
ON_WM_MOUSEWHEEL()
ON_WM_LBUTTONDBLCLK()
ON_WM_KEYDOWN()
ON_WM_SIZE()
ON_WM_SHOWWINDOW()
ON_WM_GETDLGCODE()
ON_WM_ACTIVATE()
ON_MESSAGE(WM_MOUSELEAVE, &CxSkinDialog::OnWindowMouseLeave)
ON_COMMAND(0xE143, &CxSkinDialog::OnHelpIgnored)
ON_COMMAND(0xE146, &CxSkinDialog::OnHelpIgnored)
ON_COMMAND(0xE145, &CxSkinDialog::OnHelpIgnored)
ON_COMMAND(0xE147, &CxSkinDialog::OnHelpIgnored)
END_MESSAGE_MAP()

namespace skin_dialog_detail {

// A run-time class test for a window root whose record's base is the framework dialog.
struct RootClassRegistration {
    RootClassRegistration() { CLayerDialog::RegisterRootClass(RUNTIME_CLASS(CxSkinDialog)); }
};
// Constructed during static initialisation, so registration does not wait for the first dialog.
const RootClassRegistration g_rootClassRegistration;

// What a text box's caret timer posts, the box's layer as the first parameter.
constexpr UINT kTextBoxRedrawMessage = 1133;

// Takes a window message number. Both ends of the range count: 0x109 passes and 0x10A does not.
bool IsKeyForTextBox(UINT m) {
    return (m >= 0x100 && m <= 0x109) || m == 0x10D || m == 0x10E || m == 0x10F || m == 0x281;
}

}  // namespace skin_dialog_detail

using namespace skin_dialog_detail;

CxSkinDialog::CxSkinDialog() {
    CLayerDialog::RegisterRootClass(RUNTIME_CLASS(CxSkinDialog));
    // The two links run in opposite directions: the skin object learns its layer, and the root
    // layer learns its skin object. CxSkinObject::OfLayer needs the second one to reach this
    // dialog's listener from a control below it.
    SetOwnerLayer(static_cast<CLayerDialog*>(this));
    SetOwnerSkinObject(this);
}

CxSkinDialog::CxSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
    CLayerDialog::RegisterRootClass(RUNTIME_CLASS(CxSkinDialog));
    SetOwnerLayer(static_cast<CLayerDialog*>(this));
    SetOwnerSkinObject(this);
    m_nSkinWidth = m_nSkinHeight = 0;
}

CxSkinDialog::~CxSkinDialog() {
    // Cleared first so that nothing running during the teardown below can reach a layer through
    // these two pointers.
    m_pFocusLayer = m_pCaptureLayer = nullptr;
    ReleaseListener();
    CLayerWnd::DestroyChildren();
    DestroyToolTip();
    SetOwnerSkinObject(nullptr);
}

// Called from OnDestroy, PostNcDestroy and the destructor, so it has to bear repeating: the null
// pointer left behind turns later calls into no-ops. The root layer's copy of the pointer is
// cleared before the object is deleted.
void CxSkinDialog::DestroyToolTip() {
    CLayerDialog::SetToolTip(nullptr);
    if (m_pToolTip) {
        m_pToolTip->DestroyWindow();
        delete m_pToolTip;
        m_pToolTip = nullptr;
    }
}

void CxSkinDialog::SetTransparency(int percent, BOOL redraw) {
    CLayerDialog::SetTransparency(percent);
    if (redraw)
        CLayerWnd::Invalidate(1);
}

int CxSkinDialog::GetTransparency() {
    return CLayerDialog::GetTransparency();
}

void CxSkinDialog::SetWindowText(const WCHAR* text) {
    CWnd::SetWindowText(text);
}

void CxSkinDialog::Draw(CDC* dc, const RECT* clip) {
    // The background goes down first because the layers are painted over it.
    DrawBackgroundCache(dc, clip);
    CLayerWnd::Draw(dc, clip);
}

void CxSkinDialog::SetBackgroundImage(const WCHAR* path) {
    CLayerDialog::SetBackgroundImage(path);
}

// The old layer is told while m_pFocusLayer still names it, and it receives the layer that
// follows. The new layer gets no call from here.
void CxSkinDialog::SetFocusLayer(CLayerWnd* layer) {
    if (layer == m_pFocusLayer)
        return;
    if (CLayerWnd* old = m_pFocusLayer)
        old->OnKillFocus(layer);
    m_pFocusLayer = layer;
}

// Unlike SetFocusLayer, this clears each pointer before the callback, so a layer that asks for the
// capture or focus from inside its handler already finds none.
void CxSkinDialog::ReleaseCaptureAndFocus() {
    if (CLayerWnd* capture = m_pCaptureLayer) {
        m_pCaptureLayer = nullptr;
        capture->OnMouseLeave(0, 0);
    }
    if (CLayerWnd* focus = m_pFocusLayer) {
        m_pFocusLayer = nullptr;
        focus->OnKillFocus(nullptr);
    }
    CLayerWnd::ResetMouseOver(0);
}

void CxSkinDialog::EnableToolTip(BOOL enable) {
    m_bToolTipEnabled = enable;
    if (!enable && m_pToolTip)
        m_pToolTip->Hide();
}

// Sees a message before it is dispatched, and TRUE ends it here. Locked input swallows mouse
// messages but lets the rest through to the checks further down.
BOOL CxSkinDialog::PreTranslateMessage(MSG* msg) {
    if (!msg)
        return FALSE;
    const UINT m = msg->message;
    const bool mouse = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
    if (CLayerWnd::IsInputLocked()) {
        if (mouse)
            return TRUE;
    } else {
        // No tip starts while a layer holds the capture, for instance during a drag.
        if (!m_pCaptureLayer && m_bToolTipEnabled && m_pToolTip)
            m_pToolTip->RelayEvent(msg);
        if (m_pFocusLayer && IsKeyForTextBox(m)) {
            const CRuntimeClass* c = m_pFocusLayer->GetRuntimeClass();
            bool textBox = false;
            // Climbs the run-time class chain, so a class derived from the text box matches too.
            for (; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
                if (std::string(c->m_lpszClassName) == "CxSkinTextBox") {
                    textBox = true;
                    break;
                }
            if (textBox && m_pFocusLayer->PreTranslateMessage(msg))
                return TRUE;
        }
    }
    if (m == WM_INPUTLANGCHANGEREQUEST) {
        ActivateKeyboardLayout(reinterpret_cast<HKL>(msg->lParam), UINT(msg->wParam));
        return TRUE;
    }
    // Keeps Enter from pressing the dialog's default button, which would close the window. A
    // focused text box has had its chance at the key above.
    if (m == WM_KEYDOWN && msg->wParam == VK_RETURN)
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

LRESULT CxSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CLayerDialog::DeferredRepaintMessage()) {
        OnDeferredRepaint();
        return 0;
    }
    // The flag goes to the layer code alone; the system's own handling of this message is skipped.
    if (message == WM_SETREDRAW) {
        SetRedraw(wParam != 0);
        return 0;
    }
    if (message == WM_GETOBJECT)
        if (const LRESULT object = AnswerSkinWindowObject(this, wParam, lParam))
            return object;
    if (message == kTextBoxRedrawMessage && wParam) {
        // A text box's caret tick: only a box still in this window's tree is redrawn.
        auto* layer = reinterpret_cast<CLayerWnd*>(wParam);
        CLayerWnd* root = static_cast<CLayerDialog*>(this);
        if (root->IsDescendant(layer))
            layer->Invalidate(0);
        return 0;
    }
    // Both ends belong to the range. The pointer is only compared until it is found in the tree,
    // and the message still goes on to the framework afterwards.
    if (message >= 2025 && message <= 3023 && wParam) {
        // Only a layer still in this window's tree: one deleted since the post is not touched.
        auto* layer = reinterpret_cast<CLayerWnd*>(wParam);
        CLayerWnd* root = static_cast<CLayerDialog*>(this);
        if (layer == root || root->IsDescendant(layer))
            layer->OnLayerMessage(message, lParam, 0);
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

int CxSkinDialog::Create() {
    std::unique_ptr<Gdiplus::GraphicsPath> path;
    // The far corner is inclusive: a skin of 300 by 200 runs from (0, 0) to (299, 199). Without a
    // radius or a size the path stays null.
    if (m_nCornerRadius > 0 && m_nSkinWidth > 0 && m_nSkinHeight > 0)
        path.reset(RoundRectPath(POINT{0, 0}, POINT{m_nSkinWidth - 1, m_nSkinHeight - 1}, 25));
    CreateSurface(m_nSkinWidth, m_nSkinHeight, path.get(), 2, 0xE0DDDDDD);
    return 1;
}

BOOL CxSkinDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The layers need the window handle, which exists only from this point. The tip comes next
    // because that window owns it.
    AttachWindow(m_hWnd);
    m_pToolTip = new CxSkinToolTip;
    m_pToolTip->Create(m_hWnd, static_cast<CLayerDialog*>(this));
    CLayerDialog::SetToolTip(m_pToolTip);
    return TRUE;
}

void CxSkinDialog::OnDestroy() {
    m_pFocusLayer = m_pCaptureLayer = nullptr;
    ReleaseListener();
    CLayerWnd::DestroyChildren();
    DestroyToolTip();
    // From here FindListenerOwner gives null for this dialog, and a listener search stops at it.
    SetOwnerLayer(nullptr);
    CDialog::OnDestroy();
}

void CxSkinDialog::PostNcDestroy() {
    if (m_bDestroyLayersAtEnd) {
        CLayerWnd::DestroyChildren();
        DestroyToolTip();
    }
    CDialog::PostNcDestroy();
}

// Reports the background as erased, which avoids a flash of plain colour before the layers paint.
BOOL CxSkinDialog::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void CxSkinDialog::OnLButtonDown(UINT flags, CPoint point) {
    m_bLeftButtonDown = 1;
    if (CLayerWnd::HitTestChildren(point, 1)) {
        CLayerDialog::OnLButtonDown(flags, point);
        // With the mouse captured, a release outside the window still arrives at OnLButtonUp,
        // which ends the capture.
        CWnd::SetCapture();
        CDialog::OnLButtonDown(flags, point);
    } else if (m_bDragByBackground) {
        POINT cursor{0, 0};
        GetCursorPos(&cursor);
        // Poses as a press on the title bar, so the system runs its own window move. That message
        // carries screen coordinates, hence GetCursorPos instead of the client point.
        SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        CDialog::OnLButtonDown(flags, point);
    }
}

void CxSkinDialog::OnMouseMove(UINT flags, CPoint point) {
    // A point beyond 10000 in either direction counts as the pointer having left: x = -32000 gives
    // the capture layer a leave, x = 10000 is still a move.
    if (point.x < -10000 || point.x > 10000 || point.y < -10000 || point.y > 10000) {
        if (m_pCaptureLayer)
            m_pCaptureLayer->OnMouseLeave(0, 0);
    } else if (CLayerWnd* capture = m_pCaptureLayer) {
        RECT r{0, 0, 0, 0};
        capture->GetRectInHost(&r);
        // Layers expect points relative to their own corner: (120, 50) over a layer at (100, 40)
        // becomes (20, 10).
        capture->OnMouseMove(flags, POINT{point.x - r.left, point.y - r.top});
    } else {
        CLayerDialog::OnMouseMove(flags, point);
    }
    CDialog::OnMouseMove(flags, point);
}

void CxSkinDialog::OnLButtonUp(UINT flags, CPoint point) {
    if (CLayerWnd* capture = m_pCaptureLayer) {
        RECT r{0, 0, 0, 0};
        capture->GetRectInHost(&r);
        capture->OnLButtonUp(flags, POINT{point.x - r.left, point.y - r.top});
        // The layer may have gone from the capture while it handled the release.
        if (m_pCaptureLayer == capture && !PtInRect(&r, point))
            capture->OnMouseLeave(0, 0);
    } else {
        CLayerDialog::OnLButtonUp(flags, point);
    }
    // Dropped only after the layer has handled the release, so it still holds the capture during
    // its own handler.
    m_pCaptureLayer = nullptr;
    ::ReleaseCapture();
    m_bLeftButtonDown = 0;
    CDialog::OnLButtonUp(flags, point);
}

void CxSkinDialog::OnRButtonDown(UINT flags, CPoint point) {
    CLayerDialog::OnRButtonDown(flags, point);
    CDialog::OnRButtonDown(flags, point);
}

void CxSkinDialog::OnRButtonUp(UINT flags, CPoint point) {
    CLayerDialog::OnRButtonUp(flags, point);
    // A right release in the middle of a left drag must not take the capture from the dragged
    // layer.
    if (!m_bLeftButtonDown)
        m_pCaptureLayer = nullptr;
    CDialog::OnRButtonUp(flags, point);
}

BOOL CxSkinDialog::OnMouseWheel(UINT flags, short delta, CPoint point) {
    CLayerDialog::OnMouseWheel(flags, delta, point);
    CDialog::OnMouseWheel(flags, delta, point);
    return TRUE;
}

void CxSkinDialog::OnLButtonDblClk(UINT flags, CPoint point) {
    CLayerDialog::OnLButtonDblClk(flags, point);
    CDialog::OnLButtonDblClk(flags, point);
}

void CxSkinDialog::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    if (m_pFocusLayer)
        m_pFocusLayer->OnKeyDown(key, repeat, flags);
    CDialog::OnKeyDown(key, repeat, flags);
}

void CxSkinDialog::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    // Minimising reports a size of zero; skipping it leaves the root layer with its last real
    // rectangle.
    if (cx > 0 && cy > 0)
        CLayerWnd::SetRect(RECT{0, 0, cx, cy}, 0);
}

void CxSkinDialog::OnShowWindow(BOOL show, UINT status) {
    CDialog::OnShowWindow(show, status);
    if (!show)
        return;
    // For a pop-up, GetParent returns the owner, so the climb ends at the outermost window of the
    // chain.
    HWND top = m_hWnd;
    while (HWND up = ::GetParent(top))
        top = up;
    HWND foreground = ::GetForegroundWindow();
    // Nothing to do when the foreground window is this dialog or has it as a child.
    bool ours = foreground == m_hWnd;
    for (HWND w = ::GetParent(m_hWnd); w && !ours; w = ::GetParent(w))
        ours = w == foreground;
    if (!ours)
        ::SetForegroundWindow(top);
    ::SetFocus(m_hWnd);
}

UINT CxSkinDialog::OnGetDlgCode() {
    return 4;  // DLGC_WANTALLKEYS
}

// Losing activation also drops capture, focus and hover, so no layer stays pressed or highlighted
// while another window is in use.
void CxSkinDialog::OnActivate(UINT state, CWnd* other, BOOL minimized) {
    CDialog::OnActivate(state, other, minimized);
    if (state != WA_INACTIVE)
        return;
    if (m_bAutoHide && ::IsWindowVisible(m_hWnd))
        ShowWindow(SW_HIDE);
    ReleaseCaptureAndFocus();
}

LRESULT CxSkinDialog::OnWindowMouseLeave(WPARAM, LPARAM) {
    CLayerWnd::SetMouseOver(0);
    return 1;
}

// Having a handler is what matters: the commands mapped to it end here instead of travelling on to
// the parent window or the application.
void CxSkinDialog::OnHelpIgnored() {}
