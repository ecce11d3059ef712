// Image objects (state images, overlay, hit tests, tool) and the key-frame animation with its
// zoom and fade presets.
#include <gtest/gtest.h>

#include "controlprogram/skin/controls/BaseObj.h"
#include "controlprogram/skin/windows/ItemAnimation.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;
using namespace Gdiplus;

namespace {

// Checks image objects by loading small PNGs made on the spot and reading back pointers,
// rectangles, hit tests and pixels, and checks key-frame animation by stepping it by hand. Image
// objects draw into a plain bitmap, so most of those tests need no window; the tool test opens a
// dialog because the tool is registered there. The animation test links an animation to a layer,
// selects a preset, builds its keys and then sets steps between 0 and 1. The selected preset and
// its frame count are shared state outside the animation object.
class ImageObjectTest : public SkinTest {
protected:
    // Turns a thrown load failure into its text, or an empty string when nothing was thrown. The
    // exception arrives as a pointer, so the message is copied out before Delete ends the object's
    // life.
    std::u16string Failure(CBaseObj& o, const WCHAR* n, const WCHAR* i1, const WCHAR* i2,
                           const WCHAR* i3, const WCHAR* overlay) {
        try {
            o.setSkinImages(n, i1, i2, i3, overlay, POINT{-1, -1});
        } catch (CxSkinControlsException* e) {
            std::u16string m = e->Message();
            e->Delete();
            return m;
        }
        return u"";
    }
};

ARGB PixelOf(Bitmap& b, int x, int y) {
    Color c;
    b.GetPixel(x, y, &c);
    return c.GetValue();
}

TEST_F(ImageObjectTest, SkinImagesAndTheirFailures) {
    const std::u16string normal = MakeImage("n.png", 5, 4, 0xFF0000FF);
    CBaseObj o;
    // Without a normal image the call returns FALSE instead of throwing; the word Null counts as
    // no name, just like an empty string.
    EXPECT_FALSE(o.setSkinImages(u"Null", u"", u"", u"", u"", POINT{0, 0}));
    EXPECT_FALSE(o.setSkinImages(u"", u"", u"", u"", u"", POINT{0, 0}));
    o.Init(nullptr, 4, POINT{10, 10});
    EXPECT_TRUE(o.setSkinImages(normal.c_str(), u"Null", u"Null", u"Null", u"Null", POINT{0, 0}));
    EXPECT_NE(o.GetImage(0), nullptr);
    EXPECT_EQ(o.GetImage(2), nullptr);
    // Width 5 centred at x 10: 8 to 13.
    RECT r = o.GetObjRect();
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.right, 13);
    // Height 4 centred at y 10: 10 - 4 / 2 = 8, to 12. Right and bottom are exclusive, which the
    // hit tests below rely on.
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.bottom, 12);
    EXPECT_TRUE(o.HitTest(POINT{8, 8}));
    EXPECT_FALSE(o.HitTest(POINT{13, 9}));  // right edge
    EXPECT_FALSE(o.HitTest(POINT{9, 12}));  // bottom edge
    o.SetState(2);
    EXPECT_FALSE(o.HitTest(POINT{9, 9}));  // never in state 2

    EXPECT_EQ(Failure(o, normal.c_str(), u"", u"C:\\Skin\\no2.png", u"", u""),
              u"CBaseObj::setSkinImages: failed to load image(2) (C:\\Skin\\no2.png)!");
    EXPECT_NE(o.GetImage(0), nullptr);  // loaded before the failure: kept
    EXPECT_EQ(Failure(o, u"C:\\Skin\\none.png", u"", u"", u"", u""),
              u"CBaseObj::setSkinImages: failed to load normal image (C:\\Skin\\none.png)!");
    // An overlay failure carries only the path, without the prefix that the other load failures
    // have.
    EXPECT_EQ(Failure(o, normal.c_str(), u"", u"", u"", u"C:\\Skin\\ov.png"), u"C:\\Skin\\ov.png");

    // A negative centre becomes the middle of the image.
    CBaseObj centred;
    centred.Init(nullptr, 1, POINT{-1, -1});
    centred.setSkinImages(normal.c_str(), u"", u"", u"", u"", POINT{0, 0});
    // The image is 5 x 4, so integer division gives 5 / 2 = 2 and 4 / 2 = 2.
    EXPECT_EQ(centred.GetCenter().x, 2);
    EXPECT_EQ(centred.GetCenter().y, 2);
}

TEST_F(ImageObjectTest, DrawingStatesAndTheGreyOverlay) {
    const std::u16string normal = MakeImage("blue.png", 20, 20, 0xFF0000FF);
    const std::u16string red = MakeImage("red.png", 6, 6, 0xFFFF0000);
    CBaseObj o;
    o.Init(nullptr, 1, POINT{10, 10});
    ASSERT_TRUE(o.setSkinImages(normal.c_str(), u"", u"", u"", red.c_str(), POINT{-1, -1}));
    // Each call starts from a new, fully transparent bitmap, so the alpha read back comes from
    // this one draw. The Graphics is a local and is gone before the caller reads pixels.
    auto draw = [&](int state) {
        auto* b = new Bitmap(20, 20, PixelFormat32bppARGB);
        o.SetState(state);
        Graphics g(b);
        o.Draw(&g);
        return std::unique_ptr<Bitmap>(b);
    };
    auto normalLook = draw(0);
    EXPECT_EQ(PixelOf(*normalLook, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(*normalLook, 10, 10), 0xFFFF0000u);  // the overlay centred
    // The 6 x 6 overlay centred in 20 x 20 covers 7 to 12 on each axis, so x 6 is the last blue
    // column before it.
    EXPECT_EQ(PixelOf(*normalLook, 6, 10), 0xFF0000FFu);
    auto greyed = draw(2);
    EXPECT_NEAR(double(PixelOf(*greyed, 2, 2) >> 24), 0.4 * 255, 2);  // image 0 at alpha 0.4
    // Pure red through the grey weights: 0.299 * 255 is about 76, the same in all three channels.
    const ARGB grey = PixelOf(*greyed, 10, 10);
    EXPECT_NEAR(double((grey >> 16) & 0xFF), 76, 1);
    EXPECT_NEAR(double((grey >> 8) & 0xFF), 76, 1);
    EXPECT_NEAR(double(grey & 0xFF), 76, 1);
    auto outside = draw(7);  // a state past the images draws image 0
    EXPECT_EQ(PixelOf(*outside, 2, 2), 0xFF0000FFu);
}

TEST_F(ImageObjectTest, TheToolGoesWithTheObject) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    const std::u16string normal = MakeImage("n.png", 10, 10, 0xFF0000FF);
    auto* o = new CBaseObj;
    o->Init(&dialog, 1, POINT{50, 50});
    o->setSkinImages(normal.c_str(), u"", u"", u"", u"", POINT{0, 0});
    // An empty text registers no tool, so the count moves from 0 to 1 only with the real text.
    o->SetToolTip(u"");
    EXPECT_EQ(dialog.tip->GetToolCount(), 0u);
    o->SetToolTip(u"Front left");
    EXPECT_EQ(dialog.tip->GetToolCount(), 1u);
    EXPECT_EQ(dialog.GetChildCount(), 0);  // drawn by its owner, not a child
    // The dialog does not hold the object as a child, so the test deletes it itself, and that must
    // also take the tool out of the dialog's tip.
    delete o;
    EXPECT_EQ(dialog.tip->GetToolCount(), 0u);
}

TEST(AnimationTrackTest, KeysAndValues) {
    AnimationTrack t;
    // A track without keys returns the default passed in.
    EXPECT_FLOAT_EQ(t.ValueAt(0.5f, 3), 3);
    t.Add(0, 0);
    t.Add(1, 100);
    EXPECT_FLOAT_EQ(t.ValueAt(0.25f, 0), 25);
    t.Add(1.5f, 7);   // ignored
    t.Add(-0.1f, 7);  // ignored
    t.Add(0.5f, 3);
    t.Add(0.5f, 10);  // replaces
    ASSERT_EQ(t.Keys().size(), 3u);
    EXPECT_FLOAT_EQ(t.Keys()[1].value, 10);
    // Halfway between the replaced key (0.5, 10) and (1, 100): 10 + 90 / 2 = 55. Had the first
    // value 3 stayed, this would be 51.5.
    EXPECT_FLOAT_EQ(t.ValueAt(0.75f, 0), 55);
    EXPECT_FLOAT_EQ(t.ValueAt(1, 0), 100);
    AnimationTrack late;
    late.Add(0.5f, 40);
    EXPECT_FLOAT_EQ(late.ValueAt(0.25f, 20), 30);  // from the default at 0
}

// Records the steps it is given.
class HookedAnimation : public CItemAnimation {
public:
    void BeforeStep(float s) override { before.push_back(s); }
    void AfterStep(float s) override { after.push_back(s); }
    std::vector<float> before, after;
};

TEST_F(ImageObjectTest, ZoomHideAndFadeShowPresets) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* layer = TestControl::Make(&dialog, 0, 0, 70, 70);

    HookedAnimation zoom;
    zoom.SetItem(layer);
    zoom.SetType(1);
    zoom.SetDirection(1);
    SelectAnimationPreset(1, 1);
    EXPECT_EQ(GetAnimationFrameCount(), 7);
    BuildAnimationKeys(&zoom, 1, 1);
    // One of seven frames shrinks the layer to 6/7: 70 becomes 60, and half of the missing 10
    // moves the position to 5 so that it stays centred.
    zoom.SetStep(1.0f / 7);
    EXPECT_EQ(layer->GetPosition().x, 5);
    EXPECT_EQ(layer->GetPosition().y, 5);
    ASSERT_NE(layer->GetAnimationTransform(), nullptr);
    REAL m[6];
    layer->GetAnimationTransform()->GetElements(m);
    EXPECT_NEAR(m[0], 6.0 / 7, 1e-5);
    EXPECT_NEAR(m[3], 6.0 / 7, 1e-5);
    // A step above 1 must not reach the hooks either, hence still one entry in before.
    zoom.SetStep(1.5f);  // ignored
    ASSERT_EQ(zoom.before.size(), 1u);
    // The final step of a hide makes the layer invisible and puts its position back from the zoom
    // offset to 0.
    zoom.SetStep(1);
    EXPECT_FALSE(layer->IsVisible());
    EXPECT_EQ(layer->GetPosition().x, 0);
    EXPECT_EQ(zoom.after.size(), 2u);

    CItemAnimation fade;
    layer->SetVisible(0, 0);
    fade.SetItem(layer);
    fade.SetType(2);
    fade.SetDirection(0);
    SelectAnimationPreset(0, 2);
    EXPECT_EQ(GetAnimationFrameCount(), 20);
    BuildAnimationKeys(&fade, 0, 2);
    // The fade value counts down to opaque: 95 after the first step, 0 after the twentieth. The
    // layer began hidden, so the first step must already show it.
    for (int i = 1; i <= 20; ++i) {
        fade.SetStep(float(i) / 20);
        EXPECT_TRUE(layer->IsVisible());
        EXPECT_EQ(layer->GetAnimationFade(), 100 - 5 * i) << i;
    }
    // Another type leaves the presets empty and the frame count as it was.
    SelectAnimationPreset(0, 5);
    EXPECT_EQ(GetAnimationFrameCount(), 20);
    EXPECT_FALSE(ApplyAnimationFrame(0, 5, layer, 0.5f, 50));
    layer->SetAnimationTransform(nullptr);
}

}  // namespace
