// The render pipe client and the render output of a started headset's render filter: ring
// sizes, the fill and its wrap, the play estimate, the pipe's notifications, the timer's life
// and power changes, the render output's creation and linking, and its fold of the effects output
// into a device of another channel count.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/CyclicControl.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/miniport/FilterHost.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysRender.h"
#include "driver/miniport/RenderOutput.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"

namespace render_pipe_client_test {

using miniport_rig::CRig;
using RenderPipeClient = miniport_rig::MiniportComputer;

WAVEFORMATEX Pcm(WORD channels, ULONG rate, WORD bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A graph that renders a chosen number of bytes of a pattern per pull and keeps what it is
// linked to.
class CFakeGraph : public IDspGraph {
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
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT Connect(IDspNode* sink) override {
        if (sink)
            sink->AddRef();
        if (Linked)
            Linked->Release();
        Linked = sink;
        return S_OK;
    }
    HRESULT Render(PVOID buffer, ULONG length, ULONG* offset) override {
        const ULONG n = Produce < length ? Produce : length;
        for (ULONG i = 0; i < n; ++i)
            static_cast<BYTE*>(buffer)[(*offset + i) % length] = BYTE(Pattern + i);
        *offset = (*offset + n) % length;
        ++Pulls;
        return S_OK;
    }
    ULONG Refs = 1;
    IDspNode* Linked = nullptr;
    ULONG Produce = 0;
    BYTE Pattern = 1;
    ULONG Pulls = 0;
};

// An object that is no graph.
class CNoGraph : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

class CPipeClientFixture : public RenderPipeClient {
protected:
    void SetUp() override {
        RenderPipeClient::SetUp();
        port = rig.Plug("uac1-generic");
        ASSERT_NE(port, 0u);
        miniport = CRig::FindMiniport(u"Out00Wave");
        ASSERT_NE(miniport, nullptr);
        phys = static_cast<CPhysRender*>(miniport->GetPhysRender());
        ASSERT_NE(phys, nullptr);
    }
    void TearDown() override {
        if (port)
            rig.Unplug(port);
        RenderPipeClient::TearDown();
    }
    ULONG port = 0;
    CKernelLibWaveCyclic* miniport = nullptr;
    CPhysRender* phys = nullptr;
};

TEST(RenderPipeClientRing, SizesFollowTheRate) {
    const struct {
        WAVEFORMATEX format;
        ULONG frames;
    } rows[] = {
        {Pcm(2, 48000, 16), 2048},  {Pcm(2, 44100, 16), 2048}, {Pcm(2, 96000, 24), 4096},
        {Pcm(2, 192000, 16), 8704}, {Pcm(2, 11025, 16), 512},  {Pcm(1, 8000, 16), 512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format.nSamplesPerSec);
        EXPECT_EQ(CPhysRender::RingSizeOf(row.format), row.frames * row.format.nBlockAlign);
    }
}

TEST_F(CPipeClientFixture, FillWrapsAtTheRingEndAndAnEmptyPullCopiesNothing) {
    const WAVEFORMATEX device = Pcm(2, 44100, 16);
    ASSERT_EQ(phys->Open(&device), STATUS_SUCCESS);
    EXPECT_EQ(phys->RingSize(), 8192u);
    EXPECT_EQ(phys->OwnBytesPerMs(), 176u);
    EXPECT_EQ(phys->OwnRemainder(), 400u);
    EXPECT_EQ(phys->PeriodValue(), 5u);
    CFakeGraph graph;
    ASSERT_EQ(phys->Attach(IID_IDspGraph, &graph), STATUS_SUCCESS);
    EXPECT_EQ(graph.Linked, static_cast<IDspNode*>(phys));
    EXPECT_EQ(phys->Attach(IID_IDspGraph, &graph), STATUS_UNSUCCESSFUL);  // one graph only

    phys->SetOffsetsForTest(8000, 0, 0);
    graph.Produce = 400;
    graph.Pattern = 0x10;
    ASSERT_EQ(phys->Fill(), STATUS_SUCCESS);
    EXPECT_EQ(phys->WriteOffset(), 208u);
    EXPECT_EQ(phys->Ring()[8000], 0x10);
    EXPECT_EQ(phys->Ring()[8191], BYTE(0x10 + 191));
    EXPECT_EQ(phys->Ring()[0], BYTE(0x10 + 192));
    EXPECT_EQ(phys->Ring()[207], BYTE(0x10 + 399));
    EXPECT_EQ(phys->Ring()[208], 0);

    // A pull of nothing leaves the ring and the write offset alone, whatever the scratch holds.
    std::vector<BYTE> before(phys->Ring(), phys->Ring() + phys->RingSize());
    std::memset(phys->Scratch(), 0x77, phys->RingSize());
    graph.Produce = 0;
    ASSERT_EQ(phys->Fill(), STATUS_SUCCESS);
    EXPECT_EQ(phys->WriteOffset(), 208u);
    EXPECT_EQ(std::vector<BYTE>(phys->Ring(), phys->Ring() + phys->RingSize()), before);

    EXPECT_EQ(phys->Attach(IID_IDspGraph, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(graph.Linked, nullptr);
    EXPECT_EQ(phys->Attach(IID_IDspGraph, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(phys->Fill(), STATUS_UNSUCCESSFUL);  // nothing linked
    EXPECT_EQ(phys->Close(), STATUS_SUCCESS);
    EXPECT_EQ(phys->Fill(), STATUS_UNSUCCESSFUL);  // no ring
}

TEST_F(CPipeClientFixture, RoomQueuedFramesAndTheWritePositionFollowThePlayEstimate) {
    const WAVEFORMATEX device = Pcm(2, 48000, 16);  // 192 bytes per millisecond
    EXPECT_EQ(phys->HasRoom(1), 0);                 // no client yet
    ULONG frames = 7;
    EXPECT_EQ(phys->GetQueuedFrames(&frames), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(frames, 0u);
    ASSERT_EQ(phys->Open(&device), STATUS_SUCCESS);
    EXPECT_EQ(phys->OwnBytesPerMs(), 192u);
    EXPECT_EQ(phys->OwnRemainder(), 0u);
    const ULONGLONG now = KeQueryInterruptTime();
    phys->SetLastCompletionTime(now);
    // The play position equal to the write offset: no room, nothing queued.
    phys->SetOffsetsForTest(400, 0, 400);
    EXPECT_EQ(phys->HasRoom(1), 0);
    EXPECT_EQ(phys->GetQueuedFrames(&frames), STATUS_SUCCESS);
    EXPECT_EQ(frames, 0u);
    // 400 bytes free before the play position: 100 frames fit, 101 do not.
    phys->SetOffsetsForTest(0, 0, 400);
    EXPECT_EQ(phys->HasRoom(100), 1);
    EXPECT_EQ(phys->HasRoom(101), 0);
    EXPECT_EQ(phys->GetQueuedFrames(&frames), STATUS_SUCCESS);
    EXPECT_EQ(frames, (8192u - 400u) / 4);
    // Long after the last completion the estimate stops (period - 1) ms past the played offset.
    phys->SetOffsetsForTest(0, 0, 1000);
    phys->SetLastCompletionTime(now);
    EXPECT_EQ(phys->PlayPositionLocked(now + 10000000), 1000u + 4 * 192);  // a second later
    EXPECT_EQ(phys->PlayPositionLocked(now + 20000), 1384u);               // 2 ms later: 384 bytes
    // The write position: that many frames past the played offset and the elapsed bytes.
    phys->SetLastCompletionTime(KeQueryInterruptTime());
    EXPECT_EQ(phys->SetWritePosition(100), STATUS_SUCCESS);
    EXPECT_EQ(phys->WriteOffset(), 1400u);
    phys->SetOffsetsForTest(0, 0, 8000);
    EXPECT_EQ(phys->SetWritePosition(100), STATUS_SUCCESS);
    EXPECT_EQ(phys->WriteOffset(), (8000u + 400u) % 8192u);
    EXPECT_EQ(phys->Close(), STATUS_SUCCESS);
    EXPECT_EQ(phys->SetWritePosition(1), STATUS_UNSUCCESSFUL);
}

StreamNotification Note(StreamClientRecord* client, ULONG code, ULONG value) {
    StreamNotification n = {};
    n.Client = client;
    n.Code = code;
    n.Position.Bytes = value;
    return n;
}

TEST_F(CPipeClientFixture, NotificationsConvertCompletionsAndServeDataRequests) {
    const WAVEFORMATEX device = Pcm(2, 48000, 16);
    ASSERT_EQ(phys->Open(&device), STATUS_SUCCESS);
    StreamClientRecord* own = phys->Record();
    ASSERT_NE(own, nullptr);
    const UCHAR wasStarted = own->Started;
    own->Started = 1;  // as the pipe marks a started client
    StreamClientRecord other = {};
    other.Format.Format = Pcm(2, 44100, 16);  // 176400 bytes/s
    StreamClientRecord slow = {};
    slow.Format.Format = Pcm(1, 999, 8);  // below 1000 bytes/s: no whole milliseconds

    // An active client of another rate: its bytes go through whole milliseconds.
    StreamNotification n = Note(&other, kStreamNotifyFormat, 5);
    phys->OnNotification(&n);
    EXPECT_EQ(phys->ActiveBytesPerMs(), 176u);
    n = Note(&other, kStreamNotifyPosition, 1764);
    phys->OnNotification(&n);
    EXPECT_EQ(phys->PlayedOffset(), 1920u);
    // Odd-sized completions add up to one conversion of their sum, within a byte.
    phys->SetOffsetsForTest(0, 0, 0);
    ULONG total = 0;
    for (ULONG piece : {7u, 13u, 1000u, 1u, 4999u, 333u, 2000u, 3u, 8000u, 1284u}) {
        n = Note(&other, kStreamNotifyPosition, piece);
        phys->OnNotification(&n);
        total += piece;
    }
    ASSERT_EQ(total, 17640u);
    EXPECT_NEAR(double(phys->PlayedOffset()), 19200.0 - 2 * 8192.0, 1.0);

    // Nothing changes for a notification without a client record or at a zero byte rate.
    phys->SetOffsetsForTest(40, 80, 120);
    for (StreamNotification z : {Note(nullptr, kStreamNotifyPosition, 400),
                                 Note(nullptr, kStreamNotifyFormat, kStreamFormatSwitched | 5),
                                 Note(nullptr, kStreamNotifyRenderRequest, 0)}) {
        phys->OnNotification(&z);
    }
    n = Note(&slow, kStreamNotifyFormat, 5);
    phys->OnNotification(&n);
    n = Note(&slow, kStreamNotifyPosition, 5000);
    phys->OnNotification(&n);
    EXPECT_EQ(phys->WriteOffset(), 40u);
    EXPECT_EQ(phys->FetchOffset(), 80u);
    EXPECT_EQ(phys->PlayedOffset(), 120u);

    // Data requests: copied only for this client at its own rate and below the ring size; the
    // fetch offset moves on for another client of the same rate.
    CFakeGraph graph;
    ASSERT_EQ(phys->Attach(IID_IDspGraph, &graph), STATUS_SUCCESS);
    phys->SetOffsetsForTest(0, 0, 0);
    graph.Produce = 256;
    graph.Pattern = 0x40;
    phys->Fill();
    std::vector<BYTE> out(128, 0xEE);
    StreamNotification request = {};
    request.Client = own;
    request.Code = kStreamNotifyRenderRequest;
    request.Data.Buffer = out.data();
    request.Data.Length = 128;
    phys->OnNotification(&request);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[127], BYTE(0x40 + 127));
    EXPECT_EQ(phys->FetchOffset(), 128u);
    StreamClientRecord same = {};
    same.Format.Format = device;
    std::fill(out.begin(), out.end(), 0xEE);
    request.Client = &same;
    phys->OnNotification(&request);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(phys->FetchOffset(), 256u);
    request.Client = &other;  // another rate: nothing moves
    phys->OnNotification(&request);
    EXPECT_EQ(phys->FetchOffset(), 256u);
    request.Client = own;
    request.Data.Length = 8192;  // a whole ring or more changes nothing
    phys->OnNotification(&request);
    EXPECT_EQ(phys->FetchOffset(), 256u);

    // The format change of this client with bit 31 resets the offsets and takes the period.
    phys->SetOffsetsForTest(40, 80, 120);
    n = Note(own, kStreamNotifyFormat, kStreamFormatSwitched | 4);
    phys->OnNotification(&n);
    EXPECT_EQ(phys->FetchOffset(), 0u);
    EXPECT_EQ(phys->PlayedOffset(), 0u);
    EXPECT_EQ(phys->PeriodValue(), 4u);
    n = Note(&other, kStreamNotifyFormat, kStreamFormatSwitched | 5);
    phys->SetOffsetsForTest(40, 80, 120);
    phys->OnNotification(&n);  // bit 31 for another client: the offsets stay
    EXPECT_EQ(phys->PlayedOffset(), 120u);

    phys->Attach(IID_IDspGraph, nullptr);
    own->Started = wasStarted;
    EXPECT_EQ(phys->Close(), STATUS_SUCCESS);
}

TEST_F(CPipeClientFixture, TheTimerRunsOnlyWhileStreamingAndPowerChangesSuspendAndResume) {
    const WAVEFORMATEX device = Pcm(2, 44100, 16);
    // Without a client the start fails and no timer is armed.
    EXPECT_NE(phys->Start(), STATUS_SUCCESS);
    EXPECT_FALSE(phys->IsTimerArmed());
    EXPECT_FALSE(phys->IsStarted());

    ASSERT_EQ(phys->Open(&device), STATUS_SUCCESS);
    ASSERT_EQ(phys->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(phys->IsTimerArmed());
    HxClockAdvance(10 * 10000);
    const ULONG runs = phys->TimerRuns();
    EXPECT_GE(runs, 4u);
    miniport_rig::WhileClockRuns([&] { phys->Stop(); });
    EXPECT_FALSE(phys->IsTimerArmed());
    const ULONG stopped = phys->TimerRuns();
    HxClockAdvance(20 * 10000);
    EXPECT_EQ(phys->TimerRuns(), stopped);

    // D3 while started: unregistered and suspended; D0: registered again and streaming.
    ASSERT_EQ(phys->Start(), STATUS_SUCCESS);
    miniport_rig::WhileClockRuns([&] { phys->PowerChange(1, PowerDeviceD3); });
    EXPECT_TRUE(phys->IsSuspended());
    EXPECT_EQ(phys->Record(), nullptr);
    EXPECT_FALSE(phys->IsTimerArmed());
    phys->PowerChange(2, PowerDeviceD0);  // another kind: ignored
    EXPECT_TRUE(phys->IsSuspended());
    EXPECT_EQ(phys->PowerChange(1, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_FALSE(phys->IsSuspended());
    EXPECT_NE(phys->Record(), nullptr);
    EXPECT_TRUE(phys->IsTimerArmed());

    // A refused registration on the return to D0: suspended without a client, tried again at
    // the next D0.
    miniport_rig::WhileClockRuns([&] { phys->PowerChange(1, PowerDeviceD3); });
    HxPoolFailTag(CCyclicControl::kClientTag);
    EXPECT_NE(phys->PowerChange(1, PowerDeviceD0), STATUS_SUCCESS);
    HxPoolFailNone();
    EXPECT_TRUE(phys->IsSuspended());
    EXPECT_EQ(phys->Record(), nullptr);
    EXPECT_FALSE(phys->IsTimerArmed());
    EXPECT_EQ(phys->PowerChange(1, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_FALSE(phys->IsSuspended());

    // Close while streaming stops the timer too.
    miniport_rig::WhileClockRuns([&] { phys->Close(); });
    EXPECT_FALSE(phys->IsTimerArmed());
    const ULONG closed = phys->TimerRuns();
    HxClockAdvance(20 * 10000);
    EXPECT_EQ(phys->TimerRuns(), closed);
}

TEST_F(CPipeClientFixture, RenderOutputCreationAndLinking) {
    CFilterHost* host = miniport->GetFilterHost();
    ASSERT_NE(host, nullptr);
    CFakeGraph graph;
    CNoGraph noGraph;
    auto record = [](WORD channels, ULONG rate) {
        WaveFormatRecord r = {};
        r.Format = Pcm(channels, rate, 16);
        return r;
    };
    const struct {
        const char* name;
        ULONG kind;
        WaveFormatRecord format;
        IUnknown* provider;
        NTSTATUS status;
    } refusals[] = {
        {"kind 2", 2, record(2, 44100), &graph, STATUS_NOT_IMPLEMENTED},
        {"32000 Hz", 1, record(2, 32000), &graph, STATUS_UNSUCCESSFUL},
        {"3 channels", 1, record(3, 44100), &graph, STATUS_UNSUCCESSFUL},
        {"48 kHz on a 44.1 kHz device", 1, record(2, 48000), &graph, STATUS_INVALID_PARAMETER},
        {"a provider without a graph", 1, record(2, 44100), &noGraph, STATUS_UNSUCCESSFUL},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(host->CreateRenderOutput(c.kind, &out, c.provider, &c.format, nullptr), c.status);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(HxPoolBlocksByTag(CRenderOutput::kTag), 0u);
        EXPECT_FALSE(miniport->HasRenderOutput());
        EXPECT_EQ(phys->Record(), nullptr);  // the pipe client is closed again
    }

    const WaveFormatRecord good = record(2, 44100);
    IUnknown* out = nullptr;
    ASSERT_EQ(host->CreateRenderOutput(1, &out, &graph, &good, nullptr), STATUS_SUCCESS);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(miniport->HasRenderOutput());
    EXPECT_NE(phys->Record(), nullptr);
    CRenderOutput* output = host->GetRenderOutput();
    ASSERT_NE(output, nullptr);
    // The graph drives the output, which drives the pipe client, which pulls through the output.
    EXPECT_EQ(graph.Linked, output->Target());
    EXPECT_EQ(output->LinkedTarget(), static_cast<IRenderTarget*>(phys));
    EXPECT_EQ(phys->LinkedGraph(), output->Graph());
    graph.Produce = 512;
    EXPECT_EQ(output->Target()->Process(), STATUS_SUCCESS);
    EXPECT_EQ(graph.Pulls, 1u);
    EXPECT_EQ(phys->WriteOffset(), 512u);
    // Linking the output's graph twice, and unlinking twice.
    EXPECT_EQ(output->Graph()->Connect(output->Target()), STATUS_UNSUCCESSFUL);
    IUnknown* second = nullptr;
    EXPECT_EQ(host->CreateRenderOutput(1, &second, &graph, &good, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(second, nullptr);

    // The last references go: the output unlinks, closes the pipe client and goes.
    graph.Connect(nullptr);
    out->Release();
    EXPECT_EQ(host->GetRenderOutput(), nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(CRenderOutput::kTag), 0u);
    EXPECT_FALSE(miniport->HasRenderOutput());
    EXPECT_EQ(phys->Record(), nullptr);
    EXPECT_EQ(phys->LinkedGraph(), nullptr);
    // And a new one can be made.
    ASSERT_EQ(host->CreateRenderOutput(1, &out, &graph, &good, nullptr), STATUS_SUCCESS);
    graph.Connect(nullptr);
    out->Release();
    EXPECT_EQ(HxPoolBlocksByTag(CRenderOutput::kTag), 0u);
}

TEST(RenderOutputFold, TakesTheDeviceChannelCount) {
    const struct {
        const char* name;
        ULONG inChannels, outChannels, sampleBytes;
        std::vector<LONG> in, out;  // samples, frames interleaved
    } rows[] = {
        {"stereo to mono, 16-bit",
         2,
         1,
         2,
         {1000, 3000, -32768, -32768, 32767, -32767},
         {2000, -32768, 0}},
        {"stereo to mono, 24-bit", 2, 1, 3, {8388607, 8388607, -8388608, 2}, {8388607, -4194303}},
        {"stereo to mono, 32-bit", 2, 1, 4, {2147483647, 2147483645, -6, 0}, {2147483646, -3}},
        {"four to three", 4, 3, 2, {1, 2, 3, 4, -1, -2, -3, -4}, {1, 2, 3, -1, -2, -3}},
        {"stereo to five", 2, 5, 2, {7, -7}, {7, -7, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pack = [&](const std::vector<LONG>& samples) {
            std::vector<BYTE> bytes;
            for (LONG v : samples)
                for (ULONG b = 0; b < row.sampleBytes; ++b)
                    bytes.push_back(BYTE(ULONG(v) >> (8 * b)));
            return bytes;
        };
        const std::vector<BYTE> in = pack(row.in);
        const ULONG frames = ULONG(row.in.size() / row.inChannels);
        std::vector<BYTE> out(frames * row.outChannels * row.sampleBytes + 1, 0xA5);
        CRenderOutput::FoldFrames(in.data(), row.inChannels, out.data(), row.outChannels,
                                  row.sampleBytes, frames);
        EXPECT_EQ(out.back(), 0xA5);  // nothing past the last frame
        out.pop_back();
        EXPECT_EQ(out, pack(row.out));
    }
}

}  // namespace render_pipe_client_test
