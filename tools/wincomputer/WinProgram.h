// The control program on the simulated computer as its setup installs it and a user starts
// it: its executable, "Tervel Audio Center.exe", with the program's data in the sandbox's
// "Program Files\Vistaro", started by that file name as a process of its own and ended as a
// session's end ends it. The computer reaches the program only through Win32.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

namespace win_computer {

inline constexpr char kProgramFolder[] = "Program Files/Vistaro";
inline constexpr char16_t kProgramFile[] = u"Tervel Audio Center.exe";
inline constexpr char16_t kProgramImage[] = u"C:\\Program Files\\Vistaro\\Tervel Audio Center.exe";

// The program's executable and its data (layouts, languages, images, test tones, profiles)
// into the program folder of the sandbox (HxSetSandboxRoot). False, with the reason on
// standard error, when a file could not be written.
bool InstallControlProgram();

// Starts an installed program by its file name (CreateProcessW from its folder, the current
// folder the program's), with `arguments` after its quoted name on the command line; the
// process handle, or null with the error on standard error.
HANDLE StartProgram(const std::u16string& image, const std::u16string& arguments);

// Ends a program as the end of the user's session does: each of its top-level windows is asked
// (WM_QUERYENDSESSION) and told (WM_ENDSESSION), then the threads of its windows are given
// WM_QUIT, which ends every message loop. `step` runs between the looks at the process (it
// advances a manual clock); true once the process ended within `steps` of them.
bool EndProgram(HANDLE process, const std::function<void()>& step, int steps);

}  // namespace win_computer
