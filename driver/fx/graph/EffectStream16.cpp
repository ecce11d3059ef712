/*
 * Runs stereo audio in place through a key shift and a stream effect mixer, in blocks of 128
 * frames. Until CreateEffects has succeeded, processing returns with the buffer untouched. The
 * control setters store what is asked for and, where the chosen type uses it, turn it into two
 * stage flags and engine settings. The three process calls share Buffered, which gathers input in
 * the work area, hands back the previous block's result and calls RunBlock whenever a block is
 * full. Listener properties are recorded under any type but passed to the mixer's listener only
 * under type 0.
 */
#include "driver/fx/graph/EffectStream16.h"

#include <cstring>
#include <type_traits>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/graph/StreamEffectMixer.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace {

// Four areas of kBufferBytes, each just large enough for 128 floats; the 16-bit formats use the
// first 256 bytes of each.
constexpr ULONG kWorkBytes = 2048;
constexpr ULONG kBufferBytes = 512;
constexpr ULONG kStreamUnityLevel = 0x4000;

ULONG GainWordFor(LONG levelDb) {
    const LONG q = DbToLinearQ10(levelDb);
    // Results above 4095 are capped because 4096 * 16 would be 65536, one more than 16 bits hold;
    // 1024 gives 16384, equal to kStreamUnityLevel.
    return q > 4095 ? 0xFFFF : ULONG(q) * 16;
}

}  // namespace

// Entry 3 has a second use: ApplyEcho loads it whatever preset index is chosen.
const I3dl2ListenerRecord CEffectStream16::kReverbPresetTable[kReverbPresets] = {
    {-1000, -200, 0.0f, 1.49f, 0.6f, 400, 0.007f, 700, 0.011f, 100.0f, 60.0f, 5000.0f},
    {-1000, -500, 0.0f, 4.5f, 0.5f, -500, 0.05f, 0, 0.04f, 100.0f, 100.0f, 5000.0f},
    {-1000, -4000, 0.0f, 1.49f, 0.1f, -449, 0.02f, 1700, 0.03f, 100.0f, 100.0f, 5000.0f},
    {-1000, -300, 0.0f, 2.0f, 0.59f, -1219, 0.007f, 441, 0.011f, 20.0f, 100.0f, 5000.0f},
};

const LONG CEffectStream16::kVoicePresetTable[kVoicePresets] = {0, -6, 10, -3, 5};

CEffectStream16::CEffectStream16(IStreamManager* filter) : m_pFilter(filter) {}

CEffectStream16::~CEffectStream16() {
    FreeEffects();
}

void CEffectStream16::FreeEffects() {
    if (m_pKeyShift) {
        m_pKeyShift->FreeBuffer();
        delete m_pKeyShift;
        m_pKeyShift = nullptr;
    }
    if (m_pMixer) {
        m_pMixer->Release();
        delete m_pMixer;
        m_pMixer = nullptr;
    }
    m_pListener = nullptr;
    AlignedFree(m_pWork);
    m_pWork = nullptr;
}

HRESULT CEffectStream16::CreateEffects() {
    m_pKeyShift = CreateKeyShift(nullptr);
    m_pMixer = new CStreamEffectMixer;
    m_pWork = static_cast<UCHAR*>(AlignedAlloc(kWorkBytes));
    // Setup and Init run only once all three allocations exist, and Init only after Setup returned
    // 1. A failure at any point goes through FreeEffects, which skips null pointers.
    bool ok = m_pKeyShift && m_pMixer && m_pWork;
    if (ok) {
        // Zeroing makes the first block handed back silence instead of old memory.
        std::memset(m_pWork, 0, kWorkBytes);
        ok = m_pKeyShift->Setup(2, 256, 0) == 1 && m_pMixer->Init(m_pFilter) == S_OK;
    }
    if (!ok) {
        FreeEffects();
        return E_OUTOFMEMORY;
    }
    m_pListener = m_pMixer->Listener();
    return S_OK;
}

HRESULT CEffectStream16::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // Both interfaces derive from IUnknown, so a direct cast to it would be ambiguous; answering
    // through the control interface gives callers the same identity pointer each time.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEffectStream16Control)) {
        *ppv = static_cast<IEffectStream16Control*>(this);
    } else if (IsEqualGUID(riid, IID_IEffectStream16)) {
        *ppv = static_cast<IEffectStream16*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// --- Control -----------------------------------------------------------------------------------

void CEffectStream16::ApplyEnvironment(bool reset) {
    // Off clears both stage flags, so Buffered returns at once; the listener isn't touched.
    if (!m_bEnvironmentOn) {
        m_bMixOn = 0;
        m_bKeyShiftOn = 0;
        return;
    }
    m_bMixOn = 1;
    m_bKeyShiftOn = 0;
    if (m_pListener) {
        // SetType asks for the reset and SetEnvironmentOn doesn't, so switching back on loads no
        // defaults. They go in before the environment number so that the latter stands.
        if (reset) {
            m_pListener->SetDefaults();
        }
        m_pListener->SetEnvironment(m_Record.dwEnvironment);
        m_pListener->CommitDeferredSettings();
        m_pListener->Apply();
    }
    if (m_pMixer) {
        m_pMixer->SetLevel(kStreamUnityLevel);
    }
}

void CEffectStream16::ApplyType1() {
    // Under type 1 both stages can run together. A preset picked while its stage is off is only
    // stored, and is sent when the stage comes on.
    m_bMixOn = m_bPresetReverbOn;
    m_bKeyShiftOn = m_bVoiceOn;
    if (m_bPresetReverbOn && m_pMixer) {
        m_pMixer->SetReverbParams(&kReverbPresetTable[m_nReverbPreset]);
        m_pMixer->SetLevel(kStreamUnityLevel);
    }
    if (m_bVoiceOn && m_pKeyShift) {
        m_pKeyShift->SetKeyShiftLevel(kVoicePresetTable[m_nVoicePreset]);
    }
}

void CEffectStream16::ApplyEcho() {
    // The echo runs in the mixer alone, so a key shift left on by type 1 is switched off.
    m_bKeyShiftOn = 0;
    m_bMixOn = m_bEchoOn;
    if (m_bEchoOn && m_pMixer) {
        m_pMixer->SetReverbParams(&kReverbPresetTable[3]);
        m_pMixer->SetLevel(m_nEchoGainWord);
    }
}

HRESULT CEffectStream16::SetEnvironmentOn(ULONG on) {
    m_bEnvironmentOn = on;
    if (m_nType == 0) {
        ApplyEnvironment(false);
    }
    return S_OK;
}

HRESULT CEffectStream16::SetPresetReverbOn(ULONG on) {
    m_bPresetReverbOn = on;
    if (m_nType == 1) {
        m_bMixOn = on;
        m_bKeyShiftOn = m_bVoiceOn;
        if (on && m_pMixer) {
            m_pMixer->SetReverbParams(&kReverbPresetTable[m_nReverbPreset]);
            m_pMixer->SetLevel(kStreamUnityLevel);
        }
    }
    return S_OK;
}

HRESULT CEffectStream16::SetReverbPreset(LONG index) {
    // The cast turns a negative index into a large number, so one comparison rejects both ends: -1
    // becomes 4294967295.
    if (ULONG(index) >= kReverbPresets) {
        return E_INVALIDARG;
    }
    m_nReverbPreset = index;
    if (m_nType == 1 && m_bPresetReverbOn && m_pMixer) {
        m_pMixer->SetReverbParams(&kReverbPresetTable[index]);
        m_pMixer->SetLevel(kStreamUnityLevel);
    }
    return S_OK;
}

HRESULT CEffectStream16::SetVoiceOn(ULONG on) {
    m_bVoiceOn = on;
    if (m_nType == 1) {
        m_bKeyShiftOn = on;
        m_bMixOn = m_bPresetReverbOn;
        if (on && m_pKeyShift) {
            m_pKeyShift->SetKeyShiftLevel(kVoicePresetTable[m_nVoicePreset]);
        }
    }
    return S_OK;
}

HRESULT CEffectStream16::SetVoicePreset(LONG index) {
    if (ULONG(index) >= kVoicePresets) {
        return E_INVALIDARG;
    }
    m_nVoicePreset = index;
    if (m_nType == 1 && m_bVoiceOn && m_pKeyShift) {
        m_pKeyShift->SetKeyShiftLevel(kVoicePresetTable[index]);
    }
    return S_OK;
}

HRESULT CEffectStream16::SetEchoOn(ULONG on) {
    m_bEchoOn = on;
    if (m_nType == 2 || m_nType == 3) {
        ApplyEcho();
    }
    return S_OK;
}

HRESULT CEffectStream16::SetEchoGain(LONG levelDb) {
    m_nEchoGain = levelDb;
    m_nEchoGainWord = GainWordFor(levelDb);
    if ((m_nType == 2 || m_nType == 3) && m_bEchoOn && m_pMixer) {
        m_pMixer->SetLevel(m_nEchoGainWord);
    }
    return S_OK;
}

HRESULT CEffectStream16::SetType(ULONG type) {
    m_nType = type;
    switch (type) {
        case 0:
            ApplyEnvironment(true);
            break;
        case 1:
            ApplyType1();
            break;
        case 3:
            ApplyEcho();
            break;
        default:
            break;
    }
    return S_OK;
}

// --- Listener properties --------------------------------------------------------------------

#define HX_LISTENER_SETTER(Name, Type, field)        \
    HRESULT CEffectStream16::Set##Name(Type value) { \
        m_Record.field = value;                      \
        m_nListenerSource = 2;                       \
        if (m_nType == 0 && m_pListener) {           \
            m_pListener->Set##Name(value);           \
        }                                            \
        return S_OK;                                 \
    }

// Each setter keeps the value in the record under any type, but reaches the live listener only
// under type 0.
HX_LISTENER_SETTER(Room, LONG, lRoom)
HX_LISTENER_SETTER(RoomHF, LONG, lRoomHF)
HX_LISTENER_SETTER(RoomRolloffFactor, FLOAT, flRoomRolloffFactor)
HX_LISTENER_SETTER(DecayTime, FLOAT, flDecayTime)
HX_LISTENER_SETTER(DecayHFRatio, FLOAT, flDecayHFRatio)
HX_LISTENER_SETTER(Reflections, LONG, lReflections)
HX_LISTENER_SETTER(ReflectionsDelay, FLOAT, flReflectionsDelay)
HX_LISTENER_SETTER(Reverb, LONG, lReverb)
HX_LISTENER_SETTER(ReverbDelay, FLOAT, flReverbDelay)
HX_LISTENER_SETTER(Environment, ULONG, dwEnvironment)
HX_LISTENER_SETTER(EnvironmentSize, FLOAT, flEnvironmentSize)
HX_LISTENER_SETTER(EnvironmentDiffusion, FLOAT, flEnvironmentDiffusion)
HX_LISTENER_SETTER(AirAbsorptionHF, FLOAT, flAirAbsorptionHF)
HX_LISTENER_SETTER(Flags, ULONG, dwFlags)

#undef HX_LISTENER_SETTER

HRESULT CEffectStream16::SetAllParameters(const EAXLISTENERPROPERTIES* record) {
    if (!record) {
        return E_INVALIDARG;
    }
    m_Record = *record;
    m_nListenerSource = 2;
    if (m_nType == 0 && m_pListener) {
        m_pListener->SetAllParameters(record);
        if (m_pMixer) {
            m_pMixer->SetLevel(kStreamUnityLevel);
        }
    }
    return S_OK;
}

HRESULT CEffectStream16::CommitDeferredSettings() {
    if (m_nType == 0 && m_pListener) {
        m_pListener->CommitDeferredSettings();
    }
    return S_OK;
}

HRESULT CEffectStream16::Apply() {
    if (m_nType == 0 && m_pListener) {
        m_pListener->Apply();
    }
    return S_OK;
}

// --- Processing --------------------------------------------------------------------------------

void CEffectStream16::RunBlock(ULONG mix, bool floats) {
    // The stages work in place on the input half, key shift first, so the mixer receives the
    // shifted sound.
    UCHAR* in[2] = {m_pWork, m_pWork + kBufferBytes};
    if (floats) {
        float* ch[2] = {reinterpret_cast<float*>(in[0]), reinterpret_cast<float*>(in[1])};
        if (m_bKeyShiftOn && m_pKeyShift) {
            m_pKeyShift->Process(ch, kBlock);
        }
        if (m_bMixOn && m_pMixer) {
            m_pMixer->ProcessFloat(ch[0], ch[1], mix);
        }
    } else {
        SHORT* ch[2] = {reinterpret_cast<SHORT*>(in[0]), reinterpret_cast<SHORT*>(in[1])};
        if (m_bKeyShiftOn && m_pKeyShift) {
            m_pKeyShift->Process16(ch, kBlock);
        }
        if (m_bMixOn && m_pMixer) {
            m_pMixer->Process16(ch[0], ch[1], mix);
        }
    }
    // The full 1024 bytes are copied for either format. This frees the input half for the next
    // block while Buffered hands the result out.
    std::memcpy(m_pWork + 2 * kBufferBytes, m_pWork, 2 * kBufferBytes);
}

template <typename Sample, typename Load, typename Store>
HRESULT CEffectStream16::Buffered(Sample* a, Sample* b, ULONG stride, ULONG frames, ULONG mix,
                                  bool floats, Load load, Store store) {
    // With both stages off nothing is buffered, and the samples stay as they are, without the
    // block of delay.
    if ((!m_bKeyShiftOn && !m_bMixOn) || !m_pWork || !a || !b) {
        return S_OK;
    }
    const CStreamEventTriple* events = m_pFilter ? m_pFilter->EventTriple() : nullptr;
    // The event stays cleared while samples are in work and is set again at the end, so a waiter
    // can tell when the stream is idle.
    ClearEventAt(events, CStreamEventTriple::kEffectStreams);
    using Slot = std::conditional_t<std::is_same_v<Sample, float>, float, SHORT>;
    Slot* inL = reinterpret_cast<Slot*>(m_pWork);
    Slot* inR = reinterpret_cast<Slot*>(m_pWork + kBufferBytes);
    const Slot* outL = reinterpret_cast<const Slot*>(m_pWork + 2 * kBufferBytes);
    const Slot* outR = reinterpret_cast<const Slot*>(m_pWork + 3 * kBufferBytes);
    ULONG done = 0;
    while (done < frames) {
        // A step stops at the end of the block or of the caller's data, whichever is nearer: with
        // m_nFill 100 and 300 frames the steps are 28, 128, 128 and 16, leaving m_nFill at 16.
        ULONG count = kBlock - m_nFill;
        if (count > frames - done) {
            count = frames - done;
        }
        for (ULONG i = 0; i < count; ++i) {
            Sample& l = a[SIZE_T(done + i) * stride];
            Sample& r = b[SIZE_T(done + i) * stride];
            // Input must be read before the store, since both use the same caller's sample. The
            // value stored belongs to the block before, so output lags input by 128 frames
            // whatever the call size.
            inL[m_nFill + i] = load(l);
            inR[m_nFill + i] = load(r);
            l = store(outL[m_nFill + i]);
            r = store(outR[m_nFill + i]);
        }
        m_nFill += count;
        done += count;
        if (m_nFill == kBlock) {
            m_nFill = 0;
            RunBlock(mix, floats);
        }
    }
    SetEventAt(events, CStreamEventTriple::kEffectStreams);
    return S_OK;
}

HRESULT CEffectStream16::ProcessFloat(float* left, float* right, ULONG frames, ULONG mix) {
    return Buffered(
        left, right, 1, frames, mix, true, [](float s) { return s; }, [](float s) { return s; });
}

HRESULT CEffectStream16::ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) {
    return Buffered(
        buffer, buffer ? buffer + 1 : nullptr, 2, frames, mix, false, [](SHORT s) { return s; },
        [](SHORT s) { return s; });
}

HRESULT CEffectStream16::ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) {
    // Only the upper 16 bits go through the effects: 0x12345678 is loaded as 0x1234, and a result
    // of 0x1234 is stored as 0x12340000. The unsigned steps avoid shifting a negative value left.
    return Buffered(
        buffer, buffer ? buffer + 1 : nullptr, 2, frames, mix, false,
        [](LONG s) { return SHORT(ULONG(s) >> 16); },
        [](SHORT s) { return LONG(ULONG(USHORT(s)) << 16); });
}
