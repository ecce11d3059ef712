#!/usr/bin/env python3
"""The Mac engine's convolutions against FFTW and ffmpeg, on the same responses.

    python3 bench/mac-convolution-ffmpeg/compare.py BUILD_DIR [--seconds 60]

Runs bench_mac_convolution (the engine's FIR with a 96000-sample response on 2 channels, 188
partitions at B 512, and the overlap-save convolution over FFTW of the same partition size;
Dynamic3DFIR with 7 inputs into 2 outputs on HeadBase72.bin at B 512 and 128, steady and with a
direction change per block; the formatting of the base for 44.1 kHz), then times
- ffmpeg's afir filter on 2 channels of noise with the same kind of 96000-sample response, and
- ffmpeg's headphone filter (type=freq) on 7.1 without LFE, given the base's seven response
  pairs at the speakers' angles as its HRIR inputs,
by ffmpeg's own -benchmark user time less a run of the same input through anull, and prints
every case per second of audio with its ratio. ffmpeg is run, never linked.
"""

import argparse
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BASE = os.path.join(ROOT, "mac", "engine", "spatial", "data", "HeadBase72.bin")
RATE = 48000
# 7.1 without LFE: FL FR FC BL BR SL SR, their angles (degrees, counter-clockwise) and names.
SPEAKERS = (("FL", 30), ("FR", -30), ("FC", 0), ("BL", 150), ("BR", -150), ("SL", 90),
            ("SR", -90))
MASK_7 = 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x200 | 0x400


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


def base_responses():
    """[point][ear] samples of the head base (one ring, image order)."""
    d = open(BASE, "rb").read()

    def header(o):
        return struct.unpack_from("<IIII", d, o)

    o = 56
    while header(o)[0] != 0x31:
        o += header(o)[2]
    points = []
    p = o + header(o)[3]
    while True:
        ears = []
        c = p + header(p)[3]
        while True:
            n = struct.unpack_from("<I", d, c + 16)[0]
            ears.append(struct.unpack_from("<%df" % n, d, c + 20))
            if header(c)[2] == 0:
                break
            c += header(c)[2]
        points.append(ears)
        if header(p)[2] == 0:
            break
        p += header(p)[2]
    return points


def ffmpeg_utime(args):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-benchmark"] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("ffmpeg failed:\n" + out.stderr[-2000:])
    m = re.search(r"bench: utime=([0-9.]+)s", out.stderr)
    if not m:
        sys.exit("no -benchmark line from ffmpeg")
    return float(m.group(1))


def ours(build):
    exe = os.path.join(build, "bench", "bench_mac_convolution")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("bench_mac_convolution failed:\n" + out.stderr[-2000:])
    result = {}
    for r in json.loads(out.stdout)["benchmarks"]:
        if r.get("aggregate_name") != "median":
            continue
        name = r["run_name"]
        result[name] = r.get("per s of audio", r["real_time"] * 1e-3)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder with bench/bench_mac_convolution")
    parser.add_argument("--seconds", type=int, default=60, help="length of the inputs")
    args = parser.parse_args()

    engine = ours(args.build)
    rng = random.Random(5)
    with tempfile.TemporaryDirectory(prefix="mac-convolution-ffmpeg-") as tmp:
        # afir: a decaying noise response of 96000 samples, 2 channels of noise.
        response = os.path.join(tmp, "response.wav")
        h = [rng.gauss(0, 1) * math.exp(-i / 16000.0) * 0.05 for i in range(96000)]
        write_wav(response, 1, ((v,) for v in h))
        stereo = os.path.join(tmp, "stereo.wav")
        second = [(rng.gauss(0, 0.1), rng.gauss(0, 0.1)) for _ in range(RATE)]
        write_wav(stereo, 2, second, 0x3, repeat=args.seconds)
        afir = ffmpeg_utime(["-i", stereo, "-i", response, "-filter_complex",
                             "[0:a][1:a]afir[out]", "-map", "[out]", "-f", "null", "-"])
        afir_base = ffmpeg_utime(["-i", stereo, "-af", "anull", "-f", "null", "-"])

        # headphone: the base's responses at the speakers' angles.
        points = base_responses()
        hrirs = []
        for name, angle in SPEAKERS:
            left, right = points[(angle // 5) % len(points)]
            n = max(len(left), len(right))
            left = list(left) + [0.0] * (n - len(left))
            right = list(right) + [0.0] * (n - len(right))
            path = os.path.join(tmp, "hrir_%s.wav" % name)
            write_wav(path, 2, zip(left, right))
            hrirs.append(path)
        seven = os.path.join(tmp, "seven.wav")
        second = [tuple(rng.gauss(0, 0.1) for _ in range(7)) for _ in range(RATE)]
        write_wav(seven, 7, second, MASK_7, repeat=args.seconds)
        inputs = ["-i", seven]
        for path in hrirs:
            inputs += ["-i", path]
        labels = "".join("[%d:a]" % i for i in range(len(SPEAKERS) + 1))
        graph = labels + "headphone=map=%s:type=freq[out]" % "|".join(n for n, _ in SPEAKERS)
        phones = ffmpeg_utime(inputs + ["-filter_complex", graph, "-map", "[out]", "-f", "null",
                                        "-"])
        phones_base = ffmpeg_utime(["-i", seven, "-af", "anull", "-f", "null", "-"])

    afir_s = max(afir - afir_base, 1e-9) / args.seconds
    phones_s = max(phones - phones_base, 1e-9) / args.seconds
    fir = engine["BM_EngineFIR"]
    fftw = engine["BM_FFTWOverlapSave"]
    print("FIR, 96000-sample response, 2 channels, 188 partitions at B 512 (ms per s of audio):")
    print("  engine FIR (kind 6 -> 16 -> 7)      %8.3f" % (1000 * fir))
    print("  overlap-save over FFTW              %8.3f   ratio FFTW / engine %.2f" %
          (1000 * fftw, fftw / fir))
    print("  ffmpeg afir                         %8.3f   ratio ffmpeg / engine %.2f" %
          (1000 * afir_s, afir_s / fir))
    print("Dynamic3DFIR, 7 inputs into 2 outputs, HeadBase72.bin (ms per s of audio):")
    print("  ffmpeg headphone (type=freq)        %8.3f" % (1000 * phones_s))
    for block in (512, 128):
        for moving in (0, 1):
            name = "BM_Dynamic3DFIR/block:%d/moving:%d" % (block, moving)
            v = engine[name]
            print("  B %3d, %-24s %8.3f   ratio ffmpeg / engine %.2f" %
                  (block, "a change per block" if moving else "steady directions", 1000 * v,
                   phones_s / v))
    fmt = engine.get("BM_FormatBaseFor44k")
    if fmt is not None:
        print("Formatting the base for 44.1 kHz (resampling included): %.3f ms, once" %
              (1000 * fmt))
    return 0


if __name__ == "__main__":
    sys.exit(main())
