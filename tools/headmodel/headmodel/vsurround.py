"""Tables of the two virtual surround engines (made at 46000 Hz, see `head.BOTH_RATES`: the
engines run the same coefficients at 44100 and 48000 Hz).

Headphone core: for the five convolved channels (front left, front right, surround left,
surround right, centre) a left-ear and a right-ear response of 1024 taps in a small, fairly
dry room, stored as two partitions of 513 complex bins (real, imaginary): the 1024-point FFT
of taps 0..511 zero-padded, then that of taps 512..1023. The core's ambience network adds
the diffuse part, so the responses stop after the early reflections.

Speaker core: virtual fronts at +-30 degrees and surrounds at +-110 degrees rendered over two
speakers at +-10 degrees. The core itself delays the far-ear paths by 11 (front) and 21
(surround) samples, so the four 32-tap head filters carry the shadows and only the rest of
the interaural delay; the two 32-tap crosstalk filters (direct, cross) invert the speakers'
own paths to the ears between 250 Hz and 7 kHz.
"""

import cmath
import math

from . import dsp, emit, head, room

RATE = head.BOTH_RATES
HEAD_TAPS = 1024
HALF = 512
PRE_DELAY = 16
HEAD_SCALE = 0.5 * 10.0 ** (2.2 / 20.0)  # as loud as the other virtualisers on one programme
ROOM = room.Room(4.5, 5.5, 2.7, rt60=0.22, reflection=0.55)
DISTANCE = 1.8
# Channel order of the core's tables.
AZIMUTHS = (-30.0, 30.0, -110.0, 110.0, 0.0)
CHANNELS = ("front left", "front right", "surround left", "surround right", "centre")

SPK_TAPS = 32
FRONT_ANGLE = 30.0
SURROUND_ANGLE = 110.0
FRONT_OFFSET = 11  # samples the core already adds to the far-ear paths
SURROUND_OFFSET = 21
KERNEL_LEAD = 4
SPEAKER_ANGLE = 10.0
CTC_DELAY = 8
BAND = (250.0, 7000.0)
REGULARISATION = 0.05
# The speaker core's head filters, at the level that plays a programme as loud as the other
# virtualisers.
SPK_SCALE = 10.0 ** (-5.7 / 20.0)


def relative_path(angle, rate, taps, lead):
    """Far-ear path over near-ear path of a speaker at -angle, `lead` samples late."""
    return head.relative_path(angle, rate, taps, lead)


def _band_weight(freq):
    lo, hi = BAND
    if freq <= lo * 0.6 or freq >= hi * 1.4:
        return 0.0
    if freq < lo:
        return 0.5 - 0.5 * math.cos(math.pi * (freq - lo * 0.6) / (lo * 0.4))
    if freq > hi:
        return 0.5 + 0.5 * math.cos(math.pi * (freq - hi) / (hi * 0.4))
    return 1.0


def canceller(angle, rate, taps, model_delay):
    """(direct, cross) taps inverting [[1, R], [R, 1]] for speakers at +-angle, regularised
    and blended to a plain delay outside the band, with a modelling delay."""
    lead = 16
    size = 1
    while size < 4 * max(taps, 64):
        size *= 2
    r = relative_path(angle, rate, size // 2, lead)
    spectrum = dsp.fft([complex(v) for v in r] + [0j] * (size - len(r)))
    s_spec = []
    d_spec = []
    for k in range(size):
        kk = k if k <= size // 2 else size - k
        w = _band_weight(kk * rate / size)
        rk = spectrum[k] * cmath.exp(complex(0.0, 2.0 * math.pi * k * lead / size))
        shift = cmath.exp(complex(0.0, -2.0 * math.pi * k * model_delay / size))
        pair = []
        for x in (1.0 + rk, 1.0 - rk):
            inverse = x.conjugate() / (abs(x) ** 2 + REGULARISATION)
            pair.append(shift * (w * inverse + (1.0 - w)))
        s_spec.append(pair[0])
        d_spec.append(pair[1])
    s = [v.real for v in dsp.fft(s_spec, inverse=True)]
    d = [v.real for v in dsp.fft(d_spec, inverse=True)]
    fade = max(4, taps // 4)
    direct = []
    cross = []
    for n in range(taps):
        g = 1.0
        if n >= taps - fade:
            g = 0.5 + 0.5 * math.cos(math.pi * (n - (taps - fade) + 0.5) / fade)
        direct.append(g * 0.5 * (s[n] + d[n]))
        cross.append(g * 0.5 * (s[n] - d[n]))
    return direct, cross


def headphone_responses():
    """[channel][ear] 1024-tap responses."""
    return [[[HEAD_SCALE * v for v in room.early_response(ROOM, az, DISTANCE, ear, HEAD_TAPS,
                                                          RATE, PRE_DELAY, both_rates=True)]
             for ear in (-1, 1)] for az in AZIMUTHS]


def partition_spectra(taps):
    """2052 floats: the two 513-bin halves of a 1024-tap response."""
    out = []
    for p in range(2):
        part = [complex(v) for v in taps[p * HALF:(p + 1) * HALF]] + [0j] * HALF
        spectrum = dsp.fft(part)
        for k in range(HALF + 1):
            im = 0.0 if k in (0, HALF) else spectrum[k].imag
            out.extend((spectrum[k].real, im))
    return out


def head_filter(angle, ear, offset):
    """32 taps: the measured response of a source at `angle` at one ear, the near ear's onset
    at KERNEL_LEAD, less the `offset` samples of the ear's delay that the core adds itself."""
    near_ear = -1 if angle < 0 else 1
    near, _ = head.response(angle, near_ear, RATE)
    resp, _ = head.response(angle, ear, RATE)
    shift = head.onset(near) - KERNEL_LEAD + (offset if ear != near_ear else 0)
    out = [SPK_SCALE * resp[n + shift] if 0 <= n + shift < len(resp) else 0.0
           for n in range(SPK_TAPS)]
    fade = 8
    for n in range(SPK_TAPS - fade, SPK_TAPS):
        out[n] *= 0.5 + 0.5 * math.cos(math.pi * (n - (SPK_TAPS - fade) + 0.5) / fade)
    return out


def speaker_filters():
    """front ipsilateral, front contralateral, surround ipsilateral, surround contralateral
    (sources on the left: the left ear is ipsilateral)."""
    return [head_filter(-FRONT_ANGLE, -1, 0), head_filter(-FRONT_ANGLE, 1, FRONT_OFFSET),
            head_filter(-SURROUND_ANGLE, -1, 0), head_filter(-SURROUND_ANGLE, 1, SURROUND_OFFSET)]


def generate():
    out = emit.CppFile("surround/VirtualSurroundTables.h", "head responses and crosstalk filters of the "
                       "virtual surround engines")
    spectra = [partition_spectra(resp) for source in headphone_responses() for resp in source]
    out.nested_float_array("g_VsHeadphoneSpectra", "[VS_HP_TABLES][VS_HP_TABLE_FLOATS]", spectra)
    out.nested_float_array("g_VsSpeakerHrtf", "[4][VS_SPK_TAPS]", speaker_filters())
    direct, cross = canceller(SPEAKER_ANGLE, RATE, SPK_TAPS, CTC_DELAY)
    out.nested_float_array("g_VsCrosstalk", "[2][VS_SPK_TAPS]", [direct, cross])
    return out
