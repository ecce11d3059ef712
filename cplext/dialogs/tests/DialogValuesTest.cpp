// Each dialog's keys, value maps, start positions, unread defaults and enabling rules.
#include <cmath>

#include <gtest/gtest.h>

#include "cplext/dialogs/tests/DialogFixture.h"

namespace {

// Opens each effect dialog on a recording property store and checks both directions: how stored
// values become control positions, and what the controls write back. A test seeds the store with
// SetUi4, SetBlob or SetOther, which leave no entry in the write log, then hands Run a list of
// input steps with Check lambdas between them. Those lambdas see the live dialog, while the store
// is mostly examined after Run returns. Several tests open further dialogs on the same store, so
// what one run writes is the starting point of the next.
constexpr LONG kNoDrag = -100000;
using Writes = std::vector<std::pair<DWORD, DWORD>>;
// Keeps the log's order, so comparing the whole result also checks the sequence and the absence of
// extra writes. Writes of another type or family are dropped silently; blob writes therefore need
// their own check.
Writes WritesOf(const dialog_fixture::CRecordingStore& s, const GUID& fmtid) {
    Writes out;
    for (const auto& w : s.writes)
        if (w.key.fmtid == fmtid && w.vt == VT_UI4)
            out.push_back({w.key.pid, w.value});
    return out;
}

// --- Environment, flex bass, speaker shifter -------------------------------------------------------
TEST_F(DialogTest, EnvironmentSelectsThePresetByNumberAndWritesIndexPlusOne) {
    struct Case {
        // Sixty-four bits wide so that a stored 0xFFFFFFFF stays distinct from -1, the mark for an
        // empty store.
        int64_t stored;  // -1: nothing stored
        LRESULT selection;
    };
    // Stored 27 selects entry 26, one less. 0 and an empty store both select entry 0, while 28
    // lies past the 27 entries and 0xFFFFFFFF must not wrap round to a valid entry, so both select
    // nothing.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{27, 26}, Case{28, -1}, Case{0xFFFFFFFF, -1}, Case{-1, 0}}) {
        // A new store for each case keeps the empty-store case from seeing an earlier case's
        // number.
        dialog_fixture::CRecordingStore store;
        if (c.stored >= 0)
            store.SetUi4(FMTID_FxEnvironment, 1, DWORD(c.stored));
        store.SetUi4(FMTID_FxEnvironment, 2, 5);  // above 2: radio 205
        CEnvironmentDlg dialog(&store, nullptr, 0);
        Run(dialog, {Check([&](HWND d) {
                EXPECT_EQ(SendDlgItemMessageW(d, 204, LB_GETCURSEL, 0, 0), c.selection) << c.stored;
                EXPECT_TRUE(Checked(d, 205));
                EXPECT_EQ(SendDlgItemMessageW(d, 204, LB_GETCOUNT, 0, 0), 27);
            })});
        // An index or radio value out of range is only displayed differently; opening and closing
        // must not put a corrected value in the store.
        EXPECT_TRUE(store.writes.empty());
    }
    CEnvironmentDlg dialog(&store_, nullptr, 0);
    EXPECT_EQ(Run(dialog, {Check([](HWND d) {
                               WCHAR last[64] = {};
                               SendDlgItemMessageW(d, 204, LB_GETTEXT, 26, reinterpret_cast<LPARAM>(last));
                               EXPECT_EQ(std::u16string(last), u"Psychotic");  // unsorted, in order
                               SetFocus(GetDlgItem(d, 204));
                           }),
                           Key(204, VK_END), Click(207)}),
              IDOK);
    // End selects entry 26, written as 27 under pid 1, and radio 207 then writes 2 under pid 2.
    // The exact list also rules out a second write for either input.
    EXPECT_EQ(WritesOf(store_, FMTID_FxEnvironment), (Writes{{1, 27}, {2, 2}}));
    // No store: no selection, radio 205.
    CEnvironmentDlg none(nullptr, nullptr, 0);
    // This differs from a store that holds nothing, where entry 0 is selected.
    Run(none, {Check([](HWND d) {
            EXPECT_EQ(SendDlgItemMessageW(d, 204, LB_GETCURSEL, 0, 0), LB_ERR);
            EXPECT_TRUE(Checked(d, 205));
        })});
}

TEST_F(DialogTest, FlexBassChannelsFollowTheSpeakerMaskAndKeepForeignBits) {
    // Seeds a bit that belongs to none of the four boxes, so that the second dialog can show it
    // survives a click.
    store_.SetUi4(FMTID_FxFlexBass, 2, 0x8);
    CFlexBassDlg stereo(&store_, nullptr, 0x3);
    EXPECT_EQ(Run(stereo, {Check([](HWND d) {
                               EXPECT_TRUE(Enabled(d, 212));
                               for (int id : {213, 214, 215})
                                   EXPECT_FALSE(Enabled(d, id)) << id;
                               // An empty store gives 100 here, whereas a dialog that has no store
                               // at all stays at 50, as
                               // WithoutAStoreTheDialogsShowTheirStartAndWriteNothing checks.
                               EXPECT_EQ(Pos(d, 210), 100);  // pid 1 unread
                               EXPECT_EQ(Text(d, 208), u"Bass Cut-off Frequency: 100Hz");
                               // The slider counts from 0 and the label subtracts 12: position 12
                               // reads 0dB and position 0 reads -12dB. The number is padded to
                               // three characters, hence the extra blanks in the expected text.
                               EXPECT_EQ(Pos(d, 211), 12);
                               EXPECT_EQ(Text(d, 209), u"Bass Level:   0dB");
                               // 0x8 is no box's: none is checked.
                               for (int id : {212, 213, 214, 215})
                                   EXPECT_FALSE(Checked(d, id)) << id;
                           })}),
              IDOK);
    // The wider mask makes box 213 usable, which the mask 0x3 left disabled.
    CFlexBassDlg surround(&store_, nullptr, 0x63F);
    EXPECT_EQ(Run(surround, {Click(213), Drag(211, 0), Check([](HWND d) {
                                 EXPECT_EQ(Text(d, 209), u"Bass Level: -12dB");
                                 EXPECT_TRUE(Enabled(d, 214));
                             })}),
              IDOK);
    // The log was not cleared between the two runs, so finding the click of the second dialog at
    // the front also proves that the first one wrote nothing in this family.
    const Writes w = WritesOf(store_, FMTID_FxFlexBass);
    // Stops the test here, because front() and back() are undefined on an empty vector.
    ASSERT_FALSE(w.empty());
    // Box 213 adds 0x4 to the stored 0x8, giving 0xC. A mask rebuilt from the boxes alone would
    // have been 0x4.
    EXPECT_EQ(w.front(), (std::pair<DWORD, DWORD>{2, 0xC}));
    // The drag's last write is the raw position 0 and not the -12 of the label. The steps in
    // between are left unchecked.
    EXPECT_EQ(w.back(), (std::pair<DWORD, DWORD>{6, 0}));
    EXPECT_EQ(store_.Ui4(FMTID_FxFlexBass, 2), 0xC);
}

TEST_F(DialogTest, SpeakerShifterRestoresItsDefaultsDistancesFirst) {
    // Seeds every angle and distance with a value other than its default, so that a pid the reset
    // skipped would show. DWORD(-170) stores the negative angle in two's complement.
    for (DWORD pid = 1; pid <= 15; ++pid)
        store_.SetUi4(FMTID_FxSpeakerShifter, pid, pid <= 7 ? DWORD(-170) : 45);
    CSpeakerShifterDlg dialog(&store_, nullptr, 0);
    EXPECT_EQ(Run(dialog, {Check([](HWND d) {
                               // The stored number has to be read back as signed; taken as
                               // unsigned it would be far above any angle.
                               EXPECT_EQ(Pos(d, 219), -170);
                               EXPECT_EQ(Pos(d, 227), 45);
                           }),
                           Click(effect_dialog::kResetButton), Check([](HWND d) {
                               EXPECT_EQ(Pos(d, 213), -45);
                               // The last two angles cross over: control 219 shows pid 6, which is
                               // -135, and control 218 shows pid 7, which is -90. Deriving the pid
                               // from the control's id would swap them.
                               EXPECT_EQ(Pos(d, 219), -135);
                               EXPECT_EQ(Pos(d, 218), -90);
                               EXPECT_EQ(Pos(d, 227), 30);
                           })}),
              IDOK);
    // The reset writes each pid once, distances 8 to 15 before angles 1 to 7, so the expected list
    // is built in that order and not by rising pid.
    Writes expected;
    for (DWORD pid = 8; pid <= 15; ++pid)
        expected.push_back({pid, 30});
    // Indexed by pid - 1, so pid 6 takes angles[5], which is -135.
    const LONG angles[7] = {-45, 0, 45, 90, 135, -135, -90};
    for (DWORD pid = 1; pid <= 7; ++pid)
        expected.push_back({pid, DWORD(angles[pid - 1])});
    EXPECT_EQ(WritesOf(store_, FMTID_FxSpeakerShifter), expected);
    // Ui4 returns 64 bits, so the negative angle comes back as 4294967161, the unsigned form of
    // -135, and not as a negative number.
    EXPECT_EQ(store_.Ui4(FMTID_FxSpeakerShifter, 6), 0xFFFFFF79);  // -135
}

// --- Surround and Dolby ----------------------------------------------------------------------------
TEST_F(DialogTest, SurroundModeEnablesTheSlidersAndOutOfRangeValuesAreIgnored) {
    // Pid 1 at 0 selects radio 230, under which the four controls 234 to 237 are usable. The other
    // three pids get values outside their ranges.
    store_.SetUi4(FMTID_FxAurelSurround, 1, 0);
    store_.SetUi4(FMTID_FxAurelSurround, 2, 7);
    store_.SetUi4(FMTID_FxAurelSurround, 3, 4);  // above 3
    store_.SetUi4(FMTID_FxAurelSurround, 4, 9);  // above 4
    CSurroundDlg dialog(&store_, nullptr, 0);
    EXPECT_EQ(Run(dialog, {Check([](HWND d) {
                               EXPECT_TRUE(Checked(d, 230));
                               EXPECT_TRUE(Checked(d, 232));
                               // The stored 4 leaves this slider at 3, which by itself could also
                               // be clamping. The stored 9 leaves slider 236 at 0 and not at its
                               // limit 4, which shows that such a value is ignored.
                               EXPECT_EQ(Pos(d, 235), 3);
                               EXPECT_EQ(Pos(d, 236), 0);
                               for (int id : {234, 235, 236, 237})
                                   EXPECT_TRUE(Enabled(d, id)) << id;
                           }),
                           Click(229), Check([](HWND d) {
                               // Radio 229 switches all four off at once, while the dialog is
                               // still open.
                               for (int id : {234, 235, 236, 237})
                                   EXPECT_FALSE(Enabled(d, id)) << id;
                           })}),
              IDOK);
    // Only the mode click is written. The out-of-range values 7, 4 and 9 stay in the store as they
    // were and reach the later dialogs.
    EXPECT_EQ(WritesOf(store_, FMTID_FxAurelSurround), (Writes{{1, 1}}));
    CSurroundHeadphoneDlg headphone(&store_, nullptr, 0);
    // Pid 2 still holds 7 when this dialog opens, hence radio 232. The two clicks then leave pid 2
    // at 2 and pid 5 at 1 for the speaker dialog to read.
    Run(headphone, {Check([](HWND d) { EXPECT_TRUE(Checked(d, 232)); }), Click(231), Click(202)});
    CSurroundSpeakerDlg speaker(&store_, nullptr, 0);
    Run(speaker, {Check([](HWND d) {
                      EXPECT_TRUE(Checked(d, 231));  // pid 2 is 2 now
                      EXPECT_TRUE(Checked(d, 202));
                      EXPECT_EQ(Pos(d, 235), 3);
                      EXPECT_EQ(Pos(d, 236), 0);
                  }),
                  Drag(236, 2)});
    // Pid 1 has been 1 since the click on radio 229, yet the drag of slider 236 in the speaker
    // dialog still ends up in pid 4.
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelSurround, 2), 2);
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelSurround, 5), 1);
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelSurround, 4), 2);
    // Pid 2 at 7 keeps radio 232 in the three presentations.
    store_.SetUi4(FMTID_FxAurelSurround, 2, 7);
    CSurroundSpeakerDlg again(&store_, nullptr, 0);
    Run(again, {Check([](HWND d) { EXPECT_TRUE(Checked(d, 232)); })});
}

TEST_F(DialogTest, DolbyDialogsFollowTheirModeAndTheComboStandsForSixOrEight) {
    store_.SetUi4(FMTID_FxDolbyProLogicIIx, 5, 6);
    store_.SetUi4(FMTID_FxDolbyProLogicIIx, 3, 1);
    CDolbyProLogicDlg proLogic(&store_, nullptr, 0);
    EXPECT_EQ(Run(proLogic, {Check([](HWND d) {
                                 EXPECT_EQ(Pos(d, 275), 0);  // pid 2 unread: 0, not its start 3
                                 // Nothing was stored for this slider, so 7 is what it shows when
                                 // its value is unread, in contrast to slider 275, which falls to
                                 // 0.
                                 EXPECT_EQ(Pos(d, 272), 7);
                                 EXPECT_EQ(SendDlgItemMessageW(d, 392, CB_GETCURSEL, 0, 0), 0);
                                 EXPECT_EQ(SendDlgItemMessageW(d, 392, CB_GETCOUNT, 0, 0), 2);
                                 for (int id : {270, 271, 272, 273, 274, 275, 276})
                                     EXPECT_TRUE(Enabled(d, id)) << id;
                             }),
                             Key(392, VK_DOWN), Click(276), Click(268), Check([](HWND d) {
                                 // Radio 268 sets pid 3 to 0, which disables the sliders but
                                 // leaves the combo usable.
                                 EXPECT_FALSE(Enabled(d, 272));
                                 EXPECT_TRUE(Enabled(d, 392));
                             })}),
              IDOK);
    // One write per input, in input order: the combo's second entry stands for 8, control 276
    // gives pid 4 the value 1, and radio 268 gives pid 3 the value 0.
    EXPECT_EQ(WritesOf(store_, FMTID_FxDolbyProLogicIIx), (Writes{{5, 8}, {4, 1}, {3, 0}}));
    // 7 is neither of the combo's two values, and it is shown as the second entry, the one that
    // writes 8.
    store_.SetUi4(FMTID_FxDolbyProLogicIIx, 5, 7);
    CDolbyProLogicDlg other(&store_, nullptr, 0);
    Run(other, {Check([](HWND d) { EXPECT_EQ(SendDlgItemMessageW(d, 392, CB_GETCURSEL, 0, 0), 1); })});

    // Pid 1 selects radio 263 and pid 3 selects 268. The group starting at 264 is then disabled
    // and 267 is enabled, the reverse of the arrangement under radio 262.
    store_.SetUi4(FMTID_FxDolbySurround, 1, 0);
    store_.SetUi4(FMTID_FxDolbySurround, 3, 1);
    CDolbySurroundDlg surround(&store_, nullptr, 0);
    Run(surround, {Check([](HWND d) {
                       EXPECT_TRUE(Checked(d, 263));
                       EXPECT_TRUE(Checked(d, 268));
                       EXPECT_FALSE(Enabled(d, 264));
                       EXPECT_TRUE(Enabled(d, 267));
                   }),
                   Click(262), Click(266)});
    // The click on 262 has to come before the one on 266, since the radios 264 to 266 belong to
    // the mode 262 selects.
    EXPECT_EQ(store_.Ui4(FMTID_FxDolbySurround, 1), 1);
    EXPECT_EQ(store_.Ui4(FMTID_FxDolbySurround, 2), 2);
}

// --- Voice, karaoke, enhancers: stored value -> position -> value written ----------------------------
TEST_F(DialogTest, SliderValueMapsBothWays) {
    // One row is one run: store the value, open the dialog, compare the position, drag if asked,
    // then compare what the store holds.
    struct Case {
        const char* what;
        GUID fmtid;
        DWORD pid;
        int64_t stored;  // -1: nothing stored
        int control;
        // Position expected on opening. Karaoke 300 shows as 44, its remainder after 256. Dynamic
        // bass 125 shows as 2, being 125 / 50 cut to a whole number, while 40 and 1000 stop at 2
        // and 8.
        LONG shown;
        LONG dragTo;     // kNoDrag: no drag
        // What the store holds after the run, which for a row without a drag is the seeded value,
        // or -1 if there was none. Negative values appear as their unsigned DWORD.
        int64_t written;
    };
    // The brilliant rows use a shifted scale: positions above 0 are written four higher, so 1
    // becomes 5 and 6 becomes 10, but 0 stays 0. Reading takes the four off again from 4 upwards,
    // so 4 shows as 0 and 9 as 5, while a stored 2 shows as 2.
    const Case cases[] = {
        {"key shift -4", FMTID_FxKaraokeVoice, 3, DWORD(-4), 239, -4, 2, 2},
        {"key shift to -4", FMTID_FxKaraokeVoice, 3, -1, 239, 0, -4, DWORD(-4)},
        {"karaoke 300", FMTID_FxKaraoke, 1, 300, 391, 44, 46, 46},
        {"brilliant 1", FMTID_FxAurelEnhancers, 1, 4, 367, 0, 1, 5},
        {"brilliant 6", FMTID_FxAurelEnhancers, 1, 2, 367, 2, 6, 10},
        {"brilliant 0", FMTID_FxAurelEnhancers, 1, 9, 367, 5, 0, 0},
        {"brilliant unread", FMTID_FxAurelEnhancers, 1, -1, 367, 3, kNoDrag, -1},
        {"dynamic bass 125", FMTID_FxAurelEnhancers, 8, 125, 372, 2, 3, 150},
        {"dynamic bass 40", FMTID_FxAurelEnhancers, 8, 40, 372, 2, kNoDrag, 40},
        {"dynamic bass 1000", FMTID_FxAurelEnhancers, 8, 1000, 372, 8, kNoDrag, 1000},
        {"clarity 10", FMTID_FxAurelEnhancers, 3, 10, 368, 6, 1, 5},
        {"vocal fading", FMTID_FxKaraokeVoice, 1, -1, 240, 50, kNoDrag, -1},
        {"echo -12", FMTID_FxMicrophoneVoice, 1, DWORD(-12), 241, -12, 12, 12},
    };
    for (const Case& c : cases) {
        dialog_fixture::CRecordingStore store;
        // DWORD(-4) is 4294967292 once held in 64 bits, so it passes this test and is stored; only
        // the -1 mark is skipped.
        if (c.stored >= 0)
            store.SetUi4(c.fmtid, c.pid, DWORD(c.stored));
        std::vector<Step> steps{Check([&](HWND d) { EXPECT_EQ(Pos(d, c.control), c.shown) << c.what; })};
        // The sentinel lies far outside every slider's range here, so that a drag to 0 or to a
        // negative position remains possible.
        if (c.dragTo != kNoDrag)
            steps.push_back(Drag(c.control, c.dragTo));
        // Takes the dialog as auto& because each control below belongs to a different class, while
        // the steps and the expected result stay the same.
        auto run = [&](auto& dialog) { EXPECT_EQ(Run(dialog, steps), IDOK) << c.what; };
        // The control's id picks the dialog class. The last branch takes every id not named before
        // it, so a row for a new control needs a branch of its own or it would run against
        // CMicEchoDlg.
        if (c.control == 239) {
            CKeyShiftingDlg d(&store, nullptr, 0);
            run(d);
        } else if (c.control == 391) {
            CKaraokeDlg d(&store, nullptr, 0);
            run(d);
        } else if (c.control == 367) {
            CAudioBrilliantDlg d(&store, nullptr, 0);
            run(d);
        } else if (c.control == 372) {
            CDynamicBassDlg d(&store, nullptr, 0);
            run(d);
        } else if (c.control == 368) {
            CVoiceClarityDlg d(&store, nullptr, 0);
            run(d);
        } else if (c.control == 240) {
            CVocalFadingDlg d(&store, nullptr, 0);
            run(d);
        } else {
            CMicEchoDlg d(&store, nullptr, 0);
            run(d);
        }
        // Dynamic bass shows 40 as position 2, but the store must still hold 40 afterwards, not
        // the 100 that position would write.
        EXPECT_EQ(store.Ui4(c.fmtid, c.pid), c.written) << c.what;
        if (c.dragTo == kNoDrag) {
            EXPECT_TRUE(store.writes.empty()) << c.what;
        }
    }
}

TEST_F(DialogTest, MagicVoiceAndSmartVolumeRadios) {
    store_.SetUi4(FMTID_FxMicrophoneVoice, 3, 9);
    CMagicVoiceDlg magic(&store_, nullptr, 0);
    Run(magic, {Check([&](HWND d) {
                    // The stored 9 has no radio, so 242 is shown instead, and the replacement is
                    // not written back.
                    EXPECT_TRUE(Checked(d, 242));
                    EXPECT_TRUE(store_.writes.empty());
                }),
                Click(244)});
    EXPECT_EQ(store_.Ui4(FMTID_FxMicrophoneVoice, 3), 2);

    // Pid 10 holds the level, used directly as position and percentage, and pid 11 holds the
    // choice: 4 selects radio 375, and radio 374 writes 0.
    store_.SetUi4(FMTID_FxAurelEnhancers, 10, 35);
    store_.SetUi4(FMTID_FxAurelEnhancers, 11, 4);
    CSmartVolumeDlg smart(&store_, nullptr, 0);
    Run(smart, {Check([](HWND d) {
                    EXPECT_EQ(Pos(d, 372), 35);
                    EXPECT_EQ(Text(d, 373), u"Level :  35%");
                    EXPECT_TRUE(Checked(d, 375));
                }),
                Drag(372, 37), Check([](HWND d) { EXPECT_EQ(Text(d, 373), u"Level :  37%"); }), Click(374)});
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelEnhancers, 10), 37);
    EXPECT_EQ(store_.Ui4(FMTID_FxAurelEnhancers, 11), 0);
}

// --- Equalisers --------------------------------------------------------------------------------------
TEST_F(DialogTest, EqualizerShowsNegatedGainsAndWritesLineMovesButNotPages) {
    store_.SetUi4(FMTID_FxEqualizer, 1, 5);
    // 65539 is 65536 + 3; only the low 16 bits count, so the gain is 3 and the slider stands at
    // -3.
    store_.SetUi4(FMTID_FxEqualizer, 2, 65539);
    store_.SetOther(FMTID_FxEqualizer, 4, VT_I4);
    // Pid 3 is left unset, for the drag of slider 204. Each slider's id is its pid plus 201.
    for (DWORD pid = 5; pid <= 10; ++pid)
        store_.SetUi4(FMTID_FxEqualizer, pid, 2);
    CEqualizerDlg dialog(&store_, nullptr, 0);
    EXPECT_EQ(Run(dialog, {Check([](HWND d) {
                               EXPECT_EQ(Pos(d, 202), -5);
                               EXPECT_EQ(Pos(d, 203), -3);
                               EXPECT_EQ(Pos(d, 205), 0);  // not VT_UI4: 0
                           }),
                           Drag(204, 7), Check([&](HWND) {
                               EXPECT_EQ(store_.Ui4(FMTID_FxEqualizer, 3), DWORD(-7));
                               // Cleared so that the next check sees only what the page, Home and
                               // End keys cause.
                               store_.writes.clear();
                           }),
                           Key(206, VK_NEXT), Key(206, VK_PRIOR), Key(206, VK_HOME), Key(206, VK_END),
                           Check([&](HWND) { EXPECT_TRUE(store_.writes.empty()); }), Key(207, VK_DOWN),
                           Check([&](HWND d) {
                               // Pid 6 held 2, so the slider stood at -2. One line down moves it
                               // to -1, which is written as gain 1. Here a line key does write,
                               // unlike in CVocalFadingDlg, where arrow keys only move the thumb.
                               EXPECT_EQ(Pos(d, 207), -1);
                               EXPECT_EQ(store_.Ui4(FMTID_FxEqualizer, 6), 1);
                           }),
                           Click(effect_dialog::kResetButton), Check([](HWND d) {
                               for (int id = 202; id <= 211; ++id)
                                   EXPECT_EQ(Pos(d, id), 0) << id;
                           })}),
              IDOK);
    // Pid 4 held another type before, and Ui4 now finds a VT_UI4 zero there, so the reset has
    // replaced it.
    for (DWORD pid = 1; pid <= 10; ++pid)
        EXPECT_EQ(store_.Ui4(FMTID_FxEqualizer, pid), 0) << pid;
}

struct Records {
    EqFilterRecord low, high, bands[10];
};
// Copies record number index out of a blob of 16-byte records; index 3 takes bytes 48 to 63. A
// blob too short gives an all-zero record instead of an error, so a check that expects zeros needs
// the blob's size checked as well.
EqFilterRecord RecordOf(const std::vector<BYTE>& b, size_t index = 0) {
    EqFilterRecord r{};
    if (b.size() >= (index + 1) * 16)
        std::memcpy(&r, b.data() + index * 16, 16);
    return r;
}

TEST_F(DialogTest, TenBandOpensOnAnEmptyStoreCreatingTheBandRecordsAndKeepsEdgeFrequencies) {
    CTenBandEqualizerDlg dialog(&store_, nullptr, 0);
    Run(dialog, {Check([&](HWND d) {
                     EXPECT_EQ(Text(d, 283), u"0");
                     EXPECT_EQ(dialog.BandFrequency(10), 16000u);
                     // Only the band records are written on opening, with the label frequencies.
                     for (const auto& w : store_.writes)
                         EXPECT_EQ(w.key.pid, 14u);
                 }),
                 Drag(305, 5), Click(332)});
    const auto bands = store_.Blob(FMTID_FxEqualizer, 14);
    // Ten records of 16 bytes. Without this stop, a missing blob would be compared as ten zeroed
    // records.
    ASSERT_EQ(bands.size(), 160u);
    const DWORD labels[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (size_t k = 0; k < 10; ++k) {
        const EqFilterRecord r = RecordOf(bands, k);
        EXPECT_EQ(r.frequency, labels[k]) << k;
        EXPECT_EQ(r.enable, 0u);
        EXPECT_EQ(r.q, QPresetTable[0]);
        // Slider 305 belongs to the fourth band, counted from 302, so only the record at index 3
        // carries the gain.
        EXPECT_EQ(r.gain, k == 3 ? 5 : 0) << k;
    }
    // The low filter's record is made on its first change, at the edit's frequency held to 80-90.
    const EqFilterRecord low = RecordOf(store_.Blob(FMTID_FxEqualizer, 12));
    EXPECT_EQ(low.enable, 1u);
    EXPECT_EQ(low.frequency, 80u);
    // Nothing touched the high filter, so no record was created for it.
    EXPECT_TRUE(store_.Blob(FMTID_FxEqualizer, 13).empty());

    // Stored edge frequencies survive opening; a typed one commits, clamped.
    EqFilterRecord high{1, 17000, -3, 1.9f};
    store_.SetBlob(FMTID_FxEqualizer, 13, &high, 16);
    // The fields run enable, frequency, gain, Q. A frequency of 85 lies inside the range of 80 to
    // 90 and so must come through unchanged.
    EqFilterRecord lowKept{1, 85, 2, 1.4f};
    store_.SetBlob(FMTID_FxEqualizer, 12, &lowKept, 16);
    // Drops the first dialog's writes; the check on opening has to see only those of the second
    // one.
    store_.writes.clear();
    CTenBandEqualizerDlg again(&store_, nullptr, 0);
    Run(again, {Check([&](HWND d) {
                    EXPECT_EQ(Text(d, 284), u"17000");
                    EXPECT_EQ(Pos(d, 301), -3);
                    EXPECT_TRUE(Checked(d, 333));
                    EXPECT_TRUE(Enabled(d, 284));
                    EXPECT_EQ(again.LowFrequency(), 85u);
                    for (const auto& w : store_.writes)
                        EXPECT_EQ(w.key.pid, 14u);
                    // Setting the text makes the edit report a change at once, so the clamped text
                    // can be read in the same step: 95 becomes 90, and 15000 becomes 16000.
                    SetDlgItemTextW(d, 283, u"95");
                    SetDlgItemTextW(d, 284, u"15000");
                    EXPECT_EQ(Text(d, 283), u"90");
                    EXPECT_EQ(Text(d, 284), u"16000");
                    EXPECT_EQ(again.LowFrequency(), 90u);
                    EXPECT_EQ(again.HighFrequency(), 16000u);
                    SetDlgItemTextW(d, 283, u"x");  // not a number: nothing
                })});
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 12)).frequency, 90u);
    // Typing a frequency rewrites the whole record, so the gain of 2 must be carried over.
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 12)).gain, 2);
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 13)).frequency, 16000u);
}

TEST_F(DialogTest, TenBandQIndexRadiosAndReset) {
    EqFilterRecord bands[10];
    // Gives every band a different state: band 2, at k = 1, is on, at 200, with gain -4. All of
    // them share the Q of 2.9.
    for (int k = 0; k < 10; ++k)
        bands[k] = {uint32_t(k % 2), uint32_t(100 * (k + 1)), k - 5, 2.9f};
    store_.SetBlob(FMTID_FxEqualizer, 14, bands, sizeof bands);
    EqFilterRecord low{1, 88, 7, 1.4f}, high{0, 18000, -7, 1.4f};
    store_.SetBlob(FMTID_FxEqualizer, 12, &low, 16);
    store_.SetBlob(FMTID_FxEqualizer, 13, &high, 16);
    store_.SetUi4(FMTID_FxEqualizer, 16, 1);
    CTenBandEqualizerDlg dialog(&store_, nullptr, 0);
    Run(dialog, {Check([&](HWND d) {
                     // All ten Q sliders show index 3, the preset whose value is 2.9.
                     for (int id = 317; id <= 326; ++id)
                         EXPECT_EQ(Pos(d, id), 3) << id;
                     EXPECT_EQ(dialog.QIndex(), 3u);
                     EXPECT_TRUE(Checked(d, 356));
                     EXPECT_TRUE(Checked(d, 353));
                     // Band gains are shown with their own sign, -5 as -5, whereas CEqualizerDlg
                     // negates them.
                     EXPECT_EQ(Pos(d, 302), -5);
                     EXPECT_TRUE(Enabled(d, 286));  // band 2 is on
                     EXPECT_FALSE(Enabled(d, 285));
                 }),
                 Drag(320, 1), Check([&](HWND) {
                     EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 14), 3).q, 2.9f);  // 320 changes nothing
                 }),
                 Drag(317, 4), Click(354), Click(effect_dialog::kResetButton)});
    const auto stored = store_.Blob(FMTID_FxEqualizer, 14);
    for (int k = 0; k < 10; ++k) {
        const EqFilterRecord r = RecordOf(stored, size_t(k));
        // Moving the first Q slider, 317, to index 4 gave 4.3 to all ten bands, and the reset that
        // followed left the Q alone.
        EXPECT_EQ(r.q, 4.3f) << k;
        EXPECT_EQ(r.gain, 0) << k;
        // The reset clears gains only; which bands are switched on must not change.
        EXPECT_EQ(r.enable, uint32_t(k % 2)) << k;
        // The labels' frequencies went in on opening.
        const DWORD labels[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
        EXPECT_EQ(r.frequency, labels[k]) << k;
    }
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 12)).gain, 0);
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 12)).frequency, 88u);
    EXPECT_EQ(RecordOf(store_.Blob(FMTID_FxEqualizer, 13)).gain, 0);
    EXPECT_EQ(store_.Ui4(FMTID_FxEqualizer, 15), 1);

    // A record switched off by another writer clears its box at the refresh.
    low.enable = 0;
    store_.SetBlob(FMTID_FxEqualizer, 12, &low, 16);
    CTenBandEqualizerDlg followed(&store_, nullptr, 0);
    Run(followed, {Check([&](HWND d) {
                       ::CheckDlgButton(d, 332, BST_CHECKED);
                       // Sent, not posted, so the refresh has finished before the next line looks
                       // at the box. The box was ticked directly, which reports no click and
                       // leaves the store untouched.
                       SendMessageW(d, RegisterWindowMessageW(kRefreshDialogMessage), 0, 0);
                       EXPECT_FALSE(Checked(d, 332));
                       EXPECT_FALSE(Enabled(d, 283));
                   })});

    // A band 1 Q that is no preset shows index 0; a wrong-sized record is not shown.
    bands[0].q = 2.5f;
    store_.SetBlob(FMTID_FxEqualizer, 14, bands, sizeof bands);
    store_.SetBlob(FMTID_FxEqualizer, 12, &low, 12);
    CTenBandEqualizerDlg other(&store_, nullptr, 0);
    Run(other, {Check([](HWND d) {
                    EXPECT_EQ(Pos(d, 317), 0);
                    // The tenth band still has a Q of 2.9, whose index is 3, yet its slider shows
                    // 0: every Q slider follows the first band.
                    EXPECT_EQ(Pos(d, 326), 0);
                    EXPECT_FALSE(Checked(d, 332));
                }),
                // Its slider is disabled until the box is ticked, as a user would.
                Click(332), Drag(300, 3)});
    // The wrong-sized low record is replaced by one made from the defaults with the change.
    const auto replaced = store_.Blob(FMTID_FxEqualizer, 12);
    // RecordOf would return zeros for a short blob, so the size is settled first.
    ASSERT_EQ(replaced.size(), 16u);
    EXPECT_EQ(RecordOf(replaced).gain, 3);
    // The shorter record came from one with frequency 88 and gain 7. Finding 80 here shows that
    // the new record does not reuse the old bytes.
    EXPECT_EQ(RecordOf(replaced).frequency, 80u);
    EXPECT_EQ(RecordOf(replaced).q, 1.4f);
    EXPECT_EQ(store_.commits, 0);
}

}  // namespace
