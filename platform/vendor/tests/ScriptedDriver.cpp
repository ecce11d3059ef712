// The scripted headset driver (see ScriptedDriver.h).
#include "platform/vendor/tests/ScriptedDriver.h"

#include <cmath>
#include <cstring>
#include <new>

#include <cfglink.h>

namespace scripteddriver {
namespace {

// A port class audio adapter whose answers come from a Script that the test fills and inspects.
// DriverEntry leads to AddDevice and StartDevice, which build a topology and a wave filter, join
// them and publish their interfaces; DispatchPnp takes them down on removal. Property requests on
// both filters meet in Handle, which logs them and answers from the script's maps, while streams
// exchange audio bytes with the script on a timer. The script's lock guards this shared state, and
// it is released before calls out to the test's hook or the port.
constexpr ULONG kTag = HX_TAG("Scri");

// Not deleted here, so a handler or timer that runs late in the process still has its script and
// lock.
Script* g_Script = new Script;

// --- Descriptors -----------------------------------------------------------------------------
KSDATARANGE_AUDIO PcmRange(ULONG channels) {
    // FormatSize covers the audio structure, not just the leading KSDATARANGE; it tells a reader
    // that the channel, bit and frequency limits follow. Minimums are per sample size and rate,
    // while channels have just an upper limit.
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 24;
    r.MinimumSampleFrequency = 44100;
    r.MaximumSampleFrequency = 96000;
    return r;
}
// Bridge pins stand for fixed wiring between filters or to a jack, so their range has no audio
// limits and its size is that of the bare header.
KSDATARANGE BridgeRange() {
    KSDATARANGE r{};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}
KSDATARANGE_AUDIO g_Pcm6 = PcmRange(6);
KSDATARANGE_AUDIO g_Pcm2 = PcmRange(2);
KSDATARANGE g_Bridge = BridgeRange();
const PKSDATARANGE kPcm6Ranges[] = {PKSDATARANGE(&g_Pcm6)};
const PKSDATARANGE kPcm2Ranges[] = {PKSDATARANGE(&g_Pcm2)};
const PKSDATARANGE kBridgeRanges[] = {PKSDATARANGE(&g_Bridge)};

// One number sets both the global and the per-filter instance limit: 0 for bridge pins, which a
// client cannot open, and 1 for stream pins, which take a single client. The range count is fixed
// at 1, so an array with more entries needs a change here.
PCPIN_DESCRIPTOR Pin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                     KSPIN_COMMUNICATION communication, const GUID* category,
                     const PCAUTOMATION_TABLE* table = nullptr) {
    PCPIN_DESCRIPTOR p{};
    p.MaxGlobalInstanceCount = p.MaxFilterInstanceCount = instances;
    p.AutomationTable = table;
    p.KsPinDescriptor.DataRangesCount = 1;
    p.KsPinDescriptor.DataRanges = ranges;
    p.KsPinDescriptor.DataFlow = flow;
    p.KsPinDescriptor.Communication = communication;
    p.KsPinDescriptor.Category = category;
    return p;
}

// The fields are filled by position, so the order must follow PCAUTOMATION_TABLE. The item sizes
// let the port step through the arrays; methods are absent and events are optional.
PCAUTOMATION_TABLE Table(ULONG properties, const PCPROPERTY_ITEM* items, ULONG events = 0,
                         const PCEVENT_ITEM* eventItems = nullptr) {
    return {sizeof(PCPROPERTY_ITEM),
            properties,
            items,
            sizeof(PCMETHOD_ITEM),
            0,
            nullptr,
            sizeof(PCEVENT_ITEM),
            events,
            eventItems,
            0};
}

// --- The one handler ---------------------------------------------------------------------------
PPORTEVENTS g_TopologyEvents = nullptr;  // the last started topology port's events

// Reads the channel or pin number that leads the instance data. Missing or short data gives
// ULONG(-1), which is also the number for all channels, so both cases share one key in the script.
// The copy avoids relying on the buffer's alignment.
ULONG FirstInstanceWord(const PCPROPERTY_REQUEST* r) {
    if (r->InstanceSize < sizeof(ULONG) || !r->Instance)
        return ULONG(-1);
    ULONG v;
    std::memcpy(&v, r->Instance, sizeof(v));
    return v;
}

// Takes a property id of the effect-settings set, not a topology node number. For these ids Handle
// keeps many items behind one property: a SET chooses the item that the next GET reads.
bool IsArmedNode(ULONG id) {
    return id == 5 || id == 6 || id == 7 || id == 9 || id == 16;
}

// Copies `bytes` out with the variable-size protocol.
NTSTATUS Answer(PPCPROPERTY_REQUEST r, const std::vector<BYTE>& bytes) {
    // With a 4-byte answer, size 0 returns STATUS_BUFFER_OVERFLOW and sets the size to 4, size 2
    // is refused with the size unchanged, and size 8 succeeds and is set to 4. The overflow status
    // does not count as success under NT_SUCCESS.
    if (r->ValueSize == 0) {
        r->ValueSize = ULONG(bytes.size());
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r->ValueSize < bytes.size())
        return STATUS_BUFFER_TOO_SMALL;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(r->Value, bytes.data(), bytes.size());
    r->ValueSize = ULONG(bytes.size());
    return STATUS_SUCCESS;
}

// Builds a log entry, runs the test's hook, then picks the answer in a fixed order: forced status,
// basic support, armed effect items, plain values. The entry is logged with its final status
// whether the request succeeds or fails. Storing a topology audio value can also raise a
// control-change event, after the lock is released.
NTSTATUS Handle(int filter, PPCPROPERTY_REQUEST r) {
    Request seen;
    seen.filter = filter;
    seen.set = *r->PropertyItem->Set;
    seen.id = r->PropertyItem->Id;
    seen.node = r->Node;
    seen.verb = r->Verb;
    if (r->Instance && r->InstanceSize)
        seen.instance.assign(static_cast<BYTE*>(r->Instance),
                             static_cast<BYTE*>(r->Instance) + r->InstanceSize);
    // For a SET the value is input and is logged as it came in. For other verbs the buffer holds
    // no answer yet, so the log takes its value after the request is served.
    if (r->Verb == KSPROPERTY_TYPE_SET && r->Value)
        seen.value.assign(static_cast<BYTE*>(r->Value),
                          static_cast<BYTE*>(r->Value) + r->ValueSize);
    std::function<void(const Request&)> during;
    {
        // The hook is copied under the lock and called without it, so it may itself call SetValue,
        // Value or Requests, which take the same lock. It runs before the maps are read, so what
        // it changes already affects this answer.
        std::lock_guard hold(g_Script->lock);
        during = g_Script->during;
    }
    if (during)
        during(seen);

    const bool effect = IsEqualGUID(seen.set, KSPROPSETID_EffectSettings);
    // The instance word keys volume and mute by channel and pin properties by pin; the
    // effect-settings set has none.
    const Key key{filter, seen.set, seen.id, seen.node, effect ? ULONG(-1) : FirstInstanceWord(r)};
    NTSTATUS status = STATUS_SUCCESS;
    bool changed = false;
    {
        std::lock_guard hold(g_Script->lock);
        // A forced status comes before every other rule. A SET that meets one leaves the stored
        // values as they were, which lets a test fail a single property while others go on
        // working.
        auto forced = g_Script->failures.find(key);
        if (forced != g_Script->failures.end()) {
            status = forced->second;
        } else if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            auto it = g_Script->support.find(key);
            if (it == g_Script->support.end()) {
                // Without a scripted description the answer is the short form of basic support:
                // four bytes of access flags that allow reading and writing.
                std::vector<BYTE> flags(4);
                const ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
                std::memcpy(flags.data(), &access, 4);
                status = Answer(r, flags);
            } else {
                status = Answer(r, it->second);
            }
        } else if (effect && IsArmedNode(seen.id)) {
            // The value starts with a 4-byte item number followed by the payload, so fewer than 8
            // bytes are refused.
            ULONG item = 0;
            if (r->ValueSize >= 8 && r->Value)
                std::memcpy(&item, r->Value, 4);
            if (!r->Value || r->ValueSize < 8) {
                status = STATUS_UNSUCCESSFUL;
            } else if (r->Verb == KSPROPERTY_TYPE_SET) {
                // The top bit separates choosing from storing. For id 5, a SET of {0x80000003, 0}
                // arms item 3 and stores no payload; a SET of {3, 7} keeps the four bytes of 7
                // under {5, 3}.
                if (item & 0x80000000u) {
                    g_Script->armed[seen.id] = seen.value;
                } else {
                    g_Script->items[{seen.id, item}] =
                        std::vector<BYTE>(seen.value.begin() + 4, seen.value.end());
                }
            } else {
                auto armed = g_Script->armed.find(seen.id);
                std::vector<BYTE> out;
                // The reply starts as a copy of the arming SET's bytes, so its length comes from
                // that SET. Erasing the entry makes one arming serve one GET; for ids 5, 6 and 7 a
                // second GET without arming fails.
                if (armed != g_Script->armed.end()) {
                    out = armed->second;
                    g_Script->armed.erase(armed);
                } else if (seen.id == 9 || seen.id == 16) {
                    // Ids 9 and 16 can also be read in one step, with the item named in the GET's
                    // own buffer. A pending arming still wins, as it is looked up first.
                    out.assign(static_cast<BYTE*>(r->Value), static_cast<BYTE*>(r->Value) + 8);
                } else {
                    status = STATUS_UNSUCCESSFUL;
                }
                if (status == STATUS_SUCCESS) {
                    std::memcpy(&item, out.data(), 4);
                    // The top bit is an instruction and not part of the item, so it is removed for
                    // the lookup and from the reply. An arming of 0x80000003 is answered with item
                    // 3.
                    item &= 0x7FFFFFFFu;
                    std::memcpy(out.data(), &item, 4);
                    auto v = g_Script->items.find({seen.id, item});
                    // Stored bytes go in behind the item word and are cut at the reply's end: with
                    // an 8-byte reply, a 12-byte payload gives its first four. An item never
                    // stored leaves the bytes the caller sent.
                    if (v != g_Script->items.end())
                        for (size_t i = 0; i < v->second.size() && 4 + i < out.size(); ++i)
                            out[4 + i] = v->second[i];
                    // Cutting the reply to the caller's buffer keeps Answer from refusing it as
                    // too small. At least 8 bytes remain, as shorter buffers were turned away
                    // above.
                    if (out.size() > r->ValueSize)
                        out.resize(r->ValueSize);
                    status = Answer(r, out);
                }
            }
        } else if (r->Verb == KSPROPERTY_TYPE_GET) {
            // A value must be scripted or set before it can be read; reading an unknown key is an
            // error, not a zero.
            auto it = g_Script->values.find(key);
            status =
                it == g_Script->values.end() ? STATUS_INVALID_PARAMETER : Answer(r, it->second);
        } else if (r->Verb == KSPROPERTY_TYPE_SET) {
            if (!r->Value || r->ValueSize == 0) {
                status = STATUS_INVALID_PARAMETER;
            } else {
                // The value goes under the key a GET uses, so a later GET, or Value called by the
                // test, sees what the client wrote.
                g_Script->values[key] = seen.value;
                changed = g_Script->controlEvents && filter == kTopology &&
                          IsEqualGUID(seen.set, KSPROPSETID_Audio);
            }
        } else {
            status = STATUS_INVALID_DEVICE_REQUEST;
        }
        // A read is logged with the bytes it returned. Size queries end in a status that is not a
        // success, so their logged value stays empty.
        if (r->Verb != KSPROPERTY_TYPE_SET && NT_SUCCESS(status) && r->Value)
            seen.value.assign(static_cast<BYTE*>(r->Value),
                              static_cast<BYTE*>(r->Value) + r->ValueSize);
        seen.status = status;
        g_Script->requests.push_back(std::move(seen));
    }
    // The event goes out with the script's lock released, so a listener that asks for the new
    // value at once can enter Handle. FALSE with ULONG(-1) says that no pin is meant; TRUE with
    // the node limits it to listeners on that node.
    if (changed && g_TopologyEvents)
        g_TopologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange),
                                            KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            r->Node);
    return status;
}

// The filter number becomes part of the key, so equal property and node numbers on the two filters
// do not collide.
NTSTATUS WaveHandler(PPCPROPERTY_REQUEST r) {
    return Handle(kWave, r);
}
NTSTATUS TopologyHandler(PPCPROPERTY_REQUEST r) {
    return Handle(kTopology, r);
}

// Answers jack queries directly from the script's jack flags. These requests bypass Handle, so
// they are not logged, do not run the hook and cannot be given a forced status. Pins without a
// jack, and a missing pin number, give -1 and are refused.
NTSTATUS JackHandler(PPCPROPERTY_REQUEST r) {
    const ULONG pin = FirstInstanceWord(r);
    int jack = pin == kTopoSpeakerOut     ? 0
               : pin == kTopoHeadphoneOut ? 1
               : pin == kTopoMicIn        ? 2
                                          : -1;
    if (jack < 0 || r->Verb != KSPROPERTY_TYPE_GET)
        return STATUS_INVALID_PARAMETER;
    struct {
        KSMULTIPLE_ITEM head;
        KSJACK_DESCRIPTION jack;
    } reply{};
    // The size covers the header and the single description behind it, as KSMULTIPLE_ITEM
    // requires.
    reply.head.Size = sizeof(reply);
    reply.head.Count = 1;
    // 0x3F has six bits set, one for each channel of the six-channel speaker pin; 3 is front left
    // and front right.
    reply.jack.ChannelMapping = jack == 0 ? 0x3F : 3;
    reply.jack.ConnectionType = eConnType3Point5mm;
    {
        // The lock covers just the flag; the rest of the reply is local.
        std::lock_guard hold(g_Script->lock);
        reply.jack.IsConnected = g_Script->jack[jack];
    }
    return Answer(r, std::vector<BYTE>(reinterpret_cast<BYTE*>(&reply),
                                       reinterpret_cast<BYTE*>(&reply) + sizeof(reply)));
}

NTSTATUS ControlChangeHandler(PPCEVENT_REQUEST r) {
    switch (r->Verb) {
        case PCEVENT_VERB_ADD:
            // The entry joins the port's own list, which GenerateEventList later searches. Before
            // a topology port has started there is no such list, so adding fails.
            if (!r->EventEntry || !g_TopologyEvents)
                return STATUS_UNSUCCESSFUL;
            g_TopologyEvents->AddEventToEventList(r->EventEntry);
            return STATUS_SUCCESS;
        case PCEVENT_VERB_REMOVE:
        case PCEVENT_VERB_SUPPORT:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// Includes basic support, so those queries reach Handle and can be answered from the script's
// support map.
constexpr ULONG kAll = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

PCPROPERTY_ITEM Effect(ULONG id) {
    return {&KSPROPSETID_EffectSettings, id, kAll, WaveHandler};
}
// The table hangs on the wave filter itself, not on its nodes. An id must be listed here before
// Handle can see it, whatever the script holds for it.
const PCPROPERTY_ITEM kWaveProperties[] = {
    Effect(1),  Effect(2),    Effect(3),    Effect(4),    Effect(5),    Effect(6),
    Effect(7),  Effect(8),    Effect(9),    Effect(10),   Effect(11),   Effect(12),
    Effect(13), Effect(14),   Effect(15),   Effect(16),   Effect(17),   Effect(18),
    Effect(19), Effect(3000), Effect(3001), Effect(3002), Effect(3003), Effect(3004),
};
const PCAUTOMATION_TABLE kWaveTable = Table(ULONG(std::size(kWaveProperties)), kWaveProperties);

// The three volume nodes share this table; the node number in the script's key keeps their values
// apart.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kAll, TopologyHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, kAll, TopologyHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, kAll, TopologyHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, kAll, TopologyHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kAll, TopologyHandler},
};
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, kAll, TopologyHandler},
};
// Needed on the volume and mute nodes so that clients can register for the events that Handle and
// RaiseControlChange send.
const PCEVENT_ITEM kControlEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT | KSEVENT_TYPE_BASICSUPPORT, ControlChangeHandler},
};
const PCAUTOMATION_TABLE kVolumeTable =
    Table(ULONG(std::size(kVolumeProperties)), kVolumeProperties, 1, kControlEvents);
const PCAUTOMATION_TABLE kMuteTable = Table(1, kMuteProperties, 1, kControlEvents);
// The device-specific units: their kind, value and range, and a list unit's list.
const PCPROPERTY_ITEM kDevSpecificProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, kAll, TopologyHandler},
    {&KSPROPSETID_DevSpecificKind, 1, KSPROPERTY_TYPE_GET, TopologyHandler},
    {&KSPROPSETID_DevSpecificList, 1, KSPROPERTY_TYPE_GET, TopologyHandler},
    {&KSPROPSETID_DevSpecificList, 2, KSPROPERTY_TYPE_GET, TopologyHandler},
};
const PCAUTOMATION_TABLE kDevSpecificTable =
    Table(ULONG(std::size(kDevSpecificProperties)), kDevSpecificProperties);
const PCPROPERTY_ITEM kJackProperties[] = {
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, JackHandler},
};
const PCAUTOMATION_TABLE kJackTable = Table(1, kJackProperties);

// A pin's position is its number, so the order must agree with the kTopo constants used in the
// connections, StartDevice and JackHandler. The jack table sits on the three pins JackHandler
// knows.
const PCPIN_DESCRIPTOR kTopologyPins[] = {
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER,
        &kJackTable),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_HEADPHONES,
        &kJackTable),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_MICROPHONE,
        &kJackTable),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
};
// Position is the node number here as well: three volume and mute pairs, then the three
// device-specific units. Moving an entry without its constant would wire the wrong node into a
// path.
const PCNODE_DESCRIPTOR kTopologyNodes[] = {
    {0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr},
    {0, &kMuteTable, &KSNODETYPE_MUTE, nullptr},
    {0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr},
    {0, &kMuteTable, &KSNODETYPE_MUTE, nullptr},
    {0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr},
    {0, &kMuteTable, &KSNODETYPE_MUTE, nullptr},
    {0, &kDevSpecificTable, &KSNODETYPE_DEV_SPECIFIC, nullptr},
    {0, &kDevSpecificTable, &KSNODETYPE_DEV_SPECIFIC, nullptr},
    {0, &kDevSpecificTable, &KSNODETYPE_DEV_SPECIFIC, nullptr},
};
// Each entry reads from node, from pin, to node, to pin. PCFILTER_NODE means the filter's own pin;
// on a node, pin 1 is the input and pin 0 the output. The three chains run volume, mute,
// device-specific unit, and a gap would cut a client's walk from pin to pin.
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {
    {PCFILTER_NODE, kTopoSpeakerIn, kSpeakerVolume, 1},
    {kSpeakerVolume, 0, kSpeakerMute, 1},
    {kSpeakerMute, 0, kSpeakerList, 1},
    {kSpeakerList, 0, PCFILTER_NODE, kTopoSpeakerOut},
    {PCFILTER_NODE, kTopoHeadphoneIn, kHeadphoneVolume, 1},
    {kHeadphoneVolume, 0, kHeadphoneMute, 1},
    {kHeadphoneMute, 0, kHeadphoneLevel, 1},
    {kHeadphoneLevel, 0, PCFILTER_NODE, kTopoHeadphoneOut},
    {PCFILTER_NODE, kTopoMicIn, kMicVolume, 1},
    {kMicVolume, 0, kMicMute, 1},
    {kMicMute, 0, kMicLevel, 1},
    {kMicLevel, 0, PCFILTER_NODE, kTopoMicOut},
};
const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
// Filled by position. There is no filter-level property table, so requests are served through
// nodes and pins. The 2 near the end is the number of categories and must follow the array above.
const PCFILTER_DESCRIPTOR kTopologyDescriptor = {0,
                                                 nullptr,
                                                 sizeof(PCPIN_DESCRIPTOR),
                                                 ULONG(std::size(kTopologyPins)),
                                                 kTopologyPins,
                                                 sizeof(PCNODE_DESCRIPTOR),
                                                 ULONG(std::size(kTopologyNodes)),
                                                 kTopologyNodes,
                                                 ULONG(std::size(kTopologyConnections)),
                                                 kTopologyConnections,
                                                 2,
                                                 kTopologyCategories};

// Stream pins alternate with their bridge pins: six-channel playback, two-channel playback,
// two-channel capture. The capture pin's data flows out, yet it is a communication sink like the
// others, because the client sends the requests to it.
const PCPIN_DESCRIPTOR kWavePins[] = {
    Pin(1, kPcm6Ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(1, kPcm2Ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(1, kPcm2Ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
};
// The converters carry no property tables of their own; the wave filter's properties are the
// effect settings at filter level.
const PCNODE_DESCRIPTOR kWaveNodes[] = {
    {0, nullptr, &KSNODETYPE_DAC, nullptr},
    {0, nullptr, &KSNODETYPE_DAC, nullptr},
    {0, nullptr, &KSNODETYPE_ADC, nullptr},
};
// Nodes 0 and 1 lead from a playback pin to its bridge. Node 2 runs the other way, from the
// microphone bridge to the capture pin.
const PCCONNECTION_DESCRIPTOR kWaveConnections[] = {
    {PCFILTER_NODE, kSpeakerPin, 0, 1},   {0, 0, PCFILTER_NODE, kSpeakerBridge},
    {PCFILTER_NODE, kHeadphonePin, 1, 1}, {1, 0, PCFILTER_NODE, kHeadphoneBridge},
    {PCFILTER_NODE, kMicBridge, 2, 1},    {2, 0, PCFILTER_NODE, kMicPin},
};
const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
// This descriptor does carry a filter-level table, through which effect-settings requests reach
// WaveHandler. The 3 is the category count.
const PCFILTER_DESCRIPTOR kWaveDescriptor = {0,
                                             &kWaveTable,
                                             sizeof(PCPIN_DESCRIPTOR),
                                             ULONG(std::size(kWavePins)),
                                             kWavePins,
                                             sizeof(PCNODE_DESCRIPTOR),
                                             ULONG(std::size(kWaveNodes)),
                                             kWaveNodes,
                                             ULONG(std::size(kWaveConnections)),
                                             kWaveConnections,
                                             3,
                                             kWaveCategories};

// --- Objects -----------------------------------------------------------------------------------
class CScriptedTopology final : public CUnknown, public IMiniportTopology {
public:
    CScriptedTopology() : CUnknown(nullptr) {}
    // The global pointer is cleared only if it still names this object's port, since a topology
    // started later may have replaced it. Clearing comes before the release, so the global does
    // not keep a pointer whose reference is gone.
    ~CScriptedTopology() override {
        if (g_TopologyEvents == m_pEvents)
            g_TopologyEvents = nullptr;
        if (m_pEvents)
            m_pEvents->Release();
    }
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = const_cast<PPCFILTER_DESCRIPTOR>(&kTopologyDescriptor);
        return STATUS_SUCCESS;
    }
    // With this status the port falls back to its own intersection of the two ranges.
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    // Keeps the reference that QueryInterface returned until the destructor. The latest successful
    // Init also becomes the target for events raised by Handle and RaiseControlChange.
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
        if (!port)
            return STATUS_INVALID_PARAMETER;
        NTSTATUS status =
            port->QueryInterface(IID_IPortEvents, reinterpret_cast<void**>(&m_pEvents));
        if (NT_SUCCESS(status))
            g_TopologyEvents = m_pEvents;
        return status;
    }

private:
    PPORTEVENTS m_pEvents = nullptr;
};
// Both accepted ids get the same pointer, as IMiniportTopology derives from IMiniport. The
// reference is added for the caller; other ids go to the base class.
NTSTATUS CScriptedTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
        *out = static_cast<IMiniportTopology*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// A stream: a cyclic buffer of 100 ms that a 2 ms timer consumes (render: the bytes go to the
// script) or fills (capture: a 1 kHz sine), notifying the port.
class CScriptedStream final : public CUnknown, public IMiniportWaveCyclicStream {
public:
    CScriptedStream(PPORTWAVECYCLIC port, ULONG pin, bool capture, const WAVEFORMATEX& format)
        : CUnknown(nullptr), m_pPort(port), m_Pin(pin), m_bCapture(capture), m_Format(format) {
        // The stream uses the port from its timer routine and so holds its own reference, released
        // last in the destructor.
        m_pPort->AddRef();
        KeInitializeDpc(&m_Dpc, TimerDpc, this);
        KeInitializeTimerEx(&m_Timer, NotificationTimer);
        KeInitializeSpinLock(&m_Lock);
        // Dividing and multiplying by the block size rounds down to whole frames. At 44100 Hz,
        // 16-bit stereo, there are 176400 bytes a second: the buffer is 17640 bytes and a 2 ms
        // tick is 352 bytes, or 88 frames. The tick need not divide the buffer, so TimerDpc wraps
        // frame by frame.
        m_BufferBytes = m_Format.nAvgBytesPerSec / 10 / m_Format.nBlockAlign * m_Format.nBlockAlign;
        m_TickBytes = m_Format.nAvgBytesPerSec / 500 / m_Format.nBlockAlign * m_Format.nBlockAlign;
    }
    ~CScriptedStream() override {
        // The order matters: the cancel stops new ticks, the removal drops a queued one and the
        // flush waits for one that is running. Only then can the DMA channel, the service group
        // and the port, which the tick uses, be released.
        KeCancelTimer(&m_Timer);
        KeRemoveQueueDpc(&m_Dpc);
        KeFlushQueuedDpcs();
        if (m_pGroup)
            m_pGroup->Release();
        if (m_pDma)
            m_pDma->Release();
        m_pPort->Release();
    }
    // Stops at the first failure and leaves what was made in the members, where the destructor
    // releases it. It must succeed before the stream runs, because the tick needs both channel and
    // group.
    NTSTATUS Init() {
        NTSTATUS status = m_pPort->NewMasterDmaChannel(&m_pDma, nullptr, nullptr, m_BufferBytes,
                                                       TRUE, FALSE, 0, 0);
        if (NT_SUCCESS(status))
            status = m_pDma->AllocateBuffer(m_BufferBytes, nullptr);
        if (NT_SUCCESS(status))
            status = PcNewServiceGroup(&m_pGroup, nullptr);
        return status;
    }
    PDMACHANNEL Dma() { return m_pDma; }
    PSERVICEGROUP Group() { return m_pGroup; }

    DECLARE_STD_UNKNOWN()
    NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
    // Ignores the requested interval and reports 10 ms, with a framing of five 2 ms ticks. For
    // 48000 Hz 16-bit stereo that is 5 * 384 = 1920 bytes.
    ULONG SetNotificationFreq(ULONG, PULONG framing) override {
        *framing = m_TickBytes * 5;
        return 10;
    }
    NTSTATUS SetState(KSSTATE state) override {
        if (state == KSSTATE_RUN) {
            LARGE_INTEGER due;
            // A negative due time is relative and counted in 100 ns units; the period in the next
            // call is in milliseconds.
            due.QuadPart = -20000;  // 2 ms
            KeSetTimerEx(&m_Timer, due, 2, &m_Dpc);
        } else if (m_State == KSSTATE_RUN) {
            // On leaving the run state the flush waits for a tick in progress, so the position no
            // longer moves once this returns.
            KeCancelTimer(&m_Timer);
            KeFlushQueuedDpcs();
        }
        // Stop returns to the start of the buffer, while pause keeps the position for the next
        // run. The sine's frame counter is not reset, so its phase goes on.
        if (state == KSSTATE_STOP) {
            KIRQL irql;
            KeAcquireSpinLock(&m_Lock, &irql);
            m_ulPosition = 0;
            KeReleaseSpinLock(&m_Lock, irql);
        }
        m_State = state;
        return STATUS_SUCCESS;
    }
    // The result is a byte offset inside the cyclic buffer, always below its size. The spin lock
    // pairs with the one in TimerDpc.
    NTSTATUS GetPosition(PULONG position) override {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        *position = m_ulPosition;
        KeReleaseSpinLock(&m_Lock, irql);
        return STATUS_SUCCESS;
    }
    // Converts bytes to 100 ns units. At 192000 bytes a second, 19200 bytes give 1000000 units,
    // which is 100 ms; multiplying first keeps the fraction that an early division would lose.
    NTSTATUS NormalizePhysicalPosition(LONGLONG* position) override {
        *position = *position * 10000000 / m_Format.nAvgBytesPerSec;
        return STATUS_SUCCESS;
    }
    // Zero bytes are silence for signed 16-bit samples, the sample size NewStream admits.
    void Silence(PVOID buffer, ULONG bytes) override { RtlZeroMemory(buffer, bytes); }

private:
    // One tick moves m_TickBytes through the buffer, to the script for playback or from the sine
    // for capture, then publishes the new position and notifies the port. The spin lock is taken
    // before the script's lock; code that needs both must keep that order.
    static void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<CScriptedStream*>(context);
        auto* buffer = static_cast<BYTE*>(self->m_pDma->SystemAddress());
        KIRQL irql;
        KeAcquireSpinLock(&self->m_Lock, &irql);
        ULONG at = self->m_ulPosition;
        {
            std::lock_guard hold(g_Script->lock);
            // Playback is appended per pin, so the script holds everything rendered since the last
            // Reset, across streams on the same pin.
            std::vector<BYTE>* out = self->m_bCapture ? nullptr : &g_Script->rendered[self->m_Pin];
            if (out)
                g_Script->renderedChannels[self->m_Pin] = self->m_Format.nChannels;
            const ULONG channels = self->m_Format.nChannels;
            for (ULONG i = 0; i < self->m_TickBytes; i += self->m_Format.nBlockAlign) {
                if (out) {
                    out->insert(out->end(), buffer + at, buffer + at + self->m_Format.nBlockAlign);
                } else {
                    // The phase follows from the frame count, so the sine continues smoothly over
                    // ticks and the buffer's end. At 48000 Hz one period is 48 frames, and with
                    // amplitude 0.5 frame 12 is the peak, about 16384.
                    const double phase = 2.0 * 3.14159265358979323846 * 1000.0 *
                                         double(self->m_Frames) /
                                         double(self->m_Format.nSamplesPerSec);
                    const auto v = int16_t(
                        std::lround(g_Script->captureAmplitude * 32767.0 * std::sin(phase)));
                    // The same sample goes to all channels, two bytes apart.
                    for (ULONG c = 0; c < channels; ++c)
                        std::memcpy(buffer + at + 2 * c, &v, 2);
                }
                ++self->m_Frames;
                // Buffer and step are whole frames, so the offset lands exactly on 0 at the end
                // and a frame is never split.
                at = (at + self->m_Format.nBlockAlign) % self->m_BufferBytes;
            }
        }
        self->m_ulPosition = at;
        KeReleaseSpinLock(&self->m_Lock, irql);
        // Notified after the spin lock is released, because the port may ask for the position in
        // response and GetPosition takes that lock.
        self->m_pPort->Notify(self->m_pGroup);
    }

    PPORTWAVECYCLIC m_pPort;
    ULONG m_Pin;
    bool m_bCapture;
    WAVEFORMATEX m_Format;
    ULONG m_BufferBytes = 0, m_TickBytes = 0;
    ULONGLONG m_Frames = 0;
    PDMACHANNEL m_pDma = nullptr;
    PSERVICEGROUP m_pGroup = nullptr;
    KDPC m_Dpc;
    KTIMER m_Timer;
    KSPIN_LOCK m_Lock;
    ULONG m_ulPosition = 0;
    KSSTATE m_State = KSSTATE_STOP;
};
NTSTATUS CScriptedStream::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
        *out = static_cast<IMiniportWaveCyclicStream*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// The wave miniport: it holds the port and makes a checked CScriptedStream for each stream the
// port asks for. Init must come first, since the streams take their port from it.
class CScriptedWave final : public CUnknown, public IMiniportWaveCyclic {
public:
    CScriptedWave() : CUnknown(nullptr) {}
    ~CScriptedWave() override {
        if (m_pPort)
            m_pPort->Release();
    }
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = const_cast<PPCFILTER_DESCRIPTOR>(&kWaveDescriptor);
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC port) override {
        if (!port)
            return STATUS_INVALID_PARAMETER;
        m_pPort = port;
        m_pPort->AddRef();
        return STATUS_SUCCESS;
    }
    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE pool, ULONG pin,
                       BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* dma,
                       PSERVICEGROUP* group) override {
        // Bridge pins carry no streams, so just the three client pins are accepted.
        if (pin != kSpeakerPin && pin != kHeadphonePin && pin != kMicPin)
            return STATUS_INVALID_PARAMETER;
        // The size is checked before the copy below, which reads a WAVEFORMATEX directly behind
        // the header.
        if (!format || format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX))
            return STATUS_NO_MATCH;
        WAVEFORMATEX w;
        std::memcpy(&w, reinterpret_cast<BYTE*>(format) + sizeof(KSDATAFORMAT), sizeof(w));
        // The stream relies on these rules: a nonzero block size because it divides by it, and two
        // bytes per sample for the sine. The fields must also agree: 48000 Hz stereo needs a block
        // of 4 and 192000 bytes a second.
        if (w.wBitsPerSample != 16 || w.nChannels == 0 || w.nChannels > 8 ||
            w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 192000 ||
            w.nBlockAlign != w.nChannels * 2 ||
            w.nAvgBytesPerSec != w.nSamplesPerSec * w.nBlockAlign)
            return STATUS_NO_MATCH;
        auto* s = new (pool, kTag) CScriptedStream(m_pPort, pin, capture != 0, w);
        if (!s)
            return STATUS_INSUFFICIENT_RESOURCES;
        // A CUnknown starts with no references, so this is the first. On success it passes to the
        // caller with the stream pointer; after a failed Init its release destroys the stream and
        // whatever Init had made.
        s->NonDelegatingAddRef();
        NTSTATUS status = s->Init();
        if (!NT_SUCCESS(status)) {
            s->NonDelegatingRelease();
            return status;
        }
        *stream = s;
        *dma = s->Dma();
        (*dma)->AddRef();
        *group = s->Group();
        (*group)->AddRef();
        // The channel and group were given a reference each for the caller, apart from those the
        // stream releases in its destructor.
        return STATUS_SUCCESS;
    }

private:
    PPORTWAVECYCLIC m_pPort = nullptr;
};
NTSTATUS CScriptedWave::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
        *out = static_cast<IMiniportWaveCyclic*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// --- The driver --------------------------------------------------------------------------------
struct Adapter {
    PDEVICE_OBJECT Fdo = nullptr;
    // Wave and Topology hold the port references that NewPort returned.
    PUNKNOWN Wave = nullptr;
    PUNKNOWN Topology = nullptr;
    // The string's buffer is owned by this record. Copying an Adapter copies just the pointers, so
    // one copy alone may reach TearDown.
    UNICODE_STRING EnumLink{};
};
std::mutex g_AdaptersLock;
std::vector<Adapter>* g_Adapters = new std::vector<Adapter>;
// The port class's own PnP routine, saved by DriverEntry before DispatchPnp takes its place.
PDRIVER_DISPATCH g_PortClsPnp = nullptr;

// Creates a port and binds the miniport to it. It uses up the caller's miniport reference on
// success and on failure, so the caller must not release it again. The out pointer is written only
// on success and then owns a reference to the port.
NTSTATUS NewPort(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources, REFCLSID cls,
                 CUnknown* miniport, PUNKNOWN* portOut) {
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, cls);
    if (!NT_SUCCESS(status)) {
        miniport->NonDelegatingRelease();
        return status;
    }
    status = port->Init(fdo, irp, miniport->NonDelegatingUnknown(), nullptr, resources);
    // After Init the port holds what it needs of the miniport; the creation reference can go
    // whatever the status.
    miniport->NonDelegatingRelease();
    if (!NT_SUCCESS(status)) {
        port->Release();
        return status;
    }
    *portOut = port;
    return STATUS_SUCCESS;
}

// Accepts a null port, so a half-built adapter can pass through. The port's reference is released
// and the pointer cleared even if it does not offer the unregister interface.
void Unregister(PDEVICE_OBJECT fdo, PUNKNOWN* port) {
    if (!*port)
        return;
    PUNREGISTERSUBDEVICE unregister = nullptr;
    if (NT_SUCCESS((*port)->QueryInterface(IID_IUnregisterSubdevice,
                                           reinterpret_cast<void**>(&unregister)))) {
        unregister->UnregisterSubdevice(fdo, *port);
        unregister->Release();
    }
    (*port)->Release();
    *port = nullptr;
}

// Undoes StartDevice in reverse and copes with any stage it reached, as missing parts are null.
// The interface goes first, so that clients stop finding the adapter before its filters are
// dismantled.
void TearDown(Adapter& a) {
    if (a.EnumLink.Buffer) {
        IoSetDeviceInterfaceState(&a.EnumLink, FALSE);
        RtlFreeUnicodeString(&a.EnumLink);
        a.EnumLink = {};
    }
    // A connection names both ports, so this must happen before either is unregistered and
    // released. Results are ignored, since after a failed start some connections may never have
    // been made.
    if (a.Wave && a.Topology) {
        PUNREGISTERPHYSICALCONNECTION c = nullptr;
        if (NT_SUCCESS(a.Wave->QueryInterface(IID_IUnregisterPhysicalConnection,
                                              reinterpret_cast<void**>(&c)))) {
            c->UnregisterPhysicalConnection(a.Fdo, a.Wave, kSpeakerBridge, a.Topology,
                                            kTopoSpeakerIn);
            c->UnregisterPhysicalConnection(a.Fdo, a.Wave, kHeadphoneBridge, a.Topology,
                                            kTopoHeadphoneIn);
            c->UnregisterPhysicalConnection(a.Fdo, a.Topology, kTopoMicOut, a.Wave, kMicBridge);
            c->Release();
        }
    }
    Unregister(a.Fdo, &a.Wave);
    Unregister(a.Fdo, &a.Topology);
}

// Builds the adapter in steps, each run only while the status is still a success. The local
// miniport pointers show which creation references are still held here, and a failure at any step
// ends in TearDown.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
    Adapter a;
    a.Fdo = fdo;
    auto* topology = new (NonPagedPool, kTag) CScriptedTopology();
    auto* wave = new (NonPagedPool, kTag) CScriptedWave();
    if (topology)
        topology->NonDelegatingAddRef();
    if (wave)
        wave->NonDelegatingAddRef();
    NTSTATUS status = (topology && wave) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) {
        status = NewPort(fdo, irp, resources, CLSID_PortTopology, topology, &a.Topology);
        // NewPort has taken the reference, even if it failed; clearing the pointer prevents a
        // second release below. The wave pointer is treated the same way.
        topology = nullptr;
    }
    if (NT_SUCCESS(status)) {
        status = NewPort(fdo, irp, resources, CLSID_PortWaveCyclic, wave, &a.Wave);
        wave = nullptr;
    }
    if (NT_SUCCESS(status))
        status =
            PcRegisterPhysicalConnection(fdo, a.Wave, kSpeakerBridge, a.Topology, kTopoSpeakerIn);
    if (NT_SUCCESS(status))
        status = PcRegisterPhysicalConnection(fdo, a.Wave, kHeadphoneBridge, a.Topology,
                                              kTopoHeadphoneIn);
    if (NT_SUCCESS(status))
        status = PcRegisterPhysicalConnection(fdo, a.Topology, kTopoMicOut, a.Wave, kMicBridge);
    // The interfaces come last: whoever reads a filter when it arrives sees its connections.
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"Topology"), a.Topology);
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"Wave"), a.Wave);
    if (NT_SUCCESS(status)) {
        // The library finds the adapter by this interface of the physical device.
        PDEVICE_OBJECT pdo = IoGetLowerDeviceObject(fdo);
        status =
            pdo ? IoRegisterDeviceInterface(pdo, &kCfglinkEnumerationGuid, nullptr, &a.EnumLink)
                : STATUS_NO_SUCH_DEVICE;
        // IoGetLowerDeviceObject returns a referenced object, which must be given back whether or
        // not the registration worked.
        if (pdo)
            ObDereferenceObject(pdo);
        if (NT_SUCCESS(status))
            status = IoSetDeviceInterfaceState(&a.EnumLink, TRUE);
    }
    if (topology)
        topology->NonDelegatingRelease();
    if (wave)
        wave->NonDelegatingRelease();
    if (!NT_SUCCESS(status)) {
        TearDown(a);
        return status;
    }
    // Listed only once complete, so DispatchPnp never takes down an adapter that is still being
    // built. The list's copy now owns the ports and the link string.
    std::lock_guard hold(g_AdaptersLock);
    g_Adapters->push_back(a);
    return status;
}

// Takes down the adapter's own parts on removal, then hands every request to the port class.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL) {
        Adapter gone;
        bool found = false;
        {
            std::lock_guard hold(g_AdaptersLock);
            for (auto it = g_Adapters->begin(); it != g_Adapters->end(); ++it) {
                if (it->Fdo == device) {
                    gone = *it;
                    // Taking the entry out under the lock makes the teardown happen once: a
                    // surprise removal is followed by a remove request, which then finds nothing.
                    // TearDown itself runs without the lock.
                    g_Adapters->erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (found)
            TearDown(gone);
    }
    // Comes after the teardown because the port class handles the removal of the device, which
    // TearDown still needs.
    return g_PortClsPnp(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // The 4 is the most subdevices the adapter may register; StartDevice registers two.
    return PcAddAdapterDevice(driver, pdo, StartDevice, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

}  // namespace

// Orders keys by filter, then set, id, node and instance. GUID has no less-than operator, so its
// bytes are compared; the order has no meaning, but it is consistent, which is what the maps need.
bool KeyLess::operator()(const Key& a, const Key& b) const {
    const int g = std::memcmp(&std::get<1>(a), &std::get<1>(b), sizeof(GUID));
    if (std::get<0>(a) != std::get<0>(b))
        return std::get<0>(a) < std::get<0>(b);
    if (g != 0)
        return g < 0;
    return std::make_tuple(std::get<2>(a), std::get<3>(a), std::get<4>(a)) <
           std::make_tuple(std::get<2>(b), std::get<3>(b), std::get<4>(b));
}

// Gives direct access without locking. A caller that touches the script while the driver may be
// running must hold the script's lock.
Script& State() {
    return *g_Script;
}

// Returns the script to its starting state for the next test: empty maps and log, no hook, all
// jacks connected, half amplitude and control events on. Started adapters and the topology's event
// port are left alone.
void Reset() {
    std::lock_guard hold(g_Script->lock);
    g_Script->values.clear();
    g_Script->support.clear();
    g_Script->failures.clear();
    g_Script->armed.clear();
    g_Script->items.clear();
    g_Script->requests.clear();
    for (bool& j : g_Script->jack)
        j = true;
    g_Script->during = nullptr;
    g_Script->rendered.clear();
    g_Script->renderedChannels.clear();
    g_Script->captureAmplitude = 0.5;
    g_Script->controlEvents = true;
}

// Writes straight into the map: nothing is logged and no event is raised. The instance must match
// what Handle computes, so effect settings and requests without instance data need ULONG(-1).
void SetValue(int filter, const GUID& set, ULONG id, ULONG node, ULONG instance,
              std::vector<BYTE> bytes) {
    std::lock_guard hold(g_Script->lock);
    g_Script->values[{filter, set, id, node, instance}] = std::move(bytes);
}

// Returns a copy. An unknown key gives an empty vector, which looks the same as a stored empty
// value.
std::vector<BYTE> Value(int filter, const GUID& set, ULONG id, ULONG node, ULONG instance) {
    std::lock_guard hold(g_Script->lock);
    auto it = g_Script->values.find({filter, set, id, node, instance});
    return it == g_Script->values.end() ? std::vector<BYTE>{} : it->second;
}

// Scripts the long form of basic support: description, members header and one stepped range in a
// single block. Levels are in 1/65536 dB, so a minimum of -96 dB is -6291456.
void SetVolumeRange(ULONG node, LONG minimum, LONG maximum, ULONG step) {
    struct {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        KSPROPERTY_STEPPING_LONG range;
    } reply{};
    reply.description.AccessFlags =
        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    // Counts the whole reply, so a client that reads the description alone learns how large a
    // buffer to bring.
    reply.description.DescriptionSize = sizeof(reply);
    reply.description.MembersListCount = 1;
    reply.members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    reply.members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
    reply.members.MembersCount = 1;
    reply.range.SteppingDelta = step;
    reply.range.Bounds.SignedMinimum = minimum;
    reply.range.Bounds.SignedMaximum = maximum;
    std::lock_guard hold(g_Script->lock);
    // The reply is the same for every channel the caller names.
    for (ULONG channel : {ULONG(-1), 0u, 1u})
        g_Script
            ->support[{kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, node, channel}] =
            Bytes(reply);
}

// Returns a copy, so the test can go through it while the driver keeps logging.
std::vector<Request> Requests() {
    std::lock_guard hold(g_Script->lock);
    return g_Script->requests;
}

void ClearRequests() {
    std::lock_guard hold(g_Script->lock);
    g_Script->requests.clear();
}

// Signals a change without storing a value, as if the hardware had changed by itself. It ignores
// the controlEvents switch and does nothing before a topology port has started.
void RaiseControlChange(ULONG node) {
    if (g_TopologyEvents)
        g_TopologyEvents->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange),
                                            KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE, node);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    NTSTATUS status = PcInitializeAdapterDriver(driver, registryPath, AddDevice);
    if (NT_SUCCESS(status)) {
        // PcInitializeAdapterDriver fills in the dispatch table, so the port class's routine can
        // be saved only after it succeeds. Saving must also come before the replacement, or
        // DispatchPnp would call itself without end.
        g_PortClsPnp = driver->MajorFunction[IRP_MJ_PNP];
        driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    }
    return status;
}

}  // namespace scripteddriver
