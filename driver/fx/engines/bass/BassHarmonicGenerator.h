// The mode-0 Virtual Bass generator: the content below the cut-off is decimated by 8, driven
// through multiplicative feedback generators that create its harmonics, band-limited,
// upsampled again and limited. One per channel of the harmonic engine.
#pragma once

#include <ntdef.h>

struct BassHarmonicRow;

constexpr INT BASS_DECIMATION = 8;
// Longest band-2 delay of any row.
constexpr INT BASS_MAX_BAND2_DELAY = 90;

class CBassHarmonicGenerator {
public:
    // Blocks of up to maxBlock samples (a multiple of 8) at the internal rate; the frame gain
    // scales the input to +-1 (a gain of 0 counts as 1).
    CBassHarmonicGenerator(INT internalRate, float frameGain, INT maxBlock);
    ~CBassHarmonicGenerator();

    CBassHarmonicGenerator(const CBassHarmonicGenerator&) = delete;
    CBassHarmonicGenerator& operator=(const CBassHarmonicGenerator&) = delete;

    // Takes the row of the cut-off when it has one (another value keeps the previous row but
    // still decides the input scaling and the paths) and restarts every state but the
    // decimation pre-filter's.
    void SetCutoff(INT cutoff);
    void SetOutputFactor(float factor) { m_fOutputFactor = factor; }
    // n samples of bass from a mono input (right null) or from the sum of a pair. Without a
    // row that serves the stored cut-off the bass is silence.
    void Generate(float* bass, const float* left, const float* right, INT n);

    bool IsOk() const { return m_pWork != nullptr; }
    INT Latency() const { return m_nLatency; }
    INT Band2Delay() const { return m_nBand2Delay; }
    INT Cutoff() const { return INT(m_fCutoff); }
    const BassHarmonicRow* Row() const { return m_pRow; }

private:
    // A direct-form section with up to four past inputs and outputs.
    struct Section {
        const float* b;
        const float* a;  // a1..aN
        INT nb;
        INT na;
        float x[5];
        float y[4];
        float Run(float in);
        void Clear();
    };
    // A feedback generator: the biquad of its feedback and its band filter.
    struct Generator {
        INT type;
        float k;
        Section biquad;
        Section band;
        float g1;
        float Run(float u);
        void Clear();
    };
    // An FIR over a line that holds its last taps - 1 inputs (oldest first) ahead of the block.
    struct Fir {
        const float* h;
        INT taps;
        float* line;
        void Run(float* out, const float* in, INT n);
        void Clear();
    };
    // Interpolation by 8 with kernel 1 on the zero-stuffed band: only two of its taps meet a
    // sample, the current decimated one and the one before.
    struct Stuffed {
        float previous;
        void Run(float* out, const float* in, INT decimated);
    };

    bool Serves() const;
    void ClearStates();
    void Upsample(float* out, const float* in, INT decimated, INT n, Stuffed& first, Fir& second);

    float m_fOutputFactor;
    INT m_nLatency;
    INT m_nBand2Delay;
    Section m_pre;
    Section m_band1Iir;
    Fir m_band1Fir;
    Section m_band2[2];
    Generator m_gen[2];
    Stuffed m_up1[2];
    Fir m_up2[2];
    Section m_final;
    Section m_low800[2];
    const BassHarmonicRow* m_pRow;
    float* m_pBand1Line;
    float m_band2Line[BASS_MAX_BAND2_DELAY];
    INT m_nBand2Pos;
    float* m_pWork;  // the work arrays and the FIR lines
    float* m_pBuilt;
    float* m_pDecimated;
    float* m_pGenerated[2];
    float* m_pUpsampled[2];
    INT m_nMaxBlock;
    float m_fCutoff;
    float m_fInternalRate;
    float m_fDivisor;
};
