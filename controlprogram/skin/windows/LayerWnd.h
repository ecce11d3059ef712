// The windowless layer: every skinned control and the root of every skinned window. The layers
// of one window form a tree whose root lives in the host window, which routes the window's
// messages down the tree and paints the whole tree through the root's surface.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>

#include "controlprogram/skin/SkinAfx.h"

class CItemAnimation;

class CLayerWnd : public CObject {
    DECLARE_DYNAMIC(CLayerWnd)

public:
    CLayerWnd();
    ~CLayerWnd() override;
    CLayerWnd(const CLayerWnd&) = delete;
    CLayerWnd& operator=(const CLayerWnd&) = delete;

    // Paints `layer` now and pushes the window image (the host layer does it).
    virtual void UpdateLayer(CLayerWnd* layer);
    virtual BOOL Create(const RECT& rect, CLayerWnd* parent, int id);
    // Deletes every child, depth first, and empties the list.
    virtual void DestroyChildren();
    // Draws the visible children in this layer's own coordinates; `clip` is in host coordinates.
    virtual void Draw(CDC* dc, const RECT* clip);
    virtual void GetClientRect(RECT* out);
    virtual void GetRect(RECT* out);
    virtual void GetDrawRect(RECT* out);
    virtual void OnLButtonDown(UINT flags, POINT point);
    virtual void OnRButtonDown(UINT flags, POINT point);
    virtual void OnMouseMove(UINT flags, POINT point);
    virtual void OnLButtonUp(UINT flags, POINT point);
    virtual void OnLButtonDblClk(UINT flags, POINT point);
    virtual void OnRButtonUp(UINT flags, POINT point);
    virtual void OnMouseLeaveChildren();
    virtual void OnMouseLeave(int a, int b);
    // The point stays in screen coordinates; the delta is read as signed.
    virtual BOOL OnMouseWheel(UINT flags, short delta, POINT point);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void OnKillFocus(CLayerWnd* newFocus);
    // The point is in the parent's coordinates.
    virtual BOOL HitTest(POINT point);
    // `rect` is in this layer's coordinates; the chain ends at the host layer, which repaints.
    virtual void InvalidateRect(const RECT* rect, BOOL full);
    virtual void SetFocus();
    virtual void KillFocus();
    virtual void ReleaseCapture();
    virtual void PaintTo(CDC* dc);
    // The deepest visible leaf under the point (this layer's coordinates); never a container.
    virtual CLayerWnd* LayerFromPoint(POINT point);
    virtual BOOL IsContainer();
    virtual void SetFocusLayer(CLayerWnd* layer);
    virtual CLayerWnd* GetFocusLayer();
    virtual void SetCaptureLayer(CLayerWnd* layer);
    virtual CLayerWnd* GetCaptureLayer();
    // A layer that answers true is repainted in every animation frame.
    virtual BOOL NeedsFrameUpdate();
    // The private messages 2025 to 3023 that the host window routes to a layer.
    virtual LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved);

    CLayerWnd* FindHostLayer();
    HWND GetHostWnd();
    // The framework window of the host, when the host window is one.
    CWnd* GetHostCWnd() { return CWnd::FromHandlePermanent(GetHostWnd()); }
    CDC* GetHostDC();
    void ReleaseHostDC(CDC* dc);
    BOOL PostMessageToHost(UINT message, WPARAM wParam, LPARAM lParam);
    void Invalidate(BOOL full);
    void SetVisible(BOOL visible, BOOL repaint);
    BOOL IsVisible() const { return m_bVisible; }
    void Show(int showCommand);
    BOOL IsEnabled(BOOL inherit);
    void SetRect(const RECT& rect, BOOL repaint);
    void MoveTo(int x, int y);
    POINT GetPosition();
    void GetRectInHost(RECT* out);
    void ClientToScreen(POINT* point);
    void ClientRectToScreen(RECT* rect);
    BOOL IsMouseOver() const { return m_bMouseOver; }
    void SetMouseOver(BOOL value) { m_bMouseOver = value; }
    void SetCapture();
    void AddChild(CLayerWnd* child);
    void RemoveChild(CLayerWnd* child);
    void SendChildToBack(CLayerWnd* child);
    CLayerWnd* GetChild(int index);
    int GetChildCount() const { return int(m_children.size()); }
    CLayerWnd* GetFirstChild();
    CLayerWnd* GetNextChild(CLayerWnd* child);
    CLayerWnd* GetNextSibling();
    BOOL IsDescendant(CLayerWnd* layer);
    BOOL HitTestChildren(POINT point, BOOL deep);
    void ResetMouseOver(BOOL skip);
    void CollectFrameLayers(std::vector<CLayerWnd*>& list);
    void SetToolTipText(const WCHAR* text);
    // Runs the show (fade) or hide (the stored style) animation of this layer to its end.
    void Animate(BOOL show);

    CLayerWnd* GetParent() const { return m_pParent; }
    int GetId() const { return m_nId; }
    void SetEnabledFlag(BOOL enabled) { m_bEnabled = enabled; }
    BOOL GetEnabledFlag() const { return m_bEnabled; }
    void SetAnimationStyle(int style) { m_nAnimStyle = style; }
    int GetAnimationStyle() const { return m_nAnimStyle; }
    const Gdiplus::Matrix* GetAnimationTransform() const { return m_pAnimTransform; }
    // Copies the matrix (null clears it).
    void SetAnimationTransform(const Gdiplus::Matrix* transform);
    int GetAnimationFade() const { return m_nAnimFade; }
    void SetAnimationFade(int fade) { m_nAnimFade = fade; }
    CItemAnimation* GetAnimation() const { return m_pAnimation; }
    BOOL IsInputLocked() const { return m_bInputLocked; }
    void SetInputLocked(BOOL locked) { m_bInputLocked = locked; }
    int GetStretchMode() const { return m_nStretchMode; }
    void SetStretchMode(int mode) { m_nStretchMode = mode; }

protected:
    // A child's rectangle offset into this layer's coordinates.
    static POINT ToChild(CLayerWnd* child, POINT point);

    int m_nId = 0;
    std::u16string m_name;
    BOOL m_bMouseOver = 0;
    BOOL m_bVisible = 1;
    std::vector<CLayerWnd*> m_children;
    // Where the last GetNextChild answered, so that a walk over the children is linear.
    size_t m_nextChildHint = 0;
    BOOL m_bCreated = 0;
    RECT m_rect{0, 0, 0, 0};
    CLayerWnd* m_pParent = nullptr;
    HWND m_hHostWnd = nullptr;
    Gdiplus::Matrix* m_pAnimTransform = nullptr;
    CItemAnimation* m_pAnimation = nullptr;
    RECT m_rcSaved{0, 0, 0, 0};
    int m_nAnimCounter = 0;
    int m_nAnimStyle = 0;
    BOOL m_bInputLocked = 0;
    int m_nStretchMode = 0;
    BOOL m_bEnabled = 1;
    int m_nAnimFade = 0;
};
