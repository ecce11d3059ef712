"""The filter data file: thirteen coefficient blocks of the Dolby Headphone engine, scrambled.

The engine's lapped transform makes every 512-coefficient partition an ordinary 512-tap FIR
stage (the coefficients are the taps): the two head partitions are the first 1024 taps of
each source's ear response, and room partition p continues a mono send of the five sources
from tap 1024 + 512 p on. Partition p of the room reaches only its block's lowest n_p bins,
so the stored bin counts shorten the tail at high frequencies (where a room decays faster).

Block layout after the 11-byte header (little-endian, unaligned), as the engine reads it:
    11  u32 rate (0 = any rate)        15  i32 room          19  i32 mode (0, 4: matrix)
    23  f32 send gain x 5              43  f32 mix x 5 x (left, right)
    83  u16 bin count x 12             107 u8 head channel mask   108 u8 room part present
    109 f32 coefficient scale          113 i16 coefficients: per marked channel
        [partition 0..1][ear 0..1][512], then, with the room part, [partition 0..11][ear][512]
Sources are 0 left, 1 centre, 2 right, 3 surround left, 4 surround right.

The file: a lead-in up to byte 24752, then the blocks, header then body, one key stream over
all of them (see CFilterDataScrambler).
"""

import math
import struct

from . import head, room, vsurround

DATA_OFFSET = 24752
BLOCK_COUNT = 13
HEADER_BYTES = 11
BODY_FIXED = 113 - HEADER_BYTES
PARTITION = 512
HEAD_TAPS = 1024
ROOM_PARTITIONS = 12
PRE_DELAY = 16
MODULE_NAME = "QviFltr.dll"

SOURCE_AZIMUTHS = (-30.0, 0.0, 30.0, -110.0, 110.0)
SOURCE_DISTANCE = 2.0
# The five sources (and the room) add up at the ears; the level matches the other virtualisers
# on the same programme.
HEAD_SCALE = 0.3 * 10.0 ** (3.0 / 20.0)
SEND_GAINS = (0.6, 0.5, 0.6, 0.7, 0.7)
MATRIX_MIX = ((0.45, 0.0), (0.32, 0.32), (0.0, 0.45), (0.32, 0.0), (0.0, 0.32))

# room: (model, direct-to-reverberant ratio of the tail in dB)
ROOMS = {
    1: (room.Room(6.0, 8.0, 3.0, rt60=0.40, reflection=0.75), 4.0),
    2: (room.Room(4.0, 5.0, 2.6, rt60=0.25, reflection=0.70), 8.0),
    3: (room.Room(10.0, 14.0, 4.5, rt60=0.70, reflection=0.80), 0.0),
}
SPEAKER_ROOM = 4
SPEAKER_ANGLE = 10.0  # degrees either side of the two real speakers
# The crosstalk canceller takes level off; the speaker room plays as loud as the others.
SPEAKER_SCALE = HEAD_SCALE * 10.0 ** (3.8 / 20.0)

# (rate code, room, kind, design rate): kind "full" has head and room parts, "head" the head
# part only, "speakers" crosstalk-cancelled head responses, "matrix0"/"matrix4" the plain mix.
BLOCKS = (
    (48000, 1, "full", 48000),
    (48000, 2, "full", 48000),
    (48000, 3, "full", 48000),
    (48000, 4, "speakers", 48000),
    (44100, 1, "full", 44100),
    (44100, 2, "full", 44100),
    (44100, 3, "full", 44100),
    (44100, 4, "speakers", 44100),
    (0, 1, "head", 48000),
    (0, 4, "speakers", 48000),
    (0, 0, "matrix0", 48000),
    (32000, 1, "head", 32000),
    (22050, 1, "matrix4", 22050),
)


def head_responses(model, rate):
    """[source][ear] 1024-tap responses in a room (direct sound and early reflections)."""
    return [[[HEAD_SCALE * v for v in room.early_response(model, az, SOURCE_DISTANCE, ear,
                                                          HEAD_TAPS, rate, PRE_DELAY)]
             for ear in (-1, 1)] for az in SOURCE_AZIMUTHS]


def speaker_responses(rate):
    """[source][ear] dry head responses through the crosstalk canceller of two speakers."""
    a, b = vsurround.canceller(SPEAKER_ANGLE, rate, 256, 32)
    out = []
    for az in SOURCE_AZIMUTHS:
        ears = []
        for ear in (-1, 1):
            resp = [0.0] * HEAD_TAPS
            head.add_arrival(resp, az, ear, PRE_DELAY, SPEAKER_SCALE, rate)
            ears.append(resp)
        left = _add(_convolve(ears[0], a), _convolve(ears[1], b))
        right = _add(_convolve(ears[0], b), _convolve(ears[1], a))
        out.append([left[:HEAD_TAPS], right[:HEAD_TAPS]])
    return out


def room_tails(model, drr_db, rate, seed):
    """[ear] 6144 samples of diffuse tail from tap 1024 on, for a unit send."""
    level = room.tail_level(model.rt60, rate, drr_db)
    length = ROOM_PARTITIONS * PARTITION
    return [[HEAD_SCALE * v for v in tail]
            for tail in room.diffuse_tails(model, HEAD_TAPS - PRE_DELAY, length, rate, level,
                                           seed)]


def bin_counts(model, rate):
    """Non-increasing bins per room partition: all of them while the whole band is still
    above -40 dB, then down to the band below 1.5 kHz (which decays at twice the time) and
    to a few bins at the end."""
    counts = []
    bin_hz = rate / PARTITION
    for p in range(ROOM_PARTITIONS):
        t = (HEAD_TAPS + PARTITION * p) / rate
        x = t / model.rt60
        if x <= 0.3:
            cut = rate / 2.0
        elif x <= 0.8:
            cut = (rate / 2.0) * (1500.0 / (rate / 2.0)) ** ((x - 0.3) / 0.5)
        else:
            cut = 1500.0 * (200.0 / 1500.0) ** min(1.0, (x - 0.8) / 0.4)
        counts.append(max(4, min(256, int(math.ceil(cut / bin_hz)))))
    for i in range(1, len(counts)):
        counts[i] = min(counts[i], counts[i - 1])
    return counts


def block_body(rate_code, room_no, kind, rate, index):
    mode = 1
    mask = 0
    tails = None
    heads = None
    counts = [0] * ROOM_PARTITIONS
    if kind == "full":
        model, drr = ROOMS[room_no]
        heads = head_responses(model, rate)
        tails = room_tails(model, drr, rate, 7000 + 100 * room_no + index)
        counts = bin_counts(model, rate)
    elif kind == "head":
        heads = head_responses(ROOMS[room_no][0], rate)
    elif kind == "speakers":
        heads = speaker_responses(rate)
    else:
        mode = 0 if kind == "matrix0" else 4
    values = []
    if heads is not None:
        mask = 0x1F
        for source in heads:
            for p in range(2):
                for ear in range(2):
                    values.extend(source[ear][p * PARTITION:(p + 1) * PARTITION])
    if tails is not None:
        for p in range(ROOM_PARTITIONS):
            for ear in range(2):
                values.extend(tails[ear][p * PARTITION:(p + 1) * PARTITION])
    peak = max((abs(v) for v in values), default=0.0)
    scale = peak / 32767.0 if peak > 0.0 else 1.0
    scale = struct.unpack("<f", struct.pack("<f", scale))[0]
    body = struct.pack("<Iii", rate_code, room_no, mode)
    body += struct.pack("<5f", *SEND_GAINS)
    body += struct.pack("<10f", *[w for pair in MATRIX_MIX for w in pair])
    body += struct.pack("<12H", *counts)
    body += struct.pack("<BBf", mask, 1 if tails is not None else 0, scale)
    assert len(body) == BODY_FIXED
    coeffs = [max(-32768, min(32767, int(round(v / scale)))) for v in values]
    body += struct.pack("<%dh" % len(coeffs), *coeffs)
    return body


def block_header(length, index):
    return struct.pack("<I", length) + b"FB" + bytes([1, index, 0, 0, 0])


class Scrambler:
    """The loader's key stream: FNV-1a of the key seeds a 32-bit LCG; each byte is XORed with
    bits 16..23 of the next state and the next key character."""

    def __init__(self, key):
        self.key = key.encode("ascii")
        state = 2166136261
        for c in self.key:
            state = ((state ^ c) * 16777619) & 0xFFFFFFFF
        self.state = state
        self.position = 0

    def apply(self, data):
        out = bytearray(data)
        state = self.state
        klen = len(self.key)
        for i in range(len(out)):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            k = (state >> 16) & 0xFF
            if klen:
                k ^= self.key[self.position % klen]
            self.position += 1
            out[i] ^= k
        self.state = state
        return bytes(out)


def key_text():
    return "%s#%d@%d" % (MODULE_NAME, BLOCK_COUNT, DATA_OFFSET)


def lead_in():
    banner = b"HX filter data: coefficient blocks from byte 24752, scrambled.\n"
    return banner + bytes(DATA_OFFSET - len(banner))


def generate():
    """The whole file as bytes."""
    out = bytearray(lead_in())
    scrambler = Scrambler(key_text())
    for index, (rate_code, room_no, kind, rate) in enumerate(BLOCKS):
        body = block_body(rate_code, room_no, kind, rate, index)
        header = block_header(HEADER_BYTES + len(body), index)
        out += scrambler.apply(header)
        out += scrambler.apply(body)
    return bytes(out)


def _convolve(x, h):
    """x sparse (most of it zero), h dense."""
    out = [0.0] * (len(x) + len(h) - 1)
    for i, xv in enumerate(x):
        if xv == 0.0:
            continue
        for j, hv in enumerate(h):
            out[i + j] += xv * hv
    return out


def _add(a, b):
    n = max(len(a), len(b))
    return [(a[i] if i < len(a) else 0.0) + (b[i] if i < len(b) else 0.0) for i in range(n)]
