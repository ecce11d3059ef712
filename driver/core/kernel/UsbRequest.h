// The single path for USB I/O: the device object implements it, the audio function, its units,
// controls and pipes reach the bus through it (asked from their USB owner before every use).
#pragma once

#include <wdm.h>
#include <portcls.h>
#include <usb.h>

DEFINE_GUIDSTRUCT_HX(IID_IUsbRequest, "4E0BFAF2-66CC-40AC-8203-C3C4D08CD4FF");
DEFINE_GUIDSTRUCT_HX(IID_IUsbAudioFamily, "B00C6788-253F-4638-9460-336A8BE6EE9A");

struct IUsbRequest : public IUnknown {
    // 3: the stored configuration descriptor (owned by the device object), or null.
    virtual PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() = 0;
    // 4: the handle of the selected configuration.
    virtual USBD_CONFIGURATION_HANDLE GetConfigurationHandle() = 0;
    // 5: the number of the audio-control interface.
    virtual UCHAR GetControlInterfaceNumber() = 0;
    // 6: records whether the device is still present.
    virtual NTSTATUS SetDevicePresent(BOOLEAN Present) = 0;
    // 7: passes an IRP to the lower device object.
    virtual NTSTATUS PassIrpDown(PIRP Irp) = 0;
    // 8: submits a URB synchronously and answers its status.
    virtual NTSTATUS SubmitUrb(PURB Urb) = 0;
    // 9: the bus's current frame number, 0 when the query fails.
    virtual NTSTATUS GetCurrentFrame(PULONG FrameNumber) = 0;
    // 10, 11: IRPs sized for the lower stack.
    virtual PIRP AllocateIrp() = 0;
    virtual NTSTATUS FreeIrp(PIRP Irp) = 0;
    // 12
    virtual BOOLEAN IsHighSpeed() = 0;
    // 13: checks the port and recovers it where it can; TRUE when the device is gone.
    virtual BOOLEAN CheckPort() = 0;
    // 14: cycles the port (once per device object); TRUE.
    virtual BOOLEAN CyclePort() = 0;
    // 15
    virtual PDEVICE_OBJECT GetLowerDeviceObject() = 0;
    // 16, 17: the busy count that keeps the device from idling; answer the new count.
    virtual LONG BeginBusy() = 0;
    virtual LONG EndBusy() = 0;
    // 18: chooses the device family and creates its audio function.
    virtual NTSTATUS CreateAudioFunction(PUNKNOWN* Function) = 0;
};
typedef IUsbRequest* PUSBREQUEST;
