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
#include "driver/core/DeviceNames.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"
#include "platform/wdk/tests/SandboxFolder.h"

namespace device_start_test {

// --- A family whose streaming walk adds test stream engines -------------------------------
struct TestStream {
    // Zero for a render stream, nonzero for a capture stream. ParseStreamingInterface passes it to
    // the pipe and also picks the terminal's kind from it.
    ULONG Direction;
    ULONG Type;
};
// What the next test family is to contain. The family reads it while the device starts, so a test
// fills it in before Plug; a change made later reaches only a device plugged in afterwards.
struct TestFamilyConfig {
    std::vector<TestStream> Streams;
    // Handed to SetWords by Setup. The value 0x02 makes a device of this family switch on its ASIO
    // interface; with 0 the interface stays off.
    ULONG RecordWord24 = 0;
    std::vector<ULONG> UnitIds;         // listed by the control walk, in descriptor order
    ULONG PendingSelectorStream = ~0u;  // the stream whose terminal selector has a change
};
// Stop calls of every counting entity, for lifetimes longer than a family's.
ULONG g_EntityStops = 0;

// An entity that counts its start and stop calls.
class CCountingEntity final : public IUacEntity {
public:
    explicit CCountingEntity(ULONG id) : Id(id) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
        // Both ids lead to the same pointer, and the caller gets a reference of its own to
        // release. For other ids the out pointer is cleared before the failure is returned.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity)) {
            *out = static_cast<IUacEntity*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STREAMTEST_REFCOUNT();
    ULONG GetId() override { return Id; }
    LONG GetKind() override { return kEntityKindMute; }
    ULONG GetSourceCount() override { return 0; }
    NTSTATUS GetSourceIds(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    // Counted apart from Start, so that the power test can see that a return to D0 both starts the
    // unit and restores its stored values, once each.
    NTSTATUS ApplyStoredValues() override {
        ++Restores;
        return STATUS_SUCCESS;
    }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override {
        ++Starts;
        return STATUS_SUCCESS;
    }
    NTSTATUS Stop() override {
        ++Stops;
        // The member count goes away with the entity. The global one can still be read after an
        // unplug has destroyed the family and its units.
        ++g_EntityStops;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG Id;
    ULONG Starts = 0, Stops = 0, Restores = 0;
};

// A terminal selector with a change waiting.
class CPendingSelector final : public IUacEntity, public IUacTerminalSelector {
public:
    // The class has two interface bases, so the two casts can give different addresses. The
    // selector's methods must be reached through the pointer obtained for
    // IID_IUacTerminalSelector, not by reinterpreting the entity pointer.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity)) {
            *out = static_cast<IUacEntity*>(this);
        } else if (IsEqualGUID(riid, IID_IUacTerminalSelector)) {
            *out = static_cast<IUacTerminalSelector*>(this);
        } else {
            *out = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRef();
        return STATUS_SUCCESS;
    }
    STREAMTEST_REFCOUNT();
    // A fixed id outside those the tests give to units and ordinary terminals; the rename test
    // passes 90 to OnSelectorChange to reach this selector.
    ULONG GetId() override { return 90; }
    LONG GetKind() override { return kEntityKindTerminalSelector; }
    ULONG GetSourceCount() override { return 0; }
    NTSTATUS GetSourceIds(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetValue(PULONG v) override {
        *v = 7;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG c) override {
        *c = 1;
        return STATUS_SUCCESS;
    }
    // One value is enough for the array, because GetCount reports one.
    NTSTATUS GetValues(PULONG v) override { return GetValue(v); }
    NTSTATUS SetValue(ULONG) override { return STATUS_SUCCESS; }
    // Stays set until ClearChangePending is called. That is what lets a test tell a change that
    // was taken from one still waiting: the second OnSelectorChange must find nothing to do.
    ULONG IsChangePending() override { return Pending ? 1 : 0; }
    void ClearChangePending() override { Pending = false; }
    NTSTATUS AddChild(IUacChannelGroup*) override { return STATUS_SUCCESS; }
    bool Pending = true;
};
// Global because the driver itself calls the factory, with nothing but the outer object and the
// two ids; there is no other way to pass it a test's wishes. SetUp empties it for each test.
TestFamilyConfig g_Family;

// A family that does not look at the descriptors: its two walks build units and stream engines
// from g_Family instead. The rest of the start-up, such as naming streams and registering them, is
// the base class's and the device's real code.
class CTestStreamsFamily : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("TFam");
    using CUsbAudioFunction::CUsbAudioFunction;
    // Has the signature SetAudioFunctionFactory takes. On success the caller owns one reference to
    // the non-delegating unknown; on failure nothing is written to the out pointer.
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
        // The base feature word of this family. The feature record test finds it again as 0x11 for
        // a render stream and as 0x800011 once the microphone bit is added.
        words.FeatureWord = 0x11;
        words.RecordWord24 = g_Family.RecordWord24;
        SetWords(words);
        return RunConfigurationWalks();
    }
    NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        // Each id gives one entity that is entered both as a unit and as a terminal. Duplicates
        // are not filtered: the ids 4, 9, 4 give three separate units.
        for (ULONG id : g_Family.UnitIds) {
            auto* unit = new CCountingEntity(id);
            NTSTATUS status = AddUnit(unit);
            if (NT_SUCCESS(status))
                status = AddTerminal(unit);
            // Gives back the reference from creation whether or not the two calls succeeded. From
            // here on the entity lives by the references the family took.
            unit->Release();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR,
                                     ULONG) override {
        // Pipes are numbered from 1, while PendingSelectorStream counts from 0; hence the
        // comparison with number - 1. The default of ~0u matches no stream.
        ULONG number = 1;
        for (const TestStream& s : g_Family.Streams) {
            if (number - 1 == g_Family.PendingSelectorStream) {
                auto* selector = new CPendingSelector();
                // Keeps the creation reference until the family's destructor, so the selector
                // outlives the pipe it is added to below.
                m_Selectors.push_back(selector);
                streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(s.Direction, number++);
                if (!pipe)
                    return STATUS_INSUFFICIENT_RESOURCES;
                // The number has already moved on when the terminal id is made: the first stream
                // has pipe 1 and terminal 102, the second pipe 2 and terminal 103.
                auto* terminal = new streamtest::CTestTerminal(
                    100 + number, s.Direction ? kEntityKindPlain : kEntityKindTerminalTypeList,
                    s.Type);
                pipe->AddTerminal(terminal);
                // The selector comes second, so terminal 0 of the pipe is an ordinary one, as it
                // is for the streams without a selector.
                pipe->AddTerminal(selector);
                terminal->Release();
                NTSTATUS status = AddStreamEngine(pipe);
                pipe->Destroy();
                if (!NT_SUCCESS(status))
                    return status;
                continue;
            }
            streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(s.Direction, number++);
            if (!pipe)
                return STATUS_INSUFFICIENT_RESOURCES;
            auto* terminal = new streamtest::CTestTerminal(
                100 + number, s.Direction ? kEntityKindPlain : kEntityKindTerminalTypeList, s.Type);
            pipe->AddTerminal(terminal);
            terminal->Release();
            NTSTATUS status = AddStreamEngine(pipe);
            // The local pipe is given up before the status is looked at, so a failed
            // AddStreamEngine leaves nothing behind here. After a success the engine has to do
            // with its own hold on the pipe.
            pipe->Destroy();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    ~CTestStreamsFamily() override {
        // Balances the creation references kept by the streaming walk, also when that walk stopped
        // halfway: a selector is entered in the vector before anything can fail.
        for (CPendingSelector* selector : m_Selectors)
            selector->Release();
    }
    std::vector<CPendingSelector*> m_Selectors;
};

// --- The computer ----------------------------------------------------------------------------
void AdvanceMs(LONGLONG ms) {
    // The simulated clock counts in units of 100 nanoseconds, 10000 to the millisecond: 5 ms
    // become 50000.
    HxClockAdvance(ms * 10000);
}

// Gives each test a computer of its own: an open registry, a manual clock, the driver registered
// for the catalogue's ids and a running USB bus. Tests set factories and g_Family first and plug
// in afterwards, because the start runs inside the plug.
class Computer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // From here on time passes only when a test moves it. A driver call that waits for a
        // time-out therefore needs RunWhileTimePasses, or it would wait for good.
        HxClockSetManual(true);
        g_Family = {};
        std::vector<std::u16string> ids;
        // The ids come from the models themselves, so a headset added to the catalogue is matched
        // by the driver without a change here.
        for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
            ids.push_back(IdOf(e.make()->ProductId()));
        ASSERT_EQ(HxRegisterDriver(u"HX_70", ids, DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(HxUsbStartBus(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The bus goes first, so that devices still plugged in are taken away while the machine
        // and the registry are there for their removal.
        HxUsbStopBus();
        HxMachineReset();
        HxRegistryClose();
        // Factories, miniport creators and walks are static in the driver and would otherwise act
        // on the next test. They are reset after the devices have gone.
        CUsbAudioDevice::SetAudioFunctionFactory(nullptr);
        SetMiniportFactories(nullptr, nullptr);
        for (ULONG f = FamilyGeneric; f < FamilyNone; ++f)
            CUsbAudioFunction::SetWalks(EDeviceFamily(f), nullptr, nullptr);
        // Undoes the lower versions set by the old-PortCls test.
        HxPcSetVersion(14);
    }
    static std::u16string IdOf(USHORT product) {
        std::u16string id = u"USB\\VID_2F70&PID_";
        // Four upper-case digits, highest first: product 0x0101 gives 0, 1, 0, 1 for the shifts
        // 12, 8, 4 and 0, so the id ends in PID_0101. The shift binds tighter than the mask.
        for (int shift = 12; shift >= 0; shift -= 4)
            id += u"0123456789ABCDEF"[product >> shift & 15];
        return id;
    }
    // Into the port given, or the lowest free one.
    ULONG Plug(const char* name, ULONG at = 0) {
        model = HxUsb::MakeHeadset(name);
        return Plug(model, at);
    }
    // Remembers the model and the port of the latest plug. EnumValue reads that port, so after a
    // second Plug it describes the newer device.
    ULONG Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> m, ULONG at = 0) {
        model = std::move(m);
        port = HxUsbPlug(model, at);
        return port;
    }
    static PDEVICE_OBJECT Fdo(ULONG p) {
        PDEVICE_OBJECT pdo = HxUsbPdo(p);
        if (!pdo)
            return nullptr;
        // The call returns the top of the stack with a reference, which is dropped at once. The
        // pointer is therefore good only while the device stays plugged in.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
        if (top)
            ObDereferenceObject(top);
        // With no driver attached the PDO is its own top. That is reported as null, so a caller
        // never takes the bus's object for the driver's.
        return top == pdo ? nullptr : top;
    }
    static CUsbAudioDevice* Device(ULONG p) {
        // An adapter missing from the extension means that the start failed; the tests use a null
        // result here as their sign of that.
        SDeviceExtension* e = GetDeviceExtension(Fdo(p));
        if (!e || !e->pAdapter)
            return nullptr;
        // static_cast checks nothing: this holds because the adapter of this driver is a
        // CUsbAudioDevice. Going through CAudioHal lets the compiler adjust the pointer from that
        // base to the whole object.
        return static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    }
    static CUsbAudioFunction* Family(ULONG p) {
        CUsbAudioDevice* d = Device(p);
        // As for Device, the cast is unchecked. It also serves the test family, which derives from
        // CUsbAudioFunction.
        return d ? static_cast<CUsbAudioFunction*>(static_cast<CAudioHal*>(d->GetFamilyAdapter()))
                 : nullptr;
    }
    // A value of the device's Enum key (empty when missing).
    std::u16string EnumValue(PCWSTR name) {
        std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\";
        const PDEVICE_OBJECT pdo = HxUsbPdo(port);
        // The property is a list of zero-terminated strings. The buffer starts zeroed, so a
        // missing second string reads as empty and not as leftovers.
        WCHAR ids[256] = {};
        ULONG size = 0;
        if (!pdo ||
            !NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids, ids, &size)))
            return {};
        std::u16string first(ids);
        // The second string starts one past the first one's terminator. Both are tried because the
        // instance key lies under the device id, and either of the two may be that id.
        std::u16string second(ids + first.size() + 1);
        for (const std::u16string& id : {first, second}) {
            HANDLE key = nullptr;
            UNICODE_STRING text;
            std::u16string parent = path + id;
            RtlInitUnicodeString(&text, parent.c_str());
            OBJECT_ATTRIBUTES a;
            InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                       nullptr);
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
            // The name in this record has no terminator and its length is in bytes, so half of it
            // is the number of characters.
            std::u16string instance(basic->Name, basic->NameLength / 2);
            std::u16string full = parent + u"\\" + instance;
            RtlInitUnicodeString(&text, full.c_str());
            InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                       nullptr);
            if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &a)))
                continue;
            UNICODE_STRING value;
            RtlInitUnicodeString(&value, name);
            // Zeroed so that a stored text shorter than the buffer ends even when it was written
            // without a terminator.
            UCHAR data[600] = {};
            s = ZwQueryValueKey(key, &value, KeyValuePartialInformation, data, sizeof data, &got);
            ZwClose(key);
            if (!NT_SUCCESS(s))
                continue;
            auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(data);
            return std::u16string(reinterpret_cast<const char16_t*>(partial->Data));
        }
        // A missing value and an empty one look alike to the caller; the tests that expect an
        // empty text accept either.
        return {};
    }
    // Runs work on a thread of its own while the clock moves on in steps, until it ends.
    static void RunWhileTimePasses(const std::function<void()>& work, LONGLONG stepMs = 10) {
        // The work blocks on the simulated clock, so it cannot move the clock itself. It gets a
        // thread, and this one does the moving; the flag is atomic because both threads use it.
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        // At the default step the bound is 100000 times 10 ms, or 1000 simulated seconds, far more
        // than a request's time-out needs. Past it the clock stands still.
        for (int i = 0; i < 100000 && !done; ++i) {
            AdvanceMs(stepMs);
            std::this_thread::yield();
        }
        // After the join the caller can read what the work wrote into captured variables without
        // further locking.
        t.join();
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    ULONG port = 0;
};

// Declared early because the catalogue test below already installs it; the definition stands with
// the other miniports.
NTSTATUS CreateTopology(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN, POOL_TYPE);

// --- Every catalogue headset ------------------------------------------------------------------
enum class Kind { Generic, Uac20, Gpio, Vendor1, Vendor2, Headphone, None };

// Tells the family by its dynamic type. Whatever is not one of the five special classes counts as
// Generic, so CTestStreamsFamily would too; None stands for a device that has no family.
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
    // The words expected in the started family. In a row of kind None they are not looked at,
    // because the test moves on once it has seen that no device exists.
    ULONG feature, partner, word24;
};

// One row for each start to try, by catalogue name. The words differ within one kind, as in the
// three headphone rows, so the kind alone does not determine them and each row states its own.
const HeadsetCase kHeadsets[] = {
    {"uac1-generic", Kind::Generic, 0, 0, 0},
    {"uac1-no-product", Kind::None, 0, 0, 0},  // no product string and no quirk row
    {"uac1-model-0b", Kind::Generic, 0x3E10A0, 0, 65},
    {"uac1-model-0c", Kind::Generic, 0x3E087, 0, 0},
    {"uac2-headset", Kind::Uac20, 0, 0, 0},
    {"gpio-headset", Kind::Gpio, 0x3FE08F, 0, 0},
    {"gpio-reduced", Kind::Gpio, 0x3FE08F, 0, 0},
    {"vendor-set1", Kind::Vendor1, 0xF, 0, 0},
    {"vendor-set2", Kind::Vendor2, 0x3FE02F, 12, 0},
    {"headphone-v1", Kind::Headphone, 0x3E1084, 0, 64},
    {"headphone-v2", Kind::Headphone, 0x20006, 8, 0},
    {"spdif-out", Kind::Generic, 0, 0, 0},  // model string 0d: no words
    {"quirk-q1", Kind::Generic, 0x24, 0, 0},
    {"quirk-q2", Kind::Generic, 0x3C0264, 12, 0},
    {"quirk-q3", Kind::Generic, 0x3E00A5, 0, 65},
    {"quirk-q4", Kind::Generic, 0x3E00A0, 0, 65},
    {"quirk-q5", Kind::Generic, 0x3E00A4, 0, 64},
    {"quirk-q6", Kind::Vendor1, 0x24, 0, 0},
    {"quirk-q7", Kind::Headphone, 0x3E0084, 0, 65},
    {"quirk-q8", Kind::Generic, 0, 0, 0},
    {"quirk-q9", Kind::Uac20, 0, 0, 0},
    {"quirk-q10", Kind::Gpio, 0x3FE08F, 0, 0},
    {"quirk-q11", Kind::Gpio, 0x3E09F, 0, 0},
    {"quirk-q12", Kind::Gpio, 0x3E0084, 0, 0},
    {"quirk-q13", Kind::Gpio, 0, 0, 0},
};

TEST_F(Computer, EveryCatalogueHeadsetStartsWithItsFamilyNamesItselfAndGoesAway) {
    // Topology filters but no wave miniport: this is why a started device shows exactly one
    // topology interface further down.
    SetMiniportFactories(CreateTopology, nullptr);
    for (const HeadsetCase& c : kHeadsets) {
        SCOPED_TRACE(c.name);
        const ULONG p = Plug(c.name);
        ASSERT_NE(p, 0u);
        CUsbAudioDevice* device = Device(p);
        // The headset is on its port although the driver did not start it, so it still has to be
        // unplugged before the next row.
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
        EXPECT_EQ(device->GetInterfaceCount(),
                  device->GetConfigurationDescriptor()->bNumInterfaces);
        // The families that answer IUsbAudioFamily, through the device object.
        IUsbAudioFamily* f = nullptr;
        // The vendor and headphone families must refuse the interface. The pointer then stays
        // null, which is why the release below is conditional.
        const bool answers =
            c.kind == Kind::Generic || c.kind == Kind::Uac20 || c.kind == Kind::Gpio;
        EXPECT_EQ(NT_SUCCESS(device->NonDelegatingQueryInterface(IID_IUsbAudioFamily,
                                                                 reinterpret_cast<PVOID*>(&f))),
                  answers);
        if (f)
            f->Release();
        // Names from the string descriptors.
        auto product = model->strings.find(2);
        // The expected text is taken from the model's own string 2, so the table needs no column
        // for it. A model without that string must leave the value empty.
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
        // The count is exact because each headset is unplugged before the next comes; a filter
        // left over from an earlier row would make it two.
        EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY).size(), 1u);
        HxUsbUnplug(p);
        EXPECT_EQ(HxUsbPdo(p), nullptr);
        EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY).empty());
    }
    // Checked once after all rows: a timer request or a device object left behind by any headset
    // shows up here.
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
}

// --- The URB path -------------------------------------------------------------------------
TEST_F(Computer, ComponentIdFollowsTheUsbAudioRule) {
    KSCOMPONENTID id = {};
    // Small ids make the rule visible: the first field is a fixed base plus the id. 0x4E1CECD2 + 1
    // gives 0x4E1CECD3 for the vendor, and 0xABCC5A5E + 2 gives 0xABCC5A60 for the product.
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
    // The worker thread's status read stays with the bus while the function runs.
    for (int i = 0; i < 100000 && HxUsbPendingTransfers(p) == 0; ++i)
        std::this_thread::yield();
    // Taken as the base for the later comparisons. Without the wait above it could be read before
    // the worker's transfer is at the bus, and the checks would then be off by one.
    const ULONG standing = HxUsbPendingTransfers(p);
    EXPECT_EQ(standing, 1u);
    // A vendor register read whose reply the device holds back.
    HxUsb::SFaultSpec fault;
    fault.kind = HxUsb::EFault::NoReply;
    fault.bRequest = 0x02;
    // One reply is held back, so the same read can succeed right after the cancelled one and show
    // that the path still works.
    fault.count = 1;
    model->InjectFault(fault);
    NTSTATUS status = STATUS_SUCCESS;
    UCHAR value = 0;
    // The read returns only when its time-out has passed on the simulated clock, so it must run on
    // the other thread.
    RunWhileTimePasses([&] { status = ReadVendorRegister(device, 0x02, 0x51, &value); });
    EXPECT_EQ(status, STATUS_CANCELLED);
    // Nothing in flight and the same number at the bus as before: the cancelled request was taken
    // back, and the worker's read was left alone.
    EXPECT_EQ(device->GetRequestsInFlight(), 0);
    EXPECT_EQ(HxUsbPendingTransfers(p), standing);
    ASSERT_EQ(ReadVendorRegister(device, 0x02, 0x51, &value), STATUS_SUCCESS);
    // The register value this model answers with. It is also what gives model 0b its words; the
    // family choice test changes it to 0x1E and finds none.
    EXPECT_EQ(value, 0x1F);
    // Marked gone: the request never reaches the bus.
    device->SetDevicePresent(FALSE);
    model->InjectFault(fault);
    // The fault is armed again, so a request that did reach the bus would stay there unanswered.
    // The different status and the unchanged count show that none was sent. The clock stands still
    // here, so no time-out can help.
    EXPECT_EQ(ReadVendorRegister(device, 0x02, 0x51, &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(HxUsbPendingTransfers(p), standing);
    // TRUE means that the device is gone, the same sense as in the port recovery test.
    EXPECT_TRUE(device->CheckPort());
}

TEST_F(Computer, PortRecoveryResetsOnceOrCyclesTheDevice) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.UnitIds = {3};
    // The counter is global and keeps its value between tests, so a test that compares it starts
    // from zero.
    g_EntityStops = 0;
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
    // Starts as TRUE so that the FALSE expected below has to come from the check itself.
    BOOLEAN gone = TRUE;
    RunWhileTimePasses([&] { gone = device->CheckPort(); });
    EXPECT_FALSE(gone);
    EXPECT_EQ(HxUsbPortResets(p), 1u);
    // The family went through D3 and back to D0.
    EXPECT_EQ(g_EntityStops, 1u);
    EXPECT_EQ(Family(p)->GetPowerState(), PowerDeviceD0);
    // Two: the port is cycled once and the headset comes back, on its port, as a new device
    // object.
    // The cycle removes the device object, perhaps before the check returns: the check runs
    // on a reference of its own, as the driver's pipe threads run on the device's.
    fault.count = 2;
    model->InjectFault(fault);
    device->AddRef();
    RunWhileTimePasses([&] { gone = device->CheckPort(); });
    device->Release();
    EXPECT_TRUE(gone);
    AdvanceMs(5);
    // The port is looked up by the model, since the headset might have come back elsewhere. The
    // old device pointer is not used after the cycle, because its object has been replaced.
    const ULONG again = HxUsbPortOf(model.get());
    EXPECT_EQ(again, p);
    ASSERT_NE(again, 0u);
    EXPECT_NE(Device(again), nullptr);
}

// --- Start-up with stream engines ---------------------------------------------------------
TEST_F(Computer, StreamsAreNamedPerDirectionAndTypeAndTheAsioInterfaceFollowsTheFlag) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    // Numbers run per direction: the two render streams get 00 and 01, and the capture stream,
    // third in the list, starts again at 00.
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

    // The words are taken over during the start, so the change waits until the first device is
    // unplugged and shows in the second. The three streams stay as they were.
    g_Family.RecordWord24 = 0x02;
    p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    e = GetDeviceExtension(Fdo(p));
    EXPECT_TRUE(e->AsioInterfaceEnabled);
    EXPECT_EQ(HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE).size(), 1u);
    // An open of the ASIO interface in any letter case is the adapter's.
    HXPROCESS process = HxCreateProcess(false);
    std::u16string link = HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE)[0];
    // What follows the last backslash is the interface's reference string. Just that part is
    // replaced by its lower-case spelling; the rest of the link must still name this device.
    const size_t slash = link.rfind(u'\\');
    ASSERT_NE(slash, std::u16string::npos);
    link = link.substr(0, slash) + u"\\qvasioprivateinterface";
    HANDLE handle = nullptr;
    EXPECT_EQ(HxCreateFile(process, link, GENERIC_READ, &handle), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process, handle), STATUS_SUCCESS);
    HxDestroyProcess(process);
    HxUsbUnplug(p);
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE).empty());
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ENUM_INTERFACE).empty());
}

TEST_F(Computer, AnOldPortClsOrSystemFailsTheStartBeforeAnyObjectExists) {
    HxPcSetVersion(10);
    ULONG p = Plug("uac1-generic");
    EXPECT_EQ(Device(p), nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
    HxUsbUnplug(p);
    // 10 is refused and 11 accepted, so the pair pins the lowest PortCls version the driver starts
    // with.
    HxPcSetVersion(11);
    p = Plug("uac1-generic");
    EXPECT_NE(Device(p), nullptr);
    HxUsbUnplug(p);
    // Older than Windows XP: the driver does not load.
    HxSetWindowsVersion(0x05000000);
    p = Plug("uac1-generic");
    // Stronger than a failed start: no driver object is attached at all, so Fdo finds the PDO on
    // top and returns null.
    EXPECT_EQ(Fdo(p), nullptr);
    EXPECT_EQ(HxLoadedDriver(u"HX_70"), nullptr);
}

TEST_F(Computer, AsioDefaultsComeFromSettingsAndThePartnerTable) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    // A single render stream, because with several the defaults are left alone and nothing is
    // stored.
    g_Family.Streams = {{0, 1}};
    g_Family.RecordWord24 = 0x02;
    // Model 0c is a partner device with Int24LSB: stored at its first start.
    ULONG p = Plug("uac1-model-0c");
    ASSERT_NE(Device(p), nullptr);
    // 17 is the value for Int24LSB here and 16 the one for Int16LSB. The same number must then be
    // found in the registry, as four bytes of binary data.
    EXPECT_EQ(Device(p)->GetAsioDefaults().CurrentSampleType, 17u);
    ULONG stored = 0;
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"ASIOMLDataBitDepth", REG_BINARY,
                                  &stored, sizeof stored),
              STATUS_SUCCESS);
    EXPECT_EQ(stored, 17u);
    HxUsbUnplug(p);
    // A device outside the table keeps Int16LSB and stores nothing.
    p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    // The same streams and words as before, so the difference comes from the product: without a
    // row in the partner table the default remains.
    EXPECT_EQ(Device(p)->GetAsioDefaults().CurrentSampleType, 16u);
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"ASIOMLDataBitDepth", REG_BINARY,
                                  &stored, sizeof stored),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Computer, SurpriseRemovalThenRemoveStopsTwiceAndLeavesNothing) {
    SetMiniportFactories(CreateTopology, nullptr);
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 2}, {1, 7}};
    g_Family.UnitIds = {3};
    g_EntityStops = 0;
    const ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    // An open filter keeps the stack: the remove comes once the handle is closed.
    HXPROCESS process = HxCreateProcess(false);
    const std::vector<std::u16string> filters = HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY);
    ASSERT_EQ(filters.size(), 1u);
    HANDLE handle = nullptr;
    ASSERT_EQ(HxCreateFile(process, filters[0], GENERIC_READ, &handle), STATUS_SUCCESS);
    // With the handle open this is a surprise removal and no more: units are stopped once and the
    // interfaces go, but the device object must stay in memory for the open file. Closing the
    // handle brings the remove and frees it.
    HxUsbUnplug(p);
    EXPECT_EQ(g_EntityStops, 1u);
    EXPECT_TRUE(HxActiveDeviceInterfaces(GUID_HX_ENUM_INTERFACE).empty());
    EXPECT_NE(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
    HxCloseHandle(process, handle);
    HxDestroyProcess(process);
    // The remove's stop, then the family's own at its destruction.
    EXPECT_EQ(g_EntityStops, 3u);
    // The driver prints this text when a subdevice cannot be removed, so its absence shows that
    // the subdevices went in order.
    EXPECT_EQ(HxDebugOutput().find("Remove Miniport Failed"), std::string::npos);
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kTag), 0u);
}

// --- Family choice and words ----------------------------------------------------------------
TEST_F(Computer, TheFamilyIsChosenFromTheProtocolAndTheModelText) {
    // Audio Class 2.0 needs no string: a device refusing every string still starts.
    auto uac2 = HxUsb::MakeHeadset("uac2-headset");
    HxUsb::SFaultSpec refuse;
    refuse.kind = HxUsb::EFault::Stall;
    refuse.bRequest = 0x06;
    // Request 0x06 reads descriptors, and a string request carries its language, here US English,
    // in wIndex. Device and configuration descriptors are read with 0 there and still arrive.
    refuse.wIndex = 0x0409;
    uac2->InjectFault(refuse);
    ULONG p = Plug(uac2);
    EXPECT_EQ(KindOf(Family(p)), Kind::Uac20);
    HxUsbUnplug(p);
    // String 0x50 missing, 0x32 present: the text of 0x32 chooses.
    auto vendor = HxUsb::MakeHeadset("vendor-set1");
    // The text is moved and not retyped, so the two string numbers are tried with the same
    // content.
    vendor->strings[0x32] = vendor->strings[0x50];
    vendor->strings.erase(0x50);
    p = Plug(vendor);
    EXPECT_EQ(KindOf(Family(p)), Kind::Vendor1);
    HxUsbUnplug(p);
    // A text that begins with the GPIO group's text is the GPIO family whatever follows.
    auto gpio = HxUsb::MakeHeadset("vendor-set2");
    gpio->strings[0x50] = u"HXGV2 Vendor";
    gpio->vendorRegisters[{0x81, 0, 8}] = {0x41};  // the GPIO chip answers its register reads
    gpio->hidInterface = 3;                        // and takes its GPIO reports
    p = Plug(gpio);
    EXPECT_EQ(KindOf(Family(p)), Kind::Gpio);
    HxUsbUnplug(p);
    // Model 0c whose registers name no known chip does not start.
    struct {
        // Both registers count. Values 0x08, 0x0E and 0x0F in the first are known chips, the last
        // two with word 2; 0x0A is not known. In the last row the first register is good, but 0x02
        // in the second still stops the start.
        UCHAR reg1A, reg20;
        bool starts;
        ULONG word24;
    } const chips[] = {{0x08, 0x00, true, 0},
                       {0x0E, 0x00, true, 2},
                       {0x0F, 0x00, true, 2},
                       {0x0A, 0x00, false, 0},
                       {0x08, 0x02, false, 0}};
    for (const auto& c : chips) {
        // As a UCHAR the value would be printed as a character. The first and the last row both
        // show 8 and differ in the second register.
        SCOPED_TRACE(int(c.reg1A));
        auto m = HxUsb::MakeHeadset("uac1-model-0c");
        m->vendorRegisters[{0x00, 0x1A, 0}] = {c.reg1A};
        m->vendorRegisters[{0x00, 0x20, 0}] = {c.reg20};
        p = Plug(m);
        ASSERT_EQ(Family(p) != nullptr, c.starts);
        if (c.starts) {
            EXPECT_EQ(Family(p)->GetWords().FeatureWord, 0x3E087u);
            EXPECT_EQ(Family(p)->GetWords().RecordWord24, c.word24);
        }
        HxUsbUnplug(p);
    }
    // Model 0b with another register value: no words.
    auto other = HxUsb::MakeHeadset("uac1-model-0b");
    // The start still succeeds; only the words are withheld. For model 0c an unknown value ends
    // the start instead.
    other->vendorRegisters[{0x02, 0x51, 0}] = {0x1E};
    p = Plug(other);
    ASSERT_NE(Family(p), nullptr);
    EXPECT_EQ(Family(p)->GetWords().FeatureWord, 0u);
    EXPECT_EQ(Family(p)->GetWords().RecordWord24, 0u);
}

ULONG RecordWord(const UCHAR* record, ULONG offset) {
    ULONG v = 0;
    // The record is an array of bytes with no promise of alignment for a ULONG, so the word is
    // copied out. The offset is in bytes, and four bytes must follow it.
    memcpy(&v, record + offset, sizeof v);
    return v;
}

TEST_F(Computer, FeatureRecordsFollowTheFamilyRule) {
    // Model 0b: "SPDIF" gets nothing, any other stream the three words.
    ULONG p = Plug("uac1-model-0b");
    ASSERT_NE(Family(p), nullptr);
    UCHAR record[32];
    ASSERT_EQ(Family(p)->FillFeatureRecord(0, 3, record), STATUS_SUCCESS);
    // The two words are joined by OR, so the result is zero only when both are.
    EXPECT_EQ(RecordWord(record, 0) | RecordWord(record, 24), 0u);
    ASSERT_EQ(Family(p)->FillFeatureRecord(0, 1, record), STATUS_SUCCESS);
    EXPECT_EQ(RecordWord(record, 0), 0x3E10A0u);
    EXPECT_EQ(RecordWord(record, 24), 65u);
    EXPECT_EQ(Family(p)->FillFeatureRecord(0, 1, nullptr), STATUS_UNSUCCESSFUL);
    PCALLBACK_OBJECT callback = nullptr;
    // A missing out pointer is an error to report, not one to crash on; the next call shows that
    // the object itself is there.
    EXPECT_EQ(Family(p)->GetCallbackObject(nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Family(p)->GetCallbackObject(&callback), STATUS_SUCCESS);
    EXPECT_NE(callback, nullptr);
    HxUsbUnplug(p);
    // Q8: a capture "Mic" stream adds bit 0x800000; past the last stream the last is described.
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 1}, {1, 7}};
    // The product decides about the microphone bit while the test family supplies the base word:
    // 0x11 with 0x800000 added gives 0x800011.
    p = Plug("quirk-q8");
    ASSERT_NE(Device(p), nullptr);
    ASSERT_EQ(Device(p)->GetStreamInformation(0, record), STATUS_SUCCESS);
    EXPECT_EQ(RecordWord(record, 0), 0x11u);
    ASSERT_EQ(Device(p)->GetStreamInformation(1, record), STATUS_SUCCESS);
    EXPECT_EQ(RecordWord(record, 0), 0x800011u);
    // Index 7 of two streams is not refused: it yields the record of stream 1, the last one.
    ASSERT_EQ(Device(p)->GetStreamInformation(7, record), STATUS_SUCCESS);
    EXPECT_EQ(RecordWord(record, 0), 0x800011u);
}

TEST_F(Computer, UnitsAreFoundByIdAndPowerChangesFanOutOnce) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    // The id 4 occurs twice on purpose, to show which of two matches FindUnit returns.
    g_Family.UnitIds = {4, 9, 4};
    const ULONG p = Plug("uac1-generic");
    CUsbAudioFunction* family = Family(p);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->GetUnitCount(), 3u);
    // Newest first: the last match of the list is the first unit listed with the id.
    PUACENTITY unit = nullptr;
    ASSERT_EQ(family->FindUnit(4, &unit), STATUS_SUCCESS);
    PVOID tail = nullptr;
    ASSERT_TRUE(family->GetUnitList()->GetTailData(&tail));
    EXPECT_EQ(unit, tail);
    EXPECT_EQ(family->FindUnit(5, &unit), STATUS_UNSUCCESSFUL);
    // The pointer still held the match for id 4, so this shows that a failed search clears it.
    EXPECT_EQ(unit, nullptr);
    // The list hands out untyped pointers that were stored as entities, so the cast goes back to
    // IUacEntity first and from there to the counting class.
    auto* counted = static_cast<CCountingEntity*>(static_cast<IUacEntity*>(tail));
    // The start-up has already called the unit, so the checks compare against these counts and not
    // against zero.
    const ULONG starts = counted->Starts, stops = counted->Stops;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD3;
    Device(p)->PowerChangeState(state);
    // A repeated D3 must not reach the units again: the stop count rises by one for the two calls.
    Device(p)->PowerChangeState(state);
    EXPECT_EQ(counted->Stops, stops + 1);
    EXPECT_EQ(family->GetPowerState(), PowerDeviceD3);
    const ULONG restores = counted->Restores;
    state.DeviceState = PowerDeviceD0;
    Device(p)->PowerChangeState(state);
    EXPECT_EQ(counted->Starts, starts + 1);
    EXPECT_EQ(counted->Restores, restores + 1);
    // Not a state a device can be in. The call is ignored and the family remains in D0.
    state.DeviceState = PowerDeviceMaximum;
    Device(p)->PowerChangeState(state);
    EXPECT_EQ(family->GetPowerState(), PowerDeviceD0);
}

TEST_F(Computer, ASelectorChangeRenamesTheStreamWithItsOwnDirectionsNumber) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 7}, {0, 7}, {0, 7}, {1, 7}, {1, 7}};
    // Index 4 is the second capture stream, behind three render streams. Its own direction's
    // number is 1, so the name is MicIn01 and not MicIn04.
    g_Family.PendingSelectorStream = 4;
    const ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    IStreamEngine* capture = nullptr;
    ASSERT_EQ(Device(p)->GetStream(4, &capture), STATUS_SUCCESS);
    WCHAR name[60] = {};
    ASSERT_EQ(capture->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"MicIn01");
    // A marker no naming rule would produce. If it is gone afterwards, the stream was named again;
    // if it stays, nothing was done.
    ASSERT_EQ(capture->SetName(u"Renamed"), STATUS_SUCCESS);
    // No WaveCyclic miniport here: the renamed stream cannot register again.
    EXPECT_EQ(Family(p)->OnSelectorChange(90), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(capture->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"MicIn01");
    // The change was taken: a second call finds none pending.
    ASSERT_EQ(capture->SetName(u"Renamed"), STATUS_SUCCESS);
    // Success here means that there was nothing to do. Had the change still been pending, the
    // attempt to register would have failed as before.
    EXPECT_EQ(Family(p)->OnSelectorChange(90), STATUS_SUCCESS);
    ASSERT_EQ(capture->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Renamed");
}

// --- Names in the registry --------------------------------------------------------------------
// The audio interfaces a started device would have, with the names an installation gives them.
std::vector<std::u16string> AddAudioInterfaces(PDEVICE_OBJECT pdo,
                                               const std::vector<std::u16string>& names) {
    std::vector<std::u16string> links;
    for (const std::u16string& n : names) {
        UNICODE_STRING reference, link;
        RtlInitUnicodeString(&reference, n.c_str());
        // An interface that cannot be registered is left out of the result, which is why the
        // callers check the number of links before they use them.
        if (!NT_SUCCESS(IoRegisterDeviceInterface(pdo, &KSCATEGORY_AUDIO, &reference, &link)))
            continue;
        HANDLE key = nullptr;
        if (NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key))) {
            UNICODE_STRING value;
            RtlInitUnicodeString(&value, u"FriendlyName");
            // The size is in bytes and includes the terminator: the 7 characters of MicIn00 are
            // written as 16 bytes.
            ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<char16_t*>(n.c_str()),
                          ULONG((n.size() + 1) * 2));
            ZwClose(key);
        }
        // The link is copied by its length, in bytes and so halved, before the string that the
        // registration allocated is freed.
        links.emplace_back(link.Buffer, link.Length / 2);
        RtlFreeUnicodeString(&link);
    }
    return links;
}

// A question mark means that the interface's key cannot be opened, an empty text that the value is
// missing. When a number is asked for, the text is always empty or the question mark, and a
// missing value leaves the caller's number untouched.
std::u16string InterfaceValue(const std::u16string& link, PCWSTR name, ULONG* dword = nullptr) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, link.c_str());
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&text, KEY_READ, &key)))
        return u"?";
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, name);
    UCHAR data[400] = {};
    ULONG got = 0;
    NTSTATUS s = ZwQueryValueKey(key, &value, KeyValuePartialInformation, data, sizeof data, &got);
    ZwClose(key);
    if (!NT_SUCCESS(s))
        return u"";
    auto* partial = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(data);
    if (dword) {
        memcpy(dword, partial->Data, 4);
        return u"";
    }
    return std::u16string(reinterpret_cast<const char16_t*>(partial->Data));
}

TEST_F(Computer, InterfacesAreNamedAfterTheProductOnceOrAtEveryStart) {
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    // One stream per direction: the product name, written again at every start.
    g_Family.Streams = {{0, 1}, {1, 7}};
    auto m = HxUsb::MakeHeadset("uac1-generic");
    // The blanks at the end are there to be dropped: neither the device's name nor the interfaces'
    // may show them.
    m->strings[2] = u"HX Desk Headset   ";
    ULONG p = Plug(m);
    CUsbAudioDevice* device = Device(p);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(EnumValue(u"FriendlyName"), u"HX Desk Headset");
    PDEVICE_OBJECT pdo = HxUsbPdo(p);
    // These interfaces are made after the start has written its names, so the test calls
    // WriteDeviceNames itself to play the following starts.
    std::vector<std::u16string> links = AddAudioInterfaces(pdo, {u"SPKOut00", u"MicIn00"});
    ASSERT_EQ(links.size(), 2u);
    // The second round finds the product name already in place and must leave exactly the same
    // text.
    for (int start = 0; start < 2; ++start) {
        WriteDeviceNames(device, device->GetFamilyAdapter(), pdo, device->GetVendorId(),
                         device->GetProductId(), 1, 2);
        for (const std::u16string& link : links)
            EXPECT_EQ(InterfaceValue(link, u"FriendlyName"), u"HX Desk Headset");
    }
    HxUsbUnplug(p);
    // Two render streams: the interface name is extended once and marked done (on another
    // port: a new device instance, whose interfaces have no name yet).
    g_Family.Streams = {{0, 1}, {0, 1}};
    p = Plug("uac1-generic", p + 1);
    device = Device(p);
    ASSERT_NE(device, nullptr);
    pdo = HxUsbPdo(p);
    links = AddAudioInterfaces(pdo, {u"SPKOut00"});
    ASSERT_EQ(links.size(), 1u);
    // Done is what makes the second round harmless: without it the product name would be joined to
    // the already extended name once more.
    for (int start = 0; start < 2; ++start) {
        WriteDeviceNames(device, device->GetFamilyAdapter(), pdo, device->GetVendorId(),
                         device->GetProductId(), 1, 2);
        EXPECT_EQ(InterfaceValue(links[0], u"FriendlyName"), u"SPKOut00(HX Generic Headset)");
        // Begins at 0 because a missing value does not change it; the check then fails as it
        // should.
        ULONG done = 0;
        InterfaceValue(links[0], u"Done", &done);
        EXPECT_EQ(done, 1u);
    }
    HxUsbUnplug(p);
    // No product string index: only "Mfg" is written.
    auto q = HxUsb::MakeHeadset("quirk-q2");
    q->strings[1] = u"HX Maker";
    p = Plug(q);
    ASSERT_NE(Device(p), nullptr);
    EXPECT_EQ(EnumValue(u"FriendlyName"), u"");
    EXPECT_EQ(EnumValue(u"Mfg"), u"HX Maker");
}

// --- The miniports --------------------------------------------------------------------------
NTSTATUS CreateTopology(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN, POOL_TYPE) {
    // 20 is also the TerminalId the tests give the wave miniport, so the two miniports have a
    // terminal in common.
    streamtest::CTestTopologyMiniport* m = streamtest::CTestTopologyMiniport::Create({10, 20});
    if (!m)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Unknown = m->NonDelegatingUnknown();
    return STATUS_SUCCESS;
}

TEST_F(Computer, TopologyAndWaveSubdevicesAreRegisteredAndGoWithTheDevice) {
    SetMiniportFactories(CreateTopology, streamtest::CreateTestWaveMiniport);
    // The record of the test wave miniport is shared by the tests, so it is cleared first; the
    // count of created miniports below then belongs to this device.
    streamtest::WaveMiniport() = {};
    streamtest::WaveMiniport().TerminalId = 20;
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    g_Family.Streams = {{0, 2}};
    const ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY).size(), 1u);
    EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_RENDER).size(), 1u);
    // One render stream leads to one wave miniport.
    EXPECT_EQ(streamtest::WaveMiniport().Created, 1u);
    HxUsbUnplug(p);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY).empty());
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_RENDER).empty());
}

TEST_F(Computer, ShortRepliesAndMissingInterfacesFailTheStart) {
    // A reply cut short: the device descriptor (once), then every configuration reply (the
    // header of 9 bytes still comes whole).
    for (ULONG bytes : {12u, 30u}) {
        SCOPED_TRACE(bytes);
        auto m = HxUsb::MakeHeadset("uac1-generic");
        HxUsb::SFaultSpec cut;
        cut.kind = HxUsb::EFault::ShortReply;
        cut.bRequest = 0x06;
        cut.wIndex = 0;
        cut.bytes = bytes;
        // With 12 bytes the first reply, the device descriptor of 18, is cut, and once is enough.
        // With 30 the device descriptor passes whole, so the fault has to stay on, which 0 asks
        // for, until the full configuration is read.
        cut.count = bytes == 12 ? 1 : 0;
        m->InjectFault(cut);
        const ULONG p = Plug(m);
        EXPECT_EQ(Device(p), nullptr);
        HxUsbUnplug(p);
    }
    // A configuration that declares more interfaces than it holds.
    auto base = HxUsb::MakeHeadset("uac1-generic");
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    std::vector<uint8_t> config(base->Configuration().begin(), base->Configuration().end());
    // Byte 4 of a configuration descriptor is bNumInterfaces. The total length is left as it was,
    // so only the count is false.
    config[4] = 9;
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(device, config, false);
    // Without a product string this headset would fail to start anyway; with the strings copied,
    // the false interface count is the one thing left to fail on.
    m->strings = base->strings;
    const ULONG p = Plug(m);
    EXPECT_EQ(Device(p), nullptr);
    HxUsbUnplug(p);
    // Covers all three failed starts: descriptor buffers must be freed on the way out too.
    EXPECT_EQ(HxPoolBlocksByTag(CUsbAudioDevice::kDescriptorTag), 0u);
}

TEST_F(Computer, TheInstallationsIniFileIsImportedAtStart) {
    SandboxFolder root;
    HxSetSystemRoot(root.Path());
    // Written before the plug because the import is part of the start. The hardware id, with its
    // revision, leads to the section Desk. Entries of Desk go to the device's key, and those of
    // the section with the colon go to the subkey Unit1.
    root.Write("TERVEL_HX70.INI",
               "[VERSION]\r\nVersion = 3\r\n[CORVANE]\r\nUSB\\VID_2F70&PID_0101&REV_0100 = Desk\r\n"
               "[Desk]\r\nEqEnable = 1\r\n[Desk:Unit1]\r\nName = Studio\r\n");
    const ULONG p = Plug("uac1-generic");
    ASSERT_NE(Device(p), nullptr);
    UCHAR value[4] = {};
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"EqEnable", REG_BINARY, value,
                                  sizeof value),
              STATUS_SUCCESS);
    // The text 1 of the file arrives as a binary number, not as a character.
    EXPECT_EQ(value[0], 1);
    WCHAR name[20] = {};
    EXPECT_EQ(
        RegistryValueAccess(Fdo(p), RegistryRead, u"Unit1", u"Name", REG_SZ, name, sizeof name),
        STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Studio");
    ULONG version = 0;
    EXPECT_EQ(RegistryValueAccess(Fdo(p), RegistryRead, nullptr, u"IniVersion", REG_BINARY,
                                  &version, sizeof version),
              STATUS_SUCCESS);
    EXPECT_EQ(version, 3u);
    HxUsbUnplug(p);
    // The sandbox folder is destroyed when the test ends, so the system root is taken off it
    // first.
    HxSetSystemRoot("");
}

// What the installed walks were given.
struct WalkSeen {
    int Control = 0, Streaming = 0;
    UCHAR ControlClass = 0, ControlSubclass = 0, StreamingSubclass = 0;
    bool Inside = false;
};
// Global because the walks are plain functions and are given no context of the test's. Each use
// clears it first.
WalkSeen g_Walks;

NTSTATUS SeeControlWalk(CUsbAudioFunction* function, PUSB_INTERFACE_DESCRIPTOR d, ULONG remaining) {
    ++g_Walks.Control;
    g_Walks.ControlClass = d->bInterfaceClass;
    g_Walks.ControlSubclass = d->bInterfaceSubClass;
    PUSB_CONFIGURATION_DESCRIPTOR config = nullptr;
    IUsbRequest* request = nullptr;
    // The walk is given an interface descriptor but not the configuration it lies in, so it asks
    // the function for it. The request interface is released as soon as the pointer has been read.
    if (NT_SUCCESS(function->QueryInterface(IID_IUsbRequest, reinterpret_cast<void**>(&request)))) {
        config = request->GetConfigurationDescriptor();
        request->Release();
    }
    // The remaining length must reach from the interface descriptor exactly to the end of the
    // configuration: a shorter one would hide descriptors from a walk, a longer one would let it
    // read past the buffer.
    g_Walks.Inside = config && reinterpret_cast<PUCHAR>(d) + remaining ==
                                   reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
    return STATUS_SUCCESS;
}

NTSTATUS SeeStreamingWalk(CUsbAudioFunction*, PUSB_CONFIGURATION_DESCRIPTOR,
                          PUSB_INTERFACE_DESCRIPTOR d, ULONG) {
    ++g_Walks.Streaming;
    g_Walks.StreamingSubclass = d->bInterfaceSubClass;
    // Fails on purpose after the control walk has succeeded, so the missing device in the test can
    // be put down to the streaming walk.
    return STATUS_UNSUCCESSFUL;
}

TEST_F(Computer, TheFamilysWalksRunOverTheConfigurationAndTheirFailureStopsTheStart) {
    g_Walks = {};
    CUsbAudioFunction::SetWalks(FamilyGeneric, SeeControlWalk, SeeStreamingWalk);
    const ULONG p = Plug("uac1-generic");
    EXPECT_EQ(g_Walks.Control, 1);
    // Class 1 is audio; its subclass 1 is the control interface and 2 a streaming interface.
    EXPECT_EQ(g_Walks.ControlClass, 1);
    EXPECT_EQ(g_Walks.ControlSubclass, 1);
    EXPECT_TRUE(g_Walks.Inside);
    EXPECT_EQ(g_Walks.Streaming, 1);
    EXPECT_EQ(g_Walks.StreamingSubclass, 2);
    EXPECT_EQ(Device(p), nullptr);
    HxUsbUnplug(p);
    // Another family's walks are its own.
    g_Walks = {};
    // The generic walks are still installed, and one of them fails. This headset starts all the
    // same, because its family does not use them.
    const ULONG q = Plug("vendor-set1");
    EXPECT_NE(Device(q), nullptr);
    EXPECT_EQ(g_Walks.Control, 0);
}

}  // namespace device_start_test

namespace device_start_test {

// The unit operations the audio-class model installs, for the test entities here.
NTSTATUS TestUnitChange(PUACENTITY, ULONG, ULONG, PULONG ControlId) {
    *ControlId = 0;
    return STATUS_SUCCESS;
}
PUACENTITY TestControlAt(PUACENTITY, ULONG) {
    return nullptr;
}

TEST_F(Computer, ATerminalChangeRegistersEveryStreamAgainAndAnUnpluggedOneGoesAway) {
    SetMiniportFactories(CreateTopology, streamtest::CreateTestWaveMiniport);
    streamtest::WaveMiniport() = {};
    streamtest::WaveMiniport().TerminalId = 20;
    CUsbAudioDevice::SetAudioFunctionFactory(CTestStreamsFamily::Create);
    // Static in the driver and not reset by TearDown, so the test takes the hooks out again itself
    // at its end.
    CUsbAudioFunction::SetUnitChangeHooks({TestUnitChange, TestControlAt});
    g_Family.Streams = {{0, 2}};
    g_Family.UnitIds = {5};  // a terminal of the unit list (kind 2)
    // A headset without a status endpoint: no worker thread reads the terminal meanwhile.
    const ULONG p = Plug("spdif-out");
    CUsbAudioFunction* family = Family(p);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_RENDER).size(), 1u);
    EXPECT_EQ(family->HandleUnitChange(77), STATUS_UNSUCCESSFUL);  // no such unit
    // The headphone jack of the stream's terminal is pulled: the change takes the stream away.
    IStreamEngine* engine = nullptr;
    ASSERT_EQ(family->GetStream(0, &engine), STATUS_SUCCESS);
    PUACENTITY entity = nullptr;
    ASSERT_EQ(engine->GetTerminal(0, &entity), STATUS_SUCCESS);
    // GetTerminal returns the plain entity interface; the jacks belong to the test class, so its
    // type is checked before they are set.
    auto* terminal = dynamic_cast<streamtest::CTestTerminal*>(entity);
    ASSERT_NE(terminal, nullptr);
    JackRecord jack = {};
    jack.ChannelMapping = 0x3;
    // The jack starts out unplugged, and this one field is changed between the two unit changes
    // below, so it alone accounts for the stream going and coming back.
    jack.IsConnected = 0;
    terminal->Jacks = {jack};
    // Taking the stream away is a success, not a failure: just its registration goes. The engine
    // and its terminal must stay, because the test goes on using the terminal pointer.
    EXPECT_EQ(family->HandleUnitChange(5), STATUS_SUCCESS);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_RENDER).empty());
    terminal->Jacks[0].IsConnected = 1;
    // Registers the same engine a second time. A count of one shows that it is back and was not
    // entered twice.
    EXPECT_EQ(family->HandleUnitChange(5), STATUS_SUCCESS);
    EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_RENDER).size(), 1u);
    CUsbAudioFunction::SetUnitChangeHooks({});
    HxUsbUnplug(p);
}

}  // namespace device_start_test
