// The topology filter's own properties: the interface version of the device-feature set, the
// jack list of a pin and the feature record of the terminal behind a pin.
#include <cstring>

#include "driver/miniport/topology/KernelLibTopology.h"

namespace topology_filter_properties_detail {

// Serves both as the table flags of the pin properties and as the access word PinTerminal returns
// for basic support, so a change here alters what is dispatched and what is reported.
constexpr ULONG kAccessGetSupport = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
// In bytes. FeatureRecordProperty uses it as the answer to a size query, as the smallest buffer it
// accepts and as the length it copies out.
constexpr ULONG kFeatureRecordSize = 32;
// Two 32-bit words, the total byte size and the jack count, come before the array. This matches
// the layout of KSMULTIPLE_ITEM.
constexpr ULONG kJackReplyHeader = 8;

// The property count in g_FilterTable is taken from this array's size, so the table holds three
// entries without HX_WIN8 and five with it, and needs no second edit.
const PCPROPERTY_ITEM g_FilterItems[] = {
    {&KSPROPSETID_DeviceFeatures, 2, KSPROPERTY_TYPE_GET,
     CKernelLibTopology::DeviceFeaturesVersion},
    {&KSPROPSETID_DeviceFeatures, 4, kAccessGetSupport, CKernelLibTopology::JackListProperty},
    {&KSPROPSETID_NodeFeatures, 1, kAccessGetSupport, CKernelLibTopology::FeatureRecordProperty},
#if defined(HX_WIN8)
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, kAccessGetSupport,
     CKernelLibTopology::PropertyHandler_Jack},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, kAccessGetSupport,
     CKernelLibTopology::PropertyHandler_Jack},
#endif
};

const PCAUTOMATION_TABLE g_FilterTable = {sizeof(PCPROPERTY_ITEM),
                                          sizeof g_FilterItems / sizeof g_FilterItems[0],
                                          g_FilterItems,
                                          0,
                                          0,
                                          nullptr,
                                          sizeof(PCEVENT_ITEM),
                                          0,
                                          nullptr,
                                          0};

// The index counts 32-bit words, so index 1 lands at byte 4. Copying the bytes avoids any demand
// on the buffer's alignment; the caller must have checked its size.
void WriteWord(void* base, ULONG index, ULONG value) {
    std::memcpy(static_cast<UCHAR*>(base) + SIZE_T(index) * 4, &value, sizeof value);
}

// The checks both pin properties share, up to the terminal behind the pin (referenced).
NTSTATUS PinTerminal(PCPROPERTY_REQUEST* r, PUACTERMINAL* terminal, bool* answered) {
    *terminal = nullptr;
    *answered = false;
    // Both outputs are cleared by now, so a failed return leaves nothing to release. Success with
    // answered false hands over a reference the caller must release; answered true means the
    // basic-support status is already final, whether good or bad.
    CKernelLibTopology* self = CKernelLibTopology::FromTarget(r->MajorTarget);
    if (!self || !r->Instance || r->InstanceSize < sizeof(ULONG))
        return STATUS_INVALID_DEVICE_REQUEST;
    ULONG pin;
    // The pin number is checked before the verb, so even a basic-support request fails for a pin
    // that is out of range.
    std::memcpy(&pin, r->Instance, sizeof pin);
    if (pin >= self->PinCount())
        return STATUS_INVALID_DEVICE_REQUEST;
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        *answered = true;
        if (r->ValueSize < sizeof(ULONG) || !r->Value) {
            r->ValueSize = 0;
            return STATUS_BUFFER_TOO_SMALL;
        }
        // A buffer of 4 to 39 bytes gets the access flags alone; from 40 bytes on, the size of
        // KSPROPERTY_DESCRIPTION, the caller gets the whole structure.
        if (r->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
            WriteWord(r->Value, 0, kAccessGetSupport);
            r->ValueSize = sizeof(ULONG);
            return STATUS_SUCCESS;
        }
        KSPROPERTY_DESCRIPTION d{};
        d.AccessFlags = kAccessGetSupport;
        // No member list follows, so the reported size is the structure itself and the zeroed
        // MembersListCount stays as it is.
        d.DescriptionSize = sizeof d;
        std::memcpy(r->Value, &d, sizeof d);
        r->ValueSize = sizeof d;
        return STATUS_SUCCESS;
    }
    if (r->Verb != KSPROPERTY_TYPE_GET)
        return STATUS_INVALID_DEVICE_REQUEST;
    TopologyPinEntry entry{};
    if (!self->FindPinByNumber(pin, &entry) || !entry.Entity)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status =
        entry.Entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(terminal));
    // A query that succeeds without giving a pointer is turned into a failure, because both
    // callers use the terminal without a null test.
    if (NT_SUCCESS(status) && !*terminal)
        status = STATUS_INVALID_DEVICE_REQUEST;
    if (!NT_SUCCESS(status)) {
        *terminal = nullptr;
        r->ValueSize = 0;
    }
    return status;
}

}  // namespace topology_filter_properties_detail

const PCAUTOMATION_TABLE* CKernelLibTopology::FilterAutomationTable() {
    return &topology_filter_properties_detail::g_FilterTable;
}

NTSTATUS CKernelLibTopology::DeviceFeaturesVersion(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_filter_properties_detail;
    if (!Request || !Request->PropertyItem || !Request->PropertyItem->Set ||
        !IsEqualGUID(*Request->PropertyItem->Set, KSPROPSETID_DeviceFeatures) ||
        Request->PropertyItem->Id != 2)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (Request->ValueSize < sizeof(ULONG) || !Request->Value)
        return STATUS_INVALID_PARAMETER;
    d::WriteWord(Request->Value, 0, kDeviceFeaturesVersion);
    Request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibTopology::JackListProperty(PPCPROPERTY_REQUEST Request) {
    return JackReply(Request, kJackList);
}

NTSTATUS CKernelLibTopology::JackReply(PPCPROPERTY_REQUEST Request, EJackReply Reply) {
    namespace d = topology_filter_properties_detail;
    // The reply kind fixes the array element: 28 bytes for KSJACK_DESCRIPTION, 8 for
    // KSJACK_DESCRIPTION2. Two jacks therefore need 8 + 56 = 64 or 8 + 16 = 24 bytes.
    const ULONGLONG itemSize =
        Reply == kJackDescription2 ? sizeof(KSJACK_DESCRIPTION2) : sizeof(KSJACK_DESCRIPTION);
    if (!Request)
        return STATUS_INVALID_PARAMETER;
    PUACTERMINAL terminal = nullptr;
    bool answered = false;
    NTSTATUS status = d::PinTerminal(Request, &terminal, &answered);
    if (answered || !NT_SUCCESS(status))
        return status;
    ULONG jacks = 0;
    status = terminal->GetJackCount(&jacks, 0);
    // Both sizes are computed in 64 bits so that a large jack count cannot wrap them. One measures
    // the caller's reply, the other the internal records, which have a different layout.
    const ULONGLONG needed = d::kJackReplyHeader + itemSize * ULONGLONG(jacks);
    const ULONGLONG recordBytes = ULONGLONG(sizeof(JackRecord)) * ULONGLONG(jacks);
    // A terminal without jacks is refused, so the allocation below is not empty; the upper limit
    // is there because GetJackRecords takes its byte count as a ULONG.
    if (NT_SUCCESS(status) && (jacks == 0 || recordBytes > 0xFFFFFFFFull))
        status = STATUS_INVALID_DEVICE_REQUEST;
    if (!NT_SUCCESS(status)) {
    } else if (Request->ValueSize == 0) {
        // A zero-length value is a size query: the caller gets the needed size with
        // STATUS_BUFFER_OVERFLOW and is expected to ask again with a buffer that large.
        Request->ValueSize = ULONG(needed);
        status = STATUS_BUFFER_OVERFLOW;
    } else if (Request->ValueSize < needed || !Request->Value) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        // The terminal fills this private array first, and the caller's buffer is written only
        // after that has succeeded.
        auto* records = static_cast<JackRecord*>(
            ExAllocatePoolWithTag(PagedPool, SIZE_T(recordBytes), kTopologyTempTag));
        if (!records) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlZeroMemory(records, SIZE_T(recordBytes));
            status = terminal->GetJackRecords(ULONG(recordBytes), records, 0);
            if (NT_SUCCESS(status)) {
                auto* out = static_cast<UCHAR*>(Request->Value);
                d::WriteWord(out, 0, ULONG(needed));
                d::WriteWord(out, 1, jacks);
                // Reply is part of both loop conditions, so just one of the two loops runs for a
                // request.
                for (ULONG i = 0; i < jacks && Reply == kJackDescription2; ++i) {
                    // Presence detection unless the family marks the jack without it.
                    KSJACK_DESCRIPTION2 jack{};
                    jack.DeviceStateInfo = 0;
                    jack.JackCapabilities =
                        (records[i].Flags & 1) ? 0 : JACKDESC2_PRESENCE_DETECT_CAPABILITY;
                    std::memcpy(out + d::kJackReplyHeader + SIZE_T(i) * sizeof jack, &jack,
                                sizeof jack);
                }
                for (ULONG i = 0; i < jacks && Reply != kJackDescription2; ++i) {
                    const JackRecord& j = records[i];
                    KSJACK_DESCRIPTION jack{};
                    jack.ChannelMapping = j.ChannelMapping;
                    jack.Color = j.Color;
                    jack.ConnectionType = EPcxConnectionType(j.ConnectionType);
                    jack.GeoLocation = LONG(j.GeoLocation);
                    jack.GenLocation = LONG(j.GenLocation);
                    jack.PortConnection = LONG(j.PortConnection);
                    jack.IsConnected = BOOL(j.IsConnected);
                    // Element i starts at 8 + 28 x i, so the second jack begins at byte 36.
                    std::memcpy(out + d::kJackReplyHeader + SIZE_T(i) * sizeof jack, &jack,
                                sizeof jack);
                }
                Request->ValueSize = ULONG(needed);
            }
            ExFreePoolWithTag(records, kTopologyTempTag);
        }
    }
    // Reached on success and on failure alike once PinTerminal has handed over its reference,
    // hence the nested branches instead of early returns.
    terminal->Release();
    return status;
}

NTSTATUS CKernelLibTopology::FeatureRecordProperty(PPCPROPERTY_REQUEST Request) {
    namespace d = topology_filter_properties_detail;
    if (!Request)
        return STATUS_INVALID_PARAMETER;
    PUACTERMINAL terminal = nullptr;
    bool answered = false;
    NTSTATUS status = d::PinTerminal(Request, &terminal, &answered);
    if (answered || !NT_SUCCESS(status))
        return status;
    // Same size protocol as JackReply: zero asks for the length, 1 to 31 bytes is too small, and
    // 32 or more receives the record.
    if (Request->ValueSize == 0) {
        Request->ValueSize = d::kFeatureRecordSize;
        status = STATUS_BUFFER_OVERFLOW;
    } else if (Request->ValueSize < d::kFeatureRecordSize || !Request->Value) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        // The terminal writes into a record of its own size, never past it into the caller's.
        UCHAR record[d::kFeatureRecordSize] = {};
        status = terminal->GetDeviceFeatureRecord(record);
        if (NT_SUCCESS(status)) {
            std::memcpy(Request->Value, record, sizeof record);
            Request->ValueSize = d::kFeatureRecordSize;
        }
    }
    terminal->Release();
    return status;
}
