// The generic family's control walk for fuzz targets: the unit tests' walk function, its outer
// unknown answering IUsbRequest with a reply source of the target's choosing (no bus), built on
// one configuration, started (walk, link step, restore), driven through its entities and
// released.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "driver/uac/tests/support/UacWalkFunction.h"
#include "platform/usb/devices/UsbDeviceModel.h"

namespace hxfuzz {

// Puts a control-walk function through its life with no device: the request object and the
// function are built, tied to each other and passed to Init, and only a successful Init leads on
// to the entity calls. Control requests sent meanwhile arrive in SubmitUrb, which turns each into
// a setup packet and lets the reply source fill the buffer, refuse it or report a length. The
// reply source therefore has to stay callable until teardown, where the tie is cut before the two
// objects are released.
constexpr ULONG kWalkFuzzTag = HX_TAG("fzUw");

// Answers one control request: false is a stall; *moved the bytes of an IN reply.
using UacReplySource = std::function<bool(const HxUsb::SSetup&, std::span<uint8_t>, uint32_t*)>;
using uacwalk::UacControlWalk;
using CFuzzFunction = uacwalk::CWalkFunction;

// The device object's part with no bus: every class and vendor request goes to the reply source.
class CFuzzUsbRequest final : public uacwalk::CWalkUsbRequest {
public:
    explicit CFuzzUsbRequest(UacReplySource replies) : m_Replies(std::move(replies)) {}

    NTSTATUS SubmitUrb(PURB Urb) override {
        const USHORT f = Urb->UrbHeader.Function;
        // Checked before the union is read, since the class and vendor member describes the URB
        // only for these two functions.
        if (f != URB_FUNCTION_CLASS_INTERFACE && f != URB_FUNCTION_VENDOR_INTERFACE)
            return STATUS_NOT_SUPPORTED;
        auto& u = Urb->UrbControlVendorClassRequest;
        const bool in = (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        // The request type joins direction, type and recipient 1, the interface: a class IN
        // request gives 0x80 | 0x20 | 1 = 0xA1, a vendor OUT request 0x40 | 1 = 0x41.
        const HxUsb::SSetup setup{
            uint8_t((in ? 0x80 : 0) | (f == URB_FUNCTION_VENDOR_INTERFACE ? 0x40 : 0x20) | 1),
            u.Request, u.Value, u.Index, uint16_t(u.TransferBufferLength)};
        uint32_t moved = 0;
        // A null buffer becomes an empty span even when the URB states a length, so a reply source
        // must go by the span's size, not the setup's length.
        std::span<uint8_t> data(static_cast<uint8_t*>(u.TransferBuffer),
                                u.TransferBuffer ? u.TransferBufferLength : 0);
        if (!m_Replies(setup, data, &moved)) {
            u.TransferBufferLength = 0;
            return STATUS_UNSUCCESSFUL;
        }
        // A source may claim more than fits: 10 bytes claimed for a 4-byte buffer are reported as
        // 4. One that leaves moved alone reports an empty reply, and an OUT request keeps its
        // length.
        if (in)
            u.TransferBufferLength =
                moved < u.TransferBufferLength ? moved : u.TransferBufferLength;
        return STATUS_SUCCESS;
    }

private:
    UacReplySource m_Replies;
};

// Drives every entity through the interfaces the miniports use.
inline void ExerciseUacEntities(CFuzzFunction* function) {
    for (CUacUnit* unit : function->Units) {
        ULONG id = 0;
        unit->OnUnitChange(0, 0, &id);
        // The Audio Class 2.0 change handlers by selector: connector, terminal type, volume.
        for (ULONG selector : {2u, 8u, 1u})
            unit->OnUnitChange(selector, 0, &id);
        IUacClock* clock = nullptr;
        if (NT_SUCCESS(unit->QueryInterface(IID_IUacClock, reinterpret_cast<void**>(&clock)))) {
            ULONG rates[32] = {};
            // Goes in as the length of rates; afterwards the variable is just a slot for results.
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
            // Runs one index past the reported count to try the out-of-range case, but never
            // beyond 5: a count of 2 gives 0, 1 and 2, a count of 10 gives 0 to 5.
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
        // The downcast is unchecked and relies on GetTerminal handing out the IUnknown of an
        // entity.
        auto* entity = static_cast<PUACENTITY>(unknown);
        entity->RefreshFromDevice();
        IUacSelector* selector = nullptr;
        if (NT_SUCCESS(
                entity->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&selector)))) {
            // Whatever value is current, at least one of these two differs from it.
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
            // The count comes from the entity, so the cap keeps the index inside values.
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
            // Index 1 is used whatever channel count was just reported.
            level->Set(1, kLevelSilence);
            level->Release();
        }
        IUacSwitch* sw = nullptr;
        if (NT_SUCCESS(entity->QueryInterface(IID_IUacSwitch, reinterpret_cast<void**>(&sw)))) {
            sw->Set(0, 1);
            sw->Release();
        }
        // Comes last, so that it works on the state the setters above left.
        entity->ApplyStoredValues();
    }
}

// Builds the function on Config with Replies answering every request, runs it and releases it.
inline void RunUacControlWalk(std::span<const uint8_t> config, UacReplySource replies,
                              PDEVICE_OBJECT deviceObject, UacControlWalk walk20 = nullptr) {
    auto* request = new (NonPagedPool, kWalkFuzzTag) CFuzzUsbRequest(std::move(replies));
    request->NonDelegatingAddRef();
    auto* function = new (NonPagedPool, kWalkFuzzTag)
        CFuzzFunction(static_cast<IUsbRequest*>(request), {false, config, walk20});
    // The non-delegating calls count on the function itself; its outer unknown is the request.
    function->NonDelegatingAddRef();
    request->Inner = function->NonDelegatingUnknown();
    // Static, so each call passes the same pair and anything written to them carries over to the
    // next input.
    static DEVICE_OBJECT lower{}, pdo{};
    if (NT_SUCCESS(function->Init(nullptr, deviceObject, &lower, &pdo)))
        ExerciseUacEntities(function);
    // Cleared first, so that the request keeps no pointer to a function already released; this
    // also runs when Init failed.
    request->Inner = nullptr;
    function->NonDelegatingRelease();
    request->NonDelegatingRelease();
}

}  // namespace hxfuzz
