// The plug-in object of a host process: finds the headset among the CoreAudio devices and keeps
// that list current, holds the process's IOProc wrappers and opens the process's settings link.
#pragma once

#include <Foundation/NSConnection.h>
#include <Foundation/NSObject.h>

#include <atomic>
#include <mutex>

#include "mac/plugin/Source/APO_PlugIn/IOProcData.h"
#include "mac/settings/HvSetStreamBank.h"
#include "mac/settings/link/HvSetClient.h"

#include "mac/plugin/Source/APO_PlugIn/BonjourClient.h"

class TervelAudioPlugin : public NSObject {
    NS_CLASS(TervelAudioPlugin, NSObject)
public:
    TervelAudioPlugin() = default;
    ~TervelAudioPlugin() override;

    TervelAudioPlugin* init();
    void SetAllowedDevicesID();
    void CreateProcess();
    // The test of hasProcess and CreateProcess in one step.
    void EnsureProcess();
    void InitIOProcDataObject(CIOProcData* w);
    void UninitIOProcDataObject(CIOProcData* w);
    CHvSetClient* SettingsClient() const;

    std::atomic<bool> hasProcess{false};
    std::atomic<int> m_queueChannelNumber{0};
    CHvSetStreamBank* m_pSettings = nullptr;
    NSRef<CHvSetClient> m_distributedSettings;
    NSRef<TervelAudioPlugin_CHvSetBonjourClient> m_bonjourSettings;
    NSRef<NSConnection> m_nsConnectionForDistributedSettings;
    CIOProcDataCollection* m_pIOProcDataCollection = nullptr;
    CIOProcData* m_blockIOProc = nullptr;

private:
    std::mutex m_processLock;
};

OSStatus DeviceListener(AudioObjectID object, uint32_t count,
                        const AudioObjectPropertyAddress* addresses, void* clientData);
