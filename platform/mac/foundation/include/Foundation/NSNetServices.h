// Network services over the session broker's registry (the simulated Mac's multicast DNS):
// publish (type, domain "", name, port) with taken names renamed, withdraw, browse by type
// with found and removed events in bursts that carry "more coming", and resolve to the host
// name "localhost" and the real port. Callbacks arrive on the run loop the object was
// scheduled in. A service that was not is scheduled, when it publishes or resolves, in the
// current run loop (of the thread that asks) in the default mode. A service stopped before
// its publication is confirmed has its name withdrawn when the confirmation comes, and its
// delegate hears nothing more.
#pragma once

#include <CoreFoundation/CFRef.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSRunLoop.h>

class NSNetService;
class NSNetServiceBrowser;

class NSNetServiceDelegate {
public:
    virtual ~NSNetServiceDelegate() = default;
    virtual void netServiceDidPublish(NSNetService*) {}
    virtual void netService_didNotPublish(NSNetService*, NSDictionary*) {}
    virtual void netServiceDidResolveAddress(NSNetService*) {}
    virtual void netService_didNotResolve(NSNetService*, NSDictionary*) {}
    virtual void netServiceDidStop(NSNetService*) {}
};

class NSNetServiceBrowserDelegate {
public:
    virtual ~NSNetServiceBrowserDelegate() = default;
    virtual void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser*, NSNetService*, BOOL) {}
    virtual void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser*, NSNetService*, BOOL) {}
};

// The error key of the didNot... dictionaries.
extern NSString* const NSNetServicesErrorCode;

class NSNetService : public NSObject {
    NS_CLASS(NSNetService, NSObject)
public:
    NSNetService() = default;
    ~NSNetService() override;

    // For publishing (port > 0) or, with no port, for resolving.
    static NSRef<NSNetService> initWithDomain_type_name_port(NSString* domain, NSString* type, NSString* name, int port);
    static NSRef<NSNetService> initWithDomain_type_name(NSString* domain, NSString* type, NSString* name);
    // Tests: publications fail until switched back (also HX_MAC_NETSERVICE_FAIL_PUBLISH=1).
    static void SetPublishFailsForTesting(bool fail);

    void setDelegate(NSNetServiceDelegate* delegate) { m_delegate = delegate; }
    NSNetServiceDelegate* delegate() const { return m_delegate; }
    void scheduleInRunLoop_forMode(NSRunLoop* runLoop, NSString* mode);
    void removeFromRunLoop_forMode(NSRunLoop* runLoop, NSString* mode);
    void publish();
    void stop();
    void resolveWithTimeout(NSTimeInterval timeout);

    NSString* name() const { return m_name.get(); }
    NSString* type() const { return m_type.get(); }
    NSString* domain() const { return m_domain.get(); }
    // Known once resolved (or published); null / -1 before.
    NSString* hostName() const { return m_host.get(); }
    NSInteger port() const { return m_port; }
    NSArray* addresses() const { return m_addresses.get(); }

    struct Internal;

private:
    friend struct Internal;
    NSRef<NSString> m_domain, m_type, m_name, m_host;
    NSInteger m_port = -1;
    NSRef<NSArray> m_addresses;
    NSNetServiceDelegate* m_delegate = nullptr;
    CFRunLoopRef m_rl = nullptr;
    CFRef<CFStringRef> m_mode;
    bool m_published = false;
    int64_t m_pendingSeq = 0;  // a resolve on its way
    int64_t m_publishSeq = 0;  // a publication not yet confirmed
    CFRef<CFRunLoopTimerRef> m_timeout;
};

class NSNetServiceBrowser : public NSObject {
    NS_CLASS(NSNetServiceBrowser, NSObject)
public:
    ~NSNetServiceBrowser() override;

    void setDelegate(NSNetServiceBrowserDelegate* delegate) { m_delegate = delegate; }
    void scheduleInRunLoop_forMode(NSRunLoop* runLoop, NSString* mode);
    void searchForServicesOfType_inDomain(NSString* type, NSString* domain);
    void stop();

    struct Internal;

private:
    friend struct NSNetService::Internal;
    NSNetServiceBrowserDelegate* m_delegate = nullptr;
    CFRunLoopRef m_rl = nullptr;
    CFRef<CFStringRef> m_mode;
    NSRef<NSString> m_type;
    bool m_searching = false;
};
