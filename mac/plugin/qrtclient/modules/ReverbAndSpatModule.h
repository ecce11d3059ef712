// The back end of the stream render graph: the reverb bus (mono mix, delay, the room's two
// impulse responses), the centre and subwoofer, the spatialisation of the 7.1 channels or the
// plain downmix to the output layout, the way of the reverb to the output and the subwoofer's
// low-pass.
#pragma once

#include <list>
#include <vector>

#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/Module.h"

class CQRTClientRender;

namespace QRTClient {

class CReverbAndSpatModule : public AModule {
public:
    static const std::list<EHalvionSetting> SPAT_REVERB_SETTING_LIST;
    static const std::list<EHalvionSetting> CHANNEL_POSITION_SETTING_LIST;
    static std::list<EHalvionSetting> GetSpatReverbSettingList();
    static std::list<EHalvionSetting> GetChannelPositionSettingList();

    // `variant`: the pass-through client's form, without the reverb bus and the low-pass.
    CReverbAndSpatModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render, bool variant);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;
    EErrorHolder DeviceChanged(AHalvionSettingsBaseDevice* device) override;

    EErrorHolder UpdateChannelPosition();
    EErrorHolder UpdateSpatReverbDelay();
    EErrorHolder UpdateReverbGain();
    EErrorHolder UpdateSpatReverbState();
    EErrorHolder UpdateSubwooferLowpassStage();
    EErrorHolder UpdateReverbFilterId();

protected:
    ~CReverbAndSpatModule() = default;

private:
    CQRTClientRender* m_pRender;
    bool m_bPassthroughVariant;
    HalvionQRT2::CStageSection* m_pMonoMixSection;
    HalvionQRT2::CStageSection* m_pDelaySection;
    HalvionQRT2::CStageSection* m_pGainNormSection;
    HalvionQRT2::CStageSection* m_pMixSubCenterSection;
    HalvionQRT2::CStageSection* m_pSubCenterPassthroughSection;
    HalvionQRT2::CStageSection* m_pReverbFirSection;
    HalvionQRT2::CStageSection* m_pDownmix20Section;
    HalvionQRT2::CStageSection* m_pDownmix40Section;
    HalvionQRT2::CStageSection* m_pDownmix51Section;
    HalvionQRT2::CStageSection* m_pPassthrough71Section;
    HalvionQRT2::CStageSection* m_pReverbToFrontSection;
    HalvionQRT2::CStageSection* m_pReverbToFrontPassthroughSection;
    HalvionQRT2::CStageSection* m_pDyn3DSection;
    HalvionQRT2::CStageSection* m_pFftRevSpatSection;
    HalvionQRT2::CStageSection* m_pFftRevDownmixSection;
    HalvionQRT2::CStageSection* m_pLowpassSection;
};

}  // namespace QRTClient
