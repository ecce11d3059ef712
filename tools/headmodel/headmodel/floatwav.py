"""The render tools' 32-bit float WAV output, read back by the listening checks."""

import struct


def read_channels(path):
    """Every channel of a 32-bit float WAV file, one list of samples each."""
    raw = open(path, "rb").read()
    i, channels = 12, 2
    while i + 8 <= len(raw):
        tag, size = raw[i:i + 4], struct.unpack("<I", raw[i + 4:i + 8])[0]
        if tag == b"fmt ":
            channels = struct.unpack("<H", raw[i + 10:i + 12])[0]
        elif tag == b"data":
            body = raw[i + 8:i + 8 + size]
            values = struct.unpack("<%df" % (len(body) // 4), body)
            return [list(values[c::channels]) for c in range(channels)]
        i += 8 + size + (size & 1)
    raise RuntimeError("no data in " + path)
