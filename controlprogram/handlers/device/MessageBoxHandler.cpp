/*
 * Turns control names into dialog results and stored flags for small modal dialogs. The message
 * box's Refresh reads title, text and style from the language strings and hides the icons and
 * buttons that the style rules out; a click or a control id then passes through Press to one
 * result code, with which EndPanelDialog ends the hosting dialog. The two notes share one click
 * routine, which flips their flag, lets the derived class store it and then saves the settings.
 */
#include "controlprogram/handlers/device/MessageBoxHandler.h"

#include <cstdlib>

#include <afxwin.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

namespace message_box_handler_detail {

void Hide(CBaseHandler& h, const WCHAR* name) {
    if (CxSkinCtrl* c = h.FindControl(name))
        c->Show(SW_HIDE);
}

int ParseStyle(const std::u16string& text) {
    std::string narrow;
    // A character outside ASCII becomes '?', which ends the number that strtol reads; text with no
    // leading digits gives 0.
    for (char16_t c : text)
        narrow.push_back(c < 128 ? char(c) : '?');
    return static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10));
}

}  // namespace message_box_handler_detail

using namespace message_box_handler_detail;

void EndPanelDialog(CLayerWnd* panel, int code) {
    if (!panel)
        return;
    // FromHandlePermanent finds only windows that already have a lasting MFC object, so a host
    // that is not such a CDialog is left alone.
    if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(panel->GetHostWnd())))
        dialog->EndDialog(code);
}

void CMessageBoxHandler::EndHostDialog(int code) { EndPanelDialog(m_pPanel, code); }

void CMessageBoxHandler::Refresh() {
    IProgramServices* app = GetProgramServices();
    if (!app)
        return;
    if (CxSkinCtrl* title = FindControl(u"Message_Title"))
        title->SetText(app->GetLanguageString(u"Message_Title").c_str());
    if (CxSkinCtrl* text = FindControl(u"Message_Text"))
        text->SetText(app->GetLanguageString(u"Message_Text").c_str());
    // The style is a decimal sum of message box flags: "52" is 0x34, so the icon part is 0x30 and
    // the low bits are 4, which keeps the warning icon and the Yes and No buttons. Controls are
    // only hidden here, so they must start out visible.
    const int style = ParseStyle(app->GetLanguageString(u"Message_Type"));
    const int icon = style & 0xF0;
    if (icon != 0x40)
        Hide(*this, u"ConfirmIcon");
    if (icon != 0x30)
        Hide(*this, u"WarningIcon");
    if (icon != 0x10)
        Hide(*this, u"ErrorIcon");
    if ((style & 7) != 0) {
        Hide(*this, u"BtnClose");
    } else {
        Hide(*this, u"BtnYes");
        Hide(*this, u"BtnNo");
    }
}

bool CMessageBoxHandler::Press(const std::u16string& name) {
    if (name == u"BtnClose")
        CloseWithOk();
    else if (name == u"BtnWinClose")
        CloseWithCancel();
    else if (name == u"BtnYes")
        CloseWithYes();
    else if (name == u"BtnNo")
        CloseWithNo();
    else
        return false;
    return true;
}

int CMessageBoxHandler::OnButtonClicked(const WCHAR* name) {
    if (name)
        Press(name);
    return 1;
}

int CMessageBoxHandler::PressButtonById(int id) {
    std::u16string name;
    GetControlNameById(name, id);
    return Press(name) ? 0 : -1;
}

void CNoteDialogHandler::Refresh() {
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

int CNoteDialogHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string n(name);
    if (n == u"BtnExit") {
        EndPanelDialog(m_pPanel, IDCANCEL);
    } else if (n == m_pCheckBox) {
        m_nStillOn = m_nStillOn == 0 ? 1 : 0;
        // This comes before Save, so that the settings written out already hold the new value.
        StoreStillOn(m_nStillOn);
        IProgramServices* app = GetProgramServices();
        if (app && app->GetSettings())
            app->GetSettings()->Save();
    }
    return 1;
}

void CENCPromptMsgHandler::StoreStillOn(int value) {
    IProgramServices* app = GetProgramServices();
    if (app && app->GetSettings())
        app->GetSettings()->m_nShowENCPrompt = value;
}

void CWelcomeMsgHandler::StoreStillOn(int value) {
    IProgramServices* app = GetProgramServices();
    if (app && app->GetSettings())
        app->GetSettings()->m_nWelcomeMsg = value;
}
