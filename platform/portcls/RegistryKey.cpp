// PortCls registry-key objects over the Zw registry calls.
#include <new>

#include <portcls.h>

#include "PortClsInternal.h"

namespace {

// Wraps one registry key handle in a reference-counted object whose methods pass straight to the
// Zw and Rtl calls on that handle. PcNewRegistryKey checks its arguments, gets a handle by
// creating a key or opening one of a device node's keys, and gives it to CRegistryKey::Create;
// NewSubKey takes the same path for a child key. The handle lives exactly as long as the object
// and is closed by the destructor on the last Release, so each successful creation needs one
// Release from its caller.
constexpr ULONG kKeyTag = HX_TAG("PcRk");

class CRegistryKey final : public IRegistryKey {
public:
    // The new object owns the handle, and closes it when a creation fails.
    static NTSTATUS Create(HANDLE key, PREGISTRYKEY* out) {
        // The object lives in paged pool, so even AddRef and Release must be called below
        // DISPATCH_LEVEL. The block is raw memory until the placement new constructs the object in
        // it.
        void* memory = ExAllocatePoolWithTag(PagedPool, sizeof(CRegistryKey), kKeyTag);
        if (!memory) {
            ZwClose(key);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *out = new (memory) CRegistryKey(key);
        return STATUS_SUCCESS;
    }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject)
            return STATUS_INVALID_PARAMETER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IRegistryKey)) {
            AddRef();
            *ppvObject = static_cast<IRegistryKey*>(this);
            return STATUS_SUCCESS;
        }
        *ppvObject = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_lRefCount)); }
    // Works from the interlocked result and does not read m_lRefCount again: exactly one caller
    // sees zero, and the member is gone once the block is freed.
    ULONG Release() override {
        LONG count = InterlockedDecrement(&m_lRefCount);
        if (count == 0) {
            // Placement new has no matching delete, so the destructor is run by hand, closing the
            // handle, before the block is freed under the tag it was allocated with.
            this->~CRegistryKey();
            ExFreePoolWithTag(this, kKeyTag);
        }
        return ULONG(count);
    }

    NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                      PULONG ResultLength) override {
        return ZwQueryKey(m_hKey, KeyInformationClass, KeyInformation, Length, ResultLength);
    }
    NTSTATUS EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                          PVOID KeyInformation, ULONG Length, PULONG ResultLength) override {
        return ZwEnumerateKey(m_hKey, Index, KeyInformationClass, KeyInformation, Length,
                              ResultLength);
    }
    NTSTATUS QueryValueKey(PUNICODE_STRING ValueName,
                           KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                           PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override {
        return ZwQueryValueKey(m_hKey, ValueName, KeyValueInformationClass, KeyValueInformation,
                               Length, ResultLength);
    }
    NTSTATUS EnumerateValueKey(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length,
                               PULONG ResultLength) override {
        return ZwEnumerateValueKey(m_hKey, Index, KeyValueInformationClass, KeyValueInformation,
                                   Length, ResultLength);
    }
    NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data,
                         ULONG DataSize) override {
        // A null ValueName means the key's unnamed default value, passed on as a zero-length
        // string.
        UNICODE_STRING defaultValue{0, 0, nullptr};
        return ZwSetValueKey(m_hKey, ValueName ? ValueName : &defaultValue, 0, Type, Data,
                             DataSize);
    }
    NTSTATUS QueryRegistryValues(PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context) override {
        // RTL_REGISTRY_HANDLE makes the path argument a key handle, so the cast only satisfies the
        // parameter's type; no string is read through it.
        return RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(m_hKey), QueryTable,
                                      Context, nullptr);
    }
    NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown,
                       ACCESS_MASK DesiredAccess, PUNICODE_STRING SubKeyName, ULONG CreateOptions,
                       PULONG Disposition) override {
        if (!RegistrySubKey)
            return STATUS_INVALID_PARAMETER;
        *RegistrySubKey = nullptr;
        if (OuterUnknown || !SubKeyName)
            return STATUS_INVALID_PARAMETER;
        OBJECT_ATTRIBUTES oa;
        // With m_hKey as the root directory, SubKeyName is resolved relative to this key.
        // OBJ_KERNEL_HANDLE keeps the handle out of the current process's table, so it works in
        // any process context.
        InitializeObjectAttributes(&oa, SubKeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   m_hKey, nullptr);
        HANDLE sub = nullptr;
        NTSTATUS status =
            ZwCreateKey(&sub, DesiredAccess, &oa, 0, nullptr, CreateOptions, Disposition);
        if (!NT_SUCCESS(status))
            return status;
        return Create(sub, RegistrySubKey);
    }
    // Deletes the key but leaves the handle open; the object still needs its final Release.
    NTSTATUS DeleteKey() override { return ZwDeleteKey(m_hKey); }

private:
    explicit CRegistryKey(HANDLE key) : m_hKey(key) {}
    ~CRegistryKey() { ZwClose(m_hKey); }

    HANDLE m_hKey;
    // Starts at one, so the pointer stored by Create already carries the caller's reference.
    LONG m_lRefCount = 1;
};

}  // namespace

// RegistryKeyType decides which arguments matter: a general key needs ObjectAttributes and uses
// CreateOptions, while the three device kinds need DeviceObject. Argument checks return before a
// handle exists, so they have nothing to close.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                          ULONG RegistryKeyType, ACCESS_MASK DesiredAccess, PVOID DeviceObject,
                          PVOID SubDevice, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                          PULONG Disposition) {
    if (!OutRegistryKey)
        return STATUS_INVALID_PARAMETER;
    *OutRegistryKey = nullptr;
    if (OuterUnknown)
        return STATUS_INVALID_PARAMETER;

    HANDLE key = nullptr;
    NTSTATUS status;
    switch (RegistryKeyType) {
        case GeneralRegistryKey:
            if (!ObjectAttributes)
                return STATUS_INVALID_PARAMETER;
            status = ZwCreateKey(&key, DesiredAccess, ObjectAttributes, 0, nullptr, CreateOptions,
                                 Disposition);
            break;
        case DeviceRegistryKey:
        case DriverRegistryKey:
        case HwProfileRegistryKey: {
            if (!DeviceObject)
                return STATUS_INVALID_PARAMETER;
            // Drivers name their functional device object; the keys belong to its node.
            if (pcls::DeviceContext* device =
                    pcls::ContextOf(static_cast<PDEVICE_OBJECT>(DeviceObject)))
                DeviceObject = device->Pdo;
            // A hardware profile key is the device key looked up under the current profile, hence
            // two flags combined; the other two kinds use one flag each.
            const ULONG which = RegistryKeyType == DriverRegistryKey ? PLUGPLAY_REGKEY_DRIVER
                                : RegistryKeyType == DeviceRegistryKey
                                    ? PLUGPLAY_REGKEY_DEVICE
                                    : PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
            status = IoOpenDeviceRegistryKey(static_cast<PDEVICE_OBJECT>(DeviceObject), which,
                                             DesiredAccess, &key);
            // The device's keys exist once it is installed.
            if (NT_SUCCESS(status) && Disposition)
                *Disposition = REG_OPENED_EXISTING_KEY;
            break;
        }
        case DeviceInterfaceRegistryKey:
            return STATUS_NOT_IMPLEMENTED;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(status))
        return status;
    return CRegistryKey::Create(key, OutRegistryKey);
}
