// The simulated computer's USB bus: host controls. The bus is a kernel driver ("HxUsbBus",
// root-enumerated as "ROOT\HXUSBBUS") with one PDO per plugged device, reported to the Plug and
// Play manager as bus relations. Hosts and tests call these at PASSIVE_LEVEL; drivers never do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wdm.h>

#include "platform/usb/devices/UsbDeviceModel.h"

// Starts the bus (registers its driver and root-enumerates it); the frame counter starts at
// `startFrame` (a test may start it near the 32-bit wrap). STATUS_SUCCESS when already running.
NTSTATUS HxUsbStartBus(ULONG startFrame = 0);
// Removes every device and the bus itself (HxMachineReset does the rest).
void HxUsbStopBus();
bool HxUsbBusRunning();

// Plugs a device into a port (numbered from 1) and enumerates it: the port given, or with 0 the
// lowest port no device is plugged into. The port's number, 0 when the bus is not running or
// the port given is taken. The model is shared with the caller, who acts as the user's hands
// on it. A device without a serial number is known by its port (its instance id, and so its
// registry keys, follow the port): plugged back into the port it left, it is the same device
// instance; on another port it is a new one. A device with a serial number is the same
// instance on every port. A port cycle brings the device back on its own port.
ULONG HxUsbPlug(std::shared_ptr<HxUsb::CUsbDeviceModel> model, ULONG port = 0);
// The port the next HxUsbPlug without a port takes (so a test can prepare the registry keys
// of a device without a serial number first).
ULONG HxUsbNextPort();
// Pulls the device out: pending transfers complete with USBD_STATUS_DEVICE_GONE, later ones
// fail, the port reads not connected and the PnP manager sees a surprise removal.
void HxUsbUnplug(ULONG port);
// The device id the bus reports for a device of these ids, "USB\\VID_vvvv&PID_pppp" (upper-case
// hex): its first hardware id without the revision, which a driver's setup names it by.
std::u16string HxUsbDeviceId(USHORT vendor, USHORT product);
// The PDO of the device on a port (null when none) and the top of its stack.
PDEVICE_OBJECT HxUsbPdo(ULONG port);
// The device models plugged in now, in port order (user-mode stand-ins reach their HID
// interfaces through these).
std::vector<std::shared_ptr<HxUsb::CUsbDeviceModel>> HxUsbPluggedModels();
// The port a device model is plugged into now (0 when none).
ULONG HxUsbPortOf(const HxUsb::CUsbDeviceModel* model);

// The bus's frame counter: 1 ms frames; microframes (125 us) for high-speed devices.
ULONG HxUsbFrameNumber();
ULONG HxUsbMicroframeNumber();

// Selective suspend: calls the idle callback of the device's pending idle request (the device
// suspends); resume completes that request. False when none is pending.
bool HxUsbLetIdle(ULONG port);
void HxUsbResume(ULONG port);
// Transfers pending on a port (control requests held by a fault, isochronous, interrupt, bulk).
size_t HxUsbPendingTransfers(ULONG port);
// The device's port status counts, for tests: requests answered.
ULONG HxUsbPortResets(ULONG port);

// A diagnosis for real-time hosts, off by default: with `on`, an isochronous OUT transfer
// submitted late, or with `spareFrames` or fewer frames before its first, writes the bus's last
// events to stderr (its DPC's begin against the timer's due time, each completion handed back,
// each OUT submission), with the submitting thread's own clock, run-queue wait, context
// switches, page faults and its vCPU's steal time since that thread's previous event.
void HxUsbTraceLateTransfers(bool on, int spareFrames = 0);
// A host's own event in that trace (a probe thread's late wake-up: ref its due time).
void HxUsbTraceNote(char kind, LONGLONG ref);
