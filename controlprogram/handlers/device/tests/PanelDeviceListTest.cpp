// The device list: rows by device state, centring and scrolling, the current and default marks,
// the tooltips' device suffix, the clicks that make a device the default and the jack menu.
#include <gtest/gtest.h>

#include <hxuser.h>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/handlers/device/PanelDeviceListHandler.h"
#include "controlprogram/handlers/device/SystemTrayHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

using namespace device_test;

namespace panel_device_list_test {

// The main window's handler, recording what the list asks of it.
class ListMainHandler : public handler_test::RecordingMainHandler {
public:
    // Records the call and does nothing else, so refreshes and panel switches land in one list and
    // a test can compare their order as well as their number.
    void Refresh() override { calls.push_back("Refresh"); }
    void ShowPanel(const std::u16string& name, int) override {
        // The second argument is dropped and the name narrowed, so an entry reads like "ShowPanel
        // MicInVol".
        calls.push_back("ShowPanel " + effect_test::Narrow(name));
    }
};

// What a test body works with. The pointers are plain and valid only while WithList runs the body,
// because WithList closes the dialog and releases the controller and the link right after it.
struct List {
    CVistaroApp* app = nullptr;
    CDriverInstance* link = nullptr;
    CxSkinDialog* dialog = nullptr;
    ListMainHandler* main = nullptr;
    CPanelDeviceListHandler* handler = nullptr;

    CxSkinCtrl* Ctrl(const char16_t* name) const { return effect_test::FindIn(dialog, name); }
    // The control's rectangle as GetRect gives it. A missing control leaves all four sides at -1,
    // so a comparison with an expected top of 0 or more fails instead of crashing.
    RECT Rect(const char16_t* name) const {
        RECT r{-1, -1, -1, -1};
        if (CxSkinCtrl* c = Ctrl(name))
            c->GetRect(&r);
        return r;
    }
    // A missing control and a hidden one both give false, so a false result alone does not prove
    // that the control exists.
    bool Shown(const char16_t* name) const {
        CxSkinCtrl* c = Ctrl(name);
        return c && c->IsVisible();
    }
    bool Enabled(const char16_t* name) const {
        CxSkinCtrl* c = Ctrl(name);
        return c && c->GetEnabledFlag();
    }
    // The check state, or -1 when the control is missing or is no button. An expected 0 therefore
    // can't be met by a mistyped name.
    int Checked(const char16_t* name) const {
        auto* b = dynamic_cast<CxSkinButton*>(Ctrl(name));
        return b ? static_cast<IxSkinButton*>(b)->GetCheck() : -1;
    }
    IxSkinPanel* Icons() const { return dynamic_cast<IxSkinPanel*>(Ctrl(u"PanelDeviceIconList")); }
    // What the tooltip window shows for the control.
    std::u16string Tip(const char16_t* name) const {
        CxSkinToolTip* tip = dialog->GetToolTip();
        const std::u16string* text = tip ? tip->FindToolText(Ctrl(name), 0) : nullptr;
        return text ? *text : u"<none>";
    }
};

// Endpoint kinds of the driver library.
constexpr int kSpeaker = 1, kMicIn = 2, kLineIn = 3, kSPDIFOut = 4, kHeadPhone = 7, kHDMI = 9,
              kQuarter = 12;

// Runs the real list handler against the fake driver library. Endpoints have to be added with
// Device before WithList, which reads the device list once while it sets up.
class PanelDeviceListTest : public DevicePanelTest {
protected:
    // Layouts are installed for two jack menus only. The jack menu test relies on the microphone's
    // menu having none.
    void SetUp() override {
        DevicePanelTest::SetUp();
        InstallFixture("PanelDeviceList.qvl");
        InstallFixture("MenuSPDIFOut.qvl");
        InstallFixture("MenuHeadPhone.qvl");
    }
    // An endpoint of the kind in that state; capture kinds on the library's capture list.
    void Device(ULONG endpoint, int kind, int state, bool isDefault, ULONG w1 = 0) {
        // kMicIn and kLineIn give flow 1 and any other kind gives 0, so kSpeaker lands on list 0.
        const int flow = (kind == kMicIn || kind == kLineIn) ? 1 : 0;
        vf::AddEndpoint(flow, endpoint, kind, state, flow);
        // Seven comma-separated numbers with w1 in front: the default gives "0,0,0,0,0,0,0".
        // Digits and commas are plain ASCII, so copying them char by char into a UTF-16 string on
        // the next line is enough.
        const std::string f = std::to_string(w1) + ",0,0,0,0,0,0";
        Usable(endpoint, u"usb\\vid_1234&pid_abcd", std::u16string(f.begin(), f.end()));
        Default(endpoint, isDefault ? 1 : 0);
    }
    // Builds the program's surroundings, loads the list layout into a dialog, runs the body and
    // takes everything down again. An ASSERT that fails inside the body returns from the body
    // alone, so the teardown below still runs.
    void WithList(const std::function<void(List&)>& body) {
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            // The hook needs the settings to exist, so it comes after CreateSettings. The device
            // name is set after it and overrides whatever name the hook chose.
            if (prepare)
                prepare(app);
            app.GetSettings()->m_strAudioDevice = u"USB Headset";
            SetSkinHost(app.GetSkinHost());
            CQvlController* controller = CQvlController::Create();
            app.SetLayoutController(controller);
            List l;
            l.app = &app;
            l.link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
            // Done before the layout is loaded, so the handler finds the endpoints already listed
            // when the test first refreshes it.
            l.link->RefreshDeviceList();
            l.main = new ListMainHandler;
            l.dialog = handler_test::OpenSkinnedDialog(l.main, 150, 240);
            // EXPECT and not ASSERT: a return from here would skip the teardown and leave the
            // global tables and the skin host set for the next test.
            EXPECT_TRUE(controller->LoadInto(app.m_strSkinFolder + u"PanelDeviceList.qvl",
                                             l.dialog, nullptr));
            // The handler is not built here but taken from the loaded layout by its panel name.
            // The cast gives null if another class was created for it, and the body is then
            // skipped.
            l.handler = dynamic_cast<CPanelDeviceListHandler*>(
                effect_test::HandlerOf(l.dialog, u"PanelDeviceList"));
            EXPECT_NE(l.handler, nullptr);
            if (l.handler)
                body(l);
            // The dialog goes first, while the controller, the link and the app its handlers use
            // are still alive.
            handler_test::CloseSkinnedDialog(l.dialog);
            app.SetLayoutController(nullptr);
            controller->Release();
            ReleaseDriverInstance(l.link);
            // This table and the writers below outlive the test, so they are emptied to keep
            // registrations from reaching the next one.
            GetHandlerCreationTable().Clear();
            GetDefaultSettingWriters() = {};
            // The host belongs to the local app, which is destroyed when this lambda ends, so the
            // global pointer must not outlast it.
            SetSkinHost(nullptr);
        });
    }
    static size_t Calls(const char* function) { return vf::CallsTo(function).size(); }
    // Empties the fake library's record under its lock. Tests call it after the set-up and first
    // Refresh, so that later counts show just what the clicks caused.
    static void ClearCalls() {
        std::lock_guard hold(vf::Lock());
        vf::State().calls.clear();
    }
};

TEST_F(PanelDeviceListTest, RowsByStateCentredWithMarksAndToolTips) {
    // The third argument drives the expected table: state 1 gives a shown, enabled row, states 2
    // and 8 a shown but disabled one, and state 0 a hidden one.
    Device(1, kSpeaker, 1, true);
    Device(2, kHeadPhone, 2, false);
    Device(3, kSPDIFOut, 8, false);
    Device(4, kMicIn, 1, true);
    Device(5, kLineIn, 0, false);
    WithList([&](List& l) {
        l.handler->Refresh();
        EXPECT_EQ(CPanelDeviceListHandler::GetRowPitch(), 32);
        // Four rows of 32 in a list of 200: they start at (200 - 128) / 2, hidden rows take
        // no place.
        const struct {
            const char16_t* panel;
            bool shown, enabled;
            int top;
        } rows[] = {{u"PanelSpeaker", true, true, 36},   {u"PanelHeadPhone", true, false, 68},
                    {u"PanelSPDIFOut", true, false, 100}, {u"PanelMicIn", true, true, 132},
                    {u"PanelLineIn", false, false, -2},   {u"PanelHDMI", false, false, -2},
                    {u"PanelStereoMixer", false, false, -2}};
        for (const auto& r : rows) {
            EXPECT_EQ(l.Shown(r.panel), r.shown) << effect_test::Narrow(r.panel);
            // Hidden rows are checked for visibility alone; their -2 in the table is a filler that
            // is never compared.
            if (r.shown) {
                EXPECT_EQ(l.Enabled(r.panel), r.enabled) << effect_test::Narrow(r.panel);
                EXPECT_EQ(l.Rect(r.panel).top, r.top) << effect_test::Narrow(r.panel);
                // The height equals the pitch, so the rows touch: the first runs from 36 to 68,
                // where the second starts.
                EXPECT_EQ(l.Rect(r.panel).bottom - l.Rect(r.panel).top, 32);
            }
        }
        EXPECT_FALSE(l.Shown(u"ScrollUp"));
        EXPECT_FALSE(l.Shown(u"ScrollDown"));
        // Four rows take 128 of the 200 pixels, so there is nothing to scroll.
        EXPECT_EQ(l.Icons()->GetScrollRange(1), 0);
        EXPECT_EQ(l.Checked(u"DefaultSpeakers"), 1);
        EXPECT_EQ(l.Checked(u"DefaultMicIn"), 1);
        EXPECT_EQ(l.Checked(u"DefaultHeadPhone"), 0);

        // The suffix goes on once; the control keeps its own text.
        EXPECT_EQ(l.Tip(u"MenuSpeakers"), u"Speakers(USB Headset)");
        // Repeats the update twice over. If the suffix were added to the text already shown, the
        // tip would grow to "Speakers(USB Headset)(USB Headset)".
        l.handler->UpdateDeviceToolTips();
        l.handler->Refresh();
        EXPECT_EQ(l.Tip(u"MenuSpeakers"), u"Speakers(USB Headset)");
        EXPECT_EQ(l.Ctrl(u"MenuSpeakers")->GetToolTipText(), u"Speakers");
        EXPECT_EQ(l.Tip(u"MenuMicIn"), u"Microphone(USB Headset)");
        // The second control of a row keeps its tooltip.
        EXPECT_EQ(l.Tip(u"DefaultSpeakers"), u"Default");

        // The device is selected by its panel name, behind the handler's back, so the marks have
        // to be updated by hand. The Menu buttons show the current device, the Default buttons the
        // default one; the two can differ.
        l.link->SelectDeviceByName(u"MicInVol");
        l.handler->MarkCurrentDevice();
        EXPECT_EQ(l.Checked(u"MenuMicIn"), 1);
        EXPECT_EQ(l.Checked(u"MenuSpeakers"), 0);
    });
}

TEST_F(PanelDeviceListTest, ATooltipWithAParenthesisIsShownUnchanged) {
    Device(1, kSpeaker, 1, true);
    Device(11, 11, 1, false);  // the RCA digital input: "Digital in (RCA)"
    WithList([&](List& l) {
        l.handler->Refresh();
        // "Speakers" gains the device name in parentheses, but a text that already has a
        // parenthesis is left alone, so no second pair follows "(RCA)".
        EXPECT_EQ(l.Tip(u"MenuSPDIFInRCA"), u"Digital in (RCA)");
    });
}

TEST_F(PanelDeviceListTest, WithoutDevicesTheRowsStayAndNoMarkerIsChecked) {
    WithList([&](List& l) {
        // Taken before the refresh as the reference: with no endpoint added, the rows must stay
        // where the layout put them, with no centring.
        const RECT speaker = l.Rect(u"PanelSpeaker"), headphone = l.Rect(u"PanelHeadPhone");
        l.handler->Refresh();
        EXPECT_EQ(l.Rect(u"PanelSpeaker").top, speaker.top);
        EXPECT_EQ(l.Rect(u"PanelHeadPhone").top, headphone.top);
        EXPECT_TRUE(l.Shown(u"PanelHeadPhone"));
        EXPECT_FALSE(l.Shown(u"ScrollDown"));
        // No default render device: every checked render marker is unchecked, none checked.
        for (const char16_t* n : {u"DefaultSpeakers", u"DefaultHDMI"})
            static_cast<IxSkinButton*>(dynamic_cast<CxSkinButton*>(l.Ctrl(n)))->SetCheck(1, 0);
        // Two markers were checked by hand just before, so a call that did nothing would fail on
        // them.
        l.handler->MarkDefaultDevices(1);
        for (const char16_t* n : {u"DefaultSpeakers", u"DefaultSpeakersQuarter",
                                  u"DefaultHeadPhone", u"DefaultHDMI", u"DefaultSPDIFOut"})
            EXPECT_EQ(l.Checked(n), 0) << effect_test::Narrow(n);
    });
}

TEST_F(PanelDeviceListTest, ScrollButtonsOnlyWhenTheRowsDoNotFit) {
    // Six rows of 32, the last one's 6 pixels below its marker not counted: content 186.
    ULONG e = 1;
    // The kinds get endpoints 1 to 6, all in state 1, with the speaker as the one default device.
    for (int kind : {kSpeaker, kQuarter, kHeadPhone, kHDMI, kSPDIFOut, kMicIn})
        Device(e++, kind, 1, kind == kSpeaker);
    WithList([&](List& l) {
        CxSkinCtrl* icons = l.Ctrl(u"PanelDeviceIconList");
        ASSERT_NE(icons, nullptr);
        // The exact limit: 6 * 32 - 6 = 186 pixels of content in a height of 186 still fits, so no
        // scroll button appears.
        icons->SetRect(RECT{5, 20, 145, 20 + 186}, FALSE);
        l.handler->Refresh();
        EXPECT_FALSE(l.Shown(u"ScrollUp"));
        EXPECT_FALSE(l.Shown(u"ScrollDown"));
        EXPECT_EQ(l.Rect(u"PanelSpeaker").top, 0);  // 192 >= 186: no centring

        // One pixel less and the content no longer fits, which leaves a scroll range of 186 - 185
        // = 1.
        icons->SetRect(RECT{5, 20, 145, 20 + 185}, FALSE);
        l.handler->Refresh();
        ASSERT_TRUE(l.Shown(u"ScrollUp"));
        ASSERT_TRUE(l.Shown(u"ScrollDown"));
        EXPECT_EQ(l.Icons()->GetScrollRange(1), 1);
        // At position 0 there is nothing above, so the up button is shown but disabled. At the end
        // of the range the two swap.
        EXPECT_FALSE(l.Enabled(u"ScrollUp"));
        EXPECT_TRUE(l.Enabled(u"ScrollDown"));

        l.main->calls.clear();
        EXPECT_EQ(l.handler->OnButtonClicked(u"ScrollDown"), 1);
        EXPECT_EQ(l.Icons()->GetScrollPos(1), 1);
        EXPECT_TRUE(l.Enabled(u"ScrollUp"));
        EXPECT_FALSE(l.Enabled(u"ScrollDown"));
        // A scroll click also asks the main window to refresh, and shows no panel.
        EXPECT_EQ(l.main->calls, (std::vector<std::string>{"Refresh"}));
        EXPECT_EQ(l.handler->OnButtonClicked(u"ScrollUp"), 1);
        EXPECT_EQ(l.Icons()->GetScrollPos(1), 0);
        // The wheel moved the list: the buttons follow.
        l.Icons()->SetScrollPos(1, 1, 0);
        // Called by hand in place of the panel's notice. The position is already 1 here, and the
        // handler brings the two buttons into line with it.
        l.handler->OnPanelChanged(1, 1);
        EXPECT_TRUE(l.Enabled(u"ScrollUp"));
        EXPECT_EQ(l.handler->IsControlEnabled(u"PanelSpeaker"), 1);
    });
}

TEST_F(PanelDeviceListTest, ClicksMakeTheRowsDeviceTheDefault) {
    Device(1, kSpeaker, 1, true);
    Device(2, kHeadPhone, 1, false);
    Device(3, kLineIn, 1, true);
    Device(4, kMicIn, 1, false);
    WithList([&](List& l) {
        l.app->GetSettings()->m_nMicInListenToDevice = 1;
        l.handler->Refresh();
        ASSERT_EQ(l.link->GetDefaultCaptureName(), u"LineIn");
        l.main->calls.clear();
        // The set-up and the refresh made calls of their own; without this they would count
        // towards the checks below.
        ClearCalls();

        EXPECT_EQ(l.handler->OnButtonClicked(u"MenuMicIn"), 1);
        EXPECT_EQ(l.link->GetDefaultCaptureName(), u"MicIn");
        EXPECT_EQ(l.Checked(u"DefaultMicIn"), 1);
        EXPECT_EQ(l.Checked(u"DefaultLineIn"), 0);
        // The order matters too: the device's volume panel is shown first, then the main window is
        // refreshed.
        EXPECT_EQ(l.main->calls, (std::vector<std::string>{"ShowPanel MicInVol", "Refresh"}));
        // The counts are unsigned, so a sum of zero means neither function was called: a new
        // default input leaves listening alone, even with the setting on.
        EXPECT_EQ(Calls("StopListen2Device") + Calls("RunListen2Device"), 0u);

        l.main->calls.clear();
        // The Default button does the same work as the Menu button: it changes the default, makes
        // the device current and opens its panel.
        EXPECT_EQ(l.handler->OnButtonClicked(u"DefaultHeadPhone"), 1);
        EXPECT_EQ(l.link->GetDefaultRenderName(), u"HeadPhone");
        EXPECT_EQ(l.Checked(u"MenuHeadPhone"), 1);
        // The count was zero after the microphone click, so whatever is found here comes from this
        // one. The number of calls is left open.
        EXPECT_GE(Calls("StopListen2Device"), 1u);  // listening restored on the new output
        EXPECT_EQ(l.main->calls,
                  (std::vector<std::string>{"ShowPanel HeadPhoneVol", "Refresh"}));

        l.main->calls.clear();
        ClearCalls();
        // A row's panel, an unknown name, an empty one and a known one in lower case: names must
        // match exactly, case included. 0 means the click was not handled.
        for (const char16_t* n : {u"PanelMicIn", u"Nothing", u"", u"menumicin"})
            EXPECT_EQ(l.handler->OnButtonClicked(n), 0) << effect_test::Narrow(n);
        EXPECT_TRUE(l.main->calls.empty());
        // An unhandled click must not reach the driver either; the record was cleared just above
        // for this check.
        EXPECT_TRUE(vf::CallsTo("PropertyControl").empty());
    });
}

TEST_F(PanelDeviceListTest, JackMenuOverTheSelector) {
    Device(1, kSpeaker, 1, true);
    Device(2, kHeadPhone, 1, false);
    Device(3, kSPDIFOut, 1, false);
    Device(4, kMicIn, 1, true);
    WithList([&](List& l) {
        l.handler->Refresh();
        // The jack menu belongs to the row's selector, so a right click on its default marker is
        // not handled and opens nothing.
        EXPECT_EQ(l.handler->OnButtonRightClicked(u"DefaultSPDIFOut"), 0);
        EXPECT_EQ(l.handler->GetJackMenu(), nullptr);

        EXPECT_EQ(l.handler->OnButtonRightClicked(u"MenuSPDIFOut"), 1);
        CxSkinMenu* menu = l.handler->GetJackMenu();
        ASSERT_NE(menu, nullptr);
        std::vector<std::u16string> items;
        for (int i = 0; i < menu->GetItemCount(); ++i)
            items.push_back(menu->GetMenuItem(i)->GetName());
        // No equaliser or virtual surround on this output; the two effect launchers stay.
        EXPECT_EQ(items, (std::vector<std::u16string>{u"SPDIFOutVol", u"SPDIFOutSamplingRate",
                                                      u"HalvionAudioEffects",
                                                      u"HalvionMicEffects"}));
        // Its handler works on the main window: a chosen item shows that panel, and the main
        // tooltips are off while the menu is up.
        auto* jack = dynamic_cast<CPanelJackMenuHandler*>(menu->GetListener());
        ASSERT_NE(jack, nullptr);
        l.main->calls.clear();
        jack->OnMenuCommand(u"MenuSPDIFOut", 0, u"SPDIFOutSamplingRate");
        EXPECT_EQ(l.main->calls, (std::vector<std::string>{"ShowPanel SPDIFOutSamplingRate"}));
        jack->OnMenuShown(u"MenuSPDIFOut", 1);
        EXPECT_FALSE(l.dialog->IsToolTipEnabled());
        jack->OnMenuShown(u"MenuSPDIFOut", 0);
        EXPECT_TRUE(l.dialog->IsToolTipEnabled());
        // The menu's top left corner is expected at the middle of the selector. The selector's
        // rectangle is relative to the dialog, the menu's to the screen, so the point is converted
        // before they are compared.
        RECT selector{};
        l.Ctrl(u"MenuSPDIFOut")->GetRectInHost(&selector);
        POINT centre{(selector.left + selector.right) / 2, (selector.top + selector.bottom) / 2};
        ::ClientToScreen(l.dialog->m_hWnd, &centre);
        const RECT placed = menu->GetWindowRectOnScreen();
        EXPECT_EQ(placed.left, centre.x);
        EXPECT_EQ(placed.top, centre.y);
        EXPECT_TRUE(::IsWindowVisible(menu->m_hWnd));
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
            l.dialog->ShowWindow(SW_SHOW);
            static_cast<CLayerWnd*>(l.dialog)->Invalidate(1);
            HxScreenshot(std::string(dir) + "/jack_menu_device_list.png");
            // The dialog was shown for the picture alone; hiding it keeps the rest of the test the
            // same with and without a screenshot folder.
            l.dialog->ShowWindow(SW_HIDE);
        }

        // A second menu closes the first.
        const HWND first = menu->m_hWnd;
        // A double click opens the menu as a right click does. The first menu is followed by its
        // window handle, since its object may be gone by now.
        EXPECT_EQ(l.handler->OnButtonDoubleClicked(u"MenuHeadPhone"), 1);
        EXPECT_FALSE(::IsWindow(first));
        ASSERT_NE(l.handler->GetJackMenu(), nullptr);
        EXPECT_EQ(l.handler->GetJackMenu()->GetItemCount(), 2);

        // No layout for the microphone's menu: nothing stays open.
        EXPECT_EQ(l.handler->OnButtonRightClicked(u"MenuMicIn"), 1);
        EXPECT_EQ(l.handler->GetJackMenu(), nullptr);

        l.handler->OpenJackMenu(u"MenuSPDIFOut");
        const HWND open = l.handler->GetJackMenu()->m_hWnd;
        l.handler->ReleaseChild();
        EXPECT_EQ(l.handler->GetJackMenu(), nullptr);
        EXPECT_FALSE(::IsWindow(open));
        // With no menu open a second release must do nothing, so callers need not check first.
        l.handler->ReleaseChild();
        // Left open when the window goes: the handler's end closes it.
        l.handler->OpenJackMenu(u"MenuSPDIFOut");
    });
}

}  // namespace panel_device_list_test
