// hx70-sim: the simulated Windows computer as a program. It plugs a simulated headset into the
// USB stand-in, lets the PnP manager load the driver's module of the build --build names and
// start it on the headset, and shows what Windows sees, reading every wave filter through the
// user-mode kernel-streaming layer.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>

#include "platform/contract/DriverKsNames.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/hx70-sim/SimPlay.h"
#include "tools/hx70-sim/SimEffects.h"
#include "tools/hx70-sim/SimTopology.h"
#include "tools/hx70-sim/SimRecord.h"
#include "tools/hx70-sim/SimRefusals.h"
#include "tools/hx70-sim/SimScenario.h"
#include "tools/hx70-sim/SimProgram.h"
#include "tools/hx70-sim/SimVendor.h"
#include "tools/hx70-sim/SimSpdif.h"
#include "tools/wincomputer/KsClient.h"
#include "tools/wincomputer/TopologyListing.h"
#include "tools/wincomputer/WinComputer.h"

namespace {

// Runs this program again as a child with the same arguments but --build naming the Windows 8
// build, on a registry file of its own; its exit code.
int RunWin8BuildAndWait(int argc, char** argv) {
    // The path comes from /proc/self/exe because argv[0] may be a bare name, which execv does not
    // search for on PATH. readlink writes no terminator, so its count gives the length; if it
    // fails, argv[0] is used.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    std::vector<std::string> args(argv, argv + argc);
    // Turning both into win8 is also what keeps the child from starting a child of its own. A
    // registry named reg becomes reg.win8 here, beside the reg.legacy that main gives its own run,
    // and :memory: stays as it is.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--build") {
            args[i + 1] = "win8";
        } else if (args[i] == "--registry" && args[i + 1] != ":memory:") {
            // Each build starts on a registry file of its own.
            args[i + 1] += ".win8";
        }
    }
    // execv wants a null-terminated array of char*. The pointers refer to the strings in args, so
    // args must not change after this loop.
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // Flushing before the fork puts the parent's lines ahead of the child's and leaves no buffered
    // text to be copied into the child.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        execv(path.c_str(), pointers.data());
        fprintf(stderr, "hx70-sim: %s cannot be run: %s\n", path.c_str(), strerror(errno));
        // Reached only when execv failed. _exit leaves without running the parent's exit handlers
        // or flushing its copied streams; stderr is unbuffered, so the message is already out.
        _exit(1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return 1;
    // A child ended by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct SGuidName {
    const GUID* guid;
    const char* name;
};

// NameOf searches this from the top and prints the label, so the labels are part of the listing
// text that --expect compares with files. An entry placed here also takes precedence over the
// format-tag form below.
const SGuidName kGuidNames[] = {
    {&KSCATEGORY_AUDIO, "KSCATEGORY_AUDIO"},
    {&KSCATEGORY_RENDER, "KSCATEGORY_RENDER"},
    {&KSCATEGORY_CAPTURE, "KSCATEGORY_CAPTURE"},
    {&KSCATEGORY_TOPOLOGY, "KSCATEGORY_TOPOLOGY"},
    {&KSCATEGORY_HX_ENUM, "enumeration interface"},
    {&PINNAME_CAPTURE, "PINNAME_CAPTURE"},
    {&KSNODETYPE_VOLUME, "VOLUME"},
    {&KSNODETYPE_3D_EFFECTS, "3D_EFFECTS"},
    {&KSNODETYPE_SUPERMIX, "SUPERMIX"},
    {&KSNODETYPE_SRC, "SRC"},
    {&KSNODETYPE_SUM, "SUM"},
    {&KSNODETYPE_DAC, "DAC"},
    {&KSNODETYPE_ADC, "ADC"},
    {&KSNODETYPE_SPDIF_INTERFACE, "SPDIF_INTERFACE"},
    {&KSDATAFORMAT_TYPE_AUDIO, "AUDIO"},
    {&KSDATAFORMAT_SUBTYPE_PCM, "PCM"},
    {&KSDATAFORMAT_SUBTYPE_ANALOG, "ANALOG"},
    {&KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, "IEC61937_DOLBY_DIGITAL"},
    {&KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, "WAVEFORMATEX"},
    {&KSDATAFORMAT_SPECIFIER_DSOUND, "DSOUND"},
    {&KSDATAFORMAT_SPECIFIER_NONE, "NONE"},
    {&KSCOMPONENTID_USBAUDIO, "KSCOMPONENTID_USBAUDIO"},
};

// Three attempts in order: the table, the tagged form of an audio subformat, and the plain GUID
// text, so there is a printable name even for a GUID that nothing here knows.
std::string NameOf(const GUID& g) {
    for (const SGuidName& n : kGuidNames)
        if (IsEqualGUID(*n.guid, g))
            return n.name;
    // Audio subformats made from a format tag.
    GUID tagged = KSDATAFORMAT_SUBTYPE_PCM;
    // Audio subformats of this kind differ from PCM in Data1 alone. With Data1 copied over,
    // equality means the rest of the GUID matches: the PCM GUID with Data1 set to 3 prints as
    // format tag 0x0003.
    tagged.Data1 = g.Data1;
    if (IsEqualGUID(tagged, g) && g.Data1 <= 0xFFFF) {
        char text[32];
        snprintf(text, sizeof text, "format tag 0x%04X", unsigned(g.Data1));
        return text;
    }
    return GuidToString(g);
}

// Sends the listing's property requests to one filter. The handle stays the caller's:
// ListEndpoints opens it before PrintFilter builds a reader and closes it afterwards.
class CFilterReader {
public:
    CFilterReader(HXPROCESS process, HANDLE filter) : m_Ks(process, filter) {}

    // A property with a variable reply: the size first, then the reply.
    NTSTATUS Get(const void* property, ULONG propertyLength, std::vector<UCHAR>* reply) {
        ULONG returned = 0;
        NTSTATUS status = m_Ks.KsProperty(static_cast<const KSPROPERTY*>(property), propertyLength,
                                          nullptr, 0, &returned);
        // The size query may answer with STATUS_BUFFER_OVERFLOW or with success; both lead to the
        // second call. On another status the reply keeps its earlier content, so callers must look
        // at the status before using it.
        if (status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status))
            return status;
        // A filter that reports no length still gets a 4-byte buffer, enough for a single ULONG
        // such as a data flow.
        reply->assign(returned ? returned : 4, 0);
        status = m_Ks.KsProperty(static_cast<const KSPROPERTY*>(property), propertyLength,
                                 reply->data(), ULONG(reply->size()), &returned);
        // Cut to what the filter wrote, because Items and PrintRanges take their bounds from the
        // vector's size.
        if (NT_SUCCESS(status))
            reply->resize(returned);
        return status;
    }
    // For values of known size, in one call. The returned count is dropped, so callers zero the
    // value first in case the filter fills less of it.
    NTSTATUS GetFixed(const void* property, ULONG propertyLength, void* value, ULONG size) {
        ULONG returned = 0;
        return m_Ks.KsProperty(static_cast<const KSPROPERTY*>(property), propertyLength, value,
                               size, &returned);
    }
    // KSP_PIN begins with its KSPROPERTY, so Get can pass the address on as a property while the
    // length tells the filter that a pin number follows.
    NTSTATUS Pin(ULONG id, ULONG pin, std::vector<UCHAR>* reply) {
        KSP_PIN p = {};
        p.Property.Set = KSPROPSETID_Pin;
        p.Property.Id = id;
        p.Property.Flags = KSPROPERTY_TYPE_GET;
        p.PinId = pin;
        return Get(&p, sizeof p, reply);
    }
    NTSTATUS Topology(ULONG id, std::vector<UCHAR>* reply) {
        KSPROPERTY p = {};
        p.Set = KSPROPSETID_Topology;
        p.Id = id;
        p.Flags = KSPROPERTY_TYPE_GET;
        return Get(&p, sizeof p, reply);
    }

private:
    CHxKsControl m_Ks;
};

// A reply too short for a ULONG at that offset reads as 0. memcpy is used because bytes at an
// arbitrary offset of the vector need not have a ULONG's alignment.
ULONG ReadUlong(const std::vector<UCHAR>& b, size_t at = 0) {
    ULONG v = 0;
    if (b.size() >= at + sizeof v)
        memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// The items of a KSMULTIPLE_ITEM reply of fixed-size items.
template <typename T>
std::vector<T> Items(const std::vector<UCHAR>& b) {
    std::vector<T> out;
    if (b.size() < sizeof(KSMULTIPLE_ITEM))
        return out;
    KSMULTIPLE_ITEM h;
    memcpy(&h, b.data(), sizeof h);
    // The walk ends at Count items or at the end of the bytes, whichever comes first. With 16-byte
    // GUIDs after the 8-byte header the items lie at 8, 24 and 40, so a Count of 3 in a 50-byte
    // reply yields two.
    for (ULONG i = 0; i < h.Count; ++i) {
        const size_t at = sizeof h + size_t(i) * sizeof(T);
        if (at + sizeof(T) > b.size())
            break;
        T item;
        memcpy(&item, b.data() + at, sizeof item);
        out.push_back(item);
    }
    return out;
}

// Ranges vary in length, so Items cannot read them; this steps through by FormatSize instead. A
// reply without the list header prints nothing.
void PrintRanges(const std::vector<UCHAR>& b) {
    if (b.size() < sizeof(KSMULTIPLE_ITEM))
        return;
    KSMULTIPLE_ITEM h;
    memcpy(&h, b.data(), sizeof h);
    size_t at = sizeof h;
    for (ULONG i = 0; i < h.Count && at + sizeof(KSDATARANGE) <= b.size(); ++i) {
        KSDATARANGE r;
        memcpy(&r, b.data() + at, sizeof r);
        printf("      range: %s %s %s", NameOf(r.MajorFormat).c_str(), NameOf(r.SubFormat).c_str(),
               NameOf(r.Specifier).c_str());
        // The audio limits are printed when the range claims to hold them and the reply is long
        // enough too; a plain KSDATARANGE gets the three names alone.
        if (r.FormatSize >= sizeof(KSDATARANGE_AUDIO) &&
            at + sizeof(KSDATARANGE_AUDIO) <= b.size()) {
            KSDATARANGE_AUDIO a;
            memcpy(&a, b.data() + at, sizeof a);
            printf(", channels %u, bits %u-%u, rate %u-%u Hz", a.MaximumChannels,
                   a.MinimumBitsPerSample, a.MaximumBitsPerSample, a.MinimumSampleFrequency,
                   a.MaximumSampleFrequency);
        }
        printf("\n");
        // The header is printed before its size is judged. A FormatSize below the header cannot
        // lead to the next range, and 0 would print this same one again until Count ran out.
        if (r.FormatSize < sizeof(KSDATARANGE))
            break;
        // Rounded up to the next multiple of 8, where the following range starts: 84 becomes 88
        // and 88 stays.
        at += (r.FormatSize + 7) & ~size_t(7);
    }
}

// Prints one filter in a fixed order: categories, pins with their ranges, nodes, connections,
// component id, feature record, speaker properties. A property that cannot be read becomes a
// placeholder or a missing line and does not end the listing; nothing is returned to the caller.
void PrintFilter(HXPROCESS process, const win_computer::SWaveFilter& f, HANDLE h) {
    CFilterReader reader(process, h);
    printf("Wave filter %s\n", win_computer::Narrow(f.Name).c_str());
    std::vector<UCHAR> reply;
    printf("  categories:");
    if (NT_SUCCESS(reader.Topology(KSPROPERTY_TOPOLOGY_CATEGORIES, &reply)))
        for (const GUID& g : Items<GUID>(reply))
            printf(" %s", NameOf(g).c_str());
    printf("\n");
    ULONG pins = 0;
    KSPROPERTY ctypes = {};
    ctypes.Set = KSPROPSETID_Pin;
    ctypes.Id = KSPROPERTY_PIN_CTYPES;
    ctypes.Flags = KSPROPERTY_TYPE_GET;
    // The status is not looked at: pins starts at 0, so when the filter writes nothing the loop
    // below has no pin to print.
    reader.GetFixed(&ctypes, sizeof ctypes, &pins, sizeof pins);
    // Indexed by KSPIN_DATAFLOW, in which 1 is in and 2 is out. A failed read is stored as 0 and
    // shows as a question mark.
    static const char* const kFlow[] = {"?", "in", "out"};
    // Indexed by KSPIN_COMMUNICATION from 0, none, to 4, bridge. A failed read is stored as 0 too
    // and prints as none.
    static const char* const kCommunication[] = {"none", "sink", "source", "both", "bridge"};
    for (ULONG pin = 0; pin < pins; ++pin) {
        const ULONG flow =
            NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_DATAFLOW, pin, &reply)) ? ReadUlong(reply) : 0;
        const ULONG comm = NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_COMMUNICATION, pin, &reply))
                               ? ReadUlong(reply)
                               : 0;
        // KSPIN_CINSTANCES starts with the possible count and continues with the current one;
        // ReadUlong takes the first, so the figure is a limit and not the number of open pins.
        const ULONG instances =
            NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_CINSTANCES, pin, &reply)) ? ReadUlong(reply) : 0;
        std::string category = "-";
        if (NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_CATEGORY, pin, &reply)) &&
            reply.size() >= sizeof(GUID)) {
            GUID g;
            memcpy(&g, reply.data(), sizeof g);
            category = NameOf(g);
        }
        std::string name = "-";
        // Two bytes are one UTF-16 unit, the least a name can have; below that the dash stays.
        if (NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_NAME, pin, &reply)) && reply.size() >= 2) {
            std::u16string text(reinterpret_cast<const char16_t*>(reply.data()), reply.size() / 2);
            // Assigning from c_str() cuts the text at its first zero, which removes a terminator
            // counted in the reply's length.
            text = text.c_str();
            GUID g;
            // A name that is itself a GUID in text form is shown through NameOf, so a known one
            // prints its label, such as PINNAME_CAPTURE.
            name = GuidFromString(win_computer::Narrow(text).c_str(), &g)
                       ? NameOf(g)
                       : win_computer::Narrow(text);
        }
        printf("  pin %u: data flow %s, communication %s, instances %u, category %s, name %s\n",
               pin, flow < 3 ? kFlow[flow] : "?", comm < 5 ? kCommunication[comm] : "?", instances,
               category.c_str(), name.c_str());
        if (NT_SUCCESS(reader.Pin(KSPROPERTY_PIN_DATARANGES, pin, &reply)))
            PrintRanges(reply);
    }
    // The DAC node, found by its type as any client finds it (none on a capture filter).
    ULONG dac = ULONG(-1);
    if (NT_SUCCESS(reader.Topology(KSPROPERTY_TOPOLOGY_NODES, &reply))) {
        const std::vector<GUID> nodes = Items<GUID>(reply);
        // The loop ends at the first DAC. Its index is the node id that the speaker requests at
        // the end need; without one, dac keeps -1 and they are not sent.
        for (size_t i = 0; i < nodes.size() && dac == ULONG(-1); ++i)
            if (IsEqualGUID(nodes[i], KSNODETYPE_DAC))
                dac = ULONG(i);
        printf("  nodes (%zu):", nodes.size());
        // The printed index is the node number used in the connections below, so the two lines can
        // be read together.
        for (size_t i = 0; i < nodes.size(); ++i)
            printf(" %zu %s%s", i, NameOf(nodes[i]).c_str(), i + 1 < nodes.size() ? "," : "");
        printf("\n");
    }
    if (NT_SUCCESS(reader.Topology(KSPROPERTY_TOPOLOGY_CONNECTIONS, &reply))) {
        const auto connections = Items<KSTOPOLOGY_CONNECTION>(reply);
        printf("  connections (%zu):", connections.size());
        // Formats one end of a connection as node.pin, with F for the filter itself: filter pin 0
        // wired to pin 1 of node 0 prints as F.0->0.1.
        auto end = [](ULONG node, ULONG pin) {
            std::string s = node == KSFILTER_NODE ? "F" : std::to_string(node);
            return s + "." + std::to_string(pin);
        };
        for (const KSTOPOLOGY_CONNECTION& c : connections)
            printf(" %s->%s", end(c.FromNode, c.FromNodePin).c_str(),
                   end(c.ToNode, c.ToNodePin).c_str());
        printf("\n");
    }
    KSPROPERTY component = {};
    component.Set = KSPROPSETID_General;
    component.Id = KSPROPERTY_GENERAL_COMPONENTID;
    component.Flags = KSPROPERTY_TYPE_GET;
    KSCOMPONENTID id = {};
    if (NT_SUCCESS(reader.GetFixed(&component, sizeof component, &id, sizeof id)))
        printf(
            "  component id: manufacturer %s, product %s, component %s, name %s, version %u, "
            "revision %u\n",
            NameOf(id.Manufacturer).c_str(), NameOf(id.Product).c_str(),
            NameOf(id.Component).c_str(), NameOf(id.Name).c_str(), id.Version, id.Revision);
    else
        printf("  component id: -\n");
    // The device's feature record, where the filter answers it (the Windows 8 build).
    KSPROPERTY features = {};
    features.Set = KSPROPSETID_DeviceFeatures;
    features.Id = 1;
    features.Flags = KSPROPERTY_TYPE_GET;
    // The returned count is not passed on by GetFixed, so the 32 bytes are printed in full and
    // those the filter left untouched show as 00. A filter that refuses the request gets no line.
    UCHAR record[32] = {};
    if (NT_SUCCESS(reader.GetFixed(&features, sizeof features, record, sizeof record))) {
        printf("  feature record:");
        for (UCHAR b : record)
            printf(" %02X", b);
        printf("\n");
    }
    // The speaker properties of the DAC node (render filters).
    for (ULONG property : {ULONG(KSPROPERTY_AUDIO_CHANNEL_CONFIG),
                           ULONG(KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY)}) {
        KSNODEPROPERTY node = {};
        node.Property.Set = KSPROPSETID_Audio;
        node.Property.Id = property;
        // KSPROPERTY_TYPE_TOPOLOGY says that the request goes to a node of the filter, the one in
        // NodeId, and not to the filter itself.
        node.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
        node.NodeId = dac;
        LONG value = 0;
        const char* label = property == KSPROPERTY_AUDIO_CHANNEL_CONFIG ? "channel configuration"
                                                                        : "speaker geometry";
        // The dac test comes first so that no request goes out with node -1; a filter without a
        // DAC prints a dash for both properties.
        if (dac != ULONG(-1) && NT_SUCCESS(reader.GetFixed(&node, sizeof node, &value, sizeof value)))
            printf("  %s: %d\n", label, int(value));
        else
            printf("  %s: -\n", label);
    }
}

// Every wave filter and the topology filter; 1 when one cannot be read.
int ListEndpoints(win_computer::CComputer& computer) {
    // Also handed to RunScenario as its listing function, so the signature and the printed lines
    // matter there as well as for --list.
    int result = 0;
    const auto filters = win_computer::WaveFilters();
    if (filters.empty())
        printf("No wave filter.\n");
    for (const win_computer::SWaveFilter& f : filters) {
        HANDLE h = nullptr;
        const NTSTATUS status = computer.Open(f.Link, &h);
        if (!NT_SUCCESS(status)) {
            printf("Wave filter %s: cannot be opened (0x%08X)\n",
                   win_computer::Narrow(f.Name).c_str(), unsigned(status));
            // Noted and passed over, so one filter that will not open does not hide the others.
            result = 1;
            continue;
        }
        PrintFilter(computer.Process(), f, h);
        computer.Close(h);
    }
    if (hx70sim::ListTopology(computer) != 0)
        result = 1;
    return result;
}

// Splits the --effects list.
std::vector<std::string> SplitList(const std::string& text) {
    // Empty items are dropped, unlike in ParseList, so 1=2;;3=4; gives the two items 1=2 and 3=4.
    // The text of an item is not judged here; main passes each one to ParseEffect.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(';', start);
        const std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty())
            out.push_back(item);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

void Usage(FILE* out) {
    // The text is the printf format itself, so a percent sign in it has to be doubled, as in 1%%.
    // It takes no arguments.
    fprintf(
        out,
        "usage: hx70-sim [--build legacy|win8|both] [--headset NAME|all] [--list] [--control SPEC]... [--device-change SPEC]...\n"
        "                [--events] [--play IN.wav [--device-out OUT.wav] [--streams N]\n"
        "                [--expect-tone HZ]\n"
        "                [--realtime]] [--record OUT.wav [--seconds S] [--mic IN.wav]\n"
        "                [--capture-format RATE[:CHANNELS[:BITS]]]] [--voice MODE]\n"
        "                [--effect ID=W0,...]... [--get ID[:ITEM[:SUB]]]...\n"
        "                [--install-vendor] [--cfglink] [--property SPEC]... [--endpoint E]\n"
        "                [--sandbox DIR] [--spdif IN.bin]\n"
        "                [--control-program [--program-args ARGS] [--screenshot-dir DIR]\n"
        "                [--step STEP]... [--x-input]] [--help]\n"
        "       hx70-sim --scenario [--headset NAME|all] [--build legacy|win8|both] [--play IN.wav]\n"
        "                [--effects ID=W0,...[;ID=...]] [--registry FILE] [--expect DIR]\n"
        "                [--out-dir DIR] [--skip jacks] [--realtime]\n"
        "       hx70-sim --demo [--out-dir DIR]\n"
        "  Plugs a simulated headset into the simulated computer and starts the driver on it.\n"
        "  --scenario      the whole run, per headset and build: plug in, the endpoints, a play\n"
        "                  with a recording beside it (the legacy build with effect settings set\n"
        "                  and read back), volume and mute, a change made on the headset, the\n"
        "                  headphone jack pulled and pushed back, sleep and wake while both pins\n"
        "                  stream, the USB plug pulled mid-stream and the pool and handles left,\n"
        "                  then (legacy) plugged back into its port with its settings read back;\n"
        "                  the exit code is 1 when a step failed or anything was left\n"
        "  --expect-refusal  the scenario passes when the driver refuses the headset or its\n"
        "                  streams and prints why (interface N, entity M: the rule)\n"
        "  --demo          the scenario of the Audio Class 1.0 headset on the legacy build with\n"
        "                  the demo signal, the surround-headphone effect and the equaliser, and\n"
        "                  noise cancellation on the recording\n"
        "  --effects LIST  the effect settings of the scenario, separated by ';' (default: the\n"
        "                  surround-headphone effect, an equaliser curve, the global reverb and\n"
        "                  noise cancellation)\n"
        "  --registry FILE the registry file the computer starts on (default: in memory); with\n"
        "                  --build both each build gets FILE.BUILD\n"
        "  --expect DIR    compares each endpoint listing with DIR/HEADSET.BUILD.txt\n"
        "  --out-dir DIR   writes what reached the headset and what was recorded there\n"
        "  --skip jacks    leaves the jacks plugged\n"
        "  --build B       the driver build: legacy (default), win8 (the Windows 8 build) or\n"
        "                  both (the run once per build, each in a process of its own)\n"
        "  --headset NAME  the headset to plug (default uac1-generic), or file:PATH, a device\n"
        "                  from its descriptors (raw, or the text of lsusb -v; docs/devices.md);\n"
        "                  for the scenario also a\n"
        "                  list A,B,... or all, one of every family; --headsets lists them\n"
        "  --headsets      lists the simulated headsets\n"
        "  --list          prints every wave filter and the topology filter that appear\n"
        "  --control NODE:PROPERTY[:CHANNEL][=VALUE]\n"
        "                  sets (with a value) and gets mute, volume, tone, bass, mid, treble,\n"
        "                  agc, loudness or mux of a topology node, then prints the headset's\n"
        "                  control state\n"
        "  --device-change ENTITY:SELECTOR[:CHANNEL]=VALUE\n"
        "                  turns a control on the headset itself, as the user's hand would\n"
        "  --events        prints the control-change events that arrive\n"
        "  --play IN.wav   plays the file through render pin 0 of the headset's render\n"
        "                  filter in test time and prints the positions and any gap\n"
        "  --device-out OUT.wav  writes what reached the headset, at the device format\n"
        "  --streams N     plays N copies of the file as N pins at once (1 to 128); a stream\n"
        "                  the driver refuses is named and the others play\n"
        "  --expect-tone HZ  checks that the file's tone reaches the headset at HZ (within 1%%)\n"
        "  --realtime      plays in real time instead of test time\n"
        "  --record OUT.wav records the first capture filter for --seconds (default 5) of\n"
        "                  simulated time (real time with --realtime) while the headset's\n"
        "                  microphone plays --mic IN.wav (default its own ramp)\n"
        "  --capture-format RATE[:CHANNELS[:BITS]]\n"
        "                  records at this client format (default the device format)\n"
        "  --voice enc|bf|nr|off\n"
        "                  switches noise cancellation, beam forming or noise reduction of the\n"
        "                  capture filter on (off: all three off) before recording\n"
        "  --effect ID=W0,W1,...\n"
        "                  sets effect setting ID to those 32-bit words (a word with a decimal\n"
        "                  point is a float); ids 9, 12, 18 and 19 go to the capture filter,\n"
        "                  the others to the render filter\n"
        "  --get ID[:ITEM[:SUB]]\n"
        "                  reads effect setting ID (of that item), printing status and bytes\n"
        "  --install-vendor  installs the driver maker's configuration and headset-button\n"
        "                  libraries under the control program's folder of the simulated\n"
        "                  drive (\"Program Files/Vistaro\")\n"
        "  --cfglink       installs them and lists the endpoints the configuration library\n"
        "                  finds on the driver\n"
        "  --property NAME[:ARG,...][=VALUE]\n"
        "                  a get (or, with a value, a set) of a configuration-library property\n"
        "                  on the first endpoint of --endpoint render|capture\n"
        "  --sandbox DIR   the host folder of the simulated drive (default: a fresh one,\n"
        "                  removed at the end)\n"
        "  --spdif IN.bin  plays the raw bytes through render pin 2 in the engine's first\n"
        "                  S/PDIF format (headset spdif-out unless --headset names one) and\n"
        "                  checks that they reach the headset unchanged; --device-out writes\n"
        "                  what it received, raw\n"
        "  --control-program  installs the control program with its data and the driver maker's\n"
        "                  libraries and starts it on the started driver; with DISPLAY set the\n"
        "                  simulated screen shows in a window until the program or the window\n"
        "                  closes\n"
        "  --program-args ARGS  the program's command line after its quoted path\n"
        "  --screenshot-dir DIR  where shot: and screen: steps write (default: here)\n"
        "  --x-input       on a display, the mouse and keys of the steps moved and pressed\n"
        "                  through the X server (its test extension), as a person's hands\n"
        "  --step STEP     in order: wait:MS, click:CONTROL (the frontmost window holding it),\n"
        "                  rclick:CONTROL (a right click there), press:CONTROL (a click of the\n"
        "                  mouse there, which moves the activation), rpress:CONTROL (of its\n"
        "                  right button), hover:CONTROL (the mouse rested there, until its tool\n"
        "                  tip shows), slide:SLIDER=FRACTION (its thumb moved by the mouse to\n"
        "                  that part of its track), shot:NAME (the frontmost window),\n"
        "                  changed:NAME (the pixels in which it differs from the shot NAME),\n"
        "                  screen:NAME, control:SPEC (as\n"
        "                  --control), tray:left|right (a click on the notification icon,\n"
        "                  until a window of the program shows or goes),\n"
        "                  key:NAME (a letter, a digit, escape, return, tab, space, backspace,\n"
        "                  delete, home, end, left, right, up or down), keys:TEXT (letters,\n"
        "                  digits and spaces typed), unplug, plug, exit (the tray menu's exit),\n"
        "                  setting:KEY=VALUE (the stopped program's setting.ini), start[:ARGS],\n"
        "                  panel:NAME (that panel in the main window's content frame),\n"
        "                  waitfor:tray|window|none (until the program shows its tray icon,\n"
        "                  a window, or neither), state:CONTROL (its check state, slider position, list,\n"
        "                  chosen item or text),\n"
        "                  effect:ID[:ITEM[:SUB]] (as --get), drag:SLIDER:VALUE (its thumb\n"
        "                  dragged there), type:BOX:TEXT (typed into the box),\n"
        "                  readonly:on|off (the data folder write-protected or writable),\n"
        "                  menu:ITEM (a mouse click on\n"
        "                  that item of the open skinned menu), desktop (a click on the bare\n"
        "                  desktop), launches (the programs launched through the shell since\n"
        "                  the last launches step), second[:ARGS] (a second start of the\n"
        "                  program while it runs), button:CODE (a press of that headset button\n"
        "                  and its indicator), kernel:mark|check (the kernel's pool blocks and\n"
        "                  handles live since the mark: check fails on any),\n"
        "                  drag:SLIDER=FRACTION (its thumb dragged to that part of its track),\n"
        "                  choose:COMBO=INDEX (an item of the combo box's drop list),\n"
        "                  panels:FILE (the panels the driver link supports against the list in\n"
        "                  FILE, each with its layout), changes:FILE (each change of the table in FILE made through its\n"
        "                  panel and seen at the driver), recheck:FILE (after a restart: each\n"
        "                  change of the table still shown and held), listen:MS[:CONTROL] (the\n"
        "                  channels heard at the headset meanwhile, and on while CONTROL stays\n"
        "                  checked), gone:CONTROL (no window holds it),\n"
        "                  record:SECONDS (the\n"
        "                  capture stream run), voice (the capture filter's voice\n"
        "                  switches), until:CONTROL (until a window of the\n"
        "                  program holds it), select:CONTROL=ITEM (that item of a combo box, by\n"
        "                  its text, value or name, picked from its list), alpha (the main\n"
        "                  window's constant alpha), dialog:NAME (the skin's dialog NAME over the\n"
        "                  frontmost window), xgrab:NAME (on a display: the main window read back\n"
        "                  from the X server and compared with its own picture over the\n"
        "                  desktop, the grab written as NAME.png), observe:WHAT=VALUE (until\n"
        "                  the driver or the headset shows VALUE, WHAT as in a changes: table)\n"
        "  --help          this text\n");
}

}  // namespace

// Runs in phases whose order matters: the arguments are read and checked, a bad one ending the run
// with exit code 2 before the simulated drive is made. From there either the scenario runs for
// each headset, or one computer is started, given the requested actions and taken down. Exit code
// 1 means that something failed while running.
int main(int argc, char** argv) {
    RemoveTemporariesOnSignals();
    // Whole lines: what the sanitizers or a library write to stderr meanwhile cannot split a
    // line that a test's pattern reads.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Whatever runs in real time keeps the platform's order of threads above the host's own.
    HxFollowPlatformPriorities(true);
    std::string headset = "uac1-generic";
    // Kept apart from the name because --demo and --spdif bring default headsets of their own,
    // which must not replace one the user named.
    bool headsetGiven = false;
    bool list = false;
    hx70sim::SSpdifOptions spdif;
    hx70sim::STopologyActions actions;
    hx70sim::SPlayOptions play;
    hx70sim::SRecordOptions record;
    hx70sim::SEffectActions effects;
    hx70sim::SVendorActions vendor;
    hx70sim::SScenarioOptions scenario;
    bool runScenario = false;
    bool both = false;
    std::string build = "legacy";
    hx70sim::SProgramActions program;
    // An option that needs a value matches only when another argument follows. With --play as the
    // last word the chain falls through to the final else, which reports it as unknown and returns
    // 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--build" && i + 1 < argc) {
            const std::string named = argv[++i];
            if (named == "both") {
                // A flag beside build, which keeps its default legacy: this process runs that
                // build and a child process runs win8.
                both = true;
            } else if (named == "legacy" || named == "win8") {
                build = named;
            } else {
                fprintf(stderr, "hx70-sim: --build takes legacy, win8 or both\n");
                return 2;
            }
        } else if (a == "--scenario") {
            runScenario = true;
        } else if (a == "--demo") {
            runScenario = true;
            scenario.Demo = true;
            scenario.SkipJacks = true;
        } else if (a == "--effects" && i + 1 < argc) {
            // Replaces the list, so of two --effects the last one counts, whereas --effect adds to
            // effects.Sets with each use.
            scenario.Effects = SplitList(argv[++i]);
            scenario.EffectsGiven = true;
            // Parsed here for the check alone, so that a malformed entry ends the program before a
            // scenario starts. The id and words are thrown away and the texts are kept.
            for (const std::string& e : scenario.Effects) {
                ULONG id = 0;
                std::vector<ULONG> words;
                if (!hx70sim::ParseEffect(e, &id, &words)) {
                    fprintf(stderr, "hx70-sim: --effects: %s is not ID=W0,W1,...\n", e.c_str());
                    return 2;
                }
            }
        } else if (a == "--skip" && i + 1 < argc) {
            const std::string step = argv[++i];
            if (step != "jacks") {
                fprintf(stderr, "hx70-sim: --skip takes jacks\n");
                return 2;
            }
            scenario.SkipJacks = true;
        } else if (a == "--registry" && i + 1 < argc) {
            scenario.Registry = argv[++i];
        } else if (a == "--expect-refusal") {
            scenario.ExpectRefusal = true;
        } else if (a == "--expect" && i + 1 < argc) {
            scenario.ExpectDir = argv[++i];
        } else if (a == "--out-dir" && i + 1 < argc) {
            scenario.OutDir = argv[++i];
        } else if (a == "--spdif" && i + 1 < argc) {
            spdif.Input = argv[++i];
        } else if (a == "--list") {
            list = true;
        } else if (a == "--control" && i + 1 < argc) {
            actions.Controls.push_back(argv[++i]);
        } else if (a == "--device-change" && i + 1 < argc) {
            actions.DeviceChanges.push_back(argv[++i]);
        } else if (a == "--play" && i + 1 < argc) {
            play.Input = argv[++i];
        } else if (a == "--device-out" && i + 1 < argc) {
            play.DeviceOut = argv[++i];
        } else if (a == "--streams" && i + 1 < argc) {
            const long n = strtol(argv[++i], nullptr, 10);
            // strtol returns 0 for text without a number, so the lower bound refuses that as well.
            if (n < 1 || n > 128) {
                fprintf(stderr, "hx70-sim: --streams takes 1 to 128\n");
                return 2;
            }
            play.Streams = unsigned(n);
        } else if (a == "--expect-tone" && i + 1 < argc) {
            play.ExpectTone = strtod(argv[++i], nullptr);
            if (play.ExpectTone <= 0) {
                fprintf(stderr, "hx70-sim: --expect-tone takes a frequency in Hz\n");
                return 2;
            }
        } else if (a == "--realtime") {
            // Stored with the play options but used more widely: it is copied into the scenario,
            // and it decides how the computer is started below.
            play.RealTime = true;
        } else if (a == "--record" && i + 1 < argc) {
            record.Out = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            record.Seconds = atof(argv[++i]);
            // Written as a negated range because comparisons with NaN are false: if atof reads
            // nan, both tests fail and the value is refused, whereas testing for being too small
            // or too large would let it through.
            if (!(record.Seconds > 0 && record.Seconds <= 3600)) {
                fprintf(stderr, "hx70-sim: --seconds takes a time above 0 and up to 3600\n");
                return 2;
            }
        } else if (a == "--mic" && i + 1 < argc) {
            record.Mic = argv[++i];
        } else if (a == "--capture-format" && i + 1 < argc) {
            if (!hx70sim::ParseCaptureFormat(argv[++i], &record)) {
                fprintf(stderr, "hx70-sim: --capture-format takes RATE[:CHANNELS[:BITS]]\n");
                return 2;
            }
        } else if (a == "--voice" && i + 1 < argc) {
            // The mode's settings join the --effect list in command-line order, and that list runs
            // before the recording starts.
            if (!hx70sim::VoiceSets(argv[++i], &effects.Sets)) {
                fprintf(stderr, "hx70-sim: --voice takes enc, bf, nr or off\n");
                return 2;
            }
        } else if (a == "--effect" && i + 1 < argc) {
            // Taken as it stands. A malformed text is reported by RunEffectActions when its turn
            // comes and makes the exit code 1, not 2.
            effects.Sets.push_back(argv[++i]);
        } else if (a == "--get" && i + 1 < argc) {
            effects.Gets.push_back(argv[++i]);
        } else if (a == "--install-vendor") {
            vendor.Install = true;
        } else if (a == "--cfglink") {
            vendor.Run = true;
        } else if (a == "--property" && i + 1 < argc) {
            vendor.Properties.push_back(argv[++i]);
        } else if (a == "--endpoint" && i + 1 < argc) {
            vendor.Endpoint = argv[++i];
            if (vendor.Endpoint != "render" && vendor.Endpoint != "capture") {
                fprintf(stderr, "hx70-sim: --endpoint takes render or capture\n");
                return 2;
            }
        } else if (a == "--sandbox" && i + 1 < argc) {
            vendor.Sandbox = argv[++i];
            program.Sandbox = vendor.Sandbox;
        } else if (a == "--control-program") {
            program.Run = true;
        } else if (a == "--program-args" && i + 1 < argc) {
            program.Arguments = argv[++i];
        } else if (a == "--screenshot-dir" && i + 1 < argc) {
            program.ScreenshotDir = argv[++i];
        } else if (a == "--step" && i + 1 < argc) {
            program.Steps.push_back(argv[++i]);
        } else if (a == "--x-input") {
            program.XInput = true;
        } else if (a == "--events") {
            actions.Events = true;
        } else if (a == "--headsets") {
            for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
                printf("%-18s %s\n", e.name, e.description);
            return 0;
        } else if (a == "--headset" && i + 1 < argc) {
            headset = argv[++i];
            headsetGiven = true;
        } else {
            fprintf(stderr, "hx70-sim: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // No file the run writes may be one it reads.
    for (const std::string& out : {play.DeviceOut, record.Out}) {
        std::string error;
        // An unset output has an empty name and is skipped. Running this before the simulation
        // starts means that no input has been overwritten by the time a clash is found.
        if (!out.empty() &&
            !CheckOutputIsNoInput(out, {play.Input, record.Mic, spdif.Input}, &error)) {
            fprintf(stderr, "hx70-sim: %s\n", error.c_str());
            return 2;
        }
    }
    // Checked with the other arguments, so a refused step ends the run with 2 instead of surfacing
    // midway through the steps.
    if (!hx70sim::CheckProgramSteps(program.Steps))
        return 2;
    // The driver starts as its setup installs it: the chosen build's module in the simulated
    // drive's driver folder, which the PnP manager maps by that name.
    const win_computer::EBuild driverBuild =
        build == "win8" ? win_computer::EBuild::Win8 : win_computer::EBuild::Legacy;
    std::string drive = vendor.Sandbox;
    // Decided before makeDrive fills in the name, because removeDrive relies on it to delete the
    // folder only if this run created it.
    const bool freshDrive = drive.empty();
    // Both kinds of run call this after their checks, so a refused command line leaves no folder
    // behind. A false return has already printed its reason.
    auto makeDrive = [&] {
        if (freshDrive) {
            drive = MakeTemporaryFolder("hx70-sim");
            if (drive.empty()) {
                fprintf(stderr, "hx70-sim: no folder for the simulated drive\n");
                return false;
            }
            vendor.Sandbox = drive;  // the driver maker's libraries go onto the same drive
        }
        HxSetSandboxRoot(drive);
        return true;
    };
    // Undoes makeDrive. The root is cleared first, so that it does not name a folder about to be
    // deleted; a folder given with --sandbox is left in place with its contents.
    auto removeDrive = [&] {
        HxSetSandboxRoot("");
        if (!freshDrive)
            return;
        std::error_code ignored;
        // This overload reports a failure in ignored instead of throwing filesystem_error, so a
        // file that cannot be deleted does not end the program here.
        std::filesystem::remove_all(drive, ignored);
        DropTemporary(drive);
    };
    if (runScenario) {
        if (scenario.Demo && !headsetGiven)
            headset = hx70sim::kDemoHeadset;
        scenario.Play = play.Input;
        scenario.RealTime = play.RealTime;
        std::vector<std::string> headsets;
        // The list is split by hand at commas: a,b gives two names and a lone name gives one. The
        // <= keeps the empty name after a trailing comma, which then goes through the check below.
        for (size_t start = 0; start <= headset.size();) {
            const size_t comma = headset.find(',', start);
            headsets.push_back(headset.substr(start, comma == std::string::npos ? comma : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        // Compared with the whole text, so all replaces the list when it stands alone; in a,all it
        // is looked up as a headset name.
        if (headset == "all")
            headsets = hx70sim::ScenarioHeadsets();
        for (const std::string& h : headsets) {
            // The made headset is dropped; making it is the test. The names are gone through
            // before the drive exists, so a wrong last name does not cost the runs before it.
            if (!HxUsb::MakeHeadset(h)) {
                fprintf(stderr, "hx70-sim: no simulated headset named %s (see --headsets)\n",
                        h.c_str());
                return 2;
            }
        }
        // reg becomes reg.legacy for this process; RunWin8BuildAndWait derives reg.win8 from the
        // original arguments, which this change does not touch.
        if (both && scenario.Registry != ":memory:")
            scenario.Registry += "." + build;
        if (!makeDrive())
            return 1;
        int result = 0;
        // A failed headset sets the result and the rest still run.
        for (const std::string& h : headsets)
            if (hx70sim::RunScenario(driverBuild, h, scenario, ListEndpoints) != 0)
                result = 1;
        // This run's drive is dealt with before the child starts; without --sandbox the child
        // makes its own.
        removeDrive();
        // Each build in a process of its own.
        if (both && RunWin8BuildAndWait(argc, argv) != 0)
            result = 1;
        return result;
    }
    // Without a scenario the code below starts one computer on one build, so the pair is refused
    // rather than cut down to legacy.
    if (both) {
        fprintf(stderr, "hx70-sim: --build both goes with --scenario\n");
        return 2;
    }
    if (scenario.Registry != ":memory:") {
        // The other runs start on a registry in memory: a file named here would be ignored.
        fprintf(stderr, "hx70-sim: --registry goes with --scenario\n");
        return 2;
    }
    if (!spdif.Input.empty() && !headsetGiven)
        headset = "spdif-out";
    spdif.DeviceOut = play.DeviceOut;
    if (!HxUsb::MakeHeadset(headset)) {
        fprintf(stderr, "hx70-sim: no simulated headset named %s (see --headsets)\n",
                headset.c_str());
        return 2;
    }
    const bool win8 = driverBuild == win_computer::EBuild::Win8;
    if (!makeDrive())
        return 1;
    win_computer::CComputer computer;
    // The registry lives in memory for a run without --scenario, and the last argument is true
    // unless --realtime was given.
    const NTSTATUS status = computer.Start(driverBuild, ":memory:", !play.RealTime);
    if (!NT_SUCCESS(status)) {
        fprintf(stderr, "hx70-sim: the simulated computer did not start (0x%08X)\n",
                unsigned(status));
        removeDrive();
        return 1;
    }
    // Shared because the plug, the actions that change or feed the headset and the control
    // program's replugging work on this one model.
    std::shared_ptr<HxUsb::CUsbDeviceModel> model = HxUsb::MakeHeadset(headset);
    const ULONG port = computer.Plug(model);  // the control program's steps may plug it again
    // Port 0 stands for a plug that failed; testing it first keeps DriverStarted from being asked
    // about it.
    const bool started = port && win_computer::CComputer::DriverStarted(port);
    printf("Driver: %s build\n", build.c_str());
    printf("Driver image: %s\n", win_computer::CComputer::DriverImageFile().c_str());
    printf("Headset %s: %s\n", headset.c_str(), started ? "started" : "did not start");
    // The start's refusal, and later those of the streams the actions below open.
    size_t refusals = 0;
    hx70sim::PrintNewRefusals(started ? "Refused later: " : "Refused: ", &refusals);
    // A headset that did not start fails the run, but there is no early return: the actions are
    // skipped by their started tests and the teardown at the end still happens.
    int result = started ? 0 : 1;
    if (list && started && ListEndpoints(computer) != 0)
        result = 1;
    if (started && (!actions.Controls.empty() || !actions.DeviceChanges.empty() || actions.Events))
        if (hx70sim::RunTopologyActions(computer, *model, actions) != 0)
            result = 1;
    // Done before the streams below are opened, so that the playback and the recording run after
    // these settings were made.
    if (started && (!effects.Sets.empty() || !effects.Gets.empty()))
        if (hx70sim::RunEffectActions(computer, effects) != 0)
            result = 1;
    if (started && (vendor.Install || vendor.Run || !vendor.Properties.empty()))
        if (hx70sim::RunVendorActions(computer, vendor) != 0)
            result = 1;
    play.OneStream = win8;
    // As with the other steps, a failure is kept in result and the next step still runs, so one
    // command reports on the later requests too.
    if (started && !play.Input.empty() && hx70sim::Play(computer, play) != 0)
        result = 1;
    hx70sim::PrintNewRefusals("Refused: ", &refusals);
    if (started && !spdif.Input.empty() && hx70sim::PlaySpdif(computer, spdif) != 0)
        result = 1;
    if (started && !record.Out.empty())
        if (hx70sim::RecordCapture(computer, *model, record) != 0)
            result = 1;
    hx70sim::PrintNewRefusals("Refused: ", &refusals);
    // A copy, because the steps may pull the plug and put it back: RunControlProgram gets its
    // address and can change the port that is unplugged below.
    ULONG programPort = port;
    if (started && program.Run &&
        hx70sim::RunControlProgram(computer, model, &programPort, program) != 0)
        result = 1;
    // Skipped at 0, where there is no plugged headset to pull.
    if (programPort)
        computer.Unplug(programPort);
    // The computer stops before its drive is removed, since the driver's module was loaded from a
    // folder there.
    computer.Stop();
    removeDrive();
    return result;
}
