// Handlers the shell's tests register in the factory table for the classes that live in the
// handler libraries: each records its refreshes and leaves, and the dialog ones end their
// dialog with a chosen result as soon as they are refreshed.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/tests/SkinFixture.h"

namespace shell_test {

struct HandlerLog {
    std::atomic<int> created{0}, released{0}, refreshed{0}, left{0};
    std::vector<std::string> events;  // "<class> <event>", GUI thread only
    // The message boxes' texts and titles as their handler read them.
    std::vector<std::u16string> messages;
    // Class -> the result its dialog ends with at the first refresh (absent: stays open).
    std::map<std::string, int> endWith;
};

class ShellHandler : public skin_test::TestHandler {
public:
    ShellHandler(std::string className, HandlerLog* log)
        : TestHandler(nullptr), m_className(std::move(className)), m_log(log) {
        ++m_log->created;
    }
    std::u16string& GetName(std::u16string& out) override {
        out.assign(m_className.begin(), m_className.end());
        return out;
    }
    void SetPanel(CLayerWnd* panel) override { m_pPanel = panel; }
    void Refresh() override {
        ++m_log->refreshed;
        m_log->events.push_back(m_className + " Refresh");
        if (m_className == "CMessageBoxHandler") {
            if (CVistaroApp* app = GetVistaroApp()) {
                m_log->messages.push_back(app->GetLanguageString(u"Message_Title") + u": " +
                                          app->GetLanguageString(u"Message_Text") + u" (" +
                                          app->GetLanguageString(u"Message_Type") + u")");
            }
        }
        const auto end = m_log->endWith.find(m_className);
        if (end == m_log->endWith.end() || m_bEnded)
            return;
        m_bEnded = true;
        if (HWND window = m_pPanel ? m_pPanel->GetHostWnd() : nullptr)
            ::PostMessageW(window, WM_COMMAND, WPARAM(end->second), 0);
    }
    void OnLeave() override {
        ++m_log->left;
        m_log->events.push_back(m_className + " OnLeave");
    }
    void Release() override {
        ++m_log->released;
        delete this;
    }

private:
    std::string m_className;
    HandlerLog* m_log;
    CLayerWnd* m_pPanel = nullptr;
    bool m_bEnded = false;
};

// Registers the shell's handler classes for the life of the scope.
class ScopedShellHandlers {
public:
    ScopedShellHandlers() {
        for (const char* name : {"CSystemTrayHandler", "CMessageBoxHandler", "CWelcomeMsgHandler",
                                 "CENCPromptMsgHandler", "CAppSettingHandler"})
            Add(name);
    }
    ~ScopedShellHandlers() { GetHandlerCreationTable().Clear(); }
    ScopedShellHandlers(const ScopedShellHandlers&) = delete;
    ScopedShellHandlers& operator=(const ScopedShellHandlers&) = delete;
    void Add(const std::string& name) {
        GetHandlerCreationTable().Register(
            name, [this, name](int) -> IHandler* { return new ShellHandler(name, &log); });
    }

    HandlerLog log;
};

}  // namespace shell_test
