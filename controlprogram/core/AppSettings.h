// The program's own preferences, mirrored from "setting.ini" in the data folder.
#pragma once

#include <string>

#include <windows.h>

class IProgramServices;

class CAppSettings {
public:
    // Defaults first, then whatever the file holds. `program` is the program whose main window
    // the tray setting acts on (none given: the calling program).
    explicit CAppSettings(const std::u16string& filePath, IProgramServices* program = nullptr);

    void Load();
    void Save();
    // Shows or removes the main dialog's tray icon; 0 brings a hidden main window back.
    void SetSystemTray(int value);
    std::u16string GetLanguage() const { return m_strLanguage; }
    const std::u16string& GetFilePath() const { return m_strFilePath; }

    std::u16string m_strAudioDevice;
    std::u16string m_strAsioDriver;
    std::u16string m_strLanguage;
    std::u16string m_strSkin;
    int m_nUITransparent = 1;
    int m_nSystemTray = 1;
    int m_nWelcomeMsg = 1;
    int m_nShowENCPrompt = 1;  // never stored
    int m_nMicInListenToDevice = 0;
    int m_nLineInListenToDevice = 0;
    int m_nAuxInListenToDevice = 0;
    std::u16string m_strLastAPOName;
    int m_nEQIndex = 0;
    int m_nQuarterEQIndex = 0;

private:
    std::u16string m_strFilePath;
    IProgramServices* m_pProgram = nullptr;
};
