// The simulated computer's identity (version, locale), the environment of its processes,
// global and local memory, debug output and kernel32's string calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <hxwin32.h>

#include <wdk/hxmachine.h>
#include <wdk/rtl.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/WideText.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace identity_detail {

// Answers system queries from a few process-wide tables rather than from the host. One identity
// record, changed by the Hx setters and read as a copy, feeds the version and locale calls;
// GetVersion and GetVersionExW see it through Reported, RtlGetNtVersionNumbers sees it as set.
// Environment calls work on the current process's own list under that process's lock. Global and
// local memory share one table of blocks, so a handle from either family works with the other's
// calls. The string functions at the end keep no state.
struct SystemIdentity {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    DWORD platform = VER_PLATFORM_WIN32_NT;
    std::u16string servicePack = u"Service Pack 1";
    LCID lcid = 0x0409;
};

std::mutex& IdentityLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Use only with IdentityLock held. Like the lock, the record is not destroyed at exit.
SystemIdentity& TheIdentity() {
    static SystemIdentity* identity = new SystemIdentity;
    return *identity;
}
// Returns a copy, service pack string included, so that callers can work on a consistent version
// without the lock. Do not call it with IdentityLock held: the mutex is not recursive.
SystemIdentity Snapshot() {
    std::lock_guard hold(IdentityLock());
    return TheIdentity();
}

// What a program without a manifest is told: 6.2 (build 9200) on 6.3 and later.
SystemIdentity Reported() {
    SystemIdentity id = Snapshot();
    // A version set to 10.0 or 6.3 comes out as 6.2, while 6.2, 6.1 and the Windows 9x platform
    // pass through. The service pack text is kept in either case.
    if (id.platform == VER_PLATFORM_WIN32_NT && (id.major > 6 || (id.major == 6 && id.minor > 2))) {
        id.major = 6;
        id.minor = 2;
        id.build = 9200;
    }
    return id;
}

}  // namespace identity_detail

using namespace identity_detail;

// Lookups ignore case and stop at the first match, so no two names here may differ in case alone.
// The Windows paths must agree with those GetWindowsDirectoryW and GetSystemDirectoryW return.
std::vector<std::pair<std::u16string, std::u16string>> DefaultEnvironment() {
    return {
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"APPDATA", u"C:\\Users\\User\\AppData\\Roaming"},
        {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
        {u"COMPUTERNAME", u"HX-PC"},
        {u"LOCALAPPDATA", u"C:\\Users\\User\\AppData\\Local"},
        {u"OS", u"Windows_NT"},
        {u"Path", u"C:\\Windows\\system32;C:\\Windows"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\Windows"},
        {u"TEMP", u"C:\\Windows\\Temp"},
        {u"TMP", u"C:\\Windows\\Temp"},
        {u"USERNAME", u"User"},
        {u"USERPROFILE", u"C:\\Users\\User"},
        {u"windir", u"C:\\Windows"},
    };
}

// Copies the value out under the process's lock, as another thread may change or erase the entry
// right afterwards. `*value` is left alone when the name is not found.
bool LookupVariable(std::u16string_view name, std::u16string* value) {
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    for (const auto& [n, v] : p->environment) {
        if (EqualNoCase(n, name)) {
            *value = v;
            return true;
        }
    }
    return false;
}

}  // namespace hx::win32

using namespace hx::win32;

void HxSetSystemVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId,
                        const std::u16string& servicePack) {
    {
        std::lock_guard hold(IdentityLock());
        SystemIdentity& id = TheIdentity();
        id.major = major;
        id.minor = minor;
        id.build = build;
        id.platform = platformId;
        // szCSDVersion holds 128 characters. Keeping at most 127 lets GetVersionExW copy the text
        // without a length check and still leave a terminator.
        id.servicePack = servicePack.substr(0, 127);
    }
    // One machine: the kernel reports the same version to drivers (an NTDDI_ value).
    if (platformId == VER_PLATFORM_WIN32_NT) {
        // Major goes into the top byte and minor into the next: 6.1 becomes 0x06010000. For the
        // Windows 9x platform the kernel's version is left as it was.
        HxSetWindowsVersion(((major & 0xFF) << 24) | ((minor & 0xFF) << 16));
    }
    // Windows 9x has no ntdll version call.
    HxSetBuiltinExport(u"ntdll.dll", "RtlGetNtVersionNumbers",
                       platformId == VER_PLATFORM_WIN32_NT
                           ? HxExport(&RtlGetNtVersionNumbers)
                           : nullptr);
}

void HxSetSystemLocale(LCID lcid) {
    std::lock_guard hold(IdentityLock());
    TheIdentity().lcid = lcid;
}

void HxResetSystemIdentity() {
    {
        // Restores the locale too, which HxSetSystemVersion does not touch. The block ends before
        // that call because it takes the same lock.
        std::lock_guard hold(IdentityLock());
        TheIdentity() = SystemIdentity{};
    }
    // Repeats the defaults of SystemIdentity, so the two must be changed together. Going through
    // the setter also resets the kernel's version and the ntdll export.
    HxSetSystemVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT, u"Service Pack 1");
}

DWORD GetVersion() {
    const SystemIdentity id = Reported();
    // Major is in the low byte and minor in the next; on NT the build fills the high word. 6.1
    // build 7601 gives 0x1DB10106. The 15-bit mask keeps the top bit clear, which is how callers
    // tell NT from 9x.
    DWORD v = (id.major & 0xFF) | ((id.minor & 0xFF) << 8);
    if (id.platform == VER_PLATFORM_WIN32_NT)
        v |= (id.build & 0x7FFF) << 16;
    else
        v |= 0x80000000u;  // the Windows 9x platform sets the top bit
    return v;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    // The caller's size field tells which of the two structures it passed; any other size is
    // refused before a byte is written.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)))
        return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    const SystemIdentity id = Reported();
    const DWORD size = info->dwOSVersionInfoSize;
    // Clears everything after the size field. This supplies the terminator of szCSDVersion and
    // zeros in the extended fields that are not set below.
    std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = id.major;
    info->dwMinorVersion = id.minor;
    // Windows 9x keeps the version in the build number's high word.
    info->dwBuildNumber = id.platform == VER_PLATFORM_WIN32_NT
                              ? id.build
                              : ((id.major << 24) | (id.minor << 16) | (id.build & 0xFFFF));
    info->dwPlatformId = id.platform;
    std::copy(id.servicePack.begin(), id.servicePack.end(), info->szCSDVersion);
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wProductType = VER_NT_WORKSTATION;
        const std::u16string_view prefix = u"Service Pack ";
        // Takes the character after the prefix as a digit: "Service Pack 1" gives 1. Other texts
        // leave the field at 0.
        if (id.servicePack.starts_with(prefix) && id.servicePack.size() > prefix.size())
            ex->wServicePackMajor = WORD(id.servicePack[prefix.size()] - u'0');
    }
    return TRUE;
}

// Uses Snapshot, not Reported: with 10.0 set, this gives 10 while GetVersion still says 6.2. Each
// pointer may be null. Build 7601 is returned as 0xF0001DB1.
void RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
    const SystemIdentity id = Snapshot();
    if (major)
        *major = id.major;
    if (minor)
        *minor = id.minor;
    if (build)
        *build = id.build | 0xF0000000u;  // the top bits mark a free (retail) build
}

LCID GetSystemDefaultLCID() { return Snapshot().lcid; }
LCID GetUserDefaultLCID() { return Snapshot().lcid; }
// A language id is the low word of the locale id. System and user share the one locale, so these
// calls always agree.
LANGID GetSystemDefaultLangID() { return LANGID(Snapshot().lcid & 0xFFFF); }
LANGID GetUserDefaultLangID() { return LANGID(Snapshot().lcid & 0xFFFF); }
LANGID GetUserDefaultUILanguage() { return LANGID(Snapshot().lcid & 0xFFFF); }

// --- Environment ------------------------------------------------------------------------------
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    std::u16string value;
    if (!lpName || !hx::win32::LookupVariable(lpName, &value))
        return Fail<DWORD>(ERROR_ENVVAR_NOT_FOUND, 0);
    // The two results count differently: a buffer that is too small gets the size needed with the
    // terminator, success gives the length without it. For "C:" that is 3 when nSize is 2, and 2
    // when nSize is 3 or more.
    if (!lpBuffer || nSize <= value.size())
        return DWORD(value.size() + 1);
    std::copy(value.begin(), value.end(), lpBuffer);
    lpBuffer[value.size()] = 0;
    // A variable with an empty value also returns 0; the cleared last error tells it from a
    // missing one.
    SetError(ERROR_SUCCESS);
    return DWORD(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    if (!lpName || !*lpName || std::u16string_view(lpName).find(u'=') != std::u16string_view::npos)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    ProcessRecord* p = CurrentProcess();
    std::lock_guard hold(p->lock);
    auto& env = p->environment;
    auto it = std::find_if(env.begin(), env.end(),
                           [&](const auto& e) { return EqualNoCase(e.first, lpName); });
    // A null value removes the variable, and removing one that does not exist succeeds as well.
    if (!lpValue) {
        if (it != env.end())
            env.erase(it);
        return TRUE;
    }
    if (it != env.end())
        it->second = lpValue;
    else
        env.emplace_back(lpName, lpValue);
    return TRUE;
}

// Replaces each %NAME% in one pass from left to right. Inserted values go straight to `out` and
// are not expanded again. The result counts characters with the terminator, whether or not the
// text fitted.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc)
        return Fail<DWORD>(ERROR_INVALID_PARAMETER, 0);
    std::u16string out;
    std::u16string_view s(lpSrc);
    while (!s.empty()) {
        const size_t open = s.find(u'%');
        if (open == std::u16string_view::npos) {
            out += s;
            break;
        }
        out += s.substr(0, open);
        s.remove_prefix(open);
        const size_t close = s.find(u'%', 1);
        // A '%' without a partner is ordinary text, so the rest is copied as it is.
        if (close == std::u16string_view::npos) {
            out += s;
            break;
        }
        std::u16string value;
        // The test close > 1 leaves out "%%", which has no name. In "%OS%", close is 3 and the
        // name is the 2 characters from position 1.
        if (close > 1 && hx::win32::LookupVariable(s.substr(1, close - 1), &value)) {
            out += value;
            s.remove_prefix(close + 1);
        } else {
            // An unknown name stays as written; its closing '%' may open the next one.
            out += s.substr(0, close);
            // The closing '%' stays in `s`, so "%%OS%" yields a "%" and then expands OS. As
            // `close` is at least 1, the loop always moves on.
            s.remove_prefix(close);
        }
    }
    const DWORD needed = DWORD(out.size() + 1);
    if (!lpDst || nSize < needed)
        return needed;  // nothing is written past (or into) a buffer that is too small
    std::copy(out.begin(), out.end(), lpDst);
    lpDst[out.size()] = 0;
    return needed;
}

DWORD GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::u16string path = u"C:\\Windows";
    // The path has 10 characters, so a buffer needs room for 11. Below that the call returns 11
    // and writes nothing; otherwise it returns 10.
    if (!lpBuffer || uSize <= path.size())
        return DWORD(path.size() + 1);
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = 0;
    return DWORD(path.size());
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::u16string path = u"C:\\Windows\\System32";
    if (!lpBuffer || uSize <= path.size())
        return UINT(path.size() + 1);
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = 0;
    return UINT(path.size());
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString)
        return;
    std::string text;
    for (const char16_t* p = lpOutputString; *p; ++p)
        text += hx::wdk::WideToAnsi(*p);  // the debugger receives the ANSI form
    // The text is gathered first and handed over in one call, so output from other threads cannot
    // land between its characters.
    hx::kernel::DebugAppend(text.c_str());
}

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString)
        hx::kernel::DebugAppend(lpOutputString);
}

// --- Global and local memory ------------------------------------------------------------------
namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    // Counted for moveable blocks only; a fixed block stays at 0.
    LONG locks = 0;
    bool moveable = false;
};

std::mutex& BlocksLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Use only with BlocksLock held. The key is the handle value, which for a moveable block is not
// its data address.
std::map<ULONG_PTR, Block>& Blocks() {
    static auto* blocks = new std::map<ULONG_PTR, Block>;
    return *blocks;
}
// Guarded by BlocksLock and raised before use, so the first moveable handle is 0x10018 and the
// next 0x10028.
ULONG_PTR g_nextMoveable = 0x10008;

// Serves both families, as the GMEM_ and LMEM_ flags tested here have the same values. A request
// for 0 bytes allocates 1, since malloc(0) may return null and would look like a failure; the
// recorded size stays 0.
HGLOBAL Allocate(UINT flags, SIZE_T bytes) {
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1)
                                         : std::malloc(bytes ? bytes : 1);
    if (!data)
        return Fail<HGLOBAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    Block b;
    b.data = data;
    b.size = bytes;
    b.moveable = (flags & GMEM_MOVEABLE) != 0;
    std::lock_guard hold(BlocksLock());
    // A fixed block's handle is its address; a moveable one has a handle of its own.
    const ULONG_PTR handle =
        b.moveable ? (g_nextMoveable += 16) : reinterpret_cast<ULONG_PTR>(data);
    Blocks()[handle] = b;
    return reinterpret_cast<HGLOBAL>(handle);
}

// Call with BlocksLock held, and use the pointer only while holding it: another thread could free
// the block and erase the entry.
Block* FindBlock(HGLOBAL h) {
    auto it = Blocks().find(reinterpret_cast<ULONG_PTR>(h));
    return it == Blocks().end() ? nullptr : &it->second;
}

// Returns null on success and the handle itself on failure. The lock count is not consulted, so a
// block that is still locked is freed too.
HGLOBAL Free(HGLOBAL h) {
    std::lock_guard hold(BlocksLock());
    Block* b = FindBlock(h);
    if (!b)
        return Fail<HGLOBAL>(ERROR_INVALID_HANDLE, h);
    std::free(b->data);
    Blocks().erase(reinterpret_cast<ULONG_PTR>(h));
    return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return Allocate(uFlags, dwBytes); }

LPVOID GlobalLock(HGLOBAL hMem) {
    std::lock_guard hold(BlocksLock());
    Block* b = FindBlock(hMem);
    if (!b)
        return Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
    // A fixed block needs no lock; its data address is returned without counting.
    if (b->moveable)
        ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard hold(BlocksLock());
    Block* b = FindBlock(hMem);
    if (!b)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!b->moveable || b->locks == 0)
        return Fail<BOOL>(ERROR_NOT_LOCKED, FALSE);
    // FALSE has two meanings, told apart by the last error. After two locks, the first unlock
    // returns TRUE, the second FALSE with ERROR_SUCCESS, and a third FALSE with ERROR_NOT_LOCKED.
    if (--b->locks > 0)
        return TRUE;
    return Fail<BOOL>(ERROR_SUCCESS, FALSE);  // no lock left
}

SIZE_T GlobalSize(HGLOBAL hMem) {
    std::lock_guard hold(BlocksLock());
    Block* b = FindBlock(hMem);
    if (!b)
        return Fail<SIZE_T>(ERROR_INVALID_HANDLE, 0);
    return b->size;
}

HGLOBAL GlobalFree(HGLOBAL hMem) { return Free(hMem); }
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return Allocate(uFlags, uBytes); }
// Null is accepted and leaves the last error alone, where Free would report an invalid handle.
HLOCAL LocalFree(HLOCAL hMem) { return hMem ? Free(hMem) : nullptr; }

// --- kernel32's strings -----------------------------------------------------------------------
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2 || iMaxLength <= 0)
        return lpString1 && lpString2 && iMaxLength == 0 ? lpString1 : nullptr;
    int i = 0;
    // iMaxLength includes the terminator: with 4, "Windows" is cut to "Win". A length of 0 returns
    // the target unchanged, as not even a terminator fits.
    for (; i + 1 < iMaxLength && lpString2[i]; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}

// There is no bound: the target must have room for the whole source and its terminator. lstrcatW
// relies on this copy and needs room for both strings.
LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2)
        return nullptr;
    size_t i = 0;
    for (; lpString2[i]; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}

LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2)
        return nullptr;
    lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
    return lpString1;
}

int lstrlenW(LPCWSTR lpString) {
    if (!lpString)
        return 0;
    int n = 0;
    while (lpString[n])
        ++n;
    return n;
}

// Compares code unit by code unit, without locale rules, so "B" sorts before "a". A null string
// sorts before any other and equals another null.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        // Both sides are folded to upper case before the comparison, which also decides the order:
        // "_" (0x5F) sorts after "a", folded to 0x41.
        const WCHAR x = RtlUpcaseUnicodeChar(*a), y = RtlUpcaseUnicodeChar(*b);
        if (x != y)
            return x < y ? -1 : 1;
        // Reached only when both characters are equal, so one zero means that both strings end
        // here.
        if (!x)
            return 0;
    }
}
