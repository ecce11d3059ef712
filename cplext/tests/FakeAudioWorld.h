// A fake audio world for the extension's tests: endpoints and kernel-streaming filters with
// their device topologies, in-memory property stores, and filters whose IKsControl answers as
// the headset driver's builds do. Its MMDeviceEnumerator is the one CoCreateInstance gives
// while the world lives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <devicetopology.h>
#include <mmdeviceapi.h>

#include "cplext/FeatureQueries.h"

namespace fake {

// One part of a filter: a connector (pin) or a subunit (node).
struct PartSpec {
    UINT localId = 0;
    PartType type = Connector;
    ConnectorType connector = Unknown_Connector;
    DataFlow flow = In;
    std::vector<int> incoming, outgoing;  // indices of this filter's parts
    std::u16string linkFilter;            // the filter (device id) a connector is joined to
    int linkPart = -1;
};

// How a filter answers the feature sets.
enum class Build { Win8Topology, Win8Wave, LegacyTopology, LegacyWave, NoVersionTopology, None };

struct KsRequest {
    std::u16string filter;
    GUID set;
    ULONG id;
    ULONG nodeId;  // for KSP_NODE requests, else 0xFFFFFFFF
};

struct FilterSpec {
    std::u16string deviceId;
    std::vector<PartSpec> parts;
    Build build = Build::None;
};

class World;

// Builds the usual pair: a wave filter (pin 0 streaming, pin 1 joined to the topology filter)
// and a topology filter (pin 0 from the wave filter, node 0, pin 1 the bridge with the jack),
// and one endpoint connected to the bridge pin.
struct PairOptions {
    Build topology = Build::Win8Topology;
    Build wave = Build::Win8Wave;
    UINT bridgeLocalId = 0x00010001;  // connector type bits above the pin number
};

class World {
public:
    World();
    ~World();

    void AddFilter(const FilterSpec& spec);
    // An endpoint whose connector 0 is joined to `filter`'s part `part`.
    void AddEndpoint(const std::u16string& id, const std::u16string& filter, int part);
    void AddPair(const std::u16string& endpointId, const PairOptions& options = {});

    // The endpoint's property store (form factor, speakers, formats, friendly name).
    IPropertyStore* Properties(const std::u16string& endpointId);
    IMMDevice* Device(const std::u16string& id);  // no new reference

    // The answers and the log.
    DeviceFeatureRecord record{};
    ULONG version = 0x30000;
    bool legacyPinHoldsRecord = false;
    bool notReady = false;
    std::vector<KsRequest> requests;
    // A break in the endpoint's road: "topology", "connector", "connected", "filter-topology",
    // "filter-id", "device", "kscontrol".
    std::string breakAt;
    bool failPropertyStore = false;

    struct Impl;
    std::unique_ptr<Impl> impl;

private:
    DWORD m_cookie = 0;
};

// Helpers for property values.
void SetUi4(IPropertyStore* store, const PROPERTYKEY& key, ULONG value);
void SetText(IPropertyStore* store, const PROPERTYKEY& key, const char16_t* text);
void SetBlob(IPropertyStore* store, const PROPERTYKEY& key, const std::vector<BYTE>& bytes);
void SetI4(IPropertyStore* store, const PROPERTYKEY& key, LONG value);
// WAVEFORMATEX bytes: tag, channels, cbSize (and the extensible fields when cbSize >= 22).
std::vector<BYTE> Format(WORD tag, WORD channels, WORD cbSize, ULONG channelMask = 0,
                         const GUID& sub = {});
ULONG ReadUi4(IPropertyStore* store, const PROPERTYKEY& key, VARTYPE* type = nullptr);

}  // namespace fake
