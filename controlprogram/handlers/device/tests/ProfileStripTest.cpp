// The profile strip: its entries in their order and places, scrolling, the selection shown,
// the add and delete flows through scripted dialogs, and deleting every user profile.
#include <gtest/gtest.h>

#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/tests/ProfileTestSupport.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

using namespace profile_test;

namespace profile_strip_test {

// The strip's handler with its profile dialogs scripted: the texts they would leave and the
// end code.
class ScriptedStripHandler : public CPanelProfileHandler {
public:
    // Static, because the factory lambda creates the handler while the layout loads and a test
    // never holds it as this type. The three values thus outlive each handler, and SetUp has to
    // put them back before every test.
    static inline std::map<std::u16string, std::u16string> texts;
    static inline INT_PTR result = IDYES;
    static inline int runs = 0;

protected:
    // Stands in for running the dialog: it writes each scripted text into the control of that name
    // and returns the scripted end code at once. The caller then reads the controls as if a user
    // had filled them. The run count tells a test whether a dialog was asked for at all.
    INT_PTR RunProfileDialog(CUIDialog& dialog) override {
        ++runs;
        for (const auto& [k, v] : texts)
            dialog.SetControlText(k, v);
        return result;
    }
};

// What a test body works with. The pointers are borrowed from WithStrip, which closes the dialog
// after the body returns, so none of them may be kept beyond it.
struct Strip {
    CVistaroApp* app = nullptr;
    CxSkinDialog* dialog = nullptr;
    CPanelProfileHandler* handler = nullptr;
    CxSkinCtrl* Ctrl(const char16_t* name) const { return effect_test::FindIn(dialog, name); }
    // The left edge of a control, or 0 when there is no such control. Since 0 is also the place of
    // the first entry, a check for 0 says little unless Shown confirms the entry too.
    int X(const char16_t* name) const {
        RECT r{};
        if (CxSkinCtrl* c = Ctrl(name))
            c->GetRect(&r);
        return r.left;
    }
    bool Shown(const char16_t* name) const {
        CxSkinCtrl* c = Ctrl(name);
        return c && c->IsVisible();
    }
    // Gives -1 for a control that is missing or is no button, so that an expected 0 passes only
    // for a button that exists and is unchecked.
    int Checked(const char16_t* name) const {
        auto* b = dynamic_cast<CxSkinButton*>(Ctrl(name));
        return b ? b->GetCheck() : -1;
    }
    IxSkinPanel* List() const { return dynamic_cast<IxSkinPanel*>(Ctrl(u"PanelProfileList")); }
};

class ProfileStripTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        InstallFixture("PanelProfileStrip.qvl");
        // The template of the user-defined entry. Its width of 96 enters the numbers below: placed
        // at 300, the entry ends at 396, which is the content width the scroll range is worked out
        // from.
        Write("Program Files/Vistaro/profile/UserDefine.qvl",
              "<RadioButton Name=\"UserDefine\" Width=\"96\" Height=\"28\" Text=\"Custom\" "
              "GroupName=\"Profile\" Image.Check.Normal=\"ButtonDown.png\" "
              "Image.Uncheck.Normal=\"Button.png\" Foreground=\"#FFFFFFFF\" FontSize=\"9\" />");
        ScriptedStripHandler::texts.clear();
        ScriptedStripHandler::result = IDYES;
        ScriptedStripHandler::runs = 0;
    }
    // The strip's layout built into a skinned dialog, its handler from the factory.
    void WithStrip(const std::function<void(Strip&)>& body, int width = 460) {
        WithProgram([&](CVistaroApp& app, CDriverInstance*) {
            // The creator and the layout controller have to be in place before LoadInto, which
            // makes the handler by its registered name. Registered later, the scripted handler
            // would not be the one found in the dialog.
            GetHandlerCreationTable().Register(
                "CPanelProfileHandler", [](int) -> IHandler* { return new ScriptedStripHandler; });
            CQvlController* controller = CQvlController::Create();
            app.SetLayoutController(controller);
            auto* main = new handler_test::RecordingMainHandler;
            Strip s;
            s.app = &app;
            s.dialog = handler_test::OpenSkinnedDialog(main, width, 60);
            EXPECT_TRUE(controller->LoadInto(app.m_strSkinFolder + u"PanelProfileStrip.qvl",
                                             s.dialog, nullptr));
            s.handler = dynamic_cast<CPanelProfileHandler*>(
                effect_test::HandlerOf(s.dialog, u"PanelProfile"));
            // An EXPECT and not an ASSERT, because an ASSERT would return from the lambda here and
            // skip the closing of the dialog and the release of the controller. An ASSERT inside a
            // test's body leaves only that body, so the clean-up still runs.
            EXPECT_NE(s.handler, nullptr);
            if (s.handler)
                body(s);
            // The dialog goes first, while the controller that loaded its layout still exists;
            // then the program lets go of the controller, and only then is it released.
            handler_test::CloseSkinnedDialog(s.dialog);
            app.SetLayoutController(nullptr);
            controller->Release();
        });
    }
    static void Shot(const Strip& s, const std::string& name) {
        // Pictures are written only when the environment names a folder for them; an ordinary run
        // takes none.
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
            HxWindowScreenshot(s.dialog->m_hWnd, std::string(dir) + "/" + name);
        }
    }
};

TEST_F(ProfileStripTest, EntriesInGroupOrderAtStepPlacesAndScrolling) {
    AddDevices();
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        ASSERT_EQ(s.handler->IsListLoaded(), 1);
        // Shipped first, then the speaker's user profile, the user-defined entry last; the
        // other kinds' profiles are hidden and take no place.
        const struct {
            const char16_t* key;
            // Places go up in steps of 100 for entries 96 wide. The hidden HeadPhone and
            // SpeakerQuarter profiles use up no step, so the user-defined entry is fourth, at 300.
            int x;
        } placed[] = {
            {u"Game*", 0}, {u"Movie*", 100}, {u"Speaker_Game", 200}, {u"UserDefine$", 300}};
        // Places go up in steps of 100 for entries 96 wide. Hidden profiles use up no step, so the
        // user-defined entry comes fourth, at 300.
        for (const auto& p : placed) {
            EXPECT_TRUE(s.Shown(p.key)) << effect_test::Narrow(p.key);
            EXPECT_EQ(s.X(p.key), p.x) << effect_test::Narrow(p.key);
        }
        EXPECT_FALSE(s.Shown(u"HeadPhone_Game"));
        EXPECT_FALSE(s.Shown(u"SpeakerQuarter_Desk"));
        EXPECT_EQ(s.Ctrl(u"Speaker_Orphan"), nullptr);  // no value file: not listed
        // The range is the right end of the last entry less the visible width of the list: 300 +
        // 96 = 396, less 250, leaves 146.
        EXPECT_EQ(s.List()->GetScrollRange(0), 396 - 250);
        EXPECT_FALSE(s.Ctrl(u"ScrollLeft")->IsEnabled(FALSE));
        EXPECT_TRUE(s.Ctrl(u"ScrollRight")->IsEnabled(FALSE));

        // One click scrolls by one whole step of 100, and the left button becomes usable because
        // the position is no longer 0.
        EXPECT_EQ(s.handler->OnButtonClicked(u"ScrollRight"), 1);
        EXPECT_EQ(s.List()->GetScrollPos(0), 100);
        EXPECT_TRUE(s.Ctrl(u"ScrollLeft")->IsEnabled(FALSE));
        // A refresh keeps the scroll position and places the entries relative to it: Movie* goes
        // from 100 to 0 and the user-defined entry from 300 to 200.
        s.handler->Refresh();
        EXPECT_EQ(s.X(u"Movie*"), 0);
        EXPECT_EQ(s.X(u"UserDefine$"), 200);
        s.handler->SelectProfile(u"Speaker_Game");
        s.handler->UpdateProfileSelection(1);
        EXPECT_EQ(s.Checked(u"Speaker_Game"), 1);
        EXPECT_EQ(s.Checked(u"Game*"), 0);
        Shot(s, "profile_strip_scrolled.png");
    });
}

TEST_F(ProfileStripTest, WithoutDefaultRenderOnlyTheUserDefinedEntryIsPlaced) {
    AddDevices(0);
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        for (const char16_t* k : {u"Game*", u"Movie*", u"Speaker_Game", u"HeadPhone_Game"})
            EXPECT_FALSE(s.Shown(k)) << effect_test::Narrow(k);
        EXPECT_TRUE(s.Shown(u"UserDefine$"));
        // With every other entry hidden no step is used up, so the last entry in order moves to
        // the very start.
        EXPECT_EQ(s.X(u"UserDefine$"), 0);
    });
}

TEST_F(ProfileStripTest, AStripThatFitsDoesNotScroll) {
    AddDevices();
    WithStrip([&](Strip& s) {
        // A position left over from earlier scrolling. It is set before the refresh so that the 0
        // expected afterwards can only come from the refresh putting it back.
        s.List()->SetScrollPos(40, 0, 0);
        // Widens the list to 420, more than the 396 the four entries need. The range therefore
        // becomes 0 instead of a negative number, and both scroll buttons are off.
        s.Ctrl(u"PanelProfileList")->SetRect(RECT{32, 16, 32 + 420, 44}, FALSE);
        s.handler->Refresh();
        EXPECT_EQ(s.List()->GetScrollRange(0), 0);
        EXPECT_EQ(s.List()->GetScrollPos(0), 0);
        EXPECT_FALSE(s.Ctrl(u"ScrollLeft")->IsEnabled(FALSE));
        EXPECT_FALSE(s.Ctrl(u"ScrollRight")->IsEnabled(FALSE));
    });
}

TEST_F(ProfileStripTest, ClicksOnEntriesAndTheAddWarning) {
    AddDevices();
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        s.handler->SelectProfile(u"Game*");
        s.handler->UpdateProfileSelection(0);
        ASSERT_EQ(s.Checked(u"Game*"), 1);
        // Forgets the calls recorded while the profile was being selected, so that the empty lists
        // expected below speak only of the clicks that follow.
        ClearCalls();
        // The checked entry again: nothing is written.
        EXPECT_EQ(s.handler->OnButtonClicked(u"Game*"), 1);
        EXPECT_TRUE(SetsOn(kSpeaker).empty());
        // The user-defined entry selects nothing and does not check itself.
        const std::u16string before = s.handler->GetCurrentProfileName();
        EXPECT_EQ(s.handler->OnButtonClicked(u"UserDefine$"), 1);
        EXPECT_EQ(s.handler->GetCurrentProfileName(), before);
        EXPECT_TRUE(SetsOn(kSpeaker).empty());
        auto* user = dynamic_cast<CxSkinRadioButton*>(s.Ctrl(u"UserDefine$"));
        ASSERT_NE(user, nullptr);
        // The entry must not check itself on a click: the click leaves the current profile as it
        // was, and a check mark would then show a selection that was not made.
        EXPECT_EQ(user->GetCheckOnClick(), 0);
        // A profile is checked: adding warns and opens no dialog.
        EXPECT_EQ(s.handler->OnAddProfile(), 0);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].type, 0x30u);
        EXPECT_EQ(ScriptedStripHandler::runs, 0);
        // A name that is neither an entry nor a button of the strip returns 0, where the entries
        // clicked above return 1.
        EXPECT_EQ(s.handler->OnButtonClicked(u"Nothing"), 0);
    });
}

TEST_F(ProfileStripTest, AListingWithoutDevicesWaitsForTheNextRefresh) {
    WithStrip([&](Strip& s) {
        EXPECT_EQ(s.handler->IsListLoaded(), 0);
        EXPECT_TRUE(s.handler->GetEntries().empty());
        AddDevices();
        // The program started without devices, so the link has to read the device list again
        // before the handler's refresh can find a render device to list profiles for.
        static_cast<CDriverInstance*>(CDriverInstance::GetInstance())->RefreshDeviceList();
        s.handler->Refresh();
        EXPECT_EQ(s.handler->IsListLoaded(), 1);
        EXPECT_TRUE(s.Shown(u"Speaker_Game"));
        EXPECT_EQ(s.X(u"UserDefine$"), 300);
    });
}

TEST_F(ProfileStripTest, AddedProfilesBecomeCurrentAndAnExistingNameKeepsItsEntry) {
    AddDevices();
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        // What the add dialog would have written.
        const std::string folder = "ProgramData/Vistaro/Profile/Speaker/";
        // The scripted dialog writes no files, so the layout and the value file are put in place
        // by hand. Both are needed, since a layout without its value file is not listed.
        Write(folder + "Night.qvl", ReadHost("Program Files/Vistaro/profile/default/Movie.qvl"));
        Write(folder + "Night.profile", ReadHost(folder + "Game.profile"));
        // The dialog hands back only the bare name. The handler puts the current kind in front of
        // it, so Night becomes the key Speaker_Night.
        ScriptedStripHandler::texts = {{u"AddingFile", u"Night"}};
        s.handler->RunAddProfileDialog(u"unused.qvl");
        EXPECT_EQ(s.handler->GetCurrentProfileName(), u"Speaker_Night");
        EXPECT_EQ(s.handler->GetProfiles().count(u"Speaker_Night"), 1u);
        EXPECT_EQ(s.Checked(u"Speaker_Night"), 1);
        // The new entry lay beyond the strip's right end (300 to 396 of 250): the strip moves
        // on by whole steps until it shows whole.
        EXPECT_EQ(s.List()->GetScrollPos(0), 200);
        // At position 100 the list would show 100 to 350 and cut the entry off; at 200 it shows
        // 200 to 450, which holds all of 300 to 396. The entry then stands at 300 - 200 = 100.
        EXPECT_EQ(s.X(u"Speaker_Night"), 100);
        EXPECT_EQ(s.X(u"UserDefine$"), 200);
        EXPECT_TRUE(s.Ctrl(u"ScrollLeft")->IsEnabled(FALSE));

        // The pointer is kept to show that adding a name already listed reuses the same control:
        // only its tool tip takes the new description, and the profile becomes current.
        CxSkinCtrl* game = s.Ctrl(u"Speaker_Game");
        ScriptedStripHandler::texts = {{u"AddingFile", u"Game"}, {u"DescriptionName", u"Evening"}};
        s.handler->RunAddProfileDialog(u"unused.qvl");
        EXPECT_EQ(s.Ctrl(u"Speaker_Game"), game);
        EXPECT_EQ(game->GetToolTipText(), u"Evening");
        EXPECT_EQ(s.handler->GetCurrentProfileName(), u"Speaker_Game");
        // A dialog ended otherwise changes nothing.
        ScriptedStripHandler::result = IDNO;
        ScriptedStripHandler::texts = {{u"AddingFile", u"Other"}};
        s.handler->RunAddProfileDialog(u"unused.qvl");
        EXPECT_EQ(s.handler->GetEntries().count(u"Speaker_Other"), 0u);
    });
}

TEST_F(ProfileStripTest, DeletingTheCheckedProfileChecksTheUserDefinedEntry) {
    AddDevices();
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        s.handler->SetCurrentProfileName(u"Speaker_Game");
        s.handler->UpdateProfileSelection(0);
        std::list<std::u16string> keys;
        // With 1 only the current kind's user profiles are listed, although HeadPhone and
        // SpeakerQuarter have some as well.
        s.handler->ListProfileKeys(keys, 1);
        EXPECT_EQ(keys, (std::list<std::u16string>{u"Speaker_Game"}));
        // The delete dialog reports through its controls: the number of files in one, and here a
        // single path in the control named 0.
        ScriptedStripHandler::texts = {
            {u"DeletingFileCount", u"1"},
            {u"0", s.app->m_strDataFolder + u"Profile\\Speaker\\Game.qvl"}};
        // The result is 0 whether a dialog ran or not, so the run count is what tells the two
        // calls of this test apart.
        EXPECT_EQ(s.handler->OnDeleteProfile(), 0);
        EXPECT_EQ(ScriptedStripHandler::runs, 1);
        EXPECT_EQ(s.Ctrl(u"Speaker_Game"), nullptr);
        EXPECT_EQ(s.handler->GetProfiles().count(u"Speaker_Game"), 0u);
        // P_UD is the current name when no stored profile applies. Deleting the current profile
        // falls back to it, and the user-defined entry gets the check mark.
        EXPECT_EQ(s.handler->GetCurrentProfileName(), u"P_UD");
        EXPECT_EQ(s.Checked(u"UserDefine$"), 1);
        // Nothing of the kind left: no dialog.
        EXPECT_EQ(s.handler->OnDeleteProfile(), 0);
        EXPECT_EQ(ScriptedStripHandler::runs, 1);
    });
}

TEST_F(ProfileStripTest, DeleteAllUserProfilesRemovesTheFilesOfEveryKind) {
    AddDevices();
    WithStrip([&](Strip& s) {
        s.handler->Refresh();
        EXPECT_EQ(s.handler->DeleteAllUserProfiles(1), 1);
        namespace fs = std::filesystem;
        // The current kind is Speaker, yet the files of the other kinds must go as well, and the
        // layout and the value file of each profile together.
        for (const char* f :
             {"Speaker/Game.qvl", "Speaker/Game.profile", "HeadPhone/Game.qvl",
              "HeadPhone/Game.profile", "SpeakerQuarter/Desk.qvl", "SpeakerQuarter/Desk.profile"})
            EXPECT_FALSE(fs::exists(Host(std::string("ProgramData/Vistaro/Profile/") + f))) << f;
        std::list<std::u16string> keys;
        s.handler->ListProfileKeys(keys, 0);
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(s.handler->GetEntries().count(u"Game*"), 1u);
        // The two shipped entries stay at 0 and 100, and the deletion itself closes the gap: no
        // refresh is called before the place is read.
        EXPECT_EQ(s.X(u"UserDefine$"), 200);
    });
}

}  // namespace profile_strip_test
