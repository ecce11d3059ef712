// The rules by which the driver refuses a device or one of its streams, as one table of texts.
// The start's decision (driver/uac/SupportRules.h) and every place where the start or a stream's
// open stops print their refusal through it, and usb-headsets --dump prints the same lines.
// A line names its place, then the rule: "string descriptor 0x50: ...", "interface N: ..." or
// "interface N, entity M: ...".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Uac {

enum class ESupportRule {
    None,
    // Rules of the start, in the order the start meets them.
    NoModelText,          // a 1.0 device without string 0x50 or 0x32
    DescriptorFault,      // a descriptor the validation table refuses (value: its byte offset)
    ProcessingUnit,       // Audio Class 1.0 subtype 7, 2.0 subtype 8
    ExtensionUnit10,      // Audio Class 1.0 subtype 8 (2.0 extension units are summed through)
    EffectUnit,           // 2.0 subtype 7
    ClockSelector,        // 2.0 subtype 0x0B
    ClockMultiplier,      // 2.0 subtype 0x0C
    RateConverter,        // 2.0 subtype 0x0D
    UnknownSubtype,       // any other AudioControl subtype (value: the subtype)
    ClockWithoutRates,    // a 2.0 clock source whose rates cannot be read
    UnknownSource,        // a unit or terminal names a source the interface lacks (value: it)
    UnknownTerminal,      // a streaming interface links a terminal the control interface lacks
    LinkNotTerminal,      // a streaming interface links a unit
    UnknownClock,         // a 2.0 terminal names a clock source the interface lacks (value)
    FormatBeforeGeneral,  // a format type descriptor before the interface's AS_GENERAL
    FormatType,           // a format type other than I and III (value: the type)
    RateRange,            // a 1.0 continuous range holding no rate of the table (value: lower)
    RenderPathUnreached,  // no output terminal is reached from the render stream's terminal
    NoFormat,             // a streaming interface without a format the stream engine carries
    StereoOnlyStream,     // a headphone-type render stream without a 2-channel format
    StartStopped,         // any other stop of the start (value: the status)
    // Rules of a stream's open.
    RenderRate,          // the legacy build's render output (value: the rate)
    RenderChannels,      // the legacy build's render output (value: the channels)
    CaptureRateControl,  // a 1.0 capture endpoint refuses SET_CUR of its rate
};

// Whether the rule is one of a stream's open rather than of the start.
bool IsStreamRule(ESupportRule rule);

enum class ESupportPlace {
    String,           // a string descriptor
    Interface,        // an interface
    InterfaceEntity,  // an entity of a control interface, or the terminal a streaming one links
};

struct SSupportVerdict {
    ESupportRule eRule = ESupportRule::None;
    ESupportPlace ePlace = ESupportPlace::Interface;
    uint32_t stringIndex = 0;
    uint32_t interfaceNumber = 0;
    uint32_t entity = 0;
    uint32_t value = 0;
    const char* detail = nullptr;  // a static text that completes the rule (a fault's reason)
    bool IsSupported() const { return eRule == ESupportRule::None; }
};

// The verdicts with their places filled in.
SSupportVerdict StringVerdict(ESupportRule rule, uint32_t stringIndex);
SSupportVerdict InterfaceVerdict(ESupportRule rule, uint32_t interfaceNumber, uint32_t value = 0);
SSupportVerdict EntityVerdict(ESupportRule rule, uint32_t interfaceNumber, uint32_t entity,
                              uint32_t value = 0);

// The rule in plain words into `text` (always terminated); `value` fills its number where it
// has one.
void SupportRuleText(ESupportRule rule, uint32_t value, char* text, size_t capacity);
// "<place>: <the rule>" into `text` (always terminated).
void FormatSupportVerdict(const SSupportVerdict& verdict, char* text, size_t capacity);
constexpr size_t kSupportTextCapacity = 256;

// Prints the verdict's line through the debug output (nothing for a supported one).
void ReportRefusal(const SSupportVerdict& verdict);
// How many refusal lines the driver has printed: a start that stopped without adding one says
// where it stopped instead.
unsigned long RefusalsReported();

// The legacy build's render output: 2, 4, 6 or 8 channels at 8000, 44100, 48000, 88200, 96000,
// 176400 or 192000 Hz.
bool RenderChannelsAllowed(uint32_t channels);
bool RenderRateAllowed(uint32_t rate);

}  // namespace Uac
