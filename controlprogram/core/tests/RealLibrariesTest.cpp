// The driver link over the real configuration library on a scripted driver: the library's
// lists become the link's devices, and the link's property calls become the driver's requests.
#include <cstring>

#include <gtest/gtest.h>

#include <hxcoreaudio.h>
#include <objbase.h>
#include <wdk/hxmachine.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"
#include "platform/vendor/host/VendorHost.h"
#include "platform/vendor/tests/ScriptedDriver.h"

namespace {

namespace sd = scripteddriver;

// Builds the stack from the bottom up: the driver is registered and its answers scripted before
// the device is enumerated, and the libraries are installed last, so a test body starts with a
// device already in place.
class RealLibrariesTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        sd::Reset();
        ASSERT_EQ(HxRegisterDriver(u"HXVENDTEST", {sd::kHardwareId}, sd::DriverEntry),
                  STATUS_SUCCESS);
        // The test reads these eight words back as the text "3,0,0,0,5,0,2,0", so a change here
        // must be repeated in that expected string.
        const ULONG features[8] = {3, 0, 0, 0, 5, 0, 2, 0};
        sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, 1, sd::kFilterNode, ULONG(-1),
                     sd::Bytes(features));
        // Levels count in 1/65536 dB: the range runs from -96 dB to 0 in steps of 1 dB, and the
        // volume expected in the test is derived from it.
        sd::SetVolumeRange(sd::kSpeakerVolume, -96 * 65536, 0, 65536);
        HxRootDevice d;
        d.HardwareIds = {sd::kHardwareId};
        HxDeviceId id = 0;
        ASSERT_EQ(HxRootEnumerateDevice(d, &id), STATUS_SUCCESS);
        HxAudioEndpointsSettle();
        ASSERT_TRUE(HxInstallVendorLibraries("Program Files/Vistaro"));
    }
    void TearDown() override {
        HxMachineReset();
        CoreTest::TearDown();
    }
    // Searches from the newest request back, so earlier sets of the same property do not matter.
    // The verb must equal KSPROPERTY_TYPE_SET exactly, which passes over reads. Without a match
    // the result is a default request, so callers check the value's size before they index it.
    static sd::Request LastSet(const GUID& set, ULONG id) {
        auto all = sd::Requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (IsEqualGUID(it->set, set) && it->id == id && it->verb == KSPROPERTY_TYPE_SET)
                return *it;
        return {};
    }
};

TEST_F(RealLibrariesTest, TheLinksCallsReachTheDriver) {
    RunAsProgram([&] {
        CVistaroApp app;
        app.InitFolders();
        app.CreateSettings();
        auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
        EXPECT_EQ(link->IsReady(), 1);
        link->RefreshDeviceList();
        EXPECT_EQ(link->GetDeviceCount(), 3);
        EXPECT_EQ(link->HasAsio(), 2);  // bit 1 of the third feature word

        int on = 1;
        EXPECT_EQ(link->SetPropertyOnKind(1, u"Enable_EQ_GFX", &on, 1, 4, nullptr, 0, 0), 0);
        const sd::Request eq = LastSet(sd::KSPROPSETID_EffectSettings, 5);
        // Two four-byte values: byte 4 is the low byte of the second, where the 1 from `on`
        // arrives.
        ASSERT_EQ(eq.value.size(), 8u);
        EXPECT_EQ(eq.value[0], 10);
        EXPECT_EQ(eq.value[4], 1);

        float half = 0.5f;
        int master = -1;
        EXPECT_EQ(link->SetPropertyOnKind(1, u"VolumeScalarControl", &half, 2, 4, &master, 0, 4),
                  0);
        const sd::Request volume = LastSet(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL);
        LONG level = 0;
        ASSERT_EQ(volume.value.size(), 4u);
        std::memcpy(&level, volume.value.data(), 4);
        // Half of the scripted range: 0.5 lies midway between -96 dB and 0, hence -48 * 65536.
        EXPECT_EQ(level, -48 * 65536);

        float got = 0;
        // Reading takes the address of a pointer to the buffer, and likewise for the argument,
        // where setting takes the buffers themselves.
        void* out = &got;
        void* args = &master;
        EXPECT_EQ(link->GetPropertyOnKind(1, u"VolumeScalarControl", &out, 2, 4, &args, 0, 4, 0, 0),
                  0);
        EXPECT_FLOAT_EQ(got, 0.5f);
        char16_t text[512] = {};
        // `out` still points at the float and must be moved to the text buffer before this call.
        out = text;
        EXPECT_EQ(link->GetPropertyOnKind(1, u"GetSupportFeature", &out, 3, sizeof(text), nullptr,
                                          0, 0, 0, 0),
                  0);
        EXPECT_EQ(std::u16string(text), u"3,0,0,0,5,0,2,0");
        ReleaseDriverInstance(link);
    });
}

}  // namespace
