// A pair of scripted kernel-streaming filters served by a small WDM driver for the Core Audio
// tests: a render wave filter (a streaming pin, a DAC node, a bridge pin physically connected
// to the topology filter) and a topology filter (the pin from the wave filter, a volume node,
// a headphone bridge pin with a jack), whose topology filter answers the device-feature sets.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <wdm.h>

namespace scripted {

constexpr const char16_t* kHardwareId = u"ROOT\\HXKSPAIR";
constexpr ULONG kWaveStreamPin = 0;
constexpr ULONG kWaveBridgePin = 1;
constexpr ULONG kTopologyFromWavePin = 0;
constexpr ULONG kTopologyHeadphonePin = 1;

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DeviceFeatures, "1B4400F0-9627-4EE7-A593-B37C034EF0DE");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_NodeFeatures, "A210D309-0822-456B-BD3C-2196567CADA7");

// How the feature sets are answered: the scripted pair's own way (the topology filter serves
// both ids of KSPROPSETID_DeviceFeatures), or as the headset driver's builds do: the topology
// serves the version and the pin records, the Windows 8 build's wave filter the filter record,
// and the legacy build's terminal units answer STATUS_NOT_IMPLEMENTED for the pin record
// unless the pin's terminal is a list control that holds one.
enum class FeatureBuild { Scripted, Win8, Legacy };

struct Script {
    std::mutex lock;
    std::atomic<bool> jackConnected{true};
    std::atomic<bool> notReady{false};  // the feature sets answer STATUS_DEVICE_NOT_READY
    std::atomic<bool> unconnected{false};  // no physical connection registered yet
    ULONG version = 0x30000;            // KSPROPSETID_DeviceFeatures id 2
    BYTE record[32] = {};               // the headphone pin's feature record
    FeatureBuild build = FeatureBuild::Scripted;
    bool legacyPinHoldsRecord = false;
    bool hasVersion = true;  // KSPROPSETID_DeviceFeatures id 2 is listed
    bool capture = false;    // a capture pair (microphone) instead; chosen before the device starts
    const char16_t* bridgeName = nullptr;  // the topology bridge pin's name instead of its own
    const GUID* bridgeCategory = nullptr;  // and its category instead of its own
    std::atomic<ULONG> waveRecordRequests{0};
    std::atomic<ULONG> nodeFeatureRequests{0};
    std::atomic<ULONG> lastNodeId{0xFFFFFFFF};
    std::atomic<ULONG> requests{0};  // every KS property request
    LONG volume[2] = {-6 * 65536, -6 * 65536};  // the volume node's channels, 1/65536 dB
    std::atomic<ULONG> volumeSets{0};
    std::u16string topologyLink;     // its KSCATEGORY_AUDIO link
};
Script& State();
void Reset();

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace scripted
