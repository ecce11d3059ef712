#include "driver/voice/dsp/IirFilter.h"

#include "driver/voice/dsp/VoicePool.h"

namespace voice_dsp {

namespace {
const float kHighPass16kB[] = {0.965463221f, -2.895987749f, 2.895987749f, -0.965463221f};
const float kHighPass16kA[] = {1.0f, -2.929303646f, 2.861479044f, -0.93211925f};
const float kHighPass8kB[] = {0.932130456f, -2.794839144f, 2.794839144f, -0.932130456f};
const float kHighPass8kA[] = {1.0f, -2.857885838f, 2.727185965f, -0.868867218f};
const float kHalfBandB[] = {0.000301138f, 0.002710243f, 0.010840971f, 0.025295598f, 0.037943397f,
                            0.037943397f, 0.025295598f, 0.010840971f, 0.002710243f, 0.000301138f};
const float kHalfBandA[] = {1.0f,          -3.769901276f,  8.618412018f,  -13.656609535f,
                            16.244667053f, -14.803638458f, 10.312673569f, -5.324203968f,
                            1.878015637f,  -0.365343899f};

// Coefficients and their ring of past values, in one block.
float* CopyWithRing(const float* c, int n) {
    float* p = VoicePoolFloats(2 * SIZE_T(n), kVoiceTagIir);
    if (p) {
        for (int i = 0; i < n; ++i) {
            p[i] = c[i];
        }
    }
    return p;
}
}  // namespace

bool CIirFilter::Init(const float* b, int nb, const float* a, int na) {
    Free();
    m_Ok = 1;
    if (b && nb > 1) {
        m_pB = CopyWithRing(b, nb);
        if (m_pB) {
            m_pX = m_pB + nb;
            m_Nb = nb;
        } else {
            m_Ok = 0;
        }
    }
    if (a && na > 1) {
        m_pA = CopyWithRing(a, na);
        if (m_pA) {
            m_pY = m_pA + na;
            m_Na = na;
        } else {
            m_Ok = 0;
        }
    }
    m_PosX = m_PosY = 0;
    if (!m_Ok) {
        Free();
        m_Ok = 0;
    }
    return m_Ok != 0;
}

bool CIirFilter::Make(int rate, int kind) {
    m_Ok = 1;
    bool ok;
    if (kind == kHalfBand) {
        ok = Init(kHalfBandB, 10, kHalfBandA, 10);
    } else if (rate == 16000) {
        ok = Init(kHighPass16kB, 4, kHighPass16kA, 4);
    } else {
        ok = Init(kHighPass8kB, 4, kHighPass8kA, 4);
    }
    m_Made = 1;
    return ok;
}

namespace {

// One channel of a fixed-order call: its coefficients, rings and samples.
struct Lane {
    const float* bf;
    const float* af;
    float* ringX;
    int* posX;
    float* ringY;
    int* posY;
    const float* input;
    float* output;
};

// Both sets of N coefficients: the coefficients and the past values held in registers for the
// call, the sums in the order of the ring form (so both give the same results). C channels run
// side by side, each its own recursion.
template <int N, int C>
void FilterFixed(const Lane (&lane)[C], int count) {
    double b[C][N];
    double a[C][N];
    // Before each sample x[j] is the input j + 1 samples ago and y[j] the output j samples
    // ago (y[0] unused); the positions point at the newest of each.
    float x[C][N];
    float y[C][N];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
#pragma GCC unroll 16
        for (int j = 0; j < N; ++j) {
            b[c][j] = lane[c].bf[j];
            a[c][j] = lane[c].af[j];
            x[c][j] = lane[c].ringX[(*lane[c].posX + j) % N];
            y[c][j] = lane[c].ringY[(*lane[c].posY + j + N - 1) % N];
        }
    }
    for (int n = 0; n < count; ++n) {
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
#pragma GCC unroll 16
            for (int j = N - 1; j > 0; --j) {
                x[c][j] = x[c][j - 1];
            }
            x[c][0] = lane[c].input[n];
            double v = 0.0;
#pragma GCC unroll 16
            for (int j = 0; j < N; ++j) {
                v += b[c][j] * x[c][j];
            }
#pragma GCC unroll 16
            for (int j = 1; j < N; ++j) {
                v -= a[c][j] * y[c][j];
            }
#pragma GCC unroll 16
            for (int j = N - 1; j > 1; --j) {
                y[c][j] = y[c][j - 1];
            }
            y[c][1] = float(v);
            lane[c].output[n] = float(v);
        }
    }
    // Back into the rings, count samples on: the newest at the position.
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        int& posX = *lane[c].posX;
        int& posY = *lane[c].posY;
        posX = ((posX - count) % N + N) % N;
        posY = ((posY - count) % N + N) % N;
#pragma GCC unroll 16
        for (int j = 0; j < N; ++j) {
            lane[c].ringX[(posX + j) % N] = x[c][j];
        }
#pragma GCC unroll 16
        for (int j = 0; j < N - 1; ++j) {
            lane[c].ringY[(posY + j) % N] = y[c][j + 1];
        }
    }
}

}  // namespace

void CIirFilter::Filter(float* input, int count, float* output) {
    if (!input || count <= 0) {
        return;
    }
    if (!output) {
        output = input;
    }
    if (m_Nb == m_Na) {
        const Lane one[1] = {{m_pB, m_pA, m_pX, &m_PosX, m_pY, &m_PosY, input, output}};
        switch (m_Nb) {
            case 4:
                FilterFixed<4, 1>(one, count);
                return;
            case 6:
                FilterFixed<6, 1>(one, count);
                return;
            case 7:
                FilterFixed<7, 1>(one, count);
                return;
            case 9:
                FilterFixed<9, 1>(one, count);
                return;
            case 10:
                FilterFixed<10, 1>(one, count);
                return;
            case 11:
                FilterFixed<11, 1>(one, count);
                return;
            default:
                break;
        }
    }
    for (int n = 0; n < count; ++n) {
        // Accumulate in double: the half-band set is a tenth-order recursion whose feedback
        // terms nearly cancel.
        double y = input[n];
        if (m_Nb > 0) {
            m_PosX = m_PosX == 0 ? m_Nb - 1 : m_PosX - 1;
            m_pX[m_PosX] = input[n];
            y = 0.0;
            int k = m_PosX;
            for (int j = 0; j < m_Nb; ++j) {
                y += double(m_pB[j]) * m_pX[k];
                k = k + 1 == m_Nb ? 0 : k + 1;
            }
        }
        if (m_Na > 0) {
            // The slot at the new position holds the oldest output, which y[n] replaces.
            m_PosY = m_PosY == 0 ? m_Na - 1 : m_PosY - 1;
            int k = m_PosY;
            for (int j = 1; j < m_Na; ++j) {
                k = k + 1 == m_Na ? 0 : k + 1;
                y -= double(m_pA[j]) * m_pY[k];
            }
            m_pY[m_PosY] = float(y);
        }
        output[n] = float(y);
    }
}

void CIirFilter::FilterPair(CIirFilter& first, float* a, CIirFilter& second, float* b, int count) {
    if (a && b && count > 0 && first.m_Nb == 4 && first.m_Na == 4 && second.m_Nb == 4 &&
        second.m_Na == 4) {
        const Lane two[2] = {
            {first.m_pB, first.m_pA, first.m_pX, &first.m_PosX, first.m_pY, &first.m_PosY, a, a},
            {second.m_pB, second.m_pA, second.m_pX, &second.m_PosX, second.m_pY, &second.m_PosY, b,
             b}};
        FilterFixed<4, 2>(two, count);
        return;
    }
    first.Filter(a, count, nullptr);
    second.Filter(b, count, nullptr);
}

void CIirFilter::Free() {
    VoicePoolFree(m_pB);
    VoicePoolFree(m_pA);
    m_pB = m_pX = m_pA = m_pY = nullptr;
    m_Nb = m_Na = 0;
    m_PosX = m_PosY = 0;
}

}  // namespace voice_dsp
