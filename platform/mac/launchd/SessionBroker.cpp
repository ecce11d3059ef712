/*
 * Serves the programs of one simulated Mac from a single thread: Run polls a wake descriptor, the
 * listening socket and the client links, and what arrives is cut into frames, decoded and passed
 * to Handle. Handle changes the shared tables of clients, services and names, and answers or
 * forwards through Queue, which sends what it can at once and leaves the rest for a later poll.
 * The tables have no lock, so only Stop may be called from another thread while Run is active. A
 * failing link is only marked as closing; Run drops it at the end of the pass, and Drop announces
 * what went with it.
 */
#include "platform/mac/launchd/SessionBroker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <CoreFoundation/CoreFoundation.h>

#include "mac/SystemLog.h"

namespace MacLaunchd {

namespace {
// A client that does not read what it is sent loses its link rather than the broker's memory;
// so does one that asks for more than any program of the Mac needs.
constexpr size_t kMaxPendingOutput = 16 << 20;
// Tested before the insert: with 4096 names held, the next "observe" makes Handle return false and
// the link is closed.
constexpr size_t kMaxObservedNames = 4096;
constexpr size_t kMaxServicesPerClient = 256;
constexpr size_t kMaxNamesPerClient = 256;
}  // namespace

// The wake descriptor exists from construction on, so a Stop that comes before Run is kept in its
// counter and ends Run on its first pass.
CSessionBroker::CSessionBroker() { m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// Run must have returned before this, as it uses the same descriptors. The socket file is removed
// only when m_listen is open, which means that Listen succeeded and m_path names the file this
// broker bound.
CSessionBroker::~CSessionBroker() {
    for (auto& [fd, c] : m_clients) {
        ::close(fd);
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_path.c_str());
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

// On failure m_listen is -1 and m_path stays empty, so the destructor removes no file. Call it
// before Run, which polls m_listen.
bool CSessionBroker::Listen(const std::string& path) {
    // The path must leave room for its closing zero byte: on Linux sun_path holds 108 bytes, so
    // 107 characters are accepted and 108 are refused.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        return false;
    }
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        return false;
    }
    ::unlink(path.c_str());
    // The zeroed structure supplies the terminator, since the copy below takes the characters of
    // the path without one.
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listen, 64) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_path = path;
    return true;
}

// A single write to an eventfd is all that happens here, which keeps it usable from a signal
// handler as well as from another thread. Run does not read the counter back, so the stop is
// permanent: a later Run would return at once.
void CSessionBroker::Stop() {
    uint64_t one = 1;
    ssize_t n = ::write(m_wake, &one, sizeof one);
    (void)n;
}

void CSessionBroker::Run() {
    // The poll list is rebuilt on each pass because clients come and go and their need for POLLOUT
    // changes. Entry 0 is the wake descriptor, entry 1 the listener, and clients start at 2.
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{m_wake, POLLIN, 0});
        fds.push_back(pollfd{m_listen, POLLIN, 0});
        for (auto& [fd, c] : m_clients) {
            // POLLOUT is asked for only while output is pending; an idle socket is nearly always
            // writable, and asking without need would make poll return immediately over and over.
            fds.push_back(pollfd{fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        }
        // An interrupted poll falls through with the zeroed revents, so nothing is served and the
        // next pass polls again. Other errors end the service.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            return;
        }
        // Clients accepted here are not in fds yet; they are polled from the next pass on. No
        // descriptor is closed between the poll and the loop below, so a number in fds still means
        // the client it was polled for.
        if (fds[1].revents & POLLIN) {
            Accept();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = m_clients.find(fds[i].fd);
            if (it == m_clients.end()) {
                continue;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ReadFrom(*it->second);
            }
            it = m_clients.find(fds[i].fd);
            if (it != m_clients.end() && (fds[i].revents & POLLOUT)) {
                WriteTo(*it->second);
            }
        }
        // Dropping waits until here because Queue can mark a client while Handle or Workspace is
        // iterating over m_clients, and erasing it there would invalidate that iteration. The
        // numbers are collected first for the same reason: Drop erases from the map.
        std::vector<int> closing;
        for (auto& [fd, c] : m_clients) {
            if (c->closing) {
                closing.push_back(fd);
            }
        }
        for (int fd : closing) {
            Drop(fd);
        }
    }
}

// Takes connections until accept4 fails, which on this non-blocking listener is the normal end of
// the waiting ones. A new client has pid 0 and is not listed as an application until it sends
// "register".
void CSessionBroker::Accept() {
    for (;;) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        m_clients.emplace(fd, std::move(c));
    }
}

// Drains the socket first and handles the complete frames afterwards; a partial frame stays in
// c.frames until more bytes come. An undecodable message, or one that Handle refuses, ends this
// link and leaves the other clients alone.
void CSessionBroker::ReadFrom(Client& c) {
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            c.closing = true;
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.closing = true;
            }
            break;
        }
        c.frames.Append(buf, static_cast<size_t>(n));
    }
    std::vector<uint8_t> body;
    bool bad = false;
    std::string why;
    // Handling a message can itself mark this client, when a reply overflows its pending output,
    // and its remaining frames are then left unhandled.
    while (!c.closing && c.frames.Next(body, &bad)) {
        MacBroker::Message m;
        if (!MacBroker::Decode(body, m, &why)) {
            bad = true;
            break;
        }
        if (!Handle(c, m)) {
            why = "\"" + m.op + "\" is not for the broker or its fields do not hold";
            bad = true;
            break;
        }
    }
    if (bad) {
        // The pid is the one the client gave when it registered, so it reads 0 for a link that
        // never did.
        std::string msg = "launchd: a bad message from process ";
        msg += std::to_string(c.pid);
        msg += " (";
        msg += why.empty() ? std::string("a length past the limit") : why;
        msg += "); its link is closed";
        MacSystem::LogWrite(msg);
        c.closing = true;
    }
}

// Sends from the front of the queue until it is empty or the socket takes no more. A full socket
// keeps the rest for the next POLLOUT; a real error marks the client. MSG_NOSIGNAL turns a write
// to a closed peer into an error instead of a SIGPIPE that would end the broker.
void CSessionBroker::WriteTo(Client& c) {
    while (!c.out.empty()) {
        uint8_t buf[65536];
        size_t n = std::min(sizeof buf, c.out.size());
        std::copy(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(n), buf);
        ssize_t sent = ::send(c.fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.closing = true;
            }
            return;
        }
        // A send may take fewer bytes than offered: if 65536 are offered and 20000 go, the other
        // 45536 stay at the front in order.
        c.out.erase(c.out.begin(), c.out.begin() + sent);
    }
}

// Appends a whole frame or nothing, so a client never receives a frame cut short by the limit.
// Callers may hold iterators into m_clients, as this marks clients but does not erase them.
void CSessionBroker::Queue(Client& c, const std::vector<uint8_t>& frame) {
    if (c.closing || frame.empty()) {
        return;
    }
    // The limit is 16 << 20, or 16777216 bytes: a frame that fills it exactly is accepted, one
    // byte more closes the link.
    if (c.out.size() + frame.size() > kMaxPendingOutput) {
        c.closing = true;
        return;
    }
    c.out.insert(c.out.end(), frame.begin(), frame.end());
    WriteTo(c);
}

// Encodes the event once and queues the same bytes to each watcher. Handle calls it with "launch",
// Drop with "terminate".
void CSessionBroker::Workspace(const char* event, CFDictionaryRef app) {
    CFRef<CFStringRef> e(CFStringCreateWithCString(nullptr, event, kCFStringEncodingUTF8));
    std::vector<uint8_t> frame =
        MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("workspace")}, {"event", e}, {"app", app}}));
    for (auto& [fd, c] : m_clients) {
        if (c->watchesWorkspace) {
            Queue(*c, frame);
        }
    }
}

// Returns false for a message the link must not survive, and ReadFrom then closes it. A request
// that is valid but cannot be met, such as an unknown service name, gets a negative answer and
// returns true. Replies repeat the request's "seq" so that the caller can match them.
bool CSessionBroker::Handle(Client& c, const MacBroker::Message& m) {
    if (m.op == "register") {
        // A repeated registration is accepted without effect, so the pid, the launch order and the
        // launch event stay those of the first.
        if (c.registered) {
            return true;
        }
        c.registered = true;
        c.pid = m.Integer("pid");
        c.launchOrder = m_nextLaunch++;
        c.app = MacBroker::Fields({{"pid", m.Get("pid")},
                                   {"executableName", m.Get("executableName")},
                                   {"bundleIdentifier", m.Get("bundleIdentifier")},
                                   {"localizedName", m.Get("localizedName")}});
        Workspace("launch", c.app);
        return true;
    }
    if (m.op == "observe" || m.op == "unobserve") {
        std::string name = m.String("name");
        if (m.op == "observe") {
            if (c.observed.size() >= kMaxObservedNames) {
                return false;
            }
            c.observed.insert(name);
        } else {
            c.observed.erase(name);
        }
        return true;
    }
    if (m.op == "post") {
        std::vector<uint8_t> frame = MacBroker::Encode(MacBroker::Fields(
            {{"op", CFSTR("notify")}, {"name", m.Get("name")}, {"object", m.Get("object")}, {"userInfo", m.Get("userInfo")}}));
        std::string name = m.String("name");
        for (auto& [fd, other] : m_clients) {
            // "*" stands for all names. The sender is not excluded, so a poster that observes the
            // name gets its own notification back.
            if (other->observed.count(name) || other->observed.count("*")) {
                Queue(*other, frame);
            }
        }
        return true;
    }
    if (m.op == "listApps") {
        std::vector<Client*> apps;
        for (auto& [fd, other] : m_clients) {
            if (other->registered && !other->closing) {
                apps.push_back(other.get());
            }
        }
        // The map is ordered by descriptor number, and the system reuses low numbers, so launch
        // order has to be restored from the counter given at registration.
        std::sort(apps.begin(), apps.end(), [](Client* a, Client* b) { return a->launchOrder < b->launchOrder; });
        CFRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (Client* a : apps) {
            CFArrayAppendValue(list, a->app);
        }
        Queue(c, MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("apps")}, {"seq", m.Get("seq")}, {"list", list}})));
        return true;
    }
    if (m.op == "terminate" || m.op == "activate") {
        // A quit request, or an application opened again: it is asked to reopen.
        int64_t pid = m.Integer("pid");
        CFStringRef to = m.op == "terminate" ? CFSTR("quit") : CFSTR("reopen");
        for (auto& [fd, other] : m_clients) {
            if (other->registered && other->pid == pid) {
                Queue(*other, MacBroker::Encode(MacBroker::Fields({{"op", to}})));
            }
        }
        return true;
    }
    if (m.op == "publish") {
        Service svc{m.String("type"), m.String("domain"), m.String("name"), m.Integer("port"), c.fd};
        size_t mine = 0;
        for (const Service& other : m_services) {
            // Adds 1 for a match and 0 otherwise, counting the services this link already owns.
            mine += other.owner == c.fd;
        }
        if (svc.type.empty() || svc.name.empty() || svc.port <= 0 || svc.port > 65535 || mine >= kMaxServicesPerClient) {
            return false;
        }
        // A name taken for the type is renamed as the platform renames: "name (2)", "name (3)"...
        std::string base = svc.name;
        // Names are unique within a type, whatever the domain. With "unknow" and "unknow (2)"
        // taken, a third "unknow" fails at n = 2 and again at n = 3, then settles on "unknow (3)".
        for (int n = 2;; ++n) {
            bool taken = false;
            for (const Service& other : m_services) {
                taken = taken || (other.type == svc.type && other.name == svc.name);
            }
            if (!taken) {
                break;
            }
            svc.name = base + " (" + std::to_string(n) + ")";
        }
        m_services.push_back(svc);
        CFRef<CFStringRef> name(CFStringCreateWithCString(nullptr, svc.name.c_str(), kCFStringEncodingUTF8));
        // The publisher is answered before the browsers are told, so a program that does both on
        // one link gets its confirmation first.
        Queue(c, MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("published")}, {"seq", m.Get("seq")}, {"name", name}})));
        for (auto& [fd, other] : m_clients) {
            if (other->browsing.count(svc.type)) {
                ServiceEvent(*other, "found", svc, false);
            }
        }
        return true;
    }
    if (m.op == "withdraw") {
        Withdraw(m.String("type"), m.String("name"), c.fd);
        return true;
    }
    if (m.op == "browse") {
        std::string type = m.String("type");
        // The type is recorded before the existing services are reported; later publications then
        // arrive through the "publish" branch. The pointers in found stay valid because sending
        // events does not change m_services.
        c.browsing.insert(type);
        std::vector<const Service*> found;
        for (const Service& svc : m_services) {
            if (svc.type == type) {
                found.push_back(&svc);
            }
        }
        // One burst: "more coming" on every event but the last.
        for (size_t i = 0; i < found.size(); ++i) {
            // With two services the flag is 1 < 2, true, then 2 < 2, false. With none, no event is
            // sent.
            ServiceEvent(c, "found", *found[i], i + 1 < found.size());
        }
        return true;
    }
    if (m.op == "stopBrowse") {
        c.browsing.erase(m.String("type"));
        return true;
    }
    if (m.op == "resolve") {
        std::string type = m.String("type"), name = m.String("name");
        for (const Service& svc : m_services) {
            if (svc.type == type && svc.name == name) {
                int64_t port = svc.port;
                CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &port));
                Queue(c, MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("resolved")},
                                                              {"seq", m.Get("seq")},
                                                              {"found", kCFBooleanTrue},
                                                              {"host", CFSTR("localhost")},
                                                              {"port", p}})));
                return true;
            }
        }
        Queue(c, MacBroker::Encode(
                     MacBroker::Fields({{"op", CFSTR("resolved")}, {"seq", m.Get("seq")}, {"found", kCFBooleanFalse}})));
        return true;
    }
    if (m.op == "registerName") {
        std::string name = m.String("name");
        size_t mine = 0;
        for (const auto& [n, entry] : m_names) {
            mine += entry.owner == c.fd;
        }
        // Too many names or an empty path closes the link, while an empty or taken name is only
        // answered with "ok" false.
        if (mine >= kMaxNamesPerClient || m.String("path").empty()) {
            return false;
        }
        bool ok = !name.empty() && !m_names.count(name);  // refused when taken
        if (ok) {
            m_names[name] = Name{m.String("path"), c.fd};
        }
        Queue(c, MacBroker::Encode(MacBroker::Fields(
                     {{"op", CFSTR("registeredName")}, {"seq", m.Get("seq")}, {"ok", ok ? kCFBooleanTrue : kCFBooleanFalse}})));
        return true;
    }
    if (m.op == "lookupName") {
        auto it = m_names.find(m.String("name"));
        CFRef<CFStringRef> path;
        if (it != m_names.end()) {
            path.reset(CFStringCreateWithCString(nullptr, it->second.path.c_str(), kCFStringEncodingUTF8));
        }
        Queue(c, MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("lookedUpName")},
                                                      {"seq", m.Get("seq")},
                                                      {"found", path ? kCFBooleanTrue : kCFBooleanFalse},
                                                      {"path", path.get()}})));
        return true;
    }
    if (m.op == "watchWorkspace") {
        c.watchesWorkspace = true;
        return true;
    }
    return false;  // what only the broker sends
}

void CSessionBroker::ServiceEvent(Client& to, const char* event, const Service& s, bool moreComing) {
    CFRef<CFStringRef> e(CFStringCreateWithCString(nullptr, event, kCFStringEncodingUTF8));
    CFRef<CFStringRef> type(CFStringCreateWithCString(nullptr, s.type.c_str(), kCFStringEncodingUTF8));
    CFRef<CFStringRef> domain(CFStringCreateWithCString(nullptr, s.domain.c_str(), kCFStringEncodingUTF8));
    CFRef<CFStringRef> name(CFStringCreateWithCString(nullptr, s.name.c_str(), kCFStringEncodingUTF8));
    Queue(to, MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("serviceEvent")},
                                                   {"event", e},
                                                   {"type", type},
                                                   {"domain", domain},
                                                   {"name", name},
                                                   {"moreComing", moreComing ? kCFBooleanTrue : kCFBooleanFalse}})));
}

// Removes services of this owner only, so a client cannot withdraw another's. An empty type
// matches all the owner has, which Drop relies on. The removed entries are copied out, as the
// browsers are told after the table has changed.
void CSessionBroker::Withdraw(const std::string& type, const std::string& name, int owner) {
    std::vector<Service> gone;
    for (auto it = m_services.begin(); it != m_services.end();) {
        if (it->owner == owner && (type.empty() || (it->type == type && it->name == name))) {
            gone.push_back(*it);
            it = m_services.erase(it);
        } else {
            ++it;
        }
    }
    for (const Service& svc : gone) {
        for (auto& [fd, other] : m_clients) {
            if (other->browsing.count(svc.type)) {
                ServiceEvent(*other, "removed", svc, false);
            }
        }
    }
}

// The client leaves the map first, so it receives none of the events about its own end, while the
// local pointer keeps its application dictionary alive for the last one. Services and names are
// keyed by descriptor number and must be cleared before Accept can be given the same number for a
// new client.
void CSessionBroker::Drop(int fd) {
    auto it = m_clients.find(fd);
    if (it == m_clients.end()) {
        return;
    }
    std::unique_ptr<Client> c = std::move(it->second);
    m_clients.erase(it);
    ::close(fd);
    Withdraw(std::string(), std::string(), fd);  // its services end with it
    for (auto n = m_names.begin(); n != m_names.end();) {  // and its names
        n = n->second.owner == fd ? m_names.erase(n) : std::next(n);
    }
    // However the program ended, its link closing is its termination.
    if (c->registered) {
        Workspace("terminate", c->app);
    }
}

}  // namespace MacLaunchd
