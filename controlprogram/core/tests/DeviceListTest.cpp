/*
 * Checks how a driver link turns the endpoints of the simulated driver into its device list, and
 * what it then derives from that list: the current, default and primary devices, names and kinds,
 * channel counts and microphone controls. A test describes endpoints, answers and defaults first,
 * starts a link, and in most cases calls RefreshDeviceList before asking anything. Rules and
 * results in the vf state can be changed while a link runs, which is how the retry and failure
 * cases are made. Recorded calls show whether an answer came from the driver or from a stored
 * value.
 */
#include <gtest/gtest.h>

#include "controlprogram/core/tests/DriverFixture.h"

namespace {

class DeviceListTest : public DriverTest {};

TEST_F(DeviceListTest, ValidationReadsTheFeatureWordsAndDropsShortAnswers) {
    vf::AddEndpoint(0, 1, 1, 1);
    vf::AddEndpoint(0, 2, 7, 1);
    vf::AddEndpoint(0, 3, 0, 1);   // no kind
    vf::AddEndpoint(1, 4, 4, 2);   // S/PDIF capture, unplugged
    vf::AddEndpoint(1, 5, 11, 1);  // RCA capture
    // Items 0, 4 and 6 of the seven become the three feature words, here 3, 5 and 2.
    Usable(1, u"id1", u"3,0,0,0,5,0,2");
    Usable(2, u"id2", u"1,2,3,4,5,6");  // six items
    Usable(3);
    Usable(4, u"id4", u"x,0,0,0,99999999999,0,0");
    Usable(5);
    Default(1);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto list = link.GetDeviceListCopy();
        // Three of five remain: endpoint 2 answered with six items where seven are needed, and
        // endpoint 3 has kind 0.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].ulFeature1, 3u);
        EXPECT_EQ(list[0].ulFeature2, 5u);
        EXPECT_EQ(list[0].ulFeature3, 2u);
        EXPECT_EQ(list[0].strDeviceId, u"id1");
        // Driver kinds 4 and 11 are both listed as 104, so from here on the two S/PDIF inputs
        // share one kind.
        EXPECT_EQ(list[1].identity.nKind, 104);
        EXPECT_EQ(list[1].ulFeature1, 0u);           // not a number
        EXPECT_EQ(list[1].ulFeature2, 0xFFFFFFFFu);  // beyond 32 bits
        EXPECT_EQ(list[2].identity.nKind, 104);
        EXPECT_EQ(list[2].identity.nFlow, 1);
        EXPECT_EQ(link.GetCurrentDeviceName(), u"Speaker");
        // Two entries have this name, in states 2 and 1, and the answer is the state of the
        // earlier one. A name without an entry gives 0.
        EXPECT_EQ(link.GetDeviceState(u"SPDIFIn"), 2);
        EXPECT_EQ(link.GetDeviceState(u"SPDIFOut"), 0);
        EXPECT_EQ(link.GetDeviceState(u"HeadPhone"), 0);  // dropped
        // Endpoints 1 and 5 count; the unplugged endpoint 4 is in the list but not active.
        EXPECT_EQ(link.CountActiveDevices(), 2);
        EXPECT_EQ(link.RefreshDefaultDevices(), 0);
        EXPECT_EQ(link.GetDefaultRenderName(), u"Speaker");
        EXPECT_EQ(link.HasAsio(), 2);
    });
    // The library only ever filled identity records.
    EXPECT_EQ(vf::State().violations, 0);
}

TEST_F(DeviceListTest, PointersFollowTheListOrderAndStates) {
    vf::AddEndpoint(0, 1, 7, 3);  // headphone present, not active
    vf::AddEndpoint(0, 2, 12, 1);
    vf::AddEndpoint(0, 3, 1, 1);
    vf::AddEndpoint(1, 4, 2, 1);
    vf::AddEndpoint(1, 5, 3, 1);
    vf::AddEndpoint(1, 6, 5, 1);
    for (ULONG e = 1; e <= 6; ++e)
        Usable(e);
    Default(3);
    Default(4);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        EXPECT_EQ(link.GetPrimaryRenderName(), u"");  // the inactive headphone came first
        EXPECT_EQ(link.HasPrimaryRender(), 0);
        // Kind 12 was added before kind 1, so it is the speaker found, although endpoint 3 is the
        // default.
        EXPECT_EQ(link.GetSpeakerName(), u"SpeakerQuarter");
        EXPECT_EQ(link.GetDefaultRenderName(), u"Speaker");
        EXPECT_EQ(link.GetDefaultCaptureName(), u"MicIn");
        EXPECT_EQ(link.GetCurrentDeviceName(), u"Speaker");
        // The 99 is a marker that the first call must replace with endpoint 5, the one of kind 3.
        // Kind 0 matches nothing and leaves the record untouched, so the 5 is still there after
        // the second call.
        DeviceIdentity id{99, 0, 0, 0};
        link.GetDeviceIdentity(&id, 3);
        EXPECT_EQ(id.ulLibraryValue, 5u);
        link.GetDeviceIdentity(&id, 0);
        EXPECT_EQ(id.ulLibraryValue, 5u);
        std::vector<int> kinds;
        EXPECT_EQ(link.AppendDefaultRenderKind(kinds), std::vector<int>{1});
        // The listen sources are there: line-in runs.
        EXPECT_EQ(link.SetListenToDevice(3, 1), 1);
        EXPECT_EQ(vf::CallsTo("RunListen2Device").size(), 1u);
        EXPECT_EQ(link.SetListenToDevice(5, 0), 1);
    });
}

TEST_F(DeviceListTest, LastEffectNameChoosesTheCurrentDevice) {
    for (int active : {1, 0}) {
        SCOPED_TRACE(active);
        // Both passes share one simulated driver, so without this reset the second would add its
        // endpoints to those of the first.
        vf::Reset();
        vf::AddEndpoint(0, 1, 1, 1);
        vf::AddEndpoint(0, 2, 7, active ? 1 : 3);
        Usable(1);
        Usable(2);
        Default(1);
        vf::AddGet(1, u"GetDeviceFriendlyName", u"Desk Speakers");
        // The stored name is matched by its prefix: "HeadPhoneEQ" leads to the headphone. It has
        // to be in the settings before the link builds its list.
        prepare = [](CVistaroApp& app) { app.GetSettings()->m_strLastAPOName = u"HeadPhoneEQ"; };
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            // In state 3 the remembered headphone is passed over and the default speaker becomes
            // current. Its friendly name then goes into the settings.
            EXPECT_EQ(link.GetCurrentDeviceName(), active ? u"HeadPhone" : u"Speaker");
            if (!active) {
                EXPECT_EQ(GetVistaroApp()->GetSettings()->m_strAudioDevice, u"Desk Speakers");
            }
            // A label only once a panel selected the endpoint.
            EXPECT_EQ(link.GetDeviceLabel(u"HeadPhone"), u"HeadPhoneVol");
            EXPECT_EQ(link.GetDeviceLabel(u"Nothing"), u"");
            // The answer tells whether the current device changed: from headphone to speaker gives
            // 1, while in the second pass the speaker is current already and gives 0. The label is
            // taken over in both cases.
            EXPECT_EQ(link.SelectDeviceByName(u"SpeakerEQ"), active ? 1 : 0);
            EXPECT_EQ(link.GetDeviceLabel(u"Speaker"), u"SpeakerEQ");
        });
    }
}

TEST_F(DeviceListTest, UsableCountAndTheJackEmptyFlag) {
    vf::AddEndpoint(0, 1, 7, 4);
    Usable(1);
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.CountUsableDevices(), 0);
        EXPECT_EQ(link.IsJackEmpty(), 1);
        EXPECT_EQ(link.IsReady(), 0);
    });
    // The headphone from the first part is still there, so two endpoints are now in state 4. The
    // usable count stays 0 but the flag drops, so the flag cannot be derived from the count alone.
    vf::AddEndpoint(1, 2, 2, 4);
    Usable(2);
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.CountUsableDevices(), 0);
        EXPECT_EQ(link.IsJackEmpty(), 0);
    });
}

TEST_F(DeviceListTest, KindTables) {
    WithLink([&](CDriverInstance& link) {
        // The longer name must win in a prefix match: "SpeakerQuarterVolume" is 12 although it
        // also starts with "Speaker", and "SPDIFInRCAVolume" is 11, not 104. The exact match
        // allows no suffix, and both respect case.
        const struct {
            const char16_t* text;
            int prefix;
            int exact;
        } cases[] = {{u"SpeakerQuarterVolume", 12, -1},
                     {u"SpeakerEQ", 1, -1},
                     {u"SPDIFInRCAVolume", 11, -1},
                     {u"SPDIFInVolume", 104, -1},
                     {u"SPDIFIn", 104, 104},
                     {u"HeadPhone", 7, 7},
                     {u"AuxIn", -1, -1},
                     {u"speaker", -1, -1}};
        for (const auto& c : cases) {
            EXPECT_EQ(link.KindFromPrefix(c.text), c.prefix) << hx::test::Narrow(c.text);
            EXPECT_EQ(link.KindFromName(c.text), c.exact) << hx::test::Narrow(c.text);
        }
        EXPECT_EQ(link.KindName(104), u"SPDIFIn");
        EXPECT_EQ(link.KindName(5), u"Unknown");
    });
}

TEST_F(DeviceListTest, ChannelProbeStoresTheFirstAnswerAndRetriesWhenNoneCame) {
    vf::AddEndpoint(0, 1, 1, 1);
    Usable(1);
    Default(1);
    vf::PropertyRule two;
    // The rule is built here but handed to the driver further down, so the first two queries find
    // no supported format.
    two.endpoint = 1;
    two.name = u"IsSupportFormat";
    two.argsPrefix = {2, 0, 16, 0, 0x44, 0xAC, 0, 0};
    two.text = u"1";
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        EXPECT_EQ(link.GetMaxChannels(1), 0);
        auto probes = [] {
            size_t n = 0;
            for (auto& c : vf::CallsTo("PropertyControl"))
                n += c.name == u"IsSupportFormat";
            return n;
        };
        // One query without an answer costs four probes. The 0 is not stored, so the second query
        // probes again and the count reaches 8.
        EXPECT_EQ(probes(), 4u);
        EXPECT_EQ(link.GetMaxChannels(1), 0);
        EXPECT_EQ(probes(), 8u);
        vf::State().rules.push_back(two);
        EXPECT_EQ(link.GetMaxChannels(1), 2);
        // The third query brings the count to 12 and stores 2. This fourth one is answered from
        // the stored value, so the count stays there.
        EXPECT_EQ(link.GetMaxChannels(0), 2);
        EXPECT_EQ(probes(), 12u);
    });
}

TEST_F(DeviceListTest, WindowsXpMicrophonesBoostAndAgc) {
    vf::AddEndpoint(1, 1, 2, 1);
    vf::AddEndpoint(1, 2, 10, 1);
    Usable(1, u"usb\\vid_1&pid_2");
    Usable(2, u"hdaudio\\func_01");
    for (ULONG e : {1u, 2u}) {
        vf::AddGet(e, u"BoostControl", u"1");
        vf::AddGet(e, u"AGCControl", u"1");
    }
    // The flag and the library under the xp folder go together, and both must be in place before
    // the link starts.
    prepare = [](CVistaroApp& app) { app.m_bVista = FALSE; };
    Install("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        auto list = link.GetDeviceListCopy();
        ASSERT_EQ(list.size(), 2u);
        // The driver answers 1 to both controls on both microphones, so the difference comes from
        // the device id: the usb one is given AGC alone and the hdaudio one boost alone.
        EXPECT_EQ(list[0].nBoost, 0);
        EXPECT_EQ(list[0].nAGC, 1);
        EXPECT_EQ(list[1].nBoost, 1);
        EXPECT_EQ(list[1].nAGC, 0);
    });
}

TEST_F(DeviceListTest, SettingTheDefaultAnswersWhetherTheKindIsDefaultAfterwards) {
    vf::AddEndpoint(0, 1, 1, 1);
    vf::AddEndpoint(0, 2, 12, 1);
    Usable(1);
    Usable(2);
    Default(2);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // The refresh makes driver calls of its own; clearing them lets the next checks count just
        // those made by setting the default.
        vf::ClearCalls();
        EXPECT_EQ(link.SetDefaultRenderByName(u"SpeakerQuarter"), 1);  // already
        EXPECT_TRUE(vf::CallsTo("PropertyControl").empty());
        EXPECT_EQ(link.SetDefaultRenderByName(u"HeadPhone"), 0);  // no such endpoint
        EXPECT_EQ(link.SetDefaultRenderByName(u"MicIn"), 0);      // not a render kind
        vf::State().defaultSetResult = 5;
        EXPECT_EQ(link.SetDefaultRenderByName(u"Speaker"), 0);  // the set failed
        // The count of one also proves that the two refused names above never reached the driver,
        // and that a failed set is not followed by a second call.
        EXPECT_EQ(vf::CallsTo("PropertyControl").size(), 1u);
        vf::State().defaultSetResult = 0;
        EXPECT_EQ(link.SetDefaultRenderByName(u"Speaker"), 1);
        auto sets = vf::CallsTo("PropertyControl");
        // One failed call plus two from the successful set. The pair must go out in this order,
        // with 0 and then 2 as the leading integer.
        ASSERT_EQ(sets.size(), 3u);
        EXPECT_EQ(IntAt(sets[1].args), 0);
        EXPECT_EQ(IntAt(sets[2].args), 2);
        EXPECT_EQ(link.GetDefaultRenderName(), u"Speaker");
    });
}

}  // namespace
