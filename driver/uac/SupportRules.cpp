#include "driver/uac/SupportRules.h"

#include <wdk/dbg.h>

#include "driver/uac/DescriptorValidation.h"

namespace Uac {

namespace support_rules_detail {

struct SRuleRow {
    ESupportRule eRule;
    const char* text;  // may hold one %u for the value
};

constexpr SRuleRow kRules[] = {
    {ESupportRule::None, "supported"},
    {ESupportRule::ProcessingUnit, "a processing unit; the driver builds no processing units"},
    {ESupportRule::ExtensionUnit10,
     "an Audio Class 1.0 extension unit; the driver builds terminals, mixer, selector and "
     "feature units only"},
    {ESupportRule::EffectUnit, "an effect unit; the driver builds no effect units"},
    {ESupportRule::ClockSelector,
     "a clock selector; the driver takes one clock source that the terminals name directly"},
    {ESupportRule::ClockMultiplier, "a clock multiplier; the driver takes clock sources only"},
    {ESupportRule::RateConverter, "a sample rate converter unit; the driver builds none"},
    {ESupportRule::UnknownSubtype,
     "an AudioControl descriptor of subtype %u the driver does not know"},
    {ESupportRule::RenderChannels,
     "a render interface of %u channel(s); the render output takes 2, 4, 6 or 8 channels"},
    {ESupportRule::RenderRate,
     "a render rate of %u Hz; the legacy build's render output takes 8000, 44100, 48000, 88200, "
     "96000, 176400 or 192000 Hz"},
    {ESupportRule::NoModelText,
     "no model text (string descriptor 0x50 or 0x32); an Audio Class 1.0 device does not start "
     "without it unless it is quirk device Q1 or Q2"},
    {ESupportRule::CaptureRateControl,
     "a capture endpoint without the sampling frequency control; a capture stream cannot be "
     "configured when SET_CUR of the rate is refused"},
};

constexpr uint32_t kRenderRates[] = {8000, 44100, 48000, 88200, 96000, 176400, 192000};

uint32_t Rate24(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
}

// One streaming interface as start and open see it.
struct SStreaming {
    uint32_t number = 0;
    uint32_t terminal = 0;
    bool seen = false;
    bool render = false, capture = false;
    bool channelsOk = false, formatOk = false, rateControl = false;
    uint32_t firstChannels = 0, firstRate = 0;
    bool uac20 = false;
};

}  // namespace support_rules_detail

using namespace support_rules_detail;

void SupportRuleText(ESupportRule rule, uint32_t value, char* text, size_t capacity) {
    if (!text || capacity == 0)
        return;
    for (const SRuleRow& row : kRules) {
        if (row.eRule == rule) {
            _snprintf(text, capacity, row.text, value);
            return;
        }
    }
    _snprintf(text, capacity, "rule %u", unsigned(rule));
}

void FormatSupportVerdict(const SSupportVerdict& verdict, char* text, size_t capacity) {
    if (!text || capacity == 0)
        return;
    char rule[kSupportTextCapacity] = {};
    SupportRuleText(verdict.eRule, verdict.value, rule, sizeof rule);
    _snprintf(text, capacity, "interface %u, entity %u: %s", verdict.interfaceNumber,
              verdict.entity, rule);
}

ESupportRule ControlDescriptorRule(const uint8_t* d, bool uac20) {
    if (!d || d[1] != 0x24)
        return ESupportRule::None;
    const uint8_t subtype = d[2];
    if (!uac20) {
        switch (subtype) {
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x05:
            case 0x06:
                return ESupportRule::None;
            case 0x07:
                return ESupportRule::ProcessingUnit;
            case 0x08:
                return ESupportRule::ExtensionUnit10;
            default:
                return ESupportRule::UnknownSubtype;
        }
    }
    switch (subtype) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x09:
        case 0x0A:
            return ESupportRule::None;
        case 0x07:
            return ESupportRule::EffectUnit;
        case 0x08:
            return ESupportRule::ProcessingUnit;
        case 0x0B:
            return ESupportRule::ClockSelector;
        case 0x0C:
            return ESupportRule::ClockMultiplier;
        case 0x0D:
            return ESupportRule::RateConverter;
        default:
            return ESupportRule::UnknownSubtype;
    }
}

bool RenderChannelsAllowed(uint32_t channels) {
    return channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

bool RenderRateAllowed(uint32_t rate) {
    for (uint32_t r : kRenderRates)
        if (r == rate)
            return true;
    return false;
}

SSupportVerdict CheckSupport(std::span<const uint8_t> config, EModelText modelText) {
    SSupportVerdict verdict;
    constexpr size_t kMaxStreaming = 8;
    SStreaming streaming[kMaxStreaming] = {};
    size_t streamingCount = 0;
    SStreaming* current = nullptr;
    uint32_t number = 0;
    uint8_t cls = 0, subclass = 0;
    bool uac20 = false;
    bool controlSeen = false;
    bool controlDone = false;
    uint32_t alternateChannels = 0;
    bool alternateRateOk = false;
    uint32_t alternateFirstRate = 0;
    bool dataIn = false, dataOut = false;
    EDescriptorContext context = EDescriptorContext::Standard;
    for (size_t at = 0; at < config.size();) {
        if (!ValidateDescriptor(config, at, context, uac20).IsValid())
            break;  // the validator's own verdict says why
        const uint8_t* d = config.data() + at;
        at += d[0];
        if (d[1] == 0x04) {
            number = d[2];
            cls = d[5];
            subclass = d[6];
            uac20 = d[7] == 0x20;
            context = cls != 1        ? EDescriptorContext::Standard
                      : subclass == 1 ? EDescriptorContext::AudioControl
                      : subclass == 2 ? EDescriptorContext::AudioStreaming
                                      : EDescriptorContext::Standard;
            current = nullptr;
            alternateChannels = 0;
            alternateRateOk = false;
            alternateFirstRate = 0;
            dataIn = dataOut = false;
            if (cls == 1 && subclass == 1 && !controlSeen) {
                controlSeen = true;
                // The family is chosen before the walks; a 1.0 function reads its model text.
                if (!uac20 && modelText == EModelText::Absent) {
                    verdict.eRule = ESupportRule::NoModelText;
                    verdict.interfaceNumber = number;
                    return verdict;
                }
            } else if (cls == 1 && subclass == 1) {
                controlDone = true;
            }
            if (cls == 1 && subclass == 2) {
                for (size_t i = 0; i < streamingCount; ++i)
                    if (streaming[i].number == number)
                        current = &streaming[i];
                if (!current && streamingCount < kMaxStreaming) {
                    current = &streaming[streamingCount++];
                    current->number = number;
                    current->uac20 = uac20;
                }
            }
            continue;
        }
        if (cls != 1)
            continue;
        if (subclass == 1 && d[1] == 0x24 && !controlDone && d[0] >= 3) {
            const ESupportRule rule = ControlDescriptorRule(d, uac20);
            if (rule != ESupportRule::None) {
                verdict.eRule = rule;
                verdict.interfaceNumber = number;
                verdict.entity = d[0] >= 4 ? d[3] : 0;
                verdict.value = d[2];
                return verdict;
            }
            continue;
        }
        if (subclass != 2 || !current)
            continue;
        if (d[1] == 0x24 && d[2] == 0x01 && d[0] >= 4) {
            current->terminal = d[3];
            if (uac20 && d[0] >= 11)
                alternateChannels = d[10];
        } else if (d[1] == 0x24 && d[2] == 0x02 && d[0] >= 4 && d[3] == 1) {
            if (!uac20 && d[0] >= 8) {
                alternateChannels = d[4];
                const uint8_t kind = d[7];
                const size_t count = kind == 0 ? 2 : kind;
                for (size_t i = 0; i < count && 8 + 3 * i + 3 <= d[0]; ++i) {
                    const uint32_t rate = Rate24(d + 8 + 3 * i);
                    if (i == 0)
                        alternateFirstRate = rate;
                    if (RenderRateAllowed(rate))
                        alternateRateOk = true;
                }
                if (kind == 0 && d[0] >= 14) {
                    const uint32_t lo = Rate24(d + 8), hi = Rate24(d + 11);
                    for (uint32_t r : kRenderRates)
                        if (r >= lo && r <= hi)
                            alternateRateOk = true;
                }
            } else if (uac20) {
                alternateRateOk = true;  // the clock source gives the rates
            }
        } else if (d[1] == 0x05 && d[0] >= 7 && (d[3] & 3) == 1 && (d[3] & 0x30) != 0x10) {
            dataIn = (d[2] & 0x80) != 0;
            dataOut = !dataIn;
            SStreaming& s = *current;
            if (!s.seen) {
                s.firstChannels = alternateChannels;
                s.firstRate = alternateFirstRate;
            }
            s.seen = true;
            s.render |= dataOut;
            s.capture |= dataIn;
            if (RenderChannelsAllowed(alternateChannels)) {
                s.channelsOk = true;
                if (alternateRateOk)
                    s.formatOk = true;
            }
            if (uac20)
                s.rateControl = true;  // the clock, not the endpoint, takes the rate
        } else if (d[1] == 0x25 && d[0] >= 4 && d[2] == 0x01 && dataIn && !uac20 && (d[3] & 0x01)) {
            current->rateControl = true;
        }
    }
    for (size_t i = 0; i < streamingCount; ++i) {
        const SStreaming& s = streaming[i];
        if (!s.seen)
            continue;
        verdict.interfaceNumber = s.number;
        verdict.entity = s.terminal;
        if (s.render && !s.channelsOk) {
            verdict.eRule = ESupportRule::RenderChannels;
            verdict.value = s.firstChannels;
            return verdict;
        }
        if (s.render && !s.formatOk) {
            verdict.eRule = ESupportRule::RenderRate;
            verdict.value = s.firstRate;
            return verdict;
        }
        if (s.capture && !s.rateControl) {
            verdict.eRule = ESupportRule::CaptureRateControl;
            return verdict;
        }
    }
    return SSupportVerdict{};
}

void ReportRefusal(const SSupportVerdict& verdict) {
    if (verdict.IsSupported())
        return;
    char text[kSupportTextCapacity] = {};
    FormatSupportVerdict(verdict, text, sizeof text);
    DbgPrint("%s\n", text);
}

}  // namespace Uac
