// hx70-voice: runs the microphone voice engine over a recorded two-microphone WAV file, the way
// the capture filter does for every captured buffer, and writes the processed voice.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wdm.h>

#include "driver/voice/echo/ArrayAec.h"
#include "driver/voice/echo/TimeDomainAec.h"
#include "driver/voice/VoiceEngine.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/WavFile.h"

namespace {

constexpr int kRate = 48000;
// Both processing loops offer the recording in blocks of at most this many frames. The last block
// is whatever is left: 1000 frames go in as 480, 480 and 40.
constexpr ULONG kBufferFrames = 480;  // 10 ms, a typical capture buffer

const char kUsage[] =
    "usage: hx70-voice [options] MIC.wav OUT.wav\n"
    "\n"
    "Runs the voice engine over MIC.wav (48000 Hz, two channels: the two microphones) and\n"
    "writes OUT.wav: 48000 Hz stereo with the band-limited first microphone on the first\n"
    "channel and the processed voice on the second (or, with --16k, the engine's 16000 Hz\n"
    "path: the processed voice alone, mono).\n"
    "\n"
    "Mode (default: all switches off, mode 4):\n"
    "  --mode N              0 echo cancellation with the microphone array, 1 time-domain\n"
    "                        echo cancellation, 2 beam forming, 3 noise reduction, 4 off,\n"
    "                        5 environmental noise cancellation\n"
    "  --echo-cancel, --beam-forming, --noise-reduction, --noise-cancel\n"
    "                        the four switches, combined as the engine combines them\n"
    "Array and echo canceller:\n"
    "  --far FAR.wav         far-end (played) signal for echo cancellation, 48000 Hz, first\n"
    "                        channel used; silence when absent\n"
    "  --array broadside|endfire   array type (default broadside)\n"
    "  --spacing MM          microphone spacing in millimetres (default 21)\n"
    "  --criteria N          array criterion (default 1 broadside, 0 end-fire)\n"
    "  --aec-type N          type of the time-domain echo canceller (default 0). Its filter\n"
    "                        is 32 ms long but holds an echo only in its first half (it\n"
    "                        restarts when the older half carries the energy): without\n"
    "                        --delay-search it cancels echo paths up to 15 ms; with it, a bulk\n"
    "                        delay of the measured delay less 3 ms brings paths up to 32 ms\n"
    "                        (or a longer one found outside the range) into those 15 ms; what\n"
    "                        a room adds more than 12 ms after the main path stays. With the\n"
    "                        far end playing and a near talker but no echo, the filter keeps\n"
    "                        adapting on the talker and adds the far end about 13 dB under\n"
    "                        the talker\n"
    "  --half-rate           let the modules work at 8000 Hz\n"
    "  --sensitivity N       beamformer sensitivity flag\n"
    "  --delay-search        search the echo delay. Reported at the end, the same in modes 0\n"
    "                        and 1: the reference's bulk delay (the measured delay less 3 ms,\n"
    "                        less 2 ms from 5 to 8 ms, none up to 5 ms) and the measured delay.\n"
    "                        The search measures 0 to 32 ms; a longer echo is reported as\n"
    "                        outside that range and cancelled on while the search goes on.\n"
    "                        Searching, the microphone passes unchanged until nine 256 ms\n"
    "                        stretches of far-end speech have been measured (2.3 s at least)\n"
    "  --auto-gain           automatic gain control of the time-domain echo canceller\n"
    "  --no-prefilter, --no-postfilter, --no-calibration\n"
    "Output:\n"
    "  --16k                 write the 16000 Hz path (mono)\n"
    "  --dump PREFIX         also write the engine's 16000 Hz diagnostic copies:\n"
    "                        PREFIX-mic.wav, PREFIX-reference.wav, PREFIX-processed.wav\n"
    "  --help                this text\n";

// Settings collected from the command line, with the defaults that hold when an option is absent.
// A criteria or sensitivity of -1 means "not given": ParseArgs replaces the criteria by one that
// suits the array type, while a sensitivity of -1 makes main leave the engine's own setting
// untouched.
struct Options {
    std::string mic;
    std::string out;
    std::string far;
    std::string dump;
    int switches[4] = {0, 0, 0, 0};  // echo cancel, beam forming, noise reduction, noise cancel
    int arrayType = 1;
    float spacing = 21.0f;
    int criteria = -1;
    int aecType = 0;
    int halfRate = 0;
    int sensitivity = -1;
    int delaySearch = 0;
    int autoGain = 0;
    int preFilter = 1;
    int postFilter = 1;
    int calibration = 1;
    bool rate16k = false;
};

// Accepts a decimal number from lo to hi that fills the whole text, so "5x", "" and out-of-range
// numbers fail. On failure *value keeps what it held, and the caller prints the message.
bool ParseInt(const char* text, int lo, int hi, int* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *value = int(v);
    return true;
}

// 0 to go on, 1 for an error, 2 after --help.
int ParseArgs(int argc, char** argv, Options* o) {
    // Names without a dash are gathered here and counted after the loop, so options may stand
    // before, between or after the two files.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves i past it, so the loop does not
        // read it again as an option. It takes whatever comes next, even text with a leading dash:
        // "--far --16k" makes "--16k" the far-end file name. At the end of the command line it
        // prints a message and returns null.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "hx70-voice: %s needs %s\n", a.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 2;
        } else if (a == "--mode") {
            const char* v = value("a mode number");
            int mode = 0;
            if (!v || !ParseInt(v, 0, 5, &mode)) {
                std::fprintf(stderr, "hx70-voice: --mode takes 0 to 5\n");
                return 1;
            }
            // One row for each mode number, with the columns in the order of Options::switches;
            // mode 0, for example, is echo cancel plus beam forming.
            static const int kSwitches[6][4] = {{1, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                                {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
            // All four switches are replaced, so order matters: "--mode 3 --echo-cancel" ends as
            // {1, 0, 1, 0}, while "--echo-cancel --mode 3" ends as {0, 0, 1, 0}.
            std::memcpy(o->switches, kSwitches[mode], sizeof(o->switches));
        } else if (a == "--echo-cancel") {
            o->switches[0] = 1;
        } else if (a == "--beam-forming") {
            o->switches[1] = 1;
        } else if (a == "--noise-reduction") {
            o->switches[2] = 1;
        } else if (a == "--noise-cancel") {
            o->switches[3] = 1;
        } else if (a == "--far") {
            const char* v = value("a file");
            if (!v) {
                return 1;
            }
            o->far = v;
        } else if (a == "--array") {
            const char* v = value("broadside or endfire");
            if (!v || (std::strcmp(v, "broadside") != 0 && std::strcmp(v, "endfire") != 0)) {
                std::fprintf(stderr, "hx70-voice: --array takes broadside or endfire\n");
                return 1;
            }
            // The array type is 1 for broadside and 0 for end-fire; the default criterion chosen
            // after the loop depends on this value.
            o->arrayType = std::strcmp(v, "broadside") == 0 ? 1 : 0;
        } else if (a == "--spacing") {
            const char* v = value("millimetres");
            char* end = nullptr;
            const float mm = v ? std::strtof(v, &end) : 0.0f;
            // The range test is written as a negated "inside" test so that "nan", which strtof
            // accepts, is rejected too: every comparison with it is false.
            if (!v || end == v || *end != '\0' || !(mm > 0.0f && mm <= 1000.0f)) {
                std::fprintf(stderr, "hx70-voice: --spacing takes millimetres above 0\n");
                return 1;
            }
            o->spacing = mm;
        } else if (a == "--criteria" || a == "--aec-type" || a == "--sensitivity") {
            // The three options share one parser and one range. The chained conditional further
            // down yields the field itself, not a copy, so the assignment lands in the field that
            // belongs to the option.
            const char* v = value("a number");
            int n = 0;
            if (!v || !ParseInt(v, 0, 1000, &n)) {
                std::fprintf(stderr, "hx70-voice: %s takes a number from 0\n", a.c_str());
                return 1;
            }
            (a == "--criteria" ? o->criteria : a == "--aec-type" ? o->aecType : o->sensitivity) = n;
        } else if (a == "--half-rate") {
            o->halfRate = 1;
        } else if (a == "--delay-search") {
            o->delaySearch = 1;
        } else if (a == "--auto-gain") {
            o->autoGain = 1;
        } else if (a == "--no-prefilter") {
            o->preFilter = 0;
        } else if (a == "--no-postfilter") {
            o->postFilter = 0;
        } else if (a == "--no-calibration") {
            o->calibration = 0;
        } else if (a == "--16k") {
            o->rate16k = true;
        } else if (a == "--dump") {
            const char* v = value("a file prefix");
            if (!v) {
                return 1;
            }
            o->dump = v;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here, because the test asks for more than one character; it
            // counts as a file name.
            std::fprintf(stderr, "hx70-voice: unknown option %s (see --help)\n", a.c_str());
            return 1;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "hx70-voice: give MIC.wav and OUT.wav (see --help)\n");
        return 1;
    }
    o->mic = files[0];
    o->out = files[1];
    // The default criterion is settled after the loop because --array may come later on the
    // command line than any other option. A criterion given by the user is 0 or more and stays.
    if (o->criteria < 0) {
        o->criteria = o->arrayType == 1 ? 1 : 0;
    }
    return 0;
}

// What a read file holds.
struct VoiceFile {
    int samplerate = 0;
    int channels = 0;
    size_t frames = 0;
};

// Reads a whole file as 16-bit frames, whatever its sample format (the same content in 16,
// 24-bit or float gives the same frames); channels and rate are checked by the caller.
bool ReadVoiceWav(const std::string& path, std::vector<SHORT>* samples, VoiceFile* info) {
    *info = VoiceFile{};
    AudioBuffer audio;
    std::string error;
    if (!ReadWav(path, &audio, &error)) {
        std::fprintf(stderr, "hx70-voice: %s\n", error.c_str());
        return false;
    }
    // Limits checked before anything is allocated for the samples: at most 8 channels, at most
    // 172,800,000 frames (an hour at 48000 Hz), and a rate that fits the int it is stored in
    // below.
    if (audio.channels > 8 || audio.Frames() > size_t(kRate) * 3600 || audio.rate > 0x7FFFFFFFul) {
        std::fprintf(stderr, "hx70-voice: %s: unsupported layout (%d channels, %zu frames)\n",
                     path.c_str(), audio.channels, audio.Frames());
        return false;
    }
    const size_t count = audio.Frames() * size_t(audio.channels);
    samples->assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        // Full scale is 32768, so 0.5 becomes 16384. A sample of 1.0 would become 32768, one more
        // than 16 bits hold, and the clamp makes it 32767; without the clamp the conversion could
        // flip its sign.
        const double v = std::lrint(audio.Sample(i) * 32768.0);
        (*samples)[i] = SHORT(std::clamp(v, -32768.0, 32767.0));
    }
    info->samplerate = int(audio.rate);
    info->channels = audio.channels;
    info->frames = audio.Frames();
    return true;
}

// Writes interleaved 16-bit samples. The frames argument counts one sample per channel, so a
// caller with a stereo vector passes half its size; samples must hold frames * channels values.
bool WriteVoiceWav(const std::string& path, const SHORT* samples, size_t frames, int channels,
                   int rate) {
    AudioBuffer audio;
    audio.rate = unsigned(rate);
    audio.channels = channels;
    audio.sample = SampleKind::S16;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples);
    audio.data.assign(bytes, bytes + frames * size_t(channels) * sizeof(SHORT));
    std::string error;
    if (!WriteWav(path, audio, &error)) {
        std::fprintf(stderr, "hx70-voice: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Turns a module status into words for the user. main asks twice, once after the settings are made
// and once after the run, because a module may fail while it processes.
const char* StatusText(NTSTATUS s) {
    if (s == STATUS_SUCCESS) {
        return "running";
    }
    if (s == STATUS_NOT_IMPLEMENTED) {
        return "no module of this mode in this build: microphone passed through";
    }
    if (s == STATUS_INSUFFICIENT_RESOURCES) {
        return "module could not be made or failed: microphone passed through";
    }
    return "failed: microphone passed through";
}

// Callback handed to VoiceEngineCreate. The level is a fixed-point number with 16 fraction bits,
// so -196608 prints as -3.00 dB. The context pointer is not used.
LONG PrintLevel(PVOID, LONG level) {
    std::fprintf(stderr, "hx70-voice: noise canceller level %.2f dB\n", level / 65536.0);
    return 0;
}

// Diagnostic copies of every chunk, collected for --dump.
struct Dump {
    std::vector<SHORT> mic;
    std::vector<SHORT> reference;
    std::vector<SHORT> processed;

    // Appends what the engine holds from its latest processing call, so main calls it once after
    // each block. Mic and processed copies are stereo and give two samples per frame, the
    // reference gives one. main switches the copies on under the same condition, a prefix given
    // with --dump.
    void Take(const CVoiceEngine& e) {
        const CVoiceEngine::DiagnosticCopies d = e.GetDiagnosticCopies();
        mic.insert(mic.end(), d.Mic, d.Mic + 2 * d.Count);
        reference.insert(reference.end(), d.Reference, d.Reference + d.Count);
        processed.insert(processed.end(), d.Processed, d.Processed + 2 * d.Count);
    }
};

// The echo delay the engine reports (the bulk delay of the reference), in the same words in every
// mode, with what the search measured.
void ReportEchoDelay(CVoiceEngine& engine) {
    const CTimeDomainAec* aec = nullptr;  // the canceller whose search the engine reports
    // This starting value is not printed when the module is absent: aec is then null as well, and
    // the function returns before it looks at the state.
    int state = CTimeDomainAec::kSearching;
    const char* meanwhile = "";
    if (engine.GetMode() == CVoiceEngine::kModeTimeDomainAec) {
        // The module is asked for by kind, and the kind decides which class the cast may name; the
        // two must be changed together.
        aec = static_cast<CTimeDomainAec*>(engine.GetModule(EVoiceModuleKind::TimeDomainAec));
        state = aec ? aec->GetSearchState() : state;
        meanwhile = "the microphone passed unchanged";
    } else if (engine.GetMode() == CVoiceEngine::kModeArrayAec) {
        auto* array = static_cast<CArrayAec*>(engine.GetModule(EVoiceModuleKind::ArrayAec));
        // The measured delays are read from canceller 0, while the search state comes from the
        // array as a whole.
        aec = array ? array->Canceller(0) : nullptr;
        state = array ? array->GetSearchState() : state;
        meanwhile = "the beamformer alone made the voice";
    }
    // Reached in the modes without echo cancellation, and also when the canceller's module could
    // not be had.
    if (!aec) {
        std::fprintf(stderr, "hx70-voice: echo delay %.1f ms (no echo canceller)\n",
                     engine.GetEchoDelay());
        return;
    }
    // Tested before the search state: with an echo beyond the range the search still goes on, so
    // the next branch would call the delay "not found" although the echo is being cancelled.
    if (aec->GetOutsideDelay() > 0.0f) {
        std::fprintf(stderr,
                     "hx70-voice: echo delay %.1f ms (the reference's bulk delay; the echo was "
                     "measured at %.1f ms, beyond the search's 0 to %.0f ms, and is cancelled on "
                     "while the search goes on)\n",
                     engine.GetEchoDelay(), aec->GetOutsideDelay(),
                     CEchoDelayEstimator::kMaxDelayMs);
    } else if (state == CTimeDomainAec::kSearching) {
        std::fprintf(stderr,
                     "hx70-voice: echo delay not found (the search went on to the end; %s)\n",
                     meanwhile);
    } else {
        // The two numbers differ by design: following the help text, an echo measured at 20.0 ms
        // goes with a bulk delay of 17.0 ms, which leaves the filter some room ahead of the main
        // path.
        std::fprintf(stderr,
                     "hx70-voice: echo delay %.1f ms (the reference's bulk delay; the echo was "
                     "measured at %.1f ms)\n",
                     engine.GetEchoDelay(), aec->GetMeasuredDelay());
    }
}

}  // namespace

// Checks the command line and the output names, loads both recordings, sets up the engine, runs it
// block by block and writes the results. The exit code is 0 on success and after --help, 2 for a
// bad command line, and 1 for any later failure.
int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseArgs(argc, argv, &o);
    if (parsed != 0) {
        return parsed == 2 ? 0 : 2;
    }

    // Every file it writes is read first: none of them may be an input.
    std::string error;
    // The dump names are built here and again where the files are written; a name changed in one
    // place alone would escape this check. Without --dump they are empty strings, which the loop
    // skips.
    for (const std::string& out : {o.out, o.dump.empty() ? std::string() : o.dump + "-mic.wav",
                                   o.dump.empty() ? std::string() : o.dump + "-reference.wav",
                                   o.dump.empty() ? std::string() : o.dump + "-processed.wav"}) {
        if (!out.empty() && !CheckOutputIsNoInput(out, {o.mic, o.far}, &error)) {
            std::fprintf(stderr, "hx70-voice: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<SHORT> mic;
    VoiceFile micInfo;
    if (!ReadVoiceWav(o.mic, &mic, &micInfo)) {
        return 1;
    }
    if (micInfo.samplerate != kRate || micInfo.channels != 2) {
        std::fprintf(
            stderr,
            "hx70-voice: %s must be 48000 Hz with two channels (it has %d Hz, %d channels)\n",
            o.mic.c_str(), micInfo.samplerate, micInfo.channels);
        return 1;
    }
    // Frames count one sample per channel, so mic holds 2 * frames samples and frame k starts at
    // index 2 * k.
    const size_t frames = micInfo.frames;

    // The reference as the engine takes it: 16-bit stereo frames, the first channel used.
    std::vector<SHORT> reference;
    if (!o.far.empty()) {
        std::vector<SHORT> far;
        VoiceFile farInfo;
        if (!ReadVoiceWav(o.far, &far, &farInfo)) {
            return 1;
        }
        if (farInfo.samplerate != kRate) {
            std::fprintf(stderr, "hx70-voice: %s must be 48000 Hz (it is %d Hz)\n", o.far.c_str(),
                         farInfo.samplerate);
            return 1;
        }
        // The reference gets the length of the microphone recording, so one frame index serves
        // both. A shorter far end is followed by silence, a longer one is cut off.
        reference.assign(2 * frames, 0);
        const size_t n = std::min(frames, farInfo.frames);
        for (size_t i = 0; i < n; ++i) {
            // The step is the far file's own channel count, so mono and multichannel files both
            // work: in a stereo file, frame 2 is read from index 4. The second reference channel
            // stays 0.
            reference[2 * i] = far[i * size_t(farInfo.channels)];
        }
    }

    CVoiceEngine* engine = nullptr;
    if (!NT_SUCCESS(VoiceEngineCreate(&engine, PrintLevel))) {
        std::fprintf(stderr, "hx70-voice: no memory for the voice engine\n");
        return 1;
    }
    // The settings from here to the switches are in place before the empty Process call below,
    // which carries out the mode change they belong to.
    engine->SetArrayType(o.arrayType);
    engine->SetMicSpacing(o.spacing);
    engine->SetHalfRate(o.halfRate);
    engine->SetDiagnosticCopies(o.dump.empty() ? 0 : 1);
    engine->SetAecMode(o.aecType);
    engine->SetArrayCriteria(o.criteria);
    engine->SetPreFilter(o.preFilter);
    engine->SetMicCalibration(o.calibration);
    engine->SetEchoCancel(o.switches[0]);
    engine->SetBeamForming(o.switches[1]);
    engine->SetNoiseReduction(o.switches[2]);
    engine->SetNoiseCancel(o.switches[3]);
    // An empty call makes the mode change, so the settings below reach the new module.
    ULONG none = 0;
    // Process takes the byte counts by pointer and writes them back, so even an empty call needs
    // two variables, both zero to go with the null buffers.
    ULONG noRoom = 0;
    engine->Process(nullptr, nullptr, &none, nullptr, &noRoom);
    engine->SetPostFilter(o.postFilter);
    engine->SetAutoGain(o.autoGain);
    engine->SetDelaySearch(o.delaySearch);
    if (o.sensitivity >= 0) {
        engine->SetSensitivity(o.sensitivity);
    }
    std::fprintf(stderr, "hx70-voice: mode %d, %s\n", engine->GetMode(),
                 StatusText(engine->GetModuleStatus()));

    Dump dump;
    bool ok = true;
    if (!o.rate16k) {
        // ProcessInPlace overwrites the buffer it is given, so it works on a copy that becomes the
        // output file.
        std::vector<SHORT> out = mic;
        for (size_t done = 0; done < frames;) {
            const ULONG n = ULONG(std::min<size_t>(kBufferFrames, frames - done));
            // Without a far-end file the engine gets a null reference. Otherwise both pointers
            // move by two samples per frame and stay on the same moment of the recordings.
            engine->ProcessInPlace(out.data() + 2 * done,
                                   reference.empty() ? nullptr : reference.data() + 2 * done, n);
            if (!o.dump.empty()) {
                dump.Take(*engine);
            }
            done += n;
        }
        ok = WriteVoiceWav(o.out, out.data(), frames, 2, kRate);
    } else {
        // The 16000 Hz path yields one frame for three, so this holds a third of the whole
        // recording as stereo frames, plus two spare. It is used again for each block, and voice
        // collects the result.
        std::vector<SHORT> out(2 * (frames / 3 + 2));
        std::vector<SHORT> voice;
        size_t done = 0;
        while (done < frames) {
            // A stereo frame of 16-bit samples takes 4 bytes, so a full block is 1920 bytes. Both
            // counts go in as what is offered, input bytes and output room, and come back as what
            // was used; they must be set anew for each call.
            ULONG micBytes = ULONG(std::min<size_t>(kBufferFrames, frames - done) * 4);
            ULONG outBytes = ULONG(out.size() * 2);
            engine->Process(mic.data() + 2 * done,
                            reference.empty() ? nullptr : reference.data() + 2 * done, &micBytes,
                            out.data(), &outBytes);
            // If the engine takes no input, done would not move and the loop would never end. What
            // was collected until then is still written.
            if (micBytes == 0) {
                break;
            }
            // The output is stereo as well, so 640 bytes are 160 frames. The first channel of each
            // is kept, which makes the mono file.
            for (ULONG i = 0; i < outBytes / 4; ++i) {
                voice.push_back(out[2 * i]);
            }
            if (!o.dump.empty()) {
                dump.Take(*engine);
            }
            // Moves on by what the engine took, which may be less than was offered; the rest is
            // offered again in the next round.
            done += micBytes / 4;
        }
        ok = WriteVoiceWav(o.out, voice.data(), voice.size(), 1, 16000);
    }
    // The report reads the engine's modules, so it has to come before Destroy.
    if (o.delaySearch) {
        ReportEchoDelay(*engine);
    }
    // Tells of a module that failed during the run. The exit code does not change, since the
    // output was still written, with the microphone passed through.
    if (!NT_SUCCESS(engine->GetModuleStatus())) {
        std::fprintf(stderr, "hx70-voice: %s\n", StatusText(engine->GetModuleStatus()));
    }
    // The engine must not be touched after this. The dump files can still be written, because Take
    // copied the samples into its own vectors.
    engine->Destroy();

    if (ok && !o.dump.empty()) {
        // The dumps are written if the main output succeeded, and the first failure stops the
        // rest. The stereo vectors are halved to get frames; the reference is mono, so its size is
        // already the frame count.
        ok = WriteVoiceWav(o.dump + "-mic.wav", dump.mic.data(), dump.mic.size() / 2, 2, 16000) &&
             WriteVoiceWav(o.dump + "-reference.wav", dump.reference.data(), dump.reference.size(),
                           1, 16000) &&
             WriteVoiceWav(o.dump + "-processed.wav", dump.processed.data(),
                           dump.processed.size() / 2, 2, 16000);
    }
    return ok ? 0 : 1;
}
