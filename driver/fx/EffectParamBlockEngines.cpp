// The engines the parameter block owns. The setters that create them on first enable come
// with the engines themselves; until then the block never holds one.
#include "driver/fx/EffectParamBlock.h"

void CEffectParamBlock::ReleaseSfxWrapper() {
    m_pSfxWrapper = nullptr;
}

void CEffectParamBlock::ReleaseVirtualSurroundEngines() {
    m_pVirtualSurroundHp = nullptr;
    m_pVirtualSurroundSpk = nullptr;
}
