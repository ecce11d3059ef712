/*
 * Listens on a loopback TCP socket, advertises its port over Bonjour and hands accepted local
 * sockets to the delegate as connected CHBConnections. CreateServer has to run first, because it
 * learns the port that PublishServiceWithType_AndName advertises. Socket and service are both
 * scheduled on the current run loop and the fields have no lock, so creation, publication and
 * teardown belong on one thread. A publication that fails later takes the socket down as well and
 * reaches the delegate as ServerFailed.
 */
#include "mac/settings/link/HBServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>

#include "mac/common/Log.h"

NS_DEFINE_CLASS(CHBServer, NSObject, "TervelAudioPlugin_CHBServer")

namespace {

// For an accept event, data points to the new native handle and info is the server pointer that
// CreateServer put in the context.
void ServerAcceptCallback(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void* data,
                          void* info) {
    if (type != kCFSocketAcceptCallBack || !data || !info) {
        return;
    }
    const CFSocketNativeHandle handle = *static_cast<const CFSocketNativeHandle*>(data);
    static_cast<CHBServer*>(info)->HandleNewNativeSocket(handle);
}

// The peer of an accepted socket is on this host: a loopback address, or the very address the
// socket was accepted on (a connection from this host to one of its own addresses).
bool PeerIsLocal(CFSocketNativeHandle handle) {
    sockaddr_in peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        peer.sin_family != AF_INET) {
        return false;
    }
    if ((ntohl(peer.sin_addr.s_addr) >> 24) == 127) {
        return true;
    }
    return peer.sin_addr.s_addr == local.sin_addr.s_addr;
}

}  // namespace

// The socket's context holds a plain pointer to this object, so the socket must be invalidated
// before the object goes.
CHBServer::~CHBServer() {
    TerminateServer();
    UnpublishService();
}

EResult CHBServer::CreateServer() {
    // A second call keeps the existing socket and port and reports success.
    if (listeningSocket) {
        return eResult_NoError;
    }
    CFSocketContext context{0, this, nullptr, nullptr, nullptr};
    listeningSocket = CFSocketCreate(nullptr, PF_INET, SOCK_STREAM, IPPROTO_TCP,
                                     kCFSocketAcceptCallBack, &ServerAcceptCallback, &context);
    if (!listeningSocket) {
        return Common::NewError("-[TervelAudioPlugin_CHBServer CreateServer]",
                                eResult_InvalidOperation, "Unable to create a socket ...");
    }
    // Has to be set before CFSocketSetAddress binds the socket, or it has no effect on that bind.
    const int yes = 1;
    setsockopt(CFSocketGetNative(listeningSocket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);

    // Local peers only: the socket listens on the loopback address, port chosen by the system.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CFDataRef addressData =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&address), sizeof address);
    const CFSocketError bound = CFSocketSetAddress(listeningSocket, addressData);
    CFRelease(addressData);
    if (bound != kCFSocketSuccess) {
        CFSocketInvalidate(listeningSocket);
        CFRelease(listeningSocket);
        listeningSocket = nullptr;
        return Common::NewError("-[TervelAudioPlugin_CHBServer CreateServer]",
                                eResult_InvalidOperation, nullptr);
    }
    // Binding to port 0 lets the system pick, so the real port is read back here in host order for
    // Port() and the Bonjour service.
    CFDataRef boundAddress = CFSocketCopyAddress(listeningSocket);
    if (boundAddress && static_cast<size_t>(CFDataGetLength(boundAddress)) >= sizeof(sockaddr_in)) {
        sockaddr_in actual{};
        std::memcpy(&actual, CFDataGetBytePtr(boundAddress), sizeof actual);
        port = ntohs(actual.sin_port);
    }
    if (boundAddress) {
        CFRelease(boundAddress);
    }
    // The run loop retains the source, so the local reference can go. The common modes keep
    // accepts coming while the loop runs in a tracking mode.
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, listeningSocket, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    CFRelease(source);
    return eResult_NoError;
}

// Invalidating removes the run loop source and closes the native socket. Clearing the pointer
// makes repeated calls harmless and lets CreateServer start again.
void CHBServer::TerminateServer() {
    if (listeningSocket) {
        CFSocketInvalidate(listeningSocket);
        CFRelease(listeningSocket);
        listeningSocket = nullptr;
    }
}

EResult CHBServer::PublishServiceWithType_AndName(NSString* type, NSString* name) {
    UnpublishService();
    m_pnetService = NSNetService::initWithDomain_type_name_port(NSSTR(""), type, name, port);
    if (!m_pnetService) {
        return Common::NewError("-[TervelAudioPlugin_CHBServer PublishServiceWithType:AndName:]",
                                eResult_InvalidOperation, "Can't create the NetService");
    }
    m_pnetService->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    m_pnetService->setDelegate(this);
    // Publishing is asynchronous: eResult_NoError means only that it was started, and the outcome
    // arrives in netServiceDidPublish or netService_didNotPublish.
    m_pnetService->publish();
    return eResult_NoError;
}

void CHBServer::UnpublishService() {
    m_bpublished = false;
    if (m_pnetService) {
        // The local reference keeps the service alive through stop and removal, while the cleared
        // member makes the callbacks below ignore it.
        NSRef<NSNetService> service = m_pnetService;
        m_pnetService.reset();
        service->setDelegate(nullptr);
        service->stop();
        service->removeFromRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    }
}

// The handle is owned here until a connection takes it, so the early exits close it. The local
// reference ends on return: a delegate that doesn't retain the connection loses it.
void CHBServer::HandleNewNativeSocket(CFSocketNativeHandle handle) {
    if (handle < 0) {
        return;
    }
    if (!PeerIsLocal(handle)) {
        ::close(handle);
        return;
    }
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();
    if (!connection->InitWithNativeSocketHandle(handle)) {
        ::close(handle);
        return;
    }
    if (connection->Connect() == eResult_NoError) {
        if (m_delegate) {
            m_delegate->HandleNewConnection(connection);
        }
    } else {
        connection->Close();
    }
}

void CHBServer::netServiceDidPublish(NSNetService* service) {
    if (service && service == m_pnetService.get()) {
        m_bpublished = true;
    }
}

void CHBServer::netService_didNotPublish(NSNetService* service, NSDictionary*) {
    if (!service || service != m_pnetService.get()) {
        return;
    }
    // ServerFailed may drop the delegate's last reference to this server; keep holds it until the
    // method returns.
    NSRef<CHBServer> keep(this);
    TerminateServer();
    UnpublishService();
    if (m_delegate) {
        m_delegate->ServerFailed(this);
    }
}
