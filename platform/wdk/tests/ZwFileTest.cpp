// Zw file calls over the sandbox root.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <wdm.h>

#include "platform/wdk/ZwStatus.h"
#include "platform/wdk/tests/SandboxFolder.h"

namespace {

// Runs each test over a fresh root folder holding one INI file, next to a second folder whose file
// must stay out of reach. TearDown compares the number of open handles with the one taken in
// SetUp, so a test that forgets a ZwClose fails.
class ZwFile : public testing::Test {
protected:
    void SetUp() override {
        outside_.Write("secret.txt", "outside");
        root_.Write("System32/Drivers/TERVEL_HX70.INI", "[VERSION]\r\nVERSION=7\r\n");
        HxSetSystemRoot(root_.Path());
        handlesAtStart_ = HxOpenHandles();
    }
    void TearDown() override {
        EXPECT_EQ(HxOpenHandles(), handlesAtStart_) << "a handle was left open";
        HxSetSystemRoot("");
    }

    // Opens an absolute name with defaults that suit reading an existing file.
    // RtlInitUnicodeString stops at the first null, so names with an embedded null have to be
    // built by hand. The optional information receives what the call did, such as FILE_CREATED.
    NTSTATUS Open(const char16_t* name, HANDLE* h, ACCESS_MASK access = GENERIC_READ,
                  ULONG disposition = FILE_OPEN, ULONG options = FILE_NON_DIRECTORY_FILE,
                  ULONG_PTR* information = nullptr) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        IO_STATUS_BLOCK io{};
        // The synchronous option requires SYNCHRONIZE access. It also gives the handle a file
        // position, which reads and writes without an offset use and move forward.
        NTSTATUS status = ZwCreateFile(h, access | SYNCHRONIZE, &oa, &io, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, disposition,
                                       options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (information)
            *information = io.Information;
        return status;
    }

    SandboxFolder outside_;
    SandboxFolder root_;
    size_t handlesAtStart_ = 0;
};

TEST_F(ZwFile, ReadsByADifferentlyCasedNameWithShortReadsAndEndOfFile) {
    HANDLE h = nullptr;
    ASSERT_EQ(Open(u"\\SystemRoot\\system32\\DRIVERS\\tervel_hx70.ini", &h), STATUS_SUCCESS);

    IO_STATUS_BLOCK io{};
    FILE_STANDARD_INFORMATION info{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof info, FileStandardInformation),
              STATUS_SUCCESS);
    // Nine characters, a line break of two, nine more and another two: 9 + 2 + 9 + 2 = 22.
    EXPECT_EQ(info.EndOfFile.QuadPart, 22);
    EXPECT_FALSE(info.Directory);
    EXPECT_EQ(io.Information, sizeof info);

    char buffer[64] = {};
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 9, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, io.Information), "[VERSION]");
    // The rest is shorter than the buffer: a short read that succeeds.
    ASSERT_EQ(
        ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, nullptr, nullptr),
        STATUS_SUCCESS);
    // After the first nine bytes 13 are left, so Information is 13 although 64 were asked for.
    EXPECT_EQ(std::string(buffer, io.Information), "\r\nVERSION=7\r\n");
    FILE_POSITION_INFORMATION position{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &position, sizeof position, FilePositionInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 22);
    // Only a read that starts at the end fails; the short read before it succeeded.
    EXPECT_EQ(
        ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, nullptr, nullptr),
        STATUS_END_OF_FILE);
    EXPECT_EQ(io.Information, 0u);

    LARGE_INTEGER at;
    // Offset 11 lies just past the first line and its line break (9 + 2). The explicit offset is
    // used in place of the file position, which stands at the end.
    at.QuadPart = 11;
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 7, &at, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, io.Information), "VERSION");
    at.QuadPart = 500;
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 1, &at, nullptr),
              STATUS_END_OF_FILE);
    // One byte less than the structure is refused rather than filled in part.
    EXPECT_EQ(ZwQueryInformationFile(h, &io, &info, sizeof info - 1, FileStandardInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    // The first close made the handle value invalid, so closing it again must report that.
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
}

TEST_F(ZwFile, TheDosNameOfTheWindowsFolderMapsToTheRootToo) {
    HANDLE h = nullptr;
    ASSERT_EQ(Open(u"\\??\\c:\\WINDOWS\\System32\\Drivers\\Tervel_HX70.ini", &h), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(ZwFile, NamesThatLeaveTheRootOrAreMalformedAreRefused) {
    // One link leads to the folder outside the root and one to a file inside it. The cases below
    // expect the first to be denied and the second to open, so a link is judged by where it ends
    // and not refused for being one.
    std::filesystem::create_directory_symlink(outside_.Path(), root_ / "System32/Escape");
    std::filesystem::create_symlink(root_ / "System32/Drivers/TERVEL_HX70.INI",
                                    root_ / "System32/Inside.ini");
    struct Case {
        std::u16string name;
        NTSTATUS status;
    };
    // The statuses tell the failures apart. Dot components, doubled or trailing separators,
    // forward slashes and an embedded null are malformed names. A missing folder, or a file used
    // as one, gives PATH_NOT_FOUND, while a missing last component gives NAME_NOT_FOUND.
    // \SystemRootX checks that the prefix is matched as a whole component.
    const Case cases[] = {
        {u"\\SystemRoot\\..\\secret.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\System32\\..\\..\\secret.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\.\\System32\\Drivers\\TERVEL_HX70.INI", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\System32\\\\Drivers\\TERVEL_HX70.INI", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\System32\\Drivers\\", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\System32/Drivers/TERVEL_HX70.INI", STATUS_OBJECT_NAME_INVALID},
        {std::u16string(u"\\SystemRoot\\System32\0x", 22), STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\System32\\Escape\\secret.txt", STATUS_ACCESS_DENIED},
        {u"\\??\\C:\\secret.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRootX\\secret.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"SystemRoot\\secret.txt", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\SystemRoot\\Missing\\file.ini", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\System32\\missing.ini", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\SystemRoot\\System32\\Drivers\\TERVEL_HX70.INI\\x", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\System32\\Inside.ini", STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        // Built from the string's size so that the embedded null is passed on: that case has 22
        // characters and so a length of 44 bytes.
        UNICODE_STRING u{USHORT(c.name.size() * 2), USHORT(c.name.size() * 2),
                         const_cast<PWSTR>(c.name.data())};
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE h = nullptr;
        EXPECT_EQ(ZwCreateFile(&h, GENERIC_READ, &oa, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE, nullptr, 0),
                  c.status)
            << std::string(c.name.begin(), c.name.end());
        // Only a successful open sets h, and it has to be closed here to keep the handle count
        // even in TearDown.
        if (h)
            ZwClose(h);
    }
    EXPECT_EQ(outside_.Read("secret.txt"), "outside");
}

TEST_F(ZwFile, CreatesWritesAndOverwritesInsideTheRoot) {
    HANDLE h = nullptr;
    ULONG_PTR result = 0;
    ASSERT_EQ(Open(u"\\SystemRoot\\System32\\New.dat", &h, GENERIC_READ | GENERIC_WRITE,
                   FILE_CREATE, FILE_NON_DIRECTORY_FILE, &result),
              STATUS_SUCCESS);
    EXPECT_EQ(result, ULONG_PTR(FILE_CREATED));
    IO_STATUS_BLOCK io{};
    char data[] = "abcdef";
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, data, 6, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 6u);
    LARGE_INTEGER at;
    // Writing "ab" at offset 2 replaces "cd" in "abcdef" and leaves the rest, hence "ababef"
    // below.
    at.QuadPart = 2;
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, data, 2, &at, nullptr),
              STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(root_.Read("System32/New.dat"), "ababef");

    // FILE_CREATE demands a new name, and names that differ only in case count as the same.
    EXPECT_EQ(Open(u"\\SystemRoot\\system32\\new.DAT", &h, GENERIC_WRITE, FILE_CREATE),
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(Open(u"\\SystemRoot\\system32\\new.DAT", &h, GENERIC_WRITE, FILE_OVERWRITE_IF,
                   FILE_NON_DIRECTORY_FILE, &result),
              STATUS_SUCCESS);
    EXPECT_EQ(result, ULONG_PTR(FILE_OVERWRITTEN));
    char buffer[4];
    // The handle was opened for writing only, so reading is refused even though the file exists
    // and is open.
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 4, nullptr, nullptr),
              STATUS_ACCESS_DENIED);
    ZwClose(h);
    EXPECT_EQ(root_.Read("System32/New.dat"), "");
    // The existing spelling is kept: no second, differently cased file appears.
    EXPECT_FALSE(std::filesystem::exists(root_ / "system32/new.DAT"));

    ASSERT_EQ(Open(u"\\SystemRoot\\System32\\Drivers\\TERVEL_HX70.INI", &h), STATUS_SUCCESS);
    // The reverse case: Open asks for GENERIC_READ by default, and such a handle may not write.
    EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, data, 1, nullptr, nullptr),
              STATUS_ACCESS_DENIED);
    ZwClose(h);
}

TEST_F(ZwFile, DirectoriesOpenOnlyAsDirectoriesAndServeAsRoots) {
    HANDLE dir = nullptr;
    // Open passes FILE_NON_DIRECTORY_FILE by default, which is what a folder fails on here; the
    // next call makes the opposite mismatch.
    EXPECT_EQ(Open(u"\\SystemRoot\\System32", &dir), STATUS_FILE_IS_A_DIRECTORY);
    EXPECT_EQ(Open(u"\\SystemRoot\\System32\\Drivers\\TERVEL_HX70.INI", &dir, GENERIC_READ,
                   FILE_OPEN, FILE_DIRECTORY_FILE),
              STATUS_NOT_A_DIRECTORY);
    ASSERT_EQ(Open(u"\\SystemRoot\\SYSTEM32", &dir, GENERIC_READ, FILE_OPEN, FILE_DIRECTORY_FILE),
              STATUS_SUCCESS);

    UNICODE_STRING u;
    RtlInitUnicodeString(&u, u"drivers\\tervel_hx70.ini");
    OBJECT_ATTRIBUTES oa;
    // With a directory handle as the root, the name is relative and starts without a backslash.
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    ASSERT_EQ(ZwCreateFile(&h, GENERIC_READ, &oa, &io, nullptr, 0, 0, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE, nullptr, 0),
              STATUS_SUCCESS);
    ZwClose(h);
    // The attributes point at u, so changing u is enough to reuse them with the new name. A
    // relative name may not climb out through dot components either.
    RtlInitUnicodeString(&u, u"..\\..\\secret.txt");
    EXPECT_EQ(ZwCreateFile(&h, GENERIC_READ, &oa, &io, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0),
              STATUS_OBJECT_NAME_INVALID);
    ZwClose(dir);
}

TEST_F(ZwFile, NothingIsReachableWithoutARoot) {
    HxSetSystemRoot("");
    HANDLE h = nullptr;
    EXPECT_EQ(Open(u"\\SystemRoot\\System32\\Drivers\\TERVEL_HX70.INI", &h),
              STATUS_OBJECT_PATH_NOT_FOUND);
}

// File calls are allowed at PASSIVE_LEVEL only. The IRQL is raised inside the death statement,
// hence in the child process, and the tests that follow keep their own level.
TEST(ZwFileDeathTest, FileCallsAbovePassiveLevelStopTheRun) {
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            UNICODE_STRING u;
            RtlInitUnicodeString(&u, u"\\SystemRoot\\x");
            OBJECT_ATTRIBUTES oa;
            InitializeObjectAttributes(&oa, &u, 0, nullptr, nullptr);
            IO_STATUS_BLOCK io;
            HANDLE h;
            ZwCreateFile(&h, GENERIC_READ, &oa, &io, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0);
        },
        "STOP: 0x0000000A .*IRQL_NOT_LESS_OR_EQUAL");
}

}  // namespace
