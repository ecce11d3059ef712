// The bus driver with the catalogue's headsets: enumeration, URB checks, frame scheduling,
// requests, faults, reset and cycle.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/tests/UsbTestSupport.h"

namespace {

using namespace usbtest;

// A client driver for the catalogue's devices that logs the Plug and Play requests it sees.
struct SClient {
    // The disconnect and cycle tests compare this log as a whole, so another entry pushed by the
    // client changes what they have to expect.
    std::vector<std::string> log;
    std::vector<PDEVICE_OBJECT> fdos;
};
SClient g_client;

// The per-device state: the device that ClientAdd attached to, which is where ClientPnp and
// ClientPower send their requests on.
struct SClientExtension {
    PDEVICE_OBJECT lower;
};

// Start and surprise removal are logged on the way down, while remove is logged after the lower
// driver has returned.
NTSTATUS ClientPnp(PDEVICE_OBJECT device, PIRP irp) {
    auto* ext = static_cast<SClientExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT lower = ext->lower;
    if (stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL) {
        g_client.log.push_back("surprise removal");
    }
    if (stack->MinorFunction == IRP_MN_START_DEVICE) {
        g_client.log.push_back("start");
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The lower driver reuses this stack location, which is enough here because the client sets no
    // completion routine.
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(lower, irp);
    if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        g_client.log.push_back("remove");
        // The device leaves the stack before it is deleted. Deleting it frees the extension, so
        // nothing may read the extension after that.
        IoDetachDevice(lower);
        g_client.fdos.erase(std::find(g_client.fdos.begin(), g_client.fdos.end(), device));
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS ClientPower(PDEVICE_OBJECT device, PIRP irp) {
    // This has to come before the skip, while the IRP's current stack location still belongs to
    // this driver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<SClientExtension*>(device->DeviceExtension)->lower, irp);
}

// Called for a new PDO whose hardware id matches the registered ones. It puts one function device
// on top and records it in g_client; if creation fails, the status goes back and nothing is
// recorded.
NTSTATUS ClientAdd(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(SClientExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     0, FALSE, &fdo);
    if (NT_SUCCESS(status)) {
        static_cast<SClientExtension*>(fdo->DeviceExtension)->lower =
            IoAttachDeviceToDeviceStack(fdo, pdo);
        // A driver clears this flag itself for devices it creates in AddDevice; while it is set,
        // the I/O manager refuses opens and further attachments.
        fdo->Flags &= ~DO_DEVICE_INITIALIZING;
        g_client.fdos.push_back(fdo);
    }
    return status;
}

NTSTATUS ClientEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = ClientPnp;
    driver->MajorFunction[IRP_MJ_POWER] = ClientPower;
    driver->DriverExtension->AddDevice = ClientAdd;
    return STATUS_SUCCESS;
}

class UsbBus : public testing::Test {
protected:
    void SetUp() override { Start(0); }
    // Kept apart from SetUp so that a test can tear the fixture down and start again at another
    // frame number, as the wrap test does.
    void Start(ULONG frame) {
        HxClockSetManual(true);
        // g_client is global, so entries from the preceding test have to be dropped here.
        g_client = {};
        // The client is registered before the bus starts, so its driver is already known when a
        // test plugs in a device with one of these ids.
        ASSERT_EQ(
            HxRegisterDriver(u"HxUsbClient", {u"USB\\VID_2F70&PID_0101", u"USB\\VID_2F70&PID_0201"},
                             ClientEntry),
            STATUS_SUCCESS);
        ASSERT_EQ(HxUsbStartBus(frame), STATUS_SUCCESS);
    }
    void TearDown() override {
        HxUsbStopBus();
        HxMachineReset();
    }
    // Leaves the model and port in the fixture, so a test can look at the device's side as well as
    // the host's. A second call overwrites both. The returned PDO is gone once the port is
    // unplugged.
    PDEVICE_OBJECT Plug(const char* name) {
        model = HxUsb::MakeHeadset(name);
        port = HxUsbPlug(model);
        return HxUsbPdo(port);
    }
    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    ULONG port = 0;
};

// Takes the catalogue entries in turn on one bus: plug in, compare what the host reads with the
// model, select settings, unplug. SCOPED_TRACE names the headset in a failure message.
TEST_F(UsbBus, EveryCatalogueHeadsetEnumeratesWithTheUsbdHelpers) {
    for (const HxUsb::SCatalogueEntry& entry : HxUsb::HeadsetCatalogue()) {
        SCOPED_TRACE(entry.name);
        PDEVICE_OBJECT pdo = Plug(entry.name);
        ASSERT_NE(pdo, nullptr);
        // The whole device is one PDO with the bus's hardware and compatible ids.
        WCHAR ids[256] = {};
        ULONG size = 0;
        ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids, ids, &size),
                  STATUS_SUCCESS);
        std::u16string product = u"USB\\VID_2F70&PID_";
        // Writes the four hex digits from the highest down. The shift binds tighter than the mask,
        // so 0x0101 gives 0, 1, 0, 1.
        for (int shift = 12; shift >= 0; shift -= 4) {
            product += u"0123456789ABCDEF"[model->ProductId() >> shift & 15];
        }
        std::u16string release = u"&REV_";
        for (int shift = 12; shift >= 0; shift -= 4) {
            release += u"0123456789ABCDEF"[model->Release() >> shift & 15];
        }
        EXPECT_EQ(std::u16string(ids), product + release);
        // The property is a list of zero-terminated strings. The first ends with "&REV_" and four
        // digits, 9 characters, plus its terminator, so the second starts 10 past the product
        // part.
        EXPECT_EQ(std::u16string(ids + product.size() + 10), product);
        ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyCompatibleIDs, sizeof ids, ids, &size),
                  STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(ids), model->uac20 ? u"USB\\Class_01&SubClass_01&Prot_20"
                                                    : u"USB\\Class_01&SubClass_01&Prot_00");
        const std::vector<uint8_t> device =
            GetDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
        ASSERT_EQ(device.size(), 18u);
        // Bytes 8 and 9 are idVendor, low byte first.
        EXPECT_EQ(device[8] | device[9] << 8, HxUsb::kCatalogueVendorId);
        // Language list, then the product string in 0x0409 when there is one.
        EXPECT_EQ(GetDescriptor(pdo, USB_STRING_DESCRIPTOR_TYPE, 0, 0, 255),
                  (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
        // Byte 15 is iProduct; an index of 0 means the device has no such string.
        if (device[15] != 0) {
            const std::vector<uint8_t> s =
                GetDescriptor(pdo, USB_STRING_DESCRIPTOR_TYPE, device[15], 0x0409, 255);
            ASSERT_GE(s.size(), 2u);
            EXPECT_EQ(s[0], s.size());
            EXPECT_EQ(s[1], USB_STRING_DESCRIPTOR_TYPE);
        }
        NTSTATUS status = STATUS_SUCCESS;
        GetDescriptor(pdo, USB_STRING_DESCRIPTOR_TYPE, 0x77, 0x0409, 255, &status);
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL);  // a string the device lacks stalls

        CConfigured c(pdo);
        ASSERT_EQ(c.status, STATUS_SUCCESS);
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.config.data());
        EXPECT_EQ(cd->wTotalLength, c.config.size());
        // The interface list has one entry per interface and a closing entry that ends it, hence
        // the added 1.
        EXPECT_EQ(c.list.size(), cd->bNumInterfaces + 1u);
        // Wildcards: the audio control interface, and the first streaming alternate setting.
        PUSB_INTERFACE_DESCRIPTOR ac =
            USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, 1, 1, -1);
        ASSERT_NE(ac, nullptr);
        EXPECT_EQ(ac->bInterfaceNumber, 0);
        // The last five arguments are interface number, alternate setting, class, subclass and
        // protocol, with -1 matching anything. Alternate setting 1 is asked for by number because
        // setting 0 of a streaming interface carries no data endpoint.
        PUSB_INTERFACE_DESCRIPTOR as = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, 1, 1, 2, -1);
        ASSERT_NE(as, nullptr);
        EXPECT_EQ(as->bInterfaceNumber, 1);
        // The control interface's interrupt pipe.
        PUSBD_INTERFACE_INFORMATION control = c.Interface(0);
        ASSERT_NE(control, nullptr);
        // An interruptEndpoint of 0 in the model means the headset has none, and the control
        // interface then has no pipes.
        EXPECT_EQ(control->NumberOfPipes, model->interruptEndpoint != 0 ? 1u : 0u);
        if (control->NumberOfPipes != 0) {
            EXPECT_EQ(control->Pipes[0].PipeType, UsbdPipeTypeInterrupt);
            EXPECT_EQ(control->Pipes[0].EndpointAddress, model->interruptEndpoint);
            EXPECT_NE(control->Pipes[0].PipeHandle, nullptr);
        }
        EXPECT_EQ(control->Class, 1);
        // Streaming alternate setting 1: its data pipe, with new handles on each selection.
        std::vector<USBD_PIPE_INFORMATION> first, second;
        // The same setting is selected twice on purpose: the second selection has to give new
        // handles even though nothing else changes.
        ASSERT_EQ(SelectAlternate(pdo, c, 1, 1, as->bNumEndpoints, &first), STATUS_SUCCESS);
        ASSERT_EQ(SelectAlternate(pdo, c, 1, 1, as->bNumEndpoints, &second), STATUS_SUCCESS);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0].PipeType, UsbdPipeTypeIsochronous);
        EXPECT_EQ(first[0].EndpointAddress, 0x01);
        EXPECT_EQ(first[0].Interval, 1);
        EXPECT_GT(first[0].MaximumPacketSize, 0);
        EXPECT_NE(first[0].PipeHandle, second[0].PipeHandle);
        // The setting number 9 is one the device lacks, so the selection is refused.
        EXPECT_EQ(SelectAlternate(pdo, c, 1, 9, 1), STATUS_INVALID_PARAMETER);

        // The bus interface: frame number and speed.
        USB_BUS_INTERFACE_USBDI_V1 bi{};
        PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        next->Parameters.QueryInterface.Size = sizeof bi;
        next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
        next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
        // PnP requests start out as not supported, and a driver that does not know the request
        // leaves that in place, so a success below shows that the bus answered.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        CRequest done;
        done.irp = irp;
        // The three TRUE values ask for the callback on success, error and cancel. Its context is
        // the local object, which therefore has to outlive the request.
        IoSetCompletionRoutine(irp, CRequest::OnComplete, &done, TRUE, TRUE, TRUE);
        ASSERT_EQ(IoCallDriver(pdo, irp), STATUS_SUCCESS);
        // The structure was zeroed above, so a matching size shows that the bus filled it in.
        ASSERT_EQ(bi.Size, sizeof bi);
        // Moves the frame counter on, so the comparison below is made after frames have passed.
        AdvanceMs(3);
        ULONG frame = 0;
        ASSERT_EQ(bi.QueryBusTime(bi.BusContext, &frame), STATUS_SUCCESS);
        EXPECT_EQ(frame, HxUsbFrameNumber());
        EXPECT_EQ(bi.IsDeviceHighSpeed(bi.BusContext) != FALSE, model->HighSpeed());
        // Each headset is unplugged before the next is plugged in, so the rounds do not share a
        // device.
        HxUsbUnplug(port);
    }
}

// The render pipe of the generic headset at alternate setting 1 (48 kHz stereo 16-bit).
class UsbIsoch : public UsbBus {
protected:
    // Plugs in the headset, configures it and selects the given setting of interface 1, which has
    // to exist in the model. The first pipe is the data pipe; a second, when there is one, is
    // taken as the feedback pipe, otherwise feedback stays null.
    void Configure(const char* name, UCHAR alternate = 1) {
        pdo = Plug(name);
        ASSERT_NE(pdo, nullptr);
        config = std::make_unique<CConfigured>(pdo);
        ASSERT_EQ(config->status, STATUS_SUCCESS);
        std::vector<USBD_PIPE_INFORMATION> pipes;
        const HxUsb::SAlternate* alt = model->FindAlternate(1, alternate);
        ASSERT_EQ(SelectAlternate(pdo, *config, 1, alternate, ULONG(alt->endpoints.size()), &pipes),
                  STATUS_SUCCESS);
        render = pipes[0].PipeHandle;
        if (pipes.size() > 1) {
            feedback = pipes[1].PipeHandle;
        }
    }
    void TearDown() override {
        // The configuration holds on to the PDO, so it is released while the bus and the device
        // still exist.
        config.reset();
        UsbBus::TearDown();
    }
    PDEVICE_OBJECT pdo = nullptr;
    std::unique_ptr<CConfigured> config;
    USBD_PIPE_HANDLE render = nullptr;
    USBD_PIPE_HANDLE feedback = nullptr;
};

TEST_F(UsbIsoch, FullSpeed48kHzDecodesFortyEightSamplesEveryFrame) {
    Configure("uac1-generic");
    std::vector<std::unique_ptr<CIsoTransfer>> urbs;
    for (int i = 0; i < 4; ++i) {
        // At 48 kHz a 1 ms frame holds 48 stereo 16-bit samples: 48 x 4 = 192 bytes. Four
        // transfers of five packets cover 20 frames.
        urbs.push_back(std::make_unique<CIsoTransfer>(render, std::vector<ULONG>(5, 192), false));
        ASSERT_EQ(urbs.back()->Send(pdo), STATUS_PENDING);
    }
    // Twenty frames of data, with some to spare for the start and the last completion.
    AdvanceMs(25);
    ULONG previous = 0;
    for (size_t i = 0; i < urbs.size(); ++i) {
        ASSERT_TRUE(urbs[i]->request.done);
        EXPECT_EQ(urbs[i]->request.status, STATUS_SUCCESS);
        const ULONG start = urbs[i]->Urb()->UrbIsochronousTransfer.StartFrame;
        if (i > 0) {
            EXPECT_EQ(start, previous + 5);  // ASAP follows the last scheduled frame
        }
        previous = start;
    }
    // This is a live reference, not a snapshot: the checks after the second transfer see its
    // counts change without another call.
    const HxUsb::SOutRecord& r = model->OutRecord(0x01);
    EXPECT_EQ(r.samplesPerFrame, std::vector<uint32_t>(20, 48));
    EXPECT_EQ(r.malformed, 0u);
    // The transfer's bytes count up from 0, so bytes 4 and 5, the first channel of the second
    // sample frame, read 0x0504 with the low byte first.
    EXPECT_EQ(r.firstChannel[1], int32_t(0x0504));  // bytes 4 and 5 of the first packet
    EXPECT_EQ(r.gaps, 0u);
    // A packet that is not whole sample frames, an empty one after data, and the frames between
    // the last transfer and this one (the stream ended at frame 20, this one starts at 26).
    CIsoTransfer odd(render, {192, 191, 0, 192}, false);
    ASSERT_EQ(odd.Send(pdo), STATUS_PENDING);
    AdvanceMs(6);
    ASSERT_TRUE(odd.request.done);
    // 191 bytes is no multiple of the 4-byte sample frame, so that packet counts as malformed.
    EXPECT_EQ(r.malformed, 1u);
    // One gap for the empty packet and five for frames 21 to 25, which no transfer covered.
    EXPECT_EQ(r.gaps, 1u + 5u);
}

TEST_F(UsbIsoch, InPacketsComeFromTheSourceWithTheirFaults) {
    Configure("uac1-generic");
    std::vector<USBD_PIPE_INFORMATION> pipes;
    // Interface 2 is the microphone, whose data arrives on endpoint 0x82.
    ASSERT_EQ(SelectAlternate(pdo, *config, 2, 1, 1, &pipes), STATUS_SUCCESS);
    model->SetSourceBuffer(0x82, {100, -100, 7});
    // Each fault is limited to one use by its count of 1, so the first packet takes the empty
    // fault, the second the short one, and the third is normal.
    model->InjectFault(
        {HxUsb::EFault::EmptyInPackets, std::nullopt, std::nullopt, uint8_t(0x82), 1});
    model->InjectFault(
        {HxUsb::EFault::ShortInPackets, std::nullopt, std::nullopt, uint8_t(0x82), 1});
    // 98 bytes hold 49 mono 16-bit samples, one more than the usual 48, which leaves room for the
    // extra sample of a fast device clock.
    CIsoTransfer t(pipes[0].PipeHandle, std::vector<ULONG>(3, 98), true);
    ASSERT_EQ(t.Send(pdo), STATUS_PENDING);
    AdvanceMs(5);
    ASSERT_TRUE(t.request.done);
    const auto& u = t.Urb()->UrbIsochronousTransfer;
    EXPECT_EQ(u.IsoPacket[0].Length, 0u);       // empty
    EXPECT_EQ(u.IsoPacket[1].Length, 47u * 2);  // one sample short
    EXPECT_EQ(u.IsoPacket[2].Length, 48u * 2);
    // The length counts what arrived, not the room offered: 0 + 47 + 48 = 95 samples.
    EXPECT_EQ(u.TransferBufferLength, 95u * 2);
    // A packet's data stays at the offset the host gave it. The short or empty packets before it
    // do not close up the buffer.
    const uint8_t* second = t.data.data() + u.IsoPacket[1].Offset;
    // The bytes are joined low byte first and cast to 16 bits, so that negative samples such as
    // -100 keep their sign.
    EXPECT_EQ(int16_t(second[0] | second[1] << 8), 100);
    EXPECT_EQ(int16_t(second[2] | second[3] << 8), -100);
    EXPECT_EQ(int16_t(second[4] | second[5] << 8), 7);
}

// The microphone's frames the host did not ask for (between two transfers, late packets) are
// the device's data lost: counted per frame and per run, until a new record starts.
TEST_F(UsbIsoch, InFramesNoTransferTookAreCountedAsGaps) {
    Configure("uac1-generic");
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(SelectAlternate(pdo, *config, 2, 1, 1, &pipes), STATUS_SUCCESS);
    const USBD_PIPE_HANDLE capture = pipes[0].PipeHandle;
    const std::vector<ULONG> five(5, 98);
    // Sends a transfer and lets time pass until it must have completed. Callers allow a
    // millisecond or more beyond its packets, since an ASAP transfer starts in the next frame.
    auto take = [&](CIsoTransfer& t, ULONG ms) {
        ASSERT_EQ(t.Send(pdo), STATUS_PENDING);
        AdvanceMs(ms);
        ASSERT_TRUE(t.request.done);
        EXPECT_EQ(t.request.status, STATUS_SUCCESS);
    };
    ULONG lastAsked = 0;
    {
        CIsoTransfer first(capture, five, true), next(capture, five, true);
        ASSERT_EQ(first.Send(pdo), STATUS_PENDING);
        // Both transfers are in the queue before time moves, so the second follows the first
        // without a gap. Sending it after the first had completed would leave a frame untaken.
        take(next, 11);  // queued behind the first: ten frames in a row
        ASSERT_TRUE(first.request.done);
        // A transfer of five packets ends at its start frame + 4.
        lastAsked = next.Urb()->UrbIsochronousTransfer.StartFrame + 4;
        EXPECT_EQ(lastAsked, first.Urb()->UrbIsochronousTransfer.StartFrame + 9);
    }
    EXPECT_EQ(model->InRecord(0x82).frames, 10u);
    EXPECT_EQ(model->InRecord(0x82).gaps, 0u);
    // Frames pass with no transfer; the next one starts a frame back, so its first two packets
    // are late: every frame from the last one asked for to its third packet went untaken.
    AdvanceMs(3);
    ULONG firstTaken = 0;
    {
        // An explicit start frame in place of ASAP, since ASAP would choose a frame still to come
        // and no packet would be late.
        CIsoTransfer late(capture, five, true, HxUsbFrameNumber() - 1, false);
        take(late, 5);
        EXPECT_EQ(late.Urb()->UrbIsochronousTransfer.ErrorCount, 2u);
        // The two late packets carry no data, so the third is the first one taken.
        firstTaken = late.Urb()->UrbIsochronousTransfer.StartFrame + 2;
    }
    // A copy this time, so it has to be fetched again after the record is restarted.
    HxUsb::SInRecord r = model->InRecord(0x82);
    EXPECT_EQ(r.frames, 13u);
    // If the ten frames were 1 to 10, the clock now reads 14 and the late transfer starts at 13.
    // Frames 13 and 14 are late and 15 is the first taken, so 11 to 14 are lost: 15 - 10 - 1 = 4.
    EXPECT_EQ(r.gaps, firstTaken - lastAsked - 1);
    EXPECT_EQ(r.gaps, 4u);
    // The four lost frames lie next to each other, so they make one run.
    EXPECT_EQ(r.dropouts, 1u);
    // A new record: the pause before it is no gap.
    model->RestartInRecord(0x82);
    AdvanceMs(20);
    {
        CIsoTransfer again(capture, five, true);
        take(again, 6);
    }
    r = model->InRecord(0x82);
    EXPECT_EQ(r.frames, 5u);
    EXPECT_EQ(r.gaps, 0u);
    EXPECT_EQ(r.dropouts, 0u);
}

TEST_F(UsbIsoch, A44100HzPatternIsCountedPerFrame) {
    Configure("uac1-generic");
    // The key reads: endpoint rather than entity, address 0x01, selector 1, channel 0. Writing it
    // directly sets the sampling rate on the device without a host request.
    model->controls[{true, 0x01, 0x01, 0}].cur = 44100;
    std::vector<ULONG> packets;
    // 44.1 samples fall in a frame, so nine packets of 44 and one of 45 make up the 441 samples of
    // ten frames.
    for (int i = 0; i < 10; ++i) {
        packets.push_back((i == 9 ? 45 : 44) * 4);
    }
    CIsoTransfer t(render, packets, false);
    ASSERT_EQ(t.Send(pdo), STATUS_PENDING);
    AdvanceMs(12);
    ASSERT_TRUE(t.request.done);
    std::vector<uint32_t> expected(9, 44);
    expected.push_back(45);
    EXPECT_EQ(model->OutRecord(0x01).samplesPerFrame, expected);
}

TEST_F(UsbIsoch, BadTransfersFailAsTheBusDoes) {
    Configure("uac2-headset");
    // Each case gives the packet sizes, how the start frame is chosen and the two statuses
    // expected: the one the IRP returns and the one in the URB.
    struct Case {
        const char* what;
        std::vector<ULONG> packets;
        bool asap;
        LONG startOffset;
        NTSTATUS status;
        USBD_STATUS usbd;
    };
    // A frame has eight microframes at high speed, so 12 packets are one and a half frames and are
    // refused, while 8 are exactly one.
    const Case cases[] = {
        {"not whole frames at high speed", std::vector<ULONG>(12, 24), true, 0,
         STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
        {"packet above the maximum", std::vector<ULONG>(8, 200), true, 0, STATUS_INVALID_PARAMETER,
         USBD_STATUS_INVALID_PARAMETER},
        {"start frame already past", std::vector<ULONG>(8, 24), false, -5, STATUS_UNSUCCESSFUL,
         USBD_STATUS_ISOCH_REQUEST_FAILED},
        {"start frame too far ahead", std::vector<ULONG>(8, 24), false, 5000, STATUS_UNSUCCESSFUL,
         USBD_STATUS_BAD_START_FRAME},
    };
    // Lets the frame counter pass 5 first, so that an offset of -5 names an ordinary earlier frame
    // and not one below zero.
    AdvanceMs(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIsoTransfer t(render, c.packets, false, HxUsbFrameNumber() + c.startOffset, c.asap);
        // These transfers are refused on submission, so the status is checked at once and no time
        // has to pass.
        EXPECT_EQ(t.Send(pdo), c.status);
        EXPECT_EQ(t.Urb()->UrbHeader.Status, c.usbd);
    }
    // A stale handle after a new selection.
    CIsoTransfer stale(render, std::vector<ULONG>(8, 24), false);
    std::vector<USBD_PIPE_INFORMATION> pipes;
    // Selecting the setting again replaces both of its pipes, data and feedback, and the handle in
    // render stops being valid.
    ASSERT_EQ(SelectAlternate(pdo, *config, 1, 1, 2, &pipes), STATUS_SUCCESS);
    EXPECT_EQ(stale.Send(pdo), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    // High speed: eight packets a frame, 6 samples of 4 bytes per microframe at 48 kHz.
    CIsoTransfer good(pipes[0].PipeHandle, std::vector<ULONG>(16, 24), false);
    ASSERT_EQ(good.Send(pdo), STATUS_PENDING);
    AdvanceMs(4);
    ASSERT_TRUE(good.request.done);
    // The record has one entry per packet, which at high speed is a microframe: 24 / 4 = 6
    // samples, sixteen times over two frames.
    EXPECT_EQ(model->OutRecord(0x01).samplesPerFrame, std::vector<uint32_t>(16, 6));
}

TEST_F(UsbIsoch, CompletionsKeepFrameOrderAcrossTheWrap) {
    // SetUp has already started the bus at frame 0, so it is shut down and started again 8 frames
    // before the counter wraps. The framework's own TearDown then ends this second run.
    TearDown();
    Start(0xFFFFFFF8u);
    Configure("uac1-generic");
    std::vector<std::unique_ptr<CIsoTransfer>> urbs;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        urbs.push_back(std::make_unique<CIsoTransfer>(render, std::vector<ULONG>(5, 192), false));
        urbs.back()->Send(pdo);
    }
    // Time moves one millisecond at a time to show the order. After a single long step the
    // transfers would all be done and tell nothing. Two that finished in the same step would be
    // listed by index.
    for (int ms = 0; ms < 25; ++ms) {
        AdvanceMs(1);
        for (int i = 0; i < 4; ++i) {
            if (urbs[i]->request.done && std::find(order.begin(), order.end(), i) == order.end()) {
                order.push_back(i);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // The sum is unsigned and wraps as the counter does. With the first transfer at 0xFFFFFFF9 the
    // second starts at 0xFFFFFFFE and runs through 0 to frame 2.
    EXPECT_EQ(urbs[1]->Urb()->UrbIsochronousTransfer.StartFrame,
              urbs[0]->Urb()->UrbIsochronousTransfer.StartFrame + 5);
    // 25 steps from 0xFFFFFFF8 lead to 17.
    EXPECT_LT(HxUsbFrameNumber(), 0x100u);  // the counter wrapped
}

TEST_F(UsbIsoch, AFastDeviceClockGivesAnExtraSampleWhenDue) {
    Configure("uac1-generic");
    model->SetClockOffsetPpm(10);
    std::vector<ULONG> perFrame;
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(SelectAlternate(pdo, *config, 2, 1, 1, &pipes), STATUS_SUCCESS);
    // 48000 x (1 + 10e-6) per second: 48.00048 a frame, an extra sample after 2084 frames.
    for (int batch = 0; batch < 220; ++batch) {
        CIsoTransfer t(pipes[0].PipeHandle, std::vector<ULONG>(10, 98), true);
        ASSERT_EQ(t.Send(pdo), STATUS_PENDING);
        AdvanceMs(11);  // from the next frame, ten frames
        ASSERT_TRUE(t.request.done);
        for (ULONG i = 0; i < 10; ++i) {
            perFrame.push_back(t.Urb()->UrbIsochronousTransfer.IsoPacket[i].Length / 2);
        }
    }
    const auto extra = std::find(perFrame.begin(), perFrame.end(), 49u);
    ASSERT_NE(extra, perFrame.end());
    // The surplus of 0.00048 samples a packet adds up to a whole one after 2083.3 packets, so the
    // 2084th packet, index 2083, carries 49.
    EXPECT_EQ(extra - perFrame.begin(), 2083);
    // The cast gives both sides a signed type. Every packet but one has to hold exactly 48
    // samples.
    EXPECT_EQ(std::count(perFrame.begin(), perFrame.end(), 48u), long(perFrame.size()) - 1);
}

TEST_F(UsbIsoch, FeedbackReportsTheDeviceClock) {
    Configure("uac2-headset");
    CIsoTransfer fb(feedback, std::vector<ULONG>(4, 4), true);
    ASSERT_EQ(fb.Send(pdo), STATUS_PENDING);
    AdvanceMs(6);
    ASSERT_TRUE(fb.request.done);
    const auto& t = fb.Urb()->UrbIsochronousTransfer;
    EXPECT_EQ(t.IsoPacket[0].Length, 4u);
    ULONG value = 0;
    std::memcpy(&value, fb.data.data(), 4);
    // High speed feedback is a 16.16 fixed-point number, so the whole samples sit above bit 16.
    EXPECT_EQ(value, 6u << 16);  // 48 kHz: 6.0 samples per microframe
    // Model forms at both speeds, exact and rounded.
    struct Case {
        bool high;
        uint32_t rate;
        bool rounded;
        uint32_t value;
    };
    // High speed values are samples per microframe in 16.16, full speed ones samples per frame in
    // 10.14. So 44100 gives 5.5125 x 65536 = 0x58333 at high speed and 44.1 x 16384 = 0xB0666 at
    // full speed, fractions dropped.
    const Case cases[] = {{true, 48000, false, 0x60000},  {true, 44100, false, 0x58333},
                          {true, 44100, true, 0x58380},   {true, 88200, true, 0xB0640},
                          {false, 48000, false, 0xC0000}, {false, 44100, false, 0xB0666},
                          {false, 44100, true, 0x0B0640}, {false, 176400, true, 0x2C1980}};
    for (const Case& c : cases) {
        // A separate model is built from the plugged headset's descriptors with the speed of the
        // case, so both forms can be checked without plugging in another device.
        HxUsb::CUsbDeviceModel m(
            std::vector<uint8_t>(model->DeviceDescriptor().begin(),
                                 model->DeviceDescriptor().end()),
            std::vector<uint8_t>(model->Configuration().begin(), model->Configuration().end()),
            c.high);
        m.uac20 = true;
        // The clock's id has to match the entity in the key below, or the rate set there would
        // belong to another entity.
        m.clockId = 10;
        m.controls[{false, 10, 0x01, 0}].cur = c.rate;
        m.roundedFeedback = c.rounded;
        const std::vector<uint8_t> bytes = m.Feedback(0x01);
        // The 10.14 form fits in 3 bytes; the 16.16 form takes 4.
        ASSERT_EQ(bytes.size(), c.high ? 4u : 3u);
        EXPECT_EQ(HxUsb::GetLe(bytes, 0, uint8_t(bytes.size()), false), c.value) << c.rate;
    }
}

TEST_F(UsbBus, RequestsAreAnsweredFromDeviceState) {
    PDEVICE_OBJECT pdo = Plug("uac1-generic");
    CConfigured c(pdo);
    ASSERT_EQ(c.status, STATUS_SUCCESS);
    struct Case {
        const char* what;
        USHORT function;
        UCHAR request;
        USHORT value;
        USHORT index;
        USHORT length;
        std::vector<uint8_t> reply;  // empty: stalls
    };
    // For the class requests the high byte of value is the control selector and the low byte the
    // channel; the high byte of index is the unit and the low byte the interface, or for an
    // endpoint request the address. Replies are little-endian: 00 D8 is -10240, which is -40 dB in
    // steps of 1/256 dB, and 80 BB 00 is 48000.
    const Case cases[] = {
        {"master mute", URB_FUNCTION_CLASS_INTERFACE, 0x81, 0x0100, 0x0200, 1, {0}},
        {"left volume cur", URB_FUNCTION_CLASS_INTERFACE, 0x81, 0x0201, 0x0200, 2, {0, 0}},
        {"left volume min", URB_FUNCTION_CLASS_INTERFACE, 0x82, 0x0201, 0x0200, 2, {0x00, 0xD8}},
        {"left volume res", URB_FUNCTION_CLASS_INTERFACE, 0x84, 0x0201, 0x0200, 2, {0x00, 0x01}},
        {"bass", URB_FUNCTION_CLASS_INTERFACE, 0x83, 0x0300, 0x0200, 1, {48}},
        {"selector", URB_FUNCTION_CLASS_INTERFACE, 0x81, 0x0000, 0x0600, 1, {1}},
        {"endpoint rate", URB_FUNCTION_CLASS_ENDPOINT, 0x81, 0x0100, 0x0001, 3, {0x80, 0xBB, 0x00}},
        {"unknown control", URB_FUNCTION_CLASS_INTERFACE, 0x81, 0x0900, 0x0200, 1, {}},
        {"unknown vendor request", URB_FUNCTION_VENDOR_DEVICE, 0x42, 0, 0, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> data(k.length);
        USBD_STATUS usbd = 0;
        const NTSTATUS s =
            ClassRequest(pdo, k.function, true, k.request, k.value, k.index, data, &usbd);
        // A stall shows in both statuses: the IRP fails and the URB names the stall as the cause.
        if (k.reply.empty()) {
            EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
            EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
        } else {
            EXPECT_EQ(s, STATUS_SUCCESS);
            EXPECT_EQ(data, k.reply);
        }
    }
    // A write is kept; a knob turned on the device queues the status word naming the unit.
    std::vector<uint8_t> volume{0x00, 0xF0};
    ASSERT_EQ(ClassRequest(pdo, URB_FUNCTION_CLASS_INTERFACE, false, 0x01, 0x0201, 0x0200, volume),
              STATUS_SUCCESS);
    // 00 F0 is 0xF000, and the model keeps it with its sign as -0x1000. The extra parentheses stop
    // the macro from splitting its argument at the commas inside the braces.
    EXPECT_EQ((model->controls[{false, 2, 0x02, 1}].cur), -0x1000);
    URB urb{};
    std::vector<uint8_t> status(2);
    urb.UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.UrbBulkOrInterruptTransfer.PipeHandle = c.Interface(0)->Pipes[0].PipeHandle;
    urb.UrbBulkOrInterruptTransfer.TransferFlags =
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    urb.UrbBulkOrInterruptTransfer.TransferBuffer = status.data();
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 2;
    CRequest interrupt;
    ASSERT_EQ(interrupt.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    AdvanceMs(1);
    // The device has nothing to report yet, so the transfer keeps waiting instead of completing
    // empty.
    EXPECT_FALSE(interrupt.done);
    // Acts as the user at the headset: left volume on unit 2 changes without a host request.
    model->TurnControl({false, 2, 0x02, 1}, -0x800);
    AdvanceMs(1);
    ASSERT_TRUE(interrupt.done);
    // The first byte has its top bit set to say that an interrupt is pending; the second is the id
    // of the unit that changed.
    EXPECT_EQ(status, (std::vector<uint8_t>{0x80, 2}));
    // A waiting interrupt transfer ends with STATUS_CANCELLED when its pipe is aborted.
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 2;
    CRequest waiting;
    ASSERT_EQ(waiting.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_PENDING);
    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    // The abort names the pipe, not the transfer, and ends what is waiting there.
    abort.UrbPipeRequest.PipeHandle = c.Interface(0)->Pipes[0].PipeHandle;
    EXPECT_EQ(Submit(pdo, &abort), STATUS_SUCCESS);
    ASSERT_TRUE(waiting.done);
    EXPECT_EQ(waiting.status, STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(UsbBus, FaultsGiveTheirStatuses) {
    PDEVICE_OBJECT pdo = Plug("uac1-generic");
    CConfigured c(pdo);
    ASSERT_EQ(c.status, STATUS_SUCCESS);
    std::vector<uint8_t> data(1);
    // A reply held back: the caller's time-out cancels it.
    model->InjectFault({HxUsb::EFault::NoReply, 0x81, std::nullopt, std::nullopt, 1});
    URB held{};
    // Built by hand instead of through ClassRequest because the test needs the pending IRP in
    // order to cancel it.
    UsbBuildVendorRequest(&held, URB_FUNCTION_CLASS_INTERFACE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_IN,
                          0, 0x81, 0x0100, 0x0200, data.data(), nullptr, 1, nullptr);
    CRequest r;
    ASSERT_EQ(r.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_URB, &held), STATUS_PENDING);
    // The bus has no time-out of its own here: half a second passes and the request is still
    // pending.
    AdvanceMs(500);
    EXPECT_FALSE(r.done);
    IoCancelIrp(r.irp);
    // The cancel completes the request at once, with no frame having to pass.
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.status, STATUS_CANCELLED);
    EXPECT_EQ(held.UrbHeader.Status, USBD_STATUS_CANCELED);
    // Short and garbled replies.
    model->InjectFault({HxUsb::EFault::ShortReply, 0x06, std::nullopt, std::nullopt, 1, 8});
    // The fault's last value, 8, is the length the reply is cut to, out of the 18 bytes asked for.
    EXPECT_EQ(GetDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18).size(), 8u);
    model->InjectFault({HxUsb::EFault::GarbledReply, 0x06, std::nullopt, std::nullopt, 1});
    // The garbled reply has its first byte inverted: the length 18, 0x12, reads as 0xED.
    EXPECT_EQ(GetDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18)[0], uint8_t(~18));
    model->InjectFault({HxUsb::EFault::Stall, 0x81, std::nullopt, std::nullopt, 1});
    USBD_STATUS usbd = 0;
    EXPECT_EQ(
        ClassRequest(pdo, URB_FUNCTION_CLASS_INTERFACE, true, 0x81, 0x0100, 0x0200, data, &usbd),
        STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
    // Port status fails once, then reads connected and enabled.
    model->InjectFault(
        {HxUsb::EFault::PortStatusFails, std::nullopt, std::nullopt, std::nullopt, 1});
    ULONG portStatus = 0;
    {
        CRequest q;
        // The reply goes straight into portStatus, which is why it is declared outside the blocks
        // and read after the second request.
        q.Send(pdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus);
        EXPECT_EQ(q.status, STATUS_NO_SUCH_DEVICE);
    }
    {
        CRequest q;
        q.Send(pdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus);
        EXPECT_EQ(q.status, STATUS_SUCCESS);
        EXPECT_EQ(portStatus, ULONG(USBD_PORT_CONNECTED | USBD_PORT_ENABLED));
    }
    // A halted endpoint until the pipe is reset.
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(SelectAlternate(pdo, c, 1, 1, 1, &pipes), STATUS_SUCCESS);
    // Halts the endpoint on the device's side, so the next transfer is refused when it is sent.
    model->Halt(0x01, true);
    {
        CIsoTransfer t(pipes[0].PipeHandle, std::vector<ULONG>(1, 192), false);
        EXPECT_EQ(t.Send(pdo), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(t.Urb()->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
    }
    URB reset{};
    reset.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    reset.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    reset.UrbPipeRequest.PipeHandle = pipes[0].PipeHandle;
    // The reset also clears the halt, which the next transfer shows by being accepted on the same
    // handle.
    EXPECT_EQ(Submit(pdo, &reset), STATUS_SUCCESS);
    // Per-packet errors.
    model->InjectFault({HxUsb::EFault::PacketError, std::nullopt, std::nullopt, uint8_t(0x01), 1, 0,
                        USBD_STATUS_XACT_ERROR});
    CIsoTransfer t(pipes[0].PipeHandle, std::vector<ULONG>(2, 192), false);
    ASSERT_EQ(t.Send(pdo), STATUS_PENDING);
    AdvanceMs(4);
    ASSERT_TRUE(t.request.done);
    // The fault is good for one packet, so the second packet of the transfer is not counted as an
    // error.
    EXPECT_EQ(t.Urb()->UrbIsochronousTransfer.ErrorCount, 1u);
    EXPECT_EQ(t.Urb()->UrbIsochronousTransfer.IsoPacket[0].Status, USBD_STATUS_XACT_ERROR);
    // Port reset: alternate settings back to 0, configuration kept.
    {
        CRequest q;
        q.Send(pdo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
        EXPECT_EQ(q.status, STATUS_SUCCESS);
    }
    EXPECT_EQ(model->ActiveAlternate(1), 0);
    EXPECT_NE(model->ConfigurationValue(), 0);
    CIsoTransfer gone(pipes[0].PipeHandle, std::vector<ULONG>(1, 192), false);
    // The reset put interface 1 back to setting 0, so the handle from setting 1 no longer names a
    // pipe, although the device is still configured.
    EXPECT_EQ(gone.Send(pdo), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbBus, DisconnectCompletesPendingTransfersAndRemovesTheDevice) {
    PDEVICE_OBJECT pdo = Plug("uac1-generic");
    ASSERT_EQ(g_client.fdos.size(), 1u);
    CConfigured c(pdo);
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(SelectAlternate(pdo, c, 1, 1, 1, &pipes), STATUS_SUCCESS);
    std::vector<std::unique_ptr<CIsoTransfer>> urbs;
    for (int i = 0; i < 3; ++i) {
        urbs.push_back(
            std::make_unique<CIsoTransfer>(pipes[0].PipeHandle, std::vector<ULONG>(5, 192), false));
        ASSERT_EQ(urbs.back()->Send(pdo), STATUS_PENDING);
    }
    EXPECT_EQ(HxUsbPendingTransfers(port), 3u);
    // Drops the "start" logged when the device was plugged in, so that the log holds the removal
    // alone.
    g_client.log.clear();
    HxUsbUnplug(port);
    for (auto& u : urbs) {
        // No time passes after the unplug: it completes the queued transfers itself.
        ASSERT_TRUE(u->request.done);
        EXPECT_EQ(u->request.status, STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(u->Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    }
    // The client hears of the surprise removal first, and its device is deleted in the remove that
    // follows.
    EXPECT_THAT(g_client.log, testing::ElementsAre("surprise removal", "remove"));
    EXPECT_EQ(HxUsbPdo(port), nullptr);
}

// Gives an empty string for a null PDO or a failed query, so callers that rely on the key check
// that it is not empty.
std::u16string DriverKeyOf(PDEVICE_OBJECT pdo) {
    WCHAR key[128] = {};
    ULONG size = 0;
    if (pdo == nullptr ||
        !NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof key, key, &size)))
        return {};
    return key;
}

TEST_F(UsbBus, CycleBringsTheDeviceBackAsANewPdoOnItsPort) {
    PDEVICE_OBJECT pdo = Plug("uac1-generic");
    // Read before the cycle, because the PDO does not survive it.
    const std::u16string key = DriverKeyOf(pdo);
    g_client.log.clear();
    CRequest q;
    q.Send(pdo, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    EXPECT_EQ(q.status, STATUS_SUCCESS);
    // The device returns once time has passed, not within the request, so the clock has to move
    // before the new PDO is looked up.
    AdvanceMs(2);
    EXPECT_THAT(g_client.log, testing::ElementsAre("surprise removal", "remove", "start"));
    EXPECT_EQ(HxUsbPortOf(model.get()), port);
    ASSERT_NE(HxUsbPdo(port), nullptr);
    EXPECT_EQ(DriverKeyOf(HxUsbPdo(port)), key);  // the same device instance
}

// The catalogue's headset with a serial number string.
std::shared_ptr<HxUsb::CUsbDeviceModel> WithSerialNumber(const char* name) {
    auto base = HxUsb::MakeHeadset(name);
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    // Byte 16 is iSerialNumber; the 3 has to match the index of the string added below.
    device[16] = 3;
    // A new model is built around the changed descriptor. It takes over the descriptors, speed and
    // strings; other fields stay as the constructor sets them.
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(
        device, std::vector<uint8_t>(base->Configuration().begin(), base->Configuration().end()),
        base->HighSpeed());
    m->strings = base->strings;
    m->strings[3] = u"HX-0001";
    return m;
}

// A device without a serial number is known by its port: plugged back into the port it left
// it is the same device instance, with the driver key that holds its settings; on another port
// it is a new instance. One with a serial number is the same instance on every port.
TEST_F(UsbBus, TheDeviceInstanceFollowsThePortUnlessTheDeviceHasASerialNumber) {
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial number" : "no serial number");
        // Makes a new model for every plug, so the instance is recognised by port or serial number
        // and not by the model object.
        auto make = [&] {
            return serial ? WithSerialNumber("uac1-generic") : HxUsb::MakeHeadset("uac1-generic");
        };
        const ULONG first = HxUsbPlug(make());
        ASSERT_EQ(first, 1u);
        const std::u16string key = DriverKeyOf(HxUsbPdo(first));
        ASSERT_FALSE(key.empty());
        // A taken port takes no second device; the next free one is the next port.
        EXPECT_EQ(HxUsbPlug(HxUsb::MakeHeadset("uac1-model-0b"), first), 0u);
        // Ports count from 1, which leaves 0 free to mean that the plug was refused.
        EXPECT_EQ(HxUsbNextPort(), 2u);

        HxUsbUnplug(first);
        EXPECT_EQ(HxUsbNextPort(), first);  // the port it left is free again
        const ULONG back = HxUsbPlug(make());
        ASSERT_EQ(back, first);
        EXPECT_EQ(DriverKeyOf(HxUsbPdo(back)), key);

        HxUsbUnplug(back);
        // Port 3 is asked for although port 1 is free, so the port is what differs from the
        // earlier plugs.
        const ULONG other = HxUsbPlug(make(), 3);
        ASSERT_EQ(other, 3u);
        const std::u16string otherKey = DriverKeyOf(HxUsbPdo(other));
        EXPECT_FALSE(otherKey.empty());
        // One check serves both rounds: the keys have to be equal with a serial number and
        // different without one.
        EXPECT_EQ(otherKey == key, serial);
        // Leaves port 1 free for the second round, which expects to get it again.
        HxUsbUnplug(other);
    }
}

TEST_F(UsbBus, IdleNotificationCallsBackAndCompletesOnResume) {
    PDEVICE_OBJECT pdo = Plug("uac1-generic");
    // The callback has to convert to a plain function pointer, so the lambda cannot capture, and
    // the flag it sets is static. It is cleared on the next line because a static keeps its value
    // when the test is repeated.
    static bool called = false;
    called = false;
    USB_IDLE_CALLBACK_INFO info{[](PVOID) { called = true; }, nullptr};
    CRequest idle;
    ASSERT_EQ(idle.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info), STATUS_PENDING);
    // The idle request stays pending until the bus lets the device idle. That runs the callback
    // and suspends the device; the request itself completes on resume.
    EXPECT_TRUE(HxUsbLetIdle(port));
    EXPECT_TRUE(called);
    EXPECT_TRUE(model->suspended);
    HxUsbResume(port);
    ASSERT_TRUE(idle.done);
    EXPECT_EQ(idle.status, STATUS_SUCCESS);
    // With suspend turned off in the model the request is refused at once instead of waiting.
    model->suspendable = false;
    CRequest refused;
    refused.Send(pdo, IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info);
    EXPECT_EQ(refused.status, STATUS_NOT_SUPPORTED);
}

}  // namespace
