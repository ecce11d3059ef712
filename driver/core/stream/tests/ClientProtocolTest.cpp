// The client protocol on a test pipe: who owns the pipe's format, what the pipe is asked to do
// on the way, and what the clients are told.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/tests/support/StreamTestSupport.h"

namespace {

using namespace streamtest;
using Op = CTestPipe::Op;

// Each test gets a fresh render pipe that knows two formats, plus clients that the fixture owns. A
// test drives the clients through open, start, stop and close, then reads three traces: the calls
// the pipe was asked to make, the notifications each client received, and the heads of the pipe's
// opened and started lists.
class ClientProtocol : public testing::Test {
protected:
    void SetUp() override {
        pipe_ = CTestPipe::Create(0);
        ASSERT_NE(pipe_, nullptr);
        for (const auto& f : {kWave, kAsio})
            ASSERT_EQ(pipe_->AddFormat(&f, 1), STATUS_SUCCESS);
        ASSERT_EQ(pipe_->AllocateTransferBuffers(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The clients hold a pointer to the pipe, so they must be gone before it is.
        clients_.clear();
        pipe_->Destroy();
    }
    CTestWaveClient& Client(ULONG kind, const WAVEFORMATEXTENSIBLE& format) {
        clients_.push_back(std::make_unique<CTestWaveClient>(pipe_, kind));
        EXPECT_EQ(clients_.back()->Register(format), STATUS_SUCCESS);
        return *clients_.back();
    }
    static std::vector<ULONG> Codes(const CTestWaveClient& c) {
        std::vector<ULONG> codes;
        for (const auto& n : c.Notifications)
            codes.push_back(n.Code);
        return codes;
    }

    // The two formats differ in sample size alone, so wBitsPerSample of the pipe's current format
    // tells whose format is in force: 16 for kWave, 24 for kAsio.
    const WAVEFORMATEXTENSIBLE kWave = MakeFormat(2, 48000, 16);
    const WAVEFORMATEXTENSIBLE kAsio = MakeFormat(2, 48000, 24);
    CTestPipe* pipe_ = nullptr;
    std::vector<std::unique_ptr<CTestWaveClient>> clients_;
};

TEST_F(ClientProtocol, AHigherKindTakesThePipeOverAndTheWaveClientStaysStarted) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    ASSERT_EQ(wave.Open(), STATUS_SUCCESS);
    EXPECT_EQ(wave.OpenFrame, pipe_->CurrentFrame);
    EXPECT_EQ(wave.MsPerTransfer, 5u);
    ASSERT_EQ(wave.Start(), STATUS_SUCCESS);
    ASSERT_EQ(pipe_->Calls.back().op, Op::StartStreaming);
    EXPECT_EQ(pipe_->Calls.back().frame, pipe_->CurrentFrame + 2);
    EXPECT_EQ(pipe_->StartedOwner(), wave.Record());
    ASSERT_EQ(wave.Notifications.size(), 1u);
    // The word joins the 5 ms per transfer with the flag for a format switch, which the very first
    // start sets too.
    EXPECT_EQ(wave.Notifications[0].Word, 5u | kStreamFormatSwitched);

    CTestWaveClient& asio = Client(kStreamClientAsio, kAsio);
    pipe_->Calls.clear();
    wave.Notifications.clear();
    pipe_->CurrentFrame = 2000;
    ASSERT_EQ(asio.Open(), STATUS_SUCCESS);
    // Opening is enough to take the format over: the running stream is stopped and closed, and the
    // pipe is configured for the new client. There is no StartStreaming here; that waits for
    // asio.Start().
    EXPECT_EQ((pipe_->Ops()), (std::vector<Op>{Op::StopStreaming, Op::Close, Op::Configure}));
    EXPECT_EQ(pipe_->Calls.back().client, asio.Record());
    EXPECT_EQ(pipe_->CurrentWaveFormat().Format.wBitsPerSample, 24);
    EXPECT_EQ(asio.OpenFrame, 2000u);
    EXPECT_TRUE(wave.Notifications.empty());  // nothing until the ASIO start

    ASSERT_EQ(asio.Start(), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->StartedOwner(), asio.Record());
    ASSERT_EQ(wave.Notifications.size(), 1u);
    EXPECT_EQ(wave.Notifications[0].Client, asio.Record());
    EXPECT_EQ(wave.Notifications[0].Word, 5u | kStreamFormatSwitched);
    // The wave client's record keeps its started mark although another client owns the pipe; that
    // mark lets the pipe return to it later.
    EXPECT_EQ(wave.Record()->Started, 1);
    EXPECT_EQ(pipe_->GetStreamState(), 2);
}

// Opened and started clients are listed separately, so the head is checked once after the opens
// and again after the starts. With equal kinds the newcomer goes in front.
TEST_F(ClientProtocol, AmongEqualKindsTheLaterIsTheHead) {
    CTestWaveClient& first = Client(kStreamClientWave, kWave);
    CTestWaveClient& second = Client(kStreamClientWave, kAsio);
    ASSERT_EQ(first.Open(), STATUS_SUCCESS);
    ASSERT_EQ(second.Open(), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->OpenedOwner(), second.Record());
    EXPECT_EQ(pipe_->GetFirstOpenedClient(), second.Record());
    ASSERT_EQ(first.Start(), STATUS_SUCCESS);
    ASSERT_EQ(second.Start(), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->GetFirstStartedClient(), second.Record());
    EXPECT_EQ(pipe_->StartedOwner(), second.Record());
}

// A start that does not change the owner only adds the client to the started list. The pipe is not
// called, and the client is told at once whose stream is running.
TEST_F(ClientProtocol, ALowerKindStartingIsToldTheOwnerAndItsFrameIsIgnored) {
    CTestWaveClient& asio = Client(kStreamClientAsio, kAsio);
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    ASSERT_EQ(asio.Run(), STATUS_SUCCESS);
    ASSERT_EQ(wave.Open(), STATUS_SUCCESS);
    EXPECT_EQ(wave.OpenFrame, 0u);  // the pipe was not reconfigured
    pipe_->Calls.clear();
    wave.Notifications.clear();
    ASSERT_EQ(wave.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(pipe_->Calls.empty());
    ASSERT_EQ(wave.Notifications.size(), 1u);
    EXPECT_EQ(wave.Notifications[0].Client, asio.Record());
    EXPECT_EQ(wave.Notifications[0].Word, 5u);  // no bit 31
    EXPECT_EQ(wave.Record()->Started, 1);
    EXPECT_EQ(wave.Start(), STATUS_INVALID_PARAMETER);  // started already: listed once
}

TEST_F(ClientProtocol, TheOwnerStoppingRestartsThePipeForTheOther) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    CTestWaveClient& asio = Client(kStreamClientAsio, kAsio);
    ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
    ASSERT_EQ(asio.Run(), STATUS_SUCCESS);
    pipe_->Calls.clear();
    wave.Notifications.clear();
    // Planted values: both counters must be back at zero once the client's format returns, since
    // bytes counted under the earlier stream say nothing about the new one.
    wave.PositionBytes = 123;
    wave.ReadOffset = 456;
    pipe_->CurrentFrame = 3000;
    ASSERT_EQ(asio.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(wave.PositionBytes, 0u);  // its own format again: it starts counting afresh
    EXPECT_EQ(wave.ReadOffset, 0u);
    // Stopping the owner runs the full cycle in one call, down to StartStreaming, because the next
    // client in the list is already marked started and will not ask again.
    EXPECT_EQ((pipe_->Ops()),
              (std::vector<Op>{Op::StopStreaming, Op::Close, Op::Configure, Op::StartStreaming}));
    EXPECT_EQ(pipe_->Calls[2].client, wave.Record());
    // The restart lies five frames after the current frame 3000, further ahead than the two frames
    // of a client's own start.
    EXPECT_EQ(pipe_->Calls[3].frame, 3005u);
    EXPECT_EQ(pipe_->StartedOwner(), wave.Record());
    EXPECT_EQ(pipe_->CurrentWaveFormat().Format.wBitsPerSample, 16);
    ASSERT_EQ(wave.Notifications.size(), 1u);
    EXPECT_EQ(wave.Notifications[0].Client, wave.Record());
    EXPECT_EQ(wave.Notifications[0].Word, 5u | kStreamFormatSwitched);
}

// Two rounds, one failing at Configure and one at StartStreaming. The failure belongs to the wave
// client's restart, yet the stopping ASIO client gets the status, as the restart runs inside its
// Stop.
TEST_F(ClientProtocol, AFailingRestartForTheNextOwnerIsReturned) {
    for (bool failConfigure : {true, false}) {
        CTestWaveClient& wave = Client(kStreamClientWave, kWave);
        CTestWaveClient& asio = Client(kStreamClientAsio, kAsio);
        ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
        ASSERT_EQ(asio.Run(), STATUS_SUCCESS);
        (failConfigure ? pipe_->FailConfigure : pipe_->FailStart) = 1;
        EXPECT_EQ(asio.Stop(), STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(pipe_->GetStreamState(), 0);  // closed
        EXPECT_EQ(pipe_->StartedOwner(), wave.Record());
        EXPECT_EQ(wave.Stop(), STATUS_SUCCESS);
        // An injected failure is used up by one call, so with the old clients gone the second
        // round can start from a working pipe.
        clients_.clear();
    }
}

// The ASIO client's Open has already reconfigured the pipe when StartStreaming fails. Undoing this
// means three things: the newcomer leaves the started list, the old format returns, and the wave
// client is told that it owns the pipe again.
TEST_F(ClientProtocol, AFailedStartRestoresThePreviousOwner) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    CTestWaveClient& asio = Client(kStreamClientAsio, kAsio);
    ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
    ASSERT_EQ(asio.Open(), STATUS_SUCCESS);
    pipe_->FailStart = 1;
    wave.Notifications.clear();
    EXPECT_EQ(asio.Start(), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(pipe_->StartedOwner(), wave.Record());
    EXPECT_EQ(asio.Record()->Started, 0);
    EXPECT_EQ(pipe_->GetFirstStartedClient(), wave.Record());
    EXPECT_EQ(pipe_->CurrentWaveFormat().Format.wBitsPerSample, 16);
    ASSERT_EQ(wave.Notifications.size(), 2u);  // the switch, then back without bit 31
    EXPECT_EQ(wave.Notifications[1].Client, wave.Record());
    EXPECT_EQ(wave.Notifications[1].Word, 5u);
}

// Registration and opening are separate steps, and a failure in the second does not undo the
// first. The client is still found by its handle and can unregister directly, having never entered
// the opened list.
TEST_F(ClientProtocol, AFailedConfigurationInOpenLeavesTheClientRegistered) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    pipe_->FailConfigure = 1;
    EXPECT_EQ(wave.Open(), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(pipe_->GetFirstOpenedClient(), nullptr);
    EXPECT_EQ(pipe_->FindRegisteredClient(wave.Handle()), wave.Record());
    EXPECT_EQ(wave.Start(), STATUS_INVALID_PARAMETER);  // state 0
    EXPECT_EQ(wave.Unregister(), STATUS_SUCCESS);
}

TEST_F(ClientProtocol, AnOpenedClientUnregistersOnlyAfterClosing) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    ASSERT_EQ(wave.Open(), STATUS_SUCCESS);
    EXPECT_EQ(wave.Unregister(), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(wave.Close(), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->GetStreamState(), 0);
    EXPECT_EQ(pipe_->OpenedOwner(), nullptr);
    EXPECT_EQ(wave.Unregister(), STATUS_SUCCESS);
    EXPECT_EQ(HxCallbackRegistrations(pipe_->GetPipeCallbackObject()), 0u);
}

// Closing does not imply stopping: the record stays in the started list, and while it is there the
// client cannot unregister.
TEST_F(ClientProtocol, AClientClosedWhileStartedCannotUnregisterUntilItStops) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
    ASSERT_EQ(wave.Close(), STATUS_SUCCESS);
    EXPECT_EQ(wave.Unregister(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pipe_->GetFirstStartedClient(), wave.Record());
}

TEST_F(ClientProtocol, UnknownHandlesAndFormatsAreRefused) {
    int other = 0;
    ULONG ms = 0, frame = 0;
    EXPECT_EQ(pipe_->OpenClient(&other, &ms, &frame), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe_->StartClient(&other, 0, &ms, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe_->StopClient(&other, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe_->CloseClient(&other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pipe_->UnregisterClient(&other), STATUS_UNSUCCESSFUL);
    CTestWaveClient bad(pipe_);
    EXPECT_EQ(bad.Register(MakeFormat(2, 44100, 16)), STATUS_NO_MATCH);
    EXPECT_EQ(bad.Record(), nullptr);
}

TEST_F(ClientProtocol, AnUntouchedRenderRequestReachesTheHooksAsSilence) {
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    CTestWaveClient& other = Client(kStreamClientWave, MakeFormat(2, 48000, 16));
    // Both clients are of the same kind, so the order of these two runs decides: the later one
    // owns the pipe, and its data is what goes out.
    ASSERT_EQ(other.Run(), STATUS_SUCCESS);
    ASSERT_EQ(wave.Run(), STATUS_SUCCESS);  // the owner
    auto* sink = new CTestSink;
    ASSERT_EQ(pipe_->AddTerminalEventSink(sink), STATUS_SUCCESS);

    NTSTATUS hooks = STATUS_UNSUCCESSFUL;
    std::vector<BYTE> sent = pipe_->RenderTransfer(960, &hooks);  // the owner has queued nothing
    EXPECT_EQ(hooks, STATUS_SUCCESS);
    EXPECT_EQ(sent, std::vector<BYTE>(960, 0));
    ASSERT_EQ(sink->Calls.size(), 1u);
    // 960 bytes at 4 bytes a frame (two 16-bit channels) are 240 frames, or 5 ms at 48000.
    EXPECT_EQ(sink->Calls[0].Frames, 240u);
    EXPECT_EQ(sink->Calls[0].FirstSample, 0.0f);

    // With queued data the owner fills the request; the other client only keeps time.
    // (each read offset has passed the first 960 bytes already)
    wave.Queued.assign(1920, 0x11);
    // A different byte value for the other client: a single 0x22 in the output would mean that its
    // data was sent or mixed in.
    other.Queued.assign(1920, 0x22);
    sent = pipe_->RenderTransfer(960);
    EXPECT_EQ(sent, std::vector<BYTE>(960, 0x11));
    EXPECT_EQ(wave.ReadOffset, 1920u);
    EXPECT_EQ(other.ReadOffset, 1920u);
    pipe_->Position(960);
    EXPECT_EQ(wave.PositionBytes, 960u);
    EXPECT_EQ(other.PositionBytes, 960u);
    sink->Release();
}

// Capture needs a pipe of direction 1, so the test builds its own. The inner block ends the client
// before Destroy takes the pipe away.
TEST(ClientProtocolCapture, CapturedPiecesAreCopiedWhenTheyFitTheClientsBuffer) {
    CTestPipe* pipe = CTestPipe::Create(1);
    ASSERT_NE(pipe, nullptr);
    const WAVEFORMATEXTENSIBLE f = MakeFormat(2, 48000, 16);
    ASSERT_EQ(pipe->AddFormat(&f, 1), STATUS_SUCCESS);
    {
        CTestWaveClient wave(pipe);
        ASSERT_EQ(wave.Register(f), STATUS_SUCCESS);
        EXPECT_EQ(wave.Record()->Direction, 1u);
        wave.CaptureBuffer.assign(100, 0);
        std::vector<BYTE> piece(64, 0x7E);
        pipe->Captured(piece.data(), 64);  // not started: ignored
        EXPECT_EQ(wave.CaptureBytes, 0u);
        ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
        pipe->Captured(piece.data(), 64);
        EXPECT_EQ(wave.CaptureBytes, 64u);
        EXPECT_EQ(wave.CaptureBuffer[63], 0x7E);
        std::vector<BYTE> big(100, 1);
        pipe->Captured(big.data(), 100);  // not shorter than the buffer
        EXPECT_EQ(wave.CaptureBytes, 64u);
        pipe->Position(64);
        EXPECT_EQ(wave.PositionBytes, 64u);
    }
    pipe->Destroy();
}

TEST_F(ClientProtocol, ListenersOfKindsOneAndTwoGoToTheirLists) {
    CTestWaveClient& renderKind = Client(kStreamClientListenerRender, kWave);
    auto* listener = new CTestListener;
    ASSERT_EQ(renderKind.Open(), STATUS_SUCCESS);
    ULONG ms = 0;
    ASSERT_EQ(pipe_->StartClient(renderKind.Handle(), 0, &ms, listener), STATUS_SUCCESS);
    // One reference is the test's from new, the other was taken by the start; StopClient gives the
    // second back.
    EXPECT_EQ(listener->m_lRefs, 2);
    // The format is what turns bytes into frames for the listeners: 400 bytes at 4 a frame make
    // 100.
    pipe_->SetCurrentFormat(kWave);
    std::vector<BYTE> data(400, 0);
    EXPECT_EQ(pipe_->NotifySameDirectionListeners(data.data(), 400), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->NotifyCrossDirectionListeners(data.data(), 400), STATUS_SUCCESS);
    ASSERT_EQ(listener->Same.size(), 1u);  // a render engine: kind 2 listens in its direction
    EXPECT_EQ(listener->Same[0].Frames, 100u);
    EXPECT_TRUE(listener->Cross.empty());
    ASSERT_EQ(pipe_->StopClient(renderKind.Handle(), listener), STATUS_SUCCESS);
    EXPECT_EQ(listener->m_lRefs, 1);
    // A wave client passes no listener; one given on stop is refused, the client stays started.
    CTestWaveClient& wave = Client(kStreamClientWave, kWave);
    ASSERT_EQ(wave.Run(), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->StopClient(wave.Handle(), listener), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(wave.Record()->Started, 1);
    listener->Release();
}

}  // namespace
