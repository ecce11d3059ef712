// A small adapter driver built on PortCls for the tests and the fuzz target: one topology
// subdevice ("Topology": a volume node with a property and a control-change event) and one
// WaveCyclic subdevice ("Wave": a render pin and a capture pin, each with a bridge pin). Its
// streams consume (render) or fill (capture, a counting byte pattern) their cyclic buffer on a
// 2 ms timer and notify the port, and record what they took.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <portcls.h>

namespace testdriver {

constexpr ULONG kRenderPin = 0;
constexpr ULONG kRenderBridgePin = 1;
constexpr ULONG kCapturePin = 2;
constexpr ULONG kCaptureBridgePin = 3;
constexpr ULONG kTopologyBridgePin = 0;  // from the wave filter
constexpr ULONG kTopologyLinePin = 1;
constexpr ULONG kVolumeNode = 0;
constexpr ULONG kRate = 48000;
constexpr ULONG kChannels = 2;
constexpr ULONG kBlockAlign = 4;
constexpr ULONG kBufferBytes = kRate * kBlockAlign / 20;      // 50 ms
constexpr ULONG kTickBytes = kRate * kBlockAlign * 2 / 1000;  // one 2 ms timer tick

// What the tests look at; reset by Reset().
struct Record {
    std::mutex Lock;
    std::vector<uint8_t> Rendered;                 // bytes the render stream consumed, in order
    std::condition_variable Ticked;                // after each tick of a stream's timer
    ULONG CaptureCounter = 0;                      // the next byte of the capture pattern
    DWORD VersionSeen = 0;                         // IPortClsVersion as StartDevice saw it
    std::vector<DEVICE_POWER_STATE> AdapterPower;  // PowerChangeState calls
    std::vector<DEVICE_POWER_STATE> WavePower;     // IPowerNotify of the wave miniport
    std::vector<DEVICE_POWER_STATE> TopologyPower;
    ULONG QueryPowerCalls = 0;
    ULONG CapabilityCalls = 0;
    ULONG HandlerCalls = 0;       // every property and event handler call
    std::vector<KSSTATE> States;  // SetState calls of streams
    ULONG ContentId = 0;
    ULONG Streams = 0;            // live streams
    PUNKNOWN WavePort = nullptr;  // while started (not referenced)
    PUNKNOWN TopologyPort = nullptr;
    PPORTEVENTS TopologyEvents = nullptr;  // the topology port's events (not referenced)
    PDEVICE_OBJECT Fdo = nullptr;
    bool UnregisterOnSurpriseRemoval = true;
    bool FailWaveRegistration = false;  // the start fails after the wave port's Init
};
Record& State();
void Reset();

// The driver's entry point, for HxRegisterDriver.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Unregisters the wave subdevice as a driver does when its stream goes away.
NTSTATUS UnregisterWave();

}  // namespace testdriver
