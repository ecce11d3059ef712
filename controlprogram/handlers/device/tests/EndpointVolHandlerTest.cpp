// The endpoint volume panels: the microphone's voice-processing lock and mono layout, the AA
// group of the inputs, the fixed S/PDIF controls and the headphone's main-window updates.
#include <gtest/gtest.h>

#include "controlprogram/handlers/device/EndpointVolHandlers.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

using namespace device_test;

namespace endpoint_vol_handler_test {

// All tests script this one endpoint number and vary its kind and features, so a test that loops
// over cases has to call Fresh() first or values of the last case would still answer.
constexpr ULONG kEndpoint = 9;
// Feature bits for AddDevice's fourth argument; 0 there means a microphone without voice
// processing.
constexpr ULONG kAEC = 0x800;
constexpr ULONG kENC = 0x1000;

// Reads control state by layout name. The helpers use the looked-up control without a null check,
// so a name passed to them must exist in the fixture's layout.
class EndpointVolHandlerTest : public DevicePanelTest {
protected:
    static bool Enabled(const Panel& p, const char16_t* name) {
        return p.Ctrl(name)->IsEnabled(FALSE) != 0;
    }
    static bool Visible(const Panel& p, const char16_t* name) {
        return p.Ctrl(name)->IsVisible() != 0;
    }
    static POINT At(const Panel& p, const char16_t* name) { return p.Ctrl(name)->GetPosition(); }
    // Finds a group through a control inside it, so a test can follow the whole group without a
    // name for it.
    static int GroupLeft(const Panel& p, const char16_t* control) {
        RECT r{};
        p.Ctrl(control)->GetParent()->GetRect(&r);
        return r.left;
    }
};

// Separates three effects of voice processing: the Balance control greyed, the balance forced to
// 1, and the left level copied to the right channel. With kAEC and value 1 all three happen; with
// kAEC and value 2 only the greying; with kENC there is no copy; without a feature bit the
// scripted 1 has no effect.
TEST_F(EndpointVolHandlerTest, VoiceProcessingLocksTheMicrophoneBalance) {
    // `aec` is the value scripted for Enable_AEC_LFX, `locked` means the balance reads 1 after
    // Refresh, and `copied` means channel 1 has taken channel 0's level.
    struct Case {
        ULONG features;
        int aec;
        bool locked;
        bool copied;
    };
    for (const Case& c : {Case{kAEC, 1, true, true}, Case{kAEC, 2, false, false},
                          Case{kENC, 0, true, false}, Case{0, 1, false, false}}) {
        Fresh();
        AddDevice(kEndpoint, 2, 1, c.features);
        Volumes(kEndpoint, -60.0f, 0.0f);
        // Has to follow Volumes, which sets both channels to 0.5. Two different levels make the
        // copy visible: channel 1 goes from 0.2 to 0.7 or stays.
        SetChannel(kEndpoint, u"VolumeScalarControl", 0, 0.7f);
        SetChannel(kEndpoint, u"VolumeScalarControl", 1, 0.2f);
        devices.Set(kEndpoint, u"Enable_AEC_LFX", c.aec);
        WithPanel("MicInVol.qvl", u"MicInVol", [&](Panel& p) {
            auto* h = p.Handler<CMicrophoneVolHandler>();
            ASSERT_NE(h, nullptr);
            // Starts from 0, so a 1 read after Refresh can only have been set by Refresh.
            h->SetBalance(u"Balance", 0);
            h->Refresh();
            // Greying depends on the feature bits alone, not on the lock: the case kAEC with value
            // 2 is greyed while its balance stays 0.
            const bool disabled = c.features != 0;
            EXPECT_EQ(Enabled(p, u"Balance"), !disabled) << c.features << " " << c.aec;
            EXPECT_EQ(h->GetBalance(u"Balance"), c.locked ? 1 : 0) << c.features;
            EXPECT_NEAR(GetChannel(kEndpoint, u"VolumeScalarControl", 1), c.copied ? 0.7f : 0.2f,
                        1e-4)
                << c.features << " " << c.aec;
        });
    }
}

TEST_F(EndpointVolHandlerTest, MonoMicrophoneCollapsesItsPanelForGood) {
    AddDevice(kEndpoint, 10, 1, 0);
    Volumes(kEndpoint, -60.0f, 0.0f);
    // Volumes has scripted a value for the second channel, so it is the failing VolumeControl
    // call, not a missing value, that makes this microphone mono.
    devices.Fail(kEndpoint, ScriptedDevices::Channel(u"VolumeControl", 1), false, 5);
    WithPanel(
        "DesktopMicVol.qvl", u"DesktopMicVol",
        [&](Panel& p) {
            auto* h = p.Handler<CMicrophoneVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            for (const char16_t* n : {u"RightChannel", u"RdB", u"Balance", u"LeftTB", u"RightTB",
                                      u"AARight", u"AARdB", u"AABalance", u"AALeftTB",
                                      u"AARightTB"})
                EXPECT_FALSE(Visible(p, n)) << effect_test::Narrow(n);
            struct Place {
                const char16_t* name;
                int x, y;
            };
            // The main group and the AA group are rearranged alike: LeftChannel and AALeft are
            // both expected at 90, 31.
            for (const Place& w : {Place{u"LeftChannel", 90, 31}, Place{u"LdB", 85, 251},
                                   Place{u"Mute", 95, 275}, Place{u"dBTB", 129, 255},
                                   Place{u"AALeft", 90, 31}, Place{u"AALdB", 85, 251},
                                   Place{u"AAMute", 95, 275}, Place{u"AAdBTB", 129, 255}}) {
                EXPECT_EQ(At(p, w.name).x, w.x) << effect_test::Narrow(w.name);
                EXPECT_EQ(At(p, w.name).y, w.y) << effect_test::Narrow(w.name);
            }
            Shot(p, "microphone-volume-mono.png");
            // Code 0 lifts the failure. The second channel answers again, yet the next Refresh
            // must not bring RightChannel back: once collapsed, the panel stays mono.
            devices.Fail(kEndpoint, ScriptedDevices::Channel(u"VolumeControl", 1), false, 0);
            h->Refresh();
            EXPECT_FALSE(Visible(p, u"RightChannel"));
        },
        420, 330);
}

// In a panel with no room below its sliders the mono places would put the level box and the
// mute button outside their group: the right channel still goes, the left keeps its places.
TEST_F(EndpointVolHandlerTest, MonoMicrophoneInACompactPanelKeepsItsPlaces) {
    AddDevice(kEndpoint, 2, 1, 0);
    Volumes(kEndpoint, -60.0f, 0.0f);
    // Gives the endpoint an AA path, as AALeft and AAMute are expected to be visible below and not
    // just in place.
    SetF(kEndpoint, u"AAVolumeControl", -10.0f);
    devices.Fail(kEndpoint, ScriptedDevices::Channel(u"VolumeControl", 1), false, 5);
    WithPanel(
        "MicInVolCompact.qvl", u"MicInVol",
        [&](Panel& p) {
            auto* h = p.Handler<CMicrophoneVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            for (const char16_t* n : {u"RightChannel", u"RdB", u"Balance", u"AARight", u"AARdB"})
                EXPECT_FALSE(Visible(p, n)) << effect_test::Narrow(n);
            struct Place {
                const char16_t* name;
                int x, y;
            };
            // The layout's own places. The mono places used in the test above, such as Mute at y
            // 275, would lie below this panel's height of 154.
            for (const Place& w : {Place{u"LeftChannel", 20, 48}, Place{u"LdB", 92, 50},
                                   Place{u"Mute", 14, 132}, Place{u"dBTB", 140, 73},
                                   Place{u"AALeft", 20, 48}, Place{u"AAMute", 14, 132}}) {
                EXPECT_TRUE(Visible(p, w.name)) << effect_test::Narrow(w.name);
                EXPECT_EQ(At(p, w.name).x, w.x) << effect_test::Narrow(w.name);
                EXPECT_EQ(At(p, w.name).y, w.y) << effect_test::Narrow(w.name);
            }
        },
        370, 154);
}

// With an AA path the AA group shows and ListenToDevice is hidden; without one it is the other way
// round, and the main group moves right into the free space.
TEST_F(EndpointVolHandlerTest, LineInFollowsTheAAPath) {
    for (bool aa : {true, false}) {
        Fresh();
        AddDevice(kEndpoint, 3, 1, 0);
        Volumes(kEndpoint, -60.0f, 0.0f);
        if (aa) {
            SetF(kEndpoint, u"AAVolumeControl", -10.0f);
            SetF(kEndpoint, u"GetAAMinVol", -60.0f);
        }
                WithPanel("LineInVol.qvl", u"LineInVol", [&](Panel& p) {
            auto* h = p.Handler<CLineInVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            // The shift is known in both cases but applied only without the AA path: the main
            // group's left edge is 10 with it and 10 + 100 = 110 without.
            EXPECT_EQ(h->GetAALayout().aaGroupShift, 100);
            EXPECT_EQ(Visible(p, u"ListenToDevice"), !aa);
            EXPECT_EQ(p.Ctrl(u"AALeft")->GetParent()->IsVisible() != 0, aa);
            EXPECT_EQ(GroupLeft(p, u"LeftChannel"), aa ? 10 : 110) << aa;
            // A repeated Refresh must not add the shift again, which would put the group at 210.
            h->Refresh();
            EXPECT_EQ(GroupLeft(p, u"LeftChannel"), aa ? 10 : 110) << aa;
            if (aa) {
                EXPECT_EQ(Ctl<IxSkinTextBox>(p, u"AALdB")->GetText(), u"-10.00");
                // Hidden for good, even when the path goes away.
                devices.Remove(kEndpoint, u"AAVolumeControl");
                // Only AAVolumeControl was removed and GetAAMinVol still answers, so losing the
                // first is enough to end the AA path. The main group then moves to 110, while
                // ListenToDevice keeps its hidden state.
                h->Refresh();
                EXPECT_FALSE(Visible(p, u"ListenToDevice"));
                EXPECT_EQ(GroupLeft(p, u"LeftChannel"), 110);
            }
        });
    }
}

TEST_F(EndpointVolHandlerTest, AAShiftRoundsTowardZero) {
    AddDevice(kEndpoint, 3, 1, 0);
    Volumes(kEndpoint, -60.0f, 0.0f);
    WithPanel("LineInVol.qvl", u"LineInVol", [&](Panel& p) {
        CLayerWnd* aaGroup = p.Ctrl(u"AALeft")->GetParent();
        RECT r{};
        aaGroup->GetRect(&r);
        // Both edges move by one, so the width stays the same and only the distance between the
        // groups grows. The shift remains the 100 of the unmoved layout: the extra pixel yields a
        // fraction, which is dropped.
        r.left += 1;
        r.right += 1;
        aaGroup->SetRect(r, FALSE);
        auto* h = p.Handler<CLineInVolHandler>();
        h->Refresh();
        EXPECT_EQ(h->GetAALayout().aaGroupShift, 100);
    });
}

TEST_F(EndpointVolHandlerTest, SPDIFControlsAreFixedWithoutVolumeControl) {
    const char16_t* five[] = {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"};
    struct Case {
        int kind;
        const char16_t* canvas;
        const char* fixture;
        BOOL vista;
        bool master;
        bool disabled;
    };
    // The input's controls are fixed only when the program runs as before Vista. The output's are
    // fixed on Vista too, unless the endpoint has a master volume.
    for (const Case& c : {Case{104, u"SPDIFInVol", "SPDIFInVol.qvl", FALSE, false, true},
                          Case{104, u"SPDIFInVol", "SPDIFInVol.qvl", TRUE, false, false},
                          Case{4, u"SPDIFOutVol", "SPDIFOutVol.qvl", TRUE, false, true},
                          Case{4, u"SPDIFOutVol", "SPDIFOutVol.qvl", TRUE, true, false}}) {
        // Must be set before WithPanel, because the fixture's `prepare` copies it into the app's
        // m_bVista. Fresh() leaves it alone.
        vista = c.vista;
        Fresh();
        AddDevice(kEndpoint, c.kind, c.kind == 4 ? 0 : 1, 0);
        Volumes(kEndpoint, -60.0f, 0.0f);
        // Channel -1 is the master volume, which Volumes does not script: it fills channels 0 and
        // 1 only.
        if (c.master)
            SetChannel(kEndpoint, u"VolumeScalarControl", -1, 0.5f);
        WithPanel(c.fixture, c.canvas, [&](Panel& p) {
            // Asked for by the base type, since the two canvases have different handlers.
            auto* h = p.Handler<CVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            for (const char16_t* n : five)
                EXPECT_EQ(Enabled(p, n), !c.disabled) << effect_test::Narrow(n) << c.kind;
            // Fixed controls show constants rather than the device's values: the script holds -20
            // dB and 0.5, yet the box reads 0.00 and the slider stands at 100.
            if (c.disabled) {
                EXPECT_EQ(Ctl<IxSkinTextBox>(p, u"LdB")->GetText(), u"0.00");
                EXPECT_FLOAT_EQ(Ctl<IxSkinSlider>(p, u"RightChannel")->GetPos(), 100.0f);
            }
        });
    }
}

TEST_F(EndpointVolHandlerTest, HeadphoneChangesReachTheMainWindow) {
    AddDevice(kEndpoint, 7, 0, 0);
    Volumes(kEndpoint, -60.0f, 0.0f);
    WithPanel("HeadPhoneVol.qvl", u"HeadPhoneVol", [&](Panel& p) {
        auto* h = p.Handler<CHeadPhoneVolHandler>();
        ASSERT_NE(h, nullptr);
        // Slider positions are percentages of the scalar volume: 30 is written to channel 0 as
        // 0.3.
        EXPECT_EQ(h->OnSliderChanged(u"LeftChannel", 30, 1), 1);
        EXPECT_NEAR(GetChannel(kEndpoint, u"VolumeScalarControl", 0), 0.3f, 1e-4);
        EXPECT_EQ(h->OnButtonClicked(u"Mute"), 1);
        EXPECT_EQ(devices.Value(kEndpoint, u"MuteControl"), 1);
        // Below the scripted minimum of -60, and still reported as handled.
        EXPECT_EQ(h->OnTextSubmitted(u"LdB", u"-99"), 1);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), u"HeadPhoneVolHandler");
    });
}

// Panels that lack one of the two groups: the AA arrangement needs both and leaves the one
// there is where the layout put it; the rest of the panel works as usual.
TEST_F(EndpointVolHandlerTest, PanelsMissingAGroupKeepTheirLayout) {
    // `slider` and `box` belong to the group the panel does have, and `groupLeft` is where its
    // layout puts that group.
    struct Case {
        int kind;
        const char* fixture;
        const char16_t* canvas;
        const char16_t* slider;
        const char16_t* box;
        int groupLeft;
    };
    for (const Case& c : {Case{3, "LineInVolAAOnly.qvl", u"LineInVol", u"AALeft", u"AALdB", 210},
                          Case{2, "MicInVolMainOnly.qvl", u"MicInVol", u"LeftChannel", u"LdB",
                               10}}) {
        Fresh();
        AddDevice(kEndpoint, c.kind, 1, 0);
        Volumes(kEndpoint, -60.0f, 0.0f);
        // The AA path is present in both cases, so it is the missing group alone that keeps the
        // arrangement from being made.
        SetF(kEndpoint, u"AAVolumeControl", -10.0f);
        SetF(kEndpoint, u"GetAAMinVol", -60.0f);
        WithPanel(c.fixture, c.canvas, [&](Panel& p) {
            auto* h = p.Handler<CVolHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            // The second call would reveal a shift that is applied on each Refresh.
            h->Refresh();
            EXPECT_EQ(GroupLeft(p, c.slider), c.groupLeft) << c.fixture;
            // Read before the edits below, so it shows that refreshing alone does not mark the
            // panel as changed.
            EXPECT_EQ(h->IsChanged(), 0) << c.fixture;
            EXPECT_EQ(h->OnSliderChanged(c.slider, 40, 1), 1);
            // A level within -60 to 0 is taken and written back with two decimals: "-12" becomes
            // "-12.00".
            EXPECT_EQ(h->OnTextSubmitted(c.box, u"-12"), 1);
            EXPECT_EQ(Ctl<IxSkinTextBox>(p, c.box)->GetText(), u"-12.00") << c.fixture;
            // Clicked in both panels, including the one without the main group, and reported as
            // handled in each.
            EXPECT_EQ(h->OnButtonClicked(u"Balance"), 1);
        });
    }
}

}  // namespace endpoint_vol_handler_test
