// USBD's descriptor searches and the select-configuration request.
#include <cstring>

#include <usbdlib.h>

namespace {

constexpr ULONG kUsbdTag = HX_TAG("USBD");

// The byte range [begin, end) of a configuration, from its wTotalLength.
struct ConfigRange {
    const UCHAR* begin;
    const UCHAR* end;
};

// The caller must have wTotalLength bytes readable behind the pointer, because the end is computed
// from that field alone.
ConfigRange ConfigBytes(PUSB_CONFIGURATION_DESCRIPTOR config) {
    const auto* p = reinterpret_cast<const UCHAR*>(config);
    USHORT total = 0;
    // Copied bytewise because a descriptor pointer need not be aligned for a USHORT; hex bytes 20
    // 00 at offset 2 give 32, so end is p + 32.
    std::memcpy(&total, p + 2, sizeof total);
    return {p, p + total};
}

// Walks descriptors from `start` within [begin, end); calls match(descriptor) on each whole one
// and returns the first it accepts. Stops at a length below 2 or one that runs past the end.
template <typename Match>
const UCHAR* WalkDescriptors(const UCHAR* begin, const UCHAR* end, const UCHAR* start,
                             Match match) {
    // A start equal to end yields null, so a caller can step past the last descriptor it found and
    // search again without a check of its own.
    if (start < begin || start >= end) {
        return nullptr;
    }
    const UCHAR* p = start;
    while (end - p >= 2) {
        const UCHAR length = p[0];
        // A zero length would leave p in place for ever. The second test lets a matcher read up to
        // d[0] bytes: with 7 bytes left, a length of 9 ends the walk.
        if (length < 2 || length > end - p) {
            return nullptr;
        }
        if (match(p)) {
            return p;
        }
        p += length;
    }
    return nullptr;
}

}  // namespace

// StartPosition itself is the first descriptor tried, so to find the next match the caller passes
// the address just after the last one. The result points into the caller's buffer.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol) {
    if (ConfigurationDescriptor == nullptr || StartPosition == nullptr) {
        return nullptr;
    }
    const ConfigRange r = ConfigBytes(ConfigurationDescriptor);
    const auto matches = [&](const UCHAR* d) {
        // The length is tested before the other fields are read, since a short descriptor may not
        // reach d[7]; such a one is skipped and the walk goes on.
        if (d[1] != USB_INTERFACE_DESCRIPTOR_TYPE || d[0] < sizeof(USB_INTERFACE_DESCRIPTOR)) {
            return false;
        }
        // The bytes widen to a signed value, so 0xFF compares as 255 and never equals the wildcard
        // -1.
        return (InterfaceNumber == -1 || d[2] == InterfaceNumber) &&
               (AlternateSetting == -1 || d[3] == AlternateSetting) &&
               (InterfaceClass == -1 || d[5] == InterfaceClass) &&
               (InterfaceSubClass == -1 || d[6] == InterfaceSubClass) &&
               (InterfaceProtocol == -1 || d[7] == InterfaceProtocol);
    };
    return reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(const_cast<UCHAR*>(
        WalkDescriptors(r.begin, r.end, static_cast<const UCHAR*>(StartPosition), matches)));
}

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType) {
    if (DescriptorBuffer == nullptr || StartPosition == nullptr) {
        return nullptr;
    }
    const auto* begin = static_cast<const UCHAR*>(DescriptorBuffer);
    const auto matches = [&](const UCHAR* d) {
        return DescriptorType == -1 || d[1] == DescriptorType;
    };
    return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<UCHAR*>(WalkDescriptors(
        begin, begin + TotalLength, static_cast<const UCHAR*>(StartPosition), matches)));
}

// Makes two passes over the list, which ends at a null InterfaceDescriptor: the first validates
// and adds up the size, the second fills the records. The returned URB is pool memory that passes
// to the caller.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) {
        return nullptr;
    }
    const ConfigRange r = ConfigBytes(ConfigurationDescriptor);
    // Counting starts at the offset of Interface, not at the structure's size, since the structure
    // already embeds a first record and the loop adds that one itself.
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    size_t count = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e) {
        const auto* d = reinterpret_cast<const UCHAR*>(e->InterfaceDescriptor);
        // Only interface descriptors lying wholly inside the configuration are taken.
        if (d < r.begin || r.end - d < static_cast<ptrdiff_t>(sizeof(USB_INTERFACE_DESCRIPTOR)) ||
            d[0] < sizeof(USB_INTERFACE_DESCRIPTOR) || d[0] > r.end - d) {
            return nullptr;
        }
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
        ++count;
    }
    if (count == 0) {
        size += sizeof(USBD_INTERFACE_INFORMATION);  // the record the layout always holds
    }
    // UrbHeader.Length is 16 bits wide and would cut a larger total; refusing before the
    // allocation leaves nothing to free.
    if (size > 0xFFFF) {
        return nullptr;
    }
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kUsbdTag));
    if (urb == nullptr) {
        return nullptr;
    }
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e) {
        const UCHAR pipes = e->InterfaceDescriptor->bNumEndpoints;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(cursor);
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (UCHAR i = 0; i < pipes; ++i) {
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // This points into the URB, so the list entry's Interface is valid only as long as the URB
        // is.
        e->Interface = info;
        cursor += info->Length;
    }
    return urb;
}
