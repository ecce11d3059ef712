// The panel handler base on the scripted driver, in headless skinned dialogs: controls by name
// and by id, the main and warning content, the requests to the main window, the speaker mute
// button, the effect switch-off functions and the stop of the speaker test on a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/tests/DriverFixture.h"
#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using handler_test::CloseSkinnedDialog;
using handler_test::OpenSkinnedDialog;
using handler_test::RecordingMainHandler;
using skin_test::TestControl;
using skin_test::TestPanel;

namespace base_handler_test {

// A panel handler of a given name.
class PanelHandler : public CBaseHandler {
public:
    explicit PanelHandler(const char16_t* name) { m_strName = name; }
    // Refuses exactly one name, so a test can get both answers by its choice of control name.
    int IsControlEnabled(const WCHAR* name) override { return std::u16string(name) != u"Disabled"; }
    std::vector<int> stopped;
    // Keeps the channel of each report, which shows both whether a stop was reported and for which
    // channel.
    void OnTestSoundStopped(int channel) override { stopped.push_back(channel); }
};

// Brings up GDI+ and an empty set of simulated windows around the driver fixture. The base fixture
// is set up first and torn down last.
class BaseHandlerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        HxResetWindows();
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
    }
    void TearDown() override {
        // GDI+ objects must be gone before the shutdown, so the tests close their dialogs in their
        // own bodies and leave none for this point.
        Gdiplus::GdiplusShutdown(token_);
        HxResetWindows();
        DriverTest::TearDown();
    }
    // A control built as the layout reader builds it, with its name and layer id.
    static TestControl* Ctl(IxSkinObject* parent, const char16_t* name, int id = 0,
                            bool container = false) {
        // Only a container is meant to take further controls; the tests pass true for the ones
        // they use as a parent.
        TestControl* c = container ? new TestPanel : new TestControl;
        // Name and id are set before Make puts the control below its parent. The tests only borrow
        // the returned pointer and never delete it.
        c->SetName(name);
        c->SetCtrlID(id);
        return TestControl::Make(parent, 0, 0, 10, 10, c);
    }
    // The property sets the fake saw, as "name=value".
    static std::vector<std::string> Writes() {
        std::vector<std::string> out;
        // Reads the fake's whole log since it was last cleared and skips the gets, so the result
        // grows with each write. A set of Enable_ENC_LFX to 0 becomes "Enable_ENC_LFX=0".
        for (const auto& call : vf::CallsTo("PropertyControl")) {
            if (!call.set)
                continue;
            std::string text(call.name.begin(), call.name.end());
            text += "=" + std::to_string(IntAt(call.value));
            out.push_back(text);
        }
        return out;
    }
    ULONG_PTR token_ = 0;
    using Strings = std::vector<std::string>;
};

TEST_F(BaseHandlerTest, ControlsAreFoundDepthFirstSkippingOtherLayers) {
    WithLink([&](CDriverInstance&) {
        // Not deleted by the test: the dialog holds the handler and releases it when it is closed.
        auto* handler = new PanelHandler(u"SpeakerEQHandler");
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        ASSERT_NE(d, nullptr);
        // root: A(panel: B, C(panel: D "Twin")), "Twin", plain layer(E "Hidden"), F
        auto* a = Ctl(d, u"A", 1, true);
        Ctl(a, u"B", 2);
        auto* c = Ctl(a, u"C", 3, true);
        auto* twinInner = Ctl(c, u"Twin", 4);
        auto* twinOuter = Ctl(d, u"Twin", 5);
        // A layer that is no skinned control, holding one that is.
        auto* plain = new CLayerWnd;
        // Created directly as a layer, it has an id but no control name. That makes it a barrier
        // for the search by name and a miss for the search by id.
        plain->Create(RECT{0, 0, 10, 10}, d, 7);
        auto* hidden = new TestControl;
        hidden->SetName(u"Hidden");
        hidden->Create(RECT{0, 0, 5, 5}, plain, 8);
        Ctl(d, u"F", 6);

        // The search goes all the way down through A and C before it looks at A's next sibling, so
        // the deeper control wins over the one directly below the dialog.
        EXPECT_EQ(handler->FindControl(u"Twin"), twinInner);
        EXPECT_NE(handler->FindControl(u"Twin"), twinOuter);
        EXPECT_EQ(handler->FindControl(u"Hidden"), nullptr);
        // Names are compared with their case.
        EXPECT_EQ(handler->FindControl(u"twin"), nullptr);
        // A missing root is allowed and simply finds nothing.
        EXPECT_EQ(CBaseHandler::FindControlIn(nullptr, u"A"), nullptr);
        // The static form starts at the given control, so a caller can limit the search to one
        // branch.
        EXPECT_EQ(CBaseHandler::FindControlIn(c, u"Twin"), twinInner);

        std::u16string name;
        EXPECT_EQ(handler->GetControlNameById(name, 2), u"B");
        EXPECT_EQ(handler->GetControlNameById(name, 4), u"Twin");
        EXPECT_EQ(handler->GetControlNameById(name, 6), u"F");
        // The same string served the calls before and last received "F"; an unknown id has to give
        // an empty name and not that leftover.
        EXPECT_EQ(handler->GetControlNameById(name, 77), u"");
        EXPECT_EQ(handler->GetControlNameById(name, 7), u"");  // no skinned control

        auto* disabled = Ctl(d, u"Disabled");
        // The handler's IsControlEnabled decides the state, not the 0 passed here: the same call
        // for F below leaves that control enabled.
        handler->UpdateControlState(u"Disabled", 0);
        EXPECT_FALSE(disabled->GetEnabledFlag());
        handler->UpdateControlState(u"F", 0);
        EXPECT_TRUE(handler->FindControl(u"F")->GetEnabledFlag());
        CloseSkinnedDialog(d);
    });
}

TEST_F(BaseHandlerTest, MainAndWarningContent) {
    WithLink([&](CDriverInstance&) {
        auto* handler = new PanelHandler(u"Panel");
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        auto* main = Ctl(d, u"MainContent");
        auto* grey = Ctl(d, u"GreyMainContent");
        auto* warning = Ctl(d, u"WarningContent");
        // The two contents are switched as a pair, so one call hides the main content and shows
        // the warning, and the call with 1 reverses both.
        handler->ShowMainContent(0);
        EXPECT_FALSE(main->IsVisible());
        EXPECT_TRUE(warning->IsVisible());
        handler->ShowMainContent(1);
        EXPECT_TRUE(main->IsVisible());
        EXPECT_FALSE(warning->IsVisible());
        // The argument works the other way round from ShowMainContent: here 1 brings up the
        // warning. The content behind it is checked by its enabled flag, since this function greys
        // it.
        handler->ShowGreyMainContent(1);
        EXPECT_FALSE(grey->GetEnabledFlag());
        EXPECT_TRUE(warning->IsVisible());
        handler->ShowGreyMainContent(0);
        EXPECT_TRUE(grey->GetEnabledFlag());
        EXPECT_FALSE(warning->IsVisible());
        CloseSkinnedDialog(d);
    });
}

TEST_F(BaseHandlerTest, RequestsPostTheKindToTheHostWindow) {
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    Default(1);
    WithLink([&](CDriverInstance& link) {
        // The surround request reports the link's current device, so the device list has to be
        // read before any request is made.
        link.RefreshDeviceList();
        // All cases use the same class, so the kind can only come from the handler's name.
        // SpeakerQuarterEQHandler, for example, must arrive as 12 in wParam.
        const struct {
            const char16_t* name;
            int kind;
        } cases[] = {{u"SpeakerQuarterEQHandler", 12},
                     {u"SpeakerEQHandler", 1},
                     {u"HeadPhoneVolHandler", 7}};
        for (const auto& c : cases) {
            auto* handler = new PanelHandler(c.name);
            CxSkinDialog* d = OpenSkinnedDialog(handler);
            EXPECT_TRUE(handler->RequestSettingPanel());
            EXPECT_TRUE(handler->RequestSurroundPanel());
            MSG msg;
            // Both requests return before anything is handled; the messages wait in the dialog's
            // queue and come out in the order of the requests.
            ASSERT_TRUE(PeekMessageW(&msg, d->m_hWnd, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, UWM_OPEN_DEVICE_SETTING);
            EXPECT_EQ(int(msg.wParam), c.kind);
            EXPECT_EQ(msg.lParam, 0);
            ASSERT_TRUE(PeekMessageW(&msg, d->m_hWnd, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, UWM_SWITCH_SURROUND_PANEL);
            EXPECT_EQ(int(msg.wParam), 1);  // the current device is the speaker
            CloseSkinnedDialog(d);
        }
        // With no panel there is no dialog to post to and no main handler to find. The request
        // reports this by returning 0.
        PanelHandler unbound(u"SpeakerEQHandler");
        EXPECT_EQ(unbound.RequestSettingPanel(), 0);
        EXPECT_EQ(unbound.GetMainHandler(), nullptr);
    });
}

TEST_F(BaseHandlerTest, SpeakerMuteWithOnlyASpeakerEndpoint) {
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    Default(1);
    for (const char16_t* mute : {u"1", u"0"}) {
        // Clearing removes the rules for the usable and default device along with the old mute
        // answer, so all of them are added again for each round.
        vf::State().rules.clear();
        Usable(1);
        Default(1);
        vf::AddGet(1, u"MuteControl", mute);
        WithLink([&](CDriverInstance& link) {
            auto* handler = new PanelHandler(u"Panel");
            CxSkinDialog* d = OpenSkinnedDialog(handler);
            auto* button = new CxSkinButton;
            button->SetName(u"SpeakerMute");
            // The handler finds the button by this name, and it has to be a real skin button
            // because the mute state is read from its check mark.
            button->SetParent(d);
            static_cast<IxSkinObject*>(button)->Create();
            handler->UpdateSpeakerMute();  // no primary render device yet
            EXPECT_FALSE(button->GetEnabledFlag());
            link.RefreshDeviceList();
            handler->UpdateSpeakerMute();
            EXPECT_TRUE(button->GetEnabledFlag());
            // The check mark follows the driver's answer: "1" for MuteControl gives a checked
            // button and "0" an unchecked one.
            EXPECT_EQ(button->GetCheck(), mute[0] == u'1' ? 1 : 0);
            CloseSkinnedDialog(d);
        });
    }
}

TEST_F(BaseHandlerTest, SwitchOffFunctionsWriteAndNotifyInOrder) {
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    Default(1);
    using Fn = void (CBaseHandler::*)();
    // Each row lists the expected writes and notifications as one sequence. An effect is written
    // before its change is announced. GFSControl has no announcement of its own: for HeadphoneFx
    // it is written between Enable_RIRIRO_HPSPK_LFX and that effect's notification. The two
    // Surround rows differ only in the driver's answer for Enable_SS_LFX: with surround on, the
    // channel copy is left alone.
    const struct {
        const char* label;
        Fn fn;
        int surroundOn;
        Strings steps;
    } cases[] = {
        {"HeadphoneFx",
         &CBaseHandler::SwitchOffHeadphoneFx,
         0,
         {"Enable_DHDVS_LFX=0", "changed Enable_DHDVS_LFX 1", "Enable_RIRIRO_HPSPK_LFX=0",
          "GFSControl=0", "changed Enable_RIRIRO_HPSPK_LFX 1"}},
        {"SurroundSensation",
         &CBaseHandler::SwitchOffSurroundSensation,
         0,
         {"Enable_SURRSENS_LFX=0", "changed Enable_SURRSENS_LFX 1", "Enable_RIRIRO_HPSPK_LFX=0",
          "GFSControl=0", "changed Enable_RIRIRO_HPSPK_LFX 1"}},
        {"DolbyHPVS",
         &CBaseHandler::SwitchOffDolbyHPVS,
         0,
         {"Enable_DHDVS_LFX=0", "changed Enable_DHDVS_LFX 1", "Enable_SURRSENS_LFX=0",
          "changed Enable_SURRSENS_LFX 1", "GFSControl=1"}},
        {"Surround off",
         &CBaseHandler::SwitchOffSurround,
         0,
         {"GFSControl=0", "Enable_Channel_COPY_LFX=0", "changed Enable_Channel_COPY_LFX 1"}},
        {"Surround on", &CBaseHandler::SwitchOffSurround, 1, {"GFSControl=0"}},
        {"PLIIxChannelCopy",
         &CBaseHandler::SwitchOffPLIIxChannelCopy,
         0,
         {"Enable_PLIIX_LFX=0", "changed Enable_PLIIX_LFX 1", "Enable_Channel_COPY_LFX=0",
          "changed Enable_Channel_COPY_LFX 1"}},
        {"PLIIxNeoPC",
         &CBaseHandler::SwitchOffPLIIxNeoPC,
         0,
         {"Enable_PLIIX_LFX=0", "changed Enable_PLIIX_LFX 1", "Enable_NEOPC_LFX=0",
          "changed Enable_NEOPC_LFX 1"}},
        {"NeoPCChannelCopy",
         &CBaseHandler::SwitchOffNeoPCChannelCopy,
         0,
         {"Enable_NEOPC_LFX=0", "changed Enable_NEOPC_LFX 1", "Enable_Channel_COPY_LFX=0",
          "changed Enable_Channel_COPY_LFX 1"}},
        {"ENC", &CBaseHandler::SwitchOffENC, 0, {"Enable_ENC_LFX=0", "changed Enable_ENC_LFX 1"}},
    };
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto* main = new RecordingMainHandler;
        CxSkinDialog* d = OpenSkinnedDialog(main);
        auto* panel = Ctl(d, u"Panel", 0, true);
        // Lives on the stack and is only given the panel, not set as its listener. That is enough
        // for it to find the main handler through the panel's dialog.
        PanelHandler handler(u"SpeakerEQHandler");
        handler.SetPanel(panel);
        ASSERT_EQ(handler.GetMainHandler(), main);
        for (const auto& c : cases) {
            // Leaves the driver with a single answer, whether surround is on, so no rule of an
            // earlier case can steer this one.
            vf::State().rules.clear();
            vf::AddGet(1, u"Enable_SS_LFX", c.surroundOn ? u"1" : u"0");
            vf::ClearCalls();
            main->calls.clear();
            // Writes and notifications in one list, in the order in which they happened.
            Strings seen;
            // Counts the writes already moved to the list. The fake's log keeps growing during a
            // case, and each pass must add only the new ones.
            size_t written = 0;
            auto takeWrites = [&] {
                const Strings writes = Writes();
                for (; written < writes.size(); ++written)
                    seen.push_back(writes[written]);
            };
            main->beforeChange = [&] {
                // Runs before the main handler records a change, so every write made up to then
                // gets its place ahead of it. For HeadphoneFx the first notification collects one
                // write and the second collects the next two.
                takeWrites();
                seen.push_back("");  // filled from the main handler's record below
            };
            (handler.*c.fn)();
            // Picks up what was written after the last notification, such as the closing
            // GFSControl=1 of the DolbyHPVS case.
            takeWrites();
            // The notification texts exist only after the call, so the empty places are filled
            // now, the first with the first recorded change and so on.
            size_t note = 0;
            for (std::string& step : seen)
                if (step.empty() && note < main->calls.size())
                    step = main->calls[note++];
            EXPECT_EQ(seen, c.steps) << c.label;
        }
        // The hook refers to variables of the loop body that no longer exist, so it must not run
        // again.
        main->beforeChange = nullptr;
        // Without a main handler the writes still happen and nobody is told.
        PanelHandler lone(u"SpeakerEQHandler");
        vf::ClearCalls();
        lone.SwitchOffENC();
        EXPECT_EQ(Writes(), (Strings{"Enable_ENC_LFX=0"}));
        CloseSkinnedDialog(d);
    });
}

}  // namespace base_handler_test

namespace base_handler_test {

// The stop of the speaker test on a worker: nothing when nothing plays, a quick stop, and a stop
// that the library holds past the wait.
class DeviceTaskTest : public BaseHandlerTest {
protected:
    void SetUp() override {
        BaseHandlerTest::SetUp();
        vf::AddEndpoint(0, 1, 1, 1);
        Usable(1);
        Default(1);
        // Four bytes are enough for the fake library: Play is expected to succeed with this file,
        // and no real sound is needed.
        Write("Program Files/Vistaro/sound/L-Front.wav", "RIFF");
    }
    // A main dialog with the recording main handler and a panel with a handler below it.
    struct Scene {
        RecordingMainHandler* main = nullptr;
        CxSkinDialog* dialog = nullptr;
        PanelHandler* handler = nullptr;
    };
    // Builds the nesting of the real program, a main dialog with a panel inside, so that the
    // handler reaches the test sound player through the main handler.
    Scene Build() {
        Scene s;
        s.main = new RecordingMainHandler;
        s.dialog = OpenSkinnedDialog(s.main);
        auto* panel = Ctl(s.dialog, u"Panel", 0, true);
        s.handler = new PanelHandler(u"SpeakerSettingHandler");
        // The link is made in both directions: the panel gets its listener here, and the handler
        // learns its panel in the next call.
        panel->SetListener(s.handler);
        s.handler->SetPanel(panel);
        return s;
    }
};

TEST_F(DeviceTaskTest, NothingPlaysNothingHappens) {
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        Scene s = Build();
        // Forgets the calls made while the scene was built, so the check below sees only those of
        // the device task.
        vf::ClearCalls();
        s.handler->RunDeviceTaskAndWait(1);
        EXPECT_TRUE(vf::CallsTo("StopTestSound").empty());
        // A handler outside a skinned dialog has no main handler and skips the step.
        PanelHandler lone(u"SpeakerSettingHandler");
        lone.RunDeviceTaskAndWait(1);
        CloseSkinnedDialog(s.dialog);
    });
}

TEST_F(DeviceTaskTest, AQuickStopReportsToTheListenerUnlessToldNotTo) {
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        for (int notify : {1, 0}) {
            // A new scene for each round starts with an empty list of reports and a player that
            // has not been used.
            Scene s = Build();
            CTestSoundPlayer& player = *s.main->GetTestSoundPlayer();
            player.SetListener(s.handler);
            ASSERT_EQ(player.Play(0), 1);
            ASSERT_TRUE(player.IsPlaying());
            vf::ClearCalls();
            s.handler->RunDeviceTaskAndWait(notify);
            EXPECT_EQ(vf::CallsTo("StopTestSound").size(), 1u);
            EXPECT_FALSE(player.IsPlaying());
            EXPECT_EQ(player.GetCurrentChannel(), -1);
            // The listener is told channel 0, the one that was playing, although the player itself
            // already answers -1. The channel therefore has to be noted before the player is
            // reset.
            EXPECT_EQ(s.handler->stopped, notify ? std::vector<int>{0} : std::vector<int>{});
            // Without notification the player also loses its listener, so no late report can reach
            // the handler.
            EXPECT_EQ(player.GetListener(), notify ? s.handler : nullptr);
            // Taken away before the dialog closes, because closing releases the handler and the
            // player would keep a pointer to it.
            player.SetListener(nullptr);
            CloseSkinnedDialog(s.dialog);
        }
    });
}

TEST_F(DeviceTaskTest, AStopHeldPastTheWaitLeavesTheCallerFreeAndTheWorkerClean) {
    // Simulated time now moves only when the test advances it, so the long wait passes without the
    // test having to sit through it.
    HxClockSetManual(true);
    // Shared between the test, the worker and the clock thread, hence atomic. They mark in turn
    // that the stop was entered, that it may go on, that it is over, and that the caller is back.
    std::atomic<bool> entered{false}, release{false}, left{false}, returned{false};
    vf::State().onStopTestSound = [&] {
        entered = true;
        HxHostWait hostWait;  // held by the test's hand, not by the simulated computer
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
    };
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        Scene s = Build();
        CTestSoundPlayer& player = *s.main->GetTestSoundPlayer();
        player.SetListener(s.handler);
        player.Play(0);
        // Moves the clock on in steps while the caller waits.
        std::thread clock([&] {
            // Time stands still until the worker is inside the library. Otherwise the wait could
            // run out before the stop had even begun.
            while (!entered)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!returned) {
                HxClockAdvance(100 * 10000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const ULONGLONG before = GetTickCount64();
        // The caller returns because its wait runs out, not because the stop finished; the clock
        // thread supplies the time for that.
        s.handler->RunDeviceTaskAndWait(1);
        // Must be set before the join below, because the clock thread loops until it sees this
        // flag.
        returned = true;
        {
            HxHostWait
                hostWait;  // the clock's last advance settles the computer this thread is part of
            clock.join();
        }
        EXPECT_GE(GetTickCount64() - before, ULONGLONG(CBaseHandler::kDeviceTaskWaitMs));
        EXPECT_FALSE(left);  // the library still holds the stop
        // The caller's side is already settled: the player counts as stopped and the listener has
        // its report, without waiting for the library.
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_EQ(s.handler->stopped, std::vector<int>{0});
        // The panel, its handler, the main handler and its player go before the worker ends.
        player.SetListener(nullptr);
        CloseSkinnedDialog(s.dialog);
        // Let go only now, so the worker finishes with the dialog and its handlers already gone.
        // It may use nothing that belongs to them.
        release = true;
        // The hook refers to local variables of this test, so the test must not end while the
        // worker is still inside it.
        while (!left)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The worker signals its own event and ends; give it the moment it needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // The fake's state outlives this function, and a hook left there would point to locals that
    // are gone.
    vf::State().onStopTestSound = nullptr;
}

}  // namespace base_handler_test

namespace base_handler_test {

TEST_F(BaseHandlerTest, TranslateControlsBothWaysWithAutoSize) {
    // Gives the dictionary two entries whose texts differ clearly in length. The short one tests
    // the way from text to key and back, the long one the resizing of a control.
    Write("Program Files/Vistaro/lang/en-US/common.xaml",
          "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\r\n"
          "  <sys:String x:Key=\"LanguageName\">English</sys:String>\r\n"
          "  <sys:String x:Key=\"ml_Short\">Hi</sys:String>\r\n"
          "  <sys:String x:Key=\"ml_Long\">A much longer text than before</sys:String>\r\n"
          "</ResourceDictionary>\r\n");
    // Set before the link is started, so the language is loaded by the time the body runs.
    prepare = [](CVistaroApp& app) { ASSERT_EQ(app.LoadLanguage(u"en-US"), 1); };
    WithLink([&](CDriverInstance&) {
        auto* handler = new PanelHandler(u"Panel");
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        auto* inner = Ctl(d, u"Inner", 0, true);
        auto* label = Ctl(inner, u"Label");
        // Sits inside a panel, so its translation shows that the walk goes below the dialog's
        // direct children.
        label->SetText(u"Hi");
        auto* plain = Ctl(d, u"Plain");
        plain->SetText(u"Not a key");
        auto* button = new CxSkinButton;
        button->SetName(u"Button");
        button->SetText(u"ml_Short");
        button->SetParent(d);
        static_cast<IxSkinObject*>(button)->Create();  // no size: sized to its text
        ASSERT_TRUE(button->IsAutoSize());
        // Measured with "ml_Short" as the text. The later translation is far longer, so a width
        // that did not follow it would show.
        const int before = button->GetNominalWidth();

        // Back to the keys: texts of the dictionary become their keys, others stay.
        CBaseHandler::TranslateControls(handler, d, 0);
        EXPECT_EQ(label->GetText(), u"ml_Short");
        EXPECT_EQ(plain->GetText(), u"Not a key");
        EXPECT_EQ(button->GetText(), u"ml_Short");  // a key has no key: unchanged

        button->SetText(u"ml_Long");
        CBaseHandler::TranslateControls(handler, d, 1);
        EXPECT_EQ(label->GetText(), u"Hi");
        EXPECT_EQ(button->GetText(), u"A much longer text than before");
        EXPECT_GT(button->GetNominalWidth(), before);

        std::u16string out;
        // The lookup itself answers a miss with an empty string. TranslateControls must not pass
        // that on, or the Plain control would have lost its text above.
        EXPECT_EQ(LookupLanguageText(out, u"ml_Missing", 1), u"");
        EXPECT_EQ(LookupLanguageText(out, u"Hi", 0), u"ml_Short");
        CloseSkinnedDialog(d);
    });
}

TEST_F(BaseHandlerTest, RedrawRequestPostsTheControlWhenItExists) {
    WithLink([&](CDriverInstance&) {
        auto* handler = new PanelHandler(u"Panel");
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        auto* box = Ctl(d, u"Box");
        // An unknown name is refused with 0 and posts nothing; the second peek below would find a
        // message if it did.
        EXPECT_EQ(handler->OnRedrawRequest(u"Missing"), 0);
        EXPECT_EQ(handler->OnRedrawRequest(u"Box"), 1);
        MSG msg;
        ASSERT_TRUE(PeekMessageW(&msg, d->m_hWnd, UWM_REDRAW_LAYER, UWM_REDRAW_LAYER, PM_REMOVE));
        // The message carries the control's address as a layer pointer. Both sides are compared as
        // CLayerWnd, since the address of a base part can differ from that of the whole object.
        EXPECT_EQ(reinterpret_cast<CLayerWnd*>(msg.wParam), static_cast<CLayerWnd*>(box));
        // The queue is empty after one message, so the request for Box was posted exactly once.
        EXPECT_FALSE(PeekMessageW(&msg, d->m_hWnd, UWM_REDRAW_LAYER, UWM_REDRAW_LAYER, PM_REMOVE));
        EXPECT_EQ(handler->OnEditEnded(u"Box", u"x"), 1);
        EXPECT_EQ(handler->OnContextMenu(u"Box"), 0);
        CloseSkinnedDialog(d);
    });
}

}  // namespace base_handler_test

namespace base_handler_test {

TEST_F(BaseHandlerTest, BoundHandlersFromBindingToRelease) {
    WithLink([&](CDriverInstance&) {
        auto* handler = new PanelHandler(u"Panel");
        // The check takes the interface pointer, so the same address is kept for all the
        // questions, including the one after the release.
        IHandler* asHandler = handler;
        EXPECT_FALSE(CBaseHandler::IsBoundHandler(asHandler));
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        EXPECT_TRUE(CBaseHandler::IsBoundHandler(asHandler));
        // Taking the panel away ends the binding while the handler lives on, and giving it back
        // restores it.
        handler->SetPanel(nullptr);
        EXPECT_FALSE(CBaseHandler::IsBoundHandler(asHandler));
        handler->SetPanel(d);
        EXPECT_TRUE(CBaseHandler::IsBoundHandler(asHandler));
        CloseSkinnedDialog(d);  // releases the handler
        // The pointer is stale here. The check has to work from the address alone and must not
        // read the object behind it.
        EXPECT_FALSE(CBaseHandler::IsBoundHandler(asHandler));
        EXPECT_FALSE(CBaseHandler::IsBoundHandler(nullptr));
    });
}

}  // namespace base_handler_test

namespace base_handler_test {

// The names of the text-box menu's items that are disabled, in menu order.
std::vector<std::u16string> DisabledItems(CxSkinMenu* menu) {
    std::vector<std::u16string> out;
    for (int i = 0; i < menu->GetItemCount(); ++i) {
        CxSkinMenuItem* item = menu->GetMenuItem(i);
        if (item->GetFlags() & CxSkinMenuItem::kDisabled)
            out.push_back(item->GetName());
    }
    return out;
}

// The clipboard is shared state that decides whether Paste is enabled, so the test empties it at
// points where it needs a known start. If it cannot be opened, it stays as it is.
void EmptyTheClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

TEST_F(BaseHandlerTest, TextBoxMenuOpensOnceAndRunsItsCommandsForItsOwner) {
    const auto WriteSkinFile = [&](const std::string& name, const std::string& text) {
        const std::filesystem::path p = Host("Program Files/Vistaro/Skin/Vistaro/" + name);
        std::filesystem::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a layout is read from it.
        std::ofstream(p, std::ios::binary) << text;
    };
    WriteSkinFile(
        "DesignDictResource.qvl",
        "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
    WriteSkinFile("MenuTextBox.qvl",
                  "<SkinMenu Name=\"MenuTextBox\">"
                  "<SkinMenuItem Name=\"TextBox_Cut\" Content=\"Cut\"/>"
                  "<SkinMenuItem Name=\"TextBox_Copy\" Content=\"Copy\"/>"
                  "<SkinMenuItem Name=\"TextBox_Paste\" Content=\"Paste\"/>"
                  "<SkinMenuItem Name=\"TextBox_Delete\" Content=\"Delete\"/>"
                  "<SkinMenuItem Flags=\"Separator\"/>"
                  "<SkinMenuItem Name=\"TextBox_SelectAll\" Content=\"Select all\"/>"
                  "</SkinMenu>");
    WithLink([&](CDriverInstance&) {
        // The skin host is set before the controller is created, and the application gets the
        // controller before a menu is opened. The end of the test undoes these steps in reverse.
        SetSkinHost(GetVistaroApp()->GetSkinHost());
        CQvlController* controller = CQvlController::Create();
        ASSERT_TRUE(controller && controller->HasParser());
        GetVistaroApp()->SetLayoutController(controller);
        EmptyTheClipboard();
        auto* handler = new PanelHandler(u"Panel");
        CxSkinDialog* d = OpenSkinnedDialog(handler);
        auto* box = new CxSkinTextBox;
        box->SetName(u"Name");
        box->SetParent(d);
        box->SetLeft(10);
        box->SetTop(10);
        box->SetWidth(120);
        box->SetHeight(20);
        static_cast<IxSkinObject*>(box)->Create();
        IxSkinTextBox* ib = box;
        ib->SetText(u"Profile one", 0);

        EXPECT_EQ(handler->OnContextMenu(u"Name"), 0);
        CxSkinMenu* first = handler->GetTextBoxMenu();
        ASSERT_NE(first, nullptr);
        // Kept apart from the menu object, because that object no longer exists when its window is
        // checked after the second opening.
        const HWND firstWindow = first->m_hWnd;
        EXPECT_TRUE(IsWindow(firstWindow));
        EXPECT_EQ(handler->GetMenuOwner(), u"Name");
        // The layout's items; an empty clipboard and no selection leave only delete and
        // select-all.
        ASSERT_EQ(first->GetItemCount(), 6);
        EXPECT_EQ(first->GetMenuItem(0)->GetOwner(), first);
        EXPECT_EQ(DisabledItems(first),
                  (std::vector<std::u16string>{u"TextBox_Cut", u"TextBox_Copy", u"TextBox_Paste"}));
        // A second opening ends the first menu (its window and object); with a selection and
        // text on the clipboard every item is enabled.
        ib->DoMenuCommand(u"TextBox_SelectAll");
        // One copy meets both conditions at once: the selection stays for Cut and Copy, and the
        // clipboard gets text for Paste.
        ASSERT_TRUE(box->Copy());
        handler->OnContextMenu(u"Name");
        ASSERT_NE(handler->GetTextBoxMenu(), nullptr);
        EXPECT_FALSE(IsWindow(firstWindow));
        EXPECT_EQ(handler->GetMenuOwner(), u"Name");
        EXPECT_EQ(handler->GetTextBoxMenu()->GetItemCount(), 6);
        EXPECT_EQ(DisabledItems(handler->GetTextBoxMenu()), std::vector<std::u16string>{});
        // Text on the clipboard but no selection: cut and copy only.
        box->SetCaretPos(0);
        ASSERT_FALSE(box->HasSelection());
        handler->OnContextMenu(u"Name");
        EXPECT_EQ(DisabledItems(handler->GetTextBoxMenu()),
                  (std::vector<std::u16string>{u"TextBox_Cut", u"TextBox_Copy"}));
        EmptyTheClipboard();

        // Another menu's command: nothing, and the owner stays.
        ib->DoMenuCommand(u"TextBox_SelectAll");
        // All the text is selected here, so a Delete that was wrongly carried out would empty the
        // box. The first argument must match the remembered owner for a command to run.
        handler->OnMenuCommand(u"OtherMenu", 4, u"TextBox_Delete");
        EXPECT_EQ(ib->GetText(), u"Profile one");
        EXPECT_EQ(handler->GetMenuOwner(), u"Name");
        // Its own: executed on the box, and the owner is cleared.
        handler->OnMenuCommand(u"Name", 4, u"TextBox_Delete");
        EXPECT_EQ(ib->GetText(), u"");
        EXPECT_EQ(handler->GetMenuOwner(), u"");
        handler->OnMenuCommand(u"Name", 4, u"TextBox_SelectAll");  // no owner any more
        // Closed without a choice: the box only loses the focus.
        ib->SetText(u"Kept", 0);
        handler->OnContextMenu(u"Name");
        // Gives the box the focus after the menu is open, so that losing it can be traced to the
        // command that follows.
        box->SetFocus();
        EXPECT_TRUE(box->IsFocused());
        handler->OnMenuCommand(u"Name", 0, u"");
        EXPECT_FALSE(box->IsFocused());
        EXPECT_EQ(ib->GetText(), u"Kept");
        // A box that is not there: a menu object, but no window and no owner.
        handler->OnContextMenu(u"Missing");
        ASSERT_NE(handler->GetTextBoxMenu(), nullptr);
        EXPECT_EQ(handler->GetTextBoxMenu()->m_hWnd, nullptr);
        EXPECT_EQ(handler->GetMenuOwner(), u"");
        CloseSkinnedDialog(d);
        // The application lets go of the controller before it is released, and the dialog whose
        // handler holds the menu is closed before both.
        GetVistaroApp()->SetLayoutController(nullptr);
        controller->Release();
        SetSkinHost(nullptr);
    });
}

}  // namespace base_handler_test
