/*
 * Copies preset records into wrapper objects and hands them out by position; once filled, the
 * array ignores further fills.
 */
#include "mac/app/uitools/EQPresetArray.h"

NS_DEFINE_CLASS(CEQPresetWrapper, NSObject, "CEQPresetWrapper")
NS_DEFINE_CLASS(CEQPresetArray, NSObject, "CEQPresetArray")

CEQPresetWrapper* CEQPresetWrapper::wrap(const CEQPreset* preset) {
    // A null record leaves the wrapper's present copy as it was.
    if (preset) {
        m_eqPreset.name = preset->name;
        m_eqPreset.gains = preset->gains;
    }
    return this;
}

CEQPresetArray* CEQPresetArray::InitWithPresets(std::initializer_list<const CEQPreset*> presets) {
    // After an empty list or a leading null, a later call can still fill the array.
    if (!m_array.empty()) {
        return this;  // built once
    }
    for (const CEQPreset* p : presets) {
        if (!p) {
            break;
        }
        NSRef<CEQPresetWrapper> w = NSNew<CEQPresetWrapper>();
        w->wrap(p);
        m_array.push_back(w);
    }
    return this;
}

CEQPresetWrapper* CEQPresetArray::PresetAtIndex(NSUInteger index) const {
    return index < m_array.size() ? m_array[index].get() : nullptr;
}
