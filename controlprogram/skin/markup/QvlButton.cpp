/*
 * Builds the button family of markup elements and applies their attributes to the controls behind
 * them. Create makes the element and then its control, through the matching entry of the control
 * table. Each ParseAttribute tries its base class first and handles its own names only when the
 * base refuses, so a radio button's attribute passes through the common, button and checkbox
 * readers before its own.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

CQvlButton* CQvlButton::Create() {
    auto* element = new (std::nothrow) CQvlButton;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlButton::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createButton));
}

IxSkinButton* CQvlButton::Button() const {
    // The element holds a general skin object, so the cast finds out whether it is a button; null,
    // for no control or one of another kind, makes ParseAttribute refuse the button names.
    return m_pSkinObject ? dynamic_cast<IxSkinButton*>(m_pSkinObject) : nullptr;
}

bool CQvlButton::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    IxSkinButton* b = Button();
    // An empty value can still be taken by the common reader above, but never clears an image or
    // tooltip here.
    if (!b || value.empty())
        return false;
    const std::u16string& n = name;
    if (n == u"Image.Normal")
        return qvl::Guarded([&] { b->SetNormalSkin(qvl::SkinPath(value)); });
    if (n == u"Image.MouseOver")
        return qvl::Guarded([&] { b->SetOverSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Selected")
        return qvl::Guarded([&] { b->SetPowerSkin(qvl::SkinPath(value), u"", u"", u""); });
    if (n == u"Image.Down")
        return qvl::Guarded([&] { b->SetDownSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Disable")
        return qvl::Guarded([&] { b->SetDisableSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Content")
        return qvl::Guarded([&] { b->SetContentSkin(qvl::SkinPath(value)); });
    if (n == u"Tooltip.Check") {
        // A value that translates to itself is treated as plain text and stores no key; a key
        // whose translation differs is kept beside the translated text.
        const std::u16string text = qvl::Translate(value);
        return qvl::Guarded([&] {
            b->SetCheckToolTip(text);
            // The key stays with the button for a later change of language.
            if (auto* button = dynamic_cast<CxSkinButton*>(b); button && text != value)
                button->SetCheckToolTipKey(value);
        });
    }
    return false;
}

CQvlCheckbox* CQvlCheckbox::Create() {
    auto* element = new (std::nothrow) CQvlCheckbox;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlCheckbox::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createCheckbox));
}

bool CQvlCheckbox::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    // Checkboxes also take the button names, such as Image.Down, provided their control implements
    // IxSkinButton as well; the names below need IxSkinCheckbox.
    if (CQvlButton::ParseAttribute(name, value))
        return true;
    auto* c = m_pSkinObject ? dynamic_cast<IxSkinCheckbox*>(m_pSkinObject) : nullptr;
    if (!c || value.empty())
        return false;
    const std::u16string& n = name;
    if (n == u"Image.Uncheck.Normal")
        return qvl::Guarded([&] { c->SetUncheckNormalSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Uncheck.MouseOver")
        return qvl::Guarded([&] { c->SetUncheckOverSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Check.Normal")
        return qvl::Guarded([&] { c->SetCheckNormalSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Check.MouseOver")
        return qvl::Guarded([&] { c->SetCheckOverSkin(qvl::SkinPath(value)); });
    return false;
}

CQvlRadioButton* CQvlRadioButton::Create() {
    auto* element = new (std::nothrow) CQvlRadioButton;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlRadioButton::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createRadioButton));
}

bool CQvlRadioButton::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlCheckbox::ParseAttribute(name, value))
        return true;
    auto* r = m_pSkinObject ? dynamic_cast<IxSkinRadioButton*>(m_pSkinObject) : nullptr;
    if (!r || value.empty())
        return false;
    if (name == u"GroupName")
        return qvl::Guarded([&] { r->SetGroupName(value); });
    if (name == u"RepeatClick") {
        // The setter is called on the concrete class, so with another implementation of the radio
        // button the name still counts as handled but changes nothing.
        if (auto* radio = dynamic_cast<CxSkinRadioButton*>(m_pSkinObject))
            radio->SetRepeatClick(qvl::IsTrue(value));
        return true;
    }
    return false;
}

CQvlRepeatButton* CQvlRepeatButton::Create() {
    auto* element = new (std::nothrow) CQvlRepeatButton;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlRepeatButton::CreateControl() {
    // The table is read at each creation, so replacing an entry affects the elements made
    // afterwards, not those that already have their control.
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createRepeatButton));
}
