// The control application's one way to the settings: its own bank, the Distributed-Objects and
// Bonjour transports that carry every change to the plug-in processes, the update notification
// that keeps other server instances in step, profile loading and the VU levels.
#pragma once

#include <memory>

#include <Foundation/NSNotification.h>
#include <Foundation/NSValue.h>

#include "mac/settings/HvSetStreamBank.h"
#include "mac/settings/link/HvSetBonjourServer.h"
#include "mac/settings/link/HvSetDistributedServer.h"

class CHvSetServerDelegate {
public:
    virtual ~CHvSetServerDelegate() = default;
    // Another server instance changed the setting.
    virtual void UpdateSetting_WithValue(int32_t id, NSNumber* value) = 0;
};

class CHvSetServer : public NSObject {
    NS_CLASS(CHvSetServer, NSObject)
public:
    CHvSetServer() = default;
    ~CHvSetServer() override;

    void SetServerMUID(NSString* uid);
    int32_t RegisterWithPrefix(NSString* prefix);
    int32_t Unregister();
    void AddDelegate(CHvSetServerDelegate* delegate) { m_delegate = delegate; }
    void RemoveDelegate(CHvSetServerDelegate*) { m_delegate = nullptr; }
    CHvSetServerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CHvSetServerDelegate* delegate) { m_delegate = delegate; }
    void setPresetSettingsPath(NSString* path);

    // An EHalvionSettingType, or 0xFFFFFFFF for an id the bank has no type for.
    uint32_t GetSettingType(int32_t id);
    NSRef<NSNumber> GetSettingValue(int32_t id);
    NSRef<NSNumber> GetSettingDefault(int32_t id);
    NSRef<NSNumber> GetSettingMin(int32_t id);
    NSRef<NSNumber> GetSettingMax(int32_t id);

    int32_t SetSetting_withValue_callNotification(int32_t id, NSNumber* value, bool notify);
    int32_t SetSetting_withValue(int32_t id, NSNumber* value);
    int32_t SetSetting_withBoolValue(int32_t id, bool value);
    int32_t SetSetting_withLongValue(int32_t id, long value);
    int32_t SetSetting_withFloatValue(int32_t id, float value);
    int32_t LoadHsx(NSString* path);
    int32_t Load3DBase(ByteArray data);
    int32_t getVuMeterArray_settingsList(float* levels, NSArray* settings);
    void SendNotificationWithSetting_AndValue(int32_t id, NSNumber* value);
    void UpdateSettingsNotification(NSNotification* notification);

    CHvSetStreamBank* Bank() const { return m_plocalHalvionSettings.get(); }
    CHvSetDistributedServer* DistributedServer() const { return m_pdistributedServer.get(); }
    CHvSetBonjourServer* BonjourServer() const { return m_pbonjourServer.get(); }

private:
    // A value from another process: a known id, and for numbers a finite value in range.
    bool AcceptsForeignValue(int32_t id, const NSNumber* value);

    std::unique_ptr<CHvSetStreamBank> m_plocalHalvionSettings;
    NSRef<CHvSetDistributedServer> m_pdistributedServer;
    NSRef<CHvSetBonjourServer> m_pbonjourServer;
    NSRef<NSString> m_serverUID;
    CHvSetServerDelegate* m_delegate = nullptr;
    bool m_bobserving = false;
};
