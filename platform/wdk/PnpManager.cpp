// The Plug and Play manager: drivers the host registers with the hardware ids they serve, the
// root enumerator that makes test devices, device nodes with Windows' registry layout, bus
// relations, start, surprise removal and removal, and the device properties drivers read.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/io.h>
#include <wdk/ke.h>
#include <wdk/zw.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/RegistryStore.h"
#include "platform/wdk/Sandbox.h"
#include "platform/wdk/WideText.h"

namespace {

using namespace hx::io;

// These roots end in a backslash, so a full key path is made by appending the rest with Join.
constexpr std::u16string_view kEnumRoot = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::u16string_view kClassRoot =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr std::u16string_view kServicesRoot =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::u16string_view kProfileRoot =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\"
    u"CurrentControlSet\\Enum\\";
constexpr ULONG kPnpTag = HX_TAG("PnpM");

// A driver known by service name. HxRegisterDriver fills entry, HxInstallDriver fills imagePath,
// and a non-empty imagePath makes LoadDriver map the image before it uses entry. Nodes keep plain
// pointers to these, so an entry's address must not change while the vector of unique_ptr grows.
struct DriverEntry {
    std::u16string service;
    std::vector<std::u16string> hardwareIds;
    PDRIVER_INITIALIZE entry = nullptr;  // given, or the image's once it is mapped
    std::u16string imagePath;            // an installed driver's image file, in the sandbox
    std::string imageFile;               // the host file it was mapped from
    void* image = nullptr;               // mapped for the rest of the process
    PDRIVER_OBJECT object = nullptr;     // while loaded
    // Kept here because the UNICODE_STRING passed to the driver's entry points into this buffer.
    std::u16string registryPath;
    // Set while DriverUnload runs, so that UnloadIfIdle, reached again from inside it, leaves the
    // driver alone.
    bool unloading = false;
};

// A device and its place in the tree. The PDO's HxNode points at the embedded node, and that
// node's HxPnpNode points back here, so the object must stay at one address. A null pdo means the
// device is gone, even though the node still answers by id.
struct PnpNode {
    HxDeviceId id = 0;
    HxDeviceNode node;
    HxRootDevice description;
    std::u16string deviceId;
    std::u16string instanceId;
    PDEVICE_OBJECT pdo = nullptr;
    PnpNode* parent = nullptr;  // the bus node; null for the root enumerator's devices
    bool rootEnumerated = false;
    DriverEntry* driver = nullptr;
    HxDeviceState state = HxDeviceState::NoDriver;
    // Counted by FileOpened and FileClosed under the table lock. An orderly removal is refused
    // while it is not zero, and a surprise removal waits for it to reach zero.
    size_t openFiles = 0;
    bool removePending = false;  // surprise-removed, the removal waits for the last close
};

// Where both locks are needed, operation is taken before table. The table mutex is not recursive,
// and SetPdo, FindNode, ChildrenOf and others take it themselves, so they must not be called with
// it held. No IRP is sent under it either, since a driver's handler may come back into this
// manager.
struct Pnp {
    std::recursive_mutex operation;  // one PnP operation at a time (they nest on one thread)
    std::mutex table;                // the tables below
    std::vector<std::unique_ptr<DriverEntry>> drivers;
    // Removed ones stay, answering by id, until their instance is enumerated again.
    std::map<HxDeviceId, std::unique_ptr<PnpNode>> nodes;
    std::map<HxDeviceId, PnpNode*> withPdo;                 // the nodes whose PDO is there
    // Starts at 1, which leaves 0 to mean no device. HxMachineReset does not wind it back, so an
    // id from before a reset does not come to name a new device.
    HxDeviceId nextId = 1;
    PDRIVER_OBJECT rootDriver = nullptr;
};

Pnp& ThePnp() {
    static Pnp* p = new Pnp;
    return *p;
}

// The walks over the devices that are there go through withPdo: the removed nodes of a long run
// (a replug makes new ones) would otherwise make every walk longer.
void SetPdo(PnpNode& n, PDEVICE_OBJECT pdo) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    n.pdo = pdo;
    if (pdo != nullptr) {
        p.withPdo[n.id] = &n;
    } else {
        p.withPdo.erase(n.id);
    }
}

// Takes no lock, because FileOpened, FileClosed and StackRemoving call it with the table lock
// held. Any device of a stack will do, as NodeOf goes down to the bottom one. The result is null
// for a device without a node, or with a node that no PnpNode backs.
PnpNode* PnpNodeOf(PDEVICE_OBJECT device) {
    HxDeviceNode* node = NodeOf(device);
    return node != nullptr ? static_cast<PnpNode*>(node->HxPnpNode) : nullptr;
}

// Prefers the full list and falls back to the single id, for nodes that carry just that one.
std::vector<std::u16string> IdsOf(const HxDeviceNode& node) {
    if (!node.HardwareIds.empty()) {
        return node.HardwareIds;
    }
    if (!node.HardwareId.empty()) {
        return {node.HardwareId};
    }
    return {};
}

std::u16string Join(std::u16string_view a, std::u16string_view b) {
    std::u16string s(a);
    s.append(b);
    return s;
}

// --- Registry helpers ----------------------------------------------------------------------------
void InitName(UNICODE_STRING* u, std::u16string_view s) {
    // Borrows the characters without copying, so the viewed string must outlive the
    // UNICODE_STRING. The length is in bytes and leaves out any terminator: "ImagePath" gives 18.
    u->Buffer = const_cast<PWSTR>(s.data());
    u->Length = USHORT(s.size() * sizeof(WCHAR));
    u->MaximumLength = u->Length;
}

// Lays the strings out as a REG_MULTI_SZ: "A" and "BC" become A, 0, B, C, 0, 0, which is 12 bytes.
// An empty list still yields its final terminator, 2 bytes, so the result is not empty.
std::string MultiBytes(const std::vector<std::u16string>& values) {
    std::u16string all;
    for (const auto& v : values) {
        all.append(v);
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(WCHAR));
}

// The terminator is part of the bytes and so of the sizes given to the registry and to callers:
// "abc" gives 8.
std::string StringBytes(std::u16string_view value) {
    std::u16string s(value);
    s.push_back(u'\0');
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(WCHAR));
}

// --- The root enumerator's PDOs ------------------------------------------------------------------
PWSTR PoolString(const std::string& bytes) {
    // The bytes already hold their terminators. The copy belongs to whoever sent the query, and
    // TakePoolString frees it.
    auto p = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes.size(), kPnpTag));
    if (p != nullptr) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    return p;
}

// The bottom of a root device's stack: nothing lies below, so this routine completes the IRP
// itself whatever the minor function. It starts from the status already in the IRP, so a request
// it doesn't handle goes back with the status it arrived with, STATUS_NOT_SUPPORTED if PnpIrp's
// value is still there.
NTSTATUS RootPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PnpNode* node = static_cast<PnpNode*>(device->HxNode ? device->HxNode->HxPnpNode : nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
            status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_CAPABILITIES: {
            PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
            // The caller owns the structure, so its size and version are checked before a field is
            // written. StartNode sets both before it asks.
            if (caps == nullptr || caps->Size < sizeof(DEVICE_CAPABILITIES) || caps->Version != 1) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            caps->SurpriseRemovalOK = node && node->description.SurpriseRemovalOK ? 1 : 0;
            caps->Removable = node && node->description.Removable ? 1 : 0;
            caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            // From the first sleeping state up to shutdown the device is reported as off; just the
            // working state maps to D0.
            for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) {
                caps->DeviceState[s] = PowerDeviceD3;
            }
            caps->SystemWake = PowerSystemUnspecified;
            caps->DeviceWake = PowerDeviceUnspecified;
            caps->Address = 0xFFFFFFFF;
            caps->UINumber = 0xFFFFFFFF;
            status = STATUS_SUCCESS;
            break;
        }
        case IRP_MN_QUERY_ID: {
            if (node == nullptr) {
                break;
            }
            std::string bytes;
            switch (stack->Parameters.QueryId.IdType) {
                case BusQueryDeviceID:
                    bytes = StringBytes(node->deviceId);
                    break;
                case BusQueryHardwareIDs:
                    bytes = MultiBytes(node->description.HardwareIds);
                    break;
                case BusQueryCompatibleIDs:
                    bytes = MultiBytes(node->description.CompatibleIds);
                    break;
                case BusQueryInstanceID:
                    bytes = StringBytes(node->instanceId);
                    break;
                default:
                    break;
            }
            // Reached with no bytes for an id type outside the four above. The IRP then keeps its
            // status, and the sender does not take it for an answer.
            if (bytes.empty()) {
                break;
            }
            PWSTR text = PoolString(bytes);
            status = text ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
            break;
        }
        case IRP_MN_QUERY_DEVICE_TEXT: {
            if (node == nullptr) {
                break;
            }
            const std::u16string& text =
                stack->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription
                    ? node->description.DeviceDescription
                    : node->description.LocationInformation;
            // A description or location the host left empty counts as not answered, so no blank
            // string is handed out.
            if (text.empty()) {
                break;
            }
            PWSTR copy = PoolString(StringBytes(text));
            status = copy ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
            break;
        }
        // Answers for the device itself and nothing else. A BusRelations query that gets this far
        // keeps its status, which is how QueryBusRelations learns that a root device's driver is
        // not a bus.
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
                auto rel = static_cast<PDEVICE_RELATIONS>(
                    ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kPnpTag));
                if (rel == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                rel->Count = 1;
                rel->Objects[0] = device;
                // The list carries a reference to the device, which the receiver of the list must
                // drop.
                ObfReferenceObject(device);
                irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
                status = STATUS_SUCCESS;
            }
            break;
        default:
            break;  // not the bus's business: the status stays
    }
    // The status is stored before completion, and the local copy is returned afterwards, because
    // the IRP may no longer be ours once it is completed.
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Completes power IRPs at the bottom of the stack. A set request for the device's own power is
// recorded with PoSetPowerState, while one for system power just succeeds. PoStartNextPowerIrp
// comes before the completion, while the IRP still belongs to this driver.
NTSTATUS RootPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
        case IRP_MN_SET_POWER:
            if (stack->Parameters.Power.Type == DevicePowerState) {
                PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
            }
            status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_POWER:
            status = STATUS_SUCCESS;
            break;
        case IRP_MN_WAIT_WAKE:
            status = STATUS_NOT_SUPPORTED;
            break;
        default:
            break;
    }
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Serves create, cleanup and close on a root PDO, so that opening one with no function driver
// above it succeeds.
NTSTATUS RootSucceed(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Made on first use, under the table lock so that two first callers cannot make two. Callers must
// not hold that lock. The object survives HxMachineReset.
PDRIVER_OBJECT RootDriver() {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    if (p.rootDriver == nullptr) {
        p.rootDriver = CreateDriverObject(u"PnpManager", nullptr, true);
        p.rootDriver->MajorFunction[IRP_MJ_PNP] = RootPnp;
        p.rootDriver->MajorFunction[IRP_MJ_POWER] = RootPower;
        p.rootDriver->MajorFunction[IRP_MJ_CREATE] = RootSucceed;
        p.rootDriver->MajorFunction[IRP_MJ_CLEANUP] = RootSucceed;
        p.rootDriver->MajorFunction[IRP_MJ_CLOSE] = RootSucceed;
    }
    return p.rootDriver;
}

// --- PnP IRPs ------------------------------------------------------------------------------------
PIRP PnpIrp(PDEVICE_OBJECT top, UCHAR minor) {
    // These three requests have no way back: if memory ran out for one of them, a stack would stay
    // half removed. The others may fail, and SendPnp turns the null into
    // STATUS_INSUFFICIENT_RESOURCES.
    const bool mustSucceed = minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL ||
                             minor == IRP_MN_CANCEL_REMOVE_DEVICE;
    PIRP irp =
        mustSucceed ? AllocateIrpMustSucceed(top->StackSize) : IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    // A PnP IRP has to start with this status, so one that no driver handles returns as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    return irp;
}

// Sends one PnP IRP to the top of the PDO's stack and waits for it. The caller's fill function
// sets the parameters in the first driver's stack location, after the major and minor codes are in
// place. The reference on the top device keeps it alive until the IRP is freed, even when the
// request is a removal that makes the drivers delete their devices.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor, ULONG_PTR* information = nullptr,
                 void (*fill)(PIO_STACK_LOCATION, PVOID) = nullptr, PVOID context = nullptr) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = PnpIrp(top, minor);
    if (irp == nullptr) {
        ObfDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (fill != nullptr) {
        fill(IoGetNextIrpStackLocation(irp), context);
    }
    const NTSTATUS status = SendAndWait(top, irp);
    // A failed request reports 0, so a caller does not take a leftover value for a pointer.
    if (information != nullptr) {
        *information = NT_SUCCESS(status) ? irp->IoStatus.Information : 0;
    }
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
    return status;
}

// Takes over a pool string from an IRP's Information: copies it, then frees it. A null gives an
// empty string. For a multi-string the inner terminators are kept as separators and the last one
// is dropped, ready for SplitMulti.
std::u16string TakePoolString(ULONG_PTR information, bool multi) {
    auto text = reinterpret_cast<PWSTR>(information);
    if (text == nullptr) {
        return {};
    }
    std::u16string s;
    size_t i = 0;
    for (;;) {
        const WCHAR c = text[i++];
        // A single string ends at the first zero; a multi-string ends at a zero that comes first
        // or follows another. A, 0, B, 0, 0 is read as A, 0, B, 0, and the trailing zero is popped
        // below.
        if (c == 0 && (!multi || s.empty() || s.back() == 0)) {
            break;
        }
        s.push_back(c);
        if (s.size() > 0x8000) {
            break;  // a bus that forgot its terminator
        }
    }
    ExFreePool(text);
    if (multi && !s.empty() && s.back() == 0) {
        s.pop_back();
    }
    return s;
}

// Cuts at the zeros and skips empty pieces. A last piece without a terminator still counts, which
// TakePoolString relies on.
std::vector<std::u16string> SplitMulti(const std::u16string& s) {
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(u'\0', start);
        if (end == std::u16string::npos) {
            end = s.size();
        }
        if (end > start) {
            out.emplace_back(s.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// --- Drivers -------------------------------------------------------------------------------------
DriverEntry* FindDriverFor(const std::vector<std::u16string>& ids) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    // The device's ids form the outer loop, because they are listed from the most specific to the
    // least. With ids A and B, a driver serving A wins over one registered earlier that serves
    // just B.
    for (const auto& id : ids) {
        for (auto& d : p.drivers) {
            for (const auto& served : d->hardwareIds) {
                if (hx::wdk::NamesEqual(served, id)) {
                    return d.get();
                }
            }
        }
    }
    return nullptr;
}

// Unloads a driver that is loaded, not already unloading and without a live device object. It is
// called wherever the last device may have gone: after a removal, after a failed start and from
// LastDeviceFreed. The DriverEntry itself stays, so the next matching device loads the driver
// again.
void UnloadIfIdle(DriverEntry* driver) {
    if (driver == nullptr || driver->object == nullptr || driver->unloading ||
        LiveDevicesOfDriver(driver->object) != 0) {
        return;
    }
    driver->unloading = true;
    PDRIVER_OBJECT object = driver->object;
    if (object->DriverUnload != nullptr) {
        object->DriverUnload(object);
    }
    // Cleared before the object is freed, so HxLoadedDriver and LastDeviceFreed do not find a
    // pointer to freed memory.
    driver->object = nullptr;
    driver->unloading = false;
    FreeDriverObject(object);
}

// Called through the hook when a driver's last device object is freed. It takes the operation
// lock, which the same thread may already hold inside a removal. An object that belongs to no
// registered driver leaves found null, and UnloadIfIdle ignores that.
void LastDeviceFreed(PDRIVER_OBJECT object) {
    Pnp& p = ThePnp();
    std::lock_guard op(p.operation);
    DriverEntry* found = nullptr;
    {
        std::lock_guard guard(p.table);
        for (auto& d : p.drivers) {
            if (d->object == object) {
                found = d.get();
            }
        }
    }
    // Only once every device node of the driver is removed (not from inside its removal).
    if (found != nullptr) {
        std::lock_guard guard(p.table);
        for (auto& [id, n] : p.withPdo) {
            if (n->driver == found) {
                return;
            }
        }
    }
    UnloadIfIdle(found);
}

// An installed driver's image: the file named in the sandbox, mapped as a host module, and its
// exported "DriverEntry". The image stays mapped once mapped, so a driver loaded again after an
// unload runs the same code (and its statics) as before.
NTSTATUS MapDriverImage(DriverEntry* driver) {
    if (driver->image != nullptr) {
        return STATUS_SUCCESS;
    }
    UNICODE_STRING name;
    InitName(&name, driver->imagePath);
    hx::wdk::SandboxPath path;
    NTSTATUS status = hx::wdk::ResolveSandboxPath(&name, {}, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!path.exists || path.directory) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of driver code.
    // RTLD_LOCAL keeps one image's symbols from serving another.
    void* image = dlopen(path.host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        fprintf(stderr, "PnP manager: %s: %s\n", path.host.c_str(), dlerror());
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(image, "DriverEntry"));
    if (entry == nullptr) {
        dlclose(image);
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    // Stored once both the file and its entry point are found. After a failure image stays null,
    // and the next load tries again.
    driver->image = image;
    driver->imageFile = path.host;
    driver->entry = entry;
    return STATUS_SUCCESS;
}

// Gives the driver a driver object and runs its entry; a driver already loaded is left as it is.
// StartNode calls it for the first device that needs the driver, so registering or installing one
// runs none of its code.
NTSTATUS LoadDriver(DriverEntry* driver) {
    if (driver->object != nullptr) {
        return STATUS_SUCCESS;
    }
    if (!driver->imagePath.empty()) {
        const NTSTATUS mapped = MapDriverImage(driver);
        if (!NT_SUCCESS(mapped)) {
            return mapped;
        }
    }
    PDRIVER_OBJECT object = CreateDriverObject(driver->service, driver->entry);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    driver->registryPath = Join(kServicesRoot, driver->service);
    HANDLE key;
    // A services key that cannot be made does not stop the load; the driver still gets the path.
    if (NT_SUCCESS(hx::wdk::CreateKeyPath(driver->registryPath, KEY_ALL_ACCESS, &key))) {
        if (!driver->imagePath.empty()) {
            UNICODE_STRING name;
            InitName(&name, u"ImagePath");
            std::string bytes = StringBytes(driver->imagePath);
            ZwSetValueKey(key, &name, 0, REG_EXPAND_SZ, bytes.data(), ULONG(bytes.size()));
        }
        ZwClose(key);
    }
    UNICODE_STRING path;
    InitName(&path, driver->registryPath);
    // Set before the entry runs, so the driver can be found by its object from within it, and
    // taken back if the entry fails.
    driver->object = object;
    const NTSTATUS status = driver->entry(object, &path);
    if (!NT_SUCCESS(status)) {
        driver->object = nullptr;
        // A driver that failed its entry has no devices left to serve.
        FreeDriverObject(object);
        return status;
    }
    return STATUS_SUCCESS;
}

// --- Nodes ---------------------------------------------------------------------------------------
std::u16string DriverKeyFor(const PnpNode& n) {
    // A device seen before keeps its driver key.
    ULONG type;
    std::string data;
    const std::u16string instanceKey = Join(kEnumRoot, Join(n.deviceId, u"\\" + n.instanceId));
    // Four bytes are one character and its terminator, the least a usable value can have. Anything
    // shorter or of another type leads to a new key.
    if (NT_SUCCESS(ReadValue(instanceKey, u"Driver", &type, &data)) && type == REG_SZ &&
        data.size() >= 4) {
        std::u16string value(reinterpret_cast<const char16_t*>(data.data()),
                             data.size() / sizeof(WCHAR));
        while (!value.empty() && value.back() == 0) {
            value.pop_back();
        }
        return value;
    }
    const std::u16string classKey = Join(kClassRoot, GuidText(n.description.ClassGuid, true));
    // Takes the lowest number whose class key does not open. If 0000 and 0001 exist, the result is
    // the class GUID followed by "\0002". The key itself is not made here: WriteNodeKeys does that
    // for a device with a driver.
    for (ULONG i = 0; i < 10000; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04u", unsigned(i));
        std::u16string index(number, number + 4);
        HANDLE key;
        if (OpenExistingKey(classKey + u"\\" + index, KEY_READ, &key) == STATUS_SUCCESS) {
            ZwClose(key);
            continue;
        }
        return GuidText(n.description.ClassGuid, true) + u"\\" + index;
    }
    return GuidText(n.description.ClassGuid, true) + u"\\9999";
}

// Sets one value in a key already open.
NTSTATUS SetValue(HANDLE key, std::u16string_view name, ULONG type, const std::string& bytes) {
    UNICODE_STRING value;
    InitName(&value, name);
    return ZwSetValueKey(key, &value, 0, type, const_cast<char*>(bytes.data()),
                         ULONG(bytes.size()));
}

// The instance key is opened once for all its values: walking its path again for each one
// took a fifth of a plug.
NTSTATUS WriteInstanceValues(const PnpNode& n, const std::u16string& instanceKey,
                             const std::u16string& driverKey) {
    HANDLE key;
    NTSTATUS status = hx::wdk::CreateKeyPath(instanceKey, KEY_ALL_ACCESS, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Writes nothing once a write has failed, so status keeps the first error and the calls below
    // need no checks of their own.
    auto text = [&](std::u16string_view name, std::u16string_view value) {
        if (NT_SUCCESS(status)) {
            status = SetValue(key, name, REG_SZ, StringBytes(value));
        }
    };
    status = SetValue(key, u"HardwareID", REG_MULTI_SZ, MultiBytes(n.description.HardwareIds));
    if (NT_SUCCESS(status) && !n.description.CompatibleIds.empty()) {
        status =
            SetValue(key, u"CompatibleIDs", REG_MULTI_SZ, MultiBytes(n.description.CompatibleIds));
    }
    text(u"DeviceDesc", n.description.DeviceDescription);
    text(u"Mfg", n.description.Manufacturer);
    text(u"Class", n.description.ClassName);
    text(u"ClassGUID", GuidText(n.description.ClassGuid, true));
    text(u"Driver", driverKey);
    if (!n.description.LocationInformation.empty()) {
        text(u"LocationInformation", n.description.LocationInformation);
    }
    if (n.driver != nullptr) {
        text(u"Service", n.driver->service);
    }
    ZwClose(key);
    return status;
}

// Fills the node's paths and ids in memory, then writes the matching registry keys. Both must be
// there before the driver is loaded, because its entry, AddDevice and start may look for them. The
// first failure stops the remaining writes and is returned.
NTSTATUS WriteNodeKeys(PnpNode& n) {
    const std::u16string instancePath = n.deviceId + u"\\" + n.instanceId;
    const std::u16string instanceKey = Join(kEnumRoot, instancePath);
    const std::u16string driverKey = DriverKeyFor(n);
    n.node.HardwareId =
        n.description.HardwareIds.empty() ? n.deviceId : n.description.HardwareIds[0];
    n.node.HardwareIds = n.description.HardwareIds;
    n.node.InstanceKeyPath = instanceKey;
    n.node.DeviceKeyPath = instanceKey + u"\\Device Parameters";
    n.node.DriverKeyPath = Join(kClassRoot, driverKey);
    n.node.HxPnpNode = &n;

    NTSTATUS status = WriteInstanceValues(n, instanceKey, driverKey);
    // Writing this value also creates the driver key under the class, so a device without a driver
    // does not take up a number there.
    if (NT_SUCCESS(status) && n.driver != nullptr) {
        status = WriteString(n.node.DriverKeyPath, u"DriverDesc", n.description.DeviceDescription);
    }
    // Created without values of their own, so the device's parameters key and its hardware profile
    // key are there to be opened.
    const std::u16string keys[] = {n.node.DeviceKeyPath, Join(kProfileRoot, instancePath)};
    for (const auto& k : keys) {
        HANDLE key;
        if (NT_SUCCESS(status)) {
            status = hx::wdk::CreateKeyPath(k, KEY_ALL_ACCESS, &key);
            if (NT_SUCCESS(status)) {
                ZwClose(key);
            }
        }
    }
    return status;
}

void SendRemove(PnpNode& n);

// Tears down a stack whose start failed (or whose driver never attached).
void TearDown(PnpNode& n, HxDeviceState state) {
    // Notes whether the bus driver has already seen the remove IRP, which would otherwise be sent
    // twice to a PDO with a driver attached.
    bool removeSent = false;
    // A device attached above the PDO means AddDevice got that far; the IRP lets that driver
    // detach and delete its own device.
    if (n.pdo != nullptr && IoGetAttachedDevice(n.pdo) != n.pdo) {
        SendPnp(n.pdo, IRP_MN_REMOVE_DEVICE);
        removeSent = true;
    }
    DisableInterfacesOf(n.pdo);
    // The root enumerator's PDO is deleted here, as this manager made it. A bus driver deletes its
    // own on the remove IRP, and what is dropped then is the reference EnumerateChild took.
    if (n.pdo != nullptr && n.rootEnumerated) {
        IoDeleteDevice(n.pdo);
    } else if (n.pdo != nullptr) {
        if (!removeSent) {
            SendPnp(n.pdo, IRP_MN_REMOVE_DEVICE);  // the bus deletes a PDO that is gone
        }
        ObfDereferenceObject(n.pdo);
    }
    SetPdo(n, nullptr);
    n.state = state;
    // A driver loaded just for this device has no further use and goes too.
    UnloadIfIdle(n.driver);
}

NTSTATUS QueryBusRelations(PnpNode& bus);

// Loads the driver, adds the device, queries its capabilities and starts it.
NTSTATUS StartNode(PnpNode& n) {
    // Matches on hardware ids alone; compatible ids go into the registry but do not choose a
    // driver.
    n.driver = FindDriverFor(n.description.HardwareIds);
    NTSTATUS status = WriteNodeKeys(n);
    if (!NT_SUCCESS(status)) {
        TearDown(n, HxDeviceState::StartFailed);
        return status;
    }
    // The PDO and the node stay, and a later removal tears them down. Registering a driver
    // afterwards does not start this device: that takes a new enumeration.
    if (n.driver == nullptr) {
        n.state = HxDeviceState::NoDriver;
        return STATUS_NO_SUCH_DEVICE;
    }
    status = LoadDriver(n.driver);
    if (NT_SUCCESS(status)) {
        PDRIVER_ADD_DEVICE add = n.driver->object->DriverExtension->AddDevice;
        // A driver without an AddDevice routine cannot serve a device, so this counts as a failed
        // start.
        status = add != nullptr ? add(n.driver->object, n.pdo) : STATUS_NOT_SUPPORTED;
    }
    if (NT_SUCCESS(status)) {
        // Size and version are filled in because RootPnp refuses the query without them. The
        // answers are not kept; what counts is whether the stack handles the query.
        DEVICE_CAPABILITIES caps{};
        caps.Size = sizeof caps;
        caps.Version = 1;
        caps.Address = 0xFFFFFFFF;
        caps.UINumber = 0xFFFFFFFF;
        status = SendPnp(
            n.pdo, IRP_MN_QUERY_CAPABILITIES, nullptr,
            [](PIO_STACK_LOCATION s, PVOID c) {
                s->Parameters.DeviceCapabilities.Capabilities =
                    static_cast<PDEVICE_CAPABILITIES>(c);
            },
            &caps);
    }
    if (NT_SUCCESS(status)) {
        // A zeroed list assigns no resources, and the same list serves as raw and translated.
        // SendPnp waits for the stack to finish, so the list can be freed right after it.
        auto resources = static_cast<PCM_RESOURCE_LIST>(
            ExAllocatePoolWithTag(PagedPool, sizeof(CM_RESOURCE_LIST), kPnpTag));
        if (resources == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            std::memset(resources, 0, sizeof(CM_RESOURCE_LIST));
            status = SendPnp(
                n.pdo, IRP_MN_START_DEVICE, nullptr,
                [](PIO_STACK_LOCATION s, PVOID c) {
                    auto list = static_cast<PCM_RESOURCE_LIST>(c);
                    s->Parameters.StartDevice.AllocatedResources = list;
                    s->Parameters.StartDevice.AllocatedResourcesTranslated = list;
                },
                resources);
            ExFreePoolWithTag(resources, kPnpTag);
        }
    }
    if (!NT_SUCCESS(status)) {
        TearDown(n, HxDeviceState::StartFailed);
        return status;
    }
    // Must come before the query, which refuses a bus that is not started. The query's result is
    // dropped, since most devices are not buses. A bus's children are enumerated and started
    // inside this call.
    n.state = HxDeviceState::Started;
    QueryBusRelations(n);
    return STATUS_SUCCESS;
}

// The node enters the table before it has a PDO, so walks over withPdo do not see it until SetPdo.
// The map owns it, and the returned pointer stays good until ForgetRemovedTwin or HxMachineReset
// erases the node.
PnpNode* NewNode() {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto node = std::make_unique<PnpNode>();
    node->id = p.nextId++;
    PnpNode* raw = node.get();
    p.nodes.emplace(raw->id, std::move(node));
    return raw;
}

// The pointer is used after the table lock is gone, so the caller must hold the operation lock,
// under which nodes are erased.
PnpNode* FindNode(HxDeviceId id) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto it = p.nodes.find(id);
    return it == p.nodes.end() ? nullptr : it->second.get();
}

// Returns a snapshot, so a caller can remove children while it goes through them, although each
// removal changes withPdo.
std::vector<PnpNode*> ChildrenOf(const PnpNode* parent) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    std::vector<PnpNode*> out;
    for (auto& [id, n] : p.withPdo) {
        if (n->parent == parent) {
            out.push_back(n);
        }
    }
    return out;
}

// Looks at devices that still have a PDO, so the path of a removed device can be used again at
// once.
bool InstanceInUse(std::u16string_view deviceId, std::u16string_view instanceId) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    for (auto& [id, n] : p.withPdo) {
        if (hx::wdk::NamesEqual(n->deviceId, deviceId) &&
            hx::wdk::NamesEqual(n->instanceId, instanceId)) {
            return true;
        }
    }
    return false;
}

// A device enumerated again on its instance path takes the place of the node that had it and
// whose PDO is gone (removed, or torn down when its start failed): a replug leaves one node
// per instance behind, not one per plug.
void ForgetRemovedTwin(const PnpNode& fresh) {
    Pnp& p = ThePnp();
    // Declared before the guard, so it is destroyed after the guard has released the table.
    std::unique_ptr<PnpNode> gone;  // let go of outside the lock
    std::lock_guard guard(p.table);
    for (auto it = p.nodes.begin(); it != p.nodes.end(); ++it) {
        const PnpNode& n = *it->second;
        // The new node is in the map already and must not match itself. Root devices are passed
        // over: the host holds their ids, and their nodes answer until a reset.
        if (&n != &fresh && n.pdo == nullptr && !n.rootEnumerated && hx::wdk::NamesEqual(n.deviceId, fresh.deviceId) &&
            hx::wdk::NamesEqual(n.instanceId, fresh.instanceId)) {
            gone = std::move(it->second);
            p.nodes.erase(it);
            break;
        }
    }
}

void SurpriseRemove(PnpNode& n);

// Sends IRP_MN_REMOVE_DEVICE (children first), disables what interfaces are left and lets the
// bus delete the PDO.
void SendRemove(PnpNode& n) {
    if (n.pdo == nullptr) {
        return;
    }
    // The bus is going, so a started child is told of a surprise first. If no file was open, that
    // removes it entirely, and the second call returns at the null PDO. If files were open, the
    // second call removes it without waiting for them, as it cannot outlive its bus.
    for (PnpNode* child : ChildrenOf(&n)) {
        if (child->state == HxDeviceState::Started) {
            SurpriseRemove(*child);
        }
        SendRemove(*child);
    }
    // Cleared before the IRP goes out, so a last close from here on does not start a second
    // removal in FileClosed.
    n.removePending = false;
    PDEVICE_OBJECT pdo = n.pdo;
    SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    DisableInterfacesOf(pdo);
    // The node leaves withPdo before its PDO is deleted, so LastDeviceFreed no longer counts it as
    // a device of its driver. The local pdo keeps the pointer for the steps after this.
    SetPdo(n, nullptr);
    n.state = HxDeviceState::Removed;
    if (n.rootEnumerated) {
        IoDeleteDevice(pdo);
    } else {
        ObfDereferenceObject(pdo);  // the bus deleted it; the PnP manager's reference goes
    }
    // While the remove IRP ran, LastDeviceFreed still saw this node and held back, so the driver
    // is checked again here.
    UnloadIfIdle(n.driver);
}

// Tells a stack that its device has vanished. The children hear it first, then this device; with
// no file open SendRemove follows at once. Otherwise the node waits as SurpriseRemoved with
// removePending set, and the close that brings openFiles to 0 makes FileClosed send the removal.
void SurpriseRemove(PnpNode& n) {
    if (n.pdo == nullptr || n.state == HxDeviceState::SurpriseRemoved) {
        return;  // gone, or its removal waits for the last handle already
    }
    // A device that was not started gets no surprise removal IRP; what there is of its stack is
    // torn down directly.
    if (n.state != HxDeviceState::Started) {
        TearDown(n, HxDeviceState::Removed);
        return;
    }
    for (PnpNode* child : ChildrenOf(&n)) {
        SurpriseRemove(*child);
    }
    // Both are set before the IRP, so a driver that reports a change from its handler finds the
    // removal under way and does not start it again.
    n.state = HxDeviceState::SurpriseRemoved;
    n.removePending = true;
    SendPnp(n.pdo, IRP_MN_SURPRISE_REMOVAL);
    DisableInterfacesOf(n.pdo);
    if (n.openFiles == 0) {
        SendRemove(n);
    }
}

// Makes a node for a PDO that a bus has reported, asks the bus for its ids and description, and
// starts it. A query that fails leaves its field empty. The lambdas capture nothing, which lets
// them convert to SendPnp's plain function pointer.
NTSTATUS EnumerateChild(PnpNode& bus, PDEVICE_OBJECT pdo) {
    PnpNode* n = NewNode();
    n->parent = &bus;
    SetPdo(*n, pdo);
    ULONG_PTR info = 0;
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_ID, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryId.IdType = BusQueryDeviceID;
        }))) {
        n->deviceId = TakePoolString(info, false);
    }
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_ID, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryId.IdType = BusQueryHardwareIDs;
        }))) {
        n->description.HardwareIds = SplitMulti(TakePoolString(info, true));
    }
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_ID, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryId.IdType = BusQueryCompatibleIDs;
        }))) {
        n->description.CompatibleIds = SplitMulti(TakePoolString(info, true));
    }
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_ID, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryId.IdType = BusQueryInstanceID;
        }))) {
        n->instanceId = TakePoolString(info, false);
    }
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_DEVICE_TEXT, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryDeviceText.DeviceTextType = DeviceTextDescription;
            s->Parameters.QueryDeviceText.LocaleId = 0x409;
        }))) {
        n->description.DeviceDescription = TakePoolString(info, false);
    }
    // The registry path needs both parts: the first hardware id stands in for a missing device id,
    // and "0000" for a missing instance id.
    if (n->deviceId.empty() && !n->description.HardwareIds.empty()) {
        n->deviceId = n->description.HardwareIds[0];
    }
    if (n->instanceId.empty()) {
        n->instanceId = u"0000";
    }
    // Has to wait until both ids are final, since they are what it compares.
    ForgetRemovedTwin(*n);
    pdo->HxNode = &n->node;
    n->node.HxPnpNode = n;
    // Dropped by SendRemove or, after a failed start, by TearDown.
    ObfReferenceObject(pdo);  // the PnP manager's, until the device is removed
    const NTSTATUS status = StartNode(*n);
    return status;
}

// Compares the children a bus reports with those known and acts on the difference. A bus that
// fails the query or returns no list keeps its children as they are. It runs after a bus has
// started and whenever its driver calls IoInvalidateDeviceRelations.
NTSTATUS QueryBusRelations(PnpNode& bus) {
    if (bus.pdo == nullptr || bus.state != HxDeviceState::Started) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    ULONG_PTR info = 0;
    const NTSTATUS status =
        SendPnp(bus.pdo, IRP_MN_QUERY_DEVICE_RELATIONS, &info, [](PIO_STACK_LOCATION s, PVOID) {
            s->Parameters.QueryDeviceRelations.Type = BusRelations;
        });
    auto relations = reinterpret_cast<PDEVICE_RELATIONS>(info);
    if (!NT_SUCCESS(status) || relations == nullptr) {
        return status;
    }
    // The pointers are copied so that the list can be freed before any child is touched. The
    // references that came with it remain and are dropped one by one below.
    std::vector<PDEVICE_OBJECT> reported(relations->Objects, relations->Objects + relations->Count);
    ExFreePool(relations);
    std::vector<PnpNode*> known = ChildrenOf(&bus);
    // Departures come before arrivals, so a replugged device's old node has given up its PDO,
    // unless a file is open, by the time the new one is enumerated on the same path.
    for (PnpNode* child : known) {
        if (std::find(reported.begin(), reported.end(), child->pdo) == reported.end()) {
            PDEVICE_OBJECT pdo = child->pdo;
            SurpriseRemove(*child);
            (void)pdo;
        }
    }
    for (PDEVICE_OBJECT pdo : reported) {
        const bool isKnown =
            std::any_of(known.begin(), known.end(), [&](PnpNode* c) { return c->pdo == pdo; });
        if (!isKnown) {
            EnumerateChild(bus, pdo);
        }
        ObfDereferenceObject(pdo);  // the reference the bus gave with the list
    }
    return STATUS_SUCCESS;
}

// --- Device properties ---------------------------------------------------------------------------
NTSTATUS ReadProperty(const HxDeviceNode& node, std::u16string_view valueName, std::string* out) {
    if (node.InstanceKeyPath.empty()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The type is dropped: IoGetDeviceProperty hands out the bytes as the registry holds them.
    ULONG type;
    return ReadValue(node.InstanceKeyPath, valueName, &type, out);
}

std::string UlongBytes(ULONG v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

namespace hx::io {

// The node hangs on the bottom device, so a function or filter device gives the same one as its
// PDO.
HxDeviceNode* NodeOf(PDEVICE_OBJECT device) {
    PDEVICE_OBJECT bottom = BottomDevice(device);
    return bottom != nullptr ? bottom->HxNode : nullptr;
}

// Gives the part of the instance key after "\Enum\", for example "ROOT\X\0000". A node without an
// instance key uses its device key, less the "\Device Parameters" at its end. A path with no
// "\Enum\" in it comes back whole.
std::u16string InstancePathOf(const HxDeviceNode& node) {
    std::u16string key = node.InstanceKeyPath;
    if (key.empty()) {
        constexpr std::u16string_view kParameters = u"\\Device Parameters";
        key = node.DeviceKeyPath;
        if (key.size() > kParameters.size() &&
            hx::wdk::NamesEqual(std::u16string_view(key).substr(key.size() - kParameters.size()),
                                kParameters)) {
            key.resize(key.size() - kParameters.size());
        }
    }
    constexpr std::u16string_view kEnum = u"\\Enum\\";
    // The search runs on an upper-case copy, but the result is cut from the original, so its
    // letters keep their case.
    const std::u16string upper = hx::wdk::UpcaseName(key);
    const size_t at = upper.find(u"\\ENUM\\");
    if (at != std::u16string::npos) {
        return key.substr(at + kEnum.size());
    }
    return key;
}

// Takes just the table lock, so an open does not wait for a PnP operation in progress.
void FileOpened(PDEVICE_OBJECT top) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    if (PnpNode* n = PnpNodeOf(top)) {
        ++n->openFiles;
    }
}

// Takes the operation lock first, as this close may turn into a removal. The count is changed
// under the table lock, but SendRemove runs after that lock is released because it takes it again.
void FileClosed(PDEVICE_OBJECT top) {
    Pnp& p = ThePnp();
    std::lock_guard op(p.operation);
    PnpNode* n;
    bool removeNow = false;
    {
        std::lock_guard guard(p.table);
        n = PnpNodeOf(top);
        if (n != nullptr && n->openFiles > 0 && --n->openFiles == 0 && n->removePending) {
            removeNow = true;
        }
    }
    if (removeNow) {
        SendRemove(*n);
    }
}

// True from a surprise removal on, including the time it waits for the last close. An orderly
// removal shows once its remove IRP has returned.
bool StackRemoving(PDEVICE_OBJECT device) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    PnpNode* n = PnpNodeOf(device);
    return n != nullptr && (n->removePending || n->state == HxDeviceState::Removed ||
                            n->state == HxDeviceState::SurpriseRemoved);
}

std::vector<PDEVICE_OBJECT> StartedPdos() {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    std::vector<PDEVICE_OBJECT> out;
    for (auto& [id, n] : p.withPdo) {
        if (n->state == HxDeviceState::Started) {
            // Referenced under the lock, while the PDO is known to be there. The caller must
            // dereference each entry of the result.
            ObfReferenceObject(n->pdo);
            out.push_back(n->pdo);
        }
    }
    return out;
}

// Opens without creating, which DriverKeyFor depends on to find a free number. A kernel handle
// works in whichever process the caller runs, and the caller closes it.
NTSTATUS OpenExistingKey(std::u16string_view keyPath, ACCESS_MASK access, PHANDLE key) {
    UNICODE_STRING name;
    InitName(&name, keyPath);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, access, &oa);
}

// Creates the key and the missing parts of its path before setting the value, so callers need not
// prepare it.
NTSTATUS WriteValue(std::u16string_view keyPath, std::u16string_view name, ULONG type,
                    const void* data, ULONG size) {
    HANDLE key;
    NTSTATUS status = hx::wdk::CreateKeyPath(keyPath, KEY_ALL_ACCESS, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING value;
    InitName(&value, name);
    status = ZwSetValueKey(key, &value, 0, type, const_cast<void*>(data), size);
    ZwClose(key);
    return status;
}

NTSTATUS WriteString(std::u16string_view keyPath, std::u16string_view name,
                     std::u16string_view value) {
    const std::string bytes = StringBytes(value);
    return WriteValue(keyPath, name, REG_SZ, bytes.data(), ULONG(bytes.size()));
}

NTSTATUS WriteMultiString(std::u16string_view keyPath, std::u16string_view name,
                          const std::vector<std::u16string>& values) {
    const std::string bytes = MultiBytes(values);
    return WriteValue(keyPath, name, REG_MULTI_SZ, bytes.data(), ULONG(bytes.size()));
}

// Asks for the size first, then reads into a buffer of that size. Whatever goes wrong is reported
// as STATUS_OBJECT_NAME_NOT_FOUND, and type and data are written on success alone.
NTSTATUS ReadValue(std::u16string_view keyPath, std::u16string_view name, ULONG* type,
                   std::string* data) {
    HANDLE key;
    NTSTATUS status = OpenExistingKey(keyPath, KEY_READ, &key);
    if (!NT_SUCCESS(status)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    UNICODE_STRING value;
    InitName(&value, name);
    ULONG needed = 0;
    status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
        std::vector<UCHAR> buffer(needed);
        status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer.data(), needed,
                                 &needed);
        if (NT_SUCCESS(status)) {
            auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
            *type = info->Type;
            data->assign(reinterpret_cast<const char*>(info->Data), info->DataLength);
        }
    }
    ZwClose(key);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

std::u16string GuidText(REFGUID guid, bool lowerCase) {
    const std::string text = GuidToString(guid);
    std::u16string out;
    for (char c : text) {
        // Just the letters A to F are shifted, 'C' to 'c' for instance; digits, dashes and braces
        // pass through.
        out.push_back(char16_t(lowerCase && c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    }
    return out;
}

}  // namespace hx::io

// Records the driver without running it. The entry is called when StartNode first finds a device
// with one of these ids. A service name can be taken once, whether by this call or by
// HxInstallDriver.
NTSTATUS HxRegisterDriver(std::u16string_view serviceName,
                          const std::vector<std::u16string>& hardwareIds,
                          PDRIVER_INITIALIZE driverEntry) {
    if (serviceName.empty() || serviceName.size() > 60 || driverEntry == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    Pnp& p = ThePnp();
    {
        // The flag belongs to this function. HxInstallDriver and HxRootEnumerateDevice have their
        // own, so the hook may be set up to three times, but to the same function.
        static std::once_flag hook;
        std::call_once(hook, [] { SetLastDeviceFreedHook(LastDeviceFreed); });
    }
    std::lock_guard guard(p.table);
    for (auto& d : p.drivers) {
        if (hx::wdk::NamesEqual(d->service, serviceName)) {
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    auto d = std::make_unique<DriverEntry>();
    d->service = std::u16string(serviceName);
    d->hardwareIds = hardwareIds;
    d->entry = driverEntry;
    p.drivers.push_back(std::move(d));
    return STATUS_SUCCESS;
}

// Like HxRegisterDriver, but with an image path in the sandbox instead of an entry point. The file
// is not opened here: a wrong path comes to light when the first device fails to start.
NTSTATUS HxInstallDriver(std::u16string_view serviceName,
                         const std::vector<std::u16string>& hardwareIds,
                         std::u16string_view imagePath) {
    if (serviceName.empty() || serviceName.size() > 60 || imagePath.empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    Pnp& p = ThePnp();
    {
        static std::once_flag hook;
        std::call_once(hook, [] { SetLastDeviceFreedHook(LastDeviceFreed); });
    }
    std::lock_guard guard(p.table);
    for (auto& d : p.drivers) {
        if (hx::wdk::NamesEqual(d->service, serviceName)) {
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    auto d = std::make_unique<DriverEntry>();
    d->service = std::u16string(serviceName);
    d->hardwareIds = hardwareIds;
    d->imagePath = std::u16string(imagePath);
    p.drivers.push_back(std::move(d));
    return STATUS_SUCCESS;
}

// Empty until the first device has made the image load. It stays set after an unload, as the image
// remains mapped.
std::string HxDriverImageFile(std::u16string_view serviceName) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    for (auto& d : p.drivers) {
        if (hx::wdk::NamesEqual(d->service, serviceName)) {
            return d->imageFile;
        }
    }
    return {};
}

// Adds an id to a driver already known; adding it twice changes nothing. It affects devices
// enumerated from now on, not one that is already there without a driver.
NTSTATUS HxServeHardwareId(std::u16string_view serviceName, std::u16string_view hardwareId) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    for (auto& d : p.drivers) {
        if (!hx::wdk::NamesEqual(d->service, serviceName)) {
            continue;
        }
        for (const auto& served : d->hardwareIds) {
            if (hx::wdk::NamesEqual(served, hardwareId)) {
                return STATUS_SUCCESS;
            }
        }
        d->hardwareIds.emplace_back(hardwareId);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Null both for an unknown service and for a driver that is not loaded at the moment.
PDRIVER_OBJECT HxLoadedDriver(std::u16string_view serviceName) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    for (auto& d : p.drivers) {
        if (hx::wdk::NamesEqual(d->service, serviceName)) {
            return d->object;
        }
    }
    return nullptr;
}

// Makes a PDO for the described device and takes it through StartNode before returning. The first
// hardware id doubles as the device id, so together with the instance id it forms the path that
// must be unique among the devices present.
NTSTATUS HxRootEnumerateDevice(const HxRootDevice& description, HxDeviceId* device) {
    if (device != nullptr) {
        *device = 0;
    }
    // A backslash in the instance id would add a level to the registry path and to the instance
    // path.
    if (description.HardwareIds.empty() || description.HardwareIds[0].empty() ||
        description.InstanceId.empty() ||
        description.InstanceId.find(u'\\') != std::u16string::npos) {
        return STATUS_INVALID_PARAMETER;
    }
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                             "HxRootEnumerateDevice above PASSIVE_LEVEL");
    }
    Pnp& p = ThePnp();
    // Held from the check for a free instance to the end of the start, so two callers cannot both
    // claim one path.
    std::lock_guard op(p.operation);
    if (InstanceInUse(description.HardwareIds[0], description.InstanceId)) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    {
        static std::once_flag hook;
        std::call_once(hook, [] { SetLastDeviceFreedHook(LastDeviceFreed); });
    }
    PnpNode* n = NewNode();
    n->description = description;
    n->deviceId = description.HardwareIds[0];
    n->instanceId = description.InstanceId;
    n->rootEnumerated = true;
    PDEVICE_OBJECT pdo;
    char name[32];
    // Device 26 becomes "\Device\0000001A". IoGetDeviceProperty builds the name again from the id,
    // so the two formats must stay the same.
    std::snprintf(name, sizeof name, "\\Device\\%08X", unsigned(n->id));
    std::u16string wide(name, name + std::strlen(name));
    UNICODE_STRING deviceName;
    InitName(&deviceName, wide);
    NTSTATUS status = IoCreateDevice(RootDriver(), 0, &deviceName, FILE_DEVICE_UNKNOWN,
                                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
    if (!NT_SUCCESS(status)) {
        n->state = HxDeviceState::StartFailed;
        return status;
    }
    // A device made outside a driver's entry keeps its initializing flag until its creator clears
    // it, and the function driver has to attach to this PDO next.
    pdo->Flags = (pdo->Flags | DO_BUS_ENUMERATED_DEVICE) & ~ULONG(DO_DEVICE_INITIALIZING);
    pdo->HxNode = &n->node;
    n->node.HxPnpNode = n;
    SetPdo(*n, pdo);
    // Set before the start, so the host can ask for the state of a device whose start failed.
    if (device != nullptr) {
        *device = n->id;
    }
    return StartNode(*n);
}

// An orderly removal asks the stack first and may be refused; a surprise removal is not open to
// refusal. Success after a surprise removal does not mean the device has gone: with files open it
// stays SurpriseRemoved until the last one closes.
NTSTATUS HxRemoveDevice(HxDeviceId device, HxRemoval how) {
    Pnp& p = ThePnp();
    std::lock_guard op(p.operation);
    PnpNode* n = FindNode(device);
    if (n == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (n->pdo == nullptr || n->state == HxDeviceState::SurpriseRemoved) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // A device that is not started has no running stack to ask, so the orderly way is skipped for
    // it as well.
    if (how == HxRemoval::Surprise || n->state != HxDeviceState::Started) {
        SurpriseRemove(*n);
        return STATUS_SUCCESS;
    }
    if (n->openFiles != 0) {
        return STATUS_DEVICE_BUSY;
    }
    const NTSTATUS status = SendPnp(n->pdo, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
        // Drivers higher in the stack may have agreed before a lower one refused; the cancel puts
        // them back to work.
        SendPnp(n->pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
        return status;
    }
    SendRemove(*n);
    return STATUS_SUCCESS;
}

// An id that was never given out reads the same as one whose node has been erased: Removed.
HxDeviceState HxGetDeviceState(HxDeviceId device) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto it = p.nodes.find(device);
    return it == p.nodes.end() ? HxDeviceState::Removed : it->second->state;
}

// The pointer comes without a reference and is null once the device has been removed.
PDEVICE_OBJECT HxDevicePdo(HxDeviceId device) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto it = p.nodes.find(device);
    return it == p.nodes.end() ? nullptr : it->second->pdo;
}

PDEVICE_OBJECT HxDeviceTop(HxDeviceId device) {
    PDEVICE_OBJECT pdo = HxDevicePdo(device);
    return pdo != nullptr ? IoGetAttachedDevice(pdo) : nullptr;
}

// Still answers for a removed device as long as its node is kept, since the ids outlive the PDO.
std::u16string HxDeviceInstancePath(HxDeviceId device) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto it = p.nodes.find(device);
    return it == p.nodes.end() ? std::u16string()
                               : it->second->deviceId + u"\\" + it->second->instanceId;
}

DEVICE_POWER_STATE HxDevicePowerState(HxDeviceId device) {
    PDEVICE_OBJECT pdo = HxDevicePdo(device);
    return pdo != nullptr ? RecordedDevicePower(pdo) : PowerDeviceUnspecified;
}

size_t HxDeviceOpenFiles(HxDeviceId device) {
    Pnp& p = ThePnp();
    std::lock_guard guard(p.table);
    auto it = p.nodes.find(device);
    return it == p.nodes.end() ? 0 : it->second->openFiles;
}

namespace pnp_manager_reset {
std::atomic<ULONG> g_generation{1};
}

// Changes with each HxMachineReset, so code that remembers the number can tell that a reset has
// begun since.
ULONG HxMachineGeneration() {
    return pnp_manager_reset::g_generation.load();
}

// Returns the simulated machine to an empty state in stages. Root devices are surprise-removed,
// then the processes are destroyed so that their closes finish waiting removals, and whatever is
// left is removed outright. After that the tables are emptied, and the interface, power, version
// and timer resolution state is reset.
void HxMachineReset() {
    ++pnp_manager_reset::g_generation;
    Pnp& p = ThePnp();
    {
        // The lock is given up at the end of this block, before the processes are destroyed,
        // because FileClosed needs it on whichever thread the closes run.
        std::lock_guard op(p.operation);
        std::vector<PnpNode*> roots;
        {
            std::lock_guard guard(p.table);
            for (auto& [id, n] : p.withPdo) {
                // Starting at the devices without a parent is enough, since removing a bus removes
                // its children.
                if (n->parent == nullptr) {
                    roots.push_back(n);
                }
            }
        }
        for (PnpNode* n : roots) {
            SurpriseRemove(*n);
        }
    }
    DestroyAllProcesses();  // the last closes send the removals still pending
    {
        std::lock_guard op(p.operation);
        std::vector<PnpNode*> left;
        {
            std::lock_guard guard(p.table);
            for (auto& [id, n] : p.withPdo) {
                if (n->parent == nullptr) {
                    left.push_back(n);
                }
            }
        }
        // Devices that still have a PDO here have files that outlived the processes; SendRemove
        // does not look at openFiles.
        for (PnpNode* n : left) {
            SendRemove(*n);
        }
        std::lock_guard guard(p.table);
        // Nodes go before drivers, because they hold plain pointers to the driver entries dropped
        // below.
        p.nodes.clear();
        p.withPdo.clear();
        std::vector<std::unique_ptr<DriverEntry>> keep;
        for (auto& d : p.drivers) {
            if (d->object != nullptr) {
                keep.push_back(std::move(d));  // still loaded: a device object outlives removal
            }
        }
        p.drivers = std::move(keep);
    }
    ResetInterfaces();
    ResetPower();
    ResetVersion();
    hx::kernel::ResetTimerResolution();
}

// Rescans on the calling thread, so the changes are done when it returns. A driver may call it
// while its own device is starting: the operation lock nests, QueryBusRelations turns the bus away
// because it is not Started yet, and StartNode runs the query itself a moment later.
void IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type) {
    if (Type != BusRelations || DeviceObject == nullptr) {
        return;
    }
    Pnp& p = ThePnp();
    std::lock_guard op(p.operation);
    PnpNode* n = PnpNodeOf(DeviceObject);
    if (n != nullptr) {
        QueryBusRelations(*n);
    }
}

void IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject) {}

// Collects the property as raw bytes, mostly from the instance key, and hands them over at the end
// in one place for all properties. Strings include their terminators.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    if (ResultLength == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *ResultLength = 0;
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0,
                             "IoGetDeviceProperty above PASSIVE_LEVEL");
    }
    HxDeviceNode* node = DeviceObject != nullptr ? NodeOf(DeviceObject) : nullptr;
    if (node == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* pnp = static_cast<PnpNode*>(node->HxPnpNode);
    std::string value;
    NTSTATUS status = STATUS_SUCCESS;
    switch (DeviceProperty) {
        case DevicePropertyDeviceDescription:
            status = ReadProperty(*node, u"DeviceDesc", &value);
            break;
        case DevicePropertyHardwareID:
            status = ReadProperty(*node, u"HardwareID", &value);
            // A node without a registry key still has its ids in memory.
            if (!NT_SUCCESS(status) && !IdsOf(*node).empty()) {
                value = MultiBytes(IdsOf(*node));
                status = STATUS_SUCCESS;
            }
            break;
        case DevicePropertyCompatibleIDs:
            status = ReadProperty(*node, u"CompatibleIDs", &value);
            break;
        case DevicePropertyClassName:
            status = ReadProperty(*node, u"Class", &value);
            break;
        case DevicePropertyClassGuid:
            status = ReadProperty(*node, u"ClassGUID", &value);
            break;
        case DevicePropertyDriverKeyName:
            status = ReadProperty(*node, u"Driver", &value);
            if (!NT_SUCCESS(status) && !node->DriverKeyPath.empty()) {
                const std::u16string upper = hx::wdk::UpcaseName(node->DriverKeyPath);
                // "\CLASS\" is seven characters long, so the value starts at the GUID: a path
                // ending in "\Class\{...}\0000" gives "{...}\0000".
                const size_t at = upper.find(u"\\CLASS\\");
                if (at != std::u16string::npos) {
                    value = StringBytes(std::u16string_view(node->DriverKeyPath).substr(at + 7));
                    status = STATUS_SUCCESS;
                }
            }
            break;
        case DevicePropertyManufacturer:
            status = ReadProperty(*node, u"Mfg", &value);
            break;
        case DevicePropertyFriendlyName:
            status = ReadProperty(*node, u"FriendlyName", &value);
            break;
        case DevicePropertyLocationInformation:
            status = ReadProperty(*node, u"LocationInformation", &value);
            break;
        case DevicePropertyPhysicalDeviceObjectName: {
            if (pnp == nullptr) {
                status = STATUS_OBJECT_NAME_NOT_FOUND;
                break;
            }
            char name[32];
            std::snprintf(name, sizeof name, "\\Device\\%08X", unsigned(pnp->id));
            value = StringBytes(std::u16string(name, name + std::strlen(name)));
            break;
        }
        case DevicePropertyEnumeratorName: {
            const std::u16string path = InstancePathOf(*node);
            // The enumerator is the first part of the instance path: "ROOT" for "ROOT\X\0000".
            const size_t slash = path.find(u'\\');
            if (slash == std::u16string::npos) {
                status = STATUS_OBJECT_NAME_NOT_FOUND;
            } else {
                value = StringBytes(std::u16string_view(path).substr(0, slash));
            }
            break;
        }
        case DevicePropertyLegacyBusType:
            value = UlongBytes(ULONG(PNPBus));
            break;
        case DevicePropertyBusNumber:
            value = UlongBytes(0);
            break;
        case DevicePropertyInstallState:
            value = UlongBytes(0);  // installed
            break;
        case DevicePropertyRemovalPolicy:
            // 3: expect surprise removal; 2: expect orderly removal.
            value = UlongBytes(pnp == nullptr || pnp->description.SurpriseRemovalOK ? 3 : 2);
            break;
        default:
            status = STATUS_OBJECT_NAME_NOT_FOUND;
            break;
    }
    // Registry and lookup failures alike are reported to the driver as a property that is not
    // there.
    if (!NT_SUCCESS(status)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (value.size() > 0xFFFFFFFFu) {
        return STATUS_INVALID_PARAMETER;
    }
    *ResultLength = ULONG(value.size());
    // The needed size is stored before this test, so a driver can ask with length 0 and then
    // allocate. For a class name of "MEDIA" it gets STATUS_BUFFER_TOO_SMALL and 12, five
    // characters and the terminator.
    if (BufferLength < value.size() || (PropertyBuffer == nullptr && !value.empty())) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(PropertyBuffer, value.data(), value.size());
    return STATUS_SUCCESS;
}
