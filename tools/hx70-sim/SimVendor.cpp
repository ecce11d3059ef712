/*
 * Installs the vendor libraries in a folder that stands for drive C: and, on request, loads the
 * configuration library from there, lists its endpoints and gets or sets properties on one of
 * them. RunVendorActions sets the sandbox root before anything touches the drive, and RunProperty
 * handles one property text at a time. A failure after that point only sets the result to 1, so
 * the same clean-up follows: library unloaded, COM closed, sandbox root reset, own folder deleted.
 */
#include "tools/hx70-sim/SimVendor.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <hxcoreaudio.h>
#include <objbase.h>
#include <wdk/hxkernel.h>

#include "platform/vendor/host/CfglinkClient.h"
#include "platform/vendor/host/VendorHost.h"
#include "tools/audiofile/Temporaries.h"

namespace hx70sim {

namespace sim_vendor_detail {

// Widens byte by byte, which suits ASCII; UTF-8 sequences are not decoded.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

const char* KindName(LONG kind) {
    switch (kind) {
        case 1:
            return "Speaker";
        case 2:
            return "MicIn";
        case 3:
            return "LineIn";
        case 4:
            return "SPDIFOut";
        case 7:
            return "HeadPhone";
        case 8:
            return "StereoMix";
        case 9:
            return "HDMI";
        case 10:
            return "DesktopMic";
        case 12:
            return "QuarterSpeaker";
        case 104:
            return "SPDIFIn";
        default:
            return "?";
    }
}

// NAME[:ARG,...][=VALUE]: a get without a value, a set with one (a decimal point makes a float).
int RunProperty(CHxCfglinkClient& client, const DeviceIdentity& device, const std::string& spec) {
    // The text is cut at the first '=' before the ':' is looked for, so a value may contain
    // colons. "NAME:1,0x10=2.5" gives the name NAME, the arguments 1 and 16 and the value "2.5".
    std::string name = spec, value;
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
    }
    std::vector<LONG> args;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        std::string list = name.substr(colon + 1);
        name.resize(colon);
        size_t at = 0;
        // The <= keeps an empty last piece as an argument: "1," gives 1 and 0, and a colon with
        // nothing after it gives a single 0.
        while (at <= list.size()) {
            const size_t comma = list.find(',', at);
            const std::string one =
                list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            args.push_back(LONG(strtol(one.c_str(), nullptr, 0)));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    if (name.empty()) {
        fprintf(stderr, "hx70-sim: --property takes NAME[:ARG,...][=VALUE]\n");
        return 1;
    }
    // An empty value counts as none, so "NAME=" is a get like "NAME".
    if (!value.empty()) {
        // Only the point decides the type: "3" goes to SetInt and "3.0" to SetFloat.
        const bool isFloat = value.find('.') != std::string::npos;
        const int r =
            isFloat
                ? client.SetFloat(device, Wide(name), float(atof(value.c_str())), args)
                : client.SetInt(device, Wide(name), LONG(strtol(value.c_str(), nullptr, 0)), args);
        if (r == 0)
            printf("Property set %s = %s: 0\n", name.c_str(), value.c_str());
        else
            fprintf(stderr, "hx70-sim: property set %s = %s: %d (%s)\n", name.c_str(),
                    value.c_str(), r, CfglinkResultText(r));
        return r == 0 ? 0 : 1;
    }
    std::u16string text;
    const int r = client.Get(device, Wide(name), &text, args.empty() ? nullptr : &args);
    if (r == 0)
        printf("Property get %s: 0 \"%s\"\n", name.c_str(), HxNarrowText(text).c_str());
    else
        fprintf(stderr, "hx70-sim: property get %s: %d (%s)\n", name.c_str(), r,
                CfglinkResultText(r));
    return r == 0 ? 0 : 1;
}

}  // namespace sim_vendor_detail

int RunVendorActions(win_computer::CComputer& computer, const SVendorActions& actions) {
    using namespace sim_vendor_detail;
    (void)computer;
    std::string root = actions.Sandbox;
    const bool fresh = root.empty();
    // Only a folder made here is deleted at the end; one named by the caller stays, with the
    // libraries in it.
    if (fresh) {
        root = MakeTemporaryFolder("hx70-sim");
        if (root.empty()) {
            fprintf(stderr, "hx70-sim: no folder for the simulated drive\n");
            return 1;
        }
    }
    HxSetSandboxRoot(root);
    int result = 0;
    if (!HxInstallVendorLibraries(kProgramFolder)) {
        fprintf(stderr, "hx70-sim: the driver maker's libraries could not be installed\n");
        result = 1;
    } else {
        for (const char* file : {"Driver/x64/vista/Cfglink.dll", "Driver/x64/xp/Cfglink.dll",
                                 "Driver/QVHID/QVHID_X64.dll"})
            printf("Installed %s/%s\n", kProgramFolder, file);
    }
    if (result == 0 && (actions.Run || !actions.Properties.empty())) {
        // COM is entered before the library is loaded and left only after it is unloaded.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HxAudioEndpointsSettle();
        CHxCfglinkClient client;
        std::u16string folder = u"C:\\";
        // The sandbox folder is written with forward slashes; the library is loaded by its Windows
        // path, here C:\Program Files\Vistaro.
        for (char c : std::string(kProgramFolder))
            folder += c == '/' ? u'\\' : char16_t(c);
        if (!client.Load(folder)) {
            fprintf(stderr, "hx70-sim: the configuration library could not be loaded\n");
            result = 1;
        } else if (const int r = client.Start(); r != 0) {
            fprintf(stderr, "hx70-sim: the configuration library did not start: %d (%s)\n", r,
                    CfglinkResultText(r));
            result = 1;
        } else {
            // List 0 holds the render endpoints and list 1 the capture endpoints.
            for (int list : {0, 1}) {
                for (const DeviceIdentity& d : client.List(list)) {
                    std::u16string name, id;
                    client.Get(d, u"GetDeviceFriendlyName", &name);
                    client.Get(d, u"GetDeviceID", &id);
                    printf("Endpoint %s: kind %d (%s), state %d, \"%s\", %s\n",
                           list ? "capture" : "render", int(d.nKind), KindName(d.nKind),
                           int(d.nState), HxNarrowText(name).c_str(), HxNarrowText(id).c_str());
                }
            }
            // Any name other than "capture" takes the render list. The properties go to its first
            // entry, and an empty list is an error only when there are properties to run.
            const std::vector<DeviceIdentity> chosen =
                client.List(actions.Endpoint == "capture" ? 1 : 0);
            if (!actions.Properties.empty() && chosen.empty()) {
                fprintf(stderr, "hx70-sim: no %s endpoint\n", actions.Endpoint.c_str());
                result = 1;
            }
            // One failed property does not stop those after it.
            for (const std::string& spec : actions.Properties)
                if (!chosen.empty() && RunProperty(client, chosen[0], spec) != 0)
                    result = 1;
        }
        client.Unload();
        CoUninitialize();
    }
    HxSetSandboxRoot("");
    if (fresh) {
        std::error_code ignored;
        // The error_code form does not throw, so a file that cannot be deleted leaves the result
        // as it was.
        std::filesystem::remove_all(root, ignored);
        DropTemporary(root);
    }
    return result;
}

}  // namespace hx70sim
