// The files of every tool that reads a WAV file and writes one, as a user names them: an output
// that is the input is refused and the input stays; a file cut short is refused in the same
// words; a FIFO is read as a stream; a link is written through, a FIFO and a device node stay
// what they are, a full device is an error; a render stopped by a signal leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef HX70_RENDER
#define HX70_RENDER "hx70-render"
#endif
#ifndef HX70_VOICE
#define HX70_VOICE "hx70-voice"
#endif
#ifndef HX70_MAC_RENDER
#define HX70_MAC_RENDER "hx70-mac-render"
#endif
#ifndef HX70_SIM
#define HX70_SIM "hx70-sim"
#endif
#ifndef HX70_MAC_PLAY
#define HX70_MAC_PLAY "hx70-mac-play"
#endif
#ifndef HX70_MAC_SIM
#define HX70_MAC_SIM "hx70-mac-sim"
#endif

namespace tool_files_test {

namespace fs = std::filesystem;

// A 48 kHz stereo 16-bit tone of `frames` frames whose data chunk claims `claimed` frames.
std::string ToneWav(uint32_t frames, uint32_t claimed) {
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
        return s;
    };
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t(8000.0 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
        data += le(uint16_t(v), 2) + le(uint16_t(v), 2);
    }
    const std::string fmt =
        le(1, 2) + le(2, 2) + le(48000, 4) + le(48000 * 4, 4) + le(4, 2) + le(16, 2);
    const std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(claimed * 4, 4) + data;
    return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

std::string Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t TypeOf(const std::string& path) {
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

struct ToolOutput {
    int status;
    std::string output;  // stdout and stderr
};

ToolOutput Shell(const std::string& command) {
    ToolOutput r{-1, {}};
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        r.output.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Each tool's command line for one input and one output.
struct Tool {
    const char* name;
    std::string (*command)(const std::string& in, const std::string& out);
};

const Tool kTools[] = {
    {"hx70-render",
     [](const std::string& in, const std::string& out) {
         return std::string(HX70_RENDER) + " --quiet '" + in + "' --out '" + out + "'";
     }},
    {"hx70-voice",
     [](const std::string& in, const std::string& out) {
         return std::string(HX70_VOICE) + " '" + in + "' '" + out + "'";
     }},
    {"hx70-mac-render",
     [](const std::string& in, const std::string& out) {
         return std::string(HX70_MAC_RENDER) + " --quiet '" + in + "' --out '" + out + "'";
     }},
    {"hx70-mac-render --plugin",
     [](const std::string& in, const std::string& out) {
         return std::string(HX70_MAC_RENDER) + " --plugin '" + in + "' --out '" + out + "'";
     }},
    {"hx70-sim",
     [](const std::string& in, const std::string& out) {
         return std::string(HX70_SIM) + " --play '" + in + "' --device-out '" + out + "'";
     }},
};

class ToolFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hx-tool-files-XXXXXX").string();
        m_Dir = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(m_Dir); }
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

    std::string m_Dir;
};

// The output named as the input itself, through a link to it and as a second name of the same
// file: every tool refuses before it writes, says why, and the input is as it was.
TEST_F(ToolFilesTest, AnOutputThatIsTheInputIsRefusedAndTheInputStays) {
    const std::string tone = ToneWav(4800, 4800);
    for (const Tool& tool : kTools) {
        for (const char* form : {"the input", "a link to it", "a hard link to it"}) {
            SCOPED_TRACE(std::string(tool.name) + ", " + form);
            fs::remove_all(m_Dir);
            fs::create_directory(m_Dir);
            const std::string in = Path("in.wav");
            Put(in, tone);
            std::string out = in;
            if (std::string(form) == "a link to it") {
                out = Path("link.wav");
                fs::create_symlink("in.wav", out);
            } else if (std::string(form) == "a hard link to it") {
                out = Path("hard.wav");
                fs::create_hard_link(in, out);
            }
            const ToolOutput r = Shell(tool.command(in, out));
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_NE(r.output.find(out + ": the same file as the input " + in), std::string::npos)
                << r.output;
            EXPECT_EQ(Contents(in), tone);
            EXPECT_EQ(TypeOf(out), std::string(form) == "a link to it" ? S_IFLNK : S_IFREG);
        }
    }
}

// A file whose data chunk claims 96000 frames and holds 239: every tool refuses it in the same
// words, with a non-zero exit, and writes nothing.
TEST_F(ToolFilesTest, AFileCutShortIsRefusedAlikeByEveryTool) {
    const std::string in = Path("cut.wav");
    Put(in, ToneWav(239, 96000));
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const ToolOutput r = Shell(tool.command(in, Path("out.wav")));
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(in + ": cut short: its data chunk claims 96000 frames, the file "
                                     "holds 239"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(Path("out.wav")));
    }
    // The Mac tools read a song alike: the player before it looks for a device, the sink check
    // before it compares (a cut song would pass a --prefix check on what it holds).
    const std::string sink = Path("sink.wav");
    Put(sink, ToneWav(4800, 4800));
    for (const std::string& command :
         {std::string(HX70_MAC_PLAY) + " '" + in + "'",
          std::string(HX70_MAC_SIM) + " check-sink --prefix '" + sink + "' '" + in + "'"}) {
        SCOPED_TRACE(command);
        const ToolOutput r = Shell(command);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(": " + in +
                                ": cut short: its data chunk claims 96000 frames, the file holds 239"),
                  std::string::npos)
            << r.output;
    }
}

// What each tool writes for a plain input into a plain file is what it writes for the input
// through a FIFO, through a link, into a FIFO; a device node stays one, a full device is an
// error; nothing is left beside any of them.
TEST_F(ToolFilesTest, InputsAndOutputsThatAreNoPlainFiles) {
    const bool nodes = geteuid() == 0;
    const std::string tone = ToneWav(4800, 4800);
    Put(Path("in.wav"), tone);
    ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
    fs::create_directory(Path("sub"));
    fs::create_symlink("sub/target.wav", Path("link.wav"));
    if (nodes)
        mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
    const int probe = open(Path("null").c_str(), O_WRONLY);  // a file system may refuse nodes
    if (probe >= 0)
        close(probe);
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        fs::remove(Path("plain.wav"));
        fs::remove(Path("sub/target.wav"));
        const ToolOutput plain = Shell(tool.command(Path("in.wav"), Path("plain.wav")));
        ASSERT_EQ(plain.status, 0) << plain.output;
        const std::string expected = Contents(Path("plain.wav"));
        ASSERT_GT(expected.size(), 44u);
        fs::remove(Path("plain.wav"));

        std::thread writer([&] { Put(Path("in.fifo"), tone); });
        const ToolOutput piped = Shell(tool.command(Path("in.fifo"), Path("plain.wav")));
        writer.join();
        EXPECT_EQ(piped.status, 0) << piped.output;
        EXPECT_EQ(Contents(Path("plain.wav")), expected);

        const ToolOutput linked = Shell(tool.command(Path("in.wav"), Path("link.wav")));
        EXPECT_EQ(linked.status, 0) << linked.output;
        EXPECT_EQ(TypeOf(Path("link.wav")), S_IFLNK);
        EXPECT_EQ(Contents(Path("sub/target.wav")), expected);

        std::string read;
        std::thread reader([&] { read = Contents(Path("out.fifo")); });
        const ToolOutput fifo = Shell(tool.command(Path("in.wav"), Path("out.fifo")));
        reader.join();
        EXPECT_EQ(fifo.status, 0) << fifo.output;
        EXPECT_EQ(read, expected);
        EXPECT_EQ(TypeOf(Path("out.fifo")), S_IFIFO);

        if (probe >= 0) {
            const ToolOutput device = Shell(tool.command(Path("in.wav"), Path("null")));
            EXPECT_EQ(device.status, 0) << device.output;
            EXPECT_EQ(TypeOf(Path("null")), S_IFCHR);
        }

        const ToolOutput full = Shell(tool.command(Path("in.wav"), "/dev/full"));
        EXPECT_NE(full.status, 0) << full.output;
        EXPECT_NE(full.output.find("/dev/full: cannot be written (No space left on device)"),
                  std::string::npos)
            << full.output;
        EXPECT_EQ(TypeOf("/dev/full"), S_IFCHR);

        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Dir))
            names.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(Path("sub")))
            names.push_back("sub/" + e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> kept = {"in.fifo",   "in.wav", "link.wav",      "out.fifo",
                                         "plain.wav", "sub",    "sub/target.wav"};
        if (nodes)
            kept.insert(kept.begin() + 3, "null");
        EXPECT_EQ(names, kept);
    }
}

// A render stopped by Ctrl-C or a kill once it has made its temporaries (the output's
// temporary beside it, its scratch system root) ends by that signal and leaves neither.
TEST_F(ToolFilesTest, ARenderStoppedBySignalLeavesNothingBehind) {
    Put(Path("in.wav"), ToneWav(48000 * 20, 48000 * 20));
    fs::create_directory(Path("tmp"));
    fs::create_directory(Path("out"));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        const int outWatch = inotify_add_watch(watch, Path("out").c_str(), IN_CREATE);
        const int tmpWatch = inotify_add_watch(watch, Path("tmp").c_str(), IN_CREATE);
        // The tool's remover outlives it: reparented here, it is waited for below.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", Path("tmp").c_str(), 1);
            const std::string in = Path("in.wav"), out = Path("out/out.wav");
            execl(HX70_RENDER, HX70_RENDER, "--quiet", "--dolby", "headphones", in.c_str(), "--out",
                  out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Both made: the render has only begun (its scratch root comes before any frame).
        bool output = false, root = false;
        alignas(inotify_event) char buffer[4096];
        while (!(output && root)) {
            const ssize_t n = read(watch, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                output = output || (e->wd == outWatch && e->len &&
                                    std::string(e->name).find(".part-") != std::string::npos);
                root = root || (e->wd == tmpWatch && e->len &&
                                std::string(e->name).rfind("hx70-render-", 0) == 0);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        close(watch);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        while (waitpid(-1, &status, 0) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        EXPECT_TRUE(fs::is_empty(Path("out")));
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
}

}  // namespace tool_files_test
