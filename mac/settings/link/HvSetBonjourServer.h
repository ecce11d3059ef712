// The control application's Bonjour transport: sends every setting change to every connected
// plug-in, asks them for VU levels and keeps the last levels received.
#pragma once

#include <vector>

#include <Foundation/NSArray.h>
#include <Foundation/NSValue.h>

#include "mac/settings/HvSetStreamBank.h"
#include "mac/settings/link/HBServer.h"
#include "mac/settings/link/HvSetNetworkPacket.h"

class CHvSetBonjourServer : public NSObject,
                            public CHBServerDelegate,
                            public CHBConnectionDelegate {
    NS_CLASS(CHvSetBonjourServer, NSObject)
public:
    CHvSetBonjourServer() = default;
    ~CHvSetBonjourServer() override;

    // Listens, publishes "_" + prefix + "srvr._tcp." as "unknow" and takes the initial levels
    // (the VU settings' minimum) from the bank. A failure leaves it without socket or service.
    CHvSetBonjourServer* initWithLocalHvSet_andPrefix(CHvSetStreamBank* bank, NSString* prefix);
    EResult Unregister();
    void SetSetting_withValue(int32_t id, NSNumber* value);
    void GetVuMeters();
    EResult getVuMeterArray_settingsList(float* levels, NSArray* settings);

    void HandleNewConnection(CHBConnection* connection) override;
    void ServerFailed(CHBServer* server) override;
    void ConnectionAttemptFailed(CHBConnection* connection) override;
    void ConnectionTerminated(CHBConnection* connection) override;
    void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                             CHBConnection* connection) override;

    CHBServer* Server() const { return m_pserver.get(); }
    size_t ConnectionCount() const { return m_apconnectionArray.size(); }
    float StoredLevel(size_t k) const {
        return k < HvSetBonjour::kVuMeterCount ? afbonjourVuMeterEnergy[k] : 0.0f;
    }

private:
    void SendToAll(NSDictionary* packet);
    void RemoveConnection(CHBConnection* connection);

    NSRef<CHBServer> m_pserver;
    std::vector<NSRef<CHBConnection>> m_apconnectionArray;
    CHvSetStreamBank* m_plocalHalvionSettingsCache = nullptr;
    float afbonjourVuMeterEnergy[HvSetBonjour::kVuMeterCount] = {};
};
