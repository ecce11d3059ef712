// The KS property handlers of the wave filter's nodes and of the filter, and their automation
// tables. Requests for a pin instance reach the stream through the minor target; without one
// the miniport answers from its own state.
#include <cstring>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/WaveStreamInterfaces.h"

namespace wave_properties_detail {

constexpr ULONG kGetSet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
constexpr ULONG kAll = kGetSet | KSPROPERTY_TYPE_BASICSUPPORT;  // 0x203
constexpr ULONG kVtI4 = 3;
constexpr ULONG kNodeNone = ULONG(-1);

// A 4-byte value: a zero length asks for the size, a short one is refused.
NTSTATUS CheckUlongValue(PPCPROPERTY_REQUEST r) {
    if (r->ValueSize == 0) {
        // STATUS_BUFFER_OVERFLOW is a warning code that fails NT_SUCCESS, so the handlers return
        // at once and the caller still gets the size, 4, in ValueSize.
        r->ValueSize = sizeof(ULONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r->ValueSize < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    return r->Value ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Copying through memcpy lets the request's buffers have any alignment; callers must have checked
// that four bytes are there.
LONG ReadLong(const void* p) {
    LONG v;
    memcpy(&v, p, sizeof v);
    return v;
}

void WriteLong(void* p, LONG v) {
    memcpy(p, &v, sizeof v);
}

PCPROPERTY_ITEM Item(const GUID* set, ULONG id, ULONG flags, PCPFNPROPERTY_HANDLER handler) {
    return PCPROPERTY_ITEM{set, id, flags, handler};
}

// The zeroed struct leaves the method and event parts empty. The table keeps the pointer and not a
// copy, so the item array must live as long as the table; the callers pass arrays of static
// storage.
PCAUTOMATION_TABLE Table(const PCPROPERTY_ITEM* items, ULONG count) {
    PCAUTOMATION_TABLE t = {};
    t.PropertyItemSize = sizeof(PCPROPERTY_ITEM);
    t.PropertyCount = count;
    t.Properties = items;
    return t;
}

// The 3D node's items in their order.
struct S3dItems {
    // Make3dItems fills this exactly: 18 buffer and listener items, 4 single ones, 7 environment,
    // 3 voice manager, 5 + 2 for the EAX reverb sets, 32 + 30 for EAX20, 13 + 12 for I3DL2 and 4
    // for ZOOMFX make 130. A new item needs a larger array, because Add silently drops what does
    // not fit.
    PCPROPERTY_ITEM Items[130];
    ULONG Count = 0;
    void Add(const GUID* set, ULONG id, ULONG flags, PCPFNPROPERTY_HANDLER handler) {
        if (Count < sizeof Items / sizeof Items[0])
            Items[Count++] = Item(set, id, flags, handler);
    }
    // The bound is inclusive, so a last of 4 adds five items, ids 0 to 4. The high bits are joined
    // to each id with OR: id 3 with 0x80000000 is registered as 0x80000003.
    void Range(const GUID* set, ULONG last, PCPFNPROPERTY_HANDLER handler, ULONG high = 0) {
        for (ULONG id = 0; id <= last; ++id)
            Add(set, id | high, kAll, handler);
    }
};

S3dItems Make3dItems() {
    using M = CKernelLibWaveCyclic;
    S3dItems s;
    for (ULONG id = 0; id <= 8; ++id)
        s.Add(&DSPROPSETID_DirectSound3DBuffer, id, kGetSet, M::PropertyHandler_3dBuffer);
    for (ULONG id = 0; id <= 8; ++id)
        s.Add(&DSPROPSETID_DirectSound3DListener, id, kGetSet, M::PropertyHandler_3dListener);
    s.Add(&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
          M::PropertyHandler_CpuResources);
    s.Add(&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, kGetSet,
          M::PropertyHandler_SpeakerConfig);
    s.Add(&KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, kGetSet,
          M::PropertyHandler_SpeakerConfig);
    s.Add(&KSPROPSETID_HX_AudioAck, 1, kGetSet, M::PropertyHandler_FixedAnswer);
    const auto env = M::PropertyHandler_Environment;
    // Indexed by property id. 0x201 offers GET but no SET and 0x202 SET but no GET, both with
    // basic support, so id 4 can only be read and ids 2 and 6 can only be written.
    static const ULONG kEnvironmentFlags[] = {kAll, 0x203, 0x202, kAll, 0x201, 0x203, 0x202};
    for (ULONG id = 0; id < 7; ++id)
        s.Add(&KSPROPSETID_HX_Environment, id, kEnvironmentFlags[id], env);
    s.Add(&DSPROPSETID_VoiceManager, 0, kAll, env);
    s.Add(&DSPROPSETID_VoiceManager, 1, 0x203, env);
    s.Add(&DSPROPSETID_VoiceManager, 2, 0x201, env);
    s.Range(&DSPROPSETID_EAX_ReverbProperties, 4, env);
    s.Range(&DSPROPSETID_EAXBUFFER_ReverbProperties, 1, env);
    s.Range(&DSPROPSETID_EAX20_ListenerProperties, 15, env);
    // The same sixteen ids again with the top bit set: the id is part of what a request is matched
    // on, so the flagged form needs items of its own.
    s.Range(&DSPROPSETID_EAX20_ListenerProperties, 15, env, 0x80000000u);
    s.Range(&DSPROPSETID_EAX20_BufferProperties, 14, env);
    s.Range(&DSPROPSETID_EAX20_BufferProperties, 14, env, 0x80000000u);
    s.Range(&DSPROPSETID_I3DL2_ListenerProperties, 12, env);
    s.Range(&DSPROPSETID_I3DL2_BufferProperties, 11, env);
    s.Range(&DSPROPSETID_ZOOMFX_BufferProperties, 3, env);
    return s;
}

const PCPROPERTY_ITEM g_VolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kAll,
     CKernelLibWaveCyclic::PropertyHandler_Vol},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
     CKernelLibWaveCyclic::PropertyHandler_CpuResources},
};
const PCPROPERTY_ITEM g_SampleRateItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, kGetSet,
     CKernelLibWaveCyclic::PropertyHandler_Ulong},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
     CKernelLibWaveCyclic::PropertyHandler_CpuResources},
};
const PCPROPERTY_ITEM g_SpeakerItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, kGetSet,
     CKernelLibWaveCyclic::PropertyHandler_SpeakerConfig},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, kGetSet,
     CKernelLibWaveCyclic::PropertyHandler_SpeakerConfig},
};
#if !defined(HX_WIN8)
// The effect-settings items join the component id with their own set.
const PCPROPERTY_ITEM g_FilterItems[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CKernelLibWaveCyclic::PropertyHandler_ComponentId},
#define HX_EFFECT_ITEM(id, flags) \
    { &KSPROPSETID_EffectSettings, id, flags, PropertyHandler_EffectSettings }
    HX_EFFECT_ITEM(1, KSPROPERTY_TYPE_GET),
    HX_EFFECT_ITEM(2, kGetSet),
    HX_EFFECT_ITEM(3, KSPROPERTY_TYPE_SET),
    HX_EFFECT_ITEM(4, kGetSet),
    HX_EFFECT_ITEM(11, kGetSet),
    HX_EFFECT_ITEM(5, kGetSet),
    HX_EFFECT_ITEM(6, kGetSet),
    HX_EFFECT_ITEM(7, kGetSet),
    HX_EFFECT_ITEM(8, kGetSet),
    HX_EFFECT_ITEM(10, kGetSet),
    HX_EFFECT_ITEM(17, kGetSet),
    HX_EFFECT_ITEM(9, kGetSet),
    HX_EFFECT_ITEM(12, kGetSet),
    HX_EFFECT_ITEM(18, kGetSet),
    HX_EFFECT_ITEM(19, kGetSet),
    HX_EFFECT_ITEM(13, kGetSet),
    HX_EFFECT_ITEM(14, kGetSet),
    HX_EFFECT_ITEM(15, kGetSet),
    HX_EFFECT_ITEM(16, kGetSet),
    HX_EFFECT_ITEM(3000, kGetSet),
    HX_EFFECT_ITEM(3001, kGetSet),
    HX_EFFECT_ITEM(3002, kGetSet),
    HX_EFFECT_ITEM(3003, kGetSet),
    HX_EFFECT_ITEM(3004, kGetSet),
#undef HX_EFFECT_ITEM
};
#endif

}  // namespace wave_properties_detail

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::VolumeAutomationTable() {
    namespace d = wave_properties_detail;
    // The count is written out and has to follow the array: an item added to g_VolumeItems stays
    // unseen until the 2 is raised. The static is built on the first call, and later calls return
    // the same pointer.
    static const PCAUTOMATION_TABLE table = d::Table(d::g_VolumeItems, 2);
    return &table;
}

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::Effects3dAutomationTable() {
    namespace d = wave_properties_detail;
    // Both objects are static and in this order because the table points into items.Items; a local
    // list would leave it dangling once the function returns.
    static const d::S3dItems items = d::Make3dItems();
    static const PCAUTOMATION_TABLE table = d::Table(items.Items, items.Count);
    return &table;
}

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::SampleRateAutomationTable() {
    namespace d = wave_properties_detail;
    static const PCAUTOMATION_TABLE table = d::Table(d::g_SampleRateItems, 2);
    return &table;
}

const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::SpeakerAutomationTable() {
    namespace d = wave_properties_detail;
    static const PCAUTOMATION_TABLE table = d::Table(d::g_SpeakerItems, 2);
    return &table;
}

// The Windows 8 build's filter table is its own (KernelLibWaveCyclicWin8.cpp).
#if !defined(HX_WIN8)
const PCAUTOMATION_TABLE* CKernelLibWaveCyclic::FilterAutomationTable() {
    namespace d = wave_properties_detail;
    static const PCAUTOMATION_TABLE table =
        d::Table(d::g_FilterItems, sizeof d::g_FilterItems / sizeof d::g_FilterItems[0]);
    return &table;
}
#endif

// The target is first read as an IMiniportWaveCyclic pointer and only then cast down, so the
// compiler can adjust the address if that base is not at the start of the object. Returns null
// without a request or a target, which callers have to check.
CKernelLibWaveCyclic* CKernelLibWaveCyclic::FromRequest(PPCPROPERTY_REQUEST Request) {
    if (!Request || !Request->MajorTarget)
        return nullptr;
    return static_cast<CKernelLibWaveCyclic*>(
        reinterpret_cast<IMiniportWaveCyclic*>(Request->MajorTarget));
}

// Serves three kinds of request: basic support describes the range, a request with a pin goes to
// its stream's control, and one without a pin reads or writes the miniport's default level for
// that node and channel.
NTSTATUS CKernelLibWaveCyclic::PropertyHandler_Vol(PPCPROPERTY_REQUEST r) {
    namespace d = wave_properties_detail;
    if (!r || !r->PropertyItem || r->Node == d::kNodeNone ||
        r->PropertyItem->Id != KSPROPERTY_AUDIO_VOLUMELEVEL)
        return STATUS_INVALID_PARAMETER;
    const bool volumeNode = r->Node == kWaveNodeVolume || r->Node == kWaveNodeVolumeAlt;
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        if (!volumeNode) {
            DbgPrint("CKernelLibWaveCyclic::PropertyHandler_Vol ASSERT\n");
            return STATUS_INVALID_PARAMETER;
        }
        // The reply depends on the room given. With KSPROPERTY_DESCRIPTION at 40 bytes, a 16-byte
        // buffer gets the 4-byte access flags, a 48-byte one gets the description alone and one of
        // 72 or more gets everything. Fewer than 4 bytes is refused, without the size reply that a
        // zero length gets from GET and SET.
        if (r->ValueSize < sizeof(ULONG) || !r->Value)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (r->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
            const ULONG flags = d::kAll;
            memcpy(r->Value, &flags, sizeof flags);
            r->ValueSize = sizeof(ULONG);
            return STATUS_SUCCESS;
        }
        struct {
            KSPROPERTY_DESCRIPTION Description;
            KSPROPERTY_MEMBERSHEADER Members;
            KSPROPERTY_STEPPING_LONG Stepping;
        } reply = {};
        static_assert(sizeof reply == 72);
        reply.Description.AccessFlags = d::kAll;
        // Stays 72 even when only the first 40 bytes are copied, so the caller can learn how much
        // room the full reply takes.
        reply.Description.DescriptionSize = sizeof reply;
        reply.Description.PropTypeSet.Set = KSPROPTYPESETID_General;
        reply.Description.PropTypeSet.Id = d::kVtI4;
        reply.Description.MembersListCount = 1;
        reply.Members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
        reply.Members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
        reply.Members.MembersCount = 1;
        // Levels are in units of 1/65536 decibel, so 0x10000 is a step of one decibel, and the
        // range ends at 0, no gain. The SET path below enforces the same step and limits for the
        // miniport's own levels.
        reply.Stepping.SteppingDelta = 0x10000;
        reply.Stepping.Bounds.SignedMinimum = kMinimumVolume;
        reply.Stepping.Bounds.SignedMaximum = 0;
        const ULONG size = r->ValueSize < sizeof reply ? ULONG(sizeof(KSPROPERTY_DESCRIPTION))
                                                       : ULONG(sizeof reply);
        memcpy(r->Value, &reply, size);
        r->ValueSize = size;
        return STATUS_SUCCESS;
    }
    if (r->Verb != KSPROPERTY_TYPE_GET && r->Verb != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    // The instance data carries the channel number. It is tested before the value, so even a
    // request that only asks for the size needs it.
    if (r->InstanceSize < sizeof(LONG) || !r->Instance)
        return STATUS_INVALID_PARAMETER;
    const LONG channel = d::ReadLong(r->Instance);
    NTSTATUS status = d::CheckUlongValue(r);
    if (!NT_SUCCESS(status))
        return status;
    CKernelLibWaveCyclic* miniport = FromRequest(r);
    if (r->MinorTarget) {
        if (!volumeNode)
            return STATUS_INVALID_PARAMETER;
        PWAVESTREAMCONTROL control = nullptr;
        if (!NT_SUCCESS(r->MinorTarget->QueryInterface(IID_IWaveStreamControl,
                                                       reinterpret_cast<void**>(&control))) ||
            !control)
            return STATUS_INVALID_PARAMETER;
        const ULONG verb = r->Verb == KSPROPERTY_TYPE_GET ? kWaveVerbGet : kWaveVerbSet;
        LONG value = d::ReadLong(r->Value);
        status = r->Node == kWaveNodeVolume ? control->SetGetVolume(verb, channel, &value, 0x10000)
                                            : control->SetGetVolumeAlt(verb, channel, &value);
        // Gives back the reference from QueryInterface before the results are sorted out, so no
        // return below can leak it.
        control->Release();
        if (verb == kWaveVerbGet) {
            r->ValueSize = sizeof(LONG);
            if (NT_SUCCESS(status))
                d::WriteLong(r->Value, value);
            return status;
        }
        return STATUS_SUCCESS;  // a SET succeeds whatever the stream made of it
    }
    // The cast turns a negative channel into a huge number, -1 into 0xFFFFFFFF, so one comparison
    // guards both ends of the index used below.
    if (!miniport || !volumeNode || ULONG(channel) >= kWaveMaxChannels)
        return STATUS_INVALID_PARAMETER;
    // Row 0 belongs to the volume node and row 1 to the alternative one. This is a reference, so
    // the assignment at the end changes the miniport's own array.
    LONG& level = miniport->m_DefaultVolumes[r->Node == kWaveNodeVolume ? 0 : 1][channel];
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        d::WriteLong(r->Value, level);
        r->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    LONG value = d::ReadLong(r->Value);
    if (value > 0)
        value = 0;
    if (value < kMinimumVolume)
        value = kMinimumVolume;
    // Clearing the low 16 bits of a two's complement number rounds down: -1.5 dB is 0xFFFE8000 and
    // becomes 0xFFFE0000, -2 dB, while 0 stays 0. It runs after the clamp, so kMinimumVolume has
    // to be a multiple of 0x10000 for the result to stay in range.
    value = LONG(ULONG(value) & 0xFFFF0000u);  // whole decibels, toward minus infinity
    // The caller's buffer gets the level actually kept, so a SET of +3 dB comes back as 0.
    d::WriteLong(r->Value, value);
    level = value;
    r->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_Ulong(PPCPROPERTY_REQUEST r) {
    namespace d = wave_properties_detail;
    if (!r || !r->PropertyItem)
        return STATUS_INVALID_PARAMETER;
    // This handler has no miniport value to fall back on, unlike the volume one, so a request
    // without a pin is refused.
    if (!r->MinorTarget) {
        DbgPrint(
            "CKernelLibWaveCyclic::PropertyHandler_Ulong PropertyRequest->MinorTarget = "
            "NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (r->Node != kWaveNodeSrc || r->PropertyItem->Id != KSPROPERTY_AUDIO_SAMPLING_RATE ||
        (r->Verb != KSPROPERTY_TYPE_GET && r->Verb != KSPROPERTY_TYPE_SET))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = d::CheckUlongValue(r);
    if (!NT_SUCCESS(status))
        return status;
    PWAVESTREAMCONTROL control = nullptr;
    if (!NT_SUCCESS(r->MinorTarget->QueryInterface(IID_IWaveStreamControl,
                                                   reinterpret_cast<void**>(&control))) ||
        !control)
        return STATUS_INVALID_PARAMETER;
    ULONG value = ULONG(d::ReadLong(r->Value));
    status =
        control->SamplingRate(r->Verb == KSPROPERTY_TYPE_GET ? kWaveVerbGet : kWaveVerbSet, &value);
    control->Release();
    // The variable went in with the caller's number and is copied out only for a GET that
    // succeeded. ValueSize becomes 4 even on failure.
    if (NT_SUCCESS(status) && r->Verb == KSPROPERTY_TYPE_GET)
        d::WriteLong(r->Value, LONG(value));
    r->ValueSize = sizeof(ULONG);
    return status;
}

// Gives one constant answer for whichever node lists it, without asking the stream or the
// miniport. The node test turns away only requests that name no node.
NTSTATUS CKernelLibWaveCyclic::PropertyHandler_CpuResources(PPCPROPERTY_REQUEST r) {
    namespace d = wave_properties_detail;
    if (!r || !r->PropertyItem || r->Node == d::kNodeNone || r->Verb != KSPROPERTY_TYPE_GET ||
        r->PropertyItem->Id != KSPROPERTY_AUDIO_CPU_RESOURCES)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = d::CheckUlongValue(r);
    if (!NT_SUCCESS(status))
        return status;
    d::WriteLong(r->Value, KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
    r->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_SpeakerConfig(PPCPROPERTY_REQUEST r) {
    namespace d = wave_properties_detail;
    if (!r || !r->PropertyItem)
        return STATUS_INVALID_PARAMETER;
    // Both nodes, and all pins, share one pair of miniport fields, since MinorTarget is not looked
    // at: a value set through one node is read back through the other.
    if (r->Node != kWaveNodeDac && r->Node != kWaveNode3d) {
        DbgPrint("Leave CKernelLibWaveCyclic::PropertyHandler_SpeakerConfig status = %x\n",
                 ULONG(STATUS_INVALID_PARAMETER));
        return STATUS_INVALID_PARAMETER;
    }
    CKernelLibWaveCyclic* miniport = FromRequest(r);
    const ULONG id = r->PropertyItem->Id;
    if (!miniport || (r->Verb != KSPROPERTY_TYPE_GET && r->Verb != KSPROPERTY_TYPE_SET) ||
        (id != KSPROPERTY_AUDIO_CHANNEL_CONFIG && id != KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = d::CheckUlongValue(r);
    if (!NT_SUCCESS(status))
        return status;
    LONG& stored = id == KSPROPERTY_AUDIO_CHANNEL_CONFIG ? miniport->m_lChannelConfig
                                                         : miniport->m_lSpeakerGeometry;
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        d::WriteLong(r->Value, stored);
        r->ValueSize = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    const LONG value = d::ReadLong(r->Value);
    // The geometry must be one of the five named constants. The check comes before the store, so a
    // refused value leaves the old one in place.
    if (id == KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY &&
        value != KSAUDIO_STEREO_SPEAKER_GEOMETRY_MIN &&
        value != KSAUDIO_STEREO_SPEAKER_GEOMETRY_NARROW &&
        value != KSAUDIO_STEREO_SPEAKER_GEOMETRY_WIDE &&
        value != KSAUDIO_STEREO_SPEAKER_GEOMETRY_MAX &&
        value != KSAUDIO_STEREO_SPEAKER_GEOMETRY_HEADPHONE)
        return STATUS_INVALID_PARAMETER;
    stored = value;
    r->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

namespace wave_properties_detail {

NTSTATUS Stream3dProperty(PPCPROPERTY_REQUEST r, bool listener) {
    // This test comes before the node test, so a request without a pin succeeds for whatever node
    // it names, with value and size untouched.
    if (!r || !r->MajorTarget || !r->MinorTarget)
        return STATUS_SUCCESS;  // a filter request: nothing to do
    if (r->Node != kWaveNode3d)
        return STATUS_UNSUCCESSFUL;
    PWAVESTREAM3D stream = nullptr;
    if (!NT_SUCCESS(
            r->MinorTarget->QueryInterface(IID_IWaveStream3D, reinterpret_cast<void**>(&stream))) ||
        !stream)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = listener ? stream->Listener3DProperty(r) : stream->Buffer3DProperty(r);
    stream->Release();
    return status;
}

}  // namespace wave_properties_detail

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_3dBuffer(PPCPROPERTY_REQUEST r) {
    return wave_properties_detail::Stream3dProperty(r, false);
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_3dListener(PPCPROPERTY_REQUEST r) {
    return wave_properties_detail::Stream3dProperty(r, true);
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_Environment(PPCPROPERTY_REQUEST r) {
    // Where the 3D buffer and listener handlers let a request without a pin succeed, this one
    // fails it.
    if (!r || !r->MajorTarget || !r->MinorTarget)
        return STATUS_UNSUCCESSFUL;
    PWAVESTREAM3D stream = nullptr;
    NTSTATUS status =
        r->MinorTarget->QueryInterface(IID_IWaveStream3D, reinterpret_cast<void**>(&stream));
    // A query that succeeds but hands back null is turned into a failure, since a success status
    // would tell the caller the property had been handled; a real failure code is passed on
    // unchanged.
    if (!NT_SUCCESS(status) || !stream)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    if (r->Node == kWaveNode3d) {
        if (r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET)
            status = stream->EnvironmentProperty(r);
        else if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT)
            status = stream->EnvironmentSupport(r);
    }
    stream->Release();
    return status;
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_FixedAnswer(PPCPROPERTY_REQUEST r) {
    if (!r || !r->PropertyItem)
        return STATUS_INVALID_PARAMETER;
    if (r->Node != kWaveNode3d)
        return STATUS_NOT_IMPLEMENTED;
    if ((r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET) &&
        r->PropertyItem->Id == 1) {
        r->ValueSize = 0;  // acknowledged; the value is neither read nor written
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CKernelLibWaveCyclic::PropertyHandler_ComponentId(PPCPROPERTY_REQUEST r) {
    // There is no size query here: a zero or short ValueSize fails like a wrong set or id, so the
    // caller has to know the size of KSCOMPONENTID beforehand.
    if (!r || !r->PropertyItem || !r->PropertyItem->Set ||
        !IsEqualGUID(*r->PropertyItem->Set, KSPROPSETID_General) ||
        r->PropertyItem->Id != KSPROPERTY_GENERAL_COMPONENTID || r->Verb != KSPROPERTY_TYPE_GET ||
        r->ValueSize < sizeof(KSCOMPONENTID) || !r->Value)
        return STATUS_INVALID_DEVICE_REQUEST;
    CKernelLibWaveCyclic* miniport = FromRequest(r);
    if (!miniport || !miniport->m_pAdapter)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The adapter fills a local record, and the caller's buffer is written only after success, so
    // a failed call leaves it and ValueSize unchanged.
    KSCOMPONENTID id = {};
    const NTSTATUS status = miniport->m_pAdapter->GetComponentId(&id);
    if (!NT_SUCCESS(status))
        return status;
    memcpy(r->Value, &id, sizeof id);
    r->ValueSize = sizeof(KSCOMPONENTID);
    return STATUS_SUCCESS;
}
