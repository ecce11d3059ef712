/*
 * Drives one file tree from two sides: Windows paths go through CreateFileW, the Find calls,
 * _wfopen or ZwCreateFile, while the fixture's Write, Read and Host reach the same files by
 * relative names. A test sets up a file on one side and checks it on the other, which proves both
 * the path mapping and the disregard for letter case. Open handles carry state from step to step,
 * so the order of opens and closes inside a test decides which share-mode conflict arises. Where
 * an error code matters, GetLastError is read directly after the failing call, before another call
 * can replace it.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <corecrt_wide.h>
#include <windows.h>
#include <wdk/zw.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32FileTest : public Win32Test {
protected:
    // Fixes the arguments most tests leave alone; a test that needs another flag, such as
    // delete-on-close, calls CreateFileW itself. Failure comes back as INVALID_HANDLE_VALUE, not
    // null, with the last error left for the caller to read. A handle that does open is the
    // caller's to close.
    HANDLE Open(const char16_t* name, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    // Gathers the matching names into a set, so tests don't depend on the order in which the
    // folder is enumerated. A missing folder and a pattern without matches both give an empty set;
    // a test that must tell them apart calls FindFirstFileW and reads the error.
    std::set<std::u16string> List(const char16_t* pattern) {
        std::set<std::u16string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern, &data);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already filled in the first match, so the insert has to come before
        // the first FindNextFileW.
        do {
            names.insert(data.cFileName);
        } while (FindNextFileW(h, &data));
        // FindNextFileW returns false both at the end and on an error; this code proves that the
        // listing is complete. It is read before FindClose can change it.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

// The kernel call creates the file under \SystemRoot, the program call reads it under c:\WINDOWS
// in other letter case, and the fixture reads it as Windows/shared.dat. The same bytes from all
// three show that the names meet in one file.
TEST_F(Win32FileTest, KernelAndProgramOpenTheSameFile) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\SystemRoot\\shared.dat");
    OBJECT_ATTRIBUTES oa;
    // The attributes keep a pointer to name, not a copy of its text, so name must outlive the
    // calls that use oa.
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE kernel;
    IO_STATUS_BLOCK io;
    // FILE_CREATE fails if the file already exists. FILE_SYNCHRONOUS_IO_NONALERT makes the write
    // below finish before it returns, which is why it needs neither an event nor a byte offset.
    ASSERT_EQ(ZwCreateFile(&kernel, GENERIC_WRITE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                           FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                           nullptr, 0),
              STATUS_SUCCESS);
    // The write passes 15, the letters without the terminating zero, and GetFileSize expects the
    // same 15 later.
    char text[] = "from the driver";
    ASSERT_EQ(ZwWriteFile(kernel, nullptr, nullptr, nullptr, &io, text, 15, nullptr, nullptr),
              STATUS_SUCCESS);
    // The handle was created with share access 0, so the open through Win32 would be refused while
    // it is still held.
    ZwClose(kernel);

    HANDLE h = Open(u"c:\\WINDOWS\\Shared.DAT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[32] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    // The string is built from got bytes, so a short or long read shows up as a difference instead
    // of being hidden by the zeroed buffer.
    EXPECT_EQ(std::string(buffer, got), "from the driver");
    EXPECT_EQ(GetFileSize(h, nullptr), 15u);
    CloseHandle(h);
    EXPECT_EQ(Read("Windows/shared.dat"), "from the driver");

    // With a drive chosen, the kernel names the rest of it through "\??\C:\".
    Write("ProgramData/Tervel/user.ini", "u");
    // Pointing name at a new path is enough to redirect the next ZwCreateFile, because oa still
    // refers to name.
    RtlInitUnicodeString(&name, u"\\??\\C:\\programdata\\TERVEL\\user.ini");
    ASSERT_EQ(ZwCreateFile(&kernel, GENERIC_READ, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                           FILE_SHARE_READ, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
              STATUS_SUCCESS);
    ZwClose(kernel);
}

TEST_F(Win32FileTest, DeleteOnCloseTakesOnlyItsOwnFile) {
    Write("ProgramData/keep.bin", "keep");
    // Share mode 0 makes the next open of this file fail, which is the refusal the test needs.
    HANDLE a = Open(u"C:\\ProgramData\\keep.bin", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Refused by the share mode: the flag must not take the other handle's file with it.
    EXPECT_EQ(CreateFileW(u"C:\\ProgramData\\keep.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr),
              INVALID_HANDLE_VALUE);
    // A deletion left pending by the refused open would take effect when the last handle goes, so
    // the content is checked after this close.
    CloseHandle(a);
    EXPECT_EQ(Read("ProgramData/keep.bin"), "keep");
    // The counterpart: here the open with the flag succeeds, so the file is on disk while the
    // handle lives and gone once it is closed.
    HANDLE t = CreateFileW(u"C:\\ProgramData\\scratch.tmp", GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(t, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/scratch.tmp")));
    CloseHandle(t);
    EXPECT_FALSE(std::filesystem::exists(Host("ProgramData/scratch.tmp")));
}

// Handles a and b stay open through the first half, and the expected errors follow from what they
// were opened with. The second half starts with both closed, since its opens share nothing.
TEST_F(Win32FileTest, DispositionsAndShareModes) {
    const char16_t* path = u"C:\\ProgramData\\settings.bin";
    HANDLE a = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(a, "abcdef", 6, &put, nullptr));
    // The open would also clash with handle a, but CREATE_NEW on an existing name is expected to
    // report the file's existence rather than the sharing conflict.
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    // A second writer is refused while the first shares only reading; a reader sharing writes
    // with it is let in.
    EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // Sharing is checked both ways. Handle a permits readers, but this reader doesn't permit
    // writing, which a already has; adding FILE_SHARE_WRITE below is what lets b in.
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    HANDLE b = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Neither a nor b was opened with FILE_SHARE_DELETE, so the delete meets a sharing violation.
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

    // SetEndOfFile cuts at the handle's current position: moving to 2 shortens "abcdef" to two
    // bytes. The size is then read through b, to show that the change belongs to the file and not
    // to one handle.
    ASSERT_EQ(SetFilePointer(a, 2, nullptr, FILE_BEGIN), 2u);
    ASSERT_TRUE(SetEndOfFile(a));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(b, &size));
    EXPECT_EQ(size.QuadPart, 2);
    // The position stands at 2, so moving by -5 would give -3, before the start of the file.
    EXPECT_EQ(SetFilePointer(a, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    // Handle b was opened for reading; sharing writes with others gives it no right to write.
    EXPECT_FALSE(WriteFile(b, "x", 1, &put, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(a);
    CloseHandle(b);

    HANDLE c = Open(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // OPEN_ALWAYS succeeds and still sets an error code, to say that the file was there already.
    // The earlier CREATE_NEW left ERROR_SUCCESS instead.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(c);
    c = Open(path, GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
    EXPECT_EQ(Read("ProgramData/settings.bin"), "");
    // The three failures differ by what is absent: a file in an existing folder gives
    // FILE_NOT_FOUND, while an absent folder or drive gives PATH_NOT_FOUND, even with
    // CREATE_ALWAYS.
    EXPECT_EQ(Open(u"C:\\ProgramData\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Open(u"C:\\Nowhere\\x.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(u"D:\\x.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // Forward slashes and other letter case name the same file; the second delete, with the
    // original spelling, proves it is gone.
    EXPECT_TRUE(DeleteFileW(u"c:/programdata/SETTINGS.bin"));
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32FileTest, ALockedFolderTakesNoNewFileAndKeepsItsFiles) {
    Write("ProgramData/Locked/kept.ini", "kept");
    const std::string folder = Host("ProgramData/Locked");
    // Mode 0555 takes the write permission from the folder, which blocks new entries but not
    // reading the old ones. A process running as root bypasses these bits, so the refusals need an
    // ordinary user.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(Open(u"C:\\ProgramData\\Locked\\new.ini", GENERIC_WRITE, 0, CREATE_NEW),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(_wfopen(u"C:\\ProgramData\\Locked\\new.ini", u"wb"), nullptr);
    // The refused opens must leave no empty file behind.
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\Locked\\new.ini"), INVALID_FILE_ATTRIBUTES);
    // What is there stays readable.
    HANDLE h = Open(u"C:\\ProgramData\\Locked\\kept.ini", GENERIC_READ, FILE_SHARE_READ,
                    OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // With write permission back, the same CREATE_NEW succeeds, so the folder's mode alone caused
    // the refusal.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    h = Open(u"C:\\ProgramData\\Locked\\new.ini", GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(Read("ProgramData/Locked/kept.ini"), "kept");
}

TEST_F(Win32FileTest, MoveReplacesInOneRenameAndAttributesStayWithTheFile) {
    Write("ProgramData/a.ini", "new");
    Write("ProgramData/b.ini", "old");
    // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move. The next call adds the
    // flag and spells the target B.INI, which must replace b.ini rather than create a second file
    // beside it.
    EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData\\a.ini", u"C:\\ProgramData\\b.ini", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileExW(u"C:\\ProgramData\\a.ini", u"C:\\ProgramData\\B.INI",
                            MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("ProgramData/b.ini"), "new");
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\a.ini"), INVALID_FILE_ATTRIBUTES);

    const char16_t* b = u"C:\\ProgramData\\b.ini";
    // Read-only bars opening for writing and deleting, but not renaming; the move to c.ini must
    // carry both attributes along.
    ASSERT_TRUE(SetFileAttributesW(b, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(b), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Open(b, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(b));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(MoveFileExW(b, u"C:\\ProgramData\\c.ini", 0));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\c.ini"),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    // FILE_ATTRIBUTE_NORMAL clears hidden and read-only; an ordinary file then reports ARCHIVE,
    // not NORMAL.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ProgramData\\c.ini", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\c.ini"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Sub", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\programdata\\sub", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    Write("ProgramData/Sub/f", "x");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\ProgramData\\Sub"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    // RemoveDirectoryW takes empty folders only, so the file inside has to go first.
    ASSERT_TRUE(DeleteFileW(u"C:\\ProgramData\\Sub\\f"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\ProgramData\\Sub"));
}

// The same refusal as with chmod, this time caused by the read-only attribute set on the folder
// through Win32 itself.
TEST_F(Win32FileTest, AReadOnlyFolderTakesNoNewFileButKeepsItsFiles) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Locked", nullptr));
    Write("ProgramData/Locked/kept.dat", "kept");
    const char16_t* folder = u"C:\\ProgramData\\Locked";
    ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Open(u"C:\\ProgramData\\Locked\\new.dat", GENERIC_WRITE, 0, CREATE_ALWAYS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\Locked\\new.dat"), INVALID_FILE_ATTRIBUTES);
    HANDLE kept = Open(u"C:\\ProgramData\\Locked\\kept.dat", GENERIC_READ, FILE_SHARE_READ,
                       OPEN_EXISTING);
    EXPECT_NE(kept, INVALID_HANDLE_VALUE);
    if (kept != INVALID_HANDLE_VALUE)
        CloseHandle(kept);
    // Clearing the attribute lets the same CREATE_ALWAYS through, so nothing else was blocking it.
    ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_DIRECTORY));
    HANDLE made = Open(u"C:\\ProgramData\\Locked\\new.dat", GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_NE(made, INVALID_HANDLE_VALUE);
    if (made != INVALID_HANDLE_VALUE)
        CloseHandle(made);
    EXPECT_EQ(Read("ProgramData/Locked/kept.dat"), "kept");
}

TEST_F(Win32FileTest, FindPatterns) {
    Write("Program Files/App/Skin/Main.xaml", "");
    Write("Program Files/App/Skin/about.XAML", "");
    Write("Program Files/App/Skin/L-Front.wav", "");
    Write("Program Files/App/Skin/readme", "");
    std::filesystem::create_directories(Host("Program Files/App/Skin/Images"));
    const char16_t* skin = u"C:\\Program Files\\App\\Skin\\";
    auto list = [&](const char16_t* pattern) {
        std::u16string full = skin;
        full += pattern;
        return List(full.c_str());
    };
    using Names = std::set<std::u16string>;
    // Matching ignores case, but the names come back in the case they were stored in.
    EXPECT_EQ(list(u"*.xaml"), (Names{u"Main.xaml", u"about.XAML"}));
    // The pattern *.* also takes names without a dot, here readme and Images.
    EXPECT_EQ(list(u"*.*"), (Names{u".", u"..", u"Main.xaml", u"about.XAML", u"L-Front.wav",
                                   u"readme", u"Images"}));
    EXPECT_EQ(list(u"l-front.WAV"), (Names{u"L-Front.wav"}));
    // Each ? stands for one character and * for a run: L, then "ont", then a.
    EXPECT_EQ(list(u"?-Fr*.w?v"), (Names{u"L-Front.wav"}));
    EXPECT_EQ(list(u"readme.*"), (Names{u"readme"}));
    WIN32_FIND_DATAW data;
    // A folder without a match gives FILE_NOT_FOUND; a folder that doesn't exist gives
    // PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(u"C:\\Program Files\\App\\Skin\\*.png", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(u"C:\\Program Files\\Missing\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // Without a wildcard or closing backslash the search returns the folder's own entry, not its
    // contents.
    HANDLE h = FindFirstFileW(u"C:\\Program Files\\App\\Skin\\Images", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
    // The drive's root lists neither "." nor "..".
    const Names root = List(u"C:\\*");
    EXPECT_EQ(root.count(u"."), 0u);
    EXPECT_EQ(root.count(u"Windows"), 1u);
}

TEST_F(Win32FileTest, TempFilesStayInTheSandbox) {
    WCHAR temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::u16string(temp), u"C:\\Windows\\Temp\\");
    WCHAR name[MAX_PATH];
    // The number 0 asks the call to choose a unique one and create the file, hence the attribute
    // check and the delete. Only three letters of the prefix are used, so hxtemp becomes hxt.
    const UINT unique = GetTempFileNameW(temp, u"hxtemp", 0, name);
    ASSERT_NE(unique, 0u);
    EXPECT_TRUE(std::u16string(name).starts_with(u"C:\\Windows\\Temp\\hxt"));
    EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(name));
}

TEST_F(Win32FileTest, WideRunTimeFilesGoThroughTheSandbox) {
    FILE* f = _wfopen(u"C:\\ProgramData\\log.txt", u"wb");
    ASSERT_NE(f, nullptr);
    // Two lines of nine bytes each, the newline included; "wb" writes them without translating
    // line ends.
    ASSERT_EQ(fwrite("line one\nline two\n", 1, 18, f), 18u);
    fclose(f);
    f = _wfopen(u"c:\\programdata\\LOG.TXT", u"rb");
    ASSERT_NE(f, nullptr);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "line one\n");
    fclose(f);
    EXPECT_EQ(_wfopen(u"C:\\ProgramData\\none.txt", u"rb"), nullptr);
    // A network path has no drive letter to map, so the open must fail.
    EXPECT_EQ(_wfopen(u"\\\\server\\share\\x.txt", u"wb"), nullptr);
}

}  // namespace
