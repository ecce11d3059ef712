/*
 * Runs the whole stream graph on a test host and sink: opening and rebuilding it, joining voices
 * to nodes, and rendering blocks to the device. A typical test opens the stream manager, makes
 * voices on test sources, calls Render and looks at what the sink has queued or played. The busy
 * count ties the parts together: it must be back at zero after a graph change, and Render queues
 * nothing while it is raised. Later tests cover position sources, the global reverb node, equal
 * output on two processor paths, and render passes that allocate no memory.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <ipp.h>

#include "driver/fx/support/CountOperations.h"
#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/engines/decoders/UpmixDecoderNode.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/tests/StreamTestSupport.h"

namespace {

// A host whose device takes no six-channel format.
class CNoSixChannelHost : public CTestFilterHost {
public:
    NTSTATUS CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                                const WaveFormatRecord* format, PVOID context) override {
        if (format && format->Format.nChannels == 6) {
            // The refusal comes before the base class is called, so the base never sees the
            // six-channel request. Other channel counts, and a null format, go on to it.
            return STATUS_UNSUCCESSFUL;
        }
        return CTestFilterHost::CreateRenderOutput(type, out, source, format, context);
    }
};

using StreamManagerTest = StreamManagerFixture;

TEST_F(StreamManagerTest, OpenValidatesAndDerivesTheInternalRate) {
    struct Case {
        ULONG output, word, internal;
        HRESULT result;
        ULONG derived;
    };
    // An internal rate of 0 asks for a derived one: 88200 and 176400 give 44100, while 96000,
    // 192000 and also 8000 give 48000. An explicit 96000 is taken with an output of 96000 but
    // refused with 48000.
    const Case cases[] = {
        {44100, 2, 0, S_OK, 44100},         {96000, 2, 0, S_OK, 48000},
        {88200, 7, 0, S_OK, 44100},         {192000, 7, 0, S_OK, 48000},
        {8000, 2, 0, S_OK, 48000},          {176400, 6, 0, S_OK, 44100},
        {96000, 7, 96000, S_OK, 96000},     {48000, 7, 96000, E_INVALIDARG, 0},
        {96000, 8, 0, E_INVALIDARG, 0},     {22050, 2, 0, E_INVALIDARG, 0},
        {48000, 2, 22050, E_INVALIDARG, 0}, {48000, 0x00010013, 0, S_OK, 48000},
    };
    for (const Case& c : cases) {
        const HRESULT hr = filter->OpenStreamManager(c.output, c.word, c.internal);
        EXPECT_EQ(hr, c.result) << c.output << " " << c.word;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(context->InternalRate(), c.derived) << c.output;
            EXPECT_TRUE(context->IsGraphBuilt());
            EXPECT_EQ(context->SpeakerWordInForce(), c.word);
            // The parameter block gets the low byte alone, while the context keeps the whole word:
            // 0x00010013 is stored here as 0x13.
            EXPECT_EQ(block->m_nSpeakerConfigCode, LONG(c.word & 0xFF));
            EXPECT_TRUE(IsCountZero(context->BusyCount()));
        }
        // Runs after a refused open too, so closing must work without a graph. Each case then
        // starts with no graph and no sink from the one before.
        filter->CloseStreamManager();
        host->ReleaseSink();
    }
}

TEST_F(StreamManagerTest, NodeSetFollowsTheMixAndTheHighRateSwitch) {
    // Speaker word 7 gives an eight-channel master, and with it the second upmix input, its
    // decoder and the rear node, which are absent in the six-channel half of this test.
    ASSERT_EQ(filter->OpenStreamManager(48000, 7, 0), S_OK);
    EXPECT_NE(context->MasterNode(), nullptr);
    EXPECT_EQ(context->MasterNode()->Type(), 0u);
    EXPECT_EQ(context->MasterNode()->Channels(), 8u);
    EXPECT_EQ(context->VoiceNode44k()->Rate(), 44100u);
    EXPECT_EQ(context->UpmixInputNode(0)->Channels(), 2u);
    ASSERT_NE(context->UpmixInputNode(1), nullptr);
    EXPECT_EQ(context->UpmixInputNode(1)->Type(), 3u);
    EXPECT_NE(context->RearNode(), nullptr);
    EXPECT_NE(context->UpmixDecoder(0), nullptr);
    EXPECT_EQ(context->UpmixDecoder(1)->InputKind(), kUpmixMultichannelInput);
    EXPECT_EQ(context->HighRateNode(), nullptr);
    // The device format of the host request, and the sink as the master's downstream node.
    ASSERT_NE(host->Sink(), nullptr);
    EXPECT_EQ(host->LastFormat().Format.nChannels, 8);
    EXPECT_EQ(host->LastFormat().Format.wBitsPerSample, 16);
    // 30 ms at 48000 Hz are 1440 frames.
    EXPECT_EQ(host->Sink()->LatencyFrames(), 48000u * 30 / 1000);
    EXPECT_TRUE(host->Sink()->IsOpen());
    filter->CloseStreamManager();
    host->ReleaseSink();

    // Six mix channels: no second upmix input, no rear node.
    ASSERT_EQ(filter->SetMixChannels(6), S_OK);
    // The mix width and the high-rate switch are set while the graph is closed; the next open
    // builds the nodes from them.
    ASSERT_EQ(filter->SetHighRateSwitch(1), S_OK);
    ASSERT_EQ(filter->OpenStreamManager(96000, 6, 0), S_OK);
    EXPECT_EQ(context->UpmixInputNode(1), nullptr);
    EXPECT_EQ(context->RearNode(), nullptr);
    EXPECT_EQ(context->UpmixDecoder(1), nullptr);
    ASSERT_NE(context->HighRateNode(), nullptr);
    EXPECT_EQ(context->HighRateNode()->Rate(), 96000u);
    EXPECT_EQ(host->LastFormat().Format.nChannels, 6);
}

TEST_F(StreamManagerTest, SixChannelsTheDeviceRefusesFallBackToFour) {
    // The test makes a filter and host of its own, because the refusing host has to be given when
    // the driver context is created.
    CNoSixChannelHost* picky = new CNoSixChannelHost;
    IEffectFilter* f = nullptr;
    ASSERT_EQ(CreateWdmDriverContext(&f, picky, nullptr), S_OK);
    ASSERT_EQ(f->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
    CWdmDriverContext* c = static_cast<CWdmDriverContext*>(f);
    ASSERT_EQ(f->OpenStreamManager(48000, 0x00020002, 0), S_OK);
    picky->ReleaseSink();
    // The call succeeds although the device refused the six channels: the graph is built with four
    // instead.
    EXPECT_EQ(f->SetOutputFormat(0x00020006), S_OK);
    // The fallback changes the low part of the word from 6 to 3 and keeps the upper part, 0x0002.
    EXPECT_EQ(c->SpeakerWordInForce(), 0x00020003u);
    EXPECT_EQ(c->ParamBlock()->m_nSpeakerConfigCode, 3);
    EXPECT_EQ(picky->LastFormat().Format.nChannels, 4);
    EXPECT_TRUE(c->IsGraphBuilt());
    // The filter goes first, while the host it was created with still exists.
    f->Release();
    picky->Release();
}

TEST_F(StreamManagerTest, RenderFillsTheSinkToTheLatencyOnly) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
    CTestRenderSink* sink = host->Sink();
    ASSERT_NE(sink, nullptr);
    PKEVENT gate = context->EventTriple()->Event(CStreamEventTriple::kRenderGate);
    KIRQL old;
    // Render is called at DISPATCH_LEVEL here, so the pass must not wait or touch pageable memory.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(filter->Render(), S_OK);
    KeLowerIrql(old);
    // 1440 frames of latency in 128-frame blocks.
    EXPECT_EQ(sink->QueuedFrames(), 1536u);
    EXPECT_EQ(KeReadStateEvent(gate), 1);
    sink->Drain(256);
    // After the drain 1280 frames are left. One block gives 1408, still too few, and a second
    // brings the queue back to 1536.
    filter->Render();
    EXPECT_EQ(sink->QueuedFrames(), 1536u);
}

TEST_F(StreamManagerTest, RenderLeavesAtOnceWhileTheGraphIsBusyOrBroken) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
    CTestRenderSink* sink = host->Sink();
    PKEVENT gate = context->EventTriple()->Event(CStreamEventTriple::kRenderGate);
    // Raises the count by hand, as a graph change in progress would. The event is cleared so that
    // the check below shows Render setting it.
    InterlockedIncrementCount(context->BusyCount());
    KeClearEvent(gate);
    EXPECT_EQ(filter->Render(), S_OK);
    // Even a pass that does nothing must signal the event; otherwise a thread that waits for the
    // render pass to end would hang.
    EXPECT_EQ(KeReadStateEvent(gate), 1);
    EXPECT_EQ(sink->QueuedFrames(), 0u);
    // Balances the increment above. A count left raised would stop the later Render calls from
    // queuing sound.
    InterlockedDecrementCount(context->BusyCount());

    // A rebuild the host refuses leaves the graph torn down and the gate closed.
    host->ReleaseSink();
    host->SetReady(false);
    EXPECT_NE(filter->SetOutputFormat(7), S_OK);
    EXPECT_FALSE(context->IsGraphBuilt());
    // What stays closed is the busy count, not the event: the event still reads 1 after the next
    // Render, but the pass does no work because the count is above zero.
    EXPECT_FALSE(IsCountZero(context->BusyCount()));
    EXPECT_EQ(filter->Render(), S_OK);
    EXPECT_EQ(KeReadStateEvent(gate), 1);
    // The host ready again, the next change builds and the gate opens.
    host->SetReady(true);
    EXPECT_EQ(filter->SetOutputFormat(7), S_OK);
    // The successful rebuild also clears what the failed one left on the count; if it did not,
    // rendering would stay blocked for good.
    EXPECT_TRUE(IsCountZero(context->BusyCount()));
    filter->Render();
    EXPECT_GT(host->Sink()->QueuedFrames(), 0u);
}

TEST_F(StreamManagerTest, VoicesJoinTheNodeTheirFormatCallsFor) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 7, 0), S_OK);
    // The decoders and the rear node feed the master already.
    const ULONG master = Connections(context->MasterNode(), 48000);
    HRESULT hr;
    ASSERT_NE(MakeVoice(PcmFormat(2, 48000, 16), kVoiceKindStream, 0, &hr), nullptr) << hr;
    EXPECT_EQ(Connections(context->UpmixInputNode(0), 48000), 1u);
    ASSERT_NE(MakeVoice(PcmFormat(6, 48000, 16), kVoiceKindStream), nullptr);
    EXPECT_EQ(Connections(context->UpmixInputNode(1), 48000), 1u);
    EXPECT_EQ(Connections(context->MasterNode(), 48000), master);
    ASSERT_NE(MakeVoice(PcmFormat(8, 48000, 16), kVoiceKindStream), nullptr);
    EXPECT_EQ(Connections(context->RearNode(), 48000), 1u);
    // A mono 3D voice joins the 44.1 kHz node at its own 22050 Hz, so its connection is counted
    // under that rate.
    ASSERT_NE(MakeVoice(PcmFormat(1, 22050, 16), kVoiceKindStream, 1), nullptr);
    EXPECT_EQ(Connections(context->VoiceNode44k(), 22050), 1u);
    EXPECT_EQ(context->VoicesInUse3d(), 1u);
    // The total includes the 3D voice: three plain voices and one 3D voice make 4.
    EXPECT_EQ(context->VoicesInUse(), 4u);
    // The multichannel kind goes through the splitter: front pair to the upmix input, the rest
    // to the second upmix input.
    CVoiceBase* multi = MakeVoice(PcmFormat(6, 48000, 16), kVoiceKindMultichannel);
    ASSERT_NE(multi, nullptr);
    EXPECT_NE(multi->m_pConverter, nullptr);
    // One voice adds a connection to both nodes, so each count goes from 1 to 2.
    EXPECT_EQ(Connections(context->UpmixInputNode(0), 48000), 2u);
    EXPECT_EQ(Connections(context->UpmixInputNode(1), 48000), 2u);
}

TEST_F(StreamManagerTest, SixChannelsGoToTheMasterWhenTheMixHasSix) {
    ASSERT_EQ(filter->SetMixChannels(6), S_OK);
    ASSERT_EQ(filter->OpenStreamManager(48000, 6, 0), S_OK);
    // The nodes built at the open may already feed the master, so the voices are counted from
    // here.
    const ULONG master = Connections(context->MasterNode(), 48000);
    ASSERT_NE(MakeVoice(PcmFormat(6, 48000, 16)), nullptr);
    EXPECT_EQ(Connections(context->MasterNode(), 48000), master + 1);
    // An eight-channel source folds into the six-channel mix.
    CVoiceBase* eight = MakeVoice(PcmFormat(8, 48000, 16));
    ASSERT_NE(eight, nullptr);
    // The voice does the fold itself: its output format has six channels although its source has
    // eight, so it can join the same node as the six-channel voice.
    EXPECT_EQ(eight->OutputFormat().Format.nChannels, 6);
    EXPECT_EQ(Connections(context->MasterNode(), 48000), master + 2);
}

TEST_F(StreamManagerTest, VoiceStealingNeedsAnEighthMoreLoudness) {
    // One voice at a time; two 3D voices made before the graph exists.
    ASSERT_EQ(filter->Initialize(1, 1, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
    // Voices may exist before there is a graph; they get their consumer when it is built.
    CVoiceBase* a = MakeVoice(PcmFormat(1, 44100, 16), kVoiceKindStream, 1);
    CVoiceBase* b = MakeVoice(PcmFormat(1, 44100, 16), kVoiceKindStream, 1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(filter->OpenStreamManager(44100, 2, 0), S_OK);
    // The graph gave the one slot to one of them; nothing played, so nothing was stolen.
    CVoiceBase* holder = a->Consumer() ? a : b;
    CVoiceBase* other = holder == a ? b : a;
    ASSERT_NE(holder->Consumer(), nullptr);
    ASSERT_EQ(other->Consumer(), nullptr);
    ASSERT_EQ(holder->Play(), S_OK);
    holder->SetLevels(999, 999);
    // The loudness is one above the level set: 999 gives 1000. The challenger needs 1000 + 1000 /
    // 8 = 1125, which is a level of 1124.
    ASSERT_EQ(holder->Loudness(), 1000u);

    other->SetLevels(1119, 1119);  // 1120: at least 1125 is needed
    EXPECT_EQ(other->Play(), HX_E_RESOURCE_UNAVAILABLE);
    // The failed attempt is noted in the state of the voice that asked, while the holder goes on
    // playing with its connection.
    EXPECT_EQ(other->StateWord(), kVoiceStatePlayFailed);
    EXPECT_EQ(holder->PlayState(), kVoicePlaying);
    EXPECT_NE(holder->Consumer(), nullptr);

    other->SetLevels(1124, 1124);  // 1125
    EXPECT_EQ(other->Play(), S_OK);
    EXPECT_EQ(holder->PlayState(), kVoiceStopped);
    EXPECT_EQ(holder->StateWord(), kVoiceStateBumped);
    // The loser is stopped and also disconnected, so the 3D count below stays at one, the limit
    // set at the top.
    EXPECT_EQ(holder->Consumer(), nullptr);
    EXPECT_NE(other->Consumer(), nullptr);
    EXPECT_EQ(context->VoicesInUse3d(), 1u);

    // Voice-steal modes 0 and 2 never steal.
    context->SetVoiceStealMode(0);
    // Loudness is far beyond the eighth now, 60001 against 1125, so the refusal can come from the
    // mode alone. Mode 0 is the one tried here.
    holder->SetLevels(60000, 60000);
    EXPECT_EQ(holder->Play(), HX_E_RESOURCE_UNAVAILABLE);
}

TEST_F(StreamManagerTest, UnsupportedFormatsAreRefusedAtCreationAndInSetFormat) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 7, 0), S_OK);
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        ULONG kind;
        ULONG threeD;
    };
    // PcmFormat is asked for eight channels and the fields are then changed. The block size of 18
    // fits nine 16-bit channels, so the channel count is the one thing wrong.
    WAVEFORMATEXTENSIBLE nine = PcmFormat(8, 48000, 16);
    nine.Format.nChannels = 9;
    nine.Format.nBlockAlign = 18;
    WAVEFORMATEXTENSIBLE badAlign = PcmFormat(2, 48000, 16);
    // Two 16-bit channels need 4 bytes for a frame; 6 contradicts the other fields.
    badAlign.Format.nBlockAlign = 6;
    WAVEFORMATEXTENSIBLE floatFormat = PcmFormat(2, 48000, 32);
    floatFormat.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const Case cases[] = {
        {PcmFormat(0, 48000, 16), kVoiceKindStream, 0},
        {nine, kVoiceKindStream, 0},
        {PcmFormat(2, 48000, 12), kVoiceKindStream, 0},
        {PcmFormat(4, 48000, 8), kVoiceKindStream, 0},
        {PcmFormat(2, 48000, 8, 0x600, true), kVoiceKindStream, 0},
        {badAlign, kVoiceKindStream, 0},
        {floatFormat, kVoiceKindStream, 0},
        {PcmFormat(2, 48000, 24), kVoiceKindStream, 1},
        {PcmFormat(4, 48000, 16), kVoiceKindMultichannel, 0},
        {PcmFormat(6, 48000, 16), kVoiceKindStereo, 0},
    };
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        EXPECT_EQ(MakeVoice(c.format, c.kind, c.threeD, &hr), nullptr);
        EXPECT_EQ(hr, HX_E_RESOURCE_UNAVAILABLE)
            << c.format.Format.nChannels << "x" << c.format.Format.wBitsPerSample;
    }
    // A refused creation must not leave a half-made voice registered with the context.
    EXPECT_EQ(context->VoiceCount(), 0u);

    CVoiceBase* voice = MakeVoice(PcmFormat(2, 44100, 16));
    ASSERT_NE(voice, nullptr);
    IVoiceFormat* fmt = static_cast<IVoiceFormat*>(voice);
    for (const Case& c : cases) {
        // The other cases fail because of their kind or the 3D flag. This voice is a plain stream,
        // so their formats prove nothing here and are skipped.
        if (c.kind == kVoiceKindStream && c.threeD == 0) {
            EXPECT_EQ(fmt->SetFormat(&c.format.Format), HX_E_RESOURCE_UNAVAILABLE);
        }
    }
    // A refused SetFormat must leave the old format in place.
    EXPECT_EQ(voice->InputFormat().Format.nChannels, 2);
    // A playing voice keeps its format.
    ASSERT_EQ(voice->Play(), S_OK);
    const WAVEFORMATEXTENSIBLE mono = PcmFormat(1, 22050, 16);
    EXPECT_EQ(fmt->SetFormat(&mono.Format), HX_E_WRONG_STATE);
    EXPECT_EQ(voice->Frequency(), 44100u);
    ASSERT_EQ(voice->Stop(), S_OK);
    EXPECT_EQ(fmt->SetFormat(&mono.Format), S_OK);
    // A new format also resets the frequency and the working rate, here from 44100 to 22050, and
    // the voice must come out connected again.
    EXPECT_EQ(voice->Frequency(), 22050u);
    EXPECT_EQ(voice->WorkingRate(), 22050u);
    EXPECT_NE(voice->Consumer(), nullptr);

    // Channel volumes: the source's channels or -1, at most 65535.
    EXPECT_EQ(voice->SetChannelVolume(0, 0), S_OK);
    // A volume of 0 is stored as 1, so the value read back differs from the one given.
    EXPECT_EQ(voice->ChannelVolume(0), 1u);
    // The source is mono since the last SetFormat, so channel 1 is out of range although the voice
    // was made with two channels.
    EXPECT_EQ(voice->SetChannelVolume(1, 100), E_INVALIDARG);
    EXPECT_EQ(voice->SetChannelVolume(8, 100), E_INVALIDARG);
    EXPECT_EQ(voice->SetChannelVolume(-2, 100), E_INVALIDARG);
    EXPECT_EQ(voice->SetChannelVolume(0, 65536), E_INVALIDARG);
    EXPECT_EQ(voice->SetChannelVolume(-1, 7), S_OK);
    // -1 sets the channels at once, including those the mono source does not have: channel 7 reads
    // back 7.
    EXPECT_EQ(voice->ChannelVolume(7), 7u);
}

TEST_F(StreamManagerTest, RemovingABoundListenerWhileAVoicePlaysIt) {
    ASSERT_EQ(filter->OpenStreamManager(44100, 2, 0), S_OK);
    CVoiceBase* voice = MakeVoice(PcmFormat(1, 44100, 16), kVoiceKindStream, 1);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->Play(), S_OK);
    ASSERT_EQ(context->AddPositionSource(7), 1u);
    // Binds the voice to the record of this id; from here both the voice and its 3D buffer point
    // to that listener.
    voice->ApplyPositionSource(7);
    ASSERT_NE(voice->BoundListener(), nullptr);
    EXPECT_EQ(voice->Buffer3d().Listener(), voice->BoundListener());

    EXPECT_EQ(context->RemovePositionSource(7), 1u);
    // The second removal finds no record and reports 0 instead of failing.
    EXPECT_EQ(context->RemovePositionSource(7), 0u);
    EXPECT_EQ(voice->BoundListener(), nullptr);
    // The voice does not lose its listener altogether: its 3D buffer moves to the default one, so
    // later 3D work has a valid record to read.
    EXPECT_EQ(voice->Buffer3d().Listener(), context->DefaultListener());
    EXPECT_EQ(context->CurrentPositionSourceId(), 0u);
    // The voice goes on against the default listener: nothing reads the freed record.
    voice->ApplyPositionSource(7);
    // These calls have no checks of their own. They use the removed id and the voice's listener,
    // and the test passes this stretch by getting through it.
    context->UpdatePositionSources(7);
    voice->Recompute3d(voice->Buffer3d().Listener());
    filter->Render();
    // A new record of the id binds again.
    ASSERT_EQ(context->AddPositionSource(7), 1u);
    voice->ApplyPositionSource(7);
    // Compared with the record found by id, because the new record may lie at another address than
    // the first.
    EXPECT_EQ(voice->BoundListener(), context->FindPositionSource(7));
    EXPECT_NE(voice->Consumer(), nullptr);
}

}  // namespace

namespace {

using GlobalReverbTest = StreamManagerFixture;

TEST_F(GlobalReverbTest, ModesNeedAGraphAndRespectTheLock) {
    // Without an open graph there is no place for a reverb node, so the four calls report
    // E_NOTIMPL instead of remembering the request.
    EXPECT_EQ(context->SelectGlobalMode8(), E_NOTIMPL);
    EXPECT_EQ(context->SelectGlobalMode1(), E_NOTIMPL);
    EXPECT_EQ(context->ApplyGlobalReverb(), E_NOTIMPL);
    EXPECT_EQ(context->SetGlobalMode(8), E_NOTIMPL);
    ASSERT_EQ(filter->OpenStreamManager(44100, 2, 0), S_OK);

    // Locked by the filter's own setting: the EAX selections change nothing.
    context->SetGlobalReverbFlags(0, 1);
    // A locked selection still returns S_OK, so the result alone does not tell whether the mode
    // changed; the missing node does.
    EXPECT_EQ(context->SelectGlobalMode8(), S_OK);
    EXPECT_EQ(context->GetGlobalReverbNode(1), nullptr);
    context->SetGlobalReverbFlags(0, 0);

    // The filter's settings make the node in mode 4 with its record pending.
    EXPECT_EQ(context->ApplyGlobalReverb(), S_OK);
    CGlobalReverbNode* node = context->GetGlobalReverbNode(4);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(context->GetGlobalMode(), 4u);
    // The settings wait in the node until a block is processed, so that they are not changed in
    // the middle of one.
    EXPECT_TRUE(node->IsPending());
    EXPECT_NE(context->ReverbInputNode(), nullptr);
    EXPECT_TRUE(context->IsGraphBuilt());
    EXPECT_TRUE(IsCountZero(context->BusyCount()));
    // The next processed block commits it.
    filter->Render();
    EXPECT_FALSE(node->IsPending());

    // EAX 2.0 takes the same node to mode 8; a second selection does nothing.
    EXPECT_EQ(context->SelectGlobalMode8(), S_OK);
    // The change of mode keeps the node: the same pointer is now found under mode 8.
    EXPECT_EQ(context->GetGlobalReverbNode(8), node);
    EXPECT_EQ(context->SelectGlobalMode8(), S_OK);
    EXPECT_EQ(context->SetGlobalMode(3), E_NOTIMPL);
    // Each change of mode must give back what it added to the busy count, or rendering would stay
    // off.
    EXPECT_TRUE(IsCountZero(context->BusyCount()));
}

TEST_F(GlobalReverbTest, RemovingTheLastListenerReturnsTheFilterRecordInMode4) {
    ASSERT_EQ(filter->OpenStreamManager(44100, 2, 0), S_OK);
    ASSERT_EQ(context->SelectGlobalMode8(), S_OK);
    ASSERT_EQ(context->AddPositionSource(3), 1u);
    ASSERT_EQ(context->AddPositionSource(4), 1u);
    EXPECT_EQ(context->AddPositionSource(4), 1u);  // one record per instance
    EXPECT_EQ(context->PositionSourceCount(), 2u);
    // With instance 4 still there the EAX mode stays at 8; the removal of the last one brings the
    // filter's mode 4 back, with its record waiting for the next block. Instance 4 was added twice
    // but needs a single removal.
    EXPECT_EQ(context->RemovePositionSource(3), 1u);
    EXPECT_EQ(context->GetGlobalMode(), 8u);
    EXPECT_EQ(context->RemovePositionSource(4), 1u);
    EXPECT_EQ(context->GetGlobalMode(), 4u);
    EXPECT_TRUE(context->GetGlobalReverbNode(4)->IsPending());
    EXPECT_TRUE(IsCountZero(context->BusyCount()));
}

}  // namespace

namespace {

using StreamRenderTest = StreamManagerFixture;

TEST_F(StreamRenderTest, EveryKindOfVoiceIsHeardOnTheDevice) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        ULONG kind;
        ULONG threeD;
    };
    // Covers the routes a voice can take to a two-channel device: sample widths from 8 to 32 bits,
    // rates below and equal to the mix, 3D, the splitter and the listener-following kind.
    const Case cases[] = {
        {"stereo 48 kHz", PcmFormat(2, 48000, 16), kVoiceKindStream, 0},
        {"3D mono 22.05 kHz", PcmFormat(1, 22050, 16), kVoiceKindStream, 1},
        {"5.1 through the splitter", PcmFormat(6, 48000, 16), kVoiceKindMultichannel, 0},
        {"7.1 at 44.1 kHz", PcmFormat(8, 44100, 24), kVoiceKindStream, 0},
        {"8-bit mono 11.025 kHz", PcmFormat(1, 11025, 8), kVoiceKindStream, 0},
        {"listener-following stereo", PcmFormat(2, 44100, 32), kVoiceKindStereo, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
        CTestDataSource* src = nullptr;
        CVoiceBase* voice = MakeVoice(c.format, c.kind, c.threeD, nullptr, &src);
        ASSERT_NE(voice, nullptr) << c.what;
        const ULONG channels = c.format.Format.nChannels;
        const ULONG bytes = c.format.Format.wBitsPerSample / 8;
        const ULONG rate = c.format.Format.nSamplesPerSec;
        // Half a second of sound. The 40 rounds below play at most 40 x 480 = 19200 frames, 0.4 s
        // at 48000 Hz, so the source does not run dry before the end.
        for (ULONG i = 0; i < rate / 2; ++i) {
            const double v = 0.25 * std::sin(2.0 * 3.14159265358979 * 500.0 * i / rate);
            for (ULONG ch = 0; ch < channels; ++ch) {
                // 8-bit samples are unsigned around 128. Wider ones are made at 32 bits and
                // shifted down: the peak of 0.25 becomes 536870911, and >> 16 gives 8191 for 16
                // bits.
                const LONG full = bytes == 1 ? LONG(128 + 127 * v) : LONG(v * 2147483647.0);
                const LONG word = bytes == 1 ? full : bytes == 4 ? full : full >> (32 - 8 * bytes);
                for (ULONG k = 0; k < bytes; ++k) {
                    // Low byte first, the order of PCM data in memory.
                    src->bytes.push_back(BYTE(ULONG(word) >> (8 * k)));
                }
            }
        }
        ASSERT_EQ(voice->Play(), S_OK) << c.what;
        CTestRenderSink* sink = host->Sink();
        ASSERT_NE(sink, nullptr);
        std::vector<SHORT> played;
        for (int round = 0; round < 40; ++round) {
            filter->Render();
            std::vector<SHORT> chunk(2 * 480);
            const ULONG n = sink->Play(reinterpret_cast<BYTE*>(chunk.data()), 480);
            // The sink may deliver fewer frames than asked for, so n frames, or 2 x n samples, are
            // kept and the rest of the chunk is dropped.
            played.insert(played.end(), chunk.begin(), chunk.begin() + 2 * n);
        }
        ASSERT_GT(played.size(), 4800u) << c.what;
        double energy = 0.0;
        // Measures the second half alone, so that the start, with its empty buffers and settling
        // filters, does not lower the result.
        for (size_t i = played.size() / 2; i < played.size(); ++i) {
            energy += double(played[i]) * played[i];
        }
        const double rms = std::sqrt(energy / double(played.size() / 2));
        // The source has an RMS near 5800, so the lower limit is no level check: it tells sound
        // from silence whatever gain the route applies.
        EXPECT_GT(rms, 100.0) << c.what;
        EXPECT_LT(rms, 32767.0) << c.what;
        // Stopped, the voice is no longer pulled.
        ASSERT_EQ(voice->Stop(), S_OK);
        const ULONG read = src->framesRead;
        for (int round = 0; round < 4; ++round) {
            filter->Render();
            // The sink is drained after each pass; a full queue would give Render no reason to
            // pull, and the unchanged count would prove nothing.
            sink->Drain(480);
        }
        EXPECT_EQ(src->framesRead, read) << c.what;
        filter->CloseStreamManager();
    }
}

// The plain dispatch path and the widest one play a stereo stream to the same bits: the voice's
// copy of its 16-bit frames, the position node's gain, the fold of the eight mix channels, the
// level stage's peaks and the write of the device's 16-bit frames each run in vector forms of
// their own on each path. Noise at full scale makes the mix clip and the level stage work.
TEST_F(StreamRenderTest, ThePlainAndTheWidestPathPlayTheSameBits) {
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    // Lifts the limit on the processor features when the test is left, also through a failed
    // ASSERT. The setting holds for the whole process, so later tests would otherwise run on the
    // SSE2 path.
    struct Restore {
        ~Restore() { ippSetCpuFeatures(~0ULL); }
    } restore;
    std::vector<std::vector<SHORT>> played;
    // The order fixes the results: played[0] is the SSE2 run and played[1] the one with the
    // features found on this machine.
    for (Ipp64u path : {Ipp64u(ippCPUID_SSE2), all}) {
        // Set before the open, so the graph is both built and run on the chosen path.
        ASSERT_EQ(ippSetCpuFeatures(path), ippStsNoErr);
        ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
        CTestDataSource* src = nullptr;
        CVoiceBase* voice = MakeVoice(PcmFormat(2, 48000, 16), kVoiceKindStream, 0, nullptr, &src);
        ASSERT_NE(voice, nullptr);
        // The seed starts from the same number in both rounds; the comparison needs identical
        // noise.
        ULONG seed = 12345;
        // 48000 samples are 24000 stereo frames, half a second, while the rounds below play at
        // most 0.4 s.
        for (ULONG i = 0; i < 2 * 48000 / 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper half of the seed, since the low bits of such a generator repeat
            // after short periods.
            const SHORT v = SHORT(seed >> 16);
            src->bytes.push_back(BYTE(v));
            src->bytes.push_back(BYTE(USHORT(v) >> 8));
        }
        ASSERT_EQ(voice->Play(), S_OK);
        CTestRenderSink* sink = host->Sink();
        ASSERT_NE(sink, nullptr);
        played.emplace_back();
        for (int round = 0; round < 40; ++round) {
            filter->Render();
            std::vector<SHORT> chunk(2 * 480);
            const ULONG n = sink->Play(reinterpret_cast<BYTE*>(chunk.data()), 480);
            played.back().insert(played.back().end(), chunk.begin(), chunk.begin() + 2 * n);
        }
        ASSERT_EQ(voice->Stop(), S_OK);
        filter->CloseStreamManager();
    }
    ASSERT_GT(played[0].size(), 4800u);
    size_t loud = 0;
    for (SHORT v : played[0]) {
        loud += v == 32767 || v == -32768 ? 1 : 0;
    }
    // Guards the comparison: if no sample reached the limits, equal output would say nothing about
    // clipping.
    EXPECT_GT(loud, 0u) << "the mix never clipped";
    // Compares the lengths as well as the samples, so a path that rendered fewer frames fails too.
    EXPECT_TRUE(played[0] == played[1]);
}

}  // namespace

namespace {

// Render passes as the miniport's timer makes them, the device playing what was queued; the
// pool blocks they allocated.
ULONG AllocationsOfPasses(IEffectFilter* filter, CTestFilterHost* host, int passes) {
    // The pool mark is read before and after, so the result covers just these passes.
    const ULONG before = HxPoolMark();
    for (int i = 0; i < passes; ++i) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        if (CTestRenderSink* sink = host->Sink()) {
            // Empties the queue completely, so that each pass has to render its full number of
            // blocks again instead of finding enough sound queued.
            sink->Drain(sink->QueuedFrames());
        }
    }
    return HxPoolMark() - before;
}

TEST_F(StreamManagerTest, EnhancementEnginesAreMadeAtTheEnableOrTheBuildNotInTheRenderPass) {
    for (bool beforeOpen : {true, false}) {
        SCOPED_TRACE(beforeOpen ? "switched on before the open" : "switched on while playing");
        IEnhancementEffects* fx = nullptr;
        // Gives a reference on the filter's effects interface, returned at the end of each round.
        ASSERT_EQ(filter->QueryInterface(IID_IEnhancementEffects, reinterpret_cast<void**>(&fx)),
                  S_OK);
        auto on = [&](ULONG value) {
            EXPECT_EQ(fx->EnableVoiceClarity(value), S_OK);
            EXPECT_EQ(fx->EnableAudioBrilliant(value), S_OK);
            EXPECT_EQ(fx->EnableVirtualBass(value), S_OK);
            EXPECT_EQ(fx->EnableAdaptiveVolume(value), S_OK);
        };
        if (beforeOpen) {
            on(1);
        }
        ASSERT_EQ(filter->OpenStreamManager(48000, kSpeakerHeadphones, 0), S_OK);
        CTestDataSource* src = nullptr;
        CVoiceBase* voice = MakeVoice(PcmFormat(2, 44100, 16), kVoiceKindStream, 0, nullptr, &src);
        ASSERT_NE(voice, nullptr);
        // 48000 frames at 44100 Hz last more than a second. The 22 passes below take about 0.7 s,
        // so the voice has sound to the end.
        for (int i = 0; i < 48000; ++i) {
            src->Push16({(i * 37) % 9000 - 4500, (i * 53) % 7000 - 3500});
        }
        ASSERT_EQ(voice->Play(), S_OK);
        // The first passes may allocate for the voice itself, so they run before the count that
        // has to be zero.
        AllocationsOfPasses(filter, host, 2);  // the voice's own first blocks
        if (!beforeOpen) {
            on(1);
        }
        // Checked before another pass is run, so when the effects were switched on while playing,
        // the engines must come from the enable calls themselves.
        EXPECT_NE(context->RenderChain()->VirtualBass(), nullptr);
        EXPECT_NE(context->RenderChain()->AdaptiveVolume(), nullptr);
        // With the effects on, 20 full passes must take nothing from the pool.
        EXPECT_EQ(AllocationsOfPasses(filter, host, 20), 0u);
        // Switches the effects off before the close; left on, they would already be set at the
        // next round's open, and that round could not test enabling while playing.
        on(0);
        voice->Stop();
        filter->CloseStreamManager();
        fx->Release();
    }
}

}  // namespace
