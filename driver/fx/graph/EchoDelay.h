// CEchoDelay: the feedback echo of the 16-bit effect streams' mixer. A ring of up to 250 ms
// feeds itself back through a first-order low-pass; the first output is the input with the
// echo added, the second a tap of the ring further on.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"

class CEchoDelay : public CAlignedNew {
public:
    static constexpr ULONG kMaxDelayMs = 250;
    static constexpr ULONG kMinDelayMs = 20;

    CEchoDelay() = default;
    ~CEchoDelay() { FreeRing(); }
    CEchoDelay(const CEchoDelay&) = delete;
    CEchoDelay& operator=(const CEchoDelay&) = delete;

    // Reallocates a zeroed ring of rate x 250 ms, rewinds and designs the low-pass for the
    // rate. E_OUTOFMEMORY (no ring: the echo passes its input) or E_INVALIDARG for rate 0.
    HRESULT SetRate(ULONG rate);
    void SetGain(float gain);          // ignored outside 0..2
    void SetDelay(ULONG ms);           // limited to 20..250
    void SetFeedback(float feedback);  // limited to 0.1..0.9
    void SetEchoOn(ULONG on) { m_bEchoOn = on; }
    void SetLowPassOn(ULONG on) { m_bLowPassOn = on; }

    // n samples; out1 may be in. The second output reads the ring 44 x tap samples past the
    // current position. The 16-bit form limits both outputs after truncation toward zero.
    void ProcessFloat(const float* in, float* out1, float* out2, ULONG n, ULONG tap);
    void Process16(const SHORT* in, SHORT* out1, SHORT* out2, ULONG n, ULONG tap);
    void FreeRing();

    ULONG Rate() const { return m_nRate; }
    ULONG DelayMs() const { return m_nDelayMs; }
    ULONG RingLength() const { return m_nRingLength; }
    // Ring samples one echo spans at the current delay.
    ULONG DelaySamples() const;
    ULONG Position() const { return m_nPosition; }
    float Gain() const { return m_fGain; }
    float Feedback() const { return m_fFeedback; }

private:
    void DesignLowPass();
    template <typename In, typename Out, typename Store>
    void Run(const In* in, Out* out1, Out* out2, ULONG n, ULONG tap, Store store);

    float m_fPrevIn = 0.0f;
    float m_fPrevOut = 0.0f;
    float m_fA = 0.0f;
    float m_fK = 0.0f;
    ULONG m_nRate = 0;
    ULONG m_nCutoff = 4000;
    ULONG m_nDelayMs = 160;
    ULONG m_nRingLength = 0;
    ULONG m_nPosition = 0;
    float m_fGain = 0.4f;
    float* m_pRing = nullptr;
    float m_fFeedback = 0.45f;
    ULONG m_bEchoOn = 1;
    ULONG m_bLowPassOn = 1;
};
