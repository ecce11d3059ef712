// The family threads and the GPIO family in the simulated computer: a control turned on the
// generic headset reaches its worker thread, which refreshes the control and tells a registered
// callback; the GPIO headset starts over its rewritten configuration with the registers the
// device records; the headset switch held for 1.5 s moves the receiver to silence and back.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/GpioDescriptorRewrite.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UacInterfaces.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/uac/processing/GpioUnits.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/controls/UacSettings.h"
#include "driver/uac/model/UacUnit.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// Every test gets a freshly started computer and plugs its own headsets, and most then reach the
// driver's objects through the port number. The control walks are installed before the first plug,
// since a family builds its units and controls while it starts.
class FamilyComputer : public testing::Test {
protected:
    void SetUp() override {
        // A failure here ends SetUp and skips the test body, but TearDown still runs, so the rig's
        // Stop also follows a start that failed.
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0101", u"USB\\VID_2F70&PID_0301",
                                 u"USB\\VID_2F70&PID_0302", u"USB\\VID_2F70&PID_070E",
                                 u"USB\\VID_2F70&PID_0601", u"USB\\VID_2F70&PID_0201",
                                 u"USB\\VID_2F70&PID_070C", u"USB\\VID_2F70&PID_070D"}),
                  STATUS_SUCCESS);
        InstallUac10ControlWalks();
    }
    void TearDown() override { UacRig::Stop(); }
    static CUsbAudioDevice* Device(ULONG port) { return UacRig::DeviceOnPort(port); }
    static CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // Lets the family's threads run until the condition holds (bounded), the clock moving on
    // by StepMs between looks when asked.
    template <typename Condition>
    static bool Eventually(Condition condition, LONGLONG StepMs = 0) {
        // 20000 looks with 200 microseconds of sleep between them give the threads at least 4
        // seconds of real time before the wait is given up.
        for (int i = 0; i < 20000; ++i) {
            if (condition())
                return true;
            // The clock counts in units of 100 ns, so a step of 50 ms advances it by 500000.
            if (StepMs)
                HxClockAdvance(StepMs * 10000);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // One more look, because the condition may have come true during the last sleep.
        return condition();
    }
};

// --- The generic worker thread -----------------------------------------------------------------
std::atomic<ULONG> g_Notified{0};
// Atomic, like the counter, because the callback can run on the family's worker thread while the
// test thread polls.
std::atomic<ULONG> g_NotifiedId{0};

void RecordNotification(PVOID, PVOID Argument1, PVOID) {
    ULONG id = 0;
    // Other notifications sent through the same callback object are not counted.
    if (IsUnitChangeNotification(static_cast<const StreamNotification*>(Argument1), &id)) {
        // The ID is stored before the counter goes up, so a test that has seen the counter rise
        // reads the ID that belongs to it.
        g_NotifiedId = id;
        ++g_Notified;
    }
}

// The whole path is run: the model changes a control and raises its interrupt, the worker thread
// reads the status word, refreshes the control and notifies the callback object, and
// RecordNotification counts it. The test only waits on the counter, as all of that happens on
// another thread.
TEST_F(FamilyComputer, AControlTurnedOnTheHeadsetIsRefreshedAndToldToACallback) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    ASSERT_NE(family->GetWorkerThread(), nullptr);
    EXPECT_EQ(KeQueryPriorityThread(family->GetWorkerThread()), 24);
    // The callback object belongs to the family, so it can be registered on only after the plug
    // has built the family.
    PVOID registration =
        ExRegisterCallback(family->CAudioHal::GetCallbackObject(), RecordNotification, nullptr);
    ASSERT_NE(registration, nullptr);
    // The counters are global and keep what earlier tests left in them, so they start over here.
    g_Notified = 0;
    // The feature unit's volume knob on the device.
    HxUsb::SControlKey volume{};
    for (const auto& [key, control] : model->controls) {
        // Selector 0x02 is the volume control. Channel 0 is the master channel and is passed over,
        // as are endpoint controls, so the first volume of a single channel is taken.
        if (!key.endpoint && key.selector == 0x02 && key.channel != 0) {
            volume = key;
            break;
        }
    }
    // An ID still at 0 means that the loop found no such control and the rest would turn nothing.
    ASSERT_NE(volume.id, 0);
    model->TurnControl(volume, model->controls[volume].min);
    EXPECT_TRUE(Eventually([] { return g_Notified.load() > 0; }));
    EXPECT_NE(g_NotifiedId.load(), 0u);
    // A word from a streaming interface is ignored and the read goes on.
    const ULONG before = g_Notified;
    // In the status word's first byte, 0x80 marks a pending interrupt and the low digit names the
    // source: 0 is the AudioControl interface, 1 a streaming interface. It is queued ahead of the
    // real change, so the thread has to get past it to see the next one.
    model->QueueInterrupt(model->interruptEndpoint, {0x81, volume.id});
    model->TurnControl(volume, model->controls[volume].max);
    EXPECT_TRUE(Eventually([&] { return g_Notified.load() > before; }));
    // Done while the family, which supplied the callback object, is still plugged in.
    ExUnregisterCallback(registration);
    HxUsbUnplug(port);
}

// The thread's first pass reads every control back and stores it before the plug is over, so
// that no request of the user's runs alongside it.
TEST_F(FamilyComputer, TheStartUpReadBackIsOverWhenThePlugReturns) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    HxUsb::SControlKey key{};
    // The volume is looked up in the model before the plug; its unit ID is then used to find the
    // same unit on the driver's side.
    for (const auto& [k, control] : model->controls) {
        if (!k.endpoint && k.selector == 0x02 && k.channel != 0) {
            key = k;
            break;
        }
    }
    ASSERT_NE(key.id, 0);
    const ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    PUACENTITY entity = nullptr;
    // Driver and device use the same unit IDs, so the ID from the model's key finds the unit here.
    ASSERT_EQ(family->FindUnit(key.id, &entity), STATUS_SUCCESS);
    auto* unit = static_cast<CUacUnit*>(entity);
    ASSERT_NE(unit->GetControls(), nullptr);
    CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
    PVOID data = nullptr;
    LONG id = -1;
    // GetNext moves `position` on and hands out the entry. The loop ends at the first volume
    // control or at the end of the list, in which case `id` keeps its -1 and the check below stops
    // the test.
    while (id < 0 && unit->GetControls()->GetNext(&position, &data)) {
        // The list holds untyped pointers, so the way back leads through IUacEntity*, the type
        // used for its entries throughout these tests.
        auto* control = static_cast<IUacEntity*>(data);
        if (control->GetKind() == kEntityKindVolume)
            id = control->GetId();
    }
    ASSERT_GE(id, 0);
    // Nothing was stored before: the value is the pass's.
    LONG stored = 0x7FFFFFFF;
    // There is no waiting here on purpose: if the first pass were still running when the plug
    // returned, the value could be missing and the read would fail.
    EXPECT_EQ(AccessChannelValue(family->GetDeviceObject(), RegistryRead, id, 0, 0, &stored,
                                 sizeof stored),
              STATUS_SUCCESS);
    // The start value 0x7FFFFFFF is a marker; its being gone shows that the read really filled the
    // variable.
    EXPECT_NE(stored, 0x7FFFFFFF);
    HxUsbUnplug(port);
}

// The worker thread's life is followed through power states and removal: it is there after the
// plug, gone in D3, back in D0. The second half covers a headset for which no thread is ever made,
// where the same calls have to do nothing.
TEST_F(FamilyComputer, PowerChangesStopAndRestartTheThreadAndNoEndpointMeansNoThread) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    ULONG port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    ASSERT_NE(family->GetWorkerThread(), nullptr);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD3;
    family->PowerChangeState(state);
    // Looked at right after the call, without polling, so PowerChangeState must not return before
    // the thread is stopped.
    EXPECT_EQ(family->GetWorkerThread(), nullptr);
    EXPECT_EQ(HxUsbPendingTransfers(port), 0u);  // the status read was aborted
    state.DeviceState = PowerDeviceD0;
    family->PowerChangeState(state);
    // D0 makes a thread again, and its priority has to be set again with it.
    ASSERT_NE(family->GetWorkerThread(), nullptr);
    EXPECT_EQ(KeQueryPriorityThread(family->GetWorkerThread()), 24);
    // Pulled while the thread reads: its transfer fails, it ends by itself, and the removal's
    // Stop does not wait for ever.
    HxUsbUnplug(port);

    // A headset whose AudioControl interface has no endpoint; its units are not the point here,
    // so it starts without the control walk.
    CUsbAudioFunction::SetWalks(FamilyGeneric, nullptr, nullptr);
    port = HxUsbPlug(HxUsb::MakeHeadset("spdif-out"));
    family = Family(port);
    ASSERT_NE(family, nullptr);
    // The thread's work is to read the interrupt endpoint; without one there is nothing to read
    // and none is started.
    EXPECT_EQ(family->GetWorkerThread(), nullptr);
    state.DeviceState = PowerDeviceD3;
    // Going to D3 also has to work when there is no thread to stop.
    family->PowerChangeState(state);
    EXPECT_EQ(family->GetWorkerThread(), nullptr);
    HxUsbUnplug(port);
}

// --- The Audio Class 2.0 thread ------------------------------------------------------------------
// A unit of the list that records the changes it is told of.
class CRecordingUnit final : public CUacUnit {
public:
    // The kind is chosen by the test, so one class can stand in the unit list as a feature unit
    // (6) or as a terminal (2).
    CRecordingUnit(LONG id, LONG kind) : CUacUnit(id) {
        SetId(id);
        SetKind(kind);
    }
    // Returns 40 plus the unit's own ID as the changed control, so unit 10 reports 50 and the test
    // can tell that the ID in the notification came from here. The plain counters are enough
    // because the test calls HandleInterruptMessage on its own thread.
    NTSTATUS OnUnitChange(ULONG Selector, ULONG Channel, PULONG ControlId) override {
        LastSelector = Selector;
        LastChannel = Channel;
        ++Changes;
        *ControlId = 40 + GetId();
        return STATUS_SUCCESS;
    }
    ULONG LastSelector = 0, LastChannel = 0, Changes = 0;
};

// Messages are handed straight to HandleInterruptMessage instead of going through the device, so
// each result can be checked as soon as the call returns. Two counts tell the outcomes apart: the
// unit's own Changes, and the notifications that reached the callback.
TEST_F(FamilyComputer, AudioClass20MessagesAreFilteredByInfoAttributeAndInterface) {
    const ULONG port = HxUsbPlug(HxUsb::MakeHeadset("uac2-headset"));
    auto* family = dynamic_cast<CUsbAudio20Function*>(Family(port));
    ASSERT_NE(family, nullptr);
    ASSERT_NE(family->GetWorkerThread(), nullptr);
    // This thread runs at 16, where the generic family's runs at 24.
    EXPECT_EQ(KeQueryPriorityThread(family->GetWorkerThread()), 16);
    auto* feature = new (NonPagedPool, HX_TAG("test")) CRecordingUnit(10, 6);
    // This reference is the test's own. It keeps the unit's counters readable whatever the family
    // does with the unit, and is given back by Release at the end.
    feature->AddRef();
    ASSERT_EQ(family->AddUnit(feature), STATUS_SUCCESS);
    PVOID registration =
        ExRegisterCallback(family->CAudioHal::GetCallbackObject(), RecordNotification, nullptr);
    g_Notified = 0;
    const UCHAR ac = family->GetControlInterfaceNumber();
    struct Case {
        const char* what;
        // The six bytes are info, attribute, channel, selector, interface and entity ID. {0x00,
        // 0x01, 2, 0x02, ac, 10} is therefore a CUR change of selector 2, channel 2, on entity 10
        // of the AudioControl interface. Bit 0 of the first byte marks a vendor message, bit 1 one
        // from an endpoint.
        UCHAR message[6];
        bool taken;
    } cases[] = {
        {"a CUR change of the unit", {0x00, 0x01, 2, 0x02, ac, 10}, true},
        {"vendor-specific", {0x01, 0x01, 2, 0x02, ac, 10}, false},
        {"from an endpoint", {0x02, 0x01, 2, 0x02, ac, 10}, false},
        {"a RANGE change", {0x00, 0x02, 2, 0x02, ac, 10}, false},
        {"another interface", {0x00, 0x01, 2, 0x02, UCHAR(ac + 1), 10}, false},
        {"an unknown entity", {0x00, 0x01, 2, 0x02, ac, 11}, false},
    };
    // Each refused row differs from the taken one in a single byte, so a refusal can be traced to
    // that byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both counts are taken before the call and only their growth is compared, because they
        // run on from row to row.
        const ULONG before = feature->Changes;
        const ULONG notified = g_Notified;
        EXPECT_EQ(NT_SUCCESS(family->HandleInterruptMessage(c.message, 6)), c.taken);
        EXPECT_EQ(feature->Changes - before, c.taken ? 1u : 0u);
        EXPECT_EQ(g_Notified - notified, c.taken ? 1u : 0u);
    }
    EXPECT_EQ(feature->LastSelector, 2u);
    EXPECT_EQ(feature->LastChannel, 2u);
    // 40 + 10, the control ID that the recording unit returned.
    EXPECT_EQ(g_NotifiedId.load(), 50u);
    // A terminal is not notified; its connector control re-registers the streams instead.
    auto* terminal = new (NonPagedPool, HX_TAG("test")) CRecordingUnit(12, 2);
    terminal->AddRef();
    ASSERT_EQ(family->AddUnit(terminal), STATUS_SUCCESS);
    const ULONG notified = g_Notified;
    const UCHAR connector[6] = {0x00, 0x01, 0, 0x02, ac, 12};
    // The message is taken and the terminal is told, so Changes goes up by one, but the callback's
    // count must stay where it was.
    EXPECT_EQ(family->HandleInterruptMessage(connector, 6), STATUS_SUCCESS);
    EXPECT_EQ(terminal->Changes, 1u);
    EXPECT_EQ(g_Notified.load(), notified);
    ExUnregisterCallback(registration);
    feature->Release();
    terminal->Release();
    HxUsbUnplug(port);
}

// --- The GPIO family ----------------------------------------------------------------------------
TEST_F(FamilyComputer, TheGpioHeadsetStartsOverItsRewrittenConfigurationWithItsRegisters) {
    // The test plugs the headset once and then goes through its parts in order: rewritten
    // configuration, registers, unit classes, volume curve and jacks, routing, sink mute. Later
    // steps build on what earlier ones left in the registers, so their order matters.
    auto model = HxUsb::MakeHeadset("gpio-headset");
    const ULONG port = HxUsbPlug(model);
    CUsbAudioDevice* device = Device(port);
    ASSERT_NE(device, nullptr);
    auto* gpio = dynamic_cast<CGpioAudioFunction*>(Family(port));
    ASSERT_NE(gpio, nullptr);
    EXPECT_EQ(gpio->GetWords().FeatureWord, 0x3FE08Fu);
    // The three pieces add up to 24 bytes, leaving 485. The length in the header has to follow the
    // rewrite, since it tells where the configuration ends.
    EXPECT_EQ(device->GetConfigurationDescriptor()->wTotalLength, 509 - 13 - 10 - 1);
    EXPECT_GT(gpio->GetUnitCount(), 0u);
    // PowerUp's pulse on register 5, then registers 0 to 4 as cached.
    // Register 2 as output terminal 3 routed its current type, the speakers.
    const USHORT initial[6] = {0x2004, 0x3002, 0xE000, 0x143F, 0x0000, 0x3000};
    // Every register is compared twice, in the device and in the driver's copy. The two must
    // agree, or the driver would go on working from a value the device does not have.
    for (uint8_t i = 0; i < 6; ++i) {
        EXPECT_EQ(model->gpioRegisters[i], initial[i]) << int(i);
        EXPECT_EQ(gpio->GetGpioRegister(i).Value, initial[i]);
    }
    // A masked write changes only the masked bits; an index above 5 fails.
    EXPECT_EQ(gpio->WriteGpioReport(1, 0x0000, 0x0002), STATUS_SUCCESS);
    // Register 1 held 0x3002; value 0 under mask 0x0002 clears that one bit and leaves 0x3000.
    EXPECT_EQ(model->gpioRegisters[1], 0x3000);
    EXPECT_EQ(gpio->WriteGpioReport(6, 0, 0xFFFF), STATUS_UNSUCCESSFUL);
    // Two writers of one register, each its own bits: none is lost.
    EXPECT_EQ(gpio->WriteGpioReport(4, 0, 0xFFFF), STATUS_SUCCESS);
    // Thread `a` sets bits 0, 2, ... 14 and `b` bits 1, 3, ... 15, each write with its single bit
    // as both value and mask. If a write combined its bit with an outdated register value, it
    // would wipe out a bit of the other thread and the end value would fall short of 0xFFFF.
    auto writer = [gpio](int first) {
        for (int bit = first; bit < 16; bit += 2)
            gpio->WriteGpioReport(4, USHORT(1u << bit), USHORT(1u << bit));
    };
    std::thread a(writer, 0), b(writer, 1);
    // Both threads must be finished before the register is read, and before `writer` goes out of
    // scope.
    a.join();
    b.join();
    EXPECT_EQ(gpio->GetGpioRegister(4).Value, 0xFFFF);
    EXPECT_EQ(model->gpioRegisters[4], 0xFFFF);
    // The family's classes: scaled feature units, and the record selector sending codes.
    PUACENTITY unit = nullptr;
    ASSERT_EQ(gpio->FindUnit(8, &unit), STATUS_SUCCESS);
    EXPECT_NE(dynamic_cast<CUacFeatureUnitEx*>(unit), nullptr);
    ASSERT_EQ(gpio->FindUnit(11, &unit), STATUS_SUCCESS);
    EXPECT_NE(dynamic_cast<CBoostScaledFeatureUnit*>(unit), nullptr);
    // The next kind of headset differs here: on "quirk-q12" unit 11 is the forced-mute class, on
    // this one it must not be.
    EXPECT_EQ(dynamic_cast<CForcedMuteFeatureUnit*>(unit), nullptr);
    ASSERT_EQ(gpio->FindUnit(18, &unit), STATUS_SUCCESS);
    auto* selector = dynamic_cast<CGpioRecordSelector*>(unit);
    ASSERT_NE(selector, nullptr);
    // The key is endpoint flag, unit, selector, channel. The extra parentheses are needed because
    // the macro would otherwise split its arguments at the commas inside the braces.
    EXPECT_EQ((model->controls[{false, 18, 0x00, 0}].cur), 1);  // pin 1 is the microphone: 1
    EXPECT_EQ(selector->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, 18, 0x00, 0}].cur), 3);  // S/PDIF
    ULONG pin = 0;
    EXPECT_EQ(selector->GetValue(&pin), STATUS_SUCCESS);
    EXPECT_EQ(pin, 3u);
    model->controls[{false, 18, 0x00, 0}].cur = 4;  // a code no pin has: the stereo mix is gone
    // With code 4 on the device, which belongs to no pin, GetValue still succeeds: it falls back
    // to pin 1 and also sends that pin's code, so device and driver agree again, as the last check
    // shows.
    EXPECT_EQ(selector->GetValue(&pin), STATUS_SUCCESS);
    EXPECT_EQ(pin, 1u);
    EXPECT_EQ((model->controls[{false, 18, 0x00, 0}].cur), 1);
    // The volume curve on unit 13, and output terminal 3 with its three types and jacks.
    ASSERT_EQ(gpio->FindUnit(13, &unit), STATUS_SUCCESS);
    auto* curveUnit = dynamic_cast<CVolumeCurveFeatureUnit*>(unit);
    ASSERT_NE(curveUnit, nullptr);
    ASSERT_EQ(curveUnit->GetControlCount(), 2u);
    PVOID levelData = nullptr;
    ASSERT_TRUE(curveUnit->GetControls()->GetAt(0, &levelData));
    // A dynamic_cast cannot start from void*, so the pointer is first turned back into the
    // IUacEntity* it is listed as.
    auto* gain = dynamic_cast<CGpioSinkLevelControl*>(static_cast<IUacEntity*>(levelData));
    ASSERT_NE(gain, nullptr);
    {
        WAVEFORMATEXTENSIBLE pcm = {};
        // Format tag 1 is PCM. Process gets one buffer per channel; of the eight slots only the
        // two that nChannels names are filled.
        pcm.Format.wFormatTag = 1;
        pcm.Format.nChannels = 2;
        float l[2] = {1, 1}, r[2] = {1, 1};
        float* planar[8] = {l, r};
        // Levels are in 1/65536 dB, so this asks for -6 dB.
        EXPECT_EQ(gain->Set(0, -6 * 65536), STATUS_SUCCESS);
        gain->Process(&pcm, planar, 2);
        EXPECT_EQ(l[0], 1.0f);  // not the S/PDIF group
        // Joining the group comes first, then the level is set again, now as a member of it.
        gain->SetGroup(CGpioSinkLevelControl::kSpdifGroup, nullptr);
        EXPECT_EQ(gain->Set(0, -6 * 65536), STATUS_SUCCESS);
        gain->Process(&pcm, planar, 2);
        // -6 dB is a factor of 10^(-6/20), about 0.501. The samples were still 1.0 because the
        // first pass left them alone.
        EXPECT_NEAR(l[1], 0.501f, 0.01f);
    }
    ASSERT_EQ(gpio->FindUnit(3, &unit), STATUS_SUCCESS);
    auto* terminal = dynamic_cast<CSelectableOutputTerminal*>(unit);
    ASSERT_NE(terminal, nullptr);
    ULONG count = 0;
    EXPECT_EQ(terminal->GetCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    JackRecord jacks[3] = {};
    // 100 bytes do not hold three records. The call has to fail without writing a part of them,
    // which the untouched ChannelMapping shows.
    EXPECT_EQ(terminal->GetJackRecords(100, jacks, 0), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(jacks[0].ChannelMapping, 0u);
    EXPECT_EQ(terminal->GetJackRecords(sizeof jacks, jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[1].ChannelMapping, 0xCu);
    EXPECT_EQ(jacks[1].Color, 0xFF8000u);
    EXPECT_EQ(jacks[2].GeoLocation, 1u);
    // Of the three jacks the first one counts as connected at this point, matching the speakers
    // routed at the start.
    EXPECT_EQ(jacks[0].IsConnected, 1u);
    // With 2 as the last argument, room for one record is enough. It lands in jacks[0] over the
    // old one, which is why IsConnected there now reads 0 where it was 1.
    EXPECT_EQ(terminal->GetJackRecords(sizeof(JackRecord), jacks, 2), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].ConnectionType, 5u);
    EXPECT_EQ(jacks[0].IsConnected, 0u);
    // S/PDIF out: its routing, register 2, then bit 1 of 1, then bit 15 of 0.
    EXPECT_EQ(terminal->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ(model->gpioRegisters[2], 0xE7F8);
    EXPECT_EQ(model->gpioRegisters[1] & 0x2, 0);
    EXPECT_EQ(model->gpioRegisters[0] & 0x8000, 0x8000);
    EXPECT_EQ(terminal->SetValue(4), STATUS_UNSUCCESSFUL);
    // A change of the terminal refreshes its type controls (it has three).
    ULONG typeControl = 0;
    EXPECT_EQ(terminal->OnUnitChange(0, 0, &typeControl), STATUS_SUCCESS);
    EXPECT_NE(typeControl, 0u);
    // The same change once more, this time from the family's side, which has to find unit 3 by its
    // ID and pass the change on.
    EXPECT_EQ(gpio->HandleUnitChange(3), STATUS_SUCCESS);
    // Unit 16's mute in the sink form: it silences the stream only in the S/PDIF group.
    ASSERT_EQ(gpio->FindUnit(16, &unit), STATUS_SUCCESS);
    auto* sinkUnit = dynamic_cast<CSinkMuteFeatureUnit*>(unit);
    ASSERT_NE(sinkUnit, nullptr);
    ASSERT_EQ(sinkUnit->GetControlCount(), 1u);
    PVOID data = nullptr;
    ASSERT_TRUE(sinkUnit->GetControls()->GetAt(0, &data));
    auto* mute = dynamic_cast<CGpioSinkMuteControl*>(static_cast<IUacEntity*>(data));
    ASSERT_NE(mute, nullptr);
    ITerminalEventSink* sink = nullptr;
    // The mute works on the samples through this second interface, so the control itself must
    // offer it.
    ASSERT_EQ(mute->QueryInterface(IID_ITerminalEventSink, reinterpret_cast<void**>(&sink)),
              STATUS_SUCCESS);
    // The reference is given back at once. `sink` is used further down all the same, which relies
    // on the unit keeping its control in the list.
    sink->Release();
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = 1;
    format.Format.nChannels = 2;
    // Two channels of 16 bits make 4 bytes per frame.
    format.Format.nBlockAlign = 4;
    float left[4] = {1, 1, 1, 1}, right[4] = {1, 1, 1, 1};
    float* channels[8] = {left, right};
    EXPECT_EQ(mute->Set(0, 1), STATUS_SUCCESS);
    sink->Process(&format, channels, 4);
    EXPECT_EQ(left[0], 1.0f);  // not the S/PDIF group: untouched
    // As with the level above, the mute is set again after the change of group, and only then does
    // Process clear the samples.
    mute->SetGroup(CGpioSinkMuteControl::kSpdifGroup, nullptr);
    EXPECT_EQ(mute->Set(0, 1), STATUS_SUCCESS);
    sink->Process(&format, channels, 4);
    EXPECT_EQ(left[3], 0.0f);
    EXPECT_EQ(right[0], 0.0f);
    // No switch poll on this headset.
    EXPECT_EQ(gpio->GetWorkerThread(), nullptr);
    HxUsbUnplug(port);
}

// Each row plugs one headset and checks what its start decided: switches, register 1, the poll
// thread and the types on terminal 3. The controls that only one of the headsets has are looked
// for on all of them, so the test also fails if one shows up where it does not belong.
TEST_F(FamilyComputer, TheReducedChipAndTheQuirkRowsSetTheirSwitchesAndRegisters) {
    struct Case {
        const char* name;
        ULONG feature;
        USHORT register1;
        bool poll;
        UCHAR hpOut;
    };
    const Case cases[] = {
        {"gpio-reduced", 0x3FE08F, 0x3002, false, 1},
        {"quirk-q12", 0x3E0084, 0x3032, true, 0},
        {"quirk-q10", 0x3FE08F, 0x3002, false, 0},
        {"quirk-q11", 0x3E09F, 0x3002, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = HxUsb::MakeHeadset(c.name);
        const ULONG port = HxUsbPlug(model);
        auto* gpio = dynamic_cast<CGpioAudioFunction*>(Family(port));
        ASSERT_NE(gpio, nullptr);
        // Every row but "quirk-q11" is a reduced chip, and the switch that disables eight channels
        // must follow it.
        EXPECT_EQ(gpio->IsReducedChip(), std::string(c.name) != "quirk-q11");
        EXPECT_EQ(gpio->GetWords().FeatureWord, c.feature);
        EXPECT_EQ(gpio->GetSwitch(GpioDisable8ChOutSupported), gpio->IsReducedChip() ? 1 : 0);
        EXPECT_EQ(gpio->GetSwitch(GpioSupportHPOut), c.hpOut);
        EXPECT_EQ(model->gpioRegisters[1], c.register1);
        EXPECT_EQ(gpio->IsSwitchPollEnabled(), c.poll);
        // Without the headphone and S/PDIF outputs terminal 3 offers the speakers only.
        PUACENTITY unit = nullptr;
        ASSERT_EQ(gpio->FindUnit(3, &unit), STATUS_SUCCESS);
        ULONG types = 0;
        ASSERT_NE(dynamic_cast<CSelectableOutputTerminal*>(unit), nullptr);
        dynamic_cast<CSelectableOutputTerminal*>(unit)->GetCount(&types);
        // One flag decides the outputs: with hpOut set the terminal has three types, without it a
        // single one.
        EXPECT_EQ(types, c.hpOut ? 3u : 1u);
        EXPECT_EQ(model->gpioRegisters[2], 0xE000);
        // Device Q10 keeps the microphone record unit's mute in software.
        ASSERT_EQ(gpio->FindUnit(8, &unit), STATUS_SUCCESS);
        auto* record = dynamic_cast<CUacFeatureUnit*>(unit);
        ASSERT_NE(record, nullptr);
        PVOID first = nullptr;
        // The mute is taken from the end of the unit's list; the added switch looked for below
        // sits at its start.
        ASSERT_TRUE(record->GetControls()->GetAt(record->GetControlCount() - 1, &first));
        auto* soft = dynamic_cast<CGpioSoftMuteControl*>(static_cast<IUacEntity*>(first));
        // Both sides are compared as yes or no, so a null from the cast is the right answer on
        // every row but one.
        EXPECT_EQ(soft != nullptr, std::string(c.name) == "quirk-q10");
        if (soft) {
            EXPECT_EQ(soft->Set(0, 1), STATUS_SUCCESS);
            // The device's own mute still reads 0 while Get below returns 1, so the value can only
            // come from the driver.
            EXPECT_EQ((model->controls[{false, 8, 0x01, 0}].cur), 0);  // not sent
            UCHAR value = 0;
            EXPECT_EQ(soft->Get(0, &value), STATUS_SUCCESS);
            EXPECT_EQ(value, 1);
        }
        // Device Q11 adds a switch to the record units that drives register 1's bits 4 and 5.
        PVOID head = nullptr;
        ASSERT_TRUE(record->GetControls()->GetAt(0, &head));
        auto* led = dynamic_cast<CGpioLedSwitchControl*>(static_cast<IUacEntity*>(head));
        EXPECT_EQ(led != nullptr, std::string(c.name) == "quirk-q11");
        if (led) {
            EXPECT_EQ(led->Set(0, 1), STATUS_SUCCESS);
            // Under mask 0x30, on gives 0x10 and off gives 0x30: bit 4 is set both times and bit 5
            // alone shows the state, inverted.
            EXPECT_EQ(model->gpioRegisters[1] & 0x30, 0x10);
            EXPECT_EQ(led->Set(0, 0), STATUS_SUCCESS);
            EXPECT_EQ(model->gpioRegisters[1] & 0x30, 0x30);
            // The switch has no second channel, so channel 1 is refused and nothing is written.
            EXPECT_EQ(led->Set(1, 0), STATUS_INVALID_PARAMETER);
        }
        if (c.poll) {
            // The poll needs a thread of its own, while the headsets without the poll flag are not
            // checked for one here.
            ASSERT_NE(gpio->GetWorkerThread(), nullptr);
            EXPECT_EQ(KeQueryPriorityThread(gpio->GetWorkerThread()), 16);
        }
        HxUsbUnplug(port);
    }
}

// The GPIO headset with a serial number: the same device instance, and "Settings", on every
// plug.
std::shared_ptr<HxUsb::CUsbDeviceModel> SerialGpioHeadset() {
    // Descriptors go in through the constructor, so a changed device descriptor means building a
    // new model from copies and then carrying over the rest by hand. The recorded GPIO registers
    // are not carried over.
    auto base = HxUsb::MakeHeadset("gpio-headset");
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    // Byte 16 of a device descriptor is iSerialNumber, the index of the string that holds the
    // serial number; 3 must match the entry added below.
    device[16] = 3;
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(
        device, std::vector<uint8_t>(base->Configuration().begin(), base->Configuration().end()),
        base->HighSpeed());
    m->strings = base->strings;
    // Added after the whole table is copied, or the copy would remove it again.
    m->strings[3] = u"HXG-0001";
    m->controls = base->controls;
    m->vendorRegisters = base->vendorRegisters;
    m->hidInterface = base->hidInterface;
    m->hidReports = base->hidReports;
    return m;
}

TEST_F(FamilyComputer, TheMuteLedFollowsTheMuteWithItsPolarity) {
    // Two plugs are needed. The first one only serves to store the settings under this device
    // instance; the second start finds them, because the serial number leads it to the same
    // instance.
    ULONG port = HxUsbPlug(SerialGpioHeadset());
    ASSERT_NE(Device(port), nullptr);
    // The device object exists only while the headset is plugged in, so both values are written
    // before the unplug.
    PDEVICE_OBJECT fdo = Device(port)->GetDeviceObject();
    UCHAR on = 1;
    ASSERT_EQ(RegistryValueAccess(fdo, RegistryWrite, nullptr, u"NeedMuteLED", REG_BINARY, &on, 1),
              STATUS_SUCCESS);
    ASSERT_EQ(
        RegistryValueAccess(fdo, RegistryWrite, nullptr, u"ReverseMuteLED", REG_BINARY, &on, 1),
        STATUS_SUCCESS);
    HxUsbUnplug(port);
    auto model = SerialGpioHeadset();
    // This model is kept in a variable, unlike the first, because its registers are read below.
    port = HxUsbPlug(model);
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    PUACENTITY unit = nullptr;
    ASSERT_EQ(family->FindUnit(13, &unit), STATUS_SUCCESS);
    auto* curve = dynamic_cast<CVolumeCurveFeatureUnit*>(unit);
    ASSERT_NE(curve, nullptr);
    // Reversed: lit (0x30) while unmuted, 0x10 while muted; the other bits stay.
    EXPECT_EQ(curve->SetSwitch(kFeatureMute, 0, 0), STATUS_SUCCESS);
    // Register 1 starts as 0x3002. Bits 4 and 5 both set give 0x3032; with the mute on, only bit 4
    // stays and it reads 0x3012.
    EXPECT_EQ(model->gpioRegisters[1], 0x3032);
    EXPECT_EQ(curve->SetSwitch(kFeatureMute, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(model->gpioRegisters[1], 0x3012);
    HxUsbUnplug(port);
}

// Settings pile up over three plugs of the same instance. The first stores two that remove inputs,
// the second shows their effect and stores two that remove output layouts, and the third has to
// fail because no layout is left.
TEST_F(FamilyComputer, SettingsThatLeaveNoOutputLayoutFailTheStartAndSwitchesReachTheRewrite) {
    ULONG port = HxUsbPlug(SerialGpioHeadset());
    ASSERT_NE(Device(port), nullptr);
    PDEVICE_OBJECT fdo = Device(port)->GetDeviceObject();
    // One variable serves all four writes. The const_cast is needed because the same function
    // reads and writes and so takes a plain pointer.
    const ULONG on = 1;
    ASSERT_EQ(RegistryValueAccess(fdo, RegistryWrite, nullptr, u"DisableLineInTerminal", REG_BINARY,
                                  const_cast<ULONG*>(&on), 4),
              STATUS_SUCCESS);
    ASSERT_EQ(RegistryValueAccess(fdo, RegistryWrite, nullptr, u"DisableSpdifInTerminal",
                                  REG_BINARY, const_cast<ULONG*>(&on), 4),
              STATUS_SUCCESS);
    HxUsbUnplug(port);
    // Only the microphone records: no selector, the record output fed by unit 8.
    port = HxUsbPlug(SerialGpioHeadset());
    CUsbAudioFunction* family = Family(port);
    ASSERT_NE(family, nullptr);
    PUACENTITY unit = nullptr;
    // With one input left there is nothing to select from, so units 18 and 15 must be gone from
    // the list, not merely unused.
    EXPECT_EQ(family->FindUnit(18, &unit), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(family->FindUnit(15, &unit), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(family->FindUnit(7, &unit), STATUS_SUCCESS);
    ULONG sources[4] = {};
    // Goes in as the number of places in `sources`.
    ULONG count = 4;
    ASSERT_EQ(unit->GetSourceIds(&count, sources), STATUS_SUCCESS);
    EXPECT_EQ(sources[0], 8u);
    // The new plug made a new device object; the old pointer went with the first unplug and must
    // not be used again.
    fdo = Device(port)->GetDeviceObject();
    // Both layouts are switched off together, as the start is expected to fail only when no layout
    // remains.
    for (PCWSTR name : {u"Disable6ChOutSupported", u"Disable8ChOutSupported"})
        ASSERT_EQ(RegistryValueAccess(fdo, RegistryWrite, nullptr, name, REG_BINARY,
                                      const_cast<ULONG*>(&on), 4),
                  STATUS_SUCCESS);
    HxUsbUnplug(port);
    port = HxUsbPlug(SerialGpioHeadset());
    // A failed start leaves no device on the port, but the model is still plugged in and has to be
    // pulled as usual.
    EXPECT_EQ(Device(port), nullptr);
    HxUsbUnplug(port);
}

// A receiver that lives on the test's stack, so Release only counts and deletes nothing. The count
// shows whether the driver took and gave back its reference, and the members are atomic because
// the poll thread calls SetSwitchState while the test reads.
class CTestReceiver final : public IGpioSwitchStateReceiver {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IGpioSwitchStateReceiver))
            return STATUS_INVALID_PARAMETER;
        *out = static_cast<IGpioSwitchStateReceiver*>(this);
        // The pointer handed out carries its own reference, which the caller has to release.
        AddRef();
        return STATUS_SUCCESS;
    }
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override { return --m_References; }
    void SetSwitchState(ULONG State) override {
        m_State = State;
        ++m_Changes;
    }
    std::atomic<ULONG> m_State{0};
    std::atomic<ULONG> m_Changes{0};
    // Starts at 1 for the test itself, so 2 means that the driver holds one reference as well.
    std::atomic<ULONG> m_References{1};
};

// Time is simulated: the clock moves 50 ms per look, so thirty samples of the switch make up the
// 1.5 s it has to be held. The states run from 1, a change first seen, to 2, the change confirmed,
// and back to 0 when the switch returns.
TEST_F(FamilyComputer, TheSwitchHeldForThirtySamplesSilencesAndRestoresTheStream) {
    auto model = HxUsb::MakeHeadset("quirk-q12");
    // Set before the plug, so that the very first sample already shows the restored position and
    // does not count as a change.
    model->FlipSwitch(true);  // restored position: samples 0
    const ULONG port = HxUsbPlug(model);
    auto* gpio = dynamic_cast<CGpioAudioFunction*>(Family(port));
    ASSERT_NE(gpio, nullptr);
    CTestReceiver receiver;
    // The driver takes its own reference, checked in the next line, because its thread goes on
    // calling the receiver later.
    gpio->SetSwitchStateReceiver(&receiver);
    EXPECT_EQ(receiver.m_References, 2u);
    model->FlipSwitch(false);  // moved: samples 1; the first differing sample gives state 1
    // State 1 lasts only until the switch has been held long enough. As the clock moves solely
    // between looks, 50 ms at a time, the test gets many looks at it before state 2 follows.
    EXPECT_TRUE(Eventually([&] { return receiver.m_State == 1; }, 50));
    EXPECT_TRUE(Eventually([&] { return receiver.m_State == 2; }, 50));
    // Unit 11 is the forced-mute unit here: released while the stream is turned down.
    PUACENTITY unit = nullptr;
    ASSERT_EQ(gpio->FindUnit(11, &unit), STATUS_SUCCESS);
    auto* forced = dynamic_cast<CForcedMuteFeatureUnit*>(unit);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(forced->GetForcedMute(), 0);
    model->FlipSwitch(true);
    EXPECT_TRUE(Eventually([&] { return receiver.m_State == 0; }, 50));
    // Read directly after state 0 is seen, without waiting, so the mute must be in force before
    // the receiver is told.
    EXPECT_EQ(forced->GetForcedMute(), 1);
    EXPECT_EQ((model->controls[{false, 11, 0x01, 0}].cur), 1);
    // The mute the user sets is kept under the forced one and comes back with its release.
    EXPECT_EQ(forced->SetSwitch(kFeatureMute, 0, 0), STATUS_SUCCESS);
    // The user's 0 is accepted but the device still reads 1, since the forced mute has the upper
    // hand.
    EXPECT_EQ((model->controls[{false, 11, 0x01, 0}].cur), 1);
    // Releasing it sends the user's own value, which is 0 by now; had it been 1, the device would
    // have stayed muted.
    EXPECT_EQ(forced->ForceMute(0), STATUS_SUCCESS);
    EXPECT_EQ((model->controls[{false, 11, 0x01, 0}].cur), 0);
    // Must come before `receiver` goes out of scope: afterwards the thread would call an object
    // that is gone. The count falling to 1 shows the reference was returned.
    gpio->SetSwitchStateReceiver(nullptr);
    EXPECT_EQ(receiver.m_References, 1u);
    HxUsbUnplug(port);
}

// Reading drops the part below a whole step of 256, toward zero: -300 counts as -256 and reports
// -62, and -128 counts as 0. From -9728 down the value is reported as it is.
TEST(GpioVolumeCurve, DeviceStepsReadAndWriteThroughTheCurve) {
    struct Case {
        LONG device, reported;
    } reads[] = {{0, 0}, {-256, -62}, {-128, 0}, {-9728, -9728}, {-9800, -9800}, {-300, -62}};
    for (const Case& c : reads)
        EXPECT_EQ(CVolumeCurveFeatureUnit::ReportedOfDevice(c.device), c.reported) << c.device;
    // Writing always lands on a device step. -62 and -77 both give -256, so a value that was read
    // goes back to the step it came from. Results are held between -9728 and 0: 100 becomes 0 and
    // -40000 becomes -9728.
    struct Write {
        LONG reported, device;
    } writes[] = {{-77, -256}, {-62, -256}, {0, 0}, {100, 0}, {-32768, -9728}, {-40000, -9728}};
    for (const Write& w : writes)
        EXPECT_EQ(CVolumeCurveFeatureUnit::DeviceOfReported(w.reported), w.device) << w.reported;
}

// Positive levels are multiplied by 3 in both scales. Negative ones take 3/8 for cut, 0x10000 to
// 0x6000, and 3/2 for boost, 0x10000 to 0x18000. For -1 that is -0.375 and -1.5, which must give 0
// and -1, not -1 and -2.
TEST(GpioLevelScales, CutAndBoostScalesRoundTowardZeroAndPassSilence) {
    struct Case {
        LONG device, cut, boost;
    } cases[] = {
        {0, 0, 0},
        {0x10000, 0x30000, 0x30000},
        {-0x10000, -0x6000, -0x18000},
        {-1, 0, -1},
        {LONG(0x80000000u), LONG(0x80000000u), LONG(0x80000000u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GpioCutScaleGet(c.device), c.cut) << c.device;
        EXPECT_EQ(GpioBoostScaleGet(c.device), c.boost) << c.device;
    }
    // The way back undoes each factor: 0x30000 / 3 and -0x6000 x 8/3 both return to the size of
    // 0x10000, as does -0x18000 x 2/3 for boost.
    EXPECT_EQ(GpioCutScaleSet(0x30000), 0x10000);
    EXPECT_EQ(GpioCutScaleSet(-0x6000), -0x10000);
    EXPECT_EQ(GpioBoostScaleSet(-0x18000), -0x10000);
    EXPECT_EQ(GpioBoostScaleSet(LONG(0x80000000u)), LONG(0x80000000u));
}

}  // namespace
