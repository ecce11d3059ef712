// The virtual speaker room on a scripted two-channel speaker whose level and distance queries
// answer from a table (level = 30 - distance): the conversions, the rotation modes and their
// memory, the level steps, the reset, the switches, the change test, the defaults, and the
// rotation thread's angle writes against level steps.
#include <gtest/gtest.h>

#include <hxgdi.h>
#include <hxwin32.h>
#include <wdk/hxkernel.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "controlprogram/handlers/effects/VirtualHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/BaseObj.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;

namespace virtual_handler_test {

// Endpoint number under which the device is registered. Each scripted value is keyed by this
// number together with the property name.
constexpr ULONG kSpeaker = 3;
// Indexed like virtual_room::kAngleNames: centre first, then the left speakers, the right speakers
// and the last entry at 15. Both Reset and InitDefaultSettings are expected to write exactly these
// angles, so a change to the defaults has to be made here too.
const int kDefaultDegrees[8] = {0, -45, -135, -90, 45, 135, 90, 15};

// Gives each test a scripted speaker, a built panel, and control over both the clock and the
// message queue. The usual order in a test is Speaker(), any changes to single values, then
// Room(), because Room refreshes the handler from whatever the script holds at that moment.
class VirtualHandlerTest : public EffectPanelTest {
protected:
    // The base setup runs first because it sets up the devices and the skin folder into which the
    // room's pictures are written. With the clock on manual, the rotation thread's timed steps
    // come when a test calls Advance, not when real time passes.
    void SetUp() override {
        EffectPanelTest::SetUp();
        HxClockSetManual(true);
        const std::string skin = Host("Program Files/Vistaro/Skin/Vistaro/");
        Image(skin + "VSRoom.png", 256, 256, 0xFF1C2A44, 0xFF263A5E);
        Image(skin + "VSRoomOff.png", 256, 256, 0xFF333333, 0xFF444444);
        Image(skin + "VSHead.png", 44, 44, 0xFFE8C8A0, 0xFFB08860);
        Image(skin + "VSOff.png", 24, 24, 0xFF888888, 0xFF666666);
        Image(skin + "VSHeadOff.png", 44, 44, 0xFF999999, 0xFF777777);
        // The speakers' picture suffixes, in the order of the speaker indices used by
        // OnSpeakerMoved, GetAngle and GetDistance: 1 is the left front and 5 the right back.
        const char* names[] = {"C", "L", "Lb", "Ls", "R", "Rb", "Rs", "Sw"};
        for (const char* n : names)
            Image(skin + "VS" + n + ".png", 24, 24, 0xFFFFD040, 0xFF3070D0);
    }
    // The clock goes back to real time before the base class tears down, so no later test inherits
    // a stopped clock.
    void TearDown() override {
        HxClockSetManual(false);
        EffectPanelTest::TearDown();
    }
    // w x h, the top third `front`, the rest `back`, in a rounded frame.
    static void Image(const std::string& path, int w, int h, uint32_t front, uint32_t back) {
        auto s = hx::gfx::Surface::Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Distances from the centre are doubled to stay in whole numbers. For a 24 x 24
                // picture the limit is 24 * 24 = 576, a circle of doubled radius 24, which is 12
                // pixels. Pixels outside it are not set.
                const int dx = std::abs(2 * x + 1 - w), dy = std::abs(2 * y + 1 - h);
                if (dx * dx + dy * dy > w * h)
                    continue;
                // Integer division places the border: in a 24 pixel picture rows 0 to 7 get the
                // front colour, in a 44 pixel one rows 0 to 13. The band shows which way a picture
                // has been turned.
                const uint32_t c = y < h / 3 ? front : back;
                s->SetPixel(x, y,
                            hx::gfx::Premultiply(
                                {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
            }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        s->WritePng(path);
    }
    // A two-channel speaker with the room on at its defaults, 30 units away (level 0).
    void Speaker(ULONG words = 0x1 | 0x80) {
        // The feature words decide what the panel offers: with the default words the channel copy
        // control is visible, with 0x1 alone it is hidden.
        AddDevice(kSpeaker, 1, 0, words);
        devices.Set(kSpeaker, u"DevChannelNumControl", 2);
        devices.Set(kSpeaker, u"Enable_SS_LFX", 1);
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 0);
        devices.Set(kSpeaker, u"Enable_Channel_COPY_LFX", 1);
        for (int i = 0; i < 8; ++i) {
            devices.Set(kSpeaker, virtual_room::kAngleNames[i], kDefaultDegrees[i]);
            devices.Set(kSpeaker, virtual_room::kDistanceNames[i], 30);
        }
        // The second argument word (index 1) of these queries carries the distance or the level. A
        // query for distance 26 is therefore looked up as "GetSpeakerShiftVolumeLevel@26", which
        // the loop below sets to 4.
        devices.MarkChannelled(u"GetSpeakerShiftVolumeLevel", 1);
        devices.MarkChannelled(u"GetSpeakerShiftDistanceByDB", 1);
        for (int d = 0; d <= 60; ++d)
            devices.Set(kSpeaker, ScriptedDevices::Channel(u"GetSpeakerShiftVolumeLevel", d),
                        30 - d);
        // The inverse table, so that a level step can find its distance: level 4 gives 26, level
        // -20 gives 50. It must stay the exact mirror of the table above, otherwise a step up and
        // a step down would no longer cancel out.
        for (int l = -20; l <= 20; ++l)
            devices.Set(kSpeaker, ScriptedDevices::Channel(u"GetSpeakerShiftDistanceByDB", l),
                        30 - l);
    }
    void Room(const std::function<void(Panel&, CVirtualHandler*, CPanelVirtualSpeaker*)>& body) {
        WithPanel("SpeakerVirtual.qvl", u"SpeakerVirtual", [&](Panel& p) {
            auto* h = p.Handler<CVirtualHandler>();
            auto* room = p.As<CPanelVirtualSpeaker>(u"PanelVSRoom");
            ASSERT_NE(h, nullptr);
            ASSERT_NE(room, nullptr);
            // Refresh loads the scripted values into the panel. The change record and the write
            // log are emptied after it, so the body sees just what its own actions cause.
            h->Refresh();
            p.TakeChanges();
            devices.ClearLog();
            body(p, h, room);
            // Stops a rotation the body may have left running before WithPanel closes the dialog.
            // A failed ASSERT inside the body returns from the body alone, so this line is still
            // reached.
            room->SetMode(0);
        });
    }
    // The remembered rotation mode: clockwise, counter-clockwise, turn by drag, manual (kept by
    // the driver link for the device, not by the device).
    static std::vector<int> Remembered() {
        std::vector<int> out;
        for (const char16_t* m :
             {u"__Clockwise", u"__CounterClockwise", u"__WiseArround", u"__Manual"}) {
            // A property that gives no value leaves -1 in the result, which differs from both 0
            // and 1 and so makes the comparison fail visibly.
            int v = -1;
            void* o = &v;
            GetDriverInstance()->GetProperty(m, &o, 0, 4, nullptr, 0, 0, 1, 0);
            out.push_back(v);
        }
        return out;
    }
    // Sets the remembered mode behind the handler's back, in the same order as Remembered returns
    // it. The panel follows at the next Refresh.
    static void Remember(int clockwise, int counter, int wise, int manual) {
        const int values[4] = {clockwise, counter, wise, manual};
        const char16_t* names[4] = {u"__Clockwise", u"__CounterClockwise", u"__WiseArround",
                                    u"__Manual"};
        for (int i = 0; i < 4; ++i)
            GetDriverInstance()->SetProperty(names[i], &values[i], 0, 4, nullptr, 0, 0);
    }
    // A missing control yields a text that no level can equal, so the test reports a mismatch
    // instead of reading through a null pointer.
    static std::string Level(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c ? Narrow(c->GetText()) : "(none)";
    }
    // Runs the window's queue: the room's posted reports are run as the program's dialogs run
    // them, and repaints of the room counted.
    int Pump(Panel& p, CVirtualHandler* h) {
        // Repaint messages are counted and dropped, not dispatched, so the picture itself is not
        // brought up to date here. All other messages except the handler's posted work go to the
        // window as usual.
        int repaints = 0;
        MSG msg;
        while (PeekMessageW(&msg, p.dialog->m_hWnd, 0, 0, PM_REMOVE)) {
            // The posted pointer is compared as an IHandler. The handler has more than one
            // interface, and a pointer to the whole object may differ in value from a pointer to
            // one of its bases.
            if (msg.message == UWM_RUN_HANDLER_WORK &&
                msg.wParam == reinterpret_cast<WPARAM>(static_cast<IHandler*>(h)))
                h->RunPostedWork();
            else if (msg.message == UWM_REDRAW_OWN_LAYER)
                ++repaints;
            else
                DispatchMessageW(&msg);
        }
        return repaints;
    }
    // Counts rotations by their first write, the centre speaker's angle. The count starts again at
    // each ClearLog, and it already includes a rotation whose other seven angles are still being
    // written.
    size_t AngleWrites() {
        size_t n = 0;
        for (const std::string& w : devices.Writes())
            n += w.rfind("SS_C_ANGLE=", 0) == 0;
        return n;
    }
    // Waits (in real time) until the rotation thread has written `steps` rotations and waits.
    bool WaitSteps(size_t steps, size_t baseWaits) {
        // The deadline uses the real steady clock because the manual one stands still while the
        // test waits. If the thread hangs, the test fails after ten seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // The write count alone would be met in the middle of a rotation. The second
            // condition, more blocked waits than before the thread was started, holds once the
            // thread has reached its wait and is done writing.
            if (AngleWrites() >= steps && HxBlockedWaits() > baseWaits)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The clock counts in units of 100 nanoseconds, so 150 ms becomes 1500000. Widening before the
    // multiplication keeps long times from overflowing an int.
    static void Advance(int ms) { HxClockAdvance(LONGLONG(ms) * 10000); }
};

// Covers the conversions between the panel's radians and unit radius and the device's whole
// degrees and distances, without a device or a panel.
TEST(VirtualRoomConversionTest, AnglesDistancesAndTheirEnds) {
    using namespace virtual_room;
    struct {
        float radians;
        int degrees;
    } angles[] = {{0, 0},        {-0.7853975f, -45}, {2.3561925f, 135}, {3.14159f, -180},
                  {-3.2f, -183}, {4.0f, -131},       {-4.0f, -229},     {0.2617991864f, 15}};
    // A positive angle of half a turn or more comes out negative: 4.0 rad is about 229 degrees,
    // and 229 - 360 = -131. Negative angles are not wrapped, so -4.0 rad stays at -229.
    for (const auto& a : angles)
        EXPECT_EQ(AngleToDegrees(a.radians), a.degrees) << a.radians;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(AngleToDegrees(DefaultAngle(i)), kDefaultDegrees[i]) << i;
    // NaN has no meaningful conversion to an int, so it must be caught beforehand: an angle falls
    // back to 0, and a distance, further down, to its minimum of 19.
    EXPECT_EQ(AngleToDegrees(NAN), 0);
    // The way back uses the rounded factor 0.0175 per degree, hence 90 * 0.0175 = 1.575 and not
    // half of pi.
    EXPECT_FLOAT_EQ(DegreesToAngle(90), 1.575f);
    EXPECT_FLOAT_EQ(DistanceToPanel(50), 1.0f);
    // The panel's radius 1.0 corresponds to distance 50, so 0.38 * 50 = 19. Anything nearer is
    // held at 19: 0.1 would give 5.
    EXPECT_EQ(DistanceFromPanel(0.38f), 19);
    EXPECT_EQ(DistanceFromPanel(1.0f), 50);
    EXPECT_EQ(DistanceFromPanel(0.1f), 19);
    EXPECT_EQ(DistanceFromPanel(NAN), 19);
}

TEST_F(VirtualHandlerTest, RefreshShowsTheRoomAndADragWritesAngleAndDistance) {
    Speaker();
    devices.Set(kSpeaker, u"SS_RF_DIST", 26);
    Room([&](Panel& p, CVirtualHandler* h, CPanelVirtualSpeaker* room) {
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerVirtualHandler");
        EXPECT_EQ(h->GetOutputKind(), 1);
        EXPECT_EQ(h->HasSpeakerRoom(), 1);
        EXPECT_EQ(room->GetMode(), 0);
        // Index 2 is the left back speaker at its default of -135 degrees. Index 4, the right
        // front one, was moved to 26 above, giving 26 / 50 = 0.52 on the panel and 30 - 26 = 4 as
        // its level.
        EXPECT_NEAR(room->GetAngle(2), -135 * 0.0175, 1e-6);
        EXPECT_FLOAT_EQ(room->GetDistance(4), 0.52f);
        EXPECT_EQ(Level(p, u"RF_dB"), "4");
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"RF_dB_Bar")->GetPos(), 4.0f);
        EXPECT_EQ(Level(p, u"C_dB"), "0");
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableSpeakerVirtual")->GetCheck(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"Manual")->GetCheck(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"ChannelCopy")->GetCheck(), 1);
        Shot(p, "panel-SpeakerVirtual.png");
        // The panel's reports of a drag to the inner ring and to the rim.
        EXPECT_EQ(h->OnSpeakerMoved(1, 4.0f, 0.38f, 1), 1);
        EXPECT_EQ(h->OnSpeakerMoved(5, -4.0f, 1.0f, 1), 1);
        // Each report writes the angle first, then the distance. The values pass through the
        // conversions tested above, so 4.0 rad arrives as -131 and the rim as 50.
        EXPECT_EQ(devices.Writes(), (Strings{"SS_LF_ANGLE=-131", "SS_LF_DIST=19",
                                             "SS_RB_ANGLE=-229", "SS_RB_DIST=50"}));
        // Only the distances are reported as changes, although the angles were written too. The
        // level texts follow the new distances: 30 - 19 = 11 and 30 - 50 = -20.
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed SS_LF_DIST 0", "changed SS_RB_DIST 0"}));
        EXPECT_EQ(Level(p, u"LF_dB"), "11");
        EXPECT_EQ(Level(p, u"RB_dB"), "-20");
        // A real drag of the centre speaker inwards, through the window's mouse messages.
        devices.ClearLog();
        RECT r;
        room->GetRectInHost(&r);
        // The item's centre is relative to the room, while mouse messages need window coordinates,
        // so the room's own corner is added.
        const POINT c = room->GetItemCenter(0);
        const POINT from{r.left + c.x, r.top + c.y};
        // The target lies straight above the middle of the room, which keeps the angle at 0, and
        // so near to it that the distance ends at the minimum of 19. The single move yields one
        // angle and one distance write.
        const POINT to{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2 - 20};
        ::SendMessageW(p.dialog->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
        ::SendMessageW(p.dialog->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
        ::SendMessageW(p.dialog->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
        ::SendMessageW(p.dialog->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
        EXPECT_EQ(devices.Writes(), (Strings{"SS_C_ANGLE=0", "SS_C_DIST=19"}));
    });
}

TEST_F(VirtualHandlerTest, RotationButtonsStartReverseAndStopTheRingAndAreRemembered) {
    Speaker();
    Room([&](Panel& p, CVirtualHandler* h, CPanelVirtualSpeaker* room) {
        // Taken before the rotation thread exists, so that WaitSteps can tell this thread's wait
        // from those already there.
        const size_t waits = HxBlockedWaits();
        EXPECT_EQ(h->OnButtonClicked(u"Clockwise"), 1);
        EXPECT_EQ(Remembered(), (std::vector<int>{1, 0, 0, 0}));
        EXPECT_EQ(room->GetMode(), 1);
        // The first rotation is written without any Advance; the following ones need the clock to
        // move.
        ASSERT_TRUE(WaitSteps(1, waits));
        // The other direction turns the same thread round.
        h->OnButtonClicked(u"CounterClockwise");
        EXPECT_EQ(room->GetMode(), 2);
        EXPECT_TRUE(room->HasAnimationThread());
        // Read while the thread waits, so the angle cannot change between this line and the
        // Advance.
        const float before = room->GetAngle(0);
        Advance(150);
        // The log was not cleared since the start, so the count is two: the first clockwise step
        // and this counter-clockwise one.
        ASSERT_TRUE(WaitSteps(2, waits));
        // One step turns the ring by 0.035, which is two degrees at the panel's factor of 0.0175.
        EXPECT_NEAR(room->GetAngle(0), before - 0.035f, 1e-6);
        // The running rotation's button again: stopped, "Manual" checked and remembered.
        devices.ClearLog();
        h->OnButtonClicked(u"CounterClockwise");
        EXPECT_EQ(room->GetMode(), 0);
        EXPECT_FALSE(room->HasAnimationThread());
        EXPECT_EQ(p.As<IxSkinButton>(u"Manual")->GetCheck(), 1);
        EXPECT_EQ(Remembered(), (std::vector<int>{0, 0, 0, 1}));
        EXPECT_TRUE(devices.Writes().empty());
        // With the effect off a remembered rotation is not restored, turn-by-drag is.
        devices.Set(kSpeaker, u"Enable_SS_LFX", 0);
        Remember(1, 0, 0, 0);
        h->Refresh();
        EXPECT_EQ(room->GetMode(), 0);
        // The room is disabled with the effect off, but the switch itself stays enabled, otherwise
        // the user could not turn the effect on again.
        EXPECT_EQ(p.Ctrl(u"PanelVSRoom")->IsEnabled(FALSE), FALSE);
        EXPECT_EQ(p.Ctrl(u"BtnEnableSpeakerVirtual")->IsEnabled(FALSE), TRUE);
        Remember(0, 0, 1, 0);
        h->Refresh();
        EXPECT_EQ(room->GetMode(), 3);
        // With it on, the remembered clockwise turn starts at refresh; leaving stops it and
        // keeps the memory; the main handler's stop remembers manual.
        devices.Set(kSpeaker, u"Enable_SS_LFX", 1);
        Remember(1, 0, 0, 0);
        h->Refresh();
        EXPECT_EQ(room->GetMode(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"Clockwise")->GetCheck(), 1);
        devices.ClearLog();
        // Leaving the panel and stopping the rotation both end in mode 0. They differ in the
        // memory: after OnLeave the next Refresh starts the rotation again, after StopRotation(1)
        // it stays manual.
        h->OnLeave();
        EXPECT_EQ(room->GetMode(), 0);
        EXPECT_EQ(Remembered(), (std::vector<int>{1, 0, 0, 0}));
        h->Refresh();
        EXPECT_EQ(room->GetMode(), 1);
        static_cast<IVirtualRoomHandler*>(h)->StopRotation(1);
        EXPECT_EQ(room->GetMode(), 0);
        EXPECT_EQ(Remembered(), (std::vector<int>{0, 0, 0, 1}));
    });
}

TEST_F(VirtualHandlerTest, LevelStepsStopAtTheirEndsAndResetRestoresTheRoom) {
    Speaker();
    devices.Set(kSpeaker, u"SS_C_DIST", 26);   // 4 dB
    devices.Set(kSpeaker, u"SS_LF_DIST", 43);  // -13 dB
    Room([&](Panel& p, CVirtualHandler* h, CPanelVirtualSpeaker* room) {
        h->OnButtonClicked(u"BtnAdddB");
        Strings writes = devices.Writes();
        // Seven writes for eight speakers: the centre is already at 4, the upper end, and is
        // skipped. The left front goes from -13 to -12, so from 43 to 42, and the others from 0 to
        // 1, so from 30 to 29.
        EXPECT_EQ(writes.size(), 7u);
        EXPECT_EQ(writes[0], "SS_LF_DIST=42");
        EXPECT_EQ(writes[1], "SS_LB_DIST=29");
        EXPECT_EQ(Level(p, u"C_dB"), "4");
        EXPECT_EQ(Level(p, u"LF_dB"), "-12");
        EXPECT_FLOAT_EQ(room->GetDistance(2), 0.58f);
        EXPECT_EQ(p.TakeChanges().size(), 7u);
        // Puts the left front back at -13, the lower end, so that the step down must leave it out.
        // The centre can now move: 4 becomes 3, distance 27.
        devices.Set(kSpeaker, u"SS_LF_DIST", 43);
        devices.ClearLog();
        h->OnButtonClicked(u"BtnSubdB");
        writes = devices.Writes();
        EXPECT_EQ(writes.size(), 7u);
        EXPECT_EQ(writes[0], "SS_C_DIST=27");
        for (const std::string& w : writes)
            EXPECT_NE(w.rfind("SS_LF_DIST", 0), 0u) << w;

        // Reset stops a running rotation and puts every speaker back at -4 dB.
        const size_t waits = HxBlockedWaits();
        devices.ClearLog();
        h->OnButtonClicked(u"Clockwise");
        // Waiting until the thread is blocked, with the clock standing still, keeps rotation
        // writes out of the log that is compared after the reset.
        ASSERT_TRUE(WaitSteps(1, waits));
        devices.ClearLog();
        p.TakeChanges();
        h->OnButtonClicked(u"Reset");
        EXPECT_EQ(room->GetMode(), 0);
        EXPECT_FALSE(room->HasAnimationThread());
        EXPECT_EQ(Remembered(), (std::vector<int>{0, 0, 0, 1}));
        // Angle and distance alternate speaker by speaker. Distance 34 is level 30 - 34 = -4 and
        // 34 / 50 = 0.68 on the panel; the 30 that Speaker() sets is only the test's starting
        // point.
        Strings expected;
        for (int i = 0; i < 8; ++i) {
            expected.push_back(Narrow(virtual_room::kAngleNames[i]) + "=" +
                               std::to_string(kDefaultDegrees[i]));
            expected.push_back(Narrow(virtual_room::kDistanceNames[i]) + "=34");
        }
        EXPECT_EQ(devices.Writes(), expected);
        for (const char16_t* level : virtual_room::kLevelNames)
            EXPECT_EQ(Level(p, level), "-4");
        EXPECT_FLOAT_EQ(room->GetDistance(7), 0.68f);
        EXPECT_EQ(p.As<IxSkinButton>(u"Manual")->GetCheck(), 1);
        // Unlike a drag, the reset reports the angles as well: eight angles and eight distances.
        EXPECT_EQ(p.TakeChanges().size(), 16u);
    });
}

TEST_F(VirtualHandlerTest, SwitchingOffAndChannelCopyFollowTheirRules) {
    Speaker();
    Room([&](Panel& p, CVirtualHandler* h, CPanelVirtualSpeaker*) {
        // Off on a two-channel device without the surround speakers effect: channel copy off,
        // reported with flag 1 even when its write fails.
        devices.Fail(kSpeaker, u"Enable_Channel_COPY_LFX", true, 5);
        h->OnButtonClicked(u"BtnEnableSpeakerVirtual");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_SS_LFX=0"}));
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_Channel_COPY_LFX 1", "changed Enable_SS_LFX 1"}));
        EXPECT_EQ(p.Ctrl(u"Reset")->IsEnabled(FALSE), FALSE);
        // The failure has to be lifted here, since a failing channel copy write leaves no trace in
        // the log and the check below could not notice one.
        devices.Fail(kSpeaker, u"Enable_Channel_COPY_LFX", true, 0);
        // On again, then off with the surround speakers effect on: channel copy stays.
        h->OnButtonClicked(u"BtnEnableSpeakerVirtual");
        EXPECT_EQ(p.Ctrl(u"Reset")->IsEnabled(FALSE), TRUE);
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", 1);
        devices.ClearLog();
        h->OnButtonClicked(u"BtnEnableSpeakerVirtual");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_SS_LFX=0"}));
        // Channel copy off leaves the upmixers, on switches both off.
        devices.Set(kSpeaker, u"Enable_Channel_COPY_LFX", 1);
        devices.ClearLog();
        p.TakeChanges();
        h->OnButtonClicked(u"ChannelCopy");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_Channel_COPY_LFX=0"}));
        devices.ClearLog();
        h->OnButtonClicked(u"ChannelCopy");
        // Switching channel copy on also turns off the two upmixers, after its own write.
        // Switching it off wrote a single property.
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_Channel_COPY_LFX=1", "Enable_PLIIX_LFX=0",
                                             "Enable_NEOPC_LFX=0"}));
        const Strings changes = p.TakeChanges();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0], "changed Enable_Channel_COPY_LFX 0");
        EXPECT_TRUE(p.Ctrl(u"ChannelCopy")->IsVisible());
    });
    // Clear also drops the speaker's values, so the device is described again, this time with
    // fewer feature words.
    devices.Clear();
    Speaker(0x1);  // no "SurroundMax"
    Room([&](Panel& p, CVirtualHandler*, CPanelVirtualSpeaker*) {
        EXPECT_FALSE(p.Ctrl(u"ChannelCopy")->IsVisible());
        EXPECT_FALSE(p.Ctrl(u"ChannelCopyTB")->IsVisible());
    });
}

TEST_F(VirtualHandlerTest, IsChangedAndTheDefaultsOfANewDevice) {
    Speaker();
    Room([&](Panel&, CVirtualHandler* h, CPanelVirtualSpeaker* room) {
        // Makes the stored copy equal to the device in every property compared here, so each later
        // difference comes from one deliberate change.
        for (int i = 0; i < 8; ++i) {
            SetStored(u"Speaker", virtual_room::kAngleNames[i], kDefaultDegrees[i]);
            SetStored(u"Speaker", virtual_room::kDistanceNames[i], 30);
        }
        SetStored(u"Speaker", u"Enable_SS_LFX", 1);
        SetStored(u"Speaker", u"Enable_Channel_COPY_LFX", 1);
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kSpeaker, u"SS_RS_ANGLE", 10);
        EXPECT_EQ(h->IsChanged(), 1);
        // While the ring turns, angles do not count; a distance does and shows on the panel.
        h->OnButtonClicked(u"Clockwise");
        // The right side angle still differs from its stored value of 90, yet the answer is 0,
        // because the ring is turning.
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kSpeaker, u"SS_LB_DIST", 40);
        EXPECT_EQ(h->IsChanged(), 1);
        // IsChanged also passes the distance it has read on to the panel: 40 / 50 = 0.8.
        EXPECT_FLOAT_EQ(room->GetDistance(2), 0.8f);
        // A second click on the running rotation's button stops it.
        h->OnButtonClicked(u"Clockwise");
        // With the effect off on the device only the switch counts.
        devices.Set(kSpeaker, u"Enable_SS_LFX", 0);
        SetStored(u"Speaker", u"Enable_SS_LFX", 0);
        // The angle and distance set above still differ from the stored copy, so a 0 here shows
        // that they are no longer compared.
        EXPECT_EQ(h->IsChanged(), 0);
        SetStored(u"Speaker", u"Enable_SS_LFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        // A device whose switch reads keeps everything.
        devices.ClearLog();
        CVirtualHandler::InitDefaultSettings(1);
        EXPECT_TRUE(devices.Writes().empty());
        // Without the switch's entry the script no longer answers for it, and the device counts as
        // new: the effect is written as off, followed by the eight default angles and distances.
        devices.Remove(kSpeaker, u"Enable_SS_LFX");
        CVirtualHandler::InitDefaultSettings(1);
        Strings expected{"Enable_SS_LFX=0"};
        for (int i = 0; i < 8; ++i) {
            expected.push_back(Narrow(virtual_room::kAngleNames[i]) + "=" +
                               std::to_string(kDefaultDegrees[i]));
            expected.push_back(Narrow(virtual_room::kDistanceNames[i]) + "=34");
        }
        EXPECT_EQ(devices.Writes(), expected);
    });
}

TEST_F(VirtualHandlerTest, RotationStepsAndLevelStepsNeverInterleaveTheirWrites) {
    Speaker();
    Room([&](Panel& p, CVirtualHandler* h, CPanelVirtualSpeaker* room) {
        const DWORD ui = GetCurrentThreadId();
        std::vector<DWORD> reportThreads;
        // Notes the thread on which each report arrives, to be compared with the test's own thread
        // at the end.
        p.main->beforeChange = [&] { reportThreads.push_back(GetCurrentThreadId()); };
        const size_t waits = HxBlockedWaits();
        p.Click(u"Clockwise");
        ASSERT_EQ(room->GetMode(), 1);
        devices.ClearLog();
        int repaints = 0;
        for (size_t step = 1; step <= 10; ++step) {
            ASSERT_TRUE(WaitSteps(step, waits)) << step;
            // Level steps on this thread while the next rotation step comes.
            Advance(150);
            h->OnButtonClicked(step % 2 ? u"BtnAdddB" : u"BtnSubdB");
            repaints += Pump(p, h);
        }
        ASSERT_TRUE(WaitSteps(11, waits));
        repaints += Pump(p, h);
        EXPECT_GE(repaints, 10);
        // Every rotation's eight angle writes stand together.
        const Strings writes = devices.Writes();
        // A level write landing inside a rotation would push a distance property between the angle
        // names and fail the comparison. The bound is asserted first so that the inner loop cannot
        // read past the end.
        size_t rotations = 0;
        for (size_t i = 0; i < writes.size(); ++i) {
            if (writes[i].rfind("SS_C_ANGLE=", 0) != 0)
                continue;
            ++rotations;
            ASSERT_LE(i + 8, writes.size());
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(writes[i + k].rfind(Narrow(virtual_room::kAngleNames[k]) + "=", 0), 0u)
                    << i + k << " " << writes[i + k];
        }
        // Guards against an empty success: with no rotation in the log the loop above would have
        // checked nothing.
        EXPECT_GE(rotations, 10u);
        // Every report reached the main handler on this thread.
        EXPECT_FALSE(reportThreads.empty());
        for (DWORD t : reportThreads)
            EXPECT_EQ(t, ui);
        // Pump discarded the repaint messages, so a redraw is requested before the picture is
        // taken.
        static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(p.dialog))->Invalidate(1);
        Shot(p, "panel-SpeakerVirtual-rotating.png");
        // The rotation is stopped first, then the callback is removed, because it refers to local
        // variables that vanish when this body returns.
        room->SetMode(0);
        p.main->beforeChange = nullptr;
    });
}

}  // namespace virtual_handler_test
