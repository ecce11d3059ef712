// The part of the render graph that brings any input layout to 7.1 before the spatialisation:
// the frequency-domain upmix, the centre extraction, the fold-back to the input's own layout
// when the user has not asked for upmixing, and the stereo widening.
#pragma once

#include <list>
#include <vector>

#include "mac/engine/blocks/UpMixBlocks.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/Module.h"

// Must stay outside the namespace, where the same declaration would introduce a separate class
// QRTClient::CQRTClientRender.
class CQRTClientRender;

namespace QRTClient {

// Has no switch: its settings only tune the upmix unit, and Update neither enables nor bypasses
// anything.
class CUpmixTo71Module : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CUpmixTo71Module(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    // Unreadable settings do not make it fail; the result is eResult_InvalidOperation without a
    // unit, or else that of the write.
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CUpmixTo71Module() = default;

private:
    CQRTClientRender* m_pRender;
    HalvionQRT2::CStageSection* m_pSection;
};

// Holds two pairs of alternatives, a working section and its passthrough in each of two stages,
// and Update puts all four into the same fixed state each time.
class CCenterExtractionModule : public AModule {
public:
    CCenterExtractionModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    // Always on: no setting concerns it.
    EErrorHolder SettingChanged(EHalvionSetting, bool*, EProcessingLoad*) override {
        // *changed and *load are not written, so the caller must have given them a value
        // beforehand.
        return eResult_NoError;
    }

protected:
    ~CCenterExtractionModule() = default;

private:
    // All four pointers must be found: Update fails at the first null one, in the order of the
    // table there.
    HalvionQRT2::CStageSection* m_pExtraction;
    HalvionQRT2::CStageSection* m_pExtractionPassthrough;
    HalvionQRT2::CStageSection* m_pMix;
    HalvionQRT2::CStageSection* m_pMixPassthrough;
};

// Chooses between the passthrough and two downmixes, and sets the gain that goes with the choice.
class CRealUpmixModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CRealUpmixModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    // Needs the render and both of its formats to be present, as they are used without a null
    // test.
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CRealUpmixModule() = default;

private:
    CQRTClientRender* m_pRender;
    HalvionQRT2::CStageSection* m_pDownmixTo20;
    HalvionQRT2::CStageSection* m_pDownmixTo51;
    HalvionQRT2::CStageSection* m_pPassthrough;
    // Never switched on or off by this module; only its gain changes, between 1 and 0.7071.
    HalvionQRT2::CStageSection* m_pGainNorm;
};

// Widening runs only if both masks are exactly front left and right; any other layout takes the
// second section.
class CWideningModule : public AModule {
public:
    static const std::list<EHalvionSetting> SETTING_LIST;
    static std::list<EHalvionSetting> GetSettingList();

    CWideningModule(HalvionQRT2::CHalvionQRT* engine, CQRTClientRender* render);

    EErrorHolder GetStages(std::vector<const char*>* names) override;
    EErrorHolder Update() override;
    EErrorHolder SettingChanged(EHalvionSetting id, bool* changed, EProcessingLoad* load) override;

protected:
    ~CWideningModule() = default;

private:
    CQRTClientRender* m_pRender;
    // Enabled in opposition to m_pNoWidening; Update sets this one first.
    HalvionQRT2::CStageSection* m_pWidening;
    HalvionQRT2::CStageSection* m_pNoWidening;
};

}  // namespace QRTClient
