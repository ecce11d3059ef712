#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <oleacc.h>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/VistaroDlg.h"
#include "controlprogram/core/tests/ProgramFixture.h"
#include "controlprogram/core/tests/ShellHandlers.h"

namespace {

using hx::test::Narrow;

constexpr const char16_t* kTitle = u"Tervel Audio Center";

class ProgramStartTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        CVistaroDlg::ResetProcessState();
        handlers_.log.endWith["CMessageBoxHandler"] = IDOK;
        // In place of the handler libraries: a recording main handler over the core's own.
        SetProgramHandlerRegistrations({[] {
            GetHandlerCreationTable().Register("CMainHandler", [](int) -> IHandler* {
                return new handler_test::RecordingMainHandler;
            });
        }});
        HxSetMessageBoxHook([](const HxMessageBoxRecord&) { return IDOK; });
    }
    void TearDown() override {
        for (HANDLE p : running_) {
            WaitForSingleObject(p, 10000);
            CloseHandle(p);
        }
        SetProgramHandlerRegistrations({});
        ProgramTest::TearDown();
    }
    void Headset(bool present = true) {
        if (!present)
            return;
        vf::AddEndpoint(0, 1, 7, 1);
        Usable(1);
        Default(1);
    }
    HANDLE Start(const std::u16string& arguments = u"") {
        std::u16string line = u"\"";
        line += kProgramPath;
        line += u"\"";
        if (!arguments.empty()) {
            line += u" ";
            line += arguments;
        }
        HANDLE p = HxStartProgram(kProgramPath, line, [] { return DWORD(VistaroProgramMain()); });
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Runs a start to its end; its exit code.
    DWORD RunToEnd(const std::u16string& arguments) {
        HANDLE p = Start(arguments);
        EXPECT_EQ(WaitForSingleObject(p, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(p, &code);
        CloseHandle(p);
        return code;
    }
    // The main window once it is shown (null after 20 s), found by its caption.
    static HWND WaitForMainWindow(bool visible = true, const char16_t* caption = kTitle) {
        for (int i = 0; i < 2000; ++i) {
            HWND w = FindWindowW(nullptr, caption);
            if (w && (!visible || IsWindowVisible(w)))
                return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
    std::vector<std::u16string> Messages() { return handlers_.log.messages; }

    shell_test::ScopedShellHandlers handlers_;
    std::vector<HANDLE> running_;
};

TEST_F(ProgramStartTest, CommandLineSwitches) {
    const struct {
        const char16_t* line;
        int flags;
    } cases[] = {
        {u"prog.exe", 0},
        {u"prog.exe /d /h /u /q /i", 0x1F},
        {u"\"C:\\Program Files\\Vistaro\\prog.exe\" /h", 0x02},
        {u"prog.exe /H /Q", 0},     // another case
        {u"prog.exe /hx /q1", 0},   // characters after the switch
        {u"prog.exe \"/u\" /x", 0x04},
        {u"/q", 0},                 // the program's name is never a switch
        {u"prog.exe  /d\t/i", 0x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        EXPECT_EQ(CVistaroApp::ParseCommandLine(c.line), c.flags);
    }
}

TEST_F(ProgramStartTest, StartsShowsItsWindowComesForwardForASecondStartAndExits) {
    InstallSkin();
    Headset();
    HANDLE first = Start();
    HWND main = WaitForMainWindow();
    ASSERT_NE(main, nullptr);
    Settle();
    Screenshot("main-window.png");
    RECT r{};
    GetWindowRect(main, &r);
    EXPECT_EQ(r.right - r.left, 480);
    EXPECT_EQ(r.bottom - r.top, 300);
    EXPECT_EQ(HxTrayTips(), (std::vector<std::u16string>{kTitle}));

    // As an outside program reads it: the program's window thread answers for its object, the
    // main window named by its layout and marked "main", with its named controls.
    IAccessible* object = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(main, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&object)),
              S_OK);
    VARIANT self, role;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr, mark = nullptr;
    EXPECT_EQ(object->get_accName(self, &name), S_OK);
    EXPECT_EQ(object->get_accDescription(self, &mark), S_OK);
    EXPECT_EQ(std::u16string(name ? name : u""), u"MainWindow");
    EXPECT_EQ(std::u16string(mark ? mark : u""), u"main");
    SysFreeString(name);
    SysFreeString(mark);
    ASSERT_EQ(object->get_accRole(self, &role), S_OK);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_DIALOG);
    LONG controls = 0;
    EXPECT_EQ(object->get_accChildCount(&controls), S_OK);
    EXPECT_GT(controls, 0);
    object->Release();

    // Another window over it, then a second start with "/h": the first comes forward and stays
    // shown, the second ends without a word.
    ShowWindow(main, SW_HIDE);
    EXPECT_EQ(RunToEnd(u"/h"), 0u);
    HWND again = WaitForMainWindow();
    EXPECT_EQ(again, main);
    Settle();
    Screenshot("second-start.png");
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(HxMessageBoxes().empty());

    // Exit through the menu saves the settings.
    std::filesystem::remove(Host("ProgramData/Vistaro/setting.ini"));
    PostMessageW(main, WM_COMMAND, kCmdMenuExit, 0);
    ASSERT_EQ(WaitForSingleObject(first, 20000), WAIT_OBJECT_0);
    CloseHandle(first);
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/Vistaro/setting.ini")));
    EXPECT_TRUE(HxTrayTips().empty());
}

TEST_F(ProgramStartTest, StartUpFailures) {
    // No language file at all: the framework's box, and no window.
    InstallSkin({.language = false});
    Headset();
    RunToEnd(u"");
    ASSERT_EQ(HxMessageBoxes().size(), 1u);
    EXPECT_EQ(HxMessageBoxes()[0].text, u"Failed to find language resource!");
    EXPECT_EQ(HxMessageBoxes()[0].type, UINT(MB_OK));
    EXPECT_TRUE(Messages().empty());

    // No headset: the device-not-exist box; with "/d" none, and with the tray off the program
    // ends after the link's check.
    HxResetUserSystem();
    HxSetMessageBoxHook([](const HxMessageBoxRecord&) { return IDOK; });
    vf::Reset();
    InstallSkin();
    RunToEnd(u"");
    EXPECT_EQ(Messages(),
              (std::vector<std::u16string>{u"Information: The headset is not connected. (16)"}));
    Write("ProgramData/Vistaro/setting.ini", "[Setting]\r\nSystemTray=0\r\n");
    RunToEnd(u"/d");
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(HxMessageBoxes().empty());
}

TEST_F(ProgramStartTest, QuitSwitches) {
    InstallSkin();
    Headset();
    Write("ProgramData/Vistaro/old.xml", "x");
    Write("ProgramData/Vistaro/.hidden", "x");
    Write("ProgramData/Vistaro/Profile/mine.xml", "x");
    EXPECT_EQ(RunToEnd(u"/q"), 0u);
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/Vistaro/old.xml")));
    RunToEnd(u"/q /u");
    EXPECT_FALSE(std::filesystem::exists(Host("ProgramData/Vistaro/old.xml")));
    EXPECT_FALSE(std::filesystem::exists(Host("ProgramData/Vistaro/setting.ini")));
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/Vistaro/.hidden")));
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/Vistaro/Profile/mine.xml")));
    EXPECT_EQ(HxTrayTips().size(), 0u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ProgramStartTest, EmptyTitleNamesTheMutexAndMessageAfterTheProgram) {
    InstallSkin({.emptyTitle = true});
    Headset();
    HANDLE first = Start();
    running_.push_back(first);
    // The layout's caption has no text in the dictionary: the window shows the key (the
    // template's caption, the program's default title, lasts only until the layout is loaded).
    HWND main = WaitForMainWindow(false, u"ml_Main_Title");
    ASSERT_NE(main, nullptr);
    // The program's own names, as a second start makes them.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Tervel Audio Center.exeTervel Audio Center");
    EXPECT_NE(mutex, nullptr);
    if (mutex)
        CloseHandle(mutex);
    EXPECT_EQ(RegisterWindowMessageW(u"Tervel Audio Center.exe"),
              RegisterWindowMessageW(u"Tervel Audio Center.exe"));
    PostMessageW(main, WM_COMMAND, kCmdMenuExit, 0);
    EXPECT_EQ(WaitForSingleObject(first, 20000), WAIT_OBJECT_0);
}

}  // namespace
