// The engines the parameter block owns: the surround-headphone wrapper that EnableSfx makes on
// its first switch-on, and the two virtual surround engines (not part of this build, so the
// block never holds one).
#include "driver/fx/EffectParamBlock.h"
#include "driver/fx/virtualizers/SurroundHeadphone.h"

void CEffectParamBlock::ReleaseSfxWrapper() {
    CSurroundHeadphone* wrapper = m_pSfxWrapper;
    m_pSfxWrapper = nullptr;
    delete wrapper;
}

void CEffectParamBlock::ReleaseVirtualSurroundEngines() {
    m_pVirtualSurroundHp = nullptr;
    m_pVirtualSurroundSpk = nullptr;
}
