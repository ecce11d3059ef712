// The pop-up list of the skinned combo box: a borderless skinned window below the combo box with
// rows of one height, the row under the mouse or the keyboard highlighted, a skinned scroll bar
// with two repeat buttons, the wheel, and closing by a pick, a key or a click elsewhere. Every
// closing is reported to the owner with the picked index.
#pragma once

#include <string>
#include <vector>

#include <afxcmn.h>
#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinDropListItem.h"
#include "controlprogram/skin/SkinListeners.h"

class CxSkinRepeatButton;
class CxSkinSlider;

class CxSkinDropList : public CxSkinDialog,
                       public IxSkinSliderListener,
                       public IxSkinButtonListener {
    DECLARE_DYNAMIC(CxSkinDropList)

public:
    static constexpr int kScrollUpId = 1000;
    static constexpr int kScrollDownId = 1001;
    // Nothing picked; closed by a key.
    static constexpr int kNoPick = -1;
    static constexpr int kKeyClosed = -2;

    CxSkinDropList();
    ~CxSkinDropList() override;

    // The window: a tool pop-up owned by `parent`, hidden; false when it could not be made.
    BOOL CreateList(CWnd* parent, int width, int height);

    void SetOwner(IxSkinComboBoxListener* owner) { m_pOwner = owner; }
    int GetItemCount() const { return int(m_items.size()); }
    int GetCurSel() const { return m_nSelection; }
    int SetCurSel(int index);
    // The new index; 0xFFFFFFFF when no item could be made.
    int AddItem(const std::u16string& text);
    int SetItemText(int index, const std::u16string& text);
    std::u16string GetItemText(int index) const;
    void GetItemText(int index, std::u16string& out) const;
    LONGLONG GetItemData(int index) const;
    // The index, or -1 past the items.
    int SetItemName(int index, const std::u16string& name);
    std::u16string GetItemName(int index) const;
    int SetItemData(int index, ULONGLONG data);
    int DeleteItem(int index);
    void ResetContent();
    void SetMargins(int left, int top, int right, int bottom);
    void SetStyleBackColor(int style, Gdiplus::ARGB colour);
    void SetStyleTextColor(int style, Gdiplus::ARGB colour);
    void SetStyleFontWeight(int style, int bold);
    void SetStyleFontSize(int style, int size);
    void SetStyleFontName(int style, const std::u16string& family);
    void SetStyleImage(int style, const std::u16string& path);
    void SetBackgroundImage(const WCHAR* path) override;
    void SetScrollBackgroundImage(const std::u16string& path);
    void SetScrollThumbImage(const std::u16string& path);
    // which: 1 up, 0 down; state: 0 normal, 1 over, 2 pressed, 3 disabled.
    void SetScrollButtonImage(const std::u16string& path, int which, int state);
    void SetRowHeight(int height) { m_nRowHeight = height; }
    void SetBottomHeight(int height) { m_nBottomHeight = height; }
    int GetScrollBarWidth() const;
    SIZE MeasureContent();

    // Scrolling by a row (the buttons, the commands and the keys).
    void ScrollRow(bool down);
    int GetMaxOffset() const;

    // IxSkinSliderListener, IxSkinButtonListener.
    int OnSliderChanged(const WCHAR* name, float position, int final) override;
    int OnButtonClicked(const WCHAR* name) override;
    int OnButtonRightClicked(const WCHAR*) override { return 0; }
    int OnButtonDoubleClicked(const WCHAR*) override { return 0; }

    void Draw(CDC* dc, const RECT* clip) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // The accessible object: a list whose elements are its rows (name the text, value the
    // item string, description the layout name; places on the screen while open, none for a
    // row out of sight); a row's action scrolls the open list to it, as the wheel does, and
    // clicks it.
    LONG GetAccWindowRole() override;
    void GetAccElements(std::vector<SkinAccElement>* out) override;
    HRESULT DoAccElementAction(int index) override;

    // State for the combo box and tests.
    int GetOffset() const { return m_nOffset; }
    int GetPicked() const { return m_nPicked; }
    int GetHighlighted() const { return m_nHighlighted; }
    const RECT& GetListRect() const { return m_rcList; }
    int GetRowHeight() const { return m_nRowHeight; }
    CxSkinSlider* GetScrollBar() const { return m_pScrollBar; }
    CxSkinRepeatButton* GetScrollButton(bool up) const { return up ? m_pUp : m_pDown; }
    BOOL IsScrollBarCreated() const { return m_bScrollCreated; }
    CxSkinDropListItem* GetItem(int index) const;
    Gdiplus::Font* GetStyleFont(int style) const { return m_styles[style ? 1 : 0].font; }
    // The rows that carry a tooltip now: (row rectangle, full text).
    struct RowTip {
        RECT rect;
        std::u16string text;
    };
    const std::vector<RowTip>& GetRowTips() const { return m_rowTips; }
    CToolTipCtrl& GetToolTipCtrl() { return m_toolTip; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;

private:
    struct TextStyle {
        std::u16string family;
        int bold = 0;
        int size = 10;
        Gdiplus::ARGB back = 0xFF000000;
        Gdiplus::ARGB text = 0xFF000000;
        Gdiplus::Font* font = nullptr;
        Gdiplus::Bitmap* image = nullptr;
    };
    Gdiplus::Font* StyleFont(int style);
    void Layout();
    void OnOpened();
    void OnClosed();
    void Hide();
    void MoveScrollBar(int redraw);
    void RepaintList();
    void OnKey(UINT key);
    void OnListMouseMove(POINT point);
    void OnListButtonUp(POINT point);
    void OnWheel(short delta);
    void ClearRowTips();
    void ReleaseResources();
    SIZE ButtonImageSize(bool up) const;

    IxSkinComboBoxListener* m_pOwner = nullptr;
    std::u16string m_strBackground;
    std::u16string m_strScrollBackground, m_strScrollThumb;
    Gdiplus::Bitmap* m_pScrollBackground = nullptr;
    Gdiplus::Bitmap* m_pScrollThumb = nullptr;
    CxSkinRepeatButton* m_pUp = nullptr;
    CxSkinRepeatButton* m_pDown = nullptr;
    int m_nBottomHeight = 0;
    TextStyle m_styles[2];
    CToolTipCtrl m_toolTip;
    CxSkinSlider* m_pScrollBar = nullptr;
    BOOL m_bScrollCreated = 0;
    BOOL m_bUpCreated = 0, m_bDownCreated = 0;
    int m_nMargins[4] = {0, 0, 0, 0};
    RECT m_rcList{0, 0, 0, 0};
    int m_nListWidth = 0;
    int m_nRowHeight = 0;
    int m_nOffset = 0;
    int m_nSelection = -1;
    int m_nPicked = -1;
    int m_nHighlighted = -1;
    std::vector<CxSkinDropListItem*> m_items;
    BOOL m_bResourcesHeld = 1;
    std::vector<RowTip> m_rowTips;
    BOOL m_bTipCreated = 0;
};
