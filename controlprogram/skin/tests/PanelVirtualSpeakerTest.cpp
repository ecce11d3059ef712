// The virtual speaker room panel: building and placing, the drags of the manual and the
// turn-by-drag modes, the rotation thread on the simulated clock, the disabled look, the
// turned drawing, the repaint query, the failure messages and a panel deleted while it turns.
#include <gtest/gtest.h>

#include <hxwin32.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "controlprogram/skin/controls/BaseObj.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace panel_vs_test {

// What the panel reports, with the threads it reports on.
class SpeakerListener : public IPanelVirtualSpeakerListener {
public:
    int OnSpeakerMoved(int index, float angle, float distance, int final) override {
        std::lock_guard hold(lock);
        moved.push_back({index, angle, distance, final});
        return 1;
    }
    int OnSpeakersRotated(const float* positions, int) override {
        std::lock_guard hold(lock);
        last.assign(positions, positions + 16);
        threads.insert(GetCurrentThreadId());
        ++rotated;
        return 1;
    }
    void OnRotationFinished() override { ++finished; }

    struct Move {
        int index;
        float angle, distance;
        int final;
    };
    std::mutex lock;
    std::vector<Move> moved;
    std::vector<float> last;
    std::set<DWORD> threads;
    std::atomic<int> rotated{0};
    std::atomic<int> finished{0};
};

class PanelVirtualSpeakerTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        bar = MakeImage("vsbar.png", 60, 60, 0xFF2040A0);
        barOff = MakeImage("vsbaroff.png", 60, 60, 0xFF606060);
        head = MakeImage("vshead.png", 40, 40, 0xFFE0C090);
        headOff = MakeImage("vsheadoff.png", 40, 40, 0xFF909090);
        speaker = TwoTone("vsspk.png", 0xFFFF0000, 0xFF0000FF);
        speakerOff = MakeImage("vsspkoff.png", 20, 20, 0xFF808080);
        Open(320, 320);
        baseWaits = HxBlockedWaits();
    }
    void TearDown() override {
        if (panel)
            panel->SetMode(0);
        ControlTest::TearDown();
    }
    // 20 x 20, the top half one colour, the bottom half another.
    std::u16string TwoTone(const std::string& name, uint32_t top, uint32_t bottom) {
        auto s = hx::gfx::Surface::Create(20, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint32_t c = y < 10 ? top : bottom;
                s->SetPixel(x, y,
                            hx::gfx::Premultiply(
                                {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
            }
        std::filesystem::create_directories(Host("Skin"));
        s->WritePng(Host("Skin/" + name));
        return u"C:\\Skin\\" + std::u16string(name.begin(), name.end());
    }
    // 300 x 300 at (10, 10): the circle (30, 30)-(270, 270), centre (150, 150), radius 120.
    CPanelVirtualSpeaker* Make(bool disabledBar = true) {
        auto* p = new CPanelVirtualSpeaker;
        p->SetBarNormalSkin(bar);
        if (disabledBar)
            p->SetBarDisableSkin(barOff);
        p->SetItemNormalSkin(100, head);
        p->SetItemDisableSkin(100, headOff);
        for (int i = 0; i < 8; ++i) {
            p->SetItemNormalSkin(i, speaker);
            p->SetItemDisableSkin(i, speakerOff);
        }
        panel = Build<CPanelVirtualSpeaker>(&dialog, 10, 10, 300, 300, u"PanelVSRoom", p);
        panel->SetListener(&listener);
        return panel;
    }
    // The item centre of a speaker in window coordinates.
    POINT At(int index) {
        const POINT c = panel->GetItemCenter(index);
        return POINT{c.x + 10, c.y + 10};
    }
    // Waits (in real time) until the thread has made `steps` steps and waits again.
    bool WaitSteps(int steps) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (listener.finished.load() >= steps && HxBlockedWaits() > baseWaits)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Drag(POINT from, POINT to) {
        Move(from.x, from.y);
        Press(true);
        Move(to.x, to.y);
    }

    std::u16string bar, barOff, head, headOff, speaker, speakerOff;
    CPanelVirtualSpeaker* panel = nullptr;
    SpeakerListener listener;
    size_t baseWaits = 0;
};

TEST(PanelVirtualSpeakerGeometryTest, PointsAndAnglesUseTheWidthOnBothAxes) {
    using namespace panel_vs;
    // A 240-wide circle about (150, 150): front is up, positive angles to the right.
    // Truncated toward the centre: the program's pi/2 leaves the rim a pixel inside.
    EXPECT_EQ(PointOf(150, 150, 240, 0, 1).x, 150);
    EXPECT_EQ(PointOf(150, 150, 240, 0, 1).y, 31);
    EXPECT_EQ(PointOf(150, 150, 240, float(kHalfPi), 1).x, 269);
    EXPECT_EQ(PointOf(150, 150, 240, float(kHalfPi), 0.5f).y, 150);
    EXPECT_EQ(PointOf(150, 150, 240, float(-kHalfPi), 0.5f).x, 91);
    float a = 0, d = 0;
    AngleOf(150, 150, 240, POINT{150, 270}, &a, &d);
    EXPECT_NEAR(a, 3.14159, 1e-4);
    EXPECT_NEAR(d, 1.0, 1e-6);
    // Straight left: a quarter turn anticlockwise, or three clockwise (angles are not wrapped).
    AngleOf(150, 150, 240, POINT{90, 150}, &a, &d);
    EXPECT_NEAR(std::remainder(double(a) + 1.570795, 2 * 3.14159265358979), 0, 1e-5);
    EXPECT_NEAR(d, 0.5, 1e-6);
    EXPECT_FLOAT_EQ(ReferenceAngle(7), float(3.14159 / 12));
}

TEST_F(PanelVirtualSpeakerTest, SpeakersStartAtTheirPlacesAndTheSettersCheckTheirIndex) {
    Make();
    EXPECT_EQ(panel->GetCircleRect().left, 30);
    EXPECT_EQ(panel->GetBarRect().right, 290);
    EXPECT_EQ(panel->GetItemCenter(100).x, 150);
    for (int i = 0; i < 8; ++i) {
        const POINT p = panel_vs::PointOf(150, 150, 240, panel_vs::ReferenceAngle(i), 1.0f);
        EXPECT_EQ(panel->GetItemCenter(i).x, p.x) << i;
        EXPECT_EQ(panel->GetItemCenter(i).y, p.y) << i;
    }
    panel->SetSpeakerPosition(4, 0.0f, 0.5f);
    EXPECT_EQ(panel->GetItemCenter(4).x, 150);
    EXPECT_EQ(panel->GetItemCenter(4).y, 91);
    panel->SetSpeakerDistance(4, 1.0f);
    EXPECT_EQ(panel->GetItemCenter(4).y, 31);
    EXPECT_FLOAT_EQ(panel->GetAngle(4), 0.0f);
    for (int bad : {-1, 8, 99, 101}) {
        EXPECT_FALSE(panel->SetItemNormalSkin(bad, speaker)) << bad;
        EXPECT_FALSE(panel->SetItemDisableSkin(bad, speaker)) << bad;
        EXPECT_FALSE(panel->SetItemTooltip(bad, u"x")) << bad;
    }
    EXPECT_TRUE(panel->SetItemTooltip(100, u"You"));
    EXPECT_TRUE(panel->IsContainer());
    EXPECT_EQ(panel->GetSpeakerListener(), &listener);
    // A point on the head finds the head; beside every item the panel itself.
    EXPECT_EQ(panel->LayerFromPoint(POINT{150, 150}), panel->GetItem(100));
    EXPECT_EQ(panel->LayerFromPoint(panel->GetItemCenter(6)), panel->GetItem(6));
    // Two speakers on one spot: the first in index order.
    EXPECT_EQ(panel->LayerFromPoint(panel->GetItemCenter(4)), panel->GetItem(0));
    EXPECT_EQ(panel->LayerFromPoint(POINT{5, 5}), panel);
}

TEST_F(PanelVirtualSpeakerTest, FailuresNameTheCallAndAnItemWithoutImagesLeavesTheOthers) {
    auto message = [](auto call) {
        try {
            call();
        } catch (CxSkinControlsException* e) {
            std::u16string text = e->Message();
            e->Delete();
            return text;
        }
        return std::u16string(u"(none)");
    };
    auto* p = new CPanelVirtualSpeaker;
    EXPECT_EQ(message([&] { p->SetBarNormalSkin(u"C:\\Skin\\missing.png"); }),
              u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin "
              u"(C:\\Skin\\missing.png)!");
    EXPECT_EQ(p->GetBarImage(), nullptr);
    p->SetBarNormalSkin(u"");  // nothing
    EXPECT_EQ(message([&] {
                  p->Create(RECT{0, 0, 10, 10}, nullptr, 1);
              }),
              u"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");
    delete p;

    p = new CPanelVirtualSpeaker;
    p->SetItemNormalSkin(100, head);
    p->SetItemNormalSkin(2, u"C:\\Skin\\missing.png");
    for (int i : {0, 1, 3})
        p->SetItemNormalSkin(i, speaker);
    panel = Build<CPanelVirtualSpeaker>(&dialog, 10, 10, 300, 300, u"vs", p);
    EXPECT_NE(panel->GetItem(100)->GetImage(0), nullptr);
    EXPECT_EQ(panel->GetItem(2)->GetImage(0), nullptr);
    EXPECT_NE(panel->GetItem(3)->GetImage(0), nullptr);
}

TEST_F(PanelVirtualSpeakerTest, AManualDragStaysInsideTheClientAndBetweenTheRings) {
    Make();
    // The front right speaker at 45 degrees on the rim.
    const POINT start = At(4);
    Drag(start, POINT{start.x - 30, start.y + 30});
    ASSERT_EQ(panel->GetSelected(), 4);
    ASSERT_EQ(listener.moved.size(), 1u);
    EXPECT_EQ(listener.moved[0].index, 4);
    EXPECT_EQ(listener.moved[0].final, 1);
    // Towards the centre: held at 0.38, the angle still the pointer's.
    Move(10 + 150 + 5, 10 + 150 - 5);
    EXPECT_FLOAT_EQ(panel->GetDistance(4), 0.38f);
    EXPECT_NEAR(panel->GetAngle(4), 0.7853975, 1e-4);
    // Outwards beyond the rim: held at 1.0 (the image still inside the client).
    Move(10 + 285, 10 + 150);
    EXPECT_FLOAT_EQ(panel->GetDistance(4), 1.0f);
    EXPECT_NEAR(panel->GetAngle(4), 1.570795, 1e-4);
    const POINT held = panel->GetItemCenter(4);
    EXPECT_EQ(held.x, 269);
    // So far out that the image would leave the client: ignored.
    const size_t reports = listener.moved.size();
    Move(10 + 295, 10 + 150);
    EXPECT_EQ(panel->GetItemCenter(4).x, held.x);
    EXPECT_EQ(listener.moved.size(), reports);
    // Back inside it moves again.
    Move(10 + 150, 10 + 60);
    EXPECT_NEAR(panel->GetAngle(4), 0.0, 1e-4);
    EXPECT_NEAR(panel->GetDistance(4), 0.75, 1e-4);
    Press(false);
    EXPECT_EQ(panel->GetSelected(), -1);
}

TEST_F(PanelVirtualSpeakerTest, TurnByDragKeepsTheRingButNotTheSubwoofer) {
    Make();
    panel->SetMode(3);
    EXPECT_FALSE(panel->HasAnimationThread());
    float before[8];
    for (int i = 0; i < 8; ++i)
        before[i] = panel->GetAngle(i);
    // The subwoofer cannot be grabbed to turn the ring.
    Drag(At(7), POINT{At(7).x + 40, At(7).y + 40});
    Press(false);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(panel->GetAngle(i), before[i]) << i;
    EXPECT_EQ(listener.rotated.load(), 0);
    // The front left speaker dragged to straight ahead.
    Drag(At(1), POINT{10 + 150, 10 + 40});
    Press(false);
    EXPECT_NEAR(panel->GetAngle(1), 0.0, 1e-5);
    const float turn = panel->GetAngle(1) - before[1];
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(panel->GetAngle(i), before[i] + turn, 1e-5) << i;
        EXPECT_FLOAT_EQ(panel->GetDistance(i), 1.0f) << i;
    }
    EXPECT_FLOAT_EQ(panel->GetAngle(7), before[7]);
    EXPECT_GE(listener.rotated.load(), 1);
    ASSERT_EQ(listener.last.size(), 16u);
    EXPECT_FLOAT_EQ(listener.last[1], panel->GetAngle(1));
    EXPECT_FLOAT_EQ(listener.last[8 + 1], 1.0f);
}

TEST_F(PanelVirtualSpeakerTest, OneThreadTurnsTheRingEitherWayAndStopsWithinItsWaits) {
    Make();
    const float c0 = panel->GetAngle(0), w0 = panel->GetAngle(7);
    panel->SetMode(1);
    panel->SetMode(1);  // the same mode again starts nothing
    ASSERT_TRUE(panel->HasAnimationThread());
    ASSERT_TRUE(WaitSteps(1));
    EXPECT_NEAR(panel->GetAngle(0), c0 + 0.035, 1e-6);
    // Nothing more until the clock passes 150 ms.
    Tick(100);
    EXPECT_EQ(listener.finished.load(), 1);
    Tick(50);
    ASSERT_TRUE(WaitSteps(2));
    EXPECT_NEAR(panel->GetAngle(0), c0 + 0.070, 1e-6);
    // The repaint query: a step of 0.035 is worth a repaint, once.
    EXPECT_TRUE(panel->NeedsFrameUpdate());
    EXPECT_FALSE(panel->NeedsFrameUpdate());
    // Anticlockwise from the next step on, on the same thread.
    panel->SetMode(2);
    Tick(150);
    ASSERT_TRUE(WaitSteps(3));
    EXPECT_NEAR(panel->GetAngle(0), c0 + 0.035, 1e-6);
    EXPECT_FLOAT_EQ(panel->GetAngle(7), w0);
    {
        std::lock_guard hold(listener.lock);
        EXPECT_EQ(listener.threads.size(), 1u);
        EXPECT_EQ(listener.threads.count(GetCurrentThreadId()), 0u);
    }
    panel->SetMode(0);
    EXPECT_FALSE(panel->HasAnimationThread());
    EXPECT_FALSE(panel->NeedsFrameUpdate());
    const int steps = listener.finished.load();
    Tick(600);
    EXPECT_EQ(listener.finished.load(), steps);
    // Restarting makes a fresh thread.
    panel->SetMode(2);
    ASSERT_TRUE(WaitSteps(steps + 1));
    panel->SetMode(3);
    EXPECT_FALSE(panel->HasAnimationThread());
}

TEST_F(PanelVirtualSpeakerTest, ADisabledPanelLooksDisabledAndIgnoresPresses) {
    Make();
    panel->SetSpeakerPosition(0, 0.0f, 1.0f);
    dialog.Invalidate(1);
    Frame on = Capture();
    EXPECT_EQ(Blue(on(10 + 15, 10 + 200)), 0xA0);     // the bar
    EXPECT_EQ(Red(on(10 + 150, 10 + 30 - 5)), 0xFF);  // the centre speaker's top
    EXPECT_EQ(Red(on(10 + 150, 10 + 150)), 0xE0);     // the head
    panel->SetEnabled(FALSE, TRUE);
    Frame off = Capture();
    EXPECT_EQ(off(10 + 15, 10 + 200) & 0xFFFFFF, 0x606060u);
    // The items in their disabled images (drawn greyed).
    for (POINT at : {POINT{10 + 150, 10 + 31 - 5}, POINT{10 + 150, 10 + 150}}) {
        const uint32_t c = off(at.x, at.y);
        EXPECT_EQ(Red(c), Green(c)) << at.y;
        EXPECT_EQ(Green(c), Blue(c)) << at.y;
        EXPECT_GT(Red(c), 0x40) << at.y;
    }
    Drag(At(0), POINT{At(0).x, At(0).y + 50});
    Press(false);
    EXPECT_EQ(panel->GetItemCenter(0).y, 31);
    EXPECT_TRUE(listener.moved.empty());
}

TEST_F(PanelVirtualSpeakerTest, WithoutADisabledBarTheBarTurnsGrey) {
    Make(false);
    panel->SetEnabled(FALSE, TRUE);
    const uint32_t c = Capture()(10 + 15, 10 + 200);
    // 0x2040A0 through the grey weights.
    const int grey = int(0.299 * 0x20 + 0.587 * 0x40 + 0.114 * 0xA0);
    EXPECT_NEAR(Red(c), grey, 2);
    EXPECT_EQ(Red(c), Green(c));
    EXPECT_EQ(Green(c), Blue(c));
}

TEST_F(PanelVirtualSpeakerTest, SpeakersAreDrawnTurnedByTheirAngleFromTheReference) {
    Make();
    // Within 0.02 of the reference: unturned, red on top.
    panel->SetSpeakerPosition(0, 0.015f, 1.0f);
    // Half a turn from its reference: upside down, blue on top.
    panel->SetSpeakerPosition(4, panel_vs::ReferenceAngle(4) + 3.14159f, 0.5f);
    dialog.Invalidate(1);
    Frame f = Capture();
    const POINT c0 = At(0), c4 = At(4);
    EXPECT_EQ(Red(f(c0.x, c0.y - 6)), 0xFF);
    EXPECT_EQ(Blue(f(c0.x, c0.y + 6)), 0xFF);
    EXPECT_EQ(Blue(f(c4.x, c4.y - 6)), 0xFF);
    EXPECT_EQ(Red(f(c4.x, c4.y + 6)), 0xFF);
    Shot("panel-vs-turned.png");
}

TEST_F(PanelVirtualSpeakerTest, APanelDeletedWhileTurningStopsItsThread) {
    Make();
    panel->SetMode(1);
    ASSERT_TRUE(WaitSteps(1));
    Tick(150);
    ASSERT_TRUE(WaitSteps(2));
    // No destroy first: the destructor alone must end the thread.
    dialog.RemoveChild(panel);
    delete panel;
    panel = nullptr;
    const int steps = listener.finished.load();
    Tick(900);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(listener.finished.load(), steps);
}

}  // namespace panel_vs_test
