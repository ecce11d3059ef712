// A slider cell that draws its track and knob from images: the background in three pieces,
// the bar fill up to the value, the knob (highlighted and disabled faces) and an extra image.
#pragma once

#include <AppKit/AppKit.h>

#include <vector>

class CHalvionNSSliderCell : public NSSliderCell, public NSNibAwaking {
    NS_CLASS(CHalvionNSSliderCell, NSSliderCell)
public:
    CHalvionNSSliderCell() = default;
    void SetBackgroundImage(const NSString* name);
    void SetBarImage(const NSString* name);
    void SetDisabledBarImage(const NSString* name);
    void SetKnobImage(const NSString* name);
    void SetKnobImageHighlighted(const NSString* name);
    void SetDisabledKnobImage(const NSString* name);
    void SetKnobOffsetOnX_AndY(float x, float y);
    void AddImageLayer_AtPosition(const NSString* name, NSPoint position);
    void awakeFromNib() override;
    void sizeToFit() {}
    BOOL _usesCustomTrackImage() const override { return YES; }
    void drawKnob(NSRect knobRect) override;
    void drawBarInside_flipped(NSRect rect, BOOL flipped) override;

    // One piece of the track: an image's source rectangle drawn into a destination.
    struct Piece {
        NSImage* image;
        NSRect dst, src;
    };
    // The track's pieces for the rectangle the platform passes, in drawing order.
    std::vector<Piece> BarPieces(NSRect rect) const;
    // The knob's destination and image for a knob rectangle.
    Piece KnobPiece(NSRect knobRect) const;

    // Images set directly (the application's resources are looked up by name).
    void SetImages(NSImage* background, NSImage* bar, NSImage* knob);

private:
    NSRef<NSImage> m_backgroundImage;
    NSRef<NSImage> m_barImage;
    NSRef<NSImage> m_disabledBarImage;
    NSRef<NSImage> m_knobImage;
    NSRef<NSImage> m_knobImageHighlighted;
    NSRef<NSImage> m_disabledKnobImage;
    NSRef<NSImage> m_extraImage;
    NSPoint m_extraImagePosition;
    float m_fxKnobOffset = 0;
    float m_fyKnobOffset = 0;
};
