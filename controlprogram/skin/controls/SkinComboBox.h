// The skinned drop-down list: a label (background image and the selected item's text) and a
// drop button, with a drop list that opens below it. Nearly all of the item interface goes on
// to the drop list; a pick shows the item's text and is reported to the panel's handler.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinListeners.h"

// Forward declarations are enough here, as the class holds only pointers to both; code that calls
// into them includes their own headers.
class CxSkinButton;
class CxSkinDropList;

// What layout and panels may ask of the box, apart from its window side. Indexes are the drop
// list's row numbers, counted from 0, and -1 stands for no row.
class IxSkinComboBox {
public:
    virtual int GetCount() = 0;
    virtual int GetCurSel() = 0;
    // Returns the index, or -1 if the list refuses it. Passing -1 removes the selection, so there
    // a result of -1 is no failure.
    virtual int SetCurSel(int index, int redraw) = 0;
    virtual void ResetContent() = 0;
    virtual int AddString(std::u16string text) = 0;
    // Clears the shown text too if the deletion leaves the list without its selection.
    virtual int DeleteString(int index) = 0;
    virtual int SetItemText(int index, std::u16string text) = 0;
    virtual std::u16string GetItemText(int index) = 0;
    virtual LONGLONG GetItemData(int index) = 0;
    virtual int SetItemData(int index, ULONGLONG data) = 0;
    virtual void GetItemTextInto(int index, std::u16string& out) = 0;
    // Raises an exception if the image cannot be loaded.
    virtual void SetLabelBkImage(std::u16string path) = 0;
    virtual void SetBackColor(Gdiplus::ARGB colour) = 0;
    virtual void SetTextColor(Gdiplus::ARGB colour) = 0;
    virtual void SetLabelRect(int left, int top, int width, int height) = 0;
    virtual void SetLabelLeft(int x) = 0;
    virtual void SetLabelTop(int y) = 0;
    virtual void SetLabelWidth(int width) = 0;
    virtual void SetLabelHeight(int height) = 0;
    virtual void SetDropButtonRect(const RECT& rect) = 0;
    virtual void SetDropButtonLeft(int x) = 0;
    virtual void SetDropButtonTop(int y) = 0;
    virtual void SetDropButtonWidth(int width) = 0;
    virtual void SetDropButtonHeight(int height) = 0;
    // An empty name raises CxSkinControlsException.
    virtual void SetDropButtonNormalImage(std::u16string path) = 0;
    virtual void SetDropButtonSelectedImage(std::u16string path) = 0;
    virtual void SetDropButtonMouseOverImage(std::u16string path) = 0;
    virtual void SetDropButtonDisableImage(std::u16string path) = 0;
    // 0 means as wide as the box itself.
    virtual void SetDropListWidth(int width) = 0;
    // Non-zero lets the list grow with its content up to twice the drop width; 0 keeps it at
    // exactly that width.
    virtual void SetDynamicWidth(int dynamic) = 0;
    // An upper limit, as a list with little content opens shorter. While it is 0, SetDropListImage
    // fills it from the image's height.
    virtual void SetDropListHeight(int height) = 0;
    virtual void SetItemHeight(int height) = 0;
    virtual void SetDropListImage(std::u16string path) = 0;
    virtual void SetDropListBottomHeight(int height) = 0;
    virtual void SetItemImage(int style, std::u16string path) = 0;
    virtual void SetDropListMargins(int left, int top, int right, int bottom) = 0;
    virtual void SetItemBackColor(int style, Gdiplus::ARGB colour) = 0;
    virtual void SetItemTextColor(int style, Gdiplus::ARGB colour) = 0;
    // Also changes the font of the label, which has no styles of its own; the same holds for
    // weight and size.
    virtual void SetItemFontName(int style, std::u16string family) = 0;
    virtual void SetItemFontWeight(int style, int bold) = 0;
    virtual void SetItemFontSize(int style, int size) = 0;
    virtual void SetScrollImage(std::u16string path) = 0;
    virtual void SetScrollThumbImage(std::u16string path) = 0;
    // which: 1 up, 0 down; state: 0 normal, 1 over, 2 pressed, 3 disabled.
    virtual void SetScrollButtonImage(std::u16string path, int which, int state) = 0;
    // The name the layout gives an item; the index, or -1 past the items.
    virtual int SetItemName(int index, std::u16string name) = 0;
    virtual std::u16string GetItemName(int index) = 0;

protected:
    // Protected and not virtual, so a box cannot be deleted through this interface; it has to be
    // deleted as a control.
    ~IxSkinComboBox() = default;
};

// The box is at once a control, the listener of its button and the owner its list reports to. It
// creates both parts and destroys them, except that a realised button goes with the child layers.
// The items live in the list, so the class must not keep an item count or index of its own.
class CxSkinComboBox : public CxSkinCtrl,
                       public virtual IxSkinComboBox,
                       public IxSkinComboBoxListener,
                       public IxSkinButtonListener {
    DECLARE_DYNAMIC(CxSkinComboBox)

public:
    // The control id Create gives the button inside the box.
    static constexpr int kDropButtonId = 100;

    CxSkinComboBox();
    ~CxSkinComboBox() override;

    using CxSkinCtrl::Create;
    // Takes its position, size, parent and id from what was set on the box beforehand. The using
    // line above keeps the base class's Create with arguments visible, which this override would
    // otherwise hide.
    int Create() override;
    std::u16string GetTypeName() override { return u"ComboBox"; }
    void Draw(CDC* dc, const RECT* clip) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnRButtonUp(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;

    // The accessible object: the shown label, open or closed, a click on the drop button;
    // its items are the list's rows (a choice scrolls the open list to the row and clicks
    // it) and last the drop button ("DropButton").
    LONG GetAccRole() override;
    LONG GetAccState() override;
    std::u16string GetAccValue() override { return m_strLabel; }
    POINT GetAccClickPoint() override;
    // Makes the box offer its rows and button as accessible items, so GetAccItems and
    // DoAccItemAction must agree on their order.
    bool HasAccItems() override { return true; }
    void GetAccItems(std::vector<SkinAccElement>* out) override;
    HRESULT DoAccItemAction(int index) override;

    // IxSkinComboBox.
    int GetCount() override;
    int GetCurSel() override;
    int SetCurSel(int index, int redraw) override;
    void ResetContent() override;
    int AddString(std::u16string text) override;
    int DeleteString(int index) override;
    int SetItemText(int index, std::u16string text) override;
    std::u16string GetItemText(int index) override;
    LONGLONG GetItemData(int index) override;
    int SetItemData(int index, ULONGLONG data) override;
    int SetItemName(int index, std::u16string name) override;
    std::u16string GetItemName(int index) override;
    void GetItemTextInto(int index, std::u16string& out) override;
    void SetLabelBkImage(std::u16string path) override;
    void SetBackColor(Gdiplus::ARGB colour) override { m_crBackground = colour; }
    // Used for the label when the box is enabled; a disabled box draws its text in another colour.
    void SetTextColor(Gdiplus::ARGB colour) override { m_crForeground = colour; }
    void SetLabelRect(int left, int top, int width, int height) override;
    void SetLabelLeft(int x) override;
    void SetLabelTop(int y) override;
    // Moves only the right edge and does not repaint, so it is meant for the time before the label
    // is next drawn.
    void SetLabelWidth(int width) override { m_rcLabel.right = m_rcLabel.left + width; }
    void SetLabelHeight(int height) override { m_rcLabel.bottom = m_rcLabel.top + height; }
    void SetDropButtonRect(const RECT& rect) override;
    void SetDropButtonLeft(int x) override;
    void SetDropButtonTop(int y) override;
    void SetDropButtonWidth(int width) override;
    void SetDropButtonHeight(int height) override;
    void SetDropButtonNormalImage(std::u16string path) override;
    void SetDropButtonSelectedImage(std::u16string path) override;
    void SetDropButtonMouseOverImage(std::u16string path) override;
    void SetDropButtonDisableImage(std::u16string path) override;
    // Read when the list opens, so a change made while it is open shows at the next opening. The
    // same goes for the dynamic width and the height.
    void SetDropListWidth(int width) override { m_nDropWidth = width; }
    void SetDynamicWidth(int dynamic) override { m_bDynamicWidth = dynamic; }
    void SetDropListHeight(int height) override { m_nDropHeight = height; }
    void SetItemHeight(int height) override;
    void SetDropListImage(std::u16string path) override;
    void SetDropListBottomHeight(int height) override;
    void SetItemImage(int style, std::u16string path) override;
    void SetDropListMargins(int left, int top, int right, int bottom) override;
    void SetItemBackColor(int style, Gdiplus::ARGB colour) override;
    void SetItemTextColor(int style, Gdiplus::ARGB colour) override;
    void SetItemFontName(int style, std::u16string family) override;
    void SetItemFontWeight(int style, int bold) override;
    void SetItemFontSize(int style, int size) override;
    void SetScrollImage(std::u16string path) override;
    void SetScrollThumbImage(std::u16string path) override;
    void SetScrollButtonImage(std::u16string path, int which, int state) override;

    // From the drop list: the picked index when it closes (-1 nothing, -2 a key).
    void OnSelectionChanged(const WCHAR* name, int index) override;
    // From the drop button: opens or closes the list.
    int OnButtonClicked(const WCHAR* name) override;
    // A right or double click opens nothing; both only drop a pending m_bClosedByClick and return
    // 1.
    int OnButtonRightClicked(const WCHAR* name) override;
    int OnButtonDoubleClicked(const WCHAR* name) override;

    // State for tests.
    const std::u16string& GetLabelText() const { return m_strLabel; }
    const RECT& GetLabelRect() const { return m_rcLabel; }
    CxSkinDropList* GetDropList() const { return m_pDropList; }
    CxSkinButton* GetDropButton() const { return m_pDropButton; }
    // True between the press that closed the list over the box and the release that would have
    // opened it again.
    BOOL IsClosedByClick() const { return m_bClosedByClick; }
    BOOL IsDropped() const;
    const std::u16string& GetToolTipKind() const { return m_strToolTipKind; }

private:
    void ClearLabel();
    void CloseButton();

    // Found by Create and not owned; null when no handler was found, so it is tested before use.
    IxSkinComboBoxListener* m_pListener = nullptr;
    // Owned: replaced by SetLabelBkImage and deleted with the box. Null draws no background.
    Gdiplus::Bitmap* m_pLabelImage = nullptr;
    // Both rectangles are in the box's own coordinates, as are the mouse points tested against
    // them.
    RECT m_rcLabel{0, 0, 0, 0};
    RECT m_rcDropButton{0, 0, 0, 0};
    int m_nDropWidth = 0;
    int m_nDropHeight = 0;
    int m_bDynamicWidth = 1;
    // A copy of the chosen item's text, not a link to the item. It is what is drawn, shown as
    // tooltip and given as accessible value.
    std::u16string m_strLabel;
    // Set from the constructor on, but its window appears only at the first opening, so m_hWnd
    // must be tested before window calls.
    CxSkinDropList* m_pDropList = nullptr;
    // Kept because the button's pictures are swapped while the list is open and restored from here
    // when it closes.
    std::u16string m_strButtonNormal, m_strButtonSelected, m_strButtonOver, m_strButtonDisable;
    // Owned by the box until it is realised, and by the child layers afterwards.
    CxSkinButton* m_pDropButton = nullptr;
    // Set by Create once the button has a parent; it decides how the button is deleted and whether
    // it handles its own releases.
    BOOL m_bButtonRealised = 0;
    BOOL m_bClosedByClick = 0;
    std::u16string m_strToolTipKind;
};
