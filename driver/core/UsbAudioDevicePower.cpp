// The adapter's power management and selective suspend: a periodic timer offers the bus an idle
// request whenever nothing uses the device, the bus's callback sends it to D2, and every request
// from the system first takes the idle request back through Wake.
#include <ntstrsafe.h>
#include <usbioctl.h>

#include "driver/core/AsioState.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/UsbAudioDevice.h"

namespace usb_audio_device_power_detail {

// Kernel timers count in 100 ns units and a negative value means from now: 50,000,000 x 100 ns is
// 5 s. The repeat period below is in plain milliseconds.
constexpr LONGLONG kFirstIdleCheck = -50000000LL;  // 5 s, relative
constexpr LONG kIdleCheckPeriodMs = 5000;
constexpr LONGLONG kWakeWait = -500LL * 10000;  // 500 ms, relative
constexpr ULONG kIdleRecordBytes = 16;

// Carries the device from IdleDpc to IdleWorkItem, together with the work item so that the routine
// can free both.
struct SIdleWorkRecord {
    CUsbAudioDevice* Device;
    PIO_WORKITEM WorkItem;
};
// Two 8-byte pointers make 16 bytes, so this holds only in a 64-bit build.
static_assert(sizeof(SIdleWorkRecord) == kIdleRecordBytes);

// Lives on the stack of IdleCallback, which therefore has to wait without a timeout:
// PowerRequestDone must not write to a frame that is gone.
struct SPowerWait {
    KEVENT Done;
};

void PowerRequestDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context, PIO_STATUS_BLOCK) {
    KeSetEvent(&static_cast<SPowerWait*>(Context)->Done, 0, FALSE);
}

}  // namespace usb_audio_device_power_detail

// All three events start signalled, meaning nothing is outstanding, so Wake or StopIdleMachine
// pass straight through when no idle request was ever sent. The ready flag is set last because the
// other methods test it before they touch the lock, timer or events.
void CUsbAudioDevice::InitIdleMachine() {
    KeInitializeSpinLock(&m_IdleLock);
    m_pIdleCallbackInfo = nullptr;
    m_pIdleIrp = nullptr;
    m_lIdleInProgress = 0;
    m_lIdleIrpReferences = 0;
    KeInitializeDpc(&m_IdleDpc, IdleDpc, this);
    KeInitializeTimer(&m_IdleTimer);
    KeInitializeEvent(&m_IdleDoneEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_PowerUpEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_WorkDoneEvent, NotificationEvent, TRUE);
    m_bIdleMachineReady = TRUE;
}

// A registry value that cannot be read counts as disabled. The activity count rests at 1, not 0:
// MayIdle asks for exactly 1, and Wake raises it to 2 to forbid idling.
void CUsbAudioDevice::StartIdleMachine() {
    ULONG enabled = 0;
    if (!NT_SUCCESS(ReadSelectiveSuspendEnabled(&enabled)))
        enabled = 0;
    m_bSuspendEnabled = enabled != 0;
    m_lActivityCount = 1;
    m_lBusyCount = 0;
}

// Setting a timer that is already running replaces its due time, so each call starts the 5 s
// again.
void CUsbAudioDevice::SetIdleTimer() {
    if (m_bIdleShutdown || !m_bIdleMachineReady)
        return;
    LARGE_INTEGER due;
    due.QuadPart = usb_audio_device_power_detail::kFirstIdleCheck;
    KeSetTimerEx(&m_IdleTimer, due, usb_audio_device_power_detail::kIdleCheckPeriodMs, &m_IdleDpc);
}

// The adapter goes: no further idle attempt, the outstanding one taken back.
void CUsbAudioDevice::StopIdleMachine() {
    if (!m_bIdleMachineReady)
        return;
    // The flag goes up first: from here MayIdle is false and SetIdleTimer refuses to arm the
    // timer.
    m_bIdleShutdown = TRUE;
    KeCancelTimer(&m_IdleTimer);
    // Waits out an IdleDpc already queued or running. Only then is the wait on m_WorkDoneEvent
    // reliable, since the DPC is what clears that event.
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&m_WorkDoneEvent, Executive, KernelMode, FALSE, nullptr);
    InterlockedIncrement(&m_lActivityCount);
    CancelIdleRequest();
    // These waits have no timeout, unlike those in Wake: the idle IRP and the power-up request
    // both refer to this object and must be finished before it goes.
    KeWaitForSingleObject(&m_IdleDoneEvent, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&m_PowerUpEvent, Executive, KernelMode, FALSE, nullptr);
    InterlockedDecrement(&m_lActivityCount);
    // Catches a timer armed by an IdleCompletion that had passed the shutdown test just before the
    // flag was set.
    KeCancelTimer(&m_IdleTimer);
}

// A snapshot taken without a lock of its own. That is why the DPC, the work item and
// SendIdleRequest each ask again before going further.
bool CUsbAudioDevice::MayIdle() const {
    return m_lActivityCount == 1 && m_lBusyCount == 0 && m_PowerState == PowerDeviceD0 &&
           !m_bIdleShutdown;
}

// Builds the registry path of the device's parameters from its hardware ids and the name of its
// own key, then reads the value there. Value is written only after a successful read.
NTSTATUS CUsbAudioDevice::ReadSelectiveSuspendEnabled(PULONG Value) {
    if (!Value)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT pdo = m_pPhysicalDeviceObject;
    if (!pdo)
        return STATUS_UNSUCCESSFUL;
    ULONG size = 0;
    // The first call only asks for the size, so STATUS_BUFFER_TOO_SMALL is the expected answer and
    // not an error.
    NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &size);
    if (status != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(status))
        return status;
    if (size < sizeof(WCHAR) * 2)
        return STATUS_UNSUCCESSFUL;
    // Room for a closing pair of zeros even when the property lacks it.
    auto* ids = static_cast<PWCHAR>(
        AllocateZeroedPool(size + 2 * sizeof(WCHAR), PagedPool, kDescriptorTag));
    if (!ids)
        return STATUS_NO_MEMORY;
    status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, ids, &size);
    HANDLE hardwareKey = nullptr;
    if (NT_SUCCESS(status))
        status =
            IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                    KEY_READ, &hardwareKey);
    // Space for a key name of about 256 characters. A longer name yields STATUS_BUFFER_OVERFLOW,
    // which NT_SUCCESS rejects, so a cut-off name is never used.
    UCHAR basic[sizeof(KEY_BASIC_INFORMATION) + 256 * sizeof(WCHAR)] = {};
    ULONG got = 0;
    if (NT_SUCCESS(status)) {
        status =
            ZwQueryKey(hardwareKey, KeyBasicInformation, basic, sizeof basic - sizeof(WCHAR), &got);
        ZwClose(hardwareKey);
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(ids, kDescriptorTag);
        return status;
    }
    auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(basic);
    // NameLength is in bytes and the name has no terminator; copying at most 256 characters into
    // 257 zeroed ones supplies it.
    const ULONG nameChars = info->NameLength / sizeof(WCHAR);
    WCHAR instance[257] = {};
    for (ULONG i = 0; i < nameChars && i < 256; ++i)
        instance[i] = info->Name[i];
    // The first id is cut at its first comma.
    const ULONG total = size / sizeof(WCHAR);
    // Everything from the comma to the end of that id becomes zero. "AB,CD" turns into "AB"
    // followed by zeros, so the walk below finds a zero at index 3 and ends after this one id.
    for (ULONG i = 0; i < total && ids[i]; ++i) {
        if (ids[i] == u',') {
            ULONG j = i;
            while (j < total && ids[j])
                ids[j++] = 0;
            break;
        }
    }
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    // Walks a list of zero-terminated strings closed by an empty one. For "AB", "CD" and the
    // closing zero, at goes 0, 3, 6 and stops there.
    for (ULONG at = 0; at < total && ids[at];) {
        PCWSTR id = ids + at;
        ULONG length = 0;
        while (at + length < total && id[length])
            ++length;
        at += length + 1;
        // The id already contains its enumerator, so USB\VID_1234&PID_5678 with instance 6&1a
        // gives Enum\USB\VID_1234&PID_5678\6&1a\Device Parameters. The second root is tried only
        // if the first path cannot be built or opened.
        static const PCWSTR kFormats[] = {
            u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\%ws\\%ws\\%ws",
            u"\\Registry\\Machine\\Enum\\%ws\\%ws\\%ws"};
        for (PCWSTR format : kFormats) {
            WCHAR path[512] = {};
            if (!NT_SUCCESS(
                    RtlStringCchPrintfW(path, 512, format, id, instance, u"Device Parameters")))
                continue;
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, path);
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                       nullptr, nullptr);
            HANDLE key = nullptr;
            if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
                continue;
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"SelectiveSuspendEnabled");
            UCHAR data[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 16] = {};
            ULONG length2 = 0;
            NTSTATUS read = ZwQueryValueKey(key, &name, KeyValuePartialInformation, data,
                                            sizeof data, &length2);
            ZwClose(key);
            if (!NT_SUCCESS(read)) {
                status = read;
                break;
            }
            auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(data);
            // Up to four bytes are accepted. Shorter data is copied over a zeroed ULONG, so the
            // single byte 01 reads as 1.
            if (partial->DataLength > sizeof(ULONG)) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
            ULONG value = 0;
            RtlCopyMemory(&value, partial->Data, partial->DataLength);
            *Value = value;
            status = STATUS_SUCCESS;
            break;
        }
    }
    ExFreePoolWithTag(ids, kDescriptorTag);
    return status;
}

// Runs at DISPATCH_LEVEL, so it only decides and hands the sending to a work item at
// PASSIVE_LEVEL. The record is allocated before the event is cleared, so a failure there leaves
// the event signalled.
void CUsbAudioDevice::IdleDpc(PKDPC, PVOID Context, PVOID, PVOID) {
    using namespace usb_audio_device_power_detail;
    auto* device = static_cast<CUsbAudioDevice*>(Context);
    auto* record = static_cast<SIdleWorkRecord*>(
        AllocateZeroedPool(sizeof(SIdleWorkRecord), NonPagedPool, kDescriptorTag));
    if (!record)
        return;
    // Must come before the queueing: a work item that finished first would have its signal wiped,
    // and StopIdleMachine would wait forever.
    KeClearEvent(&device->m_WorkDoneEvent);
    PIO_WORKITEM item = device->MayIdle() ? IoAllocateWorkItem(device->m_pDeviceObject) : nullptr;
    if (!item) {
        ExFreePoolWithTag(record, kDescriptorTag);
        KeSetEvent(&device->m_WorkDoneEvent, 0, FALSE);
        return;
    }
    record->Device = device;
    record->WorkItem = item;
    IoQueueWorkItem(item, IdleWorkItem, DelayedWorkQueue, record);
}

// Tests MayIdle again because activity may have started while the item was queued. The event is
// signalled last, since StopIdleMachine may then proceed, and the device is not touched
// afterwards.
void CUsbAudioDevice::IdleWorkItem(PDEVICE_OBJECT, PVOID Context) {
    using namespace usb_audio_device_power_detail;
    auto* record = static_cast<SIdleWorkRecord*>(Context);
    CUsbAudioDevice* device = record->Device;
    if (device->MayIdle())
        device->SendIdleRequest();
    PIO_WORKITEM item = record->WorkItem;
    ExFreePoolWithTag(record, kDescriptorTag);
    IoFreeWorkItem(item);
    KeSetEvent(&device->m_WorkDoneEvent, 0, FALSE);
}

NTSTATUS CUsbAudioDevice::SendIdleRequest() {
    if (m_PowerState != PowerDeviceD0)
        return STATUS_POWER_STATE_INVALID;
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleLock, &irql);
    // Admits one request at a time. The mark stays at 1 until the request completes or is taken
    // back, and the done event is cleared only by the caller that won it.
    if (InterlockedExchange(&m_lIdleInProgress, 1) != 0) {
        KeReleaseSpinLock(&m_IdleLock, irql);
        return STATUS_DEVICE_BUSY;
    }
    KeClearEvent(&m_IdleDoneEvent);
    // The spin lock raises the IRQL to DISPATCH_LEVEL, so this memory has to be nonpaged.
    auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(
        AllocateZeroedPool(sizeof(USB_IDLE_CALLBACK_INFO), NonPagedPool, kDescriptorTag));
    const CCHAR stack = CCHAR(m_pLowerDeviceObject ? m_pLowerDeviceObject->StackSize + 1 : 2);
    PIRP irp = info ? IoAllocateIrp(stack, FALSE) : nullptr;
    if (!info || !irp) {
        SafeFreePool(info);
        KeSetEvent(&m_IdleDoneEvent, 0, FALSE);
        InterlockedExchange(&m_lIdleInProgress, 0);
        KeReleaseSpinLock(&m_IdleLock, irql);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    info->IdleCallback = IdleCallback;
    info->IdleContext = this;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.Others.Argument1 = info;
    IoSetCompletionRoutine(irp, IdleCompletion, this, TRUE, TRUE, TRUE);
    m_pIdleCallbackInfo = info;
    m_pIdleIrp = irp;
    // One reference for IdleCompletion and one for a canceller, so the IRP outlives the
    // IoCancelIrp call whichever side ends last.
    InterlockedExchange(&m_lIdleIrpReferences, 2);
    KeReleaseSpinLock(&m_IdleLock, irql);

    // Activity may have begun since the last test. An IRP taken back here was not sent, so
    // IdleCompletion will not run for it and it is freed directly.
    if (!MayIdle()) {
        KeAcquireSpinLock(&m_IdleLock, &irql);
        PIRP taken = m_pIdleIrp;
        PVOID takenInfo = m_pIdleCallbackInfo;
        m_pIdleIrp = nullptr;
        m_pIdleCallbackInfo = nullptr;
        InterlockedExchange(&m_lIdleInProgress, 0);
        KeReleaseSpinLock(&m_IdleLock, irql);
        SafeFreePool(takenInfo);
        if (taken)
            IoFreeIrp(taken);
        KeSetEvent(&m_IdleDoneEvent, 0, FALSE);
        return STATUS_UNSUCCESSFUL;
    }
    // With suspend enabled the timer rests while the request is pending and IdleCompletion arms it
    // again. It is cancelled before the call because the completion may run inside it, and a later
    // cancel would undo the new timer.
    if (m_bSuspendEnabled)
        KeCancelTimer(&m_IdleTimer);
    return IofCallDriver(m_pLowerDeviceObject, irp);
}

// Called by the bus when the device may be suspended. The device has to be in D2 by the time this
// returns, hence the wait. If no power request became pending, PowerRequestDone will not run and
// there is nothing to wait for.
void CUsbAudioDevice::IdleCallback(PVOID Context) {
    using namespace usb_audio_device_power_detail;
    auto* device = static_cast<CUsbAudioDevice*>(Context);
    SPowerWait wait;
    KeInitializeEvent(&wait.Done, NotificationEvent, FALSE);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD2;
    if (PoRequestPowerIrp(device->m_pPhysicalDeviceObject, IRP_MN_SET_POWER, state,
                          PowerRequestDone, &wait, nullptr) == STATUS_PENDING)
        KeWaitForSingleObject(&wait.Done, Executive, KernelMode, FALSE, nullptr);
}

void CUsbAudioDevice::PowerUpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context,
                                  PIO_STATUS_BLOCK) {
    KeSetEvent(&static_cast<CUsbAudioDevice*>(Context)->m_PowerUpEvent, 0, FALSE);
}

// Signals only after the IRP is gone, which is what Wake and StopIdleMachine wait for.
void CUsbAudioDevice::FreeIdleIrp(PIRP Irp) {
    IoFreeIrp(Irp);
    KeSetEvent(&m_IdleDoneEvent, 0, FALSE);
}

NTSTATUS CUsbAudioDevice::IdleCompletion(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* device = static_cast<CUsbAudioDevice*>(Context);
    const NTSTATUS status = Irp->IoStatus.Status;
    // A device left below D0 (the idle request failed, was cancelled, or the bus resumed a
    // suspended device) is brought back; a bus without selective suspend never suspended it.
    if (status != STATUS_NOT_SUPPORTED && device->m_PowerState != PowerDeviceD0) {
        // Cleared before the request, as PowerUpDone may run before PoRequestPowerIrp returns. It
        // also precedes the release of the IRP, so a waiter that gets past m_IdleDoneEvent still
        // waits for the power-up.
        KeClearEvent(&device->m_PowerUpEvent);
        POWER_STATE state;
        state.DeviceState = PowerDeviceD0;
        if (PoRequestPowerIrp(device->m_pPhysicalDeviceObject, IRP_MN_SET_POWER, state, PowerUpDone,
                              device, nullptr) != STATUS_PENDING)
            KeSetEvent(&device->m_PowerUpEvent, 0, FALSE);
    }
    KIRQL irql;
    KeAcquireSpinLock(&device->m_IdleLock, &irql);
    PVOID info = device->m_pIdleCallbackInfo;
    PIRP stored = device->m_pIdleIrp;
    device->m_pIdleCallbackInfo = nullptr;
    device->m_pIdleIrp = nullptr;
    InterlockedExchange(&device->m_lIdleInProgress, 0);
    KeReleaseSpinLock(&device->m_IdleLock, irql);
    SafeFreePool(info);
    // A pointer still stored means no canceller took it, so the IRP is freed at once. Otherwise
    // the count decides: completion inside IoCancelIrp takes it from 2 to 1, and CancelIdleRequest
    // then takes it to 0 and frees.
    if (stored || InterlockedDecrement(&device->m_lIdleIrpReferences) == 0)
        device->FreeIdleIrp(Irp);
    if (device->m_bSuspendEnabled)
        device->SetIdleTimer();
    // The IRP belongs to this driver and may already be freed, so the I/O manager must not go on
    // processing it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Does nothing while MayIdle holds, so callers raise m_lActivityCount first. Clearing the pointer
// under the lock gives the IRP to a single canceller.
void CUsbAudioDevice::CancelIdleRequest() {
    if (!m_bIdleMachineReady)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_IdleLock, &irql);
    PIRP irp = nullptr;
    if (!MayIdle()) {
        irp = m_pIdleIrp;
        m_pIdleIrp = nullptr;
    }
    KeReleaseSpinLock(&m_IdleLock, irql);
    if (!irp)
        return;
    // Called without m_IdleLock, because IoCancelIrp can run IdleCompletion on this same thread
    // and that takes the lock.
    IoCancelIrp(irp);
    if (InterlockedDecrement(&m_lIdleIrpReferences) == 0)
        FreeIdleIrp(irp);
}

// Waits first for the idle IRP to end, then for the return to D0, up to 500 ms each and so about 1
// s in all. A timeout still returns STATUS_SUCCESS. The raised count blocks new idle requests only
// until the return.
NTSTATUS CUsbAudioDevice::Wake() {
    if (!m_bIdleMachineReady)
        return STATUS_SUCCESS;
    InterlockedIncrement(&m_lActivityCount);
    CancelIdleRequest();
    LARGE_INTEGER timeout;
    timeout.QuadPart = usb_audio_device_power_detail::kWakeWait;
    KeWaitForSingleObject(&m_IdleDoneEvent, Executive, KernelMode, FALSE, &timeout);
    timeout.QuadPart = usb_audio_device_power_detail::kWakeWait;
    KeWaitForSingleObject(&m_PowerUpEvent, Executive, KernelMode, FALSE, &timeout);
    InterlockedDecrement(&m_lActivityCount);
    return STATUS_SUCCESS;
}

// --- IAdapterPowerManagement -----------------------------------------------------------------

void CUsbAudioDevice::PowerChangeState(POWER_STATE NewState) {
    const DEVICE_POWER_STATE state = NewState.DeviceState;
    // PowerDeviceUnspecified is 0, below PowerDeviceD0, and is ignored here too.
    if (state < PowerDeviceD0 || state > PowerDeviceD3)
        return;
    m_AsioLock.Lock();
    if (state == m_PowerState) {
        m_AsioLock.Unlock();
        return;
    }
    if (state == PowerDeviceD0) {
        if (m_pFamilyPower)
            m_pFamilyPower->PowerChangeState(NewState);
        // The flag pairs each raised timer resolution with one release, so a step from D2 to D3
        // does not release it twice.
        if (!m_bTimerResolutionHeld) {
            ExSetTimerResolution(kTimerResolution, TRUE);
            m_bTimerResolutionHeld = TRUE;
        }
        m_PowerState = state;
        if (m_bStoppedForPower) {
            // The same buffers and the owner's own buffer-switch event.
            PKEVENT event = m_pAsioOwner ? m_pAsioOwner->SwitchEvent : nullptr;
            if (NT_SUCCESS(StartStreaming()))
                ResetPositions(event);
            // Cleared whether or not the restart worked, so a stream stopped for power gets one
            // attempt.
            m_bStoppedForPower = FALSE;
        }
    } else {
        if (!CheckPort() && m_pFamilyPower)
            m_pFamilyPower->PowerChangeState(NewState);
        if (m_bAsioRunning) {
            StopStreaming();
            KIRQL irql;
            // The lock covers the test and use of the event pointer. Clearing the event keeps a
            // signal from before the stop from passing for a new buffer switch.
            KeAcquireSpinLock(&m_AsioSpinLock, &irql);
            if (m_pAsioSwitchEvent)
                KeClearEvent(m_pAsioSwitchEvent);
            KeReleaseSpinLock(&m_AsioSpinLock, irql);
            m_bStoppedForPower = TRUE;
        }
        if (m_bTimerResolutionHeld) {
            ExSetTimerResolution(0, FALSE);
            m_bTimerResolutionHeld = FALSE;
        }
        m_PowerState = state;
    }
    m_AsioLock.Unlock();
    // Reached only on a real change of state, as an unchanged one returned earlier.
    if (state == PowerDeviceD0)
        FinishPendingStopInD0();
}

NTSTATUS CUsbAudioDevice::QueryPowerChangeState(POWER_STATE) {
    return STATUS_SUCCESS;
}

// The family's power object answers when there is one, otherwise the base class does.
NTSTATUS CUsbAudioDevice::QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) {
    return m_pFamilyPower ? m_pFamilyPower->QueryDeviceCapabilities(Capabilities)
                          : CAudioHal::QueryDeviceCapabilities(Capabilities);
}
