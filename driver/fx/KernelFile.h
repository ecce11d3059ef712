// CKernelFile: a file of the system root read (or written) through the kernel's Zw calls at
// PASSIVE_LEVEL, with a 32-bit current offset.
#pragma once

#include <wdm.h>

#include "driver/fx/AlignedAlloc.h"

class CKernelFile : public CAlignedNew {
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

    bool IsOpen() const { return m_hFile != nullptr; }
    ULONG Offset() const { return m_nOffset; }

private:
    HANDLE m_hFile = nullptr;
    ULONG m_nOffset = 0;
};
