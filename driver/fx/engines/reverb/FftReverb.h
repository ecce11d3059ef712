// CFftReverb: the reverb engine in use: four delay lines with Householder feedback, fed from the
// late taps of the stereo input rings, and early reflections from the rings' early taps.
#pragma once

#include "driver/fx/engines/reverb/ReverbEngine.h"

class CFftReverb : public CReverbEngine {
public:
    CFftReverb();
    ~CFftReverb() override;

    // Base Init, then the rings, the line table and per line a delay buffer and a block
    // buffer, all cleared. 0, or kReverbEngineNoMemory (nothing stays allocated then).
    LONG Init(ULONG rate, ULONG block) override;
    void Free() override;
    void SetParameters(const ReverbRecord* record, ULONG* flags) override;

    LONG Input(const float* left, const float* right, BOOL present) override;
    LONG Mix() override;
    LONG Feedback() override;
    LONG LineRead() override;
    LONG OutputStereo(float* left, float* right) override;
    LONG Output4(float* frontLeft, float* frontRight, float* rearLeft, float* rearRight) override;

    struct Line {
        float* pDelay;  // one line length
        float* pBlock;  // one block: the line's last output, then its mix
        FLOAT fLeftEarly;
        FLOAT fRightEarly;
        FLOAT fLateInput;
        FLOAT fFeedback;
    };
    const Line& LineOf(ULONG line) const { return m_pLines[line]; }
    // Loop delay of a line in samples (write - read + one block).
    ULONG LoopDelay(ULONG line) const;
    FLOAT HouseholderOwn() const { return m_fHouseholderOwn; }
    FLOAT HouseholderOther() const { return m_fHouseholderOther; }

private:
    // Adds gain x ring[pos ..] (both rings when `both`) to dst over one block, with wrap.
    void AddFromRing(float* dst, const float* ring, ULONG pos, FLOAT gain) const;
    void ClearRings();

    Line* m_pLines;
    FLOAT m_fHouseholderOwn;    // 2 / lines - 1
    FLOAT m_fHouseholderOther;  // 2 / lines
    float* m_pRings;            // left ring, then right ring
};
