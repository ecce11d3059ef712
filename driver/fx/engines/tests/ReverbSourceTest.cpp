// The 3D source's send into the reverb bus (through the bus's connection), its filters and
// crossfades, the reverb client's hand-over, and the reverb node over a 3D source.
#include <climits>
#include <cmath>
#include <vector>

#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/reverb/SourceMixNode.h"
#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/engines/tests/ReverbTestSupport.h"

namespace reverb_source_test {

// Used both as the block length given to Init and as the frame count of the render calls, so a
// block is as long as the 128-frame gain fade. The expected ramp values (64/128, 100/128) depend
// on it.
constexpr ULONG kBlock = 128;

// A 3D source made as the voice makes it, held by the test's reference.
C3dSource* NewSource(ULONG type = C3dSource::kMono) {
    // The single AddRef belongs to the caller, who must end with Release. Init is checked with
    // EXPECT because ASSERT needs a function that returns void.
    C3dSource* s = new C3dSource;
    s->AddRef();
    EXPECT_EQ(s->Init(44100, kBlock, type), 1u);
    return s;
}

// The reverb input bus's connection to a source, as the mixing node hands it over: the source
// holds it, starts and stops it, and the bus renders the source through it.
class CTestBusLink final : public IDspNode {
public:
    explicit CTestBusLink(IDspGraph* target) : m_pTarget(target) {}
    virtual ~CTestBusLink() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_cRef; }
    // Only counts and never deletes, unlike a usual COM object: BusLink owns the memory, so the
    // count can still be read after the source has let go.
    ULONG Release() override { return --m_cRef; }
    // The only place that enables the link. It begins disabled, so a source's Start has to come
    // through here before the bus hears anything.
    HRESULT Reset() override {
        m_bEnabled = true;
        return S_OK;
    }
    HRESULT Stop() override {
        m_bEnabled = false;
        return S_OK;
    }
    // While disabled it returns success without touching the buffers or the valid flag, so the
    // caller still sees an empty pair.
    HRESULT Process(float* l, float* r, LONG* valid, ULONG frames, ULONG pass) {
        return m_bEnabled ? m_pTarget->ReadStereo(l, r, valid, frames, pass) : S_OK;
    }
    // The pair count is ignored: entries 0 and 1 of each array are always read, so callers must
    // pass two pairs.
    HRESULT RenderPairs(ULONG, float* const* l, float* const* r, LONG* const* v, ULONG frames,
                        ULONG pass) {
        return m_bEnabled ? m_pTarget->Read4(l[0], r[0], v[0], l[1], r[1], v[1], frames, pass)
                          : S_OK;
    }
    bool IsEnabled() const { return m_bEnabled; }
    ULONG RefCount() const { return m_cRef; }

private:
    // Held without a reference; the test's own reference keeps the source alive for as long as the
    // link may render.
    IDspGraph* m_pTarget;
    ULONG m_cRef = 0;
    bool m_bEnabled = false;
};

struct BusLink {
    explicit BusLink(C3dSource* source) : link(new CTestBusLink(source)) {
        EXPECT_EQ(source->Connect(link), S_OK);
    }
    // Deletes the link whatever its count, so the source must have dropped it with
    // Connect(nullptr) before the scope ends, or it would keep a dangling pointer.
    ~BusLink() { delete link; }
    CTestBusLink* link;
};

class ReverbSourceTest : public ReverbFilterTest {};

TEST_F(ReverbSourceTest, SendReachesTheReverbBusPanned) {
    C3dSource* source = NewSource();
    {
        BusLink bus(source);
        const FLOAT right[3] = {1, 0, 0};
        source->SetSendGain(1.0f, right);
        source->SetVolumes(0x7FFF, 0x7FFF);
        std::vector<float> in(kBlock, 1000.0f), direct(kBlock);
        std::vector<float> l(kBlock), r(kBlock);
        LONG valid = 0;

        // Not started: the connection is disabled and nothing reaches the bus.
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        EXPECT_EQ(bus.link->Process(l.data(), r.data(), &valid, kBlock, 0), S_OK);
        EXPECT_EQ(valid, 0);
        ASSERT_EQ(source->Start(), S_OK);
        EXPECT_TRUE(bus.link->IsEnabled());

        // First block: fade in from silence to the new gains.
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        EXPECT_NEAR(direct[5], 1000.0f, 1e-3) << "pass-through direct path";
        EXPECT_EQ(bus.link->Process(l.data(), r.data(), &valid, kBlock, 0), S_OK);
        EXPECT_EQ(valid, 1);
        // A source fully to the right gets twice its volume fraction on that side: 2 * 32767 /
        // 65535 = 0.99998. The left gain is 0.
        const float g = 2.0f * 32767 / 65535;
        EXPECT_NEAR(source->Gains()[1], g, 1e-6);
        EXPECT_FLOAT_EQ(source->Gains()[0], 0.0f);
        // The fade is linear over the block, so frame 64 of 128 has half the gain: 0.5 * 0.99998 *
        // 1000, about 500.
        EXPECT_NEAR(r[64], 64.0f / 128 * g * 1000, 0.01);
        // Next block: constant gains, added into a pair that already carries sound.
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        // The valid flag is still 1 from the block before, so the source must add to these ones
        // instead of overwriting them: 1 + 999.98.
        std::fill(r.begin(), r.end(), 1.0f);
        EXPECT_EQ(bus.link->Process(l.data(), r.data(), &valid, kBlock, 0), S_OK);
        EXPECT_NEAR(r[3], 1.0f + g * 1000, 0.01);
        EXPECT_NEAR(l[3], 0.0f, 1e-3);
        // The mix-all pass and a block not processed leave the bus alone.
        EXPECT_EQ(source->ReadStereo(l.data(), r.data(), &valid, kBlock, 1), S_OK);
        // No Render has run since the last Process, so there is no new block to send and the
        // sevens must survive.
        std::fill(r.begin(), r.end(), 7.0f);
        EXPECT_EQ(bus.link->Process(l.data(), r.data(), &valid, kBlock, 0), S_OK);
        EXPECT_FLOAT_EQ(r[3], 7.0f);

        // Two pairs: a crossfade over 128 frames into the four-channel gains.
        std::vector<float> l2(kBlock), r2(kBlock);
        LONG valid2 = 0;
        // Marks the first pair empty again, so the sevens left in r are overwritten; otherwise
        // they would show up in the sum checked at frame 100.
        valid = 0;
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        float* L[2] = {l.data(), l2.data()};
        float* R[2] = {r.data(), r2.data()};
        LONG* V[2] = {&valid, &valid2};
        EXPECT_EQ(bus.link->RenderPairs(2, L, R, V, kBlock, 0), S_OK);
        EXPECT_EQ(valid2, 1);
        // With four channels the right gain drops from about 1.0 to 1.707 * 0.333 = 0.568, so
        // changing the number of pairs changes the gains although direction and volume stay the
        // same.
        EXPECT_NEAR(source->Gains()[1], (1 + 0.707) * 0.333, 1e-5);
        EXPECT_NEAR(source->Gains()[2], (1 - 0.707) * 0.333, 1e-5);
        // At frame 100 the old stereo gain has 28/128 left, giving 218.7, and the new gain has
        // reached 100/128, giving 444.1. Frame 100 of r should therefore hold about 662.8.
        const double fadeOut = (128.0 - 100) / 128 * g * 1000;
        const double fadeIn = 100.0 / 128 * (1 + 0.707) * 0.333 * 1000;
        EXPECT_NEAR(r[100], fadeOut + fadeIn, 0.05);

        // Zero send gain: silence written into an empty pair, a filled pair keeps its sound.
        source->SetSendGain(0.0f, right);
        // The first block after the change still carries the fade from the old gains. Only the
        // second has zero gain throughout, so the checks wait for that one.
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        EXPECT_EQ(bus.link->RenderPairs(2, L, R, V, kBlock, 0), S_OK);  // fade to zero
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        std::fill(r.begin(), r.end(), 5.0f);
        std::fill(r2.begin(), r2.end(), 5.0f);
        // Both pairs hold fives but only the first is marked valid. The first must keep them,
        // while the second counts as empty and must be overwritten with zeros.
        valid = 1;
        valid2 = 0;
        EXPECT_EQ(bus.link->RenderPairs(2, L, R, V, kBlock, 0), S_OK);
        EXPECT_FLOAT_EQ(r[10], 5.0f);
        EXPECT_FLOAT_EQ(r2[10], 0.0f);

        ASSERT_EQ(source->Stop(), S_OK);
        EXPECT_FALSE(bus.link->IsEnabled());
        EXPECT_EQ(bus.link->RefCount(), 1u) << "held by the source";
        // Dropping the link releases the source's reference, and it has to happen before BusLink
        // deletes the object.
        source->Connect(nullptr);
        EXPECT_EQ(bus.link->RefCount(), 0u);
    }
    EXPECT_EQ(source->Render(nullptr, nullptr, kBlock), E_INVALIDARG);
    // The buffer has room for the request, so the refusal comes from the limit set by Init, not
    // from the memory supplied.
    std::vector<float> big(2 * kBlock);
    EXPECT_EQ(source->Render(big.data(), big.data(), kBlock + 1), E_INVALIDARG);
    source->Release();
}

TEST_F(ReverbSourceTest, FiltersFromLevels) {
    C3dSource::FilterRecord f;
    // The arguments are overall level, high-frequency level, reference frequency and sample rate.
    // Levels are hundredths of a decibel: -600 is -6 dB, a gain of 10^(-600/2000) = 0.501. With no
    // high-frequency cut a plain gain is enough, and an overall level of -10000 gives silence
    // whatever the high-frequency level is.
    C3dSource::LowPassFromLevels(&f, 0, 0, 5000, 44100);
    EXPECT_EQ(f.nType, C3dSource::kPass);
    C3dSource::LowPassFromLevels(&f, -600, 0, 5000, 44100);
    EXPECT_EQ(f.nType, C3dSource::kGainOnly);
    EXPECT_NEAR(f.fGain, std::pow(10.0, -0.3), 1e-6);
    C3dSource::LowPassFromLevels(&f, -10000, -300, 5000, 44100);
    EXPECT_EQ(f.nType, C3dSource::kSilence);

    // HF level -10000: DC passes, a tone at 5 kHz is gone.
    C3dSource* source = NewSource();
    source->SetDirectFilter(-10000, 5000.0f);
    EXPECT_EQ(source->DirectFilter().nType, C3dSource::kLowPass);
    source->SetSendFilter(-600, 5000.0f);
    std::vector<float> dc(kBlock, 1.0f), tone(kBlock), out(kBlock);
    // 2000 blocks are 256,000 frames, almost six seconds, which lets the steep filter settle
    // before its last sample is compared with 1.0.
    for (int b = 0; b < 2000; ++b) {
        ASSERT_EQ(source->Render(dc.data(), out.data(), kBlock), S_OK);
    }
    EXPECT_NEAR(out[kBlock - 1], 1.0f, 0.01f);
    // The tone's peak is taken from its very first sample, so a remainder of the settled DC would
    // break the 0.01 limit.
    source->ResetState();
    source->SetDirectFilter(-10000, 5000.0f);
    double peak = 0;
    for (int b = 0; b < 50; ++b) {
        for (ULONG n = 0; n < kBlock; ++n) {
            // The phase runs on across blocks through b * kBlock + n; a restart in each block
            // would add jumps with energy at other frequencies.
            tone[n] = float(std::sin(2 * 3.14159265 * 5000 * (b * kBlock + n) / 44100));
        }
        ASSERT_EQ(source->Render(tone.data(), out.data(), kBlock), S_OK);
        for (float v : out) {
            peak = std::max(peak, double(std::fabs(v)));
        }
    }
    EXPECT_LT(peak, 0.01);
    // -600 at the reference: the power there is 10^(-600 / 2000).
    source->SetSendFilter(-600, 5000.0f);
    peak = 0;
    for (int b = 0; b < 50; ++b) {
        for (ULONG n = 0; n < kBlock; ++n) {
            tone[n] = float(std::sin(2 * 3.14159265 * 5000 * (b * kBlock + n) / 44100));
        }
        ASSERT_EQ(source->Render(tone.data(), out.data(), kBlock), S_OK);
        // Skips the first 11 blocks, so the filter's settling after the change of signal and level
        // does not count towards the peak.
        if (b > 10) {
            for (ULONG n = 0; n < kBlock; ++n) {
                peak = std::max(peak, double(std::fabs(source->SendBuffer()[n])));
            }
        }
    }
    // The level sets the power, and amplitude is its square root, hence 4000 in place of 2000:
    // 10^(-0.15) = 0.708.
    EXPECT_NEAR(peak, std::pow(10.0, -600 / 4000.0), 0.03);
    source->Release();
}

// A source that refuses the first source value.
class CRefusingSource : public C3dSource {
public:
    // Returning 0 reports failure to the client, which lets the test drive ApplyPending's retry
    // path; clearing the flag makes the same source accept.
    ULONG SetSourceValue1(FLOAT) override { return refuse ? 0 : 1; }
    bool refuse = true;
};

TEST_F(ReverbSourceTest, ClientHandsLevelsToTheSource) {
    CEax2Listener listener(context);
    CEax2Buffer client(&listener);
    ASSERT_EQ(client.SetDefaults(), S_OK);
    ASSERT_EQ(client.SetRoom(-600), S_OK);
    ASSERT_EQ(client.SetRoomHF(-1200), S_OK);
    client.Commit();
    C3dSource* source = NewSource();
    ASSERT_EQ(client.AttachSource(source), 1u);
    // The length is 5, so the client must normalise it: z becomes 4 / 5 = 0.8.
    const FLOAT dir[3] = {3, 0, 4};
    ASSERT_EQ(client.SetDirection(dir), S_OK);
    EXPECT_NEAR(client.m_afDirection[2], 0.8f, 1e-6);
    EXPECT_EQ(client.ApplyPending(), 1u);
    EXPECT_EQ(client.m_nDirty, 0u);
    // The room level of -600 becomes the send gain, 0.501, while the lower high-frequency level of
    // -1200 turns the send filter into a low pass.
    EXPECT_NEAR(source->SendGain(), std::pow(10.0, -0.3), 1e-5);
    EXPECT_EQ(source->SendFilter().nType, C3dSource::kLowPass);
    EXPECT_EQ(client.ApplyPending(), 1u) << "nothing to do";
    source->Release();

    CRefusingSource* refusing = new CRefusingSource;
    refusing->AddRef();
    ASSERT_EQ(refusing->Init(44100, kBlock, C3dSource::kMono), 1u);
    ASSERT_EQ(client.AttachSource(refusing), 1u);
    EXPECT_EQ(client.ApplyPending(), 0u);
    // The mask was 0 before this source was attached. A full mask here means that the new source
    // is owed every value and that the refused attempt cleared none of them.
    EXPECT_EQ(client.m_nDirty, ULONG(kClientAll)) << "kept for the next try";
    refusing->refuse = false;
    EXPECT_EQ(client.ApplyPending(), 1u);
    EXPECT_EQ(client.m_nDirty, 0u);
    refusing->Release();
}

TEST_F(ReverbSourceTest, ReverbNodeOverA3dSource) {
    C3dSource* source = NewSource();
    CFftReverb* engine = new CFftReverb;
    CEax2Listener listener(context);
    CSourceMixNode* node = new CSourceMixNode;
    node->AddRef();
    // The last argument 1 makes the node stand alone, so it works without an open stream manager;
    // with 0 it has to join the main mixing node.
    ASSERT_EQ(node->Init(context, engine, source, 44100, 1), S_OK);
    EXPECT_EQ(node->BlockLength(), kBlock);
    EXPECT_EQ(source->Output(), static_cast<IDspNode*>(node));
    listener.Attach(engine);
    listener.SetDefaults();
    listener.Apply();
    const FLOAT ahead[3] = {0, 0, 1};
    source->SetSendGain(1.0f, ahead);
    source->SetVolumes(0xFFFF, 0xFFFF);
    ASSERT_EQ(source->Start(), S_OK);
    EXPECT_TRUE(node->IsPlaying());

    // Standalone, the four outputs come as 32-bit integers.
    std::vector<float> in(kBlock, 0.0f), direct(kBlock);
    std::vector<LONG> pairs[4];
    for (auto& p : pairs) {
        p.assign(kBlock, 0);
    }
    LONG v1 = 0, v2 = 0;
    double energy = 0;
    LONG lastRunning = -1;
    for (int b = 0; b < 800; ++b) {
        // A single-sample impulse in block 1. Every other block is silent, so sound that continues
        // later is the reverb's own tail.
        in[0] = b == 1 ? 30000.0f : 0.0f;
        if (b == 3) {
            // A stopped source sends nothing: the tail counts down from here.
            ASSERT_EQ(source->Stop(), S_OK);
        }
        ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
        v1 = v2 = 0;
        // The casts only satisfy the float signature: in standalone mode the node writes 32-bit
        // integers into these buffers, which have elements of the same size.
        ASSERT_EQ(node->Read4(reinterpret_cast<float*>(pairs[0].data()),
                              reinterpret_cast<float*>(pairs[1].data()), &v1,
                              reinterpret_cast<float*>(pairs[2].data()),
                              reinterpret_cast<float*>(pairs[3].data()), &v2, kBlock, 0),
                  S_OK);
        for (auto& p : pairs) {
            for (LONG x : p) {
                energy += double(x) * x;
            }
        }
        if (node->TailRunning()) {
            lastRunning = b;
            EXPECT_EQ(v1, 1);
            EXPECT_EQ(v2, 1);
        }
    }
    EXPECT_GT(energy, 0.0);
    // Block 3 is the first without a send. If T tail blocks count down from there, one is left
    // after block T + 1 and none after T + 2, so T + 1 is the last block that reports a running
    // tail.
    EXPECT_EQ(lastRunning, LONG(engine->TailBlocks()) + 1);
    // Nothing in the loop clears these buffers, so silence at the end has to be written by the
    // node itself.
    for (auto& p : pairs) {
        for (LONG x : p) {
            EXPECT_EQ(x, 0);
        }
    }
    // The mix-all pass renders nothing.
    EXPECT_EQ(node->Read4(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kBlock, 1), S_OK);
    EXPECT_FALSE(node->IsPlaying()) << "stopped with its source";
    // Close detaches the node from the source, so it comes before either is released. The engine
    // stays the test's property and is deleted last.
    node->Close();
    EXPECT_EQ(source->Output(), nullptr);
    node->Release();
    source->Release();
    delete engine;

    // A filter whose stream manager is not open has no main mixing node to join.
    C3dSource* other = NewSource();
    CFftReverb* engine2 = new CFftReverb;
    CSourceMixNode* joined = new CSourceMixNode;
    joined->AddRef();
    // The fixture creates the filter but does not open its stream manager, so joining fails. The
    // test still has to delete the engine after the failed Init.
    EXPECT_EQ(joined->Init(context, engine2, other, 44100, 0), HX_E_RESOURCE_UNAVAILABLE);
    joined->Release();
    other->Release();
    delete engine2;
}

// The return gains come from the return levels alone: the IGlobalReverb pair is the caller's own
// pair of words, and a pair such as INT_MAX once made an infinite gain that put non-numbers on
// the device. The node joins the main mixing node of a stream manager open at 88200 Hz, 5.1.
TEST_F(ReverbSourceTest, ReturnGainsFollowTheReturnLevelsOnly) {
    ASSERT_EQ(filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
    ASSERT_EQ(filter->SetMixChannels(8), S_OK);
    // Must be open before any node is initialised with 0 as its last argument, or Init fails for
    // lack of a main mixing node.
    ASSERT_EQ(filter->OpenStreamManager(88200, 5, 0), S_OK);
    IGlobalReverb* reverb = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IGlobalReverb, reinterpret_cast<void**>(&reverb)), S_OK);

    struct Case {
        LONG pairA, pairB;  // the IGlobalReverb words
        // When false, the levels stay as they are. Those cases come first because the parameter
        // block lasts for the whole test, so they see the initial 0 dB levels.
        bool setLevels;
        // The whole decibels sit in the upper 16 bits: -6 << 16 is -6 dB, a gain of 10^(-6/20) =
        // 0.501187, and -40 << 16 gives 0.01.
        LONG front, rear;  // 16.16 dB return levels
        float frontGain, rearGain;
    };
    const Case cases[] = {
        {INT_MAX, INT_MAX, false, 0, 0, 1.0f, 1.0f},
        {INT_MIN, INT_MAX, false, 0, 0, 1.0f, 1.0f},
        {LONG(0x7FFF0000), LONG(0x80000001), true, 0, 0, 1.0f, 1.0f},
        {INT_MAX, INT_MIN, true, -6 << 16, 6 << 16, 0.501187f, 1.995262f},
        {0, 0, true, -20 << 16, -40 << 16, 0.1f, 0.01f},
    };
    std::vector<float> in(kBlock), direct(kBlock), pairs[4];
    for (auto& p : pairs) {
        p.assign(kBlock, 0.0f);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pair " << c.pairA << ", " << c.pairB << " levels "
                                        << c.front << ", " << c.rear);
        ASSERT_EQ(reverb->SetGlobalReverbPair(c.pairA, c.pairB), S_OK);
        // Source, engine and node are new for each case, so no tail or gain carries over from the
        // one before.
        C3dSource* source = NewSource();
        CFftReverb* engine = new CFftReverb;
        CEax2Listener listener(context);
        CSourceMixNode* node = new CSourceMixNode;
        node->AddRef();
        ASSERT_EQ(node->Init(context, engine, source, 44100, 0), S_OK);
        if (c.setLevels) {
            // Set after Init, so the node passes only if it follows later level changes and does
            // not keep the gains it began with.
            params->SetReverbReturnLevels(c.front, c.rear);
        }
        listener.Attach(engine);
        listener.SetDefaults();
        listener.Apply();
        const FLOAT ahead[3] = {0, 0, 1};
        source->SetSendGain(1.0f, ahead);
        source->SetVolumes(0xFFFF, 0xFFFF);
        ASSERT_EQ(source->Start(), S_OK);
        ULONG nonFinite = 0;
        double energy = 0;
        for (int b = 0; b < 40; ++b) {
            for (ULONG n = 0; n < kBlock; ++n) {
                in[n] = 20000.0f * std::sin(0.05f * float(b * kBlock + n));
            }
            ASSERT_EQ(source->Render(in.data(), direct.data(), kBlock), S_OK);
            // The main mix already carries sound in both pairs: the node adds to it.
            for (auto& p : pairs) {
                std::fill(p.begin(), p.end(), 0.0f);
            }
            // The pairs are marked as carrying sound but hold zeros, so the node takes its adding
            // path and the result is still its output alone.
            LONG v1 = 1, v2 = 1;
            ASSERT_EQ(node->Read4(pairs[0].data(), pairs[1].data(), &v1, pairs[2].data(),
                                  pairs[3].data(), &v2, kBlock, 0),
                      S_OK);
            for (auto& p : pairs) {
                for (float x : p) {
                    // Counted and checked once, so a bad case gives one failure instead of
                    // thousands. The energy check cannot replace it, since an infinite sum is also
                    // greater than zero.
                    nonFinite += std::isfinite(x) ? 0 : 1;
                    energy += double(x) * x;
                }
            }
        }
        EXPECT_EQ(nonFinite, 0u);
        EXPECT_GT(energy, 0.0);
        EXPECT_NEAR(node->FrontGain(), c.frontGain, 1e-5f);
        EXPECT_NEAR(node->RearGain(), c.rearGain, 1e-5f);
        node->Close();
        node->Release();
        source->Release();
        delete engine;
    }
    // Gives back the reference that QueryInterface added; the filter's own reference is released
    // by the fixture.
    reverb->Release();
    filter->CloseStreamManager();
}

}  // namespace reverb_source_test
