"""The spherical 3D base of the Mac engine's tests and tools: one ring at elevation 0 with 72
points at 5-degree steps, two channel responses per point (left and right ear of the measured
head), 256 samples at 48000 Hz (the last point's right ear 255), written as the engine's chunked
little-endian image.

Azimuths of the image count counter-clockwise seen from above (positive to the left), the
measured set's clockwise: point i at i * 5 degrees is the measured direction -i * 5.

The plug-in's three packed bases have the same shape, their responses diffuse-field equalised
(binaural, and transaural for two speakers at +-10 and +-15 degrees)."""

import cmath
import math
import struct

from . import dsp, sofa

RATE = 48000
POINTS = 72
SAMPLES = 256
OUTPUT_MASK = 0x3
# The standard speakers' output set-up, {A07795A9-8C79-4C72-AC7F-1EC6324EDDA2}.
SETUP_GUID = struct.pack("<IHH8s", 0xA07795A9, 0x8C79, 0x4C72,
                         bytes([0xAC, 0x7F, 0x1E, 0xC6, 0x32, 0x4E, 0xDD, 0xA2]))
TEXTS = ["HX-70 head base, 72 directions", "Left and right ear of the measured head on one "
         "horizontal ring, 5 degrees apart", "1.0", "2026-12-15 00:00:00", ""]

ROOT, INFO, CHANMAP, LEVELSET, POINT, POINTIR = 0x1, 0x11, 0x21, 0x31, 0x131, 0x1131


def _chunk(kind, body, children, last):
    """A chunk with its sub-chunks; `body` follows the 16-byte header."""
    head = 16 + len(body)
    subs = b"".join(children)
    size = head + len(subs)
    return struct.pack("<IIII", kind, 0, 0 if last else size, head if children else 0) + body + subs


def _siblings(kind_body_children):
    out = []
    for i, (kind, body, children) in enumerate(kind_body_children):
        out.append(_chunk(kind, body, children, i == len(kind_body_children) - 1))
    return out


def _info(texts):
    lengths = [len(t) + 1 if t else 0 for t in texts]
    body = struct.pack("<5I", *lengths)
    for t in texts:
        if t:
            body += (t + "\0").encode("utf-16-le")
    while len(body) % 4:
        body += b"\0"
    return body


def _rounded(v):
    """`v` as a float with 15 mantissa bits (its last byte zero): -96 dB of the sample, and room
    for the packed table's size."""
    bits = struct.unpack("<I", struct.pack("<f", v))[0]
    bits = (bits + 0x80) & 0xFFFFFF00 if (bits & 0x7F800000) != 0x7F800000 else bits
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def _ir(samples):
    return struct.pack("<I", len(samples)) + struct.pack("<%df" % len(samples), *samples)


def generate(trim=1, texts=None, responses=None):
    """`trim`: samples cut from the end of the last point's right ear (the image's size);
    `responses(i, ear)`: point i's response of one ear (-1 left, +1 right), the measured set's
    own window by default."""
    if responses is None:
        s = sofa.measured(RATE)

        def responses(i, ear):
            return list(s.ear(-5.0 * i, 0.0, ear)[:SAMPLES])
    points = []
    for i in range(POINTS):
        irs = []
        for ear in (-1, +1):
            r = list(responses(i, ear))
            r += [0.0] * (SAMPLES - len(r))
            if i == POINTS - 1 and ear > 0:
                r = r[:SAMPLES - trim]
            irs.append((POINTIR, _ir(r), []))
        points.append((POINT, b"", _siblings(irs)))
    children = _siblings([(CHANMAP, struct.pack("<II", 0, 1), []),
                          (INFO, _info(texts or TEXTS), []),
                          (LEVELSET, struct.pack("<f", 0.0), _siblings(points))])
    body = struct.pack("<Q", 0) + SETUP_GUID + struct.pack("<QII", OUTPUT_MASK, RATE, 2)
    length = 16 + len(body) + sum(len(c) for c in children)
    return struct.pack("<IIII", ROOT, 0, length, 56) + body + b"".join(children)


# The plug-in's three 3D bases: the binaural set and two transaural sets (speakers at +-10 and
# +-15 degrees), each cut to the size the plug-in's data table gives it. The texts keep the
# same lengths, so each image is the head base's size less 4 bytes per trimmed sample.
PLUGIN_BASES = {
    "binaural": (0, 151888, "HX-70 binaural base, 72 dirs"),
    "transaural20d": (10, 151840, "HX-70 transaural base, +-10 d"),
    "transaural30d": (15, 151876, "HX-70 transaural base, +-15 d"),
}

# The measured responses hold the measuring loudspeaker as much as the head: every direction of
# the set is 17 to 19 dB down at 63 Hz and carries the ear canal's resonance near 2.5 kHz. The
# plug-in's bases are diffuse-field equalised, as the set's documentation describes: each
# response's magnitude over the power average of all the set's directions, which the
# loudspeaker, the microphones and the ear canal share and the head's directional cues do not.
# Below EQ_LOW the loudspeaker gave too little to measure and the head changes nothing, so the
# ratio of EQ_LOW holds; above EQ_HIGH (the set was measured at 44.1 kHz) it fades by
# EQ_TOP_FADE. Each response is then its magnitude's minimum-phase response at the measured
# arrival time of its ear (the set's interaural delays), which keeps the bass in 256 taps: the
# measured waveform's bass rings for longer than that.
MEASURED_RINGS = [(-40, 56), (-30, 60), (-20, 72), (-10, 72), (0, 72), (10, 72), (20, 72),
                  (30, 60), (40, 56), (50, 45), (60, 36), (70, 24), (80, 12), (90, 1)]
EQ_FFT = 2048
EQ_LOW = 120.0
EQ_HIGH = 18000.0
EQ_TOP_FADE = 0.9
# The equalised responses are 1 in the bass, where the head changes nothing: a centred source
# keeps the plain route's level there. The last PLUGIN_FADE taps fade out.
PLUGIN_FADE = 8
# Transaural bases: the binaural pair's difference goes through (1 + R) / (1 - R), R the measured
# far-over-near path of speakers at +-spread, so that at the listener's ears the difference
# arrives as the sum does and the pair reproduces the binaural cues; the sum passes as it is, so a
# centred source keeps the head's frontal response. The canceller works from TA_BAND[0] to
# TA_BAND[1] (outside it a real head defeats it) and is regularised by TA_REGULARISATION.
TA_BAND = (250.0, 7000.0)
TA_REGULARISATION = 0.05

_CACHE = {}


def _spectrum(x, n=EQ_FFT):
    x = list(x[:n]) + [0.0] * max(0, n - len(x))
    return dsp.fft([complex(v) for v in x])


def _measured_azimuth(a):
    a = math.fmod(a, 360.0)
    return a - 360.0 if a > 180.0 else (a + 360.0 if a <= -180.0 else a)


def diffuse_field(s):
    """Root mean square magnitude over the set's directions (the left ear; the right ear's is
    the same by the set's symmetry), EQ_FFT // 2 + 1 bins."""
    key = ("df", s.rate)
    if key not in _CACHE:
        half = EQ_FFT // 2
        power = [0.0] * (half + 1)
        responses = [s._raw(_measured_azimuth(360.0 * i / n), elevation)
                     for elevation, n in MEASURED_RINGS for i in range(n)]
        # Two real responses at a time, as the real and imaginary parts of one transform.
        for j in range(0, len(responses), 2):
            a = responses[j]
            b = responses[j + 1] if j + 1 < len(responses) else []
            a = list(a[:EQ_FFT]) + [0.0] * max(0, EQ_FFT - len(a))
            b = list(b[:EQ_FFT]) + [0.0] * max(0, EQ_FFT - len(b))
            z = dsp.fft([complex(x, y) for x, y in zip(a, b)])
            for k in range(half + 1):
                w = z[-k % EQ_FFT].conjugate()
                power[k] += (abs(z[k] + w) ** 2 + abs(z[k] - w) ** 2) / 4.0
        _CACHE[key] = [math.sqrt(p / len(responses)) for p in power]
    return _CACHE[key]


def _equalised_magnitude(raw, df):
    sp = _spectrum(raw)
    half = EQ_FFT // 2
    m = [abs(sp[k]) / df[k] for k in range(half + 1)]
    low = int(round(EQ_LOW * EQ_FFT / RATE))
    high = int(round(EQ_HIGH * EQ_FFT / RATE))
    for k in range(low):
        m[k] = m[low]
    for k in range(high + 1, half + 1):
        u = (k - high) / (half - high)
        m[k] = m[high] * (1.0 - EQ_TOP_FADE * (0.5 - 0.5 * math.cos(math.pi * u)))
    return m


def _minimum_phase(m):
    """The minimum-phase spectrum (EQ_FFT bins) of magnitudes `m` (EQ_FFT // 2 + 1 bins), by
    the folded real cepstrum."""
    n = EQ_FFT
    logs = [complex(math.log(max(m[k if k <= n // 2 else n - k], 1e-12))) for k in range(n)]
    c = dsp.fft(logs, inverse=True)
    folded = [c[0]] + [2.0 * v for v in c[1:n // 2]] + [c[n // 2]] + [0j] * (n // 2 - 1)
    return [cmath.exp(v) for v in dsp.fft(folded)]


def _delayed(spectrum, delay):
    n = len(spectrum)
    return [v * cmath.exp(complex(0.0, -2.0 * math.pi * (k if k <= n // 2 else k - n) * delay / n))
            for k, v in enumerate(spectrum)]


def arrival(x):
    """The first crossing of a tenth of the response's peak, between samples."""
    peak = max(abs(v) for v in x)
    for i, v in enumerate(x):
        if abs(v) >= 0.1 * peak:
            if i == 0:
                return 0.0
            before = abs(x[i - 1])
            return i - 1 + (0.1 * peak - before) / (abs(v) - before)
    return 0.0


def equalised(s, azimuth, ear):
    """The spectrum (EQ_FFT bins) of one ear's diffuse-field equalised response to a source at
    measured azimuth degrees on the horizontal plane, its arrival where the measured set's
    window puts it."""
    measured = _measured_azimuth(azimuth if ear < 0 else -azimuth)
    key = ("eq", s.rate, round(measured, 6))
    if key not in _CACHE:
        raw = s._raw(measured, 0.0)
        m = _equalised_magnitude(raw, diffuse_field(s))
        spectrum = _delayed(_minimum_phase(m), arrival(raw) - s.start)
        _CACHE[key] = spectrum
    return _CACHE[key]


def _crosstalk_weight(freq):
    lo, hi = TA_BAND
    if freq <= lo * 0.6 or freq >= hi * 1.4:
        return 0.0
    if freq < lo:
        return 0.5 - 0.5 * math.cos(math.pi * (freq - lo * 0.6) / (lo * 0.4))
    if freq > hi:
        return 0.5 + 0.5 * math.cos(math.pi * (freq - hi) / (hi * 0.4))
    return 1.0


def difference_filter(s, spread):
    """(1 + R) / (1 - R) of speakers at +-spread degrees, R the far ear over the near ear of the
    left speaker, blended to 1 outside TA_BAND (EQ_FFT bins)."""
    key = ("ta", s.rate, spread)
    if key not in _CACHE:
        near = _spectrum(s._raw(-float(spread), 0.0))
        far = _spectrum(s._raw(float(spread), 0.0))
        floor = 1e-4 * max(abs(v) for v in near) ** 2
        out = []
        for k in range(EQ_FFT):
            kk = k if k <= EQ_FFT // 2 else EQ_FFT - k
            w = _crosstalk_weight(kk * RATE / EQ_FFT)
            r = far[k] * near[k].conjugate() / (abs(near[k]) ** 2 + floor)
            d = 1.0 - r
            out.append(w * (1.0 + r) * d.conjugate() / (abs(d) ** 2 + TA_REGULARISATION) +
                       (1.0 - w))
        _CACHE[key] = out
    return _CACHE[key]


def _taps(spectrum):
    x = [v.real for v in dsp.fft(spectrum, inverse=True)[:SAMPLES]]
    for n in range(SAMPLES - PLUGIN_FADE, SAMPLES):
        x[n] *= 0.5 + 0.5 * math.cos(math.pi * (n - (SAMPLES - PLUGIN_FADE) + 0.5) / PLUGIN_FADE)
    return x


def plugin_responses(spread):
    """The responses of a plug-in base: point i, ear -1 (left) or +1 (right)."""
    s = sofa.measured(RATE)

    def responses(i, ear):
        key = ("base", spread, i, ear)
        if key in _CACHE:
            return _CACHE[key]
        left = equalised(s, -5.0 * i, -1)
        right = equalised(s, -5.0 * i, +1)
        if spread:
            k = difference_filter(s, spread)
            sign = -1.0 if ear < 0 else 1.0
            spectrum = [0.5 * (l + r) - sign * 0.5 * (l - r) * kk
                        for l, r, kk in zip(left, right, k)]
        else:
            spectrum = left if ear < 0 else right
        _CACHE[key] = [_rounded(v) for v in _taps(spectrum)]
        return _CACHE[key]
    return responses


def plugin_base(name):
    spread, size, title = PLUGIN_BASES[name]
    texts = [title.ljust(len(TEXTS[0]))] + TEXTS[1:]
    responses = plugin_responses(spread)
    full = len(generate(0, texts, responses))
    trim = (full - size) // 4
    data = generate(trim, texts, responses)
    assert len(data) == size, (name, len(data), size)
    return data
