// CVsEngine: what the two virtual surround engines share. It collects the render chain's
// calls into blocks of 512 frames of its eight channels, applies the input gains and the
// centre extractor, hands the block to its core, runs the bass harmonics over the core's two
// results and returns them over the following calls, 512 - frames frames behind the input.
// Planar float at full scale 32768; outputs 0 and 1 are written, other channels left alone.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/virtualizers/surround/VsBassHarmonics.h"
#include "driver/fx/virtualizers/surround/VsCentreExtractor.h"

class IEffectContext;
class CEffectParamBlock;

class CVsEngine : public CAlignedNew {
public:
    static constexpr ULONG kBlock = 512;
    static constexpr ULONG kChannels = 8;

    CVsEngine(IEffectContext* filter, CEffectParamBlock* params, bool speakers);
    virtual ~CVsEngine() = default;

    CVsEngine(const CVsEngine&) = delete;
    CVsEngine& operator=(const CVsEngine&) = delete;

    // `inputs` are eight channel pointers, the first two of `outputs` receive the result (the
    // chain passes the same array). The frame counts of the calls must add up to 512 and keep
    // each call's output inside the block; other counts leave the channels as they are.
    void Process(float* const* inputs, float* const* outputs, ULONG frames);

    ULONG FillCount() const { return m_nFill; }
    CVsCentreExtractor& CentreExtractor() { return m_Centre; }
    CVsBassHarmonics& BassHarmonics() { return m_Bass; }

protected:
    // The side stages' modes of Init, and the collection buffers cleared.
    void InitStages();

    // The core's six buffers (front left, front right, centre, LFE, surround left, surround
    // right), its run and its two results.
    virtual float* CoreInput(ULONG i) = 0;
    virtual void RunCore() = 0;
    virtual const float* CoreOutput(ULONG ear) = 0;
    // Centre switch and level, bass switch and level; the speaker engine also takes its spread.
    virtual void ReadParams(LONG* centreOn, float* centreLevel, LONG* bassOn, float* bassLevel) = 0;

    // A float of the parameter block, which the configuration path stores as a whole word.
    static float LoadFloat(const float& field) {
        const ULONG bits =
            __atomic_load_n(reinterpret_cast<const ULONG*>(&field), __ATOMIC_RELAXED);
        float value;
        __builtin_memcpy(&value, &bits, sizeof(value));
        return value;
    }

    IEffectContext* m_pFilter;
    CEffectParamBlock* m_pParams;

private:
    void ProcessBlock(LONG centreOn, float centreLevel, LONG bassOn, float bassLevel);

    CVsCentreExtractor m_Centre;
    CVsBassHarmonics m_Bass;
    float m_afCollect[kChannels][kBlock];
    float m_afOutput[2][kBlock];
    ULONG m_nFill;
    float m_fMainGain;
    float m_fLfeGain;
};
