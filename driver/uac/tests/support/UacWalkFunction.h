// The generic family's part that the control walk needs, for the unit tests and the fuzz walk:
// an audio function whose device start walks one configuration, and the base of the device
// object's IUsbRequest that the function is aggregated on. No test framework: the fuzz targets
// include it too.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <usbdlib.h>

#include "driver/core/AudioHal.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/kernel/UsbRequest.h"
#include "driver/uac/UacControlWalk.h"
#include "driver/uac/model/UacUnit.h"

namespace uacwalk {

// A family's control walk over an AudioControl interface (the Audio Class 2.0 one, for a
// control interface of protocol 0x20).
using UacControlWalk = NTSTATUS (*)(IUacFunctionHost*, const UCHAR*, ULONG);

// The device object's part: IUsbRequest with nothing but the requests behind it, and the outer
// unknown of the function aggregated on it (Inner). A derived class sends the URBs.
class CWalkUsbRequest : public IUsbRequest, public CUnknown {
public:
    CWalkUsbRequest() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN();

    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    NTSTATUS PassIrpDown(PIRP) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS GetCurrentFrame(PULONG FrameNumber) override {
        *FrameNumber = 0;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return nullptr; }
    NTSTATUS FreeIrp(PIRP) override { return STATUS_SUCCESS; }
    BOOLEAN IsHighSpeed() override { return FALSE; }
    BOOLEAN CheckPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return TRUE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }
    LONG BeginBusy() override { return 1; }
    LONG EndBusy() override { return 0; }
    NTSTATUS CreateAudioFunction(PUNKNOWN*) override { return STATUS_NOT_SUPPORTED; }

    PUNKNOWN Inner = nullptr;  // the function's non-delegating unknown
};

inline NTSTATUS CWalkUsbRequest::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUsbRequest) || IsEqualGUID(Interface, IID_IUnknown)) {
        *Object = static_cast<IUsbRequest*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    if (Inner)
        return Inner->QueryInterface(Interface, Object);
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// What a function walks: the configuration it was given, or else the one its IUsbRequest
// answers; the Audio Class 1.0 walk's variant (Q1), and the walk of a protocol 0x20 interface.
struct SWalkSetup {
    bool Q1 = false;
    std::span<const uint8_t> Config;
    UacControlWalk Walk20 = nullptr;
};

// The unit list, a record rule that writes the type and direction it was asked for, and a
// selector-change hook that can be told to fail.
class CWalkFunction final : public IUsbAudioFamily, public CAudioHal, public IUacFunctionHost {
public:
    // IUnknown of every interface: to the outer unknown.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
    ULONG Release() override { return GetOuterUnknown()->Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override {
        if (Object && IsEqualGUID(Interface, IID_IUsbAudioFamily)) {
            *Object = static_cast<IUsbAudioFamily*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(Interface, Object);
    }
    // IUsbAudioFamily: the walks are the device start's.
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* CallbackObject) override {
        if (!CallbackObject)
            return STATUS_UNSUCCESSFUL;
        *CallbackObject = CAudioHal::GetCallbackObject();
        return STATUS_SUCCESS;
    }
    NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR,
                                     ULONG) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS PowerUp() override { return STATUS_SUCCESS; }
    using CAudioHal::GetCallbackObject;

    CWalkFunction(PUNKNOWN Outer, SWalkSetup Setup) : CAudioHal(Outer), m_Setup(Setup) {}
    explicit CWalkFunction(PUNKNOWN Outer, bool Q1 = false)
        : CWalkFunction(Outer, {Q1, {}, nullptr}) {}
    ~CWalkFunction() override {
        for (CUacUnit* u : Units)
            u->Release();
    }

    NTSTATUS DeviceStart() override {
        std::span<const uint8_t> config = m_Setup.Config;
        if (config.empty()) {
            IUsbRequest* usb = nullptr;
            if (!NT_SUCCESS(QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&usb))))
                return STATUS_UNSUCCESSFUL;
            PUSB_CONFIGURATION_DESCRIPTOR cd = usb->GetConfigurationDescriptor();
            usb->Release();
            if (!cd)
                return STATUS_UNSUCCESSFUL;
            config = {reinterpret_cast<const uint8_t*>(cd), cd->wTotalLength};
        } else if (config.size() < 9) {
            return STATUS_UNSUCCESSFUL;
        }
        auto* cd =
            reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<uint8_t*>(config.data()));
        PUSB_INTERFACE_DESCRIPTOR control =
            USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, 1, 1, -1);
        if (!control)
            return STATUS_SUCCESS;
        const auto* at = reinterpret_cast<const UCHAR*>(control);
        const ULONG left = ULONG(config.size() - size_t(at - config.data()));
        if (control->bInterfaceProtocol == 0x20 && m_Setup.Walk20)
            WalkStatus = m_Setup.Walk20(this, at, left);
        else
            WalkStatus =
                ParseUac10ControlInterface(this, at, left, GenericControlWalkVariant(m_Setup.Q1));
        return WalkStatus;
    }

    // IUacFunctionHost
    CAudioHal* GetAudioHal() override { return this; }
    NTSTATUS AddUnit(PUACENTITY Entity) override {
        auto* Unit = static_cast<CUacUnit*>(Entity);
        if (FailAddUnit)
            return STATUS_INSUFFICIENT_RESOURCES;
        Unit->AddRef();
        Units.insert(Units.begin(), Unit);
        return STATUS_SUCCESS;
    }
    NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) override {
        *Unit = nullptr;
        for (CUacUnit* u : Units)
            if (u->GetId() == Id)
                *Unit = u;
        return *Unit ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    ULONG GetUnitCount() const override { return ULONG(Units.size()); }
    PUACENTITY GetUnitAt(ULONG Index) override {
        return Index < Units.size() ? Units[Index] : nullptr;
    }
    NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) override {
        RtlZeroMemory(Record32, 32);
        static_cast<PULONG>(Record32)[0] = Type;
        static_cast<PULONG>(Record32)[1] = Direction;
        Records.push_back({Direction, Type});
        return STATUS_SUCCESS;
    }
    NTSTATUS OnSelectorChange(ULONG UnitId) override {
        SelectorChanges.push_back(UnitId);
        return SelectorChangeStatus;
    }

    // The entity with this id in the entity list (controls).
    PUACENTITY Entity(ULONG Id) {
        PUACENTITY e = nullptr;
        FindTerminal(Id, &e);
        return e;
    }
    template <typename T>
    T* Unit(ULONG Id) {
        return static_cast<T*>(FindHostUnit(this, Id));
    }

    std::vector<CUacUnit*> Units;
    std::vector<std::pair<ULONG, ULONG>> Records;
    std::vector<ULONG> SelectorChanges;
    NTSTATUS SelectorChangeStatus = STATUS_SUCCESS;
    NTSTATUS WalkStatus = STATUS_PENDING;
    bool FailAddUnit = false;

private:
    SWalkSetup m_Setup;
};

}  // namespace uacwalk
