/*
 * Turns the AudioStreaming interfaces of a configuration into stream engines.
 * ParseUac10StreamingInterface steps through the descriptors, creates one pipe per interface
 * number at its first general descriptor, and adds the formats of each alternate setting to it.
 * CreatePipe also fills the pipe with the controls on its path, found by following source ids
 * through the function's control list, so the control walk must have built and linked the units
 * beforehand. When an interface ends, AddSoftwareControls completes its path and the transfer
 * buffers are allocated; after the last interface the terminal selectors and the GPIO sinks are
 * attached.
 */
#include "driver/uac/UacStreamingWalk.h"

#include <usbdlib.h>

#include "driver/core/GpioDescriptorRewrite.h"
#include "driver/core/GpioRenderPipe.h"
#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/core/stream/CyclicStreamPipe.h"
#include "driver/core/config/SupportRuleText.h"
#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/controls/UacControlGroup.h"
#include "driver/uac/controls/UacSoftwareMute.h"
#include "driver/uac/model/UacUnit.h"

namespace uac_streaming_walk_detail {

constexpr ULONG kRateTag = HX_TAG("UAC1");
constexpr ULONG kQueueIds = 20;
constexpr ULONG kVistaVersion = 0x06000000;
// These two are kinds of units in the function's unit list. The kEntityKind values used elsewhere
// here describe controls, which live in a separate list with ids of their own.
constexpr LONG kUnitInputTerminal = 2;
constexpr LONG kUnitOutputTerminal = 3;
constexpr ULONG kMaxFormatChannels = 8;
DEFINE_GUIDSTRUCT_HX(kSubtypeAc3Spdif, "00000092-0000-0010-8000-00AA00389B71");
DEFINE_GUIDSTRUCT_HX(kSubtypeWmaSpdif, "00000164-0000-0010-8000-00AA00389B71");

// Sampling rates are stored in three bytes, lowest first: 80 BB 00 gives 0x00BB80, which is 48000.
ULONG Le24(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
}

// Speaker positions for a channel count: mono is front centre, two is front left and right, four
// adds the back pair (0x33), six is 5.1 (0x3F) and eight is 7.1 with side speakers (0x63F).
// Capture streams above two channels, and counts not listed, get 0, meaning no positions are
// assigned.
ULONG ChannelMask(ULONG channels, bool capture) {
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 4:
            return capture ? 0 : 0x33;
        case 6:
            return capture ? 0 : 0x3F;
        case 8:
            return capture ? 0 : 0x63F;
        default:
            return 0;
    }
}

// A ring of ids to visit, each id at most once (a ring of units naming each other ends).
class CIdQueue {
public:
    // False means only that there is no room: 20 ids are waiting or 256 have been seen. A repeated
    // id counts as success, so callers can treat false as a resource failure.
    bool Push(ULONG id) {
        for (ULONG i = 0; i < m_Seen; ++i)
            if (m_SeenIds[i] == id)
                return true;  // visited or queued already
        if (m_Count == kQueueIds || m_Seen == kSeenIds)
            return false;
        m_SeenIds[m_Seen++] = id;
        // The write position wraps around the ring: with the head at 18 and three ids waiting, the
        // next goes to slot (18 + 3) % 20 = 1.
        m_Ids[(m_Head + m_Count++) % kQueueIds] = id;
        return true;
    }
    // True the first time an id is seen.
    bool MarkNew(ULONG id) {
        for (ULONG i = 0; i < m_Seen; ++i)
            if (m_SeenIds[i] == id)
                return false;
        // A full table answers like a repeated id, so a loop that runs while MarkNew is true still
        // ends.
        if (m_Seen == kSeenIds)
            return false;
        m_SeenIds[m_Seen++] = id;
        return true;
    }
    // Takes the oldest id, which makes the searches breadth first. The id stays in the seen table,
    // so it cannot be queued a second time.
    bool Pop(ULONG* id) {
        if (m_Count == 0)
            return false;
        *id = m_Ids[m_Head];
        m_Head = (m_Head + 1) % kQueueIds;
        --m_Count;
        return true;
    }

private:
    static constexpr ULONG kSeenIds = 256;
    ULONG m_Ids[kQueueIds] = {};
    ULONG m_Head = 0, m_Count = 0;
    ULONG m_SeenIds[kSeenIds] = {};
    ULONG m_Seen = 0;
};

// Queues the sources of one entity. No sources is success with nothing queued; more ids than the
// local array holds, a failed read or a full queue all become STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PushSources(CIdQueue& queue, PUACENTITY entity) {
    const ULONG count = entity->GetSourceCount();
    if (count == 0)
        return STATUS_SUCCESS;
    ULONG ids[CUacUnit::kMaxLinkedSources + 16] = {};
    ULONG n = count;
    if (n > ULONG(sizeof(ids) / sizeof(ids[0])) || !NT_SUCCESS(entity->GetSourceIds(&n, ids)))
        return STATUS_INSUFFICIENT_RESOURCES;
    // GetSourceIds may change n, so the loop is bound by both n and the count asked for at the
    // start.
    for (ULONG i = 0; i < n && i < count; ++i)
        if (!queue.Push(ids[i]))
            return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// The entities from Id upwards into the engine.
NTSTATUS CollectPath(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG id) {
    CIdQueue queue;
    queue.Push(id);
    ULONG next = 0;
    while (queue.Pop(&next)) {
        PUACENTITY held = nullptr;
        // The engine already holds this control, so it and its sources are skipped. When two type
        // lists share part of a path, the second collection adds only the part that is new.
        if (NT_SUCCESS(pipe->FindTerminal(next, &held)))
            continue;
        PUACENTITY entity = nullptr;
        NTSTATUS status = function->FindTerminal(next, &entity);
        if (!NT_SUCCESS(status))
            return status;
        status = pipe->AddTerminal(entity);
        if (!NT_SUCCESS(status))
            return status;
        // A sum is added but not searched further, so the engine's path ends there and the
        // controls behind the mixer are not pulled in.
        if (entity->GetSourceCount() == 0 || entity->GetKind() == kEntityKindSum)
            continue;
        status = PushSources(queue, entity);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Whether the search upwards from Start meets Target.
NTSTATUS Reaches(CUsbAudioFunction* function, ULONG start, ULONG target, bool* found) {
    *found = false;
    CIdQueue queue;
    queue.Push(start);
    ULONG next = 0;
    while (queue.Pop(&next)) {
        if (next == target) {
            *found = true;
            return STATUS_SUCCESS;
        }
        // An id that names no control is passed over here, while CollectPath fails on it. This
        // search also continues through sums, where CollectPath stops.
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(function->FindTerminal(next, &entity)))
            continue;
        const NTSTATUS status = PushSources(queue, entity);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Source ids lead only from a consumer to what feeds it, so a render path cannot be followed from
// the stream outwards. Instead each terminal-type list with a nonzero value is tried as a starting
// point, and where the search upwards meets the stream's control (target), the path from that list
// is collected. Several lists may contribute to one engine; it fails when none reaches the target.
NTSTATUS CollectRenderPath(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG target) {
    const ULONG count = function->GetTerminalCount();
    if (count == 0)
        return STATUS_UNSUCCESSFUL;
    bool candidate = false, reached = false;
    for (ULONG i = 0; i < count; ++i) {
        PUNKNOWN unknown = nullptr;
        if (!NT_SUCCESS(function->GetTerminal(i, &unknown)) || !unknown)
            continue;
        auto* entity =
            static_cast<PUACENTITY>(static_cast<IUacEntity*>(static_cast<IUnknown*>(unknown)));
        if (entity->GetKind() != kEntityKindTerminalTypeList)
            continue;
        IUacTerminal* terminal = nullptr;
        if (!NT_SUCCESS(
                entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal))))
            continue;
        ULONG value = 0;
        const NTSTATUS got = terminal->GetValue(&value);
        // Gives back the reference from QueryInterface before the value is judged, so that none of
        // the exits below has to release it.
        terminal->Release();
        if (!NT_SUCCESS(got) || value == 0)
            continue;
        candidate = true;
        bool found = false;
        if (!NT_SUCCESS(Reaches(function, entity->GetId(), target, &found)))
            return STATUS_INVALID_PARAMETER;
        if (!found)
            continue;
        if (!NT_SUCCESS(CollectPath(function, pipe, entity->GetId())))
            return STATUS_INVALID_PARAMETER;
        reached = true;
    }
    if (!candidate)
        return STATUS_INVALID_PARAMETER;
    return reached ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void ReportRenderPath(NTSTATUS status, ULONG interfaceNumber, ULONG terminal) {
    // No room for the search is memory's fault, not the device's.
    if (!NT_SUCCESS(status) && status != STATUS_INSUFFICIENT_RESOURCES)
        Uac::ReportRefusal(
            Uac::EntityVerdict(Uac::ESupportRule::RenderPathUnreached, interfaceNumber, terminal));
}

// Returns the first match in the engine's own order, or null when no control has that kind.
PUACENTITY EngineEntityOfKind(CCyclicControl* pipe, LONG kind) {
    const ULONG count = pipe->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (NT_SUCCESS(pipe->GetTerminal(i, &entity)) && entity && entity->GetKind() == kind)
            return entity;
    }
    return nullptr;
}

// The newest control as the single source of the output terminal whose output control is the
// engine's first terminal-type list control.
void LinkToOutputTerminal(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG sourceId) {
    PUACENTITY list = EngineEntityOfKind(pipe, kEntityKindTerminalTypeList);
    if (!list)
        return;
    const ULONG count = function->GetUnitCount();
    CKernelList* units = function->GetUnitList();
    for (ULONG i = 0; units && i < count; ++i) {
        PVOID data = nullptr;
        if (!units->GetAt(i, &data) || !data)
            continue;
        auto* unit = static_cast<CUacUnit*>(static_cast<PUACENTITY>(data));
        ULONG output = 0;
        // Units and controls have separate ids, so the match goes through the unit's output
        // control id: a type list with id 5 selects the output terminal whose output control is 5.
        // The first match ends the search, and without a match nothing is changed.
        if (unit->GetKind() == kUnitOutputTerminal &&
            NT_SUCCESS(unit->GetOutputControlId(&output)) && output == list->GetId()) {
            unit->SetInputSources(1, &sourceId);
            return;
        }
    }
}

// The lists take their own references; the caller's construction reference goes here.
template <typename T>
NTSTATUS AddNewControl(CUsbAudioFunction* function, CCyclicControl* pipe, T* control) {
    NTSTATUS status = function->AddTerminal(control);
    // The function's list comes first because the control's id was taken from that list's count.
    // The engine is not offered a control that the function refused.
    if (NT_SUCCESS(status))
        status = pipe->AddTerminal(control);
    control->NonDelegatingRelease();
    return status;
}

// Whether two or more of the function's controls take `id` as a source.
bool FeedsSeveral(CUsbAudioFunction* function, ULONG id) {
    // Controls with more than 16 sources are not examined and do not count as consumers.
    constexpr ULONG kMaxSources = 16;
    ULONG consumers = 0;
    const ULONG count = function ? function->GetTerminalCount() : 0;
    for (ULONG i = 0; i < count && consumers < 2; ++i) {
        PUNKNOWN unknown = nullptr;
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(function->GetTerminal(i, &unknown)) || !unknown ||
            !NT_SUCCESS(
                unknown->QueryInterface(IID_IUacEntity, reinterpret_cast<void**>(&entity))) ||
            !entity)
            continue;
        ULONG ids[kMaxSources] = {};
        ULONG got = entity->GetSourceCount();
        if (got != 0 && got <= kMaxSources && NT_SUCCESS(entity->GetSourceIds(&got, ids)) &&
            got <= kMaxSources) {
            for (ULONG j = 0; j < got; ++j) {
                if (ids[j] == id) {
                    // A control counts once even if it names the id twice, hence the break. A
                    // mixer sum read by a speaker volume and by the capture selector reaches 2,
                    // and the outer loop stops there.
                    ++consumers;
                    break;
                }
            }
        }
        // Balances the QueryInterface above, and must be reached whether or not the sources could
        // be read.
        entity->Release();
    }
    return consumers >= 2;
}

// A capture engine's mixer sum controls become plain jack elements: the engine then sees the
// sum's built-in connected jack as its terminal. A sum that also feeds another path (a mixer
// heard on the speakers and through the capture selector) stays a sum: as a jack it would
// stand for an input the device does not have and cut the other path off.
void HideSumControls(CUsbAudioFunction* function, CCyclicControl* pipe) {
    const ULONG count = pipe->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(pipe->GetTerminal(i, &entity)) || !entity ||
            entity->GetKind() != kEntityKindSum || FeedsSeveral(function, entity->GetId()))
            continue;
        // A sum that does not offer the hide interface is left as it is; that is not an error.
        IUacHideNode* hide = nullptr;
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacHideNode, reinterpret_cast<void**>(&hide)))) {
            hide->Hide(1);
            hide->Release();
        }
    }
}

// Completes an engine's path with controls that the device did not describe. An engine with
// exactly two controls gets a software mute, and for capture before Vista a control group behind
// it. A longer capture path before Vista gets only the group, and only if it has no selector. The
// newest control then becomes the source of the output terminal. It must run after the path has
// been collected, since every choice depends on the engine's controls.
NTSTATUS AddSoftwareControls(CUsbAudioFunction* function, CCyclicControl* pipe, ULONG tag) {
    const bool capture = pipe->GetDirection() == 1;
    const bool beforeVista = !RtlIsNtDdiVersionAvailable(kVistaVersion);
    // First, so that a sum standing for the capture path's inputs is the plain element that
    // the software mute takes as its source and the engine's presence and type look at.
    if (capture)
        HideSumControls(function, pipe);
    const ULONG entities = pipe->GetTerminalCount();
    if (entities == 2) {
        PUACENTITY plain = EngineEntityOfKind(pipe, kEntityKindPlain);
        // The mute follows the stream's input end: the jack list, or the other control beside
        // the type list (a mixer's sum on the path), never an id that names no control.
        PUACENTITY list = EngineEntityOfKind(pipe, kEntityKindTerminalTypeList);
        for (ULONG i = 0; i < entities && !plain; ++i) {
            PUACENTITY entity = nullptr;
            if (NT_SUCCESS(pipe->GetTerminal(i, &entity)) && entity && entity != list)
                plain = entity;
        }
        // A new control's id is the next free place in the function's list. With six controls (0
        // to 5) the mute becomes 6; the group reads the count again after the mute was added and
        // becomes 7.
        const ULONG muteId = function->GetTerminalCount();
        auto* mute = new (NonPagedPool, tag) CUacSoftwareMute(LONG(muteId));
        if (!mute)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Init and the list calls run on this construction reference. It is released either here
        // when Init fails or inside AddNewControl, never in both places.
        mute->NonDelegatingAddRef();
        NTSTATUS status = mute->Init(plain ? plain->GetId() : 0, 1);
        if (!NT_SUCCESS(status)) {
            mute->NonDelegatingRelease();
            return status;
        }
        status = AddNewControl(function, pipe, mute);
        if (!NT_SUCCESS(status))
            return status;
        ULONG newest = muteId;
        if (capture && beforeVista) {
            const ULONG groupId = function->GetTerminalCount();
            auto* group = new (NonPagedPool, tag) CUacControlGroup(LONG(groupId));
            if (!group)
                return STATUS_INSUFFICIENT_RESOURCES;
            group->NonDelegatingAddRef();
            // The group reads from the mute, so the chain runs from the input through mute 6 to
            // group 7, and the output terminal must be linked to 7, the last control in it.
            group->SetSourceIds(1, &muteId);
            status = AddNewControl(function, pipe, group);
            if (!NT_SUCCESS(status))
                return status;
            newest = groupId;
        }
        LinkToOutputTerminal(function, pipe, newest);
        return STATUS_SUCCESS;
    }
    // Render engines, Vista and later, and capture paths that already have a selector need nothing
    // more.
    if (!capture || !beforeVista || EngineEntityOfKind(pipe, kEntityKindSelector))
        return STATUS_SUCCESS;
    PUACENTITY plain = EngineEntityOfKind(pipe, kEntityKindPlain);
    PUACENTITY list = EngineEntityOfKind(pipe, kEntityKindTerminalTypeList);
    // Without a plain control or a source for the type list there is nothing to group. That is a
    // normal device, so the walk goes on with success.
    if (!plain || !list || list->GetSourceCount() == 0)
        return STATUS_SUCCESS;
    ULONG sources[CUacUnit::kMaxLinkedSources + 16] = {};
    ULONG n = list->GetSourceCount();
    if (n > ULONG(sizeof(sources) / sizeof(sources[0])) ||
        !NT_SUCCESS(list->GetSourceIds(&n, sources)))
        return STATUS_SUCCESS;
    const ULONG groupId = function->GetTerminalCount();
    auto* group = new (NonPagedPool, tag) CUacControlGroup(LONG(groupId));
    if (!group)
        return STATUS_INSUFFICIENT_RESOURCES;
    group->NonDelegatingAddRef();
    // Only the type list's first source feeds the group, even when the list names several.
    group->SetSourceIds(1, &sources[0]);
    const NTSTATUS status = AddNewControl(function, pipe, group);
    if (NT_SUCCESS(status))
        LinkToOutputTerminal(function, pipe, groupId);
    return status;
}

// The formats of one FORMAT_TYPE descriptor for the current alternate setting.
NTSTATUS AddFormats(CCyclicControl* pipe, const UCHAR* d, UCHAR alternate, USHORT generalTag,
                    EStreamingWalkVariant variant) {
    const bool capture = pipe->GetDirection() == 1;
    // Layout of the FORMAT_TYPE descriptor: format type, channels, bytes per sample slot, valid
    // bits, then the number of rates. A rate count of 0 means that a lower and an upper bound
    // follow instead of a list.
    const UCHAR formatType = d[3];
    const ULONG deviceChannels = d[4];
    const ULONG subframe = d[5];
    const ULONG resolution = d[6];
    const ULONG rateCount = d[7];
    // Formats the stream engine cannot carry are left out; the interface keeps its others.
    if (deviceChannels == 0 || deviceChannels > kMaxFormatChannels || subframe < 2 ||
        subframe > 4 || resolution > 8 * subframe)
        return STATUS_SUCCESS;
    // An interval the bus cannot stream at high speed gives the setting no packets.
    if (pipe->GetPacketsPerFrame(alternate) == 0)
        return STATUS_SUCCESS;
    ULONG channels = deviceChannels;
    ULONG mask = ChannelMask(channels, capture);
    // Headphone render streams are offered to the system as 7.1 whatever the device has. For a
    // stereo device with 2-byte slots, nBlockAlign below becomes 2 * 8 = 16 rather than the
    // device's own 4.
    if (variant == EStreamingWalkVariant::Headphone && !capture) {
        channels = 8;
        mask = 0x63F;
    }
    ULONG count = rateCount;
    if (rateCount == 0) {
        // For a range, the lower bound is at bytes 8 to 10 and the upper at 11 to 13, both
        // inclusive. The matching standard rates are counted first to size the array; with none
        // the setting offers no usable rate and is refused, which also avoids a zero-byte
        // allocation.
        const ULONG lower = Le24(d + 8), upper = Le24(d + 11);
        count = 0;
        for (ULONG rate : kUacStandardRates)
            count += rate >= lower && rate <= upper;
        if (count == 0)
            return STATUS_INVALID_PARAMETER;
    }
    // Paged pool, so this must run below DISPATCH_LEVEL. The array is needed only until the
    // formats have been added.
    auto* rates =
        static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), kRateTag));
    if (!rates)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (rateCount == 0) {
        const ULONG lower = Le24(d + 8), upper = Le24(d + 11);
        ULONG n = 0;
        // Must use the same test as the counting loop above, or the writes would no longer fit the
        // array.
        for (ULONG rate : kUacStandardRates)
            if (rate >= lower && rate <= upper)
                rates[n++] = rate;
    } else {
        // Each listed rate takes three bytes from offset 8, so the third one (i = 2) starts at
        // byte 14.
        for (ULONG i = 0; i < count; ++i)
            rates[i] = Le24(d + 8 + 3 * i);
    }
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = USHORT(channels);
    format.Format.nBlockAlign = USHORT(subframe * channels);
    // wBitsPerSample is the size of the slot and wValidBitsPerSample the bits used in it: 24-bit
    // samples in 4-byte slots give 32 and 24. cbSize 22 is the part of WAVEFORMATEXTENSIBLE that
    // follows WAVEFORMATEX.
    format.Format.wBitsPerSample = USHORT(subframe * 8);
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = USHORT(resolution);
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    NTSTATUS status = STATUS_SUCCESS;
    // Capture formats below four channels are added in a second pass with channel mask 0, so that
    // a stereo stream is offered both with 0x3 and without speaker positions.
    const ULONG passes = capture && channels < 4 ? 2 : 1;
    for (ULONG pass = 0; pass < passes && NT_SUCCESS(status); ++pass) {
        format.dwChannelMask = pass == 0 ? mask : 0;
        for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i) {
            format.Format.nSamplesPerSec = rates[i];
            // For stereo in 3-byte slots at 48000 this is 6 * 48000 = 288000 bytes per second.
            format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rates[i];
            if (formatType == 1) {
                format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
                status = pipe->AddFormat(&format, alternate);
            } else if (generalTag & 0x2001) {
                // For compressed streams each rate is added twice, once per S/PDIF subtype.
                // SubFormat is set before every AddFormat because the one structure is reused
                // across rates and passes.
                format.SubFormat = kSubtypeAc3Spdif;
                status = pipe->AddFormat(&format, alternate);
                if (NT_SUCCESS(status)) {
                    format.SubFormat = kSubtypeWmaSpdif;
                    status = pipe->AddFormat(&format, alternate);
                }
            }
        }
    }
    // The loops above end through status instead of returning, so the array is freed on failure
    // too.
    ExFreePoolWithTag(rates, kRateTag);
    return status;
}

// Creates the engine for the terminal that the general descriptor links to in byte 3. The pipe is
// started, entered in the function's stream list and then given the controls on its path. *out is
// set only when all of this succeeds; the pointer is borrowed from the stream list.
NTSTATUS CreatePipe(CUsbAudioFunction* function, const UCHAR* general, UCHAR interfaceNumber,
                    EStreamingWalkVariant variant, ULONG tag, CCyclicControl** out) {
    *out = nullptr;
    PUACENTITY entity = nullptr;
    NTSTATUS status = function->FindUnit(general[3], &entity);
    if (!NT_SUCCESS(status))
        return status;
    const LONG kind = entity->GetKind();
    // The direction follows from the terminal. Data from the host enters the function at an input
    // terminal, so that is a render stream; an output terminal sends data to the host, so that is
    // capture.
    if (kind != kUnitInputTerminal && kind != kUnitOutputTerminal)
        return STATUS_INVALID_PARAMETER;
    const bool capture = kind == kUnitOutputTerminal;
    ULONG node = 0;
    status = static_cast<CUacUnit*>(entity)->GetOutputControlId(&node);
    if (!NT_SUCCESS(status))
        return status;
    CCyclicControl* pipe = nullptr;
    if (capture)
        pipe = new (NonPagedPool, tag) CCyclicStreamPipe(interfaceNumber, node);
    else if (variant == EStreamingWalkVariant::Headphone)
        pipe = new (NonPagedPool, tag) CHeadphoneRenderPipe(interfaceNumber, node);
    else if (variant == EStreamingWalkVariant::Gpio)
        pipe = new (NonPagedPool, tag) CGpioRenderPipe(interfaceNumber, node);
    else
        pipe = new (NonPagedPool, tag) CCyclicRenderPipe(interfaceNumber, node);
    if (!pipe)
        return STATUS_INSUFFICIENT_RESOURCES;
    pipe->NonDelegatingAddRef();
    status = pipe->Start(capture ? 1 : 0,
                         static_cast<IUsbAudioAdapter*>(static_cast<CAudioHal*>(function)));
    // The cast is valid only because the same two conditions chose CGpioRenderPipe above. A change
    // to that choice has to be repeated here.
    if (NT_SUCCESS(status) && variant == EStreamingWalkVariant::Gpio && !capture)
        static_cast<CGpioRenderPipe*>(pipe)->SetFamily(function);
    if (NT_SUCCESS(status))
        status = function->AddStreamEngine(pipe);
    if (NT_SUCCESS(status)) {
        // For capture the node is the consuming end, so its sources can be followed directly. For
        // render it is the feeding end, and the path has to be found from the terminal-type lists.
        status =
            capture ? CollectPath(function, pipe, node) : CollectRenderPath(function, pipe, node);
        if (!capture)
            ReportRenderPath(status, interfaceNumber, general[3]);
    }
    pipe->NonDelegatingRelease();  // the stream list holds it from here
    if (NT_SUCCESS(status))
        *out = pipe;
    return status;
}

// Every control between a terminal selector and its terminals follows the selected type.
void AttachSelectorChildren(CUsbAudioFunction* function) {
    const ULONG count = function->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUNKNOWN unknown = nullptr;
        if (!NT_SUCCESS(function->GetTerminal(i, &unknown)) || !unknown)
            continue;
        auto* entity =
            static_cast<PUACENTITY>(static_cast<IUacEntity*>(static_cast<IUnknown*>(unknown)));
        if (entity->GetKind() != kEntityKindTerminalSelector)
            continue;
        IUacTerminalSelector* selector = nullptr;
        if (!NT_SUCCESS(entity->QueryInterface(IID_IUacTerminalSelector,
                                               reinterpret_cast<void**>(&selector))))
            continue;
        ULONG value = 0;
        selector->GetValue(&value);
        ULONG ids[CUacUnit::kMaxLinkedSources + 16] = {};
        ULONG n = entity->GetSourceCount();
        CIdQueue seen;
        // The chain starts at the selector's first source; further sources are not followed. A
        // count beyond the array leaves the selector without children.
        if (n > 0 && n <= ULONG(sizeof(ids) / sizeof(ids[0])) &&
            NT_SUCCESS(entity->GetSourceIds(&n, ids))) {
            ULONG next = ids[0];
            PUACENTITY on = nullptr;
            // Goes on as long as a control has exactly one source. It ends at a branch, at a
            // control without sources, at an id that names no control, or at an id already seen,
            // which stops a ring of controls.
            while (seen.MarkNew(next) && NT_SUCCESS(function->FindTerminal(next, &on)) &&
                   on->GetSourceCount() == 1) {
                IUacChannelGroup* group = nullptr;
                if (NT_SUCCESS(on->QueryInterface(IID_IUacChannelGroup,
                                                  reinterpret_cast<void**>(&group)))) {
                    // Gives the control the selector's current value before it becomes a child, so
                    // it does not have to wait for the next change. Controls without a channel
                    // group interface are passed over, and the chain continues behind them.
                    group->SetGroup(value, nullptr);
                    selector->AddChild(group);
                    group->Release();
                }
                // On input this is the room offered. The single id overwrites ids[0], which is no
                // longer needed.
                ULONG one = 1;
                if (!NT_SUCCESS(on->GetSourceIds(&one, ids)))
                    break;
                next = ids[0];
            }
        }
        selector->Release();
    }
}

// The GPIO family's sinks on every render engine: the headset-switch sink (device Q12; the
// family keeps the last one as its switch-state receiver) and the swap of the 8-channel
// stream's rear pairs (not on device Q11, nor with 8-channel output switched off).
NTSTATUS AddGpioRenderSinks(CUsbAudioFunction* function) {
    // A function that is not of the GPIO family gets no sinks, and that is not an error.
    auto* gpio = dynamic_cast<CGpioAudioFunction*>(function);
    if (!gpio)
        return STATUS_SUCCESS;
    const bool switchSink = function->GetQuirk() == QuirkQ12;
    const bool swapSink =
        function->GetQuirk() != QuirkQ11 && !gpio->GetSwitch(GpioDisable8ChOutSupported);
    const ULONG count = function->GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* stream = nullptr;
        // Direction 0 is render; capture engines and entries that cannot be read are skipped.
        if (!NT_SUCCESS(function->GetStream(i, &stream)) || !stream || stream->GetDirection() != 0)
            continue;
        auto* engine = static_cast<CStreamEngine*>(stream);
        if (switchSink) {
            auto* sink = new (NonPagedPool, CHeadphoneSwitchSink::kTag) CHeadphoneSwitchSink();
            if (!sink)
                return STATUS_INSUFFICIENT_RESOURCES;
            sink->NonDelegatingAddRef();
            NTSTATUS status = engine->AddTerminalEventSink(sink);
            // Set while the construction reference is still held, so the sink cannot disappear
            // between the two calls.
            if (NT_SUCCESS(status))
                gpio->SetSwitchStateReceiver(sink);
            sink->NonDelegatingRelease();
            // The walk already allocated the buffers when the engine's interface ended, before
            // this sink existed, so the call is repeated once the sink is attached.
            if (NT_SUCCESS(status))
                status = engine->AllocateTransferBuffers();
            if (!NT_SUCCESS(status))
                return status;
        }
        // Added after the switch sink, so on a device that gets both, the engine receives the swap
        // sink second.
        if (swapSink) {
            auto* sink = new (NonPagedPool, CChannelSwapSink::kTag) CChannelSwapSink();
            if (!sink)
                return STATUS_INSUFFICIENT_RESOURCES;
            sink->NonDelegatingAddRef();
            NTSTATUS status = engine->AddTerminalEventSink(sink);
            sink->NonDelegatingRelease();
            if (NT_SUCCESS(status))
                status = engine->AllocateTransferBuffers();
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace uac_streaming_walk_detail

// Adds one interface to those of the base class. The returned pointer carries its own reference;
// other interfaces, and a null Object, are passed on to the base class.
NTSTATUS CHeadphoneSwitchSink::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (Object && IsEqualGUID(Interface, IID_IGpioSwitchStateReceiver)) {
        *Object = static_cast<IGpioSwitchStateReceiver*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CAttenuationSink::NonDelegatingQueryInterface(Interface, Object);
}

NTSTATUS ParseUac10StreamingInterface(CUsbAudioFunction* Function,
                                      PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                      PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength,
                                      EStreamingWalkVariant Variant) {
    using namespace uac_streaming_walk_detail;
    // Class 1, subclass 2, protocol 0 is an Audio Class 1.0 streaming interface. The nine bytes
    // are the size of a standard interface descriptor.
    if (!Function || !Configuration || !Interface || RemainingLength < 9 ||
        Interface->bInterfaceClass != 1 || Interface->bInterfaceSubClass != 2 ||
        Interface->bInterfaceProtocol != 0)
        return STATUS_INVALID_PARAMETER;
    const PUCHAR base = reinterpret_cast<PUCHAR>(Configuration);
    const size_t total = Configuration->wTotalLength;
    const std::span<const uint8_t> config(base, total);
    size_t start = size_t(reinterpret_cast<PUCHAR>(Interface) - base);
    // The interface must lie inside the configuration, with its full nine bytes before the end,
    // because everything below reads through offsets from base.
    if (reinterpret_cast<PUCHAR>(Interface) < base || start + 9 > total)
        return STATUS_INVALID_PARAMETER;
    const ULONG tag = HX_TAG("UAC1");
    // The first interface is limited by the caller's remaining length as well as by the
    // configuration; interfaces found later are limited by the configuration alone.
    size_t end = start + RemainingLength < total ? start + RemainingLength : total;
    // One pass handles one interface number with its alternate settings. The pipe and the format
    // tag start afresh in each pass.
    for (;;) {
        const UCHAR interfaceNumber = base[start + 2];
        UCHAR alternate = base[start + 3];
        Function->NoteWalkPlace(interfaceNumber);
        CCyclicControl* pipe = nullptr;
        USHORT generalTag = 0;
        size_t pos = start + base[start];
        while (pos < end) {
            // The two header bytes and the full length must fit before anything else is read. A
            // length of at least 2 also guarantees that pos moves on, so the loop cannot stand
            // still.
            if (pos + 2 > end || pos + base[pos] > end || base[pos] < 2)
                return STATUS_UNSUCCESSFUL;
            const Uac::SDescriptorVerdict verdict = Uac::ValidateDescriptor(
                config, pos, Uac::EDescriptorContext::AudioStreaming, false);
            if (!verdict.IsValid())
                return verdict.eFault == Uac::EDescriptorFault::RunsPastEnd
                           ? STATUS_UNSUCCESSFUL
                           : STATUS_INVALID_PARAMETER;
            const UCHAR* d = base + pos;
            const UCHAR type = d[1];
            bool complete = false;
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
                // The same number means another alternate setting of this interface, and the
                // formats that follow belong to it. A different number ends the interface.
                if (d[2] == interfaceNumber)
                    alternate = d[3];
                else
                    complete = true;
            } else if (type == 0x24 && d[2] == 0x01) {
                // Type 0x24 with subtype 1 is the general descriptor. Later alternate settings
                // share the pipe made for the first one but bring their own format tag.
                if (!pipe) {
                    const NTSTATUS status =
                        CreatePipe(Function, d, interfaceNumber, Variant, tag, &pipe);
                    if (!NT_SUCCESS(status))
                        return status;
                }
                // Low byte first: 01 20 gives 0x2001. AddFormats uses it only for format type 3.
                generalTag = USHORT(d[5] | d[6] << 8);
            } else if (type == 0x24 && d[2] == 0x02) {
                // A format needs the pipe and tag from a general descriptor before it. Only format
                // types 1 and 3 are handled; another type stops the whole walk.
                if (!pipe || (d[3] != 1 && d[3] != 3))
                    return STATUS_INVALID_PARAMETER;
                const NTSTATUS status = AddFormats(pipe, d, alternate, generalTag, Variant);
                if (!NT_SUCCESS(status))
                    return status;
            } else if (type != USB_ENDPOINT_DESCRIPTOR_TYPE && type != 0x25 && type != 0x24) {
                complete = true;
            }
            if (complete)
                break;
            pos += d[0];
        }
        // An interface without a general descriptor has no pipe and is passed over. The software
        // controls are added before the buffers are allocated, so the engine is complete by then.
        if (pipe) {
            NTSTATUS status = AddSoftwareControls(Function, pipe, tag);
            if (NT_SUCCESS(status))
                status = pipe->AllocateTransferBuffers();
            if (!NT_SUCCESS(status))
                return status;
        }
        if (pos >= total)
            break;
        // Searches from pos, where the last interface ended, for any class 1, subclass 2
        // interface. If pos already stands on one, that one is taken.
        PUSB_INTERFACE_DESCRIPTOR next =
            USBD_ParseConfigurationDescriptorEx(Configuration, base + pos, -1, -1, 1, 2, -1);
        if (!next)
            break;
        const size_t at = size_t(reinterpret_cast<PUCHAR>(next) - base);
        // The next interface must lie further on than the current one, which guarantees that the
        // loop ends, and must have its nine bytes inside the configuration.
        if (at <= start || at + 9 > total)
            break;
        start = at;
        end = total;
    }
    // Waits until every interface is done, so that the controls added along the way are in the
    // function's list.
    AttachSelectorChildren(Function);
    if (Variant == EStreamingWalkVariant::Gpio)
        return AddGpioRenderSinks(Function);
    return STATUS_SUCCESS;
}

NTSTATUS RunGenericStreamingWalk(CUsbAudioFunction* Function,
                                 PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                 PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength) {
    return ParseUac10StreamingInterface(Function, Configuration, Interface, RemainingLength,
                                        EStreamingWalkVariant::Generic);
}

// The variant changes two things, both for render only: the pipe class and the fixed 8-channel
// format.
NTSTATUS RunHeadphoneStreamingWalk(CUsbAudioFunction* Function,
                                   PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                   PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength) {
    return ParseUac10StreamingInterface(Function, Configuration, Interface, RemainingLength,
                                        EStreamingWalkVariant::Headphone);
}

// The variant selects the GPIO render pipe, which is given its family, and adds the render sinks
// after the last interface.
NTSTATUS RunGpioStreamingWalk(CUsbAudioFunction* Function,
                              PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                              PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength) {
    return ParseUac10StreamingInterface(Function, Configuration, Interface, RemainingLength,
                                        EStreamingWalkVariant::Gpio);
}
