// The catalogue's rows: list texts, enable keys, settings dialogs and the exact status lines.
#include <gtest/gtest.h>

#include <string>

#include <strsafe.h>

#include "cplext/EffectCatalog.h"

namespace {

// A table of expected values, one entry per effect type from 1 to 35, is compared with what the
// catalogue's lookup functions return. For each entry the test fetches the row, its enable key and
// its dialog for the Speakers form factor, then formats the status line as enabled, as disabled
// and into a buffer that is too small. A second test covers the one type whose dialog is checked
// against several form factors. The functions are called directly, with no window, store or COM
// set up, so the tests do not depend on each other.
struct RowCase {
    ULONG type;
    const char16_t* listText;
    const char* fmtid;
    DWORD pid;
    bool hasSettings;
    const char* dialog;
    UINT dialogId;
    const char16_t* enabledText;
};

// Values are read into unsigned variables and then narrowed, because %x needs an unsigned int.
// "BD341FFB-9FD1-4ED4-8159-7999D546EA8A" gives Data1 0xBD341FFB, Data2 0x9FD1, Data3 0x4ED4 and
// Data4 81 59 79 99 D5 46 EA 8A: the last two groups are plain byte pairs in reading order, with
// no byte swapping.
GUID G(const char* text) {
    GUID g{};
    unsigned a, b, c, d[8];
    sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
           &d[4], &d[5], &d[6], &d[7]);
    g.Data1 = a;
    g.Data2 = USHORT(b);
    g.Data3 = USHORT(c);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = UCHAR(d[i]);
    return g;
}

// Entries look redundant but differ where it matters. Types 1 and 18 share the text "Equalizer"
// and the fmtid, and are told apart by pid 0 and 11. Types 11, 12 and 13 share one whole key, so
// switching one switches the three. A null list text means the catalogue has none, and a null
// dialog goes with id 0. Settings and dialog are independent: types 9, 10, 14 and 21 have settings
// but no dialog. Status lines are spelled out in full because they can differ from the list text,
// as for type 4, and type 30 has another prefix.
const RowCase kRows[] = {
    {1, u"Equalizer", "BD341FFB-9FD1-4ED4-8159-7999D546EA8A", 0, true, "CEqualizerDlg", 106,
     u"Corvane Effect: Equalizer\n\nStatus: Enabled"},
    {2, u"Environment", "686AD5B3-9A96-4723-87BC-EBCD95B407DE", 0, true, "CEnvironmentDlg", 107,
     u"Corvane Effect: Environment\n\nStatus: Enabled"},
    {3, u"Flex Bass", "5860EE50-9705-436A-96DB-BB18A130E08B", 0, true, "CFlexBassDlg", 108,
     u"Corvane Effect: Flex Bass\n\nStatus: Enabled"},
    {4, u"Speaker Shifter", "F9736E6B-5342-4690-82B7-95E78DF992A0", 0, true, "CSpeakerShifterDlg",
     109, u"Corvane Effect: 7.1 Virtual Speaker Shifter\n\nStatus: Enabled"},
    {5, u"Smart Volume", "E34C0B43-5F18-49B3-96ED-3F07E8028F69", 0, false, nullptr, 0,
     u"Corvane Effect: Smart Volume Normalizer\n\nStatus: Enabled"},
    {6, u"Dolby Surround", "D65010BE-653B-4606-B910-CDD7846478D1", 0, true, "CDolbySurroundDlg",
     119, u"Corvane Effect: Dolby Surround\n\nStatus: Enabled"},
    {7, u"Dolby Headphone V2", "84D2EA94-0B9C-4D98-AEA3-60A5B40E1684", 0, false, nullptr, 0,
     u"Corvane Effect: Dolby Headphone V2\n\nStatus: Enabled"},
    {8, u"Dolby Pro Logic IIx", "9894DBA1-62C6-436B-B1CE-6EDBAFA69BBF", 0, true,
     "CDolbyProLogicDlg", 120, u"Corvane Effect: Dolby Pro Logic IIx\n\nStatus: Enabled"},
    {9, nullptr, "D77F6FDC-386F-44B5-9278-70B636002B3D", 0, true, nullptr, 0,
     u"Corvane Effect: DTS Neo:PC\n\nStatus: Enabled"},
    {10, nullptr, "3BDB362E-2722-4CF3-BF07-5F44BF350FC9", 0, true, nullptr, 0,
     u"Corvane Effect: DTS Surround Sensation\n\nStatus: Enabled"},
    {11, u"Aurel Surround", "C020CDBF-756F-4B6D-9031-BE6E20CF1C9F", 0, true, "CSurroundDlg", 110,
     u"Corvane Effect: Aurel Surround\n\nStatus: Enabled"},
    {12, u"Aurel Surround Headphone", "C020CDBF-756F-4B6D-9031-BE6E20CF1C9F", 0, true,
     "CSurroundHeadphoneDlg", 111, u"Corvane Effect: Aurel Surround Headphone\n\nStatus: Enabled"},
    {13, u"Aurel Surround Speaker", "C020CDBF-756F-4B6D-9031-BE6E20CF1C9F", 0, true,
     "CSurroundSpeakerDlg", 123, u"Corvane Effect: Aurel Surround Speaker\n\nStatus: Enabled"},
    {14, nullptr, "3BDB362E-2722-4CF3-BF07-5F44BF350FC9", 6, true, nullptr, 0,
     u"Corvane Effect: DTS Voroz Evovaru\n\nStatus: Enabled"},
    {15, u"Aurel Surround Max", "31AF2432-4E37-47C5-9785-9D9529E07129", 0, false, nullptr, 0,
     u"Corvane Effect: Aurel Surround Max\n\nStatus: Enabled"},
    {16, u"Swap Center and Subwoofer", "1D7D6D22-151D-49AC-A999-EFF4CAA5178D", 0, false, nullptr, 0,
     u"Corvane Effect: Swap Center and Subwoofer\n\nStatus: Enabled"},
    {17, nullptr, "3A053648-49C9-4FD5-8500-CF595DDB08E2", 0, false, nullptr, 0,
     u"Corvane Effect: Swap Side and Rear\n\nStatus: Enabled"},
    {18, u"Equalizer", "BD341FFB-9FD1-4ED4-8159-7999D546EA8A", 11, true, "CTenBandEqualizerDlg",
     122, u"Corvane Effect: 10-Band Equalizer\n\nStatus: Enabled"},
    {19, u"Vocal Fading", "64805010-C7E7-4408-9BE0-658ED5DD0ED2", 0, true, "CVocalFadingDlg", 113,
     u"Corvane Effect: Vocal Fading\n\nStatus: Enabled"},
    {20, u"Key Shifting", "64805010-C7E7-4408-9BE0-658ED5DD0ED2", 2, true, "CKeyShiftingDlg", 112,
     u"Corvane Effect: Key Shifting\n\nStatus: Enabled"},
    {21, nullptr, "64805010-C7E7-4408-9BE0-658ED5DD0ED2", 4, true, nullptr, 0,
     u"Corvane Effect: Vocal Remover\n\nStatus: Enabled"},
    {22, u"Echo", "3BC6329A-2397-4FF3-92F5-2CD9894BB889", 0, true, "CMicEchoDlg", 114,
     u"Corvane Effect: Microphone Echo\n\nStatus: Enabled"},
    {23, u"Magic Voice", "3BC6329A-2397-4FF3-92F5-2CD9894BB889", 2, true, "CMagicVoiceDlg", 115,
     u"Corvane Effect: Magic Voice\n\nStatus: Enabled"},
    {24, u"Noise Reduction", "A9334B7E-12FD-4918-B565-461073332B91", 0, false, nullptr, 0,
     u"Corvane Effect: Noise Reduction\n\nStatus: Enabled"},
    {25, u"ENC", "A9334B7E-12FD-4918-B565-461073332B91", 1, false, nullptr, 0,
     u"Corvane Effect: Environmental Noise Cancellation\n\nStatus: Enabled"},
    {26, u"Beam Forming", "A9334B7E-12FD-4918-B565-461073332B91", 3, false, nullptr, 0,
     u"Corvane Effect: Beam Forming\n\nStatus: Enabled"},
    {27, u"AEC", "A9334B7E-12FD-4918-B565-461073332B91", 5, false, nullptr, 0,
     u"Corvane Effect: Acoustic Echo Cancellation\n\nStatus: Enabled"},
    {28, nullptr, "4EC67050-5A79-483D-91B8-7E1680BFBF5C", 0, false, nullptr, 0,
     u"Corvane Effect: Mix Output Content to Recorded Audio Stream\n\nStatus: Enabled"},
    {29, u"DTS Ultra PC II", "F7A79467-4169-406A-9244-46ED00E3F2F6", 1, true,
     "CDtsUltraPcSpeakerDlg", 124, u"Corvane Effect: DTS Ultra PC II\n\nStatus: Enabled"},
    {30, nullptr, "A9334B7E-12FD-4918-B565-461073332B91", 6, false, nullptr, 0,
     u"Realtek Effect: Acoustic Echo Cancellation\n\nStatus: Enabled"},
    {31, u"Aurel Vived Idazudero", "5E96E4D9-FF2C-4D84-9BD6-FE10CF815009", 0, true,
     "CAudioBrilliantDlg", 126, u"Corvane Effect: Aurel Vived Idazudero\n\nStatus: Enabled"},
    {32, u"Aurel Voroz Evovaru", "5E96E4D9-FF2C-4D84-9BD6-FE10CF815009", 2, true,
     "CVoiceClarityDlg", 127, u"Corvane Effect: Aurel Voroz Evovaru\n\nStatus: Enabled"},
    {33, u"Aurel Dynamic Bass", "5E96E4D9-FF2C-4D84-9BD6-FE10CF815009", 5, true, "CDynamicBassDlg",
     128, u"Corvane Effect: Aurel Dynamic Bass\n\nStatus: Enabled"},
    {34, u"Aurel Smart Volume", "5E96E4D9-FF2C-4D84-9BD6-FE10CF815009", 9, true, "CSmartVolumeDlg",
     129, u"Corvane Effect: Aurel Smart Volume\n\nStatus: Enabled"},
    {35, u"Karaoke", "5870CD4B-2F03-4DFB-9D08-4CD844B4BF61", 0, true, "CKaraokeDlg", 131,
     u"Corvane Effect: Karaoke Effect\n\nStatus: Enabled"},
};

TEST(EffectCatalogTest, EveryRowHasItsTextKeyDialogAndStatusLines) {
    // Guards the table itself: a dropped entry would otherwise leave its type untested without a
    // failure.
    ASSERT_EQ(std::size(kRows), 35u);
    for (const RowCase& c : kRows) {
        // Adds the type number to a failure message, since the expectations below are the same
        // lines for 35 entries.
        SCOPED_TRACE(c.type);
        const EffectCatalogRow* row = EffectCatalogRowOf(c.type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(ULONG(row->type), c.type);
        // A string cannot be built from a null pointer, so "-" stands for no text on both sides;
        // no entry uses "-" as a real text. The dialog class below is compared in the same way.
        EXPECT_EQ(row->listText ? std::u16string(row->listText) : u"-",
                  c.listText ? c.listText : u"-");
        const PROPERTYKEY key = EnableKeyOf(c.type);
        EXPECT_TRUE(key.fmtid == G(c.fmtid));
        EXPECT_EQ(key.pid, c.pid);
        EXPECT_EQ(row->hasSettings, c.hasSettings);
        // The form factor matters for type 29, whose expected id 124 is the one for speakers.
        const EffectDialogChoice dialog = EffectDialogOf(c.type, Speakers);
        EXPECT_EQ(dialog.dialogClass ? std::string(dialog.dialogClass) : "-",
                  c.dialog ? c.dialog : "-");
        EXPECT_EQ(dialog.dialogId, c.dialogId);

        WCHAR text[256];
        ASSERT_EQ(FormatEffectStatus(c.type, true, text, 256), S_OK);
        EXPECT_EQ(std::u16string(text), c.enabledText);
        ASSERT_EQ(FormatEffectStatus(c.type, false, text, 256), S_OK);
        std::u16string disabled = c.enabledText;
        // The last 7 characters are the word "Enabled", so "Status: Enabled" becomes "Status:
        // Disabled". This relies on each expected text ending in that word.
        disabled.replace(disabled.size() - 7, 7, u"Disabled");
        EXPECT_EQ(std::u16string(text), disabled);
        // A short buffer keeps what fits, terminated.
        WCHAR shortText[12];
        // Twelve characters hold 11 of text and the terminator: for type 1 that is "Corvane Eff".
        // The call reports failure and still leaves usable text, so a caller may show the cut line
        // but must not take the code as proof that nothing was written.
        EXPECT_EQ(FormatEffectStatus(c.type, true, shortText, 12), STRSAFE_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::u16string(shortText), std::u16string(c.enabledText).substr(0, 11));
    }
    // The types next to either end of the range, 0 and 36, have no row and give null rather than a
    // neighbouring entry, so callers have to check the result.
    EXPECT_EQ(EffectCatalogRowOf(0), nullptr);
    EXPECT_EQ(EffectCatalogRowOf(36), nullptr);
}

// Headphones and SPDIF have dialogs of their own, 125 and 130. The other form factors tried, the
// unknown one among them, fall back to the speaker dialog 124, so an unrecognised endpoint still
// gets a dialog.
TEST(EffectCatalogTest, DtsUltraPcTwoOpensTheDialogOfTheFormFactor) {
    EXPECT_EQ(EffectDialogOf(DtsUltraPc2, Headphones).dialogId, 125u);
    EXPECT_STREQ(EffectDialogOf(DtsUltraPc2, Headphones).dialogClass, "CDtsUltraPcHeadphoneDlg");
    EXPECT_EQ(EffectDialogOf(DtsUltraPc2, SPDIF).dialogId, 130u);
    EXPECT_STREQ(EffectDialogOf(DtsUltraPc2, SPDIF).dialogClass, "CDtsUltraPcSpdifDlg");
    for (ULONG ff : {ULONG(Speakers), ULONG(LineLevel), ULONG(DigitalAudioDisplayDevice),
                     ULONG(UnknownFormFactor)})
        EXPECT_EQ(EffectDialogOf(DtsUltraPc2, ff).dialogId, 124u);
}

}  // namespace
