// PortCls as the driver meets it: the version, power changes reaching the adapter and the
// miniports, physical connections, a subdevice unregistered while a pin is open or idle.
#include "platform/portcls/tests/TestMachine.h"

namespace {

using PortCls = TestMachine;

TEST_F(PortCls, TheDriverSeesTheVersionTheHostChose) {
    // The host version has to be set before Plug, because StartDevice reads it once, through a
    // probe port, and stores it in VersionSeen.
    HxPcSetVersion(kVersionWinXPSP1);
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(testdriver::State().VersionSeen, 10u);
}

TEST_F(PortCls, SleepAndWakeReachPowerChangeStateAndIPowerNotify) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(HxMachineSleep(), STATUS_SUCCESS);
    ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
    // The lists are compared whole, so an extra notification, such as a D0 reported at start,
    // would fail the test just as a missing one would.
    const std::vector<DEVICE_POWER_STATE> expected = {PowerDeviceD3, PowerDeviceD0};
    EXPECT_EQ(testdriver::State().AdapterPower, expected);
    EXPECT_EQ(testdriver::State().WavePower, expected);
    EXPECT_EQ(testdriver::State().TopologyPower, expected);
    EXPECT_EQ(HxDevicePowerState(device_), PowerDeviceD0);
    EXPECT_GE(testdriver::State().QueryPowerCalls, 1u);  // asked before the sleep
}

TEST_F(PortCls, QueryCapabilitiesAsksTheAdapter) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    PDEVICE_OBJECT top = HxDeviceTop(device_);
    // StackSize of the top device gives the IRP one stack location for each driver it passes on
    // its way down.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof(caps);
    caps.Version = 1;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &caps;
    // A PnP IRP starts out as STATUS_NOT_SUPPORTED, so the success checked below must have been
    // set by a driver that handled it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops completion at this point, so the IRP still
    // belongs to the test, which reads its status and frees it with IoFreeIrp.
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID e) -> NTSTATUS {
            KeSetEvent(static_cast<PKEVENT>(e), 0, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    // Earlier queries may already have raised the counter, so the test looks for a growth of one
    // and not for a fixed number.
    const ULONG before = testdriver::State().CapabilityCalls;
    IoCallDriver(top, irp);
    // The wait covers both outcomes of IoCallDriver: an IRP completed at once finds the event set
    // already, and a pending one sets it later.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(testdriver::State().CapabilityCalls, before + 1);
    // The structure was zeroed above, so this 1 can be traced to
    // CTestAdapter::QueryDeviceCapabilities.
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    IoFreeIrp(irp);
}

TEST_F(PortCls, PhysicalConnectionsAnswerKsPinPhysicalConnection) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    CHxKsControl control(process_, wave);
    KSP_PIN request{};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    // StartDevice joined this pin to kTopologyBridgePin of the topology port, and that is the
    // answer expected here.
    request.PinId = testdriver::kRenderBridgePin;
    ULONG returned = 0;
    // A null buffer of length zero asks for the size: the call answers STATUS_BUFFER_OVERFLOW and
    // puts the needed byte count in returned, which then sizes the second call.
    ASSERT_EQ(control.KsProperty(&request.Property, sizeof(request), nullptr, 0, &returned),
              STATUS_BUFFER_OVERFLOW);
    std::vector<UCHAR> reply(returned);
    ASSERT_EQ(control.KsProperty(&request.Property, sizeof(request), reply.data(),
                                 ULONG(reply.size()), &returned),
              STATUS_SUCCESS);
    const auto* connection = reinterpret_cast<const KSPIN_PHYSICALCONNECTION*>(reply.data());
    EXPECT_EQ(connection->Pin, testdriver::kTopologyBridgePin);
    // The link name follows two ULONG fields, Size and Pin, so it starts at byte 8; the string is
    // read up to its terminator.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reply.data() + 8)),
              Link(KSCATEGORY_AUDIO, u"Topology"));
    // A pin without a connection has none to report.
    request.PinId = testdriver::kCaptureBridgePin;
    EXPECT_EQ(control.KsProperty(&request.Property, sizeof(request), reply.data(),
                                 ULONG(reply.size()), &returned),
              STATUS_NOT_FOUND);
    HxCloseHandle(process_, wave);
}

TEST_F(PortCls, ASubdeviceUnregisteredWithAPinOpenLivesUntilItsLastHandleCloses) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    // The count of port blocks is the measure of lifetime here: it must hold steady while a handle
    // is open and drop by one when the last one closes.
    const size_t ports = HxPoolBlocksByTag(HX_TAG("PcPo"));

    // This releases the driver's own reference to the port and clears State().WavePort, so the two
    // open handles are what keeps the port in use from here on.
    ASSERT_EQ(testdriver::UnregisterWave(), STATUS_SUCCESS);
    EXPECT_TRUE(Link(KSCATEGORY_RENDER, u"Wave").empty());
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("PcPo")), ports);
    // The pin still works.
    EXPECT_EQ(SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    HxClockAdvance(100000);
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(HxCloseHandle(process_, pin), STATUS_SUCCESS);
    // Closing the pin is not enough to free the port, since the filter handle is still open.
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("PcPo")), ports);
    EXPECT_EQ(HxCloseHandle(process_, wave), STATUS_SUCCESS);
    EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("PcPo")), ports - 1);
}

TEST_F(PortCls, AnUnregisteredIdlePortTakesNoNewConnection) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // The pointers are copied first because UnregisterWave sets State().WavePort to null. The
    // topology port stays registered, so a refusal below comes from the wave side.
    PUNKNOWN wave = testdriver::State().WavePort;
    PUNKNOWN topology = testdriver::State().TopologyPort;
    PDEVICE_OBJECT fdo = testdriver::State().Fdo;
    wave->AddRef();  // as a driver that still holds its stream's port
    ASSERT_EQ(testdriver::UnregisterWave(), STATUS_SUCCESS);
    // Its miniport (and the descriptor it owns) is gone: the connection is refused.
    EXPECT_EQ(PcRegisterPhysicalConnection(fdo, wave, testdriver::kRenderBridgePin, topology,
                                           testdriver::kTopologyBridgePin),
              STATUS_INVALID_PARAMETER);
    // Nor can it be registered again without a miniport.
    EXPECT_EQ(PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"Wave"), wave),
              STATUS_INVALID_PARAMETER);
    // Gives back the reference taken before the port was unregistered.
    wave->Release();
}

TEST_F(PortCls, StateChangesStepThroughAcquireAndPause) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    HANDLE second = nullptr;
    // The render pin's descriptor allows one instance, and pin already holds it.
    EXPECT_EQ(CreatePin(wave, testdriver::kRenderPin, &second), STATUS_INSUFFICIENT_RESOURCES);
    // A bridge pin has an instance count of 0 and no communication type, so it cannot be opened,
    // and it fails with a different status from a pin that is merely in use.
    EXPECT_EQ(CreatePin(wave, testdriver::kRenderBridgePin, &second),
              STATUS_INVALID_DEVICE_REQUEST);
    ASSERT_EQ(SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    // Two requests give six entries: the port walks through each state between STOP and RUN on the
    // way up and again on the way down, and CTestStream::SetState records every call.
    const std::vector<KSSTATE> expected = {KSSTATE_ACQUIRE, KSSTATE_PAUSE,   KSSTATE_RUN,
                                           KSSTATE_PAUSE,   KSSTATE_ACQUIRE, KSSTATE_STOP};
    EXPECT_EQ(testdriver::State().States, expected);
    HxCloseHandle(process_, pin);
    HxCloseHandle(process_, wave);
}

TEST_F(PortCls, ContentIdsReachTheStreamAndForwardsAreRecorded) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    HANDLE wave = Open(u"Wave");
    HANDLE pin = nullptr;
    ASSERT_EQ(CreatePin(wave, testdriver::kRenderPin, &pin), STATUS_SUCCESS);
    KSPROPERTY p{};
    p.Set = KSPROPSETID_DrmAudioStream;
    p.Id = KSPROPERTY_DRMAUDIOSTREAM_CONTENTID;
    p.Flags = KSPROPERTY_TYPE_SET;
    KSDRMAUDIOSTREAM_CONTENTID value{};
    value.ContentId = 42;
    ULONG returned = 0;
    EXPECT_EQ(
        CHxKsControl(process_, pin).KsProperty(&p, sizeof(p), &value, sizeof(value), &returned),
        STATUS_SUCCESS);
    // The value arrived through IDrmAudioStream, which the stream hands out in its
    // NonDelegatingQueryInterface.
    EXPECT_EQ(testdriver::State().ContentId, 42u);

    DRMFORWARD forward{0, HxDevicePdo(device_), nullptr, nullptr};
    EXPECT_EQ(PcForwardContentToDeviceObject(7, nullptr, &forward), STATUS_SUCCESS);
    EXPECT_EQ(HxPcLastForwardedContent().ContentId, 7u);
    // The same structure without a target device must be refused.
    forward.DeviceObject = nullptr;
    EXPECT_EQ(PcForwardContentToDeviceObject(8, nullptr, &forward), STATUS_INVALID_PARAMETER);
    HxCloseHandle(process_, pin);
    HxCloseHandle(process_, wave);
}

}  // namespace
