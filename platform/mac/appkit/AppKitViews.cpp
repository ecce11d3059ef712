// Responders, views and tracking areas, controls and their cells, and events.
#include <AppKit/AppKit.h>

#include <algorithm>
#include <cmath>

#include <cairo.h>

// Implements a tree of views that place, draw and hit-test themselves, and the controls built on
// it. A setter marks its view for display and, where the change can uncover what lies beneath,
// asks the window for a full redraw. CollectDirty gathers the rectangles of marked views, and
// Display paints the tree from back to front through cairo. Matrices made from frame, flip and
// rotation carry points between view, window and device. Most of a control's state sits in its
// cell, and buttons and sliders run their own event loop from press to release.
NS_DEFINE_CLASS(NSResponder, NSObject, "NSResponder")
NS_DEFINE_CLASS(NSTrackingArea, NSObject, "NSTrackingArea")
NS_DEFINE_CLASS(NSView, NSResponder, "NSView")
NS_DEFINE_CLASS(NSCell, NSObject, "NSCell")
NS_DEFINE_CLASS(NSControl, NSView, "NSControl")
NS_DEFINE_CLASS(NSButtonCell, NSCell, "NSButtonCell")
NS_DEFINE_CLASS(NSButton, NSControl, "NSButton")
NS_DEFINE_CLASS(NSSliderCell, NSCell, "NSSliderCell")
NS_DEFINE_CLASS(NSSlider, NSControl, "NSSlider")
NS_DEFINE_CLASS(NSTextField, NSControl, "NSTextField")
NS_DEFINE_CLASS(NSImageView, NSControl, "NSImageView")
NS_DEFINE_CLASS(NSEvent, NSObject, "NSEvent")

NSString* const NSEventTrackingRunLoopMode = NSSTR("NSEventTrackingRunLoopMode");

// ---- Events and responders ----

NSRef<NSEvent> NSEvent::mouseEventWithType_location_window(NSEventType type, NSPoint p, NSWindow* w,
                                                             NSInteger clickCount) {
    // The point is in window coordinates; the button and slider loops below convert it with a null
    // source view.
    NSRef<NSEvent> e = NSNew<NSEvent>();
    e->m_type = type;
    e->m_location = p;
    e->m_window = w;
    e->m_clickCount = clickCount;
    return e;
}
// An event that has no tracking area yields null, not an empty dictionary, so callers must test
// the result.
NSDictionary* NSEvent::userData() const { return m_area ? m_area->userInfo() : nullptr; }

// The default for press, release and drag is to pass the same event up the chain until a class
// overrides the method or the chain ends. For a view the chain runs through its superviews and
// then to the window.
void NSResponder::mouseDown(NSEvent* e) {
    if (NSResponder* n = nextResponder()) {
        n->mouseDown(e);
    }
}
void NSResponder::mouseUp(NSEvent* e) {
    if (NSResponder* n = nextResponder()) {
        n->mouseUp(e);
    }
}
void NSResponder::mouseDragged(NSEvent* e) {
    if (NSResponder* n = nextResponder()) {
        n->mouseDragged(e);
    }
}
// Moves, entries and exits stop here instead of climbing the chain, so a superview does not hear
// of those its subview leaves unhandled.
void NSResponder::mouseMoved(NSEvent*) {}
void NSResponder::mouseEntered(NSEvent*) {}
void NSResponder::mouseExited(NSEvent*) {}

NSTrackingArea::NSTrackingArea(NSRect rect, NSUInteger options, NSResponder* owner, NSDictionary* userInfo)
    : m_rect(rect), m_options(options), m_owner(owner), m_userInfo(userInfo) {}

// ---- NSView ----

NSView::~NSView() {
    // Someone else may still hold a reference to a subview. It outlives this view then, and must
    // not keep pointers to a dead superview or to a window it has left.
    for (auto& v : m_subviews) {
        v->m_superview = nullptr;
        v->SetWindow(nullptr);
    }
}

void NSView::setFrame(NSRect r) {
    // The size tests are negated so that a NaN, which fails every comparison, is refused together
    // with negative sizes. A refused frame leaves the old one in place and marks nothing.
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !(r.size.width >= 0) ||
        !(r.size.height >= 0) || r.size.width > 1e6 || r.size.height > 1e6) {
        return;
    }
    // This has to compare before m_frame is overwritten. A view that moves or shrinks uncovers
    // pixels outside its new rectangle, and its own dirty mark would not reach those, so the
    // window is redrawn whole.
    if (r.origin.x != m_frame.origin.x || r.origin.y != m_frame.origin.y ||
        r.size.width != m_frame.size.width || r.size.height != m_frame.size.height) {
        InvalidateWindow();
    }
    m_frame = r;
    setNeedsDisplay(YES);
}
// Both partial setters go through setFrame, so its range checks and redraw rules hold for them
// too.
void NSView::setFrameOrigin(NSPoint p) { setFrame({p, m_frame.size}); }
void NSView::setFrameSize(NSSize s) { setFrame({m_frame.origin, s}); }
void NSView::setFrameCenterRotation(CGFloat degrees) {
    // A rotation that is not finite is ignored, since it would spoil each matrix built from it.
    // The angle is stored as given and reduced to a single turn in ToSuperview.
    if (std::isfinite(degrees)) {
        if (degrees != m_rotation) {
            InvalidateWindow();
        }
        m_rotation = degrees;
        setNeedsDisplay(YES);
    }
}

// A view and its subtree share one window, so the pointer is pushed down to each descendant. Null
// detaches them.
void NSView::SetWindow(NSWindow* w) {
    m_window = w;
    for (auto& v : m_subviews) {
        v->SetWindow(w);
    }
}
NSWindow* NSView::window() const { return m_window; }

// Puts v at the end of the list, which makes it the topmost: Display paints in list order and
// hitTest searches from the back. A view has one superview at a time, so v leaves its present one
// first. Adding a view again to the same superview therefore raises it to the top.
void NSView::addSubview(NSView* v) {
    if (!v || v == this) {
        return;
    }
    for (const NSView* a = this; a; a = a->m_superview) {
        if (a == v) {
            return;  // would make a cycle
        }
    }
    // Leaving the old superview may drop the last reference to v, so this one keeps it alive until
    // the list below holds its own.
    NSRef<NSView> hold(v);
    v->removeFromSuperview();
    v->m_superview = this;
    v->SetWindow(m_window);
    m_subviews.push_back(hold);
    InvalidateWindow();
    setNeedsDisplay(YES);
}
void NSView::removeFromSuperview() {
    NSView* s = m_superview;
    if (!s) {
        return;
    }
    // The superview's list may hold the last reference to this view, and the lines after the erase
    // still write to its members.
    NSRef<NSView> hold(this);
    // This must come before SetWindow(nullptr), because the window is reached through m_window.
    InvalidateWindow();
    auto it = std::find_if(s->m_subviews.begin(), s->m_subviews.end(), [&](const NSRef<NSView>& r) { return r.get() == this; });
    if (it != s->m_subviews.end()) {
        s->m_subviews.erase(it);
    }
    m_superview = nullptr;
    SetWindow(nullptr);
    s->setNeedsDisplay(YES);
}
NSArray* NSView::subviews() const {
    // The array is built afresh on each call and kept in a member, so that the raw pointer
    // returned stays valid after the call. Changing it does not change m_subviews.
    m_subviewArray = NSMutableArray::arrayWithCapacity(m_subviews.size());
    for (auto& v : m_subviews) {
        m_subviewArray->addObject(v.get());
    }
    return m_subviewArray.get();
}

void NSView::setIdentifier(const NSString* identifier) {
    m_identifier = identifier ? NSString::stringWithString(identifier) : nullptr;
}

void NSView::setHidden(BOOL h) {
    // A hidden view is skipped by CollectDirty, so its own mark could not get the place it leaves
    // repainted. The window redraw does that, and is asked for only on a real change.
    if (bool(h) != m_hidden) {
        InvalidateWindow();
    }
    m_hidden = h;
    setNeedsDisplay(YES);
}
BOOL NSView::isHiddenOrHasHiddenAncestor() const {
    for (const NSView* v = this; v; v = v->m_superview) {
        if (v->m_hidden) {
            return YES;
        }
    }
    return NO;
}
void NSView::setAlphaValue(CGFloat a) {
    // The opacity is held within 0 to 1, and a value that is not finite counts as opaque: 1.7
    // gives 1, -0.2 gives 0 and NaN gives 1.
    const CGFloat alpha = std::isfinite(a) ? std::min(1.0, std::max(0.0, a)) : 1.0;
    if (alpha != m_alpha) {
        InvalidateWindow();
    }
    m_alpha = alpha;
    setNeedsDisplay(YES);
}

void NSView::drawRect(NSRect) {}
void NSView::setNeedsDisplay(BOOL flag) { m_needsDisplay = flag; }
// The rectangle is ignored and the whole view marked; Display passes the full bounds to drawRect
// in either case.
void NSView::setNeedsDisplayInRect(NSRect) { m_needsDisplay = true; }

void NSView::addTrackingArea(NSTrackingArea* a) {
    if (a) {
        // Duplicates are not checked for: an area added twice is listed twice, and one removal
        // takes out both entries, since it matches by pointer.
        m_tracking.push_back(NSRef<NSTrackingArea>(a));
    }
}
void NSView::removeTrackingArea(NSTrackingArea* a) {
    std::erase_if(m_tracking, [&](const NSRef<NSTrackingArea>& r) { return r.get() == a; });
}
NSArray* NSView::trackingAreas() const {
    NSRef<NSMutableArray> list = NSMutableArray::arrayWithCapacity(m_tracking.size());
    for (auto& t : m_tracking) {
        list->addObject(t.get());
    }
    m_subviewArray = list;
    return m_subviewArray.get();
}

// Maps this view's own coordinates to those its frame is given in. A flipped view first has y
// turned over within its height, then the frame's origin is added. With a height of 100 and an
// origin of (10, 20), the flipped view's local (0, 0) becomes (0, 100) and then (10, 120).
hx::gfx::Matrix NSView::ToSuperview() const {
    using hx::gfx::Matrix;
    Matrix m = isFlipped() ? Matrix{1, 0, 0, -1, 0, m_frame.size.height} : Matrix{};
    m = Matrix::Then(m, Matrix::Translation(m_frame.origin.x, m_frame.origin.y));
    // Whole turns are dropped, so 360 or 720 degrees skips the rotation and keeps the matrix free
    // of rounding from sine and cosine.
    double angle = std::fmod(m_rotation, 360.0);
    if (angle != 0) {
        double cx = m_frame.origin.x + m_frame.size.width / 2, cy = m_frame.origin.y + m_frame.size.height / 2;
        // The rotation is about the frame's centre: the centre is moved to the origin, the turn
        // made, and the centre moved back. Then applies its first matrix first, so these steps
        // cannot be reordered.
        m = Matrix::Then(m, Matrix::Translation(-cx, -cy));
        m = Matrix::Then(m, Matrix::Rotation(angle));
        m = Matrix::Then(m, Matrix::Translation(cx, cy));
    }
    return m;
}
// Climbs from this view to the top of the tree, appending each superview's matrix. The topmost
// view's own frame is included.
hx::gfx::Matrix NSView::ToWindow() const {
    hx::gfx::Matrix m = ToSuperview();
    for (const NSView* s = m_superview; s; s = s->m_superview) {
        m = hx::gfx::Matrix::Then(m, s->ToSuperview());
    }
    return m;
}

// Goes by way of window coordinates, and a null source means that p is already in them. Both views
// are taken to be in the same window; nothing checks it.
NSPoint NSView::convertPoint_fromView(NSPoint p, const NSView* from) const {
    hx::gfx::PointD w = from ? from->ToWindow().Apply({p.x, p.y}) : hx::gfx::PointD{p.x, p.y};
    hx::gfx::Matrix inv;
    // A matrix that cannot be inverted has no point to give back, so the answer is the zero point,
    // which a caller cannot tell from a real one.
    if (!ToWindow().Invert(inv)) {
        return {};
    }
    hx::gfx::PointD l = inv.Apply(w);
    return {l.x, l.y};
}
NSPoint NSView::convertPoint_toView(NSPoint p, const NSView* to) const {
    hx::gfx::PointD w = ToWindow().Apply({p.x, p.y});
    return to ? to->convertPoint_fromView({w.x, w.y}, nullptr) : NSPoint{w.x, w.y};
}

// Takes p in the superview's coordinates, as the recursive call below does with this view's own,
// and returns the deepest view under it. Hidden views are passed over with their subtree, but a
// view whose alpha is 0 can still be hit.
NSView* NSView::hitTest(NSPoint p) {
    if (m_hidden) {
        return nullptr;
    }
    hx::gfx::Matrix inv;
    if (!ToSuperview().Invert(inv)) {
        return nullptr;
    }
    hx::gfx::PointD l = inv.Apply({p.x, p.y});
    // The right and far edges are excluded, so two views that share an edge never both claim a
    // point on it. A point outside also rules out the subviews, which matches the clipping in
    // Display.
    if (!(l.x >= 0 && l.y >= 0 && l.x < m_frame.size.width && l.y < m_frame.size.height)) {
        return nullptr;
    }
    // Subviews are searched last to first because the last is painted on top.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        if (NSView* hit = (*it)->hitTest({l.x, l.y})) {
            return hit;
        }
    }
    return this;
}

NSResponder* NSView::nextResponder() const {
    // The superview comes first and the window only at the top of the tree. The default mouse
    // handlers of NSResponder follow this link.
    if (m_superview) {
        return m_superview;
    }
    return m_window;
}

hx::gfx::RectI NSView::DeviceBounds(const hx::gfx::Matrix& windowToDevice) const {
    const hx::gfx::Matrix m = hx::gfx::Matrix::Then(ToWindow(), windowToDevice);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const double w = m_frame.size.width, h = m_frame.size.height;
    const hx::gfx::PointD corners[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    // A rotated view is no longer upright on the device, so the box is taken round its four
    // transformed corners. The first corner starts the box and the others widen it.
    for (int i = 0; i < 4; ++i) {
        hx::gfx::PointD p = m.Apply(corners[i]);
        x0 = i ? std::min(x0, p.x) : p.x;
        y0 = i ? std::min(y0, p.y) : p.y;
        x1 = i ? std::max(x1, p.x) : p.x;
        y1 = i ? std::max(y1, p.y) : p.y;
    }
    // Written so that a NaN fails the test as well as a very large box; both give an empty
    // rectangle, which CollectDirty does not add.
    if (!(x1 - x0 < 1e6 && y1 - y0 < 1e6)) {
        return {};
    }
    // One pixel more each side for the antialiased edges.
    const int l = int(std::floor(x0)) - 1, t = int(std::floor(y0)) - 1;
    // For x from 10.2 to 20.5 the left edge is 10 - 1 = 9 and the right one 21 + 1 = 22, which
    // gives a width of 13.
    return {l, t, int(std::ceil(x1)) + 1 - l, int(std::ceil(y1)) + 1 - t};
}

// Reads the marks without clearing them; Display does that once a view is painted. The walk goes
// on below a marked view, so overlapping rectangles are added to the region.
void NSView::CollectDirty(const hx::gfx::Matrix& windowToDevice, hx::gfx::Region& dirty) const {
    if (m_hidden || m_alpha <= 0) {
        return;  // showing it again redraws the window
    }
    if (m_needsDisplay) {
        hx::gfx::RectI r = DeviceBounds(windowToDevice);
        if (!r.Empty()) {
            dirty.Add(r);
        }
    }
    for (auto& v : m_subviews) {
        v->CollectDirty(windowToDevice, dirty);
    }
}

// For changes that affect pixels the view's own dirty rectangle may miss. A view without a window
// has nothing to redraw, so the call does nothing.
void NSView::InvalidateWindow() {
    if (m_window) {
        m_window->SetNeedsFullRedraw();
    }
}

// Paints this view and then its subviews over it. With a region in only, a view whose device box
// misses it returns at once and keeps its mark; a null region paints everything that is visible.
void NSView::Display(hx::gfx::Context& ctx, const hx::gfx::Matrix& windowToDevice,
                     const hx::gfx::Region* only) {
    if (m_hidden || m_alpha <= 0) {
        // Only this view's mark is cleared; its subviews are not visited and keep theirs.
        m_needsDisplay = false;
        return;
    }
    if (only) {
        hx::gfx::Region mine(DeviceBounds(windowToDevice));
        mine.Intersect(*only);
        if (mine.Empty()) {
            return;  // its pixels stay; its subviews lie inside it
        }
    }
    ctx.Save();
    ctx.SetTransform(hx::gfx::Matrix::Then(ToWindow(), windowToDevice));
    ctx.ClipRect({0, 0, m_frame.size.width, m_frame.size.height});
    // With partial opacity the view and its subviews are painted into a cairo group, which is then
    // laid down once at m_alpha. Applying the alpha to each drawing instead would let overlapping
    // parts show through each other.
    bool group = m_alpha < 1;
    if (group) {
        cairo_push_group(ctx.Cairo());
    }
    // Drawing code finds its target through the current context, so it is swapped for one with
    // this view's flip and put back before the subviews, which each install their own. The
    // reference keeps the earlier one alive meanwhile.
    NSRef<NSGraphicsContext> saved(NSGraphicsContext::currentContext());
    NSGraphicsContext::setCurrentContext(NSNew<NSGraphicsContext>(&ctx, isFlipped()));
    if (m_wantsLayer && wantsUpdateLayer()) {
        // The layer keeps its contents until the view is marked as needing display.
        if (m_needsDisplay || !m_layer.contents) {
            updateLayer();
        }
        if (m_layer.contents) {
            m_layer.contents->drawInRect_fromRect_operation_fraction_respectFlipped_hints(
                bounds(), NSZeroRect, NSCompositingOperationSourceOver, 1, YES, nullptr);
        }
    } else {
        drawRect(bounds());
    }
    NSGraphicsContext::setCurrentContext(saved);
    // Cleared after the drawing, so a mark the view sets on itself while it draws is lost.
    m_needsDisplay = false;
    // The list is copied because drawing code may add or remove subviews. The copy keeps the loop
    // valid and each view alive until its turn.
    std::vector<NSRef<NSView>> children = m_subviews;
    for (auto& v : children) {
        v->Display(ctx, windowToDevice, only);
    }
    if (group) {
        cairo_pop_group_to_source(ctx.Cairo());
        cairo_identity_matrix(ctx.Cairo());
        // Over what lies beneath, whatever operator the last drawing left in the state (the
        // window's ground is laid with copy).
        cairo_set_operator(ctx.Cairo(), CAIRO_OPERATOR_OVER);
        cairo_paint_with_alpha(ctx.Cairo(), m_alpha);
    }
    ctx.Restore();
}

// ---- Cells and controls ----

void NSCell::setHighlighted(BOOL h) {
    m_highlighted = h;
    if (m_control) {
        m_control->setNeedsDisplay(YES);
    }
}
void NSCell::setTitle(const NSString* t) {
    m_title = t ? NSString::stringWithString(t) : nullptr;
    MarkControl();
}
void NSCell::MarkControl() {
    if (m_control) {
        m_control->setNeedsDisplay(YES);
    }
}
NSSize NSCell::cellSize() const {
    // Without a title the size is zero, which sizeToFit takes as nothing to fit and so leaves the
    // frame alone.
    if (!m_title) {
        return {};
    }
    return NSStringSize(m_title, nullptr);
}
void NSCell::drawWithFrame_inView(NSRect, NSView*) {}

void NSControl::setCell(NSCell* c) {
    // The old cell may live on elsewhere, so its link back to this control is cut before it is let
    // go. Attaching the same cell again also works: the link is cut and then set once more.
    if (m_cell) {
        m_cell->SetControlView(nullptr);
    }
    m_cell = c;
    if (m_cell) {
        m_cell->SetControlView(this);
    }
    setNeedsDisplay(YES);
}
void NSControl::setIntegerValue(NSInteger v) {
    if (m_cell) {
        m_cell->setIntegerValue(v);
        setNeedsDisplay(YES);
    }
}
void NSControl::setFloatValue(float v) { setDoubleValue(v); }
void NSControl::setDoubleValue(double v) {
    // Without a cell there is nowhere to keep the value, and it is dropped, as is one that is not
    // finite.
    if (m_cell && std::isfinite(v)) {
        m_cell->setDoubleValue(v);
        setNeedsDisplay(YES);
    }
}
void NSControl::setEnabled(BOOL e) {
    if (m_cell) {
        m_cell->setEnabled(e);
        setNeedsDisplay(YES);
    }
}
// The control names itself as the sender. A null target is passed on to the application as it is;
// a null action or a missing application sends nothing.
BOOL NSControl::sendAction_to(SEL action, NSObject* target) {
    if (!action || !NSApp) {
        return NO;
    }
    return NSApp->sendAction_to_from(action, target, this);
}
void NSControl::sizeToFit() {
    if (m_cell) {
        NSSize s = m_cell->cellSize();
        if (s.width > 0 && s.height > 0) {
            setFrameSize(s);
        }
    }
}
void NSControl::drawRect(NSRect) {
    if (m_cell) {
        m_cell->drawWithFrame_inView(bounds(), this);
    }
}

// ---- Buttons ----

bool NSButtonCell::Toggles() const {
    // The types listed keep their state from one click to the next. The others look pressed only
    // while held, and mouseDown does not alter their state.
    switch (m_type) {
    case NSButtonTypePushOnPushOff:
    case NSButtonTypeToggle:
    case NSButtonTypeSwitch:
    case NSButtonTypeRadio:
    case NSButtonTypeOnOff:
        return true;
    default:
        return false;
    }
}
NSSize NSButtonCell::cellSize() const {
    NSSize s = m_image ? m_image->size() : NSSize{};
    NSSize t = NSCell::cellSize();
    // The cell is as large as the greater of image and title, since the two are drawn over each
    // other; the border's margin is added to the title only. A 16 by 16 image with a bordered
    // title of 40 by 14 gives 64 by 22.
    s.width = std::max(s.width, t.width + (m_bordered ? 24 : 0));
    s.height = std::max(s.height, t.height + (m_bordered ? 8 : 0));
    return s;
}
void NSButtonCell::drawWithFrame_inView(NSRect frame, NSView*) {
    // A button that toggles shows its alternate image by its state alone. One that does not shows
    // it while pressed as well.
    bool on = state() != 0 || (m_highlighted && !Toggles());
    NSImage* img = on && m_alternate ? m_alternate.get() : m_image.get();
    if (m_bordered) {
        NSColor::colorWithCalibratedWhite_alpha(m_highlighted ? 0.75 : 0.95, 1)->setFill();
        NSRectFillUsingOperation(frame, NSCompositingOperationSourceOver);
        NSColor::grayColor()->setFill();
        NSFrameRect(frame);
    }
    if (img) {
        NSSize s = img->size();
        NSRect r = NSMakeRect(frame.origin.x + (frame.size.width - s.width) / 2,
                              frame.origin.y + (frame.size.height - s.height) / 2, s.width, s.height);
        img->drawInRect_fromRect_operation_fraction_respectFlipped_hints(r, NSZeroRect, NSCompositingOperationSourceOver,
                                                                         m_enabled ? 1.0 : 0.5, YES, nullptr);
    }
    if (m_title && m_title->length() > 0) {
        NSSize t = NSStringSize(m_title, nullptr);
        NSStringDrawAtPoint(m_title, {frame.origin.x + (frame.size.width - t.width) / 2,
                                      frame.origin.y + (frame.size.height - t.height) / 2}, nullptr);
    }
}

NSButton::NSButton() { setCell(NSNew<NSButtonCell>()); }
NSButton::NSButton(NSRect frame) : NSControl(frame) { setCell(NSNew<NSButtonCell>()); }
// Refuses a cell of another class and keeps the present one. The constructors install a button
// cell, and the setters below use m_cell and ButtonCell() without a test on the strength of that.
void NSButton::setCell(NSCell* c) {
    if (NSDynamicCast<NSButtonCell>(c)) {
        NSControl::setCell(c);
    }
}
void NSButton::setBordered(BOOL b) {
    ButtonCell()->setBordered(b);
    setNeedsDisplay(YES);
}
void NSButton::setTitle(const NSString* t) {
    m_cell->setTitle(t);
    setNeedsDisplay(YES);
}
void NSButton::setImage(NSImage* i) {
    ButtonCell()->setImage(i);
    setNeedsDisplay(YES);
}
void NSButton::setAlternateImage(NSImage* i) {
    ButtonCell()->setAlternateImage(i);
    setNeedsDisplay(YES);
}
void NSButton::setState(NSInteger s) {
    m_cell->setState(s);
    setNeedsDisplay(YES);
}

namespace {
// The event's location is in window coordinates, hence the null source view. The bounds exclude
// the far edges, as in hitTest.
bool InsideView(NSView* v, NSEvent* e) {
    NSPoint l = v->convertPoint_fromView(e->locationInWindow(), nullptr);
    return l.x >= 0 && l.y >= 0 && l.x < v->frame().size.width && l.y < v->frame().size.height;
}
}  // namespace

// Tracks the mouse in a loop of its own until the button is released, so the call returns only
// when the click is over. The highlight follows the pointer in and out, and the action is sent
// only if the release falls inside.
void NSButton::mouseDown(NSEvent* e) {
    if (!isEnabled()) {
        return;
    }
    // Events and the action may run code that releases this button, which is still used after
    // both.
    NSRef<NSButton> hold(this);
    m_cell->setHighlighted(YES);
    bool inside = true;
    for (;;) {
        NSRef<NSEvent> next = NSApp->nextEventMatchingMask_untilDate_inMode_dequeue(
            NSEventMaskLeftMouseUp | NSEventMaskLeftMouseDragged, NSDate::distantFuture(), NSEventTrackingRunLoopMode, YES);
        if (!next) {
            inside = false;  // the tracking was abandoned
            break;
        }
        inside = InsideView(this, next);
        m_cell->setHighlighted(inside);
        if (next->type() == NSEventTypeLeftMouseUp) {
            break;
        }
    }
    m_cell->setHighlighted(NO);
    if (inside) {
        // The state changes before the action is sent, so the receiver reads the new one.
        if (ButtonCell()->Toggles()) {
            m_cell->setState(m_cell->state() ? 0 : 1);
        }
        sendAction_to(m_action, m_target);
    }
    setNeedsDisplay(YES);
}

// ---- Sliders ----

void NSSliderCell::setDoubleValue(double v) {
    if (!std::isfinite(v)) {
        return;
    }
    // The ends may be given in either order: with a minimum of 10 and a maximum of 0, a value of
    // 12 is held at 10.
    double lo = std::min(m_min, m_max), hi = std::max(m_min, m_max);
    m_value = std::min(hi, std::max(lo, v));
}
BOOL NSSliderCell::isVertical() const {
    if (!m_control) {
        return NO;
    }
    NSSize s = m_control->frame().size;
    // The direction follows the control's shape, so resizing can change it. A square slider is
    // horizontal.
    return s.height > s.width;
}
NSRect NSSliderCell::trackRect() const { return m_control ? m_control->bounds() : NSZeroRect; }
// Places the knob by the value's share t of the range, over the track's length less the knob. With
// a knob 20 thick on a track 120 high, t = 0.25 gives a flipped top of 0.75 * 100 = 75, and 120 -
// 75 - 20 = 25 when not flipped.
NSRect NSSliderCell::knobRectFlipped(BOOL flipped) const {
    NSRect b = trackRect();
    double span = m_max - m_min;
    // An empty range would divide by zero, so the knob rests at the start.
    double t = span != 0 ? (m_value - m_min) / span : 0;
    const double k = kKnobThickness;
    NSRect r;
    if (isVertical()) {
        // The platform's vertical slider has its minimum at the bottom: in flipped (top-left)
        // coordinates the knob's top runs from the bottom edge up.
        double travel = std::max(0.0, b.size.height - k);
        double top = (1 - t) * travel;
        r = NSMakeRect(0, top, b.size.width, k);
    } else {
        double travel = std::max(0.0, b.size.width - k);
        r = NSMakeRect(t * travel, 0, k, b.size.height);
    }
    if (!flipped) {
        r.origin.y = b.size.height - r.origin.y - r.size.height;
    }
    return r;
}
// The inverse of knobRectFlipped. Half the knob is taken off so that its centre comes under the
// pointer: with a knob 20 thick on a track 120 wide, x = 35 gives 15 / 100 = 0.15. In a vertical
// slider p.y is taken to grow downwards from the top.
double NSSliderCell::ValueAtPoint(NSPoint p) const {
    NSRect b = trackRect();
    const double k = kKnobThickness;
    double t;
    if (isVertical()) {
        // The floor of 1 avoids a division by zero when the track is no longer than the knob.
        double travel = std::max(1.0, b.size.height - k);
        t = 1 - (p.y - k / 2) / travel;
    } else {
        double travel = std::max(1.0, b.size.width - k);
        t = (p.x - k / 2) / travel;
    }
    t = std::min(1.0, std::max(0.0, t));
    return m_min + t * (m_max - m_min);
}
void NSSliderCell::drawKnob(NSRect knobRect) {
    NSColor::whiteColor()->setFill();
    NSRectFillUsingOperation(knobRect, NSCompositingOperationSourceOver);
    NSColor::darkGrayColor()->setFill();
    NSFrameRect(knobRect);
}
void NSSliderCell::drawBarInside_flipped(NSRect rect, BOOL) {
    NSRect bar = rect;
    if (isVertical()) {
        bar = NSMakeRect(rect.origin.x + rect.size.width / 2 - 2, rect.origin.y, 4, rect.size.height);
    } else {
        bar = NSMakeRect(rect.origin.x, rect.origin.y + rect.size.height / 2 - 2, rect.size.width, 4);
    }
    NSColor::lightGrayColor()->setFill();
    NSRectFillUsingOperation(bar, NSCompositingOperationSourceOver);
}
NSSize NSSliderCell::cellSize() const {
    if (!m_control) {
        return {};
    }
    NSSize s = m_control->frame().size;
    // Only the thickness is fixed; the length is the control's own, so sizeToFit does not shorten
    // a slider.
    return isVertical() ? NSMakeSize(21, s.height) : NSMakeSize(s.width, 21);
}
void NSSliderCell::drawWithFrame_inView(NSRect frame, NSView* view) {
    bool flipped = view && view->isFlipped();
    // The bar goes first so that the knob covers it. The bar uses the frame passed in, while the
    // knob is placed by the control's bounds.
    drawBarInside_flipped(frame, flipped);
    drawKnob(knobRectFlipped(flipped));
}

NSSlider::NSSlider() { setCell(NSNew<NSSliderCell>()); }
NSSlider::NSSlider(NSRect frame) : NSControl(frame) { setCell(NSNew<NSSliderCell>()); }
void NSSlider::setCell(NSCell* c) {
    if (NSDynamicCast<NSSliderCell>(c)) {
        NSControl::setCell(c);
    }
}
// Sets the value from the pointer at once, so a press on the track makes the knob jump there, and
// then again for each drag and for the release. The action goes out each time, so a receiver must
// expect a run of them.
void NSSlider::mouseDown(NSEvent* e) {
    if (!isEnabled()) {
        return;
    }
    NSRef<NSSlider> hold(this);
    m_cell->setHighlighted(YES);
    auto move = [&](NSEvent* ev) {
        NSPoint l = convertPoint_fromView(ev->locationInWindow(), nullptr);
        setDoubleValue(SliderCell()->ValueAtPoint(l));
        setNeedsDisplayInRect(bounds());
        sendAction_to(m_action, m_target);
    };
    move(e);
    for (;;) {
        NSRef<NSEvent> next = NSApp->nextEventMatchingMask_untilDate_inMode_dequeue(
            NSEventMaskLeftMouseUp | NSEventMaskLeftMouseDragged, NSDate::distantFuture(), NSEventTrackingRunLoopMode, YES);
        // No event means that tracking was abandoned; the last value set stays.
        if (!next) {
            break;
        }
        move(next);
        if (next->type() == NSEventTypeLeftMouseUp) {
            break;
        }
    }
    m_cell->setHighlighted(NO);
}

// ---- Text fields and image views ----

NSTextField::NSTextField() {
    // The plain cell gives the setters of NSControl somewhere to write. The text is kept in m_text
    // and drawn from there, not from the cell.
    setCell(NSNew<NSCell>());
    m_text = NSString::string();
}
void NSTextField::setStringValue(const NSString* s) {
    // Null becomes an empty string, so that drawRect can measure m_text without a test.
    m_text = s ? NSString::stringWithString(s) : NSString::string();
    setNeedsDisplay(YES);
}
void NSTextField::setTextColor(NSColor* c) {
    m_color = c;
    setNeedsDisplay(YES);
}
void NSTextField::setFont(NSFont* f) {
    m_font = f;
    setNeedsDisplay(YES);
}
void NSTextField::drawRect(NSRect) {
    if (m_drawsBackground) {
        NSColor::whiteColor()->setFill();
        NSRectFill(bounds());
    }
    if (m_bordered) {
        NSColor::grayColor()->setFill();
        NSFrameRect(bounds());
    }
    // Without a font or colour of its own the field uses the system font at 12 and black.
    NSRef<NSFont> font = m_font ? m_font : NSFont::systemFontOfSize(12);
    NSRef<NSDictionary> attrs = NSDictionary::dictionaryWithEntries(
        {{NSFontAttributeName, font.get()},
         {NSForegroundColorAttributeName, m_color ? m_color.get() : NSColor::blackColor()}});
    // The measured height centres the line: text 14 high in a field of 22 starts at 4.
    NSSize s = NSStringSize(m_text, attrs);
    // One line, set at the left and centred on the field's height.
    NSStringDrawAtPoint(m_text, {2, (frame().size.height - s.height) / 2}, attrs);
}

void NSImageView::setImage(NSImage* i) {
    m_image = i;
    setNeedsDisplay(YES);
}
void NSImageView::drawRect(NSRect) {
    if (m_image) {
        // The image is drawn into the whole bounds, so it is stretched when its proportions differ
        // from the view's. A disabled view shows it at half strength.
        m_image->drawInRect_fromRect_operation_fraction_respectFlipped_hints(
            bounds(), NSZeroRect, NSCompositingOperationSourceOver, isEnabled() ? 1.0 : 0.5, YES, nullptr);
    }
}
