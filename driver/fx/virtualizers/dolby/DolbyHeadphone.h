// CDolbyHeadphone: the render chain's Dolby Headphone virtualiser. Five sources go to two ears
// by fast convolution in a 512-bin complex lapped transform: per source and ear a 1024-tap
// head response (two partitions), and a room part fed by a weighted sum of the sources that
// starts two blocks later and runs up to twelve partitions, fewer at higher bins. The filters
// are built from the coefficient blocks of the filter data file (CFilterTableSet), one block
// per sample rate and room. Every engine keeps its own filters, delay lines and transform, so
// filters of several miniports render at once.
//
// Blocks of 512 frames; calls of n frames (n dividing 512) return output 512 - n frames
// behind the input. Planar float at full scale 32768.
#pragma once

#include <ipp.h>
#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneBlock.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.h"

class CFilterTableSet;
class IEffectContext;
class CEffectParamBlock;

class CDolbyHeadphone : public CAlignedNew {
public:
    static constexpr ULONG kBlock = kDhBins;

    // Keeps the table holder, the filter and its parameter block (none owned) and clears
    // every buffer.
    CDolbyHeadphone(const CFilterTableSet* tables, IEffectContext* filter,
                    CEffectParamBlock* params);
    ~CDolbyHeadphone();

    CDolbyHeadphone(const CDolbyHeadphone&) = delete;
    CDolbyHeadphone& operator=(const CDolbyHeadphone&) = delete;

    // The 512-point transform; 0 when its memory cannot be had.
    ULONG CreateFft();
    void FreeFft();
    // Takes the block pointers, reads every block's rate and room, builds room 1 at 48000 Hz
    // and silences the engine. 0 without blocks, with a block too short to read or without a
    // room-1 block serving 48000 Hz.
    ULONG Reset();
    // Stores both; the next Process rebuilds the filters. Returns 1.
    ULONG SetRoom(LONG room, ULONG rate);
    // Builds the filters of the first block that serves (room, rate); 0, with the filters in
    // use kept, when none does or the block does not parse.
    ULONG BuildFilters(LONG room, ULONG rate);
    // In place on the chain's channels (0 front left, 1 front right, 2/3 side, 4 centre,
    // 5 LFE), the ears into channels 0 and 1. `frames` must divide 512 and keep the fill
    // position within the block; other counts leave the channels as they are.
    void Process(float* const* inputs, float* const* outputs, ULONG frames);

    LONG Mode() const { return m_nMode; }
    ULONG FillPosition() const { return m_nFill; }
    // Index of the block the filters were built from (-1 before the first build).
    LONG SelectedBlock() const { return m_nSelected; }

private:
    // A split complex block: real parts, then imaginary parts. The gaps put the arrays of
    // consecutive blocks on different cache sets: 4 KB apart, the dozens of arrays a pass reads
    // at one bin would all fall in the same set, more than its ways hold.
    struct Spectrum {
        float re[kBlock];
        float gapRe[32];
        float im[kBlock];
        float gapIm[16];
        dhmac::Split Split() { return {re, im}; }
        dhmac::ConstSplit View() const { return {re, im}; }
    };

    void ResetState();
    void ProcessBlock();
    // Forward 512-point transform of `work` (pre-twiddled) into `out`.
    void Transform(const Spectrum& work, Spectrum& out);
    // One partition's 512 real coefficients, twiddled and transformed.
    void BuildPartition(const DolbyHeadphoneBlock& block, bool room, ULONG slot, ULONG partition,
                        ULONG ear, Spectrum& out);

    // Signal blocks.
    float m_afInput[kDhSources][kBlock];
    float m_afOutput[2][kBlock];
    ULONG m_nFill;
    LONG m_nRoom;
    ULONG m_nRate;
    volatile LONG m_bSettingsChanged;
    const BYTE* m_apBlock[kFilterBlockCount];
    LONG m_nMode;
    float m_afHistory[kDhSources][kBlock];
    Spectrum m_Work;
    Spectrum m_Acc[2];
    Spectrum m_FftBuf;

    // Filters and delay lines, built from the selected block.
    Spectrum m_Head[kDhSources][2][kDhHeadPartitions];  // [source][ear][partition]
    Spectrum m_HeadDelay[kDhSources][2];                // [source][slot]
    ULONG m_nHeadSlot;
    Spectrum m_Room[kDhRoomPartitions][2];  // [partition][ear]
    Spectrum m_RoomDelay[kDhRoomPartitions];
    ULONG m_nRoomSlot;
    Spectrum m_RoomInput;
    ULONG m_anRoomCount[kBlock];
    ULONG m_nRoomPartitions;  // the most any bin takes
    float m_afSendGain[kDhSources];
    float m_afMix[kDhSources][2];
    LONG m_anRateRoom[kFilterBlockCount][2];
    LONG m_nSelected;
    const dhmac::Kernels* m_pMac;

    // Pre- and post-twiddle, sin(pi j / 1024) / sqrt(2) for j = 0..512.
    float m_afTwiddle[kBlock + 1];

    const CFilterTableSet* m_pTables;
    IEffectContext* m_pFilter;
    CEffectParamBlock* m_pParams;
    IppsFFTSpec_C_32f* m_pFftSpec;
    Ipp8u* m_pFftSpecMem;
    Ipp8u* m_pFftWork;
};
