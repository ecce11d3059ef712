#!/usr/bin/env python3
"""A centre source through the plug-in's chains with 3D on (reverb off), against the measured
head's frontal response, per 3D base.

    python3 tools/headmodel/frontcheck.py RENDER_TOOL SCRATCH_DIR

An impulse in the centre of a 7.1 file goes through `hx70-mac-render --plugin` with the
virtual surround on, and the front pair of a stereo file through the same chains with it off;
their ratio at the left ear is the 3D path alone. Its third-octave levels from 63 Hz to 8 kHz,
taken relative to 1 kHz, are printed beside the measured frontal response (libmysofa's
whole measurement). The binaural base must keep them within 3 dB; the transaural bases take
out the far speaker's crosstalk, which lifts their highs by design, so theirs are printed only.
Standard library and libmysofa."""

import math
import os
import struct
import subprocess
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headmodel import dsp, sofa  # noqa: E402

RATE = 48000
SIZE = 8192
AT = 4196  # the impulse's frame: the chains have settled
CENTRES = [63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000,
           2500, 3150, 4000, 5000, 6300, 8000]
# (base, a model whose tuning names it, whether it must match the head)
BASES = [("binaural", "2f70:701", True), ("transaural20d", "2f70:703", False),
         ("transaural30d", "2f70:707", False)]
LIMIT_DB = 3.0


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


def left_channel(path):
    """Channel 0 of the tool's 32-bit float output."""
    raw = open(path, "rb").read()
    i, channels = 12, 2
    while i + 8 <= len(raw):
        tag, size = raw[i:i + 4], struct.unpack("<I", raw[i + 4:i + 8])[0]
        if tag == b"fmt ":
            channels = struct.unpack("<H", raw[i + 10:i + 12])[0]
        elif tag == b"data":
            body = raw[i + 8:i + 8 + size]
            values = struct.unpack("<%df" % (len(body) // 4), body)
            return list(values[0::channels])
        i += 8 + size + (size & 1)
    raise RuntimeError("no data in " + path)


def bands(x):
    x = (list(x) + [0.0] * SIZE)[:SIZE]
    spectrum = dsp.fft([complex(v) for v in x])
    out = []
    for fc in CENTRES:
        lo, hi = fc / 2 ** (1 / 6), fc * 2 ** (1 / 6)
        bins = [k for k in range(1, SIZE // 2) if lo <= k * RATE / SIZE < hi]
        power = sum(abs(spectrum[k]) ** 2 for k in bins) / len(bins)
        out.append(10.0 * math.log10(power + 1e-30))
    ref = out[CENTRES.index(1000)]
    return [v - ref for v in out]


def render(tool, source, out, model, settings):
    args = [tool, "--plugin", source, "--tail", "0", "--device", model, "--out", out]
    for s in settings:
        args += ["--set", s]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return left_channel(out)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    centre = os.path.join(scratch, "centre.wav")
    pair = os.path.join(scratch, "pair.wav")
    write_impulse(centre, 8, [2])
    write_impulse(pair, 2, [0, 1])
    head = bands(sofa.measured(RATE)._raw(0.0, 0.0))
    start = AT - 256
    failed = False
    rows = []
    for name, model, strict in BASES:
        plain = render(tool, pair, os.path.join(scratch, "plain.wav"), model, ["182=0", "190=0"])
        spat = render(tool, centre, os.path.join(scratch, "3d.wav"), model, ["182=1", "190=0"])
        # The 3D path alone: the same chains and tuning, the plain route divided out.
        plain_b = bands(plain[start:start + SIZE])
        spat_b = bands(spat[start:start + SIZE])
        path = [a - b for a, b in zip(spat_b, plain_b)]
        worst = max(abs(a - b) for a, b in zip(path, head))
        rows.append((name, path))
        verdict = "" if not strict else (" (within %.0f dB)" % LIMIT_DB if worst <= LIMIT_DB
                                        else " (beyond %.0f dB)" % LIMIT_DB)
        print("%s base (model %s): largest difference from the head %.1f dB%s" %
              (name, model, worst, verdict))
        failed |= strict and worst > LIMIT_DB
    print("Hz     head " + " ".join("%13s" % n for n, _ in rows))
    for i, fc in enumerate(CENTRES):
        print("%5d %6.1f " % (fc, head[i]) + " ".join("%13.1f" % p[i] for _, p in rows))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
