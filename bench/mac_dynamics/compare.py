#!/usr/bin/env python3
"""The Mac engine's equaliser and compressors against ffmpeg's, on the same 30 s stereo file.

    python3 bench/mac_dynamics/compare.py BUILD_DIR [--seconds 30]

Writes a stereo noise file at 48000 Hz and times, by ffmpeg's own -benchmark user time less a
run of the same input through anull (decoding and the null output):
- eight chained `equalizer` filters at the octave centres 125 ... 16000 Hz (the Equalizer's
  default layout of 8 bands),
- `acompressor` (against the Compressor),
- `mcompand` with 4 bands (against the MBCompressor's 4 default bands),
and reads the engine blocks' time per 512-frame block from bench_mac_dynamics. Both are printed
per second of audio with their ratio; the blocks without a peer are printed as fractions of the
10.67 ms block. ffmpeg is run, never linked.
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

RATE = 48000
BLOCK_SECONDS = 512 / RATE


def write_wav(path, seconds):
    rng = random.Random(5)
    second = struct.pack("<%df" % (2 * RATE), *(rng.gauss(0.0, 0.1) for _ in range(2 * RATE)))
    data = second * seconds
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def ffmpeg_utime(source, filters):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-i", source,
                          "-af", filters, "-f", "null", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit("ffmpeg failed:\n" + out.stderr[-2000:])
    m = re.search(r"bench: utime=([0-9.]+)s", out.stderr)
    if not m:
        sys.exit("no -benchmark line from ffmpeg")
    return float(m.group(1))


def engine_block_seconds(build):
    exe = os.path.join(build, "bench", "bench_mac_dynamics")
    with tempfile.TemporaryDirectory(prefix="mac-dynamics-json-") as tmp:
        report = os.path.join(tmp, "report.json")
        out = subprocess.run([exe, "--benchmark_out=" + report, "--benchmark_out_format=json",
                              "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if out.returncode != 0:
            sys.exit("bench_mac_dynamics failed:\n" + out.stderr[-2000:])
        with open(report) as f:
            runs = json.load(f)["benchmarks"]
    times = {}
    for r in runs:
        if r.get("aggregate_name") == "median":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r.get("time_unit", "ns")]
            times[r["run_name"].split("/", 1)[1]] = r["cpu_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder with bench/bench_mac_dynamics")
    parser.add_argument("--seconds", type=int, default=30, help="length of the input")
    args = parser.parse_args()

    equalizers = ",".join("equalizer=f=%d:t=q:w=0.7071:g=3" % (125 << i) for i in range(8))
    peers = [
        ("Equalizer_2", "8 x equalizer", equalizers),
        ("Compressor_2", "acompressor", "acompressor=threshold=0.03:ratio=2:attack=100:release=100"),
        ("MBCompressor_2", "mcompand, 4 bands",
         "mcompand=0.005\\,0.1 6 -47/-40\\,-34/-34\\,-17/-33\\,0/-30 172"
         " | 0.005\\,0.1 6 -47/-40\\,-34/-34\\,-17/-33\\,0/-30 1150"
         " | 0.005\\,0.1 6 -47/-40\\,-34/-34\\,-17/-33\\,0/-30 7000"
         " | 0.005\\,0.1 6 -47/-40\\,-34/-34\\,-17/-33\\,0/-30 22000"),
    ]
    with tempfile.TemporaryDirectory(prefix="mac-dynamics-") as tmp:
        source = os.path.join(tmp, "input.wav")
        write_wav(source, args.seconds)
        baseline = ffmpeg_utime(source, "anull")
        peer_times = {name: ffmpeg_utime(source, graph) for name, _, graph in peers}

    ours = engine_block_seconds(args.build)
    print("input: %d s of stereo noise at %d Hz; ffmpeg utime less %.2f s through anull"
          % (args.seconds, RATE, baseline))
    for name, label, _ in peers:
        theirs = max(peer_times[name] - baseline, 1e-9) / args.seconds
        mine = ours.get(name, 0.0) / BLOCK_SECONDS
        if mine <= 0:
            continue
        print("%-16s ffmpeg %-18s %7.2f ms per s, ours %7.2f ms per s, ratio ffmpeg / ours %.2f"
              % (name, label, 1000 * theirs, 1000 * mine, theirs / mine))
    print("without a peer, as fractions of the %.2f ms block:" % (1000 * BLOCK_SECONDS))
    for name in ("Equalizer_8", "VirtualBassBoost_2", "VBBCompressor_2", "BeamForming_2_to_1",
                 "VUMeter_8"):
        if name in ours:
            print("  %-20s %.5f" % (name, ours[name] / BLOCK_SECONDS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
