#include <Foundation/NSWorkspace.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

#include <Foundation/NSBundle.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSPropertyList.h>

NS_DEFINE_CLASS(NSRunningApplication, NSObject, "NSRunningApplication")
NS_DEFINE_CLASS(NSWorkspace, NSObject, "NSWorkspace")

NSString* const NSWorkspaceWillLaunchApplicationNotification = NSSTR("NSWorkspaceWillLaunchApplicationNotification");
NSString* const NSWorkspaceDidLaunchApplicationNotification = NSSTR("NSWorkspaceDidLaunchApplicationNotification");
NSString* const NSWorkspaceDidTerminateApplicationNotification = NSSTR("NSWorkspaceDidTerminateApplicationNotification");
NSString* const NSWorkspaceApplicationKey = NSSTR("NSWorkspaceApplicationKey");

namespace {

struct AppRequests {
    std::mutex lock;
    std::condition_variable cv;
    int64_t nextSeq = 1;
    std::map<int64_t, CFRef<CFArrayRef>> answers;
    std::function<void()> onQuit;
    bool handlerAdded = false;
    bool registered = false;
};

AppRequests& Requests() {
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
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

void HandleBrokerMessage(const MacBroker::Message& m) {
    AppRequests& r = Requests();
    if (m.op == "apps") {
        CFTypeRef list = m.Get("list");
        std::lock_guard<std::mutex> hold(r.lock);
        r.answers[m.Integer("seq")] = CFRef<CFArrayRef>::Retain(static_cast<CFArrayRef>(list));
        r.cv.notify_all();
    } else if (m.op == "quit") {
        CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] {
            std::function<void()> quit;
            {
                std::lock_guard<std::mutex> hold(Requests().lock);
                quit = Requests().onQuit;
            }
            if (quit) {
                quit();
            } else {
                std::exit(0);
            }
        });
        CFRunLoopWakeUp(CFRunLoopGetMain());
    } else if (m.op == "workspace") {
        NSRef<NSRunningApplication> app = AppFrom(m.Dictionary("app"));
        if (!app) {
            return;
        }
        NSNotificationCenter* center = NSWorkspace::sharedWorkspace()->notificationCenter();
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
    if (const char* given = std::getenv("HX_MAC_APP_NAME"); given && *given) {
        return NSString::stringWithUTF8String(given);
    }
    auto* name = NSDynamicCast<NSString>(NSBundle::mainBundle()->objectForInfoDictionaryKey(NSSTR("CFBundleName")));
    return name ? NSRef<NSString>(const_cast<NSString*>(name)) : nullptr;
}

// Programs register at start when their Mac has a broker.
const bool g_registeredAtStart = [] {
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
    Requests().onQuit = std::move(handler);
}

NSRef<NSArray> NSRunningApplication::runningApplicationsWithBundleIdentifier(NSString* bundleIdentifier) {
    NSRef<NSMutableArray> out = NSMutableArray::array();
    // The list is held for the loop: a temporary in the range would be gone before it runs.
    const NSRef<NSArray> running = NSWorkspace::sharedWorkspace()->runningApplications();
    for (const auto& o : *running) {
        auto* app = NSDynamicCast<NSRunningApplication>(o.get());
        if (app && app->bundleIdentifier() && bundleIdentifier && app->bundleIdentifier()->isEqualToString(bundleIdentifier)) {
            out->addObject(const_cast<NSRunningApplication*>(app));
        }
    }
    return out;
}

BOOL NSRunningApplication::terminate() {
    int64_t pid = m_pid;
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &pid));
    return MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("terminate")}, {"pid", p}}));
}

BOOL NSRunningApplication::isEqual(const NSObject* other) const {
    auto* a = NSDynamicCast<NSRunningApplication>(other);
    return a && a->m_pid == m_pid;
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
    static NSWorkspace* ws = [] {
        auto* w = new NSWorkspace;
        w->m_center = NSNew<NSNotificationCenter>();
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
        return NSArray::array();
    }
    CFRef<CFArrayRef> list;
    {
        std::unique_lock<std::mutex> hold(r.lock);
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
