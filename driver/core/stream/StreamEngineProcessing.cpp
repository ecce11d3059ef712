// The processing hooks: the terminal sinks and the clients' listeners over every buffer, in
// chunks of at most 512 frames, in planar float for PCM.
#include <xmmintrin.h>

#include "driver/core/pcm/PlanarFloatConversion.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/core/stream/PcmPlanes.h"

namespace {

// Runs audio buffers through the terminal sinks and the listeners. ProcessBuffer and
// ProcessTerminalSinks check the format and length, then let RunChunks cut the buffer; PCM chunks
// are turned into float planes, handed to the hooks and written back, while other formats go to
// the sinks as they are. The hooks of a chunk share the planes in m_pChannels, so each one sees
// what the one before it left there. The Notify methods skip the conversion and pass the caller's
// buffer straight to one listener list.
constexpr unsigned kMxcsrFlushToZero = 0x8000;
constexpr unsigned kMxcsrRounding = 0x6000;  // 00: round to nearest

// Flush-to-zero and round-to-nearest for the float work; the caller's word comes back after.
class CFloatControlScope {
public:
    CFloatControlScope() : m_Saved(_mm_getcsr()) {
        // Clears the two rounding bits and sets flush-to-zero, leaving the exception masks alone:
        // a saved word of 0x1F80 becomes 0x9F80.
        _mm_setcsr((m_Saved & ~kMxcsrRounding) | kMxcsrFlushToZero);
    }
    ~CFloatControlScope() { _mm_setcsr(m_Saved); }
    // Not copyable, because a second destructor would write the saved word back at the wrong time.
    CFloatControlScope(const CFloatControlScope&) = delete;
    CFloatControlScope& operator=(const CFloatControlScope&) = delete;

private:
    unsigned m_Saved;
};

bool ListEmpty(const CKernelList* list) {
    return !list || list->IsEmpty();
}

}  // namespace

// Guards the arithmetic that follows: a zero block alignment would divide by zero in the entry
// check, and more than 8 channels would overrun m_pChannels.
bool CStreamEngine::FormatUsable() const {
    const WAVEFORMATEX& f = m_CurrentWaveFormat.Format;
    if (f.nBlockAlign == 0 || f.nChannels == 0 || f.nChannels > kMaxChannels)
        return false;
    // PCM is converted as packed samples: a frame must be exactly its channels' samples.
    if (EffectiveTag(m_CurrentWaveFormat) == WAVE_FORMAT_PCM)
        return f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
    return true;
}

// The common entry check; frames on success.
#define HX_STREAM_ENTRY_CHECK(length, frames)                                               \
    do {                                                                                    \
        if (!FormatUsable())                                                                \
            return STATUS_UNSUCCESSFUL;                                                     \
        const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;                         \
        if ((length) % align != 0) {                                                        \
            DbgPrint("0 != lBufSize(%d) Div m_CurrentWaveFormat.Format.nBlockAlign(%d) \n", \
                     static_cast<int>(length), static_cast<int>(align));                    \
            return STATUS_UNSUCCESSFUL;                                                     \
        }                                                                                   \
        (frames) = (length) / align;                                                        \
    } while (0)

// Works in place on interleaved data. A failing hook ends the run at once; the chunks before it
// have already been written back with their changes. Expects a format that passed FormatUsable and
// a frame count derived from it.
NTSTATUS CStreamEngine::RunChunks(PUCHAR Buffer, ULONG Frames, bool sinksOnly) {
    const USHORT tag = EffectiveTag(m_CurrentWaveFormat);
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    // One missing allocation makes the whole set unusable. That matters for PCM alone, as other
    // formats need no planes.
    bool buffers = m_pScratch != nullptr;
    for (float* channel : m_pChannels)
        buffers = buffers && channel != nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG done = 0; done < Frames;) {
        // The planes hold 512 frames, so 1200 frames run as 512, 512 and 176.
        const ULONG n = Frames - done < kChunkFrames ? Frames - done : kChunkFrames;
        // Widened before the multiplication so that the byte offset is not cut to 32 bits on
        // 64-bit builds.
        PUCHAR chunk = Buffer + static_cast<SIZE_T>(done) * align;
        if (tag == WAVE_FORMAT_PCM) {
            if (!buffers)
                return STATUS_INSUFFICIENT_RESOURCES;
#if defined(HX_WIN8)
            SplitPcmIntoPlanes(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
#else
            ConvertPcmToPlanarFloat(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
#endif
            // The order is fixed: sinks, then same-direction listeners, then cross-direction ones,
            // all on the same planes. A failure in one stage skips the later ones.
            if (!ListEmpty(m_pTerminalSinks))
                status = RunTerminalSinks(chunk, n, WAVE_FORMAT_PCM);
            if (!sinksOnly && NT_SUCCESS(status) && !ListEmpty(m_pSameDirectionListeners))
                status = RunSameDirectionListeners(n);
            if (!sinksOnly && NT_SUCCESS(status) && !ListEmpty(m_pCrossDirectionListeners))
                status = RunCrossDirectionListeners(n);
            if (!NT_SUCCESS(status))
                return status;  // the chunk keeps what it held
            ConvertPlanarFloatToPcm(chunk, m_pChannels, m_pScratch, n, &m_CurrentWaveFormat);
        } else {
            // Listeners are not run here, because they are given the planes, which are filled for
            // PCM only.
            status = RunTerminalSinks(chunk, n, tag);
            if (!NT_SUCCESS(status))
                return status;
        }
        done += n;
    }
    return status;
}

// Holds the spin lock over the whole run, so the lists cannot change under the walk. Sinks and
// listeners therefore run at DISPATCH_LEVEL: they must not wait, and must not call an engine
// method that takes this lock, which would deadlock.
NTSTATUS CStreamEngine::ProcessBuffer(PVOID Buffer, ULONG Length) {
    ULONG frames = 0;
    // Returns from the method itself on failure, so it has to come before the lock is taken. With
    // 4-byte frames, 1920 bytes give 480 frames and 1922 bytes are refused.
    HX_STREAM_ENTRY_CHECK(Length, frames);
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    NTSTATUS status = STATUS_SUCCESS;
    if (frames != 0 && Buffer &&
        !(ListEmpty(m_pTerminalSinks) && ListEmpty(m_pSameDirectionListeners) &&
          ListEmpty(m_pCrossDirectionListeners))) {
        // The inner block ends this scope before the lock is released, so the caller's float
        // control word is back before the IRQL drops.
        CFloatControlScope floats;
        status = RunChunks(static_cast<PUCHAR>(Buffer), frames, false);
    }
    KeReleaseSpinLock(&m_Lock, old);
    return status;
}

// Runs the same chunk loop without the listeners. PCM still goes to float planes and back.
NTSTATUS CStreamEngine::ProcessTerminalSinks(PVOID Buffer, ULONG Length) {
    ULONG frames = 0;
    HX_STREAM_ENTRY_CHECK(Length, frames);
    if (frames == 0 || !Buffer || ListEmpty(m_pTerminalSinks))
        return STATUS_SUCCESS;
    CFloatControlScope floats;
    return RunChunks(static_cast<PUCHAR>(Buffer), frames, true);
}

// Takes no lock, since ProcessBuffer calls it with the lock already held. For PCM, Buffer is
// ignored and the planes must already hold the Frames to process.
NTSTATUS CStreamEngine::RunTerminalSinks(PVOID Buffer, ULONG Frames, USHORT FormatTag) {
    if (!m_pTerminalSinks)
        return STATUS_SUCCESS;
    PVOID buffers = FormatTag == WAVE_FORMAT_PCM ? static_cast<PVOID>(m_pChannels) : Buffer;
    for (CKernelList::Node* pos = m_pTerminalSinks->GetHeadPosition(); pos; pos = pos->pNext) {
        const NTSTATUS status = static_cast<PTERMINALEVENTSINK>(pos->pData)
                                    ->Process(&m_CurrentWaveFormat, buffers, Frames);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Hands each listener the planes as the sinks and earlier listeners left them, and stops at the
// first failure. Like RunTerminalSinks, it leaves locking to its caller.
NTSTATUS CStreamEngine::RunListeners(CKernelList* List, ULONG Frames, bool same) {
    if (!List)
        return STATUS_SUCCESS;
    for (CKernelList::Node* pos = List->GetHeadPosition(); pos; pos = pos->pNext) {
        auto* listener = static_cast<PSTREAMLISTENER>(pos->pData);
        const NTSTATUS status =
            same ? listener->ProcessSameDirection(&m_CurrentWaveFormat, m_pChannels, Frames)
                 : listener->ProcessCrossDirection(&m_CurrentWaveFormat, m_pChannels, Frames);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::RunSameDirectionListeners(ULONG Frames) {
    return RunListeners(m_pSameDirectionListeners, Frames, true);
}

NTSTATUS CStreamEngine::RunCrossDirectionListeners(ULONG Frames) {
    return RunListeners(m_pCrossDirectionListeners, Frames, false);
}

// Passes Buffer on unchanged and in one piece, with no chunking and no write-back. The frame count
// comes from Length and the current block alignment. Formats other than PCM succeed without
// reaching a listener.
NTSTATUS CStreamEngine::NotifyListeners(CKernelList* List, PVOID Buffer, ULONG Length, bool same) {
    ULONG frames = 0;
    HX_STREAM_ENTRY_CHECK(Length, frames);
    if (ListEmpty(List) || EffectiveTag(m_CurrentWaveFormat) != WAVE_FORMAT_PCM)
        return STATUS_SUCCESS;
    CFloatControlScope floats;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    NTSTATUS status = STATUS_SUCCESS;
    // The status test in the loop condition leads a failure out through the unlock below instead
    // of returning with the lock held.
    for (CKernelList::Node* pos = List->GetHeadPosition(); pos && NT_SUCCESS(status);
         pos = pos->pNext) {
        auto* listener = static_cast<PSTREAMLISTENER>(pos->pData);
        status = same ? listener->ProcessSameDirection(&m_CurrentWaveFormat, Buffer, frames)
                      : listener->ProcessCrossDirection(&m_CurrentWaveFormat, Buffer, frames);
    }
    KeReleaseSpinLock(&m_Lock, old);
    return status;
}

NTSTATUS CStreamEngine::NotifySameDirectionListeners(PVOID Buffer, ULONG Length) {
    return NotifyListeners(m_pSameDirectionListeners, Buffer, Length, true);
}

NTSTATUS CStreamEngine::NotifyCrossDirectionListeners(PVOID Buffer, ULONG Length) {
    return NotifyListeners(m_pCrossDirectionListeners, Buffer, Length, false);
}

#undef HX_STREAM_ENTRY_CHECK
