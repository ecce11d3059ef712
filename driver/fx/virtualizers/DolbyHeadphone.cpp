/*
 * Renders five source channels to two ears by convolving them with head and room filters, 512
 * samples at a time. Process gathers the frames of each call into an input block, runs
 * ProcessBlock when it fills, and hands out samples from the latest output block. BuildFilters
 * loads one coefficient block as spectra and gains. CreateFft has to succeed before filters are
 * built, since Transform yields zeros without it. SetRoom only leaves a request for a later
 * Process to apply. Filter building and block processing share one work buffer, so they must not
 * overlap.
 */
#include "driver/fx/virtualizers/DolbyHeadphone.h"

#include <cmath>
#include <cstring>

#include "driver/core/IppMemory.h"
#include "driver/fx/DebugPrintf.h"
#include "driver/fx/EffectParamBlock.h"
#include "driver/fx/FilterTableSet.h"

namespace {

// The transform length is 2^9 = 512 and has to equal kBlock, because Transform passes no length of
// its own.
constexpr int kFftOrder = 9;
constexpr float kInputScale = 1.0f / 32768.0f;
// Coefficients enter the transform scaled by 1/sqrt(32768): with the twiddles and the two
// unscaled transforms a partition then acts as a plain FIR whose taps are the coefficients.
constexpr float kCoefficientScale = 0.00552427172802f;
constexpr ULONG kDefaultRate = 48000;
constexpr LONG kDefaultRoom = 1;

// For h = 1 + 2i and x = 3 + 4i the product is -5 + 10i, so acc gains -5 - 10i.
inline void MacConj(Ipp32fc& acc, const Ipp32fc& h, const Ipp32fc& x) {
    // acc += conj(h x)
    acc.re += h.re * x.re - h.im * x.im;
    acc.im -= h.re * x.im + h.im * x.re;
}

}  // namespace

// Allocates nothing and reads no table. Mode 0 with zero mix gains gives silence until
// BuildFilters has succeeded.
CDolbyHeadphone::CDolbyHeadphone(const CFilterTableSet* tables, CWdmDriverContext* filter,
                                 CEffectParamBlock* params)
    : m_pTables(tables),
      m_pFilter(filter),
      m_pParams(params),
      m_pFftSpec(nullptr),
      m_pFftSpecMem(nullptr),
      m_pFftWork(nullptr) {
    std::memset(m_afInput, 0, sizeof(m_afInput));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    m_nFill = 0;
    m_nRoom = kDefaultRoom;
    m_nRate = kDefaultRate;
    m_bSettingsChanged = 0;
    for (const BYTE*& block : m_apBlock) {
        block = nullptr;
    }
    m_nMode = 0;
    std::memset(m_afHistory, 0, sizeof(m_afHistory));
    std::memset(m_aWork, 0, sizeof(m_aWork));
    std::memset(m_aAcc, 0, sizeof(m_aAcc));
    std::memset(m_aFftBuf, 0, sizeof(m_aFftBuf));
    std::memset(m_aHead, 0, sizeof(m_aHead));
    std::memset(m_aHeadDelay, 0, sizeof(m_aHeadDelay));
    m_nHeadSlot = 0;
    std::memset(m_aRoom, 0, sizeof(m_aRoom));
    std::memset(m_aRoomDelay, 0, sizeof(m_aRoomDelay));
    m_nRoomSlot = 0;
    std::memset(m_aRoomInput, 0, sizeof(m_aRoomInput));
    std::memset(m_anRoomCount, 0, sizeof(m_anRoomCount));
    std::memset(m_afSendGain, 0, sizeof(m_afSendGain));
    std::memset(m_afMix, 0, sizeof(m_afMix));
    std::memset(m_anRateRoom, 0, sizeof(m_anRateRoom));
    m_nSelected = -1;
    m_nRoomPartitions = 0;
    // Rounded to six decimals, as the tables were made.
    for (ULONG j = 0; j <= kBlock; ++j) {
        // One table serves as sine and cosine: entry j is sin(pi j / 1024) / sqrt(2) and entry 512
        // - j the matching cosine. Entry 0 is 0, entry 256 is 0.5 and entry 512 is 0.707107. The
        // loop includes kBlock because the cosine for j = 0 is read there.
        const double t = std::sin(M_PI * double(j) / 1024.0) / std::sqrt(2.0);
        m_afTwiddle[j] = float(std::round(t * 1e6) / 1e6);
    }
}

CDolbyHeadphone::~CDolbyHeadphone() {
    FreeFft();
}

// Returns 1 at once when a transform exists, so a repeat call allocates nothing. A failure after
// the size query frees whatever was obtained, and another try can follow. Call this before Reset:
// filters built without a transform are all zero until they are rebuilt.
ULONG CDolbyHeadphone::CreateFft() {
    if (m_pFftSpec) {
        return 1;
    }
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (ippsFFTGetSize_C_32fc(kFftOrder, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate, &specSize,
                              &initSize, &workSize) != ippStsNoErr) {
        return 0;
    }
    // The transform's memory is the signal primitives' pool, one set per engine.
    m_pFftSpecMem = static_cast<Ipp8u*>(IppKernelMalloc(size_t(specSize)));
    m_pFftWork = static_cast<Ipp8u*>(IppKernelMalloc(size_t(workSize > 0 ? workSize : 1)));
    // Needed only while ippsFFTInit runs, so it is freed on both paths; the spec and work memory
    // stay until FreeFft.
    Ipp8u* init = initSize > 0 ? static_cast<Ipp8u*>(IppKernelMalloc(size_t(initSize))) : nullptr;
    if (m_pFftSpecMem && m_pFftWork && (initSize <= 0 || init) &&
        ippsFFTInit_C_32fc(&m_pFftSpec, kFftOrder, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate,
                           m_pFftSpecMem, init) == ippStsNoErr) {
        IppKernelFree(init);
        return 1;
    }
    IppKernelFree(init);
    FreeFft();
    return 0;
}

// The spec lies inside m_pFftSpecMem, so its pointer is cleared and not freed. A null spec also
// tells CreateFft to start afresh.
void CDolbyHeadphone::FreeFft() {
    m_pFftSpec = nullptr;
    IppKernelFree(m_pFftSpecMem);
    IppKernelFree(m_pFftWork);
    m_pFftSpecMem = nullptr;
    m_pFftWork = nullptr;
}

// Returns 1 only if the rate and room of every block can be read and the default filters were
// built; the state is reset either way. Clearing the flag drops a SetRoom not yet applied, so the
// default room holds until the next SetRoom.
ULONG CDolbyHeadphone::Reset() {
    ResetState();
    __atomic_store_n(&m_bSettingsChanged, 0, __ATOMIC_RELEASE);
    if (!m_apBlock[0]) {
        return 0;
    }
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        ULONG rate;
        LONG room;
        if (!DolbyHeadphoneBlock::ReadRateRoom(m_apBlock[i], &rate, &room)) {
            return 0;
        }
    }
    return m_nSelected >= 0 ? 1 : 0;
}

// The order matters: block pointers, then the rate and room list that BuildFilters searches, then
// the default filters. If those cannot be built, m_nSelected stays -1 and the earlier spectra,
// gains and mode remain.
void CDolbyHeadphone::ResetState() {
    if (m_pTables) {
        m_pTables->CopyTo(m_apBlock);
    }
    std::memset(m_aHeadDelay, 0, sizeof(m_aHeadDelay));
    std::memset(m_aRoomDelay, 0, sizeof(m_aRoomDelay));
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        ULONG rate = ~0u;
        LONG room = -1;
        if (!DolbyHeadphoneBlock::ReadRateRoom(m_apBlock[i], &rate, &room)) {
            rate = ~0u;
            room = -1;
        }
        m_anRateRoom[i][0] = LONG(rate);
        m_anRateRoom[i][1] = room;
    }
    m_nSelected = -1;
    BuildFilters(kDefaultRoom, kDefaultRate);
    std::memset(m_afInput, 0, sizeof(m_afInput));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    std::memset(m_afHistory, 0, sizeof(m_afHistory));
    std::memset(m_aAcc, 0, sizeof(m_aAcc));
    std::memset(m_aRoomInput, 0, sizeof(m_aRoomInput));
    m_nHeadSlot = 0;
    m_nRoomSlot = 0;
    m_nFill = 0;
}

// The values are not checked here; a pair without a block makes Process run on the default
// filters. The flag is stored last, with release order, so a Process that sees it also sees the
// new room and rate.
ULONG CDolbyHeadphone::SetRoom(LONG room, ULONG rate) {
    m_nRoom = room;
    m_nRate = rate;
    __atomic_store_n(&m_bSettingsChanged, 1, __ATOMIC_RELEASE);
    return 1;
}

void CDolbyHeadphone::Transform(const Ipp32fc* work, Ipp32fc* out) {
    if (m_pFftSpec) {
        ippsFFTFwd_CToC_32fc(work, out, m_pFftSpec, m_pFftWork);
    } else {
        std::memset(out, 0, sizeof(Ipp32fc) * kBlock);
    }
}

// The coefficients are the first half of a 1024-sample sequence whose second half is zero, so
// folding it into complex values leaves only a real number to twiddle. The zero half is what keeps
// wrap-around out of the samples ProcessBlock retains. Overwrites m_aWork; slot matters only for
// head filters.
void CDolbyHeadphone::BuildPartition(const DolbyHeadphoneBlock& block, bool room, ULONG slot,
                                     ULONG partition, ULONG ear, Ipp32fc* out) {
    for (ULONG j = 0; j < kBlock; ++j) {
        const float c = room ? block.RoomCoefficient(partition, ear, j)
                             : block.HeadCoefficient(slot, partition, ear, j);
        const float b = c * kCoefficientScale;
        m_aWork[j].re = b * m_afTwiddle[kBlock - j];
        m_aWork[j].im = b * m_afTwiddle[j];
    }
    Transform(m_aWork, out);
}

// The first match wins, so an earlier block for any rate is taken before a later one for the exact
// rate. On failure it returns before changing a member, which leaves the filters already in place;
// the fallback in Process depends on that.
ULONG CDolbyHeadphone::BuildFilters(LONG room, ULONG rate) {
    LONG index = -1;
    for (ULONG i = 0; i < kFilterBlockCount && index < 0; ++i) {
        const ULONG blockRate = ULONG(m_anRateRoom[i][0]);
        if ((blockRate == rate || blockRate == kDhRateAny) && m_anRateRoom[i][1] == room &&
            m_apBlock[i]) {
            index = LONG(i);
        }
    }
    DolbyHeadphoneBlock block;
    if (index < 0 || !DolbyHeadphoneBlock::Parse(m_apBlock[index], &block)) {
        DebugPrintf("CDolbyHeadphone::BuildFilters(%d, %u), no block\n", int(room), rate);
        return 0;
    }
    m_nMode = block.nMode;
    std::memcpy(m_afSendGain, block.afSendGain, sizeof(m_afSendGain));
    std::memcpy(m_afMix, block.afMix, sizeof(m_afMix));

    // Head coefficients are stored for marked sources only, so slot counts those. With mask 13
    // (binary 1101), sources 0, 2 and 3 use slots 0, 1 and 2, and source 1 gets zero spectra.
    ULONG slot = 0;
    for (ULONG c = 0; c < kDhSources; ++c) {
        const bool marked = (block.nHeadMask >> c) & 1;
        for (ULONG ear = 0; ear < 2; ++ear) {
            for (ULONG p = 0; p < kDhHeadPartitions; ++p) {
                if (marked) {
                    BuildPartition(block, false, slot, p, ear, m_aHead[c][ear][p]);
                } else {
                    std::memset(m_aHead[c][ear][p], 0, sizeof(m_aHead[c][ear][p]));
                }
            }
        }
        slot += marked ? 1 : 0;
    }
    for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
        for (ULONG ear = 0; ear < 2; ++ear) {
            if (block.bRoom) {
                BuildPartition(block, true, 0, p, ear, m_aRoom[p][ear]);
            } else {
                std::memset(m_aRoom[p][ear], 0, sizeof(m_aRoom[p][ear]));
            }
        }
    }
    // Partition p reaches bins 0 .. n_p - 1 and 512 - n_p .. 511; bin k takes the first
    // count_k partitions. The bins a partition does not reach are cleared in its spectra, so
    // the block runs each partition over every bin.
    m_nRoomPartitions = 0;
    // With a bin count of 100, a partition reaches bins 0 to 99 and 412 to 511. Clearing from
    // count upwards is right only if anBinCount never rises from one partition to the next;
    // otherwise a partition that does reach the bin would be cleared.
    for (ULONG k = 0; k < kBlock; ++k) {
        ULONG count = 0;
        if (block.bRoom) {
            for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
                const ULONG n = block.anBinCount[p];
                count += (k < n || k >= kBlock - n) ? 1 : 0;
            }
        }
        m_anRoomCount[k] = count;
        for (ULONG p = count; p < kDhRoomPartitions; ++p) {
            m_aRoom[p][0][k] = Ipp32fc{0.0f, 0.0f};
            m_aRoom[p][1][k] = Ipp32fc{0.0f, 0.0f};
        }
        m_nRoomPartitions = count > m_nRoomPartitions ? count : m_nRoomPartitions;
    }
    m_nSelected = index;
    return 1;
}

// A refused call leaves the outputs untouched. The delay is kBlock - frames: with 128 frames, the
// first sample of a block comes out at the start of the fourth call, 384 samples later.
void CDolbyHeadphone::Process(float* const* inputs, float* const* outputs, ULONG frames) {
    CEffectParamBlock* p = m_pParams;
    const LONG code = p->m_nSpeakerConfigCode;
    if ((code == kSpeakerHeadphones && !p->m_bDolbyHpEnable) ||
        (code == kSpeakerTwoSpeakers && !p->m_bDolbySpkEnable)) {
        return;
    }
    // Both remainders must be zero so that m_nFill lands exactly on kBlock. At fill 128 a call
    // with 256 frames is refused, since 128, 384 and 640 would step over 512.
    if (!inputs || !outputs || frames == 0 || kBlock % frames != 0 || m_nFill % frames != 0) {
        return;
    }
    for (ULONG c = 0; c < 6; ++c) {
        if (!inputs[c]) {
            return;
        }
    }
    if (!outputs[0] || !outputs[1]) {
        return;
    }
    const float outScale = p->m_nProLogicGainOption ? 65536.0f : 32768.0f;
    // Taken after the checks, so a refused call leaves the request pending. ResetState builds the
    // default filters first, and they remain if the requested pair has no block. It also zeroes
    // m_nFill, so it must precede the pointers formed below.
    if (__atomic_exchange_n(&m_bSettingsChanged, 0, __ATOMIC_ACQ_REL)) {
        ResetState();
        BuildFilters(m_nRoom, m_nRate);
    }

    const float* fl = inputs[0];
    const float* fr = inputs[1];
    const float* sl = inputs[2];
    const float* sr = inputs[3];
    const float* ctr = inputs[4];
    const float* lfe = inputs[5];
    const bool withLfe = code == kSpeakerHeadphones;
    float* in0 = m_afInput[0] + m_nFill;
    float* in1 = m_afInput[1] + m_nFill;
    float* in2 = m_afInput[2] + m_nFill;
    float* in3 = m_afInput[3] + m_nFill;
    float* in4 = m_afInput[4] + m_nFill;
    // Sources 0 to 4 take inputs 0, 4, 1, 2 and 3. The loop finishes before any output is written,
    // so outputs may share buffers with inputs.
    for (ULONG i = 0; i < frames; ++i) {
        const float low = withLfe ? lfe[i] : 0.0f;
        in0[i] = (fl[i] + low) * kInputScale;
        in1[i] = ctr[i] * kInputScale;
        in2[i] = (fr[i] + low) * kInputScale;
        in3[i] = sl[i] * kInputScale;
        in4[i] = sr[i] * kInputScale;
    }
    m_nFill += frames;
    if (m_nFill == kBlock) {
        ProcessBlock();
        m_nFill = 0;
    }
    const float* left = m_afOutput[0] + m_nFill;
    const float* right = m_afOutput[1] + m_nFill;
    float* outL = outputs[0];
    float* outR = outputs[1];
    for (ULONG i = 0; i < frames; ++i) {
        outL[i] = left[i] * outScale;
        outR[i] = right[i] * outScale;
    }
}

void CDolbyHeadphone::ProcessBlock() {
    if (m_nMode == 0 || m_nMode == 4) {
        for (ULONG j = 0; j < kBlock; ++j) {
            float l = 0.0f;
            float r = 0.0f;
            for (ULONG c = 0; c < kDhSources; ++c) {
                l += m_afMix[c][0] * m_afInput[c][j];
                r += m_afMix[c][1] * m_afInput[c][j];
            }
            m_afOutput[0][j] = l;
            m_afOutput[1][j] = r;
        }
        return;
    }

    const float* t = m_afTwiddle;
    Ipp32fc* accL = m_aAcc[0];
    Ipp32fc* accR = m_aAcc[1];
    for (ULONG c = 0; c < kDhSources; ++c) {
        // The previous block as real parts and this one as imaginary parts.
        float* prev = m_afHistory[c];
        const float* cur = m_afInput[c];
        for (ULONG j = 0; j < kBlock; ++j) {
            const float a = prev[j];
            const float b = cur[j];
            const float wr = t[kBlock - j];
            const float wi = t[j];
            m_aWork[j].re = a * wr - b * wi;
            m_aWork[j].im = a * wi + b * wr;
        }
        // Saved only now, because the loop above still needed the older block.
        std::memcpy(prev, cur, sizeof(float) * kBlock);
        Transform(m_aWork, m_aFftBuf);

        if (c == 0) {
            std::memset(m_aAcc, 0, sizeof(m_aAcc));
            std::memset(m_aRoomInput, 0, sizeof(m_aRoomInput));
            // Flipped once per block, not per source, so that all sources use the same slot.
            m_nHeadSlot ^= 1;
        }
        const ULONG s = m_nHeadSlot;
        Ipp32fc* older = m_aHeadDelay[c][s];           // two blocks ago, then this block
        const Ipp32fc* last = m_aHeadDelay[c][s ^ 1];  // the block before
        const Ipp32fc* hl0 = m_aHead[c][0][0];
        const Ipp32fc* hl1 = m_aHead[c][0][1];
        const Ipp32fc* hr0 = m_aHead[c][1][0];
        const Ipp32fc* hr1 = m_aHead[c][1][1];
        const float g = m_afSendGain[c];
        const Ipp32fc* x = m_aFftBuf;
        for (ULONG k = 0; k < kBlock; ++k) {
            // Must read older before it is overwritten below. The two head partitions cover delays
            // 0 to 1023, so a send two blocks old makes the room filter begin at delay 1024.
            m_aRoomInput[k].re += g * older[k].re;
            m_aRoomInput[k].im += g * older[k].im;
            older[k] = x[k];
            MacConj(accL[k], hl0[k], x[k]);
            MacConj(accL[k], hl1[k], last[k]);
            MacConj(accR[k], hr0[k], x[k]);
            MacConj(accR[k], hr1[k], last[k]);
        }
    }

    // Room part: partition p meets the room input of p blocks ago.
    m_nRoomSlot = (m_nRoomSlot + kDhRoomPartitions - 1) % kDhRoomPartitions;
    const ULONG r = m_nRoomSlot;
    // The slot steps backwards round the ring, so the newest input sits at r and the one from part
    // blocks ago at r + part.
    std::memcpy(m_aRoomDelay[r], m_aRoomInput, sizeof(m_aRoomInput));
    for (ULONG part = 0; part < m_nRoomPartitions; ++part) {
        const Ipp32fc* v = m_aRoomDelay[(r + part) % kDhRoomPartitions];
        const Ipp32fc* roomL = m_aRoom[part][0];
        const Ipp32fc* roomR = m_aRoom[part][1];
        for (ULONG k = 0; k < kBlock; ++k) {
            MacConj(accL[k], roomL[k], v[k]);
            MacConj(accR[k], roomR[k], v[k]);
        }
    }

    // The conjugated sums make the forward transform the inverse one.
    for (ULONG ear = 0; ear < 2; ++ear) {
        Transform(m_aAcc[ear], m_aFftBuf);
        float* out = m_afOutput[ear];
        for (ULONG j = 0; j < kBlock; ++j) {
            // Keeps just the imaginary part after the twiddle is undone, which is the current
            // block; the real part holds the wrap-around. The minus sign undoes the conjugation.
            out[j] = -(m_aFftBuf[j].re * t[j] + m_aFftBuf[j].im * t[kBlock - j]);
        }
    }
}
