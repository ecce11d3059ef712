// The render chain's layout stage with the virtualisers of the filter data file and the
// virtual surround engines: Dolby Headphone on headphones and on two speakers, after the
// matrix fold, and the two virtual surround engines, each reached through the filter's
// setters; each runs its 512-frame blocks (output 384 frames late) in place of the fold.
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/TestFilterHost.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"

namespace {

// The master node as the chain sees it: eight channels of `signal(channel, frame)`.
class CMixSource : public CFilterUnknown, public IDspGraph {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspGraph)) {
            *ppv = static_cast<IDspGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }
    HRESULT Connect(IDspNode* sink) override {
        if (sink) {
            sink->AddRef();
        }
        if (m_pSink) {
            m_pSink->Release();
        }
        m_pSink = sink;
        return S_OK;
    }
    HRESULT Copy8(float* const* channels, ULONG frames) override {
        for (ULONG c = 0; c < 8; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                channels[c][i] = signal(c, frame + i);
            }
        }
        frame += frames;
        return S_OK;
    }

    std::function<float(ULONG, ULONGLONG)> signal = [](ULONG, ULONGLONG) { return 0.0f; };
    ULONGLONG frame = 0;
    IDspNode* m_pSink = nullptr;
};

// A tone in the surround left channel only.
float SurroundLeftTone(ULONG c, ULONGLONG n) {
    return c == 2 ? 8000.0f * std::sin(0.03f * float(n)) : 0.0f;
}

class RenderChainVirtualiserTest : public testing::Test {
protected:
    void SetUp() override {
        root = new filterdata::SystemRoot;
        root->Put("System32", filterdata::Read(filterdata::CommittedFile()));
        host = new CTestFilterHost;
        ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
        context = static_cast<CWdmDriverContext*>(filter);
        block = context->ParamBlock();
        ASSERT_NE(context->FilterTables(), nullptr);
    }
    void TearDown() override {
        Drop();
        if (filter) {
            filter->Release();
        }
        host->Release();
        delete root;
    }

    // A chain for a speaker code at one rate in and out, over the mix source.
    void Build(ULONG code, ULONG rate = 48000) {
        Drop();
        block->m_nSpeakerConfigCode = LONG(code);
        master = new CMixSource;
        master->AddRef();
        master->signal = SurroundLeftTone;
        chain = new CRenderChain;
        chain->AddRef();
        master->AddRef();  // the reference Init takes over
        ASSERT_EQ(chain->Init(context, static_cast<IDspGraph*>(master), code, rate, rate, 8), S_OK);
    }
    void Drop() {
        if (chain) {
            chain->Disconnect();
            master->Connect(nullptr);
            chain->Release();
            chain = nullptr;
        }
        if (master) {
            master->Release();
            master = nullptr;
        }
    }

    // `blocks` blocks; the two output channels as the chain left them, block after block.
    std::vector<std::vector<float>> Render(int blocks) {
        std::vector<std::vector<float>> out(2);
        std::vector<BYTE> device(CRenderChain::kBlockFrames * chain->BytesPerFrame() * 2);
        ULONG offset = 0;
        for (int b = 0; b < blocks; ++b) {
            EXPECT_EQ(chain->Render(device.data(), ULONG(device.size()), &offset), S_OK);
            for (ULONG c = 0; c < 2; ++c) {
                const float* o = chain->OutputChannel(c);
                out[c].insert(out[c].end(), o, o + CRenderChain::kBlockFrames);
            }
        }
        return out;
    }

    static float Peak(const std::vector<float>& x, size_t from, size_t to) {
        float peak = 0.0f;
        for (size_t i = from; i < to && i < x.size(); ++i) {
            peak = std::max(peak, std::fabs(x[i]));
        }
        return peak;
    }

    // A virtualiser ran: its first 384 frames are silent and the surround left reaches the
    // right ear too; the plain fold gives neither.
    static void ExpectVirtualised(const std::vector<std::vector<float>>& out, const char* what) {
        EXPECT_EQ(Peak(out[0], 0, 384), 0.0f) << what;
        EXPECT_GT(Peak(out[0], 512, out[0].size()), 500.0f) << what;
        EXPECT_GT(Peak(out[1], 512, out[1].size()), 50.0f) << what;
    }
    static void ExpectFolded(const std::vector<std::vector<float>>& out, const char* what) {
        EXPECT_GT(Peak(out[0], 0, 384), 500.0f) << what;
        EXPECT_LT(Peak(out[1], 0, out[1].size()), 1.0f) << what;
    }

    filterdata::SystemRoot* root = nullptr;
    CTestFilterHost* host = nullptr;
    IEffectFilter* filter = nullptr;
    CWdmDriverContext* context = nullptr;
    CEffectParamBlock* block = nullptr;
    CMixSource* master = nullptr;
    CRenderChain* chain = nullptr;
};

}  // namespace

TEST_F(RenderChainVirtualiserTest, DolbyHeadphoneRunsInPlaceOfTheFoldOnHeadphonesAndSpeakers) {
    Build(kSpeakerHeadphones);
    ExpectFolded(Render(8), "no virtualiser");
    // The setters' order: the chain sets its engine up, then the enable is stored.
    ASSERT_EQ(chain->SetDolbyHeadphone(1), 1u);
    block->SetDolbyHpEnable(1);
    ASSERT_NE(chain->DolbyHeadphone(), nullptr);
    EXPECT_GE(chain->DolbyHeadphone()->SelectedBlock(), 0);
    ExpectVirtualised(Render(12), "headphones");
    // A room change reaches the engine; the enable off gives the fold back.
    chain->SetDolbyRoom(3);
    Render(1);
    EXPECT_EQ(chain->DolbyHeadphone()->SelectedBlock(), 2);  // room 3 at 48000 Hz
    block->SetDolbyHpEnable(0);
    ExpectFolded(Render(8), "headphones off");

    Build(kSpeakerTwoSpeakers);
    ASSERT_EQ(chain->SetDolbyHeadphone(1), 1u);
    block->SetDolbySpkEnable(1);
    ExpectVirtualised(Render(12), "two speakers");
    EXPECT_EQ(chain->DolbyHeadphone()->SelectedBlock(), 3);  // room 4 at 48000 Hz
    block->SetDolbySpkEnable(0);

    // A 44.1 kHz chain takes the blocks made for it.
    Build(kSpeakerHeadphones, 44100);
    ASSERT_EQ(chain->SetDolbyHeadphone(1), 1u);
    block->SetDolbyHpEnable(1);
    ExpectVirtualised(Render(12), "headphones at 44100 Hz");
    EXPECT_EQ(chain->DolbyHeadphone()->SelectedBlock(), 4);  // room 1 at 44100 Hz
    block->SetDolbyHpEnable(0);

    // With upmix on the engine follows the matrix fold.
    Build(kSpeakerHeadphones);
    ASSERT_EQ(chain->SetDolbyHeadphone(1), 1u);
    block->SetDolbyHpEnable(1);
    block->m_nUpmixFlags = kUpmixOn;
    ExpectVirtualised(Render(12), "after the upmix fold");
    block->m_nUpmixFlags = 0;
}

TEST_F(RenderChainVirtualiserTest, VirtualSurroundRunsThroughTheFiltersSetters) {
    Build(kSpeakerHeadphones);
    ASSERT_EQ(context->EnableVirtualSurroundHp(1), S_OK);
    ExpectVirtualised(Render(12), "headphone virtual surround");
    // Dolby Headphone comes first when both are on.
    ASSERT_EQ(chain->SetDolbyHeadphone(1), 1u);
    block->SetDolbyHpEnable(1);
    Render(4);
    block->SetDolbyHpEnable(0);
    ASSERT_EQ(context->EnableVirtualSurroundHp(0), S_OK);
    ExpectFolded(Render(8), "headphone virtual surround off");

    Build(kSpeakerTwoSpeakers);
    ASSERT_EQ(context->EnableVirtualSurroundSpk(1), S_OK);
    const auto out = Render(12);
    ExpectVirtualised(out, "speaker virtual surround");
}

TEST_F(RenderChainVirtualiserTest, TheFiltersDolbyEnableMakesTheChainsEngine) {
    ASSERT_EQ(filter->OpenStreamManager(48000, kSpeakerHeadphones, 0), S_OK);
    ASSERT_NE(context->RenderChain(), nullptr);
    EXPECT_EQ(context->EnableDolbyHeadphone(1), S_OK);
    EXPECT_EQ(block->m_bDolbyHpEnable, 1);
    ASSERT_NE(context->RenderChain()->DolbyHeadphone(), nullptr);
    EXPECT_EQ(context->SetDolbyHeadphoneRoom(2), S_OK);
    EXPECT_EQ(filter->CloseStreamManager(), S_OK);
    host->ReleaseSink();
}
