"""Preset records of the headphone room network, one per sample rate.

The values every record shares (input mix, gains, the feedback matrix, the output weights) and
the 48000 Hz high-pass and output filters are fixed by the network's design; the rest is
derived here so that every rate has the same analog behaviour:
- the high-pass is the 48000 Hz section taken back to the analog domain (inverse bilinear) and
  re-sampled at each rate;
- the 3-tap output filters are least-squares fits, at each rate, of the 48000 Hz ones' response
  over 0 .. min(20 kHz, 0.45 rate), weighted towards the band below 16 kHz (three taps at twice
  the rate cannot follow the whole band);
- the line-output gains give the room a 0.35 s decay, through taps whose response over the
  band to 16 kHz is that of the 48000 Hz record's two equal taps at every rate;
- the sparse centre FIR is a short decaying resonance at the taps' even delays;
- the six pair FIRs (sum and difference of the fronts, the surrounds and the sides, taps at
  even delays): half their sum n adds to a source's near ear, half their difference f makes
  its far ear (the sum FIR is n + f, the difference FIR n - f). n gives the near ear the
  measured head's response above 4 kHz, where the pinna tells front from back; f is fitted,
  at each rate, so that the network's direct sound has the measured head's interaural delay
  and octave-band level differences up to 16 kHz (see pair_firs).
"""

import cmath
import math

from . import dsp, emit, head, sofa

# index: (rate, buffer length, taps per line output, line delays, FIR lengths)
PRESETS = {
    0: (48000, 3588, 2, (599, 871, 778, 1032), (16, 16, 16, 20, 20, 18, 18)),
    1: (44100, 3307, 2, (550, 800, 715, 948), (15, 15, 15, 19, 19, 17, 17)),
    2: (32000, 2408, 3, (399, 580, 518, 687), (10, 10, 10, 13, 13, 12, 12)),
    16: (96000, 7155, 4, (1199, 1743, 1557, 2064), (34, 34, 34, 42, 42, 38, 38)),
    17: (88200, 6595, 4, (1102, 1602, 1430, 1897), (32, 32, 32, 40, 40, 36, 36)),
}
SLOTS = 18

MIX = (-0.551703, 0.618946, 0.551703, 0.618946, 0.565152, 0.329646, 0.565152, 0.329646)
HIGH_PASS_48K = (0.490662, -0.981262, 0.490662, 0.981018, -0.481598)
GAINS = (1, 1, 0.840663, 1, 0.840663, 0.820007, 0.820007, 0.909973, 1, 0.909973, 1)
PAIR_TABLE = (0.5, 0.5, 0.5, -0.5) * 3
OUTPUT_WEIGHTS = (1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1)
OUTPUT_FILTERS_48K = ((0.5, 1, 0.5), (0.278351, 0.00827026, -0.147308),
                      (0.412476, -0.019043, -0.127808), (0.501892, -0.0055542, -0.0502319),
                      (0.428223, -0.0499268, -0.026062))
FEEDBACK = ((-0.152466, -0.100342, 0.298096, 0.93689),
            (-0.905762, 0.21106, -0.367432, -0.00787354),
            (0.0162964, 0.882202, 0.467712, -0.0516968),
            (-0.395081, -0.408752, 0.746582, -0.345642))
DECAY = 0.35  # seconds to -60 dB
FIR_SHAPES = ((0.25, 2500.0), (0.2, 3100.0), (0.2, 3700.0), (0.15, 4300.0), (0.15, 4900.0),
              (0.1, 5500.0), (0.1, 6100.0))  # (amplitude at 48000 Hz, resonance)
FIR_DECAY = 0.0003
# The three pairs: (angle of the left source in degrees, near ear's gain index in GAINS, its
# output filter, the delay the far-ear FIR reaches in seconds). The surround pair plays the
# backs of 7.1 and the surrounds of 5.1; the side pair the sides of 7.1.
PAIRS = ((30.0, 1, 2, 0.00045), (130.0, 7, 4, 0.0007), (100.0, 5, 3, 0.0008))
PAIR_FILTER = 0  # the output filter of the sparse FIRs (the centre FIR's)
# The pair FIRs' fit band (the sparse FIRs' output filter falls to 0 at half the rate).
FIT_BAND = (100.0, 16000.0)
NEAR_FROM = 4000.0  # the near ear is shaped from here up (below, its direct path is the head's)
NEAR_FLOOR = 0.3  # the relative fit's floor, a fraction of the near ear's peak
FAR_FLOOR = 0.03  # the far ear's, a fraction of its target's peak
FAR_PASSES = 4  # fits of the far ear, each correcting its band levels by what then plays
ABOVE_BAND_WEIGHT = 0.05
FAR_STEP = 0.8  # the share of a band's error each pass corrects
FREE_PHASE_BELOW = 700.0  # below, the far ear's phase is free (the delay lives above)
WINDOW = (0.0005, 0.003)  # seconds of the direct sound before and after the near ear's onset
# The far ear's bands. Finer structure of the head's level difference (its peak near 1 kHz)
# lies beyond what FIRs this short can follow; the lowest band keeps its first level (the
# FIRs cannot shelve the bass apart from the octave above).
OCTAVES = ((250.0, 500.0), (500.0, 1000.0), (1000.0, 2000.0), (2000.0, 4000.0),
           (4000.0, 8000.0), (8000.0, 16000.0))


def high_pass(rate):
    """h0..h4 of the section y = 2 (h0 x + h1 x1 + h2 x2 + h3 y1 + h4 y2) at a rate."""
    if rate == 48000:
        return list(HIGH_PASS_48K)
    h = HIGH_PASS_48K
    num = [2 * h[0], 2 * h[1], 2 * h[2]]
    den = [1.0, -2 * h[3], -2 * h[4]]
    k = 2.0 * 48000

    def to_analog(c):  # coefficients of s^2, s, 1 (z^-1 = (1 - s/k) / (1 + s/k))
        return [(c[0] - c[1] + c[2]) / (k * k), 2 * (c[0] - c[2]) / k, c[0] + c[1] + c[2]]

    def to_digital(p, kk):
        return [p[0] * kk * kk + p[1] * kk + p[2], 2 * p[2] - 2 * p[0] * kk * kk,
                p[0] * kk * kk - p[1] * kk + p[2]]

    kk = 2.0 * rate
    bn = to_digital(to_analog(num), kk)
    an = to_digital(to_analog(den), kk)
    b = [v / an[0] for v in bn]
    a = [v / an[0] for v in an]
    return [b[0] / 2, b[1] / 2, b[2] / 2, -a[1] / 2, -a[2] / 2]


def output_filter(coeffs, rate):
    if rate == 48000:
        return list(coeffs)
    top = min(20000.0, 0.45 * rate)
    freqs = [top * i / 200 for i in range(201)]
    target = [dsp.response(coeffs, f, 48000) for f in freqs]
    basis = [[complex(math.cos(2 * math.pi * f * k / rate), -math.sin(2 * math.pi * f * k / rate))
              for k in range(3)] for f in freqs]
    weights = [1.0 if f <= FIT_BAND[1] else 0.05 for f in freqs]
    matrix = [[sum(w * (row[i].conjugate() * row[j]).real for row, w in zip(basis, weights))
               for j in range(3)] for i in range(3)]
    rhs = [sum(w * (row[i].conjugate() * t).real for row, t, w in zip(basis, target, weights))
           for i in range(3)]
    return dsp.solve(matrix, rhs)


def line_gains(rate, delay, taps):
    """A line output's taps: the room's decay over the line's mean delay, shaped by taps that
    sum to 1 and answer, over 0 .. min(16 kHz, 0.45 rate), as the 48000 Hz record's two equal
    taps do (cos(pi f / 48000): the highs decay faster), symmetric (a least-squares fit of
    their amplitude with the sum held)."""
    mean_delay = delay + (taps + 1) / 2.0
    g = 10.0 ** (-3.0 * mean_delay / (DECAY * rate))
    return [g * w for w in line_shape(rate, taps)]


def line_shape(rate, taps):
    if taps == 2:
        return [0.5, 0.5]
    top = min(FIT_BAND[1], 0.45 * rate)
    freqs = [top * i / 100 for i in range(101)]
    half = (taps + 1) // 2

    def amplitude(f):  # of the symmetric taps' pairs (and middle tap), about their centre
        w = 2.0 * math.pi * f / rate
        out = []
        for j in range(half):
            m = (taps - 1) / 2.0 - j
            out.append(2.0 * math.cos(m * w) if m > 0 else math.cos(m * w))
        return out

    # The sum held at 1: the last free value is 1 less the others (each pair counts twice).
    weight = [2.0 if (taps - 1) / 2.0 - j > 0 else 1.0 for j in range(half)]
    rows, rhs = [], []
    for f in freqs:
        a = amplitude(f)
        last = a[-1] / weight[-1]
        rows.append([a[j] - last * weight[j] for j in range(half - 1)])
        rhs.append(math.cos(math.pi * f / 48000.0) - last)
    matrix = [[sum(r[i] * r[j] for r in rows) for j in range(half - 1)] for i in range(half - 1)]
    vector = [sum(r[i] * t for r, t in zip(rows, rhs)) for i in range(half - 1)]
    free = dsp.solve(matrix, vector)
    values = free + [(1.0 - sum(w * v for w, v in zip(weight, free))) / weight[-1]]
    return values + values[::-1] if taps % 2 == 0 else values + values[-2::-1]


def sparse_fir(length, shape, rate):
    amplitude, freq = shape
    scale = 48000.0 / rate
    out = []
    for i in range(length):
        t = (2 + 2 * i) / rate
        out.append(amplitude * scale * math.exp(-t / FIR_DECAY) * math.cos(2 * math.pi * freq * t))
    return out


def _phasors(freqs, rate, delays):
    """e^(-j w d) for every frequency (rows) and delay (columns)."""
    return [[cmath.exp(complex(0.0, -2.0 * math.pi * f * d / rate)) for d in delays]
            for f in freqs]


def _fir_at(taps, delays, phasors):
    return [sum(t * p for t, p in zip(taps, row)) for row in phasors]


def _least_squares(rows, target, weights, ridge=1e-4):
    """Real taps minimising the weighted |rows . taps - target|^2 (a small ridge)."""
    n = len(rows[0])
    matrix = [[0.0] * n for _ in range(n)]
    rhs = [0.0] * n
    for r, t, w in zip(rows, target, weights):
        rc = [v.conjugate() for v in r]
        for i in range(n):
            wi = w * rc[i]
            rhs[i] += (wi * t).real
            mi = matrix[i]
            for j in range(i, n):
                mi[j] += (wi * r[j]).real
    for i in range(n):
        for j in range(i):
            matrix[i][j] = matrix[j][i]
    scale = ridge * sum(matrix[i][i] for i in range(n)) / n
    for i in range(n):
        matrix[i][i] += scale
    return dsp.solve(matrix, rhs)


def _window(near, far, rate):
    """Both ears from WINDOW[0] before to WINDOW[1] after the near ear's onset: the direct
    sound, before the network's room."""
    at = head.onset(near)
    start = max(0, at - int(round(WINDOW[0] * rate)))
    end = at + int(round(WINDOW[1] * rate))

    def cut(x):
        return (list(x) + [0.0] * max(0, end - len(x)))[start:end]

    return cut(near), cut(far)


def _band_ild(near, far, rate, bands):
    """Near over far per band (dB) of the two windows."""
    size = 1
    while size < max(4 * len(near), int(rate / 50.0)):
        size *= 2
    z = dsp.fft([complex(a, b) for a, b in zip(near, far)] + [0j] * (size - len(near)))
    out = []
    for lo, hi in bands:
        en = ef = 1e-30
        for k in range(1, size // 2):
            if lo <= k * rate / size < hi:
                a, b = z[k], z[-k % size].conjugate()
                en += abs(a + b) ** 2
                ef += abs(a - b) ** 2
        out.append(10.0 * math.log10(en / ef))
    return out


def _band_levels(x, rate, bands):
    size = 1
    while size < max(4 * len(x), int(rate / 50.0)):
        size *= 2
    z = dsp.fft([complex(v) for v in x] + [0j] * (size - len(x)))
    out = []
    for lo, hi in bands:  # mean power per bin
        bins = [k for k in range(1, size // 2) if lo <= k * rate / size < hi]
        out.append(10.0 * math.log10(sum(abs(z[k]) ** 2 for k in bins) / len(bins) + 1e-30))
    return out


def _delay(near, far, rate):
    """Seconds by which the far window lags the near one (the cross-correlation's peak,
    interpolated)."""
    lags = range(-int(rate / 1000.0) - 1, int(rate / 1000.0) + 2)
    corr = [sum(near[i] * far[i + lag] for i in range(max(0, -lag), min(len(near),
                                                                       len(far) - lag)))
            for lag in lags]
    best = max(range(1, len(corr) - 1), key=lambda k: corr[k])
    a, b, c = corr[best - 1], corr[best], corr[best + 1]
    den = a - 2.0 * b + c
    frac = 0.5 * (a - c) / den if den < 0.0 else 0.0
    return (lags[best] + frac) / rate


def _sparse(taps):
    out = [0.0] * (2 + 2 * len(taps))
    for i, t in enumerate(taps):
        out[2 + 2 * i] = t
    return out


def _interpolate_log(centres, values, f):
    if f <= centres[0]:
        return values[0]
    if f >= centres[-1]:
        return values[-1]
    x = math.log(f)
    for i in range(len(centres) - 1):
        a, b = math.log(centres[i]), math.log(centres[i + 1])
        if x <= b:
            return values[i] + (x - a) / (b - a) * (values[i + 1] - values[i])
    return values[-1]


def _far_fit(rows, freqs, light, own, delays, d, level, centres, bands, wanted_ild, near_ir,
             filters, rate):
    """The far ear's taps for a main delay d: FAR_PASSES least-squares fits, each correcting
    the band levels (all but the lowest band) by what the network's direct sound then plays;
    below FREE_PHASE_BELOW only the magnitude is fitted. (taps, delay, band ILDs)."""
    got = [None] * len(freqs)
    for _ in range(FAR_PASSES):
        amp = [10.0 ** (_interpolate_log(centres, level, fr) / 20.0) for fr in freqs]
        target = [a * (cmath.exp(complex(0.0, -2.0 * math.pi * fr * d / rate)) * o / abs(o)
                       if fr >= FREE_PHASE_BELOW or g is None else g / max(abs(g), 1e-12))
                  for a, o, fr, g in zip(amp, own, freqs, got)]
        peak = max(abs(t) for t in target)
        f = _least_squares(rows, target, [lw / (abs(t) ** 2 + (FAR_FLOOR * peak) ** 2)
                                          for t, lw in zip(target, light)])
        got = _fir_at(f, delays, rows)
        far_ir = dsp.convolve(filters[PAIR_FILTER], _sparse(f))
        played_near, played_far = _window([0.0] * 64 + near_ir, [0.0] * 64 + far_ir, rate)
        played = _band_ild(played_near, played_far, rate, bands)
        level = [v + (FAR_STEP * (p - w) if k > 0 else 0.0)
                 for k, (v, p, w) in enumerate(zip(level, played, wanted_ild))]
    return f, _delay(played_near, played_far, rate), played


def pair_firs(rate, count, pair, filters):
    """The sum and difference FIRs of one pair (`count` taps each at delays 2, 4, ..). The
    near ear hears the pair's direct path (gain and output filter, fixed) plus half their sum
    n, the far ear half their difference f, both through the sparse FIRs' output filter.
    n gives the near ear the measured head's own response above NEAR_FROM (the pinna's front
    and back cues; a least-squares fit in relative terms, the measured onset at the direct
    path's tap). f makes the far ear: the near ear's band levels as it then plays less the
    head's interaural level differences per octave from 250 Hz to 16 kHz, at an even delay d
    (and the output filter's own sample) near the head's interaural delay (both figures of
    the measured responses' direct sound, in the window the network's room leaves), fitted
    in relative terms over FIT_BAND. Even-delay taps answer at f and at half the rate less
    f alike, and so does a delay of an even number of samples: the top octave's two halves
    share one response, whose sum follows the head's. Each of FAR_PASSES passes plays the
    network's direct sound and corrects the band levels by what came out; of d and its two
    even neighbours the one whose delay comes out nearest the head's is kept. Taps past the
    reach are 0, so the network's buffer holds the FIRs."""
    angle, gain_index, near_filter, reach = pair
    used = min(count, max(1, int(round(reach * rate / 2.0))))
    near, _ = head.response(-angle, -1, rate)
    shift = head.onset(near)
    top = min(FIT_BAND[1], 0.45 * rate)
    # Above the band (at the higher rates) the fits hold the FIRs' response lightly, so that
    # it does not grow there unheeded.
    freqs = [FIT_BAND[0] * (top / FIT_BAND[0]) ** (i / 299) for i in range(300)]
    freqs += [top + (0.45 * rate - top) * (i + 1) / 60 for i in range(60) if top < 0.45 * rate]
    light = [1.0 if fr <= top else ABOVE_BAND_WEIGHT for fr in freqs]
    delays = [2 + 2 * i for i in range(used)]
    own = [dsp.response(filters[PAIR_FILTER], f, rate) for f in freqs]
    rows = [[o * p for p in row] for o, row in zip(own, _phasors(freqs, rate, delays))]
    direct_taps = [GAINS[gain_index] * v for v in filters[near_filter]]
    direct = [dsp.response(direct_taps, f, rate) for f in freqs]

    # The near ear: the head's response above NEAR_FROM, at the level of the direct path
    # between 300 Hz and 3 kHz.
    hn = [dsp.response(near, f, rate) * cmath.exp(complex(0.0, 2.0 * math.pi * f * shift / rate))
          for f in freqs]
    mid = [i for i, f in enumerate(freqs) if 300.0 <= f <= 3000.0]
    scale = sum(abs(direct[i]) for i in mid) / sum(abs(hn[i]) for i in mid)
    wanted = [scale * h for h in hn]
    floor = (NEAR_FLOOR * max(abs(v) for v in wanted)) ** 2
    n = _least_squares(rows, [w - d if f >= NEAR_FROM else 0.0
                              for w, d, f in zip(wanted, direct, freqs)],
                       [lw / (abs(w) ** 2 + floor) for w, lw in zip(wanted, light)])
    near_ir = direct_taps + [0.0] * (2 * used + 2)
    for i, v in enumerate(dsp.convolve(filters[PAIR_FILTER], _sparse(n))):
        near_ir[i] += v

    # The head's direct sound: the left ear of a source at -angle and the right (the left
    # ear at +angle), whole measurements in the same window.
    s = sofa.measured(rate)
    head_near, head_far = _window(s._raw(-angle, 0.0), s._raw(angle, 0.0), rate)
    # Octaves: finer structure of the head's level difference (its peak near 1 kHz) lies
    # beyond what a FIR this short can follow. In the top octave the two halves answer alike
    # and only their sum can follow the head.
    bands = [(lo, min(hi, top)) for lo, hi in OCTAVES]
    centres = [math.sqrt(lo * hi) for lo, hi in bands]
    wanted_ild = _band_ild(head_near, head_far, rate, bands)
    wanted_delay = _delay(head_near, head_far, rate)
    near_bands = _band_levels(_window([0.0] * 64 + near_ir, [0.0] * 64 + near_ir, rate)[0],
                              rate, bands)
    # The far ear: even-delay taps at their own even delay d (and the output filter's one
    # sample) answer alike at f and at half the rate less f; d is the even delay, within the
    # reach, whose fit comes out nearest the head's interaural delay.
    level0 = [nb - w for nb, w in zip(near_bands, wanted_ild)]  # the far ear's band levels
    nearest = 2 * int(round((wanted_delay * rate - 1.0) / 2.0))
    best = None
    for d in sorted({min(delays[-1], max(2, nearest + k)) for k in (-2, 0, 2)}):
        f, played_delay, played = _far_fit(rows, freqs, light, own, delays, d, level0, centres,
                                           bands, wanted_ild, near_ir, filters, rate)
        score = (abs(played_delay - wanted_delay), max(abs(p - w) for p, w in
                                                       zip(played[1:], wanted_ild[1:])))
        if best is None or score < best[0]:
            best = (score, f)
    f = best[1]
    n += [0.0] * (count - used)
    f += [0.0] * (count - used)
    return [a + b for a, b in zip(n, f)], [a - b for a, b in zip(n, f)]


def cells_used(rate_index, firs):
    """Cells of the circular buffer the network lays out for a record (as the driver does)."""
    _rate, _length, taps, delays, _firs = PRESETS[rate_index]
    cells = sum(d + taps + 1 for d in delays) + 8 * 3 + 2 * len(firs[0]) + 1 + 10 * 3
    for fir in firs[1:]:
        used = len(fir)
        while used and fir[used - 1] == 0.0:
            used -= 1
        cells += 2 * used + 1 if used else 0
    return cells


def record(index):
    rate, length, taps, delays, firs = PRESETS[index]
    data = []
    for k in range(4):
        data.append(float(delays[k]))
        data.extend(line_gains(rate, delays[k], taps))
    data.extend(MIX)
    data.extend(high_pass(rate))
    data.extend(GAINS)
    data.extend(PAIR_TABLE)
    filters = [output_filter(c, rate) for c in OUTPUT_FILTERS_48K]
    coefficients = [sparse_fir(firs[0], FIR_SHAPES[0], rate)]
    for p, pair in enumerate(PAIRS):
        total, difference = pair_firs(rate, min(firs[1 + 2 * p], firs[2 + 2 * p]), pair, filters)
        coefficients.append(total + [0.0] * (firs[1 + 2 * p] - len(total)))
        coefficients.append(difference + [0.0] * (firs[2 + 2 * p] - len(difference)))
    # Stored values are floats: a tap that rounds to 0 needs no history either.
    coefficients = [[float(emit.float_text(v).rstrip("f")) for v in c] for c in coefficients]
    assert cells_used(index, coefficients) <= length, "preset %d does not fit" % index
    for n, c in zip(firs, coefficients):
        data.append(float(n))
        data.extend(c)
    data.extend(OUTPUT_WEIGHTS)
    for _ear in range(2):  # the right set equals the left one
        for f in filters:
            data.extend(f)
    for k in range(4):
        data.extend(FEEDBACK[k])
        data.append(float(delays[k] + taps))
    return [float(v) for v in data]


def generate():
    out = emit.CppFile("headphone/HeadphoneRoomNetwork.h", "preset records of the headphone room network")
    names = {}
    for index in sorted(PRESETS):
        name = "kPreset%d" % PRESETS[index][0]
        data = record(index)
        out.float_array(name, data, static=True)
        names[index] = (name, len(data))
    rows = []
    for index in range(SLOTS):
        if index in PRESETS:
            rate, length, taps, _d, _f = PRESETS[index]
            name, count = names[index]
            rows.append("    {%d, %d, %d, %s, %d}," % (rate, length, taps, name, count))
        else:
            rows.append("    {0, 0, 0, nullptr, 0},")
    out.raw("extern const HeadphoneRoomPresetEntry g_HeadphoneRoomPresets[HEADPHONE_ROOM_PRESETS] "
            "= {\n" + "\n".join(rows) + "\n};\n")
    return out
