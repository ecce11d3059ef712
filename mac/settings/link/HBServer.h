// The application's end of the settings link: the listening socket (on the loopback address)
// and the Bonjour service that publishes its port. Accepted sockets become CHBConnections that
// pass to the delegate.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/NSNetServices.h>

#include "mac/common/Result.h"
#include "mac/settings/link/HBConnection.h"

class CHBServer;

class CHBServerDelegate {
public:
    virtual ~CHBServerDelegate() = default;
    virtual void ServerFailed(CHBServer* server) = 0;
    // The connection is connected; the delegate keeps it (retains it) when it wants it.
    virtual void HandleNewConnection(CHBConnection* connection) = 0;
};

class CHBServer : public NSObject, public NSNetServiceDelegate {
    NS_CLASS(CHBServer, NSObject)
public:
    CHBServer() = default;
    ~CHBServer() override;

    EResult CreateServer();
    void TerminateServer();
    EResult PublishServiceWithType_AndName(NSString* type, NSString* name);
    void UnpublishService();
    void HandleNewNativeSocket(CFSocketNativeHandle handle);
    void netServiceDidPublish(NSNetService* service) override;
    void netService_didNotPublish(NSNetService* service, NSDictionary* error) override;

    CHBServerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CHBServerDelegate* delegate) { m_delegate = delegate; }
    uint16_t Port() const { return port; }
    bool IsListening() const { return listeningSocket != nullptr; }
    NSNetService* Service() const { return m_pnetService.get(); }
    // The registry has confirmed the publication.
    bool IsPublished() const { return m_bpublished; }

private:
    NSRef<NSNetService> m_pnetService;
    uint16_t port = 0;
    CFSocketRef listeningSocket = nullptr;
    CHBServerDelegate* m_delegate = nullptr;
    bool m_bpublished = false;
};
