/*
 * Pins down what the logging functions write and where it goes: the captured system log, a
 * registered logger and a log file. Wording, cut lengths and return codes are compared with fixed
 * values, so a change of text in the logger fails here. Level, logger and log file belong to one
 * singleton that outlasts a test; the fixture therefore puts them back before and after its tests,
 * while the capture is new with each fixture object. The last test drives the same paths from two
 * threads to show that lines are not mixed.
 */
#include "mac/engine/common/Log.h"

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

class CollectingLogger : public Common::ILogger {
public:
    void LogMessage(const char* text, const char* tag) override {
        // Writers and readers take the same lock. Messages hands out a copy made under it, so a
        // test can walk the result without holding the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(std::string(tag) + "|" + text);
    }
    std::vector<std::string> Messages() const {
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
    // A logger registered by a test is a local of the test body and is already destroyed when
    // TearDown runs, so the singleton has to drop its pointer before anything logs again. Closing
    // must also work when no file is open, as in the tests that never open one.
    static void Reset() {
        Common::CLogSettings& s = Common::CLogSettings::GetSingleton();
        s.SetLevel(Common::eLogLevel_Warning);
        s.SetLogger(nullptr);
        s.CloseLogFile();
    }
    MacSystem::LogCapture m_capture;
};

// With no format the line carries a fixed text for the code, or for code 2 the system error text;
// with a format the caller's text follows the function name. The code 11 case also shows that a
// trailing CR LF is removed, which keeps an entry on one line.
TEST_F(LogTest, NewErrorLinesReachTheSystemLog) {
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
        // The argument "x" goes to both formats. The one without a conversion ignores it, as
        // printf-style formatting does with surplus arguments.
        const EResult got = c.format ? Common::NewError("F", EResult(c.code), c.format, "x")
                                     : Common::NewError("F", EResult(c.code), nullptr);
        EXPECT_EQ(got, EResult(c.code)) << c.expected;
        EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{c.expected});
    }
}

// The system error number 5 appears in the text alone; the caller gets the general code 2 back,
// which is also the number after "Error".
TEST_F(LogTest, SystemErrorFormsReturnTwo) {
    EXPECT_EQ(Common::NewError("F", Common::ESysError(5), "open"), eResult_SystemError);
    EXPECT_EQ(m_capture.Lines(),
              std::vector<std::string>{
                  "Error 2 in function F: open raised error 5: Unknow system error"});
}

TEST_F(LogTest, LevelsPassUpToTheConfiguredOne) {
    CollectingLogger logger;
    Common::CLogSettings::GetSingleton().SetLogger(&logger);
    // Reset left the level at Warning, so 0, 1 and 2 pass and 3 and 4 are dropped, for the system
    // log and the logger alike.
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
    // An error made through NewError is held back as well: the logger ends with its three earlier
    // messages plus "quiet", four in all.
    Common::NewError("F", eResult_OutOfMemory, nullptr);
    EXPECT_EQ(m_capture.Count(), 0u);
    ASSERT_EQ(logger.Messages().size(), 4u);
    EXPECT_EQ(logger.Messages()[3], "T|quiet");
}

TEST_F(LogTest, NullFormatsAndTextsEmitNothing) {
    Common::Log(Common::eLogLevel_Error, "T", nullptr);
    Common::LogStringToSys(nullptr, "T");
    EXPECT_EQ(m_capture.Count(), 0u);
}

TEST_F(LogTest, LongTextsAreCutAtTheirBuffers) {
    const std::string text(3000, 'a');
    // 2047 characters and the terminator fill 2048 bytes; the rest of the 3000 is dropped without
    // a second line.
    Common::Log(Common::eLogLevel_Error, "T", "%s", text.c_str());
    ASSERT_EQ(m_capture.Count(), 1u);
    EXPECT_EQ(m_capture.Lines()[0], std::string(2047, 'a'));

    // The description takes at most 255 characters, the whole line at most 511.
    m_capture.Clear();
    // The prefix has 24 characters, so the line is 24 + 255 = 279 long. That is well under 511,
    // which proves that the description's own limit did the cutting.
    Common::NewError("F", eResult_InvalidParameter, "%s", text.c_str());
    EXPECT_EQ(m_capture.Lines()[0], "Error 11 in function F: " + std::string(255, 'a'));
    m_capture.Clear();
    // Here the function name is the long part and there is no description, so the limit of the
    // whole line applies.
    Common::NewError(text.c_str(), eResult_OutOfMemory, nullptr);
    const std::string line = m_capture.Lines()[0];
    EXPECT_EQ(line.size(), 511u);
    EXPECT_EQ(line.rfind("Error 1 (out of memory) in function aaa", 0), 0u);
}

// The return value is the full length the text needed, 20, not the 8 characters kept. Filling the
// buffer with 'x' first shows that the zeros at the end were written by the call.
TEST(SnprintfSafe, CutsTwoShortOfTheBuffer) {
    char buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(t_snprintf_safe(buffer, sizeof(buffer), "%s", "abcdefghijklmnopqrst"), 20);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(buffer[9], 0);

    // A size of 0 must leave the buffer untouched, terminator included.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(t_snprintf_safe(buffer, 0, "%s", "abc"), 0);
    EXPECT_EQ(buffer[0], 'x');

    // This function counts differently from the one above: it keeps size - 1 characters and
    // returns the number kept, 2, rather than the 6 needed.
    char three[3];
    EXPECT_EQ(Common::SysFormatString(three, sizeof(three), "%s", "abcdef"), 2u);
    EXPECT_STREQ(three, "ab");
}

TEST_F(LogTest, LogFileLinesAreNumberedAndClosed) {
    char path[] = "/tmp/hx-mac-log-XXXXXX";
    // mkstemp creates the file to reserve a unique name. Its descriptor is closed at once because
    // the log opens the file by path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Common::CLogSettings& s = Common::CLogSettings::GetSingleton();
    ASSERT_EQ(s.OpenLogFile(path), eResult_NoError);
    Common::Log(Common::eLogLevel_Error, "T", "first");
    Common::NewError("F", eResult_NotFound, nullptr);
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
    // Removed before the checks below, since a failing ASSERT leaves the test at once and the file
    // would stay behind.
    std::remove(path);
    // One opening line, the two entries, a rule of 80 dashes and the stop line. The Trace message
    // would make it six.
    ASSERT_EQ(lines.size(), 5u);
    const std::regex entry(R"((\d{8})\t\d\d:\d\d:\d\d\t(.*))");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_match(lines[1], m1, entry)) << lines[1];
    ASSERT_TRUE(std::regex_match(lines[2], m2, entry)) << lines[2];
    EXPECT_EQ(m1[2], "first");
    EXPECT_EQ(m2[2], "Error 14 (resource or object not found) in function F");
    // Only the step from one entry to the next is checked, so the test does not depend on how many
    // entries were numbered before it.
    EXPECT_EQ(std::stoull(m2[1]), std::stoull(m1[1]) + 1);
    EXPECT_EQ(lines[3], std::string(80, '-'));
    EXPECT_TRUE(std::regex_match(
        lines[4], std::regex(R"(Log stopped \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
        << lines[4];
}

TEST(LocalTime, HoldsTheFullYearAndTheAscTimeText) {
    const std::time_t before = std::time(nullptr);
    Common::CLocalTime now;
    std::tm expected;
    localtime_r(&before, &expected);
    EXPECT_EQ(now.tm_year, expected.tm_year + 1900);
    // The usual asctime layout without its newline: the year takes the last four of 24 characters
    // and so starts at index 20.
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
    EXPECT_EQ(Common::SysGetLastError(), 0);
    EXPECT_STREQ(Common::SysGetErrorDesc(42), "Unknow system error");
    EXPECT_EQ(Common::MacLogVar("gain", 0.25f), 0.25f);
    Common::SysOutputDebugString("to the system log", "T");
    // The capture holds this one line, so MacLogVar above returned its value without writing to
    // the system log.
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"to the system log"});
}

// Two threads logging long distinct lines at once (and into a log file): every line is whole.
TEST_F(LogTest, ConcurrentLinesStayWhole) {
    char path[] = "/tmp/hx-mac-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(Common::CLogSettings::GetSingleton().OpenLogFile(path), eResult_NoError);
    // Two threads times 300 rounds times two lines give the 1200 lines expected below, written 4 *
    // kLines. As a constant, kLines can be used in the lambda without a capture.
    constexpr int kLines = 300;
    auto run = [](char c) {
        // Each thread has its own letter, so a mixed line shows up as two letters. The lengths
        // 1500 and 200 stay below the cuts at 2047 and 255, so a shorter line means damage, not
        // cutting.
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

    // The length is checked before body[0] is read, so the text is not empty at that point.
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
    EXPECT_EQ(lines.size(), size_t(4 * kLines));
    for (const std::string& line : lines) {
        ASSERT_TRUE(whole(line)) << line.substr(0, 80);
    }
    std::ifstream in(path);
    size_t entries = 0;
    for (std::string line; std::getline(in, line);) {
        // Eight digits, a tab and a time of eight characters put the second tab at index 17, which
        // picks out the entries and skips the opening and closing lines. A damaged entry that is
        // skipped here still shows up in the final count.
        const size_t tab = line.rfind('\t');
        if (line.size() > 20 && tab == 17) {
            ASSERT_TRUE(whole(line.substr(tab + 1))) << line.substr(0, 80);
            ++entries;
        }
    }
    std::remove(path);
    EXPECT_EQ(entries, size_t(4 * kLines));
}

}  // namespace
