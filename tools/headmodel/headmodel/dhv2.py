"""Preset records of the headphone room network, one per sample rate.

The values every record shares (input mix, gains, the feedback matrix, the output weights) and
the 48000 Hz high-pass and output filters are fixed by the network's design; the rest is
derived here so that every rate has the same analog behaviour:
- the high-pass is the 48000 Hz section taken back to the analog domain (inverse bilinear) and
  re-sampled at each rate;
- the 3-tap output filters are least-squares fits, at each rate, of the 48000 Hz ones' response
  over 0 .. min(20 kHz, 0.45 rate), weighted towards the band below 8 kHz (three taps at twice
  the rate cannot follow the whole band);
- the line-output gains give the room a 0.35 s decay through binomial taps;
- the sparse centre FIR is a short decaying resonance at the taps' even delays;
- the six pair FIRs (sum and difference of the fronts, the surrounds and the sides, taps at
  even delays): half their sum n adds to a source's near ear, half their difference f makes
  its far ear (the sum FIR is n + f, the difference FIR n - f). n gives the near ear the
  measured head's response above 4 kHz, where the pinna tells front from back; f is fitted,
  at each rate, to the measured head's far-over-near path of a source at the pair's angle
  times the near ear as it then plays, over the sparse FIRs' output filter (see pair_firs).
"""

import cmath
import math

from . import dsp, emit, head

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
PAIRS = ((30.0, 1, 2, 0.00045), (130.0, 7, 4, 0.0007), (100.0, 5, 3, 0.0007))
PAIR_FILTER = 0  # the output filter of the sparse FIRs (the centre FIR's)
# The pair FIRs' fit band: above 13 kHz the sparse FIRs' output filter falls off (to 0 at
# half the rate) and even-delay taps repeat their response mirrored about a quarter of the
# rate, so the highs follow from the band below.
FIT_BAND = (100.0, 13000.0)
NEAR_FROM = 4000.0  # the near ear is shaped from here up (below, its direct path is the head's)
NEAR_FLOOR = 0.3  # the relative fit's floor, a fraction of the near ear's peak
FAR_FLOOR = 1.0  # the far ear's, a fraction of its target's peak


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
    weights = [1.0 if f <= 8000.0 else 0.05 for f in freqs]
    matrix = [[sum(w * (row[i].conjugate() * row[j]).real for row, w in zip(basis, weights))
               for j in range(3)] for i in range(3)]
    rhs = [sum(w * (row[i].conjugate() * t).real for row, t, w in zip(basis, target, weights))
           for i in range(3)]
    return dsp.solve(matrix, rhs)


def line_gains(rate, delay, taps):
    weights = [math.comb(taps - 1, j) / 2 ** (taps - 1) for j in range(taps)]
    mean_delay = delay + (taps + 1) / 2.0
    g = 10.0 ** (-3.0 * mean_delay / (DECAY * rate))
    return [g * w for w in weights]


def sparse_fir(length, shape, rate):
    amplitude, freq = shape
    scale = 48000.0 / rate
    out = []
    for i in range(length):
        t = (2 + 2 * i) / rate
        out.append(amplitude * scale * math.exp(-t / FIR_DECAY) * math.cos(2 * math.pi * freq * t))
    return out


def pair_firs(rate, count, pair, filters):
    """The sum and difference FIRs of one pair (`count` taps each at delays 2, 4, ..). The
    near ear hears the pair's direct path (gain and output filter, fixed) plus half their sum
    n, the far ear half their difference f, both through the sparse FIRs' output filter.
    n gives the near ear the measured head's own response above NEAR_FROM (the pinna's front
    and back cues; a least-squares fit in relative terms, the measured onset at the direct
    path's tap); f is fitted to the near ear as it then plays times the head's far-over-near
    path, which the pair's reach holds where the far ear's whole response would not (also in
    relative terms, with a higher floor). Taps past the reach are 0, so the network's buffer
    holds the FIRs."""
    angle, gain_index, near_filter, reach = pair
    used = min(count, max(1, int(round(reach * rate / 2.0))))
    near, _ = head.response(-angle, -1, rate)
    far, _ = head.response(-angle, 1, rate)
    shift = head.onset(near)
    top = min(FIT_BAND[1], 0.45 * rate)
    freqs = [FIT_BAND[0] * (top / FIT_BAND[0]) ** (i / 299) for i in range(300)]

    def at(x, f):  # the measured response with the near ear's onset at delay 0
        return dsp.response(x, f, rate) * cmath.exp(complex(0.0, 2.0 * math.pi * f * shift / rate))

    direct = [GAINS[gain_index] * dsp.response(filters[near_filter], f, rate) for f in freqs]
    own = [dsp.response(filters[PAIR_FILTER], f, rate) for f in freqs]
    hn = [at(near, f) for f in freqs]
    hf = [at(far, f) for f in freqs]
    # The head at the level of the direct path between 300 Hz and 3 kHz.
    mid = [i for i, f in enumerate(freqs) if 300.0 <= f <= 3000.0]
    scale = sum(abs(direct[i]) for i in mid) / sum(abs(hn[i]) for i in mid)

    def fit(target, taps, weights):
        rows = [[own[k] * cmath.exp(complex(0.0, -2.0 * math.pi * f * (2 + 2 * i) / rate))
                 for i in range(taps)] for k, f in enumerate(freqs)]
        matrix = [[sum(wk * (r[i].conjugate() * r[j]).real for r, wk in zip(rows, weights))
                   for j in range(taps)] for i in range(taps)]
        ridge = 1e-4 * sum(matrix[i][i] for i in range(taps)) / taps
        for i in range(taps):
            matrix[i][i] += ridge
        rhs = [sum(wk * (r[i].conjugate() * t).real for r, t, wk in zip(rows, target, weights))
               for i in range(taps)]
        return dsp.solve(matrix, rhs)

    wanted = [scale * h for h in hn]
    floor = (NEAR_FLOOR * max(abs(v) for v in wanted)) ** 2
    n = fit([w - d if f >= NEAR_FROM else 0.0 for w, d, f in zip(wanted, direct, freqs)], used,
            [1.0 / (abs(w) ** 2 + floor) for w in wanted])
    peak = max(abs(v) for v in hn)
    heard = [d + o * dsp.response([0.0, 0.0] + [v for t in n for v in (t, 0.0)], fr, rate)
             for d, o, fr in zip(direct, own, freqs)]
    ratio = [b * a.conjugate() / (abs(a) ** 2 + (0.05 * peak) ** 2) for a, b in zip(hn, hf)]
    target = [r * h for r, h in zip(ratio, heard)]
    far_floor = (FAR_FLOOR * max(abs(v) for v in target)) ** 2
    f = fit(target, used, [1.0 / (abs(t) ** 2 + far_floor) for t in target])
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
