// The engines the parameter block owns: the surround-headphone wrapper that EnableSfx makes on
// its first switch-on, and the two virtual surround engines that their enables make.
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundSpk.h"

void CEffectParamBlock::ReleaseSfxWrapper() {
    CSurroundHeadphone* wrapper = m_pSfxWrapper;
    m_pSfxWrapper = nullptr;
    delete wrapper;
}

void CEffectParamBlock::ReleaseVirtualSurroundEngines() {
    CVirtualSurroundHp* hp = m_pVirtualSurroundHp;
    CVirtualSurroundSpk* spk = m_pVirtualSurroundSpk;
    m_pVirtualSurroundHp = nullptr;
    m_pVirtualSurroundSpk = nullptr;
    delete hp;
    delete spk;
}
