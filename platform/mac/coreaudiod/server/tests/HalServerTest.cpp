// The sound server as its own process with client processes, in step mode: every IO cycle is
// asked for by the test and waits for every client, so no result depends on the machine's speed.
#include "platform/mac/coreaudiod/HalWire.h"
#include "platform/mac/coreaudiod/server/HalWav.h"
#include "platform/mac/coreaudiod/usb/HalUsbAudioDriver.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace CoreAudioServer;

namespace {

// The name under which the server lists the "uac1-generic" headset that Start plugs.
constexpr const char* kHeadset = "HX Generic Headset";

// A child process with its standard input and output on pipes.
class CChild {
public:
    // Both pipes are close-on-exec, and dup2 clears that flag on the copies at 0 and 1, so the
    // program inherits just its own two ends. Without it, a child started later would hold an
    // earlier child's pipes open and their end of file would not arrive. If a pipe cannot be made,
    // no process is started and each question is answered with "eof".
    CChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // putenv keeps the pointer it is given; the strings live on in the child's copy of
            // memory until execv replaces it.
            for (const std::string& pair : environment)
                ::putenv(const_cast<char*>(pair.c_str()));
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = ::fdopen(out[0], "r");
    }
    ~CChild() { Finish(); }

    // Blocks until the child has printed a line and strips its line end. A child that has ended,
    // or was not started, gives "eof", which matches none of the answers the tests expect.
    std::string Line() {
        char buffer[4096];
        if (m_out == nullptr || std::fgets(buffer, sizeof(buffer), m_out) == nullptr)
            return "eof";
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    // One command goes out and one line comes back. When this returns the child has handled the
    // command, which is what lets a test order the steps of several processes.
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(m_in, line.data(), line.size()) != ssize_t(line.size()))
            return "eof";
        return Line();
    }
    // Tells the child to quit, closes its input and waits for it to exit. The wait has no time
    // limit, and coreaudiod does not read its input, so a server must first get "down" on its
    // socket. The result is kept: a second call, such as the destructor's, returns it without
    // waiting again.
    int Finish() {
        if (m_pid <= 0)
            return m_status;
        if (m_in >= 0) {
            [[maybe_unused]] const ssize_t wrote = ::write(m_in, "quit\n", 5);
            ::close(m_in);
            m_in = -1;
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (m_out)
            std::fclose(m_out);
        m_out = nullptr;
        // A child ended by a signal is told apart from a normal exit as in a shell: signal 9 gives
        // 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    int m_status = -1;
};

// The sample expected at frame t of channel c: a ramp of period 200 from -100/256 to 99/256, which
// channel 1 runs through twice as fast, so swapped channels show up. For t = 150 and c = 1, 300 %
// 200 = 100 gives 0. The sum of two stays within -200/256 and 198/256, so mixing two processes
// does not clip. It has to agree with what the client program plays.
float Signal(uint64_t t, uint32_t c) {
    return float(int64_t((t * (c + 1)) % 200) - 100) / 256.0f;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The value after a key word of a stats line.
std::string After(const std::string& line, const std::string& key) {
    // A key that is missing, or is the last word, gives an empty string, so the comparison in the
    // test fails instead of reading past the words.
    const std::vector<std::string> words = Words(line);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == key)
            return words[i + 1];
    }
    return {};
}

// Gives each test a directory of its own with the socket, the clock page and the files it records,
// so tests do not meet each other's server. Start comes before Client or Control, since both need
// the socket to be served.
struct ServerFixture : ::testing::Test {
    std::string root;
    std::string socket;
    std::string page;
    std::unique_ptr<CChild> server;

    void SetUp() override {
        // A child that ended early shows as a failed answer, not as a signal to the test.
        ::signal(SIGPIPE, SIG_IGN);
        // mkdtemp writes the directory's name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/hx-coreaudiod-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        socket = root + "/coreaudiod.sock";
        page = root + "/clock";
    }
    void Start(std::vector<std::string> extra = {}, std::vector<std::string> environment = {}) {
        std::vector<std::string> argv{HX_COREAUDIOD, "--socket", socket,      "--clock-page",
                                      page,          "--step",   "--headset", "uac1-generic"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = std::make_unique<CChild>(argv, environment);
        // The server prints this line after it has bound its socket and, unless told otherwise,
        // loaded its plug-ins, so clients can connect as soon as Start returns.
        ASSERT_EQ(server->Line().rfind("coreaudiod: ready", 0), 0u);
    }
    std::unique_ptr<CChild> Client(std::vector<std::string> environment = {}) {
        // Points the client at this test's server and clock page; the vector is a copy, so the
        // caller's list stays as it was.
        environment.push_back("HX_MAC_AUDIO_SERVER=" + socket);
        environment.push_back("HX_MAC_CLOCK_PAGE=" + page);
        auto client =
            std::make_unique<CChild>(std::vector<std::string>{HX_MAC_AUDIO_CLIENT}, environment);
        EXPECT_EQ(client->Line(), "ready");
        return client;
    }
    std::string Control(const std::string& command) { return HalControl(socket, command); }
    void TearDown() override {
        if (server) {
            // Ends the server's Run; without it the wait in Finish would not return. The directory
            // is removed once the process is gone.
            Control("down");
            EXPECT_EQ(server->Finish(), 0);
        }
        const std::string cleanup = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cleanup.c_str()), 0);
    }
    // The headset's recorded sink, as integers.
    std::vector<int32_t> Sink(const std::string& path, uint32_t* channels) {
        HalWavData data;
        std::string why;
        EXPECT_TRUE(HalReadWav(path, &data, &why)) << why;
        *channels = data.channels;
        std::vector<int32_t> samples;
        // The reader divided each 16-bit sample by 32768, so multiplying and rounding gives the
        // stored integer back exactly.
        for (float s : data.samples)
            samples.push_back(int32_t(std::lround(double(s) * 32768.0)));
        return samples;
    }
    // Returns the object's number as text, from an answer such as "ok 42". A failed search is
    // reported here, and "0" is returned so that the test can go on to its other checks.
    std::string Find(CChild& client, const std::string& name) {
        const std::string answer = client.Ask("find " + name);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        return answer.size() > 3 ? answer.substr(3) : "0";
    }
};

}  // namespace

TEST_F(ServerFixture, AnIOProcGetsZeroedOutputAndTheMicrophoneAndTwoProcessesAreSummedAtTheSink) {
    Start();
    // A 16-bit mono microphone file of known samples.
    const std::string mic = root + "/mic.wav";
    {
        CHalWavWriter writer;
        ASSERT_TRUE(writer.Open(mic, 1, 48000, 16));
        std::vector<int32_t> samples;
        // Distinct values at the start, so a shifted or repeated sample is noticed: -1000, -963,
        // -926, -889 and so on.
        for (int i = 0; i < 480; ++i)
            samples.push_back((i * 37) % 2000 - 1000);
        writer.AppendIntegers(samples.data(), samples.size());
    }
    ASSERT_EQ(Control("mic " + mic), "ok");
    const std::string sink = root + "/sink.wav";
    ASSERT_EQ(Control("record " + sink), "ok");

    auto first = Client();
    const std::string headset = Find(*first, kHeadset);
    ASSERT_EQ(first->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(Control("step 2"), "ok 2");
    const std::string stats = first->Ask("stats");
    EXPECT_EQ(After(stats, "calls"), "2");
    EXPECT_EQ(After(stats, "zeroed"), "1");    // every output buffer arrived zeroed
    EXPECT_EQ(After(stats, "frames"), "512");  // 'fsiz' by default
    // The first word is "input" itself, so sample i is at i + 1.
    const std::vector<std::string> words = Words(stats.substr(stats.find("input")));
    ASSERT_GE(words.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(std::stod(words[size_t(i + 1)]), double((i * 37) % 2000 - 1000) / 32768.0,
                    1e-6);

    // A second process joins: the server sums the two.
    auto second = Client();
    ASSERT_EQ(second->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(Control("step 2"), "ok 2");
    EXPECT_EQ(first->Ask("stop").rfind("ok 0", 0), 0u);
    EXPECT_EQ(second->Ask("stop").rfind("ok 0", 0), 0u);
    EXPECT_EQ(After(first->Ask("stats"), "calls"), "4");
    EXPECT_EQ(After(second->Ask("stats"), "calls"), "2");

    uint32_t channels = 0;
    const std::vector<int32_t> samples = Sink(sink, &channels);
    ASSERT_EQ(channels, 2u);
    // Two cycles with one process and two with both, each of 512 frames in two channels: 4096
    // samples.
    ASSERT_EQ(samples.size(), size_t(4 * 512 * 2));
    for (uint32_t f = 0; f < 4 * 512; ++f) {
        for (uint32_t c = 0; c < 2; ++c) {
            // The second process joins at frame 1024 and yet the expected sum is exactly twice the
            // signal. So its samples must follow the device's time and not its own count of calls:
            // at frame 1024 channel 0 is (24 - 100) / 256, where a start from zero would give -100
            // / 256.
            const float value = f < 1024 ? Signal(f, c) : 2 * Signal(f, c);
            // Uses the driver's own conversion, so the comparison is exact and needs no tolerance
            // for rounding.
            ASSERT_EQ(samples[size_t(f) * 2 + c], CHalUsbAudioDriver::ToInteger(value, 16))
                << "frame " << f << " channel " << c;
        }
    }
}

TEST_F(ServerFixture, VolumeSetInOneProcessReachesTheFeatureUnitAndTheListenersOfAnother) {
    Start();
    auto listener = Client();
    auto setter = Client();
    const std::string headset = Find(*listener, kHeadset);
    ASSERT_EQ(listener->Ask("listen " + headset), "ok");
    ASSERT_EQ(setter->Ask("volume " + headset + " 0.5"), "ok");
    EXPECT_EQ(After(listener->Ask("heard"), "volume"), "1");

    // A second headset of the same family, started here in the test's process, supplies the volume
    // range. The expected value thus follows the family's descriptors and does not come from the
    // server under test.
    auto model = HxUsb::MakeHeadset("uac1-generic");
    CHalUsbAudioDriver driver(model);
    HalDeviceConfig config;
    ASSERT_TRUE(driver.Start(&config));
    EXPECT_EQ(Control("control " + headset + " out 0 volm"),
              "ok " + std::to_string(
                          HalScalarToDb256(0.5f, config.output.minDb256, config.output.maxDb256)));
    // Out of range, or a size that is not the property's, changes nothing.
    EXPECT_NE(setter->Ask("volume " + headset + " 1.5"), "ok");
    EXPECT_EQ(After(listener->Ask("heard"), "volume"), "1");
}

TEST_F(ServerFixture, UnplugStopsTheIOProcFiresDeviceListenersAndReplugGivesANewDevice) {
    Start();
    auto player = Client();
    auto other = Client();
    const std::string headset = Find(*player, kHeadset);
    ASSERT_EQ(player->Ask("listen 0"), "ok");
    ASSERT_EQ(other->Ask("listen 0"), "ok");
    ASSERT_EQ(player->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(Control("step 1"), "ok 1");
    ASSERT_EQ(Control("unplug"), "ok");
    // The step still counts its two cycles with the headset gone; the call count that stays at 1
    // shows that the IOProc was not run in them.
    ASSERT_EQ(Control("step 2"), "ok 2");  // nothing runs on the old device
    EXPECT_EQ(After(player->Ask("stats"), "calls"), "1");
    EXPECT_EQ(After(player->Ask("heard"), "devices"), "1");
    EXPECT_EQ(After(other->Ask("heard"), "devices"), "1");
    EXPECT_EQ(player->Ask("get " + headset + " fsiz"),
              "error " + std::to_string(kAudioHardwareBadObjectError));
    // The client's command succeeds; the number after "ok" is the status that stopping the IOProc
    // returned, here that the device is gone.
    EXPECT_EQ(player->Ask("stop"), "ok " + std::to_string(kAudioHardwareBadDeviceError));

    const std::vector<std::string> plugged = Words(Control("plug uac1-generic"));
    ASSERT_EQ(plugged.size(), 3u);
    // The replugged headset gets a new number, so a client holding the old one cannot reach the
    // new device by mistake.
    EXPECT_NE(plugged[1], headset);
    EXPECT_EQ(Find(*player, kHeadset), plugged[1]);
    // One change for the unplug and one for the plug.
    EXPECT_EQ(After(other->Ask("heard"), "devices"), "2");
    ASSERT_EQ(player->Ask("start " + plugged[1] + " ioproc"), "ok");
    ASSERT_EQ(Control("step 1"), "ok 1");
    // The count goes on across starts: one call before the unplug and one on the new device.
    EXPECT_EQ(After(player->Ask("stats"), "calls"), "2");
    EXPECT_EQ(player->Ask("stop"), "ok 0");
    // Both end cleanly (the sanitized build reports leaks as a failed exit).
    EXPECT_EQ(player->Finish(), 0);
    EXPECT_EQ(other->Finish(), 0);
}

// A tool's link whose hello and "unplug" come in one read while a cycle of the headset waits for
// a process: the command waits until the cycle is over (taking the device from under the cycle
// ended the server), then unplugs it.
TEST_F(ServerFixture, AnUnplugThatComesWithItsHelloDuringACycleWaitsForTheCycle) {
    // A bound of ten minutes, so that during the test the cycle ends by the client's release and
    // not by running out of time.
    Start({"--lockstep-bound", "600000"});
    auto hung = Client();
    const std::string headset = Find(*hung, kHeadset);
    ASSERT_EQ(hung->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(hung->Ask("stall"), "ok");
    // A plain socket, so that the test decides when the hello goes out and what follows it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below also takes the terminating zero.
    ASSERT_LT(socket.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    // Connected before the step's own link, so accepted before the cycle starts.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::string stepped;
    // The control command answers when its cycle is over, and that cycle is held up by the client,
    // so it needs a thread of its own.
    std::thread step([&] { stepped = Control("step 1"); });
    // Makes certain the cycle has begun before the unplug is sent; otherwise the unplug could be
    // handled first and the test would prove nothing.
    ASSERT_EQ(hung->Ask("stalled"), "ok");  // the server waits in the cycle
    const HalHello hello{uint32_t(EHalRole::Control), uint32_t(::getpid()), 0, 0};
    std::vector<uint8_t> bytes = HalFrameOf(EHalWire::Hello, hello);
    const std::string command = "unplug " + headset;
    const std::vector<uint8_t> frame =
        HalFrame(EHalWire::Control, command.data(), uint32_t(command.size()));
    // Hello and command go out in a single send, so the server can find the command already in its
    // buffer when it has dealt with the hello.
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));

    // The release has to come before the reply is read: the unplug is answered after the cycle, so
    // reading first would wait for a cycle that waits for this test.
    ASSERT_EQ(hung->Ask("release"), "ok");
    step.join();
    EXPECT_EQ(stepped, "ok 1");
    EHalWire type{};
    std::vector<uint8_t> body;
    ASSERT_TRUE(HalReceive(fd, &type, &body));
    EXPECT_EQ(type, EHalWire::ControlReply);
    EXPECT_EQ(std::string(body.begin(), body.end()), "ok");
    ::close(fd);
    // The server serves on, without the headset.
    EXPECT_EQ(Control("step 1"), "ok 1");
    EXPECT_EQ(Control("devices").find(kHeadset), std::string::npos);
    // The later step added no call, since the headset was gone by then.
    EXPECT_EQ(After(hung->Ask("stats"), "calls"), "1");
    EXPECT_EQ(hung->Ask("stop"), "ok " + std::to_string(kAudioHardwareBadDeviceError));
    EXPECT_EQ(hung->Finish(), 0);
}

// The volume a headset had comes back with it when it is plugged again.
TEST_F(ServerFixture, AReplugKeepsTheVolume) {
    Start();
    auto client = Client();
    const std::string headset = Find(*client, kHeadset);
    ASSERT_EQ(client->Ask("volume " + headset + " 0.5"), "ok");
    // Keeps the answer as text and compares it after the replug, so the test does not depend on
    // how 0.5 maps to the headset's range. The second reading uses the new device's number.
    const std::string half = Control("control " + headset + " out 0 volm");
    ASSERT_EQ(Control("unplug"), "ok");
    const std::vector<std::string> plugged = Words(Control("plug uac1-generic"));
    ASSERT_EQ(plugged.size(), 3u);
    EXPECT_EQ(Control("control " + plugged[1] + " out 0 volm"), half);
    EXPECT_EQ(client->Finish(), 0);
}

TEST_F(ServerFixture, LegacyBlockAndDeviceStartsAndAStreamSwitchedOff) {
    Start();
    ASSERT_EQ(Control("test-device 2 2 1 1 44100 HX Test Device").rfind("ok ", 0), 0u);
    // Each row is one way of starting, the device it runs on and the calls expected. A row of 0
    // calls still steps two cycles, so a start that gives the server nothing to call must not hold
    // up the step.
    struct Case {
        const char* mode;
        const char* device;
        uint32_t calls;  // after two cycles
    };
    // An IOProc, or a block on its queue, that stops itself is called once.
    for (const Case& c : {Case{"legacy", kHeadset, 2}, Case{"block", kHeadset, 2},
                          Case{"null", kHeadset, 0}, Case{"ioproc", "HX Test Device", 2},
                          Case{"selfstop", kHeadset, 1}, Case{"blockstop", kHeadset, 1}}) {
        SCOPED_TRACE(c.mode);
        // A new process for each row starts its counters at zero, and it is finished at the end of
        // the row so that it takes no part in the next row's cycles.
        auto client = Client();
        const std::string device = Find(*client, c.device);
        ASSERT_EQ(client->Ask("start " + device + " " + c.mode), "ok");
        if (std::string(c.device) == "HX Test Device") {
            // Switches off the stream at index 1, the second one. Both calls must then find no
            // buffer for it, hence the 2 expected of "null" below.
            ASSERT_EQ(client->Ask("suse " + device + " 1 0"), "ok");
        }
        ASSERT_EQ(Control("step 2"), "ok 2");
        const std::string stats = client->Ask("stats");
        EXPECT_EQ(After(stats, "calls"), std::to_string(c.calls));
        // Checked in every mode, so it has to be 1 for those without a block as well.
        EXPECT_EQ(After(stats, "queue"), "1");  // the block ran on its dispatch queue
        if (std::string(c.device) == "HX Test Device") {
            EXPECT_EQ(After(stats, "null"), "2");  // the second stream carried no buffer
        }
        EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
        EXPECT_EQ(client->Finish(), 0);
    }
}

// The buffer an IOProc fills in the call that stops its own device is played; nothing after it.
TEST_F(ServerFixture, TheBufferOfAnIOProcThatStopsItselfIsPlayed) {
    Start();
    const std::string sink = root + "/sink.wav";
    ASSERT_EQ(Control("record " + sink), "ok");
    auto client = Client();
    const std::string headset = Find(*client, kHeadset);
    ASSERT_EQ(client->Ask("start " + headset + " selfstop"), "ok");
    ASSERT_EQ(Control("step 1"), "ok 1");
    EXPECT_EQ(After(client->Ask("stats"), "calls"), "1");
    EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
    EXPECT_EQ(client->Finish(), 0);
    uint32_t channels = 0;
    const std::vector<int32_t> samples = Sink(sink, &channels);
    ASSERT_EQ(channels, 2u);
    // Exactly one cycle, 512 frames of two channels: the stop made inside the call neither drops
    // nor shortens that buffer.
    ASSERT_EQ(samples.size(), size_t(512 * 2));
    for (uint32_t f = 0; f < 512; ++f)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(samples[size_t(f) * 2 + c], CHalUsbAudioDriver::ToInteger(Signal(f, c), 16))
                << "frame " << f << " channel " << c;
}

TEST_F(ServerFixture, AnAudioQueuePlaysThroughTheDefaultOutput) {
    Start();
    const std::string sink = root + "/queue.wav";
    ASSERT_EQ(Control("record " + sink), "ok");
    auto client = Client();
    // Device 0 stands for no particular device, so the queue plays to the default output. The
    // samples turn up in the headset's recording, which shows that the plugged headset is that
    // default.
    ASSERT_EQ(client->Ask("start 0 queue"), "ok");
    ASSERT_EQ(Control("step 4"), "ok 4");
    EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
    uint32_t channels = 0;
    const std::vector<int32_t> samples = Sink(sink, &channels);
    // The recording holds the signal from frame 0 through all four cycles, so the queue must have
    // a buffer ready for the first cycle and leave no gap between buffers.
    ASSERT_EQ(samples.size(), size_t(4 * 512 * 2));
    // The signal is a multiple of 1/256, so times 32768 it is a whole number and the cast loses
    // nothing: frame 1 of channel 0 is -99/256, or -12672.
    for (uint32_t f = 0; f < 4 * 512; ++f)
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(samples[size_t(f) * 2 + c], int32_t(Signal(f, c) * 32768.0f)) << f;
}

TEST_F(ServerFixture, TheSamePlayTwiceGivesTheSameSink) {
    Start();
    std::vector<std::vector<int32_t>> runs;
    for (int run = 0; run < 2; ++run) {
        const std::string sink = root + "/run" + std::to_string(run) + ".wav";
        // Each run records to its own file and has its own client, while the server stays the
        // same. Equal files therefore show that nothing of the first run, such as a position or
        // leftover samples, reaches the second.
        ASSERT_EQ(Control("record " + sink), "ok");
        auto client = Client();
        ASSERT_EQ(client->Ask("start " + Find(*client, kHeadset) + " queue"), "ok");
        ASSERT_EQ(Control("step 3"), "ok 3");
        EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
        uint32_t channels = 0;
        runs.push_back(Sink(sink, &channels));
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(ServerFixture, TheHalPlugInIsLoadedInAClientAndInTheServer) {
    // The bundle has to be in place before Start, because the server loads the plug-ins of its
    // root while it starts.
    const std::string bundle = root + "/Library/Audio/Plug-Ins/HAL/Test.plugin/Contents";
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/MacOS'").c_str()), 0);
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>com.example.haltest</string>\n"
           "<key>CFBundleExecutable</key><string>Test</string>\n"
           "<key>CFPlugInFactories</key><dict><key>0B4D4C38-5F7A-4D8E-9A0E-2D2C8F6B1A01</key>"
           "<string>HalTestPlugInFactory</string></dict>\n"
           "<key>CFPlugInTypes</key><dict><key>F8BB1C28-BAE8-11D6-9C31-00039315CD46</key>"
           "<array><string>0B4D4C38-5F7A-4D8E-9A0E-2D2C8F6B1A01</string></array></dict>\n"
           "</dict></plist>\n";
    // The file's name must be the one given as CFBundleExecutable in the property list above.
    ASSERT_EQ(std::system(("cp '" HX_HAL_TEST_PLUGIN "' '" + bundle + "/MacOS/Test'").c_str()), 0);
    const std::string log = root + "/factory.log";
    // Both processes get the same root, where the bundle is found, and the same log, to which the
    // plug-in's factory adds its lines.
    const std::vector<std::string> environment{"HX_MAC_ROOT=" + root,
                                               "HX_HAL_TEST_PLUGIN_LOG=" + log};
    Start({}, environment);
    auto client = Client(environment);
    ASSERT_EQ(client->Ask("find " + std::string(kHeadset)).rfind("ok", 0), 0u);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line for each process, so the factory ran once in each. The server's comes first because
    // Start waits for the ready line, which is printed after its plug-ins are loaded.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "coreaudiod F8BB1C28-BAE8-11D6-9C31-00039315CD46 1");
    EXPECT_EQ(lines[1], "hx_mac_audio_client F8BB1C28-BAE8-11D6-9C31-00039315CD46 1");
}

TEST_F(ServerFixture, MalformedClientMessagesCloseOnlyTheirOwnLink) {
    Start();
    // A length beyond the limit; a request before the hello; an IO link to no device.
    const int big = HalConnect(socket, EHalRole::Requests);
    ASSERT_GE(big, 0);
    // Announces one byte more than the limit and sends no body, so the server has to refuse on the
    // header alone. If it waited for the body, the receive below would hang.
    const HalWireHeader header{uint32_t(EHalWire::Request), kHalWireMaxBody + 1};
    ASSERT_EQ(::send(big, &header, sizeof(header), MSG_NOSIGNAL), ssize_t(sizeof(header)));
    EHalWire type{};
    std::vector<uint8_t> body;
    EXPECT_FALSE(HalReceive(big, &type, &body));
    ::close(big);

    const int io = HalConnect(socket, EHalRole::IO, 999);
    ASSERT_GE(io, 0);
    int fd = -1;
    ASSERT_TRUE(HalReceive(io, &type, &body, &fd));
    ASSERT_EQ(type, EHalWire::IOReady);
    ASSERT_EQ(body.size(), sizeof(HalIOReady));
    HalIOReady ready{};
    std::memcpy(&ready, body.data(), sizeof(ready));
    // A refused IO link still gets its IOReady message, with the reason in the status and no
    // descriptor attached, so fd keeps its -1.
    EXPECT_EQ(ready.status, kAudioHardwareBadDeviceError);
    EXPECT_EQ(fd, -1);
    ::close(io);

    // A request that is too short for its header is answered with a status; the link stays.
    const int requests = HalConnect(socket, EHalRole::Requests);
    const uint8_t shortRequest[4] = {4, 0, 0, 0};
    ASSERT_TRUE(HalSend(requests, HalFrame(EHalWire::Request, shortRequest, 4)));
    ASSERT_TRUE(HalReceive(requests, &type, &body));
    ASSERT_EQ(type, EHalWire::Reply);
    HalReplyHeader reply{};
    ASSERT_GE(body.size(), sizeof(reply));
    std::memcpy(&reply, body.data(), sizeof(reply));
    EXPECT_EQ(reply.status, kAudioHardwareBadPropertySizeError);
    ::close(requests);

    // After all the bad links a well-behaved client still connects and finds the headset.
    auto client = Client();
    EXPECT_EQ(client->Ask("find " + std::string(kHeadset)).rfind("ok", 0), 0u);
    EXPECT_NE(Control("step x"), "ok 1");
    EXPECT_EQ(Control("no-such-command").rfind("error", 0), 0u);
}

TEST_F(ServerFixture, IOKitMatchesThePluggedHeadsetsInPlugOrderOverTheServersRegistry) {
    Start();
    auto generic = HxUsb::MakeHeadset("uac1-generic");
    char ids[32];
    // Vendor and product number, each as four hex digits, in the form that both the "plug bare"
    // command and the client's "iokit" command take.
    std::snprintf(ids, sizeof(ids), "%04x %04x", generic->VendorId(), generic->ProductId());
    ASSERT_EQ(Control("plug uac2-headset").rfind("ok ", 0), 0u);
    ASSERT_EQ(Control("plug uac1-generic").rfind("ok ", 0), 0u);
    // A device with the headset's ids and no audio function.
    ASSERT_EQ(Control(std::string("plug bare ") + ids + " HX Service Port").rfind("ok 0 ", 0), 0u);
    auto client = Client();
    // The headsets were plugged in the order generic, Audio Class 2.0, generic, bare. The second
    // is missing from the answer because its ids differ. The bare device is matched by its ids
    // although it has no audio device, which the 0 in its plug answer and the failed search below
    // both show.
    EXPECT_EQ(client->Ask(std::string("iokit ") + ids),
              std::string("ok|") + kHeadset + "|" + kHeadset + "|HX Service Port");
    EXPECT_EQ(client->Ask("find HX Service Port").rfind("error", 0), 0u);
    // The Audio Class 2.0 headset is a device of the model with its own name.
    const std::string studio = Find(*client, "HX Studio Headset 2");
    EXPECT_EQ(client->Ask("get " + studio + " fsiz"), "ok 512");
    ASSERT_EQ(Control("rename " + studio + " Renamed Headset"), "ok");
    // The new name leads to the same number, so clients that hold the device keep it through a
    // rename.
    EXPECT_EQ(Find(*client, "Renamed Headset"), studio);
}

TEST_F(ServerFixture, AProcessThatDoesNotAnswerInTimeAddsSilenceAndTheOthersPlayOn) {
    // A short bound, because this test lets it run out once.
    Start({"--lockstep-bound", "50"});
    const std::string sink = root + "/stall.wav";
    ASSERT_EQ(Control("record " + sink), "ok");
    auto steady = Client();
    auto hung = Client();
    const std::string headset = Find(*steady, kHeadset);
    ASSERT_EQ(steady->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(hung->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(hung->Ask("stall"), "ok");
    // The hung process misses the first cycle; released, it answers late (not mixed) and
    // plays in the next ones.
    ASSERT_EQ(Control("step 1"), "ok 1");
    const std::vector<std::string> owing = Words(Control("links"));
    // "ok" and three words for each of the two links: 1 + 2 * 3 = 7. The third word of each, at 3
    // and 6, is 1 while that link owes an answer. Which process comes first is not fixed, so
    // either may be the one.
    ASSERT_EQ(owing.size(), 7u);
    EXPECT_TRUE(owing[3] == "1" || owing[6] == "1");
    ASSERT_EQ(hung->Ask("release"), "ok");
    // Until its late answer is in, the process gets no cycle (it may still write its block).
    for (int i = 0; i < 100000; ++i) {
        const std::vector<std::string> words = Words(Control("links"));
        if (words.size() == 7 && words[3] == "0" && words[6] == "0")
            break;
    }
    ASSERT_EQ(Control("step 2"), "ok 2");
    EXPECT_EQ(steady->Ask("stop").rfind("ok 0", 0), 0u);
    EXPECT_EQ(hung->Ask("stop").rfind("ok 0", 0), 0u);
    uint32_t channels = 0;
    const std::vector<int32_t> samples = Sink(sink, &channels);
    ASSERT_EQ(samples.size(), size_t(3 * 512 * 2));
    for (uint32_t f = 0; f < 3 * 512; ++f) {
        // Cycle 0: the steady process alone; then both.
        const float value = f < 512 ? Signal(f, 0) : 2 * Signal(f, 0);
        // Looks at channel 0. The late buffer must not appear at all: added to a later cycle, it
        // would make the sum differ from twice the signal.
        ASSERT_EQ(samples[size_t(f) * 2], CHalUsbAudioDriver::ToInteger(value, 16)) << f;
    }
}

TEST_F(ServerFixture, TheBuiltInDevicesPlayToMemoryAndCaptureAFile) {
    const std::string input = root + "/input.wav";
    {
        CHalWavWriter writer;
        ASSERT_TRUE(writer.Open(input, 1, 48000, 16));
        std::vector<int32_t> samples{1000, -2000, 3000, -4000};
        writer.AppendIntegers(samples.data(), samples.size());
    }
    Start({"--builtin-input", input});
    auto client = Client();
    const std::string output = Find(*client, "Built-in Output");
    ASSERT_EQ(client->Ask("start " + output + " ioproc"), "ok");
    ASSERT_EQ(Control("step 2"), "ok 2");
    EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
    const std::string saved = root + "/saved.wav";
    // The answer counts frames: two cycles of 512.
    ASSERT_EQ(Control("save " + saved), "ok 1024");
    HalWavData data;
    std::string why;
    ASSERT_TRUE(HalReadWav(saved, &data, &why)) << why;
    ASSERT_EQ(data.samples.size(), size_t(1024 * 2));
    // Compares channel 1 with plain equality, since the samples are kept as floats from the client
    // to the file and are not rounded to integers.
    for (uint32_t f = 0; f < 1024; ++f)
        ASSERT_EQ(data.samples[f * 2 + 1], Signal(f, 1)) << f;  // float, as played

    // The built-in input loops its file on both channels.
    auto recorder = Client();
    const std::string microphone = Find(*recorder, "Built-in Input");
    ASSERT_EQ(recorder->Ask("start " + microphone + " ioproc"), "ok");
    ASSERT_EQ(Control("step 1"), "ok 1");
    const std::string stats = recorder->Ask("stats");
    const std::vector<std::string> words = Words(stats.substr(stats.find("input")));
    ASSERT_GE(words.size(), 9u);
    // Each sample of the mono file appears twice in a row, once for each channel of the
    // interleaved input.
    const double expected[] = {1000, 1000, -2000, -2000, 3000, 3000, -4000, -4000};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(std::stod(words[size_t(i + 1)]), expected[i] / 32768.0, 1e-6) << i;
    EXPECT_EQ(recorder->Ask("stop").rfind("ok 0", 0), 0u);
}

TEST_F(ServerFixture, AHeadsetFromADescriptorBlobAndBlobsThatBreakTheForm) {
    Start();
    auto generic = HxUsb::MakeHeadset("uac1-generic");
    const auto device = generic->DeviceDescriptor();
    const auto configuration = generic->Configuration();
    // The blob is the 18-byte device descriptor, then the whole configuration, and after that the
    // headset's name up to the end of the file.
    std::vector<uint8_t> blob(device.begin(), device.end());
    blob.insert(blob.end(), configuration.begin(), configuration.end());
    const std::string name = "HX Blob Headset";
    auto write = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    std::vector<uint8_t> whole = blob;
    whole.insert(whole.end(), name.begin(), name.end());
    write(root + "/good.bin", whole);
    ASSERT_EQ(Control("plug blob " + root + "/good.bin").rfind("ok ", 0), 0u);
    auto client = Client();
    Find(*client, name);

    // Cut inside the configuration; a configuration longer than the file; no device descriptor.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + 30);
    write(root + "/cut.bin", cut);
    std::vector<uint8_t> longer = blob;
    // Bytes 2 and 3 of a configuration descriptor hold its total length, low byte first, so it now
    // claims 65535 bytes.
    longer[18 + 2] = 0xFF;
    longer[18 + 3] = 0xFF;
    write(root + "/long.bin", longer);
    std::vector<uint8_t> none(blob.begin() + 18, blob.end());
    write(root + "/none.bin", none);
    // The last name was not written, so it covers a file that cannot be opened.
    for (const char* file : {"/cut.bin", "/long.bin", "/none.bin", "/missing.bin"})
        EXPECT_EQ(Control("plug blob " + root + file).rfind("error", 0), 0u) << file;
    const std::string devices = Control("devices");
    // One line for each device: the two built-in ones, the headset from the start and the one from
    // the good blob.
    EXPECT_EQ(std::count(devices.begin(), devices.end(), '\n'), 4);  // nothing more was added
}

TEST_F(ServerFixture, ARateTheHeadsetHasReachesItsEndpointAndOneItLacksChangesNothing) {
    Start();
    auto client = Client();
    const std::string headset = Find(*client, kHeadset);
    ASSERT_EQ(client->Ask("start " + headset + " ioproc"), "ok");
    ASSERT_EQ(Control("step 1"), "ok 1");
    EXPECT_EQ(Control("rate"), "ok 44100");
    EXPECT_EQ(client->Ask("rate " + headset + " 48000"), "ok");
    EXPECT_EQ(Control("rate"), "ok 48000");  // the running output restarted at the new rate
    // The refusal has to come before anything is changed: the endpoint still reports 48000
    // afterwards and the IOProc goes on running.
    EXPECT_EQ(client->Ask("rate " + headset + " 96000"),
              "error " + std::to_string(kAudioDeviceUnsupportedFormatError));
    EXPECT_EQ(Control("rate"), "ok 48000");
    ASSERT_EQ(Control("step 1"), "ok 1");
    // One call before the rate change and one after it with no new start between them, so the
    // IOProc outlives the restart of the output.
    EXPECT_EQ(After(client->Ask("stats"), "calls"), "2");
    EXPECT_EQ(client->Ask("stop").rfind("ok 0", 0), 0u);
}
