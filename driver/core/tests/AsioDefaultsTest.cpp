// The ASIO settings a device starts with, over an in-memory registry.
#include <gtest/gtest.h>

#include <portcls.h>

#include "driver/core/AsioDefaults.h"
#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/kernel/RegistryAccess.h"

namespace {

// Checks how ReadAsioDefaults combines built-in defaults, stored registry values and the partner
// table into the settings of a device. The fixture gives a bare device object a node with hardware
// id and key paths, so registry access by device works without a driver stack. Store and Stored
// write and read single values, and Read runs the function under test. Because the registry is
// shared by the reads within a test, a value one read stores affects the next.
class AsioDefaults : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        node_.HardwareId = u"USB\\VID_2F70&PID_0104";
        node_.DriverKeyPath =
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
            u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0004";
        node_.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\Z\\1";
        // The device keeps a plain pointer to node_, so both live in the fixture and last equally
        // long.
        device_.HxNode = &node_;
    }
    void Store(const char16_t* name, ULONG value) {
        ASSERT_EQ(RegistryValueAccess(&device_, RegistryWrite, nullptr, name, REG_BINARY, &value,
                                      sizeof value),
                  STATUS_SUCCESS);
    }
    NTSTATUS Stored(const char16_t* name, ULONG* value) {
        return RegistryValueAccess(&device_, RegistryRead, nullptr, name, REG_BINARY, value,
                                   sizeof *value);
    }
    SAsioDefaults Read(USHORT pid, bool asio = true) {
        // Zeroed first, so a field the function leaves alone shows up as 0 in the checks.
        SAsioDefaults d{};
        ReadAsioDefaults(&device_, 0x2F70, pid, asio, &d);
        return d;
    }

    HxDeviceNode node_;
    DEVICE_OBJECT device_{};
};

TEST_F(AsioDefaults, DefaultsAndStoredValues) {
    SAsioDefaults d = Read(0x0101);
    EXPECT_EQ(d.CurrentSampleType, 16u);
    EXPECT_EQ(d.PendingSampleType, 16u);
    EXPECT_EQ(d.LatencyIndex, 4u);
    EXPECT_EQ(d.SampleRate, 48000u);
    ULONG v = 0;
    EXPECT_EQ(Stored(u"ASIOMLDataBitDepth", &v), STATUS_OBJECT_NAME_NOT_FOUND)
        << "a device outside the partner table stores nothing";

    Store(u"ASIOMLDataBitDepth", 18);
    Store(u"ASIOMLDataLatency", 8);
    Store(u"ASIOMLSampleRate", 96000);
    d = Read(0x0101);
    EXPECT_EQ(d.CurrentSampleType, 18u);
    EXPECT_EQ(d.PendingSampleType, 18u);
    EXPECT_EQ(d.LatencyIndex, 8u);
    EXPECT_EQ(d.SampleRate, 96000u);
}

TEST_F(AsioDefaults, StoredValuesOutsideTheTablesAreIgnored) {
    // 19 and 23 lie between types accepted in the other tests, 18 and 24, so a mere range check
    // would fail here.
    for (ULONG type : {0u, 15u, 19u, 23u, 28u, 0xFFFFFFFFu}) {
        Store(u"ASIOMLDataBitDepth", type);
        EXPECT_EQ(Read(0x0101).CurrentSampleType, 16u) << type;
    }
    // Index 8 is accepted in the test above, which makes 9 the first one refused.
    for (ULONG latency : {9u, 0xFFFFFFFFu}) {
        Store(u"ASIOMLDataLatency", latency);
        EXPECT_EQ(Read(0x0101).LatencyIndex, 4u) << latency;
    }
}

TEST_F(AsioDefaults, PartnerDevicesGetTheirSampleTypeStored) {
    for (const SPartnerDeviceRow& row : g_PartnerDevices) {
        // Each row starts with a new registry, as the type stored for the row before would
        // otherwise win over the table.
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // This read without ASIO comes first: had it stored its 16, the next read would return 16
        // instead of the row's type.
        SAsioDefaults d = Read(row.ProductId, false);
        EXPECT_EQ(d.CurrentSampleType, 16u) << "no ASIO stream, no partner type";
        d = Read(row.ProductId);
        EXPECT_EQ(d.CurrentSampleType, row.DefaultSampleType);
        EXPECT_EQ(d.PendingSampleType, row.DefaultSampleType);
        ULONG v = 0;
        ASSERT_EQ(Stored(u"ASIOMLDataBitDepth", &v), STATUS_SUCCESS);
        EXPECT_EQ(v, row.DefaultSampleType);
    }
    // A stored value beats the table.
    ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
    Store(u"ASIOMLDataBitDepth", 24);
    EXPECT_EQ(Read(g_PartnerDevices[0].ProductId).CurrentSampleType, 24u);
    ULONG v = 0;
    // Reading must also leave the stored 24 in place instead of writing the partner's type over
    // it.
    ASSERT_EQ(Stored(u"ASIOMLDataBitDepth", &v), STATUS_SUCCESS);
    EXPECT_EQ(v, 24u);
}

}  // namespace
