// The simulated computer's audio endpoint service, for hosts, tests and the stand-in's own
// programs: the endpoint builder runs on a thread of its own, which also delivers every
// IMMNotificationClient call.
#pragma once

#include <functional>
#include <string>

#include <devicetopology.h>

// Waits until the service has handled every device-interface change and delivered every
// notification that was due when the call began.
void HxAudioEndpointsSettle();
// Reads every endpoint's state again (what a jack-change event of a driver starts), then settles.
void HxAudioEndpointsRescan();
// Makes `endpointId` the default of its flow for `role` (kept in the registry); what the
// system's own private call does for the sound control panel and the driver maker's library.
HRESULT HxSetDefaultAudioEndpoint(LPCWSTR endpointId, ERole role);
// Disables or enables an endpoint (DEVICE_STATE_DISABLED while disabled).
HRESULT HxSetAudioEndpointEnabled(LPCWSTR endpointId, bool enabled);
// The FX property store of an endpoint, as the effects object and the sound control panel open
// it: STGM_READ or STGM_READWRITE. Kept in the registry under the endpoint's key; a write through
// any store is announced with OnPropertyValueChanged.
HRESULT HxOpenEndpointFxStore(LPCWSTR endpointId, DWORD stgmAccess, IPropertyStore** store);

// --- The simulated sound control panel ---------------------------------------------------------
// Makes "control.exe" a program of the simulated computer: ShellExecuteW of "control.exe" with
// "mmsys.cpl" starts the panel as a program of its own (C:\Windows\System32\control.exe). Its
// window lists the playback and recording endpoints with their states; a double click (or
// Enter) on one opens its properties. `shown` (for hosts and tests) runs on the panel's thread
// once the window is painted; the panel ends when its window is closed.
void HxInstallSoundControlPanel(std::function<void(HWND panel)> shown = nullptr);
// Waits until the panel program started last has ended (true), or `milliseconds` have passed.
bool HxWaitSoundControlPanel(DWORD milliseconds);
// Runs the properties sheet of one endpoint on the calling thread, modal to `owner`: the
// panel's general page, then the pages of the effects extension that the endpoint's FX store
// names (PKEY_FX_UserInterfaceClsid), made with CoCreateInstance and given
// IShellExtInit::Initialize and IShellPropSheetExt::AddPages with an AudioFXExtensionParams.
// `shown` runs inside the sheet's loop once its first page is active. The sheet's result, or -1.
INT_PTR HxSoundPanelProperties(HWND owner, LPCWSTR endpointId, std::function<void(HWND sheet)> shown = nullptr);
