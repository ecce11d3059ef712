/*
 * Joins the shared engine to a headphone core and to a transform that this object owns and frees.
 * Init must succeed before blocks are processed; the engine then fetches the four headphone
 * parameters through ReadParams on each call it accepts.
 */
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"

#include <cstring>

#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/interfaces/EffectParamBlock.h"

CVirtualSurroundHp::CVirtualSurroundHp(IEffectContext* filter, CEffectParamBlock* params)
    : CVsEngine(filter, params, false) {
    std::memset(static_cast<void*>(&m_Core), 0, sizeof(m_Core));
}

CVirtualSurroundHp::~CVirtualSurroundHp() {
    m_Transform.Free();
}

ULONG CVirtualSurroundHp::Init() {
    m_Core.Init(&m_Transform, 1, 0);
    if (!m_Transform.Create()) {
        DebugPrintf("CVirtualSurroundHp::Init(), no transform\n");
        return 0;
    }
    // Reached only once the transform exists, so after a 0 return the side stages are still zeroed
    // and unstamped.
    InitStages();
    return 1;
}

void CVirtualSurroundHp::ReadParams(LONG* centreOn, float* centreLevel, LONG* bassOn,
                                    float* bassLevel) {
    const CEffectParamBlock* p = m_pParams;
    *centreOn = __atomic_load_n(&p->m_nHpWordA, __ATOMIC_RELAXED);
    *centreLevel = LoadFloat(p->m_fHpFloatA);
    *bassOn = __atomic_load_n(&p->m_nHpWordB, __ATOMIC_RELAXED);
    *bassLevel = LoadFloat(p->m_fHpFloatB);
}
