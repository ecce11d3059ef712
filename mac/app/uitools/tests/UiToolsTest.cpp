// The bound slider and its tooltip, the image-drawn slider cell, the level meter and the
// preset objects, against a registered settings server of a simulated Mac.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mac/app/uitools/EQPresetArray.h"
#include "mac/app/uitools/HalvionNSSlider.h"
#include "mac/app/uitools/HalvionNSSliderCell.h"
#include "mac/app/uitools/HalvionVUMeter.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

// The initializer registers the environment before main starts the tests. Googletest takes
// ownership of it, so the pointer is never deleted here.
const auto* const g_uiToolsBroker = ::testing::AddGlobalTestEnvironment(new LinkBrokerEnvironment);

constexpr EHalvionSetting kBass = static_cast<EHalvionSetting>(57);        // 0 to 12
constexpr EHalvionSetting kFrontLeft = static_cast<EHalvionSetting>(70);   // -36 to 18
constexpr EHalvionSetting kFrontRight = static_cast<EHalvionSetting>(71);  // -36 to 18

// Supplies a registered server and a vertical slider, 20 by 120 at (10, 10), that is not yet bound
// to a setting.
class UiToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HX_MAC_HEADLESS", "1", 1);
        server = NSNew<CHvSetServer>();
        ASSERT_EQ(server->RegisterWithPrefix(NSSTR("uitoolstest")), 0);
        slider = NSNew<CHalvionNSSlider>(NSMakeRect(10, 10, 20, 120));
        // Set before binding, because UpdateValue divides the setting's range by this maximum.
        slider->setMaxValue(100);
    }
    void TearDown() override { server->Unregister(); }
    // Reads the bank behind the server, so the checks see what was stored and not what the slider
    // shows.
    float Bank(EHalvionSetting id) {
        float v = 0;
        server->Bank()->ReadSetting(id, v);
        return v;
    }
    void MoveTo(double position) {
        // Setting the position alone writes no setting. The action has to follow, as it does when
        // the knob is dragged.
        slider->setDoubleValue(position);
        slider->sendAction_to(slider->action(), nullptr);
    }
    NSRef<CHvSetServer> server;
    NSRef<CHalvionNSSlider> slider;
};

TEST_F(UiToolsTest, GivenLimitsMapPositionsToValuesBothWays) {
    ASSERT_EQ(server->SetSetting_withFloatValue(kFrontLeft, 0.0f), 0);
    // The given maximum of 9 replaces the server's 18. The ratio is 45 / 100 = 0.45, so the value
    // 0 stands at 36 / 0.45 = 80.
    slider->InitWithSetting_minValue_maxValue_AndReference(kFrontLeft, -36.0f, 9.0f, server);
    EXPECT_NEAR(slider->doubleValue(), 80.0, 1e-3);
    struct Case {
        double position;
        // Position times 0.45 minus 36: position 50 gives 22.5 - 36 = -13.5.
        float written;
    } cases[] = {{0, -36.0f}, {100, 9.0f}, {80, 0.0f}, {50, -13.5f}};
    for (const Case& c : cases) {
        MoveTo(c.position);
        EXPECT_NEAR(Bank(kFrontLeft), c.written, 1e-4) << c.position;
    }
}

TEST_F(UiToolsTest, EveryBoundIdGetsTheFirstIdsMappingAndLimitsComeFromTheServer) {
    ASSERT_EQ(server->SetSetting_withFloatValue(kFrontLeft, 0.0f), 0);
    slider->InitWithSetting_AndReference(kFrontLeft, server);
    // Added after binding, since binding clears the list.
    slider->AddSetting(kFrontRight);
    // -36 to 18 over 0 to 100.
    EXPECT_NEAR(slider->SliderRatio(), 0.54f, 1e-6);
    EXPECT_NEAR(slider->doubleValue(), 36.0 / 0.54, 1e-3);
    // 25 * 0.54 - 36 = -22.5, written to both ids.
    MoveTo(25);
    EXPECT_NEAR(Bank(kFrontLeft), -22.5f, 1e-4);
    EXPECT_NEAR(Bank(kFrontRight), -22.5f, 1e-4);
    // Re-binding starts the list anew.
    slider->InitWithSetting_AndReference(kFrontRight, server);
    ASSERT_EQ(slider->Settings().size(), 1u);
}

TEST_F(UiToolsTest, ResetWritesTheDefaultsAndLeavesTheKnob) {
    slider->InitWithSetting_AndReference(kFrontLeft, server);
    slider->AddSetting(kFrontRight);
    // Moves both settings to 10 * 0.54 - 36 = -30.6, away from their default of 0, so the reset
    // has a visible effect.
    MoveTo(10);
    const double before = slider->doubleValue();
    slider->ResetDefaultValue();
    EXPECT_EQ(Bank(kFrontLeft), 0.0f);
    EXPECT_EQ(Bank(kFrontRight), 0.0f);
    EXPECT_EQ(slider->doubleValue(), before);
    // The knob catches up with the stored 0 only at this call, at about 66.67.
    slider->UpdateValue();
    EXPECT_NEAR(slider->doubleValue(), 36.0 / 0.54, 1e-3);
}

TEST_F(UiToolsTest, EqualLimitsShowPositionZeroAndWriteTheMinimum) {
    // A starting position other than 0 shows that binding really moves the knob.
    slider->setDoubleValue(40);
    slider->InitWithSetting_minValue_maxValue_AndReference(kFrontLeft, 3.0f, 3.0f, server);
    EXPECT_EQ(slider->doubleValue(), 0.0);
    // With equal limits the ratio is 0, so every position writes 70 * 0 + 3 = 3, here and anywhere
    // else on the slider.
    MoveTo(70);
    EXPECT_EQ(Bank(kFrontLeft), 3.0f);
}

TEST_F(UiToolsTest, LinkedLabelsFollowTheEnabledState) {
    NSRef<NSImageView> a = NSNew<NSImageView>(), b = NSNew<NSImageView>();
    slider->AddLinkedLabel(a);
    slider->AddLinkedLabel(b);
    slider->setEnabled(NO);
    EXPECT_EQ(a->alphaValue(), 0.5);
    EXPECT_EQ(b->alphaValue(), 0.5);
    EXPECT_FALSE(slider->isEnabled());
    slider->setEnabled(YES);
    EXPECT_EQ(a->alphaValue(), 1.0);
    EXPECT_TRUE(slider->isEnabled());
}

TEST_F(UiToolsTest, TooltipShowsTheScaledValueWithItsUnitBesideTheKnob) {
    NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 200, 200));
    // The slider must be in the window before the tooltip is made, since the tooltip is added to
    // that window's content view.
    window->contentView()->addSubview(slider);
    ASSERT_EQ(server->SetSetting_withFloatValue(kBass, 6.0f), 0);
    slider->InitWithSetting_AndReference(kBass, server);
    slider->setToolTipMin_andMax(0, 100);
    // Reports success but keeps nothing, which is why the unit is set again once the tooltip
    // exists.
    EXPECT_EQ(slider->setToolTipUnit(NSSTR("%")), 0);  // no tooltip yet
    // The 25 is the horizontal offset from the knob and the 40 is the minimum width.
    slider->displayToolTipWithRect_AndFont(NSMakeRect(25, 0, 40, 14),
                                           NSFont::fontWithName_size(NSSTR("Monaco"), 10));
    CHalvionToolTip* tip = slider->ToolTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->superview(), window->contentView());
    EXPECT_TRUE(tip->isHidden());
    // A null unit is refused with 11.
    EXPECT_EQ(slider->setToolTipUnit(nullptr), 11);
    EXPECT_EQ(slider->setToolTipUnit(NSSTR("%")), 0);
    // Composing draws the slider, and that drawing fills in and places the tooltip. Until then it
    // has no text.
    window->Compose();
    ASSERT_NE(tip->String(), nullptr);
    // The setting 6 is scaled by 100 / 12, the tooltip maximum over the server's maximum.
    EXPECT_STREQ(tip->String()->UTF8String(), "50.00%");
    NSRect k = slider->SliderCell()->knobRectFlipped(NO);
    // Slider origin 10, plus the knob's position within the slider, plus the offset of 25.
    EXPECT_EQ(tip->frame().origin.x, 10 + k.origin.x + 25);
    EXPECT_EQ(tip->frame().origin.y, 10 + k.origin.y);
    EXPECT_EQ(tip->frame().size.width, 40);
}

TEST_F(UiToolsTest, TooltipWidthIsTheGivenMinimumOrTheMeasuredWidthPlusFive) {
    NSRef<CHalvionToolTip> tip = NSNew<CHalvionToolTip>();
    // The fraction is cut off, so the minimum width checked below is 40.
    tip->setRect(NSMakeRect(0, 0, 40.7, 14));
    EXPECT_EQ(tip->setUnit(nullptr), 11);
    EXPECT_STREQ(tip->Unit()->UTF8String(), "");
    tip->updateFrame_WithString({}, NSSTR("1.0"));
    EXPECT_EQ(tip->frame().size.width, 40);
    tip->updateFrame_WithString({}, NSSTR("-1234567890.00"));
    // Measuring again returns the text's own size, while the frame has that width cut to a whole
    // number plus 5.
    NSRect measured = tip->updateStringSize();
    ASSERT_GT(measured.size.width, 40);
    EXPECT_EQ(tip->frame().size.width, static_cast<int>(measured.size.width) + 5);
    // A short text after a long one brings back the minimum, so the wider size does not stick.
    tip->updateFrame_WithString({}, NSSTR("2"));
    EXPECT_EQ(tip->frame().size.width, 40);
}

// Rows of a column that are not the black background.
int LitRows(const hx::gfx::SurfacePtr& s, int x) {
    int n = 0;
    for (int y = 0; y < s->Height(); ++y) {
        // The mask leaves out the top byte, so a pixel counts as lit by its colour alone.
        n += (s->Pixel(x, y) & 0xffffffu) != 0 ? 1 : 0;
    }
    return n;
}

TEST_F(UiToolsTest, MeterSetsANewLevelAndFallsByThreeTenthsPerRedraw) {
    NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 20, 100));
    window->setBackgroundColor(NSColor::blackColor());
    NSRef<CHalvionVUMeter> meter = NSNew<CHalvionVUMeter>(NSMakeRect(0, 0, 20, 100));
    window->contentView()->addSubview(meter);
    meter->initVuMeterWithMin_andMax(-80, 10);
    // The level -35 in the range -80 to 10 is 45 / 90 = 0.5, or 50 of 100 rows. The same level
    // then gives 0.2 and -0.1, so 20 rows and none.
    const int expected[] = {50, 20, 0};
    for (int rows : expected) {
        meter->updateWithValue(-35);
        hx::gfx::SurfacePtr s = window->Compose();
        // One row of tolerance allows for rounding at the bar's upper edge.
        EXPECT_NEAR(LitRows(s, 10), rows, 1);
    }
    // The bar grows from the bottom with the gradient's dark end there.
    meter->updateWithValue(10);
    hx::gfx::SurfacePtr s = window->Compose();
    // The maximum is a new level, so the fraction jumps to 1 although it had fallen below 0.
    EXPECT_EQ(LitRows(s, 10), 100);
    uint32_t bottom = s->Pixel(10, 99), top = s->Pixel(10, 0);
    EXPECT_LT((bottom >> 0) & 0xff, (top >> 0) & 0xff);
}

NSRect Rect(float x, float y, float w, float h) {
    return NSMakeRect(x, y, w, h);
}
// The comparison is exact, so expected values have to follow the same float arithmetic as the
// cell. The label and the actual rectangle are printed on failure.
void ExpectRect(NSRect a, NSRect b, const char* what) {
    EXPECT_TRUE(NSEqualRects(a, b)) << what << ": " << a.origin.x << "," << a.origin.y << " "
                                    << a.size.width << "x" << a.size.height;
}

TEST_F(UiToolsTest, CellTracksFollowTheVerticalAndHorizontalTables) {
    // Width and height differ in the track images, so a mix-up of the two shows in the results.
    NSRef<NSImage> bg = NSNew<NSImage>(NSMakeSize(8, 30)), bar = NSNew<NSImage>(NSMakeSize(4, 20)),
                   knob = NSNew<NSImage>(NSMakeSize(10, 10));
    NSRef<CHalvionNSSliderCell> cell = NSNew<CHalvionNSSliderCell>();
    cell->setMaxValue(100);
    // The cell takes its orientation from the slider's frame, which is how the test switches
    // between vertical and horizontal.
    slider->setCell(cell);
    cell->SetImages(bg, bar, knob);
    EXPECT_TRUE(cell->_usesCustomTrackImage());
    // Vertical, 120 high, natural width 21.
    cell->setDoubleValue(0);
    auto v0 = cell->BarPieces(NSMakeRect(0, 0, 20, 120));
    ASSERT_EQ(v0.size(), 4u);  // no fill body at 0
    // Both images are centred in the natural width of 21: 10.5 - 4 = 6.5 for the background and
    // 10.5 - 2 = 8.5 for the bar.
    const float x = 21 * 0.5f - 4.0f, xb = 21 * 0.5f - 2.0f;
    ExpectRect(v0[0].dst, Rect(x, 0, 8, 8), "top");
    ExpectRect(v0[1].dst, Rect(x, 8, 8, 112), "middle");
    ExpectRect(v0[1].src, Rect(0, 8, 8, 8), "middle source");
    // The bottom piece begins half an image width above the end, 120 - 4 = 116, and is as tall as
    // the image.
    ExpectRect(v0[2].dst, Rect(x, 116, 8, 30), "bottom");
    ExpectRect(v0[2].src, Rect(0, 22, 8, 30), "bottom source");
    ExpectRect(v0[3].dst, Rect(xb, 117, 4, 4), "fill end");
    ExpectRect(v0[3].src, Rect(0, 17, 4, 4), "fill end source");
    cell->setDoubleValue(50);
    auto v50 = cell->BarPieces(NSMakeRect(0, 0, 20, 120));
    ASSERT_EQ(v50.size(), 5u);
    // About 53.4, so the fill runs from about 64.6 down to 118.
    const float l = (120.0f - 4.0f) * 50.0f / (1.01f * 100.0f) - 4.0f;
    ExpectRect(v50[4].dst, Rect(xb, 118.0f - l, 4, l), "fill");

    // Horizontal: a fill of width 0 at value 0 after its fill start.
    slider->setFrame(NSMakeRect(0, 0, 120, 20));
    cell->setDoubleValue(0);
    auto h0 = cell->BarPieces(NSMakeRect(0, 0, 120, 20));
    ASSERT_EQ(h0.size(), 5u);
    // The background is 30 high, more than the natural 21, so its top lies at 10.5 - 15 = -4.5.
    const float y = 21 * 0.5f - 15.0f, yb = 21 * 0.5f - 10.0f;
    ExpectRect(h0[0].dst, Rect(0, y, 30, 30), "start");
    ExpectRect(h0[1].dst, Rect(30, y, 90, 30), "middle");
    ExpectRect(h0[2].dst, Rect(105, y, 30, 30), "far end");
    // End pieces are as wide as the image is high, and this image is just 8 wide, so the source
    // starts at 8 - 30 = -22.
    ExpectRect(h0[2].src, Rect(-22, 0, 30, 30), "far end source");
    ExpectRect(h0[3].dst, Rect(0, yb, 20, 20), "fill start");
    ExpectRect(h0[4].dst, Rect(20, yb, 0, 20), "fill");
    cell->setDoubleValue(100);
    // At the maximum the fill covers the track except its starting square: 120 - 20 = 100.
    ExpectRect(cell->BarPieces(NSMakeRect(0, 0, 120, 20))[4].dst, Rect(20, yb, 100, 20),
               "full fill");

    // The knob: the highlighted face while dragged, offsets added.
    NSRef<NSImage> lit = NSNew<NSImage>(NSMakeSize(10, 10));
    cell->SetKnobOffsetOnX_AndY(2, -1);
    // The knob keeps its image size of 10 by 10 whatever the rectangle's size. Only the origin is
    // used: 30 + 2 and 4 - 1.
    auto k = cell->KnobPiece(NSMakeRect(30, 4, 12, 20));
    EXPECT_EQ(k.image, knob.get());
    ExpectRect(k.dst, Rect(32, 3, 10, 10), "horizontal knob");
    slider->setFrame(NSMakeRect(0, 0, 20, 120));
    // Vertically half the image width is added: 0 + 5 + 2 = 7, and 30 - 1 = 29.
    ExpectRect(cell->KnobPiece(NSMakeRect(0, 30, 20, 12)).dst, Rect(7, 29, 10, 10),
               "vertical knob");
    // Drops the track images, after which there are no pieces to draw.
    cell->awakeFromNib();
    EXPECT_TRUE(cell->BarPieces(NSMakeRect(0, 0, 20, 120)).empty());
}

TEST(EQPresetArrayTest, CopiesAreIndependentOfTheirRecordsAndKeepTheirOrder) {
    CEQPreset a{"Flat", {}}, b{"Rock", {0, 0, 2, 3, -1, -1, 0, 0, 4, 4}}, c{"Voice", {1, 1, 1}};
    NSRef<CEQPresetArray> array = NSNew<CEQPresetArray>();
    // The null and the repeated first preset add nothing, leaving three entries.
    array->InitWithPresets({&a, &b, &c, nullptr, &a});
    ASSERT_EQ(array->Size(), 3u);
    // Changed after the array was filled. The old name and gain are still expected below, which
    // shows that the array holds copies.
    b.name = "Changed";
    b.gains[2] = 9;
    EXPECT_EQ(array->PresetAtIndex(0)->Preset().name, "Flat");
    EXPECT_EQ(array->PresetAtIndex(1)->Preset().name, "Rock");
    EXPECT_EQ(array->PresetAtIndex(1)->Preset().gains[2], 2.0f);
    EXPECT_EQ(array->PresetAtIndex(2)->Preset().gains[0], 1.0f);
    // An index equal to the size returns null.
    EXPECT_EQ(array->PresetAtIndex(3), nullptr);
}

}  // namespace
