// The simulated computer's drive for the control program's core, and a way to run code as the
// program itself ("C:\Program Files\Vistaro\Vistaro.exe").
#pragma once

#include <functional>

#include "platform/win32/tests/Win32Fixture.h"

class CoreTest : public Win32Test {
protected:
    // Runs `body` on the main thread of the program and waits for it to end.
    void RunAsProgram(const std::function<void()>& body) {
        HANDLE process =
            HxStartProgram(u"C:\\Program Files\\Vistaro\\Vistaro.exe", u"", [&]() -> DWORD {
                body();
                return 0;
            });
        ASSERT_NE(process, nullptr);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
};
