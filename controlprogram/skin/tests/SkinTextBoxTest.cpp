// The text box: editing sequences against text, caret, anchor and reports; the clipboard and the
// input method with bad answers; the hint and focus cycle; scrolling; the caret timer on the
// manual clock and a box destroyed with its redraw queued; drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <imm.h>

#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace skin_text_box_test {

// Drives a text box with the messages a user's typing, pasting and input method would cause, and
// compares text, caret, anchor and reports. Editing cases are tables of steps that Run replays in
// order through the fixture's helpers, while the other tests call those helpers directly. Most
// helpers hand messages straight to the box, so the dialog's own filter plays no part here. Time
// moves only when a test advances the manual clock, which makes the caret's blinking repeatable.
struct Step {
    enum Kind { Type, Key, Paste, Ime, Set, Menu } kind;
    std::u16string text;
    // Only Key steps use vk, shift and ctrl; the other kinds carry their input in text.
    UINT vk = 0;
    bool shift = false, ctrl = false;
};

// The short builders keep the table rows readable. Members they leave out keep the defaults given
// in Step.
Step T(std::u16string s) {
    return {Step::Type, std::move(s)};
}
Step K(UINT vk, bool shift = false, bool ctrl = false) {
    return {Step::Key, u"", vk, shift, ctrl};
}
Step P(std::u16string s) {
    return {Step::Paste, std::move(s)};
}
Step I(std::u16string s) {
    return {Step::Ime, std::move(s)};
}
Step S(std::u16string s) {
    return {Step::Set, std::move(s)};
}
Step M(std::u16string s) {
    return {Step::Menu, std::move(s)};
}

// Holds the ways to feed a box and to set or read the clipboard. Boxes are allocated with new, and
// a test that deletes one first takes it out of the dialog.
class SkinTextBoxTest : public ControlTest {
protected:
    // Runs setup before Build, so alignment, limits and hint are in place when the box joins the
    // dialog. Black on white gives the pixel tests a known contrast.
    CxSkinTextBox* Make(int w = 160, int h = 24, std::function<void(CxSkinTextBox*)> setup = {},
                        int x = 10, int y = 10) {
        auto* box = new CxSkinTextBox;
        box->SetForeground(0xFF000000);
        box->SetBackground(0xFFFFFFFF);
        if (setup)
            setup(box);
        return Build<CxSkinTextBox>(&dialog, x, y, w, h, u"Box", box);
    }
    // Calls the box directly without the message queue; the result tells whether the box consumed
    // the message.
    static BOOL Send(CxSkinTextBox* box, UINT message, WPARAM w, LPARAM l = 0) {
        MSG msg{};
        msg.message = message;
        msg.wParam = w;
        msg.lParam = l;
        return box->PreTranslateMessage(&msg);
    }
    // Control characters pass through here too: \x01 is what Ctrl+A produces, \x18 is Ctrl+X and
    // \x16 is Ctrl+V.
    void Type(CxSkinTextBox* box, const std::u16string& s) {
        for (char16_t c : s)
            Send(box, WM_CHAR, c);
    }
    // WM_KEYDOWN does not say whether Shift or Ctrl is held, so the modifiers are injected as key
    // state around the call. Pump then clears the messages which that injection left behind.
    void Key(CxSkinTextBox* box, UINT vk, bool shift = false, bool ctrl = false) {
        if (shift)
            HxInjectKey(VK_SHIFT, true);
        if (ctrl)
            HxInjectKey(VK_CONTROL, true);
        Send(box, WM_KEYDOWN, vk);
        if (shift)
            HxInjectKey(VK_SHIFT, false);
        if (ctrl)
            HxInjectKey(VK_CONTROL, false);
        dialog.Pump();
    }
    static void SetClipboard(const std::u16string& s) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        // One extra character makes room for the terminator, and the clipboard requires a movable
        // block.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * 2);
        auto* p = static_cast<char16_t*>(GlobalLock(block));
        std::memcpy(p, s.c_str(), (s.size() + 1) * 2);
        GlobalUnlock(block);
        // Once this succeeds the system owns the block, so it must not be freed here.
        ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
        CloseClipboard();
    }
    static std::u16string Clipboard() {
        // The two bracketed texts let a failed comparison show whether the clipboard would not
        // open or held no text.
        if (!OpenClipboard(nullptr))
            return u"<closed>";
        std::u16string s = u"<none>";
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            s = static_cast<const char16_t*>(GlobalLock(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return s;
    }
    // bytes, when given, replaces the length that the input method reports, so a test can make it
    // answer with an error or a wrong count.
    void Ime(CxSkinTextBox* box, const std::u16string& s, std::optional<LONG> bytes = {}) {
        HxSetCompositionResult(s, bytes);
        Send(box, WM_IME_STARTCOMPOSITION, 0);
        Send(box, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        Send(box, WM_IME_ENDCOMPOSITION, 0);
    }
    void Run(CxSkinTextBox* box, const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            switch (s.kind) {
                case Step::Type:
                    Type(box, s.text);
                    break;
                case Step::Key:
                    Key(box, s.vk, s.shift, s.ctrl);
                    break;
                case Step::Paste:
                    SetClipboard(s.text);
                    // Character 22 is Ctrl+V, so the paste takes the same path as the keyboard
                    // shortcut.
                    Send(box, WM_CHAR, 22);
                    break;
                case Step::Ime:
                    Ime(box, s.text);
                    break;
                case Step::Set:
                    box->SetText(s.text.c_str(), 1);
                    break;
                case Step::Menu:
                    box->DoMenuCommand(s.text.c_str());
                    break;
            }
        }
    }
};

// Equal caret and anchor mean that nothing is selected. submitted lists the submit reports in
// order, and an empty list demands that there were none.
struct Case {
    const char* name;
    std::function<void(CxSkinTextBox*)> setup;
    std::vector<Step> steps;
    std::u16string text;
    int caret, anchor;
    std::vector<std::u16string> submitted;
};

TEST_F(SkinTextBoxTest, EditingSequences) {
    // With "ab" in the box, pasting "cd" is refused whole while "c" fits, but input method text is
    // cut instead: "a" and "xyz" give "axy". The limit is tested before a selection is replaced,
    // so typing over the selected c of a full "abc" changes nothing.
    auto max3 = [](CxSkinTextBox* b) { b->SetMaxLength(3); };
    // Letters are swallowed, so 1a2 leaves 12. Leading zeros go only from the report: the box
    // keeps 0012 and submits 12, and 00 submits a single 0.
    auto natural = [](CxSkinTextBox* b) { b->SetNatural(1); };
    // Filters characters, not syntax: 1-.- is accepted although it is no number. Text with a
    // foreign character is refused whole, so 1e5 and the input method's 2e both leave the 7.
    auto number = [](CxSkinTextBox* b) { b->SetNumberOnly(1); };
    auto readOnly = [](CxSkinTextBox* b) { b->SetReadOnly(1); };
    // A paste holding an apostrophe, a line break or a backslash is refused as a whole, not
    // filtered. In the cut case Shift+Left selects c, Ctrl+X takes it, and after Home Ctrl+V puts
    // it in front: "cab" with the caret at 1.
    const std::vector<Case> cases = {
        {"max length takes three", max3, {T(u"abcd")}, u"abc", 3, 3, {}},
        {"max length tested before the selection goes",
         max3,
         {T(u"abc"), K(VK_LEFT, true), T(u"d")},
         u"abc",
         2,
         3,
         {}},
        {"max length paste", max3, {T(u"ab"), P(u"cd"), P(u"c")}, u"abc", 3, 3, {}},
        {"max length ime cut to the room", max3, {T(u"a"), I(u"xyz")}, u"axy", 3, 3, {}},
        {"natural swallows letters", natural, {T(u"1a2"), K(VK_RETURN)}, u"12", 2, 2, {u"12"}},
        {"natural strips leading zeros",
         natural,
         {S(u"0012"), K(VK_RETURN)},
         u"0012",
         0,
         0,
         {u"12"}},
        {"natural zero",
         natural,
         {S(u"0"), T(u"\r"), S(u"00"), T(u"\r")},
         u"00",
         0,
         0,
         {u"0", u"0"}},
        {"number only takes no syntax", number, {T(u"-1.5x")}, u"-1.5", 4, 4, {}},
        {"number only odd text", number, {S(u"1-.-")}, u"1-.-", 0, 0, {}},
        {"number only refuses 1e5", number, {S(u"7"), S(u"1e5"), I(u"2e")}, u"7", 0, 0, {}},
        {"paste refuses apostrophe and line break",
         {},
         {T(u"ab"), P(u"it's"), P(u"x\ny"), P(u"x\\y"), P(u"cd")},
         u"abcd",
         4,
         4,
         {}},
        {"read only pastes nothing",
         readOnly,
         {P(u"cd"), M(u"TextBox_Paste"), I(u"q")},
         u"",
         0,
         0,
         {}},
        {"shift home selects", {}, {T(u"abc"), K(VK_HOME, true)}, u"abc", 0, 3, {}},
        {"home collapses", {}, {T(u"abc"), K(VK_HOME, true), K(VK_HOME)}, u"abc", 0, 0, {}},
        {"ctrl right to the end",
         {},
         {T(u"abc"), K(VK_HOME), K(VK_RIGHT, false, true)},
         u"abc",
         3,
         3,
         {}},
        {"backspace at the start", {}, {S(u"ab"), T(u"\b")}, u"ab", 0, 0, {}},
        {"delete at the end", {}, {S(u"ab"), K(VK_END), K(VK_DELETE)}, u"ab", 2, 2, {}},
        {"delete and backspace",
         {},
         {T(u"abcd"), T(u"\b"), K(VK_HOME), K(VK_DELETE)},
         u"bc",
         0,
         0,
         {}},
        {"select all replaced", {}, {T(u"abc"), T(u"\x01"), T(u"z")}, u"z", 1, 1, {}},
        {"cut and paste back",
         {},
         {T(u"abc"), K(VK_LEFT, true), T(u"\x18"), K(VK_HOME), T(u"\x16")},
         u"cab",
         1,
         1,
         {}},
        {"enter without change", {}, {T(u"x"), K(VK_RETURN), T(u"\r")}, u"x", 1, 1, {u"x", u"x"}},
        {"ime inserts once", {}, {T(u"ab"), K(VK_LEFT), I(u"XY")}, u"aXYb", 3, 3, {}},
        {"up and down change nothing", {}, {T(u"ab"), K(VK_UP), K(VK_DOWN)}, u"ab", 2, 2, {}},
    };
    Open(300, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler serves all cases, so old reports are dropped before each one.
        handler->reports.clear();
        CxSkinTextBox* box = Make(160, 24, c.setup);
        box->SetFocus();
        Run(box, c.steps);
        EXPECT_EQ(box->GetText(), c.text);
        EXPECT_EQ(box->GetCaret(), c.caret);
        EXPECT_EQ(box->GetAnchor(), c.anchor);
        EXPECT_EQ(handler->Texts("submit"), c.submitted);
        EXPECT_LE(box->GetFirstVisible(), box->GetLength());
        // The dialog must let go of the box both as child and as focus before the delete, or it
        // would keep a dangling pointer.
        dialog.RemoveChild(box);
        dialog.SetFocusLayer(nullptr);
        delete box;
    }
}

TEST_F(SkinTextBoxTest, MenuCommandsAndTheClipboard) {
    Open(300, 60);
    CxSkinTextBox* box = Make();
    box->SetFocus();
    Type(box, u"hello");
    EXPECT_FALSE(box->DoMenuCommand(u"TextBox_Copy"));  // no selection
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_SelectAll"));
    EXPECT_TRUE(box->HasSelection());
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_Copy"));
    EXPECT_EQ(Clipboard(), u"hello");
    EXPECT_TRUE(box->CanPaste());
    // End drops the selection and puts the caret behind the o; two Shift+Left then select "lo".
    Key(box, VK_END);
    Key(box, VK_LEFT, true);
    Key(box, VK_LEFT, true);
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_Cut"));
    EXPECT_EQ(box->GetText(), u"hel");
    EXPECT_EQ(Clipboard(), u"lo");
    // The cut left the caret after "hel", so the paste restores the word.
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_Paste"));
    EXPECT_EQ(box->GetText(), u"hello");
    Key(box, VK_HOME, true);
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_Delete"));
    EXPECT_EQ(box->GetText(), u"");
    // The text is gone and with it the selection, so the same command now reports failure.
    EXPECT_FALSE(box->DoMenuCommand(u"TextBox_Delete"));
    EXPECT_FALSE(box->DoMenuCommand(u"TextBox_Other"));
    EXPECT_TRUE(box->IsFocused());

    // Ctrl+Insert copies, Shift+Insert pastes.
    Type(box, u"ab");
    Send(box, WM_CHAR, 1);
    Key(box, VK_INSERT, false, true);
    EXPECT_EQ(Clipboard(), u"ab");
    // Without this the paste would replace the selected text instead of adding to it.
    Key(box, VK_END);
    Key(box, VK_INSERT, true);
    EXPECT_EQ(box->GetText(), u"abab");

    // A password box copies nothing.
    box->SetPassword(1);
    Send(box, WM_CHAR, 1);
    SetClipboard(u"kept");
    // The result says that there was a selection, not that anything reached the clipboard.
    EXPECT_TRUE(box->DoMenuCommand(u"TextBox_Copy"));  // the selection is there
    Send(box, WM_CHAR, 3);
    // Ctrl+X on a password box must not delete either, or the text would be lost without a copy.
    Send(box, WM_CHAR, 24);
    EXPECT_EQ(Clipboard(), u"kept");
    EXPECT_EQ(box->GetText(), u"abab");
}

TEST_F(SkinTextBoxTest, BadClipboardBlocksAndInputMethodCountsChangeNothing) {
    Open(300, 60);
    CxSkinTextBox* box = Make();
    box->SetFocus();
    Type(box, u"ab");
    // A block whose text runs to its end without a terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(block), u"xyz", 6);
    GlobalUnlock(block);
    HxSetClipboardBlock(CF_UNICODETEXT, block);
    EXPECT_FALSE(box->Paste());
    // A one-byte block, a null block.
    HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE, 1);
    HxSetClipboardBlock(CF_UNICODETEXT, tiny);
    EXPECT_FALSE(box->Paste());
    HxSetClipboardBlock(CF_UNICODETEXT, nullptr);
    EXPECT_FALSE(box->Paste());
    EXPECT_EQ(box->GetText(), u"ab");

    // Input method answers: an error, a count beyond the buffer, an odd count.
    Ime(box, u"QQ", -1);
    Ime(box, u"QQ", 1000);
    // 258 bytes is one character more than the 256 bytes accepted further down.
    Ime(box, u"QQ", 258);
    EXPECT_EQ(box->GetText(), u"ab");
    // Five bytes are two whole characters and a half; the half is dropped and QR remains.
    Ime(box, u"QRS", 5);
    EXPECT_EQ(box->GetText(), u"abQR");
    // A 256-byte answer is 128 characters; the limit cuts it.
    box->SetMaxLength(10);
    // Four characters are in the box and the limit is 10, so six of the 128 are taken.
    Ime(box, std::u16string(128, u'z'), 256);
    EXPECT_EQ(box->GetText(), u"abQRzzzzzz");
}

TEST_F(SkinTextBoxTest, BufferGrowsByDoublingUpToItsLimit) {
    Open(300, 60);
    CxSkinTextBox* box = Make();
    // Raised beyond the buffer's own limit, so that the buffer and not the length setting stops
    // the growth.
    box->SetMaxLength(100000);
    // Nothing is allocated before the first text arrives.
    EXPECT_EQ(box->GetCapacity(), 0);
    box->SetText(u"a", 0);
    EXPECT_EQ(box->GetCapacity(), 256);
    box->SetText(std::u16string(300, u'b').c_str(), 0);
    EXPECT_EQ(box->GetCapacity(), 512);
    box->SetText(std::u16string(2000, u'c').c_str(), 0);
    // Doubling 512 gives 1024, too little for 2000 characters and a terminator, so the buffer
    // takes twice the need: 2 * 2001 = 4002.
    EXPECT_EQ(box->GetCapacity(), 4002);
    // One character more than SetText accepts; the 2000 characters from before stay.
    box->SetText(std::u16string(65534, u'd').c_str(), 0);  // ignored
    EXPECT_EQ(box->GetLength(), 2000);
    box->SetText(std::u16string(65533, u'e').c_str(), 0);
    EXPECT_EQ(box->GetCapacity(), CxSkinTextBox::kMaxCapacity);
    // Single insertion can still fill the one place that SetText leaves free, bringing the length
    // to 65534.
    EXPECT_TRUE(box->InsertChar(0, u'f'));
    EXPECT_FALSE(box->InsertChar(0, u'g'));  // 65534 characters and the terminator
    EXPECT_FALSE(box->InsertString(0, u"h", 1));
    EXPECT_EQ(box->GetLength(), 65534);
    EXPECT_EQ(box->GetBuffer()[65534], 0);
    // 65536 lies past the end, and cut to 16 bits it would turn into 0, a valid position.
    EXPECT_FALSE(box->InsertChar(65536, u'x'));
    // Index 65534 is the terminator, which must not be deleted.
    EXPECT_FALSE(box->DeleteChar(65534));
}

TEST_F(SkinTextBoxTest, HintAndFocusCycle) {
    Open(400, 60);
    CxSkinTextBox* box = Make(160, 24, [](CxSkinTextBox* b) { b->SetInputHintText(u"Name"); });
    CxSkinTextBox* other = Make(100, 24, {}, 200, 10);
    // The hint sits in the box as its text, so HasText and not GetText tells whether the user
    // entered something.
    EXPECT_EQ(box->GetText(), u"Name");
    EXPECT_TRUE(box->IsHintStyle());
    EXPECT_TRUE(box->GetFont()->GetStyle() & Gdiplus::FontStyleItalic);
    EXPECT_FALSE(box->HasText());
    dialog.Invalidate(1);
    Shot("textbox-hint.png");

    Click(40, 20);
    EXPECT_TRUE(box->IsFocused());
    EXPECT_EQ(box->GetText(), u"");
    EXPECT_FALSE(box->IsHintStyle());
    EXPECT_TRUE(box->IsCaretOn());
    EXPECT_TRUE(box->IsCaretTimerRunning());

    // Leaving it empty brings the hint back and reports it.
    other->SetFocus();
    EXPECT_FALSE(box->IsFocused());
    EXPECT_FALSE(box->IsCaretTimerRunning());
    EXPECT_EQ(handler->Texts("ended"), std::vector<std::u16string>{u"Name"});
    EXPECT_TRUE(box->IsHintStyle());

    // Typed text is kept and reported.
    Click(40, 20);
    Type(box, u"Bob");
    EXPECT_TRUE(box->HasText());
    other->SetFocus();
    EXPECT_EQ(handler->Texts("ended").back(), u"Bob");
    EXPECT_FALSE(box->IsHintStyle());
    // Leaving the box also moves the caret back to the start.
    EXPECT_EQ(box->GetCaret(), 0);

    // The context menu keeps the focus state and the selection out of the report.
    Click(40, 20);
    const size_t told = handler->Texts("ended").size();
    // Called directly, KillFocus takes the focus away without an ended report, unlike a move to
    // another box.
    box->KillFocus();
    EXPECT_FALSE(box->IsFocused());
    EXPECT_EQ(handler->Texts("ended").size(), told);  // not told
}

TEST_F(SkinTextBoxTest, ClearTextOnAClickNotOnAMenuCommand) {
    Open(400, 60);
    CxSkinTextBox* box = Make(160, 24, [](CxSkinTextBox* b) { b->SetClearText(1); });
    CxSkinTextBox* other = Make(100, 24, {}, 200, 10);
    box->SetText(u"old", 0);
    box->DoMenuCommand(u"TextBox_SelectAll");
    EXPECT_EQ(box->GetText(), u"old");
    // Moves the focus away first, so that it is the click which brings it to the box and clears
    // the text.
    other->SetFocus();
    Click(40, 20);
    EXPECT_EQ(box->GetText(), u"");
}

TEST_F(SkinTextBoxTest, ReadOnlyIgnoresClicksAndSwallowsKeys) {
    Open(400, 60);
    CxSkinTextBox* box = Make(160, 24, [](CxSkinTextBox* b) { b->SetReadOnly(1); });
    box->SetText(u"fixed", 0);
    Click(40, 20);
    EXPECT_FALSE(box->IsFocused());
    // A click does not focus a read-only box, but a call from code does.
    box->SetFocus();
    // The keys count as consumed although they change nothing, so they go no further than the box.
    EXPECT_TRUE(Send(box, WM_CHAR, 'x'));
    EXPECT_TRUE(Send(box, WM_KEYDOWN, VK_DELETE));
    EXPECT_TRUE(Send(box, WM_KEYDOWN, VK_RETURN));
    EXPECT_EQ(box->GetText(), u"fixed");
    EXPECT_FALSE(box->IsCaretTimerRunning());
    EXPECT_EQ(handler->Count("submit"), 0u);
}

TEST_F(SkinTextBoxTest, ContextMenuFromTheRightButtonAndTheMenuKey) {
    Open(400, 60);
    CxSkinTextBox* box = Make(160, 24, [](CxSkinTextBox* b) { b->SetInputHintText(u"Hint"); });
    // The point is relative to the box, and the menu point keeps the same coordinates.
    box->OnRButtonDown(0, POINT{30, 5});
    box->OnRButtonUp(0, POINT{30, 5});
    EXPECT_EQ(handler->Count("context"), 1u);
    EXPECT_EQ(box->GetMenuPoint().x, 30);
    EXPECT_EQ(box->GetText(), u"");  // the hint goes before the menu
    box->SetFocus();
    EXPECT_TRUE(Send(box, WM_KEYDOWN, VK_APPS));
    EXPECT_EQ(handler->Count("context"), 2u);
    // The menu key has no mouse position, so the centre of the box is used: 160 / 2 = 80 and 24 /
    // 2 = 12.
    EXPECT_EQ(box->GetMenuPoint().x, 80);
    EXPECT_EQ(box->GetMenuPoint().y, 12);
}

TEST_F(SkinTextBoxTest, LongTextScrollsToKeepTheCaretVisible) {
    Open(300, 60);
    CxSkinTextBox* box = Make(80, 24, [](CxSkinTextBox* b) { b->SetHAlign(0); });
    box->SetFocus();
    Type(box, u"abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_GT(box->GetFirstVisible(), 0);
    EXPECT_TRUE(box->IsOverflow());
    const RECT& t = box->GetTextRect();
    // CaretX ignores scrolling, so the offset of the first visible character is taken off before
    // the text area's left edge is added.
    const int x = box->CaretX(box->GetCaret()) - box->CaretX(box->GetFirstVisible()) + t.left;
    EXPECT_LE(x, t.right);
    EXPECT_GE(x, t.left);
    Shot("textbox-scrolled.png");
    // Back past the first visible character: the caret becomes it.
    Key(box, VK_HOME);
    Key(box, VK_END);
    const int first = box->GetFirstVisible();
    // Steps left until the caret is two characters before the old first visible one. Each step
    // past the edge has to scroll the view by one.
    for (int i = box->GetCaret(); i > first - 2; --i)
        Key(box, VK_LEFT);
    EXPECT_EQ(box->GetFirstVisible(), box->GetCaret());
    EXPECT_EQ(box->GetCaret(), first - 2);
    Key(box, VK_HOME);
    EXPECT_EQ(box->GetFirstVisible(), 0);
}

TEST_F(SkinTextBoxTest, ClicksPlaceTheCaretAndDragsSelect) {
    Open(300, 60);
    // The alignment shifts where the text starts, so the mapping between points and positions is
    // checked for all three settings.
    for (int align : {0, 1, 2}) {
        SCOPED_TRACE(align);
        CxSkinTextBox* box = Make(200, 24, [&](CxSkinTextBox* b) { b->SetHAlign(align); });
        box->SetText(u"abcdef", 0);
        // Each caret position maps back to itself.
        for (int i = 0; i <= 6; ++i) {
            const int x = box->CaretX(i);
            EXPECT_EQ(box->CaretFromPoint(POINT{x, 5}), i) << i;
        }
        const int x2 = box->CaretX(2), x5 = box->CaretX(5);
        // CaretX is relative to the box while the mouse helpers use dialog coordinates, hence the
        // box's left edge of 10. Pressing at 2 sets the anchor, and dragging to 5 moves only the
        // caret.
        Move(10 + x2, 20);
        Press(true);
        Move(10 + x5, 20);
        Press(false);
        EXPECT_EQ(box->GetAnchor(), 2);
        EXPECT_EQ(box->GetCaret(), 5);
        dialog.RemoveChild(box);
        dialog.SetFocusLayer(nullptr);
        // The press can leave the box holding the mouse capture, which must go before the delete
        // too.
        dialog.SetCaptureLayer(nullptr);
        delete box;
    }
}

TEST_F(SkinTextBoxTest, CaretTicksOnTheTimerThreadAndToggles) {
    Open(300, 60);
    CxSkinTextBox* box = Make();
    box->SetFocus();
    EXPECT_TRUE(box->IsCaretOn());
    // 530 milliseconds is one blink period, so each such step toggles the caret once.
    Tick(530);
    EXPECT_FALSE(box->IsCaretOn());
    Tick(530);
    EXPECT_TRUE(box->IsCaretOn());
    ASSERT_GE(handler->Count("caret"), 2u);
    for (const auto& r : handler->reports) {
        if (r.kind == "caret") {
            // The reports come from the timer's thread, so a handler must not assume that it runs
            // on the thread of the dialog.
            EXPECT_NE(r.thread, GetCurrentThreadId());
        }
    }
    // Typing shows the caret again at once.
    Tick(530);
    EXPECT_FALSE(box->IsCaretOn());
    Type(box, u"a");
    EXPECT_TRUE(box->IsCaretOn());
}

TEST_F(SkinTextBoxTest, NoBlinkTimeShowsASteadyCaret) {
    // This value means that the caret does not blink. It is set before the box gets the focus,
    // because the timer would start there.
    HxSetCaretBlinkTime(0xFFFFFFFF);
    Open(300, 60);
    CxSkinTextBox* box = Make();
    box->SetFocus();
    EXPECT_FALSE(box->IsCaretTimerRunning());
    Tick(5000);
    EXPECT_TRUE(box->IsCaretOn());
    EXPECT_EQ(handler->Count("caret"), 0u);
}

TEST_F(SkinTextBoxTest, DestroyedWithARedrawQueuedIsNeverTouched) {
    Open(300, 60);
    CxSkinTextBox* box = Make();
    box->SetFocus();
    // Advance, unlike Tick, does not process the queue, so the redraw is still waiting when the
    // box is deleted.
    Advance(530);  // the tick posts its redraw
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, dialog.hwnd, CxSkinTextBox::kRedrawMessage,
                             CxSkinTextBox::kRedrawMessage, PM_NOREMOVE));
    // Focus and child entry are dropped first, so that the dialog can no longer reach the box by
    // either way.
    dialog.SetFocusLayer(nullptr);
    dialog.RemoveChild(box);
    delete box;
    Tick(530);  // the stopped timer posts nothing; the queued redraw finds no box
    EXPECT_FALSE(PeekMessageW(&msg, dialog.hwnd, CxSkinTextBox::kRedrawMessage,
                              CxSkinTextBox::kRedrawMessage, PM_NOREMOVE));
}

TEST_F(SkinTextBoxTest, PasswordDrawsTheMask) {
    Open(400, 80);
    CxSkinTextBox* secret = Make(160, 24, [](CxSkinTextBox* b) { b->SetPassword(1); });
    secret->SetText(u"abc", 1);
    auto* plain = new CxSkinTextBox;
    plain->SetForeground(0xFF000000);
    plain->SetBackground(0xFFFFFFFF);
    Build<CxSkinTextBox>(&dialog, 10, 40, 160, 24, u"Plain", plain);
    // Three stars drawn as plain text are the expected picture for a password of three characters.
    plain->SetText(u"***", 1);
    dialog.Invalidate(1);
    const Frame f = Capture();
    int differing = 0, ink = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 160; ++x) {
            // The boxes share size and x and lie 30 rows apart, so each pixel is compared with its
            // twin.
            differing += f(10 + x, 10 + y) != f(10 + x, 40 + y);
            ink += Red(f(10 + x, 10 + y)) < 128;
        }
    EXPECT_EQ(differing, 0);
    // Two empty boxes would match as well, so some dark pixels are required.
    EXPECT_GT(ink, 5);
    Shot("textbox-password.png");
}

TEST_F(SkinTextBoxTest, SelectionAndCaretAreDrawn) {
    Open(300, 60);
    CxSkinTextBox* box = Make(200, 26, [](CxSkinTextBox* b) {
        b->SetHAlign(0);
        b->SetFontSize(12);
    });
    box->SetFocus();
    Type(box, u"Selected text");
    // Four steps left from the end of 13 characters put the caret at 9 and keep the anchor at 13,
    // which selects "text".
    Key(box, VK_LEFT, true);
    Key(box, VK_LEFT, true);
    Key(box, VK_LEFT, true);
    Key(box, VK_LEFT, true);
    dialog.Invalidate(1);
    const Frame f = Capture();
    // The selection colour lies between the anchor and the caret.
    const int xs = box->CaretX(box->GetCaret()) + 10, xe = box->CaretX(box->GetAnchor()) + 10;
    int selected = 0;
    for (int x = xs + 1; x < xe - 1; ++x)
        selected += f(x, 10 + 4) == 0xFF96B5DA;
    // Letters cover part of this row, so only more than half of it has to show the selection
    // colour.
    EXPECT_GT(selected, (xe - xs) / 2);
    // The caret: a dark line at the caret's edge of the selection, top to bottom of the text.
    const RECT& t = box->GetTextRect();
    // The caret line may fall on either side of the edge, so the darker of the two columns counts
    // in every row.
    for (int y = t.top + 2; y < t.bottom - 2; ++y)
        EXPECT_LT(std::min(Red(f(xs - 1, 10 + y)), Red(f(xs, 10 + y))), 160) << y;
    Shot("textbox-selection.png");
}

}  // namespace skin_text_box_test
