/*
 * Lets a program see, start, reopen and end applications by exchanging messages with a broker over
 * one shared link. What comes back enters through HandleBrokerMessage, which stores a list of
 * applications for a waiting caller or queues work on the main run loop. Requests() holds the
 * state both sides share, under one lock. The handler has to be in place before a request that
 * expects an answer, which sharedWorkspace and RegisterWithBroker see to through EnsureHandler.
 * launchApplication builds on this: it starts a process, then polls the broker's list until the
 * process appears.
 */
#include <Foundation/NSWorkspace.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

#include <Foundation/NSBundle.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSPropertyList.h>

#include "platform/mac/system/Sandbox.h"

NS_DEFINE_CLASS(NSRunningApplication, NSObject, "NSRunningApplication")
NS_DEFINE_CLASS(NSWorkspace, NSObject, "NSWorkspace")

NSString* const NSWorkspaceWillLaunchApplicationNotification = NSSTR("NSWorkspaceWillLaunchApplicationNotification");
NSString* const NSWorkspaceDidLaunchApplicationNotification = NSSTR("NSWorkspaceDidLaunchApplicationNotification");
NSString* const NSWorkspaceDidTerminateApplicationNotification = NSSTR("NSWorkspaceDidTerminateApplicationNotification");
NSString* const NSWorkspaceApplicationKey = NSSTR("NSWorkspaceApplicationKey");

namespace {

// State shared by callers and the broker handler; lock is held wherever the other values are read
// or written.
struct AppRequests {
    std::mutex lock;
    std::condition_variable cv;
    int64_t nextSeq = 1;
    std::map<int64_t, CFRef<CFArrayRef>> answers;
    std::function<void()> onQuit;
    std::function<void()> onReopen;
    bool handlerAdded = false;
    bool registered = false;
};

AppRequests& Requests() {
    // Made on first use and never freed, so it works during static initialisation and at exit.
    static AppRequests* r = new AppRequests;
    return *r;
}

NSRef<NSRunningApplication> AppFrom(CFDictionaryRef d) {
    if (!d) {
        return nullptr;
    }
    auto str = [&](const char* key) -> NSRef<NSString> {
        CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
        CFTypeRef v = CFDictionaryGetValue(d, k);
        // A missing field or one of another type gives null, not an error; only the pid is
        // required.
        return v && CFGetTypeID(v) == CFStringGetTypeID() ? NSStringFromCFString(static_cast<CFStringRef>(v)) : nullptr;
    };
    CFTypeRef pid = CFDictionaryGetValue(d, CFSTR("pid"));
    int64_t p = 0;
    if (!pid || CFGetTypeID(pid) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(pid), kCFNumberSInt64Type, &p)) {
        return nullptr;
    }
    return NSNew<NSRunningApplication>(static_cast<int>(p), str("bundleIdentifier"), str("localizedName"),
                                       str("executableName"));
}

void PostOnMain(NSNotificationCenter* center, NSString* name, NSRunningApplication* app) {
    NSRef<NSNotificationCenter> c(center);
    NSRef<NSString> n(name);
    NSRef<NSRunningApplication> a(app);
    CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [c, n, a] {
        NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({{NSWorkspaceApplicationKey, a.get()}});
        c->postNotificationName_object_userInfo(n, NSWorkspace::sharedWorkspace(), info);
    });
    // Queuing a block does not wake a sleeping loop, so without this the notification could wait
    // for the next event.
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

void HandleBrokerMessage(const MacBroker::Message& m) {
    AppRequests& r = Requests();
    if (m.op == "apps") {
        CFTypeRef list = m.Get("list");
        std::lock_guard<std::mutex> hold(r.lock);
        // The seq sent with the request comes back here; all waiters are woken, as each checks
        // only for its own number.
        r.answers[m.Integer("seq")] = CFRef<CFArrayRef>::Retain(static_cast<CFArrayRef>(list));
        r.cv.notify_all();
    } else if (m.op == "quit") {
        CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] {
            std::function<void()> quit;
            {
                std::lock_guard<std::mutex> hold(Requests().lock);
                // Copied under the lock and called outside it, so the handler may itself set
                // handlers without a deadlock.
                quit = Requests().onQuit;
            }
            if (quit) {
                quit();
            } else {
                // exit, unlike _exit, runs the atexit functions, such as the one that saves the
                // user defaults.
                std::exit(0);
            }
        });
        CFRunLoopWakeUp(CFRunLoopGetMain());
    } else if (m.op == "reopen") {
        CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] {
            std::function<void()> reopen;
            {
                std::lock_guard<std::mutex> hold(Requests().lock);
                reopen = Requests().onReopen;
            }
            if (reopen) {
                reopen();
            }
        });
        CFRunLoopWakeUp(CFRunLoopGetMain());
    } else if (m.op == "workspace") {
        NSRef<NSRunningApplication> app = AppFrom(m.Dictionary("app"));
        if (!app) {
            return;
        }
        NSNotificationCenter* center = NSWorkspace::sharedWorkspace()->notificationCenter();
        // One launch event gives both notifications; the blocks are queued in this order, so
        // observers see Will before Did.
        if (m.String("event") == "launch") {
            PostOnMain(center, NSWorkspaceWillLaunchApplicationNotification, app);
            PostOnMain(center, NSWorkspaceDidLaunchApplicationNotification, app);
        } else if (m.String("event") == "terminate") {
            PostOnMain(center, NSWorkspaceDidTerminateApplicationNotification, app);
        }
    }
}

void EnsureHandler() {
    AppRequests& r = Requests();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.handlerAdded) {
        r.handlerAdded = true;
        MacBroker::Link::Shared().AddHandler(&HandleBrokerMessage);
    }
}

NSRef<NSString> LocalizedNameAtLaunch() {
    // An empty variable counts as unset. With neither a name given nor a CFBundleName, the result
    // is null.
    if (const char* given = std::getenv("HX_MAC_APP_NAME"); given && *given) {
        return NSString::stringWithUTF8String(given);
    }
    auto* name = NSDynamicCast<NSString>(NSBundle::mainBundle()->objectForInfoDictionaryKey(NSSTR("CFBundleName")));
    return name ? NSRef<NSString>(const_cast<NSString*>(name)) : nullptr;
}

// Programs register at start when their Mac has a broker.
const bool g_registeredAtStart = [] {
    // Runs during static initialisation; either variable is enough, whatever its value.
    if (std::getenv("HX_MAC_BROKER") || std::getenv("HX_MAC_ROOT")) {
        NSRunningApplication::RegisterWithBroker();
    }
    return true;
}();

}  // namespace

NSRunningApplication::NSRunningApplication(int pid, NSString* bundleIdentifier, NSString* localizedName,
                                           NSString* executableName)
    : m_pid(pid), m_bundleIdentifier(bundleIdentifier), m_localizedName(localizedName), m_executableName(executableName) {}

void NSRunningApplication::RegisterWithBroker() {
    EnsureHandler();
    {
        std::lock_guard<std::mutex> hold(Requests().lock);
        if (Requests().registered) {
            return;
        }
        // Marked before sending, so a second thread cannot register the process twice; the lock is
        // let go before the link is used.
        Requests().registered = true;
    }
    NSRunningApplication* me = currentApplication();
    int64_t pid = me->m_pid;
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &pid));
    CFRef<CFStringRef> exe(NSStringCreateCFString(me->m_executableName));
    CFRef<CFStringRef> id(me->m_bundleIdentifier ? NSStringCreateCFString(me->m_bundleIdentifier) : nullptr);
    CFRef<CFStringRef> name(me->m_localizedName ? NSStringCreateCFString(me->m_localizedName) : nullptr);
    MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("register")},
                                                      {"pid", p},
                                                      {"executableName", exe},
                                                      {"bundleIdentifier", id},
                                                      {"localizedName", name}}));
}

NSRunningApplication* NSRunningApplication::currentApplication() {
    static NSRunningApplication* me = [] {
        NSRef<NSString> id = NSBundle::mainBundle()->bundleIdentifier();
        return new NSRunningApplication(getpid(), id, LocalizedNameAtLaunch(), NSProcessInfo::processInfo()->processName());
    }();
    return me;
}

void NSRunningApplication::SetTerminationHandler(std::function<void()> handler) {
    EnsureHandler();
    std::lock_guard<std::mutex> hold(Requests().lock);
    // An empty handler brings back the default, which is to exit.
    Requests().onQuit = std::move(handler);
}

void NSRunningApplication::SetReopenHandler(std::function<void()> handler) {
    EnsureHandler();
    std::lock_guard<std::mutex> hold(Requests().lock);
    Requests().onReopen = std::move(handler);
}

NSRef<NSArray> NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString* bundleIdentifier) {
    NSRef<NSMutableArray> out = NSMutableArray::array();
    // The list is held for the loop: a temporary in the range would be gone before it runs.
    const NSRef<NSArray> running = NSWorkspace::sharedWorkspace()->runningApplications();
    for (const auto& o : *running) {
        auto* app = NSDynamicCast<NSRunningApplication>(o.get());
        // Applications without an identifier never match, and a null argument gives an empty
        // array.
        if (app && app->bundleIdentifier() && bundleIdentifier && app->bundleIdentifier()->isEqualToString(bundleIdentifier)) {
            out->addObject(const_cast<NSRunningApplication*>(app));
        }
    }
    return out;
}

BOOL NSRunningApplication::terminate() {
    int64_t pid = m_pid;
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &pid));
    // YES means that the link took the request, not that the application has ended.
    return MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("terminate")}, {"pid", p}}));
}

BOOL NSRunningApplication::SendReopen() {
    int64_t pid = m_pid;
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &pid));
    return MacBroker::Link::Shared().Send(
        MacBroker::Fields({{"op", CFSTR("activate")}, {"pid", p}}));
}

BOOL NSRunningApplication::isEqual(const NSObject* other) const {
    auto* a = NSDynamicCast<NSRunningApplication>(other);
    // Each list makes new objects, so the pid decides whether two of them stand for the same
    // process.
    return a && a->m_pid == m_pid;
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
    static NSWorkspace* ws = [] {
        auto* w = new NSWorkspace;
        w->m_center = NSNew<NSNotificationCenter>();
        // Added before the request, so that no event arrives without a receiver.
        EnsureHandler();
        MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("watchWorkspace")}}));
        return w;
    }();
    return ws;
}

NSNotificationCenter* NSWorkspace::notificationCenter() { return m_center.get(); }

NSRef<NSArray> NSWorkspace::runningApplications() {
    AppRequests& r = Requests();
    int64_t seq;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        seq = r.nextSeq++;
    }
    CFRef<CFNumberRef> s(CFNumberCreate(nullptr, kCFNumberSInt64Type, &seq));
    if (!MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("listApps")}, {"seq", s}}))) {
        // An empty array also stands for a failed or unanswered request, so it does not prove that
        // nothing runs.
        return NSArray::array();
    }
    CFRef<CFArrayRef> list;
    {
        std::unique_lock<std::mutex> hold(r.lock);
        // Waiting releases the lock, so the handler can store the answer. The thread that delivers
        // broker messages must not call this: it would wait the full 5 s for itself.
        r.cv.wait_for(hold, std::chrono::seconds(5), [&] { return r.answers.count(seq) != 0; });
        auto it = r.answers.find(seq);
        if (it == r.answers.end()) {
            return NSArray::array();
        }
        list = std::move(it->second);
        r.answers.erase(it);
    }
    NSRef<NSMutableArray> out = NSMutableArray::array();
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        CFTypeRef d = CFArrayGetValueAtIndex(list, i);
        if (d && CFGetTypeID(d) == CFDictionaryGetTypeID()) {
            if (NSRef<NSRunningApplication> app = AppFrom(static_cast<CFDictionaryRef>(d))) {
                out->addObject(app);
            }
        }
    }
    return out;
}

namespace {

// Whether the process is gone; a zombie child of a process of its own counts as gone.
bool ProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        // Signal 0 only tests for the process. EPERM, for one, means that it exists but may not be
        // signalled.
        return errno == ESRCH;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";  // the host's table
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may contain ")" itself, so the last one counts. In "42
    // (a) b) Z 1" the state letter is two places after it.
    const size_t close = text.rfind(')');
    // A file that cannot be opened is taken to mean that the process went away after the kill
    // call.
    return !in.is_open() ||
           (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Starts the host program in a session of its own with this process's environment (the Mac's
// own, less what named this program) and its output; the started program is no child of this
// one, so nothing here has to wait for it. 0 when it cannot be started.
pid_t StartDetached(const std::string& host) {
    int report[2];
    // Close-on-exec keeps both ends out of the started program.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return 0;
    }
    // Forked twice: the middle process exits at once, so the program loses its parent and is
    // adopted by the system, and its pid has to come back through the pipe.
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return 0;
    }
    if (middle == 0) {
        const pid_t program = ::fork();
        if (program == 0) {
            ::setsid();
            for (const char* named :
                 {"HX_MAC_APP_NAME", "HX_MAC_PROCESS_NAME", "HX_MAC_MAIN_BUNDLE"}) {
                ::unsetenv(named);
            }
            char* const argv[] = {const_cast<char*>(host.c_str()), nullptr};
            ::execv(host.c_str(), argv);
            ::_exit(127);
        }
        const int32_t sent = program > 0 ? int32_t(program) : 0;
        (void)!::write(report[1], &sent, sizeof sent);
        ::_exit(0);
    }
    ::close(report[1]);
    int32_t program = 0;
    // The write end is closed on this side first; otherwise a middle process that died without
    // writing would leave this read waiting for ever.
    if (::read(report[0], &program, sizeof program) != ssize_t(sizeof program)) {
        program = 0;
    }
    ::close(report[0]);
    // Collects the middle process, which would stay a zombie otherwise.
    int status = 0;
    ::waitpid(middle, &status, 0);
    return pid_t(program);
}

}  // namespace

NSRef<NSRunningApplication> NSWorkspace::launchApplication(const NSString* path, BOOL* reopened) {
    if (reopened) {
        *reopened = NO;
    }
    NSRef<NSBundle> bundle = path ? NSBundle::bundleWithPath(path) : nullptr;
    NSRef<NSString> identifier = bundle ? bundle->bundleIdentifier() : nullptr;
    NSRef<NSString> executable = bundle ? bundle->executablePath() : nullptr;
    std::string host;
    // The bundle's path is one of the Mac's; it is mapped to the host's file, which must be
    // executable, before anything is started.
    if (!executable || !MacSystem::SandboxMapPath(executable->Text(), host) ||
        ::access(host.c_str(), X_OK) != 0) {
        return nullptr;
    }
    // One copy of an application runs: opened again, the running one is asked to reopen.
    if (identifier) {
        NSRef<NSArray> running =
            NSRunningApplication::runningApplicationsWithBundleIdentifier(identifier);
        if (running->count() > 0) {
            auto* app = NSDynamicCast<NSRunningApplication>(running->objectAtIndex(0));
            NSRef<NSRunningApplication> held(const_cast<NSRunningApplication*>(app));
            // When the request cannot be sent, the call fails; it does not start a second copy.
            if (!held || !held->SendReopen()) {
                return nullptr;
            }
            // Requests are sent in the background: once the broker answers the next one, it has
            // passed this one on, and this process may end.
            (void)NSRunningApplication::runningApplicationsWithBundleIdentifier(identifier);
            if (reopened) {
                *reopened = YES;
            }
            return held;
        }
    }
    // An application without an identifier cannot be looked up, so each call starts a new copy. A
    // failed exec is not seen here but ends the process, which the loop below notices.
    const pid_t pid = StartDetached(host);
    if (pid <= 0) {
        return nullptr;
    }
    // Known as running before the call returns, so that an open right after it finds it.
    const auto start = std::chrono::steady_clock::now();
    // The steady clock ignores changes of the system time. One list request can itself wait 5 s,
    // so the limit may be overrun by about that much.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kLaunchLimitSeconds)) {
        const NSRef<NSArray> apps = runningApplications();
        for (const auto& o : *apps) {
            auto* app = NSDynamicCast<NSRunningApplication>(o.get());
            if (app && app->processIdentifier() == int(pid)) {
                return NSRef<NSRunningApplication>(const_cast<NSRunningApplication*>(app));
            }
        }
        // Ends the wait early for a program that stopped before it appeared in a list.
        if (ProcessEnded(pid)) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The time ran out, but the program was started and may still be running.
    return nullptr;
}
