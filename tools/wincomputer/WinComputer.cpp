/*
 * Brings the simulated machine up and down around one driver image and plugs headset models into
 * its bus. Start puts the module on the sandbox's drive, opens the registry, binds the driver to
 * the catalogue's hardware ids, starts the bus and last creates the process that Open and Close
 * work in. Stop undoes this from the bus down to the registry, and only after a Start that
 * succeeded. Plug keeps the model it was given in m_Model until the next Plug or Stop; Unplug
 * leaves it there.
 */
#include "tools/wincomputer/WinComputer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <portcls.h>

#include "platform/usb/include/hxusb.h"
#include "tools/wincomputer/KsClient.h"

namespace win_computer {

namespace {

std::u16string HardwareIdOf(USHORT product, USHORT vendor = HxUsb::kCatalogueVendorId) {
    return HxUsbDeviceId(vendor, product);
}

}  // namespace

// Linked when the build tree shares the sandbox's file system, copied otherwise.
NTSTATUS InstallDriverImage(EBuild build) {
    const std::string root = HxSandboxRoot();
    if (root.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;
    const std::filesystem::path folder = std::filesystem::path(root) / "Windows/System32/drivers";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path target = folder / "HX_70.sys";
    // Both link and copy_file refuse an existing target, so an image left by an earlier install,
    // perhaps of the other build, has to go first.
    std::filesystem::remove(target, error);
    const char* module = build == EBuild::Win8 ? HX_DRIVER_MODULE_WIN8 : HX_DRIVER_MODULE;
    if (link(module, target.c_str()) != 0 && !std::filesystem::copy_file(module, target, error)) {
        fprintf(stderr, "the driver's module %s could not be installed: %s\n", module,
                error.message().c_str());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CComputer::Start(EBuild build, const char* registryFile, bool manualClock) {
    m_Build = build;
    NTSTATUS status = InstallDriverImage(build);
    if (!NT_SUCCESS(status))
        return status;
    status = HxRegistryOpen(registryFile);
    if (!NT_SUCCESS(status))
        return status;
    HxClockSetManual(manualClock);
    // The Windows 8 build runs on the Windows 8 port.
    if (build == EBuild::Win8)
        HxPcSetVersion(kVersionWin8);
    // A model is made for each catalogue entry just to read its product id; the vendor id is the
    // catalogue's default.
    std::vector<std::u16string> ids;
    for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
        ids.push_back(HardwareIdOf(e.make()->ProductId()));
    status = HxInstallDriver(kDriverService, ids, kDriverImage);
    if (NT_SUCCESS(status))
        status = HxUsbStartBus();
    // m_bStarted is still false here, so a later Stop does nothing and the cleanup has to happen
    // now.
    if (!NT_SUCCESS(status)) {
        HxMachineReset();
        HxRegistryClose();
        return status;
    }
    m_Process = HxCreateProcess(false, u"audiosrv.exe");
    m_bStarted = true;
    return STATUS_SUCCESS;
}

void CComputer::Stop() {
    if (!m_bStarted)
        return;
    m_bStarted = false;
    HxUsbStopBus();
    HxMachineReset();
    m_Process = nullptr;
    m_Model.reset();
    HxRegistryClose();
    if (m_Build == EBuild::Win8)
        HxPcSetVersion(kVersionWinServer2003_UAAQFE);
}

ULONG CComputer::Plug(const char* name, ULONG port) {
    std::shared_ptr<HxUsb::CUsbDeviceModel> model = HxUsb::MakeHeadset(name);
    if (!model)
        return 0;
    return Plug(std::move(model), port);
}

// The name overload ends here too, but an unknown name returns 0 before m_Model is touched.
ULONG CComputer::Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port) {
    m_Model = std::move(model);
    // The computer's owner installed the driver for whatever device is plugged in.
    if (m_Model)
        HxServeHardwareId(kDriverService, HardwareIdOf(m_Model->ProductId(), m_Model->VendorId()));
    return HxUsbPlug(m_Model, port);
}

void CComputer::Unplug(ULONG port) {
    HxUsbUnplug(port);
}

bool CComputer::DriverStarted(ULONG port) {
    PDEVICE_OBJECT pdo = HxUsbPdo(port);
    if (!pdo)
        return false;
    // With nothing attached this returns the port's own device object, so a different top means a
    // driver has joined the stack. The reference it takes is dropped at once, as only the pointers
    // are compared.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    if (top)
        ObDereferenceObject(top);
    return top && top != pdo;
}

NTSTATUS CComputer::Open(const std::u16string& link, HANDLE* handle) const {
    return OpenFilter(m_Process, link, handle);
}

void CComputer::Close(HANDLE handle) const {
    HxCloseHandle(m_Process, handle);
}

std::string CComputer::DriverImageFile() {
    return HxDriverImageFile(kDriverService);
}

}  // namespace win_computer
