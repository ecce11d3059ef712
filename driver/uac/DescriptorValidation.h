// The one check every descriptor walk makes before it reads a descriptor: the device's bytes are
// outside input. One table row per standard descriptor type and per class-specific subtype of
// Audio Class 1.0 and 2.0, with its minimum length and a check of each length its fields imply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Uac {

enum class EDescriptorFault {
    None,
    PastEnd,                   // the offset or the two-byte header lies outside the configuration
    ZeroLength,                // bLength 0
    BelowHeader,               // bLength 1
    RunsPastEnd,               // bLength goes beyond the configuration
    TooShort,                  // below the row's minimum length
    BadControlSize,            // a feature unit's bControlSize of 0
    PinsPastLength,            // bNrInPins (and what follows them) beyond bLength
    RatesPastLength,           // 3 x bSamFreqType (or a continuous range) beyond bLength
    ControlsNotWhole,          // an Audio Class 2.0 feature unit's controls not whole 4-byte words
    InterfaceCountPastLength,  // a header's bInCollection beyond bLength
    HidDescriptorsPastLength,  // a HID descriptor's class descriptors beyond bLength
};

// The verdict's reason as text ("valid" for None).
const char* DescriptorFaultText(EDescriptorFault fault);

// Which class-specific descriptors a walk is in: the interface they follow decides what a
// subtype means.
enum class EDescriptorContext {
    Standard,        // outside audio interfaces: only the standard types are checked
    AudioControl,    // after an interface of class 1, subclass 1
    AudioStreaming,  // after an interface of class 1, subclass 2
};

struct SDescriptorVerdict {
    EDescriptorFault eFault = EDescriptorFault::None;
    bool IsValid() const { return eFault == EDescriptorFault::None; }
    const char* Reason() const { return DescriptorFaultText(eFault); }
};

// The descriptor at `offset` of a configuration of `config.size()` bytes, read as Audio Class
// 2.0 when `uac20` (the audio interface's bInterfaceProtocol 0x20), else 1.0.
SDescriptorVerdict ValidateDescriptor(std::span<const uint8_t> config, size_t offset,
                                      EDescriptorContext context, bool uac20);

// Walks a whole configuration, following the interfaces to know each descriptor's context.
// Returns the first invalid descriptor's verdict and offset (a zero-length or overlong one ends
// the walk), or a valid verdict. `visit`, when given, sees every descriptor with its verdict.
struct SConfigurationVerdict {
    SDescriptorVerdict verdict;
    size_t cbOffset = 0;  // of the first invalid descriptor
};
using DescriptorVisitor = void (*)(void* context, size_t offset, EDescriptorContext where,
                                   bool uac20, SDescriptorVerdict verdict);
SConfigurationVerdict ValidateConfiguration(std::span<const uint8_t> config,
                                            DescriptorVisitor visit = nullptr,
                                            void* visitContext = nullptr);

}  // namespace Uac
