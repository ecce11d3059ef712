// An installed driver: its image file in the sandbox's driver folder, mapped when its first
// device appears and entered through its exported DriverEntry; a missing or broken image fails
// the device's start with its status, and a driver loaded again runs the same image.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>
#include <wdm.h>

#include "platform/wdk/tests/SandboxFolder.h"

namespace {

// Installs a driver service whose image path lies in a sandbox folder, adds a device to make the
// driver load, and checks the outcome through the device state, the loaded driver and the
// service's registry values. The fixture sets the sandbox root and installs the service; each test
// then decides what file, if any, stands at the image path before HxRootEnumerateDevice needs it.
// ServiceValue reads back what the install and the driver left in the registry. TearDown resets
// the machine before it clears the sandbox root.
constexpr char16_t kService[] = u"HxImageTest";
constexpr char16_t kImage[] = u"\\SystemRoot\\System32\\drivers\\HxImage.sys";
constexpr char16_t kServiceKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\HxImageTest";

// One value of the service key, as its bytes; empty when missing.
std::string ServiceValue(const char16_t* valueName, ULONG* type) {
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, kServiceKey);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    // Nothing was opened on this path, so there is no handle to close, and type keeps the caller's
    // value.
    if (ZwOpenKey(&key, KEY_READ, &oa) != STATUS_SUCCESS)
        return {};
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    // Aligned because it is read as a structure of ULONGs. The header takes 12 bytes, which leaves
    // 500 for data; a longer value fails with STATUS_BUFFER_OVERFLOW and comes back as empty.
    alignas(8) UCHAR buffer[512];
    ULONG length = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    // Closed before the status is looked at, so the failing path does not leak the handle.
    ZwClose(key);
    if (status != STATUS_SUCCESS)
        return {};
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    *type = info->Type;
    // Built from pointer and length, since UTF-16 text and numbers contain zero bytes that would
    // end a plain C string early.
    return std::string(reinterpret_cast<const char*>(info->Data), info->DataLength);
}

class DriverImage : public testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        HxSetSandboxRoot(root_.Path());
        // The folder must exist first, because copy_file does not create missing parents.
        std::filesystem::create_directories(root_ / "Windows/System32/drivers");
        device_.HardwareIds = {u"ROOT\\HXIMAGETEST"};
        ASSERT_EQ(HxInstallDriver(kService, device_.HardwareIds, kImage), STATUS_SUCCESS);
    }
    void TearDown() override {
        HxMachineReset();
        HxSetSandboxRoot({});
    }
    // The host's name for the file that kImage names inside the sandbox.
    std::string ImageHostPath() const { return root_ / "Windows/System32/drivers/HxImage.sys"; }

    SandboxFolder root_;
    HxRootDevice device_;
};

TEST_F(DriverImage, IsMappedFromTheDriverFolderAndEnteredAtItsFirstDeviceAndAgainAfterAnUnload) {
    std::filesystem::copy_file(HX_WDK_TEST_IMAGE, ImageHostPath());
    EXPECT_EQ(HxDriverImageFile(kService), "");  // installed, not loaded
    // The fixture has installed this service already, so a second install under the same name is
    // refused.
    EXPECT_EQ(HxInstallDriver(kService, device_.HardwareIds, kImage),
              STATUS_OBJECT_NAME_COLLISION);

    HxDeviceId id = 0;
    ASSERT_EQ(HxRootEnumerateDevice(device_, &id), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Started);
    EXPECT_NE(HxLoadedDriver(kService), nullptr);
    // Both sides are made canonical so that two spellings of one path compare equal.
    EXPECT_EQ(std::filesystem::canonical(HxDriverImageFile(kService)),
              std::filesystem::canonical(ImageHostPath()));
    ULONG type = 0;
    const std::string imagePath = ServiceValue(u"ImagePath", &type);
    EXPECT_EQ(type, ULONG(REG_EXPAND_SZ));
    // Two bytes make one UTF-16 unit, hence the division. Going through c_str() drops a stored
    // terminator, which would otherwise count as an extra character.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(imagePath.data()),
                             imagePath.size() / 2)
                  .c_str(),
              std::u16string(kImage));
    // A four-byte number with its low byte first, so entries[0] alone shows a small count: 1 after
    // the first load and 2 after the second.
    std::string entries = ServiceValue(u"Entries", &type);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], 1);

    // Its last device gone, the driver unloads; a new device loads it again from the same image.
    ASSERT_EQ(HxRemoveDevice(id, HxRemoval::Orderly), STATUS_SUCCESS);
    EXPECT_EQ(HxLoadedDriver(kService), nullptr);
    device_.InstanceId = u"0001";
    ASSERT_EQ(HxRootEnumerateDevice(device_, &id), STATUS_SUCCESS);
    EXPECT_EQ(HxGetDeviceState(id), HxDeviceState::Started);
    entries = ServiceValue(u"Entries", &type);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], 2);
}

TEST_F(DriverImage, ThatIsMissingOrNoModuleFailsTheStartWithItsStatus) {
    const struct {
        const char* content;  // null: no file at all
        NTSTATUS status;
    } cases[] = {
        {nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
        {"MZ not a module", STATUS_INVALID_IMAGE_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "no file");
        // Clears what an earlier case left; removing a file that is not there is no error.
        std::filesystem::remove(ImageHostPath());
        if (c.content)
            root_.Write("Windows/System32/drivers/HxImage.sys", c.content);
        HxDeviceId id = 0;
        EXPECT_EQ(HxRootEnumerateDevice(device_, &id), c.status);
        EXPECT_EQ(HxLoadedDriver(kService), nullptr);
        EXPECT_EQ(HxDriverImageFile(kService), "");
        // A failed start can still leave a device behind; a nonzero id is removed so that the next
        // case starts without it.
        if (id)
            HxRemoveDevice(id, HxRemoval::Orderly);
        // Each added "1" makes the next instance id differ from those already used.
        device_.InstanceId += u"1";
    }
}

}  // namespace
