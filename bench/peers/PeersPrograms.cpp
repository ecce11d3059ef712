// Rows whose peer is an outside program, run (never linked) as a child process:
// - the render tool against sox on a plain copy of a 10 s and of a 60 s 48000 Hz 16-bit
//   stereo file, each side the whole process (start-up, set-up, reading, writing), by the CPU
//   time of the child;
// - headphone virtual surround (the engine alone on a 5.0 mix in 512-frame calls, its ambience
//   and side stages included) against ffmpeg's headphone filter over the same five channels
//   with the engine's own ear responses, per second of audio: ffmpeg's CPU time less that of
//   the same run through anull (decoding and the null output).
// A row whose program is not on the path is printed as a note.
#include <fftw3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/Peers.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundHp.h"
#include "driver/fx/virtualizers/surround/VirtualSurroundTables.h"

#ifndef HX70_RENDER
#define HX70_RENDER "hx70-render"
#endif

extern char** environ;

namespace peers_programs {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 48000;

// The program's path on PATH, or empty.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return {};
}

// Runs the program to its end, its output thrown away.
void RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid;
    posix_spawn_file_actions_destroy(&actions);
    // A program that failed did not do the work being timed: its row would be a false figure.
    if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_peers: %s %s\n", args[0].c_str(),
                     ran ? "failed: its row would time work it did not do" : "could not be started");
        std::exit(1);
    }
}

void Put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A RIFF WAV file: 16-bit PCM (tag 1) or 32-bit float (extensible with `mask` when non-zero).
void WriteWav(const std::string& path, unsigned channels, bool isFloat, uint32_t mask,
              const std::vector<uint8_t>& data) {
    const unsigned bits = isFloat ? 32 : 16;
    const unsigned align = channels * bits / 8;
    std::vector<uint8_t> fmt;
    Put16(fmt, mask ? 0xFFFE : isFloat ? 3 : 1);
    Put16(fmt, channels);
    Put32(fmt, kRate);
    Put32(fmt, kRate * align);
    Put16(fmt, align);
    Put16(fmt, bits);
    if (mask) {
        Put16(fmt, 22);
        Put16(fmt, bits);
        Put32(fmt, mask);
        const uint8_t sub[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), sub, sub + 16);
    }
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    Put32(b, uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, uint32_t(fmt.size()));
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, uint32_t(data.size()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

std::vector<uint8_t> Floats(const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// A temporary folder for the rows' files, removed when the program ends.
const std::string& Folder() {
    static struct Made {
        std::string path;
        Made() {
            char pattern[] = "/tmp/bench-peers-XXXXXX";
            const char* made = mkdtemp(pattern);
            path = made ? made : "/tmp";
        }
        ~Made() {
            if (path != "/tmp") {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        }
    } folder;
    return folder.path;
}

// The engine's ear responses (1024 taps), from its two 512-tap partitions' spectra.
std::vector<float> EarResponse(int table) {
    constexpr int kHalf = 512, kN = 1024;
    std::vector<float> taps;
    float* time = fftwf_alloc_real(kN);
    fftwf_complex* bins = fftwf_alloc_complex(kN / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(kN, bins, time, FFTW_ESTIMATE);
    for (int p = 0; p < 2; ++p) {
        const float* spectrum = g_VsHeadphoneSpectra[table] + p * 2 * VS_HP_BINS;
        for (int k = 0; k < VS_HP_BINS; ++k) {
            bins[k][0] = spectrum[2 * k];
            bins[k][1] = spectrum[2 * k + 1];
        }
        fftwf_execute(plan);
        for (int n = 0; n < kHalf; ++n) {
            taps.push_back(time[n] / float(kN));
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(bins);
    fftwf_free(time);
    return taps;
}

struct VirtualSurround {
    CEffectParamBlock params{nullptr};
    CVirtualSurroundHp* engine = nullptr;
    std::vector<std::vector<float>> mix;
    std::vector<std::vector<float>> work;
    float* ptrs[8] = {};
    size_t calls = 0;

    explicit VirtualSurround(size_t seconds) : mix(8), work(8, std::vector<float>(512)) {
        params.m_nSpeakerConfigCode = 1;  // headphones
        engine = new CVirtualSurroundHp(nullptr, &params);
        if (!engine->Init()) {
            delete engine;
            engine = nullptr;
        }
        std::mt19937 rng(99);
        std::normal_distribution<float> noise(0.0f, 3000.0f);
        for (int c = 0; c < 8; ++c) {
            mix[size_t(c)].assign(kRate * seconds, 0.0f);
            if (c <= 4) {
                for (float& v : mix[size_t(c)]) {
                    v = noise(rng);
                }
            }
            ptrs[c] = work[size_t(c)].data();
        }
        calls = kRate * seconds / 512;
    }
    ~VirtualSurround() { delete engine; }

    void Run() {
        for (size_t i = 0; i < calls; ++i) {
            for (int c = 0; c < 8; ++c) {
                std::memcpy(ptrs[c], mix[size_t(c)].data() + i * 512, 512 * sizeof(float));
            }
            engine->Process(ptrs, ptrs, 512);
        }
        peers::Keep(ptrs[0]);
    }
};

// A plain copy of a music-like stereo file (two tones and a little noise) through hx70-render
// against sox.
peers::Row CopyRow(const char* name, double target, unsigned seconds, unsigned seed,
                   const std::string& prefix) {
    peers::Row r;
    r.name = name;
    r.target = target;
    r.projectChildren = r.peerChildren = true;
    const std::string sox = OnPath("sox");
    if (sox.empty()) {
        r.skipped = "sox is not installed (scripts/install-deps installs it)";
        return r;
    }
    const size_t frames = size_t(kRate) * seconds;
    std::vector<uint8_t> data;
    data.reserve(frames * 4);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double t = double(i) / kRate;
            const double v = 0.3 * std::sin(6.283185307 * (220.0 + 110.0 * c) * t) +
                             0.2 * std::sin(6.283185307 * 3150.0 * t) + noise(rng);
            Put16(data, unsigned(int16_t(std::lrint(32767.0 * v))) & 0xFFFF);
        }
    }
    const std::string in = prefix + "-in.wav";
    WriteWav(in, 2, false, 0, data);
    const std::vector<std::string> ours = {
        HX70_RENDER, "--quiet", "--in", in, "--out", prefix + "-render.wav"};
    const std::vector<std::string> theirs = {sox, in, prefix + "-sox.wav"};
    r.project = [ours] { RunQuietly(ours); };
    r.peer = [theirs] { RunQuietly(theirs); };
    return r;
}

}  // namespace peers_programs

namespace peers {

std::string ProgramOnPath(const std::string& name) {
    return peers_programs::OnPath(name);
}
void RunProgram(const std::vector<std::string>& args) {
    peers_programs::RunQuietly(args);
}
void WriteFloatWav(const std::string& path, unsigned channels, const std::vector<float>& frames) {
    peers_programs::WriteWav(path, channels, true, 0, peers_programs::Floats(frames));
}
const std::string& TemporaryFolder() {
    return peers_programs::Folder();
}

void AddProgramRows(const Options& o, std::vector<Row>& rows) {
    using namespace peers_programs;
    const std::string dir = Folder();

    rows.push_back(CopyRow("render_startup_vs_sox", 2.0, 10, 7, dir + "/copy"));
    // The steady cost of the copy: a 60 s file, of which the start-up is a small part.
    rows.push_back(CopyRow("render_copy_60s_vs_sox", 1.5, o.smoke ? 2 : 60, 8, dir + "/copy60"));

    {
        Row r;
        r.name = "vsurround_vs_ffmpeg_headphone";
        r.target = 0.5;
        r.peerChildren = true;
        const std::string ffmpeg = OnPath("ffmpeg");
        const size_t seconds = o.smoke ? 1 : 10;
        auto engine = std::make_shared<VirtualSurround>(seconds);
        if (ffmpeg.empty()) {
            r.skipped = "ffmpeg is not installed (scripts/install-deps installs it)";
        } else if (!engine->engine) {
            r.skipped = "the headphone virtual surround engine was not made";
        } else {
            // ffmpeg's order of the five channels and the engine's tables of each (front left,
            // front right, surround left, surround right, centre; left ear then right).
            static const struct {
                const char* name;
                int source;
            } kOrder[5] = {{"FL", 0}, {"FR", 1}, {"FC", 4}, {"SL", 2}, {"SR", 3}};
            std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-i",
                                             dir + "/vs-in.wav"};
            for (const auto& ch : kOrder) {
                const std::vector<float> left = EarResponse(2 * ch.source);
                const std::vector<float> right = EarResponse(2 * ch.source + 1);
                std::vector<float> pair;
                for (size_t n = 0; n < left.size(); ++n) {
                    pair.push_back(left[n]);
                    pair.push_back(right[n]);
                }
                const std::string path = dir + "/hrir-" + ch.name + ".wav";
                WriteWav(path, 2, true, 0, Floats(pair));
                args.push_back("-i");
                args.push_back(path);
            }
            // 5.0 (side): the engine's front pair, centre and side pair, at full scale 1.
            std::vector<float> five;
            five.reserve(engine->mix[0].size() * 5);
            for (size_t i = 0; i < engine->mix[0].size(); ++i) {
                for (int c : {0, 1, 4, 2, 3}) {
                    five.push_back(engine->mix[size_t(c)][i] / 32768.0f);
                }
            }
            WriteWav(dir + "/vs-in.wav", 5, true, 0x1 | 0x2 | 0x4 | 0x200 | 0x400, Floats(five));
            std::vector<std::string> filtered = args;
            filtered.insert(filtered.end(),
                            {"-filter_complex",
                             "[0:a][1:a][2:a][3:a][4:a][5:a]headphone=map=FL|FR|FC|SL|SR:"
                             "type=freq[out]",
                             "-map", "[out]", "-f", "null", "-"});
            const std::vector<std::string> baseline = {
                ffmpeg, "-hide_banner", "-nostdin", "-i",   dir + "/vs-in.wav",
                "-af",  "anull",        "-f",       "null", "-"};
            r.project = [engine] { engine->Run(); };
            r.peer = [filtered] { RunQuietly(filtered); };
            r.peerBaseline = [baseline] { RunQuietly(baseline); };
            r.projectScale = r.peerScale = double(seconds);
        }
        rows.push_back(std::move(r));
    }
}

}  // namespace peers
