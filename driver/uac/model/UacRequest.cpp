/*
 * Carries the control requests of the units to the device and holds the small helpers that list
 * controls and look units up. SendUacRequest asks the owner for IUsbRequest, wraps the request in
 * a URB, submits it and reports how much data moved. ReadUacExact builds on it for replies of a
 * fixed size. Nothing is kept between calls: interface, URB and scratch buffer are given back
 * before each returns.
 */
#include "driver/uac/model/UacRequest.h"

#include <usb.h>

#include "driver/core/kernel/UsbRequest.h"
#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacUnit.h"

namespace uac_request_detail {

constexpr ULONG kUrbTag = HX_TAG("UA10");
constexpr ULONG kExactTag = HX_TAG("UA10");
constexpr ULONG kMaxExactBytes = 0xFFFF;

}  // namespace uac_request_detail

NTSTATUS SendUacRequest(IUsbAudioAdapter* Owner, const SUacRequest& Request, PVOID Buffer,
                        ULONG Length, PULONG Transferred) {
    if (Transferred)
        *Transferred = 0;
    // The length field of a USB control request has 16 bits, hence the upper limit. A request
    // without data may pass a null Buffer.
    if (!Owner || (Length != 0 && !Buffer) || Length > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    IUsbRequest* usb = nullptr;
    if (!NT_SUCCESS(Owner->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&usb))) || !usb)
        return STATUS_INVALID_DEVICE_STATE;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(
        NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), uac_request_detail::kUrbTag));
    if (!urb) {
        usb->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    const USHORT function =
        Request.Vendor ? URB_FUNCTION_VENDOR_INTERFACE : URB_FUNCTION_CLASS_INTERFACE;
    // With the short-transfer flag a reply below Length still succeeds, so a caller that needs
    // every byte must look at Transferred or use ReadUacExact.
    const ULONG flags = Request.In ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0;
    // Entity 5 on interface 1 gives 0x0501.
    const USHORT index = USHORT(USHORT(Request.EntityId) << 8 | usb->GetControlInterfaceNumber());
    UsbBuildVendorRequest(urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                          Request.Request, Request.Value, index, Length ? Buffer : nullptr, nullptr,
                          Length, nullptr);
    const NTSTATUS status = usb->SubmitUrb(urb);
    if (NT_SUCCESS(status) && Transferred) {
        // After completion the URB's length field holds the bytes moved. The cap keeps callers
        // from reading past their buffer.
        const ULONG moved = urb->UrbControlVendorClassRequest.TransferBufferLength;
        *Transferred = moved < Length ? moved : Length;
    }
    ExFreePoolWithTag(urb, uac_request_detail::kUrbTag);
    usb->Release();
    return status;
}

NTSTATUS ReadUacExact(IUsbAudioAdapter* Owner, const SUacRequest& Request, PVOID Buffer,
                      ULONG Length) {
    if (!Buffer || Length == 0 || Length > uac_request_detail::kMaxExactBytes)
        return STATUS_INVALID_PARAMETER;
    // The device writes into scratch, so a failed or short reply never reaches Buffer. GetSwitch
    // and GetLevel rely on this.
    auto* scratch = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPool, Length, uac_request_detail::kExactTag));
    if (!scratch)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(scratch, Length);
    ULONG moved = 0;
    NTSTATUS status = SendUacRequest(Owner, Request, scratch, Length, &moved);
    if (NT_SUCCESS(status) && moved != Length)
        status = STATUS_DEVICE_DATA_ERROR;
    if (NT_SUCCESS(status))
        RtlCopyMemory(Buffer, scratch, Length);
    ExFreePoolWithTag(scratch, uac_request_detail::kExactTag);
    return status;
}

NTSTATUS AddUnitControl(CAudioHal* Function, CUacUnit* Unit, IUacEntity* Control) {
    if (!Function || !Unit || !Control)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = Function->AddTerminal(Control);
    if (NT_SUCCESS(status))
        status = Unit->AddControl(Control);
    return status;
}

CUacUnit* FindHostUnit(IUacFunctionHost* Function, ULONG Id) {
    PUACENTITY entity = nullptr;
    if (!Function || !NT_SUCCESS(Function->FindUnit(Id, &entity)) || !entity)
        return nullptr;
    // The cast is unchecked and holds only while the list contains nothing but CUacUnit objects.
    // The caller gets no reference to release.
    return static_cast<CUacUnit*>(entity);
}

CUacUnit* HostUnitAt(IUacFunctionHost* Function, ULONG Index) {
    PUACENTITY entity = Function ? Function->GetUnitAt(Index) : nullptr;
    return entity ? static_cast<CUacUnit*>(entity) : nullptr;
}
