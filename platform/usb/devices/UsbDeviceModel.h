// A simulated USB device: its descriptors, standard requests, alternate settings, endpoints and
// control state, with faults to inject. It holds no Windows types, so that every platform's bus
// stand-in can present the same headsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace HxUsb {

struct SSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

enum class EReply {
    Ok,
    Stall,    // the device answered STALL
    NoReply,  // the device did not answer; the bus times the request out
    Gone,     // the device is not connected
};

// One endpoint of an alternate setting, as its descriptor gives it.
struct SEndpoint {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacket = 0;  // wMaxPacketSize, with the high-bandwidth bits
    uint8_t interval = 0;
    bool IsIn() const { return (address & 0x80) != 0; }
    uint8_t Type() const { return attributes & 3; }
    // An isochronous endpoint that carries explicit feedback rather than audio.
    bool IsFeedback() const { return Type() == 1 && (attributes & 0x30) == 0x10; }
    uint32_t PacketBytes() const { return maxPacket & 0x7FF; }
    uint32_t Transactions() const { return 1u + ((maxPacket >> 11) & 3); }
};

struct SAlternate {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t cls = 0, subclass = 0, protocol = 0;
    std::vector<SEndpoint> endpoints;
    // The stream format of an audio streaming setting (0 when none).
    uint32_t channels = 0;
    uint32_t subframeBytes = 0;
    uint32_t bits = 0;
    uint16_t formatTag = 0;
    size_t offset = 0;         // of its interface descriptor in the configuration
    uint8_t terminalLink = 0;  // the terminal its AS_GENERAL descriptor links (0 when none)
};

// A control of a unit, terminal, clock or endpoint: CUR, MIN, MAX, RES (Audio Class 1.0) and
// the RANGE form of 2.0 (one triplet, or the discrete values of `discrete`).
struct SControl {
    int64_t cur = 0, min = 0, max = 0, res = 1;
    uint8_t width = 2;  // bytes of each value on the wire
    bool readable = true;
    bool writable = true;
    std::vector<int64_t> discrete;  // a RANGE of several single values (clock rates)
    std::vector<uint8_t> curBlob;   // a CUR of its own length (2.0 jack information)
};

// Where a class request points: an entity of the control interface, or an endpoint.
struct SControlKey {
    bool endpoint = false;
    uint8_t id = 0;  // entity id, or endpoint address
    uint8_t selector = 0;
    uint8_t channel = 0;
    auto operator<=>(const SControlKey&) const = default;
};

// Faults to inject. A fault may be limited to a request (bRequest, wIndex) or an endpoint, and
// to a number of uses (0: for ever).
enum class EFault {
    Stall,            // control request answered STALL
    ShortReply,       // control IN reply cut to `bytes`
    GarbledReply,     // control IN reply with every byte inverted
    NoReply,          // control request without answer
    PacketError,      // isochronous packets fail with USBD_STATUS_... `status`
    EmptyInPackets,   // IN packets carry nothing
    ShortInPackets,   // IN packets carry one sample frame less
    EndpointHalt,     // the endpoint halts until reset or clear
    PortStatusFails,  // the port status request fails (count times)
};

struct SFaultSpec {
    EFault kind = EFault::Stall;
    std::optional<uint8_t> bRequest;
    std::optional<uint16_t> wIndex;
    std::optional<uint8_t> endpoint;
    uint32_t count = 0;
    uint32_t bytes = 0;
    int32_t status = 0;
};

// Sample generators of an IN stream.
// Sample sources of an IN stream: generators, or a memory buffer of interleaved samples played in
// a loop (SetSourceBuffer).
enum class EGenerator { Silence, Ramp, Sine, Buffer };

struct SOutRecord {
    static constexpr size_t kDecodedSamples = 65536;
    std::vector<uint32_t> samplesPerFrame;  // per (micro)frame, in order
    uint64_t samples = 0;
    uint32_t gaps = 0;       // (micro)frames without data once data has started: empty packets
                             // and frames no transfer covered
    uint32_t dropouts = 0;   // runs of such (micro)frames
    bool inGap = false;      // the last (micro)frame had no data
    uint32_t malformed = 0;  // packets not a whole number of sample frames
    std::vector<int32_t> firstChannel;   // decoded samples of channel 0 (the first kDecodedSamples)
    std::vector<int32_t> secondChannel;  // and of channel 1 when the stream has two or more
};

// What an IN endpoint's (micro)frames saw: the host asks for every one of them while it streams;
// a frame it did not ask for (no transfer covered it, or its packet was late) loses what the
// device had to send then.
struct SInRecord {
    uint32_t frames = 0;    // (micro)frames asked for
    uint32_t gaps = 0;      // (micro)frames not asked for once the first had been
    uint32_t dropouts = 0;  // runs of such (micro)frames
};

class CUsbDeviceModel {
public:
    CUsbDeviceModel(std::vector<uint8_t> deviceDescriptor, std::vector<uint8_t> configuration,
                    bool highSpeed);

    // --- Identity -----------------------------------------------------------------------------
    std::string name;
    std::map<uint8_t, std::u16string> strings;  // language 0x0409; index 0 is the language list
    uint16_t VendorId() const;
    uint16_t ProductId() const;
    uint16_t Release() const;
    bool HighSpeed() const { return m_highSpeed; }
    std::span<const uint8_t> DeviceDescriptor() const { return m_device; }
    std::span<const uint8_t> Configuration() const { return m_config; }
    const std::vector<SAlternate>& Alternates() const { return m_alternates; }
    const SAlternate* FindAlternate(uint8_t interfaceNumber, uint8_t alternate) const;
    // Interface numbers and their active alternate settings.
    uint8_t ActiveAlternate(uint8_t interfaceNumber) const;
    uint8_t ConfigurationValue() const { return m_configValue; }
    const SEndpoint* ActiveEndpoint(uint8_t address) const;
    const SAlternate* ActiveAlternateOf(uint8_t address) const;

    // --- Control transfers --------------------------------------------------------------------
    // Data stage in `data` (wLength bytes at most); *transferred receives the bytes moved.
    EReply Control(const SSetup& setup, std::span<uint8_t> data, uint32_t* transferred);

    // Control state, vendor registers, HID reports and memory blocks.
    std::map<SControlKey, SControl> controls;
    // Vendor requests: (bRequest, wValue, wIndex) to the bytes a read answers and a write stores.
    struct SVendorKey {
        uint8_t bRequest;
        uint16_t wValue;
        uint16_t wIndex;
        auto operator<=>(const SVendorKey&) const = default;
    };
    std::map<SVendorKey, std::vector<uint8_t>> vendorRegisters;
    std::map<uint8_t, std::vector<uint8_t>> memory;       // entity id -> its memory block
    std::map<uint16_t, std::vector<uint8_t>> hidReports;  // (type << 8 | id) -> report
    bool uac20 = false;
    // A HID interface answered outside the configuration (0xFF: none); its output report
    // 0x20 (value low, value high, register) writes `gpioRegisters`.
    uint8_t hidInterface = 0xFF;
    std::map<uint8_t, uint16_t> gpioRegisters;

    // --- The user's hands ---------------------------------------------------------------------
    // Changes a control on the device and queues the status word (Audio Class 1.0) or interrupt
    // message (2.0) naming it on the interrupt endpoint.
    void TurnControl(const SControlKey& key, int64_t value);
    void QueueInterrupt(uint8_t endpoint, std::vector<uint8_t> message);
    // A jack plugged (a mask of channel bits) or pulled (0) on a terminal: the presence block
    // changes (Audio Class 2.0: the presence control and the connected bits of the jack
    // descriptions) and the terminal's status is queued.
    void SetJackPresence(uint8_t terminal, uint32_t channelMask);
    // The headset switch of the GPIO family: bit 0x10 of byte 0 of the HID input report.
    void FlipSwitch(bool on);
    // The output type the device switched to by itself (a wTerminalType of its type list).
    void SetOutputType(uint8_t terminal, uint16_t terminalType);
    // Terminal vendor requests (bRequest 0x81, wIndex terminal << 8 | control interface):
    // wValue 0x02FF jack descriptions, 0x0200 presence, 0x0800 active type; bRequest 0x86,
    // wValue 0x0800 the type list.
    static SVendorKey TerminalKey(uint8_t request, uint16_t value, uint8_t terminal) {
        return {request, value, static_cast<uint16_t>(terminal << 8)};
    }
    // Headset buttons: a vendor collection of the HID interface, apart from the reports the
    // driver uses there. Input report kButtonReport {id, code, 1 pressed / 0 released}; output
    // report kIndicatorReport {id, code, state} sets the button's indicator.
    static constexpr uint8_t kButtonReport = 0x30;
    static constexpr uint8_t kIndicatorReport = 0x31;
    bool buttons = false;
    void PressButton(uint8_t code, bool pressed);
    // Queues a report as it is (tests and fuzzers: any bytes).
    void QueueButtonReport(std::vector<uint8_t> report);
    size_t QueuedButtonReports() const;
    // The next queued button report; false when none.
    bool TakeButtonReport(std::vector<uint8_t>* report);
    uint8_t Indicator(uint8_t code) const;
    // Called when a button report is queued.
    std::function<void()> onButtonReport;
    // The next message queued for an IN interrupt or bulk endpoint; empty when none.
    std::vector<uint8_t> TakeInterrupt(uint8_t endpoint);
    bool HasInterrupt(uint8_t endpoint) const;
    // Called when a message is queued (the bus serves waiting IN transfers).
    std::function<void()> onQueued;
    uint8_t interruptEndpoint = 0;  // where TurnControl queues

    // --- Audio --------------------------------------------------------------------------------
    // An OUT packet of the (micro)frame `frame`; an empty packet counts as a gap.
    void ConsumeOut(uint8_t endpoint, uint32_t frame, std::span<const uint8_t> packet);
    const SOutRecord& OutRecord(uint8_t endpoint) { return m_out[endpoint]; }
    // Sees every well-formed OUT packet as it arrives (endpoint, bytes); called under the
    // model's lock, so it only records.
    std::function<void(uint8_t, std::span<const uint8_t>)> onOutPacket;
    // Fills an IN packet of one service interval, of the (micro)frame `frame` where the host
    // says it; returns its length.
    uint32_t ProduceIn(uint8_t endpoint, std::span<uint8_t> packet,
                       std::optional<uint32_t> frame = std::nullopt);
    SInRecord InRecord(uint8_t endpoint) const {
        std::lock_guard lock(m_lock);
        const auto it = m_inRecord.find(endpoint);
        return it == m_inRecord.end() ? SInRecord{} : it->second;
    }
    // A new record of the endpoint: what was asked for before it is no gap.
    void RestartInRecord(uint8_t endpoint) {
        std::lock_guard lock(m_lock);
        m_inRecord.erase(endpoint);
        m_lastInFrame.erase(endpoint);
    }
    void SetGenerator(uint8_t endpoint, EGenerator generator) {
        m_in[endpoint].generator = generator;
    }
    void SetSourceBuffer(uint8_t endpoint, std::vector<int32_t> interleaved) {
        std::lock_guard lock(m_lock);
        m_in[endpoint].generator = EGenerator::Buffer;
        m_in[endpoint].buffer = std::move(interleaved);
    }
    // The device's own clock against the bus, in parts per million.
    void SetClockOffsetPpm(double ppm) { m_ppm = ppm; }
    // The sample rate in use on an endpoint: its own (Audio Class 1.0) or its clock's (2.0).
    uint32_t SampleRate(uint8_t endpoint) const;
    // Audio Class 2.0: the clock source an endpoint runs on, the one its streaming interface's
    // terminal names; `clockId` when the descriptors link it to none.
    uint8_t ClockOf(uint8_t endpoint) const;
    uint8_t clockId = 0;  // Audio Class 2.0: the clock of endpoints linked to none
    // An endpoint's rate when the device has no control to set it (its format's only rate).
    std::map<uint8_t, uint32_t> formatRates;
    // The feedback endpoint's value: 16.16 samples per microframe (4 bytes) at high speed, 10.14
    // per frame (3 bytes) at full speed; with `roundedFeedback` the 44.1 kHz family is reported in
    // its rounded forms.
    std::vector<uint8_t> Feedback(uint8_t dataEndpoint) const;
    bool roundedFeedback = false;

    // --- Bus events ---------------------------------------------------------------------------
    void InjectFault(const SFaultSpec& fault) {
        std::lock_guard lock(m_lock);
        m_faults.push_back(fault);
    }
    void ClearFaults() {
        std::lock_guard lock(m_lock);
        m_faults.clear();
    }
    // The first fault of a kind matching the request or endpoint; used up by one use.
    std::optional<SFaultSpec> TakeFault(EFault kind, const SSetup* setup = nullptr,
                                        std::optional<uint8_t> endpoint = std::nullopt);
    bool IsHalted(uint8_t endpoint) const;
    void Halt(uint8_t endpoint, bool halted);
    // Port reset: alternate settings back to 0, halts cleared, configuration kept.
    void Reset();
    // Selective suspend: true when the model lets the device suspend.
    bool suspendable = true;
    bool suspended = false;

private:
    EReply Standard(const SSetup& setup, std::span<uint8_t> data, uint32_t* transferred);
    EReply Class(const SSetup& setup, std::span<uint8_t> data, uint32_t* transferred);
    EReply Vendor(const SSetup& setup, std::span<uint8_t> data, uint32_t* transferred);
    void ParseConfiguration();

    std::vector<uint8_t> m_device;
    std::vector<uint8_t> m_config;
    bool m_highSpeed;
    std::vector<SAlternate> m_alternates;
    std::map<uint8_t, uint8_t> m_terminalClocks;  // Audio Class 2.0: terminal -> its clock
    std::map<uint8_t, uint8_t> m_active;          // interface number -> alternate setting
    uint8_t m_configValue = 0;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> m_interrupts;
    std::deque<std::vector<uint8_t>> m_buttonReports;
    std::map<uint8_t, uint8_t> m_indicators;
    std::map<uint8_t, bool> m_halted;
    std::vector<SFaultSpec> m_faults;
    std::map<uint8_t, SOutRecord> m_out;
    struct SInState {
        EGenerator generator = EGenerator::Ramp;
        double pending = 0;  // fractional samples carried
        uint64_t produced = 0;
        std::vector<int32_t> buffer;
        size_t position = 0;
    };
    std::map<uint8_t, SInState> m_in;
    std::map<uint8_t, uint32_t> m_lastOutFrame;
    std::map<uint8_t, SInRecord> m_inRecord;
    std::map<uint8_t, uint32_t> m_lastInFrame;
    double m_ppm = 0;
    // The device is hardware of its own: the bus's DPC and the host's hands reach it from
    // different threads.
    mutable std::recursive_mutex m_lock;
};

// Writes a little-endian value of `width` bytes.
void PutLe(std::span<uint8_t> out, size_t at, int64_t value, uint8_t width);
int64_t GetLe(std::span<const uint8_t> in, size_t at, uint8_t width, bool sign);

}  // namespace HxUsb
