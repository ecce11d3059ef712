// The layout markup end to end: fixture layouts and dictionaries written to the skin folder,
// loaded through the controller into a headless skinned dialog whose controls record every
// setter call; styles, placement, the common attributes, ids, the element classes and the
// faults (unreadable images, embedding cycles, paths out of the skin folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/markup/QvlElements.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/markup/XmlObject.h"
#include "controlprogram/skin/tests/QvlRecordingControls.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace qvl_test;
using Strings = std::vector<std::string>;

namespace {

// Counts its refreshes and remembers its panel.
class MarkupHandler : public skin_test::TestHandler {
public:
    explicit MarkupHandler(int* releases) : TestHandler(releases) {}
    // Throws before counting, so a failed refresh does not show in the counter.
    void Refresh() override {
        if (failRefresh)
            throw std::bad_alloc();
        ++refreshes;
    }
    // Static, because the host's factory makes the handlers during a load and a test must set the
    // fault before they exist. No fixture step clears it, so the test that sets it has to reset
    // it.
    static inline bool failRefresh = false;
    void SetPanel(CLayerWnd* p) override { panel = p; }
    int refreshes = 0;
    CLayerWnd* panel = nullptr;
};

// The skin folder C:\Skin\, a small language dictionary and a handler factory that knows
// "KnownHandler".
class MarkupHost final : public ISkinHost {
public:
    // Leaves an empty name and a name with a colon in second place as they are, and puts the skin
    // folder before the rest: "ok.png" becomes C:\Skin\ok.png, while C:\Dicts\Common.qvl stays
    // unchanged.
    std::u16string MakeSkinPath(const std::u16string& name) override {
        if (name.empty() || (name.size() >= 2 && name[1] == u':'))
            return name;
        return u"C:\\Skin\\" + name;
    }
    // A key without a translation comes back as it is, so "ml_Missing" ends up as the visible
    // text.
    std::u16string TranslateText(const std::u16string& text) override {
        auto it = texts.find(text);
        return it == texts.end() ? text : it->second;
    }
    std::u16string GetSkinFolder() override { return u"C:\\Skin\\"; }
    // Names are logged before the check, so a test can tell a refused name from one that was never
    // requested. The made list holds plain pointers and does not own the handlers; their releases
    // are counted in the host's counter.
    IHandler* CreateHandler(const std::u16string& name) override {
        asked.push_back(name);
        if (name != u"KnownHandler")
            return nullptr;
        auto* h = new MarkupHandler(&releases);
        made.push_back(h);
        return h;
    }
    int GetLogPixels() override { return dpi; }
    CxSkinObject* GetMainSkinObject() override { return main; }
    void SetContentFrame(IHandler* h, IxSkinObject* parent, const RECT& r) override {
        frames.push_back({"frame", h, parent, r});
    }
    void LoadProfileList(IHandler* h, IxSkinObject* parent, const RECT& r) override {
        frames.push_back({"profiles", h, parent, r});
    }
    // One call to SetContentFrame or LoadProfileList, told apart by kind. The pointers are just
    // for comparison and are not owned.
    struct Frame {
        std::string kind;
        IHandler* handler;
        IxSkinObject* parent;
        RECT rect;
    };
    std::vector<Frame> frames;
    CxSkinObject* main = nullptr;

    std::map<std::u16string, std::u16string> texts{{u"ml_Hello", u"Hello"}};
    std::vector<std::u16string> asked;
    std::vector<MarkupHandler*> made;
    int releases = 0;
    int dpi = 96;
};

// Builds a DLGTEMPLATE in memory as 16-bit words, in the order Windows reads it: style, extended
// style, item count, x, y, width, height, menu, window class and title. With an item count of zero
// nothing follows the title, so no alignment padding is needed.
std::vector<WORD> EmptyDialogTemplate() {
    std::vector<WORD> w;
    // Pushes the low word first, which is how a 32-bit value lies in little-endian memory.
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    dword(WS_POPUP);
    dword(0);
    w.push_back(0);
    for (WORD v : {0, 0, 100, 60})
        w.push_back(v);
    // A zero word for the menu and another for the class mean no menu and the standard dialog
    // class.
    w.push_back(0);
    w.push_back(0);
    for (char16_t c : std::u16string(u"Skin"))
        w.push_back(c);
    w.push_back(0);
    return w;
}

// A dictionary list without entries. Tests that need no styles still write it, because without the
// design dictionary file the controller has no parser and loads nothing.
const char* const kNoDictionaries =
    "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>";

class QvlMarkupTest : public skin_test::SkinTest {
protected:
    // The id counter, the recorder list and the failing setter are shared by the whole process, so
    // each test starts by resetting them. The host and the recording controls have to be in place
    // before a layout is loaded.
    void SetUp() override {
        SkinTest::SetUp();
        SetSkinHost(&host);
        InstallRecordingControls();
        CQvlController::ResetControlIds();
        Recorders().clear();
        FailingSetter().clear();
        image = MakeImage("ok.png", 4, 4, 0xFF102030);
    }
    // Takes things down in reverse: the controller and the dialog go while the control table and
    // the host are still set. Destroying the window does not free the dialog object, so it is
    // deleted as well. The failing setter is cleared so that a fault cannot reach the next test.
    void TearDown() override {
        if (controller)
            controller->Release();
        controller = nullptr;
        if (dialog) {
            dialog->DestroyWindow();
            delete dialog;
        }
        dialog = nullptr;
        ClearControlTable();
        FailingSetter().clear();
        SetSkinHost(nullptr);
        SkinTest::TearDown();
    }
    // The fixtures write attribute values in single quotes; the files have double ones.
    void Put(const std::string& file, std::string text) {
        std::replace(text.begin(), text.end(), '\'', '"');
        Write(file, text);
    }
    // Writes to the folder that the host reports as the skin folder, so layouts and dictionaries
    // can refer to the file by its bare name.
    void Skin(const std::string& name, const std::string& text) { Put("Skin/" + name, text); }
    // The dictionary file has to be on disk before Create, or the controller comes up without a
    // parser. Call this once per test: a second call would overwrite the pointer that TearDown
    // releases.
    CQvlController* Controller(const char* dictionaries = kNoDictionaries) {
        Skin("DesignDictResource.qvl", dictionaries);
        controller = CQvlController::Create();
        EXPECT_TRUE(controller && controller->HasParser());
        return controller;
    }
    // Creates the window on first use and returns the same one afterwards, so several loads within
    // one test add their controls to one dialog.
    CxSkinDialog* Dialog() {
        if (!dialog) {
            templ = EmptyDialogTemplate();
            dialog = new CxSkinDialog;
            EXPECT_TRUE(
                dialog->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
        }
        return dialog;
    }
    // Loads the layout into the dialog (no rectangle).
    bool LoadIntoDialog(const std::string& layout) {
        // Overwrites the same layout file on each call. Controller() must have run before, as the
        // pointer is used unchecked.
        Skin("Test.qvl", layout);
        return controller->LoadInto(u"C:\\Skin\\Test.qvl", Dialog(), nullptr);
    }
    // Recorders of one kind in creation order.
    static std::vector<Recorder*> Of(const std::string& kind) {
        std::vector<Recorder*> out;
        // A recorder drops out of the list when its control is destroyed, so the returned pointers
        // are good just as long as the controls live.
        for (Recorder* r : Recorders()) {
            if (kind == r->kind)
                out.push_back(r);
        }
        return out;
    }
    // A cast sideways between the recorder and the control of one object. It gives null when the
    // recorder's object is not a CxSkinCtrl.
    static CxSkinCtrl* Ctrl(Recorder* r) { return dynamic_cast<CxSkinCtrl*>(r); }

    MarkupHost host;
    CQvlController* controller = nullptr;
    CxSkinDialog* dialog = nullptr;
    std::vector<WORD> templ;
    std::u16string image;
};

TEST_F(QvlMarkupTest, StylesComeFromTheDictionariesInTheirOrderAndNeverOverrideOwnAttributes) {
    // A Setter counts here when it holds Property followed by Value and nothing else. The one with
    // the two swapped and the one with an extra attribute leave no trace in the expected calls, so
    // neither a blue background nor a font family is set.
    Put("Dicts/Common.qvl",
        "<AllControlStyles>"
        "<Setter Property='Foreground' Value='Red'/>"
        "<Setter Value='Blue' Property='Background'/>"
        "<Setter Property='FontFamily' Value='Arial' Extra='1'/>"
        "<Style Key='Big'><Setter Property='Height' Value='99'/></Style>"
        "</AllControlStyles>");
    // The root name "RadioButton" contains "Button", so this dictionary also serves the Button
    // element. Its tag and its "Big" style are used; the "Big" of the common dictionary, with
    // height 99, is not.
    Skin("Radio.qvl",
         "<RadioButton>"
         "<Setter Property='Tag' Value='radio-dict'/>"
         "<Style Key='Big'><Setter Property='Width' Value='50'/>"
         "<Setter Property='Text' Value='FromStyle'/></Style>"
         "</RadioButton>");
    // This root name contains "Control" too, but the file comes after Common.qvl in the list, so
    // its blue foreground is not applied and red stays.
    Skin("Second.qvl", "<MoreControls><Setter Property='Foreground' Value='Blue'/></MoreControls>");
    // Sources may be full paths or names within the skin folder. The empty source and the missing
    // file are passed over without costing the controller its parser.
    Controller(
        "<ResourceDictionary.MergedDictionaries>"
        "<ResourceDictionary Source='C:\\Dicts\\Common.qvl'/>"
        "<ResourceDictionary Source='Radio.qvl'/>"
        "<ResourceDictionary Source='Second.qvl'/>"
        "<ResourceDictionary Source=''/>"
        "<ResourceDictionary Source='Missing.qvl'/>"
        "</ResourceDictionary.MergedDictionaries>");
    ASSERT_TRUE(LoadIntoDialog(
        "<Window><Canvas Name='c'><Button Name='b' Style='Big' Text='Own'/></Canvas></Window>"));
    ASSERT_EQ(Of("Button").size(), 1u);
    // The first "Control" dictionary for everything, then the first one holding the type, then
    // the attributes in order with the style's Setter for "Text" never passed.
    EXPECT_EQ(Of("Button")[0]->calls,
              (Strings{"SetForeground(#FFFF0000)", "SetTag(radio-dict)", "SetName(b)",
                       "SetWidth(50)", "SetText(Own)", "Create"}));
    // A Canvas is built as a panel. No dictionary root here contains its type name, so it gets the
    // general foreground and its own name.
    EXPECT_EQ(Of("Panel")[0]->calls, (Strings{"SetForeground(#FFFF0000)", "SetName(c)", "Create"}));
}

TEST_F(QvlMarkupTest, MergedDictionariesFileAnswersWhetherItWasRead) {
    // The least a parser needs to read dictionaries: nodes to store them in. The callbacks for
    // layout elements stay empty because this part of the test parses no layout.
    struct Nodes : IQvlParserListener {
        IQvlObject* CreateElement(const std::u16string&, IQvlObject*) override { return nullptr; }
        void SetProperty(IQvlObject*, const std::u16string&, const std::u16string&) override {}
        void OnElementReady(IQvlObject*) override {}
        void OnTreeReady(IQvlObject*) override {}
        IXmlObject* CreateNode(const std::u16string&) override { return new CXmlObject; }
    } nodes;
    Skin("A.qvl", "<ButtonStyles/>");
    Skin("Other.qvl", "<SomethingElse><ResourceDictionary Source='A.qvl'/></SomethingElse>");
    Skin("Merged.qvl",
         "<ResourceDictionary.MergedDictionaries><X Source='A.qvl'/><Y/>"
         "</ResourceDictionary.MergedDictionaries>");
    CQvlParser* parser = CQvlParser::Create(&nodes);
    parser->SetBaseFolder(u"C:\\Skin\\");
    // The answer tells whether the file could be read, not whether it gave anything: with a
    // different root element the result is true and the count stays 0.
    EXPECT_TRUE(parser->LoadDictionaries(u"C:\\Skin\\Other.qvl"));
    EXPECT_EQ(parser->GetDictionaryCount(), 0u);
    EXPECT_FALSE(parser->LoadDictionaries(u"C:\\Skin\\None.qvl"));
    EXPECT_TRUE(parser->LoadDictionaries(u"C:\\Skin\\Merged.qvl"));
    // The names of the entries do not matter, their Source does: "X" adds A.qvl, found through the
    // base folder, and "Y" without a Source adds nothing.
    EXPECT_EQ(parser->GetDictionaryCount(), 1u);
    parser->Release();

    // Without the design dictionary the controller builds nothing.
    controller = CQvlController::Create();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->HasParser());
    Skin("Test.qvl", "<Window><Button/></Window>");
    EXPECT_FALSE(controller->LoadInto(u"C:\\Skin\\Test.qvl", Dialog(), nullptr));
    EXPECT_TRUE(Recorders().empty());
}

TEST_F(QvlMarkupTest, PlacementRectangleCreatesTheRootAtTheRectangle) {
    Controller();
    Skin("Panel.qvl", "<Canvas Left='5' Name='p'><Button Name='x'/></Canvas>");
    CQvlWindow* parent = CQvlWindow::Create(Dialog());
    // The four numbers are edges, so they give left 10, top 20, width 100 and height 200. These
    // are set before the layout's own attributes, and the root's Left of 5 is then added to the
    // rectangle's left, which makes 15.
    const PlacementRect rect{10, 20, 110, 220};
    IxSkinObject* root = controller->Load(u"C:\\Skin\\Panel.qvl", parent, &rect);
    ASSERT_EQ(Of("Panel").size(), 1u);
    EXPECT_EQ(root, static_cast<IxSkinObject*>(Ctrl(Of("Panel")[0])));
    EXPECT_EQ(Of("Panel")[0]->calls,
              (Strings{"SetLeft(10)", "SetTop(20)", "SetWidth(100)", "SetHeight(200)",
                       "SetLeft(15)", "SetName(p)", "Create"}));
    RECT r;
    Ctrl(Of("Panel")[0])->GetRect(&r);
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(Ctrl(Of("Panel")[0])->GetParent(), static_cast<CLayerWnd*>(Dialog()));
    EXPECT_EQ(Ctrl(Of("Button")[0])->GetParent(), static_cast<CLayerWnd*>(Ctrl(Of("Panel")[0])));
    // The load leaves no element behind in the wrapper passed as parent, and the wrapper remains
    // the caller's to release.
    EXPECT_TRUE(parent->GetChildren().empty());
    parent->Release();

    // With a rectangle the content is built but LoadInto answers false; a "Window" root
    // through Load builds nothing.
    EXPECT_FALSE(controller->LoadInto(u"C:\\Skin\\Panel.qvl", Dialog(), &rect));
    EXPECT_EQ(Of("Panel").size(), 2u);
    Skin("Win.qvl", "<Window><Button/></Window>");
    parent = CQvlWindow::Create(Dialog());
    EXPECT_EQ(controller->Load(u"C:\\Skin\\Win.qvl", parent, &rect), nullptr);
    parent->Release();
    EXPECT_EQ(Of("Button").size(), 2u);

    // Without a rectangle the wrapper is the root: the layout's root attributes go to the
    // wrapped control, and the wrapper goes with the load.
    CxSkinCtrl* host = Ctrl(Of("Panel")[0]);
    IxSkinObject* hostObject = host;
    EXPECT_EQ(controller->Load(u"C:\\Skin\\Panel.qvl", CQvlCanvas::Create(host), nullptr),
              hostObject);
    // With no rectangle to add it to, the Left of 5 is set as it stands. The panel is the one from
    // the first load; just the button inside it is new, the third after one from each earlier load
    // of this layout.
    EXPECT_EQ(Of("Panel")[0]->Calls("SetLeft").back(), "SetLeft(5)");
    EXPECT_EQ(Of("Button").size(), 3u);
}

TEST_F(QvlMarkupTest, WithoutRectangleTheRootAttributesGoToTheDialog) {
    Controller();
    ASSERT_TRUE(LoadIntoDialog(
        "<Window Name='Main' Width='300' Height='-1' Title='ml_Hello' Opacity='0.25'>"
        "<Window><Button Name='lost'/></Window><Button Name='ok'/></Window>"));
    EXPECT_EQ(Dialog()->GetSkinName(), u"Main");
    // Opacity is stored as a transparency in percent, so 0.25 becomes (1 - 0.25) * 100 = 75.
    EXPECT_EQ(Dialog()->GetTransparency(), 75);
    WCHAR title[16] = {};
    GetWindowTextW(Dialog()->m_hWnd, title, 16);
    EXPECT_EQ(std::u16string(title), u"Hello");
    // The "Window" element and its subtree produce nothing; no element stands for the root.
    ASSERT_EQ(Of("Button").size(), 1u);
    EXPECT_EQ(Of("Button")[0]->Calls("SetName"), Strings{"SetName(ok)"});
    EXPECT_EQ(Ctrl(Of("Button")[0])->GetParent(), static_cast<CLayerWnd*>(Dialog()));
    // A "Window" stores a negative size as it stands.
    CQvlWindow* window = CQvlWindow::Create(Dialog());
    EXPECT_TRUE(window->ParseAttribute(u"Width", u"-1"));
    EXPECT_EQ(window->GetSize().first, -1);
    window->Release();
}

TEST_F(QvlMarkupTest, CommonAttributes) {
    Controller();
    // The flag is the answer of ParseAttribute and the strings are the setter calls it leads to.
    // The two are separate: a value can be recognised and still lead to no call, as with a width
    // of -5 or the background "Transparent".
    struct Case {
        const char16_t* name;
        const char16_t* value;
        bool recognised;
        Strings calls;
    };
    // Values out of range are brought into it: opacity 1.5 counts as 1 and -1 as 0, a scale of 12
    // becomes 10, and an angle of 400 becomes 360. A scale of 0.05 gives 1. Color names are
    // case-sensitive, so "red" falls back to white, while the cursor name "arrow" works in lower
    // case. Integers too large for the type stop at its limits, and leading spaces and trailing
    // letters do no harm, but an empty number is not recognised.
    const Case cases[] = {
        {u"Width", u"-5", true, {}},
        {u"Opacity", u"1.5", true, {"SetTransparency(0)"}},
        {u"Opacity", u"-1", true, {"SetTransparency(100)"}},
        {u"Opacity", u"0.25", true, {"SetTransparency(75)"}},
        {u"ScaleX", u"0.05", true, {"SetScaleX(1)"}},
        {u"ScaleY", u"12", true, {"SetScaleY(10)"}},
        {u"RotateAngle", u"400", true, {"SetRotateAngle(360;0)"}},
        {u"Cursor", u"arrow", true, {"SetCursor(32512;1)"}},
        {u"Cursor", u"Hand", true, {"SetCursor(32649;1)"}},
        {u"Cursor", u"None", true, {"SetCursor(301;0)"}},
        {u"Background", u"#80FF0000", true, {"SetBackground(#80FF0000)"}},
        {u"Background", u"red", true, {"SetBackground(#FFFFFFFF)"}},
        {u"Background", u"Transparent", true, {}},
        {u"Foreground.Disable", u"#FF9AA8B6", true, {"SetDisabledForeground(#FF9AA8B6)"}},
        {u"Text", u"ml_Missing", true, {"SetText(ml_Missing)"}},
        {u"Tooltip", u"ml_Hello", true, {"SetToolTip(Hello)"}},
        {u"TransformOrigin", u"0.3", true, {}},
        {u"Text.HorizontalAlignment", u"Center", true, {}},
        {u"Freeze", u"False", true, {}},
        {u"FontSize", u"0", true, {"SetFontSize(1)"}},
        {u"Left", u"", false, {}},
        {u"Left", u"99999999999999999999", true, {"SetLeft(2147483647)"}},
        {u"Top", u"  -99999999999999999999x", true, {"SetTop(-2147483648)"}},
        {u"Unknown", u"1", false, {}},
    };
    // A new button per case keeps the recorded calls apart, and the last recorder in the list is
    // the one that button has just made.
    for (const Case& c : cases) {
        CQvlButton* b = CQvlButton::Create();
        Recorder* r = Recorders().back();
        EXPECT_EQ(b->ParseAttribute(c.name, c.value), c.recognised) << Narrow(c.name);
        EXPECT_EQ(r->calls, c.calls) << Narrow(c.name) << "=" << Narrow(c.value);
        // The width remains 0 for each case, the negative one included; a Button does not store
        // it, unlike a "Window".
        EXPECT_EQ(b->GetSize().first, 0);
        b->Release();  // the control never joined a window and goes with it
    }

    CQvlButton* b = CQvlButton::Create();
    auto* c = Ctrl(Recorders().back());
    // These run on one button in this order, and later steps build on earlier ones: the second
    // SkewAngleX replaces the first, and "Transparent" takes away the blue background set just
    // before.
    const std::pair<const char16_t*, const char16_t*> steps[] = {
        {u"FontWeight", u"Bold"},
        {u"FontItalic", u"True"},
        {u"FontWeight", u"Normal"},
        {u"SkewAngleX", u"-60"},
        {u"SkewAngleY", u"-60"},
        {u"SkewAngleX", u"30"},
        {u"TransformOrigin", u"0.2,7"},
        {u"Text", u"Plain"},
        {u"Tooltip", u"ml_Hello"},
        {u"Background", u"Blue"},
        {u"Background", u"Transparent"},
        {u"Visibility", u"Hidden"},
        {u"Cursor", u"None"},
    };
    for (const auto& [n, v] : steps)
        EXPECT_TRUE(b->ParseAttribute(n, v));
    // Weight and slant are separate bits of one style value: bold gives 1, italic adds 2 for a
    // total of 3, and returning to normal weight clears the 1 and leaves 2.
    EXPECT_EQ(Recorders().back()->Calls("SetFontStyle"),
              (Strings{"SetFontStyle(1)", "SetFontStyle(3)", "SetFontStyle(2)"}));
    // Skew is kept as a fraction of 45 degrees: 30 becomes 30 / 45, and -60 is held at -45, which
    // gives -1. The origin is likewise held within its range, so the 7 ends as 1.
    EXPECT_DOUBLE_EQ(c->GetSkewX(), 30 / 45.0);
    EXPECT_DOUBLE_EQ(c->GetSkewY(), -1.0);
    EXPECT_DOUBLE_EQ(c->GetOriginX(), 0.2);
    EXPECT_DOUBLE_EQ(c->GetOriginY(), 1.0);
    EXPECT_FALSE(c->IsTextKey());
    // The control keeps the key beside the translated tooltip, whereas the text "Plain" is not
    // marked as a key.
    EXPECT_EQ(c->GetToolTipKey(), u"ml_Hello");
    EXPECT_FALSE(c->HasBackground());
    EXPECT_FALSE(c->IsVisible());
    // The program's own invisible cursor, from its resources.
    EXPECT_NE(c->GetCursorHandle(), nullptr);
    EXPECT_NE(c->GetCursorHandle(), CxSkinCtrl::ArrowCursor());
    EXPECT_TRUE(b->ParseAttribute(u"Text", u"ml_Hello"));
    EXPECT_EQ(c->GetText(), u"Hello");
    b->Release();

    // "FontSize" in points for the measured screen.
    host.dpi = 120;
    b = CQvlButton::Create();
    EXPECT_TRUE(b->ParseAttribute(u"FontSize", u"12.9"));
    EXPECT_EQ(Recorders().back()->calls, Strings{"SetFontSize(9)"});
    b->Release();
    EXPECT_TRUE(Recorders().empty());
}

TEST_F(QvlMarkupTest, TheControlTableBuildsTheControlsThereAre) {
    Controller();
    // SetUp has installed the recording controls. Putting the standard table back makes this load
    // create the program's own control classes, which is also why the recorder list must be empty
    // at the end.
    ResetQvlControlTable();
    ASSERT_TRUE(LoadIntoDialog(
        "<Window><Button Name='b' Image.Normal='ok.png'/>"
        "<Canvas Name='c'><Image Source='ok.png'/></Canvas><ComboBox><Button/></ComboBox>"
        "</Window>"));
    // The Button nested in the ComboBox does not become a child of the dialog, so three children
    // remain.
    ASSERT_EQ(Dialog()->GetChildCount(), 3);
    auto* button = dynamic_cast<CxSkinButton*>(Dialog()->GetChild(0));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->GetName(), u"b");
    EXPECT_NE(button->GetImage(CxSkinButton::kNormal), nullptr);
    auto* panel = dynamic_cast<CxSkinPanel*>(Dialog()->GetChild(1));
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->GetChildCount(), 1);
    EXPECT_TRUE(dynamic_cast<CxSkinStatic*>(panel->GetChild(0)));
    EXPECT_TRUE(dynamic_cast<CxSkinComboBox*>(Dialog()->GetChild(2)));
    EXPECT_TRUE(Recorders().empty());
}

TEST_F(QvlMarkupTest, ControlIdsComeFromOneCounterThatWraps) {
    Controller();
    ASSERT_TRUE(LoadIntoDialog(
        "<Window><Button/><ComboBoxItem Content='x'/><Button/><Embed Name='None'/><Button/>"
        "</Window>"));
    auto buttons = Of("Button");
    ASSERT_EQ(buttons.size(), 3u);
    // The item and the embed between the buttons use up 10002 and 10004, although neither adds a
    // button, so the buttons get the odd numbers.
    EXPECT_EQ(Ctrl(buttons[0])->GetId(), 10001);
    EXPECT_EQ(Ctrl(buttons[1])->GetId(), 10003);
    EXPECT_EQ(Ctrl(buttons[2])->GetId(), 10005);

    CQvlController::ResetControlIds();
    // The counter starts at 10001, so 50000 calls use up the ids to 60000. The first button then
    // gets 60001 and the second wraps round to 30001, not to the first id.
    for (int i = 0; i < 50000; ++i)
        CQvlController::NextControlId();
    // The earlier buttons are still in the dialog; clearing the list just keeps them out of the
    // next lookup.
    Recorders().clear();
    ASSERT_TRUE(LoadIntoDialog("<Window><Button/><Button/></Window>"));
    buttons = Of("Button");
    EXPECT_EQ(Ctrl(buttons[0])->GetId(), 60001);
    EXPECT_EQ(Ctrl(buttons[1])->GetId(), 30001);
}

TEST_F(QvlMarkupTest, MenuHostTakesItsItemsInDocumentOrder) {
    Controller();
    RecMenu menu;
    Skin("Menu.qvl",
         "<SkinMenu Background='Red' Opacity='0.5' TrackingAlign='TOP' TrackingOffset='3,4'"
         " Margin.Item='1,2'>"
         "<SkinMenuItem Name='a' Flags='Checked Separator' Content='ml_Hello'/>"
         "<SkinMenuItem Name='b' Normal.LightColor='Lime' Over.LightColor='Lime'"
         " Over.Text.FontHeight='200' Effect='Other'/>"
         "<SkinMenu/></SkinMenu>");
    // The menu is passed as the target, so the root element's attributes go to it and no second
    // menu is made for them.
    ASSERT_TRUE(controller->LoadInto(u"C:\\Skin\\Menu.qvl", &menu, nullptr));
    // The menu's own attributes are applied before its items are added. The two numbers of
    // Margin.Item land in the first and last of four values, with zeros between.
    EXPECT_EQ(menu.calls,
              (Strings{"SetBackColor(#FFFF0000)", "SetTransparency(50;0)", "SetTrackingAlign(1)",
                       "SetTrackingOffset(3;4)", "SetItemMargins(1;0;0;2)", "AddItem", "AddItem"}));
    ASSERT_EQ(menu.GetItemCount(), 2);
    auto* a = dynamic_cast<RecMenuItem*>(menu.GetMenuItem(0));
    auto* b = dynamic_cast<RecMenuItem*>(menu.GetMenuItem(1));
    ASSERT_TRUE(a && b);
    // The two flag words yield kSeparator alone, as the check of GetFlags below confirms. The
    // owner is set last, once the item has its attributes.
    EXPECT_EQ(a->calls,
              (Strings{"SetName(a)", "SetFlags(2048)", "SetContent(Hello)", "SetOwnerMenu"}));
    // The font height of 200 arrives as 100.
    EXPECT_EQ(b->calls,
              (Strings{"SetName(b)", "SetLightColor(#FF00FF00)", "SetLightColor(#FF00FF00)",
                       "SetFontSize(1;100)", "SetEffect(3)", "SetOwnerMenu"}));
    EXPECT_EQ(a->GetOwner(), static_cast<CxSkinMenu*>(&menu));
    EXPECT_EQ(a->GetName(), u"a");
    EXPECT_EQ(a->GetFlags(), CxSkinMenuItem::kSeparator);
    // A nested "SkinMenu" would be a window nobody owns: none was made, nor for an embedded
    // layout's root; the program's own load with a rectangle gets its new menu.
    EXPECT_EQ(Of("SkinMenu").size(), 1u);
    Skin("Popup.qvl", "<SkinMenu MaxWidth='3'><SkinMenuItem Name='p'/></SkinMenu>");
    ASSERT_TRUE(LoadIntoDialog("<Window><Embed Name='Popup'/></Window>"));
    EXPECT_EQ(Of("SkinMenu").size(), 1u);
    CQvlWindow* parent = CQvlWindow::Create(Dialog());
    const PlacementRect rect{0, 0, 10, 10};
    IxSkinObject* popup = controller->Load(u"C:\\Skin\\Popup.qvl", parent, &rect);
    parent->Release();
    ASSERT_EQ(Of("SkinMenu").size(), 2u);
    EXPECT_EQ(popup, static_cast<IxSkinObject*>(dynamic_cast<RecMenu*>(Of("SkinMenu")[1])));
    // A new menu gets its attributes before Create and its items after it.
    EXPECT_EQ(Of("SkinMenu")[1]->calls, (Strings{"SetMaxWidth(3)", "Create", "AddItem"}));
    // A menu made by a load with a rectangle is not part of the dialog, so it falls to the caller
    // to delete it.
    delete dynamic_cast<RecMenu*>(Of("SkinMenu")[1]);

    // Items outside a menu go with their elements.
    ASSERT_TRUE(LoadIntoDialog("<Window><SkinMenuItem Name='stray'/></Window>"));
    // The two items left are "a" and "b" in the local menu: "p" went with the deleted popup, and
    // the stray one went with its element.
    EXPECT_EQ(Of("SkinMenuItem").size(), 2u);
}

TEST_F(QvlMarkupTest, ElementClassAttributes) {
    Controller();
    // One load covers many element classes. The checks below pick the recorders by kind, and an
    // index follows the order of the elements in this layout.
    ASSERT_TRUE(LoadIntoDialog(
        "<Window>"
        "<Button Image.Selected='ok.png' Tooltip.Check='ml_Hello'/>"
        "<ComboBox Droplist.DynamicWidth='True' Item.Background.Selected='Red'>"
        "<ComboBoxItem Name='ml_Name' Content='ml_Hello'/><ComboBoxItem Content='Two'/>"
        "</ComboBox>"
        "<ComboBox Droplist.DynamicWidth='Yes' ScrollButton.Bottom.Image.Disable='ok.png'/>"
        "<ComboBox Droplist.DynamicWidth='False' Item.Text.FontWeight='Bold'/>"
        "<Slider SmallChange='0.5'/><Slider SmallChange='2.25'/><Slider SmallChange='0.05'/>"
        "<Slider SmallChange='0.123456789012' Ticks='0,,10,50' Pos='2.5'/>"
        "<Slider SmallChange='7.'/>"
        "<Shape Gradient.Stops='0,Red;1,Blue;2' Gradient.StartPoint='1' Type='Ellipse'/>"
        "<CheckBox Image.Normal='ok.png' Image.Check.Normal='ok.png'/>"
        "<RadioButton GroupName='g' RepeatClick='True' Image.Uncheck.Normal='ok.png'/>"
        "<RepeatButton Image.Down='ok.png' GroupName='g'/>"
        "<TextBox Password='True' IsReadOnly='Maybe' InputHintText='ml_Hello'/>"
        "<Image Source='ok.png' TextWrapping='NoWrap' Stretch='Uniform'/>"
        "<PanelVS Image.Lb='ok.png' Image.Head.Disable='ok.png' Tooltip.Sw='ml_Hello'"
        " Image.X='ok.png'/>"
        "</Window>"));
    const std::string ok = "C:\\Skin\\ok.png";
    EXPECT_EQ(Of("Button")[0]->calls,
              (Strings{"SetPowerSkin(" + ok + ";;;)", "SetCheckToolTip(Hello)", "Create"}));
    const auto combos = Of("ComboBox");
    ASSERT_EQ(combos.size(), 3u);
    // Items are added after Create. Their Content is translated while their Name stays the raw
    // key, and an item without a Name gets an empty one.
    EXPECT_EQ(combos[0]->calls, (Strings{"SetDynamicWidth(1)", "SetItemBackColor(1;#FFFF0000)",
                                         "Create", "AddString(Hello)", "SetItemName(0;ml_Name)",
                                         "AddString(Two)", "SetItemName(1;)"}));
    auto* combo = dynamic_cast<CxSkinComboBox*>(combos[0]);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetItemName(0), u"ml_Name");
    EXPECT_EQ(combo->GetItemName(1), u"");
    // An index past the last item also gives an empty name, so the result alone does not tell a
    // missing item from an unnamed one.
    EXPECT_EQ(combo->GetItemName(2), u"");
    // "Yes" switches the dynamic width on just as "True" does.
    EXPECT_EQ(combos[1]->calls,
              (Strings{"SetDynamicWidth(1)", "SetScrollButtonImage(" + ok + ";0;3)", "Create"}));
    // One font weight attribute is applied to item state 0 and to item state 1, each time with a
    // style call before it.
    EXPECT_EQ(combos[2]->calls,
              (Strings{"SetDynamicWidth(0)", "SetFontStyle(1)", "SetItemFontWeight(0;1)",
                       "SetFontStyle(1)", "SetItemFontWeight(1;1)", "Create"}));
    const auto sliders = Of("Slider");
    ASSERT_EQ(sliders.size(), 5u);
    // The slider takes whole steps, so a fraction is multiplied by a power of ten that becomes the
    // scale: 0.5 gives 5 at scale 10, 2.25 gives 225 at 100, and 0.05 gives 5 at 100. The fraction
    // with twelve digits leads to no step call and leaves the scale at 1. The empty entry in its
    // tick list is dropped.
    const unsigned scales[] = {10, 100, 100, 1};
    const Strings steps[] = {{"SetStep(5)", "Create"},
                             {"SetStep(225)", "Create"},
                             {"SetStep(5)", "Create"},
                             {"SetTicks(0,10,50)", "Create"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sliders[i]->calls, steps[i]) << i;
        EXPECT_EQ(dynamic_cast<CxSkinSlider*>(sliders[i])->GetScaleValue(), scales[i]) << i;
    }
    EXPECT_FLOAT_EQ(dynamic_cast<CxSkinSlider*>(sliders[3])->GetPos(), 2.5f);
    // A number ending in a bare point is read as the whole number 7.
    EXPECT_EQ(sliders[4]->calls, (Strings{"SetStep(7)", "Create"}));
    // The third gradient stop has an offset but no color and is left out, and a start point with a
    // single number leads to no call.
    EXPECT_EQ(Of("Shape")[0]->calls,
              (Strings{"AddGradientStop(0;#FFFF0000)", "AddGradientStop(1;#FF0000FF)", "SetType(1)",
                       "Create"}));
    EXPECT_EQ(Of("CheckBox")[0]->calls,
              (Strings{"SetNormalSkin(" + ok + ")", "SetCheckNormalSkin(" + ok + ")", "Create"}));
    EXPECT_EQ(Of("RadioButton")[0]->calls, (Strings{"SetGroupName(g)", "SetNormalSkin(" + ok + ")",
                                                    "SetUncheckNormalSkin(" + ok + ")", "Create"}));
    EXPECT_EQ(dynamic_cast<CxSkinRadioButton*>(Of("RadioButton")[0])->GetRepeatClick(), 1);
    // The selected look only: its normal image, no down, over or disabled one.
    auto* button = dynamic_cast<CxSkinButton*>(Of("Button")[0]);
    EXPECT_NE(button->GetPowerImage(0), nullptr);
    for (int slot = 1; slot < 4; ++slot)
        EXPECT_EQ(button->GetPowerImage(slot), nullptr) << slot;
    // The GroupName that the RadioButton above takes has no effect on a RepeatButton, so just the
    // image call is expected.
    EXPECT_EQ(Of("RepeatButton")[0]->calls, (Strings{"SetDownSkin(" + ok + ")", "Create"}));
    // "Maybe" is not a usable value for IsReadOnly, so no call follows from it and the other
    // attributes still apply.
    EXPECT_EQ(Of("TextBox")[0]->calls,
              (Strings{"SetPassword(1)", "SetInputHintText(Hello)", "Create"}));
    EXPECT_EQ(Of("Static")[0]->calls,
              (Strings{"SetContentImage(" + ok + ")", "SetTextFormatFlags(4096)", "Create"}));
    EXPECT_EQ(Ctrl(Of("Static")[0])->GetStretchMode(), 2);
    // The part of the attribute name after the dot selects the item: "Lb" is 2, "Head" is 100 and
    // "Sw" is 7. The unknown "X" leads to no call although its image exists.
    EXPECT_EQ(Of("PanelVS")[0]->calls,
              (Strings{"SetItemNormalSkin(2;" + ok + ")", "SetItemDisableSkin(100;" + ok + ")",
                       "SetItemTooltip(7;Hello)", "Create"}));
}

TEST_F(QvlMarkupTest, HandlersBindByLayoutNameOnceAndAreRefreshedAtTheEnd) {
    Controller();
    Skin("Canvas.qvl", "<Canvas Name='KnownHandler' Page.cx='7'><Button/></Canvas>");
    RecPanel* panel = new RecPanel;
    // The panel stands for a control that the program made itself, so it gets its parent and is
    // created before the layout is loaded into it.
    panel->SetParent(Dialog());
    static_cast<IxSkinObject*>(panel)->Create();
    ASSERT_TRUE(controller->LoadInto(u"C:\\Skin\\Canvas.qvl", panel, nullptr));
    ASSERT_EQ(host.made.size(), 1u);
    // The root's Name is what the host's factory is asked for. The link goes both ways: the panel
    // holds the handler as its listener, and the handler has been given the panel.
    EXPECT_EQ(panel->GetListener(), static_cast<IHandler*>(host.made[0]));
    EXPECT_EQ(host.made[0]->panel, static_cast<CLayerWnd*>(panel));
    EXPECT_EQ(host.made[0]->refreshes, 1);
    EXPECT_EQ(panel->Calls("SetScrollStep"), Strings{"SetScrollStep(7;0)"});

    Skin("Other.qvl", "<Window><Canvas Name='Unknown'/></Window>");
    ASSERT_TRUE(controller->LoadInto(u"C:\\Skin\\Other.qvl", Dialog(), nullptr));
    // The factory returned null for this name, and the load still succeeds with a panel that has
    // no listener.
    EXPECT_EQ(Ctrl(Of("Panel").back())->GetListener(), nullptr);
    EXPECT_EQ(host.made.size(), 1u);

    // A dialog that already holds its handler keeps it and gets none beside it.
    int releases = 0;
    auto* mine = new MarkupHandler(&releases);
    Dialog()->SetListener(mine);
    // Emptied so that the check after the load proves that the factory was not even asked.
    host.asked.clear();
    ASSERT_TRUE(LoadIntoDialog("<Window Name='KnownHandler'/>"));
    EXPECT_EQ(Dialog()->GetListener(), static_cast<IHandler*>(mine));
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(host.made.size(), 1u);
    EXPECT_EQ(Dialog()->GetSkinName(), u"KnownHandler");
    EXPECT_EQ(releases, 0);
    // The handler counts into a local variable of this test, so it has to be released here; by the
    // time TearDown destroys the dialog, that variable is gone.
    Dialog()->ReleaseListener();
    EXPECT_EQ(releases, 1);
}

TEST_F(QvlMarkupTest, ContentEmbedsGoToTheHandlersThatShowThem) {
    Controller();
    int releases = 0;
    auto* main = new MarkupHandler(&releases);
    Dialog()->SetListener(main);
    // The dialog serves both as the load's target and as the host's main object, and its listener
    // is the handler expected for "FrameContent".
    host.main = Dialog();
    ASSERT_TRUE(LoadIntoDialog(
        "<Window><Canvas Name='KnownHandler'>"
        "<Embed Name='PanelProfileListContent' Left='1' Top='2' Width='3' Height='4'/></Canvas>"
        "<Embed Name='FrameContent' Left='5' Top='6' Width='7' Height='8'/></Window>"));
    // The calls come in document order, and each goes to a different handler: the profile list to
    // the one bound to the canvas around it, the frame to the dialog's.
    ASSERT_EQ(host.frames.size(), 2u);
    EXPECT_EQ(host.frames[0].kind, "profiles");
    EXPECT_EQ(host.frames[0].handler, static_cast<IHandler*>(host.made.at(0)));
    EXPECT_EQ(host.frames[0].parent, static_cast<IxSkinObject*>(Ctrl(Of("Panel")[0])));
    // The rectangle holds edges, not sizes: left 1 plus width 3 gives 4, and top 2 plus height 4
    // gives 6. In the same way the frame's bottom is 6 + 8 = 14.
    EXPECT_EQ(host.frames[0].rect.right, 4);
    EXPECT_EQ(host.frames[0].rect.bottom, 6);
    EXPECT_EQ(host.frames[1].kind, "frame");
    EXPECT_EQ(host.frames[1].handler, static_cast<IHandler*>(main));
    EXPECT_EQ(host.frames[1].parent, static_cast<IxSkinObject*>(Dialog()));
    EXPECT_EQ(host.frames[1].rect.left, 5);
    EXPECT_EQ(host.frames[1].rect.bottom, 14);
    Dialog()->ReleaseListener();
    EXPECT_EQ(releases, 1);
}

TEST_F(QvlMarkupTest, UnreadableImagesLeaveTheLoadComplete) {
    Controller();
    // The Shape in this layout has no image to miss, so a failing color setter takes that part for
    // it.
    FailingSetter() = "SetColor";  // the shape's control fault
    ASSERT_TRUE(
        LoadIntoDialog("<Window>"
                       "<Slider Image.Bar.Normal='missing.png' Name='s'/>"
                       "<TextBox BackgroundImage='missing.png' Name='t'/>"
                       "<Shape Solid.Color='Red' Name='sh'/>"
                       "<PanelVS Image.Bg='missing.png' Image.C='missing.png' Name='vs'/>"
                       "<Button Image.Normal='missing.png' Name='b'/>"
                       "<Image Source='missing.png' Name='i'/>"
                       "<Canvas Background.Image='missing.png' Name='c'/>"
                       "</Window>"));
    // Each element has the failing attribute before its Name. Exactly two calls, the name and
    // Create, show that the failure cost that one attribute and that neither the rest of the
    // element nor its creation was skipped.
    for (const char* kind : {"Slider", "TextBox", "Shape", "PanelVS", "Button", "Static"}) {
        ASSERT_EQ(Of(kind).size(), 1u) << kind;
        const Strings calls = Of(kind)[0]->calls;
        ASSERT_EQ(calls.size(), 2u) << kind;
        EXPECT_EQ(calls[0].compare(0, 8, "SetName("), 0) << kind;
        EXPECT_EQ(calls[1], "Create") << kind;
    }
    EXPECT_EQ(Of("Panel")[0]->calls, (Strings{"SetName(c)", "Create"}));

    RecMenu menu;
    Skin("Menu.qvl",
         "<SkinMenu Image.Background='missing.png' MaxWidth='9'>"
         "<SkinMenuItem Image.Icon='missing.png' Name='x'/></SkinMenu>");
    ASSERT_TRUE(controller->LoadInto(u"C:\\Skin\\Menu.qvl", &menu, nullptr));
    // The menu takes the path and draws without an image it cannot read; the item's image
    // setter refuses it.
    EXPECT_EQ(menu.calls,
              (Strings{"SetBackgroundImage(C:\\Skin\\missing.png)", "SetMaxWidth(9)", "AddItem"}));
    ASSERT_EQ(menu.GetItemCount(), 1);
    EXPECT_EQ(dynamic_cast<RecMenuItem*>(menu.GetMenuItem(0))->calls,
              (Strings{"SetName(x)", "SetOwnerMenu"}));
}

TEST_F(QvlMarkupTest, AFaultOutsideAnyAttributeEndsTheLoadAndReleasesItsElements) {
    Controller();
    // Unlike a failing attribute setter, a failure in Create is not passed over: the load answers
    // false, and the controls made so far are destroyed, so the recorder list is empty.
    FailingSetter() = "Create";  // out of memory while a control creates its layer
    EXPECT_FALSE(LoadIntoDialog("<Window><Canvas><Button/></Canvas></Window>"));
    EXPECT_TRUE(Recorders().empty());
    Skin("Panel.qvl", "<Canvas Name='p'><Button/></Canvas>");
    CQvlWindow* parent = CQvlWindow::Create(Dialog());
    const PlacementRect rect{0, 0, 10, 10};
    EXPECT_EQ(controller->Load(u"C:\\Skin\\Panel.qvl", parent, &rect), nullptr);
    // The caller's wrapper must not keep an element of the failed load, and it still has to be
    // released by the caller.
    EXPECT_TRUE(parent->GetChildren().empty());
    parent->Release();
    EXPECT_TRUE(Recorders().empty());
    FailingSetter().clear();
    // The controller stays usable after a failed load.
    EXPECT_TRUE(LoadIntoDialog("<Window><Button/></Window>"));
    EXPECT_EQ(Of("Button").size(), 1u);

    // A handler failing its refresh at the end of a load with a rectangle: the root made for
    // it goes with the load (its panel stays in the window, with the handler).
    MarkupHandler::failRefresh = true;
    Skin("Handled.qvl", "<Canvas Name='KnownHandler'/>");
    parent = CQvlWindow::Create(Dialog());
    EXPECT_EQ(controller->Load(u"C:\\Skin\\Handled.qvl", parent, &rect), nullptr);
    // Reset before the checks, so a failing assertion cannot leave the fault switched on for later
    // tests.
    MarkupHandler::failRefresh = false;
    EXPECT_TRUE(parent->GetChildren().empty());
    parent->Release();
    ASSERT_EQ(Of("Panel").size(), 1u);
    EXPECT_EQ(Ctrl(Of("Panel")[0])->GetListener(), static_cast<IHandler*>(host.made.at(0)));
}

TEST_F(QvlMarkupTest, EmbeddedLayoutsStopAtTheDepthLimitAndStayInTheSkinFolder) {
    Controller();
    Skin("Self.qvl", "<Canvas><Button/><Embed Name='Self' Width='5' Height='5'/></Canvas>");
    Skin("A.qvl", "<Canvas><Embed Name='B' Visibility='Hidden'/></Canvas>");
    Skin("B.qvl", "<Canvas><Button/><Embed Name='A'/></Canvas>");
    Put("Outside.qvl", "<Canvas><Button/></Canvas>");
    ASSERT_TRUE(LoadIntoDialog("<Window><Embed Name='Self'/></Window>"));
    // Each pass through Self.qvl makes one panel and one button, so both counts equal the number
    // of nested loads that were let through.
    EXPECT_EQ(Of("Button").size(), size_t(CQvlController::kMaxNestedLoads));
    EXPECT_EQ(Of("Panel").size(), size_t(CQvlController::kMaxNestedLoads));
    // Each embedded root sits in the one before it.
    EXPECT_EQ(Ctrl(Of("Panel")[1])->GetParent(), static_cast<CLayerWnd*>(Ctrl(Of("Panel")[0])));

    Recorders().clear();
    // The controls of the previous part are destroyed and the list is emptied, so the next counts
    // start from zero.
    Dialog()->DestroyChildren();
    ASSERT_TRUE(LoadIntoDialog("<Window><Embed Name='A'/></Window>"));
    // The two layouts embed each other in turn, and each adds one panel, so a cycle over two files
    // meets the same limit as a layout that embeds itself.
    EXPECT_EQ(Of("Panel").size(), size_t(CQvlController::kMaxNestedLoads));
    // The Visibility written on the Embed is applied to the root of the embedded layout.
    EXPECT_FALSE(Ctrl(Of("Panel")[1])->IsVisible());  // B, embedded hidden

    // Element levels are counted over the nested layouts: a 200-level layout embedding itself
    // at the bottom gets 56 levels of its copy.
    Recorders().clear();
    Dialog()->DestroyChildren();
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<Canvas>";
    deep += "<Embed Name='Deep'/>";
    for (int i = 0; i < 200; ++i)
        deep += "</Canvas>";
    Skin("Deep.qvl", deep);
    ASSERT_TRUE(LoadIntoDialog("<Window><Embed Name='Deep'/></Window>"));
    // There is one panel per level, so the 200 of the first copy and the 56 of the second make 256
    // in total.
    EXPECT_EQ(Of("Panel").size(), size_t(CQvlParser::kMaxElementLevels));

    // Layouts that embed themselves twice over end after the outer load's budget of loads.
    Recorders().clear();
    Dialog()->DestroyChildren();
    // With two embeds in each copy the number of panels would double at every level, so a limit on
    // depth alone would still let it grow enormously. The sum over the whole outer load is what
    // ends it.
    Skin("Tree.qvl", "<Canvas><Embed Name='Tree'/><Embed Name='Tree'/></Canvas>");
    ASSERT_TRUE(LoadIntoDialog("<Window><Embed Name='Tree'/></Window>"));
    EXPECT_EQ(Of("Panel").size(), size_t(CQvlController::kMaxEmbeddedLoads));

    Recorders().clear();
    // Names with a parent folder, a drive prefix or a slash build nothing, even though Outside.qvl
    // exists directly above the skin folder. The refused embeds do not fail the load around them.
    ASSERT_TRUE(LoadIntoDialog(
        "<Window><Embed Name='..\\Outside'/><Embed Name='C:Outside'/><Embed Name='a/b'/>"
        "</Window>"));
    EXPECT_TRUE(Recorders().empty());
}

}  // namespace
