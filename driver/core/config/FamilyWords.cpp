/*
 * Chooses the feature, partner and record words of a device family and leaves them in the caller's
 * SFamilyWords. Each setter first clears the structure, so a word that a branch does not name
 * stays zero. The generic setter decides in stages: by quirk row when the product string read
 * failed, otherwise by the model found in the string, and for two models by vendor registers read
 * through the caller's callback. The other setters use only their arguments. FillFeatureRecord
 * later masks and places these words.
 */
#include "driver/core/config/FamilyWords.h"

namespace {
constexpr UCHAR kModel0bRequest = 2;
constexpr UCHAR kModel0cRequest = 0;
}  // namespace

NTSTATUS SetGenericFamilyWords(NTSTATUS StringStatus, const char* Text, ULONG Length,
                               EDeviceQuirk Quirk, PFN_READ_VENDOR_REGISTER ReadRegister,
                               PVOID Context, SFamilyWords* Words) {
    if (!Words)
        return STATUS_INVALID_PARAMETER;
    *Words = {};
    // Without a product string no model can be looked up, so the quirk row alone decides. Other
    // rows get the string's own failure status back, with the words already zeroed.
    if (!NT_SUCCESS(StringStatus)) {
        if (Quirk == QuirkQ1) {
            Words->FeatureWord = 0x24;
            return STATUS_SUCCESS;
        }
        if (Quirk == QuirkQ2) {
            Words->FeatureWord = 0x3C0264;
            Words->PartnerWord = 12;
            return STATUS_SUCCESS;
        }
        return StringStatus;
    }
    const EModelString model = FindModelString(Text, Length);
    if (model == Model0b) {
        UCHAR reg51 = 0;
        NTSTATUS status = ReadRegister ? ReadRegister(Context, kModel0bRequest, 0x51, &reg51)
                                       : STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(status))
            return status;
        // Another register value is no error: the call succeeds with zero words.
        if (reg51 == 0x1F) {
            Words->FeatureWord = 0x3E10A0;
            Words->RecordWord24 = 65;
            if (Quirk == QuirkQ3) {
                Words->FeatureWord = 0x3E00A5;
            } else if (Quirk == QuirkQ4) {
                Words->FeatureWord &= ~0x1000u;
            } else if (Quirk == QuirkQ5) {
                // Clears bit 12 and sets bit 2: 0x3E10A0 becomes 0x3E00A4. Row Q4 above only
                // clears the bit and ends at 0x3E00A0.
                Words->FeatureWord = (Words->FeatureWord & ~0x1000u) | 0x4;
                Words->RecordWord24 = 64;
            }
        }
    } else if (model == Model0c) {
        UCHAR reg1A = 0, reg20 = 0;
        if (!ReadRegister)
            return STATUS_UNSUCCESSFUL;
        NTSTATUS status = ReadRegister(Context, kModel0cRequest, 0x1A, &reg1A);
        if (!NT_SUCCESS(status))
            return status;
        status = ReadRegister(Context, kModel0cRequest, 0x20, &reg20);
        if (!NT_SUCCESS(status))
            return status;
        // The mask ignores bit 0 and the high nibble, so 0x19 gives 8 and 0x0F gives 14.
        const UCHAR r = reg1A & 0xE;
        if ((reg20 & 0x2) != 0 || (r != 8 && r != 14))
            return STATUS_UNSUCCESSFUL;
        Words->FeatureWord = 0x3E087;
        // The value 2 is kFeatureRecordAsioFlag; with r equal to 8 the word stays 0 and the flag
        // is clear.
        if (r == 14)
            Words->RecordWord24 = 2;
    }
    return STATUS_SUCCESS;
}

void SetVendor1FamilyWords(EDeviceQuirk Quirk, SFamilyWords* Words) {
    *Words = {};
    Words->FeatureWord = Quirk == QuirkQ6 ? 0x24 : 0xF;
}

void SetVendor2FamilyWords(SFamilyWords* Words) {
    *Words = {};
    Words->FeatureWord = 0x3FE02F;
    Words->PartnerWord = 12;
}

void SetHeadphoneFamilyWords(EDeviceQuirk Quirk, ULONG Version, SFamilyWords* Words) {
    *Words = {};
    if (Version == 2) {
        Words->FeatureWord = 0x20006;
        Words->PartnerWord = 8;
    } else if (Quirk == QuirkQ7) {
        Words->FeatureWord = 0x3E0084;
        Words->RecordWord24 = 65;
    } else {
        Words->FeatureWord = 0x3E1084;
        Words->RecordWord24 = 64;
    }
}
