// winmm's mixers over the simulated computer's audio devices: lines and controls found as a
// program finds them, values read and set per channel and as one, the change messages to the
// callback window for a program's and for the device's own changes, and the records checked.
#include <hxuser.h>
#include <hxwinmm.h>

#include "Win32Fixture.h"

namespace mixer_test {

// The tests take the mixer messages off the queue with PeekMessageW and never dispatch them, so
// the window needs no handling of its own.
LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

// Builds the device that the tests measure against. The order matters: a line's place in
// destinations is the dwDestination a test asks for, so the speakers are 0 and the recording line
// is 1, and index 2 is the first bad one. The same volume record is copied into three lines, so a
// control must be looked up through its line and not by name.
HxMixerDevice Headset() {
    HxMixerControl volume;
    volume.name = u"Speaker Volume";
    volume.shortName = u"Volume";
    // One value for each channel, unequal on purpose: a read as one channel must answer 40000,
    // which a test could not tell from 30000 if both were the same.
    volume.values = {40000, 30000};
    HxMixerControl mute;
    mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    mute.name = u"Speaker Mute";
    mute.shortName = u"Mute";
    // A uniform control holds a single value for the whole line, so the tests set and read the
    // mute as {1} although the speakers have two channels.
    mute.uniform = true;
    mute.minimum = 0;
    mute.maximum = 1;
    HxMixerLine wave;
    wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    wave.name = u"Wave";
    wave.controls = {volume};
    // Component type, target type and channel count are left at the defaults of HxMixerLine;
    // LinesControlsAndValues expects these to be speakers, wave out and 2 channels.
    HxMixerLine speakers;
    speakers.name = u"Speakers";
    speakers.shortName = u"Speakers";
    speakers.controls = {volume, mute};
    speakers.sources = {wave};
    HxMixerLine record;
    record.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    record.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
    record.name = u"Recording Control";
    record.channels = 1;
    HxMixerLine mic;
    mic.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    mic.name = u"Microphone";
    mic.channels = 1;
    mic.controls = {volume};
    record.sources = {mic};
    HxMixerDevice d;
    d.name = u"HX-70 Gaming Headset";
    d.destinations = {speakers, record};
    return d;
}

// Gives each test one headset, reachable as mixer id 0, and a window that collects the change
// messages. Changes go in through winmm or through the Hx functions that play the device, and the
// tests compare what both sides then see.
class MixerTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // Clears windows and mixers before making new ones, so that the headset is the one device
        // and gets mixer id 0, which the tests pass to mixerOpen.
        HxResetWindows();
        HxResetMixers();
        // Version 5.1 build 2600 is Windows XP; TearDown takes the setting back with
        // HxResetSystemIdentity.
        HxSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, u"Service Pack 3");
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = u"HxMixerOwner";
        // A fatal failure in SetUp makes gtest skip the test body, but TearDown still runs.
        ASSERT_NE(RegisterClassExW(&wc), 0);
        // Created without WS_VISIBLE: the window serves as a message target and is not meant to be
        // shown.
        window_ = CreateWindowExW(0, u"HxMixerOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        device_ = HxMixerAddDevice(Headset());
        ASSERT_NE(device_, 0u);
    }
    // Undoes SetUp with the base class last, since the base was set up first.
    void TearDown() override {
        HxResetMixers();
        HxResetWindows();
        HxResetSystemIdentity();
        Win32Test::TearDown();
    }
    // The mixer calls take a handle or a mixer id in the same parameter, and the flags say which
    // it is. A value from here must go with MIXER_OBJECTF_HMIXER.
    HMIXEROBJ Obj(HMIXER h) { return reinterpret_cast<HMIXEROBJ>(h); }
    // The control of a type on the line of a component type.
    MIXERCONTROLW Find(HMIXER h, DWORD component, DWORD type, DWORD* lineChannels = nullptr) {
        // The search takes two steps: the component type gives the line and its id, then that id
        // and the control type give the control. Both use EXPECT, because gtest's fatal assertions
        // need a function returning void; after a failed lookup the caller still gets a record,
        // though not a useful one.
        MIXERLINEW line{};
        line.cbStruct = sizeof(line);
        line.dwComponentType = component;
        EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMRESULT(MMSYSERR_NOERROR));
        if (lineChannels)
            *lineChannels = line.cChannels;
        MIXERCONTROLW c{};
        MIXERLINECONTROLSW lc{};
        lc.cbStruct = sizeof(lc);
        lc.dwLineID = line.dwLineID;
        // With ONEBYTYPE the type is the search key and there is room for exactly one record, so
        // cControls is 1.
        lc.dwControlType = type;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof(c);
        lc.pamxctrl = &c;
        EXPECT_EQ(mixerGetLineControlsW(Obj(h), &lc,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
                  MMRESULT(MMSYSERR_NOERROR));
        return c;
    }
    // Reads or sets a control, with the size of the vector as the channel count. For the
    // two-channel volume, size 2 gives {40000, 30000}, size 1 gives 40000 as one value for the
    // line, and size 3 is refused. A read overwrites the vector, so it must have its size
    // beforehand.
    MMRESULT Details(HMIXER h, DWORD id, std::vector<DWORD>* values, bool set) {
        MIXERCONTROLDETAILS cd{};
        cd.cbStruct = sizeof(cd);
        cd.dwControlID = id;
        cd.cChannels = DWORD(values->size());
        // MIXERCONTROLDETAILS_UNSIGNED holds a single DWORD, which lets a vector of DWORD serve as
        // the array of details.
        cd.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        cd.paDetails = values->data();
        return set ? mixerSetControlDetails(Obj(h), &cd, MIXER_OBJECTF_HMIXER)
                   : mixerGetControlDetailsW(Obj(h), &cd, MIXER_OBJECTF_HMIXER);
    }
    // The next change message of the window: (message, control or line id).
    std::pair<UINT, LPARAM> Next(HMIXER h) {
        MSG m;
        // The two messages have adjacent numbers, so this range takes both kinds and leaves other
        // messages in the queue. PM_REMOVE consumes the message, so a second call shows whether
        // another one was posted; {0, 0} means none was waiting.
        if (!PeekMessageW(&m, window_, MM_MIXM_LINE_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE))
            return {0, 0};
        // The message carries the handle of the mixer it is for, which matters when several mixers
        // share the window.
        EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(h));
        return {m.message, m.lParam};
    }
    HWND window_ = nullptr;
    // The id for the Hx functions that act as the device; winmm calls use mixer id 0 or an open
    // handle instead.
    ULONG device_ = 0;
};

TEST_F(MixerTest, LinesControlsAndValues) {
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
              MMRESULT(MMSYSERR_NOERROR));
    MIXERCAPSW caps{};
    ASSERT_EQ(mixerGetDevCapsW(0, &caps, sizeof(caps)), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(std::u16string(caps.szPname), u"HX-70 Gaming Headset");
    EXPECT_EQ(caps.cDestinations, 2u);
    MIXERCAPSW viaHandle{};
    // The first parameter takes an open handle as well as a mixer id, and both must describe the
    // same device.
    ASSERT_EQ(mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(h), &viaHandle, sizeof(viaHandle)),
              MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(viaHandle.cDestinations, 2u);

    // Destination 0 with its source, as a program walks them.
    MIXERLINEW dst{};
    dst.cbStruct = sizeof(dst);
    dst.dwDestination = 0;
    // No query flag means a lookup by destination, so dwDestination alone picks the line.
    ASSERT_EQ(mixerGetLineInfoW(Obj(h), &dst, MIXER_OBJECTF_HMIXER), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(dst.dwComponentType, DWORD(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS));
    EXPECT_EQ(dst.cConnections, 1u);
    EXPECT_EQ(dst.cControls, 2u);
    EXPECT_EQ(dst.cChannels, 2u);
    EXPECT_EQ(dst.Target.dwType, DWORD(MIXERLINE_TARGETTYPE_WAVEOUT));
    EXPECT_EQ(std::u16string(dst.szName), u"Speakers");
    MIXERLINEW src{};
    src.cbStruct = sizeof(src);
    src.dwDestination = 0;
    src.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoW(Obj(h), &src, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MMRESULT(MMSYSERR_NOERROR));
    EXPECT_TRUE(src.fdwLine & MIXERLINE_LINEF_SOURCE);
    EXPECT_NE(src.dwLineID, dst.dwLineID);
    MIXERCONTROLW all[2];
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof(lc);
    lc.dwLineID = dst.dwLineID;
    // Without a query flag all controls of the line are asked for, and the array must have room
    // for them: the speakers have two, volume and mute.
    lc.cControls = 2;
    lc.cbmxctrl = sizeof(MIXERCONTROLW);
    lc.pamxctrl = all;
    ASSERT_EQ(mixerGetLineControlsW(Obj(h), &lc, MIXER_OBJECTF_HMIXER), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(all[0].dwControlType, DWORD(MIXERCONTROL_CONTROLTYPE_VOLUME));
    EXPECT_EQ(all[0].Bounds.dwMaximum, 65535u);
    EXPECT_EQ(all[1].dwControlType, DWORD(MIXERCONTROL_CONTROLTYPE_MUTE));
    EXPECT_TRUE(all[1].fdwControl & MIXERCONTROL_CONTROLF_UNIFORM);
    // The same through the mixer id instead of the handle.
    MIXERLINEW byId{};
    byId.cbStruct = sizeof(byId);
    byId.dwLineID = src.dwLineID;
    ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(0), &byId,
                                MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_LINEID),
              MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(std::u16string(byId.szName), u"Wave");

    // Values per channel, and as one (the larger).
    DWORD channels = 0;
    const MIXERCONTROLW volume =
        Find(h, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME, &channels);
    ASSERT_EQ(channels, 2u);
    std::vector<DWORD> both(2);
    ASSERT_EQ(Details(h, volume.dwControlID, &both, false), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(both, (std::vector<DWORD>{40000, 30000}));
    std::vector<DWORD> one(1);
    ASSERT_EQ(Details(h, volume.dwControlID, &one, false), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(one[0], 40000u);
    one[0] = 50000;  // one value for both channels
    ASSERT_EQ(Details(h, volume.dwControlID, &one, true), MMRESULT(MMSYSERR_NOERROR));
    // Reads the values from the device's side, which shows that the single 50000 was spread over
    // both channels.
    EXPECT_EQ(HxMixerValues(device_, volume.dwControlID), (std::vector<LONG>{50000, 50000}));
    // A program's own change is reported to its own window too. Taking the message here also
    // empties the queue for the check after the repeated set.
    EXPECT_EQ(Next(h), std::make_pair(UINT(MM_MIXM_CONTROL_CHANGE), LPARAM(volume.dwControlID)));
    // The same value again changes nothing and tells nobody.
    ASSERT_EQ(Details(h, volume.dwControlID, &one, true), MMRESULT(MMSYSERR_NOERROR));
    EXPECT_EQ(Next(h).first, 0u);
    mixerClose(h);
}

// The device changes its volume or mute by itself (a headset button): every open mixer's
// window hears of it; a line change too.
TEST_F(MixerTest, NotificationsOfTheDevicesOwnChanges) {
    HMIXER a = nullptr, b = nullptr, quiet = nullptr;
    ASSERT_EQ(mixerOpen(&a, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), 0u);
    ASSERT_EQ(mixerOpen(&b, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), 0u);
    // Opened without a callback: it must get no message, yet it reads the same new value further
    // down.
    ASSERT_EQ(mixerOpen(&quiet, 0, 0, 0, CALLBACK_NULL), 0u);
    const MIXERCONTROLW mute =
        Find(a, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_MUTE);
    // Changes the mute from the device's side, with no mixer handle involved, so no open mixer
    // counts as the one that made the change.
    ASSERT_TRUE(HxMixerSetValues(device_, mute.dwControlID, {1}));
    std::vector<HMIXER> told;
    MSG m;
    // Drains the queue without Next, which expects one given handle. The list must be a and then
    // b, in the order they were opened; a second message to either, or one for the quiet mixer,
    // would make it longer.
    while (PeekMessageW(&m, window_, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE)) {
        EXPECT_EQ(m.lParam, LPARAM(mute.dwControlID));
        told.push_back(reinterpret_cast<HMIXER>(m.wParam));
    }
    EXPECT_EQ(told, (std::vector<HMIXER>{a, b}));
    std::vector<DWORD> v(1);
    ASSERT_EQ(Details(quiet, mute.dwControlID, &v, false), 0u);
    EXPECT_EQ(v[0], 1u);
    ASSERT_EQ(mixerClose(b), 0u);
    HxMixerLineChanged(device_, 0);
    // The 0 is the id of the speakers' line. The message number tells this answer apart from the
    // {0, 0} of an empty queue, and the next call shows that the closed b was not told.
    EXPECT_EQ(Next(a), std::make_pair(UINT(MM_MIXM_LINE_CHANGE), LPARAM(0)));
    EXPECT_EQ(Next(a).first, 0u);
    // A refused set leaves the value and tells nobody.
    HxMixerSetHookFunction([](ULONG, DWORD, const std::vector<LONG>&) { return false; });
    // The value must differ from the current 1, because setting an equal value sends no message
    // even when it is accepted.
    v[0] = 0;
    EXPECT_EQ(Details(a, mute.dwControlID, &v, true), MMRESULT(MMSYSERR_ERROR));
    EXPECT_EQ(HxMixerValues(device_, mute.dwControlID), (std::vector<LONG>{1}));
    EXPECT_EQ(Next(a).first, 0u);
    mixerClose(a);
    mixerClose(quiet);
}

TEST_F(MixerTest, BadRecordsAndHandles) {
    HMIXER h = nullptr;
    // The headset is the one device, so id 0 is good and 1 is the first bad id.
    EXPECT_EQ(mixerOpen(&h, 1, 0, 0, CALLBACK_NULL), MMRESULT(MMSYSERR_BADDEVICEID));
    // The callback value is no existing window.
    EXPECT_EQ(mixerOpen(&h, 0, 0x1234, 0, CALLBACK_WINDOW), MMRESULT(MMSYSERR_INVALPARAM));
    EXPECT_EQ(mixerOpen(&h, 0, 0, 0, CALLBACK_EVENT), MMRESULT(MMSYSERR_INVALFLAG));
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMRESULT(MMSYSERR_INVALPARAM));
    ASSERT_EQ(mixerOpen(&h, 0, 0, 0, CALLBACK_NULL), 0u);
    const MIXERCONTROLW volume =
        Find(h, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);

    MIXERLINEW line{};
    line.cbStruct = sizeof(line) - 4;
    EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line, MIXER_OBJECTF_HMIXER),
              MMRESULT(MMSYSERR_INVALPARAM));
    line.cbStruct = sizeof(line);
    line.dwDestination = 2;
    EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line, MIXER_OBJECTF_HMIXER), MMRESULT(MIXERR_INVALLINE));
    // The destination is still the bad 2, yet the answer is about the flags, so they are judged
    // before the line.
    EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line, MIXER_OBJECTF_HMIXER | 9),
              MMRESULT(MMSYSERR_INVALFLAG));

    MIXERCONTROLW one;
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof(lc);
    lc.dwLineID = 0;
    lc.cControls = 1;  // the line has two: too small an array for all of them
    lc.cbmxctrl = sizeof(one);
    lc.pamxctrl = &one;
    EXPECT_EQ(mixerGetLineControlsW(Obj(h), &lc, MIXER_OBJECTF_HMIXER),
              MMRESULT(MMSYSERR_INVALPARAM));
    // A control record one byte too short is refused even though the control id is good.
    lc.cbmxctrl = sizeof(one) - 1;
    lc.dwControlID = volume.dwControlID;
    EXPECT_EQ(
        mixerGetLineControlsW(Obj(h), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID),
        MMRESULT(MMSYSERR_INVALPARAM));
    // The size is put right again, so that the unknown id is the one thing left to refuse.
    lc.cbmxctrl = sizeof(one);
    lc.dwControlID = 999;
    EXPECT_EQ(
        mixerGetLineControlsW(Obj(h), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID),
        MMRESULT(MIXERR_INVALCONTROL));

    std::vector<DWORD> three(3);  // the line has two channels
    EXPECT_EQ(Details(h, volume.dwControlID, &three, false), MMRESULT(MMSYSERR_INVALPARAM));
    // 70000 is above the maximum of 65535. The 0 for the second channel would be valid, but the
    // set is refused as a whole and both old values stay.
    std::vector<DWORD> high{70000, 0};
    EXPECT_EQ(Details(h, volume.dwControlID, &high, true), MMRESULT(MIXERR_INVALVALUE));
    EXPECT_EQ(HxMixerValues(device_, volume.dwControlID), (std::vector<LONG>{40000, 30000}));
    MIXERCONTROLDETAILS cd{};
    cd.cbStruct = sizeof(cd) - 8;
    cd.dwControlID = volume.dwControlID;
    cd.cChannels = 1;
    cd.cbDetails = 4;
    cd.paDetails = high.data();
    EXPECT_EQ(mixerGetControlDetailsW(Obj(h), &cd, MIXER_OBJECTF_HMIXER),
              MMRESULT(MMSYSERR_INVALPARAM));

    // The device goes: its open mixer answers that no driver is there; a closed one is unknown.
    HxMixerRemoveDevice(device_);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    // Back to a good destination, so that the error can come only from the missing device.
    line.dwDestination = 0;
    EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line, MIXER_OBJECTF_HMIXER), MMRESULT(MMSYSERR_NODRIVER));
    // The handle outlives its device and must still be closed; the second close then finds it
    // unknown.
    EXPECT_EQ(mixerClose(h), 0u);
    EXPECT_EQ(mixerClose(h), MMRESULT(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mixerGetLineInfoW(Obj(h), &line, MIXER_OBJECTF_HMIXER),
              MMRESULT(MMSYSERR_INVALHANDLE));
}

}  // namespace mixer_test
