// The delete dialog of the profile panel ("Dialog_DelProFile"): lists the user profiles of the
// default render device that the panel offers and deletes the chosen ones, both files each.
#pragma once

#include <list>
#include <string>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/skin/markup/ProfileControl.h"

class CUIDialog;

class CProfileDeletingDlgHandler : public CBaseHandler, public IProfileControllerListener {
public:
    CProfileDeletingDlgHandler();
    ~CProfileDeletingDlgHandler() override;

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;

    void FillProfileList();
    // Keeps only the files whose ids the panel put into the dialog's id list.
    void KeepDialogProfiles();
    void ShowItemDescription(const WCHAR* control, int index, int repaint);
    void ShowProfileDescription(const std::u16string& itemText);

    // IProfileControllerListener: the chosen layout's root, whose "Tooltip" is shown.
    void OnLoaded(IXmlObject* root) override;
    void OnError(std::u16string) override {}

    const std::list<std::u16string>& GetFileList() const { return m_files; }
    int GetDeletedCount() const { return m_nDeletedCount; }

private:
    CUIDialog* HostDialog();
    void DeleteSelected();
    void EndWith(int code);

    int32_t m_nDeletedCount = 0;
    int32_t m_nSelectedIndex = 0;
    std::list<std::u16string> m_files;
};
