#!/usr/bin/env python3
"""The rooms' balance: for every room of the surround-headphone tables and of the Dolby
Headphone filter data, each source's whole response at each ear (its head responses, then the
room's tail that every source feeds), and the interaural level difference (right over left, dB)
per third-octave band from 50 Hz to 1 kHz. A centre source must stay within 1.5 dB of centred
in every band; a source on the right must never be louder at the left ear by more than that
(nor the mirror) from 125 Hz up.

    python3 tools/headmodel/roomcheck.py     # prints the worst band of every room; exit 1 on a miss
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headmodel import dhfilters, dsp, sfx  # noqa: E402

FFT = 16384
BANDS = [50.0 * 2.0 ** (k / 3.0) for k in range(14)]  # 50 Hz .. 1 kHz
CENTRE_LIMIT_DB = 1.5
# The early reflections (the wall beside the far ear among them) comb the two ears differently,
# so a side source can come out a little louder at the far ear in one band.
SIDE_LIMIT_DB = 1.5


def band_levels(x, rate):
    spec = dsp.fft([complex(v) for v in x] + [0j] * (FFT - len(x)))
    out = []
    for fc in BANDS:
        lo, hi = fc * 2.0 ** (-1.0 / 6.0), fc * 2.0 ** (1.0 / 6.0)
        k0, k1 = int(math.ceil(lo * FFT / rate)), int(math.floor(hi * FFT / rate))
        e = sum(abs(spec[k]) ** 2 for k in range(k0, k1 + 1))
        out.append(10.0 * math.log10(e + 1e-30))
    return out


def ild(left, right, rate):
    return [r - l for l, r in zip(band_levels(left, rate), band_levels(right, rate))]


def whole(head, tail, send=1.0):
    return list(head) + [send * v for v in tail]


def shp_rooms():
    """(name, rate, {source: (left, right)}) per surround-headphone table and layout."""
    for room_type in (1, 2, 3):
        for family in (0, 1, 2):
            sets, data = sfx.room_table(room_type, family)
            per_set = 10 * sfx.HEAD_TAPS
            length = (len(data) - sets * per_set) // 2
            tails = data[sets * per_set:sets * per_set + length], data[sets * per_set + length:]
            for s in range(sets):
                resp = [data[s * per_set + r * sfx.HEAD_TAPS:s * per_set + (r + 1) * sfx.HEAD_TAPS]
                        for r in range(10)]
                sources = {name: (whole(resp[2 * i], tails[0]), whole(resp[2 * i + 1], tails[1]))
                           for i, name in ((0, "left"), (1, "right"), (2, "centre"))}
                yield "surround headphone room type %d family %d set %d" % (room_type, family, s), \
                    sfx.RATE, sources


def dh_rooms():
    for rate in (48000, 44100):
        for room_no in (1, 2, 3):
            index = [i for i, b in enumerate(dhfilters.BLOCKS)
                     if b[0] == rate and b[1] == room_no and b[2] == "full"][0]
            model, drr = dhfilters.ROOMS[room_no]
            heads = dhfilters.head_responses(model, rate)
            tails = dhfilters.room_tails(model, drr, rate, 7000 + 100 * room_no + index)
            sources = {}
            for s, name in ((0, "left"), (1, "centre"), (2, "right")):
                g = dhfilters.SEND_GAINS[s]
                sources[name] = (whole(heads[s][0], tails[0], g), whole(heads[s][1], tails[1], g))
            yield "Dolby Headphone room %d at %d Hz" % (room_no, rate), rate, sources


def main():
    failed = 0
    for rooms in (shp_rooms(), dh_rooms()):
        for name, rate, sources in rooms:
            centre = ild(*sources["centre"], rate)
            right = ild(*sources["right"], rate)
            left = ild(*sources["left"], rate)
            worst = max(range(len(BANDS)), key=lambda k: abs(centre[k]))
            # Below 125 Hz the measured head responses carry almost nothing (a 1024-tap
            # window holds less than three periods), so their level differences there mean
            # nothing; the side check starts at 125 Hz.
            side = [k for k, f in enumerate(BANDS) if f >= 125.0]
            wrong_side = min(min(right[k] for k in side), -max(left[k] for k in side))
            ok = abs(centre[worst]) <= CENTRE_LIMIT_DB and wrong_side >= -SIDE_LIMIT_DB
            failed += not ok
            print("%-52s centre %+5.2f dB at %4.0f Hz; right source at least %+5.2f dB right%s"
                  % (name, centre[worst], BANDS[worst], wrong_side, "" if ok else "  <- off"))
    print("%d rooms off" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
