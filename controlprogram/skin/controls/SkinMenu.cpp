/*
 * Sizes, places, draws and runs a skinned pop-up menu in a layered window. TrackPopup measures the
 * items, fits the window to the work area, builds an outline with an arrow and shows the window.
 * Drawing then gives the items their rectangles, so the mouse code has nothing to hit before a
 * first draw. Mouse moves set the highlighted index, open sub-menus and start the timer that
 * strengthens the glow. Hiding the window comes back as WM_SHOWWINDOW and ends in OnShown, which
 * tells the listener the chosen item or none. A menu owns its items, and an item owns its
 * sub-menu.
 */
#include "controlprogram/skin/controls/SkinMenu.h"

#include <algorithm>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

IMPLEMENT_DYNAMIC(CxSkinMenu, CxSkinDialog)

namespace skin_menu_detail {

// Lays out in memory the DLGTEMPLATE that CreateIndirect reads, with no controls in it. The 10 by
// 10 size does not last: TrackPopup resizes the window before showing it.
std::vector<WORD> MenuTemplate() {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(WS_EX_TOOLWINDOW);
    w.push_back(0);
    for (WORD v : {0, 0, 10, 10})
        w.push_back(v);
    // These three zero words stand for no menu, the default dialog class and an empty title.
    // Without DS_SETFONT in the style, no font data may follow them.
    w.push_back(0);
    w.push_back(0);
    w.push_back(0);
    return w;
}

}  // namespace skin_menu_detail

using namespace skin_menu_detail;

CxSkinMenu::CxSkinMenu() {
    SetDragByBackground(0);
}

CxSkinMenu::~CxSkinMenu() {
    // The window goes while the items still exist, because messages sent during its destruction
    // can reach WindowProc, which reads them.
    if (m_hWnd)
        DestroyWindow();
    for (CxSkinMenuItem* item : m_items)
        delete item;
    m_items.clear();
}

BOOL CxSkinMenu::CreateMenuWindow(CWnd* parent) {
    const std::vector<WORD> templ = MenuTemplate();
    return CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), parent);
}

void CxSkinMenu::SetParent(IxSkinObject* parent) {
    // A parent that is not a menu leaves the current parent menu in place.
    if (auto* menu = dynamic_cast<CxSkinMenu*>(parent))
        m_pParentMenu = menu;
}

// Climbs the parent chain until a menu has a listener. A bound handler must really be an
// IxSkinMenuListener, since the static_cast does not check it. The self test stops a menu that is
// its own parent from recursing forever; longer loops must not be built.
IxSkinMenuListener* CxSkinMenu::GetMenuListener() {
    if (IHandler* handler = FindListener())
        return static_cast<IxSkinMenuListener*>(handler);
    if (m_pFallback)
        return m_pFallback;
    return m_pParentMenu && m_pParentMenu != this ? m_pParentMenu->GetMenuListener() : nullptr;
}

// --- Items --------------------------------------------------------------------------------------

void CxSkinMenu::AddItem(IxSkinMenuItem* item) {
    // Any other implementation of the interface is ignored and stays with the caller; an accepted
    // item belongs to the menu from here on.
    auto* own = dynamic_cast<CxSkinMenuItem*>(item);
    if (!own)
        return;
    own->SetOwnerMenu(this);
    m_items.push_back(own);
}

IxSkinMenuItem* CxSkinMenu::GetItem(int index) {
    return GetMenuItem(index);
}

CxSkinMenuItem* CxSkinMenu::GetMenuItem(int index) const {
    return index >= 0 && index < int(m_items.size()) ? m_items[size_t(index)] : nullptr;
}

void CxSkinMenu::DeleteItem(int index) {
    CxSkinMenuItem* item = GetMenuItem(index);
    if (!item)
        return;
    // Both pointers must be dropped before the delete: m_pChosen would point at the freed item,
    // and m_pOpenSub at the sub-menu that the item's destructor frees.
    if (m_pChosen == item)
        m_pChosen = nullptr;
    if (m_pOpenSub && m_pOpenSub == item->GetSubMenu())
        m_pOpenSub = nullptr;
    m_items.erase(m_items.begin() + index);
    if (m_nHighlighted >= int(m_items.size()))
        m_nHighlighted = -1;
    delete item;
}

void CxSkinMenu::EnableItem(std::u16string name, int enable) {
    // Names need not be unique: the flags are set on every item that bears this one.
    for (CxSkinMenuItem* item : m_items)
        if (item->GetName() == name)
            item->SetFlags(enable ? 0 : CxSkinMenuItem::kDisabled);
}

void CxSkinMenu::SetBackgroundImage(std::u16string path) {
    if (path.empty())
        return;
    m_strBackground = path;
    CxSkinDialog::SetBackgroundImage(path.c_str());
}

void CxSkinMenu::SetBackgroundMargins(int left, int top, int right, int bottom) {
    m_nBackMargins[0] = left;
    m_nBackMargins[1] = top;
    m_nBackMargins[2] = right;
    m_nBackMargins[3] = bottom;
}

void CxSkinMenu::SetItemMargins(int left, int top, int right, int bottom) {
    // The margins are kept twice: as given, and as used. For direction 2 the used top and bottom
    // change places, so 1, 2, 3, 4 is used as 1, 4, 3, 2, because the arrow then sits at the top.
    m_nSetItemMargins[0] = m_nItemMargins[0] = left;
    m_nSetItemMargins[1] = m_nItemMargins[1] = top;
    m_nSetItemMargins[2] = m_nItemMargins[2] = right;
    m_nSetItemMargins[3] = m_nItemMargins[3] = bottom;
    if (m_nDirection == 2)
        std::swap(m_nItemMargins[1], m_nItemMargins[3]);
}

void CxSkinMenu::SetTrackingAlign(int direction) {
    if (direction == m_nDirection)
        return;
    m_nDirection = direction;
    // Worked out from the margins as given, not by swapping the used ones, so repeated changes of
    // direction cannot mix them up.
    m_nItemMargins[1] = direction == 2 ? m_nSetItemMargins[3] : m_nSetItemMargins[1];
    m_nItemMargins[3] = direction == 2 ? m_nSetItemMargins[1] : m_nSetItemMargins[3];
}

// --- Tracking -----------------------------------------------------------------------------------

RECT CxSkinMenu::GetWindowRectOnScreen() const {
    RECT r{0, 0, 0, 0};
    if (m_hWnd)
        ::GetWindowRect(m_hWnd, &r);
    return r;
}

int CxSkinMenu::TrackPopup(int x, int y) {
    if (m_items.empty())
        return 0;
    if (!m_hWnd) {
        // A sub-menu's window is owned by its parent menu's window when there is one, which keeps
        // it above that window.
        CWnd* owner = m_pParentMenu && m_pParentMenu->m_hWnd ? m_pParentMenu : nullptr;
        if (!CreateMenuWindow(owner))
            return 0;
    }
    const int* mg = m_nItemMargins;
    int width = mg[0] + mg[2], height = mg[1] + mg[3];
    {
        HDC dc = ::GetDC(m_hWnd);
        Gdiplus::Graphics g(dc);
        for (CxSkinMenuItem* item : m_items) {
            const int w = item->MeasureWidth(&g);
            height += item->GetHeight();
            // An item wider than the maximum counts as the maximum, and with dynamic width off
            // every item does. With a maximum of 200 and side margins of 5 each, items of 80 and
            // 250 count as 80 and 200, so the menu is 210 wide and its content 200.
            const int c = m_bDynamicWidth && w <= m_nMaxWidth ? w : m_nMaxWidth;
            width = std::max(width, c + mg[0] + mg[2]);
            m_rcItems = RECT{mg[0], mg[1], width - mg[2], height - mg[3]};
            m_nContentWidth = width - mg[2] - mg[0];
        }
        ::ReleaseDC(m_hWnd, dc);
    }
    m_size = SIZE{width, height};
    RECT r{x + m_nOffsetX, y + m_nOffsetY, x + m_nOffsetX + width, y + m_nOffsetY + height};
    // The full screen is the fallback should the work area query fail.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int moveX = 0, moveY = 0;
    if (m_nDirection == 1 || m_nDirection == 2) {
        // Direction 1 opens upwards, so the bottom edge, not the top, lands on the requested
        // point.
        if (m_nDirection == 1)
            OffsetRect(&r, 0, -height);
        if (r.right > work.right)
            moveX = int(work.right - r.right);
        else if (r.left < 0)
            moveX = int(-r.left);
        OffsetRect(&r, moveX, 0);
    } else if (r.bottom > work.bottom) {
        // A side menu is only pushed up from the bottom edge; the shift is negative and is used
        // again below to place the arrow.
        moveY = int(work.bottom - r.bottom);
        OffsetRect(&r, 0, moveY);
    }
    const int w = width, h = height;
    m_outline.clear();
    if (m_nDirection == 1 || m_nDirection == 2) {
        // The arrow is as deep as this margin and twice as wide at its base. Subtracting moveX
        // keeps its tip at the same screen position after the shift: a right edge at 1950 with the
        // work area ending at 1920 gives moveX -30, so the arrow starts at 42 instead of 12.
        const int a = m_nBackMargins[3];
        // A body narrower than twice the arrow plus 12 keeps the arrow at its left end.
        const int u = std::max(0, std::min(w - 2 * a - 12, 12 - moveX));
        if (m_nDirection == 1)
            m_outline = {{0, 0},         {w - 1, 0}, {w - 1, h - a}, {u + 2 * a, h - a},
                         {u + a, h - 1}, {u, h - a}, {0, h - a},     {0, 0}};
        else
            m_outline = {{0, h - 1},  {w - 1, h - 1}, {w - 1, a}, {u + 2 * a, a},
                         {u + a, -1}, {u, a},         {0, a},     {0, h - 1}};
    } else {
        // The same arrangement turned on its side: the left margin is the arrow's depth, and moveY
        // corrects its height along the edge.
        const int rr = m_nBackMargins[0];
        const int u = std::max(0, std::min(h - 2 * rr - 12, 12 - moveY));
        m_outline = {{rr, 0},          {w - 1, 0},  {w - 1, h - 1}, {rr, h - 1},
                     {rr, u + 2 * rr}, {0, u + rr}, {rr, u},        {rr, 0}};
    }
    Gdiplus::GraphicsPath path;
    std::vector<Gdiplus::Point> points;
    for (const POINT& p : m_outline)
        points.emplace_back(int(p.x), int(p.y));
    path.AddPolygon(points.data(), int(points.size()));
    // CreateSurface also centres the window, so the real position has to be set after this call.
    CreateSurface(w, h, &path, m_nBorderWidth, m_crBorder);
    ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, w, h,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    // Showing a hidden window sends WM_SHOWWINDOW before this returns, so the listener hears of
    // the opening here.
    ShowWindow(SW_SHOW);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    CLayerWnd::Invalidate(1);
    return 1;
}

void CxSkinMenu::CreateSurface(int width, int height, const Gdiplus::GraphicsPath* clip,
                               int borderWidth, Gdiplus::ARGB borderColour) {
    // Cleared first, so that an early return below leaves a null bitmap, which Draw skips, and not
    // a dangling one.
    delete m_pComposed;
    m_pComposed = nullptr;
    if (m_pBackground) {
        if (width == 0)
            width = int(m_pBackground->GetWidth());
        if (height == 0)
            height = int(m_pBackground->GetHeight());
    }
    if (width <= 0 || height <= 0)
        return;
    m_nWidth = width;
    m_nHeight = height;
    m_pComposed = new Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB);
    {
        // The bitmap starts fully transparent and the fill is clipped, so what lies outside the
        // outline stays see-through. The block ends the Graphics before the bitmap is read.
        Gdiplus::Graphics g(m_pComposed);
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        if (clip)
            g.SetClip(clip, Gdiplus::CombineModeReplace);
        if (m_pBackground) {
            g.DrawImage(m_pBackground, Gdiplus::Rect(0, 0, width, height));
        } else {
            Gdiplus::SolidBrush fill{Gdiplus::Color(m_crBack)};
            g.FillRectangle(&fill, 0, 0, width, height);
        }
        if (borderWidth > 0 && clip) {
            // The pen is centred on the path; with the clip still set, the outer half of the
            // border would be cut off.
            g.ResetClip();
            Gdiplus::Pen pen{Gdiplus::Color(borderColour), float(borderWidth)};
            g.DrawPath(&pen, clip);
        }
    }
    ResizeSurface(width, height);
    HBITMAP composed = nullptr;
    m_pComposed->GetHBITMAP(Gdiplus::Color(0), &composed);
    if (composed)
        SelectSurface(composed);
    // Centres the window on its owner, or on the screen without one. TrackPopup overrides this
    // position straight away.
    if (m_hWnd) {
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (HWND parent = ::GetParent(m_hWnd))
            ::GetWindowRect(parent, &area);
        ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - width) / 2,
                       area.top + (area.bottom - area.top - height) / 2, width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
}

// --- Drawing ------------------------------------------------------------------------------------

void CxSkinMenu::DrawItems(Gdiplus::Graphics* g, bool withToolTips) {
    CxSkinToolTip* tip = GetSkinToolTip();
    if (withToolTips && tip) {
        // Tool ids run from 1 to m_nToolTips, so the last draw's tools can be removed before the
        // rows are looked at afresh.
        for (int k = 1; k <= m_nToolTips; ++k)
            tip->RemoveTool(this, k);
        m_nToolTips = 0;
    }
    int y = int(m_rcItems.top);
    for (size_t i = 0; i < m_items.size(); ++i) {
        CxSkinMenuItem* item = m_items[i];
        const int h = item->GetHeight();
        // Hit testing and sub-menu placement use the rectangle stored here, so it must be set on
        // each draw, before DrawOn reads it.
        item->SetRect(POINT{m_rcItems.left, y}, SIZE{m_nContentWidth, h});
        item->DrawOn(g, int(i) == m_nHighlighted);
        // DrawOn has just worked out whether the text was cut, so this test has to follow it.
        if (withToolTips && tip && item->IsTextCut())
            tip->AddTool(this, item->GetText().c_str(), ++m_nToolTips);
        y += h;
    }
}

void CxSkinMenu::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    Gdiplus::Graphics g(dc->m_hDC);
    if (m_pComposed) {
        // Copying replaces the old pixels together with their alpha; blending would let the
        // previous frame show through the transparent parts. The items need blending again, hence
        // the switch back.
        g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        if (clip)
            g.SetClip(Gdiplus::Rect(int(clip->left), int(clip->top), int(clip->right - clip->left),
                                    int(clip->bottom - clip->top)));
        g.DrawImage(m_pComposed, 0, 0, m_nWidth, m_nHeight);
        g.ResetClip();
        g.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    }
    DrawItems(&g, true);
}

void CxSkinMenu::AnimationStep() {
    CxSkinMenuItem* item = GetMenuItem(m_nHighlighted);
    if (m_nStep >= kAnimationSteps || !item) {
        KillAnimation();
        return;
    }
    CDC* dc = GetMemDC();
    if (dc && dc->m_hDC) {
        Draw(dc, nullptr);
        Gdiplus::Graphics g(dc->m_hDC);
        // Glow layers add up on a freshly drawn frame: step 0 adds none here and step 9 adds nine,
        // so the light grows. The item is then drawn once more so its text stays on top.
        for (int i = 0; i < m_nStep; ++i)
            item->DrawLightEffectOn(&g);
        item->DrawOn(&g, TRUE);
        RECT window;
        ::GetWindowRect(m_hWnd, &window);
        // The frame goes straight to the screen at the window's present position, without waiting
        // for an invalidation.
        POINT at{window.left, window.top}, origin{0, 0};
        SIZE size{m_nWidth, m_nHeight};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, GetConstantAlpha(), AC_SRC_ALPHA};
        HDC screen = ::GetDC(nullptr);
        ::UpdateLayeredWindow(m_hWnd, screen, &at, &size, dc->m_hDC, &origin, 0, &blend, ULW_ALPHA);
        ::ReleaseDC(nullptr, screen);
    }
    // Ten ticks of 50 ms, about half a second, end the animation.
    if (++m_nStep >= kAnimationSteps)
        KillAnimation();
}

void CxSkinMenu::KillAnimation() {
    if (m_bTimer && m_hWnd)
        ::KillTimer(m_hWnd, kAnimationTimer);
    m_bTimer = 0;
}

// --- Input --------------------------------------------------------------------------------------

void CxSkinMenu::OnMenuMouseMove(POINT point) {
    const int before = m_nHighlighted;
    int now = -1;
    if (PtInRect(&m_rcItems, point)) {
        for (size_t i = 0; i < m_items.size(); ++i) {
            CxSkinMenuItem* item = m_items[i];
            // Separators and greyed items never pass, so over them nothing is highlighted and an
            // open sub-menu stays open. The same holds outside the items, which lets the pointer
            // travel across to the sub-menu.
            if (!item->HoverTest(point))
                continue;
            now = int(i);
            CxSkinMenu* sub = item->GetSubMenu();
            if (sub != m_pOpenSub) {
                // The hidden sub-menu reports to its listener with id 0, as nothing was chosen in
                // it.
                if (m_pOpenSub && m_pOpenSub->m_hWnd)
                    m_pOpenSub->ShowWindow(SW_HIDE);
                // Set before TrackPopup, because showing the sub-menu can deactivate this menu,
                // and the WM_ACTIVATE branch looks here before closing the chain.
                m_pOpenSub = sub;
                if (sub) {
                    sub->SetParentMenu(this);
                    sub->SetTrackingAlign(0);
                    RECT r;
                    item->GetRect(&r);
                    POINT p{r.right, (r.top + r.bottom) / 2};
                    ::ClientToScreen(m_hWnd, &p);
                    sub->TrackPopup(p.x, p.y);
                }
            }
            break;
        }
    }
    m_nHighlighted = now;
    if (now != before) {
        if (CxSkinMenuItem* old = GetMenuItem(before)) {
            RECT r;
            old->GetRect(&r);
            CLayerWnd::InvalidateRect(&r, 1);
        }
        if (now >= 0) {
            // Setting a timer with the same id replaces the running one, so a new highlight starts
            // again from step 0.
            m_nStep = 0;
            m_bTimer = ::SetTimer(m_hWnd, kAnimationTimer, kAnimationPeriod, nullptr) != 0;
        }
    }
    ::SetCursor(::LoadCursorW(nullptr, now < 0 || m_pOpenSub ? IDC_ARROW : IDC_HAND));
}

void CxSkinMenu::HideChain() {
    for (CxSkinMenu* m = this; m; m = m->m_pParentMenu) {
        if (m->m_hWnd && m->IsWindowVisible())
            m->ShowWindow(SW_HIDE);
        // Stops the endless loop of a menu that is its own parent.
        if (m->m_pParentMenu == m)
            break;
    }
}

void CxSkinMenu::OnMenuButtonUp(POINT point) {
    if (PtInRect(&m_rcItems, point)) {
        for (CxSkinMenuItem* item : m_items)
            if (item->HitTest(point)) {
                // Must be set before the window is hidden, since OnShown runs inside ShowWindow
                // and reads it. The parents hide afterwards and report id 0.
                m_pChosen = item;
                // The chosen item is reported by the menu that holds it; the parents close.
                ShowWindow(SW_HIDE);
                if (m_pParentMenu)
                    m_pParentMenu->HideChain();
                return;
            }
        // A release on a separator or a greyed item leaves the menu open.
        return;
    }
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    if (!PtInRect(&client, point))
        ShowWindow(SW_HIDE);
}

void CxSkinMenu::OnShown(BOOL shown) {
    if (shown) {
        m_nHighlighted = -1;
    } else {
        m_pOpenSub = nullptr;
        KillAnimation();
    }
    IxSkinMenuListener* listener = GetMenuListener();
    if (!listener)
        return;
    listener->OnMenuShown(m_strMenuName.c_str(), shown);
    if (!shown) {
        // Taken and cleared before the callback, and the name copied, so the listener may delete
        // the item or open the menu again. It is read after OnMenuShown, as DeleteItem resets it
        // if that callback removes the item.
        CxSkinMenuItem* chosen = m_pChosen;
        m_pChosen = nullptr;
        const std::u16string name = chosen ? chosen->GetName() : std::u16string();
        listener->OnMenuCommand(m_strMenuName.c_str(), chosen ? chosen->GetId() : 0, name.c_str());
    }
}

LRESULT CxSkinMenu::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_ERASEBKGND:
        case WM_SETCURSOR:
            // Claiming WM_SETCURSOR keeps the cursor that OnMenuMouseMove has set.
            return 1;
        case WM_CLOSE:
            // Swallowed, so a close request does not destroy the window.
            return 0;
        // A layered window gets its picture from UpdateLayeredWindow; the area is only validated,
        // or Windows would go on sending WM_PAINT.
        case WM_PAINT:
            ::ValidateRect(m_hWnd, nullptr);
            return 0;
        case WM_LBUTTONDOWN:
            return 0;
        case WM_MOUSEMOVE:
            OnMenuMouseMove(point);
            break;
        case WM_LBUTTONUP:
            OnMenuButtonUp(point);
            return 0;
        case WM_KEYDOWN:
            // Escape closes this menu alone: a sub-menu gives the way back to its parent.
            if (wParam == VK_ESCAPE && IsWindowVisible()) {
                // Forgetting the sub-menu lets a further move over its item open it again, since
                // the parent opens only what differs from m_pOpenSub.
                if (m_pParentMenu && m_pParentMenu != this && m_pParentMenu->m_pOpenSub == this)
                    m_pParentMenu->m_pOpenSub = nullptr;
                ShowWindow(SW_HIDE);
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == kAnimationTimer) {
                AnimationStep();
                return 0;
            }
            break;
        case WM_SHOWWINDOW: {
            const LRESULT r = CxSkinDialog::WindowProc(message, wParam, lParam);
            if (wParam)
                CLayerWnd::Invalidate(1);
            // Comes last, after the base class has handled the message, because it calls out to
            // the listener.
            OnShown(BOOL(wParam));
            return r;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE && IsWindowVisible()) {
                // Losing activation to its own visible sub-menu must not close the menu. Otherwise
                // the whole chain up to the root closes, as when the user clicks elsewhere.
                if (!(m_pOpenSub && m_pOpenSub->m_hWnd && m_pOpenSub->IsWindowVisible()))
                    HideChain();
                return 0;
            }
            break;
        default:
            break;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}
