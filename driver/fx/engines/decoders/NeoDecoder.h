// CNeoDecoder: the Neo-type matrix decoder. Turns a stereo signal into 5.1 (type 5) or 7.1
// (type 7) planar channels in place, in the frequency domain: each input is split into 32
// sub-bands (CNeoFilterBank), the sub-bands are grouped into 13 bands, each band is steered by
// its own smoothed level detectors and mapped by a matrix interpolated from a 3 x 3 grid, and a
// synthesis bank per output brings the channels back. After every 32-frame sub-block a
// dimension mix moves the image toward the front or the rear.
//
// Channels (upmix node order): 0 left, 1 right, 2 surround left, 3 surround right, 4 centre,
// 5 LFE (never written), 6 back left, 7 back right. The output is the input's time
// CNeoFilterBank::kDelay frames late.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/decoders/NeoFilterBank.h"
#include "driver/fx/engines/decoders/NeoTables.h"

class IEffectContext;

class CNeoDecoder : public CAlignedNew {
public:
    static constexpr LONG kTypeSix = 5;
    static constexpr LONG kTypeEight = 7;
    static constexpr ULONG kSubBlock = CNeoFilterBank::kBands;
    static constexpr ULONG kToneSubBlocks = 80;
    static constexpr ULONG kDimensionMax = 14;
    // Input samples are taken to this scale, where the detectors' constants apply.
    static constexpr double kInputScale = 2965820.799975424;  // 32768 x 64 x sqrt 2
    // Output scale: undoes the input scale and the filter bank's gain, so a sub-band that
    // passes unchanged comes back at its input level.
    static const double kOutputScale;

    // `type` 7 decodes to eight outputs, any other value to six; `rate` in Hz. The decoder is
    // not set up (mode 0) until SetMode gives it a mode.
    CNeoDecoder(IEffectContext* filter, LONG type, ULONG rate);

    // Stores the centre gain (mode 2 uses it at once). 0 for a gain that is not a finite
    // number, which is refused.
    int SetCenterGain(float gain);
    // Modes 1 to 3; a new mode sets the decoder up afresh (clearing every detector and filter
    // state), the mode in force changes nothing. 0 for another mode, which is refused.
    int SetMode(LONG mode);
    // Dimension 0..14 (clamped): 0 moves the front fully to the rear, 7 leaves the image as
    // decoded, 14 folds the rear fully into the front.
    void SetDimension(ULONG index);
    // The per-mode and per-rate set-up; 0 for a mode outside 1..3.
    int Setup(LONG mode, float centreGain);

    // Decodes `frames` frames (whole sub-blocks of 32; a remainder is left alone) from channels
    // 0 and 1 of `inputs` into channels 0 to 4, and 6 and 7 for type 7, of `outputs` (the same
    // array may be both). 1, or 0 when the decoder is not set up or a channel it needs is
    // missing (nothing is written then).
    int Process(float* const* inputs, float* const* outputs, ULONG frames);

    bool IsSetUp() const { return m_bSetUp; }
    LONG Mode() const { return m_nMode; }
    LONG Type() const { return m_nType; }
    ULONG Dimension() const { return m_nDimension; }
    float Keep() const { return m_fKeep; }
    float Move() const { return m_fMove; }
    float CentreMove() const { return m_fCentreMove; }
    float CentreScale() const { return m_fCentreScale; }
    const double* DetectorPair(int i) const { return m_aadDetectorPair[i]; }
    const int* BandWidths() const { return m_anBandWidth; }
    double Threshold(int which, int band) const { return m_aadThreshold[which][band]; }
    // The chosen steering of a band, and the full-band steering of the last sub-block.
    double BandLr(int band) const { return m_aadLr[band][0]; }
    double BandFb(int band) const { return m_aadFb[band][0]; }
    double FullLr() const { return m_dFullLr; }
    double FullFb() const { return m_dFullFb; }
    bool ToneFlag() const { return m_bTone; }

    // The steering law from a pair of levels: 1 - (q + 4) / (p + 4) when p >= q, else
    // (p + 4) / (q + 4) - 1.
    static double Steering(double p, double q);

private:
    void SubBlock(float* const* inputs, float* const* outputs, ULONG at);
    void RearCorrection(double difference, double* lr, double* fb) const;
    void Coefficients(double lr, double fb, double* c) const;
    void LoadGrid();

    IEffectContext* m_pFilter;
    bool m_bSetUp = false;
    ULONG m_nRate;
    LONG m_nType;
    LONG m_nMode = 0;
    float m_fCentreScale = 1.0f;
    ULONG m_nDimension = 7;
    float m_fCentreGain = 1.0f;
    float m_fKeep = 1.0f;
    float m_fMove = 0.0f;
    float m_fCentreMove = 0.0f;

    double m_aadBandPair[kNeoBandCount][2] = {};
    int m_anBandWidth[kNeoBandCount] = {};
    double m_aadThreshold[3][kNeoBandCount] = {};
    double m_aadDetectorPair[4][2] = {};
    // Band levels of both smoothing stages: left, right, sum, difference.
    double m_aadLevel1[kNeoBandCount][4] = {};
    double m_aadLevel2[kNeoBandCount][4] = {};
    double m_adFullLevel[4] = {};
    double m_dFullLr = 0.0;
    double m_dFullFb = 0.0;
    double m_aadGrid[9][kNeoCoefficients] = {};
    // Per band: the instant steering [0] is kept apart; [0..3] of these are the four smoothed
    // versions, all equal to the chosen one after each sub-block.
    double m_adInstantLr[kNeoBandCount] = {};
    double m_adInstantFb[kNeoBandCount] = {};
    double m_aadLr[kNeoBandCount][4] = {};
    double m_aadFb[kNeoBandCount][4] = {};
    UCHAR m_aabToneMark[2][kToneSubBlocks] = {};
    ULONG m_nTonePos = 0;
    bool m_bTone = false;

    CNeoFilterBank m_Bank;
    double m_aadHistory[2][CNeoFilterBank::kTaps] = {};
    double m_aadOverlap[7][CNeoFilterBank::kTaps] = {};  // L, R, C, SL, SR, BL, BR
};
