// Format negotiation of the wave filter: data-range intersection by pin and specifier, the
// stream format check applications' pin formats meet, the stored device format, and NewStream's
// dispatch.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace {

using namespace wave_fixtures;

KSDATARANGE_AUDIO ClientRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate,
                              ULONG maxRate,
                              const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                              USHORT subTag = 1) {
    KSDATARANGE_AUDIO r = {};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // Subformats made from wave format tags differ only in Data1, so replacing it turns the PCM
    // GUID into that of another tag: 1 leaves PCM, 0x92 gives AC-3 over S/PDIF.
    r.DataRange.SubFormat.Data1 = subTag;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}

// The outcome of one intersection with its raw output buffer. Format and Wave are views into that
// buffer: they are valid only while this object lives, and meaningful only after a success that
// filled it.
struct SIntersection {
    NTSTATUS status;
    ULONG length;
    std::vector<UCHAR> result;
    const KSDATAFORMAT& Format() const {
        return *reinterpret_cast<const KSDATAFORMAT*>(result.data());
    }
    // The wave format begins at 64, right behind the KSDATAFORMAT, or at 72 for DirectSound, where
    // 8 bytes of buffer description come between.
    const WAVEFORMATEXTENSIBLE& Wave(ULONG at = 64) const {
        return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(result.data() + at);
    }
};

// Intersects a client range (of `bytes` bytes, in a buffer of exactly that size) with each of
// the pin's own ranges, as PortCls does, until one answers other than STATUS_NO_MATCH.
SIntersection Intersect(CWaveRig& rig, ULONG pin, const KSDATARANGE_AUDIO& client, ULONG output,
                        ULONG bytes = sizeof(KSDATARANGE_AUDIO)) {
    std::vector<UCHAR> range(bytes);
    // A shorter size cuts the client range off and a longer one leaves zeros behind it. FormatSize
    // is then set to the same size, so with 87 the range also declares itself as 87 bytes. The
    // size must at least cover FormatSize.
    memcpy(range.data(), &client, bytes < sizeof client ? bytes : sizeof client);
    reinterpret_cast<KSDATARANGE*>(range.data())->FormatSize = bytes;
    PPCFILTER_DESCRIPTOR d = nullptr;
    rig.Miniport()->GetDescription(&d);
    // The pin is used as an index without a check, so callers must name a pin the filter has.
    const KSPIN_DESCRIPTOR& k = d->Pins[pin].KsPinDescriptor;
    // The initial status lets the loop start and is also the answer for a pin without ranges. A
    // size query still gets one byte, so data() is a real pointer while the miniport is told 0.
    // The 0xCD fill makes fields the miniport leaves unwritten differ from zeros it wrote.
    SIntersection out{STATUS_NO_MATCH, 0, std::vector<UCHAR>(output ? output : 1, 0xCD)};
    for (ULONG i = 0; i < k.DataRangesCount && out.status == STATUS_NO_MATCH; ++i)
        out.status = rig.Miniport()->DataRangeIntersection(
            pin, reinterpret_cast<PKSDATARANGE>(range.data()), k.DataRanges[i], output,
            out.result.data(), &out.length);
    return out;
}

TEST(WaveIntersection, RefusalsAndSizes) {
    CWaveRig render(HeadphoneOut());
    ASSERT_EQ(render.InitStatus(), STATUS_SUCCESS);
    const KSDATARANGE_AUDIO stereo = ClientRange(2, 8, 16, 8000, 48000);
    KSDATARANGE_AUDIO video = stereo;
    // The copy carries the wildcard as its major format, and even that matches nothing: the
    // wildcard is accepted for the specifier only.
    video.DataRange.MajorFormat = KSDATAFORMAT_TYPE_WILDCARD;
    // Each row differs from the accepted stereo request in one respect, so its status can be
    // traced to that. The output limits are exact: 104 bytes are needed, 103 are too few and 0
    // asks for the size. On the client side 88 bytes are a whole KSDATARANGE_AUDIO and 87 are
    // refused.
    const struct {
        const char* name;
        KSDATARANGE_AUDIO client;
        ULONG output, bytes;
        NTSTATUS status;
        ULONG length;
    } cases[] = {
        {"another major format", video, 104, 88, STATUS_NO_MATCH, 0},
        {"a subformat the engine lacks",
         ClientRange(2, 8, 16, 8000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 3), 104, 88,
         STATUS_NO_MATCH, 0},
        {"size asked", stereo, 0, 88, STATUS_BUFFER_OVERFLOW, 104},
        {"short output", stereo, 103, 88, STATUS_BUFFER_TOO_SMALL, 0},
        {"a client range of 87 bytes", stereo, 104, 87, STATUS_INVALID_PARAMETER, 0},
        {"rates apart", ClientRange(2, 8, 16, 200000, 300000), 104, 88, STATUS_NO_MATCH, 0},
        {"bits apart", ClientRange(2, 32, 32, 8000, 48000), 104, 88, STATUS_NO_MATCH, 0},
        {"DirectSound on the PCM pin",
         ClientRange(2, 8, 16, 8000, 48000, KSDATAFORMAT_SPECIFIER_DSOUND), 112, 88,
         STATUS_NOT_SUPPORTED, 0},
        {"another specifier", ClientRange(2, 8, 16, 8000, 48000, KSDATAFORMAT_SPECIFIER_NONE), 104,
         88, STATUS_NO_MATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SIntersection r = Intersect(render, 0, c.client, c.output, c.bytes);
        EXPECT_EQ(r.status, c.status);
        // The returned length is compared only for the size query; in the other rows the length
        // column is not checked.
        if (c.status == STATUS_BUFFER_OVERFLOW) {
            EXPECT_EQ(r.length, c.length);
        }
    }
}

TEST(WaveIntersection, ChannelsMasksAndContainers) {
    CWaveRig render(HeadphoneOut());
    CWaveRig capture(MicrophoneIn());
    ASSERT_EQ(render.InitStatus(), STATUS_SUCCESS);
    ASSERT_EQ(capture.InitStatus(), STATUS_SUCCESS);
    // The masks are speaker bits: 0x33 is front and back pairs, 0x3F adds centre and low
    // frequency, 0x63F adds the side pair, and 4 is the front centre alone. A render filter
    // answers a mono client with stereo, while a capture filter keeps to its engine's mono.
    const struct {
        const char* name;
        CWaveRig* rig;
        ULONG channels, maxBits;
        ULONG outChannels, mask, container;
    } cases[] = {
        {"4 channels", &render, 4, 16, 4, 0x33, 16},
        {"6 channels", &render, 6, 16, 6, 0x3F, 16},
        {"8 channels", &render, 8, 16, 8, 0x63F, 16},
        {"mono on a render filter", &render, 1, 16, 2, 3, 16},
        {"mono on a capture filter", &capture, 1, 16, 1, 4, 16},
        {"stereo", &render, 2, 16, 2, 3, 16},
        {"24 bits asked", &render, 2, 24, 2, 3, 32},
        // The engine's stereo runs at 48000 Hz only, above the client's range.
        {"more channels than the capture engine", &capture, 6, 16, 1, 4, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The upper rate is 44100 Hz, so the expected rate comes from the client's limit and not
        // from a default of 48000 Hz.
        const SIntersection r =
            Intersect(*c.rig, 0, ClientRange(c.channels, 8, c.maxBits, 8000, 44100), 104);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.length, 104u);
        const WAVEFORMATEXTENSIBLE& w = r.Wave();
        EXPECT_EQ(r.Format().FormatSize, 104u);
        EXPECT_TRUE(IsEqualGUID(r.Format().Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
        EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(w.Format.nChannels, c.outChannels);
        EXPECT_EQ(w.dwChannelMask, c.mask);
        EXPECT_EQ(w.Format.wBitsPerSample, c.container);
        // Asking for 24 bits widens the container to 32 but leaves 16 valid bits, so container and
        // valid bits are checked apart.
        EXPECT_EQ(w.Samples.wValidBitsPerSample, 16);
        EXPECT_EQ(w.Format.nSamplesPerSec, 44100u);
        // In the 24-bit row this is 2 * 32 / 8 = 8 bytes a frame and 44100 * 8 = 352800 bytes a
        // second; the 6-channel row gives 12 bytes and 529200.
        EXPECT_EQ(w.Format.nBlockAlign, c.outChannels * c.container / 8);
        EXPECT_EQ(w.Format.nAvgBytesPerSec, 44100u * w.Format.nBlockAlign);
        EXPECT_EQ(r.Format().SampleSize, w.Format.nBlockAlign);
        // The extensible part is 22 bytes: 40 for the whole structure less 18 for the
        // WAVEFORMATEX.
        EXPECT_EQ(w.Format.cbSize, 22);
        EXPECT_TRUE(IsEqualGUID(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    }
    // A capture filter that has its stream offers nothing more.
    capture.Miniport()->SetCaptureStreamPresent(true);
    EXPECT_EQ(Intersect(capture, 0, ClientRange(2, 8, 16, 8000, 48000), 104).status,
              STATUS_NO_MATCH);
    capture.Miniport()->SetCaptureStreamPresent(false);
}

// A capture filter answers with one of its engine's formats, which its pin then opens: the
// most channels up to the client's count, then the highest rate of the client's range, in the
// engine's container whatever bits the client could take.
TEST(WaveIntersection, ACaptureFilterAnswersAFormatItsPinOpens) {
    CWaveRig capture(MicrophoneIn());
    ASSERT_EQ(capture.InitStatus(), STATUS_SUCCESS);
    // Stereo exists at 48000 Hz only, so a limit of 46000 Hz drops to mono and takes 44100 Hz, the
    // highest mono rate below it. The range from 45000 to 47000 Hz lies between 44100 and 48000
    // and holds neither, so nothing matches. A client that takes only 24 bits fails as well,
    // because the engine's formats have 16.
    const struct {
        const char* name;
        KSDATARANGE_AUDIO client;
        NTSTATUS status;
        ULONG channels, rate;
    } cases[] = {
        {"the audio engine's range", ClientRange(2, 8, 32, 8000, 192000), STATUS_SUCCESS, 2, 48000},
        {"mono up to 48000 Hz", ClientRange(1, 8, 32, 8000, 48000), STATUS_SUCCESS, 1, 48000},
        {"stereo below the engine's stereo rate", ClientRange(2, 8, 24, 8000, 46000),
         STATUS_SUCCESS, 1, 44100},
        {"only 24 bits", ClientRange(2, 24, 24, 8000, 48000), STATUS_NO_MATCH, 0, 0},
        {"rates between the engine's", ClientRange(2, 8, 16, 45000, 47000), STATUS_NO_MATCH, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SIntersection r = Intersect(capture, 0, c.client, 104);
        ASSERT_EQ(r.status, c.status);
        // A refused range leaves only the fill bytes in the result, so there is no format to look
        // at.
        if (c.status != STATUS_SUCCESS)
            continue;
        const WAVEFORMATEXTENSIBLE& w = r.Wave();
        EXPECT_EQ(w.Format.nChannels, c.channels);
        EXPECT_EQ(w.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(w.Format.wBitsPerSample, 16);
        EXPECT_EQ(w.Samples.wValidBitsPerSample, 16);
        EXPECT_EQ(w.dwChannelMask, c.channels == 1 ? 4u : 3u);
        EXPECT_EQ(r.Format().SampleSize, w.Format.nBlockAlign);
        const WAVEFORMATEX* wave = nullptr;
        // The answer goes back in unchanged, as an application would pass it when it opens the
        // pin. The check compares a capture format with the engine's own, channel mask included,
        // so a wrong mask in the answer would fail here.
        EXPECT_EQ(capture.Miniport()->CheckStreamFormat(&r.Format(), &wave), STATUS_SUCCESS);
    }
}

TEST(WaveIntersection, TheSpdifPinAgreesOnStereoOfTheClientsSubformatInAZeroedResult) {
    CWaveRig spdif(SpdifOut());
    ASSERT_EQ(spdif.InitStatus(), STATUS_SUCCESS);
    // The client allows 6 channels, yet the pin answers 2: the channel count is fixed here and not
    // taken from the client's maximum.
    const KSDATARANGE_AUDIO ac3 =
        ClientRange(6, 16, 16, 32000, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0x92);
    KSDATARANGE_AUDIO mono = ac3;
    // A client limited to one channel cannot take the pin's stereo and gets no match, unlike on
    // the render filter's pin 0, where mono is widened to stereo.
    mono.MaximumChannels = 1;
    const KSDATARANGE_AUDIO dsound =
        ClientRange(2, 16, 16, 32000, 48000, KSDATAFORMAT_SPECIFIER_DSOUND, 0x92);
    EXPECT_EQ(Intersect(spdif, 2, ClientRange(2, 16, 16, 8000, 48000), 104).status,
              STATUS_NO_MATCH);  // PCM
    EXPECT_EQ(Intersect(spdif, 2, mono, 104).status, STATUS_NO_MATCH);
    SIntersection r = Intersect(spdif, 2, ac3, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.length, 104u);
    // DirectSound adds 8 bytes of buffer description: 64 + 8 + 40 = 112, so 111 is one byte short.
    EXPECT_EQ(Intersect(spdif, 2, dsound, 0).length, 112u);
    EXPECT_EQ(Intersect(spdif, 2, dsound, 111).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Intersect(spdif, 2, ac3, 104, 87).status, STATUS_INVALID_PARAMETER);

    r = Intersect(spdif, 2, ac3, 104);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE& w = r.Wave();
    EXPECT_EQ(w.Format.nChannels, 2);
    EXPECT_EQ(w.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.Format.wBitsPerSample, 16);
    EXPECT_EQ(w.Format.nBlockAlign, 4);
    // 48000 frames of 2 * 16 / 8 = 4 bytes make 192000 bytes a second.
    EXPECT_EQ(w.Format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(w.dwChannelMask, 3u);
    EXPECT_EQ(w.SubFormat.Data1, 0x92u);
    EXPECT_EQ(r.Format().SubFormat.Data1, 0x92u);
    EXPECT_EQ(r.Format().SampleSize, 4u);
    // The buffer was filled with 0xCD before the call, so these zeros were written by the
    // miniport.
    EXPECT_EQ(r.Format().Flags, 0u);
    EXPECT_EQ(r.Format().Reserved, 0u);

    r = Intersect(spdif, 2, dsound, 112);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.length, 112u);
    EXPECT_TRUE(IsEqualGUID(r.Format().Specifier, KSDATAFORMAT_SPECIFIER_DSOUND));
    // These 8 bytes lie between the KSDATAFORMAT and the wave format. They too held 0xCD before
    // the call.
    for (ULONG i = 64; i < 72; ++i)
        EXPECT_EQ(r.result[i], 0) << i;  // the buffer description's flags
    EXPECT_EQ(r.Wave(72).Format.nChannels, 2);
    EXPECT_EQ(r.Wave(72).dwChannelMask, 3u);
    // The intersection's DirectSound result is a format the S/PDIF pin's streams take.
    const WAVEFORMATEX* wave = nullptr;
    EXPECT_EQ(spdif.Miniport()->CheckStreamFormat(&r.Format(), &wave), STATUS_SUCCESS);
    // The check hands back a pointer into the caller's own format, not a copy, so it is valid only
    // as long as that buffer.
    EXPECT_EQ(reinterpret_cast<const UCHAR*>(wave), r.result.data() + 72);
}

TEST(WaveIntersection, AWildcardSpecifierTakesTheEnginesOwnRecordOfTheWidestFormat) {
    SEngineFixture f = MicrophoneIn();
    // The wider format stands second, so taking simply the first engine format would fail the
    // comparison below.
    f.Formats = {Format(1, 44100, 16), Format(2, 48000, 16)};
    f.Formats[1].dwChannelMask = 0x3;
    CWaveRig capture(f);
    ASSERT_EQ(capture.InitStatus(), STATUS_SUCCESS);
    const KSDATARANGE_AUDIO any =
        ClientRange(2, 8, 16, 8000, 48000, KSDATAFORMAT_SPECIFIER_WILDCARD);
    EXPECT_EQ(Intersect(capture, 0, any, 0).length, 104u);
    const SIntersection r = Intersect(capture, 0, any, 104);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // With a wildcard specifier the 40 bytes of the engine's record are passed on as they are, not
    // built from the client's limits.
    EXPECT_EQ(memcmp(&r.Wave(), &f.Formats[1], sizeof(WAVEFORMATEXTENSIBLE)), 0);
    // SampleSize stays 0 here, whereas an answer for the WAVEFORMATEX specifier carries the block
    // align.
    EXPECT_EQ(r.Format().SampleSize, 0u);
}

// --- The stream format check ------------------------------------------------------------------
std::vector<UCHAR> DataFormat(ULONG size, ULONG waveAt, const WAVEFORMATEXTENSIBLE& wave,
                              ULONG waveBytes = sizeof(WAVEFORMATEXTENSIBLE)) {
    // Builds a format of exactly the given size, even one too short for its contents, so that the
    // size checks can be tested. Bytes that neither the header nor the wave format covers stay
    // zero.
    std::vector<UCHAR> b(size, 0);
    KSDATAFORMAT h = {};
    h.FormatSize = size;
    h.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    h.SubFormat = wave.SubFormat;
    // The offset decides the specifier: 72 leaves room for the DirectSound buffer description, and
    // other offsets get the WAVEFORMATEX specifier.
    h.Specifier =
        waveAt == 72 ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    memcpy(b.data(), &h, size < sizeof h ? size : sizeof h);
    if (size > waveAt) {
        // The wave format is cut to what fits. An extensible one at 64 in 82 bytes keeps its first
        // 18 and loses the 22-byte extension, while its tag still says extensible.
        const ULONG n = size - waveAt < waveBytes ? size - waveAt : waveBytes;
        memcpy(b.data() + waveAt, &wave, n);
    }
    return b;
}

// Makes a format without an extension. The structure is still the extensible one, and its
// SubFormat stays as Format set it, whatever tag is given; DataFormat copies that SubFormat into
// the header.
WAVEFORMATEXTENSIBLE Plain(USHORT channels, ULONG rate, USHORT bits, USHORT tag = 1) {
    WAVEFORMATEXTENSIBLE f = Format(channels, rate, bits);
    f.Format.wFormatTag = tag;
    f.Format.cbSize = 0;
    return f;
}

// Works on its own copy and returns it, so a row can spoil one field without changing the format
// that other rows share. It serves wave formats and whole byte buffers alike.
template <typename T, typename Edit>
T Edited(T f, Edit edit) {
    edit(f);
    return f;
}

TEST(WaveStreamFormat, SizesOffsetsAndTheRefusalsOfInconsistentFormats) {
    CWaveRig render(HeadphoneOut());
    CWaveRig capture(MicrophoneIn());
    CWaveRig spdif(SpdifOut());
    ASSERT_EQ(render.InitStatus(), STATUS_SUCCESS);
    ASSERT_EQ(capture.InitStatus(), STATUS_SUCCESS);
    ASSERT_EQ(spdif.InitStatus(), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE pcm = Plain(2, 48000, 16);
    const WAVEFORMATEXTENSIBLE ext = Format(2, 48000, 16);
    // The accepted sizes are 64 or 72 plus 18 or 40: 82, 104, 90 and 112. A render filter takes
    // formats within limits without matching them to its engine, except that AC-3 needs an engine
    // that has it; a capture filter takes only what its engine lists. In the block-align row 2
    // channels of 16 bits need 4 bytes, so 2 is refused. Refused rows leave waveAt out, as no
    // offset is compared for them.
    const struct {
        const char* name;
        CWaveRig* rig;
        std::vector<UCHAR> format;
        NTSTATUS status;
        ULONG waveAt;
    } cases[] = {
        {"82 bytes", &render, DataFormat(82, 64, pcm, 18), STATUS_SUCCESS, 64},
        {"104 bytes", &render, DataFormat(104, 64, ext), STATUS_SUCCESS, 64},
        {"90 bytes, DirectSound", &render, DataFormat(90, 72, pcm, 18), STATUS_SUCCESS, 72},
        {"112 bytes, DirectSound", &render, DataFormat(112, 72, ext), STATUS_SUCCESS, 72},
        {"83 bytes", &render, DataFormat(83, 64, pcm, 18), STATUS_INVALID_PARAMETER},
        {"88 bytes", &render, DataFormat(88, 64, pcm, 18), STATUS_INVALID_PARAMETER},
        {"64 bytes", &render, DataFormat(64, 64, pcm, 18), STATUS_INVALID_PARAMETER},
        {"extensible tag in 82 bytes", &render, DataFormat(82, 64, ext), STATUS_INVALID_PARAMETER},
        {"cbSize 23", &render,
         DataFormat(104, 64, Edited(ext, [](auto& f) { f.Format.cbSize = 23; })),
         STATUS_INVALID_PARAMETER},
        {"cbSize 4 in 82 bytes", &render,
         DataFormat(82, 64, Edited(pcm, [](auto& f) { f.Format.cbSize = 4; })),
         STATUS_INVALID_PARAMETER},
        {"extensible with cbSize 0", &render,
         DataFormat(104, 64, Edited(ext, [](auto& f) { f.Format.cbSize = 0; })),
         STATUS_INVALID_PARAMETER},
        {"no channels", &render,
         DataFormat(82, 64, Edited(pcm, [](auto& f) { f.Format.nChannels = 0; })),
         STATUS_INVALID_PARAMETER},
        {"9 channels", &render, DataFormat(82, 64, Plain(9, 48000, 16)), STATUS_INVALID_PARAMETER},
        {"block align off", &render,
         DataFormat(82, 64, Edited(pcm, [](auto& f) { f.Format.nBlockAlign = 2; })),
         STATUS_INVALID_PARAMETER},
        {"byte rate 0", &render,
         DataFormat(82, 64, Edited(pcm, [](auto& f) { f.Format.nAvgBytesPerSec = 0; })),
         STATUS_INVALID_PARAMETER},
        {"valid bits above the container", &render,
         DataFormat(104, 64, Edited(ext, [](auto& f) { f.Samples.wValidBitsPerSample = 24; })),
         STATUS_INVALID_PARAMETER},
        {"not audio", &render,
         Edited(DataFormat(82, 64, pcm, 18),
                [](auto& b) { reinterpret_cast<KSDATAFORMAT*>(b.data())->MajorFormat.Data1 ^= 1; }),
         STATUS_INVALID_PARAMETER},
        {"render: 99 Hz", &render, DataFormat(82, 64, Plain(2, 99, 16)), STATUS_INVALID_PARAMETER},
        {"render: 192 kHz, 8 channels, 32 bits", &render, DataFormat(82, 64, Plain(8, 192000, 32)),
         STATUS_SUCCESS, 64},
        {"render: 12 bits", &render, DataFormat(82, 64, Plain(2, 48000, 12)),
         STATUS_INVALID_PARAMETER},
        {"render: AC-3 the engine lacks", &render, DataFormat(104, 64, Format(2, 48000, 16, 0x92)),
         STATUS_INVALID_PARAMETER},
        {"render: AC-3 the engine has", &spdif, DataFormat(104, 64, Format(2, 48000, 16, 0x92)),
         STATUS_SUCCESS, 64},
        {"render: plain AC-3 tag", &spdif, DataFormat(82, 64, Plain(2, 48000, 16, 0x92), 18),
         STATUS_SUCCESS, 64},
        {"capture: an engine format", &capture, DataFormat(104, 64, Format(1, 48000, 16)),
         STATUS_SUCCESS, 64},
        {"capture: the same as a plain format", &capture, DataFormat(82, 64, Plain(1, 48000, 16)),
         STATUS_SUCCESS, 64},
        {"capture: a rate the engine lacks", &capture, DataFormat(104, 64, Format(1, 32000, 16)),
         STATUS_INVALID_PARAMETER},
        {"capture: another channel mask", &capture,
         DataFormat(104, 64, Edited(Format(1, 48000, 16), [](auto& f) { f.dwChannelMask = 1; })),
         STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is neither null nor inside the buffer, so both outcomes have to write
        // the pointer: the wave format's address on success, null on refusal.
        const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(1);
        const auto* f = reinterpret_cast<const KSDATAFORMAT*>(c.format.data());
        EXPECT_EQ(c.rig->Miniport()->CheckStreamFormat(f, &wave), c.status);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(reinterpret_cast<const UCHAR*>(wave), c.format.data() + c.waveAt);
        } else {
            EXPECT_EQ(wave, nullptr);
        }
    }
    // The out pointer is null as well here, so the refusal must come without writing through it.
    EXPECT_EQ(render.Miniport()->CheckStreamFormat(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST(WaveNewStream, OnlyPinsWithAStreamClassGetOneAndNothingIsReturnedOtherwise) {
    CWaveRig render(HeadphoneOut());
    CWaveRig capture(MicrophoneIn());
    ASSERT_EQ(render.InitStatus(), STATUS_SUCCESS);
    ASSERT_EQ(capture.InitStatus(), STATUS_SUCCESS);
    std::vector<UCHAR> good = DataFormat(82, 64, Plain(2, 48000, 16));
    // One byte more than the good format, and so a size the stream format check refuses.
    std::vector<UCHAR> bad = DataFormat(83, 64, Plain(2, 48000, 16));
    std::vector<UCHAR> mic = DataFormat(104, 64, Format(1, 48000, 16));
    // The format is acceptable in each row but the refused one, so the other statuses come from
    // the pin number. Pin 2 is an unknown pin on this render filter, although the S/PDIF filter
    // has one.
    const struct {
        const char* name;
        CWaveRig* rig;
        ULONG pin;
        std::vector<UCHAR>* format;
        NTSTATUS status;
    } cases[] = {
        {"the bridge pin", &render, 1, &good, STATUS_INVALID_DEVICE_REQUEST},
        {"an unknown pin", &render, 7, &good, STATUS_INVALID_DEVICE_REQUEST},
        {"a refused format", &render, 0, &bad, STATUS_INVALID_PARAMETER},
        {"pin 2 of a filter without it", &render, 2, &good, STATUS_INVALID_DEVICE_REQUEST},
        {"capture: the bridge pin", &capture, 1, &mic, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three out pointers start non-null, which shows that NewStream clears them even when
        // it fails before creating anything.
        PMINIPORTWAVECYCLICSTREAM stream = reinterpret_cast<PMINIPORTWAVECYCLICSTREAM>(1);
        PDMACHANNEL dma = reinterpret_cast<PDMACHANNEL>(1);
        PSERVICEGROUP group = reinterpret_cast<PSERVICEGROUP>(1);
        EXPECT_EQ(c.rig->Miniport()->NewStream(
                      &stream, nullptr, NonPagedPool, c.pin, c.rig == &capture,
                      reinterpret_cast<PKSDATAFORMAT>(c.format->data()), &dma, &group),
                  c.status);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(dma, nullptr);
        EXPECT_EQ(group, nullptr);
    }
    // A second capture stream is refused before any is built.
    capture.Miniport()->SetCaptureStreamPresent(true);
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    // The microphone format is one the engine has and pin 0 is the streaming pin, so the refusal
    // comes from the flag. Its status differs from those of a bad pin or a bad format.
    EXPECT_EQ(
        capture.Miniport()->NewStream(&stream, nullptr, NonPagedPool, 0, TRUE,
                                      reinterpret_cast<PKSDATAFORMAT>(mic.data()), &dma, &group),
        STATUS_INSUFFICIENT_RESOURCES);
    capture.Miniport()->SetCaptureStreamPresent(false);
}

// --- The stored device format ---------------------------------------------------------------
using StoredFormat = miniport_rig::MiniportComputer;

TEST_F(StoredFormat, AFormatTheEngineLacksGivesWayToOneOfTheSameRateElseToFormatZero) {
    const ULONG port = rig.Plug("uac1-generic");
    PDEVICE_OBJECT device = miniport_rig::CRig::Fdo(port);
    ASSERT_NE(device, nullptr);
    const SEngineFixture f = HeadphoneOut();
    // The index has to be the one under which the miniport looks up CurrentFormat for this engine
    // type. With another one the stored formats would go unseen and the default would come back.
    const LONG index = LONG(f.Type * 256);
    WAVEFORMATEXTENSIBLE defaults = {};
    // The byte rate is 44100 * 4 = 176400. All fields behind this part stay zero, which matters
    // because the comparison covers the whole structure.
    defaults.Format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    WAVEFORMATEXTENSIBLE garbage;
    memset(&garbage, 0xA5, sizeof garbage);
    // The order of the rows matters: stored values stay in the registry from one row to the next,
    // so the row with nothing stored has to come first.
    const struct {
        const char* name;
        const WAVEFORMATEXTENSIBLE* stored;  // null: nothing stored
        WAVEFORMATEXTENSIBLE expected;
    } cases[] = {
        {"nothing stored", nullptr, defaults},
        {"a format the engine has", &f.Formats[1], f.Formats[1]},
        {"the engine has the rate in 24 bits", nullptr, f.Formats[6]},
        {"a rate the engine lacks", nullptr, f.Formats[0]},
        {"garbage", &garbage, f.Formats[0]},
    };
    const WAVEFORMATEXTENSIBLE at32k = Format(2, 32000, 16);
    const WAVEFORMATEXTENSIBLE at96k = Format(2, 96000, 16);
    // Runs parallel to the rows by index. The 32 kHz format in 16 bits gives way to the engine's
    // format 6, which has that rate in 24 bits. At 96 kHz the engine has nothing, so its format 0
    // is taken, and the garbage ends there too.
    const WAVEFORMATEXTENSIBLE* stored[] = {nullptr, &f.Formats[1], &at32k, &at96k, &garbage};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (stored[i]) {
            WAVEFORMATEXTENSIBLE copy = *stored[i];
            ASSERT_EQ(
                RegistryIndexedValueAccess(device, 2, &copy, sizeof copy, u"CurrentFormat", index),
                STATUS_SUCCESS);
        }
        // Each row needs a new miniport, built after the value is stored, for the stored format to
        // take effect in its initialisation.
        CWaveRig wave(f, device);
        ASSERT_EQ(wave.InitStatus(), STATUS_SUCCESS);
        const WAVEFORMATEXTENSIBLE& current = wave.Miniport()->GetCurrentFormat();
        // The whole structure is compared, so a leftover byte of an earlier stored value would
        // show as well.
        EXPECT_EQ(memcmp(&current, &cases[i].expected, sizeof current), 0)
            << current.Format.nSamplesPerSec << " Hz, " << current.Format.wBitsPerSample;
    }
    // A shorter stored value replaces the first bytes of the default only: 18 bytes of 48 kHz.
    WAVEFORMATEXTENSIBLE plain = defaults;
    plain.Format.nSamplesPerSec = 48000;
    plain.Format.nAvgBytesPerSec = 192000;
    // This replaces the 40 bytes of garbage from the last row. The 18 bytes cover the WAVEFORMATEX
    // part, and the 22 behind it must come out as the default's zeros, not as 0xA5.
    ASSERT_EQ(RegistryIndexedValueAccess(device, 2, &plain, 18, u"CurrentFormat", index),
              STATUS_SUCCESS);
    CWaveRig wave(f, device);
    ASSERT_EQ(wave.InitStatus(), STATUS_SUCCESS);
    EXPECT_EQ(memcmp(&wave.Miniport()->GetCurrentFormat(), &plain, sizeof plain), 0);
    rig.Unplug(port);
}

}  // namespace
