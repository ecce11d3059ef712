// What the driver runs and what it refuses, as one table: the control walks ask it whether they
// build an entity, start and the render output ask it why they refused, and the descriptor
// validator (usb-headsets --dump) gives the same verdict, so that the three cannot disagree.
// Every text reads "interface N, entity M: <the rule>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Uac {

enum class ESupportRule {
    None,
    ProcessingUnit,      // Audio Class 1.0 subtype 7, 2.0 subtype 8
    ExtensionUnit10,     // Audio Class 1.0 subtype 8 (2.0 extension units are summed through)
    EffectUnit,          // 2.0 subtype 7
    ClockSelector,       // 2.0 subtype 0x0B
    ClockMultiplier,     // 2.0 subtype 0x0C
    RateConverter,       // 2.0 subtype 0x0D
    UnknownSubtype,      // any other AudioControl subtype (value: the subtype)
    RenderChannels,      // no render format of 2, 4, 6 or 8 channels (value: channels seen)
    RenderRate,          // no render rate of the render output's list (value: a rate seen)
    NoModelText,         // a 1.0 device without string 0x50 or 0x32
    CaptureRateControl,  // a 1.0 capture endpoint without the sampling frequency control
};

// The rule in plain words into `text` (always terminated); `value` fills its number where it
// has one.
void SupportRuleText(ESupportRule rule, uint32_t value, char* text, size_t capacity);

// The rule a class-specific AudioControl descriptor (already passed by the validation table)
// breaks; None for the subtypes the walk of that class builds or skips.
ESupportRule ControlDescriptorRule(const uint8_t* descriptor, bool uac20);

// The render output's formats: 2, 4, 6 or 8 channels at 8000, 44100, 48000, 88200, 96000,
// 176400 or 192000 Hz.
bool RenderChannelsAllowed(uint32_t channels);
bool RenderRateAllowed(uint32_t rate);

struct SSupportVerdict {
    ESupportRule eRule = ESupportRule::None;
    uint32_t interfaceNumber = 0;
    uint32_t entity = 0;  // unit or terminal id; the terminal link for a streaming interface
    uint32_t value = 0;
    bool IsSupported() const { return eRule == ESupportRule::None; }
};
// "interface N, entity M: <the rule>" into `text` (always terminated).
void FormatSupportVerdict(const SSupportVerdict& verdict, char* text, size_t capacity);
constexpr size_t kSupportTextCapacity = 192;

// Whether the device has its model text (string descriptor 0x50 or 0x32).
enum class EModelText { Unknown, Present, Absent };

// The first rule a configuration breaks, in the order start meets them: the control
// interface's entities, then the render and capture streaming interfaces.
SSupportVerdict CheckSupport(std::span<const uint8_t> config, EModelText modelText);

// Prints the verdict's line through the debug output (the driver's refusals).
void ReportRefusal(const SSupportVerdict& verdict);

}  // namespace Uac
