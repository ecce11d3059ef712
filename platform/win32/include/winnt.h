// Base types and constants of user-mode Windows beyond the shared ones in ntdef.h. Constants the
// kernel headers define too are spelt identically, so that a file may include both.
#pragma once

#include <ntdef.h>

typedef HANDLE HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
// A pointer to a structure that needs no definition gives each such handle its own type, so
// passing an HWND for an HKEY fails to compile. Handles that are plain HANDLE, such as HGLOBAL and
// HLOCAL, get no such check.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HWND__* HWND;
typedef DWORD LCID;
typedef WORD LANGID;
typedef LONG LSTATUS;
// Message parameters are as wide as a pointer, so that they can carry an address; storing one in a
// DWORD or LONG would cut it on a 64-bit build.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef ULONG REGSAM;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef BOOL* PBOOL;
typedef LONG* LPLONG;
typedef WORD* LPWORD;
// char16_t is a type of its own, so text literals need the u"..." form; L"..." doesn't convert to
// it.
typedef char16_t* LPWCH;
typedef const char16_t* LPCWCH;
typedef const char* LPCCH;
typedef char* LPCH;
// As a typedef this can't be combined with a sign word: "unsigned __int64" doesn't compile against
// it.
typedef int64_t __int64;
// Windows declares INT_PTR (*)(); as void (*)() the casts to an export's own type that every
// caller makes compile without -Wcast-function-type.
typedef void (*FARPROC)();
typedef HANDLE* LPHANDLE;
typedef GUID* LPCLSID;
typedef GUID* LPIID;

#define CONST const
#define WINAPI
#define CALLBACK
#define APIENTRY
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// The low part comes first here and in MAKELONG: MAKEWORD(0x34, 0x12) is 0x1234 and MAKELONG(1, 2)
// is 0x00020001.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// The sublanguage takes the bits from 10 up: MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) is 0x09
// | 0x01 << 10 = 0x0409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))

// Access rights.
#ifndef DELETE
#define DELETE 0x00010000
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000
#endif
#define GENERIC_EXECUTE 0x20000000
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000
#endif
#define READ_CONTROL 0x00020000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define MUTANT_ALL_ACCESS 0x001F0001
#define MUTEX_ALL_ACCESS MUTANT_ALL_ACCESS
#define MUTEX_MODIFY_STATE 0x0001
// STANDARD_RIGHTS_REQUIRED, SYNCHRONIZE and the two low event bits: 0x000F0000 | 0x00100000 | 0x3.
#define EVENT_ALL_ACCESS 0x001F0003
#define EVENT_MODIFY_STATE 0x0002

#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001
#endif
#ifndef FILE_SHARE_WRITE
#define FILE_SHARE_WRITE 0x00000002
#endif
#ifndef FILE_SHARE_DELETE
#define FILE_SHARE_DELETE 0x00000004
#endif
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#endif
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100

// Registry.
#ifndef KEY_QUERY_VALUE
#define KEY_QUERY_VALUE 0x0001
#endif
#ifndef KEY_SET_VALUE
#define KEY_SET_VALUE 0x0002
#endif
#ifndef KEY_CREATE_SUB_KEY
#define KEY_CREATE_SUB_KEY 0x0004
#endif
#ifndef KEY_ENUMERATE_SUB_KEYS
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#endif
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#ifndef KEY_READ
// READ_CONTROL with the query, enumerate and notify rights: 0x20000 | 0x01 | 0x08 | 0x10.
// KEY_WRITE likewise joins READ_CONTROL with 0x02 and 0x04. The KEY_WOW64 bits are in neither, so
// a caller adds them itself.
#define KEY_READ 0x00020019
#endif
#ifndef KEY_WRITE
#define KEY_WRITE 0x00020006
#endif
#ifndef KEY_ALL_ACCESS
#define KEY_ALL_ACCESS 0x000F003F
#endif
#ifndef REG_NONE
#define REG_NONE 0
#endif
#ifndef REG_SZ
#define REG_SZ 1
#endif
#ifndef REG_EXPAND_SZ
#define REG_EXPAND_SZ 2
#endif
#ifndef REG_BINARY
#define REG_BINARY 3
#endif
#ifndef REG_DWORD
#define REG_DWORD 4
#endif
#ifndef REG_MULTI_SZ
#define REG_MULTI_SZ 7
#endif
#ifndef REG_QWORD
#define REG_QWORD 11
#endif
#ifndef REG_OPTION_NON_VOLATILE
#define REG_OPTION_NON_VOLATILE 0x00000000
#endif
#ifndef REG_OPTION_VOLATILE
#define REG_OPTION_VOLATILE 0x00000001
#endif
#ifndef REG_CREATED_NEW_KEY
#define REG_CREATED_NEW_KEY 0x00000001
#endif
#ifndef REG_OPENED_EXISTING_KEY
#define REG_OPENED_EXISTING_KEY 0x00000002
#endif

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SORT_DEFAULT 0x0
// The neutral language with sublanguage 1, which is 1 << 10 = 0x0400; the system default uses
// sublanguage 2 and so gives 0x0800.
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001

// Windows' file times: 100 ns units since 1601-01-01.
typedef struct _FILETIME {
    // Join the halves by shifting: (uint64_t)high << 32 | low. The structure is only aligned for a
    // DWORD, so reading it through a 64-bit pointer may be misaligned.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
static_assert(sizeof(FILETIME) == 8);

// One structure for kernel and user mode (wdk/rtl.h declares the same under the same guard).
#ifndef HX_OSVERSIONINFOW_DEFINED
#define HX_OSVERSIONINFOW_DEFINED
typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;
static_assert(sizeof(OSVERSIONINFOW) == 276);
#endif

// The fields up to szCSDVersion match OSVERSIONINFOW, so code can read either through the shorter
// type. The caller's dwOSVersionInfoSize, 276 or 284, tells which one the buffer holds.
typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

// A critical section's state lives behind DebugInfo; the other fields keep Windows' layout.
typedef struct _RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
// On a 64-bit build this demands 40 bytes: 8 + 4 + 4 + 3 * 8. The second half of the test waives
// it for 4-byte pointers.
static_assert(sizeof(CRITICAL_SECTION) == 8 + 4 + 4 + 3 * sizeof(void*) || sizeof(void*) == 4);

// Interlocked operations (the kernel's headers declare the same ones).
#ifndef HX_INTERLOCKED_DEFINED
#define HX_INTERLOCKED_DEFINED
// Answers the new value, as the decrement does: 5 becomes 6 and 6 is returned.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// When several threads drop references, just the one that takes the count to 0 sees 0, so it can
// release the object. Reading *p again afterwards would lose that guarantee.
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Answers the old value, unlike InterlockedIncrement: adding 1 to 5 returns 5. The Or and And
// forms also answer what was there before.
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
// The builtin writes the value it found into comparand when the comparison fails and leaves
// comparand alone when it succeeds, so returning it gives the old value either way. With *p at 7,
// comparand 7 and exchange 9 store 9 and return 7; comparand 3 stores nothing and also returns 7.
// The false argument asks for the strong form, so a result equal to the caller's comparand proves
// that the exchange took place.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Works as InterlockedCompareExchange does. Only the pointer is compared, so a value that changed
// and changed back in between still matches.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
#endif  // HX_INTERLOCKED_DEFINED
