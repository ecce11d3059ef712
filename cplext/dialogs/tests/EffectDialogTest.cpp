// The dialog framework through real input: the slider rule, immediate writes and no Commit,
// dialogs without a store, the posted refresh, Escape and the close box, a second opening, and
// the page's settings button opening the catalogue's classes.
#include <gtest/gtest.h>

#include "cplext/dialogs/tests/DialogFixture.h"

namespace effect_dialog_test {

using dialog_fixture::CNoStoreObject;

// The values written, in order, as (pid, value) of one family.
std::vector<std::pair<DWORD, DWORD>> Writes(const dialog_fixture::CRecordingStore& s, const GUID& fmtid) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& w : s.writes)
        if (w.key.fmtid == fmtid) {
            // A write of another type fails the test at once but is still listed, unlike WritesOf
            // in DialogValuesTest.cpp, which leaves it out.
            EXPECT_EQ(w.vt, VT_UI4);
            out.push_back({w.key.pid, w.value});
        }
    return out;
}

TEST_F(DialogTest, ADragWritesEveryTrackStepAndItsEndWhileKeysAndPagesWriteNothing) {
    CVocalFadingDlg dialog(&store_, &open_, 3);
    // Remains null unless the first step runs, which is checked after the dialog has closed.
    HWND seen = nullptr;
    EXPECT_EQ(Run(dialog, {Check([&](HWND d) {
                               seen = d;
                               EXPECT_EQ(open_, d);  // the page's cell holds the open dialog
                               EXPECT_EQ(Pos(d, 240), 50);  // nothing stored: the middle
                           }),
                           Drag(240, 53), Check([&](HWND) {
                               // From 50 to 53 the thumb passes 51, 52 and 53, each written as it
                               // is reached, and the end of the drag writes 53 again. The dialog
                               // is still open at this point, so nothing waits for OK.
                               EXPECT_EQ(Writes(store_, FMTID_FxKaraokeVoice),
                                         (std::vector<std::pair<DWORD, DWORD>>{{1, 51}, {1, 52}, {1, 53}, {1, 53}}));
                               store_.writes.clear();
                           }),
                           Key(240, VK_RIGHT), Key(240, VK_LEFT), Key(240, VK_NEXT), Key(240, VK_HOME), Key(240, VK_END),
                           Check([&](HWND d) {
                               EXPECT_EQ(Pos(d, 240), 100);  // the thumb moved, nothing was written
                               EXPECT_TRUE(store_.writes.empty());
                           })}),
              IDOK);
    EXPECT_NE(seen, nullptr);
    // The slider was left at 100 by the End key, but the store keeps 53: closing with OK does not
    // save the positions.
    EXPECT_EQ(store_.Ui4(FMTID_FxKaraokeVoice, 1), 53);
    EXPECT_EQ(store_.commits, 0);
}

TEST_F(DialogTest, WithoutAStoreTheDialogsShowTheirStartAndWriteNothing) {
    // An object that yields no property store, as opposed to the null pointer passed to the later
    // dialogs. Both have to behave the same way.
    CNoStoreObject fx;
    CFlexBassDlg bass(&fx, &open_, 0x3F);
    EXPECT_EQ(Run(bass, {Check([](HWND d) {
                             // With a store that is merely empty, the same slider would show 100.
                             EXPECT_EQ(Pos(d, 210), 50);  // the range's start: the refresh reads nothing
                         }),
                         Drag(210, 55), Click(213)}),
              IDOK);
    CNoStoreObject fx2;
    CSmartVolumeDlg smart(&fx2, nullptr, 0);
    EXPECT_EQ(Run(smart, {Check([](HWND d) {
                              EXPECT_EQ(Pos(d, 372), 70);
                              EXPECT_EQ(Text(d, 373), u"Level :  70%");
                              EXPECT_TRUE(Checked(d, 374));
                          }),
                          Drag(372, 75)}),
              IDOK);
    CVoiceClarityDlg clarity(nullptr, nullptr, 0);
    EXPECT_EQ(Run(clarity, {Check([](HWND d) {
                                EXPECT_EQ(Pos(d, 368), 0);
                                EXPECT_EQ(Pos(d, 369), 0);
                            })}),
              IDOK);
    CDolbySurroundDlg dolby(nullptr, nullptr, 0);
    EXPECT_EQ(Run(dolby, {Check([](HWND d) {
                              // Radio 262 is the starting mode. It enables 264 to 266 and disables
                              // 267 and 268, although 267 is still the checked one of its pair.
                              EXPECT_TRUE(Checked(d, 262));
                              EXPECT_TRUE(Checked(d, 264));
                              EXPECT_TRUE(Checked(d, 267));
                              for (int id : {264, 265, 266})
                                  EXPECT_TRUE(Enabled(d, id)) << id;
                              for (int id : {267, 268})
                                  EXPECT_FALSE(Enabled(d, id)) << id;
                          })}),
              IDOK);
    EXPECT_TRUE(store_.writes.empty());
}

TEST_F(DialogTest, AChangeReachingThePageIsShownThroughThePostedRefresh) {
    store_.SetUi4(FMTID_FxKaraokeVoice, 3, 2);
    CKeyShiftingDlg dialog(&store_, &open_, 0);
    EXPECT_EQ(Run(dialog, {Check([&](HWND d) {
                               // Confirms the starting position, so that the later -3 can only
                               // come from the refresh.
                               EXPECT_EQ(Pos(d, 239), 2);
                               // Another writer changes the key; the page posts the refresh.
                               store_.SetUi4(FMTID_FxKaraokeVoice, 3, DWORD(-3));
                               // Posting returns at once and the message waits in the queue, so
                               // the result is looked at in a separate step. Checking in this one
                               // would still find 2.
                               PostMessageW(open_, RegisterWindowMessageW(kRefreshDialogMessage), 0, 0);
                           }),
                           Check([](HWND d) { EXPECT_EQ(Pos(d, 239), -3); })}),
              IDOK);
    // Moving the slider during a refresh must not write the value back. The seeding calls leave no
    // entry, so any entry here would be the dialog's own.
    EXPECT_TRUE(store_.writes.empty());
}

// Escape and the close box send Cancel, which no effect dialog takes: it stays open and nothing
// is written, in the dialogs whose restore or reset button used to carry Cancel's id too.
TEST_F(DialogTest, EscapeAndTheCloseBoxLeaveEveryDialogOpenAndTheStoreAsItWas) {
    // Runs one dialog through both ways of cancelling. The log is cleared first so that writes of
    // the dialogs before it are not counted, and Run must still end with IDOK, which shows that
    // neither Cancel closed the dialog.
    auto escapeThenClose = [&](auto& dialog, const char* name) {
        store_.writes.clear();
        // Starts as false, so the check also fails if the dialog closes before the last step can
        // run.
        bool open = false;
        EXPECT_EQ(Run(dialog, {Escape(),
                               Check([&](HWND d) { SendMessageW(d, WM_CLOSE, 0, 0); }),
                               Check([&](HWND d) { open = IsWindowVisible(d) != FALSE; })}),
                  IDOK)
            << name;
        EXPECT_TRUE(open) << name;
        EXPECT_TRUE(store_.writes.empty()) << name;
    };
    // 33 is neither the distance default of 30 nor any default angle, so a restore set off by
    // Escape would change every one of these pids.
    for (DWORD pid = 1; pid <= 15; ++pid)
        store_.SetUi4(FMTID_FxSpeakerShifter, pid, 33);
    // The equaliser's reset writes 0, so 4 shows whether it ran.
    for (DWORD pid = 1; pid <= 10; ++pid)
        store_.SetUi4(FMTID_FxEqualizer, pid, 4);
    CSpeakerShifterDlg shifter(&store_, &open_, 0);
    escapeThenClose(shifter, "speaker shifter");
    CEqualizerDlg eq(&store_, &open_, 0);
    escapeThenClose(eq, "equaliser");
    CTenBandEqualizerDlg tenBand(&store_, &open_, 0);
    store_.writes.clear();
    {
        const auto before = store_.Blob(FMTID_FxEqualizer, 14);
        bool open = false;
        // The ten-band dialog writes its band records while opening, so the shared lambda would
        // always find writes. Here the log is cleared in the first step, after the opening and
        // before Escape.
        EXPECT_EQ(Run(tenBand, {Check([&](HWND) { store_.writes.clear(); }), Escape(),
                                Check([&](HWND d) { open = IsWindowVisible(d) != FALSE; })}),
                  IDOK);
        EXPECT_TRUE(open);
        EXPECT_TRUE(store_.writes.empty());
    }
    CEnvironmentDlg env(&store_, &open_, 0);
    escapeThenClose(env, "environment");
    CMagicVoiceDlg magic(&store_, &open_, 0);
    escapeThenClose(magic, "magic voice");
    // A second look at the values themselves, independent of the log that was cleared between the
    // dialogs.
    for (DWORD pid = 1; pid <= 15; ++pid)
        EXPECT_EQ(store_.Ui4(FMTID_FxSpeakerShifter, pid), 33) << pid;
    for (DWORD pid = 1; pid <= 10; ++pid)
        EXPECT_EQ(store_.Ui4(FMTID_FxEqualizer, pid), 4) << pid;
}

TEST_F(DialogTest, ASecondOpeningStartsAfreshAndTheFirstHoldsNoStore) {
    // The count is compared with its value before the dialog, which takes its reference in the
    // constructor and gives it back when the block ends.
    const LONG before = store_.refs;
    {
        CMicEchoDlg first(&store_, &open_, 0);
        EXPECT_EQ(store_.refs, before + 1);
        EXPECT_EQ(Run(first, {Drag(241, -2)}), IDOK);
    }
    EXPECT_EQ(store_.refs, before);
    CMicEchoDlg second(&store_, &open_, 0);
    // The first dialog no longer exists, so -2 can only have come from the store.
    EXPECT_EQ(Run(second, {Check([](HWND d) { EXPECT_EQ(Pos(d, 241), -2); })}), IDOK);
    // Ui4 returns the unsigned form in 64 bits, 4294967294, so the expected value takes the same
    // route through DWORD.
    EXPECT_EQ(store_.Ui4(FMTID_FxMicrophoneVoice, 1), int64_t(DWORD(-2)));
}

TEST_F(DialogTest, ARefusedWriteKeepsTheControlWhereTheUserPutIt) {
    // The store now refuses each set but still logs the attempt. That is why the log is not empty
    // below while the value itself is missing.
    store_.failSets = true;
    CAudioBrilliantDlg dialog(&store_, &open_, 0);
    EXPECT_EQ(Run(dialog, {Drag(367, 5), Check([](HWND d) { EXPECT_EQ(Pos(d, 367), 5); })}), IDOK);
    EXPECT_FALSE(store_.writes.empty());
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelEnhancers, 1), -1);
}

// --- The runner of the Enhancements page -----------------------------------------------------------
TEST_F(DialogTest, TheRunnerOpensTheCatalogueClassesByNameAndEscapeLeavesEachOpen) {
    // The form factor defaults to Speakers because it matters just for the DTS rows, where one
    // effect type opens three different classes.
    struct Case {
        ULONG type;
        const char* expectedClass;
        int control;  // a control only that class's template has
        ULONG formFactor = Speakers;
    };
    const Case cases[] = {
        {Equalizer, "CEqualizerDlg", 211},           {Environment, "CEnvironmentDlg", 204},
        {FlexBass, "CFlexBassDlg", 215},             {SpeakerShifter, "CSpeakerShifterDlg", 227},
        {AurelSurround, "CSurroundDlg", 229},        {AurelSurroundHeadphone, "CSurroundHeadphoneDlg", 201},
        {AurelSurroundSpeaker, "CSurroundSpeakerDlg", 236}, {DolbySurround, "CDolbySurroundDlg", 266},
        {DolbyProLogicIIx, "CDolbyProLogicDlg", 392}, {TenBandEqualizer, "CTenBandEqualizerDlg", 326},
        {VocalFading, "CVocalFadingDlg", 240},       {KeyShifting, "CKeyShiftingDlg", 239},
        {MicrophoneEcho, "CMicEchoDlg", 241},        {MagicVoice, "CMagicVoiceDlg", 245},
        {AurelAudioBrilliant, "CAudioBrilliantDlg", 367}, {AurelVoiceClarity, "CVoiceClarityDlg", 369},
        {AurelDynamicBass, "CDynamicBassDlg", 371},  {AurelSmartVolume, "CSmartVolumeDlg", 375},
        {Karaoke, "CKaraokeDlg", 391},
        {DtsUltraPc2, "CDtsUltraPcSpeakerDlg", 361}, {DtsUltraPc2, "CDtsUltraPcHeadphoneDlg", 366, Headphones},
        {DtsUltraPc2, "CDtsUltraPcSpdifDlg", 253, SPDIF},
    };
    for (const Case& c : cases) {
        const EffectDialogChoice choice = EffectDialogOf(c.type, c.formFactor);
        // Compares the text of the names, not the pointers, and stops on a mismatch, since running
        // the wrong class would tell nothing.
        ASSERT_STREQ(choice.dialogClass, c.expectedClass);
        // Both start as false, so a dialog that never opens fails the checks after the run.
        bool had = false, stayed = false;
        // Some dialogs write on opening, such as the DTS ones marking themselves opened, and the
        // log grows over all cases. Escape is therefore judged by the log's size before and after
        // it, not by an empty log.
        size_t writesBefore = 0;
        // Every dialog stays open on Escape and writes nothing for it.
        steps_.assign({[&](HWND d) {
                           // GetDlgItem gives null for an id the template lacks, which tells the
                           // classes apart by their actual controls.
                           had = GetDlgItem(d, c.control) != nullptr && open_ == d;
                           writesBefore = store_.writes.size();
                           // Pictures are taken only when the variable is set; the test does not
                           // depend on them.
                           if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
                               HxWindowScreenshot(d, std::string(dir) + "/" + c.expectedClass + ".png");
                       },
                       Escape(),
                       [&](HWND d) { stayed = IsWindowVisible(d) && store_.writes.size() == writesBefore; }});
        closing_ = false;
        RunEffectDialog(choice.dialogClass, choice.dialogId, &store_, &open_, 0x3F, owner_);
        EXPECT_TRUE(had) << c.expectedClass;
        EXPECT_TRUE(stayed) << c.expectedClass;
        // Steps left over would mean that the dialog closed early, and the checks they carry would
        // never have run.
        EXPECT_TRUE(steps_.empty()) << c.expectedClass;
        // Cleared so that a handle from this case cannot stand in for the next one, and so that
        // the check after the loop shows whether the unknown names opened anything.
        open_ = nullptr;
    }
    // A class that is not built here, and no class, open nothing.
    RunEffectDialog("CNoSuchDlg", 124, &store_, &open_, 3, owner_);
    RunEffectDialog(nullptr, 0, &store_, &open_, 3, owner_);
    EXPECT_EQ(open_, nullptr);
    // Every dialog the runner created has released the store, the refused names included.
    EXPECT_EQ(store_.refs, 0);
    EXPECT_EQ(store_.commits, 0);
}

}  // namespace effect_dialog_test
