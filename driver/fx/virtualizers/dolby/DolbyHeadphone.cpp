/*
 * Convolves five source channels with head and room filters for two ears, using 512-point
 * transforms on separate real and imaginary arrays. Samples collect in Process until a block is
 * full; ProcessBlock then transforms each source, has the kernels in m_pMac multiply and add the
 * spectra, and transforms the sums back. The filters come from BuildFilters, which needs the
 * transform made by CreateFft. A room change is posted by SetRoom and carried out inside Process,
 * which clears the running state first.
 */
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"

#include <cmath>
#include <cstring>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/filterdata/FilterTableSet.h"

namespace {

// Order 9 means 512 points. kBlock must have the same value, as the spectra hold kBlock bins.
constexpr int kFftOrder = 9;
constexpr float kInputScale = 1.0f / 32768.0f;
// Coefficients enter the transform scaled by 1/sqrt(32768): with the twiddles and the two
// unscaled transforms a partition then acts as a plain FIR whose taps are the coefficients.
constexpr float kCoefficientScale = 0.00552427172802f;
constexpr ULONG kDefaultRate = 48000;
constexpr LONG kDefaultRoom = 1;

}  // namespace

// Leaves the object silent but usable: the mode is 0, the mix gains are 0 and there is no
// transform yet.
CDolbyHeadphone::CDolbyHeadphone(const CFilterTableSet* tables, IEffectContext* filter,
                                 CEffectParamBlock* params)
    : m_pTables(tables),
      m_pFilter(filter),
      m_pParams(params),
      m_pFftSpec(nullptr),
      m_pFftSpecMem(nullptr),
      m_pFftWork(nullptr) {
    std::memset(m_afInput, 0, sizeof(m_afInput));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    m_nFill = 0;
    m_nRoom = kDefaultRoom;
    m_nRate = kDefaultRate;
    m_bSettingsChanged = 0;
    for (const BYTE*& block : m_apBlock) {
        block = nullptr;
    }
    m_nMode = 0;
    std::memset(m_afHistory, 0, sizeof(m_afHistory));
    std::memset(&m_Work, 0, sizeof(m_Work));
    std::memset(m_Acc, 0, sizeof(m_Acc));
    std::memset(&m_FftBuf, 0, sizeof(m_FftBuf));
    std::memset(m_Head, 0, sizeof(m_Head));
    std::memset(m_HeadDelay, 0, sizeof(m_HeadDelay));
    m_nHeadSlot = 0;
    std::memset(m_Room, 0, sizeof(m_Room));
    std::memset(m_RoomDelay, 0, sizeof(m_RoomDelay));
    m_nRoomSlot = 0;
    std::memset(&m_RoomInput, 0, sizeof(m_RoomInput));
    std::memset(m_anRoomCount, 0, sizeof(m_anRoomCount));
    std::memset(m_afSendGain, 0, sizeof(m_afSendGain));
    std::memset(m_afMix, 0, sizeof(m_afMix));
    std::memset(m_anRateRoom, 0, sizeof(m_anRateRoom));
    m_nSelected = -1;
    m_nRoomPartitions = 0;
    // Picked once here, so both kernel calls in ProcessBlock come from the same set.
    m_pMac = &dhmac::SelectKernels();
    // Rounded to six decimals, as the tables were made.
    for (ULONG j = 0; j <= kBlock; ++j) {
        // Read forwards the table is a sine, read backwards from kBlock a cosine, both over
        // sqrt(2). At j = 256 both are 0.5; at j = 0 they are 0 and 0.707107, and the latter needs
        // the extra entry at index kBlock.
        const double t = std::sin(M_PI * double(j) / 1024.0) / std::sqrt(2.0);
        m_afTwiddle[j] = float(std::round(t * 1e6) / 1e6);
    }
}

CDolbyHeadphone::~CDolbyHeadphone() {
    FreeFft();
}

// A non-null m_pFftSpec marks the transform as ready and ends a repeat call early. It has to run
// before Reset or the first room change, because BuildFilters would otherwise store zero spectra
// and still return 1.
ULONG CDolbyHeadphone::CreateFft() {
    if (m_pFftSpec) {
        return 1;
    }
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (ippsFFTGetSize_C_32f(kFftOrder, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate, &specSize,
                             &initSize, &workSize) != ippStsNoErr) {
        return 0;
    }
    // The transform's memory is the signal primitives' pool, one set per engine.
    m_pFftSpecMem = static_cast<Ipp8u*>(IppKernelMalloc(size_t(specSize)));
    // At least one byte is requested even if the size comes back as 0, because the test below
    // treats a null work pointer as failure.
    m_pFftWork = static_cast<Ipp8u*>(IppKernelMalloc(size_t(workSize > 0 ? workSize : 1)));
    Ipp8u* init = initSize > 0 ? static_cast<Ipp8u*>(IppKernelMalloc(size_t(initSize))) : nullptr;
    if (m_pFftSpecMem && m_pFftWork && (initSize <= 0 || init) &&
        ippsFFTInit_C_32f(&m_pFftSpec, kFftOrder, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate,
                          m_pFftSpecMem, init) == ippStsNoErr) {
        IppKernelFree(init);
        return 1;
    }
    IppKernelFree(init);
    FreeFft();
    return 0;
}

// m_pFftSpec points into m_pFftSpecMem, so only the two memory blocks are released. With the
// pointers nulled, a later CreateFft can build the transform again.
void CDolbyHeadphone::FreeFft() {
    m_pFftSpec = nullptr;
    IppKernelFree(m_pFftSpecMem);
    IppKernelFree(m_pFftWork);
    m_pFftSpecMem = nullptr;
    m_pFftWork = nullptr;
}

// Goes back to the default room and rate, not to the pair last given to SetRoom, and discards a
// request still waiting. The result is 0 if any block's rate and room cannot be read, even when
// the default filters were built.
ULONG CDolbyHeadphone::Reset() {
    ResetState();
    __atomic_store_n(&m_bSettingsChanged, 0, __ATOMIC_RELEASE);
    if (!m_apBlock[0]) {
        return 0;
    }
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        ULONG rate;
        LONG room;
        if (!DolbyHeadphoneBlock::ReadRateRoom(m_apBlock[i], &rate, &room)) {
            return 0;
        }
    }
    return m_nSelected >= 0 ? 1 : 0;
}

void CDolbyHeadphone::ResetState() {
    if (m_pTables) {
        m_pTables->CopyTo(m_apBlock);
    }
    std::memset(m_HeadDelay, 0, sizeof(m_HeadDelay));
    std::memset(m_RoomDelay, 0, sizeof(m_RoomDelay));
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        ULONG rate = ~0u;
        LONG room = -1;
        if (!DolbyHeadphoneBlock::ReadRateRoom(m_apBlock[i], &rate, &room)) {
            // Set again in case the failed read changed them; room -1 keeps this entry from
            // matching the default room.
            rate = ~0u;
            room = -1;
        }
        m_anRateRoom[i][0] = LONG(rate);
        m_anRateRoom[i][1] = room;
    }
    m_nSelected = -1;
    // Needs the list filled above. Its result is not tested here: m_nSelected stays at -1 when no
    // default block was found, and Reset reports that.
    BuildFilters(kDefaultRoom, kDefaultRate);
    std::memset(m_afInput, 0, sizeof(m_afInput));
    std::memset(m_afOutput, 0, sizeof(m_afOutput));
    std::memset(m_afHistory, 0, sizeof(m_afHistory));
    std::memset(m_Acc, 0, sizeof(m_Acc));
    std::memset(&m_RoomInput, 0, sizeof(m_RoomInput));
    m_nHeadSlot = 0;
    m_nRoomSlot = 0;
    m_nFill = 0;
}

// Always returns 1, even for a pair that no block has. The change takes effect at the next Process
// that passes its checks, and the release store makes the two values above visible to it.
ULONG CDolbyHeadphone::SetRoom(LONG room, ULONG rate) {
    m_nRoom = room;
    m_nRate = rate;
    __atomic_store_n(&m_bSettingsChanged, 1, __ATOMIC_RELEASE);
    return 1;
}

// Nothing is scaled here; the gain is made up in kCoefficientScale. Without a transform the result
// is cleared, so no old spectrum is reused.
void CDolbyHeadphone::Transform(const Spectrum& work, Spectrum& out) {
    if (m_pFftSpec) {
        ippsFFTFwd_CToC_32f(work.re, work.im, out.re, out.im, m_pFftSpec, m_pFftWork);
    } else {
        std::memset(&out, 0, sizeof(out));
    }
}

// Writes the twiddled coefficients to m_Work, which ProcessBlock also uses, so this must not run
// in the middle of a block. For a room partition slot is ignored.
void CDolbyHeadphone::BuildPartition(const DolbyHeadphoneBlock& block, bool room, ULONG slot,
                                     ULONG partition, ULONG ear, Spectrum& out) {
    for (ULONG j = 0; j < kBlock; ++j) {
        const float c = room ? block.RoomCoefficient(partition, ear, j)
                             : block.HeadCoefficient(slot, partition, ear, j);
        // The twiddles on input, coefficients and output give (1 / sqrt(2))^3, and the unscaled
        // way back to time gives 512. Together that is 512 / 2.828 = 181.02, which this factor of
        // 1 / 181.02 cancels.
        const float b = c * kCoefficientScale;
        m_Work.re[j] = b * m_afTwiddle[kBlock - j];
        m_Work.im[j] = b * m_afTwiddle[j];
    }
    Transform(m_Work, out);
}

// Searches the list made by ResetState and stops at the first block with the right room and either
// the same rate or kDhRateAny. Members change only once a block has parsed, so a 0 result leaves
// the previous filters running.
ULONG CDolbyHeadphone::BuildFilters(LONG room, ULONG rate) {
    LONG index = -1;
    for (ULONG i = 0; i < kFilterBlockCount && index < 0; ++i) {
        const ULONG blockRate = ULONG(m_anRateRoom[i][0]);
        if ((blockRate == rate || blockRate == kDhRateAny) && m_anRateRoom[i][1] == room &&
            m_apBlock[i]) {
            index = LONG(i);
        }
    }
    DolbyHeadphoneBlock block;
    if (index < 0 || !DolbyHeadphoneBlock::Parse(m_apBlock[index], &block)) {
        DebugPrintf("CDolbyHeadphone::BuildFilters(%d, %u), no block\n", int(room), rate);
        return 0;
    }
    m_nMode = block.nMode;
    std::memcpy(m_afSendGain, block.afSendGain, sizeof(m_afSendGain));
    std::memcpy(m_afMix, block.afMix, sizeof(m_afMix));

    // Advances for marked sources only, as their coefficients lie packed together. Mask 6 (binary
    // 110) gives source 1 slot 0 and source 2 slot 1.
    ULONG slot = 0;
    for (ULONG c = 0; c < kDhSources; ++c) {
        const bool marked = (block.nHeadMask >> c) & 1;
        for (ULONG ear = 0; ear < 2; ++ear) {
            for (ULONG p = 0; p < kDhHeadPartitions; ++p) {
                if (marked) {
                    BuildPartition(block, false, slot, p, ear, m_Head[c][ear][p]);
                } else {
                    std::memset(&m_Head[c][ear][p], 0, sizeof(m_Head[c][ear][p]));
                }
            }
        }
        slot += marked ? 1 : 0;
    }
    for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
        for (ULONG ear = 0; ear < 2; ++ear) {
            if (block.bRoom) {
                BuildPartition(block, true, 0, p, ear, m_Room[p][ear]);
            } else {
                std::memset(&m_Room[p][ear], 0, sizeof(m_Room[p][ear]));
            }
        }
    }
    // Partition p reaches bins 0 .. n_p - 1 and 512 - n_p .. 511; bin k takes the first
    // count_k partitions. The bins a partition does not reach are cleared in its spectra, so
    // the block runs each partition over every bin.
    m_nRoomPartitions = 0;
    // Both ends of the bin range are low frequencies, so a smaller count drops the highs of a
    // partition first. A count of 0 reaches no bin. The counts must not rise with p, since count
    // is used below as the first partition to clear.
    for (ULONG k = 0; k < kBlock; ++k) {
        ULONG count = 0;
        if (block.bRoom) {
            for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
                const ULONG n = block.anBinCount[p];
                count += (k < n || k >= kBlock - n) ? 1 : 0;
            }
        }
        m_anRoomCount[k] = count;
        for (ULONG p = count; p < kDhRoomPartitions; ++p) {
            for (Spectrum& ear : m_Room[p]) {
                ear.re[k] = 0.0f;
                ear.im[k] = 0.0f;
            }
        }
        // The largest count limits the partitions ProcessBlock visits; it is 0 when the block has
        // no room part.
        m_nRoomPartitions = count > m_nRoomPartitions ? count : m_nRoomPartitions;
    }
    m_nSelected = index;
    return 1;
}

// When the effect is off or an argument is unusable, the call returns with outputs, fill and
// pending settings unchanged.
void CDolbyHeadphone::Process(float* const* inputs, float* const* outputs, ULONG frames) {
    CEffectParamBlock* p = m_pParams;
    const LONG code = p->m_nSpeakerConfigCode;
    if ((code == kSpeakerHeadphones && !p->m_bDolbyHpEnable) ||
        (code == kSpeakerTwoSpeakers && !p->m_bDolbySpkEnable)) {
        return;
    }
    // With frames dividing both kBlock and m_nFill, the fill can reach 512 but not pass it: 256
    // frames are accepted at fill 0 or 256 and refused at 128.
    if (!inputs || !outputs || frames == 0 || kBlock % frames != 0 || m_nFill % frames != 0) {
        return;
    }
    for (ULONG c = 0; c < 6; ++c) {
        if (!inputs[c]) {
            return;
        }
    }
    if (!outputs[0] || !outputs[1]) {
        return;
    }
    // The input was divided by 32768, so 32768 restores its scale, while 65536 doubles the level.
    const float outScale = p->m_nProLogicGainOption ? 65536.0f : 32768.0f;
    // The exchange reads and clears the flag in one step, so a SetRoom arriving later sets it
    // again for the next call. Rebuilding happens within this call and restarts the block at fill
    // 0.
    if (__atomic_exchange_n(&m_bSettingsChanged, 0, __ATOMIC_ACQ_REL)) {
        ResetState();
        BuildFilters(m_nRoom, m_nRate);
    }

    const float* fl = inputs[0];
    const float* fr = inputs[1];
    const float* sl = inputs[2];
    const float* sr = inputs[3];
    const float* ctr = inputs[4];
    const float* lfe = inputs[5];
    const bool withLfe = code == kSpeakerHeadphones;
    float* in0 = m_afInput[0] + m_nFill;
    float* in1 = m_afInput[1] + m_nFill;
    float* in2 = m_afInput[2] + m_nFill;
    float* in3 = m_afInput[3] + m_nFill;
    float* in4 = m_afInput[4] + m_nFill;
    for (ULONG i = 0; i < frames; ++i) {
        // The sixth input joins sources 0 and 2 at full level for headphones and is left out for
        // other speaker codes.
        const float low = withLfe ? lfe[i] : 0.0f;
        in0[i] = (fl[i] + low) * kInputScale;
        in1[i] = ctr[i] * kInputScale;
        in2[i] = (fr[i] + low) * kInputScale;
        in3[i] = sl[i] * kInputScale;
        in4[i] = sr[i] * kInputScale;
    }
    m_nFill += frames;
    if (m_nFill == kBlock) {
        ProcessBlock();
        m_nFill = 0;
    }
    // After a completed block the fill is 0 and reading starts in the new output; otherwise it
    // goes on through the previous one.
    const float* left = m_afOutput[0] + m_nFill;
    const float* right = m_afOutput[1] + m_nFill;
    float* outL = outputs[0];
    float* outR = outputs[1];
    for (ULONG i = 0; i < frames; ++i) {
        outL[i] = left[i] * outScale;
        outR[i] = right[i] * outScale;
    }
}

void CDolbyHeadphone::ProcessBlock() {
    // These modes mix sample by sample and leave the histories alone. The mode changes only in
    // BuildFilters, whose callers here clear the histories too.
    if (m_nMode == 0 || m_nMode == 4) {
        for (ULONG j = 0; j < kBlock; ++j) {
            float l = 0.0f;
            float r = 0.0f;
            for (ULONG c = 0; c < kDhSources; ++c) {
                l += m_afMix[c][0] * m_afInput[c][j];
                r += m_afMix[c][1] * m_afInput[c][j];
            }
            m_afOutput[0][j] = l;
            m_afOutput[1][j] = r;
        }
        return;
    }

    const float* t = m_afTwiddle;
    for (ULONG c = 0; c < kDhSources; ++c) {
        // The previous block as real parts and this one as imaginary parts.
        float* prev = m_afHistory[c];
        const float* cur = m_afInput[c];
        // Folds 1024 real samples into 512 complex ones. The previous block is there to absorb the
        // wrap-around, so the current block comes out as a plain convolution.
        for (ULONG j = 0; j < kBlock; ++j) {
            const float a = prev[j];
            const float b = cur[j];
            const float wr = t[kBlock - j];
            const float wi = t[j];
            m_Work.re[j] = a * wr - b * wi;
            m_Work.im[j] = a * wi + b * wr;
        }
        std::memcpy(prev, cur, sizeof(float) * kBlock);
        Transform(m_Work, m_FftBuf);

        if (c == 0) {
            std::memset(m_Acc, 0, sizeof(m_Acc));
            std::memset(&m_RoomInput, 0, sizeof(m_RoomInput));
            // The flip turns the slot written one block ago into last and the one from two blocks
            // ago into older, for all sources alike.
            m_nHeadSlot ^= 1;
        }
        const ULONG s = m_nHeadSlot;
        // Nothing else here adds to the sums and room input or stores the new spectrum, so the
        // head kernel has to. It must use older for the room send before replacing it with x.
        dhmac::HeadPass pass;
        pass.x = m_FftBuf.View();
        pass.older = m_HeadDelay[c][s].Split();    // two blocks ago, then this block
        pass.last = m_HeadDelay[c][s ^ 1].View();  // the block before
        for (ULONG ear = 0; ear < 2; ++ear) {
            pass.head[ear][0] = m_Head[c][ear][0].View();
            pass.head[ear][1] = m_Head[c][ear][1].View();
            pass.acc[ear] = m_Acc[ear].Split();
        }
        pass.room = m_RoomInput.Split();
        pass.g = m_afSendGain[c];
        m_pMac->head(pass, int(kBlock));
    }

    // Room part: partition p meets the room input of p blocks ago.
    m_nRoomSlot = (m_nRoomSlot + kDhRoomPartitions - 1) % kDhRoomPartitions;
    const ULONG r = m_nRoomSlot;
    std::memcpy(&m_RoomDelay[r], &m_RoomInput, sizeof(m_RoomInput));
    // Entry 0 is the newest room input, paired with partition 0. Just the first m_nRoomPartitions
    // entries are filled, and parts tells the kernel so. The arrays are local, so the pointers
    // hold only during the call.
    dhmac::ConstSplit input[kDhRoomPartitions];
    dhmac::ConstSplit filter[2][kDhRoomPartitions];
    for (ULONG part = 0; part < m_nRoomPartitions; ++part) {
        input[part] = m_RoomDelay[(r + part) % kDhRoomPartitions].View();
        filter[0][part] = m_Room[part][0].View();
        filter[1][part] = m_Room[part][1].View();
    }
    dhmac::RoomPass room;
    room.input = input;
    room.filter[0] = filter[0];
    room.filter[1] = filter[1];
    room.parts = int(m_nRoomPartitions);
    room.acc[0] = m_Acc[0].Split();
    room.acc[1] = m_Acc[1].Split();
    m_pMac->room(room, int(kBlock));

    // The conjugated sums make the forward transform the inverse one.
    for (ULONG ear = 0; ear < 2; ++ear) {
        Transform(m_Acc[ear], m_FftBuf);
        float* out = m_afOutput[ear];
        for (ULONG j = 0; j < kBlock; ++j) {
            // Takes the imaginary part after removing the twiddle, with its sign turned back. That
            // is the current block; the real part belongs to the previous one and is discarded.
            out[j] = -(m_FftBuf.re[j] * t[j] + m_FftBuf.im[j] * t[kBlock - j]);
        }
    }
}
