// CHalfBandStage: a mix bus, one channel pair of one rate group of a mixing node. It collects
// the sources connected to it, mixes them once per block (32-bit float) and converts its content
// to the neighbouring rate group: by 2 up or down with a half-band filter, and between 44100 and
// 48000 Hz with the polyphase rows of CPolyphaseTables.
//
// Pair 0 of a group is its main bus: it holds the group's other pairs (1 surround, 2 centre and
// LFE, 3 back), renders the group's sources into all of them and keeps the source list.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/nodes/SendNodeList.h"

class IEffectContext;
class CEffectParamBlock;

// Block flags of a mixing node's run and of its buses.
constexpr ULONG kBlockStart = 0x1;      // clear the sound flags
constexpr ULONG kBlockMixAll = 0x2;     // render every source, pass argument 1
constexpr ULONG kBlockTwoPasses = 0x4;  // sources without the first pass flag
constexpr ULONG kBlockLastPass = 0x8;   // the remaining sources, then notify downstream

// Rate groups: 11025, 22050, 44100, 48000, 96000, 192000 Hz.
constexpr ULONG kMixGroups = 6;
constexpr ULONG kMixPairs = 4;
constexpr ULONG kGroup44100 = 2;
constexpr ULONG kGroup48000 = 3;

// The rate of a group; 0 outside 0..5.
ULONG MixGroupRate(ULONG group);
// The group of a rate; -1 for any other rate.
LONG MixGroupForRate(ULONG rate);
// Frames of one block at `rate`: rate x 256 / 48000 above 44100 Hz, else rate x 128 / 44100.
ULONG MixBlockFrames(ULONG rate);

// One output of a polyphase row over both channels of a pair: l = sum of row[k] xl[k], r the
// same over xr, k < taps. Rows of the up and down tables' lengths are summed in vector lanes,
// joined at the end, so the sums may differ from serial ones in their last bits; other lengths
// are summed in order.
void PolyphaseDotPair(const float* row, const float* xl, const float* xr, ULONG taps, float* l,
                      float* r);
// The same sums, both channels in one AVX2 register (the same bits); false for other lengths or
// where the processor has no AVX2.
bool PolyphaseDotPairWide(const float* row, const float* xl, const float* xr, ULONG taps, float* l,
                          float* r);
bool PolyphaseWideAvailable();
// y[i] += x[i] for i < n, eight at a time in AVX2 (only where PolyphaseWideAvailable()).
void AddFloatsWide(float* y, const float* x, ULONG n);
// The same sums, in AVX2 where the processor has it.
inline void AddFloats(float* y, const float* x, ULONG n) {
    if (PolyphaseWideAvailable()) {
        AddFloatsWide(y, x, n);
        return;
    }
    for (ULONG i = 0; i < n; ++i) {
        y[i] += x[i];
    }
}
// The 44100 -> 48000 Hz stage's sounded loop in that form: outputs into the queues from `fill`
// (up to `queue`) while *pos < frames; returns the new fill.
ULONG PolyphaseUp441Wide(const float* left, const float* right, LONG frames, LONG* pos,
                         ULONG* phase, ULONG fill, ULONG queue, float* outLeft, float* outRight);

class CHalfBandStage : public CAlignedNew {
public:
    static constexpr ULONG kHistory = 72;
    static constexpr ULONG kQueue = 256;
    // Room of each converter queue: the queued outputs slide along it as they are taken and
    // are moved back to its front only when fewer than kQueue places are left behind them.
    static constexpr ULONG kQueueSpace = 4 * kQueue;
    static constexpr ULONG kRampSize = 128;
    static constexpr ULONG kHalfBandTaps = 18;
    static const float kHalfBand[kHalfBandTaps];  // they sum to 0.5

    CHalfBandStage() = default;
    ~CHalfBandStage();

    CHalfBandStage(const CHalfBandStage&) = delete;
    CHalfBandStage& operator=(const CHalfBandStage&) = delete;

    // Destroys the object and, with bit 0 of flags, frees it; returns the object.
    void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    // Binds the bus to its rate, linked pairs (null when absent; only a main bus has them), the
    // filter and the mixing node's type; allocates and clears its buffers, then prepares.
    // A 44100 or 48000 Hz bus gets the converter queues unless `converts` says that its node
    // never converts from it (their room is the larger part of its allocation).
    // E_OUTOFMEMORY when the buffers cannot be allocated.
    HRESULT Init(ULONG rate, CHalfBandStage* pair1, CHalfBandStage* pair2, CHalfBandStage* pair3,
                 IEffectContext* filter, ULONG type, bool converts = true);
    // Clears the sound flags and resets the bus.
    void Prepare();
    // Gain 1.0 and both ramp tables.
    void Reset();

    // The crossfade ramps of the position nodes: rising i / 128 and falling (128 - i) / 128.
    // (One pair of tables serves every bus: their values never change.)
    const float* RisingRamp() const;
    const float* FallingRamp() const;
    // Outputs waiting in the bus's rate-converter queue.
    ULONG QueueFill() const { return m_nQueueFill; }
    // Frames processed since Init.
    ULONG Position() const { return m_nPosition; }

    // One block of `frames` frames (at most BlockFrames()) with the block flags; a main bus
    // runs its linked pairs with it.
    void Process(ULONG flags, ULONG frames);
    // The same for a main bus without sources while the GX switch is off, which leaves it
    // only the block's frames and start to take.
    void ProcessQuiet(ULONG flags, ULONG frames) {
        if (!m_pAlloc) {
            return;
        }
        m_nFrames = frames < m_nBlockFrames ? frames : m_nBlockFrames;
        m_nPosition += m_nFrames;
        for (CHalfBandStage* pair : m_apLinked) {
            if (pair) {
                pair->m_nFrames =
                    m_nFrames < pair->m_nBlockFrames ? m_nFrames : pair->m_nBlockFrames;
            }
        }
        if (flags & kBlockStart) {
            m_nSound = 0;
            for (CHalfBandStage* pair : m_apLinked) {
                if (pair) {
                    pair->m_nSound = 0;
                }
            }
            if (!m_bResetDone) {
                ResetWithPairs();
            }
        }
    }
    // ProcessQuiet for a main bus whose pairs are all idle (no sound flag to clear) and were
    // reset: only the frames and the position move, and the pairs' frames where they change.
    void AdvanceIdle(ULONG frames) {
        if (!m_pAlloc) {
            return;
        }
        const ULONG n = frames < m_nBlockFrames ? frames : m_nBlockFrames;
        m_nPosition += n;
        if (n != m_nFrames) {
            m_nFrames = n;
            for (CHalfBandStage* pair : m_apLinked) {
                if (pair) {
                    pair->m_nFrames = n < pair->m_nBlockFrames ? n : pair->m_nBlockFrames;
                }
            }
        }
    }
    bool HasSources() const { return m_Sources.Head() != nullptr; }
    bool WasReset() const { return m_bResetDone != 0; }
    // Nothing but silence waits in the bus's converter queue.
    bool QueueSilent() const { return m_nQueueSound == 0; }
    // Neither sound nor a block being heard or faded: finishing the block changes nothing
    // while no sound comes.
    bool IsIdle() const { return !m_nSound && !m_bActive && !m_bPrevActive; }

    // Conversions into this bus from the neighbouring group's bus `s` of the same pair, each
    // only when there is something to convert: by 2 up and down (half-band), and the
    // 44.1-to-48 and 48-to-44.1 kHz polyphase stages (the converter state is kept in `s`).
    void UpsampleFrom(CHalfBandStage& s);
    void DownsampleFrom(CHalfBandStage& s);
    void Convert441To48From(CHalfBandStage& s);
    void Convert48To441From(CHalfBandStage& s);

    // The timing of a 44.1/48 kHz conversion from `s` into this bus: the frames on both sides
    // and the converter's position, phase and queue. Every pair of a group keeps the same
    // timing, sounded or not, so a pair with nothing to convert may take another's.
    struct CTiming {
        ULONG sourceFrames, frames, phase, fill, head;
        LONG position;
    };
    CTiming TimingFrom(const CHalfBandStage& s) const {
        return {s.m_nFrames, m_nFrames, s.m_nPhase, s.m_nQueueFill, s.m_nQueueHead, s.m_nInPos};
    }
    // When `s` has no sound now and none queued and the conversion's timing is `before`, sets
    // it to `after` (what the conversion would do) and answers true; false otherwise.
    bool TakeSilentTiming(CHalfBandStage& s, const CTiming& before, const CTiming& after) const {
        if (s.m_nSound != 0 || s.m_nQueueSound != 0 || s.m_nFrames != before.sourceFrames ||
            m_nFrames != before.frames || s.m_nPhase != before.phase ||
            s.m_nQueueFill != before.fill || s.m_nQueueHead != before.head ||
            s.m_nInPos != before.position || !m_pAlloc || !s.m_pQueueLeft) {
            return false;
        }
        s.m_nPhase = after.phase;
        s.m_nQueueFill = after.fill;
        s.m_nQueueHead = after.head;
        s.m_nInPos = after.position;
        return true;
    }

    // End of the block: what was mixed becomes what readers see. A bus that falls silent is
    // cleared, so it starts from silence when sound resumes. Answers IsIdle() as it is then,
    // from the values just stored (reading the flags back would wait on those stores).
    bool FinishBlock() {
        const LONG previous = m_bActive;
        const LONG active = m_nSound != 0 ? 1 : 0;
        m_bPrevActive = previous;
        m_bActive = active;
        if (previous && !active) {
            ClearFallenSilent();
        }
        return !active && !previous;
    }

    // Reads for the mixing node, over min(frames, Frames()) frames with the output gain: the
    // pair copied out (zeros without sound), and the pair added under the pair-valid protocol.
    void CopyOut(float* left, float* right, ULONG frames) const;
    void AddInto(float* left, float* right, LONG* valid, ULONG frames) const;

    CSendNodeList& Sources() { return m_Sources; }
    void SetSpeakerWord(ULONG word) { m_nSpeakerWord = word; }

    ULONG Rate() const { return m_nRate; }
    ULONG Type() const { return m_nType; }
    ULONG BlockFrames() const { return m_nBlockFrames; }
    ULONG Frames() const { return m_nFrames; }
    bool HasSound() const { return m_nSound != 0; }
    bool IsActive() const { return m_bActive != 0; }
    ULONG SpeakerWord() const { return m_nSpeakerWord; }
    float* Left() const { return m_pLeft; }
    float* Right() const { return m_pRight; }

private:
    enum class Pick { All, NoFlags, OnlySecond, NoSecond, WithSecond, WithFirst };

    void RenderSources(Pick pick, ULONG pass);
    // The pairs' buffers and sound flags in the order the sources render them (the linked
    // pairs and their buffers are set once, at Init).
    void TakeRenderPairs();
    // The first block's reset of the bus and its linked pairs.
    void ResetWithPairs();
    void ApplySectorLevel();
    float OutputGain() const;
    void KeepHistory(ULONG frames);
    void ClearFallenSilent();
    void DeliverQueue(CHalfBandStage& s, bool sounded);
    // A 44.1/48 kHz conversion from `s` with no sound now and none queued: only the timing
    // moves on (what the converter would have made is counted, and what this bus takes of it
    // leaves the queue as silence).
    template <ULONG Phases, ULONG Advance>
    void CountSilenceFrom(CHalfBandStage& s);
    // Moves the queued outputs to the front of the room when fewer than kQueue places follow
    // their start; the queues then begin at m_pQueueLeft/Right + m_nQueueHead.
    void MakeQueueRoom();
    void MarkSound() { m_nSound = 1; }

    // What every block reads of every bus comes first, in the object's first two cache lines:
    // a node runs dozens of buses a block, most of them idle.
    // One allocation: history, left block, history, right block, then (44.1 and 48 kHz
    // groups) the left and right converter queues' room.
    float* m_pAlloc = nullptr;
    CHalfBandStage* m_apLinked[3] = {nullptr, nullptr, nullptr};
    CSendNodeList m_Sources;
    ULONG m_nBlockFrames = 0;
    ULONG m_nFrames = 0;

    LONG m_nSound = 0;  // the pair-valid flag sources write
    LONG m_bActive = 0;
    LONG m_bPrevActive = 0;
    LONG m_bResetDone = 0;
    ULONG m_nPosition = 0;

    // Converter state (in the source bus of a 44.1/48 kHz conversion).
    LONG m_nInPos = 0;
    ULONG m_nPhase = 0;
    ULONG m_nQueueFill = 0;
    ULONG m_nQueueHead = 0;   // where the queued outputs start in the queues' room
    ULONG m_nQueueSound = 0;  // queued outputs from the front that may hold sound; the rest
                              // is silence, written out only when sound is queued behind it

    float* m_pLeft = nullptr;
    float* m_pRight = nullptr;
    float* m_pQueueLeft = nullptr;
    float* m_pQueueRight = nullptr;

    IEffectContext* m_pFilter = nullptr;
    CEffectParamBlock* m_pParams = nullptr;
    ULONG m_nType = 0;
    ULONG m_nRate = 0;
    ULONG m_nSpeakerWord = 0;
    ULONG m_nAllocFloats = 0;

    ULONG m_nRenderPairs = 0;
    float* m_apRenderLeft[kMixPairs] = {};
    float* m_apRenderRight[kMixPairs] = {};
    LONG* m_apRenderValid[kMixPairs] = {};

    float m_fGain = 1.0f;
};
