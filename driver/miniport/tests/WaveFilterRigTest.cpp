// The wave filters of started headsets as user mode meets them: intersection and pin creation
// through kernel streaming, and the adapter's device events that the miniports register for.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/DeviceExtension.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"
#include "platform/contract/EffectSettings.h"

namespace {

using miniport_rig::CRig;
using WaveFilterRig = miniport_rig::MiniportComputer;

// The property handler reads these three parts as one input buffer: the pin request (32 bytes),
// the item header (8) and the data range (88), 128 bytes with no gap between them. Their order is
// part of the request and must stay.
struct SIntersectRequest {
    KSP_PIN Pin;
    KSMULTIPLE_ITEM Items;
    KSDATARANGE_AUDIO Range;
};

// The range admits up to 6 channels and 48000 Hz, so a filter that takes the upper limits answers
// 6 channels rather than 2.
SIntersectRequest StereoRequest(ULONG pin) {
    SIntersectRequest r = {};
    r.Pin.Property.Set = KSPROPSETID_Pin;
    r.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    r.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
    r.Pin.PinId = pin;
    // The size covers the header itself as well as the one range behind it: 8 + 88 = 96 bytes.
    r.Items.Size = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);
    r.Items.Count = 1;
    r.Range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.Range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.Range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.Range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.Range.MaximumChannels = 6;
    r.Range.MinimumBitsPerSample = 8;
    r.Range.MaximumBitsPerSample = 16;
    r.Range.MinimumSampleFrequency = 8000;
    r.Range.MaximumSampleFrequency = 48000;
    return r;
}

TEST_F(WaveFilterRig, IntersectionThroughKernelStreamingAndAPinWithoutItsStreamClass) {
    const ULONG port = rig.Plug("uac1-generic");
    const auto filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* render = win_computer::FindFilter(filters, u"Out00Wave");
    ASSERT_NE(render, nullptr);
    HANDLE h = nullptr;
    ASSERT_EQ(rig.Open(render->Link, &h), STATUS_SUCCESS);
    CHxKsControl ks(rig.Process(), h);
    SIntersectRequest request = StereoRequest(0);
    ULONG returned = 0;
    // With no output buffer the call only asks for the size. The answer is 104: a KSDATAFORMAT of
    // 64 bytes and a WAVEFORMATEXTENSIBLE of 40.
    EXPECT_EQ(ks.KsProperty(&request.Pin.Property, sizeof request, nullptr, 0, &returned),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 104u);
    std::vector<UCHAR> format(104);
    ASSERT_EQ(ks.KsProperty(&request.Pin.Property, sizeof request, format.data(), 104, &returned),
              STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE wave;
    // The wave format starts right behind the 64-byte KSDATAFORMAT.
    memcpy(&wave, format.data() + 64, sizeof wave);
    EXPECT_EQ(wave.Format.nChannels, 6);
    EXPECT_EQ(wave.dwChannelMask, 0x3Fu);
    EXPECT_EQ(wave.Format.nSamplesPerSec, 48000u);
    // The bridge pin offers nothing to intersect with.
    SIntersectRequest bridge = StereoRequest(1);
    // Only success is ruled out here; the particular error code is left open.
    EXPECT_NE(ks.KsProperty(&bridge.Pin.Property, sizeof bridge, format.data(), 104, &returned),
              STATUS_SUCCESS);

    // A pin of the agreed format is an effects render stream.
    std::vector<UCHAR> connect(sizeof(KSPIN_CONNECT) + 104);
    // The zeroed Ids select standard streaming and device I/O within the two standard sets, and a
    // null PinToHandle means the pin is not connected to another one.
    KSPIN_CONNECT c = {};
    c.PinId = 0;
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Medium.Set = KSMEDIUMSETID_Standard;
    memcpy(connect.data(), &c, sizeof c);
    // KsCreatePin expects the data format directly behind the connect structure, so both share one
    // buffer.
    memcpy(connect.data() + sizeof c, format.data(), 104);
    HANDLE pin = nullptr;
    EXPECT_EQ(KsCreatePin(rig.Process(), h, reinterpret_cast<KSPIN_CONNECT*>(connect.data()),
                          GENERIC_READ | GENERIC_WRITE, &pin),
              STATUS_SUCCESS);
    // A failure does not end the test here, so that the filter handle is still closed and the
    // headset unplugged.
    EXPECT_NE(pin, nullptr);
    // Its close stops the render pipe client, whose pipe waits for its transfers: the clock runs.
    if (pin)
        miniport_rig::WhileClockRuns([&] { rig.Close(pin); });
    rig.Close(h);
    rig.Unplug(port);
}

// The context of one registration. It must outlive that registration, since RecordEvent writes to
// it on each delivery.
struct SEventLog {
    std::vector<SDeviceEventRecord> Seen;
    CUsbAudioDevice* Device = nullptr;
    PVOID UnregisterOnCall = nullptr;  // a registration the handler removes when it runs
};

// The record is stored by value because the test changes and reuses a single record between
// deliveries.
void RecordEvent(PVOID context, PVOID record) {
    auto* log = static_cast<SEventLog*>(context);
    log->Seen.push_back(*static_cast<const SDeviceEventRecord*>(record));
    // Unregistering from inside the handler checks that a delivery survives losing the
    // registration it is calling. The field is then cleared, so a later run would not remove it
    // twice.
    if (log->UnregisterOnCall) {
        log->Device->UnregisterDeviceEvent(log->UnregisterOnCall);
        log->UnregisterOnCall = nullptr;
    }
}

TEST_F(WaveFilterRig, DeviceEventsReachEveryRegisteredHandlerUntilItUnregisters) {
    const ULONG port = rig.Plug("uac1-generic");
    SDeviceExtension* e = GetDeviceExtension(CRig::Fdo(port));
    ASSERT_TRUE(e && e->pAdapter);
    // The static_casts check nothing at run time; they rely on the adapter being a
    // CUsbAudioDevice.
    auto* device = static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    ASSERT_NE(device->GetDeviceMutex(), nullptr);
    SEventLog first, second;
    first.Device = second.Device = device;
    PVOID a = nullptr, b = nullptr;
    ASSERT_EQ(device->RegisterDeviceEvent(RecordEvent, &first, &a), STATUS_SUCCESS);
    ASSERT_EQ(device->RegisterDeviceEvent(RecordEvent, &second, &b), STATUS_SUCCESS);
    // A non-null start value shows that a refused registration clears the caller's handle.
    PVOID refused = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(device->RegisterDeviceEvent(nullptr, &first, &refused), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused, nullptr);

    SDeviceEventRecord record = {};
    record.Code = 3;
    record.Subcode = 1;
    record.Value = 0x1122334455667788ull;
    second.UnregisterOnCall = b;  // the second handler removes itself as it runs
    EXPECT_EQ(device->DeliverDeviceEvent(&record), STATUS_SUCCESS);
    // The second delivery finds only the first handler: first ends with two records, second with
    // the one holding the 64-bit value.
    record.Value = 5;
    EXPECT_EQ(device->DeliverDeviceEvent(&record), STATUS_SUCCESS);
    EXPECT_EQ(device->DeliverDeviceEvent(nullptr), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(second.Seen.size(), 1u);
    EXPECT_EQ(second.Seen[0].Value, 0x1122334455667788ull);
    ASSERT_EQ(first.Seen.size(), 2u);
    EXPECT_EQ(first.Seen[1].Value, 5u);
    EXPECT_EQ(first.Seen[1].Code, 3u);
    // Both registrations must be gone before the logs, which are locals, go out of scope.
    EXPECT_EQ(device->UnregisterDeviceEvent(a), STATUS_SUCCESS);
    EXPECT_EQ(device->UnregisterDeviceEvent(b), STATUS_INVALID_PARAMETER);  // already gone
    EXPECT_EQ(device->DeliverDeviceEvent(&record), STATUS_SUCCESS);
    EXPECT_EQ(first.Seen.size(), 2u);
    rig.Unplug(port);
}

// The event record {3, 2, ..., 1} the device sends tells a capture filter with voice processing to
// switch its beam forming off: seen from user mode, on a headset whose microphone has it.
TEST_F(WaveFilterRig, TheDeviceEventSwitchesTheCaptureFiltersBeamFormingOff) {
    const ULONG port = rig.Plug("headphone-v1");
    SDeviceExtension* e = GetDeviceExtension(CRig::Fdo(port));
    ASSERT_TRUE(e && e->pAdapter);
    auto* device = static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    const std::vector<win_computer::SWaveFilter> filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* capture =
        win_computer::FirstFilterOf(filters, KSCATEGORY_CAPTURE);
    ASSERT_NE(capture, nullptr);
    HANDLE h = nullptr;
    ASSERT_EQ(rig.Open(capture->Link, &h), STATUS_SUCCESS);
    // The value parameter serves as the property's buffer both ways: a set sends it, a get
    // overwrites it, and the lambda returns what it then holds.
    auto beamForming = [&](ULONG verb, ULONG value) {
        KSPROPERTY p = {};
        p.Set = KSPROPSETID_EffectSettings;
        p.Id = kEffectIdBeamForming;
        p.Flags = verb;
        ULONG returned = 0;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        miniport_rig::WhileClockRuns([&] {
            status = CHxKsControl(rig.Process(), h)
                         .KsProperty(&p, sizeof p, &value, sizeof value, &returned);
        });
        EXPECT_EQ(status, STATUS_SUCCESS);
        return value;
    };
    beamForming(KSPROPERTY_TYPE_SET, 1);
    // The 7 is neither on nor off, so a get that left the buffer untouched would be noticed.
    EXPECT_EQ(beamForming(KSPROPERTY_TYPE_GET, 7), 1u);
    SDeviceEventRecord record = {};
    record.Code = 3;
    record.Subcode = 2;
    record.Value = 1;
    // Starting from a failure code means that a delivery that never ran cannot pass.
    NTSTATUS delivered = STATUS_UNSUCCESSFUL;
    miniport_rig::WhileClockRuns([&] { delivered = device->DeliverDeviceEvent(&record); });
    EXPECT_EQ(delivered, STATUS_SUCCESS);
    EXPECT_EQ(beamForming(KSPROPERTY_TYPE_GET, 7), 0u);
    rig.Close(h);
    rig.Unplug(port);
}

}  // namespace
