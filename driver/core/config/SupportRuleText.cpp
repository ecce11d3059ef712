/*
 * Turns support verdicts into readable text and reports refusals to the debugger. The verdict
 * builders record a rule and the place where it applies, FormatSupportVerdict joins that place
 * with the rule's sentence from SupportRuleText, and ReportRefusal prints the result and counts
 * it. Text goes into buffers given by the caller or held on the stack, so the refusal counter is
 * the only state that changes. The remaining functions are plain checks on rules, channel counts
 * and rates.
 */
#include "driver/core/config/SupportRuleText.h"

#include <wdk/dbg.h>
#include <wdm.h>

namespace Uac {

namespace support_rule_text_detail {

// The text is used as a format string with the value as its single argument. A row may therefore
// hold at most one integer conversion, and a literal percent sign would have to be doubled.
struct SRuleRow {
    ESupportRule eRule;
    const char* text;  // may hold one %u for the value
};

// Searched by rule, so the order of the rows does not matter. A rule without a row is still
// reported, by its number.
constexpr SRuleRow kRules[] = {
    {ESupportRule::None, "supported"},
    {ESupportRule::NoModelText,
     "no model text (string descriptor 0x50 or 0x32); an Audio Class 1.0 device does not start "
     "without it unless it is quirk device Q1 or Q2"},
    {ESupportRule::DescriptorFault,
     "the descriptor at byte %u breaks the layout of its kind; the walk stops there"},
    {ESupportRule::ProcessingUnit, "a processing unit; the driver builds no processing units"},
    {ESupportRule::ExtensionUnit10,
     "an Audio Class 1.0 extension unit; the driver builds terminals, mixer, selector and "
     "feature units only"},
    {ESupportRule::EffectUnit, "an effect unit; the driver builds no effect units"},
    {ESupportRule::ClockSelector,
     "a clock selector; the driver takes clock sources that the terminals name directly"},
    {ESupportRule::ClockMultiplier, "a clock multiplier; the driver takes clock sources only"},
    {ESupportRule::RateConverter, "a sample rate converter unit; the driver builds none"},
    {ESupportRule::UnknownSubtype,
     "an AudioControl descriptor of subtype %u the driver does not know"},
    {ESupportRule::ClockWithoutRates,
     "a clock source without a readable sampling frequency control; the driver takes a "
     "clock's rates from its RANGE"},
    {ESupportRule::UnknownSource, "it names source %u, which the control interface does not have"},
    {ESupportRule::UnknownTerminal,
     "the streaming interface links a terminal the first control interface does not have; "
     "the driver takes the first audio function only"},
    {ESupportRule::LinkNotTerminal,
     "the streaming interface links a unit; a stream links an input or an output terminal"},
    {ESupportRule::UnknownClock,
     "the terminal names clock source %u, which the control interface does not have"},
    {ESupportRule::FormatBeforeGeneral,
     "a format type descriptor before the interface's AS_GENERAL descriptor"},
    {ESupportRule::FormatType, "a format of type %u; the driver takes format types I and III"},
    {ESupportRule::RateRange,
     "a continuous sampling frequency range from %u Hz without a rate of the driver's table "
     "(8000 to 96000 Hz)"},
    {ESupportRule::RenderPathUnreached,
     "no output terminal is reached from the render stream's terminal; a render stream plays "
     "into an output terminal of a speaker, headphone or other output type"},
    {ESupportRule::NoFormat,
     "no format the stream carries (1 to 8 channels of 2 to 4 bytes); the stream has no pin "
     "format"},
    {ESupportRule::StereoOnlyStream,
     "a render interface of %u channel(s) behind a headphone, headset or S/PDIF terminal; such "
     "a stream offers only its 2-channel formats"},
    {ESupportRule::StartStopped,
     "the start stopped here with status 0x%08X; the device did not answer as its descriptors "
     "say, or memory ran short"},
    {ESupportRule::RenderRate,
     "a render rate of %u Hz; the legacy build's render output takes 8000, 44100, 48000, 88200, "
     "96000, 176400 or 192000 Hz"},
    {ESupportRule::RenderChannels,
     "a render output of %u channel(s); the legacy build's render output takes 2, 4, 6 or 8 "
     "channels"},
    {ESupportRule::CaptureRateControl,
     "a capture endpoint without the sampling frequency control; a capture stream cannot be "
     "configured when SET_CUR of the rate is refused"},
};

// The same rates are spelled out in the RenderRate text above, so a change here needs one there
// too. The channel counts in RenderChannelsAllowed and the RenderChannels text are paired in the
// same way.
constexpr uint32_t kRenderRates[] = {8000, 44100, 48000, 88200, 96000, 176400, 192000};

// Counts the refusals printed by ReportRefusal and is not reset here.
volatile LONG g_Reported = 0;

}  // namespace support_rule_text_detail

using namespace support_rule_text_detail;

bool IsStreamRule(ESupportRule rule) {
    return rule == ESupportRule::RenderRate || rule == ESupportRule::RenderChannels ||
           rule == ESupportRule::CaptureRateControl;
}

// Sets only the fields that the String place prints. The optional detail is left to the caller, as
// in the other builders.
SSupportVerdict StringVerdict(ESupportRule rule, uint32_t stringIndex) {
    SSupportVerdict v;
    v.eRule = rule;
    v.ePlace = ESupportPlace::String;
    v.stringIndex = stringIndex;
    return v;
}

SSupportVerdict InterfaceVerdict(ESupportRule rule, uint32_t interfaceNumber, uint32_t value) {
    SSupportVerdict v;
    v.eRule = rule;
    v.ePlace = ESupportPlace::Interface;
    v.interfaceNumber = interfaceNumber;
    v.value = value;
    return v;
}

SSupportVerdict EntityVerdict(ESupportRule rule, uint32_t interfaceNumber, uint32_t entity,
                              uint32_t value) {
    SSupportVerdict v = InterfaceVerdict(rule, interfaceNumber, value);
    // Has to follow the call above, which sets the place to Interface; otherwise the entity would
    // be left out of the text.
    v.ePlace = ESupportPlace::InterfaceEntity;
    v.entity = entity;
    return v;
}

void SupportRuleText(ESupportRule rule, uint32_t value, char* text, size_t capacity) {
    if (!text || capacity == 0)
        return;
    for (const SRuleRow& row : kRules) {
        if (row.eRule == rule) {
            // Rows without a conversion ignore the extra argument. _snprintf writes no terminator
            // when the text fills the buffer, so the last byte is set by hand and a long text is
            // cut off.
            _snprintf(text, capacity, row.text, value);
            text[capacity - 1] = 0;
            return;
        }
    }
    _snprintf(text, capacity, "rule %u", unsigned(rule));
    text[capacity - 1] = 0;
}

void FormatSupportVerdict(const SSupportVerdict& verdict, char* text, size_t capacity) {
    if (!text || capacity == 0)
        return;
    // The rule's sentence is completed first and then inserted through %s, so nothing in it is
    // read as a format again.
    char rule[kSupportTextCapacity] = {};
    SupportRuleText(verdict.eRule, verdict.value, rule, sizeof rule);
    // The detail adds brackets only when it is present. UnknownSource on interface 0, entity 5,
    // value 9 and detail "x" reads "interface 0, entity 5: it names source 9, which the control
    // interface does not have (x)".
    const char* open = verdict.detail ? " (" : "";
    const char* detail = verdict.detail ? verdict.detail : "";
    const char* close = verdict.detail ? ")" : "";
    switch (verdict.ePlace) {
        case ESupportPlace::String:
            _snprintf(text, capacity, "string descriptor 0x%02X: %s%s%s%s", verdict.stringIndex,
                      rule, open, detail, close);
            break;
        case ESupportPlace::Interface:
            _snprintf(text, capacity, "interface %u: %s%s%s%s", verdict.interfaceNumber, rule, open,
                      detail, close);
            break;
        case ESupportPlace::InterfaceEntity:
            _snprintf(text, capacity, "interface %u, entity %u: %s%s%s%s", verdict.interfaceNumber,
                      verdict.entity, rule, open, detail, close);
            break;
    }
    text[capacity - 1] = 0;
}

void ReportRefusal(const SSupportVerdict& verdict) {
    // Supported verdicts are neither printed nor counted, so a caller may pass in a verdict
    // without testing it first.
    if (verdict.IsSupported())
        return;
    char text[kSupportTextCapacity] = {};
    FormatSupportVerdict(verdict, text, sizeof text);
    // Interlocked, so reports from several threads at once are not lost from the count.
    InterlockedIncrement(&g_Reported);
    DbgPrint("%s\n", text);
}

unsigned long RefusalsReported() {
    // A snapshot; the count may rise as soon as it has been read.
    return static_cast<unsigned long>(g_Reported);
}

bool RenderChannelsAllowed(uint32_t channels) {
    return channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

bool RenderRateAllowed(uint32_t rate) {
    // Only exact matches count: 44100 passes, while 32000 is refused although it lies between
    // allowed rates.
    for (uint32_t r : kRenderRates)
        if (r == rate)
            return true;
    return false;
}

}  // namespace Uac
