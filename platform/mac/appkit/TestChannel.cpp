// The test channel: a Unix socket under the sandbox root through which a driver posts mouse
// events, chooses menu items, sends reopen and quit, closes a window, asks for a control's or a
// window's state and for a window's screenshot. Frames are a 4-byte little-endian length (at
// most kChannelMaxFrame) and a UTF-8 command line; every reply is one frame whose text starts
// "ok" or "error".
#include <AppKit/AppKit.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/mac/system/Sandbox.h"

namespace {

// Limits a frame's text, without its 4 length bytes. It is checked against the announced length
// and again in HandleChannelMessage, which can be called without a socket.
constexpr size_t kChannelMaxFrame = 4096;

// The channel's socket file, removed when the application ends: a socket left behind is one
// that nobody listens on (a killed application leaves it, and a driver then hears a refusal).
struct ChannelFile {
    // The path in the host's file system, empty until a channel has been bound. Device and inode
    // identify the very file that was made there.
    std::string host;
    dev_t device = 0;
    ino_t inode = 0;
};

ChannelFile& OwnChannelFile() {
    // Never deleted, because the exit handler still reads it while static objects are being
    // destroyed.
    static ChannelFile* file = new ChannelFile;
    return *file;
}

void RemoveChannelFile() {
    const ChannelFile& f = OwnChannelFile();
    struct stat st {};
    // Only while it is still this application's: a later one may have bound the path again.
    if (!f.host.empty() && ::lstat(f.host.c_str(), &st) == 0 && st.st_dev == f.device &&
        st.st_ino == f.inode)
        ::unlink(f.host.c_str());
}

// Null until SetChannelInterface is called. Until then no window or control can be found by name,
// and such commands get an error reply.
const NSInterfaceFile*& ChannelInterface() {
    static const NSInterfaceFile* nib = nullptr;
    return nib;
}

bool ParseCoordinate(const std::string& t, double& out) {
    if (t.empty() || t.size() > 32) {
        return false;
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The whole text must be a number, finite and within 100000 either way: "12.5" passes, while
    // "12px", "nan" and "1e6" are refused. The output is written only on success.
    if (*end != 0 || !std::isfinite(v) || std::fabs(v) > 100000) {
        return false;
    }
    out = v;
    return true;
}

// Null covers three cases alike: no interface, no object of that name, and an object that is not a
// window.
NSWindow* WindowNamed(const std::string& name) {
    const NSInterfaceFile* nib = ChannelInterface();
    return nib ? NSDynamicCast<NSWindow>(nib->Named(name)) : nullptr;
}

std::string FormatNumber(double v) {
    char buf[64];
    // Nine significant digits without trailing zeros: 100 gives "100" and a third gives
    // "0.333333333".
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

struct ChannelClient {
    int fd = -1;
    CFRunLoopSourceRef source = nullptr;
    // Bytes received but not yet handled, which may end in the middle of a frame.
    std::string in;
};

std::map<int, std::unique_ptr<ChannelClient>>& Clients() {
    static auto* clients = new std::map<int, std::unique_ptr<ChannelClient>>;
    return *clients;
}

void CloseClient(int fd) {
    auto it = Clients().find(fd);
    if (it == Clients().end()) {
        return;
    }
    // The source is invalidated before the descriptor is closed, since the system may give the
    // same number to the next connection. Erasing the entry destroys the client, so a caller
    // holding a reference to it must return at once.
    CFRunLoopSourceInvalidate(it->second->source);
    CFRelease(it->second->source);
    ::close(fd);
    Clients().erase(it);
}

bool SendFrame(int fd, const std::string& text) {
    // The length comes first, lowest byte first: the reply "ok" is sent as 2, 0, 0, 0, 'o', 'k'.
    std::string frame(4, '\0');
    uint32_t n = uint32_t(text.size());
    for (int i = 0; i < 4; ++i) {
        frame[size_t(i)] = char((n >> (8 * i)) & 0xff);
    }
    frame += text;
    size_t off = 0;
    while (off < frame.size()) {
        // One call may take only part of the frame, so the loop goes on from the offset.
        // MSG_NOSIGNAL turns a vanished driver into an error instead of a SIGPIPE that would end
        // the application.
        ssize_t w = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;  // a reply the driver does not take ends its link
        }
        off += size_t(w);
    }
    return true;
}

void ClientReadable(int fd, CFOptionFlags, void*) {
    auto it = Clients().find(fd);
    if (it == Clients().end()) {
        return;
    }
    ChannelClient& c = *it->second;
    char buf[4096];
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the driver closed its end. An interrupted or empty read is no failure, and the
    // run loop calls again when there is data.
    if (r <= 0) {
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        CloseClient(fd);
        return;
    }
    c.in.append(buf, size_t(r));
    // A stream keeps no frame boundaries: one read may bring several commands or part of one.
    // Complete frames are answered in order and the remainder waits for the next read.
    while (c.in.size() >= 4) {
        // The casts to uint8_t keep bytes above 127 from being sign-extended. Bytes 16, 1, 0, 0
        // give 16 + 256 = 272.
        uint32_t n = uint8_t(c.in[0]) | uint32_t(uint8_t(c.in[1])) << 8 | uint32_t(uint8_t(c.in[2])) << 16 |
                     uint32_t(uint8_t(c.in[3])) << 24;
        // The link is closed because the text that follows cannot be skipped reliably without
        // accepting its length. The check also bounds what is left waiting to under 4100 bytes.
        if (n > kChannelMaxFrame) {
            SendFrame(fd, "error frame too long");
            CloseClient(fd);
            return;
        }
        if (c.in.size() < 4 + size_t(n)) {
            return;
        }
        std::string msg = c.in.substr(4, n);
        // The frame leaves the buffer before its command runs, so it cannot be handled twice if
        // reading is entered again meanwhile.
        c.in.erase(0, 4 + size_t(n));
        std::string reply;
        HxAppKit::HandleChannelMessage(msg, reply);
        if (!SendFrame(fd, reply)) {
            CloseClient(fd);
            return;
        }
        // A command may run code that closes this client, which would leave the reference c
        // dangling, so the loop goes on only if the entry is still there.
        if (Clients().find(fd) == Clients().end()) {
            return;
        }
    }
}

void ListenerReadable(int fd, CFOptionFlags, void*) {
    // Non-blocking, so a slow driver cannot stall the main thread, and closed on exec, so child
    // processes do not inherit the link.
    int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
        return;
    }
    // A seventeenth driver is accepted and closed at once, so it sees the end of the link instead
    // of waiting in the queue.
    if (Clients().size() >= 16) {
        ::close(c);
        return;
    }
    auto client = std::make_unique<ChannelClient>();
    client->fd = c;
    client->source = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, c, kCFRunLoopDescriptorRead, &ClientReadable, nullptr);
    // Commands are run from the main run loop, hence on the main thread that AppKit calls need.
    // CloseClient releases the source.
    CFRunLoopAddSource(CFRunLoopGetMain(), client->source, kCFRunLoopCommonModes);
    Clients()[c] = std::move(client);
}

}  // namespace

namespace HxAppKit {

// Only the pointer is kept, so the interface must outlive its use by the channel, or be replaced
// with null first.
void SetChannelInterface(const NSInterfaceFile* nib) { ChannelInterface() = nib; }

bool HandleChannelMessage(const std::string& msg, std::string& reply) {
    // The answer for whatever matches no command below, including a known command with the wrong
    // number of words. The return value says whether the command succeeded; the reply is set
    // either way.
    reply = "error bad request";
    if (msg.empty() || msg.size() > kChannelMaxFrame || msg.find('\0') != std::string::npos || !NSUTF8Valid(msg)) {
        return false;
    }
    size_t sp = msg.find(' ');
    std::string op = msg.substr(0, sp);
    // For "mouse main down 10 20" the command is "mouse" and the rest holds four words. The
    // unsplit rest is kept as well, because a menu item's name may contain spaces.
    std::string rest = sp == std::string::npos ? std::string() : msg.substr(sp + 1);
    std::vector<std::string> words;
    {
        std::istringstream in(rest);
        std::string w;
        // Splitting stops at eight words. No command takes more than four, so a longer line still
        // fails its count.
        while (in >> w && words.size() < 8) {
            words.push_back(w);
        }
    }
    NSApplication* app = NSApplication::sharedApplication();
    if (op == "mouse") {
        // mouse <window> <down|up|dragged|moved> <x> <y>
        static const std::map<std::string, NSEventType> kinds = {
            {"down", NSEventTypeLeftMouseDown}, {"up", NSEventTypeLeftMouseUp},
            {"dragged", NSEventTypeLeftMouseDragged}, {"moved", NSEventTypeMouseMoved}};
        double x, y;
        NSWindow* w = words.size() == 4 ? WindowNamed(words[0]) : nullptr;
        auto k = words.size() == 4 ? kinds.find(words[1]) : kinds.end();
        // The order matters: the window is null unless there are four words, so the indexing
        // further along is reached only when those words exist.
        if (!w || k == kinds.end() || !ParseCoordinate(words[2], x) || !ParseCoordinate(words[3], y)) {
            reply = "error bad mouse request";
            return false;
        }
        // The coordinates are the window's own, counted from the bottom left, so no row is flipped
        // as it is for SDL's events.
        PostMouse(w, k->second, {x, y});
        reply = "ok";
        return true;
    }
    if (op == "menu") {
        if (!ChooseMenuItem(rest)) {
            reply = "error no such menu item";
            return false;
        }
        reply = "ok";
        return true;
    }
    if (op == "reopen" && rest.empty()) {
        app->HandleReopen();
        reply = "ok";
        return true;
    }
    if ((op == "window" || op == "close") && words.size() == 1) {
        // window <window>: whether it is shown and key; close <window>: its close button
        NSWindow* w = WindowNamed(words[0]);
        if (!w) {
            reply = "error no such window";
            return false;
        }
        if (op == "close") {
            // A window may decline to close, so the reply reports its state afterwards rather than
            // assuming success.
            w->performClose(nullptr);
        }
        reply = std::string("ok visible=") + (w->isVisible() ? "1" : "0") +
                " key=" + (w->isKeyWindow() ? "1" : "0");
        return true;
    }
    if (op == "quit" && rest.empty()) {
        reply = "ok";
        // Terminating here could end the process before the reply is sent. The block runs on a
        // later turn of the run loop, after ClientReadable has sent "ok".
        CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] {
            if (NSApp) {
                NSApp->terminate(nullptr);
            }
        });
        // Queuing a block does not wake a sleeping run loop, so without this the quit could wait
        // for some other event.
        CFRunLoopWakeUp(CFRunLoopGetMain());
        return true;
    }
    if (op == "state" && words.size() == 1) {
        ControlState s;
        if (!ChannelInterface() || !QueryControl(*ChannelInterface(), words[0], s)) {
            reply = "error no such control";
            return false;
        }
        // A full reply looks like "ok value=0.5 enabled=1 hidden=0 alpha=1 frame=10,20,100,22
        // title=Play", with the frame as x, y, width and height.
        reply = "ok value=" + FormatNumber(s.value);
        reply += s.enabled ? " enabled=1" : " enabled=0";
        reply += s.hidden ? " hidden=1" : " hidden=0";
        reply += " alpha=" + FormatNumber(s.alpha);
        reply += " frame=" + FormatNumber(s.frame.origin.x);
        reply += "," + FormatNumber(s.frame.origin.y);
        reply += "," + FormatNumber(s.frame.size.width);
        reply += "," + FormatNumber(s.frame.size.height);
        reply += " title=";
        reply += s.title;  // last: it may hold spaces
        return true;
    }
    if (op == "screenshot" && words.size() == 2) {
        // screenshot <window> <Mac path of the PNG file>
        NSWindow* w = WindowNamed(words[0]);
        std::string host;
        // The path is a single word, so one with a space fails the word count. An unknown window,
        // a path that does not map and a failed capture share one error.
        if (!w || !MacSystem::SandboxMapPath(words[1], host) || !Screenshot(w, host)) {
            reply = "error no screenshot";
            return false;
        }
        reply = "ok";
        return true;
    }
    return false;
}

bool StartChannel(const std::string& macPath) {
    std::string host;
    // The path must be shorter than the field to leave room for its final zero: on Linux, at most
    // 107 bytes of 108.
    if (!MacSystem::SandboxMapPath(macPath, host) || host.size() >= sizeof(sockaddr_un::sun_path)) {
        NSLog(NSSTR("AppKit: the test channel %s is not a usable path"), macPath.c_str());
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, host.c_str(), host.size());
    ::unlink(host.c_str());
    // Binding fails if the path exists, even when nobody listens there, which is why the old file
    // is unlinked first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    struct stat st {};
    // The file's identity is taken after the bind has created it, for RemoveChannelFile to compare
    // at exit.
    if (::lstat(host.c_str(), &st) == 0) {
        ChannelFile& own = OwnChannelFile();
        // The exit handler is registered once. Starting the channel again only replaces the record
        // that it reads.
        const bool first = own.host.empty();
        own = {host, st.st_dev, st.st_ino};
        if (first)
            std::atexit(RemoveChannelFile);
    }
    CFRunLoopSourceRef s = _CFRunLoopSourceCreateWithDescriptor(nullptr, 0, fd, kCFRunLoopDescriptorRead, &ListenerReadable, nullptr);
    CFRunLoopAddSource(CFRunLoopGetMain(), s, kCFRunLoopCommonModes);
    return true;
}

}  // namespace HxAppKit
