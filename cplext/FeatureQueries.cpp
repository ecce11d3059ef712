/*
 * Finds out which DSP features an audio device has, either from per-user registry values or by
 * asking the driver. The driver query walks from the endpoint through its connector to the
 * driver's filter, then picks a pin record or a filter-wide record by the version the driver
 * reports. If that request fails, it searches the filter's parts for a fixed software connection
 * and asks the filter on the other side. Both sources fill the same zeroed record, so a feature
 * word that was not obtained reads as zero. The last function tells the user that a device lacks
 * external power.
 */
#include "cplext/FeatureQueries.h"

#include "cplext/ComHeld.h"

#include <cstring>

#include <functiondiscoverykeys_devpkey.h>
#include <objbase.h>
#include <strsafe.h>
#include <winreg.h>

namespace feature_queries_detail {

// Asks for the filter-wide record, with no node in the request. The result is the driver's own
// code, and callers clear the record themselves after a failure.
HRESULT SendRecordRequest(IKsControl* control, DeviceFeatureRecord* record) {
    KSPROPERTY request{};
    request.Set = KSPROPSETID_DeviceFeatures;
    request.Id = KSPROPERTY_DEVICEFEATURES_RECORD;
    request.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    return control->KsProperty(&request, sizeof(request), record, sizeof(*record), &returned);
}

// The device and IKsControl of the filter a part belongs to.
HRESULT FilterControlOf(IPart* part, IMMDeviceEnumerator* enumerator, IKsControl** control) {
    *control = nullptr;
    // A part gives no direct access to its filter, so the path goes from the part to its topology,
    // from there to the device id, and through the enumerator to a device that can be activated.
    ComHeld<IDeviceTopology> topology;
    HRESULT hr = part->GetTopologyObject(&topology);
    if (FAILED(hr))
        return hr;
    if (!topology)
        return E_POINTER;
    TaskText id;
    hr = topology->GetDeviceId(&id.p);
    if (FAILED(hr))
        return hr;
    if (!id.p)
        return E_POINTER;
    ComHeld<IMMDevice> device;
    hr = enumerator->GetDevice(id.p, &device);
    if (FAILED(hr))
        return hr;
    if (!device)
        return E_POINTER;
    hr = device->Activate(IID_IKsControl, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(control));
    // Success with a null pointer becomes an error, so callers can use the control after testing
    // the result alone.
    if (SUCCEEDED(hr) && !*control)
        hr = E_POINTER;
    return hr;
}

}  // namespace feature_queries_detail

bool ReadApoLogDword(const char16_t* valueName, DWORD* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kApoLogKey, 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // size goes in as the buffer's 4 bytes and comes back as the length of the stored data. A
    // longer value makes the query fail instead of overrunning data.
    DWORD type = 0, data = 0, size = sizeof(data);
    const LONG e =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
    RegCloseKey(key);
    // Accepts only a complete REG_DWORD; a string that happens to fit in 4 bytes is refused by its
    // type. On any failure the caller's value stays untouched.
    if (e != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data))
        return false;
    *value = data;
    return true;
}

void ReadFeatureOverrides(DeviceFeatureRecord* record) {
    if (!record)
        return;
    // An override that cannot be read therefore counts as zero, and nothing is left from earlier
    // use of the record.
    std::memset(record, 0, sizeof(*record));
    DWORD v = 0;
    if (ReadApoLogDword(kFeatureCorvaneDsp0Value, &v))
        record->CorvaneDsp0 = v;
    if (ReadApoLogDword(kFeatureThirdPartyDsp0Value, &v))
        record->ThirdPartyDsp0 = v;
}

// Tests the part itself before its neighbours, so the start part can be the answer. A connector of
// another type is released and the search goes on past it.
IConnector* FindSoftwareFixedConnector(IPart* part, ULONG dataFlow) {
    if (!part)
        return nullptr;
    PartType type = Subunit;
    if (SUCCEEDED(part->GetPartType(&type)) && type == Connector) {
        IConnector* connector = nullptr;
        if (SUCCEEDED(part->QueryInterface(IID_IConnector, reinterpret_cast<void**>(&connector))) &&
            connector) {
            ConnectorType kind = Unknown_Connector;
            if (SUCCEEDED(connector->GetType(&kind)) && kind == Software_Fixed)
                return connector;
            connector->Release();
        }
    }
    ComHeld<IPartsList> parts;
    HRESULT hr;
    // Follows the stream away from the start: for flow 0 (In) data enters at the connector and
    // moves on through the outgoing parts, and for flow 1 (Out) it is traced back through the
    // incoming ones. Any other value ends the search after the part itself was tested.
    if (dataFlow == 0)
        hr = part->EnumPartsOutgoing(&parts);
    else if (dataFlow == 1)
        hr = part->EnumPartsIncoming(&parts);
    else
        return nullptr;
    if (FAILED(hr) || !parts)
        return nullptr;
    UINT count = 0;
    if (FAILED(parts->GetCount(&count)))
        return nullptr;
    for (UINT i = 0; i < count; ++i) {
        ComHeld<IPart> next;
        if (FAILED(parts->GetPart(i, &next)) || !next)
            continue;
        // The reference taken deeper in the recursion is passed up unchanged, so the outermost
        // caller owns exactly one.
        if (IConnector* found = FindSoftwareFixedConnector(next.p, dataFlow))
            return found;
    }
    return nullptr;
}

HRESULT QueryNodeFeatures(IPart* part, IMMDeviceEnumerator* enumerator,
                          DeviceFeatureRecord* record) {
    // S_FALSE passes a SUCCEEDED test although the record was not touched, so callers that may
    // pass null here must compare with S_OK.
    if (!part || !enumerator)
        return S_FALSE;
    if (!record)
        return E_POINTER;
    ComHeld<IKsControl> control;
    HRESULT hr = feature_queries_detail::FilterControlOf(part, enumerator, &control.p);
    if (FAILED(hr))
        return hr;
    UINT localId = 0;
    hr = part->GetLocalId(&localId);
    if (FAILED(hr))
        return hr;
    KSP_NODE request{};
    request.Property.Set = KSPROPSETID_NodeFeatures;
    request.Property.Id = KSPROPERTY_NODEFEATURES_RECORD;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    // Only the low 16 bits of the local id go into the request: 0x00020003 becomes 3.
    request.NodeId = localId & 0xFFFF;
    request.Reserved = 0;
    // The driver writes into a local copy, so a failed request cannot leave the caller's record
    // half filled.
    DeviceFeatureRecord answer{};
    ULONG returned = 0;
    hr =
        control->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &returned);
    if (SUCCEEDED(hr))
        *record = answer;
    return hr;
}

HRESULT QueryDeviceFeatures(IMMDevice* device, DeviceFeatureRecord* record) {
    // Cleared before the arguments are checked, so the record is zero even when the device is
    // null.
    if (record)
        std::memset(record, 0, sizeof(*record));
    if (!device || !record)
        return E_POINTER;

    // The road from the endpoint to the connector on the driver's filter.
    ComHeld<IDeviceTopology> endpointTopology;
    // From here until the filter's control is requested, a broken step returns S_OK with the
    // zeroed record: no topology to follow is treated as no features, not as an error.
    if (FAILED(device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&endpointTopology))) ||
        !endpointTopology)
        return S_OK;
    ComHeld<IConnector> endpointConnector;
    // An endpoint's topology has a single connector, number 0, which links it to the adapter's
    // filter.
    if (FAILED(endpointTopology->GetConnector(0, &endpointConnector)) || !endpointConnector)
        return S_OK;
    ComHeld<IConnector> connectedTo;
    if (FAILED(endpointConnector->GetConnectedTo(&connectedTo)) || !connectedTo)
        return S_OK;
    ComHeld<IPart> connectorPart;
    if (FAILED(connectedTo->QueryInterface(IID_IPart, reinterpret_cast<void**>(&connectorPart))) ||
        !connectorPart)
        return S_OK;
    HRESULT result;
    // Declared outside the block because the fallback at the end needs the enumerator again.
    ComHeld<IMMDeviceEnumerator> enumerator;
    {
        ComHeld<IDeviceTopology> filterTopology;
        if (FAILED(connectorPart->GetTopologyObject(&filterTopology)) || !filterTopology)
            return S_OK;
        TaskText filterId;
        if (FAILED(filterTopology->GetDeviceId(&filterId.p)) || !filterId.p)
            return S_OK;
        if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                    IID_IMMDeviceEnumerator,
                                    reinterpret_cast<void**>(&enumerator))) ||
            !enumerator)
            return S_OK;
        ComHeld<IMMDevice> filterDevice;
        if (FAILED(enumerator->GetDevice(filterId.p, &filterDevice)) || !filterDevice)
            return S_OK;
        ComHeld<IKsControl> control;
        result = filterDevice->Activate(IID_IKsControl, CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&control));
        if (SUCCEEDED(result) && !control)
            result = E_POINTER;
        if (SUCCEEDED(result)) {
            KSPROPERTY versionRequest{};
            versionRequest.Set = KSPROPSETID_DeviceFeatures;
            versionRequest.Id = KSPROPERTY_DEVICEFEATURES_VERSION;
            versionRequest.Flags = KSPROPERTY_TYPE_GET;
            ULONG version = 0, returned = 0;
            const HRESULT versionResult = control->KsProperty(
                &versionRequest, sizeof(versionRequest), &version, sizeof(version), &returned);
            // The major version is in the high word: 0x00030001 gives 3 and selects the pin
            // record, while 0x0002FFFF gives 2 and selects the filter-wide one. A driver that
            // fails the version request is also asked for the filter-wide record.
            if (SUCCEEDED(versionResult) && (version >> 16) >= 3)
                result = QueryNodeFeatures(connectorPart.p, enumerator.p, record);
            else
                result = feature_queries_detail::SendRecordRequest(control.p, record);
            if (SUCCEEDED(result))
                return result;
            // Removes whatever the failed request may have written. From here on, each step that
            // breaks returns the first request's error with a zeroed record.
            std::memset(record, 0, sizeof(*record));
        }
    }

    // Fallback: the software-fixed connector to the next filter (the wave filter) and the
    // filter-wide record there.
    ConnectorType type = Unknown_Connector;
    DataFlow flow = In;
    connectedTo->GetType(&type);
    if (FAILED(connectedTo->GetDataFlow(&flow)))
        return result;
    ComHeld<IConnector> fixed;
    // The holder takes over the reference that the search returns. The flow's value is passed
    // directly, so In (0) searches outgoing parts and Out (1) incoming ones.
    fixed.p = FindSoftwareFixedConnector(connectorPart.p, ULONG(flow));
    if (!fixed)
        return result;
    ComHeld<IConnector> across;
    if (FAILED(fixed->GetConnectedTo(&across)) || !across)
        return result;
    ComHeld<IPart> acrossPart;
    if (FAILED(across->QueryInterface(IID_IPart, reinterpret_cast<void**>(&acrossPart))) ||
        !acrossPart)
        return result;
    ComHeld<IKsControl> waveControl;
    if (FAILED(feature_queries_detail::FilterControlOf(acrossPart.p, enumerator.p, &waveControl.p)))
        return result;
    // Once this request is sent, its result replaces the first error, so the caller sees the
    // second filter's answer, success or failure.
    const HRESULT hr = feature_queries_detail::SendRecordRequest(waveControl.p, record);
    if (FAILED(hr))
        std::memset(record, 0, sizeof(*record));
    return hr;
}

void ShowExternalPowerMessage(IPropertyStore* endpointStore) {
    WCHAR text[256];
    PROPVARIANT name;
    // Initialized up front because PropVariantClear runs on every path, also when there is no
    // store and GetValue is never called.
    PropVariantInit(&name);
    if (endpointStore &&
        SUCCEEDED(endpointStore->GetValue(PKEY_DeviceInterface_FriendlyName, &name)) &&
        name.vt == VT_LPWSTR && name.pwszVal)
        StringCchPrintfW(
            text, 256,
            u"External power for %s not present! Audio functions will not work properly!",
            name.pwszVal);
    else
        StringCchCopyW(text, 256,
                       u"External power not present! Audio functions will not work properly!");
    PropVariantClear(&name);
    // Blocks the calling thread until the user closes the box. With no owner window, it does not
    // disable any window of the caller.
    MessageBoxW(nullptr, text, u"Error", MB_ICONERROR);
}
