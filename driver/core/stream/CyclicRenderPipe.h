// The render pipes: PCM from the system to the headset over an isochronous OUT endpoint of a USB
// Audio Class 1 streaming interface. Packet sizes follow the nominal rate exactly over time
// through a fractional accumulator; every completion builds and submits the next transfer.
#pragma once

#include "driver/core/stream/CyclicControl.h"

class CCyclicRenderPipe : public CCyclicControl {
public:
    CCyclicRenderPipe(ULONG interfaceNumber, ULONG terminalNodeId)
        : CCyclicControl(interfaceNumber), m_TerminalNodeId(terminalNodeId) {}

    NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) override;
    NTSTATUS SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) override;
    NTSTATUS Restart() override;
    NTSTATUS Transfer() override;
    NTSTATUS CompleteTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                              TransferRequest* Request) override;

    ULONG GetTerminalNodeId() const { return m_TerminalNodeId; }

protected:
    // Runs after the owner's data and the engine's hooks are in the buffer; a pipe class may
    // change the transfer's packets and length there.
    virtual void AfterProcessing(TransferRequest* Request, PURB Urb, ULONG Packets) {}
    // The byte count code 1 reports for a transfer, in the owner's format.
    virtual ULONG PositionBytes(const TransferRequest* Request) const { return Request->Length; }
    // The samples per second the packet sizes follow (a pipe with feedback measures its own).
    virtual LONG PacketRate() const { return m_NominalRate; }

    ULONG m_TerminalNodeId;
    LONG m_NominalRate = 0;
    LONG m_Accumulator = 0;
    ULONG m_UrbBytes = 0;
    ULONG m_BufferBytes = 0;
};

// The headphone family's render pipe: the peak limiter over the processed signal, and only the
// first two channels of every frame go to the device.
class CHeadphoneRenderPipe : public CCyclicRenderPipe {
public:
    using CCyclicRenderPipe::CCyclicRenderPipe;

protected:
    void AfterProcessing(TransferRequest* Request, PURB Urb, ULONG Packets) override;
    ULONG PositionBytes(const TransferRequest* Request) const override;
};
