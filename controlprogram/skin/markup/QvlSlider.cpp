/*
 * Builds the markup element for a slider and turns its XML attributes into calls on the control it
 * holds. Create makes the element and has it adopt a control made by the factory in the control
 * table; after that ParseAttribute is called with one name and value at a time. The base class
 * sees each pair first, and names it declines are matched here. A false result means that neither
 * of them took the attribute.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>
#include <vector>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

namespace qvl_slider_detail {

// A scale of 10^n and its step must stay inside 32 bits.
constexpr size_t kMaxStepDecimals = 9;

}  // namespace qvl_slider_detail

CQvlSlider* CQvlSlider::Create() {
    auto* element = new (std::nothrow) CQvlSlider;
    // The nothrow allocation can give null, which is handed back to the caller as it is.
    if (element)
        element->CreateControl();
    return element;
}

void CQvlSlider::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createSlider));
}

bool CQvlSlider::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* slider = m_pSkinObject ? dynamic_cast<IxSkinSlider*>(m_pSkinObject) : nullptr;
    // An empty value is declined before any name is compared, so it cannot reset a setting to zero
    // or clear an image.
    if (!slider || value.empty())
        return false;
    const std::u16string& n = name;
    const auto path = [&] { return qvl::SkinPath(value); };
    if (n == u"Orientation")
        return qvl::Guarded([&] { slider->SetOrientation(value == u"Horizontal" ? 1 : 0); });
    if (n == u"Type")
        return qvl::Guarded([&] { slider->SetType(value == u"ProgressBar" ? 1 : 0); });
    if (n == u"Image.Bar.Normal")
        return qvl::Guarded([&] { slider->SetBarImage(path()); });
    if (n == u"Image.Bar.Color")
        return qvl::Guarded([&] { slider->SetBarColorImage(path()); });
    if (n == u"Image.Bar.Disable")
        return qvl::Guarded([&] { slider->SetBarDisableImage(path()); });
    if (n == u"Image.Thumb.Normal")
        return qvl::Guarded([&] { slider->SetThumbImage(path()); });
    if (n == u"Minimum")
        return qvl::Guarded([&] { slider->SetMin(qvl::ReadInt(value)); });
    if (n == u"Maximum")
        return qvl::Guarded([&] { slider->SetMax(qvl::ReadInt(value)); });
    if (n == u"SmallChange") {
        // The decimals written decide the scale. "0.25" has its point at index 1 and a size of 4,
        // so decimals is 4 - 1 - 1 = 2, scale becomes 100 and the step is read from "025". With no
        // point, or with nothing after it, the scale is left alone.
        const size_t point = value.find(u'.');
        const size_t decimals = point == std::u16string::npos ? 0 : value.size() - point - 1;
        if (decimals == 0)
            return qvl::Guarded([&] { slider->SetStep(qvl::ReadInt(value)); });
        if (decimals > qvl_slider_detail::kMaxStepDecimals)
            return true;  // 10^n and the step would overflow: no effect
        unsigned scale = 1;
        for (size_t i = 0; i < decimals; ++i)
            scale *= 10;
        std::u16string digits = value;
        digits.erase(point, 1);
        return qvl::Guarded([&] {
            if (auto* control = dynamic_cast<CxSkinSlider*>(m_pSkinObject))
                control->SetScale(scale);
            slider->SetStep(qvl::ReadInt(digits));
        });
    }
    if (n == u"Pos") {
        // Stored as it stands (user units), without a repaint.
        if (auto* control = dynamic_cast<CxSkinSlider*>(m_pSkinObject))
            control->SetInitialPos(float(qvl::ReadReal(value)));
        return true;
    }
    if (n == u"Tooltip.Show")
        return qvl::Guarded([&] { slider->SetShowValueTip(qvl::IsTrue(value)); });
    if (n == u"Ticks") {
        // The whole list is read before the control is touched, then moved into it in one call.
        std::vector<int> ticks;
        for (const std::u16string& part : SplitString(value, u","))
            ticks.push_back(qvl::ReadInt(part));
        return qvl::Guarded([&] { slider->SetTicks(std::move(ticks)); });
    }
    return false;
}
