/*
 * Carries method calls between processes over local stream sockets. A server binds a socket and
 * registers its path under a name with the broker; a client looks the name up, connects and gets a
 * proxy. Call encodes selector and arguments as a length-prefixed binary property list, and
 * NSConnectionServeRequest decodes it, performs the selector on the root object and sends back the
 * result and float outputs. Sequence numbers match replies to requests. The server works from run
 * loop sources, while a client call blocks its thread under m_callLock.
 */
#include <Foundation/NSConnection.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSValue.h>
#include <Foundation/NSWorkspace.h>

#include "platform/mac/system/Sandbox.h"

NS_DEFINE_CLASS(NSConnection, NSObject, "NSConnection")
NS_DEFINE_CLASS(NSDistantObject, NSObject, "NSDistantObject")

NSString* const NSConnectionDidDieNotification = NSSTR("NSConnectionDidDieNotification");

namespace {

// 8388608 bytes, applied to the encoded property list without its four-byte length prefix.
constexpr size_t kMaxDoMessage = 8 << 20;
// Counted in UTF-8 bytes. The serving side adds one byte for the terminator, so the longest
// selector Call lets through still fits.
constexpr size_t kMaxSelector = 256;

// ---- the broker's name server, request and reply by sequence number ----

struct NameRequests {
    // Guards the other members, which are shared by the asking threads and the broker handler.
    std::mutex lock;
    std::condition_variable cv;
    int64_t next = 1;
    // Replies wait here under their sequence number until the thread that asked takes them out.
    std::map<int64_t, MacBroker::Message> answers;
    bool handler = false;
};

NameRequests& Names() {
    // Never freed, because the broker handler can still run during exit.
    static NameRequests* n = new NameRequests;
    return *n;
}

// Sends one request and waits for its answer. seq must be the number that was put into fields, or
// the answer will not be found. The wait does not run the caller's run loop, so the handler has to
// be called on another thread. False means that the send failed or that no answer came within five
// seconds.
bool AskBroker(CFDictionaryRef fields, int64_t seq, MacBroker::Message& reply) {
    NameRequests& n = Names();
    {
        std::lock_guard<std::mutex> hold(n.lock);
        // The handler goes in once, and before the send, so that even a very quick answer is
        // stored.
        if (!n.handler) {
            n.handler = true;
            MacBroker::Link::Shared().AddHandler([](const MacBroker::Message& m) {
                if (m.op == "registeredName" || m.op == "lookedUpName") {
                    NameRequests& r = Names();
                    std::lock_guard<std::mutex> hold(r.lock);
                    r.answers[m.Integer("seq")] = m;
                    r.cv.notify_all();
                }
            });
        }
    }
    if (!MacBroker::Link::Shared().Send(fields)) {
        return false;
    }
    std::unique_lock<std::mutex> hold(n.lock);
    // The predicate is tested before sleeping, which covers an answer that arrived between the
    // send and this line, and again after each wake-up, since other requests notify the same
    // condition.
    n.cv.wait_for(hold, std::chrono::seconds(5), [&] { return n.answers.count(seq) != 0; });
    auto it = n.answers.find(seq);
    if (it == n.answers.end()) {
        return false;
    }
    reply = std::move(it->second);
    n.answers.erase(it);
    return true;
}

// Registrations and lookups share one counter, so two threads asking at once never wait for the
// same number.
int64_t NextNameSeq() {
    std::lock_guard<std::mutex> hold(Names().lock);
    return Names().next++;
}

// ---- framing and values on the wire ----

std::vector<uint8_t> Frame(CFDictionaryRef d) {
    // An empty result means failure. It cannot be mistaken for a message, because a real frame has
    // at least its four prefix bytes.
    CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, d, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!data || static_cast<size_t>(CFDataGetLength(data)) > kMaxDoMessage) {
        return {};
    }
    auto n = static_cast<uint32_t>(CFDataGetLength(data));
    // The length goes out with the lowest byte first, whatever the machine: a body of 300 bytes
    // starts with 2C 01 00 00.
    std::vector<uint8_t> out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), CFDataGetBytePtr(data), CFDataGetBytePtr(data) + n);
    return out;
}

// Takes the body without its length prefix. Other property list formats and other root types give
// a null reference, so callers only have to test for that.
CFRef<CFDictionaryRef> Unframe(const std::vector<uint8_t>& body) {
    CFRef<CFDataRef> data(CFDataCreate(nullptr, body.data(), static_cast<CFIndex>(body.size())));
    CFPropertyListFormat format = 0;
    CFRef<CFPropertyListRef> p(CFPropertyListCreateWithData(nullptr, data, 0, &format, nullptr));
    if (!p || format != kCFPropertyListBinaryFormat_v1_0 || CFGetTypeID(p) != CFDictionaryGetTypeID()) {
        return CFRef<CFDictionaryRef>();
    }
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(p.release()));
}

// The value is borrowed from the dictionary. A null dictionary gives null, which lets callers read
// fields first and check the message afterwards.
CFTypeRef Field(CFDictionaryRef d, const char* key) {
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    return d ? CFDictionaryGetValue(d, k) : nullptr;
}

// Floating point numbers are refused rather than truncated. Use out only when the result is true.
bool IntField(CFDictionaryRef d, const char* key, int64_t& out) {
    CFTypeRef v = Field(d, key);
    return v && CFGetTypeID(v) == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(v)) &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &out);
}

CFRef<CFNumberRef> Num64(int64_t v) { return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)); }

// One value as {"k": kind, "v": value[, "n": count]}; null for an object no property list holds.
CFRef<CFDictionaryRef> EncodeValue(const NSValueSlot& s) {
    // Stays null for Void and for a nil object; DecodeValue reads a missing value of kind Object
    // as nil.
    CFRef<CFTypeRef> v;
    CFRef<CFNumberRef> count;
    switch (s.kind) {
    case NSValueKind::Void:
        break;
    case NSValueKind::Bool:
        v = CFRef<CFTypeRef>::Retain(s.b ? kCFBooleanTrue : kCFBooleanFalse);
        break;
    case NSValueKind::Int32:
        v.reset(CFNumberCreate(nullptr, kCFNumberSInt32Type, &s.i32));
        break;
    case NSValueKind::UInt32: {
        // Widened because CFNumber has no unsigned 32-bit type: 4294967295 stored as a signed
        // 32-bit number would come out as -1.
        int64_t x = s.u32;
        v.reset(CFNumberCreate(nullptr, kCFNumberSInt64Type, &x));
        break;
    }
    case NSValueKind::Int64:
        v.reset(CFNumberCreate(nullptr, kCFNumberSInt64Type, &s.i64));
        break;
    case NSValueKind::UInt64:
        // Values above the signed 64-bit range need this form. DecodeValue accepts it as well as
        // an ordinary non-negative integer.
        v.reset(_CFNumberCreateUnsigned64(s.u64));
        break;
    case NSValueKind::Float:
        v.reset(CFNumberCreate(nullptr, kCFNumberFloat32Type, &s.f));
        break;
    case NSValueKind::Double:
        v.reset(CFNumberCreate(nullptr, kCFNumberFloat64Type, &s.d));
        break;
    case NSValueKind::Object:
        if (s.object) {
            v.reset(NSObjectCreatePropertyList(s.object));
            if (!v) {
                return CFRef<CFDictionaryRef>();
            }
        }
        break;
    case NSValueKind::Bytes:
        // A null pointer is fine for an empty run but not together with a count.
        if (s.bytes.count > kMaxDoMessage || (!s.bytes.bytes && s.bytes.count)) {
            return CFRef<CFDictionaryRef>();
        }
        v.reset(CFDataCreate(nullptr, static_cast<const UInt8*>(s.bytes.bytes), static_cast<CFIndex>(s.bytes.count)));
        count = Num64(static_cast<int64_t>(s.bytes.count));
        break;
    case NSValueKind::FloatOut: {
        // The current value travels with the request, so the method called can read it as input
        // too; a null pointer sends 0.
        float f = s.floatOut ? *s.floatOut : 0.0f;
        v.reset(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f));
        break;
    }
    }
    // The enumerator's number itself goes on the wire, so the order of NSValueKind is part of the
    // protocol and both processes must agree on it.
    CFRef<CFNumberRef> k = Num64(static_cast<int64_t>(s.kind));
    return MacBroker::Fields({{"k", k}, {"v", v.get()}, {"n", count.get()}});
}

// Decodes one value of the wire into a slot; objects, byte runs and float results are kept in
// the holders for the call. False for a value whose kind, type or size does not hold.
struct DecodedArgs {
    std::vector<NSRef<NSObject>> objects;
    std::vector<CFRef<CFDataRef>> data;
    // Sized for the largest argument list at the start and never grown, because slots point at the
    // elements and a reallocation would leave those pointers dangling.
    std::vector<float> floats = std::vector<float>(kNSMaxMethodArgs, 0.0f);
};

// index is the position of the argument and picks its float storage. The slot may point into keep,
// so keep must live as long as the slot is used.
bool DecodeValue(CFTypeRef wire, NSValueSlot& s, DecodedArgs& keep, size_t index) {
    if (!wire || CFGetTypeID(wire) != CFDictionaryGetTypeID()) {
        return false;
    }
    auto d = static_cast<CFDictionaryRef>(wire);
    int64_t k;
    // Checked before the cast, so that a kind unknown here is refused. The test relies on FloatOut
    // being the last enumerator.
    if (!IntField(d, "k", k) || k < 0 || k > static_cast<int64_t>(NSValueKind::FloatOut)) {
        return false;
    }
    s.kind = static_cast<NSValueKind>(k);
    CFTypeRef v = Field(d, "v");
    auto number = [&](CFNumberType t, void* out) {
        return v && CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberGetValue(static_cast<CFNumberRef>(v), t, out);
    };
    switch (s.kind) {
    case NSValueKind::Void:
        return true;
    case NSValueKind::Bool:
        if (!v || CFGetTypeID(v) != CFBooleanGetTypeID()) {
            return false;
        }
        s.b = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
        return true;
    case NSValueKind::Int32:
        return !CFNumberIsFloatType(static_cast<CFNumberRef>(v)) && number(kCFNumberSInt32Type, &s.i32);
    case NSValueKind::UInt32: {
        int64_t x;
        // Read as 64 bits first, so that -1 and 4294967296 are seen as out of range instead of
        // wrapping.
        if (!number(kCFNumberSInt64Type, &x) || x < 0 || x > UINT32_MAX) {
            return false;
        }
        s.u32 = static_cast<uint32_t>(x);
        return true;
    }
    case NSValueKind::Int64:
        return number(kCFNumberSInt64Type, &s.i64);
    case NSValueKind::UInt64: {
        UInt64 u;
        if (v && CFGetTypeID(v) == CFNumberGetTypeID() && _CFNumberIsUnsigned64(static_cast<CFNumberRef>(v), &u)) {
            s.u64 = u;
            return true;
        }
        int64_t x;
        if (!number(kCFNumberSInt64Type, &x) || x < 0) {
            return false;
        }
        s.u64 = static_cast<uint64_t>(x);
        return true;
    }
    case NSValueKind::Float:
        return v && CFGetTypeID(v) == CFNumberGetTypeID() && number(kCFNumberFloat32Type, &s.f);
    case NSValueKind::Double:
        return number(kCFNumberFloat64Type, &s.d);
    case NSValueKind::Object:
        // A missing value is a legitimate nil; a value that is present but cannot be turned into
        // an object fails the decoding.
        if (!v) {
            s.object = nullptr;
            return true;
        }
        keep.objects.push_back(NSObjectFromPropertyList(v));
        s.object = keep.objects.back().get();
        return s.object != nullptr;
    case NSValueKind::Bytes: {
        int64_t n;
        if (!v || CFGetTypeID(v) != CFDataGetTypeID() || !IntField(d, "n", n) || n < 0 ||
            n != CFDataGetLength(static_cast<CFDataRef>(v))) {
            return false;  // the declared count must be the bytes that came
        }
        // The slot points straight into this data without copying it, so the extra reference keeps
        // the bytes valid after the message itself is released.
        keep.data.push_back(CFRef<CFDataRef>::Retain(static_cast<CFDataRef>(v)));
        s.bytes = NSByteRun{CFDataGetBytePtr(static_cast<CFDataRef>(v)), static_cast<uint64_t>(n)};
        return true;
    }
    case NSValueKind::FloatOut:
        if (index >= keep.floats.size()) {
            return false;
        }
        // The starting value is optional; without a usable number the float stays 0.
        if (v) {
            number(kCFNumberFloat32Type, &keep.floats[index]);
        }
        s.floatOut = &keep.floats[index];
        return true;
    }
    return false;
}

// Sends the whole buffer, going on after partial writes. The time-out applies to each wait, not to
// the total. After false part of a frame may already be out, so the stream is no longer usable and
// the callers give up the link.
bool SendAll(int fd, const std::vector<uint8_t>& bytes, int timeoutMs) {
    size_t at = 0;
    while (at < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP))) {
            return false;
        }
        // MSG_NOSIGNAL turns writing to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

int TimeoutMs(NSTimeInterval seconds) {
    // 2e6 seconds are 2000000000 ms, just below the largest int of 2147483647, so longer times
    // become -1, which poll takes as no limit. 2.5 gives 2500 and negative times give 0.
    return seconds >= 2e6 ? -1 : static_cast<int>(std::max(0.0, seconds) * 1000.0);
}

// The process id and a counter keep names apart between processes and between connections of one
// process, for instance /tmp/hx-do-1234-0.sock. With a sandbox root set, the folder is the host's
// place for the Mac's /private/tmp.
std::string NewSocketPath() {
    static std::atomic<int> counter{0};
    std::string folder = "/tmp";
    std::string host;
    if (MacSystem::SandboxRootSet() && MacSystem::SandboxMapPath("/private/tmp", host)) {
        folder = host;
    }
    folder += "/hx-do-";
    folder += std::to_string(getpid());
    folder += '-';
    folder += std::to_string(counter.fetch_add(1));
    folder += ".sock";
    return folder;
}

}  // namespace

// ---- the serving side ----

std::vector<uint8_t> NSConnectionServeRequest(NSObject* root, std::span<const uint8_t> bytes, bool* bad) {
    *bad = false;
    // There are two levels of failure. A message without the expected shape sets bad and gets no
    // reply, and the caller ends the link. A well-formed request that cannot be carried out gets a
    // reply with ok false, and the link goes on.
    std::vector<uint8_t> body(bytes.begin(), bytes.end());
    CFRef<CFDictionaryRef> req = Unframe(body);
    int64_t seq;
    CFTypeRef sel = Field(req, "sel");
    CFTypeRef args = Field(req, "args");
    char selector[kMaxSelector + 1];
    // The selector conversion also fails when the name does not fit the buffer, and the argument
    // count is checked here because slots has a fixed size.
    if (!req || !IntField(req, "seq", seq) || !sel || CFGetTypeID(sel) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(sel), selector, sizeof selector, kCFStringEncodingUTF8) ||
        !args || CFGetTypeID(args) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(args)) > static_cast<CFIndex>(kNSMaxMethodArgs)) {
        *bad = true;
        return {};
    }
    bool ok = false;
    NSValueSlot result;
    // Owns what the slots point to, so it has to last through the call and the collecting of the
    // float results.
    DecodedArgs keep;
    NSValueSlot slots[kNSMaxMethodArgs];
    auto a = static_cast<CFArrayRef>(args);
    size_t count = static_cast<size_t>(CFArrayGetCount(a));
    bool argsOk = true;
    for (size_t i = 0; i < count && argsOk; ++i) {
        argsOk = DecodeValue(CFArrayGetValueAtIndex(a, static_cast<CFIndex>(i)), slots[i], keep, i);
    }
    // Unknown selectors and arguments of other kinds or number make no call.
    if (argsOk && root) {
        ok = root->performSelector(SEL(selector), std::span<const NSValueSlot>(slots, count), &result);
    }
    CFRef<CFMutableArrayRef> outs(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // Float results go back as pairs of argument position and value: a float output at position 2
    // returns as i 2 with what the method left there.
    for (size_t i = 0; ok && i < count; ++i) {
        if (slots[i].kind == NSValueKind::FloatOut) {
            CFRef<CFNumberRef> index = Num64(static_cast<int64_t>(i));
            CFRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberFloat32Type, slots[i].floatOut));
            CFArrayAppendValue(outs, MacBroker::Fields({{"i", index}, {"v", value}}));
        }
    }
    CFRef<CFDictionaryRef> r = ok ? EncodeValue(result) : CFRef<CFDictionaryRef>();
    // A result that no property list can hold turns the call into a refusal, although the method
    // has run.
    ok = ok && r;
    CFRef<CFNumberRef> s = Num64(seq);
    std::vector<uint8_t> reply = Frame(MacBroker::Fields(
        {{"seq", s}, {"ok", ok ? kCFBooleanTrue : kCFBooleanFalse}, {"r", r.get()}, {"outs", outs.get()}}));
    // The full reply was too large or could not be encoded. The short refusal spares the caller
    // waiting for its time-out.
    if (reply.empty()) {
        reply = Frame(MacBroker::Fields({{"seq", s}, {"ok", kCFBooleanFalse}}));
    }
    return reply;
}


// The serving half of a connection: the listening socket, one Peer per accepted client and the run
// loop that drives them. Once runInNewThread has started a thread, that thread handles new
// clients, which is why invalidate sends the clean-up there instead of doing it directly.
struct NSConnection::Server {
    struct Peer {
        int fd;
        // A stream delivers bytes without message borders, so each client keeps its own incomplete
        // frame between reads.
        MacBroker::FrameReader frames;
        CFRunLoopSourceRef source = nullptr;
        Server* server;
    };

    NSConnection* owner;
    int listenFd = -1;
    std::string path;
    CFRunLoopRef loop = nullptr;
    CFRunLoopSourceRef listenSource = nullptr;
    std::map<int, Peer*> peers;
    std::thread thread;
    // Written by the serving thread before runInNewThread returns; invalidate uses it to reach
    // that thread.
    CFRunLoopRef threadLoop = nullptr;

    static void OnListen(int fd, CFOptionFlags, void* info) {
        auto* s = static_cast<Server*>(info);
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The client may be gone again by the time of the accept; as the socket is non-blocking
        // this returns at once.
        if (client < 0) {
            return;
        }
        // Lives on the heap because its run loop source carries the pointer until ClosePeer.
        auto* p = new Peer{client, {}, nullptr, s};
        p->source = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, client, kCFRunLoopDescriptorRead, &OnPeer, p);
        s->peers[client] = p;
        CFRunLoopAddSource(s->loop, p->source, kCFRunLoopCommonModes);
    }

    static void ClosePeer(Peer* p) {
        Server* s = p->server;
        // The source goes before the descriptor is closed, since the system may give the same
        // number to a new file while the run loop is still watching it. The map entry is erased
        // while p can still be read, and p is invalid once this returns.
        CFRunLoopSourceInvalidate(p->source);
        CFRelease(p->source);
        ::close(p->fd);
        s->peers.erase(p->fd);
        delete p;
    }

    static void OnPeer(int fd, CFOptionFlags, void* info) {
        auto* p = static_cast<Peer*>(info);
        uint8_t buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // Zero bytes means that the client closed its end; EAGAIN and EINTR only mean there is
        // nothing to read now.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ClosePeer(p);
            return;
        }
        if (n < 0) {
            return;
        }
        p->frames.Append(buf, static_cast<size_t>(n));
        std::vector<uint8_t> body;
        bool bad = false;
        // One read can complete several requests or none. They are answered in the order they
        // came, and a partial one stays in the reader.
        while (p->frames.Next(body, &bad)) {
            std::vector<uint8_t> reply = p->server->Handle(body, &bad);
            // A client that does not take its reply holds up this run loop for up to five seconds
            // per wait and is then dropped.
            if (bad || !SendAll(p->fd, reply, 5000)) {
                bad = true;
                break;
            }
        }
        if (bad) {
            ClosePeer(p);  // a malformed request ends that peer's link only
        }
    }

    std::vector<uint8_t> Handle(const std::vector<uint8_t>& body, bool* bad) {
        return NSConnectionServeRequest(owner->m_root.get(), body, bad);
    }

    void Schedule(CFRunLoopRef rl) {
        loop = rl;
        CFRunLoopAddSource(loop, listenSource, kCFRunLoopCommonModes);
    }

    void Unschedule() {
        if (loop) {
            CFRunLoopRemoveSource(loop, listenSource, kCFRunLoopCommonModes);
        }
        loop = nullptr;
    }
};

NSConnection::NSConnection() = default;

NSConnection::~NSConnection() {
    // A connection has a serving side in m_server or a calling side in m_fd, or neither; each part
    // is taken down only if it was set up.
    invalidate();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_watch) {
        CFRunLoopSourceInvalidate(m_watch);
        CFRelease(m_watch);
    }
}

void NSConnection::setRootObject(NSObject* root) { m_root = root; }

// Allowed once per connection until it is invalidated. The socket is listening before the broker
// learns the path, so a client that finds the name can connect at once. On failure the socket, its
// file and the Server are removed again. Requests are served on the current thread's run loop,
// which the caller must run, unless runInNewThread follows.
BOOL NSConnection::registerName(NSString* name) {
    if (!name || m_server) {
        return NO;
    }
    NSRunningApplication::RegisterWithBroker();
    auto* s = new Server;
    s->owner = this;
    s->path = NewSocketPath();
    s->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Strictly smaller, so that the zeroed structure still ends the copied path with a null byte.
    bool ok = s->listenFd >= 0 && s->path.size() < sizeof sa.sun_path;
    if (ok) {
        std::memcpy(sa.sun_path, s->path.c_str(), s->path.size());
        ::unlink(s->path.c_str());
        // A file left by an earlier process with the same id would make bind fail, hence the
        // unlink just before.
        ok = ::bind(s->listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(s->listenFd, 16) == 0;
    }
    if (ok) {
        int64_t seq = NextNameSeq();
        CFRef<CFNumberRef> sq = Num64(seq);
        CFRef<CFStringRef> n(NSStringCreateCFString(name));
        CFRef<CFStringRef> p(CFStringCreateWithCString(nullptr, s->path.c_str(), kCFStringEncodingUTF8));
        MacBroker::Message reply;
        ok = AskBroker(MacBroker::Fields({{"op", CFSTR("registerName")}, {"seq", sq}, {"name", n}, {"path", p}}), seq,
                       reply) &&
             reply.Get("ok") == kCFBooleanTrue;
    }
    if (!ok) {
        if (s->listenFd >= 0) {
            ::close(s->listenFd);
            ::unlink(s->path.c_str());
        }
        delete s;
        return NO;
    }
    s->listenSource = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, s->listenFd, kCFRunLoopDescriptorRead,
                                                           &Server::OnListen, s);
    m_server = s;
    s->Schedule(CFRunLoopGetCurrent());
    return YES;
}

// Moves the listening source from the loop it was scheduled on to a thread of its own. Does
// nothing without a registered name or when the thread is already running.
void NSConnection::runInNewThread() {
    Server* s = m_server;
    if (!s || s->thread.joinable()) {
        return;
    }
    // Done before the thread starts, so that two loops never accept on the same socket.
    s->Unschedule();
    std::mutex lock;
    std::condition_variable cv;
    bool ready = false;
    s->thread = std::thread([s, &lock, &cv, &ready] {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        s->Schedule(rl);
        {
            // Notifying under the lock keeps the waiting thread from leaving its wait, and so from
            // destroying cv, before notify_all is done.
            std::lock_guard<std::mutex> hold(lock);
            s->threadLoop = rl;
            ready = true;
            cv.notify_all();
        }
        // Runs again after every other way of returning; only the CFRunLoopStop issued by
        // invalidate ends the thread.
        while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e13, false) != kCFRunLoopRunStopped) {
        }
    });
    // The thread's function refers to local variables of this one, so returning has to wait until
    // it has finished with them.
    std::unique_lock<std::mutex> hold(lock);
    cv.wait(hold, [&] { return ready; });
}

// Stops serving and frees the Server. It waits for the serving thread to end, so call it from a
// different thread. The calling side's socket is not touched.
void NSConnection::invalidate() {
    Server* s = m_server;
    if (!s) {
        return;
    }
    // Cleared first, which makes a second call, such as the one from the destructor, do nothing.
    m_server = nullptr;
    m_valid = false;
    if (s->thread.joinable()) {
        // The serving thread takes its own sources down before it ends.
        CFRunLoopPerformBlock(s->threadLoop, kCFRunLoopCommonModes, [s] {
            // The iterator moves on before ClosePeer, which erases the entry it was standing on.
            for (auto it = s->peers.begin(); it != s->peers.end();) {
                auto* p = it->second;
                ++it;
                Server::ClosePeer(p);
            }
            s->Unschedule();
            CFRunLoopStop(CFRunLoopGetCurrent());
        });
        // Queuing a block does not wake a sleeping run loop, and without this the join could wait
        // without end.
        CFRunLoopWakeUp(s->threadLoop);
        s->thread.join();
    } else {
        while (!s->peers.empty()) {
            Server::ClosePeer(s->peers.begin()->second);
        }
        s->Unschedule();
    }
    // The thread has ended or never existed, so nothing uses the Server any more and the rest can
    // be freed here.
    CFRunLoopSourceInvalidate(s->listenSource);
    CFRelease(s->listenSource);
    ::close(s->listenFd);
    ::unlink(s->path.c_str());
    delete s;
}

// ---- the calling side ----

NSConnectionReply NSConnectionDecodeReply(std::span<const uint8_t> bytes, int64_t seq, std::span<const NSValueSlot> args,
                                          NSValueSlot* result, NSRef<NSObject>* resultObject) {
    // Sorts a reply into four cases for Call: malformed ends the link, another sequence number is
    // passed over, refused fails the call, and answered fills in the results. The number is
    // compared before the contents, so an old reply cannot write into the arguments of the present
    // call.
    std::vector<uint8_t> body(bytes.begin(), bytes.end());
    CFRef<CFDictionaryRef> reply = Unframe(body);
    int64_t got;
    if (!reply || !IntField(reply, "seq", got)) {
        return NSConnectionReply::Malformed;
    }
    if (got != seq) {
        return NSConnectionReply::NotThisCall;
    }
    // Comparing pointers is enough, as CoreFoundation has a single true object.
    if (Field(reply, "ok") != kCFBooleanTrue) {
        return NSConnectionReply::Refused;
    }
    DecodedArgs keep;
    NSValueSlot r;
    if (!DecodeValue(Field(reply, "r"), r, keep, 0)) {
        return NSConnectionReply::Malformed;
    }
    CFTypeRef outs = Field(reply, "outs");
    if (outs && CFGetTypeID(outs) == CFArrayGetTypeID()) {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(outs)); ++i) {
            auto o = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(outs), i));
            int64_t index;
            float f;
            CFTypeRef v = CFGetTypeID(o) == CFDictionaryGetTypeID() ? Field(o, "v") : nullptr;
            // Only into a float result the call itself passed.
            if (IntField(o, "i", index) && index >= 0 && static_cast<size_t>(index) < args.size() &&
                args[static_cast<size_t>(index)].kind == NSValueKind::FloatOut && v && CFGetTypeID(v) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat32Type, &f) &&
                args[static_cast<size_t>(index)].floatOut) {
                *args[static_cast<size_t>(index)].floatOut = f;
            }
        }
    }
    if (result) {
        *result = r;
        // The decoded object belongs to keep, which ends with this function. The slot gets the
        // pointer back below only if the caller passed resultObject to own it.
        result->object = nullptr;
        result->held.reset();
    }
    NSRef<NSObject> object = keep.objects.empty() ? NSRef<NSObject>() : keep.objects.back();
    if (resultObject) {
        *resultObject = object;
    }
    if (result && resultObject) {
        result->object = resultObject->get();
    }
    return NSConnectionReply::Answered;
}


namespace {

void WatchPeer(int, CFOptionFlags, void* info) {
    auto* c = static_cast<NSConnection*>(info);
    // Observers of the notification sent by Died may drop the last outside reference, so the
    // connection is held until PeerReadable returns.
    NSRef<NSConnection> hold(c);
    c->PeerReadable();
}

}  // namespace

// Returns null for a foreign host, an unknown name or a failed connect. The name is resolved
// through the broker and not by the server, and no request is sent yet, so a server without a root
// object shows up only when a call is refused.
NSRef<NSDistantObject> NSConnection::rootProxyForConnectionWithRegisteredName_host(NSString* name, NSString* host) {
    if (!name || (host && host->length() && !host->isEqualToString(NSSTR("localhost")))) {
        return nullptr;  // the local host only
    }
    NSRunningApplication::RegisterWithBroker();
    int64_t seq = NextNameSeq();
    CFRef<CFNumberRef> sq = Num64(seq);
    CFRef<CFStringRef> n(NSStringCreateCFString(name));
    MacBroker::Message reply;
    if (!AskBroker(MacBroker::Fields({{"op", CFSTR("lookupName")}, {"seq", sq}, {"name", n}}), seq, reply) ||
        reply.Get("found") != kCFBooleanTrue) {
        return nullptr;
    }
    std::string path = reply.String("path");
    sockaddr_un sa{};
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        return nullptr;
    }
    // Created in blocking mode, so connect waits for its result; later reads and writes ask for
    // non-blocking behaviour one by one with MSG_DONTWAIT.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    NSRef<NSConnection> c = NSNew<NSConnection>();
    c->m_fd = fd;
    // The peer's going is seen between calls too, on the run loop of the thread that looked it up.
    c->m_watch = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, fd, kCFRunLoopDescriptorRead, &WatchPeer, c.get());
    CFRunLoopAddSource(CFRunLoopGetCurrent(), c->m_watch, kCFRunLoopCommonModes);
    return NSNew<NSDistantObject>(c.get());
}

// Run loop callback for the time between calls. It only tries the lock, because Call holds it for
// its whole round trip and waiting would stall the run loop.
void NSConnection::PeerReadable() {
    std::unique_lock<std::mutex> hold(m_callLock, std::try_to_lock);
    if (!hold.owns_lock() || m_dead || m_fd < 0) {
        return;  // a call under way reads for itself
    }
    uint8_t buf[65536];
    ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // Died notifies observers, and one that makes a call on this connection would block on the
        // lock if it were still held.
        hold.unlock();
        Died();
        return;
    }
    if (got > 0) {
        // Bytes go through the shared reader even though the replies are discarded, so the start
        // of a frame read here is completed by the next read instead of putting the stream out of
        // step.
        m_frames.Append(buf, static_cast<size_t>(got));
        std::vector<uint8_t> body;
        bool bad = false;
        while (m_frames.Next(body, &bad)) {
            // a late reply: its call has already failed
        }
        if (bad) {
            hold.unlock();
            Died();
        }
    }
}

// Marks the connection dead and announces it once, however many paths find out. Callers must have
// released m_callLock.
void NSConnection::Died() {
    if (m_dead) {
        return;
    }
    m_dead = true;
    if (m_watch) {
        CFRunLoopSourceInvalidate(m_watch);
    }
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName_object(NSConnectionDidDieNotification, this);
}

// Makes one call and waits for the reply, with one call at a time per connection. False covers a
// refusal, a time-out and a broken link alike; only the last of these marks the connection dead.
bool NSConnection::Call(SEL sel, std::span<const NSValueSlot> args, NSValueSlot* result, NSRef<NSObject>* resultObject) {
    if (!sel.name || std::strlen(sel.name) > kMaxSelector || args.size() > kNSMaxMethodArgs) {
        return false;
    }
    std::unique_lock<std::mutex> hold(m_callLock);
    if (m_dead || m_fd < 0) {
        return false;
    }
    CFRef<CFMutableArrayRef> wireArgs(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const NSValueSlot& a : args) {
        CFRef<CFDictionaryRef> v = EncodeValue(a);
        // Failures up to the send leave the link usable, as nothing has been written yet.
        if (!v) {
            return false;
        }
        CFArrayAppendValue(wireArgs, v);
    }
    int64_t seq = m_nextSeq++;
    CFRef<CFNumberRef> s = Num64(seq);
    CFRef<CFStringRef> selector(CFStringCreateWithCString(nullptr, sel.name, kCFStringEncodingUTF8));
    std::vector<uint8_t> request = Frame(MacBroker::Fields({{"seq", s}, {"sel", selector}, {"args", wireArgs}}));
    if (request.empty()) {
        return false;
    }
    // Part of the request may have gone out, after which the server could not find the start of
    // the next one, so the link is given up.
    if (!SendAll(m_fd, request, TimeoutMs(m_requestTimeout))) {
        hold.unlock();
        Died();
        return false;
    }
    // Wait for this request's reply; replies to requests that timed out are passed over.
    MacBroker::FrameReader& frames = m_frames;
    // Fixed once for the whole wait, so that late replies arriving one after another cannot extend
    // it. With no limit set the value is not used.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs(m_replyTimeout));
    bool forever = TimeoutMs(m_replyTimeout) < 0;
    for (;;) {
        std::vector<uint8_t> body;
        bool bad = false;
        // Frames already buffered are looked at before waiting, since poll would not report bytes
        // that have been read earlier.
        while (frames.Next(body, &bad)) {
            switch (NSConnectionDecodeReply(body, seq, args, result, resultObject)) {
            case NSConnectionReply::NotThisCall:
                continue;  // a late reply to a call that timed out
            case NSConnectionReply::Answered:
                return true;
            case NSConnectionReply::Refused:
                return false;  // unknown selector or arguments the other side refused
            case NSConnectionReply::Malformed:
                bad = true;
                break;
            }
            // Reached for a malformed reply only: the break inside the switch leaves just the
            // switch, and this one leaves the loop so that bad is handled below.
            break;
        }
        if (bad) {
            hold.unlock();
            Died();
            return false;
        }
        int wait = -1;
        if (!forever) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond left rounds down to 0 and counts as expired. The
            // connection stays alive, and the reply, should it still come, is recognised by its
            // number and skipped.
            if (left.count() <= 0) {
                return false;  // the reply time-out: a failed call
            }
            wait = static_cast<int>(left.count());
        }
        pollfd p{m_fd, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n == 0) {
            // Goes round once more, so that the check of the deadline above decides about the
            // time-out.
            continue;
        }
        uint8_t buf[65536];
        ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            hold.unlock();
            Died();
            return false;
        }
        // A read that found nothing simply leads to another wait.
        if (got > 0) {
            frames.Append(buf, static_cast<size_t>(got));
        }
    }
}
