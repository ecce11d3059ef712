/*
 * Checks USB descriptors in a raw configuration block before their fields are relied on.
 * ValidateConfiguration steps from one bLength to the next and takes the audio context and class
 * version from each valid interface descriptor. It passes both to ValidateDescriptor, because the
 * same class-specific subtype has a different layout in each. That function checks the bounds
 * first, then a minimum length from a table, and last the lengths that depend on counts inside the
 * descriptor, in CheckDerived. The order matters, as each stage makes the bytes read by the next
 * one readable.
 */
#include "driver/uac/DescriptorValidation.h"

namespace Uac {

namespace {

constexpr uint8_t kTypeConfiguration = 0x02;
constexpr uint8_t kTypeInterface = 0x04;
constexpr uint8_t kTypeEndpoint = 0x05;
constexpr uint8_t kTypeInterfaceAssociation = 0x0B;
constexpr uint8_t kTypeHid = 0x21;
constexpr uint8_t kTypeCsInterface = 0x24;
constexpr uint8_t kTypeCsEndpoint = 0x25;

// What a row checks beyond its minimum length.
enum class EDerived {
    None,
    Header10,       // 8 + bInCollection (byte 7)
    Pins4,          // bNrInPins at byte 4: base + p
    Pins6,          // bNrInPins at byte 6: base + p
    FeatureUnit10,  // bControlSize at byte 5, at least 1; 7 + bControlSize
    FeatureUnit20,  // (bLength - 6) a multiple of 4
    FormatType10,   // by bFormatType (byte 3): rates at byte 7 (I, III) or 8 (II)
    Hid,            // 6 + 3 x bNumDescriptors (byte 5)
};

// One class-specific layout, found by context, version, type and subtype together. minLength has
// to cover the count byte that the derived check reads, since CheckDerived indexes it without a
// test of its own; FormatType10 is the exception and tests its later byte itself.
struct SRow {
    EDescriptorContext context;
    // Must equal the interface's version for the row to apply. Subtype 0x07 in AudioControl, for
    // example, needs 13 bytes when false and 16 when true.
    bool uac20;
    uint8_t type;
    uint8_t subtype;  // class-specific rows only
    uint8_t minLength;
    EDerived derived;
    // Equals minLength in the pin rows, so a unit with no pins passes at its minimum and each pin
    // adds one byte. With base 10 and 2 pins, bLength must be at least 12.
    uint8_t base;  // the fixed part for the pin rows
};

// The first match wins, so a key should appear once. A combination with no row is accepted
// unchecked, so code that starts reading a new subtype needs a row here first.
constexpr SRow kRows[] = {
    // Audio Class 1.0, AudioControl interface.
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x01, 8, EDerived::Header10, 0},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x02, 12, EDerived::None, 0},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x03, 9, EDerived::None, 0},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x04, 10, EDerived::Pins4, 10},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x05, 6, EDerived::Pins4, 6},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x06, 8, EDerived::FeatureUnit10,
     0},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x07, 13, EDerived::Pins6, 13},
    {EDescriptorContext::AudioControl, false, kTypeCsInterface, 0x08, 13, EDerived::Pins6, 13},
    // Audio Class 1.0, AudioStreaming interface and endpoints.
    {EDescriptorContext::AudioStreaming, false, kTypeCsInterface, 0x01, 7, EDerived::None, 0},
    {EDescriptorContext::AudioStreaming, false, kTypeCsInterface, 0x02, 8, EDerived::FormatType10,
     0},
    {EDescriptorContext::AudioStreaming, false, kTypeCsInterface, 0x03, 5, EDerived::None, 0},
    {EDescriptorContext::AudioStreaming, false, kTypeCsEndpoint, 0x01, 7, EDerived::None, 0},
    // Audio Class 2.0, AudioControl interface.
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x01, 9, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x02, 17, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x03, 12, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x04, 13, EDerived::Pins4, 13},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x05, 7, EDerived::Pins4, 7},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x06, 10, EDerived::FeatureUnit20,
     0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x07, 16, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x08, 16, EDerived::Pins6, 16},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x09, 15, EDerived::Pins6, 15},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x0A, 8, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x0B, 7, EDerived::Pins4, 7},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x0C, 7, EDerived::None, 0},
    {EDescriptorContext::AudioControl, true, kTypeCsInterface, 0x0D, 8, EDerived::None, 0},
    // Audio Class 2.0, AudioStreaming interface and endpoints.
    {EDescriptorContext::AudioStreaming, true, kTypeCsInterface, 0x01, 16, EDerived::None, 0},
    {EDescriptorContext::AudioStreaming, true, kTypeCsInterface, 0x02, 6, EDerived::None, 0},
    {EDescriptorContext::AudioStreaming, true, kTypeCsEndpoint, 0x01, 8, EDerived::None, 0},
};

// Standard descriptors, in every context.
struct SStandardRow {
    uint8_t type;
    uint8_t minLength;
};
// Searched before the context is looked at, so these minimums also hold inside audio interfaces.
// ValidateConfiguration relies on the 9 bytes of the interface row when it reads bytes 5 to 7.
constexpr SStandardRow kStandardRows[] = {
    {kTypeConfiguration, 9},        {kTypeInterface, 9}, {kTypeEndpoint, 7},
    {kTypeInterfaceAssociation, 8}, {kTypeHid, 6},
};

// Expects length to have passed row.minLength already. Sums are done in size_t, so a large count
// cannot wrap round to a small requirement. A descriptor longer than needed passes, except in
// FeatureUnit20, where the remainder counts.
EDescriptorFault CheckDerived(const SRow& row, const uint8_t* d, size_t length) {
    switch (row.derived) {
        case EDerived::None:
            return EDescriptorFault::None;
        case EDerived::Header10:
            return length < size_t{8} + d[7] ? EDescriptorFault::InterfaceCountPastLength
                                             : EDescriptorFault::None;
        case EDerived::Pins4:
            return length < size_t{row.base} + d[4] ? EDescriptorFault::PinsPastLength
                                                    : EDescriptorFault::None;
        case EDerived::Pins6:
            return length < size_t{row.base} + d[6] ? EDescriptorFault::PinsPastLength
                                                    : EDescriptorFault::None;
        case EDerived::FeatureUnit10:
            if (d[5] == 0) {
                return EDescriptorFault::BadControlSize;
            }
            return length < size_t{7} + d[5] ? EDescriptorFault::TooShort : EDescriptorFault::None;
        case EDerived::FeatureUnit20:
            // The row's minimum of 10 keeps the subtraction from wrapping. A length of 14 leaves 8
            // bytes, two whole words; 12 leaves 6 and is refused.
            return (length - 6) % 4 != 0 ? EDescriptorFault::ControlsNotWhole
                                         : EDescriptorFault::None;
        case EDerived::FormatType10: {
            // Type II carries wMaxBitRate and wSamplesPerFrame before its rates.
            const size_t at = d[3] == 2 ? 8 : 7;
            // The row guarantees 8 bytes, enough for the count at byte 7 but not for the one at
            // byte 8, so type II needs this test before d[at] is read.
            if (length < at + 1) {
                return EDescriptorFault::TooShort;
            }
            const size_t rates = d[at];
            const size_t need = at + 1 + (rates == 0 ? 6 : 3 * rates);
            return length < need ? EDescriptorFault::RatesPastLength : EDescriptorFault::None;
        }
        case EDerived::Hid:
            return length < size_t{6} + 3 * size_t{d[5]}
                       ? EDescriptorFault::HidDescriptorsPastLength
                       : EDescriptorFault::None;
    }
    return EDescriptorFault::None;
}

}  // namespace

// Returns string literals, so the caller must not free them. The last return covers a value
// outside the enumeration.
const char* DescriptorFaultText(EDescriptorFault fault) {
    switch (fault) {
        case EDescriptorFault::None:
            return "valid";
        case EDescriptorFault::PastEnd:
            return "offset past the end of the configuration";
        case EDescriptorFault::ZeroLength:
            return "bLength 0";
        case EDescriptorFault::BelowHeader:
            return "bLength below the descriptor header";
        case EDescriptorFault::RunsPastEnd:
            return "bLength runs past the end of the configuration";
        case EDescriptorFault::TooShort:
            return "shorter than its type's minimum length";
        case EDescriptorFault::BadControlSize:
            return "bControlSize 0";
        case EDescriptorFault::PinsPastLength:
            return "bNrInPins past bLength";
        case EDescriptorFault::RatesPastLength:
            return "sampling frequencies past bLength";
        case EDescriptorFault::ControlsNotWhole:
            return "controls not whole 4-byte words";
        case EDescriptorFault::InterfaceCountPastLength:
            return "bInCollection past bLength";
        case EDescriptorFault::HidDescriptorsPastLength:
            return "bNumDescriptors past bLength";
    }
    return "invalid";
}

SDescriptorVerdict ValidateDescriptor(std::span<const uint8_t> config, size_t offset,
                                      EDescriptorContext context, bool uac20) {
    // Both bLength and the type byte must be present. Testing the offset first keeps the
    // subtraction from wrapping.
    if (offset >= config.size() || config.size() - offset < 2) {
        return {EDescriptorFault::PastEnd};
    }
    const uint8_t* d = config.data() + offset;
    const size_t length = d[0];
    if (length == 0) {
        return {EDescriptorFault::ZeroLength};
    }
    if (length < 2) {
        return {EDescriptorFault::BelowHeader};
    }
    // Past this point every byte below length lies inside config, so later checks need only
    // compare against length.
    if (length > config.size() - offset) {
        return {EDescriptorFault::RunsPastEnd};
    }
    const uint8_t type = d[1];
    for (const SStandardRow& row : kStandardRows) {
        if (row.type == type) {
            if (length < row.minLength) {
                return {EDescriptorFault::TooShort};
            }
            if (type == kTypeHid) {
                // Only the derived kind matters to CheckDerived here; the other fields just fill
                // the row. The standard table has already ensured 6 bytes, so the count at byte 5
                // is readable.
                const SRow hid{context, uac20, kTypeHid, 0, 6, EDerived::Hid, 0};
                return {CheckDerived(hid, d, length)};
            }
            return {};
        }
    }
    // Types outside the tables pass on bounds alone, as do class-specific ones outside an audio
    // interface, where their layout is unknown.
    if (context == EDescriptorContext::Standard ||
        (type != kTypeCsInterface && type != kTypeCsEndpoint)) {
        return {};
    }
    // Every class-specific descriptor has its subtype at byte 2.
    if (length < 3) {
        return {EDescriptorFault::TooShort};
    }
    for (const SRow& row : kRows) {
        if (row.context == context && row.uac20 == uac20 && row.type == type &&
            row.subtype == d[2]) {
            if (length < row.minLength) {
                return {EDescriptorFault::TooShort};
            }
            return {CheckDerived(row, d, length)};
        }
    }
    return {};  // a subtype no walk reads
}

// Returns the first fault with its offset, while the visitor is shown every descriptor reached,
// faulty ones included, and so must look at the verdict before reading fields. An empty
// configuration makes no visits and returns the default verdict.
SConfigurationVerdict ValidateConfiguration(std::span<const uint8_t> config,
                                            DescriptorVisitor visit, void* visitContext) {
    EDescriptorContext context = EDescriptorContext::Standard;
    bool uac20 = false;
    SConfigurationVerdict first;
    size_t offset = 0;
    while (offset < config.size()) {
        const SDescriptorVerdict v = ValidateDescriptor(config, offset, context, uac20);
        // Validity is tested first because it also proves that the type byte exists. A faulty
        // interface descriptor leaves the previous context in force.
        if (v.IsValid() && config[offset + 1] == kTypeInterface) {
            const uint8_t* d = config.data() + offset;
            // Class 1 is audio; subclass 1 is control and 2 is streaming. The context lasts until
            // the next valid interface descriptor, so the endpoints that follow are judged by it.
            // It is set before the visit, so the visitor sees an interface with its own context.
            context = d[5] != 1   ? EDescriptorContext::Standard
                      : d[6] == 1 ? EDescriptorContext::AudioControl
                      : d[6] == 2 ? EDescriptorContext::AudioStreaming
                                  : EDescriptorContext::Standard;
            uac20 = d[7] == 0x20;
        }
        if (visit != nullptr) {
            visit(visitContext, offset, context, uac20, v);
        }
        if (!v.IsValid() && first.verdict.IsValid()) {
            first = {v, offset};
        }
        // A single trailing byte has no type byte and counts as length 0, which ends the walk
        // after its fault is recorded.
        const size_t length = offset + 1 < config.size() ? config[offset] : 0;
        // A length of 0 would loop for ever, and one past the end leaves no next descriptor to
        // find. Other faults, such as too many pins, keep a usable bLength, so the walk goes on
        // after them.
        if (length < 2 || length > config.size() - offset) {
            break;  // nothing further can be found
        }
        offset += length;
    }
    return first;
}

}  // namespace Uac
