// A pipe's USB owner over the simulated bus, for tests of the pipes without the whole driver:
// it plugs a device model in, selects its configuration and answers IUsbRequest by sending the
// pipes' URBs and IRPs to the device's PDO. Tests run the clock by hand.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include <usbdlib.h>
#include <usbioctl.h>
#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/core/kernel/UsbRequest.h"
#include "platform/usb/devices/UsbDeviceModel.h"
#include "platform/usb/include/hxusb.h"

namespace streamtest {

// The reference count is kept but never deletes the object. Whoever declares it owns it, and it
// must outlive the pipes that hold its interface.
class CBusOwner final : public IUsbRequest {
public:
    explicit CBusOwner(std::shared_ptr<HxUsb::CUsbDeviceModel> model) : Model(std::move(model)) {
        Port = HxUsbPlug(Model);
        m_pPdo = HxUsbPdo(Port);
        const auto config = Model->Configuration();
        // The descriptor is copied once and stays at the same address, because Descriptor() hands
        // out pointers into this vector and the interface list below points into it too.
        m_Config.assign(config.begin(), config.end());
        auto* cd = Descriptor();
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        // Interface numbers may have gaps, so each number is tried until enough interfaces are
        // found. With interfaces 0, 1 and 3, number 2 finds nothing and the loop ends after 3. The
        // limit of 32 ends it when the descriptor holds fewer than it declares.
        for (LONG number = 0; list.size() < cd->bNumInterfaces && number < 32; ++number) {
            PUSB_INTERFACE_DESCRIPTOR d =
                USBD_ParseConfigurationDescriptorEx(cd, cd, number, 0, -1, -1, -1);
            if (d)
                list.push_back({d, nullptr});
        }
        // An entry with a null descriptor marks the end of the list for
        // USBD_CreateConfigurationRequestEx.
        list.push_back({nullptr, nullptr});
        PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data());
        if (urb) {
            // SubmitUrb returns only when the request has completed, so the handle can be read
            // from the URB before it is freed.
            Configured = NT_SUCCESS(SubmitUrb(urb));
            m_Handle = urb->UrbSelectConfiguration.ConfigurationHandle;
            ExFreePool(urb);
        }
    }
    ~CBusOwner() {
        if (!m_Unplugged)
            HxUsbUnplug(Port);
    }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (IsEqualGUID(riid, IID_IUsbRequest) || IsEqualGUID(riid, IID_IUnknown)) {
            *out = static_cast<IUsbRequest*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_NOT_SUPPORTED;
    }
    ULONG AddRef() override { return ULONG(++m_Refs); }
    ULONG Release() override { return ULONG(--m_Refs); }

    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return Descriptor(); }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return m_Handle; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    // Returns without waiting, so the caller has to set up the stack location and any completion
    // routine beforehand.
    NTSTATUS PassIrpDown(PIRP Irp) override {
        ++IrpsPassed;
        return IoCallDriver(m_pPdo, Irp);
    }
    // Sends the URB and blocks until it completes. If completion depends on the manual clock,
    // another thread has to advance it meanwhile, as WhileClockRuns does.
    NTSTATUS SubmitUrb(PURB Urb) override {
        if (m_Unplugged)
            return STATUS_DEVICE_NOT_CONNECTED;
        PIRP irp = IoAllocateIrp(m_pPdo->StackSize, FALSE);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = Urb;
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
                KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
                // This stops the I/O manager from finishing the IRP, which leaves it valid for
                // reading its status and freeing it below.
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &done, TRUE, TRUE, TRUE);
        // The event is on this stack frame, so a pending request must be waited for before
        // returning. The final status is then in the IRP, as the call itself gave only
        // STATUS_PENDING.
        if (IoCallDriver(m_pPdo, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        const NTSTATUS status = irp->IoStatus.Status;
        IoFreeIrp(irp);
        return status;
    }
    NTSTATUS GetCurrentFrame(PULONG FrameNumber) override {
        *FrameNumber = HxUsbFrameNumber();
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return IoAllocateIrp(m_StackSize, FALSE); }
    NTSTATUS FreeIrp(PIRP Irp) override {
        IoFreeIrp(Irp);
        return STATUS_SUCCESS;
    }
    BOOLEAN IsHighSpeed() override { return Model->HighSpeed(); }
    // TRUE means that the device has gone, not that the port is well.
    BOOLEAN CheckPort() override {
        ++PortChecks;
        return m_Unplugged ? TRUE : FALSE;
    }
    // Only counts the request; the device stays plugged in as it was.
    BOOLEAN CyclePort() override {
        ++PortCycles;
        return TRUE;
    }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return m_Unplugged ? nullptr : m_pPdo; }
    LONG BeginBusy() override { return ++Busy; }
    LONG EndBusy() override { return --Busy; }
    NTSTATUS CreateAudioFunction(PUNKNOWN*) override { return STATUS_NOT_SUPPORTED; }

    // The flag is set first so that SubmitUrb already refuses new requests while the port is
    // going. It also keeps the destructor from unplugging a second time.
    void Unplug() {
        m_Unplugged = true;
        HxUsbUnplug(Port);
    }
    PUSB_CONFIGURATION_DESCRIPTOR Descriptor() {
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_Config.data());
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> Model;
    ULONG Port = 0;
    bool Configured = false;
    // These are atomic because a call under WhileClockRuns changes them on another thread than the
    // test's.
    std::atomic<LONG> Busy{0};
    std::atomic<ULONG> PortChecks{0};
    std::atomic<ULONG> PortCycles{0};
    std::atomic<ULONG> IrpsPassed{0};

private:
    std::vector<uint8_t> m_Config;
    PDEVICE_OBJECT m_pPdo = nullptr;
    CCHAR m_StackSize = 2;
    USBD_CONFIGURATION_HANDLE m_Handle = nullptr;
    std::atomic<bool> m_Unplugged{false};
    std::atomic<LONG> m_Refs{1};
};

// Runs a call that waits for the bus (a stop waits for its transfers) on a thread of its own,
// advancing the manual clock a millisecond at a time until it returns.
template <typename F>
auto WhileClockRuns(F call) {
    // The async policy is needed: a deferred call would not start before get(), and wait_for would
    // never report it as ready.
    auto result = std::async(std::launch::async, call);
    for (int ms = 0; ms < 60000; ++ms) {
        if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            break;
        HxClockAdvance(10000);
        // The short real wait gives the other thread a chance to react to this tick before the
        // next one.
        if (result.wait_for(std::chrono::microseconds(200)) == std::future_status::ready)
            break;
    }
    return result.get();
}

// Advances the manual clock by whole milliseconds.
inline void AdvanceMs(ULONG ms) {
    // The clock takes 100 ns units, so 10000 is one millisecond, and AdvanceMs(5) makes five
    // separate steps instead of one jump.
    for (ULONG i = 0; i < ms; ++i)
        HxClockAdvance(10000);
}

}  // namespace streamtest
