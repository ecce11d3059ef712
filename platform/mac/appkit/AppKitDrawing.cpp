// Colours, fonts, images, gradients, paths and string drawing on the current graphics context.
#include <AppKit/AppKit.h>

#include <cmath>
#include <map>

#include <cairo.h>

#include "platform/mac/system/Sandbox.h"
#include "platform/gfx/ImageFile.h"

NS_DEFINE_CLASS(NSColor, NSObject, "NSColor")
NS_DEFINE_CLASS(NSFont, NSObject, "NSFont")
NS_DEFINE_CLASS(NSImage, NSObject, "NSImage")
NS_DEFINE_CLASS(NSGraphicsContext, NSObject, "NSGraphicsContext")
NS_DEFINE_CLASS(NSGradient, NSObject, "NSGradient")
NS_DEFINE_CLASS(NSBezierPath, NSObject, "NSBezierPath")

NSString* const NSFontAttributeName = NSSTR("NSFont");
NSString* const NSForegroundColorAttributeName = NSSTR("NSColor");

namespace {

// A NaN or an infinity of either sign becomes 0, so positive infinity does not become 1.
double Clamp01(double v) { return std::isfinite(v) ? std::min(1.0, std::max(0.0, v)) : 0.0; }

// Each thread has its own current context. The slot is returned by reference so that
// setCurrentContext can assign through it, and it holds a reference to the context.
NSRef<NSGraphicsContext>& CurrentContextSlot() {
    thread_local NSRef<NSGraphicsContext> current;
    return current;
}

hx::gfx::RectD GfxRect(NSRect r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

NSColor* ConstantColor(double w) {
    NSColor* c = new NSColor(w, w, w, 1);
    return c;  // held for the life of the process
}

}  // namespace

// ---- NSColor ----

NSRef<NSColor> NSColor::colorWithCalibratedRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    return NSNew<NSColor>(Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(a));
}
NSRef<NSColor> NSColor::colorWithDeviceRed_green_blue_alpha(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    // Device and calibrated colours are treated alike; no colour space conversion takes place.
    return colorWithCalibratedRed_green_blue_alpha(r, g, b, a);
}
NSRef<NSColor> NSColor::colorWithCalibratedWhite_alpha(CGFloat w, CGFloat a) {
    return colorWithCalibratedRed_green_blue_alpha(w, w, w, a);
}
NSColor* NSColor::whiteColor() {
    static NSColor* c = ConstantColor(1);
    return c;
}
NSColor* NSColor::blackColor() {
    static NSColor* c = ConstantColor(0);
    return c;
}
NSColor* NSColor::grayColor() {
    static NSColor* c = ConstantColor(0.5);
    return c;
}
NSColor* NSColor::lightGrayColor() {
    static NSColor* c = ConstantColor(2.0 / 3.0);
    return c;
}
NSColor* NSColor::darkGrayColor() {
    static NSColor* c = ConstantColor(1.0 / 3.0);
    return c;
}
NSColor* NSColor::clearColor() {
    static NSColor* c = new NSColor(0, 0, 0, 0);
    return c;
}
// Converts to bytes in alpha, red, green, blue order, rounding to the nearest: 0.5 gives 127.5 and
// so 128, and 2/3 gives 170. The clamp is repeated here for colours built directly through the
// constructor.
hx::gfx::Color NSColor::GfxColor() const {
    auto b = [](double v) { return uint8_t(std::lround(Clamp01(v) * 255)); };
    return {b(m_a), b(m_r), b(m_g), b(m_b)};
}
void NSColor::set() const {
    setFill();
    setStroke();
}
// The colour is stored by value in the current context and read by later fills there. Without a
// current context the call has no effect.
void NSColor::setFill() const {
    if (NSGraphicsContext* c = NSGraphicsContext::currentContext()) {
        c->fill = GfxColor();
    }
}
void NSColor::setStroke() const {
    if (NSGraphicsContext* c = NSGraphicsContext::currentContext()) {
        c->stroke = GfxColor();
    }
}

// ---- NSFont ----

NSRef<NSFont> NSFont::fontWithName_size(const NSString* name, CGFloat size) {
    // The negated test also rejects NaN. Callers must expect null, both for a bad size and when
    // the font cannot be created.
    if (!(size > 0 && size < 4096)) {
        return nullptr;
    }
    std::string family = name ? name->Text() : std::string("Helvetica");
    hx::gfx::FontPtr f = hx::gfx::Font::Create(family, size, 0);
    if (!f) {
        return nullptr;
    }
    NSRef<NSFont> font = NSNew<NSFont>();
    font->m_name = NSString::stringWithUTF8String(family.c_str());
    font->m_size = size;
    font->m_font = std::move(f);
    return font;
}
NSRef<NSFont> NSFont::systemFontOfSize(CGFloat size) { return fontWithName_size(NSSTR("Helvetica"), size); }

// ---- NSGraphicsContext ----

NSGraphicsContext* NSGraphicsContext::currentContext() { return CurrentContextSlot().get(); }
void NSGraphicsContext::setCurrentContext(NSGraphicsContext* ctx) { CurrentContextSlot() = NSRef<NSGraphicsContext>(ctx); }
// Colours are kept on this object's own stack while the drawing context saves the rest, so the two
// stacks must move together. Each context has its own pair: the matching restore has to run while
// the same context is current.
void NSGraphicsContext::saveGraphicsState() {
    if (NSGraphicsContext* c = currentContext()) {
        c->m_saved.push_back({c->fill, c->stroke});
        if (c->m_ctx) {
            c->m_ctx->Save();
        }
    }
}
void NSGraphicsContext::restoreGraphicsState() {
    NSGraphicsContext* c = currentContext();
    // A restore without a matching save is ignored, which also keeps the drawing context's stack
    // from being popped too far.
    if (c && !c->m_saved.empty()) {
        c->fill = c->m_saved.back().fill;
        c->stroke = c->m_saved.back().stroke;
        c->m_saved.pop_back();
        if (c->m_ctx) {
            c->m_ctx->Restore();
        }
    }
}

void NSRectFillUsingOperation(NSRect r, NSUInteger op) {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (!c || !c->Gfx()) {
        return;
    }
    // Copy is the one operation told apart; any other value draws as Over. Afterwards the operator
    // is set to Over, which the other drawing functions here count on.
    c->Gfx()->SetOperator(op == NSCompositingOperationCopy ? hx::gfx::Operator::Copy : hx::gfx::Operator::Over);
    c->Gfx()->FillRect(GfxRect(r), hx::gfx::Paint::Solid(c->fill));
    c->Gfx()->SetOperator(hx::gfx::Operator::Over);
}
// Uses Copy, so a translucent fill colour replaces what is below instead of blending with it.
void NSRectFill(NSRect r) { NSRectFillUsingOperation(r, NSCompositingOperationCopy); }
// Draws the frame inside the rectangle, in the fill colour and not the stroke colour. The side
// strips leave out the corners, so a translucent colour is not applied twice there: a 10 by 6
// rectangle with width 1 gets two 10 by 1 strips and two 1 by 4 strips.
void NSFrameRectWithWidth(NSRect r, CGFloat w) {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (!c || !c->Gfx() || !(w > 0)) {
        return;
    }
    hx::gfx::Paint p = hx::gfx::Paint::Solid(c->fill);
    double x = r.origin.x, y = r.origin.y, W = r.size.width, H = r.size.height;
    c->Gfx()->FillRect({x, y, W, w}, p);
    c->Gfx()->FillRect({x, y + H - w, W, w}, p);
    c->Gfx()->FillRect({x, y + w, w, H - 2 * w}, p);
    c->Gfx()->FillRect({x + W - w, y + w, w, H - 2 * w}, p);
}
void NSFrameRect(NSRect r) { NSFrameRectWithWidth(r, 1); }

// ---- NSGradient ----

void NSGradient::drawInRect_angle(NSRect r, CGFloat angle) const {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (!c || !c->Gfx() || !m_start || !m_end || NSIsEmptyRect(r)) {
        return;
    }
    // The gradient line through the centre at the angle (in user space, y up when unflipped),
    // long enough that the rectangle's corners project onto its ends.
    double a = std::fmod(angle, 360.0) * M_PI / 180.0;
    double dx = std::cos(a), dy = std::sin(a);
    // In a flipped context y grows downwards, so dy is negated and an angle of 90 still runs
    // upwards on screen.
    if (c->isFlipped()) {
        dy = -dy;
    }
    double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
    // Half the length of the rectangle's projection onto the direction. For 100 by 40 it is 50 at
    // angle 0, 20 at angle 90 and about 49.5 at 45, so the end colours fall on the outermost
    // corners.
    double half = (std::fabs(dx) * r.size.width + std::fabs(dy) * r.size.height) / 2;
    hx::gfx::Paint p = hx::gfx::Paint::Linear({cx - dx * half, cy - dy * half}, {cx + dx * half, cy + dy * half},
                                              m_start->GfxColor(), m_end->GfxColor());
    c->Gfx()->FillRect(GfxRect(r), p);
}

// ---- NSBezierPath ----

NSRef<NSBezierPath> NSBezierPath::bezierPath() { return NSNew<NSBezierPath>(); }
NSRef<NSBezierPath> NSBezierPath::bezierPathWithRect(NSRect r) {
    NSRef<NSBezierPath> p = bezierPath();
    p->m_path.Rectangle(GfxRect(r));
    return p;
}
NSRef<NSBezierPath> NSBezierPath::bezierPathWithOvalInRect(NSRect r) {
    NSRef<NSBezierPath> p = bezierPath();
    p->m_path.Ellipse(GfxRect(r));
    return p;
}
NSRef<NSBezierPath> NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSRect r, CGFloat rx, CGFloat ry) {
    NSRef<NSBezierPath> p = bezierPath();
    // Radii are limited to half of each side, so opposite corners cannot overlap: 40 by 20 with
    // radii of 15 gives rx = 15 and ry = 10. If either radius ends up at zero, a plain rectangle
    // is made.
    rx = std::min(std::max(0.0, rx), r.size.width / 2);
    ry = std::min(std::max(0.0, ry), r.size.height / 2);
    double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    if (rx <= 0 || ry <= 0) {
        p->m_path.Rectangle(GfxRect(r));
        return p;
    }
    // Each arc is a quarter of an ellipse 2rx by 2ry set into one corner. The start angles 180,
    // 270, 0 and 90 take the corners in order around the outline, so the straight edges lie
    // between one arc's end and the next one's start, and Close supplies the last edge.
    p->m_path.Arc({x, y, 2 * rx, 2 * ry}, 180, 90);
    p->m_path.Arc({x + w - 2 * rx, y, 2 * rx, 2 * ry}, 270, 90);
    p->m_path.Arc({x + w - 2 * rx, y + h - 2 * ry, 2 * rx, 2 * ry}, 0, 90);
    p->m_path.Arc({x, y + h - 2 * ry, 2 * rx, 2 * ry}, 90, 90);
    p->m_path.Close();
    return p;
}
void NSBezierPath::fill() const {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (c && c->Gfx()) {
        // Setting the fill rule changes the path, so it is done on a copy and this const method
        // leaves m_path as it is.
        hx::gfx::Path path = m_path;
        path.SetRule(hx::gfx::FillRule::Winding);
        c->Gfx()->Fill(path, hx::gfx::Paint::Solid(c->fill));
    }
}
void NSBezierPath::stroke() const {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (c && c->Gfx()) {
        hx::gfx::Stroke s;
        s.width = m_width;
        c->Gfx()->StrokePath(m_path, s, hx::gfx::Paint::Solid(c->stroke));
    }
}
// These are the bounds of the path itself; the line width used by stroke is not included.
NSRect NSBezierPath::bounds() const {
    hx::gfx::RectD b = m_path.Bounds();
    return NSMakeRect(b.x, b.y, b.width, b.height);
}

// ---- NSImage ----

NSImage::NSImage(NSSize size) {
    // A size out of range, or NaN, leaves the image without a surface: size() is then zero, and
    // lockFocus and Draw do nothing. Fractional sizes are rounded up, so 10.2 becomes 11 pixels,
    // and size() reports 11.
    if (size.width >= 1 && size.height >= 1 && size.width <= hx::gfx::kMaxSurfaceSide &&
        size.height <= hx::gfx::kMaxSurfaceSide) {
        m_surface = hx::gfx::Surface::Create(int(std::ceil(size.width)), int(std::ceil(size.height)));
    }
}

// The path is first mapped to a host path by the sandbox. A path that cannot be mapped gives null
// silently, while a file that cannot be decoded is also logged, under the path the caller knows.
NSRef<NSImage> NSImage::imageWithContentsOfFile(const NSString* macPath) {
    std::string host;
    if (!macPath || !MacSystem::SandboxMapPath(macPath->Text(), host)) {
        return nullptr;
    }
    hx::gfx::DecodedImage d = hx::gfx::LoadImageFile(host);
    if (d.status != hx::gfx::ImageStatus::Ok || !d.surface) {
        NSLog(NSSTR("NSImage: %s is not a readable image"), macPath->UTF8String());
        return nullptr;
    }
    return NSNew<NSImage>(d.surface);
}

// Loads a PNG from the bundle's resources once and then serves it from a cache that holds the
// reference for the returned pointer. The key is the name as given, so "icon" and "icon.png" are
// separate entries for one file. Failures are not cached, so a later call tries again.
NSImage* NSImage::imageNamed(const NSString* name) {
    static std::map<std::string, NSRef<NSImage>>* cache = new std::map<std::string, NSRef<NSImage>>;
    // Refusing a slash keeps the name from leading out of the resource directory into another one.
    if (!name || name->length() == 0 || name->Text().find('/') != std::string::npos) {
        return nullptr;
    }
    auto it = cache->find(name->Text());
    if (it != cache->end()) {
        return it->second.get();
    }
    NSRef<NSString> res = NSBundle::mainBundle()->resourcePath();
    if (!res) {
        return nullptr;
    }
    std::string file = name->Text();
    // The length test comes first because size() - 4 would wrap around for shorter names.
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) {
        file += ".png";
    }
    std::string path = res->Text();
    path += '/';
    path += file;
    NSRef<NSImage> img = imageWithContentsOfFile(NSString::stringWithUTF8String(path.c_str()));
    if (!img) {
        return nullptr;
    }
    img->m_name = NSString::stringWithString(name);
    (*cache)[name->Text()] = img;
    return img.get();
}

NSSize NSImage::size() const {
    return m_surface ? NSMakeSize(m_surface->Width(), m_surface->Height()) : NSSize{};
}

// Makes the image's surface the current drawing target until unlockFocus. A second call while
// focused is ignored, so a single unlockFocus ends the focus however many locks came before.
void NSImage::lockFocus() {
    if (!m_surface || m_focus) {
        return;
    }
    m_focus = std::make_unique<hx::gfx::Context>(*m_surface);
    // Unflipped: y up from the bottom edge.
    m_focus->SetTransform({1, 0, 0, -1, 0, double(m_surface->Height())});
    m_previousContext = NSGraphicsContext::currentContext();
    NSGraphicsContext::setCurrentContext(NSNew<NSGraphicsContext>(m_focus.get(), false));
}
void NSImage::unlockFocus() {
    if (!m_focus) {
        return;
    }
    // The context that was current before (a view's, when an image is drawn while it draws).
    NSGraphicsContext::setCurrentContext(m_previousContext);
    m_previousContext = nullptr;
    // The image's context is destroyed only after the previous one is current again, because the
    // graphics context made in lockFocus was given a bare pointer to it. The flush comes last,
    // once drawing has ended.
    m_focus.reset();
    m_surface->Flush();
}

// Common path of the public drawing calls. It does nothing without a current context, a surface or
// a non-empty destination.
void NSImage::Draw(NSRect dst, NSRect src, NSUInteger op, CGFloat fraction, bool respectFlipped) {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (!c || !c->Gfx() || !m_surface || NSIsEmptyRect(dst)) {
        return;
    }
    // Surface rows count from the top, so the source's y is turned over below: with H = 100, a
    // source at y = 10 and 20 high starts at row 100 - 10 - 20 = 70. An empty source rectangle
    // stands for the whole image.
    double W = m_surface->Width(), H = m_surface->Height();
    if (NSIsEmptyRect(src)) {
        src = NSMakeRect(0, 0, W, H);
    }
    // The source rectangle is in the image's own unflipped coordinates.
    hx::gfx::RectD s{src.origin.x, H - src.origin.y - src.size.height, src.size.width, src.size.height};
    hx::gfx::Context& g = *c->Gfx();
    g.Save();
    // The image's top row goes to the rectangle's top: in unflipped space that is its high y,
    // so the rows are turned over; a flipped context draws them as they are only when it asks
    // to respect its flip.
    bool turn = !c->isFlipped() || !respectFlipped;
    if (turn) {
        hx::gfx::Matrix m = g.GetTransform();
        // Mirrors y about the middle of the destination, so the rectangle maps onto itself: at y =
        // 10 with height 30, 10 goes to 40 and 40 goes to 10. The same dst can therefore be used
        // for clipping and drawing after the turn.
        hx::gfx::Matrix flip{1, 0, 0, -1, 0, 2 * dst.origin.y + dst.size.height};
        // The mirror is applied first, in user space, and the context's existing transform after
        // it.
        g.SetTransform(hx::gfx::Matrix::Then(flip, m));
    }
    g.SetOperator(op == NSCompositingOperationCopy ? hx::gfx::Operator::Copy : hx::gfx::Operator::Over);
    g.SetAlpha(Clamp01(fraction));
    g.ClipRect(GfxRect(dst));
    g.DrawImage(*m_surface, s, GfxRect(dst), hx::gfx::Filter::Bilinear);
    g.SetAlpha(1);
    g.SetOperator(hx::gfx::Operator::Over);
    g.Restore();
}

void NSImage::drawInRect_fromRect_operation_fraction(NSRect dst, NSRect src, NSUInteger op, CGFloat fraction) {
    // Passing false for the flip means that in a flipped context the image appears upside down;
    // callers who want it upright there use the longer form with respectFlipped set.
    Draw(dst, src, op, fraction, false);
}
void NSImage::drawInRect_fromRect_operation_fraction_respectFlipped_hints(NSRect dst, NSRect src, NSUInteger op,
                                                                           CGFloat fraction, BOOL respectFlipped,
                                                                           NSDictionary*) {
    Draw(dst, src, op, fraction, respectFlipped);
}
void NSImage::drawAtPoint_fromRect_operation_fraction(NSPoint p, NSRect src, NSUInteger op, CGFloat fraction) {
    // The destination takes the source's size, or the whole image's when the source is empty, so
    // one pixel covers one user-space unit.
    NSSize sz = NSIsEmptyRect(src) ? size() : src.size;
    Draw(NSMakeRect(p.x, p.y, sz.width, sz.height), src, op, fraction, false);
}

// ---- Strings ----

namespace {

// A missing attribute, or a value under the key that is not a font, gives Helvetica at 12. That
// fallback is made once and detached from its reference, so it stays alive for the process.
NSFont* AttributeFont(const NSDictionary* attributes) {
    NSFont* f = attributes ? NSDynamicCast<NSFont>(attributes->objectForKey(NSFontAttributeName)) : nullptr;
    if (f) {
        return f;
    }
    static NSFont* fallback = NSFont::fontWithName_size(NSSTR("Helvetica"), 12).detach();
    return fallback;
}

// Shared by measuring and drawing, so both see the same line breaks for the same width. Text wraps
// only for a width above 0 and below 1e7. The height is not passed on, so a caller's height limit
// does not shorten the text.
hx::gfx::TextLayout LayoutOf(const NSString* s, NSSize size, bool leading, const NSDictionary* attributes) {
    hx::gfx::TextOptions o;
    o.externalLeading = leading;
    o.wrap = size.width > 0 && size.width < 1e7;
    NSFont* f = AttributeFont(attributes);
    hx::gfx::FontPtr font = f ? f->GfxFont() : nullptr;
    // The largest double (what callers pass for "no limit") or any width past a screen's
    // reach is no limit.
    double w = std::isfinite(size.width) && size.width > 0 && size.width < 1e7 ? size.width : 0;
    return hx::gfx::LayoutText(font, s ? s->View() : std::string_view(), {0, 0, w, 0}, o);
}

}  // namespace

NSRect NSStringBoundingRect(const NSString* s, NSSize size, NSUInteger options, const NSDictionary* attributes) {
    hx::gfx::TextLayout l = LayoutOf(s, size, (options & NSStringDrawingUsesFontLeading) != 0, attributes);
    if (!l.font) {
        return NSZeroRect;
    }
    if (options & NSStringDrawingUsesLineFragmentOrigin) {
        return NSMakeRect(0, 0, l.bounds.width, l.bounds.height);
    }
    // Without the line-fragment origin the rectangle is the first line's, from its baseline.
    const hx::gfx::FontMetrics& m = l.font->Metrics();
    double w = l.lines.empty() ? 0 : l.lines[0].width;
    // The origin is the baseline, so the box starts below it: with ascent 9 and descent 3 it has y
    // = -3 and height 12. Text without lines still gets this height, with width 0.
    return NSMakeRect(0, -m.descent, w, m.ascent + m.descent);
}

NSSize NSStringSize(const NSString* s, const NSDictionary* attributes) {
    // The empty size sets no width limit, as in NSStringDrawAtPoint, so the result matches what
    // that function draws.
    hx::gfx::TextLayout l = LayoutOf(s, {}, false, attributes);
    return NSMakeSize(l.bounds.width, l.bounds.height);
}

void NSStringDrawAtPoint(const NSString* s, NSPoint p, const NSDictionary* attributes) {
    NSGraphicsContext* c = NSGraphicsContext::currentContext();
    if (!c || !c->Gfx() || !s) {
        return;
    }
    hx::gfx::TextLayout l = LayoutOf(s, {}, false, attributes);
    if (!l.font) {
        return;
    }
    NSColor* color = attributes ? NSDynamicCast<NSColor>(attributes->objectForKey(NSForegroundColorAttributeName)) : nullptr;
    // Without a colour attribute the text is opaque black; the context's fill colour plays no
    // part.
    hx::gfx::Color col = color ? color->GfxColor() : hx::gfx::Color{255, 0, 0, 0};
    hx::gfx::Context& g = *c->Gfx();
    g.Save();
    hx::gfx::Matrix m = g.GetTransform();
    // The point is the box's top left in flipped space and its bottom left in unflipped space,
    // where the text is set upright by turning the rows over.
    hx::gfx::Matrix local = c->isFlipped() ? hx::gfx::Matrix::Translation(p.x, p.y)
                                           : hx::gfx::Matrix{1, 0, 0, -1, p.x, p.y + l.bounds.height};
    // The local placement is applied before the context's transform. Unflipped, with p.y = 50 and
    // a box 20 high, the layout's top row 0 lands at y = 70 and its bottom at 50.
    g.SetTransform(hx::gfx::Matrix::Then(local, m));
    g.DrawText(l, hx::gfx::Paint::Solid(col));
    g.Restore();
}
