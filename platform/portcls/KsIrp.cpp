// The KS requests of filter and pin file objects: opening a filter by its reference string,
// creating a pin relative to it, cleanup and close, and the KS device controls. Every
// METHOD_NEITHER buffer is captured into a pool block of exactly the caller's length before
// anything reads it.
#include "PortClsInternal.h"

namespace pcls {
namespace {

// Both create paths store this mark in FsContext2, and ObjectOf demands it before it casts
// FsContext.
constexpr ULONG kObjectMagic = HX_TAG("PcKo");

// Adds no state to CKsObject and only fixes the kind to Filter. CreatePinObject accepts a parent
// by that kind, and close uses it to choose how the object is destroyed.
class CKsFilter final : public CKsObject {
public:
    CKsFilter() : CKsObject(Filter) {}
};

// The file object's KS object; FsContext2 carries the magic so that a foreign FsContext is
// never taken for one.
CKsObject* ObjectOf(PFILE_OBJECT file) {
    if (!file || !file->FsContext ||
        file->FsContext2 != reinterpret_cast<PVOID>(ULONG_PTR(kObjectMagic)))
        return nullptr;
    // The create paths store a CKsFilter or CKsPin pointer as void, so this cast needs CKsObject
    // to lie at offset zero in both types.
    return static_cast<CKsObject*>(file->FsContext);
}

// Hands back the status parameter and not irp->IoStatus.Status, because the IRP may be gone once
// IoCompleteRequest has run. A caller must not touch the IRP after this.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A pool block of exactly `length` bytes holding the caller's bytes; null for length 0.
NTSTATUS Capture(const void* user, ULONG length, PVOID* block) {
    *block = nullptr;
    // Zero length succeeds with a null block even when the user pointer is null, so a null block
    // does not mean failure; callers go by the status and the length.
    if (length == 0)
        return STATUS_SUCCESS;
    if (!user)
        return STATUS_INVALID_PARAMETER;
    *block = ExAllocatePoolWithTag(NonPagedPool, length, kCaptureTag);
    if (!*block)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(*block, user, length);
    return STATUS_SUCCESS;
}

void FreeCaptured(PVOID block) {
    if (block)
        ExFreePoolWithTag(block, kCaptureTag);
}

// Compares a counted string with a terminated one, ignoring case. Both must end together: four
// characters "Wave" against "WaveRt" leave the loop at i = 4 with b[4] still set, so they differ.
bool NamesEqual(const WCHAR* a, ULONG aChars, PCWSTR b) {
    ULONG i = 0;
    for (; i < aChars && b[i]; ++i) {
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    }
    return i == aChars && !b[i];
}

NTSTATUS CreateFilter(DeviceContext* device, PIRP irp, PFILE_OBJECT file) {
    const UNICODE_STRING& name = file->FileName;
    const WCHAR* chars = name.Buffer;
    ULONG count = name.Length / sizeof(WCHAR);
    // The count test keeps an empty name from being read. "\Wave" is 10 bytes, so count is 5 and
    // drops to 4 once the backslash is skipped.
    if (count && chars[0] == u'\\') {
        ++chars;
        --count;
    }
    CPort* port = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&device->Lock, &irql);
    for (ULONG i = 0; i < device->SubdeviceCount && !port; ++i)
        if (NamesEqual(chars, count, device->Subdevices[i]->Name()))
            port = device->Subdevices[i];
    // The reference is taken while the lock is still held, so the port cannot go away between
    // being found and being used. Every failure below gives it back; on success the filter keeps
    // it until IRP_MJ_CLOSE.
    if (port)
        port->GetOuterUnknown()->AddRef();
    KeReleaseSpinLock(&device->Lock, irql);
    if (!port)
        return Finish(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
    if (port->Removed()) {
        port->GetOuterUnknown()->Release();
        return Finish(irp, STATUS_DELETE_PENDING, 0);
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CKsFilter), kPinTag);
    if (!memory) {
        port->GetOuterUnknown()->Release();
        return Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    auto* filter = new (memory) CKsFilter();
    filter->m_Port = port;
    // The last step that can fail. FsContext is set only after it, so a refused create leaves no
    // object on the file.
    if (!port->AddObject(filter)) {
        filter->~CKsFilter();
        ExFreePoolWithTag(filter, kPinTag);
        // Asked before the release, which may drop the last reference to the port. A port still
        // registered means the refusal was a lack of resources, otherwise the device is on its way
        // out.
        const NTSTATUS refused = port->Registered() ? STATUS_INSUFFICIENT_RESOURCES
                                                    : STATUS_DELETE_PENDING;
        port->GetOuterUnknown()->Release();
        return Finish(irp, refused, 0);
    }
    file->FsContext = filter;
    file->FsContext2 = reinterpret_cast<PVOID>(ULONG_PTR(kObjectMagic));
    return Finish(irp, STATUS_SUCCESS, 0);
}

// "\{146F1A80-...}\" (the leading backslash optional), then KSPIN_CONNECT and the format.
NTSTATUS CreatePinObject(PIRP irp, PFILE_OBJECT file, CKsObject* parent) {
    if (parent->GetKind() != CKsObject::Filter)
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    CPort* port = parent->m_Port;
    if (port->Removed())
        return Finish(irp, STATUS_DELETE_PENDING, 0);
    const UNICODE_STRING& name = file->FileName;
    // The name holds text followed by a binary request, so it is addressed as bytes and its length
    // is never judged by a terminator.
    const UCHAR* bytes = reinterpret_cast<const UCHAR*>(name.Buffer);
    ULONG length = name.Length;
    static constexpr WCHAR kPinName[] = KSSTRING_Pin;
    constexpr ULONG kPinChars = sizeof(kPinName) / sizeof(WCHAR) - 1;
    auto charAt = [&](ULONG at) {
        WCHAR c;
        RtlCopyMemory(&c, bytes + at * sizeof(WCHAR), sizeof(c));
        return c;
    };
    ULONG at = 0;
    if (length >= sizeof(WCHAR) && charAt(0) == u'\\')
        at = 1;
    // Counts the closing backslash too, so each charAt below stays inside the name. The pin name
    // is 38 characters; with a leading backslash at least (1 + 38 + 1) * 2 = 80 bytes are needed,
    // without it 78.
    if (length < (at + kPinChars + 1) * sizeof(WCHAR))
        return Finish(irp, STATUS_OBJECT_NAME_INVALID, 0);
    for (ULONG i = 0; i < kPinChars; ++i)
        if (RtlUpcaseUnicodeChar(charAt(at + i)) != RtlUpcaseUnicodeChar(kPinName[i]))
            return Finish(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
    if (charAt(at + kPinChars) != u'\\')
        return Finish(irp, STATUS_OBJECT_NAME_INVALID, 0);
    const ULONG offset = (at + kPinChars + 1) * sizeof(WCHAR);
    PVOID request = nullptr;
    // The request may start at byte 78, which does not suit a structure with 8-byte members; the
    // pool block gives it an aligned start. If nothing follows the name, the block is null and
    // CreatePin answers STATUS_INVALID_BUFFER_SIZE.
    NTSTATUS status = Capture(bytes + offset, length - offset, &request);
    if (!NT_SUCCESS(status))
        return Finish(irp, status, 0);
    CKsPin* pin = nullptr;
    status = CreatePin(port, request, length - offset, &pin);
    // At this point the pin has neither a port reference nor a place in the pin count, so Close
    // and Destroy undo all of it.
    if (NT_SUCCESS(status) && !port->AddObject(pin)) {
        pin->Close();
        pin->Destroy();
        pin = nullptr;
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        // The reference and the count taken here are paid back on IRP_MJ_CLOSE, by Release and
        // CountPin with -1.
        pin->m_Port = port;
        port->GetOuterUnknown()->AddRef();
        port->CountPin(pin->m_PinId, 1);
        file->FsContext = pin;
        file->FsContext2 = reinterpret_cast<PVOID>(ULONG_PTR(kObjectMagic));
    }
    // Freed on success as well. The format handed to NewPin points into this block, so the pin
    // cannot go on using that pointer after the create.
    FreeCaptured(request);
    return Finish(irp, status, 0);
}

NTSTATUS DeviceControl(PIRP irp, CKsObject* object) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID userIn = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    PVOID userOut = irp->UserBuffer;
    CPort* port = object->m_Port;
    CKsPin* pin = object->GetKind() == CKsObject::Pin ? static_cast<CKsPin*>(object) : nullptr;

    switch (code) {
        case IOCTL_KS_PROPERTY:
        case IOCTL_KS_ENABLE_EVENT: {
            KsRequest request;
            request.Irp = irp;
            request.InputLength = inLength;
            request.ValueLength = outLength;
            request.UserValue = userOut;
            NTSTATUS status = Capture(userIn, inLength, &request.Input);
            // The output buffer is read as well as written, since a KS set request carries its
            // value there. Handlers work on the pool copy, and the result goes back below.
            if (NT_SUCCESS(status))
                status = Capture(userOut, outLength, &request.Value);
            if (NT_SUCCESS(status)) {
                status = code == IOCTL_KS_PROPERTY
                             ? DispatchProperty(port, pin, request)
                             : DispatchEnableEvent(port, pin, object, request);
            } else {
                request.Information = 0;
            }
            // Bounds both the copy and the reported count: Information 82 with an outLength of 64
            // becomes 64.
            if (NT_SUCCESS(status) && request.Information > outLength)
                request.Information = outLength;
            if (NT_SUCCESS(status) && request.Information)
                RtlCopyMemory(userOut, request.Value, request.Information);
            // STATUS_BUFFER_OVERFLOW is not a success code, so nothing was copied above, yet its
            // Information survives because it tells the caller the size to allocate.
            if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW)
                request.Information = 0;
            FreeCaptured(request.Input);
            FreeCaptured(request.Value);
            return Finish(irp, status, request.Information);
        }
        case IOCTL_KS_DISABLE_EVENT:
            // A 32-bit caller's KSEVENTDATA is 16 bytes, smaller than the native one on 64-bit.
            // Zero length is allowed and passes null, the same argument cleanup uses.
            if (inLength != 0 && inLength < (IoIs32bitProcess(irp) ? 16u : sizeof(KSEVENTDATA)))
                return Finish(irp, STATUS_INVALID_BUFFER_SIZE, 0);
            return Finish(irp, DispatchDisableEvent(port, object, inLength ? userIn : nullptr), 0);
        case IOCTL_KS_WRITE_STREAM:
        case IOCTL_KS_READ_STREAM: {
            if (!pin)
                return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
            // The buffer must be a whole number of headers: three headers' worth gives a count of
            // 3, one byte more is refused.
            if (outLength == 0 || outLength % sizeof(KSSTREAM_HEADER) || !userOut)
                return Finish(irp, STATUS_INVALID_BUFFER_SIZE, 0);
            irp->IoStatus.Information = 0;
            const NTSTATUS status = pin->Submit(irp, code == IOCTL_KS_WRITE_STREAM,
                                                static_cast<PKSSTREAM_HEADER>(userOut),
                                                outLength / ULONG(sizeof(KSSTREAM_HEADER)));
            // A pending IRP belongs to the pin and may already be completed, so it is neither
            // finished nor read here.
            if (status == STATUS_PENDING)
                return status;
            return Finish(irp, status, NT_SUCCESS(status) ? irp->IoStatus.Information : 0);
        }
        default:
            return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

}  // namespace

NTSTATUS DispatchKsIrp(DeviceContext* device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = stack->FileObject;
    switch (stack->MajorFunction) {
        case IRP_MJ_CREATE: {
            if (!file)
                return Finish(irp, STATUS_INVALID_PARAMETER, 0);
            // A related file object marks a pin create, with the related file as its filter;
            // without one the name selects a subdevice.
            if (file->RelatedFileObject) {
                CKsObject* parent = ObjectOf(file->RelatedFileObject);
                if (!parent)
                    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
                return CreatePinObject(irp, file, parent);
            }
            if (device->SurpriseRemoved)
                return Finish(irp, STATUS_DELETE_PENDING, 0);
            return CreateFilter(device, irp, file);
        }
        // Arrives when the last handle is closed, while requests may still reference the file.
        // Events and streaming stop here, but the object stays in FsContext until IRP_MJ_CLOSE.
        case IRP_MJ_CLEANUP: {
            if (CKsObject* object = ObjectOf(file)) {
                DispatchDisableEvent(object->m_Port, object, nullptr);
                if (object->GetKind() == CKsObject::Pin)
                    static_cast<CKsPin*>(object)->Close();
            }
            return Finish(irp, STATUS_SUCCESS, 0);
        }
        case IRP_MJ_CLOSE: {
            if (CKsObject* object = ObjectOf(file)) {
                file->FsContext = nullptr;
                file->FsContext2 = nullptr;
                CPort* port = object->m_Port;
                DispatchDisableEvent(port, object, nullptr);
                // Taken off the port's list before it is destroyed, so the list does not keep a
                // pointer to freed memory.
                port->RemoveObject(object);
                if (object->GetKind() == CKsObject::Pin) {
                    auto* pin = static_cast<CKsPin*>(object);
                    port->CountPin(pin->m_PinId, -1);
                    // Cleanup has normally called Close already, so Close has to tolerate a second
                    // call.
                    pin->Close();
                    pin->Destroy();
                } else {
                    auto* filter = static_cast<CKsFilter*>(object);
                    filter->~CKsFilter();
                    ExFreePoolWithTag(filter, kPinTag);
                }
                // Comes after the object has left the list and the count, and before the Release
                // that may end the port's life.
                port->ReleaseMiniportWhenIdle();
                port->GetOuterUnknown()->Release();
            }
            return Finish(irp, STATUS_SUCCESS, 0);
        }
        case IRP_MJ_DEVICE_CONTROL: {
            CKsObject* object = ObjectOf(file);
            if (!object)
                return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
            return DeviceControl(irp, object);
        }
        default:
            return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

}  // namespace pcls
