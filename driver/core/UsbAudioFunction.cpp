/*
 * Builds the driver's object for one USB audio device, reads the device's configuration at start,
 * and keeps its streams named and registered afterwards. The factory maps a family to a Create
 * function, and these all go through one template that hands back a referenced object. Init makes
 * the unit list; Setup then stores the family's words and passes the configuration descriptor to
 * walks kept in process-wide tables, so those tables must be filled before a device starts. Power
 * and selector changes come later and touch stream registration under m_RegisterLock. Destruction
 * undoes this in reverse: streams first, then threads, then the units.
 */
#include "driver/core/UsbAudioFunction.h"

#include <ntstrsafe.h>

#include "driver/core/DeviceExtension.h"
#include "driver/core/config/FamilyWords.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/config/StreamTypeNames.h"
#include "driver/core/config/SupportRuleText.h"
#include "driver/core/UsbDeviceRequests.h"

namespace usb_audio_function_detail {

constexpr UCHAR kAudioClass = 1;
constexpr UCHAR kControlSubclass = 1;
constexpr UCHAR kStreamingSubclass = 2;
constexpr ULONG kSubdeviceNameBytes = 100;  // 49 characters and the terminator
constexpr ULONG kDeviceDescriptorTag = HX_TAG("USBd");

// Family::kTag is looked up in the class being created, so each family's objects carry that
// family's own pool tag.
template <class Family>
NTSTATUS CreateFamily(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId) {
    if (!Unknown)
        return STATUS_INVALID_PARAMETER;
    *Unknown = nullptr;
    auto* family = new (NonPagedPool, Family::kTag) Family(OuterUnknown, VendorId, ProductId);
    if (!family)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The count has to be raised with the non-delegating call. Plain AddRef forwards to
    // GetOuterUnknown() and would not count the reference handed to the caller.
    family->NonDelegatingAddRef();
    *Unknown = family->NonDelegatingUnknown();
    return STATUS_SUCCESS;
}

// Both tables are indexed by family and shared by all devices, with no lock. FamilyNone doubles as
// their size, so it must stay above every family that is to have a walk.
PFNCONTROLWALK g_ControlWalks[FamilyNone] = {};
PFNSTREAMINGWALK g_StreamingWalks[FamilyNone] = {};
// While this is null, DecideStart lets every configuration through.
PFNSTARTDECISION g_pfnStartDecision = nullptr;

// Gives ReadVendorRegister the callback shape SetGenericFamilyWords takes. Context is a borrowed
// IUsbRequest, so the caller must keep its reference until the words are set.
NTSTATUS ReadRegisterThrough(PVOID Context, UCHAR Request, USHORT Register, PUCHAR Value) {
    return ReadVendorRegister(static_cast<IUsbRequest*>(Context), Request, Register, Value);
}

}  // namespace usb_audio_function_detail

// --- Construction and the factory ------------------------------------------------------------

CUsbAudioFunction::CUsbAudioFunction(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId)
    : CAudioHal(OuterUnknown), m_VendorId(VendorId), m_ProductId(ProductId) {
    // Notification events stay signalled until they are cleared, so a teardown that sets them has
    // to clear them before a thread can be started again.
    KeInitializeEvent(&m_StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ExitEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ReadyEvent, NotificationEvent, FALSE);
    KeInitializeMutex(&m_RegisterLock, 0);
    // The 2.0 family's destructor compares m_StatusPipeIndex with this marker to decide whether
    // there is a stop to signal.
    m_StatusPipeIndex = kNoPipe;
    m_SecondPipeIndex = kNoPipe;
}

// A derived destructor has already run at this point, so a variant that owns a thread must have
// ended it before the units and interface information are freed here.
CUsbAudioFunction::~CUsbAudioFunction() {
    // The streams stop reaching the device before any of its parts goes.
    DetachStreams();
    // Virtual calls no longer reach a derived class from here; the qualified name makes it plain
    // that the generic Stop is the one that runs.
    if (m_bStopOnDestroy)
        CUsbAudioFunction::Stop();
    SafeFreePool(m_pInterfaceInformation);
    m_pInterfaceInformation = nullptr;
    // The list is null when Init was never called or could not allocate it.
    if (m_pUnits) {
        PVOID data = nullptr;
        // Each node holds the reference AddUnit took. It is dropped before the list memory goes,
        // or the units would leak.
        while (m_pUnits->RemoveHead(&data)) {
            if (data)
                static_cast<PUACENTITY>(data)->Release();
        }
        // The list was set up in raw pool with Reset, not with new, so it is returned as pool
        // memory.
        SafeFreePool(m_pUnits);
        m_pUnits = nullptr;
    }
}

NTSTATUS CUsbAudioFunction::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                   USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CUsbAudioFunction>(Unknown, OuterUnknown,
                                                                      VendorId, ProductId);
}

CUsbAudio20Function::CUsbAudio20Function(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId)
    : CUsbAudioFunction(OuterUnknown, VendorId, ProductId) {
    // This family's destructor ends its own thread, so the base destructor is told to skip the
    // generic Stop.
    m_bStopOnDestroy = false;
}

// Runs ahead of the base destructor, so the message thread is gone before the unit list is
// released.
CUsbAudio20Function::~CUsbAudio20Function() {
    if (m_StatusPipeIndex != kNoPipe) {
        KeSetEvent(&m_StopEvent, 0, FALSE);
        // The wait has no timeout, so it is entered only when a thread exists that can signal
        // m_ExitEvent.
        if (m_pWorkerThread)
            KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&m_StopEvent);
        KeClearEvent(&m_ExitEvent);
    }
    // Outside the pipe test, so it is also called when no thread was created and the pointer is
    // null. The thread object must not be released before the exit wait above.
    ReleaseFamilyThread(&m_pWorkerThread);
    m_StatusPipeIndex = kNoPipe;
    m_SecondPipeIndex = kNoPipe;
}

NTSTATUS CUsbAudio20Function::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                     USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CUsbAudio20Function>(Unknown, OuterUnknown,
                                                                        VendorId, ProductId);
}

NTSTATUS CVendorUnitFunction1::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                      USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CVendorUnitFunction1>(Unknown, OuterUnknown,
                                                                         VendorId, ProductId);
}

NTSTATUS CVendorUnitFunction2::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                      USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CVendorUnitFunction2>(Unknown, OuterUnknown,
                                                                         VendorId, ProductId);
}

NTSTATUS CHeadphoneAudioFunction::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                         USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CHeadphoneAudioFunction>(Unknown, OuterUnknown,
                                                                            VendorId, ProductId);
}

CGpioAudioFunction::CGpioAudioFunction(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId)
    : CUsbAudioFunction(OuterUnknown, VendorId, ProductId) {
    m_SwitchPollEnabled = 0;
    m_PollThreadRunning = 0;
    // A synchronization timer resets itself once it has released one waiter, so each expiry wakes
    // one wait.
    KeInitializeTimerEx(&m_SyncTimer, SynchronizationTimer);
    // Separate from m_RegisterLock: this mutex covers GPIO writes, the other covers stream
    // registration.
    KeInitializeMutex(&m_GpioLock, 0);
}

CGpioAudioFunction::~CGpioAudioFunction() {
    // The running flag, not the thread pointer, decides whether to wait. It must be nonzero only
    // while a thread can still signal m_ExitEvent, because the wait has no timeout.
    if (m_PollThreadRunning) {
        KeSetEvent(&m_StopEvent, 0, FALSE);
        KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
        m_PollThreadRunning = 0;
        KeClearEvent(&m_StopEvent);
        KeClearEvent(&m_ExitEvent);
    }
    ReleaseFamilyThread(&m_pWorkerThread);
    // The sink is a counted reference, dropped only once the poll thread has been stopped.
    if (m_pSwitchStateSink) {
        m_pSwitchStateSink->Release();
        m_pSwitchStateSink = nullptr;
    }
}

NTSTATUS CGpioAudioFunction::Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                                    USHORT ProductId) {
    return usb_audio_function_detail::CreateFamily<CGpioAudioFunction>(Unknown, OuterUnknown,
                                                                       VendorId, ProductId);
}

// FamilyNone and any value without a case give null, so the caller has to test the result before
// calling it.
PFNCREATEAUDIOFUNCTION AudioFunctionFactory(EDeviceFamily Family) {
    switch (Family) {
        case FamilyGeneric:
            return CUsbAudioFunction::Create;
        case FamilyAudioClass20:
            return CUsbAudio20Function::Create;
        case FamilyGpio:
            return CGpioAudioFunction::Create;
        case FamilyVendor1:
            return CVendorUnitFunction1::Create;
        case FamilyVendor2:
            return CVendorUnitFunction2::Create;
        case FamilyHeadphone:
            return CHeadphoneAudioFunction::Create;
        default:
            return nullptr;
    }
}

// --- Interfaces ------------------------------------------------------------------------------

NTSTATUS CUsbAudioFunction::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Each cast selects the base subobject whose method table belongs to the requested interface;
    // a bare this could hand out the wrong table. IUnknown and IUsbAudioAdapter share one pointer.
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IUsbAudioAdapter)) {
        *Object = static_cast<IUsbAudioAdapter*>(this);
    } else if (IsEqualGUID(Interface, IID_IAdapterPowerManagement)) {
        *Object = static_cast<IAdapterPowerManagement*>(this);
    } else if (IsEqualGUID(Interface, IID_IUsbAudioFamily) && AnswersFamilyInterface()) {
        *Object = static_cast<IUsbAudioFamily*>(this);
    } else {
        *Object = nullptr;
        // IUsbAudioFamily ends here too when AnswersFamilyInterface is false, as it is for the two
        // vendor families and the headphone family.
        return STATUS_INVALID_PARAMETER;
    }
    // AddRef through the returned interface forwards to the outer unknown, so the reference counts
    // on the aggregate. The void pointer can be read as IUnknown because each of these interfaces
    // begins with its methods.
    static_cast<IUnknown*>(*Object)->AddRef();
    return STATUS_SUCCESS;
}

IUsbRequest* CUsbAudioFunction::QueryUsbRequest() {
    IUsbRequest* request = nullptr;
    if (!NT_SUCCESS(
            GetOuterUnknown()->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&request))))
        return nullptr;
    return request;
}

NTSTATUS CUsbAudioFunction::GetCallbackObject(PCALLBACK_OBJECT* CallbackObject) {
    if (!CallbackObject)
        return STATUS_UNSUCCESSFUL;
    *CallbackObject = CAudioHal::GetCallbackObject();
    return STATUS_SUCCESS;
}

void CUsbAudioFunction::SetWalks(EDeviceFamily Family, PFNCONTROLWALK Control,
                                 PFNSTREAMINGWALK Streaming) {
    // An out-of-range family is ignored without an error; storing it would write past the end of
    // both tables.
    if (Family >= FamilyNone)
        return;
    usb_audio_function_detail::g_ControlWalks[Family] = Control;
    usb_audio_function_detail::g_StreamingWalks[Family] = Streaming;
}

void CUsbAudioFunction::SetStartDecision(PFNSTARTDECISION Decision) {
    usb_audio_function_detail::g_pfnStartDecision = Decision;
}

// Called with TRUE before the walks and with FALSE when the generic family could not read its
// model text. A missing configuration counts as success here, since RunConfigurationWalks rejects
// it itself.
NTSTATUS CUsbAudioFunction::DecideStart(BOOLEAN ModelText) {
    if (!usb_audio_function_detail::g_pfnStartDecision)
        return STATUS_SUCCESS;
    IUsbRequest* request = QueryUsbRequest();
    PUSB_CONFIGURATION_DESCRIPTOR configuration =
        request ? request->GetConfigurationDescriptor() : nullptr;
    // The descriptor is used after this release, so its memory must not depend on the reference
    // being dropped.
    if (request)
        request->Release();
    return configuration
               ? usb_audio_function_detail::g_pfnStartDecision(this, configuration, ModelText)
               : STATUS_SUCCESS;
}

void CUsbAudioFunction::ReportStop(NTSTATUS Status, unsigned long Before, bool AtModelText) {
    // Keeps a failed start to one line. If the count was 3 at the start and a walk printed its own
    // refusal, it is now 4 and nothing is added; if it is still 3, the line below is printed.
    if (NT_SUCCESS(Status) || Uac::RefusalsReported() != Before)
        return;
    Uac::SSupportVerdict verdict =
        Uac::InterfaceVerdict(Uac::ESupportRule::StartStopped, m_WalkPlace, ULONG(Status));
    // No walk has begun when the model text fails, so the interface number in m_WalkPlace would
    // mean nothing and the string index takes its place.
    if (AtModelText) {
        verdict.ePlace = Uac::ESupportPlace::String;
        verdict.stringIndex = 0x50;
    }
    Uac::ReportRefusal(verdict);
}

NTSTATUS CUsbAudioFunction::ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR Interface,
                                                  ULONG RemainingLength) {
    const EDeviceFamily family = GetFamily();
    // The range test keeps FamilyNone from indexing past the table. A family without a walk
    // succeeds and simply gets no units from this step.
    PFNCONTROLWALK walk =
        family < FamilyNone ? usb_audio_function_detail::g_ControlWalks[family] : nullptr;
    return walk ? walk(this, Interface, RemainingLength) : STATUS_SUCCESS;
}

NTSTATUS CUsbAudioFunction::ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                                    PUSB_INTERFACE_DESCRIPTOR Interface,
                                                    ULONG RemainingLength) {
    const EDeviceFamily family = GetFamily();
    PFNSTREAMINGWALK walk =
        family < FamilyNone ? usb_audio_function_detail::g_StreamingWalks[family] : nullptr;
    return walk ? walk(this, Configuration, Interface, RemainingLength) : STATUS_SUCCESS;
}

// --- Units -----------------------------------------------------------------------------------

NTSTATUS CUsbAudioFunction::AddUnit(PUACENTITY Unit) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    // Init creates the list, so adding a unit before Init fails.
    if (!m_pUnits)
        return STATUS_UNSUCCESSFUL;
    // The reference is taken before the unit enters the list, so the list never holds one it
    // doesn't own; a failed insertion gives it back.
    Unit->AddRef();
    if (!m_pUnits->AddHead(Unit)) {
        Unit->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioFunction::FindUnit(ULONG UnitId, PUACENTITY* Unit) {
    if (!Unit)
        return STATUS_UNSUCCESSFUL;
    *Unit = nullptr;
    if (!m_pUnits)
        return STATUS_UNSUCCESSFUL;
    CKernelList::Node* position = m_pUnits->GetHeadPosition();
    PVOID data = nullptr;
    // The loop does not stop at a match, so the last one wins. New units go in at the head: if A
    // and then B are added with id 5, the list reads B, A and the result is A.
    while (m_pUnits->GetNext(&position, &data)) {
        auto* unit = static_cast<PUACENTITY>(data);
        if (unit && unit->GetId() == UnitId)
            *Unit = unit;
    }
    return *Unit ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// --- Feature records ---------------------------------------------------------------------------

void CUsbAudioFunction::SetWords(const SFamilyWords& Words) {
    m_Words = Words;
    // Clears the whole record first, so anything else stored in it before this call is lost.
    RtlZeroMemory(m_StreamInformation, sizeof m_StreamInformation);
    RtlCopyMemory(m_StreamInformation + kFeatureRecordFeatureOffset, &Words.FeatureWord, 4);
    RtlCopyMemory(m_StreamInformation + kFeatureRecordPartnerOffset, &Words.PartnerWord, 4);
    RtlCopyMemory(m_StreamInformation + kFeatureRecordWord24Offset, &Words.RecordWord24, 4);
}

NTSTATUS CUsbAudioFunction::GetStreamFeatureRecord(ULONG StreamIndex, PVOID Record32) {
    ULONG direction = 0;
    ULONG type = 0;
    const ULONG count = GetStreamCount();
    // Keeps the last stream found up to StreamIndex instead of requiring an exact hit. With two
    // streams and index 5, the loop visits 0 and 1 and the record describes stream 1. With no
    // streams, direction and type both stay 0.
    for (ULONG i = 0; i < count && i <= StreamIndex; ++i) {
        IStreamEngine* engine = nullptr;
        if (NT_SUCCESS(GetStream(i, &engine)) && engine) {
            direction = engine->GetDirection() ? 1 : 0;
            type = engine->GetStreamType();
        }
    }
    NTSTATUS status = FillFeatureRecord(direction, type, Record32);
    // Folds other success codes into plain STATUS_SUCCESS; failures pass through unchanged.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS CUsbAudioFunction::FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) {
    // The leading :: is needed because the member of the same name hides the free function. The
    // virtual RecordRule is what makes the result differ between families.
    return ::FillFeatureRecord(RecordRule(), GetQuirk(), m_Words, GetStreamCount(), Direction, Type,
                               Record32);
}

// --- Init, Setup and the walks ---------------------------------------------------------------

NTSTATUS CUsbAudioFunction::Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                                 PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) {
    // A repeated Init keeps the existing list and its units.
    if (!m_pUnits) {
        m_pUnits = static_cast<CKernelList*>(
            AllocateZeroedPool(sizeof(CKernelList), NonPagedPool, UnitListTag()));
        if (!m_pUnits)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Pool memory gets no constructor call, so Reset puts the list into its empty state.
        m_pUnits->Reset();
    }
    // The base Init comes last so that the unit list already exists for whatever runs from there
    // on.
    return CAudioHal::Init(ResourceList, DeviceObject, LowerDeviceObject, Pdo);
}

NTSTATUS CUsbAudioFunction::RunConfigurationWalks() {
    IUsbRequest* request = QueryUsbRequest();
    PUSB_CONFIGURATION_DESCRIPTOR configuration =
        request ? request->GetConfigurationDescriptor() : nullptr;
    if (request)
        request->Release();
    if (!configuration)
        return STATUS_UNSUCCESSFUL;
    const ULONG total = configuration->wTotalLength;
    // Bytes from an interface descriptor to the end of the configuration. With a total of 200 and
    // an interface at offset 9, the walk may read 191 bytes.
    auto remaining = [&](PUSB_INTERFACE_DESCRIPTOR d) {
        return total - ULONG(reinterpret_cast<PUCHAR>(d) - reinterpret_cast<PUCHAR>(configuration));
    };
    const unsigned long before = Uac::RefusalsReported();
    // The decision refuses what the descriptors alone rule out, before anything is built.
    NTSTATUS status = DecideStart(TRUE);
    // Returns without ReportStop because the decision prints the line for its own refusal.
    if (!NT_SUCCESS(status))
        return status;
    // The -1 arguments match any interface number, alternate setting and protocol, so this finds
    // the first AudioControl interface. A device without one skips this walk and does not fail.
    PUSB_INTERFACE_DESCRIPTOR control = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, -1, -1, usb_audio_function_detail::kAudioClass,
        usb_audio_function_detail::kControlSubclass, -1);
    if (control) {
        m_ControlInterfaceNumber = control->bInterfaceNumber;
        // The starting place for a failure line; a walk that moves on to other interfaces updates
        // it through NoteWalkPlace.
        m_WalkPlace = control->bInterfaceNumber;
        status = ParseControlInterface(control, remaining(control));
        if (!NT_SUCCESS(status)) {
            ReportStop(status, before, false);
            return status;
        }
    }
    // Runs after the control walk, so units added there can already be found by FindUnit. Only the
    // first streaming interface is located here; reaching later ones is up to the walk.
    PUSB_INTERFACE_DESCRIPTOR streaming = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, -1, -1, usb_audio_function_detail::kAudioClass,
        usb_audio_function_detail::kStreamingSubclass, -1);
    if (streaming) {
        m_WalkPlace = streaming->bInterfaceNumber;
        status = ParseStreamingInterface(configuration, streaming, remaining(streaming));
        if (!NT_SUCCESS(status)) {
            ReportStop(status, before, false);
            return status;
        }
    }
    if (PowersUpAfterWalks())
        status = PowerUp();
    // Covers a failed PowerUp; on success it returns at once.
    ReportStop(status, before, false);
    return status;
}

NTSTATUS CUsbAudioFunction::Setup() {
    IUsbRequest* request = QueryUsbRequest();
    if (!request)
        return STATUS_UNSUCCESSFUL;
    const unsigned long before = Uac::RefusalsReported();
    char text[kModelTextCapacity] = {};
    ULONG length = 0;
    const NTSTATUS read = ReadModelText(request, text, sizeof text, &length);
    SFamilyWords words = {};
    // A failed read does not end the start here. Its status goes in together with the quirk, with
    // null in place of the text, and this call decides whether words can still be set.
    NTSTATUS status =
        SetGenericFamilyWords(read, NT_SUCCESS(read) ? text : nullptr, length, GetQuirk(),
                              usb_audio_function_detail::ReadRegisterThrough, request, &words);
    // Held until now because the register callback used the request as its context.
    request->Release();
    // The model text is the start's first rule: the decision says why its absence stops it.
    if (!NT_SUCCESS(status) && !NT_SUCCESS(read))
        DecideStart(FALSE);
    // The decision's return value above was ignored, since it was called for the line it prints.
    // ReportStop adds a line only if that call printed none.
    if (!NT_SUCCESS(status)) {
        ReportStop(status, before, true);
        return status;
    }
    // Stored ahead of the walks, so that a walk can read them through GetWords.
    SetWords(words);
    return RunConfigurationWalks();
}

// Needs no request to the device: the words follow from the quirk alone.
NTSTATUS CVendorUnitFunction1::Setup() {
    SFamilyWords words = {};
    SetVendor1FamilyWords(GetQuirk(), &words);
    SetWords(words);
    return RunConfigurationWalks();
}

// The words take no input at all, so every device of this family gets the same ones.
NTSTATUS CVendorUnitFunction2::Setup() {
    SFamilyWords words = {};
    SetVendor2FamilyWords(&words);
    SetWords(words);
    return RunConfigurationWalks();
}

NTSTATUS CHeadphoneAudioFunction::Setup() {
    IUsbRequest* request = QueryUsbRequest();
    if (!request)
        return STATUS_UNSUCCESSFUL;
    USB_DEVICE_DESCRIPTOR device = {};
    ULONG received = 0;
    NTSTATUS status =
        GetDeviceDescriptorBytes(request, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &device, sizeof device,
                                 usb_audio_function_detail::kDeviceDescriptorTag, &received);
    // Released before the status test, so success and failure both drop the reference.
    request->Release();
    if (!NT_SUCCESS(status))
        return status;
    // A device may return fewer bytes than asked for. bcdDevice sits at offset 12 of the 18 bytes,
    // so an 8-byte answer would leave it at 0 and a version would be looked up from that.
    if (received < sizeof device)
        return STATUS_DEVICE_DATA_ERROR;
    SFamilyWords words = {};
    SetHeadphoneFamilyWords(GetQuirk(), FindHeadphoneVersion(device.bcdDevice), &words);
    SetWords(words);
    return RunConfigurationWalks();
}

// --- Start, stop and power -------------------------------------------------------------------

void CUsbAudioFunction::PowerChangeState(POWER_STATE NewState) {
    const DEVICE_POWER_STATE state = NewState.DeviceState;
    // A repeated state does nothing, and neither does an unspecified or out-of-range one, so Start
    // and Stop below run only on a real transition.
    if (state == m_PowerState || state < PowerDeviceD0 || state > PowerDeviceD3)
        return;
    // PowerUp comes before the stored values, so whatever it resets or restores in the device
    // cannot overwrite them. Its status is not checked, and the 2.0 family skips it.
    if (state == PowerDeviceD0) {
        if (PowersUpAtD0())
            PowerUp();
        ApplyStoredValuesToAll();
    }
    m_PowerState = state;
    const ULONG count = GetStreamCount();
    // Held over the whole loop so that no other path registers the same engine at the same time.
    KeWaitForSingleObject(&m_RegisterLock, Executive, KernelMode, FALSE, nullptr);
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine)
            break;
        // Asked of the streams in every state, though registration follows only at D0. A failure
        // ends the loop, so the streams after it are not registered either.
        if (!NT_SUCCESS(engine->Reserved()))
            break;
        if (state == PowerDeviceD0)
            engine->RegisterSubdevice(m_pDeviceObject, nullptr, AdapterPart());
    }
    KeReleaseMutex(&m_RegisterLock, FALSE);
    IUsbAudioAdapter* self = this;
    // Called after the mutex is released, because Start can wait for the worker thread, which may
    // need the same lock. The virtual call reaches the variant's own Start or Stop.
    if (state == PowerDeviceD0)
        self->Start();
    else
        self->Stop();
}

// --- Selector changes ------------------------------------------------------------------------

NTSTATUS CUsbAudioFunction::RenameStream(IStreamEngine* Engine) {
    // Paged pool, so this must run below dispatch level. kNameBytes must be at least
    // kSubdeviceNameBytes, the limit given to the formatter below.
    auto* name = static_cast<PWSTR>(AllocateZeroedPool(kNameBytes, PagedPool, kNameTag));
    if (!name)
        return STATUS_UNSUCCESSFUL;
    // The subdevice is unregistered before the engine takes its new name; registering it again is
    // left to RegisterRenamedStream.
    NTSTATUS status = Engine->UnregisterSubdevice(m_pDeviceObject, nullptr, AdapterPart());
    const ULONG direction = Engine->GetDirection() ? 1 : 0;
    const ULONG type = Engine->GetStreamType();
    const char* typeName = StreamTypeName(type);
    if (NT_SUCCESS(status) && !typeName)
        status = STATUS_INVALID_PARAMETER;  // a type outside the name table
    if (NT_SUCCESS(status)) {
        WCHAR wideType[24] = {};
        // Widens the name one character at a time and stops after 23, so the zeroed last element
        // is always the terminator.
        for (ULONG i = 0; typeName[i] && i + 1 < sizeof wideType / sizeof wideType[0]; ++i)
            wideType[i] = WCHAR(typeName[i]);
        const ULONG number = StreamNameNumber(GetDeviceExtension(m_pDeviceObject), direction, type);
        // A type text of Mic with direction 1 and number 2 gives MicIn02; with direction 0 it
        // gives MicOut02. A name that doesn't fit returns a failure, and SetName is then skipped.
        status = RtlStringCbPrintfW(name, usb_audio_function_detail::kSubdeviceNameBytes,
                                    direction ? u"%sIn%02d" : u"%sOut%02d", wideType, number);
        if (NT_SUCCESS(status))
            status = Engine->SetName(name);
    }
    ExFreePoolWithTag(name, kNameTag);
    return status;
}

NTSTATUS CUsbAudioFunction::RegisterRenamedStream(IStreamEngine* Engine, ULONG) {
    return Engine->RegisterSubdevice(m_pDeviceObject, nullptr, AdapterPart());
}

NTSTATUS CUsbAudio20Function::RegisterRenamedStream(IStreamEngine* Engine, ULONG) {
    ULONG delayMs = 0;
    // With no stored value the stream is registered at once. Any wait happens while
    // OnSelectorChange holds m_RegisterLock, so other registrations wait with it.
    if (NT_SUCCESS(RegistryValueAccess(m_pDeviceObject, RegistryRead, nullptr,
                                       u"UpdateMiniportDelay", REG_BINARY, &delayMs,
                                       sizeof delayMs))) {
        // A stored value is waited, but never for more than a few seconds.
        if (delayMs > kLongestMiniportDelayMs)
            delayMs = kLongestMiniportDelayMs;
        LARGE_INTEGER interval;
        // A negative interval is relative and counts 100 ns units, 10000 to the millisecond: 250
        // ms becomes -2500000. The cast comes first because negating an unsigned value would wrap.
        interval.QuadPart = -LONGLONG(delayMs) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return Engine->RegisterSubdevice(m_pDeviceObject, nullptr, AdapterPart());
}

// The engine is ignored and the whole unit change is handled instead. m_RegisterLock is already
// held here; a kernel mutex can be taken again by its owner, so a nested acquisition does not
// deadlock.
NTSTATUS CGpioAudioFunction::RegisterRenamedStream(IStreamEngine*, ULONG UnitId) {
    return HandleUnitChange(UnitId);
}

// Streams are picked by their selector's pending flag, not by UnitId, which is only passed on to
// RegisterRenamedStream. When nothing is pending the result is success.
NTSTATUS CUsbAudioFunction::OnSelectorChange(ULONG UnitId) {
    const ULONG count = GetStreamCount();
    if (count == 0)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; ++i) {
        IStreamEngine* engine = nullptr;
        if (!NT_SUCCESS(GetStream(i, &engine)) || !engine)
            continue;
        const ULONG terminals = engine->GetTerminalCount();
        for (ULONG j = 0; j < terminals; ++j) {
            PUACENTITY entity = nullptr;
            if (!NT_SUCCESS(engine->GetTerminal(j, &entity)) || !entity)
                break;
            if (entity->GetKind() != kEntityKindTerminalSelector)
                continue;
            IUacTerminalSelector* selector = nullptr;
            if (NT_SUCCESS(entity->QueryInterface(IID_IUacTerminalSelector,
                                                  reinterpret_cast<void**>(&selector))) &&
                selector) {
                // The flag is cleared before the work starts, so a change that arrives during the
                // rename sets it again and is seen by the next call.
                const bool pending = selector->IsChangePending() != 0;
                if (pending)
                    selector->ClearChangePending();
                selector->Release();
                if (pending) {
                    // One hold covers both rename and registration, so no other path can register
                    // the stream between the two.
                    KeWaitForSingleObject(&m_RegisterLock, Executive, KernelMode, FALSE, nullptr);
                    status = RenameStream(engine);
                    if (NT_SUCCESS(status))
                        status = RegisterRenamedStream(engine, UnitId);
                    KeReleaseMutex(&m_RegisterLock, FALSE);
                    // The first failure ends the pass; streams not reached yet keep their pending
                    // flags.
                    if (!NT_SUCCESS(status))
                        return status;
                }
            }
            // Only the first terminal selector of a stream is considered, whether or not it had a
            // change pending.
            break;
        }
    }
    return status;
}
