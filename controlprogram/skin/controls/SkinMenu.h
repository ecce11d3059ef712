// The skinned pop-up menu: a layered pop-up whose outline carries an arrow pointing at where it
// was opened, a column of items with sub-menus to the side, a short highlight animation, and a
// report of the chosen item (or none) each time it closes.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/SkinListeners.h"

class CxSkinMenuItem;
class IxSkinMenuItem;

class IxSkinMenu {
public:
    virtual void AddItem(IxSkinMenuItem* item) = 0;
    virtual IxSkinMenuItem* GetItem(int index) = 0;
    virtual void DeleteItem(int index) = 0;
    virtual void EnableItem(std::u16string name, int enable) = 0;
    virtual void SetBackColor(Gdiplus::ARGB colour) = 0;
    virtual void SetBackgroundImage(std::u16string path) = 0;
    virtual void SetTrackingOffset(int dx, int dy) = 0;
    virtual void SetBackgroundMargins(int left, int top, int right, int bottom) = 0;
    virtual void SetItemMargins(int left, int top, int right, int bottom) = 0;
    virtual void SetMaxWidth(int width) = 0;
    virtual void SetDynamicWidth(int dynamic) = 0;
    virtual void SetName(std::u16string name) = 0;
    // 0 arrow left (sub-menus), 1 arrow at the bottom (opens above), 2 arrow at the top.
    virtual void SetTrackingAlign(int direction) = 0;
    // Screen point; 0 for a menu without items.
    virtual int TrackPopup(int x, int y) = 0;

protected:
    ~IxSkinMenu() = default;
};

class CxSkinMenu : public CxSkinDialog, public IxSkinMenu {
    DECLARE_DYNAMIC(CxSkinMenu)

public:
    static constexpr UINT kAnimationTimer = 10;
    static constexpr UINT kAnimationPeriod = 50;
    static constexpr int kAnimationSteps = 10;

    CxSkinMenu();
    ~CxSkinMenu() override;

    // The pop-up window, owned by `parent`; TrackPopup makes one when it is missing.
    BOOL CreateMenuWindow(CWnd* parent);

    // IxSkinMenu.
    void AddItem(IxSkinMenuItem* item) override;
    IxSkinMenuItem* GetItem(int index) override;
    void DeleteItem(int index) override;
    void EnableItem(std::u16string name, int enable) override;
    void SetBackColor(Gdiplus::ARGB colour) override { m_crBack = colour; }
    void SetBackgroundImage(std::u16string path) override;
    using CxSkinDialog::SetBackgroundImage;
    void SetTrackingOffset(int dx, int dy) override {
        m_nOffsetX = dx;
        m_nOffsetY = dy;
    }
    void SetBackgroundMargins(int left, int top, int right, int bottom) override;
    void SetItemMargins(int left, int top, int right, int bottom) override;
    void SetMaxWidth(int width) override { m_nMaxWidth = width; }
    void SetDynamicWidth(int dynamic) override { m_bDynamicWidth = dynamic; }
    void SetName(std::u16string name) override { m_strMenuName = std::move(name); }
    void SetTrackingAlign(int direction) override;
    int TrackPopup(int x, int y) override;

    void SetBorderWidth(int width) { m_nBorderWidth = width; }
    void SetBorderColor(Gdiplus::ARGB colour) { m_crBorder = colour; }
    std::u16string GetTypeName() override { return u"SkinMenu"; }
    // The accessible object: a pop-up menu whose items are its elements; an item's action is
    // a click on it.
    LONG GetAccWindowRole() override;
    void GetAccElements(std::vector<SkinAccElement>* out) override;
    HRESULT DoAccElementAction(int index) override;
    void SetParent(IxSkinObject* parent) override;
    void SetParentMenu(CxSkinMenu* parent) { m_pParentMenu = parent; }
    void SetFallbackListener(IxSkinMenuListener* listener) { m_pFallback = listener; }
    // The bound handler's, else the fallback, else the parent menu's.
    IxSkinMenuListener* GetMenuListener();

    void Draw(CDC* dc, const RECT* clip) override;
    void CreateSurface(int width, int height, const Gdiplus::GraphicsPath* clip, int borderWidth,
                       Gdiplus::ARGB borderColour) override;
    // The outline of the last TrackPopup, in window coordinates.
    const std::vector<POINT>& GetOutline() const { return m_outline; }
    // One step of the highlight animation (timer 10).
    void AnimationStep();

    // State for tests.
    int GetItemCount() const { return int(m_items.size()); }
    CxSkinMenuItem* GetMenuItem(int index) const;
    int GetHighlighted() const { return m_nHighlighted; }
    int GetAnimationStep() const { return m_nStep; }
    BOOL IsAnimating() const { return m_bTimer; }
    CxSkinMenu* GetOpenSubMenu() const { return m_pOpenSub; }
    CxSkinMenu* GetParentMenu() const { return m_pParentMenu; }
    const RECT& GetItemsRect() const { return m_rcItems; }
    SIZE GetComputedSize() const { return m_size; }
    RECT GetWindowRectOnScreen() const;
    int GetToolTipCount() const { return m_nToolTips; }
    int GetTrackingAlign() const { return m_nDirection; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnMenuMouseMove(POINT point);
    void OnMenuButtonUp(POINT point);
    void OnShown(BOOL shown);
    void HideChain();
    void KillAnimation();
    void DrawItems(Gdiplus::Graphics* graphics, bool withToolTips);

    std::u16string m_strMenuName;
    IxSkinMenuListener* m_pFallback = nullptr;
    int m_nDirection = 0;
    Gdiplus::ARGB m_crBack = 0xFFFFFFFF;
    int m_nOffsetX = 0, m_nOffsetY = 0;
    int m_nItemMargins[4] = {0, 0, 0, 0};
    int m_nSetItemMargins[4] = {0, 0, 0, 0};
    int m_nBackMargins[4] = {0, 0, 0, 0};
    int m_nMaxWidth = 0;
    int m_bDynamicWidth = 1;
    SIZE m_size{0, 0};
    RECT m_rcItems{0, 0, 0, 0};
    int m_nContentWidth = 0;
    int m_nBorderWidth = 2;
    Gdiplus::ARGB m_crBorder = 0xFFD3D3D3;
    int m_nToolTips = 0;
    int m_nHighlighted = -1;
    int m_nStep = 0;
    BOOL m_bTimer = 0;
    CxSkinMenu* m_pParentMenu = nullptr;
    CxSkinMenu* m_pOpenSub = nullptr;
    CxSkinMenuItem* m_pChosen = nullptr;
    std::vector<CxSkinMenuItem*> m_items;
    std::vector<POINT> m_outline;
    std::u16string m_strBackground;
};
