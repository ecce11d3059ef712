/*
 * Keeps one Unix socket connection to the broker for the whole process and passes messages both
 * ways over it. The first use connects and starts two detached threads: Send queues encoded frames
 * that the writer puts on the socket, and the reader decodes what arrives and calls the handlers.
 * Whichever thread meets an error first closes the link, and it is not opened again.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

#include "mac/SystemLog.h"

namespace MacBroker {

// The lock guards these fields, with one exception: fd is set before the threads start and is not
// changed or closed afterwards, so they use it without the lock.
struct Link::State {
    std::mutex lock;
    std::condition_variable cv;
    bool tried = false;
    bool connected = false;
    int fd = -1;
    std::deque<std::vector<uint8_t>> queue;
    std::map<int, Handler> handlers;
    std::vector<std::function<void()>> onClosed;
    int next = 1;
};

namespace {

int ConnectTo(const std::string& path) {
    // The path must leave room for a terminating zero, which comes from the zeroed sockaddr_un;
    // hence a path of exactly the array's size is refused too.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Both threads may get here, but only the first finds connected set, so the close functions run
// once. The shutdown wakes a reader blocked in recv, and the notify wakes a writer waiting for
// frames.
void CloseLink(Link::State& s) {
    std::vector<std::function<void()>> notify;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.connected) {
            return;
        }
        s.connected = false;
        ::shutdown(s.fd, SHUT_RDWR);
        s.queue.clear();
        notify = s.onClosed;
        s.cv.notify_all();
    }
    // Called without the lock, since the mutex is not recursive and a close function may call back
    // into the link.
    for (auto& fn : notify) {
        fn();
    }
}

void Writer(Link::State* s) {
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::unique_lock<std::mutex> hold(s->lock);
            s->cv.wait(hold, [&] { return !s->queue.empty() || !s->connected; });
            if (!s->connected) {
                return;
            }
            frame = std::move(s->queue.front());
            s->queue.pop_front();
        }
        // The frame is sent outside the lock, so callers of Send don't wait for the socket. A send
        // may take only a part: after 60 of 100 bytes, the next call starts at 60 with 40 left.
        size_t at = 0;
        while (at < frame.size()) {
            // MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE that
            // would end the process.
            ssize_t n = ::send(s->fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                CloseLink(*s);
                return;
            }
            at += static_cast<size_t>(n);
        }
    }
}

void Reader(Link::State* s) {
    // Lives across the recv calls, because a stream socket may split a message or join several in
    // one read.
    FrameReader frames;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(s->fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            CloseLink(*s);
            return;
        }
        frames.Append(buf, static_cast<size_t>(n));
        std::vector<uint8_t> body;
        bool bad = false;
        while (frames.Next(body, &bad)) {
            Message m;
            std::string why;
            if (!Decode(body, m, &why)) {
                bad = true;
                break;
            }
            // Handlers run on this thread from a copy, so they may add or remove handlers or send
            // without deadlock. Such a change takes effect with the next message.
            std::map<int, Link::Handler> handlers;
            {
                std::lock_guard<std::mutex> hold(s->lock);
                handlers = s->handlers;
            }
            for (auto& [token, h] : handlers) {
                h(m);
            }
        }
        if (bad) {
            MacSystem::LogWrite("Broker link: a bad message from the broker; the link is closed");
            CloseLink(*s);
            return;
        }
    }
}

}  // namespace

Link& Link::Shared() {
    // Never deleted, so the state the detached threads point to stays valid while the process
    // exits.
    static Link* link = [] {
        auto* l = new Link;
        l->m_state = new State;
        return l;
    }();
    return *link;
}

bool Link::Connected() {
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    // There is one attempt per process, made under the lock so that concurrent callers wait for
    // its result. A failure is remembered, and later calls answer false at once.
    if (!s.tried) {
        s.tried = true;
        s.fd = ConnectTo(SocketPath());
        if (s.fd >= 0) {
            s.connected = true;
            std::thread(&Writer, m_state).detach();
            std::thread(&Reader, m_state).detach();
        }
    }
    return s.connected;
}

bool Link::Send(CFDictionaryRef fields) {
    // Connected takes the lock itself, so it has to be called before the lock is taken here.
    if (!Connected()) {
        return false;
    }
    std::vector<uint8_t> frame = Encode(fields);
    if (frame.empty()) {
        return false;
    }
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    // The link may have closed while the frame was being encoded. True means the frame was queued,
    // not that the broker has received it.
    if (!s.connected) {
        return false;
    }
    s.queue.push_back(std::move(frame));
    s.cv.notify_one();
    return true;
}

int Link::AddHandler(Handler handler) {
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    // Tokens start at 1 and are not reused; the map's order makes handlers run in the order they
    // were added.
    int token = s.next++;
    s.handlers.emplace(token, std::move(handler));
    return token;
}

void Link::RemoveHandler(int token) {
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    s.handlers.erase(token);
}

void Link::OnClosed(std::function<void()> fn) {
    State& s = *m_state;
    std::lock_guard<std::mutex> hold(s.lock);
    s.onClosed.push_back(std::move(fn));
}

}  // namespace MacBroker
