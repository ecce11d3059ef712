// The driver in the simulated computer: catalogue headsets plugged into the USB bus are started
// by the PnP manager, read their descriptors, choose their family, name themselves and go away
// without leaving pool behind; the URB path's time-out, gone device and port recovery; start-up
// with stream engines of a test family.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hxportcls.h>
#include <ks.h>
#include <usbioctl.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/RegistryAccess.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "platform/usb/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// --- A family whose streaming walk adds test stream engines -------------------------------
struct TestStream {
    ULONG Direction;
    ULONG Type;
};
struct TestFamilyConfig {
    std::vector<TestStream> Streams;
    ULONG RecordWord24 = 0;
};
TestFamilyConfig g_Family;

class CTestStreamsFamily : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("TFam");
    using CUsbAudioFunction::CUsbAudioFunction;
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT VendorId, USHORT ProductId) {
        auto* family = new (NonPagedPool, kTag) CTestStreamsFamily(Outer, VendorId, ProductId);
        if (!family)
            return STATUS_INSUFFICIENT_RESOURCES;
        family->NonDelegatingAddRef();
        *Unknown = family->NonDelegatingUnknown();
        return STATUS_SUCCESS;
    }
    NTSTATUS Setup() override {
        SFamilyWords words = {};
        words.FeatureWord = 0x11;
        words.RecordWord24 = g_Family.RecordWord24;
        SetWords(words);
        return RunConfigurationWalks();
    }
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR,
                                     ULONG) override {
        ULONG number = 1;
        for (const TestStream& s : g_Family.Streams) {
            streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(s.Direction, number++);
            if (!pipe)
                return STATUS_INSUFFICIENT_RESOURCES;
            auto* terminal = new streamtest::CTestTerminal(
                100 + number, s.Direction ? kEntityKindPlain : kEntityKindTerminalTypeList, s.Type);
            pipe->AddTerminal(terminal);
            terminal->Release();
            NTSTATUS status = AddStreamEngine(pipe);
            pipe->Destroy();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
};

// --- The computer ----------------------------------------------------------------------------
void AdvanceMs(LONGLONG ms) {
    HxClockAdvance(ms * 10000);
}

class Computer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        HxClockSetManual(true);
        g_Family = {};
        std::vector<std::u16string> ids;
        for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
            ids.push_back(IdOf(e.make()->ProductId()));
        ASSERT_EQ(HxRegisterDriver(u"HX_70", ids, DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(HxUsbStartBus(), STATUS_SUCCESS);
    }
    void TearDown() override {
        HxUsbStopBus();
        HxMachineReset();
        HxRegistryClose();
        CUsbAudioDevice::SetAudioFunctionFactory(nullptr);
        SetMiniportFactories(nullptr, nullptr);
        HxPcSetVersion(14);
    }
    static std::u16string IdOf(USHORT product) {
        std::u16string id = u"USB\\VID_2F70&PID_";
        for (int shift = 12; shift >= 0; shift -= 4)
            id += u"0123456789ABCDEF"[product >> shift & 15];
        return id;
    }
    ULONG Plug(const char* name) {
        model = HxUsb::MakeHeadset(name);
        return Plug(model);
    }
    ULONG Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> m) {
        model = std::move(m);
        port = HxUsbPlug(model);
        return port;
    }
    static PDEVICE_OBJECT Fdo(ULONG p) {
        PDEVICE_OBJECT pdo = HxUsbPdo(p);
        if (!pdo)
            return nullptr;
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
        if (top)
            ObDereferenceObject(top);
        return top == pdo ? nullptr : top;
    }
    static CUsbAudioDevice* Device(ULONG p) {
        SDeviceExtension* e = GetDeviceExtension(Fdo(p));
        if (!e || !e->pAdapter)
            return nullptr;
        return static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    }
    static CUsbAudioFunction* Family(ULONG p) {
        CUsbAudioDevice* d = Device(p);
        return d ? static_cast<CUsbAudioFunction*>(static_cast<CAudioHal*>(d->GetFamilyAdapter()))
                 : nullptr;
    }
    // A value of the device's Enum key (empty when missing).
    std::u16string EnumValue(PCWSTR name) {
        std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
        const PDEVICE_OBJECT pdo = HxUsbPdo(port);
        WCHAR ids[256] = {};
        ULONG size = 0;
        if (!pdo || !NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids,
                                                    ids, &size)))
            return {};
        std::u16string first(ids);
        std::u16string second(ids + first.size() + 1);
        for (const std::u16string& id : {first, second}) {
            HANDLE key = nullptr;
            UNICODE_STRING text;
            std::u16string parent = path + id;
            RtlInitUnicodeString(&text, parent.c_str());
            OBJECT_ATTRIBUTES a;
            InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                       nullptr, nullptr);
            if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &a)))
                continue;
            // The one instance below the device id.
            UCHAR info[512] = {};
            ULONG got = 0;
            NTSTATUS s = ZwEnumerateKey(key, 0, KeyBasicInformation, info, sizeof info, &got);
            ZwClose(key);
            if (!NT_SUCCESS(s))
                continue;
            auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(info);
            std::u16string instance(basic->Name, basic->NameLength / 2);
            std::u16string full = parent + u"\\" + instance;
            RtlInitUnicodeString(&text, full.c_str());
            InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                       nullptr, nullptr);
            if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &a)))
                continue;
            UNICODE_STRING value;
            RtlInitUnicodeString(&value, name);
            UCHAR data[600] = {};
            s = ZwQueryValueKey(key, &value, KeyValuePartialInformation, data, sizeof data, &got);
            ZwClose(key);
            if (!NT_SUCCESS(s))
                continue;
            auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(data);
            return std::u16string(reinterpret_cast<const char16_t*>(partial->Data));
        }
        return {};
    }
    // Runs work on a thread of its own while the clock moves on in steps, until it ends.
    static void RunWhileTimePasses(const std::function<void()>& work, LONGLONG stepMs = 10) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        for (int i = 0; i < 100000 && !done; ++i) {
            AdvanceMs(stepMs);
            std::this_thread::yield();
        }
        t.join();
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    ULONG port = 0;
};

// --- Every catalogue headset ------------------------------------------------------------------
enum class Kind { Generic, Uac20, Gpio, Vendor1, Vendor2, Headphone, None };

Kind KindOf(CUsbAudioFunction* f) {
    if (!f)
        return Kind::None;
    if (dynamic_cast<CUsbAudio20Function*>(f))
        return Kind::Uac20;
    if (dynamic_cast<CGpioAudioFunction*>(f))
        return Kind::Gpio;
    if (dynamic_cast<CVendorUnitFunction1*>(f))
        return Kind::Vendor1;
    if (dynamic_cast<CVendorUnitFunction2*>(f))
        return Kind::Vendor2;
    if (dynamic_cast<CHeadphoneAudioFunction*>(f))
        return Kind::Headphone;
    return Kind::Generic;
}

struct HeadsetCase {
    const char* name;
    Kind kind;  // None: the start fails
    ULONG feature, partner, word24;
};

const HeadsetCase kHeadsets[] = {
    {"uac1-generic", Kind::Generic, 0, 0, 0},
    {"uac1-no-product", Kind::None, 0, 0, 0},  // no product string and no quirk row
    {"uac1-model-0b", Kind::Generic, 0x3E10A0, 0, 65},
    {"uac1-model-0c", Kind::Generic, 0x3E087, 0, 0},
    {"uac2-headset", Kind::Uac20, 0, 0, 0},
    {"gpio-headset", Kind::Gpio, 0, 0, 0},
    {"gpio-reduced", Kind::Gpio, 0, 0, 0},
    {"vendor-set1", Kind::Vendor1, 0xF, 0, 0},
    {"vendor-set2", Kind::Vendor2, 0x3FE02F, 12, 0},
    {"headphone-v1", Kind::Headphone, 0x3E1084, 0, 64},
    {"headphone-v2", Kind::Headphone, 0x20006, 8, 0},
    {"spdif-out", Kind::None, 0, 0, 0},  // no model string either
    {"quirk-q1", Kind::Generic, 0x24, 0, 0},
    {"quirk-q2", Kind::Generic, 0x3C0264, 12, 0},
    {"quirk-q3", Kind::Generic, 0x3E00A5, 0, 65},
    {"quirk-q4", Kind::Generic, 0x3E00A0, 0, 65},
    {"quirk-q5", Kind::Generic, 0x3E00A4, 0, 64},
    {"quirk-q6", Kind::Vendor1, 0x24, 0, 0},
    {"quirk-q7", Kind::Headphone, 0x3E0084, 0, 65},
    {"quirk-q8", Kind::Generic, 0, 0, 0},
    {"quirk-q9", Kind::Uac20, 0, 0, 0},
    {"quirk-q10", Kind::Gpio, 0, 0, 0},
    {"quirk-q11", Kind::Gpio, 0, 0, 0},
    {"quirk-q12", Kind::Gpio, 0, 0, 0},
    {"quirk-q13", Kind::Gpio, 0, 0, 0},
};

TEST_F(Computer, EveryCatalogueHeadsetStartsWithItsFamilyNamesItselfAndGoesAway) {
    for (const HeadsetCase& c : kHeadsets) {
        SCOPED_TRACE(c.name);
        const ULONG p = Plug(c.name);
        ASSERT_NE(p, 0u);
        CUsbAudioDevice* device = Device(p);
        if (c.kind == Kind::None) {
            EXPECT_EQ(device, nullptr);
            HxUsbUnplug(p);
            continue;
        }
        ASSERT_NE(device, nullptr);
        CUsbAudioFunction* family = Family(p);
        EXPECT_EQ(KindOf(family), c.kind);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->GetWords().FeatureWord, c.feature);
        EXPECT_EQ(family->GetWords().PartnerWord, c.partner);
        EXPECT_EQ(family->GetWords().RecordWord24, c.word24);
        EXPECT_EQ(device->GetVendorId(), HxUsb::kCatalogueVendorId);
        EXPECT_EQ(device->GetProductId(), model->ProductId());
        EXPECT_EQ(device->IsHighSpeed() != 0, model->HighSpeed());
        EXPECT_NE(device->GetConfigurationHandle(), nullptr);
        EXPECT_EQ(device->GetInterfaceCount(), device->GetConfigurationDescriptor()->bNumInterfaces);
        // The families that answer IUsbAudioFamily, through the device object.
        IUsbAudioFamily* f = nullptr;
        const bool answers = c.kind == Kind::Generic || c.kind == Kind::Uac20 ||
                             c.kind == Kind::Gpio;
        EXPECT_EQ(NT_SUCCESS(device->NonDelegatingQueryInterface(IID_IUsbAudioFamily,
                                                                  reinterpret_cast<PVOID*>(&f))),
                  answers);
        if (f)
            f->Release();
        // Names from the string descriptors.
        auto product = model->strings.find(2);
        EXPECT_EQ(EnumValue(u"FriendlyName"),
                  product == model->strings.end() ? u"" : product->second);
        auto maker = model->strings.find(1);
        if (maker != model->strings.end()) {
            EXPECT_EQ(EnumValue(u"Mfg"), maker->second);
        }
        // Only the enumeration interface: no stream serves ASIO.
        SDeviceExtension* e = GetDeviceExtension(Fdo(p));
        EXPECT_TRUE(e->EnumInterfaceEnabled);
        EXPECT_FALSE(e->AsioInterfaceEnabled);
        HxUsbUnplug(p);
        EXPECT_EQ(HxUsbPdo(p), nullptr);
    }
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
}

// --- The URB path -------------------------------------------------------------------------
TEST_F(Computer, ComponentIdFollowsTheUsbAudioRule) {
    KSCOMPONENTID id = {};
    FillUsbAudioComponentId(0x0001, 0x0002, &id);
    EXPECT_EQ(id.Manufacturer.Data1, 0x4E1CECD3u);
    EXPECT_EQ(id.Product.Data1, 0xABCC5A60u);
    const ULONG p = Plug("uac1-generic");
    CUsbAudioDevice* device = Device(p);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetComponentId(&id), STATUS_SUCCESS);
    EXPECT_EQ(id.Manufacturer.Data1, 0x4E1CECD2u + HxUsb::kCatalogueVendorId);
    EXPECT_EQ(id.Product.Data1, 0xABCC5A5Eu + model->ProductId());
    EXPECT_TRUE(IsEqualGUID(id.Component, KSCOMPONENTID_USBAUDIO));
}

TEST_F(Computer, AHeldReplyIsCancelledAndAGoneDeviceSendsNothing) {
    const ULONG p = Plug("uac1-model-0b");
    CUsbAudioDevice* device = Device(p);
    ASSERT_NE(device, nullptr);
    // A vendor register read whose reply the device holds back.
    HxUsb::SFaultSpec fault;
    fault.kind = HxUsb::EFault::NoReply;
    fault.bRequest = 0x02;
    fault.count = 1;
    model->InjectFault(fault);
    NTSTATUS status = STATUS_SUCCESS;
    UCHAR value = 0;
    RunWhileTimePasses([&] { status = ReadVendorRegister(device, 0x02, 0x51, &value); });
    EXPECT_EQ(status, STATUS_CANCELLED);
    EXPECT_EQ(device->GetRequestsInFlight(), 0);
    EXPECT_EQ(HxUsbPendingTransfers(p), 0u);
    ASSERT_EQ(ReadVendorRegister(device, 0x02, 0x51, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x1F);
    // Marked gone: the request never reaches the bus.
    device->SetDevicePresent(FALSE);
    model->InjectFault(fault);
    EXPECT_EQ(ReadVendorRegister(device, 0x02, 0x51, &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(HxUsbPendingTransfers(p), 0u);
    EXPECT_TRUE(device->CheckPort());
}

TEST_F(Computer, PortRecoveryResetsOnceOrCyclesTheDevice) {
    ULONG p = Plug("uac1-generic");
    CUsbAudioDevice* device = Device(p);
    ASSERT_NE(device, nullptr);
    // A working port: nothing happens.
    EXPECT_FALSE(device->CheckPort());
    EXPECT_EQ(HxUsbPortResets(p), 0u);
    // One failed status request: the port is reset and the device stays.
    HxUsb::SFaultSpec fault;
    fault.kind = HxUsb::EFault::PortStatusFails;
    fault.count = 1;
    model->InjectFault(fault);
    BOOLEAN gone = TRUE;
    RunWhileTimePasses([&] { gone = device->CheckPort(); });
    EXPECT_FALSE(gone);
    EXPECT_EQ(HxUsbPortResets(p), 1u);
    EXPECT_EQ(Family(p)->GetPowerState(), PowerDeviceD0);
    // Two: the port is cycled once and the headset comes back as a new device.
    fault.count = 2;
    model->InjectFault(fault);
    RunWhileTimePasses([&] { gone = device->CheckPort(); });
    EXPECT_TRUE(gone);
    AdvanceMs(5);
    const ULONG again = HxUsbPortOf(model.get());
    EXPECT_NE(again, p);
    ASSERT_NE(again, 0u);
    EXPECT_NE(Device(again), nullptr);
}

// --- Start-up with stream engines ---------------------------------------------------------
TEST_F(Computer, StreamsAreNamedPerDirectionAndTypeAndTheAsioInterfaceFollowsTheFlag) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 1}, {0, 1}, {1, 7}};
    ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    std::vector<std::u16string> names;
    for (ULONG i = 0; i < Device(p)->GetStreamCount(); ++i) {
        IStreamEngine* engine = nullptr;
        ASSERT_EQ(Device(p)->GetStream(i, &engine), STATUS_SUCCESS);
        WCHAR name[60] = {};
        ASSERT_EQ(engine->GetName(name), STATUS_SUCCESS);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"SPKOut00", u"SPKOut01", u"MicIn00"}));
    SDeviceExtension* e = GetDeviceExtension(Fdo(p));
    EXPECT_TRUE(e->EnumInterfaceEnabled);
    EXPECT_FALSE(e->AsioInterfaceEnabled);
    // Several render streams: the ASIO defaults stay, nothing stored.
    EXPECT_EQ(Device(p)->GetAsioDefaults().CurrentSampleType, 16u);
    EXPECT_EQ(Device(p)->GetAsioDefaults().LatencyIndex, 4u);
    EXPECT_EQ(Device(p)->GetAsioDefaults().SampleRate, 48000u);
    HxUsbUnplug(p);

    g_Family.RecordWord24 = 0x02;
    p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    e = GetDeviceExtension(Fdo(p));
    EXPECT_TRUE(e->AsioInterfaceEnabled);
    EXPECT_EQ(HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE).size(), 1u);
    // An open of the ASIO interface in any letter case is the adapter's (which refuses it yet).
    HXPROCESS process = HxCreateProcess(false);
    std::u16string link = HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE)[0];
    const size_t slash = link.rfind(u'\\');
    ASSERT_NE(slash, std::u16string::npos);
    link = link.substr(0, slash) + u"\\qvasioprivateinterface";
    HANDLE handle = nullptr;
    EXPECT_EQ(HxCreateFile(process, link, GENERIC_READ, &handle), STATUS_UNSUCCESSFUL);
    HxDestroyProcess(process);
    HxUsbUnplug(p);
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE).empty());
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ENUM_INTERFACE).empty());
}

TEST_F(Computer, AnOldPortClsFailsTheStartBeforeAnyObjectExists) {
    HxPcSetVersion(10);
    const ULONG p = Plug("uac1-generic");
    EXPECT_EQ(Device(p), nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
}

TEST_F(Computer, AsioDefaultsComeFromSettingsAndThePartnerTable) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 1}};
    g_Family.RecordWord24 = 0x02;
    // Model 0c is a partner device with Int24LSB: stored at its first start.
    ULONG p = Plug("uac1-model-0c");
    ASSERT_NE(Device(p), nullptr);
    EXPECT_EQ(Device(p)->GetAsioDefaults().CurrentSampleType, 17u);
    ULONG stored = 0;
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"ASIOMLDataBitDepth",
                                  REG_BINARY, &stored, sizeof stored),
              STATUS_SUCCESS);
    EXPECT_EQ(stored, 17u);
    HxUsbUnplug(p);
    // A device outside the table keeps Int16LSB and stores nothing.
    p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    EXPECT_EQ(Device(p)->GetAsioDefaults().CurrentSampleType, 16u);
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"ASIOMLDataBitDepth",
                                  REG_BINARY, &stored, sizeof stored),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Computer, SurpriseRemovalThenRemoveStopsTwiceAndLeavesNothing) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 2}, {1, 7}};
    const ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    HXPROCESS process = HxCreateProcess(false);
    // A handle keeps the stack until it closes: the remove comes after the surprise removal.
    std::u16string link = HxActiveDeviceInterfaces(GUID_HX_ENUM_INTERFACE).at(0);
    HANDLE handle = nullptr;
    const NTSTATUS opened = HxCreateFile(process, link, GENERIC_READ, &handle);
    HxUsbUnplug(p);
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ENUM_INTERFACE).empty());
    if (NT_SUCCESS(opened))
        HxCloseHandle(process, handle);
    HxDestroyProcess(process);
    EXPECT_EQ(HxDebugOutput().find("Remove Miniport Failed"), std::string::npos);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
}

}  // namespace
