"""The spherical 3D base of the Mac engine's tests and tools: one ring at elevation 0 with 72
points at 5-degree steps, two channel responses per point (left and right ear of the measured
head), 256 samples at 48000 Hz (the last point's right ear 255), written as the engine's chunked
little-endian image.

Azimuths of the image count counter-clockwise seen from above (positive to the left), the
measured set's clockwise: point i at i * 5 degrees is the measured direction -i * 5."""

import math
import struct

from . import sofa

RATE = 48000
POINTS = 72
SAMPLES = 256
OUTPUT_MASK = 0x3
# The standard speakers' output set-up, {A07795A9-8C79-4C72-AC7F-1EC6324EDDA2}.
SETUP_GUID = struct.pack("<IHH8s", 0xA07795A9, 0x8C79, 0x4C72,
                         bytes([0xAC, 0x7F, 0x1E, 0xC6, 0x32, 0x4E, 0xDD, 0xA2]))
TEXTS = ["HX-70 head base, 72 directions", "Left and right ear of the measured head on one "
         "horizontal ring, 5 degrees apart", "1.0", "2026-12-15 00:00:00", ""]

ROOT, INFO, CHANMAP, LEVELSET, POINT, POINTIR = 0x1, 0x11, 0x21, 0x31, 0x131, 0x1131


def _chunk(kind, body, children, last):
    """A chunk with its sub-chunks; `body` follows the 16-byte header."""
    head = 16 + len(body)
    subs = b"".join(children)
    size = head + len(subs)
    return struct.pack("<IIII", kind, 0, 0 if last else size, head if children else 0) + body + subs


def _siblings(kind_body_children):
    out = []
    for i, (kind, body, children) in enumerate(kind_body_children):
        out.append(_chunk(kind, body, children, i == len(kind_body_children) - 1))
    return out


def _info(texts):
    lengths = [len(t) + 1 if t else 0 for t in texts]
    body = struct.pack("<5I", *lengths)
    for t in texts:
        if t:
            body += (t + "\0").encode("utf-16-le")
    while len(body) % 4:
        body += b"\0"
    return body


def _rounded(v):
    """`v` as a float with 15 mantissa bits (its last byte zero): -96 dB of the sample, and room
    for the packed table's size."""
    bits = struct.unpack("<I", struct.pack("<f", v))[0]
    bits = (bits + 0x80) & 0xFFFFFF00 if (bits & 0x7F800000) != 0x7F800000 else bits
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def _ir(samples):
    return struct.pack("<I", len(samples)) + struct.pack("<%df" % len(samples), *samples)


def _transaural(s, measured, ear, spread, window):
    """The ear's response with the far speaker's crosstalk path taken out once: the direct
    response less the opposite ear's, delayed by the path difference of two speakers at
    +-spread degrees and scaled by the far-over-near level of that speaker."""
    direct = list(s.ear(measured, 0.0, ear, *window)[:SAMPLES])
    other = list(s.ear(measured, 0.0, -ear, *window)[:SAMPLES])
    delay = max(1, int(round(RATE * 0.0875 * 2.0 * math.sin(math.radians(spread)) / 343.2)))
    gain = 0.35 + 0.01 * spread
    out = []
    for n in range(SAMPLES):
        v = direct[n] if n < len(direct) else 0.0
        if n - delay >= 0 and n - delay < len(other):
            v -= gain * other[n - delay]
        out.append(v)
    return out


def generate(kind="binaural", trim=1, texts=None, window=(None, None), rounded=False):
    """`trim`: samples cut from the end of the last point's right ear (the image's size);
    `window`: the measured set's window length and fade (its own by default)."""
    s = sofa.measured(RATE)
    points = []
    for i in range(POINTS):
        measured = -5.0 * i
        irs = []
        for ear in (-1, +1):
            if kind == "binaural":
                r = list(s.ear(measured, 0.0, ear, *window)[:SAMPLES])
            else:
                r = _transaural(s, measured, ear, kind, window)
            r += [0.0] * (SAMPLES - len(r))
            if rounded:
                r = [_rounded(v) for v in r]
            if i == POINTS - 1 and ear > 0:
                r = r[:SAMPLES - trim]
            irs.append((POINTIR, _ir(r), []))
        points.append((POINT, b"", _siblings(irs)))
    children = _siblings([(CHANMAP, struct.pack("<II", 0, 1), []),
                          (INFO, _info(texts or TEXTS), []),
                          (LEVELSET, struct.pack("<f", 0.0), _siblings(points))])
    body = struct.pack("<Q", 0) + SETUP_GUID + struct.pack("<QII", OUTPUT_MASK, RATE, 2)
    length = 16 + len(body) + sum(len(c) for c in children)
    return struct.pack("<IIII", ROOT, 0, length, 56) + body + b"".join(children)


# The plug-in's three 3D bases: the binaural set and two transaural sets (speakers at +-10 and
# +-15 degrees), each cut to the size the plug-in's data table gives it. The texts keep the
# same lengths, so each image is the head base's size less 4 bytes per trimmed sample.
PLUGIN_BASES = {
    "binaural": ("binaural", 151888, "HX-70 binaural base, 72 dirs"),
    "transaural20d": (10, 151840, "HX-70 transaural base, +-10 d"),
    "transaural30d": (15, 151876, "HX-70 transaural base, +-15 d"),
}


# The plug-in's bases use every one of their 256 taps, with a short fade: the measured set's
# shorter window would cut the frontal response's bass by up to 5 dB at 100-160 Hz. Their
# samples are rounded so that the longer responses still pack into the plug-in's tables.
PLUGIN_WINDOW = (SAMPLES, 8)


def plugin_base(name):
    kind, size, title = PLUGIN_BASES[name]
    texts = [title.ljust(len(TEXTS[0]))] + TEXTS[1:]
    full = len(generate(kind, 0, texts, PLUGIN_WINDOW, True))
    trim = (full - size) // 4
    data = generate(kind, trim, texts, PLUGIN_WINDOW, True)
    assert len(data) == size, (name, len(data), size)
    return data
