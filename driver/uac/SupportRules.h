// The decision of start or refusal: the first rule a configuration breaks, in the order the start
// meets them (the model text, then the control walk, the streaming walk and the stream engines'
// subdevices), and the rules that refuse a stream when it opens, per driver build. The driver's
// start applies it before its walks (driver/core, CUsbAudioFunction::SetStartDecision) and
// usb-headsets --dump prints it; the texts are driver/core/config/SupportRuleText.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <wdm.h>

#include "driver/core/config/SupportRuleText.h"

namespace Uac {

// The rule a class-specific AudioControl descriptor (already passed by the validation table)
// breaks; None for the subtypes the walk of that class builds or skips.
ESupportRule ControlDescriptorRule(const uint8_t* descriptor, bool uac20);

enum class EDriverBuild { Legacy, Win8 };

#if defined(HX_WIN8)
constexpr EDriverBuild kThisBuild = EDriverBuild::Win8;
#else
constexpr EDriverBuild kThisBuild = EDriverBuild::Legacy;
#endif

// Whether the device has its model text (string descriptor 0x50 or 0x32).
enum class EModelText { Present, Absent };

// What the start knows of the device besides its configuration.
struct SStartFacts {
    EModelText eModelText = EModelText::Present;
    bool bQuirkExempt = false;      // quirk devices Q1 and Q2 start without the model text
    bool bHeadphoneFamily = false;  // its render formats are 8-channel whatever the descriptors
};

constexpr size_t kMaxStreamVerdicts = 8;

struct SStartDecision {
    // The first rule that stops the start; None when the device starts.
    SSupportVerdict start;
    // That rule follows from the device's answers (a clock's RANGE, the type and jacks of its
    // terminals) as a device answers that does what its descriptors declare: the walks meet it
    // and say so themselves; the others are decided from the descriptors alone.
    bool bFromAnswers = false;
    // The status the walk ends with at that rule.
    NTSTATUS status = STATUS_SUCCESS;
    // A started device's streams that the build refuses when they open, in interface order.
    SSupportVerdict streams[kMaxStreamVerdicts];
    size_t streamCount = 0;
};

// The decision on a configuration (its validation verdict aside: a descriptor the validation
// table refuses is a rule of the walk that meets it).
SStartDecision DecideStart(std::span<const uint8_t> config, const SStartFacts& facts,
                           EDriverBuild build);

}  // namespace Uac
