/*
 * Gives kernel code simple file access in which the object, not the handle, keeps the position.
 * Open turns an ANSI path into a Unicode name and a handle, Seek only changes m_nOffset, and Read
 * passes that offset to the system and advances it. Open, Read and CloseHandle return 1 or 0
 * instead of an NTSTATUS.
 */
#include "driver/fx/support/KernelFile.h"

#include <cstring>

#include "driver/core/kernel/KernelPool.h"

namespace {

constexpr char kSystemRoot[] = "\\SystemRoot\\";

}  // namespace

void* CKernelPoolNew::operator new(std::size_t size) noexcept {
    return ExAllocatePoolWithTag(NonPagedPool, size, kFxPoolTag);
}

void CKernelPoolNew::operator delete(void* p) noexcept {
    SafeFreePool(p);
}

CKernelUnicodeString::~CKernelUnicodeString() {
    Free();
}

// Leaves an empty string behind, so calling it again, as the destructor does after Open's explicit
// call, releases nothing twice.
void CKernelUnicodeString::Free() {
    if (m_String.Buffer != nullptr) {
        RtlFreeUnicodeString(&m_String);
        m_String.Buffer = nullptr;
    }
    m_String.Length = m_String.MaximumLength = 0;
}

bool CKernelUnicodeString::Set(const char* ansi) {
    Free();
    ANSI_STRING a;
    RtlInitAnsiString(&a, ansi);
    // TRUE makes the routine allocate the buffer, which is why Free releases it with
    // RtlFreeUnicodeString.
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&m_String, &a, TRUE))) {
        m_String = {};
        return false;
    }
    return true;
}

// With bit 0 clear only the destructor runs and the caller keeps the memory; after a free the
// returned pointer is just an address.
void* CKernelUnicodeString::DeletingDestructor(ULONG flags) {
    this->~CKernelUnicodeString();
    if ((flags & 1) != 0) {
        SafeFreePool(this);
    }
    return this;
}

CKernelFile::~CKernelFile() {
    CloseHandle();
}

void* CKernelFile::DeletingDestructor(ULONG flags) {
    this->~CKernelFile();
    if ((flags & 1) != 0) {
        SafeFreePool(this);
    }
    return this;
}

ULONG CKernelFile::Open(const char* path, bool underSystemRoot, bool forRead) {
    CloseHandle();
    m_nOffset = 0;
    if (!path) {
        return 0;
    }
    char full[kMaxPath];
    const size_t prefix = underSystemRoot ? sizeof(kSystemRoot) - 1 : 0;
    const size_t length = std::strlen(path);
    // Using >= reserves a byte for the terminator, which the second copy takes along through
    // length + 1.
    if (prefix + length >= sizeof(full)) {
        return 0;
    }
    std::memcpy(full, kSystemRoot, prefix);
    std::memcpy(full + prefix, path, length + 1);

    CKernelUnicodeString name;
    if (!name.Set(full)) {
        return 0;
    }
    OBJECT_ATTRIBUTES attributes;
    // A kernel handle belongs to the system, not to the current process, so it stays usable from
    // other process contexts.
    InitializeObjectAttributes(&attributes, name.Get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE handle = nullptr;
    NTSTATUS status;
    if (forRead) {
        status =
            ZwCreateFile(&handle, GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                         FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    } else {
        // Writing creates the file or empties an existing one, and share mode 0 keeps others from
        // opening it meanwhile.
        status =
            ZwCreateFile(&handle, GENERIC_WRITE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                         0, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }
    name.Free();
    if (!NT_SUCCESS(status)) {
        return 0;
    }
    m_hFile = handle;
    return 1;
}

ULONG CKernelFile::Seek(LONG offset, ULONG whence) {
    switch (whence) {
        case 0:
            m_nOffset = ULONG(offset);
            break;
        case 1:
            // Unsigned wraparound makes negative offsets work: from 100, an offset of -20 gives
            // 80.
            m_nOffset += ULONG(offset);
            break;
        case 2: {
            FILE_STANDARD_INFORMATION info = {};
            IO_STATUS_BLOCK io = {};
            if (m_hFile && NT_SUCCESS(ZwQueryInformationFile(m_hFile, &io, &info, sizeof(info),
                                                             FileStandardInformation))) {
                // If the size query fails or no file is open, the position stays as it was.
                m_nOffset = ULONG(info.EndOfFile.QuadPart) + ULONG(offset);
            }
            break;
        }
        default:
            break;
    }
    return m_nOffset;
}

ULONG CKernelFile::Read(void* buffer, ULONG length, ULONG* count) {
    *count = 0;
    if (!m_hFile) {
        return 0;
    }
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = m_nOffset;
    // The handle is opened for synchronous I/O, so the status and byte count are final on return.
    // A read starting at the end of the file fails, giving 0 with a count of 0.
    const NTSTATUS status =
        ZwReadFile(m_hFile, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    if (!NT_SUCCESS(status)) {
        return 0;
    }
    *count = ULONG(io.Information);
    m_nOffset += *count;
    return 1;
}

ULONG CKernelFile::CloseHandle() {
    if (!m_hFile) {
        return 1;
    }
    const NTSTATUS status = ZwClose(m_hFile);
    // Cleared even when ZwClose fails, so the destructor or the next Open does not close the same
    // handle again.
    m_hFile = nullptr;
    return NT_SUCCESS(status) ? 1 : 0;
}
