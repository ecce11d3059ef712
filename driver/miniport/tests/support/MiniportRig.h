// The miniport tests' simulated computer: the driver image registered for every catalogue
// headset (its entry installs the walks and the miniport factories); a test plugs a
// chosen headset in test time and reaches the wave filters that appear, through the user-mode KS
// layer (a process and its handles, tools/wincomputer's KS client) or directly (the port's
// miniport object).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/stream/StreamInterfaces.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "tools/wincomputer/KsClient.h"

class CKernelLibWaveCyclic;

namespace miniport_rig {

using win_computer::Narrow;
using win_computer::SWaveFilter;

// Starts and stops the simulated computer with the driver linked in (the tools run its module
// on tools/wincomputer's CComputer).
class CRig {
public:
    // Opens an in-memory registry (or the file given), registers the driver, starts the bus.
    NTSTATUS Start(const char* registryFile = ":memory:", bool manualClock = true);
    void Stop();

    // Plugs a catalogue headset into the port given (0: the lowest free one); the port number,
    // 0 on failure.
    ULONG Plug(const char* name, ULONG port = 0);
    ULONG Plug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port = 0);
    void Unplug(ULONG port);

    // Miniport factories in place of the driver's, for the driver's loads until the stop.
    static void UseMiniportFactories(PFNCREATEINSTANCE Topology, PFNCREATEWAVEMINIPORT Wave);

    // The functional device object of a plugged headset (null before or without a start).
    static PDEVICE_OBJECT Fdo(ULONG port);

    // The wave miniports the driver made since the last plug, reached directly, by the end of
    // their subdevice name ("Out00Wave"); null when none. Valid while the headset stays.
    static CKernelLibWaveCyclic* FindMiniport(std::u16string_view suffix);

    HXPROCESS Process() const { return m_Process; }
    // The headset plugged last (null before a plug).
    std::shared_ptr<HxUsb::CUsbDeviceModel> Model() const { return m_Model; }
    // Opens a filter link in the rig's process.
    NTSTATUS Open(const std::u16string& link, HANDLE* handle);
    void Close(HANDLE handle);

private:
    std::shared_ptr<HxUsb::CUsbDeviceModel> m_Model;
    HXPROCESS m_Process = nullptr;
    bool m_bStarted = false;
};

}  // namespace miniport_rig
