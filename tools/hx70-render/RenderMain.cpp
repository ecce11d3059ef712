// hx70-render: plays the part of the computer for the driver's audio paths. Reads a WAV file
// (or synthesises a test signal) and plays it through the driver's effects filter as the wave
// miniport drives it, or through the software format chain alone, to the rate, speakers and
// sample format asked for; writes a WAV file and says what it did.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/audiofile/AudioBuffer.h"
#include "tools/hx70-render/DemoSignal.h"
#include "tools/hx70-render/FilterRender.h"
#include "tools/hx70-render/FormatChainRender.h"
#include "tools/hx70-render/RenderOptions.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/audiofile/WavFile.h"

#include <wdk/hxkernel.h>

namespace {

// Full scale 1.0 gives 0 dB and 0.5 about -6.02 dB. Zero, negative and not-a-number input all give
// minus infinity, so silence needs no special case in the callers.
double Db(double v) {
    return v > 0 ? 20 * std::log10(v) : -INFINITY;
}

// Energy of each output channel.
std::vector<double> ChannelEnergy(const AudioBuffer& audio) {
    // Plain sums of squares, not divided by the length: the energy check compares only their
    // ratios, and the report divides by the frame count before taking the root.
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

// What either path hands back to Run, so that reporting and checking need not know which one ran.
// When the output was streamed to its file, the audio member carries only the format.
struct Rendered {
    AudioBuffer audio;
    std::string what;  // the path and its stages
    size_t framesIn = 0, framesOut = 0, calls = 0;
    const char* callName = "calls";
};

// Largest magnitude of each output channel.
std::vector<double> ChannelPeaks(const AudioBuffer& audio) {
    std::vector<double> peak(size_t(audio.channels), 0.0);
    const size_t frames = audio.Frames();
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < audio.channels; ++c) {
            const double v = std::fabs(audio.Sample(i * size_t(audio.channels) + size_t(c)));
            peak[size_t(c)] = std::max(peak[size_t(c)], v);
        }
    }
    return peak;
}

// A percentage on stderr, rewritten in place.
class CProgress {
public:
    explicit CProgress(bool on) : m_bOn(on) {}
    void Show(double fraction) {
        // Fractions above 1 count as 100%, and the rest are cut down, so 0.999 still shows 99%.
        const int percent = int(std::min(fraction, 1.0) * 100.0);
        // Prints only when the whole percentage changes, however often the render reports; the
        // starting value of -1 lets 0% appear too.
        if (m_bOn && percent != m_nShown) {
            m_nShown = percent;
            std::fprintf(stderr, "\rhx70-render: %3d%%", percent);
            std::fflush(stderr);
        }
    }
    void End() {
        if (m_bOn && m_nShown >= 0) {
            // Twenty blanks cover the 17 characters of the progress text, and the second carriage
            // return lets the next message start at the left edge.
            std::fprintf(stderr, "\r%20s\r", "");
            std::fflush(stderr);
        }
    }

private:
    bool m_bOn;
    int m_nShown = -1;
};

bool RenderFormatChainOnly(const RenderOptions& options, const AudioBuffer& input, Rendered* r,
                           std::string* error) {
    FormatChainTarget target;
    target.rate = options.rate;
    // A channel count of 0 keeps the input's count, as SampleKind::Same keeps its sample form;
    // keeping the channels selects the interleaved head.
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

// With `readers` (one per input, null for one held whole) an input is read as it plays; with
// `writer` the output goes to it as it is played.
bool RenderFilter(const RenderOptions& options, const std::vector<AudioBuffer>& inputs,
                  const std::vector<CWavStream*>& readers, CWavWriter* writer, CProgress* progress,
                  Rendered* r, std::string* error) {
    FilterTarget target = options.filter;
    // With several inputs, SampleKind::Same means the form of the first one.
    target.sample = options.sample == SampleKind::Same ? inputs[0].sample : options.sample;
    // Each input as --streams streams, each one --stream-offset after the one before.
    std::vector<FilterStream> streams;
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (int k = 0; k < options.streams; ++k) {
            // The stream points into the inputs, so that vector must stay unchanged until the
            // render ends. With an offset of 0.5 s and three streams the copies start at 0, 0.5
            // and 1 s, and every input's first copy starts at 0.
            streams.push_back({&inputs[i], k * options.streamOffset});
            if (CWavStream* reader = readers[i]) {
                // The reader stays owned by Run and is captured as a bare pointer. It has a single
                // read position, so only one stream may draw from it; Run opens readers only when
                // there is one stream per input.
                streams.back().read = [reader](uint8_t* to, size_t n) {
                    return reader->Read(to, n);
                };
                streams.back().frames = reader->Frames();
            }
        }
    }
    FilterOutput output;
    if (writer) {
        const int channels = SpeakerCodeChannels(target.speakerCode);
        // The file is opened before rendering, so its format comes from the target, with the
        // channel count derived from the speaker code.
        if (!writer->Open(options.output, target.rate, channels, target.sample, error))
            return false;
        output = [writer](const uint8_t* frames, size_t count, std::string* e) {
            return writer->Write(frames, count, e);
        };
    }
    FilterReport report;
    if (!RenderThroughFilter(
            streams, target, &r->audio, &report, error, [progress](double f) { progress->Show(f); },
            output))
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

// Whether a check or the report needs the output's samples, not only its length.
bool OutputSamplesNeeded(const RenderOptions& o) {
    // A dB expectation above 0 means the check is off, and a pitch of 0 or less likewise. The
    // frame count check is left out because the writer can supply the length without the samples.
    return !o.quiet || o.expectPeakDb <= 0 || o.expectRmsDb <= 0 || o.expectBelowDb <= 0 ||
           o.expectPitchHz > 0 || o.expectTailDb <= 0 || !o.expectLoudest.empty();
}

// 0 when every check asked for holds; `frames` is the output's length (the output's samples
// are there when OutputSamplesNeeded).
int CheckOutput(const RenderOptions& options, const AudioBuffer& output, size_t frames) {
    // Every check runs even after one has failed, so all failures are printed. The result 3 stands
    // apart from 1 for a failed run and 2 for bad arguments.
    int failed = 0;
    if (options.expectFrames >= 0 && frames != size_t(options.expectFrames)) {
        std::fprintf(stderr, "hx70-render: %zu frames, expected %ld\n", frames,
                     options.expectFrames);
        failed = 3;
    }
    // Levels are measured only when a check asks for them.
    const struct {
        double expected;
        double (AudioBuffer::*measure)() const;
        const char* what;
    } levels[] = {{options.expectPeakDb, &AudioBuffer::Peak, "peak"},
                  {options.expectRmsDb, &AudioBuffer::Rms, "RMS level"}};
    for (const auto& l : levels) {
        if (l.expected > 0) {
            continue;
        }
        const double got = Db((output.*l.measure)());
        // Within 0.5 dB either way passes. Silence measures minus infinity and so misses any
        // finite level, and the negated comparison makes not-a-number fail as well.
        if (!(std::fabs(got - l.expected) <= 0.5)) {
            std::fprintf(stderr, "hx70-render: %s %.2f dBFS, expected %.2f dBFS\n", l.what, got,
                         l.expected);
            failed = 3;
        }
    }
    // The limit itself does not pass, while a silent output does, being minus infinity.
    if (options.expectBelowDb <= 0 && !(Db(output.Peak()) < options.expectBelowDb)) {
        std::fprintf(stderr, "hx70-render: peak %.2f dBFS, expected below %.2f dBFS\n",
                     Db(output.Peak()), options.expectBelowDb);
        failed = 3;
    }
    if (options.expectPitchHz > 0 && output.channels > 0) {
        // Rising zero crossings of channel 0 over the second half.
        const size_t frames = output.Frames(), from = frames / 2;
        const size_t step = size_t(output.channels);
        size_t first = 0, last = 0, crossings = 0;
        for (size_t i = from + 1; i < frames; ++i) {
            if (output.Sample((i - 1) * step) < 0 && output.Sample(i * step) >= 0) {
                // The counter is still 0 at the first crossing only, so that position is kept
                // while the last one keeps moving.
                if (!crossings++)
                    first = i;
                last = i;
            }
        }
        // N crossings enclose N - 1 periods: 101 crossings over 4800 frames at 48000 Hz give 100 *
        // 48000 / 4800 = 1000 Hz. Fewer than two give 0 Hz, which fails the 1% tolerance below.
        const double hz =
            crossings > 1 ? double(crossings - 1) * output.rate / double(last - first) : 0.0;
        if (!(std::fabs(hz - options.expectPitchHz) <= 0.01 * options.expectPitchHz)) {
            std::fprintf(stderr, "hx70-render: channel 0 at %.1f Hz, expected %.1f Hz\n", hz,
                         options.expectPitchHz);
            failed = 3;
        }
    }
    if (options.expectTailDb <= 0) {
        // The tail is the last tailSeconds of the output, or all of it when that is shorter: 0.1 s
        // at 48000 Hz is 4800 frames. Its samples are pooled over all channels into one RMS value,
        // and an empty tail counts as minus infinity.
        const size_t tail =
            std::min(output.Frames(), size_t(options.filter.tailSeconds * output.rate));
        const size_t from = (output.Frames() - tail) * size_t(output.channels);
        const size_t n = tail * size_t(output.channels);
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = output.Sample(from + i);
            sum += v * v;
        }
        const double db = n ? Db(std::sqrt(sum / double(n))) : -INFINITY;
        if (!(db >= options.expectTailDb)) {
            std::fprintf(stderr, "hx70-render: tail at %.1f dBFS, expected at least %.1f dBFS\n",
                         db, options.expectTailDb);
            failed = 3;
        }
    }
    if (!options.expectLoudest.empty()) {
        const std::vector<double> energy = ChannelEnergy(output);
        double total = 0, loud = 0;
        for (double e : energy)
            total += e;
        // A channel number beyond the output's count adds nothing rather than reading past the
        // end.
        for (int c : options.expectLoudest)
            loud += c < output.channels ? energy[size_t(c)] : 0.0;
        // Energies of 4 and 1 with the first channel asked for give 4 of 5, just the 80% needed. A
        // silent output fails because its total is zero.
        if (!(total > 0 && loud >= 0.8 * total)) {
            std::fprintf(stderr, "hx70-render: the channels asked for carry %.1f%% of the energy\n",
                         total > 0 ? 100 * loud / total : 0.0);
            failed = 3;
        }
    }
    return failed;
}

// Gathers the inputs, renders, finishes the output file, reports and then checks. Returns 0 on
// success, 1 when a step fails, and 3 when a check on the output does not hold.
int Run(const RenderOptions& options) {
    std::vector<AudioBuffer> inputs;
    std::string error;
    if (options.demo) {
        inputs.push_back(options.toneHz > 0 ? MakeToneSignal(options.demoSeconds, options.toneHz,
                                                             options.toneImage)
                                            : MakeDemoSignal(options.demoSeconds));
    }
    if (options.announcements) {
        inputs.emplace_back();
        if (!MakeAnnouncementScene(options.announcementFolder, &inputs.back(), &error)) {
            std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<std::string> notes;
    // A filter data file named on the command line is read too, so it joins the names the output
    // is compared with. The comparison comes before anything is opened for writing.
    std::vector<std::string> read = options.inputs;
    if (options.filter.filterDataGiven)
        read.push_back(options.filter.filterData);
    if (!CheckOutputIsNoInput(options.output, read, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }
    // A quiet render through the filter reads each input as it plays when it can (one stream
    // of it, 16 to 32-bit integers, or 16-bit for the global reverb): it never holds the whole
    // file.
    const bool streamInputs = options.quiet && !options.formatChainOnly && options.streams == 1;
    // Readers run parallel to the inputs: generated signals get a null entry here, and each file
    // below adds one entry to both vectors.
    std::vector<std::unique_ptr<CWavStream>> readers(inputs.size());
    for (const std::string& name : options.inputs) {
        inputs.emplace_back();
        readers.emplace_back();
        WavReadNotes n;
        std::unique_ptr<CWavStream> reader;
        if (streamInputs) {
            reader = std::make_unique<CWavStream>();
            if (!reader->Open(name, &error)) {
                // A failed Open with no error text means only that this file cannot be streamed,
                // so it is read whole below; with a text the run ends.
                if (!error.empty()) {
                    std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
                    return 1;
                }
                reader.reset();
            } else if (options.filter.reverb >= 0 && reader->Sample() != SampleKind::S16) {
                reader.reset();
            }
        }
        if (reader) {
            // A streamed input gets its format but no samples, so its length must later be asked
            // of the reader.
            AudioBuffer& in = inputs.back();
            in.rate = reader->Rate();
            in.channels = reader->Channels();
            in.sample = reader->Sample();
            readers.back() = std::move(reader);
        } else if (!ReadWav(name, &inputs.back(), &error, &n)) {
            std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
            return 1;
        }
        const AudioBuffer& in = inputs.back();
        // The rate limits belong to the filter path alone; the channel limit below holds for both
        // paths.
        if (!options.formatChainOnly && (in.rate < 8000 || in.rate > 192000)) {
            std::fprintf(stderr,
                         "hx70-render: %s is at %lu Hz; the effects filter plays streams at "
                         "8000 to 192000 Hz\n",
                         name.c_str(), in.rate);
            return 1;
        }
        if (in.channels > 8) {
            std::fprintf(stderr, "hx70-render: %s has %d channels; streams have 1 to 8\n",
                         name.c_str(), in.channels);
            return 1;
        }
        if (n.nonFinite) {
            notes.push_back(name + ": " + std::to_string(n.nonFinite) +
                            " samples not finite, played as silence");
        }
        if (n.beyondFullScale) {
            notes.push_back(name + ": " + std::to_string(n.beyondFullScale) +
                            " samples beyond full scale, clipped");
        }
        if (n.reordered) {
            notes.push_back(name + ": channels put into WAV order by the file's channel mask");
        }
    }
    // The simulated computer's clock: a fixed start by default, so that runs repeat.
    if (!options.realClock) {
        HxClockSetManual(true);
        HxClockSetSystemTime(132223104000000000LL);  // 2020-01-01 00:00 UTC
    }
    // The format chain renders only this first input, while the filter takes them all.
    const AudioBuffer& input = inputs[0];
    double longest = 0;
    std::vector<CWavStream*> readerOf(inputs.size(), nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const AudioBuffer& in = inputs[i];
        readerOf[i] = readers[i].get();
        const size_t frames = readers[i] ? readers[i]->Frames() : in.Frames();
        longest = std::max(longest, in.rate ? double(frames) / in.rate : 0.0);
    }
    // The output goes to its file as it is played unless its samples are looked at.
    CWavWriter writer;
    // The format chain returns its output whole, so only the filter path can stream. As any run
    // that is not quiet needs the samples for its report, streaming happens in quiet runs only.
    const bool streamOutput = !options.formatChainOnly && !OutputSamplesNeeded(options);
    // The last copy starts this much later: 2 s of input as three streams 0.5 s apart last 3 s.
    // The sum feeds the real-time factor in the report.
    longest += (options.streams - 1) * options.streamOffset;
    // Carriage returns belong on a terminal, not in a log.
    const bool showProgress = !options.quiet && !options.formatChainOnly &&
                              (options.progress == 1 || (options.progress < 0 && isatty(2)));
    CProgress progress(showProgress);

    Rendered r;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = options.formatChainOnly
                        ? RenderFormatChainOnly(options, input, &r, &error)
                        : RenderFilter(options, inputs, readerOf, streamOutput ? &writer : nullptr,
                                       &progress, &r, &error);
    // Clears the percentage before any error is printed, so the message does not land on the same
    // line.
    progress.End();
    if (!ok) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A streamed file is already written and only needs closing, which can itself fail; otherwise
    // the whole buffer is written now.
    if (!(streamOutput ? writer.Close(&error) : WriteWav(options.output, r.audio, &error))) {
        std::fprintf(stderr, "hx70-render: %s\n", error.c_str());
        return 1;
    }

    if (!options.quiet) {
        // Frames and peaks can be taken from the buffers here because inputs are streamed only in
        // quiet runs.
        for (size_t i = 0; i < inputs.size(); ++i) {
            const AudioBuffer& in = inputs[i];
            const double seconds = in.rate ? double(in.Frames()) / in.rate : 0;
            const char* name = options.demo ? (options.toneHz > 0 ? "test tone" : "demo signal")
                               : options.announcements ? "announcements"
                                                       : options.inputs[i].c_str();
            std::printf("input:  %s (%s), %zu frames, %.2f s, peak %.1f dBFS\n", name,
                        Describe(in).c_str(), in.Frames(), seconds, Db(in.Peak()));
        }
        if (options.streams > 1) {
            std::printf("        each as %d streams, %.3f s apart\n", options.streams,
                        options.streamOffset);
        }
        for (const std::string& note : notes) {
            std::printf("        %s\n", note.c_str());
        }
        const double length = longest;
        std::printf("path:   %s\n", r.what.c_str());
        // The factor is audio length over render time: 10 s done in 0.5 s is 20x. The time covers
        // the render call, not reading the inputs or writing a whole buffer.
        std::printf("        %zu frames in, %zu frames out, %zu %s, %.1f ms (%.0fx real time)\n",
                    r.framesIn, r.framesOut, r.calls, r.callName, seconds * 1000,
                    seconds > 0 ? length / seconds : 0.0);
        std::printf("output: %s (%s), peak %.1f dBFS, RMS %.1f dBFS\n", options.output.c_str(),
                    Describe(r.audio).c_str(), Db(r.audio.Peak()), Db(r.audio.Rms()));
        if (r.audio.channels > 2) {
            std::printf("        RMS by channel (dBFS):");
            const std::vector<double> energy = ChannelEnergy(r.audio);
            const double frames = double(r.audio.Frames());
            // Energy over frames is the mean square, and its root the channel's RMS; an output
            // without frames shows minus infinity instead of dividing by zero.
            for (double e : energy)
                std::printf(" %.1f", frames > 0 ? Db(std::sqrt(e / frames)) : -INFINITY);
            std::printf("\n");
        }
        std::printf("        peak by channel (dBFS):");
        for (double p : ChannelPeaks(r.audio))
            std::printf(" %.1f", Db(p));
        std::printf("\n");
    }
    // Checks come after the file is finished, so a failed one still leaves the output to look at.
    // A streamed output has no samples in memory, hence the writer's own count.
    const int checks =
        CheckOutput(options, r.audio, streamOutput ? writer.Frames() : r.audio.Frames());
    return checks;
}

}  // namespace

int main(int argc, char** argv) {
    // Called before the arguments are parsed, and so before any output is opened.
    RemoveTemporariesOnSignals();
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "hx70-render: %s\n\n", error.c_str());
        PrintRenderUsage(stderr);
        return 2;
    }
    // Help that was asked for goes to stdout with result 0, unlike the usage text after bad
    // arguments, which goes to stderr with 2.
    if (options.help) {
        PrintRenderUsage(stdout);
        return 0;
    }
    // Exceptions such as a failed allocation for a very large buffer end as a message and result 1
    // instead of terminating the program.
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hx70-render: %s\n", e.what());
        return 1;
    }
}
