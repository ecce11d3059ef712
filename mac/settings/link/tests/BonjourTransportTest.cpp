// The packet framing and CHBConnection over real loopback sockets, with the other end a plain
// socket the test writes and reads by hand.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mac/settings/link/HvSetNetworkPacket.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

// Drives CHBConnection through the test's own run loop while a plain loopback socket in the same
// thread plays the other end. PacketBytes takes good packets from the encoder and Framed puts a
// length prefix on arbitrary bodies; RawListener writes them to the connection, and the recording
// delegate shows what came through and how the connection ended. Packets sent the other way are
// read back raw and compared byte for byte. Since both ends share one thread, nothing arrives
// until the run loop turns, so results are awaited with PumpUntil and not with blocking calls.
const auto* const g_brokerEnvironment =
    ::testing::AddGlobalTestEnvironment(new LinkBrokerEnvironment);

using Bytes = std::string;

// Owns the listening socket and at most one accepted peer. The listener is non-blocking, so Accept
// can ask again and again between turns of the run loop.
class RawListener {
public:
    RawListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        // The port is left at zero, so the kernel picks a free one; getsockname below reads back
        // which, and parallel runs do not collide on a fixed number.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~RawListener() {
        if (m_peer >= 0) {
            close(m_peer);
        }
        close(m_fd);
    }
    int Port() const { return m_port; }
    // Accepts the connection while the run loop turns.
    bool Accept() {
        return PumpUntil([this] {
            if (m_peer < 0) {
                // accept4 returns -1 at once when no connection is pending, which leaves m_peer
                // negative and the predicate false for another turn. The flags of 0 make the
                // accepted socket a blocking one, which Write relies on.
                m_peer = accept4(m_fd, nullptr, nullptr, 0);
            }
            return m_peer >= 0;
        });
    }
    // Expects the blocking socket to take the whole buffer in one call. A failed ASSERT returns
    // from this helper only, so the calling test runs on after it.
    void Write(const Bytes& b) {
        ASSERT_EQ(write(m_peer, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // What has arrived so far.
    Bytes ReadAvailable() {
        Bytes out;
        pollfd p{m_peer, POLLIN, 0};
        // A zero time-out makes this a check and not a wait: with nothing pending the result is
        // empty. At end of stream poll still reports POLLIN, and the read of 0 bytes is what ends
        // the loop.
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(m_peer, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void ClosePeer() {
        close(m_peer);
        // Marks the peer as gone so that the destructor does not close the same descriptor number
        // a second time.
        m_peer = -1;
    }

private:
    int m_fd = -1;
    int m_peer = -1;
    int m_port = 0;
};

// The complete packet, prefix included, or an empty string when the encoder returns nothing.
Bytes PacketBytes(NSDictionary* d) {
    NSRef<NSData> data = HvSetNetworkPacket::Encode(d);
    return data ? Bytes(static_cast<const char*>(data->bytes()), data->length()) : Bytes();
}

// Prefixes a body with its length as four bytes, lowest first, without going through the encoder,
// so it can carry bodies that are no valid packet. "not an archive" has 14 characters and gets the
// prefix 0E 00 00 00.
Bytes Framed(const Bytes& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    Bytes out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return out + body;
}

// The keyed archive of {"When": a date}: the archive of {"When": ["x"]} with its array made a date.
Bytes DateDictionaryArchive() {
    NSRef<NSData> a =
        NSKeyedArchiver::archivedDataWithRootObject(NSDictionary::dictionaryWithEntries(
            {{NSSTR("When"), NSArray::arrayWithObjects({NSSTR("x")})}}));
    CFDataRef data = CFDataCreate(nullptr, static_cast<const UInt8*>(a->bytes()),
                                  static_cast<CFIndex>(a->length()));
    // Mutable containers let the loop below edit the parsed archive in place; the casts to mutable
    // types depend on this option.
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (!plist) {
        return Bytes();
    }
    auto objects = static_cast<CFMutableArrayRef>(const_cast<void*>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("$objects"))));
    // In a keyed archive the instances and the class descriptions are all entries of "$objects",
    // so one pass finds both that need changing. If nothing matches, the archive comes back
    // unedited, and the framing test's search for "NSDate" catches that.
    for (CFIndex i = 0; objects && i < CFArrayGetCount(objects); ++i) {
        CFTypeRef o = CFArrayGetValueAtIndex(objects, i);
        if (CFGetTypeID(o) != CFDictionaryGetTypeID()) {
            continue;
        }
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(o));
        CFTypeRef name = CFDictionaryGetValue(d, CFSTR("$classname"));
        // The class description: its name and its chain of superclasses must both change to
        // describe a date.
        if (name && CFEqual(name, CFSTR("NSArray"))) {
            CFDictionarySetValue(d, CFSTR("$classname"), CFSTR("NSDate"));
            CFMutableArrayRef classes = CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks);
            CFArrayAppendValue(classes, CFSTR("NSDate"));
            CFArrayAppendValue(classes, CFSTR("NSObject"));
            CFDictionarySetValue(d, CFSTR("$classes"), classes);
            CFRelease(classes);
        } else if (CFDictionaryGetValue(d, CFSTR("NS.objects")) &&
                   !CFDictionaryGetValue(d, CFSTR("NS.keys"))) {
            // The array instance is the entry with NS.objects but no NS.keys; the outer dictionary
            // has both and is left alone. A date stores its time under NS.time in place of the
            // elements.
            CFDictionaryRemoveValue(d, CFSTR("NS.objects"));
            const double when = 0.0;
            CFNumberRef time = CFNumberCreate(nullptr, kCFNumberDoubleType, &when);
            CFDictionarySetValue(d, CFSTR("NS.time"), time);
            CFRelease(time);
        }
    }
    CFDataRef out =
        CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    CFRelease(plist);
    if (!out) {
        return Bytes();
    }
    Bytes bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(out)),
                static_cast<size_t>(CFDataGetLength(out)));
    CFRelease(out);
    return bytes;
}

// The command of the packet that follows a case's bytes.
constexpr int kFence = 99;

NSRef<NSDictionary> Numbered(int n) {
    return NSDictionary::dictionaryWithEntries(
        {{NSSTR("Command"), NSNumber::numberWithInt(n)}, {NSSTR("Text"), NSSTR("payload")}});
}

// A connected pair: the connection under test and the raw socket at the other end.
struct Link {
    // Members are destroyed in reverse order, so the reference to the connection is dropped before
    // the delegate it points to and the listener go away.
    RawListener listener;
    RecordingConnectionDelegate delegate;
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();

    // The delegate is set before Connect so that no callback can be missed. Connect returns before
    // the streams are open, so the listener has to accept and the run loop has to turn until
    // IsOpen holds.
    bool Open() {
        connection->InitWithHostAddress_andPort(NSSTR("localhost"), listener.Port());
        connection->setDelegate(&delegate);
        if (connection->Connect() != eResult_NoError || !listener.Accept()) {
            return false;
        }
        return PumpUntil([this] { return connection->IsOpen(); });
    }
};

// Runs each case on a fresh link, so bytes left over from one case cannot affect the next.
TEST(HBConnectionFraming, DeliversWhatTheChunksCarry) {
    const Bytes p0 = PacketBytes(Numbered(0));
    const Bytes p1 = PacketBytes(Numbered(1));
    Bytes arrayArchive, dateArchive;
    {
        NSRef<NSData> a =
            NSKeyedArchiver::archivedDataWithRootObject(NSArray::arrayWithObjects({NSSTR("x")}));
        arrayArchive.assign(static_cast<const char*>(a->bytes()), a->length());
        dateArchive = DateDictionaryArchive();
        // Proves the archive was really edited; otherwise the date case would be sending a
        // dictionary that holds an array.
        ASSERT_NE(dateArchive.find("NSDate"), Bytes::npos);
    }
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<int> commands;  // of the packets delivered, in order
        // Whether the connection is expected to close itself on these bytes.
        bool ends;
    };
    std::vector<Bytes> oneByOne;
    for (char c : p0) {
        oneByOne.emplace_back(1, c);
    }
    // The oversized prefix 01 00 01 00 reads lowest byte first as 0x00010001, or 65537, and needs
    // the explicit length of 4 because it contains NULs. It ends the connection, whereas a body
    // that is merely unacceptable is dropped alone and the packet after it still arrives.
    const Case cases[] = {
        {"two packets in one read", {p0 + p1}, {0, 1}, false},
        {"one byte at a time", oneByOne, {0}, false},
        {"length prefix split", {p1.substr(0, 2), p1.substr(2)}, {1}, false},
        {"packet with the next one's prefix", {p0 + p1.substr(0, 3), p1.substr(3)}, {0, 1}, false},
        {"length above the limit", {Bytes("\x01\x00\x01\x00", 4) + Bytes(16, 'x')}, {}, true},
        {"body that does not decode", {Framed("not an archive"), p1}, {1}, false},
        {"body of an array", {Framed(arrayArchive), p0}, {0}, false},
        {"dictionary holding a date", {Framed(dateArchive), p1}, {1}, false},
        {"empty body", {Framed(""), p0}, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        ASSERT_TRUE(link.Open());
        for (const Bytes& chunk : c.chunks) {
            link.listener.Write(chunk);
            // Each chunk is read on its own before the next is written.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        if (c.ends) {
            ASSERT_TRUE(PumpUntil([&] { return link.delegate.terminated > 0; }));
            EXPECT_FALSE(link.connection->IsOpen());
        } else {
            // A packet written after the case's bytes comes through behind them: the case
            // was read whole and kept the connection.
            link.listener.Write(PacketBytes(Numbered(kFence)));
            // Waits for one packet more than the case should deliver. If the undecodable body were
            // passed on ahead of p1, two packets would already satisfy the wait, and either the
            // last would not be the fence or the count checked below would be one too high.
            ASSERT_TRUE(
                PumpUntil([&] { return link.delegate.packets.size() > c.commands.size(); }));
            EXPECT_EQ(IntEntry(link.delegate.packets.back(), "Command"), kFence);
            link.delegate.packets.pop_back();
            EXPECT_EQ(link.delegate.terminated, 0);
            EXPECT_TRUE(link.connection->IsOpen());
        }
        EXPECT_EQ(link.delegate.attemptsFailed, 0);
        // Has to stop the test on a mismatch, since the loop indexes both lists by the same count.
        ASSERT_EQ(link.delegate.packets.size(), c.commands.size());
        for (size_t i = 0; i < c.commands.size(); ++i) {
            EXPECT_EQ(IntEntry(link.delegate.packets[i], "Command"), c.commands[i]);
        }
    }
}

// Checks that the prefix counts the body alone, without its own four bytes, and that a decoded
// packet equals the original.
TEST(HBConnectionFraming, PacketEncodingIsLengthThenArchive) {
    NSRef<NSDictionary> d =
        NSDictionary::dictionaryWithEntries({{NSSTR("Command"), NSNumber::numberWithInt(0)},
                                             {NSSTR("SettingId"), NSNumber::numberWithInt(45)},
                                             {NSSTR("Value"), NSNumber::numberWithFloat(-3.5f)}});
    const Bytes p = PacketBytes(d);
    ASSERT_GT(p.size(), 4u);
    EXPECT_EQ(HvSetNetworkPacket::ReadLength(reinterpret_cast<const uint8_t*>(p.data())),
              p.size() - 4);
    NSRef<NSDictionary> back = HvSetNetworkPacket::DecodeBody(p.data() + 4, p.size() - 4);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(d));
    const NSNumber* value = NSDynamicCast<NSNumber>(back->objectForKey(NSSTR("Value")));
    ASSERT_NE(value, nullptr);
    // The number must come back as a float and not just as an equal value.
    EXPECT_STREQ(value->objCType(), "f");
    // A nested dictionary is of an allowed class, but no packet holds one.
    NSRef<NSDictionary> nested = NSDictionary::dictionaryWithEntries({{NSSTR("Inner"), d}});
    const Bytes n = PacketBytes(nested);
    EXPECT_FALSE(HvSetNetworkPacket::DecodeBody(n.data() + 4, n.size() - 4));
}

// No run loop turns between Connect and the checks on IsOpen and OutgoingCount, so the packet is
// still queued when they run.
TEST(HBConnectionLifecycle, PacketQueuedBeforeTheStreamsOpenGoesOutAfterwards) {
    Link link;
    link.connection->InitWithHostAddress_andPort(NSSTR("localhost"), link.listener.Port());
    link.connection->setDelegate(&link.delegate);
    ASSERT_EQ(link.connection->Connect(), eResult_NoError);
    link.connection->SendNetworkPacket(Numbered(7));
    EXPECT_FALSE(link.connection->IsOpen());
    EXPECT_GT(link.connection->OutgoingCount(), 0u);
    ASSERT_TRUE(link.listener.Accept());
    Bytes got;
    // Encoding an equal dictionary again has to give identical bytes for this comparison to hold.
    const Bytes want = PacketBytes(Numbered(7));
    ASSERT_TRUE(PumpUntil([&] {
        got += link.listener.ReadAvailable();
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got, want);
    EXPECT_EQ(link.connection->OutgoingCount(), 0u);
}

TEST(HBConnectionLifecycle, EndAfterOpeningTerminatesAndBeforeOpeningFailsTheAttempt) {
    {
        Link link;
        ASSERT_TRUE(link.Open());
        link.listener.ClosePeer();
        // Waiting for either counter lets a wrong callback fail the checks below instead of
        // running into the time limit.
        ASSERT_TRUE(
            PumpUntil([&] { return link.delegate.terminated + link.delegate.attemptsFailed > 0; }));
        // The connection leaves the run loop before it tells its delegate: nothing more comes.
        EXPECT_EQ(link.delegate.terminated, 1);
        EXPECT_EQ(link.delegate.attemptsFailed, 0);
        EXPECT_FALSE(link.connection->IsOpen());
    }
    {
        // A port where nothing listens: the streams fail before they open.
        int port = 0;
        {
            // The listener lives only for this block: it obtains a port number from the kernel and
            // frees it, so nothing accepts there afterwards.
            RawListener gone;
            port = gone.Port();
        }
        RecordingConnectionDelegate delegate;
        NSRef<CHBConnection> connection = NSNew<CHBConnection>();
        connection->InitWithHostAddress_andPort(NSSTR("localhost"), port);
        connection->setDelegate(&delegate);
        const EResult r = connection->Connect();
        // A refused port may show up at once in Connect's result or later through the delegate.
        // Only the second way must report one failed attempt; neither may report a termination.
        if (r == eResult_NoError) {
            ASSERT_TRUE(
                PumpUntil([&] { return delegate.terminated + delegate.attemptsFailed > 0; }));
            EXPECT_EQ(delegate.attemptsFailed, 1);
        }
        EXPECT_EQ(delegate.terminated, 0);
    }
}

// Result 25 covers a connection never given a target, a null host, a null service, and a host with
// port 0. The same object is initialised again each time, so an earlier failure must not stick.
TEST(HBConnectionLifecycle, ConnectWithNothingToConnectToGives25) {
    NSRef<CHBConnection> connection = NSNew<CHBConnection>();
    EXPECT_EQ(static_cast<int>(connection->Connect()), 25);
    connection->InitWithHostAddress_andPort(nullptr, 80);
    EXPECT_EQ(static_cast<int>(connection->Connect()), 25);
    connection->InitWithNetService(nullptr);
    EXPECT_EQ(static_cast<int>(connection->Connect()), 25);
    // A host that resolves nowhere makes no stream pair.
    connection->InitWithHostAddress_andPort(NSSTR("localhost"), 0);
    EXPECT_EQ(static_cast<int>(connection->Connect()), 25);
    // Sending on a connection that is not connected queues nothing.
    connection->SendNetworkPacket(Numbered(1));
    EXPECT_EQ(connection->OutgoingCount(), 0u);
}

// Queues 40 packets of over 30000 bytes, more than 1.2 million in all, before the other end reads
// anything, so the sender has to carry on from partial writes as room appears.
TEST(HBConnectionLifecycle, ManyPacketsGoOutWhateverTheSocketTakesAtOnce) {
    Link link;
    ASSERT_TRUE(link.Open());
    NSRef<NSMutableDictionary> big = NSMutableDictionary::dictionary();
    big->setObject_forKey(NSString::stringWithUTF8String(std::string(30000, 'v').c_str()),
                          NSSTR("Text"));
    big->setObject_forKey(NSNumber::numberWithInt(3), NSSTR("Command"));
    const Bytes one = PacketBytes(big);
    for (int i = 0; i < 40; ++i) {
        link.connection->SendNetworkPacket(big);
    }
    Bytes got;
    ASSERT_TRUE(PumpUntil([&] {
        got += link.listener.ReadAvailable();
        return got.size() >= one.size() * 40;
    }));
    EXPECT_EQ(got.size(), one.size() * 40);
    // The last packet must start exactly at 39 packet lengths; bytes lost or repeated earlier
    // would shift it.
    EXPECT_EQ(got.substr(one.size() * 39), one);
}

}  // namespace
