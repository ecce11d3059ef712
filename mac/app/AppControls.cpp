/*
 * Gives the app's sliders, buttons and labels their images, colours and translated, centred
 * captions. The skinned classes pass their image names to one of two shared helpers when the nib
 * wakes them, while a speaker button picks its images when it is told its position. Labels and
 * profile buttons restyle a separate text field that reaches them through SetOutlet and may be
 * missing, so they check it before use. Both set the string first and centre it afterwards,
 * because the position depends on the width of the final text. A slider passes its enabled state
 * on to its label.
 */
#include "mac/app/AppControls.h"

#include <cfloat>

NS_DEFINE_CLASS(CMasterSliderCell, CHalvionNSSliderCell, "CMasterSliderCell")
NS_DEFINE_CLASS(CVerticalSliderCell, CHalvionNSSliderCell, "CVerticalSliderCell")
NS_DEFINE_CLASS(CHorizontalSliderCell, CHalvionNSSliderCell, "CHorizontalSliderCell")
NS_DEFINE_CLASS(CBigButton, CHalvionNSButton, "CBigButton")
NS_DEFINE_CLASS(CSmallVerticalButton, CBigButton, "CSmallVerticalButton")
NS_DEFINE_CLASS(CSmallButton, CBigButton, "CSmallButton")
NS_DEFINE_CLASS(CResetButton, CHalvionNSButton, "CResetButton")
NS_DEFINE_CLASS(CMasterButton, CHalvionNSButton, "CMasterButton")
NS_DEFINE_CLASS(CMuteButton, CHalvionNSButton, "CMuteButton")
NS_DEFINE_CLASS(CSpeakerButton, CHalvionNSButton, "CSpeakerButton")
NS_DEFINE_CLASS(CTextLabel, NSView, "CTextLabel")
NS_DEFINE_CLASS(CProfileButton, NSButton, "CProfileButton")
NS_DEFINE_CLASS(CSlider, CHalvionNSSlider, "CSlider")
NS_DEFINE_CLASS(LocalizedTextField, NSTextField, "LocalizedTextField")

namespace app_controls_detail {

// The file names are borrowed pointers; the callers here pass string literals.
struct CellSkin {
    const char *background, *bar, *disabledBar, *knob, *disabledKnob;
    float knobX, knobY;
};

void ApplyCellSkin(CHalvionNSSliderCell* cell, const CellSkin& s) {
    cell->SetBackgroundImage(NSString::stringWithUTF8String(s.background));
    cell->SetBarImage(NSString::stringWithUTF8String(s.bar));
    cell->SetDisabledBarImage(NSString::stringWithUTF8String(s.disabledBar));
    cell->SetKnobImage(NSString::stringWithUTF8String(s.knob));
    cell->SetDisabledKnobImage(NSString::stringWithUTF8String(s.disabledKnob));
    cell->SetKnobOffsetOnX_AndY(s.knobX, s.knobY);
    // Shared by the three slider kinds, so their values end at 100 whatever the nib says.
    cell->setMaxValue(100);
}

struct ButtonSkin {
    const char *off, *push, *on, *disabled;  // disabled may be none
};

void ApplyButtonSkin(CHalvionNSButton* b, const ButtonSkin& s) {
    b->SetOffImage(NSString::stringWithUTF8String(s.off));
    b->SetPushImage(NSString::stringWithUTF8String(s.push));
    b->SetOnImage(NSString::stringWithUTF8String(s.on));
    // stringWithUTF8String must not be given null, and the reset and mute buttons have no disabled
    // image.
    if (s.disabled) {
        b->SetDisabledImage(NSString::stringWithUTF8String(s.disabled));
    }
    b->setBordered(NO);
}

// (width − the string's width in the font) × 0.5 as a 32-bit float.
float CentredX(CGFloat width, NSTextField* text) {
    if (!text) {
        return 0;
    }
    NSRef<NSFont> font = text->font() ? NSRef<NSFont>(text->font()) : NSFont::systemFontOfSize(12);
    NSRef<NSDictionary> attrs =
        NSDictionary::dictionaryWithEntries({{NSFontAttributeName, font.get()}});
    // The size limit is practically endless, so the string is measured without being wrapped.
    NSRect r = NSStringBoundingRect(text->stringValue(), NSMakeSize(DBL_MAX, DBL_MAX), 0, attrs);
    return static_cast<float>((width - r.size.width) * 0.5);
}

}  // namespace app_controls_detail

namespace AppColors {
NSRef<NSColor> Lit() {
    return NSColor::colorWithCalibratedRed_green_blue_alpha(0.125, 0.78, 0.913, 1.0);
}
NSRef<NSColor> Hover() {
    return NSColor::colorWithCalibratedRed_green_blue_alpha(0.4, 0.4, 0.4, 1.0);
}
NSRef<NSColor> Plain() {
    return NSColor::colorWithCalibratedRed_green_blue_alpha(1.0, 1.0, 1.0, 1.0);
}
// The text itself is the key. Callers write the result back into the field and translate it again
// later, so a translation must not be the key of a different text. Null gives an empty string, and
// without a bundle the text comes back as a copy.
NSRef<NSString> Translate(const NSString* text) {
    if (!text) {
        return NSString::string();
    }
    NSBundle* bundle = NSBundle::mainBundle();
    NSRef<NSString> t =
        bundle ? bundle->localizedStringForKey_value_table(text, NSSTR(""), nullptr) : nullptr;
    return t ? t : NSString::stringWithString(text);
}
}  // namespace AppColors

void CMasterSliderCell::awakeFromNib() {
    app_controls_detail::ApplyCellSkin(
        this, {"MS_Background.png", "MS_Fill_enable.png", "MS_Fill_disable.png",
               "MS_Thumb_enable.png", "MS_Thumb_disable.png", -5, -7});
}
void CVerticalSliderCell::awakeFromNib() {
    app_controls_detail::ApplyCellSkin(
        this, {"VS_Background.png", "VS_Fill_enable.png", "VS_Fill_disable.png",
               "VS_Thumb_enable.png", "VS_Thumb_disable.png", -18, 1});
}
void CHorizontalSliderCell::awakeFromNib() {
    app_controls_detail::ApplyCellSkin(
        this, {"HS_Background.png", "HS_Fill_enable.png", "HS_Fill_disable.png",
               "HS_Thumb_enable.png", "HS_Thumb_disable.png", -10, -11.5f});
}

// Pressed and on share one image, as do off and disabled, so a disabled button looks the same as
// one that is off.
void CBigButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(this,
                                         {"BB_off.png", "BB_on.png", "BB_on.png", "BB_off.png"});
}
// Replaces the base class's version without calling it, so the CBigButton images are never loaded
// for this button.
void CSmallVerticalButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(
        this, {"SVB_off.png", "SVB_on.png", "SVB_on.png", "SVB_off.png"});
}
void CSmallButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(this,
                                         {"SB_off.png", "SB_on.png", "SB_on.png", "SB_off.png"});
}
// The on image is the released one, so the button looks unchanged once the mouse button is up.
void CResetButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(
        this, {"Reset_released.png", "Reset_pressed.png", "Reset_released.png", nullptr});
}
void CMasterButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(
        this, {"Master_off.png", "Master_on.png", "Master_on.png", "Master_off.png"});
}
// The pressed image equals the off image, so pressing a button that is off changes nothing until
// its state turns on.
void CMuteButton::awakeFromNib() {
    app_controls_detail::ApplyButtonSkin(
        this, {"SPEAKER_OFF.png", "SPEAKER_OFF.png", "SPEAKER_ON.png", nullptr});
}

void CSpeakerButton::setSpeaker(int32_t position) {
    static const char* const kPrefixes[] = {"FL", "FC", "FR", "SL", "SR", "RL", "RR"};
    // The cast turns a negative position into a large number, -1 into 4294967295, so one
    // comparison rejects both ends. The limit must match the table's seven entries. Position 3
    // gives SL.png, SL_pressed.png and SL_disabled.png; a rejected one leaves the images alone.
    const uint32_t p = static_cast<uint32_t>(position);
    if (p < 7) {
        const std::string prefix = kPrefixes[p];
        SetOffImage(NSString::stringWithUTF8String((prefix + ".png").c_str()));
        SetPushImage(NSString::stringWithUTF8String((prefix + "_pressed.png").c_str()));
        SetOnImage(NSString::stringWithUTF8String((prefix + ".png").c_str()));
        SetDisabledImage(NSString::stringWithUTF8String((prefix + "_disabled.png").c_str()));
    }
    setBordered(NO);
}

// True means the name is one of this label's outlets, whatever the cast yields.
bool CTextLabel::SetOutlet(const std::string& name, NSObject* value) {
    if (name == "m_text") {
        m_text = NSDynamicCast<NSTextField>(value);
        return true;
    }
    if (name == "m_blur") {
        m_blur = NSDynamicCast<NSTextField>(value);
        return true;
    }
    return false;
}

// Any value but 0 lights the label and shows the blur field.
void CTextLabel::setIntValue(uint32_t value) {
    if (m_blur) {
        m_blur->setHidden(value == 0);
    }
    if (!m_text) {
        return;
    }
    m_text->setTextColor(value != 0 ? AppColors::Lit() : AppColors::Plain());
    m_text->setStringValue(AppColors::Translate(m_text->stringValue()));
    if (m_blur) {
        // Takes the string from m_text, so the blur's own text from the nib is replaced.
        m_blur->setStringValue(AppColors::Translate(m_text->stringValue()));
    }
    // Measured once and used for both fields, so that they stay in line horizontally; each keeps
    // its own height.
    const float x = app_controls_detail::CentredX(frame().size.width, m_text);
    m_text->setFrameOrigin(NSMakePoint(x, m_text->frame().origin.y));
    if (m_blur) {
        m_blur->setFrameOrigin(NSMakePoint(x, m_blur->frame().origin.y));
    }
}

bool CProfileButton::SetOutlet(const std::string& name, NSObject* value) {
    if (name == "m_text") {
        m_text = NSDynamicCast<NSTextField>(value);
        return true;
    }
    return false;
}

void CProfileButton::awakeFromNib() {
    setButtonType(NSButtonTypeMomentaryPushIn);
    m_bIsOver = false;
    // With this button as its owner, the area reports to mouseEntered and mouseExited below. It
    // covers the bounds as they are at load time.
    NSRef<NSTrackingArea> area = NSNew<NSTrackingArea>(bounds(), 0x81, this, nullptr);
    addTrackingArea(area);
    setBordered(NO);
}

void CProfileButton::mouseEntered(NSEvent*) {
    m_bIsOver = true;
    // Called directly, so the caption changes colour at once; drawRect ignores the rectangle and
    // works on the text field.
    drawRect(bounds());
}

void CProfileButton::mouseExited(NSEvent*) {
    m_bIsOver = false;
    drawRect(bounds());
}

// Does not call the base class, so the button paints nothing of its own. The caption is lit when
// the button is on and enabled; a disabled one still reacts to the pointer.
void CProfileButton::drawRect(NSRect) {
    if (!m_text) {
        return;
    }
    NSRef<NSColor> colour = integerValue() != 0 && isEnabled()
                                ? AppColors::Lit()
                                : (m_bIsOver ? AppColors::Hover() : AppColors::Plain());
    m_text->setTextColor(colour);
    m_text->setStringValue(AppColors::Translate(m_text->stringValue()));
    // Counts the translated text: from eight characters on, the caption is set at 12 points and
    // moved to height 3.
    if (m_text->stringValue()->length() >= 8) {
        NSString* name = m_text->font() ? m_text->font()->fontName() : nullptr;
        NSRef<NSFont> f = NSFont::fontWithName_size(name ? name : NSSTR("Helvetica"), 12);
        if (f) {
            m_text->setFont(f);
        }
        m_text->setFrameOrigin(NSMakePoint(m_text->frame().origin.x, 3.0));
    }
    // Comes after the font change, since the width is measured in the field's current font.
    const float x = app_controls_detail::CentredX(frame().size.width, m_text);
    m_text->setFrameOrigin(NSMakePoint(x, m_text->frame().origin.y));
}

void CSlider::awakeFromNib() {
    const NSRect tip = isVertical() ? NSMakeRect(7, -2, 10, 15) : NSMakeRect(-7, 11, 10, 15);
    displayToolTipWithRect_AndFont(tip, NSFont::fontWithName_size(NSSTR("Monaco"), 10));
    if (!isVertical()) {
        NSRect f = frame();
        // Grows the frame downwards and keeps its top edge: y 50 and height 20 become 36 and 34,
        // with the top still at 70.
        f.origin.y -= 14;
        f.size.height += 14;
        setFrame(f);
    }
}

void CSlider::setEnabled(BOOL enabled) {
    CHalvionNSSlider::setEnabled(enabled);
    if (m_label) {
        m_label->setIntValue(enabled ? 1u : 0u);
    }
}

void LocalizedTextField::drawRect(NSRect dirty) {
    // Done at each drawing, so a string set after loading is translated too, and before the base
    // class draws, so the new text is what appears.
    setStringValue(AppColors::Translate(stringValue()));
    NSTextField::drawRect(dirty);
}
