// The control program's application object: start-up and shutdown, the single running instance,
// its folders, the system-version flag, the settings, the language dictionary, the layout
// controller and the driver link, and the program's message boxes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <afxwin.h>
#include <windows.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/LocaleNames.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/markup/ProfileParser.h"

class ISkinHost;
class CAppSkinHost;
class CQvlController;
class IDriverInstance;
class CxSkinObject;

// Start-up flags from the command line.
enum StartupFlags {
    kStartNoDeviceMessage = 0x01,  // "/d"
    kStartHidden = 0x02,           // "/h"
    kStartDeleteData = 0x04,       // "/u"
    kStartQuit = 0x08,             // "/q"
    kStartFactoryDefault = 0x10,   // "/i"
    kStartWaitForDevice = 0x20,    // "/d" while the driver link was not ready
};
class CWnd;
class IQvlController;

class CVistaroApp : public CWinApp, public IProgramServices, public IProfileParserListener {
public:
    static constexpr const char16_t* kDefaultTitle = u"Tervel Audio Center";
    static constexpr const char16_t* kProgramFileName = u"Tervel Audio Center.exe";

    // The known locales, in the order in which they are tried and read.
    static constexpr int kLocaleCount = 17;
    static const char16_t* const kLocales[kLocaleCount];

    CVistaroApp();
    ~CVistaroApp() override;
    CVistaroApp(const CVistaroApp&) = delete;
    CVistaroApp& operator=(const CVistaroApp&) = delete;

    BOOL InitInstance() override;
    int ExitInstance() override;
    // The flags of the arguments after the program name; each compared whole, case-sensitively.
    static int ParseCommandLine(const std::u16string& commandLine);

    std::u16string GetTitle() const { return m_strTitle; }
    int GetStartupFlags() const { return m_nStartupFlags; }
    void SetStartupFlags(int flags) { m_nStartupFlags = flags; }
    UINT GetInstanceMessage() const { return m_uInstanceMessage; }
    // The single-instance message: the program's file name and the dictionary's title.
    UINT RegisterInstanceMessage();
    int GetScreenDpi() const { return m_nScreenDpi; }
    void SetScreenDpi(int dpi) { m_nScreenDpi = dpi; }
    IDriverInstance* GetDriver() const { return m_pDriver; }
    // Start-up sets it; tests may set their own.
    void SetDriver(IDriverInstance* driver) { m_pDriver = driver; }

    // The fixed messages of a missing device and of an empty jack (never two of a kind at once).
    void ShowDeviceNotExistMessage();
    void ShowDeviceJackEmptyMessage();
    // Deletes the files of the data folder; subfolders and names starting with a dot stay.
    void DeleteDataFiles();

    void InitFolders();
    std::u16string GetCommonDataFolder();
    BOOL IsVistaOrLater() const override { return m_bVista; }

    // Creates the settings object over "setting.ini" of the data folder.
    void CreateSettings();
    CAppSettings* GetSettings() override { return m_pSettings.get(); }

    int LoadLanguage(const std::u16string& locale) override;
    std::u16string GetLanguageString(const std::u16string& key) const override;
    void SetLanguageString(const std::u16string& key, const std::u16string& text);
    std::u16string FindLanguageKey(const std::u16string& text) const;
    bool HasLanguageDictionary() const { return m_pLanguageMap != nullptr; }
    size_t GetLanguageEntryCount() const { return m_pLanguageMap ? m_pLanguageMap->size() : 0; }
    const std::u16string& GetLanguageName() const { return m_strLanguageName; }

    IXmlObject* CreateObject(const WCHAR* tag) override;
    void OnParsed(IXmlObject* root) override;
    void OnError(std::u16string text) override {}

    // A modal message box on `parent`: the type's high nibble picks the icon (0x10 error, 0x30
    // warning, 0x40 question), nonzero low bits ask Yes/No in place of one close button. Returns
    // the button pressed (IDYES 6, IDNO 7, IDOK 1). The program's skinned box below shows it.
    int ShowMessageBox(HWND parent, const std::u16string& text, const std::u16string& title,
                       UINT type) override;
    // Who shows the boxes in place of the program's skinned box (a test's script); empty: the
    // skinned box.
    using MessageBoxPresenter = std::function<int(HWND parent, const std::u16string& text,
                                                  const std::u16string& title, UINT type)>;
    void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
        m_messageBoxPresenter = std::move(presenter);
    }

    void SetMainWindow(IVistaroMainWindow* window) { m_pMainWindow = window; }
    IVistaroMainWindow* GetMainWindow() const override { return m_pMainWindow; }

    // The program's layout controller (not owned), through which its dialogs load their
    // layouts; null until start-up creates it.
    void SetLayoutController(IQvlController* controller) { m_pLayoutController = controller; }
    IQvlController* GetLayoutController() const { return m_pLayoutController; }

    // The program's message box over the layout "DialogMessageBox": the text, title and type
    // reach its handler through the dictionary entries "Message_Text", "Message_Title" and
    // "Message_Type"; the result is the value the handler ends it with.
    INT_PTR ShowMessageBox(CWnd* parent, const std::u16string& text, const std::u16string& title,
                           int type);
    // The fixed message of a missing effects program (never two at once).
    void ShowMissingCplMessage() override;
    // The hint after the noise cancellation is switched on, while the settings ask for it.
    void ShowENCPromptMessage(CWnd* parent) override;

    // The skin library's host over this application (MakeSkinPath, TranslateText, the skin
    // folder).
    ISkinHost* GetSkinHost();

    // Set by the speaker settings after they changed the output terminal type; the main dialog
    // acts on it at the next device arrival.
    int pendingDefaultDevice = 0;
    void RequestDefaultDeviceUpdate() override { pendingDefaultDevice = 1; }
    const std::u16string& GetProgramFolder() const override { return m_strProgramFolder; }
    const std::u16string& GetDataFolder() const override { return m_strDataFolder; }
    const std::u16string& GetSkinFolder() const override { return m_strSkinFolder; }
    const std::u16string& GetProfileFolder() const override { return m_strProfileFolder; }
    std::u16string m_strProgramFolder;
    std::u16string m_strDataFolder;
    std::u16string m_strSkinFolder;
    std::u16string m_strProfileFolder;
    BOOL m_bVista = FALSE;

private:
    std::u16string m_strTitle = kDefaultTitle;
    int m_nScreenDpi = 96;
    int m_nStartupFlags = 0;
    UINT m_uInstanceMessage = 0;
    HANDLE m_hInstanceMutex = nullptr;
    ULONG_PTR m_gdiplusToken = 0;
    IDriverInstance* m_pDriver = nullptr;
    std::unique_ptr<std::map<std::u16string, std::u16string>> m_pLanguageMap;
    std::u16string m_strLanguageName;
    std::unique_ptr<CAppSettings> m_pSettings;
    IVistaroMainWindow* m_pMainWindow = nullptr;
    IQvlController* m_pLayoutController = nullptr;
    bool m_bMissingCplShown = false;
    bool m_bDeviceNotExistShown = false;
    bool m_bJackEmptyShown = false;
    std::unique_ptr<CAppSkinHost> m_pSkinHost;
    MessageBoxPresenter m_messageBoxPresenter;
};

// The application of the calling program; from a thread of no program with one, the first one
// constructed; or null.
CVistaroApp* GetVistaroApp();

// A skin file name: "" and drive paths unchanged, anything else below the skin folder.
std::u16string MakeSkinPath(const std::u16string& name);
// An "ml_" key's text from the dictionary, or the text itself.
std::u16string TranslateText(const std::u16string& text);

// The program's entry: its one application object over the framework's start.
int VistaroProgramMain();
