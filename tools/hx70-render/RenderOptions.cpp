#include "tools/hx70-render/RenderOptions.h"

#include <cstdlib>
#include <cstring>

namespace {

bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || end == text || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}

}  // namespace

void PrintRenderUsage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: hx70-render [options] [--in] INPUT.wav --out OUTPUT.wav\n"
        "       hx70-render --demo --out OUTPUT.wav [options]\n"
        "\n"
        "Passes a WAV file through the driver's software format chain and writes the\n"
        "result. Rates 44100, 48000, 88200, 96000, 176400 and 192000 Hz, 1 to 8\n"
        "channels, 16/24/32-bit integer or 32-bit float samples.\n"
        "\n"
        "  --in FILE        input WAV file\n"
        "  --out FILE       output WAV file (required)\n"
        "  --demo           synthesise a 5.1 test signal at 44100 Hz, 16-bit, instead\n"
        "                   of reading a file (a tone per channel and a sweep)\n"
        "  --seconds S      length of the demo signal (default 4)\n"
        "  --rate HZ        output rate (default 48000)\n"
        "  --channels N     output channels, 1 to 8 (default: the input's; 2 with --demo)\n"
        "  --format F       output samples: s16, s24, s32 or f32 (default: the input's;\n"
        "                   f32 with --demo)\n"
        "  --block FRAMES   input frames per call into the chain (default 10 ms)\n"
        "  --quiet          print nothing but errors\n"
        "  --help           this text\n");
}

bool ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error) {
    RenderOptions o;
    bool channelsGiven = false, sampleGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--in") {
            if (!value(&v))
                return false;
            o.input = v;
        } else if (arg == "--out") {
            if (!value(&v))
                return false;
            o.output = v;
        } else if (arg == "--seconds") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 0.01, 600, &number)) {
                *error = "--seconds takes a length from 0.01 to 600";
                return false;
            }
            o.demoSeconds = number;
        } else if (arg == "--rate") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 1, 1e6, &number) || number != double(long(number))) {
                *error = "--rate takes a rate in hertz";
                return false;
            }
            o.rate = (unsigned long)number;
        } else if (arg == "--channels") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 1, 8, &number) || number != double(int(number))) {
                *error = "--channels takes 1 to 8";
                return false;
            }
            o.channels = int(number);
            channelsGiven = true;
        } else if (arg == "--format") {
            if (!value(&v))
                return false;
            if (!ParseSampleKind(v, &o.sample)) {
                *error = std::string("unknown sample format '") + v + "' (s16, s24, s32, f32)";
                return false;
            }
            sampleGiven = true;
        } else if (arg == "--block") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 1, 1 << 20, &number) || number != double(long(number))) {
                *error = "--block takes a frame count";
                return false;
            }
            o.blockFrames = (unsigned long)number;
        } else if (!arg.empty() && arg[0] != '-' && o.input.empty()) {
            o.input = arg;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (o.help) {
        *options = o;
        return true;
    }
    if (o.demo && !o.input.empty()) {
        *error = "--demo makes its own input; give no input file";
        return false;
    }
    if (!o.demo && o.input.empty()) {
        *error = "no input file (or --demo)";
        return false;
    }
    if (o.output.empty()) {
        *error = "no output file (--out)";
        return false;
    }
    if (o.demo) {
        if (!channelsGiven)
            o.channels = 2;
        if (!sampleGiven)
            o.sample = SampleKind::F32;
    }
    *options = o;
    return true;
}
