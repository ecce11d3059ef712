/*
 * Folds a stereo block to mono, sends it through an echo and a reverb voice, and puts the result
 * back into both channels. Init builds the parts and must succeed before blocks are processed;
 * Release takes them down again. Process16 and ProcessFloat differ only in how they fold and mix:
 * both fill the mono block, call RunEffects, then read the echo output and the four integer arrays
 * it leaves in the shared work buffer. That buffer is overwritten by each block, so two blocks
 * must not be processed at the same time.
 */
#include "driver/fx/graph/StreamEffectMixer.h"

#include <cstring>

#include "driver/fx/graph/EchoDelay.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/reverb/SourceMixNode.h"

namespace {

// Handed to the listener in Init, so the reverb has a full set of parameters before
// SetReverbParams is first called.
const I3dl2ListenerRecord kDefaultRecord = {-2350, -300, 0.0f,  1.8f,   0.6f,   250,
                                            0.05f, 500,  0.05f, 100.0f, 100.0f, 6000.0f};

SHORT Limit(LONG v) {
    return SHORT(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// (sum x 7) / 8 with saturation.
SHORT SevenEighths(LONGLONG sum) {
    // The limits are the 16-bit range times eight: 32767 x 8 = 262136 and -32768 x 8 = -262144. A
    // sum of 10000 gives 70000 >> 3 = 8750; a sum of 40000 gives 280000 and saturates.
    const LONGLONG a = sum * 7;
    if (a >= 262136) {
        return 32767;
    }
    if (a < -262144) {
        return -32768;
    }
    return SHORT(a >> 3);
}

}  // namespace

// An early return leaves the parts made so far in their members, where Release finds them.
HRESULT CStreamEffectMixer::Init(IStreamManager* filter) {
    m_pFilter = filter;
    m_pWork = AlignedAlloc(kWorkBytes);
    if (!m_pWork) {
        return E_OUTOFMEMORY;
    }
    std::memset(m_pWork, 0, kWorkBytes);
    auto* p = static_cast<UCHAR*>(m_pWork);
    // Four arrays of 128 LONGs take 2048 bytes, and the mono and wet blocks 256 each. That makes
    // 2560 of the 2568 bytes, so a larger kBlock needs a larger kWorkBytes.
    for (LONG*& pair : m_apPair) {
        pair = reinterpret_cast<LONG*>(p);
        p += kBlock * sizeof(LONG);
    }
    m_pMono = reinterpret_cast<SHORT*>(p);
    m_pWet = m_pMono + kBlock;

    m_pEcho = new CEchoDelay;
    m_pMixNode = new CSourceMixNode;
    // The node and the voice are reference counted and dropped through their Release; the other
    // parts are deleted directly.
    if (m_pMixNode) {
        m_pMixNode->AddRef();
    }
    m_pListener = new CEax2Listener(filter);
    m_pBuffer = m_pListener ? new CEax2Buffer(m_pListener) : nullptr;
    m_pReverb = new CFftReverb;
    m_pVoice = new C3dSource;
    if (m_pVoice) {
        m_pVoice->AddRef();
    }
    if (!m_pEcho || !m_pMixNode || !m_pListener || !m_pBuffer || !m_pReverb || !m_pVoice) {
        return E_OUTOFMEMORY;
    }

    if (m_pEcho->SetRate(kRate) != S_OK) {
        return E_OUTOFMEMORY;
    }
    if (!m_pVoice->Init(kRate, kBlock, C3dSource::kMono)) {
        return E_OUTOFMEMORY;
    }
    m_pBuffer->AttachSource(m_pVoice);
    m_pBuffer->SetDefaults();
    // The node is given the reverb and the voice, so the voice has to be initialised before this
    // call.
    const HRESULT hr = m_pMixNode->Init(filter, m_pReverb, m_pVoice, kRate, 1);
    if (FAILED(hr)) {
        return hr;
    }
    m_pListener->Attach(m_pReverb);
    m_pListener->ResetMode2();
    m_pListener->ResetMode4();
    m_pListener->SetParams(&kDefaultRecord, FALSE);
    m_pListener->Commit();

    // Without a manager or parameter block the level keeps its member default.
    if (filter && filter->ParamBlock()) {
        m_nLevel = ULONG(filter->ParamBlock()->m_nMixerStartLevel);
    }
    m_pBuffer->SetVolumes(m_nLevel, m_nLevel);
    m_pVoice->Start();
    return S_OK;
}

HRESULT CStreamEffectMixer::SetReverbParams(const I3dl2ListenerRecord* record) {
    if (!m_pListener || !record) {
        return E_FAIL;
    }
    m_pListener->SetParams(record, FALSE);
    return S_OK;
}

// The level is stored before the check, so Level() reports the new value even when the call
// returns E_FAIL. The echo setters below work the same way.
HRESULT CStreamEffectMixer::SetLevel(ULONG word) {
    m_nLevel = word;
    if (!m_pBuffer || !m_pEcho) {
        return E_FAIL;
    }
    m_pBuffer->SetVolumes(word, word);
    return S_OK;
}

HRESULT CStreamEffectMixer::SetEchoGain(float gain) {
    m_fEchoGain = gain;
    if (!m_pEcho) {
        return E_FAIL;
    }
    m_pEcho->SetGain(gain);
    return S_OK;
}

HRESULT CStreamEffectMixer::SetEchoFeedback(float feedback) {
    m_fEchoFeedback = feedback;
    if (!m_pEcho) {
        return E_FAIL;
    }
    m_pEcho->SetFeedback(feedback);
    return S_OK;
}

HRESULT CStreamEffectMixer::SetEchoDelay(ULONG ms) {
    m_nEchoDelay = ms;
    if (!m_pEcho) {
        return E_FAIL;
    }
    m_pEcho->SetDelay(ms);
    return S_OK;
}

void CStreamEffectMixer::RunEffects(ULONG mix) {
    // The echo's output goes to m_pWet, while the voice below is fed from m_pMono. The callers add
    // the two paths together afterwards.
    m_pEcho->Process16(m_pMono, m_pMono, m_pWet, kBlock, mix ? 0 : 65);

    // Committing before the render lets a record set since the last block take effect in this one.
    m_pListener->Commit();
    m_pBuffer->ApplyPending();
    for (ULONG i = 0; i < kBlock; ++i) {
        m_afVoiceIn[i] = float(m_pMono[i]);
    }
    m_pVoice->Render(m_afVoiceIn, m_afVoiceDirect, kBlock);

    // The callers add all four arrays without looking at these flags, so the arrays are cleared
    // first: one the node does not write then counts as silence, not as the previous block.
    LONG valid1 = 0, valid2 = 0;
    for (LONG* pair : m_apPair) {
        std::memset(pair, 0, kBlock * sizeof(LONG));
    }
    // Standalone, the node writes 32-bit integer samples into the pairs.
    m_pMixNode->Read4(reinterpret_cast<float*>(m_apPair[0]), reinterpret_cast<float*>(m_apPair[1]),
                      &valid1, reinterpret_cast<float*>(m_apPair[2]),
                      reinterpret_cast<float*>(m_apPair[3]), &valid2, kBlock, 0);
}

void CStreamEffectMixer::Process16(SHORT* left, SHORT* right, ULONG mix) {
    if (!m_pWork || !m_pEcho || !m_pVoice || !m_pMixNode || !left || !right) {
        return;
    }
    for (ULONG i = 0; i < kBlock; ++i) {
        // Adding as LONG and then halving cannot overflow: 32767 and 32767 give 32767.
        m_pMono[i] = SHORT((LONG(left[i]) + LONG(right[i])) >> 1);
    }
    RunEffects(mix);
    const LONG* p1l = m_apPair[0];
    const LONG* p1r = m_apPair[1];
    const LONG* p2l = m_apPair[2];
    const LONG* p2r = m_apPair[3];
    for (ULONG i = 0; i < kBlock; ++i) {
        const LONGLONG wet = m_pWet[i];
        if (mix) {
            // Dry 8000, wet 1000 and 500 from each pair sum to 10000 and give 8750. The 64-bit
            // `wet` widens the sum, so large pair values cannot wrap.
            left[i] = SevenEighths(left[i] + wet + p1l[i] + p2l[i]);
            right[i] = SevenEighths(right[i] + wet + p1r[i] + p2r[i]);
        } else {
            const LONGLONG l = wet + p1l[i] + p2l[i];
            const LONGLONG r = wet + p1r[i] + p2r[i];
            // The clamp comes before the narrowing to LONG, because two 32-bit pair values can add
            // up to more than a LONG holds.
            left[i] = Limit(LONG(l > 32767 ? 32767 : l < -32768 ? -32768 : l));
            right[i] = Limit(LONG(r > 32767 ? 32767 : r < -32768 ? -32768 : r));
        }
    }
}

void CStreamEffectMixer::ProcessFloat(float* left, float* right, ULONG mix) {
    if (!m_pWork || !m_pEcho || !m_pVoice || !m_pMixNode || !left || !right) {
        return;
    }
    for (ULONG i = 0; i < kBlock; ++i) {
        const float m = (left[i] + right[i]) * 0.5f;
        // The negated comparison also sends NaN to 32767, since any comparison with NaN is false;
        // converting NaN or an out-of-range float to SHORT would be undefined.
        m_pMono[i] = !(m < 32767.0f) ? 32767 : m < -32768.0f ? -32768 : SHORT(m);
    }
    RunEffects(mix);
    for (ULONG i = 0; i < kBlock; ++i) {
        const float wet = float(m_pWet[i]);
        const float l = wet + float(m_apPair[0][i]) + float(m_apPair[2][i]);
        const float r = wet + float(m_apPair[1][i]) + float(m_apPair[3][i]);
        if (mix) {
            // Same 7/8 scale as the 16-bit path, but the result may exceed full scale, so limiting
            // is left to the caller.
            left[i] = (left[i] + l) * 0.875f;
            right[i] = (right[i] + r) * 0.875f;
        } else {
            left[i] = l;
            right[i] = r;
        }
    }
}

// The destructor calls this as well, so each pointer is cleared once its part is gone and a second
// run finds nothing to free.
void CStreamEffectMixer::Release() {
    if (m_pMixNode) {
        // The node holds the voice and the engine; it lets go of them first.
        m_pMixNode->Close();
        m_pMixNode->Release();
        m_pMixNode = nullptr;
    }
    if (m_pVoice) {
        m_pVoice->Stop();
        m_pVoice->Release();
        m_pVoice = nullptr;
    }
    // The buffer was built on the listener, so it goes before the listener does.
    delete m_pBuffer;
    m_pBuffer = nullptr;
    if (m_pReverb) {
        m_pReverb->Free();
        delete m_pReverb;
        m_pReverb = nullptr;
    }
    delete m_pListener;
    m_pListener = nullptr;
    delete m_pEcho;
    m_pEcho = nullptr;
    AlignedFree(m_pWork);
    m_pWork = nullptr;
    // These point into the work buffer and would dangle once it is freed.
    for (LONG*& pair : m_apPair) {
        pair = nullptr;
    }
    m_pMono = m_pWet = nullptr;
}
