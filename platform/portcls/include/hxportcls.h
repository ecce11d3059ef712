// PortCls's own controls for hosts and tests (driver code never calls these), the user side of
// kernel streaming (KsCreatePin and a KS control helper over a handle of the user-mode boundary)
// and the audio engine stand-in.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <portcls.h>

// The version IPortClsVersion reports (kVersion... values); 14 by default.
void HxPcSetVersion(DWORD version);

// What PcForwardContentToDeviceObject was last given (the stand-in's lower devices keep no
// content ids, so the forward is recorded for tests).
struct HxPcForwardedContent {
    ULONG ContentId;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PVOID Context;
    ULONG Count;  // forwards so far
};
HxPcForwardedContent HxPcLastForwardedContent();

// --- The user side of kernel streaming --------------------------------------------------------
// Creates a pin on an open filter: Connect is followed in memory by its KSDATAFORMAT (FormatSize
// bytes). The status of the create (the Win32 layer turns it into an error code).
NTSTATUS KsCreatePin(HXPROCESS Process, HANDLE FilterHandle, const KSPIN_CONNECT* Connect,
                     ACCESS_MASK DesiredAccess, PHANDLE ConnectionHandle);

// The IKsControl calls over a handle of a filter or pin (not owned).
class CHxKsControl {
public:
    CHxKsControl(HXPROCESS process, HANDLE handle) : m_Process(process), m_Handle(handle) {}
    NTSTATUS KsProperty(const KSPROPERTY* Property, ULONG PropertyLength, PVOID PropertyData,
                        ULONG DataLength, ULONG* BytesReturned);
    // A null Event disables the event whose KSEVENTDATA is EventData.
    NTSTATUS KsEvent(const KSEVENT* Event, ULONG EventLength, PVOID EventData, ULONG DataLength,
                     ULONG* BytesReturned);
    HANDLE Handle() const { return m_Handle; }

private:
    HXPROCESS m_Process;
    HANDLE m_Handle;
};

// --- The audio engine ---------------------------------------------------------------------
// Where render data comes from and capture data goes.
struct HxAudioSource {
    virtual ~HxAudioSource() = default;
    virtual void Read(BYTE* data, ULONG bytes) = 0;
};
struct HxAudioSink {
    virtual ~HxAudioSink() = default;
    virtual void Write(const BYTE* data, ULONG bytes) = 0;
};

// A sine of 16-bit samples on every channel.
class HxSineSource final : public HxAudioSource {
public:
    HxSineSource(double frequency, double amplitude, ULONG rate, ULONG channels)
        : m_Frequency(frequency), m_Amplitude(amplitude), m_Rate(rate), m_Channels(channels) {}
    void Read(BYTE* data, ULONG bytes) override;
    std::vector<BYTE> Written;  // every byte handed out, in order

private:
    double m_Frequency, m_Amplitude;
    ULONG m_Rate, m_Channels;
    ULONGLONG m_Frame = 0;
};

// Collects what it is given.
class HxMemorySink final : public HxAudioSink {
public:
    void Write(const BYTE* data, ULONG bytes) override {
        Data.insert(Data.end(), data, data + bytes);
    }
    std::vector<BYTE> Data;
};

struct HxAudioEngineConfig {
    std::u16string FilterLink;             // the wave filter's interface link
    bool Capture = false;                  // capture (a pin whose data flows out) or render
    ULONG PinId = ULONG(-1);               // -1: the first sink pin of that direction
    // null: agreed by KSPROPERTY_PIN_DATAINTERSECTION; an extensible record (cbSize 22) is
    // passed whole, and the data format's subformat follows the record
    const WAVEFORMATEX* Format = nullptr;
    ULONG PeriodMs = 10;
    ULONG Requests = 3;  // stream requests kept in flight
};

// The part of the audio service that drivers meet: opens the filter, finds the pin, agrees a
// format, creates and runs the pin and moves one period of data per request, in test time
// (RunFor: each period's work runs once the clock has passed it) or in real time (its own
// thread). It stops by itself once its requests fail (the device went away).
class CHxAudioEngine {
public:
    CHxAudioEngine(HXPROCESS process, HxAudioSource* source, HxAudioSink* sink)
        : m_Process(process), m_Source(source), m_Sink(sink) {}
    ~CHxAudioEngine();

    NTSTATUS Open(const HxAudioEngineConfig& config);
    NTSTATUS Start();  // PAUSE, the first requests queued, RUN
    // Test time: advances the manual clock by whole periods, doing each period's work.
    void RunFor(ULONG milliseconds);
    // One period's work without moving the clock: several engines on one manual clock.
    void Tick() { Period(); }
    // Start, then a thread does the period work every period of the computer's clock.
    NTSTATUS StartRealTime();
    void Stop();               // STOP, every request back
    void Close();              // handles closed

    const WAVEFORMATEX& Format() const { return m_Format; }
    ULONG PeriodBytes() const { return m_PeriodBytes; }
    // KSPROPERTY_AUDIO_POSITION as read after each period.
    std::vector<KSAUDIO_POSITION> Positions() const;
    bool DeviceGone() const { return m_bGone; }
    NTSTATUS LastError() const { return m_LastError; }
    HANDLE FilterHandle() const { return m_hFilter; }
    HANDLE PinHandle() const { return m_hPin; }

private:
    struct Slot;
    void Period();
    NTSTATUS Submit(Slot& slot);
    NTSTATUS SetState(KSSTATE state);

    HXPROCESS m_Process;
    HxAudioSource* m_Source;
    HxAudioSink* m_Sink;
    HxAudioEngineConfig m_Config;
    HANDLE m_hFilter = nullptr;
    HANDLE m_hPin = nullptr;
    HANDLE m_hWake = nullptr;  // ends the real-time thread's wait for its next period
    WAVEFORMATEX m_Format{};
    ULONG m_PeriodBytes = 0;
    std::vector<Slot*> m_Slots;
    mutable std::mutex m_Lock;
    std::vector<KSAUDIO_POSITION> m_Positions;
    bool m_bRunning = false;
    volatile bool m_bGone = false;
    volatile bool m_bStopThread = false;
    NTSTATUS m_LastError = STATUS_SUCCESS;
    std::thread m_Thread;
};
