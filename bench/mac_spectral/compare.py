#!/usr/bin/env python3
"""The Mac engine's noise reduction, 7.1 upmix and parametric equaliser against ffmpeg's peers.

    python3 bench/mac_spectral/compare.py BUILD_DIR [--seconds 30]

Writes mono and stereo noise files at 48000 Hz and times, by ffmpeg's own -benchmark user time
less a run of the same input through anull (decoding and the null output):
- `afftdn` on the mono file (against AmbientNR with its FFT pair),
- `surround` from stereo to 7.1 (against UpMix8FromAny with its FFT pair),
- `firequalizer` with the benchmark's ten points on the stereo file (against ParametricEQ with
  its FFT pair),
and reads the engine blocks' time per 512-frame block from bench_mac_spectral, which also times
SpeexDSP's preprocessor and WebRTC's noise suppressor over one second. Everything is printed per
second of audio with its ratio; the blocks without a peer as fractions of the 10.67 ms block.
ffmpeg is run, never linked.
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
POINTS = [(31, 3), (62, 2), (125, -1), (250, -3), (500, 0), (1000, 4), (2000, -2), (4000, 3),
          (8000, -4), (16000, 2)]


def write_wav(path, seconds, channels):
    rng = random.Random(5)
    second = struct.pack("<%df" % (channels * RATE),
                         *(rng.gauss(0.0, 0.1) for _ in range(channels * RATE)))
    data = second * seconds
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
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


def bench_seconds(build):
    exe = os.path.join(build, "bench", "bench_mac_spectral")
    with tempfile.TemporaryDirectory(prefix="mac-spectral-json-") as tmp:
        report = os.path.join(tmp, "report.json")
        out = subprocess.run([exe, "--benchmark_out=" + report, "--benchmark_out_format=json",
                              "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if out.returncode != 0:
            sys.exit("bench_mac_spectral failed:\n" + out.stderr[-2000:])
        with open(report) as f:
            runs = json.load(f)["benchmarks"]
    times = {}
    for r in runs:
        if r.get("aggregate_name") == "median":
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r.get("time_unit", "ns")]
            name = r["run_name"]
            times[name.split("/", 1)[1] if name.startswith("Block/") else name] = \
                r["cpu_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder with bench/bench_mac_spectral")
    parser.add_argument("--seconds", type=int, default=30, help="length of the inputs")
    args = parser.parse_args()

    firequalizer = "firequalizer=gain_entry='%s'" % ";".join(
        "entry(%d,%d)" % p for p in POINTS)
    peers = [
        ("AmbientNR_1_framed", "afftdn", "mono", "afftdn"),
        ("UpMix8FromAny_2_to_8_framed", "surround 7.1", "stereo",
         "surround=chl_out=7.1:chl_in=stereo"),
        ("ParametricEQ_2_framed", "firequalizer", "stereo", firequalizer),
    ]
    with tempfile.TemporaryDirectory(prefix="mac-spectral-") as tmp:
        files = {"mono": os.path.join(tmp, "mono.wav"), "stereo": os.path.join(tmp, "stereo.wav")}
        write_wav(files["mono"], args.seconds, 1)
        write_wav(files["stereo"], args.seconds, 2)
        baselines = {k: ffmpeg_utime(v, "anull") for k, v in files.items()}
        peer_times = {name: max(ffmpeg_utime(files[f], graph) - baselines[f], 1e-9) / args.seconds
                      for name, _, f, graph in peers}

    ours = bench_seconds(args.build)
    print("inputs: %d s of mono and stereo noise at %d Hz; ffmpeg utime less anull "
          "(%.2f s mono, %.2f s stereo)" % (args.seconds, RATE, baselines["mono"],
                                            baselines["stereo"]))
    for name, label, _, _ in peers:
        mine = ours.get(name, 0.0) / BLOCK_SECONDS
        if mine <= 0:
            continue
        theirs = peer_times[name]
        print("%-28s ffmpeg %-13s %7.2f ms per s, ours %7.3f ms per s, ratio ffmpeg / ours %.2f"
              % (name, label, 1000 * theirs, 1000 * mine, theirs / mine))
    nr = ours.get("AmbientNR_1_framed", 0.0) / BLOCK_SECONDS
    for name, label in (("BM_Speex_Denoise_1s", "SpeexDSP preprocess"),
                        ("BM_WebRtc_NoiseSuppression_1s", "WebRTC noise suppression")):
        if name in ours and nr > 0:
            print("%-28s %-20s %7.2f ms per s, ours %7.3f ms per s, ratio %.2f"
                  % ("AmbientNR_1_framed", label, 1000 * ours[name], 1000 * nr, ours[name] / nr))
    print("without a peer, as fractions of the %.2f ms block:" % (1000 * BLOCK_SECONDS))
    for name in ("AmbientNR_1", "UpMix8FromAny_2_to_8", "ParametricEQ_2", "Clarity_2",
                 "ClickSuppressor_2", "UpMix3From2_2_to_3", "VuvazOdizor_8", "VuvazOdizor2_8"):
        if name in ours:
            print("  %-28s %.5f" % (name, ours[name] / BLOCK_SECONDS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
