/*
 * Turns the reverb record into tap positions, tap gains and a tail length, and drives the fixed
 * sequence of steps for each audio block. The signal steps are virtual and empty here, so a
 * derived engine supplies the sound while ProcessBlock keeps the order. Init has to run before
 * SetParameters, because taps are placed from the rate, the ring length and the current ring write
 * position. After that ProcessBlock moves the taps along, so their distance behind the writer
 * holds without new parameters.
 */
#include "driver/fx/engines/reverb/ReverbEngine.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"
#include "driver/fx/support/StageMarks.h"

#include <cmath>
#include <cstring>

#include <wdm.h>

const ULONG CReverbEngine::kTapSpread[2 * kLines] = {37, 41, 70, 83, 131, 109, 175, 146};
const FLOAT CReverbEngine::kLineSize[kLines] = {0.477f, 0.891f, 0.153f, 0.633f};

namespace {

// The run-time generator's seed: the system time, as the shared user data page holds it.
ULONGLONG SystemTimeSeed() {
    const volatile KSYSTEM_TIME& t = SharedUserData->SystemTime;
    // High1Time is signed; converting it to ULONG first prevents sign extension into the upper
    // bits.
    return (ULONGLONG(ULONG(t.High1Time)) << 32) | t.LowPart;
}

}  // namespace

CReverbEngine::CReverbEngine() {
    // Reset leaves the rate, block and ring sizes alone, so they are cleared here first.
    m_nRate = 0;
    m_nBlock = 0;
    m_nRingLength = 0;
    m_nLineLength = 0;
    Reset();
}

CReverbEngine::~CReverbEngine() = default;

LONG CReverbEngine::Init(ULONG rate, ULONG block) {
    // With a rate below the block length the whole-block division below would give a ring of
    // length zero.
    if (block == 0 || rate < block) {
        return kReverbEngineNoMemory;
    }
    m_nRate = rate;
    m_nBlock = block;
    m_nLines = kLines;
    // A whole number of blocks, so block-sized steps wrap exactly: rate 44100 with block 128 gives
    // 344 blocks, 44032 samples.
    m_nRingLength = block * (rate / block);
    m_nLineLength = m_nRingLength;
    m_nRingWrite = 0;
    m_nLineWrite = 0;
    memset(m_anLineRead, 0, sizeof(m_anLineRead));
    memset(m_aLeftTaps, 0, sizeof(m_aLeftTaps));
    memset(m_aRightTaps, 0, sizeof(m_aRightTaps));
    memset(m_aLateTaps, 0, sizeof(m_aLateTaps));
    m_nCountdown = 0;
    m_bIdle = FALSE;
    srand(static_cast<unsigned int>(SystemTimeSeed()));
    return 0;
}

void CReverbEngine::Free() {
    Reset();
}

void CReverbEngine::Reset() {
    m_nLastFlags = 0;
    m_nLines = kLines;
    m_nTailBlocks = 0;
    m_nCountdown = 0;
    m_nRingWrite = 0;
    m_nLineWrite = 0;
    memset(m_aLeftTaps, 0, sizeof(m_aLeftTaps));
    memset(m_aRightTaps, 0, sizeof(m_aRightTaps));
    memset(m_aLateTaps, 0, sizeof(m_aLateTaps));
    memset(m_anLineRead, 0, sizeof(m_anLineRead));
    m_bIdle = FALSE;
}

double CReverbEngine::Jitter() {
    return (static_cast<double>(rand()) / RAND_MAX - 0.5) * 0.1;
}

// Works in double so that a delay larger than the position goes negative instead of wrapping as
// unsigned. Position 0, delay 100, align 16 and length 44032 give -6.25, floored to -7, so -112,
// which wraps to 43920. Flooring moves the tap to an older sample, so alignment lengthens a delay
// rather than shortening it.
ULONG CReverbEngine::Behind(ULONG position, double delay, ULONG align, ULONG length) {
    if (length == 0) {
        return 0;
    }
    // Delays are bounded well inside the ring; a value the ring cannot hold is kept inside it.
    delay = std::fmin(std::fmax(delay, 0.0), static_cast<double>(length));
    LONGLONG p = static_cast<LONGLONG>(std::floor((position - delay) / align)) * align;
    p %= static_cast<LONGLONG>(length);
    // The C++ remainder keeps the sign of the dividend, so a negative result needs one ring length
    // added.
    if (p < 0) {
        p += length;
    }
    return static_cast<ULONG>(p);
}

void CReverbEngine::SetParameters(const ReverbRecord* record, ULONG* flags) {
    if (record == nullptr || flags == nullptr) {
        return;
    }
    ULONG f = *flags;
    m_nLastFlags = f;
    // The alias bit counts as a change of value 0, so it is folded into that bit before being
    // dropped.
    if (f & kRecordRoomAlias) {
        f |= kRecordValueBit(0);
    }
    f &= ~(kRecordRoomAlias | kRecordValueBit(2));

    if (f & (kRecordValueBit(3) | kRecordValueBit(4))) {
        // With an HF ratio above 1 the high frequencies outlast the nominal decay time, and the
        // tail has to cover the longer of the two.
        double longest = record->flDecayHFRatio >= 1.0f
                             ? static_cast<double>(record->flDecayTime) * record->flDecayHFRatio
                             : record->flDecayTime;
        // Seconds become blocks with a quarter added: 2 s at 44100 with block 128 gives 861. The
        // block check avoids dividing by zero before Init, and the cap below keeps lround within
        // LONG range.
        double tail = std::fmax(longest, 0.0) * 1.25 * m_nRate / (m_nBlock ? m_nBlock : 1);
        m_nTailBlocks = static_cast<ULONG>(std::lround(std::fmin(tail, 1e7)));
        // A running tail restarts at the new length; a stopped one stays stopped.
        if (m_nCountdown != 0) {
            m_nCountdown = m_nTailBlocks;
        }
        // Bit 3 is left set, so the decay time still shows as pending to whoever reads the flags
        // next.
        f &= ~kRecordValueBit(4);
    }

    const ULONG scale = SpreadScale();
    if (f & kRecordValueBit(7)) {
        const double gain = GainFromMillibels(double(record->lReflections) + record->lRoom);
        const double d = static_cast<double>(m_nRate) * record->flReflectionsDelay;
        const double n = m_nLines;
        for (ULONG i = 0; i < m_nLines; ++i) {
            m_aLeftTaps[i].nPosition = Behind(
                m_nRingWrite, scale * kTapSpread[2 * i] * (1.0 + Jitter()) + d, 16, m_nRingLength);
            // Left gains fall along the lines while right gains rise. With four lines, left runs
            // from 1.0 down to 0.625 and right from 0.5 up to 0.875, each times the common gain.
            m_aLeftTaps[i].fGain = static_cast<FLOAT>(((n - i) / (2 * n) + 0.5) * gain);
            m_aRightTaps[i].nPosition =
                Behind(m_nRingWrite, scale * kTapSpread[2 * i + 1] * (1.0 + Jitter()) + d, 16,
                       m_nRingLength);
            m_aRightTaps[i].fGain = static_cast<FLOAT>((i / (2 * n) + 0.5) * gain);
        }
        // The late taps sit behind the reflections delay plus the reverb delay, so moving the
        // early taps forces the late ones to be placed again.
        f |= kRecordValueBit(9);
        f &= ~kRecordValueBit(7);
    }

    if (f & kRecordValueBit(9)) {
        const double d = static_cast<double>(m_nRate) *
                         (static_cast<double>(record->flReverbDelay) + record->flReflectionsDelay);
        for (ULONG i = 0; i < m_nLines; ++i) {
            m_aLateTaps[i].nPosition = Behind(
                m_nRingWrite, scale * kTapSpread[i] * (1.0 + Jitter()) + d, 16, m_nRingLength);
            m_aLateTaps[i].fGain = 1.0f;
        }
        f &= ~kRecordValueBit(9);
    }
    *flags = f;
}

LONG CReverbEngine::Input(const float*, const float*, BOOL) {
    return 0;
}
LONG CReverbEngine::Mix() {
    return 0;
}
LONG CReverbEngine::Feedback() {
    return 0;
}
LONG CReverbEngine::LineRead() {
    return 0;
}
LONG CReverbEngine::OutputStereo(float*, float*) {
    return 0;
}
LONG CReverbEngine::Output4(float*, float*, float*, float*) {
    return 0;
}

BOOL CReverbEngine::ProcessBlock(const float* left, const float* right, BOOL present,
                                 float* const out[4]) {
    CFxStageScope mark(EFxStage::GlobalReverb);
    present = present && left != nullptr && right != nullptr;
    Input(left, right, present);
    // Sampled once after Input, so that LineRead and the tap advance follow the same decision as
    // Mix even if a step changes the countdown.
    const bool running = m_nCountdown != 0;
    if (running) {
        Mix();
        Feedback();
    }
    Output4(out[0], out[1], out[2], out[3]);
    if (running) {
        LineRead();
    }
    for (ULONG i = 0; i < m_nLines; ++i) {
        if (m_nRingLength != 0) {
            // With ring 44032 and block 128, a tap at 43920 wraps to 16.
            m_aLeftTaps[i].nPosition = (m_aLeftTaps[i].nPosition + m_nBlock) % m_nRingLength;
            m_aRightTaps[i].nPosition = (m_aRightTaps[i].nPosition + m_nBlock) % m_nRingLength;
            // The late taps move with the ring while the lines rest, so their delay holds.
            if (!running) {
                m_aLateTaps[i].nPosition = (m_aLateTaps[i].nPosition + m_nBlock) % m_nRingLength;
            }
        }
    }
    return m_nCountdown != 0;
}
