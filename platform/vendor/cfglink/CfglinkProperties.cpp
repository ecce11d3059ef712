// PropertyControl: one table of rows, each naming a property of the control program, its value
// type, its argument form and where it goes on the driver. A call is checked once against its
// row (endpoint, buffers, arguments) before the row's handler runs; every driver reply is
// checked for its size before anything is written into the caller's buffers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hxcoreaudio.h>
#include <ksmedia.h>
#include <winreg.h>

#include "platform/contract/EffectSettings.h"
#include "platform/vendor/cfglink/CfglinkLibrary.h"

namespace hx::vendor::cfglink {
namespace cfglink_properties_detail {

DEFINE_GUIDSTRUCT_HX(KSDATAFORMAT_SUBTYPE_IEC61937_DTS, "00000008-0000-0010-8000-00AA00389B71");
DEFINE_GUIDSTRUCT_HX(KSNODETYPE_AGC, "E88C9BA0-C557-11D0-8A2B-00A0C9255AC1");
DEFINE_GUIDSTRUCT_HX(KSNODETYPE_TONE, "7607E580-C557-11D0-8A2B-00A0C9255AC1");

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificKind, "00A34C4A-26E6-4095-98E9-77FAE2F11FB6");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificList, "ED76304D-B322-4ECB-9B9E-8E13C1465F04");
// The kinds of the device-specific units as KSPROPSETID_DevSpecificKind 1 names them.
const GUID kDevSpecificLevel = HX_GUID("BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A");
const GUID kDevSpecificList = HX_GUID("0D18F5A4-5721-4A07-92E5-843099FA8FDB");
const GUID kDevSpecificFlagA = HX_GUID("97491449-E534-4A7E-B14F-941B207D586D");
const GUID kDevSpecificSwitch = HX_GUID("FDA49636-C86D-4E91-A707-A1252E3F19E6");
const GUID kDevSpecificChannelSwitch = HX_GUID("DB357A6F-C4B1-4390-8C07-CBDFA9D5C047");

constexpr const char16_t* kHeldKey = u"SOFTWARE\\HX70\\Cfglink\\Endpoints";

enum class Type { Int, Float, Text };
enum class Args {
    None,      // arguments are not read
    Channel,   // int32 channel at 0, -1 the master
    Role,      // int32 role at 0: 0 console, 1 multimedia, 2 communications
    Format,    // int32 channels, bits, rate
    Selector,  // int32 at 0 keys the value (sub-properties, terminal selectors)
    Shift,     // int32 reference distance at 0, int32 distance or level at 4
};

struct Row;
struct Call {
    CLibrary& library;
    const std::shared_ptr<Endpoint>& endpoint;  // null for machine-wide names
    const Row& row;
    BYTE* value;
    BYTE* arguments;
    bool set;
    std::u16string name;
};
using Handler = int (*)(Call&);

// One property. The fields a..d are the handler's: for effect rows the property id, the record
// or request size, the field's offset and size; for item rows the item and sub-item too.
struct Row {
    const char16_t* name;
    Handler handler;
    Type type;
    Args args;
    bool readOnly;
    bool machine;  // answered without an endpoint
    ULONG id;
    ULONG size;
    ULONG offset;
    ULONG width;
    ULONG item = 0;
    ULONG subItem = ULONG(-1);  // -1: an 8-byte item request without a sub-item
};

// --- Values in and out ------------------------------------------------------------------------
LONG SetInt(const Call& c) {
    LONG v;
    std::memcpy(&v, c.value, 4);
    return v;
}
float SetFloat(const Call& c) {
    float v;
    std::memcpy(&v, c.value, 4);
    return v;
}
std::u16string SetText(const Call& c) {
    std::u16string out;
    for (size_t i = 0; i + 1 < CFGLINK_BUFFER_SIZE; i += 2) {
        char16_t ch;
        std::memcpy(&ch, c.value + i, 2);
        if (!ch)
            break;
        out.push_back(ch);
    }
    return out;
}
LONG ArgInt(const Call& c, size_t index = 0) {
    LONG v;
    std::memcpy(&v, c.arguments + index * 4, 4);
    return v;
}

int AnswerInt(Call& c, long long v) {
    return WriteText(c.value, IntText(v)) ? kOk : kBadReply;
}
int AnswerFloat(Call& c, double v) {
    return WriteText(c.value, FloatText(v)) ? kOk : kBadReply;
}
// The set value of a row as an integer, whatever its type (a float is rounded).
long long SetNumber(const Call& c) {
    return c.row.type == Type::Float ? std::llround(SetFloat(c)) : SetInt(c);
}

int FromStatus(NTSTATUS s) {
    return s == STATUS_SUCCESS ? kOk : kDeviceFailed;
}

// --- Requests on the endpoint's filters ---------------------------------------------------------
NTSTATUS Exact(Endpoint& ep, KsFilter& f, const void* request, ULONG requestBytes, void* value,
               ULONG bytes, bool set) {
    ULONG returned = 0;
    NTSTATUS s = ep.adapter->Property(f, request, requestBytes, value, bytes, &returned);
    if (s == STATUS_SUCCESS && !set && returned != bytes)
        return STATUS_INFO_LENGTH_MISMATCH;  // a short or long reply is not used
    return s;
}

int ReplyResult(NTSTATUS s) {
    return s == STATUS_SUCCESS ? kOk : s == STATUS_INFO_LENGTH_MISMATCH ? kBadReply : kDeviceFailed;
}

NTSTATUS Effect(Endpoint& ep, ULONG id, void* value, ULONG bytes, bool set) {
    KSPROPERTY p{};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = id;
    p.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    return Exact(ep, *ep.wave, &p, sizeof(p), value, bytes, set);
}

// Whether a failure says the driver build has no such setting (the library keeps it then).
bool NoCounterpart(NTSTATUS s) {
    return s == STATUS_NOT_FOUND || s == STATUS_PROPSET_NOT_FOUND ||
           s == STATUS_INVALID_DEVICE_REQUEST || s == STATUS_NOT_SUPPORTED;
}

int Held(Call& c);

// A field of a node's record: a get reads the record; a set reads it, changes the field and
// writes it back.
int EffectField(Call& c) {
    Endpoint& ep = *c.endpoint;
    const Row& r = c.row;
    BYTE record[64] = {};
    std::lock_guard hold(ep.wave->armLock);  // the record's read and write are one change
    NTSTATUS s = Effect(ep, r.id, record, r.size, false);
    if (NoCounterpart(s))
        return Held(c);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    if (!c.set) {
        if (r.type == Type::Float) {
            float f;
            std::memcpy(&f, record + r.offset, 4);
            return AnswerFloat(c, f);
        }
        ULONG v = 0;
        std::memcpy(&v, record + r.offset, r.width);
        return AnswerInt(c, r.width == 4 ? (long long)LONG(v) : (long long)v);
    }
    if (r.type == Type::Float) {
        const float f = SetFloat(c);
        std::memcpy(record + r.offset, &f, 4);
    } else {
        const LONG v = SetInt(c);
        std::memcpy(record + r.offset, &v, r.width);
    }
    return FromStatus(Effect(ep, r.id, record, r.size, true));
}

// An item of an item-addressed node: the armed GET (arm and read under the filter's lock, the
// driver keeps one stored request for all callers); a set of a 20-byte item record reads the
// item first and changes only its field.
int EffectItem(Call& c) {
    Endpoint& ep = *c.endpoint;
    const Row& r = c.row;
    BYTE request[sizeof(EffectBassItem)] = {};
    static_assert(sizeof(request) >= sizeof(EffectItemRequest));
    const bool withSub = r.subItem != ULONG(-1);
    const ULONG bytes = withSub ? sizeof(EffectBassItem) : sizeof(EffectItemRequest);
    auto arm = [&]() {
        std::memset(request, 0, sizeof(request));
        const ULONG item = r.item | kEffectItemArm;
        std::memcpy(request, &item, 4);
        if (withSub)
            std::memcpy(request + 4, &r.subItem, 4);
        NTSTATUS s = Effect(ep, r.id, request, bytes, true);
        if (s == STATUS_SUCCESS) {
            std::memset(request, 0, sizeof(request));
            std::memcpy(request, &r.item, 4);
            if (withSub)
                std::memcpy(request + 4, &r.subItem, 4);
            s = Effect(ep, r.id, request, bytes, false);
        }
        if (s == STATUS_SUCCESS) {
            ULONG item2, sub2 = r.subItem;
            std::memcpy(&item2, request, 4);
            if (withSub)
                std::memcpy(&sub2, request + 4, 4);
            if (item2 != r.item || sub2 != r.subItem)
                s = STATUS_INFO_LENGTH_MISMATCH;  // the reply names another item
        }
        return s;
    };
    std::lock_guard hold(ep.wave->armLock);
    if (!c.set || withSub) {
        NTSTATUS s = arm();
        if (NoCounterpart(s))
            return Held(c);
        if (s != STATUS_SUCCESS)
            return ReplyResult(s);
    }
    if (!c.set) {
        if (r.type == Type::Float) {
            float f;
            std::memcpy(&f, request + r.offset, 4);
            return AnswerFloat(c, f);
        }
        ULONG v = 0;
        std::memcpy(&v, request + r.offset, r.width);
        return AnswerInt(c, r.width == 4 ? (long long)LONG(v) : (long long)v);
    }
    if (!withSub) {
        std::memset(request, 0, sizeof(request));
        std::memcpy(request, &r.item, 4);
    }
    if (r.type == Type::Float) {
        const float f = SetFloat(c);
        std::memcpy(request + r.offset, &f, 4);
    } else {
        const LONG v = SetInt(c);
        std::memcpy(request + r.offset, &v, r.width);
    }
    NTSTATUS s = Effect(ep, r.id, request, bytes, true);
    if (NoCounterpart(s))
        return Held(c);
    return FromStatus(s);
}

// The number an inner call answered with (as its text).
double Answered(const BYTE* value) {
    std::string text;
    for (size_t i = 0; i + 1 < CFGLINK_BUFFER_SIZE && value[i]; i += 2)
        text.push_back(char(value[i]));
    return std::strtod(text.c_str(), nullptr);
}

// A float that the panels count in whole steps: the panel's value plus `bias` is the float the
// driver holds.
int WholeFloat(Call& c, Handler inner, LONG bias) {
    Row row = c.row;
    row.type = Type::Float;
    BYTE value[CFGLINK_BUFFER_SIZE] = {};
    if (c.set) {
        const float f = float(SetInt(c) + bias);
        std::memcpy(value, &f, 4);
    }
    Call call{c.library, c.endpoint, row, value, c.arguments, c.set, c.name};
    const int result = inner(call);
    if (c.set || result != kOk)
        return result;
    return AnswerInt(c, std::llround(Answered(value)) - bias);
}

// The bass gain of bass management: the panel counts it in whole decibels from -12 dB (0 to 24),
// the node holds it as a float in dB.
int BassGain(Call& c) {
    return WholeFloat(c, EffectItem, -12);
}

// The surround engine's sound-field expansion: its level in whole decibels (0 to 6).
int SfxLevel(Call& c) {
    return WholeFloat(c, EffectField, 0);
}

// The surround engine's music or movie rendering: the room family of the speaker and of the
// headphone rendering alike (the record's two switches), so that either rendering keeps it.
int SfxFamily(Call& c) {
    if (!c.set)
        return EffectField(c);
    Endpoint& ep = *c.endpoint;
    EffectSfxRecord record{};
    std::lock_guard hold(ep.wave->armLock);
    NTSTATUS s = Effect(ep, c.row.id, &record, sizeof(record), false);
    if (NoCounterpart(s))
        return Held(c);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    record.lSwitchA = record.lSwitchB = SetInt(c);
    return FromStatus(Effect(ep, c.row.id, &record, sizeof(record), true));
}

// The large speakers as a channel-mask bit set; node 7 holds a size flag for each speaker item
// (its low-frequency item has none).
struct SpeakerSize {
    ULONG item;
    LONG mask;
};
constexpr SpeakerSize kSpeakerSizes[] = {{0, SPEAKER_FRONT_LEFT},   {1, SPEAKER_FRONT_RIGHT},
                                         {2, SPEAKER_FRONT_CENTER}, {4, SPEAKER_SIDE_LEFT},
                                         {5, SPEAKER_SIDE_RIGHT},   {6, SPEAKER_BACK_LEFT},
                                         {7, SPEAKER_BACK_RIGHT}};

int LargeSpeakers(Call& c) {
    const LONG mask = c.set ? SetInt(c) : 0;
    LONG large = 0;
    for (const SpeakerSize& s : kSpeakerSizes) {
        Row row = c.row;
        row.item = s.item;
        BYTE value[CFGLINK_BUFFER_SIZE] = {};
        const LONG flag = (mask & s.mask) ? 1 : 0;
        std::memcpy(value, &flag, 4);
        Call inner{c.library, c.endpoint, row, value, c.arguments, c.set, c.name};
        const int result = EffectItem(inner);
        if (result != kOk)
            return result;
        if (!c.set && Answered(value) != 0)
            large |= s.mask;
    }
    return c.set ? kOk : AnswerInt(c, large);
}

// Speaker distances in the room panel's units: 2.5 cm each, so that the driver's own placement
// (about 0.72 m from the listener) is near the 0 dB distance the panels ask with (28).
constexpr double kMetresPerDistanceUnit = 0.025;
constexpr LONG kMaxDistanceUnits = 4000;  // 100 m

// A speaker's place as an angle (degrees, 0 ahead, positive to the right) or a distance on the
// horizontal plane; node 6's items hold x, y, z.
int SpeakerPlace(Call& c) {
    Endpoint& ep = *c.endpoint;
    const Row& r = c.row;
    const bool angle = r.offset == 0;
    using Item = EffectSpeakerItem;
    BYTE request[sizeof(Item)] = {};
    std::lock_guard hold(ep.wave->armLock);
    ULONG item = r.item | kEffectItemArm, sub = 0;
    std::memcpy(request, &item, 4);
    std::memcpy(request + offsetof(Item, SubItem), &sub, 4);
    NTSTATUS s = Effect(ep, kNodeSpeakerPosition, request, sizeof(Item), true);
    if (s == STATUS_SUCCESS) {
        std::memcpy(request, &r.item, 4);
        s = Effect(ep, kNodeSpeakerPosition, request, sizeof(Item), false);
    }
    if (NoCounterpart(s))
        return Held(c);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    float x, z;
    std::memcpy(&x, request + offsetof(Item, X), 4);
    std::memcpy(&z, request + offsetof(Item, Z), 4);
    if (!std::isfinite(x) || !std::isfinite(z))
        return kBadReply;
    const double pi = 3.14159265358979323846;
    double a = std::atan2(x, z) * 180.0 / pi, d = std::sqrt(double(x) * x + double(z) * z);
    if (!c.set)
        return AnswerInt(c, std::llround(angle ? a : d / kMetresPerDistanceUnit));
    if (angle) {
        a = SetInt(c);
    } else {
        const LONG units = SetInt(c);
        if (units < 0 || units > kMaxDistanceUnits)
            return kBadArguments;
        d = units * kMetresPerDistanceUnit;
    }
    x = float(d * std::sin(a * pi / 180.0));
    z = float(d * std::cos(a * pi / 180.0));
    std::memcpy(request, &r.item, 4);
    std::memcpy(request + offsetof(Item, SubItem), &sub, 4);
    std::memcpy(request + offsetof(Item, X), &x, 4);
    std::memcpy(request + offsetof(Item, Z), &z, 4);
    return FromStatus(Effect(ep, kNodeSpeakerPosition, request, sizeof(Item), true));
}

// The room panels' level of a speaker distance and distance of a level: 2 distance units a
// decibel, 0 dB at the reference distance the query carries first. Either direction answers
// only distances of 0 to the largest a speaker can be placed at.
int SpeakerShift(Call& c) {
    const LONG reference = ArgInt(c, 0), given = ArgInt(c, 1);
    if (reference <= 0 || reference > kMaxDistanceUnits)
        return kBadArguments;
    if (c.row.offset == 0) {
        if (given < 0 || given > kMaxDistanceUnits)
            return kBadArguments;
        return AnswerInt(c, std::lround((double(reference) - given) / 2.0));
    }
    const long long distance = reference - 2LL * given;
    if (distance < 0 || distance > kMaxDistanceUnits)
        return kBadArguments;
    return AnswerInt(c, distance);
}

// The global reverb (id 4): mode word and room size, in the new mode's form.
int Reverb(Call& c) {
    Endpoint& ep = *c.endpoint;
    using Record = EffectGlobalReverbRecord;
    BYTE record[sizeof(Record)] = {};
    std::lock_guard hold(ep.wave->armLock);
    NTSTATUS s = Effect(ep, kEffectIdGlobalReverb, record, sizeof(Record), false);
    if (NoCounterpart(s))
        return Held(c);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    ULONG mode;
    LONG room;
    std::memcpy(&mode, record + offsetof(Record, Mode), 4);
    if (!(mode & (kEffectReverbEnable | kEffectReverbDisable))) {
        // The old protocol answers an off reverb with the off number alone, which loses the
        // environment it keeps: the driver is moved to the flag-word protocol (nothing else
        // changes) and asked again.
        BYTE change[sizeof(Record)] = {};
        const ULONG newMode = kEffectReverbNewMode;
        std::memcpy(change + offsetof(Record, Mode), &newMode, 4);
        s = Effect(ep, kEffectIdGlobalReverb, change, sizeof(Record), true);
        if (s == STATUS_SUCCESS)
            s = Effect(ep, kEffectIdGlobalReverb, record, sizeof(Record), false);
        if (s != STATUS_SUCCESS)
            return ReplyResult(s);
        std::memcpy(&mode, record + offsetof(Record, Mode), 4);
    }
    std::memcpy(&room, record + offsetof(Record, RoomSize), 4);
    ULONG environment = mode & 0xFF;
    bool enabled = (mode & kEffectReverbEnable) != 0 ||
                   (!(mode & kEffectReverbDisable) && environment != kEffectReverbOff);
    if (environment == kEffectReverbOff)
        environment = 0;
    const int field = int(c.row.offset);  // 0 enable, 1 environment, 2 room size
    if (!c.set)
        return AnswerInt(c, field == 0 ? enabled : field == 1 ? LONG(environment) : room);
    const LONG v = SetInt(c);
    if (field == 0)
        enabled = v != 0;
    else if (field == 1) {
        if (v < 0 || v > 27)
            return kBadArguments;
        environment = ULONG(v);
    } else {
        room = v;
    }
    mode = environment | (enabled ? kEffectReverbEnable : kEffectReverbDisable);
    std::memcpy(record + offsetof(Record, Mode), &mode, 4);
    std::memcpy(record + offsetof(Record, RoomSize), &room, 4);
    return FromStatus(Effect(ep, kEffectIdGlobalReverb, record, sizeof(Record), true));
}

ULONG MaskOfChannels(ULONG channels) {
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

// The device format (id 2): one field changes, the 40 bytes go back.
int DeviceFormat(Call& c) {
    Endpoint& ep = *c.endpoint;
    WAVEFORMATEXTENSIBLE w{};
    std::lock_guard hold(ep.wave->armLock);
    NTSTATUS s = Effect(ep, kEffectIdCurrentFormat, &w, sizeof(w), false);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    const int field = int(c.row.offset);  // 0 channels, 1 rate, 2 bits, 3 sample kind
    const bool extensible = w.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (!c.set) {
        switch (field) {
            case 0:
                return AnswerInt(c, w.Format.nChannels);
            case 1:
                return AnswerInt(c, w.Format.nSamplesPerSec);
            case 2:
                return AnswerInt(c, extensible && w.Samples.wValidBitsPerSample
                                        ? w.Samples.wValidBitsPerSample
                                        : w.Format.wBitsPerSample);
            default:
                return AnswerInt(c,
                                 extensible ? LONG(w.SubFormat.Data1) : LONG(w.Format.wFormatTag));
        }
    }
    const LONG v = SetInt(c);
    switch (field) {
        case 0:
            if (v < 1 || v > 32)
                return kBadArguments;
            w.Format.nChannels = WORD(v);
            w.Format.nBlockAlign = WORD(v * w.Format.wBitsPerSample / 8);
            w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
            if (extensible)
                w.dwChannelMask = MaskOfChannels(ULONG(v));
            break;
        case 1:
            if (v < 1000 || v > 768000)
                return kBadArguments;
            w.Format.nSamplesPerSec = DWORD(v);
            w.Format.nAvgBytesPerSec = DWORD(v) * w.Format.nBlockAlign;
            break;
        case 2: {
            if (v != 8 && v != 16 && v != 24 && v != 32)
                return kBadArguments;
            w.Format.wBitsPerSample = WORD(v);
            if (extensible)
                w.Samples.wValidBitsPerSample = WORD(v);
            w.Format.nBlockAlign = WORD(w.Format.nChannels * v / 8);
            w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
            break;
        }
        default:
            if (v != WAVE_FORMAT_PCM && v != WAVE_FORMAT_IEEE_FLOAT)
                return kBadArguments;
            if (extensible)
                w.SubFormat.Data1 = ULONG(v);
            else
                w.Format.wFormatTag = WORD(v);
    }
    return FromStatus(Effect(ep, kEffectIdCurrentFormat, &w, sizeof(w), true));
}

// The format test (id 3) of the 8-byte block {channels: 16 bits, bits: 16 bits, rate: 32 bits}:
// 1 when the device takes it.
int IsSupportFormat(Call& c) {
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::memcpy(&channels, c.arguments, 2);
    std::memcpy(&bits, c.arguments + 2, 2);
    std::memcpy(&rate, c.arguments + 4, 4);
    if (channels < 1 || channels > 32 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        rate < 1000 || rate > 768000)
        return AnswerInt(c, 0);
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = WORD(channels);
    w.Format.nSamplesPerSec = DWORD(rate);
    w.Format.wBitsPerSample = WORD(bits);
    w.Format.nBlockAlign = WORD(channels * bits / 8);
    w.Format.nAvgBytesPerSec = DWORD(rate) * w.Format.nBlockAlign;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = WORD(bits);
    w.dwChannelMask = MaskOfChannels(ULONG(channels));
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    NTSTATUS s = Effect(*c.endpoint, kEffectIdFormatTest, &w, sizeof(w), true);
    if (s == STATUS_DEVICE_REMOVED)
        return kDeviceFailed;
    return AnswerInt(c, s == STATUS_SUCCESS ? 1 : 0);
}

NTSTATUS FeatureRecord(Endpoint& ep, ULONG words[8]) {
    static_assert(sizeof(ULONG[8]) == kEffectStreamInformationBytes);
    return Effect(ep, kEffectIdStreamInformation, words, kEffectStreamInformationBytes, false);
}

int SupportFeature(Call& c) {
    ULONG words[8];
    NTSTATUS s = FeatureRecord(*c.endpoint, words);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    std::u16string text;
    for (int i = 0; i < 8; ++i) {
        if (i)
            text += u',';
        text += IntText(words[i]);
    }
    return WriteText(c.value, text) ? kOk : kBadReply;
}

// Whether the wave pin's data ranges hold a subtype.
bool RangeHas(const Endpoint& ep, const GUID& subtype) {
    const std::vector<BYTE>& v = ep.wave->pins[ep.wavePin].dataRanges;
    if (v.size() < sizeof(KSMULTIPLE_ITEM))
        return false;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, v.data(), sizeof(head));
    size_t at = sizeof(head);
    const size_t end = std::min<size_t>(head.Size, v.size());
    for (ULONG i = 0; i < head.Count && at + sizeof(KSDATARANGE) <= end; ++i) {
        KSDATARANGE r;
        std::memcpy(&r, v.data() + at, sizeof(r));
        if (r.FormatSize < sizeof(KSDATARANGE) || r.FormatSize > end - at)
            return false;
        if (IsEqualGUID(r.SubFormat, subtype))
            return true;
        at += (r.FormatSize + 7) & ~size_t(7);
    }
    return false;
}

int SupportFlag(Call& c) {
    Endpoint& ep = *c.endpoint;
    const int which =
        int(c.row.offset);  // 0 Dolby Digital Live, 1 DTS Interactive, 2 the 7.1 virtualiser
    ULONG words[8] = {};
    NTSTATUS s = FeatureRecord(ep, words);
    if (s == STATUS_DEVICE_REMOVED)
        return kDeviceFailed;
    const bool features = s == STATUS_SUCCESS;
    bool on = false;
    if (which == 0)
        on = RangeHas(ep, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL);
    else if (which == 1)
        on = RangeHas(ep, KSDATAFORMAT_SUBTYPE_IEC61937_DTS);
    else
        on = features && (words[0] & 1) != 0;  // the 3D virtual speaker
    return AnswerInt(c, on ? 1 : 0);
}

// --- The topology path ------------------------------------------------------------------------
// The nodes a row works on: the endpoint's path, or a capture endpoint's analog (monitor) path
// for the "AA" rows.
const std::vector<ULONG>& RowNodes(const Call& c) {
    return c.row.item == 1 ? c.endpoint->analogNodes : c.endpoint->pathNodes;
}

// The first node of the nodes of one of the types (the nearest to the jack).
int PathNode(const Endpoint& ep, const std::vector<ULONG>& nodes, const GUID& type) {
    for (ULONG node : nodes)
        if (node < ep.topology->nodes.size() && IsEqualGUID(ep.topology->nodes[node], type))
            return int(node);
    return -1;
}

NTSTATUS NodeLong(Endpoint& ep, ULONG node, ULONG id, LONG channel, LONG* value, bool set) {
    KSNODEPROPERTY_AUDIO_CHANNEL q{};
    q.NodeProperty.Property.Set = KSPROPSETID_Audio;
    q.NodeProperty.Property.Id = id;
    q.NodeProperty.Property.Flags =
        (set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET) | KSPROPERTY_TYPE_TOPOLOGY;
    q.NodeProperty.NodeId = node;
    q.Channel = channel;
    return Exact(ep, *ep.topology, &q, sizeof(q), value, sizeof(LONG), set);
}

// A level or switch node's ranges (levels in 1/65536 dB) from its basic support: one stepped
// range for every channel of a per-channel node, or one for the whole node.
struct NodeRanges {
    ULONG channels = 1;
    std::vector<KSPROPERTY_STEPPING_LONG> ranges;
    const KSPROPERTY_BOUNDS_LONG& Of(LONG channel) const {
        return ranges[channel < 0 || ULONG(channel) >= ranges.size() ? 0 : size_t(channel)].Bounds;
    }
};
constexpr ULONG kMaxChannels = 32;

NTSTATUS Ranges(Endpoint& ep, ULONG node, ULONG id, NodeRanges* out) {
    KSNODEPROPERTY_AUDIO_CHANNEL q{};
    q.NodeProperty.Property.Set = KSPROPSETID_Audio;
    q.NodeProperty.Property.Id = id;
    q.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    q.NodeProperty.NodeId = node;
    q.Channel = -1;
    constexpr size_t kHead = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    BYTE reply[kHead + kMaxChannels * sizeof(KSPROPERTY_STEPPING_LONG)] = {};
    ULONG returned = 0;
    NTSTATUS s = ep.adapter->Property(*ep.topology, &q, sizeof(q), reply, sizeof(reply), &returned);
    if (s != STATUS_SUCCESS)
        return s;
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    if (returned < kHead + sizeof(KSPROPERTY_STEPPING_LONG) || returned > sizeof(reply))
        return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(&description, reply, sizeof(description));
    std::memcpy(&members, reply + sizeof(description), sizeof(members));
    if (description.MembersListCount < 1 || description.DescriptionSize > returned ||
        members.MembersSize != sizeof(KSPROPERTY_STEPPING_LONG) || members.MembersCount < 1 ||
        members.MembersCount > (returned - kHead) / sizeof(KSPROPERTY_STEPPING_LONG) ||
        (members.MembersFlags != KSPROPERTY_MEMBER_RANGES &&
         members.MembersFlags != KSPROPERTY_MEMBER_STEPPEDRANGES))
        return STATUS_INFO_LENGTH_MISMATCH;
    out->ranges.resize(members.MembersCount);
    std::memcpy(out->ranges.data(), reply + kHead,
                members.MembersCount * sizeof(KSPROPERTY_STEPPING_LONG));
    for (const KSPROPERTY_STEPPING_LONG& r : out->ranges)
        if (r.Bounds.SignedMinimum > r.Bounds.SignedMaximum)
            return STATUS_INFO_LENGTH_MISMATCH;
    out->channels = members.MembersCount;
    return STATUS_SUCCESS;
}

// A control of channel -1 (the master): a node that takes -1 answers it; a node whose controls
// are per channel only gives the master as its channels (the loudest, every channel muted) and
// takes a master set on every channel.
template <typename Each>
NTSTATUS ForChannels(Endpoint& ep, ULONG node, ULONG id, LONG channel, Each each) {
    NTSTATUS s = each(channel);
    if (channel != -1 || s != STATUS_INVALID_PARAMETER)
        return s;
    NodeRanges ranges;
    s = Ranges(ep, node, id, &ranges);
    if (s != STATUS_SUCCESS)
        return s;
    for (ULONG c = 0; c < ranges.channels; ++c) {
        s = each(LONG(c));
        if (s != STATUS_SUCCESS)
            return s;
    }
    return s;
}

int Volume(Call& c) {
    Endpoint& ep = *c.endpoint;
    const int node = PathNode(ep, RowNodes(c), KSNODETYPE_VOLUME);
    if (node < 0)
        return Held(c);
    const int form = int(c.row.offset);  // 0 dB, 1 scalar, 2 maximum, 3 minimum
    const LONG channel = c.row.args == Args::Channel ? ArgInt(c) : -1;
    NodeRanges ranges;  // a level in dB needs none
    NTSTATUS s = STATUS_SUCCESS;
    if (form != 0 || c.set)
        s = Ranges(ep, ULONG(node), KSPROPERTY_AUDIO_VOLUMELEVEL, &ranges);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    auto scalarOf = [&](LONG level, LONG ch) {
        if (ranges.ranges.empty())
            return double(level);  // orders levels alike
        const KSPROPERTY_BOUNDS_LONG& b = ranges.Of(ch);
        if (b.SignedMaximum == b.SignedMinimum)
            return 1.0;
        return std::clamp(
            (double(level) - b.SignedMinimum) / (double(b.SignedMaximum) - b.SignedMinimum), 0.0,
            1.0);
    };
    if (form == 2 || form == 3) {
        const KSPROPERTY_BOUNDS_LONG& b = ranges.Of(channel);
        return AnswerFloat(c, (form == 2 ? b.SignedMaximum : b.SignedMinimum) / 65536.0);
    }
    if (!c.set) {
        bool any = false;
        LONG best = 0;
        double bestScalar = 0;
        s = ForChannels(ep, ULONG(node), KSPROPERTY_AUDIO_VOLUMELEVEL, channel, [&](LONG ch) {
            LONG level = 0;
            NTSTATUS r = NodeLong(ep, ULONG(node), KSPROPERTY_AUDIO_VOLUMELEVEL, ch, &level, false);
            if (r == STATUS_SUCCESS && (!any || scalarOf(level, ch) > bestScalar)) {
                any = true;
                best = level;
                bestScalar = scalarOf(level, ch);
            }
            return r;
        });
        if (s != STATUS_SUCCESS)
            return ReplyResult(s);
        return form == 0 ? AnswerFloat(c, best / 65536.0) : AnswerFloat(c, bestScalar);
    }
    const float v = SetFloat(c);
    if (!std::isfinite(v))
        return kBadArguments;
    auto put = [&](LONG ch, double level) {
        const KSPROPERTY_BOUNDS_LONG& b = ranges.Of(ch);
        LONG out =
            LONG(std::lround(std::clamp(level, double(b.SignedMinimum), double(b.SignedMaximum))));
        return NodeLong(ep, ULONG(node), KSPROPERTY_AUDIO_VOLUMELEVEL, ch, &out, true);
    };
    auto levelOf = [&](LONG ch, double scalar) {
        const KSPROPERTY_BOUNDS_LONG& b = ranges.Of(ch);
        return b.SignedMinimum +
               std::clamp(scalar, 0.0, 1.0) * (double(b.SignedMaximum) - b.SignedMinimum);
    };
    s = put(channel, form == 0 ? double(v) * 65536.0 : levelOf(channel, v));
    if (channel != -1 || s != STATUS_INVALID_PARAMETER)
        return FromStatus(s);
    // A node whose controls are per channel only: its master is the loudest channel, so a master
    // set moves every channel by what the loudest moves and the balance between them stays (a
    // master written back unchanged changes nothing).
    std::vector<LONG> levels(ranges.channels, 0);
    size_t loudest = 0;
    for (ULONG ch = 0; ch < ranges.channels; ++ch) {
        s = NodeLong(ep, ULONG(node), KSPROPERTY_AUDIO_VOLUMELEVEL, LONG(ch), &levels[ch], false);
        if (s != STATUS_SUCCESS)
            return ReplyResult(s);
        if (scalarOf(levels[ch], LONG(ch)) > scalarOf(levels[loudest], LONG(loudest)))
            loudest = ch;
    }
    const LONG top = LONG(loudest);
    const double delta = form == 0
                             ? double(v) * 65536.0 - levels[loudest]
                             : std::clamp(double(v), 0.0, 1.0) - scalarOf(levels[loudest], top);
    for (ULONG ch = 0; ch < ranges.channels && s == STATUS_SUCCESS; ++ch) {
        const LONG one = LONG(ch);
        s = put(one,
                form == 0 ? levels[ch] + delta : levelOf(one, scalarOf(levels[ch], one) + delta));
    }
    return FromStatus(s);
}

// A LONG control of the path: mute, AGC, bass, treble (the last two in dB).
int PathControl(Call& c) {
    Endpoint& ep = *c.endpoint;
    const ULONG id = c.row.id;
    const std::vector<ULONG>& nodes = RowNodes(c);
    int node = -1;
    if (id == KSPROPERTY_AUDIO_MUTE)
        node = PathNode(ep, nodes, KSNODETYPE_MUTE);
    else if (id == KSPROPERTY_AUDIO_AGC)
        node = PathNode(ep, nodes, KSNODETYPE_AGC);
    else
        node = PathNode(ep, nodes, KSNODETYPE_TONE);
    if (node < 0 && id != KSPROPERTY_AUDIO_MUTE)
        node = PathNode(ep, nodes, KSNODETYPE_VOLUME);  // a feature unit of several controls
    if (node < 0)
        return Held(c);
    const bool decibels = id == KSPROPERTY_AUDIO_BASS || id == KSPROPERTY_AUDIO_TREBLE;
    const LONG channel = c.row.args == Args::Channel ? ArgInt(c) : -1;
    if (!c.set) {
        // The master of per-channel switches is on when every channel is; a level the first
        // channel's.
        bool first = true;
        LONG v = 0;
        NTSTATUS s = ForChannels(ep, ULONG(node), id, channel, [&](LONG ch) {
            LONG one = 0;
            NTSTATUS r = NodeLong(ep, ULONG(node), id, ch, &one, false);
            if (r == STATUS_SUCCESS) {
                v = first ? one : decibels ? v : LONG(v && one);
                first = false;
            }
            return r;
        });
        if (NoCounterpart(s))
            return Held(c);
        if (s != STATUS_SUCCESS)
            return ReplyResult(s);
        return decibels ? AnswerFloat(c, v / 65536.0) : AnswerInt(c, v);
    }
    LONG v = 0;
    if (decibels) {
        const float f = SetFloat(c);
        if (!std::isfinite(f) || std::fabs(f) > 30000)
            return kBadArguments;
        v = LONG(std::lround(double(f) * 65536.0));
    } else {
        v = SetInt(c) != 0;
    }
    NTSTATUS s = ForChannels(ep, ULONG(node), id, channel, [&](LONG ch) {
        LONG one = v;
        return NodeLong(ep, ULONG(node), id, ch, &one, true);
    });
    if (NoCounterpart(s))
        return Held(c);
    return FromStatus(s);
}

// --- Device-specific nodes ----------------------------------------------------------------------
// The nearest device-specific node of the endpoint's path whose kind (KSPROPSETID_DevSpecificKind
// 1) is one of `kinds`; -1 when there is none, -2 when the device failed.
int DevSpecificNode(Endpoint& ep, std::initializer_list<const GUID*> kinds) {
    for (ULONG node : ep.pathNodes) {
        if (node >= ep.topology->nodes.size() ||
            !IsEqualGUID(ep.topology->nodes[node], KSNODETYPE_DEV_SPECIFIC))
            continue;
        KSNODEPROPERTY q{};
        q.Property.Set = KSPROPSETID_DevSpecificKind;
        q.Property.Id = 1;
        q.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
        q.NodeId = node;
        GUID kind{};
        NTSTATUS s = Exact(ep, *ep.topology, &q, sizeof(q), &kind, sizeof(kind), false);
        if (s == STATUS_DEVICE_REMOVED)
            return -2;
        if (s != STATUS_SUCCESS)
            continue;
        for (const GUID* k : kinds)
            if (IsEqualGUID(kind, *k))
                return int(node);
    }
    return -1;
}

// KSPROPERTY_AUDIO_DEV_SPECIFIC of a node: the value of channel 0.
NTSTATUS DevSpecific(Endpoint& ep, ULONG node, LONG* value, bool set) {
    return NodeLong(ep, node, KSPROPERTY_AUDIO_DEV_SPECIFIC, 0, value, set);
}

// A level unit's maximum, minimum and step from its basic support (the one member record).
NTSTATUS DevSpecificRange(Endpoint& ep, ULONG node, LONG range[3]) {
    KSNODEPROPERTY_AUDIO_CHANNEL q{};
    q.NodeProperty.Property.Set = KSPROPSETID_Audio;
    q.NodeProperty.Property.Id = KSPROPERTY_AUDIO_DEV_SPECIFIC;
    q.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
    q.NodeProperty.NodeId = node;
    constexpr size_t kHead = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    constexpr size_t kInfo = 4 + 16 + 4 + 12;  // size, kind, data size, three values
    BYTE reply[kHead + kInfo] = {};
    ULONG returned = 0;
    NTSTATUS s = ep.adapter->Property(*ep.topology, &q, sizeof(q), reply, sizeof(reply), &returned);
    if (s != STATUS_SUCCESS)
        return s;
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    std::memcpy(&description, reply, sizeof(description));
    std::memcpy(&members, reply + sizeof(description), sizeof(members));
    ULONG size = 0, dataSize = 0;
    std::memcpy(&size, reply + kHead, 4);
    std::memcpy(&dataSize, reply + kHead + 20, 4);
    if (returned != sizeof(reply) || description.MembersListCount != 1 ||
        members.MembersSize != kInfo || members.MembersCount != 1 || size != kInfo ||
        dataSize != 12)
        return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(range, reply + kHead + 24, 12);
    return STATUS_SUCCESS;
}

// A level unit of the path (boost on a microphone, the headphone amplifier): the argument is the
// sub-code, 0 the current value, 1 the maximum, 2 the minimum, 3 the step. "BoostControl" is in
// dB (a float), "HPAmplifierControl" in the unit's own steps (an integer).
int DevSpecificLevel(Call& c) {
    Endpoint& ep = *c.endpoint;
    const int node = DevSpecificNode(ep, {&kDevSpecificLevel});
    if (node == -2)
        return kDeviceFailed;
    // The amplifier's gain counts in the unit's own steps: without the unit there is no range to
    // keep a value in, so a path without one has no amplifier. A boost is kept in dB.
    if (node < 0)
        return c.row.type == Type::Float ? Held(c) : kNotSupported;
    const LONG sub = ArgInt(c);
    if (sub < 0 || sub > 3 || (c.set && sub != 0))
        return kBadArguments;
    const bool decibels = c.row.type == Type::Float;
    LONG v = 0;
    NTSTATUS s;
    if (c.set) {
        if (decibels) {
            const float f = SetFloat(c);
            if (!std::isfinite(f) || std::fabs(f) > 30000)
                return kBadArguments;
            v = LONG(std::lround(double(f) * 65536.0));
        } else {
            v = SetInt(c);
        }
        return FromStatus(DevSpecific(ep, ULONG(node), &v, true));
    }
    if (sub == 0) {
        s = DevSpecific(ep, ULONG(node), &v, false);
    } else {
        LONG range[3];  // maximum, minimum, step
        s = DevSpecificRange(ep, ULONG(node), range);
        v = range[sub - 1];
    }
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    return decibels ? AnswerFloat(c, v / 65536.0) : AnswerInt(c, v);
}

// The output selector of the path: a switch unit (0 the headphone output, 1 the line output).
int DevSpecificSwitch(Call& c) {
    Endpoint& ep = *c.endpoint;
    const int node =
        DevSpecificNode(ep, {&kDevSpecificSwitch, &kDevSpecificChannelSwitch, &kDevSpecificFlagA});
    if (node == -2)
        return kDeviceFailed;
    if (node < 0)
        return Held(c);
    LONG v = c.set ? SetInt(c) != 0 : 0;
    NTSTATUS s = DevSpecific(ep, ULONG(node), &v, c.set);
    if (s != STATUS_SUCCESS || c.set)
        return ReplyResult(s);
    return AnswerInt(c, v != 0);
}

// The output terminal of a list unit: argument 0 the current terminal (1, 2 or 3), argument 2
// the mask of the terminals the unit lists (bit n-1 for terminal n).
int OutputTerminal(Call& c) {
    Endpoint& ep = *c.endpoint;
    const int node = DevSpecificNode(ep, {&kDevSpecificList});
    if (node == -2)
        return kDeviceFailed;
    if (node < 0)
        return Held(c);
    const LONG which = ArgInt(c);
    if (which != 0 && which != 2)
        return kBadArguments;
    if (c.set) {
        const LONG v = SetInt(c);
        if (which != 0 || v < 1 || v > 3)
            return kBadArguments;
        LONG out = v;
        return FromStatus(DevSpecific(ep, ULONG(node), &out, true));
    }
    KSNODEPROPERTY q{};
    q.Property.Set = KSPROPSETID_DevSpecificList;
    q.Property.Id = which == 0 ? 2 : 1;
    q.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    q.NodeId = ULONG(node);
    if (which == 0) {
        LONG v = 0;
        NTSTATUS s = Exact(ep, *ep.topology, &q, sizeof(q), &v, sizeof(v), false);
        return s == STATUS_SUCCESS ? AnswerInt(c, v) : ReplyResult(s);
    }
    ULONG list[2 + 16] = {};
    ULONG returned = 0;
    NTSTATUS s = ep.adapter->Property(*ep.topology, &q, sizeof(q), list, sizeof(list), &returned);
    if (s != STATUS_SUCCESS)
        return ReplyResult(s);
    // The list's size and count agree with what came back.
    if (returned < 8 || list[0] != returned || list[1] > 16 || 8 + 4 * list[1] != returned)
        return kBadReply;
    ULONG mask = 0;
    for (ULONG i = 0; i < list[1]; ++i)
        if (list[2 + i] >= 1 && list[2 + i] <= 3)
            mask |= 1u << (list[2 + i] - 1);
    return AnswerInt(c, mask);
}

// --- Identity texts ---------------------------------------------------------------------------
std::u16string Lower(std::u16string s) {
    for (auto& ch : s)
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch - u'A' + u'a');
    return s;
}

// The device instance path of the endpoint's adapter ("ROOT\X\0000").
std::u16string InstancePath(const Endpoint& ep) {
    std::u16string inst = ep.adapter->InstanceKey();
    if (inst.compare(0, 4, u"\\??\\") == 0)
        inst.erase(0, 4);
    for (auto& ch : inst)
        if (ch == u'#')
            ch = u'\\';
    return inst;
}

bool RegistryText(HKEY root, const std::u16string& path, const char16_t* value,
                  std::u16string* out) {
    DWORD bytes = 0;
    if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < 2 || bytes > 2048)
        return false;
    std::u16string text(bytes / 2, u'\0');
    if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return false;
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    *out = text;
    return true;
}

// The device's hardware ids (REG_MULTI_SZ of its Enum key).
std::vector<std::u16string> HardwareIds(const std::u16string& enumKey) {
    std::vector<std::u16string> out;
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, enumKey.c_str(), u"HardwareID", RRF_RT_REG_MULTI_SZ,
                     nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < 2 || bytes > 8192)
        return out;
    std::u16string text(bytes / 2, u'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, enumKey.c_str(), u"HardwareID", RRF_RT_REG_MULTI_SZ,
                     nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return out;
    text.resize(std::min<size_t>(text.size(), bytes / 2));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(u'\0', at);
        const size_t stop = end == std::u16string::npos ? text.size() : end;
        if (stop > at)
            out.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

// The release of a USB device's hardware id ("...&REV_0100"), as "01.00".
bool FirmwareFromIds(const std::vector<std::u16string>& ids, std::u16string* out) {
    for (const std::u16string& id : ids) {
        const size_t at = Lower(id).find(u"&rev_");
        if (at == std::u16string::npos || at + 9 > id.size())
            continue;
        std::u16string digits = id.substr(at + 5, 4);
        bool hex = true;
        for (char16_t ch : digits)
            hex = hex && ((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') ||
                          (ch >= u'A' && ch <= u'F'));
        if (!hex)
            continue;
        *out = digits.substr(0, 2);
        *out += u'.';
        *out += digits.substr(2);
        return true;
    }
    return false;
}

int IdentityText(Call& c) {
    const int which = int(c.row.offset);
    if (which == 5) {  // the machine's DirectX version
        std::u16string version;
        if (!RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", u"Version",
                          &version))
            version = u"4.09.00.0904";
        return WriteText(c.value, version) ? kOk : kBadReply;
    }
    Endpoint& ep = *c.endpoint;
    std::u16string text;
    const std::u16string enumKey = u"SYSTEM\\CurrentControlSet\\Enum\\" + InstancePath(ep);
    switch (which) {
        case 0: {  // the wave filter's interface path as the system writes it, in lower case
            text = ep.wave->link;
            if (text.compare(0, 4, u"\\??\\") == 0)
                text.replace(0, 4, u"\\\\?\\");
            text = Lower(text);
            break;
        }
        case 1:
            text = ep.friendlyName;
            break;
        case 2:
            if (!RegistryText(HKEY_LOCAL_MACHINE, enumKey, u"DeviceDesc", &text))
                return kNotSupported;
            break;
        case 3: {
            // The driver (software) key's version, which the driver's installation writes.
            std::u16string driverKey;
            if (!(RegistryText(HKEY_LOCAL_MACHINE, enumKey, u"Driver", &driverKey) &&
                  RegistryText(HKEY_LOCAL_MACHINE,
                               u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey,
                               u"DriverVersion", &text)) &&
                !RegistryText(HKEY_LOCAL_MACHINE, enumKey, u"DriverVersion", &text))
                return kNotSupported;
            break;
        }
        default:
            // The device's release from its descriptor, as its hardware id carries it.
            if (!FirmwareFromIds(HardwareIds(enumKey), &text) &&
                !RegistryText(HKEY_LOCAL_MACHINE, enumKey, u"FirmwareVersion", &text))
                return kNotSupported;
    }
    return WriteText(c.value, text) ? kOk : kBadReply;
}

// --- System services --------------------------------------------------------------------------
int DefaultDevice(Call& c) {
    Endpoint& ep = *c.endpoint;
    const ERole role = ERole(ArgInt(c));
    if (c.set) {
        if (SetInt(c) == 0)
            return kOk;  // nothing asks the system to give the role away
        return SUCCEEDED(HxSetDefaultAudioEndpoint(ep.id.c_str(), role)) ? kOk : kDeviceFailed;
    }
    IMMDevice* device = nullptr;
    bool is = false;
    if (SUCCEEDED(c.library.Enumerator()->GetDefaultAudioEndpoint(ep.flow ? eCapture : eRender,
                                                                  role, &device)) &&
        device) {
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id)
            is = ep.id == id;
        CoTaskMemFree(id);
        device->Release();
    }
    return AnswerInt(c, is ? 1 : 0);
}

// --- Values the library keeps -----------------------------------------------------------------
std::u16string HeldKey(const Call& c) {
    std::u16string key = kHeldKey;
    key += u'\\';
    std::u16string id = c.endpoint ? c.endpoint->id : std::u16string(u"machine");
    for (auto& ch : id)
        if (ch == u'\\')
            ch = u'#';
    key += id;
    return key;
}

std::u16string HeldName(const Call& c) {
    std::u16string name = c.name;
    if (c.row.args == Args::Selector || c.row.args == Args::Channel) {
        name += u'.';
        name += IntText(ArgInt(c, 0));
        if (c.name == u"VirtualSurroundEffectControl") {
            name += u'.';
            name += IntText(ArgInt(c, 1));
        }
    }
    return name;
}

int Held(Call& c) {
    const std::u16string key = HeldKey(c), name = HeldName(c);
    if (c.set) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr) != ERROR_SUCCESS)
            return kDeviceFailed;
        LSTATUS st;
        if (c.row.type == Type::Text) {
            const std::u16string text = SetText(c);
            st = RegSetValueExW(k, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * 2));
        } else {
            st = RegSetValueExW(k, name.c_str(), 0, REG_BINARY, c.value, 4);
        }
        RegCloseKey(k);
        return st == ERROR_SUCCESS ? kOk : kDeviceFailed;
    }
    if (c.row.type == Type::Text) {
        std::u16string text;
        RegistryText(HKEY_LOCAL_MACHINE, key, name.c_str(), &text);
        return WriteText(c.value, text) ? kOk : kBadReply;
    }
    BYTE stored[4] = {};
    DWORD bytes = sizeof(stored);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_BINARY, nullptr,
                     stored, &bytes) != ERROR_SUCCESS ||
        bytes != 4)
        std::memset(stored, 0, sizeof(stored));
    if (c.row.type == Type::Float) {
        float f;
        std::memcpy(&f, stored, 4);
        return AnswerFloat(c, std::isfinite(f) ? f : 0.0);
    }
    LONG v;
    std::memcpy(&v, stored, 4);
    return AnswerInt(c, v);
}

// --- The table --------------------------------------------------------------------------------
constexpr Type I = Type::Int, F = Type::Float, T = Type::Text;

Row Field(const char16_t* n, ULONG id, ULONG size, ULONG offset, ULONG width, Type t = I) {
    return {n, EffectField, t, Args::None, false, false, id, size, offset, width};
}
// A field of a record of the effect-settings set: the record's size, the field's offset and width.
#define HX_RECORD_FIELD(Record, member) \
    ULONG(sizeof(Record)), ULONG(offsetof(Record, member)), ULONG(sizeof(Record::member))
Row Item8(const char16_t* n, ULONG node, ULONG item, ULONG width) {
    constexpr ULONG kSize = sizeof(EffectItemRequest), kAt = offsetof(EffectItemRequest, Value);
    return {n, EffectItem, I, Args::None, false, false, node, kSize, kAt, width, item};
}
Row Item20(const char16_t* n, ULONG node, ULONG item, ULONG sub, ULONG offset, Type t = I) {
    constexpr ULONG kSize = sizeof(EffectBassItem);
    return {n, EffectItem, t, Args::None, false, false, node, kSize, offset, 4, item, sub};
}
Row Place(const char16_t* n, ULONG speaker, bool angle) {
    constexpr ULONG kNode = kNodeSpeakerPosition, kSize = sizeof(EffectSpeakerItem);
    const ULONG which = angle ? 0u : 1u;
    return {n, SpeakerPlace, I, Args::None, false, false, kNode, kSize, which, 4, speaker};
}
Row Of(const char16_t* n, Handler h, Type t, ULONG which, Args a = Args::None, bool ro = false,
       ULONG id = 0) {
    return {n, h, t, a, ro, false, id, 0, which, 0};
}
// A row of a capture endpoint's analog (monitor) path.
Row Analog(const char16_t* n, Handler h, Type t, ULONG which, Args a = Args::None, bool ro = false,
           ULONG id = 0) {
    return {n, h, t, a, ro, false, id, 0, which, 0, 1};
}
Row Keep(const char16_t* n, Type t = I, Args a = Args::None) {
    return {n, Held, t, a, false, false, 0, 0, 0, 0};
}

const std::vector<Row>& Table() {
    // An object, not a leaked pointer: the module comes and goes with LoadLibrary and FreeLibrary.
    static const std::vector<Row> table{
        // Equaliser (node 5): item 10 the enable byte, items 0-9 the band gains.
        Item8(u"Enable_EQ_GFX", kNodeEqualizer, 10, 1),
        Item8(u"EQ_Slider1", kNodeEqualizer, 0, 4),
        Item8(u"EQ_Slider2", kNodeEqualizer, 1, 4),
        Item8(u"EQ_Slider3", kNodeEqualizer, 2, 4),
        Item8(u"EQ_Slider4", kNodeEqualizer, 3, 4),
        Item8(u"EQ_Slider5", kNodeEqualizer, 4, 4),
        Item8(u"EQ_Slider6", kNodeEqualizer, 5, 4),
        Item8(u"EQ_Slider7", kNodeEqualizer, 6, 4),
        Item8(u"EQ_Slider8", kNodeEqualizer, 7, 4),
        Item8(u"EQ_Slider9", kNodeEqualizer, 8, 4),
        Item8(u"EQ_Slider10", kNodeEqualizer, 9, 4),
        // Smart volume (node 8).
        Field(u"Enable_SMART_VOLUME_GFX", kNodeSmartVolume, sizeof(ULONG), 0, 4),
        // Dolby Headphone (node 13): enable byte and room. The node takes nothing else, so the
        // rendering choice and the speaker size are held by the library below.
        Field(u"Enable_DHDVS_LFX", kNodeDolbyHeadphone,
              HX_RECORD_FIELD(EffectDolbyHeadphoneRecord, Enable)),
        Field(u"DH_Mode", kNodeDolbyHeadphone, HX_RECORD_FIELD(EffectDolbyHeadphoneRecord, Room)),
        // Pro Logic IIx (node 14): five int32.
        Field(u"Enable_PLIIX_LFX", kNodeProLogicIIx,
              HX_RECORD_FIELD(EffectProLogicIIxRecord, lEnable)),
        Field(u"PLIIX_MODE", kNodeProLogicIIx, HX_RECORD_FIELD(EffectProLogicIIxRecord, lMode)),
        Field(u"PLIIX_SLIDER_DIMENSION", kNodeProLogicIIx,
              HX_RECORD_FIELD(EffectProLogicIIxRecord, lDimension)),
        Field(u"PLIIX_SLIDER_CENTERWIDTH", kNodeProLogicIIx,
              HX_RECORD_FIELD(EffectProLogicIIxRecord, lCenterWidth)),
        Field(u"PLIIX_PANORAMA", kNodeProLogicIIx,
              HX_RECORD_FIELD(EffectProLogicIIxRecord, lPanorama)),
        // Neo (node 15).
        Field(u"Enable_NEOPC_LFX", kNodeNeo, HX_RECORD_FIELD(EffectNeoRecord, lEnable)),
        Field(u"NEOPC_MODE", kNodeNeo, HX_RECORD_FIELD(EffectNeoRecord, lMode)),
        Field(u"NEOPC_SLIDER_CENTERGAIN", kNodeNeo, HX_RECORD_FIELD(EffectNeoRecord, fCenterGain),
              F),
        Field(u"NEOPC_SLIDER_DIMENSION", kNodeNeo, HX_RECORD_FIELD(EffectNeoRecord, lDimension)),
        // Surround headphone and speakers (node 17, whose first fields are node 10's).
        Field(u"Enable_RIRIRO_HPSPK_LFX", kNodeSfxExtended,
              HX_RECORD_FIELD(EffectSfxRecord, lEnable)),
        Field(u"RIRIRO_HPSPK_USEHP", kNodeSfxExtended, HX_RECORD_FIELD(EffectSfxRecord, lMode)),
        Field(u"RIRIRO_HPSPK_ROOMSIZE", kNodeSfxExtended,
              HX_RECORD_FIELD(EffectSfxRecord, lHeadphoneRoom)),
        {u"RIRIRO_HPSPK_MODE", SfxFamily, I, Args::None, false, false, kNodeSfxExtended,
         HX_RECORD_FIELD(EffectSfxRecord, lSwitchA)},
        Field(u"RIRIRO_HPSPK_SPKANGLE", kNodeSfxExtended,
              HX_RECORD_FIELD(EffectSfxRecord, lOptionC)),
        {u"RIRIRO_HPSPK_SFX", SfxLevel, I, Args::None, false, false, kNodeSfxExtended,
         HX_RECORD_FIELD(EffectSfxRecord, fLevel)},
        // Karaoke (node 16) and the microphone effects (node 9).
        Item8(u"Enable_KEYSHIFT_GFX", kNodeKaraoke, 1, 1),
        Item8(u"KEYSHIFT_LEVEL", kNodeKaraoke, 2, 4),
        Item8(u"Enable_VOCALCANCEL_GFX", kNodeKaraoke, 3, 1),
        Item8(u"VOCALCANCEL_LEVEL", kNodeKaraoke, 4, 4),
        Item8(u"Enable_MICECHO", kNodeMicEffect, 2, 1),
        Item8(u"MICECHO_Level", kNodeMicEffect, 3, 4),
        Item8(u"Enable_MAGICVOICE", kNodeMicEffect, 5, 1),
        Item8(u"MagicVoice_Selection", kNodeMicEffect, 4, 4),
        // Voice processing (ids of node 0x800C): the switch word.
        Field(u"Enable_ENC_LFX", kEffectIdNoiseCancel, sizeof(LONG), 0, 4),
        Field(u"Enable_MICARRAY_LFX", kEffectIdBeamForming, sizeof(LONG), 0, 4),
        Field(u"Enable_NOISEREDUCTION_LFX", kEffectIdNoiseReduction, sizeof(LONG), 0, 4),
        // The four enhancement records (ids of node 0x8BB9).
        Field(u"Enable_VOICECLARITY_LFX", kEffectIdVoiceClarity,
              HX_RECORD_FIELD(EffectVoiceClarityRecord, lEnable)),
        Field(u"VOICECLARITY_LEVEL", kEffectIdVoiceClarity,
              HX_RECORD_FIELD(EffectVoiceClarityRecord, lLevel)),
        Field(u"VOICECLARITY_NOISESUPP_LEVEL", kEffectIdVoiceClarity,
              HX_RECORD_FIELD(EffectVoiceClarityRecord, lNoiseSuppression)),
        Field(u"Enable_VIRTUALBASS_LFX", kEffectIdVirtualBass,
              HX_RECORD_FIELD(EffectVirtualBassRecord, lEnable)),
        Field(u"VIRTUALBASS_Mode", kEffectIdVirtualBass,
              HX_RECORD_FIELD(EffectVirtualBassRecord, lMode)),
        Field(u"VIRTUALBASS_Level", kEffectIdVirtualBass,
              HX_RECORD_FIELD(EffectVirtualBassRecord, lLevel)),
        Field(u"VIRTUALBASS_CutOffFrequency", kEffectIdVirtualBass,
              HX_RECORD_FIELD(EffectVirtualBassRecord, lCutOffFrequency)),
        Field(u"Enable_ADAPTIVEVOLUME_GFX", kEffectIdAdaptiveVolume,
              HX_RECORD_FIELD(EffectAdaptiveVolumeRecord, lEnable)),
        Field(u"ADAPTIVEVOLUME_LEVEL", kEffectIdAdaptiveVolume,
              HX_RECORD_FIELD(EffectAdaptiveVolumeRecord, lLevel)),
        Field(u"ADAPTIVEVOLUME_MODE", kEffectIdAdaptiveVolume,
              HX_RECORD_FIELD(EffectAdaptiveVolumeRecord, lMode)),
        Field(u"Enable_AUDIOBRILLIANT_LFX", kEffectIdAudioBrilliant,
              HX_RECORD_FIELD(EffectAudioBrilliantRecord, lEnable)),
        Field(u"AUDIOBRILLIANT_LEVEL", kEffectIdAudioBrilliant,
              HX_RECORD_FIELD(EffectAudioBrilliantRecord, lLevel)),
        // The output channel swaps (the environment bytes, id 11).
        Field(u"Enable_SwapLfeCn_LFX", kEffectIdEnvironment,
              HX_RECORD_FIELD(EffectEnvironmentRecord, SwapChannels45)),
        Field(u"Enable_SwapSrBk_LFX", kEffectIdEnvironment,
              HX_RECORD_FIELD(EffectEnvironmentRecord, SwapPairs23And67)),
        // The global reverb (id 4).
        Of(u"Enable_RFX_GFX", Reverb, I, 0),
        Of(u"RFX_ENVIRONMENT", Reverb, I, 1),
        Of(u"RFX_ROOMSIZE", Reverb, I, 2),
        // Bass management (node 7, item 8 sub-item 0: switch, corner frequency, bass gain).
        Item20(u"Enable_BM_GFX", kNodeSpeakerSetup, 8, 0, offsetof(EffectBassItem, lEnable)),
        Item20(u"BM_Slider_Frequency", kNodeSpeakerSetup, 8, 0,
               offsetof(EffectBassItem, lCornerFrequency)),
        {u"BM_Slider_BassLevel", BassGain, I, Args::None, false, false, kNodeSpeakerSetup,
         sizeof(EffectBassItem), offsetof(EffectBassItem, fGain), 4, 8, 0},
        {u"BM_LargeSpeaker", LargeSpeakers, I, Args::None, false, false, kNodeSpeakerSetup,
         sizeof(EffectBassItem), offsetof(EffectBassItem, lEnable), 4, 0, 0},
        // Speaker places (node 6, items 0-7).
        Place(u"SS_LF_ANGLE", 0, true),
        Place(u"SS_LF_DIST", 0, false),
        Place(u"SS_RF_ANGLE", 1, true),
        Place(u"SS_RF_DIST", 1, false),
        Place(u"SS_C_ANGLE", 2, true),
        Place(u"SS_C_DIST", 2, false),
        Place(u"SS_LFE_ANGLE", 3, true),
        Place(u"SS_LFE_DIST", 3, false),
        Place(u"SS_LS_ANGLE", 4, true),
        Place(u"SS_LS_DIST", 4, false),
        Place(u"SS_RS_ANGLE", 5, true),
        Place(u"SS_RS_DIST", 5, false),
        Place(u"SS_LB_ANGLE", 6, true),
        Place(u"SS_LB_DIST", 6, false),
        Place(u"SS_RB_ANGLE", 7, true),
        Place(u"SS_RB_DIST", 7, false),
        // The room panels' level and distance queries: (reference distance, value).
        {u"GetSpeakerShiftVolumeLevel", SpeakerShift, I, Args::Shift, true, true, 0, 0, 0, 0},
        {u"GetSpeakerShiftDistanceByDB", SpeakerShift, I, Args::Shift, true, true, 0, 0, 1, 0},
        // Device format and capabilities.
        Of(u"DevChannelNumControl", DeviceFormat, I, 0),
        Of(u"DevSampleRateControl", DeviceFormat, I, 1),
        Of(u"DevBitDepthControl", DeviceFormat, I, 2),
        Of(u"DevFormatControl", DeviceFormat, I, 3),
        Of(u"IsSupportFormat", IsSupportFormat, I, 0, Args::Format, true),
        Of(u"GetSupportFeature", SupportFeature, T, 0, Args::None, true),
        Of(u"IsSupportDolbyDigitalLive", SupportFlag, I, 0, Args::None, true),
        Of(u"IsSupportDTSInteractive", SupportFlag, I, 1, Args::None, true),
        Of(u"IsSupportAurelSurround71", SupportFlag, I, 2, Args::None, true),
        // Device controls on the endpoint's path.
        Of(u"VolumeControl", Volume, F, 0, Args::Channel),
        Of(u"VolumeScalarControl", Volume, F, 1, Args::Channel),
        Of(u"GetMaxVol", Volume, F, 2, Args::None, true),
        Of(u"GetMinVol", Volume, F, 3, Args::None, true),
        Of(u"MuteControl", PathControl, I, 0, Args::None, false, KSPROPERTY_AUDIO_MUTE),
        Of(u"AGCControl", PathControl, I, 0, Args::None, false, KSPROPERTY_AUDIO_AGC),
        Of(u"HWEQBassControl", PathControl, F, 0, Args::None, false, KSPROPERTY_AUDIO_BASS),
        Of(u"HWEQTrebleControl", PathControl, F, 0, Args::None, false, KSPROPERTY_AUDIO_TREBLE),
        Analog(u"AAVolumeControl", Volume, F, 0, Args::Channel),
        Analog(u"AAVolumeScalarControl", Volume, F, 1, Args::Channel),
        Analog(u"GetAAMaxVol", Volume, F, 2, Args::None, true),
        Analog(u"GetAAMinVol", Volume, F, 3, Args::None, true),
        Analog(u"AAMuteControl", PathControl, I, 0, Args::None, false, KSPROPERTY_AUDIO_MUTE),
        // The device-specific nodes of the path.
        Of(u"BoostControl", DevSpecificLevel, F, 0, Args::Selector),
        Of(u"HPAmplifierControl", DevSpecificLevel, I, 0, Args::Selector),
        Of(u"DeviceSpecificControl", DevSpecificSwitch, I, 0, Args::Selector),
        Of(u"OutputTerminalTypeControl", OutputTerminal, I, 0, Args::Selector),
        // Identity texts.
        Of(u"GetDeviceID", IdentityText, T, 0, Args::None, true),
        Of(u"GetDeviceFriendlyName", IdentityText, T, 1, Args::None, true),
        Of(u"GetAudioCodecName", IdentityText, T, 2, Args::None, true),
        Of(u"GetDriverVer", IdentityText, T, 3, Args::None, true),
        Of(u"GetFirmwareVer", IdentityText, T, 4, Args::None, true),
        {u"GetDirectXVer", IdentityText, T, Args::None, true, true, 0, 0, 5, 0},
        // System services.
        Of(u"DefaultDeviceControl", DefaultDevice, I, 0, Args::Role),
        // Values this driver build has no counterpart for: kept by the library per endpoint.
        Keep(u"VirtualSurroundEffectControl", I, Args::Selector),
        Keep(u"GetVirtualSurroundEffectGUID", T),
        Keep(u"GFSControl"),
        Keep(u"EXControl"),
        Keep(u"Enable_Channel_COPY_LFX"),
        Keep(u"Enable_SURRSENS_LFX"),
        Keep(u"Enable_SS_LFX"),
        Keep(u"Enable_DHV2_LFX"),
        Keep(u"DHDVS_USEDH"),
        Keep(u"DVS_Mode"),
        Keep(u"Enable_AEC_LFX"),
        Keep(u"BtnDeviceSpecificControlHP", I, Args::Selector),
        Keep(u"BtnDeviceSpecificControlRCA", I, Args::Selector),
        Keep(u"DolbyDigitalLiveControl"),
        Keep(u"DTSInteractiveControl"),
    };
    return table;
}

const Row* FindRow(const std::u16string& name) {
    for (const Row& r : Table())
        if (name == r.name)
            return &r;
    return nullptr;
}

}  // namespace cfglink_properties_detail

using namespace cfglink_properties_detail;

std::u16string IntText(long long v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", v);
    return std::u16string(text, text + std::strlen(text));
}

std::u16string FloatText(double v) {
    char text[64];
    if (!std::isfinite(v) || std::fabs(v) > 1e15)
        v = 0;
    std::snprintf(text, sizeof(text), "%f", v);
    return std::u16string(text, text + std::strlen(text));
}

bool WriteText(BYTE* value, std::u16string_view text) {
    if (text.size() >= CFGLINK_BUFFER_SIZE / 2)
        return false;  // never a text cut short
    std::memset(value, 0, CFGLINK_BUFFER_SIZE);
    std::memcpy(value, text.data(), text.size() * 2);
    return true;
}

int RunProperty(CLibrary& library, const std::shared_ptr<Endpoint>& endpoint,
                const std::u16string& name, BYTE* value, BYTE* arguments, bool set) {
    const Row* row = FindRow(name);
    if (!row)
        return kUnknownName;
    // The checks every row shares, before its handler runs.
    if (!row->machine && !endpoint)
        return kUnknownIdentity;
    if (endpoint && endpoint->adapter->Gone())
        return kDeviceFailed;
    if (!value)
        return kBadArguments;
    if (set && row->readOnly && row->args != Args::Format)
        return kNotSupported;
    // A sub-code without its block (the older systems' on/off boost) is sub-code 0.
    BYTE noArguments[CFGLINK_BUFFER_SIZE] = {};  // every argument a handler may read
    if (row->args == Args::Selector && !arguments)
        arguments = noArguments;
    if (row->args != Args::None && !arguments)
        return kBadArguments;
    Call call{library, endpoint, *row, value, arguments, set, name};
    if (row->args == Args::Channel && (ArgInt(call) < -1 || ArgInt(call) > 31))
        return kBadArguments;
    if (row->args == Args::Role && (ArgInt(call) < 0 || ArgInt(call) > 2))
        return kBadArguments;
    if (row->args == Args::Format && set)
        return kNotSupported;
    // Effect rows need the wave filter's private set; device controls the topology filter.
    if (endpoint && (!endpoint->wave || !endpoint->topology))
        return kDeviceFailed;
    // A change of the driver's effect settings or format by this library is no other program's.
    const bool own =
        set && endpoint &&
        (row->handler == EffectField || row->handler == EffectItem || row->handler == BassGain ||
         row->handler == SfxLevel || row->handler == SfxFamily || row->handler == LargeSpeakers ||
         row->handler == SpeakerPlace || row->handler == Reverb || row->handler == DeviceFormat);
    if (!own)
        return row->handler(call);
    std::lock_guard hold(library.OwnChangeLock());
    const int result = row->handler(call);
    library.OwnChange(*endpoint);
    return result;
}

std::vector<std::u16string> PropertyNames() {
    std::vector<std::u16string> out;
    for (const Row& r : Table())
        out.push_back(r.name);
    return out;
}

}  // namespace hx::vendor::cfglink
