/*
 * Builds a slider's look from images by first computing pieces, each an image with a source and a
 * destination rectangle, and then drawing them. BarPieces and KnobPiece only calculate, which lets
 * the geometry be checked without drawing; drawBarInside_flipped and drawKnob do the painting. The
 * enabled and highlighted states choose between alternative faces. Loading from a nib clears the
 * track and knob images, so they have to be set after that.
 */
#include "mac/app/uitools/HalvionNSSliderCell.h"

#include "mac/app/uitools/NSImageTools.h"

NS_DEFINE_CLASS(CHalvionNSSliderCell, NSSliderCell, "CHalvionNSSliderCell")

namespace halvion_slider_cell_detail {
NSRef<NSImage> Named(const NSString* name) {
    // A null name yields no image, so passing null to one of the setters below removes that image.
    return name ? NSRef<NSImage>(NSImage::imageNamed(name)) : nullptr;
}
NSRect R(float x, float y, float w, float h) {
    return NSMakeRect(x, y, w, h);
}
}  // namespace halvion_slider_cell_detail

void CHalvionNSSliderCell::SetBackgroundImage(const NSString* name) {
    m_backgroundImage = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetBarImage(const NSString* name) {
    m_barImage = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetDisabledBarImage(const NSString* name) {
    m_disabledBarImage = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetKnobImage(const NSString* name) {
    m_knobImage = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetKnobImageHighlighted(const NSString* name) {
    m_knobImageHighlighted = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetDisabledKnobImage(const NSString* name) {
    m_disabledKnobImage = halvion_slider_cell_detail::Named(name);
}
void CHalvionNSSliderCell::SetKnobOffsetOnX_AndY(float x, float y) {
    m_fxKnobOffset = x;
    m_fyKnobOffset = y;
}
void CHalvionNSSliderCell::AddImageLayer_AtPosition(const NSString* name, NSPoint position) {
    m_extraImage = halvion_slider_cell_detail::Named(name);
    m_extraImagePosition = position;
}
void CHalvionNSSliderCell::SetImages(NSImage* background, NSImage* bar, NSImage* knob) {
    // The disabled and highlighted faces keep whatever they held before.
    m_backgroundImage = background;
    m_barImage = bar;
    m_knobImage = knob;
}

void CHalvionNSSliderCell::awakeFromNib() {
    // The extra image and the knob offsets are not reset here.
    m_backgroundImage = nullptr;
    m_barImage = nullptr;
    m_disabledBarImage = nullptr;
    m_knobImage = nullptr;
    m_knobImageHighlighted = nullptr;
    m_disabledKnobImage = nullptr;
}

CHalvionNSSliderCell::Piece CHalvionNSSliderCell::KnobPiece(NSRect k) const {
    // The size comes from the normal knob image even when another face is drawn, so the knob keeps
    // its size when its state changes.
    NSSize s = m_knobImage ? m_knobImage->size() : NSSize{};
    Piece p{m_knobImage.get(), {}, {}};
    if (isVertical()) {
        // A vertical slider shifts the knob right by half its image width: with a rectangle at (0,
        // 30), a 10 by 10 image and offsets 2 and -1, the result is (7, 29).
        p.dst = NSMakeRect(k.origin.x + s.width * 0.5 + m_fxKnobOffset, k.origin.y + m_fyKnobOffset,
                           s.width, s.height);
    } else {
        p.dst =
            NSMakeRect(k.origin.x + m_fxKnobOffset, k.origin.y + m_fyKnobOffset, s.width, s.height);
    }
    // Highlighting wins over the disabled face, and a missing alternative falls back to the normal
    // image.
    if (isHighlighted() && m_knobImageHighlighted) {
        p.image = m_knobImageHighlighted.get();
    } else if (!isEnabled() && m_disabledKnobImage) {
        p.image = m_disabledKnobImage.get();
    }
    // Taken after the face is chosen, so the source covers the image that is really used.
    p.src = CNSImageTools::GetRectFromImage(p.image);
    return p;
}

void CHalvionNSSliderCell::drawKnob(NSRect knobRect) {
    Piece p = KnobPiece(knobRect);
    if (p.image) {
        CNSImageTools::DrawInRect_theImage(p.dst, p.image);
    }
    // Drawn after the knob and therefore on top of it, at a fixed position that does not follow
    // the value.
    if (m_extraImage) {
        NSSize e = m_extraImage->size();
        CNSImageTools::DrawInRect_theImage(
            NSMakeRect(m_extraImagePosition.x, m_extraImagePosition.y, e.width, e.height),
            m_extraImage);
    }
}

std::vector<CHalvionNSSliderCell::Piece> CHalvionNSSliderCell::BarPieces(NSRect rect) const {
    using halvion_slider_cell_detail::R;
    std::vector<Piece> out;
    NSImage* bg = m_backgroundImage.get();
    NSImage* bar =
        (!isEnabled() && m_disabledBarImage) ? m_disabledBarImage.get() : m_barImage.get();
    // Both images are needed. Callers may rely on each returned piece having one.
    if (!bg || !bar) {
        return out;
    }
    const NSSize n = cellSize();
    const NSSize g = bg->size();
    const NSSize a = bar->size();
    const float rw = static_cast<float>(rect.size.width), rh = static_cast<float>(rect.size.height);
    const float v = static_cast<float>(doubleValue());
    const float m = static_cast<float>(maxValue());
    const float gw = static_cast<float>(g.width), gh = static_cast<float>(g.height);
    const float aw = static_cast<float>(a.width), ah = static_cast<float>(a.height);
    const float nw = static_cast<float>(n.width), nh = static_cast<float>(n.height);
    if (isVertical()) {
        // End pieces are squares as wide as the background image. For an 8 by 30 image in a height
        // of 120, the middle is stretched from 8 down to 120 and the bottom piece starts at 116,
        // covering the middle's end.
        const float w = gw;
        const float x = nw * 0.5f - gw * 0.5f;
        const float b = aw;
        const float xb = nw * 0.5f - aw * 0.5f;
        // A maximum of 0 leaves no fill instead of dividing by zero.
        const float l = m != 0.0f ? (rh - b) * v / (1.01f * m) - w * 0.5f : 0.0f;
        out.push_back({bg, R(x, 0, w, w), R(0, 0, w, w)});
        out.push_back({bg, R(x, w, w, rh - w), R(0, w, w, w)});
        out.push_back({bg, R(x, rh - w * 0.5f, w, gh), R(0, gh - w, w, gh)});
        out.push_back({bar, R(xb, rh - b * 0.5f - 1, b, b), R(0, ah - b + 1, b, b)});
        // The fill grows upward from half a bar width above the bottom. With a bar 4 wide, height
        // 120 and value 50 of 100, l is 116 * 50 / 101 - 4, about 53.4, so it spans 64.6 to 118.
        // At value 0, l is -4 and no piece is added.
        if (l > 0) {
            const float bottom = rh - b * 0.5f;
            out.push_back({bar, R(xb, bottom - l, b, l), R(0, b, b, b)});
        }
    } else {
        // Here the background's height sets the size of the end pieces, and the bar's height that
        // of the fill's start.
        const float h = gh;
        const float y = nh * 0.5f - gh * 0.5f;
        const float hb = ah;
        const float yb = nh * 0.5f - ah * 0.5f;
        const float l = m != 0.0f ? (rw - hb) * v / m : 0.0f;
        out.push_back({bg, R(0, y, h, h), R(0, 0, h, h)});
        out.push_back({bg, R(h, y, rw - h, h), R(h, 0, h, h)});
        out.push_back({bg, R(rw - h * 0.5f, y, h, h), R(gw - h, 0, h, h)});
        out.push_back({bar, R(0, yb, hb, hb), R(0, 0, hb, hb)});
        // Added even when l is 0, so a horizontal track has five pieces at every value.
        out.push_back({bar, R(hb, yb, l, hb), R(hb, 0, hb, hb)});
    }
    return out;
}

void CHalvionNSSliderCell::drawBarInside_flipped(NSRect rect, BOOL) {
    for (const Piece& p : BarPieces(rect)) {
        // Drops pieces with nothing to show, such as a fill at value 0 or a middle part when the
        // track is shorter than its end piece.
        if (p.dst.size.width > 0 && p.dst.size.height > 0) {
            p.image->drawInRect_fromRect_operation_fraction(p.dst, p.src,
                                                            NSCompositingOperationSourceOver, 1.0);
        }
    }
}
