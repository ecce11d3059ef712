// The topology filter as user mode sees it, for the simulated computer's programs and tests:
// its listing (pins, nodes, connections, jacks, feature records, the wave filters' physical
// connections), node properties sent by name ("1:mute=1", "0:volume:1=-655360") and the
// control-change events a process registers.
#pragma once

#include <string>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxmachine.h>

namespace win_computer {

// The active topology filter's KSCATEGORY_TOPOLOGY link, empty when there is none.
std::u16string TopologyFilterLink();

// A readable name of a known GUID, else its text.
std::string GuidName(const GUID& guid);

struct STopologyPin {
    KSPIN_DATAFLOW DataFlow = KSPIN_DATAFLOW_IN;
    GUID Category{};
    std::u16string Name;
    std::vector<KSJACK_DESCRIPTION> Jacks;  // empty when the pin lists none
    // The standard jack properties (KSPROPSETID_Jack 1 and 2), where the driver answers them.
    std::vector<KSJACK_DESCRIPTION> StandardJacks;
    std::vector<KSJACK_DESCRIPTION2> Jacks2;
    bool HasRecord = false;
    NTSTATUS RecordStatus = STATUS_SUCCESS;
    UCHAR Record[32] = {};
};

struct STopologyNode {
    GUID Type{};
    std::u16string Name;
};

struct STopologyView {
    std::vector<STopologyPin> Pins;
    std::vector<STopologyNode> Nodes;
    std::vector<KSTOPOLOGY_CONNECTION> Connections;
    ULONG Version = 0;
};

// Reads the filter through KS properties.
NTSTATUS ReadTopology(HXPROCESS process, HANDLE filter, STopologyView* view);
std::string FormatTopology(const STopologyView& view);

// Each wave filter's physical connections: "<wave name> pin <p> -> topology pin <q>".
std::vector<std::string> PhysicalConnections(HXPROCESS process);

// A node property with an optional channel (KSNODEPROPERTY_AUDIO_CHANNEL when channel >= 0,
// else KSNODEPROPERTY).
NTSTATUS NodeProperty(HXPROCESS process, HANDLE filter, ULONG node, const GUID& set, ULONG id,
                      ULONG verb, LONG channel, void* value, ULONG size, ULONG* returned);

// "NODE:PROPERTY[:CHANNEL][=VALUE]" with PROPERTY mute, volume, tone (bass, mid or treble by
// the node's name), bass, mid, treble, agc, loudness or mux; gets (and first sets) the value and
// describes the result in *out.
NTSTATUS RunControl(HXPROCESS process, HANDLE filter, const std::string& spec, std::string* out);

// Control-change events enabled on every node that offers them, one user event each.
class CControlEvents {
public:
    CControlEvents(HXPROCESS process, HANDLE filter) : m_Process(process), m_Filter(filter) {}
    ~CControlEvents();
    // The number of nodes registered.
    ULONG Enable(ULONG nodeCount);
    // The nodes whose events were signalled since the last call.
    std::vector<ULONG> Take();

private:
    struct SEntry {
        ULONG Node;
        HANDLE Event;
        KSEVENTDATA Data;
    };
    HXPROCESS m_Process;
    HANDLE m_Filter;
    std::vector<SEntry*> m_Entries;
};

}  // namespace win_computer
