/*
 * Implements run loops on top of poll, with one loop per thread made at first use. A loop keeps
 * sources, timers and blocks by mode; CFRunLoopRunInMode repeats a pass that snapshots one mode,
 * runs blocks, fires due timers, performs signalled sources and then sleeps in poll. Other threads
 * change the lists under the loop's lock and write to its eventfd, so that a sleeping loop starts
 * a new pass and sees the change. Callouts run without that lock, which lets them call back into
 * the same loop. Invalidation just clears a flag; the next snapshot of the mode drops the item.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "mac/Clock.h"
#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

// Modes are compared by text through ModeName, so another string object with the same characters
// names the same mode.
const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

CFAbsoluteTime CFAbsoluteTimeGetCurrent() { return MacSystem::ClockNow(); }

struct __CFRunLoop;

namespace {

// Gives an empty name for null or a non-string, which the callers treat as an invalid mode.
std::string ModeName(CFTypeRef mode) {
    auto* s = As<__CFString>(mode, kCFTypeIDString);
    return s ? s->utf8 : std::string();
}

const std::string& CommonModesName() {
    // Never destroyed: run loops of other threads (a connection's) still ask for it while the
    // process's exit handlers run.
    static const std::string* name = new std::string("kCFRunLoopCommonModes");
    return *name;
}

// Which loops hold a timer or source, so that a change from another thread can wake them.
std::mutex& MembershipLock() {
    // Allocated and left undestroyed, so a thread that still adds or invalidates items during
    // process exit finds a live mutex.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

}  // namespace

// One type serves two kinds of source. A plain source runs context.perform after being signalled;
// a descriptor source has isDescriptor set, is watched by poll and reports through
// descriptorCallout. A descriptor source leaves context empty, so nothing is retained or released
// for descriptorInfo.
struct __CFRunLoopSource : __CFObject {
    __CFRunLoopSource() : __CFObject(kCFTypeIDRunLoopSource) {}
    ~__CFRunLoopSource() override {
        if (context.release && context.info) {
            context.release(context.info);
        }
    }
    CFIndex order = 0;
    std::atomic<bool> valid{true};
    CFRunLoopSourceContext context{};
    std::atomic<bool> signalled{false};
    bool isDescriptor = false;
    int fd = -1;
    // Atomic because it may be changed from another thread while the loop builds its poll set or
    // filters the results.
    std::atomic<CFOptionFlags> interest{0};
    CFRunLoopDescriptorCallBack descriptorCallout = nullptr;
    void* descriptorInfo = nullptr;
    std::vector<__CFRunLoop*> loops;  // under MembershipLock
};

// An interval of 0 marks a one-shot timer, which becomes invalid as it fires. If a handler is set
// it is used in place of callout.
struct __CFRunLoopTimer : __CFObject {
    __CFRunLoopTimer() : __CFObject(kCFTypeIDRunLoopTimer) {}
    ~__CFRunLoopTimer() override {
        if (context.release && context.info) {
            context.release(context.info);
        }
    }
    // Absolute time on the MacSystem clock. It is atomic because other threads may move it while
    // the loop computes how long to sleep.
    std::atomic<double> next{0};
    double interval = 0;
    CFIndex order = 0;
    std::atomic<bool> valid{true};
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    std::function<void(CFRunLoopTimerRef)> handler;
    std::vector<__CFRunLoop*> loops;  // under MembershipLock
};

// The lock guards modes, commonModes, the two common lists and blocks. commonSources and
// commonTimers remember what was added for the common modes, so that a mode which becomes common
// later can be given the same items. Each list owns one reference per entry.
struct __CFRunLoop : __CFObject {
    struct Mode {
        std::vector<CFRunLoopSourceRef> sources;
        std::vector<CFRunLoopTimerRef> timers;
    };
    struct Block {
        std::string mode;
        std::function<void()> fn;
    };

    __CFRunLoop() : __CFObject(kCFTypeIDRunLoop) {
        // Created before the clock listener is registered, so a Wake from that listener already
        // has a descriptor to write to. Non-blocking mode keeps both Wake and the later drain from
        // stalling.
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        commonModes.insert("kCFRunLoopDefaultMode");
        MakeImmortal();  // loops live as long as the process: sources and timers point at them
        // A clock that moves must wake the loop, since the poll timeout was worked out from the
        // earlier time. Capturing this is sound because the loop is immortal.
        clockListener = MacSystem::ClockAddListener([this] { Wake(); });
    }

    // May be called from any thread. An eventfd adds up its writes, so several wakes before the
    // loop drains it cause a single return from poll.
    void Wake() {
        uint64_t one = 1;
        if (wakeFd >= 0) {
            ssize_t n = ::write(wakeFd, &one, sizeof one);
            (void)n;
        }
    }

    // The names of the modes an item for "mode" goes into (the common modes expand).
    std::vector<std::string> Expand(const std::string& mode) const {
        // Must be called with the lock held, as it reads commonModes. The result is a copy of the
        // set as it stands now; modes made common afterwards are handled by
        // CFRunLoopAddCommonMode.
        if (mode == CommonModesName()) {
            return std::vector<std::string>(commonModes.begin(), commonModes.end());
        }
        return {mode};
    }

    bool IsCommon(const std::string& mode) const { return commonModes.count(mode) != 0; }

    std::mutex lock;
    std::map<std::string, Mode> modes;
    std::set<std::string> commonModes;
    std::vector<CFRunLoopSourceRef> commonSources;
    std::vector<CFRunLoopTimerRef> commonTimers;
    std::vector<Block> blocks;
    // The innermost run is at the back; CFRunLoopRunInMode pushes on entry and pops on exit.
    std::vector<std::string> currentModes;  // the loop's own thread only (runs nest)
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> waiting{false};
    int wakeFd = -1;
    int clockListener = 0;
};

namespace {

__CFRunLoop* g_mainLoop = nullptr;
std::mutex g_mainLock;
thread_local __CFRunLoop* t_currentLoop = nullptr;

// On Linux the first thread's id equals the process id.
bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// Any thread may ask for the main loop before the main thread does, so creation is guarded by
// g_mainLock and the main thread later picks up the same object.
__CFRunLoop* MainLoop() {
    std::lock_guard<std::mutex> hold(g_mainLock);
    if (!g_mainLoop) {
        g_mainLoop = new __CFRunLoop;
    }
    return g_mainLoop;
}

// Keeps the lists free of duplicates: adding an item twice takes one reference and needs one
// removal.
template <class T>
void AddMember(std::vector<T>& list, T item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        CFRetain(item);
        list.push_back(item);
    }
}

// Drops the list's reference, which may be the last one. A caller that uses the item afterwards
// must hold its own, as CFRunLoopRemoveSource does.
template <class T>
bool RemoveMember(std::vector<T>& list, T item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    CFRelease(item);
    return true;
}

// Records the loop so WakeLoopsOf can reach it. Raw pointers suffice because loops are immortal.
// Entries are not taken out when the item leaves a loop, so a later change may cost that loop a
// needless pass.
template <class T>
void NoteLoop(T* item, __CFRunLoop* rl) {
    std::lock_guard<std::mutex> hold(MembershipLock());
    if (std::find(item->loops.begin(), item->loops.end(), rl) == item->loops.end()) {
        item->loops.push_back(rl);
    }
}

// Copies the list first, so no write to a loop's eventfd happens while the process-wide lock is
// held.
template <class T>
void WakeLoopsOf(T* item) {
    std::vector<__CFRunLoop*> loops;
    {
        std::lock_guard<std::mutex> hold(MembershipLock());
        loops = item->loops;
    }
    for (__CFRunLoop* rl : loops) {
        rl->Wake();
    }
}

// Holds one reference per item for the length of a pass. A callout may then remove or release an
// item without leaving the rest of the pass with a dead pointer.
struct ModeSnapshot {
    std::vector<CFRunLoopSourceRef> sources;
    std::vector<CFRunLoopTimerRef> timers;
    bool hasBlocks = false;
    ~ModeSnapshot() {
        for (auto s : sources) {
            CFRelease(s);
        }
        for (auto t : timers) {
            CFRelease(t);
        }
    }
};

// The valid items of a mode, retained; invalid ones are dropped from the loop on the way.
void TakeSnapshot(__CFRunLoop* rl, const std::string& mode, ModeSnapshot& snap) {
    std::lock_guard<std::mutex> hold(rl->lock);
    auto it = rl->modes.find(mode);
    if (it != rl->modes.end()) {
        auto& m = it->second;
        for (auto s = m.sources.begin(); s != m.sources.end();) {
            if (!(*s)->valid) {
                CFRelease(*s);
                s = m.sources.erase(s);
            } else {
                CFRetain(*s);
                snap.sources.push_back(*s);
                ++s;
            }
        }
        for (auto t = m.timers.begin(); t != m.timers.end();) {
            if (!(*t)->valid) {
                CFRelease(*t);
                t = m.timers.erase(t);
            } else {
                CFRetain(*t);
                snap.timers.push_back(*t);
                ++t;
            }
        }
    }
    // Blocks are not moved here, only noted, so that a mode holding nothing but blocks does not
    // count as empty.
    bool common = rl->IsCommon(mode);
    for (const auto& b : rl->blocks) {
        if (b.mode == mode || (common && b.mode == CommonModesName())) {
            snap.hasBlocks = true;
            break;
        }
    }
    // Lower order values go first; the stable sort keeps items of equal order in the sequence in
    // which they were added.
    auto byOrder = [](auto a, auto b) { return a->order < b->order; };
    std::stable_sort(snap.sources.begin(), snap.sources.end(), byOrder);
    std::stable_sort(snap.timers.begin(), snap.timers.end(), byOrder);
}

// Moves the matching blocks out under the lock and runs them after it is released, so a block may
// queue another. That one waits for the next pass, which keeps a block that requeues itself from
// starving timers and sources.
bool RunBlocks(__CFRunLoop* rl, const std::string& mode) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(rl->lock);
        bool common = rl->IsCommon(mode);
        for (auto it = rl->blocks.begin(); it != rl->blocks.end();) {
            if (it->mode == mode || (common && it->mode == CommonModesName())) {
                due.push_back(std::move(it->fn));
                it = rl->blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fn : due) {
        fn();
    }
    return !due.empty();
}

// Fire dates are sums of intervals in floating point; a fire date this close to the clock is due.
constexpr double kTimerTolerance = 1e-6;

// The new date or the invalid flag is stored before the callout, so a callout of a repeating timer
// that calls CFRunLoopTimerSetNextFireDate has the last word.
void FireTimer(CFRunLoopTimerRef t, double now) {
    double next = t->next.load();
    if (t->interval > 0) {
        // Keep to the grid of the first fire date; missed fire dates are skipped.
        double steps = std::floor((now - next + kTimerTolerance) / t->interval) + 1;
        t->next.store(next + std::max(1.0, steps) * t->interval);
    } else {
        t->valid = false;
    }
    if (t->handler) {
        t->handler(t);
    } else if (t->callout) {
        t->callout(t, t->context.info);
    }
}

// Turns the wake-up date into a poll timeout, where -1 means no limit.
int PollTimeoutMs(double now, double wakeAt) {
    MacSystem::ClockKind kind = MacSystem::ClockCurrentKind();
    // A hand-driven clock wakes the loop itself when it moves; a clock page is read again
    // every few milliseconds.
    int cap = kind == MacSystem::ClockKind::Real ? INT_MAX : kind == MacSystem::ClockKind::Manual ? 100 : 4;
    if (!std::isfinite(wakeAt)) {
        return cap == INT_MAX ? -1 : cap;
    }
    // Rounding up keeps poll from returning just short of the fire date and spinning: 2.1 ms left
    // becomes 3. A date already past gives 0.
    double ms = std::ceil((wakeAt - now) * 1000.0);
    if (ms <= 0) {
        return 0;
    }
    // On the real clock one sleep is held to 86,400,000 ms, a day, which fits an int; a longer
    // wait simply goes round the loop again.
    return static_cast<int>(std::min<double>(ms, cap == INT_MAX ? 86400000.0 : cap));
}

}  // namespace

CFTypeID CFRunLoopGetTypeID() { return kCFTypeIDRunLoop; }

// The pointer is cached per thread, so later calls need no lock. The main thread gets the shared
// main loop, other threads a new one of their own.
CFRunLoopRef CFRunLoopGetCurrent() {
    if (!t_currentLoop) {
        t_currentLoop = IsMainThread() ? MainLoop() : new __CFRunLoop;
    }
    return t_currentLoop;
}

CFRunLoopRef CFRunLoopGetMain() { return MainLoop(); }

// Runs the calling thread's loop in one mode until it is empty, stopped, out of time or, if asked,
// has handled a source. The common-modes name is a label for a set of modes and cannot be run
// itself. Timers and blocks do not count as a handled source.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode modeRef, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    __CFRunLoop* rl = CFRunLoopGetCurrent();
    std::string mode = ModeName(modeRef);
    if (mode.empty() || mode == CommonModesName()) {
        return kCFRunLoopRunFinished;
    }
    double start = MacSystem::ClockNow();
    // Limits above 1e12 seconds become infinite, which PollTimeoutMs understands; CFRunLoopRun
    // relies on this with 1e13. A negative limit counts as zero.
    double deadline = seconds > 1e12 ? INFINITY : start + std::max(0.0, seconds);
    rl->currentModes.push_back(mode);
    CFRunLoopRunResult result = kCFRunLoopRunTimedOut;
    for (;;) {
        // Taken afresh on each pass, so items added by a callout or another thread are seen next
        // time round. Adding wakes the loop, hence the poll in between returns at once.
        ModeSnapshot snap;
        TakeSnapshot(rl, mode, snap);
        // A mode without items ends the run immediately, even when other modes hold some. This is
        // also how a run ends after its last one-shot timer has fired.
        if (snap.sources.empty() && snap.timers.empty() && !snap.hasBlocks) {
            result = kCFRunLoopRunFinished;
            break;
        }
        bool handled = false;
        RunBlocks(rl, mode);

        double now = MacSystem::ClockNow();
        for (CFRunLoopTimerRef t : snap.timers) {
            // Validity is tested again because an earlier callout in this pass may have
            // invalidated the timer.
            if (t->valid && t->next.load() <= now + kTimerTolerance) {
                FireTimer(t, now);
            }
        }
        for (CFRunLoopSourceRef s : snap.sources) {
            // The exchange clears the signal before perform runs, so a signal raised during
            // perform is kept and handled on the next pass.
            if (!s->isDescriptor && s->valid && s->signalled.exchange(false) && s->context.perform) {
                s->context.perform(s->context.info);
                handled = true;
            }
        }
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
        // The exchange consumes the request, so with nested runs a single stop ends one of them.
        if (rl->stopRequested.exchange(false)) {
            result = kCFRunLoopRunStopped;
            break;
        }
        now = MacSystem::ClockNow();
        if (now >= deadline) {
            result = kCFRunLoopRunTimedOut;
            break;
        }

        // Wait for a descriptor, a wake-up, the next timer or the limit.
        double wakeAt = deadline;
        for (CFRunLoopTimerRef t : snap.timers) {
            if (t->valid) {
                wakeAt = std::min(wakeAt, t->next.load());
            }
        }
        // CFRunLoopSourceSignal does not write to the eventfd, so a source signalled by a callout
        // in this pass would be slept through. Pending signals and newly queued blocks therefore
        // turn the poll into a mere check with timeout 0.
        bool busy = false;
        for (CFRunLoopSourceRef s : snap.sources) {
            busy = busy || (!s->isDescriptor && s->signalled.load());
        }
        {
            std::lock_guard<std::mutex> hold(rl->lock);
            bool common = rl->IsCommon(mode);
            for (const auto& b : rl->blocks) {
                busy = busy || b.mode == mode || (common && b.mode == CommonModesName());
            }
        }
        std::vector<pollfd> fds;
        std::vector<CFRunLoopSourceRef> watched;
        fds.push_back(pollfd{rl->wakeFd, POLLIN, 0});
        for (CFRunLoopSourceRef s : snap.sources) {
            CFOptionFlags want = s->isDescriptor ? s->interest.load() : 0;
            // A descriptor without interest is left out altogether. Given no events, poll would
            // still report a hang-up or error on it and the loop would spin.
            if (want && s->fd >= 0) {
                short events = static_cast<short>(((want & kCFRunLoopDescriptorRead) ? POLLIN : 0) |
                                                  ((want & kCFRunLoopDescriptorWrite) ? POLLOUT : 0));
                fds.push_back(pollfd{s->fd, events, 0});
                watched.push_back(s);
            }
        }
        rl->waiting = true;
        int n = ::poll(fds.data(), fds.size(), busy ? 0 : PollTimeoutMs(now, wakeAt));
        rl->waiting = false;
        // Reading resets the eventfd counter to zero; left unread, it would make each following
        // poll return at once.
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            ssize_t r = ::read(rl->wakeFd, &drained, sizeof drained);
            (void)r;
        }
        if (n > 0) {
            for (size_t i = 1; i < fds.size(); ++i) {
                // The wake descriptor occupies fds[0], so fds[i] belongs to watched[i - 1].
                CFRunLoopSourceRef s = watched[i - 1];
                short re = fds[i].revents;
                if (!re || !s->valid) {
                    continue;
                }
                CFOptionFlags ready = 0;
                // A hang-up or error counts as ready for both directions, so the callout runs and
                // meets the failure in its own call. With write interest and POLLHUP, both bits
                // are set and the mask below leaves write.
                if (re & (POLLIN | POLLHUP | POLLERR)) {
                    ready |= kCFRunLoopDescriptorRead;
                }
                if (re & (POLLOUT | POLLERR | POLLHUP)) {
                    ready |= kCFRunLoopDescriptorWrite;
                }
                // Uses the interest as it is now, since a callout earlier in this loop may have
                // switched it off after poll returned.
                ready &= s->interest.load();
                if (ready && s->descriptorCallout) {
                    s->descriptorCallout(s->fd, ready, s->descriptorInfo);
                    handled = true;
                }
            }
        }
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
    }
    rl->currentModes.pop_back();
    return result;
}

void CFRunLoopRun() {
    CFRunLoopRunResult r;
    do {
        // The limit is turned into an infinite deadline, so the loop ends when it is stopped or
        // has nothing left in the default mode.
        r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e13, false);
    } while (r != kCFRunLoopRunStopped && r != kCFRunLoopRunFinished);
}

void CFRunLoopStop(CFRunLoopRef rl) {
    if (auto* l = CFImpl::AsMutable<__CFRunLoop>(rl, kCFTypeIDRunLoop)) {
        // The flag is set before the wake, so the loop finds it on the pass that the wake starts.
        l->stopRequested = true;
        l->Wake();
    }
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (auto* l = CFImpl::AsMutable<__CFRunLoop>(rl, kCFTypeIDRunLoop)) {
        l->Wake();
    }
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    auto* l = As<__CFRunLoop>(rl, kCFTypeIDRunLoop);
    return l && l->waiting.load();
}

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    auto* l = As<__CFRunLoop>(rl, kCFTypeIDRunLoop);
    // currentModes has no lock and belongs to the loop's own thread, so a question about another
    // thread's loop gets null.
    if (!l || l != t_currentLoop || l->currentModes.empty()) {
        return nullptr;
    }
    return CFImpl::NewString(l->currentModes.back());
}

void CFRunLoopAddCommonMode(CFRunLoopRef rlRef, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    std::string mode = ModeName(modeRef);
    if (!rl || mode.empty() || mode == CommonModesName()) {
        return;
    }
    std::lock_guard<std::mutex> hold(rl->lock);
    // A mode that is already common has its items; just a newly inserted one is filled from the
    // common lists below.
    if (!rl->commonModes.insert(mode).second) {
        return;
    }
    auto& m = rl->modes[mode];
    for (auto s : rl->commonSources) {
        AddMember(m.sources, s);
    }
    for (auto t : rl->commonTimers) {
        AddMember(m.timers, t);
    }
}

void CFRunLoopPerformBlock(CFRunLoopRef rlRef, CFTypeRef modeRef, std::function<void()> block) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    std::string mode = ModeName(modeRef);
    if (!rl || mode.empty() || !block) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(rl->lock);
        // A block queued for the common modes keeps that name and is matched against the running
        // mode later, so it runs once, in whichever common mode comes first.
        rl->blocks.push_back(__CFRunLoop::Block{mode, std::move(block)});
    }
    rl->Wake();
}

CFTypeID CFRunLoopSourceGetTypeID() { return kCFTypeIDRunLoopSource; }

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    // Context version 0 is the one understood here. The retain callback's result replaces info and
    // is balanced by release in the destructor.
    if (!context || context->version != 0) {
        return nullptr;
    }
    auto* s = new __CFRunLoopSource;
    s->order = order;
    s->context = *context;
    if (s->context.retain && s->context.info) {
        s->context.info = const_cast<void*>(s->context.retain(s->context.info));
    }
    return s;
}

// The source neither owns nor closes fd and does not retain info. Whoever creates it must
// invalidate it before either goes away.
CFRunLoopSourceRef _CFRunLoopSourceCreateWithDescriptor(CFAllocatorRef, CFIndex order, int fd,
                                                        CFOptionFlags interest,
                                                        CFRunLoopDescriptorCallBack callout, void* info) {
    if (fd < 0 || !callout) {
        return nullptr;
    }
    auto* s = new __CFRunLoopSource;
    s->order = order;
    s->isDescriptor = true;
    s->fd = fd;
    s->interest = interest;
    s->descriptorCallout = callout;
    s->descriptorInfo = info;
    return s;
}

void _CFRunLoopSourceSetDescriptorInterest(CFRunLoopSourceRef source, CFOptionFlags interest) {
    auto* s = CFImpl::AsMutable<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource);
    // Wakes the loops only on a real change, since a sleeping poll still watches the old set of
    // events.
    if (s && s->isDescriptor && s->interest.exchange(interest) != interest) {
        WakeLoopsOf(s);
    }
}

// Sets a flag without waking anything. A caller on another thread must follow with
// CFRunLoopWakeUp, as Post does for streams.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (auto* s = CFImpl::AsMutable<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource)) {
        s->signalled = true;
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    auto* s = CFImpl::AsMutable<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource);
    // The exchange lets the first call alone do the waking. The loops drop their references when
    // they next snapshot the mode.
    if (s && s->valid.exchange(false)) {
        WakeLoopsOf(s);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    auto* s = As<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource);
    return s && s->valid;
}

void CFRunLoopAddSource(CFRunLoopRef rlRef, CFRunLoopSourceRef source, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    auto* s = CFImpl::AsMutable<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource);
    std::string mode = ModeName(modeRef);
    if (!rl || !s || !s->valid || mode.empty()) {
        return;
    }
    std::vector<std::string> added;
    {
        std::lock_guard<std::mutex> hold(rl->lock);
        if (mode == CommonModesName()) {
            AddMember(rl->commonSources, source);
        }
        for (const auto& m : rl->Expand(mode)) {
            auto& list = rl->modes[m].sources;
            // AddMember would skip a duplicate too, but the check here tells which modes are new,
            // so schedule is called once for each mode actually joined.
            if (std::find(list.begin(), list.end(), source) == list.end()) {
                AddMember(list, source);
                added.push_back(m);
            }
        }
    }
    NoteLoop(s, rl);
    // The callback runs after the lock is released, because it may call back into the loop and the
    // mutex is not recursive.
    if (s->context.schedule) {
        for (const auto& m : added) {
            CFRef<CFStringRef> name(CFImpl::NewString(m));
            s->context.schedule(s->context.info, rl, name);
        }
    }
    rl->Wake();
}

void CFRunLoopRemoveSource(CFRunLoopRef rlRef, CFRunLoopSourceRef source, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    auto* s = CFImpl::AsMutable<__CFRunLoopSource>(source, kCFTypeIDRunLoopSource);
    std::string mode = ModeName(modeRef);
    if (!rl || !s || mode.empty()) {
        return;
    }
    // The lists may hold the last references, and the cancel callback still needs the source after
    // they are dropped.
    CFRetain(source);
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> hold(rl->lock);
        if (mode == CommonModesName()) {
            RemoveMember(rl->commonSources, source);
        }
        for (const auto& m : rl->Expand(mode)) {
            if (RemoveMember(rl->modes[m].sources, source)) {
                removed.push_back(m);
            }
        }
    }
    if (s->context.cancel) {
        for (const auto& m : removed) {
            CFRef<CFStringRef> name(CFImpl::NewString(m));
            s->context.cancel(s->context.info, rl, name);
        }
    }
    CFRelease(source);
    rl->Wake();
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rlRef, CFRunLoopSourceRef source, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    std::string mode = ModeName(modeRef);
    if (!rl || mode.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(rl->lock);
    if (mode == CommonModesName()) {
        // Asks whether the source was added for the common modes as a group, not whether some
        // common mode happens to contain it.
        return std::find(rl->commonSources.begin(), rl->commonSources.end(), source) != rl->commonSources.end();
    }
    auto it = rl->modes.find(mode);
    return it != rl->modes.end() &&
           std::find(it->second.sources.begin(), it->second.sources.end(), source) != it->second.sources.end();
}

CFTypeID CFRunLoopTimerGetTypeID() { return kCFTypeIDRunLoopTimer; }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    // NaN or infinite values would break the date arithmetic in FireTimer and the sleep time, so
    // no timer is made. A negative interval becomes 0, a one-shot timer.
    if (!std::isfinite(fireDate) || !std::isfinite(interval)) {
        return nullptr;
    }
    auto* t = new __CFRunLoopTimer;
    t->next = fireDate;
    t->interval = interval > 0 ? interval : 0;
    t->order = order;
    t->callout = callout;
    if (context) {
        t->context = *context;
        if (t->context.retain && t->context.info) {
            t->context.info = const_cast<void*>(t->context.retain(t->context.info));
        }
    }
    return t;
}

CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
                                                  CFTimeInterval interval, CFOptionFlags flags,
                                                  CFIndex order,
                                                  std::function<void(CFRunLoopTimerRef)> handler) {
    CFRunLoopTimerRef t = CFRunLoopTimerCreate(alloc, fireDate, interval, flags, order, nullptr, nullptr);
    if (t) {
        t->handler = std::move(handler);
    }
    return t;
}

void CFRunLoopAddTimer(CFRunLoopRef rlRef, CFRunLoopTimerRef timer, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    auto* t = CFImpl::AsMutable<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    std::string mode = ModeName(modeRef);
    if (!rl || !t || !t->valid || mode.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(rl->lock);
        if (mode == CommonModesName()) {
            AddMember(rl->commonTimers, timer);
        }
        for (const auto& m : rl->Expand(mode)) {
            AddMember(rl->modes[m].timers, timer);
        }
    }
    NoteLoop(t, rl);
    rl->Wake();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rlRef, CFRunLoopTimerRef timer, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    std::string mode = ModeName(modeRef);
    if (!rl || !timer || mode.empty()) {
        return;
    }
    std::lock_guard<std::mutex> hold(rl->lock);
    if (mode == CommonModesName()) {
        RemoveMember(rl->commonTimers, timer);
    }
    for (const auto& m : rl->Expand(mode)) {
        RemoveMember(rl->modes[m].timers, timer);
    }
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rlRef, CFRunLoopTimerRef timer, CFRunLoopMode modeRef) {
    auto* rl = CFImpl::AsMutable<__CFRunLoop>(rlRef, kCFTypeIDRunLoop);
    std::string mode = ModeName(modeRef);
    if (!rl || mode.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(rl->lock);
    // Both branches are lvalues of one type, so this binds without copying. Looking up an unknown
    // mode creates an empty entry, which still runs as finished.
    const auto& list = mode == CommonModesName() ? rl->commonTimers : rl->modes[mode].timers;
    return std::find(list.begin(), list.end(), timer) != list.end();
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    auto* t = CFImpl::AsMutable<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    // The first call wakes the loops, which then drop the timer and work out their sleep without
    // it.
    if (t && t->valid.exchange(false)) {
        WakeLoopsOf(t);
    }
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    auto* t = As<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    return t && t->valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    auto* t = As<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    return t ? t->next.load() : 0;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    auto* t = CFImpl::AsMutable<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    if (t && std::isfinite(fireDate)) {
        // Does not make an invalid timer valid again. The wake is needed because a sleeping loop
        // chose its timeout from the old date.
        t->next = fireDate;
        WakeLoopsOf(t);
    }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    auto* t = As<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    return t ? t->interval : 0;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer) {
    auto* t = As<__CFRunLoopTimer>(timer, kCFTypeIDRunLoopTimer);
    return t && t->interval > 0;
}
