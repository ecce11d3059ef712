// CVirtualSurroundSpk: virtual surround for two speakers (speaker configuration 4).
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsEngine.h"
#include "driver/fx/virtualizers/surround/VsSpeakerCore.h"

class CVirtualSurroundSpk : public CVsEngine {
public:
    // Keeps the filter and its parameter block (neither owned).
    CVirtualSurroundSpk(IEffectContext* filter, CEffectParamBlock* params);

    // Sets up the core (with its own copy of the crosstalk filters) and the side stages.
    // Returns 1.
    ULONG Init();

    CVsSpeakerCore& Core() { return m_Core; }

protected:
    float* CoreInput(ULONG i) override { return m_Core.Input(i); }
    void RunCore() override { m_Core.Process(); }
    const float* CoreOutput(ULONG ear) override { return m_Core.Output(ear); }
    void ReadParams(LONG* centreOn, float* centreLevel, LONG* bassOn, float* bassLevel) override;

private:
    CVsSpeakerCore m_Core;
};
