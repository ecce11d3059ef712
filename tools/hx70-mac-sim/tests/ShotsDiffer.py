"""Whether two window screenshots differ at any of the given points.

    python3 ShotsDiffer.py A.png B.png X,Y [X,Y...]

Points are in the window's coordinates (origin bottom left, y up, as the test channel's frames
are). Exit status 0 when some point's colour differs, 1 when all are alike, 2 on a bad file.
Only 8-bit, non-interlaced RGB and RGBA files are read (what the screenshots are).
"""
import struct
import sys
import zlib


def rows(path, last_row):
    """The file's width and its unfiltered rows 0..last_row (top first), and bytes per pixel."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG file" % path)
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("%s: only 8-bit RGB or RGBA without interlace is read" % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    out, prior = [], bytearray(stride)
    for r in range(min(last_row + 1, height)):
        start = r * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                c = prior[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(line)
        prior = line
    return width, height, bpp, out


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    points = [tuple(int(float(v)) for v in p.split(",")) for p in argv[3:]]
    try:
        # The heights are read first: the rows needed run down to the lowest point.
        shots = []
        for path in argv[1:3]:
            height = struct.unpack(">I", open(path, "rb").read()[20:24])[0]
            last = max(height - 1 - y for _, y in points)
            shots.append(rows(path, last))
    except (OSError, ValueError, struct.error, zlib.error) as e:
        print(e, file=sys.stderr)
        return 2
    for x, y in points:
        colours = []
        for width, height, bpp, lines in shots:
            r = height - 1 - y
            if not (0 <= x < width and 0 <= r < len(lines)):
                print("the point %d,%d lies outside the window" % (x, y), file=sys.stderr)
                return 2
            colours.append(bytes(lines[r][x * bpp:x * bpp + 3]))
        if colours[0] != colours[1]:
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
