// Test support shared by the handler tests: a handler that records its class and constructor
// argument, and a scope that fills the factory's creation table with such handlers and empties
// it again at its end.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/tests/SkinFixture.h"

namespace handler_test {

// A handler standing for a class the core does not link.
class RecordingHandler : public skin_test::TestHandler {
public:
    RecordingHandler(std::string className, int argument, int* releases)
        : TestHandler(releases), m_className(std::move(className)), m_argument(argument) {}
    std::u16string& GetName(std::u16string& out) override {
        out.assign(m_className.begin(), m_className.end());
        return out;
    }
    const std::string& ClassName() const { return m_className; }
    int Argument() const { return m_argument; }

private:
    std::string m_className;
    int m_argument;
};

// Registers a recording handler for each class name for the life of the scope.
class ScopedRecordingHandlers {
public:
    explicit ScopedRecordingHandlers(const std::vector<std::string>& classNames) {
        for (const std::string& name : classNames)
            Add(name);
    }
    ~ScopedRecordingHandlers() { GetHandlerCreationTable().Clear(); }
    ScopedRecordingHandlers(const ScopedRecordingHandlers&) = delete;
    ScopedRecordingHandlers& operator=(const ScopedRecordingHandlers&) = delete;

    void Add(const std::string& className) {
        GetHandlerCreationTable().Register(className, [this, className](int argument) {
            ++created;
            return new RecordingHandler(className, argument, &releases);
        });
    }
    void Remove(const std::string& className) {
        GetHandlerCreationTable().byClass.erase(className);
    }

    int created = 0;
    int releases = 0;
};

// A main handler that records what the other handlers ask of it.
class RecordingMainHandler : public CMainHandler {
public:
    RecordingMainHandler() { m_strName = u"MainWindow"; }
    void ShowInfoDialog() override { calls.push_back("ShowInfoDialog"); }
    void ShowSettingsDialog() override { calls.push_back("ShowSettingsDialog"); }
    int RestoreWindow() override { return 0; }
    int MinimizeWindow() override { return 0; }
    int CloseWindow() override { return 0; }
    int ShowAsioPanel() override { return 0; }
    void OnDeviceEvent(int mask) override {
        calls.push_back("OnDeviceEvent " + std::to_string(mask));
    }
    using CBaseHandler::OnDeviceEvent;
    HINSTANCE OpenWithShell(const WCHAR*) override { return nullptr; }
    void SwitchSidePanel(int, int) override {}
    void OnPropertyChanged(const WCHAR* key, int flag) override {
        std::string text = "changed ";
        for (const WCHAR* c = key ? key : u"(null)"; *c; ++c)
            text.push_back(char(*c));
        if (beforeChange)
            beforeChange();
        calls.push_back(text + " " + std::to_string(flag));
    }
    // Runs as each change arrives, before it is recorded.
    std::function<void()> beforeChange;
    float GetMasterVolume() override { return 0; }

    std::vector<std::string> calls;
};

// The template of an empty pop-up dialog of 100 x 60.
inline std::vector<WORD> EmptyDialogTemplate() {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(0);
    w.push_back(0);  // no controls
    for (WORD v : {0, 0, 100, 60})
        w.push_back(v);
    w.push_back(0);  // no menu
    w.push_back(0);  // the dialog class
    for (char16_t c : std::u16string(u"Skin"))
        w.push_back(c);
    w.push_back(0);
    return w;
}

// A headless skinned dialog of w x h (not shown), with `handler` bound to it when given.
inline CxSkinDialog* OpenSkinnedDialog(IHandler* handler = nullptr, int w = 300, int h = 200) {
    static const std::vector<WORD> templ = EmptyDialogTemplate();
    auto* d = new CxSkinDialog;
    if (!d->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr)) {
        delete d;
        return nullptr;
    }
    d->SetSurfaceSize(w, h);
    static_cast<IxSkinObject*>(d)->Create();
    if (handler) {
        d->SetListener(handler);
        handler->SetPanel(d);
    }
    return d;
}

inline void CloseSkinnedDialog(CxSkinDialog* d) {
    if (!d)
        return;
    d->DestroyWindow();
    delete d;
}

}  // namespace handler_test
