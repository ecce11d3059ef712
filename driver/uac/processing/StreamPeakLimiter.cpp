/*
 * Lowers the gain of one block of audio ahead of a peak in the block after it. Create sets up the
 * object, SetFormat supplies the channel count, and Process repeats one cycle: fill the input half
 * that is not current, let ProcessBlock measure it and render the other half with a gain ramp,
 * play the current output half, then swap. Until a format gives a channel count, Process leaves
 * the buffers as they are. The pipes reach the same methods through the table at the end.
 */
#include "driver/uac/processing/StreamPeakLimiter.h"

#include <ipp.h>

#include <cstring>

#include "driver/core/stream/StreamLimiter.h"

namespace stream_peak_limiter_detail {
constexpr float kMinStep = 1.1920929e-7f;  // 2^-23 of the gain
// A slow rise takes the remaining gap divided by this as its step, worked out anew each block. A
// block therefore closes about 128 / 10240 = 1/80 of the gap, and the rise slows as it nears the
// target.
constexpr float kSlowRelease = 10240.0f;
}  // namespace stream_peak_limiter_detail

// Relies on the buffer pointers being null already, since Allocate takes a non-null pointer for a
// block it has. Make-up gain starts at 0, so without a later SetGain the first block would fade to
// silence.
CStreamPeakLimiter* CStreamPeakLimiter::Init() {
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_CurrentGain[c] = 1.0f;
        m_Target[c] = 1.0f;
        m_MakeUpGain[c] = 0.0f;
        m_FastRelease[c] = 1;
    }
    m_Ceiling = 1.0f;
    m_HistoryPosition = 0;
    m_Allocated = 0;
    return this;
}

ULONG CStreamPeakLimiter::Allocate() {
    if (m_Allocated)
        return 1;
    const SIZE_T bytes = 2 * kBlock * sizeof(float);
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (!m_pInput[c])
            m_pInput[c] =
                static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kBlockTag));
        if (!m_pInput[c])
            return 0;
        if (!m_pOutput[c])
            m_pOutput[c] =
                static_cast<float*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kBlockTag));
        if (!m_pOutput[c])
            return 0;
    }
    // Must precede Reset, which returns at once while this is 0 and would leave the fresh pool
    // memory uncleared.
    m_Allocated = 1;
    Reset();
    return 1;
}

ULONG CStreamPeakLimiter::ChannelCount() const {
    const ULONG n = m_Format.Format.nChannels;
    return n < kMaxChannels ? n : kMaxChannels;
}

void CStreamPeakLimiter::SetFormat(const WAVEFORMATEXTENSIBLE* Format) {
    Reset();
    // Copies the full extensible structure, so a caller holding a plain WAVEFORMATEX must widen it
    // first. Null keeps the old format and just resets.
    if (Format)
        memcpy(&m_Format, Format, sizeof(m_Format));
}

// Drops the audio still in the delay but keeps the gains and the ceiling.
void CStreamPeakLimiter::Reset() {
    if (!m_Allocated)
        return;
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_FastRelease[c] = 1;
        ippsZero_32f(m_pInput[c], int(2 * kBlock));
        ippsZero_32f(m_pOutput[c], int(2 * kBlock));
        ippsZero_32f(m_PeakHistory[c], int(kHistory));
    }
    ippsZero_32f(m_WindowPeak, int(kMaxChannels));
    m_CurrentHalf = 0;
    m_InputPosition = 0;
    m_OutputPosition = 0;
    m_HistoryPosition = 0;
}

void CStreamPeakLimiter::MarkAllDirty() {
    for (ULONG c = 0; c < kMaxChannels; ++c)
        m_FastRelease[c] = 1;
}

void CStreamPeakLimiter::SetGain(float Gain) {
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        m_MakeUpGain[c] = Gain;
        // The running gain jumps here without a ramp; if the result would pass the ceiling,
        // ProcessBlock brings it down over a block.
        m_CurrentGain[c] = Gain;
    }
    MarkAllDirty();
}

void CStreamPeakLimiter::SetLevel(float Ceiling) {
    m_Ceiling = Ceiling;
    MarkAllDirty();
}

float CStreamPeakLimiter::BlockPeak(const float* Block) const {
    float extremes[2] = {0.0f, 0.0f};
    ippsMin_32f(Block, int(kBlock), &extremes[0]);
    ippsMax_32f(Block, int(kBlock), &extremes[1]);
    ippsAbs_32f_I(extremes, 2);
    return extremes[0] > extremes[1] ? extremes[0] : extremes[1];
}

void CStreamPeakLimiter::Process(float* const* Buffers, ULONG Frames) {
    if (!Buffers || Frames == 0 || !m_Allocated)
        return;
    const ULONG channels = ChannelCount();
    float* buffers[kMaxChannels] = {};
    for (ULONG c = 0; c < channels; ++c) {
        buffers[c] = Buffers[c];
        if (!buffers[c])
            return;
    }
    ULONG offset = 0;
    while (Frames > 0) {
        // Both positions start at 0 and advance by the same chunk, so this bound also keeps the
        // output copy inside its half.
        ULONG chunk = kBlock - ULONG(m_InputPosition);
        if (chunk > Frames)
            chunk = Frames;
        const LONG inHalf = (m_CurrentHalf + 1) % 2;
        for (ULONG c = 0; c < channels; ++c)
            memcpy(m_pInput[c] + inHalf * kBlock + m_InputPosition, buffers[c] + offset,
                   chunk * sizeof(float));
        m_InputPosition += LONG(chunk);
        if (m_InputPosition >= LONG(kBlock)) {
            // Runs before the swap below, because it needs the old current half to tell the block
            // to measure from the block to render.
            ProcessBlock();
            m_InputPosition -= LONG(kBlock);
        }
        for (ULONG c = 0; c < channels; ++c)
            memcpy(buffers[c] + offset, m_pOutput[c] + m_CurrentHalf * kBlock + m_OutputPosition,
                   chunk * sizeof(float));
        m_OutputPosition += LONG(chunk);
        if (m_OutputPosition >= LONG(kBlock)) {
            m_OutputPosition -= LONG(kBlock);
            m_CurrentHalf = (m_CurrentHalf + 1) % 2;
        }
        offset += chunk;
        Frames -= chunk;
    }
}

void CStreamPeakLimiter::ProcessBlock() {
    using namespace stream_peak_limiter_detail;
    const ULONG channels = ChannelCount();
    const LONG h = m_CurrentHalf;
    const LONG next = (h + 1) % 2;
    for (ULONG c = 0; c < channels; ++c) {
        const float p = BlockPeak(m_pInput[c] + next * kBlock);
        float window = p;
        for (ULONG i = 0; i < kWindow; ++i) {
            const LONG at = (m_HistoryPosition - LONG(i) + LONG(kHistory)) % LONG(kHistory);
            if (m_PeakHistory[c][at] > window)
                window = m_PeakHistory[c][at];
        }
        m_WindowPeak[c] = window;
        m_PeakHistory[c][m_HistoryPosition] = p;
        float target = m_MakeUpGain[c];
        // With ceiling 1.0, gain 2.0 and window 0.8 the product 1.6 is too high, so the target is
        // 1.0 / 0.8 = 1.25. A silent window gives 0 and, with a ceiling of 0 or more, does not
        // reach the division.
        if (!(m_Ceiling >= m_MakeUpGain[c] * window))
            target = m_Ceiling / window;
        if (target < 0.0f)
            target = 0.0f;
        m_Target[c] = target;
    }
    m_HistoryPosition = (m_HistoryPosition + 1) % LONG(kHistory);
    if (channels == 0)
        return;
    float m = m_Target[0];
    for (ULONG c = 1; c < channels; ++c)
        if (m_Target[c] < m)
            m = m_Target[c];
    for (ULONG c = 0; c < channels; ++c) {
        float g = m_CurrentGain[c];
        const float* in = m_pInput[c] + h * kBlock;
        float* out = m_pOutput[c] + next * kBlock;
        if (m > g) {
            float step = (m - g) / (m_FastRelease[c] ? float(kBlock) : kSlowRelease);
            // Close to the target the step could be too small to change a float; this floor keeps
            // the gain moving.
            if (step < g * kMinStep)
                step = g * kMinStep;
            for (ULONG i = 0; i < kBlock; ++i) {
                out[i] = g * in[i];
                g += step;
                if (g > m)
                    g = m;
            }
        } else if (m < g) {
            // A fall takes one block: from 1.0 to 0.5 the step is 0.5 / 128 = 0.0039, so the gain
            // is down before the measured half is rendered.
            float step = (g - m) / float(kBlock);
            if (step < g * kMinStep)
                step = g * kMinStep;
            for (ULONG i = 0; i < kBlock; ++i) {
                out[i] = g * in[i];
                g -= step;
                if (g < m)
                    g = m;
            }
        } else {
            ippsMulC_32f(in, g, out, int(kBlock));
        }
        m_CurrentGain[c] = g;
        m_FastRelease[c] = 0;
    }
}

void CStreamPeakLimiter::Destroy(CStreamPeakLimiter* Limiter) {
    if (!Limiter)
        return;
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        if (Limiter->m_pInput[c])
            ExFreePoolWithTag(Limiter->m_pInput[c], kBlockTag);
        if (Limiter->m_pOutput[c])
            ExFreePoolWithTag(Limiter->m_pOutput[c], kBlockTag);
    }
    ExFreePool(Limiter);
}

CStreamPeakLimiter* CStreamPeakLimiter::Create(ULONG Tag, float Gain, float Ceiling) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(CStreamPeakLimiter), Tag);
    if (!block)
        return nullptr;
    // No constructor runs and pool memory comes uncleared; Init and Allocate need the null
    // pointers this gives.
    memset(block, 0, sizeof(CStreamPeakLimiter));
    CStreamPeakLimiter* limiter = static_cast<CStreamPeakLimiter*>(block)->Init();
    if (!limiter->Allocate()) {
        Destroy(limiter);
        return nullptr;
    }
    limiter->MarkAllDirty();
    limiter->SetGain(Gain);
    limiter->SetLevel(Ceiling);
    return limiter;
}

namespace stream_peak_limiter_detail {

PVOID CreateForPipe(ULONG Tag) {
    return CStreamPeakLimiter::Create(Tag, 1.0f, 1.0f);
}

// The entries are matched by position, so they must keep the member order of SStreamLimiterOps.
// Each PVOID is the object CreateForPipe returned.
const SStreamLimiterOps kPipeOps = {
    CreateForPipe,
    [](PVOID l, const WAVEFORMATEXTENSIBLE* f) {
        static_cast<CStreamPeakLimiter*>(l)->SetFormat(f);
    },
    [](PVOID l) { static_cast<CStreamPeakLimiter*>(l)->Reset(); },
    [](PVOID l, float* const* b, ULONG n) { static_cast<CStreamPeakLimiter*>(l)->Process(b, n); },
    [](PVOID l) { CStreamPeakLimiter::Destroy(static_cast<CStreamPeakLimiter*>(l)); },
};

}  // namespace stream_peak_limiter_detail

const SStreamLimiterOps* StreamPeakLimiterOps() {
    return &stream_peak_limiter_detail::kPipeOps;
}
