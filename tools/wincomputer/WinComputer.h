// The simulated Windows computer's machine as the tools run it: the registry, the clock, the
// driver's module of the chosen build installed into the sandbox's driver folder and bound to
// the catalogue's headsets, the USB bus and a user-mode process. The tools learn about the
// driver only through the platform (the PnP manager, kernel streaming, the registry).
#pragma once

#include <memory>
#include <string>

#include <hxportcls.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "tools/wincomputer/KsClient.h"

namespace win_computer {

enum class EBuild { Legacy, Win8 };

// The driver's service and its image as its setup installs it.
inline constexpr char16_t kDriverService[] = u"HX_70";
inline constexpr char16_t kDriverImage[] = u"\\SystemRoot\\System32\\drivers\\HX_70.sys";

// The driver's setup: the build's module into the sandbox's "Windows\System32\drivers" as
// "HX_70.sys" (needs a sandbox root, HxSetSandboxRoot).
NTSTATUS InstallDriverImage(EBuild build);

class CComputer {
public:
    // Needs a sandbox root (HxSetSandboxRoot): copies the build's module into its
    // "Windows\System32\drivers", installs the driver for every catalogue headset, opens the
    // registry (in memory, or the file given) and starts the bus.
    NTSTATUS Start(EBuild build, const char* registryFile = ":memory:", bool manualClock = true);
    void Stop();

    // Plugs a headset into the port given (0: the lowest free one); the port, 0 on failure.
    ULONG Plug(const char* name, ULONG port = 0);
    ULONG Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port = 0);
    void Unplug(ULONG port);

    // Whether the driver's device object stands on the port's stack (it started there).
    static bool DriverStarted(ULONG port);
    // The host file the PnP manager mapped the driver from; empty before its first device.
    static std::string DriverImageFile();

    // The user-mode process the tools' KS client runs in.
    HXPROCESS Process() const { return m_Process; }
    // The headset plugged last (null before a plug).
    std::shared_ptr<HxUsb::CUsbDeviceModel> Model() const { return m_Model; }
    // Opens a filter link in the computer's process.
    NTSTATUS Open(const std::u16string& link, HANDLE* handle) const;
    void Close(HANDLE handle) const;
    EBuild Build() const { return m_Build; }

private:
    std::shared_ptr<HxUsb::CUsbDeviceModel> m_Model;
    HXPROCESS m_Process = nullptr;
    EBuild m_Build = EBuild::Legacy;
    bool m_bStarted = false;
};

}  // namespace win_computer
