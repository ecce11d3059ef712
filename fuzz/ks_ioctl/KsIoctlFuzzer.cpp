// The whole driver through the user-mode KS layer, as the I/O manager carries the requests: one
// headset of every family is plugged once per process on the simulated computer (this program's
// driver build: fuzz_ks_ioctl the legacy build, fuzz_ks_ioctl_win8 the Windows 8 build) and the
// first byte picks one. Each input opens that headset's wave and topology filters and sends a
// short sequence of IOCTL_KS_PROPERTY, IOCTL_KS_ENABLE_EVENT and IOCTL_KS_DISABLE_EVENT requests
// (METHOD_NEITHER, input and output of any length; the property, node and pin forms; any set and
// id, the GET, SET and basic-support flags or any) to any of its filter and pin handles, and pin
// creations with a KSPIN_CONNECT and a fuzzed KSDATAFORMAT. Every handle is closed after the
// input; the input runs twice and the live pool per tag after the second run must not exceed
// what the first left (state the device keeps is reused, not grown).
//
// Input: byte 0 the headset; then records of one operation byte (0 property, 1 enable event,
// 2 disable event, 3 pin create), one handle byte, and
//   requests:  form (0 KSPROPERTY, 1 KSP_NODE, 2 KSP_PIN, 3 raw bytes), set index (0xFF: a GUID
//              of 16 bytes follows), id (16 bits), flags (32 bits), node or pin (32 bits), output
//              length (16 bits, at most 512), then the output buffer's first bytes (one length
//              byte and the bytes); a raw form has one length byte and its bytes in place of the
//              property record;
//   pin create: pin id (32 bits), format length (16 bits, at most 512) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"
#include "fuzz/common/FuzzSupport.h"
#include "platform/contract/EffectSettings.h"

namespace ks_ioctl_fuzz {

const char* const kHeadsets[] = {"uac1-generic", "uac1-two-mic", "quirk-q5",   "gpio-headset",
                                 "vendor-set1",  "vendor-set2",  "headphone-v1", "uac2-headset",
                                 "spdif-out"};
constexpr size_t kHeadsetCount = sizeof kHeadsets / sizeof kHeadsets[0];

const GUID* const kSets[] = {&KSPROPSETID_Pin,           &KSPROPSETID_Topology,
                             &KSPROPSETID_General,       &KSPROPSETID_Audio,
                             &KSPROPSETID_EffectSettings, &KSPROPSETID_DeviceFeatures,
                             &KSPROPSETID_Jack,          &KSPROPSETID_Connection,
                             &KSEVENTSETID_AudioControlChange, &KSPROPSETID_DevSpecificData,
                             &KSPROPSETID_DevSpecificKind, &KSPROPSETID_DevSpecificList,
                             &KSPROPSETID_NodeFeatures,  &KSPROPSETID_DevSpecificSwitchData};
constexpr size_t kSetCount = sizeof kSets / sizeof kSets[0];

// Reads the input from the front; zeros once it is used up.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    template <typename T>
    T Take() {
        T v{};
        const size_t n = m_Size - m_At < sizeof v ? m_Size - m_At : sizeof v;
        std::memcpy(&v, m_Data + m_At, n);
        m_At += n;
        return v;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        n = n < m_Size - m_At ? n : m_Size - m_At;
        std::vector<uint8_t> b(m_Data + m_At, m_Data + m_At + n);
        m_At += n;
        return b;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

struct SMachine {
    miniport_rig::CRig Rig;
    std::vector<std::vector<std::u16string>> Links;  // per headset: its filters' links
};

// The computer, with one headset of each family plugged, started once.
SMachine& Machine() {
    static SMachine* machine = [] {
        auto* m = new SMachine();
        // The real clock: streams a pin state starts run, and stops wait for the bus.
        if (!NT_SUCCESS(m->Rig.Start(":memory:", false)))
            std::abort();
        for (const char* name : kHeadsets) {
            const size_t before = HxActiveDeviceInterfaces(KSCATEGORY_AUDIO).size();
            m->Rig.Plug(name);
            std::vector<std::u16string> links;
            const auto all = HxActiveDeviceInterfaces(KSCATEGORY_AUDIO);
            for (size_t i = before; i < all.size(); ++i)
                links.push_back(all[i]);
            m->Links.push_back(links);
        }
        return m;
    }();
    return *machine;
}

}  // namespace ks_ioctl_fuzz

namespace ks_ioctl_fuzz {

void RunInput(const uint8_t* data, size_t size) {
    namespace f = ks_ioctl_fuzz;
    f::SMachine& machine = f::Machine();
    f::CReader in(data, size);
    const size_t headset = in.Take<uint8_t>() % f::kHeadsetCount;
    HXPROCESS process = machine.Rig.Process();
    {
        std::vector<HANDLE> handles;
        for (const std::u16string& link : machine.Links[headset]) {
            HANDLE h = nullptr;
            if (NT_SUCCESS(machine.Rig.Open(link, &h)))
                handles.push_back(h);
        }
        HANDLE event = nullptr;
        HxCreateEvent(process, false, false, &event);
        // The event records enabled by this input; they stay valid until its handles close.
        std::vector<std::vector<uint8_t>> records;
        records.reserve(16);
        for (int op = 0; op < 16 && !in.Empty() && !handles.empty(); ++op) {
            const uint8_t kind = in.Take<uint8_t>() % 4;
            HANDLE target = handles[in.Take<uint8_t>() % handles.size()];
            if (kind == 3) {
                // "\{pin}\", the connect request, the format as given.
                KSPIN_CONNECT connect = {};
                connect.Interface.Set = KSINTERFACESETID_Standard;
                connect.Medium.Set = KSMEDIUMSETID_Standard;
                connect.PinId = in.Take<uint32_t>();
                connect.Priority.PriorityClass = 0x40000000;  // normal
                const size_t formatBytes = in.Take<uint16_t>() % 513;
                const std::vector<uint8_t> format = in.Bytes(formatBytes);
                static const char16_t kPrefix[] = u"\\" KSSTRING_Pin u"\\";
                std::vector<uint8_t> name(sizeof kPrefix - 2);
                std::memcpy(name.data(), kPrefix, name.size());
                const auto* c = reinterpret_cast<const uint8_t*>(&connect);
                name.insert(name.end(), c, c + sizeof connect);
                name.insert(name.end(), format.begin(), format.end());
                if (name.size() & 1)
                    name.push_back(0);
                HANDLE pin = nullptr;
                if (NT_SUCCESS(HxCreateFileRelative(process, target, name.data(),
                                                    ULONG(name.size()),
                                                    GENERIC_READ | GENERIC_WRITE, &pin)))
                    handles.push_back(pin);
                continue;
            }
            const uint8_t form = in.Take<uint8_t>() % 4;
            std::vector<uint8_t> request;
            if (form == 3) {
                request = in.Bytes(in.Take<uint8_t>());
            } else {
                KSP_NODE p = {};
                const uint8_t set = in.Take<uint8_t>();
                if (set == 0xFF)
                    p.Property.Set = in.Take<GUID>();
                else
                    p.Property.Set = *f::kSets[set % f::kSetCount];
                p.Property.Id = in.Take<uint16_t>();
                p.Property.Flags = in.Take<uint32_t>();
                p.NodeId = in.Take<uint32_t>();
                const size_t bytes = form == 0 ? sizeof(KSPROPERTY) : sizeof(KSP_NODE);
                request.resize(bytes);
                std::memcpy(request.data(), &p, bytes);
            }
            const size_t outBytes = in.Take<uint16_t>() % 513;
            std::vector<uint8_t> out(outBytes, 0);
            const std::vector<uint8_t> head = in.Bytes(in.Take<uint8_t>());
            if (!head.empty() && !out.empty())
                std::memcpy(out.data(), head.data(),
                            head.size() < out.size() ? head.size() : out.size());
            if (kind == 1 && out.size() >= sizeof(KSEVENTDATA) && event) {
                // A well-formed event record half of the time, as an enabling client gives it.
                KSEVENTDATA e = {};
                std::memcpy(&e, out.data(), sizeof e);
                if (e.NotificationType & 1) {
                    e.NotificationType = KSEVENTF_EVENT_HANDLE;
                    e.EventHandle.Event = event;
                    std::memcpy(out.data(), &e, sizeof e);
                }
            }
            static const ULONG kCodes[] = {IOCTL_KS_PROPERTY, IOCTL_KS_ENABLE_EVENT,
                                           IOCTL_KS_DISABLE_EVENT};
            // An enabled event's record must outlive its enabling; a disable names a record
            // enabled before (or any bytes).
            std::vector<uint8_t>* buffer = &out;
            if (kind == 1) {
                records.push_back(out);
                buffer = &records.back();
            } else if (kind == 2 && !records.empty() && !out.empty() && (out[0] & 1)) {
                // The disable's input is the record itself.
                request = {};
                std::vector<uint8_t>& record = records[out[0] % records.size()];
                ULONG returned = 0;
                HxDeviceIoControl(process, target, IOCTL_KS_DISABLE_EVENT,
                                  record.empty() ? nullptr : record.data(), ULONG(record.size()),
                                  nullptr, 0, &returned);
                continue;
            }
            ULONG returned = 0;
            const NTSTATUS status = HxDeviceIoControl(process, target, kCodes[kind],
                              request.empty() ? nullptr : request.data(), ULONG(request.size()),
                              buffer->empty() ? nullptr : buffer->data(), ULONG(buffer->size()),
                              &returned);
            // A size query answers the size it needs with a warning; a success fits the buffer.
            if (NT_SUCCESS(status) && returned > buffer->size()) {
                std::fprintf(stderr, "a request returned %u bytes into a buffer of %zu\n",
                             unsigned(returned), buffer->size());
                std::abort();
            }
        }
        // Pins first, then the filters.
        for (size_t i = handles.size(); i-- > 0;)
            HxCloseHandle(process, handles[i]);
        if (event)
            HxCloseHandle(process, event);
#if !defined(HX_WIN8)
        CKernelLibWaveCyclic::SetGlobalReverbNewMode(0);
#endif
    }
}

}  // namespace ks_ioctl_fuzz

namespace ks_ioctl_fuzz {

std::map<ULONG, size_t> LiveBlocks() {
    std::map<ULONG, size_t> live;
    for (const HxPoolTagUsage& u : HxPoolOutstanding(0))
        live[u.Tag] = u.Blocks;
    return live;
}

}  // namespace ks_ioctl_fuzz

// The driver keeps what a request builds for its device (an effects graph a setting switched
// on stays with the filter, rebuilt by the next setting), so the input runs twice: its second
// run, on the state its first left, must not leave more live blocks under any tag, nor IRQL
// raised or a lock held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    ks_ioctl_fuzz::RunInput(data, size);
    const std::map<ULONG, size_t> before = ks_ioctl_fuzz::LiveBlocks();
    ks_ioctl_fuzz::RunInput(data, size);
    bool failed = false;
    for (const auto& [tag, blocks] : ks_ioctl_fuzz::LiveBlocks()) {
        const auto was = before.find(tag);
        if (blocks > (was == before.end() ? 0 : was->second)) {
            std::fprintf(stderr, "pool growing under \"%s\": %zu block(s), %zu before\n",
                         HxTagText(tag).c_str(), blocks,
                         was == before.end() ? size_t(0) : was->second);
            failed = true;
        }
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || HxLocksHeldByCurrentThread() != 0) {
        std::fprintf(stderr, "the input left IRQL %d and %zu lock(s) held\n",
                     int(KeGetCurrentIrql()), HxLocksHeldByCurrentThread());
        failed = true;
    }
    if (failed)
        std::abort();
    return 0;
}
