"""The head: the measured responses of a manikin (see `sofa`), placed at an arrival time, and
the paths derived from them (far ear over near ear, short head filters)."""

import cmath
import math

from . import dsp, sofa

RADIUS = 0.0875  # metres, for the room model's listener
SPEED_OF_SOUND = 343.0


def response(azimuth, ear, rate, elevation=0.0):
    """One ear's measured response (-1 left, +1 right) and the sample of the earliest onset
    of the horizontal plane in it."""
    s = sofa.measured(rate)
    return s.ear(azimuth, elevation, ear), s.lead


def add_arrival(target, azimuth, ear, delay_samples, gain, rate, elevation=0.0):
    """Adds one arrival into a response list: the ear's measured response, its earliest
    possible onset (the ear facing the source) at the fractional delay `delay_samples`."""
    resp, lead = response(azimuth, ear, rate, elevation)
    start, kernel = dsp.fractional_delay(delay_samples - lead)
    if max(kernel) == 1.0:  # a whole-sample delay
        offset = kernel.index(1.0)
        shaped = resp
        start += offset
    else:
        shaped = dsp.convolve(kernel, resp)
    for i, v in enumerate(shaped):
        idx = start + i
        if 0 <= idx < len(target):
            target[idx] += gain * v


def relative_path(angle, rate, taps, lead, fft_size=1024, regularisation=0.01):
    """Impulse response (`taps`) of the far ear's path over the near ear's for a speaker at
    -angle (the left one), `lead` samples late: R = H(far) / H(near), regularised where the
    near ear's response is weak."""
    near, _ = response(-angle, -1, rate)
    far, _ = response(-angle, 1, rate)
    n = fft_size
    hn = dsp.fft([complex(v) for v in near] + [0j] * (n - len(near)))
    hf = dsp.fft([complex(v) for v in far] + [0j] * (n - len(far)))
    peak = max(abs(v) for v in hn)
    eps = (regularisation * peak) ** 2
    spec = [hf[k] * hn[k].conjugate() / (abs(hn[k]) ** 2 + eps) *
            cmath.exp(complex(0.0, -2.0 * math.pi * k * lead / n)) for k in range(n)]
    r = [v.real for v in dsp.fft(spec, inverse=True)]
    out = r[:taps]
    fade = max(4, taps // 8)
    for i in range(taps - fade, taps):
        out[i] *= 0.5 + 0.5 * math.cos(math.pi * (i - (taps - fade) + 0.5) / fade)
    return out


def onset(x):
    """The first sample at a tenth of the response's peak."""
    return sofa.onset(x)
