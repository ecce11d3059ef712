#!/usr/bin/env python3
"""The plug-in's 3D path against the measured head, per 3D base.

    python3 tools/headmodel/frontcheck.py RENDER_TOOL SCRATCH_DIR

A centred source (an impulse in both channels of a stereo file) goes through
`hx70-mac-render --plugin` with the virtual surround on and off; their ratio at the left ear is
the 3D path alone. Its third-octave levels from 63 Hz to 8 kHz are compared, absolutely, with
the measured head's frontal response over the measured set's diffuse field (the power average of
all its directions, which holds the measuring loudspeaker, the microphones and the ear canal:
the head's documented diffuse-field equalisation); every base must stay within 3 dB of it, and
within 3 dB of the plain route from 63 to 500 Hz, where the head changes nothing.

A source on the left (the side left channel of a 7.1 file, at 90 degrees) must keep the head's
level difference between the ears in the octaves from 500 Hz to 4 kHz: at the binaural base's
output, and for the transaural bases at the listener's ears, the output played over two
speakers at the base's +-10 or +-15 degrees through the measured head.
Standard library and libmysofa."""

import math
import os
import struct
import subprocess
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headmodel import dsp, floatwav, sofa  # noqa: E402

RATE = 48000
SIZE = 8192
AT = 4196  # the impulse's frame: the chains have settled
CENTRES = [63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000,
           2500, 3150, 4000, 5000, 6300, 8000]
PLAIN_UP_TO = 500
OCTAVES = [500, 1000, 2000, 4000]
# (base, a model whose tuning names it, the speakers' angle its crosstalk is taken out for)
BASES = [("binaural", "2f70:701", 0), ("transaural20d", "2f70:703", 10),
         ("transaural30d", "2f70:707", 15)]
LIMIT_DB = 3.0
# The measured set's directions: rings from -40 to 90 degrees of elevation with the number of
# azimuths measured on each, which spread the directions about evenly over the sphere.
RINGS = [(-40, 56), (-30, 60), (-20, 72), (-10, 72), (0, 72), (10, 72), (20, 72), (30, 60),
         (40, 56), (50, 45), (60, 36), (70, 24), (80, 12), (90, 1)]
DF_FFT = 2048


def write_impulse(path, channels, hot):
    w = wave.open(path, "wb")
    w.setnchannels(channels)
    w.setsampwidth(2)
    w.setframerate(RATE)
    data = bytearray(2 * SIZE * 2 * channels)
    for c in hot:
        struct.pack_into("<h", data, (AT * channels + c) * 2, 16384)
    w.writeframes(bytes(data))
    w.close()


def read_channels(path):
    """Both channels of the tool's 32-bit float output, from just before the impulse."""
    start = AT - 256
    return [c[start:start + SIZE] for c in floatwav.read_channels(path)]


def power_spectrum(x, n=SIZE):
    x = (list(x) + [0.0] * n)[:n]
    return [abs(v) ** 2 for v in dsp.fft([complex(v) for v in x])[:n // 2 + 1]]


def band_level(power, lo, hi, n=SIZE):
    """Mean power of the bins in [lo, hi), in dB; a band narrower than the bins takes the
    power interpolated at its centre."""
    bins = [k for k in range(1, n // 2) if lo <= k * RATE / n < hi]
    if len(bins) >= 2:
        return 10.0 * math.log10(sum(power[k] for k in bins) / len(bins) + 1e-30)
    x = math.sqrt(lo * hi) * n / RATE
    k = int(x)
    return 10.0 * math.log10(power[k] + (x - k) * (power[k + 1] - power[k]) + 1e-30)


def thirds(power, n=SIZE):
    return [band_level(power, fc / 2 ** (1 / 6), fc * 2 ** (1 / 6), n) for fc in CENTRES]


def octaves(x):
    power = power_spectrum(x)
    return [band_level(power, fc / 2 ** 0.5, fc * 2 ** 0.5) for fc in OCTAVES]


def convolve(a, b):
    n = 1
    while n < len(a) + len(b):
        n *= 2
    fa = dsp.fft([complex(v) for v in a] + [0j] * (n - len(a)))
    fb = dsp.fft([complex(v) for v in b] + [0j] * (n - len(b)))
    return [v.real for v in dsp.fft([x * y for x, y in zip(fa, fb)], inverse=True)]


def head_front(s):
    """Third-octave levels of the frontal response over the diffuse field, in dB."""
    n = DF_FFT
    field = [0.0] * (n // 2 + 1)
    responses = []
    for elevation, count in RINGS:
        for i in range(count):
            azimuth = 360.0 * i / count
            responses.append(s._raw(azimuth - 360.0 if azimuth > 180.0 else azimuth, elevation))
    # Two responses to a transform, one real and one imaginary.
    for j in range(0, len(responses), 2):
        pair = [(list(r[:n]) + [0.0] * n)[:n] for r in responses[j:j + 2]]
        if len(pair) == 1:
            pair.append([0.0] * n)
        z = dsp.fft([complex(a, b) for a, b in zip(*pair)])
        for k in range(n // 2 + 1):
            w = z[-k % n].conjugate()
            field[k] += (abs(z[k] + w) ** 2 + abs(z[k] - w) ** 2) / 4.0
    front = power_spectrum(s._raw(0.0, 0.0), n)
    return thirds([f / (d / len(responses)) for f, d in zip(front, field)], n)


def render(tool, source, out, model, settings):
    args = [tool, "--plugin", source, "--tail", "0", "--device", model, "--out", out]
    for s in settings:
        args += ["--set", s]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return read_channels(out)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    pair = os.path.join(scratch, "pair.wav")
    side = os.path.join(scratch, "side.wav")
    write_impulse(pair, 2, [0, 1])
    write_impulse(side, 8, [6])
    s = sofa.measured(RATE)
    head = head_front(s)
    # The head's level difference of a source at 90 degrees on the left: the left ear's
    # response as measured and the right ear's, the left ear's of the mirrored source.
    left, right = s._raw(-90.0, 0.0), s._raw(90.0, 0.0)
    head_ild = [a - b for a, b in zip(octaves(left), octaves(right))]
    plain_last = CENTRES.index(PLAIN_UP_TO)
    failed = False
    rows = []
    for name, model, spread in BASES:
        plain = render(tool, pair, os.path.join(scratch, "plain.wav"), model, ["182=0", "190=0"])
        spat = render(tool, pair, os.path.join(scratch, "3d.wav"), model, ["182=1", "190=0"])
        path = [a - b for a, b in zip(thirds(power_spectrum(spat[0])),
                                      thirds(power_spectrum(plain[0])))]
        worst = max(abs(a - b) for a, b in zip(path, head))
        bass = max(abs(a) for a in path[:plain_last + 1])
        out_l, out_r = render(tool, side, os.path.join(scratch, "side-3d.wav"), model,
                              ["182=1", "190=0"])
        where = "output"
        if spread:
            near, far = s._raw(-float(spread), 0.0), s._raw(float(spread), 0.0)
            ear_l = [a + b for a, b in zip(convolve(out_l, near), convolve(out_r, far))]
            ear_r = [a + b for a, b in zip(convolve(out_r, near), convolve(out_l, far))]
            out_l, out_r = ear_l, ear_r
            where = "ears over speakers at +-%d degrees" % spread
        ild = [a - b for a, b in zip(octaves(out_l), octaves(out_r))]
        ild_worst = max(abs(a - b) for a, b in zip(ild, head_ild))
        rows.append((name, path))
        ok = worst <= LIMIT_DB and bass <= LIMIT_DB and ild_worst <= LIMIT_DB
        print("%s base (model %s): centred source %.1f dB from the head, %.1f dB from the "
              "plain route up to %d Hz; source at 90 degrees: level difference %.1f dB from the "
              "head's at the %s (%s)" %
              (name, model, worst, bass, PLAIN_UP_TO, ild_worst, where,
               "within %.0f dB" % LIMIT_DB if ok else "beyond %.0f dB" % LIMIT_DB))
        print("    octaves %s: head %s, rendered %s" %
              (" ".join(str(f) for f in OCTAVES), " ".join("%.1f" % v for v in head_ild),
               " ".join("%.1f" % v for v in ild)))
        failed |= not ok
    print("Hz     head " + " ".join("%13s" % n for n, _ in rows))
    for i, fc in enumerate(CENTRES):
        print("%5d %6.1f " % (fc, head[i]) + " ".join("%13.1f" % p[i] for _, p in rows))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
