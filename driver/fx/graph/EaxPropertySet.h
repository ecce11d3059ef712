// CEaxPropertySet: the object through which DirectSound-style property requests of an
// application reach the 3D and reverb models: the DirectSound3D listener, buffer and speaker
// configuration sets, the voice-manager set, EAX 1.0 reverb and buffer reverb, EAX 2.0 listener
// and buffer, and one private set. Every voice embeds one; it holds no audio state of its own
// and translates each request into calls on the filter, the voice, the listener records and the
// reverb objects.
//
// Requests come from applications: every length is checked before anything is read or
// written, a short buffer answers E_INVALIDARG with a returned count of 0, and a value that the
// models refuse answers E_INVALIDARG.
#pragma once

#include <unknwn.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDsDriverPropertySet.h"

class IStreamManager;
class CVoiceBase;

DEFINE_GUIDSTRUCT_HX(DSPROPSETID_DirectSoundSpeakerConfig, "6D047B42-7AF9-11D0-9294-444553540000");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_VoiceManager, "62A69BAE-DF9D-11D1-99A6-00C04FC99D46");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_EAX_ReverbProperties, "4A4E6FC1-C341-11D1-B73A-444553540000");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_EAXBUFFER_ReverbProperties,
                     "4A4E6FC0-C341-11D1-B73A-444553540000");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_EAX20_ListenerProperties, "0306A6A8-B224-11D2-99E5-0000E8D8C722");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_EAX20_BufferProperties, "0306A6A7-B224-11D2-99E5-0000E8D8C722");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_PrivateEngine, "24A4A6C0-900D-11D1-B9D1-D9D09BDE7E20");

// Size of the engine-information record of the private set.
constexpr ULONG kEngineInfoSize = 84;

class CEaxPropertySet : public IDsDriverPropertySet {
public:
    // `outer` answers QueryInterface, AddRef and Release (the voice's unknown).
    CEaxPropertySet(IStreamManager* filter, CFilterUnknown* outer);
    virtual ~CEaxPropertySet() = default;

    CEaxPropertySet(const CEaxPropertySet&) = delete;
    CEaxPropertySet& operator=(const CEaxPropertySet&) = delete;

    // For a set made on its own (a voice's set is part of the voice).
    // Destroys the object and, with bit 0 of flags, frees it; returns the object.
    void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Get(const DSPROPERTY* property, PVOID params, ULONG paramsLength, PVOID data,
                ULONG dataLength, ULONG* returned) override;
    HRESULT Set(const DSPROPERTY* property, PVOID params, ULONG paramsLength, PVOID data,
                ULONG dataLength) override;
    HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) override;

    // Binds the target voice (the voice's initialisation).
    void Attach(CVoiceBase* voice) { m_pVoice = voice; }
    // The filter is gone; every request answers E_FAIL.
    void OrphanFromFilter() { m_pFilter = nullptr; }
    CVoiceBase* Voice() const { return m_pVoice; }

private:
    // Base layer: the DS3D listener and speaker-configuration sets. `matched` tells whether
    // the request's set is one of them.
    HRESULT BaseGet(const DSPROPERTY& p, BYTE* data, ULONG length, ULONG* returned, bool* matched);
    HRESULT BaseSet(const DSPROPERTY& p, const BYTE* data, ULONG length, bool* matched);
    // The other sets.
    HRESULT FullGet(const DSPROPERTY& p, BYTE* data, ULONG length, ULONG* returned);
    HRESULT FullSet(const DSPROPERTY& p, const BYTE* data, ULONG length);

    HRESULT GetBuffer3d(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetBuffer3d(const DSPROPERTY& p, const BYTE* data, ULONG length);
    HRESULT GetEax2Listener(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetEax2Listener(const DSPROPERTY& p, const BYTE* data, ULONG length);
    HRESULT GetEax2Buffer(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetEax2Buffer(const DSPROPERTY& p, const BYTE* data, ULONG length);
    HRESULT GetEax1Reverb(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetEax1Reverb(const DSPROPERTY& p, const BYTE* data, ULONG length);
    HRESULT GetEax1Buffer(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetEax1Buffer(const DSPROPERTY& p, const BYTE* data, ULONG length);
    HRESULT GetVoiceManager(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetVoiceManager(ULONG id, const BYTE* data, ULONG length);
    HRESULT GetPrivate(ULONG id, BYTE* data, ULONG length, ULONG* returned);
    HRESULT SetPrivate(ULONG id, const BYTE* data, ULONG length);

    IStreamManager* m_pFilter;
    CFilterUnknown* m_pOuter;
    CVoiceBase* m_pVoice = nullptr;
};
