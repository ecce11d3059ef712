// The slider: fractional values through the scale, steps with and without ticks, the drag's
// snap, paging on the page timer, the progress bar, the failures, and the two faults mended
// (an empty range, an empty track; a slider destroyed with a paging step queued).
#include <gtest/gtest.h>

#include <cmath>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/windows/SkinToolTip.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Drives a slider with injected mouse moves, presses and keys on a manual clock, and checks its
// position, the reports its handler received and the pixels drawn. Most sliders come from one
// helper whose geometry makes the numbers easy to follow: a value v has its thumb centre at 5 + 2v
// in the control, and the control starts at 20 in the dialog. A report's flag is 0 while a drag is
// still moving and 1 for a finished change, such as a key, a paging step or the release. Time
// passes only when a test advances the clock, so paging moments are exact.
class SkinSliderTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        HxSetKeyboardRepeat(1, 31);
        bar = MakeImage("bar.png", 210, 6, 0xFF404040);
        fill = MakeImage("fill.png", 210, 6, 0xFF00C000);
        thumb = MakeImage("thumb.png", 10, 20, 0xFFE0E0E0);
        Open(400, 300);
    }
    // 210 x 20 at (20, 20): a track of 200 pixels from x = 5, two pixels a unit over 0..100.
    CxSkinSlider* Make(int minimum, int maximum, float pos, int step = 0,
                       std::vector<int> ticks = {}, unsigned scale = 1) {
        // All properties are set before Build, because laying out the slider fails without its bar
        // and thumb images. The scale multiplies range and position but not the step: 0..10 at
        // scale 10 reads back as 0..100, and 2.5 as 25, while a step of 5 stays 5.
        auto* s = new CxSkinSlider;
        IxSkinSlider* i = s;
        i->SetBarImage(bar);
        i->SetBarColorImage(fill);
        i->SetThumbImage(thumb);
        i->SetMin(minimum);
        i->SetMax(maximum);
        i->SetStep(step);
        i->SetTicks(ticks);
        s->SetScale(scale);
        s->SetInitialPos(pos);
        return Build<CxSkinSlider>(&dialog, 20, 20, 210, 20, u"Level", s);
    }
    // Keys go to the focused layer, so a test calls SetFocus first. The pump delivers both key
    // messages before the caller looks at the result.
    void Key(UINT vk) {
        HxInjectKey(vk, true);
        HxInjectKey(vk, false);
        dialog.Pump();
    }
    std::vector<Report> Changes() const {
        std::vector<Report> out;
        for (const auto& r : handler->reports)
            if (r.kind == "slider")
                out.push_back(r);
        return out;
    }
    std::u16string bar, fill, thumb;
};

template <class F>
std::u16string FailureOf(F call) {
    try {
        call();
    } catch (CxSkinControlsException* e) {
        // The text is copied out before Delete, since the exception object must not be used after
        // that.
        std::u16string m = e->Message();
        e->Delete();
        return m;
    }
    return u"";
}

TEST_F(SkinSliderTest, FractionalValuesThroughTheScale) {
    CxSkinSlider* s = Make(0, 10, 2.5f, 5, {}, 10);
    IxSkinSlider* i = s;
    EXPECT_EQ(i->GetMin(), 0);
    EXPECT_EQ(i->GetMax(), 100);
    EXPECT_EQ(i->GetStep(), 5);
    EXPECT_EQ(i->GetPos(), 25.0f);
    EXPECT_EQ(s->GetValueFormat(), u"%.1f");
    EXPECT_TRUE(Changes().empty());
    // Track start 5, plus 25 units at two pixels each, minus half of the 10 pixel thumb.
    EXPECT_EQ(s->GetThumbRect().left, 5 + 50 - 5);

    s->SetFocus();
    Key(VK_UP);
    ASSERT_EQ(Changes().size(), 1u);
    // One step of 5 takes the inner position from 25 to 30, and the handler gets it divided by the
    // scale of 10.
    EXPECT_FLOAT_EQ(Changes()[0].value, 3.0f);
    EXPECT_EQ(Changes()[0].flag, 1);
    EXPECT_EQ(s->FormatValue(), u"3.0");
    Key(VK_LEFT);
    EXPECT_FLOAT_EQ(Changes().back().value, 2.5f);
    // Rounding half away from zero; two decimals for 100.
    s->SetScale(100);
    EXPECT_EQ(s->GetValueFormat(), u"%.2f");
    s->SetScale(5);
    // A scale of 5 leaves a scale of 1 but keeps the format of the scale before it.
    EXPECT_EQ(s->GetScaleValue(), 1u);
    EXPECT_EQ(s->GetValueFormat(), u"%.2f");

    // The value tip over the thumb.
    s->SetScale(10);
    i->SetShowValueTip(1);
    Move(20 + 55, 30);
    ASSERT_NE(s->GetValueTip(), nullptr);
    EXPECT_EQ(s->GetValueTip()->GetText(), u"2.5");
    EXPECT_TRUE(IsWindowVisible(s->GetValueTip()->GetSafeHwnd()));
    Shot("slider_value_tip.png");
    Move(300, 200);
    EXPECT_EQ(s->GetValueTip(), nullptr);
}

TEST_F(SkinSliderTest, StepsFollowTheTicks) {
    struct Case {
        UINT key;
        float expected;
    } cases[] = {{VK_UP, 50}, {VK_DOWN, 0}, {VK_RIGHT, 50}};
    for (const auto& c : cases) {
        CxSkinSlider* s = Make(0, 100, 10, 0, {0, 10, 50, 100});
        s->SetFocus();
        // From 10 the keys go to the neighbouring tick, 50 above or 0 below, however far away it
        // is.
        Key(c.key);
        EXPECT_EQ(static_cast<IxSkinSlider*>(s)->GetPos(), c.expected);
        dialog.RemoveChild(s);
        delete s;
    }
    // Without ticks or step: a hundredth of the range, at least 1.
    CxSkinSlider* s = Make(0, 1000, 500);
    s->SetFocus();
    Key(VK_UP);
    EXPECT_EQ(static_cast<IxSkinSlider*>(s)->GetPos(), 510);
}

TEST_F(SkinSliderTest, DragSnapsToTheStep) {
    CxSkinSlider* s = Make(0, 100, 25, 5);
    IxSkinSlider* i = s;
    // The thumb's centre is at x = 55 of the control.
    Move(20 + 55, 30);
    Press(true);
    EXPECT_EQ(s->IsDragging(), 1);
    // Four pixels make 27, which snaps back to 25, so nothing is reported. Six pixels make 28,
    // which snaps to 30.
    Move(20 + 59, 30);  // 2 units
    EXPECT_EQ(i->GetPos(), 25);
    EXPECT_TRUE(Changes().empty());
    Move(20 + 61, 30);  // 3 units
    EXPECT_EQ(i->GetPos(), 30);
    ASSERT_EQ(Changes().size(), 1u);
    EXPECT_EQ(Changes()[0].flag, 0);
    // A position set while dragging is ignored.
    EXPECT_EQ(i->SetPos(80, 1), 0);
    EXPECT_EQ(i->GetPos(), 30);
    Press(false);
    ASSERT_EQ(Changes().size(), 2u);
    EXPECT_EQ(Changes()[1].flag, 1);
    EXPECT_EQ(Changes()[1].value, 30);

    // One value twice: one redraw.
    int paints = 0;
    dialog.afterPaint = [&] { ++paints; };
    // SetPos returns 1 only when the position changes, and it sends no report: the count stays at
    // the two from the drag.
    EXPECT_EQ(i->SetPos(60, 1), 1);
    EXPECT_EQ(i->SetPos(60, 1), 0);
    dialog.afterPaint = nullptr;
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(Changes().size(), 2u);
}

TEST_F(SkinSliderTest, PagingRepeatsUntilThePoint) {
    CxSkinSlider* s = Make(0, 100, 0, 10);
    IxSkinSlider* i = s;
    // The point is 95 pixels along the track, or 47.5 units. The press pages to 10 at once, the
    // next step comes after the 500 ms keyboard delay plus 100 ms, and then one follows every 100
    // ms. Paging ends at 50, the first step past the point.
    Move(20 + 100, 30);
    Press(true);
    EXPECT_EQ(i->GetPos(), 10);
    std::vector<std::pair<int, float>> seen;
    for (int t = 1; t <= 1500; ++t) {
        Tick(1);
        if (seen.empty() || seen.back().second != i->GetPos())
            seen.push_back({t, i->GetPos()});
    }
    const std::vector<std::pair<int, float>> expected = {
        {1, 10}, {600, 20}, {700, 30}, {800, 40}, {900, 50}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(s->GetPageTimerState(), 0);
    Press(false);
    for (const auto& r : Changes())
        EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(Changes().size(), 5u);
}

TEST_F(SkinSliderTest, ProgressBarFillsAndIgnoresInput) {
    auto make = [&](int orientation, int x, int y, int w, int h, const std::u16string& image) {
        auto* s = new CxSkinSlider;
        IxSkinSlider* i = s;
        i->SetOrientation(orientation);
        // Type 1 is the progress bar. It lays out without a thumb image, which an ordinary slider
        // refuses.
        i->SetType(1);
        i->SetBarImage(image);
        i->SetBarColorImage(orientation ? fill : MakeImage("vfill.png", 6, 200, 0xFF00C000));
        s->SetInitialPos(50);
        return Build<CxSkinSlider>(&dialog, x, y, w, h, u"Progress", s);
    };
    CxSkinSlider* horizontal = make(1, 20, 60, 210, 6, bar);
    CxSkinSlider* vertical = make(0, 300, 20, 6, 200, MakeImage("vbar.png", 6, 200, 0xFF404040));
    dialog.Invalidate(1);
    Shot("slider_progress.png");
    // Half filled from the left, and from the bottom.
    EXPECT_EQ(Pixel(20 + 20, 63), 0xFF00C000u);
    EXPECT_EQ(Pixel(20 + 180, 63), 0xFF404040u);
    EXPECT_EQ(Pixel(303, 20 + 180), 0xFF00C000u);
    EXPECT_EQ(Pixel(303, 20 + 20), 0xFF404040u);
    Click(20 + 180, 63);
    horizontal->SetFocus();
    Key(VK_RIGHT);
    EXPECT_EQ(static_cast<IxSkinSlider*>(horizontal)->GetPos(), 50);
    EXPECT_EQ(static_cast<IxSkinSlider*>(vertical)->GetPos(), 50);
    EXPECT_TRUE(Changes().empty());
}

TEST_F(SkinSliderTest, DisabledIsGreyWithHalfAlpha) {
    // At position 100 the fill would cover both probed points if it were drawn, so grey at both
    // shows that it is left out.
    CxSkinSlider* s = Make(0, 100, 100);
    static_cast<IxSkinSlider*>(s)->Enable(0);
    EXPECT_EQ(static_cast<IxSkinSlider*>(s)->IsEnabled(), 0);
    // The bar's grey 0x40 at half alpha over the window's 0x80.
    const uint32_t c = Pixel(20 + 100, 30);
    EXPECT_NEAR(Red(c), 0x60, 3);
    EXPECT_EQ(Red(c), Green(c));
    // No fill while disabled.
    EXPECT_NEAR(Green(Pixel(20 + 30, 30)), 0x60, 3);
}

TEST_F(SkinSliderTest, FailureMessages) {
    auto* s = new CxSkinSlider;
    IxSkinSlider* i = s;
    EXPECT_EQ(FailureOf([&] { i->SetBarImage(u"C:\\Skin\\no.png"); }),
              u"CxSkinSlider::SetSkinImage: failed to load skin (C:\\Skin\\no.png)!");
    // Despite its wording, the message comes with a refusal: nothing is exchanged and the maximum
    // stays at 100.
    EXPECT_EQ(FailureOf([&] { i->SetRange(10, 10); }),
              u"CxSkinSlider::SetRange: max <= min error, exchange them !");
    EXPECT_EQ(i->GetMax(), 100);
    i->SetRange(-5, 5);
    EXPECT_EQ(i->GetMin(), -5);
    // Bar and thumb are both missing here, and the bar is checked first. The error comes after the
    // layer has joined the dialog.
    EXPECT_EQ(FailureOf([&] { Build<CxSkinSlider>(&dialog, 0, 0, 100, 20, u"A", s); }),
              u"CxSkinSlider::SetMap: bar image is invalid!");
    // The layer stays in its parent, unlaid.
    EXPECT_TRUE(dialog.IsDescendant(s));
    auto* t = new CxSkinSlider;
    static_cast<IxSkinSlider*>(t)->SetBarImage(bar);
    EXPECT_EQ(FailureOf([&] { Build<CxSkinSlider>(&dialog, 0, 0, 100, 20, u"B", t); }),
              u"CxSkinSlider::SetMap: thumb image is invalid!");
}

TEST_F(SkinSliderTest, EmptyRangeAndEmptyTrack) {
    // Markup and driver answers may give any range.
    CxSkinSlider* s = Make(50, 50, 50);
    IxSkinSlider* i = s;
    EXPECT_EQ(s->GetThumbRect().left, 5 - 5);
    Click(20 + 150, 30);
    s->SetFocus();
    Key(VK_UP);
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(s->GetPageTimerState(), 0);
    i->SetMin(80);
    i->SetMax(20);
    i->SetPos(40, 1);
    EXPECT_EQ(s->GetThumbRect().left, 0);
    i->SetMin(0);
    i->SetMax(100);
    // Not-a-number compares unequal to everything, itself included, so it must not be stored; the
    // position reads 0 instead.
    i->SetPos(std::nanf(""), 1);
    EXPECT_EQ(i->GetPos(), 0);
    s->Redraw(1);

    // A thumb as wide as the control: no track to drag along.
    auto* wide = new CxSkinSlider;
    IxSkinSlider* w = wide;
    w->SetBarImage(bar);
    w->SetThumbImage(MakeImage("wide.png", 300, 20, 0xFFE0E0E0));
    wide->SetInitialPos(10);
    Build<CxSkinSlider>(&dialog, 20, 100, 210, 20, u"Wide", wide);
    // With no track width there is nothing to divide a mouse distance by, so the drag has to leave
    // the position alone.
    EXPECT_EQ(wide->GetTrackRect().right - wide->GetTrackRect().left, 0);
    Move(20 + 100, 110);
    Press(true);
    Move(20 + 150, 110);
    Press(false);
    EXPECT_EQ(w->GetPos(), 10);
}

TEST_F(SkinSliderTest, DestroyedWithAPagingStepQueued) {
    CxSkinSlider* s = Make(0, 100, 0, 10);
    // The point is at 87.5 units, so paging is still under way at 20 when the slider goes. The two
    // reports are the press and the step at 600 ms.
    Move(20 + 180, 30);
    Press(true);
    for (int t = 0; t < 600; ++t)
        Tick(1);
    // The next step is posted, not yet handled.
    Advance(100);
    dialog.RemoveChild(s);
    delete s;
    dialog.Pump();
    for (int t = 0; t < 300; ++t)
        Tick(1);
    Press(false);
    EXPECT_EQ(Changes().size(), 2u);
}

}  // namespace
