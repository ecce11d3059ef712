// Constant data of the Pro Logic IIx-type decoder: the four matrix coefficient sets, the
// dimension and centre-width tables, and the per-rate filter rows.
#pragma once

#include <wdm.h>

// Matrix columns: the left-input and right-input weight of left, centre, right, left surround
// and right surround.
constexpr int kPl2xMatrixValues = 10;
// Per set: the base table and the six steered tables.
constexpr int kPl2xMatrixTables = 7;
constexpr int kPl2xMatrixSets = 4;

extern const double kPl2xMatrix[kPl2xMatrixSets][kPl2xMatrixTables][kPl2xMatrixValues];
// Dimension index 0..6 (3 is the identity): direct and cross gain.
extern const double kPl2xDimensionDirect[7];
extern const double kPl2xDimensionCross[7];
// Centre width 0..7: the spread weight is entry w, the kept weight entry 7 - w.
extern const double kPl2xCentreWidth[8];

// One rate's filter set. Biquads (a1, a2, b0, b1, b2) for y = b0 x + b1 x1 + b2 x2 - a1 y1 -
// a2 y2; the first-order filter (a1, b0, b1) for y = b0 x + b1 x1 - a1 y1.
struct Pl2xRateRow {
    double adSurround[5];   // mono-surround lowpass
    double adDetector1[5];  // detector lowpass
    double adDetector2[5];  // detector highpass
    double adShelf[3];      // first-order surround shelf
    double dAttack;         // envelope: new-value weight
    double dDecay;          // envelope: old-value weight
    double dSteerNew;       // steering smoothing, per sub-block of 8 frames
    double dSteerOld;
    double dBalanceStep;  // per sub-block
    ULONG nHoldLength;    // sub-blocks (60 seconds)
    ULONG nLookAhead;     // values of the interleaved look-ahead line (two per frame)
};

// The rows of 44100 and 48000 Hz as designed.
extern const Pl2xRateRow kPl2xRow44100;
extern const Pl2xRateRow kPl2xRow48000;

// The row for `rate` (8000..192000 Hz): the designed rows at 44100 and 48000 Hz; at any other
// rate the 48000 Hz row carried over: the filters keep their analogue responses (each through
// the bilinear transform it was designed with), the smoothing keeps its time constants, the
// hold its 60 seconds and the look-ahead its 5 ms, in whole groups of four frames. False for a
// rate outside the range.
bool Pl2xRateRowFor(ULONG rate, Pl2xRateRow* row);
// The same carried-over row at any rate, 44100 and 48000 Hz included (what the designed rows
// are checked against).
bool Pl2xDerivedRow(ULONG rate, Pl2xRateRow* row);
