/*
 * Provides CFSocket and paired read and write streams over IPv4 sockets, both driven by descriptor
 * sources of the run loop. A CFSocket reports accepted connections or readability straight to its
 * callout. The two streams of a pair share one CFSocketCore with the descriptor and the connection
 * state; opening either starts the connection, and its outcome is passed to whichever streams are
 * opening. Stream events reach the client either from the descriptor callout or through a
 * signalled event source, so a stream must be scheduled on a loop to hear of them. Reading or
 * writing arms the next readiness event.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

const CFStreamPropertyKey kCFStreamPropertyShouldCloseNativeSocket = CFSTR("kCFStreamPropertyShouldCloseNativeSocket");
const CFStreamPropertyKey kCFStreamPropertySocketNativeHandle = CFSTR("kCFStreamPropertySocketNativeHandle");

// Accepts a dotted IPv4 address or a name for this machine, and asks no name server. The output is
// written only on success.
Boolean _CFResolveHostName(const char* name, UInt32* addressNetworkOrder) {
    if (!name || !*name || !addressNetworkOrder) {
        return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, name, &a) == 1) {
        *addressNetworkOrder = a.s_addr;
        return true;
    }
    std::string n(name);
    // Names are compared in lower case without trailing dots, so "LocalHost." matches "localhost".
    while (!n.empty() && n.back() == '.') {
        n.pop_back();
    }
    for (auto& c : n) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // One byte is held back so the zero-filled buffer stays terminated even if the host name is
    // cut off. If the call fails, self stays empty, and the empty check below keeps a name such as
    // "." from matching it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string self(host);
    for (auto& c : self) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (n == "localhost" || n == "localhost.localdomain" || (!self.empty() && (n == self || n == self + ".local"))) {
        *addressNetworkOrder = htonl(INADDR_LOOPBACK);
        return true;
    }
    return false;
}

namespace {

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFSocket

struct __CFSocket : __CFObject {
    // Owns one reference to its run loop source, while that source points back without retaining,
    // so there is no cycle. The destructor must therefore invalidate the source, which a loop may
    // still hold.
    __CFSocket() : __CFObject(kCFTypeIDSocket) {}
    ~__CFSocket() override {
        Invalidate();
        if (context.release && context.info) {
            context.release(context.info);
        }
    }
    void Invalidate() {
        // The exchange makes this run once, whether it comes from CFSocketInvalidate or the
        // destructor. The context is kept until destruction.
        if (!valid.exchange(false)) {
            return;
        }
        // The source goes before the descriptor is closed, so the loop drops it instead of polling
        // a number the system may soon reuse.
        if (source) {
            CFRunLoopSourceInvalidate(source);
            CFRelease(source);
            source = nullptr;
        }
        // With the flag cleared, the descriptor stays open and belongs to the caller; the socket
        // merely forgets it.
        if ((flags & kCFSocketCloseOnInvalidate) && fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }

    int fd = -1;
    CFOptionFlags callBackTypes = 0;
    CFSocketCallBack callout = nullptr;
    CFSocketContext context{};
    CFOptionFlags flags = kCFSocketCloseOnInvalidate;
    std::atomic<bool> valid{true};
    CFRunLoopSourceRef source = nullptr;
};

namespace {

void SocketReady(int fd, CFOptionFlags, void* info) {
    auto* s = static_cast<__CFSocket*>(info);
    if (!s->valid) {
        return;
    }
    // The callout may release the last outside reference, so one is held until the work here is
    // done.
    CFRetain(s);
    if (s->callBackTypes & kCFSocketAcceptCallBack) {
        // Takes up to 64 waiting connections per callout, which relies on the listening socket
        // being non-blocking. Any left over keep it readable, so the next poll reports it again.
        // The valid test stops the loop once a callout invalidates the socket, as fd may then be
        // closed.
        for (int i = 0; i < 64 && s->valid; ++i) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (client < 0) {
                break;
            }
            CFRef<CFDataRef> address(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&peer), len));
            CFSocketNativeHandle handle = client;
            // The callout takes over the new descriptor; without one it is closed here so it does
            // not leak.
            if (s->callout) {
                s->callout(s, kCFSocketAcceptCallBack, address, &handle, s->context.info);
            } else {
                ::close(client);
            }
        }
    } else if ((s->callBackTypes & kCFSocketReadCallBack) && s->callout) {
        s->callout(s, kCFSocketReadCallBack, nullptr, nullptr, s->context.info);
    }
    CFRelease(s);
}

__CFSocket* Sock(CFSocketRef s) { return CFImpl::AsMutable<__CFSocket>(s, kCFTypeIDSocket); }

}  // namespace

CFTypeID CFSocketGetTypeID() { return kCFTypeIDSocket; }

CFSocketRef CFSocketCreateWithNative(CFAllocatorRef, CFSocketNativeHandle sock, CFOptionFlags callBackTypes,
                                     CFSocketCallBack callout, const CFSocketContext* context) {
    if (sock < 0) {
        return nullptr;
    }
    // The accept loop in SocketReady ends when accept fails for lack of connections; on a blocking
    // descriptor it would hang the run loop instead.
    SetNonBlocking(sock);
    auto* s = new __CFSocket;
    // Close-on-invalidate is set by default, so the socket takes over this descriptor unless the
    // caller clears the flag.
    s->fd = sock;
    s->callBackTypes = callBackTypes;
    s->callout = callout;
    if (context) {
        s->context = *context;
        if (s->context.retain && s->context.info) {
            s->context.info = const_cast<void*>(s->context.retain(s->context.info));
        }
    }
    return s;
}

CFSocketRef CFSocketCreate(CFAllocatorRef alloc, SInt32 protocolFamily, SInt32 socketType, SInt32 protocol,
                           CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context) {
    if (protocolFamily != PF_INET) {
        return nullptr;  // IPv4 only
    }
    int fd = ::socket(protocolFamily, socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return nullptr;
    }
    return CFSocketCreateWithNative(alloc, fd, callBackTypes, callout, context);
}

CFSocketNativeHandle CFSocketGetNative(CFSocketRef s) {
    auto* x = Sock(s);
    return x && x->valid ? x->fd : -1;
}

CFSocketError CFSocketSetAddress(CFSocketRef s, CFDataRef address) {
    auto* x = Sock(s);
    // The length is checked before the copy below reads a full sockaddr_in; extra bytes are
    // ignored.
    if (!x || !x->valid || !address || CFDataGetLength(address) < static_cast<CFIndex>(sizeof(sockaddr_in))) {
        return kCFSocketError;
    }
    sockaddr_in sa{};
    std::memcpy(&sa, CFDataGetBytePtr(address), sizeof sa);
    if (sa.sin_family != AF_INET || ::bind(x->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        return kCFSocketError;
    }
    int type = 0;
    socklen_t len = sizeof type;
    // A stream socket starts listening as soon as it is bound; other types, such as datagram
    // sockets, are just bound.
    if (getsockopt(x->fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
        ::listen(x->fd, 128) != 0) {
        return kCFSocketError;
    }
    return kCFSocketSuccess;
}

CFDataRef CFSocketCopyAddress(CFSocketRef s) {
    auto* x = Sock(s);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // After binding to port 0 this is how a caller learns the port the system chose.
    if (!x || !x->valid || getsockname(x->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sa), len);
}

CFDataRef CFSocketCopyPeerAddress(CFSocketRef s) {
    auto* x = Sock(s);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (!x || !x->valid || getpeername(x->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&sa), len);
}

CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef, CFSocketRef s, CFIndex order) {
    auto* x = Sock(s);
    if (!x || !x->valid) {
        return nullptr;
    }
    // A socket has one source, so order counts on the first call alone. The caller gets a
    // reference of its own beside the one the socket keeps.
    if (!x->source) {
        x->source = _CFRunLoopSourceCreateWithDescriptor(nullptr, order, x->fd, kCFRunLoopDescriptorRead,
                                                         &SocketReady, x);
    }
    return x->source ? static_cast<CFRunLoopSourceRef>(const_cast<void*>(CFRetain(x->source))) : nullptr;
}

void CFSocketInvalidate(CFSocketRef s) {
    if (auto* x = Sock(s)) {
        x->Invalidate();
    }
}

Boolean CFSocketIsValid(CFSocketRef s) {
    auto* x = Sock(s);
    return x && x->valid;
}

CFOptionFlags CFSocketGetSocketFlags(CFSocketRef s) {
    auto* x = Sock(s);
    return x ? x->flags : 0;
}

void CFSocketSetSocketFlags(CFSocketRef s, CFOptionFlags flags) {
    if (auto* x = Sock(s)) {
        // The close flag is consulted when the socket is invalidated, so it can be changed until
        // then.
        x->flags = flags;
    }
}

// ---------------------------------------------------------------------------------------------
// Streams

struct CFStreamBase;

// The socket a pair shares: its descriptor is closed when both streams are done with it, and
// only if a stream was told to close it.
struct CFSocketCore {
    ~CFSocketCore() {
        if (shouldClose && fd >= 0) {
            ::close(fd);
        }
    }
    // Idle lasts until the first stream of the pair is opened. Opening the second finds the state
    // already settled or still Connecting and makes no new connection.
    enum class State { Idle, Connecting, Connected, Failed };
    int fd = -1;
    // False for a socket supplied by the caller until the stream property sets it; Open sets it
    // for a socket the pair makes itself.
    bool shouldClose = false;
    State state = State::Idle;
    bool toHost = false;
    bool resolved = false;
    UInt32 address = 0;  // network order
    UInt16 port = 0;
    int error = 0;
    CFStreamBase* streams[2] = {nullptr, nullptr};  // read, write (cleared as they go)
};

// Common part of both stream types. It holds the shared core strongly, while the core points back
// with plain pointers that Close clears, so neither keeps the other alive in a cycle.
struct CFStreamBase : __CFObject {
    CFStreamBase(CFTypeID type, std::shared_ptr<CFSocketCore> c, bool read)
        : __CFObject(type), core(std::move(c)), isRead(read) {
        core->streams[isRead ? 0 : 1] = this;
    }
    ~CFStreamBase() override;

    std::shared_ptr<CFSocketCore> core;
    const bool isRead;
    CFStreamStatus status = kCFStreamStatusNotOpen;
    CFStreamError error{0, 0};
    CFOptionFlags clientEvents = 0;
    // Stored untyped; isRead tells Deliver which callback type to cast it back to.
    void* callback = nullptr;
    CFStreamClientContext client{};
    // Watches the shared descriptor. It stays null for a host stream until Open has made the
    // socket.
    CFRunLoopSourceRef fdSource = nullptr;
    // Carries events that must reach the client later from a run loop rather than inside the
    // current call.
    CFRunLoopSourceRef eventSource = nullptr;
    std::atomic<CFOptionFlags> pending{0};
    bool armed = false;  // waiting to report has-bytes or can-accept-bytes
    // Each loop and mode the stream was scheduled in, kept so that a descriptor source made later
    // can join them and Close can leave them. Loops are immortal, so they are not retained.
    std::vector<std::pair<CFRunLoopRef, CFRef<CFStringRef>>> schedules;
};

struct __CFReadStream : CFStreamBase {
    explicit __CFReadStream(std::shared_ptr<CFSocketCore> c) : CFStreamBase(kCFTypeIDReadStream, std::move(c), true) {}
};
struct __CFWriteStream : CFStreamBase {
    explicit __CFWriteStream(std::shared_ptr<CFSocketCore> c) : CFStreamBase(kCFTypeIDWriteStream, std::move(c), false) {}
};

namespace {

// Asking for the exact kind keeps a write stream from being used through a read function; callers
// test the result for null.
CFStreamBase* StreamOf(CFTypeRef s, bool read) {
    return CFImpl::AsMutable<CFStreamBase>(s, read ? kCFTypeIDReadStream : kCFTypeIDWriteStream);
}

// Calls the client at once on the current thread, and only for events it asked for. The client may
// close or release the stream, so callers hold a reference.
void Deliver(CFStreamBase* s, CFStreamEventType event) {
    if (!(s->clientEvents & event) || !s->callback) {
        return;
    }
    if (s->isRead) {
        reinterpret_cast<CFReadStreamClientCallBack>(s->callback)(static_cast<__CFReadStream*>(s), event, s->client.info);
    } else {
        reinterpret_cast<CFWriteStreamClientCallBack>(s->callback)(static_cast<__CFWriteStream*>(s), event,
                                                                   s->client.info);
    }
}

// Derives what poll should watch from the stream's state and must follow each change of status or
// armed. A pending connect shows up as writable, even for the read stream. An open stream that is
// not armed watches nothing; otherwise unread bytes would make poll return again and again.
void UpdateInterest(CFStreamBase* s) {
    if (!s->fdSource) {
        return;
    }
    CFOptionFlags want = 0;
    if (s->status == kCFStreamStatusOpening && s->core->state == CFSocketCore::State::Connecting) {
        want = kCFRunLoopDescriptorWrite;
    } else if (s->status == kCFStreamStatusOpen && s->armed) {
        want = s->isRead ? kCFRunLoopDescriptorRead : kCFRunLoopDescriptorWrite;
    }
    _CFRunLoopSourceSetDescriptorInterest(s->fdSource, want);
}

// An event for the stream's own run loops, delivered there.
void Post(CFStreamBase* s, CFStreamEventType event) {
    // Events are bits, so several posted before the loop runs are delivered in one go, each once.
    s->pending.fetch_or(event);
    if (s->eventSource) {
        // Signalling alone wakes nobody, so the loops are woken as well. Without a schedule the
        // signal stays set until the stream is added to a loop.
        CFRunLoopSourceSignal(s->eventSource);
        for (auto& [rl, mode] : s->schedules) {
            CFRunLoopWakeUp(rl);
        }
    }
}

// Closed and error are final here: the first error is the one kept. Watching stops before the
// event is posted, so a broken descriptor does not keep the loop busy.
void Fail(CFStreamBase* s, int err) {
    if (s->status == kCFStreamStatusClosed || s->status == kCFStreamStatusError) {
        return;
    }
    s->status = kCFStreamStatusError;
    s->error = CFStreamError{kCFStreamErrorDomainPOSIX, err};
    s->armed = false;
    UpdateInterest(s);
    Post(s, kCFStreamEventErrorOccurred);
}

// Opens both streams if both are waiting. One not yet opened is skipped and finds the Connected
// state when Open is called. Events are posted, not delivered, so no client code runs while the
// pair is being walked.
void ConnectionMade(CFSocketCore& core) {
    core.state = CFSocketCore::State::Connected;
    for (CFStreamBase* s : core.streams) {
        if (s && s->status == kCFStreamStatusOpening) {
            s->status = kCFStreamStatusOpen;
            s->armed = true;
            UpdateInterest(s);
            Post(s, kCFStreamEventOpenCompleted);
        }
    }
}

void ConnectionFailed(CFSocketCore& core, int err) {
    core.state = CFSocketCore::State::Failed;
    // Kept so that a stream opened after the failure reports the same error.
    core.error = err;
    for (CFStreamBase* s : core.streams) {
        if (s && (s->status == kCFStreamStatusOpening || s->status == kCFStreamStatusOpen)) {
            Fail(s, err);
        }
    }
}

void PerformEvents(void* info) {
    auto* s = static_cast<CFStreamBase*>(info);
    CFRetain(s);
    // Takes the whole set at once, so an event posted by a client during delivery signals the
    // source again and is handled on a later pass.
    CFOptionFlags events = s->pending.exchange(0);
    for (CFStreamEventType e : {kCFStreamEventOpenCompleted, kCFStreamEventHasBytesAvailable,
                                kCFStreamEventCanAcceptBytes, kCFStreamEventErrorOccurred,
                                kCFStreamEventEndEncountered}) {
        // Status is tested before each event because the client may close the stream while
        // handling the one before.
        if ((events & e) && s->status != kCFStreamStatusClosed) {
            Deliver(s, e);
        }
    }
    CFRelease(s);
}

// Runs when poll finds the descriptor ready. It either settles a pending connect or tells the
// client that an open, armed stream is ready. The stream is retained because the client may
// release it.
void DescriptorReady(int fd, CFOptionFlags ready, void* info) {
    auto* s = static_cast<CFStreamBase*>(info);
    CFRetain(s);
    CFSocketCore& core = *s->core;
    if (s->status == kCFStreamStatusOpening && core.state == CFSocketCore::State::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        // A finished connect leaves its result in SO_ERROR: 0 is success, anything else the reason
        // for failure. Whichever stream is called first settles the matter for both.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
        }
        if (err == 0) {
            ConnectionMade(core);
        } else if (err != EINPROGRESS) {
            ConnectionFailed(core, err);
        }
    } else if (s->status == kCFStreamStatusOpen && s->armed) {
        if (s->isRead && (ready & kCFRunLoopDescriptorRead)) {
            char byte;
            // Peeking tells bytes from end of stream without taking anything away from the
            // client's own read.
            ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                // Disarmed before the client is called, because its CFReadStreamRead arms the
                // stream again. If it takes 10 of 100 bytes, the next poll reports the rest; if it
                // reads nothing, no further event comes until it does.
                s->armed = false;
                UpdateInterest(s);
                Deliver(s, kCFStreamEventHasBytesAvailable);
            } else if (n == 0) {
                s->status = kCFStreamStatusAtEnd;
                s->armed = false;
                UpdateInterest(s);
                Deliver(s, kCFStreamEventEndEncountered);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Fail(s, errno);
            }
        } else if (!s->isRead && (ready & kCFRunLoopDescriptorWrite)) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err) {
                Fail(s, err);
            } else {
                // As for reading, the client's write inside this callback arms the stream again,
                // so disarming must come first.
                s->armed = false;
                UpdateInterest(s);
                Deliver(s, kCFStreamEventCanAcceptBytes);
            }
        }
    }
    CFRelease(s);
}

// May be called repeatedly; it makes just what is lacking. Both sources point at the stream
// without retaining it, and the stream's destructor invalidates them.
void EnsureSources(CFStreamBase* s) {
    if (!s->eventSource) {
        CFRunLoopSourceContext ctx{};
        ctx.info = s;
        ctx.perform = &PerformEvents;
        s->eventSource = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    }
    if (!s->fdSource && s->core->fd >= 0) {
        s->fdSource = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, s->core->fd, 0, &DescriptorReady, s);
        // A host stream is often scheduled before it is opened, when no descriptor exists yet. The
        // new source joins those loops here.
        for (auto& [rl, mode] : s->schedules) {
            CFRunLoopAddSource(rl, s->fdSource, mode);
        }
    }
}

void Schedule(CFStreamBase* s, CFRunLoopRef rl, CFRunLoopMode mode) {
    if (!s || !rl || !mode || s->status == kCFStreamStatusClosed) {
        return;
    }
    s->schedules.emplace_back(rl, CFRef<CFStringRef>::Retain(mode));
    EnsureSources(s);
    CFRunLoopAddSource(rl, s->eventSource, mode);
    if (s->fdSource) {
        // EnsureSources may have added this source already, as the schedule was recorded first;
        // the run loop ignores the second add.
        CFRunLoopAddSource(rl, s->fdSource, mode);
    }
}

void Unschedule(CFStreamBase* s, CFRunLoopRef rl, CFRunLoopMode mode) {
    if (!s) {
        return;
    }
    for (auto it = s->schedules.begin(); it != s->schedules.end();) {
        if (it->first == rl && CFEqual(it->second, mode)) {
            if (s->eventSource) {
                CFRunLoopRemoveSource(rl, s->eventSource, mode);
            }
            if (s->fdSource) {
                CFRunLoopRemoveSource(rl, s->fdSource, mode);
            }
            it = s->schedules.erase(it);
        } else {
            ++it;
        }
    }
}

// Works once per stream. True means that opening was started, not that it succeeded: a failure
// shows in the status and as an error event.
bool Open(CFStreamBase* s) {
    if (!s || s->status != kCFStreamStatusNotOpen) {
        return false;
    }
    CFSocketCore& core = *s->core;
    s->status = kCFStreamStatusOpening;
    if (core.state == CFSocketCore::State::Idle && core.toHost) {
        if (!core.resolved) {
            core.state = CFSocketCore::State::Failed;
            // A host that could not be resolved is reported now, not when the pair was created.
            core.error = EHOSTUNREACH;
        } else {
            core.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            core.shouldClose = true;  // the pair made this socket
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(core.port);
            sa.sin_addr.s_addr = core.address;
            if (core.fd < 0) {
                core.state = CFSocketCore::State::Failed;
                core.error = errno;
            } else if (::connect(core.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                core.state = CFSocketCore::State::Connected;
            } else if (errno == EINPROGRESS) {
                core.state = CFSocketCore::State::Connecting;
            } else {
                core.state = CFSocketCore::State::Failed;
                core.error = errno;
            }
        }
        // The descriptor is new to both streams, so the other one gets its source too, even if it
        // was scheduled earlier or is opened later.
        for (CFStreamBase* other : core.streams) {
            if (other) {
                EnsureSources(other);
            }
        }
    } else if (core.state == CFSocketCore::State::Idle) {
        // A socket supplied by the caller is taken as connected without a check, as long as the
        // descriptor is not negative.
        core.state = core.fd >= 0 ? CFSocketCore::State::Connected : CFSocketCore::State::Failed;
        core.error = core.fd >= 0 ? 0 : EBADF;
    }
    EnsureSources(s);
    switch (core.state) {
    case CFSocketCore::State::Connected:
        s->status = kCFStreamStatusOpen;
        s->armed = true;
        UpdateInterest(s);
        // Posted rather than delivered, so the client is not called from inside its own call to
        // open.
        Post(s, kCFStreamEventOpenCompleted);
        break;
    case CFSocketCore::State::Connecting:
        UpdateInterest(s);
        break;
    default:
        Fail(s, core.error);
        break;
    }
    return true;
}

void Close(CFStreamBase* s) {
    if (!s || s->status == kCFStreamStatusClosed) {
        return;
    }
    // Set first so that events still pending are dropped by PerformEvents and a second close does
    // nothing.
    s->status = kCFStreamStatusClosed;
    while (!s->schedules.empty()) {
        // Copies the entry, since Unschedule erases it from the vector while still using the mode.
        auto [rl, mode] = s->schedules.back();
        Unschedule(s, rl, mode);
    }
    if (s->fdSource) {
        CFRunLoopSourceInvalidate(s->fdSource);
    }
    if (s->eventSource) {
        CFRunLoopSourceInvalidate(s->eventSource);
    }
    // The descriptor goes when both streams of the pair are closed (and one was told to
    // close it), so neither uses a descriptor the other has closed.
    CFSocketCore& core = *s->core;
    core.streams[s->isRead ? 0 : 1] = nullptr;
    // A slot is also null if that stream was never created, so a lone stream closes the descriptor
    // by itself. Setting fd to -1 keeps the core's destructor from closing it twice.
    if (!core.streams[0] && !core.streams[1] && core.shouldClose && core.fd >= 0) {
        ::close(core.fd);
        core.fd = -1;
    }
}

bool SetProperty(CFStreamBase* s, CFStreamPropertyKey name, CFTypeRef value) {
    if (!s || !name) {
        return false;
    }
    if (CFEqual(name, kCFStreamPropertyShouldCloseNativeSocket)) {
        // The setting belongs to the pair, so setting it on either stream affects both. Null or a
        // value that is not a boolean counts as false.
        s->core->shouldClose = value && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                               CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        return true;
    }
    return false;
}

bool SetClient(CFStreamBase* s, CFOptionFlags events, void* callback, CFStreamClientContext* context) {
    if (!s) {
        return false;
    }
    if (s->client.release && s->client.info) {
        s->client.release(s->client.info);
    }
    s->client = CFStreamClientContext{};
    // A null callback removes the client; its context is then ignored and not retained.
    s->clientEvents = callback ? events : 0;
    s->callback = callback;
    if (callback && context) {
        s->client = *context;
        if (s->client.retain && s->client.info) {
            s->client.info = s->client.retain(s->client.info);
        }
    }
    return true;
}

std::shared_ptr<CFSocketCore> NewCore() { return std::make_shared<CFSocketCore>(); }

}  // namespace

CFStreamBase::~CFStreamBase() {
    // Must come before the releases: it invalidates the sources, which a run loop may still hold
    // and which point at this stream.
    Close(this);
    if (fdSource) {
        CFRelease(fdSource);
    }
    if (eventSource) {
        CFRelease(eventSource);
    }
    if (client.release && client.info) {
        client.release(client.info);
    }
}

CFTypeID CFReadStreamGetTypeID() { return kCFTypeIDReadStream; }
CFTypeID CFWriteStreamGetTypeID() { return kCFTypeIDWriteStream; }

void CFStreamCreatePairWithSocketToHost(CFAllocatorRef, CFStringRef host, UInt32 port, CFReadStreamRef* readStream,
                                        CFWriteStreamRef* writeStream) {
    auto core = NewCore();
    core->toHost = true;
    core->port = static_cast<UInt16>(port);
    char name[256];
    // A port such as 70000, a name that does not fit the buffer or an unknown host leaves resolved
    // false. Creation reports nothing; the streams fail when opened.
    core->resolved = port <= 0xFFFF && CFStringGetCString(host, name, sizeof name, kCFStringEncodingUTF8) &&
                     _CFResolveHostName(name, &core->address);
    if (readStream) {
        *readStream = new __CFReadStream(core);
    }
    if (writeStream) {
        *writeStream = new __CFWriteStream(core);
    }
}

void CFStreamCreatePairWithSocket(CFAllocatorRef, CFSocketNativeHandle sock, CFReadStreamRef* readStream,
                                  CFWriteStreamRef* writeStream) {
    auto core = NewCore();
    // The caller still owns the descriptor unless it sets the should-close property on a stream.
    core->fd = sock;
    if (sock >= 0) {
        SetNonBlocking(sock);
    }
    if (readStream) {
        *readStream = new __CFReadStream(core);
    }
    if (writeStream) {
        *writeStream = new __CFWriteStream(core);
    }
}

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStreamPropertyKey name, CFTypeRef value) {
    return SetProperty(StreamOf(stream, true), name, value);
}
Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStreamPropertyKey name, CFTypeRef value) {
    return SetProperty(StreamOf(stream, false), name, value);
}

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStreamPropertyKey name) {
    CFStreamBase* s = StreamOf(stream, true);
    if (!s || !name) {
        return nullptr;
    }
    // The handle is returned as the raw bytes of the integer. A host stream has none before it is
    // opened, which gives null.
    if (CFEqual(name, kCFStreamPropertySocketNativeHandle) && s->core->fd >= 0) {
        CFSocketNativeHandle h = s->core->fd;
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&h), sizeof h);
    }
    if (CFEqual(name, kCFStreamPropertyShouldCloseNativeSocket)) {
        return CFRetain(s->core->shouldClose ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return nullptr;
}

Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags events, CFReadStreamClientCallBack callback,
                              CFStreamClientContext* context) {
    return SetClient(StreamOf(stream, true), events, reinterpret_cast<void*>(callback), context);
}
Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags events, CFWriteStreamClientCallBack callback,
                               CFStreamClientContext* context) {
    return SetClient(StreamOf(stream, false), events, reinterpret_cast<void*>(callback), context);
}

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode) {
    Schedule(StreamOf(stream, true), rl, mode);
}
void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode) {
    Schedule(StreamOf(stream, false), rl, mode);
}
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode) {
    Unschedule(StreamOf(stream, true), rl, mode);
}
void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef rl, CFRunLoopMode mode) {
    Unschedule(StreamOf(stream, false), rl, mode);
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) { return Open(StreamOf(stream, true)); }
Boolean CFWriteStreamOpen(CFWriteStreamRef stream) { return Open(StreamOf(stream, false)); }

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, true);
    return s ? s->status : kCFStreamStatusError;
}
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, false);
    return s ? s->status : kCFStreamStatusError;
}
CFStreamError CFReadStreamGetError(CFReadStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, true);
    return s ? s->error : CFStreamError{0, 0};
}
CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, false);
    return s ? s->error : CFStreamError{0, 0};
}

Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, true);
    if (!s || s->status != kCFStreamStatusOpen) {
        return false;
    }
    char byte;
    // Peeks without waiting. End of stream and errors both give false and leave the status alone,
    // for a read or the run loop to discover.
    return ::recv(s->core->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength) {
    CFStreamBase* s = StreamOf(stream, true);
    if (!s || !buffer || bufferLength < 0) {
        return -1;
    }
    if (s->status == kCFStreamStatusAtEnd) {
        return 0;
    }
    if (s->status != kCFStreamStatusOpen) {
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(s->core->fd, buffer, static_cast<size_t>(bufferLength), MSG_DONTWAIT);
        if (n > 0) {
            // Arms the next has-bytes event; without it the client would hear nothing more. The
            // count returned may be smaller than the buffer.
            s->armed = true;
            UpdateInterest(s);
            return n;
        }
        if (n == 0) {
            s->status = kCFStreamStatusAtEnd;
            s->armed = false;
            UpdateInterest(s);
            return 0;
        }
        // The socket is non-blocking, so waiting is done by poll without a limit. This holds up
        // the calling thread, and its run loop, until bytes, the end or an error arrives.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // A read waits for bytes, as the platform's does.
            pollfd p{s->core->fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        Fail(s, errno);
        return -1;
    }
}

Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream) {
    CFStreamBase* s = StreamOf(stream, false);
    if (!s || s->status != kCFStreamStatusOpen) {
        return false;
    }
    pollfd p{s->core->fd, POLLOUT, 0};
    // A zero timeout makes this a check without waiting; a socket with an error or hang-up is not
    // reported as writable.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength) {
    CFStreamBase* s = StreamOf(stream, false);
    if (!s || s->status != kCFStreamStatusOpen || !buffer || bufferLength < 0) {
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = ::send(s->core->fd, buffer, static_cast<size_t>(bufferLength), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        s->armed = true;  // can-accept-bytes again once the socket has room
        UpdateInterest(s);
        // A full socket gives 0, which is not an error, and a partial write gives fewer bytes than
        // asked. The caller keeps the rest and sends it on the next can-accept event.
        return n >= 0 ? n : 0;
    }
    Fail(s, errno);
    return -1;
}

void CFReadStreamClose(CFReadStreamRef stream) { Close(StreamOf(stream, true)); }
void CFWriteStreamClose(CFWriteStreamRef stream) { Close(StreamOf(stream, false)); }
