// CStreamEffectMixer: the effect path of the 16-bit effect streams. The stereo block is folded
// to mono, runs through the echo and through a private EAX 2.0 reverb (listener, buffer, FFT
// reverb, a mono 3D voice and a standalone source mix node), and the result is mixed back into
// both channels. Blocks are 128 frames at 44100 Hz.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/interfaces/I3dl2Records.h"

class C3dSource;
class CEax2Buffer;
class CEax2Listener;
class CEchoDelay;
class CFftReverb;
class CSourceMixNode;
class IStreamManager;

class CStreamEffectMixer : public CAlignedNew {
public:
    static constexpr ULONG kBlock = 128;
    static constexpr ULONG kRate = 44100;
    static constexpr ULONG kWorkBytes = 2568;

    CStreamEffectMixer() = default;
    ~CStreamEffectMixer() { Release(); }
    CStreamEffectMixer(const CStreamEffectMixer&) = delete;
    CStreamEffectMixer& operator=(const CStreamEffectMixer&) = delete;

    // Builds and connects the whole path. E_OUTOFMEMORY when a part cannot be made (the caller
    // releases the rest), or the source mix node's failure.
    HRESULT Init(IStreamManager* filter);
    // The 48-byte reverb record to the listener, unlocked. E_FAIL without a listener.
    HRESULT SetReverbParams(const I3dl2ListenerRecord* record);
    // Both levels of the EAX buffer. E_FAIL without the buffer or the echo.
    HRESULT SetLevel(ULONG word);
    HRESULT SetEchoGain(float gain);
    HRESULT SetEchoFeedback(float feedback);
    HRESULT SetEchoDelay(ULONG ms);
    // One 128-frame block in place. A non-zero mix flag adds the effect to the dry signal at
    // 7/8 scale; zero replaces the signal by the effect.
    void Process16(SHORT* left, SHORT* right, ULONG mix);
    // The same on float samples (full scale 32768.0); the mix is not limited.
    void ProcessFloat(float* left, float* right, ULONG mix);
    // Frees every part; every pointer is cleared.
    void Release();

    ULONG Level() const { return m_nLevel; }
    float EchoGain() const { return m_fEchoGain; }
    float EchoFeedback() const { return m_fEchoFeedback; }
    ULONG EchoDelay() const { return m_nEchoDelay; }
    CEchoDelay* Echo() const { return m_pEcho; }
    CEax2Listener* Listener() const { return m_pListener; }
    CEax2Buffer* Buffer() const { return m_pBuffer; }

private:
    // Echo, reverb send and the source mix node's render into the pairs, from the mono block.
    void RunEffects(ULONG mix);

    IStreamManager* m_pFilter = nullptr;
    CEchoDelay* m_pEcho = nullptr;
    CSourceMixNode* m_pMixNode = nullptr;
    CFftReverb* m_pReverb = nullptr;
    CEax2Listener* m_pListener = nullptr;
    CEax2Buffer* m_pBuffer = nullptr;
    C3dSource* m_pVoice = nullptr;
    void* m_pWork = nullptr;
    LONG* m_apPair[4] = {};  // pair 1 left, right, pair 2 left, right
    SHORT* m_pMono = nullptr;
    SHORT* m_pWet = nullptr;
    ULONG m_nLevel = 0x7FFF;
    float m_fEchoGain = 0.4f;
    float m_fEchoFeedback = 0.45f;
    ULONG m_nEchoDelay = 160;
    // The voice renders floats; the 16-bit mono block is widened here.
    float m_afVoiceIn[kBlock] = {};
    float m_afVoiceDirect[kBlock] = {};
};
