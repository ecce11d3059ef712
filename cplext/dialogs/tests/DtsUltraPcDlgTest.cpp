// The DTS Ultra PC II dialogs, driven by real input: the tenths scale in single precision,
// thumb moves only, the headphone and speaker routing of the main switch, the S/PDIF output
// radios, and the dialog without a property store.
#include <gtest/gtest.h>

#include "cplext/dialogs/tests/DialogFixture.h"

namespace {

// Drives the three DTS dialogs with clicks, keys and drags and checks the typed properties they
// leave behind: VT_BOOL switches, VT_UI4 amounts and VT_R4 levels. Keys are built for instance 0
// from the parameter's table entry, and the fixture's readers and write counter look values up in
// the recording store by them. A test seeds the store, runs a dialog, and examines both the live
// controls and the stored values. The headphone, speaker and S/PDIF dialogs share parameters, so a
// level written in one is expected to appear in another.
PROPERTYKEY ParamKey(DtsParam p) {
    return DtsInstanceKey(DtsInfo(p).key, 0);
}

// The readers return a value no test expects, -1 or -1000, when a property is missing or has the
// wrong type. A plain comparison then fails in both cases, and an expected 0 proves that a value
// was really stored.
class DtsDialogTest : public DialogTest {
protected:
    // The stored switch: 1 for VARIANT_TRUE, 0 for false, -1 for anything else.
    int Switch(DtsParam p) {
        const CFxVariant v = store_.Stored(ParamKey(p));
        // VARIANT_TRUE is -1, so a switch stored as a plain 1 gives -1 here and fails, although
        // much code would accept it as true.
        return v.Value().vt != VT_BOOL             ? -1
               : v.Value().boolVal == VARIANT_TRUE ? 1
               : v.Value().boolVal == 0            ? 0
                                                   : -1;
    }
    int64_t UInt(DtsParam p) { return store_.Ui4(DtsInfo(p).key, 2); }
    float Real(DtsParam p) {
        const CFxVariant v = store_.Stored(ParamKey(p));
        return v.Value().vt == VT_R4 ? v.Value().fltVal : -1000.0f;
    }
    size_t WritesOf(DtsParam p) const {
        // Counts every write to the key whatever its value, so a repeated write of the same value
        // is noticed too.
        size_t n = 0;
        for (const auto& w : store_.writes)
            n += w.key == ParamKey(p) ? 1 : 0;
        return n;
    }
    // Sets the box's state (a three-state box for the indeterminate one) and reports the click.
    static Step SetState(int id, UINT state) {
        // Captures by value, because the step runs only after SetState has returned.
        return [id, state](HWND d) {
            HWND box = GetDlgItem(d, id);
            // A two-state box cannot hold the indeterminate state, so the type bits of its style
            // are exchanged first and the other style bits are kept.
            SetWindowLongPtrW(
                box, GWL_STYLE,
                (GetWindowLongPtrW(box, GWL_STYLE) & ~LONG_PTR(BS_TYPEMASK)) | BS_AUTO3STATE);
            SendDlgItemMessageW(d, id, BM_SETCHECK, state, 0);
            // If the state did not take, the click below would test something else.
            ASSERT_EQ(IsDlgButtonChecked(d, id), state);
            // BM_SETCHECK sends the parent no notification, so the click has to be reported by
            // hand.
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
        };
    }
};

TEST_F(DtsDialogTest, LevelsMoveInTenthsOfSinglePrecisionAndOnlyThumbMovesWrite) {
    store_.PutR4(ParamKey(DtsParam::SecondLevel), 2.9f);
    // 0.7f is slightly below 0.7. Multiplied by 10 in single precision it rounds to 7; in double
    // precision it would be about 6.9999999 and be cut to 6.
    store_.PutR4(ParamKey(DtsParam::Feature3LevelB), 0.7f);
    CDtsUltraPcHeadphoneDlg dialog(&store_, &open_, 0);
    EXPECT_EQ(
        Run(dialog, {Check([](HWND d) {
                         EXPECT_EQ(SendDlgItemMessageW(d, 357, TBM_GETRANGEMAX, 0, 0), 10);
                         EXPECT_EQ(SendDlgItemMessageW(d, 358, TBM_GETRANGEMAX, 0, 0), 10);
                         // This level runs in whole units although its range also ends at 10; in
                         // tenths, 2.9 would have been 29.
                         EXPECT_EQ(Pos(d, 358), 2);  // 2.9 truncated
                         EXPECT_EQ(Pos(d, 365), 7);  // 0.7f x 10 in single precision
                         EXPECT_EQ(Pos(d, 364), 5);  // nothing stored: the default 0.5
                     }),
                     Key(357, VK_RIGHT), Key(357, VK_NEXT), Key(357, VK_END), Check([this](HWND d) {
                         EXPECT_EQ(Pos(d, 357), 10);  // the control moved
                         EXPECT_EQ(WritesOf(DtsParam::MainLevel), 0u);
                         // Puts the thumb back at the left end, so that the drag to 7 starts from
                         // 0 and not from the 10 the End key left.
                         SendDlgItemMessageW(d, 357, TBM_SETPOS, TRUE, 0);
                     }),
                     Drag(357, 7), Drag(365, 2), Screenshot("dts-headphones")}),
        IDOK);
    // An exact comparison works because position 7 must give the very float that the literal 0.7f
    // stands for.
    EXPECT_EQ(Real(DtsParam::MainLevel), 0.7f);
    EXPECT_EQ(Real(DtsParam::Feature3LevelB), 0.2f);
    EXPECT_EQ(store_.commits, 0);
    // Stored 0.7f shows as 7 again.
    CDtsUltraPcSpeakerDlg again(&store_, nullptr, 0);
    Run(again, {Check([](HWND d) {
                    // The speaker dialog reads the level the headphone dialog wrote; the two share
                    // MainLevel.
                    EXPECT_EQ(Pos(d, 357), 7);
                    EXPECT_EQ(SendDlgItemMessageW(d, 362, TBM_GETRANGEMAX, 0, 0), 10);
                    EXPECT_EQ(Pos(d, 362), 4);  // Feature2Amount's default
                }),
                Drag(362, 9), Drag(360, 3), Screenshot("dts-speakers")});
    // The two amounts differ in type: 9 is stored as an unsigned integer, while position 3 of the
    // other is stored as the float 3.0, with no division by ten.
    EXPECT_EQ(UInt(DtsParam::Feature2Amount), 9);
    EXPECT_EQ(Real(DtsParam::Feature1Amount), 3.0f);
}

TEST_F(DtsDialogTest, TheMainSwitchNamesTheOutputOfItsVariant) {
    CDtsUltraPcHeadphoneDlg headphones(&store_, &open_, 0);
    Run(headphones,
        {Click(356), Check([this](HWND) {
             EXPECT_EQ(Switch(DtsParam::MainSwitch), 1);
             EXPECT_EQ(UInt(DtsParam::HeadphoneOutput), 1);
         }),
         Click(356), Check([this](HWND) {
             EXPECT_EQ(Switch(DtsParam::MainSwitch), 0);
             // Switching off leaves the output named as headphones; only the switch itself goes to
             // 0.
             EXPECT_EQ(UInt(DtsParam::HeadphoneOutput), 1);
             // Cleared so that the counts after Run cover just the indeterminate click and those
             // following it.
             store_.writes.clear();
         }),
         SetState(356, BST_INDETERMINATE), Click(366), Click(367), Click(359), Click(363)});
    EXPECT_EQ(WritesOf(DtsParam::MainSwitch), 0u);  // indeterminate: refused
    // The refused state stops the switch from being written but not the output, which is still
    // written once.
    EXPECT_EQ(WritesOf(DtsParam::HeadphoneOutput), 1u);
    for (DtsParam p : {DtsParam::Feature2HeadphoneSwitch, DtsParam::HeadphoneOnlySwitch,
                       DtsParam::Feature1Switch, DtsParam::Feature3Switch})
        EXPECT_EQ(Switch(p), 1) << DtsInfo(p).name;

    dialog_fixture::CRecordingStore speakerStore;
    CDtsUltraPcSpeakerDlg speakers(&speakerStore, nullptr, 0);
    Run(speakers, {Click(356), Click(361)});
    // The store started empty and Ui4 gives -1 for a missing value, so 0 shows that the speaker
    // dialog wrote the output itself.
    EXPECT_EQ(speakerStore.Ui4(DtsInfo(DtsParam::HeadphoneOutput).key, 2), 0);
    EXPECT_EQ(speakerStore.Stored(ParamKey(DtsParam::Feature2SpeakerSwitch)).Value().boolVal,
              VARIANT_TRUE);
}

TEST_F(DtsDialogTest, SpdifRoutesItsSecondSwitchByTheOutputRadios) {
    store_.SetUi4(DtsInfo(DtsParam::HeadphoneOutput).key, 2, 0);
    CDtsUltraPcSpdifDlg dialog(&store_, &open_, 0);
    EXPECT_EQ(Run(dialog, {Check([](HWND d) {
                               EXPECT_TRUE(Checked(d, 254));
                               EXPECT_TRUE(Enabled(d, 362));
                               EXPECT_TRUE(Enabled(d, 379));
                               EXPECT_FALSE(Enabled(d, 367));
                           }),
                           Click(361), Check([this](HWND) {
                               EXPECT_EQ(Switch(DtsParam::Feature2SpeakerSwitch), 1);
                               // 0 and not -1: the click stored an explicit false for the other
                               // output's switch, in a store that held neither of them before.
                               EXPECT_EQ(Switch(DtsParam::Feature2HeadphoneSwitch), 0);
                           }),
                           Screenshot("dts-spdif-speakers"), Click(253), Check([this](HWND d) {
                               EXPECT_EQ(UInt(DtsParam::HeadphoneOutput), 1);
                               EXPECT_TRUE(Checked(d, 253));
                               // Box 361 stands for a different property after the radio changes.
                               // The speaker switch is still on, but the headphone switch is off,
                               // and the box follows that one.
                               EXPECT_FALSE(Checked(d, 361));  // now the headphone switch
                               EXPECT_TRUE(Enabled(d, 367));
                               EXPECT_FALSE(Enabled(d, 362));
                               EXPECT_FALSE(Enabled(d, 379));
                           }),
                           Click(361), Check([this](HWND) {
                               EXPECT_EQ(Switch(DtsParam::Feature2HeadphoneSwitch), 1);
                               // Turning the headphone switch on also turns the speaker one off,
                               // the mirror image of the first click.
                               EXPECT_EQ(Switch(DtsParam::Feature2SpeakerSwitch), 0);
                           }),
                           Screenshot("dts-spdif-headphones")}),
              IDOK);
    // An unreadable output (out of range here) counts as speakers.
    dialog_fixture::CRecordingStore odd;
    odd.SetUi4(DtsInfo(DtsParam::HeadphoneOutput).key, 2, 5);
    // A valid amount beside the unusable output shows that the remaining parameters are still
    // read.
    odd.SetUi4(DtsInfo(DtsParam::Feature2Amount).key, 2, 6);
    CDtsUltraPcSpdifDlg unread(&odd, nullptr, 0);
    Run(unread, {Check([](HWND d) {
                     EXPECT_TRUE(Checked(d, 254));
                     EXPECT_TRUE(Enabled(d, 362));
                     EXPECT_EQ(Pos(d, 362), 6);
                 }),
                 Click(361)});
    EXPECT_EQ(odd.Stored(ParamKey(DtsParam::Feature2SpeakerSwitch)).Value().boolVal, VARIANT_TRUE);
}

TEST_F(DtsDialogTest, EveryVariantMarksItselfOpenedAndRefreshesFromTheStore) {
    for (const char* name :
         {"CDtsUltraPcHeadphoneDlg", "CDtsUltraPcSpeakerDlg", "CDtsUltraPcSpdifDlg"}) {
        SCOPED_TRACE(name);
        dialog_fixture::CRecordingStore store;
        // Stays null if the step never runs, for instance because the name opens no dialog; the
        // checks inside the step would then be skipped without a failure.
        HWND seen = nullptr;
        steps_ = {Check([&](HWND d) {
            seen = d;
            EXPECT_EQ(open_, d);
            // Only the opened mark is written at initialisation.
            ASSERT_EQ(store.writes.size(), 1u);
            EXPECT_EQ(store.writes[0].key, ParamKey(DtsParam::DialogOpened));
            EXPECT_FALSE(Checked(d, 356));
            // Changes the store behind the dialog's back; the box may only follow once the refresh
            // message has been handled.
            store.Put(ParamKey(DtsParam::MainSwitch), CFxVariant::Switch(true).Value());
            SendMessageW(d, RegisterWindowMessageW(kRefreshDialogMessage), 0, 0);
            EXPECT_TRUE(Checked(d, 356));
        })};
        // Set back by hand on each pass, since RunEffectDialog is called directly here and not
        // through Run.
        closing_ = false;
        RunEffectDialog(name, 0, &store, &open_, 0, owner_);
        EXPECT_NE(seen, nullptr);
        EXPECT_EQ(store.Stored(ParamKey(DtsParam::DialogOpened)).Value().boolVal, VARIANT_TRUE);
        EXPECT_EQ(store.refs, 0);  // the dialog's reference is released
    }
}

TEST_F(DtsDialogTest, WithoutAPropertyStoreTheDialogOpensAndIgnoresItsControls) {
    dialog_fixture::CNoStoreObject noStore;
    CDtsUltraPcSpdifDlg dialog(&noStore, &open_, 0);
    // The object offers no property store, and the dialog has to record that as null and still
    // open.
    EXPECT_EQ(dialog.ParamStore(), nullptr);
    EXPECT_EQ(Run(dialog, {Check([this](HWND d) { EXPECT_EQ(open_, d); }), Click(356), Click(253),
                           Drag(357, 5), Check([](HWND d) {
                               EXPECT_TRUE(Checked(d, 356));  // the box itself toggles
                               EXPECT_EQ(Pos(d, 360), 0);
                           })}),
              IDOK);
}

}  // namespace
