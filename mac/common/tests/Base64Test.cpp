/*
 * Tests Base64 encoding and decoding: known pairs both ways, a round trip of every byte value,
 * damaged input and failed allocations. Both functions hand out a new buffer through a pointer,
 * which the tests release with SysMem::Free.
 */
#include "mac/common/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <mac/SystemLog.h>

#include "mac/common/SysMem.h"

namespace {

TEST(Base64, RfcVectorsBothWays) {
    // Lengths 0 to 6 cover each remainder modulo 3, and so endings with no, one and two padding
    // characters.
    const char* cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const std::string plain = c[0];
        char* text = nullptr;
        ASSERT_EQ(Common::base64_encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                        plain.size(), &text),
                  eResult_NoError);
        EXPECT_STREQ(text, c[1]);
        SysMem::Free(text);

        unsigned char* bytes = nullptr;
        // Preset to 99 so that the empty text shows the size is really written.
        unsigned long size = 99;
        ASSERT_EQ(Common::base64_decode(c[1], &bytes, &size), eResult_NoError) << c[1];
        EXPECT_EQ(size, plain.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), plain);
        SysMem::Free(bytes);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    unsigned char data[256];
    for (int i = 0; i < 256; ++i) {
        // Running from 255 down to 0 puts a zero byte at the end, so the comparison goes by size.
        // As 256 leaves a remainder of 1, the text ends in two padding characters.
        data[i] = static_cast<unsigned char>(255 - i);
    }
    char* text = nullptr;
    ASSERT_EQ(Common::base64_encode(data, sizeof(data), &text), eResult_NoError);
    unsigned char* back = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(Common::base64_decode(text, &back, &size), eResult_NoError);
    ASSERT_EQ(size, sizeof(data));
    EXPECT_EQ(std::memcmp(back, data, size), 0);
    SysMem::Free(text);
    SysMem::Free(back);
}

// Damaged text is refused with code 11 and nothing is handed out.
TEST(Base64, DamagedTextIsRefused) {
    // The cases are lengths that are no multiple of four, white space, padding too early or
    // followed by more text, and characters outside the alphabet.
    const char* cases[] = {"Zm9vY",    "Zm9",  "Zm 9v", "Zm9v\nYmFy", "Zm=v",    "=m9v",
                           "Zm9=Zm9v", "Zg=a", "Z===",  "====",       "Zm9\xC3", "Zm-v"};
    for (const char* c : cases) {
        MacSystem::LogCapture capture;
        // A non-null pointer and a size of 7 go in, so the checks below prove that a refusal
        // clears both.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
        unsigned long size = 7;
        EXPECT_EQ(Common::base64_decode(c, &bytes, &size), eResult_InvalidParameter) << c;
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0u);
        // The capture is made anew for each case, so this counts the lines of one call.
        ASSERT_EQ(capture.Count(), 1u);
        EXPECT_EQ(capture.Lines()[0].rfind("Error 11 ", 0), 0u);
        EXPECT_NE(capture.Lines()[0].find("in function base64_decode"), std::string::npos);
    }
}

TEST(Base64, OutOfMemoryIsCodeOne) {
    SysMemTest::FailAllocation(1);
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(Common::base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, &text),
              eResult_OutOfMemory);
    EXPECT_EQ(text, nullptr);
    // Armed again because the encoding above has used up the first failure; the closing call with
    // 0 takes the setting back for later tests.
    SysMemTest::FailAllocation(1);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(Common::base64_decode("Zm9v", &bytes, &size), eResult_OutOfMemory);
    EXPECT_EQ(bytes, nullptr);
    SysMemTest::FailAllocation(0);
}

}  // namespace
