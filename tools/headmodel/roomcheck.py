#!/usr/bin/env python3
"""The rooms as they play: clicks through `hx70-render` with each headphone virtualiser in each
of its rooms, at 44.1 and 48 kHz.

    python3 tools/headmodel/roomcheck.py RENDER_TOOL SCRATCH_DIR

A click on the centre, then on each right channel of a 7.1 file (front, side, back), one after
another, each with the room's whole response (0.34 s). Per third-octave band, 50 Hz to 16 kHz:
- a source on the right must come out louder at the right ear than at the left (the level
  difference of the whole response, direct sound and room) in every band. Surround headphone
  and Dolby Headphone feed a back source to both side sources (0.871 to its own side, 0.49 to
  the other), which leaves its bass within a few tenths of a dB of centred: theirs is printed
  only;
- the centre must stay within 1.5 dB of centred (Dolby Headphone V2's is printed only: its
  line network feeds the ears from different lines);
- the tail of the surround-headphone and Dolby Headphone rooms (the centre's response from
  1010 samples after its direct sound on: the tables' room part, which starts where their
  1024-tap head part ends) must have the interaural coherence of a diffuse field, its magnitude
  below 0.3 in every band from 500 Hz up. The coherence is |sum of L R*| over a band's bins
  over the root of the product of both ears' energies; the measured head's own diffuse field
  (`head.diffuse_coherence`) is printed beside it. Virtual surround's ambience and Dolby
  Headphone V2's line network are fixed by their design; their tails' coherence is printed.
Standard library and libmysofa."""

import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import headcheck  # noqa: E402
from headmodel import dsp, head  # noqa: E402

RATES = (44100, 48000)
# (name, channel in WAV 7.1 order)
SOURCES = [("FC", 2), ("FR", 1), ("SR", 7), ("BR", 5)]
# (name, hx70-render options, its tables' rooms (the tail diffuse, the centre held), its backs
# its own sources)
PATHS = [("surround headphone room %d" % r, ["--sfx", "headphones", "--sfx-room", str(r)], True,
          False) for r in (0, 1, 2)]
PATHS += [("Dolby Headphone room %d" % r, ["--dolby", "headphones", "--dolby-room", str(r)], True,
           False) for r in (1, 2, 3)]
PATHS += [("virtual surround", ["--vsurround", "headphones"], False, True),
          ("Dolby Headphone V2", ["--dolby-v2"], False, True)]
FFT = 16384
CLICK_AT_S = headcheck.CLICK_AT_S
BEFORE = 64  # samples of the window before the direct sound's onset
THIRDS = [1000.0 * 2.0 ** (k / 3.0) for k in range(-13, 13)]  # 50 Hz .. 16 kHz
TAIL_FROM = 1010  # samples after the direct sound's onset
COHERENCE_FROM_HZ = 500.0
COHERENCE_LIMIT = 0.3
CENTRE_LIMIT_DB = 1.5


def band_bins(rate, size):
    out = []
    for fc in THIRDS:
        lo, hi = fc * 2.0 ** (-1.0 / 6.0), fc * 2.0 ** (1.0 / 6.0)
        out.append(range(int(math.ceil(lo * size / rate)), int(math.floor(hi * size / rate)) + 1))
    return out


def spectra(left, right, size):
    """Both ears' spectra from one complex FFT."""
    z = dsp.fft([complex(a, b) for a, b in zip(left[:size], right[:size])] +
                [0j] * (size - min(size, len(left))))
    lspec, rspec = [], []
    for k in range(size // 2 + 1):
        a, b = z[k], z[-k % size].conjugate()
        lspec.append((a + b) / 2.0)
        rspec.append((a - b) / 2j)
    return lspec, rspec


def ild_db(left, right, rate):
    """Right over left per band, dB."""
    ls, rs = spectra(left, right, FFT)
    out = []
    for bins in band_bins(rate, FFT):
        el = sum(abs(ls[k]) ** 2 for k in bins)
        er = sum(abs(rs[k]) ** 2 for k in bins)
        out.append(10.0 * math.log10((er + 1e-30) / (el + 1e-30)))
    return out


def coherence(left, right, rate):
    ls, rs = spectra(left, right, FFT)
    out = []
    for bins in band_bins(rate, FFT):
        c = sum(ls[k] * rs[k].conjugate() for k in bins)
        el = sum(abs(ls[k]) ** 2 for k in bins)
        er = sum(abs(rs[k]) ** 2 for k in bins)
        out.append(abs(c) / math.sqrt(el * er) if el > 0.0 and er > 0.0 else 0.0)
    return out


def row(values, fmt):
    return " ".join(fmt % v for v in values)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    failed = 0
    coherent = [i for i, f in enumerate(THIRDS) if f >= COHERENCE_FROM_HZ]
    print("third-octave bands from %g Hz: %s" % (THIRDS[0], row(THIRDS, "%.0f")))
    for rate in RATES:
        slot = rate // 2
        field = head.diffuse_coherence()
        kemar = [field(f) for f in THIRDS]
        print("the measured head's diffuse field at %d Hz, from %g Hz: %s" %
              (rate, COHERENCE_FROM_HZ, row([kemar[i] for i in coherent], "%+.2f")))
        clicks = os.path.join(scratch, "room-clicks%d.wav" % rate)
        headcheck.write_clicks(clicks, rate, [(n, c, 0.0) for n, c in SOURCES])
        for name, options, tables, own_backs in PATHS:
            left, right = headcheck.render(tool, clicks, os.path.join(scratch, "room.wav"), rate,
                                           options)
            problems = []
            lines = []
            for n, (source, _) in enumerate(SOURCES):
                l = left[n * slot:(n + 1) * slot]
                r = right[n * slot:(n + 1) * slot]
                at = headcheck.onset(r if source != "FC" else l)
                start = max(0, at - BEFORE)
                ild = ild_db(l[start:], r[start:], rate)
                if source == "FC":
                    worst = max(range(len(ild)), key=lambda k: abs(ild[k]))
                    held = name != "Dolby Headphone V2"
                    lines.append("    FC  R-L %s   worst %+5.2f dB at %5.0f Hz%s" %
                                 (row(ild, "%+3.0f"), ild[worst], THIRDS[worst],
                                  "" if held else " (printed only)"))
                    if held and abs(ild[worst]) > CENTRE_LIMIT_DB:
                        problems.append("the centre %+.1f dB off at %.0f Hz" %
                                        (ild[worst], THIRDS[worst]))
                    coh = coherence(l[at + TAIL_FROM:], r[at + TAIL_FROM:], rate)
                    top = max(coherent, key=lambda k: coh[k])
                    lines.append("    tail coherence from %g Hz %s   highest %.2f at %.0f Hz%s" %
                                 (COHERENCE_FROM_HZ, row([coh[i] for i in coherent], "%.2f"),
                                  coh[top], THIRDS[top], "" if tables else " (printed only)"))
                    if tables and coh[top] >= COHERENCE_LIMIT:
                        problems.append("tail coherence %.2f at %.0f Hz" % (coh[top], THIRDS[top]))
                    continue
                held = own_backs or source != "BR"
                low = min(range(len(ild)), key=lambda k: ild[k])
                lines.append("    %s  R-L %s   lowest %+5.2f dB at %5.0f Hz%s" %
                             (source, row(ild, "%+3.0f"), ild[low], THIRDS[low],
                              "" if held else " (printed only)"))
                if held and ild[low] <= 0.0:
                    problems.append("%s louder at the left ear by %.2f dB at %.0f Hz" %
                                    (source, -ild[low], THIRDS[low]))
            failed += bool(problems)
            print("%-28s %6d Hz: %s" % (name, rate, "; ".join(problems) if problems else "ok"))
            print("\n".join(lines))
    print("%d rooms off" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
