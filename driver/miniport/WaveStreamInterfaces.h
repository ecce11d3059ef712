// What the wave filter's property handlers ask of a stream: its volume levels and sampling rate
// (IWaveStreamControl) and its 3D and environment properties (IWaveStream3D). The render
// streams answer them; a stream without them answers the handlers' refusals.
#pragma once

#include <portcls.h>

DEFINE_GUIDSTRUCT_HX(IID_IWaveStreamControl, "1A0F1178-D969-4222-A360-D6379339B37D");
DEFINE_GUIDSTRUCT_HX(IID_IWaveStream3D, "1A0F1179-D969-4222-A360-D6379339B37D");

// The private sets of the 3D node: one only acknowledged, one for the environment (id 6 SET is
// the global reverb).
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_HX_AudioAck, "45FFAAA1-6E1B-11D0-BCF2-444553540000");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_HX_Environment, "24A4A6C0-900D-11D1-B9D1-D9D09BDE7E20");

// Verbs of the stream operations.
enum : ULONG { kWaveVerbGet = 1, kWaveVerbSet = 2 };

struct IWaveStreamControl : public IUnknown {
    // Node-0 level (16.16 dB) of a channel (negative: every channel on SET, channel 0 on GET).
    virtual NTSTATUS SetGetVolume(ULONG Verb, LONG Channel, PLONG Value, LONG Multiplier) = 0;
    // The node-3 levels, without multipliers.
    virtual NTSTATUS SetGetVolumeAlt(ULONG Verb, LONG Channel, PLONG Value) = 0;
    virtual NTSTATUS SamplingRate(ULONG Verb, PULONG Value) = 0;
};
typedef IWaveStreamControl* PWAVESTREAMCONTROL;

struct IWaveStream3D : public IUnknown {
    virtual NTSTATUS Use3D(ULONG Verb, PULONG Value) = 0;
    virtual NTSTATUS Buffer3DProperty(PPCPROPERTY_REQUEST Request) = 0;
    virtual NTSTATUS Listener3DProperty(PPCPROPERTY_REQUEST Request) = 0;
    virtual NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST Request) = 0;
    virtual NTSTATUS EnvironmentSupport(PPCPROPERTY_REQUEST Request) = 0;
};
typedef IWaveStream3D* PWAVESTREAM3D;
