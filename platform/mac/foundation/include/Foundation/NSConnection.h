// Distributed Objects between the processes of one simulated Mac: a connection vends a root
// object under a name (the broker's name server; a taken name is refused) and serves its
// requests on a run loop (its own thread with runInNewThread); a proxy sends a selector with
// its arguments and waits for the reply. The serving side looks the selector up in the root
// object's selector table and checks every argument's kind and size before the call. A dead,
// failing or timed-out connection, or an unknown selector, is a failed call of the proxy;
// nothing throws.
#pragma once

#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/MacBroker.h>

#include <Foundation/NSNotification.h>
#include <Foundation/NSString.h>

extern NSString* const NSConnectionDidDieNotification;

class NSDistantObject;

class NSConnection : public NSObject {
    NS_CLASS(NSConnection, NSObject)
public:
    NSConnection();
    ~NSConnection() override;

    // The vending side.
    void setRootObject(NSObject* root);
    NSObject* rootObject() const { return m_root.get(); }
    // False when the name is taken (or there is no broker).
    BOOL registerName(NSString* name);
    // Requests are served on a thread of the connection's own from now on.
    void runInNewThread();
    // Stops serving and drops the name.
    void invalidate();
    BOOL isValid() const { return m_valid; }

    // The calling side: the root proxy of the connection registered under the name on the
    // local host (host null, "" or "localhost"), or null.
    static NSRef<NSDistantObject> rootProxyForConnectionWithRegisteredName_host(NSString* name, NSString* host);
    void setRequestTimeout(NSTimeInterval seconds) { m_requestTimeout = seconds; }
    void setReplyTimeout(NSTimeInterval seconds) { m_replyTimeout = seconds; }
    NSTimeInterval requestTimeout() const { return m_requestTimeout; }
    NSTimeInterval replyTimeout() const { return m_replyTimeout; }

    struct Server;
    // The peer is gone: the connection is dead from now on, and NSConnectionDidDieNotification
    // (object: this connection) is posted once.
    void Died();
    // Between calls: takes what the peer sent (replies to calls that timed out) and notices
    // its going.
    void PeerReadable();

private:
    friend class NSDistantObject;
    // Sends one request and waits for its reply; false for any failure.
    bool Call(SEL sel, std::span<const NSValueSlot> args, NSValueSlot* result, NSRef<NSObject>* resultObject);

    NSRef<NSObject> m_root;
    Server* m_server = nullptr;
    bool m_valid = true;
    // Calling side.
    int m_fd = -1;
    std::mutex m_callLock;
    int64_t m_nextSeq = 1;
    NSTimeInterval m_requestTimeout = 1e10;
    NSTimeInterval m_replyTimeout = 1e10;
    bool m_dead = false;
    CFRunLoopSourceRef m_watch = nullptr;
    MacBroker::FrameReader m_frames;
};

class NSDistantObject : public NSObject {
    NS_CLASS(NSDistantObject, NSObject)
public:
    explicit NSDistantObject(NSConnection* connection = nullptr) : m_connection(connection) {}

    NSConnection* connectionForProxy() const { return m_connection.get(); }
    // One message; false when the call failed. An object result comes back in *resultObject.
    bool Send(SEL sel, std::span<const NSValueSlot> args, NSValueSlot* result = nullptr,
              NSRef<NSObject>* resultObject = nullptr) {
        return m_connection && m_connection->Call(sel, args, result, resultObject);
    }

private:
    NSRef<NSConnection> m_connection;
};

// The serving side's decoder: one request body (without its length) for the root object, and
// the framed reply; *bad when the bytes are not a request (the link is then closed).
std::vector<uint8_t> NSConnectionServeRequest(NSObject* root, std::span<const uint8_t> body, bool* bad);

// The calling side's decoder: one reply body for the call with the sequence number and
// arguments; fills the result (and float results by reference) when answered.
enum class NSConnectionReply { NotThisCall, Answered, Refused, Malformed };
NSConnectionReply NSConnectionDecodeReply(std::span<const uint8_t> body, int64_t seq, std::span<const NSValueSlot> args,
                                          NSValueSlot* result, NSRef<NSObject>* resultObject);

// Slots for Send: NSArg(true), NSArg(int32_t(93)), NSArg(0.5f), NSArg(object), NSArg(NSByteRun{...}).
template <class T>
NSValueSlot NSArg(T v) {
    NSValueSlot s;
    NSRuntimeDetail::SlotSet(s, v);
    return s;
}
