#!/usr/bin/env python3
"""Switching 3D or reverb on while a quiet passage plays, after a loud one that played with it.

    python3 SwitchCheck.py RENDER_TOOL SCRATCH_DIR

The input is a second of noise at -6 dBFS and two of noise 40 dB quieter. The effect is on for
the loud second, switched off as the quiet part begins and on again a second into it; after
that switch no sample may be above the quiet part's own peak with the effect on all along. A
section that came back with what it held from the loud second would play it again into the
quiet part. Standard library only."""

import os
import random
import struct
import subprocess
import sys
import wave

RATE = 48000
LOUD_DB, QUIET_DB = -6.0, -46.0
MODEL = "2f70:701"
TOLERANCE = 1.01  # 0.1 dB: the same samples, summed in another order
# (what is switched, the settings it plays under)
CASES = [("reverb", "190", ["182=0"]), ("reverb", "190", ["182=1"]),
         ("3D", "182", ["190=0"]), ("3D", "182", ["190=1"])]


def write_input(path):
    noise = random.Random(7)
    frames = bytearray()
    for n in range(3 * RATE):
        level = 10.0 ** ((LOUD_DB if n < RATE else QUIET_DB) / 20.0) * 3.0 ** 0.5
        for _ in range(2):
            v = max(-1.0, min(1.0, level * noise.uniform(-1.0, 1.0)))
            frames += struct.pack("<h", int(round(v * 32767)))
    w = wave.open(path, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))
    w.close()


def read_output(path):
    raw = open(path, "rb").read()
    i = 12
    while i + 8 <= len(raw):
        tag, size = raw[i:i + 4], struct.unpack("<I", raw[i + 4:i + 8])[0]
        if tag == b"data":
            return struct.unpack("<%df" % (size // 4), raw[i + 8:i + 8 + size])
        i += 8 + size + (size & 1)
    raise RuntimeError("no data in " + path)


def peak(samples, start, end):
    return max(abs(v) for v in samples[2 * int(start * RATE):2 * int(end * RATE)])


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    source = os.path.join(scratch, "loud-quiet.wav")
    write_input(source)
    failed = False
    for name, setting, others in CASES:
        args = [tool, "--plugin", source, "--tail", "0", "--device", MODEL]
        for s in others:
            args += ["--set", s]
        out = os.path.join(scratch, "switched.wav")
        subprocess.run(args + ["--set", setting + "=1", "--switch", "1:%s=0" % setting,
                               "--switch", "2:%s=1" % setting, "--out", out], check=True,
                       stdout=subprocess.DEVNULL)
        switched = read_output(out)
        subprocess.run(args + ["--set", setting + "=1", "--out", out], check=True,
                       stdout=subprocess.DEVNULL)
        steady = read_output(out)
        # The quiet part once the loud second has died away, with the effect on all along.
        own = peak(steady, 1.5, 3.0)
        after = peak(switched, 2.0, 3.0)
        ok = after <= own * TOLERANCE
        print("%s on after a loud passage (%s): peak %.4f, the quiet part's own %.4f (%s)" %
              (name, " ".join(others), after, own, "ok" if ok else "above it"))
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
