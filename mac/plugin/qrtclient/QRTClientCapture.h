// The capture client: cleans the headset microphone's signal in place before the application
// reads it (mono mix, ambient noise reduction, noise gate and compressors, the microphone
// volume and mute), with the VU energies and noise levels it measures written back.
#pragma once

#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/plugin/qrtclient/QRTClient.h"

namespace QRTClient {
class CCaptureAmbientNoiseReductionModule;
}

class CQRTClientCapture : public CQRTClient {
public:
    static unsigned long m_descID;
    static bool m_bDescriptorRegistered;

    CQRTClientCapture();
    ~CQRTClientCapture() override;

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

    static void VUMeterNotification(void* context, const float* peaks, const float* energies);
    static void ANRNotificationFL(void* context,
                                  const HalvionQRT2::SBP::AmbientNR::NotificationData* data);
    static void ANRNotificationFR(void* context,
                                  const HalvionQRT2::SBP::AmbientNR::NotificationData* data);

    bool IsReloadPending() const { return m_bReloadPending; }
    uint64_t GetProcessCallCount() const { return m_nProcessCalls; }

private:
    // The input unprocessed into the output: the output's channels, the first ones of the
    // input when it has fewer, so the application never reads an earlier cycle again.
    void CopyThrough(float* out, const float* in, unsigned long frames) const;
    static void NoiseLevel(void* context, const HalvionQRT2::SBP::AmbientNR::NotificationData* data,
                           bool left);

    // The engine reads its whole input before it writes: a buffer processed in place is copied
    // here first (sized at the format change, not on the IO thread).
    static constexpr unsigned long kInPlaceFrames = 16384;
    EResult ProcessEngine(float* out, float* in, unsigned long frames);

    QRTClient::CCaptureAmbientNoiseReductionModule* m_pAmbientNR;
    std::vector<float> m_inPlace;
};
