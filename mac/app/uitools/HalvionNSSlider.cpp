/*
 * Keeps a slider's knob and a group of numeric settings in step through a settings server, and
 * draws a small value box next to the knob. UpdateValue turns the first bound setting into a knob
 * position and stores the ratio; sendAction_to uses that ratio in reverse to write the settings,
 * so a binding has to come before a move can be mapped. While the slider draws, it also gives the
 * tooltip its text and position. The tooltip then sizes itself from the measured text.
 */
#include "mac/app/uitools/HalvionNSSlider.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "mac/common/Log.h"

NS_DEFINE_CLASS(CHalvionToolTip, NSView, "CHalvionToolTip")
NS_DEFINE_CLASS(CHalvionNSSlider, NSSlider, "CHalvionNSSlider")

namespace halvion_slider_detail {
// A reading the server cannot give is 0.
float FloatOf(const NSRef<NSNumber>& n) {
    // Missing, NaN and infinite readings all become 0, so the range arithmetic in UpdateValue
    // starts from finite numbers.
    if (!n) {
        return 0.0f;
    }
    const float f = n->floatValue();
    return std::isfinite(f) ? f : 0.0f;
}
}  // namespace halvion_slider_detail

// ---- The tooltip ----

CHalvionToolTip::CHalvionToolTip() {
    m_pstringUnit = NSString::string();
    m_pstringAttrDictionary = NSDictionary::dictionaryWithEntries(
        {{NSFontAttributeName, NSFont::fontWithName_size(NSSTR("Monaco"), 9).get()}});
}

void CHalvionToolTip::setRect(NSRect r) {
    // The origin serves as an offset from the knob and the height is used as given, while the
    // width becomes the minimum in whole points: 40.7 gives 40. The range test comes first because
    // converting an out-of-range double to int32_t is undefined.
    m_rect = r;
    m_width = std::isfinite(r.size.width) && std::fabs(r.size.width) < 1e9
                  ? static_cast<int32_t>(r.size.width)
                  : 0;
}

void CHalvionToolTip::setFont(NSFont* font) {
    if (font) {
        m_pstringAttrDictionary =
            NSDictionary::dictionaryWithEntries({{NSFontAttributeName, font}});
    }
}

int32_t CHalvionToolTip::setUnit(const NSString* unit) {
    if (!unit) {
        return Common::NewError("-[CHalvionToolTip setUnit:]", eResult_InvalidParameter, nullptr);
    }
    m_pstringUnit = NSString::stringWithString(unit);
    return 0;
}

NSRect CHalvionToolTip::updateStringSize() {
    // With no text the stored width stays as it was.
    if (!m_pstring || m_pstring->length() == 0) {
        return NSZeroRect;
    }
    // Without the line-fragment option the text is measured as one line: the width given does
    // not wrap it.
    NSRect r = NSStringBoundingRect(m_pstring, NSMakeSize(DBL_MAX, m_rect.size.height),
                                    NSStringDrawingUsesFontLeading, m_pstringAttrDictionary);
    // The comparison is with the minimum from setRect, not the last width, so the box shrinks
    // again after a long text. With a minimum of 40, a measured 40.5 gives 45 and a measured 30
    // gives 40.
    if (r.size.width > m_width) {
        m_rect.size.width = static_cast<double>(static_cast<int32_t>(r.size.width) + 5);
    } else {
        m_rect.size.width = m_width;
    }
    return r;
}

void CHalvionToolTip::updateFrame_WithString(NSPoint p, const NSString* s) {
    // A null string leaves just the unit. The joined text must be stored before updateStringSize
    // runs, because that call sets the width used for the frame below.
    std::string text = s ? s->UTF8String() : "";
    text += m_pstringUnit ? m_pstringUnit->UTF8String() : "";
    m_pstring = NSString::stringWithUTF8String(text.c_str());
    updateStringSize();
    setFrame(NSMakeRect(p.x + m_rect.origin.x, p.y + m_rect.origin.y, m_rect.size.width,
                        m_rect.size.height));
    // The whole view is marked because drawRect puts its border around the rectangle it is handed.
    setNeedsDisplay(YES);
}

void CHalvionToolTip::drawRect(NSRect dirty) {
    // Measured again to centre the text: half of the space left over goes on each side.
    NSRect measured = updateStringSize();
    NSColor::lightGrayColor()->setFill();
    NSRectFill(dirty);
    NSColor::blackColor()->setFill();
    NSFrameRect(dirty);
    if (m_pstring) {
        NSStringDrawAtPoint(m_pstring,
                            NSMakePoint((frame().size.width - measured.size.width) * 0.5,
                                        (frame().size.height - measured.size.height) * 0.5),
                            m_pstringAttrDictionary);
    }
}

// ---- The slider ----

void CHalvionNSSlider::InitWithSetting_AndReference(EHalvionSetting id, CHvSetServer* server) {
    // Binding replaces earlier ids, so further ones must be added with AddSetting afterwards. The
    // server is stored before UpdateValue because that call reads from it.
    m_asetting.clear();
    m_phalvionSettings = server;
    m_asetting.push_back(id);
    UpdateValue();
}

void CHalvionNSSlider::InitWithSetting_minValue_maxValue_AndReference(EHalvionSetting id, float min,
                                                                      float max,
                                                                      CHvSetServer* server) {
    // The limits are set before binding so that UpdateValue finds them and does not ask the server
    // for its own.
    m_pfmin = min;
    m_pfmax = max;
    InitWithSetting_AndReference(id, server);
}

void CHalvionNSSlider::AddLinkedLabel(NSView* label) {
    if (label) {
        m_alabel.push_back(label);
    }
}

void CHalvionNSSlider::UpdateValue() {
    if (m_asetting.empty()) {
        return;
    }
    const int32_t first = static_cast<int32_t>(m_asetting.front());
    // Limits already present are kept. If either is absent, both are read from the server, or
    // become 0 without one.
    if (!m_pfmin || !m_pfmax) {
        m_pfmin = m_phalvionSettings
                      ? halvion_slider_detail::FloatOf(m_phalvionSettings->GetSettingMin(first))
                      : 0.0f;
        m_pfmax = m_phalvionSettings
                      ? halvion_slider_detail::FloatOf(m_phalvionSettings->GetSettingMax(first))
                      : 0.0f;
    }
    // One ratio serves both directions and counts slider positions from 0. With limits -36 to 18
    // and a slider maximum of 100 it is 0.54, so the value 0 lands at 36 / 0.54, about 66.67.
    const float sliderMax = static_cast<float>(maxValue());
    const float ratio = sliderMax != 0.0f ? (*m_pfmax - *m_pfmin) / sliderMax : 0.0f;
    m_fsliderRatio = std::isfinite(ratio) ? ratio : 0.0f;
    const float value =
        m_phalvionSettings
            ? halvion_slider_detail::FloatOf(m_phalvionSettings->GetSettingValue(first))
            : 0.0f;
    // Equal limits (a ratio of 0) show position 0.
    const float position = m_fsliderRatio != 0.0f ? (value - *m_pfmin) / m_fsliderRatio : 0.0f;
    setDoubleValue(std::isfinite(position) ? position : 0.0);
}

void CHalvionNSSlider::ResetDefaultValue() {
    if (!m_phalvionSettings) {
        return;
    }
    // Each id gets its own default, not the first one's. The knob stays where it is until
    // UpdateValue is called.
    for (EHalvionSetting id : m_asetting) {
        const float def = halvion_slider_detail::FloatOf(
            m_phalvionSettings->GetSettingDefault(static_cast<int32_t>(id)));
        m_phalvionSettings->SetSetting_withFloatValue(static_cast<int32_t>(id), def);
    }
}

BOOL CHalvionNSSlider::sendAction_to(SEL action, NSObject* target) {
    // The base class sends the action first, so a target that reads the settings there still sees
    // the values from before this move. Its result is returned whether or not the settings could
    // be written.
    const BOOL result = NSSlider::sendAction_to(action, target);
    const float value = static_cast<float>(doubleValue()) * m_fsliderRatio + m_pfmin.value_or(0.0f);
    if (m_phalvionSettings) {
        for (EHalvionSetting id : m_asetting) {
            m_phalvionSettings->SetSetting_withFloatValue(static_cast<int32_t>(id), value);
        }
    }
    return result;
}

void CHalvionNSSlider::setEnabled(BOOL enabled) {
    for (NSView* label : m_alabel) {
        label->setAlphaValue(enabled ? 1.0 : 0.5);
    }
    NSSlider::setEnabled(enabled);
}

void CHalvionNSSlider::setToolTipMin_andMax(float min, float max) {
    m_pfToolTipMin = min;
    m_pfToolTipMax = max;
}

int32_t CHalvionNSSlider::setToolTipUnit(const NSString* unit) {
    // Without a tooltip the unit is dropped and 0 returned, so displayToolTipWithRect_AndFont has
    // to come first.
    return m_ptoolTip ? m_ptoolTip->setUnit(unit) : 0;
}

void CHalvionNSSlider::displayToolTipWithRect_AndFont(NSRect rect, NSFont* font) {
    m_ptoolTip = NSNew<CHalvionToolTip>();
    m_ptoolTip->setRect(rect);
    m_ptoolTip->setFont(font);
    // The slider must already be in a window here, or the tooltip is created but never attached by
    // this class.
    if (window() && window()->contentView()) {
        window()->contentView()->addSubview(m_ptoolTip);
    }
    m_ptoolTip->setHidden(YES);
}

void CHalvionNSSlider::mouseDown(NSEvent* e) {
    // NSSlider's mouseDown returns only when tracking ends. The local reference keeps the tooltip
    // alive until then and makes sure the one shown is the one hidden.
    NSRef<CHalvionToolTip> tip = m_ptoolTip;
    if (tip) {
        tip->setHidden(NO);
    }
    NSSlider::mouseDown(e);
    if (tip) {
        tip->setHidden(YES);
    }
}

void CHalvionNSSlider::drawRect(NSRect dirty) {
    NSSlider::drawRect(dirty);
    if (!m_ptoolTip) {
        return;
    }
    NSRect k = SliderCell()->knobRectFlipped(NO);
    float value = static_cast<float>(doubleValue());
    // A bound slider shows the stored setting rather than its knob position; an unbound one shows
    // the position.
    if (!m_asetting.empty()) {
        value = m_phalvionSettings
                    ? halvion_slider_detail::FloatOf(m_phalvionSettings->GetSettingValue(
                          static_cast<int32_t>(m_asetting.front())))
                    : 0.0f;
    }
    // Scales by the two maxima alone: a setting of 6 with a maximum of 12 and a tooltip maximum of
    // 100 shows 50.00. A maximum of 0 skips the division.
    if (m_pfToolTipMax && m_pfmax && *m_pfmax != 0.0f) {
        value = value * (*m_pfToolTipMax / *m_pfmax);
    }
    // The longest finite float takes 43 characters in this format, so 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    NSRect f = frame();
    m_ptoolTip->updateFrame_WithString(
        NSMakePoint(f.origin.x + k.origin.x, f.origin.y + k.origin.y),
        NSString::stringWithUTF8String(text));
}

void CHalvionNSSlider::setNeedsDisplayInRect(NSRect) {
    NSView::setNeedsDisplayInRect(bounds());
}
