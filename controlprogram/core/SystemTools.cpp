/*
 * Starts the sound tools through ShellExecuteW and finds out which Windows is running.
 * GetWindowsVersionCode turns the reported version into a small code and asks GetNtVersionNumbers
 * when the report is ambiguous. The volume mixer and the recorder pick their program by that code,
 * while the media player is found by trying two names. Each launch function returns
 * ShellExecuteW's value, where above 32 means started.
 */
#include "controlprogram/core/SystemTools.h"

#include <shellapi.h>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/Utility.h"

namespace system_tools_detail {

typedef void (*PFN_RtlGetNtVersionNumbers)(LPDWORD, LPDWORD, LPDWORD);

HINSTANCE Open(const WCHAR* file, const WCHAR* parameters = nullptr) {
    return ShellExecuteW(nullptr, nullptr, file, parameters, nullptr, SW_SHOWNORMAL);
}

}  // namespace system_tools_detail

using namespace system_tools_detail;

int GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
    HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
    if (!ntdll)
        return 0;
    auto query = reinterpret_cast<PFN_RtlGetNtVersionNumbers>(
        GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
    int found = 0;
    if (query) {
        query(major, minor, build);
        // The upper half holds flags: 0xF0004A64 becomes 0x4A64, build 19044.
        if (build)
            *build &= 0xFFFF;
        found = 1;
    }
    FreeLibrary(ntdll);
    return found;
}

int GetWindowsVersionCode() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return 20;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (version.dwMajorVersion != 4)
            return 20;
        switch (version.dwMinorVersion) {
        case 0:
            return 0;
        case 10:
            // Windows 98 Second Edition reports " A " here, so the second character decides
            // between 2 and 1.
            return version.szCSDVersion[1] == u'A' ? 2 : 1;
        case 90:
            return 3;
        default:
            return 20;
        }
    }
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return 20;
    if (version.dwMajorVersion <= 4)
        return 4;
    if (version.dwMajorVersion == 5)
        return version.dwMinorVersion == 0 ? 5 : 6;
    if (version.dwMajorVersion != 6)
        return 20;
    if (version.dwMinorVersion == 1)
        return 9;
    if (version.dwMinorVersion != 2)
        return 7;
    // 6.2 is what Windows 8 and every later Windows report; ntdll knows which it is.
    DWORD major = 0, minor = 0, build = 0;
    if (!GetNtVersionNumbers(&major, &minor, &build))
        return 7;
    if (major == 6 && minor == 2)
        return 10;
    if (major == 6 && minor == 3)
        return 11;
    if (major == 10 && minor == 0)
        return 12;
    return 7;
}

HINSTANCE LaunchMediaPlayer() {
    HINSTANCE result = Open(u"wmplayer.exe");
    // A value up to 32 is a failure, and only then is the second name tried.
    if (reinterpret_cast<INT_PTR>(result) <= 32)
        result = Open(u"mplayer2.exe");
    return result;
}

HINSTANCE LaunchVolumeMixer() {
    const int code = GetWindowsVersionCode();
    // NT 5.1 gives code 6 and so sndvol32.exe, as does the unknown code 20; NT 6.1 gives 9 and
    // sndvol.exe.
    const bool mixer = code == 7 || code == 9 || code == 10 || code == 11 || code == 12;
    return Open(mixer ? u"sndvol.exe" : u"sndvol32.exe");
}

HINSTANCE LaunchSoundControlPanel() {
    return Open(u"control.exe", u"mmsys.cpl");
}

HINSTANCE LaunchSoundRecorder() {
    const int code = GetWindowsVersionCode();
    // Code 12 starts a recorder from the program's own folder. Code 20 ends at sndrec32.exe, like
    // the codes up to 6.
    if (code == 12) {
        CVistaroApp* app = GetVistaroApp();
        const std::u16string path = FormatString(
            u"%s/SoundRecorder/Recorder.exe", app ? app->m_strProgramFolder.c_str() : u"");
        return Open(path.c_str());
    }
    if (code == 7 || code == 9 || code == 10 || code == 11)
        return Open(u"SoundRecorder.exe");
    return Open(u"sndrec32.exe");
}
