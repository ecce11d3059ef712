// Stand-ins and a fixture for the mixing-node tests: sources that feed a bus, a node downstream
// of a mixing node, stand-in enhancement engines, a stream source of a position node, and a
// filter whose parameter block the tests set.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/fx/interfaces/IMixSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/primitives/EngineInterfaces.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"

namespace mixtest {

// Surrounds a mixing node with small test objects whose output is predictable and which count what
// the node asks of them. MixTest creates the driver context, MakeNode joins a node to a counting
// sink and to the test engine factories, and MakeSource connects a signal source and starts it.
// Samples come from a function of channel and running frame index, so a test can work out the
// value due at a given frame. Engines made for a node are reached through the global g_Engines,
// which SetUp resets. TearDown gives back the references the fixture holds.
constexpr double kPi = 3.14159265358979323846;

// Sample `index` of channel `channel` (0 to 7 in the caller's pair order: front left, front
// right, centre, LFE, surround left, surround right, back left, back right).
using Signal = std::function<float(ULONG channel, ULONG64 index)>;

// Ignores channel and index, so a change over time in the output has to come from the node or its
// engines.
inline Signal Constant(float value) {
    return [value](ULONG, ULONG64) { return value; };
}

// The index counts from the start of the stream, so the phase runs on across blocks. With 1000 Hz
// at 48000, index 12 is a quarter period and gives the full amplitude. The values are captured by
// copy because the function outlives this call.
inline Signal Sine(double hz, double rate, double amplitude) {
    return [=](ULONG, ULONG64 i) {
        return float(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
    };
}

// A source node of a mix bus: renders its signal into the pairs it is asked for, under the
// pair-valid protocol, and keeps the connection the bus hands it.
class CTestSource : public CFilterUnknown, public IDspGraph {
public:
    explicit CTestSource(Signal signal) : m_Signal(std::move(signal)) {}
    // Gives back the reference that Connect took on the last connection.
    ~CTestSource() override { Connect(nullptr); }

    // Both accepted identities get the IDspGraph pointer, and the reference added here belongs to
    // the caller. A refused identity leaves a null pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IDspGraph) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IDspGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Forwarding to CFilterUnknown keeps a single count, whichever base the caller holds the
    // object through.
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    HRESULT Connect(IDspNode* connection) override {
        // The new connection is referenced before the old one is released, so connecting the same
        // object again cannot destroy it in between. Null just disconnects.
        if (connection) {
            connection->AddRef();
        }
        if (m_pConnection) {
            m_pConnection->Release();
        }
        m_pConnection = connection;
        // The connection is already stored here, so a test that sets a failure code still leaves
        // the source holding it.
        return m_ConnectResult;
    }
    // The read methods differ only in the number of pairs: each sorts its arguments into left,
    // right and valid arrays and leaves the rendering to Give.
    HRESULT ReadStereo(float* l, float* r, LONG* v, ULONG frames, ULONG pass) override {
        float* left[1] = {l};
        float* right[1] = {r};
        LONG* valid[1] = {v};
        return Give(1, left, right, valid, frames, pass);
    }
    // The second pair takes slot 1, so m_abPair[1] decides whether it is filled, and signal
    // channels 2 and 3 fill it.
    HRESULT Read4(float* l, float* r, LONG* v, float* l2, float* r2, LONG* v2, ULONG frames,
                  ULONG pass) override {
        float* left[2] = {l, l2};
        float* right[2] = {r, r2};
        LONG* valid[2] = {v, v2};
        return Give(2, left, right, valid, frames, pass);
    }
    HRESULT Read6(float* l, float* r, LONG* fv, float* c, float* lfe, LONG* cv, float* sl,
                  float* sr, LONG* sv, ULONG frames, ULONG pass) override {
        // Centre travels in the left slot and LFE in the right slot of pair 1, which makes them
        // signal channels 2 and 3.
        float* left[3] = {l, c, sl};
        float* right[3] = {r, lfe, sr};
        LONG* valid[3] = {fv, cv, sv};
        return Give(3, left, right, valid, frames, pass);
    }
    HRESULT Read8(float* l, float* r, LONG* fv, float* c, float* lfe, LONG* cv, float* sl,
                  float* sr, LONG* sv, float* bl, float* br, LONG* bv, ULONG frames,
                  ULONG pass) override {
        float* left[4] = {l, c, sl, bl};
        float* right[4] = {r, lfe, sr, br};
        LONG* valid[4] = {fv, cv, sv, bv};
        return Give(4, left, right, valid, frames, pass);
    }

    // Enables the connection the bus gave (as a position node's start does).
    void Start() {
        // The connection exists only after the bus has called Connect; before that, starting does
        // nothing.
        if (m_pConnection) {
            m_pConnection->Reset();
        }
    }

    IDspNode* m_pConnection = nullptr;
    HRESULT m_ConnectResult = S_OK;
    // Which of the caller's pairs (front, centre/LFE, surround, back) the source delivers.
    bool m_abPair[4] = {true, false, false, false};
    bool m_bSilent = false;  // delivers nothing, but time runs on
    // Next frame to render. It moves once per read, however many pairs were asked for, so the
    // pairs of one block stay aligned in time.
    ULONG64 m_nIndex = 0;
    int m_nRenders = 0;
    ULONG m_nLastPairs = 0;
    ULONG m_nLastPass = 0;
    ULONG m_nLastFrames = 0;

private:
    // Records the request, then renders each enabled pair. The pass number is only noted and does
    // not change the samples. A pair that is not delivered keeps its buffers and its valid flag as
    // the caller left them, so the caller can tell that nothing was written.
    HRESULT Give(ULONG pairs, float* const* l, float* const* r, LONG* const* v, ULONG frames,
                 ULONG pass) {
        ++m_nRenders;
        m_nLastPairs = pairs;
        m_nLastPass = pass;
        m_nLastFrames = frames;
        if (!m_bSilent) {
            for (ULONG p = 0; p < pairs; ++p) {
                if (!m_abPair[p]) {
                    continue;
                }
                // A zero flag means the buffers hold nothing yet and must be overwritten;
                // otherwise the samples are added. With a constant 100, a first source writes 100
                // and sets the flag, and a second one brings the sum to 200.
                const bool add = *v[p] != 0;
                for (ULONG i = 0; i < frames; ++i) {
                    // Pair p owns channels 2p and 2p + 1, so pair 2 renders channels 4 and 5, the
                    // surrounds.
                    const float a = m_Signal(2 * p, m_nIndex + i);
                    const float b = m_Signal(2 * p + 1, m_nIndex + i);
                    l[p][i] = add ? l[p][i] + a : a;
                    r[p][i] = add ? r[p][i] + b : b;
                }
                *v[p] = 1;
            }
        }
        // Outside the silent check, so a source that falls silent for 480 frames resumes 480
        // frames further on in its signal.
        m_nIndex += frames;
        return S_OK;
    }
    Signal m_Signal;
};

// The node downstream of a mixing node: reports a fill, counts what it is asked.
class CTestDownstream : public CFilterUnknown, public IDspNode {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IDspNode) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IDspNode*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    HRESULT Reset() override {
        ++m_nStarts;
        return S_OK;
    }
    HRESULT Stop() override {
        ++m_nStops;
        return S_OK;
    }
    HRESULT Process() override {
        ++m_nBlocks;
        return S_OK;
    }
    // The test sets this fill by hand; neither Process nor HasRoom changes it.
    ULONG QueuedFrames() override { return m_nFill; }
    HRESULT SetWritePosition(ULONG frames) override {
        m_nLatency = frames;
        return S_OK;
    }
    // Each query counts as a render and adds its frames to the total, even when the test has set
    // an answer that refuses room.
    HRESULT HasRoom(ULONG frames) override {
        ++m_nRenders;
        m_nRendered += frames;
        return m_RenderResult;
    }

    // The counters are public, so a test can read them directly or clear them between steps.
    ULONG m_nFill = 0;
    ULONG m_nLatency = 0;
    HRESULT m_RenderResult = 1;  // the room answer
    int m_nStarts = 0;
    int m_nStops = 0;
    int m_nBlocks = 0;
    int m_nRenders = 0;
    ULONG m_nRendered = 0;
};

// Stand-in engines: Voroz Evovaru doubles every channel, Vived Idazudero adds 500.
class CTestVoiceClarity final : public IVoiceClarity {
public:
    INT Init(INT, INT, INT, INT) override { return 1; }
    // Both setters raise the same counter, so a test can detect a setting that is sent again with
    // an unchanged value.
    void SetLevel(INT level) override {
        m_nLevel = level;
        ++m_nSets;
    }
    void SetNoiseSuppression(INT level) override {
        m_nNoise = level;
        ++m_nSets;
    }
    INT GetLevel() override { return m_nLevel; }
    INT GetNoiseSuppression() override { return m_nNoise; }
    // Handles as many channels as both sides have and leaves further outputs untouched. Each
    // sample is read before its own slot is written, so input and output may be the same buffers.
    void Process(float* const* out, INT outCount, float* const* in, INT inCount,
                 INT frames) override {
        ++m_nBlocks;
        for (INT ch = 0; ch < inCount && ch < outCount; ++ch) {
            for (INT i = 0; i < frames; ++i) {
                out[ch][i] = 2.0f * in[ch][i];
            }
        }
    }
    void Destroy() override;

    // Starts at -1, so a level of 0 that was really set differs from one never set.
    INT m_nLevel = -1;
    INT m_nNoise = -1;
    int m_nSets = 0;
    int m_nBlocks = 0;
};

class CTestAudioBrilliant final : public IAudioBrilliant {
public:
    INT Init(INT, INT, INT, INT) override { return 1; }
    void SetLevel(INT level) override { m_nLevel = level; }
    INT GetLevel() override { return m_nLevel; }
    // Adding a constant does not commute with the doubling in CTestVoiceClarity, so the result
    // reveals the order: an input of 100 becomes 700 when the doubling comes first and 1200 when
    // it comes last.
    void Process(float* const* out, INT outCount, float* const* in, INT inCount,
                 INT frames) override {
        ++m_nBlocks;
        for (INT ch = 0; ch < inCount && ch < outCount; ++ch) {
            for (INT i = 0; i < frames; ++i) {
                out[ch][i] = in[ch][i] + 500.0f;
            }
        }
    }
    void Destroy() override;

    INT m_nLevel = -1;
    int m_nBlocks = 0;
};

// What the stand-in factories made, and whether they fail.
struct EngineLog {
    // Points to the engine made last and does not own it; the engine clears the pointer itself in
    // Destroy.
    CTestVoiceClarity* voiceClarity = nullptr;
    CTestAudioBrilliant* brilliant = nullptr;
    int voiceClarityCalls = 0;
    int brilliantCalls = 0;
    bool fail = false;
    // Rate and channels are filled in by MakeVoiceClarity alone.
    INT rate = 0;
    INT channels = 0;
};
// An inline variable is one object shared by all sources that include this header, so the
// factories and the tests see the same log.
inline EngineLog g_Engines;

// Defined after g_Engines because it needs the log. The pointer is cleared only if it still names
// this engine; when a newer one has been logged, destroying the older must not hide it. Nothing
// may touch the object after the delete.
inline void CTestVoiceClarity::Destroy() {
    if (g_Engines.voiceClarity == this) {
        g_Engines.voiceClarity = nullptr;
    }
    delete this;
}

inline void CTestAudioBrilliant::Destroy() {
    if (g_Engines.brilliant == this) {
        g_Engines.brilliant = nullptr;
    }
    delete this;
}

// Answers 1 even when told to fail, so the caller has to look at the pointer to learn whether it
// got an engine. The call is counted in both cases, which lets a test see repeated attempts.
inline INT MakeVoiceClarity(INT rate, INT channels, IVoiceClarity** out) {
    ++g_Engines.voiceClarityCalls;
    g_Engines.rate = rate;
    g_Engines.channels = channels;
    *out = nullptr;
    if (!g_Engines.fail) {
        g_Engines.voiceClarity = new CTestVoiceClarity;
        *out = g_Engines.voiceClarity;
    }
    return 1;
}

inline INT MakeAudioBrilliant(INT rate, INT channels, IAudioBrilliant** out) {
    ++g_Engines.brilliantCalls;
    *out = nullptr;
    if (!g_Engines.fail) {
        g_Engines.brilliant = new CTestAudioBrilliant;
        *out = g_Engines.brilliant;
    }
    return 1;
}

// The stream source of a position node: `channels` channels of a signal, counted on.
class CTestStream : public CFilterUnknown, public IMixSource {
public:
    CTestStream(ULONG channels, Signal signal) : m_nChannels(channels), m_Signal(signal) {}
    // Lets go of the consumer, which Attach keeps referenced.
    ~CTestStream() override { Attach(nullptr); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IMixSource) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IMixSource*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // The caller must supply a buffer for each of the m_nChannels channels, since the count is not
    // passed in.
    HRESULT Pull(float* const* outputs, ULONG frames) override {
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            for (ULONG i = 0; i < frames; ++i) {
                outputs[ch][i] = m_Signal(ch, m_nIndex + i);
            }
        }
        m_nIndex += frames;
        return S_OK;
    }
    HRESULT Attach(IVoiceControl* consumer) override {
        ++m_nAttachCalls;
        // Same order as in CTestSource: reference the new one first, so attaching the current
        // consumer again is harmless.
        if (consumer) {
            consumer->AddRef();
        }
        if (m_pConsumer) {
            m_pConsumer->Release();
        }
        m_pConsumer = consumer;
        return m_AttachResult;
    }
    // The status is a negative value, so FAILED() holds if a node calls one of these slots.
    HRESULT MixSourceUnused5() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused6() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT MixSourceUnused7() override { return STATUS_NOT_IMPLEMENTED; }
    // Takes channels 0 and 1 whatever the channel count, and the mono output is their mean: 600
    // and 200 give 400. The index is shared with Pull, so switching between the two continues the
    // signal.
    HRESULT PullStereo(float* mono, float* left, float* right, ULONG frames) override {
        for (ULONG i = 0; i < frames; ++i) {
            left[i] = m_Signal(0, m_nIndex + i);
            right[i] = m_Signal(1, m_nIndex + i);
            mono[i] = 0.5f * (left[i] + right[i]);
        }
        m_nIndex += frames;
        return S_OK;
    }

    ULONG m_nChannels;
    IVoiceControl* m_pConsumer = nullptr;
    HRESULT m_AttachResult = S_OK;
    int m_nAttachCalls = 0;
    ULONG64 m_nIndex = 0;

private:
    Signal m_Signal;
};

// A filter whose parameter block the tests set, and the objects they make, released at the end.
class MixTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateWdmDriverContext(&m_pFilter, nullptr, nullptr), S_OK);
        // The same object under its concrete type, with no extra reference; the parameter block is
        // reached through it. Both pointers are valid only until TearDown releases m_pFilter.
        m_pContext = static_cast<CWdmDriverContext*>(m_pFilter);
        m_pBlock = m_pContext->ParamBlock();
        m_pBlock->m_nRateClass = 6;
        m_pBlock->m_nLatencyMs = 10;
        // Clears counts, pointers and the fail switch, so a test does not inherit them from the
        // one before.
        g_Engines = EngineLog();
    }
    void TearDown() override {
        // Drops only the fixture's own reference; an object that a node still refers to lives on
        // until that is released too.
        for (IUnknown* object : m_Objects) {
            object->Release();
        }
        m_Objects.clear();
        for (CRateAdaptNode* node : m_Nodes) {
            node->Release();
        }
        m_Nodes.clear();
        // Comes last because the nodes were initialised with this filter's context.
        m_pFilter->Release();
    }

    // An initialised node with a downstream stand-in (the node runs only with one), released
    // with the fixture; engines are the stand-ins.
    CRateAdaptNode* MakeNode(ULONG rate, ULONG channels, ULONG type) {
        CRateAdaptNode* node = new CRateAdaptNode;
        EXPECT_NE(node, nullptr);
        EXPECT_EQ(node->Init(m_pContext, rate, channels, 0, type), S_OK);
        // Set before the node is handed to the test, so its engines come from the test factories
        // and appear in g_Engines.
        node->SetEngineFactories(MakeVoiceClarity, MakeAudioBrilliant);
        m_Nodes.push_back(node);
        CTestDownstream* sink = Keep(new CTestDownstream);
        node->Connect(sink);
        return node;
    }
    // A source connected to `node` at `rate` and enabled.
    CTestSource* MakeSource(CRateAdaptNode* node, ULONG rate, Signal signal, ULONG pass1 = 0,
                            ULONG pass2 = 0) {
        // Keep takes a reference before the node sees the source, so a reference that the node
        // adds and drops cannot destroy it.
        CTestSource* source = Keep(new CTestSource(std::move(signal)));
        EXPECT_EQ(node->ConnectForRate(source, rate, pass1, pass2), S_OK);
        // Has to follow ConnectForRate, which is where the source gets the connection that Start
        // resets.
        source->Start();
        return source;
    }
    template <class T>
    T* Keep(T* object) {
        // This reference is the one TearDown gives back, so the caller can use the returned
        // pointer for the whole test without releasing it.
        object->AddRef();
        // The cast goes through CFilterUnknown because the interface base leads to IUnknown as
        // well, and a direct conversion would be ambiguous.
        m_Objects.push_back(static_cast<IUnknown*>(static_cast<CFilterUnknown*>(object)));
        return object;
    }
    // The cast is unchecked: it holds for nodes from MakeNode, which connects a CTestDownstream,
    // but not once a test connects a sink of another type.
    CTestDownstream* DownstreamOf(CRateAdaptNode* node) {
        return static_cast<CTestDownstream*>(node->Downstream());
    }

    IEffectFilter* m_pFilter = nullptr;
    CWdmDriverContext* m_pContext = nullptr;
    CEffectParamBlock* m_pBlock = nullptr;
    std::vector<IUnknown*> m_Objects;
    std::vector<CRateAdaptNode*> m_Nodes;
};

}  // namespace mixtest
