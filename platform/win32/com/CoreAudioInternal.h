// The endpoint service's model: filters of KSCATEGORY_AUDIO read through their KS properties,
// endpoints built from them, the stored-property codec; shared by MMDevice.cpp and
// DeviceTopology.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <devicetopology.h>
#include <hxcoreaudio.h>
#include <ksmedia.h>

namespace hx::win32::audio {

struct PinInfo {
    KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;
    KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
    GUID category{};
    std::u16string name;
    bool hasPhysical = false;
    std::u16string physicalKey;  // the other filter's key
    ULONG physicalPin = 0;
    std::vector<BYTE> dataRanges;  // the KSMULTIPLE_ITEM answer
};

// One filter interface as read when it arrived.
struct FilterInfo {
    std::u16string link;      // "\??\..."
    std::u16string userPath;  // "\\?\..."
    std::u16string key;       // the link without its class part: one key for every class
    std::u16string instancePath;
    std::u16string description;
    bool wave = false;      // KSCATEGORY_RENDER or KSCATEGORY_CAPTURE
    bool topology = false;  // KSCATEGORY_TOPOLOGY
    std::vector<PinInfo> pins;
    std::vector<GUID> nodes;
    std::vector<KSTOPOLOGY_CONNECTION> connections;
    ULONG generation = 0;
    // Requests of IKsControl objects run under ioLock on handles of the service's kernel
    // process; when the device goes, the service closes them all and sets `gone` first.
    std::mutex ioLock;
    std::atomic<bool> gone{false};
    std::vector<HANDLE> openHandles;  // under ioLock

    int PinOf(ULONG pin) const { return pin < pins.size() ? int(pin) : -1; }
};

struct EndpointInfo {
    std::u16string id;  // "{0.0.0.00000000}.{GUID}"
    EDataFlow flow = eRender;
    DWORD state = DEVICE_STATE_NOTPRESENT;
    bool disabled = false;
    std::u16string storeKey;  // under HKLM, the endpoint's key
    std::u16string waveKey;
    ULONG wavePin = 0;
    std::u16string topologyKey;
    ULONG bridgePin = 0;
    ULONG formFactor = UnknownFormFactor;
    ULONG speakers = 0;
    WAVEFORMATEXTENSIBLE format{};
    std::u16string name;         // the bridge pin's name or its form factor's
    std::u16string description;  // the device's
};

// The "{2}.\\?\..." id of a filter for IMMDeviceEnumerator::GetDevice.
std::u16string FilterDeviceId(const FilterInfo& f);

// The service's current view (copies under its lock).
std::shared_ptr<FilterInfo> FindFilterByKey(const std::u16string& key);
std::shared_ptr<FilterInfo> FindFilterById(const std::u16string& deviceId);
bool FindEndpoint(const std::u16string& id, EndpointInfo* out);

// The endpoint whose bridge pin is `pin` of the topology filter `topologyKey`.
bool FindEndpointByBridge(const std::u16string& topologyKey, ULONG pin, EndpointInfo* out);
// The service's own kernel process (requests of IKsControl objects), with its generation.
HXPROCESS ServiceProcess(ULONG* generation);

// The stored form of a property value (REG_BINARY): vt (2 bytes), 2 reserved, byte count of the
// payload (4), then the payload. The decoder checks the kind and every length: a value it cannot
// read gives HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and leaves *out VT_EMPTY.
std::vector<BYTE> EncodeStoredProperty(const PROPVARIANT& value);
HRESULT DecodeStoredProperty(DWORD registryType, const BYTE* data, size_t bytes, PROPVARIANT* out);
// "{fmtid},pid", the value name of a key.
std::u16string PropertyValueName(const PROPERTYKEY& key);
bool ParsePropertyValueName(std::u16string_view name, PROPERTYKEY* key);

// Runs `work` on the service's thread (notifications of the endpoint volume).
void PostToService(std::function<void()> work);
HRESULT CreateEndpointVolume(const EndpointInfo& endpoint, REFIID iid, void** out);

// Objects handed out for a filter: IDeviceTopology of a filter or endpoint, IKsControl.
HRESULT CreateFilterTopology(std::shared_ptr<FilterInfo> filter, REFIID iid, void** out);
HRESULT CreateEndpointTopology(const EndpointInfo& endpoint, REFIID iid, void** out);
HRESULT CreateKsControl(std::shared_ptr<FilterInfo> filter, REFIID iid, void** out);

// Sends a KS property on an open filter of the service's own kernel process, with the variable
// size protocol (STATUS_BUFFER_OVERFLOW with the size, then the read); for the builder.
NTSTATUS QueryFilterProperty(HXPROCESS process, HANDLE filter, const void* request,
                             ULONG requestBytes, std::vector<BYTE>* value, ULONG maximum = 65536);

}  // namespace hx::win32::audio
