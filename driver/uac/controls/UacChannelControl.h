// Per-channel values held in memory: the switch (mute, channel switch) and the level (volume,
// tone, the Audio Class 2.0 level). Index 0 is the first channel the owning unit reports; the
// arrays have one entry more than the channel count.
#pragma once

#include "driver/uac/controls/UacEntity.h"

// Channel counts beyond a USB cluster's byte are refused.
constexpr ULONG kUacMaxChannels = 255;

class CUacChannelControl : public IUacSwitch, public IUacChannelGroup, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("MTag");

    CUacChannelControl(LONG lId, LONG lKind) : CUacEntity(lId, lKind) {}
    ~CUacChannelControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUacSwitch
    NTSTATUS Get(ULONG Channel, PUCHAR Value) override;
    NTSTATUS Set(ULONG Channel, UCHAR Value) override;
    NTSTATUS GetChannelCount(PULONG Count) override;
    NTSTATUS Init(ULONG SourceId, ULONG ChannelCount) override;

    // IUacChannelGroup: the base only stores the group.
    NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) override;

    ULONG GetGroup() const { return m_ulGroup; }
    ULONG GetFullChannelCount() const { return m_ulChannelCount; }

protected:
    // Allocates the flag block of Bytes bytes under Tag for ChannelCount channels.
    NTSTATUS InitFlags(ULONG SourceId, ULONG ChannelCount, ULONG Bytes, ULONG Tag);

    ULONG m_ulChannelCount = 0;
    PUCHAR m_pFlags = nullptr;
    ULONG m_ulFlagsTag = kTag;
    ULONG m_ulGroup = 0;
};

class CUacLevelControl : public IUacLevel, public IUacChannelGroup, public CUacEntity {
public:
    static constexpr ULONG kTag = HX_TAG("VTag");

    CUacLevelControl(LONG lId, LONG lKind) : CUacEntity(lId, lKind) {}
    ~CUacLevelControl() override;

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUacLevel: indices 0 to the channel count.
    NTSTATUS Get(ULONG Channel, PLONG Level) override;
    NTSTATUS Set(ULONG Channel, LONG Level) override;
    NTSTATUS GetRange(PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
    NTSTATUS GetChannelCount(PULONG Count) override;
    NTSTATUS Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                  LONG Resolution) override;

    NTSTATUS SetGroup(ULONG Group, PCALLBACK_OBJECT CallbackObject) override;

    ULONG GetGroup() const { return m_ulGroup; }
    ULONG GetFullChannelCount() const { return m_ulChannelCount; }

protected:
    ULONG m_ulChannelCount = 0;
    PLONG m_pLevels = nullptr;
    LONG m_lMaximum = 0;
    LONG m_lMinimum = 0;
    LONG m_lResolution = 0;
    ULONG m_ulGroup = 0;
};
