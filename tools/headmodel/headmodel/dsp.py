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


def biquads(sections, x):
    """x through second-order sections (b, a) in turn, a[0] = 1 (transposed direct form)."""
    out = list(x)
    for b, a in sections:
        b0, b1, b2 = b
        a1, a2 = a[1], a[2]
        s1 = s2 = 0.0
        for n, v in enumerate(out):
            y = b0 * v + s1
            s1 = b1 * v - a1 * y + s2
            s2 = b2 * v - a2 * y
            out[n] = y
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


def minimise(cost, start, iterations=400):
    """Nelder-Mead simplex from `start` (each coordinate also tried 20 % larger)."""
    n = len(start)
    points = [list(start)] + [[v * (1.2 if i == j else 1.0) for j, v in enumerate(start)]
                              for i in range(n)]
    values = [cost(p) for p in points]
    for _ in range(iterations):
        order = sorted(range(n + 1), key=lambda i: values[i])
        points = [points[i] for i in order]
        values = [values[i] for i in order]
        centre = [sum(p[i] for p in points[:-1]) / n for i in range(n)]
        worst = points[-1]

        def toward(t):
            return [c + t * (w - c) for c, w in zip(centre, worst)]

        reflected = toward(-1.0)
        r = cost(reflected)
        if r < values[0]:
            expanded = toward(-2.0)
            e = cost(expanded)
            points[-1], values[-1] = (expanded, e) if e < r else (reflected, r)
        elif r < values[-2]:
            points[-1], values[-1] = reflected, r
        else:
            contracted = toward(0.5)
            c = cost(contracted)
            if c < values[-1]:
                points[-1], values[-1] = contracted, c
            else:
                best = points[0]
                points = [best] + [[b + 0.5 * (v - b) for b, v in zip(best, p)]
                                   for p in points[1:]]
                values = [values[0]] + [cost(p) for p in points[1:]]
    return points[min(range(n + 1), key=lambda i: values[i])]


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
