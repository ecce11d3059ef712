#!/usr/bin/env python3
"""Writes the plug-in's device list and one ".hsx" tuning file per headset model into
mac/plugin/devices/Resources/Devices (committed; the plug-in bundle installs them).

    python3 tools/mac-plugin-data/make_device_files.py [--check]

Each model gets short optimisation filters (a unit impulse with a gentle, model-specific
low-shelf correction), ten correction-equaliser gains, master and stream gains, gain factors and
the 3D database id. Standard library only; the output is the same on every run."""

import base64
import math
import os
import struct
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "mac/plugin/devices/Resources/Devices")
BUNDLE = "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/Devices/"
VENDOR = 0x2F70
# The simulated headsets of platform/usb that the plug-in accepts (product ids).
MODELS = [("hx70-q1", 0x0701, 0), ("hx70-q2", 0x0702, 0), ("hx70-q3", 0x0703, 1),
          ("hx70-q4", 0x0706, 1), ("hx70-q5", 0x0707, 2), ("hx70-q6", 0x0708, 0),
          ("hx70-q7", 0x0709, 0), ("hx70-q8", 0x070A, 2), ("hx70-q9", 0x070B, 1)]


def fir(index, ear):
    """32 taps: a unit impulse plus a small decaying correction, different per ear."""
    taps = [0.0] * 32
    taps[0] = 1.0
    g = 0.05 + 0.01 * index + (0.005 if ear else 0.0)
    for n in range(1, 32):
        taps[n] = round(g * math.exp(-n / 6.0) * (1 if n % 2 else -1), 6)
    return taps


def array(name, values):
    data = base64.b64encode(struct.pack("<%df" % len(values), *values)).decode("ascii")
    return ("        <%s>\n            <Value>%s</Value>\n        </%s>\n" % (name, data, name))


def scalar(name, value):
    if isinstance(value, bool):
        text = "1" if value else "0"
    elif isinstance(value, int):
        text = str(value)
    else:
        text = ("%g" % value)
    return '        <%s Value="%s" />\n' % (name, text)


def hsx(index, db):
    body = scalar("kHvSet_UseDeviceOptimizationFilter", True)
    body += array("kHvSet_DeviceOptimizationFilterFL", fir(index, 0))
    body += array("kHvSet_DeviceOptimizationFilterFR", fir(index, 1))
    # The input cut is the correction's headroom and the output gives it back, so a model's
    # own gains add up to unity.
    headroom = 1.0 + 0.5 * (index % 3)
    body += scalar("kHvSet_MasterInputGainDB", -headroom)
    body += scalar("kHvSet_MasterOutputGainDB", headroom)
    body += scalar("kHvSet_StreamInputGainDB", 0.0)
    body += scalar("kHvSet_StreamOutputGainDB", 0.0)
    body += scalar("kHvSet_BassBoostGainFactor", 1.0 + 0.1 * (index % 5))
    body += scalar("kHvSet_ClarityVoiceGainFactor", 1.2)
    body += scalar("kHvSet_ReverbGainFactor", 0.9)
    body += scalar("kHvSet_EQOptimizationState", True)
    bands = ["31Hz", "62Hz", "125Hz", "250Hz", "500Hz", "1kHz", "2kHz", "4kHz", "8kHz", "16kHz"]
    for b, band in enumerate(bands):
        gain = round(2.0 * math.cos(0.6 * b + 0.4 * index), 1)
        body += scalar("kHvSet_EQ%sOptimizationGainDB" % band, gain)
    body += scalar("kHvSet_Device3DDatabaseId", db)
    return ('<?xml version="1.0" ?>\n<GenericAPOSettings>\n    <!-- Settings for GenericAPO-->\n'
            "    <Settings>\n" + body + "    </Settings>\n</GenericAPOSettings>\n")


def plist():
    entries = ""
    for name, product, _ in MODELS:
        entries += ("    <key>%s</key>\n    <dict>\n        <key>Vendor</key>\n"
                    "        <integer>%d</integer>\n        <key>Product</key>\n"
                    "        <integer>%d</integer>\n        <key>HsxPath</key>\n"
                    "        <string>%s%s.hsx</string>\n    </dict>\n"
                    % (name, VENDOR, product, BUNDLE, name))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
            "<dict>\n" + entries + "</dict>\n</plist>\n")


def main():
    files = {"deviceList.plist": plist()}
    for i, (name, _, db) in enumerate(MODELS):
        files[name + ".hsx"] = hsx(i, db)
    check = "--check" in sys.argv
    status = 0
    os.makedirs(OUT, exist_ok=True)
    for name, text in sorted(files.items()):
        path = os.path.join(OUT, name)
        if check:
            try:
                same = open(path).read() == text
            except OSError:
                same = False
            status |= 0 if same else 1
            print("%s %s" % ("same" if same else "DIFFERS", name))
        else:
            with open(path, "w") as f:
                f.write(text)
    return status


if __name__ == "__main__":
    sys.exit(main())
