/*
 * Converts a whole audio buffer to another rate, channel count or sample form by feeding it block
 * by block to one of the driver's source-chain objects. RenderFormatChain builds the two wave
 * formats, takes the interleaved path when the channel counts match and the one-buffer-per-channel
 * path otherwise, and turns a refusal into an error text. Each path must call Init, then
 * SetFormat, and only then Process; the stage description is taken after SetFormat. The output
 * gathers in the caller's buffer, whose format fields are set before either path runs.
 */
#include "tools/hx70-render/FormatChainRender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <wdk/hxkernel.h>

#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/fx/format/DspNonInterleaveSrc.h"

namespace {

// Counts without a case, such as 3, 5 and 7, get mask 0, which in an extensible format assigns no
// speaker positions.
DWORD SpeakerMask(int channels) {
    switch (channels) {
        case 1:
            return KSAUDIO_SPEAKER_MONO;
        case 2:
            return KSAUDIO_SPEAKER_STEREO;
        case 4:
            return KSAUDIO_SPEAKER_QUAD;
        case 6:
            return KSAUDIO_SPEAKER_5POINT1;
        case 8:
            return KSAUDIO_SPEAKER_7POINT1_SURROUND;
        default:
            return 0;
    }
}

// Walks the chain's slots in order, skipping empty ones, and tells the stages apart by comparing
// pointers with the head's own accessors. A stage matching none of the three is reported as the
// 44.1/48 kHz one, so a new kind of stage needs its own branch here.
std::string DescribeChain(const CDspSrcChain& head) {
    std::string s;
    for (int k = 0; k < CDspSrcChain::kMaxStages; ++k) {
        const CDspStage* stage = head.ChainStage(k);
        if (!stage)
            continue;
        if (!s.empty())
            s += ", ";
        const char* direction = stage->IsUp() ? " up" : " down";
        if (stage == head.FormatStage()) {
            const CChannelConversion* cc = head.FormatStage()->ChannelConversion();
            s += "format stage";
            if (cc->InputChannels() != cc->OutputChannels())
                s += " (" + std::to_string(cc->InputChannels()) + " -> " +
                     std::to_string(cc->OutputChannels()) + " channels)";
        } else if (stage == head.RateX2Stage()) {
            s += std::string("x2 stage") + direction;
        } else if (stage == head.RateX4Stage()) {
            s += std::string("x4 stage") + direction;
        } else {
            s += std::string("44.1/48 kHz stage") + direction;
        }
    }
    return s.empty() ? "none (identical formats: copied)" : s;
}

// Room for everything one call can produce: 10 ms of input at up to 4.35 times the rate, plus
// whatever the stages still hold.
ULONG OutputRoom(ULONG block, ULONG inRate, ULONG outRate) {
    // The product is formed in double so that a large block times a high rate cannot overflow 32
    // bits. For 480 frames from 48000 to 96000 Hz this gives 960 + 30720 = 31680 frames. The input
    // rate must not be zero.
    return ULONG(double(block) * outRate / inRate) + 4 * 7680;
}

bool RunInterleaved(const AudioBuffer& in, const WAVEFORMATEXTENSIBLE& inFormat,
                    const WAVEFORMATEXTENSIBLE& outFormat, ULONG block, AudioBuffer* out,
                    FormatChainReport* report) {
    std::unique_ptr<CDspInterleaveSrc> src(new CDspInterleaveSrc);
    if (!src || !src->Init())
        return false;
    if (!src->SetFormat(&inFormat, &outFormat))
        return false;
    report->chain = DescribeChain(*src);
    const size_t inAlign = inFormat.Format.nBlockAlign;
    const size_t outAlign = outFormat.Format.nBlockAlign;
    const ULONG room =
        OutputRoom(block, inFormat.Format.nSamplesPerSec, outFormat.Format.nSamplesPerSec);
    // One buffer serves every call; its size is the room in frames times the bytes of an output
    // frame.
    std::vector<uint8_t> piece(room * outAlign);
    const size_t total = in.Frames();
    size_t consumed = 0;
    while (consumed < total) {
        ULONG n = ULONG(std::min<size_t>(block, total - consumed));
        ULONG m = room;
        // Both counts go in and out: n enters as the frames offered and returns as those taken, m
        // enters as the room and returns as the frames made. Only n moves the input on, so frames
        // not taken are offered again.
        src->Process(in.data.data() + consumed * inAlign, &n, piece.data(), &m);
        out->data.insert(out->data.end(), piece.begin(), piece.begin() + m * outAlign);
        consumed += n;
        ++report->calls;
        // A call that neither takes nor makes anything would repeat forever; stopping here leaves
        // framesIn below the input's length.
        if (n == 0 && m == 0)
            break;
    }
    report->framesIn = consumed;
    return true;
}

bool RunNonInterleaved(const AudioBuffer& in, const WAVEFORMATEXTENSIBLE& inFormat,
                       const WAVEFORMATEXTENSIBLE& outFormat, ULONG block, AudioBuffer* out,
                       FormatChainReport* report) {
    std::unique_ptr<CDspNonInterleaveSrc> src(new CDspNonInterleaveSrc);
    if (!src || !src->Init())
        return false;
    if (!src->SetFormat(&inFormat, &outFormat))
        return false;
    report->chain = DescribeChain(*src);

    const int inChannels = in.channels, outChannels = out->channels;
    const size_t inBytes = in.BytesPerSample(), outBytes = out->BytesPerSample();
    const size_t total = in.Frames();
    // One buffer per channel, as the driver core's rings hold them.
    std::vector<std::vector<uint8_t>> planes(inChannels, std::vector<uint8_t>(total * inBytes));
    // Splits the interleaved input: with 16-bit stereo, frame 3 of channel 1 lies at byte (3 * 2 +
    // 1) * 2 = 14 and goes to byte 6 of its plane.
    for (size_t i = 0; i < total; ++i)
        for (int ch = 0; ch < inChannels; ++ch)
            std::memcpy(&planes[ch][i * inBytes], &in.data[(i * inChannels + ch) * inBytes],
                        inBytes);
    const ULONG room =
        OutputRoom(block, inFormat.Format.nSamplesPerSec, outFormat.Format.nSamplesPerSec);
    std::vector<std::vector<uint8_t>> pieces(outChannels, std::vector<uint8_t>(room * outBytes));
    std::vector<const void*> ip(inChannels);
    std::vector<void*> op(outChannels);
    // These pointers are set once, since the output pieces are never resized and each call writes
    // from their start; the input pointers move on with every block.
    for (int ch = 0; ch < outChannels; ++ch)
        op[ch] = pieces[ch].data();

    size_t consumed = 0;
    while (consumed < total) {
        for (int ch = 0; ch < inChannels; ++ch)
            ip[ch] = planes[ch].data() + consumed * inBytes;
        ULONG n = ULONG(std::min<size_t>(block, total - consumed));
        ULONG m = room;
        src->Process(ip.data(), &n, op.data(), &m);
        // The old size is where this block's frames begin, so it must be taken before the buffer
        // grows.
        const size_t at = out->data.size();
        out->data.resize(at + size_t(m) * outChannels * outBytes);
        for (ULONG i = 0; i < m; ++i)
            for (int ch = 0; ch < outChannels; ++ch)
                std::memcpy(&out->data[at + (size_t(i) * outChannels + ch) * outBytes],
                            &pieces[ch][size_t(i) * outBytes], outBytes);
        consumed += n;
        ++report->calls;
        if (n == 0 && m == 0)
            break;
    }
    report->framesIn = consumed;
    return true;
}

}  // namespace

WAVEFORMATEXTENSIBLE MakeChainFormat(unsigned long rate, int channels, SampleKind sample) {
    WAVEFORMATEXTENSIBLE f;
    // Mono and stereo records keep the zeros in cbSize, the channel mask and the subformat, which
    // only the extensible branch fills.
    std::memset(&f, 0, sizeof(f));
    const bool isFloat = sample == SampleKind::F32;
    const WORD bits = WORD(BytesPerSample(sample) * 8);
    f.Format.nChannels = WORD(channels);
    f.Format.nSamplesPerSec = ULONG(rate);
    f.Format.wBitsPerSample = bits;
    // Six channels of 16 bits make a 12-byte frame, and at 48000 Hz 576000 bytes a second.
    f.Format.nBlockAlign = WORD(channels * bits / 8);
    f.Format.nAvgBytesPerSec = ULONG(f.Format.nBlockAlign) * ULONG(rate);
    if (channels > 2) {
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // The extensible part adds 22 bytes to the basic record: 2 for the valid bits, 4 for the
        // mask and 16 for the subformat.
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = bits;
        f.dwChannelMask = SpeakerMask(channels);
        f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        f.Format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    return f;
}

bool RenderFormatChain(const AudioBuffer& in, const FormatChainTarget& target, AudioBuffer* out,
                       FormatChainReport* report, std::string* error) {
    // The format must be in place first: the per-channel path reads the output's channel count and
    // sample size from here, and the error text describes it.
    out->rate = target.rate;
    out->channels = target.channels;
    out->sample = target.sample;
    out->data.clear();
    const WAVEFORMATEXTENSIBLE inFormat = MakeChainFormat(in.rate, in.channels, in.sample);
    const WAVEFORMATEXTENSIBLE outFormat =
        MakeChainFormat(target.rate, target.channels, target.sample);
    // At 44100 Hz the default is 441 frames; the lower bound of 1 keeps rates below 100 Hz from
    // giving empty blocks.
    const ULONG block =
        target.blockFrames ? ULONG(target.blockFrames) : std::max<ULONG>(1, ULONG(in.rate / 100));

    // Emptied first so that the text picked up after a refusal comes from this run alone.
    HxDebugClear();
    const bool interleaved = in.channels == target.channels;
    report->head = interleaved ? "CDspInterleaveSrc" : "CDspNonInterleaveSrc";
    const bool ok = interleaved ? RunInterleaved(in, inFormat, outFormat, block, out, report)
                                : RunNonInterleaved(in, inFormat, outFormat, block, out, report);
    if (!ok) {
        report->refusal = HxDebugOutput();
        *error = "the format chain refused " + Describe(in) + " -> " + Describe(*out);
        if (!report->refusal.empty())
            *error += ":\n  " + report->refusal;
        // Only the error loses its trailing newlines; the report keeps the refusal as it was
        // printed.
        while (!error->empty() && error->back() == '\n')
            error->pop_back();
        return false;
    }
    report->framesOut = out->Frames();
    return true;
}
