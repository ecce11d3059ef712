/*
 * Fills a combo box with the deletable profiles, shows the description of the selected one and
 * deletes its two files on confirmation. Refresh scans the device's folder, drops what the host
 * dialog did not list and selects the first item. A selection loads that item's layout through the
 * shared CProfileControl, which answers in OnLoaded. Deletions are reported to the host dialog as
 * control texts. The list m_files and the box items run in parallel by index, so an entry has to
 * be added to or removed from both together.
 */
#include "controlprogram/handlers/device/profile/ProfileDeletingDlgHandler.h"

#include <algorithm>
#include <iterator>

#include <afxwin.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

namespace profile_deleting_dlg_detail {

// The callers append "Profile\" directly, so the folder has to end with a separator. Without
// program services the result is empty and the built paths become relative.
std::u16string DataFolder(IProgramServices* app) {
    return app ? app->GetDataFolder() : std::u16string();
}

// Directories count too, and a path whose attributes cannot be read counts as absent.
bool FileExists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace profile_deleting_dlg_detail

using namespace profile_deleting_dlg_detail;

CProfileDeletingDlgHandler::CProfileDeletingDlgHandler() {
    m_strName = u"Dialog_DelProFile";
}

// The control keeps a plain pointer to its listener, so it must not outlive this handler. It is
// cleared only while it still points here, because another handler may have registered since.
CProfileDeletingDlgHandler::~CProfileDeletingDlgHandler() {
    if (CProfileControl* control = CProfileControl::GetInstance())
        if (control->GetListener() == this)
            control->SetListener(nullptr);
}

// Null without a panel, without a host layer, or when the host is no CUIDialog; callers test for
// it each time.
CUIDialog* CProfileDeletingDlgHandler::HostDialog() {
    // Through the layers: the dialog's window may not be mapped yet while it initialises.
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    return host ? dynamic_cast<CUIDialog*>(CLayerDialog::FromLayer(host)) : nullptr;
}

void CProfileDeletingDlgHandler::EndWith(int code) {
    if (CUIDialog* dialog = HostDialog())
        dialog->EndDialog(code);
}

void CProfileDeletingDlgHandler::Refresh() {
    FillProfileList();
    if (m_pPanel)
        m_pPanel->Invalidate(FALSE);
}

// Scans the disk only while the box is empty. A later Refresh keeps the items and just selects the
// first one again.
void CProfileDeletingDlgHandler::FillProfileList() {
    auto* box = dynamic_cast<CxSkinComboBox*>(FindControl(u"DelProfileBox"));
    if (!box)
        return;
    if (box->GetCount() == 0) {
        m_files.clear();
        const std::u16string pattern =
            FormatString(u"%sProfile\\%s\\*.qvl", DataFolder(GetProgramServices()).c_str(),
                         GetDriverInstance()->GetDefaultRenderName().c_str());
        CollectLayoutFiles(m_files, {}, pattern, 1);
        // Has to run before the box is filled, or the item indexes would not match m_files.
        KeepDialogProfiles();
        for (const std::u16string& path : m_files) {
            const std::u16string text = GetProfileFileName(path);
            const int index = box->AddString(text);
            if (index != -1)
                box->SetItemText(index, text);  // the item's value string
        }
    }
    if (box->GetCount() > 0) {
        // The description is shown without a repaint of its own; Refresh invalidates the panel
        // afterwards.
        box->SetCurSel(0, 1);
        ShowItemDescription(u"DelProfileBox", 0, 0);
    }
}

// Walks from the end: erase returns the element after the removed one, so the next decrement lands
// on the one before it. With A, B, C, erasing B returns C and the step back reaches A. Without a
// host dialog the id list is empty and every file is dropped.
void CProfileDeletingDlgHandler::KeepDialogProfiles() {
    CUIDialog* dialog = HostDialog();
    const std::list<std::u16string> none;
    const std::list<std::u16string>& ids = dialog ? dialog->GetStringList() : none;
    for (auto it = m_files.end(); it != m_files.begin();) {
        --it;
        if (std::find(ids.begin(), ids.end(), GetProfileIdFromPath(*it, 0)) == ids.end())
            it = m_files.erase(it);
    }
}

// A missing box or an index out of range gives an empty text, which clears the description.
void CProfileDeletingDlgHandler::ShowItemDescription(const WCHAR* control, int index, int repaint) {
    auto* box = dynamic_cast<CxSkinComboBox*>(FindControl(control));
    // The item's text is its value: the profile's value file name.
    const std::u16string text =
        box && index >= 0 && index < box->GetCount() ? box->GetItemText(index) : std::u16string();
    ShowProfileDescription(text);
    if (repaint && m_pPanel)
        m_pPanel->Invalidate(FALSE);
}

// Turns the item text back into a layout path: "Movie.profile" gives the stem "Movie" and then
// "Movie.qvl" in the device's folder. The text itself is set in OnLoaded.
void CProfileDeletingDlgHandler::ShowProfileDescription(const std::u16string& itemText) {
    if (itemText.empty()) {
        if (CxSkinCtrl* description = FindControl(u"PanelProfileSeletDescription"))
            description->SetText(u"");
        return;
    }
    const size_t dot = itemText.rfind(u'.');
    const std::u16string stem = dot == std::u16string::npos ? itemText : itemText.substr(0, dot);
    const std::u16string layout =
        FormatString(u"%sProfile\\%s\\%s.qvl", DataFolder(GetProgramServices()).c_str(),
                     GetDriverInstance()->GetDefaultRenderName().c_str(), stem.c_str());
    if (CProfileControl* control = CProfileControl::GetInstance()) {
        // Registered before Load, so that the answer reaches this handler even if it comes during
        // the call.
        control->SetListener(this);
        control->Load(layout.c_str());
    }
}

void CProfileDeletingDlgHandler::OnLoaded(IXmlObject* root) {
    if (!root)
        return;
    if (CxSkinCtrl* description = FindControl(u"PanelProfileSeletDescription")) {
        const int count = root->GetAttributeCount();
        for (int i = 0; i < count; ++i) {
            std::u16string name, value;
            if (root->GetAttributeAt(name, value, i) && name == u"Tooltip")
                description->SetText(value.c_str());
        }
    }
    // The handler gives up the reference to the root itself, also when there is no description
    // control.
    root->Release();
}

// The remembered index is what DeleteSelected later works on.
void CProfileDeletingDlgHandler::OnSelectionChanged(const WCHAR* name, int index) {
    m_nSelectedIndex = index;
    ShowItemDescription(name, index, 1);
}

// Returns 1 for the two buttons of the dialog and 0 for other names; a null name counts as empty.
int CProfileDeletingDlgHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string button = name ? name : u"";
    if (button == u"DelProFileBtnNo") {
        EndWith(IDNO);
        return 1;
    }
    if (button != u"DelProFileBtnYes")
        return 0;
    DeleteSelected();
    return 1;
}

void CProfileDeletingDlgHandler::DeleteSelected() {
    IProgramServices* app = GetProgramServices();
    if (!app)
        return;
    HWND parent = m_pPanel ? m_pPanel->GetHostWnd() : nullptr;
    if (app->ShowMessageBox(parent,
                            app->GetLanguageString(u"ml_PanelProfile_ProfileName_DeleteConfirm"),
                            app->GetLanguageString(u"ml_DialogMsgBox_Confirm"), 67) != IDYES)
        return;
    auto* box = dynamic_cast<CxSkinComboBox*>(FindControl(u"DelProfileBox"));
    // The index is used on the box and on m_files, so it has to be in range for both.
    if (!box || box->GetCount() == 0 || m_nSelectedIndex < 0 ||
        m_nSelectedIndex >= box->GetCount() || m_nSelectedIndex >= int(m_files.size()))
        return;
    auto entry = std::next(m_files.begin(), m_nSelectedIndex);
    const std::u16string path = *entry;
    DeleteFileW(path.c_str());
    // Existence decides, not the result of DeleteFileW, so a file that was already gone counts as
    // deleted.
    if (FileExists(path)) {
        // Still on disk: it stays listed, here and in the panel.
        app->ShowMessageBox(parent,
                            app->GetLanguageString(u"ml_PanelProfile_ProfileName_DeleteError"),
                            app->GetLanguageString(u"ml_DialogMsgBox_Error"), 16);
        return;
    }
    DeleteFileW(GetProfilePathFromLayout(path).c_str());  // a missing companion is no error
    // The count before the increment names the control text. After two deletions "0" and "1" hold
    // the layout paths and "DeletingFileCount" holds 2.
    if (CUIDialog* dialog = HostDialog())
        dialog->SetControlText(FormatString(u"%d", m_nDeletedCount), path);
    ++m_nDeletedCount;
    m_files.erase(entry);
    box->DeleteString(m_nSelectedIndex);
    m_nSelectedIndex = 0;
    box->SetCurSel(0, 1);
    // If that was the last item, index 0 is out of range and the description is cleared.
    ShowItemDescription(u"DelProfileBox", 0, 1);
    if (CUIDialog* dialog = HostDialog())
        dialog->SetControlText(u"DeletingFileCount", FormatString(u"%d", m_nDeletedCount));
    if (box->GetCount() == 0)
        EndWith(IDNO);
}
