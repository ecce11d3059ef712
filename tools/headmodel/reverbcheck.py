#!/usr/bin/env python3
"""The plug-in's reverb rooms as they play, against the measured head's diffuse field.

    python3 tools/headmodel/reverbcheck.py RENDER_TOOL SCRATCH_DIR

A centred source (an impulse in both channels of a stereo file) goes through
`hx70-mac-render --plugin` with the reverb on in each of the six rooms and with it off; their
difference is the room alone. Per third-octave band, 50 Hz to 16 kHz:
- the room must reach both ears alike, within 1.5 dB in every band (the rooms' limit of
  roomcheck.py);
- its interaural coherence must be that of a diffuse field at the measured head: at most 0.3
  in every band from 500 Hz up, where the head's is low, and within 0.15 of the head's below
  200 Hz, where the head's ears hear the same (`head.diffuse_coherence`, printed beside).
The room's energy must be 12 dB below the dry sound's (within 0.5 dB), and noise at -6 dBFS
in both channels, played with the reverb on in every room, with 3D off and on, must stay
within full scale: the chains have no limiter and the device's conversion would clip it.
Standard library and libmysofa."""

import math
import os
import random
import struct
import subprocess
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roomcheck  # noqa: E402
from headmodel import floatwav, head  # noqa: E402

RATE = 48000
MODEL = "2f70:701"
AT = 4096  # the impulse's frame: the chains have settled
SIZE = 1 << 17  # the longest room (2 s) after the impulse
ROOMS = ["Studio", "Theater", "Live", "Cave", "Church", "Stadium"]
CENTRE_LIMIT_DB = roomcheck.CENTRE_LIMIT_DB
COHERENCE_LIMIT = roomcheck.COHERENCE_LIMIT
COHERENCE_FROM_HZ = roomcheck.COHERENCE_FROM_HZ
COHERENT_BELOW_HZ = 200.0
COHERENT_LIMIT = 0.15
LEVEL_DB, LEVEL_TOLERANCE_DB = -12.0, 0.5
LOUD_DB = -6.0


def write_impulse(path):
    w = wave.open(path, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    data = bytearray(4 * (AT + SIZE))
    for c in range(2):
        struct.pack_into("<h", data, (AT * 2 + c) * 2, 16384)
    w.writeframes(bytes(data))
    w.close()


def write_loud(path):
    """A second of noise at LOUD_DB in both channels (each its own)."""
    noise = random.Random(7)
    level = 10.0 ** (LOUD_DB / 20.0) * 3.0 ** 0.5
    frames = bytearray()
    for _ in range(RATE * 2):
        frames += struct.pack("<h", int(round(level * noise.uniform(-1.0, 1.0) * 32767)))
    w = wave.open(path, "wb")
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(bytes(frames))
    w.close()


def read_stereo(path):
    return floatwav.read_channels(path)


def render(tool, source, out, settings):
    args = [tool, "--plugin", source, "--tail", "0", "--device", MODEL, "--out", out]
    for s in settings:
        args += ["--set", s]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return read_stereo(out)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    click = os.path.join(scratch, "click.wav")
    loud = os.path.join(scratch, "loud.wav")
    write_impulse(click)
    write_loud(loud)
    roomcheck.FFT = SIZE
    bands = roomcheck.THIRDS
    field = head.diffuse_coherence()
    kemar = [field(f) for f in bands]
    upper = [i for i, f in enumerate(bands) if f >= COHERENCE_FROM_HZ]
    lower = [i for i, f in enumerate(bands) if f < COHERENT_BELOW_HZ]
    print("third-octave bands from %g Hz: %s" % (bands[0], roomcheck.row(bands, "%.0f")))
    print("the measured head's diffuse field:   %s" % roomcheck.row(kemar, "%+.2f"))
    dry = render(tool, click, os.path.join(scratch, "dry.wav"), ["182=0", "190=0"])
    dry_energy = sum(v * v for v in dry[0][AT - 256:])
    failed = 0
    for room, name in enumerate(ROOMS):
        on = render(tool, click, os.path.join(scratch, "room.wav"),
                    ["182=0", "190=1", "191=%d" % room])
        wet = [[a - b for a, b in zip(on[c][AT - 256:], dry[c][AT - 256:])] for c in range(2)]
        ild = roomcheck.ild_db(wet[0], wet[1], RATE)
        coh = roomcheck.coherence(wet[0], wet[1], RATE)
        level = 10.0 * math.log10(sum(v * v for v in wet[0]) / dry_energy)
        problems = []
        worst = max(range(len(ild)), key=lambda k: abs(ild[k]))
        if abs(ild[worst]) > CENTRE_LIMIT_DB:
            problems.append("the centre %+.1f dB off at %.0f Hz" % (ild[worst], bands[worst]))
        top = max(upper, key=lambda k: coh[k])
        if coh[top] > COHERENCE_LIMIT:
            problems.append("coherence %.2f at %.0f Hz" % (coh[top], bands[top]))
        far = max(lower, key=lambda k: abs(coh[k] - kemar[k]))
        if abs(coh[far] - kemar[far]) > COHERENT_LIMIT:
            problems.append("coherence %.2f at %.0f Hz, the head's %.2f" %
                            (coh[far], bands[far], kemar[far]))
        if abs(level - LEVEL_DB) > LEVEL_TOLERANCE_DB:
            problems.append("its level %+.1f dB from the dry sound's" % level)
        peaks = []
        for spat in ("0", "1"):
            out = render(tool, loud, os.path.join(scratch, "loud-out.wav"),
                         ["182=" + spat, "190=1", "191=%d" % room])
            peaks.append(max(abs(v) for c in out for v in c))
            if peaks[-1] > 1.0:
                problems.append("a loud passage peaks at %.3f with 3D %s" %
                                (peaks[-1], "on" if spat == "1" else "off"))
        failed += bool(problems)
        print("%-8s %s" % (name, "; ".join(problems) if problems else "ok"))
        print("    R-L %s   worst %+5.2f dB at %5.0f Hz" %
              (roomcheck.row(ild, "%+4.1f"), ild[worst], bands[worst]))
        print("    coherence %s" % roomcheck.row(coh, "%+.2f"))
        print("    level %+.2f dB from the dry sound; loud passage peaks %.3f (3D off), %.3f "
              "(3D on)" % (level, peaks[0], peaks[1]))
    print("%d rooms off" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
