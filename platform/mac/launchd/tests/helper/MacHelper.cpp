// hx_mac_helper: a small Mac program that the tests start as a second and third process.
//   observe NAME COUNT   prints "ready", then "notified NAME key=kind:value ..." for each
//                        distributed notification of the name, and ends after COUNT of them
//   post NAME            posts NAME with {"SettingId": 92, "Value": true, "ServerMUID":
//                        "TervelUI"}, prints "self-notified" when its own observer hears it
//   idle                 prints "ready" and runs until asked to quit ("quitting"); asked to
//                        reopen, it prints "reopened"
//   vend NAME            vends a settings object under the name ("vended", or "taken" when the
//                        name is someone else's) and serves it on a thread of its own
//   call NAME VENDOR     looks the vended object up, calls it ("alive 1", "float 592"), then
//                        calls it every 0.2 s until it has reported "dead connection" and
//                        "terminated VENDOR" (the vendor's localized name) for the vendor's end
//   serve TYPE NAME      listens on a port the system chooses, publishes it, and answers each
//                        framed keyed archive it receives ("received {...}") with one of its own
//   connect TYPE         browses, resolves the first service found, connects over TCP, sends
//                        {"Command": 0, "SettingId": 93, "Value": 0.5} and prints "reply {...}"
//   publish TYPE NAME PORT  publishes the service, prints "published NAME" (as renamed) or
//                        "not-published", and runs until it is ended
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <Foundation/Foundation.h>

namespace {

// Returns one " key=kind:value" piece per entry, each with a leading space, so callers can append
// the result straight after other text. A null dictionary gives an empty string, which leaves a
// "notified NAME" line with no pairs.
std::string Describe(NSDictionary* info) {
    std::string s;
    if (!info) {
        return s;
    }
    std::vector<std::string> parts;
    for (const auto& [k, v] : info->Entries()) {
        std::string part = k->description()->Text();
        part += '=';
        // A number is tagged with its own Objective-C type code, so a bool and an int of the same
        // value stay distinguishable in the output; anything else is tagged "@".
        if (auto* n = NSDynamicCast<NSNumber>(v.get())) {
            part += n->objCType();
            part += ':';
        } else {
            part += "@:";
        }
        part += v->description()->Text();
        parts.push_back(std::move(part));
    }
    // A dictionary promises no order for its entries, so the pieces are sorted to give the same
    // line for the same content on each run.
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) {
        s += ' ';
        s += p;
    }
    return s;
}

class CHelperObserver : public NSObject {
    NS_CLASS(CHelperObserver, NSObject)
public:
    void Notified(NSNotification* n) {
        std::printf("notified %s%s\n", n->name()->UTF8String(), Describe(n->userInfo()).c_str());
        // Stdout is fully buffered when it goes to a pipe, so without the flush a waiting reader
        // would not see the line until much later.
        std::fflush(stdout);
        // Stopping the main loop is what lets CFRunLoopRun in main return. Because the count is
        // raised before the test, a wanted count of 0 still ends on the first notification.
        if (++m_seen >= m_want) {
            CFRunLoopStop(CFRunLoopGetMain());
        }
    }
    int m_seen = 0;
    // The default of 1 is what the post command relies on; observe replaces it with COUNT.
    int m_want = 1;
};

// The selector text here has to match the string given when the observer is added, since the
// method is found by that name.
const NSMethod kHelperMethods[] = {NSMethodRow<&CHelperObserver::Notified>("Notified:")};

// What the tests call across processes: each kind of value the settings link sends.
class CHelperSettings : public NSObject {
    NS_CLASS(CHelperSettings, NSObject)
public:
    bool isAlive() { return true; }
    // The sign carries the bool back: id 92 with true returns 92, with false -92. An id of 0
    // cannot show the difference.
    int32_t SetSetting_withBoolValue(int32_t id, bool value) { return value ? id : -id; }
    // Returns the upper half of the value plus the id, so a value cut to 32 bits on the way shows
    // up. For example 0x500000000 with id 92 gives 5 + 92 = 97.
    int32_t SetSetting_withLongValue(int32_t id, int64_t value) { return static_cast<int32_t>(value >> 32) + id; }
    // Scales the float so that its fraction survives the cast to an integer: 0.5 with id 92 gives
    // 500 + 92 = 592, the number the call command prints.
    int32_t SetSetting_withFloatValue(int32_t id, float value) { return static_cast<int32_t>(value * 1000) + id; }
    // Answers with one float per id in the same order, each the negated id, so ids 3 and 7 give -3
    // and -7. An element that is not a number gives 0, which keeps both arrays the same length.
    NSRef<NSArray> getVuMeterArray(NSArray* ids) {
        NSRef<NSMutableArray> out = NSMutableArray::array();
        for (const auto& o : *ids) {
            auto* n = NSDynamicCast<NSNumber>(o.get());
            out->addObject(NSNumber::numberWithFloat(n ? -n->floatValue() : 0.0f));
        }
        return out;
    }
    // Exercises a result handed back through a pointer as well as a return value: id 2 writes -8.5
    // and returns 0. The pointer must refer to a float, as it is written without a test.
    int32_t getVuMeterChannel_energy(int32_t id, float* energy) {
        *energy = -6.5f - static_cast<float>(id);
        return 0;
    }
    // Only the byte count goes back, which tells the caller whether the whole run arrived; the
    // content is not looked at.
    int32_t Load3DBase(NSByteRun bytes) { return static_cast<int32_t>(bytes.count); }
    bool Hang() {
        // The vend command serves its connection on a separate thread, so this sleep holds up that
        // thread and not the main loop.
        sleep(30);  // a peer that never answers
        return true;
    }
};

const NSMethod kSettingsMethods[] = {
    NSMethodRow<&CHelperSettings::isAlive>("isAlive"),
    NSMethodRow<&CHelperSettings::SetSetting_withBoolValue>("SetSetting:withBoolValue:"),
    NSMethodRow<&CHelperSettings::SetSetting_withLongValue>("SetSetting:withLongValue:"),
    NSMethodRow<&CHelperSettings::SetSetting_withFloatValue>("SetSetting:withFloatValue:"),
    NSMethodRow<&CHelperSettings::getVuMeterArray>("getVuMeterArray:"),
    NSMethodRow<&CHelperSettings::getVuMeterChannel_energy>("getVuMeterChannel:energy:"),
    NSMethodRow<&CHelperSettings::Load3DBase>("Load3DBase:"),
    NSMethodRow<&CHelperSettings::Hang>("Hang"),
};

// The main loop waits on this until the program is done (a loop with nothing in it ends).
void KeepMainLoopAlive() {
    // The zeroed context has no callbacks and the source is never signalled; its mere presence in
    // the loop does the work.
    CFRunLoopSourceContext ctx{};
    CFRunLoopSourceRef keep = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), keep, kCFRunLoopCommonModes);
    // The run loop keeps its own reference to the source, so the one from the create call can go.
    CFRelease(keep);
}

// What the caller watches for: its connection's death and the vendor's termination.
class CCallWatch : public NSObject {
    NS_CLASS(CCallWatch, NSObject)
public:
    // Registered without a particular sender, so the death of any connection in this process
    // counts.
    void died(NSNotification*) {
        std::printf("dead connection\n");
        std::fflush(stdout);
        m_dead = true;
        // The two events can come in either order, so each handler records its own flag and then
        // calls Check; the later one stops the loop.
        Check();
    }
    void terminated(NSNotification* n) {
        auto* app = NSDynamicCast<NSRunningApplication>(n->userInfo()->objectForKey(NSWorkspaceApplicationKey));
        std::string name = app && app->localizedName() ? app->localizedName()->Text() : "?";
        std::printf("terminated %s\n", name.c_str());
        std::fflush(stdout);
        // Other applications may quit while this one waits, so the flag is only ever raised: a
        // later name that does not match must not clear it.
        m_terminated = m_terminated || name == m_vendor;
        Check();
    }
    void Check() {
        if (m_dead && m_terminated) {
            CFRunLoopStop(CFRunLoopGetMain());
        }
    }
    // Compared exactly with the application's localized name, and set before the observers are
    // added.
    std::string m_vendor;
    bool m_dead = false, m_terminated = false;
};

const NSMethod kCallWatchMethods[] = {NSMethodRow<&CCallWatch::died>("died:"),
                                      NSMethodRow<&CCallWatch::terminated>("terminated:")};

// ---- the Bonjour transport: packets of a 4-byte little-endian length and a keyed archive ----

struct CLinkEnd {
    CFReadStreamRef in = nullptr;
    CFWriteStreamRef out = nullptr;
    // incoming holds received bytes that do not yet make a whole packet; outgoing holds framed
    // bytes the stream has not yet taken.
    std::vector<uint8_t> incoming, outgoing;
    bool server = false;
    // Counts the open events of both streams, so 2 means the link is ready for writing.
    int opened = 0;
};

// Writes as much of the queue as the stream takes now. SendPacket and both stream callbacks call
// it, so bytes held back by one call go out with a later one.
void Flush(CLinkEnd* e) {
    // Asking first whether the stream can accept bytes matters because a write to a full stream
    // would block the run loop thread.
    if (e->opened < 2 || e->outgoing.empty() || !CFWriteStreamCanAcceptBytes(e->out)) {
        return;
    }
    CFIndex n = CFWriteStreamWrite(e->out, e->outgoing.data(), static_cast<CFIndex>(e->outgoing.size()));
    // A write may be partial: if 120 of 300 queued bytes are taken, the other 180 move to the
    // front. On 0 or an error the queue stays as it was.
    if (n > 0) {
        e->outgoing.erase(e->outgoing.begin(), e->outgoing.begin() + n);
    }
}

void SendPacket(CLinkEnd* e, NSDictionary* d) {
    NSRef<NSData> archive = NSKeyedArchiver::archivedDataWithRootObject(d);
    auto n = static_cast<uint32_t>(archive->length());
    // Shifting gives the same byte order on any host: a length of 300 (0x12C) becomes 2C 01 00 00.
    // The length counts the archive alone, without these four bytes.
    uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 24)};
    e->outgoing.insert(e->outgoing.end(), len, len + 4);
    auto* p = static_cast<const uint8_t*>(archive->bytes());
    e->outgoing.insert(e->outgoing.end(), p, p + n);
    // Tried at once because a stream that has already announced room does not announce it again
    // until something is written. Before both streams are open this does nothing and the packet
    // stays queued.
    Flush(e);
}

// Describe puts a space before each piece, so only the closing brace needs one here; an empty or
// null dictionary gives "{ }".
std::string DescribeDict(NSDictionary* d) {
    std::string s = "{";
    s += Describe(d);
    s += " }";
    return s;
}

// The two ends differ only here: the server echoes the SettingId with Command 1 and keeps the
// link, while the client treats the first dictionary as its answer and ends the process with
// success.
void OnPacket(CLinkEnd* e, NSDictionary* d) {
    if (e->server) {
        std::printf("received %s\n", DescribeDict(d).c_str());
        std::fflush(stdout);
        NSRef<NSDictionary> reply = NSDictionary::dictionaryWithEntries(
            {{NSSTR("Command"), NSNumber::numberWithInt(1)}, {NSSTR("SettingId"), d->objectForKey(NSSTR("SettingId"))}});
        SendPacket(e, reply);
    } else {
        std::printf("reply %s\n", DescribeDict(d).c_str());
        std::fflush(stdout);
        std::exit(0);
    }
}

void ReadPackets(CLinkEnd* e) {
    // Reading only while bytes are waiting keeps CFReadStreamRead from blocking.
    while (CFReadStreamHasBytesAvailable(e->in)) {
        uint8_t buf[1024];
        CFIndex n = CFReadStreamRead(e->in, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        e->incoming.insert(e->incoming.end(), buf, buf + n);
    }
    // Stream reads do not follow packet borders, so one pass may find several packets, or only
    // part of one. Fewer than four bytes cannot even give a length and wait for the next read.
    while (e->incoming.size() >= 4) {
        // Rebuilds the little-endian length: 2C 01 00 00 gives 44 + 256 = 300. The top byte is
        // widened to unsigned first so that the shift by 24 cannot run into the sign bit of an
        // int.
        uint32_t n = e->incoming[0] | (e->incoming[1] << 8) | (e->incoming[2] << 16) |
                     (static_cast<uint32_t>(e->incoming[3]) << 24);
        // A length above 1 MiB (1048576) ends the whole helper, the server included. The limit
        // also keeps 4 + n below from wrapping around.
        if (n > (1u << 20)) {
            std::printf("bad packet\n");
            std::exit(1);
        }
        // With a length of 300 the packet needs 304 bytes; until they are there, everything stays
        // in incoming, header included.
        if (e->incoming.size() < 4 + n) {
            break;
        }
        // The body is copied out before the erase, which shifts or discards the bytes it was read
        // from.
        NSRef<NSData> body = NSData::dataWithBytes_length(e->incoming.data() + 4, n);
        e->incoming.erase(e->incoming.begin(), e->incoming.begin() + 4 + n);
        // Only dictionaries, strings and numbers may be decoded. A packet whose root is not a
        // dictionary gets no answer, and the loop moves on to the next one.
        NSRef<NSObject> o = NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(
            {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass()}, body, nullptr);
        if (auto* d = NSDynamicCast<NSDictionary>(o.get())) {
            OnPacket(e, const_cast<NSDictionary*>(d));
        }
    }
}

void OnRead(CFReadStreamRef, CFStreamEventType type, void* info) {
    auto* e = static_cast<CLinkEnd*>(info);
    // Whichever stream opens second brings the count to 2, so both open handlers must try to flush
    // what was queued before.
    if (type == kCFStreamEventOpenCompleted) {
        ++e->opened;
        Flush(e);
    } else if (type == kCFStreamEventHasBytesAvailable) {
        ReadPackets(e);
    } else if (type & (kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered)) {
        std::printf("link closed\n");
        std::fflush(stdout);
        // A client has already exited with 0 if its reply came, so a closed link here means
        // failure. The server carries on for its other peers.
        if (!e->server) {
            std::exit(1);
        }
    }
}

void OnWrite(CFWriteStreamRef, CFStreamEventType type, void* info) {
    auto* e = static_cast<CLinkEnd*>(info);
    if (type == kCFStreamEventOpenCompleted) {
        ++e->opened;
    }
    // Runs for the can-accept event too, which is how the rest of a partial write gets sent.
    Flush(e);
}

void StartLink(CLinkEnd* e) {
    // The retain and release callbacks are null, so the streams hold a bare pointer and the
    // CLinkEnd must outlive them. The context itself is copied and may be local.
    CFStreamClientContext ctx{0, e, nullptr, nullptr, nullptr};
    CFOptionFlags events = kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable | kCFStreamEventCanAcceptBytes |
                           kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;
    // Makes closing the streams close the socket under them as well.
    CFReadStreamSetProperty(e->in, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    CFWriteStreamSetProperty(e->out, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    // The clients are set and the streams scheduled before opening, so that the open events reach
    // the callbacks.
    CFReadStreamSetClient(e->in, events, &OnRead, &ctx);
    CFWriteStreamSetClient(e->out, events, &OnWrite, &ctx);
    // Both streams share the loop of the calling thread, so the callbacks do not run at the same
    // time and the buffers need no lock.
    CFReadStreamScheduleWithRunLoop(e->in, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFWriteStreamScheduleWithRunLoop(e->out, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFReadStreamOpen(e->in);
    CFWriteStreamOpen(e->out);
}

void OnAccept(CFSocketRef, CFSocketCallBackType, CFDataRef, const void* data, void*) {
    auto* e = new CLinkEnd;  // one per peer, for the life of the helper
    e->server = true;
    // For an accept callback, data points at the native handle of the newly connected socket,
    // which the two streams then use.
    CFStreamCreatePairWithSocket(nullptr, *static_cast<const CFSocketNativeHandle*>(data), &e->in, &e->out);
    StartLink(e);
}

// Drives the connect command by callbacks: the first service found is resolved, its host and port
// are dialled, and the message is queued. OnPacket or OnRead then ends the process.
struct CFinder : NSNetServiceBrowserDelegate, NSNetServiceDelegate {
    void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser*, NSNetService* s, BOOL) override {
        if (m_target) {
            return;
        }
        // Keeps the service alive while it resolves, and doubles as the mark that makes later
        // finds be ignored.
        m_target = s;
        s->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        s->setDelegate(this);
        // If no address comes within five seconds, netService_didNotResolve ends the helper with
        // status 1.
        s->resolveWithTimeout(5.0);
    }
    void netServiceDidResolveAddress(NSNetService* s) override {
        std::printf("resolved %s %ld\n", s->hostName()->UTF8String(), static_cast<long>(s->port()));
        std::fflush(stdout);
        auto* e = new CLinkEnd;
        CFRef<CFStringRef> host(NSStringCreateCFString(s->hostName()));
        CFStreamCreatePairWithSocketToHost(nullptr, host, static_cast<UInt32>(s->port()), &e->in, &e->out);
        StartLink(e);
        NSRef<NSDictionary> message = NSDictionary::dictionaryWithEntries({{NSSTR("Command"), NSNumber::numberWithInt(0)},
                                                                           {NSSTR("SettingId"), NSNumber::numberWithInt(93)},
                                                                           {NSSTR("Value"), NSNumber::numberWithFloat(0.5f)}});
        // The streams are still opening at this point, so the packet waits in outgoing until Flush
        // sees both open.
        SendPacket(e, message);
    }
    void netService_didNotResolve(NSNetService*, NSDictionary*) override {
        std::printf("not resolved\n");
        std::exit(1);
    }
    NSRef<NSNetService> m_target;
};

// The serve branch returns 1 when it cannot bind. The connect branch does not use the name and
// normally leaves through an exit call in one of the callbacks.
int RunBonjour(bool serve, const char* type, const char* name) {
    if (serve) {
        CFSocketRef listener = CFSocketCreate(nullptr, PF_INET, SOCK_STREAM, IPPROTO_TCP, kCFSocketAcceptCallBack,
                                              &OnAccept, nullptr);
        int yes = 1;
        setsockopt(CFSocketGetNative(listener), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Zeroed, so the address is any local interface and the port is 0, which asks the system
        // to pick a free one.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        CFRef<CFDataRef> address(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sa), sizeof sa));
        if (CFSocketSetAddress(listener, address) != kCFSocketSuccess) {
            return 1;
        }
        // The chosen port is known only after binding, so the address is read back before the
        // service is published.
        CFRef<CFDataRef> bound(CFSocketCopyAddress(listener));
        std::memcpy(&sa, CFDataGetBytePtr(bound), sizeof sa);
        CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, listener, 0);
        // This source delivers the accept callbacks and also keeps the loop from ending, so no
        // extra source is needed in this branch.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
        static struct CServing : NSNetServiceDelegate {
            void netServiceDidPublish(NSNetService* s) override {
                std::printf("published %s\n", s->name()->UTF8String());
                std::fflush(stdout);
            }
        } serving;
        // The socket address holds the port in network order while the service wants host order.
        // Port 8080 (0x1F90) read unswapped on a little-endian Mac would be published as 36895.
        NSRef<NSNetService> service = NSNetService::initWithDomain_type_name_port(
            NSSTR(""), NSString::stringWithUTF8String(type), NSString::stringWithUTF8String(name), ntohs(sa.sin_port));
        service->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        service->setDelegate(&serving);
        service->publish();
        CFRunLoopRun();
        return 0;
    }
    // Static because the browser and the service do not own their delegate, and the callbacks go
    // on for as long as the loop runs.
    static CFinder finder;
    NSRef<NSNetServiceBrowser> browser = NSNew<NSNetServiceBrowser>();
    browser->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    browser->setDelegate(&finder);
    browser->searchForServicesOfType_inDomain(NSString::stringWithUTF8String(type), NSSTR(""));
    KeepMainLoopAlive();
    CFRunLoopRun();
    return 0;
}

}  // namespace

NS_DEFINE_CLASS_METHODS(CHelperObserver, NSObject, "MacHelper_CHelperObserver", kHelperMethods)
NS_DEFINE_CLASS_METHODS(CHelperSettings, NSObject, "MacHelper_CHelperSettings", kSettingsMethods)
NS_DEFINE_CLASS_METHODS(CCallWatch, NSObject, "MacHelper_CCallWatch", kCallWatchMethods)

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hx_mac_helper observe NAME COUNT | post NAME | idle\n");
        return 2;
    }
    std::string cmd = argv[1];
    NSRunningApplication::RegisterWithBroker();
    if (cmd == "observe" && argc == 4) {
        NSRef<CHelperObserver> o = NSNew<CHelperObserver>();
        // Text that is not a number becomes 0 here, which behaves like a count of 1.
        o->m_want = std::atoi(argv[3]);
        NSRef<NSString> name = NSString::stringWithUTF8String(argv[2]);
        NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(o, "Notified:", name, nullptr);
        NSWorkspace::sharedWorkspace()->runningApplications();  // a round trip: the broker has our observer
        // Printed only after the round trip, so a test that waits for this line can post without
        // the notification being missed.
        std::printf("ready\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "post" && argc == 3) {
        NSRef<CHelperObserver> o = NSNew<CHelperObserver>();
        NSRef<NSString> name = NSString::stringWithUTF8String(argv[2]);
        NSDistributedNotificationCenter* center = NSDistributedNotificationCenter::defaultCenter();
        center->addObserver_selector_name_object(o, "Notified:", name, nullptr);
        // The same round trip as in observe: the program's own observer has to be known before the
        // post, or the loop below could wait forever.
        NSWorkspace::sharedWorkspace()->runningApplications();
        NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({{NSSTR("SettingId"), NSNumber::numberWithInt(92)},
                                                                        {NSSTR("Value"), NSNumber::numberWithBool(YES)},
                                                                        {NSSTR("ServerMUID"), NSSTR("TervelUI")}});
        center->postNotificationName_object_userInfo_deliverImmediately(name, nullptr, info, YES);
        KeepMainLoopAlive();
        // Ends on the first notification of this name, whoever sent it, so the "notified" line
        // comes before "self-notified".
        CFRunLoopRun();
        std::printf("self-notified\n");
        std::fflush(stdout);
        return 0;
    }
    if (cmd == "publish" && argc == 5) {
        struct CPublisher : NSNetServiceDelegate {
            void netServiceDidPublish(NSNetService* s) override {
                std::printf("published %s\n", s->name()->UTF8String());
                std::fflush(stdout);
            }
            void netService_didNotPublish(NSNetService*, NSDictionary*) override {
                // A failure is only reported; the loop keeps running, so the process still has to
                // be ended from outside.
                std::printf("not-published\n");
                std::fflush(stdout);
            }
        } publisher;
        // The port is only advertised; this command opens no socket on it.
        NSRef<NSNetService> s = NSNetService::initWithDomain_type_name_port(
            NSSTR(""), NSString::stringWithUTF8String(argv[2]), NSString::stringWithUTF8String(argv[3]), std::atoi(argv[4]));
        s->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        s->setDelegate(&publisher);
        s->publish();
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "vend" && argc == 3) {
        NSRef<NSConnection> c = NSNew<NSConnection>();
        // The root object is set before the name is registered, so a caller that finds the name
        // also finds an object behind it.
        c->setRootObject(NSNew<CHelperSettings>());
        if (!c->registerName(NSString::stringWithUTF8String(argv[2]))) {
            std::printf("taken\n");
            std::fflush(stdout);
            return 1;
        }
        c->runInNewThread();
        std::printf("vended\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "call" && argc == 4) {
        NSRef<CCallWatch> watch = NSNew<CCallWatch>();
        watch->m_vendor = argv[3];
        // Application terminations are posted to the workspace's own center, not the default one,
        // hence two centers. Both observers are in place before the lookup, so an early end of the
        // vendor is not missed.
        NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver_selector_name_object(
            watch, "terminated:", NSWorkspaceDidTerminateApplicationNotification, nullptr);
        NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(watch, "died:",
                                                                               NSConnectionDidDieNotification, nullptr);
        NSRef<NSDistantObject> proxy =
            NSConnection::rootProxyForConnectionWithRegisteredName_host(NSString::stringWithUTF8String(argv[2]), nullptr);
        if (!proxy) {
            std::printf("not found\n");
            return 1;
        }
        NSValueSlot r;
        // Prints 1 only if the call went through and the answer was true.
        std::printf("alive %d\n", proxy->Send("isAlive", {}, &r) && r.b ? 1 : 0);
        NSValueSlot args[] = {NSArg(int32_t(92)), NSArg(0.5f)};
        // -1 marks a call that failed; the arguments 92 and 0.5 otherwise come back as 592.
        std::printf("float %d\n", proxy->Send("SetSetting:withFloatValue:", args, &r) ? r.i32 : -1);
        std::fflush(stdout);
        // The result of each poll is ignored, since the outcome is reported through the watch. The
        // block holds its own reference to the proxy, and the repeating timer keeps the loop from
        // ending.
        CFRef<CFRunLoopTimerRef> poll(CFRunLoopTimerCreateWithHandler(
            nullptr, CFAbsoluteTimeGetCurrent() + 0.2, 0.2, 0, 0, [proxy](CFRunLoopTimerRef) {
                NSValueSlot alive;
                proxy->Send("isAlive", {}, &alive);
            }));
        CFRunLoopAddTimer(CFRunLoopGetMain(), poll, kCFRunLoopCommonModes);
        CFRunLoopRun();
        return 0;
    }
    if ((cmd == "serve" && argc == 4) || (cmd == "connect" && argc == 3)) {
        return RunBonjour(cmd == "serve", argv[2], argc == 4 ? argv[3] : "");
    }
    if (cmd == "idle") {
        // Both handlers are installed before "ready" is printed, so a test that waits for the line
        // can ask at once.
        NSRunningApplication::SetTerminationHandler([] {
            std::printf("quitting\n");
            std::fflush(stdout);
            std::exit(0);
        });
        NSRunningApplication::SetReopenHandler([] {
            std::printf("reopened\n");
            std::fflush(stdout);
        });
        NSWorkspace::sharedWorkspace()->runningApplications();
        std::printf("ready\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    // A known command with the wrong number of arguments ends up here too, because each branch
    // tests both.
    std::fprintf(stderr, "hx_mac_helper: unknown command\n");
    return 2;
}
