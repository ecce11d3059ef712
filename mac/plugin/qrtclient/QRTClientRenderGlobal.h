// The global render client: the last step before the headset, with the master gains, the
// ten-band correction equaliser and the headset model's two optimisation filters.
#pragma once

#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/plugin/qrtclient/QRTClient.h"

class CQRTClientRenderGlobal : public CQRTClient {
public:
    enum EEQBand : int32_t {
        eEQBand31Hz = 0,
        eEQBand16kHz = 9,
    };
    // Taps of the largest optimisation filter.
    static constexpr size_t kMaxOptimizationTaps = 4096;

    static unsigned long m_descID;
    static bool m_bDescriptorRegistered;

    CQRTClientRenderGlobal();
    ~CQRTClientRenderGlobal() override;

    static EErrorHolder Register();
    static EErrorHolder GetQRTDescriptor(const HalvionQRT2::DeclDataTypeU*& declaration,
                                         unsigned long& count);

    EErrorHolder Process(float* out, float* in, unsigned long frames) override;
    EErrorHolder Init() override;
    EErrorHolder Uninit() override;
    EErrorHolder Flush() override;
    EErrorHolder SetFormat(const WaveFormatExtensible* in,
                           const WaveFormatExtensible* out) override;
    EErrorHolder UpdateSignalProcessingSettings() override;
    EErrorHolder LoadSignalProcessingSettings() override;
    EErrorHolder UpdateBatchWriteState() override;
    void GetLatency(unsigned long*) override {}
    EErrorHolder UpdateHalvionDevice() override;

    EErrorHolder UpdateActiveStage();
    EErrorHolder UpdateInputGainStage();
    EErrorHolder UpdateOutputGainStage();
    EErrorHolder UpdateEQCorrectionStage(int32_t band);
    EErrorHolder UpdateOptimizationFilterState();

    const HalvionQRT2::SBP::Equalizer::UserSettings& GetEQCorrection() const {
        return m_eqCorrection;
    }

private:
    // One optimisation filter of the device into its data set; false when nothing was loaded.
    bool LoadOptimizationFilter(AHalvionSettingsBaseDevice* device, EHalvionSetting id,
                                const char* path, float* buffer);
    void Dispatch(EHalvionSetting id);

    uint64_t m_nPassCount;
    HalvionQRT2::CStageSection* m_pEqualizerSection;
    HalvionQRT2::CStageSection* m_pOptimizationSection;
    HalvionQRT2::CStageSection* m_pInputGainSection;
    HalvionQRT2::CStageSection* m_pOutputGainSection;
    HalvionQRT2::SBP::Equalizer::UserSettings m_eqCorrection;
};
