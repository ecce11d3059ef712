#!/usr/bin/env python3
"""Each headphone virtualiser's virtual speakers against the measured head, at every rate.

    python3 tools/headmodel/headcheck.py RENDER_TOOL SCRATCH_DIR

A click on each of the front, centre and side channels of a 7.1 file, one after another, goes
through `hx70-render` with one virtualiser on, at 44100, 48000 and 96000 Hz (96 kHz runs the
engines at 48 kHz). The direct sound of each click at the two ears (0.5 ms before to 3 ms
after the near ear's onset, before the room's first reflection) gives the interaural delay
(the cross-correlation's peak, interpolated) and the interaural level difference per octave
band; the measured head's response of the direction the virtualiser gives that speaker
(libmysofa's measurement at the same rate, in the same window) gives the same figures, and
the table prints the differences and each speaker's residual (its delay error and its worst
band's). Every path must keep every speaker's delay within 0.05 ms and every band within 2 dB
(Dolby Headphone V2 too: its pair FIRs make each far ear). Dolby Headphone V2's back
speakers' front/back cue (the back's third-octave spectrum over the front's at both ears,
against the head's) is printed only: its network fixes its near ears' paths below 4 kHz.
Standard library and libmysofa."""

import cmath
import math
import os
import struct
import subprocess
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headmodel import dsp, floatwav, sofa  # noqa: E402

RATES = (44100, 48000, 96000)
# (name, channel in WAV 7.1 order, the azimuth the virtualiser gives it)
SOURCES = [("FL", 0, -30.0), ("FR", 1, 30.0), ("FC", 2, 0.0), ("SL", 6, -110.0),
           ("SR", 7, 110.0)]
# Dolby Headphone V2's pairs: the sides at 100 degrees, the backs of 7.1 their own pair at 130.
V2_SOURCES = [("FL", 0, -30.0), ("FR", 1, 30.0), ("FC", 2, 0.0), ("SL", 6, -100.0),
              ("SR", 7, 100.0), ("BL", 4, -130.0), ("BR", 5, 130.0)]
# (name, hx70-render options, held to the limits, its speakers). The surround headphone and
# Dolby Headphone fold the backs of 7.1 into their sides by design.
PATHS = [
    ("surround headphone", ["--sfx", "headphones", "--sfx-room", "1"], True, SOURCES),
    ("Dolby Headphone", ["--dolby", "headphones", "--dolby-room", "1"], True, SOURCES),
    ("virtual surround", ["--vsurround", "headphones"], True, SOURCES),
    ("Dolby Headphone V2", ["--dolby-v2"], True, V2_SOURCES),
]
# Third-octave bands of the front/back cue: the back speaker's spectrum over its front
# neighbour's at each ear, against the head's.
CUE_BANDS = [1000.0 * 2.0 ** (k / 3.0) for k in range(13)]  # 1 .. 16 kHz
BANDS = [(500.0, 1000.0), (1000.0, 2000.0), (2000.0, 4000.0), (4000.0, 8000.0),
         (8000.0, 16000.0)]
ITD_LIMIT_MS = 0.05
ILD_LIMIT_DB = 2.0
BEFORE_MS = 0.5
AFTER_MS = 3.0
# A tenth of a second into each slot: a stream's first block at 88.2 and 96 kHz passes the
# chain's converters before the engine has started.
CLICK_AT_S = 0.1


def write_clicks(path, rate, sources):
    slot = rate // 2
    w = wave.open(path, "wb")
    w.setnchannels(8)
    w.setsampwidth(2)
    w.setframerate(rate)
    data = bytearray(2 * 8 * slot * len(sources))
    for n, (_, channel, _) in enumerate(sources):
        at = n * slot + int(CLICK_AT_S * rate)
        struct.pack_into("<h", data, (at * 8 + channel) * 2, 16384)
    w.writeframes(bytes(data))
    w.close()


def read_stereo(path):
    """The two channels of the tool's 32-bit float output."""
    channels = floatwav.read_channels(path)
    return channels[0], channels[1]


def onset(x):
    peak = max(abs(v) for v in x)
    for i, v in enumerate(x):
        if abs(v) >= 0.1 * peak:
            return i
    return 0


def direct_sound(left, right, rate):
    """Both ears' windows around the near ear's onset."""
    near = left if max(abs(v) for v in left) >= max(abs(v) for v in right) else right
    at = onset(near)
    start = max(0, at - int(round(BEFORE_MS * rate / 1000.0)))
    end = at + int(round(AFTER_MS * rate / 1000.0))
    return _pad(left, end)[start:end], _pad(right, end)[start:end]


def _pad(x, n):
    return list(x) + [0.0] * max(0, n - len(x))


def interaural_delay_ms(left, right, rate):
    """Milliseconds by which the right ear lags the left one."""
    max_lag = int(rate / 1000.0)
    corr = {}
    for lag in range(-max_lag - 1, max_lag + 2):
        corr[lag] = sum(left[i] * right[i + lag] for i in range(max(0, -lag),
                                                               min(len(left), len(right) - lag)))
    best = max(range(-max_lag, max_lag + 1), key=lambda k: corr[k])
    a, b, c = corr[best - 1], corr[best], corr[best + 1]
    den = a - 2.0 * b + c
    frac = 0.5 * (a - c) / den if den < 0.0 else 0.0
    return (best + frac) * 1000.0 / rate


def band_levels(x, rate, bands=BANDS):
    size = 1
    while size < max(4 * len(x), int(rate / 50.0)):
        size *= 2
    spectrum = dsp.fft([complex(v) for v in x] + [0j] * (size - len(x)))
    out = []
    for lo, hi in bands:
        bins = [k for k in range(1, size // 2) if lo <= k * rate / size < hi]
        out.append(10.0 * math.log10(sum(abs(spectrum[k]) ** 2 for k in bins) + 1e-30))
    return out


def figures(left, right, rate):
    """(ITD in ms, [band ILD in dB, left over right], [third-octave levels of the left ear,
    then of the right]) of the direct sound."""
    l, r = direct_sound(left, right, rate)
    ild = [a - b for a, b in zip(band_levels(l, rate), band_levels(r, rate))]
    thirds = [(f * 2.0 ** (-1.0 / 6.0), f * 2.0 ** (1.0 / 6.0)) for f in CUE_BANDS]
    return (interaural_delay_ms(l, r, rate), ild,
            band_levels(l, rate, thirds) + band_levels(r, rate, thirds))


def head_figures(azimuth, rate):
    measured = sofa.measured(rate)
    return figures(measured._raw(azimuth, 0.0), measured._raw(-azimuth, 0.0), rate)


def correlation(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    den = math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))
    return num / den if den > 0.0 else 0.0


def front_back_cue(measured, heads, sources):
    """Per back speaker: the correlation of its spectrum over its front neighbour's (both
    ears' third-octave levels) with the head's, and the RMS difference of the two in dB."""
    out = []
    for back, _, az in sources:
        if abs(az) <= 120.0:
            continue
        front = [n for n, (_, _, a) in enumerate(sources) if a * az > 0 and abs(a) < 90.0][0]
        b = [n for n, (name, _, _) in enumerate(sources) if name == back][0]
        ours = [x - y for x, y in zip(measured[b][2], measured[front][2])]
        head = [x - y for x, y in zip(heads[az][2], heads[sources[front][2]][2])]
        mean = sum(x - y for x, y in zip(ours, head)) / len(ours)
        rms = math.sqrt(sum((x - y - mean) ** 2 for x, y in zip(ours, head)) / len(ours))
        out.append((back, sources[front][0], correlation(ours, head), rms))
    return out


def render(tool, clicks, out, rate, options):
    args = [tool, "--in", clicks, "--out", out, "--rate", str(rate), "--format", "f32",
            "--quiet"] + options
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return read_stereo(out)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    failed = 0
    print("ITD error in ms, then the band ILD errors in dB (%s kHz), against the head" %
          ", ".join("%g-%g" % (lo / 1000, hi / 1000) for lo, hi in BANDS))
    for rate in RATES:
        slot = rate // 2
        # 96 kHz plays at 48 kHz inside, the head's figures are those of its band.
        heads = {az: head_figures(az, rate) for _, _, az in SOURCES + V2_SOURCES}
        for name, options, strict, sources in PATHS:
            clicks = os.path.join(scratch, "clicks%d-%d.wav" % (rate, len(sources)))
            write_clicks(clicks, rate, sources)
            left, right = render(tool, clicks, os.path.join(scratch, "out.wav"), rate, options)
            worst_itd, worst_ild = 0.0, 0.0
            rows = []
            measured = []
            for n, (source, _, az) in enumerate(sources):
                m = figures(left[n * slot:(n + 1) * slot], right[n * slot:(n + 1) * slot], rate)
                measured.append(m)
                itd, ild = m[0], m[1]
                head_itd, head_ild = heads[az][0], heads[az][1]
                d_itd = itd - head_itd
                d_ild = [a - b for a, b in zip(ild, head_ild)]
                worst_itd = max(worst_itd, abs(d_itd))
                worst_ild = max(worst_ild, max(abs(v) for v in d_ild))
                rows.append("    %s %+5.0f deg  ITD %+6.3f ms (head %+6.3f) %+6.3f   ILD %s   "
                            "residual %.3f ms, %.1f dB" %
                            (source, az, itd, head_itd, d_itd,
                             " ".join("%+5.1f" % v for v in d_ild), abs(d_itd),
                             max(abs(v) for v in d_ild)))
            for back, front, corr, rms in front_back_cue(measured, heads, sources):
                rows.append("    %s over %s, 1-16 kHz: correlation with the head's %+5.2f, "
                            "%.1f dB RMS apart" % (back, front, corr, rms))
            ok = not strict or (worst_itd <= ITD_LIMIT_MS and worst_ild <= ILD_LIMIT_DB)
            failed += not ok
            print("%-20s %6d Hz: worst ITD error %.3f ms, worst band ILD error %.1f dB%s" %
                  (name, rate, worst_itd, worst_ild,
                   "" if not strict else ("" if ok else "  <- beyond %.2f ms / %.0f dB" %
                                          (ITD_LIMIT_MS, ILD_LIMIT_DB))))
            print("\n".join(rows))
    print("%d paths off" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
