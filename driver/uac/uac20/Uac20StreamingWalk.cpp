/*
 * Turns the streaming interfaces of an Audio Class 2.0 function into pipes with formats, software
 * controls and transfer buffers. The walk takes one interface at a time with its alternate
 * settings: the first general descriptor creates the pipe, and each format descriptor adds formats
 * for the rates of the pipe's clock. When the interface ends, its controls are completed and its
 * buffers allocated. The control walk has to come first, because terminals, clocks and their
 * controls are looked up in the function's lists. Both walks and the change hooks are handed to
 * the function class at the end.
 */
#include <usbdlib.h>

#include "driver/core/Uac20Pipes.h"
#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/controls/UacControlGroup.h"
#include "driver/uac/controls/UacSoftwareMute.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/UacStreamingWalk.h"
#include "driver/uac/model/UacUnit.h"
#include "driver/uac/uac20/Uac20Terminal.h"
#include "driver/uac/uac20/Uac20Walks.h"

namespace uac20_streaming_walk_detail {

constexpr ULONG kWalkTag20 = HX_TAG("UAC2");
constexpr ULONG kVista = 0x06000000;
constexpr LONG kInputTerminalKind = 2;
constexpr LONG kOutputTerminalKind = 3;
constexpr ULONG kMostChannels = 8;
constexpr UCHAR kFormatTypeOne = 1;
constexpr UCHAR kFormatTypeThree = 3;
DEFINE_GUIDSTRUCT_HX(kIec61937DolbyDigital, "00000092-0000-0010-8000-00AA00389B71");
DEFINE_GUIDSTRUCT_HX(kIec61937WmaPro, "00000164-0000-0010-8000-00AA00389B71");

// Built from single bytes because the fields read with it, at offsets 6 and 11 of a descriptor,
// are not aligned.
ULONG Le32Of(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}

// The family as the walk sees it, for the length of one walk.
class CUac20WalkHost final : public IUacFunctionHost {
public:
    // The pointer is borrowed: no reference is taken, so the function must outlive the host.
    explicit CUac20WalkHost(CUsbAudioFunction* function) : m_pFunction(function) {}
    CAudioHal* GetAudioHal() override { return m_pFunction; }
    NTSTATUS AddUnit(PUACENTITY Unit) override { return m_pFunction->AddUnit(Unit); }
    NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) override {
        return m_pFunction->FindUnit(Id, Unit);
    }
    ULONG GetUnitCount() const override { return m_pFunction->GetUnitCount(); }
    // A missing list and an index the list refuses both read as null.
    PUACENTITY GetUnitAt(ULONG Index) override {
        CKernelList* list = m_pFunction->GetUnitList();
        PVOID data = nullptr;
        return list && list->GetAt(Index, &data) ? static_cast<PUACENTITY>(data) : nullptr;
    }
    NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) override {
        return m_pFunction->FillFeatureRecord(Direction, Type, Record32);
    }

private:
    CUsbAudioFunction* m_pFunction;
};

// The cast is unchecked, so the entity passed in must be a CUacUnit; the same holds for
// Uac20ControlAt.
NTSTATUS Uac20UnitChange(PUACENTITY Unit, ULONG Selector, ULONG Channel, PULONG ControlId) {
    return Unit ? static_cast<CUacUnit*>(Unit)->OnUnitChange(Selector, Channel, ControlId)
                : STATUS_UNSUCCESSFUL;
}

PUACENTITY Uac20ControlAt(PUACENTITY Unit, ULONG Index) {
    CKernelList* controls = Unit ? static_cast<CUacUnit*>(Unit)->GetControls() : nullptr;
    PVOID data = nullptr;
    return controls && controls->GetAt(Index, &data) ? static_cast<PUACENTITY>(data) : nullptr;
}

// Every output terminal whose output control is Id gets Source as its input.
void RelinkOutputTerminals(CUsbAudioFunction* function, ULONG id, ULONG source) {
    CKernelList* units = function->GetUnitList();
    const ULONG count = function->GetUnitCount();
    // The list is tested in the condition, so a function without one ends the loop at once.
    for (ULONG i = 0; units && i < count; ++i) {
        PVOID data = nullptr;
        if (!units->GetAt(i, &data) || !data)
            continue;
        auto* unit = static_cast<CUacUnit*>(static_cast<PUACENTITY>(data));
        ULONG output = 0;
        // A terminal whose output control cannot be told is passed over and keeps its inputs.
        if (unit->GetKind() == kOutputTerminalKind &&
            NT_SUCCESS(unit->GetOutputControlId(&output)) && output == id)
            unit->SetInputSources(1, &source);
    }
}

// Puts a one-channel-source mute behind the control named by source. The function takes it first,
// then the engine, then the engine's event sinks; a failure stops the sequence and does not undo
// the earlier steps. The caller passes the function's terminal count as id, and later links refer
// to the mute by that number.
NTSTATUS AddSoftwareMute(CUsbAudioFunction* function, ULONG id, ULONG source,
                         CCyclicControl* engine) {
    auto* mute = new (NonPagedPool, kWalkTag20) CUacSoftwareMute(LONG(id));
    if (!mute)
        return STATUS_INSUFFICIENT_RESOURCES;
    mute->NonDelegatingAddRef();
    NTSTATUS status = mute->Init(source, 1);
    if (NT_SUCCESS(status))
        status = function->AddTerminal(mute);
    if (NT_SUCCESS(status))
        status = engine->AddTerminal(mute);
    // It mutes the stream's own samples.
    if (NT_SUCCESS(status))
        status = engine->AddTerminalEventSink(mute);
    // Drops only the local reference; after success the lists keep the mute.
    mute->NonDelegatingRelease();
    return status;
}

// Works like AddSoftwareMute, but the group has a single source id and is not registered as an
// event sink.
NTSTATUS AddSoftwareGroup(CUsbAudioFunction* function, ULONG id, ULONG source,
                          CCyclicControl* engine) {
    auto* group = new (NonPagedPool, kWalkTag20) CUacControlGroup(LONG(id));
    if (!group)
        return STATUS_INSUFFICIENT_RESOURCES;
    group->NonDelegatingAddRef();
    NTSTATUS status = group->SetSourceIds(1, &source);
    if (NT_SUCCESS(status))
        status = function->AddTerminal(group);
    if (NT_SUCCESS(status))
        status = engine->AddTerminal(group);
    group->NonDelegatingRelease();
    return status;
}

void HideSumControls(CCyclicControl* engine) {
    const ULONG count = engine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        // A terminal that cannot be fetched is skipped, so one bad entry does not keep the others
        // from being hidden.
        if (!NT_SUCCESS(engine->GetTerminal(i, &entity)) || !entity ||
            entity->GetKind() != kEntityKindSum)
            continue;
        IUacHideNode* hide = nullptr;
        // An entity without this interface just stays visible. The query gives a reference, which
        // is released after the call.
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacHideNode, reinterpret_cast<void**>(&hide)))) {
            hide->Hide(1);
            hide->Release();
        }
    }
}

// Completes a path of just two controls by inserting a software mute, and on capture before Vista
// a group behind it. The output terminals that hung on the type list are then fed by the last
// control inserted.
NTSTATUS BuildTwoTerminalControls(CUsbAudioFunction* function, CCyclicControl* engine) {
    using namespace uac_streaming_walk_detail;
    PUACENTITY plain = EngineEntityOfKind(engine, kEntityKindPlain);
    PUACENTITY list = EngineEntityOfKind(engine, kEntityKindTerminalTypeList);
    // The mute follows the stream's input end: the jack list, or whatever other control the
    // engine holds beside the type list (a sum control on a capture path), never an id that
    // names no control of the path.
    if (!plain) {
        for (ULONG i = 0; i < engine->GetTerminalCount() && !plain; ++i) {
            PUACENTITY entity = nullptr;
            if (NT_SUCCESS(engine->GetTerminal(i, &entity)) && entity && entity != list)
                plain = entity;
        }
    }
    const ULONG a = plain ? plain->GetId() : 0;
    // New controls are numbered from the terminal count. With 12 terminals the mute gets id 12; a
    // group then gets 13 with source 12, and the output terminals are linked to 13, or to 12 if
    // there is no group.
    const ULONG n = function->GetTerminalCount();
    NTSTATUS status = AddSoftwareMute(function, n, a, engine);
    if (!NT_SUCCESS(status))
        return status;
    ULONG last = n;
    // Direction 1 is capture, as CreatePipe20 passes it to Start.
    if (engine->GetDirection() == 1 && !RtlIsNtDdiVersionAvailable(kVista)) {
        status = AddSoftwareGroup(function, n + 1, n, engine);
        if (!NT_SUCCESS(status))
            return status;
        last = n + 1;
    }
    if (list)
        RelinkOutputTerminals(function, list->GetId(), last);
    return STATUS_SUCCESS;
}

// Follows the terminal link of a general descriptor to its terminal, from there to the clock
// source and its control, and creates the pipe with what it found. The result is null on each
// failure. On success the pointer carries no reference of its own: it is good as long as the
// function's stream list holds the pipe.
NTSTATUS CreatePipe20(CUsbAudioFunction* function, const UCHAR* general, UCHAR interfaceNumber,
                      CCyclicControl** out) {
    *out = nullptr;
    PUACENTITY entity = nullptr;
    NTSTATUS status = function->FindUnit(general[3], &entity);
    if (!NT_SUCCESS(status))
        return status;
    const LONG kind = entity->GetKind();
    // Only terminals can stand at the end of a stream, so a link to another kind of unit is
    // refused.
    if (kind != kInputTerminalKind && kind != kOutputTerminalKind)
        return STATUS_INVALID_PARAMETER;
    // Seen from the device, an output terminal sends audio out over USB, which makes it the host's
    // capture side.
    const bool capture = kind == kOutputTerminalKind;
    ULONG node = 0;
    status = static_cast<CUacUnit*>(entity)->GetOutputControlId(&node);
    if (!NT_SUCCESS(status))
        return status;
    IUacClockLink* link = nullptr;
    status = entity->QueryInterface(IID_IUacClockLink, reinterpret_cast<void**>(&link));
    if (!NT_SUCCESS(status) || !link)
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    ULONG clockSource = 0;
    status = link->GetClockSourceId(&clockSource);
    // The id has been copied out, so the link can go before the status is looked at.
    link->Release();
    if (!NT_SUCCESS(status))
        return status;
    PUACENTITY source = nullptr;
    status = function->FindUnit(clockSource, &source);
    if (!NT_SUCCESS(status))
        return status;
    // The terminal names a clock entity, but the pipe needs the id of that entity's control, so
    // the id is translated through the unit.
    ULONG clock = 0;
    status = static_cast<CUacUnit*>(source)->GetOutputControlId(&clock);
    if (!NT_SUCCESS(status))
        return status;
    CCyclicControl* pipe = nullptr;
    // SetClock is called through the concrete class, before the pointer is narrowed to
    // CCyclicControl, and before Start. A failed allocation leaves pipe null and is handled once
    // for both branches.
    if (capture) {
        auto* p = new (NonPagedPool, kWalkTag20) CUac20CapturePipe(interfaceNumber, node);
        if (p)
            p->SetClock(function, clock);
        pipe = p;
    } else {
        auto* p = new (NonPagedPool, kWalkTag20) CUac20RenderPipe(interfaceNumber, node);
        if (p)
            p->SetClock(function, clock);
        pipe = p;
    }
    if (!pipe)
        return STATUS_INSUFFICIENT_RESOURCES;
    pipe->NonDelegatingAddRef();
    status = pipe->Start(capture ? 1 : 0,
                         static_cast<IUsbAudioAdapter*>(static_cast<CAudioHal*>(function)));
    // The function must hold the pipe before the path is collected, and the local reference keeps
    // it alive until then.
    if (NT_SUCCESS(status))
        status = function->AddStreamEngine(pipe);
    if (NT_SUCCESS(status)) {
        // The two directions gather their controls with different routines; for render the outcome
        // is also reported, success included.
        status = capture ? uac_streaming_walk_detail::CollectPath(function, pipe, node)
                         : uac_streaming_walk_detail::CollectRenderPath(function, pipe, node);
        if (!capture)
            uac_streaming_walk_detail::ReportRenderPath(status, interfaceNumber, general[3]);
    }
    pipe->NonDelegatingRelease();  // the stream list holds it from here
    if (NT_SUCCESS(status))
        *out = pipe;
    return status;
}

// Carries the fields of the last general descriptor to the format descriptors after it. It starts
// empty for each interface and lives across that interface's alternate settings.
struct SGeneral {
    bool seen = false;
    UCHAR formatType = 0;
    ULONG formats = 0;
    ULONG channels = 0;
    ULONG channelConfig = 0;
};

NTSTATUS AddFormatType(CUsbAudioFunction* function, CCyclicControl* pipe, const SGeneral& general,
                       const UCHAR* d, UCHAR alternate) {
    // Bytes a sample occupies and bits it really uses. Values of 4 and 24 pass the test below, as
    // 24 is at most 32, and become a 32-bit container with 24 valid bits.
    const ULONG subslot = d[4];
    const ULONG resolution = d[5];
    // Formats the stream engine cannot carry are left out; the interface keeps its others.
    if (general.channels == 0 || general.channels > kMostChannels || subslot < 2 || subslot > 4 ||
        resolution > 8 * subslot)
        return STATUS_SUCCESS;
    // A setting with no packets to carry is left out in the same way, without failing the
    // interface.
    if (pipe->GetPacketsPerFrame(alternate) == 0)
        return STATUS_SUCCESS;
    WAVEFORMATEXTENSIBLE record{};
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = USHORT(general.channels);
    // One frame over all channels: stereo with 4-byte samples gives 8.
    record.Format.nBlockAlign = USHORT(general.channels * subslot);
    record.Format.wBitsPerSample = USHORT(subslot * 8);
    // The size of what WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX part: 40 - 18 = 22 bytes.
    record.Format.cbSize = 22;
    record.Samples.wValidBitsPerSample = USHORT(resolution);
    record.dwChannelMask = general.channelConfig;
    record.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ULONG clock = 0;
    // The clock id is kept by the two concrete pipe classes, so it has to be fetched through a
    // cast back to the right one.
    if (auto* render = dynamic_cast<CUac20RenderPipe*>(pipe))
        clock = render->GetClockControlId();
    else if (auto* capture = dynamic_cast<CUac20CapturePipe*>(pipe))
        clock = capture->GetClockControlId();
    return AddClockFormats(function, pipe, clock, d[3], general.formats, alternate, &record);
}

}  // namespace uac20_streaming_walk_detail

using namespace uac20_streaming_walk_detail;

// Adds formats to the pipe for each rate the clock control reports. The caller fills in channels,
// block size and bits; rate, byte rate and subformat are overwritten here for each rate. No rates
// at all is success without formats, and the first rejected format ends the loop. Probing raw
// formats sets the device clock, which then stays at the last rate tried.
NTSTATUS AddClockFormats(CAudioHal* Function, CCyclicControl* Pipe, ULONG ClockControlId,
                         UCHAR FormatType, ULONG Formats, UCHAR AlternateSetting,
                         WAVEFORMATEXTENSIBLE* Record) {
    if (!Function || !Pipe || !Record)
        return STATUS_INVALID_PARAMETER;
    PUACENTITY control = nullptr;
    // The id names a control in the terminal list, not the clock source unit itself.
    NTSTATUS status = Function->FindTerminal(ClockControlId, &control);
    if (!NT_SUCCESS(status) || !control)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    IUacClock* clock = nullptr;
    status = control->QueryInterface(IID_IUacClock, reinterpret_cast<void**>(&clock));
    if (!NT_SUCCESS(status) || !clock)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    ULONG count = 0;
    status = clock->GetCount(&count);
    PULONG rates = nullptr;
    if (NT_SUCCESS(status) && count != 0) {
        rates = static_cast<PULONG>(
            ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), kWalkTag20));
        // GetValues may lower the count, and the loop below then uses the lower one.
        status = rates ? clock->GetValues(&count, rates) : STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; NT_SUCCESS(status) && rates && i < count; ++i) {
        const ULONG rate = rates[i];
        Record->Format.nSamplesPerSec = rate;
        // A frame of 8 bytes at 48000 gives 384000 bytes a second.
        Record->Format.nAvgBytesPerSec = Record->Format.nBlockAlign * rate;
        // PCM is tested first, so a setting that declares both PCM and raw data is added as PCM
        // only.
        if (FormatType == kFormatTypeOne && (Formats & 1) != 0) {
            Record->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            status = Pipe->AddFormat(Record, AlternateSetting);
        } else if (FormatType == kFormatTypeOne && (Formats & 0x80008000u) != 0) {
            // The device tells per rate whether the raw setting streams at it.
            if (!NT_SUCCESS(clock->SetValue(rate)) || !Pipe->IsAltSettingValid(AlternateSetting))
                continue;
            // The raw subformat is the PCM one with its first field replaced, so the GUID has to
            // be restored before the change.
            Record->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            Record->SubFormat.Data1 = kUac20RawSubFormatCode;
            status = Pipe->AddFormat(Record, AlternateSetting);
        } else if (FormatType == kFormatTypeThree) {
            // The two tests are independent: a setting with both bits gets two formats for each
            // rate, the second only if the first was accepted.
            if ((Formats & 1) != 0) {
                Record->SubFormat = kIec61937DolbyDigital;
                status = Pipe->AddFormat(Record, AlternateSetting);
            }
            if (NT_SUCCESS(status) && (Formats & 0x1000) != 0) {
                Record->SubFormat = kIec61937WmaPro;
                status = Pipe->AddFormat(Record, AlternateSetting);
            }
        }
    }
    // The loop leaves through its condition only, so the buffer and the clock reference are
    // released on each way out of it.
    if (rates)
        ExFreePoolWithTag(rates, kWalkTag20);
    clock->Release();
    return status;
}

// Decides by the length and direction of the collected path which software controls it needs. Two
// controls get a mute, longer render paths stay as they are, and longer capture paths have their
// sum controls hidden and may get a group before Vista.
NTSTATUS BuildStreamControls(CUsbAudioFunction* Function, CCyclicControl* Engine) {
    using namespace uac_streaming_walk_detail;
    if (!Function || !Engine)
        return STATUS_INVALID_PARAMETER;
    const ULONG count = Engine->GetTerminalCount();
    if (count == 2)
        return BuildTwoTerminalControls(Function, Engine);
    if (Engine->GetDirection() != 1)
        return STATUS_SUCCESS;
    HideSumControls(Engine);
    // Counts both kinds together; the group below is wanted only when they come to exactly two.
    ULONG plainOrList = 0;
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(Engine->GetTerminal(i, &entity)) || !entity)
            continue;
        const LONG kind = entity->GetKind();
        if (kind == kEntityKindPlain || kind == kEntityKindTerminalTypeList)
            ++plainOrList;
    }
    PUACENTITY list = EngineEntityOfKind(Engine, kEntityKindTerminalTypeList);
    // A path with a selector or without a type list stays as it is, and so does each one from
    // Vista on. These are normal cases, hence success.
    if (EngineEntityOfKind(Engine, kEntityKindSelector) || plainOrList != 2 || !list ||
        RtlIsNtDdiVersionAvailable(kVista))
        return STATUS_SUCCESS;
    ULONG source = 0;
    // Capacity for a single id: only the first source of the list is wanted.
    ULONG one = 1;
    if (list->GetSourceCount() == 0 || !NT_SUCCESS(list->GetSourceIds(&one, &source)))
        return STATUS_SUCCESS;
    // The group takes the next free number and the list's own source. Output terminals that
    // followed the list then follow the group.
    const ULONG groupId = Function->GetTerminalCount();
    NTSTATUS status = AddSoftwareGroup(Function, groupId, source, Engine);
    if (NT_SUCCESS(status))
        RelinkOutputTerminals(Function, list->GetId(), groupId);
    return status;
}

// Walks from the given interface through the rest of the configuration. The outer loop takes one
// interface number per pass and the inner loop its descriptors, alternate settings included. An
// error returns at once, and pipes already given to the function stay there.
NTSTATUS ParseUac20StreamingInterface(CUsbAudioFunction* Function,
                                      PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                      PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength) {
    if (!Function || !Configuration || !Interface || RemainingLength < 9 ||
        Interface->bInterfaceClass != 1 || Interface->bInterfaceSubClass != 2 ||
        Interface->bInterfaceProtocol != 0x20)
        return STATUS_INVALID_PARAMETER;
    const PUCHAR base = reinterpret_cast<PUCHAR>(Configuration);
    // This many bytes must be readable from Configuration, because the bounds below are taken from
    // it.
    const size_t total = Configuration->wTotalLength;
    const std::span<const uint8_t> config(base, total);
    size_t start = size_t(reinterpret_cast<PUCHAR>(Interface) - base);
    if (reinterpret_cast<PUCHAR>(Interface) < base || start + 9 > total)
        return STATUS_INVALID_PARAMETER;
    // RemainingLength limits the first interface only; later passes run up to the total length.
    size_t end = start + RemainingLength < total ? start + RemainingLength : total;
    for (;;) {
        const UCHAR interfaceNumber = base[start + 2];
        UCHAR alternate = base[start + 3];
        Function->NoteWalkPlace(interfaceNumber);
        CCyclicControl* pipe = nullptr;
        SGeneral general;
        size_t pos = start + base[start];
        while (pos < end) {
            // Two bytes must lie in range before the length byte is read. A length below 2 is
            // refused because a zero would keep pos in place forever.
            if (pos + 2 > end || pos + base[pos] > end || base[pos] < 2)
                return STATUS_UNSUCCESSFUL;
            const Uac::SDescriptorVerdict verdict =
                Uac::ValidateDescriptor(config, pos, Uac::EDescriptorContext::AudioStreaming, true);
            if (!verdict.IsValid())
                return verdict.eFault == Uac::EDescriptorFault::RunsPastEnd
                           ? STATUS_UNSUCCESSFUL
                           : STATUS_INVALID_PARAMETER;
            const UCHAR* d = base + pos;
            const UCHAR type = d[1];
            bool complete = false;
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
                // The same number is a further alternate setting of this interface, so the pipe is
                // kept and later formats go to the new setting. A different number ends the
                // interface.
                if (d[2] == interfaceNumber)
                    alternate = d[3];
                else
                    complete = true;
            } else if (type == 0x24 && d[2] == 0x01) {
                // The pipe is created once per interface; general descriptors of later settings
                // only replace the stored fields.
                if (!pipe) {
                    const NTSTATUS status = CreatePipe20(Function, d, interfaceNumber, &pipe);
                    if (!NT_SUCCESS(status))
                        return status;
                }
                general.seen = true;
                general.formatType = d[5];
                general.formats = Le32Of(d + 6);
                general.channels = d[10];
                general.channelConfig = Le32Of(d + 11);
            } else if (type == 0x24 && d[2] == 0x02) {
                // A format needs the channel count and pipe from a general descriptor, so one that
                // comes first is an error.
                if (!general.seen || !pipe || (d[3] != kFormatTypeOne && d[3] != kFormatTypeThree))
                    return STATUS_INVALID_PARAMETER;
                const NTSTATUS status = AddFormatType(Function, pipe, general, d, alternate);
                if (!NT_SUCCESS(status))
                    return status;
            } else if (type != USB_ENDPOINT_DESCRIPTOR_TYPE && type != 0x25 && type != 0x24) {
                // Endpoints and class descriptors belong to the interface and are stepped over;
                // the first descriptor of another type ends it.
                complete = true;
            }
            if (complete)
                break;
            pos += d[0];
        }
        // An interface without a general descriptor has no pipe and is passed over. Otherwise the
        // controls are completed before the buffers are allocated.
        if (pipe) {
            NTSTATUS status = BuildStreamControls(Function, pipe);
            if (NT_SUCCESS(status))
                status = pipe->AllocateTransferBuffers();
            if (!NT_SUCCESS(status))
                return status;
        }
        if (pos >= total)
            break;
        // Looks from where the interface ended for the next audio streaming interface, class 1 and
        // subclass 2; -1 accepts any number, setting or protocol.
        PUSB_INTERFACE_DESCRIPTOR next =
            USBD_ParseConfigurationDescriptorEx(Configuration, base + pos, -1, -1, 1, 2, -1);
        if (!next)
            break;
        const size_t at = size_t(reinterpret_cast<PUCHAR>(next) - base);
        // The next interface must lie further on, or the loop might not end, and must fit whole,
        // since the next pass reads its number and setting.
        if (at <= start || at + 9 > total)
            break;
        start = at;
        end = total;
    }
    // Runs once, after the pipes of the interfaces are complete; an error return above skips it.
    uac_streaming_walk_detail::AttachSelectorChildren(Function);
    return STATUS_SUCCESS;
}

NTSTATUS RunUac20ControlWalk(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                             ULONG RemainingLength) {
    if (!Function)
        return STATUS_INVALID_PARAMETER;
    // The host lives on the stack for this call alone, so nothing built during the walk may keep a
    // pointer to it.
    CUac20WalkHost host(Function);
    return ParseUac20ControlInterface(&host, reinterpret_cast<const UCHAR*>(Interface),
                                      RemainingLength);
}

NTSTATUS RunUac20StreamingWalk(CUsbAudioFunction* Function,
                               PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                               PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength) {
    return ParseUac20StreamingInterface(Function, Configuration, Interface, RemainingLength);
}

// Sets static hooks of the function class, so it has to run before that class handles its first
// Audio Class 2.0 device.
void InstallUac20Walks() {
    CUsbAudioFunction::SetStartDecision(DecideDeviceStart);
    CUsbAudioFunction::SetWalks(FamilyAudioClass20, RunUac20ControlWalk, RunUac20StreamingWalk);
    CUsbAudioFunction::SetUnitChangeHooks({Uac20UnitChange, Uac20ControlAt});
}
