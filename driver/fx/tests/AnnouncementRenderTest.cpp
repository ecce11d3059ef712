// Real speech through the whole filter: the seven channel announcements of the system's sound
// folder ("Front_Left.wav" and so on), each in its own channel of one 7.1 stream (the LFE
// silent) and one after another in time, played by the stream manager into a headphone device
// with each virtualiser of the layout stage on. Every left announcement must come out louder
// in the left ear than in the right, and every right one the other way round.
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

#include "driver/fx/EffectInterfaces.h"
#include "driver/fx/IVoiceControl.h"
#include "driver/fx/RenderChain.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/StreamTestSupport.h"

#ifndef HX_ANNOUNCEMENT_DIR
#define HX_ANNOUNCEMENT_DIR "/usr/share/sounds/alsa"
#endif

namespace {

constexpr ULONG kRate = 48000;
// Of each announcement only its loudest half second plays, to keep the run short; the gap
// between two lets the virtualisers' rooms and latency die away before the next one starts.
constexpr size_t kSpeechFrames = kRate / 2;
constexpr size_t kGapFrames = kRate / 4;

enum Side { kLeft, kRight, kMiddle };

struct Announcement {
    const char* file;
    ULONG channel;  // in the stream's 7.1 order: FL FR FC LFE BL BR SL SR
    Side side;
};

const Announcement kAnnouncements[] = {
    {"Front_Left.wav", 0, kLeft},  {"Front_Right.wav", 1, kRight}, {"Front_Center.wav", 2, kMiddle},
    {"Side_Left.wav", 6, kLeft},   {"Side_Right.wav", 7, kRight},  {"Rear_Left.wav", 4, kLeft},
    {"Rear_Right.wav", 5, kRight},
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
            const std::vector<float> speech =
                ReadMono(std::string(HX_ANNOUNCEMENT_DIR) + "/" + kAnnouncements[n].file, error);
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

struct Virtualiser {
    const char* name;
    std::function<HRESULT(IEffectFilter*)> enable;
    // The render chain's engine that must exist once the stream manager is open.
    std::function<bool(const CRenderChain*)> built;
};

template <class I>
I* Query(IEffectFilter* filter, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(filter->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

template <class I, class F>
HRESULT With(IEffectFilter* filter, REFIID iid, F f) {
    I* i = Query<I>(filter, iid);
    if (!i) {
        return E_NOINTERFACE;
    }
    const HRESULT hr = f(i);
    i->Release();
    return hr;
}

const Virtualiser kVirtualisers[] = {
    {"surround headphone",
     [](IEffectFilter* f) {
         return With<ISfxEffect>(f, IID_ISfxEffect, [](ISfxEffect* s) {
             HRESULT hr = s->SetSFXMode(1);
             hr = SUCCEEDED(hr) ? s->SetSFXHpRoom(1) : hr;
             return SUCCEEDED(hr) ? s->EnableSfx(1) : hr;
         });
     },
     nullptr},
    {"Dolby Headphone",
     [](IEffectFilter* f) {
         return With<IDolbyHeadphone>(f, IID_IDolbyHeadphone, [](IDolbyHeadphone* d) {
             const HRESULT hr = d->SetDolbyHeadphoneRoom(1);
             return SUCCEEDED(hr) ? d->EnableDolbyHeadphone(1) : hr;
         });
     },
     [](const CRenderChain* c) { return c->DolbyHeadphone() != nullptr; }},
    {"Dolby Headphone V2",
     [](IEffectFilter* f) {
         return With<IDolbyHeadphoneV2>(f, IID_IDolbyHeadphoneV2, [](IDolbyHeadphoneV2* d) {
             return d->EnableDolbyHeadphoneV2(1);
         });
     },
     [](const CRenderChain* c) { return c->DolbyHeadphoneV2() != nullptr; }},
    {"virtual surround for headphones",
     [](IEffectFilter* f) {
         return With<IVirtualSurroundHp>(f, IID_IVirtualSurroundHp, [](IVirtualSurroundHp* v) {
             return v->EnableVirtualSurroundHp(1);
         });
     },
     nullptr},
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

// Energy per ear over [from, to) of the interleaved stereo output, of the first difference: the
// speech band above about 1 kHz, where the head's shadow sets the ears apart, outweighs the
// voice's low fundamental that reaches both ears alike.
void EarEnergy(const std::vector<float>& out, size_t from, size_t to, double* left, double* right) {
    *left = *right = 0.0;
    for (size_t i = from + 1; i < to && 2 * i + 1 < out.size(); ++i) {
        const double l = double(out[2 * i]) - out[2 * i - 2];
        const double r = double(out[2 * i + 1]) - out[2 * i - 1];
        *left += l * l;
        *right += r * r;
    }
}

TEST_P(AnnouncementRenderTest, EachAnnouncementIsLouderInItsOwnEar) {
    ASSERT_TRUE(loadError.empty()) << loadError;
    const Virtualiser& v = kVirtualisers[GetParam()];
    SCOPED_TRACE(v.name);

    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(filterdata::CommittedFile()));
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
    // The wave miniport's set-up, then the effect, then a headphone device with float samples.
    EXPECT_EQ(filter->Initialize(65, 65, 0, 0, -1, 0, 0, 192000, 192000, 30), S_OK);
    EXPECT_EQ(filter->SetMixChannels(8), S_OK);
    EXPECT_EQ(filter->SetOutputSampleFormat(5), S_OK);
    EXPECT_EQ(v.enable(filter), S_OK);
    EXPECT_EQ(filter->OpenStreamManager(kRate, kSpeakerHeadphones, 0), S_OK);
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    const CRenderChain* chain = context->RenderChain();
    ASSERT_NE(chain, nullptr);
    if (v.built) {
        EXPECT_TRUE(v.built(chain)) << "no engine (filter data file?)";
    }

    const WAVEFORMATEXTENSIBLE format = PcmFormat(8, kRate, 16, 0x63F, true);
    CTestDataSource source(format.Format.nBlockAlign);
    source.bytes.resize(stream->pcm.size() * sizeof(SHORT));
    std::memcpy(source.bytes.data(), stream->pcm.data(), source.bytes.size());
    IUnknown* voiceUnknown = nullptr;
    HRESULT hr = filter->CreateStream(&voiceUnknown, &source, &format.Format, 0, 0, nullptr);
    if (FAILED(hr)) {
        hr = filter->CreateMultichannelStream(&voiceUnknown, &source, &format.Format, nullptr);
    }
    ASSERT_EQ(hr, S_OK);
    void* p = nullptr;
    ASSERT_EQ(voiceUnknown->QueryInterface(IID_IVoiceControl, &p), S_OK);
    IVoiceControl* voice = static_cast<IVoiceControl*>(p);
    EXPECT_EQ(voice->Play(), S_OK);

    // Render passes as the miniport runs them, the device playing out what each one queued.
    const size_t wanted = stream->Frames();
    std::vector<float> out(wanted * 2, 0.0f);
    size_t have = 0;
    while (have < wanted) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        CTestRenderSink* sink = host->Sink();
        const ULONG queued = sink ? sink->QueuedFrames() : 0;
        ASSERT_GT(queued, 0u) << "the render pass wrote nothing";
        const ULONG take = ULONG(std::min<size_t>(queued, wanted - have));
        have += sink->Play(reinterpret_cast<BYTE*>(out.data() + have * 2), take);
        sink->Drain(queued - take);
    }

    // Each announcement's span, with the gap after it for the chain's latency and rooms.
    const size_t slot = kSpeechFrames + kGapFrames;
    for (size_t n = 0; n < kCount; ++n) {
        const Announcement& a = kAnnouncements[n];
        double left, right;
        EarEnergy(out, n * slot, (n + 1) * slot, &left, &right);
        ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
        const double db = 10.0 * std::log10((left + 1e-12) / (right + 1e-12));
        ASSERT_GT(left + right, 1e-6) << a.file << " is silent";
        if (a.side == kLeft) {
            EXPECT_GT(db, 1.0) << a.file << ": left ear only " << db << " dB above the right";
        } else if (a.side == kRight) {
            EXPECT_LT(db, -1.0) << a.file << ": right ear only " << -db << " dB above the left";
        } else {
            EXPECT_LT(std::fabs(db), 3.0) << a.file << ": off centre by " << db << " dB";
        }
    }

    voice->Stop();
    voice->Release();
    voiceUnknown->Release();
    filter->CloseStreamManager();
    filter->Release();
    host->Release();
}

INSTANTIATE_TEST_SUITE_P(Virtualisers, AnnouncementRenderTest,
                         testing::Range<size_t>(0,
                                                sizeof(kVirtualisers) / sizeof(kVirtualisers[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = kVirtualisers[info.param].name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
