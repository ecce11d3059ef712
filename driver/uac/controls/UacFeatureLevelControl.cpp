/*
 * Keeps each channel's level in memory, in the registry and in the device, and for the software
 * volume also as a gain applied to the stream. A set clamps the level, sends it rounded through
 * the unit's level interface, and updates m_pLevels and the registry only once the device has
 * accepted it. Init has to run first, since it binds the unit and fills the levels; it sends
 * nothing, and ApplyStoredValues is what sends them. A group change reloads the levels through the
 * virtual Set, so the software volume's gains follow.
 */
#include "driver/uac/controls/UacFeatureLevelControl.h"

#include <cmath>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/controls/UacSettings.h"
#include "driver/uac/controls/UacSoftwareMute.h"
#include "driver/uac/controls/UacUnitChannelControl.h"

LONG ClampLevel(LONG Level, LONG Maximum, LONG Minimum) {
    if (Level > Maximum)
        return Maximum;
    if (Level < Minimum)
        return Minimum;
    return Level;
}

// Integer division drops the remainder: with a resolution of 256, -700 becomes -512 and 700
// becomes 512.
LONG RoundLevel(LONG Level, LONG Resolution) {
    if (Resolution <= 0)
        return Level;
    return (Level / Resolution) * Resolution;
}

// The interface comes back with a reference that the caller has to release; null means no unit or
// no such interface.
IUacUnitLevel* CUacFeatureLevelControl::QueryUnitLevel() {
    IUacUnitLevel* unit = nullptr;
    if (!m_pUnit ||
        !NT_SUCCESS(m_pUnit->QueryInterface(IID_IUacUnitLevel, reinterpret_cast<void**>(&unit))))
        return nullptr;
    return unit;
}

void CUacFeatureLevelControl::StoreChannel(ULONG Channel) {
    AccessChannelValue(m_pDeviceObject, RegistryWrite, m_lId, m_ulGroup, Channel,
                       &m_pLevels[Channel], sizeof(LONG));
}

NTSTATUS CUacFeatureLevelControl::Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    // Held without a reference of its own, so the unit has to outlive this control.
    m_pUnit = Unit;
    m_ulSelector = Selector;
    m_pDeviceObject = DeviceObject;
    IUacUnitLevel* unit = nullptr;
    NTSTATUS status = Unit->QueryInterface(IID_IUacUnitLevel, reinterpret_cast<void**>(&unit));
    if (!NT_SUCCESS(status))
        return status;
    ULONG channels = 0;
    LONG maximum = 0, minimum = 0, resolution = 0;
    status = unit->GetChannelCount(Selector, &channels);
    if (NT_SUCCESS(status))
        status = unit->GetRange(Selector, &maximum, &minimum, &resolution);
    if (NT_SUCCESS(status))
        status = CUacLevelControl::Init(0, channels, maximum, minimum, resolution);
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < m_ulChannelCount; ++i) {
            LONG level = 0;
            if (!NT_SUCCESS(unit->GetLevel(Selector, i, &level)))
                level = 0;
            // The device's level, or 0 if it could not be read, is the starting value that the
            // registry read can replace. The result is kept unclamped here; SetChannel clamps it
            // when it is next sent.
            AccessChannelValue(m_pDeviceObject, RegistryRead, m_lId, m_ulGroup, i, &level,
                               sizeof(level));
            m_pLevels[i] = level;
        }
    }
    unit->Release();
    return status;
}

NTSTATUS CUacFeatureLevelControl::Get(ULONG Channel, PLONG Level) {
    if (!Level || !m_pLevels || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    *Level = m_pLevels[Channel];
    return STATUS_SUCCESS;
}

LONG CUacFeatureLevelControl::SentLevel(LONG Kept) {
    return Kept == kLevelSilence ? SilenceToSend() : RoundLevel(Kept, m_lResolution);
}

// With a resolution of 256, a kept -700 is sent as -512. If the unit reports that step as -512, a
// Read of -512 returns true and -700 stays. A Read equal to the kept level returns false, which is
// harmless because storing it changes nothing.
bool CUacFeatureLevelControl::DeviceHoldsKeptLevel(IUacUnitLevel* Unit, ULONG Channel, LONG Read) {
    const LONG kept = m_pLevels[Channel];
    return Read != kept && Unit->LevelAsRead(m_ulSelector, SentLevel(kept)) == Read;
}

NTSTATUS CUacFeatureLevelControl::SetChannel(IUacUnitLevel* Unit, ULONG Channel, LONG Level) {
    // Silence skips the clamp, which could turn it into an ordinary level of the range.
    const LONG kept =
        Level == kLevelSilence ? kLevelSilence : ClampLevel(Level, m_lMaximum, m_lMinimum);
    const LONG sent = SentLevel(kept);
    NTSTATUS status = Unit->SetLevel(m_ulSelector, Channel, sent);
    if (NT_SUCCESS(status)) {
        m_pLevels[Channel] = kept;
        StoreChannel(Channel);
    }
    return status;
}

NTSTATUS CUacFeatureLevelControl::Set(ULONG Channel, LONG Level) {
    if (!m_pLevels || Channel >= m_ulChannelCount)
        return STATUS_INVALID_PARAMETER;
    IUacUnitLevel* unit = QueryUnitLevel();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = SetChannel(unit, Channel, Level);
    unit->Release();
    return status;
}

void CUacFeatureLevelControl::ReloadGroup(ULONG Count) {
    for (ULONG i = 0; i < Count && m_pLevels; ++i) {
        // The current level goes in as the default, so a read that leaves it alone carries it into
        // the new group. Set then sends it and, on success, stores it under that group.
        LONG level = m_pLevels[i];
        AccessChannelValue(m_pDeviceObject, RegistryRead, m_lId, m_ulGroup, i, &level,
                           sizeof(level));
        Set(i, level);
    }
}

NTSTATUS CUacFeatureLevelControl::SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) {
    // Has to change before the reload, because the registry reads and the stores made by Set use
    // m_ulGroup.
    m_ulGroup = Group;
    ULONG count = 0;
    GetChannelCount(&count);
    ReloadGroup(count);
    NotifyControlChange(CallbackObject, GetId());
    return STATUS_SUCCESS;
}

NTSTATUS CUacFeatureLevelControl::ApplyStoredValues() {
    if (!m_pLevels || m_ulChannelCount == 0)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < m_ulChannelCount; ++i)
        Set(i, m_pLevels[i]);
    return STATUS_SUCCESS;
}

NTSTATUS CUacFeatureLevelControl::RefreshFromDevice() {
    IUacUnitLevel* unit = QueryUnitLevel();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_ulChannelCount && m_pLevels; ++i) {
        LONG level = 0;
        status = unit->GetLevel(m_ulSelector, i, &level);
        // A failed read ends the refresh; the channels before it keep their new levels.
        if (!NT_SUCCESS(status))
            break;
        if (!DeviceHoldsKeptLevel(unit, i, level))
            m_pLevels[i] = level;
        StoreChannel(i);
    }
    unit->Release();
    return status;
}

NTSTATUS CUacAllChannelLevelControl::Get(ULONG Channel, PLONG Level) {
    // Channel 0 answers for all of them, even if single-channel sets have made the levels differ.
    return CUacFeatureLevelControl::Get(Channel == kAllChannels ? 0 : Channel, Level);
}

NTSTATUS CUacAllChannelLevelControl::Set(ULONG Channel, LONG Level) {
    if (Channel != kAllChannels)
        return CUacFeatureLevelControl::Set(Channel, Level);
    if (!m_pLevels || m_ulChannelCount == 0)
        return STATUS_INVALID_PARAMETER;
    IUacUnitLevel* unit = QueryUnitLevel();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_ulChannelCount; ++i) {
        status = SetChannel(unit, i, Level);
        // The channels before the refused one are already changed and stored.
        if (!NT_SUCCESS(status))
            break;
    }
    unit->Release();
    if (NT_SUCCESS(status)) {
        // Channel 0 once more, as the others were written after it.
        StoreChannel(0);
    }
    return status;
}

CUacSoftwareVolumeControl::~CUacSoftwareVolumeControl() {
    if (m_pGains)
        ExFreePoolWithTag(m_pGains, kGainTag);
}

NTSTATUS CUacSoftwareVolumeControl::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_ITerminalEventSink)) {
        *Object = static_cast<ITerminalEventSink*>(this);
    } else if (IsEqualGUID(Interface, IID_IUacSelectorInput)) {
        *Object = static_cast<IUacSelectorInput*>(this);
    } else {
        return CUacFeatureLevelControl::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CUacSoftwareVolumeControl::Init(PUNKNOWN Unit, ULONG Selector,
                                         PDEVICE_OBJECT DeviceObject) {
    NTSTATUS status = CUacFeatureLevelControl::Init(Unit, Selector, DeviceObject);
    if (!NT_SUCCESS(status))
        return status;
    const SIZE_T bytes = SIZE_T(m_ulChannelCount + 1) * sizeof(float);
    m_pGains = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kGainTag));
    if (!m_pGains)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pGains, bytes);
    // The base Init fills m_pLevels directly and not through Set, so the gains have to be computed
    // here.
    for (ULONG i = 0; i < m_ulChannelCount; ++i)
        UpdateGain(i);
    return STATUS_SUCCESS;
}

void CUacSoftwareVolumeControl::UpdateGain(ULONG Channel) {
    if (!m_pGains || Channel >= m_ulChannelCount)
        return;
    const LONG level = m_pLevels[Channel];
    if (level == kLevelSilence) {
        m_pGains[Channel] = 0.0f;
        return;
    }
    // Levels are in 1/65536 dB: -393216 gives -6 dB and a gain of about 0.501. The clamp matters
    // because a level that Init read from the registry has not been through SetChannel.
    const double db = double(ClampLevel(level, m_lMaximum, m_lMinimum)) / 65536.0;
    m_pGains[Channel] = float(std::pow(10.0, db / 20.0));
}

float CUacSoftwareVolumeControl::GetGain(ULONG Channel) const {
    return m_pGains && Channel < m_ulChannelCount ? m_pGains[Channel] : 0.0f;
}

NTSTATUS CUacSoftwareVolumeControl::Set(ULONG Channel, LONG Level) {
    NTSTATUS status = CUacFeatureLevelControl::Set(Channel, Level);
    // The gain follows the kept level, not the rounded one that was sent, and a refused set leaves
    // it as it was.
    if (NT_SUCCESS(status))
        UpdateGain(Channel);
    return status;
}

NTSTATUS CUacSoftwareVolumeControl::SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) {
    CUacFeatureLevelControl::SetGroup(Group, CallbackObject);
    ReloadGroup(m_ulChannelCount);
    NotifyControlChange(CallbackObject, GetId());
    return STATUS_SUCCESS;
}

NTSTATUS CUacSoftwareVolumeControl::RefreshFromDevice() {
    IUacUnitLevel* unit = QueryUnitLevel();
    if (!unit)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_ulChannelCount && NT_SUCCESS(status); ++i) {
        LONG level = 0;
        status = unit->GetLevel(m_ulSelector, i, &level);
        // Set changes the gain together with the level, but unlike the base refresh it also sends
        // the level back to the device. A channel that still holds its kept level is neither sent
        // nor stored again.
        if (NT_SUCCESS(status) && !DeviceHoldsKeptLevel(unit, i, level))
            status = Set(i, level);
    }
    unit->Release();
    return status;
}

// Buffers is an array of float pointers, one per channel, scaled in place. Both input numbers
// start at 0, so a control that was given neither passes the selection test; with number 2 and
// input 1 selected, the samples stay unchanged and the call still succeeds.
NTSTATUS CUacSoftwareVolumeControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                            ULONG Frames) {
    if (!Buffers || !m_pGains || !IsPcmStreamFormat(Format) || m_ulInputNumber != m_ulSelectedInput)
        return STATUS_SUCCESS;
    auto** channels = static_cast<float**>(Buffers);
    // The smallest of the three channel counts keeps both arrays in bounds: 8 stream channels on a
    // 2-channel control scale at most the first 2 and leave the rest as they are.
    ULONG count = Format->Format.nChannels;
    if (count > kUacMaxPlanarChannels)
        count = kUacMaxPlanarChannels;
    if (count > m_ulChannelCount)
        count = m_ulChannelCount;
    for (ULONG c = 0; c < count; ++c) {
        float* samples = channels[c];
        const float gain = m_pGains[c];
        if (!samples)
            continue;
        for (ULONG i = 0; i < Frames; ++i)
            samples[i] *= gain;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUacSoftwareVolumeControl::SetSelectedInput(ULONG Value) {
    if (Value != m_ulSelectedInput)
        m_ulSelectedInput = Value;
    return STATUS_SUCCESS;
}

NTSTATUS CUacSoftwareVolumeControl::SetInputNumber(ULONG Number) {
    m_ulInputNumber = Number;
    return STATUS_SUCCESS;
}
