/*
 * Builds the 32-byte record of one stream from its family's words. FillFeatureRecord clears the
 * record and then hands it to one of two rules, which write words at fixed offsets or return early
 * and leave zeros. The generic rule mostly copies the family words, while the Audio Class 2.0 rule
 * masks them by direction and stream type. FeatureRecordHasAsioFlag reads back one bit of the
 * finished record.
 */
#include "driver/core/config/FeatureRecord.h"

#include <cstring>

#include "driver/core/config/StreamTypeNames.h"

namespace {

void PutRecordWord(UCHAR* record, ULONG offset, ULONG value) {
    std::memcpy(record + offset, &value, sizeof value);
}

void FillGenericRecord(EDeviceQuirk quirk, const SFamilyWords& words, ULONG direction, ULONG type,
                       UCHAR* record) {
    // This row gets no partner word; it stays zero from the clearing in FillFeatureRecord.
    if (quirk == QuirkQ8) {
        ULONG feature = words.FeatureWord;
        if (direction == 1 && type == StreamTypeMic)
            feature |= 0x800000;
        PutRecordWord(record, kFeatureRecordFeatureOffset, feature);
        PutRecordWord(record, kFeatureRecordWord24Offset, words.RecordWord24);
        return;
    }
    if (type == StreamTypeSpdif)
        return;
    PutRecordWord(record, kFeatureRecordFeatureOffset, words.FeatureWord);
    PutRecordWord(record, kFeatureRecordPartnerOffset, words.PartnerWord);
    PutRecordWord(record, kFeatureRecordWord24Offset, words.RecordWord24);
}

void FillAudioClass20Record(EDeviceQuirk quirk, const SFamilyWords& words, ULONG engineCount,
                            ULONG direction, ULONG type, UCHAR* record) {
    // The family words are not used for this row. The value 3 includes bit 0x02, so its Hp stream
    // carries the ASIO flag.
    if (quirk == QuirkQ9) {
        if (type == StreamTypeHp) {
            PutRecordWord(record, kFeatureRecordFeatureOffset, 0x603F);
            PutRecordWord(record, kFeatureRecordWord24Offset, 3);
        } else if (type == StreamTypeMic) {
            PutRecordWord(record, kFeatureRecordFeatureOffset, 0x29000);
        }
        return;
    }
    if (direction == 1) {
        if (type == StreamTypeSpdif)
            return;
        if (type == StreamTypeMic || type == StreamTypeFMic || type == StreamTypeRec)
            PutRecordWord(record, kFeatureRecordFeatureOffset, words.FeatureWord & 0x28000);
        // 18 is 0x12 and includes bit 0x02, so capture streams reaching this line carry the ASIO
        // flag whatever the family's words say.
        PutRecordWord(record, kFeatureRecordWord24Offset, 18);
        return;
    }
    if (type == StreamTypeSpdif) {
        if (engineCount == 1)
            PutRecordWord(record, kFeatureRecordWord24Offset, words.RecordWord24);
        return;
    }
    // The mask drops bits 8 to 12 and those above 21: 0x3E10A0 would become 0x3E00A0.
    PutRecordWord(record, kFeatureRecordFeatureOffset, words.FeatureWord & 0x3FE0FF);
    PutRecordWord(record, kFeatureRecordWord24Offset, words.RecordWord24);
}

}  // namespace

NTSTATUS FillFeatureRecord(EFeatureRecordRule Rule, EDeviceQuirk Quirk, const SFamilyWords& Words,
                           ULONG StreamEngineCount, ULONG Direction, ULONG Type, PVOID Record32) {
    if (!Record32)
        return STATUS_UNSUCCESSFUL;
    auto* record = static_cast<UCHAR*>(Record32);
    // Must come before the rules, because they write only some words and may return without
    // writing.
    std::memset(record, 0, kFeatureRecordSize);
    if (Rule == FeatureRuleAudioClass20)
        FillAudioClass20Record(Quirk, Words, StreamEngineCount, Direction, Type, record);
    else
        FillGenericRecord(Quirk, Words, Direction, Type, record);
    return STATUS_SUCCESS;
}

bool FeatureRecordHasAsioFlag(const void* Record32) {
    return Record32 && (static_cast<const UCHAR*>(Record32)[kFeatureRecordWord24Offset] &
                        kFeatureRecordAsioFlag) != 0;
}
