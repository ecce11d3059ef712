/*
 * Reads a topology filter's pins, nodes and connections through kernel streaming properties and
 * turns them into text. ReadTopology fills a view from an open filter handle, and FormatTopology
 * prints that view without touching the filter again. RunControl reads the topology first to check
 * the node and its name, then sets and reads a control through NodeProperty. PhysicalConnections
 * starts from the wave filters instead and lists what their pins are joined to. CControlEvents
 * registers an event per node and reports which ones were signalled; it uses the filter handle
 * until it is destroyed.
 */
#include "tools/wincomputer/TopologyListing.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/contract/DriverKsNames.h"
#include "tools/wincomputer/KsClient.h"

namespace win_computer {

namespace topology_listing_detail {

struct SKnownGuid {
    const GUID* Guid;
    const char* Name;
};

// One table serves pin categories, node types and node names. The strings are more than display
// text: RunControl compares a tone node's name with "BASS" and "TREBLE", so renaming those entries
// would change which property it addresses.
const SKnownGuid kKnown[] = {
    {&KSCATEGORY_AUDIO, "KSCATEGORY_AUDIO"},
    {&KSCATEGORY_TOPOLOGY, "KSCATEGORY_TOPOLOGY"},
    {&KSNODETYPE_SPEAKER, "SPEAKER"},
    {&KSNODETYPE_HEADPHONES, "HEADPHONES"},
    {&KSNODETYPE_SPDIF_INTERFACE, "SPDIF_INTERFACE"},
    {&KSNODETYPE_HDMI_INTERFACE, "HDMI_INTERFACE"},
    {&KSNODETYPE_DISPLAYPORT_INTERFACE, "DISPLAYPORT_INTERFACE"},
    {&KSNODETYPE_LINE_CONNECTOR, "LINE_CONNECTOR"},
    {&KSNODETYPE_MICROPHONE, "MICROPHONE"},
    {&KSNODETYPE_ANALOG_CONNECTOR, "ANALOG_CONNECTOR"},
    {&KSNODETYPE_CD_PLAYER, "CD_PLAYER"},
    {&KSNODETYPE_VIDEO_DISC_AUDIO, "VIDEO_DISC_AUDIO"},
    {&KSNODETYPE_DESKTOP_MICROPHONE, "DESKTOP_MICROPHONE"},
    {&KSNODETYPE_TELEPHONE, "TELEPHONE"},
    {&KSNODETYPE_HANDSET, "HANDSET"},
    {&KSNODETYPE_HEADSET, "HEADSET"},
    {&KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, "SPEAKERPHONE_NO_ECHO_REDUCTION"},
    {&KSNODETYPE_MUTE, "MUTE"},
    {&KSNODETYPE_VOLUME, "VOLUME"},
    {&KSNODETYPE_MUX, "MUX"},
    {&KSNODETYPE_SUM, "SUM"},
    {&KSNODETYPE_AGC, "AGC"},
    {&KSNODETYPE_LOUDNESS, "LOUDNESS"},
    {&KSNODETYPE_TONE, "TONE"},
    {&KSNODETYPE_DEV_SPECIFIC, "DEV_SPECIFIC"},
    {&KSAUDFNAME_BASS, "BASS"},
    {&KSAUDFNAME_TREBLE, "TREBLE"},
    {&GUID_HX_NODENAME_MID, "MID"},
};

std::string Hex(ULONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Sends one property request with a pin number in it. The verb selects get or set, and value and
// size describe the caller's buffer in either case.
NTSTATUS PinProperty(HXPROCESS process, HANDLE filter, const GUID& set, ULONG id, ULONG verb,
                     ULONG pin, void* value, ULONG size, ULONG* returned) {
    KSP_PIN p{};
    p.Property.Set = set;
    p.Property.Id = id;
    p.Property.Flags = verb;
    p.PinId = pin;
    CHxKsControl control(process, filter);
    return control.KsProperty(&p.Property, sizeof p, value, size, returned);
}

// A GUID name property answers the GUID's text.
std::u16string ReadName(HXPROCESS process, HANDLE filter, const KSPROPERTY* p, ULONG length) {
    // The buffer starts zeroed and the last character is withheld from the request, so the text is
    // terminated even if the answer fills all the room offered. A failed request gives an empty
    // name.
    WCHAR text[64] = {};
    ULONG returned = 0;
    CHxKsControl control(process, filter);
    if (!NT_SUCCESS(control.KsProperty(p, length, text, sizeof text - sizeof(WCHAR), &returned)))
        return {};
    return std::u16string(text);
}

// A name that parses as a GUID is shown by its table name, or as GUID text when the table lacks
// it; other text is shown as it is, reduced to ASCII.
std::string NameText(const std::u16string& name) {
    GUID g{};
    const std::string narrow = Narrow(name);
    if (GuidFromString(narrow.c_str(), &g))
        return GuidName(g);
    return narrow;
}

// Reads a property whose answer is a KSMULTIPLE_ITEM header followed by Count items. It asks
// twice, first without a buffer to learn the size and then for the data. The output vector is
// touched only after the header has been checked.
template <typename Item>
NTSTATUS ReadMultiple(HXPROCESS process, HANDLE filter, const GUID& set, ULONG id,
                      std::vector<Item>* items) {
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = KSPROPERTY_TYPE_GET;
    CHxKsControl control(process, filter);
    ULONG returned = 0;
    KSMULTIPLE_ITEM head{};
    NTSTATUS status = control.KsProperty(&p, sizeof p, nullptr, 0, &returned);
    // STATUS_BUFFER_OVERFLOW is the usual answer to a size query and does not pass NT_SUCCESS, so
    // it is accepted by name.
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW)
        return status;
    head.Size = returned;
    // The buffer is at least as large as the header, so the copy below and the subtraction in the
    // count check hold even when the reported size is 0.
    std::vector<UCHAR> buffer(head.Size < sizeof head ? sizeof head : head.Size);
    status = control.KsProperty(&p, sizeof p, buffer.data(), ULONG(buffer.size()), &returned);
    if (!NT_SUCCESS(status))
        return status;
    std::memcpy(&head, buffer.data(), sizeof head);
    // The count comes from the answer and is held against the room in the buffer. Three 16-byte
    // GUIDs need 8 + 48 = 56 bytes, and (56 - 8) / 16 allows exactly 3; a count of 4 would be
    // refused.
    if (head.Count > (buffer.size() - sizeof head) / sizeof(Item))
        return STATUS_UNSUCCESSFUL;
    items->resize(head.Count);
    if (head.Count)
        std::memcpy(items->data(), buffer.data() + sizeof head, head.Count * sizeof(Item));
    return STATUS_SUCCESS;
}

}  // namespace topology_listing_detail

std::string GuidName(const GUID& guid) {
    for (const auto& k : topology_listing_detail::kKnown)
        if (IsEqualGUID(*k.Guid, guid))
            return k.Name;
    return GuidToString(guid);
}

// The backslash is part of the suffix, so the whole last component has to match. With no such
// active interface the link is empty, which the caller has to test for.
std::u16string TopologyFilterLink() {
    for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY)) {
        const std::u16string suffix = u"\\GlobalTopo";
        if (link.size() > suffix.size() &&
            link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0)
            return link;
    }
    return {};
}

// Clears the view first, so nothing from an earlier read survives. A failure to read the pin
// count, the nodes or the connections is returned, with the view holding what was read up to then.
// Failures of the details of a single pin do not end the read.
NTSTATUS ReadTopology(HXPROCESS process, HANDLE filter, STopologyView* view) {
    namespace d = topology_listing_detail;
    *view = {};
    ULONG returned = 0;
    ULONG pins = 0;
    NTSTATUS status = d::PinProperty(process, filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES,
                                     KSPROPERTY_TYPE_GET, 0, &pins, sizeof pins, &returned);
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < pins && i < 256; ++i) {
        STopologyPin pin;
        // A pin is added even when one of its details cannot be read, because its place in Pins is
        // its pin number on the filter and skipping one would shift the rest.
        d::PinProperty(process, filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW,
                       KSPROPERTY_TYPE_GET, i, &pin.DataFlow, sizeof pin.DataFlow, &returned);
        d::PinProperty(process, filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY,
                       KSPROPERTY_TYPE_GET, i, &pin.Category, sizeof pin.Category, &returned);
        KSP_PIN name{};
        name.Property.Set = KSPROPSETID_Pin;
        name.Property.Id = KSPROPERTY_PIN_NAME;
        name.Property.Flags = KSPROPERTY_TYPE_GET;
        name.PinId = i;
        pin.Name = d::ReadName(process, filter, &name.Property, sizeof name);
        // Room for the 8-byte KSMULTIPLE_ITEM header and 32 jack descriptions of 28 bytes; the
        // count sits at offset 4 of the header.
        UCHAR jacks[8 + 28 * 32] = {};
        if (NT_SUCCESS(d::PinProperty(process, filter, KSPROPSETID_DeviceFeatures, 4,
                                      KSPROPERTY_TYPE_GET, i, jacks, sizeof jacks, &returned)) &&
            returned >= 8) {
            ULONG count = 0;
            std::memcpy(&count, jacks + 4, 4);
            // Only descriptions that lie wholly inside the returned bytes are taken, whatever the
            // count says. With 64 bytes returned, the second ends at 8 + 28 * 2 = 64 and is read,
            // while a third would need 92.
            for (ULONG j = 0; j < count && 8 + 28 * (j + 1) <= returned; ++j) {
                KSJACK_DESCRIPTION jack;
                std::memcpy(&jack, jacks + 8 + 28 * j, sizeof jack);
                pin.Jacks.push_back(jack);
            }
        }
        // The same layout asked of the standard jack property. It is kept in a list of its own, so
        // the listing shows both answers side by side.
        UCHAR standard[8 + 28 * 32] = {};
        if (NT_SUCCESS(d::PinProperty(process, filter, KSPROPSETID_Jack,
                                      KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, i, standard,
                                      sizeof standard, &returned)) &&
            returned >= 8) {
            ULONG count = 0;
            std::memcpy(&count, standard + 4, 4);
            for (ULONG j = 0; j < count && 8 + 28 * (j + 1) <= returned; ++j) {
                KSJACK_DESCRIPTION jack;
                std::memcpy(&jack, standard + 8 + 28 * j, sizeof jack);
                pin.StandardJacks.push_back(jack);
            }
        }
        // The second description is only 8 bytes per jack, hence the different stride.
        UCHAR second[8 + 8 * 32] = {};
        if (NT_SUCCESS(d::PinProperty(process, filter, KSPROPSETID_Jack,
                                      KSPROPERTY_JACK_DESCRIPTION2, KSPROPERTY_TYPE_GET, i, second,
                                      sizeof second, &returned)) &&
            returned >= 8) {
            ULONG count = 0;
            std::memcpy(&count, second + 4, 4);
            for (ULONG j = 0; j < count && 8 + 8 * (j + 1) <= returned; ++j) {
                KSJACK_DESCRIPTION2 jack;
                std::memcpy(&jack, second + 8 + 8 * j, sizeof jack);
                pin.Jacks2.push_back(jack);
            }
        }
        // The status is kept beside the record, so that the listing can show why a pin has none.
        pin.RecordStatus =
            d::PinProperty(process, filter, KSPROPSETID_NodeFeatures, 1, KSPROPERTY_TYPE_GET, i,
                           pin.Record, sizeof pin.Record, &returned);
        pin.HasRecord = NT_SUCCESS(pin.RecordStatus);
        view->Pins.push_back(std::move(pin));
    }
    std::vector<GUID> types;
    status =
        d::ReadMultiple(process, filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &types);
    if (!NT_SUCCESS(status))
        return status;
    // As with the pins, the position in Nodes is the node's number; connections and RunControl
    // refer to nodes by it.
    for (ULONG i = 0; i < types.size(); ++i) {
        STopologyNode node;
        node.Type = types[i];
        KSP_NODE name{};
        name.Property.Set = KSPROPSETID_Topology;
        name.Property.Id = KSPROPERTY_TOPOLOGY_NAME;
        name.Property.Flags = KSPROPERTY_TYPE_GET;
        name.NodeId = i;
        node.Name = d::ReadName(process, filter, &name.Property, sizeof name);
        view->Nodes.push_back(std::move(node));
    }
    status = d::ReadMultiple(process, filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS,
                             &view->Connections);
    if (!NT_SUCCESS(status))
        return status;
    KSPROPERTY version{};
    version.Set = KSPROPSETID_DeviceFeatures;
    version.Id = 2;
    version.Flags = KSPROPERTY_TYPE_GET;
    CHxKsControl control(process, filter);
    // The result of this request is not passed on, so a filter that does not answer it still
    // counts as read.
    control.KsProperty(&version, sizeof version, &view->Version, sizeof view->Version, &returned);
    return STATUS_SUCCESS;
}

// Works from the view alone. Pins, nodes and connections come out in the order they were read, and
// their numbers are their positions in the view.
std::string FormatTopology(const STopologyView& view) {
    namespace d = topology_listing_detail;
    std::string out = "topology GlobalTopo, device features version ";
    out += d::Hex(view.Version);
    out += "\n";
    for (size_t i = 0; i < view.Pins.size(); ++i) {
        const STopologyPin& p = view.Pins[i];
        out += "  pin ";
        out += std::to_string(i);
        out += p.DataFlow == KSPIN_DATAFLOW_IN ? " in  " : " out ";
        out += GuidName(p.Category);
        out += " name ";
        out += d::NameText(p.Name);
        out += "\n";
        for (const KSJACK_DESCRIPTION& j : p.Jacks) {
            char line[160];
            std::snprintf(
                line, sizeof line,
                "    jack channels 0x%X colour 0x%06X connection %d geo %d gen %d port %d "
                "%s\n",
                unsigned(j.ChannelMapping), unsigned(j.Color), int(j.ConnectionType),
                int(j.GeoLocation), int(j.GenLocation), int(j.PortConnection),
                j.IsConnected ? "connected" : "not connected");
            out += line;
        }
        for (size_t j = 0; j < p.StandardJacks.size(); ++j) {
            const KSJACK_DESCRIPTION& jack = p.StandardJacks[j];
            char line[200];
            std::snprintf(line, sizeof line,
                          "    jack description channels 0x%X colour 0x%06X connection %d geo %d "
                          "gen %d port %d %s",
                          unsigned(jack.ChannelMapping), unsigned(jack.Color),
                          int(jack.ConnectionType), int(jack.GeoLocation), int(jack.GenLocation),
                          int(jack.PortConnection),
                          jack.IsConnected ? "connected" : "not connected");
            out += line;
            // Descriptions and second descriptions are paired by index. A jack without a second
            // one gets no remark on presence detection, which keeps "not reported" apart from "not
            // capable".
            if (j < p.Jacks2.size())
                out += p.Jacks2[j].JackCapabilities & JACKDESC2_PRESENCE_DETECT_CAPABILITY
                           ? ", presence detection"
                           : ", no presence detection";
            out += "\n";
        }
        if (p.HasRecord) {
            out += "    feature record";
            for (int b = 0; b < 32; ++b) {
                char byte[4];
                std::snprintf(byte, sizeof byte, " %02X", p.Record[b]);
                out += byte;
            }
            out += "\n";
        } else {
            out += "    feature record: status ";
            out += d::Hex(ULONG(p.RecordStatus));
            out += "\n";
        }
    }
    for (size_t i = 0; i < view.Nodes.size(); ++i) {
        out += "  node ";
        out += std::to_string(i);
        out += " ";
        out += GuidName(view.Nodes[i].Type);
        out += " name ";
        out += d::NameText(view.Nodes[i].Name);
        out += "\n";
    }
    for (const KSTOPOLOGY_CONNECTION& c : view.Connections) {
        // KSFILTER_NODE marks an end that lies on the filter itself, so its pin is one of the
        // filter's own. A line may read "connection filter pin 0 -> node 2 pin 1".
        auto end = [](ULONG node, ULONG pin) {
            std::string text = node == KSFILTER_NODE ? "filter" : "node " + std::to_string(node);
            text += " pin ";
            text += std::to_string(pin);
            return text;
        };
        out += "  connection ";
        out += end(c.FromNode, c.FromNodePin);
        out += " -> ";
        out += end(c.ToNode, c.ToNodePin);
        out += "\n";
    }
    return out;
}

// Gives one line for each wave filter pin that reports a physical connection, following the name
// order of WaveFilters. Filters that do not open and pins that do not answer are left out.
std::vector<std::string> PhysicalConnections(HXPROCESS process) {
    namespace d = topology_listing_detail;
    std::vector<std::string> lines;
    for (const SWaveFilter& wave : WaveFilters()) {
        HANDLE h = nullptr;
        if (!NT_SUCCESS(HxCreateFile(process, wave.Link, GENERIC_READ | GENERIC_WRITE, &h)))
            continue;
        ULONG pins = 0, returned = 0;
        d::PinProperty(process, h, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, 0,
                       &pins, sizeof pins, &returned);
        for (ULONG i = 0; i < pins && i < 64; ++i) {
            // The request is offered two bytes less than the zeroed buffer, which keeps a
            // terminating character behind the link name however long the answer is.
            UCHAR reply[512] = {};
            if (!NT_SUCCESS(d::PinProperty(process, h, KSPROPSETID_Pin,
                                           KSPROPERTY_PIN_PHYSICALCONNECTION, KSPROPERTY_TYPE_GET,
                                           i, reply, sizeof reply - 2, &returned)))
                continue;
            KSPIN_PHYSICALCONNECTION head;
            std::memcpy(&head, reply, sizeof head);
            const auto* name = reinterpret_cast<const char16_t*>(
                reply + offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName));
            std::u16string other(name);
            const size_t slash = other.rfind(u'\\');
            std::string line = Narrow(wave.Name);
            line += " pin ";
            line += std::to_string(i);
            line += " <-> ";
            // Only the last component of the other filter's link is shown, or the whole link when
            // it has no backslash.
            line += Narrow(slash == std::u16string::npos ? other : other.substr(slash + 1));
            line += " pin ";
            line += std::to_string(head.Pin);
            lines.push_back(line);
        }
        HxCloseHandle(process, h);
    }
    return lines;
}

// Addresses a property of a node rather than of the filter, which the topology flag tells the
// filter. A channel of 0 or more sends the longer request that carries it; a negative channel
// sends the plain node request, for properties that have no channels.
NTSTATUS NodeProperty(HXPROCESS process, HANDLE filter, ULONG node, const GUID& set, ULONG id,
                      ULONG verb, LONG channel, void* value, ULONG size, ULONG* returned) {
    KSNODEPROPERTY_AUDIO_CHANNEL p{};
    p.NodeProperty.Property.Set = set;
    p.NodeProperty.Property.Id = id;
    p.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeProperty.NodeId = node;
    p.Channel = channel;
    CHxKsControl control(process, filter);
    const ULONG length = channel >= 0 ? ULONG(sizeof p) : ULONG(sizeof(KSNODEPROPERTY));
    return control.KsProperty(&p.NodeProperty.Property, length, value, size, returned);
}

// Runs one control given as text and describes the result in out. For "3:volume:1=-65536" the
// value is split off first, then node 3, property "volume" and channel 1 are taken from the rest.
// Numbers may be decimal or 0x hexadecimal, and the channel is 0 when omitted. If the topology
// itself cannot be read, out stays empty and only the status tells.
NTSTATUS RunControl(HXPROCESS process, HANDLE filter, const std::string& spec, std::string* out) {
    namespace d = topology_listing_detail;
    out->clear();
    // NODE:PROPERTY[:CHANNEL][=VALUE]
    std::string body = spec;
    std::string valueText;
    const size_t eq = body.find('=');
    if (eq != std::string::npos) {
        valueText = body.substr(eq + 1);
        body.resize(eq);
    }
    const size_t c1 = body.find(':');
    // An empty node has to be refused here: strtoul would consume nothing and stop at position 0,
    // which is where the colon is, so the check below would accept it as node 0.
    if (c1 == std::string::npos || c1 == 0) {
        *out = "bad control: " + spec;
        return STATUS_INVALID_PARAMETER;
    }
    const size_t c2 = body.find(':', c1 + 1);
    char* end = nullptr;
    const ULONG node = ULONG(std::strtoul(body.c_str(), &end, 0));
    // The number must end exactly at the colon, so "3x:mute" is refused rather than taken as node
    // 3.
    if (end != body.c_str() + c1) {
        *out = "bad node: " + spec;
        return STATUS_INVALID_PARAMETER;
    }
    const std::string property =
        body.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    LONG channel = 0;
    if (c2 != std::string::npos)
        channel = LONG(std::strtol(body.c_str() + c2 + 1, nullptr, 0));
    STopologyView view;
    NTSTATUS status = ReadTopology(process, filter, &view);
    if (!NT_SUCCESS(status))
        return status;
    if (node >= view.Nodes.size()) {
        *out = "no node " + std::to_string(node);
        return STATUS_INVALID_PARAMETER;
    }
    ULONG id = 0;
    bool perChannel = true;
    if (property == "mute") {
        id = KSPROPERTY_AUDIO_MUTE;
    } else if (property == "volume") {
        id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    } else if (property == "agc") {
        id = KSPROPERTY_AUDIO_AGC;
    } else if (property == "loudness") {
        id = KSPROPERTY_AUDIO_LOUDNESS;
    } else if (property == "bass") {
        id = KSPROPERTY_AUDIO_BASS;
    } else if (property == "mid") {
        id = KSPROPERTY_AUDIO_MID;
    } else if (property == "treble") {
        id = KSPROPERTY_AUDIO_TREBLE;
    } else if (property == "tone") {
        // Tone nodes are told apart by name, not type, so "tone" picks the property from the
        // node's name; one that is neither BASS nor TREBLE is addressed as mid.
        const std::string name = d::NameText(view.Nodes[node].Name);
        id = name == "BASS"     ? KSPROPERTY_AUDIO_BASS
             : name == "TREBLE" ? KSPROPERTY_AUDIO_TREBLE
                                : KSPROPERTY_AUDIO_MID;
    } else if (property == "mux") {
        id = KSPROPERTY_AUDIO_MUX_SOURCE;
        // The source selection belongs to the whole node, so a channel in the text is neither sent
        // nor printed.
        perChannel = false;
    } else {
        *out = "unknown property " + property;
        return STATUS_INVALID_PARAMETER;
    }
    const LONG ch = perChannel ? channel : -1;
    ULONG returned = 0;
    // Without a value, or with nothing after the equals sign, the control is only read.
    if (!valueText.empty()) {
        LONG value = LONG(std::strtol(valueText.c_str(), nullptr, 0));
        status = NodeProperty(process, filter, node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_SET, ch,
                              &value, sizeof value, &returned);
        if (!NT_SUCCESS(status)) {
            *out = "set " + spec + ": status " + d::Hex(ULONG(status));
            return status;
        }
    }
    // Read back after a set as well, so the line shows the value the filter now reports and not
    // the one requested.
    LONG value = 0;
    status = NodeProperty(process, filter, node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET, ch,
                          &value, sizeof value, &returned);
    if (!NT_SUCCESS(status)) {
        *out = "get " + spec + ": status " + d::Hex(ULONG(status));
        return status;
    }
    *out = "node " + std::to_string(node) + " " + property;
    if (perChannel)
        *out += " channel " + std::to_string(channel);
    *out += " = " + std::to_string(value);
    return STATUS_SUCCESS;
}

// Each event is disabled before its handle is closed and its entry freed, because the registration
// refers to both. A KsEvent call without a request, given only the event data, is the form that
// disables. The filter handle therefore has to be open still.
CControlEvents::~CControlEvents() {
    CHxKsControl control(m_Process, m_Filter);
    for (SEntry* e : m_Entries) {
        ULONG returned = 0;
        control.KsEvent(nullptr, 0, &e->Data, sizeof e->Data, &returned);
        HxCloseHandle(m_Process, e->Event);
        delete e;
    }
}

// Registers for control changes on nodes 0 to nodeCount - 1. A node whose event cannot be created
// or enabled is skipped and its entry freed, so the result may be below nodeCount. It counts all
// entries held, including those of an earlier call.
ULONG CControlEvents::Enable(ULONG nodeCount) {
    CHxKsControl control(m_Process, m_Filter);
    for (ULONG n = 0; n < nodeCount; ++n) {
        // Entries are allocated one by one and held by pointer, since the address of Data
        // identifies the registration when it is disabled; stored by value, they would move as the
        // vector grows.
        auto* e = new SEntry{n, nullptr, {}};
        if (!NT_SUCCESS(HxCreateEvent(m_Process, false, false, &e->Event))) {
            delete e;
            continue;
        }
        KSE_NODE request{};
        request.Event.Set = KSEVENTSETID_AudioControlChange;
        request.Event.Id = KSEVENT_CONTROL_CHANGE;
        request.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
        request.NodeId = n;
        e->Data.NotificationType = KSEVENTF_EVENT_HANDLE;
        e->Data.EventHandle.Event = e->Event;
        ULONG returned = 0;
        if (!NT_SUCCESS(control.KsEvent(&request.Event, sizeof request, &e->Data, sizeof e->Data,
                                        &returned))) {
            HxCloseHandle(m_Process, e->Event);
            delete e;
            continue;
        }
        m_Entries.push_back(e);
    }
    return ULONG(m_Entries.size());
}

// The zero timeout means this does not wait for a change; it collects the signals already there,
// in the order of the entries rather than of the changes. A node is listed once for each wait that
// succeeds.
std::vector<ULONG> CControlEvents::Take() {
    std::vector<ULONG> nodes;
    for (SEntry* e : m_Entries)
        while (HxWaitForEvent(m_Process, e->Event, 0) == STATUS_SUCCESS)
            nodes.push_back(e->Node);
    return nodes;
}

}  // namespace win_computer
