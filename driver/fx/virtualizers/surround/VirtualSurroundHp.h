// CVirtualSurroundHp: virtual surround for headphones (speaker configuration 1). Its own
// 1024-point transform and work buffer serve its headphone core, so engines of several filters
// run at once.
#pragma once

#include <ntdef.h>

#include "driver/fx/virtualizers/surround/VsEngine.h"
#include "driver/fx/virtualizers/surround/VsHeadphoneCore.h"
#include "driver/fx/virtualizers/surround/VsTransform.h"

class CVirtualSurroundHp : public CVsEngine {
public:
    // Keeps the filter and its parameter block (neither owned).
    CVirtualSurroundHp(IEffectContext* filter, CEffectParamBlock* params);
    ~CVirtualSurroundHp() override;

    // Sets up the core, the transform and the side stages. 0 when the transform cannot be made:
    // without it the convolution would be silent.
    ULONG Init();

    CVsHeadphoneCore& Core() { return m_Core; }

protected:
    float* CoreInput(ULONG i) override { return m_Core.Input(i); }
    void RunCore() override { m_Core.Process(); }
    const float* CoreOutput(ULONG ear) override { return m_Core.Output(ear); }
    void ReadParams(LONG* centreOn, float* centreLevel, LONG* bassOn, float* bassLevel) override;

private:
    CVsHeadphoneCore m_Core;
    CVsTransform m_Transform;
};
