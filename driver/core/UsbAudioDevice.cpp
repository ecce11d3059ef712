/*
 * Brings up a USB audio device and then hands the adapter's calls on to a family object chosen for
 * it. DeviceStart reads the descriptors, selects the configuration, queries the bus interface, and
 * creates and initializes the family; each step needs what the earlier ones stored. Synchronous
 * URBs go through SubmitUrb, which, like CheckPort, clears m_bDevicePresent once the device is
 * found gone, and later URBs are then refused at once. The family is aggregated into this object,
 * so its interfaces are cached without references and are valid only while m_pFamily is held.
 */
#include "driver/core/UsbAudioDevice.h"

#include <ks.h>
#include <usbioctl.h>

#include "driver/core/DescriptorReplies.h"
#include "driver/core/config/DeviceIdentity.h"
#include "driver/core/DeviceNames.h"
#include "driver/core/config/FeatureRecord.h"
#include "driver/core/config/IniImport.h"
#include "driver/core/config/SupportRuleText.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UsbDeviceRequests.h"

namespace usb_audio_device_detail {

constexpr UCHAR kAudioClass = 1;
constexpr UCHAR kControlSubclass = 1;

// One pointer for all devices. When set, it replaces AudioFunctionFactory for whichever family is
// chosen, but a family must still have been recognized first.
PFNCREATEAUDIOFUNCTION g_pfnFamilyFactory = nullptr;

// Returning STATUS_MORE_PROCESSING_REQUIRED leaves the IRP with its sender, which still reads
// IoStatus from it and then frees it.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID Context) {
    KeSetEvent(static_cast<PKEVENT>(Context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The address of this record is the handle given to the registrant, so it must not move while it
// is registered.
struct SDeviceEventRegistration {
    PFNDEVICEEVENT Handler;
    PVOID Context;
};

}  // namespace usb_audio_device_detail

void CUsbAudioDevice::SetAudioFunctionFactory(PFNCREATEAUDIOFUNCTION Factory) {
    usb_audio_device_detail::g_pfnFamilyFactory = Factory;
}

NTSTATUS CUsbAudioDevice::Create(CUsbAudioDevice** Device) {
    if (!Device)
        return STATUS_INVALID_PARAMETER;
    *Device = nullptr;
    auto* device = new (NonPagedPool, kTag) CUsbAudioDevice();
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    // This is the reference that the caller receives and has to release.
    device->NonDelegatingAddRef();
    *Device = device;
    return STATUS_SUCCESS;
}

CUsbAudioDevice::CUsbAudioDevice() : CAudioHal(nullptr) {
    m_AsioClients.Reset();
    m_DeviceEvents.Reset();
    KeInitializeSpinLock(&m_AsioSpinLock);
    KeInitializeSpinLock(&m_DeviceEventLock);
    // The request for a finer system timer stays in force until it is withdrawn; the flag makes
    // the destructor withdraw it exactly once.
    ExSetTimerResolution(kTimerResolution, TRUE);
    m_bTimerResolutionHeld = TRUE;
    InitIdleMachine();
}

CUsbAudioDevice::~CUsbAudioDevice() {
    StopIdleMachine();
    CancelPendingStop(nullptr);
    ReleaseRings();
    PVOID data = nullptr;
    while (m_AsioClients.RemoveHead(&data))
        SafeFreePool(data);
    while (m_DeviceEvents.RemoveHead(&data))
        SafeFreePool(data);
    // The members are cleared before the release, so a call that comes back into this object while
    // the family goes finds no family and gets the failure answer. Only m_pFamily carries a
    // reference; the other three pointers need no release.
    if (m_pFamily) {
        PUNKNOWN family = m_pFamily;
        m_pFamily = nullptr;
        m_pFamilyAdapter = nullptr;
        m_pFamilyPower = nullptr;
        m_pFamilyInterface = nullptr;
        family->Release();
    }
    FreeConfiguration();
    SafeFreePool(m_pAsioStreams);
    m_pAsioStreams = nullptr;
    m_ConfigurationHandle = nullptr;
    if (m_bTimerResolutionHeld)
        ExSetTimerResolution(0, FALSE);
}

// Counts and pointers are reset along with the memory, so a second call finds nothing to free.
// Both blocks were allocated with kDescriptorTag and must be freed with it.
void CUsbAudioDevice::FreeConfiguration() {
    if (m_ppInterfaces) {
        for (ULONG i = 0; i < m_InterfaceCount; ++i)
            SafeFreePool(m_ppInterfaces[i]);
        ExFreePoolWithTag(m_ppInterfaces, kDescriptorTag);
        m_ppInterfaces = nullptr;
    }
    m_InterfaceCount = 0;
    if (m_pConfiguration) {
        ExFreePoolWithTag(m_pConfiguration, kDescriptorTag);
        m_pConfiguration = nullptr;
    }
}

NTSTATUS CUsbAudioDevice::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The object has several interface bases, each with its own IUnknown, so IUnknown is answered
    // through one fixed base to give callers a stable identity. IID_IUsbAudioFamily is answered
    // only once a family that offers it exists.
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IUsbAudioAdapter)) {
        *Object = static_cast<IUsbAudioAdapter*>(this);
    } else if (IsEqualGUID(Interface, IID_IAdapterPowerManagement)) {
        *Object = static_cast<IAdapterPowerManagement*>(this);
    } else if (IsEqualGUID(Interface, IID_IUsbRequest)) {
        *Object = static_cast<IUsbRequest*>(this);
    } else if (IsEqualGUID(Interface, IID_IAsioPrivate)) {
        *Object = static_cast<IAsioPrivate*>(this);
    } else if (IsEqualGUID(Interface, IID_IUsbAudioFamily) && m_pFamilyInterface) {
        *Object = m_pFamilyInterface;
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // The cast from PVOID works because each branch stored an interface pointer, and an
    // interface's method table begins with the IUnknown methods.
    static_cast<IUnknown*>(*Object)->AddRef();
    return STATUS_SUCCESS;
}

// --- IUsbRequest -----------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::SetDevicePresent(BOOLEAN Present) {
    m_bDevicePresent = Present;
    return STATUS_SUCCESS;
}

// When the arguments are refused, the IRP goes nowhere and its completion routine does not run. A
// caller must therefore not wait for completion after STATUS_INVALID_PARAMETER from here.
NTSTATUS CUsbAudioDevice::PassIrpDown(PIRP Irp) {
    if (!Irp || !m_pLowerDeviceObject)
        return STATUS_INVALID_PARAMETER;
    return IofCallDriver(m_pLowerDeviceObject, Irp);
}

PIRP CUsbAudioDevice::AllocateIrp() {
    // The stack size is set at the top of DeviceStart, before the first request. The caller owns
    // the IRP and gives it back through FreeIrp or IoFreeIrp.
    return IoAllocateIrp(m_IrpStackSize, FALSE);
}

NTSTATUS CUsbAudioDevice::FreeIrp(PIRP Irp) {
    if (Irp)
        IoFreeIrp(Irp);
    return STATUS_SUCCESS;
}

// Sends one URB and blocks until it is finished, so it must be called at PASSIVE_LEVEL. The result
// is the IRP's status; the URB stays with the caller, who reads any transfer results from it.
NTSTATUS CUsbAudioDevice::SubmitUrb(PURB Urb) {
    if (!m_bDevicePresent)
        return STATUS_UNSUCCESSFUL;
    if (!Urb || !m_pLowerDeviceObject)
        return STATUS_INVALID_PARAMETER;
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = Urb;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, usb_audio_device_detail::SignalCompletion, &done, TRUE, TRUE, TRUE);
    // Both counters go up before the send and come down after the IRP is freed. A return added in
    // between would leave them raised for good.
    InterlockedIncrement(&m_lRequestsInFlight);
    InterlockedIncrement(&m_lActivityCount);
    NTSTATUS status = PassIrpDown(irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kUrbTimeout;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) ==
            STATUS_TIMEOUT) {
            // After a timeout the lower driver still holds the IRP, and the completion routine
            // will still set the event on this stack. The second wait therefore has no limit:
            // returning earlier would leave both in use.
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
    }
    // Read from the IRP for immediate and pending completion alike; the value from PassIrpDown may
    // be just STATUS_PENDING.
    status = irp->IoStatus.Status;
    if (status == STATUS_DEVICE_NOT_CONNECTED)
        m_bDevicePresent = FALSE;
    IoFreeIrp(irp);
    InterlockedDecrement(&m_lActivityCount);
    InterlockedDecrement(&m_lRequestsInFlight);
    return status;
}

// Needs the bus interface that QueryBusInterface fills in. Each failure with a valid pointer
// leaves the frame number at 0, so callers have to look at the status to tell it from a real frame
// 0.
NTSTATUS CUsbAudioDevice::GetCurrentFrame(PULONG FrameNumber) {
    if (!FrameNumber)
        return STATUS_INVALID_PARAMETER;
    *FrameNumber = 0;
    if (!m_BusInterface.BusContext || !m_BusInterface.QueryBusTime)
        return STATUS_UNSUCCESSFUL;
    ULONG frame = 0;
    NTSTATUS status = m_BusInterface.QueryBusTime(m_BusInterface.BusContext, &frame);
    if (NT_SUCCESS(status))
        *FrameNumber = frame;
    return status;
}

// Built separates "no request could be made" from "the request was answered with an error", which
// CheckPort treats differently. The IRP comes from IoBuildDeviceIoControlRequest, so the I/O
// manager frees it and it must not be freed or touched after the send.
NTSTATUS CUsbAudioDevice::SendPortRequest(ULONG IoControlCode, PVOID Argument, bool* Built) {
    *Built = false;
    if (!m_pLowerDeviceObject)
        return STATUS_UNSUCCESSFUL;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus = {};
    PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, m_pLowerDeviceObject, nullptr, 0,
                                             nullptr, 0, TRUE, &done, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Built = true;
    // An internal USB request takes its argument from the stack location, not from the buffers, so
    // it is put there by hand. For the port status it is the address that receives the flags.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Argument;
    NTSTATUS status = IofCallDriver(m_pLowerDeviceObject, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        // The final status of a pending request arrives in ioStatus; the value returned by the
        // call was only STATUS_PENDING.
        status = ioStatus.Status;
    }
    return status;
}

// Returns TRUE when the device is gone. A port that answers decides by its connected bit.
// STATUS_NO_SUCH_DEVICE gets one retry after a delay: a second failure cycles the port, while a
// connected port is reset and the family is taken through D3 and D0. Any other failure counts as
// gone.
BOOLEAN CUsbAudioDevice::CheckPort() {
    if (!m_bDevicePresent)
        return TRUE;
    m_RecoveryLock.Lock();
    ULONG portStatus = 0;
    bool built = false;
    NTSTATUS status = SendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus, &built);
    if (built && NT_SUCCESS(status)) {
        if ((portStatus & USBD_PORT_CONNECTED) == 0)
            m_bDevicePresent = FALSE;
    } else if (built && status == STATUS_NO_SUCH_DEVICE) {
        LARGE_INTEGER delay;
        delay.QuadPart = kPortRetryDelay;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        // Cleared again so that flags from the first request cannot be mistaken for the second
        // answer.
        portStatus = 0;
        status = SendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus, &built);
        if (!built || !NT_SUCCESS(status)) {
            CyclePort();
        } else if (portStatus & USBD_PORT_CONNECTED) {
            // Only a request that could not be built counts as a lost device here; the status of
            // the reset itself is not looked at.
            SendPortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, &built);
            if (!built) {
                m_bDevicePresent = FALSE;
            } else if (m_pFamilyPower) {
                // The reset lost the device's state: the family restores it through D0.
                POWER_STATE state;
                state.DeviceState = PowerDeviceD3;
                m_pFamilyPower->PowerChangeState(state);
                state.DeviceState = PowerDeviceD0;
                m_pFamilyPower->PowerChangeState(state);
            }
        } else {
            m_bDevicePresent = FALSE;
        }
    } else {
        m_bDevicePresent = FALSE;
    }
    // Taken while the lock is still held, so the answer belongs to this check and not to a later
    // one.
    const BOOLEAN gone = !m_bDevicePresent;
    m_RecoveryLock.Unlock();
    return gone;
}

BOOLEAN CUsbAudioDevice::CyclePort() {
    // The exchange lets only the first caller cycle the port, even if two arrive together. Later
    // callers just get the present state, and the first marks the device absent whatever the
    // request returned.
    if (InterlockedExchange(&m_lCycleDone, 1) != 0)
        return !m_bDevicePresent;
    bool built = false;
    SendPortRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr, &built);
    m_bDevicePresent = FALSE;
    return TRUE;
}

NTSTATUS CUsbAudioDevice::CreateAudioFunction(PUNKNOWN* Function) {
    if (Function)
        *Function = nullptr;
    // One device carries one family; a second call is refused before anything is changed.
    if (m_pFamily)
        return STATUS_INVALID_DEVICE_STATE;
    if (!m_pConfiguration)
        return STATUS_UNSUCCESSFUL;
    // The value -1 matches anything, so this finds the first interface of class 1 and subclass 1
    // whatever its number, alternate setting or protocol. Its protocol then helps to choose the
    // family.
    PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(
        m_pConfiguration, m_pConfiguration, -1, -1, usb_audio_device_detail::kAudioClass,
        usb_audio_device_detail::kControlSubclass, -1);
    if (!control)
        return STATUS_UNSUCCESSFUL;
    m_ControlInterfaceNumber = control->bInterfaceNumber;
    const UCHAR protocol = control->bInterfaceProtocol;
    char text[kModelTextCapacity] = {};
    ULONG length = 0;
    // Starts as a failure so that, when the protocol needs no product string, the chooser gets a
    // null text with length 0 and the device is not asked for one.
    NTSTATUS read = STATUS_UNSUCCESSFUL;
    if (FamilyNeedsProductString(protocol))
        read = ReadModelText(this, text, sizeof text, &length);
    const EDeviceFamily family =
        ChooseDeviceFamily(protocol, NT_SUCCESS(read) ? text : nullptr, length);
    if (family == FamilyNone)
        return STATUS_UNSUCCESSFUL;
    PFNCREATEAUDIOFUNCTION factory = usb_audio_device_detail::g_pfnFamilyFactory
                                         ? usb_audio_device_detail::g_pfnFamilyFactory
                                         : AudioFunctionFactory(family);
    if (!factory)
        return STATUS_UNSUCCESSFUL;
    PUNKNOWN unknown = nullptr;
    NTSTATUS status = factory(&unknown, static_cast<IUsbRequest*>(this), m_VendorId, m_ProductId);
    if (!NT_SUCCESS(status))
        return status;
    if (!unknown)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pFamily = unknown;
    // Each answer of the aggregated family referenced this object, its outer unknown; the
    // cached pointers hold none.
    status =
        unknown->QueryInterface(IID_IUsbAudioAdapter, reinterpret_cast<void**>(&m_pFamilyAdapter));
    if (NT_SUCCESS(status)) {
        // Keeping this reference would make the object hold itself alive. With one reference
        // before the query, the answer raises the count to 2 and this brings it back to 1, so the
        // last outside release can still destroy the object.
        Release();
        status = unknown->QueryInterface(IID_IAdapterPowerManagement,
                                         reinterpret_cast<void**>(&m_pFamilyPower));
        if (NT_SUCCESS(status))
            Release();
    }
    // Both interfaces are required. The members are cleared before the family is released, so
    // nothing points at it afterwards and the check for an existing family passes on another call.
    if (!NT_SUCCESS(status)) {
        m_pFamilyAdapter = nullptr;
        m_pFamilyPower = nullptr;
        m_pFamily = nullptr;
        unknown->Release();
        return status;
    }
    // This interface is optional: a family without it still starts, and queries for it on this
    // object then fail.
    if (NT_SUCCESS(unknown->QueryInterface(IID_IUsbAudioFamily,
                                           reinterpret_cast<void**>(&m_pFamilyInterface))))
        Release();
    else
        m_pFamilyInterface = nullptr;
    // No reference is added for the caller, so the pointer is borrowed and lasts only as long as
    // m_pFamily.
    if (Function)
        *Function = unknown;
    return STATUS_SUCCESS;
}

// --- Start-up --------------------------------------------------------------------------------

NTSTATUS CUsbAudioDevice::Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                               PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) {
    // Must come before anything that talks to the device, because SubmitUrb refuses requests while
    // this is FALSE.
    m_bDevicePresent = TRUE;
    // Only a lack of memory stops the start here; any other result of the import is passed over.
    if (ImportIniSettings(DeviceObject) == STATUS_INSUFFICIENT_RESOURCES)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = CAudioHal::Init(ResourceList, DeviceObject, LowerDeviceObject, Pdo);
    StartIdleMachine();
    // The idle timer is set only for a device that came up and may suspend, although the idle
    // machine itself is started in either case.
    if (NT_SUCCESS(status) && m_bSuspendEnabled)
        SetIdleTimer();
    return status;
}

// Reads three replies: the device descriptor for the ids and string indexes, the configuration
// header for the total length, and then the whole configuration. Each reply is checked against the
// number of bytes received before it is used, since a device may send fewer than asked.
NTSTATUS CUsbAudioDevice::ReadDescriptors() {
    auto* device = static_cast<PUCHAR>(
        AllocateZeroedPool(kDeviceDescriptorLength, NonPagedPool, kDescriptorTag));
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG received = 0;
    NTSTATUS status = GetDeviceDescriptorBytes(this, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, device,
                                               kDeviceDescriptorLength, kDescriptorTag, &received);
    if (NT_SUCCESS(status))
        status = CheckDeviceDescriptorReply(device, received);
    if (NT_SUCCESS(status)) {
        const auto* d = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(device);
        m_VendorId = d->idVendor;
        m_ProductId = d->idProduct;
        m_ManufacturerIndex = d->iManufacturer;
        m_ProductIndex = d->iProduct;
    }
    ExFreePoolWithTag(device, kDescriptorTag);
    if (!NT_SUCCESS(status))
        return status;

    auto* header = static_cast<PUCHAR>(
        AllocateZeroedPool(kConfigurationHeaderLength, NonPagedPool, kDescriptorTag));
    if (!header)
        return STATUS_INSUFFICIENT_RESOURCES;
    USHORT total = 0;
    // The header is fetched first because only it tells how long the configuration is. If it gives
    // 300, the next step allocates and requests 300 bytes.
    status = GetDeviceDescriptorBytes(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, header,
                                      kConfigurationHeaderLength, kDescriptorTag, &received);
    if (NT_SUCCESS(status))
        status = CheckConfigurationHeaderReply(header, received, &total);
    ExFreePoolWithTag(header, kDescriptorTag);
    if (!NT_SUCCESS(status))
        return status;

    auto* configuration =
        static_cast<PUCHAR>(AllocateZeroedPool(total, NonPagedPool, kDescriptorTag));
    if (!configuration)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = GetDeviceDescriptorBytes(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configuration,
                                      total, kDescriptorTag, &received);
    if (NT_SUCCESS(status))
        status = CheckConfigurationReply(configuration, received, total);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(configuration, kDescriptorTag);
        return status;
    }
    // Stored only after the whole reply has passed its check. From here the object owns the
    // buffer, and FreeConfiguration releases it.
    m_pConfiguration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::SelectConfiguration() {
    if (!m_pConfiguration)
        return STATUS_UNSUCCESSFUL;
    const ULONG wanted = m_pConfiguration->bNumInterfaces;
    // One entry more than needed, left zeroed: USBD_CreateConfigurationRequestEx stops at the
    // entry whose InterfaceDescriptor is null. For 3 interfaces there are 4 entries, and the last
    // one ends the list.
    auto* interfaces = static_cast<PUSB_INTERFACE_DESCRIPTOR*>(AllocateZeroedPool(
        (wanted + 1) * sizeof(PUSB_INTERFACE_DESCRIPTOR), NonPagedPool, kDescriptorTag));
    auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(AllocateZeroedPool(
        (wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), NonPagedPool, kDescriptorTag));
    NTSTATUS status = interfaces && list ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    ULONG count = 0;
    if (NT_SUCCESS(status))
        status = CollectConfigurationInterfaces(m_pConfiguration, interfaces, wanted, &count);
    PURB urb = nullptr;
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < count; ++i)
            list[i].InterfaceDescriptor = interfaces[i];
        // This also fills in list[i].Interface with pointers into the new URB, so the list entries
        // are good only until the URB is freed.
        urb = USBD_CreateConfigurationRequestEx(m_pConfiguration, list);
        if (!urb)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status) && count > 0 && list[0].Interface) {
        PUSBD_INTERFACE_INFORMATION first = list[0].Interface;
        for (ULONG p = 0; p < first->NumberOfPipes; ++p) {
            first->Pipes[p].MaximumTransferSize = 0xFFFFFFFFu;
            first->Pipes[p].PipeFlags = 0;
            first->Pipes[p].PipeHandle = nullptr;
        }
    }
    if (NT_SUCCESS(status))
        status = SubmitUrb(urb);
    if (NT_SUCCESS(status) && count > 0) {
        m_ppInterfaces = static_cast<PUSBD_INTERFACE_INFORMATION*>(AllocateZeroedPool(
            count * sizeof(PUSBD_INTERFACE_INFORMATION), NonPagedPool, kDescriptorTag));
        if (!m_ppInterfaces)
            status = STATUS_INSUFFICIENT_RESOURCES;
        // The lower driver has written the pipe handles into the URB, which is freed below, so
        // each interface gets a copy of its own. Length covers the variable number of pipes; a
        // zero length or missing entry is treated like a failed allocation.
        for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
            PUSBD_INTERFACE_INFORMATION source = list[i].Interface;
            const ULONG bytes = source ? source->Length : 0;
            auto* copy = bytes ? static_cast<PUSBD_INTERFACE_INFORMATION>(
                                     AllocateZeroedPool(bytes, NonPagedPool, kDescriptorTag))
                               : nullptr;
            if (!copy) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            RtlCopyMemory(copy, source, bytes);
            m_ppInterfaces[i] = copy;
            // Raised only after the copy is stored, so the clean-up frees exactly the copies made.
            // If the third copy fails, the count is 2 and entries 0 and 1 are freed.
            m_InterfaceCount = i + 1;
        }
        if (!NT_SUCCESS(status) && m_ppInterfaces) {
            for (ULONG i = 0; i < m_InterfaceCount; ++i)
                SafeFreePool(m_ppInterfaces[i]);
            ExFreePoolWithTag(m_ppInterfaces, kDescriptorTag);
            m_ppInterfaces = nullptr;
            m_InterfaceCount = 0;
        }
    }
    // The handle lies inside the URB and has to be read before the URB is freed.
    if (NT_SUCCESS(status))
        m_ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    if (urb)
        ExFreePool(urb);
    SafeFreePool(list);
    SafeFreePool(interfaces);
    return status;
}

NTSTATUS CUsbAudioDevice::QueryBusInterface() {
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request must start out as not supported: a driver that does not know it passes it on
    // unchanged, and this value then comes back as the result.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, usb_audio_device_detail::SignalCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = PassIrpDown(irp);
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // Success without a bus context is of no use, because the bus calls need it. IsDeviceHighSpeed
    // is optional; without it the device is taken as not high speed.
    if (NT_SUCCESS(status) && m_BusInterface.BusContext) {
        m_bHighSpeed = m_BusInterface.IsDeviceHighSpeed
                           ? m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext)
                           : FALSE;
        return STATUS_SUCCESS;
    }
    // GetCurrentFrame tests this pointer, so clearing it keeps a half-filled interface from being
    // called.
    m_BusInterface.BusContext = nullptr;
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CUsbAudioDevice::DeviceStart() {
    // Must be set first, as the steps below allocate IRPs of this size. A device object with a
    // stack size of 5 gives 6; without a device object it is 2.
    m_IrpStackSize = CCHAR(m_pDeviceObject ? m_pDeviceObject->StackSize + 1 : 2);
    // The count is taken before the work and compared after a failure: if it has grown, a reason
    // was already reported and no second one is added.
    const unsigned long reported = Uac::RefusalsReported();
    NTSTATUS status = ReadDescriptors();
    if (NT_SUCCESS(status))
        status = SelectConfiguration();
    if (NT_SUCCESS(status))
        status = QueryBusInterface();
    if (NT_SUCCESS(status))
        status = CreateAudioFunction(nullptr);
    if (NT_SUCCESS(status))
        status = m_pFamilyAdapter->Init(nullptr, m_pDeviceObject, m_pLowerDeviceObject,
                                        m_pPhysicalDeviceObject);
    // Every start that stops says where: the family's walks name their rule, and what stopped
    // before them (the descriptors, the family's creation) names the control interface.
    if (!NT_SUCCESS(status) && Uac::RefusalsReported() == reported)
        Uac::ReportRefusal(Uac::InterfaceVerdict(Uac::ESupportRule::StartStopped,
                                                 m_ControlInterfaceNumber, ULONG(status)));
    if (!NT_SUCCESS(status))
        return status;
    WriteDeviceNames(this, m_pFamilyAdapter, m_pPhysicalDeviceObject, m_VendorId, m_ProductId,
                     m_ManufacturerIndex, m_ProductIndex);
    const ULONG streams = m_pFamilyAdapter->GetStreamCount();
    // At least one record is allocated, so a device without streams does not ask for zero bytes.
    // m_AsioSlotCount still keeps the true number, 0 in that case.
    m_pAsioStreams =
        AllocateZeroedPool((streams ? streams : 1) * kAsioStateBytes, NonPagedPool, kDescriptorTag);
    if (!m_pAsioStreams)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_AsioSlotCount = streams;
    bool asio = false;
    // Stops at the first stream that carries the flag, since one is enough for the whole device. A
    // stream whose information cannot be read counts as not having it.
    for (ULONG i = 0; i < streams && !asio; ++i) {
        UCHAR record[kFeatureRecordSize] = {};
        asio = NT_SUCCESS(m_pFamilyAdapter->GetStreamInformation(i, record)) &&
               FeatureRecordHasAsioFlag(record);
    }
    ReadAsioDefaults(m_pDeviceObject, m_VendorId, m_ProductId, asio, &m_Asio);
    return STATUS_SUCCESS;
}

// --- IUsbAudioAdapter: to the family ----------------------------------------------------------

NTSTATUS CUsbAudioDevice::GetStreamInformation(ULONG Index, PVOID Record32) {
    return m_pFamilyAdapter ? m_pFamilyAdapter->GetStreamInformation(Index, Record32)
                            : STATUS_UNSUCCESSFUL;
}

// Answered here from the stored vendor and product ids, so unlike the calls around it this one
// needs no family.
NTSTATUS CUsbAudioDevice::GetComponentId(PVOID Record) {
    if (!Record)
        return STATUS_INVALID_PARAMETER;
    FillUsbAudioComponentId(m_VendorId, m_ProductId, static_cast<KSCOMPONENTID*>(Record));
    return STATUS_SUCCESS;
}

ULONG CUsbAudioDevice::GetStreamCount() {
    return m_pFamilyAdapter ? m_pFamilyAdapter->GetStreamCount() : 0;
}

// Without a family the output is set to null here, so a caller that ignores the status does not go
// on with a stale pointer. GetTerminal and RegisterCallback do the same.
NTSTATUS CUsbAudioDevice::GetStream(ULONG Index, IStreamEngine** Engine) {
    if (!m_pFamilyAdapter) {
        if (Engine)
            *Engine = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return m_pFamilyAdapter->GetStream(Index, Engine);
}

ULONG CUsbAudioDevice::GetTerminalCount() {
    return m_pFamilyAdapter ? m_pFamilyAdapter->GetTerminalCount() : 0;
}

NTSTATUS CUsbAudioDevice::GetTerminal(ULONG Index, PUNKNOWN* Terminal) {
    if (!m_pFamilyAdapter) {
        if (Terminal)
            *Terminal = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return m_pFamilyAdapter->GetTerminal(Index, Terminal);
}

NTSTATUS CUsbAudioDevice::Start() {
    return m_pFamilyAdapter ? m_pFamilyAdapter->Start() : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUsbAudioDevice::Stop() {
    // A stop kept for D0 is not completed by a device that goes.
    CancelPendingStop(nullptr);
    return m_pFamilyAdapter ? m_pFamilyAdapter->Stop() : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUsbAudioDevice::RegisterCallback(PCALLBACK_FUNCTION Function, PVOID Context,
                                           PVOID* Handle) {
    if (!m_pFamilyAdapter) {
        if (Handle)
            *Handle = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return m_pFamilyAdapter->RegisterCallback(Function, Context, Handle);
}

NTSTATUS CUsbAudioDevice::UnregisterCallback(PVOID Handle) {
    return m_pFamilyAdapter ? m_pFamilyAdapter->UnregisterCallback(Handle) : STATUS_UNSUCCESSFUL;
}

// Gives the "Settings" subkey under the device's driver key. On success the caller owns the
// returned key and must release it; on failure with a valid pointer it is null.
NTSTATUS CUsbAudioDevice::GetSettingsKey(PREGISTRYKEY* Key) {
    if (!Key)
        return STATUS_INVALID_PARAMETER;
    *Key = nullptr;
    PREGISTRYKEY driverKey = nullptr;
    NTSTATUS status = PcNewRegistryKey(&driverKey, nullptr, DriverRegistryKey, KEY_ALL_ACCESS,
                                       m_pDeviceObject, nullptr, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Settings");
    status = driverKey->NewSubKey(Key, nullptr, KEY_ALL_ACCESS, &name, 0, nullptr);
    // The parent key was needed only to reach the subkey, so it is released whether or not that
    // worked.
    driverKey->Release();
    if (!NT_SUCCESS(status))
        *Key = nullptr;
    return status;
}

// The record is allocated and filled in before the lock is taken, so a delivery running at the
// same time sees either nothing or a complete entry.
NTSTATUS CUsbAudioDevice::RegisterDeviceEvent(PFNDEVICEEVENT Handler, PVOID Context,
                                              PVOID* Handle) {
    if (!Handle)
        return STATUS_INVALID_PARAMETER;
    *Handle = nullptr;
    if (!Handler)
        return STATUS_INVALID_PARAMETER;
    auto* registration =
        static_cast<usb_audio_device_detail::SDeviceEventRegistration*>(AllocateZeroedPool(
            sizeof(usb_audio_device_detail::SDeviceEventRegistration), NonPagedPool, kEventTag));
    if (!registration)
        return STATUS_INSUFFICIENT_RESOURCES;
    registration->Handler = Handler;
    registration->Context = Context;
    KIRQL irql;
    KeAcquireSpinLock(&m_DeviceEventLock, &irql);
    // A null result means the list took no entry; the record then still belongs to this call and
    // is freed after the lock is released.
    const bool added = m_DeviceEvents.AddTail(registration) != nullptr;
    KeReleaseSpinLock(&m_DeviceEventLock, irql);
    if (!added) {
        ExFreePoolWithTag(registration, kEventTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Handle = registration;
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::DeliverDeviceEvent(PVOID EventRecord) {
    if (!EventRecord)
        return STATUS_INVALID_PARAMETER;
    // The handlers are copied first, so that one of them may register or unregister.
    usb_audio_device_detail::SDeviceEventRegistration handlers[kMaxDeviceEventHandlers];
    // At most kMaxDeviceEventHandlers entries are copied, from the head of the list on, which is
    // the order of registration. A copied handler is called even if it is unregistered meanwhile,
    // so its Context must stay valid until the delivery has ended.
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&m_DeviceEventLock, &irql);
    for (CKernelList::Node* node = m_DeviceEvents.GetHeadPosition();
         node && count < kMaxDeviceEventHandlers; node = node->pNext)
        handlers[count++] =
            *static_cast<usb_audio_device_detail::SDeviceEventRegistration*>(node->pData);
    KeReleaseSpinLock(&m_DeviceEventLock, irql);
    // Called outside the spin lock: a handler that registers or unregisters takes the same lock
    // and would otherwise deadlock.
    for (ULONG i = 0; i < count; ++i)
        handlers[i].Handler(handlers[i].Context, EventRecord);
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioDevice::UnregisterDeviceEvent(PVOID Handle) {
    if (!Handle)
        return STATUS_INVALID_PARAMETER;
    CKernelList::Node* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&m_DeviceEventLock, &irql);
    for (CKernelList::Node* node = m_DeviceEvents.GetHeadPosition(); node; node = node->pNext) {
        // The handle is only compared as an address and not read, so an unknown handle, or one
        // already unregistered and not in use again, is answered with STATUS_INVALID_PARAMETER.
        if (node->pData == Handle) {
            found = node;
            break;
        }
    }
    if (found)
        m_DeviceEvents.RemoveAt(found);
    KeReleaseSpinLock(&m_DeviceEventLock, irql);
    if (!found)
        return STATUS_INVALID_PARAMETER;
    // Freed only after the entry has left the list under the lock, so no walk over the list can
    // still reach the record.
    ExFreePoolWithTag(Handle, kEventTag);
    return STATUS_SUCCESS;
}
