/*
 * Filters sample by sample from local copies of the past inputs and outputs, written back to
 * pState at the end so that the next call continues the same stream.
 */
#include "driver/fx/virtualizers/surround/VsIirSection.h"

void VsIirSection::Run() const {
    const INT n = nOrder == 4 ? 4 : 2;
    const float* b = pCoef;
    // For order 2, b0..b2 sit at 0..2 and a0 at 3, so a1 and a2 are read from 4 and 5.
    const float* a = pCoef + n + 1;  // a[0] is 1
    double x[4];
    double y[4];
    for (INT k = 0; k < 4; ++k) {
        x[k] = pState->x[k];
        y[k] = pState->y[k];
    }
    for (INT i = 0; i < nLength; ++i) {
        const double in = pIn[i];
        double acc = double(b[0]) * in;
        for (INT k = 0; k < n; ++k) {
            acc += double(b[k + 1]) * x[k] - double(a[k + 1]) * y[k];
        }
        for (INT k = n - 1; k > 0; --k) {
            x[k] = x[k - 1];
            y[k] = y[k - 1];
        }
        x[0] = in;
        y[0] = acc;
        pOut[i] = float(acc);
    }
    for (INT k = 0; k < 4; ++k) {
        pState->x[k] = x[k];
        pState->y[k] = y[k];
    }
}
