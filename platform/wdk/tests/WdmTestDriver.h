// A small plain WDM function driver for the tests of the PnP manager and the user-mode boundary:
// it attaches to its PDO, registers three device interfaces, enables them at start, powers its
// device with the system, and answers a few device controls. Everything it sees goes into a log.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <wdm.h>

namespace wdmtest {

// {5B8C0B1E-4C3A-4F0E-9D55-1A2B3C4D5E6F} and {5B8C0B1F-...}: the driver's interface classes.
DEFINE_GUIDSTRUCT_HX(kStreamClass, "5B8C0B1E-4C3A-4F0E-9D55-1A2B3C4D5E6F");
DEFINE_GUIDSTRUCT_HX(kControlClass, "5B8C0B1F-4C3A-4F0E-9D55-1A2B3C4D5E6F");

constexpr ULONG kDeviceType = 0x8123;
// Input: ScriptHeader; the driver fills the output with bytes fill, fill+1, ... and completes
// with the header's status and Information.
constexpr ULONG kIoctlScript = CTL_CODE(kDeviceType, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlScriptNeedsWrite =
    CTL_CODE(kDeviceType, 0x801, METHOD_BUFFERED, FILE_WRITE_ACCESS);
// Records what reached it (pointers, lengths, the system buffer) and succeeds.
constexpr ULONG kIoctlNeither = CTL_CODE(kDeviceType, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
// Output: ULONG IoIs32bitProcess(Irp).
constexpr ULONG kIoctlIs32 = CTL_CODE(kDeviceType, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: an event handle of 4 bytes (32-bit process) or 8 (64-bit); the driver references it as
// an event with EVENT_MODIFY_STATE and sets it.
constexpr ULONG kIoctlSignal = CTL_CODE(kDeviceType, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Pends (cancellable) until kIoctlRelease completes it with output filled.
constexpr ULONG kIoctlPend = CTL_CODE(kDeviceType, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlRelease = CTL_CODE(kDeviceType, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct ScriptHeader {
    NTSTATUS Status;
    ULONG Information;
    UCHAR Fill;
};

struct Seen {
    PVOID Type3InputBuffer = nullptr;
    PVOID UserBuffer = nullptr;
    PVOID SystemBuffer = nullptr;
    ULONG InputLength = 0;
    ULONG OutputLength = 0;
    KPROCESSOR_MODE RequestorMode = KernelMode;
    KPROCESSOR_MODE PreviousMode = KernelMode;
    KIRQL Irql = HIGH_LEVEL;
    std::u16string FileName;
    bool HadRelatedFile = false;
};

struct State {
    std::mutex lock;
    std::vector<std::string> log;
    Seen last;
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    std::u16string links[3];          // stream "Wave", stream "Topo", control (no reference)
    std::u16string profileKeyName;    // the name ZwQueryKey gives the profile's device key
    bool partPathOpened = false;      // "Enum\<id>\<instance>\Device Parameters" opened at start
    size_t interfacesBeforeEnable = 0;  // IoGetDeviceInterfaces of the stream class, inactive ones
    size_t activeBeforeEnable = 0;
    bool failQueryRemove = false;
    std::atomic<int> unloads{0};
    PIRP pended = nullptr;
};

State& Driver();
void ResetDriver();
void Log(const std::string& line);
std::vector<std::string> TakeLog();

// Registers the driver with the PnP manager for hardware id "ROOT\HXWDMTEST".
NTSTATUS Register();
constexpr const char16_t* kHardwareId = u"ROOT\\HXWDMTEST";

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace wdmtest
