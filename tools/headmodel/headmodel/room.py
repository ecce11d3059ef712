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
        head.add_arrival(out, az, ear, delay, gain, rate, el, both_rates and i == 0)
    return out


def diffuse_tail(room, start, length, rate, level, seed, band="both"):
    """`length` samples of diffuse tail beginning `start` samples after the direct sound:
    white noise split at about 1.5 kHz, the low band decaying with 1.2 x RT60 and the high band
    with 0.6 x RT60; `level` is the amplitude the envelope would have at the direct sound.
    The last 512 samples fade out; `band` "low" or "high" gives that band alone."""
    noise = dsp.Noise(seed)
    pole = math.exp(-2.0 * math.pi * 1500.0 / rate)
    low_state = 0.0
    out = []
    fade = min(512, length)
    for n in range(length):
        t = (start + n) / rate
        x = noise.next()
        low_state = (1.0 - pole) * x + pole * low_state
        high = x - low_state
        env_low = 10.0 ** (-3.0 * t / (room.rt60 * 1.2))
        env_high = 10.0 ** (-3.0 * t / (room.rt60 * 0.6))
        v = level * ((1.7 * env_low * low_state if band != "high" else 0.0) +
                     (env_high * high if band != "low" else 0.0))
        remaining = length - n
        if remaining <= fade:
            v *= 0.5 - 0.5 * math.cos(math.pi * (remaining - 0.5) / fade)
        out.append(v)
    return out


def diffuse_tails(room, start, length, rate, level, seed):
    """Both ears' diffuse tails (as `diffuse_tail`): the low band is one noise at both ears,
    as a diffuse field is coherent across a head at wavelengths far longer than it, so the
    room leaves a centred source centred; the high band is independent noise at each ear."""
    common = diffuse_tail(room, start, length, rate, level, seed, band="low")
    return [[c + h for c, h in zip(common, diffuse_tail(room, start, length, rate, level,
                                                         seed + 1 + ear, band="high"))]
            for ear in (0, 1)]


def tail_level(rt60, rate, direct_to_reverberant_db):
    """Envelope amplitude at the direct sound whose exponential decay carries
    10^(-DRR/10) of a unit direct sound's energy."""
    energy = 10.0 ** (-direct_to_reverberant_db / 10.0)
    return math.sqrt(energy * 6.0 * math.log(10.0) / (rate * rt60))
