// hx70-render: plays the part of the computer for the driver's audio paths. Reads a WAV file
// (or synthesises a test signal), passes it through the driver's software format chain to the
// rate, channel count and sample format asked for, writes a WAV file and says what it did.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/hx70-render/AudioBuffer.h"
#include "tools/hx70-render/DemoSignal.h"
#include "tools/hx70-render/FormatChainRender.h"
#include "tools/hx70-render/RenderOptions.h"
#include "tools/hx70-render/WavFile.h"

namespace {

double PeakDb(const AudioBuffer& a) {
    const double peak = a.Peak();
    return peak > 0 ? 20 * std::log10(peak) : -INFINITY;
}

int Run(const RenderOptions& options) {
    AudioBuffer input;
    std::string error;
    if (options.demo) {
        input = MakeDemoSignal(options.demoSeconds);
    } else if (!ReadWav(options.input, &input, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }

    FormatChainTarget target;
    target.rate = options.rate;
    target.channels = options.channels ? options.channels : input.channels;
    target.sample = options.sample == SampleKind::Same ? input.sample : options.sample;
    target.blockFrames = options.blockFrames;

    AudioBuffer output;
    FormatChainReport report;
    const auto start = std::chrono::steady_clock::now();
    if (!RenderFormatChain(input, target, &output, &report, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WriteWav(options.output, output, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }

    if (!options.quiet) {
        const double length = input.rate ? double(input.Frames()) / input.rate : 0;
        std::printf("input:  %s (%s), %zu frames, %.2f s, peak %.1f dBFS\n",
                    options.demo ? "demo signal" : options.input.c_str(), Describe(input).c_str(),
                    input.Frames(), length, PeakDb(input));
        std::printf("chain:  %s: %s\n", report.head.c_str(), report.chain.c_str());
        std::printf("        %zu frames in, %zu frames out, %zu calls, %.1f ms (%.0fx real time)\n",
                    report.framesIn, report.framesOut, report.calls, seconds * 1000,
                    seconds > 0 ? length / seconds : 0.0);
        std::printf("output: %s (%s), peak %.1f dBFS\n", options.output.c_str(),
                    Describe(output).c_str(), PeakDb(output));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n\n", error.c_str());
        PrintRenderUsage(stderr);
        return 2;
    }
    if (options.help) {
        PrintRenderUsage(stdout);
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hx70-render: %s\n", e.what());
        return 1;
    }
}
