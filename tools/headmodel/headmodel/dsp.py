"""Signal helpers in plain Python: everything deterministic, nothing from outside the
standard library."""

import cmath
import math


def fft(values, inverse=False):
    """Radix-2 complex FFT of a power-of-two length list; the inverse divides by N."""
    n = len(values)
    if n & (n - 1):
        raise ValueError("length must be a power of two")
    out = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    sign = 1.0 if inverse else -1.0
    while size <= n:
        step = cmath.exp(complex(0.0, sign * 2.0 * math.pi / size))
        half = size // 2
        for start in range(0, n, size):
            w = 1.0 + 0.0j
            for k in range(half):
                a = out[start + k]
                b = out[start + k + half] * w
                out[start + k] = a + b
                out[start + k + half] = a - b
                w *= step
        size *= 2
    if inverse:
        out = [v / n for v in out]
    return out


def response(taps, freq, rate):
    """Frequency response of an FIR at one frequency."""
    w = -2.0 * math.pi * freq / rate
    return sum(t * cmath.exp(complex(0.0, w * k)) for k, t in enumerate(taps))


def iir_response(b, a, freq, rate):
    w = -2.0 * math.pi * freq / rate
    num = sum(c * cmath.exp(complex(0.0, w * k)) for k, c in enumerate(b))
    den = sum(c * cmath.exp(complex(0.0, w * k)) for k, c in enumerate(a))
    return num / den


def iir_impulse(b, a, length):
    """Impulse response of a direct-form IIR with a[0] = 1."""
    x_hist = [0.0] * len(b)
    y_hist = [0.0] * len(a)
    out = []
    for n in range(length):
        x = 1.0 if n == 0 else 0.0
        x_hist = [x] + x_hist[:-1]
        y = sum(bk * xk for bk, xk in zip(b, x_hist))
        y -= sum(ak * yk for ak, yk in zip(a[1:], y_hist[:-1]))
        y_hist = [y] + y_hist[:-1]
        out.append(y)
    return out


def iir_filter(b, a, x):
    """First- or higher-order direct-form IIR (a[0] = 1) over a list."""
    x_hist = [0.0] * len(b)
    y_hist = [0.0] * len(a)
    out = []
    for v in x:
        x_hist = [v] + x_hist[:-1]
        y = sum(bk * xk for bk, xk in zip(b, x_hist))
        y -= sum(ak * yk for ak, yk in zip(a[1:], y_hist[:-1]))
        y_hist = [y] + y_hist[:-1]
        out.append(y)
    return out


def convolve(x, h):
    out = [0.0] * (len(x) + len(h) - 1)
    for i, xv in enumerate(x):
        if xv == 0.0:
            continue
        for j, hv in enumerate(h):
            out[i + j] += xv * hv
    return out


def fractional_delay(delay, half_width=16):
    """Blackman-windowed sinc placing a unit impulse at a fractional delay: (start, taps)."""
    centre = int(math.floor(delay))
    frac = delay - centre
    start = centre - half_width + 1
    taps = []
    for k in range(2 * half_width):
        t = (start + k) - delay
        x = math.pi * t
        sinc = 1.0 if abs(t) < 1e-12 else math.sin(x) / x
        u = (k + 1 - frac) / (2 * half_width)
        window = 0.42 - 0.5 * math.cos(2 * math.pi * u) + 0.08 * math.cos(4 * math.pi * u)
        taps.append(sinc * max(window, 0.0))
    norm = sum(taps)
    return start, [t / norm for t in taps]


def solve(matrix, rhs):
    """Gaussian elimination with partial pivoting on a small dense system."""
    n = len(rhs)
    m = [list(row) + [rhs[i]] for i, row in enumerate(matrix)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(n):
            if r != col:
                f = m[r][col] / m[col][col]
                for c in range(col, n + 1):
                    m[r][c] -= f * m[col][c]
    return [m[i][n] / m[i][i] for i in range(n)]


class Noise:
    """xorshift32 white noise in [-1, 1): the same numbers on every machine."""

    def __init__(self, seed):
        self.state = (seed & 0xFFFFFFFF) or 0x9E3779B9

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x / 2147483648.0 - 1.0


def db(x):
    return 20.0 * math.log10(max(abs(x), 1e-30))
