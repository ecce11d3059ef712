// A level bar whose shown fraction falls by 0.3 per redraw while the same level is given again.
#pragma once

#include <AppKit/AppKit.h>

class CHalvionVUMeter : public NSView {
    NS_CLASS(CHalvionVUMeter, NSView)
public:
    CHalvionVUMeter() = default;
    explicit CHalvionVUMeter(NSRect frame) : NSView(frame) {}
    void initVuMeterWithMin_andMax(float min, float max);
    void updateWithValue(float value);
    // The bar image by resource name (none: the gradient is drawn).
    void SetImage(const NSString* name);
    void drawRect(NSRect dirty) override;
    float Ratio() const { return m_fratio; }
    // The last value given, as a number.
    NSRef<NSObject> accessibilityValue() const override;

private:
    float m_fvalue = 0;
    float m_fpastValue = 0;
    float m_fmin = 0, m_fmax = 0;
    float m_fratio = 0;
    NSRef<NSImage> m_pimage;
    NSRef<NSGradient> m_pgradient;
};
