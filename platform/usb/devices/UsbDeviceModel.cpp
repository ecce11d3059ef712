/*
 * Emulates a USB audio headset in memory, with Audio Class 1.0 and 2.0 forms. The constructor
 * parses the configuration descriptor into alternate settings; Control then passes a setup packet
 * to Standard, Class or Vendor, which answer from the descriptors, control tables and register
 * maps. SET_INTERFACE picks the active alternate, and that alternate's format decides how
 * ConsumeOut splits host audio and ProduceIn builds device audio. State changes made on the device
 * side go into queues that the bus side drains. m_lock guards this state and is taken again by
 * nested calls, so it must stay recursive.
 */
#include "platform/usb/devices/UsbDeviceModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace HxUsb {

// Stores the low `width` bytes of `value`, least significant first, and stops at the end of `out`.
// For example, 0x1234 with width 2 becomes 34 12, and -1 becomes FF FF.
void PutLe(std::span<uint8_t> out, size_t at, int64_t value, uint8_t width) {
    for (uint8_t i = 0; i < width && at + i < out.size(); ++i) {
        // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are written
        // as zero.
        out[at + i] = i < 8 ? static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)) : 0;
    }
}

// The inverse of PutLe. Bytes past the end of `in` count as zero, so short input gives a smaller
// value, not a bad read.
int64_t GetLe(std::span<const uint8_t> in, size_t at, uint8_t width, bool sign) {
    uint64_t v = 0;
    // Values wider than 64 bits keep their low 64.
    for (uint8_t i = 0; i < width && i < 8 && at + i < in.size(); ++i) {
        v |= uint64_t{in[at + i]} << (8 * i);
    }
    // Sign extension: bytes 00 80 at width 2 give 0x8000, whose top bit is set, so the upper 48
    // bits are filled and the result is -32768. Width 8 is left out because the cast already
    // yields the sign and a shift by 64 would be undefined.
    if (sign && width > 0 && width < 8 && (v >> (8 * width - 1)) != 0) {
        v |= ~uint64_t{0} << (8 * width);
    }
    return static_cast<int64_t>(v);
}

CUsbDeviceModel::CUsbDeviceModel(std::vector<uint8_t> deviceDescriptor,
                                 std::vector<uint8_t> configuration, bool highSpeed)
    : m_device(std::move(deviceDescriptor)),
      m_config(std::move(configuration)),
      m_highSpeed(highSpeed) {
    // Pads or cuts to the fixed descriptor size, which lets the ID accessors below index up to
    // byte 13 without a check.
    m_device.resize(18);
    ParseConfiguration();
}

uint16_t CUsbDeviceModel::VendorId() const {
    return uint16_t(m_device[8] | m_device[9] << 8);
}
uint16_t CUsbDeviceModel::ProductId() const {
    return uint16_t(m_device[10] | m_device[11] << 8);
}
uint16_t CUsbDeviceModel::Release() const {
    return uint16_t(m_device[12] | m_device[13] << 8);
}

// Walks the blob by the length byte of each descriptor. Class-specific and endpoint descriptors
// carry no interface number, so they belong to the interface descriptor last seen; one that comes
// before any interface is skipped.
void CUsbDeviceModel::ParseConfiguration() {
    // The model reads its own (possibly malformed) blob with the same caution as a host.
    size_t total = m_config.size();
    // Bytes 2 and 3 hold wTotalLength. The smaller of it and the real size is used, so neither an
    // overstated length nor trailing bytes are parsed.
    if (total >= 4) {
        total = std::min<size_t>(total, size_t(m_config[2] | m_config[3] << 8));
    }
    size_t at = 0;
    // Points into m_alternates, where a push_back can move the elements, so it must be set again
    // right after each one.
    SAlternate* current = nullptr;
    while (at + 2 <= total) {
        const uint8_t length = m_config[at];
        // A length of 0 would keep `at` in place forever, and one beyond the remainder would read
        // past the blob. Parsing ends there and keeps what was found so far.
        if (length < 2 || length > total - at) {
            break;
        }
        const uint8_t* d = m_config.data() + at;
        if (d[1] == 0x04 && length >= 9) {
            m_alternates.push_back({d[2], d[3], d[5], d[6], d[7], {}, 0, 0, 0, 0, at});
            current = &m_alternates.back();
            // emplace leaves an existing entry alone, so an interface with several alternates gets
            // one entry, starting at alternate 0.
            m_active.emplace(d[2], 0);
        } else if (d[1] == 0x24 && current != nullptr && current->cls == 1 &&
                   current->subclass == 1 && current->protocol == 0x20 && length >= 8) {
            // The clock source of each terminal: bCSourceID of an input (byte 7) or output
            // terminal (byte 8).
            if (d[2] == 0x02)
                m_terminalClocks[d[3]] = d[7];
            else if (d[2] == 0x03 && length >= 9)
                m_terminalClocks[d[3]] = d[8];
        } else if (d[1] == 0x05 && length >= 7 && current != nullptr) {
            current->endpoints.push_back({d[2], d[3], uint16_t(d[4] | d[5] << 8), d[6]});
        } else if (d[1] == 0x24 && current != nullptr && current->cls == 1 &&
                   current->subclass == 2 && length >= 3) {
            // The two class versions spread the format differently. 1.0 gives channels, subframe
            // size and bits together in the format type descriptor (subtype 2). 2.0 gives channels
            // in the general descriptor (subtype 1), and only the sizes in the format type, so
            // both must be present for a usable format.
            const bool v2 = current->protocol == 0x20;
            if (d[2] == 0x01 && length >= 4)
                current->terminalLink = d[3];
            if (d[2] == 0x01 && !v2 && length >= 7) {
                current->formatTag = uint16_t(d[5] | d[6] << 8);
            } else if (d[2] == 0x01 && v2 && length >= 11) {
                current->channels = d[10];
            } else if (d[2] == 0x02 && !v2 && length >= 8) {
                current->channels = d[4];
                current->subframeBytes = d[5];
                current->bits = d[6];
            } else if (d[2] == 0x02 && v2 && length >= 6) {
                current->subframeBytes = d[4];
                current->bits = d[5];
            }
        }
        at += length;
    }
    // Zero is the unconfigured state, held until SET_CONFIGURATION.
    m_configValue = 0;
}

// Returns null when the pair was not declared. The pointer refers into m_alternates and holds only
// while that vector does not grow.
const SAlternate* CUsbDeviceModel::FindAlternate(uint8_t interfaceNumber, uint8_t alternate) const {
    for (const SAlternate& a : m_alternates) {
        if (a.number == interfaceNumber && a.alternate == alternate) {
            return &a;
        }
    }
    return nullptr;
}

uint8_t CUsbDeviceModel::ActiveAlternate(uint8_t interfaceNumber) const {
    const auto it = m_active.find(interfaceNumber);
    return it == m_active.end() ? 0 : it->second;
}

// Looks only at the alternate now selected on each interface. An endpoint that exists just in
// alternate 1 is therefore not found while its interface is at alternate 0, which is how the
// streaming methods notice a closed stream.
const SAlternate* CUsbDeviceModel::ActiveAlternateOf(uint8_t address) const {
    for (const auto& [number, alternate] : m_active) {
        const SAlternate* a = FindAlternate(number, alternate);
        if (a == nullptr) {
            continue;
        }
        for (const SEndpoint& e : a->endpoints) {
            if (e.address == address) {
                return a;
            }
        }
    }
    return nullptr;
}

const SEndpoint* CUsbDeviceModel::ActiveEndpoint(uint8_t address) const {
    const SAlternate* a = ActiveAlternateOf(address);
    if (a == nullptr) {
        return nullptr;
    }
    for (const SEndpoint& e : a->endpoints) {
        if (e.address == address) {
            return &e;
        }
    }
    return nullptr;
}

// Takes the first queued fault of this kind whose filters fit; a filter left unset fits anything.
// Without a setup packet the request filters are not tested, but a fault tied to an endpoint never
// fits a call that names none, as those from Control do.
std::optional<SFaultSpec> CUsbDeviceModel::TakeFault(EFault kind, const SSetup* setup,
                                                     std::optional<uint8_t> endpoint) {
    std::lock_guard lock(m_lock);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->kind != kind) {
            continue;
        }
        if (setup != nullptr && ((it->bRequest && *it->bRequest != setup->bRequest) ||
                                 (it->wIndex && *it->wIndex != setup->wIndex))) {
            continue;
        }
        if (it->endpoint && (!endpoint || *it->endpoint != *endpoint)) {
            continue;
        }
        // Copied first, because the erase below invalidates the iterator.
        SFaultSpec f = *it;
        // A count of 1 drops to 0 and the fault is removed, so it fires once. A count that starts
        // at 0 skips the decrement and the fault stays for good.
        if (it->count != 0 && --it->count == 0) {
            m_faults.erase(it);
        }
        return f;
    }
    return std::nullopt;
}

// Runs one control transfer. NoReply and Stall faults are taken before dispatch, so the request
// then has no effect on the model; reply faults are applied after it, when any state change has
// already happened.
EReply CUsbDeviceModel::Control(const SSetup& setup, std::span<uint8_t> data,
                                uint32_t* transferred) {
    std::lock_guard lock(m_lock);
    *transferred = 0;
    if (TakeFault(EFault::NoReply, &setup)) {
        return EReply::NoReply;
    }
    if (TakeFault(EFault::Stall, &setup)) {
        return EReply::Stall;
    }
    // From here on data.size() never exceeds wLength, and the handlers rely on it as the transfer
    // length in both directions.
    data = data.first(std::min<size_t>(data.size(), setup.wLength));
    EReply reply = EReply::Stall;
    // Bits 6-5 of bmRequestType hold the request type: 0xA1 >> 5 is 5, and 5 & 3 is 1, a class
    // request. Type 3 is reserved and stalls.
    switch ((setup.bmRequestType >> 5) & 3) {
        case 0:
            reply = Standard(setup, data, transferred);
            break;
        case 1:
            reply = Class(setup, data, transferred);
            break;
        case 2:
            reply = Vendor(setup, data, transferred);
            break;
        default:
            break;
    }
    // Only successful device-to-host replies can be shortened or garbled. Shortening comes first,
    // so just the bytes still reported are inverted.
    if (reply == EReply::Ok && (setup.bmRequestType & 0x80) != 0) {
        if (auto f = TakeFault(EFault::ShortReply, &setup)) {
            *transferred = std::min(*transferred, f->bytes);
        }
        if (TakeFault(EFault::GarbledReply, &setup)) {
            for (uint32_t i = 0; i < *transferred; ++i) {
                data[i] = static_cast<uint8_t>(~data[i]);
            }
        }
    }
    if (reply != EReply::Ok) {
        *transferred = 0;
    }
    return reply;
}

namespace {

// Copies as much as fits and reports that count. A host may thus ask for the first few bytes of a
// descriptor, read its length and ask again for the whole.
EReply Answer(std::span<uint8_t> data, std::span<const uint8_t> bytes, uint32_t* transferred) {
    const size_t n = std::min(data.size(), bytes.size());
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) {
        std::memcpy(data.data(), bytes.data(), n);
    }
    *transferred = static_cast<uint32_t>(n);
    return EReply::Ok;
}

}  // namespace

EReply CUsbDeviceModel::Standard(const SSetup& s, std::span<uint8_t> data, uint32_t* transferred) {
    const uint8_t recipient = s.bmRequestType & 0x1F;
    const bool in = (s.bmRequestType & 0x80) != 0;
    switch (s.bRequest) {
        case 0x06: {  // GET_DESCRIPTOR
            if (!in) {
                return EReply::Stall;
            }
            const uint8_t type = s.wValue >> 8;
            const uint8_t index = s.wValue & 0xFF;
            if (type == 0x01) {
                return Answer(data, m_device, transferred);
            }
            // Only one configuration is modelled, so any other index stalls.
            if (type == 0x02 && index == 0) {
                return Answer(data, m_config, transferred);
            }
            if (type == 0x03) {
                std::vector<uint8_t> d;
                if (index == 0) {
                    // String index 0 is the list of languages: length 4, type 3 and the single
                    // language ID 0x0409, the one accepted for the other indexes.
                    d = {4, 3, 0x09, 0x04};
                } else {
                    const auto it = strings.find(index);
                    if (it == strings.end() || s.wIndex != 0x0409) {
                        return EReply::Stall;
                    }
                    // The length field is one byte. 126 UTF-16 units give 2 + 252 = 254; one more
                    // would make 256 and wrap to 0.
                    const size_t chars = std::min<size_t>(it->second.size(), 126);
                    d.push_back(static_cast<uint8_t>(2 + 2 * chars));
                    d.push_back(3);
                    for (size_t i = 0; i < chars; ++i) {
                        d.push_back(static_cast<uint8_t>(it->second[i]));
                        d.push_back(static_cast<uint8_t>(it->second[i] >> 8));
                    }
                }
                return Answer(data, d, transferred);
            }
            return EReply::Stall;
        }
        case 0x08: {  // GET_CONFIGURATION
            const uint8_t v = m_configValue;
            return Answer(data, {&v, 1}, transferred);
        }
        case 0x09:  // SET_CONFIGURATION
            // Byte 5 of the configuration descriptor is bConfigurationValue, the only nonzero
            // value accepted. Zero unconfigures the device.
            if (s.wValue != 0 && (m_config.size() < 6 || s.wValue != m_config[5])) {
                return EReply::Stall;
            }
            m_configValue = static_cast<uint8_t>(s.wValue);
            // Choosing a configuration, even the current one, puts the interfaces back to
            // alternate 0 and ends endpoint halts.
            for (auto& [number, alternate] : m_active) {
                alternate = 0;
            }
            m_halted.clear();
            return EReply::Ok;
        case 0x0A: {  // GET_INTERFACE
            const uint8_t v = ActiveAlternate(static_cast<uint8_t>(s.wIndex));
            return Answer(data, {&v, 1}, transferred);
        }
        case 0x0B:  // SET_INTERFACE
            // Checked first so that m_active is only set to an alternate that was declared;
            // otherwise the current one stays selected.
            if (FindAlternate(static_cast<uint8_t>(s.wIndex), static_cast<uint8_t>(s.wValue)) ==
                nullptr) {
                return EReply::Stall;
            }
            m_active[static_cast<uint8_t>(s.wIndex)] = static_cast<uint8_t>(s.wValue);
            return EReply::Ok;
        case 0x00: {  // GET_STATUS
            uint8_t v[2] = {0, 0};
            // Bit 0 of an endpoint's status is its halt. Devices and interfaces report zero.
            if (recipient == 2 && IsHalted(static_cast<uint8_t>(s.wIndex))) {
                v[0] = 1;
            }
            return Answer(data, v, transferred);
        }
        case 0x01:  // CLEAR_FEATURE
        case 0x03:  // SET_FEATURE
            // Feature 0 on an endpoint is ENDPOINT_HALT, set or cleared according to the request.
            if (recipient == 2 && s.wValue == 0) {
                Halt(static_cast<uint8_t>(s.wIndex), s.bRequest == 0x03);
                return EReply::Ok;
            }
            // Device features are acknowledged without being stored; the remaining cases stall.
            return recipient == 0 ? EReply::Ok : EReply::Stall;
        default:
            return EReply::Stall;
    }
}

// Serves HID reports, memory blocks and audio controls. For an interface request, wIndex has the
// interface in its low byte and the entity in its high byte; for an endpoint request, the low byte
// is the endpoint address.
EReply CUsbDeviceModel::Class(const SSetup& s, std::span<uint8_t> data, uint32_t* transferred) {
    const uint8_t recipient = s.bmRequestType & 0x1F;
    const bool in = (s.bmRequestType & 0x80) != 0;
    if (recipient == 1) {
        const uint8_t number = static_cast<uint8_t>(s.wIndex);
        const SAlternate* a = FindAlternate(number, 0);
        // hidInterface can name a HID interface that the configuration descriptor does not
        // declare, so `a` may be null inside the HID branch.
        const bool hid = number == hidInterface || (a != nullptr && a->cls == 3);
        if (a == nullptr && !hid) {
            return EReply::Stall;
        }
        if (hid) {  // HID: GET_REPORT 0x01, SET_REPORT 0x09
            // Reports are keyed by the whole wValue, report type in the high byte and report ID in
            // the low. An unknown one stalls.
            if (in && s.bRequest == 0x01) {
                const auto it = hidReports.find(s.wValue);
                return it == hidReports.end() ? EReply::Stall
                                              : Answer(data, it->second, transferred);
            }
            if (!in && s.bRequest == 0x09) {
                // Indicator reports go to m_indicators, where Indicator reads them, and are not
                // kept in hidReports.
                if (buttons && data.size() >= 3 && data[0] == kIndicatorReport) {
                    m_indicators[data[1]] = data[2];
                    *transferred = static_cast<uint32_t>(data.size());
                    return EReply::Ok;
                }
                // For example, bytes 20 34 12 05 set entry 5 to 0x1234. The report is also stored
                // below, so GET_REPORT with the same wValue returns it.
                if (data.size() >= 4 && data[0] == 0x20) {
                    gpioRegisters[data[3]] = static_cast<uint16_t>(data[1] | data[2] << 8);
                }
                hidReports[s.wValue].assign(data.begin(), data.end());
                *transferred = static_cast<uint32_t>(data.size());
                return EReply::Ok;
            }
            return EReply::Stall;
        }
        // `a` cannot be null here: a null one that was not HID has already stalled.
        if (a->cls != 1) {
            return EReply::Stall;
        }
    } else if (recipient != 2) {
        return EReply::Stall;
    }
    const bool endpoint = recipient == 2;
    // Requests to an interface itself (entity 0) are kept under 0x80 | its number.
    uint8_t id = endpoint ? static_cast<uint8_t>(s.wIndex) : static_cast<uint8_t>(s.wIndex >> 8);
    // For example, wIndex 0x0002 addresses interface 2 itself and becomes id 0x82.
    if (!endpoint && id == 0) {
        id = static_cast<uint8_t>(0x80 | (s.wIndex & 0x7F));
    }
    // Memory blocks: GET_MEM/SET_MEM of 1.0, MEM of 2.0; wValue is the offset.
    const bool memRequest = uac20 ? s.bRequest == 0x03 : (s.bRequest & 0x7F) == 0x05;
    // Masking with 0x7F lets one test match both SET_MEM (0x05) and GET_MEM (0x85). An offset
    // equal to the block size is allowed and moves zero bytes, while a larger one stalls, which
    // also keeps the subtraction below from wrapping.
    if (memRequest && !endpoint) {
        const auto it = memory.find(id);
        if (it == memory.end() || s.wValue > it->second.size()) {
            return EReply::Stall;
        }
        if (in) {
            return Answer(data, std::span<const uint8_t>(it->second).subspan(s.wValue),
                          transferred);
        }
        // A write is clipped to the block, which never grows here; `transferred` reports what was
        // stored.
        const size_t n = std::min(data.size(), it->second.size() - s.wValue);
        std::memcpy(it->second.data() + s.wValue, data.data(), n);
        *transferred = static_cast<uint32_t>(n);
        return EReply::Ok;
    }
    // wValue carries the selector in its high byte and the channel in its low byte: 0x0201 is
    // selector 2, channel 1.
    const SControlKey key{endpoint, id, static_cast<uint8_t>(s.wValue >> 8),
                          static_cast<uint8_t>(s.wValue)};
    const auto it = controls.find(key);
    if (it == controls.end()) {
        return EReply::Stall;
    }
    SControl& c = it->second;
    std::vector<uint8_t> reply;
    // A control with a blob answers its current value as raw bytes in both class versions, since
    // the mask accepts 0x01 and 0x81. Other requests to it use the numeric fields below.
    if (!c.curBlob.empty() && (s.bRequest & 0x7F) == 0x01) {
        if (in) {
            return c.readable ? Answer(data, c.curBlob, transferred) : EReply::Stall;
        }
        if (!c.writable) {
            return EReply::Stall;
        }
        c.curBlob.assign(data.begin(), data.end());
        *transferred = static_cast<uint32_t>(data.size());
        return EReply::Ok;
    }
    if (uac20) {
        if (s.bRequest == 0x01 && in) {
            if (!c.readable) {
                return EReply::Stall;
            }
            reply.resize(c.width);
            PutLe(reply, 0, c.cur, c.width);
        } else if (s.bRequest == 0x01) {
            // A write shorter than the control is refused whole; extra bytes are ignored.
            if (!c.writable || data.size() < c.width) {
                return EReply::Stall;
            }
            // A control counts as signed when its minimum is negative. Bytes 00 F0 are then -4096,
            // otherwise 61440. The value is stored as sent, without clamping to the range.
            c.cur = GetLe(data, 0, c.width, c.min < 0);
            *transferred = c.width;
            return EReply::Ok;
        } else if (s.bRequest == 0x02 && in) {
            const std::vector<int64_t> singles = c.discrete;
            const size_t ranges = singles.empty() ? 1 : singles.size();
            // A RANGE reply is a 2-byte count followed by min, max and resolution triples. Two
            // discrete rates of width 4 take 2 + 2 * 3 * 4 = 26 bytes, the second triple starting
            // at 14. A discrete value is a range whose ends are equal and whose resolution is 0.
            reply.resize(2 + ranges * 3 * c.width);
            PutLe(reply, 0, static_cast<int64_t>(ranges), 2);
            for (size_t r = 0; r < ranges; ++r) {
                const size_t at = 2 + r * 3 * c.width;
                const int64_t lo = singles.empty() ? c.min : singles[r];
                const int64_t hi = singles.empty() ? c.max : singles[r];
                PutLe(reply, at, lo, c.width);
                PutLe(reply, at + c.width, hi, c.width);
                PutLe(reply, at + 2 * c.width, singles.empty() ? c.res : 0, c.width);
            }
        } else {
            return EReply::Stall;
        }
    } else {
        // Audio Class 1.0 has one code per attribute, with bit 7 marking a read: 0x81 to 0x84
        // fetch current, minimum, maximum and resolution.
        int64_t value = 0;
        switch (s.bRequest) {
            case 0x01:  // SET_CUR
                if (in || !c.writable || data.size() < c.width) {
                    return EReply::Stall;
                }
                c.cur = GetLe(data, 0, c.width, c.min < 0);
                *transferred = c.width;
                return EReply::Ok;
            case 0x81:
                value = c.cur;
                break;
            case 0x82:
                value = c.min;
                break;
            case 0x83:
                value = c.max;
                break;
            case 0x84:
                value = c.res;
                break;
            default:
                return EReply::Stall;
        }
        // Reached only for the read codes, so one sent in the host-to-device direction stalls
        // here.
        if (!in || !c.readable) {
            return EReply::Stall;
        }
        reply.resize(c.width);
        PutLe(reply, 0, value, c.width);
    }
    return Answer(data, reply, transferred);
}

// Registers match on the exact request, wValue and wIndex. A write replaces the whole content of a
// register, so its length can change, but it cannot create a new one.
EReply CUsbDeviceModel::Vendor(const SSetup& s, std::span<uint8_t> data, uint32_t* transferred) {
    const auto it = vendorRegisters.find({s.bRequest, s.wValue, s.wIndex});
    if (it == vendorRegisters.end()) {
        // A unit's vendor selector (0x80 and up) answers the vendor form of the class requests
        // from the unit's control table.
        const uint8_t selector = static_cast<uint8_t>(s.wValue >> 8);
        const SControlKey key{false, static_cast<uint8_t>(s.wIndex >> 8), selector,
                              static_cast<uint8_t>(s.wValue)};
        // Requiring a known key keeps unknown selectors stalled; Class still makes its own checks
        // on the interface and the direction.
        if ((s.bmRequestType & 0x1F) == 1 && (selector & 0x80) != 0 && controls.count(key) != 0) {
            return Class(s, data, transferred);
        }
        return EReply::Stall;
    }
    if ((s.bmRequestType & 0x80) != 0) {
        return Answer(data, it->second, transferred);
    }
    it->second.assign(data.begin(), data.end());
    *transferred = static_cast<uint32_t>(data.size());
    return EReply::Ok;
}

// Changes a control from the device side, as a knob on the headset would, then tells the host. A
// key not yet in the table is created, and the value is not checked against the range.
void CUsbDeviceModel::TurnControl(const SControlKey& key, int64_t value) {
    std::lock_guard lock(m_lock);
    controls[key].cur = value;
    // Without an interrupt endpoint the change is silent, and the host sees it only when it next
    // reads the control.
    if (interruptEndpoint == 0) {
        return;
    }
    if (uac20) {
        // bInfo (class-specific, interface), bAttribute CUR, wValue, wIndex.
        uint8_t acInterface = 0;
        // The message must name an interface, so the first audio control interface is used, or 0
        // if none was declared.
        for (const SAlternate& a : m_alternates) {
            if (a.cls == 1 && a.subclass == 1) {
                acInterface = a.number;
                break;
            }
        }
        QueueInterrupt(interruptEndpoint,
                       {0x00, 0x01, key.channel, key.selector, acInterface, key.id});
    } else {
        // bStatusType: interrupt pending, originated by the control interface; bOriginator.
        QueueInterrupt(interruptEndpoint, {0x80, key.id});
    }
}

// Plugs or unplugs a terminal's jack; a zero mask means unplugged. The presence block is updated
// first and the host notified last, so a read prompted by the message gets the new state.
void CUsbDeviceModel::SetJackPresence(uint8_t terminal, uint32_t channelMask) {
    std::lock_guard lock(m_lock);
    std::vector<uint8_t>* jackBlock = nullptr;
    if (uac20) {
        // Audio Class 2.0: class controls of the terminal (selector 2, channel 0 and 0xFF).
        SControl& presence = controls[{false, terminal, 0x02, 0x00}];
        presence.width = 6;
        presence.writable = false;
        // The shift puts the mask in bytes 1 to 4 of the 6-byte value: mask 3 reads as 00 03 00 00
        // 00 00.
        presence.cur = static_cast<int64_t>(channelMask) << 8;
        const auto it = controls.find({false, terminal, 0x02, 0xFF});
        // Uses find so that a terminal without jack descriptions does not gain an empty entry.
        if (it != controls.end()) {
            jackBlock = &it->second.curBlob;
        }
    } else {
        // Audio Class 1.0: the presence block alone; bits 11-8 of a jack description mark a
        // jack without presence detection and stay as the device describes them.
        std::vector<uint8_t>& presence = vendorRegisters[TerminalKey(0x81, 0x0200, terminal)];
        presence.resize(6);
        PutLe(presence, 1, channelMask, 4);
    }
    if (jackBlock != nullptr && !jackBlock->empty()) {
        std::vector<uint8_t>& jacks = *jackBlock;
        // Byte 0 is the number of jacks, and 8 bytes follow for each. The size test stops at a
        // truncated block: jack k needs 9 + 8k bytes for its second 4-byte word to be complete.
        for (size_t k = 0; k < jacks[0] && 9 + 8 * k <= jacks.size(); ++k) {
            uint32_t packed = static_cast<uint32_t>(GetLe(jacks, 5 + 8 * k, 4, false));
            // Replaces bits 11-8 and keeps the rest: 0x01014710 becomes 0x01014110 when plugged
            // and 0x01014010 when not.
            packed = (packed & ~0xF00u) | (channelMask != 0 ? 0x100u : 0u);
            PutLe(jacks, 5 + 8 * k, packed, 4);
        }
    }
    if (interruptEndpoint != 0) {
        QueueInterrupt(interruptEndpoint,
                       uac20 ? std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02, 0x00, terminal}
                             : std::vector<uint8_t>{0x80, terminal});
    }
}

// Queues a report of kButtonReport, the code and 1 or 0. The callback is copied under the lock but
// called after its release, so it may wait for another thread that needs the model. Without
// `buttons` nothing is queued or notified.
void CUsbDeviceModel::PressButton(uint8_t code, bool pressed) {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_lock);
        if (!buttons)
            return;
        m_buttonReports.push_back({kButtonReport, code, uint8_t(pressed ? 1 : 0)});
        notify = onButtonReport;
    }
    if (notify)
        notify();
}

// As PressButton, but the caller supplies the complete report, which is queued unchanged.
void CUsbDeviceModel::QueueButtonReport(std::vector<uint8_t> report) {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_lock);
        if (!buttons)
            return;
        m_buttonReports.push_back(std::move(report));
        notify = onButtonReport;
    }
    if (notify)
        notify();
}

size_t CUsbDeviceModel::QueuedButtonReports() const {
    std::lock_guard lock(m_lock);
    return m_buttonReports.size();
}

// Hands out reports oldest first. When none is waiting, `report` is left untouched.
bool CUsbDeviceModel::TakeButtonReport(std::vector<uint8_t>* report) {
    std::lock_guard lock(m_lock);
    if (m_buttonReports.empty())
        return false;
    *report = std::move(m_buttonReports.front());
    m_buttonReports.pop_front();
    return true;
}

// Gives the value the host last wrote for this code through a HID report, or 0 if it never did.
uint8_t CUsbDeviceModel::Indicator(uint8_t code) const {
    std::lock_guard lock(m_lock);
    auto it = m_indicators.find(code);
    return it == m_indicators.end() ? 0 : it->second;
}

// Changes only bit 4 of the first byte in the report stored under wValue 0x0100; the other bits of
// that byte are kept. Nothing is queued, so the host learns of it with its next GET_REPORT.
void CUsbDeviceModel::FlipSwitch(bool on) {
    std::lock_guard lock(m_lock);
    std::vector<uint8_t>& report = hidReports[0x0100];
    report.resize(3);
    report[0] = static_cast<uint8_t>(on ? report[0] | 0x10 : report[0] & ~0x10);
}

// Stores the terminal type where the host reads it, in the selector 8 control for 2.0 or a 2-byte
// vendor register for 1.0, then queues a change message for that terminal.
void CUsbDeviceModel::SetOutputType(uint8_t terminal, uint16_t terminalType) {
    std::lock_guard lock(m_lock);
    if (uac20) {
        controls[{false, terminal, 0x08, 0x00}].cur = terminalType;
    } else {
        std::vector<uint8_t>& active = vendorRegisters[TerminalKey(0x81, 0x0800, terminal)];
        active.resize(2);
        PutLe(active, 0, terminalType, 2);
    }
    if (interruptEndpoint != 0) {
        QueueInterrupt(interruptEndpoint,
                       uac20 ? std::vector<uint8_t>{0x00, 0x01, 0x00, 0x08, 0x00, terminal}
                             : std::vector<uint8_t>{0x80, terminal});
    }
}

void CUsbDeviceModel::QueueInterrupt(uint8_t endpoint, std::vector<uint8_t> message) {
    std::lock_guard lock(m_lock);
    m_interrupts[endpoint].push_back(std::move(message));
    // Runs with m_lock held, unlike onButtonReport, so this callback must not wait for another
    // thread that uses the model.
    if (onQueued) {
        onQueued();
    }
}

// Returns messages in the order queued; an empty vector means none is waiting.
std::vector<uint8_t> CUsbDeviceModel::TakeInterrupt(uint8_t endpoint) {
    std::lock_guard lock(m_lock);
    auto& q = m_interrupts[endpoint];
    if (q.empty()) {
        return {};
    }
    std::vector<uint8_t> m = std::move(q.front());
    q.pop_front();
    return m;
}

bool CUsbDeviceModel::HasInterrupt(uint8_t endpoint) const {
    std::lock_guard lock(m_lock);
    const auto it = m_interrupts.find(endpoint);
    return it != m_interrupts.end() && !it->second.empty();
}

bool CUsbDeviceModel::IsHalted(uint8_t endpoint) const {
    std::lock_guard lock(m_lock);
    const auto it = m_halted.find(endpoint);
    // Clearing a halt stores false and keeps the entry, so the value must be tested as well as its
    // presence.
    return it != m_halted.end() && it->second;
}

void CUsbDeviceModel::Halt(uint8_t endpoint, bool halted) {
    std::lock_guard lock(m_lock);
    m_halted[endpoint] = halted;
}

// Returns the interfaces to alternate 0 and clears halts. Control values, queued messages and
// stream records survive.
void CUsbDeviceModel::Reset() {
    std::lock_guard lock(m_lock);
    for (auto& [number, alternate] : m_active) {
        alternate = 0;
    }
    m_halted.clear();
}

// Follows endpoint to terminal link to clock source, searching all alternates, so the answer does
// not depend on the one selected. Falls back to clockId when no link leads to a known clock.
uint8_t CUsbDeviceModel::ClockOf(uint8_t endpoint) const {
    for (const SAlternate& a : m_alternates) {
        for (const SEndpoint& e : a.endpoints) {
            if (e.address != endpoint || a.terminalLink == 0)
                continue;
            const auto clock = m_terminalClocks.find(a.terminalLink);
            if (clock != m_terminalClocks.end())
                return clock->second;
        }
    }
    return clockId;
}

// In 2.0 the rate belongs to the clock, so endpoints on the same clock share it; in 1.0 each
// endpoint has its own control. Without a rate control, the endpoint's entry in formatRates is
// used, then 48000.
uint32_t CUsbDeviceModel::SampleRate(uint8_t endpoint) const {
    const SControlKey key = uac20 ? SControlKey{false, ClockOf(endpoint), 0x01, 0}
                                  : SControlKey{true, endpoint, 0x01, 0};
    const auto it = controls.find(key);
    if (it != controls.end())
        return static_cast<uint32_t>(it->second.cur);
    const auto fixed = formatRates.find(endpoint);
    return fixed == formatRates.end() ? 48000 : fixed->second;
}

// Records one packet of host audio. Gaps count lost frames, while dropouts count unbroken runs of
// them: two skipped frames followed by an empty packet make 3 gaps but 1 dropout. Exactly one
// entry is added to samplesPerFrame per call, zero for empty or malformed packets.
void CUsbDeviceModel::ConsumeOut(uint8_t endpoint, uint32_t frame,
                                 std::span<const uint8_t> packet) {
    std::lock_guard lock(m_lock);
    SOutRecord& r = m_out[endpoint];
    if (r.samplesPerFrame.capacity() == 0) {
        // The record grows in the bus's DPC. Room reserved once, whose pages are touched only
        // as it fills, keeps a long real-time play from copying it to a new block there (17
        // minutes of frames, two of high-speed microframes).
        r.samplesPerFrame.reserve(size_t{1} << 20);
        r.firstChannel.reserve(SOutRecord::kDecodedSamples);
        r.secondChannel.reserve(SOutRecord::kDecodedSamples);
    }
    const auto last = m_lastOutFrame.find(endpoint);
    if (last != m_lastOutFrame.end() && !r.samplesPerFrame.empty()) {
        // Unsigned arithmetic handles counter wrap: after 0xFFFFFFFF, frame 0 skips none. After
        // 10, frame 13 skips 2. A repeated or earlier frame gives a huge number, which the upper
        // bound rejects.
        const uint32_t skipped = frame - last->second - 1;
        if (skipped != 0 && skipped < 0x80000000u) {
            r.gaps += skipped;
            r.dropouts += r.inGap ? 0 : 1;
            r.inGap = true;
        }
    }
    m_lastOutFrame[endpoint] = frame;
    const SAlternate* a = ActiveAlternateOf(endpoint);
    const uint32_t frameBytes = a == nullptr ? 0 : a->channels * a->subframeBytes;
    if (packet.empty()) {
        // An empty packet that opens the record is not counted, since no stream has begun yet.
        if (!r.samplesPerFrame.empty()) {
            ++r.gaps;
            r.dropouts += r.inGap ? 0 : 1;
            r.inGap = true;
        }
        r.samplesPerFrame.push_back(0);
        return;
    }
    // With no active alternate or no known format, frameBytes is 0. Testing that first avoids a
    // remainder by zero and counts the packet as malformed.
    if (frameBytes == 0 || packet.size() % frameBytes != 0) {
        ++r.malformed;
        r.samplesPerFrame.push_back(0);
        return;
    }
    r.inGap = false;
    // Samples per channel: 288 bytes at 2 channels of 3 bytes are 288 / 6 = 48.
    const uint32_t n = static_cast<uint32_t>(packet.size() / frameBytes);
    // Called with m_lock held, and only for well-formed packets.
    if (onOutPacket)
        onOutPacket(endpoint, packet);
    r.samplesPerFrame.push_back(n);
    r.samples += n;
    // Decoded values stop at the cap, while the counters above go on for the whole stream. Only
    // the first two channels are kept, sign-extended from the subframe size and not scaled.
    for (uint32_t i = 0; i < n && r.firstChannel.size() < SOutRecord::kDecodedSamples; ++i) {
        r.firstChannel.push_back(static_cast<int32_t>(
            GetLe(packet, size_t{i} * frameBytes, static_cast<uint8_t>(a->subframeBytes), true)));
        if (a->channels >= 2)
            r.secondChannel.push_back(static_cast<int32_t>(
                GetLe(packet, size_t{i} * frameBytes + a->subframeBytes,
                      static_cast<uint8_t>(a->subframeBytes), true)));
    }
}

// Fills one packet of device audio and returns its size in bytes. Packet sizes follow the sample
// rate, so the fraction left over in `pending` must survive from call to call.
uint32_t CUsbDeviceModel::ProduceIn(uint8_t endpoint, std::span<uint8_t> packet,
                                    std::optional<uint32_t> frame) {
    std::lock_guard lock(m_lock);
    // Gaps are tracked only when the caller supplies a frame number. A jump counts as one dropout
    // however long it is, because the packet produced now ends it.
    if (frame) {
        SInRecord& r = m_inRecord[endpoint];
        const auto last = m_lastInFrame.find(endpoint);
        if (last != m_lastInFrame.end()) {
            const uint32_t skipped = *frame - last->second - 1;
            if (skipped != 0 && skipped < 0x80000000u) {
                r.gaps += skipped;
                ++r.dropouts;
            }
        }
        m_lastInFrame[endpoint] = *frame;
        ++r.frames;
    }
    const SAlternate* a = ActiveAlternateOf(endpoint);
    const SEndpoint* e = ActiveEndpoint(endpoint);
    if (a == nullptr || e == nullptr || a->channels == 0 || a->subframeBytes == 0) {
        return 0;
    }
    SInState& st = m_in[endpoint];
    // Service intervals per second: 2^(bInterval-1) microframes at high speed, frames otherwise.
    const uint32_t shift =
        m_highSpeed && e->interval >= 1 ? std::min<uint32_t>(e->interval - 1, 15) : 0;
    // At high speed an interval of 4 means every 8 microframes, or 1000 packets per second; an
    // interval of 1 means 8000.
    const double perSecond = m_highSpeed ? 8000.0 / double(1u << shift) : 1000.0;
    // At 44100 and 1000 packets per second this adds 44.1, so nine packets carry 44 samples and
    // the tenth 45. m_ppm shifts the rate to imitate clock drift.
    st.pending += SampleRate(endpoint) * (1.0 + m_ppm * 1e-6) / perSecond;
    // The small allowance stops rounding error from turning a sum just under a whole number into
    // one sample too few.
    uint32_t n = static_cast<uint32_t>(std::floor(st.pending + 1e-9));
    // Subtracted before the limits and faults below, so samples that do not fit or are withheld
    // are dropped and do not swell the next packet.
    st.pending -= n;
    const uint32_t frameBytes = a->channels * a->subframeBytes;
    n = std::min<uint32_t>(n, static_cast<uint32_t>(packet.size() / frameBytes));
    if (TakeFault(EFault::EmptyInPackets, nullptr, endpoint)) {
        return 0;
    }
    if (TakeFault(EFault::ShortInPackets, nullptr, endpoint) && n > 0) {
        --n;
    }
    const uint8_t width = static_cast<uint8_t>(a->subframeBytes);
    // The largest positive sample: 32767 for 16 bits. When the descriptor gives no bit count, the
    // whole subframe is used.
    const double full = std::ldexp(1.0, int(a->bits ? a->bits : 8 * width) - 1) - 1;
    const uint32_t rate = SampleRate(endpoint);
    // `produced` advances only for samples really sent, so the ramp and sine go on without a jump
    // after an empty or short packet.
    for (uint32_t i = 0; i < n; ++i, ++st.produced) {
        for (uint32_t ch = 0; ch < a->channels; ++ch) {
            int64_t v = 0;
            if (st.generator == EGenerator::Ramp) {
                v = static_cast<int64_t>(st.produced & 0x7FFF);
            } else if (st.generator == EGenerator::Buffer && !st.buffer.empty()) {
                v = st.buffer[st.position];
                // Advances per channel value, so the buffer is read as interleaved channels and
                // repeats from its start at the end.
                st.position = (st.position + 1) % st.buffer.size();
            } else if (st.generator == EGenerator::Sine) {
                const double t = double(st.produced) / rate;
                // Half-scale tones of 1000 Hz on the first channel, 2000 Hz on the second and so
                // on, which tells the channels apart. At 48000, sample 12 is a quarter period of
                // the first tone, about 16384 at 16 bits.
                v = std::llround(0.5 * full * std::sin(2 * M_PI * 1000.0 * (ch + 1) * t));
            }
            PutLe(packet, (size_t{i} * a->channels + ch) * width, v, width);
        }
    }
    return n * frameBytes;
}

// Reports the rate the device wants, in samples per bus interval as fixed point. High speed uses
// 16.16 per microframe in 4 bytes: 48000 is 6.0, or 0x60000. Full speed uses 10.14 per frame in 3
// bytes: 48.0, or 0x0C0000.
std::vector<uint8_t> CUsbDeviceModel::Feedback(uint8_t dataEndpoint) const {
    std::lock_guard lock(m_lock);
    const uint32_t rate = SampleRate(dataEndpoint);
    const double exact = rate * (1.0 + m_ppm * 1e-6);
    std::vector<uint8_t> out;
    if (m_highSpeed) {
        uint32_t v = static_cast<uint32_t>(exact / 8000.0 * 65536.0);
        // Swaps in coarser constants for the 44100 family: 0x58380 is about 5.5137, where the
        // exact 5.5125 would be 0x58333. They ignore m_ppm; other rates keep the computed value.
        if (roundedFeedback) {
            v = rate == 44100 ? 0x58380 : rate == 88200 ? 0xB0640 : rate == 176400 ? 0x160C60 : v;
        }
        out.resize(4);
        PutLe(out, 0, v, 4);
    } else {
        uint32_t v = static_cast<uint32_t>(exact / 1000.0 * 16384.0);
        if (roundedFeedback) {
            // The full-speed counterparts: 0x0B0640 is about 44.098, where 44.1 would be 0x0B0666.
            v = rate == 44100 ? 0x0B0640 : rate == 88200 ? 0x160CC0 : rate == 176400 ? 0x2C1980 : v;
        }
        out.resize(3);
        PutLe(out, 0, v, 3);
    }
    return out;
}

}  // namespace HxUsb
