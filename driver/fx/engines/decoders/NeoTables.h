// Constant data of the Neo-type decoder: the coefficient grids, band tables and the dimension
// table.
#pragma once

// Twelve coefficients per grid point: left, centre, right, surround left, back and surround
// right, each from the left and the right input.
constexpr int kNeoCoefficients = 12;
constexpr int kNeoBandCount = 13;

// Grids of nine tables, in the order (fb, lr) = (+1, +1), (+1, 0), (+1, -1), (0, +1), (0, 0),
// (0, -1), (-1, +1), (-1, 0), (-1, -1).
extern const double kNeoGridSix[9][kNeoCoefficients];
extern const double kNeoGridEight[9][kNeoCoefficients];
// Mode 3's own fb = +1 row: (+1, +1), (+1, 0), (+1, -1), for six and for eight outputs.
extern const double kNeoFrontRowSix[3][kNeoCoefficients];
extern const double kNeoFrontRowEight[3][kNeoCoefficients];

// Dimension rows (a, b) = (sqrt(k / 7), sqrt((7 - k) / 7)), k = 0..7.
extern const float kNeoDimension[8][2];
// Band smoothing pairs and the three steering thresholds per band.
extern const double kNeoBandPair[kNeoBandCount][2];
extern const double kNeoThreshold[3][kNeoBandCount];
// Sub-bands per band up to 48 kHz, and from 64 kHz on.
extern const int kNeoBandWidth[kNeoBandCount];
extern const int kNeoBandWidthHigh[kNeoBandCount];
// Detector smoothing pairs (new-value weight, old-value weight) at 48 kHz.
extern const double kNeoDetectorPair[4][2];
