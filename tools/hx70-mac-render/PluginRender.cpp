// `--plugin`: a WAV file rendered offline through the plug-in's chains as the IOProc wrapper
// runs them: the stream render client into a mix buffer, the global render client into the
// output, in the device's buffer size at the file's rate; or, with `--capture`, the capture
// client over a microphone recording, in place.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "mac/engine/graph/HalvionQRT.h"
#include "mac/plugin/devices/HvSetDeviceManager.h"
#include "mac/plugin/qrtclient/InputHold.h"
#include "mac/plugin/qrtclient/QRTClientCapture.h"
#include "mac/plugin/qrtclient/QRTClientRender.h"
#include "mac/plugin/qrtclient/QRTClientRenderGlobal.h"
#include "mac/settings/HvSetStream.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/WavFile.h"
#include "tools/hx70-mac-render/PluginDevices.h"

namespace plugin_render_detail {

// Filled by ParsePluginArgs and read by RunPlugin. An empty hsx or deviceList means that the
// option was not given, and vendor and product count only when haveDevice is set.
struct PluginOptions {
    std::string input;
    std::string output;
    std::string hsx;
    std::string deviceList;
    // Setting id and value text in command-line order, so when an id is repeated the later value
    // is written last.
    std::vector<std::pair<long, std::string>> sets;
    // (seconds into the input, setting id, value), in the order given.
    std::vector<std::tuple<double, long, std::string>> switches;
    bool capture = false;
    bool haveDevice = false;
    unsigned vendor = 0;
    unsigned product = 0;
    unsigned long block = 512;
    double tailSeconds = -1;  // below 0: the default
};

// Returns 1 so that a caller can print the reason and leave with a failing status in one
// statement.
int PluginFail(const std::string& text) {
    std::fprintf(stderr, "hx70-mac-render: %s\n", text.c_str());
    return 1;
}

// Returns false with *error filled at the first argument it cannot take; *o may be partly filled
// by then. A repeated option or input name replaces the earlier one, while --set and --switch add
// to their lists.
bool ParsePluginArgs(int argc, char** argv, PluginOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i past the value it takes, so the loop does not see that argument again. The value
        // is taken as it stands, even when it begins with a dash.
        auto next = [&](std::string* value) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *value = argv[++i];
            return true;
        };
        std::string value;
        if (arg == "--plugin") {
        } else if (arg == "--capture") {
            o->capture = true;
        } else if (arg == "--out") {
            if (!next(&o->output))
                return false;
        } else if (arg == "--hsx") {
            if (!next(&o->hsx))
                return false;
        } else if (arg == "--device-list") {
            if (!next(&o->deviceList))
                return false;
        } else if (arg == "--block") {
            if (!next(&value))
                return false;
            char* end = nullptr;
            // The whole text has to be a number: "512x" leaves *end at 'x' and is refused. "-1"
            // wraps to the largest unsigned long and fails the upper limit.
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0 || n == 0 || n > 16384) {
                *error = "--block takes 1 to 16384 frames";
                return false;
            }
            o->block = n;
        } else if (arg == "--tail") {
            if (!next(&value))
                return false;
            char* end = nullptr;
            const double t = std::strtod(value.c_str(), &end);
            // Written as a negated range because strtod also accepts "nan", for which both
            // comparisons are false; t < 0 || t > 60 would let it through.
            if (end == value.c_str() || *end != 0 || !(t >= 0 && t <= 60)) {
                *error = "--tail takes 0 to 60 seconds";
                return false;
            }
            o->tailSeconds = t;
        } else if (arg == "--device") {
            if (!next(&value))
                return false;
            unsigned v = 0, p = 0;
            char tail = 0;
            // The %c catches trailing text: "12ab:34cd" fills two fields and passes, "12ab:34cdz"
            // fills three and is refused. The 0xFFFF limit keeps the vendor within the 16-bit GUID
            // field that RunPlugin puts it in.
            if (std::sscanf(value.c_str(), "%x:%x%c", &v, &p, &tail) != 2 || v > 0xFFFF ||
                p > 0xFFFF) {
                *error = "--device takes VENDOR:PRODUCT in hexadecimal";
                return false;
            }
            o->haveDevice = true;
            o->vendor = v;
            o->product = p;
        } else if (arg == "--set" || arg == "--switch") {
            // Both options share the ID=VALUE parsing below; --switch first takes its time off the
            // front. "2.5:182=1" gives at = 2.5 and leaves "182=1".
            if (!next(&value))
                return false;
            double at = 0;
            if (arg == "--switch") {
                const size_t colon = value.find(':');
                char* end = nullptr;
                // Without a colon, end stays null, and the test below stops at the npos check
                // before comparing it. With one, the number must end exactly at the colon, so
                // "2x:182=1" is refused.
                at = colon == std::string::npos ? -1 : std::strtod(value.c_str(), &end);
                if (colon == std::string::npos || end != value.c_str() + colon ||
                    !(at >= 0 && at <= 3600)) {
                    *error = "--switch takes S:ID=VALUE, S from 0 to 3600 seconds";
                    return false;
                }
                value = value.substr(colon + 1);
            }
            // The split is at the first '=', so the value itself may contain more of them. Its
            // text is kept unparsed here; ApplySet finds the type later.
            const size_t eq = value.find('=');
            char* end = nullptr;
            const long id = eq == std::string::npos ? -1 : std::strtol(value.c_str(), &end, 10);
            if (eq == std::string::npos || end != value.c_str() + eq || id < 0 ||
                id >= long(kHvSet_Count)) {
                *error = arg + " takes ID=VALUE with a setting id below 368";
                return false;
            }
            if (arg == "--set")
                o->sets.emplace_back(id, value.substr(eq + 1));
            else
                o->switches.emplace_back(at, id, value.substr(eq + 1));
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg + " with --plugin";
            return false;
        } else {
            // A bare argument is the input file. The branch above has already refused unknown
            // names with a leading dash, so such a file needs a path in front, such as "./-a.wav".
            o->input = arg;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        *error = "--plugin needs an input file and --out";
        return false;
    }
    return true;
}

// The value as the setting's own type: a whole number as a long, then as a bool, else a float.
bool ApplySet(CHvSetStream& stream, long id, const std::string& text) {
    const auto setting = static_cast<EHalvionSetting>(id);
    char* end = nullptr;
    // Base 10 and a full match are required: "0.5" stops at the point, skips both whole-number
    // attempts and goes straight to the float.
    const long whole = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == 0) {
        if (stream.WriteSetting(setting, whole) == eResult_NoError)
            return true;
        // Reached when the setting refused the long. "1" is then tried as true, and if that is
        // refused too, as 1.0f below; "5" goes directly to 5.0f.
        if ((whole == 0 || whole == 1) &&
            stream.WriteSetting(setting, whole == 1) == eResult_NoError)
            return true;
    }
    // Parsed afresh from the start of the text. The isfinite test drops "inf", "nan" and numbers
    // too large for a float, before the setting sees them.
    const float f = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == 0 && std::isfinite(f) &&
           stream.WriteSetting(setting, f) == eResult_NoError;
}

// Describes interleaved 32-bit float samples. Eight channels at 48000 Hz give a block align of 32
// bytes and 1536000 bytes per second.
WaveFormatExtensible FloatFormat(uint16_t channels, uint32_t rate, uint32_t mask) {
    WaveFormatExtensible f{};
    f.wFormatTag = Common::kWaveFormatExtensible;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<uint16_t>(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    // The bytes that follow the basic wave format header: 2 for the valid bits, 4 for the channel
    // mask and 16 for the sub-format GUID.
    f.cbSize = 22;
    f.wValidBitsPerSample = 32;
    f.dwChannelMask = mask;
    f.SubFormat = Common::kSubFormatIeeeFloat;
    return f;
}

// Speaker bits for the supported channel counts. The mono file is placed at front centre, and
// eight channels are 0x3F plus the side pair, 0x600. Zero means that there is no layout, which
// RunPlugin uses to refuse 4, 5 and 7 channels.
uint32_t MaskOf(int channels) {
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 3:
            return 0x7;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
    }
    return 0;
}

}  // namespace plugin_render_detail

// Returns 0 once the output is written and 1 on any failure it detects. Options, input, settings
// and device are checked before a client is created, so a bad argument ends the run before
// rendering starts.
int RunPlugin(int argc, char** argv) {
    using namespace plugin_render_detail;
    PluginOptions o;
    std::string error;
    if (!ParsePluginArgs(argc, argv, &o, &error))
        return PluginFail(error);
    if (!CheckOutputIsNoInput(o.output, {o.input, o.hsx, o.deviceList}, &error))
        return PluginFail(error);
    if (EErrorHolder e = HalvionQRT2::Initialize())
        return PluginFail("the signal primitives did not start");
    AudioBuffer in;
    WavReadNotes notes;
    if (!ReadWav(o.input, &in, &error, &notes))
        return PluginFail(error);
    const int channels = in.channels;
    if (channels < 1 || channels > 8 || in.rate == 0 || MaskOf(channels) == 0)
        return PluginFail("the input needs 1, 2, 3, 6 or 8 channels");
    // Silence after the input brings out what the chains still hold.
    const size_t tail = o.tailSeconds >= 0 ? size_t(std::llround(o.tailSeconds * double(in.rate)))
                                           : std::max(size_t(std::llround(0.1 * double(in.rate))),
                                                      size_t(2 * o.block));
    // With no --tail, 48000 Hz and blocks of 512, the tail is 4800 frames, as 0.1 s exceeds two
    // blocks (1024). Blocks of 16384 make it 32768. An explicit --tail 0 adds nothing.
    const size_t frames = in.Frames() + tail;

    // One stream per client, each with the profile and the options.
    CHvSetStream streams[2];
    // The profile is imported before the --set values are written, so the command line wins where
    // both name a setting.
    for (CHvSetStream& s : streams) {
        if (!o.hsx.empty() && s.ImportSettings(o.hsx.c_str()) != eResult_NoError)
            return PluginFail("cannot read the settings file " + o.hsx);
        for (const auto& set : o.sets) {
            if (!ApplySet(s, set.first, set.second))
                return PluginFail("setting " + std::to_string(set.first) + " refused " +
                                  set.second);
        }
    }
    // Each switch's value is tried on a stream of its own first, so a bad one stops nothing
    // half-way.
    for (const auto& [at, id, value] : o.switches) {
        CHvSetStream scratch;
        if (!ApplySet(scratch, id, value))
            return PluginFail("setting " + std::to_string(id) + " refused " + value);
    }
    // The 3D path's base comes with a headset model's tuning: without one it renders silence.
    bool renderState = false, surround = false;
    // Reading the first stream is enough, as both have received the same profile and options by
    // now.
    streams[0].ReadSetting(kHvSet_HalvionRenderState, renderState);
    streams[0].ReadSetting(kHvSet_HpVirtualSurroundState, surround);
    // A switch that turns the setting on later needs the headset model just as much as one set
    // from the start. The comparison is on the text, so anything other than exactly "0" counts as
    // on.
    for (const auto& [at, id, value] : o.switches)
        surround = surround || (id == long(kHvSet_HpVirtualSurroundState) && value != "0");
    if (!o.capture && !o.haveDevice && renderState && surround)
        return PluginFail("3D (setting 182) takes its base from a headset model: give --device "
                          "VENDOR:PRODUCT");
    // The switches due by a frame go into every stream before the call that renders it.
    size_t switched = 0;
    // The index moves forward and stops at the first switch not yet due, so the list must be
    // sorted before the first call. At 48000 Hz with blocks of 512, a switch at 1 s waits at frame
    // 47616 and goes in before the block at frame 48128.
    auto switchUpTo = [&](size_t frame) {
        for (; switched < o.switches.size(); ++switched) {
            const auto& [at, id, value] = o.switches[switched];
            if (double(frame) < at * double(in.rate))
                break;
            // The result is not checked here, because each value was already tried on a scratch
            // stream.
            for (CHvSetStream& s : streams)
                ApplySet(s, id, value);
        }
    };
    // The stable sort keeps switches with equal times in command-line order, so the last one given
    // for a setting is the last one written.
    std::stable_sort(o.switches.begin(), o.switches.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) < std::get<0>(b);
    });
    // Declared at function level because the clients below receive a raw pointer to the manager
    // and must be gone before it is. The bundle likewise keeps the device files in place until the
    // render ends.
    std::unique_ptr<HalvionSettings::CHvSetDeviceManager> devices;
    std::unique_ptr<plugin_devices_detail::CBundleDevices> bundle;
    Common::GUID guid{};
    if (o.haveDevice) {
        if (o.deviceList.empty()) {
            // The files have to be laid out before the manager is constructed without a list path.
            // With --device-list the manager gets that path and no bundle is made.
            bundle = std::make_unique<plugin_devices_detail::CBundleDevices>(HX_PLUGIN_DEVICES_DIR);
            if (!bundle->Ok())
                return PluginFail("cannot lay out the plug-in's device files");
        }
        devices =
            o.deviceList.empty()
                ? std::make_unique<HalvionSettings::CHvSetDeviceManager>()
                : std::make_unique<HalvionSettings::CHvSetDeviceManager>(o.deviceList.c_str());
        // The product goes in Data1 and the vendor in Data2, the reverse of the option's order:
        // "12ab:34cd" gives Data1 = 0x34cd and Data2 = 0x12ab.
        guid.Data1 = o.product;
        guid.Data2 = static_cast<uint16_t>(o.vendor);
        AHalvionSettingsBaseDevice* found = nullptr;
        if (devices->FindDevice(guid, &found) != eResult_NoError || found == nullptr) {
            char model[16];
            std::snprintf(model, sizeof model, "%04x:%04x", o.vendor, o.product);
            return PluginFail(std::string("the device list has no model ") + model);
        }
        // The lookup serves as an early check that the model exists. The object found is deleted
        // at the end of this block; the clients are given the manager and the GUID instead.
        std::unique_ptr<AHalvionSettingsBaseDevice> owned(found);
    }

    // Sized for input and tail together and zeroed, so the copy below leaves the tail silent.
    std::vector<float> source(frames * channels, 0.0f);
    for (size_t i = 0; i < in.Frames() * size_t(channels); ++i)
        source[i] = static_cast<float>(in.Sample(i));

    AudioBuffer out;
    out.rate = in.rate;
    out.sample = SampleKind::F32;
    std::vector<float> result;

    if (o.capture) {
        if (CQRTClientCapture::Register() != eResult_NoError)
            return PluginFail("the capture graph was refused");
        CQRTClientCapture client;
        if (client.Init() != eResult_NoError)
            return PluginFail("the capture client did not start");
        client.SetHalvionSettings(&streams[0]);
        if (devices) {
            client.SetHalvionSettingsDeviceManager(devices.get());
            client.SetHalvionDeviceId(guid);
        }
        const WaveFormatExtensible f =
            FloatFormat(uint16_t(channels), uint32_t(in.rate), MaskOf(channels));
        // Input and output formats are the same because Process is given one pointer for both.
        if (client.SetFormat(&f, &f) != eResult_NoError)
            return PluginFail("the capture client refused the format");
        client.LoadSignalProcessingSettings();
        result = source;
        for (size_t done = 0; done < frames; done += o.block) {
            // The last block may be short: 52800 frames in blocks of 512 end with one of 64.
            // std::min needs both arguments to be of one type, which holds where size_t is
            // unsigned long.
            const unsigned long n = static_cast<unsigned long>(std::min(o.block, frames - done));
            float* p = result.data() + done * channels;
            switchUpTo(done);
            client.Process(p, p, n);
        }
        out.channels = channels;
    } else {
        if (CQRTClientRender::Register() != eResult_NoError ||
            CQRTClientRenderGlobal::Register() != eResult_NoError)
            return PluginFail("the render graphs were refused");
        CQRTClientRender stream;
        CQRTClientRenderGlobal global;
        if (stream.Init() != eResult_NoError || global.Init() != eResult_NoError)
            return PluginFail("the render clients did not start");
        // The two render clients get separate settings streams; switchUpTo writes to both, which
        // keeps them in step.
        stream.SetHalvionSettings(&streams[0]);
        global.SetHalvionSettings(&streams[1]);
        if (devices) {
            stream.SetHalvionSettingsDeviceManager(devices.get());
            global.SetHalvionSettingsDeviceManager(devices.get());
            stream.SetHalvionDeviceId(guid);
            global.SetHalvionDeviceId(guid);
        }
        // The client's buffer is four times the device's two channels: a 7.1 layout whose front
        // pair carries a stereo file; other files keep their own layout.
        const int clientChannels = channels == 2 ? 8 : channels;
        const WaveFormatExtensible fin =
            FloatFormat(uint16_t(clientChannels), uint32_t(in.rate), MaskOf(clientChannels));
        const WaveFormatExtensible fdev = FloatFormat(2, uint32_t(in.rate), 0x3);
        // The stream client goes from the file's layout down to stereo, and the global client
        // stays in stereo, so the first one's output format must match the second one's input.
        if (stream.SetFormat(&fin, &fdev) != eResult_NoError ||
            global.SetFormat(&fdev, &fdev) != eResult_NoError)
            return PluginFail("the render clients refused the formats");
        stream.SetHalvionSettings(&streams[0]);
        stream.LoadSignalProcessingSettings();
        global.LoadSignalProcessingSettings();
        // Allocated once for a full block and reused; a short last block uses just the front part.
        std::vector<float> client(o.block * clientChannels), mix(o.block * 2);
        result.assign(frames * 2, 0.0f);
        for (size_t done = 0; done < frames; done += o.block) {
            const unsigned long n = static_cast<unsigned long>(std::min(o.block, frames - done));
            // Clears the channels that the file does not fill. For a stereo file the loop below
            // writes channels 0 and 1 of each eight, so frame 3 lands at indexes 24 and 25.
            std::fill(client.begin(), client.end(), 0.0f);
            for (size_t f = 0; f < n; ++f)
                for (int c = 0; c < channels; ++c)
                    client[f * clientChannels + c] = source[(done + f) * channels + c];
            // The length is in samples, not frames: 512 frames of 8 channels make 4096.
            QRTClient::HoldInput(client.data(), size_t(n) * size_t(clientChannels));
            switchUpTo(done);
            // The mix buffer links the two chains: the stream client fills it and the global
            // client reads it within the same pass, so the two calls cannot change places.
            stream.Process(mix.data(), client.data(), n);
            global.Process(result.data() + done * 2, mix.data(), n);
        }
        out.channels = 2;
    }
    // The output buffer holds raw bytes, so the float count is multiplied by the sample size; the
    // copy matches the F32 kind set above.
    out.data.resize(result.size() * sizeof(float));
    std::memcpy(out.data.data(), result.data(), out.data.size());
    if (!WriteWav(o.output, out, &error))
        return PluginFail(error);
    // The frame count includes the tail, so it is larger than the input's own length unless the
    // tail is zero.
    std::printf("plugin render: %zu frames, %d channels, %s\n", frames, out.channels,
                o.capture ? "capture chain" : "render chains");
    return 0;
}
