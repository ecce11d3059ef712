/*
 * Runs a feedback delay line with an optional first-order low-pass inside the loop. SetRate
 * allocates the ring and derives the filter coefficients; both sample formats then go through Run
 * and differ only in how a result is stored. Ring position and filter history stay in the object,
 * so successive calls continue one stream. Without a ring, or with a delay of zero samples, the
 * first output gets the input and the second silence.
 */
#include "driver/fx/graph/EchoDelay.h"

#include <cmath>
#include <cstring>

HRESULT CEchoDelay::SetRate(ULONG rate) {
    FreeRing();
    m_nRate = rate;
    m_nPosition = 0;
    m_fPrevIn = m_fPrevOut = 0.0f;
    if (rate == 0) {
        return E_INVALIDARG;
    }
    // The product is formed in 64 bits so that a high rate can't overflow; 48000 gives 12000
    // samples.
    const ULONG length = ULONG(ULONGLONG(rate) * kMaxDelayMs / 1000);
    m_pRing = static_cast<float*>(AlignedAlloc(SIZE_T(length) * sizeof(float)));
    if (!m_pRing) {
        return E_OUTOFMEMORY;
    }
    std::memset(m_pRing, 0, SIZE_T(length) * sizeof(float));
    m_nRingLength = length;
    DesignLowPass();
    return S_OK;
}

void CEchoDelay::DesignLowPass() {
    const double c = std::tan(M_PI * double(m_nCutoff) / double(m_nRate));
    m_fA = float((c - 1.0) / (c + 1.0));
    // This K gives unity gain for a constant input; a rate of 48000 with the cutoff at 4000 gives
    // A about -0.577 and K about 0.211.
    m_fK = (m_fA + 1.0f) / 2.0f;
}

void CEchoDelay::SetGain(float gain) {
    if (gain >= 0.0f && gain <= 2.0f) {
        m_fGain = gain;
    }
}

void CEchoDelay::SetDelay(ULONG ms) {
    m_nDelayMs = ms < kMinDelayMs ? kMinDelayMs : ms > kMaxDelayMs ? kMaxDelayMs : ms;
}

void CEchoDelay::SetFeedback(float feedback) {
    // Written negated so that a NaN also becomes 0.1.
    if (!(feedback >= 0.1f)) {
        feedback = 0.1f;
    }
    m_fFeedback = feedback > 0.9f ? 0.9f : feedback;
}

void CEchoDelay::FreeRing() {
    AlignedFree(m_pRing);
    m_pRing = nullptr;
    m_nRingLength = 0;
}

ULONG CEchoDelay::DelaySamples() const {
    const ULONG d = ULONG(ULONGLONG(m_nDelayMs) * m_nRate / 1000);
    return d < m_nRingLength ? d : m_nRingLength;
}

template <typename In, typename Out, typename Store>
void CEchoDelay::Run(const In* in, Out* out1, Out* out2, ULONG n, ULONG tap, Store store) {
    const ULONG d = DelaySamples();
    if (!m_pRing || d == 0) {
        for (ULONG i = 0; i < n; ++i) {
            out1[i] = store(float(in[i]));
            out2[i] = 0;
        }
        return;
    }
    // A shorter delay than the position reached restarts the ring; the position always stays
    // inside the ring.
    if (m_nPosition >= d) {
        m_nPosition = 0;
    }
    // Reducing the offset below d lets one subtraction wrap the tap: with d 7680, tap 1000 gives
    // 44000 % 7680 = 5600.
    const ULONG offset = ULONG((ULONGLONG(tap) * 44) % d);
    for (ULONG i = 0; i < n; ++i) {
        float g = m_pRing[m_nPosition] * m_fFeedback;
        if (m_bLowPassOn) {
            const float y = m_fK * (g + m_fPrevIn) - m_fA * m_fPrevOut;
            m_fPrevIn = g;
            m_fPrevOut = y;
            g = y;
        }
        const float x = float(in[i]);
        ULONG t = m_nPosition + offset;
        if (t >= d) {
            t -= d;
        }
        if (m_bEchoOn) {
            out1[i] = store(x + g * m_fGain);
            out2[i] = store(m_pRing[t] * m_fFeedback * m_fGain);
        } else {
            out1[i] = store(x);
            out2[i] = 0;
        }
        // The ring is fed even with the echo off, so switching it on brings in echoes of recent
        // input.
        m_pRing[m_nPosition] = x + g;
        if (++m_nPosition == d) {
            m_nPosition = 0;
        }
    }
}

void CEchoDelay::ProcessFloat(const float* in, float* out1, float* out2, ULONG n, ULONG tap) {
    Run(in, out1, out2, n, tap, [](float v) { return v; });
}

void CEchoDelay::Process16(const SHORT* in, SHORT* out1, SHORT* out2, ULONG n, ULONG tap) {
    Run(in, out1, out2, n, tap, [](float v) -> SHORT {
        // The negated test sends NaN to 32767 too, since converting it to SHORT would be
        // undefined.
        if (!(v < 32767.0f)) {
            return 32767;
        }
        if (v < -32768.0f) {
            return -32768;
        }
        return SHORT(v);
    });
}
