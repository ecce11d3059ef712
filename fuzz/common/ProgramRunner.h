// The control program's process, started once for a fuzz target's whole run as a test fixture
// would be: each input's work runs on the program's main thread (Run), which waits for it
// between inputs. Starting and ending a program per input was most of an input's work. The
// program keeps its own reference to the libraries it is given, so that a driver link's
// release does not unload and load them again for every input.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <hxwin32.h>
#include <windows.h>

namespace hxfuzz {

class ProgramRunner {
public:
    explicit ProgramRunner(std::initializer_list<const char16_t*> keptLibraries)
        : m_Kept(keptLibraries) {
        m_Process = HxStartProgram(u"C:\\Program Files\\Vistaro\\Vistaro.exe", u"", [this]() -> DWORD {
            for (const char16_t* path : m_Kept)
                LoadLibraryW(path);  // held for the run
            std::unique_lock hold(m_Lock);
            m_Started = true;
            m_Changed.notify_all();
            for (;;) {
                m_Changed.wait(hold, [this] { return bool(m_Job); });
                m_Job();
                m_Job = nullptr;
                m_Changed.notify_all();
            }
        });
        if (!m_Process)
            std::abort();
        std::unique_lock hold(m_Lock);
        m_Changed.wait(hold, [this] { return m_Started; });
    }
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Runs `job` on the program's main thread and returns once it is done.
    void Run(std::function<void()> job) {
        std::unique_lock hold(m_Lock);
        m_Job = std::move(job);
        m_Changed.notify_all();
        m_Changed.wait(hold, [this] { return !m_Job; });
    }

private:
    std::vector<const char16_t*> m_Kept;
    HANDLE m_Process = nullptr;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::function<void()> m_Job;
    bool m_Started = false;
};

}  // namespace hxfuzz
