// The simulated computer's audio endpoint service, for hosts, tests and the stand-in's own
// programs: the endpoint builder runs on a thread of its own, which also delivers every
// IMMNotificationClient call.
#pragma once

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
