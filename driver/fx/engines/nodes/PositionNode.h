// CPositionNode: places one stream's channels into a mixing node. In 3D mode the stream becomes
// a mono signal written to a left and a right output with a per-ear delay and a front and a
// rear gain per ear, plus delayed copies for the centre and the back pair; in plain mode each
// channel gets its own gain. Every change of gains or delays is crossfaded with the ramp tables
// of the mix bus of the stream's rate group, the ramp index scaled to the crossfade length.
#pragma once

#include <ipp.h>

#include "driver/fx/engines/nodes/PanPositionNode.h"

class CPositionNode : public CPanPositionNode {
public:
    CPositionNode() = default;
    // Frees the input buffers.
    ~CPositionNode() override;

    // Allocates the input buffers for the format, then binds and connects the node (the base
    // initialisation), with the parameter sets cleared and the words to be applied at once.
    // E_OUTOFMEMORY when the buffers cannot be allocated.
    HRESULT Init(CRateAdaptNode* mixer, IMixSource* source, const WaveFormatRecord& format,
                 bool threeD, ULONG outputs, const float* rising, const float* falling);

    // Stop clears the input first.
    HRESULT Stop() override;

    // IDspGraph: render into one to four caller pairs. Outputs 1-2 go to the first pair, 3-4
    // to the second pair of two, else to the third, 5-6 to the second of three or four, 7-8 to
    // the fourth. Nothing happens while stopped or in the wrong pass (a 3D node renders in the
    // mix-all pass only, a plain node in the others); E_INVALIDARG for more frames than a block.
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) override;
    HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2, LONG* valid2,
                  ULONG frames, ULONG pass) override;
    HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  ULONG frames, ULONG pass) override;
    HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  float* backLeft, float* backRight, LONG* backValid, ULONG frames,
                  ULONG pass) override;

private:
    struct ParamSet {
        ULONG nDelay[2];
        float fGain[4];  // left, right, left rear, right rear
        LONG bValid;
    };

    HRESULT Render(ULONG pairs, float* const* left, float* const* right, LONG* const* valid,
                   ULONG frames, ULONG pass);
    void PullInput(ULONG frames);
    void Render3d(float* const* out, const bool* add, ULONG frames);
    void RenderPlain(float* const* out, const bool* add, ULONG frames);
    // out = gOld x oldIn faded out and gNew x newIn faded in over `fade` frames, then gNew x
    // newIn; added when `add`. A null input writes zeros (or adds nothing).
    void Emit(float* out, bool add, const float* oldIn, const float* newIn, float gOld, float gNew,
              ULONG fade, ULONG frames) const;
    void ClearInput();

    ParamSet m_aSet[2] = {};
    ULONG m_nCurrentSet = 0;
    float m_afGain[kGainWords] = {};
    float m_afNewGain[kGainWords] = {};

    float* m_pWork = nullptr;
    ULONG m_nWorkFloats = 0;
    float* m_pMono = nullptr;  // kMaxDelay history samples precede it
    float* m_apInput[kGainWords] = {};
    // The AVX2 form of the gain loop (chosen when made).
    bool m_bWide = (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;
};

// Creates a position node for `format` (16 or 32 bits at 11025, 22050, 44100, 48000, 96000 or
// 192000 Hz, 1 to 8 channels), connects `source` through it to `mixer` and leaves it held by
// the source; `*out` (when given) receives the node's IUnknown with a reference of its own.
// 0x8878000A for another format or a rate the mixing node has no group for; E_OUTOFMEMORY;
// or the failure of a connection (the node is then gone).
HRESULT CreatePositionNode(CRateAdaptNode* mixer, IMixSource* source,
                           const WaveFormatRecord* format, bool threeD, ULONG speakerCode,
                           IUnknown** out = nullptr);
