#!/usr/bin/env python3
"""Generates the virtualisers' tables from the head model into the repository.

    python3 tools/headmodel/generate.py            # writes every table
    python3 tools/headmodel/generate.py --check    # compares instead; exit 1 when any differs
    python3 tools/headmodel/generate.py --out DIR  # writes below DIR instead of the repository

Standard library and libmysofa (the measured head); the output is the same on every run.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # nothing but the tables lands in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from headmodel import crosstalk, dhfilters, dhv2, loudness, sfx, sofa, spherical3d, vsurround  # noqa: E402

VIRTUALIZERS = "driver/fx/virtualizers"


def shp_tables():
    out = sfx.generate()
    crosstalk.add_to(out)
    return out.text()


# name -> (path relative to the repository root, function returning the file's text)
TARGETS = {
    "shp": (VIRTUALIZERS + "/headphone/ShpTables.cpp", shp_tables),
    "shp-reference": (VIRTUALIZERS + "/tests/HeadModelReference.h",
                      lambda: crosstalk.reference().text()),
    "dhv2": (VIRTUALIZERS + "/headphone/HeadphoneRoomPresets.cpp", lambda: dhv2.generate().text()),
    "smartvolume": (VIRTUALIZERS + "/stages/SmartVolumeTables.cpp", lambda: loudness.generate().text()),
    "vsurround": (VIRTUALIZERS + "/surround/VirtualSurroundTables.cpp",
                  lambda: vsurround.generate().text()),
    # The filter data file (bytes, not text).
    "filterdata": ("driver/fx/data/QviFltr.dll", dhfilters.generate),
    # The Mac engine's spherical 3D base of its tests and tools (bytes).
    "spherical3d": ("mac/engine/spatial/data/HeadBase72.bin", spherical3d.generate),
    # The plug-in's packed 3D bases, before packing (bytes).
    "plugin3d-binaural": ("tools/mac-plugin-data/Binaural.bin",
                          lambda: spherical3d.plugin_base("binaural")),
    "plugin3d-transaural20d": ("tools/mac-plugin-data/Transaural20d.bin",
                               lambda: spherical3d.plugin_base("transaural20d")),
    "plugin3d-transaural30d": ("tools/mac-plugin-data/Transaural30d.bin",
                               lambda: spherical3d.plugin_base("transaural30d")),
}


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("targets", nargs="*", help="tables to make (default: all): " +
                        ", ".join(TARGETS))
    parser.add_argument("--out", default=root, help="root to write below")
    parser.add_argument("--check", action="store_true", help="compare with the files there")
    args = parser.parse_args()
    names = args.targets or list(TARGETS)
    status = 0
    for name in names:
        if name not in TARGETS:
            parser.error("unknown table %s" % name)
        rel, make = TARGETS[name]
        try:
            text = make()
        except sofa.MissingSet as e:
            print("generate.py: %s" % e, file=sys.stderr)
            return 2
        data = text if isinstance(text, bytes) else text.encode("utf-8")
        path = os.path.join(args.out, rel)
        if args.check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            print("%s %s" % ("same" if same else "DIFFERS", rel))
            status |= 0 if same else 1
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            print("wrote %s (%d bytes)" % (rel, len(data)))
    return status


if __name__ == "__main__":
    sys.exit(main())
