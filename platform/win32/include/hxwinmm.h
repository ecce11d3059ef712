// The simulated computer's audio mixers, for hosts and tests: the devices whose lines and
// controls winmm's mixer calls show, the values a device changes by itself (each posts
// MM_MIXM_CONTROL_CHANGE to the open mixers' callback windows), and a hook that sees the values
// programs set. Programs never call these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

struct HxMixerControl {
    DWORD type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    std::u16string shortName, name;
    LONG minimum = 0, maximum = 65535;
    DWORD steps = 0;           // 0: maximum - minimum
    bool uniform = false;      // one value for every channel
    std::vector<LONG> values;  // per channel (one when uniform); zeros when empty
};

struct HxMixerLine {
    DWORD componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    std::u16string shortName, name;
    DWORD channels = 2;
    DWORD targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
    std::vector<HxMixerControl> controls;
    std::vector<HxMixerLine> sources;  // of a destination line
};

struct HxMixerDevice {
    std::u16string name;  // szPname, at most 31 characters shown
    WORD mid = 1, pid = 1;
    MMVERSION version = 0x0100;
    std::vector<HxMixerLine> destinations;
    // The device interface (KSCATEGORY_AUDIO) the mixer stands for; its removal takes the mixer
    // away. May be empty.
    std::u16string interfaceLink;
};

// Adds a device (its mixer id is its place among the present ones); answers a cookie, 0 when the
// description has no destination.
ULONG HxMixerAddDevice(const HxMixerDevice& device);
void HxMixerRemoveDevice(ULONG cookie);
// Control ids run from 1 in the order of the destinations, each followed by its sources.
// The device changed values by itself: MM_MIXM_CONTROL_CHANGE to every open mixer of it.
bool HxMixerSetValues(ULONG cookie, DWORD controlId, const std::vector<LONG>& values);
std::vector<LONG> HxMixerValues(ULONG cookie, DWORD controlId);
// A line's state changed: MM_MIXM_LINE_CHANGE to every open mixer of the device.
void HxMixerLineChanged(ULONG cookie, DWORD lineId);
// Sees each program's mixerSetControlDetails before it is stored; false refuses it
// (MMSYSERR_ERROR).
typedef std::function<bool(ULONG cookie, DWORD controlId, const std::vector<LONG>& values)>
    HxMixerSetHook;
void HxMixerSetHookFunction(HxMixerSetHook hook);
// Forgets every device, open mixer and the hook.
void HxResetMixers();
