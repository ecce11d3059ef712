// What the program's parts ask of the program: its settings and language, its folders, its
// message boxes and its main window. The application serves it; a part is handed the services
// instead of reaching for the application, so it needs no more of the program than this.
#pragma once

#include <string>

#include <windows.h>

class CAppSettings;
class CUIDialog;
class CWnd;
class CxSkinObject;

// What the program's parts need of its main window while it is there.
class IVistaroMainWindow {
public:
    virtual void ShowTrayIcon(BOOL show) = 0;
    virtual BOOL IsWindowVisible() = 0;
    // Shows the window as with SW_RESTORE.
    virtual void RestoreWindow() = 0;
    // The main dialog's skin object, through which layouts reach the main handler.
    virtual CxSkinObject* GetSkinObject() { return nullptr; }
    // The list of the program's open dialogs (other than the main window), in opening order.
    virtual void AddChildDialog(CUIDialog* dialog) = 0;
    virtual void RemoveChildDialog(CUIDialog* dialog) = 0;

protected:
    ~IVistaroMainWindow() = default;
};

class IProgramServices {
public:
    // The settings over "setting.ini" (null before start-up creates them).
    virtual CAppSettings* GetSettings() = 0;
    // The current language's text of a key ("" when there is none).
    virtual std::u16string GetLanguageString(const std::u16string& key) const = 0;
    // Reads the dictionary of a locale; nonzero when one was read.
    virtual int LoadLanguage(const std::u16string& locale) = 0;
    virtual BOOL IsVistaOrLater() const = 0;

    // The program's folders as start-up set them (empty before).
    virtual const std::u16string& GetProgramFolder() const = 0;
    virtual const std::u16string& GetDataFolder() const = 0;
    virtual const std::u16string& GetSkinFolder() const = 0;
    virtual const std::u16string& GetProfileFolder() const = 0;

    // A modal message box on `parent` (the type as the application's ShowMessageBox takes it);
    // the button pressed.
    virtual int ShowMessageBox(HWND parent, const std::u16string& text, const std::u16string& title,
                               UINT type) = 0;
    // The fixed message of a missing effects program (never two at once).
    virtual void ShowMissingCplMessage() = 0;
    // The hint after the noise cancellation is switched on, while the settings ask for it.
    virtual void ShowENCPromptMessage(CWnd* parent) = 0;
    // The main window while it is there, else null.
    virtual IVistaroMainWindow* GetMainWindow() const = 0;
    // The default device follows the output terminal at the next device arrival.
    virtual void RequestDefaultDeviceUpdate() = 0;

protected:
    ~IProgramServices() = default;
};

// A skin file name: "" and drive paths unchanged, anything else below the skin folder (without
// services: unchanged).
inline std::u16string MakeSkinPath(const IProgramServices* services, const std::u16string& name) {
    if (!services || name.empty() || (name.size() > 1 && name[1] == u':'))
        return name;
    return services->GetSkinFolder() + name;
}

// An "ml_" key's text from the services' dictionary, or the text itself (also without services).
inline std::u16string TranslateText(const IProgramServices* services, const std::u16string& text) {
    if (!services || text.size() < 3 || text.compare(0, 3, u"ml_") != 0)
        return text;
    const std::u16string found = services->GetLanguageString(text);
    return found.empty() ? text : found;
}

// The services of the calling program, for a part that was given none (a handler built outside
// the factory); null when no program runs.
IProgramServices* GetDefaultProgramServices();
