"""The measured head: head-related impulse responses of a KEMAR manikin, read with libmysofa
from the SOFA file that Debian's libmysofa1 ships (free field, 1.4 m, 710 directions).

libmysofa resamples the set to the rate asked for; nothing else is taken from it. The left
ear's measurements serve both ears (the right ear hears a source at azimuth a as the left ear
hears it at -a), so the tables are exactly symmetric. Every response is cut to the same window
after the earliest onset of the horizontal plane, keeping the time of arrival of each ear
(the interaural delay) as measured.
"""

import ctypes
import math
import os

SOFA_FILE = os.environ.get("HX_SOFA_FILE", "/usr/share/libmysofa/default.sofa")
LIBRARY = "libmysofa.so.1"

# Window of a response at 44100 Hz (scaled with the rate): samples kept before the earliest
# onset, the length kept, and the raised-cosine fade at its end.
LEAD_44K = 4
LENGTH_44K = 192
FADE_44K = 48
# The reference level: the frontal source's mean magnitude over this band is 1 at each ear.
REFERENCE_BAND = (300.0, 3000.0)


class MissingSet(RuntimeError):
    pass


class _Library:
    def __init__(self):
        try:
            self.lib = ctypes.CDLL(LIBRARY)
        except OSError as e:
            raise MissingSet("%s not found (%s); scripts/install-deps installs libmysofa1" %
                             (LIBRARY, e))
        lib = self.lib
        lib.mysofa_open_no_norm.restype = ctypes.c_void_p
        lib.mysofa_open_no_norm.argtypes = [ctypes.c_char_p, ctypes.c_float,
                                            ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
        f = ctypes.POINTER(ctypes.c_float)
        lib.mysofa_getfilter_float_nointerp.restype = None
        lib.mysofa_getfilter_float_nointerp.argtypes = [ctypes.c_void_p, ctypes.c_float,
                                                        ctypes.c_float, ctypes.c_float, f, f, f,
                                                        f]
        lib.mysofa_close.restype = None
        lib.mysofa_close.argtypes = [ctypes.c_void_p]


_LIB = None
_SETS = {}


class MeasuredSet:
    """The set at one rate: aligned, windowed left-ear responses by direction."""

    def __init__(self, rate):
        global _LIB
        if _LIB is None:
            _LIB = _Library()
        if not os.path.exists(SOFA_FILE):
            raise MissingSet("%s not found; scripts/install-deps installs libmysofa1" %
                             SOFA_FILE)
        self.rate = rate
        length = ctypes.c_int()
        err = ctypes.c_int()
        self.handle = _LIB.lib.mysofa_open_no_norm(SOFA_FILE.encode(), float(rate),
                                                   ctypes.byref(length), ctypes.byref(err))
        if not self.handle or err.value != 0:
            raise MissingSet("libmysofa cannot open %s (error %d)" % (SOFA_FILE, err.value))
        self.taps = length.value
        self.cache = {}
        scale = rate / 44100.0
        self.lead = int(round(LEAD_44K * scale))
        self.length = int(round(LENGTH_44K * scale))
        self.fade = int(round(FADE_44K * scale))
        # The earliest onset of the horizontal plane (the ear facing the source).
        self.start = min(onset(self._raw(az, 0.0)) for az in range(-180, 180, 5)) - self.lead
        self.gain = 1.0
        front = self.left(0.0, 0.0)
        self.gain = 1.0 / _band_magnitude(front, rate, REFERENCE_BAND)

    def _raw(self, azimuth, elevation):
        """The left ear's measured response (libmysofa's nearest measurement) of a source at
        azimuth degrees (0 ahead, positive to the right) and elevation degrees."""
        key = (round(azimuth, 6), round(elevation, 6))
        if key in self.cache:
            return self.cache[key]
        a = math.radians(azimuth)
        e = math.radians(elevation)
        left = (ctypes.c_float * self.taps)()
        right = (ctypes.c_float * self.taps)()
        dl = ctypes.c_float()
        dr = ctypes.c_float()
        # SOFA's axes: x ahead, y to the left, z up.
        _LIB.lib.mysofa_getfilter_float_nointerp(
            self.handle, math.cos(e) * math.cos(a), -math.cos(e) * math.sin(a), math.sin(e),
            left, right, ctypes.byref(dl), ctypes.byref(dr))
        delay = int(round(dl.value * self.rate))
        values = [0.0] * delay + [float(v) for v in left]
        self.cache[key] = values
        return values

    def left(self, azimuth, elevation, length=None, fade=None):
        """`length` and `fade` (samples) widen the window for a table with room for more taps:
        the measured bass lives in the response's later samples."""
        length = self.length if length is None else length
        fade = self.fade if fade is None else fade
        raw = self._raw(azimuth, elevation)
        out = []
        for n in range(length):
            i = self.start + n
            v = raw[i] if 0 <= i < len(raw) else 0.0
            if n >= length - fade:
                v *= 0.5 + 0.5 * math.cos(math.pi * (n - (length - fade) + 0.5) / fade)
            out.append(self.gain * v)
        return out

    def ear(self, azimuth, elevation, ear, length=None, fade=None):
        """The window of one ear (-1 left, +1 right): sample `lead` is the earliest onset of
        the horizontal plane."""
        return self.left(azimuth if ear < 0 else -azimuth, elevation, length, fade)


def measured(rate):
    if rate not in _SETS:
        _SETS[rate] = MeasuredSet(rate)
    return _SETS[rate]


def onset(x):
    peak = max(abs(v) for v in x)
    for i, v in enumerate(x):
        if abs(v) >= 0.1 * peak:
            return i
    return 0


def _band_magnitude(x, rate, band):
    lo, hi = band
    total = 0.0
    count = 0
    steps = 64
    for k in range(steps + 1):
        f = lo * (hi / lo) ** (k / steps)
        w = -2.0 * math.pi * f / rate
        re = sum(v * math.cos(w * n) for n, v in enumerate(x))
        im = sum(v * math.sin(w * n) for n, v in enumerate(x))
        total += math.hypot(re, im)
        count += 1
    return total / count
