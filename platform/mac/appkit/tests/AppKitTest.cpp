#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "mac/Clock.h"
#include "platform/mac/system/Sandbox.h"
#include "platform/gfx/Text.h"
#include "platform/mac/appkit/demo/DemoApp.h"
#include "platform/mac/corefoundation/tests/RunLoopWait.h"

using namespace hxdemo;

namespace {

uint32_t Px(const hx::gfx::SurfacePtr& s, double x, double y) {
    // A window point (bottom-left origin) to its pixel.
    return s->Pixel(int(std::floor(x)), s->Height() - 1 - int(std::floor(y))) & 0xffffffu;
}

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = Calls{};
        // The tests compare pixels off screen; a display (xvfb) shows nothing of them.
        setenv("HX_MAC_HEADLESS", "1", 1);
        char tmpl[] = "/tmp/hx-appkit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        MacSystem::ClockUseManual(1000);
        ASSERT_TRUE(WriteDemoBundle(m_root));
        NSBundle::SetMainBundlePath("/Applications/Demo.app");
        NSApplication::Reset();
    }
    void TearDown() override {
        NSApplication::Reset();
        NSBundle::SetMainBundlePath("");
        MacSystem::SandboxSetRoot("");
        MacSystem::ClockUseReal();
        ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0);
    }
    void Load() {
        std::string error;
        ASSERT_TRUE(NSLoadInterfaceText(kDemoInterface, NSApplication::sharedApplication(), m_nib, error)) << error;
        NSAwakeInterface(m_nib);
        m_window = NSDynamicCast<NSWindow>(m_nib.Named("main"));
        ASSERT_NE(m_window, nullptr);
        m_window->orderFront(nullptr);  // shown but not key
    }
    template <class T>
    T* Get(const char* name) {
        return NSDynamicCast<T>(m_nib.Named(name));
    }
    static std::string OutDir() {
        mkdir("appkit-screenshots", 0755);
        return "appkit-screenshots/";
    }
    std::string m_root;
    NSInterfaceFile m_nib;
    NSWindow* m_window = nullptr;
};

TEST_F(AppKitTest, ClickTogglesTheButtonBeforeItsActionAndHighlightsWhileDown) {
    Load();
    DemoButton* b = Get<DemoButton>("toggle");
    ASSERT_NE(b, nullptr);
    hx::gfx::SurfacePtr off = m_window->Compose()->Copy();
    ASSERT_TRUE(HxAppKit::Screenshot(m_window, OutDir() + "button-off.png"));
    EXPECT_EQ(Px(off, 40, 230), 0xff0000u);   // the off image's red
    EXPECT_EQ(Px(off, 26, 254), 0xffffffu);   // its mark at the top left: drawn upright

    std::vector<bool> highlighted;
    NSApplication::SetIdleHook([&] {
        highlighted.push_back(b->cell()->isHighlighted());
        HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseUp, {40, 240});
    });
    HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseDown, {40, 240});
    NSApp->DispatchQueuedEvents();
    ASSERT_EQ(highlighted.size(), 1u);
    EXPECT_TRUE(highlighted[0]);
    EXPECT_FALSE(b->cell()->isHighlighted());
    EXPECT_EQ(b->sentStates, std::vector<int>({1}));
    EXPECT_EQ(g_calls.toggles, 1);
    EXPECT_EQ(g_calls.lastToggleState, 1);
    hx::gfx::SurfacePtr on = m_window->Compose();
    ASSERT_TRUE(HxAppKit::Screenshot(m_window, OutDir() + "button-on.png"));
    EXPECT_EQ(Px(on, 40, 230), 0x00ff00u);

    b->setEnabled(NO);
    HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseDown, {40, 240});
    HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseUp, {40, 240});
    NSApp->DispatchQueuedEvents();
    EXPECT_EQ(g_calls.toggles, 1);
    EXPECT_EQ(b->state(), 1);
    HxAppKit::ControlState st;
    ASSERT_TRUE(HxAppKit::QueryControl(m_nib, "toggle", st));
    EXPECT_FALSE(st.enabled);
    EXPECT_EQ(st.value, 1);
}

TEST_F(AppKitTest, DragMovesTheSliderAndTimersKeepFiring) {
    Load();
    DemoSlider* s = Get<DemoSlider>("vslider");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVertical());
    EXPECT_FALSE(Get<DemoSlider>("hslider")->isVertical());
    int fires = 0;
    NSRef<NSTimer> timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.08, YES, [&](NSTimer*) { fires++; });
    NSRunLoop::mainRunLoop()->addTimer_forMode(timer, NSRunLoopCommonModes);

    std::vector<NSPoint> path = {{110, 130}, {110, 160}, {110, 190}, {110, 220}, {110, 244}};
    size_t next = 0;
    NSApplication::SetIdleHook([&] {
        MacSystem::ClockAdvance(0.05);
        if (next < path.size()) {
            HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseDragged, path[next++]);
        } else if (next == path.size()) {
            next++;
            HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseUp, {110, 244});
        }
    });
    HxAppKit::PostMouse(m_window, NSEventTypeLeftMouseDown, {110, 106});
    NSApp->DispatchQueuedEvents();
    timer->invalidate();
    // The down, each drag and the release.
    ASSERT_EQ(g_calls.sliderValues.size(), path.size() + 2);
    EXPECT_EQ(g_calls.sliderValues.front(), 0);
    for (size_t i = 1; i < g_calls.sliderValues.size(); ++i) {
        EXPECT_GE(g_calls.sliderValues[i], g_calls.sliderValues[i - 1]);
    }
    EXPECT_EQ(g_calls.sliderValues.back(), 100);
    EXPECT_GE(fires, 2);

    NSRect before = s->frame();
    s->sizeToFit();
    EXPECT_TRUE(NSEqualRects(before, s->frame()));

    // The custom bar: blue up to the knob, grey above, in the horizontal slider at 50.
    s->setDoubleValue(40);
    hx::gfx::SurfacePtr shot = m_window->Compose();
    ASSERT_TRUE(HxAppKit::Screenshot(m_window, OutDir() + "sliders.png"));
    EXPECT_EQ(Px(shot, 160, 50), 0x0000ffu);   // horizontal: left part filled
    EXPECT_EQ(Px(shot, 330, 50), 0xaaaaaau);   // beyond the value
    EXPECT_EQ(Px(shot, 110, 110), 0x0000ffu);  // vertical: filled from the bottom
    EXPECT_EQ(Px(shot, 110, 240), 0xaaaaaau);
    NSRect knob = s->SliderCell()->knobRectFlipped(NO);
    NSRect knobFlipped = s->SliderCell()->knobRectFlipped(YES);
    EXPECT_DOUBLE_EQ(knob.origin.y, 150 - knobFlipped.origin.y - knobFlipped.size.height);
}

TEST_F(AppKitTest, TrackingAreasAndHitTesting) {
    Load();
    ASSERT_FALSE(m_window->isKeyWindow());
    EXPECT_TRUE(g_calls.awakeSeen);
    HxAppKit::PostMouse(m_window, NSEventTypeMouseMoved, {10, 10});
    HxAppKit::PostMouse(m_window, NSEventTypeMouseMoved, {350, 50});
    HxAppKit::PostMouse(m_window, NSEventTypeMouseMoved, {355, 55});
    HxAppKit::PostMouse(m_window, NSEventTypeMouseMoved, {390, 50});
    NSApp->DispatchQueuedEvents();
    EXPECT_EQ(g_calls.entered, 1);
    EXPECT_EQ(g_calls.exited, 1);

    NSView* content = m_window->contentView();
    EXPECT_EQ(content->hitTest({350, 250}), content);  // the hidden view is not hit
    NSView* rotated = Get<NSView>("rotated");
    // The frame's top-left corner lies outside the turned view; its centre inside.
    EXPECT_NE(content->hitTest({201, 268}), rotated);
    EXPECT_EQ(content->hitTest({205, 235}), rotated);
}

TEST_F(AppKitTest, MenuItemsReachTheDelegateThroughTheResponderChain) {
    Load();
    EXPECT_TRUE(HxAppKit::ChooseMenuItem("EQ Presets/Rock"));
    EXPECT_EQ(g_calls.presetTag, 2);
    EXPECT_FALSE(HxAppKit::ChooseMenuItem("EQ Presets/Jazz"));
    EXPECT_FALSE(HxAppKit::ChooseMenuItem("EQ Presets"));
    NSMenuItem* rock = NSApp->mainMenu()->itemWithTitle(NSSTR("EQ Presets"))->submenu()->itemWithTitle(NSSTR("Rock"));
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->target(), nullptr);
    EXPECT_EQ(rock->keyEquivalent()->length(), 0u);
}

TEST_F(AppKitTest, ApplicationMainLaunchesReopensAndTerminates) {
    DemoDelegate::scriptedLaunch = true;
    bool exited = false;
    NSApplication::SetExitHook([&] { exited = true; });
    EXPECT_EQ(NSApplicationMain(0, nullptr), 0);
    EXPECT_NE(NSDynamicCast<DemoApplication>(NSApp), nullptr);
    EXPECT_EQ(g_calls.launched, 1);
    EXPECT_TRUE(g_calls.awakeBeforeLaunch);
    EXPECT_EQ(g_calls.reopenVisible, std::vector<bool>({true, false}));
    EXPECT_EQ(g_calls.terminated, 1);
    EXPECT_TRUE(exited);
    // The second reopen found no visible window and showed the first one again.
    ASSERT_FALSE(NSApp->Windows().empty());
    EXPECT_TRUE(NSApp->Windows().front()->isVisible());
    DemoDelegate::scriptedLaunch = false;
}

TEST_F(AppKitTest, ScreenshotPixels) {
    Load();
    hx::gfx::SurfacePtr s = m_window->Compose();
    ASSERT_TRUE(HxAppKit::Screenshot(m_window, OutDir() + "demo-window.png"));
    // The gradient's two ends: red at the left, blue at the right.
    uint32_t left = Px(s, 20.5, 100), right = Px(s, 79.5, 100);
    EXPECT_GE((left >> 16) & 255, 245u);
    EXPECT_LE(left & 255, 10u);
    EXPECT_GE(right & 255, 245u);
    EXPECT_LE((right >> 16) & 255, 10u);
    // White at 0.4 over black.
    EXPECT_EQ(Px(s, 280, 180), 0x666666u);
    EXPECT_EQ(Px(s, 252, 152), 0x000000u);
    // The 10 x 70 view turned by 570 degrees lies as one turned by 210: each corner, taken a
    // little toward the centre, is green, and the unturned frame's corners are not.
    const double a = 210 * M_PI / 180, c = std::cos(a), sn = std::sin(a);
    const double cx = 205, cy = 235;
    for (auto [dx, dy] : std::vector<std::pair<double, double>>{{-5, -35}, {5, -35}, {5, 35}, {-5, 35}}) {
        double x = cx + 0.7 * (c * dx - sn * dy), y = cy + 0.7 * (sn * dx + c * dy);
        EXPECT_EQ(Px(s, x, y), 0x00c800u) << x << "," << y;
        EXPECT_NE(Px(s, cx + dx * 0.9, cy + dy * 0.95), 0x00c800u) << dx << "," << dy;
    }
    // The same pixels as a turn by 210 degrees.
    {
        hx::gfx::SurfacePtr at570 = s->Copy();
        NSView* rotated = Get<NSView>("rotated");
        rotated->setFrameCenterRotation(210);
        hx::gfx::SurfacePtr at210 = m_window->Compose();
        int differ = 0;
        for (int y = 0; y < at210->Height(); ++y) {
            for (int x = 0; x < at210->Width(); ++x) {
                differ += at210->Pixel(x, y) != at570->Pixel(x, y);
            }
        }
        EXPECT_EQ(differ, 0);
        rotated->setFrameCenterRotation(570);
        s = m_window->Compose();
    }
    // The hidden view draws nothing; the image view shows its image upright.
    EXPECT_EQ(Px(s, 350, 250), 0xecececu);
    EXPECT_EQ(Px(s, 40, 160), 0x00ff00u);
    EXPECT_EQ(Px(s, 22, 180), 0xffffffu);
    EXPECT_EQ(Px(s, 50, 152), 0x00ff00u);
    // The screen shows the window at its frame (100, 100), one point one pixel.
    hx::gfx::SurfacePtr screen = HxAppKit::ComposeScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Pixel(380, screen->Height() - 1 - 280) & 0xffffffu, 0x666666u);
    EXPECT_EQ(screen->Pixel(140, screen->Height() - 1 - 260) & 0xffffffu, 0x00ff00u);
    ASSERT_TRUE(screen->WritePng(OutDir() + "screen.png"));
}

TEST_F(AppKitTest, TextMeasuringInTheMonacoFallback) {
    NSRef<NSString> text = NSString::stringWithUTF8String("Communication");
    for (double size : {12.0, 10.0}) {
        NSRef<NSFont> f = NSFont::fontWithName_size(NSSTR("Monaco"), size);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->GfxFont()->Family().find("Mono"), std::string::npos);
        NSRef<NSDictionary> attrs = NSDictionary::dictionaryWithEntries({{NSFontAttributeName, f.get()}});
        NSRect plain = NSStringBoundingRect(text, {1000, 1000}, NSStringDrawingUsesLineFragmentOrigin, attrs);
        NSRect leading = NSStringBoundingRect(text, {1000, 1000},
                                              NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading, attrs);
        // Monospaced: 13 equal advances of about 0.6 em.
        double one = f->GfxFont()->Advance("m");
        EXPECT_NEAR(plain.size.width, 13 * one, 1e-6);
        EXPECT_NEAR(plain.size.width, 13 * 0.602 * size, 0.2 * size);
        EXPECT_GE(leading.size.height, plain.size.height);
        EXPECT_GT(plain.size.height, size);
        EXPECT_LT(plain.size.height, 1.5 * size);
        // Options 0 with no limit in either direction: one line from its baseline.
        NSRect line = NSStringBoundingRect(text, {DBL_MAX, DBL_MAX}, 0, attrs);
        EXPECT_NEAR(line.size.width, plain.size.width, 1e-6);
        EXPECT_LT(line.origin.y, 0);
    }
}

TEST_F(AppKitTest, BadInterfaceFilesAreRefusedWithTheirLine) {
    struct Case {
        const char* xml;
        const char* expect;
    } cases[] = {
        {"<interface>\n<object class=\"NoSuchClass\"/>\n</interface>", "line 2: unknown class NoSuchClass"},
        {"<interface>\n<object class=\"DemoDelegate\" id=\"d\"/>\n<window class=\"NSWindow\" id=\"w\" frame=\"0 0 10 10\"/>\n"
         "<outlet source=\"d\" name=\"nothing\" destination=\"w\"/>\n</interface>",
         "line 4: unknown outlet nothing"},
        {"<interface>\n<window class=\"NSWindow\" id=\"w\" frame=\"0 0 10 10\">\n<view class=\"NSButton\" id=\"b\"/>\n</window>\n"
         "<action sender=\"b\" selector=\"noSuchAction:\"/>\n</interface>",
         "line 5: no object answers the selector noSuchAction:"},
        {"<interface>\n<window class=\"NSWindow\" frame=\"0 0 1e9 10\"/>\n</interface>", "line 2:"},
        {"<interface>\n<window class=\"NSWindow\" frame=\"0 0 10 10\">\n<view class=\"NSView\" alpha=\"nan\"/>\n</window>\n</interface>",
         "line 3:"},
        {"<interface>\n<window class=\"NSWindow\" frame=\"0 0 10 10\">\n<view class=\"NSImageView\" image=\"../x\"/>\n</window>\n</interface>",
         "line 3: there is no image named"},
        {"<interface>\n<object class=\"NSView\" id=\"a\"/>\n<object class=\"NSView\" id=\"a\"/>\n</interface>", "line 3:"},
        {"<interface><object", "line 1"},
        {"<interface>\n<object class=\"NSApplication\"/>\n</interface>", "line 2: the application is the file's owner"},
        {"<interface>\n<window class=\"NSWindow\" frame=\"0 0 10 10\">\n<view class=\"NSView\" hiden=\"yes\"/>\n</window>\n</interface>",
         "line 3: unknown attribute hiden"},
        {"<interface>\n<window class=\"NSView\" frame=\"0 0 10 10\"/>\n</interface>", "line 2: the class NSView is not a NSWindow"},
        {"<a>\xee", "the file is not UTF-8 text"},
        {"<interface title=\"\xed\xa0\x80\"/>", "the file is not UTF-8 text"},
    };
    NSApplication* app = NSApplication::sharedApplication();
    for (const Case& c : cases) {
        NSInterfaceFile nib;
        std::string error;
        EXPECT_FALSE(NSLoadInterfaceText(c.xml, app, nib, error)) << c.xml;
        EXPECT_EQ(error.rfind(c.expect, 0), 0u) << error;
        EXPECT_TRUE(nib.objects.empty());
        EXPECT_EQ(app->mainMenu(), nullptr);
        EXPECT_TRUE(app->Windows().empty());
    }
}

}  // namespace

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A view made at run time, found by its identifier, that shows a level.
class ChannelLevelView : public NSView {
    NS_CLASS(ChannelLevelView, NSView)
public:
    NSRef<NSObject> accessibilityValue() const override { return NSNumber::numberWithFloat(-18.5f); }
};
NS_DEFINE_CLASS(ChannelLevelView, NSView, "ChannelLevelView")

TEST_F(AppKitTest, TestChannelRequestsAreCheckedAndAnswered) {
    Load();
    HxAppKit::SetChannelInterface(&m_nib);
    NSWindow* main = NSDynamicCast<NSWindow>(m_nib.Named("main"));
    ASSERT_NE(main, nullptr);
    NSRef<ChannelLevelView> level = NSNew<ChannelLevelView>();
    level->setIdentifier(NSSTR("runtimeLevel"));
    main->contentView()->addSubview(level);
    struct Case {
        const char* msg;
        bool ok;
        const char* replyStart;
    } cases[] = {
        {"state label", true, "ok value=0 enabled=1 hidden=0 alpha=1 frame=20,20,120,20 title=Communication"},
        {"state hiddenView", true, "ok value=0 enabled=1 hidden=1"},
        {"state nothing", false, "error"},
        {"state runtimeLevel", true, "ok value=-18.5 enabled=1 hidden=0"},
        {"mouse main moved 350 50", true, "ok"},
        {"mouse main moved nan 50", false, "error"},
        {"mouse main moved 1e300 50", false, "error"},
        {"mouse nowindow down 1 1", false, "error"},
        {"mouse main sideways 1 1", false, "error"},
        {"menu EQ Presets/Flat", true, "ok"},
        {"menu EQ Presets/None", false, "error"},
        {"screenshot main /private/tmp/shot.png", true, "ok"},
        {"screenshot main /Library/missing/folder/x.png", false, "error"},
        {"reopen", true, "ok"},
        {"", false, "error"},
        {"\xff\xfe", false, "error"},
        {"launch rockets", false, "error"},
    };
    for (const Case& c : cases) {
        std::string reply;
        EXPECT_EQ(HxAppKit::HandleChannelMessage(c.msg, reply), c.ok) << c.msg;
        EXPECT_EQ(reply.rfind(c.replyStart, 0), 0u) << c.msg << " -> " << reply;
    }
    NSApp->DispatchQueuedEvents();
    EXPECT_EQ(g_calls.entered, 1);
    EXPECT_EQ(g_calls.presetTag, 1);
    std::string longMsg(5000, 'a');
    std::string reply;
    EXPECT_FALSE(HxAppKit::HandleChannelMessage(longMsg, reply));

    // The same requests over the socket.
    ASSERT_TRUE(HxAppKit::StartChannel("/private/tmp/appkit.sock"));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string host = m_root + "/private/tmp/appkit.sock";
    std::memcpy(addr.sun_path, host.c_str(), host.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string msg = "state toggle";
    std::string frame = {char(msg.size()), 0, 0, 0};
    frame += msg;
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    std::string got;
    // The Mac's clock is this test's: it moves on as the loop turns.
    ASSERT_TRUE(HxRunLoopUntil([&] {
        MacSystem::ClockAdvance(0.01);
        char buf[256];
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            got.append(buf, size_t(r));
        }
        return got.size() >= 4;
    }));
    EXPECT_EQ(got.substr(4, 10), "ok value=0");
    close(fd);
}

}  // namespace

namespace {

// Draws "off" upright with respectFlipped and turned over without it, in flipped space.
class FlippedImages : public NSView {
    NS_CLASS(FlippedImages, NSView)
public:
    BOOL isFlipped() const override { return YES; }
    void drawRect(NSRect) override {
        NSImage* img = NSImage::imageNamed(NSSTR("off"));
        img->drawInRect_fromRect_operation_fraction_respectFlipped_hints(NSMakeRect(0, 0, 32, 32), NSZeroRect, 2, 1,
                                                                         YES, nullptr);
        img->drawInRect_fromRect_operation_fraction(NSMakeRect(0, 40, 32, 32), NSZeroRect, 2, 1);
    }
};
NS_DEFINE_CLASS(FlippedImages, NSView, "FlippedImages")

class LayerView : public NSView {
    NS_CLASS(LayerView, NSView)
public:
    int updates = 0;
    BOOL wantsUpdateLayer() const override { return YES; }
    void updateLayer() override {
        updates++;
        layer()->contents = NSImage::imageNamed(NSSTR("on"));
    }
};
NS_DEFINE_CLASS(LayerView, NSView, "LayerView")

// White, then a 1-point black frame, then a half-transparent blue image copied and laid over.
class OperationsView : public NSView {
    NS_CLASS(OperationsView, NSView)
public:
    NSRef<NSImage> half;
    bool restored = false;
    void drawRect(NSRect) override {
        NSColor::whiteColor()->setFill();
        NSRectFill(bounds());
        NSColor::blackColor()->setFill();
        NSFrameRect(NSMakeRect(0, 0, 20, 20));
        half->drawInRect_fromRect_operation_fraction(NSMakeRect(30, 0, 10, 10), NSZeroRect, NSCompositingOperationCopy, 1);
        half->drawInRect_fromRect_operation_fraction(NSMakeRect(50, 0, 10, 10), NSZeroRect,
                                                     NSCompositingOperationSourceOver, 1);
        NSRef<NSDictionary> attrs = NSDictionary::dictionaryWithEntries(
            {{NSFontAttributeName, NSFont::fontWithName_size(NSSTR("Monaco"), 10).get()}});
        NSStringDrawAtPoint(NSSTR("Mono"), NSMakePoint(0, 30), attrs);
        // An image drawn into while the view draws: the view's context is current again after.
        NSGraphicsContext* mine = NSGraphicsContext::currentContext();
        NSRef<NSImage> scratch = NSNew<NSImage>(NSMakeSize(4, 4));
        scratch->lockFocus();
        NSColor::blackColor()->setFill();
        NSRectFill(NSMakeRect(0, 0, 4, 4));
        scratch->unlockFocus();
        restored = NSGraphicsContext::currentContext() == mine;
    }
};
NS_DEFINE_CLASS(OperationsView, NSView, "OperationsView")

TEST_F(AppKitTest, ImagesLayersOperationsAndFrames) {
    NSApplication::sharedApplication();
    NSRef<NSWindow> w = NSNew<NSWindow>(NSMakeRect(0, 0, 200, 100));
    NSRef<FlippedImages> flipped = NSNew<FlippedImages>();
    flipped->setFrame(NSMakeRect(0, 0, 40, 100));
    NSRef<LayerView> layer = NSNew<LayerView>();
    layer->setFrame(NSMakeRect(50, 60, 32, 32));
    layer->setWantsLayer(YES);
    NSRef<OperationsView> ops = NSNew<OperationsView>();
    ops->setFrame(NSMakeRect(100, 0, 100, 60));
    ops->half = NSNew<NSImage>(NSMakeSize(10, 10));
    ops->half->lockFocus();
    NSColor::colorWithCalibratedRed_green_blue_alpha(0, 0, 1, 0.5)->setFill();
    NSRectFill(NSMakeRect(0, 0, 10, 10));
    ops->half->unlockFocus();
    EXPECT_EQ(ops->half->size().width, 10);
    for (NSView* v : {(NSView*)flipped.get(), (NSView*)layer.get(), (NSView*)ops.get()}) {
        w->contentView()->addSubview(v);
    }
    w->orderFront(nullptr);
    hx::gfx::SurfacePtr s = w->Compose();
    ASSERT_TRUE(HxAppKit::Screenshot(w, OutDir() + "drawing.png"));
    // Flipped view (top-left origin): the upright image has its mark at its top left ...
    int H = s->Height();
    EXPECT_EQ(s->Pixel(2, 2) & 0xffffffu, 0xffffffu);
    EXPECT_EQ(s->Pixel(2, 29) & 0xffffffu, 0xff0000u);
    // ... the other one is turned over: its mark at its bottom left.
    EXPECT_EQ(s->Pixel(2, 42) & 0xffffffu, 0xff0000u);
    EXPECT_EQ(s->Pixel(2, 69) & 0xffffffu, 0xffffffu);
    // The layer's contents over its bounds, upright.
    EXPECT_EQ(layer->updates, 1);
    EXPECT_EQ(s->Pixel(52, H - 1 - 90) & 0xffffffu, 0xffffffu);
    EXPECT_EQ(s->Pixel(78, H - 1 - 62) & 0xffffffu, 0x00ff00u);
    // A 1-point frame.
    EXPECT_EQ(s->Pixel(100, H - 1 - 0) & 0xffffffu, 0u);
    EXPECT_EQ(s->Pixel(101, H - 1 - 1) & 0xffffffu, 0xffffffu);
    EXPECT_EQ(s->Pixel(119, H - 1 - 19) & 0xffffffu, 0u);
    EXPECT_EQ(s->Pixel(110, H - 1 - 10), 0xffffffffu);
    // Copy replaces the pixels (half-transparent blue), source-over blends onto white.
    hx::gfx::Color copied = hx::gfx::Unpremultiply(s->Pixel(135, H - 1 - 5));
    EXPECT_NEAR(copied.a, 128, 1);
    EXPECT_EQ(copied.b, 255);
    EXPECT_EQ(copied.r, 0);
    hx::gfx::Color over = hx::gfx::Unpremultiply(s->Pixel(155, H - 1 - 5));
    EXPECT_EQ(over.a, 255);
    EXPECT_NEAR(over.r, 127, 2);
    EXPECT_EQ(over.b, 255);
    // Text in unflipped space stands upright above its point: ink between y 30 and 30 + height.
    int ink = 0, below = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 100; x < 140; ++x) {
            uint32_t p = s->Pixel(x, H - 1 - y) & 0xffffffu;
            if (p != 0xffffffu && y >= 30) ink++;
            if (p != 0xffffffu && y > 21 && y < 30) below++;
        }
    }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(below, 0);
    EXPECT_TRUE(ops->restored);
    // Direct drawRect: calls outside a display pass draw nothing and do not fail.
    ops->drawRect(ops->bounds());
}

}  // namespace

namespace {

// A layer-backed on-off button whose face is its layer's contents.
class LayerButton : public NSButton {
    NS_CLASS(LayerButton, NSButton)
public:
    int updates = 0;
    BOOL wantsUpdateLayer() const override { return YES; }
    void updateLayer() override {
        updates++;
        layer()->contents = NSImage::imageNamed(state() ? NSSTR("on") : NSSTR("off"));
    }
};
NS_DEFINE_CLASS(LayerButton, NSButton, "LayerButton")

TEST_F(AppKitTest, ALayerBackedButtonShowsItsStateThroughUpdateLayer) {
    const char xml[] = R"(<interface>
  <window class="NSWindow" id="w" frame="0 0 64 64" visible="yes">
    <view class="LayerButton" id="b" frame="16 16 32 32" buttonType="6" bordered="no" wantsLayer="yes"/>
  </window>
</interface>)";
    NSInterfaceFile nib;
    std::string error;
    ASSERT_TRUE(NSLoadInterfaceText(xml, NSApplication::sharedApplication(), nib, error)) << error;
    NSWindow* w = NSDynamicCast<NSWindow>(nib.Named("w"));
    LayerButton* b = NSDynamicCast<LayerButton>(nib.Named("b"));
    ASSERT_TRUE(w && b);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Px(w->Compose(), 30, 30), 0xff0000u);
    HxAppKit::PostMouse(w, NSEventTypeLeftMouseDown, {30, 30});
    HxAppKit::PostMouse(w, NSEventTypeLeftMouseUp, {30, 30});
    NSApp->DispatchQueuedEvents();
    EXPECT_EQ(b->state(), 1);
    EXPECT_EQ(Px(w->Compose(), 30, 30), 0x00ff00u);
    int updates = b->updates;
    w->Compose();
    EXPECT_EQ(b->updates, updates);  // nothing changed: the layer keeps its contents
}

// Counts its drawings; each one draws a little darker, as a decaying meter would.
class CountingView : public NSView {
    NS_CLASS(CountingView, NSView)
public:
    using NSView::NSView;
    int draws = 0;
    void drawRect(NSRect r) override {
        draws++;
        NSColor::colorWithCalibratedWhite_alpha(1.0 - 0.1 * draws, 1)->setFill();
        NSRectFill(r);
    }
};
NS_DEFINE_CLASS(CountingView, NSView, "CountingView")

TEST_F(AppKitTest, TheWindowKeepsItsPixelsUntilAViewIsMarked) {
    NSRef<NSWindow> w = NSNew<NSWindow>(NSMakeRect(0, 0, 100, 40));
    NSRef<CountingView> left = NSNew<CountingView>(NSMakeRect(0, 0, 40, 40));
    NSRef<CountingView> right = NSNew<CountingView>(NSMakeRect(60, 0, 40, 40));
    w->contentView()->addSubview(left);
    w->contentView()->addSubview(right);
    hx::gfx::SurfacePtr s = w->Compose();
    const uint32_t once = Px(s, 70, 20);
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(right->draws, 1);
    // Composing again (a screenshot after the screen) draws nothing and keeps the pixels.
    s = w->Compose();
    ASSERT_TRUE(HxAppKit::Screenshot(w, OutDir() + "kept.png"));
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(right->draws, 1);
    EXPECT_EQ(Px(s, 70, 20), once);
    // A marked view draws again alone; the other keeps its pixels.
    left->setNeedsDisplay(YES);
    s = w->Compose();
    EXPECT_EQ(left->draws, 2);
    EXPECT_EQ(right->draws, 1);
    EXPECT_EQ(Px(s, 70, 20), once);
    EXPECT_NE(Px(s, 20, 20), once);
    // Moving a view redraws the window, so nothing is left at its old place.
    right->setFrameOrigin(NSMakePoint(50, 0));
    s = w->Compose();
    EXPECT_EQ(right->draws, 2);
    EXPECT_EQ(Px(s, 95, 20), 0xececec);
    // A half-transparent view blends over the ground: the window stays opaque.
    left->setAlphaValue(0.5);
    s = w->Compose();
    EXPECT_EQ(s->Pixel(20, 20) >> 24, 0xffu);
    EXPECT_NE(Px(s, 20, 20), 0xececec);
}

// Off screen as on one, the run loop draws what was marked at the screen's pace: a view that
// draws step by step (a level meter falling while its level stays) goes on between screenshots.
TEST_F(AppKitTest, MarkedViewsAreDrawnOffScreenWithoutAScreenshot) {
    // The screen's pace is the Mac's clock: here the machine's own, so that the loop's waits end.
    MacSystem::ClockUseReal();
    NSApplication::sharedApplication();
    NSRef<NSWindow> w = NSNew<NSWindow>(NSMakeRect(0, 0, 100, 40));
    NSRef<CountingView> view = NSNew<CountingView>(NSMakeRect(0, 0, 40, 40));
    w->contentView()->addSubview(view);
    w->orderFront(nullptr);
    HxAppKit::StartOffscreenDrawing();
    ASSERT_TRUE(HxRunLoopUntil([&] { return view->draws == 1; }));
    view->setNeedsDisplay(YES);
    ASSERT_TRUE(HxRunLoopUntil([&] { return view->draws == 2; }));
    // Nothing marked, nothing drawn: the passes of the screen's pace meanwhile leave it alone.
    bool passed = false;
    NSRef<NSTimer> later = NSTimer::scheduledTimerWithTimeInterval_repeats_block(
        0.2, NO, [&](NSTimer*) { passed = true; });
    ASSERT_TRUE(HxRunLoopUntil([&] { return passed; }));
    EXPECT_EQ(view->draws, 2);
}

}  // namespace
