/*
 * Joins the shared engine to a speaker core held by value. Init has no failing step, and
 * ReadParams both returns the four side-stage parameters and updates the core.
 */
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"

#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"

CVirtualSurroundSpk::CVirtualSurroundSpk(IEffectContext* filter, CEffectParamBlock* params)
    : CVsEngine(filter, params, true) {
    std::memset(static_cast<void*>(&m_Core), 0, sizeof(m_Core));
}

ULONG CVirtualSurroundSpk::Init() {
    m_Core.Init(1, 1, 1, 0);
    InitStages();
    return 1;
}

void CVirtualSurroundSpk::ReadParams(LONG* centreOn, float* centreLevel, LONG* bassOn,
                                     float* bassLevel) {
    const CEffectParamBlock* p = m_pParams;
    *centreOn = __atomic_load_n(&p->m_nSpkWordA, __ATOMIC_RELAXED);
    *centreLevel = LoadFloat(p->m_fSpkFloatA);
    *bassOn = __atomic_load_n(&p->m_nSpkWordB, __ATOMIC_RELAXED);
    *bassLevel = LoadFloat(p->m_fSpkFloatB);
    // The spread bypasses the engine and reaches the core on every accepted call, even one that
    // does not complete a block.
    m_Core.SetSpread(LoadFloat(p->m_fSpkFloatC));
}
