/*
 * Turns a pair of wave formats into a chain of stages and moves samples along it. CreateStages has
 * to succeed first, since SetFormatCommon refuses without a format stage. SetFormatCommon then
 * checks and stores the formats, resets the stages and lets ChooseChain fill m_pChain. After that
 * RunRateStages passes each channel's samples from one stage's buffer to the next. The typed stage
 * members own the stages, while m_pChain only points at those in use.
 */
#include "driver/fx/format/DspSrcChain.h"

#include <cstring>

namespace {

template <class T>
bool Create(T*& stage) {
    // The pointer is stored before Init runs, so a stage whose Init fails is still found and freed
    // by DeleteStages.
    stage = new T;
    return stage && stage->Init();
}

bool IsSupportedBitDepth(const WAVEFORMATEXTENSIBLE& format) {
    const WORD bits = format.Format.wBitsPerSample;
    // Float samples are 4 bytes wherever they are read or written.
    if (DspIsFloat(format))
        return bits == 32;
    return bits == 32 || bits == 24 || bits == 16;
}

bool IsSupportedTag(const WAVEFORMATEXTENSIBLE& format) {
    const WORD tag = DspEffectiveTag(format);
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
}

bool IsSupportedChannelCount(WORD channels) {
    return channels >= 1 && channels <= MAX_SOFTWARE_DSP_PROCESS_CHANNELS;
}

// Interleaved frames are stepped by nBlockAlign but converted as packed samples; the two must
// agree or the chain would read or write past the caller's frames.
bool IsPackedBlock(const WAVEFORMATEXTENSIBLE& format) {
    // Stereo at 24 bits must give 2 * (24 / 8) = 6 bytes a frame; a block of 8 is refused.
    return format.Format.nBlockAlign ==
           format.Format.nChannels * (format.Format.wBitsPerSample / 8);
}

}  // namespace

CDspSrcChain::~CDspSrcChain() {
    DeleteStages();
}

void CDspSrcChain::DeleteStages() {
    delete m_pFormatStage;
    delete m_pRate441To48;
    delete m_pRateX4;
    delete m_pRateX2;
    // Nulled pointers make a second call harmless, as when the destructor runs after a failed
    // CreateStages.
    m_pFormatStage = nullptr;
    m_pRate441To48 = nullptr;
    m_pRateX4 = nullptr;
    m_pRateX2 = nullptr;
    for (CDspStage*& stage : m_pChain)
        stage = nullptr;
}

// The stage pointers must be null on entry, because each is overwritten without a delete.
bool CDspSrcChain::CreateStages(bool formatStageFirst) {
    auto format = [this] {
        m_pFormatStage = new CDspFormatStage;
        return m_pFormatStage && m_pFormatStage->CreateChannelConversion() &&
               m_pFormatStage->Init();
    };
    bool ok = true;
    if (formatStageFirst)
        ok = format();
    ok = ok && Create(m_pRateX2) && Create(m_pRateX4) && Create(m_pRate441To48);
    if (ok && !formatStageFirst)
        ok = format();
    if (!ok)
        DeleteStages();
    return ok;
}

bool CDspSrcChain::Reset() {
    if (m_pRateX2)
        m_pRateX2->Reset();
    if (m_pRateX4)
        m_pRateX4->Reset();
    if (m_pRate441To48)
        m_pRate441To48->Reset();
    if (m_pFormatStage)
        m_pFormatStage->Reset();
    return true;
}

int CDspSrcChain::ChainLength() const {
    int n = 0;
    while (n < kMaxStages && m_pChain[n])
        ++n;
    return n;
}

CDspStage* CDspSrcChain::LastStage() const {
    const int n = ChainLength();
    return n ? m_pChain[n - 1] : nullptr;
}

bool CDspSrcChain::CheckFormats(const WAVEFORMATEXTENSIBLE& in,
                                const WAVEFORMATEXTENSIBLE& out) const {
    const char* name = m_pszName;
    if (!IsSupportedTag(in)) {
        DbgPrint("%s Tag not PCM\n", name);
        return false;
    }
    if (!IsSupportedChannelCount(in.Format.nChannels)) {
        DbgPrint("%s InFormat.Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n", name);
        return false;
    }
    if (!DspIsSupportedRate(in.Format.nSamplesPerSec)) {
        DbgPrint("%s InFormat.Format.nSamplesPerSec not in List\n", name);
        return false;
    }
    if (!IsSupportedBitDepth(in)) {
        DbgPrint("%s InFormat.Format.wBitsPerSample not in List\n", name);
        return false;
    }
    if (!IsSupportedTag(out)) {
        DbgPrint("%s Output Tag not PCM\n", name);
        return false;
    }
    // Interleaved data also needs equal channel counts; a mismatch is logged with the same message
    // as a bad count.
    if (!IsSupportedChannelCount(out.Format.nChannels) ||
        (m_bInterleaved && out.Format.nChannels != in.Format.nChannels)) {
        DbgPrint("%s Output OutFormat.Format.nChannels > MAX_SOFTWARE_DSP_PROCESS_CHANNELS\n",
                 name);
        return false;
    }
    if (!DspIsSupportedRate(out.Format.nSamplesPerSec)) {
        DbgPrint("%s OutFormat.Format.nSamplesPerSec not in List\n", name);
        return false;
    }
    if (!IsSupportedBitDepth(out)) {
        if (!m_bInterleaved)
            DbgPrint("%s OutFormat.Format.wBitsPerSample not in List\n", name);
        return false;
    }
    if (m_bInterleaved && !IsPackedBlock(in)) {
        DbgPrint("%s InFormat.Format.nBlockAlign not nChannels x wBitsPerSample / 8\n", name);
        return false;
    }
    if (m_bInterleaved && !IsPackedBlock(out)) {
        DbgPrint("%s OutFormat.Format.nBlockAlign not nChannels x wBitsPerSample / 8\n", name);
        return false;
    }
    return true;
}

CDspSrcChain::SetFormatResult CDspSrcChain::SetFormatCommon(const WAVEFORMATEXTENSIBLE* inFormat,
                                                            const WAVEFORMATEXTENSIBLE* outFormat) {
    // A refusal here leaves the stored formats and the current chain as they were.
    if (!inFormat || !outFormat || !CheckFormats(*inFormat, *outFormat))
        return SetFormatResult::Refused;
    // Both records are copied whole, also for a plain WAVEFORMATEX.
    std::memcpy(&m_InFormat, inFormat, sizeof(m_InFormat));
    std::memcpy(&m_OutFormat, outFormat, sizeof(m_OutFormat));
    if (!m_pFormatStage || !m_pFormatStage->SetFormat(&m_InFormat, &m_OutFormat)) {
        DbgPrint("%s %s->SetFormat False\n", m_pszName, m_pszFormatStageName);
        return SetFormatResult::Refused;
    }
    Reset();
    // ChooseChain writes just the slots it uses, so old entries must go first; for Identity the
    // chain stays empty.
    for (CDspStage*& stage : m_pChain)
        stage = nullptr;
    // The whole records are compared, so formats that differ in nothing but the channel mask still
    // get a chain.
    if (!m_bInterleaved && std::memcmp(&m_InFormat, &m_OutFormat, sizeof(m_InFormat)) == 0)
        return SetFormatResult::Identity;
    ChooseChain(m_InFormat.Format.nSamplesPerSec, m_OutFormat.Format.nSamplesPerSec);
    return SetFormatResult::Chain;
}

// Rates are a family (44100 or 48000) times 1, 2 or 4. A change of family takes the 44.1/48
// stage; a change of multiple the x2 or x4 stage, which always runs at the lower of the two
// families' multiples: before the 44.1/48 stage when the multiple falls, after it when it rises.
void CDspSrcChain::ChooseChain(ULONG inRate, ULONG outRate) {
    // From 96000 to 44100 the multiples are 2 and 1: the x2 stage first lowers 96000 to 48000,
    // then the 44.1/48 stage gives 44100. From 44100 to 192000 the 44.1/48 stage comes first, up
    // to 48000, and the x4 stage follows.
    const bool inFamily48 = inRate % 48000 == 0;
    const bool outFamily48 = outRate % 48000 == 0;
    const ULONG inMultiple = inRate / (inFamily48 ? 48000 : 44100);
    const ULONG outMultiple = outRate / (outFamily48 ? 48000 : 44100);

    CDspStage* multiple = nullptr;
    const ULONG ratio =
        inMultiple > outMultiple ? inMultiple / outMultiple : outMultiple / inMultiple;
    if (ratio == 2)
        multiple = m_pRateX2;
    if (ratio == 4)
        multiple = m_pRateX4;
    CDspStage* family = inFamily48 != outFamily48 ? m_pRate441To48 : nullptr;

    int k = 0;
    m_pChain[k++] = m_pFormatStage;
    // The direction has to be set before Reset, which builds the FIR filter for it; the Reset in
    // SetFormatCommon still ran with the old direction.
    auto place = [&](CDspStage* stage, bool up) {
        stage->SetDirection(up);
        stage->Reset();
        m_pChain[k++] = stage;
    };
    if (multiple && inMultiple > outMultiple)
        place(multiple, false);
    if (family)
        place(family, outFamily48);
    if (multiple && outMultiple > inMultiple)
        place(multiple, true);
}

// The owner must have filled the format stage's buffer, slot 0, beforehand. Each stage gets one
// turn and may take less than it is offered, when its buffer is full or too few inputs are left
// for another output. Consume drops just what was taken, so the rest waits in the previous stage
// for the next run.
void CDspSrcChain::RunRateStages(int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        for (int k = 1; k < kMaxStages && m_pChain[k]; ++k) {
            CDspStage* previous = m_pChain[k - 1];
            int count = previous->Fill(ch);
            m_pChain[k]->ProcessChannel(ch, previous->Buffer(ch), &count);
            previous->Consume(ch, count);
        }
    }
}
