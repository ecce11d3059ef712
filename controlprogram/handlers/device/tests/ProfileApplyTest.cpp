// Applying profiles and the factory default through the scripted devices.
#include <gtest/gtest.h>

#include "controlprogram/core/tests/HandlerTestSupport.h"
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"
#include "controlprogram/handlers/device/tests/ProfileTestSupport.h"

using namespace profile_test;

namespace profile_apply_test {

// Applies profiles and the factory default to scripted devices and compares the property writes
// that reach each endpoint, in order. A test writes or reuses profile files, loads them into the
// handler, sets the device values that decide what counts as a difference, clears the call log and
// then selects a profile by name. The log is shared by all steps of a test, so it has to be empty
// before each step that is measured. Expected lists are built from the same property table that
// marks the switches, so a change to that table moves the expectation with it.
class ProfileApplyTest : public ProfileTest {
protected:
    // OutputTerminalTypeControl is marked as held per channel, which is why the tests address its
    // values through Channel(name, index).
    void SetUp() override {
        ProfileTest::SetUp();
        devices.MarkChannelled(u"OutputTerminalTypeControl");
    }
    // The resets of every switch of a kind bit, as the library sees them.
    static std::vector<std::string> Resets(int bit) {
        std::vector<std::string> out;
        // Table order is kept, and the tests compare whole lists, so the order of the resets is
        // checked along with their number. A row counts only if it is a switch and also belongs to
        // the given kind.
        for (const ProfilePropertyRow& r : ProfilePropertyTable)
            if ((r.flags & kProfileSwitch) && (r.kinds & bit))
                out.push_back(Name(r.name) + "=0");
        return out;
    }
    static std::string Name(const std::u16string& n) {
        // The virtual surround switches travel under the descriptor property.
        return n == u"EnableVirtualSurroundEffect" ? "VirtualSurroundEffectControl"
                                                   : effect_test::Narrow(n);
    }
    // rfind with position 0 can match only at the start, so this drops the entries that begin with
    // prefix and keeps the order of the rest. Used on both sides of a comparison, it takes the
    // virtual surround writes out of it.
    static std::vector<std::string> Without(std::vector<std::string> v, const std::string& prefix) {
        std::erase_if(v, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        return v;
    }
    // Skips the n resets that come first, without looking at them. A log shorter than n gives an
    // empty list, so the comparison fails with a readable difference instead of stepping past the
    // end.
    static std::vector<std::string> After(const std::vector<std::string>& v, size_t n) {
        return n <= v.size() ? std::vector<std::string>(v.begin() + long(n), v.end())
                             : std::vector<std::string>{};
    }
    // PM_REMOVE takes the counted messages off the queue, so a later call counts only those posted
    // since.
    static int Posted(HWND window, UINT message) {
        int n = 0;
        MSG msg;
        while (PeekMessageW(&msg, window, message, message, PM_REMOVE))
            ++n;
        return n;
    }
};

// Gives the endpoint a 0 for every switch in the table, whatever kind the row belongs to.
void AllSwitchesOff(effect_test::ScriptedDevices& d, ULONG endpoint) {
    for (const ProfilePropertyRow& r : ProfilePropertyTable)
        if (r.flags & kProfileSwitch)
            d.Set(endpoint, r.name, 0);
}

TEST_F(ProfileApplyTest, SwitchesAreResetAndOnlyDifferencesWritten) {
    AddDevices();
    Write(
        "ProgramData/Vistaro/Profile/Speaker/Fmt.profile",
        "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerEQ\">"
        "<Property Name=\"Enable_EQ_GFX\" Value=\"1\"/><Property Name=\"EQ_Slider1\" Value=\"3\"/>"
        "<Property Name=\"DevSampleRateControl\" Value=\"44100\"/>"
        "<Property Name=\"DevBitDepthControl\" Value=\"24\"/></ApoEffect></Endpoint></Profile>");
    Write("ProgramData/Vistaro/Profile/Speaker/Rate.profile",
          "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><Property "
          "Name=\"DevSampleRateControl\" Value=\"96000\"/></Endpoint></Profile>");
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        const std::u16string data = app.m_strDataFolder + u"Profile\\Speaker\\";
        // A loaded file is selected later by folder and file name joined with an underscore:
        // Profile\Speaker\Game.profile becomes Speaker_Game.
        for (const char16_t* n : {u"Game", u"Fmt", u"Rate"})
            ASSERT_EQ(h.LoadProfile(data + n + u".profile", 0), 1);
        for (ULONG e : {kSpeaker, kHeadPhone, kQuarter}) {
            // Has to come before Enable_EQ_GFX is set to 1, since that is itself one of the
            // switches and would be cleared again.
            AllSwitchesOff(devices, e);
            devices.Set(e, u"Enable_EQ_GFX", 1);
            devices.Set(e, u"EQ_Slider1", 3);
            devices.Set(e, u"DevSampleRateControl", 48000);
            devices.Set(e, u"DevBitDepthControl", 16);
            devices.Set(e, u"DevChannelNumControl", 6);
        }
        // A name that no loaded profile has is refused with 0. Both attempts come before
        // ClearCalls, so the log measured below starts with the first real selection.
        EXPECT_EQ(h.SelectProfile(u"Nothing"), 0);
        EXPECT_EQ(h.SelectProfile(u"UserDefine$"), 0);
        ClearCalls();
        // Equal to the device: the switches go off and the one the profile holds comes back.
        EXPECT_EQ(h.SelectProfile(u"Speaker_Game"), 1);
        std::vector<std::string> expected = Resets(kMaskSpeaker);
        expected.push_back("Enable_EQ_GFX=1");
        EXPECT_EQ(Without(SetsOn(kSpeaker), "VirtualSurroundEffectControl"),
                  Without(expected, "VirtualSurroundEffectControl"));
        // The headphone holds the same values as the speaker, but only the current device may be
        // written.
        EXPECT_TRUE(SetsOn(kHeadPhone).empty());
        EXPECT_EQ(h.GetCurrentProfileName(), u"Speaker_Game");
        ClearCalls();
        // Selecting the current profile again succeeds without a single write, not even the
        // resets.
        EXPECT_EQ(h.SelectProfile(u"Speaker_Game"), 1) << "already current";
        EXPECT_TRUE(SetsOn(kSpeaker).empty());
        // Rate and depth: each at once, then one format value with the device's channel count.
        const size_t resets = Resets(kMaskSpeaker).size();
        // The log was just found empty, so it needs no clearing here. EQ_Slider1 is 3 in both the
        // profile and the device and is therefore absent from the writes. Enable_EQ_GFX is also
        // equal at the start, but the resets have turned it off, so it is written again. The 6 in
        // the format value comes from the device, as the profile names no channel count.
        EXPECT_EQ(h.SelectProfile(u"Speaker_Fmt"), 1);
        EXPECT_EQ(
            After(SetsOn(kSpeaker), resets),
            (std::vector<std::string>{"Enable_EQ_GFX=1", "DevSampleRateControl=44100",
                                      "DevBitDepthControl=24", "DevFormatControl=44100,24,6"}));
        ClearCalls();
        // The previous profile left the rate at 44100. When a profile holds a single format value,
        // the closing format step repeats it under its own property, so 96000 is expected twice
        // and no DevFormatControl.
        devices.Set(kSpeaker, u"DevSampleRateControl", 48000);
        EXPECT_EQ(h.SelectProfile(u"Speaker_Rate"), 1);
        EXPECT_EQ(
            After(SetsOn(kSpeaker), resets),
            (std::vector<std::string>{"DevSampleRateControl=96000", "DevSampleRateControl=96000"}));
    });
}

TEST_F(ProfileApplyTest, OtherKindsAreSkippedAndSPDIFTakesTwoChannels) {
    AddDevices(kHeadPhone);
    AddDevice(4, 4, 0, kEQ);
    // Keeps the headphone as the default render device for the first half of the test.
    devices.Set(4, u"DefaultDeviceControl", 0);
    Write("ProgramData/Vistaro/Profile/SPDIFOut/Ch.profile",
          "<Profile><Endpoint Name=\"SPDIF\" DataFlow=\"Out\"><Property "
          "Name=\"DevChannelNumControl\" Value=\"6\"/></Endpoint></Profile>");
    Write("ProgramData/Vistaro/Profile/SPDIFOut/Two.profile",
          "<Profile><Endpoint Name=\"SPDIF\" DataFlow=\"Out\"><Property "
          "Name=\"DevChannelNumControl\" Value=\"6\"/><Property Name=\"DevBitDepthControl\" "
          "Value=\"24\"/></Endpoint></Profile>");
    WithProgram([&](CVistaroApp& app, CDriverInstance* link) {
        CPanelProfileHandler h;
        ASSERT_EQ(h.LoadProfile(app.m_strDataFolder + u"Profile\\Speaker\\Game.profile", 0), 1);
        for (const char16_t* n : {u"Ch", u"Two"})
            ASSERT_EQ(
                h.LoadProfile(app.m_strDataFolder + u"Profile\\SPDIFOut\\" + n + u".profile", 0),
                1);
        ClearCalls();
        // The current device is the headphone, so a speaker profile has nothing to give it. The
        // selection still succeeds, resets the headphone's switches and becomes the current
        // profile; Enable_EQ_GFX=1 must not follow.
        EXPECT_EQ(h.SelectProfile(u"Speaker_Game"), 1);
        EXPECT_TRUE(SetsOn(kSpeaker).empty());
        EXPECT_EQ(Without(SetsOn(kHeadPhone), "VirtualSurroundEffectControl"),
                  Without(Resets(kMaskHeadPhone), "VirtualSurroundEffectControl"));
        EXPECT_EQ(h.GetCurrentProfileName(), u"Speaker_Game");
        // The S/PDIF output as default render device.
        devices.Set(kHeadPhone, u"DefaultDeviceControl", 0);
        devices.Set(4, u"DefaultDeviceControl", 1);
        // The link has to look up the defaults again before it names the new device; the assertion
        // below makes sure that the rest runs against the S/PDIF output.
        link->RefreshDefaultDevices();
        ASSERT_EQ(link->GetDefaultRenderName(), u"SPDIFOut");
        devices.Set(4, u"DevChannelNumControl", 2);
        devices.Set(4, u"DevSampleRateControl", 48000);
        devices.Set(4, u"DevBitDepthControl", 16);
        const size_t resets = Resets(kMaskSPDIFOut).size();
        ClearCalls();
        // The profile's 6 is written as it stands, and then the closing format step puts the
        // output on 2 channels.
        EXPECT_EQ(h.SelectProfile(u"SPDIFOut_Ch"), 1);
        EXPECT_EQ(After(SetsOn(4), resets),
                  (std::vector<std::string>{"DevChannelNumControl=6", "DevChannelNumControl=2"}));
        ClearCalls();
        // Sets the device back to 2, so that the profile's 6 is a difference again.
        devices.Set(4, u"DevChannelNumControl", 2);
        EXPECT_EQ(h.SelectProfile(u"SPDIFOut_Two"), 1);
        // With a second format value the closing step becomes one DevFormatControl: 48000 from the
        // device, 24 from the profile and 2 channels in place of the profile's 6.
        EXPECT_EQ(After(SetsOn(4), resets),
                  (std::vector<std::string>{"DevChannelNumControl=6", "DevBitDepthControl=24",
                                            "DevFormatControl=48000,24,2"}));
    });
}

TEST_F(ProfileApplyTest, DefaultDeviceValuesPostTheDeviceChange) {
    AddDevices(kHeadPhone);
    AddDevice(5, 2, 1, 0);
    // Starts at 0 so that the factory default's 1 is a difference and gets written.
    devices.Set(5, u"DefaultDeviceControl", 0);
    Write("ProgramData/Vistaro/Profile/HeadPhone/Def.profile",
          "<Profile><Endpoint Name=\"Headphone\" DataFlow=\"Out\"><Property "
          "Name=\"DefaultDeviceControl\" Value=\"1\"/></Endpoint></Profile>");
    Write("Program Files/Vistaro/FactoryDefault.xml",
          "<Profile><Endpoint Name=\"Mic\" DataFlow=\"In\"><Property Name=\"DefaultDeviceControl\" "
          "Value=\"1\"/></Endpoint></Profile>");
    WithProgram([&](CVistaroApp& app, CDriverInstance* link) {
        auto* owned = new CPanelProfileHandler;  // the dialog releases it
        CPanelProfileHandler& h = *owned;
        // The handler needs a window here, because the device change is reported as a message
        // posted to its dialog.
        CxSkinDialog* host = handler_test::OpenSkinnedDialog(owned);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(h.LoadProfile(app.m_strDataFolder + u"Profile\\HeadPhone\\Def.profile", 0), 1);
        ASSERT_EQ(link->GetCurrentDeviceName(), u"HeadPhone");
        // The link is not refreshed after this, so the headphone stays the current device while
        // its default value differs from the profile's 1.
        devices.Set(kHeadPhone, u"DefaultDeviceControl", 0);  // another device took it since
        devices.Set(kHeadPhone,
                    effect_test::ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0), 2);
        ClearCalls();
        EXPECT_EQ(h.SelectProfile(u"HeadPhone_Def"), 1);
        EXPECT_EQ(Without(SetsOn(kHeadPhone), "VirtualSurroundEffectControl"),
                  Without(Resets(kMaskHeadPhone), "VirtualSurroundEffectControl"))
            << "a device with terminals changes its default through them";
        EXPECT_EQ(Posted(host->m_hWnd, 1129), 0);
        // Without the terminal value the same profile has to write the default directly and post
        // the message.
        devices.Remove(kHeadPhone,
                       effect_test::ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0));
        // The profile is still current and would otherwise be skipped without any writes.
        h.ClearCurrentProfileName();
        ClearCalls();
        EXPECT_EQ(h.SelectProfile(u"HeadPhone_Def"), 1);
        EXPECT_EQ(SetsOn(kHeadPhone).back(), "DefaultDeviceControl=1");
        EXPECT_EQ(Posted(host->m_hWnd, 1129), 1);
        // A capture default from the factory default (no terminals: one pass).
        ClearCalls();
        // The list is compared whole: the capture device gets this one write and no switch resets.
        EXPECT_EQ(h.ApplyFactoryDefault(), 1);
        EXPECT_EQ(SetsOn(5), (std::vector<std::string>{"DefaultDeviceControl=1"}));
        EXPECT_EQ(Posted(host->m_hWnd, 1129), 1);
        // Closing the dialog also releases the handler, so h must not be used after this.
        handler_test::CloseSkinnedDialog(host);
    });
}

TEST_F(ProfileApplyTest, FactoryDefaultRunsOncePerTerminalAndRestoresOne) {
    AddDevices();
    AddDevice(6, 9, 0, 0);  // an HDMI output
    // The HDMI output is present but not the default, and it gets no terminal value.
    devices.Set(6, u"DefaultDeviceControl", 0);
    WithProgram([&](CVistaroApp& app, CDriverInstance*) {
        CPanelProfileHandler h;
        ASSERT_EQ(h.LoadProfile(app.m_strDataFolder + u"Profile\\Speaker\\Game.profile", 0), 1);
        const std::u16string terminal =
            effect_test::ScriptedDevices::Channel(u"OutputTerminalTypeControl", 0);
        devices.Set(kSpeaker, terminal, 1);
        devices.Set(kSpeaker,
                    effect_test::ScriptedDevices::Channel(u"OutputTerminalTypeControl", 2), 3);
        // Both endpoints start away from the factory values, so that the checks on EQ and rate
        // below can tell that each pass wrote its own device.
        for (ULONG e : {kSpeaker, kHeadPhone}) {
            devices.Set(e, u"Enable_EQ_GFX", 1);
            devices.Set(e, u"DevSampleRateControl", 48000);
        }
        ClearCalls();
        EXPECT_EQ(h.ApplyFactoryDefault(), 1);
        std::vector<std::string> terminals, defaults;
        // Only the speaker endpoint's log is read: the switch to the headphone, terminal 2, is
        // written there as well.
        for (const std::string& s : SetsOn(kSpeaker)) {
            if (s.rfind("OutputTerminalTypeControl", 0) == 0)
                terminals.push_back(s);
            if (s.rfind("DefaultDeviceControl", 0) == 0)
                defaults.push_back(s);
        }
        // The output defaults of the setting panel first (speaker), then speaker, headphone
        // and back to the headphone's terminal: the HDMI default of the document has no
        // terminal and is passed over.
        EXPECT_EQ(terminals, (std::vector<std::string>{"OutputTerminalTypeControl=1",
                                                       "OutputTerminalTypeControl=1",
                                                       "OutputTerminalTypeControl=2",
                                                       "OutputTerminalTypeControl=2"}));
        EXPECT_EQ(defaults.size(), 2u);
        // Two loads met three render defaults each; two were taken by the restore.
        EXPECT_EQ(h.GetDefaultDeviceKinds(), (std::vector<int>{1, 7, 9, 1}));
        EXPECT_EQ(devices.Value(kSpeaker, u"Enable_EQ_GFX"), 0);
        EXPECT_EQ(devices.Value(kHeadPhone, u"DevSampleRateControl"), 44100);
        // The factory default's format values do not reach the next profile.
        ClearCalls();
        EXPECT_EQ(h.SelectProfile(u"Speaker_Game"), 1);
        // The prefix "Dev" covers the rate, depth, channel and format properties but not
        // DefaultDeviceControl, which starts with "Def".
        for (const std::string& s : SetsOn(kSpeaker))
            EXPECT_EQ(s.rfind("Dev", 0), std::string::npos) << s;
        // Without a terminal the restore goes back to where the device was.
        devices.Set(kSpeaker, terminal, 2);
        devices.Set(kSpeaker,
                    effect_test::ScriptedDevices::Channel(u"OutputTerminalTypeControl", 2), 1);
        Write("Program Files/Vistaro/FactoryDefault.xml", "<Profile/>");
        ClearCalls();
        // A document without any endpoints still counts as applied, and the restore still runs:
        // the last write is the 2 that the terminal held before. Only a file that is not there
        // gives 0.
        EXPECT_EQ(h.ApplyFactoryDefault(), 1);
        EXPECT_EQ(SetsOn(kSpeaker).back(), "OutputTerminalTypeControl=2");
        std::filesystem::remove(Host("Program Files/Vistaro/FactoryDefault.xml"));
        EXPECT_EQ(h.ApplyFactoryDefault(), 0);
    });
}

}  // namespace profile_apply_test
