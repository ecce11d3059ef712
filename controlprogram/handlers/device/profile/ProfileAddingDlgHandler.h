// The add dialog of the profile panel ("Dialog_AddProFile"): checks the typed name and saves the
// default render device's current settings as a user profile, a value file and a layout copy
// made from the program's template.
#pragma once

#include <map>
#include <string>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/handlers/device/profile/ProfilePropertyTable.h"
#include "controlprogram/skin/markup/ProfileControl.h"

class CUIDialog;

class CProfileAddingDlgHandler : public CBaseHandler, public IProfileControllerListener {
public:
    CProfileAddingDlgHandler();
    ~CProfileAddingDlgHandler() override;

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;

    // Saves the profile; 0 when a file could not be written (what was written is removed).
    int AddProfile(const std::u16string& name, const std::u16string& description);

    // The writer: the value file at `path`, built from the live values (0 when it could not be
    // saved), and the layout copy (0 when the template was read but the copy not saved).
    int WriteProfileFile(const std::u16string& path);
    void WriteEndpoints(IXmlObject* root);
    IXmlObject* GetApoEffectElement(IXmlObject* endpoint, int kind, int row,
                                    std::map<std::u16string, IXmlObject*>& effects);
    int WriteProperty(int kind, IXmlObject* effect, int row, int argument);
    int WriteLayoutCopy();

    // IProfileControllerListener: the template's root, completed into the layout copy.
    void OnLoaded(IXmlObject* root) override;
    void OnError(std::u16string) override {}

    const std::u16string& GetProfileName() const { return m_strProfileName; }
    const std::u16string& GetDescription() const { return m_strDescription; }

    // The nine rows a profile never holds: volume, mute and the balances.
    static bool IsUnsavedRow(const WCHAR* name);

private:
    CUIDialog* HostDialog();
    int ShowBox(const WCHAR* text, const WCHAR* title, UINT type);
    void EndWith(int code);
    std::u16string LayoutPath() const;

    std::u16string m_strProfileName;
    std::u16string m_strDescription;
    int m_nLayoutSaved = 1;
};
