// The skinned single-line edit box: a windowless layer that edits its own zero-terminated buffer
// from the key and input-method messages its dialog hands to the focused layer, with a blinking
// caret, mouse and keyboard selection, the clipboard, a hint shown in italics while empty,
// digit and number filters, a length limit, read-only and password modes.
#pragma once

#include <atomic>
#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class IxSkinTextBoxListener;

class IxSkinTextBox {
public:
    virtual void SetText(const WCHAR* text, BOOL redraw) = 0;
    // While the hint shows this is the hint.
    virtual std::u16string GetText() = 0;
    // True when the image was loaded; an empty path leaves no image.
    virtual BOOL SetBackgroundImage(const WCHAR* path) = 0;
    virtual BOOL SetReadOnly(BOOL readOnly) = 0;
    virtual void SetNumberOnly(BOOL numberOnly) = 0;
    virtual void SetNatural(BOOL natural) = 0;
    virtual void SetPassword(BOOL password) = 0;
    virtual void SetMaxLength(int length) = 0;
    virtual void SetInputHintText(const WCHAR* text) = 0;
    virtual void SetSelectedBackColor(Gdiplus::ARGB colour) = 0;
    virtual void SetCaretColor(Gdiplus::ARGB colour) = 0;
    // "TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete", "TextBox_SelectAll".
    virtual BOOL DoMenuCommand(const WCHAR* item) = 0;
    virtual BOOL HasSelection() = 0;
    virtual BOOL CanPaste() = 0;
    // False for an empty text and for the hint.
    virtual BOOL HasText() = 0;
    virtual POINT GetMenuPoint() = 0;
    virtual void SetClearText(BOOL clear) = 0;

protected:
    ~IxSkinTextBox() = default;
};

class CxSkinTextBox : public CxSkinCtrl, public virtual IxSkinTextBox {
    DECLARE_DYNAMIC(CxSkinTextBox)

public:
    // What the caret timer posts to the host window (the box's layer as first parameter).
    static constexpr UINT kRedrawMessage = 1133;
    static constexpr int kMaxCapacity = 65535;
    static constexpr WCHAR kMaskChar = u'*';

    CxSkinTextBox();
    // Stops the caret timer (waiting out a running tick) before anything is freed.
    ~CxSkinTextBox() override;

    using CLayerWnd::OnKeyDown;
    using CxSkinCtrl::Create;
    using CxSkinCtrl::SetText;

    // Layer and control operations.
    void Draw(CDC* dc, const RECT* clip) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnRButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnRButtonUp(UINT flags, POINT point) override;
    void OnMouseLeave(int a, int b) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnKillFocus(CLayerWnd* newFocus) override;
    // From a click: the "ClearText" box clears its text.
    void SetFocus() override { SetFocus(FALSE); }
    void SetFocus(BOOL keepText);
    // Drops the focus without telling the host or the listener (the context menu opens).
    void KillFocus() override;
    int Create() override;
    std::u16string GetTypeName() override { return u"TextBox"; }

    // The box's own steps.
    virtual BOOL Reserved() { return FALSE; }
    virtual BOOL OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnMouse(UINT message, POINT point);
    virtual BOOL OnChar(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void LayoutText();
    virtual BOOL IsActive();
    virtual void RestartCaretBlink();

    LONG GetAccRole() override;
    std::u16string GetAccValue() override;  // the text, its hint while empty

    // IxSkinTextBox.
    void SetText(const WCHAR* text, BOOL redraw) override;
    std::u16string GetText() override;
    BOOL SetBackgroundImage(const WCHAR* path) override;
    BOOL SetReadOnly(BOOL readOnly) override;
    void SetNumberOnly(BOOL numberOnly) override;
    void SetNatural(BOOL natural) override;
    void SetPassword(BOOL password) override;
    void SetMaxLength(int length) override { m_nMaxLength = length; }
    void SetInputHintText(const WCHAR* text) override { m_strHint = text ? text : u""; }
    void SetSelectedBackColor(Gdiplus::ARGB colour) override { m_crSelection = colour; }
    void SetCaretColor(Gdiplus::ARGB colour) override { m_crCaret = colour; }
    BOOL DoMenuCommand(const WCHAR* item) override;
    BOOL HasSelection() override { return m_nCaret != m_nAnchor; }
    BOOL CanPaste() override;
    BOOL HasText() override;
    POINT GetMenuPoint() override { return m_ptMenu; }
    void SetClearText(BOOL clear) override { m_bClearText = clear; }

    // Caret and hit geometry on the unscrolled line, in layer coordinates.
    int CaretX(int index);
    struct Hit {
        int index;
        bool after;
    };
    Hit IndexFromX(int x);
    void SetCaretPos(int index);
    // The caret index a point of the layer gives.
    int CaretFromPoint(POINT point);

    // Clipboard.
    BOOL Copy();
    BOOL Paste();

    // State for tests, the fuzz target and the handler.
    int GetLength() const { return m_nLength; }
    int GetCapacity() const { return m_nCapacity; }
    const WCHAR* GetBuffer() const { return m_pBuffer; }
    int GetCaret() const { return m_nCaret; }
    int GetAnchor() const { return m_nAnchor; }
    int GetFirstVisible() const { return m_nFirstVisible; }
    BOOL IsOverflow() const { return m_bOverflow; }
    BOOL IsFocused() const { return m_bFocused; }
    BOOL IsCaretOn() const { return m_bCaretOn; }
    BOOL IsHintStyle() const { return m_bHintStyle; }
    BOOL IsCaretTimerRunning() const { return m_nTimer != 0; }
    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsPassword() const { return m_bPassword; }
    const RECT& GetTextRect() const { return m_rcText; }
    const Gdiplus::Font* GetFont() const { return m_pFont; }
    UINT GetBlinkMs() const { return m_nBlinkMs; }
    int GetMaxLength() const { return m_nMaxLength; }
    // The one format every box shares.
    static Gdiplus::StringFormat* SharedFormat();

    // Text primitives: false (nothing changed) rather than overflow.
    bool InsertChar(int index, WCHAR c);
    bool InsertString(int index, const WCHAR* text, int length);
    bool DeleteChar(int index);
    void ClearText();
    void DeleteSelection();

    static void CALLBACK OnCaretTimer(UINT id, UINT message, DWORD_PTR user, DWORD_PTR a,
                                      DWORD_PTR b);

private:
    bool Grow(int need);
    bool BuildFont(int style);
    void StartCaretTimer();
    void StopCaretTimer();
    double Now() const;
    // The text as drawn and measured: the buffer, or the mask in password mode.
    const WCHAR* Shown(std::u16string& mask) const;
    // Bounding box (x, width) of the first `count` shown characters in `align`.
    Gdiplus::RectF Measure(int count, int align);
    void SetFormatAlign(int align);
    bool PassesFilters(const WCHAR* text, size_t length) const;
    void ReportContextMenu(POINT point);
    void ReportEnter();
    void MouseStep(UINT message, POINT point);

    std::u16string m_strHint;
    BOOL m_bHintStyle = 0;
    IxSkinTextBoxListener* m_pListener = nullptr;
    Gdiplus::Font* m_pFont = nullptr;
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pBrush = nullptr;
    Gdiplus::Bitmap* m_pBackground = nullptr;
    BOOL m_bReadOnly = 0;
    BOOL m_bPassword = 0;
    BOOL m_bNumberOnly = 0;
    BOOL m_bNatural = 0;
    int m_nMaxLength = 100;
    int m_nOuterInset = 2;
    int m_nInnerInset = 1;
    RECT m_rcText{0, 0, 0, 0};
    double m_dBlinkSeconds = 0;
    double m_dLastToggle = 0;
    BYTE m_bCaretOn = 1;
    int m_nCaret = 0;
    int m_nAnchor = 0;
    int m_nFirstVisible = 0;
    Gdiplus::ARGB m_crSelection = 0xFF96B5DA;
    Gdiplus::ARGB m_crCaret = 0xFF000000;
    BYTE m_bDragging = 0;
    BYTE m_bNoCaret = 0;
    BYTE m_bMenuPending = 0;
    std::atomic<BYTE> m_bFocused{0};
    WCHAR* m_pBuffer = nullptr;
    int m_nCapacity = 0;
    int m_nLength = 0;
    std::atomic<UINT> m_nTimer{0};
    LONGLONG m_nFrequency = 1;
    HDC m_hHostDC = nullptr;
    HWND m_hHostWnd = nullptr;
    Gdiplus::RectF m_layoutRect;
    POINT m_ptMenu{0, 0};
    UINT m_nBlinkMs = 530;
    CRITICAL_SECTION m_drawLock;
    BOOL m_bClearText = 0;
    BOOL m_bPasteFilter = 1;
    BOOL m_bOverflow = 0;
    WCHAR m_imeResult[128] = {};
};
