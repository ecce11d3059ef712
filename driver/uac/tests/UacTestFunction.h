// A simulated headset on the bus and an audio function over it: the function's outer unknown
// answers IUsbRequest by sending the URBs to the device's PDO and logs every class and vendor
// request; its device start runs the control walk on the device's configuration.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uac/tests/support/UacWalkFunction.h"
#include "platform/usb/devices/UsbDescriptorBuilder.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/tests/UsbTestSupport.h"

namespace uactest {

constexpr ULONG kTestTag = HX_TAG("tUaf");
constexpr const char16_t* kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0031";

struct SLogged {
    bool vendor;
    bool in;
    UCHAR request;
    USHORT value;
    USHORT index;
    ULONG length;
    std::vector<UCHAR> data;  // what an OUT request sent
};

// The device object's part over the simulated bus: the configuration the device answers, and
// every class and vendor request logged on its way to the device's PDO.
class CTestUsbRequest final : public uacwalk::CWalkUsbRequest {
public:
    explicit CTestUsbRequest(PDEVICE_OBJECT Pdo) : m_pPdo(Pdo) {
        std::vector<uint8_t> head =
            usbtest::GetDescriptor(Pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9);
        if (head.size() == 9)
            m_Config = usbtest::GetDescriptor(Pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                              head[2] | head[3] << 8);
    }

    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override {
        return m_Config.size() >= 9
                   ? reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_Config.data())
                   : nullptr;
    }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return m_pPdo; }
    NTSTATUS SubmitUrb(PURB Urb) override {
        const USHORT function = Urb->UrbHeader.Function;
        if (function == URB_FUNCTION_CLASS_INTERFACE || function == URB_FUNCTION_VENDOR_INTERFACE) {
            const auto& u = Urb->UrbControlVendorClassRequest;
            SLogged entry{function == URB_FUNCTION_VENDOR_INTERFACE,
                          (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0,
                          u.Request,
                          u.Value,
                          u.Index,
                          u.TransferBufferLength,
                          {}};
            if (!entry.in && u.TransferBuffer)
                entry.data.assign(static_cast<UCHAR*>(u.TransferBuffer),
                                  static_cast<UCHAR*>(u.TransferBuffer) + u.TransferBufferLength);
            Log.push_back(entry);
        }
        if (!m_pPdo)
            return STATUS_DEVICE_NOT_CONNECTED;
        return usbtest::Submit(m_pPdo, Urb);
    }

    // The requests to a unit or terminal (the high byte of wIndex).
    std::vector<SLogged> To(UCHAR entity) const {
        std::vector<SLogged> out;
        for (const SLogged& l : Log)
            if ((l.index >> 8) == entity)
                out.push_back(l);
        return out;
    }

    std::vector<SLogged> Log;
    PDEVICE_OBJECT m_pPdo;
    std::vector<uint8_t> m_Config;
};

// The function walks the configuration its request answers.
using CTestFunction = uacwalk::CWalkFunction;

// The bus with one device, its registry, and a function built over it.
class UacFunctionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HxClockSetManual(true);
        ASSERT_EQ(HxRegistryOpen(RegistryPath()), STATUS_SUCCESS);
        ASSERT_EQ(HxUsbStartBus(0), STATUS_SUCCESS);
        node.HardwareId = u"USB\\VID_2F70&PID_0101";
        node.DriverKeyPath = kDriverKey;
        node.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\U\\1";
        fdo.HxNode = &node;
    }
    void TearDown() override {
        Destroy();
        Unplug();
        HxUsbStopBus();
        HxMachineReset();
        HxRegistryClose();
        EXPECT_EQ(HxPoolBlocksByTag(kTestTag), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("UAC1")), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("UA10")), 0u);
    }
    virtual std::string RegistryPath() { return ":memory:"; }

    void Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> m) {
        model = std::move(m);
        port = HxUsbPlug(model);
        pdo = HxUsbPdo(port);
        ASSERT_NE(pdo, nullptr);
    }
    void Unplug() {
        if (port != 0)
            HxUsbUnplug(port);
        port = 0;
        pdo = nullptr;
    }
    // Builds the function; its Init runs the walk, the link step and the restore.
    NTSTATUS Build(bool q1 = false) {
        request = new (NonPagedPool, kTestTag) CTestUsbRequest(pdo);
        request->NonDelegatingAddRef();
        function =
            new (NonPagedPool, kTestTag) CTestFunction(static_cast<IUsbRequest*>(request), q1);
        function->NonDelegatingAddRef();
        request->Inner = function->NonDelegatingUnknown();
        return function->Init(nullptr, &fdo, &lower, pdo);
    }
    void Destroy() {
        if (function) {
            request->Inner = nullptr;
            function->NonDelegatingRelease();
            function = nullptr;
        }
        if (request) {
            request->NonDelegatingRelease();
            request = nullptr;
        }
    }

    // A device whose AudioControl interface holds the given class-specific descriptors (each
    // a list of bytes after bLength and the type), with its controls to be filled by the test.
    static std::shared_ptr<HxUsb::CUsbDeviceModel> Device(
        const std::vector<std::vector<uint8_t>>& descriptors, bool endpointAfter = false) {
        HxUsb::CUsbDescriptorBuilder b;
        b.Interface(0, 0, 1, 1, 0);
        b.AcHeader(false).U8(0);
        for (const auto& d : descriptors) {
            b.CsInterface(d[0]);
            for (size_t i = 1; i < d.size(); ++i)
                b.U8(d[i]);
        }
        if (endpointAfter)
            b.Endpoint(0x83, 0x03, 2, 32, true);
        std::vector<uint8_t> device = {18,   1,    0,    1, 0, 0, 0, 64, 0x70,
                                       0x2F, 0x01, 0x09, 0, 1, 0, 0, 0,  1};
        return std::make_shared<HxUsb::CUsbDeviceModel>(device, b.Finish(), false);
    }
    static HxUsb::SControl Level(int64_t cur, int64_t min, int64_t max, int64_t res,
                                 uint8_t width = 2) {
        HxUsb::SControl c;
        c.cur = cur;
        c.min = min;
        c.max = max;
        c.res = res;
        c.width = width;
        return c;
    }

    HxDeviceNode node;
    DEVICE_OBJECT fdo{}, lower{};
    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    ULONG port = 0;
    PDEVICE_OBJECT pdo = nullptr;
    CTestUsbRequest* request = nullptr;
    CTestFunction* function = nullptr;
};

// The interface of an entity.
template <typename Interface>
Interface* As(PUNKNOWN unknown, REFIID iid) {
    Interface* out = nullptr;
    if (!unknown || !NT_SUCCESS(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return nullptr;
    out->Release();  // the function keeps the entity alive
    return out;
}

}  // namespace uactest
