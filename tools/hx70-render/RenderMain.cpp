// hx70-render: plays the part of the computer for the driver's audio paths. Reads a WAV file
// (or synthesises a test signal) and plays it through the driver's effects filter as the wave
// miniport drives it, or through the software format chain alone, to the rate, speakers and
// sample format asked for; writes a WAV file and says what it did.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/hx70-render/AudioBuffer.h"
#include "tools/hx70-render/DemoSignal.h"
#include "tools/hx70-render/FilterRender.h"
#include "tools/hx70-render/FormatChainRender.h"
#include "tools/hx70-render/RenderOptions.h"
#include "tools/hx70-render/WavFile.h"

namespace {

double Db(double v) {
    return v > 0 ? 20 * std::log10(v) : -INFINITY;
}

// Energy of each output channel.
std::vector<double> ChannelEnergy(const AudioBuffer& audio) {
    std::vector<double> energy(size_t(audio.channels), 0.0);
    const size_t frames = audio.Frames();
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < audio.channels; ++c) {
            const double v = audio.Sample(i * size_t(audio.channels) + size_t(c));
            energy[size_t(c)] += v * v;
        }
    }
    return energy;
}

struct Rendered {
    AudioBuffer audio;
    std::string what;  // the path and its stages
    size_t framesIn = 0, framesOut = 0, calls = 0;
    const char* callName = "calls";
};

bool RenderFormatChainOnly(const RenderOptions& options, const AudioBuffer& input, Rendered* r,
                           std::string* error) {
    FormatChainTarget target;
    target.rate = options.rate;
    target.channels = options.channels ? options.channels : input.channels;
    target.sample = options.sample == SampleKind::Same ? input.sample : options.sample;
    target.blockFrames = options.blockFrames;
    FormatChainReport report;
    if (!RenderFormatChain(input, target, &r->audio, &report, error))
        return false;
    r->what = "format chain, " + report.head + ": " + report.chain;
    r->framesIn = report.framesIn;
    r->framesOut = report.framesOut;
    r->calls = report.calls;
    return true;
}

bool RenderFilter(const RenderOptions& options, const AudioBuffer& input, Rendered* r,
                  std::string* error) {
    FilterTarget target = options.filter;
    target.sample = options.sample == SampleKind::Same ? input.sample : options.sample;
    FilterReport report;
    if (!RenderThroughFilter(input, target, &r->audio, &report, error))
        return false;
    r->what = "effects filter, " + report.chain;
    if (!report.bandLevels.empty()) {
        r->what += "; band levels (dB): " + report.bandLevels;
    }
    r->framesIn = report.framesIn;
    r->framesOut = report.framesOut;
    r->calls = report.passes;
    r->callName = "render passes";
    return true;
}

// 0 when every check asked for holds.
int CheckOutput(const RenderOptions& options, const AudioBuffer& output) {
    int failed = 0;
    if (options.expectFrames >= 0 && output.Frames() != size_t(options.expectFrames)) {
        std::fprintf(stderr, "hx70-render: %zu frames, expected %ld\n", output.Frames(),
                     options.expectFrames);
        failed = 3;
    }
    const struct {
        double expected, got;
        const char* what;
    } levels[] = {{options.expectPeakDb, Db(output.Peak()), "peak"},
                  {options.expectRmsDb, Db(output.Rms()), "RMS level"}};
    for (const auto& l : levels) {
        if (l.expected <= 0 && !(std::fabs(l.got - l.expected) <= 0.5)) {
            std::fprintf(stderr, "hx70-render: %s %.2f dBFS, expected %.2f dBFS\n", l.what, l.got,
                         l.expected);
            failed = 3;
        }
    }
    if (!options.expectLoudest.empty()) {
        const std::vector<double> energy = ChannelEnergy(output);
        double total = 0, loud = 0;
        for (double e : energy)
            total += e;
        for (int c : options.expectLoudest)
            loud += c < output.channels ? energy[size_t(c)] : 0.0;
        if (!(total > 0 && loud >= 0.8 * total)) {
            std::fprintf(stderr, "hx70-render: the channels asked for carry %.1f%% of the energy\n",
                         total > 0 ? 100 * loud / total : 0.0);
            failed = 3;
        }
    }
    return failed;
}

int Run(const RenderOptions& options) {
    AudioBuffer input;
    std::string error;
    if (options.demo) {
        input = options.toneHz > 0
                    ? MakeToneSignal(options.demoSeconds, options.toneHz, options.toneImage)
                    : MakeDemoSignal(options.demoSeconds);
    } else if (!ReadWav(options.input, &input, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }

    Rendered r;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = options.formatChainOnly ? RenderFormatChainOnly(options, input, &r, &error)
                                            : RenderFilter(options, input, &r, &error);
    if (!ok) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WriteWav(options.output, r.audio, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }

    if (!options.quiet) {
        const double length = input.rate ? double(input.Frames()) / input.rate : 0;
        const char* name = options.demo ? (options.toneHz > 0 ? "test tone" : "demo signal")
                                        : options.input.c_str();
        std::printf("input:  %s (%s), %zu frames, %.2f s, peak %.1f dBFS\n", name,
                    Describe(input).c_str(), input.Frames(), length, Db(input.Peak()));
        std::printf("path:   %s\n", r.what.c_str());
        std::printf("        %zu frames in, %zu frames out, %zu %s, %.1f ms (%.0fx real time)\n",
                    r.framesIn, r.framesOut, r.calls, r.callName, seconds * 1000,
                    seconds > 0 ? length / seconds : 0.0);
        std::printf("output: %s (%s), peak %.1f dBFS, RMS %.1f dBFS\n", options.output.c_str(),
                    Describe(r.audio).c_str(), Db(r.audio.Peak()), Db(r.audio.Rms()));
        if (r.audio.channels > 2) {
            std::printf("        RMS by channel (dBFS):");
            const std::vector<double> energy = ChannelEnergy(r.audio);
            const double frames = double(r.audio.Frames());
            for (double e : energy)
                std::printf(" %.1f", frames > 0 ? Db(std::sqrt(e / frames)) : -INFINITY);
            std::printf("\n");
        }
    }
    return CheckOutput(options, r.audio);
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
