/*
 * Routes the driver's PnP, create, close and device-control requests and builds and takes down the
 * audio device behind them. DriverEntry lets PortCls set up the driver object and then puts four
 * dispatch routines of its own in place; what these do not handle themselves goes on to
 * PcDispatchIrp. AddDevice fills the device extension, and StartDevice creates the adapter,
 * installs the topology, registers the streams and stores the adapter in the extension as its last
 * step. DispatchPnp undoes this at removal. The miniport factories and the reference strings are
 * globals shared by the driver's devices, so the factories have to be set before StartDevice runs.
 */
#include "driver/core/DriverEntry.h"

#include <ntstrsafe.h>

#include "driver/core/DeviceExtension.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/config/StreamTypeNames.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/stream/StreamEngine.h"

namespace driver_entry_detail {

constexpr ULONG kNameTag = HX_TAG("Temp");
// Size of the name buffer in characters. RegisterStreams gives the formatter one less, 50, so a
// name has at most 49 characters and its terminator.
constexpr ULONG kNameCharacters = 51;

PFNCREATEINSTANCE g_pfnTopologyFactory = nullptr;
PFNCREATEWAVEMINIPORT g_pfnWaveFactory = nullptr;

UNICODE_STRING g_AsioReference;
// The reference string with a leading backslash, the form in which it appears as the file name of
// an open made through the interface link.
UNICODE_STRING g_AsioFileName;
UNICODE_STRING g_EnumReference;

// Tells an ASIO handle from a PortCls one by its file name, without regard to case. A request
// without a file object, or one that comes before DriverEntry has set the name, counts as not
// ASIO.
bool IsAsioOpen(PIRP Irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
    return file && g_AsioFileName.Buffer &&
           RtlCompareUnicodeString(&file->FileName, &g_AsioFileName, TRUE) == 0;
}

// Does nothing until StartDevice has stored the adapter in the extension, so requests that come
// earlier pass through untouched.
void WakeAdapter(PDEVICE_OBJECT DeviceObject) {
    SDeviceExtension* extension = GetDeviceExtension(DeviceObject);
    if (extension && extension->pAdapter)
        extension->pAdapter->Wake();
}

NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status) {
    Irp->IoStatus.Status = Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

// The open or close of the ASIO interface through the adapter's IAsioPrivate.
NTSTATUS DispatchAsioOpenClose(PDEVICE_OBJECT DeviceObject, PIRP Irp, bool open) {
    SDeviceExtension* extension = GetDeviceExtension(DeviceObject);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
    IAsioPrivate* asio = nullptr;
    NTSTATUS status =
        extension && extension->pAdapter
            ? extension->pAdapter->QueryInterface(IID_IAsioPrivate, reinterpret_cast<void**>(&asio))
            : STATUS_UNSUCCESSFUL;
    // The query gave a reference of its own, which is dropped right after the one call. No
    // adapter, no interface and a null pointer all end as STATUS_UNSUCCESSFUL.
    if (NT_SUCCESS(status) && asio) {
        status = open ? asio->Open(file) : asio->Close(file);
        asio->Release();
    } else {
        status = STATUS_UNSUCCESSFUL;
    }
    Irp->IoStatus.Status = NT_SUCCESS(status) ? status : STATUS_UNSUCCESSFUL;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
}

// The adapter is woken before the request is routed, so both the ASIO and the PortCls path find it
// awake. An ASIO open never reaches PortCls, and its close must not either; DispatchClose applies
// the same name test for that reason.
NTSTATUS DispatchCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    WakeAdapter(DeviceObject);
    if (IsAsioOpen(Irp))
        return DispatchAsioOpenClose(DeviceObject, Irp, true);
    return PcDispatchIrp(DeviceObject, Irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    WakeAdapter(DeviceObject);
    if (IsAsioOpen(Irp))
        return DispatchAsioOpenClose(DeviceObject, Irp, false);
    return PcDispatchIrp(DeviceObject, Irp);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    WakeAdapter(DeviceObject);
    if (IsAsioOpen(Irp)) {
        SDeviceExtension* extension = GetDeviceExtension(DeviceObject);
        IAsioPrivate* asio = nullptr;
        // A missing adapter or interface does not end the request here: DispatchAsioRequest is
        // called with null and has to deal with the IRP, since nothing in this branch completes
        // it.
        if (!extension || !extension->pAdapter ||
            !NT_SUCCESS(extension->pAdapter->QueryInterface(IID_IAsioPrivate,
                                                            reinterpret_cast<void**>(&asio))))
            asio = nullptr;
        const NTSTATUS status = DispatchAsioRequest(asio, Irp);
        if (asio)
            asio->Release();
        return status;
    }
    return PcDispatchIrp(DeviceObject, Irp);
}

// Stops the adapter and unregisters every stream engine's subdevice; the remove path reports
// the engine that could not be unregistered.
void StopAdapter(PDEVICE_OBJECT DeviceObject, PUSBAUDIOADAPTER Adapter, bool report) {
    PUNKNOWN unknown = nullptr;
    if (!NT_SUCCESS(Adapter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
        !unknown)
        return;
    // Stop comes before the engines are unregistered. Where it leads to CUsbAudioFunction::Stop,
    // it waits for the status thread to end, and that thread could otherwise register the
    // subdevices again while this loop takes them away.
    Adapter->Stop();
    const ULONG count = Adapter->GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        NTSTATUS status = Adapter->GetStream(i, &engine);
        if (NT_SUCCESS(status) && engine)
            status = engine->UnregisterSubdevice(DeviceObject, nullptr, unknown);
        else if (NT_SUCCESS(status))
            status = STATUS_UNSUCCESSFUL;
        // The first failure ends the loop, so the engines after it are not unregistered by this
        // call.
        if (!NT_SUCCESS(status)) {
            if (report)
                DbgPrint("Remove Miniport Failed StreamEngine ulIdx = %d\n", int(i));
            break;
        }
    }
    unknown->Release();
}

// At removal the streams stop reaching the device before its stack goes: a client operation
// still running on a stream finishes first, and the clients that close later find no device.
void DetachAdapterStreams(PUSBAUDIOADAPTER Adapter) {
    const ULONG count = Adapter->GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        // The engine pointer is not released, here or in the other loops over the streams: it is
        // treated as borrowed from the adapter.
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(Adapter->GetStream(i, &engine)) || !engine)
            continue;
        IStreamOwnerLink* link = nullptr;
        if (NT_SUCCESS(engine->QueryInterface(IID_IStreamOwnerLink,
                                              reinterpret_cast<void**>(&link))) &&
            link) {
            link->DetachOwner();
            link->Release();
        }
    }
}

// The flag makes a second call harmless. Surprise removal disables the interface first, and the
// remove request that follows comes through here again.
void DisableInterface(PUNICODE_STRING Link, BOOLEAN* Enabled) {
    if (*Enabled) {
        IoSetDeviceInterfaceState(Link, FALSE);
        *Enabled = FALSE;
    }
}

// Frees the link string that IoRegisterDeviceInterface allocated. It has to come after
// DisableInterface, which still needs the link.
void FreeInterfaceLink(PUNICODE_STRING Link, BOOLEAN* Registered) {
    if (*Registered) {
        RtlFreeUnicodeString(Link);
        *Registered = FALSE;
    }
}

// Handles removal and surprise removal itself, around the call to PortCls, and passes the other
// minor codes on after the wake. Without an extension there is nothing to undo, and PortCls gets
// the request directly.
NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
    SDeviceExtension* extension = GetDeviceExtension(DeviceObject);
    if (!extension)
        return PcDispatchIrp(DeviceObject, Irp);
    // A start request goes on without a wake; at the first start there is no adapter yet, because
    // StartDevice stores it only at its end.
    if (minor != IRP_MN_START_DEVICE)
        WakeAdapter(DeviceObject);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        // Both interfaces go first, so no new client can come in through them while the streams
        // are being stopped and detached.
        DisableInterface(&extension->AsioInterfaceLink, &extension->AsioInterfaceEnabled);
        FreeInterfaceLink(&extension->AsioInterfaceLink, &extension->AsioInterfaceRegistered);
        DisableInterface(&extension->EnumInterfaceLink, &extension->EnumInterfaceEnabled);
        FreeInterfaceLink(&extension->EnumInterfaceLink, &extension->EnumInterfaceRegistered);
        if (extension->pAdapter) {
            StopAdapter(DeviceObject, extension->pAdapter, true);
            DetachAdapterStreams(extension->pAdapter);
        }
        // PortCls deletes the device object: what the extension holds is taken first.
        PUSBAUDIOADAPTER adapter = extension->pAdapter;
        PDEVICE_OBJECT lower = extension->pLowerDeviceObject;
        NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
        // The two references, taken by AddDevice on the lower device and by StartDevice on the
        // adapter, are dropped only once PortCls has finished the removal. The adapter thus
        // outlives everything PortCls does during the call. If the call fails, both references are
        // kept.
        if (NT_SUCCESS(status)) {
            if (lower)
                ObDereferenceObject(lower);
            if (adapter)
                adapter->Release();
        }
        return status;
    }
    // Only stops and disables. The link strings, the adapter and the lower device's reference stay
    // for the remove request that comes later, which runs StopAdapter a second time, so the
    // adapter's Stop has to bear being called again.
    if (minor == IRP_MN_SURPRISE_REMOVAL) {
        if (extension->pAdapter)
            StopAdapter(DeviceObject, extension->pAdapter, false);
        NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
        DisableInterface(&extension->AsioInterfaceLink, &extension->AsioInterfaceEnabled);
        DisableInterface(&extension->EnumInterfaceLink, &extension->EnumInterfaceEnabled);
        return status;
    }
    return PcDispatchIrp(DeviceObject, Irp);
}

// Installs the topology subdevice: the port, its miniport from the factory and the registration
// under the miniport's subdevice name; gives back the port's unknown and the miniport.
NTSTATUS InstallTopology(PDEVICE_OBJECT DeviceObject, PIRP Irp, REFCLSID PortClassId,
                         PFNCREATEINSTANCE Factory, PUNKNOWN AdapterUnknown, PUNKNOWN* Port,
                         PUNKNOWN* Miniport) {
    *Port = nullptr;
    *Miniport = nullptr;
    // Used only to prove that the unknown belongs to a USB audio adapter; the reference is given
    // back at the end.
    PUSBAUDIOADAPTER adapter = nullptr;
    NTSTATUS status =
        AdapterUnknown->QueryInterface(IID_IUsbAudioAdapter, reinterpret_cast<void**>(&adapter));
    if (!NT_SUCCESS(status))
        return status;
    PPORT port = nullptr;
    PUNKNOWN miniport = nullptr;
    PMINIPORTSUBDEVICE subdevice = nullptr;
    // From here each step runs only if the ones before it succeeded, so the first failure falls
    // through to the common releases with its status intact.
    status = PcNewPort(&port, PortClassId);
    if (NT_SUCCESS(status))
        status = Factory(&miniport, PortClassId, nullptr, NonPagedPool);
    // A factory that reports success but gives no miniport is turned into a failure, as the next
    // steps use the pointer.
    if (NT_SUCCESS(status) && !miniport)
        status = STATUS_INSUFFICIENT_RESOURCES;
    // The port must be bound to its miniport before it is registered, because PortCls may use the
    // subdevice from then on.
    if (NT_SUCCESS(status))
        status = port->Init(DeviceObject, Irp, miniport, AdapterUnknown, nullptr);
    if (NT_SUCCESS(status))
        status =
            miniport->QueryInterface(IID_IMiniportSubdevice, reinterpret_cast<void**>(&subdevice));
    PWSTR name = nullptr;
    if (NT_SUCCESS(status))
        status = subdevice->GetSubdeviceName(&name);
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(DeviceObject, name, port);
    if (NT_SUCCESS(status))
        status = port->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(Port));
    if (NT_SUCCESS(status)) {
        *Miniport = miniport;
        // The miniport's reference now belongs to the caller, and clearing the local keeps the
        // release below from taking it back. The caller's reference to the port came from
        // QueryInterface, so the local one can still be released.
        miniport = nullptr;
    } else {
        *Port = nullptr;
    }
    if (subdevice)
        subdevice->Release();
    if (miniport)
        miniport->Release();
    if (port)
        port->Release();
    adapter->Release();
    return status;
}

// Creates a WaveCyclic port just to ask PortCls for its version; the port is never initialized.
// The version interface holds its own reference, so the port can go before GetVersion is called.
// With the limit of 11, a value of 10 fails and 11 passes.
NTSTATUS CheckPortClsVersion() {
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status))
        return status;
    PPORTCLSVERSION version = nullptr;
    status = port->QueryInterface(IID_IPortClsVersion, reinterpret_cast<void**>(&version));
    port->Release();
    if (!NT_SUCCESS(status) || !version)
        return STATUS_UNSUCCESSFUL;
    const DWORD value = version->GetVersion();
    version->Release();
    return value < kLowestPortClsVersion ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// Names, connects and registers every stream engine; Asio tells whether one serves ASIO.
NTSTATUS RegisterStreams(PDEVICE_OBJECT DeviceObject, PIRP Irp, SDeviceExtension* Extension,
                         PUSBAUDIOADAPTER Adapter, PWSTR Name, PUNKNOWN TopologyPort,
                         PUNKNOWN TopologyMiniport, bool* Asio) {
    *Asio = false;
    const ULONG count = Adapter->GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        NTSTATUS status = Adapter->GetStream(i, &engine);
        if (!NT_SUCCESS(status))
            return status;
        if (!engine)
            return STATUS_UNSUCCESSFUL;
        const ULONG direction = engine->GetDirection() ? 1 : 0;
        const ULONG type = engine->GetStreamType();
        // The name is looked up before the type is used as an index into the counters, so a type
        // without a name is refused first.
        const char* typeName = StreamTypeName(type);
        if (!typeName)
            return STATUS_INVALID_PARAMETER;
        UCHAR* counter = direction ? &Extension->CaptureNameCounters[type]
                                   : &Extension->RenderNameCounters[type];
        // Numbers run separately for each type and direction, from the zero AddDevice left. The
        // first capture stream of a type ends in "In00" and the second in "In01", while the first
        // render stream of that type ends in "Out00".
        const ULONG number = (*counter)++;
        // The format string is wide, so the narrow type name is widened character by character. At
        // most 23 characters are taken, and the zeroed array supplies the terminator.
        WCHAR wideType[24] = {};
        for (ULONG c = 0; typeName[c] && c + 1 < sizeof wideType / sizeof wideType[0]; ++c)
            wideType[c] = WCHAR(typeName[c]);
        // One buffer serves all the engines: it is overwritten for the next one and freed at the
        // end of StartDevice, so no engine may depend on the pointer after SetName.
        RtlZeroMemory(Name, kNameCharacters * sizeof(WCHAR));
        status = RtlStringCchPrintfW(Name, kNameCharacters - 1,
                                     direction ? u"%sIn%02d" : u"%sOut%02d", wideType, number);
        if (NT_SUCCESS(status))
            status = engine->SetName(Name);
        // The factory and the topology have to be in place before RegisterSubdevice. The topology
        // pointers are null when no topology factory was set.
        if (NT_SUCCESS(status) && g_pfnWaveFactory) {
            status = engine->SetMiniportFactory(g_pfnWaveFactory, CLSID_PortWaveCyclic);
            if (NT_SUCCESS(status))
                status = engine->SetTopology(TopologyPort, TopologyMiniport);
            if (NT_SUCCESS(status)) {
                PUNKNOWN adapterUnknown = Adapter;
                status = engine->RegisterSubdevice(DeviceObject, Irp, adapterUnknown);
            }
        }
        if (!NT_SUCCESS(status))
            return status;
        // One stream with the ASIO flag is enough; later streams without it do not clear the
        // result.
        UCHAR record[kFeatureRecordSize] = {};
        status = Adapter->GetStreamInformation(i, record);
        if (!NT_SUCCESS(status))
            return status;
        *Asio = *Asio || FeatureRecordHasAsioFlag(record);
    }
    return STATUS_SUCCESS;
}

}  // namespace driver_entry_detail

void SetMiniportFactories(PFNCREATEINSTANCE TopologyFactory, PFNCREATEWAVEMINIPORT WaveFactory) {
    driver_entry_detail::g_pfnTopologyFactory = TopologyFactory;
    driver_entry_detail::g_pfnWaveFactory = WaveFactory;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    namespace d = driver_entry_detail;
    if (!RtlIsNtDdiVersionAvailable(NTDDI_WINXP))
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = PcInitializeAdapterDriver(DriverObject, RegistryPath, AddDevice);
    if (NT_SUCCESS(status)) {
        // PcInitializeAdapterDriver fills the dispatch table itself, so these entries must be
        // written after it or they would be lost.
        DriverObject->MajorFunction[IRP_MJ_PNP] = d::DispatchPnp;
        DriverObject->MajorFunction[IRP_MJ_CREATE] = d::DispatchCreate;
        DriverObject->MajorFunction[IRP_MJ_CLOSE] = d::DispatchClose;
        DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = d::DispatchDeviceControl;
    }
    // RtlInitUnicodeString only points at the text. The literals live as long as the driver image,
    // so AddDevice and IsAsioOpen can use the strings after DriverEntry has returned.
    RtlInitUnicodeString(&d::g_AsioReference, u"QVASIOPrivateInterface");
    RtlInitUnicodeString(&d::g_AsioFileName, u"\\QVASIOPrivateInterface");
    RtlInitUnicodeString(&d::g_EnumReference, u"QVEnumPrivateInterface");
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    namespace d = driver_entry_detail;
    // The top of the stack before our device is attached is the device below it. Taken after
    // PcAddAdapterDevice, it would be our own. The reference is kept in the extension until
    // removal.
    PDEVICE_OBJECT lower = IoGetAttachedDeviceReference(PhysicalDeviceObject);
    NTSTATUS status = PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice,
                                         kMaxSubdevices, kDeviceExtensionSize);
    if (!NT_SUCCESS(status)) {
        if (lower)
            ObDereferenceObject(lower);
        return status;
    }
    // Now the top of the stack is the functional device PortCls has just attached. The reference
    // is only a by-product of the lookup and is dropped at once.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(PhysicalDeviceObject);
    if (fdo)
        ObDereferenceObject(fdo);
    SDeviceExtension* extension = GetDeviceExtension(fdo);
    if (!extension) {
        if (lower)
            ObDereferenceObject(lower);
        return STATUS_UNSUCCESSFUL;
    }
    // Leaves the adapter pointer null and the interface flags FALSE, the state in which the
    // dispatch routines know there is nothing to wake, stop or free.
    RtlZeroMemory(extension, sizeof *extension);
    extension->pFunctionalDeviceObject = fdo;
    extension->pLowerDeviceObject = lower;
    extension->pPhysicalDeviceObject = PhysicalDeviceObject;
    // A failure here only leaves the flag FALSE, while the ASIO registration below decides the
    // result of AddDevice.
    if (NT_SUCCESS(IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_HX_ENUM_INTERFACE,
                                             &d::g_EnumReference, &extension->EnumInterfaceLink)))
        extension->EnumInterfaceRegistered = TRUE;
    status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_HX_ASIO_INTERFACE,
                                       &d::g_AsioReference, &extension->AsioInterfaceLink);
    if (NT_SUCCESS(status))
        extension->AsioInterfaceRegistered = TRUE;
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList) {
    namespace d = driver_entry_detail;
    SDeviceExtension* extension = GetDeviceExtension(DeviceObject);
    if (!extension)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = d::CheckPortClsVersion();
    if (!NT_SUCCESS(status))
        return status;
    CUsbAudioDevice* device = nullptr;
    status = CUsbAudioDevice::Create(&device);
    if (!NT_SUCCESS(status))
        return status;
    PUSBAUDIOADAPTER adapter = nullptr;
    PWSTR name = nullptr;
    PUNKNOWN topologyPort = nullptr;
    PUNKNOWN topologyMiniport = nullptr;
    status = device->NonDelegatingUnknown()->QueryInterface(IID_IUsbAudioAdapter,
                                                            reinterpret_cast<void**>(&adapter));
    if (NT_SUCCESS(status))
        status = adapter->Init(ResourceList, DeviceObject, extension->pLowerDeviceObject,
                               extension->pPhysicalDeviceObject);
    if (NT_SUCCESS(status))
        status = PcRegisterAdapterPowerManagement(adapter, DeviceObject);
    if (NT_SUCCESS(status)) {
        name = static_cast<PWSTR>(
            AllocateZeroedPool(d::kNameCharacters * sizeof(WCHAR), PagedPool, d::kNameTag));
        if (!name)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The topology comes before the streams, because each engine is given its port and miniport
    // before registering.
    if (NT_SUCCESS(status) && d::g_pfnTopologyFactory)
        status = d::InstallTopology(DeviceObject, Irp, CLSID_PortTopology, d::g_pfnTopologyFactory,
                                    adapter, &topologyPort, &topologyMiniport);
    bool asio = false;
    if (NT_SUCCESS(status))
        status = d::RegisterStreams(DeviceObject, Irp, extension, adapter, name, topologyPort,
                                    topologyMiniport, &asio);
    if (NT_SUCCESS(status))
        status = adapter->Start();
    if (NT_SUCCESS(status)) {
        // The interfaces are enabled after everything else has succeeded, so clients do not see a
        // half-built device. Failing to enable the ASIO interface is tolerated; failing to enable
        // the other one fails the start.
        if (asio && extension->AsioInterfaceRegistered &&
            NT_SUCCESS(IoSetDeviceInterfaceState(&extension->AsioInterfaceLink, TRUE)))
            extension->AsioInterfaceEnabled = TRUE;
        status = IoSetDeviceInterfaceState(&extension->EnumInterfaceLink, TRUE);
        if (NT_SUCCESS(status))
            extension->EnumInterfaceEnabled = TRUE;
    }
    if (NT_SUCCESS(status)) {
        // The extension gets a reference of its own, released at removal. Counting those taken
        // here: creation makes 1, the query 2 and this AddRef 3, and the two releases below leave
        // 1. After a failure they leave 0, and the extension is not changed.
        extension->pAdapter = adapter;
        adapter->AddRef();
    }
    if (adapter)
        adapter->Release();
    device->NonDelegatingRelease();
    SafeFreePool(name);
    if (topologyMiniport)
        topologyMiniport->Release();
    if (topologyPort)
        topologyPort->Release();
    return status;
}
