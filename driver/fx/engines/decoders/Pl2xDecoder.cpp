/*
 * Decodes two channels into up to seven by steering a 5 x 2 matrix with the direction the signal
 * seems to come from. Process copies the input in chunks into channel slots 0 and 2; then, for
 * each 8 frames, DecodeGroup updates the level detectors and applies the matrix, and Steer turns
 * the levels into the matrix that the next 8 frames glide to. Configure runs once per Process
 * call, so a changed mode takes effect at the next call. Setup has to succeed first; detectors,
 * matrix, look-ahead and delay lines carry over between calls.
 */
#include "driver/fx/engines/decoders/Pl2xDecoder.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/engines/primitives/AllpassSection.h"

namespace {

constexpr double kInputScale = 1.0 / 32768.0;
constexpr double kOutputScale = 32768.0;
constexpr double kOutputScaleLoud = 46286.0;  // +3 dB
constexpr double kTop = 0.999969;             // just below 1.0 in the steering domain
constexpr double kFloor = 1.0 / 65536.0;
using engine_constants::kSqrtHalf;
constexpr double kRestingCancellation = 0.0707106781;
// Slightly above kFloor, so an envelope of zero still goes through the polynomial in Log16 and
// comes out at about -0.998.
constexpr double kEnvelopeOffset = 1.5556349182e-5;
constexpr float kSplitterHz = 80.0f;

// Output configuration masks: bit 15 is decoder channel 0 down to bit 8 for channel 7.
constexpr USHORT kMask[11] = {0xA000, 0x4000, 0xA000, 0xE000, 0xB000, 0xF000,
                              0xB800, 0xF800, 0xFA00, 0xFB00, 0x0000};
constexpr USHORT kCentreBit = 0x4000;

bool InMask(ULONG config, ULONG channel) {
    // Config 7 is 0xF800: shifting by 11 for channel 4 leaves an odd number, so it is on; by 10
    // for channel 5 an even one, so it is off. `config` must be 0 to 10, which Setup enforces.
    return (kMask[config] >> (15 - channel)) & 1;
}

// Biquad (a1, a2, b0, b1, b2) over n values in place; state x1, x2, y1, y2.
void Biquad(const double* c, double* s, double* x, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = c[2] * in + c[3] * s[0] + c[4] * s[1] - c[0] * s[2] - c[1] * s[3];
        s[1] = s[0];
        s[0] = in;
        s[3] = s[2];
        s[2] = y;
        x[i] = y;
    }
}

// First-order (a1, b0, b1) over n values in place; state x1, y1.
void FirstOrder(const double* c, double* s, double* x, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = c[1] * in + c[2] * s[0] - c[0] * s[1];
        s[0] = in;
        s[1] = y;
        x[i] = y;
    }
}

}  // namespace

CPl2xDecoder::CPl2xDecoder(CEffectParamBlock* params, ULONG chainChannels)
    : m_pParams(params), m_nChainChannels(chainChannels) {}

CPl2xDecoder::~CPl2xDecoder() {
    Release();
}

void CPl2xDecoder::Release() {
    for (CAllpassSection*& s : m_apSection) {
        AlignedFree(s);
        s = nullptr;
    }
    AlignedFree(m_pScratch);
    m_pScratch = nullptr;
    AlignedFree(m_pDelayMemory);
    m_pDelayMemory = nullptr;
    for (double*& d : m_apDelay) {
        d = nullptr;
    }
    m_anDelayCapacity[0] = m_anDelayCapacity[1] = 0;
    m_anDelayLength[0] = m_anDelayLength[1] = 0;
    m_bSetUp = false;
}

bool CPl2xDecoder::UpmixRequired() const {
    return m_pParams && m_pParams->IsUpmixRequired();
}

ULONG CPl2xDecoder::BandSplitters() const {
    ULONG n = 0;
    for (const CAllpassSection* s : m_apSection) {
        n += s != nullptr;
    }
    return n;
}

// --- Set-up and setters ------------------------------------------------------------------------

int CPl2xDecoder::Setup(ULONG outputConfiguration, ULONG multichannelInput, ULONG sampleRate) {
    // Frees first, so a refused or failed set-up does not fall back to the former settings:
    // Process returns 0 until a later call succeeds.
    Release();
    if (outputConfiguration > 10 || !Pl2xRateRowFor(sampleRate, &m_Row)) {
        return 0;
    }
    m_nMarker = 0;
    m_nOutputConfiguration = outputConfiguration;
    m_bMultichannelInput = multichannelInput ? 1 : 0;
    m_nRate = sampleRate;
    m_bEnable = 0;
    m_nRateIndex = sampleRate == 44100 ? 1 : 2;
    m_nMode = 3;
    m_nDimension = 7;
    m_nCentreWidth = 3;
    m_bPanorama = 0;
    m_bPolaritySwap = m_nSurroundKind = m_bRsInversion = m_bFixedBalance = 0;
    m_Decoded = {};
    m_Decoded.dGain = 1.0;
    ClearSignals();

    if (!m_bMultichannelInput) {
        // Surround delays reach 10 ms and back delays 20 ms; the lines hold that at this rate.
        m_anDelayCapacity[0] = sampleRate * 10 / 1000;
        m_anDelayCapacity[1] = sampleRate * 20 / 1000;
        // Two lines per pair: at 48000 Hz the capacities are 480 and 960, so 2880 values, with the
        // lines starting at 0, 480, 960 and 1920.
        const SIZE_T values = 2 * SIZE_T(m_anDelayCapacity[0] + m_anDelayCapacity[1]);
        m_pDelayMemory = static_cast<double*>(AlignedAlloc(values * sizeof(double)));
        m_pScratch = static_cast<float*>(AlignedAlloc(kChunk * sizeof(float)));
        if (!m_pDelayMemory || !m_pScratch) {
            Release();
            return 0;
        }
        std::memset(m_pDelayMemory, 0, values * sizeof(double));
        m_apDelay[0] = m_pDelayMemory;
        m_apDelay[1] = m_apDelay[0] + m_anDelayCapacity[0];
        m_apDelay[2] = m_apDelay[1] + m_anDelayCapacity[0];
        m_apDelay[3] = m_apDelay[2] + m_anDelayCapacity[1];
        // The surround pair gets splitters in both cases, the back pair only when no upmix is
        // required. Process tests the pointers as well as asking again.
        const ULONG sections = UpmixRequired() ? 2 : 4;
        for (ULONG i = 0; i < sections; ++i) {
            void* p = AlignedAlloc(sizeof(CAllpassSection));
            if (!p) {
                Release();
                return 0;
            }
            m_apSection[i] = new (p) CAllpassSection;
            m_apSection[i]->Init(kSplitterHz, float(sampleRate));
        }
    }
    m_bSetUp = true;
    return 1;
}

// Clears the signal history and leaves the user settings alone. Setup calls it before the delay
// memory and the sections exist, which is why both are tested.
void CPl2xDecoder::ClearSignals() {
    std::memset(m_aadChannel, 0, sizeof(m_aadChannel));
    if (m_pDelayMemory) {
        std::memset(m_pDelayMemory, 0,
                    2 * SIZE_T(m_anDelayCapacity[0] + m_anDelayCapacity[1]) * sizeof(double));
    }
    m_anDelayPos[0] = m_anDelayPos[1] = 0;
    std::memset(m_aadDetector, 0, sizeof(m_aadDetector));
    std::memset(m_adEnvelope, 0, sizeof(m_adEnvelope));
    m_dSteerLr = m_dSteerCs = 0.0;
    std::memset(m_adWeight, 0, sizeof(m_adWeight));
    m_dSurroundWeight = m_dGainA = m_dGainB = 0.0;
    m_nHold = 0;
    std::memset(m_adLookAhead, 0, sizeof(m_adLookAhead));
    m_nLookIndex = 0;
    std::memset(m_adMatrix, 0, sizeof(m_adMatrix));
    std::memset(m_adIncrement, 0, sizeof(m_adIncrement));
    std::memset(m_adSurroundState, 0, sizeof(m_adSurroundState));
    std::memset(m_aadShelfState, 0, sizeof(m_aadShelfState));
    for (CAllpassSection* section : m_apSection) {
        if (section) {
            section->Init(kSplitterHz, float(m_nRate));
        }
    }
    // The steering starts afresh at the next block: cleared weights and balance gains would
    // silence the input until the automatic balance crept back.
    m_nMarker = 0;
}

int CPl2xDecoder::SetEnable(ULONG value) {
    if (!m_bEnable && value) {
        ClearSignals();
    }
    m_bEnable = value;
    return 1;
}

int CPl2xDecoder::SetMode(ULONG value) {
    m_nMode = value > kModeMax ? kModeMax : value;
    return 1;
}

int CPl2xDecoder::SetDimension(ULONG value) {
    m_nDimension = value > kDimensionMax ? kDimensionMax : value;
    // Done on each call with the top value, even if it was already set. The matrix then reads
    // zeros until fresh input has passed through the look-ahead.
    if (m_nDimension == kDimensionMax) {
        std::memset(m_aadShelfState, 0, sizeof(m_aadShelfState));
        std::memset(m_adLookAhead, 0, sizeof(m_adLookAhead));
    }
    return 1;
}

int CPl2xDecoder::SetCenterWidth(ULONG value) {
    m_nCentreWidth = value > kCentreWidthMax ? kCentreWidthMax : value;
    return 1;
}

int CPl2xDecoder::SetPanorama(ULONG value) {
    m_bPanorama = value != 0;
    return 1;
}

int CPl2xDecoder::SetConfigFlags(const ULONG* record) {
    if (!record) {
        return 0;
    }
    m_bPolaritySwap = record[0] != 0;
    m_nSurroundKind = record[1] != 0;
    m_bRsInversion = record[2] != 0;
    // The fourth word is inverted: zero asks for fixed balance, non-zero for the automatic one.
    // The flags count only in modes whose case in Configure reads them.
    m_bFixedBalance = record[3] == 0;
    return 1;
}

CPl2xDecoder::Settings CPl2xDecoder::CurrentSettings() const {
    return {m_nMode,        m_nDimension,    m_nCentreWidth,
            m_bPanorama,    m_bPolaritySwap, m_nSurroundKind,
            m_bRsInversion, m_bFixedBalance, m_nOutputConfiguration,
            m_nRateIndex};
}

void CPl2xDecoder::ModeDelays(ULONG mode, ULONG* surroundMs, ULONG* backMs) {
    // Music-style decoding (fixed balance with the surround shelf: modes 2 and 4) keeps the
    // surrounds undelayed and the backs 10 ms behind; mode 7 delays the surrounds only; the
    // film-style modes delay the surrounds 10 ms and the backs 20 ms.
    ULONG s = 10, b = 20;
    if (mode == 2 || mode == 4) {
        s = 0;
        b = 10;
    } else if (mode == 7) {
        s = 10;
        b = 0;
    }
    *surroundMs = s;
    *backMs = b;
}

// --- Steering arithmetic -----------------------------------------------------------------------

double CPl2xDecoder::Log16(double envelope) {
    // Approximates log2(x) / 16, giving -1 to 0 for levels from 2^-16 to 1. Doubling brings x into
    // 0.5 to 1, where the quadratic holds, and each doubling costs 1/16. For x = 0.25, one
    // doubling gives 0.5, the quadratic part gives -0.0625, and less 0.0625 that is -0.125, or -2
    // / 16.
    double x = envelope + kEnvelopeOffset;
    if (x >= kTop) {
        return 0.0;
    }
    if (x <= kFloor) {
        return -1.0;
    }
    int n = 0;
    while (x < 0.5) {
        x *= 2.0;
        ++n;
    }
    return 0.25 * (-0.3309498 * x * x + 0.99642469 * x - 0.6654749) - n * 0.0625;
}

double CPl2xDecoder::Exp16(double y) {
    if (y <= -1.0) {
        return kFloor;
    }
    if (y >= 0.0) {
        return kTop;
    }
    const double m = -16.0 * y;
    int n = int(std::floor(m));
    // The result is about 2^(16 y), the reverse of Log16. Stepping back at a whole number keeps f
    // from -1 up to just below 0. For y = -0.125, m is 2, n becomes 1 and f is -1; the quadratic
    // gives 0.499969 and one halving about 0.249985, close to 2^-2.
    if (double(n) == m) {
        --n;
    }
    const double f = 16.0 * y + n;
    double r = kTop + 0.6715729 * f + 0.1715729 * f * f;
    for (int i = 0; i < n; ++i) {
        r *= 0.5;
    }
    return r;
}

double CPl2xDecoder::Shape(double v) {
    // Steep near zero and flatter beyond, so small differences already move the steering. The two
    // pieces meet: 0.240714 gives about 0.6912 from either, and 1 gives 1.
    const double a = std::fabs(v);
    if (a < 0.240714) {
        return v * 2.871432;
    }
    const double s = a * 0.406707 + 0.593293;
    return v < 0 ? -s : s;
}

// --- Block processing --------------------------------------------------------------------------

void CPl2xDecoder::InitialiseState() {
    m_nMarker = kInitialised;
    for (int i = 0; i < 4; ++i) {
        m_adWeight[i] = kRestingCancellation;
    }
    m_adWeight[4] = m_adWeight[5] = 0.0;
    std::memset(m_adEnvelope, 0, sizeof(m_adEnvelope));
    m_dSteerLr = m_dSteerCs = 0.0;
    std::memset(m_aadDetector, 0, sizeof(m_aadDetector));
    std::memset(m_adSurroundState, 0, sizeof(m_adSurroundState));
    std::memset(m_aadShelfState, 0, sizeof(m_aadShelfState));
    m_dSurroundWeight = m_dGainA = m_dGainB = 0.0;
    std::memset(m_adLookAhead, 0, sizeof(m_adLookAhead));
    m_nLookIndex = 0;
    // With the matrix and its increments at zero the first group comes out silent, and the second
    // rises from zero to the first target without a jump.
    std::memset(m_adMatrix, 0, sizeof(m_adMatrix));
    std::memset(m_adIncrement, 0, sizeof(m_adIncrement));
    m_adBalance[0] = m_adBalance[1] = kSqrtHalf;
    m_nHold = 0;
}

void CPl2xDecoder::Configure() {
    if (m_nMarker != kInitialised) {
        InitialiseState();
    }
    Decoded& d = m_Decoded;
    ULONG r = m_nOutputConfiguration;
    d.nMode = m_nMode;
    d.bRsInversion = 0;
    d.dGain = 1.0;
    d.bPanorama = 0;
    d.nCentreWidth = 0;
    d.bPolaritySwap = 0;
    d.nDimension = 7;
    d.nDimensionIndex = 3;
    // Each mode copies in only the user settings it honours, over the neutral values above. Modes
    // 5, 8, 9 and those past 9 also override the output configuration: 3 is left, centre and
    // right, 6 is left, right and both surrounds, 7 adds the centre to that.
    switch (m_nMode) {
        case 0:
            d.bFixedBalance = 0, d.nSurroundKind = 2, d.nCoefficientSet = 0;
            break;
        case 1:
            d.bFixedBalance = 0, d.nSurroundKind = 0, d.nCoefficientSet = 1;
            break;
        case 2:
            d.bFixedBalance = 1, d.nSurroundKind = m_nSurroundKind, d.bPanorama = m_bPanorama;
            d.nCentreWidth = m_nCentreWidth, d.nDimension = m_nDimension;
            d.bPolaritySwap = m_bPolaritySwap, d.bRsInversion = m_bRsInversion;
            d.nCoefficientSet = 1;
            break;
        case 3:
            d.bFixedBalance = m_bFixedBalance, d.nSurroundKind = 0;
            d.bPolaritySwap = m_bPolaritySwap, d.bRsInversion = m_bRsInversion;
            d.nCoefficientSet = 1;
            break;
        case 4:
            d.bFixedBalance = 1, d.nSurroundKind = 1, d.nCoefficientSet = 1;
            // About -2 dB. Steer zeroes the six weights in this mode, so the matrix is built from
            // table 0 alone.
            d.dGain *= 0.79;
            break;
        case 5:
            r = 3, d.bFixedBalance = 1, d.nSurroundKind = 0, d.nCoefficientSet = 1;
            break;
        case 6:
            break;
        case 7:
            d.bFixedBalance = m_bFixedBalance, d.nSurroundKind = m_nSurroundKind;
            d.bRsInversion = m_bRsInversion, d.bPanorama = m_bPanorama;
            d.nCentreWidth = m_nCentreWidth, d.nDimension = m_nDimension;
            d.bPolaritySwap = m_bPolaritySwap, d.nCoefficientSet = 1;
            break;
        case 8:
            r = 3, d.bPolaritySwap = 1;
            break;
        case 9:
            r = 6, d.bFixedBalance = 1, d.nSurroundKind = 0, d.nCoefficientSet = 1;
            break;
        default:
            r = 7, d.bPolaritySwap = 1;
            break;
    }
    d.nConfig = r;
    // Comes after the switch so that it wins over the mode's choices, and before the panorama
    // step: clearing bPanorama here keeps coefficient set 3 from being replaced by set 2 below.
    if (d.bPolaritySwap) {
        d.nCoefficientSet = 3;
        d.bPanorama = 0;
        d.nDimension = 7;
    }
    // The index picks the input cross-mix: 3 down to 0 for dimensions 0 to 3, 0 to 6 for 4 to 10,
    // 6 down to 3 for 11 to 14. Index 3 means no cross-mix, so 0, 7 and 14 leave the input pair as
    // it is. The weight is set only at the two ends, where Steer uses it: 3 gives 0.75, 14 gives
    // 1.
    const ULONG v = d.nDimension;
    if (v <= 3) {
        d.nSurroundKind = 0;
        d.nDimensionIndex = 3 - v;
        m_dDimensionWeight = v * 0.25;
    } else if (v <= 10) {
        d.nDimensionIndex = v - 4;
    } else {
        d.nDimensionIndex = 17 - v;
        m_dDimensionWeight = (v - 10) * 0.25;
    }
    m_dSpread = kPl2xCentreWidth[d.nCentreWidth];
    // Reads the same table from the other end, so nCentreWidth has to stay within 0 to 7.
    m_dKept = kPl2xCentreWidth[7 - d.nCentreWidth];
    // 6 means no back channels, 7 a single one in slot 6, 8 a pair in slots 6 and 7.
    d.nBackKind = r == 8 ? 7 : r == 9 ? 8 : 6;
    if (d.bFixedBalance) {
        m_adBalance[0] = m_adBalance[1] = kSqrtHalf;
    }
    // A filter that is out of use is kept at zero, so it starts without old sound when a mode
    // brings it back.
    if (d.nSurroundKind != 1) {
        std::memset(m_aadShelfState, 0, sizeof(m_aadShelfState));
    }
    if (d.nSurroundKind != 2) {
        std::memset(m_adSurroundState, 0, sizeof(m_adSurroundState));
    }
    if (d.bPanorama) {
        d.nCoefficientSet = 2;
    }
    for (int t = 0; t < kPl2xMatrixTables; ++t) {
        m_apTable[t] = kPl2xMatrix[d.nCoefficientSet][t];
    }
}

// Slots 0 and 2 hold the input on entry and the decoded left and right on return, which works
// because the group is copied to `pairs` before a slot is written. Steer must follow before the
// next group, or the matrix would run past its target by eight more increments.
void CPl2xDecoder::DecodeGroup(ULONG at) {
    const Decoded& d = m_Decoded;
    double* left = m_aadChannel[0] + at;
    double* right = m_aadChannel[2] + at;
    double detector[2][8];
    double pairs[16];
    const double direct = kPl2xDimensionDirect[d.nDimensionIndex];
    const double cross = kPl2xDimensionCross[d.nDimensionIndex];
    for (int f = 0; f < 8; ++f) {
        double l = left[f] * m_adBalance[0];
        double r = right[f] * m_adBalance[1];
        if (d.nDimensionIndex != 3) {
            const double l2 = direct * l + cross * r;
            r = direct * r + cross * l;
            l = l2;
        }
        pairs[2 * f] = detector[0][f] = l;
        pairs[2 * f + 1] = detector[1][f] = r;
    }
    for (int c = 0; c < 2; ++c) {
        Biquad(m_Row.adDetector1, m_aadDetector[c][0], detector[c], 8);
        Biquad(m_Row.adDetector2, m_aadDetector[c][1], detector[c], 8);
    }
    for (int f = 0; f < 8; ++f) {
        double v[4];
        v[0] = detector[0][f];
        v[1] = detector[1][f];
        v[2] = 0.5 * (v[0] + v[1]);
        v[3] = 0.5 * (v[1] - v[0]);
        for (int k = 0; k < 4; ++k) {
            // Each level is cut by a weight from the previous Steer, so a dominant one is held
            // back and the steering is damped. With lr near 1 the left level keeps only about
            // 0.027 of its size.
            v[k] -= v[k] * m_adWeight[k];
            m_adEnvelope[k] = m_Row.dDecay * m_adEnvelope[k] + m_Row.dAttack * std::fabs(v[k]);
        }
    }
    // The matrix sees the input half the look-ahead length in frames later than the detectors.
    for (double& x : pairs) {
        // Written ahead of the read position, so a value comes out nLookAhead places later. Left
        // and right alternate in the ring, so the length has to be even or the two would change
        // places.
        m_adLookAhead[(m_nLookIndex + m_Row.nLookAhead) % kLookAheadValues] = x;
        x = m_adLookAhead[m_nLookIndex];
        m_nLookIndex = (m_nLookIndex + 1) % kLookAheadValues;
    }

    double out[kChannels][8];
    const bool rsInvert = d.bRsInversion != 0;
    const bool steered = m_dSurroundWeight > 0.0;
    for (int f = 0; f < 8; ++f) {
        const double l = pairs[2 * f], r = pairs[2 * f + 1];
        // The rows are left, centre, right, left surround and right surround, each with a gain for
        // the left and the right input. With back channels, the surrounds get their factor 2 last,
        // because the backs are derived from the undoubled values.
        const double* m = m_adMatrix;
        out[0][f] = 2.0 * (m[0] * l + m[1] * r);
        out[1][f] = 2.0 * (m[2] * l + m[3] * r);
        out[2][f] = 2.0 * (m[4] * l + m[5] * r);
        double ls = m[6] * l + m[7] * r;
        double rs = m[8] * l + m[9] * r;
        double lb = 0.0, rb = 0.0;
        if (d.nBackKind == 6) {
            ls *= 2.0;
            rs *= rsInvert ? -2.0 : 2.0;
        } else {
            if (d.nBackKind == 7) {
                lb = (ls - rs) * 0.51582216507231;  // -5.75 dB, before the inversion
                if (rsInvert) {
                    rs = -rs;
                }
            } else {
                if (rsInvert) {
                    rs = -rs;
                }
                lb = ls * 0.74989420933246;  // -2.5 dB
                rb = rs * 0.74989420933246;
                ls *= 0.81752303794365;  // -1.75 dB
                rs *= 0.81752303794365;
            }
            if (steered) {
                // As sound moves to the rear, these gains shift it from the side surrounds to the
                // backs.
                ls *= m_dGainA;
                rs *= m_dGainA;
                lb *= m_dGainB;
                rb *= m_dGainB;
            }
            ls *= 2.0, rs *= 2.0, lb *= 2.0, rb *= 2.0;
        }
        out[3][f] = ls;
        out[4][f] = rs;
        out[5][f] = 0.0;
        out[6][f] = lb;
        out[7][f] = rb;
        for (int k = 0; k < kPl2xMatrixValues; ++k) {
            // After 8 frames the matrix stands on the target of the last Steer, so there is no
            // jump between groups.
            m_adMatrix[k] += m_adIncrement[k];
        }
    }
    if (d.nSurroundKind == 2) {
        // One filtered surround goes to both sides, so rsInvert has no effect on the result here.
        Biquad(m_Row.adSurround, m_adSurroundState, out[3], 8);
        for (int f = 0; f < 8; ++f) {
            out[4][f] = out[3][f];
            out[6][f] = out[7][f] = 0.0;
        }
    } else if (d.nSurroundKind == 1 && !d.bPanorama) {
        for (int c = 0; c < 4; ++c) {
            FirstOrder(m_Row.adShelf, m_aadShelfState[c], out[c < 2 ? 3 + c : 4 + c], 8);
        }
    }
    // Channels outside the configuration are written as silence, so no channel repeats a
    // block that an earlier configuration left behind.
    for (ULONG c = 0; c < kChannels; ++c) {
        const bool on = InMask(d.nConfig, c);
        double* dst = m_aadChannel[c] + at;
        for (int f = 0; f < 8; ++f) {
            dst[f] = on ? d.dGain * out[c][f] : 0.0;
        }
    }
}

void CPl2xDecoder::Steer() {
    const Decoded& d = m_Decoded;
    double lg[4];
    for (int k = 0; k < 4; ++k) {
        lg[k] = Log16(m_adEnvelope[k]);
    }
    auto clampShape = [](double v) {
        v = v < -1.0 ? -1.0 : v > kTop ? kTop : v;
        return Shape(v);
    };
    // Positive for left over right. The factor is steep: 0.795683 * 128 is about 101.8, so a log
    // difference of 0.0098, roughly 0.95 dB, already reaches full scale.
    const double t = clampShape((lg[0] - lg[1]) * 0.795683 * 128.0);
    // Positive when the sum outweighs the difference (centre), negative when the difference does
    // (surround).
    const double u = clampShape((lg[2] - lg[3]) * 0.795683 * 128.0);
    m_dSteerLr = m_Row.dSteerOld * m_dSteerLr + m_Row.dSteerNew * t;
    m_dSteerCs = m_Row.dSteerOld * m_dSteerCs + m_Row.dSteerNew * u;
    const double lr = m_dSteerLr, cs = m_dSteerCs;

    double w[6];
    // A weight is about 0.973 when its direction is fully steered, 0.0696 at rest and 0.005 when
    // the opposite one is. At rest Exp16(-0.24) has n = 3 and f = -0.84, which gives 0.5569 / 8.
    w[0] = Exp16(-0.24 + 0.2375 * lr);
    w[1] = Exp16(-0.2375 * lr - 0.24);
    w[2] = Exp16(-0.24 + 0.2375 * cs);
    w[3] = Exp16(-0.2375 * cs - 0.24);
    // The detectors of the next group use these two whatever the limits below do.
    const double w3Kept = w[2], w4Kept = w[3];

    double sw = 0.0;
    if (cs < 0.0 && d.nMode != 0) {
        // Sound off to one side counts less: cs = -0.8 and lr = 0.4 give 0.8 - 0.3 = 0.5. The two
        // gains below run to about -8 dB and +2 dB at 1, so 0.5 gives about 0.631 and 1.122.
        sw = -cs - std::fabs(0.75 * lr);
        sw = sw > 0.0 ? sw : 0.0;
    }
    m_dSurroundWeight = sw;
    m_dGainA = 0.27321725755621 * sw * sw - 0.87511008700272 * sw + 1.0;
    m_dGainB = 0.02977700638048 * sw * sw + 0.22914840541369 * sw + 1.0;

    double k = 0.79 * cs;
    if (d.bPolaritySwap) {
        k = -k;
    }
    auto F = [](double x) {
        const double m = 0.7255 * x;
        return Exp16(-0.3083 * (m < 0.0 ? m : 0.0) - 0.15415);
    };
    // F stays at about 0.181 for x >= 0 and reaches its top near x = -0.69. Taking the larger
    // argument makes w[4] grow only when k and -lr are both negative, which without the polarity
    // swap is sound at the rear left; w[5] does the same for the rear right. Offset and factor map
    // F to roughly 0 to 1.
    w[4] = (F(k > -lr ? k : -lr) - 0.1798371156511683) * 1.21927;
    w[5] = (F(lr > k ? lr : k) - 0.1798371156511683) * 1.21927;
    if (d.bPanorama) {
        w[4] = w[5] = 0.0;
    }
    if (d.nMode == 4) {
        for (double& x : w) {
            x = 0.0;
        }
    }

    const ULONG v = d.nDimension;
    const double dw = m_dDimensionWeight;
    // The ends of the dimension range fade corrections out: at 0 the last four weights vanish, at
    // 14 the last three.
    if (v < 4) {
        w[2] *= dw * dw;
        w[3] *= dw * dw;
        w[4] *= dw;
        w[5] *= dw;
    } else if (v >= 11) {
        w[3] *= 1.0 - dw;
        w[4] *= 1.0 - dw;
        w[5] *= 1.0 - dw;
    }
    const ULONG r = d.nConfig;
    double unlimited = 0.0;
    if (r == 3) {
        double& limited = d.bPolaritySwap ? w[2] : w[3];
        // Without surround outputs the surround weight, or with the polarity swap the centre
        // weight, may not rise above its resting value of 0.0696. The uncut value is kept for the
        // extra direct gain further down.
        unlimited = limited;
        if (limited > 0.06961370028) {
            limited = 0.06961370028;
        }
        w[4] = w[5] = 0.0;
    }
    for (int i = 0; i < 6; ++i) {
        m_adWeight[i] = w[i];
    }

    double T[kPl2xMatrixValues];
    for (int c = 0; c < kPl2xMatrixValues; ++c) {
        double x = m_apTable[0][c];
        for (int i = 0; i < 6; ++i) {
            x += w[i] * m_apTable[i + 1][c];
        }
        T[c] = x;
    }
    // Starts at three times the resting weight, so mild steering adds nothing. A value of 0.5 adds
    // 0.185 * 0.29116, about 0.054, to the left-to-left and right-to-right gains.
    if (r == 3 && unlimited - 0.20884110084 > 0.0) {
        const double extra = 0.185 * (unlimited - 0.20884110084);
        T[0] += extra;
        T[5] += extra;
    }
    if (!(kMask[r] & kCentreBit)) {
        // Without a centre output its share goes into left and right at -3 dB each. This runs
        // before the width step, which then finds the centre row empty.
        const double cl = T[2] * kSqrtHalf, cr = T[3] * kSqrtHalf;
        T[0] += cl;
        T[1] += cr;
        if (d.bPolaritySwap) {
            T[4] -= cl;
            T[5] -= cr;
        } else {
            T[4] += cl;
            T[5] += cr;
        }
        T[2] = T[3] = 0.0;
    }
    if (d.nCentreWidth != 0 || v < 4 || v > 10) {
        if (d.bPolaritySwap && r == 6) {
            T[0] += m_dSpread * T[6];
            T[1] += m_dSpread * T[7];
            T[4] += m_dSpread * T[8];
            T[5] += m_dSpread * T[9];
            for (int c = 6; c < 10; ++c) {
                T[c] *= m_dKept;
            }
        } else {
            if (v < 4) {
                // Needs the front rows at full size, so it has to stand before they are scaled
                // down below. At dimension 0, dw is 0 and the front rows end at zero, leaving only
                // the surrounds.
                T[6] += 0.941559724 * T[0] - 0.871668312 * T[2];
                T[9] += 0.941559724 * T[5] - 0.871668312 * T[3];
                T[7] *= dw;
                T[8] *= dw;
            }
            const double j = (w[2] - 0.06961370028) * 0.271240572 * m_dSpread;
            T[0] += j;
            T[1] += j;
            T[4] += j;
            T[5] += j;
            T[2] *= m_dKept;
            T[3] *= m_dKept;
            if (v < 4) {
                T[0] *= dw * dw;
                T[5] *= dw * dw;
                T[1] *= dw;
                T[4] *= dw;
                T[2] *= (2.0 - dw) * dw;
                T[3] *= (2.0 - dw) * dw;
            } else if (v >= 11) {
                // Moves the surrounds toward the front: at 14 a third of each row is added and the
                // surround rows become zero; at 11 a twelfth is added and they keep 0.9375.
                T[0] += T[6] * dw / 3.0;
                T[1] += T[7] * dw / 3.0;
                T[4] += T[8] * dw / 3.0;
                T[5] += T[9] * dw / 3.0;
                for (int c = 6; c < 10; ++c) {
                    T[c] *= 1.0 - dw * dw;
                }
            }
        }
    }
    if (r == 3) {
        T[6] = T[7] = T[8] = T[9] = 0.0;
    }
    // The limits above shape this block's targets only; the detectors keep the full weights.
    m_adWeight[2] = w3Kept;
    m_adWeight[3] = w4Kept;
    for (int c = 0; c < kPl2xMatrixValues; ++c) {
        // Eight frames each add one increment, so 0.125 brings the matrix to the target as the
        // next group ends. Taking the difference from the matrix itself keeps rounding errors from
        // piling up.
        m_adIncrement[c] = (T[c] - m_adMatrix[c]) * 0.125;
    }

    if (d.bFixedBalance) {
        return;
    }
    const double step = m_Row.dBalanceStep;
    // Automatic input balance. When the signal is almost purely centre, a lean to one side is
    // taken as uneven input level: the louder side goes down one step per group and the other up,
    // so the sum of the gains stays the same. The 0.5466 bound stops this about 2.2 dB below the
    // resting gain.
    if (cs >= 0.87515) {
        if (lr > 0.00084 && m_adBalance[0] > 0.546576867) {
            m_adBalance[0] -= step;
            m_adBalance[1] += step;
        } else if (lr < -0.00084 && m_adBalance[1] > 0.546576867) {
            m_adBalance[1] -= step;
            m_adBalance[0] += step;
        }
        m_nHold = m_Row.nHoldLength;
        return;
    }
    // Counts groups of 8 frames, not samples, and is refilled while the centre is strong, so a
    // short pause does not undo the correction.
    if (m_nHold > 0) {
        --m_nHold;
        return;
    }
    // Back toward the centre; gains closer than two steps meet in the middle.
    const double gap = m_adBalance[0] - m_adBalance[1];
    // A step on both sides closes the gap by two steps; without this case the gains could swing
    // about the middle forever.
    if (std::fabs(gap) <= 2.0 * step) {
        m_adBalance[0] = m_adBalance[1] = 0.5 * (m_adBalance[0] + m_adBalance[1]);
    } else if (gap > 0.0) {
        m_adBalance[0] -= step;
        m_adBalance[1] += step;
    } else {
        m_adBalance[0] += step;
        m_adBalance[1] -= step;
    }
}

void CPl2xDecoder::SetDelays(ULONG surroundMs, ULONG backMs) {
    const ULONG ms[2] = {surroundMs, backMs};
    for (int p = 0; p < 2; ++p) {
        // Whole frames, rounded down: 10 ms at 44100 Hz is 441. The cap keeps Delay within the
        // allocated line; a multichannel set-up has capacity 0, so its delay is 0 as well.
        ULONG n = m_nRate * ms[p] / 1000;
        if (n > m_anDelayCapacity[p]) {
            n = m_anDelayCapacity[p];
        }
        if (n != m_anDelayLength[p]) {
            // A new length starts from silence rather than from a mis-timed history.
            if (m_apDelay[2 * p]) {
                std::memset(m_apDelay[2 * p], 0, m_anDelayCapacity[p] * sizeof(double));
                std::memset(m_apDelay[2 * p + 1], 0, m_anDelayCapacity[p] * sizeof(double));
            }
            m_anDelayLength[p] = n;
            m_anDelayPos[p] = 0;
        }
    }
}

void CPl2xDecoder::Delay(int line, const double* in, float* out, ULONG frames, double scale) {
    const int pair = line / 2;
    const ULONG n = m_anDelayLength[pair];
    double* ring = m_apDelay[line];
    if (n == 0 || !ring) {
        for (ULONG i = 0; i < frames; ++i) {
            out[i] = float(scale * in[i]);
        }
        return;
    }
    // The advanced position is not stored, because two lines share it; WriteOutputs moves it on
    // once after both. Reading before writing gives a delay of exactly n frames.
    ULONG pos = m_anDelayPos[pair];
    for (ULONG i = 0; i < frames; ++i) {
        const double x = ring[pos];
        ring[pos] = in[i];
        out[i] = float(scale * x);
        if (++pos == n) {
            pos = 0;
        }
    }
}

void CPl2xDecoder::WriteOutputs(float* const* outputs, ULONG at, ULONG frames, double scale) {
    static const ULONG kFrom[3][2] = {{0, 0}, {1, 2}, {4, 1}};  // output <- decoder channel
    for (const auto& m : kFrom) {
        if (float* o = outputs[m[0]]) {
            for (ULONG i = 0; i < frames; ++i) {
                o[at + i] = float(scale * m_aadChannel[m[1]][i]);
            }
        }
    }
    if (outputs[5]) {
        std::memset(outputs[5] + at, 0, frames * sizeof(float));
    }
    const ULONG start = m_anDelayPos[0];
    for (int c = 0; c < 2; ++c) {
        if (float* o = outputs[2 + c]) {
            m_anDelayPos[0] = start;
            Delay(c, m_aadChannel[3 + c], o + at, frames, scale);
        }
    }
    // Moves on even when a surround output is absent. The modulo also covers chunks longer than
    // the line, and the test avoids a division by zero.
    m_anDelayPos[0] = m_anDelayLength[0] ? (start + frames) % m_anDelayLength[0] : 0;
    if (m_nChainChannels >= 8 && outputs[6] && outputs[7]) {
        const ULONG back = m_anDelayPos[1];
        for (int c = 0; c < 2; ++c) {
            m_anDelayPos[1] = back;
            Delay(2 + c, m_aadChannel[6 + c], outputs[6 + c] + at, frames, scale);
        }
        m_anDelayPos[1] = m_anDelayLength[1] ? (back + frames) % m_anDelayLength[1] : 0;
    }
}

int CPl2xDecoder::Process(const float* const* inputs, float* const* outputs, ULONG frames,
                          ULONG multichannelInput) {
    if (!m_bSetUp || !inputs || !outputs || !inputs[0] || !inputs[1]) {
        return 0;
    }
    // Steering works on 8 frames, so a remainder is left out: of 1027 frames 1024 are decoded and
    // the last 3 outputs stay as they were.
    const ULONG total = frames & ~7u;
    Configure();
    const double scale =
        m_pParams && m_pParams->m_nProLogicGainOption ? kOutputScaleLoud : kOutputScale;
    ULONG surroundMs, backMs;
    ModeDelays(m_nMode, &surroundMs, &backMs);
    if (!multichannelInput) {
        SetDelays(surroundMs, backMs);
    }
    const bool backSections = !UpmixRequired() && m_apSection[2] && m_apSection[3];
    // kChunk has to be a multiple of 8 because the inner loop steps by whole groups. Each chunk's
    // input is copied before its outputs are written, so `outputs` may hold the same arrays as
    // `inputs`.
    for (ULONG at = 0; at < total; at += kChunk) {
        const ULONG n = total - at < kChunk ? total - at : kChunk;
        for (ULONG i = 0; i < n; ++i) {
            m_aadChannel[0][i] = inputs[0][at + i] * kInputScale;
            m_aadChannel[2][i] = inputs[1][at + i] * kInputScale;
        }
        for (ULONG g = 0; g < n; g += 8) {
            DecodeGroup(g);
            Steer();
        }
        // The decoded front pair replaces outputs 2 and 3, while the decoded surrounds are added
        // to what 6 and 7 already hold. No delay or splitter runs on this path.
        if (multichannelInput) {
            for (ULONG i = 0; i < n; ++i) {
                if (outputs[2]) {
                    outputs[2][at + i] = float(scale * m_aadChannel[0][i]);
                }
                if (outputs[3]) {
                    outputs[3][at + i] = float(scale * m_aadChannel[2][i]);
                }
                if (outputs[6]) {
                    outputs[6][at + i] += float(scale * m_aadChannel[3][i]);
                }
                if (outputs[7]) {
                    outputs[7][at + i] += float(scale * m_aadChannel[4][i]);
                }
            }
            continue;
        }
        WriteOutputs(outputs, at, n, scale);
        for (int c = 0; c < 2; ++c) {
            if (m_apSection[c] && outputs[2 + c]) {
                m_apSection[c]->Process(outputs[2 + c] + at, outputs[2 + c] + at, m_pScratch,
                                        int(n));
            }
        }
        if (backSections && m_nChainChannels >= 8) {
            for (int c = 2; c < 4; ++c) {
                if (outputs[4 + c]) {
                    m_apSection[c]->Process(outputs[4 + c] + at, outputs[4 + c] + at, m_pScratch,
                                            int(n));
                }
            }
        }
    }
    return 1;
}
