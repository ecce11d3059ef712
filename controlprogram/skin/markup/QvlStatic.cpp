/*
 * Builds the markup element for a static image or text control and applies its attributes. Names
 * the base class declines are tried first against the static control's interface and then against
 * its concrete class, which the border-line settings need.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

CQvlStatic* CQvlStatic::Create() {
    auto* element = new (std::nothrow) CQvlStatic;
    if (element)
        element->AdoptControl(qvl::MakeControl(GetQvlControlTable().createStatic));
    return element;
}

bool CQvlStatic::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* image = m_pSkinObject ? dynamic_cast<IxSkinStatic*>(m_pSkinObject) : nullptr;
    if (!image || value.empty())
        return false;
    const std::u16string& n = name;
    if (n == u"Source")
        return qvl::Guarded([&] { image->SetContentImage(qvl::SkinPath(value)); });
    if (n == u"Stretch") {
        // A negative mode means the word was not recognised: the control keeps its current stretch
        // mode, yet the attribute still counts as handled.
        const int mode = qvl::ReadStretch(value);
        if (CxSkinCtrl* control = GetControl(); control && mode >= 0)
            control->SetStretchMode(mode);
        return true;
    }
    if (n == u"TextWrapping") {
        // 4096: the no-wrap string format flag.
        return qvl::Guarded([&] { image->SetTextFormatFlags(value == u"Wrap" ? 0 : 4096); });
    }
    auto* control = dynamic_cast<CxSkinStatic*>(m_pSkinObject);
    // When the object is not a CxSkinStatic, both border attributes are accepted without effect
    // instead of being reported as unknown.
    if (n == u"BorderLine")
        return control ? qvl::Guarded([&] { control->SetBorderLine(value); }) : true;
    if (n == u"BorderLineColor") {
        return control ? qvl::Guarded([&] { control->SetBorderLineColor(qvl::ReadColour(value)); })
                       : true;
    }
    return false;
}
