/*
 * Convolves blocks of two, six or eight channels with room responses to produce two ear signals,
 * using partitioned overlap-save FFT convolution. Each source has its own early (head) partitions
 * per ear, while the late tail is shared by the sum of all sources. Process keeps rings of input
 * spectra, multiplies them by the loaded response spectra, transforms back and finishes with the
 * crosstalk filter. LoadRoom and SetCtcAngle replace responses and filter taps, and Clear drops
 * the audio history. The FFT plan built in the constructor must exist before any response can be
 * loaded.
 */
#include "driver/fx/virtualizers/headphone/headphonefir.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <wdm.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/virtualizers/headphone/ShpTables.h"

namespace {

// One spectrum and the responses it meets at the two ears.
struct EarProduct {
    // The three pointers are borrowed from the convolver's member arrays for the length of one
    // Process call.
    const float* x;
    const float* left;
    const float* right;
};

// accL = sum of x * left, accR = sum of x * right over packed spectra (DC and Nyquist real,
// then complex pairs); every spectrum is read once and the sums stay in registers.
void MultiplyAccumulatePerm(float* __restrict accL, float* __restrict accR,
                            const EarProduct* products, INT count) {
    // DC and Nyquist are real values packed into floats 0 and 1, so they are multiplied
    // separately; a complex product would mix them.
    float dcL = 0.0f, nyL = 0.0f, dcR = 0.0f, nyR = 0.0f;
    for (INT p = 0; p < count; ++p) {
        dcL += products[p].x[0] * products[p].left[0];
        nyL += products[p].x[1] * products[p].left[1];
        dcR += products[p].x[0] * products[p].right[0];
        nyR += products[p].x[1] * products[p].right[1];
    }
    accL[0] = dcL;
    accL[1] = nyL;
    accR[0] = dcR;
    accR[1] = nyR;
    INT k = 2;
#if defined(__SSE2__)
    // Two complex products per step: (xr hr - xi hi, xi hr + xr hi).
    const __m128 sign = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);
    // Starting at 2 in steps of 4 leaves one complex pair of a power-of-two length for the scalar
    // loop.
    for (; k + 4 <= HEADPHONEFIR_FFT; k += 4) {
        __m128 sumL = _mm_setzero_ps();
        __m128 sumR = _mm_setzero_ps();
        for (INT p = 0; p < count; ++p) {
            const __m128 xv = _mm_loadu_ps(products[p].x + k);
            // Gives (-xi, xr), which is then scaled by hi and added to x scaled by hr. For x =
            // 1+2i and h = 3+4i that is (3, 6) + (-8, 4) = (-5, 10).
            const __m128 xs = _mm_mul_ps(_mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 3, 0, 1)), sign);
            const __m128 lv = _mm_loadu_ps(products[p].left + k);
            const __m128 rv = _mm_loadu_ps(products[p].right + k);
            sumL =
                _mm_add_ps(sumL, _mm_mul_ps(xv, _mm_shuffle_ps(lv, lv, _MM_SHUFFLE(2, 2, 0, 0))));
            sumL =
                _mm_add_ps(sumL, _mm_mul_ps(xs, _mm_shuffle_ps(lv, lv, _MM_SHUFFLE(3, 3, 1, 1))));
            sumR =
                _mm_add_ps(sumR, _mm_mul_ps(xv, _mm_shuffle_ps(rv, rv, _MM_SHUFFLE(2, 2, 0, 0))));
            sumR =
                _mm_add_ps(sumR, _mm_mul_ps(xs, _mm_shuffle_ps(rv, rv, _MM_SHUFFLE(3, 3, 1, 1))));
        }
        _mm_storeu_ps(accL + k, sumL);
        _mm_storeu_ps(accR + k, sumR);
    }
#endif
    // Finishes the last pair after the vector loop, or does all the complex pairs when SSE2 is
    // absent.
    for (; k < HEADPHONEFIR_FFT; k += 2) {
        float lr = 0.0f, li = 0.0f, rr = 0.0f, ri = 0.0f;
        for (INT p = 0; p < count; ++p) {
            const float xr = products[p].x[k];
            const float xi = products[p].x[k + 1];
            const float* l = products[p].left + k;
            const float* r = products[p].right + k;
            lr += xr * l[0] - xi * l[1];
            li += xr * l[1] + xi * l[0];
            rr += xr * r[0] - xi * r[1];
            ri += xr * r[1] + xi * r[0];
        }
        accL[k] = lr;
        accL[k + 1] = li;
        accR[k] = rr;
        accR[k + 1] = ri;
    }
}

void AddSpectrum(float* __restrict acc, const float* __restrict x) {
    for (INT k = 0; k < HEADPHONEFIR_FFT; ++k) {
        acc[k] += x[k];
    }
}

// Code 24 shares the default branch, so 24 itself and every unknown code, such as -1, give 24.
INT ValidAngleCode(INT code) {
    switch (code) {
        case 25:
        case 29:
        case 30:
        case 31:
        case 34:
        case 35:
        case 39:
        case 40:
            return code;
        default:
            return 24;
    }
}

}  // namespace

CHeadphoneFir::CHeadphoneFir()
    : m_nRoom(ROOMSIZE_UNDEFINED),
      m_nAngle(SPEAKERANGLE_UNDEFINED),
      m_nHeadParts(HEADPHONEFIR_HEAD_PARTS),
      m_nTailParts(0),
      m_nCTCAngle(CTCANGLE_UNDEFINED),
      m_nCtcLen(1),
      m_pFftSpec(nullptr),
      m_pFftSpecMem(nullptr),
      m_pFftBuf(nullptr),
      m_nFftBufSize(0),
      m_nHeadIndex(0),
      m_nTailIndex(0) {
    memset(m_aHead, 0, sizeof(m_aHead));
    memset(m_aTail, 0, sizeof(m_aTail));
    memset(m_aCtcSum, 0, sizeof(m_aCtcSum));
    memset(m_aCtcDiff, 0, sizeof(m_aCtcDiff));
    // Taps are stored reversed, so tap 0 is the last element; a lone 1.0 there is the identity
    // filter.
    m_aCtcSum[HEADPHONEFIR_CTC_TAPS - 1] = 1.0f;
    m_aCtcDiff[HEADPHONEFIR_CTC_TAPS - 1] = 1.0f;

    int specSize = 0;
    int specBufferSize = 0;
    int bufferSize = 0;
    if (ippsFFTGetSize_R_32f(HEADPHONEFIR_FFT_ORDER, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone,
                             &specSize, &specBufferSize, &bufferSize) == ippStsNoErr) {
        // The transform's memory is the signal primitives' own pool ("IPP ").
        m_pFftSpecMem = static_cast<Ipp8u*>(IppKernelMalloc(size_t(specSize)));
        m_pFftBuf = static_cast<Ipp8u*>(IppKernelMalloc(size_t(bufferSize > 0 ? bufferSize : 1)));
        Ipp8u* init = specBufferSize > 0
                          ? static_cast<Ipp8u*>(IppKernelMalloc(size_t(specBufferSize)))
                          : nullptr;
        // The third buffer is needed only while the plan is initialised, and only if a size was
        // reported for it; it is released below either way.
        if (m_pFftSpecMem != nullptr && m_pFftBuf != nullptr &&
            (specBufferSize <= 0 || init != nullptr) &&
            ippsFFTInit_R_32f(&m_pFftSpec, HEADPHONEFIR_FFT_ORDER, IPP_FFT_DIV_INV_BY_N,
                              ippAlgHintNone, m_pFftSpecMem, init) == ippStsNoErr) {
            m_nFftBufSize = bufferSize;
        } else {
            m_pFftSpec = nullptr;
        }
        IppKernelFree(init);
    }
    if (m_pFftSpec == nullptr) {
        DbgPrint("CHeadphoneFir::CHeadphoneFir(), no FFT\n");
        Free();
    }
    // Gives the signal buffers their first defined contents. The undefined angle set in the
    // initialiser list makes the later SetCtcAngle(0) differ from the stored value, so it is not
    // skipped.
    Clear();
    LoadRoom(1, 29);
    SetCtcAngle(0);
}

CHeadphoneFir::~CHeadphoneFir() {
    Free();
}

void CHeadphoneFir::Free() {
    // The plan pointer refers into m_pFftSpecMem, so it is nulled and not released on its own.
    m_pFftSpec = nullptr;
    IppKernelFree(m_pFftSpecMem);
    IppKernelFree(m_pFftBuf);
    m_pFftSpecMem = nullptr;
    m_pFftBuf = nullptr;
    m_nFftBufSize = 0;
}

void CHeadphoneFir::SetRoom(INT room, INT angleCode) {
    // Room 0 selects type 3, room 2 selects type 1, and room 1 or any other value selects type 2.
    const INT type = room == 0 ? 3 : (room == 2 ? 1 : 2);
    LoadRoom(type, ValidAngleCode(angleCode));
}

void CHeadphoneFir::LoadRoom(INT roomType, INT angleCode) {
    if (roomType < 1 || roomType > 3) {
        roomType = 2;
    }
    angleCode = ValidAngleCode(angleCode);
    m_nRoom = roomType;
    m_nAngle = angleCode;
    INT family = 2;
    INT set = 0;
    // Code 35 gives 11 % 5 = 1 and 11 / 5 = 2, so family 1, set 2. Code 31 would come out as
    // family 2, set 1, so it bypasses the formula and keeps set 0.
    if (angleCode != 31) {
        // 24, 29, 34, 39 and 25, 30, 35, 40: one head set per code, in code order.
        family = (angleCode - 24) % 5;
        set = (angleCode - 24) / 5;
    }
    const ShpRoomTable& table = g_ShpRoomTables[roomType - 1][family];
    // With no data for the choice, the earlier responses stay loaded although m_nRoom and m_nAngle
    // already name the new one.
    if (table.pData == nullptr || set >= table.nHeadSets) {
        return;
    }
    // A table holds all head sets first, then the left tail, then the right tail; with four sets
    // the tails start after 4 * SHP_HEAD_SET_FLOATS floats.
    const float* tails = table.pData + SIZE_T(table.nHeadSets) * SHP_HEAD_SET_FLOATS;
    LoadResponses(table.pData + SIZE_T(set) * SHP_HEAD_SET_FLOATS, tails, tails + table.nTailLength,
                  table.nTailLength);
}

// Zero padding behind the taps gives the circular convolution a part free of wrap-around, which
// Process reads as its output. The count must not exceed HEADPHONEFIR_FFT, and the plan must
// exist.
void CHeadphoneFir::Transform(const float* taps, INT count, float* spectrum) {
    memcpy(spectrum, taps, SIZE_T(count) * sizeof(float));
    memset(spectrum + count, 0, SIZE_T(HEADPHONEFIR_FFT - count) * sizeof(float));
    ippsFFTFwd_RToPerm_32f_I(spectrum, m_pFftSpec, m_pFftBuf);
}

bool CHeadphoneFir::LoadResponses(const float* headSet, const float* leftTail,
                                  const float* rightTail, INT tailLength) {
    // The tail must be a whole number of blocks and fit the partition array. All checks come
    // before the first write, so a refused load leaves the old responses intact.
    if (!IsReady() || headSet == nullptr || leftTail == nullptr || rightTail == nullptr ||
        tailLength < HEADPHONEFIR_N || tailLength % HEADPHONEFIR_N != 0 ||
        tailLength > HEADPHONEFIR_N * HEADPHONEFIR_MAX_TAIL_PARTS) {
        return false;
    }
    // Responses are stored in ear pairs: Process reads 2 * s as the left ear and 2 * s + 1 as the
    // right ear of source s.
    for (INT r = 0; r < SHP_HEAD_RESPONSES; ++r) {
        for (INT p = 0; p < HEADPHONEFIR_HEAD_PARTS; ++p) {
            Transform(headSet + SIZE_T(r) * SHP_HEAD_TAPS + SIZE_T(p) * HEADPHONEFIR_N,
                      HEADPHONEFIR_N, m_aHead[r][p]);
        }
    }
    const INT parts = tailLength / HEADPHONEFIR_N;
    for (INT p = 0; p < parts; ++p) {
        Transform(leftTail + SIZE_T(p) * HEADPHONEFIR_N, HEADPHONEFIR_N, m_aTail[0][p]);
        Transform(rightTail + SIZE_T(p) * HEADPHONEFIR_N, HEADPHONEFIR_N, m_aTail[1][p]);
    }
    m_nHeadParts = HEADPHONEFIR_HEAD_PARTS;
    m_nTailParts = parts;
    // The tail line keeps its history; only the index must stay within the new count.
    m_nTailIndex %= parts;
    return true;
}

void CHeadphoneFir::SetCtcAngle(INT degrees) {
    // Repeating the current angle returns early, because reloading would wipe the filter history
    // in the middle of the audio.
    if (degrees == m_nCTCAngle) {
        return;
    }
    // Remembered before the lookup, so an angle without a table is also recognised when repeated.
    m_nCTCAngle = degrees;
    for (INT i = 0; i < SHP_CTC_ANGLES; ++i) {
        if (g_ShpCtcAngles[i] == degrees) {
            LoadCtc(g_ShpCtcTables[i][0], g_ShpCtcTables[i][1], SHP_CTC_TAPS);
            return;
        }
    }
    // An angle that matches no table gets direct 1 and cross 0, which passes both ears through.
    const float one = 1.0f;
    const float zero = 0.0f;
    LoadCtc(&one, &zero, 1);
}

bool CHeadphoneFir::LoadCtc(const float* direct, const float* cross, INT length) {
    if (direct == nullptr || cross == nullptr || length < 1 || length > HEADPHONEFIR_CTC_TAPS) {
        return false;
    }
    // Stored reversed at the end, so each output is one forward dot product.
    memset(m_aCtcSum, 0, sizeof(m_aCtcSum));
    memset(m_aCtcDiff, 0, sizeof(m_aCtcDiff));
    // The filter treats both ears alike, so in sum and difference form its four convolutions
    // shrink to two: direct + cross on left + right, and direct - cross on left - right.
    for (INT k = 0; k < length; ++k) {
        m_aCtcSum[HEADPHONEFIR_CTC_TAPS - 1 - k] = direct[k] + cross[k];
        m_aCtcDiff[HEADPHONEFIR_CTC_TAPS - 1 - k] = direct[k] - cross[k];
    }
    m_nCtcLen = length;
    // History gathered before the change must not run through the new taps.
    memset(m_aCtcSumBuf, 0, sizeof(m_aCtcSumBuf));
    memset(m_aCtcDiffBuf, 0, sizeof(m_aCtcDiffBuf));
    return true;
}

// Drops signal state only; response spectra and crosstalk taps stay loaded.
void CHeadphoneFir::Clear() {
    memset(m_aHistory, 0, sizeof(m_aHistory));
    memset(m_aHeadLine, 0, sizeof(m_aHeadLine));
    memset(m_aTailLine, 0, sizeof(m_aTailLine));
    memset(m_aAccL, 0, sizeof(m_aAccL));
    memset(m_aAccR, 0, sizeof(m_aAccR));
    memset(m_aCtcSumBuf, 0, sizeof(m_aCtcSumBuf));
    memset(m_aCtcDiffBuf, 0, sizeof(m_aCtcDiffBuf));
    m_nHeadIndex = 0;
    m_nTailIndex = 0;
}

void CHeadphoneFir::Process(float* const* outputs, INT outputCount, float* const* inputs,
                            INT inputCount, INT blockLength) {
    constexpr INT N = HEADPHONEFIR_N;
    // A wrong block length leaves the outputs untouched, whereas the missing-input case below
    // writes silence.
    if (outputs == nullptr || outputCount < 1 || blockLength != N) {
        return;
    }
    float* out0 = outputs[0];
    float* out1 = outputCount > 1 ? outputs[1] : nullptr;
    bool inputsPresent = inputs != nullptr && inputCount >= 2;
    for (INT c = 0; inputsPresent && c < inputCount && c < HEADPHONEFIR_INPUTS; ++c) {
        inputsPresent = inputs[c] != nullptr;
    }
    // A silenced block returns before the rings move, so the history stays as the last processed
    // block left it.
    if (!IsReady() || !inputsPresent || m_nTailParts < 1 || out0 == nullptr) {
        for (INT c = 0; c < outputCount && c < 2; ++c) {
            if (outputs[c] != nullptr) {
                memset(outputs[c], 0, sizeof(float) * N);
            }
        }
        return;
    }
    // Three to five channels are handled as stereo, from channels 0 and 1 alone.
    const bool multichannel = inputCount >= 6;
    const INT sources = multichannel ? HEADPHONEFIR_SOURCES : 2;
    const INT P = m_nTailParts;

    // 1. The tail is fed the sources of two blocks ago: the head slot about to be rewritten.
    float* tailIn = m_aTailLine[m_nTailIndex];
    // Has to happen before step 3 overwrites the head slot. That slot's block has just passed the
    // last head partition, so the tail continues where the head ends. Adding spectra equals
    // transforming the summed sources, which saves an FFT.
    memset(tailIn, 0, sizeof(float) * HEADPHONEFIR_FFT);
    for (INT s = 0; s < sources; ++s) {
        AddSpectrum(tailIn, m_aHeadLine[s][m_nHeadIndex]);
    }

    // 2. The second surround pair folds into the first.
    if (inputCount >= 8) {
        float* s4 = inputs[4];
        float* s5 = inputs[5];
        const float* s6 = inputs[6];
        const float* s7 = inputs[7];
        for (INT n = 0; n < N; ++n) {
            // Both old samples are saved because each result uses both. This changes the caller's
            // channels 4 and 5, and the history copy below keeps the folded values. With a = 1 and
            // the others 0, the pair becomes 0.871 and 0.49.
            const float a = s4[n];
            const float b = s5[n];
            s4[n] = 0.871f * a + 0.49f * b + s6[n];
            s5[n] = 0.49f * a + 0.871f * b + s7[n];
        }
    }

    // 3. [previous block, current block] of every source, transformed in place.
    static const INT kSourceChannel[HEADPHONEFIR_SOURCES] = {0, 1, 2, 4, 5};
    for (INT s = 0; s < sources; ++s) {
        const INT ch = kSourceChannel[s];
        float* slot = m_aHeadLine[s][m_nHeadIndex];
        // Channel 3 has no responses of its own; it is added to the left and right sources, in the
        // previous block as well as the current one.
        const bool withLfe = multichannel && s < 2;
        const float* prev = m_aHistory[ch];
        const float* cur = inputs[ch];
        if (withLfe) {
            const float* prevLfe = m_aHistory[3];
            const float* curLfe = inputs[3];
            for (INT n = 0; n < N; ++n) {
                slot[n] = prev[n] + prevLfe[n];
                slot[N + n] = cur[n] + curLfe[n];
            }
        } else {
            memcpy(slot, prev, sizeof(float) * N);
            memcpy(slot + N, cur, sizeof(float) * N);
        }
        ippsFFTFwd_RToPerm_32f_I(slot, m_pFftSpec, m_pFftBuf);
    }
    // Six channels are kept, not five, because the LFE history is needed too. The copy is made
    // before any output is written, so outputs sharing memory with the inputs cannot spoil it.
    const INT kept = multichannel ? 6 : 2;
    for (INT c = 0; c < kept; ++c) {
        memcpy(m_aHistory[c], inputs[c], sizeof(float) * N);
    }

    // 4, 5. Head partitions, then tail partitions, into both accumulators.
    EarProduct
        products[HEADPHONEFIR_HEAD_PARTS * HEADPHONEFIR_SOURCES + HEADPHONEFIR_MAX_TAIL_PARTS];
    INT count = 0;
    for (INT k = 0; k < m_nHeadParts; ++k) {
        // Partition k meets the spectrum of k blocks ago, since the indices step backwards once
        // per block.
        const INT j = (m_nHeadIndex + k) % HEADPHONEFIR_HEAD_PARTS;
        for (INT s = 0; s < sources; ++s) {
            products[count++] = {m_aHeadLine[s][j], m_aHead[2 * s][k], m_aHead[2 * s + 1][k]};
        }
    }
    for (INT k = 0; k < P; ++k) {
        // The tail ring wraps at the loaded partition count P, not at the size of the array.
        const INT j = (m_nTailIndex + k) % P;
        products[count++] = {m_aTailLine[j], m_aTail[0][k], m_aTail[1][k]};
    }
    MultiplyAccumulatePerm(m_aAccL, m_aAccR, products, count);

    // 6. Back to time; the second half is the valid part of the circular convolution.
    ippsFFTInv_PermToR_32f_I(m_aAccL, m_pFftSpec, m_pFftBuf);
    ippsFFTInv_PermToR_32f_I(m_aAccR, m_pFftSpec, m_pFftBuf);
    // The first half holds wrapped-around samples and is discarded.
    for (INT n = 0; n < N; ++n) {
        out0[n] = 2.0f * m_aAccL[N + n];
    }
    if (out1 != nullptr) {
        for (INT n = 0; n < N; ++n) {
            out1[n] = 2.0f * m_aAccR[N + n];
        }
    }

    // 7. Slot (index + k) holds the block of k blocks ago.
    m_nHeadIndex = (HEADPHONEFIR_HEAD_PARTS + m_nHeadIndex - 1) % HEADPHONEFIR_HEAD_PARTS;
    // Adding P keeps the remainder from going negative. With P = 4 and index 0 the next slot is 3,
    // and the block just written is then found at index + 1.
    m_nTailIndex = (P + m_nTailIndex - 1) % P;

    // 8. Crosstalk cancellation.
    if (out1 != nullptr) {
        // The filter mixes the two ears, so a single output is left without it.
        ApplyCtc(out0, out1);
    }
}

void CHeadphoneFir::ApplyCtc(float* left, float* right) {
    constexpr INT N = HEADPHONEFIR_N;
    constexpr INT H = HEADPHONEFIR_CTC_TAPS;
    // Exact comparison works because the identity taps are 1 + 0 and 1 - 0. The histories are not
    // filled while skipping, which is harmless as LoadCtc clears them with every new filter.
    if (m_nCtcLen == 1 && m_aCtcSum[H - 1] == 1.0f && m_aCtcDiff[H - 1] == 1.0f) {
        return;  // the identity
    }
    for (INT n = 0; n < N; ++n) {
        // The first H floats hold earlier samples and the new block follows them.
        m_aCtcSumBuf[H + n] = left[n] + right[n];
        m_aCtcDiffBuf[H + n] = left[n] - right[n];
    }
    // Tap by tap over the whole block: each pass is one vector multiply-add.
    const INT L = m_nCtcLen;
    float sOut[N];
    float dOut[N];
    memset(sOut, 0, sizeof(sOut));
    memset(dOut, 0, sizeof(dOut));
    for (INT k = 0; k < L; ++k) {
        const float cs = m_aCtcSum[H - 1 - k];  // tap k of a + b
        const float cd = m_aCtcDiff[H - 1 - k];
        // Starting k floats earlier makes s[n] the sample k frames before n. As L is at most H,
        // the lowest index read is 1 or more.
        const float* __restrict s = m_aCtcSumBuf + H - k;
        const float* __restrict d = m_aCtcDiffBuf + H - k;
        float* __restrict so = sOut;
        float* __restrict dO = dOut;
        for (INT n = 0; n < N; ++n) {
            so[n] += cs * s[n];
            dO[n] += cd * d[n];
        }
    }
    for (INT n = 0; n < N; ++n) {
        // With direct 1 and cross 0.5, left 1 and right 0 give a sum of 1.5 and a difference of
        // 0.5, so left becomes 1.0 and right 0.5.
        left[n] = (sOut[n] + dOut[n]) * 0.5f;
        right[n] = (sOut[n] - dOut[n]) * 0.5f;
    }
    // Moves the newest H samples to the front as the next block's history; memmove allows the two
    // ranges to overlap.
    memmove(m_aCtcSumBuf, m_aCtcSumBuf + N, sizeof(float) * H);
    memmove(m_aCtcDiffBuf, m_aCtcDiffBuf + N, sizeof(float) * H);
}
