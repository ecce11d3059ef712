// A scripted headset driver for the vendor libraries' tests: one adapter device served through
// the PortCls stand-in by a WaveCyclic miniport ("Wave": speaker and headphone render pins, a
// microphone capture pin, each with its bridge pin) and a topology miniport ("Topology": a
// volume and a mute node on each of the three paths, jacks on the three outer pins). The adapter
// also registers the driver's enumeration interface. Every property handler answers from one
// table of stored values and records each request.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <portcls.h>

#include "platform/contract/EffectSettings.h"

namespace scripteddriver {

constexpr const char16_t* kHardwareId = u"ROOT\\HXVENDTEST";

// Wave filter pins.
constexpr ULONG kSpeakerPin = 0, kSpeakerBridge = 1, kHeadphonePin = 2, kHeadphoneBridge = 3,
                kMicPin = 4, kMicBridge = 5;
// Topology filter pins and nodes.
constexpr ULONG kTopoSpeakerIn = 0, kTopoSpeakerOut = 1, kTopoHeadphoneIn = 2,
                kTopoHeadphoneOut = 3, kTopoMicIn = 4, kTopoMicOut = 5;
constexpr ULONG kSpeakerVolume = 0, kSpeakerMute = 1, kHeadphoneVolume = 2, kHeadphoneMute = 3,
                kMicVolume = 4, kMicMute = 5;
// Device-specific nodes at the jack end of the paths; a unit whose kind
// (KSPROPSETID_DevSpecificKind 1) the script does not store is none the library uses.
constexpr ULONG kHeadphoneLevel = 6, kMicLevel = 7, kSpeakerList = 8;
constexpr ULONG kFilterNode = ULONG(-1);

enum Filter : int { kWave = 0, kTopology = 1 };

using ::KSPROPSETID_EffectSettings;
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificKind, "00A34C4A-26E6-4095-98E9-77FAE2F11FB6");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificList, "ED76304D-B322-4ECB-9B9E-8E13C1465F04");

// One request as a handler saw it.
struct Request {
    int filter = kWave;
    GUID set{};
    ULONG id = 0;
    ULONG node = kFilterNode;
    ULONG verb = 0;
    std::vector<BYTE> instance;  // the bytes after the property header (channel, pin id)
    std::vector<BYTE> value;     // SET: what was given; GET: what was answered
    NTSTATUS status = STATUS_SUCCESS;
};

// Where a stored value lives: filter, set, id, node, and the first ULONG of the instance
// (channel or pin; ULONG(-1) when the request has none).
using Key = std::tuple<int, GUID, ULONG, ULONG, ULONG>;
struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
};

struct Script {
    std::mutex lock;
    std::map<Key, std::vector<BYTE>, KeyLess> values;   // GET answers; SET replaces
    std::map<Key, std::vector<BYTE>, KeyLess> support;  // BASICSUPPORT answers
    std::map<Key, NTSTATUS, KeyLess> failures;          // forced answers of any verb
    // The armed GET of the item-addressed effect nodes: the stored request per node id, and
    // the item values (4 bytes after the item word) per node and item.
    std::map<ULONG, std::vector<BYTE>> armed;
    std::map<std::pair<ULONG, ULONG>, std::vector<BYTE>> items;
    std::vector<Request> requests;
    bool jack[3] = {true, true, true};  // speaker, headphone, microphone
    // Streams: what each render pin consumed (its bytes in order, with the format's channels),
    // and the sine a capture pin produces (amplitude 0: silence).
    std::map<ULONG, std::vector<BYTE>> rendered;
    std::map<ULONG, ULONG> renderedChannels;
    double captureAmplitude = 0.5;
    // Whether a KSPROPSETID_Audio SET raises the control-change event (the real topology
    // miniport raises it only for its device-feature level set).
    bool controlEvents = true;
    // Called (without the script's lock) inside a handler before it answers: lets a test act
    // while a request is in the driver (for example remove the device).
    std::function<void(const Request&)> during;
};
Script& State();
void Reset();

// Helpers for scripts (they take the lock).
void SetValue(int filter, const GUID& set, ULONG id, ULONG node, ULONG instance,
              std::vector<BYTE> bytes);
std::vector<BYTE> Value(int filter, const GUID& set, ULONG id, ULONG node, ULONG instance);
// A stepped range for BASICSUPPORT of a volume node (1/65536 dB).
void SetVolumeRange(ULONG node, LONG minimum, LONG maximum, ULONG step);
std::vector<Request> Requests();
void ClearRequests();
template <typename T>
std::vector<BYTE> Bytes(const T& v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    return std::vector<BYTE>(p, p + sizeof(T));
}

// Raises the topology filter's control-change event for a node (as the hardware changing).
void RaiseControlChange(ULONG node);

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace scripteddriver
