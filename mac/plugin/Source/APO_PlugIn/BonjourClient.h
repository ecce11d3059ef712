// The plug-in's settings client over Bonjour, used when the process could not vend its client
// under its name: it browses for the control application's service, connects to every service
// published by this machine and applies the packets it receives.
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSNetServices.h>

#include "mac/settings/link/HBConnection.h"
#include "mac/settings/link/HvSetClient.h"

class TervelAudioPlugin_CHBServerBrowser;

class TervelAudioPlugin_CHvSetBonjourClient : public CHvSetClient, public CHBConnectionDelegate {
    NS_CLASS(TervelAudioPlugin_CHvSetBonjourClient, CHvSetClient)
public:
    TervelAudioPlugin_CHvSetBonjourClient() = default;
    ~TervelAudioPlugin_CHvSetBonjourClient() override;

    // The base's, remembering that the client has its local bank: packets wait for it.
    void InitHalvionLocalSettings(CHvSetStreamBank* bank);
    void RegisterWithType(NSString* type);
    void UpdateServerList();
    void ConnectionAttemptFailed(CHBConnection* connection) override;
    void ConnectionTerminated(CHBConnection* connection) override;
    void ReceivedNetworkPacket_ViaConnection(NSDictionary* packet,
                                             CHBConnection* connection) override;

    TervelAudioPlugin_CHBServerBrowser* Browser() const { return m_pserverBrowser.get(); }
    NSArray* Connections() const { return m_apconnectionArray.get(); }
    // Times the connections were rebuilt (for the tests).
    unsigned long UpdateCount() const { return m_updates; }

private:
    NSRef<TervelAudioPlugin_CHBServerBrowser> m_pserverBrowser;
    NSRef<NSMutableArray> m_apconnectionArray;
    unsigned long m_updates = 0;
    bool m_hasLocalBank = false;
};

class TervelAudioPlugin_CHBServerBrowser : public NSObject, public NSNetServiceBrowserDelegate {
    NS_CLASS(TervelAudioPlugin_CHBServerBrowser, NSObject)
public:
    TervelAudioPlugin_CHBServerBrowser();
    ~TervelAudioPlugin_CHBServerBrowser() override;

    EResult StartBrowsingServersWithType(NSString* type);
    void Stop();
    TervelAudioPlugin_CHvSetBonjourClient* delegate() const { return m_delegate; }
    void setDelegate(TervelAudioPlugin_CHvSetBonjourClient* d) { m_delegate = d; }
    NSArray* Servers() const { return m_aservers.get(); }

    void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser* browser,
                                                     NSNetService* service,
                                                     BOOL moreComing) override;
    void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser* browser,
                                                       NSNetService* service,
                                                       BOOL moreComing) override;

private:
    NSRef<NSNetServiceBrowser> m_pnetServiceBrowser;
    NSRef<NSMutableArray> m_aservers;
    // Not retained: the client owns the browser.
    TervelAudioPlugin_CHvSetBonjourClient* m_delegate = nullptr;
};

// Whether a resolved host names this machine (a loopback name or address, or one of the
// machine's own interface addresses).
bool HostIsLocalMachine(const char* host);
