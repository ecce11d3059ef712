/*
 * Installs the control program into the sandbox, starts it through CreateProcessW and ends it
 * through window and thread messages. InstallControlProgram has to run first, since StartProgram
 * launches an image already on the simulated drive. The process handle StartProgram returns is
 * what EndProgram waits on, and it stays the caller's to close afterwards.
 */
#include "tools/wincomputer/WinProgram.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <hxuser.h>
#include <hxwin32.h>
#include <wdk/hxkernel.h>

namespace win_computer {

namespace fs = std::filesystem;

bool InstallControlProgram() {
    const std::string root = HxSandboxRoot();
    if (root.empty()) {
        fprintf(stderr, "the control program needs a simulated drive\n");
        return false;
    }
    const fs::path folder = fs::path(root) / kProgramFolder;
    std::error_code e;
    fs::create_directories(folder, e);
    // Existing files are overwritten, so installing again into the same sandbox works.
    fs::copy(HX_CONTROL_PROGRAM_DATA, folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, e);
    if (e) {
        fprintf(stderr, "the control program's data could not be installed: %s\n",
                e.message().c_str());
        return false;
    }
    // Linked when the build tree shares the sandbox's file system, copied otherwise.
    const fs::path image = folder / fs::path(std::u16string(kProgramFile));
    fs::remove(image, e);
    if (link(HX_CONTROL_PROGRAM_IMAGE, image.c_str()) != 0 &&
        !fs::copy_file(HX_CONTROL_PROGRAM_IMAGE, image, e)) {
        fprintf(stderr, "the control program's executable %s could not be installed: %s\n",
                HX_CONTROL_PROGRAM_IMAGE, e.message().c_str());
        return false;
    }
    return true;
}

HANDLE StartProgram(const std::u16string& image, const std::u16string& arguments) {
    // The quotes keep a path with spaces, such as one under "Program Files", together as the first
    // argument.
    std::u16string line = u"\"" + image + u"\"";
    if (!arguments.empty())
        line += u" " + arguments;
    // Keeps the last backslash: "C:\Dir\App.exe" gives "C:\Dir\".
    const std::u16string folder = image.substr(0, image.find_last_of(u'\\') + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &started)) {
        fprintf(stderr, "the program %s did not start (error %u)\n",
                fs::path(image).string().c_str(), unsigned(GetLastError()));
        return nullptr;
    }
    // Only the process handle is handed out; closing the thread's handle does not stop the thread.
    CloseHandle(started.hThread);
    return started.hProcess;
}

bool EndProgram(HANDLE process, const std::function<void()>& step, int steps) {
    const DWORD pid = HxProcessIdOf(process);
    std::set<DWORD> threads;
    for (HWND w : HxTopLevelWindows(pid)) {
        DWORD_PTR answer = 0;
        // The answer is not looked at: WM_ENDSESSION follows even when a window refuses. Each send
        // waits at most 5000 ms, so a stuck window cannot block the end forever.
        SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                            &answer);
        SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                            &answer);
    }
    for (int i = 0; i < steps; ++i) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return true;
        // Windows made since (a message box of the session's end) end with their threads too.
        for (HWND w : HxTopLevelWindows(pid)) {
            const DWORD thread = GetWindowThreadProcessId(w, nullptr);
            // A thread gets WM_QUIT when first seen and again at every hundredth look (i = 0, 100,
            // 200), in case a nested message loop used up the earlier one.
            if (threads.insert(thread).second || i % 100 == 0)
                PostThreadMessageW(thread, WM_QUIT, 0, 0);
        }
        step();
    }
    // Catches a process that ended during the last step; with `steps` 0 this is the only look.
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

}  // namespace win_computer
