// The automation tables of the topology's nodes, by the unit kinds that carry them, and the
// helpers the property handlers share.
#pragma once

#include <portcls.h>

enum class TopologyNodeTable {
    None,
    Mute,
    Agc,
    Loudness,
    Volume,
    Tone,
    Mux,
    PlainDevSpecific,
    DevSpecific,
    List,
    DataBlock,
    SwitchDataBlock,
};

const PCAUTOMATION_TABLE* GetTopologyNodeTable(TopologyNodeTable Table);

// Variant types of the property descriptions.
constexpr ULONG kTopologyVtI4 = 3;
constexpr ULONG kTopologyVtBool = 11;
constexpr ULONG kTopologyVtUi4 = 19;
