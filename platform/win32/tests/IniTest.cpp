/*
 * Checks the private-profile calls against exact buffers and exact file bytes. The fixture puts a
 * file below its own folder, the calls reach the same file through its Windows path, and the tests
 * compare the values returned or the whole file read back. Reading covers matching, trimming,
 * defaults, truncation and lists; writing must leave the bytes of other lines as they were. The
 * last test skips the calls and runs Parse, Write, GetString and Serialize directly on malformed
 * input.
 */
#include <windows.h>

#include "platform/win32/kernel32/IniProfile.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32IniTest : public Win32Test {
protected:
    const char16_t* file_ = u"C:\\ProgramData\\ASIO.ini";
    // The buffer starts out full of '#', so a terminator the call failed to write shows up in a
    // comparison. It is returned whole because callers also look at what lies beyond the returned
    // count.
    std::u16string Get(const char16_t* app, const char16_t* key, const char16_t* fallback,
                       DWORD size, DWORD* returned) {
        std::u16string buffer(size, u'#');
        *returned = GetPrivateProfileStringW(app, key, fallback, buffer.data(), size, file_);
        return buffer;
    }
    // Cuts the buffer at the returned count. The visible default tells a missing key from one
    // whose value is empty.
    std::u16string Value(const char16_t* app, const char16_t* key, DWORD size = 100) {
        DWORD n;
        std::u16string b = Get(app, key, u"(default)", size, &n);
        return b.substr(0, n);
    }
};

TEST_F(Win32IniTest, ReadsAsWindowsDocuments) {
    Write("ProgramData/ASIO.ini",
          "; a comment\r\n"
          "orphan=before any section\r\n"
          "[Device]\r\n"
          "Name = Headset  \r\n"
          "name=second wins not\r\n"
          "Quoted=\"  padded  \"\r\n"
          "Single='x'\r\n"
          "Half=\"open\r\n"
          "Empty=\r\n"
          "Count=-42abc\r\n"
          "Long=" + std::string(150, 'v') + "\r\n"
          "[device]\r\n"
          "Other=in a second section of the same name\r\n"
          "[Broken\n"
          "Key=no closing bracket\n");
    // The first match wins, for keys and for sections: "name=second wins not" loses to "Name", and
    // "Other" stands only in the second [device], so it gives the default. Quotes go only as a
    // matching pair, which is why Half keeps its single one.
    struct Case {
        const char16_t* app;
        const char16_t* key;
        const char16_t* expected;
    } cases[] = {
        {u"Device", u"Name", u"Headset"},
        {u"DEVICE", u"nAmE", u"Headset"},
        {u"Device", u"Quoted", u"  padded  "},
        {u"Device", u"Single", u"x"},
        {u"Device", u"Half", u"\"open"},
        {u"Device", u"Empty", u""},
        {u"Device", u"Missing", u"(default)"},
        {u"Device", u"Other", u"(default)"},
        {u"Device", u"orphan", u"(default)"},
        {u"Nowhere", u"Name", u"(default)"},
        {u"Broken", u"Key", u"no closing bracket"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.app, c.key), c.expected) << hx::test::Narrow(c.key);

    // A buffer of 100 with a longer value: 99 characters, terminated, and 99 returned.
    DWORD n;
    std::u16string b = Get(u"Device", u"Long", u"", 100, &n);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(b.substr(0, 99), std::u16string(99, u'v'));
    EXPECT_EQ(b[99], u'\0');
    // Trailing blanks are cut from the default too: 14 characters go in, 12 come back, and the
    // comparison of 13 takes in the terminator.
    b = Get(u"Device", u"Missing", u"default text  ", 100, &n);
    EXPECT_EQ(b.substr(0, n + 1), std::u16string(u"default text\0", 13));

    // The number ends at the first character that is not a digit, so "-42abc" gives -42, returned
    // as unsigned.
    EXPECT_EQ(GetPrivateProfileIntW(u"Device", u"Count", 7, file_), UINT(-42));
    // A key that exists but holds no number gives 0; the default of 7 is for a missing key.
    EXPECT_EQ(GetPrivateProfileIntW(u"Device", u"Name", 7, file_), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Device", u"Missing", 7, file_), 7u);

    // Lists: the sections, the keys of one section; double-terminated, truncated with size - 2.
    b = Get(nullptr, nullptr, nullptr, 100, &n);
    // Each name counts with its terminator, 3 * 7 = 21, and the closing null makes 22. Both
    // spellings of the section are listed, while the orphan key adds nothing.
    EXPECT_EQ(b.substr(0, n + 1), std::u16string(u"Device\0device\0Broken\0\0", 22));
    b = Get(u"device", nullptr, nullptr, 100, &n);
    EXPECT_EQ(b.substr(0, n + 1),
              std::u16string(u"Name\0name\0Quoted\0Single\0Half\0Empty\0Count\0Long\0\0", 47));
    // Of 8 characters two are kept for the terminators, so the list is cut inside the second name:
    // "Name", a null, "n", then two nulls.
    b = Get(u"Device", nullptr, nullptr, 8, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(b.substr(0, 8), std::u16string(u"Name\0na\0\0", 8).substr(0, 6) + u'\0' + u'\0');
}

TEST_F(Win32IniTest, MissingFileGivesTheDefault) {
    DWORD n;
    std::u16string b = Get(u"A", u"B", u"fallback", 100, &n);
    EXPECT_EQ(b.substr(0, n), u"fallback");
    b = Get(nullptr, nullptr, nullptr, 100, &n);
    EXPECT_EQ(n, 0u);
    // An empty list still carries both terminators, so a caller walking it stops at once.
    EXPECT_EQ(b.substr(0, 2), std::u16string(2, u'\0'));
    EXPECT_EQ(GetPrivateProfileIntW(u"A", u"B", 5, u"C:\\ProgramData\\none.ini"), 5u);
}

TEST_F(Win32IniTest, ReadsUtf16Files) {
    std::string bytes = "\xFF\xFE";
    // Each character is stored low byte first, as the mark FF FE announces.
    for (char16_t c : std::u16string(u"[Skin]\r\nTitle=Kopfh\u00F6rer \u266B\r\n")) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    Write("ProgramData/ASIO.ini", bytes + "x");  // an odd last byte
    EXPECT_EQ(Value(u"skin", u"title"), u"Kopfh\u00F6rer \u266B");
    ASSERT_TRUE(WritePrivateProfileStringW(u"Skin", u"Added", u"\u266A", file_));
    // The new line goes between the existing text and the odd byte, which stays last.
    const std::string after = Read("ProgramData/ASIO.ini");
    EXPECT_EQ(after.substr(0, bytes.size()), bytes);
    EXPECT_EQ(after.back(), 'x');
    EXPECT_EQ(Value(u"Skin", u"Added"), u"\u266A");
}

TEST_F(Win32IniTest, WritesChangeOnlyTheirOwnLine) {
    const std::string original =
        "[General]\r\n"
        "Volume = 10 \r\n"
        "Mode=stereo\n"
        "\r\n"
        "[Other]\r\n"
        "; kept\r\n"
        "Key=v\xE9";  // no line end at the end, a 1252 byte
    Write("ProgramData/ASIO.ini", original);
    // The key is matched without regard to case but keeps the file's spelling; the blanks around
    // the value go, the line end stays.
    ASSERT_TRUE(WritePrivateProfileStringW(u"general", u"VOLUME", u"11", file_));
    EXPECT_EQ(Read("ProgramData/ASIO.ini"),
              "[General]\r\nVolume=11\r\nMode=stereo\n\r\n[Other]\r\n; kept\r\nKey=v\xE9");
    // Added lands after the last filled line of its section, before the blank one, and U+4E00
    // becomes '?' because code page 1252 lacks it. Key, the last line, must first be given a line
    // end before Tail can follow.
    ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Added", u"\u00E9\u4E00", file_));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"Tail", u"t", file_));
    ASSERT_TRUE(WritePrivateProfileStringW(u"New", u"Key", u"n", file_));
    EXPECT_EQ(Read("ProgramData/ASIO.ini"),
              "[General]\r\nVolume=11\r\nMode=stereo\nAdded=\xE9?\r\n\r\n[Other]\r\n; kept\r\n"
              "Key=v\xE9\r\nTail=t\r\n[New]\r\nKey=n\r\n");
    EXPECT_EQ(Value(u"Other", u"Key"), u"v\u00E9");
    // A null value removes the key's line; a null key removes the whole section, its comment
    // included.
    ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Mode", nullptr, file_));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Other", nullptr, nullptr, file_));
    EXPECT_EQ(Read("ProgramData/ASIO.ini"),
              "[General]\r\nVolume=11\r\nAdded=\xE9?\r\n\r\n[New]\r\nKey=n\r\n");

    // A new file is code page 1252 with CR LF; a missing folder fails.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"\u00FC", u"C:\\ProgramData\\new.ini"));
    EXPECT_EQ(Read("ProgramData/new.ini"), "[S]\r\nK=\xFC\r\n");
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\Missing\\new.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A bare name is the Windows folder's.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"w", u"bare.ini"));
    EXPECT_EQ(Read("Windows/bare.ini"), "[S]\r\nK=w\r\n");
}

TEST(IniDocument, OutsideBytesParseAndRoundTrip) {
    // The explicit length of 15 keeps the embedded nulls, which would otherwise end the string at
    // "[a". The others are a long run of brackets, half a UTF-16 character, half a byte order mark
    // and lone carriage returns.
    const std::string inputs[] = {
        std::string("[a\0b]\r\nk\0=v\0w\r\n", 15),
        std::string(100000, '['),
        "\xFF\xFE\x5B",
        "\xFF",
        "[s]\rk=v\r\r\n",
    };
    for (const std::string& in : inputs) {
        hx::win32::ini::Document doc = hx::win32::ini::Parse(in);
        // Serialized before the edit, a document must give back its input byte for byte, however
        // odd that is.
        EXPECT_EQ(hx::win32::ini::Serialize(doc), in);
        hx::win32::ini::Write(&doc, u"s", u"k", u"new");
        WCHAR buffer[8];
        hx::win32::ini::GetString(&doc, u"s", u"k", u"", buffer, 8);
        EXPECT_EQ(std::u16string(buffer), u"new");
    }
}

}  // namespace
