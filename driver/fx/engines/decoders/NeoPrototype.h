// The prototype of the Neo-type decoder's 32-band cosine-modulated filter bank: 512 taps,
// antisymmetric (p[511 - n] = -p[n]), the folding signs of the analysis included. Designed by
// tools/neo-prototype-design for perfect reconstruction.
#pragma once

#define NEO_PROTOTYPE_TAPS 512

extern const double kNeoPrototype[NEO_PROTOTYPE_TAPS];
// Gain of one analysis and one synthesis with the prototype (unscaled transforms): the
// reconstruction is the input times this, NEO_PROTOTYPE_TAPS - 32 samples late.
extern const double kNeoBankGain;
