// The demo application: a window with an on-off button, a vertical and a horizontal slider
// whose cells draw their own knob and bar, an image view, a view turned by 570 degrees, a text
// field, a hidden view, a view at alpha 0.4 and a main menu with a submenu. Included by one
// source file of each program that uses it (the tests and the demo program).
#pragma once

#include <AppKit/AppKit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hxdemo {

// Collects what the demo's callbacks receive, so that a program can drive the interface and then
// read what happened. The delegate's actions and application methods and the tracking view all
// write to the one shared instance. Nothing here resets it, so counts and lists grow over the life
// of the process.
struct Calls {
    // A state of -1 means no button has sent the action yet, since a button's state is 0 or 1.
    int toggles = 0, lastToggleState = -1;
    std::vector<double> sliderValues;
    int presetTag = -1;
    int launched = 0, terminated = 0;
    // One entry per reopen event, in order: whether a window was visible at the time.
    std::vector<bool> reopenVisible;
    int entered = 0, exited = 0;
    bool awakeSeen = false;
    bool delegateAwoke = false, awakeBeforeLaunch = false;
};
inline Calls g_calls;

// Being no responder, the delegate gets its outlet through NSOutletOwner and awakeFromNib through
// NSNibAwaking. The toggle button names it as target; the sliders and preset items name none, so
// their actions reach it at the end of the responder chain, as the application's delegate.
class DemoDelegate : public NSObject, public NSApplicationDelegate, public NSOutletOwner, public NSNibAwaking {
    NS_CLASS(DemoDelegate, NSObject)
public:
    // Not retained, and null until the interface file's outlet is connected through SetOutlet.
    NSWindow* window = nullptr;
    // Read once, when the launch finishes, so it must be set before then.
    static inline bool scriptedLaunch = false;
    // The demo program reports its launch and termination on standard output.
    static inline bool printEvents = false;
    void toggled(NSObject* sender) {
        g_calls.toggles++;
        // Every call is counted, but the state is kept only when the sender is a button. After a
        // click it is the new state, because the button toggles before it sends.
        if (NSButton* b = NSDynamicCast<NSButton>(sender)) {
            g_calls.lastToggleState = int(b->state());
        }
    }
    void sliderMoved(NSObject* sender) {
        if (NSSlider* s = NSDynamicCast<NSSlider>(sender)) {
            // Both sliders append to this one list, and a single drag adds several values: one for
            // each move and one for the release.
            g_calls.sliderValues.push_back(s->doubleValue());
        }
    }
    void presetChosen(NSObject* sender) {
        if (NSMenuItem* i = NSDynamicCast<NSMenuItem>(sender)) {
            g_calls.presetTag = int(i->tag());
        }
    }
    bool SetOutlet(const std::string& name, NSObject* value) override {
        // Name and class must both match; a value that is no window is refused just like an
        // unknown name. The check is what makes the static_cast below valid.
        if (name == "window" && NSDynamicCast<NSWindow>(value)) {
            window = static_cast<NSWindow*>(value);
            return true;
        }
        return false;
    }
    void awakeFromNib() override { g_calls.delegateAwoke = true; }
    void applicationDidFinishLaunching(NSNotification*) override {
        // The file's objects are awake before the launch ends.
        g_calls.awakeBeforeLaunch = g_calls.delegateAwoke && g_calls.awakeSeen;
        g_calls.launched++;
        if (printEvents) {
            std::printf("launched\n");
            // Output to a pipe is normally buffered in blocks; without the flush a waiting reader
            // would not see the line yet.
            std::fflush(stdout);
        }
        if (window) {
            window->makeKeyAndOrderFront(nullptr);
        }
        if (scriptedLaunch) {
            // Queued rather than run here, so the launch callback returns first and the steps run
            // from the main run loop.
            CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [this] {
                // The first reopen finds the window visible and the second, after orderOut, finds
                // none, so reopenVisible gets true and then false.
                NSApp->HandleReopen();
                window->orderOut(nullptr);
                NSApp->HandleReopen();
                NSApp->terminate(nullptr);  // what a quit request through the broker calls
            });
        }
    }
    void applicationWillTerminate(NSNotification*) override {
        g_calls.terminated++;
        if (printEvents) {
            std::printf("terminating\n");
            std::fflush(stdout);
        }
    }
    BOOL applicationShouldHandleReopen_hasVisibleWindows(NSApplication*, BOOL visible) override {
        g_calls.reopenVisible.push_back(visible);
        // YES lets the application order its first window front when none is visible.
        return YES;
    }
};
// Ties selector texts to member functions. The texts must equal the selectors in the interface
// file, colon included, or the actions find no method.
const NSMethod kDemoDelegateMethods[] = {
    NSMethodRow<&DemoDelegate::toggled>("toggled:"),
    NSMethodRow<&DemoDelegate::sliderMoved>("sliderMoved:"),
    NSMethodRow<&DemoDelegate::presetChosen>("presetChosen:"),
};
NS_DEFINE_CLASS_METHODS(DemoDelegate, NSObject, "DemoDelegate", kDemoDelegateMethods)

class DemoApplication : public NSApplication {
    NS_CLASS(DemoApplication, NSApplication)
};
NS_DEFINE_CLASS(DemoApplication, NSApplication, "DemoApplication")

// A button that records the state it sends.
class DemoButton : public NSButton {
    NS_CLASS(DemoButton, NSButton)
public:
    std::vector<int> sentStates;
    BOOL sendAction_to(SEL a, NSObject* t) override {
        // Recorded before forwarding, so the entry is already there when the target's method runs.
        sentStates.push_back(int(state()));
        return NSButton::sendAction_to(a, t);
    }
};
NS_DEFINE_CLASS(DemoButton, NSButton, "DemoButton")

// A slider cell with its own bar: blue up to the value, light grey beyond, and a black knob.
class DemoSliderCell : public NSSliderCell {
    NS_CLASS(DemoSliderCell, NSSliderCell)
public:
    void drawBarInside_flipped(NSRect rect, BOOL) override {
        NSColor::lightGrayColor()->setFill();
        NSRectFill(rect);
        // Asked for in flipped coordinates because the slider is a flipped view: y grows
        // downwards.
        NSRect knob = knobRectFlipped(YES);
        NSRect fill = rect;
        if (isVertical()) {
            // The blue part runs from the knob's centre down to the bar's lower end. With a bar
            // 150 high from y 0 and a knob 12 high at y 100, it starts at 106 and is 44 high.
            fill.origin.y = knob.origin.y + knob.size.height / 2;
            fill.size.height = rect.size.height - fill.origin.y;
        } else {
            // Here it runs from the left edge to the knob's centre: a knob 12 wide at x 94 gives a
            // width of 100.
            fill.size.width = knob.origin.x + knob.size.width / 2;
        }
        NSColor::colorWithCalibratedRed_green_blue_alpha(0, 0, 1, 1)->setFill();
        NSRectFill(fill);
    }
    void drawKnob(NSRect r) override {
        NSColor::blackColor()->setFill();
        NSRectFill(r);
    }
    BOOL _usesCustomTrackImage() const override { return YES; }
};
NS_DEFINE_CLASS(DemoSliderCell, NSSliderCell, "DemoSliderCell")

class DemoSlider : public NSSlider {
    NS_CLASS(DemoSlider, NSSlider)
public:
    // Does nothing, so the slider keeps the frame the interface file gives it.
    void sizeToFit() override {}
};
NS_DEFINE_CLASS(DemoSlider, NSSlider, "DemoSlider")

template <int R, int G, int B>
class FillView : public NSView {
public:
    void drawRect(NSRect) override {
        // The divisor is a double on purpose: 200 / 255 in integers would be 0, while 200 / 255.0
        // is about 0.78.
        NSColor::colorWithCalibratedRed_green_blue_alpha(R / 255.0, G / 255.0, B / 255.0, 1)->setFill();
        NSRectFill(bounds());
    }
};
class BlackView : public FillView<0, 0, 0> {
    // The registered parent is NSView, not FillView, because the template itself is never
    // registered as a class.
    NS_CLASS(BlackView, NSView)
};
NS_DEFINE_CLASS(BlackView, NSView, "BlackView")
class WhiteView : public FillView<255, 255, 255> {
    NS_CLASS(WhiteView, NSView)
};
NS_DEFINE_CLASS(WhiteView, NSView, "WhiteView")
class GreenView : public FillView<0, 200, 0> {
    NS_CLASS(GreenView, NSView)
};
NS_DEFINE_CLASS(GreenView, NSView, "GreenView")

class GradientView : public NSView {
    NS_CLASS(GradientView, NSView)
public:
    void drawRect(NSRect) override {
        NSRef<NSGradient> g = NSNew<NSGradient>(NSColor::colorWithCalibratedRed_green_blue_alpha(1, 0, 0, 1),
                                                NSColor::colorWithCalibratedRed_green_blue_alpha(0, 0, 1, 1));
        g->drawInRect_angle(bounds(), 0);
    }
};
NS_DEFINE_CLASS(GradientView, NSView, "GradientView")

// A view that tracks the mouse with the options the control application uses (0x81), and does
// not call its base's awakeFromNib.
class TrackView : public NSView {
    NS_CLASS(TrackView, NSView)
public:
    void awakeFromNib() override {
        g_calls.awakeSeen = true;
        // 0x81 is NSTrackingActiveAlways (0x80) plus NSTrackingMouseEnteredAndExited (0x01).
        // Without NSTrackingInVisibleRect the area keeps the bounds of this moment, which works
        // because the frame is set before awakeFromNib.
        addTrackingArea(NSNew<NSTrackingArea>(bounds(), 0x81, this, nullptr));
    }
    void mouseEntered(NSEvent*) override { g_calls.entered++; }
    void mouseExited(NSEvent*) override { g_calls.exited++; }
};
NS_DEFINE_CLASS(TrackView, NSView, "TrackView")

const char kDemoInterface[] = R"(<?xml version="1.0"?>
<interface>
  <object class="DemoDelegate" id="delegate"/>
  <window class="NSWindow" id="main" frame="100 100 400 300" title="Demo">
    <view class="BlackView" id="back" frame="250 150 60 60">
      <view class="WhiteView" id="veil" frame="10 10 40 40" alpha="0.4"/>
    </view>
    <view class="DemoButton" id="toggle" frame="20 220 40 40" buttonType="6" bordered="no" image="off" alternateImage="on"/>
    <view class="DemoSlider" id="vslider" cellClass="DemoSliderCell" frame="100 100 20 150" min="0" max="100" value="25"/>
    <view class="DemoSlider" id="hslider" cellClass="DemoSliderCell" frame="150 40 200 20" min="0" max="100" value="50"/>
    <view class="NSImageView" id="picture" frame="20 150 32 32" image="on"/>
    <view class="GreenView" id="rotated" frame="200 200 10 70" rotation="570"/>
    <view class="NSTextField" id="label" frame="20 20 120 20" text="Communication" font="Monaco" fontSize="12" color="0 0 0"/>
    <view class="GreenView" id="hiddenView" frame="330 230 40 40" hidden="yes"/>
    <view class="GradientView" id="gradient" frame="20 80 60 40"/>
    <view class="TrackView" id="tracker" frame="320 20 60 60"/>
  </window>
  <outlet source="delegate" name="window" destination="main"/>
  <action sender="toggle" selector="toggled:" target="delegate"/>
  <action sender="vslider" selector="sliderMoved:"/>
  <action sender="hslider" selector="sliderMoved:"/>
  <delegate object="delegate"/>
  <menu>
    <item title="HX-Demo">
      <menu><item title="Quit" action="terminate:" key="q"/></menu>
    </item>
    <item title="EQ Presets">
      <menu title="EQ Presets">
        <item title="Flat" action="presetChosen:" key="" tag="1"/>
        <item title="Rock" action="presetChosen:" key="" tag="2"/>
      </menu>
    </item>
  </menu>
</interface>
)";


// Writes the demo bundle's Info.plist, images and interface file under a host folder that is
// the sandbox root.
inline bool WriteDemoFile(const std::string& host, const std::string& text) {
    FILE* f = std::fopen(host.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may only fail to reach the disk at the close.
    return std::fclose(f) == 0 && ok;
}

// A 32 x 32 image of one colour with a white mark in its top-left corner, which shows which
// way up it is drawn.
inline bool WriteDemoImage(const std::string& host, hx::gfx::Color c) {
    auto s = hx::gfx::Surface::Create(32, 32);
    if (!s) {
        return false;
    }
    s->Clear(hx::gfx::Premultiply(c));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            s->SetPixel(x, y, 0xffffffffu);
        }
    }
    s->MarkDirty();
    return s->WritePng(host);
}

inline bool WriteDemoBundle(const std::string& root) {
    // With either of these roots the paths below would land in the host's own /Applications.
    if (root.empty() || root == "/") {
        return false;
    }
    std::string res = root + "/Applications/Demo.app/Contents/Resources";
    // With -p, missing parents are made and an existing folder is no error, so a root can be used
    // again.
    if (std::system(("mkdir -p '" + res + "'").c_str()) != 0) {
        return false;
    }
    // Stops at the first failure and leaves what is already written. Alpha comes first in the
    // colours, so "on" is opaque green and "off" opaque red. The file names must match the
    // interface's image names and the plist's NSMainNibFile.
    return WriteDemoImage(res + "/on.png", hx::gfx::Color{255, 0, 255, 0}) &&
           WriteDemoImage(res + "/off.png", hx::gfx::Color{255, 255, 0, 0}) &&
           WriteDemoFile(root + "/Applications/Demo.app/Contents/Info.plist",
                         "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                         "<key>CFBundleIdentifier</key><string>com.example.Demo</string>\n"
                         "<key>NSPrincipalClass</key><string>DemoApplication</string>\n"
                         "<key>NSMainNibFile</key><string>MainMenu</string>\n</dict></plist>\n") &&
           WriteDemoFile(res + "/MainMenu.xib", kDemoInterface);
}

}  // namespace hxdemo
