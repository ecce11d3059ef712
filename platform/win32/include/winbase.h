// kernel32: processes and threads of the simulated computer, files, synchronisation, modules,
// memory, the environment, time and the system's identity.
#pragma once

#include <cstdarg>

#include <winnt.h>

// Declares the kernel32 calls with which programs of the simulated computer run processes and
// threads, synchronise them, and use files, settings, modules and memory. A handle from a create
// or open call is passed to the wait, transfer or query calls and ends with CloseHandle; searches,
// modules and memory blocks have release calls of their own. When a result reports failure, read
// GetLastError before making another call that may replace the code.
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Offset and OffsetHigh form one 64-bit file position: 5 GiB is OffsetHigh 1 and Offset
// 0x40000000. The record must stay in place until its operation has finished.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Months count from 1 and days of the week from 0, which is Sunday. SystemTimeToFileTime ignores
// wDayOfWeek.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16);

// The high half of the size comes first, so the two members cannot be read as one 64-bit number;
// the size is nFileSizeHigh * 2^32 + nFileSizeLow.
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

// --- Errors -----------------------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// --- Processes and threads --------------------------------------------------------------------
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
// A thread that itself returns 259 looks as if it were still running; wait on its handle to learn
// whether it has ended.
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_ABANDONED_0 0x00000080
#define WAIT_IO_COMPLETION 0x000000C0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFF
// With at most 64 handles the results cannot overlap: WAIT_OBJECT_0 plus an index gives 0 to 0x3F,
// WAIT_ABANDONED_0 plus an index 0x80 to 0xBF, just below WAIT_IO_COMPLETION. A result of 0x82 is
// thus an abandoned mutex at index 2.
#define MAXIMUM_WAIT_OBJECTS 64

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// Returns the suspend count from before the call, so 1 means the thread now runs; (DWORD)-1 is
// failure.
DWORD ResumeThread(HANDLE hThread);
// Priorities are recorded and answered; every thread of the simulated computer runs alike.
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15
// Lies outside the range of -15 to 15, because a negative priority is a valid answer.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
[[noreturn]] void ExitThread(DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
[[noreturn]] void ExitProcess(UINT uExitCode);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
HANDLE GetCurrentProcess();  // the pseudo handle
HANDLE GetCurrentThread();   // the pseudo handle
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
LPWSTR GetCommandLineW();
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
BOOL CloseHandle(HANDLE hObject);
// A pseudo handle means whichever thread or process uses it, so duplicate it into a real handle
// before giving it to another thread. The duplicate needs a CloseHandle of its own.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                     HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD dwDesiredAccess,
                     BOOL bInheritHandle, DWORD dwOptions);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// Programs: an executable module of the sandbox (a shared object under its Windows name whose
// one entry is wWinMain) started as a process of its own, with its own copy of the image, so
// two processes of one program share none of its globals.
#define STARTF_USESHOWWINDOW 0x00000001
// The bits of dwFlags say which members count: a zeroed wShowWindow, which is SW_HIDE, hides
// nothing unless its flag is set.
typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
// Close both handles when done with them; closing them does not end the process, and leaving them
// open keeps its kernel objects alive.
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;
// The image is lpApplicationName, else the command line's first word (".exe" added when it has
// no extension; a bare name is looked for in the caller's program folder, the current folder,
// System32 and Windows). The new process's main thread calls wWinMain with the command line
// after the program's name and the show command of lpStartupInfo (STARTF_USESHOWWINDOW), else
// SW_SHOWDEFAULT. No such file: ERROR_FILE_NOT_FOUND; not an executable module:
// ERROR_BAD_EXE_FORMAT; an environment block or CREATE_SUSPENDED: ERROR_INVALID_PARAMETER (the
// new process gets the system's environment and runs at once). lpProcessInformation's handles
// belong to the caller.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
// A program's entry, exported by its image.
extern "C" int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine,
                        int nShowCmd);
// Must keep wWinMain's exact signature, since an entry point looked up by name is called through
// this type without any check by the compiler.
typedef int (*PHX_WWINMAIN)(HINSTANCE, HINSTANCE, LPWSTR, int);

// --- Synchronisation --------------------------------------------------------------------------
// Waits measure their time-outs on the kernel stand-in's one clock.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
// With bWaitAll false and several handles signalled, the result names the lowest index, so put the
// most urgent handle first.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
// A manual-reset event stays signalled until ResetEvent and releases all its waiters; an
// auto-reset event releases one and clears itself. If the name exists, the existing event is
// opened and bInitialState has no effect.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// When the named mutex exists already, bInitialOwner is ignored and the last error is
// ERROR_ALREADY_EXISTS; the caller must then wait for the mutex before using what it guards.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Succeeds only on the owning thread, and needs one call for each wait that took the mutex.
BOOL ReleaseMutex(HANDLE hMutex);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCWSTR lpName);
// A release that would pass the maximum fails and changes nothing: with a maximum of 3 and a count
// of 2, releasing 2 leaves the count at 2.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Initialise the section once before its first use and delete it when no thread holds it. The
// owner may enter again, but must leave as often as it entered.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                           DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Returns at once; call LeaveCriticalSection only after a nonzero result.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

void Sleep(DWORD dwMilliseconds);
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);

// --- Time -------------------------------------------------------------------------------------
DWORD GetTickCount();  // milliseconds of the clock, wrapping at 2^32
// Use this for long spans. Differences of the 32-bit count still work across one wrap if taken
// unsigned: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms.
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
// Divide a difference of two counter readings by this to get seconds, multiplying first to keep
// the fraction: 15,000 ticks at 10,000,000 per second are 15,000 * 1,000,000 / 10,000,000 = 1,500
// microseconds.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);  // the simulated computer's zone is UTC
// A FILETIME counts 100-nanosecond steps from 1 January 1601, so 864,000,000,000 is midnight on 2
// January 1601.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);

// --- Files ------------------------------------------------------------------------------------
// Paths: "C:\" is the sandbox root (hxkernel.h); "\" and "/" both separate, names match
// case-insensitively, "." and ".." never leave the root; other drives and UNC names fail with
// ERROR_PATH_NOT_FOUND.
#define CREATE_NEW 1
// Empties a file that exists, whereas OPEN_ALWAYS keeps its contents.
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
// May also be the low half of a valid position such as 0x1FFFFFFFF. When the high half is
// requested, only a last error other than NO_ERROR shows failure; INVALID_FILE_SIZE has the same
// ambiguity.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
// Needed to open a directory with CreateFileW.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Failure is INVALID_HANDLE_VALUE, not null as with CreateEventW or CreateMutexW, so a null test
// misses it.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// At the end of a file a synchronous read succeeds with 0 bytes, so a reading loop must test the
// count as well as the result.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
// Cuts or extends the file at the current file pointer, so move the pointer first.
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// The failure value has every bit set, so compare with INVALID_FILE_ATTRIBUTES before testing a
// bit; otherwise a missing path passes for a directory.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
// The first match arrives with this call, so handle it before asking FindNextFileW for more.
// Failure is INVALID_HANDLE_VALUE; a valid search handle is closed by FindClose, not CloseHandle.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// With uUnique 0 an unused name is chosen and the empty file created, which the caller must
// delete; any other value just forms the name.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName);
// Success returns the length without the terminator, a short buffer the size needed with it: for a
// folder of 7 characters, a buffer of 7 gives 8 and a buffer of 8 gives 7.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR* lpFilePart);

// --- INI profile files ------------------------------------------------------------------------
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                           LPCWSTR lpFileName);
// A null lpString deletes the key, and a null lpKeyName the whole section.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName);

// --- Modules ----------------------------------------------------------------------------------
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Names are narrow and case-sensitive. Cast the result to the function's exact type before calling
// it.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// Takes no reference, so do not pair it with FreeLibrary; each successful LoadLibraryW does need
// one. A null name gives the calling program's own module.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
typedef BOOL (*PHX_DLLMAIN)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// --- System identity --------------------------------------------------------------------------
DWORD GetVersion();
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
// Returns 0 both for a missing variable and for an empty one; the last error tells them apart. Its
// success length leaves out the terminator, which ExpandEnvironmentStringsW counts.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
DWORD GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
void OutputDebugStringW(LPCWSTR lpOutputString);
void OutputDebugStringA(LPCSTR lpOutputString);

// --- Memory -----------------------------------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
// A GMEM_MOVEABLE block is reached through GlobalLock, with one GlobalUnlock for each lock; for a
// GMEM_FIXED block the handle is the pointer itself.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE with a last error of NO_ERROR is no failure: the lock count has reached zero.
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
// Returns null on success and the handle itself on failure; LocalFree does the same.
HGLOBAL GlobalFree(HGLOBAL hMem);
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

// --- Strings ----------------------------------------------------------------------------------
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
// Takes no buffer size: lpString1 must have room for both texts and one terminator.
LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
int lstrlenW(LPCWSTR lpString);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
