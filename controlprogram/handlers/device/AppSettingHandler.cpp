/*
 * Runs the settings page: it fills the controls from the program's settings and carries the user's
 * choices back. Refresh loads the values into members and controls; clicks and selections change
 * the members and set m_nChanged, which also enables the Apply button. Apply and OK pass through
 * ApplyStep, which switches the language and saves the settings. Transparency differs, as moving
 * the slider changes the main window and the setting at once, and m_nAppliedTransparency keeps the
 * value to go back to.
 */
#include "controlprogram/handlers/device/AppSettingHandler.h"

#include <algorithm>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinDropListItem.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinSlider.h"

// Each code is both the key for the language's display name and the value string of its combo
// item, which ApplyLanguage later compares and loads.
const WCHAR* const CAppSettingHandler::kLanguageCodes[kLanguageCount] = {
    u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID", u"it-IT", u"ja-JP", u"ko-KR",
    u"nl-NL", u"pt-PT", u"ru-RU", u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW"};

namespace app_setting_handler_detail {

CAppSettings* Settings(IProgramServices* app) {
    return app ? app->GetSettings() : nullptr;
}

IxSkinComboBox* Combo(CxSkinCtrl* c) {
    return c ? dynamic_cast<IxSkinComboBox*>(c) : nullptr;
}

// Adds an item showing `text` whose value string is `value`; its index, or -1.
int AddItem(IxSkinComboBox* combo, const std::u16string& text, const std::u16string& value) {
    const int index = combo->AddString(text);
    if (index < 0)
        return index;
    // The value string sits on the drop list's item, which the interface does not reach. For
    // another kind of combo the item keeps just its text.
    auto* skin = dynamic_cast<CxSkinComboBox*>(combo);
    CxSkinDropList* list = skin ? skin->GetDropList() : nullptr;
    if (CxSkinDropListItem* item = list ? list->GetItem(index) : nullptr)
        item->SetItemString(value);
    return index;
}

// The transparency percentage the window can show; the settings file may hold anything.
int ClampTransparency(int t) {
    // For example 250 becomes 100 and -5 becomes 0.
    return std::clamp(t, 0, 100);
}

}  // namespace app_setting_handler_detail

using namespace app_setting_handler_detail;

CAppSettingHandler::CAppSettingHandler() {
    m_strName = u"AppSettingHandler";
}

// Turns a slider position into a percentage, where a higher position means less transparency.
// Position 9 gives 1, position 8 gives int(2 * 70 / 9) = 15 and position 0 gives 77. As t is
// already whole, the scaling starts at 2.
int CAppSettingHandler::PositionToTransparency(float position) {
    const float d = 10.0f - position;
    int t = int(d);
    if (t > 1.1)
        t = int(d * 70.0f / 9.0f);
    return t;
}

// Any missing link in the chain from services to window to skin object gives null, so callers have
// to test the result.
CxSkinDialog* CAppSettingHandler::MainDialog() {
    IProgramServices* app = GetProgramServices();
    IVistaroMainWindow* window = app ? app->GetMainWindow() : nullptr;
    CxSkinObject* object = window ? window->GetSkinObject() : nullptr;
    return object ? dynamic_cast<CxSkinDialog*>(object) : nullptr;
}

CMainHandler* CAppSettingHandler::MainHandler() {
    CxSkinDialog* dialog = MainDialog();
    IHandler* handler = dialog ? dialog->FindListener() : nullptr;
    return handler ? dynamic_cast<CMainHandler*>(handler) : nullptr;
}

// Changes the setting in memory without saving it; the file is written in ApplyStep.
void CAppSettingHandler::SetMainTransparency(int percent) {
    if (CxSkinDialog* main = MainDialog())
        main->SetTransparency(percent, TRUE);
    if (CAppSettings* s = Settings(GetProgramServices()))
        s->m_nUITransparent = percent;
}

void CAppSettingHandler::Refresh() {
    CAppSettings* settings = Settings(GetProgramServices());
    if (CxSkinCtrl* apply = FindControl(u"Apply"))
        apply->SetEnabled(IsControlEnabled(u"Apply"), FALSE);
    if (CxSkinCtrl* device = FindControl(u"AudioDevice")) {
        FillAudioDeviceList();
        if (IxSkinComboBox* combo = Combo(device))
            combo->SetCurSel(0, TRUE);
        device->SetEnabled(FALSE, FALSE);
    }
    // Without settings the members keep their earlier values, and the controls still show those.
    if (settings)
        m_nTray = settings->m_nSystemTray;
    if (auto* tray = dynamic_cast<CxSkinButton*>(FindControl(u"SystemTray")))
        tray->SetCheck(m_nTray, FALSE);
    if (settings)
        m_nAppliedTransparency = ClampTransparency(settings->m_nUITransparent);
    // Reverses PositionToTransparency: 15 percent gives 9 - int(1.93) = 8, which maps back to 15.
    if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"UITransparent")))
        slider->SetPosition(float(9 - int(9 * m_nAppliedTransparency / 70.0)), FALSE);
    // Must come before FillLanguageList, which selects the item matching m_strLanguage.
    if (settings)
        m_strLanguage = settings->GetLanguage();
    FillLanguageList();
    if (CxSkinCtrl* skin = FindControl(u"Skin")) {
        FillSkinList();
        if (IxSkinComboBox* combo = Combo(skin))
            combo->SetCurSel(0, TRUE);
        skin->SetEnabled(FALSE, FALSE);
    }
    // The setting says whether to show the message and the check box says whether to suppress it,
    // so the value is inverted here and again in ApplyStep.
    if (settings)
        m_nWelcomeOff = settings->m_nWelcomeMsg == 0 ? 1 : 0;
    if (auto* welcome = dynamic_cast<CxSkinButton*>(FindControl(u"DisableWelcomeMsg")))
        welcome->SetCheck(m_nWelcomeOff, FALSE);
}

void CAppSettingHandler::FillLanguageList() {
    IxSkinComboBox* combo = Combo(FindControl(u"MultiLanguage"));
    IProgramServices* app = GetProgramServices();
    // A list that already has items is left alone, so a second Refresh neither duplicates them nor
    // moves the selection.
    if (!combo || !app || combo->GetCount() != 0)
        return;
    int current = -1;
    for (int i = 0; i < kLanguageCount; ++i) {
        const std::u16string name = app->GetLanguageString(kLanguageCodes[i]);
        // A language without a display name is left out, so combo indexes can differ from
        // positions in the table.
        if (name.empty())
            continue;
        const int index = AddItem(combo, name, kLanguageCodes[i]);
        if (index < 0)
            continue;
        if (m_strLanguage == kLanguageCodes[i])
            current = index;
    }
    if (current >= 0)
        combo->SetCurSel(current, TRUE);
}

void CAppSettingHandler::FillAudioDeviceList() {
    IxSkinComboBox* combo = Combo(FindControl(u"AudioDevice"));
    CAppSettings* settings = Settings(GetProgramServices());
    // The list holds just the current setting, as both text and value, or an empty item without
    // settings. Refresh selects it and disables the control.
    if (combo && combo->GetCount() == 0)
        AddItem(combo, settings ? settings->m_strAudioDevice : u"",
                settings ? settings->m_strAudioDevice : u"");
}

void CAppSettingHandler::FillSkinList() {
    IxSkinComboBox* combo = Combo(FindControl(u"Skin"));
    CAppSettings* settings = Settings(GetProgramServices());
    if (combo && combo->GetCount() == 0)
        AddItem(combo, settings ? settings->m_strSkin : u"", settings ? settings->m_strSkin : u"");
}

void CAppSettingHandler::UpdateApplyButton() {
    if (CxSkinCtrl* apply = FindControl(u"Apply")) {
        apply->SetEnabled(IsControlEnabled(u"Apply"), FALSE);
        apply->Redraw(FALSE);
    }
}

// Apply follows m_nChanged; other names, and null, count as enabled.
int CAppSettingHandler::IsControlEnabled(const WCHAR* name) {
    return name && std::u16string(name) == u"Apply" ? m_nChanged : 1;
}

void CAppSettingHandler::ApplyLanguage() {
    // Starting from the current language means that an empty selection changes nothing.
    std::u16string code = m_strLanguage;
    if (IxSkinComboBox* combo = Combo(FindControl(u"MultiLanguage"))) {
        const int selected = combo->GetCurSel();
        if (selected >= 0)
            code = combo->GetItemText(selected);  // the item's value string
    }
    IProgramServices* app = GetProgramServices();
    if (app && code != m_strLanguage) {
        CMainHandler* main = MainHandler();
        CLayerWnd* mainPanel = main ? main->GetPanel() : nullptr;
        // The first pass has to run while the old strings are loaded and the second after
        // LoadLanguage, for this page and, if there is one, the main panel.
        TranslateControls(this, m_pPanel, 0);
        if (mainPanel)
            TranslateControls(main, mainPanel, 0);
        app->LoadLanguage(code);
        TranslateControls(this, m_pPanel, 1);
        if (mainPanel)
            TranslateControls(main, mainPanel, 1);
        if (main) {
            main->GetPanelDeviceList();
            main->GetPanelStatus();
            main->Refresh();
        }
        if (m_pPanel)
            m_pPanel->Invalidate(TRUE);
        if (mainPanel)
            mainPanel->Invalidate(TRUE);
        // Remembered so that applying the same choice again skips the reload.
        m_strLanguage = code;
    }
    if (CAppSettings* s = Settings(GetProgramServices()))
        s->m_strLanguage = m_strLanguage;
}

void CAppSettingHandler::ApplyStep() {
    // The language goes first because it stores its code in the settings, and the single Save
    // below then writes it with the tray, the welcome flag and the transparency already set by the
    // slider.
    ApplyLanguage();
    CAppSettings* s = Settings(GetProgramServices());
    if (!s)
        return;
    s->SetSystemTray(m_nTray);
    s->m_nWelcomeMsg = m_nWelcomeOff == 0 ? 1 : 0;
    s->Save();
}

void CAppSettingHandler::EndWith(int code) {
    CWnd* host = m_pPanel ? m_pPanel->GetHostCWnd() : nullptr;
    // Does nothing when the panel is not hosted by a CDialog.
    if (auto* dialog = host ? dynamic_cast<CDialog*>(host) : nullptr)
        dialog->EndDialog(code);
}

void CAppSettingHandler::OnLeave() {
    if (m_nChanged)
        SetMainTransparency(m_nAppliedTransparency);
}

int CAppSettingHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"BtnWinClose" || n == u"Cancel") {
        // The slider has already changed the main window, so closing without accepting puts back
        // the last applied percentage.
        if (m_nChanged)
            SetMainTransparency(m_nAppliedTransparency);
        EndWith(IDCANCEL);
        return 1;
    }
    if (n == u"OK") {
        // With nothing changed OK just closes, without touching the language or the file.
        if (m_nChanged)
            ApplyStep();
        EndWith(IDOK);
        return 1;
    }
    if (n == u"Apply") {
        // Cleared before UpdateApplyButton, which reads this flag to disable the button.
        m_nChanged = 0;
        UpdateApplyButton();
        ApplyStep();
        // The slider's present position becomes the value to return to, so a later Cancel goes
        // back to this Apply and not to the state at opening.
        if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"UITransparent")))
            m_nAppliedTransparency = PositionToTransparency(float(int(slider->GetPos())));
        return 1;
    }
    if (n == u"SystemTray") {
        m_nChanged = 1;
        UpdateApplyButton();
        // The choice stays in the member until ApplyStep passes it to the settings.
        m_nTray = !m_nTray;
        return 1;
    }
    if (n == u"DisableWelcomeMsg") {
        m_nChanged = 1;
        UpdateApplyButton();
        m_nWelcomeOff = !m_nWelcomeOff;
        return 1;
    }
    return 0;
}

// A selection in any combo counts as a change; the new item is read when the choice is applied.
void CAppSettingHandler::OnSelectionChanged(const WCHAR*, int) {
    m_nChanged = 1;
    UpdateApplyButton();
}

// Any slider marks the page as changed, but only UITransparent is previewed and reported as
// handled. Moving it to 8 shows the main window at 15 percent straight away.
int CAppSettingHandler::OnSliderChanged(const WCHAR* name, float value, int) {
    m_nChanged = 1;
    UpdateApplyButton();
    if (!name || std::u16string(name) != u"UITransparent")
        return 0;
    SetMainTransparency(PositionToTransparency(value));
    return 1;
}
