// The version of Windows the simulated machine reports; the host chooses it.
#include <atomic>
#include <cstring>

#include <wdk/hxkernel.h>
#include <wdk/io.h>
#include <wdk/rtl.h>

#include "platform/wdk/IoInternal.h"

namespace {

// Holds one NTDDI version value and derives from it the answers of the version queries. The host
// stores the value with HxSetWindowsVersion, and ResetVersion puts the default back. Each query
// loads the atomic once, so a single answer never mixes two versions even if the host changes the
// value meanwhile.
constexpr ULONG kDefaultVersion = NTDDI_WIN8;
std::atomic<ULONG> g_ntddiVersion{kDefaultVersion};

struct VersionNumbers {
    ULONG major;
    ULONG minor;
    ULONG build;
};

// Tests run from newest to oldest and the first match wins, so a value between two thresholds gets
// the numbers of the lower one. Adding a version means inserting it in that order.
VersionNumbers NumbersOf(ULONG ntddi) {
    if (ntddi >= NTDDI_WIN10)
        return {10, 0, 19041};
    if (ntddi >= NTDDI_WINBLUE)
        return {6, 3, 9600};
    if (ntddi >= NTDDI_WIN8)
        return {6, 2, 9200};
    if (ntddi >= NTDDI_WIN7)
        return {6, 1, 7600};
    if (ntddi >= NTDDI_VISTA)
        return {6, 0, 6000};
    if (ntddi >= NTDDI_WS03)
        return {5, 2, 3790};
    if (ntddi >= NTDDI_WINXP)
        return {5, 1, 2600};
    return {5, 0, 2195};
}

}  // namespace

namespace hx::io {
void ResetVersion() {
    g_ntddiVersion.store(kDefaultVersion);
}
}  // namespace hx::io

void HxSetWindowsVersion(ULONG ntddiVersion) {
    g_ntddiVersion.store(ntddiVersion);
}

ULONG HxWindowsVersion() {
    return g_ntddiVersion.load();
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
    const ULONG ntddi = g_ntddiVersion.load();
    // The oldest answer, 1.10 with the minor in hex, stands for anything below NTDDI_WS03; the top
    // answer, 6.20, also serves versions after NTDDI_WIN8.
    UCHAR major = 1;
    UCHAR minor = 0x10;
    if (ntddi >= NTDDI_WIN8) {
        major = 6;
        minor = 0x20;
    } else if (ntddi >= NTDDI_WIN7) {
        major = 6;
        minor = 0x10;
    } else if (ntddi >= NTDDI_VISTA) {
        major = 6;
        minor = 0x00;
    } else if (ntddi >= NTDDI_WS03) {
        minor = 0x20;
    }
    // The major decides first and the minor counts only on a tie. At the default, 1.30 is
    // available because 1 is below 6, but 6.30 is not.
    return (MajorVersion < major || (MajorVersion == major && MinorVersion <= minor)) ? TRUE : FALSE;
}

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) {
    return Version <= g_ntddiVersion.load() ? TRUE : FALSE;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation) {
    // The caller must set the size field beforehand, and it must match exactly; on a mismatch the
    // structure is left untouched.
    if (VersionInformation == nullptr ||
        VersionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW)) {
        return STATUS_INVALID_PARAMETER;
    }
    const VersionNumbers v = NumbersOf(g_ntddiVersion.load());
    VersionInformation->dwMajorVersion = v.major;
    VersionInformation->dwMinorVersion = v.minor;
    VersionInformation->dwBuildNumber = v.build;
    VersionInformation->dwPlatformId = 2;
    std::memset(VersionInformation->szCSDVersion, 0, sizeof VersionInformation->szCSDVersion);
    return STATUS_SUCCESS;
}
