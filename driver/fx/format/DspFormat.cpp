/*
 * Supplies the format chain with its pool allocation and with small helpers that derive facts from
 * a format record. The helpers keep no state and leave the record they are given unchanged.
 */
#include "driver/fx/format/DspFormat.h"

#include <cstring>

void* CDspPoolObject::operator new(std::size_t size) noexcept {
    void* p = ExAllocatePoolWithTag(NonPagedPool, size, kDspObjectTag);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void CDspPoolObject::operator delete(void* p) noexcept {
    if (p)
        ExFreePool(p);
}

WAVEFORMATEXTENSIBLE DspFloatTwin(const WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEXTENSIBLE twin = format;
    if (DspIsFloat(format))
        return twin;
    // An extensible record names its sample type in SubFormat, so its tag stays; a plain record
    // names it in the tag itself.
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        twin.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        twin.Samples.wValidBitsPerSample = 32;
    } else {
        twin.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    }
    twin.Format.wBitsPerSample = 32;
    // Six channels at 48000 Hz give 24 bytes per frame and 1152000 bytes per second.
    twin.Format.nBlockAlign = WORD(4 * format.Format.nChannels);
    twin.Format.nAvgBytesPerSec = ULONG(twin.Format.nBlockAlign) * format.Format.nSamplesPerSec;
    return twin;
}

int DspBytesPerSample(const WAVEFORMATEXTENSIBLE& format) {
    return DspIsFloat(format) ? 4 : format.Format.wBitsPerSample / 8;
}

bool DspIsSupportedRate(ULONG rate) {
    // These are 44100 and 48000, each times 1, 2 and 4.
    switch (rate) {
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            return true;
        default:
            return false;
    }
}
