// The stream type codes that stream engines report and the names their subdevices take.
#pragma once

#include <wdm.h>

enum : ULONG {
    StreamTypeStream = 0,
    StreamTypeSpk = 1,
    StreamTypeHp = 2,
    StreamTypeSpdif = 3,
    StreamTypeMic = 7,
    StreamTypeFMic = 11,
    StreamTypeHeadSet = 14,
    StreamTypeFhp = 17,
    StreamTypeRec = 18,
    StreamTypeCount = 19,
};

inline constexpr const char* kStreamTypeNames[StreamTypeCount] = {
    "Stream",  "SPK",          "HP",        "SPDIF", "HDMI", "DisplayPort", "Line",
    "Mic",     "Aux",          "CD",        "Video", "FMic", "Telephone",   "HandSet",
    "HeadSet", "Speakerphone", "StereoMix", "FHP",   "Rec"};

// The name of a stream type; null for a code outside the table.
inline const char* StreamTypeName(ULONG Type) {
    return Type < StreamTypeCount ? kStreamTypeNames[Type] : nullptr;
}
