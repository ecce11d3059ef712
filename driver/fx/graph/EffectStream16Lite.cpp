/*
 * Runs 16-bit stereo through a key shift and a stream effect mixer that exist only while the
 * stream is enabled. Enable creates them and sends settings kept so far, or waits until no block
 * is in work and frees them. SetMode picks the stages, and presets load values from a table.
 * Process works straight on the caller's block, while the interleaved calls take any number of
 * frames, gather them in the work area and return each result one block later.
 */
#include "driver/fx/graph/EffectStream16Lite.h"

#include <cstring>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/graph/StreamEffectMixer.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace {

constexpr LONG kDb(LONG db) {
    // Puts whole decibels in the upper 16 bits; the shift is done unsigned because the value may
    // be negative. -96 becomes -6291456.
    return LONG(ULONG(db) << 16);
}
// 1024 bytes are 512 samples, enough for four runs of kBlock as long as kBlock is no more than
// 128.
constexpr ULONG kLiteWorkBytes = 1024;

}  // namespace

// The first five presets differ only in the last column and stay at -96 dB; the sixth alone has 0
// dB.
const CEffectStream16Lite::Preset CEffectStream16Lite::kPresetTable[kPresets] = {
    {kDb(-96), 0.0f, 0.0f, 0, 0},  {kDb(-96), 0.0f, 0.0f, 0, -6}, {kDb(-96), 0.0f, 0.0f, 0, 10},
    {kDb(-96), 0.0f, 0.0f, 0, -3}, {kDb(-96), 0.0f, 0.0f, 0, 5},  {kDb(0), 1.6f, 0.69f, 20, -5},
};

CEffectStream16Lite::CEffectStream16Lite(IStreamManager* filter) : m_pFilter(filter) {}

CEffectStream16Lite::~CEffectStream16Lite() {
    FreeEngines();
}

HRESULT CEffectStream16Lite::QueryInterface(REFIID riid, void** ppv) {
    if (ppv && IsEqualGUID(riid, IID_IEffectStream16Lite)) {
        *ppv = static_cast<IEffectStream16Lite*>(this);
        AddRef();
        return S_OK;
    }
    return CFilterUnknown::QueryInterface(riid, ppv);
}

ULONG CEffectStream16Lite::GainWordFor(LONG levelDb) {
    const LONG q = DbToLinearQ10(levelDb);
    return q > 4095 ? 0xFFFF : ULONG(q) * 16;
}

void CEffectStream16Lite::FreeEngines() {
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
    AlignedFree(m_pWork);
    m_pWork = nullptr;
}

void CEffectStream16Lite::ApplyPreset() {
    if (m_nPreset < 0 || ULONG(m_nPreset) >= kPresets) {
        return;
    }
    const Preset& p = kPresetTable[m_nPreset];
    if (m_pMixer) {
        // The preset's level replaces the gain kept from SetGain, so a later mode 0 sends this one
        // until SetGain is called again.
        m_nGainWord = GainWordFor(p.lLevelDb);
        m_pMixer->SetLevel(m_nGainWord);
        m_pMixer->SetEchoGain(p.fEchoGain);
        m_pMixer->SetEchoDelay(p.nEchoDelayMs);
        m_pMixer->SetEchoFeedback(p.fEchoFeedback);
    }
    if (m_pKeyShift) {
        m_pKeyShift->SetKeyShiftLevel(p.nKeyShift);
    }
}

HRESULT CEffectStream16Lite::Enable(ULONG on) {
    if (on) {
        // Creating again would overwrite, and so leak, the engines in use.
        if (m_bActive) {
            return S_OK;
        }
        m_pKeyShift = CreateKeyShift(nullptr);
        m_pMixer = new CStreamEffectMixer;
        m_pWork = static_cast<SHORT*>(AlignedAlloc(kLiteWorkBytes));
        bool ok = m_pKeyShift && m_pMixer && m_pWork;
        if (ok) {
            std::memset(m_pWork, 0, kLiteWorkBytes);
            ok = m_pKeyShift->Setup(2, 256, 0) == 1 && m_pMixer->Init(m_pFilter) == S_OK;
        }
        if (ok) {
            m_nFill = 0;
            // SetMode can't store -1; with it, the gain and key shift kept by the setters are
            // sent. Mode 0 needs only the gain, and the other modes take their values from the
            // preset.
            if (m_nMode == -1) {
                m_pMixer->SetLevel(m_nGainWord);
                m_pKeyShift->SetKeyShiftLevel(m_nKeyShiftLevel);
            } else if (m_nMode == 0) {
                m_pMixer->SetLevel(m_nGainWord);
            } else {
                ApplyPreset();
            }
            m_bActive = 1;
            return S_OK;
        }
    }
    // No block may be in the engines while they go.
    CStreamEventTriple* events = m_pFilter ? m_pFilter->EventTriple() : nullptr;
    // Switching off and a failed creation both come through here; the return value tells them
    // apart.
    PKEVENT idle = events ? events->Event(CStreamEventTriple::kEffectStreams) : nullptr;
    if (idle) {
        // The null timeout waits without limit, so Enable must be called at an IRQL no higher than
        // APC_LEVEL.
        KeWaitForSingleObject(idle, Executive, KernelMode, FALSE, nullptr);
    }
    m_bActive = 0;
    FreeEngines();
    return on ? E_OUTOFMEMORY : S_OK;
}

HRESULT CEffectStream16Lite::SetMixEnable(ULONG on) {
    m_bMixEnable = on;
    return S_OK;
}

HRESULT CEffectStream16Lite::SetKeyShiftEnable(ULONG on) {
    m_bKeyShiftEnable = on;
    return S_OK;
}

HRESULT CEffectStream16Lite::SetGain(LONG levelDb) {
    m_nGainWord = GainWordFor(levelDb);
    if (m_pMixer) {
        m_pMixer->SetLevel(m_nGainWord);
    }
    return S_OK;
}

HRESULT CEffectStream16Lite::SetReverbParams(const I3dl2ListenerRecord* record) {
    if (m_pMixer) {
        m_pMixer->SetReverbParams(record);
    }
    return S_OK;
}

HRESULT CEffectStream16Lite::SetKeyShiftLevel(LONG semitones) {
    // Limited to an octave each way, so 15 is stored as 12, and kept for Enable when no engine
    // exists yet.
    m_nKeyShiftLevel = semitones > 12 ? 12 : semitones < -12 ? -12 : semitones;
    if (m_pKeyShift) {
        m_pKeyShift->SetKeyShiftLevel(m_nKeyShiftLevel);
    }
    return S_OK;
}

HRESULT CEffectStream16Lite::SetMode(LONG mode) {
    if (ULONG(mode) >= kModes) {
        return E_INVALIDARG;
    }
    m_nMode = mode;
    m_bMixEnable = 1;
    // Mode 0 is the mixer alone at the kept gain; every other accepted mode loads the current
    // preset and turns both stages on.
    if (mode == 0) {
        if (m_pMixer) {
            m_pMixer->SetLevel(m_nGainWord);
        }
        m_bKeyShiftEnable = 0;
        return S_OK;
    }
    ApplyPreset();
    m_bKeyShiftEnable = 1;
    return S_OK;
}

HRESULT CEffectStream16Lite::SetPreset(LONG index) {
    if (ULONG(index) >= kPresets) {
        return E_INVALIDARG;
    }
    m_nPreset = index;
    ApplyPreset();
    return S_OK;
}

void CEffectStream16Lite::RunBlock(ULONG mix) {
    SHORT* in[2] = {m_pWork, m_pWork + kBlock};
    if (m_bKeyShiftEnable && m_pKeyShift) {
        m_pKeyShift->Process16(in, kBlock);
    }
    if (m_bMixEnable && m_pMixer) {
        m_pMixer->Process16(in[0], in[1], mix);
    }
    // The copy is made even with both stages off, so the interleaved output keeps its one-block
    // delay when a stage is switched.
    std::memcpy(m_pWork + 2 * kBlock, m_pWork, 2 * kBlock * sizeof(SHORT));
}

HRESULT CEffectStream16Lite::Process(SHORT* left, SHORT* right, ULONG mix) {
    // This path uses neither m_pWork nor m_nFill: the caller must pass kBlock samples per channel,
    // and the result is there on return.
    if (!m_bActive || !left || !right) {
        return S_OK;
    }
    const CStreamEventTriple* events = m_pFilter ? m_pFilter->EventTriple() : nullptr;
    // Enable waits on this event before freeing the engines, so it stays cleared until the block
    // is through.
    ClearEventAt(events, CStreamEventTriple::kEffectStreams);
    SHORT* ch[2] = {left, right};
    if (m_bKeyShiftEnable && m_pKeyShift) {
        m_pKeyShift->Process16(ch, kBlock);
    }
    if (m_bMixEnable && m_pMixer) {
        m_pMixer->Process16(left, right, mix);
    }
    SetEventAt(events, CStreamEventTriple::kEffectStreams);
    return S_OK;
}

template <typename Sample, typename Load, typename Store>
HRESULT CEffectStream16Lite::Interleaved(Sample* buffer, ULONG frames, ULONG mix, Load load,
                                         Store store) {
    if (!m_bActive || !buffer) {
        return S_OK;
    }
    const CStreamEventTriple* events = m_pFilter ? m_pFilter->EventTriple() : nullptr;
    ClearEventAt(events, CStreamEventTriple::kEffectStreams);
    SHORT* inL = m_pWork;
    SHORT* inR = m_pWork + kBlock;
    const SHORT* outL = m_pWork + 2 * kBlock;
    const SHORT* outR = m_pWork + 3 * kBlock;
    ULONG done = 0;
    while (done < frames) {
        // Stops at the end of the block or of the caller's data, so m_nFill stays below kBlock
        // between calls and the next call goes on from there.
        ULONG count = kBlock - m_nFill;
        if (count > frames - done) {
            count = frames - done;
        }
        for (ULONG i = 0; i < count; ++i) {
            Sample* frame = buffer + 2 * SIZE_T(done + i);
            // Both inputs are read before the frame is overwritten with the preceding block's
            // result; the first results after Enable come from the zeroed work area.
            inL[m_nFill + i] = load(frame[0]);
            inR[m_nFill + i] = load(frame[1]);
            frame[0] = store(outL[m_nFill + i]);
            frame[1] = store(outR[m_nFill + i]);
        }
        m_nFill += count;
        done += count;
        if (m_nFill == kBlock) {
            m_nFill = 0;
            RunBlock(mix);
        }
    }
    SetEventAt(events, CStreamEventTriple::kEffectStreams);
    return S_OK;
}

HRESULT CEffectStream16Lite::ProcessInterleaved16(SHORT* buffer, ULONG frames, ULONG mix) {
    return Interleaved(
        buffer, frames, mix, [](SHORT s) { return s; }, [](SHORT s) { return s; });
}

// The low 16 bits are dropped on the way in and come back as zero: 0x7FFF1234, if no stage changes
// it, returns as 0x7FFF0000.
HRESULT CEffectStream16Lite::ProcessInterleaved32(LONG* buffer, ULONG frames, ULONG mix) {
    return Interleaved(
        buffer, frames, mix, [](LONG s) { return SHORT(ULONG(s) >> 16); },
        [](SHORT s) { return LONG(ULONG(USHORT(s)) << 16); });
}
