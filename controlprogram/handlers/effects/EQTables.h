// The equaliser's own name tables and its twelve built-in curves. The tables the handler
// sources share (endpoint kinds, the description-file field names, the text-box menu items)
// have their one definition in the core (DeviceKindTable.h, BaseHandler.cpp).
#pragma once

namespace eq_tables {

constexpr int kBandCount = 10;
constexpr int kPresetCount = 12;  // built-in curves
constexpr int kUserDefined = 12;  // the preset index of a user-defined curve
constexpr int kPresetButtonCount = 13;
constexpr int kLabelCount = 16;

// Band n (0 to 9): its property and its slider.
extern const char16_t* const kBandProperties[kBandCount];
extern const char16_t* const kBandSliders[kBandCount];
// The preset buttons; the position is the preset index, the last one the user-defined curve.
extern const char16_t* const kPresetButtons[kPresetButtonCount];
// The ten frequency labels of the bands, then the six scale labels.
extern const char16_t* const kLabels[kLabelCount];
// The band values of presets 0 to 11.
extern const float kPresetValues[kPresetCount][kBandCount];

}  // namespace eq_tables
