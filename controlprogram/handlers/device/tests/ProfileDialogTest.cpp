// The profile writer and the add and delete dialogs, run as the program's own dialogs over
// their layouts with scripted message boxes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "controlprogram/handlers/device/profile/ProfileAddingDlgHandler.h"
#include "controlprogram/handlers/device/profile/ProfileDeletingDlgHandler.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/handlers/device/tests/ProfileTestSupport.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace profile_test;

namespace profile_dialog_test {

// Runs the add and delete dialogs over their layouts with scripted message box answers, then
// checks the profile files on disk. A test scripts a default render device, opens a dialog with
// the list of profile ids it should know, types or picks something and calls the handler's button
// method directly. The outcome comes back in three ways: the dialog's result code, texts stored in
// the dialog under agreed names, and the files themselves. Message boxes are recorded, and each
// check empties that record for the next one.
class ProfileDialogTest : public ProfileTest {
protected:
    // OpenDialog loads both layouts by name from the skin folder, so they have to be in place
    // before a test starts the program.
    void SetUp() override {
        ProfileTest::SetUp();
        for (const char* f : {"Dialog_AddProFile.qvl", "Dialog_DelProFile.qvl"})
            InstallFixture(f);
    }
    // The speaker with the values of the expected value file, as default render device.
    void SpeakerForWriter(ULONG render = kSpeaker, int kind = 1) {
        // The defaults describe a speaker; the HDMI test passes 6 and 9 to put the same values on
        // another kind of device.
        AddDevice(render, kind, 0, kEQ | kVirtual);
        Default(render);
        SetF(render, u"HWEQBassControl", 3.5f);
        SetF(render, u"HWEQTrebleControl", -1.25f);
        // MuteControl, and VolumeControl below, get values too although the writer is expected to
        // leave them out. Their absence from a saved file is then the writer's choice and not a
        // value it failed to find.
        for (const auto& [n, v] :
             std::vector<std::pair<const char16_t*, int>>{{u"Enable_SMART_VOLUME_GFX", 0},
                                                          {u"AGCControl", 1},
                                                          {u"DevSampleRateControl", 48000},
                                                          {u"DevBitDepthControl", 16},
                                                          {u"Enable_EQ_GFX", 1},
                                                          {u"EQ_Slider1", 3},
                                                          {u"EQ_Slider2", -2},
                                                          {u"Enable_SS_LFX", 0},
                                                          {u"Enable_Channel_COPY_LFX", 0},
                                                          {u"MuteControl", 1}})
            devices.Set(render, n, v);
        SetF(render, u"VolumeControl", -3.0f);
    }
    // Opens the dialog of that layout without a modal run, its id list filled first.
    struct Open {
        std::unique_ptr<EndableDialog> dialog;
        // A plain pointer taken from the dialog; Open owns the dialog and holds no reference to
        // the handler.
        IHandler* handler = nullptr;
    };
    // The layout path and the ids go in before Create, and the listener is fetched only after it.
    // Callers keep the returned Open alive for as long as they use the handler.
    Open OpenDialog(CVistaroApp& app, const char16_t* name,
                    const std::list<std::u16string>& ids = {}) {
        Open o;
        o.dialog = std::make_unique<EndableDialog>();
        o.dialog->SetLayoutPath(app.m_strSkinFolder + name + u".qvl");
        o.dialog->GetStringList() = ids;
        // This function returns a value, so the fatal gtest assertions cannot be used in it; a
        // failure is recorded here and the code goes on.
        EXPECT_TRUE(o.dialog->Create(CUIDialog::kPopupDialogTemplate, nullptr));
        o.handler = o.dialog->GetListener();
        effect_test::StyleEditControls(o.dialog.get(), app.m_strSkinFolder);
        EXPECT_NE(o.handler, nullptr);
        return o;
    }
    // Does nothing if the box is not found or is not a text box.
    static void Type(const Open& o, const char16_t* box, const char16_t* text) {
        if (auto* t = dynamic_cast<CxSkinTextBox*>(effect_test::FindIn(o.dialog.get(), box)))
            t->SetText(text, FALSE);
    }
    void WithDialogs(const std::function<void(CVistaroApp&)>& body) {
        WithProgram([&](CVistaroApp& app, CDriverInstance*) {
            CQvlController* controller = CQvlController::Create();
            app.SetLayoutController(controller);
            body(app);
            // The program lets go of the controller before it is released, so it is never left
            // with a pointer to a freed object.
            app.SetLayoutController(nullptr);
            controller->Release();
        });
    }
    // Gives each recorded box as its text, a space and its type number, then empties the record.
    // Calling it for the side effect alone is a way to discard earlier boxes.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown)
            out.push_back(effect_test::Narrow(s.text) + " " + std::to_string(s.type));
        boxes.shown.clear();
        return out;
    }
    static constexpr const char* kSpeakerFolder = "ProgramData/Vistaro/Profile/Speaker/";
};

TEST_F(ProfileDialogTest, AddWritesTheValueFileAndTheLayoutCopy) {
    SpeakerForWriter();
    WithDialogs([&](CVistaroApp& app) {
        Open o = OpenDialog(app, u"Dialog_AddProFile");
        ASSERT_NE(o.handler, nullptr);
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
            Type(o, u"AddProfileName", u"  Night Mode  ");
            Type(o, u"AddProfileDescription", u"Late evenings");
            o.dialog->ShowWindow(SW_SHOWNA);
            o.dialog->Refresh();
            HxWindowScreenshot(o.dialog->m_hWnd, std::string(dir) + "/profile_add_dialog.png");
        }
        // Typed again outside the screenshot branch, so the checks run on the same input whether
        // or not a picture was taken.
        Type(o, u"AddProfileName", u"  Night Mode  ");
        Type(o, u"AddProfileDescription", u"Late evenings");
        EXPECT_EQ(o.handler->OnButtonClicked(u"AddProFileBtnYes"), 1);
        EXPECT_EQ(o.dialog->Result(), IDYES);
        EXPECT_TRUE(Shown().empty());
        // The dialog leaves the final name and description in its own texts, where they can be
        // read after it has ended. The outer spaces are gone and the inner one stays.
        EXPECT_EQ(o.dialog->GetControlText(u"AddingFile"), u"Night Mode");
        EXPECT_EQ(o.dialog->GetControlText(u"DescriptionName"), u"Late evenings");
        // Both files are compared whole with the expected ones, so the order and layout of the
        // written rows matter as much as their values.
        EXPECT_EQ(ReadHost(std::string(kSpeakerFolder) + "Night Mode.profile"),
                  ReadFile(Source("profiles/Expected/Night Mode.profile")));
        EXPECT_EQ(ReadHost(std::string(kSpeakerFolder) + "Night Mode.qvl"),
                  ReadFile(Source("profiles/Expected/Night Mode.qvl")));
        // A button the handler does not know returns 0, against 1 for those it handles.
        EXPECT_EQ(o.handler->OnButtonClicked(u"Other"), 0);
        o.dialog->DestroyWindow();
    });
}

TEST_F(ProfileDialogTest, NamesAreTrimmedCheckedAndMatchedAgainstTheIdList) {
    SpeakerForWriter();
    WithDialogs([&](CVistaroApp& app) {
        {
            Open o = OpenDialog(app, u"Dialog_AddProFile");
            // Three spaces trim to an empty name. This is the one bad input that keeps the dialog
            // open, so the same dialog can still be cancelled afterwards.
            Type(o, u"AddProfileName", u"   ");
            o.handler->OnButtonClicked(u"AddProFileBtnYes");
            EXPECT_EQ(o.dialog->Result(), -1) << "the dialog stays open";
            EXPECT_EQ(Shown(), (std::vector<std::string>{"ml_PanelProfile_ProfileName_Prompt 16"}));
            o.handler->OnButtonClicked(u"AddProFileBtnNo");
            EXPECT_EQ(o.dialog->Result(), IDNO);
            o.dialog->DestroyWindow();
        }
        {
            // The title band's close button leaves as the cancel button does.
            Open o = OpenDialog(app, u"Dialog_AddProFile");
            EXPECT_EQ(o.handler->OnButtonClicked(u"BtnWinClose"), 1);
            EXPECT_EQ(o.dialog->Result(), IDNO);
            o.dialog->DestroyWindow();
        }
        // Each of these characters is forbidden in Windows file names. Unlike a blank name, such a
        // name ends the dialog with IDNO after the message, so every round opens a new one.
        for (const char16_t* bad : {u"a/b", u"a:b", u"say \"hi\"", u"x|y", u"a\\b"}) {
            Open o = OpenDialog(app, u"Dialog_AddProFile");
            Type(o, u"AddProfileName", bad);
            o.handler->OnButtonClicked(u"AddProFileBtnYes");
            EXPECT_EQ(o.dialog->Result(), IDNO) << effect_test::Narrow(bad);
            EXPECT_EQ(Shown(),
                      (std::vector<std::string>{"ml_PanelProfile_ProfileName_Invalid 16"}));
            o.dialog->DestroyWindow();
        }
        // A listed id in another letter case: asked, and the stored case is kept.
        for (int answer : {IDNO, IDYES}) {
            // IDNO goes first, because the files must not exist yet when the refusal is checked;
            // the IDYES round then creates them. The matching id stands second in the list, so the
            // search has to go past the first entry.
            Open o = OpenDialog(app, u"Dialog_AddProFile", {u"Speaker_Other", u"Speaker_Gaming"});
            Type(o, u"AddProfileName", u"GAMING");
            boxes.answers = {answer};
            o.handler->OnButtonClicked(u"AddProFileBtnYes");
            EXPECT_EQ(o.dialog->Result(), answer);
            EXPECT_EQ(Shown(),
                      (std::vector<std::string>{"ml_PanelProfile_HasTheSameUserDefineName 68"}));
            // The files take the listed spelling: "GAMING" is saved as Gaming.profile and
            // Gaming.qvl, and only if the answer was yes.
            EXPECT_EQ(std::filesystem::exists(Host(std::string(kSpeakerFolder) + "Gaming.profile")),
                      answer == IDYES);
            EXPECT_EQ(std::filesystem::exists(Host(std::string(kSpeakerFolder) + "Gaming.qvl")),
                      answer == IDYES);
            EXPECT_FALSE(std::filesystem::exists(Host(std::string(kSpeakerFolder) + "GAMING.qvl")));
            o.dialog->DestroyWindow();
        }
        // A profile the panel did not list is overwritten without a question; an empty
        // description is the name.
        Open o = OpenDialog(app, u"Dialog_AddProFile", {u"HeadPhone_Game"});
        // The one listed id has the same name but belongs to the headphone, so it is no match for
        // a speaker profile and no question is asked.
        Type(o, u"AddProfileName", u"Game");
        o.handler->OnButtonClicked(u"AddProFileBtnYes");
        EXPECT_EQ(o.dialog->Result(), IDYES);
        EXPECT_TRUE(Shown().empty());
        EXPECT_EQ(o.dialog->GetControlText(u"DescriptionName"), u"Game");
        const std::string layout = ReadHost(std::string(kSpeakerFolder) + "Game.qvl");
        EXPECT_NE(layout.find("Name=\"Game\" Width=\"96\" Height=\"28\" Text=\"Game\" "
                              "Tooltip=\"Game\" Tooltip.Check=\"Game\">"),
                  std::string::npos)
            << layout;
        // EQ_Slider2 is among the values that SpeakerForWriter put into the device, so the saved
        // file is searched for it.
        EXPECT_NE(ReadHost(std::string(kSpeakerFolder) + "Game.profile").find("EQ_Slider2"),
                  std::string::npos);
        o.dialog->DestroyWindow();
    });
}

TEST_F(ProfileDialogTest, WriterRowsForHDMIAndASaveThatFails) {
    SpeakerForWriter(6, 9);
    WithDialogs([&](CVistaroApp& app) {
        // HDMI takes the Speaker rows under its own panel names.
        std::filesystem::create_directories(Host("ProgramData/Vistaro/Profile/HDMI"));
        // The folder for the kind was made just before; the second half shows that saving does not
        // create it.
        Open o = OpenDialog(app, u"Dialog_AddProFile");
        Type(o, u"AddProfileName", u"Tv");
        o.handler->OnButtonClicked(u"AddProFileBtnYes");
        EXPECT_EQ(o.dialog->Result(), IDYES);
        const std::string file = ReadHost("ProgramData/Vistaro/Profile/HDMI/Tv.profile");
        // The word must not appear anywhere in the file, although the rows are the ones a speaker
        // profile has.
        EXPECT_EQ(file.find("Speaker"), std::string::npos) << file;
        for (const char* part :
             {"<Endpoint Name=\"HDMI\" DataFlow=\"Out\">", "<ApoEffect Name=\"HDMIVol\">",
              "<ApoEffect Name=\"HDMIEQ\">", "Name=\"EQ_Slider2\" Value=\"-2\""})
            EXPECT_NE(file.find(part), std::string::npos) << part;
        // Mute and volume have values in the device here, so the writer must be leaving them out
        // on purpose.
        for (const char* never : {"MuteControl", "VolumeControl", "__Balance"})
            EXPECT_EQ(file.find(never), std::string::npos) << never;
        o.dialog->DestroyWindow();
        // Its kind folder removed: nothing may stay, and the dialog says so.
        std::filesystem::remove_all(Host("ProgramData/Vistaro/Profile/HDMI"));
        Open again = OpenDialog(app, u"Dialog_AddProFile");
        Type(again, u"AddProfileName", u"Tv");
        again.handler->OnButtonClicked(u"AddProFileBtnYes");
        // A failed save shows its message and still ends the dialog, with IDNO instead of the
        // IDYES of a saved profile.
        EXPECT_EQ(again.dialog->Result(), IDNO);
        EXPECT_EQ(Shown(), (std::vector<std::string>{"ml_PanelProfile_ProfileName_SaveError 16"}));
        EXPECT_FALSE(std::filesystem::exists(Host("ProgramData/Vistaro/Profile/HDMI")));
        again.dialog->DestroyWindow();
    });
}

TEST_F(ProfileDialogTest, DeleteOffersListedPairsAndDeletesBothFiles) {
    AddDevices();
    // Extra has both files but no id in the list below, so it must be neither offered nor touched.
    Write(std::string(kSpeakerFolder) + "Extra.qvl", "<RadioButton Name=\"Extra\" />");
    Write(std::string(kSpeakerFolder) + "Extra.profile", "<Profile />");
    Write(std::string(kSpeakerFolder) + "Kept.qvl", "<RadioButton Tooltip=\"Kept one\" />");
    Write(std::string(kSpeakerFolder) + "Kept.profile", "<Profile />");
    WithDialogs([&](CVistaroApp& app) {
        // Of these four ids only Game and Kept of the speaker are offered. Speaker_Orphan and
        // HeadPhone_Game are listed too, but must not appear in the box.
        const std::list<std::u16string> ids = {u"Speaker_Game", u"Speaker_Orphan", u"Speaker_Kept",
                                               u"HeadPhone_Game"};
        Open o = OpenDialog(app, u"Dialog_DelProFile", ids);
        auto* box =
            dynamic_cast<CxSkinComboBox*>(effect_test::FindIn(o.dialog.get(), u"DelProfileBox"));
        ASSERT_NE(box, nullptr);
        auto* handler = dynamic_cast<CProfileDeletingDlgHandler*>(o.handler);
        ASSERT_NE(handler, nullptr);
        std::vector<std::u16string> items;
        for (int i = 0; i < box->GetCount(); ++i)
            items.push_back(box->GetItemText(i));
        // The order in the box is not part of the check, so the names are sorted first. For the
        // same reason the index of Game is looked up below and not assumed.
        std::sort(items.begin(), items.end());
        ASSERT_EQ(items, (std::vector<std::u16string>{u"Game.profile", u"Kept.profile"}));
        CxSkinCtrl* description =
            effect_test::FindIn(o.dialog.get(), u"PanelProfileSeletDescription");
        ASSERT_NE(description, nullptr);
        const int game = box->GetItemText(0) == u"Game.profile" ? 0 : 1;
        box->SetCurSel(game, 1);  // as the user's pick does before it reports
        handler->OnSelectionChanged(u"DelProfileBox", game);
        // The description shown for a pick is the profile's own text and not its file name.
        EXPECT_EQ(description->GetText(), u"My game settings");
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
            o.dialog->ShowWindow(SW_SHOWNA);
            o.dialog->Refresh();
            HxWindowScreenshot(o.dialog->m_hWnd, std::string(dir) + "/profile_delete_dialog.png");
        }
        // Declined: nothing happens.
        boxes.answers = {IDNO};
        handler->OnButtonClicked(u"DelProFileBtnYes");
        EXPECT_EQ(Shown(),
                  (std::vector<std::string>{"ml_PanelProfile_ProfileName_DeleteConfirm 67"}));
        EXPECT_EQ(box->GetCount(), 2);
        // A layout that cannot be deleted stays, here and for the panel.
        const std::string gameLayout = Host(std::string(kSpeakerFolder) + "Game.qvl");
        ::chmod(gameLayout.c_str(), 0444);
        // The answer is yes this time, so the confirmation is followed by the error about the
        // write-protected layout.
        boxes.answers = {IDYES};
        handler->OnButtonClicked(u"DelProFileBtnYes");
        EXPECT_EQ(Shown(),
                  (std::vector<std::string>{"ml_PanelProfile_ProfileName_DeleteConfirm 67",
                                            "ml_PanelProfile_ProfileName_DeleteError 16"}));
        EXPECT_EQ(box->GetCount(), 2);
        // The handler's file list and the box have to stay in step, because the index of a pick is
        // used for both.
        EXPECT_EQ(handler->GetFileList().size(), 2u);
        // Nothing was deleted, so neither the count nor the first path may be reported.
        EXPECT_EQ(o.dialog->GetControlText(u"DeletingFileCount"), u"");
        EXPECT_EQ(o.dialog->GetControlText(u"0"), u"");
        ::chmod(gameLayout.c_str(), 0644);
        // Both deleted, one after the other; the last ends the dialog.
        for (int round = 0; round < 2; ++round) {
            // Copied before the click, since a successful deletion takes the entry out of the
            // list. In round 0 the entry is found at the index of Game; in round 1 only one entry
            // is left, at 0.
            const std::u16string path =
                *std::next(handler->GetFileList().begin(), round == 0 ? game : 0);
            // Only round 0 makes a pick. In round 1 the handler has to work on the remaining entry
            // without being told.
            if (round == 0)
                handler->OnSelectionChanged(u"DelProfileBox", game);
            boxes.answers = {IDYES};
            handler->OnButtonClicked(u"DelProFileBtnYes");
            // Each deleted path is stored under its running number, "0" and then "1", and
            // DeletingFileCount tells how many there are.
            EXPECT_EQ(o.dialog->GetControlText(std::u16string(1, u'0' + round)), path);
            EXPECT_EQ(o.dialog->GetControlText(u"DeletingFileCount"), round == 0 ? u"1" : u"2");
            // The dialog stays open at -1 while an entry is left. It ends with IDNO even though
            // files were deleted, so the count and not the result tells whether anything happened.
            EXPECT_EQ(o.dialog->Result(), round == 0 ? -1 : IDNO);
        }
        EXPECT_EQ(box->GetCount(), 0);
        for (const char* f : {"Game.qvl", "Game.profile", "Kept.qvl", "Kept.profile"})
            EXPECT_FALSE(std::filesystem::exists(Host(std::string(kSpeakerFolder) + f))) << f;
        // Profiles that were not offered keep their files.
        EXPECT_TRUE(std::filesystem::exists(Host(std::string(kSpeakerFolder) + "Extra.qvl")));
        EXPECT_TRUE(std::filesystem::exists(Host(std::string(kSpeakerFolder) + "Orphan.qvl")));
        // An empty box still asks, then does nothing.
        Shown();
        // The call before this drops the two confirmations of the loop, so the size checked below
        // counts only the question asked for the empty box.
        boxes.answers = {IDYES};
        handler->OnButtonClicked(u"DelProFileBtnYes");
        EXPECT_EQ(Shown().size(), 1u);
        // Still 2: a yes with nothing left to delete must not raise the count.
        EXPECT_EQ(o.dialog->GetControlText(u"DeletingFileCount"), u"2");
        o.dialog->DestroyWindow();
    });
}

}  // namespace profile_dialog_test
