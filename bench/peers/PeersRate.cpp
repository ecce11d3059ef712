// Rate conversion 44100 -> 48000 Hz of one second of stereo against soxr at its "quick"
// quality: the format chain (16-bit interleaved in 10 ms blocks, float out) and the mix bus's
// polyphase stage (planar float in the chain's 128-frame blocks, each read over the history of
// the block before) against soxr with the same sample layouts.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/peers/Peers.h"
#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/engines/nodes/PolyphaseTables.h"

namespace peers_rate {

constexpr int kInRate = 44100;
constexpr int kOutRate = 48000;
constexpr int kChannels = 2;

// A tone at 0.3 plus noise within ±0.1, so the peak stays near 0.4 and the 16-bit conversion in
// Chain cannot overflow. The channel number shifts the tone's phase by that many radians. The
// noise takes the top 24 bits of `seed`, which the caller must carry from call to call; unsigned
// wrap-around is part of the generator.
float Sample(size_t i, int ch, unsigned& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(0.3 * std::sin(2 * M_PI * 997 * double(i) / kInRate + ch) +
                 0.2 * (double(seed >> 8) / double(1 << 24) - 0.5));
}

// The fields past the basic format stay zero from the memset. Block align follows from the sample
// size: 2 * 16 / 8 = 4 bytes a frame for the input, 2 * 32 / 8 = 8 for the output.
WAVEFORMATEXTENSIBLE Format(bool isFloat, ULONG rate) {
    WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0, sizeof(f));
    f.Format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.Format.nChannels = kChannels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = isFloat ? 32 : 16;
    f.Format.nBlockAlign = WORD(kChannels * f.Format.wBitsPerSample / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
    return f;
}

// One second of interleaved 16-bit input shared by both converters, which also write to the same
// `piece`, so the two sides touch the same memory.
struct Chain {
    Chain() : src(new CDspInterleaveSrc), pcm(size_t(kInRate) * kChannels) {
        unsigned seed = 1;
        for (size_t i = 0; i < size_t(kInRate); ++i)
            for (int ch = 0; ch < kChannels; ++ch)
                pcm[i * kChannels + ch] = int16_t(std::lround(32767 * Sample(i, ch, seed)));
        src->Init();
        const WAVEFORMATEXTENSIBLE in = Format(false, kInRate), out = Format(true, kOutRate);
        src->SetFormat(&in, &out);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_QQ, 0);
        soxr_error_t error = nullptr;
        sox = soxr_create(kInRate, kOutRate, kChannels, &error, &io, &q, nullptr);
    }
    ~Chain() { soxr_delete(sox); }
    void Project() {
        // Clears what the previous call left, so repeated timings start from the same state.
        src->Reset();
        constexpr int kBlock = kInRate / 100;
        for (int at = 0; at < kInRate; at += kBlock) {
            const int16_t* in = pcm.data() + size_t(at) * kChannels;
            int frames = std::min(kBlock, kInRate - at);
            while (frames > 0) {
                // `n` goes in as the frames offered and comes back as the frames taken; `m` is the
                // room in `piece`. A 10 ms block of 441 frames makes about 480, well under 1024.
                ULONG n = ULONG(frames), m = 1024;
                src->Process(in, &n, piece, &m);
                peers::Keep(piece);
                in += n * kChannels;
                frames -= int(n);
            }
        }
    }
    void Peer() {
        soxr_clear(sox);
        constexpr int kBlock = kInRate / 100;
        for (int at = 0; at < kInRate; at += kBlock) {
            const int16_t* in = pcm.data() + size_t(at) * kChannels;
            size_t left = size_t(std::min(kBlock, kInRate - at));
            while (left > 0) {
                size_t used = 0, made = 0;
                soxr_process(sox, in, left, &used, piece, 1024, &made);
                peers::Keep(piece);
                in += used * kChannels;
                left -= used;
                // No input taken and no output made means another call would not advance, so the
                // block is given up instead of looping forever.
                if (used == 0 && made == 0)
                    break;
            }
        }
    }
    std::unique_ptr<CDspInterleaveSrc> src;
    std::vector<int16_t> pcm;
    soxr_t sox = nullptr;
    float piece[1024 * kChannels];
};

// The mix bus's stage as the bus runs it: history of 72 frames ahead of each 128-frame block,
// outputs into a 256-entry queue per channel that the reader empties each block.
struct Stage {
    static constexpr LONG kBlock = 128;
    static constexpr ULONG kHistory = CHalfBandStage::kHistory;
    static constexpr ULONG kQueue = CHalfBandStage::kQueue;
    // `right` is copied from `left`, so `left` must stay declared first. The leading kHistory
    // zeros are what the first block's filter reads as its past.
    Stage() : left(size_t(kInRate) + kHistory, 0.0f), right(left) {
        unsigned seed = 1;
        for (size_t i = 0; i < size_t(kInRate); ++i) {
            left[kHistory + i] = Sample(i, 0, seed);
            right[kHistory + i] = Sample(i, 1, seed);
        }
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_QQ, 0);
        soxr_error_t error = nullptr;
        sox = soxr_create(kInRate, kOutRate, kChannels, &error, &io, &q, nullptr);
    }
    ~Stage() { soxr_delete(sox); }
    void Project() {
        const CPolyphaseTables& tables = CPolyphaseTables::Get();
        constexpr LONG kTaps = LONG(CPolyphaseTables::kUpTaps);
        const bool wide = PolyphaseWideAvailable();
        LONG pos = 0;
        ULONG phase = 0;
        // Whole blocks only: 344 * 128 = 44032 frames, leaving the last 68 unread here and in Peer
        // alike.
        for (LONG at = 0; at + kBlock <= kInRate; at += kBlock) {
            const float* l = left.data() + kHistory + at;
            const float* r = right.data() + kHistory + at;
            // The queue restarts empty, while `pos` and `phase` carry over between blocks.
            ULONG fill = 0;
            if (wide) {
                fill = PolyphaseUp441Wide(l, r, kBlock, &pos, &phase, fill, kQueue, ql, qr);
            } else {
                // The filter window is kTaps frames ending at `pos`, so at `pos` 0 it reaches
                // kTaps - 1 frames back, which kHistory must cover. A block makes about 128 *
                // 48000 / 44100 = 139 outputs, within the queue; were it full, the position would
                // still advance and the output be dropped.
                while (pos < kBlock) {
                    if (fill < kQueue) {
                        PolyphaseDotPair(tables.UpRow(phase), l + pos - (kTaps - 1),
                                         r + pos - (kTaps - 1), ULONG(kTaps), ql + fill, qr + fill);
                        ++fill;
                    }
                    // 44100 / 48000 reduces to 147 / 160, the input frames per output. With 160
                    // phases to a frame, phase 0 goes to 147 on the same frame, then 294 wraps to
                    // 134 on the next. One subtraction is enough while the step stays below
                    // kUpPhases.
                    phase += 147;
                    if (phase >= CPolyphaseTables::kUpPhases) {
                        ++pos;
                        phase -= CPolyphaseTables::kUpPhases;
                    }
                }
            }
            // Makes the position relative to the next block; the fraction stays in `phase`, so the
            // output spacing has no break at the boundary.
            pos -= kBlock;
            peers::Keep(ql);
        }
    }
    void Peer() {
        soxr_clear(sox);
        for (LONG at = 0; at + kBlock <= kInRate; at += kBlock) {
            // Planar layout: one pointer per channel, past the history, since soxr keeps its own
            // between calls.
            const float* in[2] = {left.data() + kHistory + at, right.data() + kHistory + at};
            float* out[2] = {ql, qr};
            size_t used = 0, made = 0;
            soxr_process(sox, in, size_t(kBlock), &used, out, kQueue, &made);
            peers::Keep(ql);
        }
    }
    std::vector<float> left, right;
    soxr_t sox = nullptr;
    float ql[kQueue], qr[kQueue];
};

}  // namespace peers_rate

namespace peers {

void AddRateRows(const Options&, std::vector<Row>& rows) {
    using namespace peers_rate;
    // Both lambdas hold the shared pointer, so the buffers and converters live as long as the row
    // does.
    auto c = std::make_shared<Chain>();
    Row a;
    a.name = "format_chain_44k1_48k_vs_soxr_quick";
    a.project = [c] { c->Project(); };
    a.peer = [c] { c->Peer(); };
    rows.push_back(a);
    auto s = std::make_shared<Stage>();
    Row b;
    b.name = "rate_stage_44k1_48k_vs_soxr_quick";
    b.project = [s] { s->Project(); };
    b.peer = [s] { s->Peer(); };
    rows.push_back(b);
}

}  // namespace peers
