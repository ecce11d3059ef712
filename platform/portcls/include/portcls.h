// The port class driver stand-in: so far the registry-key objects it offers drivers.
#pragma once

#include <unknwn.h>
#include <wdm.h>

// {E8DA4302-F304-11D0-95D5-00C04FB925D3}
DEFINE_GUIDSTRUCT_HX(IID_IRegistryKey, "E8DA4302-F304-11D0-95D5-00C04FB925D3");

typedef enum {
    GeneralRegistryKey,          // any key, named by the object attributes
    DeviceRegistryKey,           // the device's hardware key
    DriverRegistryKey,           // the device's driver (software) key
    HwProfileRegistryKey,        // the hardware key in the current hardware profile
    DeviceInterfaceRegistryKey,  // a subdevice's interface key (not offered yet)
} REGISTRYKEYTYPE;

// A registry key as an object. Every query follows the kernel's short-buffer rules: a length
// below the fixed header gives STATUS_BUFFER_TOO_SMALL, a header that fits without the rest
// STATUS_BUFFER_OVERFLOW with the header filled, and ResultLength always gets the full size.
// Releasing the last reference closes the key.
struct IRegistryKey : public IUnknown {
    virtual NTSTATUS QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                              ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                                  PVOID KeyInformation, ULONG Length, PULONG ResultLength) = 0;
    virtual NTSTATUS QueryValueKey(PUNICODE_STRING ValueName,
                                   KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length,
                                   PULONG ResultLength) = 0;
    virtual NTSTATUS EnumerateValueKey(ULONG Index,
                                       KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                       PVOID KeyValueInformation, ULONG Length,
                                       PULONG ResultLength) = 0;
    // A null ValueName sets the key's default value.
    virtual NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data,
                                 ULONG DataSize) = 0;
    virtual NTSTATUS QueryRegistryValues(PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context) = 0;
    // Opens or creates a subkey; OuterUnknown must be null (no aggregation).
    virtual NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown,
                               ACCESS_MASK DesiredAccess, PUNICODE_STRING SubKeyName,
                               ULONG CreateOptions, PULONG Disposition) = 0;
    virtual NTSTATUS DeleteKey() = 0;
};
typedef IRegistryKey* PREGISTRYKEY;

// Opens a key as an object: the device's keys (DeviceObject is its PDEVICE_OBJECT; SubDevice
// is not used) or, for GeneralRegistryKey, the key the object attributes name, created with
// CreateOptions when missing (Disposition says which). The objects come from paged pool
// (tag "PcRk"). OuterUnknown must be null.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown,
                          ULONG RegistryKeyType, ACCESS_MASK DesiredAccess, PVOID DeviceObject,
                          PVOID SubDevice, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                          PULONG Disposition);
