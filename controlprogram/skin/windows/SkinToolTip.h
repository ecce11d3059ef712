// The tool tip of a skinned dialog, whose tools are the dialog's layers, and the one-line value
// tip of the slider. Both are plain pop-up windows on the dialog's thread.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/SkinAfx.h"

#include <afxcmn.h>
#if __has_include(<commctrl.h>)
#include <commctrl.h>
#else
// The tool-tip text request, where the common controls' header does not give it.
typedef struct tagNMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
} NMTTDISPINFOW;
#endif
#ifndef TTN_GETDISPINFOW
#define TTN_GETDISPINFOW (0U - 530U)
#endif
#ifndef LPSTR_TEXTCALLBACKW
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)
#endif

class CLayerWnd;

// One tool: a layer (not owned) and its text.
class CxSkinToolTipInfo : public CObject {
public:
    CLayerWnd* m_pLayer = nullptr;
    int m_nKey = 0;
    RECT m_rect{0, 0, 0, 0};  // where the layer was when it was added
    BOOL m_bCallback = 0;
    std::u16string m_strText;
    int m_nWidth = 0;
    Gdiplus::ARGB m_crText = 0xFF000000;
    Gdiplus::ARGB m_crBack = 0xFF000000;
    DWORD m_dwFlags = 0;
};

class CxSkinToolTip : public CWnd {
public:
    CxSkinToolTip();
    ~CxSkinToolTip() override;
    CxSkinToolTip(const CxSkinToolTip&) = delete;
    CxSkinToolTip& operator=(const CxSkinToolTip&) = delete;

    // The tip window for the dialog window whose root layer holds the tools.
    BOOL Create(HWND owner, CLayerWnd* ownerRoot);
    BOOL DestroyWindow() override;
    // A layer and key already registered get the new text instead of a second tool.
    BOOL AddTool(CLayerWnd* layer, const WCHAR* text, int key);
    void RemoveTool(CLayerWnd* layer, int key);
    // Every tool of the layer (a layer going away).
    void RemoveTools(CLayerWnd* layer);
    void UpdateTipText(const WCHAR* text, CLayerWnd* layer);
    void RelayEvent(const MSG* msg);
    void Hide();
    void SetTipFont(const LOGFONTW& font, BOOL redraw);

    virtual RECT PlaceTip(const RECT& size, POINT point, CxSkinToolTipInfo* tool);
    virtual RECT MeasureTip(const std::u16string& text, int width);

    size_t GetToolCount() const { return m_tools.size(); }
    // The text the tool of the layer would show; null when the layer has no tool.
    const std::u16string* FindToolText(CLayerWnd* layer, int key) const;
    CxSkinToolTipInfo* GetCurrentTool() const { return m_pCurrent; }
    BOOL IsExpanded() const { return m_bExpanded; }
    BOOL IsExpandable() const { return m_bExpandable; }
    BOOL IsSystemFont() const { return m_bSystemFont; }
    // The text the window shows now (with the form's two spaces).
    const std::u16string& GetShownText() const { return m_strShown; }
    BOOL IsShown() const;
    void SetColours(Gdiplus::ARGB text, Gdiplus::ARGB back) {
        m_crText = text;
        m_crBack = back;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CxSkinToolTipInfo* FindTool(CLayerWnd* layer, int key) const;
    // The tool under a point in the owner's client coordinates, or null.
    CxSkinToolTipInfo* ToolAt(POINT client) const;
    bool CursorOverTool(CxSkinToolTipInfo* tool) const;
    bool PointerOverTip() const;
    POINT CursorInOwner() const;
    void TakeUp(CxSkinToolTipInfo* tool);
    void ShowTip(POINT point, BOOL expanded);
    std::u16string ToolText(CxSkinToolTipInfo* tool);
    void OnTimer(UINT_PTR id);
    void OnPaint();
    void OnLButtonDown();

    HWND m_hOwner = nullptr;
    CLayerWnd* m_pOwnerRoot = nullptr;
    RECT m_margins{2, 2, 3, 3};
    int m_nTipWidth = 0;
    POINT m_offset{0, 20};
    HFONT m_hFont = nullptr;
    LOGFONTW m_logFont{};
    UINT m_drawFlags = 0xA50;
    BOOL m_bSystemFont = 1;
    CxSkinToolTipInfo* m_pCurrent = nullptr;
    int m_nPollMs = 500;
    int m_nAutoHideMs = 5000;
    int m_nElapsed = 0;
    int m_nInitialMs = 500;
    BOOL m_bActive = 1;
    BOOL m_bSuppressed = 0;
    BOOL m_bExpandable = 0;
    BOOL m_bExpanded = 0;
    Gdiplus::ARGB m_crBack = 0xFF000000;
    Gdiplus::ARGB m_crText = 0xFF000000;
    HWND m_hFocusWnd = nullptr;
    std::vector<CxSkinToolTipInfo*> m_tools;
    std::u16string m_strShown;
};

// A one-line value tip whose top-right corner is its anchor; it hides itself one second after
// it was last shown.
class CIntelliTip : public CWnd {
public:
    CIntelliTip() = default;
    ~CIntelliTip() override;
    CIntelliTip(const CIntelliTip&) = delete;
    CIntelliTip& operator=(const CIntelliTip&) = delete;

    BOOL Create(HWND parent);
    void SetText(const WCHAR* text);
    void Move(POINT point);
    void Show();
    void Hide();
    SIZE GetSize() const { return m_size; }
    const std::u16string& GetText() const { return m_strText; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Draw(HDC dc);

    HFONT m_hFont = nullptr;
    POINT m_anchor{0, 0};
    SIZE m_size{0, 0};
    std::u16string m_strText;
    HDC m_hOwnDC = nullptr;
};

// The system tool-tip font: the status-bar font of the non-client metrics, or height 15,
// weight 500 and no face name when they cannot be read.
LOGFONTW SystemToolTipFont();
