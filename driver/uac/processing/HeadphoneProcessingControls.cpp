/*
 * Turns multichannel float blocks into stereo in two units that each compute two candidates per
 * block, a plain fold-down and a virtualised version, with a limiter behind each. The switch picks
 * the candidate, and a change of the switch fades between them. The room unit works at the
 * stream's rate; the virtual unit converts to 44100 or 48000 Hz, runs its engine there, converts
 * back and evens out the frame counts with a carry. When linked, the room unit copies the
 * untouched block to its follower before overwriting the stream, so it has to run first.
 */
#include "driver/uac/processing/HeadphoneProcessingControls.h"

#include <ipp.h>
#include <ntstrsafe.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/fx/format/DspFormat.h"
#include "driver/fx/format/DspNonInterleaveSrc.h"
#include "driver/fx/virtualizers/headphone/AsioSurroundHeadphone.h"
#include "driver/fx/engines/primitives/AudioApp.h"
#include "driver/uac/processing/StreamPeakLimiter.h"
#include "driver/uac/controls/UacSettings.h"

namespace headphone_processing_controls_detail {

// {AC02E636-CB62-42EF-A97C-5F4C1CDFEC13}
constexpr GUID kRoomNodeName = {
    0xAC02E636, 0xCB62, 0x42EF, {0xA9, 0x7C, 0x5F, 0x4C, 0x1C, 0xDF, 0xEC, 0x13}};
// {C7600B33-1AA6-4383-918D-30D848BBAD3E}
constexpr GUID kVirtualNodeName = {
    0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};
// Both Init methods copy a name as raw bytes, counted by the destination's size, so the GUID's
// size must stay fixed.
static_assert(sizeof(GUID) == 16);

// 512 frames of 4 bytes: 2048 bytes per channel.
constexpr ULONG kChannelBytes = kHeadphoneSetFrames * sizeof(float);

CStreamPeakLimiter* CreateHeadphoneLimiter(float Gain) {
    return CStreamPeakLimiter::Create(kHeadphoneWrapperTag, Gain, 1.0f);
}

// Takes the pointer by reference so that the owner's field is null afterwards.
void DestroyHeadphoneLimiter(CStreamPeakLimiter*& Limiter) {
    CStreamPeakLimiter::Destroy(Limiter);
    Limiter = nullptr;
}

// Null limiters are skipped, so the stream callbacks can run on a unit whose Init stopped before
// it had created them.
void ResetHeadphoneLimiters(CStreamPeakLimiter* Processed, CStreamPeakLimiter* Plain) {
    if (Processed)
        Processed->Reset();
    if (Plain)
        Plain->Reset();
}

void SetHeadphoneLimiterFormats(CStreamPeakLimiter* Processed, CStreamPeakLimiter* Plain,
                                const WAVEFORMATEXTENSIBLE& Format) {
    if (Processed)
        Processed->SetFormat(&Format);
    if (Plain)
        Plain->SetFormat(&Format);
}

}  // namespace headphone_processing_controls_detail

using namespace headphone_processing_controls_detail;

// --- Shared block operations -------------------------------------------------------------------

void MixChannelPairs(float* const* Channels, ULONG ChannelCount, ULONG Frames) {
    if (!Channels)
        return;
    float* const* c = Channels;
    // The frame loop is outermost and the channel count is tested inside it: an unsupported count
    // returns on the first frame, before any sample has changed.
    for (ULONG i = 0; i < Frames; ++i) {
        switch (ChannelCount) {
            case 4:
                c[0][i] = c[0][i] - c[2][i];
                c[1][i] = c[1][i] + c[3][i];
                break;
            case 6: {
                // Channel 2 goes to both sides at 0.707 and channel 3 at full weight. With all six
                // channels at 1.0, common is 1.707 and each side reaches 3.707, so the result
                // needs the limiter that the callers run next.
                const float common = 0.707f * c[2][i] + c[3][i];
                c[0][i] = c[0][i] + common + c[4][i];
                c[1][i] = c[1][i] + common + c[5][i];
                break;
            }
            case 8: {
                // The same fold with a second pair, channels 6 and 7, on top: all eight channels
                // at 1.0 give 4.707 per side.
                const float common = 0.707f * c[2][i] + c[3][i];
                c[0][i] = c[0][i] + common + c[4][i] + c[6][i];
                c[1][i] = c[1][i] + common + c[5][i] + c[7][i];
                break;
            }
            default:
                return;
        }
    }
}

// Looks at the format's tag alone and refuses a null format. The samples in the buffers are
// handled as float by the Process methods even though the stream's format says PCM.
bool IsHeadphonePcmFormat(const WAVEFORMATEXTENSIBLE* Format) {
    if (!Format)
        return false;
    if (Format->Format.wFormatTag == WAVE_FORMAT_PCM)
        return true;
    // An extensible format carries its plain tag in the low word of the SubFormat's Data1, so a
    // float SubFormat is refused here.
    return Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           (Format->SubFormat.Data1 & 0xFFFF) == WAVE_FORMAT_PCM;
}

void CrossFadeHeadphonePaths(float* const* Selected, float* const* Plain, ULONG Frames,
                             ULONG HalfFade, LONG FadeState) {
    // In the steady state Selected already holds the output and is left as it is.
    if (FadeState != kHeadphoneFadeIn && FadeState != kHeadphoneFadeOut)
        return;
    // Each ramp has k2 samples and divides by k2 - 1 so that it reaches both end points. With
    // HalfFade 48, k2 is 96 and d is 95: the gain falls from 1 at sample 0 to 0 at 95, then rises
    // from 0 at 96 to 1 at 191. With HalfFade 0 no ramp sample exists: a fade-in leaves Selected
    // alone and a fade-out copies Plain.
    const ULONG k2 = 2 * HalfFade;
    const float d = float(LONG(k2) - 1);
    for (ULONG c = 0; c < 2; ++c) {
        float* s = Selected[c];
        const float* p = Plain[c];
        for (ULONG i = 0; i < Frames; ++i) {
            // The plain path overwrites the first ramp and the processed samples rise in the
            // second. Past the ramps Selected is already right, so the loop ends.
            if (FadeState == kHeadphoneFadeIn) {
                if (i < k2)
                    s[i] = (1.0f - float(i) / d) * p[i];
                else if (i < 2 * k2)
                    s[i] = s[i] * float(i - k2) / d;
                else
                    break;
            } else {
                // Here Selected holds the processed path, so after the second ramp the rest of the
                // block has to be copied from Plain.
                if (i < k2)
                    s[i] = s[i] * (1.0f - float(i) / d);
                else if (i < 2 * k2)
                    s[i] = float(i - k2) / d * p[i];
                else
                    s[i] = p[i];
            }
        }
    }
}

// --- Buffer sets -------------------------------------------------------------------------------

NTSTATUS SHeadphoneBufferSet::Allocate() {
    // Drops an earlier set first, so a repeated call does not leak it.
    Free();
    // The sets come from non-paged pool because the room unit touches them while it holds a spin
    // lock.
    ppChannels = static_cast<float**>(ExAllocatePoolWithTag(
        NonPagedPool, kHeadphoneSetChannels * sizeof(float*), kHeadphoneBufferTag));
    if (!ppChannels)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Free tells allocated channels from missing ones by null, so the table must be cleared before
    // the first channel allocation can fail.
    RtlZeroMemory(ppChannels, kHeadphoneSetChannels * sizeof(float*));
    for (ULONG c = 0; c < kHeadphoneSetChannels; ++c) {
        ppChannels[c] = static_cast<float*>(
            ExAllocatePoolWithTag(NonPagedPool, kChannelBytes, kHeadphoneBufferTag));
        if (!ppChannels[c]) {
            Free();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Every channel starts as silence rather than as old pool contents.
        RtlZeroMemory(ppChannels[c], kChannelBytes);
    }
    return STATUS_SUCCESS;
}

// Copes with a set that was never allocated or only partly filled, and clears the table pointer so
// that a second call does nothing.
void SHeadphoneBufferSet::Free() {
    if (!ppChannels)
        return;
    for (ULONG c = 0; c < kHeadphoneSetChannels; ++c) {
        if (ppChannels[c])
            ExFreePoolWithTag(ppChannels[c], kHeadphoneBufferTag);
    }
    ExFreePoolWithTag(ppChannels, kHeadphoneBufferTag);
    ppChannels = nullptr;
}

// --- Room unit ---------------------------------------------------------------------------------

CUacHeadphoneRoomUnit::~CUacHeadphoneRoomUnit() {
    m_Plain.Free();
    m_Processed.Free();
    DestroyHeadphoneLimiter(m_pProcessedLimiter);
    DestroyHeadphoneLimiter(m_pPlainLimiter);
    // Gives back the reference that SetFollower took.
    if (m_pFollower)
        m_pFollower->NonDelegatingRelease();
    // The engine state is a raw pool block filled by Clear, so it goes back to the pool under the
    // tag it was allocated with.
    if (m_pEngine)
        ExFreePoolWithTag(m_pEngine, kHeadphoneBufferTag);
}

// The base's status is kept and returned at the end, while a failed allocation returns at once
// with its own status. Whatever was obtained by then stays in the members for the destructor to
// release.
NTSTATUS CUacHeadphoneRoomUnit::Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject) {
    RtlCopyMemory(m_NodeName, &kRoomNodeName, sizeof(m_NodeName));
    m_ulParameter = 0;
    const NTSTATUS status = CUacVendorByteControl::Init(Unit, Selector, DeviceObject);
    if (!NT_SUCCESS(m_Plain.Allocate()) || !NT_SUCCESS(m_Processed.Allocate()))
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pEngine = static_cast<HeadphoneRoomState*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(HeadphoneRoomState), kHeadphoneBufferTag));
    if (!m_pEngine)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pEngine, sizeof(HeadphoneRoomState));
    CHeadphoneRoom8to2::Clear(m_pEngine);
    m_pProcessedLimiter = CreateHeadphoneLimiter(kHeadphoneRoomMakeUpGain);
    m_pPlainLimiter = CreateHeadphoneLimiter(1.0f);
    if (!m_pProcessedLimiter || !m_pPlainLimiter)
        return STATUS_INSUFFICIENT_RESOURCES;
    return status;
}

// The new follower is referenced before the old one is released, so setting the same unit again
// cannot drop its last reference. Null detaches the current follower.
void CUacHeadphoneRoomUnit::SetFollower(CUacVirtualHeadphoneUnit* Follower) {
    if (Follower) {
        Follower->NonDelegatingAddRef();
        Follower->SetFollowsRoomUnit();
    }
    if (m_pFollower)
        m_pFollower->NonDelegatingRelease();
    m_pFollower = Follower;
}

// Runs at the head of Process, before that method takes m_Lock: the spin lock is not recursive, so
// calling this with the lock held would deadlock.
bool CUacHeadphoneRoomUnit::PickUpSwitch() {
    // The exchange reads and clears the flag in one step, so each pending change is consumed once
    // and a change arriving later is seen by the next block.
    if (InterlockedExchange(&m_lChanged, 0) == 0)
        return false;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &handle);
    // The new value is adopted only when the host flag was set. For other changes the switch keeps
    // its value, and the fade below is still armed from that value.
    if (InterlockedCompareExchange(&m_lHostChanged, 0, 1) == 1)
        m_ProcessingSwitch = m_Value;
    InterlockedExchange(&m_lFadeState,
                        m_ProcessingSwitch != 0 ? kHeadphoneFadeIn : kHeadphoneFadeOut);
    KeReleaseInStackQueuedSpinLock(&handle);
    return true;
}

NTSTATUS CUacHeadphoneRoomUnit::OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) {
    CUacVendorByteControl::OnStreamStart(Format);
    // The engine is given the channel count less one, 7 for an eight-channel stream. A count of
    // zero is skipped because it would pass -1.
    if (Format && m_pEngine && Format->Format.nChannels != 0)
        CHeadphoneRoom8to2::SetRate(m_pEngine, INT(Format->Format.nSamplesPerSec),
                                    INT(Format->Format.nChannels) - 1);
    if (Format) {
        // Both paths leave the room as two float channels at the stream's rate.
        WAVEFORMATEXTENSIBLE stereo = *Format;
        stereo.Format.nChannels = 2;
        SetHeadphoneLimiterFormats(m_pProcessedLimiter, m_pPlainLimiter, DspFloatTwin(stereo));
    }
    return STATUS_SUCCESS;
}

// The lock keeps the limiters from being cleared in the middle of a block that Process is running.
NTSTATUS CUacHeadphoneRoomUnit::Flush() {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &handle);
    ResetHeadphoneLimiters(m_pProcessedLimiter, m_pPlainLimiter);
    KeReleaseInStackQueuedSpinLock(&handle);
    return STATUS_SUCCESS;
}

NTSTATUS CUacHeadphoneRoomUnit::OnStreamStop() {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &handle);
    // Unlike Flush, a stop also clears the engine's history, so the tail of this stream does not
    // sound in the next one.
    if (m_pEngine)
        CHeadphoneRoom8to2::Reset(m_pEngine);
    ResetHeadphoneLimiters(m_pProcessedLimiter, m_pPlainLimiter);
    KeReleaseInStackQueuedSpinLock(&handle);
    return STATUS_SUCCESS;
}

NTSTATUS CUacHeadphoneRoomUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                        ULONG Frames) {
    // Taken before the checks below, so a change that arrives with a skipped block still updates
    // the switch and leaves its fade armed for the next block that is processed.
    const bool changed = PickUpSwitch();
    if (!IsHeadphonePcmFormat(Format) || !Buffers || !m_pEngine || !m_Plain.ppChannels ||
        !m_Processed.ppChannels || !m_pProcessedLimiter || !m_pPlainLimiter)
        return STATUS_SUCCESS;
    const ULONG channels = Format->Format.nChannels;
    // A stereo stream has nothing to fold or virtualise: its buffers stay as they are.
    if (channels <= 2 || channels > kHeadphoneSetChannels || Frames == 0 ||
        Frames > kHeadphoneSetFrames)
        return STATUS_SUCCESS;
    // Buffers is a table of channel pointers, one separate float array per channel.
    auto* const* io = static_cast<float* const*>(Buffers);
    KLOCK_QUEUE_HANDLE handle;
    // Held for the whole block: Flush and OnStreamStop reset the same limiters and engine under
    // it.
    KeAcquireInStackQueuedSpinLock(&m_Lock, &handle);
    float* const* plain = m_Plain.ppChannels;
    float* const* processed = m_Processed.ppChannels;
    // This has to come before the loop below and the final copy, both of which change the caller's
    // buffers.
    if (m_pFollower)
        m_pFollower->TakeClientBlock(io, channels, Frames);
    for (ULONG c = 0; c < channels; ++c) {
        // An offset of 1e-12, about -240 dB, is inaudible but keeps decaying filter states out of
        // the slow denormal range.
        ippsAddC_32f_I(1e-12f, io[c], INT(Frames));
        RtlCopyMemory(plain[c], io[c], Frames * sizeof(float));
        RtlCopyMemory(processed[c], io[c], Frames * sizeof(float));
    }
    // The engine reads eight channels: the ones the stream lacks are silent.
    for (ULONG c = channels; c < kHeadphoneSetChannels; ++c)
        RtlZeroMemory(processed[c], Frames * sizeof(float));
    // The plain set is folded and limited even while the processed one is selected. Both paths
    // thus keep their state current, and a fade can start on any block.
    MixChannelPairs(plain, channels, Frames);
    m_pPlainLimiter->Process(plain, Frames);
    CHeadphoneRoom8to2::Process(m_pEngine, processed, processed, INT(Frames));
    m_pProcessedLimiter->Process(processed, Frames);
    float* const* selected = plain;
    // Once the switch is off, a stream of six or more channels still selects the processed path
    // for the block that carries the change, so the fade-out has something to fade from.
    if (m_ProcessingSwitch != 0 || (channels >= 6 && changed))
        selected = processed;
    // Reading the fade state also sets it to steady, so a fade runs on one block only.
    const LONG fade = InterlockedExchange(&m_lFadeState, kHeadphoneFadeSteady);
    // The half fade is one millisecond of frames: 48 at 48000 Hz, so the two ramps take 192
    // frames, or 4 ms.
    CrossFadeHeadphonePaths(selected, plain, Frames, Format->Format.nSamplesPerSec / 1000, fade);
    for (ULONG c = 0; c < channels; ++c)
        RtlCopyMemory(io[c], selected[c], Frames * sizeof(float));
    KeReleaseInStackQueuedSpinLock(&handle);
    return STATUS_SUCCESS;
}

// --- Virtual headphone unit --------------------------------------------------------------------

CUacVirtualHeadphoneUnit::~CUacVirtualHeadphoneUnit() {
    m_Plain.Free();
    m_Work.Free();
    m_Carry.Free();
    m_Client.Free();
    DestroyHeadphoneLimiter(m_pProcessedLimiter);
    DestroyHeadphoneLimiter(m_pPlainLimiter);
    delete m_pInputChain;
    delete m_pOutputChain;
    // The wrapper was built by placement new in pool memory, so it is taken down through its own
    // deleting destructor and not by a delete expression.
    if (m_pWrapper)
        m_pWrapper->DeletingDestructor(1);
}

void CUacVirtualHeadphoneUnit::StoreValue(ULONG Index) {
    // Without a device object the value lives only in memory.
    if (!m_pDeviceObject)
        return;
    WCHAR name[kUacSettingsNameChars];
    FormatSingleValueName(name, sizeof(name), m_lId);
    // A failed write is not the caller's failure.
    RegistryIndexedValueAccess(m_pDeviceObject, RegistryWrite, &m_ulValues[Index], sizeof(ULONG),
                               name, LONG(Index));
}

// The wrapper keeps separate levels for speaker and headphone mode, and only the one of the
// current mode is written. An equal level is not set again.
void CUacVirtualHeadphoneUnit::ApplyLevel(ULONG Level) {
    if (!m_pWrapper)
        return;
    if (m_pWrapper->GetSpeakerMode() != 0) {
        if (ULONG(m_pWrapper->GetSpeakerLevel()) != Level)
            m_pWrapper->SetSpeakerLevel(INT(Level));
    } else if (ULONG(m_pWrapper->GetHeadphoneLevel()) != Level) {
        m_pWrapper->SetHeadphoneLevel(INT(Level));
    }
}

void CUacVirtualHeadphoneUnit::ApplyRoomFlag(ULONG Value) {
    if (!m_pWrapper)
        return;
    // Any non-zero value becomes 1 for the wrapper, while m_ulValues keeps the number as it was
    // given. Both distances are set, so the variant holds whichever mode is active.
    const INT flag = Value != 0 ? 1 : 0;
    if (m_pWrapper->GetSpeakerDistance() != flag)
        m_pWrapper->SetSpeakerDistance(flag);
    if (m_pWrapper->GetHeadphoneDistance() != flag)
        m_pWrapper->SetHeadphoneDistance(flag);
}

// Follows the same pattern as the room unit's Init: the base's status is returned last and the
// destructor releases a partial set-up. The wrapper has to exist before the values are read,
// because it supplies their defaults.
NTSTATUS CUacVirtualHeadphoneUnit::Init(PUNKNOWN Unit, ULONG Selector,
                                        PDEVICE_OBJECT DeviceObject) {
    m_ulParameter = kValueCount;
    RtlCopyMemory(m_NodeName, &kVirtualNodeName, sizeof(m_NodeName));
    const NTSTATUS status = CUacVendorByteControl::Init(Unit, Selector, DeviceObject);
    if (!NT_SUCCESS(m_Plain.Allocate()) || !NT_SUCCESS(m_Work.Allocate()) ||
        !NT_SUCCESS(m_Carry.Allocate()) || !NT_SUCCESS(m_Client.Allocate()))
        return STATUS_INSUFFICIENT_RESOURCES;
    // A limit in bytes: 16384 is 512 frames of eight float channels at 32 bytes per frame.
    m_ulWorkCapacity = kWorkCapacity;
    m_pInputChain = new CDspNonInterleaveSrc();
    m_pOutputChain = new CDspNonInterleaveSrc();
    if (!m_pInputChain || !m_pOutputChain || !m_pInputChain->Init() || !m_pOutputChain->Init())
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pProcessedLimiter = CreateHeadphoneLimiter(1.0f);
    m_pPlainLimiter = CreateHeadphoneLimiter(1.0f);
    if (!m_pProcessedLimiter || !m_pPlainLimiter)
        return STATUS_INSUFFICIENT_RESOURCES;
    void* memory =
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CAsioSurroundHeadphone), kHeadphoneWrapperTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(memory, sizeof(CAsioSurroundHeadphone));
    m_pWrapper = new (memory) CAsioSurroundHeadphone();

    // A stereo format for the time before any stream; OnStreamStart replaces it with the real one.
    m_EngineFormat = {};
    m_EngineFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    m_EngineFormat.nChannels = 2;
    m_EngineFormat.nSamplesPerSec = 44100;
    m_EngineFormat.nAvgBytesPerSec = 176400;
    m_EngineFormat.nBlockAlign = 4;
    m_EngineFormat.wBitsPerSample = 16;
    m_pWrapper->SetFormat(&m_EngineFormat);
    m_pWrapper->Enable();
    m_pWrapper->SelectHeadphoneMode();
    m_pWrapper->SetHeadphoneDefaultAngle();
    m_pWrapper->SetSpeakerDefaultAngle();
    m_pWrapper->SetDefaultCtcAngle();

    // The wrapper's own settings are the defaults. Each registry read that succeeds replaces its
    // value, and one that fails leaves the default.
    m_ulValues[0] = ULONG(m_pWrapper->GetHeadphoneLevel());
    m_ulValues[1] = ULONG(m_pWrapper->GetHeadphoneDistance());
    if (m_pDeviceObject) {
        WCHAR name[kUacSettingsNameChars];
        FormatSingleValueName(name, sizeof(name), m_lId);
        for (ULONG i = 0; i < kValueCount; ++i) {
            ULONG stored = 0;
            if (NT_SUCCESS(RegistryIndexedValueAccess(m_pDeviceObject, RegistryRead, &stored,
                                                      sizeof(stored), name, LONG(i))))
                m_ulValues[i] = stored;
        }
    }
    // A stored level out of range is not the wrapper's.
    if (m_ulValues[0] > kMaxLevel)
        m_ulValues[0] = ULONG(m_pWrapper->GetHeadphoneLevel());
    ApplyRoomFlag(m_ulValues[1]);
    ApplyLevel(m_ulValues[0]);
    return status;
}

NTSTATUS CUacVirtualHeadphoneUnit::GetValues(ULONG Index, ULONG Count, PULONG Values) {
    // Both come from user mode: no sum that could wrap.
    if (Index > kValueCount || Count > kValueCount - Index || (Count != 0 && !Values))
        return STATUS_INVALID_PARAMETER;
    // The mutex is the one SetValues holds, so a caller reading both values never sees half of an
    // update.
    m_Mutex.Lock();
    for (ULONG i = 0; i < Count; ++i)
        Values[i] = m_ulValues[Index + i];
    m_Mutex.Unlock();
    return STATUS_SUCCESS;
}

// An empty request is refused here, whereas GetValues accepts one. Values[0] is the level only
// when Index is 0; with Index 1 it is the room flag and has no range limit.
NTSTATUS CUacVirtualHeadphoneUnit::SetValues(ULONG Index, ULONG Count, const ULONG* Values) {
    if (Count == 0 || !Values || Index > kValueCount || Count > kValueCount - Index)
        return STATUS_INVALID_PARAMETER;
    // A level above 2 refuses the whole request before anything changes.
    if (Index == 0 && Values[0] > kMaxLevel)
        return STATUS_INVALID_PARAMETER;
    m_Mutex.Lock();
    // The wrapper is updated first, while m_ulValues still holds the old numbers to compare with.
    // The second loop then records and stores every value, changed or not.
    for (ULONG i = 0; i < Count; ++i) {
        const ULONG which = Index + i;
        const ULONG value = Values[i];
        if (which == 0 && value != m_ulValues[0])
            ApplyLevel(value);
        else if (which == 1 && value != m_ulValues[1])
            ApplyRoomFlag(value);
    }
    for (ULONG i = 0; i < Count; ++i) {
        m_ulValues[Index + i] = Values[i];
        StoreValue(Index + i);
    }
    m_Mutex.Unlock();
    return STATUS_SUCCESS;
}

NTSTATUS CUacVirtualHeadphoneUnit::OnStreamStart(const WAVEFORMATEXTENSIBLE* Format) {
    CUacVendorByteControl::OnStreamStart(Format);
    // Starts as pass-through, and only the end of the method clears it, so each early return below
    // leaves the stream unprocessed. Frames carried over from an earlier stream are dropped.
    m_bPassThrough = true;
    m_ulCarryCount = 0;
    if (!Format || !IsHeadphonePcmFormat(Format) || !m_pInputChain || !m_pOutputChain ||
        !m_pWrapper)
        return STATUS_SUCCESS;
    const ULONG channels = Format->Format.nChannels;
    const ULONG rate = Format->Format.nSamplesPerSec;
    if (channels == 0 || channels > kHeadphoneSetChannels || rate == 0)
        return STATUS_SUCCESS;
    // Rates that are whole thousands, such as 96000, use 48000; others, such as 88200, use 44100.
    m_ulEngineRate = rate % 1000 == 0 ? 48000 : 44100;
    m_StreamSide = DspFloatTwin(*Format);
    m_EngineSide = m_StreamSide;
    // At 44100 and 48000 both sides share one format. Otherwise the byte rate must follow the new
    // sample rate: eight float channels at 48000 Hz give 48000 x 32 = 1536000.
    if (rate != 44100 && rate != 48000) {
        m_EngineSide.Format.nSamplesPerSec = m_ulEngineRate;
        m_EngineSide.Format.nAvgBytesPerSec = m_ulEngineRate * m_EngineSide.Format.nBlockAlign;
    }
    // A block at the stream's rate must fit the sets at the engine's.
    const ULONGLONG engineFrames =
        (ULONGLONG(kHeadphoneSetFrames) * m_ulEngineRate + rate - 1) / rate;
    // The count is rounded up. A 96000 Hz stream needs 256 engine frames for 512 and passes; a
    // 32000 Hz stream would need 768 and is refused.
    if (engineFrames > kHeadphoneSetFrames)
        return STATUS_SUCCESS;
    // The two chains mirror each other: stream to engine, then engine to stream.
    if (!m_pInputChain->SetFormat(&m_StreamSide, &m_EngineSide) ||
        !m_pOutputChain->SetFormat(&m_EngineSide, &m_StreamSide))
        return STATUS_SUCCESS;
    m_pInputChain->Reset();
    m_pOutputChain->Reset();
    WAVEFORMATEX engine = {};
    engine.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    engine.nChannels = WORD(channels);
    engine.nSamplesPerSec = m_ulEngineRate;
    engine.wBitsPerSample = 32;
    engine.nBlockAlign = WORD(channels * 4);
    engine.nAvgBytesPerSec = m_ulEngineRate * engine.nBlockAlign;
    m_EngineFormat = engine;
    m_pWrapper->SetFormat(&m_EngineFormat);
    SetHeadphoneLimiterFormats(m_pProcessedLimiter, m_pPlainLimiter, m_EngineSide);
    // Set last, once the chains, the wrapper and the limiters all have their formats.
    m_bPassThrough = false;
    return STATUS_SUCCESS;
}

void CUacVirtualHeadphoneUnit::TakeClientBlock(float* const* Buffers, ULONG Channels,
                                               ULONG Frames) {
    // Cleared first, so that a refused block leaves nothing waiting and Process cannot mistake an
    // older copy for the current one.
    m_ulClientFrames = 0;
    if (!Buffers || !m_Client.ppChannels || Channels > kHeadphoneSetChannels ||
        Frames > kHeadphoneSetFrames)
        return;
    for (ULONG c = 0; c < Channels; ++c)
        RtlCopyMemory(m_Client.ppChannels[c], Buffers[c], Frames * sizeof(float));
    m_ulClientChannels = Channels;
    m_ulClientFrames = Frames;
}

// Only the limiters are cleared here; the carry is emptied by OnStreamStart.
NTSTATUS CUacVirtualHeadphoneUnit::Flush() {
    ResetHeadphoneLimiters(m_pProcessedLimiter, m_pPlainLimiter);
    return STATUS_SUCCESS;
}

NTSTATUS CUacVirtualHeadphoneUnit::OnStreamStop() {
    ResetHeadphoneLimiters(m_pProcessedLimiter, m_pPlainLimiter);
    return STATUS_SUCCESS;
}

NTSTATUS CUacVirtualHeadphoneUnit::RunFormatChain(CDspNonInterleaveSrc* Chain, ULONG Frames,
                                                  PULONG Produced,
                                                  const WAVEFORMATEXTENSIBLE* InputFormat,
                                                  const WAVEFORMATEXTENSIBLE* OutputFormat,
                                                  float* const* Inputs, float* const* Outputs,
                                                  ULONG CapacityBytes) {
    if (!Chain || !Produced || !InputFormat || !OutputFormat || !Inputs || !Outputs ||
        CapacityBytes == 0 || OutputFormat->Format.nBlockAlign == 0)
        return STATUS_INVALID_PARAMETER;
    *Produced = 0;
    const ULONG inChannels = InputFormat->Format.nChannels;
    const ULONG outChannels = OutputFormat->Format.nChannels;
    if (inChannels > kHeadphoneSetChannels || outChannels > kHeadphoneSetChannels)
        return STATUS_INVALID_PARAMETER;
    // Capacity in frames, capped at the set's length: 16384 bytes hold 682 frames of six float
    // channels, but only 512 fit a channel buffer.
    ULONG capacity = CapacityBytes / OutputFormat->Format.nBlockAlign;
    if (capacity > kHeadphoneSetFrames)
        capacity = kHeadphoneSetFrames;
    ULONG inPos = 0;
    ULONG outPos = 0;
    while (inPos < Frames && outPos < capacity) {
        const void* in[kHeadphoneSetChannels] = {};
        void* out[kHeadphoneSetChannels] = {};
        for (ULONG c = 0; c < inChannels; ++c)
            in[c] = Inputs[c] + inPos;
        for (ULONG c = 0; c < outChannels; ++c)
            out[c] = Outputs[c] + outPos;
        // Both counts go in as what is on offer and come back as what was used, so they are set
        // afresh for every call.
        ULONG consumed = Frames - inPos;
        ULONG produced = capacity - outPos;
        Chain->Process(in, &consumed, out, &produced);
        // Without progress on either side the loop would never end.
        if (consumed == 0 && produced == 0)
            break;
        // Clamping keeps both positions inside their buffers even if the chain reports more than
        // it was offered.
        inPos += consumed > Frames - inPos ? Frames - inPos : consumed;
        outPos += produced > capacity - outPos ? capacity - outPos : produced;
    }
    *Produced = outPos;
    return STATUS_SUCCESS;
}

void CUacVirtualHeadphoneUnit::Deliver(float* const* Out, ULONG Channels, float* const* Produced,
                                       ULONG ProducedFrames, ULONG Frames) {
    float* const* carry = m_Carry.ppChannels;
    const ULONG held = m_ulCarryCount;
    // Too few frames for a full block: with 512 wanted, 10 held and 500 produced, 2 frames of
    // silence come first, then the 10, then the 500, and the carry is empty.
    if (held + ProducedFrames <= Frames) {
        const ULONG silence = Frames - held - ProducedFrames;
        for (ULONG c = 0; c < Channels; ++c) {
            RtlZeroMemory(Out[c], silence * sizeof(float));
            RtlCopyMemory(Out[c] + silence, carry[c], held * sizeof(float));
            RtlCopyMemory(Out[c] + silence + held, Produced[c], ProducedFrames * sizeof(float));
        }
        m_ulCarryCount = 0;
        return;
    }
    // Enough frames: with 512 wanted, 10 held and 512 produced, the 10 go out with the first 502
    // and the last 10 are carried. Since held + ProducedFrames exceeds Frames here, the
    // subtractions below cannot wrap.
    const ULONG fromCarry = held < Frames ? held : Frames;
    const ULONG fromProduced = Frames - fromCarry;
    ULONG kept = held - fromCarry;
    ULONG extra = ProducedFrames - fromProduced;
    // The carry holds one set: the newest frames stay when there are more.
    ULONG dropOld = 0;
    if (kept + extra > kHeadphoneSetFrames) {
        // The oldest frames go first, from the carry and then from the new ones. With 100 wanted,
        // 500 held and 200 produced, kept is 400 and extra 200; 88 are dropped from kept, leaving
        // 312 + 200 = 512.
        dropOld = kept + extra - kHeadphoneSetFrames;
        const ULONG fromKept = dropOld < kept ? dropOld : kept;
        kept -= fromKept;
        dropOld -= fromKept;
        extra -= dropOld;
    }
    for (ULONG c = 0; c < Channels; ++c) {
        // The carry must be read out before it is shifted.
        RtlCopyMemory(Out[c], carry[c], fromCarry * sizeof(float));
        RtlCopyMemory(Out[c] + fromCarry, Produced[c], fromProduced * sizeof(float));
        // Source and destination can overlap within the same buffer, hence the move instead of a
        // copy. The offset skips both the delivered and the dropped frames.
        RtlMoveMemory(carry[c], carry[c] + (held - kept), kept * sizeof(float));
        RtlCopyMemory(carry[c] + kept, Produced[c] + (ProducedFrames - extra),
                      extra * sizeof(float));
    }
    m_ulCarryCount = kept + extra;
}

NTSTATUS CUacVirtualHeadphoneUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers,
                                           ULONG Frames) {
    bool changed = false;
    if (InterlockedExchange(&m_lChanged, 0) != 0) {
        // The fade is armed even if the checks below skip this block.
        InterlockedExchange(&m_lFadeState, m_Value != 0 ? kHeadphoneFadeIn : kHeadphoneFadeOut);
        changed = true;
    }
    if (!m_pWrapper || !IsHeadphonePcmFormat(Format) || !Buffers || m_bPassThrough ||
        !m_Plain.ppChannels || !m_Work.ppChannels || !m_Carry.ppChannels || !m_pProcessedLimiter ||
        !m_pPlainLimiter)
        return STATUS_SUCCESS;
    const ULONG channels = Format->Format.nChannels;
    // A stereo stream is left as it is; so is one the started format does not describe.
    if (channels <= 2 || channels != m_StreamSide.Format.nChannels || Frames == 0 ||
        Frames > kHeadphoneSetFrames)
        return STATUS_SUCCESS;
    auto* const* io = static_cast<float* const*>(Buffers);
    float* const* work = m_Work.ppChannels;
    float* const* plain = m_Plain.ppChannels;
    // After a room unit the block is its stereo: this unit works on the client's block and
    // leaves the room unit's output in place unless it is switched on or fading.
    float* const* input = io;
    bool deliver = true;
    if (m_bFollowsRoom) {
        // The handed-over block counts only if it matches this one in frames and channels;
        // otherwise the caller's buffers are the input.
        if (m_ulClientFrames == Frames && m_ulClientChannels == channels)
            input = m_Client.ppChannels;
        deliver = m_Value != 0 || changed;
    }
    // A handed-over block is used once, so it cannot be replayed if the next one does not arrive.
    m_ulClientFrames = 0;
    // The chain's status is not checked: if it refuses, m stays 0 and Deliver fills up with
    // carried frames and silence.
    ULONG m = 0;
    RunFormatChain(m_pInputChain, Frames, &m, &m_StreamSide, &m_EngineSide, input, work,
                   m_ulWorkCapacity);
    // The fold needs its own copy, since the engine then works in place on the original channels.
    for (ULONG c = 0; c < channels; ++c)
        RtlCopyMemory(plain[c], work[c], m * sizeof(float));
    MixChannelPairs(plain, channels, m);
    m_pPlainLimiter->Process(plain, m);
    if (m_pWrapper->IsEnabled() && m_pWrapper->GetEngine())
        m_pWrapper->GetEngine()->Process(work, 2, work, INT(channels), INT(m));
    else
        DownmixChannels(work, 2, work, INT(channels), INT(m), 2.0f);
    m_pProcessedLimiter->Process(work, m);
    const bool on = m_Value != 0;
    // The conditional covers the whole test: work is chosen when the unit is on, or for the block
    // of a change with six or more channels, which gives a fade-out its source.
    float* const* selected = on || (channels >= 6 && changed) ? work : plain;
    const LONG fade = InterlockedExchange(&m_lFadeState, kHeadphoneFadeSteady);
    // A fifth of the block as half fade makes the ramps fit whatever m is: 512 frames give 102, so
    // the ramps end at 408 and 104 steady frames remain.
    CrossFadeHeadphonePaths(selected, plain, m, m / 5, fade);
    // Back to the stream's rate into the set that is no longer needed.
    float* const* back = selected == work ? plain : work;
    ULONG p = 0;
    RunFormatChain(m_pOutputChain, m, &p, &m_EngineSide, &m_StreamSide, selected, back,
                   m_ulWorkCapacity);
    if (deliver) {
        Deliver(io, channels, back, p, Frames);
    } else {
        // The carry keeps its place in the stream: what would have gone out is dropped.
        float* scratch[kHeadphoneSetChannels] = {};
        // The client set can serve as the discard target because its block was already converted
        // above, and the next hand-over rewrites it.
        for (ULONG c = 0; c < channels; ++c)
            scratch[c] = m_Client.ppChannels[c];
        // Running the same bookkeeping without touching the caller's buffers lets the unit be
        // switched on later with its carry in step.
        Deliver(scratch, channels, back, p, Frames);
    }
    return STATUS_SUCCESS;
}
