#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/audiofile/WavFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "hx-output-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Every name in the folder, links included.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

std::string Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void Put(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path, bool follow = true) {
    struct stat st = {};
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return 0;
    return st.st_mode;
}

// What the output's path names before the write, and what stays of it after: a plain file is
// replaced (its mode kept), a link keeps pointing where it did, a FIFO and devices stay what
// they are and get the bytes (a full device says so), and nothing is left beside them.
TEST(OutputFile, WhatThePathNamesStaysWhatItIs) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const Folder&)> make;
        const char* out;      // the path written
        const char* written;  // where the bytes are read back (null: not readable there)
        mode_t type;          // of `out` afterwards, not following a link
        mode_t mode;          // of `written` afterwards (0: not checked)
        const char* failure;  // null: committed
    } cases[] = {
        {"a new file", [](const Folder&) {}, "out.wav", "out.wav", S_IFREG, 0, nullptr},
        {"a private file", [](const Folder& d) { Put(d / "out.wav", "old", 0600); }, "out.wav",
         "out.wav", S_IFREG, 0600, nullptr},
        {"a read-only file kept read-only",
         [](const Folder& d) { Put(d / "out.wav", "old", 0444); }, "out.wav", "out.wav", S_IFREG,
         0444, nullptr},
        {"a link to a file",
         [](const Folder& d) {
             fs::create_directory(d / "sub");
             Put(d / "sub/target.wav", "old", 0640);
             fs::create_symlink("sub/target.wav", d / "out.wav");
         },
         "out.wav", "sub/target.wav", S_IFLNK, 0640, nullptr},
        {"a link to nothing yet",
         [](const Folder& d) { fs::create_symlink("made.wav", d / "out.wav"); }, "out.wav",
         "made.wav", S_IFLNK, 0, nullptr},
        {"a FIFO", [](const Folder& d) { mkfifo((d / "out.fifo").c_str(), 0600); }, "out.fifo",
         nullptr, S_IFIFO, 0, nullptr},
        {"a character device of its own",
         [root](const Folder& d) {
             if (root)
                 mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         },
         "null", nullptr, S_IFCHR, 0, nullptr},
        {"a full device", [](const Folder&) {}, "/dev/full", nullptr, S_IFCHR, 0,
         "No space left on device"},
    };
    const std::string bytes(100000, 'x');  // more than one buffer of the stream
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder d;
        c.make(d);
        // Only root makes device nodes, and only where the folder's file system opens them.
        if (std::string(c.what) == "a character device of its own") {
            const int fd = open((d / "null").c_str(), O_WRONLY);
            if (fd < 0)
                continue;
            close(fd);
        }
        const std::vector<std::string> before = d.Names();
        const std::string out = c.out[0] == '/' ? std::string(c.out) : d / c.out;
        // A FIFO's reader, which the write waits for.
        std::string piped;
        std::thread reader;
        if (c.type == S_IFIFO)
            reader = std::thread([&] { piped = Contents(out); });
        COutputFile file;
        std::string error;
        bool ok = file.Open(out, &error);
        if (ok) {
            // A failed write shows at the latest when the file is committed.
            const bool wrote = file.Write(bytes.data(), bytes.size(), &error);
            ok = file.Commit(&error) && wrote;
        }
        if (reader.joinable())
            reader.join();
        if (c.failure) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.rfind(out + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.failure), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << error;
        }
        EXPECT_EQ(ModeOf(out, false) & S_IFMT, c.type);
        if (c.written) {
            EXPECT_EQ(Contents(d / c.written), bytes);
            if (c.mode) {
                EXPECT_EQ(ModeOf(d / c.written) & 07777, c.mode);
            }
        }
        if (c.type == S_IFIFO) {
            EXPECT_EQ(piped, bytes);
        }
        if (c.out[0] != '/') {
            std::vector<std::string> expected = before;
            if (std::string(c.what) == "a new file" ||
                std::string(c.what) == "a link to nothing yet")
                expected.push_back(std::string(c.what) == "a new file" ? "out.wav" : "made.wav");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(d.Names(), expected);  // no temporary left beside it
        }
    }
}

// An output that is not committed replaces nothing and leaves nothing.
TEST(OutputFile, AnUncommittedOutputLeavesWhatWasThere) {
    Folder d;
    Put(d / "out.wav", "old", 0644);
    {
        COutputFile file;
        std::string error;
        ASSERT_TRUE(file.Open(d / "out.wav", &error)) << error;
        std::fputs("new", file.File());
    }
    EXPECT_EQ(Contents(d / "out.wav"), "old");
    EXPECT_EQ(d.Names(), std::vector<std::string>{"out.wav"});
}

// One file under two names is one file: by the same path, a link, a hard link; two files are two.
TEST(OutputFile, AnOutputThatIsAnInputIsRefused) {
    Folder d;
    Put(d / "in.wav", "in", 0644);
    Put(d / "other.wav", "other", 0644);
    fs::create_symlink("in.wav", d / "link.wav");
    fs::create_hard_link(d / "in.wav", d / "hard.wav");
    struct Case {
        std::string output;
        bool refused;
    } cases[] = {{d / "in.wav", true},   {d / "./in.wav", true},   {d / "link.wav", true},
                 {d / "hard.wav", true}, {d / "other.wav", false}, {d / "missing.wav", false}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckOutputIsNoInput(c.output, {d / "other-input.wav", d / "in.wav"}, &error),
                  !c.refused)
            << c.output;
        if (c.refused) {
            EXPECT_EQ(error.rfind(c.output + ": the same file as the input " + d / "in.wav", 0), 0u)
                << error;
        }
    }
}

// A WAV file through a FIFO is read as it comes, as the same file is read from the disk; the
// piece-at-a-time reader leaves the FIFO to it without reading a byte of it.
TEST(OutputFile, AWavFileThroughAFifoIsRead) {
    Folder d;
    AudioBuffer a;
    a.rate = 48000;
    a.channels = 2;
    a.sample = SampleKind::S16;
    for (int i = 0; i < 2 * 3000 * 2; ++i)  // more than a pipe holds at once
        a.data.push_back(uint8_t(i * 7));
    std::string error;
    ASSERT_TRUE(WriteWav(d / "file.wav", a, &error)) << error;
    ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
    CWavStream stream;
    EXPECT_FALSE(stream.Open(d / "pipe", &error));
    EXPECT_TRUE(error.empty()) << error;
    const std::string bytes = Contents(d / "file.wav");
    std::thread writer([&] { std::ofstream(d / "pipe", std::ios::binary) << bytes; });
    AudioBuffer piped;
    const bool read = ReadWav(d / "pipe", &piped, &error);
    writer.join();
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(piped.rate, a.rate);
    EXPECT_EQ(piped.channels, a.channels);
    EXPECT_EQ(piped.data, a.data);
}

// A tool stopped by a signal removes what it registered (a folder with what it holds, a file),
// then ends by that signal; what it dropped stays.
TEST(OutputFile, ASignalRemovesTheTemporaries) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Folder d;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The tool's remover outlives it: reparented here, it is waited for below.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RemoveTemporariesOnSignals();
            setenv("TMPDIR", (d / ".").c_str(), 1);
            const std::string scratch = MakeTemporaryFolder("scratch");
            fs::create_directories(scratch + "/System32");
            Put(scratch + "/System32/data.bin", "data", 0644);
            AddTemporary(d / "out.wav.part-1");
            Put(d / "out.wav.part-1", "half", 0644);
            AddTemporary(d / "kept.wav");
            Put(d / "kept.wav", "whole", 0644);
            DropTemporary(d / "kept.wav");
            [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        while (waitpid(-1, &status, 0) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        EXPECT_EQ(d.Names(), std::vector<std::string>{"kept.wav"});
    }
}

}  // namespace
