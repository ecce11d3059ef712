// The capture pipe: PCM from the headset over an isochronous IN endpoint of a USB Audio Class 1
// streaming interface. At least 10 ms of packets are always requested; received packets go
// through a 40 ms ring and reach the clients as whole frames.
#pragma once

#include "driver/core/stream/CyclicControl.h"

class CCyclicStreamPipe : public CCyclicControl {
public:
    static constexpr ULONG kRingTag = HX_TAG("US10");
    static constexpr ULONG kMinimumMsInFlight = 10;

    CCyclicStreamPipe(ULONG interfaceNumber, ULONG terminalNodeId)
        : CCyclicControl(interfaceNumber), m_TerminalNodeId(terminalNodeId) {
        KeInitializeSpinLock(&m_RingLock);
    }

    NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) override;
    NTSTATUS SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) override;
    NTSTATUS Transfer() override;
    NTSTATUS CompleteTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                              TransferRequest* Request) override;

    // Copies the request's packets into the ring (silence for empty ones) and hands the whole
    // frames to the clients.
    virtual void DeliverCapturedData(TransferRequest* Request);

    ULONG GetTerminalNodeId() const { return m_TerminalNodeId; }

protected:
    void DeliverRing();

    ULONG m_TerminalNodeId;
    KSPIN_LOCK m_RingLock = 0;
    ULONG m_Packets = 0;     // per transfer
    ULONG m_SlotBytes = 0;   // B frames
    ULONG m_BlockAlign = 0;  // of the configured format
    ULONG m_SilenceFrames = 0;
    ULONG m_RingTag = kRingTag;
};
