/*
 * Builds the markup element for a text box and forwards its attributes to the control. The base
 * class is asked first; the remaining names go to the text box interface, with the on/off settings
 * sharing one lambda so that they read their values alike.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

CQvlTextbox* CQvlTextbox::Create() {
    auto* element = new (std::nothrow) CQvlTextbox;
    if (element)
        element->AdoptControl(qvl::MakeControl(GetQvlControlTable().createTextBox));
    return element;
}

bool CQvlTextbox::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* box = m_pSkinObject ? dynamic_cast<IxSkinTextBox*>(m_pSkinObject) : nullptr;
    if (!box || value.empty())
        return false;
    const std::u16string& n = name;
    // "True" and "False" set a flag; anything else leaves it.
    const auto flag = [&](auto set) {
        // The match is exact and case-sensitive. A value such as "true" changes nothing, but the
        // attribute is still answered as handled, because the lambda returns true on both paths.
        if (value == u"True" || value == u"False")
            qvl::Guarded([&] { set(BOOL(value == u"True")); });
        return true;
    };
    // The string from SkinPath is a temporary that lives until the end of this call, so the
    // pointer passed is valid only that long.
    if (n == u"BackgroundImage")
        return qvl::Guarded([&] { box->SetBackgroundImage(qvl::SkinPath(value).c_str()); });
    if (n == u"ClearText")
        return flag([&](BOOL on) { box->SetClearText(on); });
    if (n == u"Password")
        return flag([&](BOOL on) { box->SetPassword(on); });
    if (n == u"IsNumberOnly")
        return flag([&](BOOL on) { box->SetNumberOnly(on); });
    if (n == u"IsNatural")
        return flag([&](BOOL on) { box->SetNatural(on); });
    if (n == u"IsReadOnly")
        return flag([&](BOOL on) { box->SetReadOnly(on); });
    if (n == u"MaxLength")
        return qvl::Guarded([&] { box->SetMaxLength(qvl::ReadInt(value)); });
    if (n == u"InputHintText")
        return qvl::Guarded([&] { box->SetInputHintText(qvl::Translate(value).c_str()); });
    if (n == u"SelectedBackColor")
        return qvl::Guarded([&] { box->SetSelectedBackColor(qvl::ReadColour(value)); });
    if (n == u"CaretColor")
        return qvl::Guarded([&] { box->SetCaretColor(qvl::ReadColour(value)); });
    return false;
}
