#!/usr/bin/env python3
"""Headphone virtual surround against ffmpeg's headphone filter, on the same five channels.

    python3 bench/vsurround-ffmpeg/compare.py BUILD_DIR [--seconds 300]

Writes the headphone engine's five 1024-tap ear responses (front left, front right, centre,
side left, side right; the head model that made the engine's tables) as stereo WAV files and a
5.0 (side) noise input of the given length at 48000 Hz, then times
- ffmpeg's headphone filter (type=freq) over it, by ffmpeg's own -benchmark user time, less a
  run of the same input through anull (decoding and the null output), and
- the engine (bench_fx_chain's BM_VirtualiserEngine/kind:0: 5.0 in 512-frame calls, its own
  ambience and side stages included),
and prints both per second of audio and their ratio. ffmpeg is run, never linked.
"""

import argparse
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools", "headmodel"))

from headmodel import vsurround  # noqa: E402

RATE = 48000
# The engine's table order is front left, front right, surround left, surround right, centre.
FFMPEG_ORDER = (("FL", 0), ("FR", 1), ("FC", 4), ("SL", 2), ("SR", 3))
MASK_50_SIDE = 0x1 | 0x2 | 0x4 | 0x200 | 0x400


def write_wav(path, channels, frames_of, mask=0, repeat=1):
    """32-bit float WAV, WAVE_FORMAT_EXTENSIBLE with the channel mask; the frames `repeat`
    times over."""
    data = bytearray()
    for frame in frames_of:
        data += struct.pack("<%df" % channels, *frame)
    data = bytes(data) * repeat
    fmt = struct.pack("<HHIIHHHHI16s", 0xFFFE, channels, RATE, RATE * channels * 4, channels * 4,
                      32, 22, 32, mask,
                      bytes.fromhex("0300000000001000800000aa00389b71"))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def ffmpeg_utime(args):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-benchmark"] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("ffmpeg failed:\n" + out.stderr[-2000:])
    m = re.search(r"bench: utime=([0-9.]+)s", out.stderr)
    if not m:
        sys.exit("no -benchmark line from ffmpeg")
    return float(m.group(1))


def engine_seconds_per_second(build):
    exe = os.path.join(build, "bench", "bench_fx_chain")
    out = subprocess.run([exe, "--benchmark_filter=BM_VirtualiserEngine/kind:0$",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("bench_fx_chain failed:\n" + out.stderr[-2000:])
    runs = json.loads(out.stdout)["benchmarks"]
    best = [r for r in runs if r.get("aggregate_name") == "median"] or runs
    return best[0]["per s of audio"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder with bench/bench_fx_chain")
    parser.add_argument("--seconds", type=int, default=300, help="length of the input")
    args = parser.parse_args()

    responses = vsurround.headphone_responses()  # [channel][ear] 1024 taps
    with tempfile.TemporaryDirectory(prefix="vsurround-ffmpeg-") as tmp:
        hrirs = []
        for name, index in FFMPEG_ORDER:
            path = os.path.join(tmp, "hrir_%s.wav" % name)
            left, right = responses[index]
            write_wav(path, 2, zip(left, right))
            hrirs.append(path)
        rng = random.Random(5)
        source = os.path.join(tmp, "input.wav")
        # One second of noise over and over: the filters do not mind, and it is quick to write.
        second = [tuple(rng.gauss(0.0, 0.1) for _ in range(5)) for _ in range(RATE)]
        write_wav(source, 5, second, MASK_50_SIDE, repeat=args.seconds)

        inputs = ["-i", source]
        for path in hrirs:
            inputs += ["-i", path]
        graph = ("[0:a][1:a][2:a][3:a][4:a][5:a]headphone=map=FL|FR|FC|SL|SR:type=freq"
                 "[out]")
        filtered = ffmpeg_utime(inputs + ["-filter_complex", graph, "-map", "[out]", "-f",
                                          "null", "-"])
        baseline = ffmpeg_utime(["-i", source, "-af", "anull", "-f", "null", "-"])

    ffmpeg_per_s = max(filtered - baseline, 1e-9) / args.seconds
    ours_per_s = engine_seconds_per_second(args.build)
    print("input: %d s of 5.0 at %d Hz, 1024-tap responses" % (args.seconds, RATE))
    print("ffmpeg headphone (type=freq): %.2f ms per s of audio (utime %.2f s less %.2f s "
          "without the filter)" % (1000 * ffmpeg_per_s, filtered, baseline))
    print("CVirtualSurroundHp:           %.2f ms per s of audio" % (1000 * ours_per_s))
    print("ratio ffmpeg / ours: %.2f" % (ffmpeg_per_s / ours_per_s))
    return 0


if __name__ == "__main__":
    sys.exit(main())
