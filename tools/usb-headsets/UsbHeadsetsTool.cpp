// usb-headsets: the simulated headsets for developers.
//   --list                 the catalogue
//   --dump NAME            the headset's descriptors as a tree, each with its validation verdict;
//                          NAME may be file:PATH (raw descriptors or the text of lsusb -v)
//   --write-config NAME F  the configuration descriptor as bytes (a speed byte first, 1 = high),
//                          as the descriptor fuzz target reads it
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/config/DeviceIdentity.h"
#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/SupportRules.h"
#include "platform/usb/devices/UsbDescriptorFile.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

namespace {

// The names answer by type first; only a class-specific interface descriptor (0x24) leaves the
// switch, because its subtype byte has no meaning until the surrounding interface and the class
// version are known. Subtype 0x01, for example, is "AS general" under audio streaming but "header"
// under audio control. The result is a string literal, so the caller may keep the pointer.
const char* TypeName(uint8_t type, uint8_t subtype, Uac::EDescriptorContext where, bool uac20) {
    switch (type) {
        case 0x02:
            return "configuration";
        case 0x04:
            return "interface";
        case 0x05:
            return "endpoint";
        case 0x0B:
            return "interface association";
        case 0x21:
            return "HID";
        case 0x25:
            return "class-specific endpoint";
        case 0x24:
            break;
        default:
            return "other";
    }
    if (where == Uac::EDescriptorContext::AudioStreaming) {
        switch (subtype) {
            case 0x01:
                return "AS general";
            case 0x02:
                return "format type";
            default:
                return "AS other";
        }
    }
    if (where != Uac::EDescriptorContext::AudioControl) {
        return "class-specific interface";
    }
    // The two versions number their units differently, so each has its own table indexed by
    // subtype: 0x07 is a processing unit in the first and an effect unit in the second.
    static const char* const kV1[] = {"?",
                                      "header",
                                      "input terminal",
                                      "output terminal",
                                      "mixer unit",
                                      "selector unit",
                                      "feature unit",
                                      "processing unit",
                                      "extension unit"};
    static const char* const kV2[] = {"?",
                                      "header",
                                      "input terminal",
                                      "output terminal",
                                      "mixer unit",
                                      "selector unit",
                                      "feature unit",
                                      "effect unit",
                                      "processing unit",
                                      "extension unit",
                                      "clock source",
                                      "clock selector",
                                      "clock multiplier",
                                      "sample rate converter"};
    // The size tests keep a subtype from an arbitrary descriptor inside its table. 0x0A is past
    // the nine entries of kV1 and ends as "AC other", while kV2 names it a clock source.
    if (!uac20 && subtype < sizeof kV1 / sizeof *kV1) {
        return kV1[subtype];
    }
    if (uac20 && subtype < sizeof kV2 / sizeof *kV2) {
        return kV2[subtype];
    }
    return "AC other";
}

// Carries the configuration through the validator's untyped context pointer. The span does not own
// the bytes, so the device model has to outlive the validation call.
struct Dump {
    std::span<const uint8_t> config;
};

// Called by ValidateConfiguration for a descriptor with the verdict reached on it; prints a
// summary line and then the raw bytes. The offset must lie inside the configuration, since the
// length byte is read without a test.
void PrintDescriptor(void* context, size_t offset, Uac::EDescriptorContext where, bool uac20,
                     Uac::SDescriptorVerdict verdict) {
    const auto* d = static_cast<Dump*>(context);
    const uint8_t length = d->config[offset];
    const uint8_t type = offset + 1 < d->config.size() ? d->config[offset + 1] : 0;
    // A descriptor cut off by the end of the configuration reads as type or subtype 0. The length
    // test matters too: a two-byte descriptor has no subtype, and the byte after it already
    // belongs to the next descriptor.
    const uint8_t subtype = offset + 2 < d->config.size() && length > 2 ? d->config[offset + 2] : 0;
    const char* indent = type == 0x02 ? "" : type == 0x04 || type == 0x0B ? "  " : "    ";
    std::printf("%s%-24s @%4zu len %3u  %s\n", indent, TypeName(type, subtype, where, uac20),
                offset, length, verdict.Reason());
    std::string bytes;
    // The length byte may claim more than is left, so the dump also stops at the end of the
    // configuration.
    for (size_t i = 0; i < length && offset + i < d->config.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", d->config[offset + i]);
        bytes += hex;
    }
    std::printf("%s    %s\n", indent, bytes.c_str());
}

// What the driver's start knows of the device besides its configuration.
Uac::SStartFacts StartFacts(const HxUsb::CUsbDeviceModel& m) {
    Uac::SStartFacts facts;
    // String 0x50 is preferred and 0x32 is the fallback; when neither exists, text is the end
    // iterator, which the code below tests before each use.
    const auto text = m.strings.count(0x50) ? m.strings.find(0x50) : m.strings.find(0x32);
    facts.eModelText = text != m.strings.end() ? Uac::EModelText::Present : Uac::EModelText::Absent;
    const EDeviceQuirk quirk = FindDeviceQuirk(m.VendorId(), m.ProductId());
    facts.bQuirkExempt = quirk == QuirkQ1 || quirk == QuirkQ2;
    // The family follows the control interface's protocol and the model text.
    const std::span<const uint8_t> c = m.Configuration();
    // Walks from descriptor to descriptor by the length byte. Nine bytes must remain because
    // fields up to offset 7 are read, and a length below 2 ends the walk, since a zero length
    // would never advance.
    for (size_t at = 0; at + 9 <= c.size() && c[at] >= 2; at += c[at]) {
        // Looks for an interface descriptor of the audio class (1) and control subclass (1). The
        // first match decides the family and ends the walk; without one, bHeadphoneFamily keeps
        // its initial value.
        if (c[at + 1] != 0x04 || c[at + 5] != 1 || c[at + 6] != 1)
            continue;
        std::string narrow;
        if (text != m.strings.end())
            for (char16_t ch : text->second)
                narrow += ch < 0x80 ? char(ch) : '?';
        facts.bHeadphoneFamily =
            ChooseDeviceFamily(c[at + 7], text != m.strings.end() ? narrow.c_str() : nullptr,
                               ULONG(narrow.size())) == FamilyHeadphone;
        break;
    }
    return facts;
}

// The driver's decision on each build, as its start and its streams' opens apply it, and the
// verdict on the whole: 0 supported, 3 refused by a build (at its start or a stream's open).
int PrintDecision(const HxUsb::CUsbDeviceModel& m) {
    const Uac::SStartFacts facts = StartFacts(m);
    // These carry the first refusal from one build to the next. refusedByBoth stays true only when
    // both builds refuse with the same text; if one starts cleanly or gives another reason, the
    // closing line names the build that refused first.
    std::string first;
    const char* firstBuild = nullptr;
    bool refusedByBoth = true;
    for (const Uac::EDriverBuild build : {Uac::EDriverBuild::Legacy, Uac::EDriverBuild::Win8}) {
        const char* name =
            build == Uac::EDriverBuild::Legacy ? "the legacy build" : "the Windows 8 build";
        const Uac::SStartDecision d = Uac::DecideStart(m.Configuration(), facts, build);
        char text[Uac::kSupportTextCapacity] = {};
        std::string line;
        if (!d.start.IsSupported()) {
            Uac::FormatSupportVerdict(d.start, text, sizeof text);
            std::printf("on %s: does not start: %s\n", name, text);
            line = text;
        } else {
            std::printf("on %s: starts\n", name);
            // Each refused stream is printed, but only the first one's text goes on to the
            // comparison between the builds and to the closing line.
            for (size_t i = 0; i < d.streamCount; ++i) {
                Uac::FormatSupportVerdict(d.streams[i], text, sizeof text);
                std::printf("on %s: refuses a stream when it opens: %s\n", name, text);
                if (line.empty())
                    line = text;
            }
        }
        if (line.empty()) {
            refusedByBoth = false;
        } else if (!firstBuild) {
            first = line;
            firstBuild = name;
        } else if (line != first) {
            refusedByBoth = false;
        }
    }
    if (!firstBuild) {
        std::printf("configuration: valid, supported by this driver\n");
        return 0;
    }
    std::printf(
        "configuration: valid USB Audio Class descriptors, not supported by this driver%s%s: %s\n",
        refusedByBoth ? "" : " on ", refusedByBoth ? "" : firstBuild, first.c_str());
    return 3;
}

int Usage() {
    std::fprintf(stderr, "usage: usb-headsets --list | --dump NAME|file:PATH | --write-config NAME FILE\n");
    return 2;
}

}  // namespace

// The exit status tells the outcomes apart: 0 for success, 1 for a headset or file that fails or a
// configuration that is not valid, 2 for wrong usage and 3 for a valid configuration the driver
// refuses.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue()) {
            auto m = e.make();
            std::printf("%-22s %04X:%04X  %s\n", e.name, m->VendorId(), m->ProductId(),
                        e.description);
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
        auto m = HxUsb::MakeHeadset(argv[2]);
        // MakeHeadset gives only a null pointer, so a file: name is loaded a second time just to
        // get the error text.
        if (m == nullptr && HxUsb::IsHeadsetFile(argv[2])) {
            std::string error;
            HxUsb::LoadHeadsetFile(argv[2], &error);
            std::fprintf(stderr, "usb-headsets: %s\n", error.c_str());
            return 1;
        }
        if (m == nullptr) {
            std::fprintf(stderr, "usb-headsets: no headset \"%s\" (see --list)\n", argv[2]);
            return 1;
        }
        std::printf("%s: vendor %04X product %04X release %04X, %s speed\n", m->name.c_str(),
                    m->VendorId(), m->ProductId(), m->Release(), m->HighSpeed() ? "high" : "full");
        for (const auto& [index, text] : m->strings) {
            std::string narrow(text.begin(), text.end());
            std::printf("  string %u: \"%s\"\n", index, narrow.c_str());
        }
        Dump d{m->Configuration()};
        // The tree is printed by the callback while validation runs, so it comes out before the
        // overall verdict and also for a configuration that fails.
        const Uac::SConfigurationVerdict v =
            Uac::ValidateConfiguration(m->Configuration(), PrintDescriptor, &d);
        // An invalid configuration ends here, so PrintDecision is reached only with one that
        // passed validation.
        if (!v.verdict.IsValid()) {
            std::printf("configuration: %s\n", v.verdict.Reason());
            return 1;
        }
        return PrintDecision(*m);
    }
    if (argc == 4 && std::strcmp(argv[1], "--write-config") == 0) {
        auto m = HxUsb::MakeHeadset(argv[2]);
        if (m == nullptr) {
            return 1;
        }
        // Binary mode keeps the bytes as they are; in text mode Windows would write each 0x0A byte
        // as two.
        std::ofstream out(argv[3], std::ios::binary);
        const char speed = m->HighSpeed() ? 1 : 0;
        out.write(&speed, 1);
        out.write(reinterpret_cast<const char*>(m->Configuration().data()),
                  std::streamsize(m->Configuration().size()));
        // A failed open leaves the stream in its fail state and the writes then do nothing, so
        // this one test covers the open as well.
        return out ? 0 : 1;
    }
    return Usage();
}
