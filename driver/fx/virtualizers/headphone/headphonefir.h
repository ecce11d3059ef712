// The surround-headphone convolver: five sources (left, right, centre, the two surrounds) go
// through a pair of 1024-tap head responses each and, summed, through a stereo room tail, by
// uniformly partitioned overlap-save FFT convolution in blocks of 512; a crosstalk canceller
// for two speakers follows.
#pragma once

#include <ipp.h>
#include <ntdef.h>

constexpr INT HEADPHONEFIR_N = 512;
constexpr INT HEADPHONEFIR_FFT = 1024;
constexpr INT HEADPHONEFIR_FFT_ORDER = 10;
constexpr INT HEADPHONEFIR_SLOTS = 16;
constexpr INT HEADPHONEFIR_HEAD_PARTS = 2;
constexpr INT HEADPHONEFIR_MAX_TAIL_PARTS = 14;
constexpr INT HEADPHONEFIR_SOURCES = 5;
constexpr INT HEADPHONEFIR_INPUTS = 8;
constexpr INT HEADPHONEFIR_CTC_TAPS = 256;

constexpr INT ROOMSIZE_UNDEFINED = -1;
constexpr INT SPEAKERANGLE_UNDEFINED = -1;
constexpr INT CTCANGLE_UNDEFINED = -1;

class CHeadphoneFir {
public:
    // Makes the FFT, clears the signal state, loads room type 1 with code 29 and the identity
    // crosstalk stage.
    CHeadphoneFir();
    ~CHeadphoneFir();

    CHeadphoneFir(const CHeadphoneFir&) = delete;
    CHeadphoneFir& operator=(const CHeadphoneFir&) = delete;

    // False when the FFT could not be made; the convolver then writes silence.
    bool IsReady() const { return m_pFftSpec != nullptr; }

    // Room 0 is room type 3, room 2 type 1, anything else type 2; codes other than 25, 29, 30,
    // 31, 34, 35, 39 and 40 become 24.
    void SetRoom(INT room, INT angleCode);
    void LoadRoom(INT roomType, INT angleCode);
    // Builds the spectra of a head set (10 responses of 1024 taps) and of two tails of
    // tailLength samples (a multiple of 512, at most 7168). False, with nothing changed, for
    // other lengths.
    bool LoadResponses(const float* headSet, const float* leftTail, const float* rightTail,
                       INT tailLength);
    // 5, 10, 15, 20 or 30 degrees load that canceller; anything else the identity.
    void SetCtcAngle(INT degrees);
    // Canceller from a direct and a cross response of `length` taps (1..256).
    bool LoadCtc(const float* direct, const float* cross, INT length);
    // Silences the signal state; responses and crosstalk filters stay.
    void Clear();
    // One block of 512 samples: inputs 2, 6 or 8 channels (front left, front right, centre,
    // LFE, surround pair, second surround pair), outputs 0 and 1 written. The input blocks
    // are folded in place with 8 channels.
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT blockLength);
    void Free();

    INT RoomType() const { return m_nRoom; }
    INT AngleCode() const { return m_nAngle; }
    INT CtcAngle() const { return m_nCTCAngle; }
    INT CtcLength() const { return m_nCtcLen; }
    INT TailPartitions() const { return m_nTailParts; }

private:
    void ApplyCtc(float* left, float* right);
    void Transform(const float* taps, INT count, float* spectrum);

    INT m_nRoom;
    INT m_nAngle;
    INT m_nHeadParts;
    INT m_nTailParts;
    alignas(16) float m_aHead[HEADPHONEFIR_SLOTS][HEADPHONEFIR_HEAD_PARTS][HEADPHONEFIR_FFT];
    alignas(16) float m_aTail[2][HEADPHONEFIR_MAX_TAIL_PARTS][HEADPHONEFIR_FFT];
    INT m_nCTCAngle;
    INT m_nCtcLen;
    alignas(16) float m_aCtcSum[HEADPHONEFIR_CTC_TAPS];   // reversed taps of a + b
    alignas(16) float m_aCtcDiff[HEADPHONEFIR_CTC_TAPS];  // reversed taps of a - b
    alignas(16) float m_aCtcSumBuf[HEADPHONEFIR_CTC_TAPS + HEADPHONEFIR_N];
    alignas(16) float m_aCtcDiffBuf[HEADPHONEFIR_CTC_TAPS + HEADPHONEFIR_N];
    IppsFFTSpec_R_32f* m_pFftSpec;
    Ipp8u* m_pFftSpecMem;
    Ipp8u* m_pFftBuf;
    INT m_nFftBufSize;
    alignas(16) float m_aHistory[HEADPHONEFIR_INPUTS][HEADPHONEFIR_N];
    alignas(16) float m_aHeadLine[HEADPHONEFIR_SOURCES][HEADPHONEFIR_HEAD_PARTS][HEADPHONEFIR_FFT];
    alignas(16) float m_aTailLine[HEADPHONEFIR_MAX_TAIL_PARTS][HEADPHONEFIR_FFT];
    alignas(16) float m_aAccL[HEADPHONEFIR_FFT];
    alignas(16) float m_aAccR[HEADPHONEFIR_FFT];
    INT m_nHeadIndex;
    INT m_nTailIndex;
};
