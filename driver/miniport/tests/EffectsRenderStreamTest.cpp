// The effects render stream of pin 0 on a started headset's render filter: volumes and their
// layout fill-in, gains, the sampling rate, formats and states, the DMA channel's sizes and
// reads, the 3D requests and the stream manager's opening and closing.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/streams/MiniportWaveStreamRender.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"

namespace {

using miniport_rig::CRig;

// Builds the 104 bytes a client would pass: a 64-byte KSDATAFORMAT followed by a 40-byte
// WAVEFORMATEXTENSIBLE.
std::vector<UCHAR> DataFormat(WORD channels, ULONG rate, WORD bits, DWORD mask = 0) {
    std::vector<UCHAR> b(104, 0);
    KSDATAFORMAT h = {};
    h.FormatSize = 104;
    h.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    h.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    h.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE w = {};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = bits;
    // Six channels of 16 bits give 6 * 16 / 8 = 12 bytes a frame, and at 44100 Hz 529200 bytes a
    // second.
    w.Format.nBlockAlign = WORD(channels * bits / 8);
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = bits;
    // A mask of 0 means "choose by channel count", so a caller cannot ask for an empty mask with
    // two or six channels.
    w.dwChannelMask = mask ? mask : (channels == 6 ? 0x3F : channels == 2 ? 0x3 : 0);
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + 64, &w, sizeof w);
    return b;
}

// Levels are in 1/65536 dB, so Db(-10) is -655360.
constexpr LONG Db(int db) {
    return LONG(db * 65536);
}

// Keeps each stream it creates together with its references, so that a test may leave its streams
// open and TearDown() can release them while the device is still plugged in.
class EffectsRenderStream : public miniport_rig::MiniportComputer {
protected:
    void SetUp() override {
        MiniportComputer::SetUp();
        port = rig.Plug("uac1-generic");
        ASSERT_NE(port, 0u);
        // The filter can be found only after the plug, and a failed assertion here keeps the test
        // body from running with a null miniport.
        miniport = CRig::FindMiniport(u"Out00Wave");
        ASSERT_NE(miniport, nullptr);
    }
    void TearDown() override {
        // Releasing a playing stream can wait for the bus, so the clock has to run meanwhile. All
        // streams go before the device is unplugged, and the base class comes last.
        miniport_rig::WhileClockRuns([&] {
            for (auto& s : streams)
                Release(s);
        });
        rig.Unplug(port);
        MiniportComputer::TearDown();
    }
    // The three references handed out by NewStream. The struct has no destructor, so they are
    // dropped only through Release().
    struct SStream {
        PMINIPORTWAVECYCLICSTREAM Stream = nullptr;
        PDMACHANNEL Dma = nullptr;
        PSERVICEGROUP Group = nullptr;
        CMiniportWaveStreamRender* Object() const {
            return static_cast<CMiniportWaveStreamRender*>(Stream);
        }
    };
    // Gives up the DMA channel and the service group before the stream. The entry is then cleared,
    // so TearDown() can pass over one that a test has already released.
    static void Release(SStream& s) {
        if (s.Dma)
            s.Dma->Release();
        if (s.Group)
            s.Group->Release();
        if (s.Stream)
            s.Stream->Release();
        s = SStream{};
    }
    // Opens a render stream on pin 0. The pointer returned is borrowed from the entry in `streams`
    // and is valid until that entry is released. A failure returns null and leaves `streams`
    // unchanged.
    CMiniportWaveStreamRender* NewStream(std::vector<UCHAR> format, NTSTATUS* status = nullptr) {
        SStream s;
        const NTSTATUS st =
            miniport->NewStream(&s.Stream, nullptr, NonPagedPool, 0, FALSE,
                                reinterpret_cast<PKSDATAFORMAT>(format.data()), &s.Dma, &s.Group);
        if (status)
            *status = st;
        if (!NT_SUCCESS(st))
            return nullptr;
        streams.push_back(s);
        return s.Object();
    }
    ULONG port = 0;
    CKernelLibWaveCyclic* miniport = nullptr;
    std::vector<SStream> streams;
};

TEST_F(EffectsRenderStream, VolumesFillTheLayoutAndBecomeGains) {
    CMiniportWaveStreamRender* s = NewStream(DataFormat(6, 44100, 16));
    ASSERT_NE(s, nullptr);
    LONG v = Db(-10);
    EXPECT_EQ(s->SetGetVolume(kWaveVerbSet, 0, &v, 0x10000), STATUS_SUCCESS);
    v = Db(-20);
    EXPECT_EQ(s->SetGetVolume(kWaveVerbSet, 1, &v, 0x8000), STATUS_SUCCESS);
    // Channel 4 follows channel 0 and channel 5 follows channel 1. Channels 2 and 3 take the
    // louder of the two, max(-10, -20) = -10 dB.
    const LONG expected[6] = {Db(-10), Db(-20), Db(-10), Db(-10), Db(-10), Db(-20)};
    for (ULONG i = 0; i < 6; ++i)
        EXPECT_EQ(s->Level(kWaveNodeVolume, i), expected[i]) << i;
    EXPECT_EQ(s->Multiplier(5), 0x8000);
    // Channel 3 has the level of channel 0 but the multiplier that came with channel 1, so the two
    // values are not filled in by the same rule.
    EXPECT_EQ(s->Multiplier(3), 0x8000);
    EXPECT_EQ(s->Multiplier(4), 0x10000);
    // A channel beyond the count stores nothing; GET of it is refused.
    v = Db(-30);
    EXPECT_EQ(s->SetGetVolume(kWaveVerbSet, 6, &v, 0x10000), STATUS_SUCCESS);
    for (ULONG i = 0; i < 6; ++i)
        EXPECT_EQ(s->Level(kWaveNodeVolume, i), expected[i]) << i;
    EXPECT_EQ(s->SetGetVolume(kWaveVerbGet, 6, &v, 0), STATUS_INVALID_PARAMETER);
    // Channel -1 is accepted where 6 is refused. In a SET, as used below, it addresses the
    // channels together.
    EXPECT_EQ(s->SetGetVolume(kWaveVerbGet, -1, &v, 0), STATUS_SUCCESS);
    EXPECT_EQ(v, Db(-10));
    EXPECT_EQ(s->SetGetVolume(3, 0, &v, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(s->SetGetVolume(kWaveVerbSet, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
    // Gains: 0 dB on both nodes is unity, a sum below -100 dB is silence, multipliers scale.
    LONG zero = 0;
    s->SetGetVolume(kWaveVerbSet, -1, &zero, 0x10000);
    s->SetGetVolumeAlt(kWaveVerbSet, -1, &zero);
    // Unity is 0xFFFF and not 0x10000, although the multiplier for full scale is 0x10000.
    EXPECT_EQ(s->ChannelGain(0), 0xFFFFu);
    LONG low = Db(-60);
    s->SetGetVolume(kWaveVerbSet, -1, &low, 0x10000);
    s->SetGetVolumeAlt(kWaveVerbSet, -1, &low);
    // -60 dB on each node adds up to -120 dB, which is below the limit.
    EXPECT_EQ(s->ChannelGain(0), 0u);
    s->SetGetVolume(kWaveVerbSet, -1, &zero, 0x8000);
    s->SetGetVolumeAlt(kWaveVerbSet, -1, &zero);
    // Both nodes are back at 0 dB, so only the multiplier 0x8000 is left, and it halves 65535 to
    // 32767.
    EXPECT_EQ(s->ChannelGain(2), 0xFFFFu / 2);
    // The alternate node fills the layout without multipliers.
    v = Db(-6);
    s->SetGetVolumeAlt(kWaveVerbSet, 1, &v);
    EXPECT_EQ(s->Level(kWaveNodeVolumeAlt, 5), Db(-6));
    EXPECT_EQ(s->Level(kWaveNodeVolumeAlt, 2), 0);  // max(0 dB, -6 dB)
}

TEST_F(EffectsRenderStream, RateFormatsStatesAndFraming) {
    CMiniportWaveStreamRender* s = NewStream(DataFormat(2, 44100, 16));
    ASSERT_NE(s, nullptr);
    ULONG rate = 0;
    EXPECT_EQ(s->SamplingRate(kWaveVerbGet, &rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(s->SamplingRate(kWaveVerbGet, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(s->SamplingRate(7, &rate), STATUS_INVALID_PARAMETER);
    ULONG framing = 0;
    // 25 ms are asked for and 10 ms granted. At 44100 Hz that is 441 frames of 2 channels * 2
    // bytes, or 1764 bytes.
    EXPECT_EQ(s->SetNotificationFreq(25, &framing), 10u);
    EXPECT_EQ(framing, 2u * 441u * 2u);
    LONGLONG position = 17640;  // 100 ms of bytes
    EXPECT_EQ(s->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
    // 17640 bytes are 4410 frames or 0.1 s, so the result is 1000000 units of 100 ns.
    EXPECT_EQ(position, (10000000LL / 4) * 17640 / 44100);
    // The buffer holds a twentieth of a second: 176400 / 20 = 8820 bytes.
    EXPECT_EQ(s->AllocatedBufferSize(), 176400u / 20);

    // A mask-only change changes nothing; in RUN a format change is refused.
    std::vector<UCHAR> masked = DataFormat(2, 44100, 16, 0x600);
    EXPECT_EQ(s->SetFormat(reinterpret_cast<PKSDATAFORMAT>(masked.data())), STATUS_SUCCESS);
    EXPECT_EQ(s->Format().dwChannelMask, 0x3u);
    ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_NE(s->Voice(), nullptr);
    std::vector<UCHAR> other = DataFormat(2, 48000, 16);
    EXPECT_EQ(s->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_UNSUCCESSFUL);
    // Leaving RUN for ACQUIRE puts the stream in PAUSE and resets the count of bytes read. From
    // here a new format is accepted.
    EXPECT_EQ(s->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(s->State(), KSSTATE_PAUSE);
    EXPECT_EQ(s->BytesReadSinceRun(), 0u);
    EXPECT_EQ(s->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_SUCCESS);
    EXPECT_EQ(s->Format().Format.nSamplesPerSec, 48000u);
    // The allocation follows the new rate: 48000 * 4 = 192000 bytes a second gives 9600.
    EXPECT_EQ(s->AllocatedBufferSize(), 192000u / 20);
    rate = 32000;
    EXPECT_EQ(s->SamplingRate(kWaveVerbSet, &rate), STATUS_SUCCESS);
    rate = 0;
    s->SamplingRate(kWaveVerbGet, &rate);
    EXPECT_EQ(rate, 32000u);
}

TEST_F(EffectsRenderStream, ReadsAndPositionsWrapAtTheBufferSizePortClsUses) {
    CMiniportWaveStreamRender* s = NewStream(DataFormat(2, 44100, 16));
    ASSERT_NE(s, nullptr);
    // The buffer calls go through the interface that the port driver uses.
    IDmaChannel* dma = static_cast<IDmaChannel*>(s);
    const ULONG allocated = dma->AllocatedBufferSize();
    EXPECT_EQ(dma->MaximumBufferSize(), 307200u);
    dma->SetBufferSize(allocated + 4);  // not above the allocation
    EXPECT_EQ(dma->BufferSize(), allocated);
    // A size below the allocation moves the wrap point to 400 but does not shrink the memory, so
    // the bytes beyond it can be watched.
    dma->SetBufferSize(400);
    EXPECT_EQ(dma->BufferSize(), 400u);
    EXPECT_EQ(dma->AllocatedBufferSize(), allocated);
    auto* buffer = static_cast<BYTE*>(dma->SystemAddress());
    // The first 400 bytes count from 1 to 200 twice and the rest are 0xEE (238), a value outside
    // that pattern. A read past the wrap point would therefore show.
    for (ULONG i = 0; i < allocated; ++i)
        buffer[i] = BYTE(i < 400 ? i % 200 + 1 : 0xEE);
    std::vector<BYTE> out(4 * 150);
    s->ReadFrames(out.data(), 150);  // 600 bytes from a buffer of 400
    // Bytes 400 to 599 of the output have to repeat the buffer from its start, so out[400] is 1
    // again.
    for (ULONG i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], BYTE((i % 400) % 200 + 1)) << i;
    ULONG position = 0;
    s->GetPosition(&position);
    // 600 bytes read less the 400 of one full turn.
    EXPECT_EQ(position, 200u);
    // Copies and silence stay inside the buffer.
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The copy would run 4 bytes past the end of the allocation. It is dropped whole and not cut
    // short: the first byte, which would still fit, keeps its 0xEE.
    dma->CopyTo(buffer + allocated - 4, data, 8);
    EXPECT_EQ(buffer[allocated - 4], 0xEE);
    dma->CopyTo(buffer + 8, data, 8);
    EXPECT_EQ(buffer[8], 1);
    // The same rule holds for silence that would cross the end.
    s->Silence(buffer + allocated - 4, 8);
    EXPECT_EQ(buffer[allocated - 1], 0xEE);
    s->Silence(buffer, 4);
    EXPECT_EQ(buffer[0], 0);
}

// A 3D node request of a stream.
struct SRequest {
    // Request points at Item and Instance of the same object, so an SRequest must not be copied or
    // moved.
    PCPROPERTY_ITEM Item = {};
    PCPROPERTY_REQUEST Request = {};
    ULONG Instance = 0;
    // Instance stays 0, so the requests address channel 0 of the 3D node.
    SRequest(const GUID* set, ULONG id, ULONG verb, PVOID value, ULONG size) {
        Item.Set = set;
        Item.Id = id;
        Request.PropertyItem = &Item;
        Request.Verb = verb;
        Request.Value = value;
        Request.ValueSize = size;
        Request.Node = kWaveNode3d;
        Request.Instance = &Instance;
        Request.InstanceSize = sizeof Instance;
    }
};

TEST_F(EffectsRenderStream, ThreeDRequestsReachTheVoiceWithTheirLengthsChecked) {
    CMiniportWaveStreamRender* s = NewStream(DataFormat(2, 44100, 16));
    ASSERT_NE(s, nullptr);
    // Without 3D requested the environment set answers nothing.
    BYTE value[64] = {};
    SRequest env(&KSPROPSETID_HX_Environment, 6, KSPROPERTY_TYPE_SET, value, 52);
    EXPECT_EQ(s->EnvironmentProperty(&env.Request), STATUS_UNSUCCESSFUL);
    SRequest support(&KSPROPSETID_HX_Environment, 6, KSPROPERTY_TYPE_BASICSUPPORT, value, 4);
    // Basic support succeeds even now, but its access flags are 0 because neither verb would be
    // served.
    EXPECT_EQ(s->EnvironmentSupport(&support.Request), STATUS_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(value), 0u);

    // The all-parameters buffer request: 60 bytes behind a size word.
    const struct {
        ULONG size;
        NTSTATUS status;
        ULONG returned;
    } rows[] = {{0, STATUS_BUFFER_OVERFLOW, 60},
                {1, STATUS_BUFFER_TOO_SMALL, 1},
                {59, STATUS_BUFFER_TOO_SMALL, 59},
                {60, STATUS_SUCCESS, 60}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        SRequest get(&DSPROPSETID_DirectSound3DBuffer, 0, KSPROPERTY_TYPE_GET, value, row.size);
        EXPECT_EQ(s->Buffer3DProperty(&get.Request), row.status);
        EXPECT_EQ(get.Request.ValueSize, row.returned);
    }
    EXPECT_NE(s->Voice(), nullptr);  // the request made the voice
    // The record comes back without its size word; a SET of it returns through the voice.
    SRequest get(&DSPROPSETID_DirectSound3DBuffer, 0, KSPROPERTY_TYPE_GET, value, 60);
    ASSERT_EQ(s->Buffer3DProperty(&get.Request), STATUS_SUCCESS);
    // Copied out because `value` is the shared buffer of the other requests in this test.
    std::vector<BYTE> all(value, value + 60);
    SRequest set(&DSPROPSETID_DirectSound3DBuffer, 0, KSPROPERTY_TYPE_SET, all.data(), 60);
    EXPECT_EQ(s->Buffer3DProperty(&set.Request), STATUS_SUCCESS);
    SRequest shortSet(&DSPROPSETID_DirectSound3DBuffer, 0, KSPROPERTY_TYPE_SET, value, 20);
    EXPECT_EQ(s->Buffer3DProperty(&shortSet.Request), STATUS_BUFFER_TOO_SMALL);
    // 64 bytes would be room enough, so it is the id 9 that is refused.
    SRequest beyond(&DSPROPSETID_DirectSound3DBuffer, 9, KSPROPERTY_TYPE_GET, value, 64);
    EXPECT_EQ(s->Buffer3DProperty(&beyond.Request), STATUS_UNSUCCESSFUL);

    // The environment set: id 6 needs the record and the lock word. With a global reverb the
    // effects filter rebuilds its graph, stopping the render pipe client, which waits for the bus.
    miniport_rig::WhileClockRuns(
        [&] { EXPECT_EQ(s->EnvironmentProperty(&env.Request), STATUS_SUCCESS); });
    // One byte below the 52 that succeeded just before.
    SRequest shortEnv(&KSPROPSETID_HX_Environment, 6, KSPROPERTY_TYPE_SET, value, 51);
    EXPECT_EQ(s->EnvironmentProperty(&shortEnv.Request), STATUS_INVALID_PARAMETER);
    // The length is right, but this id can only be set, which agrees with the access flags checked
    // below.
    SRequest getEnv(&KSPROPSETID_HX_Environment, 6, KSPROPERTY_TYPE_GET, value, 52);
    EXPECT_EQ(s->EnvironmentProperty(&getEnv.Request), STATUS_UNSUCCESSFUL);

    // Basic support in its three lengths.
    BYTE description[40] = {};
    SRequest tier40(&KSPROPSETID_HX_Environment, 6, KSPROPERTY_TYPE_BASICSUPPORT, description, 40);
    EXPECT_EQ(s->EnvironmentSupport(&tier40.Request), STATUS_SUCCESS);
    KSPROPERTY_DESCRIPTION d;
    std::memcpy(&d, description, sizeof d);
    // 0x202 is KSPROPERTY_TYPE_BASICSUPPORT (0x200) with KSPROPERTY_TYPE_SET (2); the GET bit is
    // missing.
    EXPECT_EQ(d.AccessFlags, 0x202u);
    EXPECT_EQ(d.DescriptionSize, 40u);
    EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(d.PropTypeSet.Id, 11u);
    // 39 bytes cannot hold the 40-byte description, so the answer shrinks to the 4-byte access
    // flags. With 3 bytes, as below, even those do not fit.
    SRequest tier4(&DSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_BASICSUPPORT, value, 39);
    EXPECT_EQ(s->Buffer3DProperty(&tier4.Request), STATUS_SUCCESS);
    EXPECT_EQ(tier4.Request.ValueSize, 4u);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(value) & 0x200u, 0x200u);
    SRequest tier0(&DSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_BASICSUPPORT, value, 3);
    EXPECT_EQ(s->Buffer3DProperty(&tier0.Request), STATUS_UNSUCCESSFUL);
}

TEST_F(EffectsRenderStream, TheFirstStreamOpensTheStreamManagerAndTheLastClosesIt) {
    // The class depends on the sample size: 32-bit float shares class 2 with 32-bit PCM, and 8
    // bits falls into class 0 with 16 bits.
    const struct {
        WORD tag;
        WORD bits;
        ULONG expected;
    } classes[] = {{WAVE_FORMAT_PCM, 16, 0},
                   {WAVE_FORMAT_PCM, 24, 1},
                   {WAVE_FORMAT_PCM, 32, 2},
                   {WAVE_FORMAT_IEEE_FLOAT, 32, 2},
                   {WAVE_FORMAT_PCM, 8, 0}};
    for (const auto& c : classes) {
        WAVEFORMATEX f = {};
        f.wFormatTag = c.tag;
        f.wBitsPerSample = c.bits;
        EXPECT_EQ(CKernelLibWaveCyclic::SampleClassOf(f), c.expected) << c.bits;
    }
    EXPECT_FALSE(miniport->IsStreamManagerOpen());
    ASSERT_NE(NewStream(DataFormat(2, 44100, 16)), nullptr);
    EXPECT_TRUE(miniport->IsStreamManagerOpen());
    EXPECT_TRUE(miniport->HasRenderOutput());
    ASSERT_NE(NewStream(DataFormat(2, 48000, 16)), nullptr);
    EXPECT_EQ(miniport->GetEffectsRenderStreamCount(), 2);
    // The second stream is still open, so the manager has to survive this release.
    miniport_rig::WhileClockRuns([&] { Release(streams[0]); });
    EXPECT_TRUE(miniport->IsStreamManagerOpen());
    miniport_rig::WhileClockRuns([&] { Release(streams[1]); });
    EXPECT_FALSE(miniport->IsStreamManagerOpen());
    EXPECT_FALSE(miniport->HasRenderOutput());
    EXPECT_EQ(miniport->GetEffectsRenderStreamCount(), 0);
    EXPECT_EQ(HxPoolBlocksByTag(CMiniportWaveStreamRender::kBufferTag), 0u);
    // A refused format builds nothing and counts nothing.
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<UCHAR> bad = DataFormat(2, 44100, 16);
    // 104 fits in the low byte of FormatSize, so changing this byte makes the whole field 50, less
    // than the 64-byte header alone.
    bad[0] = 50;  // FormatSize
    EXPECT_EQ(NewStream(bad, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(miniport->GetEffectsRenderStreamCount(), 0);
}

TEST_F(EffectsRenderStream, AStreamDestroyedWhilePlayingLetsItsVoiceGoFirst) {
    CMiniportWaveStreamRender* s = NewStream(DataFormat(2, 44100, 16));
    ASSERT_NE(s, nullptr);
    // The stream is taken through PAUSE before RUN.
    ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // Let the render path read the buffer for a while, then drop the stream still in RUN.
    for (int i = 0; i < 50; ++i)
        HxClockAdvance(10000);
    // Proves that the render path was really reading the buffer; otherwise the release below would
    // not test a playing stream.
    EXPECT_GT(s->BytesReadSinceRun(), 0u);
    // No state change comes first, so the release itself has to end the voice's reading before the
    // buffer is freed.
    miniport_rig::WhileClockRuns([&] { Release(streams[0]); });
    // No block with the buffer's tag is left, so the buffer did not outlive its stream.
    EXPECT_EQ(HxPoolBlocksByTag(CMiniportWaveStreamRender::kBufferTag), 0u);
    EXPECT_FALSE(miniport->IsStreamManagerOpen());
}

}  // namespace
