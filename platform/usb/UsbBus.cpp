// The bus driver of the simulated computer: one PDO per plugged device, URBs checked and served
// from the device models, isochronous transfers scheduled by frame on the machine's clock and
// completed at DISPATCH_LEVEL by the bus's DPC.
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <usbbusif.h>
#include <usbioctl.h>
#include <wdm.h>

#include "platform/usb/include/hxusb.h"

namespace {

// Simulates a USB host controller as a WDM bus driver around one global state, g_bus. HxUsbPlug
// adds a port and has the PnP manager ask for children; the PDO made for the port then receives
// URBs through BusDispatchOther and SubmitUrb. A request that can't finish at once goes through
// Pend into the pending list, and BusDpc completes it, run by the timer or when a device queues
// data. The bus lock guards that list and the port cycles, while g_hostLock orders the host
// controls and is taken first where both are needed. HxUsbStartBus has to succeed before a device
// can be plugged.
constexpr ULONG kBusTag = HX_TAG("HxUb");
constexpr LONGLONG kFrame100ns = 10000;  // 1 ms

struct SPort;

// An endpoint opened by selecting a configuration or interface, filed in its port's map under the
// handle the driver was given. It goes when its interface is selected again, when the
// configuration changes, or when a port reset leaves its endpoint in no active alternate setting.
struct SPipe {
    USBD_PIPE_HANDLE handle;
    HxUsb::SEndpoint endpoint;
    uint8_t interfaceNumber;
    // While this is false, nextFrame means nothing, and an ASAP transfer starts in the frame after
    // the current one.
    bool scheduled = false;
    // Counted in 1 ms frames at high speed too: IsochUrb stores the start frame plus the number of
    // frames the URB spans.
    ULONGLONG nextFrame = 0;  // absolute (micro)frame after the last one scheduled
    bool halted = false;
};

// A URB held by the bus: isochronous until its last frame has passed, interrupt and bulk IN
// until the device has data, control requests a fault holds back.
struct SPending {
    // Whoever takes the cancel routine off this IRP completes it, be it Detach or a cancel in
    // progress, so it is completed once.
    PIRP irp;
    PURB urb;
    // A raw pointer into the port list; DropGonePorts keeps a port for as long as an entry here
    // names it.
    SPort* port;
    USBD_PIPE_HANDLE pipe;
    HxUsb::SEndpoint endpoint;  // a copy: the pipe table may change while this waits
    // Requests that are not isochronous carry ~0 here, which sorts them behind the isochronous
    // ones and keeps them from arming the timer.
    ULONGLONG dueFrame;         // absolute 1 ms frame after which it completes (isochronous)
    // The start frame times packetsPerFrame: at 8 packets a frame, a start in frame 100 gives 800,
    // and packet 3 is number 803.
    ULONGLONG firstFrame;       // absolute (micro)frame of packet 0
    ULONG packetsPerFrame;
    bool isoch;
    bool control;
};

// Stands for one stay of a device on a port, not for the socket itself. A replug on the same
// number makes a new entry while the old one may linger until its PDO is deleted, so a search by
// number must also test present.
struct SPort {
    ULONG number;
    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    // Null until ReportChildren first needs it, and again once the device object has been deleted.
    PDEVICE_OBJECT pdo = nullptr;
    bool present = true;      // reported to the PnP manager
    bool connected = true;    // the port's connected bit
    bool removed = false;     // IRP_MN_REMOVE_DEVICE seen while not present
    bool removeSeen = false;  // IRP_MN_REMOVE_DEVICE seen while present (a start that failed)
    std::map<USBD_PIPE_HANDLE, SPipe> pipes;
    // The driver's idle request, at most one per port. It is not in the pending list, so
    // FlushPending doesn't reach it; cancel, resume and unplug each complete it themselves.
    PIRP idleIrp = nullptr;
    ULONG resets = 0;
    ULONG configHandle = 0;
};

// The magic tells a child's PDO from the bus's own FDO, which has no extension. Both kinds of
// device object come through the same dispatch routines.
struct SPdoExtension {
    ULONG magic;
    SPort* port;
};
constexpr ULONG kPdoMagic = HX_TAG("UPdo");

// The state of the one bus. It is never rebuilt, so HxUsbStartBus and HxUsbStopBus have to empty
// the lists themselves.
struct SBus {
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    HxDeviceId id = 0;
    KSPIN_LOCK lock = 0;
    KDPC dpc{};
    KTIMER timer{};
    // Added to the internal count only where a frame number is shown outside; scheduling works on
    // absolute frames from t0.
    ULONG startFrame = 0;
    ULONGLONG t0 = 0;
    // Used by the trace alone, to show how late the DPC ran.
    LONGLONG armedAt = 0;  // when the timer is due
    ULONG_PTR nextHandle = 0x1000;
    // PDO extensions, pending entries and the contexts of bus interfaces hold raw pointers to
    // these entries, so a container that moves its elements would break them.
    std::list<SPort> ports;  // stable addresses
    std::list<SPending> pending;
    std::vector<ULONG> cycles;  // ports to re-enumerate at PASSIVE_LEVEL
    // The clock callback's number, needed to cancel it when the bus stops.
    ULONG housekeeping = 0;
    bool running = false;
};

SBus g_bus;
std::recursive_mutex g_hostLock;  // host controls against each other

// Interrupt time counts units of 100 ns, and the division rounds down: 25000 units after t0 is
// frame 2 here and microframe 20 in the function below.
ULONGLONG AbsoluteFrame() {
    return (KeQueryInterruptTime() - g_bus.t0) / kFrame100ns;
}
ULONGLONG AbsoluteMicroframe() {
    return (KeQueryInterruptTime() - g_bus.t0) / (kFrame100ns / 8);
}
// The sum is cut to 32 bits and so wraps as a bus frame counter does: with a start frame of
// 0xFFFFFFFE, absolute frame 3 is shown as 1.
ULONG PresentedFrame(ULONGLONG absolute) {
    return static_cast<ULONG>(g_bus.startFrame + absolute);
}

// A null result means the request is for the bus's own device object, and the dispatch routines
// branch on that.
SPort* PortOfPdo(PDEVICE_OBJECT device) {
    auto* ext = static_cast<SPdoExtension*>(device->DeviceExtension);
    return ext != nullptr && ext->magic == kPdoMagic ? ext->port : nullptr;
}

// Passes over entries left from earlier stays on the same number. The pointer is good until
// DropGonePorts or HxUsbStopBus erases the entry, so a caller should not keep it across an unplug.
SPort* FindPort(ULONG number) {
    for (SPort& p : g_bus.ports) {
        if (p.number == number && !p.removed && p.present) {
            return &p;
        }
    }
    return nullptr;
}

// The IRP may be freed by the time this returns and must not be touched afterwards. The status is
// handed back so that a dispatch routine can complete and return in one step.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Sets the URB's half of a result and returns the IRP's half. Used as an argument of Complete it
// runs first, while the URB still belongs to the bus.
NTSTATUS UrbResult(PURB urb, USBD_STATUS usbd, NTSTATUS status) {
    urb->UrbHeader.Status = usbd;
    return status;
}


// --- Late-transfer trace ---------------------------------------------------------------------
// A host's diagnosis, off unless asked for (HxUsbTraceLateTransfers): the bus keeps the last
// events of its DPC and of every isochronous OUT submission, with what the host did to the
// thread meanwhile, and writes them out when a transfer arrives late or with little to spare.

struct STraceEvent {
    char kind;             // 'D' DPC begins, 'C' a completion is handed back, 'E' DPC ends, 'S' submitted
    LONGLONG at;           // interrupt time
    LONGLONG ref;          // 'D': when the timer was due; 'S': the first packet's frame start
    ULONG late;            // 'S': packets already past
    pid_t tid;
    int cpu;
    KIRQL irql;
    long long cpuNs;       // the thread's own clock
    long long runDelayNs;  // its time runnable and not running (the scheduler's count)
    long nvcsw, nivcsw, minflt, majflt;
    long long stealNs;     // the host's time taken from this vCPU (the guest's count)
};

// The lock guards the ring with next and count. The switch is atomic, so Trace can leave after a
// single load when tracing is off.
struct STrace {
    std::atomic<bool> on{false};
    std::atomic<int> margin{0};     // frames to spare at or below which a submission is written out
    std::atomic<int> reports{0};    // written out so far
    std::mutex lock;
    // The slot at next is the one written next, and count stops at the ring's size; once the ring
    // is full, next is therefore also the oldest event.
    STraceEvent ring[384]{};
    size_t next = 0;
    size_t count = 0;
    // /proc/stat counts in clock ticks: at 100 ticks a second, one tick is 10,000,000 ns.
    LONGLONG tickNs = 1000000000LL / sysconf(_SC_CLK_TCK);
};

// Allocated once and never deleted, so a thread that still traces while the process exits finds it
// alive.
STrace& TheTrace() {
    static auto* t = new STrace;
    return *t;
}

// Returns the second number of the thread's schedstat, the time it waited for a CPU while
// runnable, or -1 on failure. The descriptor is per thread because thread-self is resolved when
// the file is opened; reading at offset 0 each time fetches fresh values.
long long ReadRunDelay() {
    thread_local int fd = -1;
    if (fd < 0) {
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/thread-self/schedstat");
        fd = open(path, O_RDONLY | O_CLOEXEC);
    }
    char text[128];
    const ssize_t n = fd >= 0 ? pread(fd, text, sizeof(text) - 1, 0) : -1;
    if (n <= 0) {
        return -1;
    }
    // pread adds no terminator; the size passed above left one byte free for it.
    text[n] = 0;
    long long run = 0, wait = 0;
    return std::sscanf(text, "%lld %lld", &run, &wait) == 2 ? wait : -1;
}

// Returns the eighth counter of the CPU's line, its steal time, converted from ticks to
// nanoseconds. A line not found in the part of the file that fits the buffer gives -1.
long long ReadSteal(int cpu) {
    static int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    char text[8192];
    const ssize_t n = fd >= 0 ? pread(fd, text, sizeof(text) - 1, 0) : -1;
    if (n <= 0) {
        return -1;
    }
    text[n] = 0;
    char name[16];
    // The newline ties the match to the start of a line, and the space after the number keeps cpu1
    // from matching cpu10.
    std::snprintf(name, sizeof(name), "\ncpu%d ", cpu);
    const char* line = std::strstr(text, name);
    if (line == nullptr) {
        return -1;
    }
    unsigned long long v[8] = {};
    if (std::sscanf(line + std::strlen(name), "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                    &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 8) {
        return -1;
    }
    return static_cast<long long>(v[7]) * TheTrace().tickNs;
}

// A DPC routine that runs on for longer than the watchdog allows writes the DPC thread's stack.
std::atomic<pid_t> g_dpcTid{0};
// Serves as the routine's identity too: Watch remembers the start time it reported last.
std::atomic<LONGLONG> g_dpcSince{0};  // when the DPC thread's routine began, 0 between routines
// Nothing sets this back, so the limit of 12 stacks holds for the whole process and not for each
// tracing session.
std::atomic<int> g_stacks{0};
std::atomic<bool> g_watching{false};

// Runs as a signal handler on the DPC thread. It therefore uses write and backtrace_symbols_fd,
// which don't allocate; stdio or malloc could deadlock if the signal interrupted them.
void WriteStack(int) {
    void* frames[48];
    const int n = backtrace(frames, 48);
    static const char head[] = "DPC routine running long, its stack:\n";
    if (write(2, head, sizeof(head) - 1) < 0) {
    }
    backtrace_symbols_fd(frames, n, 2);
}

// Looks every 0.5 ms whether the current DPC routine has been running for more than 3 ms, which is
// 30000 units. Comparing with the start time reported last gives one stack per run, however long
// the run lasts.
void Watch() {
    LONGLONG reported = 0;
    while (g_watching) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const LONGLONG since = g_dpcSince;
        const LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
        if (since != 0 && since != reported && now - since > 30000 && g_stacks < 12) {
            reported = since;
            ++g_stacks;
            // Aimed at the one thread: a signal sent to the whole process could be handled by
            // another thread and print the wrong stack.
            syscall(SYS_tgkill, getpid(), g_dpcTid.load(), SIGRTMIN + 6);
        }
    }
}

// Stores an event together with the calling thread's scheduling figures. A submission that is late
// or short of time also prints the recent history, so the cause can be read from what went before.
void Trace(char kind, LONGLONG ref = 0, ULONG late = 0) {
    STrace& t = TheTrace();
    if (!t.on.load(std::memory_order_relaxed)) {
        return;
    }
    // Q and R bracket a DPC routine for the watchdog. Q goes on to be stored as an event like the
    // others, while R only clears the start time.
    if (kind == 'Q') {
        g_dpcTid = gettid();
        g_dpcSince = static_cast<LONGLONG>(KeQueryInterruptTime());
    } else if (kind == 'R') {
        g_dpcSince = 0;
        return;
    }
    STraceEvent e{};
    e.kind = kind;
    e.at = static_cast<LONGLONG>(KeQueryInterruptTime());
    e.ref = ref;
    e.late = late;
    e.tid = gettid();
    e.cpu = sched_getcpu();
    e.irql = KeGetCurrentIrql();
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    e.cpuNs = cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
    e.runDelayNs = ReadRunDelay();
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    e.nvcsw = u.ru_nvcsw;
    e.nivcsw = u.ru_nivcsw;
    e.minflt = u.ru_minflt;
    e.majflt = u.ru_majflt;
    e.stealNs = ReadSteal(e.cpu);
    // Filled under the lock and printed after it, so a slow stderr doesn't hold up other threads
    // that trace.
    std::vector<STraceEvent> dump;
    {
        std::lock_guard guard(t.lock);
        t.ring[t.next] = e;
        t.next = (t.next + 1) % std::size(t.ring);
        t.count = std::min(t.count + 1, std::size(t.ring));
        // Whole frames between now and the first packet, with meaning for S only. At 25000 units
        // ahead it is 2, which a margin of 2 reports and a margin of 1 does not.
        const LONGLONG spare = (ref - e.at) / kFrame100ns;
        // Submissions made below DISPATCH_LEVEL are stored but never reported. After eight reports
        // the output stops until HxUsbTraceLateTransfers clears the count.
        if (kind == 'S' && e.irql >= DISPATCH_LEVEL && (late != 0 || spare <= t.margin) && t.reports < 8) {
            ++t.reports;
            for (size_t i = 0; i < t.count; ++i) {
                // Copies oldest first: with a full ring and next at 10, index 0 is slot 10 and the
                // last index is slot 9, the event just stored.
                dump.push_back(t.ring[(t.next + std::size(t.ring) - t.count + i) % std::size(t.ring)]);
            }
        }
    }
    if (dump.empty()) {
        return;
    }
    // Times in ms relative to the submission; the thread's clock, its run-queue wait, its
    // switches and faults, and the vCPU's steal as deltas from that thread's previous event.
    std::fprintf(stderr, "late transfer: %lu packets late, %.3f ms to its first frame\n",
                 static_cast<unsigned long>(late), double(ref - e.at) / 1e4);
    std::fprintf(stderr, "  k      at_ms    ref_ms   tid cpu irql  cpu_ms wait_ms  vcs ivcs flt steal_ms\n");
    for (size_t i = 0; i < dump.size(); ++i) {
        const STraceEvent& x = dump[i];
        // Rows more than 40 ms before the submission are not printed, but they still serve as the
        // previous event for later rows.
        if (e.at - x.at > 40 * kFrame100ns) {
            continue;
        }
        const STraceEvent* prev = nullptr;
        // The index is unsigned; testing before the decrement lets the walk run from i - 1 down to
        // 0 without wrapping.
        for (size_t j = i; j-- > 0;) {
            if (dump[j].tid == x.tid) {
                prev = &dump[j];
                break;
            }
        }
        // A thread's first event has nothing to be compared with, so its deltas print as 0. The
        // conditions in the calls below keep a null prev from being read while the arguments are
        // worked out.
        const auto d = [&](long long a, long long b) { return prev != nullptr ? a - b : 0; };
        std::fprintf(stderr, "  %c %10.3f %9.3f %5d %3d %4d %7.3f %7.3f %4ld %4ld %3ld %8.3f\n",
                     x.kind, double(x.at - e.at) / 1e4,
                     x.ref != 0 ? double(x.ref - e.at) / 1e4 : 0.0, x.tid, x.cpu, x.irql,
                     double(d(x.cpuNs, prev ? prev->cpuNs : 0)) / 1e6,
                     double(d(x.runDelayNs, prev ? prev->runDelayNs : 0)) / 1e6,
                     long(d(x.nvcsw, prev ? prev->nvcsw : 0)),
                     long(d(x.nivcsw, prev ? prev->nivcsw : 0)),
                     long(d(x.minflt + x.majflt, prev ? prev->minflt + prev->majflt : 0)),
                     double(d(x.stealNs, prev ? prev->stealNs : 0)) / 1e6);
    }
}

// --- Timer and completion --------------------------------------------------------------------

void ArmTimerLocked() {
    // The caller holds the bus lock. The timer is set for the earliest isochronous URB; requests
    // that wait for device data don't need it, since the model's onQueued callback queues the DPC
    // for them.
    ULONGLONG due = ~0ull;
    for (const SPending& p : g_bus.pending) {
        if (p.isoch) {
            due = std::min(due, p.dueFrame);
        }
    }
    if (due == ~0ull) {
        KeCancelTimer(&g_bus.timer);
        return;
    }
    LARGE_INTEGER when;
    const LONGLONG at = static_cast<LONGLONG>(g_bus.t0 + due * kFrame100ns);
    g_bus.armedAt = at;
    const LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
    // A negative time is relative to now. The minimum of 1 keeps it negative when the frame has
    // already passed: due at 12000 with the clock at 15000 gives -1, which fires as soon as
    // possible.
    when.QuadPart = -std::max<LONGLONG>(at - now, 1);
    KeSetTimer(&g_bus.timer, when, &g_bus.dpc);
}

// Moves the data of an isochronous URB between the buffer and the device model.
void RunIsoch(SPending& p) {
    // BusDpc calls this with the bus lock held. The model's methods used here must not submit,
    // cancel or flush requests on this bus, because that would take the same spin lock again.
    _URB_ISOCH_TRANSFER& u = p.urb->UrbIsochronousTransfer;
    auto* buffer = static_cast<uint8_t*>(u.TransferBuffer);
    const HxUsb::SEndpoint& endpoint = p.endpoint;
    const bool in = endpoint.IsIn();
    HxUsb::CUsbDeviceModel& m = *p.port->model;
    // The most bytes one packet can carry: 1024-byte packets with 3 transactions make 3072.
    const ULONG limit = endpoint.PacketBytes() * endpoint.Transactions();
    ULONG errors = 0;
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& pk = u.IsoPacket[i];
        if (pk.Status != USBD_STATUS_SUCCESS) {  // late packets were marked when scheduled
            ++errors;
            continue;
        }
        // A fault takes the place of the packet's transfer: an IN packet comes back empty and OUT
        // data never reaches the model. The fault's own status is used if it has one.
        if (auto f = m.TakeFault(HxUsb::EFault::PacketError, nullptr, endpoint.address)) {
            pk.Status = f->status != 0 ? f->status : USBD_STATUS_XACT_ERROR;
            if (in) {
                pk.Length = 0;
            }
            ++errors;
            continue;
        }
        // Counts packet slots, so these are 1 ms frames at one packet a frame and microframes at
        // eight.
        const uint32_t frame = static_cast<uint32_t>(p.firstFrame + i);
        if (in) {
            // Bits 4 and 5 of an isochronous endpoint's attributes give its usage, where 1 means
            // feedback: 0x11 shifted right by 4 and masked with 3 is 1.
            if (((endpoint.attributes >> 4) & 3) == 1) {
                // A feedback endpoint: the device's clock for the OUT data endpoint beside it.
                uint8_t data = 0;
                // Looks in the same alternate setting for the OUT endpoint that the feedback is
                // about. With several the last one wins, and with none the model is asked about
                // address 0.
                if (const HxUsb::SAlternate* a = m.ActiveAlternateOf(endpoint.address)) {
                    for (const HxUsb::SEndpoint& e : a->endpoints) {
                        if (!e.IsIn() && e.Type() == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
                            data = e.address;
                        }
                    }
                }
                const std::vector<uint8_t> fb = m.Feedback(data);
                const ULONG n = std::min<ULONG>(pk.Length, static_cast<ULONG>(fb.size()));
                std::memcpy(buffer + pk.Offset, fb.data(), n);
                pk.Length = n;
            } else {
                // The model sees no more than the packet's room in the buffer and no more than the
                // endpoint's limit. What it returns becomes the packet's length.
                pk.Length = m.ProduceIn(
                    endpoint.address,
                    std::span<uint8_t>(buffer + pk.Offset, std::min(pk.Length, limit)), frame);
            }
        } else {
            m.ConsumeOut(endpoint.address, frame,
                         std::span<const uint8_t>(buffer + pk.Offset, pk.Length));
        }
    }
    // Failed packets show here and in their own status; BusDpc still completes the URB as a whole
    // with success.
    u.ErrorCount = errors;
    // This is the sum of the lengths and not the end of the data, because packets stay at their
    // offsets. Lengths of 192, 0 and 192 at offsets 0, 192 and 384 give 384, while the data
    // reaches to 576.
    if (in) {
        ULONG total = 0;
        for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
            total += u.IsoPacket[i].Length;
        }
        u.TransferBufferLength = total;
    }
}

// Takes a pending request out of the list and out of reach of its cancel routine; false when
// the cancel routine has it already.
bool Detach(SPending& p) {
    // The exchange is atomic: of this call and a cancel at the same moment, just one gets the
    // routine, and the other has to leave the IRP alone.
    return IoSetCancelRoutine(p.irp, nullptr) != nullptr;
}

// Completes every isochronous URB whose last frame has passed, in frame order, and interrupt or
// bulk IN URBs whose device has data.
void BusDpc(PKDPC, PVOID, PVOID, PVOID) {
    // Finished IRPs are gathered here and completed after the lock is released. A completion
    // routine may submit the next URB at once, and Pend takes the same lock.
    std::vector<std::pair<PIRP, NTSTATUS>> done;
    KeAcquireSpinLockAtDpcLevel(&g_bus.lock);
    Trace('D', g_bus.armedAt);
    const ULONGLONG now = AbsoluteFrame();
    // Lets the models see their packets in time order, whatever the order of submission. The
    // list's sort is stable, so requests due in the same frame keep the order they were queued in.
    g_bus.pending.sort(
        [](const SPending& a, const SPending& b) { return a.dueFrame < b.dueFrame; });
    for (auto it = g_bus.pending.begin(); it != g_bus.pending.end();) {
        SPending& p = *it;
        bool ready = false;
        NTSTATUS status = STATUS_SUCCESS;
        // The due frame is the first one after the URB: ten packets from frame 100 on, one a
        // frame, are due at 110 and complete once frame 110 has begun.
        if (p.isoch && p.dueFrame <= now) {
            RunIsoch(p);
            ready = true;
            p.urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        } else if (!p.isoch && !p.control && p.port->model->HasInterrupt(p.endpoint.address)) {
            _URB_BULK_OR_INTERRUPT_TRANSFER& u = p.urb->UrbBulkOrInterruptTransfer;
            const std::vector<uint8_t> m = p.port->model->TakeInterrupt(p.endpoint.address);
            // A message longer than the driver's buffer is cut to fit, and the rest is not kept
            // for the next URB.
            const ULONG n = std::min<ULONG>(u.TransferBufferLength, static_cast<ULONG>(m.size()));
            std::memcpy(u.TransferBuffer, m.data(), n);
            u.TransferBufferLength = n;
            p.urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
            ready = true;
        }
        // When a cancel already has the IRP, the entry stays in the list. CancelPending is then
        // waiting for the lock and will remove and complete it.
        if (ready && Detach(p)) {
            done.emplace_back(p.irp, status);
            it = g_bus.pending.erase(it);
        } else {
            ++it;
        }
    }
    // The timer fires once for each setting, so it must be set again for the URBs that are left.
    ArmTimerLocked();
    KeReleaseSpinLockFromDpcLevel(&g_bus.lock);
    for (auto& [irp, status] : done) {
        Trace('C');
        Complete(irp, status);
    }
    Trace('E');
}

// The I/O manager calls this with the cancel spin lock held and the cancel routine already taken
// off. Detach therefore fails for this IRP everywhere else, and completing it falls to this
// function alone.
void CancelPending(PDEVICE_OBJECT, PIRP irp) {
    // The system-wide cancel lock guards nothing here, so it is let go before the bus lock is
    // taken and the two never nest.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    PURB urb = nullptr;
    for (auto it = g_bus.pending.begin(); it != g_bus.pending.end(); ++it) {
        if (it->irp == irp) {
            urb = it->urb;
            g_bus.pending.erase(it);
            break;
        }
    }
    // The timer is left as it was. If it was set for this URB, it fires with nothing due, and
    // BusDpc sets it for the next one.
    KeReleaseSpinLock(&g_bus.lock, irql);
    // Written before the IRP is completed, as the driver may free the URB from then on.
    if (urb != nullptr) {
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    }
    Complete(irp, STATUS_CANCELLED);
}

// Completes, with the given statuses, the pending requests of a port (of one pipe when given).
void FlushPending(SPort* port, USBD_PIPE_HANDLE pipe, USBD_STATUS usbd, NTSTATUS status) {
    // Entries are unlinked under the lock and completed outside it, for the same reason as in
    // BusDpc. An entry whose cancel is under way is passed over, so a port can still have one in
    // the list after this returns.
    std::vector<PIRP> done;
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    for (auto it = g_bus.pending.begin(); it != g_bus.pending.end();) {
        if (it->port == port && (pipe == nullptr || it->pipe == pipe) && Detach(*it)) {
            it->urb->UrbHeader.Status = usbd;
            done.push_back(it->irp);
            it = g_bus.pending.erase(it);
        } else {
            ++it;
        }
    }
    ArmTimerLocked();
    KeReleaseSpinLock(&g_bus.lock, irql);
    // All the IRPs get the same status; their URBs were already marked inside the loop above.
    for (PIRP irp : done) {
        Complete(irp, status);
    }
}

// Clears the port's connected bit under the bus lock, so that a request queued after the flush
// that follows sees it.
void DisconnectPort(SPort* port) {
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    port->connected = false;
    KeReleaseSpinLock(&g_bus.lock, irql);
}

// The IRP is marked pending before anything else, so each way out has to return STATUS_PENDING,
// even those that complete the IRP on the spot.
NTSTATUS Pend(PIRP irp, SPending p) {
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    // A port that went away after the caller's check was flushed already: nothing would ever
    // complete a request queued now.
    if (!p.port->connected) {
        KeReleaseSpinLock(&g_bus.lock, irql);
        p.urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        return STATUS_PENDING;
    }
    // The routine goes on under the lock and before the entry is queued. A cancel that comes now
    // waits in CancelPending until the entry is in the list.
    IoSetCancelRoutine(irp, CancelPending);
    // Catches an IRP cancelled before its routine was set, for which nobody would call the
    // routine. If the routine can't be taken back, the cancel is already running, so the entry is
    // queued as usual and CancelPending finds it.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KeReleaseSpinLock(&g_bus.lock, irql);
        p.urb->UrbHeader.Status = USBD_STATUS_CANCELED;
        Complete(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    g_bus.pending.push_back(p);
    ArmTimerLocked();
    KeReleaseSpinLock(&g_bus.lock, irql);
    // The device may have had data ready before the request came, and onQueued won't be called
    // again for that data. The DPC therefore looks once right away; isochronous URBs wait for the
    // timer.
    if (!p.isoch && !p.control) {
        KeInsertQueueDpc(&g_bus.dpc, nullptr, nullptr);
    }
    return STATUS_PENDING;
}

// --- URBs ------------------------------------------------------------------------------------

USBD_PIPE_HANDLE NewHandle() {
    // Handles are counted numbers and not pointers: the first is 0x10000, the next 0x10010. They
    // are not given out twice, so a handle from before a new selection finds no pipe.
    return reinterpret_cast<USBD_PIPE_HANDLE>(g_bus.nextHandle++ << 4);
}

// Swaps the interface's old pipes for those of the given alternate setting and writes the new
// handles into the driver's record. Old handles end here even when the same setting is chosen
// again, so the driver has to take the new ones.
void FillPipes(SPort* port, const HxUsb::SAlternate& alt, PUSBD_INTERFACE_INFORMATION info) {
    for (auto it = port->pipes.begin(); it != port->pipes.end();) {
        it = it->second.interfaceNumber == alt.number ? port->pipes.erase(it) : std::next(it);
    }
    info->Class = alt.cls;
    info->SubClass = alt.subclass;
    info->Protocol = alt.protocol;
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(NewHandle());
    // The count works both ways: on entry it is the room in the driver's array, on return the
    // number of pipes opened. Room for one pipe on a setting with two endpoints opens just the
    // first.
    const ULONG n = std::min<ULONG>(info->NumberOfPipes, static_cast<ULONG>(alt.endpoints.size()));
    info->NumberOfPipes = n;
    for (ULONG i = 0; i < n; ++i) {
        const HxUsb::SEndpoint& e = alt.endpoints[i];
        USBD_PIPE_INFORMATION& pi = info->Pipes[i];
        // The limit for a whole transfer slot, additional transactions included, the same one
        // IsochUrb holds each packet to.
        pi.MaximumPacketSize = static_cast<USHORT>(e.PacketBytes() * e.Transactions());
        pi.EndpointAddress = e.address;
        pi.Interval = e.interval;
        pi.PipeType = static_cast<USBD_PIPE_TYPE>(e.Type());
        pi.PipeHandle = NewHandle();
        SPipe pipe{pi.PipeHandle, e, alt.number};
        port->pipes.emplace(pi.PipeHandle, pipe);
    }
}

// Turns the model's reply into the URB's status and the IRP's. NoReply would give STATUS_PENDING
// without queueing anything, so ControlUrb has to pend that case before it comes here.
NTSTATUS ReplyStatus(HxUsb::EReply reply, PURB urb) {
    switch (reply) {
        case HxUsb::EReply::Ok:
            return UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
        case HxUsb::EReply::Stall:
            return UrbResult(urb, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL);
        case HxUsb::EReply::Gone:
            return UrbResult(urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
        case HxUsb::EReply::NoReply:
            break;
    }
    return STATUS_PENDING;
}

// A control transfer on the default pipe; a reply a fault holds back pends until cancelled.
NTSTATUS ControlUrb(SPort* port, PIRP irp, PURB urb, const HxUsb::SSetup& setup, PVOID buffer,
                    ULONG* length) {
    uint32_t moved = 0;
    // The setup packet and the buffer each set a limit, and the smaller one counts: wLength 64
    // with a 16-byte buffer moves at most 16 bytes.
    const ULONG size = std::min<ULONG>(*length, setup.wLength);
    const HxUsb::EReply reply = port->model->Control(
        setup, std::span<uint8_t>(static_cast<uint8_t*>(buffer), buffer ? size : 0), &moved);
    if (reply == HxUsb::EReply::NoReply) {
        // Queued with no pipe and the control flag set, so BusDpc passes over it. Aborting a pipe
        // doesn't touch it either; a flush of the whole port does.
        return Pend(irp, {irp, urb, port, nullptr, {}, ~0ull, 0, 0, false, true});
    }
    *length = reply == HxUsb::EReply::Ok ? moved : 0;
    return Complete(irp, ReplyStatus(reply, urb));
}

NTSTATUS SelectConfiguration(SPort* port, PURB urb) {
    _URB_SELECT_CONFIGURATION& u = urb->UrbSelectConfiguration;
    if (urb->UrbHeader.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface)) {
        return UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    HxUsb::CUsbDeviceModel& m = *port->model;
    uint32_t moved = 0;
    // No descriptor means the device is to be unconfigured: its pipes go and it is sent
    // SET_CONFIGURATION with the value 0.
    if (u.ConfigurationDescriptor == nullptr) {
        port->pipes.clear();
        m.Control({0x00, 0x09, 0, 0, 0}, {}, &moved);
        return UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    }
    const std::span<const uint8_t> config = m.Configuration();
    // A configuration descriptor is 9 bytes long, and byte 5, read further down, is its
    // configuration value.
    if (config.size() < 9) {
        return UrbResult(urb, USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR,
                         STATUS_INVALID_PARAMETER);
    }
    // Check every interface record first, then set up: a bad request changes nothing.
    const size_t end = urb->UrbHeader.Length;
    std::vector<std::pair<PUSBD_INTERFACE_INFORMATION, const HxUsb::SAlternate*>> records;
    // The records lie back to back, each giving its own length. Since a length shorter than the
    // record's header is refused, every pass moves forward and the loop ends.
    for (size_t at = offsetof(_URB_SELECT_CONFIGURATION, Interface); at < end;) {
        // Fewer bytes than a record's header are left, so they are ignored as padding.
        if (end - at < offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
            break;
        }
        auto* info =
            reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(urb) + at);
        // The length has to cover the header, stay inside the URB and have room for the pipes it
        // claims, because FillPipes later writes that many entries.
        if (info->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) || info->Length > end - at ||
            info->Length < GET_USBD_INTERFACE_SIZE(info->NumberOfPipes)) {
            return UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        }
        const HxUsb::SAlternate* alt =
            m.FindAlternate(info->InterfaceNumber, info->AlternateSetting);
        if (alt == nullptr) {
            return UrbResult(urb, USBD_STATUS_INTERFACE_NOT_FOUND, STATUS_INVALID_PARAMETER);
        }
        records.emplace_back(info, alt);
        at += info->Length;
    }
    // The first step that changes the device. If it refuses, the port still has its old pipes.
    if (m.Control({0x00, 0x09, config[5], 0, 0}, {}, &moved) != HxUsb::EReply::Ok) {
        return UrbResult(urb, USBD_STATUS_SET_CONFIG_FAILED, STATUS_UNSUCCESSFUL);
    }
    port->pipes.clear();
    for (auto& [info, alt] : records) {
        // Setting the configuration has put each interface on alternate setting 0, so
        // SET_INTERFACE is needed only for the others.
        if (alt->alternate != 0) {
            m.Control({0x01, 0x0B, alt->alternate, alt->number, 0}, {}, &moved);
        }
        FillPipes(port, *alt, info);
    }
    u.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(NewHandle());
    return UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

NTSTATUS SelectInterface(SPort* port, PURB urb) {
    _URB_SELECT_INTERFACE& u = urb->UrbSelectInterface;
    // The size for no pipes is tested first, because NumberOfPipes must itself lie inside the URB
    // before the second test may read it.
    if (urb->UrbHeader.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(0) ||
        urb->UrbHeader.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(u.Interface.NumberOfPipes)) {
        return UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    HxUsb::CUsbDeviceModel& m = *port->model;
    const HxUsb::SAlternate* alt =
        m.FindAlternate(u.Interface.InterfaceNumber, u.Interface.AlternateSetting);
    if (alt == nullptr || m.ConfigurationValue() == 0) {
        return UrbResult(urb, USBD_STATUS_INTERFACE_NOT_FOUND, STATUS_INVALID_PARAMETER);
    }
    // The interface's transfers end before its pipes are set up afresh.
    for (const auto& [handle, pipe] : port->pipes) {
        if (pipe.interfaceNumber == alt->number) {
            FlushPending(port, handle, USBD_STATUS_CANCELED, STATUS_CANCELLED);
        }
    }
    uint32_t moved = 0;
    // If the device refuses, the interface keeps its old pipes and handles, but the transfers that
    // were queued on them have already been cancelled.
    if (m.Control({0x01, 0x0B, alt->alternate, alt->number, 0}, {}, &moved) != HxUsb::EReply::Ok) {
        return UrbResult(urb, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL);
    }
    FillPipes(port, *alt, &u.Interface);
    return UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

// Checks an isochronous URB, gives it a place on the frame line, marks the packets that come too
// late and queues it. No data moves yet: RunIsoch does that after the URB's last frame.
NTSTATUS IsochUrb(SPort* port, PIRP irp, PURB urb) {
    _URB_ISOCH_TRANSFER& u = urb->UrbIsochronousTransfer;
    if (urb->UrbHeader.Length < offsetof(_URB_ISOCH_TRANSFER, IsoPacket)) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER));
    }
    const auto it = port->pipes.find(u.PipeHandle);
    if (it == port->pipes.end() || it->second.endpoint.Type() != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER));
    }
    SPipe& pipe = it->second;
    const bool high = port->model->HighSpeed();
    // At high speed the descriptor holds an exponent: the period is 2 to the power of interval - 1
    // microframes, here between 1 and 8. Interval 1 gives 8 packets a frame, 3 gives 2, and 4 or
    // more gives 1. At full speed it is one packet a frame.
    const ULONG interval =
        high ? 1u << std::min<ULONG>(std::max<ULONG>(pipe.endpoint.interval, 1) - 1, 3) : 1;
    const ULONG perFrame = high ? 8 / interval : 1;
    const ULONG limit = pipe.endpoint.PacketBytes() * pipe.endpoint.Transactions();
    const ULONG n = u.NumberOfPackets;
    // The count is bounded before it is used to work out the URB's size. It must also fill whole
    // frames: at 8 packets a frame, 16 are accepted and 12 refused.
    bool ok = n != 0 && n <= 1024 && urb->UrbHeader.Length >= GET_ISO_URB_SIZE(n) &&
              n % perFrame == 0 && u.TransferBuffer != nullptr;
    for (ULONG i = 0; ok && i < n; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& pk = u.IsoPacket[i];
        // An IN packet has room up to the next packet's offset, or to the buffer's end for the
        // last one. An OUT packet brings its own length.
        const ULONG next = i + 1 < n ? u.IsoPacket[i + 1].Offset : u.TransferBufferLength;
        const ULONG length = pipe.endpoint.IsIn() ? next - pk.Offset : pk.Length;
        // The offset is tested first, so the subtraction can't go below zero. If IN offsets run
        // backwards, the length wraps to a huge number and fails the same line.
        ok = pk.Offset <= u.TransferBufferLength && length <= u.TransferBufferLength - pk.Offset &&
             (i + 1 == n || next >= pk.Offset) && length <= limit;
    }
    if (!ok) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER));
    }
    if (pipe.halted || port->model->IsHalted(pipe.endpoint.address)) {
        return Complete(irp, UrbResult(urb, USBD_STATUS_ENDPOINT_HALTED, STATUS_UNSUCCESSFUL));
    }
    const ULONGLONG now = AbsoluteFrame();
    ULONGLONG start;  // absolute 1 ms frame of the first packet
    if (u.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        // An ASAP transfer joins on to the pipe's last one without a gap, or starts afresh if the
        // stream has run dry. With nextFrame at 110 it starts in 110 when the current frame is
        // 105, and in 113 when it is 112.
        start = pipe.scheduled && pipe.nextFrame > now ? pipe.nextFrame : now + 1;
    } else {
        // The signed difference stays right when the shown counter wraps: start frame 2 asked for
        // while 0xFFFFFFFE is current is 4 frames ahead.
        const LONG ahead = static_cast<LONG>(u.StartFrame - PresentedFrame(now));
        if (ahead >= static_cast<LONG>(USBD_ISO_START_FRAME_RANGE) ||
            ahead <= -static_cast<LONG>(USBD_ISO_START_FRAME_RANGE)) {
            return Complete(irp, UrbResult(urb, USBD_STATUS_BAD_START_FRAME, STATUS_UNSUCCESSFUL));
        }
        start = static_cast<ULONGLONG>(static_cast<LONGLONG>(now) + ahead);
    }
    const ULONG frames = n / perFrame;
    // Packets of frames already past are late; a URB wholly late fails at once.
    ULONG late = 0;
    for (ULONG i = 0; i < n; ++i) {
        u.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        if (pipe.endpoint.IsIn()) {
            const ULONG next = i + 1 < n ? u.IsoPacket[i + 1].Offset : u.TransferBufferLength;
            // For IN this is the room for now; RunIsoch replaces it with the bytes received when
            // it serves the packet.
            u.IsoPacket[i].Length = next - u.IsoPacket[i].Offset;
        }
        // A frame that has begun counts as missed. With frame 105 current, a start in 104 and one
        // packet a frame, packets 0 and 1 are late and packet 2 is the first to be served.
        if (start + i / perFrame <= now) {
            u.IsoPacket[i].Status = USBD_STATUS_ISO_NA_LATE_USBPORT;
            ++late;
        }
    }
    if (!pipe.endpoint.IsIn()) {
        Trace('S', static_cast<LONGLONG>(g_bus.t0 + start * kFrame100ns), late);
    }
    // Tells the driver which frame was chosen, the one way an ASAP sender learns it from the URB.
    u.StartFrame = PresentedFrame(start);
    // Noted even for a URB that is wholly late. Its end may then lie in the past, which the ASAP
    // rule above answers by starting in the coming frame.
    pipe.scheduled = true;
    pipe.nextFrame = start + frames;
    if (late == n) {
        u.ErrorCount = n;
        return Complete(irp, UrbResult(urb, USBD_STATUS_ISOCH_REQUEST_FAILED, STATUS_UNSUCCESSFUL));
    }
    // Has to come before Pend: once the URB is queued, another thread may complete it, and this
    // would overwrite the final status or touch freed memory.
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    return Pend(irp, {irp, urb, port, u.PipeHandle, pipe.endpoint, start + frames, start * perFrame,
                      perFrame, true, false});
}

NTSTATUS BulkOrInterruptUrb(SPort* port, PIRP irp, PURB urb) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& u = urb->UrbBulkOrInterruptTransfer;
    if (urb->UrbHeader.Length < sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER));
    }
    const auto it = port->pipes.find(u.PipeHandle);
    // The type codes are 0 control, 1 isochronous, 2 bulk and 3 interrupt, so the comparison lets
    // in the last two.
    if (it == port->pipes.end() || it->second.endpoint.Type() < USB_ENDPOINT_TYPE_BULK) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER));
    }
    if (u.TransferBufferLength != 0 && u.TransferBuffer == nullptr) {
        return Complete(irp,
                        UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER));
    }
    if (it->second.halted || port->model->IsHalted(it->second.endpoint.address)) {
        return Complete(irp, UrbResult(urb, USBD_STATUS_ENDPOINT_HALTED, STATUS_UNSUCCESSFUL));
    }
    // OUT data is copied into the model and the request completes at once, so the driver can reuse
    // its buffer right away. Only IN requests wait.
    if (!it->second.endpoint.IsIn()) {
        port->model->QueueInterrupt(
            it->second.endpoint.address,
            std::vector<uint8_t>(static_cast<uint8_t*>(u.TransferBuffer),
                                 static_cast<uint8_t*>(u.TransferBuffer) + u.TransferBufferLength));
        return Complete(irp, UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS));
    }
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    return Pend(irp,
                {irp, urb, port, u.PipeHandle, it->second.endpoint, ~0ull, 0, 0, false, false});
}

// Gives the recipient in the low bits of a request type: 0 device, 1 interface, 2 endpoint, 3
// other. Functions that aren't listed count as requests to the device.
uint8_t Recipient(USHORT function) {
    switch (function) {
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
        case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
            return 1;
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
        case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
            return 2;
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_OTHER:
            return 3;
        default:
            return 0;
    }
}

// Routes a URB by its function code. Each way through completes the IRP or gives it to Pend once.
// Leaving the switch by break means that the URB is too short or its buffer doesn't fit its
// length, and ends in the shared error at the bottom.
NTSTATUS SubmitUrb(SPort* port, PIRP irp, PURB urb) {
    if (urb == nullptr || urb->UrbHeader.Length < sizeof(_URB_HEADER)) {
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    // Tested without the lock, so the port can still go away right after. Pend repeats the test
    // under the lock for requests that are to wait.
    if (!port->connected) {
        return Complete(irp, UrbResult(urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED));
    }
    const USHORT function = urb->UrbHeader.Function;
    // A URB has the layout of its function, so each case that reads fields itself first checks
    // that the URB is long enough for them.
    const auto needs = [&](size_t size) { return urb->UrbHeader.Length >= size; };
    switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
            // The two selections return a status and are completed here, whereas the transfer
            // handlers further down complete or pend the IRP themselves.
            return Complete(irp, SelectConfiguration(port, urb));
        case URB_FUNCTION_SELECT_INTERFACE:
            return Complete(irp, SelectInterface(port, urb));
        case URB_FUNCTION_ISOCH_TRANSFER:
            return IsochUrb(port, irp, urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return BulkOrInterruptUrb(port, irp, urb);
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            if (!needs(sizeof(_URB_GET_CURRENT_FRAME_NUMBER))) {
                break;
            }
            urb->UrbGetCurrentFrameNumber.FrameNumber = PresentedFrame(AbsoluteFrame());
            return Complete(irp, UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS));
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL: {
            if (!needs(sizeof(_URB_PIPE_REQUEST))) {
                break;
            }
            const auto it = port->pipes.find(urb->UrbPipeRequest.PipeHandle);
            if (it == port->pipes.end()) {
                return Complete(
                    irp, UrbResult(urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER));
            }
            // An abort just cancels what is waiting. The pipe keeps its halt state and its place
            // on the frame line, so an ASAP transfer after it may still start at nextFrame.
            if (function == URB_FUNCTION_ABORT_PIPE) {
                FlushPending(port, it->first, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            } else {
                // The three reset functions are treated alike: the halt is cleared for the pipe
                // and in the device, and the schedule is forgotten, so the next ASAP transfer
                // starts in the coming frame.
                it->second.halted = false;
                it->second.scheduled = false;
                port->model->Halt(it->second.endpoint.address, false);
            }
            return Complete(irp, UrbResult(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS));
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
            if (!needs(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST))) {
                break;
            }
            _URB_CONTROL_DESCRIPTOR_REQUEST& u = urb->UrbControlDescriptorRequest;
            if (u.TransferBuffer == nullptr && u.TransferBufferLength != 0) {
                break;
            }
            // In GET_DESCRIPTOR the value holds the type in the high byte and the index in the low
            // one: type 3 with index 2 is 0x0302. The length is cut to what the 16-bit field can
            // hold.
            const HxUsb::SSetup setup{
                static_cast<uint8_t>(0x80 | Recipient(function)), 0x06,
                static_cast<uint16_t>(u.DescriptorType << 8 | u.Index), u.LanguageId,
                static_cast<uint16_t>(std::min<ULONG>(u.TransferBufferLength, 0xFFFF))};
            return ControlUrb(port, irp, urb, setup, u.TransferBuffer, &u.TransferBufferLength);
        }
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER: {
            if (!needs(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST))) {
                break;
            }
            _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& u = urb->UrbControlVendorClassRequest;
            // A length over 0xFFFF is refused here, while the descriptor case above cuts it.
            if ((u.TransferBuffer == nullptr && u.TransferBufferLength != 0) ||
                u.TransferBufferLength > 0xFFFF) {
                break;
            }
            const bool vendor = function == URB_FUNCTION_VENDOR_DEVICE ||
                                function == URB_FUNCTION_VENDOR_INTERFACE ||
                                function == URB_FUNCTION_VENDOR_ENDPOINT ||
                                function == URB_FUNCTION_VENDOR_OTHER;
            // Bit 7 is the direction, bits 5 and 6 the kind of request, and the low bits the
            // recipient: a class request that reads from an interface gives 0x80 + 0x20 + 1 =
            // 0xA1.
            const uint8_t type = static_cast<uint8_t>(
                ((u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0) |
                (vendor ? 0x40 : 0x20) | Recipient(function) | u.RequestTypeReservedBits);
            const HxUsb::SSetup setup{type, u.Request, u.Value, u.Index,
                                      static_cast<uint16_t>(u.TransferBufferLength)};
            return ControlUrb(port, irp, urb, setup, u.TransferBuffer, &u.TransferBufferLength);
        }
        case URB_FUNCTION_CONTROL_TRANSFER: {
            if (!needs(sizeof(_URB_CONTROL_TRANSFER))) {
                break;
            }
            _URB_CONTROL_TRANSFER& u = urb->UrbControlTransfer;
            HxUsb::SSetup setup;
            // The driver supplies the eight bytes of the setup packet ready-made, so SSetup must
            // have the layout of the packet itself.
            std::memcpy(&setup, u.SetupPacket, 8);
            if ((u.TransferBuffer == nullptr && u.TransferBufferLength != 0)) {
                break;
            }
            return ControlUrb(port, irp, urb, setup, u.TransferBuffer, &u.TransferBufferLength);
        }
        case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT: {
            if (!needs(sizeof(_URB_CONTROL_GET_STATUS_REQUEST))) {
                break;
            }
            _URB_CONTROL_GET_STATUS_REQUEST& u = urb->UrbControlGetStatusRequest;
            // The status a device returns is two bytes, and a smaller buffer is refused.
            if (u.TransferBuffer == nullptr || u.TransferBufferLength < 2) {
                break;
            }
            const HxUsb::SSetup setup{static_cast<uint8_t>(0x80 | Recipient(function)), 0x00, 0,
                                      u.Index, 2};
            return ControlUrb(port, irp, urb, setup, u.TransferBuffer, &u.TransferBufferLength);
        }
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT: {
            if (!needs(sizeof(_URB_CONTROL_FEATURE_REQUEST))) {
                break;
            }
            _URB_CONTROL_FEATURE_REQUEST& u = urb->UrbControlFeatureRequest;
            // Relies on the order of the function codes: the three that set a feature come before
            // the three that clear one, and the endpoint code is the last of the first three.
            const bool set = function <= URB_FUNCTION_SET_FEATURE_TO_ENDPOINT;
            const HxUsb::SSetup setup{Recipient(function), static_cast<uint8_t>(set ? 0x03 : 0x01),
                                      u.FeatureSelector, u.Index, 0};
            // There is no data stage, but ControlUrb writes the moved length back and needs
            // somewhere to put it.
            ULONG none = 0;
            return ControlUrb(port, irp, urb, setup, nullptr, &none);
        }
        default:
            return Complete(
                irp, UrbResult(urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER));
    }
    return Complete(irp, UrbResult(urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER));
}

// --- The bus interface -----------------------------------------------------------------------

void BusIfReference(PVOID) {}
void BusIfDereference(PVOID) {}
void BusIfVersion(PVOID, PUSBD_VERSION_INFORMATION info, PULONG caps) {
    if (info != nullptr) {
        info->USBDI_Version = 0x600;
        info->Supported_USB_Version = 0x200;
    }
    if (caps != nullptr) {
        *caps = 0;
    }
}
// Returns the same frame count that URBs use, so a driver can work out a start frame from it.
NTSTATUS BusIfQueryBusTime(PVOID, PULONG frame) {
    if (frame == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *frame = PresentedFrame(AbsoluteFrame());
    return STATUS_SUCCESS;
}
NTSTATUS BusIfSubmitIsoOut(PVOID, PURB) {
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS BusIfQueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}
BOOLEAN BusIfIsHighSpeed(PVOID context) {
    auto* port = static_cast<SPort*>(context);
    return port->model->HighSpeed() ? TRUE : FALSE;
}

NTSTATUS QueryInterface(SPort* port, PIRP irp, PIO_STACK_LOCATION stack) {
    const auto& q = stack->Parameters.QueryInterface;
    if (q.InterfaceType == nullptr || *q.InterfaceType != USB_BUS_INTERFACE_USBDI_GUID) {
        // An interface this bus doesn't know leaves the IRP's status as it came, as PnP expects of
        // a request that isn't handled.
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    // Callers of the older versions have a structure that ends before IsDeviceHighSpeed. Only that
    // much is demanded of them and copied, so nothing is written behind their buffer.
    const USHORT need = q.Version >= USB_BUSIF_USBDI_VERSION_1
                            ? sizeof(USB_BUS_INTERFACE_USBDI_V1)
                            : offsetof(USB_BUS_INTERFACE_USBDI_V1, IsDeviceHighSpeed);
    if (q.Interface == nullptr || q.Size < need || q.Version > USB_BUSIF_USBDI_VERSION_1) {
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    USB_BUS_INTERFACE_USBDI_V1 bi{};
    bi.Size = need;
    bi.Version = q.Version;
    bi.BusContext = port;
    bi.InterfaceReference = BusIfReference;
    bi.InterfaceDereference = BusIfDereference;
    bi.GetUSBDIVersion = BusIfVersion;
    bi.QueryBusTime = BusIfQueryBusTime;
    bi.SubmitIsoOutUrb = BusIfSubmitIsoOut;
    bi.QueryBusInformation = BusIfQueryBusInformation;
    bi.IsDeviceHighSpeed = BusIfIsHighSpeed;
    std::memcpy(q.Interface, &bi, need);
    return Complete(irp, STATUS_SUCCESS);
}

// --- Child PDOs ------------------------------------------------------------------------------

PWSTR PoolMultiText(const std::vector<std::u16string>& texts) {
    // The extra character is the empty string that closes the list: the texts A and BC take 2 + 3
    // + 1 = 6. A single text just ends in two zeros, so plain strings can be made here too.
    size_t chars = 1;
    for (const auto& t : texts) {
        chars += t.size() + 1;
    }
    // The buffer passes to the receiver of the IRP's result, who frees it.
    auto* p = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kBusTag));
    if (p == nullptr) {
        return nullptr;
    }
    size_t at = 0;
    for (const auto& t : texts) {
        std::memcpy(p + at, t.data(), t.size() * sizeof(WCHAR));
        at += t.size();
        p[at++] = 0;
    }
    p[at] = 0;
    return p;
}

// Pads with zeros and keeps the low digits: 5 in four digits is 0005, and 0x1234 in two digits is
// 34.
std::u16string Hex(unsigned value, int digits) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string s(digits, u'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        s[i] = kDigits[value & 15];
    }
    return s;
}

std::u16string DeviceIdOf(const SPort& port) {
    return HxUsbDeviceId(port.model->VendorId(), port.model->ProductId());
}

NTSTATUS ChildQueryId(SPort* port, PIRP irp, BUS_QUERY_ID_TYPE type) {
    std::vector<std::u16string> ids;
    bool multi = false;
    switch (type) {
        case BusQueryDeviceID:
            ids = {DeviceIdOf(*port)};
            break;
        case BusQueryHardwareIDs: {
            std::u16string withRev = DeviceIdOf(*port);
            withRev += u"&REV_";
            withRev += Hex(port->model->Release(), 4);
            // The order counts: PnP prefers a match nearer the front, so the ID with the revision
            // comes before the general one.
            ids = {withRev, DeviceIdOf(*port)};
            multi = true;
            break;
        }
        case BusQueryCompatibleIDs: {
            if (port->model->Alternates().empty()) {
                return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            }
            // The class codes are those of the first alternate setting. Class 1, subclass 1 and
            // protocol 0 give USB\Class_01&SubClass_01&Prot_00, followed by the two shorter forms.
            const HxUsb::SAlternate& a = port->model->Alternates().front();
            std::u16string c = u"USB\\Class_";
            c += Hex(a.cls, 2);
            std::u16string cs = c;
            cs += u"&SubClass_";
            cs += Hex(a.subclass, 2);
            std::u16string csp = cs;
            csp += u"&Prot_";
            csp += Hex(a.protocol, 2);
            ids = {csp, cs, c};
            multi = true;
            break;
        }
        case BusQueryInstanceID: {
            // A device with a serial number is the same instance on every port; others are
            // known by their port.
            const std::span<const uint8_t> device = port->model->DeviceDescriptor();
            // Byte 16 of the device descriptor is the index of the serial number string, and 0
            // means there is none.
            const auto serial = port->model->strings.find(device.size() > 16 ? device[16] : 0);
            std::u16string instance;
            if (device.size() > 16 && device[16] != 0 && serial != port->model->strings.end() &&
                !serial->second.empty()) {
                for (char16_t c : serial->second) {
                    // A backslash separates the parts of a device instance path, so it can't stay
                    // inside one: the serial A\B becomes A_B.
                    instance += c == u'\\' || c < u' ' ? u'_' : c;
                }
            } else {
                // A device on port 3 without a serial number becomes 5&HX&0&0003.
                instance = u"5&HX&0&";
                instance += Hex(port->number, 4);
            }
            ids = {instance};
            break;
        }
        default:
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    PWSTR text = PoolMultiText(ids);
    if (text == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    (void)multi;
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text));
}

NTSTATUS ChildPnp(SPort* port, PIRP irp, PIO_STACK_LOCATION stack) {
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_ID:
            return ChildQueryId(port, irp, stack->Parameters.QueryId.IdType);
        case IRP_MN_QUERY_DEVICE_TEXT: {
            if (stack->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription) {
                return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            }
            std::u16string text = u"USB Audio Device";
            // Byte 15 is the index of the product string. The general text stays when the index is
            // 0 or the model has no such string.
            if (port->model->DeviceDescriptor()[15] != 0 &&
                port->model->strings.count(port->model->DeviceDescriptor()[15]) != 0) {
                text = port->model->strings.at(port->model->DeviceDescriptor()[15]);
            }
            PWSTR p = PoolMultiText({text});
            return p == nullptr ? Complete(irp, STATUS_INSUFFICIENT_RESOURCES)
                                : Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(p));
        }
        case IRP_MN_QUERY_CAPABILITIES: {
            PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
            if (caps != nullptr) {
                caps->SurpriseRemovalOK = 1;
                caps->Removable = 1;
                caps->Address = port->number;
            }
            return Complete(irp, STATUS_SUCCESS);
        }
        case IRP_MN_QUERY_INTERFACE:
            return QueryInterface(port, irp, stack);
        // Nothing has to be set up or torn down for these, as a port serves requests from the
        // moment its PDO exists.
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
            return Complete(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE: {
            // Fetched before the IRP is completed, since its stack location may not be read
            // afterwards.
            PDEVICE_OBJECT pdo = stack->DeviceObject;
            Complete(irp, STATUS_SUCCESS);
            // PnP can remove the stack of a device that is still plugged in, and its PDO must then
            // remain for the next enumeration. Only a device already gone has its PDO deleted
            // here; DeleteForgottenPdo handles one that goes later.
            if (port->present) {
                port->removeSeen = true;
            } else {
                // Requests are flushed while the port is still whole. Clearing pdo and setting
                // removed is then what lets DropGonePorts erase the entry.
                FlushPending(port, nullptr, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
                port->removed = true;
                port->pdo = nullptr;
                IoDeleteDevice(pdo);
            }
            return STATUS_SUCCESS;
        }
        default:
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

NTSTATUS ChildInternalControl(SPort* port, PIRP irp, PIO_STACK_LOCATION stack) {
    if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            return SubmitUrb(port, irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
            if (status == nullptr) {
                return Complete(irp, STATUS_INVALID_PARAMETER);
            }
            if (port->model->TakeFault(HxUsb::EFault::PortStatusFails)) {
                return Complete(irp, STATUS_NO_SUCH_DEVICE);
            }
            *status = port->connected ? USBD_PORT_CONNECTED | USBD_PORT_ENABLED : 0;
            return Complete(irp, STATUS_SUCCESS);
        }
        case IOCTL_INTERNAL_USB_RESET_PORT:
            if (!port->connected) {
                return Complete(irp, STATUS_NO_SUCH_DEVICE);
            }
            // Cancelled first, so that no transfer queued before the reset moves data to or from
            // the device after it.
            FlushPending(port, nullptr, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            port->model->Reset();
            ++port->resets;
            // Pipes of alternate settings other than 0 are gone with the reset.
            for (auto it = port->pipes.begin(); it != port->pipes.end();) {
                it = port->model->ActiveAlternateOf(it->second.endpoint.address) == nullptr
                         ? port->pipes.erase(it)
                         : std::next(it);
            }
            // Pipes that survive keep their handles but lose their place on the frame line.
            for (auto& [handle, pipe] : port->pipes) {
                pipe.halted = false;
                pipe.scheduled = false;
            }
            return Complete(irp, STATUS_SUCCESS);
        case IOCTL_INTERNAL_USB_CYCLE_PORT:
            if (!port->connected) {
                return Complete(irp, STATUS_NO_SUCH_DEVICE);
            }
            {
                // The cycle is only noted here. Carried out at once, it would take the device away
                // inside its own driver's call; Housekeeping does it on its next round.
                KIRQL irql;
                KeAcquireSpinLock(&g_bus.lock, &irql);
                g_bus.cycles.push_back(port->number);
                KeReleaseSpinLock(&g_bus.lock, irql);
            }
            return Complete(irp, STATUS_SUCCESS);
        case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION: {
            auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.Others.Argument1);
            if (info == nullptr || info->IdleCallback == nullptr) {
                return Complete(irp, STATUS_INVALID_PARAMETER);
            }
            if (!port->model->suspendable) {
                return Complete(irp, STATUS_NOT_SUPPORTED);
            }
            // A second idle request is refused while the first one waits, as there is a single
            // slot for it.
            if (port->idleIrp != nullptr) {
                return Complete(irp, STATUS_DEVICE_BUSY);
            }
            IoMarkIrpPending(irp);
            port->idleIrp = irp;
            // A cancel routine gets only the device object and the IRP, so it finds the port
            // through the PDO. It clears the slot only if that still holds this IRP.
            IoSetCancelRoutine(irp, [](PDEVICE_OBJECT device, PIRP cancelled) {
                IoReleaseCancelSpinLock(cancelled->CancelIrql);
                SPort* p = PortOfPdo(device);
                if (p != nullptr && p->idleIrp == cancelled) {
                    p->idleIrp = nullptr;
                }
                Complete(cancelled, STATUS_CANCELLED);
            });
            return STATUS_PENDING;
        }
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// --- The bus FDO -----------------------------------------------------------------------------

NTSTATUS CreateChild(SPort& port) {
    NTSTATUS status =
        IoCreateDevice(g_bus.driver, sizeof(SPdoExtension), nullptr, FILE_DEVICE_UNKNOWN,
                       FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &port.pdo);
    if (!NT_SUCCESS(status)) {
        port.pdo = nullptr;
        return status;
    }
    auto* ext = static_cast<SPdoExtension*>(port.pdo->DeviceExtension);
    ext->magic = kPdoMagic;
    ext->port = &port;
    // PnP clears this flag only for devices made inside DriverEntry. Left set, it would keep other
    // drivers from attaching to the PDO.
    port.pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Works in two passes: the first makes missing PDOs and counts, the second fills the list. A port
// whose PDO can't be made is left out of both and is tried again at the next query.
NTSTATUS ReportChildren(PIRP irp) {
    size_t count = 0;
    for (SPort& p : g_bus.ports) {
        if (p.present && !p.removed) {
            if (p.pdo == nullptr && !NT_SUCCESS(CreateChild(p))) {
                continue;
            }
            ++count;
        }
    }
    const size_t size =
        offsetof(DEVICE_RELATIONS, Objects) + std::max<size_t>(count, 1) * sizeof(PDEVICE_OBJECT);
    auto* rel = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, kBusTag));
    if (rel == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    rel->Count = 0;
    for (SPort& p : g_bus.ports) {
        if (p.present && !p.removed && p.pdo != nullptr) {
            rel->Objects[rel->Count++] = p.pdo;
            // PnP expects a reference on each PDO it is handed and drops it when it is done.
            ObReferenceObject(p.pdo);
        }
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
    return STATUS_SUCCESS;
}

NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (SPort* port = PortOfPdo(device)) {
        return ChildPnp(port, irp, stack);
    }
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            // Only the children are answered here. Queries for other relations go down the stack
            // untouched.
            if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
                const NTSTATUS status = ReportChildren(irp);
                if (!NT_SUCCESS(status)) {
                    return Complete(irp, status);
                }
                irp->IoStatus.Status = STATUS_SUCCESS;
            }
            break;
        case IRP_MN_REMOVE_DEVICE: {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoSkipCurrentIrpStackLocation(irp);
            // Passed down first, while the bus is still attached. The timer and the DPC are
            // stopped next, and the device object goes last.
            const NTSTATUS status = IoCallDriver(g_bus.lower, irp);
            KeCancelTimer(&g_bus.timer);
            KeRemoveQueueDpc(&g_bus.dpc);
            IoDetachDevice(g_bus.lower);
            IoDeleteDevice(g_bus.fdo);
            g_bus.fdo = nullptr;
            g_bus.lower = nullptr;
            return status;
        }
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_CAPABILITIES:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_REMOVE_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;
    }
    // The bus wants no word of the result, so it gives up its stack location instead of copying
    // it.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(g_bus.lower, irp);
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    // Has to be called before the IRP is completed or passed on, or the next power IRP would not
    // be sent.
    PoStartNextPowerIrp(irp);
    if (PortOfPdo(device) != nullptr) {
        return Complete(irp, STATUS_SUCCESS);
    }
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(g_bus.lower, irp);
}

NTSTATUS BusDispatchOther(PDEVICE_OBJECT device, PIRP irp) {
    SPort* port = PortOfPdo(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (port == nullptr) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    // Drivers can still send requests to a PDO after the unplug. The URB's own status is set as
    // well, because a driver may look at that and not at the IRP's.
    if (!port->present || port->removed) {
        if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
            stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB &&
            stack->Parameters.Others.Argument1 != nullptr) {
            static_cast<PURB>(stack->Parameters.Others.Argument1)->UrbHeader.Status =
                USBD_STATUS_DEVICE_GONE;
        }
        // Asking for the port's status still works after the device has gone: it succeeds with 0,
        // which means not connected.
        if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
            stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_GET_PORT_STATUS &&
            stack->Parameters.Others.Argument1 != nullptr) {
            *static_cast<PULONG>(stack->Parameters.Others.Argument1) = 0;
            return Complete(irp, STATUS_SUCCESS);
        }
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (stack->MajorFunction == IRP_MJ_CREATE || stack->MajorFunction == IRP_MJ_CLOSE ||
        stack->MajorFunction == IRP_MJ_CLEANUP) {
        return Complete(irp, STATUS_SUCCESS);
    }
    return ChildInternalControl(port, irp, stack);
}

NTSTATUS BusAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    NTSTATUS status =
        IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &g_bus.fdo);
    if (NT_SUCCESS(status)) {
        // Forwarded IRPs go to the device returned here, the top of the stack at the time of
        // attaching, which need not be the PDO itself.
        g_bus.lower = IoAttachDeviceToDeviceStack(g_bus.fdo, pdo);
        g_bus.fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    return status;
}

void BusUnload(PDRIVER_OBJECT) {
    g_bus.driver = nullptr;
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g_bus.driver = driver;
    // Fills the whole table first; PnP and power are overwritten afterwards, so the order of these
    // steps matters.
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) {
        driver->MajorFunction[i] = BusDispatchOther;
    }
    driver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
    driver->DriverExtension->AddDevice = BusAddDevice;
    driver->DriverUnload = BusUnload;
    return STATUS_SUCCESS;
}

// Has PnP ask for the children again, which ends in ReportChildren. A port missing from that
// answer is removed and a new one is started, so present must be set before this call. Without a
// bus device it does nothing.
void Reenumerate() {
    if (g_bus.id != 0 && HxDevicePdo(g_bus.id) != nullptr) {
        IoInvalidateDeviceRelations(HxDevicePdo(g_bus.id), BusRelations);
    }
}

// A port is free once no device is plugged into it, even while the stack of the device that
// was there waits for its last handle: the hub's sockets are fixed, and a device pulled out
// and plugged back into the same socket is the same device instance for the PnP manager (one
// without a serial number is known by its port).
bool PortTaken(ULONG number) {
    return std::any_of(g_bus.ports.begin(), g_bus.ports.end(),
                       [&](const SPort& p) { return p.number == number && p.present; });
}

// Counts from 1, since 0 means "choose one" to HxUsbPlug and failure in its result. With ports 1
// and 3 taken, it gives 2.
ULONG LowestFreePort() {
    ULONG number = 1;
    while (PortTaken(number)) {
        ++number;
    }
    return number;
}

// A port whose device went and whose PDO was deleted, with nothing of it pending, goes from
// the list: a long run of replugs would otherwise lengthen every walk of the ports, and an
// unplug lets go of its device's model.
void DropGonePorts() {
    std::list<SPort> gone;  // let go of outside the lock
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    for (auto it = g_bus.ports.begin(); it != g_bus.ports.end();) {
        const SPort& p = *it;
        const auto next = std::next(it);
        // Each condition stands for something that could still lead to the entry: a replug by
        // number, the PDO's extension, or a pending request that points here.
        if (p.removed && !p.present && p.pdo == nullptr &&
            std::none_of(g_bus.pending.begin(), g_bus.pending.end(),
                         [&](const SPending& q) { return q.port == &p; })) {
            // Moves the node without copying the port. The next position was fetched beforehand,
            // because the iterator now belongs to the other list.
            gone.splice(gone.end(), g_bus.ports, it);
        }
        it = next;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    gone.clear();
}

// Keeps the list in port order (what was on a port before stays ahead of what is on it now).
void AddPort(ULONG number, std::shared_ptr<HxUsb::CUsbDeviceModel> model) {
    DropGonePorts();
    // Inserting before the first higher number puts a new port 2 into the list 1, 2, 3 between the
    // old 2 and the 3.
    auto at = std::find_if(g_bus.ports.begin(), g_bus.ports.end(),
                           [&](const SPort& p) { return p.number > number; });
    g_bus.ports.insert(at, SPort{number, std::move(model)});
}

// Port cycles asked for by drivers run here, at PASSIVE_LEVEL outside the driver's call.
void Housekeeping() {
    std::lock_guard host(g_hostLock);
    std::vector<ULONG> cycles;
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    // Taken over in one step under the lock. The cycles themselves run without it, because they
    // flush requests and call into drivers.
    cycles.swap(g_bus.cycles);
    KeReleaseSpinLock(&g_bus.lock, irql);
    if (cycles.empty()) {
        return;
    }
    for (ULONG number : cycles) {
        SPort* port = FindPort(number);
        if (port == nullptr) {
            continue;
        }
        // Holds the model through the removal, as DropGonePorts may erase the port that held it
        // before the new entry is in place.
        std::shared_ptr<HxUsb::CUsbDeviceModel> model = port->model;
        // Disconnecting comes before the flush, so a request that arrives between them is refused
        // by Pend and doesn't stay queued on a port that has gone.
        DisconnectPort(port);
        port->present = false;
        FlushPending(port, nullptr, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
        Reenumerate();
        model->Reset();
        uint32_t moved = 0;
        model->Control({0x00, 0x09, 0, 0, 0}, {}, &moved);
        // The device comes back on its own port, so it is the same device instance.
        AddPort(number, model);
        Reenumerate();
    }
}

}  // namespace

// For example, 0x1234 and 0x00AB give USB\VID_1234&PID_00AB.
std::u16string HxUsbDeviceId(USHORT vendor, USHORT product) {
    std::u16string id = u"USB\\VID_";
    id += Hex(vendor, 4);
    id += u"&PID_";
    id += Hex(product, 4);
    return id;
}

NTSTATUS HxUsbStartBus(ULONG startFrame) {
    std::lock_guard host(g_hostLock);
    // A bus that is already up keeps its frame count, and the start frame passed in is then
    // ignored.
    if (g_bus.running && g_bus.id != 0 && HxDevicePdo(g_bus.id) != nullptr) {
        return STATUS_SUCCESS;
    }
    if (g_bus.running) {
        // The machine was reset under a running bus: start again from nothing.
        HxClockCancelCallback(g_bus.housekeeping);
        g_bus.ports.clear();
        g_bus.pending.clear();
        g_bus.cycles.clear();
        g_bus.running = false;
    }
    g_bus.startFrame = startFrame;
    // Makes this moment frame 0. The lock, the DPC and the timer are also set up before the driver
    // is loaded, since requests can arrive as soon as the device starts.
    g_bus.t0 = KeQueryInterruptTime();
    KeInitializeSpinLock(&g_bus.lock);
    KeInitializeDpc(&g_bus.dpc, BusDpc, nullptr);
    KeInitializeTimer(&g_bus.timer);
    NTSTATUS status = HxRegisterDriver(u"HxUsbBus", {u"ROOT\\HXUSBBUS"}, BusEntry);
    // A name collision means that the driver is still registered from an earlier start, which
    // serves just as well.
    if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_COLLISION) {
        return status;
    }
    HxRootDevice bus;
    bus.HardwareIds = {u"ROOT\\HXUSBBUS"};
    bus.DeviceDescription = u"Simulated USB host controller";
    bus.ClassName = u"USB";
    bus.ClassGuid = HX_GUID("36FC9E60-C465-11CF-8056-444553540000");
    status = HxRootEnumerateDevice(bus, &g_bus.id);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Set only after the bus device has been enumerated, so after a failed start HxUsbPlug refuses
    // devices.
    g_bus.running = true;
    g_bus.housekeeping = HxClockCallEvery(kFrame100ns, Housekeeping);
    return STATUS_SUCCESS;
}

// A PDO whose stack was removed while the device was present (its start failed) is not told
// again once the device goes: the bus deletes it itself.
namespace usb_bus_detail {
void DeleteForgottenPdo(SPort* port) {
    // Takes the same steps as the removal in ChildPnp. The tests make it do nothing for a PDO that
    // has already been deleted or one whose stack PnP has not removed.
    if (port->removeSeen && !port->removed && port->pdo != nullptr) {
        PDEVICE_OBJECT pdo = port->pdo;
        FlushPending(port, nullptr, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
        port->removed = true;
        port->pdo = nullptr;
        IoDeleteDevice(pdo);
    }
}
}  // namespace usb_bus_detail

void HxUsbStopBus() {
    ULONG housekeeping = 0;
    {
        std::lock_guard host(g_hostLock);
        if (!g_bus.running) {
            return;
        }
        housekeeping = g_bus.housekeeping;
    }
    // The housekeeping takes the host lock itself: a cancel that waits for a running call while
    // holding it would wait for ever.
    HxClockCancelCallback(housekeeping);
    std::lock_guard host(g_hostLock);
    // The host lock was free for a moment, so another thread may have stopped the bus or even
    // started it again. A different callback number gives the restart away.
    if (!g_bus.running || g_bus.housekeeping != housekeeping) {
        return;
    }
    for (SPort& p : g_bus.ports) {
        // The caller may hold the model for longer than the bus runs; data it queues later must
        // not set off the DPC.
        p.model->onQueued = nullptr;
        p.present = false;
        DisconnectPort(&p);
        FlushPending(&p, nullptr, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    Reenumerate();
    for (SPort& p : g_bus.ports) {
        usb_bus_detail::DeleteForgottenPdo(&p);
    }
    // The bus device goes after its children have been reported gone. The port list is cleared
    // only afterwards, because removal requests still reach the ports through their PDOs.
    HxRemoveDevice(g_bus.id, HxRemoval::Surprise);
    g_bus.ports.clear();
    g_bus.pending.clear();
    g_bus.cycles.clear();
    g_bus.running = false;
    g_bus.id = 0;
}

bool HxUsbBusRunning() {
    return g_bus.running;
}

// The number is not reserved: another plug before the caller's own can take it.
ULONG HxUsbNextPort() {
    std::lock_guard host(g_hostLock);
    return LowestFreePort();
}

// Port 0 picks the lowest free port. The result is the port used, or 0 when the bus isn't running,
// there is no model or the port is taken.
ULONG HxUsbPlug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port) {
    std::lock_guard host(g_hostLock);
    if (!g_bus.running || model == nullptr) {
        return 0;
    }
    const ULONG number = port != 0 ? port : LowestFreePort();
    if (PortTaken(number)) {
        return 0;
    }
    // Set before the device is announced, because its driver may be started and queue IN requests
    // as soon as Reenumerate is called.
    model->onQueued = [] { KeInsertQueueDpc(&g_bus.dpc, nullptr, nullptr); };
    AddPort(number, std::move(model));
    Reenumerate();
    return number;
}

void HxUsbUnplug(ULONG number) {
    std::lock_guard host(g_hostLock);
    SPort* port = FindPort(number);
    if (port == nullptr) {
        return;
    }
    DisconnectPort(port);
    FlushPending(port, nullptr, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    // The idle request is not in the pending list, so the flush above missed it. Whoever gets the
    // cancel routine completes it, as with pending transfers.
    if (port->idleIrp != nullptr && IoSetCancelRoutine(port->idleIrp, nullptr) != nullptr) {
        PIRP idle = port->idleIrp;
        port->idleIrp = nullptr;
        Complete(idle, STATUS_DEVICE_NOT_CONNECTED);
    }
    // Must be false before PnP asks again, or ReportChildren would list the device once more.
    port->present = false;
    Reenumerate();
    usb_bus_detail::DeleteForgottenPdo(port);
    // Erases the port if its PDO has gone by now. Otherwise the entry stays until a later plug or
    // unplug clears it away.
    DropGonePorts();
}

// Also null for a plugged device that PnP hasn't asked about yet. No reference is taken, so the
// object is good only until its device is removed.
PDEVICE_OBJECT HxUsbPdo(ULONG number) {
    SPort* port = FindPort(number);
    return port == nullptr ? nullptr : port->pdo;
}

// Hands out shared ownership, so a model in the result stays alive even if its device is unplugged
// meanwhile.
std::vector<std::shared_ptr<HxUsb::CUsbDeviceModel>> HxUsbPluggedModels() {
    std::lock_guard host(g_hostLock);
    std::vector<std::shared_ptr<HxUsb::CUsbDeviceModel>> out;
    for (const SPort& p : g_bus.ports)
        if (p.present && !p.removed)
            out.push_back(p.model);
    return out;
}

// Gives 0 for a model that isn't plugged in, since no port has that number.
ULONG HxUsbPortOf(const HxUsb::CUsbDeviceModel* model) {
    for (const SPort& p : g_bus.ports) {
        if (p.model.get() == model && p.present && !p.removed) {
            return p.number;
        }
    }
    return 0;
}

ULONG HxUsbFrameNumber() {
    return PresentedFrame(AbsoluteFrame());
}
// Eight to a frame: with start frame 10 and 2.5 ms gone, this gives 80 + 20 = 100, while the frame
// number is 12.
ULONG HxUsbMicroframeNumber() {
    return static_cast<ULONG>(g_bus.startFrame * 8ull + AbsoluteMicroframe());
}

bool HxUsbLetIdle(ULONG number) {
    SPort* port = FindPort(number);
    if (port == nullptr || port->idleIrp == nullptr || !port->model->suspendable) {
        return false;
    }
    auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(
        IoGetCurrentIrpStackLocation(port->idleIrp)->Parameters.Others.Argument1);
    // The driver's callback runs while the device still counts as awake, and only then is the
    // model marked suspended. The idle IRP stays pending until HxUsbResume, a cancel or an unplug
    // completes it.
    info->IdleCallback(info->IdleContext);
    port->model->suspended = true;
    return true;
}

void HxUsbResume(ULONG number) {
    SPort* port = FindPort(number);
    if (port == nullptr) {
        return;
    }
    // The device is awake before the idle IRP completes, because the driver's completion routine
    // may send it requests straight away.
    port->model->suspended = false;
    if (port->idleIrp != nullptr && IoSetCancelRoutine(port->idleIrp, nullptr) != nullptr) {
        PIRP idle = port->idleIrp;
        port->idleIrp = nullptr;
        Complete(idle, STATUS_SUCCESS);
    }
}

size_t HxUsbPendingTransfers(ULONG number) {
    size_t n = 0;
    KIRQL irql;
    KeAcquireSpinLock(&g_bus.lock, &irql);
    for (const SPending& p : g_bus.pending) {
        // Counts by port number, so requests still held for an earlier device on the same number
        // are included, whatever their kind.
        n += p.port->number == number ? 1 : 0;
    }
    KeReleaseSpinLock(&g_bus.lock, irql);
    return n;
}

// The count belongs to one stay on the port: a replug or a port cycle starts it again at 0.
ULONG HxUsbPortResets(ULONG number) {
    SPort* port = FindPort(number);
    return port == nullptr ? 0 : port->resets;
}

void HxUsbTraceLateTransfers(bool on, int spareFrames) {
    STrace& t = TheTrace();
    // A new call starts with an empty history and a fresh allowance of reports, even if tracing
    // was already on.
    std::lock_guard guard(t.lock);
    t.margin = spareFrames;
    t.reports = 0;
    t.count = 0;
    t.next = 0;
    t.on = on;
    static std::thread watcher;
    // The watcher is started or stopped only on a change. Assigning to a thread that still runs
    // would end the process, so a second call with tracing on must not get in here.
    if (on && !g_watching) {
        void* warm[2];
        backtrace(warm, 2);  // loads the unwinder before a signal needs it
        signal(SIGRTMIN + 6, WriteStack);
        g_watching = true;
        watcher = std::thread(Watch);
    } else if (!on && g_watching) {
        g_watching = false;
        // Watch sees the cleared flag after its current sleep, so the wait is short.
        watcher.join();
    }
    // The plus turns the lambda into a plain function pointer, which gives both arms of the choice
    // a common type.
    HxSetKernelTraceHook(on ? +[](char kind, LONGLONG ref) { Trace(kind, ref); } : nullptr);
}

// Lets code outside the bus put events of its own into the same ring. D, C, E, S, Q and R already
// have a meaning, so a note needs another letter.
void HxUsbTraceNote(char kind, LONGLONG ref) {
    Trace(kind, ref);
}
