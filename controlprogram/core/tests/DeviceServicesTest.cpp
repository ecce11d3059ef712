/*
 * Checks the services built on the device list: feature queries by key, the writing of default
 * settings, test sounds, listening to an input, and the ASIO panel lookup. Each test gives its
 * endpoints a feature string or device id, starts a link and refreshes the list, then compares the
 * answers and the calls recorded by the simulated driver. Default settings are written through a
 * shared table of callbacks, which the test replaces with ones that log their order. That log and
 * the worker's calls are read after WithLink, when the link has ended and its thread with it.
 */
#include <afxthread.h>
#include <gtest/gtest.h>

#include "controlprogram/core/tests/DriverFixture.h"

namespace {

class DeviceServicesTest : public DriverTest {};

TEST_F(DeviceServicesTest, SupportKeysFollowTheFeatureTable) {
    vf::AddEndpoint(0, 1, 1, 1);   // Speaker: EQ, FlexBass, PLIIx bit, 2 channels only
    vf::AddEndpoint(0, 2, 12, 1);  // SpeakerQuarter: no EQ
    vf::AddEndpoint(0, 3, 7, 1);   // HeadPhone: FlexBass and pitch shifter bits
    vf::AddEndpoint(1, 4, 2, 1);   // MicIn karaoke
    vf::AddEndpoint(1, 5, 10, 1);  // DesktopMic magic voice only
    // The first word is 12, or 0x8 for FlexBass plus 0x4 for EQ. The headphone's 0x2008 has the
    // same 0x8.
    Usable(1, u"id", u"12,0,0,0,8,0,1");
    Usable(2, u"id", u"0,0,0,0,0,0,0");
    Usable(3, u"id", u"8200,0,0,0,0,0,0");  // 0x2008
    Usable(4, u"id", u"163840,0,0,0,0,0,0");  // 0x28000
    Usable(5, u"id", u"131072,0,0,0,0,0,0");  // 0x20000
    Default(1);
    vf::PropertyRule twoChannels;
    twoChannels.endpoint = 1;
    twoChannels.name = u"IsSupportFormat";
    twoChannels.argsPrefix.assign(2, 0);  // {2, 0}, filled in place (g++ 12 at -O3)
    twoChannels.argsPrefix[0] = 2;
    twoChannels.text.assign(1, u'1');
    vf::State().rules.push_back(twoChannels);
    vf::AddGet(2, u"OutputTerminalTypeControl", u"3");
    // Both endpoints report the same GUID, with braces here and without them on endpoint 2. The
    // table below expects 1 for the speaker and 0 for the quarter speaker.
    vf::AddGet(1, u"VirtualSurroundEffectControl", u"{D0456018-89C4-4D6E-8134-D45F4A711CC1}");
    vf::AddGet(2, u"VirtualSurroundEffectControl", u"D0456018-89C4-4D6E-8134-D45F4A711CC1");
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        // A key is a device name followed by a feature; without a name, as in "EQ" or "Vol", it is
        // asked of the current device, here the speaker. Answers are not all 0 or 1: "SpeakerEQ"
        // gives the feature bit itself, 4. A set bit is not enough either: the headphone has the
        // FlexBass bit and still gets 0. An unknown feature, a bare device name and a device that
        // is not present give 0.
        const struct {
            const char16_t* key;
            int answer;
        } cases[] = {
            {u"SpeakerQuarterEQ", 0},
            {u"SpeakerEQ", 4},
            {u"EQ", 4},
            {u"MicInKaraoke", 1},
            {u"DesktopMicKaraoke", 0},
            {u"DesktopMicAurelMagicVoice", 1},
            {u"MicInAurelMagicVoice", 0},
            {u"HeadPhoneFlexBass", 0},
            {u"HeadPhoneAurelChorale", 1},
            {u"SpeakerAurelChorale", 0},
            {u"MicInAurelChorale", 0},
            {u"SpeakerFlexBass", 1},
            {u"SpeakerDolbyPLIIx", 0},
            {u"SpeakerQuarterSetting", 1},
            {u"SpeakerSetting", 0},
            {u"HeadPhoneSetting", 1},
            {u"MicInSetting", 0},
            {u"SpeakerEX", 1},
            {u"SpeakerNothing", 0},
            {u"Speaker", 0},
            {u"Vol", 1},
            {u"VirtualDolbyHPVS", 1},
            {u"SpeakerQuarterVirtualDolbyHPVS", 0},
            {u"VirtualDolbyHPV2", 0},
            {u"AuxInVol", 0},
        };
        for (const auto& c : cases)
            EXPECT_EQ(link.IsSupported(c.key), c.answer) << hx::test::Narrow(c.key);
        EXPECT_EQ(link.GetMaxChannels(1), 2);
        // The engine query asked for 2048 bytes of the sub-property.
        bool sawEngine = false;
        // Each engine query overwrites the flag, so the last one recorded decides. The two
        // integers are read at byte offsets 0 and 4 of its arguments.
        for (auto& c : vf::CallsTo("PropertyControl"))
            if (c.name == u"VirtualSurroundEffectControl")
                sawEngine = IntAt(c.args, 0) == 1 && IntAt(c.args, 4) == -1;
        EXPECT_TRUE(sawEngine);
    });
    // The endpoints and rules stay as they were and just the system flag changes, so "SpeakerEX"
    // going from 1 to 0 depends on that flag.
    prepare = [](CVistaroApp& app) { app.m_bVista = FALSE; };
    Install("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK);
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        EXPECT_EQ(link.IsSupported(u"SpeakerEX"), 0);
    });
    EXPECT_EQ(vf::State().violations, 0);
}

TEST_F(DeviceServicesTest, DefaultWritersRunInOrderAndTheWorkerReadsOnce) {
    vf::AddEndpoint(0, 1, 1, 1);
    vf::AddEndpoint(1, 2, 2, 1);
    Usable(1, u"id", u"7,0,0,0,0,0,0");       // Virtual, EM, EQ
    Usable(2, u"id", u"231424,0,0,0,0,0,0");  // 0x38800: AEC, magic voice, echo
    Default(1);
    // The callbacks below hold a reference to this log, so it is declared before the link and
    // outlives the worker that may write to it.
    std::vector<std::string> log;
    auto& writers = GetDefaultSettingWriters();
    for (const char* f : {"Virtual", "Karaoke", "Setting", "EQ", "EM", "AEC", "Boost"}) {
        std::u16string key;
        for (const char* p = f; *p; ++p)
            key.push_back(char16_t(*p));
        // The feature name is captured by value, since the loop variable changes; it points to a
        // literal and stays valid.
        writers.byFeature[key] = [&log, f](int kind) {
            log.push_back(std::string(f) + ":" + std::to_string(kind));
        };
    }
    // The microphone's karaoke setting has a writer of its own with two extra values. The general
    // "Karaoke" writer is registered too, and its absence from the log shows that it was not used
    // for this device.
    writers.micInKaraoke = [&](int kind, int a, int b) {
        log.push_back("MicInKaraoke:" + std::to_string(kind) + ":" + std::to_string(a) + ":" +
                      std::to_string(b));
    };
    WithLink([&](CDriverInstance& link) {
        link.RefreshDeviceList();
        CWinThread* worker = link.InitDefaultSettings();
        ASSERT_NE(worker, nullptr);
        // The link's destructor waits for the worker; nothing to do here.
    });
    // The word 7 gives the speaker three writers, with EQ before EM. The microphone follows,
    // karaoke before AEC. "Setting" and "Boost" are registered but must not run for these devices.
    const std::vector<std::string> expected = {"Virtual:1", "EQ:1", "EM:1", "MicInKaraoke:2:1:0",
                                               "AEC:2"};
    EXPECT_EQ(log, expected);
    size_t reads = 0;
    for (auto& c : vf::CallsTo("PropertyControl"))
        if (c.name == u"GetDirectXVer") {
            ++reads;
            // The version query concerns no endpoint, so its identity record has kind 0.
            EXPECT_EQ(c.identity.nKind, 0);
        }
    EXPECT_EQ(reads, 1u);
}

TEST_F(DeviceServicesTest, TestSoundMasksAndListening) {
    vf::AddEndpoint(0, 1, 1, 1);
    vf::AddEndpoint(1, 2, 2, 1);
    vf::AddEndpoint(1, 3, 5, 1);
    Usable(1);
    Usable(2);
    Usable(3);
    Default(1);
    // Both inputs are marked as listening before the link starts, so that the restore further down
    // has two candidates.
    prepare = [](CVistaroApp& app) {
        app.GetSettings()->m_nMicInListenToDevice = 1;
        app.GetSettings()->m_nAuxInListenToDevice = 1;
    };
    WithLink([&](CDriverInstance& link) {
        EXPECT_EQ(link.PlayChannelTestSound(u"t.wav", 5), 0);  // no current device yet
        link.RefreshDeviceList();
        EXPECT_EQ(link.PlayChannelTestSound(u"t.wav", 5), 1);
        EXPECT_EQ(link.PlayChannelTestSound(u"t.wav", 9), 1);
        auto plays = vf::CallsTo("PlayTestSound");
        ASSERT_EQ(plays.size(), 2u);
        // The mask is looked up, not shifted by the channel number: 5 gives 0x8 and 9 gives 0x1.
        EXPECT_EQ(plays[0].mask, 0x8u);
        EXPECT_EQ(plays[1].mask, 0x1u);
        EXPECT_EQ(plays[0].identity.ulLibraryValue, 1u);
        EXPECT_EQ(link.StopChannelTestSound(), 1);
        // A nonzero library result is turned into the answer 0.
        vf::State().testSoundResult = 3;
        EXPECT_EQ(link.CloseChannelTestSound(), 0);

        // Without this the recorded play and stop calls would still be listed, and the check for
        // an empty call order would fail.
        vf::ClearCalls();
        EXPECT_EQ(link.SetListenToDevice(3, 1), 0);  // no line-in source
        EXPECT_TRUE(vf::CallOrder().empty());
        link.RestoreListenToDevice();  // the microphone only; "AuxIn" is no kind name
        auto runs = vf::CallsTo("RunListen2Device");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].identity.ulLibraryValue, 2u);
        // Running: a second enable only stops; a failing run answers 0.
        vf::State().listenResult = 1;
        EXPECT_EQ(link.SetListenToDevice(2, 1), 0);
        vf::State().listenResult = 0;
        link.StopAllListenToDevice(1);
    });
}

TEST_F(DeviceServicesTest, AsioPanelLookup) {
    // A section is named by the vendor and device numbers, four hex digits each, joined in upper
    // case. The second section has a value that cannot be read as a GUID.
    Write("Program Files/Vistaro/ASIO.ini",
          "[1A2BC3D4]\r\nGUID=11112222-3333-4444-5555-666677778888\r\n"
          "[ABCD0012]\r\nGUID=not a guid\r\n");
    // "vid_1a2b" and "pid_c3d4" give the section 1A2BC3D4, and an hdaudio id gives the same from
    // "ven_" and "dev_". The text is returned just as the file has it, even "not a guid", but a
    // panel is shown for a readable GUID alone.
    const struct {
        const char16_t* id;
        const char16_t* guid;
        bool shown;
    } cases[] = {
        {u"usb\\vid_1a2b&pid_c3d4&mi_00", u"11112222-3333-4444-5555-666677778888", true},
        {u"hdaudio\\ven_1A2B&dev_C3D4", u"11112222-3333-4444-5555-666677778888", true},
        {u"USB\\VID_1A2B&PID_C3D4", u"", false},  // upper-case prefixes are not found
        {u"usb\\vid_abcd&pid_0012", u"not a guid", false},
        {u"usb\\pid_c3d4&vid_1a", u"", false},  // fewer than four characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hx::test::Narrow(c.id));
        // ASIO.ini was written once and serves all cases; the simulated driver is cleared so that
        // each case sees one endpoint and its own calls.
        vf::Reset();
        vf::AddEndpoint(0, 1, 1, 1);
        Usable(1, c.id);
        Default(1);
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            EXPECT_EQ(link.GetAsioPanelGuid(), c.guid);
            link.ShowAsioPanel();
        });
        auto shows = vf::CallsTo("ShowAsioPanel");
        EXPECT_EQ(shows.size(), c.shown ? 1u : 0u);
        // The count check above does not end the test when it fails, so the list is tested before
        // its first element is read.
        if (c.shown && !shows.empty()) {
            EXPECT_EQ(shows[0].guid.Data1, 0x11112222u);
        }
    }
}

}  // namespace
