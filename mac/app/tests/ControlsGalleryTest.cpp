// The application's controls drawn with its own images, written as a screenshot and checked
// at a few pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "mac/app/AppControls.h"
#include "mac/app/VuMeterLayout.h"
#include "mac/app/uitools/HalvionVUMeter.h"
#include "tools/mac-skin/SkinArt.h"

namespace {

// Each test gets its own temporary directory as sandbox root, with an application bundle inside it
// whose Resources directory holds the written images. The controls are made only after SetUp, so
// the images are on disk before a cell or button wakes.
class ControlsGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HX_MAC_HEADLESS", "1", 1);
        // mkdtemp replaces the X's in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/hx-appgallery-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        const std::string res = m_root + "/Applications/TervelAudio.app/Contents/Resources";
        ASSERT_EQ(std::system(("mkdir -p '" + res + "'").c_str()), 0);
        ASSERT_TRUE(MacSkin::WriteAll(res).empty());
        // The path is given without the temporary root, although the files were written beneath
        // that root.
        NSBundle::SetMainBundlePath("/Applications/TervelAudio.app");
    }
    void TearDown() override {
        // The bundle path and sandbox root are set through static calls and outlive the fixture,
        // so both are replaced before the directory they referred to is removed.
        NSBundle::SetMainBundlePath("");
        MacSystem::SandboxSetRoot("");
        ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0);
    }
    // The cell type can't be deduced from the arguments, so callers name it. The cell is attached
    // and woken before the slider wakes, and the value comes last, so nothing done while waking
    // can overwrite it.
    template <class Cell>
    NSRef<CSlider> AddSlider(NSView* content, NSRect frame, double value) {
        NSRef<CSlider> s = NSNew<CSlider>(frame);
        NSRef<Cell> cell = NSNew<Cell>();
        s->setCell(cell);
        cell->awakeFromNib();
        content->addSubview(s);
        s->awakeFromNib();
        s->setDoubleValue(value);
        return s;
    }
    // Setting the state sends no action, so this only chooses the face to draw. Callers may drop
    // the result because the content view keeps its subviews alive.
    template <class Button>
    NSRef<Button> AddButton(NSView* content, NSRect frame, bool on) {
        NSRef<Button> b = NSNew<Button>(frame);
        b->awakeFromNib();
        b->setWantsLayer(YES);
        b->setState(on ? 1 : 0);
        content->addSubview(b);
        return b;
    }
    std::string m_root;
};

TEST_F(ControlsGalleryTest, SkinnedControlsDrawTheirImages) {
    NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 360, 240));
    window->setBackgroundColor(
        NSColor::colorWithCalibratedRed_green_blue_alpha(0.1, 0.11, 0.13, 1).get());
    NSView* content = window->contentView();
    NSRef<CSlider> master = AddSlider<CMasterSliderCell>(content, NSMakeRect(20, 30, 21, 180), 70);
    NSRef<CSlider> front = AddSlider<CVerticalSliderCell>(content, NSMakeRect(70, 30, 21, 180), 40);
    NSRef<CSlider> off = AddSlider<CVerticalSliderCell>(content, NSMakeRect(110, 30, 21, 180), 60);
    // Disabled after its value is set, so the picture holds an enabled and a disabled slider of
    // the same cell type.
    off->setEnabled(NO);
    NSRef<CSlider> wide =
        AddSlider<CHorizontalSliderCell>(content, NSMakeRect(150, 40, 190, 21), 55);
    AddButton<CBigButton>(content, NSMakeRect(150, 150, 44, 44), true);
    AddButton<CBigButton>(content, NSMakeRect(200, 150, 44, 44), false);
    AddButton<CMasterButton>(content, NSMakeRect(250, 145, 54, 54), true);
    AddButton<CMuteButton>(content, NSMakeRect(310, 160, 30, 30), false);
    // The seven buttons touch: each is 28 wide and starts 28 after the last, from x 150 to 346 in
    // a window 360 wide. Odd indices are on, so both states appear.
    for (int i = 0; i < 7; ++i) {
        NSRef<CSpeakerButton> sp = NSNew<CSpeakerButton>(NSMakeRect(150 + i * 28, 100, 28, 28));
        sp->setSpeaker(i);
        sp->setWantsLayer(YES);
        sp->setState(i % 2);
        content->addSubview(sp);
    }
    NSRef<CHalvionVUMeter> meter = NSNew<CHalvionVUMeter>(NSMakeRect(50, 30, 6, 180));
    // With limits of -80 and 10, the value -20 lies two thirds of the way up. The frame spans y 30
    // to 210, so the checks at y 40 and y 205 stay well away from the bar's end.
    meter->initVuMeterWithMin_andMax(-80, 10);
    content->addSubview(meter);
    meter->updateWithValue(-20);

    hx::gfx::SurfacePtr s = window->Compose();
    // The result is ignored because the directory may remain from an earlier test or run; if it
    // can't be used, the screenshot assertion fails. The relative path keeps the picture out of
    // the temporary tree that TearDown deletes.
    mkdir("app-screenshots", 0755);
    ASSERT_TRUE(HxAppKit::Screenshot(window, "app-screenshots/controls-gallery.png"));
    // View coordinates count y upwards and surface rows count downwards, so y is flipped: in a
    // surface 240 high, y 40 is row 199. The mask keeps the three colour bytes and drops the top
    // one.
    auto px = [&](double x, double y) {
        return s->Pixel(int(x), s->Height() - 1 - int(y)) & 0xffffffu;
    };
    // The lit big button's ring and the meter's bar near its bottom are drawn; the meter's top is
    // not.
    EXPECT_NE(px(150 + 22, 150 + 43), px(5, 5));
    // x 53 is the middle of the meter, which covers x 50 to 56; (5, 5) is bare window background
    // and serves as the reference colour.
    EXPECT_NE(px(53, 40), px(5, 5));
    EXPECT_EQ(px(53, 205), px(5, 5));
    (void)master;
    (void)front;
    (void)wide;
}

TEST_F(ControlsGalleryTest, TheSevenMetersStandOnTheirCircle) {
    NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 454, 420));
    window->setBackgroundColor(
        NSColor::colorWithCalibratedRed_green_blue_alpha(0.1, 0.11, 0.13, 1).get());
    std::vector<NSRef<CHalvionVUMeter>> meters;
    // Indexed by a placement's bufferEntry, not by its position in the placement list.
    const float levels[AppVuMeters::kMeterCount] = {0, -10, 5, -30, -50, -20, -70};
    for (const auto& p : AppVuMeters::Placements()) {
        NSRef<CHalvionVUMeter> m = AppVuMeters::MakeMeter(p);
        window->contentView()->addSubview(m);
        m->updateWithValue(levels[p.bufferEntry]);
        meters.push_back(m);
    }
    hx::gfx::SurfacePtr s = window->Compose();
    mkdir("app-screenshots", 0755);
    ASSERT_TRUE(HxAppKit::Screenshot(window, "app-screenshots/vu-meters.png"));
    auto px = [&](double x, double y) {
        return s->Pixel(int(x), s->Height() - 1 - int(y)) & 0xffffffu;
    };
    // The centre meter (rotated 540: upside down) fills from its top edge down, the circle's
    // centre stays clear.
    EXPECT_NE(px(232, 395), px(5, 5));
    // The side meters' origins are at x 168 and 286, both at y 270, so the circle's centre is
    // (227, 270) and its radius 59.
    EXPECT_EQ(px(227, 270), px(5, 5));
}

// Gives the three cell types one function signature, so a table can hold their makers. The
// returned reference is taken before the local one is released, which keeps the cell alive.
template <class Cell>
NSRef<NSSliderCell> SkinnedCell() {
    NSRef<Cell> cell = NSNew<Cell>();
    cell->awakeFromNib();
    return NSRef<NSSliderCell>(cell.get());
}

// A slider's knob is drawn whole at either end of its travel and midway: none of its light face
// lies on the control's edge, where a knob cut off by the control's bounds shows it.
TEST_F(ControlsGalleryTest, EverySlidersKnobIsWholeAtBothEndsOfItsTravel) {
    struct Kind {
        const char* name;
        NSRect frame;  // as the window has them
        // A maker rather than a finished cell, so that every slider built in the loops gets a cell
        // of its own.
        NSRef<NSSliderCell> (*make)();
    };
    const Kind kinds[] = {
        {"master", NSMakeRect(40, 20, 20, 110), &SkinnedCell<CMasterSliderCell>},
        {"vertical", NSMakeRect(40, 20, 20, 100), &SkinnedCell<CVerticalSliderCell>},
        {"horizontal", NSMakeRect(20, 60, 130, 20), &SkinnedCell<CHorizontalSliderCell>},
    };
    for (const Kind& kind : kinds) {
        for (double value : {0.0, 50.0, 100.0}) {
            // A new window for each of the nine combinations keeps one knob's pixels out of the
            // next count.
            NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 170, 150));
            window->setBackgroundColor(
                NSColor::colorWithCalibratedRed_green_blue_alpha(0.1, 0.11, 0.13, 1).get());
            NSRef<CSlider> slider = NSNew<CSlider>(kind.frame);
            slider->setCell(kind.make());
            window->contentView()->addSubview(slider);
            slider->awakeFromNib();
            // The limits are set after waking and before the value, so 0, 50 and 100 are exactly
            // the two ends and the middle of the travel.
            slider->setMinValue(0);
            slider->setMaxValue(100);
            slider->setDoubleValue(value);
            hx::gfx::SurfacePtr s = window->Compose();
            const NSRect f = kind.frame;
            int face = 0, onEdge = 0;
            for (int y = int(f.origin.y); y < int(f.origin.y + f.size.height); ++y) {
                for (int x = int(f.origin.x); x < int(f.origin.x + f.size.width); ++x) {
                    const uint32_t p = s->Pixel(x, s->Height() - 1 - y);
                    // The lowest channel decides, so a pixel counts as light only if red, green
                    // and blue all reach 140. A strong orange such as (255, 140, 0) is skipped for
                    // its 0, and so is the dark background.
                    const int low = std::min({int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)});
                    if (low < 140) {
                        continue;
                    }
                    ++face;
                    // The outermost ring of the frame: for the master slider, x 40 or 59 and y 20
                    // or 129.
                    const bool edge = x == int(f.origin.x) || y == int(f.origin.y) ||
                                      x == int(f.origin.x + f.size.width) - 1 ||
                                      y == int(f.origin.y + f.size.height) - 1;
                    onEdge += edge ? 1 : 0;
                }
            }
            // Without this check a control that drew no knob would pass the edge test with a count
            // of zero.
            EXPECT_GT(face, 30) << kind.name << " at " << value;
            EXPECT_EQ(onEdge, 0) << kind.name << " at " << value;
        }
    }
}

}  // namespace
