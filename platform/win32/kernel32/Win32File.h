// Opening host files for the Win32 calls that are not CreateFileW (the C run-time's files).
#pragma once

#include <windows.h>

#include "platform/win32/kernel32/Win32Path.h"


namespace hx::win32 {

// CreateFileW's rules on a resolved path (share checks, dispositions, attributes).
HANDLE OpenHostFile(const ResolvedPath& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags);
// The host descriptor behind a file handle of the calling process, -1 for none.
int HostDescriptor(HANDLE h);
// Calls the test's rename hook (HxSetRenameHook), if any, before a rename replaces a file.
void BeforeRename(const std::string& from, const std::string& to);

}  // namespace hx::win32
