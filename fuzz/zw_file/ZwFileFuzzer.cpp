// The kernel stand-in's file calls and the effects filter's kernel file over fuzzed names,
// dispositions, offsets and lengths: ZwCreateFile with names built from fuzzed components
// (prefixes, ".", "..", separators, characters no Windows name holds, names relative to an
// open folder), ZwReadFile / ZwWriteFile / ZwQueryInformationFile into buffers of exactly the
// fuzzed length, and CKernelFile's Open, Seek and Read. Nothing may be created outside the
// system root, nothing read past a buffer, and every handle must be closed again.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <wdk/zw.h>

#include "driver/fx/support/KernelFile.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// The root is one folder inside the fuzzer's own, so that anything made beside it shows.
std::string g_outer;
std::string g_root;

// The abort is what libFuzzer sees as a crash, so it keeps the input that led here.
void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Runs before each input, so that files an earlier input made, changed or removed cannot alter the
// result and a failing input fails again when run alone.
void ResetRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    std::filesystem::create_directories(g_root + "/System32/drivers");
    std::filesystem::create_directories(g_root + "/System");
    std::FILE* f = std::fopen((g_root + "/System32/data.bin").c_str(), "wb");
    if (f) {
        // Byte i holds i & 0xFF, so byte 300 is 44. The 3000 bytes are fewer than the largest
        // offset and length Read picks, so reads also cross the end or start behind it.
        for (int i = 0; i < 3000; ++i) {
            std::fputc(i & 0xFF, f);
        }
        std::fclose(f);
    }
}

size_t EntriesBesideRoot() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_outer)) {
        n += e.path().filename() != "root" ? 1 : 0;
    }
    return n;
}

// Name puts separators between components but none after the prefix, so \SystemRoot without its
// backslash runs into what follows: \SystemRootSystem32.
const char16_t* const kPrefixes[] = {
    u"\\SystemRoot\\", u"\\??\\C:\\Windows\\", u"\\SystemRoot", u"", u"\\",
    u"\\??\\D:\\",     u"\\systemroot\\"};
// DATA.BIN and system differ in case from the entries ResetRoot makes, so they are found only by a
// lookup that ignores case; new.bin does not exist until a call creates it.
const char16_t* const kComponents[] = {u"System32", u"system", u"DATA.BIN", u"drivers", u".",
                                       u"..",       u"",       u"a:b",      u"new.bin", u"x*"};

// Turns the input into a sequence of file calls that share one list of open handles, so that a
// later step works on what an earlier one opened.
class Driver {
public:
    Driver(const uint8_t* data, size_t size) : in(data, size) {}
    // Closes what the steps left open. The handle count in LLVMFuzzerTestOneInput is right only
    // after this has run.
    ~Driver() {
        for (HANDLE h : handles) {
            ZwClose(h);
        }
    }

    void Run() {
        // The choice of a step takes at least one byte while any remain, so the loop ends.
        // Creating has two of the seven choices, as the other calls need handles to work on.
        while (in.remaining_bytes() > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 6)) {
                case 0:
                case 1:
                    Create();
                    break;
                case 2:
                    Read();
                    break;
                case 3:
                    Write();
                    break;
                case 4:
                    Query();
                    break;
                case 5:
                    KernelFile();
                    break;
                default:
                    if (!handles.empty()) {
                        const size_t i = in.ConsumeIntegralInRange<size_t>(0, handles.size() - 1);
                        ZwClose(handles[i]);
                        // The handle leaves the list together with its close; otherwise the
                        // destructor would close it a second time.
                        handles.erase(handles.begin() + ptrdiff_t(i));
                    }
                    break;
            }
        }
    }

private:
    std::u16string Name(bool relative) {
        std::u16string name =
            relative ? u""
                     : kPrefixes[in.ConsumeIntegralInRange<size_t>(0, std::size(kPrefixes) - 1)];
        const int n = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < n; ++i) {
            if (i) {
                name += u'\\';
            }
            if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
                // Any code units: NULs, slashes, unpaired surrogates, non-ASCII letters.
                const size_t len = in.ConsumeIntegralInRange<size_t>(0, 8);
                for (size_t j = 0; j < len; ++j) {
                    name += char16_t(in.ConsumeIntegral<uint16_t>());
                }
            } else {
                name +=
                    kComponents[in.ConsumeIntegralInRange<size_t>(0, std::size(kComponents) - 1)];
            }
        }
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            name += u'\\';
        }
        return name;
    }
    // Once the input has run out, FuzzedDataProvider returns the lowest value of a range, so this
    // takes the first branch and gives a null handle.
    HANDLE PickHandle() {
        if (handles.empty() || in.ConsumeIntegralInRange<int>(0, 15) == 0) {
            // Not a handle at all, or a closed one.
            return reinterpret_cast<HANDLE>(uintptr_t(in.ConsumeIntegral<uint16_t>()));
        }
        return handles[in.ConsumeIntegralInRange<size_t>(0, handles.size() - 1)];
    }

    void Create() {
        // Keeps at most six handles open by closing the oldest, which stands at the front because
        // new ones are added at the back.
        if (handles.size() >= 6) {
            ZwClose(handles.front());
            handles.erase(handles.begin());
        }
        // A relative name needs an open handle to start from, though PickHandle may still choose a
        // value that is none.
        const bool relative = !handles.empty() && in.ConsumeIntegralInRange<int>(0, 3) == 0;
        const std::u16string text = Name(relative);
        // The name in a block of exactly its length: the calls must not look for a NUL.
        std::vector<char16_t> buffer(text.begin(), text.end());
        UNICODE_STRING name;
        name.Buffer = buffer.empty() ? nullptr : buffer.data();
        // Length counts bytes, not characters. The longest name has 15 units of prefix, four
        // components of 8, three separators and one at the end: 51 units or 102 bytes, far below
        // what a USHORT holds.
        name.Length = USHORT(buffer.size() * 2);
        name.MaximumLength = name.Length;
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE,
                                   relative ? PickHandle() : nullptr, nullptr);
        static const ACCESS_MASK kAccess[] = {
            GENERIC_READ,     GENERIC_WRITE,        GENERIC_READ | GENERIC_WRITE,
            FILE_APPEND_DATA, FILE_READ_ATTRIBUTES, 0};
        const ACCESS_MASK access =
            kAccess[in.ConsumeIntegralInRange<size_t>(0, std::size(kAccess) - 1)];
        // The defined dispositions run from FILE_SUPERSEDE (0) to FILE_OVERWRITE_IF (5), so 6
        // tries one that does not exist.
        const ULONG disposition = in.ConsumeIntegralInRange<ULONG>(0, 6);
        ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 1:
                options |= FILE_DIRECTORY_FILE;
                break;
            case 2:
                options |= FILE_NON_DIRECTORY_FILE;
                break;
            // The two flags contradict each other: the entry would have to be a folder and not be
            // one.
            case 3:
                options |= FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE;
                break;
            default:
                break;
        }
        // Starts as null, so that the checks below can tell whether the call set it.
        HANDLE h = nullptr;
        IO_STATUS_BLOCK io = {};
        const NTSTATUS status = ZwCreateFile(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                             FILE_SHARE_READ, disposition, options, nullptr, 0);
        if (NT_SUCCESS(status)) {
            if (!h) {
                Fail("ZwCreateFile succeeded without a handle");
            }
            handles.push_back(h);
        } else if (h) {
            Fail("ZwCreateFile failed but handed out a handle");
        }
    }

    void Read() {
        const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, 4096);
        std::vector<BYTE> buffer(length ? length : 1);
        LARGE_INTEGER offset;
        LARGE_INTEGER* at = nullptr;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                break;
            case 1:
                offset.QuadPart = -2;  // the current position
                at = &offset;
                break;
            case 2:
                // Any 64-bit value, so negative offsets and ones near the upper limit occur too.
                offset.QuadPart = LONGLONG(in.ConsumeIntegral<uint64_t>());
                at = &offset;
                break;
            default:
                // Around the 3000 bytes of data.bin: from 2900 there are 100 bytes left to read,
                // and 3000 is the end itself.
                offset.QuadPart = in.ConsumeIntegralInRange<LONGLONG>(0, 4000);
                at = &offset;
                break;
        }
        IO_STATUS_BLOCK io = {};
        const NTSTATUS status = ZwReadFile(PickHandle(), nullptr, nullptr, nullptr, &io,
                                           length ? buffer.data() : nullptr, length, at, nullptr);
        if (NT_SUCCESS(status) && io.Information > length) {
            Fail("ZwReadFile reported more bytes than asked for");
        }
    }

    void Write() {
        // ConsumeBytes gives fewer bytes than asked for when the input runs short, so the length
        // passed on is taken from the vector.
        std::vector<BYTE> bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 64));
        LARGE_INTEGER offset;
        // For ZwWriteFile -1 means the end of the file and -2 the current position, while -3 has
        // no meaning. At 5000 a write to an unchanged data.bin begins 2000 bytes behind its end.
        offset.QuadPart = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<LONGLONG>(-3, 5000);
        IO_STATUS_BLOCK io = {};
        ZwWriteFile(PickHandle(), nullptr, nullptr, nullptr, &io,
                    bytes.empty() ? nullptr : bytes.data(), ULONG(bytes.size()),
                    in.ConsumeBool() ? &offset : nullptr, nullptr);
    }

    void Query() {
        static const FILE_INFORMATION_CLASS kClasses[] = {
            FileStandardInformation, FilePositionInformation, FileBasicInformation,
            FileEndOfFileInformation, FILE_INFORMATION_CLASS(0)};
        // On 64-bit Windows the position takes 8 bytes, the standard information 24 and the basic
        // information 40, so the lengths cover buffers too short and just long enough.
        const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, 40);
        std::vector<BYTE> buffer(length ? length : 1);
        IO_STATUS_BLOCK io = {};
        const NTSTATUS status = ZwQueryInformationFile(
            PickHandle(), &io, length ? buffer.data() : nullptr, length,
            kClasses[in.ConsumeIntegralInRange<size_t>(0, std::size(kClasses) - 1)]);
        if (NT_SUCCESS(status) && io.Information > length) {
            Fail("ZwQueryInformationFile reported more bytes than the buffer holds");
        }
    }

    // The effects filter's file object, as the filter data loader drives it.
    void KernelFile() {
        std::string path;
        const std::u16string wide = Name(true);
        for (char16_t c : wide) {
            // Keeps the low seven bits and puts 'x' where they are zero, so the path has no NUL
            // inside: U+00E9 becomes 'i', U+0100 becomes 'x'.
            path += char(c & 0x7F ? c & 0x7F : 'x');
        }
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            // Far longer than Name can make, which is 36 characters without a prefix.
            path.assign(in.ConsumeIntegralInRange<size_t>(250, 300), 'a');
        }
        CKernelFile* file = new CKernelFile;
        if (!file) {
            return;
        }
        // The result is not looked at: Seek and Read follow a failed Open too and have to cope
        // with it.
        file->Open(path.c_str(), in.ConsumeBool(), in.ConsumeIntegralInRange<int>(0, 7) != 0);
        for (int i = in.ConsumeIntegralInRange<int>(0, 4); i > 0; --i) {
            file->Seek(LONG(in.ConsumeIntegral<int32_t>()), in.ConsumeIntegralInRange<ULONG>(0, 3));
            const ULONG length = in.ConsumeIntegralInRange<ULONG>(0, 4096);
            std::vector<BYTE> buffer(length ? length : 1);
            // Neither zero nor within any length used here, so a Read that leaves the count unset
            // fails the check whether it reports success or not.
            ULONG count = 0xDEADBEEF;
            const ULONG ok = file->Read(length ? buffer.data() : nullptr, length, &count);
            if ((ok && count > length) || (!ok && count != 0)) {
                Fail("CKernelFile::Read reported a count it did not read");
            }
        }
        delete file;
    }

    FuzzedDataProvider in;
    std::vector<HANDLE> handles;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot outer;
    g_outer = outer.Path();
    g_root = g_outer + "/root";
    std::error_code ignored;
    std::filesystem::remove_all(g_outer + "/System", ignored);
    std::filesystem::remove_all(g_outer + "/System32", ignored);
    // The folder itself need not exist yet; ResetRoot makes it before the first call.
    HxSetSystemRoot(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hxfuzz::VerifierScope verifier;
    ResetRoot();
    const size_t open = HxOpenHandles();
    {
        // Lives in a block of its own, so that its destructor closes the remaining handles before
        // they are counted.
        Driver driver(data, size);
        driver.Run();
    }
    if (HxOpenHandles() != open) {
        Fail("a file call left a handle open");
    }
    if (EntriesBesideRoot() != 0) {
        Fail("a file call made something outside the system root");
    }
    verifier.Check();
    HxDebugClear();
    return 0;
}
