// The generic device model of a descriptor set (UsbDescriptorFile.h): its controls come from
// what the class-specific descriptors declare, with ranges a real device would plausibly give.
#include <algorithm>
#include <set>

#include "platform/usb/devices/UsbDescriptorFile.h"

namespace HxUsb {

namespace usb_generic_model {

// Turns a raw descriptor set into a simulated audio device whose control map matches what the
// descriptors announce. A short first pass settles the audio class version, because the model is
// constructed with its speed. The main walk then goes through the configuration once, in order,
// carrying the current interface and its format rates from one descriptor to the next. Controls of
// units, clocks and terminals are stored as they are met. Those of streaming interfaces and
// endpoints wait until the walk ends, since several alternate settings contribute to them.
SControl Range(int64_t min, int64_t max, int64_t res, int64_t cur, uint8_t width) {
    SControl c;
    c.min = min;
    c.max = max;
    c.res = res;
    c.cur = cur;
    c.width = width;
    return c;
}

// A feature unit control by its selector (the same numbers in both classes for these).
SControl FeatureControl(uint8_t selector) {
    switch (selector) {
        case 0x02:  // volume: -127 dB .. 0 dB in 1/256 dB steps
            return Range(-0x7F00, 0, 0x100, 0, 2);
        case 0x03:  // bass, mid, treble: -12 .. +12 dB in quarter dB
        case 0x04:
        case 0x05:
            return Range(-48, 48, 1, 0, 1);
        case 0x08:  // delay
            return Range(0, 0x7FFF, 1, 0, 2);
        // Any other selector becomes a one-byte switch, so each bit set in a feature unit's bitmap
        // yields some control.
        default:  // mute, automatic gain, bass boost, loudness and the rest: switches
            return Range(0, 1, 1, 0, 1);
    }
}

// A `max` of 0 means that no rates are known. `first` is the rate listed first, not the lowest,
// and becomes the current one.
struct SRates {
    uint32_t min = 0, max = 0, first = 0;
};

// Little-endian: the bytes 80 BB 00 give 0xBB80, which is 48000. The caller must have checked that
// three bytes are there.
uint32_t U24(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
}

// The rates a 1.0 type I or III format descriptor gives: a continuous range or a list.
SRates FormatRates(const uint8_t* d, uint8_t length) {
    SRates r;
    if (length < 8)
        return r;
    const uint8_t kind = d[7];
    // Kind 0 holds a lower and an upper bound, so 8 + 2 * 3 = 14 bytes; otherwise the kind is the
    // number of rates listed. A descriptor too short for its own count yields no rates at all
    // rather than some of them.
    const size_t need = kind == 0 ? 14 : 8 + size_t(kind) * 3;
    if (length < need)
        return r;
    const size_t count = kind == 0 ? 2 : kind;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rate = U24(d + 8 + 3 * i);
        // The first rate seeds the minimum, since the initial 0 would win every comparison. A list
        // of 48000, 44100 gives min 44100, max 48000 and first 48000.
        r.min = i == 0 ? rate : std::min(r.min, rate);
        r.max = std::max(r.max, rate);
    }
    r.first = U24(d + 8);
    return r;
}

}  // namespace usb_generic_model

using namespace usb_generic_model;

std::shared_ptr<CUsbDeviceModel> MakeGenericModel(const SDescriptorSet& set, std::string name) {
    const std::vector<uint8_t>& c = set.configuration;
    bool uac20 = false;
    // The test for a length of at least 2 ends the walk on a zero length, which would otherwise
    // never advance.
    for (size_t at = 0; at + 9 <= c.size() && c[at] >= 2; at += c[at])
        if (c[at + 1] == 0x04 && c[at] >= 9 && c[at + 5] == 1 && c[at + 7] == 0x20)
            uac20 = true;
    // A 2.0 audio function runs at high speed; 1.0 devices at full speed.
    auto m = std::make_shared<CUsbDeviceModel>(set.device, c, uac20);
    m->name = std::move(name);
    m->uac20 = uac20;
    m->strings = set.strings;
    const std::span<const uint8_t> device = m->DeviceDescriptor();
    // A zero index means the device names no such string. Text from the set is kept, and when two
    // indices are equal the name filled in first stays.
    if (device[14] && !m->strings.count(device[14]))
        m->strings[device[14]] = u"USB Audio";
    if (device[15] && !m->strings.count(device[15]))
        m->strings[device[15]] = u"USB Audio Device";
    if (device[16] && !m->strings.count(device[16]))
        m->strings[device[16]] = u"0001";

    uint8_t cls = 0, subclass = 0, interfaceNumber = 0;
    std::set<uint8_t> validAlternates;
    uint8_t lastDataEndpoint = 0;
    // Rates of the alternate setting being walked; they reach an endpoint only when its descriptor
    // follows the format descriptor.
    SRates alternateRates;
    std::map<uint8_t, SRates> endpointRates;
    std::map<uint8_t, uint8_t> endpointControls;
    for (size_t at = 0; at + 2 <= c.size();) {
        const uint8_t length = c[at];
        // A descriptor that is too short or runs past the end stops the walk; what was gathered
        // before it still counts.
        if (length < 2 || length > c.size() - at)
            break;
        const uint8_t* d = c.data() + at;
        // Advanced before the dispatch, so that every `continue` below moves on to the next
        // descriptor.
        at += length;
        if (d[1] == 0x04 && length >= 9) {
            interfaceNumber = d[2];
            cls = d[5];
            subclass = d[6];
            // Each alternate setting starts afresh, or the format of one would be credited to the
            // endpoints of the next.
            alternateRates = {};
            lastDataEndpoint = 0;
            continue;
        }
        if (d[1] == 0x05 && length >= 7) {
            if (cls == 1 && subclass == 1 && (d[3] & 3) == 3 && (d[2] & 0x80))
                m->interruptEndpoint = d[2];
            // Isochronous endpoints that carry explicit feedback are left out: they have no sample
            // rate of their own.
            if (cls == 1 && subclass == 2 && (d[3] & 3) == 1 && (d[3] & 0x30) != 0x10) {
                lastDataEndpoint = d[2];
                if (alternateRates.max) {
                    SRates& r = endpointRates[d[2]];
                    // Settings sharing an endpoint address widen one range: 44100 to 48000, then
                    // 96000, gives 44100 to 96000. A nonzero `r.max` tells that the range is
                    // already seeded, so the minimum has to be worked out before the maximum is
                    // updated.
                    r.min = r.max ? std::min(r.min, alternateRates.min) : alternateRates.min;
                    r.max = std::max(r.max, alternateRates.max);
                    if (!r.first)
                        r.first = alternateRates.first;
                }
            }
            continue;
        }
        if (cls != 1 || length < 3)
            continue;
        // Collects the control bits of the data endpoint just seen, joined over its alternate
        // settings. In 2.0 the rate belongs to a clock source instead.
        if (d[1] == 0x25 && subclass == 2 && d[2] == 0x01 && length >= 4 && lastDataEndpoint &&
            !uac20)
            endpointControls[lastDataEndpoint] |= d[3];
        if (d[1] != 0x24)
            continue;
        if (subclass == 2) {
            // 2.0: the valid alternate settings control of the interface, when declared.
            if (uac20 && d[2] == 0x01 && length >= 5 && (d[4] & 0x0C))
                validAlternates.insert(interfaceNumber);
            if (!uac20 && d[2] == 0x02 && length >= 4 && (d[3] == 1 || d[3] == 3))
                alternateRates = FormatRates(d, length);
            continue;
        }
        if (subclass != 1 || length < 4)
            continue;
        const uint8_t id = d[3];
        if (!uac20) {
            if (d[2] == 0x06 && length >= 7 && d[5] > 0) {  // feature unit
                const size_t size = d[5];
                // Six bytes precede the bitmaps and one string index follows them. A length of 10
                // with one-byte bitmaps gives three entries: channel 0, the master, and two
                // channels.
                const size_t channels = (length - 7) / size;
                for (size_t ch = 0; ch < channels && ch < 255; ++ch) {
                    uint32_t bits = 0;
                    for (size_t b = 0; b < size && b < 4; ++b)
                        bits |= uint32_t(d[6 + ch * size + b]) << (8 * b);
                    // Bit n stands for selector n + 1, so a bitmap of 0x03 gives mute (1) and
                    // volume (2).
                    for (uint8_t s = 0; s < 32; ++s)
                        if (bits >> s & 1)
                            m->controls[{false, id, uint8_t(s + 1), uint8_t(ch)}] =
                                FeatureControl(uint8_t(s + 1));
                }
            } else if (d[2] == 0x05 && length >= 5) {  // selector unit
                // Inputs count from 1, and the maximum stays at least 1 even when the unit
                // declares no inputs.
                m->controls[{false, id, 0x00, 0}] = Range(1, std::max<int64_t>(1, d[4]), 1, 1, 1);
            }
            continue;
        }
        if (d[2] == 0x0A && length >= 8) {  // clock source
            // The first clock source becomes the fallback for endpoints linked to none.
            if (m->clockId == 0)
                m->clockId = id;
            if (d[5] & 0x03) {
                SControl rate = Range(44100, 96000, 0, 48000, 4);
                rate.discrete = {44100, 48000, 96000};
                // Both bits set mean the host may set the rate; otherwise it can only be read.
                rate.writable = (d[5] & 0x03) == 0x03;
                m->controls[{false, id, 0x01, 0}] = rate;
            }
            if (d[5] & 0x0C) {
                SControl valid = Range(0, 1, 1, 1, 1);
                valid.writable = false;
                m->controls[{false, id, 0x02, 0}] = valid;
            }
        } else if (d[2] == 0x06 && length >= 10) {  // feature unit
            const size_t channels = (length - 6) / 4;
            for (size_t ch = 0; ch < channels && ch < 255; ++ch) {
                const uint32_t bits = uint32_t(d[5 + 4 * ch] | d[6 + 4 * ch] << 8 |
                                               d[7 + 4 * ch] << 16 | uint32_t(d[8 + 4 * ch]) << 24);
                for (uint8_t s = 0; s < 16; ++s) {
                    // 2.0 gives each control two bits: 0 is absent, 3 is writable, the rest are
                    // read-only here. A bitmap of 0x0D makes mute read-only and volume writable.
                    const uint32_t pair = bits >> (2 * s) & 3;
                    if (!pair)
                        continue;
                    SControl control = FeatureControl(uint8_t(s + 1));
                    control.writable = pair == 3;
                    m->controls[{false, id, uint8_t(s + 1), uint8_t(ch)}] = control;
                }
            }
        } else if (d[2] == 0x05 && length >= 5) {  // selector unit
            m->controls[{false, id, 0x01, 0}] = Range(1, std::max<int64_t>(1, d[4]), 1, 1, 1);
        } else if ((d[2] == 0x02 && length >= 17) || (d[2] == 0x03 && length >= 12)) {
            // A terminal's connector control: the jack description and its presence.
            const bool input = d[2] == 0x02;
            // The control bits sit at different offsets in input and output terminals; the length
            // checks above cover both.
            const uint16_t bm = input ? uint16_t(d[14] | d[15] << 8) : uint16_t(d[9] | d[10] << 8);
            if ((bm & 0x0C) == 0)
                continue;
            // An output terminal descriptor has no channel count, so stereo is assumed. The clamp
            // keeps the mask between 0x01 and 0xFF.
            const uint32_t channels = input ? std::clamp<uint32_t>(d[8], 1, 8) : 2;
            const uint32_t mask = (1u << channels) - 1;
            const uint16_t type = uint16_t(d[4] | d[5] << 8);
            const uint32_t colour = (type & 0xFF00) == 0x0200 ? 9 : 4;  // pink inputs, green
            SControl jacks;
            jacks.writable = false;
            jacks.curBlob.assign(9, 0);
            jacks.curBlob[0] = 1;
            PutLe(jacks.curBlob, 1, mask, 4);
            // The blob is a leading 1, the channel mask in bytes 1 to 4 and this word in bytes 5
            // to 8. For an output it is 0x01014100.
            PutLe(jacks.curBlob, 5, (1u << 24) | (1u << 16) | (colour << 12) | 0x100u, 4);
            // Channel 0xFF keeps the jack description apart from the presence control, which has
            // the same entity and selector.
            m->controls[{false, id, 0x02, 0xFF}] = jacks;
            SControl presence;
            presence.width = 6;
            presence.writable = false;
            presence.cur = int64_t{mask} << 8;
            m->controls[{false, id, 0x02, 0x00}] = presence;
        }
    }
    // 1.0 endpoint controls: the sampling frequency over the rates of its formats, and pitch.
    // The bitmap of every alternate setting the interface has (bControlSize 1 or 2).
    for (uint8_t number : validAlternates) {
        uint32_t bits = 0;
        for (const SAlternate& a : m->Alternates())
            if (a.number == number && a.alternate < 16)
                bits |= 1u << a.alternate;
        SControl alternates;
        // The value is a size byte followed by the bitmap. Settings 0, 1 and 2 give bits 0x07 and
        // `cur` 0x0701, sent as 01 07; a setting of 8 or above needs a second bitmap byte, hence
        // width 3.
        alternates.width = bits > 0xFF ? 3 : 2;
        alternates.cur = bits > 0xFF ? (int64_t{bits} << 8 | 2) : (int64_t{bits} << 8 | 1);
        alternates.writable = false;
        // The 0x80 keeps an interface number apart from an entity of the same id, so a lookup must
        // add it too.
        m->controls[{false, uint8_t(0x80 | number), 0x02, 0}] = alternates;
    }
    for (const auto& [endpoint, rates] : endpointRates)
        m->formatRates[endpoint] = rates.first;
    for (const auto& [endpoint, bits] : endpointControls) {
        const auto r = endpointRates.find(endpoint);
        // A frequency control needs known rates as well as its bit. It spans lowest to highest in
        // steps of 1, so a list of 44100 and 48000 is reported as a continuous range.
        if ((bits & 0x01) && r != endpointRates.end())
            m->controls[{true, endpoint, 0x01, 0}] =
                Range(r->second.min, r->second.max, 1, r->second.first, 3);
        if (bits & 0x02)
            m->controls[{true, endpoint, 0x02, 0}] = Range(0, 1, 1, 0, 1);
    }
    return m;
}

}  // namespace HxUsb
