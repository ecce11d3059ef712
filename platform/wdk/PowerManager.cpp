// The power manager: power IRPs drivers request for their devices, the device states they
// record, and the machine's sleep and wake, which send system power IRPs to every started stack.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <wdk/hxkernel.h>
#include <wdk/io.h>
#include <wdk/ke.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"
#include "platform/wdk/ZwStatus.h"

namespace {

using namespace hx::io;

// Drives device and system power through ordinary IRPs and remembers the resulting states in one
// lock-guarded record. A driver's request travels from PoRequestPowerIrp down the device's stack
// and ends in PowerRequest::Finish, which reports the outcome and releases what the request held.
// Machine sleep and wake walk the started devices and send each stack a system power IRP, waiting
// for one before sending the next. The lock is not held while an IRP is sent, since a driver
// handling it may call PoSetPowerState, which takes the same non-recursive mutex.
struct PowerStates {
    std::mutex lock;
    std::unordered_map<PDEVICE_OBJECT, DEVICE_POWER_STATE> devices;
    SYSTEM_POWER_STATE system = PowerSystemWorking;
};

PowerStates& ThePower() {
    static PowerStates* p = new PowerStates;
    return *p;
}

// A power IRP a driver asked for: its completion callback, then the IRP freed.
class PowerRequest : public IoRequest {
public:
    // Takes over the caller's reference on top, which Finish drops. The object must come from new,
    // because Finish deletes it.
    PowerRequest(PDEVICE_OBJECT target, PDEVICE_OBJECT top, UCHAR minor, POWER_STATE state,
                 PREQUEST_POWER_COMPLETE completion, PVOID context)
        : target_(target), top_(top), minor_(minor), state_(state), completion_(completion),
          context_(context) {}

    void Finish(PIRP irp) override {
        // Copied out so that the callback gets a status block of its own rather than a pointer
        // into the IRP.
        IO_STATUS_BLOCK status = irp->IoStatus;
        if (completion_ != nullptr) {
            completion_(target_, minor_, state_, context_, &status);
        }
        // The IRP goes before the reference on the stack it was sent to, and the object itself
        // last, as the lines above still read its members.
        FreeRequestIrp(irp);
        ObfDereferenceObject(top_);
        delete this;
    }

private:
    PDEVICE_OBJECT target_;
    PDEVICE_OBJECT top_;
    UCHAR minor_;
    POWER_STATE state_;
    PREQUEST_POWER_COMPLETE completion_;
    PVOID context_;
};

// Sends one system power IRP to the top of the pdo's stack and waits for its result. The reference
// on top keeps that device in place until the wait is over, so both exits must drop it.
NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, UCHAR minor, SYSTEM_POWER_STATE state) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObfDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set before sending, so that an IRP no driver handles carries a failure instead of a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = SystemPowerState;
    next->Parameters.Power.State.SystemState = state;
    next->Parameters.Power.ShutdownType =
        state == PowerSystemWorking ? PowerActionNone : PowerActionSleep;
    const NTSTATUS status = SendAndWait(top, irp);
    IoFreeIrp(irp);
    ObfDereferenceObject(top);
    return status;
}

// Gives back one reference for each listed device and empties the list, so a second call on it
// does nothing.
void Release(std::vector<PDEVICE_OBJECT>& pdos) {
    for (PDEVICE_OBJECT pdo : pdos) {
        ObfDereferenceObject(pdo);
    }
    pdos.clear();
}

}  // namespace

namespace hx::io {

// Resets the system state alone; the recorded device states stay until ForgetDevicePower removes
// them.
void ResetPower() {
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    p.system = PowerSystemWorking;
}

// A device that has recorded nothing counts as fully on, D0.
DEVICE_POWER_STATE RecordedDevicePower(PDEVICE_OBJECT device) {
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    auto it = p.devices.find(device);
    return it == p.devices.end() ? PowerDeviceD0 : it->second;
}

// Entries are keyed by address, so one left behind would be taken for the state of a later device
// allocated at the same place.
void ForgetDevicePower(PDEVICE_OBJECT device) {
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    p.devices.erase(device);
}

}  // namespace hx::io

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                           POWER_STATE PowerState, PREQUEST_POWER_COMPLETE CompletionFunction,
                           PVOID Context, PIRP* Irp) {
    if (Irp != nullptr) {
        *Irp = nullptr;
    }
    if (DeviceObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
        MinorFunction != IRP_MN_WAIT_WAKE) {
        return STATUS_INVALID_PARAMETER_2;
    }
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        hx::kernel::BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, DISPATCH_LEVEL, 0, 0,
                             "PoRequestPowerIrp above DISPATCH_LEVEL");
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    auto* request =
        new PowerRequest(DeviceObject, top, MinorFunction, PowerState, CompletionFunction, Context);
    PIRP irp = AllocateRequestIrp(top->StackSize, request);
    // Finish will not run for an IRP that does not exist, so the request and the reference are
    // released by hand.
    if (irp == nullptr) {
        delete request;
        ObfDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    // POWER_STATE is a union: a wait-wake request carries a system state in it, the set and query
    // requests a device state.
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
        next->Parameters.Power.ShutdownType = PowerActionNone;
    }
    // Must come before the send: the IRP may complete inside IofCallDriver, and Finish then frees
    // it.
    if (Irp != nullptr) {
        *Irp = irp;
    }
    IofCallDriver(top, irp);
    // The final status reaches the requester through the completion callback, even when the IRP
    // has already completed here.
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

// PoCallDriver passes IRPs straight on and queues none, so there is no next one to start.
void PoStartNextPowerIrp(PIRP Irp) {}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type,
                            POWER_STATE State) {
    POWER_STATE old{};
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    if (Type == DevicePowerState) {
        auto it = p.devices.find(DeviceObject);
        old.DeviceState = it == p.devices.end() ? PowerDeviceD0 : it->second;
        p.devices[DeviceObject] = State.DeviceState;
    } else {
        // A system state is reported but not stored; HxMachineSleep, HxMachineWake and ResetPower
        // are what change it.
        old.SystemState = p.system;
    }
    return old;
}

NTSTATUS HxMachineSleep() {
    {
        PowerStates& p = ThePower();
        std::lock_guard guard(p.lock);
        if (p.system != PowerSystemWorking) {
            return STATUS_INVALID_DEVICE_STATE;
        }
    }
    std::vector<PDEVICE_OBJECT> pdos = StartedPdos();
    // The last started goes to sleep first.
    std::reverse(pdos.begin(), pdos.end());
    // All stacks are asked before one is told to sleep, so the first refusal ends the attempt with
    // no set IRP sent and the machine still working.
    for (PDEVICE_OBJECT pdo : pdos) {
        const NTSTATUS status = SendSystemPower(pdo, IRP_MN_QUERY_POWER, PowerSystemSleeping3);
        if (!NT_SUCCESS(status)) {
            Release(pdos);
            return status;
        }
    }
    for (PDEVICE_OBJECT pdo : pdos) {
        SendSystemPower(pdo, IRP_MN_SET_POWER, PowerSystemSleeping3);
    }
    Release(pdos);
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    p.system = PowerSystemSleeping3;
    return STATUS_SUCCESS;
}

NTSTATUS HxMachineWake() {
    {
        PowerStates& p = ThePower();
        std::lock_guard guard(p.lock);
        if (p.system == PowerSystemWorking) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        // Recorded before the IRPs go out, so drivers already see a working machine while they
        // wake, in start order.
        p.system = PowerSystemWorking;
    }
    std::vector<PDEVICE_OBJECT> pdos = StartedPdos();
    for (PDEVICE_OBJECT pdo : pdos) {
        SendSystemPower(pdo, IRP_MN_SET_POWER, PowerSystemWorking);
    }
    Release(pdos);
    return STATUS_SUCCESS;
}

SYSTEM_POWER_STATE HxMachinePowerState() {
    PowerStates& p = ThePower();
    std::lock_guard guard(p.lock);
    return p.system;
}
