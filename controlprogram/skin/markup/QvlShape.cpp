/*
 * Turns the attribute texts of one markup element into calls on a shape control: its type, its
 * fill, its solid colour and its gradient. Create adopts the control straight away, and
 * ParseAttribute handles only names the base class did not recognise, provided the control is a
 * shape and the value is not empty.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

CQvlShape* CQvlShape::Create() {
    auto* element = new (std::nothrow) CQvlShape;
    if (element)
        element->AdoptControl(qvl::MakeControl(GetQvlControlTable().createShape));
    return element;
}

bool CQvlShape::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* shape = m_pSkinObject ? dynamic_cast<IxSkinShape*>(m_pSkinObject) : nullptr;
    if (!shape || value.empty())
        return false;
    const std::u16string& n = name;
    if (n == u"Type") {
        // Words are matched with their exact case, and an unknown one is not refused: "ellipse"
        // sets type 0. Fill below works the same way.
        const int type = value == u"Ellipse" ? 1 : value == u"Triangle" ? 2 : 0;
        return qvl::Guarded([&] { shape->SetType(type); });
    }
    if (n == u"Fill") {
        const int fill = value == u"Gradient" ? 2 : value == u"Solid" ? 1 : 0;
        return qvl::Guarded([&] { shape->SetFill(fill); });
    }
    if (n == u"Solid.Color")
        return qvl::Guarded([&] { shape->SetColor(qvl::ReadColour(value)); });
    if (n == u"Gradient.StartPoint" || n == u"Gradient.EndPoint") {
        double x = 0, y = 0;
        // A malformed pair counts as recognised but leaves the point unchanged.
        if (!qvl::ReadRealPair(value, &x, &y))
            return true;
        return qvl::Guarded([&] {
            if (n == u"Gradient.StartPoint")
                shape->SetGradientStartPoint(x, y);
            else
                shape->SetGradientEndPoint(x, y);
        });
    }
    // Stops are separated by ";" and their two parts, offset and colour, by ",". A stop with
    // another number of parts is skipped while the rest are still added. An image exception ends
    // the loop, keeping the stops added before it.
    if (n == u"Gradient.Stops") {
        return qvl::Guarded([&] {
            for (const std::u16string& stop : SplitString(value, u";")) {
                const std::vector<std::u16string> parts = SplitString(stop, u",");
                if (parts.size() == 2)
                    shape->AddGradientStop(qvl::ReadReal(parts[0]), qvl::ReadColour(parts[1]));
            }
        });
    }
    return false;
}
