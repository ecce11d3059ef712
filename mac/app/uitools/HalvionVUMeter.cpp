/*
 * Shows a level as a bar that jumps to each new value and then sinks with every redraw.
 * updateWithValue stores the level and asks for a redraw; drawRect compares it with the level
 * drawn last to decide whether to recompute the fraction or go on with the reduced one.
 */
#include "mac/app/uitools/HalvionVUMeter.h"

NS_DEFINE_CLASS(CHalvionVUMeter, NSView, "CHalvionVUMeter")

void CHalvionVUMeter::initVuMeterWithMin_andMax(float min, float max) {
    m_fmin = min;
    m_fmax = max;
    // Equal values make the first redraw keep the fraction of 0, so nothing is drawn until a level
    // other than the minimum arrives.
    m_fvalue = m_fpastValue = min;
    m_fratio = 0;
    m_pgradient = NSNew<NSGradient>(
        NSColor::colorWithCalibratedRed_green_blue_alpha(0.08, 0.2, 0.2, 1.0).get(),
        NSColor::colorWithCalibratedRed_green_blue_alpha(0.2265625, 0.578125, 0.87890625, 1.0)
            .get());
}

void CHalvionVUMeter::updateWithValue(float value) {
    // Requested even for an unchanged level, because the redraw is what lowers the bar.
    setNeedsDisplay(YES);
    m_fvalue = value;
}

NSRef<NSObject> CHalvionVUMeter::accessibilityValue() const {
    return NSNumber::numberWithFloat(m_fvalue);
}

void CHalvionVUMeter::SetImage(const NSString* name) {
    m_pimage = name ? NSImage::imageNamed(name) : nullptr;
}

void CHalvionVUMeter::drawRect(NSRect dirty) {
    if (m_fvalue != m_fpastValue) {
        const float span = m_fmax - m_fmin;
        // An empty range shows nothing rather than dividing by zero.
        m_fratio = span != 0.0f ? (m_fvalue - m_fmin) / span : 0.0f;
    }
    NSRect bar = dirty;
    bar.size.height = dirty.size.height * m_fratio;
    if (m_fratio > 0 && bar.size.height > 0) {
        if (m_pimage) {
            // The fraction also serves as opacity, so a half-height image is half transparent.
            m_pimage->drawInRect_fromRect_operation_fraction_respectFlipped_hints(
                bar, bar, NSCompositingOperationCopy, m_fratio, YES, nullptr);
        } else if (m_pgradient) {
            m_pgradient->drawInRect_angle(bar, 90);
        }
    }
    // Lowered after drawing, so a new level is seen in full once: 0.5 is followed by 0.2 and then
    // -0.1, which draws nothing.
    if (m_fvalue > m_fmin) {
        m_fratio -= 0.3f;
    }
    m_fpastValue = m_fvalue;
}
