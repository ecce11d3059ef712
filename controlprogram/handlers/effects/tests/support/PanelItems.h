// Items for the combo boxes of the fixture panels, for a layout load that leaves a combo box
// without the items its markup lists.
#pragma once

#include <string>
#include <vector>

#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

namespace effect_test {

inline void FillComboIfEmpty(CxSkinCtrl* control, const std::vector<std::u16string>& items) {
    auto* combo = dynamic_cast<IxSkinComboBox*>(control);
    if (!combo || combo->GetCount() > 0)
        return;
    for (const std::u16string& item : items)
        combo->AddString(item);
}

inline void FillComboIfEmpty(CxSkinCtrl* control, int count) {
    std::vector<std::u16string> items;
    for (int i = 0; i < count; ++i) {
        std::string n = "Item " + std::to_string(i + 1);
        items.emplace_back(n.begin(), n.end());
    }
    FillComboIfEmpty(control, items);
}

}  // namespace effect_test
