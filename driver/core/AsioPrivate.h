// The private ASIO interface of the adapter: one client per open of the interface, identified by
// its file object. After open, the reserved operation and close, one operation per device I/O
// control, each given the request's buffers.
#pragma once

#include <wdm.h>

DEFINE_GUIDSTRUCT_HX(IID_IAsioPrivate, "DB4D55AC-CB0E-4611-8CEB-16E32336876D");

#define HX_ASIO_REQUEST(name)                                                                    \
    virtual NTSTATUS name(PFILE_OBJECT FileObject, PVOID Input, ULONG InputLength, PVOID Output, \
                          ULONG OutputLength, PULONG Returned) = 0

struct IAsioPrivate : public IUnknown {
    virtual NTSTATUS Open(PFILE_OBJECT FileObject) = 0;
    virtual NTSTATUS Unsupported() = 0;  // fails with STATUS_UNSUCCESSFUL
    virtual NTSTATUS Close(PFILE_OBJECT FileObject) = 0;
    HX_ASIO_REQUEST(GetDriverName);
    HX_ASIO_REQUEST(GetChannels);
    HX_ASIO_REQUEST(GetChannelInfo);
    HX_ASIO_REQUEST(SetChangeEvent);
    HX_ASIO_REQUEST(ReleaseChangeEvent);
    HX_ASIO_REQUEST(GetOwnerState);
    HX_ASIO_REQUEST(GetSampleTypes);
    HX_ASIO_REQUEST(GetLatencyTable);
    HX_ASIO_REQUEST(SetSampleType);
    HX_ASIO_REQUEST(SetLatency);
    HX_ASIO_REQUEST(GetLatencies);
    HX_ASIO_REQUEST(GetSampleRate);
    HX_ASIO_REQUEST(CanSampleRate);
    HX_ASIO_REQUEST(SetSampleRate);
    HX_ASIO_REQUEST(GetBufferSize);
    HX_ASIO_REQUEST(CreateBuffers);
    HX_ASIO_REQUEST(DisposeBuffers);
    HX_ASIO_REQUEST(Start);
    HX_ASIO_REQUEST(Stop);
    HX_ASIO_REQUEST(CanIoFormat);
    HX_ASIO_REQUEST(SetIoFormat);
    HX_ASIO_REQUEST(GetIoFormat);
    // A stop that answered STATUS_PENDING (the device is not in D0) hands its IRP over: it is
    // kept until the device is back in D0 and then completed with the stop's status, or
    // completed with STATUS_CANCELLED when it is cancelled, when its file object closes or when
    // the device goes. Completes the IRP itself and answers what the dispatch routine returns.
    virtual NTSTATUS KeepPendingStop(PFILE_OBJECT FileObject, PIRP Irp) = 0;
};
typedef IAsioPrivate* PASIOPRIVATE;

// IRP_MJ_DEVICE_CONTROL on an open of the interface: checks the request's sizes against the
// table of its code, calls the operation and completes the IRP (unless it is kept pending).
NTSTATUS DispatchAsioRequest(IAsioPrivate* Asio, PIRP Irp);

#undef HX_ASIO_REQUEST
