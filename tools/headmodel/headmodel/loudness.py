"""Loudness-weighting tables of the smart-volume stage: two symmetric 101-tap FIRs.

Each is a weighted least-squares fit of a linear-phase FIR to one target curve, drawn through
the points below in dB over log frequency (held flat below 20 Hz, its last slope continued
above 20 kHz). The fit weighs relative error (so every dB counts alike), pins the quoted
points harder and leaves the band above 20 kHz loose; the centre and outermost taps are fixed
by the stage's design and the 49 taps between them are solved for. One table is fitted at
48000 Hz, the other at 44100 Hz (the stage uses it at every rate but 48000). The stage uses
twice the table values as its taps.
"""

import math

from . import dsp, emit

TAPS = 101
# (frequency in Hz, target in dB)
TARGET = ((20, -12.0), (50, -12.0), (200, -6.5), (1000, 6.0), (2000, 7.0), (4000, 7.0),
          (12000, 2.0), (20000, -3.5))
# Points fitted with extra weight: the target's corners and the middle of its plateaus.
PINNED = (20, 35, 50, 200, 1000, 2000, 3000, 4000, 12000, 20000)
PIN_WEIGHT = 100.0
ABOVE_20K_WEIGHT = 0.2
# rate -> (centre table value, outermost table value)
FIXED = {48000: (0.659115, -0.00145652), 44100: (0.692692, -0.00165915)}


def target_db(freq):
    if freq <= TARGET[0][0]:
        return TARGET[0][1]
    for (f0, d0), (f1, d1) in zip(TARGET, TARGET[1:]):
        if freq <= f1:
            return d0 + (d1 - d0) * math.log(freq / f0) / math.log(f1 / f0)
    (f0, d0), (f1, d1) = TARGET[-2], TARGET[-1]
    return d1 + (d1 - d0) * math.log(freq / f1) / math.log(f1 / f0)


def grid(rate):
    """(frequency, weight) pairs: log-spaced from 10 Hz, linear across the band, the pins."""
    nyquist = rate / 2.0
    lo, hi = math.log(10.0), math.log(nyquist)
    points = [(math.exp(lo + (hi - lo) * i / 699), 1.0) for i in range(700)]
    points += [(nyquist * i / 300, 1.0) for i in range(1, 300)]
    points += [(f, PIN_WEIGHT) for f in PINNED if f < nyquist]
    return points


def design(rate):
    """The filter's taps (twice the table) for one rate."""
    half = TAPS // 2
    centre, outer = (2.0 * v for v in FIXED[rate])
    free = range(1, half)
    n = len(free)
    normal = [[0.0] * n for _ in range(n)]
    rhs = [0.0] * n
    for freq, extra in grid(rate):
        want = 10.0 ** (target_db(freq) / 20.0)
        weight = extra / (want * want)
        if freq > 20000:
            weight *= ABOVE_20K_WEIGHT
        w = 2.0 * math.pi * freq / rate
        basis = [2.0 * math.cos(k * w) for k in free]
        rest = want - centre - outer * 2.0 * math.cos(half * w)
        for j in range(n):
            wj = weight * basis[j]
            rhs[j] += wj * rest
            row = normal[j]
            for k in range(j, n):
                row[k] += wj * basis[k]
    for j in range(n):
        for k in range(j):
            normal[j][k] = normal[k][j]
    solved = dsp.solve(normal, rhs)
    taps = [0.0] * TAPS
    taps[half] = centre
    taps[0] = taps[-1] = outer
    for value, k in zip(solved, free):
        taps[half - k] = taps[half + k] = value
    return taps


def generate():
    out = emit.CppFile("stages/SmartVolumeTables.h", "the smart-volume loudness weighting (twice "
                       "these values are the taps)")
    out.float_array("kSmartVolumeWeighting48k", [t / 2.0 for t in design(48000)])
    out.float_array("kSmartVolumeWeightingOther", [t / 2.0 for t in design(44100)])
    return out
