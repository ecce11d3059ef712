// The gtest fixture of the effect panel tests: scripted devices, the program's application
// object with its folders and settings, the handler library registered in the real factory,
// the panel built from a fixture layout (tests/fixtures) into a headless skinned dialog whose
// handler is a recording main handler, and scripted message boxes.
#pragma once

#include <gdiplus.h>
#include <hxuser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/handlers/effects/EffectHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectTestSupport.h"
#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/SkinHost.h"

namespace effect_test {

struct Panel {
    CVistaroApp* app = nullptr;
    CDriverInstance* link = nullptr;
    CxSkinDialog* dialog = nullptr;
    handler_test::RecordingMainHandler* main = nullptr;
    IHandler* handler = nullptr;

    CxSkinCtrl* Ctrl(const char16_t* name) const { return FindIn(dialog, name); }
    template <class T>
    T* As(const char16_t* name) const {
        return dynamic_cast<T*>(Ctrl(name));
    }
    template <class T>
    T* Handler() const {
        return dynamic_cast<T*>(handler);
    }
    // The main handler's record of changes ("changed NAME FLAG"), emptied.
    std::vector<std::string> TakeChanges() const {
        std::vector<std::string> out;
        for (const std::string& c : main->calls) {
            if (c.rfind("changed ", 0) == 0)
                out.push_back(c);
        }
        main->calls.clear();
        return out;
    }
    // A left click at the control's centre, through the window's messages.
    void Click(const char16_t* name) const {
        CxSkinCtrl* c = Ctrl(name);
        if (!c)
            return;
        RECT r;
        c->GetRectInHost(&r);
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ::SendMessageW(dialog->m_hWnd, WM_MOUSEMOVE, 0, at);
        ::SendMessageW(dialog->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(dialog->m_hWnd, WM_LBUTTONUP, 0, at);
    }
};

class EffectPanelTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        HxResetWindows();
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
        PropertyCopyStore::Destroy();
        devices.Clear();
        devices.Install();
        WriteFixtureImages(
            std::filesystem::path(Host("Program Files/Vistaro/Skin/Vistaro")).string());
        WriteSkin(
            "DesignDictResource.qvl",
            "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
    }
    void TearDown() override {
        ResetQvlControlTable();
        PropertyCopyStore::Destroy();
        Gdiplus::GdiplusShutdown(token_);
        HxResetWindows();
        DriverTest::TearDown();
    }

    void WriteSkin(const std::string& name, const std::string& text) {
        const std::filesystem::path p = Host("Program Files/Vistaro/Skin/Vistaro/" + name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A fixture layout of tests/fixtures into the skin folder.
    void InstallFixture(const std::string& name) {
        const char* source = std::getenv("HX_SOURCE_DIR");
        std::ifstream in(std::string(source ? source : ".") + "/" + fixtureFolder + name);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty()) << name;
        WriteSkin(name, text.str());
    }

    // An active endpoint of that kind with the feature words of the library's feature text.
    void AddDevice(ULONG endpoint, int kind, int flow, ULONG w1, ULONG w2 = 0, ULONG w3 = 0) {
        vf::AddEndpoint(flow, endpoint, kind, 1, flow);
        std::string f =
            std::to_string(w1) + ",0,0,0," + std::to_string(w2) + ",0," + std::to_string(w3);
        Usable(endpoint, u"usb\\vid_1234&pid_abcd", std::u16string(f.begin(), f.end()));
        Default(endpoint);
    }

    // Runs `body` as the program with the panel of the fixture built and the current device
    // chosen by the panel name.
    void WithPanel(const std::string& fixture, const char16_t* canvas,
                   const std::function<void(Panel&)>& body, int w = 620, int h = 340) {
        InstallFixture(fixture);
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            if (prepare)
                prepare(app);
            app.SetMessageBoxPresenter([this](HWND, const std::u16string& text,
                                              const std::u16string& title,
                                              UINT type) { return boxes.Show(text, title, type); });
            SetSkinHost(app.GetSkinHost());
            RegisterEffectHandlers();
            auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            link->RefreshDeviceList();
            link->SelectDeviceByName(canvas);
            Panel p;
            p.app = &app;
            p.link = link;
            p.main = new handler_test::RecordingMainHandler;
            p.dialog = handler_test::OpenSkinnedDialog(p.main, w, h);
            CQvlController* controller = CQvlController::Create();
            std::u16string path = app.m_strSkinFolder;
            path.append(fixture.begin(), fixture.end());
            EXPECT_TRUE(controller->LoadInto(path, p.dialog, nullptr));
            StyleEditControls(p.dialog, app.m_strSkinFolder);
            p.handler = HandlerOf(p.dialog, canvas);
            EXPECT_NE(p.handler, nullptr);
            if (p.handler)
                body(p);
            handler_test::CloseSkinnedDialog(p.dialog);
            controller->Release();
            ReleaseDriverInstance(link);
            GetHandlerCreationTable().Clear();
            GetDefaultSettingWriters() = {};
            SetSkinHost(nullptr);
        });
    }

    // Writes the window's picture to HX_SCREENSHOT_DIR when that is set.
    static void Shot(const Panel& p, const std::string& name) {
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
            HxWindowScreenshot(p.dialog->m_hWnd, std::string(dir) + "/" + name);
    }

    // Changes the stored copy of a property behind the handlers.
    static void SetStored(const std::u16string& kindName, const std::u16string& name, int value) {
        PropertyCopyStore::Get().Write(kindName + u"." + name,
                                       reinterpret_cast<const BYTE*>(&value), 0);
    }

    // Where InstallFixture reads the layouts, from the source tree's root.
    std::string fixtureFolder = "controlprogram/handlers/effects/tests/fixtures/";
    ScriptedDevices devices;
    MessageBoxScript boxes;
    ULONG_PTR token_ = 0;
    using Strings = std::vector<std::string>;
};

}  // namespace effect_test
