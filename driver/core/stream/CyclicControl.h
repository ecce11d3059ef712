// The base of every isochronous pipe: a stream engine that answers IStreamClient. This part holds
// the client protocol: which client's format the pipe streams, and the notifications that tell
// the clients. The pipe operations it calls (Configure, Close, StartStreaming, StopStreaming)
// belong to the pipe classes.
#pragma once

#include "driver/core/stream/StreamEngine.h"

class CCyclicControl : public CStreamEngine, public IStreamClient {
public:
    static constexpr ULONG kClientTag = HX_TAG("USBS");

    explicit CCyclicControl(ULONG interfaceNumber);
    ~CCyclicControl() override;

    DECLARE_STD_UNKNOWN();

    // IStreamClient; each holds the client mutex for its whole duration (PASSIVE_LEVEL).
    NTSTATUS RegisterClient(ULONG Kind, WAVEFORMATEXTENSIBLE* Format, ULONG MsPerTransfer,
                            ULONG TransfersInFlight, PCALLBACK_FUNCTION Callback, PVOID Context,
                            StreamClientRecord** Record) override;
    NTSTATUS UnregisterClient(PVOID Handle) override;
    NTSTATUS StartClient(PVOID Handle, ULONG StartFrame, PULONG MsPerTransfer,
                         PSTREAMLISTENER Listener) override;
    NTSTATUS StopClient(PVOID Handle, PSTREAMLISTENER Listener) override;
    NTSTATUS OpenClient(PVOID Handle, PULONG MsPerTransfer, PULONG CurrentFrame) override;
    NTSTATUS CloseClient(PVOID Handle) override;

    // Pipe operations of the pipe classes.
    virtual NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
        return STATUS_UNSUCCESSFUL;
    }
    virtual NTSTATUS Close() { return STATUS_NOT_IMPLEMENTED; }
    virtual NTSTATUS StartStreaming(ULONG StartFrame, BOOLEAN UseStartFrames) {
        return STATUS_NOT_IMPLEMENTED;
    }
    virtual NTSTATUS StopStreaming() { return STATUS_NOT_IMPLEMENTED; }

    // Called once right after construction: the engine's Init and the pipe's callback object
    // "\Callback\CyclicControlAddr%p". The USB owner is kept without a reference.
    NTSTATUS Start(ULONG Direction, PUNKNOWN UsbOwner);
    // The format into the engine's lists (and the stereo list with two channels) and the
    // alternate setting that streams it into the pipe's table.
    NTSTATUS AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting);
    // The alternate setting of the first table entry whose 40 bytes equal the format's.
    NTSTATUS FindAltSetting(const WAVEFORMATEXTENSIBLE* Format, PUCHAR AlternateSetting);

    StreamClientRecord* StartedOwner() const { return m_pStartedOwner; }
    StreamClientRecord* OpenedOwner() const { return m_pOpenedOwner; }
    PCALLBACK_OBJECT GetPipeCallbackObject() const { return m_pPipeCallbackObject; }
    LONG GetStreamState() const { return m_StreamState; }

protected:
    // Code 2 for the owner (bit 31 when the pipe has just switched to its format).
    void NotifyFormat(StreamClientRecord* Owner, bool Switched);
    void NotifyClients(StreamNotification* Notification);

    StreamClientRecord* m_pStartedOwner = nullptr;
    StreamClientRecord* m_pOpenedOwner = nullptr;
    PCALLBACK_OBJECT m_pPipeCallbackObject = nullptr;
    PUNKNOWN m_pUsbOwner = nullptr;
    CKernelList* m_pAltSettings = nullptr;

private:
    void FreeClient(StreamClientRecord* Record);
};
