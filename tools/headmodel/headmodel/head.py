"""The head: the measured responses of a manikin (see `sofa`), placed at an arrival time, and
the paths derived from them (far ear over near ear, short head filters)."""

import cmath
import math

from . import dsp, sofa

RADIUS = 0.0875  # metres, for the room model's listener
SPEED_OF_SOUND = 343.0
# The rate of a table that one engine plays at 44100 and at 48000 Hz alike (the surround
# headphone's head sets, the virtual surround's responses). A delay of n samples lasts n / 44100
# s at the one and n / 48000 s at the other; made at about their harmonic mean, every
# interaural delay (up to 0.75 ms) is within 0.035 ms of the head's at both rates, and every
# frequency within 4.3 %.
BOTH_RATES = 46000


# A table for both rates plays its frequencies 4.3 % high at the one and low at the other. The
# measured far ear's level changes steeply near some octave edges (a side source's notch near
# 8 kHz), so a side source's 4-8 kHz level difference would be 2.0 dB over the measured one at
# the one and 2.4 dB under at the other; the far ear of a direct sound is given a smooth,
# zero-phase gain (in half-octave steps from 1 kHz up) that brings every octave band's level
# difference (0.5 to 16 kHz) near the measured one at both (within 1.7 dB).
PLAY_RATES = (44100, 48000)
ILD_BANDS = ((500.0, 1000.0), (1000.0, 2000.0), (2000.0, 4000.0), (4000.0, 8000.0),
             (8000.0, 16000.0))
GAIN_STEPS = [1000.0 * 2.0 ** (k / 2.0) for k in range(10)]  # 1 kHz (held at 0 dB) .. 22.6 kHz
GAIN_REGULARISATION = 0.02  # per squared dB of gain, beside the squared dB errors
GAIN_LIMIT_DB = 12.0
GAIN_FFT = 1024
GAIN_PAD = 256  # samples before the response in the filtering buffer, for the gain's ringing
_BOTH = {}


def response(azimuth, ear, rate, elevation=0.0):
    """One ear's measured response (-1 left, +1 right) and the sample of the earliest onset
    of the horizontal plane in it."""
    s = sofa.measured(rate)
    return s.ear(azimuth, elevation, ear), s.lead


def both_rates_response(azimuth, ear, rate, elevation=0.0):
    """`response`, the far ear given the gain that keeps its band level differences at both
    play rates (see PLAY_RATES); the near ear (and a source straight ahead or behind) as
    measured."""
    resp, lead = response(azimuth, ear, rate, elevation)
    near_ear = -1 if azimuth < 0 else 1
    if abs(math.sin(math.radians(azimuth))) < 1e-6 or ear == near_ear:
        return resp, lead
    key = (round(azimuth, 6), ear, rate, round(elevation, 6))
    if key not in _BOTH:
        near, _ = response(azimuth, near_ear, rate, elevation)
        targets = []
        for play in PLAY_RATES:
            ears = [response(azimuth, e, play, elevation)[0] for e in (near_ear, ear)]
            targets.append(_band_ratios(ears[0], ears[1], play))
        _BOTH[key] = _far_gain(near, resp, rate, targets)
    return _BOTH[key], lead


def _gain_weights(freq):
    """Weights of the gain steps at one frequency (linear in octaves between them); none
    below the first step, which is held at 0 dB."""
    if freq <= GAIN_STEPS[0]:
        return {}
    for j in range(1, len(GAIN_STEPS)):
        if freq <= GAIN_STEPS[j]:
            u = math.log2(freq / GAIN_STEPS[j - 1]) / math.log2(GAIN_STEPS[j] / GAIN_STEPS[j - 1])
            return {j - 1: 1.0 - u, j: u}
    return {len(GAIN_STEPS) - 1: 1.0}


def _direct(x, at, rate):
    """The direct sound as a listener's two ears take it in: 0.5 ms before the near ear's
    onset `at` to 3 ms after it."""
    return x[max(0, at - int(round(0.0005 * rate))):at + int(round(0.003 * rate))]


def _bins(lo, hi, rate, n):
    return [k for k in range(1, n // 2 + 1) if lo <= k * rate / n < hi]


def _band_ratios(near, far, rate):
    """Far over near ear energy of the direct sound per band."""
    at = onset(near)
    power_n = _power(_direct(near, at, rate), GAIN_FFT)
    power_f = _power(_direct(far, at, rate), GAIN_FFT)
    out = []
    for lo, hi in ILD_BANDS:
        band = _bins(lo, hi, rate, GAIN_FFT)
        out.append(sum(power_f[k] for k in band) / sum(power_n[k] for k in band))
    return out


def _far_gain(near, far, rate, targets):
    """The far ear `far` through a zero-phase gain, interpolated in dB between the gain steps'
    values, fitted (damped Gauss-Newton on the level differences in dB, pulled towards 0 dB)
    so that in every band and at either play rate the direct sound's level difference is the
    one measured at that rate (`targets`: far over near energy per band, per play rate)."""
    n = GAIN_FFT
    at = onset(near)
    power_n = _power(_direct(near, at, rate), n)
    power_f = _power(_direct(far, at, rate), n)
    weights = [_gain_weights(k * rate / n) for k in range(n // 2 + 1)]
    steps = len(GAIN_STEPS)
    # (the table's bins of a band as it plays at one rate, the far ear's energy there that
    # gives the measured level difference at that rate)
    cases = []
    for b, (lo, hi) in enumerate(ILD_BANDS):
        for play, ratios in zip(PLAY_RATES, targets):
            band = _bins(lo * rate / play, hi * rate / play, rate, n)
            cases.append((band, ratios[b] * sum(power_n[k] for k in band)))
    gains_db = [0.0] * steps  # step 0 stays at 0 dB
    damping = 1e-3
    for _ in range(30):
        g2 = [10.0 ** (sum(gains_db[j] * v for j, v in w.items()) / 10.0) for w in weights]
        errors, jacobian = [], []
        for band, want in cases:
            energy = sum(power_f[k] * g2[k] for k in band)
            errors.append(10.0 * math.log10(energy / want))
            row = [0.0] * steps
            for k in band:
                for j, v in weights[k].items():
                    row[j] += v * power_f[k] * g2[k] / energy
            jacobian.append(row)
        free = range(1, steps)
        matrix = [[sum(r[i] * r[j] for r in jacobian) +
                   (GAIN_REGULARISATION + damping if i == j else 0.0) for j in free]
                  for i in free]
        rhs = [-sum(r[i] * e for r, e in zip(jacobian, errors)) - GAIN_REGULARISATION *
               gains_db[i] for i in free]
        step = dsp.solve(matrix, rhs)
        for i, d in zip(free, step):
            gains_db[i] = max(-GAIN_LIMIT_DB, min(GAIN_LIMIT_DB, gains_db[i] + d))
    gain = [10.0 ** (sum(gains_db[j] * v for j, v in w.items()) / 20.0) for w in weights]
    gain += gain[1:n // 2][::-1]
    padded = [0.0] * GAIN_PAD + list(far)
    padded += [0.0] * (n - len(padded))
    spectrum = dsp.fft([complex(v) for v in padded])
    out = dsp.fft([spectrum[k] * gain[k] for k in range(n)], inverse=True)
    return [v.real for v in out[GAIN_PAD:GAIN_PAD + len(far)]]


def _power(x, n):
    spectrum = dsp.fft([complex(v) for v in x] + [0j] * (n - len(x)))
    return [abs(v) ** 2 for v in spectrum[:n // 2 + 1]]


def add_arrival(target, azimuth, ear, delay_samples, gain, rate, elevation=0.0,
                both_rates=False):
    """Adds one arrival into a response list: the ear's measured response, its earliest
    possible onset (the ear facing the source) at the fractional delay `delay_samples`;
    `both_rates` takes it from `both_rates_response`."""
    resp, lead = (both_rates_response if both_rates else response)(azimuth, ear, rate,
                                                                    elevation)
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
