// The test driver on the simulated computer: loaded by the Plug and Play manager, started with
// its subdevices' interfaces, its registry keys, removal with and without surprise removal.
#include <cstring>
#include <vector>

#include "platform/portcls/tests/TestMachine.h"

namespace {

using Pnp = TestMachine;

// Returns the key's own name, not its full path, since that is what KeyBasicInformation holds. A
// failed query gives an empty string, so the caller's comparison fails instead of reading an
// unfilled buffer. The name starts 16 bytes into the structure, so 512 bytes have room for 248
// characters; a longer name also comes back empty.
std::u16string KeyName(HANDLE key) {
    UCHAR buffer[512];
    ULONG length = 0;
    if (!NT_SUCCESS(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof(buffer), &length)))
        return {};
    const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer);
    // NameLength counts bytes and the name has no terminating zero, so the length must be passed:
    // "0000" is 8 bytes, which makes 4 characters.
    return std::u16string(info->Name, info->NameLength / sizeof(WCHAR));
}

TEST_F(Pnp, StartRegistersAnInterfacePerCategoryWithTheSubdeviceAsReferenceString) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::Started);
    EXPECT_EQ(testdriver::State().VersionSeen, DWORD(kVersionWinServer2003_UAAQFE));

    EXPECT_EQ(HxActiveDeviceInterfaces(KSCATEGORY_AUDIO).size(), 2u);
    const std::u16string wave = Link(KSCATEGORY_RENDER, u"Wave");
    ASSERT_FALSE(wave.empty());
    EXPECT_FALSE(Link(KSCATEGORY_CAPTURE, u"Wave").empty());
    EXPECT_FALSE(Link(KSCATEGORY_TOPOLOGY, u"Topology").empty());
    // The reverse case: Link gives an empty string when a category has no such subdevice, which is
    // what gives the non-empty checks above their meaning.
    EXPECT_TRUE(Link(KSCATEGORY_TOPOLOGY, u"Wave").empty());
    // With a start position of 0, rfind can match only at index 0, so this is a prefix test; a
    // link without the prefix gives npos.
    EXPECT_EQ(wave.rfind(u"\\??\\", 0), 0u);

    // The interface's own key exists for each link.
    UNICODE_STRING link{USHORT(wave.size() * 2), USHORT(wave.size() * 2),
                        const_cast<PWSTR>(wave.data())};
    HANDLE key = nullptr;
    // The UNICODE_STRING borrows the characters of wave and counts its lengths in bytes, so wave
    // must stay alive and unchanged through this call.
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_READ, &key), STATUS_SUCCESS);
    // Named by the subdevice, as an installation would name it.
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"FriendlyName");
    UCHAR buffer[128];
    ULONG length = 0;
    ASSERT_EQ(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer),
                              &length),
              STATUS_SUCCESS);
    const auto* value = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    EXPECT_EQ(value->Type, ULONG(REG_SZ));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value->Data)), u"Wave");
    ZwClose(key);
}

TEST_F(Pnp, RegistryKeysAndDevicePropertiesOfTheFunctionalDevice) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // The driver records its functional device object while it starts, so this is read only after
    // Plug has succeeded.
    PDEVICE_OBJECT fdo = testdriver::State().Fdo;
    ASSERT_NE(fdo, nullptr);

    PREGISTRYKEY hardware = nullptr, profile = nullptr, driver = nullptr;
    ASSERT_EQ(PcNewRegistryKey(&hardware, nullptr, DeviceRegistryKey, KEY_ALL_ACCESS, fdo, nullptr,
                               nullptr, 0, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(PcNewRegistryKey(&profile, nullptr, HwProfileRegistryKey, KEY_READ, fdo, nullptr,
                               nullptr, 0, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(PcNewRegistryKey(&driver, nullptr, DriverRegistryKey, KEY_READ, fdo, nullptr, nullptr,
                               0, nullptr),
              STATUS_SUCCESS);
    UCHAR buffer[512];
    ULONG length = 0;
    ASSERT_EQ(hardware->QueryKey(KeyBasicInformation, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    // This pointer stays on the shared buffer. The profile query below overwrites the same bytes,
    // so the first name has to be checked before that query runs, and the same pointer then reads
    // the second name.
    auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"Device Parameters");
    // The current profile's copy of the instance key is named by the instance id.
    ASSERT_EQ(profile->QueryKey(KeyBasicInformation, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"0000");
    hardware->Release();
    profile->Release();
    driver->Release();

    // The instance key under Enum, by its Windows path.
    UNICODE_STRING path;
    RtlInitUnicodeString(
        &path, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\HXPCTEST\\0000");
    OBJECT_ATTRIBUTES oa;
    // The attributes keep a pointer to path rather than a copy, so path must outlive the ZwOpenKey
    // call.
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE instance = nullptr;
    ASSERT_EQ(ZwOpenKey(&instance, KEY_READ, &oa), STATUS_SUCCESS);
    EXPECT_EQ(KeyName(instance), u"0000");
    ZwClose(instance);

    // The hardware ids: the size first, then the multi-string.
    ULONG needed = 0;
    // With no buffer the call fails by design but still writes the required size to needed, which
    // the second call then uses.
    EXPECT_EQ(PcGetDeviceProperty(fdo, DevicePropertyHardwareID, 0, nullptr, &needed),
              STATUS_BUFFER_TOO_SMALL);
    // The explicit count keeps the embedded zeros that a plain literal would lose: 13 characters
    // of id, one zero to end the string and one to end the list make 15, or 30 bytes.
    const std::u16string expected(u"ROOT\\HXPCTEST\0\0", 15);
    ASSERT_EQ(needed, expected.size() * sizeof(WCHAR));
    // The filler is not zero, so a terminator that the call failed to write would show up in the
    // comparison.
    std::u16string ids(needed / 2, u'?');
    ASSERT_EQ(PcGetDeviceProperty(fdo, DevicePropertyHardwareID, needed, ids.data(), &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(ids, expected);
}

TEST_F(Pnp, AStartThatFailsHalfWayLeavesNothingBehind) {
    // Must be set before Plug, because the driver registers its subdevices during the start that
    // Plug brings about.
    testdriver::State().FailWaveRegistration = true;
    EXPECT_EQ(Plug(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::StartFailed);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_AUDIO).empty());
    // Counting pool blocks by tag finds objects that outlive the failed start even though no
    // interface leads to them any more.
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("PcPo")), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("Test")), 0u);
}

TEST_F(Pnp, AFilterOpenedAndClosedAsItsInterfaceArrivesLeavesTheSubdeviceWhole) {
    // A client that opens the filter the moment its interface arrives, and closes it again, on
    // the registering thread: before PcRegisterSubdevice returns to the driver.
    struct Probe {
        std::vector<NTSTATUS> opens;
    } probe;
    // A local copy, because a lambda cannot capture a member by itself, only through this.
    HXPROCESS process = process_;
    // The watch has to be in place before Plug, or the arrival it waits for would already be over.
    const ULONG cookie = HxWatchDeviceInterfaces(
        &KSCATEGORY_RENDER, [&probe, process](REFGUID, const std::u16string& link, bool arrived) {
            const std::u16string wave(u"\\Wave");
            // Departures reach this callback too and are skipped. The size test comes first
            // because the subtraction would wrap for a link shorter than the five-character
            // suffix.
            if (!arrived || link.size() < wave.size() ||
                link.compare(link.size() - wave.size(), wave.size(), wave) != 0)
                return;
            HANDLE h = nullptr;
            probe.opens.push_back(HxCreateFile(process, link, GENERIC_READ, &h));
            if (h)
                HxCloseHandle(process, h);
        });
    // The driver goes on to connect the wave filter to the topology: the port must still hold
    // its miniport's descriptor.
    const NTSTATUS plugged = Plug();
    // Unwatch before the assertions: a failed ASSERT returns at once and would leave a callback
    // holding a reference to the dead probe.
    HxUnwatchDeviceInterfaces(cookie);
    ASSERT_EQ(plugged, STATUS_SUCCESS);
    // Compares the whole list, so no arrival at all, a second open or a failed open each fail the
    // test.
    ASSERT_EQ(probe.opens, std::vector<NTSTATUS>{STATUS_SUCCESS});

    // The subdevice works as one registered without the early client.
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    EXPECT_EQ(SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process_, pin), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process_, wave), STATUS_SUCCESS);
    // Unregistered, the idle port lets its miniport go as before.
    const size_t blocks = HxPoolBlocksByTag(HX_TAG("Test"));
    ASSERT_EQ(testdriver::UnregisterWave(), STATUS_SUCCESS);
    // Only a drop is required, since other blocks with this tag may belong to what is still
    // registered.
    EXPECT_LT(HxPoolBlocksByTag(HX_TAG("Test")), blocks);
}

TEST_F(Pnp, ACreateNamingNoSubdeviceIsRefused) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    std::u16string wave = Link(KSCATEGORY_RENDER, u"Wave");
    // Swaps the last four characters for four others, so the device part of the link stays valid
    // and only the reference string is wrong.
    wave.replace(wave.size() - 4, 4, u"Wavy");
    HANDLE h = nullptr;
    EXPECT_NE(HxCreateFile(process_, wave, GENERIC_READ, &h), STATUS_SUCCESS);
}

TEST_F(Pnp, SurpriseRemovalWhileTheEngineStreamsThenRemovalOnceItCloses) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Powered down and up first.
    ASSERT_EQ(HxMachineSleep(), STATUS_SUCCESS);
    EXPECT_EQ(HxDevicePowerState(device_), PowerDeviceD3);
    ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
    EXPECT_EQ(HxDevicePowerState(device_), PowerDeviceD0);
    // Declared before the engine, which takes its address: locals are destroyed in reverse order,
    // so the source outlives its user.
    HxSineSource sine(1000.0, 0.5, 48000, 2);
    CHxAudioEngine engine(process_, &sine, nullptr);
    HxAudioEngineConfig config;
    config.FilterLink = Link(KSCATEGORY_RENDER, u"Wave");
    ASSERT_EQ(engine.Open(config), STATUS_SUCCESS);
    ASSERT_EQ(engine.Start(), STATUS_SUCCESS);
    engine.RunFor(50);
    ASSERT_FALSE(engine.DeviceGone());
    // The baseline for the check after the removal. It must be above zero, or an unchanged size
    // later would prove nothing.
    const size_t before = testdriver::State().Rendered.size();
    EXPECT_GT(before, 0u);

    ASSERT_EQ(HxRemoveDevice(device_, HxRemoval::Surprise), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::SurpriseRemoved);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_AUDIO).empty());
    // The running pin went to STOP; its requests came back with an error.
    EXPECT_EQ(testdriver::State().States.back(), KSSTATE_STOP);
    // The engine gets time to run after the removal so that it can meet the failed requests; only
    // then are DeviceGone and LastError checked.
    engine.RunFor(30);
    EXPECT_TRUE(engine.DeviceGone());
    EXPECT_EQ(engine.LastError(), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(testdriver::State().Rendered.size(), before);
    // New requests are refused.
    EXPECT_NE(SetState(engine.PinHandle(), KSSTATE_RUN), STATUS_SUCCESS);

    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::SurpriseRemoved);
    // The engine's open handles hold the device in SurpriseRemoved; closing them is what lets the
    // removal finish, so the state is checked on both sides of this call.
    engine.Close();
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::Removed);
    EXPECT_EQ(testdriver::State().Streams, 0u);
}

TEST_F(Pnp, AnOrderlyRemovalWithoutSurpriseRemoval) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    testdriver::State().UnregisterOnSurpriseRemoval = false;
    ASSERT_EQ(HxRemoveDevice(device_, HxRemoval::Orderly), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::Removed);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_AUDIO).empty());
    // A null result shows that the driver itself is no longer loaded, beyond its device being
    // removed.
    EXPECT_EQ(HxLoadedDriver(u"HXPCTEST"), nullptr);
}

TEST_F(Pnp, ASurpriseRemovalThatLeavesTheSubdevicesToPortCls) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Must be cleared before HxRemoveDevice. The driver then leaves its subdevices registered, and
    // the pin must still be stopped and refuse new requests.
    testdriver::State().UnregisterOnSurpriseRemoval = false;
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    ASSERT_EQ(SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(HxRemoveDevice(device_, HxRemoval::Surprise), STATUS_SUCCESS);
    EXPECT_EQ(testdriver::State().States.back(), KSSTATE_STOP);
    EXPECT_NE(SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process_, pin), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process_, wave), STATUS_SUCCESS);
    // Removed is reached only after both handles are closed, the pin before the filter it was
    // created on.
    EXPECT_EQ(HxGetDeviceState(device_), HxDeviceState::Removed);
}

}  // namespace
