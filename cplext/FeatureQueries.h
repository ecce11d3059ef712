// The device's feature record: the per-user registry override, and the driver's answer through
// the endpoint's device topology and kernel-streaming requests to the driver's filter.
#pragma once

#include <devicetopology.h>
#include <ks.h>
#include <mmdeviceapi.h>
#include <windows.h>

// The driver's 32-byte record; the extension reads two words of it.
struct DeviceFeatureRecord {
    ULONG CorvaneDsp0;  // byte 0: own-DSP feature bits
    BYTE reserved1[12];
    ULONG ThirdPartyDsp0;  // byte 16: partner-DSP feature bits
    BYTE reserved2[12];
};
static_assert(sizeof(DeviceFeatureRecord) == 32);
static_assert(offsetof(DeviceFeatureRecord, ThirdPartyDsp0) == 16);

DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DeviceFeatures, "1B4400F0-9627-4EE7-A593-B37C034EF0DE");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_NodeFeatures, "A210D309-0822-456B-BD3C-2196567CADA7");
constexpr ULONG KSPROPERTY_DEVICEFEATURES_RECORD = 1;
constexpr ULONG KSPROPERTY_DEVICEFEATURES_VERSION = 2;
constexpr ULONG KSPROPERTY_NODEFEATURES_RECORD = 1;
static_assert(sizeof(KSPROPERTY) == 24);
static_assert(sizeof(KSP_NODE) == 32);

// The key and values of the override and of the page's trace switch (HKEY_CURRENT_USER).
constexpr const char16_t* kApoLogKey = u"Software\\Corvane\\APOLog";
constexpr const char16_t* kFeatureCorvaneDsp0Value = u"Feature_CorvaneDSP0";
constexpr const char16_t* kFeatureThirdPartyDsp0Value = u"Feature_ThirdPartyDSP0";
constexpr const char16_t* kTraceSwitchValue = u"OutputDebugString_PropPage";

// Reads one DWORD of the key above (opened for reading in the 64-bit view, created when
// missing); false when it cannot be read.
bool ReadApoLogDword(const char16_t* valueName, DWORD* value);

// Zeroes the record, then takes each of the two override values that can be read.
void ReadFeatureOverrides(DeviceFeatureRecord* record);
// The driver's record for an endpoint (zeroed first): E_POINTER for null arguments; S_OK with
// zeros when the topology walk breaks before a kernel-streaming request.
HRESULT QueryDeviceFeatures(IMMDevice* device, DeviceFeatureRecord* record);
// The pin record of the connector `part` on the driver's filter; S_FALSE for a null part or
// enumerator.
HRESULT QueryNodeFeatures(IPart* part, IMMDeviceEnumerator* enumerator,
                          DeviceFeatureRecord* record);
// The first connector of type Software_Fixed reached depth first from `part` along the data
// flow (0: outgoing parts, 1: incoming parts), with a reference; null when there is none.
IConnector* FindSoftwareFixedConnector(IPart* part, ULONG dataFlow);

// The answer of QueryDeviceFeatures for a device that is present but not powered.
constexpr HRESULT kFeatureDeviceNotReady =
    HRESULT(0x80070015);  // HRESULT_FROM_WIN32(ERROR_NOT_READY)
// The external-power message for an endpoint (its property store gives the friendly name).
void ShowExternalPowerMessage(IPropertyStore* endpointStore);
