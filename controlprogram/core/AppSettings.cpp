/*
 * Keeps the program's preferences in memory and copies them to and from the "Setting" section of
 * one INI file. Construction sets defaults and loads the file over them; after that the public
 * fields are the working copy, and changes reach the disk only when Save is called. Load and Save
 * each carry their own key tables, so a new stored setting has to be added to both.
 */
#include "controlprogram/core/AppSettings.h"

#include "controlprogram/core/LocaleNames.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/Utility.h"

namespace {

const char16_t kSettingSection[] = u"Setting";

}  // namespace

// Language and skin get their defaults before Load runs, because Load leaves a string alone when
// the file has no value for it.
CAppSettings::CAppSettings(const std::u16string& filePath, IProgramServices* program)
    : m_strLanguage(GetSystemLocaleName()),
      m_strSkin(u"Vistaro"),
      m_strFilePath(filePath),
      m_pProgram(program) {
    Load();
}

void CAppSettings::Load() {
    const WCHAR* file = m_strFilePath.c_str();
    std::u16string* const strings[] = {&m_strAudioDevice, &m_strAsioDriver, &m_strLanguage,
                                       &m_strSkin, &m_strLastAPOName};
    const char16_t* const stringKeys[] = {u"AudioDevice", u"AsioDriver", u"MultiLanguage", u"Skin",
                                          u"LastAPOName"};
    // The two arrays are matched by index, so their order and the count of 5 must change together.
    for (size_t i = 0; i < 5; ++i) {
        WCHAR value[100] = {};
        // A missing or empty value returns 0 and keeps the field. Longer text is cut to 99
        // characters plus the terminator.
        if (GetPrivateProfileStringW(kSettingSection, stringKeys[i], u"", value, 100, file) > 0) {
            value[99] = 0;
            *strings[i] = value;
        }
    }
    struct IntKey {
        const char16_t* key;
        int* field;
        int fallback;
    };
    const IntKey ints[] = {{u"UITransparent", &m_nUITransparent, 1},
                           {u"SystemTray", &m_nSystemTray, 1},
                           {u"WelcomeMsg", &m_nWelcomeMsg, 1},
                           {u"MicInListenToDevice", &m_nMicInListenToDevice, 0},
                           {u"LineInListenToDevice", &m_nLineInListenToDevice, 0},
                           {u"AuxInListenToDevice", &m_nAuxInListenToDevice, 0},
                           {u"EQIndex", &m_nEQIndex, 0},
                           {u"QuarterEQIndex", &m_nQuarterEQIndex, 0}};
    // An absent number is set to its fallback, not left as it was, so a second Load resets it
    // where a string would survive.
    for (const IntKey& k : ints)
        *k.field = int(GetPrivateProfileIntW(kSettingSection, k.key, k.fallback, file));
}

void CAppSettings::Save() {
    const WCHAR* file = m_strFilePath.c_str();
    const struct {
        const char16_t* key;
        const std::u16string* field;
    } strings[] = {{u"AudioDevice", &m_strAudioDevice},
                   {u"AsioDriver", &m_strAsioDriver},
                   {u"MultiLanguage", &m_strLanguage},
                   {u"Skin", &m_strSkin},
                   {u"LastAPOName", &m_strLastAPOName}};
    // An emptied string leaves the file's old value in place.
    for (const auto& s : strings) {
        if (!s.field->empty())
            WritePrivateProfileStringW(kSettingSection, s.key, s.field->c_str(), file);
    }
    const struct {
        const char16_t* key;
        int value;
    } ints[] = {{u"UITransparent", m_nUITransparent},
                {u"SystemTray", m_nSystemTray},
                {u"WelcomeMsg", m_nWelcomeMsg},
                {u"MicInListenToDevice", m_nMicInListenToDevice},
                {u"LineInListenToDevice", m_nLineInListenToDevice},
                {u"AuxInListenToDevice", m_nAuxInListenToDevice},
                {u"EQIndex", m_nEQIndex},
                {u"QuarterEQIndex", m_nQuarterEQIndex}};
    // Numbers are written unconditionally, zero included, since 0 is a real setting here.
    for (const auto& i : ints) {
        const std::u16string text = FormatString(u"%d", i.value);
        WritePrivateProfileStringW(kSettingSection, i.key, text.c_str(), file);
    }
}

// The icon changes first. With 0, a hidden window is restored, as the user would otherwise have
// neither icon nor window to reach the program by. The value is recorded even when there is no
// main window to act on.
void CAppSettings::SetSystemTray(int value) {
    if (value == m_nSystemTray)
        return;
    IProgramServices* program = m_pProgram ? m_pProgram : GetDefaultProgramServices();
    IVistaroMainWindow* main = program ? program->GetMainWindow() : nullptr;
    if (main) {
        main->ShowTrayIcon(value != 0);
        if (value == 0 && !main->IsWindowVisible())
            main->RestoreWindow();
    }
    m_nSystemTray = value;
}
