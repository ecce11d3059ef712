"""A shoebox room around the listener: image-source reflections for the early part of a
response and an exponentially decaying two-band diffuse tail for the rest."""

import math

from . import dsp, head


class Room:
    def __init__(self, width, depth, height, rt60, reflection):
        self.width = width
        self.depth = depth
        self.height = height
        self.rt60 = rt60
        self.reflection = reflection

    def listener(self):
        """Centred across the width (so that left and right mirror each other), a little in
        front of the middle, ears at 1.2 m."""
        return (self.width / 2.0, self.depth * 0.45, 1.2)

    def arrivals(self, azimuth, distance, max_order=2):
        """(azimuth, distance, gain, elevation) of the direct sound and every image source up
        to max_order reflections; gains are relative to the direct sound."""
        lx, ly, lz = self.listener()
        sx = lx + distance * math.sin(math.radians(azimuth))
        sy = ly + distance * math.cos(math.radians(azimuth))
        sz = lz
        result = []
        span = range(-max_order, max_order + 1)
        for mx in span:
            for my in span:
                for mz in span:
                    order = abs(mx) + abs(my) + abs(mz)
                    if order > max_order:
                        continue
                    ix = _image(mx, self.width, sx)
                    iy = _image(my, self.depth, sy)
                    iz = _image(mz, self.height, sz)
                    dx, dy, dz = ix - lx, iy - ly, iz - lz
                    dist = math.sqrt(dx * dx + dy * dy + dz * dz)
                    az = math.degrees(math.atan2(dx, dy))
                    el = math.degrees(math.atan2(dz, math.hypot(dx, dy)))
                    gain = (self.reflection ** order) * distance / dist
                    result.append((az, dist, gain, el))
        result.sort(key=lambda r: r[1])
        return result


def _image(m, length, s):
    return m * length + (s if m % 2 == 0 else length - s)


def early_response(room, azimuth, distance, ear, length, rate, pre_delay, both_rates=False):
    """One ear's response to one source: direct sound at pre_delay samples, reflections
    after it, everything that arrives within `length` samples. `both_rates`: the direct
    sound's far ear keeps its level differences at 44100 and 48000 Hz alike (see
    `head.both_rates_response`)."""
    out = [0.0] * length
    arrivals = room.arrivals(azimuth, distance)
    direct = arrivals[0][1]
    for i, (az, dist, gain, el) in enumerate(arrivals):
        delay = pre_delay + (dist - direct) / head.SPEED_OF_SOUND * rate
        if delay > length - 160:
            continue
        head.add_arrival(out, az, ear, delay, gain, rate, el, both_rates and i == 0, i > 0)
    return out


# Below about 150 Hz a room of these sizes rings in a few modes rather than a diffuse field;
# the tail leaves that band out (the bass plays as the direct sound), so that it neither booms
# nor beats with the direct sound at random between the ears.
TAIL_BASS_HZ = 150.0
TAIL_PASSES = 3
COHERENT_TO_HZ = 400.0


def diffuse_tail(room, start, length, rate, level, seed, band="both", fade=True):
    """`length` samples of diffuse tail beginning `start` samples after the direct sound:
    white noise split at about 1.5 kHz, the low band decaying with 1.2 x RT60 and the high band
    with 0.6 x RT60; `level` is the amplitude the envelope would have at the direct sound.
    The last 512 samples fade out (unless `fade` is false); `band` "low" or "high" gives that
    band alone."""
    noise = dsp.Noise(seed)
    pole = math.exp(-2.0 * math.pi * 1500.0 / rate)
    low_state = 0.0
    out = []
    for n in range(length):
        t = (start + n) / rate
        x = noise.next()
        low_state = (1.0 - pole) * x + pole * low_state
        high = x - low_state
        env_low = 10.0 ** (-3.0 * t / (room.rt60 * 1.2))
        env_high = 10.0 ** (-3.0 * t / (room.rt60 * 0.6))
        out.append(level * ((1.7 * env_low * low_state if band != "high" else 0.0) +
                            (env_high * high if band != "low" else 0.0)))
    if fade:
        _fade_out(out)
    return out


def _fade_out(x):
    fade = min(512, len(x))
    for n in range(len(x) - fade, len(x)):
        remaining = len(x) - n
        x[n] *= 0.5 - 0.5 * math.cos(math.pi * (remaining - 0.5) / fade)


def diffuse_tails(room, start, length, rate, level, seed):
    """Both ears' diffuse tails, with the coherence of a diffuse field at the measured head's
    ears (`head.diffuse_coherence`: near 1 below 150 Hz, at most 0.22 in magnitude from 450 Hz
    up). Two independent tails as `diffuse_tail`, m and s, are made orthogonal and of the same
    energy over every stretch of the spectrum a sixth of an octave wide (TAIL_PASSES passes,
    each keeping the tails to their span), then mixed per frequency into left = a m + b s and
    right = a m - b s, with a^2 + b^2 = 1 and a^2 - b^2 the coherence: each ear keeps the one
    tail's spectrum and decay, both ears have the same energy in every band (so the room keeps
    a centred source centred and adds as much to either ear of any source), and their coherence
    over any band is the diffuse field's. The corrections are smooth in frequency, so they ring
    for a few milliseconds only, and hold for bands as played at a rate 4 % off the table's."""
    m = diffuse_tail(room, start, length, rate, level, seed, fade=False)
    s = diffuse_tail(room, start, length, rate, level, seed + 1, fade=False)
    high = head._butterworth(TAIL_BASS_HZ, rate, (0.5412, 1.3066))[1]
    m = dsp.biquads(high, m)
    s = dsp.biquads(high, s)
    pad = 1024
    size = 1
    while size < length + 2 * pad:
        size *= 2
    for _ in range(TAIL_PASSES):
        ms, ss = _two_spectra(m, s, pad, size)
        cross = _smooth([b * a.conjugate() for a, b in zip(ms, ss)])
        pm = _smooth([abs(a) ** 2 for a in ms])
        ss = [b - (c / p if p > 0.0 else 0.0) * a for a, b, c, p in zip(ms, ss, cross, pm)]
        ps = _smooth([abs(b) ** 2 for b in ss])
        for k in range(len(ms)):
            want = 0.5 * (pm[k] + ps[k])
            ms[k] *= math.sqrt(want / pm[k]) if pm[k] > 0.0 else 0.0
            ss[k] *= math.sqrt(want / ps[k]) if ps[k] > 0.0 else 0.0
        m, s = _two_signals(ms, ss, pad, length, size)
    ms, ss = _two_spectra(m, s, pad, size)
    coherence = head.diffuse_coherence()
    left, right = [], []
    for k, (a, b) in enumerate(zip(ms, ss)):
        f = k * rate / size
        g = coherence(f)
        if f < COHERENT_TO_HZ:
            w = 1.0 if f <= TAIL_BASS_HZ else math.log(COHERENT_TO_HZ / f) / math.log(
                COHERENT_TO_HZ / TAIL_BASS_HZ)
            g = w + (1.0 - w) * g
        g = max(-1.0, min(1.0, g))
        wa, wb = math.sqrt(0.5 * (1.0 + g)), math.sqrt(0.5 * (1.0 - g))
        left.append(wa * a + wb * b)
        right.append(wa * a - wb * b)
    tails = list(_two_signals(left, right, pad, length, size))
    for t in tails:
        _fade_out(t)
    return tails


def _two_spectra(a, b, pad, size):
    """Bins 0 .. size / 2 of two real signals placed `pad` samples into a `size` buffer, from
    one complex transform."""
    z = dsp.fft([0j] * pad + [complex(x, y) for x, y in zip(a, b)] +
                [0j] * (size - pad - len(a)))
    sa, sb = [], []
    for k in range(size // 2 + 1):
        u, v = z[k], z[-k % size].conjugate()
        sa.append((u + v) / 2.0)
        sb.append((u - v) / 2j)
    return sa, sb


def _two_signals(sa, sb, pad, length, size):
    """The inverse of `_two_spectra`, cut back to the signals' span."""
    full = [0j] * size
    half = size // 2
    for k in range(half + 1):
        u, v = sa[k], sb[k]
        if k in (0, half):  # real bins
            u, v = complex(u.real), complex(v.real)
        full[k] = u + 1j * v
        if 0 < k < half:
            full[size - k] = u.conjugate() + 1j * v.conjugate()
    x = dsp.fft(full, inverse=True)
    return [v.real for v in x[pad:pad + length]], [v.imag for v in x[pad:pad + length]]


def _smooth(values):
    """Each bin the mean of the bins within a twelfth of an octave either side (at least one),
    twice over: a triangular window a sixth of an octave wide at half height."""
    n = len(values)
    up, down = 2.0 ** (1.0 / 12.0), 2.0 ** (-1.0 / 12.0)
    spans = [(max(0, min(k - 1, int(math.floor(k * down)))),
              min(n - 1, max(k + 1, int(math.ceil(k * up))))) for k in range(n)]
    for _ in range(2):
        total = [0.0 * values[0]]
        for v in values:
            total.append(total[-1] + v)
        values = [(total[hi + 1] - total[lo]) / (hi + 1 - lo) for lo, hi in spans]
    return values


def tail_level(rt60, rate, direct_to_reverberant_db):
    """Envelope amplitude at the direct sound whose exponential decay carries
    10^(-DRR/10) of a unit direct sound's energy."""
    energy = 10.0 ** (-direct_to_reverberant_db / 10.0)
    return math.sqrt(energy * 6.0 * math.log(10.0) / (rate * rt60))
