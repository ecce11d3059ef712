/*
 * Runs a pop-up list that is created hidden, then shown and hidden again for each use. Showing it
 * makes WindowProc call OnOpened, which starts from the selection and lays out rows, slider and
 * buttons; hiding it calls OnClosed, which turns a pick into the selection and reports to the
 * owner. Input from mouse, keys, wheel, slider and buttons changes a shared pixel offset, a
 * highlighted row or the pick. Draw turns offset and highlight into row rectangles, and hit tests
 * use those of the last drawing. Styles have to be set before rows are added, because AddItem
 * hands the current ones to the new row.
 */
#include "controlprogram/skin/controls/SkinDropList.h"

#include <algorithm>
#include <memory>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/controls/SkinRepeatButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

IMPLEMENT_DYNAMIC(CxSkinDropList, CxSkinDialog)

namespace skin_drop_list_detail {

// A hidden tool pop-up without controls; the list sizes and places it at every opening.
std::vector<WORD> PopupTemplate() {
    std::vector<WORD> w;
    // The template is a run of 16-bit words, so a 32-bit field goes in as two, low word first:
    // WS_POPUP, 0x80000000, becomes 0x0000 and 0x8000.
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(WS_EX_TOOLWINDOW);
    w.push_back(0);
    for (WORD v : {0, 0, 10, 10})
        w.push_back(v);
    // Menu, window class and title: a dialog template needs all three entries even when they are
    // empty.
    w.push_back(0);
    w.push_back(0);
    w.push_back(0);
    return w;
}

}  // namespace skin_drop_list_detail

using namespace skin_drop_list_detail;

CxSkinDropList::CxSkinDropList() {
    for (TextStyle& s : m_styles)
        s.family = CxSkinCtrl::DefaultFontName();
    m_styles[1].back = 0xFF87CEFA;
    m_pScrollBar = new CxSkinSlider;
    m_pScrollBar->SetOrientation(0);
    m_pUp = new CxSkinRepeatButton;
    m_pDown = new CxSkinRepeatButton;
    SetDragByBackground(0);
}

// The window goes first, while the object is still a CxSkinDropList, so WM_DESTROY reaches this
// class's WindowProc and the tooltip is taken down there.
CxSkinDropList::~CxSkinDropList() {
    if (m_hWnd)
        DestroyWindow();
    ReleaseResources();
}

void CxSkinDropList::ReleaseResources() {
    if (!m_bResourcesHeld)
        return;
    // Cleared before the work starts, so a second call returns at once and nothing is deleted
    // twice.
    m_bResourcesHeld = 0;
    ClearRowTips();
    // Rows hold plain pointers to the style fonts and images, so they go before those are deleted
    // below.
    ResetContent();
    delete m_pScrollBackground;
    delete m_pScrollThumb;
    m_pScrollBackground = m_pScrollThumb = nullptr;
    for (TextStyle& s : m_styles) {
        delete s.font;
        delete s.image;
        s.font = nullptr;
        s.image = nullptr;
    }
    // Realised as layers, they go with the layer tree.
    if (!m_bScrollCreated)
        delete m_pScrollBar;
    if (!m_bUpCreated)
        delete m_pUp;
    if (!m_bDownCreated)
        delete m_pDown;
    m_pScrollBar = nullptr;
    m_pUp = m_pDown = nullptr;
}

BOOL CxSkinDropList::CreateList(CWnd* parent, int width, int height) {
    // Kept in a local so that the words outlive the CreateIndirect call that reads them.
    const std::vector<WORD> templ = PopupTemplate();
    if (!CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), parent))
        return FALSE;
    SetSurfaceSize(width, height);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL CxSkinDropList::OnInitDialog() {
    CxSkinDialog::OnInitDialog();
    // The flag guards later uses of the tooltip control; without a tooltip window the list still
    // works and just shows no tips.
    m_bTipCreated = m_toolTip.Create(this);
    if (m_bTipCreated)
        m_toolTip.Activate(TRUE);
    return TRUE;
}

// --- Items --------------------------------------------------------------------------------------

Gdiplus::Font* CxSkinDropList::StyleFont(int style) {
    // Built on first use and then kept. Family, size and weight therefore have to be set before
    // the first AddItem, which asks for both fonts.
    TextStyle& s = m_styles[style ? 1 : 0];
    if (!s.font) {
        s.font = new Gdiplus::Font(s.family.c_str(), float(s.size),
                                   s.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                                   Gdiplus::UnitPoint);
    }
    return s.font;
}

// Copies the current colours and the font and image pointers into the row; the list stays the
// owner of fonts and images. The normal back colour is not passed on, since Draw fills the whole
// window with it when there is no background image.
int CxSkinDropList::AddItem(const std::u16string& text) {
    auto* item = new (std::nothrow) CxSkinDropListItem;
    if (!item)
        return -1;
    item->SetText(text);
    item->SetStyleImage(0, m_styles[0].image);
    item->SetStyleImage(1, m_styles[1].image);
    item->SetStyleBackColor(1, m_styles[1].back);
    item->SetStyleTextColor(0, m_styles[0].text);
    item->SetStyleTextColor(1, m_styles[1].text);
    item->SetStyleFont(0, StyleFont(0));
    item->SetStyleFont(1, StyleFont(1));
    m_items.push_back(item);
    return int(m_items.size()) - 1;
}

// The common range check: a negative index or one past the end gives null, which the callers turn
// into their own failure value.
CxSkinDropListItem* CxSkinDropList::GetItem(int index) const {
    return index >= 0 && index < int(m_items.size()) ? m_items[size_t(index)] : nullptr;
}

// -1 clears the selection. Another index without a row also returns -1 but leaves the selection as
// it was.
int CxSkinDropList::SetCurSel(int index) {
    if (index != -1 && !GetItem(index))
        return -1;
    m_nSelection = index;
    return index;
}

// Writes the item string, whereas AddItem sets the text. The GetItemText that returns a value
// reads the item string; the one with an out parameter reads the text and leaves `out` untouched
// for a bad index.
int CxSkinDropList::SetItemText(int index, const std::u16string& text) {
    CxSkinDropListItem* item = GetItem(index);
    if (!item)
        return -1;
    item->SetItemString(text);
    return index;
}

std::u16string CxSkinDropList::GetItemText(int index) const {
    const CxSkinDropListItem* item = GetItem(index);
    return item ? item->GetItemString() : std::u16string();
}

void CxSkinDropList::GetItemText(int index, std::u16string& out) const {
    if (const CxSkinDropListItem* item = GetItem(index))
        out = item->GetText();
}

// -1 stands for a missing row, so stored data that reads as -1 when signed looks the same to the
// caller.
LONGLONG CxSkinDropList::GetItemData(int index) const {
    const CxSkinDropListItem* item = GetItem(index);
    return item ? LONGLONG(item->GetData()) : -1;
}

int CxSkinDropList::SetItemName(int index, const std::u16string& name) {
    CxSkinDropListItem* item = GetItem(index);
    if (!item)
        return -1;
    item->SetName(name);
    return index;
}

std::u16string CxSkinDropList::GetItemName(int index) const {
    const CxSkinDropListItem* item = GetItem(index);
    return item ? item->GetName() : std::u16string();
}

int CxSkinDropList::SetItemData(int index, ULONGLONG data) {
    CxSkinDropListItem* item = GetItem(index);
    if (!item)
        return -1;
    item->SetData(data);
    return index;
}

// Returns the number of rows left, not an index. The selection follows its row: with row 4
// selected, deleting row 2 makes it 3, and deleting row 4 makes it -1.
int CxSkinDropList::DeleteItem(int index) {
    if (!GetItem(index))
        return -1;
    delete m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    if (index == m_nSelection)
        m_nSelection = -1;
    else if (index < m_nSelection)
        --m_nSelection;
    // With five rows and the last, 4, highlighted, deleting one leaves four, so 4 no longer names
    // a row.
    if (m_nHighlighted >= int(m_items.size()))
        m_nHighlighted = -1;
    return int(m_items.size());
}

void CxSkinDropList::ResetContent() {
    for (CxSkinDropListItem* item : m_items)
        delete item;
    m_items.clear();
    m_nSelection = m_nHighlighted = -1;
}

void CxSkinDropList::SetMargins(int left, int top, int right, int bottom) {
    m_nMargins[0] = left;
    m_nMargins[1] = top;
    m_nMargins[2] = right;
    m_nMargins[3] = bottom;
}

void CxSkinDropList::SetStyleBackColor(int style, Gdiplus::ARGB colour) {
    m_styles[style ? 1 : 0].back = colour;
}

void CxSkinDropList::SetStyleTextColor(int style, Gdiplus::ARGB colour) {
    m_styles[style ? 1 : 0].text = colour;
}

void CxSkinDropList::SetStyleFontWeight(int style, int bold) {
    m_styles[style ? 1 : 0].bold = bold;
}

void CxSkinDropList::SetStyleFontSize(int style, int size) {
    m_styles[style ? 1 : 0].size = size;
}

void CxSkinDropList::SetStyleFontName(int style, const std::u16string& family) {
    m_styles[style ? 1 : 0].family = family;
}

void CxSkinDropList::SetStyleImage(int style, const std::u16string& path) {
    if (path.empty())
        return;
    TextStyle& s = m_styles[style ? 1 : 0];
    delete s.image;
    // Stored before the check, so a failed load leaves a null image rather than a pointer to the
    // deleted one.
    s.image = LoadImageFile(path.c_str());
    if (!s.image)
        ThrowSkinException(u"DropList ItemNormal: failed to load %s", path.c_str());
}

void CxSkinDropList::SetBackgroundImage(const WCHAR* path) {
    m_strBackground = path ? path : u"";
    // The base class does the loading, so m_pBackground can be checked only after this call. An
    // empty path is not treated as a failure.
    CxSkinDialog::SetBackgroundImage(path);
    if (!m_strBackground.empty() && !m_pBackground)
        ThrowSkinException(u"DropList background: failed to load %s", m_strBackground.c_str());
}

// The slider gets the path for its own drawing; the bitmap kept here supplies the column width
// through GetScrollBarWidth.
void CxSkinDropList::SetScrollBackgroundImage(const std::u16string& path) {
    if (m_pScrollBar)
        m_pScrollBar->SetBarImage(path);
    m_strScrollBackground = path;
    delete m_pScrollBackground;
    m_pScrollBackground = LoadImageFile(path.c_str());
    if (!m_pScrollBackground)
        ThrowSkinException(u"Scroll background: failed to load %s", path.c_str());
}

void CxSkinDropList::SetScrollThumbImage(const std::u16string& path) {
    if (m_pScrollBar)
        m_pScrollBar->SetThumbImage(path);
    m_strScrollThumb = path;
    delete m_pScrollThumb;
    m_pScrollThumb = LoadImageFile(path.c_str());
    if (!m_pScrollThumb)
        ThrowSkinException(u"Scroll Block: failed to load %s", path.c_str());
}

void CxSkinDropList::SetScrollButtonImage(const std::u16string& path, int which, int state) {
    // The normal image also decides whether Layout shows the button at all, because its height is
    // the button's height.
    CxSkinRepeatButton* button = which ? m_pUp : m_pDown;
    if (!button)
        return;
    switch (state) {
        case 0:
            button->SetNormalSkin(path);
            break;
        case 1:
            button->SetOverSkin(path);
            break;
        case 2:
            button->SetDownSkin(path);
            break;
        case 3:
            button->SetDisableSkin(path);
            break;
        default:
            break;
    }
}

int CxSkinDropList::GetScrollBarWidth() const {
    return m_pScrollBackground ? int(m_pScrollBackground->GetWidth()) : 0;
}

// An empty list is measured as three rows: with margins 2 and 2 and row height 20 that is 64
// pixels. The width stays 0 when there is no row or no font yet, and it leaves out the scroll bar
// column.
SIZE CxSkinDropList::MeasureContent() {
    const int rows = m_items.empty() ? 3 : int(m_items.size());
    SIZE size{0, m_nMargins[1] + m_nMargins[3] + rows * m_nRowHeight};
    if (!m_styles[0].font)
        return size;
    HDC dc = ::GetDC(m_hWnd);
    int widest = 0;
    {
        // The inner block ends the Graphics before the DC it draws on is released.
        Gdiplus::Graphics g(dc);
        for (const CxSkinDropListItem* item : m_items)
            widest = std::max(widest, item->MeasureTextWidth(&g));
    }
    ::ReleaseDC(m_hWnd, dc);
    if (widest > 0)
        size.cx = widest + m_nMargins[0] + m_nMargins[2];
    return size;
}

// --- Opening, layout, scrolling -----------------------------------------------------------------

SIZE CxSkinDropList::ButtonImageSize(bool up) const {
    const CxSkinRepeatButton* b = up ? m_pUp : m_pDown;
    const Gdiplus::Bitmap* image = b ? b->GetImage(CxSkinButton::kNormal) : nullptr;
    return image ? SIZE{LONG(image->GetWidth()), LONG(image->GetHeight())} : SIZE{0, 0};
}

// Runs at every opening, after the highlight is set. Slider and buttons are created the first time
// the rows overflow, and later only moved, shown or hidden.
void CxSkinDropList::Layout() {
    RECT client{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &client);
    m_rcList = RECT{client.left + m_nMargins[0], client.top + m_nMargins[1],
                    client.right - m_nMargins[2], client.bottom - m_nMargins[3]};
    m_nOffset = 0;
    // Height of the content beyond the window: 10 rows of 20 with margins 2 and 2 need 204, so a
    // client height of 104 gives 100. A positive value calls for the scroll bar and is also the
    // largest offset.
    const int overflow = m_nMargins[1] + m_nMargins[3] + int(m_items.size()) * m_nRowHeight -
                         int(client.bottom - client.top);
    if (overflow >= 1 && m_pScrollBar) {
        const int column = GetScrollBarWidth();
        const int upH = int(ButtonImageSize(true).cy), downH = int(ButtonImageSize(false).cy);
        // The scroll column is taken from the list's right side, so rows and slider do not
        // overlap.
        m_rcList.right -= column;
        const RECT bar{m_rcList.right, m_rcList.top + upH, m_rcList.right + column,
                       m_rcList.bottom - downH};
        if (!m_bScrollCreated) {
            m_pScrollBar->SetLeft(bar.left);
            m_pScrollBar->SetTop(bar.top);
            m_pScrollBar->SetWidth(bar.right - bar.left);
            m_pScrollBar->SetHeight(bar.bottom - bar.top);
            m_pScrollBar->SetParent(this);
            try {
                m_bScrollCreated = static_cast<IxSkinObject*>(m_pScrollBar)->Create() != 0;
            } catch (CxSkinControlsException* e) {
                // No bar image: the list scrolls by its buttons, keys and wheel only.
                delete e;
                // A parent means the slider has joined the layer tree. The flag must then be set,
                // or ReleaseResources would delete it as well.
                m_bScrollCreated = m_pScrollBar->GetParent() != nullptr;
            }
            m_pScrollBar->SetListener(static_cast<IxSkinSliderListener*>(this));
        } else {
            m_pScrollBar->SetRect(bar, 0);
        }
        try {
            m_pScrollBar->SetRange(0, overflow);
        } catch (CxSkinControlsException* e) {
            delete e;
        }
        const int listHeight = int(m_rcList.bottom - m_rcList.top);
        // Scrolls just far enough to show the highlighted row at the bottom: row 7 of height 20 in
        // a list 100 high gives 8 * 20 - 100 = 60. With no highlight the result is negative and
        // the offset stays 0.
        if (m_nOffset < (m_nHighlighted + 1) * m_nRowHeight - listHeight)
            m_nOffset = (m_nHighlighted + 1) * m_nRowHeight - listHeight;
        // The slider runs opposite to the offset: its maximum is the top of the list. Offset 60 of
        // 100 is position 40.
        m_pScrollBar->SetPos(float(overflow - m_nOffset), 0);
        m_pScrollBar->SetVisible(1, 0);
        auto place = [&](CxSkinRepeatButton* b, BOOL& created, const RECT& r, const WCHAR* name,
                         int id) {
            if (!created) {
                // OnButtonClicked recognises the button by this name and WM_COMMAND by this id, so
                // both must match the values tested there.
                b->SetName(name);
                b->SetCtrlID(id);
                b->SetLeft(r.left);
                b->SetTop(r.top);
                b->SetWidth(r.right - r.left);
                b->SetHeight(r.bottom - r.top);
                b->SetParent(this);
                created = static_cast<IxSkinObject*>(b)->Create() != 0 || b->GetParent();
                b->SetButtonListener(static_cast<IxSkinButtonListener*>(this));
            } else {
                b->SetRect(r, 0);
            }
            b->SetVisible(1, 0);
        };
        // A button without a normal image has height 0; it is not placed, and the slider takes up
        // its space.
        if (upH >= 1 && m_pUp)
            place(m_pUp, m_bUpCreated, RECT{bar.left, bar.top - upH, bar.right, bar.top},
                  u"Button_Scroll_Up", kScrollUpId);
        if (downH >= 1 && m_pDown)
            place(m_pDown, m_bDownCreated,
                  RECT{bar.left, bar.bottom, bar.right, bar.bottom + downH}, u"Button_Scroll_Down",
                  kScrollDownId);
    } else {
        if (m_bScrollCreated)
            m_pScrollBar->SetVisible(0, 0);
        for (auto [b, created] : {std::pair{m_pUp, m_bUpCreated}, {m_pDown, m_bDownCreated}})
            if (created)
                b->SetVisible(0, 0);
    }
    // Taken after the scroll column is removed; Draw gives this width to the rows.
    m_nListWidth = int(m_rcList.right - m_rcList.left);
}

// The old pick is cleared first, so a closing without a choice cannot report it again. The
// highlight must be set before Layout, which scrolls to it.
void CxSkinDropList::OnOpened() {
    m_nPicked = kNoPick;
    m_nHighlighted = m_nSelection;
    Layout();
    CLayerWnd::Invalidate(1);
}

// The selection changes only for a real row and before the owner is told, so an owner that asks
// for it then gets the new one. Without a pick the owner receives kNoPick or kKeyClosed.
void CxSkinDropList::OnClosed() {
    if (m_nPicked >= 0)
        m_nSelection = m_nPicked;
    if (m_pOwner)
        m_pOwner->OnSelectionChanged(u"", m_nPicked);
}

// ShowWindow sends WM_SHOWWINDOW before it returns, so OnClosed runs inside this call. Callers
// must set m_nPicked first.
void CxSkinDropList::Hide() {
    ShowWindow(SW_HIDE);
}

// Negative when the rows are lower than the list, so callers limit it to 0.
int CxSkinDropList::GetMaxOffset() const {
    return m_nRowHeight * int(m_items.size()) + int(m_rcList.top) - int(m_rcList.bottom);
}

void CxSkinDropList::RepaintList() {
    CLayerWnd::InvalidateRect(&m_rcList, 1);
}

void CxSkinDropList::MoveScrollBar(int redraw) {
    if (m_bScrollCreated && m_pScrollBar)
        m_pScrollBar->SetPos(float(m_pScrollBar->GetMax() - m_nOffset), redraw);
}

// The last step may be shorter than a row: at offset 90 with a maximum of 100, a row of 20 moves
// only to 100.
void CxSkinDropList::ScrollRow(bool down) {
    const int before = m_nOffset;
    if (down)
        m_nOffset = std::max(0, std::min(m_nOffset + m_nRowHeight, GetMaxOffset()));
    else
        m_nOffset = m_nOffset - m_nRowHeight <= 0 ? 0 : m_nOffset - m_nRowHeight;
    if (m_nOffset != before)
        RepaintList();
    if (m_bScrollCreated && m_pScrollBar)
        m_pScrollBar->SetPos(float(GetMaxOffset() - m_nOffset), 1);
}

// Turns the slider's reversed position back into an offset: position 40 of 100 gives 60. Notices
// that arrive while the list is hidden leave the offset alone.
int CxSkinDropList::OnSliderChanged(const WCHAR*, float position, int) {
    if (IsWindowVisible() && m_pScrollBar) {
        m_nOffset =
            std::clamp(m_pScrollBar->GetMax() - int(position), 0, std::max(0, GetMaxOffset()));
        RepaintList();
    }
    return 0;
}

int CxSkinDropList::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"Button_Scroll_Up")
        ScrollRow(false);
    else if (n == u"Button_Scroll_Down")
        ScrollRow(true);
    return 0;
}

// Just the sign of `delta` counts: one message moves one row, however large the turn. A list that
// fits has its slider hidden and ignores the wheel.
void CxSkinDropList::OnWheel(short delta) {
    if (!m_bScrollCreated || !m_pScrollBar || !m_pScrollBar->IsVisible())
        return;
    const int before = m_nOffset, maximum = m_pScrollBar->GetMax();
    if (delta < 0 && m_nOffset < maximum)
        m_nOffset = std::min(m_nOffset + m_nRowHeight, maximum);
    else if (delta > 0 && m_nOffset >= 1)
        m_nOffset = std::max(m_nOffset - m_nRowHeight, 0);
    if (m_nOffset != before) {
        // No redraw of its own is asked for, since the whole window is invalidated next.
        MoveScrollBar(0);
        CLayerWnd::Invalidate(1);
    }
}

void CxSkinDropList::OnListMouseMove(POINT point) {
    if (!PtInRect(&m_rcList, point))
        return;
    const int before = m_nHighlighted;
    // The loop does not stop at the hit, because UpdateHover also clears the hover flag of the
    // rows the mouse has left.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->UpdateHover(point)) {
            m_nHighlighted = int(i);
            const RECT r = m_items[i]->GetRect();
            CLayerWnd::InvalidateRect(&r, 0);
        }
    }
    // The row that lost the highlight needs repainting too, or it would keep its highlighted look.
    if (before >= 0 && before != m_nHighlighted)
        if (CxSkinDropListItem* old = GetItem(before)) {
            const RECT r = old->GetRect();
            CLayerWnd::InvalidateRect(&r, 0);
        }
}

// A release outside the list area leaves the pop-up open. One inside it that hits no row closes it
// with the pick still at kNoPick.
void CxSkinDropList::OnListButtonUp(POINT point) {
    if (!PtInRect(&m_rcList, point))
        return;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->HitTest(point)) {
            m_nPicked = int(i);
            break;
        }
    Hide();
}

void CxSkinDropList::OnKey(UINT key) {
    const int listHeight = int(m_rcList.bottom - m_rcList.top);
    if (key == VK_UP) {
        if (m_nHighlighted > 0) {
            --m_nHighlighted;
            // Moving up scrolls only when the row starts above the visible part, and then puts it
            // at the top; moving down puts it at the bottom instead.
            if (m_nHighlighted * m_nRowHeight < m_nOffset) {
                m_nOffset = m_nHighlighted * m_nRowHeight;
                MoveScrollBar(1);
            }
        }
        RepaintList();
    } else if (key == VK_DOWN) {
        if (m_nHighlighted < int(m_items.size()) - 1) {
            ++m_nHighlighted;
            if (m_nOffset < (m_nHighlighted + 1) * m_nRowHeight - listHeight) {
                m_nOffset = (m_nHighlighted + 1) * m_nRowHeight - listHeight;
                MoveScrollBar(1);
            }
        }
        RepaintList();
    } else if (key == VK_RETURN) {
        m_nPicked = m_nHighlighted;
        Hide();
    } else {
        // Any other key closes the list without a choice, and kKeyClosed lets the owner tell this
        // from a loss of focus.
        m_nHighlighted = -1;
        m_nPicked = kKeyClosed;
        Hide();
    }
}

BOOL CxSkinDropList::PreTranslateMessage(MSG* msg) {
    // Return picks: the skinned dialog would eat it before the window sees it.
    if (msg && msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd && msg->wParam == VK_RETURN) {
        OnKey(VK_RETURN);
        return TRUE;
    }
    return CxSkinDialog::PreTranslateMessage(msg);
}

LRESULT CxSkinDropList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Signed, as a captured mouse can report negative coordinates. Only the mouse move and button
    // cases use it; other messages carry something else in lParam.
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        // Swallowed, so a close request does not reach the dialog's default handling.
        case WM_CLOSE:
            return 0;
        case WM_SHOWWINDOW: {
            const LRESULT r = CxSkinDialog::WindowProc(message, wParam, lParam);
            if (wParam)
                OnOpened();
            else
                OnClosed();
            return r;
        }
        case WM_MOUSEMOVE:
            OnListMouseMove(point);
            break;
        case WM_LBUTTONDOWN:
            break;
        case WM_LBUTTONUP: {
            // The base class sees the release first, while the window is still visible;
            // OnListButtonUp may hide it.
            const LRESULT r = CxSkinDialog::WindowProc(message, wParam, lParam);
            OnListButtonUp(point);
            return r;
        }
        case WM_KILLFOCUS:
            // Hiding can itself take the focus away, so a window that is already hidden is left
            // alone.
            if (IsWindowVisible())
                Hide();
            break;
        case WM_KEYDOWN:
            OnKey(UINT(wParam));
            break;
        case WM_MOUSEWHEEL:
            OnWheel(short(HIWORD(wParam)));
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kScrollUpId) {
                ScrollRow(false);
                return 0;
            }
            if (LOWORD(wParam) == kScrollDownId) {
                ScrollRow(true);
                return 0;
            }
            break;
        case WM_DESTROY:
            // The tips are removed while the tooltip window still exists. With the flag cleared
            // afterwards, the later call from ReleaseResources just empties the vector.
            ClearRowTips();
            if (m_bTipCreated)
                m_toolTip.DestroyWindow();
            m_bTipCreated = 0;
            break;
        default:
            break;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}

// --- Drawing ------------------------------------------------------------------------------------

void CxSkinDropList::ClearRowTips() {
    if (m_bTipCreated)
        for (size_t i = 0; i < m_rowTips.size(); ++i)
            m_toolTip.DelTool(this, UINT_PTR(i + 1));
    m_rowTips.clear();
}

// Paints the background into a bitmap and onto the DC, lets CLayerWnd draw over it, then adds the
// rows to the bitmap and copies back just the list area. What CLayerWnd drew in the scroll column
// therefore stays.
void CxSkinDropList::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    RECT client{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &client);
    const int cw = int(client.right - client.left), ch = int(client.bottom - client.top);
    if (cw <= 0 || ch <= 0)
        return;
    Gdiplus::Bitmap memory(cw, ch, PixelFormat32bppARGB);
    Gdiplus::Graphics mg(&memory);
    if (Gdiplus::Bitmap* image = m_pBackground) {
        const int iw = int(image->GetWidth()), ih = int(image->GetHeight());
        // Width of the unstretched right strip, 15 pixels plus everything right of the rows. For a
        // window 200 wide, a list ending at 180 and an image 100 wide it is 35, so the image's
        // columns 15 to 65 stretch over 15 to 165.
        const int c = std::min(15 + (cw - int(m_rcList.right)), std::max(0, iw - 15));
        const int bottom = std::clamp(m_nBottomHeight, 0, std::min(ih, ch));
        auto columns = [&](int srcY, int srcH, int dstY, int dstH) {
            if (srcH <= 0 || dstH <= 0)
                return;
            const int left = std::min(15, iw);
            mg.DrawImage(image, Gdiplus::Rect(0, dstY, left, dstH), 0, srcY, left, srcH,
                         Gdiplus::UnitPixel);
            if (iw - c > left && cw - c > left)
                mg.DrawImage(image, Gdiplus::Rect(left, dstY, cw - c - left, dstH), left, srcY,
                             iw - c - left, srcH, Gdiplus::UnitPixel);
            if (c > 0)
                mg.DrawImage(image, Gdiplus::Rect(cw - c, dstY, c, dstH), iw - c, srcY, c, srcH,
                             Gdiplus::UnitPixel);
        };
        // The part above the bottom band is stretched in height; the band itself keeps its size,
        // so a drawn lower edge is not distorted.
        columns(0, std::min(ch, ih) - bottom, 0, ch - bottom);
        if (bottom > 0)
            columns(ih - bottom, bottom, ch - bottom, bottom);
    } else {
        mg.Clear(Gdiplus::Color(m_styles[0].back));
    }
    {
        Gdiplus::Graphics g(dc->m_hDC);
        g.SetClip(Gdiplus::Rect(0, 0, cw, ch));
        g.DrawImage(&memory, 0, 0, cw, ch);
    }
    CLayerWnd::Draw(dc, clip);
    ClearRowTips();
    mg.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    for (size_t i = 0; i < m_items.size(); ++i) {
        CxSkinDropListItem* item = m_items[i];
        const int y = int(m_rcList.top) - m_nOffset + int(i) * m_nRowHeight;
        // Partly visible rows count as well: with top 2, row height 20 and offset 30, row 0 at -28
        // is skipped while row 1 at -8 is drawn and clipped.
        if (int(m_rcList.top) - m_nRowHeight < y && y < int(m_rcList.bottom)) {
            item->SetRect(POINT{m_rcList.left, y}, SIZE{m_nListWidth, m_nRowHeight});
            item->Draw(&mg, int(i) == m_nHighlighted);
            if (item->IsTextCut()) {
                const RECT r = item->GetRect();
                m_rowTips.push_back({r, item->GetText()});
                if (m_bTipCreated)
                    m_toolTip.AddTool(this, item->GetText().c_str(), &r, m_rowTips.size());
            }
        } else {
            // An empty rectangle keeps a row out of sight from being hovered or clicked through
            // its old place.
            item->SetRect(POINT{m_rcList.left, y}, SIZE{0, 0});
        }
    }
    Gdiplus::Graphics g(dc->m_hDC);
    const RECT& l = m_rcList;
    g.SetClip(Gdiplus::Rect(int(l.left), int(l.top), int(l.right - l.left), int(l.bottom - l.top)));
    // Replaces the pixels instead of blending, since the bitmap already contains the background
    // that is on the DC.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    g.DrawImage(&memory, 0, 0, cw, ch);
}
