// The status strip: device names, channel choices, the rate in kHz, the effect indicators with
// their support and state rules, the single-property update and the wrap layout.
#include <gtest/gtest.h>

#include "controlprogram/handlers/device/PanelStatusHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"

using namespace device_test;

namespace panel_status_test {

// Checks the status strip against a scripted render device and a scripted capture device. Each
// test scripts the devices first and then opens the layout, where the handler is refreshed once
// before the test body runs. From there a body changes a device value and calls the handler again,
// because the strip shows the state of its last refresh or notification until it is told to look.
// Results are read from the controls' visibility, enabled state, text and position.
constexpr ULONG kRender = 1, kCapture = 2;
// Speaker: EQ, both surround rows, surround max; PLIIx and the first headphone engine.
constexpr ULONG kRenderW1 = 0x4 | 0x20 | 0x40 | 0x80, kRenderW2 = 0x8 | 0x2;
// Mic: noise cancelling, echo cancelling and the karaoke pair (echo and magic voice).
constexpr ULONG kCaptureW1 = 0x1000 | 0x800 | 0x20000 | 0x8000;

class PanelStatusTest : public DevicePanelTest {
protected:
    // Has to run before WithStatus, whose refresh reads these values. The default capture word
    // holds the whole karaoke pair; the wrap test passes a smaller one to leave the echo out.
    void Devices(int maxChannels, int channels, ULONG captureW1 = kCaptureW1) {
        AddDevice(kRender, 1, 0, kRenderW1, kRenderW2);
        AddDevice(kCapture, 2, 1, captureW1);
        vf::PropertyRule r;
        r.endpoint = kRender;
        r.name = u"IsSupportFormat";
        // maxChannels is the first byte of the rule's arguments, so a format question is answered
        // with "1" only if it opens with that count. With 6 the strip is still expected to offer 2
        // and 4 beside 5.1, but not 7.1.
        r.argsPrefix = {BYTE(maxChannels), 0, 16, 0, 0x44, 0xAC, 0, 0};
        r.text = u"1";
        {
            // The rule list is shared state and is changed under its lock; the inner block
            // releases it before the next device values are set.
            std::lock_guard hold(vf::Lock());
            vf::State().rules.push_back(r);
        }
        devices.Set(kRender, u"DevChannelNumControl", channels);
        devices.Set(kRender, u"DevSampleRateControl", 48000);
    }
    // A missing handler ends only the inner lambda, so body is then not run.
    void WithStatus(const std::function<void(Panel&, CPanelStatusHandler&)>& body) {
        WithPanel(
            "PanelStatus.qvl", u"PanelStatus",
            [&](Panel& p) {
                auto* h = p.Handler<CPanelStatusHandler>();
                ASSERT_NE(h, nullptr);
                h->Refresh();
                body(p, *h);
            },
            520, 84);
    }
    // A control that is not in the layout counts as not shown.
    static bool Shown(Panel& p, const char16_t* n) {
        CxSkinCtrl* c = p.Ctrl(n);
        return c && c->IsVisible();
    }
    static bool Lit(Panel& p, const char16_t* n) {
        CxSkinCtrl* c = p.Ctrl(n);
        return c && c->IsEnabled(FALSE);
    }
    // The rectangle starts zeroed, so a control that is not found reads as 0, 0.
    static POINT At(Panel& p, const char16_t* n) {
        RECT r{};
        if (CxSkinCtrl* c = p.Ctrl(n))
            c->GetRect(&r);
        return {r.left, r.top};
    }
};

TEST_F(PanelStatusTest, NamesChannelChoicesAndRates) {
    Devices(6, 6);
    WithStatus([&](Panel& p, CPanelStatusHandler& h) {
        EXPECT_EQ(p.Ctrl(u"Render_Method")->GetText(), u"Speakers Out");
        EXPECT_EQ(p.Ctrl(u"Capture_Method")->GetText(), u"Mic In");
        // A separator is shown only between two shown counts: "2/" and "4/" have a neighbour on
        // both sides, while "5.1/" goes with the hidden 7.1.
        const struct {
            const char16_t* name;
            bool shown, lit;
        } channels[] = {{u"2", true, false},    {u"4", true, false}, {u"5.1", true, true},
                        {u"7.1", false, false}, {u"2/", true, true}, {u"4/", true, true},
                        {u"5.1/", false, true}};
        EXPECT_EQ(At(p, u"ChannelsCaption").x, 142 + 16 + 4) << "after 5.1, the last shown";
        for (const auto& c : channels) {
            EXPECT_EQ(Shown(p, c.name), c.shown) << effect_test::Narrow(c.name);
            if (std::u16string(c.name).find(u'/') == std::u16string::npos) {
                EXPECT_EQ(Lit(p, c.name), c.lit) << effect_test::Narrow(c.name);
            }
        }
        // The unit control depends on the rate and not just on the length of its text: 48 and 96
        // take KHz3, while 32 is as long and takes none. A null unit makes the comparison below
        // false for all three controls, so each must be hidden.
        const struct {
            int rate;
            const char16_t* text;
            const char16_t* unit;
        } rates[] = {{44100, u"44.1", u"KHz2"},  {48000, u"48", u"KHz3"},
                     {88200, u"88.2", u"KHz2"},  {96000, u"96", u"KHz3"},
                     {176400, u"176.4", u"KHz"}, {192000, u"192", u"KHz2"},
                     {32000, u"32", nullptr}};
        for (const auto& r : rates) {
            devices.Set(kRender, u"DevSampleRateControl", r.rate);
            // The call passes the property's name without a value, so the new rate must already be
            // in the device.
            h.OnPropertyChanged(u"", u"DevSampleRateControl");
            EXPECT_EQ(p.Ctrl(u"KHzVaule")->GetText(), r.text) << r.rate;
            for (const char16_t* unit : {u"KHz", u"KHz2", u"KHz3"})
                EXPECT_EQ(Shown(p, unit), r.unit && std::u16string(r.unit) == unit)
                    << r.rate << " " << effect_test::Narrow(unit);
        }
        // The loop leaves "32" in the text; a failed read has to blank it instead of keeping the
        // old rate.
        devices.Fail(kRender, u"DevSampleRateControl", false, 1);
        h.OnPropertyChanged(u"", u"DevSampleRateControl");
        EXPECT_EQ(p.Ctrl(u"KHzVaule")->GetText(), u"");
    });
}

TEST_F(PanelStatusTest, ATwoChannelDeviceShowsTwoAlone) {
    Devices(2, 2);
    WithStatus([&](Panel& p, CPanelStatusHandler&) {
        EXPECT_TRUE(Shown(p, u"2"));
        EXPECT_TRUE(Lit(p, u"2"));
        for (const char16_t* n : {u"4", u"5.1", u"7.1", u"2/", u"4/", u"5.1/"})
            EXPECT_FALSE(Shown(p, n)) << effect_test::Narrow(n);
        // The caption follows the one count shown.
        EXPECT_EQ(At(p, u"ChannelsCaption").x, 90 + 10 + 4);
        EXPECT_EQ(At(p, u"ChannelsCaption").y, 2);
    });
}

TEST_F(PanelStatusTest, IndicatorSupportAndStateRules) {
    Devices(8, 2);
    for (const char16_t* n :
         {u"Enable_PLIIX_LFX", u"Enable_DHDVS_LFX", u"Enable_RIRIRO_HPSPK_LFX", u"Enable_EQ_GFX"})
        devices.Set(kRender, n, 1);
    // ASH and ASP share one enable switch. This value picks which of them is lit: 1 lights ASH, 0
    // lights ASP.
    devices.Set(kRender, u"RIRIRO_HPSPK_USEHP", 1);
    devices.Set(kCapture, u"Enable_MICECHO", 0);
    devices.Set(kCapture, u"Enable_MAGICVOICE", 1);
    WithStatus([&](Panel& p, CPanelStatusHandler& h) {
        EXPECT_TRUE(Shown(p, u"PLIIX"));
        EXPECT_FALSE(Lit(p, u"PLIIX"));
        EXPECT_TRUE(Lit(p, u"ASH"));
        EXPECT_FALSE(Lit(p, u"ASP"));
        EXPECT_TRUE(Lit(p, u"CR"));  // magic voice on stands in for the echo
        // The device has both karaoke effects, so CR speaks for the pair and MV stays hidden.
        EXPECT_FALSE(Shown(p, u"MV"));
        // Headphone engine one without two: the later row hides the shared indicator.
        EXPECT_FALSE(Shown(p, u"DS"));
        EXPECT_FALSE(Shown(p, u"SS"));
        EXPECT_FALSE(Shown(p, u"dts"));
        EXPECT_TRUE(Shown(p, u"Dolby"));
        Shot(p, "status_strip.png");
        devices.Set(kRender, u"RIRIRO_HPSPK_USEHP", 0);
        h.Refresh();
        EXPECT_FALSE(Lit(p, u"ASH"));
        EXPECT_TRUE(Lit(p, u"ASP"));
        // ASP was lit just before, so its going dark comes from the channel count alone. One
        // notification has to update PLIIX, ASH and ASP together.
        devices.Set(kRender, u"DevChannelNumControl", 6);
        h.OnPropertyChanged(u"", u"DevChannelNumControl");
        EXPECT_TRUE(Lit(p, u"PLIIX"));
        EXPECT_FALSE(Lit(p, u"ASH"));
        EXPECT_FALSE(Lit(p, u"ASP"));
        devices.Set(kRender, u"DevChannelNumControl", 8);
        // No refresh stands between the two reads, so the state must come from the device and not
        // from what the strip shows.
        EXPECT_EQ(h.GetIndicatorState(31), 0);
        devices.Set(kRender, u"DevChannelNumControl", 2);
        EXPECT_EQ(h.GetIndicatorState(31), 1);
        EXPECT_EQ(h.IsIndicatorSupported(5), 0);
    });
}

TEST_F(PanelStatusTest, OnePropertyChangesOneIndicatorAndIsChangedSeesTheDevice) {
    Devices(2, 2);
    WithStatus([&](Panel& p, CPanelStatusHandler& h) {
        EXPECT_EQ(h.IsChanged(), 0);
        const char16_t* names[] = {u"EQ", u"ASP", u"ASH", u"SMX", u"CR", u"ENC", u"AEC", u"PLIIX"};
        std::vector<std::pair<bool, POINT>> before;
        for (const char16_t* n : names)
            before.push_back({Lit(p, n), At(p, n)});
        // ENC has to start dark, or finding it lit later would prove nothing.
        ASSERT_FALSE(Lit(p, u"ENC"));
        devices.Set(kCapture, u"Enable_ENC_LFX", 1);
        devices.Set(kRender, u"Enable_EQ_GFX", 1);  // not asked for: stays as shown
        // Asked before the notification, while the strip still shows the state of the first
        // refresh and the device has moved on.
        EXPECT_EQ(h.IsChanged(), 1);
        h.OnPropertyChanged(u"", u"Enable_ENC_LFX");
        for (size_t i = 0; i < std::size(names); ++i) {
            const bool enc = std::u16string(names[i]) == u"ENC";
            EXPECT_EQ(Lit(p, names[i]), enc ? true : before[i].first)
                << effect_test::Narrow(names[i]);
            EXPECT_EQ(At(p, names[i]).x, before[i].second.x);
            EXPECT_EQ(At(p, names[i]).y, before[i].second.y);
        }
    });
}

TEST_F(PanelStatusTest, WrapLayoutInColumnsOfThree) {
    // Magic voice without the echo: "MV" keeps the echo's place.
    Devices(2, 2, 0x1000 | 0x20000);
    WithStatus([&](Panel& p, CPanelStatusHandler& h) {
        EXPECT_TRUE(Shown(p, u"MV"));
        EXPECT_FALSE(Shown(p, u"CR"));
        // Positions count from each list's own origin, which is why EQ, MV and PLIIX all stand at
        // 0, 0. Within a list the rows are 16 apart and the fourth entry opens a new column: EQ,
        // ASP and ASH fill y 0, 16 and 32, then SMX starts at x 25.
        const struct {
            const char16_t* name;
            LONG x, y;
        } places[] = {{u"EQ", 0, 0}, {u"ASP", 0, 16}, {u"ASH", 0, 32}, {u"SMX", 25, 0},
                      {u"MV", 0, 0}, {u"ENC", 0, 16}, {u"PLIIX", 0, 0}};
        for (const auto& c : places) {
            EXPECT_EQ(At(p, c.name).x, c.x) << effect_test::Narrow(c.name);
            EXPECT_EQ(At(p, c.name).y, c.y) << effect_test::Narrow(c.name);
        }
        EXPECT_TRUE(Shown(p, u"In"));
        // Both calls append to the same list. The three pieces show that an empty piece between
        // two bars is kept, that an empty input adds nothing, and that the list is not cleared
        // first.
        std::list<std::u16string> pieces;
        SplitByBar(u"a||b", pieces);
        SplitByBar(u"", pieces);
        EXPECT_EQ(pieces, (std::list<std::u16string>{u"a", u"", u"b"}));
        // Without its wrap panel a list stacks at the top, three to a column as before.
        p.Ctrl(u"OutWrapPanel")->SetName(u"Gone");
        h.LayoutWrapPanels();
        // ASH stood at y 32 while its panel was found. Now the row offset is gone, yet SMX still
        // starts the second column at 25.
        EXPECT_EQ(At(p, u"ASH").y, 0);
        EXPECT_EQ(At(p, u"ASH").x, 0);
        EXPECT_EQ(At(p, u"SMX").x, 25);
        // A wider mark widens its column: the next stands one pixel beside it.
        CxSkinCtrl* asp = p.Ctrl(u"ASP");
        asp->SetRect(RECT{0, 0, 28, 14}, FALSE);
        h.LayoutWrapPanels();
        // ASP now reaches x 28, so the next column starts at 28 + 1 = 29.
        EXPECT_EQ(At(p, u"SMX").x, 29);
    });
}

}  // namespace panel_status_test
