// The handlers of the program's small modal dialogs: the skinned message box (its text, title
// and style come through the language dictionary), the note after the noise cancellation is
// switched on and the welcome message, each with a check box that stops it.
#pragma once

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"

class IMessageBoxHandler {
public:
    virtual void CloseWithYes() = 0;
    virtual void CloseWithNo() = 0;
    virtual void CloseWithCancel() = 0;
    virtual void CloseWithOk() = 0;

protected:
    ~IMessageBoxHandler() = default;
};

class CMessageBoxHandler : public CBaseHandler, public IMessageBoxHandler {
public:
    // Acts as a click of the control with that id: 0 for one of the four buttons, else -1.
    virtual int PressButtonById(int id);

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;

    void CloseWithYes() override { EndHostDialog(IDYES); }
    void CloseWithNo() override { EndHostDialog(IDNO); }
    void CloseWithCancel() override { EndHostDialog(IDCANCEL); }
    void CloseWithOk() override { EndHostDialog(IDOK); }

private:
    // Handles the four buttons; false for any other name.
    bool Press(const std::u16string& name);
    void EndHostDialog(int code);
};

// The base of the two notes: "BtnExit" cancels, the check box flips the still-on flag and
// writes it through at once.
class CNoteDialogHandler : public CBaseHandler {
public:
    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
    int GetStillOn() const { return m_nStillOn; }

protected:
    explicit CNoteDialogHandler(const WCHAR* checkBox) : m_pCheckBox(checkBox) {}
    // Copies the still-on flag into its setting.
    virtual void StoreStillOn(int value) = 0;

    const WCHAR* m_pCheckBox;
    int m_nStillOn = 1;
};

class CENCPromptMsgHandler : public CNoteDialogHandler {
public:
    CENCPromptMsgHandler() : CNoteDialogHandler(u"BtnDisableENCPromptMsg") {}

protected:
    void StoreStillOn(int value) override;
};

class CWelcomeMsgHandler : public CNoteDialogHandler {
public:
    CWelcomeMsgHandler() : CNoteDialogHandler(u"BtnDisableWelcomeMsg") {}

protected:
    void StoreStillOn(int value) override;
};

// Ends the modal dialog whose window hosts `panel` with `code`.
void EndPanelDialog(CLayerWnd* panel, int code);
