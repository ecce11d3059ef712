// The user-mode boundary: simulated processes with their handle tables, opens of device
// interfaces (IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE), device controls with the I/O
// manager's buffer rules, user events that drivers reference by handle, and the process and
// requestor mode a driver sees while it serves a request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/io.h>
#include <wdk/ke.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"

// Gives each simulated process a locked table from handle values to referenced kernel objects, and
// turns calls on those handles into IRPs for the top device of a stack. An open builds a file
// object, sends the create and stores a handle. Each later call looks the handle up, holds a
// reference while it works and drops it when done, so closing a handle sends the cleanup at once
// but the close only goes out with the last reference. Device controls become UserIoControl
// objects, which end in Finish and either wake a blocked caller or fill in an overlapped record.
// The calling process and mode live in thread-local variables that are set only while a request is
// being sent.
struct HxProcessObject {
    bool is32Bit = false;
    // HxDestroyProcess clears this after the handles are closed. From then on the calls that
    // create files or events refuse the process.
    bool alive = true;
    ULONG id = 0;
    std::u16string image;
    std::mutex lock;
    struct Entry {
        hx::io::ObjectType type;
        PVOID object;
        ACCESS_MASK granted;
    };
    std::map<ULONG_PTR, Entry> handles;
    // Grows by 4 and never goes back, so a closed handle's value is not handed out again and a
    // stale handle fails its lookup instead of reaching a newer object.
    ULONG_PTR nextHandle = 0;
};

namespace {

using hx::kernel::BugCheck;
using namespace hx::io;

constexpr ULONG kFileTag = HX_TAG("File");
constexpr ULONG kFileNameTag = HX_TAG("FiNm");
constexpr ULONG kUserBufferTag = HX_TAG("IoUb");
constexpr CSHORT kFileObjectType = 5;
constexpr ULONG_PTR kHandleBase32 = 0x4;
// Cut to 32 bits, the first handle 0x100000004 becomes 4, a value that a 64-bit process's table
// never holds, so code that stores handles in a ULONG gets STATUS_INVALID_HANDLE.
constexpr ULONG_PTR kHandleBase64 = ULONG_PTR(1) << 32 | 0x4;  // needs all eight bytes

struct UserEvent {
    KEVENT event;  // first: the object's address is the event's
};

class UserIoControl;

// The I/O manager's record of a file object.
struct FileRecord {
    PDEVICE_OBJECT top = nullptr;  // referenced
    bool created = false;          // IRP_MJ_CREATE succeeded: IRP_MJ_CLOSE is owed
    // Guards pending as well as cancelling_ and finished_ in the requests on this file.
    std::mutex lock;
    // A request is in here from Track until Finish removes it, which makes this the list
    // HxCancelIo works from.
    std::set<UserIoControl*> pending;
};

struct Processes {
    std::mutex lock;
    std::vector<std::unique_ptr<HxProcessObject>> all;  // kept for good: late requests read them
    ULONG nextId = 0x100;
    // Callers of HxWaitOverlapped and what they wait for (dispatcher lock).
    std::vector<std::pair<const HxOverlapped*, hx::kernel::Waiter*>> overlappedWaits;
};

// Allocated once and never deleted, so threads that outlive static destruction can still use it.
Processes& TheProcesses() {
    static Processes* p = new Processes;
    return *p;
}

// Stands in when a thread has no calling process. It is not in Processes::all, so
// DestroyAllProcesses does not touch it.
HxProcessObject& SystemProcess() {
    static HxProcessObject* system = [] {
        auto* p = new HxProcessObject;
        p->id = 4;
        p->image = u"System";
        return p;
    }();
    return *system;
}

// Null outside a RequestScope. Worker threads therefore see the system process and KernelMode
// unless they send a request of their own.
thread_local HxProcessObject* t_process = nullptr;
thread_local KPROCESSOR_MODE t_previousMode = KernelMode;

// The process and mode a request runs in, for the time it is being sent.
class RequestScope {
public:
    // The old values are saved before the new ones go in and the destructor puts them back, so
    // scopes nest: a close sent as the kernel from inside a user request leaves the user's process
    // and mode in place afterwards.
    explicit RequestScope(HxProcessObject* process, KPROCESSOR_MODE mode = UserMode)
        : process_(t_process), mode_(t_previousMode) {
        const KIRQL irql = KeGetCurrentIrql();
        if (irql != PASSIVE_LEVEL) {
            BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                     "a user-mode request made above PASSIVE_LEVEL");
        }
        t_process = process;
        t_previousMode = mode;
    }
    ~RequestScope() {
        t_process = process_;
        t_previousMode = mode_;
    }

private:
    HxProcessObject* process_;
    KPROCESSOR_MODE mode_;
};

// Valid from OpenFile storing the record until ReleaseFileAtPassive deletes it, so the caller must
// hold a reference to the file.
FileRecord* RecordOf(PFILE_OBJECT file) {
    return static_cast<FileRecord*>(file->HxObject);
}

// Swaps generic bits for the file rights they stand for, because later checks test specific bits.
// GENERIC_READ alone yields FILE_GENERIC_READ, which contains FILE_READ_DATA, so a control code
// that needs read access passes and one that needs write access does not.
ACCESS_MASK GrantedFileAccess(ACCESS_MASK desired) {
    ACCESS_MASK granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL);
    if (desired & (GENERIC_READ | GENERIC_ALL)) {
        granted |= FILE_GENERIC_READ;
    }
    if (desired & (GENERIC_WRITE | GENERIC_ALL)) {
        granted |= FILE_GENERIC_WRITE;
    }
    return granted;
}

// Takes over the caller's reference instead of adding one; HxCloseHandle drops it. The first
// values in a 32-bit process are 4, 8 and 12.
HANDLE InsertHandle(HxProcessObject* process, ObjectType type, PVOID object, ACCESS_MASK granted) {
    std::lock_guard guard(process->lock);
    const ULONG_PTR value = process->nextHandle;
    process->nextHandle += 4;
    process->handles[value] = HxProcessObject::Entry{type, object, granted};
    return reinterpret_cast<HANDLE>(value);
}

// The handle's object with one more reference.
NTSTATUS LookUp(HxProcessObject* process, HANDLE handle, const ObjectType* type, PVOID* object,
                ACCESS_MASK* granted) {
    if (process == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard guard(process->lock);
    auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == process->handles.end()) {
        return STATUS_INVALID_HANDLE;
    }
    if (type != nullptr && it->second.type != *type) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Taken while the table is locked. Otherwise HxCloseHandle on another thread could drop the
    // last reference between the lookup and this line.
    ObfReferenceObject(it->second.object);
    *object = it->second.object;
    if (granted != nullptr) {
        *granted = it->second.granted;
    }
    return STATUS_SUCCESS;
}

// On success the caller owns a reference and must release it; on failure the file pointer is null
// and nothing is owed.
NTSTATUS LookUpFile(HxProcessObject* process, HANDLE handle, PFILE_OBJECT* file,
                    ACCESS_MASK* granted = nullptr) {
    const ObjectType type = ObjectType::File;
    PVOID object;
    const NTSTATUS status = LookUp(process, handle, &type, &object, granted);
    *file = NT_SUCCESS(status) ? static_cast<PFILE_OBJECT>(object) : nullptr;
    return status;
}

NTSTATUS LookUpEvent(HxProcessObject* process, HANDLE handle, PKEVENT* event) {
    const ObjectType type = ObjectType::Event;
    PVOID object;
    const NTSTATUS status = LookUp(process, handle, &type, &object, nullptr);
    *event = NT_SUCCESS(status) ? static_cast<PKEVENT>(object) : nullptr;
    return status;
}

// Sends a create, cleanup or close for a file and waits for it.
NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, HxProcessObject* process,
                         ACCESS_MASK access) {
    FileRecord* record = RecordOf(file);
    // A cleanup or a close cannot be refused for want of pool.
    PIRP irp = major == IRP_MJ_CREATE ? IoAllocateIrp(record->top->StackSize, FALSE)
                                      : AllocateIrpMustSucceed(record->top->StackSize);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A null process marks a request the kernel makes for itself, as with the close sent when a
    // file's last reference goes.
    irp->RequestorMode = process != nullptr ? UserMode : KernelMode;
    irp->HxProcess = reinterpret_cast<PEPROCESS>(process);
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->Flags = IRP_SYNCHRONOUS_API | (major == IRP_MJ_CREATE  ? IRP_CREATE_OPERATION
                                        : major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION
                                                                : 0);
    // On the stack and pointed to by the IRP, which works because SendAndWait does not return
    // until the request is finished.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    if (major == IRP_MJ_CREATE) {
        next->Parameters.Create.SecurityContext = &security;
        // The top 8 bits hold the disposition and the lower 24 the create options. FILE_OPEN is 1,
        // so this is 0x01000000: open an existing file with no options.
        next->Parameters.Create.Options = ULONG(FILE_OPEN) << 24;
        next->Parameters.Create.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
    NTSTATUS status;
    {
        // Ends before the IRP is freed, so the process and mode cover the driver's work and
        // nothing more.
        RequestScope scope(process, process != nullptr ? UserMode : KernelMode);
        status = SendAndWait(record->top, irp);
    }
    IoFreeIrp(irp);
    return status;
}

void ReleaseFileAtPassive(PVOID object);

// The last reference to a file object is gone: IRP_MJ_CLOSE, then the object goes; from
// DISPATCH_LEVEL (a request completed in a DPC) that happens on the passive-level worker.
void ReleaseFile(PVOID object) {
    // RequestScope bug checks above PASSIVE_LEVEL and the close has to be waited for, so it cannot
    // be sent from here at a raised IRQL.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        hx::kernel::PostPassiveWork(ReleaseFileAtPassive, object);
        return;
    }
    ReleaseFileAtPassive(object);
}

// Runs with no references left. The close must go first, since the driver still uses the file
// object and its record; only then are the name, record and object freed.
void ReleaseFileAtPassive(PVOID object) {
    auto file = static_cast<PFILE_OBJECT>(object);
    FileRecord* record = RecordOf(file);
    if (record->created) {
        SendFileRequest(file, IRP_MJ_CLOSE, nullptr, 0);
    }
    // Both pointers are copied out because the file and its record are freed before the references
    // they hold are dropped.
    PFILE_OBJECT related = file->RelatedFileObject;
    PDEVICE_OBJECT top = record->top;
    if (file->FileName.Buffer != nullptr) {
        ExFreePoolWithTag(file->FileName.Buffer, kFileNameTag);
    }
    delete record;
    file->Type = 0;
    ExFreePoolWithTag(file, kFileTag);
    // Balances FileOpened, which OpenFile calls before the create is sent, so it is due for a
    // failed create too. The device reference is still held at this point.
    FileClosed(top);
    if (related != nullptr) {
        ObfDereferenceObject(related);
    }
    ObfDereferenceObject(top);
}

// The cast is valid because the KEVENT is the first member, and it restores the type that
// HxCreateEvent allocated.
void ReleaseEvent(PVOID object) {
    delete reinterpret_cast<UserEvent*>(object);
}

// Makes a file object for an open of `top` (referenced by the caller for the file) and sends
// IRP_MJ_CREATE; a handle on success.
NTSTATUS OpenFile(HxProcessObject* process, PDEVICE_OBJECT named, PDEVICE_OBJECT top,
                  const void* name, ULONG nameBytes, PFILE_OBJECT related,
                  ACCESS_MASK desiredAccess, HANDLE* handle) {
    // Owns the references to top and related from the moment it is called. They pass to the file
    // object, or are dropped here when pool runs out, so callers release neither on any path.
    auto file = static_cast<PFILE_OBJECT>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(FILE_OBJECT), kFileTag));
    PWSTR buffer = nullptr;
    if (file != nullptr && nameBytes != 0) {
        buffer = static_cast<PWSTR>(
            ExAllocatePoolWithTag(NonPagedPoolNx, nameBytes + sizeof(WCHAR), kFileNameTag));
    }
    if (file == nullptr || (nameBytes != 0 && buffer == nullptr)) {
        if (file != nullptr) {
            ExFreePoolWithTag(file, kFileTag);
        }
        if (related != nullptr) {
            ObfDereferenceObject(related);
        }
        ObfDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(file, 0, sizeof(FILE_OBJECT));
    if (buffer != nullptr) {
        std::memcpy(buffer, name, nameBytes);
        // The name gets a terminator that Length does not count. Callers limit nameBytes to
        // 0xFFFC, so the largest MaximumLength is 0xFFFE and still fits a USHORT.
        buffer[nameBytes / sizeof(WCHAR)] = 0;
    }
    const ACCESS_MASK granted = GrantedFileAccess(desiredAccess);
    file->Type = kFileObjectType;
    file->Size = CSHORT(sizeof(FILE_OBJECT));
    file->DeviceObject = named;  // requests go to the top of its stack
    file->RelatedFileObject = related;
    file->FileName.Buffer = buffer;
    file->FileName.Length = USHORT(nameBytes);
    file->FileName.MaximumLength = USHORT(buffer ? nameBytes + sizeof(WCHAR) : 0);
    file->ReadAccess = (granted & FILE_READ_DATA) ? TRUE : FALSE;
    file->WriteAccess = (granted & FILE_WRITE_DATA) ? TRUE : FALSE;
    file->Flags = FO_SYNCHRONOUS_IO;
    KeInitializeEvent(&file->Event, SynchronizationEvent, FALSE);
    auto* record = new FileRecord;
    record->top = top;
    file->HxObject = record;
    // From here on the file is freed through its reference count and ReleaseFile. The failure path
    // above frees by hand because no count exists yet.
    InsertObject(file, ObjectType::File, ReleaseFile);
    FileOpened(top);
    const NTSTATUS status = SendFileRequest(file, IRP_MJ_CREATE, process, desiredAccess);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(file);  // no close is owed for a failed create
        return status;
    }
    // Must be set before InsertHandle: once the handle is in the table another thread can close
    // it, and ReleaseFileAtPassive would then skip the close the driver is owed.
    record->created = true;
    file->Flags |= FO_HANDLE_CREATED;
    *handle = InsertHandle(process, ObjectType::File, file, granted);
    return status;
}

// A device control from user mode: the I/O manager's copies, then the caller's wait or its
// overlapped record.
class UserIoControl : public IoRequest {
public:
    // Takes over one reference to the file and one to the user event, if there is one. A null
    // overlapped means a caller waits in WaitSync and deletes the object afterwards.
    UserIoControl(PFILE_OBJECT file, ULONG method, void* out, ULONG outLength,
                  HxOverlapped* overlapped, PKEVENT userEvent)
        : file_(file),
          method_(method),
          out_(out),
          outLength_(outLength),
          overlapped_(overlapped),
          userEvent_(userEvent) {
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
    }

    void Finish(PIRP irp) override {
        status_ = irp->IoStatus.Status;
        // NT_ERROR covers only severity 3. A warning such as STATUS_BUFFER_OVERFLOW keeps its
        // Information and its data is still copied out, so a caller can receive the part that
        // fitted.
        information_ = NT_ERROR(status_) ? 0 : irp->IoStatus.Information;
        PVOID system = irp->AssociatedIrp.SystemBuffer;
        if (method_ != METHOD_NEITHER && system != nullptr && out_ != nullptr &&
            !NT_ERROR(status_)) {
            // Never more than the caller's buffer holds, whatever Information says.
            std::memcpy(out_, system, std::min<ULONG_PTR>(irp->IoStatus.Information, outLength_));
        }
        // The system buffer belongs to this request, not to the driver, so it is freed on success
        // and failure alike, after the copy out.
        if (system != nullptr) {
            ExFreePoolWithTag(system, kUserBufferTag);
            irp->AssociatedIrp.SystemBuffer = nullptr;
        }
        FileRecord* record = RecordOf(file_);
        bool freeNow;
        {
            std::lock_guard guard(record->lock);
            record->pending.erase(this);
            finished_ = true;
            // A cancel in progress may still be using the IRP inside IoCancelIrp. In that case
            // freeing it is left to CancelAll, in whichever call brings the count back to zero.
            freeNow = cancelling_ == 0;
            irp_ = irp;
        }
        if (freeNow) {
            FreeRequestIrp(irp);
        }
        PFILE_OBJECT file = file_;
        if (overlapped_ == nullptr) {
            KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);  // the waiter reads, releases, deletes
            return;
        }
        HxOverlapped* overlapped = overlapped_;
        PKEVENT userEvent = userEvent_;
        overlapped->Status = status_;
        overlapped->Information = information_;
        {
            // Done is set and waiters are woken under the lock HxWaitOverlapped holds while it
            // tests Done and registers, so a completion cannot slip in between and leave the
            // waiter asleep. Status and Information are written first, so a reader that sees Done
            // also sees them.
            std::lock_guard guard(hx::kernel::DispatcherLock());
            __atomic_store_n(&overlapped->Done, 1, __ATOMIC_RELEASE);
            // Runs through the whole list because several threads may be waiting on the same
            // record.
            for (const auto& [waitedFor, waiter] : TheProcesses().overlappedWaits) {
                if (waitedFor == overlapped) {
                    hx::kernel::Wake(*waiter);
                }
            }
        }
        // Signalled after Done is set, so a thread that wakes on the event finds the record
        // complete.
        if (userEvent != nullptr) {
            KeSetEvent(userEvent, IO_NO_INCREMENT, FALSE);
            ObfDereferenceObject(userEvent);
        }
        if (freeNow) {
            delete this;
        }
        // Comes last because it may drop the final reference, which sends the close and frees the
        // file object and its record.
        ObfDereferenceObject(file);
    }

    // HxCancelIo: IoCancelIrp on a request that cannot go away meanwhile.
    static void CancelAll(PFILE_OBJECT file) {
        // Works in three steps: count each pending request under the lock, cancel without the
        // lock, then take the count back. With two threads cancelling one request, cancelling_
        // reaches 2; if the request finishes meanwhile, Finish leaves the IRP alone, the first
        // thread brings the count to 1, and the second reaches 0 and frees it.
        FileRecord* record = RecordOf(file);
        std::vector<UserIoControl*> requests;
        {
            std::lock_guard guard(record->lock);
            for (UserIoControl* r : record->pending) {
                ++r->cancelling_;
                requests.push_back(r);
            }
        }
        for (UserIoControl* r : requests) {
            // Called without the lock, because a cancel routine may complete the request on this
            // very thread, and Finish then takes the same non-recursive mutex.
            IoCancelIrp(r->irp_);
            bool freeNow;
            PIRP irp;
            bool overlapped;
            {
                std::lock_guard guard(record->lock);
                freeNow = --r->cancelling_ == 0 && r->finished_;
                // Copied while the lock is held, since the request object may be gone once it is
                // released.
                irp = r->irp_;
                overlapped = r->overlapped_ != nullptr;
            }
            // A waiting caller may delete a synchronous request from here on.
            if (freeNow) {
                FreeRequestIrp(irp);
                if (overlapped) {
                    delete r;
                }
            }
        }
    }

    void Track(PIRP irp) {
        irp_ = irp;
        FileRecord* record = RecordOf(file_);
        std::lock_guard guard(record->lock);
        record->pending.insert(this);
    }

    // Only for requests without an overlapped record. It returns the driver's final status and
    // releases the file, but leaves deleting the request to the caller.
    NTSTATUS WaitSync(ULONG* returned) {
        KeWaitForSingleObject(&done_, UserRequest, UserMode, FALSE, nullptr);
        // A cancel still running on another thread frees the IRP when it is done with it.
        FileRecord* record = RecordOf(file_);
        for (;;) {
            {
                std::lock_guard guard(record->lock);
                if (cancelling_ == 0) {
                    break;
                }
            }
            std::this_thread::yield();
        }
        ObfDereferenceObject(file_);
        // Information is reported as the driver set it, cut only to 32 bits and not to the buffer
        // size. With a 4-byte buffer and a warning status with Information 10, 4 bytes are copied
        // and 10 is returned.
        if (returned != nullptr) {
            *returned = ULONG(std::min<ULONG_PTR>(information_, 0xFFFFFFFFu));
        }
        return status_;
    }

private:
    PFILE_OBJECT file_;
    ULONG method_;
    void* out_;
    ULONG outLength_;
    HxOverlapped* overlapped_;
    PKEVENT userEvent_;
    KEVENT done_;
    NTSTATUS status_ = STATUS_PENDING;
    ULONG_PTR information_ = 0;
    PIRP irp_ = nullptr;
    int cancelling_ = 0;
    bool finished_ = false;
};

// A request object exists only if this gets past the checks and allocations. Each earlier return
// drops the references taken so far and leaves syncRequest untouched, which is how
// HxDeviceIoControl recognises a refusal.
NTSTATUS StartIoControl(HxProcessObject* process, HANDLE handle, ULONG code, const void* in,
                        ULONG inLength, void* out, ULONG outLength, HxOverlapped* overlapped,
                        UserIoControl** syncRequest) {
    if ((inLength != 0 && in == nullptr) || (outLength != 0 && out == nullptr)) {
        return STATUS_INVALID_PARAMETER;  // what probing the caller's buffers would refuse
    }
    PFILE_OBJECT file;
    ACCESS_MASK granted = 0;
    NTSTATUS status = LookUpFile(process, handle, &file, &granted);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Bits 14 and 15 of a control code hold the access it requires. For 0x0022E000 this gives 3,
    // so the handle needs both read and write data access; 0 means any handle will do.
    const ULONG access = (code >> 14) & 3;
    if (((access & FILE_READ_ACCESS) && !(granted & FILE_READ_DATA)) ||
        ((access & FILE_WRITE_ACCESS) && !(granted & FILE_WRITE_DATA))) {
        ObfDereferenceObject(file);
        return STATUS_ACCESS_DENIED;
    }
    PKEVENT userEvent = nullptr;
    if (overlapped != nullptr) {
        // Reset before sending, since a record reused with Done still at 1 would make
        // HxWaitOverlapped return at once with the previous result.
        overlapped->Done = 0;
        overlapped->Status = STATUS_PENDING;
        overlapped->Information = 0;
        if (overlapped->Event != nullptr) {
            status = LookUpEvent(process, overlapped->Event, &userEvent);
            if (!NT_SUCCESS(status)) {
                ObfDereferenceObject(file);
                return status;
            }
            // Cleared before the request is sent. A leftover signal would end the caller's wait
            // early, and clearing any later could wipe out the signal of a request that completes
            // immediately.
            KeClearEvent(userEvent);
        }
    }
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    auto* request = new UserIoControl(file, method, out, outLength, overlapped, userEvent);
    FileRecord* record = RecordOf(file);
    PIRP irp = AllocateRequestIrp(record->top->StackSize, request);
    PVOID system = nullptr;
    // Input and output share one buffer, so it takes the larger length: 4 bytes in and 16 out
    // allocate 16. METHOD_NEITHER gets none, as the driver is handed the caller's own pointers.
    const ULONG systemLength = method == METHOD_NEITHER ? 0 : std::max(inLength, outLength);
    if (irp != nullptr && systemLength != 0) {
        system = ExAllocatePoolWithTag(NonPagedPoolNx, systemLength, kUserBufferTag);
    }
    if (irp == nullptr || (systemLength != 0 && system == nullptr)) {
        if (irp != nullptr) {
            FreeRequestIrp(irp);
        }
        if (userEvent != nullptr) {
            ObfDereferenceObject(userEvent);
        }
        delete request;
        ObfDereferenceObject(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    irp->HxProcess = reinterpret_cast<PEPROCESS>(process);
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->IoStatus.Status = STATUS_SUCCESS;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = file;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
        irp->UserBuffer = out;
    } else {
        if (system != nullptr) {
            // Zeroed because up to outLength bytes may be copied back. If the driver claims more
            // than it wrote, the caller sees its own input or zeros, not old pool contents.
            std::memset(system, 0, systemLength);
            if (inLength != 0) {
                std::memcpy(system, in, inLength);
            }
            irp->AssociatedIrp.SystemBuffer = system;
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (method != METHOD_BUFFERED) {
            irp->UserBuffer = out;  // the direct methods, without memory descriptor lists
        }
    }
    // Has to come before the driver is called, which may complete the request inside that call;
    // Finish expects to find it in the pending set. The pointer for a waiting caller is stored
    // early as well.
    request->Track(irp);
    if (syncRequest != nullptr) {
        *syncRequest = request;
    }
    // Covers the dispatch call only. A driver that pends the request and goes on in another thread
    // has no calling process there, so it must turn user handles into references before it
    // returns.
    RequestScope scope(process);
    // An overlapped request may already have been completed and deleted when this returns, so
    // nothing after it may use the request.
    return IofCallDriver(record->top, irp);
}

}  // namespace

namespace hx::io {

// Collects the live processes first and destroys them with the list unlocked, since closing
// handles sends requests into drivers. The pointers stay valid because entries are never removed
// from the list.
void DestroyAllProcesses() {
    std::vector<HxProcessObject*> live;
    {
        Processes& p = TheProcesses();
        std::lock_guard guard(p.lock);
        for (auto& process : p.all) {
            if (process->alive) {
                live.push_back(process.get());
            }
        }
    }
    for (HxProcessObject* process : live) {
        HxDestroyProcess(process);
    }
}

}  // namespace hx::io

HXPROCESS HxCreateProcess(bool is32Bit, std::u16string_view imageName) {
    auto process = std::make_unique<HxProcessObject>();
    process->is32Bit = is32Bit;
    process->image = std::u16string(imageName);
    process->nextHandle = is32Bit ? kHandleBase32 : kHandleBase64;
    Processes& p = TheProcesses();
    std::lock_guard guard(p.lock);
    process->id = p.nextId;
    p.nextId += 4;
    p.all.push_back(std::move(process));
    return p.all.back().get();
}

void HxDestroyProcess(HXPROCESS process) {
    if (process == nullptr || !process->alive) {
        return;
    }
    // The values are copied because HxCloseHandle takes the same lock and erases entries, which
    // would deadlock or upset the iteration.
    std::vector<ULONG_PTR> handles;
    {
        std::lock_guard guard(process->lock);
        for (auto& [value, entry] : process->handles) {
            handles.push_back(value);
        }
    }
    for (ULONG_PTR value : handles) {
        HxCloseHandle(process, reinterpret_cast<HANDLE>(value));
    }
    // Called once the handles are closed, so references held only by the handle table are gone by
    // then.
    hx::kernel::CheckProcessEnded(reinterpret_cast<PEPROCESS>(process));
    process->alive = false;
}

// A null process counts as not 32-bit, whereas HxProcessHandleCount needs a real one.
bool HxProcessIs32Bit(HXPROCESS process) {
    return process != nullptr && process->is32Bit;
}

size_t HxProcessHandleCount(HXPROCESS process) {
    std::lock_guard guard(process->lock);
    return process->handles.size();
}

NTSTATUS HxCreateFile(HXPROCESS process, std::u16string_view path, ACCESS_MASK desiredAccess,
                      HANDLE* handle) {
    if (handle == nullptr || process == nullptr || !process->alive) {
        return STATUS_INVALID_PARAMETER;
    }
    *handle = nullptr;
    PDEVICE_OBJECT pdo;
    std::u16string fileName;
    NTSTATUS status = ResolveInterfacePath(path, &pdo, &fileName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (StackRemoving(pdo)) {
        return STATUS_DELETE_PENDING;
    }
    // 0xFFFC bytes are 32766 characters, which leaves room for the terminator OpenFile adds within
    // the 16-bit lengths of a UNICODE_STRING.
    if (fileName.size() * sizeof(WCHAR) > 0xFFFC) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    // The reference this returns is passed on to OpenFile, which owns it from then on.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    return OpenFile(process, pdo, top, fileName.data(), ULONG(fileName.size() * sizeof(WCHAR)),
                    nullptr, desiredAccess, handle);
}

NTSTATUS HxCreateFileRelative(HXPROCESS process, HANDLE related, const void* name, ULONG nameBytes,
                              ACCESS_MASK desiredAccess, HANDLE* handle) {
    if (handle == nullptr || process == nullptr || !process->alive) {
        return STATUS_INVALID_PARAMETER;
    }
    *handle = nullptr;
    // An odd length would split a 16-bit character. An empty name is allowed and opens relative to
    // the parent with no name of its own.
    if (nameBytes > 0xFFFC || (nameBytes & 1) != 0 || (nameBytes != 0 && name == nullptr)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    PFILE_OBJECT parent;
    NTSTATUS status = LookUpFile(process, related, &parent);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Uses the device the parent was opened on, so both files send their requests to the same
    // place.
    PDEVICE_OBJECT top = RecordOf(parent)->top;
    if (StackRemoving(top)) {
        ObfDereferenceObject(parent);
        return STATUS_DELETE_PENDING;
    }
    ObfReferenceObject(top);
    // The reference from LookUpFile becomes the new file's RelatedFileObject. The parent's close
    // therefore waits until the child has been released, even if the parent's handle is closed
    // first.
    return OpenFile(process, parent->DeviceObject, top, name, nameBytes, parent, desiredAccess,
                    handle);
}

NTSTATUS HxCloseHandle(HXPROCESS process, HANDLE handle) {
    if (process == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    HxProcessObject::Entry entry;
    {
        std::lock_guard guard(process->lock);
        auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == process->handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        entry = it->second;
        // Removed before the cleanup is sent, so of two threads closing the same handle one gets
        // STATUS_INVALID_HANDLE and the driver sees a single cleanup.
        process->handles.erase(it);
    }
    if (entry.type == ObjectType::File) {
        auto file = static_cast<PFILE_OBJECT>(entry.object);
        SendFileRequest(file, IRP_MJ_CLEANUP, process, 0);
        file->Flags |= FO_CLEANUP_COMPLETE;
    }
    // Drops the handle's reference only. Requests still in progress hold their own, so the close
    // can come much later than this call.
    ObfDereferenceObject(entry.object);
    return STATUS_SUCCESS;
}

NTSTATUS HxDeviceIoControl(HXPROCESS process, HANDLE handle, ULONG ioControlCode, const void* in,
                           ULONG inLength, void* out, ULONG outLength, ULONG* returned) {
    if (returned != nullptr) {
        *returned = 0;
    }
    UserIoControl* request = nullptr;
    const NTSTATUS started = StartIoControl(process, handle, ioControlCode, in, inLength, out,
                                            outLength, nullptr, &request);
    if (request == nullptr) {
        return started;  // refused before a request was made
    }
    // Waits whatever the driver's dispatch routine returned, because the result that counts is the
    // one the request was completed with.
    const NTSTATUS status = request->WaitSync(returned);
    delete request;
    return status;
}

NTSTATUS HxDeviceIoControlAsync(HXPROCESS process, HANDLE handle, ULONG ioControlCode,
                                const void* in, ULONG inLength, void* out, ULONG outLength,
                                HxOverlapped* overlapped) {
    if (overlapped == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = StartIoControl(process, handle, ioControlCode, in, inLength, out,
                                           outLength, overlapped, nullptr);
    if (__atomic_load_n(&overlapped->Done, __ATOMIC_ACQUIRE)) {
        return overlapped->Status;
    }
    // A success code without Done means the request is still under way, so it is reported as
    // STATUS_PENDING; failure codes are passed on.
    return status == STATUS_PENDING || NT_SUCCESS(status) ? STATUS_PENDING : status;
}

NTSTATUS HxCancelIo(HXPROCESS process, HANDLE handle) {
    PFILE_OBJECT file;
    const NTSTATUS status = LookUpFile(process, handle, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Only asks for cancellation. Requests may still be pending when HxCancelIo returns, so
    // callers must wait for each one to finish.
    UserIoControl::CancelAll(file);
    ObfDereferenceObject(file);
    return STATUS_SUCCESS;
}

// A negative timeout waits without limit, and 0 polls: a finished request gives its status,
// otherwise the first pass through the loop returns STATUS_TIMEOUT.
NTSTATUS HxWaitOverlapped(HXPROCESS process, HxOverlapped* overlapped, LONGLONG timeout100ns) {
    if (overlapped == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONGLONG deadline = hx::kernel::InterruptTimeNow() + timeout100ns;
    Processes& p = TheProcesses();
    std::unique_lock lock(hx::kernel::DispatcherLock());
    if (__atomic_load_n(&overlapped->Done, __ATOMIC_ACQUIRE)) {
        return overlapped->Status;
    }
    hx::kernel::Waiter w;
    if (timeout100ns >= 0) {
        w.deadline = deadline;
    }
    hx::kernel::LinkWaiter(w);
    p.overlappedWaits.emplace_back(overlapped, &w);
    NTSTATUS status;
    for (;;) {
        // Tested before the deadline, so a request that finished just as time ran out reports its
        // own status.
        if (__atomic_load_n(&overlapped->Done, __ATOMIC_ACQUIRE)) {
            status = overlapped->Status;
            break;
        }
        LONGLONG slice = -1;
        if (timeout100ns >= 0) {
            const LONGLONG remaining = deadline - hx::kernel::InterruptTimeNow();
            if (remaining <= 0) {
                status = STATUS_TIMEOUT;
                break;
            }
            // With a manual clock the remaining time says nothing about real time, so the slice
            // stays -1 and the limit rests on the waiter's deadline.
            if (!hx::kernel::ClockIsManual()) {
                slice = remaining;
            }
        }
        hx::kernel::Block(lock, w, slice);
    }
    auto& waits = p.overlappedWaits;
    // The waiter lives on this stack frame, so it must leave both lists before the return, or
    // Finish would later wake a dead object.
    waits.erase(std::find(waits.begin(), waits.end(),
                          std::make_pair(static_cast<const HxOverlapped*>(overlapped), &w)));
    hx::kernel::UnlinkWaiter(w);
    return status;
}

NTSTATUS HxCreateEvent(HXPROCESS process, bool manualReset, bool initialState, HANDLE* handle,
                       ACCESS_MASK access) {
    if (handle == nullptr || process == nullptr || !process->alive) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* event = new UserEvent;
    KeInitializeEvent(&event->event, manualReset ? NotificationEvent : SynchronizationEvent,
                      initialState ? TRUE : FALSE);
    // The reference count starts here and the handle takes that reference over, so closing the
    // handle deletes the event unless a driver or a waiter still holds it.
    InsertObject(&event->event, ObjectType::Event, ReleaseEvent);
    *handle = InsertHandle(process, ObjectType::Event, &event->event, access);
    return STATUS_SUCCESS;
}

NTSTATUS HxSetEvent(HXPROCESS process, HANDLE handle) {
    PKEVENT event;
    const NTSTATUS status = LookUpEvent(process, handle, &event);
    if (NT_SUCCESS(status)) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        ObfDereferenceObject(event);
    }
    return status;
}

NTSTATUS HxResetEvent(HXPROCESS process, HANDLE handle) {
    PKEVENT event;
    const NTSTATUS status = LookUpEvent(process, handle, &event);
    if (NT_SUCCESS(status)) {
        KeClearEvent(event);
        ObfDereferenceObject(event);
    }
    return status;
}

NTSTATUS HxWaitForEvent(HXPROCESS process, HANDLE handle, LONGLONG timeout100ns) {
    PKEVENT event;
    NTSTATUS status = LookUpEvent(process, handle, &event);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LARGE_INTEGER timeout;
    // KeWaitForSingleObject reads negative values as relative times: 10000, which is 1 ms, becomes
    // -10000. Zero stays zero and only polls, while a negative argument passes a null timeout and
    // waits without limit.
    timeout.QuadPart = -timeout100ns;
    status = KeWaitForSingleObject(event, UserRequest, UserMode, FALSE,
                                   timeout100ns < 0 ? nullptr : &timeout);
    // The reference is held through the wait, so closing the handle on another thread cannot free
    // the event under the waiter.
    ObfDereferenceObject(event);
    return status;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation) {
    if (Object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *Object = nullptr;
    // Thread handles are tried first and do not depend on a calling process, so they resolve on
    // system threads too.
    if (HxReferenceThreadHandle(Handle, ObjectType, Object)) {
        return STATUS_SUCCESS;
    }
    HxProcessObject* process = t_process;
    if (process == nullptr) {
        return STATUS_INVALID_HANDLE;  // the system process has no user handles
    }
    hx::io::ObjectType type;
    PVOID object;
    ACCESS_MASK granted;
    {
        std::lock_guard guard(process->lock);
        auto it = process->handles.find(reinterpret_cast<ULONG_PTR>(Handle));
        if (it == process->handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        type = it->second.type;
        object = it->second.object;
        granted = it->second.granted;
        if (ObjectType != nullptr && TypeObject(type) != ObjectType) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        // Access is checked only for UserMode callers. If 3 is asked for and 1 was granted, the
        // missing right is 2 and the call is refused; with KernelMode the same request succeeds.
        if (AccessMode == UserMode && (DesiredAccess & ~granted) != 0) {
            return STATUS_ACCESS_DENIED;
        }
        ObfReferenceObject(object);
    }
    *Object = object;
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = granted;
    }
    return STATUS_SUCCESS;
}

BOOLEAN IoIs32bitProcess(PIRP Irp) {
    // The IRP carries its process, so this gives the right answer on any thread, including a DPC.
    // A request the kernel sent for itself has none and counts as not 32-bit.
    HxProcessObject* process =
        Irp != nullptr ? reinterpret_cast<HxProcessObject*>(Irp->HxProcess) : t_process;
    return process != nullptr && process->is32Bit ? TRUE : FALSE;
}

PEPROCESS PsGetCurrentProcess() {
    return reinterpret_cast<PEPROCESS>(t_process != nullptr ? t_process : &SystemProcess());
}

PEPROCESS IoGetCurrentProcess() {
    return PsGetCurrentProcess();
}

HANDLE PsGetCurrentProcessId() {
    const HxProcessObject* p = t_process != nullptr ? t_process : &SystemProcess();
    return reinterpret_cast<HANDLE>(ULONG_PTR(p->id));
}

PKTHREAD KeGetCurrentThread() {
    return reinterpret_cast<PKTHREAD>(hx::kernel::CurrentThreadId());
}

// Reads KernelMode on any thread that is not currently sending a user request.
KPROCESSOR_MODE ExGetPreviousMode() {
    return t_previousMode;
}
