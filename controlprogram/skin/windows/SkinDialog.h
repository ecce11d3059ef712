// The window class of every skinned window: a framework dialog whose client area is drawn
// entirely by its root layer and whose mouse, key and activation messages are routed into the
// layer tree. It keeps the focus and capture layers, owns the tool tip, lets the user drag the
// window by its background and ends the handler bound to it when the window goes.
#pragma once

#include "controlprogram/skin/SkinAfx.h"

#include <string>
#include <vector>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/SkinDialogInterface.h"
#include "controlprogram/skin/windows/SkinObject.h"

class CxSkinToolTip;
struct SkinAccElement;

class CxSkinDialog : public CDialog, public CLayerDialog, public CxSkinObject, public IxSkinDialog {
    DECLARE_DYNAMIC(CxSkinDialog)

public:
    CxSkinDialog();
    CxSkinDialog(UINT templateId, CWnd* parent);
    ~CxSkinDialog() override;

    // IxSkinDialog.
    void SetTransparency(int percent, BOOL redraw) override;
    int GetTransparency() override;
    void SetWindowText(const WCHAR* text) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void Draw(CDC* dc, const RECT* clip) override;
    void SetBackgroundImage(const WCHAR* path) override;
    void SetSkinName(const WCHAR* name) override { m_strName = name ? name : u""; }
    void SetFocusLayer(CLayerWnd* layer) override;
    CLayerWnd* GetFocusLayer() override { return m_pFocusLayer; }
    void SetHideOnDeactivate(BOOL hide) override { m_bAutoHide = hide; }
    void SetInputLocked(BOOL locked) override { CLayerWnd::SetInputLocked(locked); }

    void SetCaptureLayer(CLayerWnd* layer) override { m_pCaptureLayer = layer; }
    CLayerWnd* GetCaptureLayer() override { return m_pCaptureLayer; }
    void ReleaseCaptureAndFocus();
    void EnableToolTip(BOOL enable);
    BOOL IsToolTipEnabled() const { return m_bToolTipEnabled; }
    CxSkinToolTip* GetSkinToolTip() const { return m_pToolTip; }

    // The skin object: composes the window surface.
    using CDialog::Create;
    int Create() override;
    std::u16string GetTypeName() override { return u"Dialog"; }

    // Set from the markup and by the code that opens pop-ups.
    void SetSurfaceSize(int width, int height) {
        m_nSkinWidth = width;
        m_nSkinHeight = height;
    }
    void SetCornerRadius(int radius) { m_nCornerRadius = radius; }
    void SetDragByBackground(BOOL drag) { m_bDragByBackground = drag; }
    void SetDestroyLayersAtFinalDestruction(BOOL destroy) { m_bDestroyLayersAtEnd = destroy; }
    BOOL GetDestroyLayersAtFinalDestruction() const { return m_bDestroyLayersAtEnd; }
    const std::u16string& GetSkinName() const { return m_strName; }
    // The layout file the window was built from, without its folder and ".qvl".
    void SetLayoutName(std::u16string name) { m_strLayout = std::move(name); }
    const std::u16string& GetLayoutName() const { return m_strLayout; }

    // The window's accessible object (on the window's thread): its role, and the simple
    // elements of its own that come before its controls (a menu's items) with their actions.
    virtual LONG GetAccWindowRole();
    virtual void GetAccElements(std::vector<SkinAccElement>* out) { (void)out; }
    virtual HRESULT DoAccElementAction(int index) {
        (void)index;
        return E_INVALIDARG;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
    BOOL OnInitDialog() override;

    afx_msg void OnDestroy();
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnRButtonDown(UINT flags, CPoint point);
    afx_msg void OnRButtonUp(UINT flags, CPoint point);
    afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    // WM_KEYDOWN; also the root layer's key operation, which has the same form.
    afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg UINT OnGetDlgCode();
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
    afx_msg LRESULT OnWindowMouseLeave(WPARAM, LPARAM);
    afx_msg void OnHelpIgnored();
    DECLARE_MESSAGE_MAP()

private:
    void DestroyToolTip();

    std::u16string m_strName;
    std::u16string m_strLayout;
    CLayerWnd* m_pFocusLayer = nullptr;
    BOOL m_bAutoHide = 0;
    CLayerWnd* m_pCaptureLayer = nullptr;
    CxSkinToolTip* m_pToolTip = nullptr;
    BOOL m_bDragByBackground = 1;
    BOOL m_bDestroyLayersAtEnd = 0;
    int m_nSkinWidth = 0, m_nSkinHeight = 0;
    int m_nCornerRadius = 0;
    BOOL m_bToolTipEnabled = 1;
    BOOL m_bLeftButtonDown = 0;
};
