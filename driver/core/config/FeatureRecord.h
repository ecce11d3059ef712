// The 32-byte feature record that describes one stream to user mode: the family's words,
// masked and placed by the family's record rule.
#pragma once

#include <wdm.h>

#include "driver/core/config/DeviceConfiguration.h"

// The words a device family sets while it starts.
struct SFamilyWords {
    ULONG FeatureWord;   // record byte 0
    ULONG PartnerWord;   // record byte 16
    ULONG RecordWord24;  // record byte 24; bit 0x02 marks a stream that can serve the ASIO path
};

enum EFeatureRecordRule : ULONG {
    FeatureRuleGeneric,       // Audio Class 1.0 families
    FeatureRuleAudioClass20,  // the Audio Class 2.0 family
};

constexpr ULONG kFeatureRecordSize = 32;
constexpr ULONG kFeatureRecordFeatureOffset = 0;
constexpr ULONG kFeatureRecordPartnerOffset = 16;
constexpr ULONG kFeatureRecordWord24Offset = 24;
constexpr ULONG kFeatureRecordAsioFlag = 0x02;

// Fills Record32 for a stream of the given direction (1 = capture) and stream type; words not
// set by the rule are zero. StreamEngineCount is the function's number of stream engines.
// STATUS_UNSUCCESSFUL for a null record.
NTSTATUS FillFeatureRecord(EFeatureRecordRule Rule, EDeviceQuirk Quirk, const SFamilyWords& Words,
                           ULONG StreamEngineCount, ULONG Direction, ULONG Type, PVOID Record32);

// Whether a record marks its stream as one that can serve the ASIO path.
bool FeatureRecordHasAsioFlag(const void* Record32);
