// The audio endpoint service: builds endpoints from the KSCATEGORY_AUDIO filters as their
// interfaces come and go, keeps their ids, states, defaults and stores in the registry, and
// serves IMMDeviceEnumerator, IMMDevice, IMMEndpoint and the property stores. One thread of its
// own does the building and delivers every notification.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <hxportcls.h>
#include <objbase.h>
#include <windows.h>

#include "platform/win32/com/ComInternal.h"
#include "platform/win32/com/CoreAudioInternal.h"
#include "platform/win32/Win32Internal.h"

// The count starts at 1, so whoever creates an object already holds a reference and can hand it
// out without another AddRef. Release keeps the new count in a local because the member is gone
// once the object has deleted itself. The classes using this are final, so deleting through `this`
// needs no virtual destructor.
#define HX_AUDIO_REFCOUNT                        \
    ULONG AddRef() override { return ULONG(++m_refs); } \
    ULONG Release() override {                   \
        const LONG n = --m_refs;                 \
        if (n == 0)                              \
            delete this;                         \
        return ULONG(n);                         \
    }                                            \
    std::atomic<LONG> m_refs{1};

namespace hx::win32::audio {
namespace mm_device_detail {

constexpr const char16_t* kAudioKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio";
const char16_t* FlowKeyName(EDataFlow flow) { return flow == eRender ? u"Render" : u"Capture"; }

// --- Registry helpers -------------------------------------------------------------------------
HKEY CreateKey(const std::u16string& path) {
    // RegCreateKeyExW opens the key if it exists and otherwise makes it along with missing
    // parents, so writers need not prepare the path. The caller closes the key; null means it
    // could be neither opened nor made.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}
// Reads a string in two calls, first for its size and then for its text. Sizes are in bytes and
// include the terminator: an empty string is 2 bytes and passes, and anything above 8192 is
// refused. On failure `out` keeps its old value, which Rebuild relies on when no default is
// stored.
bool ReadString(HKEY root, const std::u16string& path, const char16_t* value, std::u16string* out) {
    DWORD bytes = 0;
    if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < 2 || bytes > 8192)
        return false;
    std::u16string text(bytes / 2, u'\0');
    if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return false;
    // The buffer still holds the terminator, so the text is cut at the first null: "ab" arrives as
    // 6 bytes, makes 3 units and ends up 2 long. Without the cut, comparisons with ids and sources
    // would fail.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    *out = text;
    return true;
}
// A missing value, another type or another size gives false. Callers set their variable beforehand
// and test the result before using it.
bool ReadDword(HKEY root, const std::u16string& path, const char16_t* value, DWORD* out) {
    DWORD bytes = sizeof(DWORD);
    return RegGetValueW(root, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, out, &bytes) == ERROR_SUCCESS;
}
void WriteString(const std::u16string& path, const char16_t* value, const std::u16string& text) {
    if (HKEY key = CreateKey(path)) {
        // The stored size counts the terminating null, as REG_SZ expects. A failed write is not
        // reported to the caller.
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
}
void WriteDword(const std::u16string& path, const char16_t* value, DWORD data) {
    if (HKEY key = CreateKey(path)) {
        RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
        RegCloseKey(key);
    }
}
// A key that does not exist yields an empty list, which is how the first run with no stored
// endpoints looks. Registry key names have at most 255 characters, so 256 with the null is enough.
std::vector<std::u16string> SubKeys(const std::u16string& path) {
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // The count goes in as the buffer size and comes back as the name's length, so it has to
        // be set again for each key.
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, n);
    }
    RegCloseKey(key);
    return out;
}

// --- Ids --------------------------------------------------------------------------------------
// A GUID that follows from the endpoint's source: the same device and pin give the same id even
// before the registry knows it.
GUID SourceGuid(const std::u16string& source) {
    // Two 64-bit hashes run over the same text. The second one changes each character and folds
    // its high bits down, so that the halves of the GUID do not repeat each other. Changing any
    // constant moves the property stores of filters, whose registry key is worked out from this
    // GUID each time; endpoints keep the GUID stored for them.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (char16_t c : source) {
        a = (a ^ uint64_t(c)) * 0x100000001b3ull;
        b = (b ^ uint64_t(c ^ 0x5A5A)) * 0x100000001b3ull;
        b ^= b >> 29;
    }
    GUID g;
    g.Data1 = uint32_t(a >> 32);
    g.Data2 = uint16_t(a >> 16);
    // The low 12 bits of `a` are kept and the top four are set to 4, the version of a random GUID.
    // A low word of 0xABCD becomes 0x4BCD.
    g.Data3 = uint16_t((a & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = uint8_t(b >> (8 * i));
    // The top two bits are set to binary 10, the standard GUID variant: 0xFF becomes 0xBF.
    g.Data4[0] = uint8_t((g.Data4[0] & 0x3F) | 0x80);
    return g;
}
// StringFromGUID2 writes 38 characters and a null, so 40 is enough. The braces stay, and the text
// serves both as the registry subkey's name and as the end of the endpoint id.
std::u16string LowerGuidText(const GUID& g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    std::u16string s = text;
    for (auto& c : s)
        if (c >= u'A' && c <= u'F')
            c = char16_t(c - u'A' + u'a');
    return s;
}
std::u16string EndpointPrefix(EDataFlow flow) {
    return flow == eRender ? u"{0.0.0.00000000}." : u"{0.0.1.00000000}.";
}

// --- The filters ------------------------------------------------------------------------------
NTSTATUS PinValue(HXPROCESS process, HANDLE h, ULONG id, ULONG pin, void* value, ULONG bytes) {
    // Asks one fixed-size property of one pin. An answer of another length is turned into an
    // error, so a caller that tests the status never uses a partly filled value.
    KSP_PIN p{};
    p.Property.Set = KSPROPSETID_Pin;
    p.Property.Id = id;
    p.Property.Flags = KSPROPERTY_TYPE_GET;
    p.PinId = pin;
    ULONG returned = 0;
    NTSTATUS s = CHxKsControl(process, h).KsProperty(&p.Property, sizeof(p), value, bytes, &returned);
    return s == STATUS_SUCCESS && returned != bytes ? STATUS_INVALID_BUFFER_SIZE : s;
}

// A KSMULTIPLE_ITEM answer checked: its items, each `itemBytes` long.
template <typename T>
std::vector<T> MultipleItems(const std::vector<BYTE>& value) {
    // Any disagreement between the header and the bytes received gives an empty list, so callers
    // treat a bad answer like an empty one. Three GUIDs, for instance, need a Size of at least 8 +
    // 3 * 16 = 56.
    std::vector<T> out;
    if (value.size() < sizeof(KSMULTIPLE_ITEM))
        return out;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, value.data(), sizeof(head));
    // The order matters: Size is known to cover the header before the header is subtracted from
    // it. The product is taken in 64 bits so that a huge Count cannot wrap round and pass.
    if (head.Size < sizeof(head) || head.Size > value.size() ||
        uint64_t(head.Count) * sizeof(T) > head.Size - sizeof(head))
        return out;
    out.resize(head.Count);
    if (head.Count)
        std::memcpy(out.data(), value.data() + sizeof(head), head.Count * sizeof(T));
    return out;
}

std::u16string KeyOfLink(const std::u16string& link) {
    // "\??\ROOT#X#0000#{class}\ref" without "#{class}": the same for every class of the device.
    std::u16string key = link;
    const size_t open = key.find(u"#{");
    if (open != std::u16string::npos) {
        const size_t close = key.find(u'}', open);
        if (close != std::u16string::npos)
            key.erase(open, close + 1 - open);
    }
    if (key.compare(0, 4, u"\\\\?\\") == 0)
        key.replace(0, 4, u"\\??\\");
    return Upcase(key);
}

// Opens the filter, asks it everything Rebuild needs and closes it again. Null means that the open
// failed; a property that cannot be read just leaves its field as it was. The callers here do not
// hold the service's lock, since this talks to a driver.
std::shared_ptr<FilterInfo> ReadFilter(HXPROCESS process, const std::u16string& link) {
    HANDLE h = nullptr;
    if (HxCreateFile(process, link, GENERIC_READ | GENERIC_WRITE, &h) != STATUS_SUCCESS)
        return nullptr;
    auto f = std::make_shared<FilterInfo>();
    f->link = link;
    f->userPath = link;
    if (f->userPath.compare(0, 4, u"\\??\\") == 0)
        f->userPath.replace(0, 4, u"\\\\?\\");
    f->key = KeyOfLink(link);
    // Kept so that the result can be dropped if the simulated computer is reset while the filter
    // is being read.
    f->generation = HxMachineGeneration();
    {
        std::u16string inst = link.substr(link.compare(0, 4, u"\\??\\") == 0 ? 4 : 0);
        const size_t cls = inst.find(u"#{");
        inst = inst.substr(0, cls);
        for (auto& c : inst)
            if (c == u'#')
                c = u'\\';
        f->instancePath = inst;
        ReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\" + inst, u"DeviceDesc",
                   &f->description);
    }
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Topology;
    p.Flags = KSPROPERTY_TYPE_GET;
    std::vector<BYTE> value;
    p.Id = KSPROPERTY_TOPOLOGY_CATEGORIES;
    if (QueryFilterProperty(process, h, &p, sizeof(p), &value) == STATUS_SUCCESS) {
        // One filter can be both wave and topology. Rebuild looks for streaming pins on the wave
        // ones and for jacks on the topology ones, and a filter with neither mark makes no
        // endpoint.
        for (const GUID& c : MultipleItems<GUID>(value)) {
            if (c == KSCATEGORY_RENDER || c == KSCATEGORY_CAPTURE)
                f->wave = true;
            if (c == KSCATEGORY_TOPOLOGY)
                f->topology = true;
        }
    }
    p.Id = KSPROPERTY_TOPOLOGY_NODES;
    if (QueryFilterProperty(process, h, &p, sizeof(p), &value) == STATUS_SUCCESS)
        f->nodes = MultipleItems<GUID>(value);
    p.Id = KSPROPERTY_TOPOLOGY_CONNECTIONS;
    if (QueryFilterProperty(process, h, &p, sizeof(p), &value) == STATUS_SUCCESS)
        f->connections = MultipleItems<KSTOPOLOGY_CONNECTION>(value);
    p.Set = KSPROPSETID_Pin;
    p.Id = KSPROPERTY_PIN_CTYPES;
    ULONG count = 0, returned = 0;
    if (CHxKsControl(process, h).KsProperty(&p, sizeof(p), &count, sizeof(count), &returned) !=
            STATUS_SUCCESS ||
        returned != sizeof(count))
        count = 0;
    // The driver's count is capped so that a wild answer cannot keep the loop below going. A
    // failed query has already made it 0, which leaves the filter without pins.
    count = std::min<ULONG>(count, 256);
    for (ULONG pin = 0; pin < count; ++pin) {
        PinInfo info;
        ULONG v = 0;
        // The number is checked before the cast, so the enum holds a known direction or keeps its
        // default.
        if (PinValue(process, h, KSPROPERTY_PIN_DATAFLOW, pin, &v, sizeof(v)) == STATUS_SUCCESS &&
            (v == KSPIN_DATAFLOW_IN || v == KSPIN_DATAFLOW_OUT))
            info.dataFlow = KSPIN_DATAFLOW(v);
        if (PinValue(process, h, KSPROPERTY_PIN_COMMUNICATION, pin, &v, sizeof(v)) == STATUS_SUCCESS &&
            v <= KSPIN_COMMUNICATION_BRIDGE)
            info.communication = KSPIN_COMMUNICATION(v);
        PinValue(process, h, KSPROPERTY_PIN_CATEGORY, pin, &info.category, sizeof(GUID));
        KSP_PIN q{};
        q.Property.Set = KSPROPSETID_Pin;
        q.Property.Flags = KSPROPERTY_TYPE_GET;
        q.PinId = pin;
        q.Property.Id = KSPROPERTY_PIN_NAME;
        if (QueryFilterProperty(process, h, &q, sizeof(q), &value, 1024) == STATUS_SUCCESS &&
            value.size() >= 2) {
            info.name.assign(reinterpret_cast<const char16_t*>(value.data()), value.size() / 2);
            // Ends the name at its first null. c_str() adds a terminator of its own, so the length
            // is right even if the driver's answer has none.
            info.name.resize(std::char_traits<char16_t>::length(info.name.c_str()));
        }
        q.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
        if (QueryFilterProperty(process, h, &q, sizeof(q), &value, 4096) == STATUS_SUCCESS &&
            value.size() > sizeof(KSPIN_PHYSICALCONNECTION)) {
            // The structure is two ULONGs followed by the other filter's link, so the text begins
            // at byte 8. sizeof counts one character and padding too, which is why the test above
            // compares with the full size but the copy takes 8 bytes.
            KSPIN_PHYSICALCONNECTION head;
            std::memcpy(&head, value.data(), 8);
            const size_t chars = (value.size() - 8) / 2;
            std::u16string other(reinterpret_cast<const char16_t*>(value.data() + 8), chars);
            other.resize(std::char_traits<char16_t>::length(other.c_str()));
            if (!other.empty()) {
                info.hasPhysical = true;
                // The link goes through KeyOfLink because it may name the other filter by a
                // different interface class than the one the filter was read under. Rebuild looks
                // this key up in the filter map.
                info.physicalKey = KeyOfLink(other);
                info.physicalPin = head.Pin;
            }
        }
        q.Property.Id = KSPROPERTY_PIN_DATARANGES;
        if (QueryFilterProperty(process, h, &q, sizeof(q), &value, 16384) == STATUS_SUCCESS)
            info.dataRanges = value;
        // A pin is added even when its queries failed, so that an index in `pins` is always the
        // driver's pin id. Connections and physicalPin depend on that.
        f->pins.push_back(std::move(info));
    }
    HxCloseHandle(process, h);
    return f;
}

// The pins reached from `pin` along the data flow (forward) or against it, through the
// filter's connections.
std::vector<ULONG> ReachPins(const FilterInfo& f, ULONG pin, bool forward) {
    // A depth-first walk over the connection table. With the links filter pin 0 to node 0 and node
    // 0 to filter pin 1, going forward from pin 0 gives {1} and going backward from pin 1 gives
    // {0}. Indexes beyond the filter's nodes or pins are ignored.
    std::vector<ULONG> pins;
    std::vector<std::pair<ULONG, ULONG>> todo{{KSFILTER_NODE, pin}};  // node, pin
    std::vector<bool> seenNode(f.nodes.size(), false);
    std::vector<bool> seenPin(f.pins.size(), false);
    // The start counts as seen, so a loop back to it does not return it as a result.
    if (pin < seenPin.size())
        seenPin[pin] = true;
    while (!todo.empty()) {
        auto [node, at] = todo.back();
        todo.pop_back();
        for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
            // Going against the data flow is the same walk with the two ends of each connection
            // swapped.
            const ULONG fromNode = forward ? c.FromNode : c.ToNode;
            const ULONG fromPin = forward ? c.FromNodePin : c.ToNodePin;
            const ULONG toNode = forward ? c.ToNode : c.FromNode;
            const ULONG toPin = forward ? c.ToNodePin : c.FromNodePin;
            // On the filter itself the pin must match, since its pins are separate ends. On a node
            // any pin will do: what enters a node is taken to leave by each of its outputs.
            const bool match = node == KSFILTER_NODE ? (fromNode == KSFILTER_NODE && fromPin == at)
                                                     : fromNode == node;
            if (!match)
                continue;
            if (toNode == KSFILTER_NODE) {
                // A filter pin ends the path; it is returned but not walked on from.
                if (toPin < seenPin.size() && !seenPin[toPin]) {
                    seenPin[toPin] = true;
                    pins.push_back(toPin);
                }
            } else if (toNode < seenNode.size() && !seenNode[toNode]) {
                // Each node is queued once, which makes the walk end even if the connections form
                // a circle.
                seenNode[toNode] = true;
                todo.push_back({toNode, 0});
            }
        }
    }
    return pins;
}

// Pins of these two kinds accept a connection from a client, so they are where a stream can be
// opened. Each one can give an endpoint in Rebuild.
bool IsStreaming(const PinInfo& p) {
    return p.communication == KSPIN_COMMUNICATION_SINK || p.communication == KSPIN_COMMUNICATION_BOTH;
}

ULONG FormFactorOf(const GUID& category) {
    static const GUID kLine = HX_GUID("DFF21FE3-F70F-11D0-B917-00A0C9223196");
    static const GUID kDesktopSpeaker = HX_GUID("DFF21CE4-F70F-11D0-B917-00A0C9223196");
    static const GUID kHdmi = HX_GUID("D1B9CC2A-F519-417F-91C9-55FA65481001");
    static const GUID kDisplayPort = HX_GUID("E47E4031-3EA6-418D-8F9B-B73843CCBA97");
    if (category == KSNODETYPE_SPEAKER || category == kDesktopSpeaker)
        return Speakers;
    if (category == kLine)
        return LineLevel;
    if (category == KSNODETYPE_HEADPHONES)
        return Headphones;
    if (category == KSNODETYPE_MICROPHONE)
        return Microphone;
    if (category == KSNODETYPE_SPDIF_INTERFACE)
        return SPDIF;
    if (category == kHdmi || category == kDisplayPort)
        return DigitalAudioDisplayDevice;
    // A category not listed here is no error: the endpoint is still made, and FormFactorName calls
    // it plainly "Output" or "Input".
    return UnknownFormFactor;
}

const char16_t* FormFactorName(ULONG formFactor, EDataFlow flow) {
    switch (formFactor) {
        case Speakers: return u"Speakers";
        case LineLevel: return flow == eRender ? u"Line Out" : u"Line In";
        case Headphones: return u"Headphones";
        case Microphone: return u"Microphone";
        case SPDIF: return flow == eRender ? u"Digital Output" : u"Digital Input";
        case DigitalAudioDisplayDevice: return u"Digital Display";
        default: return flow == eRender ? u"Output" : u"Input";
    }
}

// For the listed counts the mask has one bit per channel, for example four bits in 0x33 for 4
// channels.
ULONG MaskOfChannels(ULONG channels) {
    switch (channels) {
        case 1: return SPEAKER_FRONT_CENTER;
        case 2: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        case 4: return 0x33;
        case 6: return 0x3F;
        case 8: return 0x63F;
        // Other counts take the lowest positions: 3 channels give 7. From 32 on the mask is
        // written out, because shifting a 32-bit value by 32 is undefined.
        default: return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    }
}

// The device format from the streaming pin's audio data ranges: the most channels and bits,
// 48 kHz where a range allows it, else the range's highest rate.
void FormatOf(const PinInfo& pin, ULONG* speakers, WAVEFORMATEXTENSIBLE* format) {
    // These values stand when the pin has no usable audio range, so an endpoint still gets a
    // complete format.
    ULONG channels = 2, bits = 16, rate = 48000;
    bool found = false;
    if (pin.dataRanges.size() >= sizeof(KSMULTIPLE_ITEM)) {
        KSMULTIPLE_ITEM head;
        std::memcpy(&head, pin.dataRanges.data(), sizeof(head));
        size_t at = sizeof(head);
        // The walk stops at the smaller of the size the header claims and the bytes received, so
        // neither can lead it past the buffer.
        const size_t end = std::min<size_t>(head.Size, pin.dataRanges.size());
        for (ULONG i = 0; i < head.Count && at + sizeof(KSDATARANGE) <= end; ++i) {
            KSDATARANGE r;
            std::memcpy(&r, pin.dataRanges.data() + at, sizeof(r));
            // Without a believable size the next range cannot be found, so the walk ends and keeps
            // what it has gathered.
            if (r.FormatSize < sizeof(KSDATARANGE) || r.FormatSize > end - at)
                break;
            if (r.FormatSize >= sizeof(KSDATARANGE_AUDIO) && r.MajorFormat == KSDATAFORMAT_TYPE_AUDIO) {
                KSDATARANGE_AUDIO a;
                std::memcpy(&a, pin.dataRanges.data() + at, sizeof(a));
                if (a.MaximumChannels >= 1 && a.MaximumChannels <= 32 && a.MaximumBitsPerSample >= 8 &&
                    a.MaximumBitsPerSample <= 32 && a.MaximumSampleFrequency >= 1000) {
                    // The first usable range replaces the defaults even if it offers less, so a
                    // mono device is not reported as stereo. Later ranges can only raise the
                    // channels and bits.
                    if (!found || a.MaximumChannels > channels)
                        channels = a.MaximumChannels;
                    if (!found || a.MaximumBitsPerSample > bits)
                        bits = a.MaximumBitsPerSample;
                    rate = (a.MinimumSampleFrequency <= 48000 && a.MaximumSampleFrequency >= 48000)
                               ? 48000
                               : a.MaximumSampleFrequency;
                    found = true;
                }
            }
            // Ranges start on 8-byte boundaries: one with a FormatSize of 84 is followed by the
            // next 88 bytes on.
            at += (r.FormatSize + 7) & ~size_t(7);
        }
    }
    // Samples are stored in whole bytes, so 20 valid bits use a 24-bit container. The valid count
    // goes separately into wValidBitsPerSample.
    const ULONG container = (bits + 7) / 8 * 8;
    *speakers = MaskOfChannels(channels);
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = WORD(channels);
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = WORD(container);
    // Two channels in 24-bit containers give 2 * 24 / 8 = 6 bytes a frame, and at 48000 Hz 288000
    // bytes a second.
    w.Format.nBlockAlign = WORD(channels * container / 8);
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    // The bytes that WAVEFORMATEXTENSIBLE has beyond WAVEFORMATEX, as the extensible tag requires.
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = WORD(bits);
    w.dwChannelMask = *speakers;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    *format = w;
}

// Whether the jack of a bridge pin has something plugged in: KSPROPSETID_Jack where the driver
// answers it, else taken as connected.
bool JackConnected(HXPROCESS process, const FilterInfo& topology, ULONG pin) {
    // Opens a handle of its own and closes it before returning. A filter that cannot be opened
    // also counts as connected, so a failure here does not make an endpoint look unplugged.
    HANDLE h = nullptr;
    if (HxCreateFile(process, topology.link, GENERIC_READ, &h) != STATUS_SUCCESS)
        return true;
    KSP_PIN q{};
    q.Property.Set = KSPROPSETID_Jack;
    q.Property.Id = KSPROPERTY_JACK_DESCRIPTION;
    q.Property.Flags = KSPROPERTY_TYPE_GET;
    q.PinId = pin;
    std::vector<BYTE> value;
    bool connected = true;
    if (QueryFilterProperty(process, h, &q, sizeof(q), &value, 4096) == STATUS_SUCCESS) {
        const auto jacks = MultipleItems<KSJACK_DESCRIPTION>(value);
        if (!jacks.empty()) {
            // A pin may describe several jacks; one with a plug in it is enough. An answer with no
            // jacks at all leaves the pin connected.
            connected = false;
            for (const KSJACK_DESCRIPTION& j : jacks)
                connected = connected || j.IsConnected;
        }
    }
    HxCloseHandle(process, h);
    return connected;
}

// --- The service ------------------------------------------------------------------------------
struct Notification {
    // The kind decides which of the other fields mean something: `state` for StateChanged, `flow`
    // and `role` for DefaultChanged, `key` for PropertyChanged. For DefaultChanged the id is the
    // new default, empty when there is none.
    enum Kind { StateChanged, Added, Removed, DefaultChanged, PropertyChanged } kind;
    std::u16string id;
    DWORD state = 0;
    EDataFlow flow = eRender;
    ERole role = eConsole;
    PROPERTYKEY key{};
};

// Three locks with a fixed order. `deliver` is taken before `lock`, and a filter's ioLock before
// `lock`, because Gone calls ServiceProcess while holding it. `workLock` covers just the queue and
// is not held while an item runs. Code that holds `lock` must therefore not deliver, settle or
// take an ioLock.
class Service {
public:
    std::mutex lock;  // the view below
    ULONG generation = 0;
    HXPROCESS process = nullptr;
    ULONG watch = 0;
    ULONG updateWatch = 0;  // the watch of filters to read again
    // Shared because objects made from a filter can outlive its entry here; they learn of the loss
    // from its `gone` flag.
    std::map<std::u16string, std::shared_ptr<FilterInfo>> filters;  // by key
    // Also holds endpoints that are known from the registry but whose device is away, with the
    // state not present.
    std::vector<EndpointInfo> endpoints;
    // Indexed by flow (render 0, capture 1) and then by role. An empty string means that no
    // endpoint is active for that flow.
    std::u16string defaults[2][ERole_enum_count];
    // Plain pointers without a reference taken: a client has to stay alive until its unregister
    // call returns. A client registered twice is in the list twice and is called twice.
    std::vector<IMMNotificationClient*> clients;

    std::mutex deliver;  // held while a notification is delivered
    std::mutex workLock;
    std::condition_variable workReady, workDone;
    std::deque<std::function<void()>> work;
    // Running totals of items posted and items completed; Settle compares them to know when the
    // work it saw is done.
    ULONG64 queued = 0, finished = 0;
    std::thread::id threadId;
    // The thread counts with the simulated computer's (a clock advance waits for a notification
    // to be delivered) except while it sleeps for want of work; who posts some wakes it counted.
    bool asleep = false;

    void Start() {
        // Counts the thread as busy before it exists, in step with `asleep` starting as false. Run
        // ends this activity when it first finds the queue empty.
        hx::kernel::ActivityBegin();
        std::thread t([this] {
            hx::kernel::CountedThread counted;
            Run();
        });
        threadId = t.get_id();
        // Nobody joins the thread, which is why the service object must not be destroyed.
        t.detach();
    }

    // Items run one at a time in the order posted. Posting does not start the thread, so work
    // queued before the first EnsureStarted waits for it.
    void Post(std::function<void()> item) {
        std::lock_guard hold(workLock);
        work.push_back(std::move(item));
        ++queued;
        // The poster clears the flag and begins the activity itself, so there is no moment when
        // work is waiting but nothing is counted. Further posts before the thread wakes find the
        // flag clear and do not count twice.
        if (asleep) {
            asleep = false;
            hx::kernel::ActivityBegin();
        }
        workReady.notify_one();
    }

    bool OnServiceThread() const { return std::this_thread::get_id() == threadId; }

    // Waits for what is queued at this moment, not for later posts: with 5 queued and 3 finished
    // it returns once 5 are finished. On the service thread it returns at once, since waiting
    // there would be waiting for itself. A caller must not hold `lock`, which the items need.
    void Settle() {
        if (OnServiceThread())
            return;
        std::unique_lock hold(workLock);
        const ULONG64 target = queued;
        workDone.wait(hold, [&] { return finished >= target; });
    }

    void Run() {
        for (;;) {
            std::function<void()> item;
            {
                std::unique_lock hold(workLock);
                // The wait is for the flag, not for the queue, so a spurious wake-up does not let
                // the thread run on uncounted.
                while (work.empty()) {
                    asleep = true;
                    hx::kernel::ActivityEnd();
                    workReady.wait(hold, [&] { return !asleep; });
                }
                // The item is moved out and the lock dropped before it runs, so that the item may
                // post more work itself.
                item = std::move(work.front());
                work.pop_front();
            }
            item();
            std::lock_guard hold(workLock);
            // Counted after the item has returned, so Settle also covers the notifications which
            // that item delivered.
            ++finished;
            workDone.notify_all();
        }
    }

    void Deliver(const std::vector<Notification>& list) {
        for (const Notification& n : list) {
            // Taken anew for each notification, which lets an unregistering thread in between two
            // of them instead of making it wait for the whole list.
            std::lock_guard hold(deliver);
            std::vector<IMMNotificationClient*> targets;
            {
                std::lock_guard view(lock);
                // The clients are copied so that they can be called without `lock` held. A client
                // may then query the enumerator from inside its callback without a deadlock.
                targets = clients;
            }
            for (IMMNotificationClient* c : targets) {
                {
                    // An earlier callback in this round, or another thread, may have unregistered
                    // this client since the copy was made. It may already be freed, so it must not
                    // be called.
                    std::lock_guard view(lock);
                    if (std::find(clients.begin(), clients.end(), c) == clients.end())
                        continue;
                }
                switch (n.kind) {
                    case Notification::StateChanged: c->OnDeviceStateChanged(n.id.c_str(), n.state); break;
                    case Notification::Added: c->OnDeviceAdded(n.id.c_str()); break;
                    case Notification::Removed: c->OnDeviceRemoved(n.id.c_str()); break;
                    case Notification::DefaultChanged:
                        c->OnDefaultDeviceChanged(n.flow, n.role, n.id.empty() ? nullptr : n.id.c_str());
                        break;
                    case Notification::PropertyChanged: c->OnPropertyValueChanged(n.id.c_str(), n.key); break;
                }
            }
        }
    }

    // On the service thread: a filter came or went.
    void Arrived(const std::u16string& link) {
        HXPROCESS p;
        {
            std::lock_guard view(lock);
            p = process;
        }
        // Read without the lock because it waits on the driver; hence the generation check below,
        // which drops the result if a reset came in the meantime.
        std::shared_ptr<FilterInfo> f = ReadFilter(p, link);
        if (!f)
            return;
        {
            std::lock_guard view(lock);
            if (f->generation != generation)
                return;
            filters[f->key] = f;
        }
        Rebuild();
    }

    // An enabled filter read again: its pins' physical connections may have been registered
    // after its interface arrived (and was read).
    void Updated(const std::u16string& link) {
        std::shared_ptr<FilterInfo> known;
        HXPROCESS p;
        {
            std::lock_guard view(lock);
            auto it = filters.find(KeyOfLink(link));
            // The key leaves out the interface class, so the full link is compared as well. An
            // update for another interface of the same filter is handled as an arrival.
            if (it != filters.end() && it->second->link == link)
                known = it->second;
            p = process;
        }
        if (!known) {
            Arrived(link);
            return;
        }
        std::shared_ptr<FilterInfo> f = ReadFilter(p, link);
        // A failed read or a different number of pins leaves the known filter in place. With equal
        // counts the pins can be compared one to one.
        if (!f || f->pins.size() != known->pins.size())
            return;
        bool same = true;
        for (size_t i = 0; i < f->pins.size(); ++i) {
            const PinInfo& a = f->pins[i];
            const PinInfo& b = known->pins[i];
            // Just the physical connections are compared, as they are what can turn up late. If
            // they are unchanged, the costly rebuild is skipped.
            same = same && a.hasPhysical == b.hasPhysical && a.physicalKey == b.physicalKey &&
                   a.physicalPin == b.physicalPin;
        }
        if (same)
            return;
        {
            std::lock_guard view(lock);
            auto it = filters.find(f->key);
            // EnsureStarted on another thread may have emptied or refilled the map while the
            // filter was being read. The new copy goes in only if it still replaces the one it was
            // compared with.
            if (f->generation != generation || it == filters.end() || it->second != known)
                return;
            it->second = f;
        }
        Rebuild();
    }

    void Gone(const std::u16string& link) {
        std::shared_ptr<FilterInfo> f;
        {
            std::lock_guard view(lock);
            auto it = filters.find(KeyOfLink(link));
            // The entry may have been read through another interface of the same filter. That
            // one's own departure removes it, not this one's.
            if (it == filters.end() || it->second->link != link)
                return;
            f = it->second;
            filters.erase(it);
        }
        {
            // Objects that still hold the filter answer the device-removed error from now on.
            std::lock_guard io(f->ioLock);
            f->gone = true;
            ULONG gen = 0;
            // ServiceProcess takes `lock`, so this part has to run after the block above has
            // released it.
            HXPROCESS p = ServiceProcess(&gen);
            // A handle belongs to the process of its own generation. After a reset the number
            // would mean nothing, or something else, in the new process, so it is just forgotten.
            for (HANDLE h : f->openHandles)
                if (gen == f->generation)
                    HxCloseHandle(p, h);
            f->openHandles.clear();
        }
        Rebuild();
    }

    std::u16string FlowKey(EDataFlow flow) const {
        std::u16string k = kAudioKey;
        k += u"\\";
        k += FlowKeyName(flow);
        return k;
    }

    // Works the endpoint list out again from the filters and the registry, stores it and
    // announces the differences.
    void Rebuild() {
        // Works on a copy of the filters, so that driver and registry calls happen without the
        // lock; the result is published in one step near the end. The calls to it here run on the
        // service thread, so two rebuilds do not overlap.
        std::map<std::u16string, std::shared_ptr<FilterInfo>> current;
        HXPROCESS p;
        {
            std::lock_guard view(lock);
            if (generation != HxMachineGeneration())
                return;  // the computer was reset: the next call starts afresh
            current = filters;
            p = process;
        }
        // Endpoints the filters make now.
        std::vector<EndpointInfo> built;
        // An endpoint follows this path: streaming pin of a wave filter, a pin with a physical
        // connection, the matching pin of the topology filter, and from there the pin at the jack.
        for (const auto& [key, wave] : current) {
            if (!wave->wave)
                continue;
            for (ULONG pin = 0; pin < wave->pins.size(); ++pin) {
                const PinInfo& sp = wave->pins[pin];
                if (!IsStreaming(sp))
                    continue;
                // Directions are seen from the filter: data going into the streaming pin is sound
                // to be played.
                const bool render = sp.dataFlow == KSPIN_DATAFLOW_IN;
                std::vector<ULONG> exits;
                // The streaming pin itself may carry the connection. It is tried first, before
                // pins reached through the filter's nodes.
                if (sp.hasPhysical)
                    exits.push_back(pin);
                // Playback follows the data towards the jack, recording goes back against it, so
                // the same walk serves both with the direction turned.
                for (ULONG e : ReachPins(*wave, pin, render))
                    if (wave->pins[e].hasPhysical)
                        exits.push_back(e);
                bool made = false;
                for (ULONG e : exits) {
                    // The topology filter may not have arrived yet. The pin then makes no endpoint
                    // for now; the filter's arrival runs Rebuild again and completes it.
                    auto t = current.find(wave->pins[e].physicalKey);
                    if (t == current.end() || !t->second->topology)
                        continue;
                    const FilterInfo& topo = *t->second;
                    const ULONG entry = wave->pins[e].physicalPin;
                    if (entry >= topo.pins.size())
                        continue;
                    for (ULONG b : ReachPins(topo, entry, render)) {
                        const PinInfo& bp = topo.pins[b];
                        // The end of the path is a pin that no client can stream to and that leads
                        // to no further filter.
                        if ((bp.communication != KSPIN_COMMUNICATION_NONE &&
                             bp.communication != KSPIN_COMMUNICATION_BRIDGE) ||
                            bp.hasPhysical)
                            continue;
                        EndpointInfo ep;
                        ep.flow = render ? eRender : eCapture;
                        ep.waveKey = wave->key;
                        ep.wavePin = pin;
                        ep.topologyKey = topo.key;
                        ep.bridgePin = b;
                        ep.formFactor = FormFactorOf(bp.category);
                        FormatOf(sp, &ep.speakers, &ep.format);
                        // A pin name that is a GUID's text names no display name of its own
                        // (the system's media categories are not kept here): the form factor
                        // names the endpoint then.
                        ep.name = !bp.name.empty() && bp.name.front() != u'{'
                                      ? bp.name
                                      : FormFactorName(ep.formFactor, ep.flow);
                        ep.description = topo.description.empty() ? wave->description : topo.description;
                        ep.state = JackConnected(p, topo, b) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED;
                        built.push_back(ep);
                        // One endpoint per streaming pin: the first fitting pin wins and ends both
                        // loops.
                        made = true;
                        break;
                    }
                    if (made)
                        break;
                }
            }
        }
        // Ids from the registry, new ones stored.
        std::vector<EndpointInfo> next;
        std::vector<Notification> notes;
        std::vector<EndpointInfo> previous;
        {
            std::lock_guard view(lock);
            previous = endpoints;
        }
        for (EDataFlow flow : {eRender, eCapture}) {
            const std::u16string base = FlowKey(flow);
            // Starts with all stored endpoints of this flow. Those that match a present device are
            // taken out below, and what is left over is what is away.
            std::map<std::u16string, std::u16string> bySource;  // source -> guid text
            for (const std::u16string& sub : SubKeys(base)) {
                std::u16string source;
                if (ReadString(HKEY_LOCAL_MACHINE, base + u"\\" + sub, u"HxSource", &source))
                    bySource[source] = sub;
            }
            for (EndpointInfo& ep : built) {
                if (ep.flow != flow)
                    continue;
                std::u16string source = ep.waveKey;
                source += u"|";
                for (char c : std::to_string(ep.wavePin))
                    source += char16_t(c);
                std::u16string guid;
                auto known = bySource.find(source);
                if (known != bySource.end()) {
                    guid = known->second;
                    bySource.erase(known);
                } else {
                    // First sight of this source. Storing it under the new GUID lets later
                    // rebuilds find the same endpoint, even one whose GUID does not come from
                    // SourceGuid.
                    guid = LowerGuidText(SourceGuid(source));
                    WriteString(base + u"\\" + guid, u"HxSource", source);
                }
                ep.id = EndpointPrefix(flow) + guid;
                ep.storeKey = base + u"\\" + guid;
                DWORD disabled = 0;
                // The user's choice outranks the jack: a disabled endpoint is reported as disabled
                // even while unplugged.
                if (ReadDword(HKEY_LOCAL_MACHINE, ep.storeKey, u"HxDisabled", &disabled) && disabled) {
                    ep.disabled = true;
                    ep.state = DEVICE_STATE_DISABLED;
                }
                next.push_back(ep);
            }
            // Known endpoints whose device is not here now.
            for (const auto& [source, guid] : bySource) {
                EndpointInfo ep;
                const std::u16string id = EndpointPrefix(flow) + guid;
                bool had = false;
                // An endpoint seen earlier in this run keeps its name, format and keys. One known
                // just from the registry gets what can be recovered from there, with the wave key
                // cut out of the source before the '|'.
                for (const EndpointInfo& old : previous)
                    if (old.id == id) {
                        ep = old;
                        had = true;
                    }
                if (!had) {
                    ep.id = id;
                    ep.flow = flow;
                    ep.storeKey = base + u"\\" + guid;
                    ep.waveKey = source.substr(0, source.find(u'|'));
                    ReadString(HKEY_LOCAL_MACHINE, ep.storeKey, u"HxName", &ep.name);
                }
                ep.state = DEVICE_STATE_NOTPRESENT;
                next.push_back(ep);
            }
        }
        for (const EndpointInfo& ep : next) {
            WriteDword(ep.storeKey, u"DeviceState", ep.state);
            // Saved while the device is here, so that a later run can still name the endpoint when
            // it is away.
            if (ep.state != DEVICE_STATE_NOTPRESENT)
                WriteString(ep.storeKey, u"HxName", ep.name);
            const EndpointInfo* old = nullptr;
            for (const EndpointInfo& o : previous)
                if (o.id == ep.id)
                    old = &o;
            // An endpoint that appears for the first time as not present is listed silently. One
            // that was listed as not present and comes back is reported as a state change below,
            // not as added.
            if (!old) {
                if (ep.state != DEVICE_STATE_NOTPRESENT)
                    notes.push_back({Notification::Added, ep.id});
                continue;
            }
            if (old->state != ep.state) {
                Notification n{Notification::StateChanged, ep.id};
                n.state = ep.state;
                notes.push_back(n);
                // The removal follows the state change, so a client hears both, in that order.
                if (ep.state == DEVICE_STATE_NOTPRESENT)
                    notes.push_back({Notification::Removed, ep.id});
            }
        }
        // Defaults: the stored choice while it is active, else the first active endpoint.
        std::u16string chosen[2][ERole_enum_count];
        for (EDataFlow flow : {eRender, eCapture}) {
            for (int role = 0; role < ERole_enum_count; ++role) {
                std::u16string stored;
                const char16_t* names[] = {u"HxDefaultConsole", u"HxDefaultMultimedia", u"HxDefaultCommunications"};
                ReadString(HKEY_LOCAL_MACHINE, FlowKey(flow), names[role], &stored);
                std::u16string pick;
                // The first active endpoint is kept as the fallback while the search goes on for
                // the stored one. With A and B active and B stored, the pick is first A and then
                // B; with B unplugged it stays A, and the stored choice remains for when B
                // returns.
                for (const EndpointInfo& ep : next) {
                    if (ep.flow != flow || ep.state != DEVICE_STATE_ACTIVE)
                        continue;
                    if (ep.id == stored) {
                        pick = ep.id;
                        break;
                    }
                    if (pick.empty())
                        pick = ep.id;
                }
                chosen[flow][role] = pick;
            }
        }
        {
            std::lock_guard view(lock);
            // Published before the notices go out, so a client that asks from inside its callback
            // sees the new state.
            endpoints = next;
            for (EDataFlow flow : {eRender, eCapture}) {
                for (int role = 0; role < ERole_enum_count; ++role) {
                    // Compared with what is in force rather than with the stored choice, so a
                    // notice is sent when the effective default moves, also when it moves to none.
                    if (defaults[flow][role] != chosen[flow][role]) {
                        defaults[flow][role] = chosen[flow][role];
                        Notification n{Notification::DefaultChanged, chosen[flow][role]};
                        n.flow = flow;
                        n.role = ERole(role);
                        notes.push_back(n);
                    }
                }
            }
        }
        // Has to come after the block above, since Deliver takes `lock` itself.
        Deliver(notes);
    }

    // Makes sure the service watches the current simulated computer; the first time (and after
    // a reset) it reads the interfaces there are, and callers wait for that.
    void EnsureStarted() {
        bool scan = false;
        {
            std::lock_guard view(lock);
            // A default thread id means the thread has not been started. The check is made under
            // the lock so that two first callers do not start two threads.
            if (threadId == std::thread::id())
                Start();
            const ULONG now = HxMachineGeneration();
            // True on the first call and after a reset. What was known of the old computer is
            // dropped at once, while registered clients stay.
            if (generation != now) {
                generation = now;
                for (auto& [key, f] : filters)
                    f->gone = true;
                filters.clear();
                endpoints.clear();
                for (auto& flow : defaults)
                    for (auto& d : flow)
                        d.clear();
                process = HxCreateProcess(false, u"audiosrv.exe");
                // The watch callbacks carry this value into the work they post, so events queued
                // before a reset are dropped instead of being applied to the new computer. The
                // callbacks only queue; the reading is done on the service thread.
                const ULONG gen = now;
                watch = HxWatchDeviceInterfaces(&KSCATEGORY_AUDIO, [this, gen](REFGUID, const std::u16string& link, bool arrived) {
                    Post([this, gen, link, arrived] {
                        if (gen != HxMachineGeneration())
                            return;
                        if (arrived)
                            Arrived(link);
                        else
                            Gone(link);
                    });
                });
                updateWatch = HxWatchDeviceInterfaceUpdates(
                    &KSCATEGORY_AUDIO, [this, gen](REFGUID, const std::u16string& link, bool) {
                        Post([this, gen, link] {
                            if (gen == HxMachineGeneration())
                                Updated(link);
                        });
                    });
                scan = true;
            }
        }
        if (scan) {
            // Posted and awaited after `lock` is released, because the work takes that lock
            // itself.
            Post([this] {
                // Endpoints the registry knows come first, as not present, without notices.
                Rebuild();
                for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_AUDIO)) {
                    HXPROCESS p;
                    {
                        std::lock_guard view(lock);
                        p = process;
                    }
                    // The filters are gathered first and built once at the end. Wave and topology
                    // halves are then there together, and clients do not see half-built steps.
                    if (auto f = ReadFilter(p, link)) {
                        std::lock_guard view(lock);
                        filters[f->key] = f;
                    }
                }
                Rebuild();
            });
            Settle();
        }
    }
};

Service& TheService() {
    // Never deleted: the detached thread and the lambdas that captured the service use it for as
    // long as the process runs.
    static auto* service = new Service;
    return *service;
}

}  // namespace mm_device_detail

using mm_device_detail::TheService;

std::u16string FilterDeviceId(const FilterInfo& f) {
    return u"{2}." + f.userPath;
}

std::shared_ptr<FilterInfo> FindFilterByKey(const std::u16string& key) {
    auto& s = TheService();
    std::lock_guard view(s.lock);
    auto it = s.filters.find(key);
    return it == s.filters.end() ? nullptr : it->second;
}

std::shared_ptr<FilterInfo> FindFilterById(const std::u16string& deviceId) {
    // The "{2}." prefix tells a filter's id from an endpoint's, which begins with "{0.0.". The
    // rest is a link and goes through KeyOfLink, so another case or interface class still finds
    // the filter.
    if (deviceId.compare(0, 4, u"{2}.") != 0)
        return nullptr;
    return FindFilterByKey(mm_device_detail::KeyOfLink(deviceId.substr(4)));
}

bool FindEndpoint(const std::u16string& id, EndpointInfo* out) {
    auto& s = TheService();
    std::lock_guard view(s.lock);
    for (const EndpointInfo& ep : s.endpoints) {
        // Copies the entry out under the lock, so the caller has a snapshot that later rebuilds do
        // not touch. It may describe an endpoint that is not present; callers that need the device
        // check its state. The service has to be started first, as nothing is listed before that.
        if (EqualNoCase(ep.id, id)) {
            *out = ep;
            return true;
        }
    }
    return false;
}

bool FindEndpointByBridge(const std::u16string& topologyKey, ULONG pin, EndpointInfo* out) {
    auto& s = TheService();
    std::lock_guard view(s.lock);
    for (const EndpointInfo& ep : s.endpoints) {
        // Endpoints that are away keep the keys they last had, so they are left out here or an old
        // entry could answer for a pin now used by another.
        if (ep.state != DEVICE_STATE_NOTPRESENT && ep.topologyKey == topologyKey && ep.bridgePin == pin) {
            *out = ep;
            return true;
        }
    }
    return false;
}

void PostToService(std::function<void()> work) {
    TheService().Post(std::move(work));
}

HXPROCESS ServiceProcess(ULONG* generation) {
    auto& s = TheService();
    std::lock_guard view(s.lock);
    *generation = s.generation;
    // Read under the same lock as the generation, so the two belong together. Gone uses the pair
    // to tell whether a handle is still of this process.
    return s.process;
}

namespace mm_device_detail {

// --- Property stores --------------------------------------------------------------------------
// Values kept under a registry key, over values the service works out (the endpoint's own).
class CStoredPropertyStore final : public IPropertyStore {
public:
    CStoredPropertyStore(std::u16string endpointId, std::u16string key, bool writable,
                         std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> computed)
        : m_endpointId(std::move(endpointId)), m_key(std::move(key)), m_writable(writable),
          m_computed(std::move(computed)) {}
    ~CStoredPropertyStore() {
        // The store owns the computed values passed to it, including the strings and blobs they
        // point to.
        for (auto& [k, v] : m_computed)
            PropVariantClear(&v);
    }
    HX_AUDIO_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyStore) {
            *ppv = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    std::vector<PROPERTYKEY> Keys() {
        // Stored values come first, then the computed ones that no stored value covers. The list
        // is made anew on each call, so an index can move if a value is written or deleted between
        // GetCount and GetAt.
        std::vector<PROPERTYKEY> keys;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            // Names another program wrote may be of any length: those that are no key are skipped.
            for (DWORD i = 0; i < 100000; ++i) {
                WCHAR name[256];
                DWORD n = 256;
                const LSTATUS e = RegEnumValueW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
                if (e == ERROR_NO_MORE_ITEMS)
                    break;
                if (e != ERROR_SUCCESS)
                    continue;
                PROPERTYKEY k;
                if (ParsePropertyValueName(std::u16string_view(name, n), &k))
                    keys.push_back(k);
            }
            RegCloseKey(key);
        }
        for (const auto& [k, v] : m_computed)
            if (std::find(keys.begin(), keys.end(), k) == keys.end())
                keys.push_back(k);
        return keys;
    }

    HRESULT GetCount(DWORD* cProps) override {
        if (!cProps)
            return E_POINTER;
        *cProps = DWORD(Keys().size());
        return S_OK;
    }
    HRESULT GetAt(DWORD iProp, PROPERTYKEY* pkey) override {
        if (!pkey)
            return E_POINTER;
        const auto keys = Keys();
        if (iProp >= keys.size())
            return E_INVALIDARG;
        *pkey = keys[iProp];
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
        if (!pv)
            return E_POINTER;
        PropVariantInit(pv);
        // A stored value wins over a computed one with the same key, so a program's change lasts
        // while the service's own value stays underneath.
        const std::u16string name = PropertyValueName(key);
        DWORD type = 0, bytes = 0;
        LSTATUS e = RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), name.c_str(), RRF_RT_ANY, &type,
                                 nullptr, &bytes);
        if (e == ERROR_SUCCESS) {
            // Limits what is allocated for a value that some other program may have written.
            if (bytes > (1u << 20) + 8)
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            std::vector<BYTE> data(bytes);
            // The value can be deleted or grow between the two calls. If this read fails, the
            // computed value is used as if nothing were stored.
            e = RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), name.c_str(), RRF_RT_ANY, &type,
                             data.data(), &bytes);
            if (e == ERROR_SUCCESS)
                return DecodeStoredProperty(type, data.data(), bytes, pv);
        }
        for (const auto& [k, v] : m_computed)
            if (k == key)
                return PropVariantCopy(pv, &v);
        return S_OK;  // a key the store does not hold
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override {
        if (!m_writable)
            return STG_E_ACCESSDENIED;
        const std::u16string name = PropertyValueName(key);
        // An empty value deletes the stored one, after which GetValue shows the computed value
        // again, if there is one. Deleting a value that is not there is no error.
        if (propvar.vt == VT_EMPTY) {
            if (HKEY k = CreateKey(m_key)) {
                RegDeleteValueW(k, name.c_str());
                RegCloseKey(k);
            }
        } else {
            const std::vector<BYTE> data = EncodeStoredProperty(propvar);
            // An empty encoding means that the value cannot be stored, so the call is refused
            // before the registry is touched.
            if (data.empty())
                return STG_E_INVALIDPARAMETER;
            HKEY k = CreateKey(m_key);
            if (!k)
                return STG_E_ACCESSDENIED;
            const LSTATUS e = RegSetValueExW(k, name.c_str(), 0, REG_BINARY, data.data(), DWORD(data.size()));
            RegCloseKey(k);
            if (e != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(DWORD(e));
        }
        Service& s = TheService();
        const std::u16string id = m_endpointId;
        const PROPERTYKEY changed = key;
        // The notice is sent from the service thread, after SetValue has queued it. It carries
        // copies of the id and key because the store may be released before then.
        s.Post([&s, id, changed] {
            Notification n{Notification::PropertyChanged, id};
            n.key = changed;
            s.Deliver({n});
        });
        return S_OK;
    }
    // SetValue writes straight through, so nothing is left to commit.
    HRESULT Commit() override { return S_OK; }

private:
    std::u16string m_endpointId;
    std::u16string m_key;
    bool m_writable;
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> m_computed;
};

PROPVARIANT UI4(ULONG v) {
    PROPVARIANT p{};
    p.vt = VT_UI4;
    p.ulVal = v;
    return p;
}
PROPVARIANT Text(const std::u16string& s) {
    PROPVARIANT p{};
    p.vt = VT_LPWSTR;
    // PropVariantClear frees the string with the COM task allocator, so it has to be allocated
    // there.
    p.pwszVal = TaskString(s);
    return p;
}
PROPVARIANT Blob(const void* data, ULONG bytes) {
    PROPVARIANT p{};
    p.vt = VT_BLOB;
    p.blob.cbSize = bytes;
    p.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    // If memory runs out the blob is empty with size 0, so nobody reads through the null pointer.
    if (p.blob.pBlobData)
        std::memcpy(p.blob.pBlobData, data, bytes);
    else
        p.blob.cbSize = 0;
    return p;
}

// --- Devices ----------------------------------------------------------------------------------
// An endpoint ("{0.0.x.00000000}.{...}") or a filter ("{2}.\\?\...").
class CDevice final : public IMMDevice, public IMMEndpoint {
public:
    // A device holds nothing but its id and looks up the current state on each call. An object
    // kept by a client therefore works again when its device returns.
    explicit CDevice(std::u16string id) : m_id(std::move(id)) {}
    HX_AUDIO_REFCOUNT
    bool IsEndpoint() const { return m_id.compare(0, 4, u"{2}.") != 0; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown is always answered with the IMMDevice pointer, because COM compares that
        // pointer to tell objects apart. A filter does not offer IMMEndpoint, as it has no data
        // flow of its own.
        if (riid == IID_IUnknown || riid == IID_IMMDevice)
            *ppv = static_cast<IMMDevice*>(this);
        else if (riid == IID_IMMEndpoint && IsEndpoint())
            *ppv = static_cast<IMMEndpoint*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppInterface) override {
        if (!ppInterface)
            return E_POINTER;
        *ppInterface = nullptr;
        const bool volume = iid == IID_IAudioEndpointVolume;
        // Endpoint volume exists for endpoints alone; topology and IKsControl are offered for
        // filters as well. Other interfaces are refused before any lookup.
        if (iid != IID_IDeviceTopology && iid != IID_IKsControl && !(volume && IsEndpoint()))
            return E_NOINTERFACE;
        if (IsEndpoint()) {
            EndpointInfo ep;
            if (!FindEndpoint(m_id, &ep))
                return E_NOTFOUND;
            // Just the absence of the device stops activation here; an unplugged or disabled
            // endpoint gets through.
            if (ep.state == DEVICE_STATE_NOTPRESENT)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            if (volume)
                return CreateEndpointVolume(ep, iid, ppInterface);
            if (iid == IID_IDeviceTopology)
                return CreateEndpointTopology(ep, iid, ppInterface);
            // An endpoint has no driver object of its own, so IKsControl reaches the wave filter
            // behind it. That filter may have gone since the endpoint was looked up.
            auto wave = FindFilterByKey(ep.waveKey);
            if (!wave)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            return CreateKsControl(wave, iid, ppInterface);
        }
        auto filter = FindFilterById(m_id);
        if (!filter)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (iid == IID_IDeviceTopology)
            return CreateFilterTopology(filter, iid, ppInterface);
        return CreateKsControl(filter, iid, ppInterface);
    }

    HRESULT OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) override {
        if (!ppProperties)
            return E_POINTER;
        *ppProperties = nullptr;
        // The low two bits hold the access mode: read 0, write 1, read and write 2. The value 3 is
        // no mode.
        if ((stgmAccess & 3) > STGM_READWRITE)
            return E_INVALIDARG;
        std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> computed;
        std::u16string key;
        if (IsEndpoint()) {
            EndpointInfo ep;
            if (!FindEndpoint(m_id, &ep))
                return E_NOTFOUND;
            key = ep.storeKey + u"\\Properties";
            // An endpoint that is away still has these values if it was seen earlier in this run.
            // One known from the registry alone has a format with no channels and would give
            // meaningless ones.
            if (ep.state != DEVICE_STATE_NOTPRESENT || ep.format.Format.nChannels) {
                computed.push_back({PKEY_AudioEndpoint_FormFactor, UI4(ep.formFactor)});
                computed.push_back({PKEY_AudioEndpoint_PhysicalSpeakers, UI4(ep.speakers)});
                computed.push_back({PKEY_AudioEngine_DeviceFormat, Blob(&ep.format, sizeof(ep.format))});
                computed.push_back({PKEY_AudioEngine_OEMFormat, Blob(&ep.format, sizeof(ep.format))});
                computed.push_back({PKEY_AudioEndpoint_Disable_SysFx, UI4(0)});
            }
            // The name a user sees, such as "Speakers (My Device)"; without a device description
            // the brackets are left out.
            std::u16string friendly = ep.name;
            if (!ep.description.empty()) {
                friendly += u" (";
                friendly += ep.description;
                friendly += u")";
            }
            computed.push_back({PKEY_Device_FriendlyName, Text(friendly)});
            computed.push_back({PKEY_Device_DeviceDesc, Text(ep.name)});
            computed.push_back({PKEY_DeviceInterface_FriendlyName, Text(ep.description)});
        } else {
            auto filter = FindFilterById(m_id);
            if (!filter)
                return E_NOTFOUND;
            // Filters have no endpoint key to store under, so a GUID made from the filter's key
            // names their place. It comes out the same on each run for the same filter.
            key = std::u16string(kAudioKey) + u"\\Filters\\" + mm_device_detail::LowerGuidText(SourceGuid(filter->key));
            computed.push_back({PKEY_Device_FriendlyName, Text(filter->description)});
            computed.push_back({PKEY_DeviceInterface_FriendlyName, Text(filter->description)});
        }
        *ppProperties = new CStoredPropertyStore(m_id, key, (stgmAccess & 3) != STGM_READ, std::move(computed));
        return S_OK;
    }

    HRESULT GetId(LPWSTR* ppstrId) override {
        if (!ppstrId)
            return E_POINTER;
        *ppstrId = TaskString(m_id);
        return *ppstrId ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* pdwState) override {
        if (!pdwState)
            return E_POINTER;
        if (!IsEndpoint()) {
            *pdwState = FindFilterById(m_id) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
            return S_OK;
        }
        EndpointInfo ep;
        *pdwState = FindEndpoint(m_id, &ep) ? ep.state : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }
    HRESULT GetDataFlow(EDataFlow* pDataFlow) override {
        if (!pDataFlow)
            return E_POINTER;
        EndpointInfo ep;
        if (!FindEndpoint(m_id, &ep))
            return E_NOTFOUND;
        *pDataFlow = ep.flow;
        return S_OK;
    }

private:
    std::u16string m_id;
};

// Holds the ids as they were when the collection was made, so count and order stay fixed while
// devices come and go. An item can thus be for an endpoint that has left since.
class CCollection final : public IMMDeviceCollection {
public:
    explicit CCollection(std::vector<std::u16string> ids) : m_ids(std::move(ids)) {}
    HX_AUDIO_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMMDeviceCollection) {
            *ppv = static_cast<IMMDeviceCollection*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetCount(UINT* pcDevices) override {
        if (!pcDevices)
            return E_POINTER;
        *pcDevices = UINT(m_ids.size());
        return S_OK;
    }
    HRESULT Item(UINT nDevice, IMMDevice** ppDevice) override {
        if (!ppDevice)
            return E_POINTER;
        *ppDevice = nullptr;
        if (nDevice >= m_ids.size())
            return E_INVALIDARG;
        *ppDevice = new CDevice(m_ids[nDevice]);
        return S_OK;
    }

private:
    std::vector<std::u16string> m_ids;
};

// Has no state of its own: all enumerators share the one service, so a client registered through
// one can be unregistered through another.
class CEnumerator final : public IMMDeviceEnumerator {
public:
    HX_AUDIO_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMMDeviceEnumerator) {
            *ppv = static_cast<IMMDeviceEnumerator*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask, IMMDeviceCollection** ppDevices) override {
        if (!ppDevices)
            return E_POINTER;
        *ppDevices = nullptr;
        // An empty mask or one with unknown bits is refused. eAll is allowed here, unlike in
        // GetDefaultAudioEndpoint.
        if (dataFlow < eRender || dataFlow > eAll || (dwStateMask & ~DWORD(DEVICE_STATEMASK_ALL)) || !dwStateMask)
            return E_INVALIDARG;
        Service& s = TheService();
        s.EnsureStarted();
        std::vector<std::u16string> ids;
        {
            std::lock_guard view(s.lock);
            for (const EndpointInfo& ep : s.endpoints)
                if ((dataFlow == eAll || ep.flow == dataFlow) && (ep.state & dwStateMask))
                    ids.push_back(ep.id);
        }
        *ppDevices = new CCollection(std::move(ids));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) override {
        if (!ppEndpoint)
            return E_POINTER;
        *ppEndpoint = nullptr;
        // The flow and role are used as indexes below, so this check also keeps them inside the
        // table.
        if ((dataFlow != eRender && dataFlow != eCapture) || role < eConsole || role >= ERole_enum_count)
            return E_INVALIDARG;
        Service& s = TheService();
        s.EnsureStarted();
        std::u16string id;
        {
            std::lock_guard view(s.lock);
            id = s.defaults[dataFlow][role];
        }
        if (id.empty())
            return E_NOTFOUND;
        *ppEndpoint = new CDevice(id);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override {
        if (!ppDevice)
            return E_POINTER;
        *ppDevice = nullptr;
        if (!pwstrId)
            return E_POINTER;
        TheService().EnsureStarted();
        const std::u16string id = pwstrId;
        EndpointInfo ep;
        // The new object takes the id from the list, not the caller's text, because the search
        // ignores case. A filter's id is built again for the same reason.
        if (FindEndpoint(id, &ep)) {
            *ppDevice = new CDevice(ep.id);
            return S_OK;
        }
        if (auto f = FindFilterById(id)) {
            *ppDevice = new CDevice(FilterDeviceId(*f));
            return S_OK;
        }
        return E_NOTFOUND;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
        if (!pClient)
            return E_POINTER;
        Service& s = TheService();
        // Done before taking `lock`, which EnsureStarted takes itself. When this call is the one
        // that scans, that scan's notices are out before the client joins.
        s.EnsureStarted();
        std::lock_guard view(s.lock);
        s.clients.push_back(pClient);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
        if (!pClient)
            return E_POINTER;
        Service& s = TheService();
        {
            std::lock_guard view(s.lock);
            auto it = std::find(s.clients.begin(), s.clients.end(), pClient);
            if (it == s.clients.end())
                return E_NOTFOUND;
            // Taken off the list before the wait below: Deliver checks the list again before each
            // call, so no new call can begin afterwards. A client that unregisters from inside its
            // callback is on the service thread, which already holds `deliver` and would deadlock
            // on it.
            s.clients.erase(it);
        }
        // A delivery to it that has begun ends before the caller may free it.
        if (!s.OnServiceThread())
            std::lock_guard wait(s.deliver);
        return S_OK;
    }
};

}  // namespace mm_device_detail

HRESULT CreateDeviceEnumeratorObject(REFIID iid, void** out) {
    auto* e = new mm_device_detail::CEnumerator;
    const HRESULT hr = e->QueryInterface(iid, out);
    // Gives up the reference from creation. On success the one from QueryInterface keeps the
    // object alive; on failure this frees it.
    e->Release();
    return hr;
}

}  // namespace hx::win32::audio

namespace hx::win32 {
HRESULT CreateDeviceEnumerator(REFIID iid, void** out) {
    // The first enumerator waits here for the initial scan, so its first query already sees the
    // devices.
    audio::TheService().EnsureStarted();
    return audio::CreateDeviceEnumeratorObject(iid, out);
}
}  // namespace hx::win32

using namespace hx::win32::audio;

void HxAudioEndpointsSettle() {
    auto& s = TheService();
    s.EnsureStarted();
    // Returns once the events queued so far are worked off and their notifications delivered.
    s.Settle();
}

void HxAudioEndpointsRescan() {
    auto& s = TheService();
    s.EnsureStarted();
    // Builds again from the filters already read, so they are not read anew, but jack states and
    // the registry are asked again. This picks up a plug or a stored value that changed without an
    // event.
    s.Post([&s] { s.Rebuild(); });
    s.Settle();
}

HRESULT HxSetDefaultAudioEndpoint(LPCWSTR endpointId, ERole role) {
    if (!endpointId || role < eConsole || role >= ERole_enum_count)
        return E_INVALIDARG;
    auto& s = TheService();
    s.EnsureStarted();
    EndpointInfo ep;
    if (!FindEndpoint(endpointId, &ep))
        return E_NOTFOUND;
    // A choice that could not take effect now is refused. One made earlier stays stored while its
    // endpoint is away.
    if (ep.state != DEVICE_STATE_ACTIVE)
        return E_INVALIDARG;
    // The order follows ERole and must match the table in Rebuild, which reads these values back.
    const char16_t* names[] = {u"HxDefaultConsole", u"HxDefaultMultimedia", u"HxDefaultCommunications"};
    mm_device_detail::WriteString(s.FlowKey(ep.flow), names[role], ep.id);
    // The call returns before the new default is in force; HxAudioEndpointsSettle waits for it and
    // for the notices.
    s.Post([&s] { s.Rebuild(); });
    return S_OK;
}

HRESULT HxSetAudioEndpointEnabled(LPCWSTR endpointId, bool enabled) {
    if (!endpointId)
        return E_INVALIDARG;
    auto& s = TheService();
    s.EnsureStarted();
    EndpointInfo ep;
    if (!FindEndpoint(endpointId, &ep))
        return E_NOTFOUND;
    // The flag stays in the registry, so it outlives the device's absence: set on an endpoint that
    // is away, it takes effect when the device returns. The state itself changes in the rebuild
    // posted next.
    mm_device_detail::WriteDword(ep.storeKey, u"HxDisabled", enabled ? 0 : 1);
    s.Post([&s] { s.Rebuild(); });
    return S_OK;
}

HRESULT HxOpenEndpointFxStore(LPCWSTR endpointId, DWORD stgmAccess, IPropertyStore** store) {
    if (!store)
        return E_POINTER;
    *store = nullptr;
    if (!endpointId || (stgmAccess & 3) > STGM_READWRITE)
        return E_INVALIDARG;
    TheService().EnsureStarted();
    EndpointInfo ep;
    if (!FindEndpoint(endpointId, &ep))
        return E_NOTFOUND;
    *store = new mm_device_detail::CStoredPropertyStore(ep.id, ep.storeKey + u"\\FxProperties",
                                                        (stgmAccess & 3) != STGM_READ, {});
    return S_OK;
}
