// The simulated computer's user mode, for hosts and tests: programs started as processes, the
// system's identity, the built-in system modules. Programs never call these.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

// --- Programs ---------------------------------------------------------------------------------
// Starts a program as a process of the simulated computer: `imagePath` is its Win32 path inside
// the sandbox ("C:\Program Files\...\App.exe"), `commandLine` what GetCommandLineW answers (the
// quoted image path when empty), `entry` runs on the process's main thread and its result is
// the exit code. Answers a process handle of the caller's process (WaitForSingleObject,
// GetExitCodeProcess, CloseHandle), or null with the last error set. Threads a program creates
// belong to it; its handles are closed and its modules freed when its main thread ends.
typedef std::function<DWORD()> HxProgramEntry;
HANDLE HxStartProgram(const std::u16string& imagePath, const std::u16string& commandLine,
                      HxProgramEntry entry);
DWORD HxProcessIdOf(HANDLE process);
// Threads that no program started (the host's own, a test's) belong to the host's process.

// Threads blocked now in a wait of the Win32 calls (waits, sleeps, MsgWaitForMultipleObjects), so a
// test can advance the clock once a waiter has taken its time-out.
size_t HxBlockedWaits();

// --- System identity --------------------------------------------------------------------------
// The Windows version the simulated computer runs: 5.1, 6.0, 6.1, 6.2, 6.3, 10.0, or the
// version-4 family (4.0 NT, 4.10 and 4.90 on the Windows 9x platform). GetVersionExW reports
// 6.2 on 6.3 and 10.0, as for a program without a manifest; RtlGetNtVersionNumbers the truth.
// `servicePack` is the service-pack text (szCSDVersion): "Service Pack 1", or " A " for the
// second edition of 4.10.
void HxSetSystemVersion(DWORD major, DWORD minor, DWORD build,
                        DWORD platformId = VER_PLATFORM_WIN32_NT,
                        const std::u16string& servicePack = u"");
void HxSetSystemLocale(LCID lcid);  // both the system's and the user's; 0x0409 by default
void HxResetSystemIdentity();       // 6.1 build 7601 "Service Pack 1", 0x0409

// --- Built-in system modules ------------------------------------------------------------------
// "kernel32.dll", "ntdll.dll", "D3D9.DLL", "ole32.dll" resolve to built-in modules whose exports
// are a table: a test may replace or (with null) remove an export, and put them all back.
// Any function as an export.
template <typename F>
FARPROC HxExport(F* f) {
    return reinterpret_cast<FARPROC>(f);
}
void HxSetBuiltinExport(const std::u16string& module, const std::string& name, FARPROC proc);
// The module is gone until the reset: loading it fails as for a system without it.
void HxRemoveBuiltinModule(const std::u16string& module);
void HxResetBuiltinExports();

// ntdll's version call, exported by the built-in ntdll.
void RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build);

// --- Files ------------------------------------------------------------------------------------
// Called with the host paths just before a file is renamed over another (MoveFileExW, the
// profile writer), so a test can cut the program off between a save's write and its rename.
// Null takes it away.
typedef void (*HxRenameHook)(const char* from, const char* to);
void HxSetRenameHook(HxRenameHook hook);
