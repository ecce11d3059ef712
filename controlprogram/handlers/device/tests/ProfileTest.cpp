// Profiles: the property table, file names and listing, loading and matching, the change test,
// applying a profile and the factory default.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"
#include "controlprogram/handlers/device/profile/ProfilePropertyTable.h"
#include "controlprogram/handlers/device/tests/ProfileTestSupport.h"

using namespace profile_test;

namespace profile_matching_test {

TEST(ProfilePropertyTableTest, RowsKindsAndLookups) {
    int filled = 0;
    std::set<int> kinds;
    for (int i = 0; i < kProfilePropertyRowCount; ++i) {
        const ProfilePropertyRow& r = ProfilePropertyTable[i];
        // The table is longer than its content. Rows from 118 on are filler, and the OR of the
        // three fields is 0 only if each of them is 0, so one check covers them all.
        if (i >= 118) {
            EXPECT_EQ(std::u16string(r.name), u"") << i;
            EXPECT_EQ(r.kinds | r.flags | r.valueType, 0) << i;
            continue;
        }
        ++filled;
        kinds.insert(r.kinds);
        EXPECT_EQ(r.kinds & kMaskSPDIFInRCA, 0) << i;
        EXPECT_EQ(r.excludedKinds, 0) << i;
    }
    EXPECT_EQ(filled, 118);
    // Each number is a set of kind bits. For example 519 = 512 + 4 + 2 + 1, which the conversions
    // below read as kinds 12, 4, 7 and 1. None of the eight numbers holds bit 256, and
    // ChangeTestAndAvailability relies on that.
    EXPECT_EQ(kinds, (std::set<int>{767, 519, 515, 513, 512, 254, 176, 4}));
    EXPECT_EQ(FindProfileProperty(u"Enable_Channel_COPY_LFX"), 11);
    EXPECT_EQ(std::u16string(ProfilePropertyTable[11].group), u"Setting");
    EXPECT_EQ(FindProfileProperty(u""), 118);
    // Names are compared with their letter case: Enable_EQ_GFX is a row of the table, its
    // lower-case spelling is not found and gives -1.
    EXPECT_EQ(FindProfileProperty(u"enable_eq_gfx"), -1);
    EXPECT_EQ(FindProfileProperty(u"EnableVirtualSurroundEffect"), 112);
    EXPECT_EQ(ProfilePropertyTable[54].flags, 7);
    EXPECT_EQ(ProfilePropertyTable[70].flags, 6);
    EXPECT_EQ(ProfilePropertyTable[117].kinds, 513);
    // A kind is not the position of its bit: kind 7 has bit 2 and kind 2 has bit 16, so the two
    // must go through the conversion functions and never be exchanged.
    const struct {
        int kind, bit;
    } conversions[] = {{1, 1},    {7, 2},    {4, 4},    {104, 8}, {2, 16}, {3, 32}, {8, 64},
                       {10, 128}, {11, 256}, {12, 512}, {9, 1},   {5, 1},  {-1, 1}};
    for (const auto& c : conversions) {
        EXPECT_EQ(KindToMaskBit(c.kind), c.bit) << c.kind;
        // Kinds 9, 5 and -1 have no bit of their own and fall back to bit 1. That bit leads back
        // to kind 1, so the round trip cannot hold for them.
        if (c.kind != 9 && c.kind != 5 && c.kind != -1) {
            EXPECT_EQ(MaskBitToKind(c.bit), c.kind) << c.bit;
        }
    }
    // The way back takes exactly one bit. A mask of two bits, such as 3, or of none gives kind 1,
    // so a combined mask has to be taken apart first.
    EXPECT_EQ(MaskBitToKind(3), 1);
    EXPECT_EQ(MaskBitToKind(0), 1);
}

// The program's shipped profiles and factory default name only rows of the table (and the
// factory default the default-device switch besides).
TEST(ProfilePropertyTableTest, ShippedProfilesNameOnlyItsRows) {
    namespace fs = std::filesystem;
    const fs::path data = HX_CONTROL_PROGRAM_DATA;
    std::vector<fs::path> files = {data / "FactoryDefault.xml"};
    for (const auto& entry : fs::directory_iterator(data / "profile" / "default"))
        if (entry.path().extension() == ".profile")
            files.push_back(entry.path());
    // The factory default and at least three shipped profiles. Without this a folder with no
    // profiles in it would let the loop pass with little or nothing checked.
    ASSERT_GE(files.size(), 4u);
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const bool factory = file.filename() == "FactoryDefault.xml";
        const std::string marker = "<Property Name=\"";
        int names = 0;
        // A plain text search, not an XML parser, so it finds only properties spelled exactly like
        // the marker. Moving past the marker first lets the next search go on from inside the name
        // and not find the same property again. For EQ_Slider1 the text up to the closing quote is
        // 10 characters long.
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            at += marker.size();
            const std::string name = text.substr(at, text.find('"', at) - at);
            ++names;
            if (factory && name == "DefaultDeviceControl")
                continue;
            // Widens character by character, which is right only for plain ASCII names.
            const std::u16string wide(name.begin(), name.end());
            EXPECT_GE(FindProfileProperty(wide.c_str()), 0) << file.filename() << ": " << name;
        }
        // A file in which the marker is never found fails here, so a change in how the files are
        // written cannot pass unnoticed.
        EXPECT_GT(names, 0) << file.filename();
    }
}

TEST(ProfileFileNamesTest, StringOperations) {
    const struct {
        const char16_t* path;
        const char16_t *stem, *value, *folder, *file, *id, *star;
    } cases[] = {
        {u"D:\\Data\\Profile\\Speaker\\Night.Mode.qvl", u"Night.Mode",
         u"D:\\Data\\Profile\\Speaker\\Night.Mode.profile", u"D:\\Data\\Profile\\Speaker\\",
         u"Night.Mode.profile", u"Speaker_Night.Mode", u"Night.Mode*"},
        {u"D:\\x.y\\file", u"", u"D:\\x.profile", u"D:\\x.y\\", u".profile", u"", u""},
        {u"D:\\Data\\Profile\\Speaker\\noext", u"", u"", u"D:\\Data\\Profile\\Speaker\\",
         u".profile", u"", u""},
        {u"Gaming.qvl", u"", u"Gaming.profile", u"", u".profile", u"", u""},
        {u"Speaker\\Gaming.qvl", u"Gaming", u"Speaker\\Gaming.profile", u"Speaker\\",
         u"Gaming.profile", u"", u"Gaming*"},
        {u"", u"", u"", u"", u".profile", u"", u""},
    };
    // The stem is cut at the last dot, so Night.Mode.qvl keeps Night.Mode. An id needs a folder
    // name with a backslash on both sides: the first path gives Speaker_Night.Mode, while
    // Speaker\Gaming.qvl has no backslash before its folder and gets no id. The form with the star
    // needs only the stem.
    for (const auto& c : cases) {
        SCOPED_TRACE(effect_test::Narrow(c.path));
        EXPECT_EQ(GetFileStem(c.path), c.stem);
        EXPECT_EQ(GetProfilePathFromLayout(c.path), c.value);
        EXPECT_EQ(GetFolderPath(c.path), c.folder);
        EXPECT_EQ(GetProfileFileName(c.path), c.file);
        EXPECT_EQ(GetProfileIdFromPath(c.path, 0), c.id);
        EXPECT_EQ(GetProfileIdFromPath(c.path, 1), c.star);
    }
    EXPECT_EQ(JoinProfileId(u"Speaker", u"Gaming"), u"Speaker_Gaming");
}

class ProfileMatchingTest : public ProfileTest {};

TEST_F(ProfileMatchingTest, CollectLayoutFilesWithAndWithoutCompanions) {
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        const std::u16string folder = app.m_strDataFolder + u"Profile\\Speaker\\";
        std::list<std::u16string> all, paired, excluded;
        // The result is not the number of files found. In the calls of this test it follows the
        // list as it was handed in: 0 for an empty list although two files are found, and 1 for a
        // list already holding one entry, even when the last call finds nothing.
        EXPECT_EQ(CollectLayoutFiles(all, {}, folder + u"*.qvl", 0), 0);
        // Sorted because the order in which a folder is listed is not something to rely on.
        all.sort();
        EXPECT_EQ(all, (std::list<std::u16string>{folder + u"Game.qvl", folder + u"Orphan.qvl"}));
        paired.push_back(u"kept");
        // The last argument 1 asks for a companion value file, which drops Orphan. What is found
        // goes behind the entries already there, and the pattern matches in either letter case.
        EXPECT_EQ(CollectLayoutFiles(paired, {}, folder + u"*.QVL", 1), 1);
        EXPECT_EQ(paired, (std::list<std::u16string>{u"kept", folder + u"Game.qvl"}));
        // Exclusions are exact: another letter case does not exclude.
        std::u16string upper = folder + u"GAME.qvl";
        EXPECT_EQ(
            CollectLayoutFiles(excluded, {upper, folder + u"Orphan.qvl"}, folder + u"*.qvl", 0), 0);
        EXPECT_EQ(excluded, (std::list<std::u16string>{folder + u"Game.qvl"}));
        // The program's template folder with the mixed separator the writer uses.
        std::list<std::u16string> templates;
        CollectLayoutFiles(templates, {}, app.m_strProfileFolder + u"/*.qvl", 0);
        // The search stays in the folder itself: the shipped layouts in its default subfolder are
        // not counted.
        EXPECT_EQ(templates.size(), 1u);
        EXPECT_EQ(CollectLayoutFiles(excluded, {}, folder + u"*.none", 0), 1);
        EXPECT_EQ(excluded.size(), 1u);
    });
}

// Writes a ".profile" of one endpoint with the given Property lines under the data folder.
std::string Doc(const std::string& endpoint, const std::string& flow,
                const std::vector<std::pair<std::string, std::string>>& values) {
    // Only builds the text; the caller stores it with Write. The properties come out in the order
    // given, which matters because loading depends on whether a value stands before or after its
    // switch. Values are put in as they are, so they must not contain characters XML reserves.
    std::string s = "<Profile Name=\"UserDefine\">\n  <Endpoint Name=\"" + endpoint +
                    "\" DataFlow=\"" + flow + "\">\n    <ApoEffect Name=\"SpeakerEQ\">\n";
    for (const auto& [n, v] : values)
        s += "      <Property Name=\"" + n + "\" Value=\"" + v + "\" UIName=\"\" />\n";
    s += "    </ApoEffect>\n  </Endpoint>\n</Profile>\n";
    return s;
}

TEST_F(ProfileMatchingTest, LoadingKeysMasksSwitchesAndCompletion) {
    AddDevices();
    // The order of the lines is the test: EQ_Slider1 stands before the switch that is off and
    // EQ_Slider2 after it. The switch acts only on what is read later, so the second slider alone
    // is left out of the comparison.
    Write("ProgramData/Vistaro/Profile/Speaker/Order.profile", Doc("Speakers", "Out",
                                                                   {{"EQ_Slider1", "1"},
                                                                    {"Enable_EQ_GFX", "0"},
                                                                    {"EQ_Slider2", "2"},
                                                                    {"MuteControl", "1"},
                                                                    {"NoSuchProperty", "1"},
                                                                    {"__Balance", "3"}}));
    Write("ProgramData/Vistaro/Profile/SpeakerQuarter/Q.profile",
          Doc("SpeakersQuarter", "Out", {{"EQ_Slider1", "1"}}));
    Write("ProgramData/Vistaro/Profile/Speaker/Odd.profile",
          "<Profile><Endpoint Name=\"Nowhere\" DataFlow=\"Out\"><Property Name=\"EQ_Slider3\" "
          "Value=\"4\"/></Endpoint><Deep><Property Name=\"EQ_Slider4\" Value=\"5\"/></Deep>"
          "<Endpoint Name=\"HDMI\" DataFlow=\"Out\"/></Profile>");
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        // A handler without a dialog is enough here, since loading and matching work on the
        // records and not on controls.
        CPanelProfileHandler h;
        const std::u16string data = app.m_strDataFolder + u"Profile\\";
        EXPECT_EQ(h.LoadProfile(data + u"Speaker\\Order.profile", 0), 1);
        EXPECT_EQ(h.LoadProfile(data + u"SpeakerQuarter\\Q.profile", 0), 1);
        EXPECT_EQ(h.LoadProfile(data + u"Speaker\\Odd.profile", 0), 1);
        EXPECT_EQ(h.LoadProfile(app.m_strProfileFolder + u"default\\Movie.profile", 1), 1);
        // A missing file returns 0 and leaves no record behind, which is why four records are
        // expected after five calls.
        EXPECT_EQ(h.LoadProfile(data + u"Speaker\\Missing.profile", 0), 0);
        auto& p = h.GetProfiles();
        ASSERT_EQ(p.size(), 4u);
        ProfileRecord& order = *p.at(u"Speaker_Order");
        EXPECT_EQ(order.kindMask, 1);
        EXPECT_EQ(order.source, 0);
        // Only compared rows are kept; the slider before its switch stays included.
        std::vector<std::string> keys;
        for (auto& [k, v] : order.values)
            keys.push_back(effect_test::Narrow(k) + "=" + effect_test::Narrow(v->value) +
                           (v->included ? "" : " excluded"));
        EXPECT_EQ(keys.front(), "Speaker.AGCControl=0");  // completed switches start the list
        EXPECT_EQ(order.values.at(u"Speaker.EQ_Slider1")->included, 1);
        // The value is still stored and only marked as not compared, unlike the three properties
        // below, which get no entry at all.
        EXPECT_EQ(order.values.at(u"Speaker.EQ_Slider2")->included, 0);
        EXPECT_EQ(order.values.at(u"Speaker.Enable_EQ_GFX")->value, u"0");
        EXPECT_EQ(order.values.count(u"Speaker.MuteControl"), 0u);
        EXPECT_EQ(order.values.count(u"Speaker.__Balance"), 0u);
        EXPECT_EQ(order.values.count(u"Speaker.NoSuchProperty"), 0u);
        // Completion: every switch of the Speaker bit, none of the format rows.
        EXPECT_EQ(order.values.at(u"Speaker.Enable_SS_LFX")->value, u"0");
        EXPECT_EQ(order.values.at(u"Speaker.HWEQBassControl")->valueType, 2);
        EXPECT_EQ(order.values.count(u"Speaker.DevChannelNumControl"), 0u);
        EXPECT_EQ(order.values.count(u"HeadPhone.Enable_EQ_GFX"), 0u);
        // The bit comes from the endpoint in the file, and the switches are completed for that
        // kind alone: this record gets SpeakerQuarter switches, the Speaker record no HeadPhone
        // ones.
        EXPECT_EQ(p.at(u"SpeakerQuarter_Q")->kindMask, 512);
        EXPECT_EQ(p.at(u"SpeakerQuarter_Q")->values.count(u"SpeakerQuarter.Enable_EQ_GFX"), 1u);
        // Unknown endpoints keep their values under "Unknown"; the last endpoint met holds on
        // through nested elements; HDMI counts as a Speaker.
        ProfileRecord& odd = *p.at(u"Speaker_Odd");
        EXPECT_EQ(odd.values.at(u"Unknown.EQ_Slider3")->kind, 0);
        EXPECT_EQ(odd.values.at(u"Unknown.EQ_Slider4")->value, u"5");
        EXPECT_EQ(odd.kindMask, 1);
        ProfileRecord& movie = *p.at(u"Movie*");
        EXPECT_EQ(movie.source, 1);
        EXPECT_EQ(movie.values.at(u"Speaker.Enable_EQ_GFX")->value, u"0");
        // Loading a key again replaces its record.
        Write("ProgramData/Vistaro/Profile/Speaker/Order.profile",
              Doc("Speakers", "Out", {{"EQ_Slider1", "9"}}));
        EXPECT_EQ(h.LoadProfile(data + u"Speaker\\Order.profile", 0), 1);
        EXPECT_EQ(p.size(), 4u);
        // Looked up afresh through the map, because the reference taken above belonged to the
        // record that the second load replaced.
        EXPECT_EQ(p.at(u"Speaker_Order")->values.at(u"Speaker.EQ_Slider1")->value, u"9");
        EXPECT_EQ(p.at(u"Speaker_Order")->values.count(u"Speaker.EQ_Slider2"), 0u);
    });
}

TEST_F(ProfileMatchingTest, LiveValuesAgainstStoredOnes) {
    AddDevices();
    Write("ProgramData/Vistaro/Profile/Speaker/T.profile",
          Doc("Speakers", "Out", {{"HWEQBassControl", "0"}}));
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        ASSERT_EQ(h.LoadProfile(app.m_strDataFolder + u"Profile\\Speaker\\T.profile", 0), 1);
        ProfileRecord* r = h.GetProfiles().at(u"Speaker_T").get();
        // Every completed switch reads 0 from the device.
        for (const auto& [k, v] : r->values)
            if (k != u"Speaker.HWEQBassControl")
                devices.Set(kSpeaker, k.substr(8), 0);
        ProfilePropertyValue& bass = *r->values.at(u"Speaker.HWEQBassControl");
        // Floats match when they differ by less than about 0.03, and at the limit the rounding of
        // a float decides. 0.53 is held as slightly less than 0.53, so it is just under 0.03 away
        // from 0.5 and matches; 0.47 is held as slightly less than 0.47, so it is just over 0.03
        // away and does not.
        const struct {
            float live;
            const char16_t* stored;
            int matches;
        } floats[] = {{0.0f, u"0.029000", 1},
                      {0.0f, u"0.030000", 0},
                      {0.5f, u"0.530000", 1},
                      {0.5f, u"0.470000", 0},
                      {-1.0f, u"-1.020000", 1}};
        for (const auto& f : floats) {
            SetF(kSpeaker, u"HWEQBassControl", f.live);
            bass.value = f.stored;
            EXPECT_EQ(h.MatchesProfile(r), f.matches) << effect_test::Narrow(f.stored);
        }
        // A stored value far from any used above, so a match after the removal can only mean that
        // the missing live value was not compared.
        bass.value = u"7";
        devices.Remove(kSpeaker, u"HWEQBassControl");
        EXPECT_EQ(h.MatchesProfile(r), 1) << "an unreadable float matches";
        // An unreadable integer matches, unless a switch stored as 1.
        auto slider = std::make_unique<ProfilePropertyValue>();
        // The included flag is left at its default, which takes part in the comparison: further
        // down a live 3 against this 4 makes the profile fail.
        slider->value = u"4";
        slider->kind = 1;
        r->values[u"Speaker.EQ_Slider5"] = std::move(slider);
        EXPECT_EQ(h.MatchesProfile(r), 1);
        devices.Remove(kSpeaker, u"Enable_EQ_GFX");
        r->values.at(u"Speaker.Enable_EQ_GFX")->value = u"1";
        EXPECT_EQ(h.MatchesProfile(r), 0);
        r->values.at(u"Speaker.Enable_EQ_GFX")->included = 0;
        EXPECT_EQ(h.MatchesProfile(r), 1) << "a value left out is not compared";
        r->values.at(u"Speaker.Enable_EQ_GFX")->included = 1;
        // Stored text is read as a number in the manner of atoi: blanks and a sign are passed over
        // and reading stops at the first letter. This gives 0 and not 1, so the unreadable switch
        // matches again.
        r->values.at(u"Speaker.Enable_EQ_GFX")->value = u"  +0xyz";
        EXPECT_EQ(h.MatchesProfile(r), 1);
        devices.Set(kSpeaker, u"EQ_Slider5", 3);
        EXPECT_EQ(h.MatchesProfile(r), 0);
        devices.Set(kSpeaker, u"EQ_Slider5", 4);
        EXPECT_EQ(h.MatchesProfile(r), 1);
        // All values fit at this point, so the 0 below comes from the flag alone. A profile that
        // is unavailable or hidden never matches, whatever its values.
        r->available = 0;
        EXPECT_EQ(h.MatchesProfile(r), 0);
        r->available = 1;
        r->visible = 0;
        EXPECT_EQ(h.MatchesProfile(r), 0);
        EXPECT_EQ(h.MatchesProfile(nullptr), 0);
    });
}

// The Speaker's EQ as the shipped and user "Game" profiles hold it, every other switch off.
void GameState(effect_test::ScriptedDevices& d, ULONG endpoint, int on, int slider1) {
    // Turns every switch off first, because a loaded profile also holds the switches its file does
    // not name, completed as 0. Enable_EQ_GFX is one of them, so its own value has to be set after
    // the loop.
    for (const ProfilePropertyRow& r : ProfilePropertyTable)
        if (r.flags & kProfileSwitch)
            d.Set(endpoint, r.name, 0);
    d.Set(endpoint, u"Enable_EQ_GFX", on);
    d.Set(endpoint, u"EQ_Slider1", slider1);
}

TEST_F(ProfileMatchingTest, CurrentProfileForDeviceStates) {
    AddDevices();
    WithProgram([&](CVistaroApp& app, CDriverInstance* link) {
        CPanelProfileHandler h;
        const std::u16string data = app.m_strDataFolder + u"Profile\\";
        for (const char16_t* f : {u"Speaker\\Game", u"HeadPhone\\Game", u"SpeakerQuarter\\Desk"})
            ASSERT_EQ(h.LoadProfile(data + f + u".profile", 0), 1);
        for (const char16_t* f : {u"Game", u"Movie"})
            ASSERT_EQ(h.LoadProfile(app.m_strProfileFolder + u"default\\" + f + u".profile", 1), 1);
        EXPECT_EQ(h.GetProfiles().size(), 5u);
        // Profiles of other kinds are hidden, as the strip does for the current kind.
        auto show = [&](int bit) {
            for (auto& [k, r] : h.GetProfiles())
                r->visible = r->kindMask & bit ? 1 : 0;
        };
        // The first state fits both Game* and Speaker_Game, and the shipped one is expected. EQ
        // off with slider 3 fits neither shipped profile, as Movie* wants -4. The last state has
        // the Speaker's slider value on the headphone, where only HeadPhone_Game is visible and
        // wants 5.
        const struct {
            ULONG render;
            int bit, on, slider1;
            const char* expected;
        } states[] = {
            {kSpeaker, 1, 1, 3, "Game*"},
            {kSpeaker, 1, 0, -4, "Movie*"},
            {kSpeaker, 1, 1, 2, "P_UD"},
            {kSpeaker, 1, 0, 3, "P_UD"},
            {kHeadPhone, 2, 1, 5, "HeadPhone_Game"},
            {kHeadPhone, 2, 1, 3, "P_UD"},
        };
        for (const auto& s : states) {
            // Makes exactly one endpoint the default. The link has to read the defaults again
            // afterwards, or the handler would go on matching against the previous device.
            for (ULONG e : {kSpeaker, kHeadPhone, kQuarter})
                devices.Set(e, u"DefaultDeviceControl", e == s.render ? 1 : 0);
            link->RefreshDefaultDevices();
            GameState(devices, s.render, s.on, s.slider1);
            show(s.bit);
            // The name found for the previous state is dropped and a new match is asked for, so
            // each row of the table is judged by itself.
            h.ClearCurrentProfileName();
            h.MarkForRematch();
            h.UpdateProfileSelection(0);
            std::printf("render %s, EQ %d, slider %d: current profile %s\n",
                        effect_test::Narrow(link->GetDefaultRenderName()).c_str(), s.on, s.slider1,
                        effect_test::Narrow(h.GetCurrentProfileName()).c_str());
            EXPECT_EQ(effect_test::Narrow(h.GetCurrentProfileName()), s.expected);
        }
    });
}

TEST_F(ProfileMatchingTest, PropertyChangesMoveTheCurrentProfile) {
    AddDevices();
    Write("ProgramData/Vistaro/Profile/Speaker/Loud.profile",
          Doc("Speakers", "Out", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "8"}}));
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        const std::u16string data = app.m_strDataFolder + u"Profile\\";
        ASSERT_EQ(h.LoadProfile(data + u"Speaker\\Game.profile", 0), 1);
        ASSERT_EQ(h.LoadProfile(data + u"Speaker\\Loud.profile", 0), 1);
        GameState(devices, kSpeaker, 1, 3);
        h.UpdateProfileSelection(0);
        EXPECT_EQ(h.GetCurrentProfileName(), u"Speaker_Game");
        // The result says whether the current profile moved, not whether the property belongs to
        // it: 0 while Speaker_Game still fits, 1 when slider 8 leads to Speaker_Loud or 6 to the
        // user-defined state.
        EXPECT_EQ(h.OnProfilePropertyChanged(u"Speaker.EQ_Slider1"), 0) << "still the same";
        devices.Set(kSpeaker, u"EQ_Slider1", 8);
        EXPECT_EQ(h.OnProfilePropertyChanged(u"Speaker.EQ_Slider1"), 1);
        EXPECT_EQ(h.GetCurrentProfileName(), u"Speaker_Loud");
        devices.Set(kSpeaker, u"EQ_Slider1", 6);
        EXPECT_EQ(h.OnProfilePropertyChanged(u"Speaker.EQ_Slider1"), 1);
        EXPECT_EQ(h.GetCurrentProfileName(), u"P_UD");
        EXPECT_EQ(h.OnProfilePropertyChanged(u"Speaker.EQ_Slider1"), 0) << "user-defined already";
        devices.Set(kSpeaker, u"EQ_Slider1", 3);
        EXPECT_EQ(h.OnProfilePropertyChanged(u"Speaker.EQ_Slider1"), 1);
        EXPECT_EQ(h.GetCurrentProfileName(), u"Speaker_Game");
        // None of these keys moves the profile: the first three lack a kind, a property or both,
        // and the last names a kind that is not the current render device's.
        for (const char16_t* key : {u"", u"EQ_Slider1", u".EQ_Slider1", u"HeadPhone.EQ_Slider1"})
            EXPECT_EQ(h.OnProfilePropertyChanged(key), 0) << effect_test::Narrow(key);
    });
}

TEST_F(ProfileMatchingTest, NoMatchingProfileComparesKeysBySubstring) {
    AddDevices();
    Write("ProgramData/Vistaro/Profile/Speaker/Both.profile",
          "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><Property Name=\"EQ_Slider1\" "
          "Value=\"3\"/></Endpoint><Endpoint Name=\"SpeakersQuarter\" DataFlow=\"Out\">"
          "<Property Name=\"EQ_Slider1\" Value=\"6\"/></Endpoint></Profile>");
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        ASSERT_EQ(h.LoadProfile(app.m_strDataFolder + u"Profile\\Speaker\\Both.profile", 0), 1);
        ProfileRecord* r = h.GetProfiles().begin()->second.get();
        // Loading completed the missing switches with 0. Leaving those out keeps the slider values
        // 3 and 6 as the only ones compared.
        for (auto& [k, v] : r->values)
            if (v->value == u"0")
                v->included = 0;  // only the two sliders count here
        // One record can cover several kinds: 1 for Speaker plus 512 for SpeakerQuarter.
        EXPECT_EQ(r->kindMask, 513);
        devices.Set(kSpeaker, u"EQ_Slider1", 3);
        devices.Set(kQuarter, u"EQ_Slider1", 5);
        EXPECT_EQ(h.MatchesProfile(r), 1) << "only the render kind's values";
        // This test takes every key that contains the render kind's name, and
        // "SpeakerQuarter.EQ_Slider1" contains "Speaker". The quarter speaker's live 5 against the
        // stored 6 therefore counts here, while MatchesProfile leaves it out.
        EXPECT_EQ(h.HasNoMatchingProfile(), 1) << "the quarter speaker's value too";
        devices.Set(kQuarter, u"EQ_Slider1", 6);
        EXPECT_EQ(h.HasNoMatchingProfile(), 0);
        r->visible = 0;
        EXPECT_EQ(h.HasNoMatchingProfile(), 1);
    });
}

TEST_F(ProfileMatchingTest, ChangeTestAndAvailability) {
    AddDevices(kSpeaker, kEQ);
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        std::u16string key;
        for (const ProfilePropertyRow& r : ProfilePropertyTable)
            for (ULONG e : {kSpeaker, kHeadPhone, kQuarter})
                devices.Set(e, r.name, 0);
        // The live value of each row is compared with a stored copy. All live values are 0 and no
        // copy exists, so nothing counts as changed.
        EXPECT_EQ(h.FindChangedProperty(&key), 0) << "a missing stored copy reads as 0";
        devices.Set(kQuarter, u"EQ_Slider7", 2);
        devices.Set(kHeadPhone, u"EQ_Slider7", 2);
        EXPECT_EQ(h.FindChangedProperty(&key), 1);
        // The search goes through the rows and, within a row, through the kind bits from low to
        // high. Both endpoints changed the same row, and HeadPhone's bit 2 comes before
        // SpeakerQuarter's 512.
        EXPECT_EQ(key, u"HeadPhone.EQ_Slider7") << "kind bits in order within a row";
        devices.Set(kQuarter, u"EQ_Slider5", 1);
        EXPECT_EQ(h.FindChangedProperty(&key), 1);
        // EQ_Slider5 stands in an earlier row than EQ_Slider7, so it is found first although its
        // kind has the higher bit.
        EXPECT_EQ(key, u"SpeakerQuarter.EQ_Slider5") << "rows first";
        // Availability: effects of present endpoints must be supported.
        Write("ProgramData/Vistaro/Profile/Speaker/A.profile",
              "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerEQ\""
              "/></Endpoint><Endpoint Name=\"SPDIF\" DataFlow=\"Out\"><ApoEffect "
              "Name=\"SPDIFOutEQ\"/></Endpoint></Profile>");
        Write("ProgramData/Vistaro/Profile/Speaker/B.profile",
              "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect "
              "Name=\"SpeakerEM\"/></Endpoint></Profile>");
        for (const char16_t* n : {u"A", u"B"})
            h.LoadProfile(app.m_strDataFolder + u"Profile\\Speaker\\" + n + u".profile", 0);
        h.RefreshProfileAvailability();
        // The file also names an SPDIF effect, but no SPDIF endpoint is present, so that part is
        // not held against the profile. Profile B asks the Speaker for SpeakerEM, while the
        // devices were added with kEQ alone.
        EXPECT_EQ(h.GetProfiles().at(u"Speaker_A")->available, 1);
        EXPECT_EQ(h.GetProfiles().at(u"Speaker_B")->available, 0);
    });
    // A device of a kind no row carries: nothing to compare.
    Fresh();
    // Kind 11 has bit 256, which no row of the table carries. The AGCControl value set next would
    // otherwise count as a change.
    AddDevice(9, 11, 1, 0xFFFFFFFF);
    devices.Set(9, u"AGCControl", 1);
    WithProgram([&](CVistaroApp&, CDriverInstance*) {
        CPanelProfileHandler h;
        // Filled beforehand to show that the key is written only when a change is found; a caller
        // has to look at the result before using it.
        std::u16string key = u"untouched";
        EXPECT_EQ(h.FindChangedProperty(&key), 0);
        EXPECT_EQ(key, u"untouched");
    });
}

}  // namespace profile_matching_test
