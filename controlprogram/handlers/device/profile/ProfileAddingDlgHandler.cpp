/*
 * Lets the user name a new profile and writes the two files it consists of. A click on Yes checks
 * the name, compares it with the string list filled by the dialog's opener, and saves the current
 * device properties as a .profile file and a renamed copy of the layout template as a .qvl file.
 * The copy goes through a callback: the profile control loads the template and hands it to
 * OnLoaded, which saves it and leaves the result in m_nLayoutSaved. Name and description return to
 * the opener as control texts, and IDYES tells it that they can be used.
 */
#include "controlprogram/handlers/device/profile/ProfileAddingDlgHandler.h"

#include <afxwin.h>

#include "controlprogram/core/DeviceKindTable.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/Utility.h"

namespace profile_adding_dlg_detail {

// The name becomes the stem of both file names, and Windows does not accept these characters
// there.
constexpr const WCHAR* kForbidden = u"/\\:*?<>|\"";

// Removes plain spaces only, not tabs. A name made of spaces comes out empty and is then reported
// as missing.
std::u16string TrimSpaces(std::u16string text) {
    while (!text.empty() && text.front() == u' ')
        text.erase(text.begin());
    while (!text.empty() && text.back() == u' ')
        text.pop_back();
    return text;
}

// Changes A to Z only; other letters stay as they are. The result serves for comparison and is not
// stored.
std::u16string AsciiLower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return text;
}

// A missing control, or one that is no text box, reads as empty, just as if nothing had been
// typed.
std::u16string TextOf(CBaseHandler& handler, const WCHAR* name) {
    auto* box = dynamic_cast<CxSkinTextBox*>(handler.FindControl(name));
    return box ? box->GetText() : std::u16string();
}

// Naming the element does not finish the work: callers still attach it with AddChild, or release
// it if they give it up.
IXmlObject* NewElement(IProfileController* control, const WCHAR* tag, IXmlObject* parent) {
    IXmlObject* element = control->CreateObject();
    if (element)
        element->SetName(tag, parent);
    return element;
}

}  // namespace profile_adding_dlg_detail

using namespace profile_adding_dlg_detail;

CProfileAddingDlgHandler::CProfileAddingDlgHandler() {
    m_strName = u"Dialog_AddProFile";
}

// The profile control outlives this handler, so its pointer to it is withdrawn. Another listener
// that has taken the place since then is left alone.
CProfileAddingDlgHandler::~CProfileAddingDlgHandler() {
    if (CProfileControl* control = CProfileControl::GetInstance())
        if (control->GetListener() == this)
            control->SetListener(nullptr);
}

// Volume, mute and balance are left out of a saved profile. The match is exact, including letter
// case.
bool CProfileAddingDlgHandler::IsUnsavedRow(const WCHAR* name) {
    static const char16_t* const kRows[] = {u"VolumeControl", u"AAVolumeControl", u"MuteControl",
                                            u"AAMuteControl", u"__Balance",       u"__FrontBalance",
                                            u"__RearBalance", u"__CWBalance",     u"__SideBalance"};
    for (const char16_t* row : kRows)
        if (std::u16string_view(name) == row)
            return true;
    return false;
}

CUIDialog* CProfileAddingDlgHandler::HostDialog() {
    // Through the layers: the dialog's window may not be mapped yet while it initialises.
    CLayerWnd* host = m_pPanel ? m_pPanel->FindHostLayer() : nullptr;
    return host ? dynamic_cast<CUIDialog*>(CLayerDialog::FromLayer(host)) : nullptr;
}

// Both strings are language keys that are looked up here, not finished text.
int CProfileAddingDlgHandler::ShowBox(const WCHAR* text, const WCHAR* title, UINT type) {
    IProgramServices* app = GetProgramServices();
    if (!app)
        return 0;
    return app->ShowMessageBox(m_pPanel ? m_pPanel->GetHostWnd() : nullptr,
                               app->GetLanguageString(text), app->GetLanguageString(title), type);
}

void CProfileAddingDlgHandler::EndWith(int code) {
    if (CUIDialog* dialog = HostDialog())
        dialog->EndDialog(code);
}

void CProfileAddingDlgHandler::Refresh() {
    if (m_pPanel)
        m_pPanel->Invalidate(FALSE);
    if (auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(u"AddProfileName")))
        box->SetFocus();
}

// An empty name keeps the dialog open for another try. A forbidden character, a refused overwrite
// or a failed save ends it with IDNO, and the opener then leaves the strip as it was.
int CProfileAddingDlgHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string button = name ? name : u"";
    if (button == u"AddProFileBtnNo" || button == u"BtnWinClose") {
        EndWith(IDNO);
        return 1;
    }
    if (button != u"AddProFileBtnYes")
        return 0;
    std::u16string profile = TrimSpaces(TextOf(*this, u"AddProfileName"));
    const std::u16string description = TextOf(*this, u"AddProfileDescription");
    if (profile.empty()) {
        ShowBox(u"ml_PanelProfile_ProfileName_Prompt", u"ml_DialogMsgBox_Error", 16);
        return 1;
    }
    if (profile.find_first_of(kForbidden) != std::u16string::npos) {
        EndWith(IDNO);
        ShowBox(u"ml_PanelProfile_ProfileName_Invalid", u"ml_DialogMsgBox_Error", 16);
        return 1;
    }
    const std::u16string kindName = GetDriverInstance()->GetDefaultRenderName();
    // Compared in lower case because Windows file names ignore case: "rock" and "Rock" would be
    // the same file.
    const std::u16string id = AsciiLower(JoinProfileId(kindName, profile));
    if (CUIDialog* dialog = HostDialog()) {
        for (const std::u16string& entry : dialog->GetStringList()) {
            // The kind name and one separator are cut off the entry found: with the kind "Kind",
            // typing "rock" against "Kind_Rock" takes substr(5), so "Rock" is written and the
            // existing files are replaced.
            if (AsciiLower(entry) != id)
                continue;
            // The existing profile keeps its letter case.
            profile = entry.substr(kindName.size() + 1);
            if (ShowBox(u"ml_PanelProfile_HasTheSameUserDefineName", u"ml_DialogMsgBox_Warning",
                        68) == IDNO) {
                EndWith(IDNO);
                return 1;
            }
            break;
        }
    }
    if (!AddProfile(profile, description)) {
        ShowBox(u"ml_PanelProfile_ProfileName_SaveError", u"ml_DialogMsgBox_Error", 16);
        EndWith(IDNO);
        return 1;
    }
    EndWith(IDYES);
    return 1;
}

// Built from m_strProfileName, so it is right only after AddProfile has stored the name. The
// opener forms the same path from the AddingFile text.
std::u16string CProfileAddingDlgHandler::LayoutPath() const {
    IProgramServices* app = GetProgramServices();
    return FormatString(u"%sProfile\\%s\\%s.qvl", app ? app->GetDataFolder().c_str() : u"",
                        GetDriverInstance()->GetDefaultRenderName().c_str(),
                        m_strProfileName.c_str());
}

// Writes the values first and the layout second, and returns 1 only if both succeeded. The name
// and description are stored beforehand, because LayoutPath and OnLoaded take them from the
// members.
int CProfileAddingDlgHandler::AddProfile(const std::u16string& name,
                                         const std::u16string& description) {
    IProgramServices* app = GetProgramServices();
    const std::u16string valuePath =
        FormatString(u"%sProfile\\%s\\%s.profile", app ? app->GetDataFolder().c_str() : u"",
                     GetDriverInstance()->GetDefaultRenderName().c_str(), name.c_str());
    m_strProfileName = name;
    m_strDescription = description.empty() ? name : description;
    if (CUIDialog* dialog = HostDialog()) {
        dialog->SetControlText(u"AddingFile", m_strProfileName);
        dialog->SetControlText(u"DescriptionName", m_strDescription);
    }
    const int valueSaved = WriteProfileFile(valuePath);
    // When the values could not be saved the layout is not tried at all. The 1 is only a filler,
    // and the layout file is then not deleted below either.
    const int layoutSaved = valueSaved ? WriteLayoutCopy() : 1;
    if (valueSaved && layoutSaved)
        return 1;
    // Half a profile would be listed without its values, or not at all: neither file stays
    // (a file that could not be opened is not there, or is kept read-only by the system).
    DeleteFileW(valuePath.c_str());
    if (valueSaved)
        DeleteFileW(LayoutPath().c_str());
    return 0;
}

// Builds the whole tree in memory before saving, and releases the root on both outcomes of the
// save. AddProfile takes any result but 0 as success.
int CProfileAddingDlgHandler::WriteProfileFile(const std::u16string& path) {
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 0;
    control->SetListener(this);
    IXmlObject* root = NewElement(control, u"Profile", nullptr);
    if (!root)
        return 0;
    root->SetAttribute(u"Name", u"UserDefine");
    WriteEndpoints(root);
    control->SetListener(this);
    const int result = control->Save(path.c_str(), root);
    root->Release();
    return result;
}

// The tree has three levels: an Endpoint for each default render kind in state 1, an ApoEffect for
// each property group in it, and a Property for each value.
void CProfileAddingDlgHandler::WriteEndpoints(IXmlObject* root) {
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control || !root)
        return;
    IDriverInstance* link = GetDriverInstance();
    std::map<std::u16string, IXmlObject*> effects;
    std::vector<int> kinds;
    link->AppendDefaultRenderKind(kinds);
    for (int kind : kinds) {
        std::u16string name, flow;
        const DeviceKindRecord* table = GetDeviceKindTable();
        for (int i = 0; i < kDeviceKindCount; ++i)
            if (table[i].nKind == kind) {
                name = *table[i].pName;
                flow = *table[i].pFlow;
                break;
            }
        if (link->GetDeviceState(link->KindName(kind)) != 1)
            continue;
        IXmlObject* endpoint = NewElement(control, u"Endpoint", root);
        if (!endpoint)
            continue;
        endpoint->SetAttribute(kEndpointAttributeNames[0], name.c_str());
        endpoint->SetAttribute(kEndpointAttributeNames[1], flow.c_str());
        root->AddChild(endpoint);
        for (int row = 0; row < kProfilePropertyRowCount; ++row) {
            // The effect element is fetched before the row is tested, so a group made up of
            // unsaved rows still appears, with no properties in it.
            IXmlObject* effect = GetApoEffectElement(endpoint, kind, row, effects);
            if (!effect || IsUnsavedRow(ProfilePropertyTable[row].name))
                continue;
            WriteProperty(kind, effect, row, 0);
        }
    }
}

// Rows of one group share one element: the first row of group "X" for the kind "Kind" creates
// "KindX", and later rows find it in `effects`. Null means that the row does not apply to this
// kind or that the device does not support the group.
IXmlObject* CProfileAddingDlgHandler::GetApoEffectElement(
    IXmlObject* endpoint, int kind, int row, std::map<std::u16string, IXmlObject*>& effects) {
    if (!endpoint || row < 0 || row >= kProfilePropertyRowCount)
        return nullptr;
    const ProfilePropertyRow& r = ProfilePropertyTable[row];
    if (!(KindToMaskBit(kind) & r.kinds))
        return nullptr;
    IDriverInstance* link = GetDriverInstance();
    std::u16string panel = link->KindName(kind);
    panel += r.group;
    if (!link->IsSupported(panel))
        return nullptr;
    auto it = effects.find(panel);
    if (it != effects.end())
        return it->second;
    CProfileControl* control = CProfileControl::GetInstance();
    IXmlObject* effect = control ? NewElement(control, u"ApoEffect", endpoint) : nullptr;
    if (!effect)
        return nullptr;
    effect->SetAttribute(u"Name", panel.c_str());
    endpoint->AddChild(effect);
    // The map only borrows the pointer; the element belongs to the tree under the endpoint.
    effects[panel] = effect;
    return effect;
}

// Returns 0 when the property was added, -1 when it could not be started, and otherwise the
// driver's own result. WriteEndpoints ignores it, so a value that cannot be read is left out and
// the rest is still saved.
int CProfileAddingDlgHandler::WriteProperty(int kind, IXmlObject* effect, int row, int argument) {
    if (row < 0 || row >= kProfilePropertyRowCount || !effect)
        return -1;
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return -1;
    control->SetListener(this);
    IXmlObject* element = NewElement(control, u"Property", effect);
    if (!element)
        return -1;
    const ProfilePropertyRow& r = ProfilePropertyTable[row];
    std::u16string
        texts[kPropertyAttributeCount];  // Name, Value, UIName, ValueType, Args, ArgsType
    // The flag decides which attribute holds the row's name: index 0 when it is set, index 2 when
    // not.
    const bool named = (r.flags & kProfileSavedByName) != 0;
    const bool isFloat = named && r.valueType == kProfileFloat;
    texts[named ? 0 : 2] = r.name;
    int result;
    if (isFloat) {
        float value = 0.0f;
        void* p = &value;
        int32_t arg = argument;
        void* a = &arg;
        result = GetDriverInstance()->GetPropertyOnKind(kind, r.name, &p, kValueFloat, 0, &a, 0, 0,
                                                        1, kCopyLive);
        // Six decimals are written, so 0.5 becomes "0.500000". The argument passed to the driver
        // is stored along with the value.
        texts[1] = FormatString(u"%f", double(value));
        texts[4] = FormatString(u"%d", argument);
    } else {
        int32_t value = 0;
        void* p = &value;
        result = GetDriverInstance()->GetPropertyOnKind(kind, r.name, &p, kValueInt, 0, nullptr, 0,
                                                        0, 1, kCopyLive);
        texts[1] = FormatString(u"%ld", long(value));
    }
    // The element is not yet part of the tree, so nobody else would release it.
    if (result != 0) {
        element->Release();
        return result;
    }
    // All attributes are written, also those left empty: nothing above fills index 3 or 5.
    for (int i = 0; i < kPropertyAttributeCount; ++i)
        element->SetAttribute(kPropertyAttributeNames[i], texts[i].c_str());
    effect->AddChild(element);
    return 0;
}

// The flag is read as soon as Load returns, so this relies on OnLoaded running within that call.
// The listener must therefore be set before Load.
int CProfileAddingDlgHandler::WriteLayoutCopy() {
    IProgramServices* app = GetProgramServices();
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 1;
    const std::u16string templatePath = FormatString(
        u"%s/%s", app ? app->GetProfileFolder().c_str() : u"", u"UserDefineFormwork.qvl");
    m_nLayoutSaved = 1;
    control->SetListener(this);
    control->Load(templatePath.c_str());
    return m_nLayoutSaved;
}

// Takes over the loaded template and releases it on each path that received one. The changes are
// made in memory and saved under the new path, so the template file keeps its content.
void CProfileAddingDlgHandler::OnLoaded(IXmlObject* root) {
    if (!root)
        return;
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control) {
        root->Release();
        return;
    }
    control->SetListener(this);
    root->SetAttribute(u"Name", m_strProfileName.c_str());
    // The entry's caption is the profile's name, not the template's.
    root->SetAttribute(u"Text", m_strProfileName.c_str());
    // Both tooltips get the same text, for the plain and the checked state, as the strip does when
    // a profile is overwritten.
    root->SetAttribute(u"Tooltip", m_strDescription.c_str());
    root->SetAttribute(u"Tooltip.Check", m_strDescription.c_str());
    const std::u16string path = LayoutPath();
    // The callback returns nothing, so the result reaches WriteLayoutCopy through this member.
    m_nLayoutSaved = control->Save(path.c_str(), root);
    root->Release();
}
