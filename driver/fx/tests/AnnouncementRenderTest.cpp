// Real speech through the whole filter: the seven channel announcements of the system's sound
// folder ("Front_Left.wav" and so on), each in its own channel of one 7.1 stream (the LFE
// silent) and one after another in time, played by the stream manager into a headphone device
// with each virtualiser of the layout stage on. Every left announcement must come out louder
// in the left ear than in the right between 2 and 8 kHz, and reach it first (0.2 to 0.8 ms at
// the sides and behind), every right one the other way round, the centre alike and at once in
// both; every virtualiser plays the programme as loud as the others, and all seven at once do
// not clip.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <wdm.h>

#include "driver/fx/tests/SignalMeasure.h"
#include "driver/fx/tests/VirtualiserRender.h"

#ifndef HX_ANNOUNCEMENT_DIR
#define HX_ANNOUNCEMENT_DIR "/usr/share/sounds/alsa"
#endif

namespace {

using vrender::kRate;
// Of each announcement only its loudest half second plays, to keep the run short; the gap
// between two lets the virtualisers' rooms and latency die away before the next one starts.
constexpr size_t kSpeechFrames = kRate / 2;
constexpr size_t kGapFrames = kRate / 4;

enum Side { kLeft, kRight, kMiddle };

enum Place { kFront, kSide, kBack };

struct Announcement {
    const char* file;
    ULONG channel;  // in the stream's 7.1 order: FL FR FC LFE BL BR SL SR
    Side side;
    Place place;
};

const Announcement kAnnouncements[] = {
    {"Front_Left.wav", 0, kLeft, kFront},     {"Front_Right.wav", 1, kRight, kFront},
    {"Front_Center.wav", 2, kMiddle, kFront}, {"Side_Left.wav", 6, kLeft, kSide},
    {"Side_Right.wav", 7, kRight, kSide},     {"Rear_Left.wav", 4, kLeft, kBack},
    {"Rear_Right.wav", 5, kRight, kBack},
};
constexpr size_t kCount = sizeof(kAnnouncements) / sizeof(kAnnouncements[0]);

// A mono file as floats at kRate; empty with *error set when it cannot be read.
std::vector<float> ReadMono(const std::string& path, std::string* error) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        *error = "cannot read " + path + " (" + sf_strerror(nullptr) +
                 "); scripts/install-deps installs the announcements with alsa-utils";
        return {};
    }
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    if (info.samplerate != int(kRate) || got <= 0) {
        *error = path + ": expected a " + std::to_string(kRate) + " Hz recording";
        return {};
    }
    std::vector<float> mono(static_cast<size_t>(got));
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = frames[i * size_t(info.channels)];
    }
    return mono;
}

// The loudest kSpeechFrames of the recording.
std::vector<float> LoudestStretch(const std::vector<float>& x) {
    if (x.size() <= kSpeechFrames) {
        return x;
    }
    double energy = 0.0;
    for (size_t i = 0; i < kSpeechFrames; ++i) {
        energy += double(x[i]) * x[i];
    }
    double best = energy;
    size_t at = 0;
    for (size_t i = kSpeechFrames; i < x.size(); ++i) {
        energy += double(x[i]) * x[i] - double(x[i - kSpeechFrames]) * x[i - kSpeechFrames];
        if (energy > best) {
            best = energy;
            at = i + 1 - kSpeechFrames;
        }
    }
    return std::vector<float>(x.begin() + long(at), x.begin() + long(at + kSpeechFrames));
}

// The announcements as one interleaved 8-channel 16-bit stream, the n-th starting at
// n * (kSpeechFrames + kGapFrames).
class AnnouncementStream {
public:
    bool Load(std::string* error) {
        const size_t slot = kSpeechFrames + kGapFrames;
        pcm.assign((kCount * slot + kGapFrames) * 8, 0);
        for (size_t n = 0; n < kCount; ++n) {
            std::string path = HX_ANNOUNCEMENT_DIR;  // appended in steps: g++ 12 misreads a sum
            path += '/';
            path += kAnnouncements[n].file;
            const std::vector<float> speech = ReadMono(path, error);
            if (speech.empty()) {
                return false;
            }
            const std::vector<float> part = LoudestStretch(speech);
            for (size_t i = 0; i < part.size(); ++i) {
                const float v = std::fmax(-1.0f, std::fmin(part[i], 1.0f));
                pcm[(n * slot + i) * 8 + kAnnouncements[n].channel] = SHORT(std::lrint(v * 32767));
            }
        }
        return true;
    }
    size_t Frames() const { return pcm.size() / 8; }

    std::vector<SHORT> pcm;
};

class AnnouncementRenderTest : public testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() {
        stream = new AnnouncementStream;
        if (!stream->Load(&loadError)) {
            stream->pcm.clear();
        }
    }
    static void TearDownTestSuite() {
        delete stream;
        stream = nullptr;
    }

    static AnnouncementStream* stream;
    static std::string loadError;
};

AnnouncementStream* AnnouncementRenderTest::stream = nullptr;
std::string AnnouncementRenderTest::loadError;

// Energy per ear over [from, to) of the interleaved stereo output between 2 and 8 kHz, where
// the head's shadow sets the ears apart.
void EarEnergy(const std::vector<float>& out, size_t from, size_t to, double* left, double* right) {
    std::vector<float> l, r;
    measure::Split(out, from, to, &l, &r);
    *left = measure::BandEnergy(l, 2000.0, 8000.0, kRate);
    *right = measure::BandEnergy(r, 2000.0, 8000.0, kRate);
}

// Mean square of both ears over the whole output, in dB of full scale.
double ProgrammeLevel(const std::vector<float>& out) {
    double e = 0.0;
    for (float v : out) {
        e += double(v) * v;
    }
    return 10.0 * std::log10(e / double(out.size()) + 1e-30);
}

TEST_P(AnnouncementRenderTest, EachAnnouncementIsLouderInItsOwnEar) {
    ASSERT_TRUE(loadError.empty()) << loadError;
    const vrender::Virtualiser& v = vrender::Virtualisers()[GetParam()];
    SCOPED_TRACE(v.name);
    const std::vector<float> out = vrender::Render(v, stream->pcm);
    ASSERT_FALSE(HasFailure());

    // Each announcement's span, with the gap after it for the chain's latency and rooms.
    const size_t slot = kSpeechFrames + kGapFrames;
    for (size_t n = 0; n < kCount; ++n) {
        const Announcement& a = kAnnouncements[n];
        double left, right;
        EarEnergy(out, n * slot, (n + 1) * slot, &left, &right);
        ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
        const double db = 10.0 * std::log10((left + 1e-12) / (right + 1e-12));
        std::vector<float> l, r;
        measure::Split(out, n * slot, (n + 1) * slot, &l, &r);
        const double itdMs = measure::InterauralDelayOfStretch(l, r, kRate) * 1000.0;
        std::printf("%-32s %-16s 2-8 kHz L-R %+6.1f dB  ITD %+5.2f ms\n", v.name, a.file, db,
                    itdMs);
        ASSERT_GT(left + right, 1e-6) << a.file << " is silent";
        if (a.side == kLeft) {
            EXPECT_GT(db, 1.0) << a.file << ": left ear only " << db << " dB above the right";
        } else if (a.side == kRight) {
            EXPECT_LT(db, -1.0) << a.file << ": right ear only " << -db << " dB above the left";
        } else {
            EXPECT_LT(std::fabs(db), 1.0) << a.file << ": off centre by " << db << " dB";
            EXPECT_LT(std::fabs(itdMs), 0.1) << a.file << ": the ears " << itdMs << " ms apart";
            continue;
        }
        // The near ear first: positive lead for the left, 0.2 to 0.8 ms at the sides and behind.
        const double lead = a.side == kLeft ? itdMs : -itdMs;
        if (a.place == kFront) {
            EXPECT_GT(lead, 0.1) << a.file;
            EXPECT_LT(lead, 0.5) << a.file;
        } else if (a.place == kSide || v.ownBacks) {
            EXPECT_GE(lead, 0.2) << a.file;
            EXPECT_LE(lead, 0.8) << a.file;
        } else {
            EXPECT_GE(lead, 0.0) << a.file;
        }
    }
}

// The same programme plays at the same loudness whichever virtualiser renders it, for headphones
// or two speakers, and all seven announcements at once, the loudest channel peaking at -6 dBFS,
// do not clip.
TEST(AnnouncementLevels, VirtualisersPlayAlikeAndAFullMixDoesNotClip) {
    AnnouncementStream scene;
    std::string error;
    ASSERT_TRUE(scene.Load(&error)) << error;
    // All at once: every announcement from the start, scaled so the loudest channel peaks at
    // -6 dBFS.
    const size_t slot = kSpeechFrames + kGapFrames;
    std::vector<SHORT> all(slot * 8, 0);
    int peak = 1;
    for (size_t n = 0; n < kCount; ++n) {
        const ULONG c = kAnnouncements[n].channel;
        for (size_t i = 0; i < slot; ++i) {
            all[i * 8 + c] = scene.pcm[(n * slot + i) * 8 + c];
            peak = std::max(peak, std::abs(int(all[i * 8 + c])));
        }
    }
    for (SHORT& s : all) {
        s = SHORT(std::lrint(double(s) * 16384.0 / peak));
    }
    std::vector<vrender::Virtualiser> every = vrender::Virtualisers();
    for (const vrender::Virtualiser& v : vrender::SpeakerVirtualisers()) {
        every.push_back(v);
    }
    double lo = 1e9, hi = -1e9;
    for (const vrender::Virtualiser& v : every) {
        SCOPED_TRACE(v.name);
        const double level = ProgrammeLevel(vrender::Render(v, scene.pcm));
        const std::vector<float> mix = vrender::Render(v, all);
        double top = 0.0;
        size_t clipped = 0;
        for (float x : mix) {
            top = std::max(top, double(std::fabs(x)));
            clipped += std::fabs(x) >= 0.9999f ? 1 : 0;
        }
        std::printf(
            "%-32s programme %6.1f dBFS, 7.1 mix at -6 dBFS peaks at %5.1f dBFS, %zu "
            "samples clipped\n",
            v.name, level, 20.0 * std::log10(top + 1e-30), clipped);
        EXPECT_EQ(clipped, 0u);
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    EXPECT_LE(hi - lo, 2.0) << "levels differ between the virtualisers";
}

INSTANTIATE_TEST_SUITE_P(Virtualisers, AnnouncementRenderTest,
                         testing::Range<size_t>(0, vrender::Virtualisers().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return vrender::TestName(info.param);
                         });

}  // namespace
