// The program's icon in the notification area: a hidden window that receives the icon's mouse
// messages and turns them into the left-click pop-up panel, the right-click menu and the main
// window brought forward by a double click. The pop-ups are placed at the icon, whose rectangle
// comes from the taskbar's accessible objects.
#pragma once

#include <string>

#include <afxwin.h>
#include <shellapi.h>
#include <windows.h>

class CxSkinDialog;
class CxSkinMenu;

class CSystemTray : public CWnd {
public:
    static constexpr UINT kClickTimer = 3456;
    static constexpr UINT kClickDelay = 300;
    static constexpr UINT kClosePopupsMessage = 1136;  // UWM_CLOSE_TRAY_POPUPS

    CSystemTray();
    ~CSystemTray() override;
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // Adds the icon; non-zero on success. The tip is cut to 127 characters.
    BOOL Create(CWnd* parent, UINT callbackMessage, const WCHAR* tip, HICON icon, UINT id);
    void HideIcon();
    void ShowIcon();
    void RemoveIcon();

    LRESULT OnTrayNotification(WPARAM id, LPARAM mouseMessage);
    // 1 with the icon's rectangle and the taskbar's edge (0 left, 1 top, 2 bottom, 3 right or
    // unknown); 0 with both left as they were when the taskbar cannot be walked.
    int GetTrayIconRect(RECT* rect, int* edge);
    void ClosePopupDialog();
    void ClosePopupMenu();
    void RefreshPopup();

    BOOL IsEnabled() const { return m_bEnabled; }
    BOOL IsHidden() const { return m_bHidden; }
    const NOTIFYICONDATAW& GetIconData() const { return m_nid; }
    CxSkinDialog* GetPopupDialog() const { return m_pPopupDialog; }
    CxSkinMenu* GetPopupMenu() const { return m_pPopupMenu; }
    const RECT& GetIconRect() const { return m_rcIcon; }
    int GetTaskbarEdge() const { return m_nEdge; }
    BOOL IsClickTimerRunning() const { return m_uClickTimer != 0; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void StopClickTimer();
    void OpenPopupDialog();
    void OpenPopupMenu();

    NOTIFYICONDATAW m_nid{};
    BOOL m_bEnabled = 0;
    BOOL m_bHidden = 0;
    UINT_PTR m_uClickTimer = 0;
    BOOL m_bLeftButton = 0;
    BOOL m_bBusy = 0;
    RECT m_rcIcon{0, 0, 0, 0};
    int m_nEdge = 3;
    CxSkinDialog* m_pPopupDialog = nullptr;
    CxSkinMenu* m_pPopupMenu = nullptr;
};
