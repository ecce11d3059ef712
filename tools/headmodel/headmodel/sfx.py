"""Head sets and tails of the surround-headphone convolver (made at 46000 Hz, see
`head.BOTH_RATES`: the convolver runs them at 44100 Hz and at an unchanged 48000 Hz).

Layout of every table: for each room type 1..3 and each family of angle codes (24, 29, 34, 39
and 25, 30, 35, 40) four head sets in code order followed by a left-ear and a right-ear tail;
per room type one more head set with two 6144-sample tails for code 31. A head set is ten
responses of 1024 taps, response 2s the source s at the left ear and 2s + 1 at the right ear,
sources 0 left, 1 right, 2 centre, 3 surround left, 4 surround right. The tails continue the
responses from sample 1024 on and are shared by all sources. The convolver doubles its output,
so every response is stored at half its level (and lower, see STORE_SCALE).
"""

from . import emit, head, room

RATE = head.BOTH_RATES
HEAD_TAPS = 1024
PRE_DELAY = 16  # samples before the direct sound (room for the fractional-delay kernel)
# The convolver doubles its output, so responses are stored at half their level, and lowered
# by a further 6.5 dB so that a programme plays as loud as through the other virtualisers.
STORE_SCALE = 0.5 * 10.0 ** (-6.5 / 20.0)

# Room types 1 (small, room 2), 2 (medium, room 1), 3 (large, room 0).
ROOMS = {
    1: room.Room(4.0, 5.0, 2.6, rt60=0.25, reflection=0.70),
    2: room.Room(6.0, 8.0, 3.0, rt60=0.40, reflection=0.75),
    3: room.Room(10.0, 14.0, 4.5, rt60=0.70, reflection=0.80),
}

# Tail lengths: [even family, odd family, code 31].
TAIL_LENGTHS = {1: (3072, 3072, 6144), 2: (3072, 5120, 6144), 3: (7168, 7168, 6144)}

# Angle selector 0..3 of a family: half-angle of the front pair and angle of the surrounds.
LAYOUTS = [(22.0, 100.0), (30.0, 110.0), (40.0, 120.0), (50.0, 130.0)]
CODE31_LAYOUT = (30.0, 110.0)

# Families: speaker distance in metres and direct-to-reverberant ratio of the tail in dB.
FAMILIES = [(1.2, 6.0), (2.4, 0.0)]
CODE31_FAMILY = (2.0, 3.0)


def source_azimuths(layout):
    front, surround = layout
    return [-front, front, 0.0, -surround, surround]


def head_set(room_model, layout, distance):
    responses = []
    for azimuth in source_azimuths(layout):
        for ear in (-1, 1):
            resp = room.early_response(room_model, azimuth, distance, ear, HEAD_TAPS, RATE,
                                       PRE_DELAY, both_rates=True)
            responses.append([STORE_SCALE * v for v in resp])
    return responses


def tails(room_model, length, drr_db, seed):
    level = room.tail_level(room_model.rt60, RATE, drr_db)
    start = HEAD_TAPS - PRE_DELAY
    return [[STORE_SCALE * v for v in tail]
            for tail in room.diffuse_tails(room_model, start, length, RATE, level, seed)]


def room_table(room_type, family):
    """Floats of one table: head sets then the two tails."""
    model = ROOMS[room_type]
    if family < 2:
        distance, drr = FAMILIES[family]
        layouts = LAYOUTS
    else:
        distance, drr = CODE31_FAMILY
        layouts = [CODE31_LAYOUT]
    data = []
    for layout in layouts:
        for resp in head_set(model, layout, distance):
            data.extend(resp)
    for tail in tails(model, TAIL_LENGTHS[room_type][family], drr, 1000 * room_type + 10 * family):
        data.extend(tail)
    return len(layouts), data


def generate():
    names = []
    out = emit.CppFile("headphone/ShpTables.h", "surround-headphone head sets, tails and crosstalk "
                       "cancellers")
    for room_type in (1, 2, 3):
        for family in (0, 1, 2):
            sets, data = room_table(room_type, family)
            name = "kRoom%dFamily%d" % (room_type, family)
            out.float_array(name, data, static=True)
            names.append((name, sets, TAIL_LENGTHS[room_type][family]))
    rows = []
    for room_type in range(3):
        entries = names[room_type * 3:room_type * 3 + 3]
        rows.append("    {" + ", ".join("{%s, %d, %d}" % e for e in entries) + "},")
    out.raw("extern const ShpRoomTable g_ShpRoomTables[3][3] = {\n" + "\n".join(rows) + "\n};\n")
    return out
