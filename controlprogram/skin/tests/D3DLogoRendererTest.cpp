// The Direct3D flip of two panels on the software Direct3D 9: its angle lists, the frames it
// presents with the owner layer unchanged on top, its blend, and the two ways Init fails.
#include <gtest/gtest.h>

#include <hxd3d9.h>
#include <hxwin32.h>

#include <algorithm>
#include <cstdlib>

#include "controlprogram/skin/windows/D3DLogoRenderer.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace d3d_flip_test {

constexpr int kX = 100, kY = 50, kW = 296, kH = 60;
constexpr uint32_t kStatus = 0xFF20C020, kProfile = 0xFFC02020, kOwner = 0xFF3060C0;

class D3DLogoRendererTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        HxResetD3D9();
        Open(500, 200);
        status = Build<TestPanel>(&dialog, kX, kY, kW, kH, u"PanelStatus");
        status->SetBackground(kStatus);
        profile = Build<TestPanel>(&dialog, kX, kY, kW, kH, u"PanelProfile");
        profile->SetBackground(kProfile);
        owner = Build<TestControl>(&dialog, kX + 272, kY + 38, 18, 18, u"PanelSwitchButton");
        owner->SetBackground(kOwner);
        dialog.Invalidate(1);
    }
    void TearDown() override {
        HxResetD3D9();
        HxResetBuiltinExports();
        ControlTest::TearDown();
    }
    bool Init(CD3DLogoRenderer& r) {
        r.SetImages(status, profile);
        r.SetOwner(owner);
        return r.Init();
    }

    TestPanel* status = nullptr;
    TestPanel* profile = nullptr;
    TestControl* owner = nullptr;
};

TEST(D3DLogoRendererAnglesTest, AFlipPlaysTwelveFramesEachWay) {
    EXPECT_EQ(CD3DLogoRenderer::Angles(true),
              (std::vector<float>{3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90}));
    EXPECT_EQ(CD3DLogoRenderer::Angles(false),
              (std::vector<float>{80, 70, 60, 50, 40, 30, 20, 10, 7, 4, 1, 0}));
    EXPECT_FLOAT_EQ(CD3DLogoRenderer::ScaleAt(90), 0.8f);
    EXPECT_FLOAT_EQ(CD3DLogoRenderer::ScaleAt(0), 1.0f);
}

TEST_F(D3DLogoRendererTest, InitFailsWithoutDirect3DOrWithPowerOfTwoTexturesOnly) {
    {
        HxRemoveBuiltinModule(u"D3D9.DLL");
        CD3DLogoRenderer r;
        EXPECT_FALSE(Init(r));
        HxResetBuiltinExports();
    }
    {
        HxSetD3D9PowerOfTwoTexturesOnly(true);
        CD3DLogoRenderer r;
        EXPECT_FALSE(Init(r));
        HxSetD3D9PowerOfTwoTexturesOnly(false);
    }
    {
        CD3DLogoRenderer r;
        r.SetImages(status, nullptr);
        EXPECT_FALSE(r.Init());
    }
    CD3DLogoRenderer r;
    EXPECT_TRUE(Init(r));
    EXPECT_TRUE(r.Init());  // once is enough
    r.Release();
    EXPECT_FALSE(r.IsInitialised());
}

TEST_F(D3DLogoRendererTest, TheBlendFollowsTheDialogsTransparency) {
    dialog.SetTransparency(20);
    CD3DLogoRenderer r;
    ASSERT_TRUE(Init(r));
    EXPECT_EQ(r.GetBlend().SourceConstantAlpha, 204);
    EXPECT_EQ(r.GetBlend().AlphaFormat, AC_SRC_ALPHA);
}

struct Recorded {
    ControlTest* test;
    std::vector<float> angles;
    std::vector<std::shared_ptr<hx::gfx::Surface>> screens;
    std::vector<POINT> origins;
};

class FlipFrames : public D3DLogoRendererTest {
protected:
    static void Observe(void* context, float degrees) {
        auto* rec = static_cast<Recorded*>(context);
        rec->angles.push_back(degrees);
        RECT w;
        auto* self = static_cast<FlipFrames*>(rec->test);
        GetWindowRect(self->dialog.hwnd, &w);
        rec->screens.push_back(HxComposeScreen());
        rec->origins.push_back(POINT{w.left, w.top});
    }
    uint32_t At(const Recorded& rec, size_t frame, int x, int y) {
        return rec.screens[frame]->Pixel(rec.origins[frame].x + x, rec.origins[frame].y + y);
    }
};

TEST_F(FlipFrames, TheFlipTipsOverTheStatusPanelWithTheOwnerOnTop) {
    CD3DLogoRenderer r;
    ASSERT_TRUE(Init(r));
    Recorded forward{this, {}, {}, {}};
    r.SetFrameObserver(&FlipFrames::Observe, &forward);
    r.Rotate(true);
    ASSERT_EQ(forward.angles.size(), 12u);
    EXPECT_EQ(forward.angles.back(), 90.0f);
    const int ownerX = kX + 272 + 9, ownerY = kY + 38 + 9;
    for (size_t i = 0; i < 12; ++i) {
        // The owner unchanged at its place in every frame.
        EXPECT_EQ(At(forward, i, ownerX, ownerY) & 0xFFFFFF, kOwner & 0xFFFFFF) << i;
        // Outside the panel the window is untouched.
        EXPECT_EQ(At(forward, i, 20, 20), At(forward, 0, 20, 20)) << i;
    }
    // Early frames still show the profile panel over the middle; edge-on at 90 degrees the
    // status panel shows through.
    EXPECT_GT(Red(At(forward, 0, kX + kW / 2, kY + kH / 2)), 0x80);
    EXPECT_EQ(At(forward, 11, kX + 20, kY + 10) & 0xFFFFFF, kStatus & 0xFFFFFF);
    // The last frame read back is the status panel alone.
    Gdiplus::Color c;
    r.GetFrame()->GetPixel(2, 5, &c);
    EXPECT_EQ(c.GetValue() & 0xFFFFFF, kStatus & 0xFFFFFF);

    Recorded backward{this, {}, {}, {}};
    r.SetFrameObserver(&FlipFrames::Observe, &backward);
    r.Rotate(false);
    ASSERT_EQ(backward.angles.size(), 12u);
    EXPECT_EQ(backward.angles.back(), 0.0f);
    // Flat again: the profile panel covers the whole rectangle.
    EXPECT_EQ(At(backward, 11, kX + 20, kY + 10) & 0xFFFFFF, kProfile & 0xFFFFFF);
    EXPECT_EQ(At(backward, 11, ownerX, ownerY) & 0xFFFFFF, kOwner & 0xFFFFFF);

    if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
        // The twelve forward frames in three rows of four.
        const int pad = 4;
        auto strip = hx::gfx::Surface::Create(4 * (kW + pad), 3 * (kH + pad));
        for (size_t i = 0; i < 12; ++i) {
            const int ox = int(i % 4) * (kW + pad), oy = int(i / 4) * (kH + pad);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint32_t p = At(forward, i, kX + x, kY + y);
                    strip->SetPixel(ox + x, oy + y,
                                    hx::gfx::Premultiply({uint8_t(p >> 24), uint8_t(p >> 16),
                                                          uint8_t(p >> 8), uint8_t(p)}));
                }
        }
        strip->WritePng(std::string(dir) + "/flip-frames.png");
    }
}

// A panel that lets the window's backdrop show through (as a strip's rounded corners do) lets
// it show in every frame too: the frame, empty there, does not open the window onto the desktop.
TEST_F(FlipFrames, WhereAPanelLetsTheBackdropShowEveryFrameShowsIt) {
    status->SetBackground(0x00000000);
    static_cast<CLayerWnd*>(profile)->SetVisible(0, 0);
    dialog.Invalidate(1);
    const Frame before = Capture();
    const uint32_t backdrop = before(kX + 2, kY + 2);
    ASSERT_EQ(backdrop >> 24, 0xFFu);
    CD3DLogoRenderer r;
    ASSERT_TRUE(Init(r));
    Recorded forward{this, {}, {}, {}};
    r.SetFrameObserver(&FlipFrames::Observe, &forward);
    r.Rotate(true);
    ASSERT_EQ(forward.angles.size(), 12u);
    // From 22 degrees on the tipped panel has left the corner; edge-on only the status panel
    // is left, and the whole rectangle is the backdrop again.
    for (size_t i = 4; i < 12; ++i)
        EXPECT_EQ(At(forward, i, kX + 2, kY + 2), backdrop) << forward.angles[i];
    EXPECT_EQ(At(forward, 11, kX + kW / 3, kY + kH / 2), before(kX + kW / 3, kY + kH / 2));
    EXPECT_EQ(At(forward, 11, kX + kW - 3, kY + kH - 3), before(kX + kW - 3, kY + kH - 3));
}

// Each way the flip ends on a panel exactly as that panel draws itself: the marks near the
// profile panel's corners (a panel of another shape than 490 : 66) where they belong, not a
// stretched copy of them.
TEST_F(FlipFrames, TheFlipEndsOnEachPanelAsItDrawsItself) {
    constexpr uint32_t kMarkA = 0xFFE0E040, kMarkB = 0xFF40E0E0;
    Build<TestControl>(profile, 6, 6, 40, 16)->SetBackground(kMarkA);
    Build<TestControl>(profile, kW - 90, kH - 24, 50, 18)->SetBackground(kMarkB);
    Build<TestControl>(status, 120, 20, 30, 20)->SetBackground(kMarkA);
    auto* statusLayer = static_cast<CLayerWnd*>(status);
    auto* profileLayer = static_cast<CLayerWnd*>(profile);
    // Each panel alone, as it draws itself.
    statusLayer->SetVisible(0, 0);
    dialog.Invalidate(1);
    const Frame profileAlone = Capture();
    statusLayer->SetVisible(1, 0);
    profileLayer->SetVisible(0, 0);
    dialog.Invalidate(1);
    const Frame statusAlone = Capture();
    ASSERT_EQ(profileAlone(kX + 10, kY + 10) & 0xFFFFFF, kMarkA & 0xFFFFFF);

    CD3DLogoRenderer r;
    ASSERT_TRUE(Init(r));
    // The largest difference of any channel between the flip's last frame and the panel.
    const auto largest = [&](const Recorded& rec, const Frame& want) {
        int worst = 0;
        for (int y = kY; y < kY + kH; ++y)
            for (int x = kX; x < kX + kW; ++x) {
                const uint32_t a = At(rec, rec.screens.size() - 1, x, y), b = want(x, y);
                worst = std::max({worst, std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)),
                                  std::abs(Blue(a) - Blue(b))});
            }
        return worst;
    };
    Recorded toProfile{this, {}, {}, {}};
    r.SetFrameObserver(&FlipFrames::Observe, &toProfile);
    r.Rotate(false);
    ASSERT_FALSE(toProfile.screens.empty());
    EXPECT_EQ(At(toProfile, 11, kX + kW - 60, kY + kH - 15) & 0xFFFFFF, kMarkB & 0xFFFFFF);
    EXPECT_LE(largest(toProfile, profileAlone), 1);
    Recorded toStatus{this, {}, {}, {}};
    r.SetFrameObserver(&FlipFrames::Observe, &toStatus);
    r.Rotate(true);
    ASSERT_FALSE(toStatus.screens.empty());
    EXPECT_LE(largest(toStatus, statusAlone), 1);
}

}  // namespace d3d_flip_test
