// The Plug and Play manager with a root-enumerated device and a plain WDM driver: loading, the
// start sequence, Windows' registry layout, device properties, device interfaces and their keys,
// surprise removal with a handle open, orderly removal, sleep and wake, and the Windows version.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wdm.h>

#include "platform/wdk/tests/WdmTestDriver.h"

namespace {

using testing::ElementsAre;

// The tests take one device through its life by id and check three views against each other: the
// driver's own log and records, the host's state, and the registry as read by kernel calls through
// OpenKey and StringValue. Reading the log with TakeLog also empties it, so tests call it after
// Start to see only the later steps. The fixture marks the pool before the driver is registered
// and, after the machine's reset, expects nothing allocated since then to remain. The Windows
// version is tested apart, without a device.
std::u16string Text(PCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

NTSTATUS OpenKey(const std::u16string& path, HANDLE* key) {
    // The lengths are in bytes, so each character counts as 2, and no terminator is needed. The
    // name borrows path's characters, which must therefore last until ZwOpenKey returns. On
    // success the caller closes the key.
    UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2),
                        const_cast<PWSTR>(path.data())};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, KEY_READ, &oa);
}

// Reads one value as text. A missing key or value comes back as a marker string, so a failed
// comparison shows which of the two was absent; type is then left untouched.
std::u16string StringValue(const std::u16string& keyPath, const char16_t* valueName,
                           ULONG* type = nullptr) {
    HANDLE key;
    if (OpenKey(keyPath, &key) != STATUS_SUCCESS) {
        return u"<no key>";
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    // Aligned so it can be read as the information structure. The structure's header shares the
    // 512 bytes, and a value too long for the rest is reported as "<no value>".
    alignas(8) UCHAR buffer[512];
    ULONG length = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    // Closed before the status is tested, so neither way out leaks the handle.
    ZwClose(key);
    if (status != STATUS_SUCCESS) {
        return u"<no value>";
    }
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (type) {
        *type = info->Type;
    }
    std::u16string s(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2);
    // Stored strings include their terminators. All trailing zeros go, but inner ones stay: a
    // multi-string of A, 0, B, 0, 0 comes back as A, 0, B.
    while (!s.empty() && s.back() == 0) {
        s.pop_back();
    }
    return s;
}

constexpr char16_t kEnumKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\HXWDMTEST\\0000";

class Pnp : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        wdmtest::ResetDriver();
        // Taken before Register, so that whatever the driver allocates from its entry on counts as
        // outstanding.
        mark_ = HxPoolMark();
        ASSERT_EQ(wdmtest::Register(), STATUS_SUCCESS);
        device_.HardwareIds = {wdmtest::kHardwareId, u"ROOT\\HXWDMTEST_COMPAT"};
        device_.DeviceDescription = u"Wdm test device";
        device_.Manufacturer = u"Tests";
    }
    void TearDown() override {
        // The reset has to come first: it removes the device and unloads the driver, and only then
        // should their pool be gone.
        HxMachineReset();
        EXPECT_TRUE(HxPoolOutstanding(mark_).empty()) << "pool left after the machine's reset";
    }

    // Enumerates device_ and returns its id. It uses EXPECT because gtest's ASSERT macros cannot
    // be used in a function that returns a value, so a failed start still returns to the test.
    HxDeviceId Start() {
        HxDeviceId id = 0;
        EXPECT_EQ(HxRootEnumerateDevice(device_, &id), STATUS_SUCCESS);
        return id;
    }

    HxRootDevice device_;
    ULONG mark_ = 0;
};

TEST_F(Pnp, StartsARootEnumeratedDeviceInWindowsOrder) {
    const HxDeviceId id = Start();
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Started);
    EXPECT_THAT(wdmtest::TakeLog(),
                ElementsAre("driver entry", "add device", "capabilities (surprise removal ok)",
                            "start (no resources)"));
    EXPECT_EQ(wdmtest::Driver().pdo, HxDevicePdo(id));
    EXPECT_EQ(HxDeviceTop(id), wdmtest::Driver().fdo);
    // One location for the bus's device at the bottom and one for the driver's own device above
    // it.
    EXPECT_EQ(wdmtest::Driver().fdo->StackSize, 2);
    EXPECT_EQ(HxDeviceInstancePath(id), u"ROOT\\HXWDMTEST\\0000");
    EXPECT_NE(HxLoadedDriver(u"HxWdmTest"), nullptr);
    EXPECT_EQ(HxDevicePowerState(id), PowerDeviceD0);

    // The same instance cannot be enumerated twice; a device nobody serves stays driverless.
    HxDeviceId twice = 0;
    EXPECT_EQ(HxRootEnumerateDevice(device_, &twice), STATUS_OBJECT_NAME_COLLISION);
    HxRootDevice orphan;
    orphan.HardwareIds = {u"ROOT\\NOBODY"};
    HxDeviceId none = 0;
    // The call fails but still hands out an id, through which the driverless device can be
    // queried.
    EXPECT_EQ(HxRootEnumerateDevice(orphan, &none), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(HxGetDeviceState(none), HxDeviceState::NoDriver);
}

TEST_F(Pnp, WritesWindowsRegistryLayout) {
    const HxDeviceId id = Start();
    ULONG type = 0;
    // The expected text is joined from pieces, because a literal with a zero inside would be cut
    // off there when turned into a string. StringValue has already dropped the final zeros.
    EXPECT_EQ(StringValue(kEnumKey, u"HardwareID", &type),
              std::u16string(u"ROOT\\HXWDMTEST") + u'\0' + u"ROOT\\HXWDMTEST_COMPAT");
    EXPECT_EQ(type, ULONG(REG_MULTI_SZ));
    EXPECT_EQ(StringValue(kEnumKey, u"DeviceDesc"), u"Wdm test device");
    const std::u16string driverKey = StringValue(kEnumKey, u"Driver");
    // rfind with start position 0 can match only at the beginning, so this checks that the class
    // GUID is the prefix.
    EXPECT_EQ(driverKey.rfind(u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\", 0), 0u) << "driver key";
    HANDLE key;
    ASSERT_EQ(OpenKey(std::u16string(kEnumKey) + u"\\Device Parameters", &key), STATUS_SUCCESS);
    ZwClose(key);
    // The Driver value is relative to the Class key, so the two are joined to reach the driver's
    // own key.
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey,
                      &key),
              STATUS_SUCCESS);
    ZwClose(key);
    // The driver found the profile's key named by the instance id and, with it and the
    // hardware id, the "Device Parameters" key by its full path.
    EXPECT_EQ(wdmtest::Driver().profileKeyName, u"0000");
    EXPECT_TRUE(wdmtest::Driver().partPathOpened);

    PDEVICE_OBJECT pdo = HxDevicePdo(id);
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key), STATUS_SUCCESS);
    ZwClose(key);
    // 3 combines the device and driver key types, and a request must name just one of them.
    EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, 3, KEY_READ, &key), STATUS_INVALID_PARAMETER);
}

TEST_F(Pnp, AnswersDevicePropertiesWithASizeQueryFirst) {
    const HxDeviceId id = Start();
    PDEVICE_OBJECT fdo = HxDeviceTop(id);  // any device of the stack reaches the node
    ULONG size = 0;
    ASSERT_EQ(IoGetDeviceProperty(fdo, DevicePropertyHardwareID, 0, nullptr, &size),
              STATUS_BUFFER_TOO_SMALL);
    // The size includes each string's terminator and the final extra one: 14 + 1 + 21 + 1 + 1 = 38
    // characters, or 76 bytes.
    const std::u16string ids = std::u16string(u"ROOT\\HXWDMTEST") + u'\0' +
                               u"ROOT\\HXWDMTEST_COMPAT" + u'\0' + u'\0';
    EXPECT_EQ(size, ids.size() * 2);
    // One character too few, 74 bytes. The refused call must again report the full size, because
    // the resize below uses it.
    std::vector<WCHAR> buffer(size / 2 - 1);
    EXPECT_EQ(IoGetDeviceProperty(fdo, DevicePropertyHardwareID, ULONG(buffer.size() * 2),
                                  buffer.data(), &size),
              STATUS_BUFFER_TOO_SMALL);
    buffer.resize(size / 2);
    ASSERT_EQ(IoGetDeviceProperty(fdo, DevicePropertyHardwareID, size, buffer.data(), &size),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), ids);

    struct Case {
        DEVICE_REGISTRY_PROPERTY property;
        std::u16string expected;
    };
    // The class name and GUID were not set by the fixture, so they must come from the driver's
    // installation. The driver key is compared with the registry's own value, as its number is the
    // host's choice.
    const Case cases[] = {
        {DevicePropertyDeviceDescription, u"Wdm test device"},
        {DevicePropertyManufacturer, u"Tests"},
        {DevicePropertyClassName, u"MEDIA"},
        {DevicePropertyClassGuid, u"{4d36e96c-e325-11ce-bfc1-08002be10318}"},
        {DevicePropertyDriverKeyName, StringValue(kEnumKey, u"Driver")},
        {DevicePropertyEnumeratorName, u"ROOT"},
    };
    for (const Case& c : cases) {
        WCHAR text[128] = {};
        ASSERT_EQ(IoGetDeviceProperty(fdo, c.property, sizeof text, text, &size), STATUS_SUCCESS)
            << int(c.property);
        EXPECT_EQ(Text(text), c.expected) << int(c.property);
        // Unlike the text compared above, the size counts the terminator: "Tests" gives 6
        // characters, 12 bytes.
        EXPECT_EQ(size, (c.expected.size() + 1) * 2) << int(c.property);
    }
    // Nothing has set a friendly name, so even a size query reports that it is absent.
    EXPECT_EQ(IoGetDeviceProperty(fdo, DevicePropertyFriendlyName, 0, nullptr, &size),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // A device object that belongs to no enumerated stack leads to no device node.
    DEVICE_OBJECT stray{};
    EXPECT_EQ(IoGetDeviceProperty(&stray, DevicePropertyHardwareID, 0, nullptr, &size),
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Pnp, RegistersDeviceInterfacesWithTheirKeysAndReferenceStrings) {
    std::vector<std::pair<std::u16string, bool>> seen;
    // Installed before Start, because the interfaces are enabled during the start and their
    // arrivals would otherwise be missed.
    HxWatchDeviceInterfaces(&wdmtest::kStreamClass,
                            [&](REFGUID, const std::u16string& link, bool arrived) {
                                seen.emplace_back(link, arrived);
                            });
    const HxDeviceId id = Start();
    const std::u16string base = u"\\??\\ROOT#HXWDMTEST#0000#{5b8c0b1e-4c3a-4f0e-9d55-1a2b3c4d5e6f}";
    const auto& d = wdmtest::Driver();
    EXPECT_EQ(d.links[0], base + u"\\Wave");
    EXPECT_EQ(d.links[1], base + u"\\Topo");
    EXPECT_EQ(d.links[2], u"\\??\\ROOT#HXWDMTEST#0000#{5b8c0b1f-4c3a-4f0e-9d55-1a2b3c4d5e6f}");
    // Registered in AddDevice, enabled at start.
    EXPECT_EQ(d.interfacesBeforeEnable, 2u);
    EXPECT_EQ(d.activeBeforeEnable, 0u);
    EXPECT_THAT(HxActiveDeviceInterfaces(wdmtest::kStreamClass),
                ElementsAre(base + u"\\Wave", base + u"\\Topo"));
    EXPECT_THAT(seen, ElementsAre(std::pair(base + u"\\Wave", true), std::pair(base + u"\\Topo", true)));

    // The interface's own key, under DeviceClasses.
    const std::u16string classKey =
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
        u"{5b8c0b1e-4c3a-4f0e-9d55-1a2b3c4d5e6f}\\##?#ROOT#HXWDMTEST#0000#"
        u"{5b8c0b1e-4c3a-4f0e-9d55-1a2b3c4d5e6f}";
    // This key stands for the device and class together. Each reference string has a subkey below
    // it, so "\\Wave" in the link becomes "#Wave" here.
    EXPECT_EQ(StringValue(classKey, u"DeviceInstance"), u"ROOT\\HXWDMTEST\\0000");
    EXPECT_EQ(StringValue(classKey + u"\\#Wave", u"SymbolicLink"),
              u"\\\\?\\ROOT#HXWDMTEST#0000#{5b8c0b1e-4c3a-4f0e-9d55-1a2b3c4d5e6f}\\Wave");
    UNICODE_STRING link;
    // A modifiable copy, since UNICODE_STRING takes a non-const buffer. It must outlive link,
    // which only points at it.
    std::u16string wave = d.links[0];
    link.Buffer = wave.data();
    link.Length = link.MaximumLength = USHORT(wave.size() * 2);
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, u"FriendlyName");
    WCHAR name[] = u"Wave out";
    // The size includes the terminator: 9 characters, 18 bytes. StringValue strips it again for
    // the comparison below.
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, REG_SZ, name, sizeof name), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_EQ(StringValue(classKey + u"\\#Wave\\Device Parameters", u"FriendlyName"), u"Wave out");
    // The interface has been enabled since the start, so enabling it again reports that state and
    // no second arrival.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);

    // Only the device's own; inactive ones on request.
    PWSTR list = nullptr;
    // The list comes from the pool and belongs to the caller. Without the ExFreePool below,
    // TearDown would find it outstanding.
    ASSERT_EQ(IoGetDeviceInterfaces(&wdmtest::kControlClass, HxDevicePdo(id), 0, &list),
              STATUS_SUCCESS);
    // The list is a run of terminated strings, and Text stops at the first terminator, so this
    // compares the first link only.
    EXPECT_EQ(Text(list), d.links[2]);
    ExFreePool(list);

    seen.clear();
    ASSERT_EQ(HxRemoveDevice(id, HxRemoval::Orderly), STATUS_SUCCESS);
    EXPECT_THAT(seen, ElementsAre(std::pair(base + u"\\Wave", false), std::pair(base + u"\\Topo", false)));
    EXPECT_TRUE(HxActiveDeviceInterfaces(wdmtest::kStreamClass).empty());
    // Removal disables interfaces but keeps them registered, so they appear only with this flag.
    // No device is given, because its object is gone.
    ASSERT_EQ(IoGetDeviceInterfaces(&wdmtest::kStreamClass, nullptr,
                                    DEVICE_INTERFACE_INCLUDE_NONACTIVE, &list),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(list), base + u"\\Wave");  // the first of the two, still registered
    ExFreePool(list);
}

TEST_F(Pnp, SurpriseRemovalWaitsForTheLastHandleBeforeRemoval) {
    const HxDeviceId id = Start();
    wdmtest::TakeLog();
    HXPROCESS process = HxCreateProcess(false);
    HANDLE wave = nullptr;
    HANDLE topo = nullptr;
    ASSERT_EQ(HxCreateFile(process, wdmtest::Driver().links[0], GENERIC_READ | GENERIC_WRITE, &wave),
              STATUS_SUCCESS);
    EXPECT_EQ(wdmtest::Driver().last.FileName, u"\\Wave");
    // The same link with the user-mode prefix, a lower-case device name and an upper-case GUID
    // must still find the interface, as links are matched without regard to case.
    ASSERT_EQ(HxCreateFile(process, u"\\\\?\\ROOT#hxwdmtest#0000#{5B8C0B1E-4C3A-4F0E-9D55-1A2B3C4D5E6F}\\Topo",
                           GENERIC_READ, &topo),
              STATUS_SUCCESS);
    EXPECT_EQ(wdmtest::Driver().last.FileName, u"\\Topo");
    EXPECT_EQ(HxDeviceOpenFiles(id), 2u);

    ASSERT_EQ(HxRemoveDevice(id, HxRemoval::Surprise), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::SurpriseRemoved);
    HANDLE late = nullptr;
    // The interfaces were disabled by the removal, so new opens no longer find the name, although
    // the two old handles remain valid.
    EXPECT_EQ(HxCreateFile(process, wdmtest::Driver().links[0], GENERIC_READ, &late),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(HxCloseHandle(process, wave), STATUS_SUCCESS);
    // One handle is still open, so the device must stay. The remove request goes out only when the
    // second one closes.
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::SurpriseRemoved);
    EXPECT_EQ(HxCloseHandle(process, topo), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Removed);
    // Each close gives a cleanup and a close. The remove and unload steps follow only after both
    // pairs, which is what lets the driver keep its device data until the last file is gone.
    EXPECT_THAT(wdmtest::TakeLog(),
                ElementsAre("create", "create", "surprise removal", "cleanup", "close", "cleanup",
                            "close", "remove", "unload"));
    EXPECT_EQ(HxLoadedDriver(u"HxWdmTest"), nullptr);
    // The id outlives the device: its state can still be asked for, but it has no device object
    // and cannot be removed again.
    EXPECT_EQ(HxDevicePdo(id), nullptr);
    EXPECT_EQ(HxRemoveDevice(id, HxRemoval::Surprise), STATUS_NO_SUCH_DEVICE);
}

TEST_F(Pnp, OrderlyRemovalIsRefusedWhileOpenAndSendsNoSurpriseRemoval) {
    const HxDeviceId id = Start();
    HXPROCESS process = HxCreateProcess(true);
    HANDLE h = nullptr;
    ASSERT_EQ(HxCreateFile(process, wdmtest::Driver().links[2], GENERIC_READ, &h), STATUS_SUCCESS);
    EXPECT_EQ(wdmtest::Driver().last.FileName, u"");
    EXPECT_EQ(HxRemoveDevice(id, HxRemoval::Orderly), STATUS_DEVICE_BUSY);
    // The handle must go before the next part, or the removal would stop at STATUS_DEVICE_BUSY and
    // not reach the driver's own refusal.
    HxCloseHandle(process, h);

    // The driver now refuses the query itself. The host has to undo the attempt with a cancel,
    // which leaves the device started and usable.
    wdmtest::Driver().failQueryRemove = true;
    wdmtest::TakeLog();
    EXPECT_EQ(HxRemoveDevice(id, HxRemoval::Orderly), STATUS_UNSUCCESSFUL);
    EXPECT_THAT(wdmtest::TakeLog(), ElementsAre("query remove", "cancel remove"));
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Started);

    wdmtest::Driver().failQueryRemove = false;
    ASSERT_EQ(HxRemoveDevice(id, HxRemoval::Orderly), STATUS_SUCCESS);
    EXPECT_THAT(wdmtest::TakeLog(), ElementsAre("query remove", "remove", "unload"));
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Removed);

    // The device comes back with the same driver key and a driver loaded again.
    const std::u16string driverKey = StringValue(kEnumKey, u"Driver");
    const HxDeviceId again = Start();
    EXPECT_EQ(HxGetDeviceState(again), HxDeviceState::Started);
    EXPECT_EQ(StringValue(kEnumKey, u"Driver"), driverKey);
    // The count is from the first removal alone; starting again loads the driver and does not
    // reset its record.
    EXPECT_EQ(wdmtest::Driver().unloads.load(), 1);
}

TEST_F(Pnp, SleepAndWakeReachThePowerPolicyOwner) {
    const HxDeviceId id = Start();
    wdmtest::TakeLog();
    // The system request arrives first, and the driver, as owner of the power policy, answers it
    // with a device request. That is why each direction logs a system step and then a device step.
    ASSERT_EQ(HxMachineSleep(), STATUS_SUCCESS);
    EXPECT_EQ(HxMachinePowerState(), PowerSystemSleeping3);
    EXPECT_EQ(HxDevicePowerState(id), PowerDeviceD3);
    ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
    EXPECT_EQ(HxDevicePowerState(id), PowerDeviceD0);
    // S3 is PowerSystemSleeping3, logged as its number minus one.
    EXPECT_THAT(wdmtest::TakeLog(),
                ElementsAre("system power S3", "device power D3", "system power S0",
                            "device power D0"));
    // The machine is already awake, so there is nothing to wake from.
    EXPECT_EQ(HxMachineWake(), STATUS_INVALID_DEVICE_STATE);
}

TEST(WindowsVersion, IsTheHostsChoice) {
    struct Case {
        ULONG ntddi;
        ULONG major, minor, build;
        bool xp, vista, win8;
    };
    // Availability means this version or a later one: with Vista chosen, the checks for XP and
    // Vista hold and the one for Windows 8 does not.
    const Case cases[] = {
        {NTDDI_WINXP, 5, 1, 2600, true, false, false},
        {NTDDI_VISTA, 6, 0, 6000, true, true, false},
        {NTDDI_WIN8, 6, 2, 9200, true, true, true},
    };
    for (const Case& c : cases) {
        HxSetWindowsVersion(c.ntddi);
        RTL_OSVERSIONINFOW info{};
        // RtlGetVersion recognises the structure by this size, so it must be set before the call.
        // The zeroed one below is refused for that reason.
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwBuildNumber, c.build);
        EXPECT_EQ(RtlIsNtDdiVersionAvailable(NTDDI_WINXP) != 0, c.xp);
        EXPECT_EQ(RtlIsNtDdiVersionAvailable(NTDDI_VISTA) != 0, c.vista);
        EXPECT_EQ(RtlIsNtDdiVersionAvailable(NTDDI_WIN8) != 0, c.win8);
    }
    RTL_OSVERSIONINFOW bad{};
    EXPECT_EQ(RtlGetVersion(&bad), STATUS_INVALID_PARAMETER);
    // The chosen version belongs to the whole host, so it is reset here to keep it from reaching
    // later tests.
    HxMachineReset();
    EXPECT_EQ(HxWindowsVersion(), ULONG(NTDDI_WIN8));
}

}  // namespace
