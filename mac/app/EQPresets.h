// The equaliser's eight presets, their menu under "EQ Presets" and how a preset reaches the
// eight bands (gains[2] to gains[9] to the 125 Hz to 16 kHz settings; gains[0] and gains[1] are
// kept but never applied).
#pragma once

#include <AppKit/AppKit.h>

#include "mac/app/uitools/EQPresetArray.h"
#include "mac/settings/link/HvSetServer.h"

namespace AppEQPresets {

inline constexpr int32_t kEQStateSetting = 92;
inline constexpr int32_t kFirstBandSetting = 95;  // 125 Hz; 102 is 16 kHz
inline constexpr size_t kPresetCount = 8;

// The presets in menu order (each one's index is its menu item's tag).
const CEQPreset& PresetAt(size_t index);
// A new array holding copies of the eight presets in order.
NSRef<CEQPresetArray> MakeArray();
// Writes gains[2] to gains[9] to settings 95 to 102 in order; the first failing write's
// result, else 0.
int32_t WriteBands(CHvSetServer* server, const CEQPreset& preset);
// Adds one item per preset (title the name, the action, no key, tag the index) to the
// submenu of the main menu's "EQ Presets" item; false when there is no such item.
bool AddMenuItems(NSMenu* mainMenu, const CEQPresetArray* presets, SEL action);

}  // namespace AppEQPresets
