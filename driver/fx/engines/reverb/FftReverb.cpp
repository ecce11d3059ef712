/*
 * Runs a block-based stereo reverb from two input rings and a set of recirculating delay lines.
 * Input stores a block in the rings, Mix adds the late taps to each line's block buffer and writes
 * the cross-mixed result into the delay buffers, Feedback scales that result and advances the
 * shared write position, and LineRead fetches the next delayed block for the outputs and the
 * following Mix. Feedback must come after Mix, because it works on the block at the write position
 * before moving on. SetParameters turns changed record values into read positions and gains, and
 * needs the buffers that Init allocates.
 */
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/primitives/EngineConstants.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"

#include <cmath>
#include <cstring>

namespace {

using engine_constants::kDenormalGuard;

// Returns null on failure. The zeroing matters because delay lines and rings are read before they
// have been filled once all the way round.
float* AllocFloats(ULONG count) {
    float* p = static_cast<float*>(AlignedAlloc(sizeof(float) * static_cast<SIZE_T>(count)));
    if (p != nullptr) {
        memset(p, 0, sizeof(float) * static_cast<SIZE_T>(count));
    }
    return p;
}

}  // namespace

CFftReverb::CFftReverb()
    : m_pLines(nullptr), m_fHouseholderOwn(0), m_fHouseholderOther(0), m_pRings(nullptr) {}

CFftReverb::~CFftReverb() {
    Free();
}

// Frees first, so that a second Init with another rate or block size does not leak the old
// buffers. A failure of the base Init is returned unchanged.
LONG CFftReverb::Init(ULONG rate, ULONG block) {
    Free();
    LONG result = CReverbEngine::Init(rate, block);
    if (result != 0) {
        return result;
    }
    // One allocation holds both rings; the right one starts m_nRingLength samples in.
    m_pRings = AllocFloats(2 * m_nRingLength);
    m_pLines = static_cast<Line*>(AlignedAlloc(sizeof(Line) * kLines));
    if (m_pLines != nullptr) {
        // Zeroing makes the buffer pointers null, so a Free after a failure halfway through the
        // loop below never meets uninitialised pointers.
        memset(m_pLines, 0, sizeof(Line) * kLines);
    }
    if (m_pRings == nullptr || m_pLines == nullptr) {
        Free();
        return kReverbEngineNoMemory;
    }
    for (ULONG i = 0; i < kLines; ++i) {
        m_pLines[i].pDelay = AllocFloats(m_nLineLength);
        m_pLines[i].pBlock = AllocFloats(m_nBlock);
        if (m_pLines[i].pDelay == nullptr || m_pLines[i].pBlock == nullptr) {
            Free();
            return kReverbEngineNoMemory;
        }
    }
    return 0;
}

// The buffers of each line go before the table that holds their pointers. The null m_pLines then
// lets a repeated Free skip the loop and makes the processing methods return early.
void CFftReverb::Free() {
    if (m_pLines != nullptr) {
        for (ULONG i = 0; i < kLines; ++i) {
            AlignedFree(m_pLines[i].pDelay);
            AlignedFree(m_pLines[i].pBlock);
        }
        AlignedFree(m_pLines);
        m_pLines = nullptr;
    }
    AlignedFree(m_pRings);
    m_pRings = nullptr;
    CReverbEngine::Free();
}

ULONG CFftReverb::LoopDelay(ULONG line) const {
    if (m_nLineLength == 0) {
        return 0;
    }
    // Adding the length first keeps the unsigned difference from going below zero. With length
    // 1000, block 100, write 200 and read 900 this gives 300 + 100 = 400.
    return (m_nLineWrite + m_nLineLength - m_anLineRead[line]) % m_nLineLength + m_nBlock;
}

void CFftReverb::SetParameters(const ReverbRecord* record, ULONG* flags) {
    CReverbEngine::SetParameters(record, flags);
    if (record == nullptr || flags == nullptr || m_pLines == nullptr) {
        return;
    }
    // Each step clears the bits it has used up, but leaves those a later step still tests: bit 0
    // serves both the early and the late gains, bit 10 both the read positions and the feedback.
    ULONG f = *flags;

    if (f &
        (kRecordValueBit(10) | kRecordValueBit(11) | kRecordValueBit(14) | kRecordValueBit(15))) {
        const double size = record->flEnvironmentSize;
        for (ULONG i = 0; i < kLines; ++i) {
            const double h =
                ((1.0 + Jitter()) * kLineSize[i] * record->flEnvironmentDiffusion + 1.0) * m_nRate;
            // The two formulas meet at size 2.5, where (2.5 + 1) x 5 and 2.5 + 15 are both 17.5,
            // so the length does not jump there.
            double length = size < 2.5 ? h * (size + 1.0) * 5.0 / 330.0 : h * (size + 15.0) / 330.0;
            // A loop shorter than a block would read samples not yet written.
            length = std::fmin(std::fmax(std::round(length), static_cast<double>(m_nBlock)),
                               static_cast<double>(m_nLineLength - m_nBlock));
            m_anLineRead[i] = Behind(m_nLineWrite, length, 1, m_nLineLength) & ~7u;
        }
        f &= ~kRecordValueBit(11);
    }

    if (f & kRecordMatrix) {
        // With four lines these are -0.5 and 0.5.
        m_fHouseholderOwn = 2.0f / kLines - 1.0f;
        m_fHouseholderOther = 2.0f / kLines;
        f &= ~kRecordMatrix;
    }

    if (f & (kRecordValueBit(0) | kRecordValueBit(6))) {
        // Levels in millibels add where gains multiply, so the room level scales the reflections
        // here and the late input below.
        const double g = GainFromMillibels(double(record->lReflections) + record->lRoom);
        for (ULONG i = 0; i < kLines; ++i) {
            const double j = Jitter();
            const double jr = Jitter();
            // The spread term lowers the gain linearly: on the left a spread of 37 gives a factor
            // of 1 and 175 gives 0.5; on the right 41 gives 1 and 146 gives 0.5.
            double left = (1.0 + j) * g * (1.0 - (kTapSpread[2 * i] - 37.0) * 0.5 / 138.0);
            double right = (1.0 + jr) * g * (1.0 - (kTapSpread[2 * i + 1] - 41.0) * 0.5 / 105.0);
            // The sign of the jitter value also picks the polarity, in opposite senses for left
            // and right.
            m_pLines[i].fLeftEarly = static_cast<FLOAT>(j < 0 ? -left : left);
            m_pLines[i].fRightEarly = static_cast<FLOAT>(jr < 0 ? right : -right);
        }
        f &= ~kRecordValueBit(6);
    }

    if (f & (kRecordValueBit(0) | kRecordValueBit(8))) {
        const double g = GainFromMillibels(double(record->lReverb) + record->lRoom);
        for (ULONG i = 0; i < kLines; ++i) {
            m_pLines[i].fLateInput = static_cast<FLOAT>(i % 2 == 0 ? g : -g);
        }
        f &= ~(kRecordValueBit(0) | kRecordValueBit(8));
    }

    if (f & (kRecordValueBit(3) | kRecordValueBit(10))) {
        for (ULONG i = 0; i < kLines; ++i) {
            const double delay = LoopDelay(i);
            // The gain per pass gives a 60 dB drop after the decay time. A loop of 4800 samples at
            // 48000 Hz with a decay of 1 s gets 10^-0.3, about 0.5, and ten passes make 0.001.
            // LoopDelay is used because the read position was rounded down to a multiple of 8.
            m_pLines[i].fFeedback =
                static_cast<FLOAT>(std::pow(10.0, -3.0 * delay / m_nRate / record->flDecayTime));
        }
        f &= ~(kRecordValueBit(3) | kRecordValueBit(10));
    }

    f &= ~(kRecordValueBit(14) | kRecordValueBit(15));
    *flags = f;
}

void CFftReverb::ClearRings() {
    memset(m_pRings, 0, sizeof(float) * 2 * static_cast<SIZE_T>(m_nRingLength));
}

LONG CFftReverb::Input(const float* left, const float* right, BOOL present) {
    if (m_pRings == nullptr) {
        return 0;
    }
    float* ringL = m_pRings + m_nRingWrite;
    float* ringR = m_pRings + m_nRingLength + m_nRingWrite;
    bool written = false;
    if (present) {
        // No blocks are written while idle, so the rings still hold old samples that the taps
        // would replay.
        if (m_bIdle) {
            ClearRings();
            m_bIdle = FALSE;
        }
        memcpy(ringL, left, sizeof(float) * m_nBlock);
        memcpy(ringR, right, sizeof(float) * m_nBlock);
        m_nCountdown = m_nTailBlocks;
        written = true;
    } else if (m_nCountdown != 0) {
        // Silence is fed in while the tail runs out. With three tail blocks, the calls after the
        // last input return TRUE, TRUE and FALSE.
        --m_nCountdown;
        memset(ringL, 0, sizeof(float) * m_nBlock);
        memset(ringR, 0, sizeof(float) * m_nBlock);
        written = true;
        if (m_nCountdown == 0) {
            m_bIdle = TRUE;
        }
    }
    if (written) {
        // Only a freshly written block gets the offset; on stale samples it would build up with
        // each turn of the ring.
        for (ULONG n = 0; n < m_nBlock; ++n) {
            ringL[n] += kDenormalGuard;
            ringR[n] += kDenormalGuard;
        }
    }
    // The position advances even when nothing was written, in step with the late taps that Mix
    // moves on. Block copies do not wrap, so the ring length must be a multiple of the block.
    m_nRingWrite += m_nBlock;
    if (m_nRingWrite >= m_nRingLength) {
        m_nRingWrite = 0;
    }
    return m_nCountdown != 0;
}

void CFftReverb::AddFromRing(float* dst, const float* ring, ULONG pos, FLOAT gain) const {
    // pos must lie below the ring length. For length 1024, pos 960 and block 128, 64 samples come
    // from the end and 64 from the start.
    ULONG first = m_nRingLength - pos;
    if (first > m_nBlock) {
        first = m_nBlock;
    }
    for (ULONG n = 0; n < first; ++n) {
        dst[n] += gain * ring[pos + n];
    }
    for (ULONG n = first; n < m_nBlock; ++n) {
        dst[n] += gain * ring[n - first];
    }
}

LONG CFftReverb::Mix() {
    if (m_pLines == nullptr) {
        return 0;
    }
    const float* ringL = m_pRings;
    const float* ringR = m_pRings + m_nRingLength;
    for (ULONG i = 0; i < kLines; ++i) {
        Line& line = m_pLines[i];
        LateTap& tap = m_aLateTaps[i];
        // Adds to what LineRead left in pBlock; both rings go in with the same gain, so the late
        // feed is a mono sum.
        AddFromRing(line.pBlock, ringL, tap.nPosition, line.fLateInput * tap.fGain);
        AddFromRing(line.pBlock, ringR, tap.nPosition, line.fLateInput * tap.fGain);
        tap.nPosition = (tap.nPosition + m_nBlock) % m_nRingLength;
    }
    const float a = m_fHouseholderOwn;
    const float b = m_fHouseholderOther;
    const float* x0 = m_pLines[0].pBlock;
    const float* x1 = m_pLines[1].pBlock;
    const float* x2 = m_pLines[2].pBlock;
    const float* x3 = m_pLines[3].pBlock;
    float* d0 = m_pLines[0].pDelay + m_nLineWrite;
    float* d1 = m_pLines[1].pDelay + m_nLineWrite;
    float* d2 = m_pLines[2].pDelay + m_nLineWrite;
    float* d3 = m_pLines[3].pDelay + m_nLineWrite;
    for (ULONG n = 0; n < m_nBlock; ++n) {
        const float s = x0[n] + x1[n] + x2[n] + x3[n];
        // Equals a times the line's own sample plus b times the other three. An input of (1, 0, 0,
        // 0) becomes (-0.5, 0.5, 0.5, 0.5), which keeps the energy at 1.
        d0[n] = (a - b) * x0[n] + b * s;
        d1[n] = (a - b) * x1[n] + b * s;
        d2[n] = (a - b) * x2[n] + b * s;
        d3[n] = (a - b) * x3[n] + b * s;
    }
    return 0;
}

LONG CFftReverb::Feedback() {
    if (m_pLines == nullptr) {
        return 0;
    }
    for (ULONG i = 0; i < kLines; ++i) {
        float* d = m_pLines[i].pDelay + m_nLineWrite;
        const float g = m_pLines[i].fFeedback;
        for (ULONG n = 0; n < m_nBlock; ++n) {
            d[n] *= g;
        }
    }
    m_nLineWrite += m_nBlock;
    if (m_nLineWrite >= m_nLineLength) {
        m_nLineWrite = 0;
    }
    return 0;
}

// Overwrites pBlock, which discards the sums of the last Mix; without this they would pile up from
// block to block.
LONG CFftReverb::LineRead() {
    if (m_pLines == nullptr) {
        return 0;
    }
    for (ULONG i = 0; i < kLines; ++i) {
        float* dst = m_pLines[i].pBlock;
        const float* src = m_pLines[i].pDelay;
        ULONG pos = m_anLineRead[i];
        ULONG first = m_nLineLength - pos;
        if (first > m_nBlock) {
            first = m_nBlock;
        }
        memcpy(dst, src + pos, sizeof(float) * first);
        memcpy(dst + first, src, sizeof(float) * (m_nBlock - first));
        m_anLineRead[i] = (pos + m_nBlock) % m_nLineLength;
    }
    return 0;
}

LONG CFftReverb::OutputStereo(float* left, float* right) {
    // Cleared before the early return, so the caller gets silence once the tail has ended.
    memset(left, 0, sizeof(float) * m_nBlock);
    memset(right, 0, sizeof(float) * m_nBlock);
    if (m_nCountdown == 0 || m_pLines == nullptr) {
        return 0;
    }
    const float* ringL = m_pRings;
    const float* ringR = m_pRings + m_nRingLength;
    for (ULONG i = 0; i < kLines; ++i) {
        AddFromRing(left, ringL, m_aLeftTaps[i].nPosition, m_pLines[i].fLeftEarly);
        AddFromRing(right, ringR, m_aRightTaps[i].nPosition, m_pLines[i].fRightEarly);
    }
    for (ULONG n = 0; n < m_nBlock; ++n) {
        left[n] += m_pLines[0].pBlock[n] + m_pLines[1].pBlock[n];
        right[n] += m_pLines[2].pBlock[n] + m_pLines[3].pBlock[n];
    }
    return 0;
}

LONG CFftReverb::Output4(float* frontLeft, float* frontRight, float* rearLeft, float* rearRight) {
    memset(frontLeft, 0, sizeof(float) * m_nBlock);
    memset(frontRight, 0, sizeof(float) * m_nBlock);
    memset(rearLeft, 0, sizeof(float) * m_nBlock);
    memset(rearRight, 0, sizeof(float) * m_nBlock);
    if (m_nCountdown == 0 || m_pLines == nullptr) {
        return 0;
    }
    const float* ringL = m_pRings;
    const float* ringR = m_pRings + m_nRingLength;
    for (ULONG i = 0; i < 2; ++i) {
        AddFromRing(frontLeft, ringL, m_aLeftTaps[i].nPosition, m_pLines[i].fLeftEarly);
        AddFromRing(frontRight, ringR, m_aRightTaps[i].nPosition, m_pLines[i].fRightEarly);
    }
    for (ULONG i = 2; i < 4; ++i) {
        AddFromRing(rearLeft, ringL, m_aLeftTaps[i].nPosition, m_pLines[i].fLeftEarly);
        AddFromRing(rearRight, ringR, m_aRightTaps[i].nPosition, m_pLines[i].fRightEarly);
    }
    for (ULONG n = 0; n < m_nBlock; ++n) {
        frontLeft[n] += m_pLines[0].pBlock[n];
        rearLeft[n] += m_pLines[1].pBlock[n];
        rearRight[n] += m_pLines[2].pBlock[n];
        frontRight[n] += m_pLines[3].pBlock[n];
    }
    return 0;
}
