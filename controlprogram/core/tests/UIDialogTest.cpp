// The program's dialog base: modal runs over layouts of the skin folder (a missing layout, one
// without a handler, one whose handler ends the dialog), the main window's list of open dialogs,
// the text table, and the posted redraw and refresh messages with live, foreign and freed
// controls and handlers.
#include <gtest/gtest.h>

#include <algorithm>

#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"

using handler_test::EmptyDialogTemplate;
using skin_test::TestControl;

namespace ui_dialog_test {

// A dialog handler that records its refreshes and what its dialog's opener left for it, and
// ends the dialog with IDOK at its first refresh.
class EndingHandler : public CBaseHandler {
public:
    // The counter belongs to the fixture and so outlives the handler, which is gone by the time a
    // modal run returns.
    explicit EndingHandler(int* refreshes) : m_pRefreshes(refreshes) {}
    void Refresh() override {
        // Counted before the dialog is looked up, so a refresh without a panel or a hosting dialog
        // shows up too.
        ++*m_pRefreshes;
        CWnd* host = m_pPanel ? m_pPanel->GetHostCWnd() : nullptr;
        auto* dialog = host ? DYNAMIC_DOWNCAST(CUIDialog, host) : nullptr;
        if (!dialog)
            return;
        seen = dialog->GetControlText(u"Value");
        // Runs while the dialog is still open, which lets a test look at state that is gone after
        // the modal run.
        if (onRefresh)
            onRefresh(dialog);
        // Posted rather than handled at once, so this refresh returns before the dialog starts to
        // close.
        dialog->PostMessage(WM_COMMAND, IDOK, 0);
    }
    // Static because the test never holds the handler: the creation table makes it, and it
    // disappears with its dialog.
    static inline std::u16string seen;
    static inline std::function<void(CUIDialog*)> onRefresh;

private:
    int* m_pRefreshes;
};

// A panel handler that counts its refreshes.
class CountingHandler : public CBaseHandler {
public:
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

// A control that counts its redraws.
class RedrawCounter : public TestControl {
public:
    void Redraw(BOOL full) override {
        ++redraws;
        TestControl::Redraw(full);
    }
    int redraws = 0;
};

// The application's main window while the main dialog is not there: its list of open dialogs.
class TestMainWindow : public CUIDialog, public IVistaroMainWindow {
public:
    // Carries the main dialog's template number, though the test creates its window from an empty
    // template in memory.
    TestMainWindow() : CUIDialog(kMainDialogTemplate, nullptr) {}
    void ShowTrayIcon(BOOL) override {}
    BOOL IsWindowVisible() override { return TRUE; }
    void RestoreWindow() override {}
    void AddChildDialog(CUIDialog* dialog) override {
        log.push_back("add");
        children.push_back(dialog);
    }
    void RemoveChildDialog(CUIDialog* dialog) override {
        log.push_back("remove");
        children.erase(std::remove(children.begin(), children.end(), dialog), children.end());
    }
    std::vector<CUIDialog*> children;
    // Keeps the history that the list of children loses: after a run that list is empty again,
    // whether or not a dialog ever joined it.
    std::vector<std::string> log;
};

class UIDialogTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        HxResetWindows();
        Write("Program Files/Vistaro/Skin/Vistaro/DesignDictResource.qvl",
              "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
        Write("Program Files/Vistaro/Skin/Vistaro/DialogMessageBox.qvl",
              "<Window Name=\"DialogMessageBox\" Width=\"160\" Height=\"80\">"
              "<TextBlock Name=\"Message\" Left=\"10\" Top=\"10\" Width=\"140\" Height=\"20\" "
              "Text=\"Settings saved.\" Foreground=\"Black\" FontSize=\"10\"/></Window>");
        Write("Program Files/Vistaro/Skin/Vistaro/NoHandler.qvl",
              "<Window Name=\"NobodyKnowsThis\" Width=\"160\" Height=\"80\"/>");
        // The factory rows lead from a layout's window name to a class name. Registering the
        // test's handler under that class name makes the program's own lookup produce it when the
        // layout is loaded.
        const int row = handler_factory::FindFactoryRow(u"DialogMessageBox");
        ASSERT_GE(row, 0);
        int count = 0;
        m_strClass = handler_factory::GetFactoryRows(&count)[row].className;
        GetHandlerCreationTable().Register(
            m_strClass, [this](int) -> IHandler* { return new EndingHandler(&refreshes); });
    }
    void TearDown() override {
        // The registered function holds this fixture's pointer, so it must be gone from the table
        // before the fixture is.
        GetHandlerCreationTable().Clear();
        HxResetWindows();
        DriverTest::TearDown();
    }
    // Runs `body` as the program with its folders, skin host and layout controller.
    void WithProgram(const std::function<void(CVistaroApp&)>& body) {
        RunAsProgram([&] {
            CVistaroApp app;
            // Comes first because it sets the skin folder from which Run builds its layout paths.
            app.InitFolders();
            SetSkinHost(app.GetSkinHost());
            CQvlController* controller = CQvlController::Create();
            ASSERT_TRUE(controller && controller->HasParser());
            app.SetLayoutController(controller);
            body(app);
            // The application lets go of the controller before the last reference is released.
            app.SetLayoutController(nullptr);
            controller->Release();
            SetSkinHost(nullptr);
        });
    }
    static INT_PTR Run(CVistaroApp& app, const char16_t* layout, UINT templ = 201,
                       const std::u16string& value = u"") {
        // The dialog lives only for this call, so whatever a test wants from it must be caught by
        // the handler during the run.
        CUIDialog dialog(templ, nullptr);
        std::u16string path = app.m_strSkinFolder;
        path += layout;
        path += u".qvl";
        dialog.SetLayoutPath(path);
        // An empty value leaves the table without the entry, and reading it then gives an empty
        // string as well.
        if (!value.empty())
            dialog.SetControlText(u"Value", value);
        return dialog.DoModal();
    }
    std::string m_strClass;
    int refreshes = 0;
};

TEST_F(UIDialogTest, ModalRunsEndByTheHandlerOrCancelWhenTheLayoutFailsOrBindsNone) {
    WithProgram([&](CVistaroApp& app) {
        // No main window yet: no list to join; the handler refreshes once and ends the run.
        EXPECT_EQ(Run(app, u"DialogMessageBox", 200, u"7"), IDOK);
        EXPECT_EQ(refreshes, 1);
        EXPECT_EQ(EndingHandler::seen, u"7");
        EXPECT_EQ(Run(app, u"Missing"), IDCANCEL);
        EXPECT_EQ(Run(app, u"NoHandler"), IDCANCEL);
        // Still 1: neither of the two cancelled runs reached the handler.
        EXPECT_EQ(refreshes, 1);
        // No controller: nothing can be loaded.
        IQvlController* controller = app.GetLayoutController();
        app.SetLayoutController(nullptr);
        EXPECT_EQ(Run(app, u"DialogMessageBox"), IDCANCEL);
        // Put back because the dialog shown next needs it to load its layout.
        app.SetLayoutController(controller);
        // Opened without a modal run: the layout is there, drawn at once.
        {
            CUIDialog shown(200, nullptr);
            shown.SetLayoutPath(app.m_strSkinFolder + u"DialogMessageBox.qvl");
            ASSERT_TRUE(shown.Create(200, nullptr));
            shown.ShowWindow(SW_SHOWNA);
            ASSERT_NE(CBaseHandler::FindControlIn(&shown, u"Message"), nullptr);
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
                HxWindowScreenshot(shown.m_hWnd, std::string(dir) + "/ui_dialog_message.png");
            shown.DestroyWindow();
        }
        // An empty layout path loads nothing and leaves the dialog to its opener.
        CUIDialog plain(201, nullptr);
        auto templ = EmptyDialogTemplate();
        ASSERT_TRUE(plain.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
        MSG msg;
        // Looks without removing: no command is waiting, so an empty path isn't treated like a
        // failed layout, which would cancel the dialog.
        EXPECT_FALSE(PeekMessageW(&msg, plain.m_hWnd, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
        plain.DestroyWindow();
    });
}

TEST_F(UIDialogTest, OpenDialogsJoinTheMainWindowsListButTheMainWindowItselfDoesNot) {
    WithProgram([&](CVistaroApp& app) {
        TestMainWindow main;
        // Set before the window is created, so the main window could have joined its own list; the
        // empty log shows that it didn't.
        app.SetMainWindow(&main);
        auto templ = EmptyDialogTemplate();
        ASSERT_TRUE(main.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
        EXPECT_TRUE(main.log.empty());
        std::vector<CUIDialog*> during;
        // Copies the list in mid-run, since the dialog has left it by the time Run returns.
        EndingHandler::onRefresh = [&](CUIDialog*) { during = main.children; };
        EXPECT_EQ(Run(app, u"DialogMessageBox"), IDOK);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(main.children.empty());
        EXPECT_EQ(Run(app, u"Missing"), IDCANCEL);
        // The second pair comes from the run with the missing layout: a dialog that cancels itself
        // still joins and leaves.
        EXPECT_EQ(main.log, (std::vector<std::string>{"add", "remove", "add", "remove"}));
        main.DestroyWindow();
        // Destroying the main window adds no "remove", to match the "add" it never had.
        EXPECT_EQ(main.log.size(), 4u);
        app.SetMainWindow(nullptr);
    });
}

TEST_F(UIDialogTest, ControlTextsAndRefreshInPlace) {
    WithProgram([&](CVistaroApp&) {
        CUIDialog dialog(201, nullptr);
        EXPECT_EQ(dialog.GetControlText(u"Never"), u"");
        dialog.SetControlText(u"A", u"1");
        dialog.SetControlText(u"A", u"2");
        dialog.SetControlText(u"B", u"3");
        EXPECT_EQ(dialog.GetControlText(u"A"), u"2");
        dialog.ClearControlTexts();
        EXPECT_EQ(dialog.GetControlText(u"B"), u"");
        // The list is handed out by reference, so what a caller adds is there at the next call.
        dialog.GetStringList().push_back(u"Profile 1");
        EXPECT_EQ(dialog.GetStringList().size(), 1u);

        auto templ = EmptyDialogTemplate();
        ASSERT_TRUE(dialog.CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
        // Refresh shows a visible dialog again in its place but must not bring up a hidden one.
        dialog.Refresh();  // hidden: stays hidden
        EXPECT_FALSE(::IsWindowVisible(dialog.m_hWnd));
        ::SetWindowPos(dialog.m_hWnd, nullptr, 30, 40, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        RECT before{}, after{};
        ::GetWindowRect(dialog.m_hWnd, &before);
        dialog.Refresh();
        ::GetWindowRect(dialog.m_hWnd, &after);
        EXPECT_TRUE(::IsWindowVisible(dialog.m_hWnd));
        EXPECT_EQ(std::vector<LONG>({before.left, before.top, before.right, before.bottom}),
                  std::vector<LONG>({after.left, after.top, after.right, after.bottom}));
        dialog.DestroyWindow();
    });
}

TEST_F(UIDialogTest, PostedMessagesReachOnlyLiveControlsAndBoundHandlers) {
    WithProgram([&](CVistaroApp&) {
        auto templ = EmptyDialogTemplate();
        // Two dialogs are needed to tell the two redraw messages apart: one is limited to the
        // receiver's own controls, the other reaches those of any open dialog.
        CUIDialog a(201, nullptr), b(201, nullptr);
        for (CUIDialog* d : {&a, &b}) {
            ASSERT_TRUE(d->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
            d->SetSurfaceSize(100, 60);
            static_cast<IxSkinObject*>(d)->Create();
        }
        auto* own = TestControl::Make(&a, 0, 0, 10, 10, new RedrawCounter);
        auto* other = TestControl::Make(&b, 0, 0, 10, 10, new RedrawCounter);
        auto* gone = TestControl::Make(&b, 20, 0, 10, 10, new RedrawCounter);
        // The cast comes before the conversion to a number because the receiver turns the number
        // back into a CLayerWnd pointer, and with several base classes that address can differ
        // from the control's own.
        auto as = [](TestControl* c) { return WPARAM(static_cast<CLayerWnd*>(c)); };
        auto counts = [&] {
            return std::vector<int>{static_cast<RedrawCounter*>(own)->redraws,
                                    static_cast<RedrawCounter*>(other)->redraws};
        };
        // Sent rather than posted, so each result can be checked on the next line.
        a.SendMessage(UWM_REDRAW_OWN_LAYER, as(own), 0);
        a.SendMessage(UWM_REDRAW_OWN_LAYER, as(other), 0);  // another dialog's: nothing
        EXPECT_EQ(counts(), (std::vector<int>{1, 0}));
        a.SendMessage(UWM_REDRAW_LAYER, as(other), 0);  // any open dialog's control
        // A zero pointer is ignored.
        a.SendMessage(UWM_REDRAW_LAYER, 0, 0);
        EXPECT_EQ(counts(), (std::vector<int>{1, 1}));
        // Taken while the control still exists; from the delete on it is just a number, as in a
        // message that waited in the queue too long.
        const WPARAM freed = as(gone);
        b.RemoveChild(gone);  // as a replaced panel's controls go
        delete gone;
        a.SendMessage(UWM_REDRAW_LAYER, freed, 0);  // freed since the post: not touched
        a.SendMessage(UWM_REDRAW_OWN_LAYER, freed, 0);
        // The check has to answer from the pointer's value alone, since the object behind it is
        // gone.
        EXPECT_FALSE(CUIDialog::IsLiveLayer(reinterpret_cast<CLayerWnd*>(freed)));
        EXPECT_TRUE(CUIDialog::IsLiveLayer(static_cast<CLayerDialog*>(&b)));

        auto* bound = new CountingHandler;
        // The handler is tied both ways: the dialog knows it as its listener, and it knows the
        // dialog as its panel.
        a.SetListener(bound);
        bound->SetPanel(&a);
        a.SendMessage(UWM_REFRESH_HANDLER, WPARAM(static_cast<IHandler*>(bound)), 0);
        EXPECT_EQ(bound->refreshes, 1);
        auto* released = new CountingHandler;
        released->SetPanel(&b);
        const WPARAM stale = WPARAM(static_cast<IHandler*>(released));
        // The number was saved before the release, so the message below carries a handler that no
        // longer exists; the count must stay at 1.
        released->Release();
        a.SendMessage(UWM_REFRESH_HANDLER, stale, 0);
        a.SendMessage(UWM_REFRESH_HANDLER, 0, 0);
        EXPECT_EQ(bound->refreshes, 1);

        // A control of a dialog that has closed is not redrawn either.
        const WPARAM closed = as(other);
        b.DestroyWindow();
        a.SendMessage(UWM_REDRAW_LAYER, closed, 0);
        a.DestroyWindow();
    });
}

}  // namespace ui_dialog_test
