#include "controlprogram/core/VistaroApp.h"

#include <dbghelp.h>
#include <winreg.h>

#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/XmlObject.h"

namespace {

CVistaroApp* g_pVistaroApp = nullptr;

void MakeFolder(const std::u16string& path) {
    char* ansi = WideToAnsi(path.c_str());
    if (ansi)
        MakeSureDirectoryPathExists(ansi);
    delete[] ansi;
}

}  // namespace

class CAppSkinHost final : public ISkinHost {
public:
    std::u16string MakeSkinPath(const std::u16string& name) override {
        return ::MakeSkinPath(name);
    }
    std::u16string TranslateText(const std::u16string& text) override {
        return ::TranslateText(text);
    }
    std::u16string GetSkinFolder() override {
        CVistaroApp* app = GetVistaroApp();
        return app ? app->m_strSkinFolder : std::u16string();
    }
    IHandler* CreateHandler(const std::u16string& name) override {
        return CMainHandler::CreateHandler(name);
    }
    void SetContentFrame(IHandler* mainHandler, IxSkinObject* parent, const RECT& frame) override {
        if (auto* main = dynamic_cast<CMainHandler*>(mainHandler))
            main->SetContentFrame(parent, frame);
    }
    IQvlController* GetLayoutController() override {
        CVistaroApp* app = GetVistaroApp();
        return app ? app->GetLayoutController() : nullptr;
    }
};

const char16_t* const CVistaroApp::kLocales[kLocaleCount] = {
    u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID", u"it-IT", u"ja-JP", u"ko-KR",
    u"nl-NL", u"pt-PT", u"ru-RU", u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW"};

CVistaroApp::CVistaroApp() {
    if (!g_pVistaroApp)
        g_pVistaroApp = this;
}

CVistaroApp::~CVistaroApp() {
    if (g_pVistaroApp == this)
        g_pVistaroApp = nullptr;
    if (m_pSkinHost && ::GetSkinHost() == m_pSkinHost.get())
        SetSkinHost(nullptr);
}

CVistaroApp* GetVistaroApp() {
    return g_pVistaroApp;
}

ISkinHost* CVistaroApp::GetSkinHost() {
    if (!m_pSkinHost)
        m_pSkinHost = std::make_unique<CAppSkinHost>();
    return m_pSkinHost.get();
}

void CVistaroApp::InitFolders() {
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    module[MAX_PATH - 1] = 0;
    m_strProgramFolder = module;
    const size_t cut = m_strProgramFolder.find_last_of(u'\\');
    m_strProgramFolder.resize(cut == std::u16string::npos ? 0 : cut + 1);

    m_strDataFolder = GetCommonDataFolder();
    m_strDataFolder += u"Vistaro\\";
    MakeFolder(m_strDataFolder);
    MakeFolder(m_strDataFolder + u"Profile\\");
    MakeFolder(m_strDataFolder + u"EffectPlugins\\");

    m_strSkinFolder = FormatString(u"%sSkin\\", m_strProgramFolder.c_str());
    m_strSkinFolder += u"Vistaro\\";
    m_strProfileFolder = m_strProgramFolder + u"profile\\";

    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    m_bVista = FALSE;
    if (GetVersionExW(&version) &&
        (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion > 2)))
        m_bVista = TRUE;
}

std::u16string CVistaroApp::GetCommonDataFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return m_strProgramFolder;
    WCHAR text[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = 0;
    // The size first; a value of another type or longer than the buffer counts as unreadable.
    if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size <= sizeof text) {
        DWORD got = sizeof text;
        if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<BYTE*>(text),
                             &got) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || got > sizeof text)
            text[0] = 0;
        else if (got / sizeof(WCHAR) < MAX_PATH)
            text[got / sizeof(WCHAR)] = 0;
    }
    text[MAX_PATH - 1] = 0;
    RegCloseKey(key);

    const std::u16string value = text;
    const size_t percent = value.find(u'%');
    if (percent != std::u16string::npos && value.find(u'%', percent + 1) == std::u16string::npos)
        return m_strProgramFolder;
    return value + u"\\";
}

int CVistaroApp::ShowMessageBox(HWND parent, const std::u16string& text,
                                const std::u16string& title, UINT type) {
    if (m_messageBoxPresenter)
        return m_messageBoxPresenter(parent, text, title, type);
    return static_cast<int>(
        ShowMessageBox(parent ? CWnd::FromHandle(parent) : nullptr, text, title, static_cast<int>(type)));
}

void CVistaroApp::CreateSettings() {
    m_pSettings = std::make_unique<CAppSettings>(m_strDataFolder + u"setting.ini");
}

std::u16string MakeSkinPath(const std::u16string& name) {
    if (name.empty() || (name.size() > 1 && name[1] == u':'))
        return name;
    CVistaroApp* app = GetVistaroApp();
    return app ? app->m_strSkinFolder + name : name;
}

INT_PTR CVistaroApp::ShowMessageBox(CWnd* parent, const std::u16string& text,
                                    const std::u16string& title, int type) {
    if (m_messageBoxPresenter)
        return m_messageBoxPresenter(parent ? parent->GetSafeHwnd() : nullptr, text, title,
                                     static_cast<UINT>(type));
    SetLanguageString(u"Message_Text", text);
    SetLanguageString(u"Message_Title", title);
    SetLanguageString(u"Message_Type", FormatString(u"%d", type));
    CUIDialog dialog(CUIDialog::kMessageBoxTemplate, parent);
    dialog.SetLayoutPath(FormatString(u"%s%s.qvl", m_strSkinFolder.c_str(), u"DialogMessageBox"));
    return dialog.DoModal();
}

void CVistaroApp::ShowMissingCplMessage() {
    if (m_bMissingCplShown)
        return;
    m_bMissingCplShown = true;
    ShowMessageBox(nullptr, u"Can't find Halvion CPL.", GetLanguageString(u"ml_Main_Info"), 16);
    m_bMissingCplShown = false;
}

void CVistaroApp::ShowENCPromptMessage(CWnd* parent) {
    if (!m_pSettings || !m_pSettings->m_nShowENCPrompt)
        return;
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, parent);
    dialog.SetLayoutPath(
        FormatString(u"%s%s.qvl", m_strSkinFolder.c_str(), u"Dialog_ENCPromptMsg"));
    dialog.DoModal();
}
