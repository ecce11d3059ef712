// Tool tips over a window of test controls: the delays on the manual clock, hiding by keys and
// presses, the short and long forms, placement on the monitors, colours, text callbacks, the
// value tip, and tools whose layers go away.
#include <gtest/gtest.h>

#include <oleacc.h>

#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

// Sets up a dialog at screen (100, 100) with two controls that own tips: volume has a single text,
// bass has one that \r splits into a short and a long form. Input is injected and time moves only
// through Wait, so a check is meaningful only after the queue has been pumped, which the helpers
// below do themselves.
class ToolTipTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        dialog.Open(100, 100, 400, 300);
        volume = TestControl::Make(&dialog, 50, 50, 100, 30);
        volume->SetToolTip(u"Volume");
        volume->Update();
        bass = TestControl::Make(&dialog, 200, 50, 100, 30);
        bass->SetToolTip(u"Bass\rBoosts the low frequencies");
        bass->Update();
        dialog.Invalidate(1);
    }
    void TearDown() override {
        // The dialog closes while the base fixture is still up, the reverse of the order in SetUp.
        dialog.Close();
        SkinTest::TearDown();
    }
    // Takes dialog coordinates and converts them, whereas ClickScreen expects screen coordinates
    // such as those from TipRect.
    void Hover(int x, int y) {
        const POINT s = dialog.Screen(x, y);
        HxInjectMouseMove(s.x, s.y);
        dialog.Pump();
    }
    // Time in steps of 100 ms, running the queue after each.
    void Wait(int ms) {
        // Wait(250) advances by 100, 100 and 50. Pumping after each step lets a timer that is
        // started while an earlier one is handled still run within the same wait.
        for (int t = 0; t < ms; t += 100) {
            Advance(std::min(100, ms - t));
            dialog.Pump();
        }
    }
    bool Shown() { return dialog.tip->IsShown(); }
    // Screen coordinates of the tip window. The rectangle stays all zero if the window call fails.
    RECT TipRect() {
        RECT r{};
        GetWindowRect(dialog.tip->GetSafeHwnd(), &r);
        return r;
    }
    void ClickScreen(int x, int y) {
        HxInjectMouseMove(x, y);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        dialog.Pump();
    }

    TestDialog dialog;
    // Both controls are made in SetUp. A test that deletes one must first take it out of the
    // dialog and then clear the pointer.
    TestControl* volume = nullptr;
    TestControl* bass = nullptr;
};

TEST_F(ToolTipTest, TimedCases) {
    // Leaving before 500 ms shows nothing.
    Hover(60, 60);
    Wait(300);
    // The point (10, 250) lies outside both controls, so moving there cancels the wait after 300
    // of the 500 ms.
    Hover(10, 250);
    Wait(1000);
    EXPECT_FALSE(Shown());

    // Shown after 500 ms below the pointer, hidden at 5000 ms while resting.
    Hover(61, 61);
    Wait(400);
    EXPECT_FALSE(Shown());
    Wait(100);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(dialog.tip->GetShownText(), u"Volume");
    // The hover at (61, 61) is screen (161, 161): the tip starts at the pointer's x and 20 pixels
    // below its y.
    EXPECT_EQ(TipRect().left, 161);
    EXPECT_EQ(TipRect().top, 181);
    // The 5000 ms count from the moment the tip appears, not from the hover: 4500 ms later it
    // still stands, and the next 500 ms end it.
    Wait(4500);
    EXPECT_TRUE(Shown());
    Wait(500);
    EXPECT_FALSE(Shown());

    // The same tool stays quiet until the pointer has left it; then kept while the pointer
    // is over the tip itself.
    Hover(70, 60);
    // Twice the show delay passes over the same control, which proves that moving inside it does
    // not start a new wait.
    Wait(1000);
    EXPECT_FALSE(Shown());
    Hover(10, 250);
    Hover(62, 62);
    Wait(500);
    ASSERT_TRUE(Shown());
    const RECT tip = TipRect();
    // Two pixels inside the tip window. The 7000 ms that follow outlast the 5000 ms limit, so only
    // the pointer resting on the tip can explain why it is still shown.
    HxInjectMouseMove(tip.left + 2, tip.top + 2);
    dialog.Pump();
    Wait(7000);
    EXPECT_TRUE(Shown());
}

TEST_F(ToolTipTest, KeysAndPressesHide) {
    Hover(60, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    // The key goes down and up before one pump, so the check covers the pair and not which of the
    // two hides the tip.
    HxInjectKey('A', true);
    HxInjectKey('A', false);
    dialog.Pump();
    EXPECT_FALSE(Shown());

    // The other control is used here because volume would stay quiet until the pointer had left
    // it.
    Hover(250, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    const RECT tip = TipRect();
    ClickScreen(tip.left + 3, tip.top + 3);  // on the tip: stays
    EXPECT_TRUE(Shown());
    ClickScreen(dialog.Screen(10, 250).x, dialog.Screen(10, 250).y);  // outside: hides
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, ShortAndLongForms) {
    Hover(250, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    EXPECT_TRUE(dialog.tip->IsExpandable());
    // The short form is the part before \r followed by two spaces, and the long form further down
    // is the part after it with two spaces in front. Both are compared exactly, spaces included.
    EXPECT_EQ(dialog.tip->GetShownText(), u"Bass  ");
    HxScreenshot("skin_tooltip_short.png");
    const RECT first = TipRect();
    ClickScreen(first.left + 3, first.top + 3);
    EXPECT_TRUE(dialog.tip->IsExpanded());
    EXPECT_EQ(dialog.tip->GetShownText(), u"  Boosts the low frequencies");
    EXPECT_GT(TipRect().right - TipRect().left, first.right - first.left);
    // Expanding widens the tip but keeps its left edge, so the same screen point still hits it for
    // the click that folds it back.
    EXPECT_EQ(TipRect().left, first.left);
    HxScreenshot("skin_tooltip_long.png");
    // Reuses the corner of the short form on purpose: it must lie inside the long form too.
    ClickScreen(first.left + 3, first.top + 3);
    EXPECT_FALSE(dialog.tip->IsExpanded());
    EXPECT_EQ(dialog.tip->GetShownText(), u"Bass  ");
}

// Calls PlaceTip directly with a tip of 100 by 30. The point passed in is already the wanted
// corner, so no pointer offset is added unless the tip has to go above the point.
TEST_F(ToolTipTest, PlacedOnTheNearestMonitor) {
    const RECT size{0, 0, 100, 30};
    const struct {
        // An empty list stands for the default monitor, whose right edge is at 1280 and whose
        // bottom is at 800, as the first two cases show.
        std::vector<RECT> monitors;
        POINT at;
        RECT expected;
    } cases[] = {
        {{}, {1250, 100}, {1180, 100, 1280, 130}},                     // right edge
        {{}, {100, 790}, {100, 745, 200, 775}},                        // bottom: up by 20 + 25
        {{RECT{100, 0, 1380, 800}}, {50, 100}, {100, 100, 200, 130}},  // onto a monitor at 100
        {{RECT{0, 0, 1280, 800}, RECT{1280, 0, 2560, 800}}, {2500, 10}, {2460, 10, 2560, 40}},
    };
    // For the point (1250, 100) the tip would end at 1350, so it moves left by 70 to 1180. In the
    // last case the point lies on the second monitor, and its edge at 2560 gives 2560 - 100 =
    // 2460.
    for (const auto& c : cases) {
        HxSetMonitors(c.monitors);
        const RECT r = dialog.tip->PlaceTip(size, c.at, nullptr);
        EXPECT_EQ(r.left, c.expected.left) << c.at.x;
        EXPECT_EQ(r.top, c.expected.top) << c.at.x;
        EXPECT_EQ(r.right, c.expected.right) << c.at.x;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.at.x;
    }
    // Goes back to the default monitor, so that later tests do not inherit the last case's layout.
    HxSetMonitors({});
}

TEST_F(ToolTipTest, DisabledControlsAndRemovedTools) {
    volume->SetEnabled(0, 0);
    Hover(60, 60);
    Wait(1000);
    EXPECT_FALSE(Shown());
    volume->SetEnabled(1, 0);
    // One pixel away from the earlier hover, so the enabled control gets a new pointer position
    // from which to start its wait.
    Hover(61, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    // Removing the tool whose tip is up must hide the tip at once, without a pump, and leave no
    // current tool behind.
    dialog.tip->RemoveTool(volume, 0);
    EXPECT_FALSE(Shown());
    EXPECT_EQ(dialog.tip->GetCurrentTool(), nullptr);
}

TEST_F(ToolTipTest, SystemColoursAndOwnColours) {
    Hover(60, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    RECT tip = TipRect();
    const COLORREF info = GetSysColor(COLOR_INFOBK);
    // Two pixels in from the bottom right corner lies inside the frame and away from the text, so
    // the pixel shows the plain background.
    const uint32_t px = ScreenPixel(tip.right - 2, tip.bottom - 2);
    // A COLORREF holds red in its low byte, while the screen pixel holds blue there, so the
    // components are repacked before comparing. The mask drops the alpha byte.
    EXPECT_EQ(px & 0xFFFFFF,
              uint32_t(GetRValue(info)) << 16 | GetGValue(info) << 8 | GetBValue(info));
    EXPECT_EQ(ScreenPixel(tip.left, tip.top) & 0xFFFFFF, 0u);  // the black frame

    dialog.tip->SetColours(0xFFFFFFFF, 0xFF204080);
    // A third control is used so that the new colours are seen on a tip opened after SetColours.
    TestControl* own = TestControl::Make(&dialog, 50, 150, 100, 30);
    own->SetToolTip(u"Own colours");
    own->Update();
    Hover(60, 160);
    Wait(500);
    ASSERT_TRUE(Shown());
    tip = TipRect();
    // The second argument of SetColours is the background. Here the alpha byte is compared as
    // well.
    EXPECT_EQ(ScreenPixel(tip.right - 2, tip.bottom - 2), 0xFF204080u);
}

TEST_F(ToolTipTest, TextsAskedFromTheOwner) {
    TestControl* asked = TestControl::Make(&dialog, 50, 150, 100, 30);
    // LPSTR_TEXTCALLBACKW stores no text: the owner is asked by a notification when the tip is
    // needed, and the id 7 comes back in hdr.idFrom.
    dialog.tip->AddTool(asked, LPSTR_TEXTCALLBACKW, 7);
    // Static, so the pointer handed out in the answer stays valid after the callback returns.
    static WCHAR pointerText[] = u"From a pointer";
    int calls = 0;
    dialog.answerTip = [&](NMTTDISPINFOW* info) {
        ++calls;
        EXPECT_EQ(info->hdr.idFrom, 7u);
        info->lpszText = pointerText;
    };
    Hover(60, 160);
    Wait(500);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(dialog.tip->GetShownText(), u"From a pointer");
    // One showing asks once. Reading the shown text afterwards must not ask again.
    EXPECT_EQ(calls, 1);

    // A string resource of the module the answer names.
    dialog.answerTip = [&](NMTTDISPINFOW* info) {
        // With hinst set, lpszText carries a resource id instead of a pointer, and the text is
        // loaded from that module's string table.
        info->hinst = GetModuleHandleW(nullptr);
        info->lpszText = MAKEINTRESOURCEW(301);
    };
    // The pointer has to leave the tool first, since the same tool shows no second tip while the
    // pointer stays on it.
    Hover(60, 250);
    Wait(100);
    Hover(61, 160);
    Wait(500);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(dialog.tip->GetShownText(), u"From a resource");

    // The buffer is read only up to its 80 characters.
    dialog.answerTip = [&](NMTTDISPINFOW* info) {
        info->lpszText = nullptr;
        // Fills the whole buffer and leaves no terminator, so a reader that looks for one would
        // run past the end of szText.
        for (WCHAR& c : info->szText)
            c = u'b';
    };
    Hover(60, 250);
    Wait(100);
    Hover(61, 160);
    Wait(500);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(dialog.tip->GetShownText(), std::u16string(80, u'b'));
}

TEST_F(ToolTipTest, ControlHooks) {
    ASSERT_NE(dialog.tip, nullptr);
    ASSERT_NE(dialog.tip->GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.tip->GetToolCount(), 2u);
    // Update registers the control's tip. Doing it twice must find the existing tool instead of
    // adding another.
    volume->Update();  // again: still one tool
    EXPECT_EQ(dialog.tip->GetToolCount(), 2u);
    Hover(60, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    // A return of 1 means the text reached a tip, and the shown tip changes at once. The control
    // without a dialog further down has no tip to change and gives 0.
    EXPECT_EQ(volume->UpdateToolTip(u"Master volume"), 1);
    EXPECT_EQ(dialog.tip->GetShownText(), u"Master volume");
    TestControl loose;
    EXPECT_EQ(loose.UpdateToolTip(u"x"), 0);
}

TEST_F(ToolTipTest, ControlsDeletedWhileTheirTipWaitsOrShows) {
    Hover(60, 60);
    Wait(300);
    // The control leaves the dialog before it is deleted, 300 ms into its wait. The count then
    // drops to 1, so its tool went with it.
    dialog.RemoveChild(volume);
    delete volume;
    volume = nullptr;
    EXPECT_EQ(dialog.tip->GetToolCount(), 1u);
    // Longer than the show delay and the 5000 ms limit together, so any timer left over from the
    // deleted control would have fired by now.
    Wait(6000);
    EXPECT_FALSE(Shown());

    Hover(250, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    dialog.RemoveChild(bass);
    delete bass;
    bass = nullptr;
    EXPECT_FALSE(Shown());
    EXPECT_EQ(dialog.tip->GetToolCount(), 0u);
    Wait(6000);
    // A new layer at the same place gets no stale text.
    TestControl* fresh = TestControl::Make(&dialog, 200, 50, 100, 30);
    Hover(251, 60);
    Wait(1000);
    EXPECT_FALSE(Shown());
    (void)fresh;
}

TEST_F(ToolTipTest, SystemFontAndItsFallback) {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof(m);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0));
    // Changes only the status font, since the tip font is expected to come from that member of the
    // metrics.
    m.lfStatusFont.lfHeight = -15;
    HxSetNonClientMetrics(&m);
    EXPECT_EQ(SystemToolTipFont().lfHeight, -15);
    // The second argument makes the metrics query fail, which brings out the built-in fallback:
    // height 15, weight 500 and an empty face name.
    HxSetNonClientMetrics(nullptr, true);
    const LOGFONTW fallback = SystemToolTipFont();
    EXPECT_EQ(fallback.lfHeight, 15);
    EXPECT_EQ(fallback.lfWeight, 500);
    EXPECT_EQ(fallback.lfFaceName[0], 0);
    // Ends the simulated failure before the tip's own font is looked at.
    HxSetNonClientMetrics(nullptr);
    EXPECT_TRUE(dialog.tip->IsSystemFont());
    LOGFONTW other = SystemToolTipFont();
    other.lfWeight = 700;
    dialog.tip->SetTipFont(other, TRUE);
    EXPECT_FALSE(dialog.tip->IsSystemFont());
}

TEST_F(ToolTipTest, ValueTip) {
    CIntelliTip tip;
    ASSERT_TRUE(tip.Create(nullptr));
    tip.SetText(u"-6 dB");
    const SIZE size = tip.GetSize();
    EXPECT_GT(size.cx, 8);
    EXPECT_GT(size.cy, 4);
    tip.Move(POINT{400, 300});
    tip.Show();
    ASSERT_TRUE(IsWindowVisible(tip.GetSafeHwnd()));
    RECT r;
    GetWindowRect(tip.GetSafeHwnd(), &r);
    // Move places the top right corner: the tip's right edge lands on x = 400 and it extends to
    // the left from there.
    EXPECT_EQ(r.right, 400);
    EXPECT_EQ(r.top, 300);
    dialog.Pump();
    HxScreenshot("skin_value_tip.png");
    tip.SetText(u"-6 dB");  // the same text: nothing
    EXPECT_EQ(tip.GetSize().cx, size.cx);
    Wait(600);
    tip.Show();  // shown again: the second starts over
    // 1500 ms after the first Show but only 900 ms after the second, so the tip is still up. The
    // next 200 ms make 1100 and pass the one second limit.
    Wait(900);
    EXPECT_TRUE(IsWindowVisible(tip.GetSafeHwnd()));
    Wait(200);
    EXPECT_FALSE(IsWindowVisible(tip.GetSafeHwnd()));
}

// An outside program tells the tip by its object's role and reads the shown form as the
// tip's name and window text, from a thread of its own; hidden, the tip says so.
TEST_F(ToolTipTest, AnotherThreadReadsTheShownTip) {
    const HWND tip = dialog.tip->GetSafeHwnd();
    struct Seen {
        // The state starts at -1 because 0 is the expected answer for a visible tip. A read that
        // failed can then not pass for a good one.
        LONG role = 0, state = -1;
        std::u16string name, text;
    };
    // Opens the tip's accessible object afresh on the other thread at each call. On failure it
    // returns the defaults, which the checks then reject.
    const auto read = [tip] {
        Seen seen;
        OnAnotherThread([&] {
            IAccessible* a = nullptr;
            if (FAILED(AccessibleObjectFromWindow(tip, OBJID_CLIENT, IID_IAccessible,
                                                  reinterpret_cast<void**>(&a))))
                return;
            VARIANT self, out;
            VariantInit(&self);
            self.vt = VT_I4;
            self.lVal = CHILDID_SELF;
            if (a->get_accRole(self, &out) == S_OK)
                seen.role = out.lVal;
            if (a->get_accState(self, &out) == S_OK)
                seen.state = out.lVal;
            BSTR s = nullptr;
            if (a->get_accName(self, &s) == S_OK)
                seen.name = s;
            // Freed whether or not the name was read, since SysFreeString accepts null.
            SysFreeString(s);
            a->Release();
            char16_t text[64] = {};
            GetWindowTextW(tip, text, 64);
            seen.text = text;
        });
        return seen;
    };
    Hover(250, 60);
    Wait(500);
    ASSERT_TRUE(Shown());
    const std::u16string forms[] = {u"Bass  ", u"  Boosts the low frequencies"};
    for (const std::u16string& form : forms) {
        ASSERT_EQ(dialog.tip->GetShownText(), form);
        const Seen seen = read();
        EXPECT_EQ(seen.role, ROLE_SYSTEM_TOOLTIP);
        EXPECT_EQ(seen.state, 0);
        EXPECT_EQ(seen.name, form);
        EXPECT_EQ(seen.text, form);
        const RECT r = TipRect();
        // The first click turns the short form into the long one for the second round, and the
        // second click folds it back.
        ClickScreen(r.left + 3, r.top + 3);  // the long form, then back
    }
    Hover(10, 250);
    // The pointer went from the tip to an empty part of the dialog, so the tip has to be gone
    // within these 600 ms.
    Wait(600);
    ASSERT_FALSE(Shown());
    EXPECT_EQ(read().state, STATE_SYSTEM_INVISIBLE);
}

}  // namespace
