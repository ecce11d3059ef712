// Device interfaces: registration on a PDO with a class and a reference string, their links and
// registry keys under Control\DeviceClasses, enabling and disabling, listing, the host's
// watchers, and the lookup that opens a device by its link.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/io.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/RegistryStore.h"
#include "platform/wdk/WideText.h"

namespace {

using namespace hx::io;

// Keeps the table of device interfaces, each tying a device to a class GUID under a link name.
// Registration builds the link, writes its registry keys and adds a disabled entry; enabling it
// makes it visible to listings, to path lookup and to the watchers. One mutex guards the entries
// and the watchers, and Notify runs only after it is released. Removing a device disables its
// entries but keeps them, so a later registration with the same link finds its old entry.
constexpr std::u16string_view kDeviceClasses =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
constexpr std::u16string_view kLinkPrefix = u"\\??\\";
constexpr std::u16string_view kUserLinkPrefix = u"\\\\?\\";
constexpr ULONG kInterfaceListTag = HX_TAG("IoDi");
constexpr ULONG kLinkStringTag = HX_TAG("Strg");  // freed by RtlFreeUnicodeString

struct DeviceInterface {
    GUID interfaceClass;
    PDEVICE_OBJECT pdo = nullptr;  // null once the device is removed
    std::u16string instancePath;
    std::u16string reference;
    std::u16string link;  // "\??\<instance>#{class}[\<reference>]"
    std::u16string base;  // the link without the reference
    bool enabled = false;
};

// An empty interfaceClass matches every class.
struct Watcher {
    std::optional<GUID> interfaceClass;
    HxInterfaceWatch watch;
    bool updates = false;  // told of updates, not of arrivals and removals
};

// The lock is not recursive: code that holds it must not call Notify or a function here that takes
// it.
struct Interfaces {
    std::mutex lock;
    std::vector<std::unique_ptr<DeviceInterface>> list;
    std::map<ULONG, Watcher> watchers;
    ULONG nextCookie = 1;
};

// Allocated once and never destroyed, so it can still be used while static destructors run.
Interfaces& TheInterfaces() {
    static Interfaces* i = new Interfaces;
    return *i;
}

// Length counts bytes, so it is halved to get characters. A null string gives an empty view, which
// FindByLinkLocked finds no entry for, since a link starts with the prefix.
std::u16string_view View(PCUNICODE_STRING s) {
    if (s == nullptr || s->Buffer == nullptr) {
        return {};
    }
    return std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
}

// The interface's key: "DeviceClasses\{class}\##?#<instance>#{class}\#<reference>".
std::u16string InterfaceKey(const DeviceInterface& i) {
    std::u16string key(kDeviceClasses);
    key.append(GuidText(i.interfaceClass, true));
    key.append(u"\\##?#");
    key.append(std::u16string_view(i.base).substr(kLinkPrefix.size()));
    key.append(u"\\#");
    key.append(i.reference);
    return key;
}

// Caller holds the lock.
DeviceInterface* FindByLinkLocked(Interfaces& all, std::u16string_view link) {
    for (auto& i : all.list) {
        if (hx::wdk::NamesEqual(i->link, link)) {
            return i.get();
        }
    }
    return nullptr;
}

// The caller must have released the lock. Changes are reported in order, each to the matching
// watchers in cookie order.
void Notify(const std::vector<std::pair<GUID, std::u16string>>& changes, bool arrived,
            bool updates = false) {
    if (changes.empty()) {
        return;
    }
    // The watchers are copied under the lock and called without it, so a watch may register,
    // remove or list interfaces without a deadlock and without upsetting this loop.
    std::vector<Watcher> watchers;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        for (auto& [cookie, w] : all.watchers) {
            if (w.updates == updates) {
                watchers.push_back(w);
            }
        }
    }
    for (const auto& [cls, link] : changes) {
        for (const Watcher& w : watchers) {
            if (!w.interfaceClass || IsEqualGUID(*w.interfaceClass, cls)) {
                w.watch(cls, link, arrived);
            }
        }
    }
}

std::u16string NormalizedPath(std::u16string_view path) {
    if (path.size() >= kUserLinkPrefix.size() &&
        path.substr(0, kUserLinkPrefix.size()) == kUserLinkPrefix) {
        std::u16string out(kLinkPrefix);
        out.append(path.substr(kUserLinkPrefix.size()));
        return out;
    }
    return std::u16string(path);
}

}  // namespace

namespace hx::io {

// Matches a path against the base of each enabled interface and hands back what follows as the
// file name. The reference is not compared: a path of base plus \ref\a gives \ref\a, and the base
// alone gives an empty name. The outputs are set only on success.
NTSTATUS ResolveInterfacePath(std::u16string_view path, PDEVICE_OBJECT* pdo,
                              std::u16string* fileName) {
    const std::u16string full = NormalizedPath(path);
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    for (auto& i : all.list) {
        // The length test also keeps the substr after the base in range.
        if (!i->enabled || i->pdo == nullptr || full.size() < i->base.size()) {
            continue;
        }
        const std::u16string_view head = std::u16string_view(full).substr(0, i->base.size());
        if (!hx::wdk::NamesEqual(head, i->base)) {
            continue;
        }
        const std::u16string_view rest = std::u16string_view(full).substr(i->base.size());
        // The base must end at a component boundary, so base followed by x is not a match.
        if (!rest.empty() && rest[0] != u'\\') {
            continue;
        }
        *pdo = i->pdo;
        *fileName = std::u16string(rest);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Disables the interfaces of a device that is going and cuts their tie to it. Entries that were
// not enabled lose their pdo too, but only those that were enabled are reported as removed.
void DisableInterfacesOf(PDEVICE_OBJECT pdo) {
    if (pdo == nullptr) {
        return;
    }
    std::vector<std::pair<GUID, std::u16string>> removed;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        for (auto& i : all.list) {
            if (i->pdo != pdo) {
                continue;
            }
            if (i->enabled) {
                i->enabled = false;
                removed.emplace_back(i->interfaceClass, i->link);
            }
            i->pdo = nullptr;
        }
    }
    // Every entry is already off when the first watcher hears of it, so a listing made from a
    // watch shows none of them.
    Notify(removed, false);
}

// Drops entries and watchers without telling anyone. nextCookie keeps counting, so a cookie from
// before the reset does not name a newer watcher.
void ResetInterfaces() {
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    all.list.clear();
    all.watchers.clear();
}

}  // namespace hx::io

// Builds the link and key names, writes the registry, allocates the caller's string and only then
// touches the table, so a failure on the way adds no entry. On success the caller owns the Buffer
// and frees it with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    if (SymbolicLinkName == nullptr || InterfaceClassGuid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Emptied first, so a later failure leaves no stale pointer for the caller to free.
    SymbolicLinkName->Buffer = nullptr;
    SymbolicLinkName->Length = SymbolicLinkName->MaximumLength = 0;
    // Only the bottom device of a stack, with a device node to take the instance path from, can
    // carry an interface.
    if (PhysicalDeviceObject == nullptr ||
        BottomDevice(PhysicalDeviceObject) != PhysicalDeviceObject ||
        PhysicalDeviceObject->HxNode == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::u16string_view reference = View(ReferenceString);
    // A backslash would add a component to the link and the key, and the parent key below is found
    // by the last backslash. A null character would end the link early in the list that
    // IoGetDeviceInterfaces builds.
    if (reference.find_first_of(u"\\/") != std::u16string_view::npos ||
        reference.find(u'\0') != std::u16string_view::npos) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto record = std::make_unique<DeviceInterface>();
    record->interfaceClass = *InterfaceClassGuid;
    record->pdo = PhysicalDeviceObject;
    record->instancePath = InstancePathOf(*PhysicalDeviceObject->HxNode);
    record->reference = std::u16string(reference);
    std::u16string munged = record->instancePath;
    // The instance path has to become a single component of the link, so ROOT\DEV\0000 turns into
    // ROOT#DEV#0000.
    for (auto& c : munged) {
        if (c == u'\\') {
            c = u'#';
        }
    }
    record->base = std::u16string(kLinkPrefix);
    record->base.append(munged);
    record->base.append(u"#");
    record->base.append(GuidText(*InterfaceClassGuid, true));
    record->link = record->base;
    if (!reference.empty()) {
        record->link.append(u"\\");
        record->link.append(reference);
    }
    const size_t bytes = record->link.size() * sizeof(WCHAR);
    // Length and MaximumLength are 16-bit byte counts, and the latter includes the terminator. The
    // longest link is therefore 32766 characters: 65532 bytes, and 65534 with the terminator.
    if (bytes + sizeof(WCHAR) > 0xFFFE) {
        return STATUS_NAME_TOO_LONG;
    }
    const std::u16string key = InterfaceKey(*record);
    // Cuts off the last component, # and the reference, as DeviceInstance belongs to the key
    // shared by all references of this device and class.
    std::u16string parent = key.substr(0, key.rfind(u'\\'));
    NTSTATUS status = WriteString(parent, u"DeviceInstance", record->instancePath);
    if (NT_SUCCESS(status)) {
        std::u16string user(kUserLinkPrefix);
        user.append(std::u16string_view(record->link).substr(kLinkPrefix.size()));
        status = WriteString(key, u"SymbolicLink", user);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto buffer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kLinkStringTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, record->link.data(), bytes);
    buffer[record->link.size()] = 0;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        // The known entry keeps its enabled state, and the new record is dropped on return. After
        // a removal that state is off, so the interface must be enabled again.
        if (DeviceInterface* known = FindByLinkLocked(all, record->link)) {
            known->pdo = PhysicalDeviceObject;  // the same interface of a device seen again
        } else {
            all.list.push_back(std::move(record));
        }
    }
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = USHORT(bytes);
    SymbolicLinkName->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Changes the state under the lock, copies the class and link, and reports the change after the
// lock is released. Setting the state it already has is an error and notifies nobody: enabling
// twice gives STATUS_OBJECT_NAME_EXISTS, disabling twice STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    const std::u16string_view link = View(SymbolicLinkName);
    GUID cls{};
    std::u16string name;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        DeviceInterface* i = FindByLinkLocked(all, link);
        if (i == nullptr) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (Enable && i->enabled) {
            return STATUS_OBJECT_NAME_EXISTS;
        }
        if (!Enable && !i->enabled) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (Enable && (i->pdo == nullptr || StackRemoving(i->pdo))) {
            return STATUS_INVALID_DEVICE_STATE;  // the device is going or gone
        }
        i->enabled = Enable ? true : false;
        cls = i->interfaceClass;
        name = i->link;
    }
    Notify({{cls, name}}, Enable != FALSE);
    return STATUS_SUCCESS;
}

// Gives the caller a pool block of links, each ended by a null, with one more null at the end.
// Links A and BC take six characters, 12 bytes. No match is still a success, with a block that
// holds a single null.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject,
                               ULONG Flags, PWSTR* SymbolicLinkList) {
    if (SymbolicLinkList == nullptr || InterfaceClassGuid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *SymbolicLinkList = nullptr;
    std::u16string all;
    {
        Interfaces& list = TheInterfaces();
        std::lock_guard guard(list.lock);
        std::u16string instance;
        if (PhysicalDeviceObject != nullptr) {
            HxDeviceNode* node = NodeOf(PhysicalDeviceObject);
            if (node == nullptr) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
            instance = InstancePathOf(*node);
        }
        for (auto& i : list.list) {
            if (!IsEqualGUID(i->interfaceClass, *InterfaceClassGuid)) {
                continue;
            }
            if (!i->enabled && !(Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE)) {
                continue;
            }
            // Compared by instance path and not by pdo, because a removed device's entries have a
            // null pdo but keep their path.
            if (PhysicalDeviceObject != nullptr &&
                !hx::wdk::NamesEqual(i->instancePath, instance)) {
                continue;
            }
            all.append(i->link);
            all.push_back(u'\0');
        }
    }
    all.push_back(u'\0');
    auto buffer = static_cast<PWSTR>(
        ExAllocatePoolWithTag(PagedPool, all.size() * sizeof(WCHAR), kInterfaceListTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, all.data(), all.size() * sizeof(WCHAR));
    *SymbolicLinkList = buffer;
    return STATUS_SUCCESS;
}

// The entry need not be enabled or have a device: a known link is enough.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName,
                                          ACCESS_MASK DesiredAccess, PHANDLE DeviceInterfaceKey) {
    if (DeviceInterfaceKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *DeviceInterfaceKey = nullptr;
    // The key name is copied out under the lock, so the registry work runs without it.
    std::u16string key;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        DeviceInterface* i = FindByLinkLocked(all, View(SymbolicLinkName));
        if (i == nullptr) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        key = InterfaceKey(*i);
    }
    key.append(u"\\Device Parameters");
    return hx::wdk::CreateKeyPath(key, DesiredAccess, DeviceInterfaceKey);
}

std::vector<std::u16string> HxActiveDeviceInterfaces(REFGUID interfaceClass) {
    std::vector<std::u16string> out;
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    for (auto& i : all.list) {
        if (i->enabled && IsEqualGUID(i->interfaceClass, interfaceClass)) {
            out.push_back(i->link);
        }
    }
    return out;
}

// A null class watches all classes. The watch hears only of later changes;
// HxActiveDeviceInterfaces lists what is enabled already. The cookie is what
// HxUnwatchDeviceInterfaces takes.
ULONG HxWatchDeviceInterfaces(const GUID* interfaceClass, HxInterfaceWatch watch) {
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    const ULONG cookie = all.nextCookie++;
    Watcher w;
    if (interfaceClass != nullptr) {
        w.interfaceClass = *interfaceClass;
    }
    w.watch = std::move(watch);
    all.watchers.emplace(cookie, std::move(w));
    return cookie;
}

ULONG HxWatchDeviceInterfaceUpdates(const GUID* interfaceClass, HxInterfaceWatch watch) {
    const ULONG cookie = HxWatchDeviceInterfaces(interfaceClass, std::move(watch));
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    all.watchers[cookie].updates = true;
    return cookie;
}

// An unknown or disabled link is ignored. Watchers of updates get arrived as true, as the
// interface is present.
void HxDeviceInterfaceUpdated(PCUNICODE_STRING SymbolicLinkName) {
    GUID cls{};
    std::u16string name;
    {
        Interfaces& all = TheInterfaces();
        std::lock_guard guard(all.lock);
        DeviceInterface* i = FindByLinkLocked(all, View(SymbolicLinkName));
        if (i == nullptr || !i->enabled) {
            return;
        }
        cls = i->interfaceClass;
        name = i->link;
    }
    Notify({{cls, name}}, true, true);
}

// An unknown cookie does nothing.
void HxUnwatchDeviceInterfaces(ULONG cookie) {
    Interfaces& all = TheInterfaces();
    std::lock_guard guard(all.lock);
    all.watchers.erase(cookie);
}
