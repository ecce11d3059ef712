// Driver and device objects, device stacks, and the object manager's reference counts.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <wdk/ex.h>
#include <wdk/io.h>
#include <wdk/ke.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"

// Keeps a table of live objects with their types and reference counts, and builds devices, drivers
// and device stacks on top of it. IoCreateDevice enters a device with one reference and an
// attachment from above adds another; IoDeleteDevice and IoDetachDevice give these back through
// ObfDereferenceObject, which frees the device when the last one goes. Only then does the driver's
// count of live devices fall, and reaching zero fires the hook set by SetLastDeviceFreedHook. The
// table's lock also guards the drivers' device lists and live counts, while StackLock guards the
// links between devices. Where both are held, StackLock is taken first.
struct _OBJECT_TYPE {
    const char* Name;
    hx::io::ObjectType Kind;
};

namespace {

using hx::kernel::BugCheck;
using namespace hx::io;

constexpr ULONG kDeviceTag = HX_TAG("Devi");
constexpr ULONG kDriverTag = HX_TAG("Driv");
constexpr CSHORT kDeviceType = 3;
constexpr CSHORT kDriverType = 4;

_OBJECT_TYPE g_eventType{"Event", ObjectType::Event};
_OBJECT_TYPE g_fileType{"File", ObjectType::File};
_OBJECT_TYPE g_deviceType{"Device", ObjectType::Device};
_OBJECT_TYPE g_driverType{"Driver", ObjectType::Driver};
_OBJECT_TYPE g_callbackType{"Callback", ObjectType::Callback};
POBJECT_TYPE g_eventTypePointer = &g_eventType;
POBJECT_TYPE g_fileTypePointer = &g_fileType;
POBJECT_TYPE g_deviceTypePointer = &g_deviceType;
POBJECT_TYPE g_driverTypePointer = &g_driverType;
_OBJECT_TYPE g_threadType{"Thread", ObjectType::Thread};
POBJECT_TYPE g_threadTypePointer = &g_threadType;

struct ObjectEntry {
    ObjectType type;
    LONG_PTR references;
    // Runs once the entry is erased, with the table unlocked; null when dropping the last
    // reference needs no cleanup.
    ObjectFree release;
};

// The stand-in's record of a device object it made.
struct DeviceRecord {
    PDEVICE_OBJECT attachedTo = nullptr;  // the device below, while attached
    bool deleted = false;
    std::u16string name;
};

// The stand-in's record of a driver object it made (after the object in the same block).
struct DriverRecord {
    DRIVER_EXTENSION extension;
    // Counts devices until their memory is freed, not until IoDeleteDevice, so it can be above
    // zero while the driver's DeviceObject list is already empty. Guarded by the table's lock.
    size_t liveDevices = 0;
    WCHAR name[80];
    WCHAR service[64];
};

struct Objects {
    std::mutex lock;
    std::unordered_map<PVOID, ObjectEntry> entries;
    void (*lastDeviceFreed)(PDRIVER_OBJECT) = nullptr;
};

// Allocated once and never destroyed, so the table stays usable while the program's statics are
// torn down.
Objects& TheObjects() {
    static Objects* o = new Objects;
    return *o;
}

// One lock for every device stack's links (attach, detach, walks).
std::mutex& StackLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

DeviceRecord* RecordOf(PDEVICE_OBJECT device) {
    return static_cast<DeviceRecord*>(device->HxObject);
}

// The record sits directly behind the DRIVER_OBJECT in one allocation, so this holds only for
// drivers made by CreateDriverObject; elsewhere a Type equal to kDriverType is the test for that.
DriverRecord* DriverRecordOf(PDRIVER_OBJECT driver) {
    return reinterpret_cast<DriverRecord*>(driver + 1);
}

void FreeDeviceAtPassive(PVOID object);

// The last reference to a device object is gone; the driver may unload with it, which happens
// at PASSIVE_LEVEL.
void FreeDevice(PVOID object) {
    // The last reference may be dropped at raised IRQL. The rest of the work is then queued, and
    // the device's memory outlives the ObfDereferenceObject call that released it.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        hx::kernel::PostPassiveWork(FreeDeviceAtPassive, object);
        return;
    }
    FreeDeviceAtPassive(object);
}

void FreeDeviceAtPassive(PVOID object) {
    auto device = static_cast<PDEVICE_OBJECT>(object);
    PDRIVER_OBJECT driver = device->DriverObject;
    delete RecordOf(device);
    ForgetDevicePower(device);
    ExFreePoolWithTag(device, kDeviceTag);
    void (*hook)(PDRIVER_OBJECT) = nullptr;
    {
        Objects& o = TheObjects();
        std::lock_guard guard(o.lock);
        // Only a driver of this type has a DriverRecord behind it. The same test guards the
        // increment in IoCreateDevice, so the count stays balanced.
        if (driver != nullptr && driver->Type == kDriverType &&
            --DriverRecordOf(driver)->liveDevices == 0) {
            hook = o.lastDeviceFreed;
        }
    }
    if (hook != nullptr) {
        // Called with the lock released: the hook may go on to free the driver, and
        // FreeDriverObject takes the same non-recursive mutex.
        hook(driver);
    }
}

void CheckDevice(PDEVICE_OBJECT device, const char* what) {
    if (device == nullptr || device->Type != kDeviceType || device->HxObject == nullptr) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x110, reinterpret_cast<ULONG_PTR>(device), 0,
                 0, what);
    }
}

}  // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;
POBJECT_TYPE* IoDeviceObjectType = &g_deviceTypePointer;
POBJECT_TYPE* IoDriverObjectType = &g_driverTypePointer;
POBJECT_TYPE* PsThreadType = &g_threadTypePointer;

namespace hx::io {

// The object starts with one reference, owned by the caller. An entry already at that address is
// replaced, count included.
void InsertObject(PVOID object, ObjectType type, ObjectFree release) {
    Objects& o = TheObjects();
    std::lock_guard guard(o.lock);
    o.entries[object] = ObjectEntry{type, 1, release};
}

bool ObjectTypeOf(PVOID object, ObjectType* type) {
    Objects& o = TheObjects();
    std::lock_guard guard(o.lock);
    auto it = o.entries.find(object);
    if (it == o.entries.end()) {
        return false;
    }
    *type = it->second.type;
    return true;
}

POBJECT_TYPE TypeObject(ObjectType type) {
    switch (type) {
        case ObjectType::Event:
            return &g_eventType;
        case ObjectType::File:
            return &g_fileType;
        case ObjectType::Device:
            return &g_deviceType;
        case ObjectType::Driver:
            return &g_driverType;
        case ObjectType::Callback:
            return &g_callbackType;
        case ObjectType::Thread:
            return &g_threadType;
    }
    return nullptr;
}

PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName, PDRIVER_INITIALIZE entry,
                                  bool system) {
    const size_t size = sizeof(DRIVER_OBJECT) + sizeof(DriverRecord);
    auto driver = static_cast<PDRIVER_OBJECT>(
        system ? ::operator new(size) : ExAllocatePoolWithTag(NonPagedPoolNx, size, kDriverTag));
    if (driver == nullptr) {
        return nullptr;
    }
    // Zeroing covers the trailing record too: it gives a live count of 0 and the terminators
    // behind both copied names.
    std::memset(driver, 0, size);
    DriverRecord* record = DriverRecordOf(driver);
    driver->Type = kDriverType;
    driver->Size = CSHORT(sizeof(DRIVER_OBJECT));
    driver->DriverExtension = &record->extension;
    record->extension.DriverObject = driver;
    driver->DriverInit = entry;
    for (auto& f : driver->MajorFunction) {
        f = InvalidDeviceRequest;
    }
    // At most 60 characters of the service name are kept: with the 8 of the prefix that makes 68,
    // inside the 80 of the record's name, and 60 fits the 64 of its service. The Length fields are
    // in bytes, so 68 characters give 136.
    const std::u16string name = u"\\Driver\\" + std::u16string(serviceName.substr(0, 60));
    std::copy(name.begin(), name.end(), record->name);
    driver->DriverName.Buffer = record->name;
    driver->DriverName.Length = USHORT(name.size() * sizeof(WCHAR));
    driver->DriverName.MaximumLength = USHORT(sizeof record->name);
    const std::u16string_view service = serviceName.substr(0, 60);
    std::copy(service.begin(), service.end(), record->service);
    record->extension.ServiceKeyName.Buffer = record->service;
    record->extension.ServiceKeyName.Length = USHORT(service.size() * sizeof(WCHAR));
    record->extension.ServiceKeyName.MaximumLength = USHORT(sizeof record->service);
    InsertObject(driver, ObjectType::Driver, nullptr);
    return driver;
}

void FreeDriverObject(PDRIVER_OBJECT driver) {
    {
        Objects& o = TheObjects();
        std::lock_guard guard(o.lock);
        o.entries.erase(driver);
    }
    driver->Type = 0;
    ExFreePoolWithTag(driver, kDriverTag);
}

size_t LiveDevicesOfDriver(PDRIVER_OBJECT driver) {
    Objects& o = TheObjects();
    std::lock_guard guard(o.lock);
    return DriverRecordOf(driver)->liveDevices;
}

void SetLastDeviceFreedHook(void (*hook)(PDRIVER_OBJECT driver)) {
    Objects& o = TheObjects();
    std::lock_guard guard(o.lock);
    o.lastDeviceFreed = hook;
}

PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device) {
    if (device == nullptr || device->HxObject == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(StackLock());
    return RecordOf(device)->attachedTo;
}

PDEVICE_OBJECT BottomDevice(PDEVICE_OBJECT device) {
    if (device == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(StackLock());
    // Follows attachedTo downwards and stops at a device with no lower neighbour or no record. An
    // unattached device is its own bottom.
    while (device->HxObject != nullptr && RecordOf(device)->attachedTo != nullptr) {
        device = RecordOf(device)->attachedTo;
    }
    return device;
}

bool DeviceDeleted(PDEVICE_OBJECT device) {
    return device->HxObject != nullptr && RecordOf(device)->deleted;
}

}  // namespace hx::io

LONG_PTR ObfReferenceObject(PVOID Object) {
    Objects& o = TheObjects();
    std::unique_lock lock(o.lock);
    auto it = o.entries.find(Object);
    if (it == o.entries.end()) {
        lock.unlock();
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1020, reinterpret_cast<ULONG_PTR>(Object), 0,
                 0, "ObReferenceObject of something that is not a live object");
    }
    return ++it->second.references;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    Objects& o = TheObjects();
    std::unique_lock lock(o.lock);
    auto it = o.entries.find(Object);
    if (it == o.entries.end()) {
        lock.unlock();
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1021, reinterpret_cast<ULONG_PTR>(Object), 0,
                 0, "ObDereferenceObject of something that is not a live object");
    }
    // Three outcomes: references remain; a driver, which stays in the table at zero and can be
    // referenced again; or the last release of another object, which ends its life.
    const LONG_PTR left = --it->second.references;
    if (left > 0) {
        return left;
    }
    if (it->second.type == ObjectType::Driver) {
        // Driver objects go with their unload, not with their references.
        it->second.references = 0;
        return 0;
    }
    // Copied out before the erase makes the iterator invalid. The release routine runs unlocked
    // because FreeDevice can come back to this lock, and the erase comes first so that no one can
    // find and reference an object being freed.
    ObjectFree release = it->second.release;
    o.entries.erase(it);
    lock.unlock();
    if (release != nullptr) {
        release(Object);
    }
    return 0;
}

NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess,
                                    POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode) {
    hx::io::ObjectType type;
    // Both checks come before the reference, so a failure leaves the count as it was. A null
    // ObjectType accepts an object of whatever type.
    if (!ObjectTypeOf(Object, &type)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (ObjectType != nullptr && ObjectType->Kind != type) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    ObfReferenceObject(Object);
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, ULONG DeviceType, ULONG DeviceCharacteristics,
                        BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject) {
    if (DeviceObject == nullptr || DriverObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DeviceObject = nullptr;
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                 "IoCreateDevice above PASSIVE_LEVEL");
    }
    // Rounds the object's size up to a multiple of 16 so that the extension behind it starts at a
    // 16-byte offset: 200 would become 215 with the low four bits cleared, which is 208.
    const size_t head = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
    // Compared by subtraction, so the sum below cannot wrap however large the extension.
    if (DeviceExtensionSize > 0x7FFFFFFF - head) {
        return STATUS_INVALID_PARAMETER;
    }
    const size_t size = head + DeviceExtensionSize;
    auto device =
        static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kDeviceTag));
    if (device == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(device, 0, size);
    auto* record = new DeviceRecord;
    if (DeviceName != nullptr && DeviceName->Buffer != nullptr) {
        record->name.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
    }
    device->Type = kDeviceType;
    device->Size = USHORT(std::min<size_t>(size, 0xFFFF));
    device->DriverObject = DriverObject;
    device->DeviceType = DeviceType;
    device->Characteristics = DeviceCharacteristics;
    device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    device->StackSize = 1;
    device->DeviceExtension =
        DeviceExtensionSize ? reinterpret_cast<PUCHAR>(device) + head : nullptr;
    device->HxObject = record;
    {
        Objects& o = TheObjects();
        std::lock_guard guard(o.lock);
        // Written directly instead of through InsertObject, which would lock the same mutex again.
        // The entry, the live count and the list link thus change under one hold of the lock.
        o.entries[device] = ObjectEntry{ObjectType::Device, 1, FreeDevice};
        if (DriverObject->Type == kDriverType) {
            ++DriverRecordOf(DriverObject)->liveDevices;
        }
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    CheckDevice(DeviceObject, "IoDeleteDevice of something that is not a live device object");
    DeviceRecord* record = RecordOf(DeviceObject);
    {
        // Under the stack lock, so an attach running at the same time either sees the deleted mark
        // or is finished before it is set.
        std::lock_guard guard(StackLock());
        if (record->deleted) {
            BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x111,
                     reinterpret_cast<ULONG_PTR>(DeviceObject), 0, 0, "device deleted twice");
        }
        if (record->attachedTo != nullptr) {
            BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x112,
                     reinterpret_cast<ULONG_PTR>(DeviceObject),
                     reinterpret_cast<ULONG_PTR>(record->attachedTo), 0,
                     "device deleted while still attached to a lower device");
        }
        // A bus deletes its PDO in IRP_MN_REMOVE_DEVICE while the function driver above is
        // still attached; the attachment's reference keeps the object until it detaches.
        record->deleted = true;
    }
    {
        Objects& o = TheObjects();
        std::lock_guard guard(o.lock);
        PDRIVER_OBJECT driver = DeviceObject->DriverObject;
        // Walks the addresses of the links rather than the devices, so the head and a middle entry
        // are unlinked by the same assignment.
        for (PDEVICE_OBJECT* p = &driver->DeviceObject; *p != nullptr; p = &(*p)->NextDevice) {
            if (*p == DeviceObject) {
                *p = DeviceObject->NextDevice;
                break;
            }
        }
        DeviceObject->NextDevice = nullptr;
    }
    // With a device still attached above, the count goes from 2 to 1 here and the memory stays
    // until IoDetachDevice takes it to 0.
    ObfDereferenceObject(DeviceObject);  // the creation reference
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice) {
    CheckDevice(SourceDevice, "IoAttachDeviceToDeviceStack of a device that is not live");
    CheckDevice(TargetDevice, "IoAttachDeviceToDeviceStack to a device that is not live");
    if (hx::io::StackRemoving(TargetDevice)) {
        return nullptr;
    }
    std::lock_guard guard(StackLock());
    // The source goes on top of the whole stack, which need not be TargetDevice itself; the return
    // value says which device it really sits on.
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice != nullptr) {
        top = top->AttachedDevice;
    }
    // A deleted device lives on only through its references, so nothing new may be put on it.
    if (RecordOf(top)->deleted) {
        return nullptr;
    }
    if (RecordOf(SourceDevice)->attachedTo != nullptr) {
        BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x114,
                 reinterpret_cast<ULONG_PTR>(SourceDevice), 0, 0,
                 "a device attached to two stacks");
    }
    top->AttachedDevice = SourceDevice;
    RecordOf(SourceDevice)->attachedTo = top;
    // Taken with the stack lock held, which fixes the order: code holding the table's lock must
    // not take the stack lock, or two threads could deadlock.
    ObfReferenceObject(top);  // the attachment's, until IoDetachDevice
    // One more than the device below, so a stack of three counts 1, 2, 3 from the bottom up.
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    return top;
}

NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                         PDEVICE_OBJECT* AttachedToDeviceObject) {
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(SourceDevice, TargetDevice);
    if (AttachedToDeviceObject != nullptr) {
        *AttachedToDeviceObject = lower;
    }
    return lower != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// TargetDevice is the lower device, as returned by the attach, not the one being taken off the
// stack.
void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    CheckDevice(TargetDevice, "IoDetachDevice from a device that is not live");
    {
        std::lock_guard guard(StackLock());
        PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
        if (upper == nullptr) {
            BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x115,
                     reinterpret_cast<ULONG_PTR>(TargetDevice), 0, 0,
                     "IoDetachDevice with nothing attached");
        }
        TargetDevice->AttachedDevice = nullptr;
        if (upper->HxObject != nullptr) {
            RecordOf(upper)->attachedTo = nullptr;
        }
    }
    // Outside the stack lock, since the last release frees the device and may run the driver's
    // hook.
    ObfDereferenceObject(TargetDevice);  // may free a device its bus deleted already
}

// Adds no reference, so the caller needs another reason for the result to stay alive. Null gives
// null.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard guard(StackLock());
    PDEVICE_OBJECT top = DeviceObject;
    while (top != nullptr && top->AttachedDevice != nullptr) {
        top = top->AttachedDevice;
    }
    return top;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    if (top != nullptr) {
        // The caller owes one ObfDereferenceObject for this.
        ObfReferenceObject(top);
    }
    return top;
}

PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT lower = hx::io::LowerDevice(DeviceObject);
    if (lower != nullptr) {
        ObfReferenceObject(lower);
    }
    return lower;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
    // Resolved on each call, so a device attached after the file was opened is included. No
    // reference is added.
    return FileObject != nullptr ? IoGetAttachedDevice(FileObject->DeviceObject) : nullptr;
}
