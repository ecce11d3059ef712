// CKernelFile: a file of the system root read (or written) through the kernel's Zw calls at
// PASSIVE_LEVEL, with a 32-bit current offset.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"

// Both objects live in non-paged pool under the effects tag and go back with SafeFreePool.
struct CKernelPoolNew {
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};

// A path converted from ANSI for the Zw calls; its buffer is owned when non-null.
class CKernelUnicodeString : public CKernelPoolNew {
public:
    CKernelUnicodeString() = default;
    virtual ~CKernelUnicodeString();

    CKernelUnicodeString(const CKernelUnicodeString&) = delete;
    CKernelUnicodeString& operator=(const CKernelUnicodeString&) = delete;

    // Converts `ansi` (the previous buffer freed first); false when it cannot.
    bool Set(const char* ansi);
    // Frees the buffer (RtlFreeUnicodeString) and clears it; the object stays.
    void Free();
    UNICODE_STRING* Get() { return &m_String; }
    const UNICODE_STRING& String() const { return m_String; }

    // Frees the buffer and, with bit 0 of flags, the object; returns the object.
    virtual void* DeletingDestructor(ULONG flags);

private:
    UNICODE_STRING m_String = {};
};

class CKernelFile : public CKernelPoolNew {
public:
    // Longest path Open accepts, "\SystemRoot\" included.
    static constexpr ULONG kMaxPath = 260;

    CKernelFile() = default;
    virtual ~CKernelFile();

    CKernelFile(const CKernelFile&) = delete;
    CKernelFile& operator=(const CKernelFile&) = delete;

    // Opens "\SystemRoot\" + path (underSystemRoot) or path itself: for reading (shared for
    // read, the file must exist) or for writing. The offset starts at 0. 1 on success, else 0
    // (a file already open is closed first).
    virtual ULONG Open(const char* path, bool underSystemRoot, bool forRead);
    // whence 0 sets the offset, 1 adds to it, 2 sets it to the file length plus `offset`; any
    // other whence leaves it. Returns the new offset.
    virtual ULONG Seek(LONG offset, ULONG whence);
    // Reads up to `length` bytes at the offset; the count read goes to *count and is added to
    // the offset. 1 on success (a short read included), 0 on failure with *count 0.
    virtual ULONG Read(void* buffer, ULONG length, ULONG* count);
    // 1 when the file was closed without error or was not open.
    virtual ULONG CloseHandle();

    // Closes the handle when one is open and, with bit 0 of flags, frees the object; returns it.
    virtual void* DeletingDestructor(ULONG flags);

    bool IsOpen() const { return m_hFile != nullptr; }
    ULONG Offset() const { return m_nOffset; }

private:
    HANDLE m_hFile = nullptr;
    ULONG m_nOffset = 0;
};
