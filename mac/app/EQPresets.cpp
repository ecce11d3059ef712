/*
 * Keeps the equaliser's gain curves in one constant table and hands them out as a preset array, as
 * writes to the settings server and as menu items. The table's order ties these together: a
 * preset's position is its index in the array and the tag of its menu item, so reordering the rows
 * changes what a tag means.
 */
#include "mac/app/EQPresets.h"

namespace eq_presets_detail {
const CEQPreset kPresets[AppEQPresets::kPresetCount] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},       {"Rock", {-1, 1, 2, 3, -1, -1, 0, 0, 4, 4}},
    {"Techno", {-6, 4, 1, -1, -1, -2, 0, 0, 5, 5}}, {"Jazz", {0, 0, 0, 3, 3, 3, 0, 2, 4, 4}},
    {"Classic", {0, 6, 6, 0, 0, 0, 0, 0, 2, 2}},    {"Void", {-2, 0, 2, 1, 0, 0, 0, 0, -2, -5}},
    {"Metal", {-4, 0, 0, 0, 0, 0, 3, 0, 3, 1}},     {"Hip Hop", {-1, 4, 5, 1, -1, -1, 0, 0, 4, 4}},
};
}  // namespace eq_presets_detail

namespace AppEQPresets {

const CEQPreset& PresetAt(size_t index) {
    // An index of 8 or more, including a negative tag cast to size_t, gives Flat.
    return eq_presets_detail::kPresets[index < kPresetCount ? index : 0];
}

NSRef<CEQPresetArray> MakeArray() {
    using eq_presets_detail::kPresets;
    NSRef<CEQPresetArray> array = NSNew<CEQPresetArray>();
    array->InitWithPresets({&kPresets[0], &kPresets[1], &kPresets[2], &kPresets[3], &kPresets[4],
                            &kPresets[5], &kPresets[6], &kPresets[7], nullptr});
    return array;
}

int32_t WriteBands(CHvSetServer* server, const CEQPreset& preset) {
    // Without a server nothing is written, yet the result is 0, as after success.
    if (!server) {
        return 0;
    }
    int32_t first = 0;
    for (int band = 0; band < 8; ++band) {
        // A failed write does not stop the later bands. For Rock, band 0 writes gains[2] = 2 to
        // setting 95 and band 7 writes gains[9] = 4 to 102.
        const int32_t r =
            server->SetSetting_withFloatValue(kFirstBandSetting + band, preset.gains[2 + band]);
        if (r != 0 && first == 0) {
            first = r;
        }
    }
    return first;
}

bool AddMenuItems(NSMenu* mainMenu, const CEQPresetArray* presets, SEL action) {
    NSMenuItem* item = mainMenu ? mainMenu->itemWithTitle(NSSTR("EQ Presets")) : nullptr;
    NSMenu* sub = item ? item->submenu() : nullptr;
    if (!sub || !presets) {
        return false;
    }
    for (NSUInteger i = 0; i < presets->Size(); ++i) {
        const CEQPreset& p = presets->PresetAtIndex(i)->Preset();
        NSRef<NSMenuItem> added = sub->addItemWithTitle_action_keyEquivalent(
            NSString::stringWithUTF8String(p.name.c_str()), action, NSSTR(""));
        added->setTag(static_cast<NSInteger>(i));
    }
    return true;
}

}  // namespace AppEQPresets
