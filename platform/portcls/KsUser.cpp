// The user side of kernel streaming over the user-mode boundary: pin creation relative to a
// filter handle, and property and event requests on a handle.
#include <vector>

#include <hxportcls.h>

// Turns requests on kernel-streaming handles into the calls that carry them out. A pin is opened
// by file name: the name is a text prefix followed by the raw bytes of the connect request and its
// data format, and it is resolved relative to the filter handle. Property and event requests
// travel as device I/O controls on the handle that CHxKsControl holds.
NTSTATUS KsCreatePin(HXPROCESS Process, HANDLE FilterHandle, const KSPIN_CONNECT* Connect,
                     ACCESS_MASK DesiredAccess, PHANDLE ConnectionHandle) {
    if (!Connect || !ConnectionHandle)
        return STATUS_INVALID_PARAMETER;
    *ConnectionHandle = nullptr;
    // The format has to follow the KSPIN_CONNECT directly in memory, because one copy below takes
    // both.
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(Connect + 1);
    // The lower bound guarantees a whole KSDATAFORMAT header; the upper one bounds the allocation
    // and keeps the size sum from overflowing.
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > 0x8000)
        return STATUS_INVALID_PARAMETER;
    // "\{pin}\" then the connect request and its format, as the file name of the open.
    static constexpr WCHAR kPrefix[] = u"\\" KSSTRING_Pin u"\\";
    // The terminator is left out, so the request bytes begin right after the second backslash.
    const ULONG prefixBytes = sizeof(kPrefix) - sizeof(WCHAR);
    const ULONG requestBytes = ULONG(sizeof(KSPIN_CONNECT)) + format->FormatSize;
    // An odd request gets one zero byte, since the name is made of two-byte characters: 101
    // request bytes take up 102.
    std::vector<BYTE> name(prefixBytes + requestBytes + (requestBytes & 1), 0);
    RtlCopyMemory(name.data(), kPrefix, prefixBytes);
    RtlCopyMemory(name.data() + prefixBytes, Connect, requestBytes);
    return HxCreateFileRelative(Process, FilterHandle, name.data(), ULONG(name.size()),
                                DesiredAccess, ConnectionHandle);
}

NTSTATUS CHxKsControl::KsProperty(const KSPROPERTY* Property, ULONG PropertyLength,
                                  PVOID PropertyData, ULONG DataLength, ULONG* BytesReturned) {
    ULONG returned = 0;
    NTSTATUS status = HxDeviceIoControl(m_Process, m_Handle, IOCTL_KS_PROPERTY, Property,
                                        PropertyLength, PropertyData, DataLength, &returned);
    // The count is handed back on failure too, and stays 0 if the call wrote none.
    if (BytesReturned)
        *BytesReturned = returned;
    return status;
}

NTSTATUS CHxKsControl::KsEvent(const KSEVENT* Event, ULONG EventLength, PVOID EventData,
                               ULONG DataLength, ULONG* BytesReturned) {
    ULONG returned = 0;
    // A null Event means disable: EventData then becomes the input buffer that identifies the
    // event, and there is no output buffer.
    NTSTATUS status = Event ? HxDeviceIoControl(m_Process, m_Handle, IOCTL_KS_ENABLE_EVENT, Event,
                                                EventLength, EventData, DataLength, &returned)
                            : HxDeviceIoControl(m_Process, m_Handle, IOCTL_KS_DISABLE_EVENT,
                                                EventData, DataLength, nullptr, 0, &returned);
    if (BytesReturned)
        *BytesReturned = returned;
    return status;
}
