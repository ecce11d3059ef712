// Capture completions as the bus hands them back: the input chooses the pipe's format, packet
// slots and ring, then gives completions whose packet counts, lengths and statuses are the
// bus's word. The delivery may read only its own packet slots, write only its ring, and hand
// the clients whole frames from inside the ring, as many bytes in code 4 as code 1 reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/core/stream/CyclicStreamPipe.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// Drives a capture pipe's DeliverCapturedData with completions built from the input, and aborts
// when what clients are told does not add up. One pipe, one URB block and one packet buffer serve
// a whole input. Each round rewrites the URB and buffer, delivers at DISPATCH_LEVEL, and lets
// Collect add to the totals in SSeen. The pipe must be started, then primed, then given its
// callback before the first delivery.
constexpr ULONG kTag = HX_TAG("Fuzz");

// The capture pipe as Configure would leave it, without a device.
class CFuzzCapturePipe final : public CCyclicStreamPipe {
public:
    CFuzzCapturePipe() : CCyclicStreamPipe(1, 1) {}
    bool Prime(ULONG align, ULONG slotFrames, ULONG packets, ULONG silence, ULONG ringFrames) {
        m_BlockAlign = align;
        m_SamplesPerPacket = slotFrames;
        m_SlotBytes = slotFrames * align;
        m_Packets = packets;
        // Silence never exceeds a slot: 80 asked for with 10-frame slots becomes 10.
        m_SilenceFrames = silence < slotFrames ? silence : slotFrames;
        // A whole number of frames, but possibly less than one slot: 1 ring frame can meet slots
        // of 64.
        m_RingSize = ringFrames * align;
        m_pRingBuffer =
            static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, m_RingSize, kRingTag));
        return m_pRingBuffer != nullptr;
    }
    PUCHAR Ring() const { return m_pRingBuffer; }
    ULONG Size() const { return m_RingSize; }
    ULONG Align() const { return m_BlockAlign; }
};

struct SSeen {
    CFuzzCapturePipe* pipe;
    ULONGLONG pieces = 0;
    ULONGLONG positions = 0;
};

void Collect(PVOID context, PVOID argument, PVOID) {
    auto* seen = static_cast<SSeen*>(context);
    auto* n = static_cast<StreamNotification*>(argument);
    if (n->Code == kStreamNotifyCaptured) {
        auto* piece = static_cast<PUCHAR>(n->Data.Buffer);
        const PUCHAR ring = seen->pipe->Ring();
        // A piece may end exactly at the ring's end. An empty piece aborts too, so a notification
        // has to carry at least one frame.
        if (piece < ring || piece + n->Data.Length > ring + seen->pipe->Size() ||
            n->Data.Length % seen->pipe->Align() != 0 || n->Data.Length == 0)
            std::abort();
        // Volatile keeps the reads from being optimised away, so each byte of the piece is really
        // touched.
        volatile UCHAR sum = 0;
        for (ULONG i = 0; i < n->Data.Length; ++i)
            sum = UCHAR(sum + piece[i]);
        seen->pieces += n->Data.Length;
    } else if (n->Code == kStreamNotifyPosition) {
        seen->positions += n->Position.Bytes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    hxfuzz::VerifierScope scope;
    {
        auto* pipe = new (NonPagedPool, kTag) CFuzzCapturePipe();
        pipe->NonDelegatingAddRef();
        const ULONG align =
            input.ConsumeIntegralInRange<ULONG>(1, 8) * input.ConsumeIntegralInRange<ULONG>(2, 4);
        const ULONG slotFrames = input.ConsumeIntegralInRange<ULONG>(1, 64);
        const ULONG packets = input.ConsumeIntegralInRange<ULONG>(1, 40);
        const ULONG silence = input.ConsumeIntegralInRange<ULONG>(1, 80);
        const ULONG ringFrames = input.ConsumeIntegralInRange<ULONG>(1, 2000);
        if (NT_SUCCESS(pipe->Start(1, nullptr)) &&
            pipe->Prime(align, slotFrames, packets, silence, ringFrames)) {
            SSeen seen{pipe};
            // Collect writes through this pointer, so the registration has to end before `seen`
            // leaves scope.
            PVOID registration = ExRegisterCallback(pipe->GetPipeCallbackObject(), Collect, &seen);
            const ULONG slotBytes = slotFrames * align;
            std::vector<uint8_t> urb(sizeof(_URB_ISOCH_TRANSFER) +
                                     sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packets);
            auto* buffer =
                static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, slotBytes * packets, kTag));
            TransferRequest request{nullptr, reinterpret_cast<PURB>(urb.data()), pipe, 0, buffer,
                                    0};
            // The packet count's range is never a single value, so each round uses up input and
            // the loop ends.
            while (input.remaining_bytes() > 0) {
                memset(urb.data(), 0, urb.size());
                auto& iso = request.Urb->UrbIsochronousTransfer;
                iso.NumberOfPackets = input.ConsumeIntegralInRange<ULONG>(0, packets + 8);
                // The count may exceed the descriptors: with 40 packets it reaches 48, yet only 0
                // to 39 are filled, which keeps these writes inside the URB block.
                for (ULONG i = 0; i < packets && i < iso.NumberOfPackets; ++i) {
                    iso.IsoPacket[i].Offset = input.ConsumeIntegral<ULONG>();
                    // Far beyond any slot, whose largest size is 64 frames of 32 bytes, 2048 in
                    // all.
                    iso.IsoPacket[i].Length = input.ConsumeIntegralInRange<ULONG>(0, 70000);
                    iso.IsoPacket[i].Status =
                        input.ConsumeBool() ? USBD_STATUS_SUCCESS : input.ConsumeIntegral<LONG>();
                }
                memset(buffer, input.ConsumeIntegral<uint8_t>(), slotBytes * packets);
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                pipe->DeliverCapturedData(&request);
                KeLowerIrql(old);
                // Both totals run over the whole input, so a delivery split into several pieces
                // still matches as long as the sums agree.
                if (seen.pieces != seen.positions)
                    std::abort();
            }
            ExFreePoolWithTag(buffer, kTag);
            if (registration)
                ExUnregisterCallback(registration);
        }
        pipe->NonDelegatingRelease();
    }
    // Checked only after the inner block, once the buffer is freed and the harness's pipe
    // reference dropped.
    scope.Check();
    return 0;
}
