/*
 * Feeds a file's raw bytes to a render pin and looks for the same run of bytes in what the
 * simulated device received. PlaySpdif reads the file into one vector, asks SpdifFormat about the
 * render filters in turn until one yields a stream format, and lends the vector to a CBytesSource
 * that the player reads from. The same vector is then the reference for the comparison, so it has
 * to outlive the stream. The result is 0 only when the whole file is found and the copy, if asked
 * for, was written.
 */
#include "tools/hx70-sim/SimSpdif.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ks.h>
#include <ksmedia.h>

#include "tools/wincomputer/RenderPlayer.h"
#include "tools/audiofile/OutputFile.h"
#include "tools/audiofile/ToolFile.h"
#include "tools/hx70-sim/SimEffects.h"

namespace hx70sim {

namespace sim_spdif_detail {

// The file's bytes, then silence; what it handed out is kept.
class CBytesSource final : public HxAudioSource {
public:
    // Holds a reference and no copy, so the vector must outlive this object and keep its size.
    explicit CBytesSource(const std::vector<uint8_t>& data) : m_Data(data) {}
    void Read(BYTE* data, ULONG bytes) override {
        // m_At never passes the size, so the subtraction cannot wrap. With 10 bytes left and 16
        // asked for, 10 are copied, 6 are zeroed and m_At ends at the size; later reads are then
        // all zeros.
        const size_t left = m_Data.size() - m_At;
        const size_t n = left < bytes ? left : bytes;
        std::memcpy(data, m_Data.data() + m_At, n);
        std::memset(data + n, 0, bytes - n);
        m_At += n;
    }

private:
    const std::vector<uint8_t>& m_Data;
    size_t m_At = 0;
};

// The render pin of the pass-through stream.
constexpr ULONG kSpdifPin = 2;

// The first data range of a render filter's pass-through pin that is not PCM, as the record of
// the format it names (its tag, channels, sample size and lowest rate); false when the filter
// has none.
bool SpdifFormat(win_computer::CComputer& computer, const std::u16string& link,
                 WAVEFORMATEX* format) {
    HANDLE h = nullptr;
    if (!NT_SUCCESS(computer.Open(link, &h)))
        return false;
    CHxKsControl ks(computer.Process(), h);
    const std::vector<KSDATARANGE_AUDIO> ranges = PinAudioRanges(ks, kSpdifPin);
    computer.Close(h);
    for (const KSDATARANGE_AUDIO& r : ranges) {
        // wFormatTag has 16 bits, so a subformat whose Data1 is larger has no tag to carry over
        // and is passed by.
        if (IsEqualGUID(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
            r.DataRange.SubFormat.Data1 > 0xFFFF)
            continue;
        *format = {};
        format->wFormatTag = WORD(r.DataRange.SubFormat.Data1);
        format->nChannels = WORD(r.MaximumChannels);
        format->nSamplesPerSec = r.MinimumSampleFrequency;
        format->wBitsPerSample = WORD(r.MinimumBitsPerSample);
        // Two channels of 16 bits make a block of 4 bytes, and 48000 Hz then makes 192000 bytes a
        // second. A range without channels or bits gives 0 here, which PlaySpdif refuses.
        format->nBlockAlign = WORD(format->nChannels * format->wBitsPerSample / 8);
        format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
        return true;
    }
    return false;
}

}  // namespace sim_spdif_detail

int PlaySpdif(win_computer::CComputer& computer, const SSpdifOptions& options) {
    namespace d = sim_spdif_detail;
    // Minutes of the fastest pass-through format; more is no test of the pin.
    constexpr size_t kMaxSpdifBytes = size_t(64) << 20;
    std::string raw, error;
    if (!ReadToolFile(options.Input, kMaxSpdifBytes, &raw, &error)) {
        fprintf(stderr, "hx70-sim: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    raw.clear();
    if (bytes.empty()) {
        fprintf(stderr, "hx70-sim: %s is empty\n", options.Input.c_str());
        return 1;
    }
    // The render filter whose pass-through pin offers a format that is not PCM.
    WAVEFORMATEX format = {};
    // Once this is set no further filter is opened, so the first render filter with a suitable
    // range decides the format.
    bool found = false;
    for (const win_computer::SWaveFilter& f : win_computer::WaveFilters())
        for (const GUID& c : f.Categories)
            if (!found && IsEqualGUID(c, KSCATEGORY_RENDER))
                found = d::SpdifFormat(computer, f.Link, &format);
    if (!found) {
        fprintf(stderr, "hx70-sim: the headset's render filter has no S/PDIF pin\n");
        return 1;
    }
    if (!format.nBlockAlign || !format.nAvgBytesPerSec) {
        fprintf(stderr, "hx70-sim: the headset's S/PDIF pin names no whole format\n");
        return 1;
    }
    // The file's own playing time plus 200 ms for the silence ahead of it: 384000 bytes at 192000
    // a second give 2000 + 200.
    const ULONG milliseconds = ULONG(bytes.size() * 1000 / format.nAvgBytesPerSec) + 200;
    printf(
        "Playing %s (%zu bytes) through pin 2 as format tag 0x%04X, %u Hz, %u channels, %u "
        "bits\n",
        options.Input.c_str(), bytes.size(), unsigned(format.wFormatTag),
        unsigned(format.nSamplesPerSec), unsigned(format.nChannels),
        unsigned(format.wBitsPerSample));
    d::CBytesSource source(bytes);
    const win_computer::SPlayResult r =
        win_computer::PlayThroughPins(computer.Process(), computer.Model().get(),
                                      {{d::kSpdifPin, &format, &source}}, milliseconds);
    if (!NT_SUCCESS(r.Status)) {
        fprintf(stderr, "hx70-sim: the stream did not play (0x%08X)\n", unsigned(r.Status));
        return 1;
    }
    const std::vector<UCHAR>& device = r.DeviceBytes;
    // The pass-through starts after the pipe's first silent transfers.
    const size_t probe = bytes.size() < 16 ? bytes.size() : 16;
    // The size itself stands for "not found"; a match always starts below it.
    size_t start = device.size();
    for (size_t i = 0; i + probe <= device.size(); ++i)
        if (std::memcmp(device.data() + i, bytes.data(), probe) == 0) {
            start = i;
            break;
        }
    // The length is tested before the memcmp, which would otherwise read past the end: a file of
    // 1000 bytes found at 64 needs 1064 received bytes.
    const bool whole = start < device.size() && device.size() - start >= bytes.size() &&
                       std::memcmp(device.data() + start, bytes.data(), bytes.size()) == 0;
    printf("The headset received %zu bytes; the file %s\n", device.size(),
           whole ? "arrived unchanged" : "did not arrive unchanged");
    if (!options.DeviceOut.empty()) {
        COutputFile out;
        // Emptied so that a failed fwrite, which sets no text, can be told from a failed Open or
        // Commit and be described by errno.
        error.clear();
        if (!out.Open(options.DeviceOut, &error) ||
            std::fwrite(device.data(), 1, device.size(), out.File()) != device.size() ||
            !out.Commit(&error)) {
            if (error.empty())
                error = options.DeviceOut + ": cannot be written (" + strerror(errno) + ")";
            fprintf(stderr, "hx70-sim: %s\n", error.c_str());
            return 1;
        }
        printf("Wrote %s\n", options.DeviceOut.c_str());
    }
    return whole ? 0 : 1;
}

}  // namespace hx70sim
