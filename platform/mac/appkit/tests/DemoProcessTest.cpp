// The demo program as a second process: driven through its test channel, then ended by the
// broker's quit request, which runs its applicationWillTerminate:.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gfx/ImageFile.h"
#include "platform/mac/corefoundation/tests/RunLoopWait.h"
#include "platform/mac/launchd/SessionBroker.h"

namespace {

// The session broker of this test program, started before any test (a process registers once).
class DemoBrokerEnvironment : public ::testing::Environment {
public:
    // The order matters: the socket path goes into the environment and the broker listens and runs
    // before this process registers. Processes forked later inherit HX_MAC_BROKER, so the demo
    // gets the same socket path.
    void SetUp() override {
        char tmpl[] = "/tmp/hx-appkit-broker-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        std::string socket = m_dir + "/launchd.sock";
        setenv("HX_MAC_BROKER", socket.c_str(), 1);
        ASSERT_TRUE(m_broker.Listen(socket));
        m_thread = std::thread([this] { m_broker.Run(); });
        NSRunningApplication::RegisterWithBroker();
    }
    void TearDown() override {
        // Stop has to come before join, which blocks until Run returns on the broker thread.
        m_broker.Stop();
        m_thread.join();
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

private:
    std::string m_dir;
    MacLaunchd::CSessionBroker m_broker;
    std::thread m_thread;
};
// Registration happens during static initialisation, ahead of any test; gtest takes ownership of
// the object and deletes it.
const auto* const g_demoBroker = ::testing::AddGlobalTestEnvironment(new DemoBrokerEnvironment);

// Owns the child process and the read end of a pipe that carries its standard output.
class DemoProcess {
public:
    explicit DemoProcess(const std::string& root) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // The child's standard output becomes the pipe; the two original descriptors are then
            // surplus.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("HX_MAC_ROOT", root.c_str(), 1);
            setenv("HX_MAC_TEST_CHANNEL", "/private/tmp/demo.sock", 1);
            setenv("HX_MAC_HEADLESS", "1", 1);
            setenv("HX_MAC_APP_NAME", "Demo", 1);
            execl(HX_APPKIT_DEMO, HX_APPKIT_DEMO, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent; Line then returns "" and Wait 127.
            _exit(127);
        }
        // While the parent held a write end, read would never report end of file after the child
        // exits.
        close(fds[1]);
        m_out = fds[0];
    }
    ~DemoProcess() {
        // The pid check matters because kill(-1) signals every process it may reach, and a reaped
        // pid may already belong to another process.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }
    // Returns one line without its newline and keeps the rest: after reading "launched\nterm" it
    // returns "launched" and leaves "term" in m_buf. A timeout, end of file or read error gives
    // "", as does a blank line. The timeout restarts with each poll, so it does not bound the
    // whole call.
    std::string Line(int timeoutMs = kHxWaitLimitMs) {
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
            m_buf.append(buf, size_t(n));
        }
    }
    // Blocks without a timeout; returns the exit code, or -1 when a signal ended the child.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buf;
    bool m_reaped = false;
};

// One request over the channel and its reply ("" when the link fails).
std::string Ask(int fd, const std::string& msg) {
    // The header is the length in two bytes, low byte first, then two zeros: "state toggle" has 12
    // characters and starts 0c 00 00 00. A length above 65535 does not fit.
    std::string frame = {char(msg.size() & 0xff), char(msg.size() >> 8), 0, 0};
    frame += msg;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test program.
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) {
        return "";
    }
    std::string got;
    // Reads until header and body are complete: the reply "ok" needs 4 + 2 = 6 bytes. The size
    // check guards the indexing, and the uint8_t casts keep length bytes of 0x80 and above from
    // turning negative.
    while (got.size() < 4 || got.size() < 4 + (uint8_t(got[0]) | size_t(uint8_t(got[1])) << 8)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kHxWaitLimitMs) <= 0) {
            return "";
        }
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return "";
        }
        got.append(buf, size_t(n));
    }
    return got.substr(4);
}

TEST(DemoProcessTest, DrivenThroughTheChannelAndQuitThroughTheBroker) {
    char tmpl[] = "/tmp/hx-appkit-demo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    ASSERT_EQ(mkdir((root + "/private").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/private/tmp").c_str(), 0755), 0);
    {
        DemoProcess demo(root);
        // The connect below is tried once, so the demo must be listening by the time this line
        // arrives.
        ASSERT_EQ(demo.Line(), "launched");
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string host = root + "/private/tmp/demo.sock";
        // The zeroed addr supplies the terminator; the path is 26 + 22 = 48 characters, which fits
        // sun_path.
        std::memcpy(addr.sun_path, host.c_str(), host.size());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

        // rfind with position 0 is a prefix test, so the reply may carry more fields.
        EXPECT_EQ(Ask(fd, "state toggle").rfind("ok value=0 enabled=1", 0), 0u);
        EXPECT_EQ(Ask(fd, "mouse main down 40 240"), "ok");
        EXPECT_EQ(Ask(fd, "mouse main up 40 240"), "ok");
        EXPECT_EQ(Ask(fd, "state toggle").rfind("ok value=1", 0), 0u);
        EXPECT_EQ(Ask(fd, "state nothing").rfind("error", 0), 0u);
        EXPECT_EQ(Ask(fd, "screenshot main /private/tmp/demo.png"), "ok");
        // The demo was given the path without the root; on the host the file lies below it.
        hx::gfx::DecodedImage shot = hx::gfx::LoadImageFile(root + "/private/tmp/demo.png");
        ASSERT_EQ(shot.status, hx::gfx::ImageStatus::Ok);
        EXPECT_EQ(shot.surface->Width(), 400);
        // The button shows its "on" image after the click.
        EXPECT_EQ(shot.surface->Pixel(40, 300 - 1 - 230) & 0xffffffu, 0x00ff00u);
        // A frame that claims more than the channel takes ends the link, not the program.
        std::string huge = {char(0xff), char(0xff), 0, 0};
        send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
        close(fd);

        // The broker's quit request: applicationWillTerminate:, then a normal exit.
        NSRunningApplication* app = nullptr;
        // Declared outside the lambda so that the array outlives it: app is a raw pointer to one
        // of its elements.
        NSRef<NSArray> apps;
        // The list is fetched anew on each try, until it has an entry with the child's pid.
        ASSERT_TRUE(HxRunLoopUntil([&] {
            apps = NSWorkspace::sharedWorkspace()->runningApplications();
            for (const auto& o : *apps) {
                auto* a = NSDynamicCast<NSRunningApplication>(o.get());
                if (a && a->processIdentifier() == demo.Pid()) {
                    app = const_cast<NSRunningApplication*>(a);
                }
            }
            return app != nullptr;
        }));
        EXPECT_TRUE(app->terminate());
        EXPECT_EQ(demo.Line(), "terminating");
        // An exit code of 0 tells a normal exit from death by signal, which would give -1.
        EXPECT_EQ(demo.Wait(), 0);
    }
    (void)std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
