// The equaliser presets as objects: a wrapper holding its own copy of one record, and an
// unchangeable array of wrappers.
#pragma once

#include <Foundation/Foundation.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

struct CEQPreset {
    std::string name;
    std::array<float, 10> gains{};  // dB, lowest band first
};

class CEQPresetWrapper : public NSObject {
    NS_CLASS(CEQPresetWrapper, NSObject)
public:
    CEQPresetWrapper() = default;
    // Keeps a copy of the record; answers the wrapper itself.
    CEQPresetWrapper* wrap(const CEQPreset* preset);
    const CEQPreset& Preset() const { return m_eqPreset; }

private:
    CEQPreset m_eqPreset;
};

class CEQPresetArray : public NSObject {
    NS_CLASS(CEQPresetArray, NSObject)
public:
    CEQPresetArray() = default;
    // The records up to the first null, each wrapped in order.
    CEQPresetArray* InitWithPresets(std::initializer_list<const CEQPreset*> presets);
    NSUInteger Size() const { return static_cast<NSUInteger>(m_array.size()); }
    // Null for an index at or beyond Size.
    CEQPresetWrapper* PresetAtIndex(NSUInteger index) const;

private:
    std::vector<NSRef<CEQPresetWrapper>> m_array;
};
