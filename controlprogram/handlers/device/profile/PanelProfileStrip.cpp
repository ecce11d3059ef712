// The profile panel's strip: its entries loaded from the layout files, their placement and
// scrolling, the selection shown, and the add and delete flows around the two profile dialogs.
#include <dbghelp.h>

#include <algorithm>
#include <cstdlib>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/markup/QvlElements.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/Utility.h"

namespace panel_profile_strip_detail {

constexpr int kHorizontal = 0;
// The render kinds whose user folders are listed, in their order.
constexpr int kUserFolderKinds[] = {1, 7, 4, 12};

// The path must end in a backslash: MakeSureDirectoryPathExists takes whatever follows the last
// one for a file name and makes no folder for it. It accepts narrow strings only, hence the
// conversion, whose buffer is freed here.
void MakeFolder(const std::u16string& path) {
    char* ansi = WideToAnsi(path.c_str());
    if (ansi)
        MakeSureDirectoryPathExists(ansi);
    delete[] ansi;
}

// The root control of a layout built into a new canvas of `parent` at `rect`, or null.
CxSkinCtrl* LoadEntry(const std::u16string& path, IxSkinObject* parent, const RECT& rect) {
    // The controller is sought in order: the skin host's, then the active one, then a new one made
    // for this single load. Only the last belongs to this function, so only `own` is released at
    // the end.
    IQvlController* controller = GetSkinHost()->GetLayoutController();
    if (!controller)
        controller = CQvlController::GetActive();
    CQvlController* own = nullptr;
    if (!controller)
        controller = own = CQvlController::Create();
    CxSkinCtrl* control = nullptr;
    if (CQvlCanvas* canvas = controller ? CQvlCanvas::Create(parent) : nullptr) {
        const PlacementRect at{rect.left, rect.top, rect.right, rect.bottom};
        IxSkinObject* root = controller->Load(path, canvas, &at);
        canvas->Release();
        // A layout whose root is not a CxSkinCtrl gives null just as a failed load does, so
        // callers test one result.
        control = root ? dynamic_cast<CxSkinCtrl*>(root) : nullptr;
    }
    if (own)
        own->Release();
    return control;
}

// Null goes in and comes out, so the result of FindControl can be passed straight in and tested
// once.
IxSkinPanel* AsPanel(CxSkinCtrl* control) {
    return control ? dynamic_cast<IxSkinPanel*>(control) : nullptr;
}

// Worked out anew from the default render device at each call, so a change of default device shows
// at the next layout without any cached bit to update.
int CurrentKindBit() {
    IDriverInstance* link = GetDriverInstance();
    return KindToMaskBit(link->KindFromPrefix(link->GetDefaultRenderName()));
}

}  // namespace panel_profile_strip_detail

using namespace panel_profile_strip_detail;

// Loads in a fixed order: built-in profiles (source 1), then the user profiles of each kind
// (source 0), then the entry that is no profile. The caller may come too early; the request is
// then kept and Refresh repeats it.
void CPanelProfileHandler::LoadProfileList(IxSkinObject* parent, const RECT& rect) {
    IDriverInstance* link = GetDriverInstance();
    // With no device yet, only the parent and rectangle are remembered. m_nListLoaded stays zero,
    // which is what makes Refresh try again.
    if (m_nListLoaded || link->GetDeviceCount() <= 0) {
        m_pDeferredParent = parent;
        m_rcDeferred = rect;
        return;
    }
    IProgramServices* app = GetProgramServices();
    if (!app)
        return;
    std::u16string pattern = app->GetProfileFolder();
    pattern += u"default\\*.qvl";
    AddProfileItems(pattern, parent, rect, 1, 1);
    for (int kind : kUserFolderKinds) {
        const std::u16string name = link->KindName(kind);
        if (link->GetDeviceState(name) == 0)
            continue;
        const std::u16string folder =
            FormatString(u"%sProfile\\%s\\", app->GetDataFolder().c_str(), name.c_str());
        // The folder is made before it is searched; a kind without user profiles simply gets an
        // empty one. The format above ends in the backslash that MakeFolder needs.
        MakeFolder(folder);
        AddProfileItems(folder + u"*.qvl", parent, rect, 1, 0);
    }
    // With isProfile 0 the control is filed under kUserDefineKey and no value file is read for it.
    AddProfileItems(app->GetProfileFolder() + u"*.qvl", parent, rect, 0, 0);

    // The stored copies of every supported kind read once, so the change test has its base.
    for (const ProfilePropertyRow& row : ProfilePropertyTable) {
        if (!row.name || !*row.name)
            continue;
        // Walks the mask one bit at a time: a row with kinds 5 is read for bits 1 and 4, and bit 2
        // is skipped.
        for (int bit = 1; bit <= kMaskSpeakerQuarter; bit <<= 1) {
            if (!(row.kinds & bit))
                continue;
            const int kind = MaskBitToKind(bit);
            std::u16string panel = link->KindName(kind);
            panel += row.group ? row.group : u"";
            if (!link->IsSupported(panel))
                continue;
            // Four bytes serve for an integer and for a float alike. The value is dropped; the
            // call is made for its effect on the stored copy.
            int32_t value = 0;
            void* p = &value;
            const int type = row.valueType == kProfileShort   ? kValueFlag
                             : row.valueType == kProfileFloat ? kValueFloat
                                                              : kValueInt;
            link->GetPropertyOnKind(kind, row.name, &p, type,
                                    row.valueType == kProfileShort ? 2 : 0, nullptr, 0, 0, 1,
                                    kCopyLive);
        }
    }
    // Set only once everything above has run, so that an early return leaves the load to be tried
    // again.
    m_nListLoaded = 1;
    m_nAvailabilityFlag = 1;
    m_strCurrentProfile.clear();
}

// Builds one control per layout file found and, for profiles, reads the values that belong to it.
// The map key is also set as the control's name, because PlaceProfileItem finds the profile record
// by that name.
void CPanelProfileHandler::AddProfileItems(const std::u16string& pattern, IxSkinObject* parent,
                                           const RECT& rect, int isProfile, int source) {
    IProgramServices* app = GetProgramServices();
    std::list<std::u16string> exclude;
    // UserDefineFormwork.qvl is the template that new user profiles are copied from, not an entry
    // to show, so it is kept out of the list.
    if (app)
        exclude.push_back(
            FormatString(u"%sUserDefineFormwork.qvl", app->GetProfileFolder().c_str()));
    std::list<std::u16string> files;
    CollectLayoutFiles(files, exclude, pattern, isProfile);
    for (const std::u16string& path : files) {
        if (CxSkinCtrl* control = LoadEntry(path, parent, rect)) {
            const std::u16string key =
                isProfile ? GetProfileIdFromPath(path, source) : std::u16string(kUserDefineKey);
            control->SetName(key.c_str());
            m_entries.emplace(key, control);
        }
        // Stands outside the test on the control: the values are read even when the layout gave no
        // control.
        if (isProfile)
            LoadProfile(GetProfilePathFromLayout(path), source);
    }
}

// Places the entries from left to right in three groups: built-in profiles, the user's own, and
// last the user-defined entry. All share one running index. With step 90, scroll 180 and three
// entries already placed, the next one goes to 90 * 3 - 180 = 90. Without the list control, step
// and scroll are 0 and everything lands at 0.
void CPanelProfileHandler::LayoutProfileItems() {
    int step = 0, scroll = 0;
    if (IxSkinPanel* list = AsPanel(FindControl(u"PanelProfileList"))) {
        step = list->GetScrollStep(kHorizontal);
        scroll = list->GetScrollPos(kHorizontal);
    }
    const int bit = CurrentKindBit();
    int index = 0;
    for (auto& [key, control] : m_entries)
        if (IsDefaultProfileKey(key))
            PlaceProfileItem(control, bit, &index, step, scroll);
    CxSkinCtrl* userDefine = nullptr;
    for (auto& [key, control] : m_entries) {
        if (key == kUserDefineKey) {
            userDefine = control;
            continue;
        }
        if (!IsDefaultProfileKey(key))
            PlaceProfileItem(control, bit, &index, step, scroll);
    }
    if (userDefine) {
        RECT r;
        userDefine->GetRect(&r);
        userDefine->MoveTo(step * index - scroll, r.top);
    }
}

// An entry is shown only if it is enabled, a default render device exists, it has a profile record
// and that record covers the current kind. The index moves on for shown entries alone, so hidden
// ones leave no gap in the strip.
void CPanelProfileHandler::PlaceProfileItem(CxSkinCtrl* control, int bit, int* index, int step,
                                            int scroll) {
    if (!control)
        return;
    const BOOL visible =
        control->IsEnabled(TRUE) && !GetDriverInstance()->GetDefaultRenderName().empty();
    control->SetVisible(visible, FALSE);
    if (!visible)
        return;
    auto record = m_profiles.find(control->GetName());
    if (record == m_profiles.end()) {
        control->SetVisible(FALSE, FALSE);
        return;
    }
    // A kindMask of 5 matches bit 4 and shows the entry, but gives 0 for bit 2 and hides it. The
    // visible flag is kept in the record because Refresh measures the strip with it.
    if (record->second->kindMask & bit) {
        control->SetVisible(TRUE, FALSE);
        record->second->visible = 1;
        RECT r;
        control->GetRect(&r);
        control->MoveTo(*index * step - scroll, r.top);
        ++*index;
    } else {
        control->SetVisible(FALSE, FALSE);
        record->second->visible = 0;
    }
}

// The order counts: a postponed load comes first, then the layout, which sets the positions and
// visible flags that the measuring below reads, and only then the scroll range and the arrows that
// depend on it.
void CPanelProfileHandler::Refresh() {
    if (!m_nListLoaded && m_pDeferredParent)
        LoadProfileList(m_pDeferredParent, m_rcDeferred);
    LayoutProfileItems();
    bool any = false;
    RECT first{}, last{};
    for (auto& [key, control] : m_entries) {
        // An entry without a record, such as the user-defined one, is measured too; only records
        // marked as not visible are passed over.
        auto record = m_profiles.find(key);
        if (record != m_profiles.end() && !record->second->visible)
            continue;
        RECT r;
        control->GetRect(&r);
        if (!any || r.left < first.left)
            first = r;
        if (!any || r.left >= last.left)
            last = r;
        any = true;
    }
    CxSkinCtrl* listControl = FindControl(u"PanelProfileList");
    if (IxSkinPanel* list = AsPanel(listControl)) {
        RECT lr;
        listControl->GetRect(&lr);
        const int width = lr.right - lr.left;
        // Both edges carry the same scroll offset, so it cancels out. Entries spanning 0 to 630 in
        // a list 300 wide give 330; scrolled by 90 they span -90 to 540, and 540 + 90 - 300 is 330
        // again.
        list->SetScrollRange(last.right - first.left - width, kHorizontal);
        // If the last entry now ends inside the list, for instance after entries were removed, the
        // strip goes back to its start and no blank space stays on the right.
        if (last.right < width)
            list->SetScrollPos(0, kHorizontal, 0);
    }
    for (const WCHAR* name : {u"ScrollLeft", u"ScrollRight"})
        if (CxSkinCtrl* button = FindControl(name))
            button->SetEnabled(IsControlEnabled(name), FALSE);
    UpdateProfileSelection(0);
    if (m_pPanel)
        m_pPanel->Invalidate(FALSE);
}

// Left is enabled away from position 0, right while the position is below the range. At position
// 330 of 330, left is on and right is off. Other names, and both arrows when there is no list,
// count as enabled.
int CPanelProfileHandler::IsControlEnabled(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n != u"ScrollLeft" && n != u"ScrollRight")
        return 1;
    IxSkinPanel* list = AsPanel(FindControl(u"PanelProfileList"));
    if (!list)
        return 1;
    const int position = list->GetScrollPos(kHorizontal);
    return n == u"ScrollLeft" ? position != 0 : position < list->GetScrollRange(kHorizontal);
}

void CPanelProfileHandler::OnPanelChanged(int, int) {
    UpdateControlState(u"ScrollLeft", TRUE);
    UpdateControlState(u"ScrollRight", TRUE);
}

// Compares the control found under the name with those in m_entries, so a panel button that is no
// strip entry gives 0.
int CPanelProfileHandler::IsProfileItem(const WCHAR* name) {
    CxSkinCtrl* found = FindControl(name);
    if (!found)
        return 0;
    for (auto& entry : m_entries)
        if (entry.second == found)
            return 1;
    return 0;
}

// Returns 1 for a name handled here and 0 for one left to others. The results of the add and
// delete flows are not passed on: the click counts as handled either way.
int CPanelProfileHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"ScrollLeft" || n == u"ScrollRight") {
        if (IxSkinPanel* list = AsPanel(FindControl(u"PanelProfileList"))) {
            if (n == u"ScrollLeft")
                list->ScrollBackward(kHorizontal);
            else
                list->ScrollForward(kHorizontal);
        }
        // Both arrows are set again after a scroll in either direction, since one step can reach
        // one end and leave the other.
        for (const WCHAR* b : {u"ScrollLeft", u"ScrollRight"})
            if (CxSkinCtrl* button = FindControl(b))
                button->SetEnabled(IsControlEnabled(b), TRUE);
        return 1;
    }
    if (IsProfileItem(name)) {
        // The user-defined entry is no profile: SelectProfile finds no record for it.
        SelectProfile(n);
        return 1;
    }
    if (n == u"AddProfile") {
        OnAddProfile();
        return 1;
    }
    if (n == u"DeleteProfile") {
        OnDeleteProfile();
        return 1;
    }
    return 0;
}

// The dialog opens only while the user-defined entry is checked and HasNoMatchingProfile returns
// 1. In the other cases a warning box is shown and 0 returned.
int CPanelProfileHandler::OnAddProfile() {
    IProgramServices* app = GetProgramServices();
    if (!app)
        return 0;
    auto* userDefine = dynamic_cast<CxSkinButton*>(FindControl(kUserDefineKey));
    if (userDefine && userDefine->GetCheck() && HasNoMatchingProfile() == 1) {
        RunAddProfileDialog(
            FormatString(u"%s%s.qvl", app->GetSkinFolder().c_str(), u"Dialog_AddProFile"));
        return 1;
    }
    app->ShowMessageBox(m_pPanel ? m_pPanel->GetHostWnd() : nullptr,
                        app->GetLanguageString(u"ml_PanelProfile_HasTheSameSettingInProfileList"),
                        app->GetLanguageString(u"ml_DialogMsgBox_Warning"), 0x30);
    return 0;
}

INT_PTR CPanelProfileHandler::RunProfileDialog(CUIDialog& dialog) {
    return dialog.DoModal();
}

// The dialog's own handler writes the files. This side passes in the known keys, and after IDYES
// reads the name and description back from the dialog's control texts to bring the strip up to
// date.
void CPanelProfileHandler::RunAddProfileDialog(const std::u16string& layoutPath) {
    IProgramServices* app = GetProgramServices();
    if (!app)
        return;
    CWnd* host = m_pPanel ? m_pPanel->GetHostCWnd() : nullptr;
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, host);
    dialog.SetLayoutPath(layoutPath);
    // Filled before the dialog runs, because its handler looks for a profile of the same name in
    // this list. Only profiles of the current kind are given.
    ListProfileKeys(dialog.GetStringList(), 1);
    if (RunProfileDialog(dialog) != IDYES)
        return;
    CxSkinCtrl* listControl = FindControl(u"PanelProfileList");
    if (!listControl)
        return;
    if (CMainHandler* main = GetMainHandler())
        main->UpdateVirtualHandler();
    const std::u16string name = dialog.GetControlText(u"AddingFile");
    const std::u16string layout =
        FormatString(u"%sProfile\\%s\\%s.qvl", app->GetDataFolder().c_str(),
                     GetDriverInstance()->GetDefaultRenderName().c_str(), name.c_str());
    const std::u16string key = GetProfileIdFromPath(layout, 0);
    const std::u16string valueFile = GetProfilePathFromLayout(layout);
    auto entry = m_entries.find(key);
    // An unknown key means a new profile and a new control. A known key means the user overwrote a
    // profile: its control stays, and only the tooltips and values are renewed.
    if (entry == m_entries.end()) {
        RECT client;
        listControl->GetClientRect(&client);
        // LoadProfile has to come before Refresh, since an entry without a record is hidden by the
        // layout. Scrolling comes last, as it needs the position and range that Refresh sets.
        if (CxSkinCtrl* control = LoadEntry(layout, listControl, client)) {
            control->SetName(key.c_str());
            m_entries.emplace(key, control);
            m_strCurrentProfile = key;
            LoadProfile(valueFile, 0);
            Refresh();
            ScrollEntryIntoView(control);
        }
        return;
    }
    const std::u16string description = dialog.GetControlText(u"DescriptionName");
    entry->second->SetToolTip(description);
    if (auto* button = dynamic_cast<CxSkinButton*>(entry->second))
        button->SetCheckToolTip(description);
    m_strCurrentProfile = key;
    LoadProfile(valueFile, 0);
    Refresh();
}

// Scrolls only as far as needed, in whole steps. With width 300, step 90 and scroll 0, an entry
// from 270 to 360 sticks out by 60, and (60 + 89) / 90 * 90 gives 90. On the left side the
// division rounds down instead, so the entry's left edge comes into view. A step of 0 or less
// scrolls by the exact distance.
void CPanelProfileHandler::ScrollEntryIntoView(CxSkinCtrl* control) {
    CxSkinCtrl* listControl = FindControl(u"PanelProfileList");
    IxSkinPanel* list = AsPanel(listControl);
    if (!list || !control || !control->IsVisible())
        return;
    RECT lr, r;
    listControl->GetRect(&lr);
    control->GetRect(&r);
    const int width = lr.right - lr.left, step = list->GetScrollStep(kHorizontal);
    const int scroll = list->GetScrollPos(kHorizontal);
    // The entry's place in the whole strip, and the first and last positions that show it.
    const int left = r.left + scroll, right = r.right + scroll;
    int to = scroll;
    if (r.left < 0)
        to = step > 0 ? left / step * step : left;
    else if (r.right > width)
        to = step > 0 ? (right - width + step - 1) / step * step : right - width;
    // Rounding up can pass the end of the strip, so the target is held between 0 and the scroll
    // range.
    to = std::max(0, std::min(to, list->GetScrollRange(kHorizontal)));
    if (to == scroll)
        return;
    list->SetScrollPos(to, kHorizontal, 1);
    for (const WCHAR* name : {u"ScrollLeft", u"ScrollRight"})
        if (CxSkinCtrl* button = FindControl(name))
            button->SetEnabled(IsControlEnabled(name), TRUE);
}

// The dialog is opened only when the current kind has at least one user profile to offer.
int CPanelProfileHandler::OnDeleteProfile() {
    IProgramServices* app = GetProgramServices();
    std::list<std::u16string> keys;
    ListProfileKeys(keys, 1);
    if (app && !keys.empty())
        RunDeleteProfileDialog(
            FormatString(u"%s%s.qvl", app->GetSkinFolder().c_str(), u"Dialog_DelProFile"));
    return 0;
}

// Takes the entry out of memory only: control, record and, if it was the current profile, the
// current name. The files are the caller's business. The key must not refer to a string stored in
// m_entries or m_profiles, because it is still read after the erase.
void CPanelProfileHandler::RemoveProfileEntry(const std::u16string& key) {
    auto entry = m_entries.find(key);
    if (entry != m_entries.end()) {
        CxSkinCtrl* control = FindControl(key.c_str());
        // The control is deleted only if the panel still finds this very object under the key;
        // otherwise just the map entry goes.
        if (control && control == entry->second) {
            if (CLayerWnd* parent = control->GetParent())
                parent->RemoveChild(control);
            control->DestroyChildren();
            delete control;
        }
        m_entries.erase(entry);
    }
    auto record = m_profiles.find(key);
    if (record != m_profiles.end()) {
        record->second->Clear();
        m_profiles.erase(record);
    }
    if (key == m_strCurrentProfile)
        m_strCurrentProfile = kUserDefinedName;
}

// The dialog's end code is not used. What to remove is read from its control texts:
// DeletingFileCount gives the number, and the names "0", "1" and so on hold the paths. A count of
// 2 reads "0" and "1".
void CPanelProfileHandler::RunDeleteProfileDialog(const std::u16string& layoutPath) {
    CWnd* host = m_pPanel ? m_pPanel->GetHostCWnd() : nullptr;
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, host);
    dialog.SetLayoutPath(layoutPath);
    ListProfileKeys(dialog.GetStringList(), 1);
    RunProfileDialog(dialog);
    if (!FindControl(u"PanelProfileList"))
        return;
    const int count = ParseProfileInteger(dialog.GetControlText(u"DeletingFileCount"));
    for (int i = 0; i < count; ++i) {
        const std::u16string path = dialog.GetControlText(FormatString(u"%d", i));
        RemoveProfileEntry(GetProfileIdFromPath(path, 0));
    }
    Refresh();
    if (m_pPanel)
        m_pPanel->Invalidate(FALSE);
    dialog.ClearControlTexts();
}

// Appends to `out` without clearing it. Built-in profiles are left out, so neither the delete
// flows nor the check for an equal name sees them.
void CPanelProfileHandler::ListProfileKeys(std::list<std::u16string>& out, int onlyCurrentKind) {
    const int bit = onlyCurrentKind ? CurrentKindBit() : 0;
    for (auto& [key, record] : m_profiles) {
        if (IsDefaultProfileKey(key) || !record)
            continue;
        if (onlyCurrentKind && !(record->kindMask & bit))
            continue;
        out.push_back(key);
    }
}

// Covers the user profiles of all kinds, not just the current one. Returns 1 if there were none or
// all are gone, and 0 if at least one had to stay; the rest are still removed in that case.
int CPanelProfileHandler::DeleteAllUserProfiles(int refresh) {
    std::list<std::u16string> keys;
    ListProfileKeys(keys, 0);
    if (keys.empty())
        return 1;
    IProgramServices* app = GetProgramServices();
    if (!app || !FindControl(u"PanelProfileList"))
        return 0;
    // A user key is "<Kind>_<stem>": its two files live in that kind's folder. An entry whose
    // layout stays on disk would come back at the next start, so it stays listed too.
    int result = 1;
    for (const std::u16string& key : keys) {
        // Split at the first underscore, so the stem may hold more of them: "Kind_a_b" gives the
        // folder "Kind" and the stem "a_b".
        const size_t bar = key.find(u'_');
        if (bar == std::u16string::npos || bar == 0) {
            result = 0;
            continue;
        }
        std::u16string layout =
            FormatString(u"%sProfile\\%s\\%s.qvl", app->GetDataFolder().c_str(),
                         key.substr(0, bar).c_str(), key.substr(bar + 1).c_str());
        // A layout that was already missing counts as gone too, so its entry can leave the strip.
        const BOOL gone = DeleteFileW(layout.c_str()) ||
                          GetFileAttributesW(layout.c_str()) == INVALID_FILE_ATTRIBUTES;
        // The result does not matter for the listing: the strip is built from layout files, so a
        // value file left alone brings no entry back.
        DeleteFileW(GetProfilePathFromLayout(layout).c_str());
        if (!gone) {
            result = 0;
            continue;
        }
        RemoveProfileEntry(key);
    }
    if (refresh)
        Refresh();
    return result;
}
