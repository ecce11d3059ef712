// hx70-mac-render: plays a WAV file through the Mac engine's sample path as the plug-in's engine
// clients set it up: the file's format described as a WaveFormatExtensible, converted to float
// by a CWaveToFloat, optionally resampled by the signal primitives, and converted back by a
// CFloatToWave to the sample format asked for; writes a WAV file and says what it did.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <mac/SystemLog.h>

#include "mac/common/Log.h"
#include "mac/common/WaveFloatConverter.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "tools/audiofile/AudioBuffer.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/Temporaries.h"
#include "tools/audiofile/WavFile.h"
#include "tools/hx70-mac-render/BlockChain.h"

using namespace HalvionQRT2;

namespace {

// One row ties the name given to --format to two separate uses: kind is what the WAV writer
// stores, while bits, containerBytes and isFloat describe the target to the CFloatToWave. The two
// views can differ: s24in32 is stored as S32 but described as 24 bits in 4 bytes.
struct OutputFormat {
    const char* name;
    SampleKind kind;  // how the file stores it
    // DescribeFormat puts this number in both wBitsPerSample and wValidBitsPerSample.
    uint16_t bits;
    // Sets the block alignment in the format description and the size of the output buffer, so it
    // must agree with what kind stores: 1000 samples of s24 need 3000 bytes, of s24in32 4000.
    uint16_t containerBytes;
    bool isFloat;
};

// Options::format keeps a pointer into this table, so the table has to outlive the options; as a
// namespace-scope constant it does.
const OutputFormat kFormats[] = {
    {"u8", SampleKind::U8, 8, 1, false},    {"s16", SampleKind::S16, 16, 2, false},
    {"s24", SampleKind::S24, 24, 3, false}, {"s24in32", SampleKind::S32, 24, 4, false},
    {"s32", SampleKind::S32, 32, 4, false}, {"f32", SampleKind::F32, 32, 4, true},
};

// Filled by ParseArgs from left to right and then read by main. Most optional settings carry "not
// given" in the value itself: 0 for rates and the tone, a negative for counts and times, and a
// level above 0 dB for the level checks. A new option needs such an unused value too, or main
// cannot tell that it was left out.
struct Options {
    std::string input;
    std::string output;
    const OutputFormat* format = nullptr;  // null: the input's
    // 0 leaves the rate alone, and so does a rate equal to the input's.
    unsigned long resampleRate = 0;
    // 0 means that a file is played. ParseArgs insists on exactly one of the two sources, and main
    // picks the source by this field.
    double toneHz = 0;
    double seconds = 1;
    unsigned long toneRate = 48000;
    int toneChannels = 2;
    // Gives an amplitude of one half: 10^(-6.0206 / 20) = 0.5.
    double toneDb = -6.0206;
    double noiseDb = 1.0;      // above 0: no noise
    double toneFrom = 0;       // the tone starts after this many seconds
    double untilSeconds = -1;  // the level checks end here (below 0: at the end)
    // Compared with the whole output, flushed tail included; a negative number leaves the check
    // out.
    long expectFrames = -1;
    double expectPeakDb = 1.0;  // above 0: no check
    double expectRmsDb = 1.0;
    double settleSeconds = 0;
    double expectMaxRmsDb = 1.0;
    double toleranceDb = 0.5;
    bool quiet = false;
    std::string chain;  // the items as given, for messages
    std::vector<MacRender::ChainStage> stages;
    // The parser writes the host buffer size, the remaps and the new block size straight into
    // this. The block size, the dump flag and the frame of the block change are added by main just
    // before the chain runs.
    MacRender::ChainRun run;
    // Kept in seconds because the rate is known only once the input has been read and resampled;
    // main then turns it into a frame, so 0.5 s at 48000 Hz becomes frame 24000. Below 0 there is
    // no change.
    double changeAtSeconds = -1;
    bool dump = false;
    size_t blockFrames = 512;
    long expectDelay = -1;
    // An upper limit on the error energy relative to the energy of the expected signal: -100 dB
    // allows a ratio of 1e-10.
    double expectResidualDb = -100;
    long expectLoudest = -1;
    bool expectTail = false;
    bool expectBalanced = false;
    // Only the path is taken while parsing. The samples are read in main, which copies them into
    // the FIR stages.
    std::string firFile;
    double tailSeconds = -1;  // below 0: the default
};

// The stream is a parameter because --help is an answer and goes to standard output, while the
// same text after a bad command line goes to standard error.
void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: hx70-mac-render IN.wav --out OUT.wav [options]\n"
        "       hx70-mac-render --tone HZ --out OUT.wav [options]\n"
        "Plays a WAV file through the Mac engine's sample path: its format as a\n"
        "WaveFormatExtensible (the file's channel mask, or the default mask for its channel\n"
        "count), to float with a CWaveToFloat, optionally resampled, and back with a\n"
        "CFloatToWave.\n"
        "  --out FILE          the WAV file to write\n"
        "  --format F          output samples: u8, s16, s24 (packed), s24in32 (24 bits in\n"
        "                      4-byte containers, converted as 32-bit integers and written as\n"
        "                      a 32-bit file), s32, f32 (default: the input's)\n"
        "  --resample RATE     resample to RATE Hz with the signal primitives' polynomial\n"
        "                      resampler. It scales its output by input rate / output rate,\n"
        "                      which keeps an impulse response's gain; for audio this tool\n"
        "                      multiplies that scale back out, so levels are kept\n"
        "  --tone HZ           play a sine of HZ instead of a file, at --level dBFS (-6.02)\n"
        "                      for --seconds (1), --rate (48000) and --channels (2)\n"
        "  --expect-frames N   fail unless the output has N frames\n"
        "  --expect-peak DB    fail unless the output's peak is DB dBFS (within --tolerance)\n"
        "  --expect-rms DB     fail unless the output's RMS level is DB dBFS\n"
        "  --tolerance DB      of the level checks (0.5)\n"
        "  --settle SECONDS    the level checks leave out the output's first SECONDS\n"
        "  --expect-max-rms DB fail unless the output's RMS level is at most DB dBFS\n"
        "  --chain STAGES      run the channels through signal blocks, one unit each, after\n"
        "                      any resampling: fft:W and ifft:W (real spectra, windowing 0\n"
        "                      zero-padded, 1 overlapping, 2 sine-windowed), gain:G,\n"
        "                      delay:D (3ms, 0.5s or frames), mix:M (all channels to one,\n"
        "                      normalisation 0, 1 or 2), dispatch:N (one channel to N),\n"
        "                      separated by commas\n"
        "  --gain G            a PassThrough stage whose unit has gain G\n"
        "  --mix MODE          a Mix stage (normalisation 0, 1 or 2)\n"
        "  --dispatch N        a Dispatch stage (the first channel to N)\n"
        "  --delay MS          a Delay stage of MS milliseconds\n"
        "  --matrix r:c:g,...  a GainMatrix stage: output r gets input c times g\n"
        "  --fft W[c]          a forward/reverse FFT pair (windowing W, c: complex spectra)\n"
        "                      Every item is one stage of one engine, in the order given;\n"
        "                      the output is one engine block late.\n"
        "  --eq MIN:MAX:G0,G1,...  an Equalizer stage: octave bands from MIN Hz below MAX Hz,\n"
        "                      band gains in dB\n"
        "  --compressor REF:THR:RATIO:ATT:REL  a Compressor stage (levels in dB, times in s,\n"
        "                      RATIO N for N:1, so 4 compresses and 0.5 expands; its level\n"
        "                      is the mean power over the channels)\n"
        "  --gate THR:ATT:REL:ATTN  its noise gate (threshold 0: off)\n"
        "  --limiter LEVEL     its limiter's linear peak (0: off); these three set the\n"
        "                      compressor stage just before them, or add one\n"
        "  --mbc F1,F2,...:RATIO[,...]  an MBCompressor stage: bands split at F1, F2... Hz,\n"
        "                      one ratio (N for N:1) for every band or one per band\n"
        "  --vbb FA:FB         a VirtualBassBoost stage\n"
        "  --vbbc NORM:FLOOR   a VBBCompressor stage (dB); --compressor, --gate and --limiter\n"
        "                      right after it set its compressor\n"
        "  --beam DIST         a BeamForming stage: two microphones DIST metres apart to one\n"
        "                      channel\n"
        "  --vu SECONDS        a VUMeter stage printing each channel's peak and mean level\n"
        "                      every SECONDS\n"
        "  --detect SECONDS    a ChannelDetector stage printing every layout it reports;\n"
        "                      SECONDS of silence end a channel group's activity\n"
        "  --block B           frames per engine block, a power of two (512)\n"
        "  --host-frames N     host buffers of N frames, or 'random' sizes (the block size)\n"
        "  --change-block-at T:B  set the block size to B after T seconds\n"
        "  --dump              print the engine's state tree\n"
        "  --expect-delay N    fail unless the chain's output is its input N frames later,\n"
        "                      with a residual below --expect-residual DB (-100) of the input\n"
        "  --fir IR.wav        convolve each channel with the file's response (channel c with\n"
        "                      its channel c, the last one beyond): forward FFT, FIR with the\n"
        "                      response as a data set of its own rate, reverse FFT\n"
        "  --biquad T:F:Q:G[,...]  a BiQuad cascade in parameter mode: type (0 none, 1 low\n"
        "                      pass, 2 high pass, 3/4 band pass, 5 notch, 6 all pass, 7 peaking,\n"
        "                      8 low shelf, 9 high shelf), frequency Hz, Q, gain dB\n"
        "  --3d [BASE.bin]     7.1, 5.1 or stereo to headphone stereo through the dynamic 3D\n"
        "                      FIR block, with the head base (default: the generated one);\n"
        "                      each input channel at its speaker's angle\n"
        "  --place CH:AZ[:EL]  input channel CH at azimuth AZ (degrees, counter-clockwise, to\n"
        "                      the left) and elevation EL\n"
        "  --move CH:AZ:T      turn input channel CH to azimuth AZ at T seconds\n"
        "  --expect-loudest C  fail unless output channel C has the highest RMS level\n"
        "  --expect-balanced   fail unless every output channel's RMS level is that of\n"
        "                      channel 0 within 0.01 dB\n"
        "  --expect-tail       fail unless the output carries energy well after the input\n"
        "                      has ended (a convolution's tail)\n"
        "  --noise DB          add white noise of DB dBFS RMS to the --tone (seeded)\n"
        "  --tone-from S       the --tone starts after S seconds (the noise plays throughout)\n"
        "  --until S           the level checks leave out the output after S seconds\n"
        "  --peq F:G,...[:flat]  a ParametricEQ between a zero-padded FFT pair: points in Hz\n"
        "                      and dB, flat slopes at the points with 'flat'; prints the curve\n"
        "  --clarity LO:HI:VOICE:HIGH  a Clarity stage (sine-windowed FFT pair)\n"
        "  --click [FADE_MS]   a ClickSuppressor stage (its fade time; 5 ms by default)\n"
        "  --remap-at T:MASK   from T seconds on, the input's channels are the system\n"
        "                      channels of MASK (hex or decimal; as many as before)\n"
        "  --upmix3 [centre-first]  an UpMix3From2 stage: stereo to left, right, centre\n"
        "  --upmix8 COEF:AMB:CTR:SUB  an UpMix8FromAny stage: stereo, 5.1 or 7.1 to 7.1\n"
        "  --nr [LEVEL:FLOOR:OVER]  an AmbientNR unit per channel, printing each noise-level\n"
        "                      notification\n"
        "  --monitor           a VuvazOdizor stage printing its bars at each notification\n"
        "  --monitor2          a VuvazOdizor2 stage printing its radar bars and cursor\n"
        "  --tail S            play S seconds of silence after the input, so that the\n"
        "                      chain's latency comes out (default: 0.1 s or two engine blocks,\n"
        "                      whichever is longer, when there is a chain; 0 keeps the\n"
        "                      input's length). The level checks cover the input's length\n"
        "  --quiet             say nothing unless something fails\n"
        "\n"
        "       hx70-mac-render --plugin IN.wav --out OUT.wav [plug-in options]\n"
        "Renders the file through the plug-in's chains as its IOProc wrapper runs them: the\n"
        "stream render client into a mix buffer, the global render client into the device's\n"
        "stereo output (a stereo file is the front pair of a 7.1 client buffer; 1, 2, 3, 6 or 8\n"
        "channels), written as 32-bit float.\n"
        "  --hsx FILE          the settings (a .hsx profile) of both clients\n"
        "  --set ID=VALUE      then setting ID (0 to 367) to VALUE (a whole number, 0/1 for a\n"
        "                      switch, or a real number); repeat for more\n"
        "  --switch S:ID=VALUE S seconds into the input, while it plays, setting ID to VALUE\n"
        "                      (the clients take it at their next settings pass); repeat for\n"
        "                      more\n"
        "  --device VID:PID    the headset model, vendor and product ids in hexadecimal (e.g.\n"
        "                      2f70:070a), whose tuning the device list gives\n"
        "  --device-list FILE  that device list instead of the plug-in bundle's\n"
        "  --capture           the capture chain over a microphone recording instead\n"
        "  --block N           frames per IOProc call, 1 to 16384 (512)\n"
        "  --tail S            S seconds of silence after the input flush the chains' latency\n"
        "                      (default 0.1 s or two blocks, whichever is longer; 0 keeps the\n"
        "                      input's length)\n"
        "Messages of the Mac libraries (their system log) go to standard error.\n");
}

// The whole text has to be one finite number. Empty text fails because strtod does not move end,
// "3ms" fails because characters are left over, and "inf", "nan" or an overflowing "1e999" fail
// the isfinite test. *value is overwritten even when the result is false, so callers must not rely
// on its old content then.
bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(*value);
}

// Walks the arguments once, and each branch that takes a value moves i past it. Stages are
// appended in the order of the options, which is the order they run in, so options that refine a
// stage have to come after it. The first problem ends the parse with a message in *error, leaving
// *o half filled; the checks that need the complete command line come after the loop.
bool ParseArgs(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reads the argument after the current option and steps over it only if it is a number. A
        // leading minus is no obstacle, so "--level -12" works. It captures i by reference, so the
        // loop goes on behind the value.
        auto value = [&](double* out) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], out)) {
                *error = arg + " needs a number";
                return false;
            }
            ++i;
            return true;
        };
        double v = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            std::exit(0);
        } else if (arg == "--out") {
            if (i + 1 >= argc) {
                *error = "--out needs a file";
                return false;
            }
            o->output = argv[++i];
        } else if (arg == "--format") {
            if (i + 1 >= argc) {
                *error = "--format needs a sample format";
                return false;
            }
            const std::string name = argv[++i];
            // Cleared first so that an unknown name is noticed even when an earlier --format had
            // already set a valid one.
            o->format = nullptr;
            for (const OutputFormat& f : kFormats) {
                if (name == f.name) {
                    o->format = &f;
                }
            }
            if (o->format == nullptr) {
                *error = "unknown sample format '" + name + "' (u8, s16, s24, s24in32, s32, f32)";
                return false;
            }
        } else if (arg == "--resample") {
            if (!value(&v)) {
                return false;
            }
            // Only whole rates pass, so the cast below loses nothing: 44100 is taken, 44100.5 is
            // refused.
            if (v < 1000 || v > 768000 || v != std::floor(v)) {
                *error = "--resample takes a rate of 1000 to 768000 Hz";
                return false;
            }
            o->resampleRate = (unsigned long)v;
        } else if (arg == "--tone") {
            if (!value(&o->toneHz)) {
                return false;
            }
            // 0 has to be refused here because it stands for "no tone" in the rest of the program.
            if (o->toneHz <= 0) {
                *error = "--tone takes a frequency above 0 Hz";
                return false;
            }
        } else if (arg == "--seconds") {
            if (!value(&o->seconds)) {
                return false;
            }
            if (o->seconds <= 0 || o->seconds > 600) {
                *error = "--seconds takes 0 to 600 seconds";
                return false;
            }
        } else if (arg == "--rate") {
            if (!value(&v)) {
                return false;
            }
            if (v < 1000 || v > 768000 || v != std::floor(v)) {
                *error = "--rate takes 1000 to 768000 Hz";
                return false;
            }
            o->toneRate = (unsigned long)v;
        } else if (arg == "--channels") {
            if (!value(&v)) {
                return false;
            }
            if (v < 1 || v > 8 || v != std::floor(v)) {
                *error = "--channels takes 1 to 8";
                return false;
            }
            o->toneChannels = int(v);
        } else if (arg == "--level") {
            if (!value(&o->toneDb)) {
                return false;
            }
        } else if (arg == "--expect-frames") {
            if (!value(&v)) {
                return false;
            }
            // The fraction is cut off, and a negative count leaves the check disabled.
            o->expectFrames = long(v);
        } else if (arg == "--expect-peak") {
            // A level above 0 is accepted but turns the check off, since main compares only
            // expectations of at most 0 dB.
            if (!value(&o->expectPeakDb)) {
                return false;
            }
        } else if (arg == "--expect-rms") {
            if (!value(&o->expectRmsDb)) {
                return false;
            }
        } else if (arg == "--expect-max-rms") {
            if (!value(&o->expectMaxRmsDb)) {
                return false;
            }
        } else if (arg == "--settle") {
            if (!value(&o->settleSeconds)) {
                return false;
            }
            if (o->settleSeconds < 0) {
                *error = "--settle takes seconds";
                return false;
            }
        } else if (arg == "--tolerance") {
            if (!value(&o->toleranceDb)) {
                return false;
            }
        } else if (arg == "--chain" || arg == "--gain" || arg == "--mix" || arg == "--dispatch" ||
                   arg == "--delay" || arg == "--matrix" || arg == "--fft") {
            if (i + 1 >= argc) {
                *error = arg + " needs its value";
                return false;
            }
            // Hides the lambda of the same name inside this branch: from here on value is the
            // option's text, not a number reader.
            const std::string value = argv[++i];
            bool ok = true;
            if (arg == "--chain") {
                ok = MacRender::ParseChain(value, &o->stages, error);
            } else if (arg == "--matrix") {
                // ParseMatrix fills a single stage, unlike the other parsers here, which are
                // handed the whole list. The push therefore happens here, and only after a
                // successful parse.
                MacRender::ChainStage stage;
                ok = MacRender::ParseMatrix(value, &stage, error);
                if (ok)
                    o->stages.push_back(stage);
            } else if (arg == "--fft") {
                ok = MacRender::ParseFFTPair(value, &o->stages, error);
            } else if (arg == "--delay") {
                // Written as a chain item so that one parser handles all delays: "--delay 3"
                // becomes "delay:3ms". The unit must be added because a bare number in a chain
                // item counts frames.
                ok = MacRender::ParseChain("delay:" + value + "ms", &o->stages, error);
            } else {
                // The option's name without its dashes is also the name of the chain item, so
                // "--gain 0.5" is parsed as "gain:0.5". An option added to this branch has to keep
                // that match or get a case of its own.
                ok = MacRender::ParseChain(arg.substr(2) + ":" + value, &o->stages, error);
            }
            if (!ok)
                return false;
            if (!o->chain.empty())
                o->chain += ",";
            // A --chain value is a list of items already and is kept as it is, while the other
            // options are turned into the same notation: "--fft 1c" is recorded as "fft:1c". This
            // text is for messages only; the stages are what runs.
            o->chain += arg == "--chain" ? value : arg.substr(2) + ":" + value;
        } else if (MacRender::IsSpectralOption(arg)) {
            bool optional = false;
            std::string value;
            if (MacRender::SpectralOptionTakesValue(arg, &optional)) {
                // The next argument counts as a value only if it does not start with a dash, so an
                // option with an optional value may be followed directly by another option. The
                // input file must not stand right after such an option when its value is left out,
                // since it would be taken for the value.
                const bool present = i + 1 < argc && argv[i + 1][0] != '-';
                if (!present && !optional) {
                    *error = arg + " needs its value";
                    return false;
                }
                if (present)
                    value = argv[++i];
            }
            if (!MacRender::ParseSpectralOption(arg, value, &o->stages, error))
                return false;
            if (!o->chain.empty())
                o->chain += ",";
            // Only the option's name is recorded here, not its value.
            o->chain += arg.substr(2);
        } else if (arg == "--remap-at") {
            if (i + 1 >= argc) {
                *error = "--remap-at needs T:MASK";
                return false;
            }
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            double t = 0;
            // Stays null when there is no colon, as strtoull is not called then. The condition
            // below tests for that before it looks at the character end points to.
            char* end = nullptr;
            // Base 0 lets strtoull pick the notation from the prefix, so "2:0x3F" and "2:63" both
            // give mask 63 from 2 s on. A mask of 0 names no channel and is refused below, which
            // also covers text that is not a number.
            const unsigned long long m =
                colon == std::string::npos ? 0 : std::strtoull(value.c_str() + colon + 1, &end, 0);
            if (colon == std::string::npos || !ParseNumber(value.substr(0, colon).c_str(), &t) ||
                t < 0 || m == 0 || end == nullptr || *end != 0) {
                *error = "--remap-at takes seconds:mask";
                return false;
            }
            o->run.remaps.push_back({t, uint64_t(m)});
        } else if (arg == "--noise" || arg == "--tone-from" || arg == "--until") {
            double v = 0;
            if (!value(&v))
                return false;
            // The noise level is tested first because it is normally negative; the sign test in
            // the next branch is meant for the two times only.
            if (arg == "--noise") {
                o->noiseDb = v;
            } else if (v < 0) {
                *error = arg + " takes seconds";
                return false;
            } else if (arg == "--tone-from") {
                o->toneFrom = v;
            } else {
                o->untilSeconds = v;
            }
        } else if (MacRender::IsDynamicsOption(arg)) {
            if (i + 1 >= argc) {
                *error = arg + " needs its value";
                return false;
            }
            const std::string value = argv[++i];
            // The parser gets the whole stage list and not a new stage, because some of these
            // options adjust the stage before them instead of adding one.
            if (!MacRender::ParseDynamicsOption(arg, value, &o->stages, error))
                return false;
            if (!o->chain.empty())
                o->chain += ",";
            o->chain += arg.substr(2) + ":" + value;
        } else if (arg == "--fir" || arg == "--biquad") {
            if (i + 1 >= argc) {
                *error = arg + " needs its value";
                return false;
            }
            const std::string value = argv[++i];
            if (arg == "--fir") {
                o->firFile = value;
                // A convolution takes three stages: into the spectrum, the filter, and back. The
                // filter has no response yet; main fills it by looking for the kind eSBP_FIR, so
                // that kind must not be changed between here and there.
                MacRender::ChainStage fft, fir, ifft;
                fft.kind = ESignalBlockProcessor(6);
                fft.name = "fir_fft";
                fir.kind = eSBP_FIR;
                fir.name = "fir";
                ifft.kind = ESignalBlockProcessor(7);
                ifft.name = "fir_ifft";
                fft.text = fir.text = ifft.text = "fir:" + value;
                o->stages.push_back(fft);
                o->stages.push_back(fir);
                o->stages.push_back(ifft);
            } else {
                MacRender::ChainStage bq;
                bq.kind = eSBP_BiQuad;
                bq.name = "biquad";
                bq.text = "biquad:" + value;
                // Each comma-separated item becomes one filter section, in order. In
                // "7:1000:1:6,1:200:0.7:0" the first comma is at 10, so the second item starts at
                // 11 and runs to the end at 22; at then becomes 23 and the loop stops. Because the
                // condition is <=, a trailing comma leads to an empty item, which is refused and
                // not silently dropped.
                size_t at = 0;
                while (at <= value.size()) {
                    size_t end = value.find(',', at);
                    if (end == std::string::npos)
                        end = value.size();
                    const std::string item = value.substr(at, end - at);
                    double v[4];
                    size_t from = 0;
                    for (int k = 0; k < 4; ++k) {
                        size_t colon = item.find(':', from);
                        if (colon == std::string::npos)
                            colon = item.size();
                        if (!ParseNumber(item.substr(from, colon - from).c_str(), &v[k])) {
                            *error = "--biquad takes TYPE:F:Q:GAIN items, e.g. 7:1000:1:6";
                            return false;
                        }
                        from = colon + 1;
                    }
                    SignalPrimitives::BiQuadParameters p{uint32_t(v[0]), float(v[1]), float(v[2]),
                                                         float(v[3]), 1};
                    // The settings are passed on as raw bytes: the sections' structures lie one
                    // behind the other in userSettings, so their number is the size divided by
                    // sizeof p. A change to BiQuadParameters changes this layout as well.
                    const auto* b = reinterpret_cast<const uint8_t*>(&p);
                    bq.userSettings.insert(bq.userSettings.end(), b, b + sizeof p);
                    at = end + 1;
                }
                o->stages.push_back(bq);
            }
        } else if (arg == "--3d") {
            MacRender::ChainStage fft, sp;
            fft.kind = ESignalBlockProcessor(6);
            fft.name = "spatial_fft";
            sp.kind = eSBP_Dynamic3DFIR;
            sp.name = "spatial";
            std::string base = HX_HEAD_BASE_72;
            // The base file is optional, so the next argument is taken only when it ends in ".bin"
            // and has something before it. In "--3d IN.wav" the WAV file is left to be read as the
            // input.
            if (i + 1 < argc && std::string(argv[i + 1]).size() > 4 &&
                std::string(argv[i + 1]).substr(std::string(argv[i + 1]).size() - 4) == ".bin") {
                base = argv[++i];
            }
            std::FILE* f = std::fopen(base.c_str(), "rb");
            if (f == nullptr) {
                *error = "cannot open " + base;
                return false;
            }
            uint8_t buffer[65536];
            size_t got = 0;
            // The image grows in pieces of 64 KiB, and no more is added once it holds 256 MiB,
            // which is 4096 full pieces. The size is tested before a piece is appended.
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 &&
                   sp.baseImage.size() < (size_t(256) << 20))
                sp.baseImage.insert(sp.baseImage.end(), buffer, buffer + got);
            std::fclose(f);
            fft.text = sp.text = "3d:" + base;
            o->stages.push_back(fft);
            o->stages.push_back(sp);
        } else if (arg == "--place" || arg == "--move") {
            if (i + 1 >= argc) {
                *error = arg + " needs its value";
                return false;
            }
            const std::string value = argv[++i];
            // The zeros serve as defaults: "--place 1:30" leaves the third value at 0, which is an
            // elevation of 0 degrees.
            double v[3] = {0, 0, 0};
            int count = 0;
            size_t from = 0;
            // Reads up to three fields and counts them, as the two options differ in how many they
            // need. For "1:30" the first field ends at 1 and the second at 4, from becomes 5, past
            // the end, and count is 2: enough for --place, too few for --move.
            while (count < 3 && from <= value.size()) {
                size_t colon = value.find(':', from);
                if (colon == std::string::npos)
                    colon = value.size();
                if (!ParseNumber(value.substr(from, colon - from).c_str(), &v[count])) {
                    *error = arg + " takes CH:AZ[:EL] or CH:AZ:T";
                    return false;
                }
                ++count;
                from = colon + 1;
            }
            // The search does not stop at the first match, so the option applies to the latest
            // --3d before it. The pointer goes into the stages vector and is valid only until the
            // next stage is added, hence it is used at once and not kept.
            MacRender::ChainStage* sp = nullptr;
            for (MacRender::ChainStage& st : o->stages)
                if (st.kind == eSBP_Dynamic3DFIR)
                    sp = &st;
            if (sp == nullptr || count < 2 || v[0] < 0 || v[0] > 63 ||
                (arg == "--move" && count < 3)) {
                *error = arg + " follows --3d and takes CH:AZ[:EL] (or CH:AZ:T)";
                return false;
            }
            constexpr double deg = std::numbers::pi / 180.0;
            // Any angle names a direction: 270 is -90, to the right.
            v[1] = std::remainder(v[1], 360.0);
            // The third field differs between the two: --place has an elevation, converted to
            // radians like the azimuth, and --move has a time, which stays in seconds.
            if (arg == "--place")
                sp->places.push_back({size_t(v[0]), float(v[1] * deg), float(v[2] * deg)});
            else
                sp->moves.push_back({size_t(v[0]), float(v[1] * deg), v[2]});
        } else if (arg == "--expect-loudest") {
            double v = 0;
            if (!value(&v))
                return false;
            o->expectLoudest = long(v);
        } else if (arg == "--expect-balanced") {
            o->expectBalanced = true;
        } else if (arg == "--expect-tail") {
            o->expectTail = true;
        } else if (arg == "--host-frames") {
            if (i + 1 >= argc) {
                *error = "--host-frames needs a count or 'random'";
                return false;
            }
            const std::string value = argv[++i];
            double n = 0;
            if (value == "random") {
                // -1 stands for random sizes; the numeric branch cannot produce it because it
                // starts at 1.
                o->run.hostFrames = -1;
            } else if (ParseNumber(value.c_str(), &n) && n >= 1 && n <= 1 << 20 &&
                       n == std::floor(n)) {
                o->run.hostFrames = long(n);
            } else {
                *error = "--host-frames takes 1 to 1048576 frames or 'random'";
                return false;
            }
        } else if (arg == "--change-block-at") {
            if (i + 1 >= argc) {
                *error = "--change-block-at needs T:B";
                return false;
            }
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            double t = 0, b = 0;
            // The order of the tests matters: without a colon the substrings would be meaningless,
            // and has_single_bit needs a whole number in range, so the conversion to size_t comes
            // last. "0.5:256" passes, "0.5:384" fails as 384 has two bits set.
            if (colon == std::string::npos || !ParseNumber(value.substr(0, colon).c_str(), &t) ||
                !ParseNumber(value.substr(colon + 1).c_str(), &b) || t < 0 || b < 4 || b > 65536 ||
                b != std::floor(b) || !std::has_single_bit(size_t(b))) {
                *error = "--change-block-at takes seconds:block, the block a power of two";
                return false;
            }
            // The two halves are stored apart: the new size is final, the time still needs the
            // sample rate.
            o->changeAtSeconds = t;
            o->run.changeBlockFrames = size_t(b);
        } else if (arg == "--dump") {
            o->dump = true;
        } else if (arg == "--block") {
            if (!value(&v)) {
                return false;
            }
            // The range and whole-number tests come first so that the conversion to an integer is
            // exact. 512 has a single bit set and passes; 768 has two and is refused.
            if (v < 8 || v > 65536 || v != std::floor(v) || !std::has_single_bit(size_t(v))) {
                *error = "--block takes a power of two from 8 to 65536";
                return false;
            }
            o->blockFrames = size_t(v);
        } else if (arg == "--expect-delay") {
            if (!value(&v)) {
                return false;
            }
            if (v < 0 || v != std::floor(v)) {
                *error = "--expect-delay takes a frame count";
                return false;
            }
            o->expectDelay = long(v);
        } else if (arg == "--expect-residual") {
            if (!value(&o->expectResidualDb)) {
                return false;
            }
        } else if (arg == "--tail") {
            if (!value(&o->tailSeconds))
                return false;
            // 0 is a real choice, no added silence, which is why the unset state is a negative
            // number.
            if (o->tailSeconds < 0 || o->tailSeconds > 60) {
                *error = "--tail takes 0 to 60 seconds";
                return false;
            }
        } else if (arg == "--quiet") {
            o->quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (o->input.empty()) {
            // The first argument that is neither an option nor an option's value is the input
            // file. It may stand before, between or after the options.
            o->input = arg;
        } else {
            *error = "one input file only";
            return false;
        }
    }
    if (o->output.empty()) {
        *error = "--out is needed";
        return false;
    }
    // True when both sides are missing or both are given: no file and no tone, or a file together
    // with a tone. Only one of each pair gets through.
    if (o->input.empty() == (o->toneHz == 0)) {
        *error = "give an input file or --tone";
        return false;
    }
    return true;
}

// For amplitudes; energies further down use 10 * log10 instead. Silence gives minus infinity and
// not an error, which makes it fail an expected level but pass a maximum.
double Db(double v) {
    return v > 0 ? 20 * std::log10(v) : -INFINITY;
}

// Makes the input that --tone asks for, as interleaved 32-bit floats. From there it takes the same
// path as a file, through format description and conversion. The tone is identical in all
// channels, the noise is drawn separately for each one.
AudioBuffer Tone(const Options& o) {
    AudioBuffer a;
    a.rate = o.toneRate;
    a.channels = o.toneChannels;
    a.sample = SampleKind::F32;
    const size_t frames = size_t(std::llround(o.seconds * double(o.toneRate)));
    a.data.resize(frames * size_t(a.channels) * 4);
    const double amplitude = std::pow(10.0, o.toneDb / 20);
    // The level is an RMS value, and the noise has a standard deviation of 1 before scaling, so
    // the factor is the RMS itself: -40 dB gives 0.01. 0 means no noise and also keeps the
    // generator from being used.
    const double noise = o.noiseDb <= 0 ? std::pow(10.0, o.noiseDb / 20) : 0.0;
    const size_t from = size_t(o.toneFrom * double(o.toneRate));
    // A fixed seed makes repeated runs give the same samples, so that expected levels can be
    // compared from run to run.
    std::mt19937 random(75);
    std::normal_distribution<double> gauss(0.0, 1.0);
    float* out = reinterpret_cast<float*>(a.data.data());
    for (size_t i = 0; i < frames; ++i) {
        // The phase counts from frame 0 and not from the start of the tone, so a delayed tone is
        // the same sine with its beginning muted and may set in at a value other than zero.
        const float v = i < from ? 0.0f
                                 : float(amplitude * std::sin(2 * std::numbers::pi * o.toneHz *
                                                              double(i) / double(o.toneRate)));
        for (int c = 0; c < a.channels; ++c) {
            const double n = noise > 0 ? noise * gauss(random) : 0.0;
            out[i * size_t(a.channels) + size_t(c)] = float(v + n);
        }
    }
    return a;
}

// The description of a buffer's format with the given channel mask.
WaveFormatExtensible DescribeFormat(unsigned long rate, int channels, uint16_t bits,
                                    uint16_t containerBytes, bool isFloat, uint32_t mask) {
    // Used for both ends of the path, the input's samples and the output's, so the two converters
    // get their layouts by the same rules.
    WaveFormatExtensible d{};
    d.wFormatTag = Common::kWaveFormatExtensible;
    d.nChannels = uint16_t(channels);
    d.nSamplesPerSec = uint32_t(rate);
    // The bytes of one frame, from the container and not from the valid bits: six channels of
    // packed 24-bit samples take 6 * 3 = 18. The byte rate below is derived from it, 48000 * 18 =
    // 864000, so this line and the sample rate have to come first.
    d.nBlockAlign = uint16_t(channels * containerBytes);
    d.nAvgBytesPerSec = d.nSamplesPerSec * d.nBlockAlign;
    d.wBitsPerSample = bits;
    // The size of the extension behind the basic wave format: 2 bytes of valid bits, 4 of channel
    // mask and 16 of sub-format.
    d.cbSize = 22;
    d.wValidBitsPerSample = bits;
    d.dwChannelMask = mask;
    d.SubFormat = isFloat ? Common::kSubFormatIeeeFloat : Common::kSubFormatPcm;
    return d;
}

// Translates the kind the reader found into the numbers a format description needs. For any other
// kind the result is false and bits and bytes are not set, so the caller has to stop there.
bool InputBits(SampleKind kind, uint16_t* bits, uint16_t* bytes, bool* isFloat) {
    *isFloat = false;
    switch (kind) {
        case SampleKind::U8:
            *bits = 8, *bytes = 1;
            return true;
        case SampleKind::S16:
            *bits = 16, *bytes = 2;
            return true;
        case SampleKind::S24:
            *bits = 24, *bytes = 3;
            return true;
        case SampleKind::S32:
            *bits = 32, *bytes = 4;
            return true;
        case SampleKind::F32:
            *bits = 32, *bytes = 4, *isFloat = true;
            return true;
        default:
            return false;
    }
}

// Each channel through the polynomial resampler, the rate scale multiplied back out.
bool ResampleChannels(const std::vector<float>& in, int channels, unsigned long inRate,
                      unsigned long outRate, std::vector<float>* out, std::string* error) {
    // The input is interleaved and its size counts the samples of all channels, so channels must
    // not be 0.
    const size_t framesIn = in.size() / size_t(channels);
    // Rounds to the nearest frame by adding half the divisor, in 64-bit arithmetic. 100 frames
    // from 48000 to 44100 Hz: (4410000 + 24000) / 48000 = 92, where the exact length is 91.875.
    const size_t framesOut = size_t((uint64_t(framesIn) * outRate + inRate / 2) / inRate);
    out->assign(framesOut * size_t(channels), 0.0f);
    // The resampler works on one contiguous channel, so each is copied out, converted and copied
    // back. The two buffers are reused from channel to channel.
    std::vector<float> source(framesIn), result(framesOut);
    // The inverse of the resampler's own scale. From 48000 to 44100 Hz it multiplies by about
    // 1.088, and this factor of 0.91875 brings the level back.
    const float unscale = float(double(outRate) / double(inRate));
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < framesIn; ++i) {
            source[i] = in[i * size_t(channels) + size_t(c)];
        }
        const SignalPrimitives::ResamplingData data{source.data(), framesIn,  inRate,
                                                    result.data(), framesOut, outRate};
        // The holder tests true when it carries an error. *out is then only partly filled and must
        // not be used.
        if (EErrorHolder e = SignalPrimitives::Resample(data)) {
            *error = "the resampler failed with code " + std::to_string(int(e.Code()));
            return false;
        }
        for (size_t i = 0; i < framesOut; ++i) {
            (*out)[i * size_t(channels) + size_t(c)] = result[i] * unscale;
        }
    }
    return true;
}

// Returns the exit status so that callers can write "return Fail(...)". 1 means that the run
// failed; a wrong command line ends with 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "hx70-mac-render: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Takes the complete command line, since the plug-in mode has options of its own that ParseArgs
// does not know.
int RunPlugin(int argc, char** argv);

int main(int argc, char** argv) {
    RemoveTemporariesOnSignals();
    // Looked for before anything else, so --help works next to --plugin and on a command line that
    // is otherwise wrong.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
    }
    // --plugin may stand anywhere. It has to be found before ParseArgs runs, which would refuse it
    // as an unknown option.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--plugin")
            return RunPlugin(argc, argv);
    }
    MacSystem::LogSetEcho(true);
    Options o;
    std::string error;
    if (!ParseArgs(argc, argv, &o, &error)) {
        std::fprintf(stderr, "hx70-mac-render: %s\n", error.c_str());
        Usage(stderr);
        return 2;
    }
    // Done before any work, and for the response file too, because writing the output would
    // otherwise replace a file this run reads.
    if (!CheckOutputIsNoInput(o.output, {o.input, o.firFile}, &error))
        return Fail(error);
    // Has to come before the converters and the resampler below, which depend on the signal
    // primitives.
    if (EErrorHolder e = HalvionQRT2::Initialize()) {
        return Fail("the signal primitives did not start (code " + std::to_string(int(e.Code())) +
                    ")");
    }

    // 1. The input.
    AudioBuffer in;
    // Filled only when a file is read; a tone leaves it as constructed.
    WavReadNotes notes;
    if (o.toneHz > 0) {
        in = Tone(o);
    } else if (!ReadWav(o.input, &in, &error, &notes)) {
        return Fail(error);
    }

    // 2. Its description: the file's mask when it names every channel, else the default one.
    uint32_t mask = notes.channelMask;
    // A mask is usable only if it has one bit per channel. 0x3F has six and fits a 5.1 file; 0x3
    // on six channels, or no mask at all, is replaced by the default for the channel count.
    if (std::popcount(mask) != in.channels) {
        Common::ESpeakerMask defaultMask = Common::ESpeakerMask(0);
        // A true result means failure here, as it does for SetWaveFormat below.
        if (Common::GetDefaultChannelMask((unsigned long)in.channels, defaultMask)) {
            return Fail("no channel mask for " + std::to_string(in.channels) + " channels");
        }
        mask = defaultMask;
    }
    uint16_t bits = 0, bytes = 0;
    bool isFloat = false;
    if (!InputBits(in.sample, &bits, &bytes, &isFloat)) {
        return Fail("unsupported input samples");
    }
    const WaveFormatExtensible inFormat =
        DescribeFormat(in.rate, in.channels, bits, bytes, isFloat, mask);

    // 3. To float.
    Common::CWaveToFloat toFloat;
    if (toFloat.SetWaveFormat(inFormat)) {
        return Fail("the input's format is refused");
    }
    // Counts samples over all channels, not frames, and this is also the unit Convert expects:
    // 48000 stereo frames are 96000.
    const size_t samples = in.Frames() * size_t(in.channels);
    std::vector<float> floats(samples);
    // Switched on before the first conversion and off again after the last one. A new early return
    // between the two needs the call with false as well.
    SignalPrimitives::Intel::CPUStateChange(true);
    toFloat.Convert(in.data.data(), samples, floats.data());

    // 4. Resampling.
    unsigned long rate = in.rate;
    // With equal rates the samples are passed on untouched and not filtered for nothing.
    if (o.resampleRate != 0 && o.resampleRate != in.rate) {
        std::vector<float> resampled;
        if (!ResampleChannels(floats, in.channels, in.rate, o.resampleRate, &resampled, &error)) {
            SignalPrimitives::Intel::CPUStateChange(false);
            return Fail(error);
        }
        floats.swap(resampled);
        // From here on rate is the rate of the chain, of the output file and of the times given in
        // seconds; in.rate is used only for the report.
        rate = o.resampleRate;
    }

    // The FIR response: every channel of the file, at the file's rate.
    if (!o.firFile.empty()) {
        AudioBuffer ir;
        WavReadNotes irNotes;
        if (!ReadWav(o.firFile, &ir, &error, &irNotes))
            return Fail(error);
        // An empty response would leave the filter stage with nothing to convolve with.
        if (ir.channels < 1 || ir.Frames() == 0)
            return Fail(o.firFile + " holds no response");
        for (MacRender::ChainStage& st : o.stages) {
            if (st.kind != eSBP_FIR)
                continue;
            // The response is not resampled here. It keeps the rate of its own file, which may
            // differ from that of the chain, and the stage is told about it.
            st.filterRate = ir.rate;
            // The file is interleaved while the stage wants one vector per channel. With two
            // channels, frame 3 of channel 1 comes from sample 3 * 2 + 1 = 7.
            st.responses.assign(size_t(ir.channels), std::vector<float>(ir.Frames()));
            for (size_t i = 0; i < ir.Frames(); ++i)
                for (int c = 0; c < ir.channels; ++c)
                    st.responses[size_t(c)][i] =
                        float(ir.Sample(i * size_t(ir.channels) + size_t(c)));
        }
    }

    // 5. The chain of signal blocks, with silence after the input that flushes its latency.
    int channels = in.channels;
    // Counts the failed checks and does not stop at the first, so one run reports them all. The
    // output file is still written and can be listened to when an expectation is missed.
    int failed = 0;
    // Taken after resampling but before the silence is added, as the level checks at the end cover
    // only this stretch.
    const size_t inputFrames = floats.size() / size_t(channels);
    if (!o.stages.empty()) {
        // The default is the longer of 0.1 s and two blocks. At 48000 Hz that is 4800 frames with
        // blocks of 512, where two blocks are only 1024, and 8192 frames with blocks of 4096.
        const size_t tail = o.tailSeconds >= 0 ? size_t(std::llround(o.tailSeconds * double(rate)))
                                               : std::max(size_t(std::llround(0.1 * double(rate))),
                                                          2 * o.blockFrames);
        floats.resize(floats.size() + tail * size_t(channels), 0.0f);
        std::vector<float> processed;
        size_t outChannels = 0;
        o.run.blockFrames = o.blockFrames;
        o.run.dump = o.dump;
        // Uses the rate after resampling, since the chain counts its frames at that rate.
        o.run.changeAtFrame = o.changeAtSeconds >= 0 ? long(o.changeAtSeconds * rate) : -1;
        // processed is a separate buffer because the checks below compare it with the input still
        // held in floats. They walk it by the frame count of floats, so the chain has to return at
        // least that many frames.
        if (!MacRender::RunChain(o.stages, floats, size_t(channels), mask, rate, o.run, &processed,
                                 &outChannels, &error)) {
            SignalPrimitives::Intel::CPUStateChange(false);
            return Fail(error);
        }
        if (o.expectLoudest >= 0 || o.expectTail || o.expectBalanced) {
            const size_t frames = floats.size() / size_t(channels);
            // Sums of squares per output channel over the whole run, the tail included. All sums
            // cover the same number of frames, so they can be compared without dividing.
            std::vector<double> energy(outChannels, 0.0);
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < outChannels; ++c)
                    energy[c] +=
                        double(processed[i * outChannels + c]) * processed[i * outChannels + c];
            if (o.expectLoudest >= 0) {
                size_t loudest = 0;
                // Only a strictly greater energy wins, so of equally loud channels the lowest
                // index is named.
                for (size_t c = 1; c < outChannels; ++c)
                    if (energy[c] > energy[loudest])
                        loudest = c;
                // An expected index beyond the last output channel matches nothing and so fails
                // the check.
                if (loudest != size_t(o.expectLoudest)) {
                    std::fprintf(
                        stderr,
                        "hx70-mac-render: output channel %zu is the loudest, expected %ld\n",
                        loudest, o.expectLoudest);
                    ++failed;
                } else if (!o.quiet) {
                    std::printf("output channel %zu is the loudest\n", loudest);
                }
                // Here the energy is divided by the frames to give a level: a full-scale sine has
                // a mean square of 0.5, or -3.01 dB. The added 1e-30 keeps silence finite, at -300
                // dB, and the maximum avoids a division by 0.
                for (size_t c = 0; c < outChannels && !o.quiet; ++c)
                    std::printf("  channel %zu: %.2f dB\n", c,
                                10 * std::log10(energy[c] / std::max<size_t>(frames, 1) + 1e-30));
            }
            if (o.expectBalanced) {
                for (size_t c = 1; c < outChannels; ++c) {
                    // The small constant on both sides makes two silent channels equal, at 0 dB,
                    // while a silent one against an audible one is far off.
                    const double diff = 10 * std::log10((energy[c] + 1e-30) / (energy[0] + 1e-30));
                    // Written as a negated "less than" so that a difference that is not a number
                    // fails as well. The limit of 0.01 dB is about 0.23 percent of energy.
                    if (!(std::fabs(diff) < 0.01)) {
                        std::fprintf(
                            stderr,
                            "hx70-mac-render: output channel %zu is %.3f dB off channel 0\n", c,
                            diff);
                        ++failed;
                    }
                }
            }
            if (o.expectTail) {
                // Energy after the input's last audible frame plus the engine's block.
                size_t last = 0;
                for (size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        if (std::fabs(floats[i * size_t(channels) + size_t(c)]) > 1e-6f)
                            last = i;
                // The chain's output runs one block late, so the input's own end must not be taken
                // for a tail. If the last audible frame is 47999 and a block has 512, counting
                // starts at 48575. The added silence has to reach beyond that point, or nothing is
                // left to measure and the check fails.
                const size_t from = last + o.blockFrames + 64;
                double tail = 0;
                for (size_t i = from; i < frames; ++i)
                    for (size_t c = 0; c < outChannels; ++c)
                        tail +=
                            double(processed[i * outChannels + c]) * processed[i * outChannels + c];
                if (!(tail > 1e-8)) {
                    std::fprintf(stderr, "hx70-mac-render: no tail after frame %zu\n", from);
                    ++failed;
                } else if (!o.quiet) {
                    std::printf("tail after frame %zu: %.1f dB\n", from, 10 * std::log10(tail));
                }
            }
        }
        if (o.expectDelay >= 0) {
            // Each output channel against the chain's linear map of the input (gains, matrices,
            // mixes and dispatches), that many frames earlier.
            const auto map = MacRender::ChainMatrix(o.stages, size_t(channels));
            // Both sums run over all output channels, so the result is one figure for the whole
            // chain and not one per channel.
            double residual = 0, energy = 0;
            const size_t frames = floats.size() / size_t(channels);
            const size_t d = size_t(o.expectDelay);
            for (size_t i = 0; i < frames; ++i) {
                for (size_t c = 0; c < outChannels; ++c) {
                    // Stays 0 for the first d frames and for output channels outside the map.
                    // Whatever the chain puts out there counts fully as error, so a delay that is
                    // really shorter than expected does not pass.
                    double x = 0;
                    for (size_t k = 0; i >= d && c < map.size() && k < size_t(channels); ++k)
                        x += map[c][k] * floats[(i - d) * size_t(channels) + k];
                    const double e = processed[i * outChannels + c] - x;
                    residual += e * e;
                    energy += x * x;
                }
            }
            // A ratio of energies, hence the factor 10. When nothing is expected there is no
            // ratio, and minus infinity stands in for it.
            const double db = energy > 0 ? 10 * std::log10(residual / energy) : -INFINITY;
            // The second part catches that case: an expected signal of pure silence gives minus
            // infinity, which would pass whatever came out. If the output is silent too, the check
            // passes.
            if (!(db < o.expectResidualDb) || (energy == 0 && residual > 0)) {
                std::fprintf(stderr,
                             "hx70-mac-render: the output against the input %ld frames later: "
                             "residual %.1f dB, expected below %.1f dB\n",
                             o.expectDelay, db, o.expectResidualDb);
                ++failed;
            } else if (!o.quiet) {
                std::printf("chain %s: the input %ld frames later, residual %.1f dB\n",
                            o.chain.c_str(), o.expectDelay, db);
            }
        }
        // Only now may the input be given up, since the checks above needed it next to the output.
        floats.swap(processed);
        // The old mask names the wrong number of speakers after such a change. Where no default
        // exists the lowest bits are used, 7 for three channels. From 32 channels on all bits are
        // set directly, because shifting a 32-bit value by 32 is undefined.
        if (int(outChannels) != channels) {
            channels = int(outChannels);
            Common::ESpeakerMask defaultMask = Common::ESpeakerMask(0);
            if (Common::GetDefaultChannelMask((unsigned long)channels, defaultMask)) {
                mask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
            } else {
                mask = defaultMask;
            }
        }
    }

    // 6. Back to samples.
    OutputFormat same{"", in.sample, bits, bytes, isFloat};
    const OutputFormat& f = o.format ? *o.format : same;
    Common::CFloatToWave fromFloat;
    // Rate, channel count and mask are those after resampling and the chain, not the input's.
    if (fromFloat.SetWaveFormat(
            DescribeFormat(rate, channels, f.bits, f.containerBytes, f.isFloat, mask))) {
        SignalPrimitives::Intel::CPUStateChange(false);
        return Fail("the output format is refused");
    }
    AudioBuffer out;
    out.rate = rate;
    out.channels = channels;
    out.sample = f.kind;
    // floats already counts the samples of all channels, so one container for each is enough. The
    // size must be set before Convert, which writes straight into this memory.
    out.data.resize(floats.size() * f.containerBytes);
    fromFloat.Convert(floats.data(), floats.size(), out.data.data());
    SignalPrimitives::Intel::CPUStateChange(false);
    if (!WriteWav(o.output, out, &error)) {
        return Fail(error);
    }
    // The levels of the written samples after the settling time, over the input's length (the
    // flushed tail is left out).
    double settledPeak = 0, settledSquares = 0;
    // A sample index, like the two below: the input's frames times the channel count after the
    // chain. The minimum keeps it inside the buffer.
    const size_t checkedEnd = std::min(floats.size(), inputFrames * size_t(channels));
    // Cut to whole frames before multiplying by the channels, so the range begins with channel 0.
    // 0.1 s of stereo at 48000 Hz leaves out 4800 * 2 = 9600 samples.
    const size_t settleFrom =
        std::min(checkedEnd, size_t(o.settleSeconds * double(rate)) * size_t(channels));
    // Counted from the start of the output, not from the end of the settling time.
    const size_t settleTo =
        o.untilSeconds < 0
            ? checkedEnd
            : std::min(checkedEnd, size_t(o.untilSeconds * double(rate)) * size_t(channels));
    for (size_t i = settleFrom; i < settleTo; ++i) {
        const double v = out.Sample(i);
        settledPeak = std::max(settledPeak, std::fabs(v));
        settledSquares += v * v;
    }
    // An end before the start would wrap around in unsigned arithmetic. Such a range counts as
    // empty; its level is then 0, which reads as minus infinity in dB.
    const size_t settledCount = settleTo > settleFrom ? settleTo - settleFrom : 0;
    const double settledRms = settledCount ? std::sqrt(settledSquares / double(settledCount)) : 0;
    // Peak and RMS printed here are those of the whole output, with the settling time and the
    // tail, so they can differ from the levels tested below.
    if (!o.quiet) {
        std::printf(
            "%s: %s, %zu frames -> %s: %s (%s), %zu frames; peak %.2f dBFS, RMS %.2f "
            "dBFS\n",
            o.toneHz > 0 ? "tone" : o.input.c_str(), Describe(in).c_str(), in.Frames(),
            o.output.c_str(), Describe(out).c_str(), f.name[0] ? f.name : "as read", out.Frames(),
            Db(out.Peak()), Db(out.Rms()));
    }

    // The tail counts as output: 48000 frames through a chain at 48000 Hz with the default tail
    // give 52800. With --tail 0 the input's length is the one to expect.
    if (o.expectFrames >= 0 && out.Frames() != size_t(o.expectFrames)) {
        std::fprintf(stderr, "hx70-mac-render: %zu frames, expected %ld\n", out.Frames(),
                     o.expectFrames);
        ++failed;
    }
    // The two checks with a tolerance share one loop; a further level to test needs only a row
    // here.
    const struct {
        double expected, got;
        const char* what;
    } levels[] = {{o.expectPeakDb, Db(settledPeak), "peak"},
                  {o.expectRmsDb, Db(settledRms), "RMS level"}};
    for (const auto& l : levels) {
        // An expectation above 0 dB means that none was given. For -6.02 with a tolerance of 0.5,
        // -6.40 passes with a difference of 0.38. The negated form makes silence, which is
        // infinitely far away, and values that are not numbers fail.
        if (l.expected <= 0 && !(std::fabs(l.got - l.expected) <= o.toleranceDb)) {
            std::fprintf(stderr, "hx70-mac-render: %s %.3f dBFS, expected %.3f dBFS\n", l.what,
                         l.got, l.expected);
            ++failed;
        }
    }
    const double rmsDb = Db(settledRms);
    // An upper limit only, to which the tolerance is not applied. Silence passes, since minus
    // infinity is below any limit.
    if (o.expectMaxRmsDb <= 0 && !(rmsDb <= o.expectMaxRmsDb)) {
        std::fprintf(stderr, "hx70-mac-render: RMS level %.3f dBFS, expected at most %.3f dBFS\n",
                     rmsDb, o.expectMaxRmsDb);
        ++failed;
    }
    return failed ? 1 : 0;
}
