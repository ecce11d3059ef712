// The GPIO family's configuration rewrite: the chip's one configuration describes every input,
// mix path and channel count it can offer; the feature switches decide what a product exposes,
// and the rewrite drops the rest and rebuilds the mixer and the record selector for what stays.
#pragma once

#include <wdm.h>

// The fourteen switches, in the order the family object keeps them.
enum EGpioSwitch : ULONG {
    GpioDisableMicInTerminal,
    GpioDisableLineInTerminal,
    GpioDisableSpdifInTerminal,
    GpioDisableMicInAAUnit,
    GpioDisableLineInAAUnit,
    GpioDisableMicInRecUnit,
    GpioDisableLineInRecUnit,
    GpioDisableStereoMixRecUnit,
    GpioSupportHPOut,
    GpioSupportSpdifOut,
    GpioDisable2ChOutSupported,
    GpioDisable4ChOutSupported,
    GpioDisable6ChOutSupported,
    GpioDisable8ChOutSupported,
    GpioSwitchCount,
};

struct SGpioSwitchName {
    EGpioSwitch Switch;
    PCWSTR Name;
    UCHAR Default;
};
// The switches in the order they are read from "Settings", with their defaults.
extern const SGpioSwitchName g_GpioSwitchReadOrder[GpioSwitchCount];

constexpr ULONG kGpioLayoutLength = 509;

// Whether the configuration (Length bytes held) is the family's fixed layout: at least 509
// bytes by wTotalLength and by the bytes held, and every block of the layout of the expected
// descriptor type, subtype and length at its offset.
bool IsGpioLayout(const UCHAR* Configuration, ULONG Length);

// Turns on the switches that others imply (an input terminal off drops its units and the
// stereo mix; either playback-mix unit off drops the stereo mix).
void DeriveGpioSwitches(UCHAR Switches[GpioSwitchCount]);

// Writes the rewritten configuration of the layout into Out (OutCapacity bytes, at least the
// layout's length) and its length into *OutLength. Switches are taken as derived already.
// STATUS_UNSUCCESSFUL for a configuration that is not the layout or an output buffer too small;
// nothing is written then.
NTSTATUS RewriteGpioConfiguration(const UCHAR* Configuration, ULONG Length,
                                  const UCHAR Switches[GpioSwitchCount], PUCHAR Out,
                                  ULONG OutCapacity, PULONG OutLength);
