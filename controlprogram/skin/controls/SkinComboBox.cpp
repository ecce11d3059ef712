/*
 * Runs a drop-down box made of a label it draws itself, a child button and a drop list with its
 * own window. The list holds the items and the selection, while the box keeps a copy of the shown
 * text, so a change of selection must refresh the label and tooltip too. A click goes to
 * OnButtonClicked, which creates the list window when there is none, sizes and shows it and gives
 * it the focus. The list answers through OnSelectionChanged, which ends in CloseButton. List and
 * button exist from the constructor on, so skin and items can be set before Create.
 */
#include "controlprogram/skin/controls/SkinComboBox.h"

#include <algorithm>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/SkinDialogInterface.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

// Pairs with DECLARE_DYNAMIC in the class, so that MFC's run-time type checks know the box as a
// kind of CxSkinCtrl.
IMPLEMENT_DYNAMIC(CxSkinComboBox, CxSkinCtrl)

namespace skin_combo_box_detail {

// Walks from the layer to its host layer and on to the dialog there. The result is null when there
// is no dialog, so callers must test it.
CxSkinToolTip* ComboHostToolTip(CLayerWnd* layer) {
    CLayerDialog* root = CLayerDialog::FromLayer(layer ? layer->FindHostLayer() : nullptr);
    return root ? root->GetToolTip() : nullptr;
}

}  // namespace skin_combo_box_detail

using namespace skin_combo_box_detail;

// The list and the button are made here and not in Create, because the setters and item calls use
// both pointers without a test. Neither has been realised yet. The colours are ARGB: opaque black
// text on opaque white.
CxSkinComboBox::CxSkinComboBox() {
    m_crForeground = 0xFF000000;
    m_crBackground = 0xFFFFFFFF;
    m_pDropList = new CxSkinDropList;
    m_pDropList->SetOwner(this);
    m_pDropButton = new CxSkinButton;
}

CxSkinComboBox::~CxSkinComboBox() {
    if (m_pDropList) {
        // The owner is cut off before the window is destroyed, so that the list no longer points
        // at a box that is being torn down.
        m_pDropList->SetOwner(nullptr);
        // The window is made on the first opening, so a list that was never opened has none to
        // destroy.
        if (m_pDropList->m_hWnd)
            m_pDropList->DestroyWindow();
        delete m_pDropList;
    }
    delete m_pLabelImage;
    // Realised, the drop button is a child layer; a box deleted on its own takes it along.
    if (m_bButtonRealised)
        CLayerWnd::DestroyChildren();
    else
        delete m_pDropButton;
}

// Realises the box first, since the button needs it as parent, then gives the button the geometry
// collected so far. Returns 0 if the base class fails, with the button left unrealised, and 1
// otherwise.
int CxSkinComboBox::Create() {
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    if (!CxSkinCtrl::Create(r, m_pParentLayer, m_nCtrlId))
        return 0;
    m_pDropButton->SetCtrlID(kDropButtonId);
    // SetDropButtonRect does not reach the button before this point, so the stored rectangle is
    // copied over here. Width and height are differences: left 100 and right 120 give a width of
    // 20.
    m_pDropButton->SetLeft(m_rcDropButton.left);
    m_pDropButton->SetTop(m_rcDropButton.top);
    m_pDropButton->SetWidth(m_rcDropButton.right - m_rcDropButton.left);
    m_pDropButton->SetHeight(m_rcDropButton.bottom - m_rcDropButton.top);
    m_pDropButton->SetParent(this);
    static_cast<IxSkinObject*>(m_pDropButton)->Create();
    // A parent after Create means the button has become a child layer. The destructor relies on
    // this to choose who deletes it, and OnLButtonUp to choose who reports a release.
    m_bButtonRealised = m_pDropButton->GetParent() != nullptr;
    m_pDropButton->SetButtonListener(static_cast<IxSkinButtonListener*>(this));
    // The listener is looked up once, here. With no handler the pointer stays null and picks
    // change only the label.
    IHandler* handler = FindListener();
    m_pListener = handler ? static_cast<IxSkinComboBoxListener*>(handler) : nullptr;
    if (CxSkinToolTip* tip = ComboHostToolTip(this)) {
        m_strToolTipKind = u"combo";
        // The tool is registered with an empty text; UpdateToolTip supplies the label's text
        // whenever that changes.
        tip->AddTool(this, u"", 0);
    }
    Update();
    return 1;
}

// --- Items --------------------------------------------------------------------------------------

int CxSkinComboBox::GetCount() {
    return m_pDropList->GetItemCount();
}

int CxSkinComboBox::GetCurSel() {
    return m_pDropList->GetCurSel();
}

// Selects from code: label and tooltip follow, but the listener is not told, unlike a pick in the
// list. An index the list refuses returns -1 and leaves the label as it was; -1 itself is a valid
// request and clears the label.
int CxSkinComboBox::SetCurSel(int index, int redraw) {
    if (m_pDropList->SetCurSel(index) == -1 && index != -1)
        return -1;
    // No selection, no label: a panel shows "nothing chosen" this way.
    if (index == -1)
        m_strLabel.clear();
    else
        m_pDropList->GetItemText(index, m_strLabel);
    // Without redraw the new text is stored but the label is not invalidated here, so the caller
    // has to see to the repaint.
    if (redraw)
        CLayerWnd::InvalidateRect(&m_rcLabel, 0);
    UpdateToolTip(m_strLabel.c_str());
    return index;
}

void CxSkinComboBox::ClearLabel() {
    m_strLabel.clear();
    CLayerWnd::InvalidateRect(&m_rcLabel, 0);
    UpdateToolTip(m_strLabel.c_str());
}

void CxSkinComboBox::ResetContent() {
    m_pDropList->ResetContent();
    ClearLabel();
}

int CxSkinComboBox::AddString(std::u16string text) {
    return m_pDropList->AddItem(text);
}

int CxSkinComboBox::DeleteString(int index) {
    // The selection is compared before and after, because the list decides whether the deletion
    // takes it away. The label is cleared only if there was a selection and it is now gone;
    // deleting another row leaves the text alone.
    const int before = m_pDropList->GetCurSel();
    const int result = m_pDropList->DeleteItem(index);
    if (before != -1 && m_pDropList->GetCurSel() == -1)
        ClearLabel();
    return result;
}

int CxSkinComboBox::SetItemText(int index, std::u16string text) {
    return m_pDropList->SetItemText(index, text);
}

std::u16string CxSkinComboBox::GetItemText(int index) {
    return m_pDropList->GetItemText(index);
}

LONGLONG CxSkinComboBox::GetItemData(int index) {
    return m_pDropList->GetItemData(index);
}

int CxSkinComboBox::SetItemData(int index, ULONGLONG data) {
    return m_pDropList->SetItemData(index, data);
}

int CxSkinComboBox::SetItemName(int index, std::u16string name) {
    return m_pDropList->SetItemName(index, name);
}

std::u16string CxSkinComboBox::GetItemName(int index) {
    return m_pDropList->GetItemName(index);
}

void CxSkinComboBox::GetItemTextInto(int index, std::u16string& out) {
    m_pDropList->GetItemText(index, out);
}

// --- Skin ---------------------------------------------------------------------------------------

void CxSkinComboBox::SetLabelBkImage(std::u16string path) {
    delete m_pLabelImage;
    m_pLabelImage = LoadImageFile(path.c_str());
    if (!m_pLabelImage)
        ThrowSkinException(u"SetLabelBkImage: failed to load %s", path.c_str());
}

void CxSkinComboBox::SetLabelRect(int left, int top, int width, int height) {
    m_rcLabel = RECT{left, top, left + width, top + height};
}

void CxSkinComboBox::SetLabelLeft(int x) {
    // Moves the whole rectangle and so keeps its width: a label from 10 to 110 moved to 20 ends at
    // 120. Position and width can therefore be set in either order.
    OffsetRect(&m_rcLabel, x - m_rcLabel.left, 0);
}

void CxSkinComboBox::SetLabelTop(int y) {
    OffsetRect(&m_rcLabel, 0, y - m_rcLabel.top);
}

void CxSkinComboBox::SetDropButtonRect(const RECT& rect) {
    // The stored copy is kept up to date even once the button is realised, as drawing and hit
    // testing read it rather than the button.
    m_rcDropButton = rect;
    if (m_bButtonRealised)
        m_pDropButton->SetRect(rect, 0);
}

void CxSkinComboBox::SetDropButtonLeft(int x) {
    OffsetRect(&m_rcDropButton, x - m_rcDropButton.left, 0);
    m_pDropButton->SetLeft(x);
}

void CxSkinComboBox::SetDropButtonTop(int y) {
    OffsetRect(&m_rcDropButton, 0, y - m_rcDropButton.top);
    m_pDropButton->SetTop(y);
}

void CxSkinComboBox::SetDropButtonWidth(int width) {
    // Width counts from the current left edge, so a later SetDropButtonLeft carries the right edge
    // along.
    m_rcDropButton.right = m_rcDropButton.left + width;
    m_pDropButton->SetWidth(width);
}

void CxSkinComboBox::SetDropButtonHeight(int height) {
    m_rcDropButton.bottom = m_rcDropButton.top + height;
    m_pDropButton->SetHeight(height);
}

void CxSkinComboBox::SetDropButtonNormalImage(std::u16string path) {
    if (path.empty())
        ThrowSkinException(u"Drop Buttom Normal: Empty");
    // The path is remembered as well as applied, because the open state replaces the button's
    // picture and CloseButton has to put this one back.
    m_strButtonNormal = path;
    m_pDropButton->SetContentSkin(path);
}

void CxSkinComboBox::SetDropButtonSelectedImage(std::u16string path) {
    m_strButtonSelected = path;
    m_pDropButton->SetContentDownSkin(path);
}

void CxSkinComboBox::SetDropButtonMouseOverImage(std::u16string path) {
    m_strButtonOver = path;
    m_pDropButton->SetContentOverSkin(path);
}

void CxSkinComboBox::SetDropButtonDisableImage(std::u16string path) {
    m_pDropButton->SetContentDisableSkin(path);
}

void CxSkinComboBox::SetItemHeight(int height) {
    m_pDropList->SetRowHeight(height);
}

void CxSkinComboBox::SetDropListImage(std::u16string path) {
    // Loaded here only to raise an error for an unreadable image and to learn its height; the list
    // is given the path, not this bitmap.
    Gdiplus::Bitmap* probe = LoadImageFile(path.c_str());
    if (!probe)
        ThrowSkinException(u"DropList background: failed to load %s", path.c_str());
    // The image height is only a default. With no height set, an image 180 high gives 180; a
    // height of 120 set earlier stays 120.
    if (m_nDropHeight == 0)
        m_nDropHeight = int(probe->GetHeight());
    delete probe;
    m_pDropList->SetBackgroundImage(path.c_str());
}

void CxSkinComboBox::SetDropListBottomHeight(int height) {
    m_pDropList->SetBottomHeight(height);
}

void CxSkinComboBox::SetItemImage(int style, std::u16string path) {
    m_pDropList->SetStyleImage(style, path);
}

void CxSkinComboBox::SetDropListMargins(int left, int top, int right, int bottom) {
    m_pDropList->SetMargins(left, top, right, bottom);
}

void CxSkinComboBox::SetItemBackColor(int style, Gdiplus::ARGB colour) {
    m_pDropList->SetStyleBackColor(style, colour);
}

void CxSkinComboBox::SetItemTextColor(int style, Gdiplus::ARGB colour) {
    m_pDropList->SetStyleTextColor(style, colour);
}

void CxSkinComboBox::SetItemFontName(int style, std::u16string family) {
    // The label has a single font while the list has one per style, so the last call decides the
    // label's font, whatever style it names. Weight and size work the same way.
    SetFontFamily(family.c_str());
    m_pDropList->SetStyleFontName(style, family);
}

void CxSkinComboBox::SetItemFontWeight(int style, int bold) {
    // Only the bold bit is changed, so other style bits such as italic survive.
    SetFontStyle(bold ? (m_nFontStyle | Gdiplus::FontStyleBold)
                      : (m_nFontStyle & ~Gdiplus::FontStyleBold));
    m_pDropList->SetStyleFontWeight(style, bold);
}

void CxSkinComboBox::SetItemFontSize(int style, int size) {
    SetFontSize(size);
    m_pDropList->SetStyleFontSize(style, size);
}

void CxSkinComboBox::SetScrollImage(std::u16string path) {
    m_pDropList->SetScrollBackgroundImage(path);
}

void CxSkinComboBox::SetScrollThumbImage(std::u16string path) {
    m_pDropList->SetScrollThumbImage(path);
}

void CxSkinComboBox::SetScrollButtonImage(std::u16string path, int which, int state) {
    m_pDropList->SetScrollButtonImage(path, which, state);
}

// --- Opening and closing ------------------------------------------------------------------------

BOOL CxSkinComboBox::IsDropped() const {
    return m_pDropList->m_hWnd && m_pDropList->IsWindowVisible();
}

void CxSkinComboBox::CloseButton() {
    // The check state stands for "open". An unchecked button already has its closed look, so
    // nothing is done.
    if (!m_pDropButton->GetCheck())
        return;
    m_pDropButton->SetContentSkin(m_strButtonNormal);
    m_pDropButton->SetContentOverSkin(m_strButtonOver);
    m_pDropButton->SetCheck(0, 1);
}

// Handles a click in three steps whose order matters: swallow the click that has just closed the
// list, then close if the button is still checked, and only then open. The result is 1 in each
// case, even if no list window could be made.
int CxSkinComboBox::OnButtonClicked(const WCHAR*) {
    // OnSelectionChanged set this when the press behind this click closed the list. It is used up
    // here, so the next click opens the list again.
    if (m_bClosedByClick) {
        m_bClosedByClick = 0;
        return 1;
    }
    if (m_pDropButton->GetCheck()) {
        CloseButton();
        return 1;
    }
    m_bClosedByClick = 0;
    if (!m_pDropList->m_hWnd) {
        m_pDropList->CreateList(GetHostCWnd(), m_nDropWidth, m_nDropHeight);
        if (!m_pDropList->m_hWnd)
            return 1;
    }
    // Measured on each opening, since items and fonts may have changed since the last one.
    SIZE content = m_pDropList->MeasureContent();
    RECT screen;
    GetRectInHost(&screen);
    POINT origin{screen.left, screen.top};
    ::ClientToScreen(GetHostWnd(), &origin);
    // Shifts the rectangle from host to screen coordinates. With a box at 10,20 and the host's
    // client area at 300,400, origin is 310,420 and the shift 300,400. The list then opens at the
    // shifted bottom edge.
    OffsetRect(&screen, origin.x - screen.left, origin.y - screen.top);
    const int comboWidth = int(screen.right - screen.left);
    const int dropWidth = m_nDropWidth == 0 ? comboWidth : m_nDropWidth;
    int cw = content.cx;
    if (m_bDynamicWidth) {
        // If the rows are taller than the list, a scroll bar will take room beside them, so its
        // width is added to keep the text from being squeezed.
        if (m_nDropHeight < content.cy)
            cw += m_pDropList->GetScrollBarWidth();
        // The dynamic width is held between one and two drop widths. For a drop width of 100,
        // content of 70 gives 100, 146 stays 146 and 250 gives 200.
        if (cw < dropWidth)
            cw = dropWidth;
        if (cw > 2 * dropWidth)
            cw = 2 * dropWidth;
    } else {
        cw = dropWidth;
    }
    // A short list shrinks to its rows and a long one stops at the set height: 300 of content with
    // a height of 200 gives 200.
    const int ch = std::min(m_nDropHeight, int(content.cy));
    m_pDropList->SetSurfaceSize(cw, ch);
    ::SetWindowPos(m_pDropList->m_hWnd, nullptr, screen.left, screen.bottom, cw, ch,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    static_cast<IxSkinObject*>(m_pDropList)->Create();
    // The list is a window of its own, so it has to be given the dialog's transparency at each
    // opening.
    if (CLayerDialog* root = CLayerDialog::FromLayer(FindHostLayer()))
        m_pDropList->SetTransparency(root->GetTransparency(), 0);
    ::MoveWindow(m_pDropList->m_hWnd, screen.left, screen.bottom, cw, ch, TRUE);
    m_pDropList->ShowWindow(SW_SHOW);
    // The list closes when it loses the keyboard focus: it must hold it first.
    ::SetFocus(m_pDropList->m_hWnd);
    // Both the normal and the over picture are replaced, so the button looks selected with or
    // without the mouse on it while the list is open.
    m_pDropButton->SetContentSkin(m_strButtonSelected);
    m_pDropButton->SetContentOverSkin(m_strButtonSelected);
    m_pDropButton->SetCheck(1, 1);
    return 1;
}

// The list's answer. An index from 0 up is a pick, -1 means closed without one, and other negative
// values just reset the button.
void CxSkinComboBox::OnSelectionChanged(const WCHAR*, int index) {
    if (index >= 0) {
        m_pDropList->GetItemText(index, m_strLabel);
        CLayerWnd::InvalidateRect(&m_rcLabel, 0);
        if (m_pListener)
            m_pListener->OnSelectionChanged(m_strName.c_str(), index);
        // Runs after the listener and reads the label afresh, so a selection the listener changes
        // is the one the tooltip shows.
        UpdateToolTip(m_strLabel.c_str());
    } else if (index == -1) {
        // The press that takes the focus from the list may be on this box. Its release then
        // reaches OnButtonClicked, which would open the list again at once without this flag. A
        // press elsewhere leaves the flag alone.
        POINT cursor{0, 0};
        RECT screen;
        GetClientRect(&screen);
        ClientRectToScreen(&screen);
        if (GetCursorPos(&cursor) && PtInRect(&screen, cursor))
            m_bClosedByClick = 1;
    }
    CloseButton();
}

int CxSkinComboBox::OnButtonRightClicked(const WCHAR*) {
    // A right click does not go through OnButtonClicked, so a pending flag is dropped here;
    // otherwise it would swallow the next left click.
    m_bClosedByClick = 0;
    return 1;
}

int CxSkinComboBox::OnButtonDoubleClicked(const WCHAR*) {
    m_bClosedByClick = 0;
    return 1;
}

void CxSkinComboBox::OnLButtonUp(UINT flags, POINT point) {
    // The drop button is a child: a release on it opens the list through its own report.
    RECT button = m_rcDropButton;
    if (!(m_bButtonRealised && PtInRect(&button, point)))
        OnButtonClicked(u"");
    CLayerWnd::OnLButtonUp(flags, point);
}

void CxSkinComboBox::OnRButtonUp(UINT flags, POINT point) {
    m_bClosedByClick = 0;
    CLayerWnd::OnRButtonUp(flags, point);
}

void CxSkinComboBox::OnMouseMove(UINT flags, POINT point) {
    CLayerWnd::OnMouseMove(flags, point);
}

// --- Drawing ------------------------------------------------------------------------------------

void CxSkinComboBox::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    RECT client;
    GetClientRect(&client);
    const int w = int(client.right - client.left), h = int(client.bottom - client.top);
    const bool enabled = CLayerWnd::IsEnabled(1);
    {
        // The Graphics object lives in its own block, so that it is gone before the child layers
        // draw on the same device context.
        Gdiplus::Graphics g(dc->m_hDC);
        PrepareGraphics(&g);
        // The last argument covers the button's strip plus 15: for a box 120 wide with the button
        // at 100 it is 120 - 100 + 15 = 35.
        if (m_pLabelImage)
            DrawImageThreeSlice(&g, m_pLabelImage, Gdiplus::Rect(0, 0, w, h), 0, !enabled, TRUE, 15,
                                w - int(m_rcDropButton.left) + 15);
        if (!m_strLabel.empty()) {
            const std::u16string& family =
                m_strFontFamily.empty() ? DefaultFontName() : m_strFontFamily;
            Gdiplus::Font font(family.c_str(), float(m_dFontSize), m_nFontStyle,
                               Gdiplus::UnitPoint);
            Gdiplus::SolidBrush brush{
                Gdiplus::Color(enabled ? m_crForeground : m_crDisabledForeground)};
            Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
            // Text too long for the label stays on one line and ends in an ellipsis.
            format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
            format.SetAlignment(Gdiplus::StringAlignmentNear);
            format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
            g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
            const RECT& l = m_rcLabel;
            // A label whose rectangle was never set, or is empty, draws no text.
            if (l.right > l.left && l.bottom > l.top)
                DrawTextImage(&g, m_strLabel.c_str(),
                              Gdiplus::Rect(int(l.left), int(l.top), int(l.right - l.left),
                                            int(l.bottom - l.top)),
                              &font, &brush, &format);
        }
        ResetGraphicsTransform(&g);
    }
    // The drop button with the child layers.
    CLayerWnd::Draw(dc, clip);
}
