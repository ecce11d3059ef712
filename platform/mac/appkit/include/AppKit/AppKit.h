// AppKit over the drawing core: the application and its interface file, windows and views,
// controls and cells, images, colours, fonts and text, menus, events and tracking areas.
// Coordinates are the Mac's: a view is unflipped (origin bottom left, y up) unless isFlipped;
// a window's content is composed on a surface of its own, one point one pixel.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <Foundation/Foundation.h>

#include "platform/gfx/Context.h"
#include "platform/gfx/Text.h"

typedef double CGFloat;
struct NSPoint {
    CGFloat x = 0, y = 0;
};
struct NSSize {
    CGFloat width = 0, height = 0;
};
struct NSRect {
    NSPoint origin;
    NSSize size;
};
inline NSPoint NSMakePoint(CGFloat x, CGFloat y) { return {x, y}; }
inline NSSize NSMakeSize(CGFloat w, CGFloat h) { return {w, h}; }
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
constexpr NSRect NSZeroRect{};
inline bool NSIsEmptyRect(NSRect r) { return !(r.size.width > 0 && r.size.height > 0); }
inline bool NSPointInRect(NSPoint p, NSRect r) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}
inline bool NSEqualRects(NSRect a, NSRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

class NSView;
class NSWindow;
class NSMenu;
class NSEvent;
class NSImage;
class NSGraphicsContext;

// ---- Colours, fonts, images, drawing -------------------------------------------------------

class NSColor : public NSObject {
    NS_CLASS(NSColor, NSObject)
public:
    NSColor() = default;
    NSColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) : m_r(r), m_g(g), m_b(b), m_a(a) {}
    static NSRef<NSColor> colorWithCalibratedRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static NSRef<NSColor> colorWithCalibratedWhite_alpha(CGFloat w, CGFloat a);
    static NSRef<NSColor> colorWithDeviceRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static NSColor* whiteColor();
    static NSColor* blackColor();
    static NSColor* grayColor();       // 0.5
    static NSColor* lightGrayColor();  // 2/3
    static NSColor* darkGrayColor();   // 1/3
    static NSColor* clearColor();
    CGFloat redComponent() const { return m_r; }
    CGFloat greenComponent() const { return m_g; }
    CGFloat blueComponent() const { return m_b; }
    CGFloat alphaComponent() const { return m_a; }
    // Fill and stroke (set), or one of them, of the current graphics context.
    void set() const;
    void setFill() const;
    void setStroke() const;
    hx::gfx::Color GfxColor() const;

private:
    CGFloat m_r = 0, m_g = 0, m_b = 0, m_a = 1;
};

class NSFont : public NSObject {
    NS_CLASS(NSFont, NSObject)
public:
    NSFont() = default;
    // Through fontconfig: a family that is not installed takes its substitute ("Monaco" the
    // monospaced DejaVu face). Null for a size that is not positive and finite.
    static NSRef<NSFont> fontWithName_size(const NSString* name, CGFloat size);
    static NSRef<NSFont> systemFontOfSize(CGFloat size);
    NSString* fontName() const { return m_name.get(); }
    CGFloat pointSize() const { return m_size; }
    const hx::gfx::FontPtr& GfxFont() const { return m_font; }

private:
    NSRef<NSString> m_name;
    CGFloat m_size = 0;
    hx::gfx::FontPtr m_font;
};

enum NSCompositingOperation : NSUInteger {
    NSCompositingOperationClear = 0,
    NSCompositingOperationCopy = 1,
    NSCompositingOperationSourceOver = 2,
};

class NSImage : public NSObject {
    NS_CLASS(NSImage, NSObject)
public:
    NSImage() = default;
    // An image of a size whose pixels start transparent (drawn into with lockFocus).
    explicit NSImage(NSSize size);
    explicit NSImage(hx::gfx::SurfacePtr surface) : m_surface(std::move(surface)) {}
    // "name" or "name.png" from the main bundle's Resources (cached by name); null when there
    // is no such file or it is not a readable image.
    static NSImage* imageNamed(const NSString* name);
    static NSRef<NSImage> imageWithContentsOfFile(const NSString* macPath);
    NSSize size() const;
    NSString* name() const { return m_name.get(); }
    // Makes the image the current graphics context (unflipped) until unlockFocus.
    void lockFocus();
    void unlockFocus();
    void drawInRect_fromRect_operation_fraction(NSRect dst, NSRect src, NSUInteger op, CGFloat fraction);
    void drawInRect_fromRect_operation_fraction_respectFlipped_hints(NSRect dst, NSRect src, NSUInteger op,
                                                                      CGFloat fraction, BOOL respectFlipped,
                                                                      NSDictionary* hints);
    void drawAtPoint_fromRect_operation_fraction(NSPoint p, NSRect src, NSUInteger op, CGFloat fraction);
    const hx::gfx::SurfacePtr& Surface() const { return m_surface; }

private:
    void Draw(NSRect dst, NSRect src, NSUInteger op, CGFloat fraction, bool respectFlipped);
    hx::gfx::SurfacePtr m_surface;
    NSRef<NSString> m_name;
    std::unique_ptr<hx::gfx::Context> m_focus;
    NSRef<NSGraphicsContext> m_previousContext;
};

// The current drawing state: a context on a surface and whether its user space is flipped.
class NSGraphicsContext : public NSObject {
    NS_CLASS(NSGraphicsContext, NSObject)
public:
    NSGraphicsContext() = default;
    NSGraphicsContext(hx::gfx::Context* ctx, bool flipped) : m_ctx(ctx), m_flipped(flipped) {}
    static NSGraphicsContext* currentContext();
    static void setCurrentContext(NSGraphicsContext* ctx);
    static void saveGraphicsState();
    static void restoreGraphicsState();
    BOOL isFlipped() const { return m_flipped; }
    void setFlipped(bool f) { m_flipped = f; }
    hx::gfx::Context* Gfx() const { return m_ctx; }
    hx::gfx::Color fill{255, 0, 0, 0};
    hx::gfx::Color stroke{255, 0, 0, 0};
    NSUInteger compositingOperation = NSCompositingOperationSourceOver;

private:
    hx::gfx::Context* m_ctx = nullptr;
    bool m_flipped = false;
    struct Saved {
        hx::gfx::Color fill, stroke;
    };
    std::vector<Saved> m_saved;
    friend struct NSGraphicsContextAccess;
};

void NSRectFill(NSRect r);
void NSRectFillUsingOperation(NSRect r, NSUInteger op);
void NSFrameRect(NSRect r);  // a 1-point frame inside the rectangle
void NSFrameRectWithWidth(NSRect r, CGFloat width);

class NSGradient : public NSObject {
    NS_CLASS(NSGradient, NSObject)
public:
    NSGradient() = default;
    NSGradient(NSColor* start, NSColor* end) : m_start(start), m_end(end) {}
    // Angle 0 runs from the left edge (start colour) to the right; 90 from the bottom up.
    void drawInRect_angle(NSRect r, CGFloat angle) const;

private:
    NSRef<NSColor> m_start, m_end;
};

class NSBezierPath : public NSObject {
    NS_CLASS(NSBezierPath, NSObject)
public:
    NSBezierPath() = default;
    static NSRef<NSBezierPath> bezierPath();
    static NSRef<NSBezierPath> bezierPathWithRect(NSRect r);
    static NSRef<NSBezierPath> bezierPathWithOvalInRect(NSRect r);
    static NSRef<NSBezierPath> bezierPathWithRoundedRect_xRadius_yRadius(NSRect r, CGFloat rx, CGFloat ry);
    void moveToPoint(NSPoint p) { m_path.MoveTo(p.x, p.y); }
    void lineToPoint(NSPoint p) { m_path.LineTo(p.x, p.y); }
    void closePath() { m_path.Close(); }
    void setLineWidth(CGFloat w) { m_width = w; }
    CGFloat lineWidth() const { return m_width; }
    void fill() const;
    void stroke() const;
    NSRect bounds() const;

private:
    hx::gfx::Path m_path;
    CGFloat m_width = 1;
};

// Attribute keys of string drawing.
extern NSString* const NSFontAttributeName;
extern NSString* const NSForegroundColorAttributeName;

enum : NSUInteger {
    NSStringDrawingUsesLineFragmentOrigin = 1,
    NSStringDrawingUsesFontLeading = 2,
};

// [string drawAtPoint:withAttributes:] and boundingRectWithSize:options:attributes: (one text
// layout for both; Helvetica 12 when the attributes name no font).
void NSStringDrawAtPoint(const NSString* s, NSPoint p, const NSDictionary* attributes);
NSRect NSStringBoundingRect(const NSString* s, NSSize size, NSUInteger options, const NSDictionary* attributes);
NSSize NSStringSize(const NSString* s, const NSDictionary* attributes);

// ---- Events ---------------------------------------------------------------------------------

enum NSEventType : NSUInteger {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeMouseEntered = 8,
    NSEventTypeMouseExited = 9,
    NSEventTypeApplicationDefined = 15,
};
enum : unsigned long long {
    NSEventMaskLeftMouseDown = 1ull << 1,
    NSEventMaskLeftMouseUp = 1ull << 2,
    NSEventMaskMouseMoved = 1ull << 5,
    NSEventMaskLeftMouseDragged = 1ull << 6,
    NSEventMaskAny = ~0ull,
};

extern NSString* const NSEventTrackingRunLoopMode;
class NSTrackingArea;

class NSEvent : public NSObject {
    NS_CLASS(NSEvent, NSObject)
public:
    NSEvent() = default;
    static NSRef<NSEvent> mouseEventWithType_location_window(NSEventType type, NSPoint locationInWindow,
                                                               NSWindow* window, NSInteger clickCount = 1);
    NSEventType type() const { return m_type; }
    NSPoint locationInWindow() const { return m_location; }
    NSWindow* window() const { return m_window.get(); }
    NSInteger clickCount() const { return m_clickCount; }
    NSTrackingArea* trackingArea() const { return m_area.get(); }
    NSDictionary* userData() const;

private:
    friend class NSWindow;
    NSEventType m_type = NSEventTypeApplicationDefined;
    NSPoint m_location;
    NSRef<NSWindow> m_window;
    NSInteger m_clickCount = 0;
    NSRef<NSTrackingArea> m_area;
};

// ---- Responders and views -------------------------------------------------------------------

class NSResponder : public NSObject {
    NS_CLASS(NSResponder, NSObject)
public:
    NSResponder() = default;
    virtual NSResponder* nextResponder() const { return m_next; }
    void setNextResponder(NSResponder* r) { m_next = r; }
    virtual void mouseDown(NSEvent* e);
    virtual void mouseUp(NSEvent* e);
    virtual void mouseDragged(NSEvent* e);
    virtual void mouseMoved(NSEvent* e);
    virtual void mouseEntered(NSEvent* e);
    virtual void mouseExited(NSEvent* e);
    // Every object of an interface file gets this once all of them are made and connected.
    virtual void awakeFromNib() {}

private:
    NSResponder* m_next = nullptr;  // not retained
};

enum : NSUInteger {
    NSTrackingMouseEnteredAndExited = 0x01,
    NSTrackingMouseMoved = 0x02,
    NSTrackingActiveWhenFirstResponder = 0x10,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveInActiveApp = 0x40,
    NSTrackingActiveAlways = 0x80,
    NSTrackingInVisibleRect = 0x200,
};

class NSTrackingArea : public NSObject {
    NS_CLASS(NSTrackingArea, NSObject)
public:
    NSTrackingArea() = default;
    NSTrackingArea(NSRect rect, NSUInteger options, NSResponder* owner, NSDictionary* userInfo);
    NSRect rect() const { return m_rect; }
    NSUInteger options() const { return m_options; }
    NSResponder* owner() const { return m_owner; }
    NSDictionary* userInfo() const { return m_userInfo.get(); }

private:
    friend class NSWindow;
    NSRect m_rect;
    NSUInteger m_options = 0;
    NSResponder* m_owner = nullptr;  // not retained, as the platform does
    NSRef<NSDictionary> m_userInfo;
    bool m_inside = false;
};

class NSView : public NSResponder {
    NS_CLASS(NSView, NSResponder)
public:
    NSView() = default;
    explicit NSView(NSRect frame) : m_frame(frame) {}
    ~NSView() override;

    NSRect frame() const { return m_frame; }
    NSRect bounds() const { return NSMakeRect(0, 0, m_frame.size.width, m_frame.size.height); }
    virtual void setFrame(NSRect r);
    void setFrameOrigin(NSPoint p);
    void setFrameSize(NSSize s);
    // Rotates the view about its frame's centre, counter-clockwise in degrees (any angle).
    void setFrameCenterRotation(CGFloat degrees);
    CGFloat frameCenterRotation() const { return m_rotation; }

    void addSubview(NSView* v);
    void removeFromSuperview();
    NSView* superview() const { return m_superview; }
    NSArray* subviews() const;
    const std::vector<NSRef<NSView>>& Subviews() const { return m_subviews; }
    NSWindow* window() const;

    BOOL isHidden() const { return m_hidden; }
    void setHidden(BOOL h);
    // Hidden itself or through a superview.
    BOOL isHiddenOrHasHiddenAncestor() const;
    CGFloat alphaValue() const { return m_alpha; }
    void setAlphaValue(CGFloat a);
    virtual BOOL isFlipped() const { return NO; }

    virtual void drawRect(NSRect dirty);
    // A window keeps its pixels until a view is marked: the next display redraws the marked
    // views' areas only (every view there draws again, as under AppKit). A change of frame,
    // rotation, hiding, alpha or the view tree redraws the whole window.
    void setNeedsDisplay(BOOL flag);
    void setNeedsDisplayInRect(NSRect r);
    BOOL needsDisplay() const { return m_needsDisplay; }
    // Layer-backed drawing: when wantsUpdateLayer answers yes, updateLayer sets the layer's
    // contents, which are drawn over the bounds instead of drawRect:.
    void setWantsLayer(BOOL w) { m_wantsLayer = w; }
    BOOL wantsLayer() const { return m_wantsLayer; }
    virtual BOOL wantsUpdateLayer() const { return NO; }
    virtual void updateLayer() {}
    struct Layer {
        NSRef<NSImage> contents;
    };
    Layer* layer() { return &m_layer; }

    void addTrackingArea(NSTrackingArea* a);
    void removeTrackingArea(NSTrackingArea* a);
    NSArray* trackingAreas() const;
    const std::vector<NSRef<NSTrackingArea>>& TrackingAreas() const { return m_tracking; }

    // The deepest visible view under a point of the superview's coordinates, or null.
    virtual NSView* hitTest(NSPoint pointInSuperview);
    NSPoint convertPoint_fromView(NSPoint p, const NSView* from) const;  // from null: the window
    NSPoint convertPoint_toView(NSPoint p, const NSView* to) const;
    NSResponder* nextResponder() const override;

    // Local coordinates to the window's base coordinates (bottom-left origin, y up).
    hx::gfx::Matrix ToWindow() const;
    // Draws the view and its subviews; the context's transform maps window base coordinates.
    // With a region (device pixels), views outside it are left alone.
    void Display(hx::gfx::Context& ctx, const hx::gfx::Matrix& windowToDevice,
                 const hx::gfx::Region* only = nullptr);
    // Adds the device pixels of every visible marked view of the tree.
    void CollectDirty(const hx::gfx::Matrix& windowToDevice, hx::gfx::Region& dirty) const;
    // The view's bounds in device pixels, rounded out.
    hx::gfx::RectI DeviceBounds(const hx::gfx::Matrix& windowToDevice) const;
    void SetWindow(NSWindow* w);
    const std::string& OutletName() const { return m_outlet; }
    void SetOutletName(std::string n) { m_outlet = std::move(n); }
    // The identifier user-interface tests find a view by (null: none).
    NSString* identifier() const { return m_identifier.get(); }
    void setIdentifier(const NSString* identifier);
    // The value the view shows, as accessibility reads it (null: none).
    virtual NSRef<NSObject> accessibilityValue() const { return nullptr; }

protected:
    hx::gfx::Matrix ToSuperview() const;
    // The whole window is drawn again at its next display (the view's old place must go).
    void InvalidateWindow();
    NSRect m_frame;

private:
    CGFloat m_rotation = 0;
    NSView* m_superview = nullptr;
    NSWindow* m_window = nullptr;
    std::vector<NSRef<NSView>> m_subviews;
    bool m_hidden = false;
    CGFloat m_alpha = 1;
    bool m_needsDisplay = true;
    bool m_wantsLayer = false;
    Layer m_layer;
    std::vector<NSRef<NSTrackingArea>> m_tracking;
    mutable NSRef<NSMutableArray> m_subviewArray;
    std::string m_outlet;
    NSRef<NSString> m_identifier;
};

// ---- Controls and cells ---------------------------------------------------------------------

class NSControl;

class NSCell : public NSObject {
    NS_CLASS(NSCell, NSObject)
public:
    NSCell() = default;
    NSInteger integerValue() const { return static_cast<NSInteger>(m_value); }
    int intValue() const { return static_cast<int>(m_value); }
    float floatValue() const { return static_cast<float>(m_value); }
    double doubleValue() const { return m_value; }
    virtual void setDoubleValue(double v) {
        m_value = v;
        MarkControl();
    }
    void setIntegerValue(NSInteger v) { setDoubleValue(static_cast<double>(v)); }
    void setFloatValue(float v) { setDoubleValue(v); }
    NSInteger state() const { return m_value != 0 ? 1 : 0; }
    void setState(NSInteger s) {
        m_value = s != 0 ? 1 : 0;
        MarkControl();
    }
    BOOL isEnabled() const { return m_enabled; }
    void setEnabled(BOOL e) {
        m_enabled = e;
        MarkControl();
    }
    BOOL isHighlighted() const { return m_highlighted; }
    void setHighlighted(BOOL h);
    NSString* title() const { return m_title.get(); }
    void setTitle(const NSString* t);
    NSControl* controlView() const { return m_control; }
    void SetControlView(NSControl* c) { m_control = c; }
    // The size the cell wants for its content.
    virtual NSSize cellSize() const;
    virtual void drawWithFrame_inView(NSRect frame, NSView* view);

protected:
    // A change of what the cell shows marks its control for display, as the cell's own
    // setters do.
    void MarkControl();
    double m_value = 0;
    bool m_enabled = true;
    bool m_highlighted = false;
    NSRef<NSString> m_title;
    NSControl* m_control = nullptr;
};

class NSControl : public NSView {
    NS_CLASS(NSControl, NSView)
public:
    NSControl() = default;
    explicit NSControl(NSRect frame) : NSView(frame) {}
    NSCell* cell() const { return m_cell.get(); }
    virtual void setCell(NSCell* c);
    NSInteger integerValue() const { return m_cell ? m_cell->integerValue() : 0; }
    int intValue() const { return m_cell ? m_cell->intValue() : 0; }
    float floatValue() const { return m_cell ? m_cell->floatValue() : 0; }
    double doubleValue() const { return m_cell ? m_cell->doubleValue() : 0; }
    void setIntegerValue(NSInteger v);
    void setIntValue(int v) { setIntegerValue(v); }
    void setFloatValue(float v);
    void setDoubleValue(double v);
    BOOL isEnabled() const { return m_cell ? m_cell->isEnabled() : NO; }
    virtual void setEnabled(BOOL e);
    NSObject* target() const { return m_target; }
    void setTarget(NSObject* t) { m_target = t; }
    SEL action() const { return m_action; }
    void setAction(SEL a) { m_action = a; }
    // Sends the action to the target, or along the responder chain when it has none.
    virtual BOOL sendAction_to(SEL action, NSObject* target);
    virtual void sizeToFit();
    void drawRect(NSRect dirty) override;

protected:
    NSRef<NSCell> m_cell;
    NSObject* m_target = nullptr;  // not retained
    SEL m_action;
    std::string m_actionText;
};

enum NSButtonType : NSUInteger {
    NSButtonTypeMomentaryLight = 0,
    NSButtonTypePushOnPushOff = 1,
    NSButtonTypeToggle = 2,
    NSButtonTypeSwitch = 3,
    NSButtonTypeRadio = 4,
    NSButtonTypeMomentaryChange = 5,
    NSButtonTypeOnOff = 6,
    NSButtonTypeMomentaryPushIn = 7,
};

class NSButtonCell : public NSCell {
    NS_CLASS(NSButtonCell, NSCell)
public:
    NSButtonCell() = default;
    NSButtonType buttonType() const { return m_type; }
    void setButtonType(NSButtonType t) {
        m_type = t;
        MarkControl();
    }
    BOOL isBordered() const { return m_bordered; }
    void setBordered(BOOL b) {
        m_bordered = b;
        MarkControl();
    }
    NSImage* image() const { return m_image.get(); }
    void setImage(NSImage* i) {
        m_image = i;
        MarkControl();
    }
    NSImage* alternateImage() const { return m_alternate.get(); }
    void setAlternateImage(NSImage* i) {
        m_alternate = i;
        MarkControl();
    }
    // Whether a click toggles the state (push on-push off, toggle, switch, radio, on-off).
    bool Toggles() const;
    NSSize cellSize() const override;
    void drawWithFrame_inView(NSRect frame, NSView* view) override;

private:
    NSButtonType m_type = NSButtonTypeMomentaryPushIn;
    bool m_bordered = true;
    NSRef<NSImage> m_image, m_alternate;
};

class NSButton : public NSControl {
    NS_CLASS(NSButton, NSControl)
public:
    NSButton();
    explicit NSButton(NSRect frame);
    NSButtonCell* ButtonCell() const { return static_cast<NSButtonCell*>(m_cell.get()); }
    void setButtonType(NSButtonType t) { ButtonCell()->setButtonType(t); }
    void setBordered(BOOL b);
    BOOL isBordered() const { return ButtonCell()->isBordered(); }
    NSString* title() const { return m_cell->title(); }
    void setTitle(const NSString* t);
    NSImage* image() const { return ButtonCell()->image(); }
    void setImage(NSImage* i);
    void setAlternateImage(NSImage* i);
    NSInteger state() const { return m_cell->state(); }
    void setState(NSInteger s);
    void setCell(NSCell* c) override;
    // Highlights the cell while the mouse is down; on release inside, toggles an on-off
    // button's state and then sends the action.
    void mouseDown(NSEvent* e) override;
};

class NSSliderCell : public NSCell {
    NS_CLASS(NSSliderCell, NSCell)
public:
    NSSliderCell() = default;
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    void setMinValue(double v) {
        m_min = v;
        MarkControl();
    }
    void setMaxValue(double v) {
        m_max = v;
        MarkControl();
    }
    void setDoubleValue(double v) override;
    // Vertical when the control is taller than wide.
    BOOL isVertical() const;
    // The knob's rectangle in the control's coordinates (as if flipped when asked so).
    virtual NSRect knobRectFlipped(BOOL flipped) const;
    NSRect trackRect() const;
    virtual void drawKnob(NSRect knobRect);
    virtual void drawBarInside_flipped(NSRect rect, BOOL flipped);
    virtual BOOL _usesCustomTrackImage() const { return NO; }
    NSSize cellSize() const override;
    void drawWithFrame_inView(NSRect frame, NSView* view) override;
    // The value for a point of the control's (flipped) coordinates.
    double ValueAtPoint(NSPoint p) const;
    static constexpr CGFloat kKnobThickness = 12;

private:
    double m_min = 0, m_max = 1;
};

class NSSlider : public NSControl {
    NS_CLASS(NSSlider, NSControl)
public:
    NSSlider();
    explicit NSSlider(NSRect frame);
    NSSliderCell* SliderCell() const { return static_cast<NSSliderCell*>(m_cell.get()); }
    double minValue() const { return SliderCell()->minValue(); }
    double maxValue() const { return SliderCell()->maxValue(); }
    void setMinValue(double v) { SliderCell()->setMinValue(v); }
    void setMaxValue(double v) { SliderCell()->setMaxValue(v); }
    BOOL isVertical() const { return SliderCell()->isVertical(); }
    // The platform's slider is flipped.
    BOOL isFlipped() const override { return YES; }
    void setCell(NSCell* c) override;
    // Tracks the mouse in the event-tracking run-loop mode until the release: each drag moves
    // the value and sends the action, and so does the release.
    void mouseDown(NSEvent* e) override;
};

class NSTextField : public NSControl {
    NS_CLASS(NSTextField, NSControl)
public:
    NSTextField();
    NSString* stringValue() const { return m_text.get(); }
    void setStringValue(const NSString* s);
    NSColor* textColor() const { return m_color.get(); }
    void setTextColor(NSColor* c);
    NSFont* font() const { return m_font.get(); }
    void setFont(NSFont* f);
    void setDrawsBackground(BOOL d) {
        m_drawsBackground = d;
        setNeedsDisplay(YES);
    }
    void setBordered(BOOL b) {
        m_bordered = b;
        setNeedsDisplay(YES);
    }
    void setEditable(BOOL) {}
    void drawRect(NSRect dirty) override;

private:
    NSRef<NSString> m_text;
    NSRef<NSColor> m_color;
    NSRef<NSFont> m_font;
    bool m_drawsBackground = false;
    bool m_bordered = false;
};

class NSImageView : public NSControl {
    NS_CLASS(NSImageView, NSControl)
public:
    NSImageView() { setCell(NSNew<NSCell>()); }
    NSImage* image() const { return m_image.get(); }
    void setImage(NSImage* i);
    void drawRect(NSRect dirty) override;

private:
    NSRef<NSImage> m_image;
};

// ---- Windows, menus, the application --------------------------------------------------------

class NSWindow : public NSResponder {
    NS_CLASS(NSWindow, NSResponder)
public:
    NSWindow() = default;
    explicit NSWindow(NSRect contentRect);
    ~NSWindow() override;
    NSView* contentView() const { return m_content.get(); }
    void setContentView(NSView* v);
    NSRect frame() const { return m_frame; }
    void setFrame(NSRect r);
    NSString* title() const { return m_title.get(); }
    void setTitle(const NSString* t) { m_title = NSString::stringWithString(t); }
    void makeKeyAndOrderFront(NSObject* sender);
    void orderFront(NSObject* sender);
    void orderOut(NSObject* sender);
    void close() { orderOut(nullptr); }  // closing hides the window
    void performClose(NSObject*) { close(); }
    BOOL isVisible() const { return m_visible; }
    BOOL isKeyWindow() const;
    NSResponder* firstResponder() const { return m_firstResponder ? m_firstResponder : (NSResponder*)this; }
    BOOL makeFirstResponder(NSResponder* r);
    NSResponder* nextResponder() const override;
    void setBackgroundColor(NSColor* c) {
        m_background = c;
        m_fullRedraw = true;
    }
    void SetNeedsFullRedraw() { m_fullRedraw = true; }
    // Routes an event of the window: mouse down and up to the view under it (the down view
    // gets the drags and the up), moves update the tracking areas.
    void sendEvent(NSEvent* e);
    void display();
    // Draws every view into the window's surface and returns it (top-down pixels).
    hx::gfx::SurfacePtr Compose();
    // Counts the composes that changed the surface's pixels (or made a new surface), so that a
    // screen shows a window again only when there is something new to show.
    uint64_t DrawCount() const { return m_drawCount; }
    const std::string& OutletName() const { return m_outlet; }
    void SetOutletName(std::string n) { m_outlet = std::move(n); }

private:
    void UpdateTracking(NSEvent* e);
    void CollectTracking(NSView* v, NSPoint p, std::vector<std::pair<NSTrackingArea*, bool>>& out);
    NSRect m_frame;
    NSRef<NSView> m_content;
    NSRef<NSString> m_title;
    NSRef<NSColor> m_background;
    bool m_fullRedraw = true;
    bool m_visible = false;
    uint64_t m_drawCount = 0;
    NSResponder* m_firstResponder = nullptr;
    NSRef<NSView> m_mouseView;  // the view that got the last mouse down
    hx::gfx::SurfacePtr m_surface;
    std::string m_outlet;
};

class NSMenuItem : public NSObject {
    NS_CLASS(NSMenuItem, NSObject)
public:
    NSMenuItem() = default;
    NSMenuItem(const NSString* title, SEL action, const NSString* keyEquivalent);
    NSString* title() const { return m_title.get(); }
    void setTitle(const NSString* t) { m_title = NSString::stringWithString(t); }
    SEL action() const { return m_action; }
    void setAction(SEL a);
    NSObject* target() const { return m_target; }
    void setTarget(NSObject* t) { m_target = t; }
    NSString* keyEquivalent() const { return m_key.get(); }
    NSInteger tag() const { return m_tag; }
    void setTag(NSInteger t) { m_tag = t; }
    NSMenu* submenu() const { return m_submenu.get(); }
    void setSubmenu(NSMenu* m) { m_submenu = m; }
    BOOL hasSubmenu() const { return m_submenu ? YES : NO; }
    BOOL isEnabled() const { return m_enabled; }
    void setEnabled(BOOL e) { m_enabled = e; }

private:
    NSRef<NSString> m_title, m_key;
    SEL m_action;
    std::string m_actionText;
    NSObject* m_target = nullptr;
    NSInteger m_tag = 0;
    NSRef<NSMenu> m_submenu;
    bool m_enabled = true;
};

class NSMenu : public NSObject {
    NS_CLASS(NSMenu, NSObject)
public:
    NSMenu() = default;
    explicit NSMenu(const NSString* title);
    NSString* title() const { return m_title.get(); }
    void addItem(NSMenuItem* item) { m_items.push_back(NSRef<NSMenuItem>(item)); }
    NSRef<NSMenuItem> addItemWithTitle_action_keyEquivalent(const NSString* title, SEL action, const NSString* key);
    NSMenuItem* itemWithTitle(const NSString* title) const;
    NSMenuItem* itemAtIndex(NSInteger i) const;
    NSInteger numberOfItems() const { return static_cast<NSInteger>(m_items.size()); }
    void removeAllItems() { m_items.clear(); }

private:
    NSRef<NSString> m_title;
    std::vector<NSRef<NSMenuItem>> m_items;
};

// The application delegate's methods (an abstract interface, as delegates are here).
class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(NSNotification*) {}
    virtual void applicationWillTerminate(NSNotification*) {}
    virtual BOOL applicationShouldHandleReopen_hasVisibleWindows(class NSApplication*, BOOL) { return YES; }
};

class NSApplication : public NSResponder {
    NS_CLASS(NSApplication, NSResponder)
public:
    NSApplication() = default;
    static NSApplication* sharedApplication();
    NSObject* delegate() const { return m_delegateObject.get(); }
    // The delegate object (retained); it gets the delegate methods when it implements them.
    void setDelegate(NSObject* d);
    NSMenu* mainMenu() const { return m_mainMenu.get(); }
    void setMainMenu(NSMenu* m) { m_mainMenu = m; }
    NSArray* windows() const;
    const std::vector<NSRef<NSWindow>>& Windows() const { return m_windows; }
    NSWindow* keyWindow() const { return m_key; }
    // The action to the target, or the first object of the responder chain (key window's
    // first responder and up, the application, its delegate) whose class has the selector.
    BOOL sendAction_to_from(SEL action, NSObject* target, NSObject* sender);
    NSObject* targetForAction_to_from(SEL action, NSObject* target, NSObject* sender) const;
    // Calls applicationWillTerminate: and ends the process (tests: stops the run loop).
    void terminate(NSObject* sender);
    // A reopen event (the dock icon clicked): the delegate decides; when it answers yes and no
    // window is visible the first window is ordered front.
    void HandleReopen();
    void run();
    void stop(NSObject* sender);
    BOOL isRunning() const { return m_running; }
    // The event queue on the main run loop.
    void postEvent_atStart(NSEvent* e, BOOL atStart);
    NSRef<NSEvent> nextEventMatchingMask_untilDate_inMode_dequeue(unsigned long long mask, NSDate* limit,
                                                                   const NSString* mode, BOOL dequeue);
    void sendEvent(NSEvent* e);
    // Delivers queued events until none is left (what the run loop does with them).
    void DispatchQueuedEvents();

    // Hosts and tests.
    void RegisterWindow(NSWindow* w);
    void SetKeyWindow(NSWindow* w) { m_key = w; }
    NSResponder* nextResponder() const override;
    // Called by event tracking before it waits for an event that is not queued yet: a test
    // driver advances the clock and posts the next event there.
    static void SetIdleHook(std::function<void()> hook);
    // When set, terminate: stops the run loop and calls this instead of ending the process.
    static void SetExitHook(std::function<void()> hook);
    // Drops the shared application (tests).
    static void Reset();

private:
    void ScheduleDispatch();
    NSApplicationDelegate* Delegate() const;
    NSRef<NSObject> m_delegateObject;
    NSRef<NSMenu> m_mainMenu;
    std::vector<NSRef<NSWindow>> m_windows;
    NSWindow* m_key = nullptr;
    std::deque<NSRef<NSEvent>> m_queue;
    bool m_running = false;
    bool m_dispatchScheduled = false;
    bool m_terminating = false;
};

extern NSApplication* NSApp;

// Reads the main bundle's Info.plist (NSPrincipalClass, NSMainNibFile), makes the application,
// loads the interface file, sends awakeFromNib and applicationDidFinishLaunching: and runs the
// main run loop. Answers 1 when the bundle or the file cannot be read.
int NSApplicationMain(int argc, const char** argv);

// ---- The interface file ---------------------------------------------------------------------

struct NSInterfaceFile {
    std::vector<NSRef<NSObject>> objects;            // every object made, in file order
    std::vector<std::pair<std::string, NSObject*>> names;  // outlet names
    NSObject* Named(const std::string& name) const;
};

// Loads an interface file's XML text: makes its objects by class name, sets their properties,
// connects outlets and actions and installs the main menu (owner is "File's Owner", usually
// NSApp). On a fault answers false with the line and reason in `error` and makes nothing.
bool NSLoadInterfaceText(const std::string& xml, NSObject* owner, NSInterfaceFile& out, std::string& error);
bool NSLoadInterfaceFile(const std::string& macPath, NSObject* owner, NSInterfaceFile& out, std::string& error);

// Sends awakeFromNib to every object of a loaded file that takes it (responders, and other
// objects through NSNibAwaking), in file order.
void NSAwakeInterface(const NSInterfaceFile& nib);

// An object of an interface file that is no responder (a controller, the application's
// delegate) and wants awakeFromNib.
class NSNibAwaking {
public:
    virtual ~NSNibAwaking() = default;
    virtual void awakeFromNib() = 0;
};

// Outlets: an object that has outlets lists them as named object slots.
class NSOutletOwner {
public:
    virtual ~NSOutletOwner() = default;
    // Sets the outlet; false when the object has no outlet of that name.
    virtual bool SetOutlet(const std::string& name, NSObject* value) = 0;
};

// A selector of a text kept for the life of the process.
SEL NSInternSelector(const std::string& text);

// ---- The test channel's calls (in-process) --------------------------------------------------

namespace HxAppKit {
// A mouse event at a point of a window (its base coordinates), posted to the queue.
void PostMouse(NSWindow* w, NSEventType type, NSPoint p);
// Chooses a menu item by its title path ("EQ Presets/Rock"); false when there is none.
bool ChooseMenuItem(const std::string& titlePath);
struct ControlState {
    double value = 0;
    bool enabled = false, hidden = false;
    double alpha = 1;
    std::string title;
    NSRect frame;
};
// The state of a view or control by its outlet name in the loaded interface, else of the first
// view with that identifier in the application's windows. A view that is no control reports
// its accessibility value when that is a number.
bool QueryControl(const NSInterfaceFile& nib, const std::string& outlet, ControlState& out);
// A PNG of the window's pixels; false when it cannot be written.
bool Screenshot(NSWindow* w, const std::string& hostPath);
// The interface whose outlets the channel's requests name (NSApplicationMain sets the main one).
void SetChannelInterface(const NSInterfaceFile* nib);
// One request of the channel (text as it came): the reply starts "ok" or "error"; false for a
// request that is refused. Requests are checked like any outside input.
bool HandleChannelMessage(const std::string& msg, std::string& reply);
// Listens at a Mac path under the sandbox root on the main run loop (NSApplicationMain does it
// when HX_MAC_TEST_CHANNEL names the path).
bool StartChannel(const std::string& macPath);
// The process's screen (1280 x 800): its visible windows at their frames, the key one on top.
hx::gfx::SurfacePtr ComposeScreen();
// Whether windows are shown through SDL2 (DISPLAY set and HX_MAC_HEADLESS not).
bool ScreenIsShown();
// Starts showing the windows when the screen is shown, else drawing them off screen at the
// screen's pace (NSApplicationMain does it).
void StartScreen();
void StartOffscreenDrawing();
// Reads back what SDL2 shows of a window into a PNG; false when it is not shown.
bool ReadShownWindow(NSWindow* w, const std::string& hostPath);
}  // namespace HxAppKit
