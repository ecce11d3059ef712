// The equaliser's user profiles: the file read and written through the Win32 stand-in, the
// panel's save, load and delete with their message boxes, and the reader's corrupt input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "controlprogram/handlers/effects/EQHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace effect_test;
using namespace eq_tables;

namespace eq_profile_test {

constexpr ULONG kSpeaker = 3;

using Bytes = std::vector<unsigned char>;

// Writes one record as the reader expects it: a four-byte little-endian count of code units, the
// name as little-endian UTF-16, then ten floats. "A" takes 4 + 2 + 40 = 46 bytes. Passing length
// stores another count but leaves the name bytes as they are, which is how the corrupt records are
// made.
void Append(Bytes& out, const std::u16string& name, const EQBands& bands,
            std::optional<uint32_t> length = std::nullopt) {
    // Tests whether a length was given, not its value, so an explicit 0 is stored as 0.
    const uint32_t n = length ? *length : uint32_t(name.size());
    for (int i = 0; i < 4; ++i)
        out.push_back((unsigned char)(n >> (8 * i)));
    for (char16_t c : name) {
        out.push_back((unsigned char)(c & 0xFF));
        out.push_back((unsigned char)(c >> 8));
    }
    // The floats are copied as they lie in memory; the 40 below relies on ten floats of four bytes
    // each.
    const auto* b = reinterpret_cast<const unsigned char*>(bands.data());
    out.insert(out.end(), b, b + 40);
}

// With all bands equal, looking at band 0 is enough to tell which curve a profile holds.
EQBands Flat(float v) {
    EQBands b;
    b.fill(v);
    return b;
}

// Keeps the map's own order, so a comparison checks the sorting as well as the names.
std::vector<std::u16string> Names(const EQProfileMap& m) {
    std::vector<std::u16string> out;
    for (const auto& [n, b] : m)
        out.push_back(n);
    return out;
}

// Replaces a file that is already there. With empty input nothing is written and wrote stays 0,
// which equals the size, so the result is true. A short write counts as a failure.
bool WriteAll(const std::u16string& path, const Bytes& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    const BOOL ok =
        bytes.empty() || WriteFile(f, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
    // The file was opened without sharing, so it must be closed before the handler can open it.
    CloseHandle(f);
    return ok && wrote == bytes.size();
}

// A missing file and an empty one both come back as no bytes; a test that has to tell them apart
// needs another check.
Bytes ReadAll(const std::u16string& path) {
    Bytes out;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    unsigned char chunk[512];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file.
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got)
        out.insert(out.end(), chunk, chunk + got);
    CloseHandle(f);
    return out;
}

// The shared head yields two names, A and B, so each expected count is 2 plus what the reader
// still takes from the tail.
TEST(EQProfileRecordsTest, CorruptTailsEndTheReadingAndKeepWhatCameBefore) {
    Bytes ok;
    Append(ok, u"B", Flat(1));
    Append(ok, u"A", Flat(2));
    Append(ok, u"A", Flat(3));  // a later record of a name is ignored
    struct Case {
        const char* label;
        Bytes tail;
        size_t names;
    };
    Bytes zero, big, huge, nan, truncated, inf;
    // The count is 0 though name bytes follow. Reading ends here, so D is not found either.
    Append(zero, u"C", Flat(0), 0u);
    Append(zero, u"D", Flat(0));  // never reached
    Append(big, std::u16string(300, u'x'), Flat(0), 300u);
    // Doubled to bytes, this count wraps to 0xFFFFFFFE in 32 bits. It has to end the reading like
    // any other count that is too large.
    Append(huge, u"E", Flat(0), 0xFFFFFFFFu);
    EQBands withNan = Flat(0);
    // One bad band out of ten is enough to drop the whole record. Its length is still known, so
    // reading goes on with "After", which gives 3 names.
    withNan[4] = std::nanf("");
    Append(nan, u"N", withNan);
    Append(nan, u"After", Flat(4));  // a skipped record does not end the reading
    EQBands withInf = Flat(0);
    withInf[9] = INFINITY;
    Append(inf, u"I", withInf);
    Append(truncated, u"T", Flat(5));
    // Cuts into the last float; the incomplete record is dropped whole, not kept with nine bands.
    truncated.resize(truncated.size() - 3);
    const Case cases[] = {{"zero", zero, 2},
                          {"300", big, 2},
                          {"0xFFFFFFFF", huge, 2},
                          {"NaN", nan, 3},
                          {"inf", inf, 2},
                          {"truncated", truncated, 2},
                          {"short length", {1, 0}, 2}};
    for (const Case& c : cases) {
        // A fresh copy of the head for each case, so one tail cannot influence the next.
        Bytes data = ok;
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        EQProfileMap m;
        eq_profile::ParseRecords(data.data(), data.size(), m);
        EXPECT_EQ(m.size(), c.names) << c.label;
        // The first record of a name wins: 2, not the later 3. The indexing would insert a missing
        // name, so the size is checked before it.
        EXPECT_EQ(m[u"A"][0], 2.0f) << c.label;
        for (const auto& [n, b] : m) {
            EXPECT_LE(n.size(), eq_profile::kMaxNameLength) << c.label;
            for (float v : b)
                EXPECT_TRUE(std::isfinite(v)) << c.label;
        }
    }
    // Ordinal order of the code units; a name with a NUL inside ends there.
    EQProfileMap m;
    Bytes order;
    Append(order, u"b", Flat(0));
    Append(order, u"B", Flat(0));
    Append(order, u"Ba", Flat(0));
    // The explicit length keeps the NUL in the string; without it the literal would end at Z.
    Append(order, std::u16string(u"Z\0z", 3), Flat(0));
    Append(order, std::u16string(u"\0e", 2), Flat(0));  // empty: skipped
    eq_profile::ParseRecords(order.data(), order.size(), m);
    // Five records give four names: "Z\0z" is cut to Z, and b comes last because 0x62 is greater
    // than 0x5A.
    EXPECT_EQ(Names(m), (std::vector<std::u16string>{u"B", u"Ba", u"Z", u"b"}));
    // The format has no header, so having no profiles means a file of 0 bytes.
    EXPECT_EQ(eq_profile::Serialize({}).size(), 0u);
}

// Adds a planted profile file, message texts that can be recognised, and readers for the boxes and
// the list. A test fills initial, then WithPanel runs the prepare callback, which writes the file.
class EQProfileTest : public EffectPanelTest {
protected:
    void SetUp() override {
        EffectPanelTest::SetUp();
        AddDevice(kSpeaker, 1, 0, 0x4);
        devices.Set(kSpeaker, u"Enable_EQ_GFX", 1);
        for (int b = 0; b < kBandCount; ++b)
            devices.Set(kSpeaker, kBandProperties[b], 1);  // a user-defined curve
        // Captures this instead of a copy of initial, because the tests fill initial only after
        // SetUp has returned.
        prepare = [this](CVistaroApp& app) {
            app.LoadLanguage(u"en-US");  // an empty dictionary the keys go into
            for (const char16_t* key :
                 {u"ml_DialogMsgBox_Error", u"ml_DialogMsgBox_Warning",
                  u"ml_SpeakerEQ_ProfileName_LoadError", u"ml_SpeakerEQ_ProfileName_DeleteError",
                  u"ml_SpeakerEQ_ProfileName_ContentSameAsPreset",
                  u"ml_SpeakerEQ_ProfileName_Invalid", u"ml_SpeakerEQ_ProfileName_NameSameAsPreset",
                  u"ml_PanelProfile_HasTheSameSettingInProfileList",
                  u"ml_SpeakerEQ_HasTheSameUserDefineName", u"ml_SpeakerEQ_ProfileName_SaveError",
                  u"ml_HeadPhoneEQ_ProfileName_ContentSameAsPreset",
                  u"ml_SPDIFOutEQ_ProfileName_ContentSameAsPreset"})
                app.SetLanguageString(key, key);
            app.SetLanguageString(u"ml_SpeakerEQ_ProfileName_Prompt", u"Profile name");
            path = app.m_strDataFolder + u"EffectPlugins\\SpeakerEQProfile.dat";
            // With nothing in initial no file is created, so such a test starts without a profile
            // file.
            if (!initial.empty()) {
                ASSERT_TRUE(WriteAll(path, initial));
            }
        };
    }
    // The boxes shown since the last call, as their text keys.
    std::vector<std::string> TakeBoxes() {
        // Each entry is the text and the box type: 16 is an error icon with OK, 68 is Yes/No (4)
        // plus the information icon (64). Each key was registered as its own text, so the text
        // names the message whatever the language.
        std::vector<std::string> out;
        for (const auto& b : boxes.shown)
            out.push_back(Narrow(b.text) + "/" + std::to_string(b.type));
        boxes.shown.clear();
        return out;
    }
    static void Type(Panel& p, const std::u16string& text) {
        p.As<IxSkinTextBox>(u"EQProfileName")->SetText(text.c_str(), 0);
    }
    // Reads what the combo shows, not the handler's map, so the two can be checked against each
    // other.
    static std::vector<std::u16string> ListItems(Panel& p) {
        auto* list = p.As<IxSkinComboBox>(u"EQProfileList");
        std::vector<std::u16string> out;
        for (int i = 0; i < list->GetCount(); ++i)
            out.push_back(list->GetItemText(i));
        return out;
    }
    // Must be filled before WithPanel; later changes do not reach the file.
    Bytes initial;
    // Depends on the application's data folder, so it is empty until the prepare callback has run.
    std::u16string path;
};

// Starts from a file in the order B, A. Loading sorts the list, and the next save brings the same
// order to the file.
TEST_F(EQProfileTest, FileLoadsInNameOrderAndIsRewrittenSoAndHidden) {
    Append(initial, u"B", Flat(7));
    Append(initial, u"A", Flat(-7));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        EXPECT_EQ(h->GetProfilePath(), path);
        h->Refresh();
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A", u"B"}));
        // Loading alone leaves the attributes as they were; the hidden flag appears with the save
        // below.
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        // The spaces at both ends are trimmed, the two inside stay part of the name.
        Type(p, u"  My  curve ");
        EXPECT_EQ(h->OnButtonClicked(u"BtnSave"), 1);
        EXPECT_TRUE(TakeBoxes().empty());
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A", u"B", u"My  curve"}));
        // The new profile is selected at its sorted position, and the settings remember the same
        // index.
        EXPECT_EQ(h->GetSelectedProfile(), 2);
        EXPECT_EQ(p.app->GetSettings()->m_nEQIndex, 2);
        EXPECT_EQ(p.As<IxSkinTextBox>(u"EQProfileName")->GetText(), u"");
        Bytes want;
        Append(want, u"A", Flat(-7));
        Append(want, u"B", Flat(7));
        // The saved curve is the device's own, 1 in each band as set in SetUp.
        Append(want, u"My  curve", Flat(1));
        EXPECT_EQ(ReadAll(path), want);
        EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    });
}

// Runs through the reasons for refusing a save, each with its own message. The device's curve, 1
// in each band, is neither a preset nor stored, so at first only the name can be at fault.
TEST_F(EQProfileTest, SaveRefusesBadNamesPresetCaptionsAndKnownCurves) {
    Append(initial, u"Stored", Flat(0.5f));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        const std::string invalid = "ml_SpeakerEQ_ProfileName_Invalid/16";
        const struct {
            std::u16string name;
            std::string box;
        } cases[] = {
            {u"", invalid},
            {u"    ", invalid},
            {u"Profile name", invalid},
            {u"a/b", invalid},
            {u"a|b", invalid},
            {u"what?", invalid},
            {std::u16string(256, u'n'), invalid},
            {u"Rock", "ml_SpeakerEQ_ProfileName_NameSameAsPreset/16"},
            {u" Soft Rock ", "ml_SpeakerEQ_ProfileName_NameSameAsPreset/16"},
        };
        // "Profile name" is refused because it is the prompt text. " Soft Rock " shows that a name
        // is trimmed before it is compared with the captions.
        for (const auto& c : cases) {
            Type(p, c.name);
            EXPECT_EQ(h->SaveUserProfile(), 0) << Narrow(c.name);
            EXPECT_EQ(TakeBoxes(), (Strings{c.box})) << Narrow(c.name);
        }
        EXPECT_EQ(h->GetProfiles().size(), 1u);
        // Another letter case is a name of its own; a curve within 0.03 of a stored one in
        // every band is not.
        h->OnSliderChanged(u"Hz30", 0.52f, 1);
        // No Refresh may follow here: the device gets these fractions cut to 0, and only the
        // handler's cache still holds 0.52 and 0.48, both 0.02 from the stored 0.5.
        for (int b = 1; b < kBandCount; ++b)
            h->OnSliderChanged(kBandSliders[b], 0.48f, 1);
        Type(p, u"ROCK");
        // "ROCK" passes the caption check that refused "Rock", so this refusal comes from the
        // curve.
        EXPECT_EQ(h->SaveUserProfile(), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_PanelProfile_HasTheSameSettingInProfileList/16"}));
        EXPECT_EQ(p.As<IxSkinTextBox>(u"EQProfileName")->GetText(), u"");  // cleared already
        h->OnSliderChanged(u"Hz16K", 0.54f, 1);                            // 0.04 away in one band
        Type(p, u"ROCK");
        EXPECT_EQ(h->SaveUserProfile(), 1);
        EXPECT_TRUE(TakeBoxes().empty());
        EXPECT_EQ(Names(h->GetProfiles()), (std::vector<std::u16string>{u"ROCK", u"Stored"}));
        // A built-in curve is not saved.
        h->OnButtonClicked(u"BtnJazz");
        Type(p, u"Jazzy");
        // The name is fine this time; the bands now match a preset, and that alone is enough to
        // refuse.
        EXPECT_EQ(h->SaveUserProfile(), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_ContentSameAsPreset/16"}));
    });
}

// The bands stay at 1 throughout, so a 4 still stored under "Mine" shows that nothing was
// replaced, and a 1 that it was.
TEST_F(EQProfileTest, AnExistingNameAsksAndYesReplacesIt) {
    Append(initial, u"Mine", Flat(4));
    Append(initial, u"Other", Flat(-4));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        boxes.answers = {IDNO};
        Type(p, u"Mine");
        // Answering No still returns 1, so the result does not tell whether the profile was
        // replaced.
        EXPECT_EQ(h->SaveUserProfile(), 1);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_HasTheSameUserDefineName/68"}));
        EXPECT_EQ(h->GetProfiles().at(u"Mine")[0], 4.0f);
        boxes.answers = {IDYES};
        Type(p, u"Mine");
        EXPECT_EQ(h->SaveUserProfile(), 1);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_HasTheSameUserDefineName/68"}));
        EXPECT_EQ(h->GetProfiles().at(u"Mine")[0], 1.0f);
        // "Mine" sorts before "Other", so the replaced profile is item 0 in both the handler and
        // the combo.
        EXPECT_EQ(h->GetSelectedProfile(), 0);
        EXPECT_EQ(p.As<IxSkinComboBox>(u"EQProfileList")->GetCurSel(), 0);
    });
}

// Follows the selection through loading, deleting the last item and emptying the list.
TEST_F(EQProfileTest, LoadingAppliesTheCurveAndDeletingKeepsAValidSelection) {
    Append(initial, u"A", Flat(1));  // the device's own curve
    Append(initial, u"B", Flat(-3));
    Append(initial, u"C", Flat(2));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        devices.ClearLog();
        p.TakeChanges();
        // Equal to the bands: nothing written, user-defined mode.
        h->OnSelectionChanged(u"EQProfileList", 0);
        // Only a curve that differs from the cached bands is written; A equals them, so the
        // selection costs no device writes.
        EXPECT_TRUE(devices.Writes().empty());
        EXPECT_EQ(h->GetCurrentPreset(), kUserDefined);
        h->OnSelectionChanged(u"EQProfileList", 1);
        EXPECT_EQ(devices.Writes().size(), 10u);
        EXPECT_EQ(devices.Value(kSpeaker, u"EQ_Slider7"), -3);
        EXPECT_EQ(p.TakeChanges().size(), 10u);
        EXPECT_EQ(p.app->GetSettings()->m_nEQIndex, 1);

        // Deleting the last item selects the new last one and applies it.
        h->OnSelectionChanged(u"EQProfileList", 2);
        EXPECT_EQ(h->OnButtonClicked(u"BtnDelete"), 1);
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A", u"B"}));
        // With C gone, index 2 would lie past the end. The selection moves to 1 and B's -3
        // replaces C's 2 on the device.
        EXPECT_EQ(h->GetSelectedProfile(), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"EQ_Slider1"), -3);
        Bytes want;
        Append(want, u"A", Flat(1));
        Append(want, u"B", Flat(-3));
        EXPECT_EQ(ReadAll(path), want);
        // The higher index goes first, so that 0 still names A afterwards.
        h->DeleteUserProfile(1);
        h->DeleteUserProfile(0);
        EXPECT_TRUE(ListItems(p).empty());
        // The index is 0 for an empty list too, so it does not prove that an item exists.
        EXPECT_EQ(h->GetSelectedProfile(), 0);
        EXPECT_TRUE(ReadAll(path).empty());
        EXPECT_TRUE(TakeBoxes().empty());
        // Nothing to delete or apply.
        EXPECT_EQ(h->DeleteUserProfile(0), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_DeleteError/16"}));
        // Loading from the empty list is refused with a message of its own.
        EXPECT_EQ(h->LoadUserProfile(0), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_LoadError/16"}));
    });
}

// Deleting goes from the text in the list to the profile of that name, so the two can disagree.
TEST_F(EQProfileTest, AChosenNameMissingFromTheProfilesShowsTheDeleteError) {
    Append(initial, u"A", Flat(1));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        // Changes the shown text only; the map still knows the profile as A.
        p.As<IxSkinComboBox>(u"EQProfileList")->SetItemText(0, u"Renamed");
        EXPECT_EQ(h->DeleteUserProfile(0), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_DeleteError/16"}));
        // The stale item leaves the list while the profile itself is kept, and the Refresh below
        // builds the list from the map again.
        EXPECT_TRUE(ListItems(p).empty());
        EXPECT_EQ(h->GetProfiles().size(), 1u);
        h->Refresh();
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A"}));
    });
}

// A save first writes a second file named path plus ".hxnew". A directory of that name blocks it
// before the old file is touched.
TEST_F(EQProfileTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
    Append(initial, u"Old", Flat(6));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        // The new file cannot be created beside the old one.
        ASSERT_TRUE(CreateDirectoryW((path + u".hxnew").c_str(), nullptr));
        Type(p, u"New");
        EXPECT_EQ(h->SaveUserProfile(), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_SaveError/16"}));
        EXPECT_EQ(ReadAll(path), initial);
        // The new profile is taken back out of the map and the list as well, so memory, panel and
        // file still agree.
        EXPECT_EQ(Names(h->GetProfiles()), (std::vector<std::u16string>{u"Old"}));
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"Old"}));
    });
}

// Blocks the rewrite in the same way, now while deleting: file, map, list and selection must all
// stay as they were.
TEST_F(EQProfileTest, AFailedDeleteKeepsTheProfileInTheFileAndTheListAndSaysSo) {
    Append(initial, u"A", Flat(1));
    Append(initial, u"B", Flat(-3));
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        auto* h = p.Handler<CEQHandler>();
        h->Refresh();
        h->OnSelectionChanged(u"EQProfileList", 1);
        ASSERT_TRUE(CreateDirectoryW((path + u".hxnew").c_str(), nullptr));
        EXPECT_EQ(h->OnButtonClicked(u"BtnDelete"), 0);
        EXPECT_EQ(TakeBoxes(), (Strings{"ml_SpeakerEQ_ProfileName_DeleteError/16"}));
        EXPECT_EQ(ReadAll(path), initial);
        EXPECT_EQ(Names(h->GetProfiles()), (std::vector<std::u16string>{u"A", u"B"}));
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A", u"B"}));
        EXPECT_EQ(h->GetSelectedProfile(), 1);
        // Once the file can be written again the same delete goes through.
        ASSERT_TRUE(RemoveDirectoryW((path + u".hxnew").c_str()));
        // Works without selecting again, because the failed attempt left B selected.
        EXPECT_EQ(h->OnButtonClicked(u"BtnDelete"), 1);
        EXPECT_TRUE(TakeBoxes().empty());
        EXPECT_EQ(ListItems(p), (std::vector<std::u16string>{u"A"}));
        Bytes want;
        Append(want, u"A", Flat(1));
        EXPECT_EQ(ReadAll(path), want);
    });
}

// Builds the four output handlers directly, without a dialog of their own, and checks what differs
// between them: file name, remembered index and message prefix.
TEST_F(EQProfileTest, EachOutputHasItsFileIndexAndMessageKeys) {
    WithPanel("SpeakerEQ.qvl", u"SpeakerEQ", [&](Panel& p) {
        const std::u16string folder = p.app->m_strDataFolder + u"EffectPlugins\\";
        // Two different numbers show which setting a handler reads: the quarter speaker takes its
        // own 5, the other three share the 3.
        p.app->GetSettings()->m_nEQIndex = 3;
        p.app->GetSettings()->m_nQuarterEQIndex = 5;
        struct Case {
            CEQHandler* handler;
            const char16_t* file;
            int index;
            const char* key;
        } cases[] = {
            {new CSpeakerEQHandler, u"SpeakerEQProfile.dat", 3, "ml_SpeakerEQ_"},
            {new CSpeakerQuarterEQHandler, u"SpeakerQuarterEQProfile.dat", 5, "ml_SpeakerEQ_"},
            {new CHeadPhoneEQHandler, u"HeadphoneEQProfile.dat", 3, "ml_HeadPhoneEQ_"},
            {new CSPDIFOutEQHandler, u"SPDIFOutEQProfile.dat", 3, "ml_SPDIFOutEQ_"},
        };
        // The quarter speaker has its own file and index but shares the speaker's message keys.
        for (Case& c : cases) {
            EXPECT_EQ(c.handler->GetProfilePath(), folder + c.file);
            EXPECT_EQ(c.handler->GetSelectedProfile(), c.index);
            EXPECT_EQ(c.handler->SaveUserProfile(), 0);  // preset 0 after construction
            EXPECT_EQ(TakeBoxes(),
                      (Strings{std::string(c.key) + "ProfileName_ContentSameAsPreset/16"}));
            // Gives up the reference held since new; no panel owns these handlers.
            c.handler->Release();
        }
    });
}

// Draws the panel with two profiles listed and Rock recognised from the device's bands.
TEST_F(EQProfileTest, PanelPicture) {
    Append(initial, u"Evening", Flat(2));
    Append(initial, u"Late night", Flat(-2));
    const float* rock = kPresetValues[5];
    // The int conversion drops fractions, so Rock is only found again while its table row holds
    // whole numbers.
    for (int b = 0; b < kBandCount; ++b)
        devices.Set(kSpeaker, kBandProperties[b], int(rock[b]));
    WithPanel(
        "SpeakerEQ.qvl", u"SpeakerEQ",
        [&](Panel& p) {
            auto* h = p.Handler<CEQHandler>();
            h->Refresh();
            EXPECT_EQ(p.As<IxSkinButton>(u"BtnRock")->GetCheck(), 1);
            EXPECT_EQ(ListItems(p).size(), 2u);
            // The hint is shown in the empty box and is not its text; typed as a name, the same
            // words are refused.
            p.As<CxSkinTextBox>(u"EQProfileName")->SetInputHintText(u"Profile name");
            ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
            p.dialog->CLayerWnd::Invalidate(1);
            Shot(p, "panel-SpeakerEQ.png");
        },
        600, 320);
}

}  // namespace eq_profile_test
