// A pipe's formats and its clients' formats as they arrive from descriptors and from user mode:
// the input lists up to eight 40-byte formats, then gives client records (kind, 40-byte format,
// transfer length). Each client registers (the engine matches its format, which may normalise
// it), opens, starts and has one transfer of exactly its length run through the processing hooks
// with a sink attached, then stops, closes and unregisters. The engine may read only inside the
// 40-byte records and the transfer, and must leave nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/core/stream/CyclicControl.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// Allocations and frees in this harness must use the same tag.
constexpr ULONG kTag = HX_TAG("Fuzz");

// Stands in for the hardware side of the pipe. The overrides only move m_StreamState between 0
// (closed), 1 (configured) and 2 (streaming), so starting and stopping need no device.
class CFuzzPipe final : public CCyclicControl {
public:
    CFuzzPipe() : CCyclicControl(1) {}
    NTSTATUS Configure(StreamClientRecord*, PULONG frame) override {
        InterlockedExchange(&m_StreamState, 1);
        *frame = 7;
        return STATUS_SUCCESS;
    }
    NTSTATUS Close() override {
        InterlockedExchange(&m_StreamState, 0);
        return STATUS_SUCCESS;
    }
    NTSTATUS StartStreaming(ULONG, BOOLEAN) override {
        InterlockedExchange(&m_StreamState, 2);
        return STATUS_SUCCESS;
    }
    NTSTATUS StopStreaming() override {
        // Only a streaming pipe drops back to 1. Without the test, a stop on a closed pipe would
        // make it look configured.
        if (m_StreamState == 2)
            InterlockedExchange(&m_StreamState, 1);
        return STATUS_SUCCESS;
    }
};

// Lives on the caller's stack, so Release only counts and never deletes. The count starts at 1 for
// the owner and must be back there once the pipe is gone.
class CFuzzSink final : public ITerminalEventSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return STATUS_INVALID_PARAMETER; }
    ULONG AddRef() override { return ++m_Refs; }
    ULONG Release() override { return --m_Refs; }
    NTSTATUS Reserved1() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved2() override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStart(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS Flush() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS OnStreamStop() override { return STATUS_SUCCESS; }
    ULONG m_Refs = 1;
};

// The client callback leaves the transfer alone, so accesses to it during processing come from the
// engine.
void Ignore(PVOID, PVOID, PVOID) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    hxfuzz::VerifierScope scope;
    // Declared outside the pipe's block because the pipe may hold a reference to it until its own
    // release.
    CFuzzSink sink;
    {
        auto* pipe = new (NonPagedPool, kTag) CFuzzPipe();
        pipe->NonDelegatingAddRef();
        // The buffers are allocated only after a successful start. If either step fails, control
        // goes straight to the release below, so a half-started pipe is torn down too.
        if (NT_SUCCESS(pipe->Start(input.ConsumeIntegralInRange<ULONG>(0, 1), nullptr)) &&
            NT_SUCCESS(pipe->AllocateTransferBuffers())) {
            pipe->AddTerminalEventSink(&sink);
            const int formats = input.ConsumeIntegralInRange(0, 8);
            for (int i = 0; i < formats; ++i) {
                WAVEFORMATEXTENSIBLE f{};
                // Near the end of the input fewer than 40 bytes may come back. The format was
                // zeroed first, so with 10 bytes left the other 30 stay zero.
                const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof(f));
                if (!bytes.empty())
                    memcpy(&f, bytes.data(), bytes.size());
                // The formats are numbered 1 to 8, never 0.
                pipe->AddFormat(&f, UCHAR(i + 1));
            }
            while (input.remaining_bytes() > 0) {
                const ULONG kind = input.ConsumeIntegralInRange<ULONG>(0, 6);
                const ULONG length = input.ConsumeIntegralInRange<ULONG>(0, 6000);
                // A pool block of exactly one record, so a read past the format leaves the
                // allocation. It is kept until the client has been unregistered.
                auto* record = static_cast<WAVEFORMATEXTENSIBLE*>(
                    ExAllocatePoolWithTag(NonPagedPool, sizeof(WAVEFORMATEXTENSIBLE), kTag));
                const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof(*record));
                memset(record, 0, sizeof(*record));
                if (!bytes.empty())
                    memcpy(record, bytes.data(), bytes.size());
                StreamClientRecord* client = nullptr;
                if (NT_SUCCESS(
                        pipe->RegisterClient(kind, record, 5, 3, Ignore, nullptr, &client))) {
                    ULONG ms = 0, frame = 0;
                    // The client asks to start two frames after the frame that opening it
                    // reported.
                    if (NT_SUCCESS(pipe->OpenClient(client->RegistrationHandle, &ms, &frame)) &&
                        NT_SUCCESS(pipe->StartClient(client->RegistrationHandle, frame + 2, &ms,
                                                     nullptr))) {
                        // A zero length still gets a one-byte block, while the hooks are told 0
                        // and so may not touch even that byte.
                        auto* transfer = static_cast<BYTE*>(
                            ExAllocatePoolWithTag(NonPagedPool, length ? length : 1, kTag));
                        memset(transfer, 0x5A, length ? length : 1);
                        KIRQL old;
                        // The processing hook runs at DISPATCH_LEVEL, where paged memory and
                        // waiting are off limits. The sinks run on the same transfer after the
                        // level is restored.
                        KeRaiseIrql(DISPATCH_LEVEL, &old);
                        pipe->ProcessBuffer(transfer, length);
                        KeLowerIrql(old);
                        pipe->ProcessTerminalSinks(transfer, length);
                        ExFreePoolWithTag(transfer, kTag);
                        pipe->StopClient(client->RegistrationHandle, nullptr);
                    }
                    // Runs even when opening or starting failed, so closing must cope with a
                    // client that never got that far.
                    pipe->CloseClient(client->RegistrationHandle);
                    // A registered client must always be removable, whatever happened in between.
                    // The client record is not used after this.
                    if (!NT_SUCCESS(pipe->UnregisterClient(client->RegistrationHandle)))
                        std::abort();
                }
                ExFreePoolWithTag(record, kTag);
            }
        }
        // Must come before the sink's count is checked, since the pipe may drop its sink reference
        // only here.
        pipe->NonDelegatingRelease();
    }
    if (sink.m_Refs != 1)
        std::abort();
    // Checked last, when the pipe, the records and the transfers have all been given up.
    scope.Check();
    return 0;
}
