// The capture side of a capture wave filter: the filter's capture pipe client (IPhysCapture,
// IPhysCaptureControl) and what it hands processed segments to (ICaptureSink, the capture
// stream).
#pragma once

#include <portcls.h>

DEFINE_GUIDSTRUCT_HX(IID_IPhysCapture, "CAA7CAF0-A008-4372-9A87-5A60BBD0E89B");
DEFINE_GUIDSTRUCT_HX(IID_IPhysCaptureControl, "DBE792BC-A61B-4AF6-9B82-F2DCBB3DA71C");

// No IID and no unknown slots: the pipe client holds it as a bare pointer for the life of the
// stream's registration.
struct ICaptureSink {
    // One processed segment of device data; DISPATCH_LEVEL, inside the client's service.
    virtual NTSTATUS Write(const void* Data, ULONG Length) = 0;
    // The device format changed; PASSIVE_LEVEL.
    virtual NTSTATUS FormatChange(ICaptureSink* Sink) = 0;

protected:
    ~ICaptureSink() = default;
};

struct IPhysCapture : public IUnknown {
    virtual NTSTATUS Init() = 0;
    virtual NTSTATUS AddDestination(ICaptureSink* Sink,
                                    const WAVEFORMATEXTENSIBLE* DeviceFormat) = 0;
    virtual NTSTATUS RemoveDestination(ICaptureSink* Sink) = 0;
    virtual NTSTATUS NotifyFormatChange(ULONG Value) = 0;
    virtual NTSTATUS PhysCaptureOp8() = 0;  // STATUS_NOT_IMPLEMENTED
};
typedef IPhysCapture* PPHYSCAPTURE;

struct IPhysCaptureControl : public IUnknown {
    virtual NTSTATUS StartDestination(ICaptureSink* Sink) = 0;
    virtual NTSTATUS StopDestination(ICaptureSink* Sink) = 0;
    virtual void Service() = 0;
    virtual NTSTATUS PowerChange(ULONG State) = 0;
};
typedef IPhysCaptureControl* PPHYSCAPTURECONTROL;
