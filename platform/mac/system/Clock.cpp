/*
 * Keeps one clock per process that reads from one of three sources: the system's real time, a
 * manual value, or a page of shared memory written by another party. The first use looks at the
 * environment for a page; later calls can switch the source. ClockNow picks the source by an
 * atomic kind, so the value behind a source is put in place before the kind that selects it.
 * ClockPagePublisher is the writing side: it creates the page file and stores times that readers
 * of the same file see through their own mapping.
 */
#include "mac/Clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace MacSystem {

namespace {

// The lock covers the listeners, their tokens and the setting of the page. The kind and the manual
// time are atomics because ClockNow reads them without the lock.
struct ClockState {
    std::mutex lock;
    bool envRead = false;
    std::atomic<int> kind{static_cast<int>(ClockKind::Real)};
    std::atomic<int64_t> manualNs{0};
    const ClockPage* page = nullptr;
    std::map<int, std::function<void()>> listeners;
    int next = 1;
};

ClockState& TheClock() {
    // Allocated and not deleted, so the clock still works for code that runs during static
    // destruction.
    static ClockState* state = new ClockState;
    return *state;
}

// Rounds to the nearest nanosecond instead of cutting off, so a product just below a whole number
// does not lose one.
int64_t ToNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

const ClockPage* MapPage(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st{};
    void* p = MAP_FAILED;
    // The size is checked before mapping: reading a mapped page that lies wholly past the end of
    // the file raises SIGBUS.
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ClockPage))) {
        p = ::mmap(nullptr, sizeof(ClockPage), PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    auto* page = static_cast<const ClockPage*>(p);
    // A file of the right size may still hold something else or another layout, so both marks must
    // match before the time is used.
    if (page->magic != ClockPage::kMagic || page->version != ClockPage::kVersion) {
        ::munmap(p, sizeof(ClockPage));
        return nullptr;
    }
    return page;
}

void ReadEnvironmentOnce(ClockState& c) {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.envRead) {
        return;
    }
    // Set before the attempt, so a path that cannot be mapped is not tried again and the clock
    // stays on real time.
    c.envRead = true;
    if (const char* path = std::getenv("HX_MAC_CLOCK_PAGE"); path && *path) {
        if (const ClockPage* page = MapPage(path)) {
            c.page = page;
            c.kind = static_cast<int>(ClockKind::Page);
        }
    }
}

}  // namespace

double ClockNow() {
    ClockState& c = TheClock();
    if (!c.envRead) {
        ReadEnvironmentOnce(c);
    }
    switch (static_cast<ClockKind>(c.kind.load(std::memory_order_acquire))) {
    case ClockKind::Manual:
        return static_cast<double>(c.manualNs.load(std::memory_order_acquire)) / 1e9;
    case ClockKind::Page:
        // The acquire load pairs with the release store in ClockPagePublisher::Set.
        return static_cast<double>(c.page->nanoseconds.load(std::memory_order_acquire)) / 1e9;
    case ClockKind::Real:
    default: {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Unix time shifted by kMacEpochOffset, so that real time counts from the Mac's epoch.
        return static_cast<double>(ts.tv_sec) - kMacEpochOffset + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    }
}

ClockKind ClockCurrentKind() {
    ClockState& c = TheClock();
    if (!c.envRead) {
        ReadEnvironmentOnce(c);
    }
    return static_cast<ClockKind>(c.kind.load());
}

void ClockUseReal() {
    ClockState& c = TheClock();
    // The environment is read first here and in the other switches; otherwise the first ClockNow
    // afterwards could put a page from the environment over the caller's choice.
    ReadEnvironmentOnce(c);
    c.kind = static_cast<int>(ClockKind::Real);
}

void ClockUseManual(double start) {
    ClockState& c = TheClock();
    ReadEnvironmentOnce(c);
    // The time goes in before the kind, so a reader that sees Manual does not get the earlier
    // value.
    c.manualNs = ToNs(start);
    c.kind = static_cast<int>(ClockKind::Manual);
}

void ClockAdvance(double seconds) {
    ClockState& c = TheClock();
    // Moves the manual time only. With another source ClockNow is unaffected, yet the listeners
    // are still called.
    c.manualNs.fetch_add(ToNs(seconds));
    std::map<int, std::function<void()>> listeners;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        // The listeners run from a copy, without the lock, so they may add or remove listeners
        // themselves; under this non-recursive mutex that would deadlock. One removed during the
        // round is still called from the copy. They run in token order, the order they were added.
        listeners = c.listeners;
    }
    for (auto& [token, fn] : listeners) {
        fn();
    }
}

bool ClockUsePage(const std::string& path) {
    ClockState& c = TheClock();
    ReadEnvironmentOnce(c);
    // Mapped before anything is changed, so a bad file returns false and leaves the current source
    // running.
    const ClockPage* page = MapPage(path);
    if (!page) {
        return false;
    }
    std::lock_guard<std::mutex> hold(c.lock);
    c.page = page;  // an earlier page stays mapped: readers may still hold it
    c.kind = static_cast<int>(ClockKind::Page);
    return true;
}

int ClockAddListener(std::function<void()> listener) {
    ClockState& c = TheClock();
    std::lock_guard<std::mutex> hold(c.lock);
    // Tokens count up from 1 and are not reused, so removing a stale one cannot hit a newer
    // listener.
    int token = c.next++;
    c.listeners.emplace(token, std::move(listener));
    return token;
}

void ClockRemoveListener(int token) {
    ClockState& c = TheClock();
    std::lock_guard<std::mutex> hold(c.lock);
    c.listeners.erase(token);
}

ClockPagePublisher::ClockPagePublisher(const std::string& path, double start) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // Gives a new file its full length, without which MapPage would refuse it and the store below
    // would touch memory past its end.
    if (::ftruncate(fd, sizeof(ClockPage)) == 0) {
        void* p = ::mmap(nullptr, sizeof(ClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            m_page = static_cast<ClockPage*>(p);
            m_page->nanoseconds.store(ToNs(start));
            m_page->version = ClockPage::kVersion;
            // Written last: MapPage turns away a page that does not carry the magic.
            m_page->magic = ClockPage::kMagic;
        }
    }
    ::close(fd);
}

ClockPagePublisher::~ClockPagePublisher() {
    if (m_page) {
        ::munmap(m_page, sizeof(ClockPage));
    }
}

void ClockPagePublisher::Set(double seconds) {
    if (m_page) {
        m_page->nanoseconds.store(ToNs(seconds), std::memory_order_release);
    }
}

void ClockPagePublisher::Advance(double seconds) {
    if (m_page) {
        // Added in one atomic step, so advances made at the same time are not lost. It does
        // nothing when the page could not be mapped.
        m_page->nanoseconds.fetch_add(ToNs(seconds), std::memory_order_acq_rel);
    }
}

}  // namespace MacSystem
