"""Crosstalk cancellers for two speakers at +-theta in front of the listener (made at 46000 Hz
with the head sets they play beside, see `head.BOTH_RATES`).

The path from a speaker to the far ear, relative to the near ear, is R = H(far) / H(near) of
the measured head (`head.relative_path`). The canceller inverts [[1, R], [R, 1]]: the sum channel
through 1 / (1 + R), the difference through 1 / (1 - R), regularised and blended to the
identity outside 250 Hz .. 7 kHz, where cancellation does not hold for a real head. Stored per
angle as the direct response a and the cross response b (sum filter a + b, difference filter
a - b), 256 taps, with a modelling delay of 32 samples.
"""

import cmath
import math

from . import dsp, emit, head

RATE = head.BOTH_RATES
ANGLES = [5, 10, 15, 20, 30]
TAPS = 256
FFT_SIZE = 1024
MODEL_DELAY = 32
REFERENCE_TAPS = 256
REFERENCE_LEAD = 16  # the near ear's path is a unit impulse at this sample
BAND = (250.0, 7000.0)
REGULARISATION = 0.02


def relative_path(angle):
    """Impulse response (REFERENCE_TAPS) of R for a speaker at -angle (the left one), delayed
    by REFERENCE_LEAD samples: the measured far ear over the measured near ear."""
    return head.relative_path(angle, RATE, REFERENCE_TAPS, REFERENCE_LEAD)


def band_weight(freq):
    lo, hi = BAND
    if freq <= lo * 0.6 or freq >= hi * 1.4:
        return 0.0
    if freq < lo:
        return 0.5 - 0.5 * math.cos(math.pi * (freq - lo * 0.6) / (lo * 0.4))
    if freq > hi:
        return 0.5 + 0.5 * math.cos(math.pi * (freq - hi) / (hi * 0.4))
    return 1.0


def canceller(angle):
    r = relative_path(angle)
    spectrum = dsp.fft([complex(v) for v in r] + [0j] * (FFT_SIZE - len(r)))
    s_spec = []
    d_spec = []
    for k in range(FFT_SIZE):
        kk = k if k <= FFT_SIZE // 2 else FFT_SIZE - k
        freq = kk * RATE / FFT_SIZE
        w = band_weight(freq)
        rk = spectrum[k] * cmath.exp(complex(0.0, 2.0 * math.pi * k * REFERENCE_LEAD / FFT_SIZE))
        shift = cmath.exp(complex(0.0, -2.0 * math.pi * k * MODEL_DELAY / FFT_SIZE))
        out = []
        for x in (1.0 + rk, 1.0 - rk):
            inverse = x.conjugate() / (abs(x) ** 2 + REGULARISATION)
            out.append(shift * (w * inverse + (1.0 - w)))
        s_spec.append(out[0])
        d_spec.append(out[1])
    s = [v.real for v in dsp.fft(s_spec, inverse=True)]
    d = [v.real for v in dsp.fft(d_spec, inverse=True)]
    a = []
    b = []
    fade = 64
    for n in range(TAPS):
        g = 1.0
        if n >= TAPS - fade:
            g = 0.5 + 0.5 * math.cos(math.pi * (n - (TAPS - fade) + 0.5) / fade)
        a.append(g * 0.5 * (s[n] + d[n]))
        b.append(g * 0.5 * (s[n] - d[n]))
    return a, b


def add_to(out):
    out.raw("extern const INT g_ShpCtcAngles[SHP_CTC_ANGLES] = {%s};\n" %
            ", ".join(str(a) for a in ANGLES))
    tables = []
    for angle in ANGLES:
        a, b = canceller(angle)
        tables.append((a, b))
    out.nested_float_array("g_ShpCtcTables", "[SHP_CTC_ANGLES][2][SHP_CTC_TAPS]",
                           [[a, b] for a, b in tables])


def reference():
    """The model's relative far-ear path per angle, for the tests."""
    out = emit.CppFile(None, "the head model's relative far-ear path R of a speaker at each "
                       "crosstalk angle, for the tests", header=True)
    out.raw("constexpr INT kCtcModelTaps = %d;\n" % REFERENCE_TAPS)
    out.raw("constexpr double kCtcModelRate = %d;  // the rate the tables are made at\n" % RATE)
    out.raw("constexpr INT kCtcModelDelay = %d;  // the cancellers' modelling delay\n" %
            MODEL_DELAY)
    out.raw("constexpr INT kCtcModelLead = %d;  // the near ear's path: a unit impulse here\n" %
            REFERENCE_LEAD)
    out.nested_float_array("kCtcModelFarPath", "[%d][%d]" % (len(ANGLES), REFERENCE_TAPS),
                           [relative_path(a) for a in ANGLES], storage="inline constexpr")
    return out
