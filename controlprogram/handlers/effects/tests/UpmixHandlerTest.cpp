// The Pro Logic IIx and Neo:PC panels from their fixtures on a scripted six-channel speaker.
#include <gtest/gtest.h>

#include <cmath>

#include "controlprogram/handlers/effects/UpmixHandlers.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinShape.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;

namespace upmix_handler_test {

constexpr ULONG kSpeaker = 3;

// Each test first puts the speaker's properties into the scripted device, then loads a panel with
// WithPanel and drives its handler. Results are read back three ways: the writes logged by the
// device, the change reports drained by TakeChanges, and the state of the panel's controls.
class UpmixHandlerTest : public EffectPanelTest {
protected:
    // Adds the device and sets its channel count, which decides what the panel shows: with 6 the
    // main content appears, with 2 only the warning does.
    void Speaker(int channels) {
        AddDevice(kSpeaker, 1, 0, 0);
        devices.Set(kSpeaker, u"DevChannelNumControl", channels);
    }
    // Sets the whole PLIIx group at once. Panorama 0, centre width 4 and dimension 7 are the
    // values Reset writes, so a test that wants another starting point must set it after this
    // call.
    void PLIIx(int enable, int mode) {
        devices.Set(kSpeaker, u"Enable_PLIIX_LFX", enable);
        devices.Set(kSpeaker, u"PLIIX_MODE", mode);
        devices.Set(kSpeaker, u"PLIIX_PANORAMA", 0);
        devices.Set(kSpeaker, u"PLIIX_SLIDER_CENTERWIDTH", 4);
        devices.Set(kSpeaker, u"PLIIX_SLIDER_DIMENSION", 7);
    }
    // The same for Neo:PC, whose reset values are centre gain 5 and dimension 7. In both groups
    // mode 0 is movie and 1 is music.
    void NeoPC(int enable, int mode) {
        devices.Set(kSpeaker, u"Enable_NEOPC_LFX", enable);
        devices.Set(kSpeaker, u"NEOPC_MODE", mode);
        devices.Set(kSpeaker, u"NEOPC_SLIDER_CENTERGAIN", 5);
        devices.Set(kSpeaker, u"NEOPC_SLIDER_DIMENSION", 7);
    }
    // Gives an int so that it compares directly with 0 or 1. A control that is not found counts as
    // 0, the same as a disabled one.
    static int Enabled(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c && c->IsEnabled(FALSE) ? 1 : 0;
    }
    // Reads the offset of the middle of three gradient stops. Offsets run from 0 to 1, so -1
    // cannot be taken for a drawn position when the shape is missing or has another number of
    // stops.
    static double ShapeCentre(const Panel& p) {
        auto* s = p.As<CxSkinShape>(u"Shape");
        return s && s->GetStops().size() == 3 ? s->GetStops()[1]->m_dOffset : -1;
    }
};

// The fan angle runs linearly over 80 degrees, from 10 to 90. For 3.5 of 7 it is 10 + 80 * 0.5 =
// 50; inverted, 2.5 of 10 gives 90 - 80 * 0.25 = 70. A bound of zero or below, or a NaN position,
// is refused.
TEST(UpmixShapeTest, FanAndGradientFollowTheSlidersAndABoundOfZeroLeavesThem) {
    struct Case {
        float p;
        int max;
        bool inverted;
        bool ok;
        int degrees;
    } cases[] = {
        {3.5f, 7, false, true, 50},  {0, 7, false, true, 10},   {7, 7, false, true, 90},
        {2.5f, 10, true, true, 70},  {0, 10, true, true, 90},   {10, 10, true, true, 10},
        {3, 0, false, false, 0},     {3, -4, true, false, 0},   {NAN, 7, false, false, 0},
    };
    for (const Case& c : cases) {
        int degrees = -1;
        EXPECT_EQ(upmix_handlers::FanAngle(c.p, c.max, c.inverted, &degrees), c.ok) << c.p;
        // The angle is compared only where a result is expected; the 0 in the refused rows is a
        // filler.
        if (c.ok) {
            EXPECT_EQ(degrees, c.degrees) << c.p << " of " << c.max;
        }
    }
    double centre = -1;
    EXPECT_TRUE(upmix_handlers::GradientCenter(7, 14, &centre));
    EXPECT_DOUBLE_EQ(centre, 0.5);
    // Set back to -1 so that the refused call can be seen to leave the output untouched, not
    // merely to return false.
    centre = -1;
    EXPECT_FALSE(upmix_handlers::GradientCenter(7, 0, &centre));
    EXPECT_EQ(centre, -1);
}

// Switching one upmix on writes its own enable first and then 0 to the two rivals, even when they
// are already 0. Switching it off writes nothing but its own enable.
TEST_F(UpmixHandlerTest, SwitchingEitherUpmixOnSwitchesTheOtherAndChannelCopyOff) {
    Speaker(6);
    PLIIx(0, 1);
    NeoPC(0, 1);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerDolbyPLIIx");
        h->Refresh();
        // Drains what loading and refreshing may have reported, so the next TakeChanges holds the
        // click's reports alone.
        p.TakeChanges();
        devices.ClearLog();
        p.Click(u"BtnEnableDolby_PLIIx");
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_PLIIX_LFX=1", "Enable_NEOPC_LFX=0",
                                             "Enable_Channel_COPY_LFX=0"}));
        // The reports come in a different order from the writes: the two effects switched off are
        // announced first, the one switched on last.
        EXPECT_EQ(p.TakeChanges(),
                  (Strings{"changed Enable_NEOPC_LFX 1", "changed Enable_Channel_COPY_LFX 1",
                           "changed Enable_PLIIX_LFX 1"}));
        devices.ClearLog();
        // Calls the handler directly instead of clicking the control. The effect is on by now, so
        // this turns it off and leaves the rivals alone.
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableDolby_PLIIx"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_PLIIX_LFX=0"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_PLIIX_LFX 1"}));
    });
    WithPanel("SpeakerDTSNeoPC.qvl", u"SpeakerDTSNeoPC", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDTSNeoPCHandler>();
        ASSERT_NE(h, nullptr);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"SpeakerDTSNeoPC");
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableDTSNeoPC"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"Enable_NEOPC_LFX=1", "Enable_PLIIX_LFX=0",
                                             "Enable_Channel_COPY_LFX=0"}));
    });
}

TEST_F(UpmixHandlerTest, MovieModeAndUnreadableStateDisableTheMusicControls) {
    Speaker(6);
    PLIIx(1, 0);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        h->Refresh();
        // The failure message narrows the first four characters of the name, which every name in
        // this list is long enough to supply.
        for (const char16_t* off : {u"CenterGain", u"Dimension", u"BtnPanorama", u"BtnReset"})
            EXPECT_EQ(Enabled(p, off), 0) << std::string(off, off + 4);
        // Movie mode locks the music parameters only. The mode buttons have to stay usable, or
        // there would be no way back to music mode.
        for (const char16_t* on : {u"BtnMusicMode", u"BtnMovieMode", u"ProLogic_Logo",
                                   u"BtnEnableDolby_PLIIx"})
            EXPECT_EQ(Enabled(p, on), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnMovieMode")->GetCheck(), 1);
        // Music mode through the button enables them.
        p.TakeChanges();
        EXPECT_EQ(h->OnButtonClicked(u"BtnMusicMode"), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"PLIIX_MODE"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed PLIIX_MODE 0"}));
        EXPECT_EQ(Enabled(p, u"Dimension"), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnMusicMode")->GetCheck(), 1);
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnMovieMode")->GetCheck(), 0);
        // Breaks one property at a time with error 6 and clears it before the next round. Either
        // failure must disable the parameters and the fan, while the enable button stays
        // available.
        for (const char16_t* broken : {u"Enable_PLIIX_LFX", u"PLIIX_MODE"}) {
            devices.Fail(kSpeaker, broken, false, 6);
            h->Refresh();
            EXPECT_EQ(Enabled(p, u"BtnEnableDolby_PLIIx"), 1);
            for (const char16_t* off : {u"CenterGain", u"Dimension", u"BtnPanorama", u"Fan"})
                EXPECT_EQ(Enabled(p, off), 0);
            devices.Fail(kSpeaker, broken, false, 0);
        }
        // No Refresh has run since the mode was unreadable, and the logo must still be reported as
        // enabled.
        EXPECT_EQ(h->IsControlEnabled(u"ProLogic_Logo"), 1);
    });
}

// A last argument of 0 means the slider is still moving and 1 means the move has ended. Both write
// to the device, but only the end is reported, so a drag causes many writes and a single report.
TEST_F(UpmixHandlerTest, SlidersWriteOnEveryMoveReportAtTheEndAndDrawTheField) {
    Speaker(6);
    PLIIx(1, 1);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        h->Refresh();
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"CenterGain")->GetPos(), 4.0f);
        EXPECT_DOUBLE_EQ(ShapeCentre(p), 0.5);  // dimension 7 of 14
        EXPECT_NE(p.Ctrl(u"Fan")->GetSectorPath(), nullptr);
        p.TakeChanges();
        devices.ClearLog();
        // Positions are cut down to whole numbers, not rounded: 3.6 is written as 3 and 2.2 as 2.
        EXPECT_EQ(h->OnSliderChanged(u"Dimension", 3.6f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"Dimension", 2.2f, 0), 1);
        EXPECT_EQ(h->OnSliderChanged(u"Dimension", 2.0f, 1), 1);
        // An unknown slider name still returns 1, but adds no write and no report.
        EXPECT_EQ(h->OnSliderChanged(u"Other", 2.0f, 1), 1);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"PLIIX_SLIDER_DIMENSION=3", "PLIIX_SLIDER_DIMENSION=2",
                           "PLIIX_SLIDER_DIMENSION=2"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed PLIIX_SLIDER_DIMENSION 0"}));
        // UpdateShape takes its values from the sliders, so the position is set on the control
        // itself before drawing.
        p.As<IxSkinSlider>(u"Dimension")->SetPos(2.0f, 0);
        h->UpdateShape(0);
        // The stop moves against the slider: 1 - 2/14 = 12/14, so a larger dimension brings it
        // closer to 0.
        EXPECT_NEAR(ShapeCentre(p), 12.0 / 14.0, 1e-6);
        // With true the write fails, where false above made the read fail. SetCenterWidth must
        // then return 0 and report nothing, although its last argument marks the end of the move.
        devices.Fail(kSpeaker, u"PLIIX_SLIDER_CENTERWIDTH", true, 6);
        EXPECT_EQ(h->SetCenterWidth(3, 1), 0);
        EXPECT_TRUE(p.TakeChanges().empty());
        devices.Fail(kSpeaker, u"PLIIX_SLIDER_CENTERWIDTH", false, 0);
        p.As<IxSkinSlider>(u"CenterGain")->SetPos(3.5f, 0);
        p.As<IxSkinSlider>(u"Dimension")->SetPos(10.0f, 0);
        h->UpdateShape(1);
        ShowWindow(p.dialog->m_hWnd, SW_SHOWNOACTIVATE);
        // The qualified name calls CLayerWnd's own Invalidate, whatever the dialog class declares
        // under that name.
        p.dialog->CLayerWnd::Invalidate(1);
        Shot(p, "panel-SpeakerDolbyPLIIx-music.png");
    }, 520, 280);
}

TEST_F(UpmixHandlerTest, ASliderBoundOfZeroLeavesTheDrawingAsItIs) {
    Speaker(6);
    PLIIx(1, 1);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        h->Refresh();
        const double before = ShapeCentre(p);
        // Kept only to compare addresses later: an unchanged pointer shows that the fan was not
        // built anew.
        const Gdiplus::GraphicsPath* fan = p.Ctrl(u"Fan")->GetSectorPath();
        // The layout's bound is what the drawing divides by; a bound of 0 draws nothing new.
        auto* dimension = dynamic_cast<CxSkinSlider*>(p.Ctrl(u"Dimension"));
        auto* centre = dynamic_cast<CxSkinSlider*>(p.Ctrl(u"CenterGain"));
        ASSERT_TRUE(dimension && centre);
        // The minimum goes below zero first, so the range -5 to 0 still has a width once the
        // maximum becomes 0.
        dimension->SetMin(-5);
        dimension->SetMax(0);
        centre->SetMin(-5);
        centre->SetMax(0);
        // If the slider did not take the bound, the checks below would prove nothing, so the test
        // stops here.
        ASSERT_EQ(dimension->GetMax(), 0);
        h->UpdateShape(1);
        EXPECT_DOUBLE_EQ(ShapeCentre(p), before);
        EXPECT_FALSE(std::isnan(ShapeCentre(p)));
        EXPECT_EQ(p.Ctrl(u"Fan")->GetSectorPath(), fan);
    });
}

TEST_F(UpmixHandlerTest, ResetsAndDefaultsOfBoth) {
    Speaker(6);
    PLIIx(1, 1);
    NeoPC(1, 1);
    // Has to follow PLIIx(), which sets panorama to 0. Starting from 1 makes the reset of the
    // button visible.
    devices.Set(kSpeaker, u"PLIIX_PANORAMA", 1);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnPanorama")->GetCheck(), 1);
        devices.ClearLog();
        // Reset writes the two sliders and panorama even where the device already holds the
        // default; enable and mode are not touched.
        EXPECT_EQ(h->OnButtonClicked(u"BtnReset"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"PLIIX_SLIDER_CENTERWIDTH=4",
                                             "PLIIX_SLIDER_DIMENSION=7", "PLIIX_PANORAMA=0"}));
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnPanorama")->GetCheck(), 0);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnPanorama"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"PLIIX_PANORAMA=1"}));
    });
    WithPanel("SpeakerDTSNeoPC.qvl", u"SpeakerDTSNeoPC", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDTSNeoPCHandler>();
        h->Refresh();
        // Moves only the slider; the device still holds 5. Reset must therefore bring the control
        // back as well as write the value.
        p.As<IxSkinSlider>(u"CenterGain")->SetPos(1.0f, 0);
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnReset"), 1);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"NEOPC_SLIDER_CENTERGAIN=5", "NEOPC_SLIDER_DIMENSION=7"}));
        EXPECT_FLOAT_EQ(p.As<IxSkinSlider>(u"CenterGain")->GetPos(), 5.0f);
    });
    // Starts again from a speaker with no effect properties, so that the defaults have something
    // to fill in.
    devices.Clear();
    AddDevice(kSpeaker, 1, 0, 0);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel&) {
        devices.ClearLog();
        CSpeakerDolbyPLIIxHandler::InitDefaultSettings(1);
        CSpeakerDTSNeoPCHandler::InitDefaultSettings(1);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_PLIIX_LFX=0", "PLIIX_MODE=0", "PLIIX_PANORAMA=0",
                           "PLIIX_SLIDER_CENTERWIDTH=4", "PLIIX_SLIDER_DIMENSION=7",
                           "Enable_NEOPC_LFX=0", "NEOPC_MODE=0", "NEOPC_SLIDER_CENTERGAIN=5",
                           "NEOPC_SLIDER_DIMENSION=7"}));
        devices.ClearLog();
        // The values written a moment ago are now present, so a repeated call must write nothing.
        CSpeakerDolbyPLIIxHandler::InitDefaultSettings(1);
        EXPECT_TRUE(devices.Writes().empty());
    });
}

TEST_F(UpmixHandlerTest, TwoChannelsShowTheWarningAndIsChangedFollowsTheEnable) {
    Speaker(2);
    PLIIx(1, 1);
    WithPanel("SpeakerDolbyPLIIx.qvl", u"SpeakerDolbyPLIIx", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDolbyPLIIxHandler>();
        // Unchecks the button while the device says enabled. With two channels Refresh must leave
        // it unchecked; with six it must load the 1.
        p.As<IxSkinButton>(u"BtnEnableDolby_PLIIx")->SetCheck(0, 0);
        h->Refresh();
        EXPECT_FALSE(p.Ctrl(u"MainContent")->IsVisible());
        EXPECT_TRUE(p.Ctrl(u"WarningContent")->IsVisible());
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableDolby_PLIIx")->GetCheck(), 0);
        devices.Set(kSpeaker, u"DevChannelNumControl", 6);
        h->Refresh();
        EXPECT_TRUE(p.Ctrl(u"MainContent")->IsVisible());
        EXPECT_FALSE(p.Ctrl(u"WarningContent")->IsVisible());
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableDolby_PLIIx")->GetCheck(), 1);
        EXPECT_EQ(h->IsChanged(), 0);
        // The stored dimension is now 3 while the device holds 7, which counts as a change as long
        // as the effect is on.
        SetStored(u"Speaker", u"PLIIX_SLIDER_DIMENSION", 3);
        EXPECT_EQ(h->IsChanged(), 1);
        // The enable becomes 0 on both sides, so it matches. The dimension still differs, 3
        // against 7, but no longer counts.
        devices.Set(kSpeaker, u"Enable_PLIIX_LFX", 0);
        SetStored(u"Speaker", u"Enable_PLIIX_LFX", 0);
        EXPECT_EQ(h->IsChanged(), 0);  // off: the parameters do not count
    });
}

// Both effects are on but in opposite modes, so a panel that read the PLIIx mode by mistake would
// show its music controls enabled.
TEST_F(UpmixHandlerTest, NeoPCFollowsItsOwnEnableAndModeAndComparesItsOwnProperties) {
    Speaker(6);
    PLIIx(1, 1);
    NeoPC(1, 0);
    WithPanel("SpeakerDTSNeoPC.qvl", u"SpeakerDTSNeoPC", [&](Panel& p) {
        auto* h = p.Handler<CSpeakerDTSNeoPCHandler>();
        h->Refresh();
        EXPECT_EQ(p.As<IxSkinButton>(u"BtnEnableDTSNeoPC")->GetCheck(), 1);
        EXPECT_EQ(Enabled(p, u"CenterGain"), 0);  // movie mode
        EXPECT_EQ(Enabled(p, u"NeoPC_Logo"), 1);
        EXPECT_EQ(Enabled(p, u"BtnMovieMode"), 1);
        p.TakeChanges();
        EXPECT_EQ(h->OnButtonClicked(u"BtnMusicMode"), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"NEOPC_MODE"), 1);
        EXPECT_EQ(devices.Value(kSpeaker, u"PLIIX_MODE"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed NEOPC_MODE 0"}));
        EXPECT_EQ(Enabled(p, u"CenterGain"), 1);
        devices.ClearLog();
        EXPECT_EQ(h->OnSliderChanged(u"CenterGain", 6.7f, 1), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"NEOPC_SLIDER_CENTERGAIN=6"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed NEOPC_SLIDER_CENTERGAIN 0"}));
        EXPECT_EQ(h->IsChanged(), 0);
        SetStored(u"Speaker", u"PLIIX_SLIDER_DIMENSION", 1);
        EXPECT_EQ(h->IsChanged(), 0);  // another panel's property
        // The device still holds 7 for this property, so a stored 1 is a difference this panel
        // must notice.
        SetStored(u"Speaker", u"NEOPC_SLIDER_DIMENSION", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        // Switched off, the panel disables even the mode buttons and leaves the enable button as
        // the way to turn it on again.
        devices.Set(kSpeaker, u"Enable_NEOPC_LFX", 0);
        h->Refresh();
        EXPECT_EQ(Enabled(p, u"BtnMusicMode"), 0);
        EXPECT_EQ(Enabled(p, u"BtnEnableDTSNeoPC"), 1);
    });
}

}  // namespace upmix_handler_test
