// The GPIO family: its chip registers and feature switches, the configuration rewrite, the GPIO
// register cache written through HID output reports, and the poll of the headset switch.
#include "driver/core/GpioDescriptorRewrite.h"
#include "driver/core/kernel/KernelPool.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UsbAudioFunction.h"

namespace gpio_audio_function_detail {

constexpr ULONG kRequestTag = HX_TAG("pmet");
// Size of the scratch buffer in which Setup builds the rewritten configuration before it is copied
// back over the original.
constexpr ULONG kWorkBytes = 4096;
constexpr UCHAR kChipRequest = 0x81;
constexpr UCHAR kHidInterface = 3;
constexpr UCHAR kGetReport = 0x01;
constexpr UCHAR kSetReport = 0x09;
// The high byte of a HID report request's wValue is the report type, 1 for input and 2 for output.
// The low byte, the report id, stays 0 here; a GPIO write carries its id in the first payload byte
// instead.
constexpr USHORT kInputReport = 0x0100;
constexpr USHORT kOutputReport = 0x0200;
constexpr UCHAR kGpioReportId = 0x20;
constexpr KPRIORITY kPollPriority = 16;
constexpr LONG kPollPeriodMs = 50;
// Thirty samples at 50 ms cover 1.5 seconds, the time the switch must read the same before the
// poll treats it as settled.
constexpr ULONG kHistory = 30;
constexpr ULONG kForcedMuteUnit = 11;

// Starting values of the register cache, indexed by GPIO register number. Setup only stores them;
// they reach the device when PowerUp restores registers 0 to 4.
const USHORT kInitialRegisters[6] = {0x2004, 0x3002, 0xF800, 0x143F, 0x0000, 0x3000};

// Clears the URB first because the poll reuses one URB for its reads and must not carry over the
// previous transfer's results. Buffer has to stay resident until SubmitUrb returns, so the callers
// place it directly behind the URB in the same nonpaged block.
void BuildClassInterfaceRequest(PURB Urb, bool In, UCHAR Request, USHORT Value, PVOID Buffer,
                                ULONG Length) {
    RtlZeroMemory(Urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UsbBuildVendorRequest(
        Urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
        In ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT, 0,
        Request, Value, kHidInterface, Buffer, nullptr, Length, nullptr);
}

}  // namespace gpio_audio_function_detail

void CGpioAudioFunction::LockGpio() {
    // The wait has no timeout, so callers must run below DISPATCH_LEVEL. The mutex belongs to a
    // thread: the one that took it must release it, and may take it again in between.
    KeWaitForSingleObject(&m_GpioLock, Executive, KernelMode, FALSE, nullptr);
}

void CGpioAudioFunction::UnlockGpio() {
    KeReleaseMutex(&m_GpioLock, FALSE);
}

// Takes a reference on the new receiver before publishing it, and drops the old one after the
// unlock so that its Release does not run under the GPIO mutex. Passing the current receiver again
// leaves its count unchanged, and null detaches it.
void CGpioAudioFunction::SetSwitchStateReceiver(IGpioSwitchStateReceiver* Receiver) {
    if (Receiver)
        Receiver->AddRef();
    LockGpio();
    IGpioSwitchStateReceiver* old = m_pSwitchStateSink;
    m_pSwitchStateSink = Receiver;
    UnlockGpio();
    if (old)
        old->Release();
}

// The receiver with a reference of the caller's, so that the poll thread may use it while the
// streaming path replaces it.
IGpioSwitchStateReceiver* CGpioAudioFunction::ReferenceReceiver() {
    // The reference is taken under the lock; after the unlock, SetSwitchStateReceiver could
    // already have released this receiver.
    LockGpio();
    IGpioSwitchStateReceiver* receiver = m_pSwitchStateSink;
    if (receiver)
        receiver->AddRef();
    UnlockGpio();
    return receiver;
}

// Mask selects the bits taken from Value, and the rest come from the cache. With 0x3000 cached in
// register 5, Value 0 and Mask 0x3000 give 0x0000, sent as the bytes 20 00 00 05: report id, low
// byte, high byte, register.
NTSTATUS CGpioAudioFunction::WriteGpioReport(ULONG Index, USHORT Value, USHORT Mask) {
    using namespace gpio_audio_function_detail;
    if (Index >= kGpioRegisterCount)
        return STATUS_UNSUCCESSFUL;
    IUsbRequest* request = QueryUsbRequest();
    if (!request)
        return STATUS_UNSUCCESSFUL;
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) + 8, NonPagedPool, kTag));
    if (!urb) {
        request->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR report = reinterpret_cast<PUCHAR>(urb) + sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    // The mutex is held across the merge, the transfer and the cache update. Two writers to one
    // register would otherwise merge from the same old value, and one would undo the other's bits.
    LockGpio();
    if (Mask != 0xFFFF)
        Value = USHORT((Value & Mask) | (m_GpioRegisters[Index].Value & ~Mask));
    report[0] = kGpioReportId;
    report[1] = UCHAR(Value);
    report[2] = UCHAR(Value >> 8);
    report[3] = UCHAR(Index);
    BuildClassInterfaceRequest(urb, false, kSetReport, kOutputReport, report, 4);
    const NTSTATUS status = request->SubmitUrb(urb);
    // The cache changes only after a successful transfer, so a failed write leaves the old value
    // and its pending flag in place.
    if (NT_SUCCESS(status)) {
        m_GpioRegisters[Index].Value = Value;
        m_GpioRegisters[Index].Flags &= UCHAR(~kGpioPending);
    }
    UnlockGpio();
    ExFreePoolWithTag(urb, kTag);
    request->Release();
    return status;
}

// Pulses the two 0x3000 bits of register 5 low and then high, then sends registers 0 to 4 from the
// cache. The results of the pulse are ignored, while the first failed restore ends the method with
// its status. Setup must have filled the cache before.
NTSTATUS CGpioAudioFunction::PowerUp() {
    NTSTATUS status = WriteGpioReport(5, 0, 0x3000);
    // The pulse's low time: 1 ms held on the processor, so that it does not hang on the clock
    // of whoever is starting the device.
    KeStallExecutionProcessor(1000);
    status = WriteGpioReport(5, 0x3000, 0x3000);
    UNREFERENCED_PARAMETER(status);
    for (ULONG i = 0; i < 5; ++i) {
        if (!(m_GpioRegisters[i].Flags & kGpioRestore))
            continue;
        status = WriteGpioReport(i, m_GpioRegisters[i].Value, 0xFFFF);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Reads one byte from the chip register given in Index. On failure *Value is left as it was, so
// the caller has to initialise it.
NTSTATUS CGpioAudioFunction::ReadChipRegister(IUsbRequest* Request, USHORT Index, PUCHAR Value) {
    using namespace gpio_audio_function_detail;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(
        sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) + 8, NonPagedPool, kRequestTag));
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    PUCHAR byte = reinterpret_cast<PUCHAR>(urb) + sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, kChipRequest, 0,
                          Index, byte, nullptr, 1, nullptr);
    NTSTATUS status = Request->SubmitUrb(urb);
    if (NT_SUCCESS(status)) {
        // Short transfers are accepted, so a read that returned no byte still completes
        // successfully. The URB's length then holds the count actually received, and zero is
        // turned into an error.
        if (urb->UrbControlVendorClassRequest.TransferBufferLength < 1)
            status = STATUS_DEVICE_DATA_ERROR;
        else
            *Value = *byte;
    }
    ExFreePoolWithTag(urb, kRequestTag);
    return status;
}

NTSTATUS CGpioAudioFunction::Setup() {
    using namespace gpio_audio_function_detail;
    // The cache is seeded before the quirks run, since one of them changes a register value that
    // PowerUp sends later.
    for (ULONG i = 0; i < kGpioRegisterCount; ++i)
        m_GpioRegisters[i] = {kInitialRegisters[i], kGpioRestore, 0};
    IUsbRequest* request = QueryUsbRequest();
    if (!request)
        return STATUS_UNSUCCESSFUL;
    UCHAR a = 0;
    UCHAR b = 0;
    // The result of this read is not checked: on failure a stays 0, which cannot equal 0x9F, and
    // the chip counts as not reduced.
    ReadChipRegister(request, 9, &a);
    NTSTATUS status = ReadChipRegister(request, 8, &b);
    if (!NT_SUCCESS(status)) {
        request->Release();
        return status;
    }
    // Keeps bits 0, 1, 5 and 6. A reading of 0x1F becomes 0x03 and matches, while 0x23 stays 0x23
    // and does not.
    b &= 0x63;
    m_bReducedChip = a == 0x9F && b == 3;

    UCHAR* s = m_FeatureSwitches;
    for (const SGpioSwitchName& entry : g_GpioSwitchReadOrder) {
        // The default stands unless the registry read succeeds. Only the low byte of the value is
        // kept, so 0x100 would count as 0.
        ULONG value = 0;
        s[entry.Switch] = entry.Default;
        if (NT_SUCCESS(RegistryValueAccess(m_pDeviceObject, RegistryRead, nullptr, entry.Name,
                                           REG_BINARY, &value, sizeof value)))
            s[entry.Switch] = UCHAR(value);
    }
    // Settings that take away both the 6- and the 8-channel output leave no valid playback
    // layout. The quirk rows are checked here rather than after they apply: one of them turns
    // both off on purpose and keeps the 2- and 4-channel settings.
    if (s[GpioDisable8ChOutSupported] && s[GpioDisable6ChOutSupported]) {
        request->Release();
        return STATUS_UNSUCCESSFUL;
    }
    SFamilyWords words = {};
    words.FeatureWord = 0x3FE08F;
    auto on = [s](std::initializer_list<EGpioSwitch> list) {
        for (EGpioSwitch w : list)
            s[w] = 1;
    };
    auto noOutputs = [s] {
        s[GpioSupportHPOut] = 0;
        s[GpioSupportSpdifOut] = 0;
    };
    // The first matching branch wins. A reduced chip without a matching quirk loses just the
    // 8-channel output, and the Q11 branch applies whichever chip was found.
    const EDeviceQuirk quirk = GetQuirk();
    if (quirk == QuirkQ12 && m_bReducedChip) {
        on({GpioDisableLineInRecUnit, GpioDisableStereoMixRecUnit, GpioDisableSpdifInTerminal,
            GpioDisable6ChOutSupported, GpioDisable8ChOutSupported});
        noOutputs();
        // Adds the 0x0030 bits to the initial 0x3002, in the cache alone; the device sees them at
        // PowerUp.
        m_GpioRegisters[1].Value = 0x3032;
        m_SwitchPollEnabled = 1;
        words.FeatureWord = 0x3E0084;
    } else if (quirk == QuirkQ13 && m_bReducedChip) {
        on({GpioDisableStereoMixRecUnit, GpioDisableSpdifInTerminal, GpioDisable2ChOutSupported,
            GpioDisable4ChOutSupported, GpioDisable8ChOutSupported});
        noOutputs();
        words.FeatureWord = 0;
    } else if (quirk == QuirkQ11) {
        on({GpioDisableLineInTerminal, GpioDisableSpdifInTerminal});
        noOutputs();
        words.FeatureWord = 0x3E09F;
    } else if (quirk == QuirkQ10 && m_bReducedChip) {
        on({GpioDisableLineInTerminal, GpioDisableSpdifInTerminal, GpioDisable8ChOutSupported});
        noOutputs();
    } else if (m_bReducedChip) {
        on({GpioDisable8ChOutSupported});
    }
    // Runs after the quirks so that it covers 2-channel output disabled by a quirk as well as by
    // the registry.
    if (s[GpioDisable2ChOutSupported])
        noOutputs();
    SetWords(words);

    // The rewrite: only over the family's own layout; any other configuration goes on to the
    // walks as read, which validate it themselves.
    DeriveGpioSwitches(s);
    PUSB_CONFIGURATION_DESCRIPTOR configuration = request->GetConfigurationDescriptor();
    request->Release();
    if (!configuration)
        return STATUS_UNSUCCESSFUL;
    auto* work = static_cast<PUCHAR>(AllocateZeroedPool(kWorkBytes, PagedPool, kTag));
    if (!work)
        return STATUS_UNSUCCESSFUL;
    const ULONG total = configuration->wTotalLength;
    // When the layout does not match, status still holds the success of the chip read, so the
    // walks get the untouched configuration.
    if (IsGpioLayout(reinterpret_cast<const UCHAR*>(configuration), total)) {
        ULONG length = 0;
        status = RewriteGpioConfiguration(reinterpret_cast<const UCHAR*>(configuration), total, s,
                                          work, kWorkBytes, &length);
        // The result goes back into the original buffer, so it may not be longer than what was
        // there.
        if (NT_SUCCESS(status) && length <= total) {
            RtlCopyMemory(configuration, work, length);
        } else if (NT_SUCCESS(status)) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    ExFreePoolWithTag(work, kTag);
    if (!NT_SUCCESS(status))
        return status;
    return RunConfigurationWalks();
}

// --- The switch poll ---------------------------------------------------------------------------

NTSTATUS CGpioAudioFunction::Start() {
    using namespace gpio_audio_function_detail;
    if (!m_SwitchPollEnabled || m_PollThreadRunning)
        return STATUS_SUCCESS;
    // An exit event left signalled would let the next Stop return before the new thread had
    // finished.
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    NTSTATUS status =
        CreateFamilyThread(&CGpioAudioFunction::PollThread, this, kPollPriority, &m_pWorkerThread);
    if (NT_SUCCESS(status))
        m_PollThreadRunning = 1;
    return status;
}

NTSTATUS CGpioAudioFunction::Stop() {
    if (!m_PollThreadRunning)
        return STATUS_SUCCESS;
    // Stop waits until the poll thread signals its exit. It must not be called from that thread,
    // nor with the GPIO mutex held, because the thread may need the mutex to finish its round.
    KeSetEvent(&m_StopEvent, 0, FALSE);
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
    ReleaseFamilyThread(&m_pWorkerThread);
    m_PollThreadRunning = 0;
    KeClearEvent(&m_StopEvent);
    KeClearEvent(&m_ExitEvent);
    return STATUS_SUCCESS;
}

void CGpioAudioFunction::PollThread(PVOID Context) {
    static_cast<CGpioAudioFunction*>(Context)->RunPollThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS CGpioAudioFunction::ReadSwitchReport(IUsbRequest* Request, PURB Urb, PUCHAR Report) {
    using namespace gpio_audio_function_detail;
    BuildClassInterfaceRequest(Urb, true, kGetReport, kInputReport, Report, 3);
    NTSTATUS status = Request->SubmitUrb(Urb);
    if (NT_SUCCESS(status) && Urb->UrbControlVendorClassRequest.TransferBufferLength < 1)
        status = STATUS_DEVICE_DATA_ERROR;
    return status;
}

// The forced mute only acts on a unit 11 that says it has one; any other unit of that id is
// left alone.
void CGpioAudioFunction::ForceUnit11(UCHAR Forced) {
    using namespace gpio_audio_function_detail;
    PUACENTITY unit = nullptr;
    if (!NT_SUCCESS(FindUnit(kForcedMuteUnit, &unit)) || !unit)
        return;
    IUacForcedMute* mute = nullptr;
    if (!NT_SUCCESS(unit->QueryInterface(IID_IUacForcedMute, reinterpret_cast<void**>(&mute))) ||
        !mute)
        return;
    mute->ForceMute(Forced);  // the unit takes the family's GPIO mutex itself
    mute->Release();
}

// Samples the switch until Stop signals or a read fails. If the request, the URB or the first read
// is unavailable, the loop is skipped, but the exit event is still set, so Stop does not hang.
void CGpioAudioFunction::RunPollThread() {
    using namespace gpio_audio_function_detail;
    IUsbRequest* request = QueryUsbRequest();
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) + 8, NonPagedPool, kTag));
    PUCHAR report =
        urb ? reinterpret_cast<PUCHAR>(urb) + sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)
            : nullptr;
    if (request && urb && NT_SUCCESS(ReadSwitchReport(request, urb, report))) {
        // A ring of the last 30 samples, where 1 means bit 0x10 was clear. The first reading fills
        // slot 0 and the others start as 0, so even a switch that reads 1 from the start needs 29
        // more polls to fill it.
        UCHAR history[kHistory] = {};
        ULONG next = 1;
        history[0] = (report[0] & 0x10) ? 0 : 1;
        LARGE_INTEGER due;
        // A negative due time is relative, in units of 100 ns: 50 ms is -500000.
        due.QuadPart = -LONGLONG(kPollPeriodMs) * 10000;
        KeSetTimerEx(&m_SyncTimer, due, kPollPeriodMs, nullptr);
        if (IGpioSwitchStateReceiver* receiver = ReferenceReceiver()) {
            ForceUnit11(1);
            receiver->Release();
        }
        // State 0 means all samples 0, and 2 all samples 1. A single 1 moves 0 to 1 at once, and
        // thirty in a row lead to 2. Mixed samples leave 2 as it is; only thirty zeros bring it
        // back to 0.
        ULONG state = 0;
        for (;;) {
            PVOID objects[2] = {&m_SyncTimer, &m_StopEvent};
            const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive,
                                                           KernelMode, FALSE, nullptr, nullptr);
            if (wait != STATUS_WAIT_0)
                break;
            if (!NT_SUCCESS(ReadSwitchReport(request, urb, report)))
                break;
            history[next] = (report[0] & 0x10) ? 0 : 1;
            next = (next + 1) % kHistory;
            ULONG ones = 0;
            for (UCHAR sample : history)
                ones += sample;
            IGpioSwitchStateReceiver* receiver = ReferenceReceiver();
            // Without a receiver the samples are still collected but state stays put, so a change
            // is reported once a receiver is present.
            if (!receiver)
                continue;
            if (ones == 0 && state != 0) {
                ForceUnit11(1);
                receiver->SetSwitchState(0);
                state = 0;
            } else if (ones == kHistory && state != 2) {
                ForceUnit11(0);
                receiver->SetSwitchState(2);
                state = 2;
            } else if (ones != 0 && ones != kHistory && state == 0) {
                ForceUnit11(0);
                receiver->SetSwitchState(1);
                state = 1;
            }
            receiver->Release();
        }
        KeCancelTimer(&m_SyncTimer);
    }
    SafeFreePool(urb);
    if (request)
        request->Release();
    // This comes last because Stop continues as soon as the event is set; the thread must not
    // touch the object afterwards.
    KeSetEvent(&m_ExitEvent, 0, FALSE);
}
