/*
 * Makes a text box through the control table and applies its markup attributes. The base element
 * class gets each attribute first, and only what it declines is matched against the text box's own
 * names, where the value is converted and passed to an IxSkinTextBox setter.
 */
#include "controlprogram/skin/QvlElements.h"

#include <new>

#include "controlprogram/skin/QvlControlTable.h"
#include "controlprogram/skin/SkinCtrl.h"

CQvlTextbox* CQvlTextbox::Create() {
    auto* element = new (std::nothrow) CQvlTextbox;
    if (element)
        element->AdoptControl(qvl::MakeControl(GetQvlControlTable().createTextBox));
    return element;
}

bool CQvlTextbox::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    // A name the base class accepts never reaches the comparisons below.
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* box = m_pSkinObject ? dynamic_cast<IxSkinTextBox*>(m_pSkinObject) : nullptr;
    // Checked after the base class has had its turn, so shared attributes do not depend on the
    // object being a text box.
    if (!box || value.empty())
        return false;
    const std::u16string& n = name;
    // "True" and "False" set a flag; anything else leaves it.
    const auto flag = [&](void (IxSkinTextBox::*set)(BOOL)) {
        // The match is exact, so "true" calls no setter, yet the attribute is still reported as
        // handled.
        if (value == u"True" || value == u"False")
            qvl::Guarded([&] { (box->*set)(value == u"True"); });
        return true;
    };
    if (n == u"BackgroundImage")
        return qvl::Guarded([&] { box->SetBackgroundImage(qvl::SkinPath(value)); });
    if (n == u"ClearText")
        return flag(&IxSkinTextBox::SetClearText);
    if (n == u"Password")
        return flag(&IxSkinTextBox::SetPassword);
    if (n == u"IsNumberOnly")
        return flag(&IxSkinTextBox::SetNumberOnly);
    if (n == u"IsNatural")
        return flag(&IxSkinTextBox::SetNatural);
    if (n == u"IsReadOnly")
        return flag(&IxSkinTextBox::SetReadOnly);
    if (n == u"MaxLength")
        return qvl::Guarded([&] { box->SetMaxLength(qvl::ReadInt(value)); });
    if (n == u"InputHintText")
        return qvl::Guarded([&] { box->SetHintText(qvl::Translate(value).c_str()); });
    if (n == u"SelectedBackColor")
        return qvl::Guarded([&] { box->SetSelectedBackColor(qvl::ReadColour(value)); });
    if (n == u"CaretColor")
        return qvl::Guarded([&] { box->SetCaretColor(qvl::ReadColour(value)); });
    return false;
}
