// The kernel stand-in's own controls, for hosts and tests: the verifier, the clock, the file
// sandbox, the registry store and simulated devices. Driver code never calls these.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <ntdef.h>
#include <wdk/ex.h>
#include <wdk/io.h>

// --- Verifier -------------------------------------------------------------------------------
struct HxPoolTagUsage {
    ULONG Tag;
    size_t Blocks;
    size_t Bytes;
};

// Live pool blocks, by tag, of every block allocated since the last mark.
std::vector<HxPoolTagUsage> HxPoolOutstanding(ULONG sinceMark = 0);
// A mark (a sequence number) that HxPoolOutstanding can count from.
ULONG HxPoolMark();
size_t HxPoolBytesByTag(ULONG Tag);   // live bytes under a tag, whenever allocated
size_t HxPoolBlocksByTag(ULONG Tag);  // live blocks under a tag
std::string HxTagText(ULONG Tag);     // "Wdm " for HX_TAG("Wdm ")

// Allocation failure on demand: every Nth allocation from now on fails (0 turns it off);
// allocations under one tag fail (after `skip` successful ones, `count` times, ~0u for ever).
void HxPoolFailEveryNth(ULONG N);
void HxPoolFailTag(ULONG Tag, ULONG skip = 0, ULONG count = ~0u);
void HxPoolFailNone();
size_t HxPoolFailuresInjected();  // allocations refused since the last HxPoolFailNone

// Locks held by the calling thread (spin locks and mutexes), for the end-of-test check.
size_t HxLocksHeldByCurrentThread();
// System threads started by PsCreateSystemThread whose routine has not ended.
size_t HxSystemThreadsRunning();
// After a failed test: the calling thread back to PASSIVE_LEVEL with no locks counted as held
// (the lock words themselves are not touched; their objects may be gone).
void HxVerifierResetCurrentThread();

// Bug checks end the process by default; a host can be told first (it cannot resume).
typedef void (*HxBugCheckHook)(ULONG code, const char* text);
void HxSetBugCheckHook(HxBugCheckHook hook);

// Live registrations of a callback object (ExRegisterCallback), and callback objects alive.
ULONG HxCallbackRegistrations(PCALLBACK_OBJECT CallbackObject);
size_t HxCallbackObjectsAlive();

// --- Clock ----------------------------------------------------------------------------------
// One clock for every time and timeout of the stand-in. Real time by default; in manual mode
// time moves only by HxClockAdvance, and waits with a timeout end when the clock passes it.
void HxClockSetManual(bool manual);
bool HxClockIsManual();
void HxClockAdvance(LONGLONG hundredNanoseconds);
void HxClockSetSystemTime(LONGLONG systemTime100ns);  // 100 ns units since 1601-01-01

// A diagnosis of real-time hosts, off (null) by default: the clock thread calls the hook with
// 'w' before it waits (ref: the next timer's due time), 'T' for a timer it found due (ref: its
// due time) and 'X' once that timer is signalled and its DPC queued; the DPC thread with 'Q' as
// it takes a DPC. Times are interrupt times.
typedef void (*HxKernelTraceHook)(char kind, LONGLONG ref);
void HxSetKernelTraceHook(HxKernelTraceHook hook);

// --- The host's scheduling -------------------------------------------------------------------
// On the platform the clock interrupt preempts everything, DISPATCH_LEVEL (every DPC, and any
// thread holding a spin lock) every thread, and threads of the real-time priority class (16 to
// 31, and the audio engine's, which the platform's multimedia scheduler runs there) every
// ordinary thread. Once a host asks, the host's scheduler follows that order in real time, above
// its own ordinary threads (real-time policies, where it grants them: root or CAP_SYS_NICE), so
// that the machine keeps its deadlines on a busy host; in manual time, and until asked, every
// thread is an ordinary one. HxPlatformPrioritiesFollowed says whether they are followed now.
void HxFollowPlatformPriorities(bool follow);
bool HxPlatformPrioritiesFollowed();
// Held by a host thread that stands for one of the real-time class (an audio engine's thread,
// or one starting a stream for it) while it does so.
class HxRealTimeClass {
public:
    HxRealTimeClass();
    ~HxRealTimeClass();
    HxRealTimeClass(const HxRealTimeClass&) = delete;
    HxRealTimeClass& operator=(const HxRealTimeClass&) = delete;

private:
    int m_Previous;
};

// A host routine the clock calls at PASSIVE_LEVEL every `period` (100 ns units, above zero),
// first at now + period. In manual time HxClockAdvance calls it on its own thread, in time order
// with the kernel's timers and with the clock standing at the due time; the DPCs and work it
// causes run before the advance goes on (so it must not advance the clock or wait for a timer
// itself). In real time the passive-level worker calls it. HxClockCancelCallback stops it and
// waits for a call in progress on another thread. Returns 0 for a bad period.
typedef std::function<void()> HxClockCallback;
ULONG HxClockCallEvery(LONGLONG period, HxClockCallback callback);
void HxClockCancelCallback(ULONG cookie);

// Waits until the simulated computer has nothing left to do: every thread it started (system
// threads, user-mode threads, host threads counted below) blocked in one of the stand-ins'
// waits, no DPC or passive-level work queued. A manual HxClockAdvance waits so before the clock
// moves and after each expiry, so a run does the same on a slow or loaded machine, only slower.
// False, with a report on standard error, when that did not happen within a minute of real time
// (a thread waiting on host work that does not end); the caller then goes on.
bool HxWaitUntilIdle();
// A host thread that counts with the simulated computer's: call HxCountHostThread before
// starting it and hold an HxCountedHostThread for as long as its routine runs.
void HxCountHostThread();
class HxCountedHostThread {
public:
    HxCountedHostThread();
    ~HxCountedHostThread();
    HxCountedHostThread(const HxCountedHostThread&) = delete;
    HxCountedHostThread& operator=(const HxCountedHostThread&) = delete;
};
// Held by a counted thread while it waits on the host rather than on the simulated computer (a
// test's hand that releases it later): the clock does not wait for it meanwhile.
class HxHostWait {
public:
    HxHostWait();
    ~HxHostWait();
    HxHostWait(const HxHostWait&) = delete;
    HxHostWait& operator=(const HxHostWait&) = delete;

private:
    bool m_bCounted;
};

// --- Debug output ---------------------------------------------------------------------------
std::string HxDebugOutput();  // everything DbgPrint wrote since the last clear
void HxDebugClear();

// --- File sandbox ---------------------------------------------------------------------------
// The simulated computer's drive: HxSetSandboxRoot chooses the host folder that stands for
// "C:\" (user mode resolves its paths in it) and seeds "Windows", "Program Files" and
// "ProgramData" there; "\SystemRoot\" (and "\??\C:\Windows\") then name its "Windows" folder,
// so kernel and user mode see one file system. HxSetSystemRoot names a Windows folder alone,
// with no drive around it (kernel-only hosts and tests). Nothing outside the chosen folder can
// be named through the Zw calls. HxSystemRoot answers the Windows folder.
void HxSetSandboxRoot(const std::string& hostFolder);
std::string HxSandboxRoot();
void HxSetSystemRoot(const std::string& hostFolder);
std::string HxSystemRoot();
// Kernel handles open now (files and registry keys), so that a test can see its handles closed.
size_t HxOpenHandles();

// --- Registry store -------------------------------------------------------------------------
// The registry lives in one SQLite database per simulated machine: a file that survives the
// process, or ":memory:" (the default) for tests. Every write is one transaction. Opening a new
// store closes the old one; open handles of the old store become invalid. A file is held
// locked while it is open: another process's open of it fails with STATUS_SHARING_VIOLATION.
NTSTATUS HxRegistryOpen(const std::string& sqlitePath);
void HxRegistryClose();

// --- Simulated devices ----------------------------------------------------------------------
// The device node of a PDO: its ids and registry key paths below "\Registry\Machine\". The
// Plug and Play manager fills one for every device it enumerates; a test may fill one by hand
// for a device object of its own (HxNode). DeviceKeyPath is the "Device Parameters" key of the
// instance key; InstanceKeyPath, when empty, is its parent.
struct HxDeviceNode {
    std::u16string HardwareId;
    std::u16string DriverKeyPath;  // e.g. u"\\Registry\\Machine\\SYSTEM\\...\\Class\\{...}\\0000"
    std::u16string
        DeviceKeyPath;  // e.g. u"\\Registry\\Machine\\SYSTEM\\...\\Enum\\USB\\...\\Device
                        // Parameters"
    std::u16string InstanceKeyPath;           // "...\\Enum\\<device id>\\<instance id>"
    std::vector<std::u16string> HardwareIds;  // every id; HardwareId alone when empty
    PVOID HxPnpNode = nullptr;                // the PnP manager's own record, if it made the node
};

#include <wdk/hxmachine.h>
