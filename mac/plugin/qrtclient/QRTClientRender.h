// The stream render client: the render effects of one application stream, from any layout up
// to 7.1 to the two ears, with the headset model's 3D database and the stream's VU energies.
#pragma once

#include <vector>

#include "mac/plugin/qrtclient/QRTClient.h"

class CQRTClientRender : public CQRTClient {
public:
    // The ids that the global render client handles; this client passes over them.
    static const EHalvionSetting IGNORED_SETTINGS[15];
    static unsigned long m_descID;
    static bool m_bDescriptorRegistered;

    // Makes a client's modules: the full list, or the pass-through client's two.
    using ModuleFactory = void (*)(CQRTClientRender* client, HalvionQRT2::CHalvionQRT* engine,
                                   bool passthrough, std::vector<QRTClient::AModule*>& modules);
    // A factory in place of the client's own module list (tests; null: the client's own).
    static void SetModuleFactory(ModuleFactory factory);

    CQRTClientRender();
    ~CQRTClientRender() override;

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
    EErrorHolder HandleSettingModification(EHalvionSetting id);
    // Returns 0 in all cases but a bad argument (11).
    EErrorHolder Write3DDatabase(const unsigned char* data, unsigned long size);
    static void VUMeterNotification(void* context, const float* peaks, const float* energies);
    bool GetDolbyPluginState() const { return m_bDolbyPluginState; }
    // Nothing in the system raises the Dolby flag; the tests set it here.
    void SetDolbyPluginStateForTest(bool on) { m_bDolbyPluginState = on; }
    EHalvionSetting GetCurrentVirtualSurroundStateSetting() const {
        return m_currentVirtualSurroundStateSetting;
    }
    uint32_t GetSourceChannelMask() const { return m_sourceChannelMask; }

private:
    void CreateModules(bool passthrough);
    // Write3DDatabase's work: `loaded` tells whether the filter took the base.
    EErrorHolder Load3DDatabase(const unsigned char* data, unsigned long size, bool& loaded);
    // The base of kHvSet_Device3DDatabaseId of the device.
    EErrorHolder LoadDatabaseById(AHalvionSettingsBaseDevice* device);

    uint32_t m_sourceChannelMask;
    uint64_t m_nPassCount;
    bool m_bDolbyPluginState;
    EHalvionSetting m_currentVirtualSurroundStateSetting;
};
