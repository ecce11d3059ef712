/*
 * Turns the attribute texts of one markup element into calls on a virtual-speaker panel control.
 * Create makes the element together with its control; ParseAttribute then offers each name to the
 * base class first and matches what is left by full name or by an "Image." or "Tooltip." prefix,
 * the rest of the name choosing a speaker through a small table. Names outside that scheme and
 * empty values are reported as not recognised.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

namespace qvl_panel_vs_detail {

struct Speaker {
    const char16_t* suffix;
    int index;
};

const Speaker kSpeakers[] = {{u"Head", 100}, {u"C", 0},  {u"L", 1},  {u"Lb", 2}, {u"Ls", 3},
                             {u"R", 4},      {u"Rb", 5}, {u"Rs", 6}, {u"Sw", 7}};

// The speaker index of a suffix, or -1.
int SpeakerIndex(const std::u16string& suffix) {
    for (const Speaker& s : kSpeakers) {
        if (suffix == s.suffix)
            return s.index;
    }
    return -1;
}

}  // namespace qvl_panel_vs_detail

CQvlPanelVS* CQvlPanelVS::Create() {
    auto* element = new (std::nothrow) CQvlPanelVS;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlPanelVS::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createPanelVirtualSpeaker));
}

bool CQvlPanelVS::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* panel = m_pSkinObject ? dynamic_cast<CPanelVirtualSpeaker*>(m_pSkinObject) : nullptr;
    if (!panel || value.empty())
        return false;
    const std::u16string& n = name;
    // Both background names must be tested before the general "Image." branch, which would look up
    // "Bg" as a speaker, get -1 and refuse it.
    if (n == u"Image.Bg")
        return qvl::Guarded([&] { panel->SetBarNormalSkin(qvl::SkinPath(value)); });
    if (n == u"Image.Bg.Disable")
        return qvl::Guarded([&] { panel->SetBarDisableSkin(qvl::SkinPath(value)); });
    if (n.compare(0, 6, u"Image.") == 0) {
        std::u16string suffix = n.substr(6);
        // "Image.Lb.Disable" leaves "Lb.Disable", 10 characters of which the last 8 match, so it
        // is cut to "Lb", index 2. A bare ".Disable" is not longer than 8, stays uncut and fails
        // the lookup.
        const bool disabled =
            suffix.size() > 8 && suffix.compare(suffix.size() - 8, 8, u".Disable") == 0;
        if (disabled)
            suffix.resize(suffix.size() - 8);
        const int index = qvl_panel_vs_detail::SpeakerIndex(suffix);
        if (index < 0)
            return false;
        return qvl::Guarded([&] {
            if (disabled)
                panel->SetItemDisableSkin(index, qvl::SkinPath(value));
            else
                panel->SetItemNormalSkin(index, qvl::SkinPath(value));
        });
    }
    if (n.compare(0, 8, u"Tooltip.") == 0) {
        const int index = qvl_panel_vs_detail::SpeakerIndex(n.substr(8));
        if (index < 0)
            return false;
        return qvl::Guarded(
            [&] { panel->SetItemTooltip(index, qvl::Translate(value).c_str()); });
    }
    return false;
}
