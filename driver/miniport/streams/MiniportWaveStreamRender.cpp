/*
 * Plays a client's cyclic buffer through a voice of the miniport's effect filter. PortCls fills
 * the buffer, and the voice pulls from it with ReadFrames, which alone advances the play position.
 * The voice is made by CreateVoice at the first need, be it RUN, a sampling rate or a 3D request,
 * and is then kept until destruction. Levels, multipliers and the 3D request are held in the
 * stream, so they can be set before a voice exists. The spin lock m_Lock guards the position, the
 * size in use and the read counters against the render path.
 */
#include "driver/miniport/streams/MiniportWaveStreamRender.h"

#include "driver/core/DbToLinearGain.h"
#include "driver/core/stream/CyclicControl.h"
#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/interfaces/IVoiceFormat.h"
#include "driver/fx/interfaces/IDsDriverPropertySet.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace miniport_wave_stream_render_detail {

// 1.0 in 16.16 fixed point, the multiplier that leaves a gain as it is.
constexpr LONGLONG kUnity = 0x10000;

// The verb bits of a KS request.
bool IsGet(ULONG verb) {
    return (verb & KSPROPERTY_TYPE_GET) != 0;
}
bool IsSet(ULONG verb) {
    return (verb & KSPROPERTY_TYPE_SET) != 0;
}
bool IsBasicSupport(ULONG verb) {
    return (verb & KSPROPERTY_TYPE_BASICSUPPORT) != 0;
}

// The voice's descriptor of a KS request: the set, the id, the verb and the first word of the
// instance data.
DSPROPERTY Descriptor(const PCPROPERTY_REQUEST* r, const GUID& set) {
    // Starts zeroed: instance data shorter than four bytes leaves InstanceId at 0, and a request
    // without a property item leaves the id at 0.
    DSPROPERTY d = {};
    d.Set = set;
    d.Id = r->PropertyItem ? r->PropertyItem->Id : 0;
    d.Flags = r->Verb;
    if (r->Instance && r->InstanceSize >= sizeof(ULONG))
        RtlCopyMemory(&d.InstanceId, r->Instance, sizeof(ULONG));
    return d;
}

// Compares rate, channels and container bits. The tag and the valid bits do not count.
bool SameFormatShape(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels &&
           a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace miniport_wave_stream_render_detail

CMiniportWaveStreamRender::CMiniportWaveStreamRender(PUNKNOWN OuterUnknown)
    : CWaveCyclicStream(OuterUnknown, kBufferTag, kNoAllocationLimit) {
    // Multipliers must start at unity, since a zero would pull every gain down to the minimum.
    for (LONGLONG& m : m_llMultipliers)
        m = miniport_wave_stream_render_detail::kUnity;
}

CMiniportWaveStreamRender::~CMiniportWaveStreamRender() {
    // The voice reads the buffer on the render path: it stops (which waits out a running
    // render pass), lets go of this source and goes before the buffer does.
    if (m_pVoice)
        m_pVoice->Stop();
    if (m_pVoiceSink) {
        m_pVoiceSink->Release();
        m_pVoiceSink = nullptr;
    }
    if (m_pVoice) {
        m_pVoice->Release();
        m_pVoice = nullptr;
    }
    // Comes after the voice is released, because ReadFrames copies out of this memory.
    FreeBuffer();
    if (m_pMiniport) {
        // True only if EffectsRenderStreamOpened succeeded, so opens and closes stay paired even
        // when Init failed.
        if (m_bCounted) {
            m_pMiniport->EffectsRenderStreamClosed();
            m_pMiniport->StreamDestroyed();
        }
        m_pMiniport->Release();
        m_pMiniport = nullptr;
    }
}

NTSTATUS CMiniportWaveStreamRender::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Each interface is a separate base with its own table of methods, so the cast must name the
    // very one asked for before the pointer goes out as void.
    if (IsEqualGUID(Interface, IID_IWaveStreamControl)) {
        *Object = static_cast<IWaveStreamControl*>(this);
    } else if (IsEqualGUID(Interface, IID_IWaveStream3D)) {
        *Object = static_cast<IWaveStream3D*>(this);
    } else {
        return CWaveCyclicStream::NonDelegatingQueryInterface(Interface, Object);
    }
    AddRef();
    return STATUS_SUCCESS;
}

// Takes the miniport, the format and the buffer, but makes no voice. After a failure the caller
// releases the stream, and the destructor returns what was taken.
NTSTATUS CMiniportWaveStreamRender::Init(CKernelLibWaveCyclic* Miniport, ULONG Pin,
                                         PKSDATAFORMAT DataFormat) {
    if (!Miniport)
        return STATUS_INSUFFICIENT_RESOURCES;
    Miniport->AddRef();
    m_pMiniport = Miniport;
    m_ulPin = Pin;
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckFormat(DataFormat, &wave);
    if (!NT_SUCCESS(status))
        return status;
    CopyClientFormat(&m_Format, wave);
    status = AllocateBufferFor(m_Format);
    if (!NT_SUCCESS(status))
        return status;
    // The miniport may refuse here. Asking after the buffer is allocated means a failed allocation
    // has no opened stream to close.
    status = Miniport->EffectsRenderStreamOpened();
    if (!NT_SUCCESS(status))
        return status;
    m_bCounted = true;
    Miniport->StreamCreated();
    return STATUS_SUCCESS;
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamRender::SetFormat(PKSDATAFORMAT DataFormat) {
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckNewFormat(DataFormat, &wave);
    if (!NT_SUCCESS(status))
        return status;
    // Nothing to do for the same shape: the buffer and its contents stay.
    if (miniport_wave_stream_render_detail::SameFormatShape(*wave, m_Format.Format))
        return STATUS_SUCCESS;
    // The voice is asked before the stream changes anything, so a refusal leaves buffer and
    // m_Format as they were. Any result but zero counts as a refusal, even other success codes.
    if (m_pVoice) {
        IVoiceFormat* voiceFormat = nullptr;
        if (FAILED(m_pVoice->QueryInterface(IID_IVoiceFormat,
                                            reinterpret_cast<void**>(&voiceFormat))) ||
            !voiceFormat)
            return STATUS_UNSUCCESSFUL;
        const HRESULT hr = voiceFormat->SetFormat(wave);
        voiceFormat->Release();
        if (hr != 0)
            return STATUS_UNSUCCESSFUL;
    }
    // The voice already reads in the new format here, and samples left from the old one would come
    // out as noise.
    if (m_pBuffer)
        Silence(m_pBuffer, m_ulAllocatedSize);
    WAVEFORMATEXTENSIBLE format;
    CopyClientFormat(&format, wave);
    status = AllocateBufferFor(format);
    if (!NT_SUCCESS(status))
        return status;
    // Replaced after the allocation succeeded, since ReadFrames takes its frame size from it.
    m_Format = format;
    return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamRender::SetState(KSSTATE State) {
    // ACQUIRE is folded into PAUSE, so going from STOP through ACQUIRE to PAUSE changes the state
    // once and the second step returns at once.
    ULONG next = State == KSSTATE_ACQUIRE ? ULONG(KSSTATE_PAUSE) : ULONG(State);
    if (next == m_ulState)
        return STATUS_SUCCESS;
    if (next == KSSTATE_RUN) {
        if (!m_pBuffer)
            return STATUS_UNSUCCESSFUL;
        // Returns at once if a voice exists, so a restart after a pause keeps the same voice with
        // its gains and 3D settings.
        NTSTATUS status = CreateVoice();
        if (!NT_SUCCESS(status))
            return status;
        const HRESULT hr = m_pVoice->Play();
        if (FAILED(hr))
            return hr;
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        // ReadFrames may already be running once Play has returned, and it writes the last read
        // time under this same lock.
        m_ullStartTime = m_ullLastReadTime = KeQueryInterruptTime();
        KeReleaseSpinLock(&m_Lock, irql);
        m_ulState = next;
        return STATUS_SUCCESS;
    }
    if (m_ulState == KSSTATE_RUN) {
        // Leaving RUN: the voice stops reading the buffer.
        if (m_pVoice)
            m_pVoice->Stop();
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        // The byte count covers one run, while the position is kept: a later RUN goes on reading
        // where this one stopped.
        m_ulBytesRead = 0;
        KeReleaseSpinLock(&m_Lock, irql);
    }
    m_ulState = next;
    return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamRender::GetPosition(PULONG Position) {
    if (!Position)
        return STATUS_INVALID_PARAMETER;
    // The lock keeps this read apart from ReadFrames, which stores the position once, after a
    // whole read.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    *Position = m_ulPosition;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

// --- DMA channel ---------------------------------------------------------------------------------

void CMiniportWaveStreamRender::SetBufferSize(ULONG Size) {
    // Zero, or a size not below the allocated one, is ignored. For a 9600-byte allocation a size
    // of 9000 is taken, and a position of 9300 then wraps to 300.
    if (Size == 0 || Size >= m_ulAllocatedSize)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ulBufferSize = Size;
    // Reads and positions wrap at the size PortCls uses.
    m_ulPosition %= Size;
    KeReleaseSpinLock(&m_Lock, irql);
}

// --- Volumes and rate
// -----------------------------------------------------------------------------

ULONG CMiniportWaveStreamRender::ChannelCount() const {
    // Kept between 2 and 8: mono still counts as 2 channels, and more than 8 would run past the
    // eight entries of the level arrays.
    ULONG count = m_Format.Format.nChannels < 2 ? 2 : m_Format.Format.nChannels;
    return count > 8 ? 8 : count;
}

// Channels from 8 up read as 0. Every node but the alternate one is answered from the node-0
// levels.
LONG CMiniportWaveStreamRender::Level(ULONG Node, ULONG Channel) const {
    if (Channel >= 8)
        return 0;
    return Node == kWaveNodeVolumeAlt ? m_lVolume3[Channel] : m_lVolume0[Channel];
}

// Derives the other channels from channels 0 and 1 after one channel was set. With 4 channels, 2
// follows 0 and 3 follows 1. Mono, stereo and odd channel counts are left alone.
void CMiniportWaveStreamRender::FillIn(LONG* Levels, bool Multipliers) {
    LONGLONG* m = m_llMultipliers;
    const ULONG channels = m_Format.Format.nChannels;
    if (channels == 4) {
        Levels[2] = Levels[0];
        Levels[3] = Levels[1];
        if (Multipliers) {
            m[2] = m[0];
            m[3] = m[1];
        }
    } else if (channels == 6 || channels == 8) {
        // With 6 or 8 channels, 2 and 3 take the louder front level, while 4 to 7 follow 0 and 1
        // in turn. If channel 0 is at -6 dB and channel 1 at -3 dB, channels 2, 3 and 5 get -3 dB
        // and channel 4 gets -6 dB.
        const LONG louder = Levels[0] > Levels[1] ? Levels[0] : Levels[1];
        Levels[4] = Levels[0];
        Levels[5] = Levels[1];
        if (channels == 8) {
            Levels[6] = Levels[0];
            Levels[7] = Levels[1];
        }
        Levels[2] = Levels[3] = louder;
        // Multipliers have no louder rule: channel 2 follows 0 and channel 3 follows 1, like the
        // remaining pairs.
        if (Multipliers) {
            m[2] = m[4] = m[0];
            m[3] = m[5] = m[1];
            if (channels == 8) {
                m[6] = m[0];
                m[7] = m[1];
            }
        }
    }
}

// Turns both node levels of a channel into one linear gain, scales it by the multiplier and clamps
// it. A gain of 40000 with multiplier 0x8000 becomes 40000 * 32768 / 65536 = 20000.
ULONG CMiniportWaveStreamRender::ChannelGain(ULONG Channel) const {
    if (Channel >= 8)
        return 0;
    LONGLONG g = DbToLinearGain(m_lVolume0[Channel], m_lVolume3[Channel]);
    if (m_llMultipliers[Channel] != miniport_wave_stream_render_detail::kUnity)
        g = g * m_llMultipliers[Channel] / 65536;
    // Compared as signed 64-bit, so a negative product from a negative multiplier rises to the
    // minimum instead of turning into a huge unsigned gain.
    if (g < LONGLONG(m_ulGainMinimum))
        g = m_ulGainMinimum;
    if (g > LONGLONG(m_ulGainMaximum))
        g = m_ulGainMaximum;
    return ULONG(g);
}

// Without a voice this does nothing; the levels stay stored, and CreateVoice calls it again once
// there is one. All channels are sent, because FillIn may have changed more than the one that was
// set.
void CMiniportWaveStreamRender::SendGains() {
    if (!m_pVoice)
        return;
    const ULONG count = ChannelCount();
    for (ULONG i = 0; i < count; ++i)
        m_pVoice->SetChannelVolume(LONG(i), ChannelGain(i));
}

NTSTATUS CMiniportWaveStreamRender::SetGetVolume(ULONG Verb, LONG Channel, PLONG Value,
                                                 LONG Multiplier) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    const LONG count = LONG(ChannelCount());
    if (Verb == kWaveVerbGet) {
        // Only the upper bound is refused, since a negative channel reads channel 0.
        if (Channel >= count)
            return STATUS_INVALID_PARAMETER;
        *Value = m_lVolume0[Channel < 0 ? 0 : Channel];
        return STATUS_SUCCESS;
    }
    if (Verb != kWaveVerbSet)
        return STATUS_INVALID_PARAMETER;
    if (Channel < 0) {
        // Every channel gets the same level and multiplier here, so FillIn has nothing to derive.
        for (LONG i = 0; i < count; ++i) {
            m_lVolume0[i] = *Value;
            m_llMultipliers[i] = Multiplier;
        }
    } else if (Channel < count) {
        m_lVolume0[Channel] = *Value;
        m_llMultipliers[Channel] = Multiplier;
        // Channels 0 and 1 lead: with 4 channels, a level set on channel 2 is overwritten at once
        // by that of channel 0.
        FillIn(m_lVolume0, true);
    }
    // Also reached for a channel at or above the count, which changes no level and still returns
    // success.
    SendGains();
    return STATUS_SUCCESS;
}

// Works like SetGetVolume on the second set of levels. ChannelGain combines both sets, so a change
// here also resends every gain.
NTSTATUS CMiniportWaveStreamRender::SetGetVolumeAlt(ULONG Verb, LONG Channel, PLONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    const LONG count = LONG(ChannelCount());
    if (Verb == kWaveVerbGet) {
        if (Channel >= count)
            return STATUS_INVALID_PARAMETER;
        *Value = m_lVolume3[Channel < 0 ? 0 : Channel];
        return STATUS_SUCCESS;
    }
    if (Verb != kWaveVerbSet)
        return STATUS_INVALID_PARAMETER;
    if (Channel < 0) {
        for (LONG i = 0; i < count; ++i)
            m_lVolume3[i] = *Value;
    } else if (Channel < count) {
        m_lVolume3[Channel] = *Value;
        // False leaves the multipliers alone, as they belong to the node-0 levels.
        FillIn(m_lVolume3, false);
    }
    SendGains();
    return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamRender::SamplingRate(ULONG Verb, PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    // Until a rate has been set, the answer is the format's own rate.
    if (Verb == kWaveVerbGet) {
        *Value = m_ulSamplingRate ? m_ulSamplingRate : m_Format.Format.nSamplesPerSec;
        return STATUS_SUCCESS;
    }
    if (Verb != kWaveVerbSet)
        return STATUS_INVALID_PARAMETER;
    // The rate is applied to the voice, so one is made if needed. If that fails, the rate is not
    // stored and a later GET still gives the former value, though the SET itself succeeds.
    CreateVoice();
    if (m_pVoice) {
        m_ulSamplingRate = *Value;
        m_pVoice->SetFrequency(*Value);
    }
    return STATUS_SUCCESS;
}

// Makes the voice once; later calls succeed at once. m_pVoice is assigned only after every step
// worked, so a failed attempt leaves it null and the next call tries again.
NTSTATUS CMiniportWaveStreamRender::CreateVoice() {
    if (m_pVoice)
        return STATUS_SUCCESS;
    IEffectFilter* filter = m_pMiniport ? m_pMiniport->GetEffectFilter() : nullptr;
    if (!filter)
        return STATUS_UNSUCCESSFUL;
    // The 3D choice is fixed at creation. A request that arrives while a voice exists is
    // remembered in m_ul3dRequested but does not reach that voice.
    m_ul3dInUse = m_ul3dRequested;
    IUnknown* created = nullptr;
    // The stream passes itself as the wave source, which is how the voice comes to call
    // ReadFrames.
    const HRESULT hr = filter->CreateStream(&created, static_cast<IWaveSource*>(this),
                                            &m_Format.Format, m_ul3dInUse, 0, nullptr);
    if (hr != 0) {
        // An object may come back even with a nonzero result, and its reference would leak if it
        // were not released.
        if (created)
            created->Release();
        return hr;
    }
    if (!created)
        return STATUS_UNSUCCESSFUL;
    IVoiceControl* voice = nullptr;
    const HRESULT qi = created->QueryInterface(IID_IVoiceControl, reinterpret_cast<void**>(&voice));
    // The query gave the control interface a reference of its own, so the creation reference goes
    // whether the query worked or not.
    created->Release();
    if (FAILED(qi) || !voice)
        return STATUS_UNSUCCESSFUL;
    m_pVoice = voice;
    // Brings the new voice up to the levels and multipliers set before it existed.
    SendGains();
    return STATUS_SUCCESS;
}

// --- 3D
// --------------------------------------------------------------------------------------------

IDsDriverPropertySet* CMiniportWaveStreamRender::VoicePropertySet() {
    // Makes the voice if needed and returns its property set, or null. The caller owns the
    // reference and must release it.
    if (!NT_SUCCESS(CreateVoice()) || !m_pVoice)
        return nullptr;
    IDsDriverPropertySet* set = nullptr;
    if (FAILED(m_pVoice->QueryInterface(IID_IDsDriverPropertySet, reinterpret_cast<void**>(&set))))
        return nullptr;
    return set;
}

NTSTATUS CMiniportWaveStreamRender::Use3D(ULONG Verb, PULONG Value) {
    // A missing value is accepted and changes nothing.
    if (!Value)
        return STATUS_SUCCESS;
    if (Verb == kWaveVerbGet) {
        *Value = m_ul3dRequested;
        return STATUS_SUCCESS;
    }
    // Any verb but GET ends up here as a SET. Clearing the flag keeps an existing voice, but
    // environment requests are refused from then on.
    m_ul3dRequested = *Value;
    // Made right after the flag is stored, so that the new voice is created with 3D.
    if (*Value)
        CreateVoice();
    return STATUS_SUCCESS;
}

// Common path of the buffer and listener properties, which differ only in the property set named
// to the voice. Id 0 is the whole record, ids 1 to 8 are single values, and higher ids fail.
NTSTATUS CMiniportWaveStreamRender::Stream3D(PPCPROPERTY_REQUEST r, const GUID& set) {
    namespace d = miniport_wave_stream_render_detail;
    if (!r || !r->PropertyItem)
        return STATUS_INVALID_PARAMETER;
    // Answered before the flag below is set, so merely asking for support does not turn 3D on.
    if (d::IsBasicSupport(r->Verb))
        return EnvironmentSupport(r);
    // A get or set counts as a request for 3D. It must come before VoicePropertySet, which may
    // create the voice and fix the choice.
    m_ul3dRequested = 1;
    IDsDriverPropertySet* props = VoicePropertySet();
    if (!props)
        return STATUS_UNSUCCESSFUL;
    const DSPROPERTY descriptor = d::Descriptor(r, set);
    const ULONG id = r->PropertyItem->Id;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (id == 0) {
        // The all-parameters record: the caller's 60 bytes behind the size word.
        if (r->ValueSize == 0) {
            // An empty buffer is a question about size: the caller learns the length and gets
            // STATUS_BUFFER_OVERFLOW, so it can call again with enough room.
            r->ValueSize = kAllValueBytes;
            status = STATUS_BUFFER_OVERFLOW;
        } else if (r->ValueSize < kAllValueBytes || !r->Value) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            BYTE record[kAllRecordBytes] = {};
            const ULONG size = kAllRecordBytes;
            // The voice's record begins with its own size, which the caller's value lacks, so it
            // is filled in for gets and sets alike.
            RtlCopyMemory(record, &size, sizeof size);
            if (d::IsGet(r->Verb)) {
                ULONG returned = 0;
                status = props->Get(&descriptor, nullptr, 0, record, kAllRecordBytes, &returned);
                if (NT_SUCCESS(status)) {
                    // The size word is skipped on the way out, and the value is copied only after
                    // success, so a failed get leaves the caller's buffer untouched.
                    RtlCopyMemory(r->Value, record + sizeof(ULONG), kAllValueBytes);
                    r->ValueSize = kAllValueBytes;
                }
            } else if (d::IsSet(r->Verb)) {
                RtlCopyMemory(record + sizeof(ULONG), r->Value, kAllValueBytes);
                status = props->Set(&descriptor, nullptr, 0, record, kAllRecordBytes);
            }
        }
    } else if (id <= 8) {
        // Single values need no size word, so the caller's buffer and length go straight to the
        // voice.
        if (d::IsGet(r->Verb)) {
            ULONG returned = 0;
            status = props->Get(&descriptor, nullptr, 0, r->Value, r->ValueSize, &returned);
            // Starts at 0, so a get that reports no length also gives the caller a length of 0.
            r->ValueSize = returned;
        } else if (d::IsSet(r->Verb)) {
            status = props->Set(&descriptor, nullptr, 0, r->Value, r->ValueSize);
        }
    }
    // Both branches meet here without an early return, so the reference from VoicePropertySet is
    // always given back.
    props->Release();
    return status;
}

NTSTATUS CMiniportWaveStreamRender::Buffer3DProperty(PPCPROPERTY_REQUEST Request) {
    return Stream3D(Request, DSPROPSETID_Voice3DBuffer);
}

NTSTATUS CMiniportWaveStreamRender::Listener3DProperty(PPCPROPERTY_REQUEST Request) {
    return Stream3D(Request, DSPROPSETID_Voice3DListener);
}

NTSTATUS CMiniportWaveStreamRender::EnvironmentProperty(PPCPROPERTY_REQUEST r) {
    namespace d = miniport_wave_stream_render_detail;
    if (!r || !r->PropertyItem || !r->PropertyItem->Set)
        return STATUS_INVALID_PARAMETER;
    // Unlike Stream3D, this does not turn 3D on: it must have been requested before, through Use3D
    // or a buffer or listener property.
    if (!m_ul3dRequested)
        return STATUS_UNSUCCESSFUL;
    const GUID& set = *r->PropertyItem->Set;
    const ULONG id = r->PropertyItem->Id;
    // The global reverb belongs to the miniport and not to the voice, so this one id is handled
    // without creating a voice. It can be set but not read.
    if (IsEqualGUID(set, KSPROPSETID_HX_Environment) && id == 6) {
        if (!d::IsSet(r->Verb))
            return STATUS_UNSUCCESSFUL;
        // A 48-byte reverb record followed by the lock word.
        if (!r->Value || r->ValueSize < kEnvironmentSetBytes)
            return STATUS_INVALID_PARAMETER;
        PUNKNOWN held = m_pMiniport ? m_pMiniport->GetGlobalReverb() : nullptr;
        IGlobalReverb* reverb = nullptr;
        // Without a reverb object the values are dropped and the request still succeeds.
        if (held &&
            SUCCEEDED(held->QueryInterface(IID_IGlobalReverb, reinterpret_cast<void**>(&reverb))) &&
            reverb) {
            I3dl2ListenerRecord record;
            ULONG lock = 0;
            RtlCopyMemory(&record, r->Value, sizeof record);
            // The lock word begins right behind the record, at byte 48 of the value.
            RtlCopyMemory(&lock, static_cast<const BYTE*>(r->Value) + sizeof record, sizeof lock);
            reverb->SetGlobalReverb(&record, lock ? 3 : 2);
            reverb->Release();
        }
        return STATUS_SUCCESS;
    }
    // Every other set and id goes to the voice as it is, under the caller's own set.
    IDsDriverPropertySet* props = VoicePropertySet();
    if (!props)
        return STATUS_UNSUCCESSFUL;
    const DSPROPERTY descriptor = d::Descriptor(r, set);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (d::IsSet(r->Verb)) {
        status = props->Set(&descriptor, nullptr, 0, r->Value, r->ValueSize);
    } else if (d::IsGet(r->Verb)) {
        ULONG returned = 0;
        status = props->Get(&descriptor, nullptr, 0, r->Value, r->ValueSize, &returned);
        r->ValueSize = returned;
    }
    props->Release();
    return status;
}

// Reports which verbs a property takes. Stream3D sends its support queries here too, so the sets
// are those of the buffer, the listener and the environment.
NTSTATUS CMiniportWaveStreamRender::EnvironmentSupport(PPCPROPERTY_REQUEST r) {
    if (!r || !r->PropertyItem || !r->PropertyItem->Set)
        return STATUS_INVALID_PARAMETER;
    ULONG flags = 0;
    // While 3D is not requested the flags stay 0. The query still succeeds if there is room for an
    // answer, and says that nothing is supported.
    if (m_ul3dRequested) {
        const GUID& set = *r->PropertyItem->Set;
        const ULONG id = r->PropertyItem->Id;
        if (IsEqualGUID(set, KSPROPSETID_HX_Environment) && id == 6) {
            flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_SET;
        } else {
            flags = KSPROPERTY_TYPE_BASICSUPPORT;
            // If the voice has no property set, basic support alone is reported.
            if (IDsDriverPropertySet* props = VoicePropertySet()) {
                // Starts at 0, so a query that leaves it unset adds neither GET nor SET.
                ULONG support = 0;
                props->QuerySupport(set, id, &support);
                props->Release();
                if (support & kPropertySupportGet)
                    flags |= KSPROPERTY_TYPE_GET;
                if (support & kPropertySupportSet)
                    flags |= KSPROPERTY_TYPE_SET;
            }
        }
    }
    // The larger answer is tried first. A buffer of 40 bytes or more gets the full description,
    // one of 4 to 39 bytes just the flags word, and a smaller or missing one fails.
    if (r->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION) && r->Value) {
        KSPROPERTY_DESCRIPTION description = {};
        description.AccessFlags = flags;
        description.DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
        description.PropTypeSet.Id = 11;
        description.PropTypeSet.Flags = 0;
        RtlCopyMemory(r->Value, &description, sizeof description);
        r->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_SUCCESS;
    }
    if (r->ValueSize >= sizeof(ULONG) && r->Value) {
        RtlCopyMemory(r->Value, &flags, sizeof flags);
        r->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// --- IWaveSource
// -----------------------------------------------------------------------------------

void CMiniportWaveStreamRender::ReadFrames(PVOID Destination, ULONG Frames) {
    auto* out = static_cast<BYTE*>(Destination);
    if (!out)
        return;
    // The voice counts in frames and the buffer in bytes: 120 frames of 4 bytes are 480 bytes.
    const ULONG bytes = Frames * m_Format.Format.nBlockAlign;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // The size set by SetBufferSize wins; until one is set, the whole allocation is used.
    const ULONG size = m_ulBufferSize ? m_ulBufferSize : m_ulAllocatedSize;
    if (!m_pBuffer || size == 0) {
        KeReleaseSpinLock(&m_Lock, irql);
        // The voice gets its full count even without a buffer. The fill touches only the
        // destination, so the lock is released before it.
        RtlFillMemory(out, bytes, SilenceByte());
        return;
    }
    // Wrapped at the size PortCls uses, which may be below the allocated one.
    ULONG position = m_ulPosition % size;
    ULONG left = bytes;
    while (left) {
        // Each piece ends at the buffer's end at the latest. With size 9000, position 8800 and 480
        // bytes to read, 200 come from the end and 280 from the start, which leaves position 280.
        const ULONG n = left < size - position ? left : size - position;
        RtlCopyMemory(out, m_pBuffer + position, n);
        out += n;
        left -= n;
        position = (position + n) % size;
    }
    m_ulPosition = position;
    m_ulBytesRead += bytes;
    m_ullLastReadTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_Lock, irql);
}

HRESULT CMiniportWaveStreamRender::AttachControl(IUnknown* Control) {
    if (Control) {
        // The new reference is taken before the old one is released, so attaching the object
        // already held cannot destroy it. A null control just detaches the current one.
        Control->AddRef();
        if (m_pVoiceSink)
            m_pVoiceSink->Release();
        m_pVoiceSink = Control;
    } else if (m_pVoiceSink) {
        m_pVoiceSink->Release();
        m_pVoiceSink = nullptr;
    }
    return STATUS_SUCCESS;
}
