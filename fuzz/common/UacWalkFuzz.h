// The generic family's control walk for fuzz targets: a function whose outer unknown answers
// IUsbRequest with a reply source of the target's choosing (no bus), built on one
// configuration, started (walk, link step, restore), driven through its entities and released.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <usbdlib.h>

#include "driver/core/AudioHal.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/UsbRequest.h"
#include "driver/uac/UacControlWalk.h"
#include "driver/uac/UacUnit.h"
#include "platform/usb/UsbDeviceModel.h"

namespace hxfuzz {

constexpr ULONG kWalkFuzzTag = HX_TAG("fzUw");

// Answers one control request: false is a stall; *moved the bytes of an IN reply.
using UacReplySource = std::function<bool(const HxUsb::SSetup&, std::span<uint8_t>, uint32_t*)>;
// A family's control walk over an AudioControl interface (the Audio Class 2.0 one, for a
// control interface of protocol 0x20).
using UacControlWalk = NTSTATUS (*)(IUacFunctionHost*, const UCHAR*, ULONG);

class CFuzzUsbRequest final : public IUsbRequest, public CUnknown {
public:
    explicit CFuzzUsbRequest(UacReplySource replies)
        : CUnknown(nullptr), m_Replies(std::move(replies)) {}
    DECLARE_STD_UNKNOWN();

    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    NTSTATUS PassIrpDown(PIRP) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SubmitUrb(PURB Urb) override {
        const USHORT f = Urb->UrbHeader.Function;
        if (f != URB_FUNCTION_CLASS_INTERFACE && f != URB_FUNCTION_VENDOR_INTERFACE)
            return STATUS_NOT_SUPPORTED;
        auto& u = Urb->UrbControlVendorClassRequest;
        const bool in = (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        const HxUsb::SSetup setup{
            uint8_t((in ? 0x80 : 0) | (f == URB_FUNCTION_VENDOR_INTERFACE ? 0x40 : 0x20) | 1),
            u.Request, u.Value, u.Index, uint16_t(u.TransferBufferLength)};
        uint32_t moved = 0;
        std::span<uint8_t> data(static_cast<uint8_t*>(u.TransferBuffer),
                                u.TransferBuffer ? u.TransferBufferLength : 0);
        if (!m_Replies(setup, data, &moved)) {
            u.TransferBufferLength = 0;
            return STATUS_UNSUCCESSFUL;
        }
        if (in)
            u.TransferBufferLength =
                moved < u.TransferBufferLength ? moved : u.TransferBufferLength;
        return STATUS_SUCCESS;
    }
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

    PUNKNOWN Inner = nullptr;

private:
    UacReplySource m_Replies;
};

inline NTSTATUS CFuzzUsbRequest::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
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

class CFuzzFunction final : public IUsbAudioFamily, public CAudioHal, public IUacFunctionHost {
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

    CFuzzFunction(PUNKNOWN Outer, std::span<const uint8_t> Config, UacControlWalk Walk20)
        : CAudioHal(Outer), m_Config(Config), m_pWalk20(Walk20) {}
    ~CFuzzFunction() override {
        for (CUacUnit* u : m_Units)
            u->Release();
    }
    NTSTATUS DeviceStart() override {
        if (m_Config.size() < 9)
            return STATUS_UNSUCCESSFUL;
        auto* cd =
            reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<uint8_t*>(m_Config.data()));
        PUSB_INTERFACE_DESCRIPTOR control =
            USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, 1, 1, -1);
        if (!control)
            return STATUS_SUCCESS;
        const size_t offset = size_t(reinterpret_cast<const uint8_t*>(control) - m_Config.data());
        if (control->bInterfaceProtocol == 0x20 && m_pWalk20)
            return m_pWalk20(this, reinterpret_cast<const UCHAR*>(control),
                             ULONG(m_Config.size() - offset));
        return ParseUac10ControlInterface(this, reinterpret_cast<const UCHAR*>(control),
                                          ULONG(m_Config.size() - offset),
                                          GenericControlWalkVariant(false));
    }
    CAudioHal* GetAudioHal() override { return this; }
    NTSTATUS AddUnit(PUACENTITY Entity) override {
        auto* Unit = static_cast<CUacUnit*>(Entity);
        Unit->AddRef();
        m_Units.insert(m_Units.begin(), Unit);
        return STATUS_SUCCESS;
    }
    NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) override {
        *Unit = nullptr;
        for (CUacUnit* u : m_Units)
            if (u->GetId() == Id)
                *Unit = u;
        return *Unit ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    ULONG GetUnitCount() const override { return ULONG(m_Units.size()); }
    PUACENTITY GetUnitAt(ULONG Index) override {
        return Index < m_Units.size() ? m_Units[Index] : nullptr;
    }
    NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) override {
        RtlZeroMemory(Record32, 32);
        static_cast<PULONG>(Record32)[0] = Type | Direction << 16;
        return STATUS_SUCCESS;
    }
    NTSTATUS OnSelectorChange(ULONG) override { return STATUS_SUCCESS; }  // IUsbAudioFamily

    const std::vector<CUacUnit*>& Units() const { return m_Units; }

private:
    std::span<const uint8_t> m_Config;
    UacControlWalk m_pWalk20 = nullptr;
    std::vector<CUacUnit*> m_Units;
};

// Drives every entity through the interfaces the miniports use.
inline void ExerciseUacEntities(CFuzzFunction* function) {
    for (CUacUnit* unit : function->Units()) {
        ULONG id = 0;
        unit->OnUnitChange(0, 0, &id);
        // The Audio Class 2.0 change handlers by selector: connector, terminal type, volume.
        for (ULONG selector : {2u, 8u, 1u})
            unit->OnUnitChange(selector, 0, &id);
        IUacClock* clock = nullptr;
        if (NT_SUCCESS(unit->QueryInterface(IID_IUacClock, reinterpret_cast<void**>(&clock)))) {
            ULONG rates[32] = {};
            ULONG count = 32;
            clock->GetValues(&count, rates);
            clock->GetCount(&count);
            clock->SetValue(48000);
            clock->GetValue(&count);
            clock->IsValid();
            clock->Release();
        }
        IUacTerminal* terminal = nullptr;
        if (NT_SUCCESS(
                unit->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal)))) {
            ULONG count = 0;
            ULONG values[8] = {};
            terminal->GetCount(&count);
            terminal->GetValues(values);
            for (ULONG i = 0; i <= count && i < 6; ++i) {
                ULONG jacks = 0;
                JackRecord records[40];
                terminal->GetJackCount(&jacks, i);
                terminal->GetJackRecords(sizeof(records), records, i);
                terminal->SetValue(i < 5 ? values[i] : 1);
            }
            terminal->Release();
        }
    }
    for (ULONG i = 0; i < function->GetTerminalCount(); ++i) {
        PUNKNOWN unknown = nullptr;
        if (!NT_SUCCESS(function->GetTerminal(i, &unknown)) || !unknown)
            continue;
        auto* entity = static_cast<PUACENTITY>(unknown);
        entity->RefreshFromDevice();
        IUacSelector* selector = nullptr;
        if (NT_SUCCESS(
                entity->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&selector)))) {
            selector->SetValue(2);
            selector->SetValue(1);
            selector->Release();
        }
        IUacTerminalSelector* types = nullptr;
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacTerminalSelector,
                                              reinterpret_cast<void**>(&types)))) {
            ULONG values[8] = {};
            ULONG count = 0;
            types->GetCount(&count);
            types->GetValues(values);
            for (ULONG v = 0; v < count && v < 5; ++v)
                types->SetValue(values[v]);
            types->Release();
        }
        IUacLevel* level = nullptr;
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&level)))) {
            LONG maximum = 0, minimum = 0, resolution = 0;
            level->GetRange(&maximum, &minimum, &resolution);
            ULONG channels = 0;
            level->GetChannelCount(&channels);
            LONG value = 0;
            level->Get(0, &value);
            level->Set(0, minimum);
            level->Set(1, kLevelSilence);
            level->Release();
        }
        IUacSwitch* sw = nullptr;
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacSwitch, reinterpret_cast<void**>(&sw)))) {
            sw->Set(0, 1);
            sw->Release();
        }
        entity->ApplyStoredValues();
    }
}

// Builds the function on Config with Replies answering every request, runs it and releases it.
inline void RunUacControlWalk(std::span<const uint8_t> config, UacReplySource replies,
                              PDEVICE_OBJECT deviceObject, UacControlWalk walk20 = nullptr) {
    auto* request = new (NonPagedPool, kWalkFuzzTag) CFuzzUsbRequest(std::move(replies));
    request->NonDelegatingAddRef();
    auto* function = new (NonPagedPool, kWalkFuzzTag)
        CFuzzFunction(static_cast<IUsbRequest*>(request), config, walk20);
    function->NonDelegatingAddRef();
    request->Inner = function->NonDelegatingUnknown();
    static DEVICE_OBJECT lower{}, pdo{};
    if (NT_SUCCESS(function->Init(nullptr, deviceObject, &lower, &pdo)))
        ExerciseUacEntities(function);
    request->Inner = nullptr;
    function->NonDelegatingRelease();
    request->NonDelegatingRelease();
}

}  // namespace hxfuzz
