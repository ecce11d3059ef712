// What the skinned windows' accessible objects (windows/SkinAccessible.h) tell of each kind of
// control: roles, check and open states, values, and the items of lists and menus.
#include <cstdio>
#include <tuple>

#include <oleacc.h>

#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinCheckbox.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinStatic.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/windows/SkinAccessible.h"

LONG CxSkinButton::GetAccRole() {
    return ROLE_SYSTEM_PUSHBUTTON;
}

// Translates the button's check value: 1 is checked, 2 is the mixed state, and anything else
// reports no state bits.
LONG CxSkinButton::GetAccState() {
    const int check = GetCheck();
    return check == 1 ? STATE_SYSTEM_CHECKED : check == 2 ? STATE_SYSTEM_MIXED : 0;
}

LONG CxSkinCheckbox::GetAccRole() {
    return ROLE_SYSTEM_CHECKBUTTON;
}

LONG CxSkinRadioButton::GetAccRole() {
    return ROLE_SYSTEM_RADIOBUTTON;
}

LONG CxSkinSlider::GetAccRole() {
    return ROLE_SYSTEM_SLIDER;
}

std::u16string CxSkinSlider::GetAccValue() {
    char digits[32];
    // Rounds the position to a whole number, so 3.7 reads as "4". snprintf keeps within the
    // buffer, and the digits are plain ASCII, so widening them one by one gives valid UTF-16.
    std::snprintf(digits, sizeof digits, "%.0f", double(GetPos()));
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

LONG CxSkinTextBox::GetAccRole() {
    return ROLE_SYSTEM_TEXT;
}

std::u16string CxSkinTextBox::GetAccValue() {
    return GetText();
}

LONG CxSkinStatic::GetAccRole() {
    return ROLE_SYSTEM_STATICTEXT;
}

LONG CxSkinPanel::GetAccRole() {
    return ROLE_SYSTEM_GROUPING;
}

LONG CxSkinComboBox::GetAccRole() {
    return ROLE_SYSTEM_COMBOBOX;
}

LONG CxSkinComboBox::GetAccState() {
    // Reports one of the two states, so a list whose window was never made counts as collapsed.
    return IsDropped() ? STATE_SYSTEM_EXPANDED : STATE_SYSTEM_COLLAPSED;
}

POINT CxSkinComboBox::GetAccClickPoint() {
    // The list opens and closes from the drop button, not from the label.
    if (!m_pDropButton)
        return CxSkinCtrl::GetAccClickPoint();
    RECT r{0, 0, 0, 0};
    // The centre is in host coordinates, which is what DoAccItemAction needs to post a click to
    // the host window. A button from 100 to 120 gives x = 110.
    m_pDropButton->GetRectInHost(&r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void CxSkinSlider::GetAccItems(std::vector<SkinAccElement>* out) {
    RECT own{0, 0, 0, 0};
    GetRectInHost(&own);
    // The track and thumb rectangles are relative to the slider, so the origin starts at the
    // slider's corner in the host. A slider at 10,20 in a host at 300,400 shifts both parts by
    // 310,420.
    POINT origin{own.left, own.top};
    ::ClientToScreen(GetHostWnd(), &origin);
    const LONG hidden = IsVisible() ? 0 : STATE_SYSTEM_INVISIBLE;
    for (const auto& [name, role, rect] :
         {std::tuple{u"Track", ROLE_SYSTEM_GROUPING, m_rcTrack},
          std::tuple{u"Thumb", ROLE_SYSTEM_INDICATOR, m_rcThumb}}) {
        SkinAccElement e;
        e.name = name;
        e.role = role;
        e.state = hidden;
        e.screen = rect;
        OffsetRect(&e.screen, origin.x, origin.y);
        out->push_back(e);
    }
}

// Puts the rows first and the button last. DoAccItemAction takes an index equal to the row count
// as the button, so this order must not change on one side only.
void CxSkinComboBox::GetAccItems(std::vector<SkinAccElement>* out) {
    if (m_pDropList)
        m_pDropList->GetAccElements(out);
    if (!m_pDropButton)
        return;
    SkinAccElement button;
    button.name = u"DropButton";
    button.role = ROLE_SYSTEM_PUSHBUTTON;
    m_pDropButton->GetRectInHost(&button.screen);
    // GetRectInHost has already added the box's place in the host, so only the host's client
    // origin is still to be added.
    POINT origin{0, 0};
    ::ClientToScreen(GetHostWnd(), &origin);
    OffsetRect(&button.screen, origin.x, origin.y);
    out->push_back(button);
}

HRESULT CxSkinComboBox::DoAccItemAction(int index) {
    // With 5 rows, indexes 0 to 4 are rows and 5 is the button; anything else is an invalid
    // argument. An empty list leaves the button at index 0.
    const int rows = m_pDropList ? m_pDropList->GetItemCount() : 0;
    if (index == rows && m_pDropButton) {
        PostSkinClick(GetHostWnd(), GetAccClickPoint());
        return S_OK;
    }
    if (!m_pDropList || index < 0 || index >= rows)
        return E_INVALIDARG;
    if (!IsDropped())
        return E_FAIL;  // the list is opened first, as by its button
    return m_pDropList->DoAccElementAction(index);
}

namespace {

// Whether the row lies wholly in the list's visible area (a row out of sight has no size).
bool RowShows(const CxSkinDropList& list, int index) {
    const CxSkinDropListItem* item = list.GetItem(index);
    if (!item)
        return false;
    const RECT row = item->GetRect();
    const RECT& area = list.GetListRect();
    return row.bottom > row.top && row.top >= area.top && row.bottom <= area.bottom;
}

}  // namespace

LONG CxSkinDropList::GetAccWindowRole() {
    return ROLE_SYSTEM_LIST;
}

// Lists the rows even when the list is closed or was never opened, so their texts can be read at
// any time. Only the place on screen depends on an open window.
void CxSkinDropList::GetAccElements(std::vector<SkinAccElement>* out) {
    const bool open = m_hWnd && ::IsWindowVisible(m_hWnd);
    POINT origin{0, 0};
    if (open)
        ::ClientToScreen(m_hWnd, &origin);
    for (int i = 0; i < GetItemCount(); ++i) {
        const CxSkinDropListItem* item = GetItem(i);
        SkinAccElement e;
        e.name = item->GetText();
        e.value = item->GetItemString();
        e.description = item->GetName();
        e.role = ROLE_SYSTEM_LISTITEM;
        e.state = STATE_SYSTEM_SELECTABLE | (i == GetCurSel() ? STATE_SYSTEM_SELECTED : 0);
        // A row scrolled out of sight, even partly, is given no rectangle but marked as off
        // screen, so nobody aims a click at a place where it cannot be hit.
        if (open && RowShows(*this, i)) {
            e.screen = item->GetRect();
            OffsetRect(&e.screen, origin.x, origin.y);
        } else {
            e.state |= STATE_SYSTEM_OFFSCREEN;
        }
        out->push_back(e);
    }
}

// Chooses a row the way the mouse does: scroll until it shows, then click its centre. The usual
// path of a pick, with its report to the box, is thus kept. A bad index gives E_INVALIDARG, a
// closed list E_FAIL.
HRESULT CxSkinDropList::DoAccElementAction(int index) {
    if (index < 0 || index >= GetItemCount())
        return E_INVALIDARG;
    if (!m_hWnd || !::IsWindowVisible(m_hWnd))
        return E_FAIL;
    // The wheel brings the row into the list's sight, a notch a row, as a user would turn it.
    for (int turn = 0; turn <= GetItemCount() && !RowShows(*this, index); ++turn) {
        // A positive wheel delta scrolls up, towards earlier rows. SendMessage returns only when
        // the wheel message has been handled, so the next check sees the new row positions.
        const bool up = GetItem(index)->GetRect().top < GetListRect().top;
        const short delta = up ? WHEEL_DELTA : -WHEEL_DELTA;
        ::SendMessageW(m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(delta)), 0);
    }
    // The loop is bounded, at most 11 notches for 10 rows, so it can end with the row still
    // hidden, for instance when the list is lower than one row. No click is posted then.
    if (!RowShows(*this, index))
        return E_FAIL;
    const RECT r = GetItem(index)->GetRect();
    PostSkinClick(m_hWnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return S_OK;
}

LONG CxSkinMenu::GetAccWindowRole() {
    return ROLE_SYSTEM_MENUPOPUP;
}

// Follows the order of m_items, which DoAccElementAction uses as its index. Separators are
// included, so they count as positions too.
void CxSkinMenu::GetAccElements(std::vector<SkinAccElement>* out) {
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    const bool shown = ::IsWindowVisible(m_hWnd) != FALSE;
    for (CxSkinMenuItem* item : m_items) {
        SkinAccElement e;
        e.name = item->GetName();
        e.value = item->GetText();
        e.role = ROLE_SYSTEM_MENUITEM;
        const int flags = item->GetFlags();
        // Any one of these flags makes the item unavailable; a separator is among them because it
        // cannot be chosen.
        const int unavailable =
            CxSkinMenuItem::kDisabled | CxSkinMenuItem::kGrayed | CxSkinMenuItem::kSeparator;
        e.state = ((flags & CxSkinMenuItem::kChecked) ? STATE_SYSTEM_CHECKED : 0) |
                  ((flags & unavailable) ? STATE_SYSTEM_UNAVAILABLE : 0) |
                  (shown ? 0 : STATE_SYSTEM_INVISIBLE);
        item->GetRect(&e.screen);
        OffsetRect(&e.screen, origin.x, origin.y);
        out->push_back(e);
    }
}

HRESULT CxSkinMenu::DoAccElementAction(int index) {
    // The size is cast to int so that the comparison is signed; a negative index is turned away
    // before it becomes a size_t below.
    if (index < 0 || index >= int(m_items.size()))
        return E_INVALIDARG;
    RECT r{0, 0, 0, 0};
    m_items[size_t(index)]->GetRect(&r);
    PostSkinClick(m_hWnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return S_OK;
}
