// The control application's Distributed-Objects transport: finds the settings client every
// plug-in process vends (prefix + application name), writes every setting change into each,
// polls the live ones for VU levels and saves the profile settings when applications come and
// go, before the profile file changes and at the end. Every message to another process has a
// request and a reply time-out, so a process that stops answering is skipped, not waited for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <CoreFoundation/CFDate.h>

#include <Foundation/NSConnection.h>
#include <Foundation/NSNotification.h>

#include "mac/settings/link/HvSetClient.h"

struct HvSetClientRef {
    NSRef<NSObject> proxy;  // an NSDistantObject, or the local CHvSetClient
    NSRef<NSString> applicationName;
    bool alive = false;
};

// The 37 ids a profile carries, in their stored order.
extern const EHalvionSetting kProfileSettingIds[37];

class CHvSetDistributedServer : public NSObject {
    NS_CLASS(CHvSetDistributedServer, NSObject)
public:
    CHvSetDistributedServer() = default;
    ~CHvSetDistributedServer() override;

    CHvSetDistributedServer* initWithLocalHvSet(CHvSetStreamBank* bank);
    int32_t Register(NSString* prefix);
    int32_t Unregister();
    int32_t RefreshClientList();
    void AnAppIsOpening(NSNotification* notification);
    void AnAppIsClosing(NSNotification* notification);
    void connectionDidDie(NSNotification* notification);
    void RefreshCallback(NSNotification* notification);
    int32_t saveSettings();
    void setPresetSettingsPath(NSString* path);
    int32_t SetSetting_withBoolValue(int32_t id, bool value);
    int32_t SetSetting_withLongValue(int32_t id, long value);
    int32_t SetSetting_withFloatValue(int32_t id, float value);
    int32_t Load3DBase(ByteArray data);
    int32_t getVuMeterArray_settingsList(float* levels, NSArray* settings);

    const std::vector<HvSetClientRef>& ClientList() const { return m_aClientList; }
    CHvSetClient* LocalClient() const { return m_plocalSettingsClient.get(); }
    const SettingsMask& HsxMask() const { return m_hsxMask; }
    // The preset file the profile settings are saved into (null: none).
    NSString* PresetSettingsPath() const { return m_pPresetSettingsPath.get(); }
    // The request and reply time-outs of every message to another process (seconds each).
    static void SetMessageTimeout(NSTimeInterval seconds);
    static NSTimeInterval MessageTimeout();
    // How long an application whose plug-in said it was processing counts as alive at later
    // refreshes that find no buffer processed since the previous question (seconds).
    static void SetAliveHold(NSTimeInterval seconds);

private:
    // One message to a client; false when it failed (or timed out).
    bool Send(const HvSetClientRef& client, SEL sel, std::span<const NSValueSlot> args,
              NSValueSlot* result, NSRef<NSObject>* resultObject);
    int32_t Broadcast(SEL sel, std::span<const NSValueSlot> args);
    void StopObservingConnections();
    // The alive flag of an application's entry: its answer, or yes when it last answered yes
    // within the hold.
    bool AliveWithHold(const std::string& name, bool answer);

    SettingsMask m_hsxMask;
    std::vector<HvSetClientRef> m_aClientList;
    NSRef<CHvSetClient> m_plocalSettingsClient;
    CHvSetStreamBank* m_plocalHalvionSettingsCache = nullptr;
    NSRef<NSString> m_pconnectionPrefix;
    NSRef<NSString> m_pPresetSettingsPath;
    std::vector<NSRef<NSConnection>> m_observedConnections;
    // The time of each application's last yes to the liveness question.
    std::vector<std::pair<std::string, CFAbsoluteTime>> m_lastAlive;
    bool m_bobserving = false;
};
