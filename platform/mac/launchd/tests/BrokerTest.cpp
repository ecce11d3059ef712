// Two and three processes of one simulated Mac: the broker runs in this test process (on a
// thread of its own), the helpers are real processes.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <CoreFoundation/MacBroker.h>

#include "platform/mac/corefoundation/tests/RunLoopWait.h"
#include "platform/mac/launchd/SessionBroker.h"

namespace {

// Filled in by SetUp; the test that speaks to the broker over a raw socket reads it.
std::string g_socket;

// Owns the one broker shared by all tests of this program. State therefore carries over from test
// to test: helpers of an earlier test may still be ending while the next one runs.
class BrokerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/hx-launchd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        g_socket = m_dir + "/launchd.sock";
        // Set before this process registers and before any helper is started, as helpers inherit
        // the environment through fork and exec.
        setenv("HX_MAC_BROKER", g_socket.c_str(), 1);
        // Listening starts before the thread does, so a connection made before Run reaches its
        // first poll waits in the socket's backlog instead of being refused.
        ASSERT_TRUE(m_broker.Listen(g_socket));
        m_thread = std::thread([this] { m_broker.Run(); });
        NSRunningApplication::RegisterWithBroker();
    }
    // Stop wakes the poll and the join waits for Run to return; only then may m_broker be
    // destroyed with this object.
    void TearDown() override {
        m_broker.Stop();
        m_thread.join();
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }

private:
    std::string m_dir;
    MacLaunchd::CSessionBroker m_broker;
    std::thread m_thread;
};

// Runs during static initialization, before the tests start. GoogleTest takes ownership of the
// environment and deletes it, so nothing here does.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BrokerEnvironment);

// A helper process with its standard output on a pipe.
class CHelper {
public:
    // Starts the helper with its standard output on a pipe read by Line. appName, when given,
    // reaches the helper as HX_MAC_APP_NAME. If the pipe fails, m_pid stays -1 and the destructor
    // has nothing to end.
    CHelper(std::vector<std::string> args, const char* appName) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (appName) {
                setenv("HX_MAC_APP_NAME", appName, 1);
            }
            // The pointers refer to the strings in exe and args, which live until execv replaces
            // the process.
            std::vector<char*> argv;
            std::string exe = HX_MAC_HELPER;
            argv.push_back(exe.data());
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // The parent must give up its copy of the write end, or read would not report the end of
        // output when the helper exits.
        close(fds[1]);
        m_out = fds[0];
    }
    // Ends and reaps a helper that the test did not wait for, for example after a failed
    // assertion. Once reaped, its pid may belong to another process, so m_reaped prevents a second
    // kill.
    ~CHelper() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    // The next line of output, or "" after the time-out (the other process's own pace).
    std::string Line(int timeoutMs = kHxWaitLimitMs) {
        // One read may bring several lines or part of one, so the rest is kept in m_buf for the
        // next call. The time-out applies to each poll, not to the whole line. An empty result can
        // also mean that the helper closed its output.
        for (;;) {
            size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) {
                return "";
            }
            char buf[512];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) {
                return "";
            }
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }
    // Blocks until the helper ends and gives its exit code, or -1 when a signal ended it, as after
    // Kill. Call it once: it reaps the process.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only sends the signal. The tests call Wait next, after which the process is gone and its
    // sockets are closed.
    void Kill() { kill(m_pid, SIGKILL); }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buf;
    bool m_reaped = false;
};

bool RunMainUntil(const std::function<bool()>& done) {
    return HxRunLoopUntil(done);
}

// Records notifications in parallel vectors: entry i of m_names, m_apps, m_infos and m_threads
// belongs to the same notification. Tests wait on the size of m_names and then check the others by
// index.
class CNoteSink : public NSObject {
    NS_CLASS(CNoteSink, NSObject)
public:
    void Noted(NSNotification* n) {
        // Distributed notifications carry no application, so their entry in m_apps is empty. With
        // m_only set, such a notification would be left out.
        auto* app = NSDynamicCast<NSRunningApplication>(n->userInfo() ? n->userInfo()->objectForKey(NSWorkspaceApplicationKey) : nullptr);
        std::string appName = app && app->localizedName() ? app->localizedName()->Text() : "";
        // Helpers of earlier tests may still be ending: a sink told which applications it
        // watches notes only theirs.
        if (!m_only.empty() && std::find(m_only.begin(), m_only.end(), appName) == m_only.end()) {
            return;
        }
        m_names.push_back(n->name()->Text());
        m_apps.push_back(appName);
        m_infos.push_back(n->userInfo());
        m_threads.push_back(NSThread::isMainThread());
    }
    // An empty m_only keeps every notification.
    std::vector<std::string> m_names, m_apps, m_only;
    std::vector<NSRef<NSDictionary>> m_infos;
    std::vector<bool> m_threads;
};

// Ties the selector text given to addObserver to the C++ method; the spelling must match "Noted:"
// with its colon.
const NSMethod kSinkMethods[] = {NSMethodRow<&CNoteSink::Noted>("Noted:")};

}  // namespace

NS_DEFINE_CLASS_METHODS(CNoteSink, NSObject, "LaunchdTest_CNoteSink", kSinkMethods)

namespace {

// A run loop with nothing in it returns at once; the tests' main loop waits on this.
void KeepMainLoopAlive() {
    // Made once, on the first call, and left on the main loop for good, so each test can call this
    // without adding another source. The zeroed context has no callbacks, so the source does no
    // work of its own.
    static CFRunLoopSourceRef keep = [] {
        CFRunLoopSourceContext ctx{};
        CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
        CFRunLoopAddSource(CFRunLoopGetMain(), s, kCFRunLoopCommonModes);
        return s;
    }();
    (void)keep;
}

// Follows one notification from a background thread of this process to two helpers and to an
// observer here, then another from a helper back to this process.
TEST(BrokerTest, DistributedNotificationReachesEveryProcessAndThePoster) {
    KeepMainLoopAlive();
    CHelper a({"observe", "tvlaudio.identifier", "1"}, "ObserverA");
    CHelper b({"observe", "tvlaudio.identifier", "1"}, "ObserverB");
    // "ready" is awaited from both helpers before posting; the broker keeps no past notifications,
    // so a late observer would miss this one.
    ASSERT_EQ(a.Line(), "ready");
    ASSERT_EQ(b.Line(), "ready");
    NSRef<CNoteSink> sink = NSNew<CNoteSink>();
    NSDistributedNotificationCenter* center = NSDistributedNotificationCenter::defaultCenter();
    center->addObserver_selector_name_object(sink, "Noted:", NSSTR("tvlaudio.identifier"), nullptr);
    // The request needs an answer, and the broker handles the messages of a link in order, so once
    // the list is back the earlier "observe" has been handled.
    NSWorkspace::sharedWorkspace()->runningApplications();  // the broker has our observer now

    NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({{NSSTR("SettingId"), NSNumber::numberWithInt(92)},
                                                                    {NSSTR("Value"), NSNumber::numberWithBool(YES)},
                                                                    {NSSTR("ServerMUID"), NSSTR("TervelUI")}});
    // Posted from a thread that is not the main one (as the plug-in posts from its IO thread).
    std::thread poster([&] {
        center->postNotificationName_object_userInfo_deliverImmediately(NSSTR("tvlaudio.identifier"), nullptr, info, YES);
    });
    poster.join();
    // The helper prints the keys in alphabetical order with Objective-C type codes. The 92 was
    // created from an int and arrives as q, a 64-bit integer; YES arrives as c with the value 1.
    const std::string want = "notified tvlaudio.identifier ServerMUID=@:TervelUI SettingId=q:92 Value=c:1";
    EXPECT_EQ(a.Line(), want);
    EXPECT_EQ(b.Line(), want);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    // The post came from another thread, but the observer must be called on the main one, which
    // happens only while the main loop runs.
    ASSERT_TRUE(RunMainUntil([&] { return !sink->m_names.empty(); }));
    EXPECT_TRUE(sink->m_threads[0]);
    ASSERT_TRUE(sink->m_infos[0]);
    EXPECT_TRUE(sink->m_infos[0]->isEqual(info));

    // A post from another process reaches this one, and the poster's own observer.
    CHelper c({"post", "tvlaudio.identifier"}, "Poster");
    EXPECT_EQ(c.Line(), want);
    EXPECT_EQ(c.Line(), "self-notified");
    // Counts two in total: this process's own post and the one from the helper.
    ASSERT_TRUE(RunMainUntil([&] { return sink->m_names.size() >= 2; }));
    // The center would otherwise still hold a registration for a sink that ends with the test.
    center->removeObserver(sink);
}

// Takes two applications through launch, listing, a kill, a reopen and a quit. The sink's entries
// build up over the whole test, so the indexes 0 to 3 are the launches of First and Second, then
// the ends of Second and First.
TEST(BrokerTest, LaunchTerminationRunningApplicationsAndTerminate) {
    KeepMainLoopAlive();
    NSRef<CNoteSink> sink = NSNew<CNoteSink>();
    // Must be set before observing starts, so that a termination from an earlier test cannot shift
    // the indexes.
    sink->m_only = {"First", "Second"};
    NSNotificationCenter* ws = NSWorkspace::sharedWorkspace()->notificationCenter();
    ws->addObserver_selector_name_object(sink, "Noted:", NSWorkspaceDidLaunchApplicationNotification, nullptr);
    ws->addObserver_selector_name_object(sink, "Noted:", NSWorkspaceDidTerminateApplicationNotification, nullptr);
    NSWorkspace::sharedWorkspace()->runningApplications();

    CHelper first({"idle"}, "First");
    // Second is started only after First is ready, which fixes the launch order checked below.
    ASSERT_EQ(first.Line(), "ready");
    CHelper second({"idle"}, "Second");
    ASSERT_EQ(second.Line(), "ready");
    ASSERT_TRUE(RunMainUntil([&] { return sink->m_names.size() >= 2; }));
    EXPECT_EQ(sink->m_names[0], NSWorkspaceDidLaunchApplicationNotification->Text());
    EXPECT_EQ(sink->m_apps[0], "First");
    EXPECT_EQ(sink->m_apps[1], "Second");

    NSRef<NSArray> apps = NSWorkspace::sharedWorkspace()->runningApplications();
    std::vector<std::string> names;
    NSRunningApplication* firstApp = nullptr;
    for (const auto& o : *apps) {
        auto* app = NSDynamicCast<NSRunningApplication>(o.get());
        names.push_back(app->localizedName() ? app->localizedName()->Text() : app->executableName()->Text());
        if (app->processIdentifier() == first.Pid()) {
            // Borrowed from the array: the pointer is good as long as apps is held, which is until
            // the end of the test.
            firstApp = const_cast<NSRunningApplication*>(app);
        }
    }
    // At least this process, First and Second. Other helpers may still be listed, but they were
    // launched earlier, so the two newest are found by counting from the end.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 2], "First");  // launch order
    EXPECT_EQ(names[names.size() - 1], "Second");
    EXPECT_EQ(NSRunningApplication::currentApplication()->processIdentifier(), getpid());

    // Killed: the termination is seen when its link closes.
    second.Kill();
    // The broker learns of the end from the closed link, since a killed program cannot announce
    // it.
    second.Wait();
    ASSERT_TRUE(RunMainUntil([&] { return sink->m_names.size() >= 3; }));
    EXPECT_EQ(sink->m_names[2], NSWorkspaceDidTerminateApplicationNotification->Text());
    EXPECT_EQ(sink->m_apps[2], "Second");

    // Opened again: the program is asked to reopen.
    ASSERT_TRUE(firstApp);
    // The broker finds the target by its pid and sends it "reopen"; the helper's printed line is
    // the proof that it arrived.
    EXPECT_TRUE(firstApp->SendReopen());
    EXPECT_EQ(first.Line(), "reopened");
    // terminate: the program handles it as a quit.
    EXPECT_TRUE(firstApp->terminate());
    EXPECT_EQ(first.Line(), "quitting");
    EXPECT_EQ(first.Wait(), 0);
    ASSERT_TRUE(RunMainUntil([&] { return sink->m_names.size() >= 4; }));
    EXPECT_EQ(sink->m_apps[3], "First");
    ws->removeObserver(sink);
}

// Sends three kinds of bad input, each on a fresh raw connection, and expects the broker to close
// that connection while the link of this process goes on working. After that it checks the decoder
// directly.
TEST(BrokerTest, ABadMessageClosesOnlyItsOwnLink) {
    auto connectRaw = [] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, g_socket.c_str(), sizeof sa.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return fd;
    };
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A well-formed frame whose "op" is "quit". It decodes, but Handle has no branch for it and
    // returns false, which closes the link.
    std::vector<uint8_t> notify = MacBroker::Encode(MacBroker::Fields({{"op", CFSTR("quit")}}));
    // A frame is a four-byte length, low byte first, and then the body. The first case announces
    // 0x7FFFFFFF, or 2147483647 bytes; the second announces 4 and delivers 4 bytes that do not
    // parse.
    const Bad cases[] = {
        {"length past the limit", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"not a property list", {4, 0, 0, 0, 'j', 'u', 'n', 'k'}},
        {"a message only the broker sends", notify},
    };
    for (const Bad& b : cases) {
        int fd = connectRaw();
        ASSERT_EQ(send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.bytes.size()));
        char byte;
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kHxWaitLimitMs), 1) << b.what;
        // A result of 0 from recv is the end of the stream, so this shows that the broker closed
        // the link and sent nothing before.
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << b.what;  // closed
        close(fd);
    }
    // The process's own link still works.
    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->runningApplications()->count() == 0);

    // The decoder's rules, field by field.
    MacBroker::Message m;
    std::string why;
    int64_t pid = 5;
    CFRef<CFNumberRef> p(CFNumberCreate(nullptr, kCFNumberSInt64Type, &pid));
    double f = 1.5;
    CFRef<CFNumberRef> real(CFNumberCreate(nullptr, kCFNumberFloat64Type, &f));
    // Gives Decode the body without the four-byte length. When Encode returns nothing for a
    // dictionary, the property list is written directly, so that Decode itself is the one to judge
    // it.
    auto body = [](CFDictionaryRef d) {
        std::vector<uint8_t> framed = MacBroker::Encode(d);
        if (framed.empty()) {
            CFRef<CFDataRef> raw(CFPropertyListCreateData(nullptr, d, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
            return std::vector<uint8_t>(CFDataGetBytePtr(raw), CFDataGetBytePtr(raw) + CFDataGetLength(raw));
        }
        return std::vector<uint8_t>(framed.begin() + 4, framed.end());
    };
    // The accepted form comes first; the two cases after it each spoil one thing, a missing
    // executableName and a pid of 1.5, so a refusal can be put down to that one field.
    EXPECT_TRUE(MacBroker::Decode(body(MacBroker::Fields({{"op", CFSTR("register")}, {"pid", p}, {"executableName", CFSTR("x")}})), m, &why));
    EXPECT_FALSE(MacBroker::Decode(body(MacBroker::Fields({{"op", CFSTR("register")}, {"pid", p}})), m, &why));
    EXPECT_FALSE(MacBroker::Decode(body(MacBroker::Fields({{"op", CFSTR("register")}, {"pid", real}, {"executableName", CFSTR("x")}})), m, &why));
    // An unknown operation, and then an "op" that is a number instead of a string, are both
    // refused.
    EXPECT_FALSE(MacBroker::Decode(body(MacBroker::Fields({{"op", CFSTR("launch-missiles")}})), m, &why));
    EXPECT_FALSE(MacBroker::Decode(body(MacBroker::Fields({{"op", p}})), m, &why));
    // An "observe" is valid with a short name, so the 2000 characters are what is refused here.
    std::string longName(2000, 'n');
    CFRef<CFStringRef> ln(CFStringCreateWithCString(nullptr, longName.c_str(), kCFStringEncodingUTF8));
    EXPECT_FALSE(MacBroker::Decode(body(MacBroker::Fields({{"op", CFSTR("observe")}, {"name", ln}})), m, &why));
}

// Delegate for both browsing and a service's own events. Finds and removals share one list, so
// their order relative to each other can be checked; the outcome of resolving or publishing is
// kept in flags that the tests wait on.
struct CBrowserLog : NSNetServiceBrowserDelegate, NSNetServiceDelegate {
    struct Event {
        bool found;
        std::string name;
        bool more;
    };
    void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser*, NSNetService* s, BOOL more) override {
        events.push_back({true, s->name()->Text(), more});
    }
    void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser*, NSNetService* s, BOOL more) override {
        events.push_back({false, s->name()->Text(), more});
    }
    void netServiceDidResolveAddress(NSNetService* s) override {
        resolvedHost = s->hostName()->Text();
        resolvedPort = s->port();
        resolved = true;
    }
    void netService_didNotResolve(NSNetService*, NSDictionary*) override { notResolved = true; }
    void netServiceDidPublish(NSNetService*) override { published = true; }
    void netService_didNotPublish(NSNetService*, NSDictionary* error) override {
        notPublished = true;
        errorInfo = error;
    }
    std::vector<Event> events;
    std::string resolvedHost;
    NSInteger resolvedPort = 0;
    bool resolved = false, notResolved = false, published = false, notPublished = false;
    NSRef<NSDictionary> errorInfo;
};

// Covers the life of a service as other processes see it: the rename of a duplicate, the burst of
// finds, resolving, removal when the publisher dies, and a failed publication.
TEST(BrokerTest, PublishedServicesAreFoundResolvedAndGoWithTheirPublisher) {
    KeepMainLoopAlive();
    CHelper first({"publish", "_tervelaudiosrvr._tcp.", "unknow", "40001"}, "PublisherA");
    // Waiting here makes PublisherA the holder of the plain name; started together, either could
    // have got it.
    ASSERT_EQ(first.Line(), "published unknow");
    CHelper second({"publish", "_tervelaudiosrvr._tcp.", "unknow", "40002"}, "PublisherB");
    ASSERT_EQ(second.Line(), "published unknow (2)");  // a taken name is renamed

    CBrowserLog log;
    NSRef<NSNetServiceBrowser> browser = NSNew<NSNetServiceBrowser>();
    browser->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    browser->setDelegate(&log);
    browser->searchForServicesOfType_inDomain(NSSTR("_tervelaudiosrvr._tcp."), NSSTR(""));
    ASSERT_TRUE(RunMainUntil([&] { return log.events.size() >= 2; }));
    // Both services exist before the search, so they arrive as one burst in publishing order: the
    // first says more is coming, the second does not.
    EXPECT_TRUE(log.events[0].found && log.events[0].more);  // one burst
    EXPECT_TRUE(log.events[1].found && !log.events[1].more);
    EXPECT_EQ(log.events[0].name, "unknow");
    EXPECT_EQ(log.events[1].name, "unknow (2)");

    NSRef<NSNetService> target = NSNetService::initWithDomain_type_name(NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("unknow"));
    target->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    target->setDelegate(&log);
    target->resolveWithTimeout(5.0);
    ASSERT_TRUE(RunMainUntil([&] { return log.resolved; }));
    EXPECT_EQ(log.resolvedHost, "localhost");
    // 40001 is PublisherA's port, so the name led to the first service and not to the renamed one
    // at 40002.
    EXPECT_EQ(log.resolvedPort, 40001);
    ASSERT_TRUE(target->addresses());
    EXPECT_EQ(target->addresses()->count(), 1u);

    // The publisher ends: its service goes.
    first.Kill();
    first.Wait();
    // The browser hears of this without asking again: the broker withdraws the services of a
    // closed link and tells those who browse the type. The two finds plus this removal make three
    // events.
    ASSERT_TRUE(RunMainUntil([&] { return log.events.size() >= 3; }));
    EXPECT_FALSE(log.events[2].found);
    EXPECT_EQ(log.events[2].name, "unknow");
    browser->stop();

    // The test switch makes a publication fail.
    NSNetService::SetPublishFailsForTesting(true);
    NSRef<NSNetService> mine = NSNetService::initWithDomain_type_name_port(NSSTR(""), NSSTR("_tervelaudiosrvr._tcp."), NSSTR("mine"), 40003);
    mine->setDelegate(&log);
    mine->publish();
    ASSERT_TRUE(RunMainUntil([&] { return log.notPublished; }));
    EXPECT_TRUE(log.errorInfo && log.errorInfo->objectForKey(NSNetServicesErrorCode));
    NSNetService::SetPublishFailsForTesting(false);
}

// What a service's delegate heard, in order, each with the thread it heard it on.
struct CServiceLog : NSNetServiceDelegate {
    void netServiceDidPublish(NSNetService* s) override { Add("published " + s->name()->Text()); }
    void netService_didNotPublish(NSNetService*, NSDictionary*) override { Add("not-published"); }
    void netServiceDidResolveAddress(NSNetService* s) override {
        Add("resolved " + s->hostName()->Text() + " " + std::to_string(s->port()));
    }
    void netService_didNotResolve(NSNetService*, NSDictionary*) override { Add("not-resolved"); }
    void netServiceDidStop(NSNetService*) override { Add("stopped"); }
    // Must be called from the callback itself, since the thread is looked up here. Entry i of
    // onMain belongs to entry i of events.
    void Add(std::string what) {
        events.push_back(std::move(what));
        onMain.push_back(NSThread::isMainThread());
    }
    std::vector<std::string> events;
    std::vector<bool> onMain;
};

// Publishes and resolves without scheduling the service on a run loop, and checks that each answer
// still comes on the main thread, where the calls were made.
TEST(BrokerTest, AnUnscheduledServiceAnswersOnTheRunLoopThatAsked) {
    // Never scheduled: publish and resolve answer on this thread's loop run in the default mode.
    KeepMainLoopAlive();
    const auto type = NSSTR("_hxunscheduled._tcp.");
    CServiceLog publisher;
    NSRef<NSNetService> mine = NSNetService::initWithDomain_type_name_port(NSSTR(""), type, NSSTR("plain"), 40011);
    mine->setDelegate(&publisher);
    mine->publish();
    ASSERT_TRUE(RunMainUntil([&] { return !publisher.events.empty(); }));
    EXPECT_EQ(publisher.events[0], "published plain");
    EXPECT_TRUE(publisher.onMain[0]);

    struct Case {
        const char* name;
        const char* want;
    };
    // "plain" was published above with port 40011 and resolves to it. "nobody" has no entry, so
    // the broker answers "found" false and the delegate hears a failure.
    const Case cases[] = {{"plain", "resolved localhost 40011"}, {"nobody", "not-resolved"}};
    for (const Case& c : cases) {
        CServiceLog log;
        NSRef<NSNetService> target = NSNetService::initWithDomain_type_name(NSSTR(""), type, NSString::stringWithUTF8String(c.name));
        target->setDelegate(&log);
        target->resolveWithTimeout(5.0);
        ASSERT_TRUE(RunMainUntil([&] { return !log.events.empty(); })) << c.name;
        // Comparing the whole vector also fails on a second or an unexpected callback, not only on
        // a wrong first one.
        EXPECT_EQ(log.events, std::vector<std::string>{c.want}) << c.name;
        EXPECT_TRUE(log.onMain[0]) << c.name;
    }
    mine->stop();
    // Checked without running the loop in between, so the delegate must have heard of the stop
    // before stop returned.
    EXPECT_EQ(publisher.events.back(), "stopped");
}

// The counterpart for browsing: one browser that was never scheduled must report a service's
// arrival and its withdrawal on the main thread.
TEST(BrokerTest, AnUnscheduledBrowserReportsOnTheRunLoopThatSearched) {
    // Never scheduled: a browser's finds and removals come on this thread's loop run in the
    // default mode.
    KeepMainLoopAlive();
    const auto type = NSSTR("_hxunscheduledbrowse._tcp.");
    // Local to this test, with finds and removals as text in one list; onMain is filled in step
    // with it.
    struct Log : NSNetServiceBrowserDelegate {
        void netServiceBrowser_didFindService_moreComing(NSNetServiceBrowser*, NSNetService* s, BOOL) override {
            Add("found " + s->name()->Text());
        }
        void netServiceBrowser_didRemoveService_moreComing(NSNetServiceBrowser*, NSNetService* s, BOOL) override {
            Add("removed " + s->name()->Text());
        }
        void Add(std::string what) {
            events.push_back(std::move(what));
            onMain.push_back(NSThread::isMainThread());
        }
        std::vector<std::string> events;
        std::vector<bool> onMain;
    } log;
    NSRef<NSNetServiceBrowser> browser = NSNew<NSNetServiceBrowser>();
    browser->setDelegate(&log);
    browser->searchForServicesOfType_inDomain(type, NSSTR(""));

    CServiceLog publisher;
    NSRef<NSNetService> mine = NSNetService::initWithDomain_type_name_port(NSSTR(""), type, NSSTR("seen"), 40031);
    mine->setDelegate(&publisher);
    mine->publish();
    // The find is awaited before the service is stopped, so the log is expected to hold exactly
    // one find followed by one removal.
    ASSERT_TRUE(RunMainUntil([&] { return !log.events.empty(); }));
    mine->stop();
    ASSERT_TRUE(RunMainUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (std::vector<std::string>{"found seen", "removed seen"}));
    EXPECT_EQ(log.onMain, (std::vector<bool>{true, true}));
    browser->stop();
}

// Stops a service at two moments before its delegate has heard of the publication. The evidence is
// in three places: the browser sees it come and go, the stopped delegate stays silent, and the
// name is free for the next publisher.
TEST(BrokerTest, AServiceStoppedBeforeItsConfirmationGivesUpItsName) {
    // Stopped while the broker's answer is still to come, or already waiting on the service's
    // own loop: either way the name is withdrawn, the delegate hears nothing, and the next
    // publication gets the name unchanged.
    KeepMainLoopAlive();
    const auto type = NSSTR("_hxstopearly._tcp.");
    CBrowserLog seen;
    NSRef<NSNetServiceBrowser> browser = NSNew<NSNetServiceBrowser>();
    browser->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
    browser->setDelegate(&seen);
    browser->searchForServicesOfType_inDomain(type, NSSTR(""));
    NSWorkspace::sharedWorkspace()->runningApplications();  // the broker has the browser now

    // The waits in this test do not run this mode, so an answer scheduled only for it stays queued
    // until the test runs the mode itself.
    const auto later = NSSTR("hx.later");  // a mode only run on purpose
    struct Case {
        const char* name;
        bool answerQueued;
    };
    // In "early" the service is stopped right after publishing, with no loop run between; in
    // "queued" the answer has arrived and is waiting.
    const Case cases[] = {{"early", false}, {"queued", true}};
    for (const Case& c : cases) {
        // Emptied for each case, so the counts 2 and 4 and the indexes below start from zero
        // again.
        seen.events.clear();
        CServiceLog stopped;
        NSRef<NSNetService> first = NSNetService::initWithDomain_type_name_port(NSSTR(""), type, NSString::stringWithUTF8String(c.name), 40021);
        first->setDelegate(&stopped);
        if (c.answerQueued) {
            first->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), later);
            first->publish();
            // The broker announced it to the browser after answering us: the answer is on our loop.
            ASSERT_TRUE(RunMainUntil([&] { return !seen.events.empty(); })) << c.name;
            first->stop();
            CFRef<CFStringRef> mode(NSStringCreateCFString(later));
            // A time of 0 handles what is ready and returns. Without this run the silence of the
            // delegate would prove nothing, as the queued answer would never have had the chance
            // to be delivered.
            CFRunLoopRunInMode(mode, 0, false);
        } else {
            first->publish();
            first->stop();
        }
        ASSERT_TRUE(RunMainUntil([&] { return seen.events.size() >= 2; })) << c.name;
        // Even a publication stopped at once reaches the broker before its withdrawal, so the
        // browser sees both, in that order.
        EXPECT_TRUE(seen.events[0].found) << c.name;
        EXPECT_FALSE(seen.events[1].found) << c.name;
        EXPECT_EQ(seen.events[1].name, c.name);

        CServiceLog again;
        NSRef<NSNetService> second = NSNetService::initWithDomain_type_name_port(NSSTR(""), type, NSString::stringWithUTF8String(c.name), 40022);
        second->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        second->setDelegate(&again);
        second->publish();
        ASSERT_TRUE(RunMainUntil([&] { return !again.events.empty(); })) << c.name;
        // Were the first service still held by the broker, this would be renamed, for example to
        // "early (2)".
        EXPECT_EQ(again.events[0], std::string("published ") + c.name);
        second->stop();
        // Two events from the stopped service and two from this one; index 3 is the second
        // removal.
        ASSERT_TRUE(RunMainUntil([&] { return seen.events.size() >= 4; })) << c.name;  // found and removed again
        EXPECT_FALSE(seen.events[3].found) << c.name;
        // The message after the check is evaluated only when the check fails, which is when
        // events[0] exists.
        EXPECT_TRUE(stopped.events.empty()) << c.name << ": " << stopped.events[0];
    }
    browser->stop();
}

// Collects the objects of "died:" notifications as bare pointers. They are only compared for
// identity and are not kept alive by this log.
class CDeathLog : public NSObject {
    NS_CLASS(CDeathLog, NSObject)
public:
    void died(NSNotification* n) { m_died.push_back(n->object()); }
    std::vector<NSObject*> m_died;
};

const NSMethod kDeathMethods[] = {NSMethodRow<&CDeathLog::died>("died:")};

}  // namespace

NS_DEFINE_CLASS_METHODS(CDeathLog, NSObject, "LaunchdTest_CDeathLog", kDeathMethods)

namespace {

// Calls an object in another process through its registered name: arguments and results of several
// kinds, calls that must fail, the death of the process that offers it, and a peer that never
// answers.
TEST(BrokerTest, DistributedObjectsAcrossProcesses) {
    KeepMainLoopAlive();
    CHelper vendor({"vend", "tervelaudioTest App"}, "Vendor");
    // The name must be registered before the second helper tries it, or which of them is refused
    // would be open.
    ASSERT_EQ(vendor.Line(), "vended");
    CHelper second({"vend", "tervelaudioTest App"}, "Second");
    EXPECT_EQ(second.Line(), "taken");  // a second registerName of the name fails
    EXPECT_EQ(second.Wait(), 1);

    // A name that nobody registered gives no proxy, so a lookup can be tested for null.
    EXPECT_FALSE(NSConnection::rootProxyForConnectionWithRegisteredName_host(NSSTR("tervelaudioNobody"), nullptr));
    NSRef<NSDistantObject> proxy =
        NSConnection::rootProxyForConnectionWithRegisteredName_host(NSSTR("tervelaudioTest App"), nullptr);
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(proxy->connectionForProxy());

    NSValueSlot r;
    ASSERT_TRUE(proxy->Send("isAlive", {}, &r));
    EXPECT_EQ(r.kind, NSValueKind::Bool);
    EXPECT_TRUE(r.b);
    // 5 << 32 is 21474836480, too large for 32 bits, and its low half is zero. The expected 98
    // equals 93 + 5, so the upper half has to survive the trip.
    NSValueSlot longArgs[] = {NSArg(int32_t(93)), NSArg(int64_t(5) << 32)};
    ASSERT_TRUE(proxy->Send("SetSetting:withLongValue:", longArgs, &r));
    EXPECT_EQ(r.i32, 98);
    NSValueSlot floatArgs[] = {NSArg(int32_t(92)), NSArg(0.5f)};
    ASSERT_TRUE(proxy->Send("SetSetting:withFloatValue:", floatArgs, &r));
    EXPECT_EQ(r.i32, 592);
    NSValueSlot boolArgs[] = {NSArg(int32_t(7)), NSArg(false)};
    ASSERT_TRUE(proxy->Send("SetSetting:withBoolValue:", boolArgs, &r));
    EXPECT_EQ(r.i32, -7);

    NSRef<NSArray> ids = NSArray::arrayWithObjects({NSNumber::numberWithInt(1), NSNumber::numberWithInt(2), NSNumber::numberWithInt(3)});
    NSValueSlot arrayArg[] = {NSArg(static_cast<NSObject*>(ids.get()))};
    // An object result comes back through this separate reference, which keeps it alive after the
    // call; plain values come back in r.
    NSRef<NSObject> levels;
    ASSERT_TRUE(proxy->Send("getVuMeterArray:", arrayArg, &r, &levels));
    auto* got = NSDynamicCast<NSArray>(levels.get());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->count(), 3u);
    EXPECT_FLOAT_EQ(static_cast<NSNumber*>(got->objectAtIndex(2))->floatValue(), -3.0f);

    float energy = 0;
    // The address is of a variable in this process. The other process cannot write to it, so the
    // value has to travel back with the reply and be stored here, as the check of -8.5 shows.
    NSValueSlot outArgs[] = {NSArg(int32_t(2)), NSArg(&energy)};
    ASSERT_TRUE(proxy->Send("getVuMeterChannel:energy:", outArgs, &r));
    EXPECT_FLOAT_EQ(energy, -8.5f);
    const char base[] = "3Dbase";
    // The array is 7 bytes long with its closing zero; the run states 6, so only the characters
    // are sent, and the answer gives that count back.
    NSValueSlot bytesArg[] = {NSArg(NSByteRun{base, 6})};
    ASSERT_TRUE(proxy->Send("Load3DBase:", bytesArg, &r));
    EXPECT_EQ(r.i32, 6);

    // Unknown selectors and arguments of the wrong kind or number are failed calls.
    EXPECT_FALSE(proxy->Send("launchMissiles", {}, &r));
    // 0.5 without the f is a double. The same call with 0.5f succeeded above, so kinds must match
    // and are not converted.
    NSValueSlot wrongKind[] = {NSArg(int32_t(92)), NSArg(0.5)};
    EXPECT_FALSE(proxy->Send("SetSetting:withFloatValue:", wrongKind, &r));
    // Only the first of the two arguments is passed.
    EXPECT_FALSE(proxy->Send("SetSetting:withFloatValue:", std::span(floatArgs, 1), &r));
    ASSERT_TRUE(proxy->Send("isAlive", {}, &r));  // and the connection lives on

    // Killing the vending process: the next call fails and the death is announced.
    NSRef<CDeathLog> deaths = NSNew<CDeathLog>();
    // Registered before the kill, so the notification cannot be missed.
    NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(deaths, "died:", NSConnectionDidDieNotification, nullptr);
    vendor.Kill();
    vendor.Wait();
    // The outcome is not checked here; if the wait runs out, the check for exactly one recorded
    // death below fails.
    RunMainUntil([&] { return !deaths->m_died.empty(); });
    EXPECT_FALSE(proxy->Send("isAlive", {}, &r));
    ASSERT_EQ(deaths->m_died.size(), 1u);
    // The notification's object is the very connection the proxy uses, which lets a program with
    // several connections tell which one ended.
    EXPECT_EQ(deaths->m_died[0], proxy->connectionForProxy());
    NSNotificationCenter::defaultCenter()->removeObserver(deaths);
    // Its name went with it.
    EXPECT_FALSE(NSConnection::rootProxyForConnectionWithRegisteredName_host(NSSTR("tervelaudioTest App"), nullptr));

    // A peer that never answers: the call fails after the reply time-out.
    CHelper hung({"vend", "tervelaudioHang"}, "Hung");
    ASSERT_EQ(hung.Line(), "vended");
    // Naming "localhost" as the host finds the vendor just as null did above.
    NSRef<NSDistantObject> slow = NSConnection::rootProxyForConnectionWithRegisteredName_host(NSSTR("tervelaudioHang"), NSSTR("localhost"));
    ASSERT_TRUE(slow);
    // A short limit keeps the test quick; the call below blocks until it has passed.
    slow->connectionForProxy()->setReplyTimeout(0.2);
    EXPECT_FALSE(slow->Send("Hang", {}, &r));
}

// Runs both sides in helper processes, so this process only reads their output. The first half has
// a server and a client that find each other by service type, the second a caller whose vendor is
// killed.
TEST(BrokerTest, BonjourTransportAcrossProcessesAndADeadVendorSeenByItsCaller) {
    // One publishes and serves over TCP on a port the system chose; another browses, resolves,
    // connects to 127.0.0.1 and exchanges a framed keyed archive with it.
    CHelper server({"serve", "_tervelaudiosrvr._tcp.", "unknow"}, "Server");
    // The client starts after the service is announced, so its search finds it at once.
    ASSERT_EQ(server.Line(), "published unknow");
    CHelper client({"connect", "_tervelaudiosrvr._tcp."}, "Client");
    std::string resolved = client.Line();
    // rfind with position 0 tests for a prefix. The port after it differs from run to run, as the
    // system chooses it.
    EXPECT_EQ(resolved.rfind("resolved localhost ", 0), 0u) << resolved;
    EXPECT_EQ(client.Line(), "reply { Command=q:1 SettingId=q:93 }");
    EXPECT_EQ(client.Wait(), 0);
    // The server printed this before the client finished; it waits in the pipe until it is read
    // here.
    EXPECT_EQ(server.Line(), "received { Command=q:0 SettingId=q:93 Value=f:0.5 }");

    // A caller in a third process sees the vendor's death and its termination.
    CHelper vendor({"vend", "tervelaudioTest App"}, "Vendor");
    ASSERT_EQ(vendor.Line(), "vended");
    CHelper caller({"call", "tervelaudioTest App", "Vendor"}, "Caller");
    // The caller has to be connected and working before the vendor is killed, or it would have no
    // death to see.
    EXPECT_EQ(caller.Line(), "alive 1");
    EXPECT_EQ(caller.Line(), "float 592");
    vendor.Kill();
    vendor.Wait();
    std::vector<std::string> lines;
    // Reads until the caller closes its output on exit, or until a line takes longer than the
    // time-out.
    for (std::string line = caller.Line(); !line.empty(); line = caller.Line()) {
        lines.push_back(line);
    }
    // Searched for, not compared in order: the dead connection and the termination reach the
    // caller by different ways, and either may be printed first.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dead connection"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "terminated Vendor"), lines.end());
    EXPECT_EQ(caller.Wait(), 0);
}

}  // namespace
