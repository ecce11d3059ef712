/*
 * Spreads one on/off state to settings, user defaults, radio partners and linked controls, and
 * picks the image that shows it. A click arrives in sendAction_to, which does the full round of
 * updates after the target's action has run. A change from code goes through setIntValue, which
 * only stores the state and updates the sliders. Linked controls are held as plain pointers, so
 * they must outlive their use here.
 */
#include "mac/app/uitools/HalvionNSButton.h"

#include <algorithm>

#include "mac/app/uitools/NSImageTools.h"
#include "mac/common/Log.h"

NS_DEFINE_CLASS(CHalvionNSButton, NSButton, "CHalvionNSButton")

namespace halvion_button_detail {
NSRef<NSImage> Named(const NSString* name) {
    return name ? NSRef<NSImage>(NSImage::imageNamed(name)) : nullptr;
}
}  // namespace halvion_button_detail

CHalvionNSButton::~CHalvionNSButton() {
    m_asliderList.clear();
    m_abuttonList.clear();
    m_aradioGroup.clear();
    m_alabel.clear();
}

// Replaces all earlier settings with this one. The button starts off if there is no server or no
// value. Using setState leaves the user defaults and linked sliders untouched.
void CHalvionNSButton::InitWithSetting_AndReference(EHalvionSetting id, CHvSetServer* server) {
    m_asettingList.clear();
    m_phalvionSettings = server;
    m_asettingList.push_back(id);
    bool on = false;
    if (m_phalvionSettings) {
        NSRef<NSNumber> v = m_phalvionSettings->GetSettingValue(static_cast<int32_t>(id));
        on = v && v->boolValue();
    }
    setState(on ? 1 : 0);
    m_bpastValue = IsOn();
}

// The link goes one way: this button turns its partner off, not the reverse. Repeated calls add
// the partner again.
void CHalvionNSButton::AddRadio(CHalvionNSButton* button) {
    if (!button) {
        return;
    }
    m_aradioGroup.push_back(button);
    m_bpastValue = IsOn();
}

void CHalvionNSButton::CreateRadioGroup(NSArray* controls) {
    if (!controls) {
        return;
    }
    const NSUInteger n = controls->count();
    for (NSUInteger i = 0; i < n; ++i) {
        CHalvionNSButton* a = NSDynamicCast<CHalvionNSButton>(controls->objectAtIndex(i));
        if (!a) {
            Common::NewError("+[CHalvionNSButton CreateRadioGroup:]", eResult_InvalidParameter,
                             "You put a non-CHalvionNSButton in your radio group");
            continue;
        }
        // Three buttons give each one two partners. Unsuitable elements are passed over silently
        // here, since the outer loop reports each of them once.
        for (NSUInteger j = 0; j < n; ++j) {
            CHalvionNSButton* b = NSDynamicCast<CHalvionNSButton>(controls->objectAtIndex(j));
            if (b && b != a) {
                a->AddRadio(b);
            }
        }
    }
}

void CHalvionNSButton::AddLinkedSlider(NSControl* slider) {
    if (!slider) {
        return;
    }
    // Linking the same slider twice keeps one entry but still refreshes its enabled state.
    if (std::find(m_asliderList.begin(), m_asliderList.end(), slider) == m_asliderList.end()) {
        m_asliderList.push_back(slider);
    }
    slider->setEnabled(IsOn() && isEnabled());
}

void CHalvionNSButton::AddLinkedButton(CHalvionNSButton* button) {
    if (!button) {
        return;
    }
    if (std::find(m_abuttonList.begin(), m_abuttonList.end(), button) == m_abuttonList.end()) {
        m_abuttonList.push_back(button);
    }
    // This passes on through the linked button's own setEnabled to whatever is linked to it.
    button->setEnabled(IsOn() && isEnabled());
}

void CHalvionNSButton::AddLinkedLabel(NSView* label) {
    if (!label) {
        return;
    }
    m_alabel.push_back(label);
    label->setAlphaValue(IsOn() ? 1.0 : 0.5);
}

void CHalvionNSButton::SetOffImage(const NSString* name) {
    m_offImage = halvion_button_detail::Named(name);
}
void CHalvionNSButton::SetOnImage(const NSString* name) {
    m_onImage = halvion_button_detail::Named(name);
}
void CHalvionNSButton::SetPushImage(const NSString* name) {
    m_pushImage = halvion_button_detail::Named(name);
}
void CHalvionNSButton::SetDisabledImage(const NSString* name) {
    m_disabledImage = halvion_button_detail::Named(name);
}
void CHalvionNSButton::SetOverOffImage(const NSString* name) {
    m_overOffImage = halvion_button_detail::Named(name);
    // The button receives enter and exit events through this area. With NSTrackingInVisibleRect it
    // follows the visible part of the view when that changes.
    NSRef<NSTrackingArea> area = NSNew<NSTrackingArea>(
        bounds(),
        NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways | NSTrackingInVisibleRect, this,
        nullptr);
    addTrackingArea(area);
}

void CHalvionNSButton::SetTitleOn_andOff(const NSString* on, const NSString* off) {
    // A null title keeps the one already set.
    if (on) {
        m_strTitleOn = NSString::stringWithString(on);
    }
    if (off) {
        m_strTitleOff = NSString::stringWithString(off);
    }
    UpdateTitle();
}

void CHalvionNSButton::UpdateTitle() {
    NSString* t = IsOn() ? m_strTitleOn.get() : m_strTitleOff.get();
    if (t) {
        setTitle(t);
    }
}

void CHalvionNSButton::storeValue() {
    if (!m_userDefaultsKey) {
        return;
    }
    if (!m_preferences) {
        m_preferences = NSUserDefaults::standardUserDefaults();
    }
    if (m_preferences) {
        m_preferences->setBool_forKey(IsOn() ? YES : NO, m_userDefaultsKey);
    }
}

void CHalvionNSButton::SetUserDefaultsKey(const NSString* key) {
    // The present state is saved under the old key before the key changes. A value stored under
    // the new key then wins; if there is none, the button keeps its state.
    storeValue();
    m_userDefaultsKey = key ? NSString::stringWithString(key) : nullptr;
    if (!m_preferences) {
        m_preferences = NSUserDefaults::standardUserDefaults();
    }
    if (m_userDefaultsKey && m_preferences && m_preferences->objectForKey(m_userDefaultsKey)) {
        setIntValue(m_preferences->boolForKey(m_userDefaultsKey) ? 1 : 0);
    }
}

BOOL CHalvionNSButton::sendAction_to(SEL action, NSObject* target) {
    // The action may release the button, and the members are still used after it returns.
    NSRef<CHalvionNSButton> hold(this);
    const BOOL result = NSButton::sendAction_to(action, target);
    for (NSView* label : m_alabel) {
        label->setAlphaValue(IsOn() ? 1.0 : 0.5);
    }
    if (IsOn()) {
        // setIntValue sends no action, so turning a partner off can't start another round of radio
        // updates.
        for (CHalvionNSButton* partner : m_aradioGroup) {
            partner->setIntValue(0);
        }
    }
    // Clicking the lit button of a radio group has just turned it off; it is turned on again so
    // that the group keeps a selection.
    if (!m_aradioGroup.empty() && !IsOn() && m_bpastValue) {
        setState(1);
    }
    for (NSControl* slider : m_asliderList) {
        slider->setEnabled(IsOn());
    }
    if (m_phalvionSettings) {
        for (EHalvionSetting id : m_asettingList) {
            m_phalvionSettings->SetSetting_withBoolValue(static_cast<int32_t>(id), IsOn());
        }
        for (CHalvionNSButton* b : m_abuttonList) {
            b->setEnabled(IsOn());
            // While this button is off, its linked buttons' settings are written as false but
            // their own states stay. A linked button that is on gets true written again once this
            // one is turned on.
            for (EHalvionSetting id : b->m_asettingList) {
                m_phalvionSettings->SetSetting_withBoolValue(static_cast<int32_t>(id),
                                                             IsOn() ? b->IsOn() : false);
            }
        }
    }
    storeValue();
    // Updated last, because the radio test above needs the state from before the click.
    m_bpastValue = IsOn();
    UpdateTitle();
    return result;
}

void CHalvionNSButton::setEnabled(BOOL enabled) {
    // Linked controls need this button both enabled and on, so enabling a button that is off still
    // disables them.
    const bool on = enabled && IsOn();
    for (NSControl* slider : m_asliderList) {
        slider->setEnabled(on);
    }
    for (CHalvionNSButton* b : m_abuttonList) {
        b->setEnabled(on);
    }
    NSButton::setEnabled(enabled);
}

// Linked buttons, labels, title and settings are not touched here.
void CHalvionNSButton::setIntValue(int value) {
    NSButton::setIntValue(value);
    storeValue();
    for (NSControl* slider : m_asliderList) {
        slider->setEnabled(IsOn());
    }
}

NSImage* CHalvionNSButton::ChosenImage() const {
    // Without a disabled image, a disabled button falls through to the ordinary faces. A
    // highlighted one without a push image gets null, not its on or off face.
    if (!isEnabled() && m_disabledImage) {
        return m_disabledImage.get();
    }
    if (cell() && cell()->isHighlighted()) {
        return m_pushImage.get();
    }
    return IsOn() ? m_onImage.get() : m_offImage.get();
}

void CHalvionNSButton::updateLayer() {
    layer()->contents = ChosenImage();
}

// As wantsUpdateLayer answers YES, a layer-backed button is refreshed through updateLayer; this
// path serves drawing without it.
void CHalvionNSButton::drawRect(NSRect dirty) {
    NSButton::drawRect(dirty);
    if (NSImage* image = ChosenImage()) {
        CNSImageTools::DrawInRect_theImage_withCompositeOperation(dirty, image,
                                                                  NSCompositingOperationCopy);
    }
}

void CHalvionNSButton::mouseEntered(NSEvent*) {
    if (!IsOn()) {
        // Shown as the layer's contents until the button is next marked for display.
        layer()->contents = m_overOffImage;
    }
}

void CHalvionNSButton::mouseExited(NSEvent*) {
    if (!IsOn()) {
        // Set directly, as entering did, because leaving doesn't mark the button for display.
        layer()->contents = m_offImage;
    }
}
