/*
 * Extends the cyclic render pipe at three points, each time calling the base version and adding a
 * step of its own. Configure turns the accepted client's format into two masked writes to register
 * 0. SetName removes formats by predicate and then adds fixed ones, chosen by the stream type that
 * is read once the base has taken the name. The family pointer is borrowed, and after DetachOwner
 * clears it Configure still works but reports nothing.
 */
#include "driver/core/GpioRenderPipe.h"

#include "driver/core/UsbAudioFunction.h"

namespace gpio_render_pipe_detail {

constexpr ULONG kGpioStreamTypeSpk = 1;  // "SPK"
constexpr USHORT kRateMask = 0x7000;
constexpr USHORT kNonPcmMask = 0x0002;
constexpr USHORT kTagAc3Spdif = 0x0092;
DEFINE_GUIDSTRUCT_HX(kGpioSubtypeAc3Spdif, "00000092-0000-0010-8000-00AA00389B71");

USHORT FormatWord(const WAVEFORMATEXTENSIBLE& format) {
    return format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
               ? USHORT(format.SubFormat.Data1 & 0xFFFF)
               : format.Format.wFormatTag;
}

// Must match everything Ac3Spdif and StereoPcm96k build, since SetName relies on it to clear its
// own earlier additions. PCM at 96000 Hz goes whatever its channel count or sample size.
bool IsReshapedAway(const WAVEFORMATEXTENSIBLE& format) {
    const USHORT word = FormatWord(format);
    return word == kTagAc3Spdif || (word == WAVE_FORMAT_PCM && format.Format.nSamplesPerSec == 96000);
}

WAVEFORMATEXTENSIBLE StereoPcm96k() {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = 96000;
    f.Format.nAvgBytesPerSec = 384000;
    f.Format.nBlockAlign = 4;
    f.Format.wBitsPerSample = 16;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = 3;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// Two 16-bit slots make a 4-byte frame, so 44100 Hz gives 176400 bytes per second.
WAVEFORMATEXTENSIBLE Ac3Spdif(ULONG rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = rate;
    f.Format.nAvgBytesPerSec = 4 * rate;
    f.Format.nBlockAlign = 4;
    f.Format.wBitsPerSample = 16;
    f.Format.cbSize = 0;
    f.Samples.wValidBitsPerSample = 16;
    f.dwChannelMask = 0;
    f.SubFormat = kGpioSubtypeAc3Spdif;
    return f;
}

}  // namespace gpio_render_pipe_detail

NTSTATUS CGpioRenderPipe::Configure(StreamClientRecord* Client, PULONG CurrentFrame) {
    using namespace gpio_render_pipe_detail;
    const NTSTATUS status = CCyclicRenderPipe::Configure(Client, CurrentFrame);
    if (!NT_SUCCESS(status) || !m_pFamily)
        return status;
    // The interface is selected: the device learns what it is about to receive. A failed
    // write leaves the stream as it is (the device keeps its previous setting).
    const WAVEFORMATEXTENSIBLE& format = Client->Format;
    USHORT rateBits = 0;
    bool known = true;
    switch (format.Format.nSamplesPerSec) {
    case 44100: rateBits = 0x0000; break;
    case 48000: rateBits = 0x2000; break;
    case 96000: rateBits = 0x6000; break;
    default: known = false; break;
    }
    // An unlisted rate leaves the device's rate bits untouched; the PCM bit below is written
    // regardless.
    if (known)
        m_pFamily->WriteGpioReport(0, rateBits, kRateMask);
    m_pFamily->WriteGpioReport(0, FormatWord(format) == WAVE_FORMAT_PCM ? 0 : kNonPcmMask,
                               kNonPcmMask);
    return status;
}

// The base detach and the clearing of the pointer share one hold of the client mutex, so another
// holder of that mutex sees both or neither.
void CGpioRenderPipe::DetachOwner() {
    m_ClientMutex.Lock();
    CCyclicRenderPipe::DetachOwner();
    m_pFamily = nullptr;
    m_ClientMutex.Unlock();
}

NTSTATUS CGpioRenderPipe::SetName(PCWSTR Name) {
    using namespace gpio_render_pipe_detail;
    NTSTATUS status = CCyclicRenderPipe::SetName(Name);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG type = GetStreamType();
    if (type != kGpioStreamTypeSpk && type != kStreamTypeHp && type != kStreamTypeSpdif)
        return status;
    m_ClientMutex.Lock();
    // Naming again gives the same lists: the formats added here are among those removed.
    RemoveFormats(IsReshapedAway);
    if (type == kStreamTypeSpdif) {
        const ULONG ac3Rates[] = {44100, 48000, 96000};
        const UCHAR ac3Alternates[] = {2, 2, 5};
        // The first AddFormat that fails ends the additions and skips the PCM format below as
        // well; formats already removed stay removed.
        for (ULONG i = 0; i < 3 && NT_SUCCESS(status); ++i) {
            const WAVEFORMATEXTENSIBLE f = Ac3Spdif(ac3Rates[i]);
            status = AddFormat(&f, ac3Alternates[i]);
        }
    }
    if (NT_SUCCESS(status) && (type == kStreamTypeHp || type == kStreamTypeSpdif)) {
        const WAVEFORMATEXTENSIBLE f = StereoPcm96k();
        status = AddFormat(&f, 5);
    }
    m_ClientMutex.Unlock();
    return status;
}
