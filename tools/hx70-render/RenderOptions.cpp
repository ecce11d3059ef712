/*
 * Turns the command line into one filled RenderOptions and prints the usage text that describes
 * it. The parser makes a single pass over the arguments, reading values through small helpers that
 * check text and range. It then tests the options against each other, because a conflict can show
 * only once the whole line is read. Two routes leave that second half: the format chain returns
 * early, while the effects filter goes on to settle its speaker configuration, virtualisers and
 * device rate. Work happens on a local copy, so the caller's options change only on success, and a
 * refusal returns false with a message in the error string.
 */
#include "tools/hx70-render/RenderOptions.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// The filter data file of the source tree, given by the build.
#ifndef HX_FILTER_DATA_FILE
#define HX_FILTER_DATA_FILE ""
#endif

namespace {

// Accepts the text only if strtod consumes the whole of it: "48k" leaves end at the k and fails,
// and an empty text fails because end stays at its start. strtod's other spellings pass, so "1e3"
// is 1000. On failure the target keeps its old value, which callers such as --reverb rely on.
bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The range test is written as a negated "inside" rather than as "outside", because strtod
    // also reads "nan": both comparisons are false for it, and the negation turns that into a
    // refusal. Infinity fails against any finite limit.
    if (!end || *end || end == text || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}

// Reads through ParseNumber and then compares the value with its int round trip, so "2.0" gives 2
// and "2.5" is refused. The limits passed in must fit an int: the range check comes first and is
// what keeps the conversion defined.
bool ParseWhole(const char* text, double low, double high, int* value) {
    double v = 0;
    if (!ParseNumber(text, low, high, &v) || v != double(int(v)))
        return false;
    *value = int(v);
    return true;
}

// Ties a name accepted by --speakers to its configuration code. No entry may use code 0, since the
// parser and CodeForChannels both use 0 for "no such configuration".
struct Speakers {
    const char* name;
    unsigned long code;
};
// Codes 19 and 20 have no name here and can be chosen by number alone. "5.1" and "7.1" have to be
// matched as names, since as numbers they are not whole.
const Speakers kSpeakers[] = {{"headphones", 1}, {"stereo", 2}, {"quad", 3}, {"two-speakers", 4},
                              {"surround", 5},   {"5.1", 6},    {"7.1", 7}};

// The speaker configuration of an output channel count.
unsigned long CodeForChannels(int channels) {
    // Several codes can suit the same number of channels, so this picks one: two channels mean
    // stereo (2), not headphones (1) or two-speakers (4), which have to be asked for by name or
    // through a virtualiser. Four mean quad, six 5.1 and eight 7.1. The 0 for other counts is
    // turned into an error by the caller.
    switch (channels) {
        case 2:
            return 2;
        case 4:
            return 3;
        case 6:
            return 6;
        case 8:
            return 7;
        default:
            return 0;
    }
}

}  // namespace

// The text is itself the format string of one fprintf call without arguments, so a literal percent
// sign has to be written twice. The ranges and defaults quoted in it are not tied to the parser: a
// limit changed in ParseRenderOptions has to be changed here by hand as well.
void PrintRenderUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: hx70-render [options] [--in] IN.wav [--in MORE.wav ...] --out OUT.wav\n"
                 "       hx70-render --demo|--announcements --out OUT.wav [options]\n"
                 "\n"
                 "Plays WAV files through the driver's effects filter as the wave miniport\n"
                 "drives it: each file becomes a stream of the filter's stream manager, the\n"
                 "filter mixes them, the effects named below are switched on through the\n"
                 "filter's setters, and the render chain writes the device's cyclic buffer,\n"
                 "which is written out. The report ends with the peak of each output channel.\n"
                 "Device rates 8000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz; 2, 4, 6\n"
                 "or 8 channels; 16/24/32-bit integer or 32-bit float samples.\n"
                 "\n"
                 "Input and output:\n"
                 "  --in FILE          input WAV file (8000 to 192000 Hz, 1 to 8 channels);\n"
                 "                     repeat for more streams, all starting together. Channels\n"
                 "                     in WAV order: FL FR FC LFE BL BR SL SR (5.1: FL FR FC\n"
                 "                     LFE BL BR, quad: FL FR BL BR); a file's channel mask puts\n"
                 "                     its channels in that order. Float samples that are not\n"
                 "                     finite play as silence and are counted in the report\n"
                 "  --out FILE         output WAV file (required), in the same order, with the\n"
                 "                     WAVEFORMATEXTENSIBLE channel mask beyond two channels\n"
                 "  --streams N        play each input as N streams (1 to 16), each starting\n"
                 "                     --stream-offset later than the one before\n"
                 "  --stream-offset S  that offset in seconds (default 0.25)\n"
                 "  --tail S           render S seconds past the end of the last stream (default\n"
                 "                     0.1: the path's latency, up to about 40 ms, is flushed;\n"
                 "                     0 gives exactly the input's length)\n"
                 "  --demo             synthesise a 5.1 test signal at 44100 Hz, 16-bit, instead\n"
                 "                     of reading a file (a tone per channel and a sweep); unless\n"
                 "                     told otherwise it plays on headphones with the surround\n"
                 "                     headphone effect and Adaptive Volume at 50, as float\n"
                 "  --seconds S        length of the demo signal (default 4)\n"
                 "  --announcements    play the alsa-utils announcements (/usr/share/sounds/alsa)\n"
                 "                     as a 7.1 scene, each from the speaker it names, one\n"
                 "                     after another round the listener: front left, centre,\n"
                 "                     front right, side right, rear right, rear centre (both\n"
                 "                     backs), rear left, side left\n"
                 "  --tone HZ          the demo is a stereo sine at 48000 Hz, -6 dBFS, instead\n"
                 "  --tone-image I     where the sine sits: centre (default), left, right, or\n"
                 "                     rear (the channels in anti-phase)\n"
                 "  --rate HZ          device rate (default 48000)\n"
                 "  --speakers NAME    headphones, stereo, quad, two-speakers, surround, 5.1,\n"
                 "                     7.1, or a configuration code (1 to 7, 19, 20: six\n"
                 "                     channels; default: from --channels, else stereo)\n"
                 "  --channels N       device channels: 2, 4, 6 or 8\n"
                 "  --format F         device samples: s16, s24 (packed), s32 (24 bits in the\n"
                 "                     upper bytes), s24in32 (24 bits sign-extended, written out\n"
                 "                     as 32-bit) or f32 (default: the input's)\n"
                 "  --dither           dither 16-bit output\n"
                 "\n"
                 "Virtualisers (at most one runs; the chain picks them in this order):\n"
                 "  --dolby MODE       Dolby Headphone for headphones or speakers (sets\n"
                 "                     --speakers headphones or two-speakers)\n"
                 "  --dolby-room N     its room: 1 to 3 on headphones (default 1), 4 on speakers\n"
                 "  --dolby-v2         Dolby Headphone V2 (sets --speakers headphones)\n"
                 "  --vsurround MODE   virtual surround for headphones or speakers\n"
                 "  --vs-centre L      its centre extractor at level L (0 to 2, default off)\n"
                 "  --vs-bass L        its bass harmonics at level L (0 to 2, default off)\n"
                 "  --vs-spread W      the fronts' share moved to the surrounds, 0 to 10\n"
                 "  --sfx MODE         surround headphone effect in headphones or speakers mode\n"
                 "                     (sets --speakers headphones or two-speakers)\n"
                 "  --sfx-room N       its room, 0 to 2 (default 1)\n"
                 "  --sfx-level DB     its level, 0 to 6.02 dB (default 0)\n"
                 "  --filter-data FILE the filter data file in the filter's System32 folder\n"
                 "                     (default: the one the head-model generator wrote)\n"
                 "\n"
                 "Karaoke and reverb:\n"
                 "  --karaoke          vocal cut: karaoke with vocal fading at 100%%\n"
                 "  --vocal-fading P   karaoke with vocal fading at P percent (0 to 100)\n"
                 "  --key-shift N      karaoke with key shift by N semitones (-12 to 12)\n"
                 "  --reverb NAME|N    global reverb with an EAX 2.0 environment, set through\n"
                 "                     the listener property set of the streams' voices (mono\n"
                 "                     or stereo streams, played as 3D voices at the listener):\n"
                 "                     0 generic, 1 paddedcell, 2 room, 3 bathroom, 4 livingroom,\n"
                 "                     5 stoneroom, 6 auditorium, 7 concerthall, 8 cave, 9 arena,\n"
                 "                     10 hangar, 11 carpetedhallway, 12 hallway,\n"
                 "                     13 stonecorridor, 14 alley, 15 forest, 16 city,\n"
                 "                     17 mountains, 18 quarry, 19 plain, 20 parkinglot,\n"
                 "                     21 sewerpipe, 22 underwater, 23 drugged, 24 dizzy,\n"
                 "                     25 psychotic\n"
                 "\n"
                 "Enhancement, speakers and level:\n"
                 "  --virtual-bass L   Virtual Bass at level L (0 to 10)\n"
                 "  --bass-cutoff HZ   its cut-off (default 150)\n"
                 "  --bass-mode M      its engine: 0 time-domain, 1 spectral (default 0)\n"
                 "  --adaptive-volume L  Adaptive Volume towards target level L (0 to 100)\n"
                 "  --voice-clarity L  voice clarity at level L\n"
                 "  --brilliance L     brilliance enhancer at level L\n"
                 "  --eq BAND:DB       ten-band equaliser: band 0 to 9 (28 Hz to 12 kHz) at\n"
                 "                     -12 to 12 dB; repeat for more bands. A band's resonator\n"
                 "                     adds (10^(DB/20) - 1) times about half its peak, so its\n"
                 "                     centre moves by less than DB: +6 by about 3 to 4 dB, +12\n"
                 "                     by 7 to 8, -6 by about -3\n"
                 "  --band-meter       report the ten band levels at the end\n"
                 "  --smart-volume M   smart volume: 0 peak limiting, 1 loudness levelling\n"
                 "  --level-ceiling DB its ceiling, -96 to 0 dB (default 0)\n"
                 "  --speaker T:X:Y:Z  speaker shifter: the channel of type T (0 FL, 1 FR,\n"
                 "                     2 C, 3 LFE, 4 SL, 5 SR, 6 BL, 7 BR) moved to X right,\n"
                 "                     Y up, Z front (metres); repeat for more\n"
                 "  --vspeaker T:X:Z   virtual speaker placement: the real speaker of type T\n"
                 "                     at X right, Z front (metres), bass managed; repeat\n"
                 "  --environment      the environment spread of stereo streams\n"
                 "  --upmix            the upmix switch: it makes the fold to two channels and\n"
                 "                     Dolby Headphone follow the upmix path and sets the\n"
                 "                     level compensation; by itself it adds no channel (stereo\n"
                 "                     stays in the fronts, 5.1, 7.1 and quad pass as they are):\n"
                 "                     --prologic, --neo or --environment make the surrounds\n"
                 "  --prologic MODE    Pro Logic IIx-type matrix decoder of stereo streams,\n"
                 "                     mode 0 to 10 (2 music, 3 movie)\n"
                 "  --neo MODE         Neo-type matrix decoder of stereo streams, mode 1 to 3\n"
                 "\n"
                 "Other:\n"
                 "  --format-chain     only the software format chain (no filter): --rate,\n"
                 "                     --channels 1 to 8, --format and --block apply\n"
                 "  --block FRAMES     input frames per call into the format chain (10 ms)\n"
                 "  --quiet            print nothing but errors (no progress either)\n"
                 "  --progress         show progress on stderr always (default: only when\n"
                 "                     stderr is a terminal)\n"
                 "  --no-progress      never show progress\n"
                 "  --real-clock       run the simulated computer's clock in real time (default:\n"
                 "                     a fixed start that moves with the audio, so that two\n"
                 "                     runs give the same output, reverb included)\n"
                 "  --expect-frames N  fail (exit status 3) unless the output has N frames\n"
                 "  --expect-peak DB   ... unless its peak is DB dBFS (within 0.5 dB)\n"
                 "  --expect-rms DB    ... unless its RMS level is DB dBFS (within 0.5 dB)\n"
                 "  --expect-loudest LIST  ... unless output channels LIST (positions, as in\n"
                 "                     0,2) carry at least 80%% of its energy\n"
                 "  --expect-pitch HZ  ... unless output channel 0 has this frequency (within\n"
                 "                     1%%, by zero crossings over the second half)\n"
                 "  --expect-tail DB   ... unless the RMS level of the --tail part reaches DB\n"
                 "  --help             this text\n"
                 "\n"
                 "Exit status: 0 done; 1 an input it cannot play (one cut short among them) or a\n"
                 "file it cannot write (the output that is an input among them); 2 a command line\n"
                 "it does not take; 3 an --expect check failed.\n");
}

// Returns true with *options replaced, or false with *error set and *options untouched. When an
// option is repeated the last one wins, except for those that collect a list: --in, --eq,
// --speaker and --vspeaker append.
bool ParseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error) {
    RenderOptions o;
    // Set before the loop so that --filter-data can replace it. The path alone does not tell
    // whether the user chose it, which is why that option also sets filterDataGiven.
    o.filter.filterData = HX_FILTER_DATA_FILE;
    // These record that an option was present, which its value cannot show: an explicit --channels
    // equal to the default must still be held against the speakers, and an explicit --format must
    // survive the demo's own default.
    bool channelsGiven = false, sampleGiven = false, speakersGiven = false;
    for (int i = 1; i < argc; ++i) {
        // A copy of the option's name, which stays put when a helper below moves i on to the
        // value, so that error messages still name the option.
        const std::string arg = argv[i];
        // Fetches the argument after the current option and consumes it: i is captured by
        // reference, so for "--rate 48000" at index 1 it moves to 2, and the loop's own increment
        // goes on at 3. Call it once per option. The pointer handed out points into argv, with no
        // copy made.
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            // An option is no value (negative numbers are: "-6" is not an option).
            const char* next = argv[i + 1];
            // Two dashes are needed for the refusal, so a missing value as in "--out --quiet" is
            // caught instead of writing to a file called "--quiet". A file whose name really
            // starts so can be given as "./--name". A single dash passes, which also means that
            // "--out -h" takes "-h" as the file.
            if (next[0] == '-' && next[1] == '-') {
                *error = arg + " needs a value before " + next;
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        double number = 0;
        // Fetch, whole-number check and range message in one, for options that take an int. A
        // false result means the message is already written, so the caller only has to return. The
        // target is written only when the value is accepted.
        auto level = [&](int low, int high, int* out) {
            if (!value(&v))
                return false;
            if (!ParseWhole(v, low, high, out)) {
                *error = arg + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high);
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            // Sets a flag and reads on, so a wrong argument elsewhere on the line still fails even
            // when help was asked for.
            o.help = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--announcements") {
            o.announcements = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            // Both switches write the same field, so the later one on the line decides.
            o.progress = arg == "--progress" ? 1 : 0;
        } else if (arg == "--real-clock") {
            o.realClock = true;
        } else if (arg == "--dolby-v2") {
            o.filter.dolbyV2 = true;
        } else if (arg == "--karaoke") {
            // Shorthand for --vocal-fading 100. The two share a field, so "--karaoke
            // --vocal-fading 40" ends at 40, and the reverse order at 100.
            o.filter.vocalFading = 100;
        } else if (arg == "--vocal-fading") {
            if (!level(0, 100, &o.filter.vocalFading))
                return false;
        } else if (arg == "--key-shift") {
            if (!level(-12, 12, &o.filter.keyShift))
                return false;
        } else if (arg == "--streams") {
            if (!level(1, 16, &o.streams))
                return false;
        } else if (arg == "--stream-offset") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 0, 60, &number)) {
                *error = "--stream-offset takes 0 to 60 seconds";
                return false;
            }
            o.streamOffset = number;
        } else if (arg == "--tail") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 0, 60, &number)) {
                *error = "--tail takes 0 to 60 seconds";
                return false;
            }
            o.filter.tailSeconds = number;
        } else if (arg == "--reverb") {
            if (!value(&v))
                return false;
            // Marks "no name matched yet" and also drops the result of an earlier --reverb, which
            // would otherwise hide an unknown name.
            o.filter.reverb = -1;
            // The position in the name table is the environment number, so "cave" gives 8. The
            // bound of 26 must stay equal to the table's length, and with it the upper limit 25 in
            // the number check below and in its message.
            for (int k = 0; k < 26; ++k) {
                if (std::strcmp(v, kReverbPresetNames[k]) == 0)
                    o.filter.reverb = k;
            }
            // The number is tried only when no name matched. A failed parse leaves the field at
            // -1, but that value never reaches the caller because the function returns here.
            if (o.filter.reverb < 0 && !ParseWhole(v, 0, 25, &o.filter.reverb)) {
                *error = std::string("unknown reverb '") + v + "' (a name from --help, or 0 to 25)";
                return false;
            }
        } else if (arg == "--format-chain") {
            o.formatChainOnly = true;
        } else if (arg == "--dither") {
            o.filter.dither = true;
        } else if (arg == "--environment") {
            o.filter.environment = true;
        } else if (arg == "--upmix") {
            o.filter.upmix = true;
        } else if (arg == "--prologic") {
            if (!level(0, 10, &o.filter.proLogic))
                return false;
        } else if (arg == "--neo") {
            if (!level(1, 3, &o.filter.neo))
                return false;
        } else if (arg == "--tone-image") {
            if (!value(&v))
                return false;
            const struct {
                const char* name;
                ToneImage image;
            } images[] = {{"centre", ToneImage::Centre},
                          {"left", ToneImage::Left},
                          {"right", ToneImage::Right},
                          {"rear", ToneImage::Rear}};
            // A separate flag is needed because every ToneImage value is a valid choice: the field
            // cannot show by itself that the name was not found.
            bool known = false;
            for (const auto& im : images) {
                if (std::strcmp(v, im.name) == 0) {
                    o.toneImage = im.image;
                    known = true;
                }
            }
            if (!known) {
                *error = std::string("unknown tone image '") + v + "' (centre, left, right, rear)";
                return false;
            }
        } else if (arg == "--expect-loudest") {
            if (!value(&v))
                return false;
            // A second --expect-loudest replaces the first list instead of adding to it.
            o.expectLoudest.clear();
            // Walks the list number by number. For "0,2", strtol stops at the comma, 0 is stored
            // and p steps past the comma; the next round stores 2 and leaves p on the terminating
            // null, which ends the loop.
            for (const char* p = v; *p;) {
                char* end = nullptr;
                const long c = std::strtol(p, &end, 10);
                // Refuses an item without digits, a position outside 0 to 7, and any separator but
                // a comma, so "0;2" fails at the semicolon. The range test comes before the cast
                // to int below, which therefore loses nothing. Repeated positions are kept as
                // given.
                if (end == p || c < 0 || c > 7 || (*end && *end != ',')) {
                    *error = "--expect-loudest takes output channel positions 0 to 7, as in 0,2";
                    return false;
                }
                o.expectLoudest.push_back(int(c));
                p = *end ? end + 1 : end;
            }
        } else if (arg == "--in") {
            if (!value(&v))
                return false;
            // Shares its list with bare arguments, so the inputs keep their order on the command
            // line however they were written.
            o.inputs.push_back(v);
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
        } else if (arg == "--tone") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 1, 20000, &number)) {
                *error = "--tone takes a frequency from 1 to 20000 Hz";
                return false;
            }
            o.toneHz = number;
            // A tone is a kind of demo, so --tone alone is enough and cannot be combined with
            // input files. The accepted range starts at 1 Hz, which leaves a toneHz of 0 free to
            // mean the 5.1 demo in the checks after the loop.
            o.demo = true;
        } else if (arg == "--expect-frames") {
            if (!value(&v))
                return false;
            // The limit of 1e12 frames is beyond an int, so the whole-number test goes through a
            // long here and does not use ParseWhole.
            if (!ParseNumber(v, 0, 1e12, &number) || number != double(long(number))) {
                *error = "--expect-frames takes a frame count";
                return false;
            }
            o.expectFrames = long(number);
        } else if (arg == "--expect-pitch") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 1, 96000, &number)) {
                *error = "--expect-pitch takes a frequency in hertz";
                return false;
            }
            o.expectPitchHz = number;
        } else if (arg == "--expect-tail") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, -200, 0, &number)) {
                *error = "--expect-tail takes a level in dBFS (-200 to 0)";
                return false;
            }
            // The accepted range matters later: a value at or below 0 is how the checks after the
            // loop recognise that --expect-tail was given.
            o.expectTailDb = number;
        } else if (arg == "--expect-below") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, -200, 0, &number)) {
                *error = "--expect-below takes a level in dBFS (-200 to 0)";
                return false;
            }
            o.expectBelowDb = number;
        } else if (arg == "--expect-peak" || arg == "--expect-rms") {
            // Both options take the same range, and the conditional at the end of this branch
            // picks the field that is written, so the two checks can be used together.
            if (!value(&v))
                return false;
            if (!ParseNumber(v, -200, 0, &number)) {
                *error = arg + " takes a level in dBFS (-200 to 0)";
                return false;
            }
            (arg == "--expect-peak" ? o.expectPeakDb : o.expectRmsDb) = number;
        } else if (arg == "--rate") {
            if (!value(&v))
                return false;
            // Any whole rate up to 1 MHz passes at this point. The list of device rates is applied
            // after the loop and only for the effects filter, since the format chain returns
            // before it.
            if (!ParseNumber(v, 1, 1e6, &number) || number != double(long(number))) {
                *error = "--rate takes a rate in hertz";
                return false;
            }
            o.rate = (unsigned long)number;
        } else if (arg == "--channels") {
            // The full range of 1 to 8 is for the format chain. With the effects filter, a count
            // that fits no speaker configuration is refused after the loop.
            if (!level(1, 8, &o.channels))
                return false;
            channelsGiven = true;
        } else if (arg == "--speakers") {
            if (!value(&v))
                return false;
            // Clears the code of an earlier --speakers, so that 0 after the name search and the
            // number parse means that neither took the text.
            o.filter.speakerCode = 0;
            for (const Speakers& s : kSpeakers) {
                if (std::strcmp(v, s.name) == 0)
                    o.filter.speakerCode = s.code;
            }
            int code = 0;
            // A number is a configuration code, not a channel count: "6" selects 5.1 and "5"
            // selects surround. Codes 8 to 18 lie inside the parsed range but are turned down by
            // the second half of the test.
            if (!o.filter.speakerCode && ParseWhole(v, 1, 20, &code) && (code <= 7 || code >= 19))
                o.filter.speakerCode = (unsigned long)code;
            if (!o.filter.speakerCode) {
                *error = std::string("unknown speakers '") + v +
                         "' (headphones, stereo, quad, two-speakers, surround, 5.1, 7.1, or a "
                         "code 1 to 7, 19, 20)";
                return false;
            }
            speakersGiven = true;
        } else if (arg == "--format") {
            if (!value(&v))
                return false;
            // Assigned on each --format, not just set, so that "--format s24in32 --format s16"
            // does not keep the flag from the first.
            o.filter.low24 = std::strcmp(v, "s24in32") == 0;
            if (o.filter.low24) {
                // This format is 32-bit samples plus the low24 flag. ParseSampleKind is not asked
                // about it, and code that looks at the sample kind alone sees plain S32.
                o.sample = SampleKind::S32;
            } else if (!ParseSampleKind(v, &o.sample)) {
                *error =
                    std::string("unknown sample format '") + v + "' (s16, s24, s32, s24in32, f32)";
                return false;
            }
            sampleGiven = true;
        } else if (arg == "--sfx") {
            if (!value(&v))
                return false;
            if (std::strcmp(v, "headphones") == 0) {
                // The mode is 1 for headphones and 0 for speakers, and a negative value means the
                // effect was not asked for. Tests for "in use" must therefore compare with 0 and
                // not treat the mode as a boolean.
                o.filter.sfx = 1;
            } else if (std::strcmp(v, "speakers") == 0) {
                o.filter.sfx = 0;
            } else {
                *error = "--sfx takes headphones or speakers";
                return false;
            }
        } else if (arg == "--sfx-room") {
            if (!level(0, 2, &o.filter.sfxRoom))
                return false;
        } else if (arg == "--sfx-level") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 0, 6.02, &number)) {
                *error = "--sfx-level takes 0 to 6.02 dB";
                return false;
            }
            o.filter.sfxLevel = number;
        } else if (arg == "--virtual-bass") {
            if (!level(0, 10, &o.filter.virtualBass))
                return false;
        } else if (arg == "--bass-cutoff") {
            if (!level(40, 400, &o.filter.bassCutoff))
                return false;
        } else if (arg == "--bass-mode") {
            if (!level(0, 1, &o.filter.bassMode))
                return false;
        } else if (arg == "--adaptive-volume") {
            if (!level(0, 100, &o.filter.adaptiveVolume))
                return false;
        } else if (arg == "--voice-clarity") {
            if (!level(0, 10, &o.filter.voiceClarity))
                return false;
        } else if (arg == "--brilliance") {
            if (!level(0, 10, &o.filter.brilliance))
                return false;
        } else if (arg == "--eq") {
            int band = 0;
            double db = 0;
            if (!value(&v))
                return false;
            const char* colon = std::strchr(v, ':');
            // For "3:-6" the part before the colon gives band 3 and the part after it -6 dB. The
            // temporary string lives until the end of the whole condition, long enough for
            // ParseWhole to read it. Without a colon the first test stops the others, so the null
            // pointer is never used.
            if (!colon || !ParseWhole(std::string(v, colon).c_str(), 0, 9, &band) ||
                !ParseNumber(colon + 1, -12, 12, &db)) {
                *error = "--eq takes BAND:DB, band 0 to 9, -12 to 12 dB";
                return false;
            }
            // Bands are appended in order, and a band given twice is stored twice; nothing here
            // merges them.
            o.filter.eqBands.push_back({band, db});
        } else if (arg == "--band-meter") {
            o.filter.bandMeter = true;
        } else if (arg == "--smart-volume") {
            if (!level(0, 1, &o.filter.smartVolume))
                return false;
        } else if (arg == "--level-ceiling") {
            if (!value(&v))
                return false;
            if (!ParseNumber(v, -96, 0, &number)) {
                *error = "--level-ceiling takes -96 to 0 dB";
                return false;
            }
            o.filter.levelCeilingDb = number;
        } else if (arg == "--speaker" || arg == "--vspeaker") {
            // The two options share one parser and differ in the number of coordinates: three for
            // --speaker, and two for --vspeaker, which has no height.
            const bool shifter = arg == "--speaker";
            if (!value(&v))
                return false;
            FilterTarget::Speaker s = {};
            double c[3] = {0, 0, 0};
            const int want = shifter ? 3 : 2;
            int got = 0;
            std::string text = v;
            size_t at = text.find(':');
            bool ok =
                at != std::string::npos && ParseWhole(text.substr(0, at).c_str(), 0, 7, &s.type);
            // Each round starts with at on the colon before a coordinate. "4:-1.5:0:0.5" gives
            // type 4 and then -1.5, 0 and 0.5, after which at is npos because no colon follows.
            // The got < want condition keeps the index inside c when the text has more parts than
            // that.
            while (ok && at != std::string::npos && got < want) {
                const size_t next = text.find(':', at + 1);
                // The last coordinate has no colon behind it; npos passed as the length then takes
                // the rest of the text. An empty part, as in "4::0:0", reaches ParseNumber as an
                // empty string and is refused.
                const std::string part =
                    text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
                ok = ParseNumber(part.c_str(), -100, 100, &c[got++]);
                at = next;
            }
            // Too few coordinates leave got below want, and too many leave at on an unread colon:
            // "4:1:2:3:9" stops after 3 with the colon before the 9 still pending. Both fail here,
            // as does a part that did not parse.
            if (!ok || got != want || at != std::string::npos) {
                *error = arg + (shifter ? " takes TYPE:X:Y:Z" : " takes TYPE:X:Z") +
                         ", type 0 to 7, metres within 100";
                return false;
            }
            s.x = c[0];
            s.y = shifter ? c[1] : 0;
            // For --vspeaker the second number is Z, not Y, so "4:-1.5:0.5" becomes x -1.5, y 0, z
            // 0.5.
            s.z = shifter ? c[2] : c[1];
            (shifter ? o.filter.shifted : o.filter.placed).push_back(s);
        } else if (arg == "--dolby" || arg == "--vsurround") {
            if (!value(&v))
                return false;
            // A reference to the chosen field, so one body serves both options, with the same 1, 0
            // and negative meaning as --sfx.
            int& mode = arg == "--dolby" ? o.filter.dolby : o.filter.vsurround;
            if (std::strcmp(v, "headphones") == 0) {
                mode = 1;
            } else if (std::strcmp(v, "speakers") == 0) {
                mode = 0;
            } else {
                *error = arg + " takes headphones or speakers";
                return false;
            }
        } else if (arg == "--dolby-room") {
            if (!level(1, 4, &o.filter.dolbyRoom))
                return false;
        } else if (arg == "--vs-centre" || arg == "--vs-bass" || arg == "--vs-spread") {
            // The spread runs to 10 and the two levels to 2. Fractions are allowed for all three,
            // since the value is read by ParseNumber.
            const double top = arg == "--vs-spread" ? 10.0 : 2.0;
            if (!value(&v))
                return false;
            if (!ParseNumber(v, 0, top, &number)) {
                *error = arg + " takes 0 to " + (arg == "--vs-spread" ? "10" : "2");
                return false;
            }
            (arg == "--vs-centre" ? o.filter.vsCentre
             : arg == "--vs-bass" ? o.filter.vsBass
                                  : o.filter.vsSpread) = number;
        } else if (arg == "--filter-data") {
            if (!value(&v))
                return false;
            o.filter.filterData = v;
            o.filter.filterDataGiven = true;
        } else if (arg == "--block") {
            if (!value(&v))
                return false;
            // Up to 1048576 frames, and whole: "480.5" is refused.
            if (!ParseNumber(v, 1, 1 << 20, &number) || number != double(long(number))) {
                *error = "--block takes a frame count";
                return false;
            }
            o.blockFrames = (unsigned long)number;
        } else if (!arg.empty() && arg[0] != '-') {
            // Reached by an argument that does not start with a dash. A file such as "-take.wav"
            // would be reported as an unknown option when given bare, but it can be named through
            // --in.
            o.inputs.push_back(arg);
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Must come before the checks below, or "--help" alone would fail for want of an input and an
    // output.
    if (o.help) {
        *options = o;
        return true;
    }
    // This test and the two after it leave exactly one source of sound: input files, the demo or
    // the announcements. As --tone switches the demo on, a tone together with a file is refused
    // here too.
    if ((o.demo || o.announcements) && !o.inputs.empty()) {
        *error = std::string(o.demo ? "--demo" : "--announcements") +
                 " makes its own input; give no input file";
        return false;
    }
    if (o.demo && o.announcements) {
        *error = "--demo and --announcements are two inputs; give one";
        return false;
    }
    if (!o.demo && !o.announcements && o.inputs.empty()) {
        *error = "no input file (or --demo)";
        return false;
    }
    if (o.output.empty()) {
        *error = "no output file (--out)";
        return false;
    }
    // Whether --expect-tail was given is read from its value, since the option accepts nothing
    // above 0; the field's default must therefore not be 0 or less. With no tail rendered there
    // would be nothing to measure.
    if (o.expectTailDb <= 0 && !(o.filter.tailSeconds > 0)) {
        *error = "--expect-tail needs a --tail above 0";
        return false;
    }
    // The format chain needs none of the speaker, virtualiser and device-rate rules further down,
    // so it returns from this block. A rate such as 22050 Hz is accepted on this route and refused
    // on the other.
    if (o.formatChainOnly) {
        // Both ways to get more than one stream are covered: several inputs, or one input repeated
        // by --streams.
        if (o.inputs.size() > 1 || o.streams > 1) {
            *error = "the format chain plays one stream";
            return false;
        }
        if (o.filter.low24) {
            *error = "--format s24in32 is a device format of the effects filter";
            return false;
        }
        // The demo falls back to two channels and float samples, each on its own, so a given
        // --channels or --format stands while the other still gets its default.
        if (o.demo) {
            if (!channelsGiven)
                o.channels = 2;
            if (!sampleGiven)
                o.sample = SampleKind::F32;
        }
        *options = o;
        return true;
    }

    // The effects filter: the speaker configuration from the options.
    FilterTarget& f = o.filter;
    // f refers to o.filter, so what is written from here on lands in the local copy. The rate is
    // copied before it has been checked, which does no harm because a refusal further down
    // discards the copy.
    f.rate = o.rate;
    // The preset applies to the 5.1 demo alone, and any choice of speakers, channels, virtualiser
    // or reverb turns it off. A sample format or an effect outside that list, such as
    // --virtual-bass, leaves it on.
    if (o.demo && o.toneHz == 0 && !speakersGiven && !channelsGiven && f.sfx < 0 && f.dolby < 0 &&
        f.vsurround < 0 && !f.dolbyV2 && f.reverb < 0) {
        // The demo's 5.1 on headphones through the surround headphone effect; Adaptive Volume
        // keeps the virtualised mix, louder than the fold, from clipping.
        f.sfx = 1;
        // Fills in the level only if none was given; an explicit 0 is not negative and so is kept.
        if (f.adaptiveVolume < 0)
            f.adaptiveVolume = 50;
    }
    // A virtualiser plays on headphones (code 1) or two speakers (code 4); those given must
    // agree.
    for (const auto& [flag, mode] : {std::pair<const char*, int>{"--dolby", f.dolby},
                                     std::pair<const char*, int>{"--dolby-v2", f.dolbyV2 ? 1 : -1},
                                     std::pair<const char*, int>{"--vsurround", f.vsurround}}) {
        // Negative means this virtualiser was not asked for, so it puts no demand on the speakers.
        if (mode < 0) {
            continue;
        }
        const unsigned long code = mode == 1 ? 1 : 4;
        // Compares with the speakers from --speakers or from a virtualiser earlier in this loop.
        // With "--dolby headphones --vsurround speakers" the first sets code 1, the second needs
        // 4, and the message names --vsurround.
        if (speakersGiven && f.speakerCode != code) {
            const bool v2 = std::strcmp(flag, "--dolby-v2") == 0;
            *error = std::string(flag) +
                     (v2          ? ""
                      : mode == 1 ? " headphones"
                                  : " speakers") +
                     " plays on " + (mode == 1 ? "headphones" : "two-speakers");
            return false;
        }
        f.speakerCode = code;
        // From here the speakers count as given, so the next virtualiser and --sfx are held to the
        // same code, and the default below does not overwrite it.
        speakersGiven = true;
    }
    // The same rule for the surround headphone effect, placed after the loop so that it also sees
    // a code set there. The demo preset arrives here with sfx at 1 and so gets headphones.
    if (f.sfx >= 0) {
        const unsigned long code = f.sfx == 1 ? 1 : 4;
        if (speakersGiven && f.speakerCode != code) {
            *error = std::string("--sfx ") + (f.sfx == 1 ? "headphones" : "speakers") +
                     " plays on " + (f.sfx == 1 ? "headphones" : "two-speakers");
            return false;
        }
        f.speakerCode = code;
    } else if (!speakersGiven) {
        // With neither speakers nor a virtualiser, the channel count decides, and without that it
        // is stereo. A count of 1, 3, 5 or 7 comes back as 0 and is refused.
        f.speakerCode = channelsGiven ? CodeForChannels(o.channels) : 2;
        if (!f.speakerCode) {
            *error = "the effects filter plays 2, 4, 6 or 8 channels";
            return false;
        }
    }
    // Headphones go with rooms 1 to 3 and speakers with room 4, so the two comparisons must agree.
    // Headphones with room 4 give true against false and speakers with room 2 false against true:
    // both are errors. Speakers with room 4 give false twice and pass.
    if (f.dolby >= 0 && f.dolbyRoom >= 0 && (f.dolby == 1) != (f.dolbyRoom <= 3)) {
        *error = f.dolby == 1 ? "--dolby-room takes 1 to 3 on headphones"
                              : "--dolby-room takes 4 on speakers";
        return false;
    }
    // Only --dolby satisfies this: a room given with --dolby-v2 alone is refused as well.
    if (f.dolby < 0 && f.dolbyRoom >= 0) {
        *error = "--dolby-room needs --dolby";
        return false;
    }
    static const unsigned long kDeviceRates[] = {8000, 44100, 48000, 88200, 96000, 176400, 192000};
    bool deviceRate = false;
    for (unsigned long r : kDeviceRates) {
        deviceRate = deviceRate || r == o.rate;
    }
    if (!deviceRate) {
        *error = "--rate " + std::to_string(o.rate) +
                 ": the device plays 8000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz";
        return false;
    }
    // Has to wait until the speaker code is final, because a virtualiser may have set it
    // regardless of --channels.
    if (channelsGiven && SpeakerCodeChannels(f.speakerCode) != o.channels) {
        *error = "--channels " + std::to_string(o.channels) + " does not match the speakers";
        return false;
    }
    if (o.demo && !sampleGiven)
        o.sample = SampleKind::F32;
    // Only a format named with --format can clash with dithering here; without that option the
    // sample kind is not judged at this point.
    if (f.dither && sampleGiven && o.sample != SampleKind::S16) {
        *error = "--dither is for 16-bit output (--format s16)";
        return false;
    }
    *options = o;
    return true;
}
