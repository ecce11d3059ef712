// CPl2xDecoder: the Pro Logic IIx-type matrix decoder. Turns a two-channel matrix-encoded (or
// plain stereo) signal into up to eight channels with an adaptive, steered matrix; or, for the
// multichannel-input upmix node, turns the surround pair of a 5.1 mix into new side surrounds
// and a back pair.
//
// Inside, everything is double precision on samples scaled to -1..1. Level detectors on a
// band-limited copy of the input steer the matrix in a logarithmic domain scaled by 1/16 (0 is
// full scale, -1 is 96 dB below); the matrix itself sees the input through a 5 ms look-ahead,
// so it has moved before a new direction arrives. It works in chunks of at most 128 frames, so
// any block length (a multiple of 8 frames) at any rate up to 192 kHz is decoded whole.
//
// Decoder channel order: 0 left, 1 centre, 2 right, 3 left surround, 4 right surround, 5 LFE,
// 6 left back, 7 right back. Output records are in the upmix node's order: left, right, left
// surround, right surround, centre, LFE, left back, right back.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/decoders/Pl2xTables.h"

class CEffectParamBlock;
class CAllpassSection;

class CPl2xDecoder : public CAlignedNew {
public:
    static constexpr ULONG kChunk = 128;
    static constexpr ULONG kChannels = 8;
    static constexpr ULONG kLookAheadValues = 2048;
    static constexpr USHORT kInitialised = 2097;
    static constexpr ULONG kModeMax = 10;
    static constexpr ULONG kDimensionMax = 14;
    static constexpr ULONG kCentreWidthMax = 7;
    // Output configurations that the host sets up.
    static constexpr ULONG kConfigSideSurrounds = 6;  // L, R, Ls, Rs
    static constexpr ULONG kConfigFive = 7;           // L, C, R, Ls, Rs
    static constexpr ULONG kConfigSeven = 9;          // L, C, R, Ls, Rs, Lb, Rb

    // `params` (the filter's parameter block, may be null) gives the upmix rule, which decides
    // how many band splitters run, and the +3 dB gain option; `chainChannels` is the render
    // chain's channel count (6 or 8): only an eight-channel chain gets a back pair.
    CPl2xDecoder(CEffectParamBlock* params, ULONG chainChannels);
    ~CPl2xDecoder();

    CPl2xDecoder(const CPl2xDecoder&) = delete;
    CPl2xDecoder& operator=(const CPl2xDecoder&) = delete;

    // Sets the decoder up for an output configuration (0..10), the multichannel-input node or
    // not, and a rate (8000..192000 Hz): defaults mode 3, dimension 7, centre width 3, panorama
    // off and all configuration flags 0; clears every signal; sizes the output delay lines by
    // the rate and, for a stereo input, makes the 80 Hz band splitters of the surround (and back)
    // pair. The next block initialises the steering. 1, or 0 for a value out of range or when
    // memory runs out (the decoder then holds nothing).
    int Setup(ULONG outputConfiguration, ULONG multichannelInput, ULONG sampleRate);
    // Switching on a decoder that was off clears its signals and starts the steering afresh.
    int SetEnable(ULONG value);
    // Setters clamp: mode to 10, dimension to 14 (14 also clears the surround filters and the
    // look-ahead), centre width to 7; panorama is on for any non-zero value. All return 1.
    int SetMode(ULONG value);
    int SetDimension(ULONG value);
    int SetCenterWidth(ULONG value);
    int SetPanorama(ULONG value);
    // Four words: polarity swap, surround-filter kind, Rs inversion, automatic balance (each
    // taken as on when non-zero). 0 for a null record, else 1.
    int SetConfigFlags(const ULONG* record);

    // Decodes `frames` frames (whole groups of 8; a remainder is left alone) from inputs[0] and
    // inputs[1] into the eight output pointers (node order, full scale 32768; null pointers are
    // skipped). Without the multichannel-input flag every output is written: left, right and
    // centre, silence on LFE, the surround pair through its delay and its band splitter, and on
    // an eight-channel chain the back pair through its delay (silence unless the configuration
    // has backs). With the flag, the left and right decoded channels replace the surround pair
    // and the decoded surrounds are added to the back pair, undelayed. Inputs may be outputs.
    // 1, or 0 before a successful Setup or with a missing input.
    int Process(const float* const* inputs, float* const* outputs, ULONG frames,
                ULONG multichannelInput);
    // Frees the band splitters, their scratch block and the delay lines.
    void Release();

    // Surround and back delays (ms) with which a mode writes a stereo input's outputs.
    static void ModeDelays(ULONG mode, ULONG* surroundMs, ULONG* backMs);
    // The steering's fixed-point approximations: log2(e) / 16 of an envelope (its floor
    // offset added, -1..0) and 2^(16 y) (2^-16..0.999969).
    static double Log16(double envelope);
    static double Exp16(double y);
    // The steering shape applied to a clamped level difference.
    static double Shape(double v);

    // What the settings are now, and what the last block decoded them to.
    struct Settings {
        ULONG nMode, nDimension, nCentreWidth, bPanorama;
        ULONG bPolaritySwap, nSurroundKind, bRsInversion, bFixedBalance;
        ULONG nOutputConfiguration, nRateIndex;
    };
    struct Decoded {
        ULONG nConfig, nMode, bFixedBalance, nSurroundKind, nCoefficientSet, bPolaritySwap;
        ULONG bRsInversion, bPanorama, nCentreWidth, nDimension, nDimensionIndex, nBackKind;
        double dGain;
    };
    Settings CurrentSettings() const;
    const Decoded& LastDecoded() const { return m_Decoded; }
    bool IsSetUp() const { return m_bSetUp; }
    bool IsInitialised() const { return m_nMarker == kInitialised; }
    ULONG Rate() const { return m_nRate; }
    const Pl2xRateRow& RateRow() const { return m_Row; }
    // The matrix coefficients in force (10) and the steering weights 1 to 6.
    const double* Matrix() const { return m_adMatrix; }
    const double* Weights() const { return m_adWeight; }
    double Balance(int side) const { return m_adBalance[side ? 1 : 0]; }
    ULONG BandSplitters() const;
    ULONG SurroundDelayCapacity() const { return m_anDelayCapacity[0]; }
    ULONG BackDelayCapacity() const { return m_anDelayCapacity[1]; }

private:
    void ClearSignals();
    void InitialiseState();
    void Configure();
    void DecodeGroup(ULONG at);
    void Steer();
    void WriteOutputs(float* const* outputs, ULONG at, ULONG frames, double scale);
    void Delay(int line, const double* in, float* out, ULONG frames, double scale);
    void SetDelays(ULONG surroundMs, ULONG backMs);
    bool UpmixRequired() const;

    CEffectParamBlock* m_pParams;
    ULONG m_nChainChannels;
    CAllpassSection* m_apSection[4] = {};
    float* m_pScratch = nullptr;
    bool m_bSetUp = false;
    ULONG m_bEnable = 0;
    ULONG m_bMultichannelInput = 0;
    ULONG m_nRate = 0;

    double m_aadChannel[kChannels][kChunk] = {};

    // Output delay lines: rings of the delay's length inside the capacity sized at Setup.
    double* m_pDelayMemory = nullptr;
    double* m_apDelay[4] = {};        // left surround, right surround, left back, right back
    ULONG m_anDelayCapacity[2] = {};  // surround, back (samples)
    ULONG m_anDelayLength[2] = {};
    ULONG m_anDelayPos[2] = {};

    // Detector state.
    double m_aadDetector[2][2][4] = {};  // channel, section, (x1, x2, y1, y2)
    double m_adEnvelope[4] = {};         // left, right, sum, difference
    double m_dSteerLr = 0.0;
    double m_dSteerCs = 0.0;
    double m_adWeight[6] = {};  // cancellation 1..4, surround 5..6
    double m_dSurroundWeight = 0.0;
    double m_dGainA = 0.0;  // sides when the surround dominates
    double m_dGainB = 0.0;  // backs
    double m_adBalance[2] = {};
    ULONG m_nHold = 0;

    double m_adLookAhead[kLookAheadValues] = {};
    ULONG m_nLookIndex = 0;

    double m_adMatrix[kPl2xMatrixValues] = {};
    double m_adIncrement[kPl2xMatrixValues] = {};

    double m_adSurroundState[4] = {};   // mono-surround biquad
    double m_aadShelfState[4][2] = {};  // first-order filters of Ls, Rs, Lb, Rb: x1, y1
    Pl2xRateRow m_Row = {};
    const double* m_apTable[kPl2xMatrixTables] = {};

    // Decoded per block; fixed balance, surround kind and coefficient set carry over.
    Decoded m_Decoded = {};
    double m_dDimensionWeight = 0.0;
    double m_dSpread = 0.0;
    double m_dKept = 0.0;

    // The settings as the setters store them.
    ULONG m_nMode = 3;
    ULONG m_nDimension = 7;
    ULONG m_nCentreWidth = 3;
    ULONG m_bPanorama = 0;
    ULONG m_nOutputConfiguration = 0;
    ULONG m_nRateIndex = 1;
    ULONG m_bPolaritySwap = 0;
    ULONG m_nSurroundKind = 0;
    ULONG m_bRsInversion = 0;
    ULONG m_bFixedBalance = 0;
    USHORT m_nMarker = 0;
};
