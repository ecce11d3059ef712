// The kernel run-time's generator and bounded formatting, and the debug output sink.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

namespace {

// Checks the fixed sequence of rand after a seed, the cut-off rules of _snprintf and the capture
// of DbgPrint text. The generator and the debug output are state shared across tests, so each test
// seeds or clears what it reads before using it.
TEST(Crt, RandIsTheRunTimeGeneratorAndRepeatsAfterSrand) {
    srand(1);
    const std::vector<int> expected = {41, 18467, 6334, 26500, 19169};
    std::vector<int> got;
    for (size_t i = 0; i < expected.size(); ++i) {
        got.push_back(rand());
    }
    EXPECT_EQ(got, expected);

    srand(12345);
    std::vector<int> first;
    for (int i = 0; i < 100; ++i) {
        first.push_back(rand());
        EXPECT_LE(first.back(), RAND_MAX);
    }
    srand(12345);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(rand(), first[i]);
    }
    // Leaves the generator at the start of the seed 1 sequence, not partway through the one for
    // 12345.
    srand(1);
}

TEST(Crt, BoundedFormattingTruncatesAndTerminates) {
    struct Case {
        size_t count;
        const char* text;
        int result;
        const char* stored;
    };
    const Case cases[] = {
        {8, "hello", 5, "hello"},
        {8, "1234567", 7, "1234567"},
        {8, "12345678", -1, "1234567"},
        {8, "hello world", -1, "hello w"},
        {1, "x", -1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // The terminator counts towards the limit: with a count of 8, "1234567" just fits and
        // gives 7, while "12345678" needs 9 bytes, so it gives -1 and keeps seven characters.
        EXPECT_EQ(_snprintf(buffer, c.count, "%s", c.text), c.result) << c.text;
        EXPECT_STREQ(buffer, c.stored);
        EXPECT_EQ(buffer[c.count], '#') << "written past the count for " << c.text;
    }
    char untouched = '#';
    // A count of 0 leaves no room even for the terminator, so the byte must stay as it was.
    EXPECT_EQ(_snprintf(&untouched, 0, "%d", 7), -1);
    EXPECT_EQ(untouched, '#');
}

TEST(DebugOutput, CollectsWholeMessagesFromManyThreads) {
    HxDebugClear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                DbgPrint("thread %d line %03d\n", t, i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string out = HxDebugOutput();
    // Four threads of 100 lines each give 400 line ends; a lost message would lower the count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 400);
    for (int t = 0; t < 4; ++t) {
        EXPECT_NE(out.find("thread " + std::to_string(t) + " line 099\n"), std::string::npos);
    }
    HxDebugClear();
    EXPECT_EQ(HxDebugOutput(), "");

    const std::string longText(2000, 'x');
    DbgPrint("%s", longText.c_str());
    EXPECT_EQ(HxDebugOutput(), longText.substr(0, 511));  // cut, never overrun
}

}  // namespace
