/*
 * Ties the host process to its audio devices and its settings link. init scans for allowed devices
 * and registers DeviceListener, which repeats the scan through the global plugin pointer whenever
 * CoreAudio reports a changed device list. EnsureProcess opens the settings link once: a named
 * NSConnection, or a Bonjour client when that name cannot be registered. IOProc wrappers then pass
 * through InitIOProcDataObject and UninitIOProcDataObject, which keep the link and the collection
 * in step.
 */
#include "mac/plugin/Source/APO_PlugIn/TervelAudioPlugin.h"

#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSWorkspace.h>

#include <string>

#include "mac/coreaudiotools/AllowedDeviceTable.h"
#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/common/Log.h"
#include "mac/plugin/Source/APO_PlugIn/BonjourClient.h"
#include "mac/plugin/Source/APO_PlugIn/PlugInState.h"

NS_DEFINE_CLASS(TervelAudioPlugin, NSObject, "TervelAudioPlugin")

TervelAudioPlugin::~TervelAudioPlugin() {
    delete m_pIOProcDataCollection;
}

TervelAudioPlugin* TervelAudioPlugin::init() {
    hasProcess = false;
    m_pIOProcDataCollection = new CIOProcDataCollection();
    m_queueChannelNumber = 0;
    SetAllowedDevicesID();
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    const OSStatus err =
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, DeviceListener, nullptr);
    // A failed registration is only logged: the object stays usable with the list from the scan
    // above, which then no longer follows device changes.
    if (err != 0) {
        Common::MacLog(Common::eMacLog_Info, NSSTR("Adding DeviceListener failed"));
        Common::MacLogVar("err", float(err));
    }
    return this;
}

OSStatus DeviceListener(AudioObjectID, uint32_t, const AudioObjectPropertyAddress*, void*) {
    // Notifications that arrive while the global pointer is null are ignored.
    if (TervelAudioPlugin* p = plugin.load())
        p->SetAllowedDevicesID();
    return 0;
}

void TervelAudioPlugin::SetAllowedDevicesID() {
    // The new list is built aside and published whole.
    CTargetDevices found;
    Common::MacLog(Common::eMacLog_Info, NSSTR("searching device"));
    Common::MacLog(Common::eMacLog_Info, NSSTR("Using Vendor and Product Id"));
    for (const SAllowedDevice& pair : AllowedDeviceTable) {
        // FindDevice takes the vendor id first, while AddDevice below takes the product id first;
        // both are plain integers, so the compiler will not catch a swap.
        const AudioDeviceID id =
            CAudioDeviceTools::FindDevice(uint64_t(pair.vendorId), uint64_t(pair.productId));
        if (id != 0 && found.GetSize() < CTargetDevices::kMaxDevices) {
            found.AddDevice(id, long(pair.productId), long(pair.vendorId));
            Common::Log(Common::eLogLevel_Trace, Common::kLogTag, "Device finded with ID %i",
                        int(id));
        }
    }
    g_TargetDevices.Publish(found);
    if (g_TargetDevices.GetSize() > 0) {
        float rate = 0;
        // The first match in AllowedDeviceTable order sets the rate. With an empty list or a
        // failed read, g_fsampleRate keeps its previous value.
        if (CAudioDeviceTools::GetSampleRate(&rate, g_TargetDevices.GetDeviceAt(0)) == 0)
            g_fsampleRate = rate;
    }
}

CHvSetClient* TervelAudioPlugin::SettingsClient() const {
    // The Bonjour client exists only after the NSConnection name was refused, and the distributed
    // client is still set then, so it has to be tested first. Before CreateProcess the result is
    // null.
    if (m_bonjourSettings)
        return m_bonjourSettings.get();
    return m_distributedSettings.get();
}

void TervelAudioPlugin::EnsureProcess() {
    // The lock spans both test and creation, so two threads cannot each open a link. CreateProcess
    // itself takes no lock.
    std::lock_guard<std::mutex> hold(m_processLock);
    if (!hasProcess)
        CreateProcess();
}

void TervelAudioPlugin::CreateProcess() {
    Common::MacLog(Common::eMacLog_Info, NSSTR("Create Process"));
    m_pSettings = new CHvSetStreamBank();
    m_distributedSettings = NSNew<CHvSetClient>();
    m_distributedSettings->InitHalvionLocalSettings(m_pSettings);
    RefreshApplicationNames();
    std::string name = "tervelaudio";
    // An application named Player gives "tervelaudioPlayer"; without a name it is
    // "tervelaudiodummy".
    name += g_localAppName ? g_localAppName->UTF8String() : "dummy";
    if (g_localAppName)
        m_distributedSettings->SetApplicationName(g_localAppName.get());
    m_nsConnectionForDistributedSettings = NSNew<NSConnection>();
    m_nsConnectionForDistributedSettings->setRootObject(m_distributedSettings.get());
    NSRef<NSString> connectionName = NSString::stringWithUTF8String(name.c_str());
    if (connectionName && m_nsConnectionForDistributedSettings->registerName(connectionName)) {
        m_nsConnectionForDistributedSettings->runInNewThread();
    } else {
        Common::MacLog(Common::eMacLog_Info, NSSTR("NSConnection Error with %@"),
                       connectionName.get());
        m_bonjourSettings = NSNew<TervelAudioPlugin_CHvSetBonjourClient>();
        m_bonjourSettings->InitHalvionLocalSettings(m_pSettings);
        if (g_localAppName)
            m_bonjourSettings->SetApplicationName(g_localAppName.get());
        NSRef<NSString> type = NSString::stringWithUTF8String("_tervelaudiosrvr._tcp.");
        Common::MacLog(Common::eMacLog_Info, type.get());
        m_bonjourSettings->RegisterWithType(type.get());
    }
    // Set last, so a thread that reads true finds the clients already in place.
    hasProcess = true;
}

void TervelAudioPlugin::InitIOProcDataObject(CIOProcData* w) {
    if (w == nullptr)
        return;
    w->Init();
    // Without a client the wrapper is still collected, but its settings are not registered, so the
    // link should be open before wrappers arrive.
    if (CHvSetClient* client = SettingsClient())
        client->AddHalvionSettings(w->GetHalvionSettings());
    m_pIOProcDataCollection->AddIOProcData(w);
}

void TervelAudioPlugin::UninitIOProcDataObject(CIOProcData* w) {
    if (w == nullptr)
        return;
    // The client and the collection let go of the wrapper while it is still alive. It is deleted
    // here, so callers must not touch it afterwards.
    if (CHvSetClient* client = SettingsClient())
        client->DeleteHalvionSettings(w->GetHalvionSettings());
    m_pIOProcDataCollection->DeleteIOProcData(w);
    delete w;
}
