// Routines of the Adaptive Volume analysis: the biquads of its K-weighting and band split,
// loudness slope and gated loudness over the frame histories, the gain curve and the gain
// ramps applied to the look-ahead rows.
#pragma once

#include <ntdef.h>

// Added to every logarithm's argument, so silence gives finite levels.
constexpr double LOUDNESS_EPSILON = 2.220446e-16;
// Samples per row of the look-ahead ring: one per channel slot.
constexpr INT LOUDNESS_ROW_SLOTS = 8;

struct BiquadCoeffs {
    float b0, b1, b2, a1, a2;
};

// The 48 kHz design carried to another rate through its analog prototype (the same at 48 kHz).
BiquadCoeffs RedesignBiquad(const BiquadCoeffs& at48k, INT rate);

// Twice the least-squares slope per frame of h over the five frames centred on index d of a
// history of `size` frames.
float LoudnessSlope(const float* h, INT d, INT size);
// Gated loudness (dB) of the momentary mean squares of frames from..to (indices modulo size,
// to - from + 1 frames): an absolute gate at -70 dB, then a relative gate 8 dB below the mean
// of the frames that passed it.
float GatedLoudness(const float* meanSquares, const float* momentary, INT from, INT count,
                    INT size);
// Gain in dB that the curve of `mode` (0 gentle, any other strong) gives a level x in dB at the
// target offset T; clamped to -23..30.
float GainCurve(float x, INT mode, float target);

// Multiply F rows (8 slots each) by a gain moving from g towards G, at most as fast as the
// table (entry j the gain after j + 1 samples) allows; they return the gain reached.
float RampGainUp(float* rows, INT F, float g, float G, const float* up);
float RampGainDown(float* rows, INT F, float g, float G, const float* down);
// Rows multiplied by a gain moving log-linearly from g to G over the F rows.
void RampGainExact(float* rows, INT F, float g, float G);

// The trace routine of the analysis: takes a level, a format and one value and prints nothing.
void DebugTraceNoop(ULONG level, const char* format, LONG value);
