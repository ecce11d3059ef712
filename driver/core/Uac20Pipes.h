// The pipes of the Audio Class 2.0 family. The render pipe is asynchronous: the device reports
// its real sampling rate through an explicit feedback IN endpoint and the pipe sizes its
// packets from that measured rate. In both pipes the rate is set on the function's clock source
// (through its clock control's IUacClock), not on the endpoint, and the pipe can ask the device
// which alternate settings are valid.
#pragma once

#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/core/stream/CyclicStreamPipe.h"

class CAudioHal;

// Asks the streaming interface which alternate settings are valid (0 always is). A setting is
// valid only within the bitmap the reply holds: below 8 x min(bControlSize, 4, bytes - 1).
BOOLEAN Uac20AltSettingValid(IUsbRequest* Usb, ULONG InterfaceNumber, UCHAR AlternateSetting);

// Sets the rate on the clock control with the id (found through the family).
NTSTATUS Uac20SetClockRate(CAudioHal* Family, ULONG ClockControlId, ULONG Rate);
// A configured pipe holds the clock at its rate until it closes; a second stream at another
// rate on the same clock is refused (STATUS_NO_MATCH) rather than moving the first one's clock.
NTSTATUS Uac20HoldClockRate(CAudioHal* Family, ULONG ClockControlId, ULONG Rate, bool* Held);
void Uac20ReleaseClockRate(CAudioHal* Family, ULONG ClockControlId, bool* Held);

class CUac20RenderPipe : public CCyclicRenderPipe {
public:
    static constexpr ULONG kTag = HX_TAG("US20");

    CUac20RenderPipe(ULONG interfaceNumber, ULONG terminalNodeId);
    ~CUac20RenderPipe() override;

    // The clock control of the clock source that drives the interface, and the family whose
    // entity list holds it (not referenced: the family owns the pipe).
    void SetClock(CAudioHal* Family, ULONG ClockControlId) {
        m_pFamily = Family;
        m_ClockControlId = ClockControlId;
    }
    ULONG GetClockControlId() const { return m_ClockControlId; }

    NTSTATUS Configure(StreamClientRecord* Client, PULONG CurrentFrame) override;
    NTSTATUS SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) override;
    NTSTATUS Close() override;
    NTSTATUS AbortPipe() override;
    NTSTATUS Recover() override;
    NTSTATUS Transfer() override;
    NTSTATUS CompleteTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                              TransferRequest* Request) override;
    BOOLEAN IsAltSettingValid(UCHAR AlternateSetting) override;

    NTSTATUS TransferFeedback();
    NTSTATUS CompleteFeedback(PIRP Irp, TransferRequest* Request);
    // Decodes the values of one feedback transfer (Width 4: 16.16 per microframe, 3: 10.14 per
    // frame); only packets that succeeded with exactly Width bytes count.
    void UpdateMeasuredRate(const UCHAR* Values, ULONG ValueBytes,
                            const USBD_ISO_PACKET_DESCRIPTOR* Packets, ULONG Count, ULONG Width);
    // The rate the feedback is measured against (Configure sets both).
    void PrepareFeedback(LONG NominalRate, ULONG PacketsPerFrame) {
        m_NominalRate = NominalRate;
        m_MeasuredRate = NominalRate;
        m_PacketsPerFrame = PacketsPerFrame;
    }

    LONG GetMeasuredRate() const { return m_MeasuredRate; }
    bool HasFeedbackPipe() const { return m_bFeedbackPipe; }
    ULONG FeedbackWidth() const { return m_FeedbackWidth; }

protected:
    LONG PacketRate() const override { return m_MeasuredRate; }
    USBD_PIPE_HANDLE FeedbackPipeHandle() const;
    NTSTATUS ResetPipe(IUsbRequest* Usb, USBD_PIPE_HANDLE Handle);
    static NTSTATUS FeedbackRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

    CAudioHal* m_pFamily = nullptr;
    ULONG m_ClockControlId = 0;
    bool m_bHoldsClock = false;
    volatile LONG m_MeasuredRate = 0;
    UCHAR m_FeedbackPipeIndex = 0;
    bool m_bFeedbackPipe = false;
    ULONG m_FeedbackWidth = 4;
};

class CUac20CapturePipe : public CCyclicStreamPipe {
public:
    static constexpr ULONG kRingTag20 = HX_TAG("US20");

    CUac20CapturePipe(ULONG interfaceNumber, ULONG terminalNodeId)
        : CCyclicStreamPipe(interfaceNumber, terminalNodeId) {
        m_RingTag = kRingTag20;
    }

    void SetClock(CAudioHal* Family, ULONG ClockControlId) {
        m_pFamily = Family;
        m_ClockControlId = ClockControlId;
    }
    ULONG GetClockControlId() const { return m_ClockControlId; }

    NTSTATUS SelectInterface(UCHAR AlternateSetting, StreamClientRecord* Client) override;
    NTSTATUS Close() override;
    BOOLEAN IsAltSettingValid(UCHAR AlternateSetting) override;
    // Copies the packets into the ring and hands exactly this transfer's bytes to the clients.
    void DeliverCapturedData(TransferRequest* Request) override;

protected:
    CAudioHal* m_pFamily = nullptr;
    ULONG m_ClockControlId = 0;
    bool m_bHoldsClock = false;
};
