/*
 * Starts and ends the control program: it finds the folders, reads the switches, settings and
 * language, lets one instance run, and then shows the main dialog modally. InitInstance depends on
 * its order, as each stage uses what earlier ones set up, and ExitInstance releases whatever part
 * of that was reached. Applications are registered by process id, so that free functions and the
 * skin host can find the current one through GetVistaroApp. Message boxes go to a presenter when
 * one is set and otherwise to a skinned dialog.
 */
#include "controlprogram/core/VistaroApp.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <dbghelp.h>
#include <gdiplus.h>
#include <winreg.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/VistaroDlg.h"
#include "controlprogram/skin/markup/ProfileControl.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/Utility.h"
#include "controlprogram/skin/markup/XmlObject.h"

namespace {

// One application per program of the simulated computer, in construction order.
struct AppRegistry {
    // Guards apps, which constructors, destructors and GetVistaroApp may reach from different
    // threads.
    std::mutex lock;
    std::vector<std::pair<DWORD, CVistaroApp*>> apps;
};
AppRegistry& Apps() {
    // Never deleted, so an application destroyed late at process exit can still take itself out.
    static auto* registry = new AppRegistry;
    return *registry;
}

// The path must end in a backslash, because MakeSureDirectoryPathExists takes anything after the
// last one as a file name. It creates missing parents too. The ANSI copy belongs to this function
// and is freed with delete[].
void MakeFolder(const std::u16string& path) {
    char* ansi = WideToAnsi(path.c_str());
    if (ansi)
        MakeSureDirectoryPathExists(ansi);
    delete[] ansi;
}

}  // namespace

// Connects the skin library to the application without keeping state of its own. The application
// is looked up at each call that needs it, so the host also answers when there is none: an empty
// folder, 96 dots per inch or a null pointer.
class CAppSkinHost final : public ISkinHost {
public:
    std::u16string MakeSkinPath(const std::u16string& name) override {
        // The leading :: picks the free function; without it the method would call itself.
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
        return CMainHandler::CreateHandler(name, GetVistaroApp());
    }
    int GetLogPixels() override {
        CVistaroApp* app = GetVistaroApp();
        return app ? app->GetScreenDpi() : 96;
    }
    void SetContentFrame(IHandler* mainHandler, IxSkinObject* parent, const RECT& frame) override {
        // A handler of another class is ignored, as is one without the profile interface in
        // LoadProfileList.
        if (auto* main = dynamic_cast<CMainHandler*>(mainHandler))
            main->SetContentFrame(parent, frame);
    }
    void LoadProfileList(IHandler* handler, IxSkinObject* parent, const RECT& frame) override {
        if (auto* profile = dynamic_cast<IPanelProfileHandler*>(handler))
            profile->LoadProfileList(parent, frame);
    }
    IQvlController* GetLayoutController() override {
        CVistaroApp* app = GetVistaroApp();
        return app ? app->GetLayoutController() : nullptr;
    }
    CxSkinObject* GetMainSkinObject() override {
        CVistaroApp* app = GetVistaroApp();
        IVistaroMainWindow* main = app ? app->GetMainWindow() : nullptr;
        return main ? main->GetSkinObject() : nullptr;
    }
};

const char16_t* const CVistaroApp::kLocales[kLocaleCount] = {
    u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID", u"it-IT", u"ja-JP", u"ko-KR",
    u"nl-NL", u"pt-PT", u"ru-RU", u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW"};

CVistaroApp::CVistaroApp() : CWinApp(kDefaultTitle) {
    std::lock_guard hold(Apps().lock);
    // The process id is the key by which GetVistaroApp later finds this application.
    Apps().apps.emplace_back(GetCurrentProcessId(), this);
}

CVistaroApp::~CVistaroApp() {
    {
        std::lock_guard hold(Apps().lock);
        auto& apps = Apps().apps;
        apps.erase(std::remove_if(apps.begin(), apps.end(),
                                  [this](const auto& entry) { return entry.second == this; }),
                   apps.end());
    }
    // Only this application's own host is taken down, so another one's stays in place. Without
    // this the global pointer would outlive the host that m_pSkinHost owns. ExitInstance does the
    // same earlier; this covers an application that never got that far.
    if (m_pSkinHost && ::GetSkinHost() == m_pSkinHost.get())
        SetSkinHost(nullptr);
    if (m_hInstanceMutex)
        CloseHandle(m_hInstanceMutex);
}

CVistaroApp* GetVistaroApp() {
    std::lock_guard hold(Apps().lock);
    const auto& apps = Apps().apps;
    if (apps.empty())
        return nullptr;
    const DWORD process = GetCurrentProcessId();
    for (const auto& entry : apps) {
        if (entry.first == process)
            return entry.second;
    }
    // A process without an application of its own gets the one constructed first.
    return apps.front().second;
}

IProgramServices* GetDefaultProgramServices() {
    return GetVistaroApp();
}

// Created on first request and owned by the application, so callers must not delete it or keep it
// longer than the application lives.
ISkinHost* CVistaroApp::GetSkinHost() {
    if (!m_pSkinHost)
        m_pSkinHost = std::make_unique<CAppSkinHost>();
    return m_pSkinHost.get();
}

// The program folder comes first because the skin and profile folders are built on it and
// GetCommonDataFolder falls back to it. All the folder strings end in a backslash, so file names
// are appended directly.
void CVistaroApp::InitFolders() {
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    module[MAX_PATH - 1] = 0;
    m_strProgramFolder = module;
    const size_t cut = m_strProgramFolder.find_last_of(u'\\');
    // Keeps the backslash: for C:\App\x.exe the cut is at 6 and 7 characters remain, C:\App\. A
    // path without a backslash becomes empty.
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
    // True from version 5.3 upwards: 5.2 fails the minor test, while 6.0 passes on the major
    // number alone.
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
    // Counted in bytes, as the registry does, and so compared with sizeof text and not with
    // MAX_PATH.
    DWORD size = 0;
    // The size first; a value of another type or longer than the buffer counts as unreadable.
    if (RegQueryValueExW(key, u"Common AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size <= sizeof text) {
        // The value is read again with its type and size rechecked, since it can change between
        // the two calls. Registry strings need not be terminated, so a zero is put after the bytes
        // received.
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
    // The presenter gets the raw window handle. Without one, the handle is turned into a CWnd for
    // the overload that shows the skinned box, and a null parent stays null.
    if (m_messageBoxPresenter)
        return m_messageBoxPresenter(parent, text, title, type);
    return static_cast<int>(
        ShowMessageBox(parent ? CWnd::FromHandle(parent) : nullptr, text, title, static_cast<int>(type)));
}

// Needs the data folder, so InitFolders must have run.
void CVistaroApp::CreateSettings() {
    m_pSettings = std::make_unique<CAppSettings>(m_strDataFolder + u"setting.ini", this);
}

std::u16string MakeSkinPath(const std::u16string& name) {
    return MakeSkinPath(GetVistaroApp(), name);
}

int CVistaroApp::ParseCommandLine(const std::u16string& commandLine) {
    // Arguments as the C run-time splits them: blanks separate, quotes group.
    std::vector<std::u16string> arguments;
    std::u16string current;
    // any tells an empty quoted argument from a mere gap: x.exe "" /h gives three arguments, while
    // two blanks in a row add none.
    bool quoted = false, any = false;
    for (char16_t c : commandLine) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (any)
                arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        arguments.push_back(current);

    static const struct {
        const char16_t* text;
        int flag;
    } kSwitches[] = {{u"/d", kStartNoDeviceMessage},
                     {u"/h", kStartHidden},
                     {u"/u", kStartDeleteData},
                     {u"/q", kStartQuit},
                     {u"/i", kStartFactoryDefault}};
    int flags = 0;
    // Starts at 1 because argument 0 is the program. Switches must match exactly, including case,
    // and unknown ones are ignored. The flags add up, so /d /h sets both.
    for (size_t i = 1; i < arguments.size(); ++i) {
        for (const auto& s : kSwitches) {
            if (arguments[i] == s.text)
                flags |= s.flag;
        }
    }
    return flags;
}

// Deletes the files directly in the data folder and leaves its subfolders with their contents.
void CVistaroApp::DeleteDataFiles() {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((m_strDataFolder + u"*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        found.cFileName[MAX_PATH - 1] = 0;
        const std::u16string path = m_strDataFolder + found.cFileName;
        // Passes over names that begin with a dot.
        if (path.find(u"\\.") != std::u16string::npos)
            continue;
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// MFC also calls this when InitInstance returns FALSE, so it runs after early exits too and each
// member is tested before it is released.
int CVistaroApp::ExitInstance() {
    if (m_pSettings) {
        // Saved before the data files are deleted; the other way round, /u would leave a newly
        // written setting.ini behind.
        m_pSettings->Save();
        m_pSettings.reset();
    }
    if (m_pLayoutController) {
        m_pLayoutController->Release();
        m_pLayoutController = nullptr;
    }
    if (CProfileControl* profiles = CProfileControl::GetInstance())
        profiles->Release();
    // A second start never got a link: the first program's one stays.
    if (m_pDriver) {
        m_pDriver->Release();
        m_pDriver = nullptr;
    }
    m_pLanguageMap.reset();
    if (m_nStartupFlags & kStartDeleteData)
        DeleteDataFiles();
    // The token is non-zero only after a successful start. The layout controller is released
    // above, before GDI+ goes away.
    if (m_gdiplusToken) {
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
        m_gdiplusToken = 0;
    }
    if (m_pSkinHost && ::GetSkinHost() == m_pSkinHost.get())
        SetSkinHost(nullptr);
    return CWinApp::ExitInstance();
}

// Windows gives the same number to every program that registers the same text, so two starts agree
// on the message. The language must be loaded first, as the title is part of the text.
UINT CVistaroApp::RegisterInstanceMessage() {
    std::u16string name = kProgramFileName;
    name += GetLanguageString(u"ml_Main_Title");
    m_uInstanceMessage = RegisterWindowMessageW(name.c_str());
    return m_uInstanceMessage;
}

BOOL CVistaroApp::InitInstance() {
    InitFolders();
    m_nStartupFlags = ParseCommandLine(GetCommandLineW());
    CreateSettings();
    // The language comes from the settings, hence the order. A failure is told in a plain message
    // box, because the skin is not set up yet.
    if (!LoadLanguage(m_pSettings->GetLanguage())) {
        AfxMessageBox(u"Failed to find language resource!", MB_OK);
        return FALSE;
    }
    const std::u16string title = GetLanguageString(u"ml_Main_Title");
    m_strTitle = title.empty() ? std::u16string(kDefaultTitle) : title;

    // One program at a time: a second start hands its flags to the first and ends.
    RegisterInstanceMessage();
    std::u16string name = kProgramFileName;
    name += m_strTitle;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // The last error must be read directly after CreateMutexW, before another call can replace it.
    // The mutex is never waited on; its existence alone marks a running instance.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        if (HWND first = FindWindowW(nullptr, m_strTitle.c_str())) {
            // A second start is a wish to see the window, so /h is not passed on.
            m_nStartupFlags &= ~kStartHidden;
            SetWindowPos(first, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            PostMessageW(HWND_BROADCAST, m_uInstanceMessage, WPARAM(m_nStartupFlags), 0);
        }
        return FALSE;
    }
    // Kept open until the destructor, since the name exists only while some handle to it is open.
    m_hInstanceMutex = mutex;
    // A save that a crash cut off leaves its temporary beside the file; only the one running
    // instance may take it away.
    RemoveSaveLeftover(m_strDataFolder + u"setting.ini");
    RemoveSaveLeftover(m_strDataFolder + u"Profile.xml");

    // /q alone ends here, /q /u deletes the data files first, and /q together with /i carries on
    // with the start.
    if (m_nStartupFlags & kStartQuit) {
        if (m_nStartupFlags & kStartDeleteData)
            DeleteDataFiles();
        if (!(m_nStartupFlags & kStartFactoryDefault))
            return FALSE;
    }

    AfxEnableControlContainer();
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
    // GetSkinHost here is the member, which creates the host; SetSkinHost makes it the global one.
    // This has to precede the device messages below, which are skinned dialogs.
    SetSkinHost(GetSkinHost());
    // The handler classes, before the first layout or message box names one.
    RegisterProgramHandlers();
    m_pLayoutController = CQvlController::Create();

    m_pDriver = CDriverInstance::GetInstance();
    // With /d a missing device is no error: the program goes on with the waiting flag set.
    // Otherwise the user is told which of the two cases applies and the start ends.
    if (!m_pDriver || m_pDriver->IsReady() != 1) {
        if (m_nStartupFlags & kStartNoDeviceMessage) {
            m_nStartupFlags |= kStartWaitForDevice;
        } else {
            if (m_pDriver && m_pDriver->IsJackEmpty() == 1)
                ShowDeviceJackEmptyMessage();
            else
                ShowDeviceNotExistMessage();
            return FALSE;
        }
    }
    // Applies even when the device is ready: a /d start with the tray setting at 0 ends here.
    if ((m_nStartupFlags & kStartNoDeviceMessage) && m_pSettings->m_nSystemTray == 0)
        return FALSE;

    {
        // The inner block destroys the dialog before InitInstance returns, and m_pMainWnd is
        // cleared first so that it never points at a dead window.
        CVistaroDlg dialog(nullptr);
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    // The program has finished once the modal dialog closes; FALSE keeps MFC from starting its own
    // message loop.
    return FALSE;
}

INT_PTR CVistaroApp::ShowMessageBox(CWnd* parent, const std::u16string& text,
                                    const std::u16string& title, int type) {
    if (m_messageBoxPresenter)
        return m_messageBoxPresenter(parent ? parent->GetSafeHwnd() : nullptr, text, title,
                                     static_cast<UINT>(type));
    // The box has no parameters of its own: text, title and type travel as language strings under
    // fixed names, set before the dialog opens and loads its layout.
    SetLanguageString(u"Message_Text", text);
    SetLanguageString(u"Message_Title", title);
    SetLanguageString(u"Message_Type", FormatString(u"%d", type));
    CUIDialog dialog(CUIDialog::kMessageBoxTemplate, parent);
    dialog.SetLayoutPath(FormatString(u"%s%s.qvl", m_strSkinFolder.c_str(), u"DialogMessageBox"));
    return dialog.DoModal();
}

// The modal box keeps handling messages, so the same report can arrive while it is open; the flag
// drops it instead of stacking a second box. It is cleared afterwards, so a later report shows
// again.
void CVistaroApp::ShowDeviceNotExistMessage() {
    if (m_bDeviceNotExistShown)
        return;
    m_bDeviceNotExistShown = true;
    ShowMessageBox(nullptr, GetLanguageString(u"ml_Main_DeviceNotExist"),
                   GetLanguageString(u"ml_Main_Info"), 16);
    m_bDeviceNotExistShown = false;
}

void CVistaroApp::ShowDeviceJackEmptyMessage() {
    // Has its own flag, so it does not suppress the missing-device message, nor the other way
    // round.
    if (m_bJackEmptyShown)
        return;
    m_bJackEmptyShown = true;
    ShowMessageBox(nullptr, GetLanguageString(u"ml_Main_DeviceJackEmpty"),
                   GetLanguageString(u"ml_Main_Info"), 16);
    m_bJackEmptyShown = false;
}

void CVistaroApp::ShowMissingCplMessage() {
    if (m_bMissingCplShown)
        return;
    m_bMissingCplShown = true;
    ShowMessageBox(nullptr, u"Can't find Halvion CPL.", GetLanguageString(u"ml_Main_Info"), 16);
    m_bMissingCplShown = false;
}

void CVistaroApp::ShowENCPromptMessage(CWnd* parent) {
    // Shows nothing before the settings exist or when the user setting is 0.
    if (!m_pSettings || !m_pSettings->m_nShowENCPrompt)
        return;
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, parent);
    dialog.SetLayoutPath(
        FormatString(u"%s%s.qvl", m_strSkinFolder.c_str(), u"Dialog_ENCPromptMsg"));
    dialog.DoModal();
}

int VistaroProgramMain() {
    // Must exist before AfxWinMain, which works on the constructed application object. It is
    // destroyed after AfxWinMain has returned, so the instance mutex is held until ExitInstance
    // has saved the settings.
    CVistaroApp app;
    return AfxWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
}
