/*
 * Serves property requests by turning a set GUID, an id and a raw byte buffer into typed calls on
 * the filter, the voice, the listener records and the reverb objects. Get and Set check the
 * pointers and the binding, offer the request to BaseGet or BaseSet, and go on to FullGet or
 * FullSet only when the base layer did not claim the set. The second layer picks one handler per
 * set, and that handler checks ids and lengths before it touches the buffer. A Set runs wholly
 * between BeginGraphChange and EndGraphChange on the filter. Attach has to bind a voice first, and
 * both calls fail once the filter pointer is cleared. QuerySupport is separate: it reports from
 * its own id ranges which operations a property has.
 */
#include "driver/fx/graph/EaxPropertySet.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"

namespace {

// Listener and buffer ids of the DirectSound3D sets.
enum : ULONG {
    // The ids from kListenerAll to kListenerBatch have to stay contiguous from 0: BaseSet uses the
    // id as an index into its size table, and both it and QuerySupport test the range with a
    // single comparison against kListenerBatch.
    kListenerAll = 0,
    kListenerPosition = 1,
    kListenerVelocity = 2,
    kListenerOrientation = 3,
    kListenerDistanceFactor = 4,
    kListenerRolloffFactor = 5,
    kListenerDopplerFactor = 6,
    kListenerBatch = 7,
    kListenerAllocation = 8,
};
enum : ULONG {
    // These also run without gaps from 0, since SetBuffer3d indexes its nine-entry size table with
    // the id after comparing it with kBufferMode only.
    kBufferAll = 0,
    kBufferPosition = 1,
    kBufferVelocity = 2,
    kBufferConeAngles = 3,
    kBufferConeOrientation = 4,
    kBufferConeOutsideVolume = 5,
    kBufferMinDistance = 6,
    kBufferMaxDistance = 7,
    kBufferMode = 8,
};

// DirectSound counts volume in hundredths of a decibel, so this floor is -100 dB. SetBuffer3d
// applies it both to the single property and to the same field inside the whole record.
constexpr LONG kMinConeOutsideVolume = -10000;

// A GET answer: the value when the buffer holds it, else E_INVALIDARG with count 0.
HRESULT Answer(BYTE* data, ULONG length, ULONG* returned, const void* value, ULONG size) {
    // A buffer longer than the value is accepted and only the first size bytes are written. On
    // refusal the count is left alone, which works because Get has already set it to 0.
    if (length < size || (size && !data)) {
        return E_INVALIDARG;
    }
    std::memcpy(data, value, size);
    *returned = size;
    return S_OK;
}

// The caller's bytes carry no alignment or type guarantee, so the value is copied out instead of
// being read through a cast pointer. There is no length check here: at least sizeof(T) bytes must
// have been verified by the caller.
template <class T>
T Read(const BYTE* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return v;
}

// Rejects NaN as well as both infinities. It reads 4 * count bytes, so a count of 3 needs 12 bytes
// that the caller has already checked.
bool FiniteFloats(const BYTE* data, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (!std::isfinite(Read<FLOAT>(data + 4 * i))) {
            return false;
        }
    }
    return true;
}

bool SameSet(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b);
}

}  // namespace

// The voice pointer stays null until Attach is called, and up to then Get and Set answer E_FAIL.
CEaxPropertySet::CEaxPropertySet(IStreamManager* filter, CFilterUnknown* outer)
    : m_pFilter(filter), m_pOuter(outer) {}

// With an outer object the whole identity question is delegated to it, including the handling of
// ppv. Without one no interface is offered, and the output pointer is cleared before the failure
// is returned.
HRESULT CEaxPropertySet::QueryInterface(REFIID riid, void** ppv) {
    if (m_pOuter) {
        return m_pOuter->QueryInterface(riid, ppv);
    }
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// No count is kept here. The lifetime is that of the outer object, and the constant 1 returned
// without one has no effect on when this object is destroyed.
ULONG CEaxPropertySet::AddRef() {
    return m_pOuter ? m_pOuter->AddRef() : 1;
}

ULONG CEaxPropertySet::Release() {
    return m_pOuter ? m_pOuter->Release() : 1;
}

// --- GET ---------------------------------------------------------------------------------------

HRESULT CEaxPropertySet::Get(const DSPROPERTY* property, PVOID params, ULONG paramsLength,
                             PVOID data, ULONG dataLength, ULONG* returned) {
    ULONG ignored = 0;
    // Callers may pass no count pointer. Pointing at a local instead lets the handlers write the
    // count without testing for null.
    ULONG* count = returned ? returned : &ignored;
    *count = 0;
    // A null buffer is allowed when its length is 0, because some requests carry no data, such as
    // id 0 of the EAX 2.0 sets. With a nonzero length the pointer is certain to be non-null from
    // here on.
    if (!property || (dataLength && !data)) {
        return E_INVALIDARG;
    }
    if (!m_pFilter || !m_pVoice) {
        return E_FAIL;
    }
    BYTE* out = static_cast<BYTE*>(data);
    bool matched = false;
    // The matched flag, not the result code, decides whether FullGet is tried. BaseGet also
    // returns E_NOTIMPL for an unknown id of a set it owns, and that answer has to be final.
    const HRESULT hr = BaseGet(*property, out, dataLength, count, &matched);
    if (matched) {
        // The base layer's own answer: a missing listener is E_FAIL, not E_NOTIMPL.
        if (FAILED(hr)) {
            *count = 0;
        }
        return hr;
    }
    const HRESULT full = FullGet(*property, out, dataLength, count);
    if (FAILED(full)) {
        *count = 0;
    }
    return full;
}

HRESULT CEaxPropertySet::BaseGet(const DSPROPERTY& p, BYTE* data, ULONG length, ULONG* returned,
                                 bool* matched) {
    if (SameSet(p.Set, DSPROPSETID_DirectSoundSpeakerConfig)) {
        *matched = true;
        if (p.Id != 0) {
            return E_NOTIMPL;
        }
        // The same word is also readable as id 9 of the private set, so both routes report one
        // setting.
        const ULONG word = m_pFilter->SpeakerWordInForce();
        return Answer(data, length, returned, &word, sizeof(word));
    }
    if (!SameSet(p.Set, DSPROPSETID_Voice3DListener)) {
        return E_NOTIMPL;
    }
    *matched = true;
    // InstanceId selects which listener record is read. It takes no part in the choice of set or
    // property.
    C3dListenerParams* listener = m_pFilter->FindPositionSource(p.InstanceId);
    if (!listener) {
        return E_FAIL;
    }
    const DS3DLISTENER& r = listener->Requested();
    switch (p.Id) {
        case kListenerAll:
            return Answer(data, length, returned, &r, sizeof(r));
        case kListenerPosition:
            return Answer(data, length, returned, &r.vPosition, sizeof(D3DVECTOR));
        case kListenerVelocity:
            return Answer(data, length, returned, &r.vVelocity, sizeof(D3DVECTOR));
        case kListenerOrientation: {
            // Front and top travel as one 24-byte block with front first, the same order in which
            // BaseSet reads them back.
            D3DVECTOR both[2] = {r.vOrientFront, r.vOrientTop};
            return Answer(data, length, returned, both, sizeof(both));
        }
        case kListenerDistanceFactor:
            return Answer(data, length, returned, &r.flDistanceFactor, 4);
        case kListenerRolloffFactor:
            return Answer(data, length, returned, &r.flRolloffFactor, 4);
        case kListenerDopplerFactor:
            return Answer(data, length, returned, &r.flDopplerFactor, 4);
        case kListenerBatch: {
            // The flag is normalised to a 32-bit 0 or 1, so the caller gets a full word whatever
            // type IsDeferred returns.
            const ULONG deferred = listener->IsDeferred() ? 1 : 0;
            return Answer(data, length, returned, &deferred, 4);
        }
        default:
            return E_NOTIMPL;
    }
}

// Reached only for sets the base layer did not claim. The comparisons are exclusive, as each GUID
// names one set, and an unknown set ends in E_NOTIMPL.
HRESULT CEaxPropertySet::FullGet(const DSPROPERTY& p, BYTE* data, ULONG length, ULONG* returned) {
    if (SameSet(p.Set, DSPROPSETID_Voice3DBuffer)) {
        return GetBuffer3d(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX20_ListenerProperties)) {
        return GetEax2Listener(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX20_BufferProperties)) {
        return GetEax2Buffer(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX_ReverbProperties)) {
        return GetEax1Reverb(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_EAXBUFFER_ReverbProperties)) {
        return GetEax1Buffer(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_VoiceManager)) {
        return GetVoiceManager(p.Id, data, length, returned);
    }
    if (SameSet(p.Set, DSPROPSETID_PrivateEngine)) {
        return GetPrivate(p.Id, data, length, returned);
    }
    return E_NOTIMPL;
}

HRESULT CEaxPropertySet::GetBuffer3d(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    // The answers come from the voice's requested record, so this path depends only on the bound
    // voice and not on InstanceId.
    const DS3DBUFFER& r = m_pVoice->Buffer3d().Requested();
    switch (id) {
        case kBufferAll:
            return Answer(data, length, returned, &r, sizeof(r));
        case kBufferPosition:
            return Answer(data, length, returned, &r.vPosition, sizeof(D3DVECTOR));
        case kBufferVelocity:
            return Answer(data, length, returned, &r.vVelocity, sizeof(D3DVECTOR));
        case kBufferConeAngles: {
            // Inside angle first, then outside, 8 bytes in total. SetBuffer3d reads the pair in
            // the same order.
            const ULONG angles[2] = {r.dwInsideConeAngle, r.dwOutsideConeAngle};
            return Answer(data, length, returned, angles, sizeof(angles));
        }
        case kBufferConeOrientation:
            return Answer(data, length, returned, &r.vConeOrientation, sizeof(D3DVECTOR));
        case kBufferConeOutsideVolume:
            return Answer(data, length, returned, &r.lConeOutsideVolume, 4);
        case kBufferMinDistance:
            return Answer(data, length, returned, &r.flMinDistance, 4);
        case kBufferMaxDistance:
            return Answer(data, length, returned, &r.flMaxDistance, 4);
        case kBufferMode:
            return Answer(data, length, returned, &r.dwMode, 4);
        default:
            return E_NOTIMPL;
    }
}

HRESULT CEaxPropertySet::GetEax2Listener(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    // Mode selection has to succeed before the node is looked up. Either failure is reported as an
    // unsupported property, not as E_FAIL.
    if (FAILED(m_pFilter->SelectGlobalMode8())) {
        return E_NOTIMPL;
    }
    CGlobalReverbNode* node = m_pFilter->GetGlobalReverbNode(8);
    if (!node) {
        return E_NOTIMPL;
    }
    const EAXLISTENERPROPERTIES& r = static_cast<CEax2Listener*>(node)->GetAllParameters();
    // Id 0 carries no value: it succeeds with the count still at the 0 that Get stored. The test
    // comes after the mode and node checks, so success also tells the caller that the set is being
    // served.
    if (id == 0) {
        return S_OK;
    }
    if (id == 1) {
        return Answer(data, length, returned, &r, sizeof(r));
    }
    if (id >= 2 && id <= 15) {
        // Ids 2 to 15 are the record's fields in order, each 32 bits.
        const BYTE* field = reinterpret_cast<const BYTE*>(&r) + 4 * (id - 2);
        // Id 5, for example, reads offset 4 * 3 = 12, the decay time, and id 15 reads offset 52,
        // the last word of the record. The range test above keeps the offset inside the record, so
        // a new id must not be admitted without a matching field.
        return Answer(data, length, returned, field, 4);
    }
    return E_NOTIMPL;
}

HRESULT CEaxPropertySet::GetEax2Buffer(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    if (FAILED(m_pFilter->SelectGlobalMode8())) {
        return E_NOTIMPL;
    }
    CEax2Buffer* client = m_pVoice->EaxBuffer();
    // A voice may have no reverb client, and a client whose mode is below 8 does not serve this
    // set. SetEax2Buffer applies the same test.
    if (!client || client->m_nMode < 8) {
        return E_NOTIMPL;
    }
    EAXBUFFERPROPERTIES r;
    // The client fills a local record, and single fields are then cut out of that copy.
    client->GetAllParameters(&r);
    if (id == 0) {
        return S_OK;
    }
    if (id == 1) {
        return Answer(data, length, returned, &r, sizeof(r));
    }
    if (id >= 2 && id <= 14) {
        // The offset is the id less 2, in 32-bit steps: id 2 reads offset 0, id 7 reads offset 20
        // and id 14 reads offset 48. This relies on the record being 13 consecutive 32-bit fields
        // in id order.
        const BYTE* field = reinterpret_cast<const BYTE*>(&r) + 4 * (id - 2);
        return Answer(data, length, returned, field, 4);
    }
    return E_NOTIMPL;
}

HRESULT CEaxPropertySet::GetEax1Reverb(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    if (FAILED(m_pFilter->SelectGlobalMode1())) {
        return E_NOTIMPL;
    }
    CGlobalReverbNode* node = m_pFilter->GetGlobalReverbNode(1);
    if (!node) {
        return E_NOTIMPL;
    }
    EAX_REVERBPROPERTIES r;
    node->GetAllParameters(&r);
    switch (id) {
        case 0:
            // In this older set id 0 is the whole record and the fields start at id 1. In the EAX
            // 2.0 sets id 0 carries no data and id 1 is the record.
            return Answer(data, length, returned, &r, sizeof(r));
        case 1:
            return Answer(data, length, returned, &r.environment, 4);
        case 2:
            return Answer(data, length, returned, &r.fVolume, 4);
        case 3:
            return Answer(data, length, returned, &r.fDecayTime_sec, 4);
        case 4:
            return Answer(data, length, returned, &r.fDamping, 4);
        default:
            return E_NOTIMPL;
    }
}

HRESULT CEaxPropertySet::GetEax1Buffer(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    if (FAILED(m_pFilter->SelectGlobalMode1())) {
        return E_NOTIMPL;
    }
    // Ids 0 and 1 are both valid and answer the same float, since the mix is the only value this
    // set carries.
    if (id > 1) {
        return E_NOTIMPL;
    }
    CEax2Buffer* client = m_pVoice->EaxBuffer();
    if (!client || client->m_nMode == 0) {
        return E_NOTIMPL;
    }
    const FLOAT mix = client->GetMix();
    return Answer(data, length, returned, &mix, 4);
}

HRESULT CEaxPropertySet::GetVoiceManager(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    switch (id) {
        case 0: {
            const ULONG mode = m_pFilter->VoiceManagerMode();
            // A one-byte buffer gets the mode as a byte, mirroring the one-byte form
            // SetVoiceManager accepts. The modes it lets through, 0 to 3, fit in a byte. Lengths 2
            // and 3 fall to Answer, which refuses them because it needs 4.
            if (length == 1 && data) {
                data[0] = BYTE(mode);
                *returned = 1;
                return S_OK;
            }
            return Answer(data, length, returned, &mode, 4);
        }
        case 1: {
            const ULONG priority = m_pVoice->Priority();
            return Answer(data, length, returned, &priority, 4);
        }
        case 2: {
            // Read-only: SetVoiceManager has no case for id 2, and QuerySupport reports it as get
            // only.
            const LONG state = m_pVoice->StateWord();
            return Answer(data, length, returned, &state, 4);
        }
        default:
            return E_NOTIMPL;
    }
}

HRESULT CEaxPropertySet::GetPrivate(ULONG id, BYTE* data, ULONG length, ULONG* returned) {
    switch (id) {
        case 0: {
            // The filter writes straight into the caller's buffer, without passing through Answer,
            // so the length and null checks have to happen here first. A larger buffer is
            // accepted, and the count still reports kEngineInfoSize.
            if (length < kEngineInfoSize || !data) {
                return E_INVALIDARG;
            }
            m_pFilter->GetEngineInfo(data);
            *returned = kEngineInfoSize;
            return S_OK;
        }
        case 1: {
            const ULONG value = m_pFilter->PrivateValue();
            return Answer(data, length, returned, &value, 4);
        }
        case 9: {
            const ULONG word = m_pFilter->SpeakerWordInForce();
            return Answer(data, length, returned, &word, 4);
        }
        default:
            return E_NOTIMPL;
    }
}

// --- SET ---------------------------------------------------------------------------------------

HRESULT CEaxPropertySet::Set(const DSPROPERTY* property, PVOID params, ULONG paramsLength,
                             PVOID data, ULONG dataLength) {
    if (!property || (dataLength && !data)) {
        return E_INVALIDARG;
    }
    if (!m_pFilter || !m_pVoice) {
        return E_FAIL;
    }
    const BYTE* in = static_cast<const BYTE*>(data);
    // Listener, buffer and reverb values reach the voice's panner and reverb client and the
    // reverb engines, all read by the render pass: they change between two passes.
    m_pFilter->BeginGraphChange();
    bool matched = false;
    HRESULT hr = BaseSet(*property, in, dataLength, &matched);
    if (!matched) {
        hr = FullSet(*property, in, dataLength);
    }
    // Every handler returns its error to this function instead of leaving it, so the change is
    // closed on failure as well. An early return added after BeginGraphChange would have to close
    // it too.
    m_pFilter->EndGraphChange();
    return hr;
}

HRESULT CEaxPropertySet::BaseSet(const DSPROPERTY& p, const BYTE* data, ULONG length,
                                 bool* matched) {
    if (SameSet(p.Set, DSPROPSETID_DirectSoundSpeakerConfig)) {
        *matched = true;
        if (p.Id != 0) {
            return E_NOTIMPL;
        }
        if (length < 4) {
            return E_INVALIDARG;
        }
        // The filter's own result goes back unchanged, whereas most other setters turn a refusal
        // into E_INVALIDARG.
        return m_pFilter->SetOutputFormat(Read<ULONG>(data));
    }
    if (!SameSet(p.Set, DSPROPSETID_Voice3DListener)) {
        return E_NOTIMPL;
    }
    *matched = true;
    // Handled before the lookup below, because adding a listener must work while no record exists
    // for this InstanceId.
    if (p.Id == kListenerAllocation) {
        if (length < 4) {
            return E_INVALIDARG;
        }
        // A nonzero word adds a listener for the instance and zero removes it. The filter reports
        // success as a nonzero value, which is translated to an HRESULT here.
        const ULONG ok = Read<ULONG>(data) ? m_pFilter->AddPositionSource(p.InstanceId)
                                           : m_pFilter->RemovePositionSource(p.InstanceId);
        return ok ? S_OK : E_FAIL;
    }
    // This bound also protects the lookup in kSize, whose last index is 7.
    if (p.Id > kListenerBatch) {
        return E_NOTIMPL;
    }
    C3dListenerParams* listener = m_pFilter->FindPositionSource(p.InstanceId);
    if (!listener) {
        return E_FAIL;
    }
    // Minimum byte counts indexed by property id: a vector is 3 * 4 = 12 bytes, the orientation
    // pair is 24 and the scalars are 4. Bytes beyond the minimum are ignored, unlike in the EAX
    // handlers, which demand an exact length.
    static const ULONG kSize[8] = {sizeof(DS3DLISTENER), 12, 12, 24, 4, 4, 4, 4};
    if (length < kSize[p.Id]) {
        return E_INVALIDARG;
    }
    HRESULT hr;
    switch (p.Id) {
        case kListenerAll: {
            DS3DLISTENER r;
            std::memcpy(&r, data, sizeof(r));
            hr = listener->SetAllParameters(&r);
            break;
        }
        case kListenerPosition:
            hr = listener->SetPosition(Read<FLOAT>(data), Read<FLOAT>(data + 4),
                                       Read<FLOAT>(data + 8));
            break;
        case kListenerVelocity:
            hr = listener->SetVelocity(Read<FLOAT>(data), Read<FLOAT>(data + 4),
                                       Read<FLOAT>(data + 8));
            break;
        case kListenerOrientation:
            // Bytes 0 to 11 hold the front vector and bytes 12 to 23 the top vector.
            hr = listener->SetOrientation(Read<FLOAT>(data), Read<FLOAT>(data + 4),
                                          Read<FLOAT>(data + 8), Read<FLOAT>(data + 12),
                                          Read<FLOAT>(data + 16), Read<FLOAT>(data + 20));
            break;
        case kListenerDistanceFactor:
            hr = listener->SetDistanceFactor(Read<FLOAT>(data));
            break;
        case kListenerRolloffFactor:
            hr = listener->SetRolloffFactor(Read<FLOAT>(data));
            break;
        case kListenerDopplerFactor:
            hr = listener->SetDopplerFactor(Read<FLOAT>(data));
            break;
        default:  // batch: records the deferred flag, committing when it is cleared
            // Returns directly because SetBatch does its own committing. The other cases leave the
            // switch and share the failure test and the commit below.
            listener->SetBatch(Read<ULONG>(data));
            return S_OK;
    }
    // Whatever code the listener gives, the application sees E_INVALIDARG, and CommitDeferred is
    // not reached for a refused value.
    if (FAILED(hr)) {
        return E_INVALIDARG;
    }
    listener->CommitDeferred();
    return S_OK;
}

// Handlers that update position sources get the whole request, because they need InstanceId. The
// voice-manager and private sets need only the id.
HRESULT CEaxPropertySet::FullSet(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (SameSet(p.Set, DSPROPSETID_Voice3DBuffer)) {
        return SetBuffer3d(p, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX20_ListenerProperties)) {
        return SetEax2Listener(p, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX20_BufferProperties)) {
        return SetEax2Buffer(p, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_EAX_ReverbProperties)) {
        return SetEax1Reverb(p, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_EAXBUFFER_ReverbProperties)) {
        return SetEax1Buffer(p, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_VoiceManager)) {
        return SetVoiceManager(p.Id, data, length);
    }
    if (SameSet(p.Set, DSPROPSETID_PrivateEngine)) {
        return SetPrivate(p.Id, data, length);
    }
    return E_NOTIMPL;
}

HRESULT CEaxPropertySet::SetBuffer3d(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (p.Id > kBufferMode) {
        return E_NOTIMPL;
    }
    // Minimum lengths indexed by id. The cone angles need 8 bytes for two words, and the cone
    // orientation needs 12 for one vector.
    static const ULONG kSize[9] = {sizeof(DS3DBUFFER), 12, 12, 8, 12, 4, 4, 4, 4};
    if (length < kSize[p.Id]) {
        return E_INVALIDARG;
    }
    C3dBufferParams& b = m_pVoice->Buffer3d();
    HRESULT hr;
    switch (p.Id) {
        case kBufferAll: {
            DS3DBUFFER r;
            std::memcpy(&r, data, sizeof(r));
            // The volume is tested before the record is handed over, so a value such as -10001
            // rejects the whole record and none of its other fields are stored.
            hr = r.lConeOutsideVolume < kMinConeOutsideVolume ? E_INVALIDARG
                                                              : b.SetAllParameters(&r);
            break;
        }
        case kBufferPosition:
            hr = b.SetPosition(Read<FLOAT>(data), Read<FLOAT>(data + 4), Read<FLOAT>(data + 8));
            break;
        case kBufferVelocity:
            hr = b.SetVelocity(Read<FLOAT>(data), Read<FLOAT>(data + 4), Read<FLOAT>(data + 8));
            break;
        case kBufferConeAngles:
            hr = b.SetConeAngles(Read<ULONG>(data), Read<ULONG>(data + 4));
            break;
        case kBufferConeOrientation:
            hr = b.SetConeOrientation(Read<FLOAT>(data), Read<FLOAT>(data + 4),
                                      Read<FLOAT>(data + 8));
            break;
        case kBufferConeOutsideVolume: {
            const LONG volume = Read<LONG>(data);
            hr = volume < kMinConeOutsideVolume ? E_INVALIDARG : b.SetConeOutsideVolume(volume);
            break;
        }
        case kBufferMinDistance:
            hr = b.SetMinDistance(Read<FLOAT>(data));
            break;
        case kBufferMaxDistance:
            hr = b.SetMaxDistance(Read<FLOAT>(data));
            break;
        // Only kBufferMode can arrive here, since larger ids were turned away above.
        default:
            hr = b.SetMode(Read<ULONG>(data));
            break;
    }
    if (FAILED(hr)) {
        return E_INVALIDARG;
    }
    // Runs after a successful store only, and uses InstanceId to choose the position source
    // applied to this voice.
    m_pVoice->ApplyPositionSource(p.InstanceId);
    return S_OK;
}

HRESULT CEaxPropertySet::SetEax2Listener(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (FAILED(m_pFilter->SelectGlobalMode8())) {
        return E_NOTIMPL;
    }
    CEax2Listener* listener = static_cast<CEax2Listener*>(m_pFilter->GetGlobalReverbNode(8));
    if (!listener) {
        return E_NOTIMPL;
    }
    // The request id packs two things: the property number in the low 16 bits and the deferred
    // flag above them. An id of kEaxDeferred | 5 therefore becomes property 5, stored but not
    // committed. Range and length tests must use the stripped number.
    const ULONG id = p.Id & 0xFFFF;
    const bool deferred = (p.Id & kEaxDeferred) != 0;
    if (id > 15) {
        return E_NOTIMPL;
    }
    // Lengths must match exactly: the full record for id 1 and one 32-bit word for ids 2 to 15. Id
    // 0 has no length rule because its data is never read.
    if ((id == 1 && length != sizeof(EAXLISTENERPROPERTIES)) || (id >= 2 && length != 4)) {
        return E_INVALIDARG;
    }
    // Float fields in record order: rolloff, decay time, decay HF ratio, reflections delay,
    // reverb delay, size, diffusion, air absorption.
    static const bool kFloat[16] = {false, false, false, false, true, true, true, false,
                                    true,  false, true,  false, true, true, true, false};
    if (id == 1) {
        // These are word positions in the record, each equal to the property id less 2: position 3
        // is id 5, the decay time. The list has to agree with kFloat above. Every float is tested
        // before anything is stored, so one NaN leaves all the settings as they were.
        static const ULONG kFloatAt[] = {2, 3, 4, 6, 8, 10, 11, 12};
        for (ULONG at : kFloatAt) {
            if (!std::isfinite(Read<FLOAT>(data + 4 * at))) {
                return E_INVALIDARG;
            }
        }
        EAXLISTENERPROPERTIES r;
        std::memcpy(&r, data, sizeof(r));
        listener->SetAllParameters(&r);
    } else if (id >= 2) {
        if (kFloat[id] && !FiniteFloats(data, 1)) {
            return E_INVALIDARG;
        }
        // The same four bytes are read both as an integer and as a float, and each case uses the
        // reading that fits its field. The float is meaningless for integer fields, which is why
        // the finite test depends on kFloat.
        const LONG l = Read<LONG>(data);
        const FLOAT f = Read<FLOAT>(data);
        switch (id) {
            case 2:
                listener->SetRoom(l);
                break;
            case 3:
                listener->SetRoomHF(l);
                break;
            case 4:
                listener->SetRoomRolloffFactor(f);
                break;
            case 5:
                listener->SetDecayTime(f);
                break;
            case 6:
                listener->SetDecayHFRatio(f);
                break;
            case 7:
                listener->SetReflections(l);
                break;
            case 8:
                listener->SetReflectionsDelay(f);
                break;
            case 9:
                listener->SetReverb(l);
                break;
            case 10:
                listener->SetReverbDelay(f);
                break;
            case 11:
                listener->SetEnvironment(ULONG(l));
                break;
            case 12:
                listener->SetEnvironmentSize(f);
                break;
            case 13:
                listener->SetEnvironmentDiffusion(f);
                break;
            case 14:
                listener->SetAirAbsorptionHF(f);
                break;
            // Only id 15, the flags word, is left for this case.
            default:
                listener->SetFlags(ULONG(l));
                break;
        }
    }
    // A deferred request ends after storing, so its values wait for a later request without the
    // flag. Id 0 without the flag stores nothing yet still gets here, which makes it a plain
    // commit of everything pending. The order is commit, refresh the position sources, then apply.
    if (!deferred) {
        listener->CommitDeferredSettings();
        m_pFilter->UpdatePositionSources(p.InstanceId);
        listener->Apply();
    }
    return S_OK;
}

HRESULT CEaxPropertySet::SetEax2Buffer(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (FAILED(m_pFilter->SelectGlobalMode8())) {
        return E_NOTIMPL;
    }
    CEax2Buffer* client = m_pVoice->EaxBuffer();
    if (!client || client->m_nMode < 8) {
        return E_NOTIMPL;
    }
    const ULONG id = p.Id & 0xFFFF;
    const bool deferred = (p.Id & kEaxDeferred) != 0;
    if (id > 14) {
        return E_NOTIMPL;
    }
    // As for the listener, id 1 must be exactly the record and ids 2 to 14 exactly one word, while
    // id 0 reads no data.
    if ((id == 1 && length != sizeof(EAXBUFFERPROPERTIES)) || (id >= 2 && length != 4)) {
        return E_INVALIDARG;
    }
    // Id 0 leaves this at S_OK and goes on to the commit below, so it serves as a request to
    // commit without a new value.
    HRESULT hr = S_OK;
    if (id == 1) {
        EAXBUFFERPROPERTIES r;
        std::memcpy(&r, data, sizeof(r));
        hr = client->SetAllParameters(&r);
    } else if (id >= 2) {
        const LONG l = Read<LONG>(data);
        const FLOAT f = Read<FLOAT>(data);
        switch (id) {
            case 2:
                hr = client->SetDirect(l);
                break;
            case 3:
                hr = client->SetDirectHF(l);
                break;
            case 4:
                hr = client->SetRoom(l);
                break;
            case 5:
                hr = client->SetRoomHF(l);
                break;
            case 6:
                hr = client->SetRoomRolloffFactor(f);
                break;
            case 7:
                hr = client->SetObstruction(l);
                break;
            case 8:
                hr = client->SetObstructionLFRatio(f);
                break;
            case 9:
                hr = client->SetOcclusion(l);
                break;
            case 10:
                hr = client->SetOcclusionLFRatio(f);
                break;
            case 11:
                hr = client->SetOcclusionRoomRatio(f);
                break;
            case 12:
                hr = client->SetOutsideVolumeHF(l);
                break;
            case 13:
                hr = client->SetAirAbsorptionFactor(f);
                break;
            // Only id 14, the flags word, remains here.
            default:
                hr = client->SetFlags(ULONG(l));
                break;
        }
    }
    // A refused value is the caller's to know about; what was stored before it stays pending.
    if (FAILED(hr)) {
        return E_INVALIDARG;
    }
    // The deferred flag holds back only the commit. The position source below is applied to the
    // voice in both cases.
    if (!deferred) {
        client->Commit();
    }
    m_pVoice->ApplyPositionSource(p.InstanceId);
    return S_OK;
}

HRESULT CEaxPropertySet::SetEax1Reverb(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (FAILED(m_pFilter->SelectGlobalMode1())) {
        return E_NOTIMPL;
    }
    CGlobalReverbNode* node = m_pFilter->GetGlobalReverbNode(1);
    if (!node) {
        return E_NOTIMPL;
    }
    if (p.Id > 4) {
        return E_NOTIMPL;
    }
    // Id 0 takes the complete record and ids 1 to 4 take one 32-bit word each. Both lengths are
    // exact, so the reads below stay inside the buffer.
    if ((p.Id == 0 && length != sizeof(EAX_REVERBPROPERTIES)) || (p.Id >= 1 && length != 4)) {
        return E_INVALIDARG;
    }
    switch (p.Id) {
        case 0: {
            // The record starts with the 32-bit environment number, which is skipped, and the
            // three floats after it (volume, decay time and damping) are tested together. They
            // occupy bytes 4 to 15.
            if (!FiniteFloats(data + 4, 3)) {
                return E_INVALIDARG;
            }
            EAX_REVERBPROPERTIES r;
            std::memcpy(&r, data, sizeof(r));
            node->SetAllParameters(&r);
            break;
        }
        case 1:
            node->SetEnvironment(Read<ULONG>(data));
            break;
        // Ids 2, 3 and 4 share this case because each is a single float needing the same finite
        // test before it is stored.
        default: {
            if (!FiniteFloats(data, 1)) {
                return E_INVALIDARG;
            }
            const FLOAT f = Read<FLOAT>(data);
            if (p.Id == 2) {
                node->SetVolume(f);
            } else if (p.Id == 3) {
                node->SetDecayTime(f);
            } else {
                node->SetDamping(f);
            }
            break;
        }
    }
    // The qualified name calls the CEax1Reverb version of Apply directly, without virtual
    // dispatch. This set has no deferred form, so every accepted value is applied at once.
    node->CEax1Reverb::Apply();
    m_pFilter->UpdatePositionSources(p.InstanceId);
    return S_OK;
}

HRESULT CEaxPropertySet::SetEax1Buffer(const DSPROPERTY& p, const BYTE* data, ULONG length) {
    if (FAILED(m_pFilter->SelectGlobalMode1())) {
        return E_NOTIMPL;
    }
    if (p.Id > 1) {
        return E_NOTIMPL;
    }
    if (length != 4) {
        return E_INVALIDARG;
    }
    CEax2Buffer* client = m_pVoice->EaxBuffer();
    if (!client) {
        return E_NOTIMPL;
    }
    // Ids 0 and 1 both end here, as the whole record is this one float. If the client refuses the
    // mix, the position source is not applied again.
    if (FAILED(client->SetMix(Read<FLOAT>(data)))) {
        return E_INVALIDARG;
    }
    m_pVoice->ApplyPositionSource(p.InstanceId);
    return S_OK;
}

HRESULT CEaxPropertySet::SetVoiceManager(ULONG id, const BYTE* data, ULONG length) {
    switch (id) {
        case 0: {
            // One byte or one 32-bit word; anything else (an empty buffer too) is refused.
            if (length != 1 && length != 4) {
                return E_INVALIDARG;
            }
            // The length test above excludes 0, and Set has rejected a null pointer with a nonzero
            // length, so data[0] can be read. A single byte 2 and a 32-bit word 2 select the same
            // mode.
            const ULONG mode = length == 1 ? data[0] : Read<ULONG>(data);
            if (mode > 3) {
                return E_INVALIDARG;
            }
            // One request drives two filter settings, which are kept equal here. Only the first is
            // read back by GetVoiceManager.
            m_pFilter->SetVoiceManagerMode(mode);
            m_pFilter->SetVoiceStealMode(mode);
            return S_OK;
        }
        case 1:
            if (length != 4) {
                return E_INVALIDARG;
            }
            m_pVoice->SetPriority(Read<ULONG>(data));
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

HRESULT CEaxPropertySet::SetPrivate(ULONG id, const BYTE* data, ULONG length) {
    switch (id) {
        case 0:
            // The length must be exactly kEngineInfoSize, whereas reading id 0 accepts a larger
            // buffer. The filter receives a bare pointer without a length, so this test is what
            // guarantees the size.
            if (length != kEngineInfoSize) {
                return E_INVALIDARG;
            }
            m_pFilter->SetQueryKey(data);
            return S_OK;
        case 1:
            if (length != 4) {
                return E_INVALIDARG;
            }
            m_pFilter->SetPrivateValue(Read<ULONG>(data));
            return S_OK;
        case 9:
            if (length != 4) {
                return E_INVALIDARG;
            }
            // Has the same effect as the speaker-configuration set, but requires exactly 4 bytes
            // where BaseSet accepts 4 or more.
            return m_pFilter->SetOutputFormat(Read<ULONG>(data));
        default:
            return E_NOTIMPL;
    }
}

// --- QuerySupport ------------------------------------------------------------------------------

HRESULT CEaxPropertySet::QuerySupport(REFGUID set, ULONG id, ULONG* support) {
    if (!support) {
        return E_INVALIDARG;
    }
    const ULONG both = kPropertySupportGet | kPropertySupportSet;
    ULONG answer = 0;
    if (SameSet(set, DSPROPSETID_Voice3DListener)) {
        // Allocation is the one listener property that can be set but not read, in line with
        // BaseGet, which has no case for it.
        answer = id <= kListenerBatch ? both : id == kListenerAllocation ? kPropertySupportSet : 0;
    } else if (SameSet(set, DSPROPSETID_DirectSoundSpeakerConfig)) {
        answer = id == 0 ? both : 0;
    } else if (SameSet(set, DSPROPSETID_Voice3DBuffer)) {
        answer = id <= kBufferMode ? both : 0;
    } else if (SameSet(set, DSPROPSETID_EAX20_ListenerProperties) ||
               SameSet(set, DSPROPSETID_EAX20_BufferProperties) ||
               SameSet(set, DSPROPSETID_EAX_ReverbProperties) ||
               SameSet(set, DSPROPSETID_EAXBUFFER_ReverbProperties)) {
        // Highest id of the set. The starting value 1 stands for the EAX 1.0 buffer set, which
        // none of the branches below names, so another set added to this group would inherit it
        // unless given its own branch.
        ULONG last = 1;
        if (SameSet(set, DSPROPSETID_EAX20_ListenerProperties)) {
            last = 15;
        } else if (SameSet(set, DSPROPSETID_EAX20_BufferProperties)) {
            last = 14;
        } else if (SameSet(set, DSPROPSETID_EAX_ReverbProperties)) {
            last = 4;
        }
        // Served only once the effect chain exists; the deferred bit is no id.
        answer = m_pFilter && m_pFilter->MasterNode() && id <= last ? both : 0;
    } else if (SameSet(set, DSPROPSETID_PrivateEngine)) {
        answer = (id == 0 || id == 1 || id == 5 || id == 9) ? both
                 : id == 2                                  ? kPropertySupportSet
                 : id == 3                                  ? kPropertySupportGet
                                                            : 0;
    } else if (SameSet(set, DSPROPSETID_VoiceManager)) {
        // Mode and priority work both ways, while the state word at id 2 can only be read.
        answer = id <= 1 ? both : id == 2 ? kPropertySupportGet : 0;
    }
    *support = answer;
    // An unknown set or id is not an error: the call succeeds and reports 0, meaning neither get
    // nor set. Only a null output pointer fails.
    return S_OK;
}
