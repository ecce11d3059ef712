/*
 * Publishes, resolves and browses network services by exchanging messages with a broker. A publish
 * or resolve request gets a sequence number and is kept in a shared pending map until an answer
 * with that number arrives, a time-out fires or the service is stopped. Whoever removes the entry
 * from the map owns the outcome, which keeps an answer and a time-out from both being reported.
 * Broker messages come in through one handler, which posts the delegate calls to the run loop of
 * the service or browser concerned. Browsers have no sequence number and are matched by service
 * type.
 */
#include <Foundation/NSNetServices.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacBroker.h>

#include <Foundation/NSPropertyList.h>
#include <Foundation/NSValue.h>
#include <Foundation/NSWorkspace.h>

NS_DEFINE_CLASS(NSNetService, NSObject, "NSNetService")
NS_DEFINE_CLASS(NSNetServiceBrowser, NSObject, "NSNetServiceBrowser")

NSString* const NSNetServicesErrorCode = NSSTR("NSNetServicesErrorCode");

namespace {
constexpr int kNetServicesUnknownError = -72000;
constexpr int kNetServicesNotFoundError = -72002;
constexpr int kNetServicesTimeoutError = -72007;
}  // namespace

// State shared by services and browsers, created on first use and kept for the life of the
// process. The lock guards the counter, the maps, the browser list and both flags. It is not
// recursive, so code holding it must not call Take, Track or another method here that locks.
struct NSNetService::Internal {
    std::mutex lock;
    // Starts at 1, which leaves 0 free to mean no request in m_publishSeq and m_pendingSeq.
    int64_t nextSeq = 1;
    // Holds a reference to each service, so one with a request outstanding stays alive even if its
    // owner lets go.
    std::map<int64_t, NSRef<NSNetService>> pending;    // publish and resolve requests
    std::map<int64_t, std::string> withdrawOnConfirm;  // publications stopped before their answer, by type
    std::vector<NSRef<NSNetServiceBrowser>> browsers;  // searching
    bool handler = false;
    bool failPublish = false;

    static Internal& Get() {
        static Internal* in = [] {
            auto* i = new Internal;
            // Read once, when the state is created; SetPublishFailsForTesting can change the flag
            // afterwards. Only the exact value "1" turns it on.
            const char* env = std::getenv("HX_MAC_NETSERVICE_FAIL_PUBLISH");
            i->failPublish = env && std::string(env) == "1";
            return i;
        }();
        return *in;
    }

    // Runs fn on the object's run loop (the current one in the common modes when unscheduled).
    static void Deliver(CFRunLoopRef rl, CFStringRef mode, std::function<void()> fn) {
        CFRunLoopPerformBlock(rl ? rl : CFRunLoopGetCurrent(), mode ? mode : kCFRunLoopCommonModes, std::move(fn));
        // Queuing a block does not wake a sleeping run loop, so without this the block could wait
        // for some unrelated event.
        CFRunLoopWakeUp(rl ? rl : CFRunLoopGetCurrent());
    }

    static NSRef<NSDictionary> Error(int code) {
        return NSDictionary::dictionaryWithEntries({{NSNetServicesErrorCode, NSNumber::numberWithInt(code)}});
    }

    // The port must already lie within 1 to 65535, as the cast to 16 bits would cut off anything
    // larger. Port and address are stored in network byte order, as socket calls expect.
    static NSRef<NSArray> Loopback(NSInteger port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return NSArray::arrayWithObjects({NSData::dataWithBytes_length(&sa, sizeof sa).get()});
    }

    static void OnMessage(const MacBroker::Message& m);

    // Installs the message handler once per process. Callers run it before sending a request, so
    // that there is a handler for the answer.
    static void EnsureHandler() {
        Internal& in = Get();
        std::lock_guard<std::mutex> hold(in.lock);
        if (!in.handler) {
            in.handler = true;
            NSRunningApplication::RegisterWithBroker();
            MacBroker::Link::Shared().AddHandler(&OnMessage);
        }
    }

    // An unscheduled service answers on the run loop of the thread that asks, in the default mode.
    static void ScheduleIfNone(NSNetService* s) {
        if (!s->m_rl) {
            s->m_rl = CFRunLoopGetCurrent();
            s->m_mode = CFRef<CFStringRef>::Retain(kCFRunLoopDefaultMode);
        }
    }

    // Call before sending: the answer may be handled before Send returns and must find its entry.
    static int64_t Track(NSNetService* s) {
        Internal& in = Get();
        std::lock_guard<std::mutex> hold(in.lock);
        int64_t seq = in.nextSeq++;
        in.pending[seq] = NSRef<NSNetService>(s);
        return seq;
    }

    // A publication stopped before its answer: withdrawn under the name the broker gives it
    // when the answer comes (false when the answer has already come in).
    static bool WithdrawWhenConfirmed(int64_t seq, NSString* type) {
        Internal& in = Get();
        std::lock_guard<std::mutex> hold(in.lock);
        auto it = in.pending.find(seq);
        if (it == in.pending.end()) {
            // The answer has been taken and its block is queued. That block sees the changed
            // m_publishSeq and withdraws the name itself.
            return false;
        }
        in.pending.erase(it);
        in.withdrawOnConfirm[seq] = type->Text();
        return true;
    }

    static void SendWithdraw(const std::string& type, const std::string& name) {
        CFRef<CFStringRef> t(CFStringCreateWithCString(nullptr, type.c_str(), kCFStringEncodingUTF8));
        CFRef<CFStringRef> n(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8));
        if (t && n && !type.empty() && !name.empty()) {  // an empty type would withdraw them all
            MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("withdraw")}, {"type", t}, {"name", n}}));
        }
    }

    // Removes and returns the waiting service, or null when the request was already answered,
    // timed out or stopped. Lookup and removal happen under one lock, so only one caller gets it.
    static NSRef<NSNetService> Take(int64_t seq) {
        Internal& in = Get();
        std::lock_guard<std::mutex> hold(in.lock);
        auto it = in.pending.find(seq);
        if (it == in.pending.end()) {
            return nullptr;
        }
        NSRef<NSNetService> s = std::move(it->second);
        in.pending.erase(it);
        return s;
    }
};

void NSNetService::Internal::OnMessage(const MacBroker::Message& m) {
    if (m.op == "published") {
        int64_t seq = m.Integer("seq");
        std::string stoppedType;
        bool stopped = false;
        {
            // Stopped publications are looked up first, because stopping moved them out of the
            // pending map and Take would not find them. The inner scope releases the lock before
            // the message is sent.
            Internal& in = Get();
            std::lock_guard<std::mutex> hold(in.lock);
            auto it = in.withdrawOnConfirm.find(seq);
            if (it != in.withdrawOnConfirm.end()) {
                stoppedType = std::move(it->second);
                in.withdrawOnConfirm.erase(it);
                stopped = true;
            }
        }
        if (stopped) {
            SendWithdraw(stoppedType, m.String("name"));
            return;
        }
        NSRef<NSNetService> s = Take(seq);
        if (!s) {
            return;
        }
        std::string confirmed = m.String("name");
        NSRef<NSString> name = NSString::stringWithUTF8String(confirmed.c_str());
        Deliver(s->m_rl, s->m_mode, [s, seq, name, confirmed] {
            // Suppose request 7 was answered and stop ran before this block: m_publishSeq is then
            // 0, or 8 after publishing again. Either differs from 7, so the delegate is not told.
            if (s->m_publishSeq != seq) {
                // Stopped (or published anew) while this answer was on its way.
                SendWithdraw(s->m_type->Text(), confirmed);
                return;
            }
            s->m_publishSeq = 0;
            s->m_name = name;  // perhaps renamed
            s->m_published = true;
            if (s->m_delegate) {
                s->m_delegate->netServiceDidPublish(s);
            }
        });
    } else if (m.op == "resolved") {
        NSRef<NSNetService> s = Take(m.Integer("seq"));
        if (!s) {
            return;  // already timed out
        }
        bool found = m.Get("found") == kCFBooleanTrue;
        NSInteger port = m.Integer("port", -1);
        NSRef<NSString> host = NSString::stringWithUTF8String(m.String("host").c_str());
        Deliver(s->m_rl, s->m_mode, [s, found, port, host] {
            // The time-out can no longer report anything, since its entry is gone, but its block
            // still holds a reference to the service until the timer is invalidated.
            if (s->m_timeout) {
                CFRunLoopTimerInvalidate(s->m_timeout);
                s->m_timeout.reset();
            }
            // A missing port reads as -1 and fails this test, so it is reported as not found even
            // when found is true.
            if (found && port > 0 && port <= 65535) {
                s->m_host = host;
                s->m_port = port;
                s->m_addresses = Loopback(port);
                if (s->m_delegate) {
                    s->m_delegate->netServiceDidResolveAddress(s);
                }
            } else if (s->m_delegate) {
                s->m_delegate->netService_didNotResolve(s, Error(kNetServicesNotFoundError));
            }
        });
    } else if (m.op == "serviceEvent") {
        std::string type = m.String("type");
        bool found = m.String("event") == "found";
        bool more = m.Get("moreComing") == kCFBooleanTrue;
        NSRef<NSString> t = NSString::stringWithUTF8String(type.c_str());
        NSRef<NSString> d = NSString::stringWithUTF8String(m.String("domain").c_str());
        NSRef<NSString> n = NSString::stringWithUTF8String(m.String("name").c_str());
        // Copied under the lock and used after its release. The references keep the browsers
        // alive, and a search started or stopped meanwhile does not disturb the loop.
        std::vector<NSRef<NSNetServiceBrowser>> browsers;
        {
            Internal& in = Get();
            std::lock_guard<std::mutex> hold(in.lock);
            browsers = in.browsers;
        }
        for (auto& b : browsers) {
            if (!b->m_type || b->m_type->Text() != type) {
                continue;
            }
            Deliver(b->m_rl, b->m_mode, [b, found, more, t, d, n] {
                // Checked again on the browser's own loop, since stop may have run after the event
                // was queued.
                if (!b->m_searching || !b->m_delegate) {
                    return;
                }
                // Made anew for each browser and event, so a removed service is a different object
                // from the one reported as found; compare them by name and type, not by address.
                NSRef<NSNetService> s = NSNetService::initWithDomain_type_name(d, t, n);
                if (found) {
                    b->m_delegate->netServiceBrowser_didFindService_moreComing(b, s, more);
                } else {
                    b->m_delegate->netServiceBrowser_didRemoveService_moreComing(b, s, more);
                }
            });
        }
    }
}

NSNetService::~NSNetService() {
    if (m_timeout) {
        CFRunLoopTimerInvalidate(m_timeout);
    }
}

NSRef<NSNetService> NSNetService::initWithDomain_type_name_port(NSString* domain, NSString* type, NSString* name,
                                                                int port) {
    if (!type || !name) {
        return nullptr;
    }
    NSRef<NSNetService> s = NSNew<NSNetService>();
    s->m_domain = domain ? NSRef<NSString>(domain) : NSString::string();
    s->m_type = type;
    s->m_name = name;
    // Zero and negative ports all become -1, which publish refuses. A service made without a port
    // is therefore only good for resolving.
    s->m_port = port > 0 ? port : -1;
    return s;
}

NSRef<NSNetService> NSNetService::initWithDomain_type_name(NSString* domain, NSString* type, NSString* name) {
    return initWithDomain_type_name_port(domain, type, name, -1);
}

void NSNetService::SetPublishFailsForTesting(bool fail) {
    Internal& in = Internal::Get();
    std::lock_guard<std::mutex> hold(in.lock);
    in.failPublish = fail;
}

void NSNetService::scheduleInRunLoop_forMode(NSRunLoop* runLoop, NSString* mode) {
    if (runLoop && mode) {
        m_rl = runLoop->getCFRunLoop();
        m_mode.reset(NSStringCreateCFString(mode));
    }
}

// With no run loop set, the next publish or resolve picks the loop of its calling thread.
void NSNetService::removeFromRunLoop_forMode(NSRunLoop*, NSString*) {
    m_rl = nullptr;
    m_mode.reset();
}

// Sends the request and returns; the outcome reaches the delegate later through the run loop.
// Failures found right here are queued in the same way, so the delegate is not called from inside
// this method.
void NSNetService::publish() {
    Internal::EnsureHandler();
    bool fail;
    {
        std::lock_guard<std::mutex> hold(Internal::Get().lock);
        fail = Internal::Get().failPublish;
    }
    Internal::ScheduleIfNone(this);
    NSRef<NSNetService> self(this);
    if (fail || m_port <= 0 || m_port > 65535) {
        Internal::Deliver(m_rl, m_mode, [self] {
            if (self->m_delegate) {
                self->m_delegate->netService_didNotPublish(self, Internal::Error(kNetServicesUnknownError));
            }
        });
        return;
    }
    int64_t seq = Internal::Track(this);
    // Set before sending, because the answer's block compares it with its own number.
    m_publishSeq = seq;
    int64_t port = m_port;
    CFRef<CFNumberRef> s(CFNumberCreate(nullptr, kCFNumberSInt64Type, &seq));
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &port));
    CFRef<CFStringRef> type(NSStringCreateCFString(m_type)), domain(NSStringCreateCFString(m_domain)),
        name(NSStringCreateCFString(m_name));
    if (!MacBroker::Link::Shared().Send(MacBroker::Fields(
            {{"op", CFSTR("publish")}, {"seq", s}, {"type", type}, {"domain", domain}, {"name", name}, {"port", p}}))) {
        // No answer will come, so the entry is dropped, which also releases the reference it held.
        Internal::Take(seq);
        m_publishSeq = 0;
        Internal::Deliver(m_rl, m_mode, [self] {
            if (self->m_delegate) {
                self->m_delegate->netService_didNotPublish(self, Internal::Error(kNetServicesUnknownError));
            }
        });
    }
}

// Ends whatever is under way: the time-out, a waiting resolve, an unconfirmed publication and a
// confirmed one. Calling it on an idle service does nothing, and netServiceDidStop is sent only if
// the service had been confirmed.
void NSNetService::stop() {
    if (m_timeout) {
        CFRunLoopTimerInvalidate(m_timeout);
        m_timeout.reset();
    }
    if (m_pendingSeq) {
        // Harmless when the request has already been answered: the number is no longer in the map
        // and Take returns null.
        Internal::Take(m_pendingSeq);
        m_pendingSeq = 0;
    }
    if (m_publishSeq) {
        // Not yet confirmed: the name goes as soon as the broker answers, whether the answer is
        // still to come or already queued for this loop; the delegate hears nothing more.
        Internal::WithdrawWhenConfirmed(m_publishSeq, m_type);
        m_publishSeq = 0;
    }
    if (m_published) {
        m_published = false;
        // Uses the name confirmed by the broker, which may differ from the one asked for.
        CFRef<CFStringRef> type(NSStringCreateCFString(m_type)), name(NSStringCreateCFString(m_name));
        MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("withdraw")}, {"type", type}, {"name", name}}));
        if (m_delegate) {
            m_delegate->netServiceDidStop(this);
        }
    }
}

// Registers the request, arms a timer and then sends. Either the answer or the timer takes the
// pending entry, and the other one then finds nothing and stays silent.
void NSNetService::resolveWithTimeout(NSTimeInterval timeout) {
    Internal::EnsureHandler();
    Internal::ScheduleIfNone(this);
    NSRef<NSNetService> self(this);
    int64_t seq = Internal::Track(this);
    m_pendingSeq = seq;
    CFRef<CFNumberRef> s(CFNumberCreate(nullptr, kCFNumberSInt64Type, &seq));
    CFRef<CFStringRef> type(NSStringCreateCFString(m_type)), name(NSStringCreateCFString(m_name));
    // The time-out runs on the service's own loop, on the Mac's clock.
    m_timeout.reset(CFRunLoopTimerCreateWithHandler(
        nullptr, CFAbsoluteTimeGetCurrent() + (timeout > 0 ? timeout : 5.0), 0, 0, 0, [self, seq](CFRunLoopTimerRef) {
            if (Internal::Take(seq) && self->m_delegate) {
                self->m_delegate->netService_didNotResolve(self, Internal::Error(kNetServicesTimeoutError));
            }
        }));
    CFRunLoopAddTimer(m_rl, m_timeout, m_mode);
    if (!MacBroker::Link::Shared().Send(
            MacBroker::Fields({{"op", CFSTR("resolve")}, {"seq", s}, {"type", type}, {"name", name}}))) {
        // No registry: the time-out answers.
    }
}

NSNetServiceBrowser::~NSNetServiceBrowser() = default;

void NSNetServiceBrowser::scheduleInRunLoop_forMode(NSRunLoop* runLoop, NSString* mode) {
    if (runLoop && mode) {
        m_rl = runLoop->getCFRunLoop();
        m_mode.reset(NSStringCreateCFString(mode));
    }
}

void NSNetServiceBrowser::searchForServicesOfType_inDomain(NSString* type, NSString* domain) {
    // A second search on a running browser is ignored, which also keeps the browser from being
    // listed twice.
    if (!type || m_searching) {
        return;
    }
    NSNetService::Internal::EnsureHandler();
    // A browser nobody scheduled reports to the loop of the thread that started the search.
    if (!m_rl) {
        m_rl = CFRunLoopGetCurrent();
        m_mode = CFRef<CFStringRef>::Retain(kCFRunLoopDefaultMode);
    }
    // Type and flag are set before the browser is listed, as the message handler skips browsers
    // without a type and the queued block skips those not searching.
    m_type = type;
    m_searching = true;
    {
        auto& in = NSNetService::Internal::Get();
        std::lock_guard<std::mutex> hold(in.lock);
        // The list holds a reference, so a searching browser stays alive until stop is called.
        in.browsers.emplace_back(this);
    }
    CFRef<CFStringRef> t(NSStringCreateCFString(type));
    MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("browse")}, {"type", t}}));
}

void NSNetServiceBrowser::stop() {
    if (!m_searching) {
        return;
    }
    m_searching = false;
    CFRef<CFStringRef> t(NSStringCreateCFString(m_type));
    MacBroker::Link::Shared().Send(MacBroker::Fields({{"op", CFSTR("stopBrowse")}, {"type", t}}));
    // The list may hold the last reference. This one is declared before the lock guard and so
    // released after it, which keeps the browser from being destroyed while the lock is held or
    // the method still runs.
    NSRef<NSNetServiceBrowser> keep(this);
    auto& in = NSNetService::Internal::Get();
    std::lock_guard<std::mutex> hold(in.lock);
    for (auto it = in.browsers.begin(); it != in.browsers.end(); ++it) {
        if (it->get() == this) {
            in.browsers.erase(it);
            break;
        }
    }
}
