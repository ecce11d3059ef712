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

# The bass. The measuring loudspeaker, a small closed box, falls below about 150 Hz like a
# second-order high-pass, in every direction alike (17 dB down at 50 Hz), and the responses'
# window (4.4 ms) keeps only part of the bass it leaves: the windowed responses' bass is some
# 20 dB down and differs between the ears at random, so that the sum of a room's arrivals came
# out louder at the far ear (by up to 10 dB below 100 Hz). The arrivals of the room tables play
# the whole measurement through the loudspeaker's inverse (its high-pass fitted to the frontal
# response's level over 45 .. 600 Hz, taken to a second-order high-pass at 40 Hz, so that the
# head's bass plays flat down to there, the same at both ears but for the head's own delay).
SPEAKER_FIT_BAND = (45.0, 600.0)
SPEAKER_PLATEAU = (150.0, 450.0)  # the band the loudspeaker plays flat
BASS_FLOOR_HZ = 40.0
REST_LENGTH_44K = 2048  # samples of an arrival's whole response (scaled with the rate)
BASS_CROSSOVER_HZ = 300.0
# The reflections play from about 600 Hz up: in rooms this small, reflections below that
# comb the two ears' low mids apart (the direct sound's interaural delay against theirs) and
# pull a source's third-octave level toward the far ear; the tail fills that band instead.
REFLECTION_FROM_HZ = 600.0
_SPEAKER = []
_REST = {}
# The diffuse field's coherence: directions, their lowest elevation (the set's), the FFT.
COHERENCE_POINTS = 400
COHERENCE_LOWEST = -40.0
COHERENCE_FFT = 1024
_COHERENCE = []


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


def loudspeaker():
    """(corner frequency in Hz, Q) of the measuring loudspeaker's second-order high-pass,
    fitted (Nelder-Mead on the level in dB) to the frontal response of the set at its own
    rate, relative to its level over SPEAKER_PLATEAU."""
    if _SPEAKER:
        return _SPEAKER[0]
    rate = 44100
    s = sofa.measured(rate)
    raw = s._raw(0.0, 0.0)
    lo, hi = SPEAKER_FIT_BAND
    freqs = [lo * (hi / lo) ** (i / 40.0) for i in range(41)]
    levels = [dsp.db(dsp.response(raw, f, rate)) for f in freqs]
    flat = [v for v, f in zip(levels, freqs) if SPEAKER_PLATEAU[0] <= f <= SPEAKER_PLATEAU[1]]
    plateau = sum(flat) / len(flat)

    def cost(p):
        if p[0] <= 0.0 or p[1] <= 0.0:
            return 1e30
        return sum((dsp.db(_high_pass(f, p[0], p[1])) - (v - plateau)) ** 2
                   for f, v in zip(freqs, levels))

    _SPEAKER.append(tuple(dsp.minimise(cost, [100.0, 0.7])))
    return _SPEAKER[0]


def _high_pass(freq, corner, q):
    x = complex(0.0, freq / corner)
    return x * x / (x * x + x / q + 1.0)


def bass_equaliser(rate):
    """(b, a) of the digital filter that takes the loudspeaker's high-pass to one at
    BASS_FLOOR_HZ (Butterworth): (s^2 + w0 s / Q + w0^2) / (s^2 + w1 s sqrt 2 + w1^2)."""
    corner, q = loudspeaker()
    w0 = 2.0 * math.pi * corner
    w1 = 2.0 * math.pi * BASS_FLOOR_HZ
    return _bilinear((1.0, w0 / q, w0 * w0), (1.0, w1 * math.sqrt(2.0), w1 * w1), rate)


def _bilinear(num, den, rate):
    """Second-order analog (s^2, s, 1 coefficients) to digital, a[0] = 1."""
    k = 2.0 * rate

    def digital(c):
        return [c[0] * k * k + c[1] * k + c[2], 2.0 * c[2] - 2.0 * c[0] * k * k,
                c[0] * k * k - c[1] * k + c[2]]

    b, a = digital(num), digital(den)
    return [v / a[0] for v in b], [v / a[0] for v in a]


def rest(azimuth, ear, rate, elevation=0.0, reflected=False):
    """What an arrival adds to its `response` so that it plays the measurement's bass: below
    BASS_CROSSOVER_HZ the whole measurement through `bass_equaliser`, above it the window
    (a fourth-order Linkwitz-Riley crossover, the same at every ear and direction, so every
    arrival keeps its phase against the others), less the window itself; placed like the
    window (its sample 0 with the window's). A `reflected` arrival has no bass: only the
    window through a fourth-order Linkwitz-Riley high-pass at REFLECTION_FROM_HZ."""
    s = sofa.measured(rate)
    measured = azimuth if ear < 0 else -azimuth
    raw = s._raw(measured, elevation)
    key = (tuple(raw), rate, reflected)  # the nearest measurement serves many directions
    if key not in _REST:
        window = s.ear(azimuth, elevation, ear)
        length = int(round(REST_LENGTH_44K * rate / 44100.0))
        lp, hp = _butterworth(BASS_CROSSOVER_HZ, rate, (0.7071, 0.7071))
        if reflected:
            hp = _butterworth(REFLECTION_FROM_HZ, rate, (0.7071, 0.7071))[1]
        both = dsp.biquads(hp, window + [0.0] * (length - len(window)))
        if not reflected:
            whole = s.ear(azimuth, elevation, ear, len(raw) - s.start, s.fade)
            low = dsp.biquads([bass_equaliser(rate)] + lp, whole + [0.0] * (length - len(whole)))
            both = [x + y for x, y in zip(both, low)]
        _REST[key] = [v - (window[i] if i < len(window) else 0.0) for i, v in enumerate(both)]
    return _REST[key]


def _butterworth(corner, rate, qs):
    """Second-order sections ((b, a) per Q) of a low-pass and of a high-pass at `corner` Hz,
    prewarped."""
    wc = 2.0 * rate * math.tan(math.pi * corner / rate)
    low = [_bilinear((0.0, 0.0, wc * wc), (1.0, wc / q, wc * wc), rate) for q in qs]
    high = [_bilinear((1.0, 0.0, 0.0), (1.0, wc / q, wc * wc), rate) for q in qs]
    return low, high


def add_arrival(target, azimuth, ear, delay_samples, gain, rate, elevation=0.0,
                both_rates=False, reflected=False):
    """Adds one arrival into a response list: the ear's measured response, its earliest
    possible onset (the ear facing the source) at the fractional delay `delay_samples`;
    `both_rates` takes it from `both_rates_response`; then the `rest` of the measurement at
    the nearest whole sample (the bass is smooth, the echo faint)."""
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
    at = int(math.floor(delay_samples - lead + 0.5))
    low = rest(azimuth, ear, rate, elevation, reflected)
    for i in range(max(0, -at), min(len(low), len(target) - at)):
        target[at + i] += gain * low[i]


def diffuse_coherence():
    """The interaural coherence of a diffuse field at the measured head's ears, as a function
    of frequency (Hz): the real part of the sum over directions of left times conjugate right
    over the root of the product of both ears' sums (it is real, the set being symmetric),
    from COHERENCE_POINTS directions spread evenly over the sphere down to the set's lowest
    elevation (each taking its nearest measurement), at the set's own rate."""
    if not _COHERENCE:
        rate = 44100
        s = sofa.measured(rate)
        n = COHERENCE_FFT
        cross = [0.0] * (n // 2 + 1)
        power = [0.0] * (n // 2 + 1)
        lowest = math.sin(math.radians(COHERENCE_LOWEST))
        golden = math.pi * (3.0 - math.sqrt(5.0))
        for i in range(COHERENCE_POINTS):
            z = lowest + (1.0 - lowest) * (i + 0.5) / COHERENCE_POINTS  # even in solid angle
            azimuth = math.degrees(golden * i) % 360.0 - 180.0
            elevation = math.degrees(math.asin(z))
            left = s._raw(azimuth, elevation)[:n]
            right = s._raw(-azimuth, elevation)[:n]
            z2 = dsp.fft([complex(a, b) for a, b in zip(left, right)] +
                         [0j] * (n - min(len(left), len(right))))
            for k in range(n // 2 + 1):
                a, b = z2[k], z2[-k % n].conjugate()
                hl, hr = (a + b) / 2.0, (a - b) / 2j
                cross[k] += (hl * hr.conjugate()).real
                power[k] += 0.5 * (abs(hl) ** 2 + abs(hr) ** 2)
        values = [1.0] + [cross[k] / power[k] if power[k] > 0.0 else 0.0
                          for k in range(1, n // 2 + 1)]
        step = rate / n
        _COHERENCE.append(lambda f: _interpolate(values, f / step))
    return _COHERENCE[0]


def _interpolate(values, x):
    if x >= len(values) - 1:
        return values[-1]
    i = int(x)
    return values[i] + (x - i) * (values[i + 1] - values[i])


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
