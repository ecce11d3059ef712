/*
 * Drives real TCP connections over the loopback interface through CFSocket and CFStream, and
 * checks the events, data and errors that come back. A listener hands over the accepted
 * descriptor, each side of the connection becomes an Endpoint, and the stream callbacks record
 * into it what happened. Listener and streams are scheduled on the test thread's run loop, so
 * nothing is delivered until RunUntil turns that loop. Each step therefore starts something and
 * then waits for the recorded state to change.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/mac/corefoundation/tests/RunLoopWait.h"

namespace {

bool RunUntil(const std::function<bool()>& done) {
    return HxRunLoopUntil(done);
}

// Owns one stream pair and logs its events. Attach hands its address to both streams as info, so
// it must stay in place while they can still call back.
struct Endpoint {
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    std::vector<CFStreamEventType> readEvents, writeEvents;
    std::string received;
    std::vector<long> threads;
    bool readOpen = false, writeOpen = false;
    int canAccept = 0;

    ~Endpoint() {
        for (CFTypeRef s : {static_cast<CFTypeRef>(in), static_cast<CFTypeRef>(out)}) {
            if (s) {
                CFRelease(s);
            }
        }
    }
};

constexpr CFOptionFlags kAllEvents = kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable |
                                     kCFStreamEventCanAcceptBytes | kCFStreamEventErrorOccurred |
                                     kCFStreamEventEndEncountered;

void OnRead(CFReadStreamRef s, CFStreamEventType type, void* info) {
    auto* e = static_cast<Endpoint*>(info);
    e->readEvents.push_back(type);
    e->threads.push_back(syscall(SYS_gettid));
    if (type == kCFStreamEventOpenCompleted) {
        e->readOpen = true;
    }
    if (type == kCFStreamEventHasBytesAvailable) {
        // One event may stand for more than 1024 bytes, so read until nothing is available. A
        // count of 0 is the end and a negative one an error; both leave the loop.
        while (CFReadStreamHasBytesAvailable(s)) {
            UInt8 buf[1024];
            CFIndex n = CFReadStreamRead(s, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            e->received.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
    }
}

void OnWrite(CFWriteStreamRef, CFStreamEventType type, void* info) {
    auto* e = static_cast<Endpoint*>(info);
    e->writeEvents.push_back(type);
    e->threads.push_back(syscall(SYS_gettid));
    if (type == kCFStreamEventOpenCompleted) {
        e->writeOpen = true;
    }
    if (type == kCFStreamEventCanAcceptBytes) {
        ++e->canAccept;
    }
}

// Clients and scheduling come before the opens, so that the open events already have a callback
// and a loop to arrive on.
void Attach(Endpoint& e) {
    CFStreamClientContext ctx{0, &e, nullptr, nullptr, nullptr};
    // Closing the streams has to close the descriptor too. For the accepted socket, that close is
    // what the client later sees as the end.
    CFReadStreamSetProperty(e.in, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    CFWriteStreamSetProperty(e.out, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    ASSERT_TRUE(CFReadStreamSetClient(e.in, kAllEvents, &OnRead, &ctx));
    ASSERT_TRUE(CFWriteStreamSetClient(e.out, kAllEvents, &OnWrite, &ctx));
    CFReadStreamScheduleWithRunLoop(e.in, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFWriteStreamScheduleWithRunLoop(e.out, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFReadStreamOpen(e.in));
    ASSERT_TRUE(CFWriteStreamOpen(e.out));
}

bool Has(const std::vector<CFStreamEventType>& events, CFStreamEventType e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

// For an accept callback, data points to the new connection's native handle. It is only stored
// here; the test wraps it in streams that close it.
struct Server {
    std::vector<int> accepted;
    static void OnAccept(CFSocketRef, CFSocketCallBackType type, CFDataRef address, const void* data, void* info) {
        ASSERT_EQ(type, kCFSocketAcceptCallBack);
        ASSERT_TRUE(address);
        static_cast<Server*>(info)->accepted.push_back(*static_cast<const CFSocketNativeHandle*>(data));
    }
};

TEST(SocketStreamTest, LoopbackServerClientChunksFullSocketAndEnd) {
    Server server;
    CFSocketContext ctx{0, &server, nullptr, nullptr, nullptr};
    CFRef<CFSocketRef> listener(CFSocketCreate(nullptr, PF_INET, SOCK_STREAM, IPPROTO_TCP, kCFSocketAcceptCallBack,
                                               &Server::OnAccept, &ctx));
    ASSERT_TRUE(listener);
    int yes = 1;
    // SO_REUSEADDR acts at bind time, so it is set before CFSocketSetAddress binds the socket.
    ASSERT_EQ(setsockopt(CFSocketGetNative(listener), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    CFRef<CFDataRef> address(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&any), sizeof any));
    ASSERT_EQ(CFSocketSetAddress(listener, address), kCFSocketSuccess);
    // Port 0 asked the system for a free port, so the bound address is read back to learn where
    // the client must connect.
    CFRef<CFDataRef> bound(CFSocketCopyAddress(listener));
    sockaddr_in got{};
    std::memcpy(&got, CFDataGetBytePtr(bound), sizeof got);
    UInt16 port = ntohs(got.sin_port);
    EXPECT_NE(port, 0);  // the real port the system chose
    CFRef<CFRunLoopSourceRef> source(CFSocketCreateRunLoopSource(nullptr, listener, 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);

    Endpoint client;
    CFStreamCreatePairWithSocketToHost(nullptr, CFSTR("localhost"), port, &client.in, &client.out);
    Attach(client);
    // The accept callback runs on this same thread, so it can come only while RunUntil turns the
    // loop.
    ASSERT_TRUE(RunUntil([&] { return !server.accepted.empty(); }));
    Endpoint peer;
    CFStreamCreatePairWithSocket(nullptr, server.accepted[0], &peer.in, &peer.out);
    Attach(peer);
    ASSERT_TRUE(RunUntil([&] { return client.readOpen && client.writeOpen && peer.readOpen && peer.writeOpen; }));

    // Chunks arrive in order.
    for (const char* chunk : {"Command", "=0;", "SettingId=93"}) {
        ASSERT_EQ(CFWriteStreamWrite(client.out, reinterpret_cast<const UInt8*>(chunk), std::strlen(chunk)),
                  static_cast<CFIndex>(std::strlen(chunk)));
    }
    // 7 + 3 + 12 bytes make 22. TCP keeps the order but not the chunk borders, so the test waits
    // for the total and not for three events.
    ASSERT_TRUE(RunUntil([&] { return peer.received.size() >= 22; }));
    EXPECT_EQ(peer.received, "Command=0;SettingId=93");

    // A full socket takes part of a large write; can-accept-bytes comes once the peer reads.
    std::vector<UInt8> big(8 << 20, 0x5A);
    // 8 << 20 bytes are 8 MiB. The peer reads only when the loop turns, which it does not do
    // during this call, so the socket buffers fill and the write takes a part.
    CFIndex took = CFWriteStreamWrite(client.out, big.data(), static_cast<CFIndex>(big.size()));
    EXPECT_GT(took, 0);
    EXPECT_LT(took, static_cast<CFIndex>(big.size()));
    // Counted after the write, so only an event that follows it can end the wait.
    int acceptsBefore = client.canAccept;
    peer.received.clear();
    ASSERT_TRUE(RunUntil([&] { return client.canAccept > acceptsBefore; }));
    EXPECT_GT(peer.received.size(), 0u);

    // The peer's close is the end for the client.
    CFReadStreamClose(peer.in);
    CFWriteStreamClose(peer.out);
    ASSERT_TRUE(RunUntil([&] { return Has(client.readEvents, kCFStreamEventEndEncountered); }));
    EXPECT_EQ(CFReadStreamGetStatus(client.in), kCFStreamStatusAtEnd);

    // Every event came on this thread, the one the streams were scheduled on.
    long me = syscall(SYS_gettid);
    for (long t : client.threads) {
        EXPECT_EQ(t, me);
    }
    for (long t : peer.threads) {
        EXPECT_EQ(t, me);
    }
    CFReadStreamClose(client.in);
    CFWriteStreamClose(client.out);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    CFSocketInvalidate(listener);
    EXPECT_FALSE(CFSocketIsValid(listener));
}

TEST(SocketStreamTest, ConnectToAClosedPortOrAnUnknownHostGivesAnError) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 and closing again yields a port number that was free a moment ago, where
    // a connection should be refused.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    close(probe);  // nobody listens on that port now

    // The first host fails at connecting, the second at the name lookup, since .example is a
    // reserved top-level domain. Both halves of the pair must report the failure.
    for (CFStringRef host : {CFSTR("127.0.0.1"), CFSTR("no-such-host.example")}) {
        Endpoint e;
        CFStreamCreatePairWithSocketToHost(nullptr, host, ntohs(sa.sin_port), &e.in, &e.out);
        Attach(e);
        ASSERT_TRUE(RunUntil([&] {
            return Has(e.readEvents, kCFStreamEventErrorOccurred) && Has(e.writeEvents, kCFStreamEventErrorOccurred);
        }));
        EXPECT_FALSE(e.readOpen || e.writeOpen);
        EXPECT_EQ(CFWriteStreamGetStatus(e.out), kCFStreamStatusError);
        EXPECT_NE(CFWriteStreamGetError(e.out).error, 0);
        CFReadStreamClose(e.in);
        CFWriteStreamClose(e.out);
    }
    UInt32 a = 0;
    EXPECT_TRUE(_CFResolveHostName("LOCALHOST", &a));
    // The address comes back in network byte order, and the upper-case name shows that case does
    // not matter.
    EXPECT_EQ(a, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(_CFResolveHostName("", &a));
}

}  // namespace
