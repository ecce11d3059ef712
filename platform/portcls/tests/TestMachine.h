// A simulated computer with the PortCls test driver serving one root-enumerated device, a user
// process, and helpers for its filters.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hxportcls.h>

#include "platform/portcls/tests/TestDriver.h"

// Gives each test a simulated machine of its own: SetUp opens the registry, makes the clock
// manual, clears the driver's record and registers the driver. A test then calls Plug to enumerate
// the device, Open to reach a filter by its subdevice name, CreatePin to make a stream on that
// filter and SetState to run it. Handles are opened on behalf of process_, and TearDown resets the
// machine before it closes the registry.
class TestMachine : public testing::Test {
protected:
    // ASSERT_EQ leaves this function at the first failure; the test body is then skipped, but
    // TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        HxClockSetManual(true);
        testdriver::Reset();
        ASSERT_EQ(HxRegisterDriver(u"HXPCTEST", {u"ROOT\\HXPCTEST"}, testdriver::DriverEntry),
                  STATUS_SUCCESS);
        process_ = HxCreateProcess(false);
    }
    void TearDown() override {
        HxMachineReset();
        HxPcSetVersion(kVersionWinServer2003_UAAQFE);
        HxRegistryClose();
    }

    // The hardware ID has to be the one SetUp registered the driver for.
    NTSTATUS Plug() {
        HxRootDevice d;
        d.HardwareIds = {u"ROOT\\HXPCTEST"};
        return HxRootEnumerateDevice(d, &device_);
    }

    // The active interface of a category whose reference string is the subdevice's name.
    static std::u16string Link(const GUID& category, const std::u16string& name) {
        for (const std::u16string& link : HxActiveDeviceInterfaces(category)) {
            // For the name Wave the last five characters must be \Wave. The strict size test
            // leaves room for the backslash.
            if (link.size() > name.size() && link.compare(link.size() - name.size() - 1,
                                                          std::u16string::npos, u"\\" + name) == 0)
                return link;
        }
        return {};
    }

    // EXPECT_EQ records a failed open without ending the test.
    HANDLE Open(const std::u16string& name) {
        HANDLE h = nullptr;
        EXPECT_EQ(
            HxCreateFile(process_, Link(KSCATEGORY_AUDIO, name), GENERIC_READ | GENERIC_WRITE, &h),
            STATUS_SUCCESS);
        return h;
    }

    // A render or capture pin of the wave filter in 48 kHz 16-bit stereo.
    NTSTATUS CreatePin(HANDLE filter, ULONG pinId, HANDLE* pin) {
        // KsCreatePin expects the data format directly behind the connect structure, hence one
        // struct.
        struct {
            KSPIN_CONNECT Connect;
            KSDATAFORMAT_WAVEFORMATEX Format;
        } request{};
        request.Connect.PinId = pinId;
        request.Connect.Interface.Set = KSINTERFACESETID_Standard;
        request.Connect.Medium.Set = KSMEDIUMSETID_Standard;
        KSDATAFORMAT& f = request.Format.DataFormat;
        f.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
        f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        f.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        WAVEFORMATEX& w = request.Format.WaveFormatEx;
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = 2;
        w.nSamplesPerSec = 48000;
        w.wBitsPerSample = 16;
        w.nBlockAlign = 4;
        // 48000 frames of 4 bytes each.
        w.nAvgBytesPerSec = 192000;
        return KsCreatePin(process_, filter, &request.Connect, GENERIC_READ | GENERIC_WRITE, pin);
    }

    NTSTATUS SetState(HANDLE pin, KSSTATE state) {
        KSPROPERTY p{};
        p.Set = KSPROPSETID_Connection;
        p.Id = KSPROPERTY_CONNECTION_STATE;
        p.Flags = KSPROPERTY_TYPE_SET;
        ULONG value = state, returned = 0;
        return CHxKsControl(process_, pin)
            .KsProperty(&p, sizeof(p), &value, sizeof(value), &returned);
    }

    HXPROCESS process_ = nullptr;
    HxDeviceId device_ = 0;
};
