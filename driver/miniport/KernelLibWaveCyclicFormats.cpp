// Data-range intersection and the stream format check. Client ranges and pin formats come from
// applications: every audio field is read only once its size has been checked.
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace wave_formats_detail {

constexpr ULONG kWaveAt = sizeof(KSDATAFORMAT);                      // 64
constexpr ULONG kDsoundWaveAt = sizeof(KSDATAFORMAT) + 8;            // 72, after the buffer flags
constexpr ULONG kPlainBytes = sizeof(WAVEFORMATEX);                  // 18
constexpr ULONG kExtensibleBytes = sizeof(WAVEFORMATEXTENSIBLE);     // 40
// The cbSize an extensible record must state: 40 less 18.
constexpr USHORT kExtensibleExtra = kExtensibleBytes - kPlainBytes;  // 22

// Speaker mask for a channel count, in the Windows speaker bits: 4 channels give front and back
// pairs, 6 give 5.1 with back speakers, 8 add the side pair (0x3F + 0x600), 1 gives front centre.
// Other counts, 2 among them, get front left and right.
ULONG ChannelMaskOf(ULONG channels) {
    switch (channels) {
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        case 1:
            return 4;
        default:
            return 3;
    }
}

ULONG Smaller(ULONG a, ULONG b) {
    return a < b ? a : b;
}

// SubFormat lies beyond the 18 plain bytes, so a caller passing an extensible tag must already
// know that 40 bytes are readable. CheckStreamFormat gets that from IsConsistentWaveFormat;
// IntersectPcm passes a full local record.
bool IsPcm(const WAVEFORMATEX* wave) {
    if (wave->wFormatTag == WAVE_FORMAT_PCM)
        return true;
    return wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave)->SubFormat,
                       KSDATAFORMAT_SUBTYPE_PCM);
}

// Bits an engine format carries: the valid bits of an extensible record, else the container.
ULONG ValidBitsOf(const WAVEFORMATEXTENSIBLE& f) {
    // An extensible record with 24 valid bits in a 32-bit container yields 24; a plain 32-bit
    // record yields 32.
    if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.Format.cbSize >= kExtensibleExtra)
        return f.Samples.wValidBitsPerSample;
    return f.Format.wBitsPerSample;
}

}  // namespace wave_formats_detail

// Checks a wave record of which at most Bytes may be read. The order matters: the 18 plain bytes
// are proven before cbSize is read, and cbSize is proven to fit before any extensible field is
// touched.
bool CKernelLibWaveCyclic::IsConsistentWaveFormat(const WAVEFORMATEX* Wave, ULONG Bytes) {
    namespace d = wave_formats_detail;
    if (!Wave || Bytes < d::kPlainBytes)
        return false;
    const ULONG extra = Wave->cbSize;
    if (d::kPlainBytes + extra > Bytes)
        return false;
    // An extensible record must state exactly 22 extra bytes; other tags may carry up to 22, so an
    // accepted record always fits in a WAVEFORMATEXTENSIBLE.
    if (Wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? extra != d::kExtensibleExtra
                                                   : extra > d::kExtensibleExtra)
        return false;
    const ULONG channels = Wave->nChannels;
    const ULONG bits = Wave->wBitsPerSample;
    if (channels < 1 || channels > kWaveMaxChannels || bits == 0 || Wave->nSamplesPerSec == 0)
        return false;
    // Stereo at 16 bits needs 2 * 16 / 8 = 4. The zero test also catches products under one byte,
    // such as one channel of 4 bits, where the division gives 0 and would agree with a zero
    // nBlockAlign.
    if (Wave->nBlockAlign == 0 || Wave->nBlockAlign != channels * bits / 8)
        return false;
    if (Wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(Wave)->Samples.wValidBitsPerSample > bits)
        return false;
    // Multiplied in 64 bits, so a product too large for nAvgBytesPerSec fails the comparison
    // instead of wrapping round to match it. 48000 Hz with 4-byte blocks must state 192000.
    return ULONGLONG(Wave->nSamplesPerSec) * Wave->nBlockAlign == Wave->nAvgBytesPerSec;
}

bool CKernelLibWaveCyclic::EngineSupports(const WAVEFORMATEX* Wave, ULONG Bytes) {
    namespace d = wave_formats_detail;
    if (!m_pStreamEngine || !Wave || Bytes < d::kPlainBytes)
        return false;
    // The engine may rewrite what it is given: it gets a zero-padded copy.
    WAVEFORMATEXTENSIBLE copy = {};
    // The copy is cut to the smallest of what the record claims, what the caller has and what the
    // local record holds. With Bytes = 24 and cbSize = 22 the claim is 40, but 24 bytes are copied
    // and the rest stays zero.
    ULONG used = d::kPlainBytes + Wave->cbSize;
    used = used < Bytes ? used : Bytes;
    used = used < d::kExtensibleBytes ? used : d::kExtensibleBytes;
    RtlCopyMemory(&copy, Wave, used);
    return NT_SUCCESS(m_pStreamEngine->MatchFormat(&copy));
}

// Finds the wave record inside a pin format by the total size alone, checks it, then applies the
// rule of the direction. On success *Wave points into DataFormat itself, so it is valid only as
// long as that buffer; on failure it is null.
NTSTATUS CKernelLibWaveCyclic::CheckStreamFormat(const KSDATAFORMAT* DataFormat,
                                                 const WAVEFORMATEX** Wave) {
    namespace d = wave_formats_detail;
    if (Wave)
        *Wave = nullptr;
    // At least 64 + 18 = 82 bytes are demanded before the size is used to choose an offset.
    if (!DataFormat || DataFormat->FormatSize < d::kWaveAt + d::kPlainBytes ||
        !IsEqualGUID(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO))
        return STATUS_INVALID_PARAMETER;
    const ULONG size = DataFormat->FormatSize;
    ULONG at = 0;
#if defined(HX_WIN8)
    // Formats with attributes: the wave format at byte 64 of 88 and 104 bytes, at 72 of 96. The
    // consistency checks below hold for them as for every other format.
    if (DataFormat->Flags & KSDATAFORMAT_ATTRIBUTES) {
        switch (size) {
            case d::kWaveAt + 24:
            case d::kWaveAt + d::kExtensibleBytes:
                at = d::kWaveAt;
                break;
            case d::kDsoundWaveAt + 24:
                at = d::kDsoundWaveAt;
                break;
            default:
                return STATUS_INVALID_PARAMETER;
        }
    } else
#endif
    switch (size) {
        // Without attributes 82 and 104 bytes put the record at 64, while 90 and 112 put it at 72.
        // The four sums differ, so the size decides without a look at the specifier.
        case d::kWaveAt + d::kPlainBytes:
        case d::kWaveAt + d::kExtensibleBytes:
            at = d::kWaveAt;
            break;
        case d::kDsoundWaveAt + d::kPlainBytes:
        case d::kDsoundWaveAt + d::kExtensibleBytes:
            at = d::kDsoundWaveAt;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    const auto* wave =
        reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(DataFormat) + at);
    // Only the bytes behind the offset count. An 88-byte format leaves 24, so an extensible
    // record, which needs 40, is refused there.
    if (!IsConsistentWaveFormat(wave, size - at))
        return STATUS_INVALID_PARAMETER;
    // For direction 1 the engine must accept every format, PCM included. For other directions PCM
    // is held only to the limits below, and the engine is asked about non-PCM formats alone.
    if (m_ulDirection == 1) {
        if (!EngineSupports(wave, size - at))
            return STATUS_INVALID_PARAMETER;
    } else if (d::IsPcm(wave)) {
        const ULONG bits = wave->wBitsPerSample;
        if (wave->nSamplesPerSec < 100 || wave->nSamplesPerSec > 192000 ||
            (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return STATUS_INVALID_PARAMETER;
    } else if (!EngineSupports(wave, size - at)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Wave)
        *Wave = wave;
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                                     PKSDATARANGE MatchingDataRange,
                                                     ULONG OutputBufferLength,
                                                     PVOID ResultantFormat,
                                                     PULONG ResultantFormatLength) {
    // This proves only a KSDATARANGE. The audio fields behind it are not covered, so the Intersect
    // methods test for KSDATARANGE_AUDIO themselves before they read channels, bits or rates.
    if (!DataRange || !MatchingDataRange || !ResultantFormatLength ||
        DataRange->FormatSize < sizeof(KSDATARANGE))
        return STATUS_INVALID_PARAMETER;
    if (!IsEqualGUID(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
        !EngineHasSubFormat(DataRange->SubFormat))
        return STATUS_NO_MATCH;
    auto* client = reinterpret_cast<PKSDATARANGE_AUDIO>(DataRange);
    auto* mine = reinterpret_cast<PKSDATARANGE_AUDIO>(MatchingDataRange);
    // Must come before the specifier tests: IntersectSpdif can answer a DirectSound range, which
    // the next test turns away for the other pins.
    if (PinId == kWavePinSpdif && m_ulSpdifRangeCount)
        return IntersectSpdif(client, mine, OutputBufferLength, ResultantFormat,
                              ResultantFormatLength);
    if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND))
        return STATUS_NOT_SUPPORTED;
    if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX))
        return IntersectPcm(client, mine, OutputBufferLength, ResultantFormat,
                            ResultantFormatLength);
    // A wildcard range sets no audio limits that are used here, so the client range is not passed
    // on and the answer comes from the pin's own range.
    if (IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD))
        return IntersectWildcard(mine, OutputBufferLength, ResultantFormat, ResultantFormatLength);
    return STATUS_NO_MATCH;
}

NTSTATUS CKernelLibWaveCyclic::IntersectSpdif(PKSDATARANGE_AUDIO Client, PKSDATARANGE_AUDIO Mine,
                                              ULONG OutputBufferLength, PVOID Result,
                                              PULONG ResultLength) {
    namespace d = wave_formats_detail;
    const KSDATARANGE& range = Client->DataRange;
    // PCM is left out on this route; the client's subformat is copied into the answer unchanged.
    if (IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
        return STATUS_NO_MATCH;
    const bool dsound = IsEqualGUID(range.Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    if (!dsound && !IsEqualGUID(range.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
        !IsEqualGUID(range.Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD))
        return STATUS_NO_MATCH;
    const ULONG size = dsound ? kDsoundResultSize : kDataRangeResultSize;
    // A zero length is a size query: the needed size goes to ResultLength with
    // STATUS_BUFFER_OVERFLOW, before Result is tested, so the query may pass a null buffer. A
    // length that is short but not zero gets STATUS_BUFFER_TOO_SMALL and no size.
    if (OutputBufferLength == 0) {
        *ResultLength = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < size)
        return STATUS_BUFFER_TOO_SMALL;
    if (!Result || range.FormatSize < sizeof(KSDATARANGE_AUDIO) ||
        Mine->DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_INVALID_PARAMETER;
    // Each side's maximum is a ceiling, so the smaller one is the most both can do. It must be
    // exactly 2: a client limit of 8 against a pin limit of 2 passes, a client limit of 1 does
    // not.
    const ULONG channels = d::Smaller(Client->MaximumChannels, Mine->MaximumChannels);
    if (channels != 2)
        return STATUS_NO_MATCH;
    // Built whole in a zeroed buffer: nothing stale reaches the caller.
    UCHAR built[kDsoundResultSize] = {};
    auto* format = reinterpret_cast<KSDATAFORMAT*>(built);
    // In the DirectSound layout the record moves up 8 bytes, and the flags in the gap stay zero
    // from the initialiser.
    auto* wave =
        reinterpret_cast<WAVEFORMATEXTENSIBLE*>(built + (dsound ? d::kDsoundWaveAt : d::kWaveAt));
    const ULONG rate = d::Smaller(Client->MaximumSampleFrequency, Mine->MaximumSampleFrequency);
    const ULONG bits = d::Smaller(Client->MaximumBitsPerSample, Mine->MaximumBitsPerSample);
    wave->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave->Format.nChannels = USHORT(channels);
    wave->Format.nSamplesPerSec = rate;
    wave->Format.wBitsPerSample = USHORT(bits);
    wave->Format.nBlockAlign = USHORT(bits * 2 / 8);
    wave->Format.nAvgBytesPerSec = wave->Format.nBlockAlign * rate;
    wave->Format.cbSize = d::kExtensibleExtra;
    // A 16-bit container is fully valid; a 32-bit one is declared with 24 valid bits.
    wave->Samples.wValidBitsPerSample = USHORT(bits < 24 ? bits : 24);
    wave->dwChannelMask = 3;
    wave->SubFormat = range.SubFormat;
    format->FormatSize = size;
    format->SampleSize = wave->Format.nBlockAlign;
    format->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format->SubFormat = range.SubFormat;
    format->Specifier =
        dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    RtlCopyMemory(Result, built, size);
    *ResultLength = size;
    return STATUS_SUCCESS;
}

// Builds a candidate format from the smaller limits of both ranges. A render filter returns that
// candidate; a capture filter uses its channel count as a ceiling and returns one of the engine's
// formats instead.
NTSTATUS CKernelLibWaveCyclic::IntersectPcm(PKSDATARANGE_AUDIO Client, PKSDATARANGE_AUDIO Mine,
                                            ULONG OutputBufferLength, PVOID Result,
                                            PULONG ResultLength) {
    namespace d = wave_formats_detail;
    if (OutputBufferLength == 0) {
        *ResultLength = kDataRangeResultSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < kDataRangeResultSize)
        return STATUS_BUFFER_TOO_SMALL;
    if (Client->DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO) ||
        Mine->DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_INVALID_PARAMETER;
    // Two intervals overlap unless one ends before the other begins. A client at 8000 to 22050 Hz
    // against a pin starting at 44100 fails here, as does a pair with disjoint bit depths.
    if (Mine->MaximumSampleFrequency < Client->MinimumSampleFrequency ||
        Client->MaximumSampleFrequency < Mine->MinimumSampleFrequency ||
        Mine->MaximumBitsPerSample < Client->MinimumBitsPerSample ||
        Client->MaximumBitsPerSample < Mine->MinimumBitsPerSample)
        return STATUS_NO_MATCH;
    if (!Result)
        return STATUS_INVALID_PARAMETER;
    if (m_ulDirection == 1 && m_ulCaptureStreamPresent)
        return STATUS_NO_MATCH;
    UCHAR built[kDataRangeResultSize] = {};
    auto* format = reinterpret_cast<KSDATAFORMAT*>(built);
    auto* wave = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(built + d::kWaveAt);
    // Brings the pin's GUIDs and flags into the answer. FormatSize and SampleSize come along too
    // and are replaced at the end.
    RtlCopyMemory(format, &Mine->DataRange, sizeof(KSDATAFORMAT));
    ULONG channels = d::Smaller(Client->MaximumChannels, Mine->MaximumChannels);
    // Direction 0 never answers with mono: a client limit of 1 becomes 2. For direction 1 the
    // count stays, so a limit of 0 ends in STATUS_NO_MATCH below.
    if (m_ulDirection == 0 && channels < 2)
        channels = 2;
    if (channels > kWaveMaxChannels)
        channels = kWaveMaxChannels;
    if (channels == 0)
        return STATUS_NO_MATCH;
    const ULONG rate = d::Smaller(Client->MaximumSampleFrequency, Mine->MaximumSampleFrequency);
    const ULONG bits = Client->MaximumBitsPerSample > 16 ? 32 : 16;
    wave->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave->Format.nChannels = USHORT(channels);
    wave->Format.nSamplesPerSec = rate;
    wave->Format.wBitsPerSample = USHORT(bits);
    // Six channels of 32 bits make blocks of 24 bytes, which at 48000 Hz is 1152000 bytes a
    // second.
    wave->Format.nBlockAlign = USHORT(bits * channels / 8);
    wave->Format.nAvgBytesPerSec = rate * wave->Format.nBlockAlign;
    wave->Format.cbSize = d::kExtensibleExtra;
    wave->Samples.wValidBitsPerSample = 16;
    wave->dwChannelMask = d::ChannelMaskOf(channels);
    wave->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    if (m_ulDirection == 1) {
        // A capture filter opens only its engine's formats: the answer is the engine's own
        // record of the format nearest the one above that the client's range holds (the most
        // channels up to that count, then the highest rate), never one the pin would refuse.
        WAVEFORMATEXTENSIBLE found = {};
        bool matched = false;
        // Without an engine the count is 0, nothing matches, and the answer is STATUS_NO_MATCH.
        const ULONG count = m_pStreamEngine ? m_pStreamEngine->GetFormatCount() : 0;
        for (ULONG i = 0; i < count; ++i) {
            WAVEFORMATEXTENSIBLE f = {};
            if (!NT_SUCCESS(m_pStreamEngine->GetFormat(i, &f)) || !d::IsPcm(&f.Format))
                continue;
            const ULONG valid = d::ValidBitsOf(f);
            // Here the client's minimum limits apply to each engine format, not just to the
            // overlap of the ranges, and bit depth is compared by valid bits: 24 in 32 fits a
            // client limit of 24.
            if (f.Format.nChannels == 0 || f.Format.nChannels > channels ||
                f.Format.nSamplesPerSec < Client->MinimumSampleFrequency ||
                f.Format.nSamplesPerSec > Client->MaximumSampleFrequency ||
                valid < Client->MinimumBitsPerSample || valid > Client->MaximumBitsPerSample)
                continue;
            // Channels outrank the rate: among mono at 96000, stereo at 44100 and stereo at 48000,
            // with a ceiling of 2, stereo at 48000 wins. The comparisons are strict, so of two
            // equal formats the earlier one stays.
            const bool better =
                !matched || f.Format.nChannels > found.Format.nChannels ||
                (f.Format.nChannels == found.Format.nChannels &&
                 f.Format.nSamplesPerSec > found.Format.nSamplesPerSec);
            if (better) {
                found = f;
                matched = true;
            }
        }
        if (!matched)
            return STATUS_NO_MATCH;
        WAVEFORMATEXTENSIBLE& out = *wave;
        // Replaces the whole candidate, its rate and block size included, so the engine's fields
        // are not mixed with computed ones.
        out = found;
        if (found.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
            // A plain record of the engine, told in the extensible form.
            out.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            out.Format.cbSize = d::kExtensibleExtra;
            out.Samples.wValidBitsPerSample = found.Format.wBitsPerSample;
            out.dwChannelMask = d::ChannelMaskOf(found.Format.nChannels);
            out.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        }
    }
    format->FormatSize = kDataRangeResultSize;
    // Set after the capture branch, because the engine's record may have brought another block
    // size.
    format->SampleSize = wave->Format.nBlockAlign;
    RtlCopyMemory(Result, built, kDataRangeResultSize);
    *ResultLength = kDataRangeResultSize;
    return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::IntersectWildcard(PKSDATARANGE_AUDIO Mine, ULONG OutputBufferLength,
                                                 PVOID Result, PULONG ResultLength) {
    namespace d = wave_formats_detail;
    if (OutputBufferLength == 0) {
        *ResultLength = kDataRangeResultSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < kDataRangeResultSize)
        return STATUS_BUFFER_TOO_SMALL;
    if (!Result || Mine->DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_INVALID_PARAMETER;
    UCHAR built[kDataRangeResultSize] = {};
    auto* format = reinterpret_cast<KSDATAFORMAT*>(built);
    RtlCopyMemory(format, &Mine->DataRange, sizeof(KSDATAFORMAT));
    // My widest format, replaced by the engine's own record of it.
    WAVEFORMATEXTENSIBLE found = {};
    bool matched = false;
    const ULONG count = m_pStreamEngine ? m_pStreamEngine->GetFormatCount() : 0;
    for (ULONG i = 0; i < count && !matched; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (!NT_SUCCESS(m_pStreamEngine->GetFormat(i, &f)))
            continue;
        // Every limit must be met exactly and the subformat must be PCM; unlike IntersectPcm, a
        // smaller format is not accepted in its place. The loop stops at the first match.
        matched = f.Format.nChannels == Mine->MaximumChannels &&
                  f.Format.nSamplesPerSec == Mine->MaximumSampleFrequency &&
                  d::ValidBitsOf(f) == Mine->MaximumBitsPerSample &&
                  IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        if (matched)
            found = f;
    }
    if (!matched)
        return STATUS_NO_MATCH;
    RtlCopyMemory(built + d::kWaveAt, &found, sizeof found);
    format->FormatSize = kDataRangeResultSize;
    format->SampleSize = 0;
    RtlCopyMemory(Result, built, kDataRangeResultSize);
    *ResultLength = kDataRangeResultSize;
    return STATUS_SUCCESS;
}
