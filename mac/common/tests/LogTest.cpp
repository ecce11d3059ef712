/*
 * Tests logging from the call to its outputs: the system log, a registered logger and a log file,
 * along with the text, time and path helpers beside it. The log settings are one process-wide
 * object, so the LogTest fixture resets them before and after each of its tests. Its m_capture
 * collects what reaches the system log, including the notice logged when a file is opened.
 * LogFileTest adds a scratch working directory, so relative log names land there. The threaded
 * tests write lines of one repeated letter, so that any mixing shows.
 */
#include "mac/common/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mac/SystemLog.h>

namespace {

// Keeps each call as "tag|text", with "W|" before wide text, so a test can tell which overload was
// used. The mutex covers adding and reading from different threads.
class CollectingLogger : public Common::ILogger {
public:
    void LogString(const char* text, const char* tag) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(std::string(tag) + "|" + text);
    }
    void LogString(const wchar_t* text, const char* tag) override {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string narrow;
        for (const wchar_t* p = text; *p; ++p) {
            // Each wide character is cut to a char, which is right for the ASCII texts used here.
            narrow += char(*p);
        }
        m_messages.push_back(std::string(tag) + "|W|" + narrow);
    }
    std::vector<std::string> Messages() const {
        // Returns a copy made under the lock, so the caller can walk it while more messages
        // arrive.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
};

// Default log settings around every test, with the system log captured.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        Common::CLogSettings& s = Common::CLogSettings::GetSingleton();
        s.SetLevel(Common::eLogLevel_Warning);
        // Tests register loggers that live on their own stack, so the pointer has to go before
        // anything is logged again.
        s.SetLogger(nullptr);
        s.CloseLogFile();
    }
    // As a member it exists from before SetUp until after TearDown, so it covers the resets too.
    MacSystem::LogCapture m_capture;
};

TEST_F(LogTest, NewErrorLinesReachTheSystemLog) {
    // Without a format the line carries the code's standard description in brackets, and codes 23
    // and -1 get the fallback text. A format replaces that description, and its trailing line
    // break is dropped. Code 2 without a format reports the last system error, which is 0 here.
    struct Case {
        int code;
        const char* format;
        const char* expected;
    } cases[] = {
        {0, nullptr, "Error 0 (no error) in function F"},
        {23, nullptr, "Error 23 (deprecated or unknown error code) in function F"},
        {-1, nullptr, "Error -1 (deprecated or unknown error code) in function F"},
        {21, nullptr, "Error 21 (the code section should not be reached) in function F"},
        {11, "bad value 7\r\n", "Error 11 in function F: bad value 7"},
        {2, nullptr, "Error 2 in function F: System error 0: Unknow system error"},
        {10, "100%% of %s", "Error 10 in function F: 100% of x"},
    };
    for (const Case& c : cases) {
        m_capture.Clear();
        // The extra argument is used by the one format with %s; printf-style formatting ignores it
        // for the others.
        const EResult got = c.format ? Common::NewError("F", EResult(c.code), c.format, "x")
                                     : Common::NewError("F", EResult(c.code), nullptr);
        EXPECT_EQ(got, EResult(c.code)) << c.expected;
        EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{c.expected});
    }
}

TEST_F(LogTest, SystemErrorFormsReturnTwo) {
    // This overload takes a system error number and what raised it; the result is code 2 whatever
    // the number, and the number 5 appears in the text.
    EXPECT_EQ(Common::NewError("F", Common::ESysError(5), "open"), eResult_SystemError);
    EXPECT_EQ(m_capture.Lines(),
              std::vector<std::string>{
                  "Error 2 in function F: open raised error 5: Unknow system error"});
}

TEST_F(LogTest, LevelsPassUpToTheConfiguredOne) {
    CollectingLogger logger;
    Common::CLogSettings::GetSingleton().SetLogger(&logger);
    // The fixture left the level at warning, so 0 to 2 pass and 3 and 4 are dropped, for the
    // logger as well as the system log.
    for (int level = 0; level <= 4; ++level) {
        Common::Log(Common::ELogLevel(level), "T", "level %d", level);
    }
    EXPECT_EQ(m_capture.Lines(), (std::vector<std::string>{"level 0", "level 1", "level 2"}));
    EXPECT_EQ(logger.Messages(), (std::vector<std::string>{"T|level 0", "T|level 1", "T|level 2"}));

    // With level 0 nothing reaches the system log; the logger still gets level 0.
    m_capture.Clear();
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    Common::Log(Common::eLogLevel_None, "T", "quiet");
    Common::Log(Common::eLogLevel_Error, "T", "error");
    Common::NewError("F", eResult_OutOfMemory, nullptr);
    EXPECT_EQ(m_capture.Count(), 0u);
    // Three messages from the loop and "quiet" make four: the two errors were kept from the logger
    // as well.
    ASSERT_EQ(logger.Messages().size(), 4u);
    EXPECT_EQ(logger.Messages()[3], "T|quiet");
}

TEST_F(LogTest, NullFormatsAndTextsEmitNothing) {
    // The cast picks the narrow overload; a bare null would fit the wide one as well.
    Common::Log(Common::eLogLevel_Error, "T", static_cast<const char*>(nullptr));
    Common::LogStringToSys(static_cast<const char*>(nullptr), "T");
    EXPECT_EQ(m_capture.Count(), 0u);
}

TEST_F(LogTest, LongTextsAreCutAtTheirBuffers) {
    // Longer than each limit tested below, so every cut comes from the logging code.
    const std::string text(3000, 'a');
    Common::Log(Common::eLogLevel_Error, "T", "%s", text.c_str());
    ASSERT_EQ(m_capture.Count(), 1u);
    EXPECT_EQ(m_capture.Lines()[0], std::string(2047, 'a'));

    // The description takes at most 255 characters, the whole line at most 511.
    m_capture.Clear();
    Common::NewError("F", eResult_InvalidParameter, "%s", text.c_str());
    // The prefix has 24 characters, so the line is 279 long and shows the description's limit, not
    // the line's.
    EXPECT_EQ(m_capture.Lines()[0], "Error 11 in function F: " + std::string(255, 'a'));
    m_capture.Clear();
    // Now the function name is the long part, and the limit of the whole line does the cutting.
    Common::NewError(text.c_str(), eResult_OutOfMemory, nullptr);
    const std::string line = m_capture.Lines()[0];
    EXPECT_EQ(line.size(), 511u);
    EXPECT_EQ(line.rfind("Error 1 (out of memory) in function aaa", 0), 0u);
}

TEST(SnprintfSafe, CutsTwoShortOfTheBuffer) {
    char buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    // Returns the full length of 20 as snprintf does, though only 8 characters fit the 10-byte
    // buffer. Both last bytes end up zero, which the 'x' filling makes visible.
    EXPECT_EQ(t_snprintf_safe(buffer, sizeof(buffer), "%s", "abcdefghijklmnopqrst"), 20);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(buffer[9], 0);

    std::memset(buffer, 'x', sizeof(buffer));
    // With size 0 the buffer is not touched and the result is 0, not the length of the text.
    EXPECT_EQ(t_snprintf_safe(buffer, 0, "%s", "abc"), 0);
    EXPECT_EQ(buffer[0], 'x');

    char three[3];
    // Unlike the function above, this one fills the buffer up to the terminator and returns the
    // characters kept, 2, not the 6 wanted.
    EXPECT_EQ(Common::SysFormatString(three, sizeof(three), "%s", "abcdef"), 2u);
    EXPECT_STREQ(three, "ab");
}

TEST_F(LogTest, LogFileLinesAreNumberedAndClosed) {
    char path[] = "/tmp/hx-mac-log-XXXXXX";
    // mkstemp creates the file and sets its name in the array; only the name is needed, so the
    // descriptor is closed at once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Common::CLogSettings& s = Common::CLogSettings::GetSingleton();
    ASSERT_EQ(s.OpenLogFile(path), eResult_NoError);
    Common::Log(Common::eLogLevel_Error, "T", "first");
    Common::NewError("F", eResult_NotFound, nullptr);
    // Trace lies above the warning level, so this line must not add to the six counted below.
    Common::Log(Common::eLogLevel_Trace, "T", "dropped");
    {
        // Flushed after every line: readable before the file is closed.
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        EXPECT_NE(all.str().find("\tfirst\n"), std::string::npos);
    }
    s.CloseLogFile();
    EXPECT_FALSE(s.IsLogFileOpen());

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::remove(path);
    // Two heading lines, two entries and two closing lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(Log started \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
        << lines[0];
    EXPECT_EQ(lines[1], std::string(80, '-'));
    // An entry is an eight-digit number, the time and the message, separated by tabs.
    const std::regex entry(R"((\d{8})\t\d\d:\d\d:\d\d\t(.*))");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_match(lines[2], m1, entry)) << lines[2];
    ASSERT_TRUE(std::regex_match(lines[3], m2, entry)) << lines[3];
    EXPECT_EQ(m1[2], "first");
    EXPECT_EQ(m2[2], "Error 14 (resource or object not found) in function F");
    // Compared with each other and not with fixed values, since the count runs on through the
    // whole process.
    EXPECT_EQ(std::stoull(m2[1]), std::stoull(m1[1]) + 1);
    EXPECT_EQ(lines[4], std::string(80, '-'));
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex(R"(Log stopped \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
        << lines[4];
}

TEST(LocalTime, HoldsTheFullYearAndTheAscTimeText) {
    const std::time_t before = std::time(nullptr);
    Common::CLocalTime now;
    std::tm expected;
    localtime_r(&before, &expected);
    // std::tm counts years from 1900 while CLocalTime holds the full year, hence the 1900.
    EXPECT_EQ(now.tm_year, expected.tm_year + 1900);
    // The asctime layout without its line break: 24 characters, with the year from position 20, as
    // in "Thu Mar  5 14:07:00 2026".
    EXPECT_EQ(std::strlen(now.m_szAscTime), 24u);
    EXPECT_EQ(now.m_szAscTime[24], 0);
    EXPECT_EQ(std::string(now.m_szAscTime).substr(20), std::to_string(now.tm_year));
}

TEST(LogEntryInfo, CountsUp) {
    const uint64_t a = Common::CLogEntryInfo::GetNewCount();
    EXPECT_EQ(Common::CLogEntryInfo::GetNewCount(), a + 1);
}

TEST_F(LogTest, MacPlatformAnswers) {
    EXPECT_TRUE(Common::SysErrOutputIsStdOutput());
    // The last error is fixed at 0 here, and 42 gets the same description as 0 and 5 do in the
    // tests above.
    EXPECT_EQ(Common::SysGetLastError(), 0);
    EXPECT_STREQ(Common::SysGetErrorDesc(42), "Unknow system error");
    // The value comes back unchanged, so the call can stand inside an expression. 0.25 is exact in
    // binary, which allows the plain comparison.
    EXPECT_EQ(Common::MacLogVar("gain", 0.25f), 0.25f);
    Common::SysOutputDebugString("to the system log", "T");
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"to the system log"});
}

// Two threads logging long distinct lines at once (and into a log file): every line is whole.
TEST_F(LogTest, ConcurrentLinesStayWhole) {
    char path[] = "/tmp/hx-mac-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(Common::CLogSettings::GetSingleton().OpenLogFile(path), eResult_NoError);
    m_capture.Clear();  // the opening notice
    constexpr int kLines = 300;
    auto run = [](char c) {
        // At 1500 characters the message stays under the 2047 limit, and the 200 taken for the
        // error stay under 255, so a wrong length can't come from cutting.
        const std::string body(1500, c);
        for (int i = 0; i < kLines; ++i) {
            Common::Log(Common::eLogLevel_Error, "T", "%s", body.c_str());
            Common::NewError("F", eResult_InvalidParameter, "%.200s", body.c_str());
        }
    };
    std::thread a(run, 'a'), b(run, 'b');
    a.join();
    b.join();
    Common::CLogSettings::GetSingleton().CloseLogFile();

    // Accepts two shapes, an error line with 200 letters or a plain one with 1500, and then wants
    // a single letter throughout. Two mixed lines fail on the length or on the second letter.
    auto whole = [](const std::string& text) {
        std::string body = text;
        const std::string prefix = "Error 11 in function F: ";
        if (body.rfind(prefix, 0) == 0) {
            body = body.substr(prefix.size());
            if (body.size() != 200) {
                return false;
            }
        } else if (body.size() != 1500) {
            return false;
        }
        return body.find_first_not_of(body[0]) == std::string::npos;
    };
    const std::vector<std::string> lines = m_capture.Lines();
    // Two threads, 300 rounds and two lines a round give 1200.
    EXPECT_EQ(lines.size(), size_t(4 * kLines));
    for (const std::string& line : lines) {
        ASSERT_TRUE(whole(line)) << line.substr(0, 80);
    }
    std::ifstream in(path);
    size_t entries = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.rfind('\t');
        // Eight digits, a tab and eight characters of time put the second tab at index 17. The
        // messages hold no tab, so the search from the end finds it; heading and closing lines
        // have none and are skipped.
        if (line.size() > 20 && tab == 17) {
            ASSERT_TRUE(whole(line.substr(tab + 1))) << line.substr(0, 80);
            ++entries;
        }
    }
    std::remove(path);
    EXPECT_EQ(entries, size_t(4 * kLines));
}

std::vector<std::string> ReadLines(const std::string& path) {
    // A file that can't be opened gives an empty list, so callers check the size before they
    // index.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The message of an entry line, empty for any other line.
std::string EntryText(const std::string& line, uint64_t* number = nullptr) {
    static const std::regex entry(R"((\d{8})\t\d\d:\d\d:\d\d\t(.*))");
    std::smatch m;
    // For a line that is no entry, `number` keeps its old value. An entry with an empty message
    // returns empty text too, but does set the number.
    if (!std::regex_match(line, m, entry)) {
        return {};
    }
    if (number != nullptr) {
        *number = std::stoull(m[1]);
    }
    return m[2];
}

// A scratch folder that is the working directory while the test runs.
class LogFileTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        // A writable array, because mkdtemp puts the final name into it.
        char dir[] = "/tmp/hx-mac-logdir-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        char cwd[4096];
        // The old directory is noted before the change, so TearDown can go back to it.
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_oldCwd = cwd;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }
    void TearDown() override {
        // The order matters: the base class closes the log file first, then the process leaves the
        // folder, and only then is the folder deleted.
        LogTest::TearDown();
        EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
        std::string command = "rm -rf '" + m_dir;
        command += "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string m_dir;
    std::string m_oldCwd;
};

TEST_F(LogFileTest, WideMessagesGoWhereTheLevelSays) {
    CollectingLogger logger;
    Common::SetLogger(&logger);
    Common::SetLogFile("wide.log");
    ASSERT_TRUE(Common::CLogSettings::GetSingleton().IsLogFileOpen());
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"Writing logs to file wide.log"});
    m_capture.Clear();

    // Each row gives the configured level, the message level and the outputs expected. The last
    // row shows that a level 0 message under setting 0 reaches the logger alone.
    struct Case {
        Common::ELogLevel setting;
        Common::ELogLevel level;
        bool sys, file, logger;
    } cases[] = {
        {Common::eLogLevel_Warning, Common::eLogLevel_Trace, false, false, false},
        {Common::eLogLevel_Warning, Common::eLogLevel_Error, true, true, true},
        {Common::eLogLevel_None, Common::eLogLevel_None, false, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // SetLogLevel returns the level it replaces. That is warning in every round, because each
        // round ends by setting it back.
        EXPECT_EQ(Common::SetLogLevel(c.setting), Common::eLogLevel_Warning);
        m_capture.Clear();
        // Messages from earlier rounds stay in the logger, so only the growth is compared.
        const size_t before = logger.Messages().size();
        Common::Log(c.level, "T", L"wide %d %ls", index, L"text");
        const std::string expected = "wide " + std::to_string(index) + " text";
        EXPECT_EQ(m_capture.Lines(),
                  c.sys ? std::vector<std::string>{expected} : std::vector<std::string>{});
        bool inFile = false;
        // The file is still open here; the entry can be read because each line is flushed.
        for (const std::string& line : ReadLines("wide.log")) {
            inFile = inFile || EntryText(line) == expected;
        }
        EXPECT_EQ(inFile, c.file);
        const std::vector<std::string> messages = logger.Messages();
        EXPECT_EQ(messages.size(), before + (c.logger ? 1 : 0));
        if (c.logger) {
            EXPECT_EQ(messages.back(), "T|W|" + expected);
        }
        Common::SetLogLevel(Common::eLogLevel_Warning);
        ++index;
    }
}

TEST_F(LogFileTest, EntryNumbersGoOnIntoTheNextFileAndNoneClosesIt) {
    Common::SetLogFile("first.log");
    Common::Log(Common::eLogLevel_Error, "T", "narrow one");
    Common::Log(Common::eLogLevel_Error, "T", L"wide one");
    const std::string sub = m_dir + "/sub.log";
    // Opening a second file closes the first, which gets its closing lines, as checked at the end.
    Common::SetLogFile(sub.c_str());
    EXPECT_STREQ(Common::CLogSettings::GetSingleton().GetLogFileName(), sub.c_str());
    Common::Log(Common::eLogLevel_Error, "T", "second file");
    Common::SetLogFile(nullptr);
    EXPECT_FALSE(Common::CLogSettings::GetSingleton().IsLogFileOpen());
    m_capture.Clear();
    Common::Log(Common::eLogLevel_Error, "T", "system only");
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"system only"});

    const std::vector<std::string> first = ReadLines(m_dir + "/first.log");
    const std::vector<std::string> second = ReadLines(sub);
    // Four lines of heading and closing, plus two entries in the first file and one in the second.
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 5u);
    uint64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(EntryText(first[2], &a), "narrow one");
    EXPECT_EQ(EntryText(first[3], &b), "wide one");
    EXPECT_EQ(EntryText(second[2], &c), "second file");
    EXPECT_EQ(b, a + 1);
    // The count is not reset by a new file, so the numbers run on from one to the next.
    EXPECT_EQ(c, b + 1);
    for (const auto* lines : {&first, &second}) {
        EXPECT_EQ(lines->at(0).rfind("Log started ", 0), 0u);
        EXPECT_EQ(lines->at(1), std::string(80, '-'));
        EXPECT_EQ(lines->at(lines->size() - 2), std::string(80, '-'));
        EXPECT_EQ(lines->back().rfind("Log stopped ", 0), 0u);
    }
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedKeepsTheOldOne) {
    Common::SetLogFile("kept.log");
    m_capture.Clear();
    // The folder does not exist, so opening fails: no notice is logged, and the old name and file
    // stay in use.
    Common::SetLogFile("/no/such/folder/x.log");
    EXPECT_EQ(m_capture.Count(), 0u);
    EXPECT_STREQ(Common::CLogSettings::GetSingleton().GetLogFileName(), "kept.log");
    Common::Log(Common::eLogLevel_Error, "T", "still here");
    Common::SetLogFile(nullptr);
    // Index 2 is the first entry, behind the start line and the dashes.
    EXPECT_EQ(EntryText(ReadLines("kept.log")[2]), "still here");
}

TEST_F(LogFileTest, TheDefaultNameCarriesTheLocalTime) {
    Common::SetLogFile(Common::kDefaultLogFileName);
    const char* name = Common::CLogSettings::GetSingleton().GetLogFileName();
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(log - \d\d-\d\d-\d{4}, \d\dh\d\d\.log)")))
        << name;
    // The name is relative, so this looks in the scratch folder that the fixture made current.
    EXPECT_EQ(access(name, F_OK), 0);
    Common::SetLogFile(nullptr);

    // 5 March at 14:07.
    std::tm when{};
    // std::tm counts months from 0 and years from 1900, so 2 is March and 126 is 2026. The name
    // puts the day first: 05-03-2026.
    when.tm_mday = 5;
    when.tm_mon = 2;
    when.tm_year = 126;
    when.tm_hour = 14;
    when.tm_min = 7;
    char* made = Common::CLogSettings::GenDefaultFileName(when);
    EXPECT_STREQ(made, "log - 05-03-2026, 14h07.log");
    std::free(made);
}

TEST(LogPaths, PlainNamesGoBehindTheLogDirectory) {
    EXPECT_STREQ(Common::SysGetLogDir(), "");
    for (const char* name : {"plain.log", "dir/x.log", "/abs/y.log"}) {
        // The result is a block of its own even when the text is unchanged, and the caller frees
        // it. A null name gives null.
        char* path = Common::CLogSettings::GenFullPath(name);
        EXPECT_STREQ(path, name);
        std::free(path);
    }
    EXPECT_EQ(Common::CLogSettings::GenFullPath(nullptr), nullptr);
}

TEST(LocalTime, FromRawTimeCountsTheYearFrom1900) {
    const std::time_t t = 1772719620;  // 5 March 2026
    std::tm expected;
    localtime_r(&t, &expected);
    // This function keeps the std::tm year, 126, unlike a CLocalTime object, which holds 2026. The
    // day is compared with localtime_r because it depends on the time zone.
    const std::tm got = Common::CLocalTime::LocalTimeFromRawTime(t);
    EXPECT_EQ(got.tm_year, expected.tm_year);
    EXPECT_EQ(got.tm_year, 126);
    EXPECT_EQ(got.tm_mday, expected.tm_mday);
}

TEST(TextFunctions, CopyCaseAndSuffixes) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // A size of 4 keeps three characters and the terminator and returns the destination; the byte
    // behind stays 'x'.
    EXPECT_EQ(t_strcpy_safe(buffer, 4, "abcdef"), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
    std::memset(buffer, 'x', sizeof(buffer));
    t_strcpy_safe(buffer, 6, "ab");
    // A shorter text has the rest of the given size filled with zeros, as strncpy does.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0\0", 6));
    // Size 1 leaves room for the terminator alone.
    t_strcpy_safe(buffer, 1, "ab");
    EXPECT_EQ(buffer[0], 0);

    // A suffix may be the whole text, and an empty one matches. A null on either side gives false,
    // with or without regard to case.
    struct Case {
        const char* text;
        const char* suffix;
        bool exact, anyCase;
    } cases[] = {
        {"Preset.XML", ".xml", false, true}, {"Preset.xml", ".xml", true, true},
        {"a.xm", ".xml", false, false},      {"xml", "xml", true, true},
        {nullptr, ".xml", false, false},     {"a.xml", nullptr, false, false},
        {"anything", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t_endswith(c.text, c.suffix), c.exact) << (c.text ? c.text : "null");
        EXPECT_EQ(t_iendswith(c.text, c.suffix), c.anyCase) << (c.text ? c.text : "null");
    }
    EXPECT_TRUE(t_iendswith(L"Name.HSX", L".hsx"));
    EXPECT_FALSE(t_endswith(L"Name.HSX", L".hsx"));

    char lower[] = "MiXeD 1";
    // Works in place and returns its argument, so it needs a writable array and not a literal.
    EXPECT_STREQ(t_tolower(lower), "mixed 1");
    wchar_t wlower[] = L"ABC";
    EXPECT_EQ(std::wstring(t_tolower(wlower)), L"abc");

    // Both conversions allocate their result, which the caller releases with std::free; null in
    // gives null out.
    char* narrow = wcstombsdup(L"round trip");
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "round trip");
    wchar_t* wide = mbstowcsdup(narrow);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), L"round trip");
    std::free(narrow);
    std::free(wide);
    EXPECT_EQ(wcstombsdup(nullptr), nullptr);
    EXPECT_EQ(mbstowcsdup(nullptr), nullptr);
}

TEST(ErrorDescriptions, TableAndFallback) {
    EXPECT_STREQ(Common::GetDefaultErrorDesc(EResult(0)), "no error");
    EXPECT_STREQ(Common::GetDefaultErrorDesc(EResult(22)), "generic error");
    // One code above the table and one below it get the same fallback, so a negative code is not
    // used as an index.
    EXPECT_STREQ(Common::GetDefaultErrorDesc(EResult(23)), "deprecated or unknown error code");
    EXPECT_STREQ(Common::GetDefaultErrorDesc(EResult(-1)), "deprecated or unknown error code");
}

TEST(DebugWrapper, HandsCallsThrough) {
    void* block = DebugWrapper::Alloc(std::malloc, 16);
    ASSERT_NE(block, nullptr);
    block = DebugWrapper::Realloc(std::realloc, block, 64);
    ASSERT_NE(block, nullptr);
    // The block is the very pointer the system allocator returned, with no header in front.
    EXPECT_EQ(DebugWrapper::GetSysBlock(block), block);
    DebugWrapper::Free(std::free, block);
}

TEST_F(LogTest, MacLevelAndGuard) {
    // Each call returns the level it replaces, so the pair shows that error was the setting before
    // and puts it back.
    EXPECT_EQ(Common::SetMacLogLevel(Common::eMacLog_Debug), Common::eMacLog_Error);
    EXPECT_EQ(Common::SetMacLogLevel(Common::eMacLog_Error), Common::eMacLog_Debug);
    EXPECT_EQ(Common::CMultiThreadAccess::SysGetMTObject(), nullptr);
    Common::CMultiThreadAccess::SysSetMTSupport(false);
    EXPECT_FALSE(Common::CMultiThreadAccess::SysGetMTSupport());
    // Support is switched on again so that later tests do not run with it off.
    Common::CMultiThreadAccess::SysSetMTSupport(true);

    Common::SysOutputDebugString(L"wide to the system log", "T");
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"wide to the system log"});
}

TEST(SysAssertDeath, WritesTheMessageAndEnds) {
    // The statement runs in a child process, so its exit does not end the test run. The pattern
    // asks nothing of the text written; the exit code is what is checked.
    EXPECT_EXIT(Common::SysAssert("expr", "file.cpp:12", "why", "hidden"),
                ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

// Two threads on the wide path into a log file: every entry is whole.
TEST_F(LogFileTest, ConcurrentWideLinesStayWhole) {
    Common::SetLogFile("mt.log");
    auto run = [](wchar_t c) {
        const std::wstring body(1500, c);
        for (int i = 0; i < 200; ++i) {
            Common::Log(Common::eLogLevel_Error, "T", L"%ls", body.c_str());
        }
    };
    std::thread a(run, L'a'), b(run, L'b');
    a.join();
    b.join();
    // Closes the file before it is read back.
    Common::SetLogFile(nullptr);
    size_t entries = 0;
    for (const std::string& line : ReadLines("mt.log")) {
        const std::string text = EntryText(line);
        // Heading and closing lines give empty text and are not counted, so two threads with 200
        // lines each leave 400.
        if (!text.empty()) {
            ASSERT_EQ(text.size(), 1500u);
            ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos);
            ++entries;
        }
    }
    EXPECT_EQ(entries, 400u);
}

}  // namespace
