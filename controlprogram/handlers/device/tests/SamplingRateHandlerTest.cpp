// The sampling-rate panel: the supported rates packed into the layout's slots, the fallback to
// 48000 Hz, the bit depths offered, the encoded outputs in place of the rate, the clicks and the
// order of their notices, and a layout that lacks one of the rate canvases.
#include <gtest/gtest.h>

#include "controlprogram/handlers/device/SamplingRateHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/handlers/device/tests/FormatScript.h"
#include "controlprogram/skin/controls/SkinButton.h"

using namespace device_test;

namespace sampling_rate_handler_test {

// Endpoint number of the one device each test adds; the scripted reads, sets and failures are all
// addressed to it.
constexpr ULONG kSpeaker = 3;
// The rates the checks loop over, so that canvases expected to be hidden are tested along with the
// visible ones. This ascending order is not the layout's slot order: slot 1 starts out holding
// 96000, and slot 4 belongs to 88200.
const int kRates[7] = {44100, 48000, 88200, 96000, 176400, 192000, 384000};

// Each test scripts the device first, through Speaker() and devices.Set, then opens the panel with
// WithPanel and drives the handler through Refresh or OnButtonClicked. Results are read back from
// the controls, the log of device writes and the list of change notices. A device change made
// while the panel is open shows up only after another Refresh.
class SamplingRateHandlerTest : public DevicePanelTest {
protected:
    // A two-channel 16-bit speaker at `rate` supporting the rates given at 16 bits.
    void Speaker(int rate, std::initializer_list<int> rates, ULONG w1 = 0) {
        AddDevice(kSpeaker, 1, 0, w1);
        devices.Set(kSpeaker, u"DevChannelNumControl", 2);
        devices.Set(kSpeaker, u"DevBitDepthControl", 16);
        devices.Set(kSpeaker, u"DevSampleRateControl", rate);
        for (int r : rates)
            formats.Add(2, 16, r);
        // One Install is enough: formats a test adds later are seen by the next Refresh.
        formats.Install();
    }
    // A missing control counts as not shown, so a false result alone does not tell a hidden canvas
    // from an absent one.
    static bool Shown(const Panel& p, const std::u16string& name) {
        CxSkinCtrl* c = p.Ctrl(name.c_str());
        return c && c->IsVisible();
    }
    static bool Checked(const Panel& p, const std::u16string& name) {
        auto* b = p.As<IxSkinButton>(name.c_str());
        return b && b->GetCheck();
    }
    // The named control must exist in the layout, since the pointer is used unchecked.
    static POINT At(const Panel& p, const std::u16string& name) {
        return p.Ctrl(name.c_str())->GetPosition();
    }
    // Widening char by char is enough because the name is plain ASCII: 48000 gives "Canvas48000".
    static std::u16string Canvas(int rate) {
        const std::string n = "Canvas" + std::to_string(rate);
        return std::u16string(n.begin(), n.end());
    }
    static std::u16string Diagram(int rate) {
        const std::string n = "Diagram" + std::to_string(rate);
        return std::u16string(n.begin(), n.end());
    }
    // Kept in the fixture rather than in Speaker(), so test bodies can add formats while the panel
    // is open.
    SupportedFormats formats;
};

TEST_F(SamplingRateHandlerTest, SupportedRatesFillTheSlotsInAscendingOrder) {
    Speaker(48000, {48000, 96000});
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        auto* h = p.Handler<CSamplingRateHandler>();
        ASSERT_NE(h, nullptr);
        // Slot 0 is where the layout put 44100, slot 1 where it put 96000.
        const POINT slot0 = At(p, u"Canvas44100"), slot1 = At(p, u"Canvas96000");
        // The slot positions had to be read before this call, because it moves canvases: 48000
        // leaves its own place for slot 0.
        h->Refresh();
        EXPECT_EQ(At(p, u"Canvas48000").x, slot0.x);
        EXPECT_EQ(At(p, u"Canvas48000").y, slot0.y);
        EXPECT_EQ(At(p, u"Canvas96000").x, slot1.x);
        EXPECT_EQ(At(p, u"Canvas96000").y, slot1.y);
        for (int r : kRates)
            EXPECT_EQ(Shown(p, Canvas(r)), r == 48000 || r == 96000) << r;
        EXPECT_TRUE(Checked(p, u"Hz48000"));
        EXPECT_TRUE(Shown(p, u"Diagram48000"));
        EXPECT_FALSE(Shown(p, u"Diagram96000"));
        // One depth at this rate: no choice is offered.
        for (const char16_t* n : {u"Canvas16", u"Canvas24", u"Canvas32", u"DiagramBits"})
            EXPECT_FALSE(Shown(p, n)) << effect_test::Narrow(n);
        // The label of the single depth stays visible although the buttons for choosing one are
        // hidden.
        EXPECT_TRUE(Shown(p, u"Diagram16Bits"));
        // A device that gains rates and depths: the slots are those recorded at the start.
        for (int r : {44100, 192000, 384000})
            formats.Add(2, 16, r);
        formats.Add(2, 24, 48000);
        formats.Add(2, 32, 48000);
        // Five rates are now supported: 44100, 48000, 96000, 192000 and 384000. In ascending order
        // they take slots 0 to 4, so 48000 moves from slot 0 to slot 1 and 384000 lands in slot 4.
        h->Refresh();
        EXPECT_EQ(At(p, u"Canvas44100").x, slot0.x);
        EXPECT_EQ(At(p, u"Canvas48000").x, slot1.x);
        EXPECT_EQ(At(p, u"Canvas384000").x, h->GetSlot(4).x);
        EXPECT_EQ(At(p, u"Canvas384000").y, h->GetSlot(4).y);
        for (const char16_t* n : {u"Canvas16", u"Canvas24", u"Canvas32", u"DiagramBits"})
            EXPECT_TRUE(Shown(p, n)) << effect_test::Narrow(n);
        EXPECT_TRUE(Checked(p, u"BitDepth16"));
        EffectPanelTest::Shot(p, "sampling-rate-packed.png");
    });
}

TEST_F(SamplingRateHandlerTest, UnknownOrUnreadableRateFallsBackTo48000) {
    // The device reports 32000, a rate the panel has no button for, while 48000 is among the
    // supported ones.
    Speaker(32000, {44100, 48000, 96000});
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        auto* h = p.Handler<CSamplingRateHandler>();
        for (bool unreadable : {false, true}) {
            // The first pass uses code 0 and covers the unknown rate; the second uses 5 and covers
            // the failed read. Both must end in the same state.
            devices.Fail(kSpeaker, u"DevSampleRateControl", false, unreadable ? 5 : 0);
            h->Refresh();
            EXPECT_TRUE(Checked(p, u"Hz48000")) << unreadable;
            EXPECT_FALSE(Checked(p, u"Hz44100"));
            for (int r : kRates)
                EXPECT_EQ(Shown(p, Diagram(r)), r == 48000) << r << " " << unreadable;
        }
    });
}

TEST_F(SamplingRateHandlerTest, NoDepthAtTheRateHidesTheChoiceButKeepsItsContainerEnabled) {
    Speaker(44100, {48000});  // nothing at the current rate
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        p.handler->Refresh();
        for (const char16_t* n : {u"Canvas16", u"Canvas24", u"Canvas32", u"DiagramBits"})
            EXPECT_FALSE(Shown(p, n)) << effect_test::Narrow(n);
        // Visibility and the enabled flag are separate: an empty depth list only hides, while an
        // active encoded output is what disables CanvasBitDepth.
        EXPECT_TRUE(p.Ctrl(u"CanvasBitDepth")->GetEnabledFlag());
        EXPECT_TRUE(p.Ctrl(u"DiagramBits")->GetEnabledFlag());
    });
}

TEST_F(SamplingRateHandlerTest, EncodedOutputsTakeThePlaceOfTheRate) {
    // DTS Interactive supported and on: Dolby Digital Live is not looked at.
    Speaker(48000, {48000});
    devices.Set(kSpeaker, u"IsSupportDTSInteractive", 1);
    devices.Set(kSpeaker, u"IsSupportDolbyDigitalLive", 1);
    devices.Set(kSpeaker, u"DTSInteractiveControl", 1);
    devices.Set(kSpeaker, u"DolbyDigitalLiveControl", 1);
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        // Drops the calls made while the panel was opening, so the count of Dolby reads below
        // covers this one Refresh.
        ForgetCalls();
        p.handler->Refresh();
        EXPECT_TRUE(Checked(p, u"DTSInteractive"));
        EXPECT_FALSE(Checked(p, u"Hz48000"));
        EXPECT_FALSE(p.Ctrl(u"CanvasBitDepth")->GetEnabledFlag());
        EXPECT_EQ(PropertyCalls(u"DolbyDigitalLiveControl", false), 0);
        EXPECT_TRUE(Shown(p, u"CanvasDTSInteractive"));
        // DTS off: Dolby Digital Live on takes its place.
        devices.Set(kSpeaker, u"DTSInteractiveControl", 0);
        p.handler->Refresh();
        EXPECT_TRUE(Checked(p, u"DolbyDigitalLive"));
        EXPECT_FALSE(p.Ctrl(u"CanvasBitDepth")->GetEnabledFlag());
        // Both off: the rate again, the bit-depth choice enabled.
        devices.Set(kSpeaker, u"DolbyDigitalLiveControl", 0);
        p.handler->Refresh();
        EXPECT_TRUE(Checked(p, u"Hz48000"));
        EXPECT_TRUE(p.Ctrl(u"CanvasBitDepth")->GetEnabledFlag());
    });
}

TEST_F(SamplingRateHandlerTest, WithoutEncodedOutputsTheirCanvasesAreHidden) {
    Speaker(48000, {48000});
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        p.handler->Refresh();
        EXPECT_FALSE(Shown(p, u"CanvasDolbyDigitalLive"));
        EXPECT_FALSE(Shown(p, u"CanvasDTSInteractive"));
    });
}

TEST_F(SamplingRateHandlerTest, ClicksWriteTheChoiceAndNotifyInOrder) {
    Speaker(48000, {48000, 96000});
    // With 24 bits at both rates, BitDepth24 is still a valid choice after the click that moves
    // the device to 96000.
    formats.Add(2, 24, 48000);
    formats.Add(2, 24, 96000);
    formats.Add(2, 16, 96000);
    WithPanel("SpeakerSamplingRate.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        auto* h = p.Handler<CSamplingRateHandler>();
        h->Refresh();
        // Empties the notices left by Refresh, as ClearLog does for the writes, so the exact
        // comparisons below see only what a click causes.
        p.TakeChanges();
        devices.ClearLog();
        // Not one of the panel's choices: nothing written, not handled.
        EXPECT_EQ(h->OnButtonClicked(u"Canvas48000"), 0);
        EXPECT_EQ(h->OnButtonClicked(u"Hz32000"), 0);
        EXPECT_TRUE(devices.Writes().empty());
        EXPECT_TRUE(p.TakeChanges().empty());

        // The three notices that end every handled click here, whichever property was written.
        const std::vector<std::string> format = {"changed DevSampleRateControl 1",
                                                 "changed DolbyDigitalLiveControl 1",
                                                 "changed DTSInteractiveControl 1"};
        EXPECT_EQ(h->OnButtonClicked(u"Hz96000"), 1);
        EXPECT_EQ(devices.Writes(), (std::vector<std::string>{"DevSampleRateControl=96000"}));
        // The rate click announces its own property and then the common three, so
        // DevSampleRateControl appears twice in a row.
        std::vector<std::string> expected = {"changed DevSampleRateControl 1"};
        expected.insert(expected.end(), format.begin(), format.end());
        EXPECT_EQ(p.TakeChanges(), expected);
        // No Refresh is called here: the click itself has to bring the buttons and diagrams up to
        // date.
        EXPECT_TRUE(Checked(p, u"Hz96000"));
        EXPECT_TRUE(Shown(p, u"Diagram96000"));

        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BitDepth24"), 1);
        EXPECT_EQ(devices.Writes(), (std::vector<std::string>{"DevBitDepthControl=24"}));
        // The notice for the depth itself carries 0, unlike the 1 of the others.
        expected = {"changed DevBitDepthControl 0"};
        expected.insert(expected.end(), format.begin(), format.end());
        EXPECT_EQ(p.TakeChanges(), expected);
        EXPECT_TRUE(Shown(p, u"Diagram24Bits"));
        EXPECT_FALSE(Shown(p, u"Diagram16Bits"));

        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"DTSInteractive"), 1);
        EXPECT_EQ(devices.Writes(), (std::vector<std::string>{"DTSInteractiveControl=1"}));
        // An encoded output has no notice of its own ahead of the common three, which already
        // include it.
        EXPECT_EQ(p.TakeChanges(), format);

        // The change check: rate first, then the bit depth.
        EXPECT_EQ(h->IsChanged(), 0);
        // Only the device's value moves to 32, so it now differs from the stored setting; storing
        // 32 as well clears the change.
        devices.Set(kSpeaker, u"DevBitDepthControl", 32);
        EXPECT_EQ(h->IsChanged(), 1);
        SetStored(u"Speaker", u"DevBitDepthControl", 32);
        EXPECT_EQ(h->IsChanged(), 0);
        // The depths agree again by now, so the rate alone makes this a change.
        devices.Set(kSpeaker, u"DevSampleRateControl", 44100);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

TEST_F(SamplingRateHandlerTest, ALayoutWithoutARateCanvasPacksOverTheRecordedSlotsOnly) {
    // The layout without "Canvas88200": its slot (the fifth) has no position. The fixture's
    // slots stand in two rows of four, 110 and 34 pixels apart.
    auto slot = [](int i) { return POINT{14 + (i % 4) * 110, 40 + (i / 4) * 34}; };
    // All seven rates are supported, so 88200 is left out only because it has no canvas.
    Speaker(48000, {44100, 48000, 88200, 96000, 176400, 192000, 384000});
    WithPanel("SpeakerSamplingRateGap.qvl", u"SpeakerSamplingRate", [&](Panel& p) {
        auto* h = p.Handler<CSamplingRateHandler>();
        h->Refresh();
        // Slot 4 must be marked as unrecorded, since its position reads as zero and a canvas
        // packed there would land at the wrong place.
        EXPECT_FALSE(h->IsSlotRecorded(4));
        EXPECT_EQ(h->GetSlot(4).x, 0);
        EXPECT_EQ(p.Ctrl(u"Canvas88200"), nullptr);
        // 44100, 48000, 96000, 176400 in slots 0 to 3; 192000 and 384000 in 5 and 6.
        const std::pair<int, int> placed[] = {{44100, 0},  {48000, 1},  {96000, 2},
                                              {176400, 3}, {192000, 5}, {384000, 6}};
        // A rate without a canvas uses up no slot, so 96000 follows 48000 directly in slot 2.
        // 192000 is the fifth canvas placed and would get slot 4, but skips to slot 5 at (124,
        // 74); 384000 takes slot 6 at (234, 74).
        for (auto [rate, index] : placed) {
            const POINT at = At(p, Canvas(rate));
            EXPECT_EQ(at.x, slot(index).x) << rate;
            EXPECT_EQ(at.y, slot(index).y) << rate;
            EXPECT_TRUE(Shown(p, Canvas(rate)));
        }
    });
}

}  // namespace sampling_rate_handler_test
