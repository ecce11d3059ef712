/*
 * Takes one block from the upstream node per signal, spreads it over eight channel buffers and
 * signals the sink, which fetches the result through Read6 or Read8. Process takes changed
 * settings first, then pulls the block, then applies one decoding rule. The buffers share one
 * allocation and are mostly worked on in place, so the order of reads and writes within a step
 * matters. A flag per channel tells which blocks are already silent and must be dropped when a
 * channel is written. For multichannel input at 7.1 each buffer also carries about 5 ms of earlier
 * samples, which Read8 moves along.
 */
#include "driver/fx/engines/decoders/UpmixDecoderNode.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/decoders/NeoDecoder.h"
#include "driver/fx/engines/decoders/Pl2xDecoder.h"
#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/support/StageMarks.h"

namespace {

using engine_constants::kDenormalGuard;

// Consumer bits of the two nodes in the parameter block's dirty masks.
constexpr ULONG kStereoNodeBit = 2;
constexpr ULONG kMultichannelNodeBit = 4;

bool SameIid(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}

void Scale(float* x, ULONG n, float g) {
    for (ULONG i = 0; i < n; ++i) {
        x[i] *= g;
    }
}

// One pair under the pair-valid protocol: added when the caller's buffers already hold data,
// copied otherwise; the flag is set.
void DeliverPair(const float* srcLeft, const float* srcRight, float* left, float* right,
                 LONG* valid, ULONG n) {
    // A null flag pointer counts as an empty buffer: the pair is copied instead of added, and no
    // flag is written back.
    const bool add = valid && *valid != 0;
    if (left) {
        if (add) {
            AddFloats(left, srcLeft, n);
        } else {
            std::memcpy(left, srcLeft, n * sizeof(float));
        }
    }
    if (right) {
        if (add) {
            AddFloats(right, srcRight, n);
        } else {
            std::memcpy(right, srcRight, n * sizeof(float));
        }
    }
    // The flag goes up even if one or both destinations are null, and also when the delivered
    // block is silent.
    if (valid) {
        *valid = 1;
    }
}

}  // namespace

// --- Matrix decoders ---------------------------------------------------------------------------
// A decoder that cannot be made or set up leaves the node without it: each block falls through
// to the next rule, and the next change of the group tries again.

void CUpmixDecoderNode::DestroyProLogic() {
    // Clearing the pointer matters as much as the delete: ConfigureProLogic makes a new decoder
    // only when it is null, and ProcessStereo and ProcessMultichannel test it before running one.
    delete m_pPl2x;  // its destructor releases the band splitters and delay lines
    m_pPl2x = nullptr;
}

void CUpmixDecoderNode::DestroyNeo() {
    delete m_pNeo;
    m_pNeo = nullptr;
}

// Brings the decoder in line with the words TakeSettings has just fetched: 0 enable, 1 mode, 2
// dimension, 3 centre width, 4 panorama. An existing decoder is kept and only given new values, so
// a change of mode does not rebuild it.
void CUpmixDecoderNode::ConfigureProLogic() {
    const ULONG enable = m_aPl2xWords[0];
    const ULONG mode = m_aPl2xWords[1];
    // Switching off deletes the decoder, so switching on again starts from a newly built one
    // without the old signal history.
    if (enable == 0) {
        DestroyProLogic();
        return;
    }
    const bool multichannel = m_nInputKind == kUpmixMultichannelInput;
    if (!m_pPl2x) {
        // The multichannel-input node decodes only for 7.1.
        if (multichannel && m_nSpeakerCode != ULONG(kSpeaker71)) {
            return;
        }
        CPl2xDecoder* decoder = new CPl2xDecoder(m_pParams, m_nChannelCount);
        if (!decoder) {
            return;
        }
        // The layout follows the node's input and width: multichannel input takes the
        // side-surround form, stereo input the five-channel form for 6 channels and the
        // seven-channel form for 8.
        const ULONG config = multichannel           ? CPl2xDecoder::kConfigSideSurrounds
                             : m_nChannelCount == 6 ? CPl2xDecoder::kConfigFive
                                                    : CPl2xDecoder::kConfigSeven;
        if (!decoder->Setup(config, m_nInputKind, m_nRate)) {
            delete decoder;
            return;
        }
        // The member is set only after Setup has succeeded, so a non-null m_pPl2x means a decoder
        // that is ready to run.
        m_pPl2x = decoder;
    }
    m_pPl2x->SetEnable(enable);
    m_pPl2x->SetMode(mode);
    // Configuration records: polarity swap, surround-filter kind, Rs inversion, automatic
    // balance.
    static const ULONG kMusicStereo[4] = {0, 1, 1, 0};
    static const ULONG kSurroundPair[4] = {1, 0, 0, 0};
    static const ULONG kMovieStereo[4] = {0, 0, 0, 1};
    static const ULONG kTwoSpeakers[4] = {1, 0, 1, 0};
    const ULONG* record = nullptr;
    // Mode 2 on stereo input is the one case that uses the caller's centre width, dimension and
    // panorama. The other cases get fixed values, so those words have no effect there.
    if (mode == 2 && !multichannel) {
        m_pPl2x->SetCenterWidth(m_aPl2xWords[3]);
        m_pPl2x->SetDimension(m_aPl2xWords[2]);
        m_pPl2x->SetPanorama(m_aPl2xWords[4]);
        record = kMusicStereo;
    } else {
        // Mode 2 reaches this branch only with multichannel input, and then gets width 3; the
        // remaining modes get 0.
        m_pPl2x->SetCenterWidth(mode == 2 ? 3 : 0);
        m_pPl2x->SetDimension(3);
        m_pPl2x->SetPanorama(0);
        if (mode == 2 || mode == 3) {
            record = multichannel ? kSurroundPair : kMovieStereo;
        } else if (m_nSpeakerCode == ULONG(kSpeakerTwoSpeakers)) {
            record = kTwoSpeakers;
        } else if (m_nSpeakerCode == ULONG(kSpeakerHeadphones)) {
            record = kSurroundPair;
        }
    }
    // Without a matching record no call is made and the decoder keeps the flags it has, for
    // instance in mode 0 with a speaker code that is neither two speakers nor headphones.
    if (record) {
        m_pPl2x->SetConfigFlags(record);
    }
}

// Works like ConfigureProLogic but stores the decoder as soon as it is made. A non-null m_pNeo
// therefore does not yet mean it can run, and RunNeo asks IsSetUp for each block.
void CUpmixDecoderNode::ConfigureNeo() {
    if (m_Neo.lEnable == 0) {
        DestroyNeo();
        return;
    }
    if (!m_pNeo) {
        // The type is fixed by the channel count when the decoder is made. Init accepts only 6 or
        // 8 channels, so type 0 is a guard.
        const LONG type = m_nChannelCount == 8   ? CNeoDecoder::kTypeEight
                          : m_nChannelCount == 6 ? CNeoDecoder::kTypeSix
                                                 : 0;
        if (type == 0) {
            return;
        }
        m_pNeo = new CNeoDecoder(m_pFilter, type, m_nRate);
        if (!m_pNeo) {
            return;
        }
    }
    // A mode outside 1..3 is refused: a decoder never set up stays out of the block.
    m_pNeo->SetCenterGain(m_Neo.fLevel);
    m_pNeo->SetMode(m_Neo.lMode);
    // A negative index selects the maximum dimension; other values are passed on unchanged.
    m_pNeo->SetDimension(m_Neo.lIndex < 0 ? CNeoDecoder::kDimensionMax : ULONG(m_Neo.lIndex));
}

// Returns true only if the decoder reports that it ran. ProcessStereo relies on this to fall
// through to the next rule, while ProcessMultichannel ignores it.
bool CUpmixDecoderNode::RunProLogic() {
    if (m_nInputKind == kUpmixStereoInput) {
        // Input and output are the same buffers, so the front pair is decoded in place. With 6
        // channels the entries for 6 and 7 stay null.
        float* set[kChannels] = {};
        for (ULONG i = 0; i < m_nChannelCount; ++i) {
            set[i] = m_apBlock[i];
        }
        return m_pPl2x->Process(set, set, m_nFrames, 0) != 0;
    }
    // The decoded pairs go to the delayed region, which leaves the node as the fronts do.
    const float* in[4] = {m_apBlock[2], m_apBlock[3], m_apBlock[6], m_apBlock[7]};
    return m_pPl2x->Process(in, m_apDelayed, m_nFrames, 1) != 0;
}

bool CUpmixDecoderNode::RunNeo() {
    // A decoder without an accepted mode returns false here, which lets ProcessStereo go on to the
    // environment spread or the plain front pair.
    if (!m_pNeo->IsSetUp()) {
        return false;
    }
    float* set[kChannels] = {};
    for (ULONG i = 0; i < m_nChannelCount; ++i) {
        set[i] = m_apBlock[i];
    }
    return m_pNeo->Process(set, set, m_nFrames) != 0;
}

// --- Object ------------------------------------------------------------------------------------

CUpmixDecoderNode::CUpmixDecoderNode() = default;

CUpmixDecoderNode::~CUpmixDecoderNode() {
    DestroyProLogic();
    DestroyNeo();
    // Only the sink is released. The upstream pointer carries no reference, because Init gave back
    // the one it got from QueryInterface.
    if (m_pSink) {
        m_pSink->Release();
        m_pSink = nullptr;
    }
    AlignedFree(m_pChannelMemory);
    m_pChannelMemory = nullptr;
}

HRESULT CUpmixDecoderNode::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // IUnknown is answered through the same base class each time, so callers can compare IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (SameIid(riid, IID_IUnknown)) {
        *ppv = static_cast<CFilterUnknown*>(this);
    } else if (SameIid(riid, IID_IDspGraph)) {
        *ppv = static_cast<IDspGraph*>(this);
    } else if (SameIid(riid, IID_IDspNode)) {
        *ppv = static_cast<IDspNode*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

void CUpmixDecoderNode::EnvironmentGains(LONG frontLevel, LONG centreLevel, float* front,
                                         float* centre, float* surround) {
    // Levels are limited first so that a and c stay within 0..1 and no square root gets a negative
    // argument.
    const LONG A = frontLevel < 0                      ? 0
                   : frontLevel > kEnvironmentFrontMax ? kEnvironmentFrontMax
                                                       : frontLevel;
    const LONG B = centreLevel < 0                       ? 0
                   : centreLevel > kEnvironmentCentreMax ? kEnvironmentCentreMax
                                                         : centreLevel;
    // Front level 7 and centre level 0 give a = 0.5 and c = 1, hence front 0.5, centre 0.707 and
    // surround 0.501. Levels 14 and 7 give 1, 0 and 0, which leaves the fronts as they are.
    const double a = double(A) / 14.0;
    const double c = double(7 - B) / 7.0;
    *front = float(std::sqrt(a) * std::sqrt(1.0 - c / 2.0));
    *centre = float(std::sqrt(a) * std::sqrt(c));
    *surround = float(std::sqrt(1.0 - a) * 0.7079);
}

HRESULT CUpmixDecoderNode::Init(IEffectContext* filter, IUnknown* upstream, ULONG speakerCode,
                                ULONG rate, ULONG channelCount, ULONG inputKind) {
    if (!filter || !upstream) {
        return E_INVALIDARG;
    }
    if ((channelCount != 6 && channelCount != 8) || rate < 8000 || rate > 192000) {
        return E_INVALIDARG;
    }
    m_pFilter = filter;
    m_pParams = filter->ParamBlock();
    m_nChannelCount = channelCount;
    m_nRate = rate;
    // Nonzero kinds are folded to the multichannel value, so later tests against the two constants
    // cover every case.
    m_nInputKind = inputKind ? kUpmixMultichannelInput : kUpmixStereoInput;
    m_nSpeakerCode = speakerCode & 0xFF;

    // The integer division makes the block grow in whole steps: 44100 and 88200 Hz give 128
    // frames, 96000 gives 256 and 192000 gives 512.
    m_nFrames = rate > 48000 ? (rate / 48000) * 128 : 128;

    m_nConsumerBit = m_nInputKind ? kMultichannelNodeBit : kStereoNodeBit;
    // The environment has to be read here even though the group is marked dirty below, because
    // TakeSettings refreshes it only for stereo input.
    m_pParams->GetEnvironment(m_aEnvironment, m_nConsumerBit);
    EnvironmentGains(m_aEnvironment[1], m_aEnvironment[2], &m_fFrontGain, &m_fCentreGain,
                     &m_fSurroundGain);

    void* graph = nullptr;
    HRESULT hr = upstream->QueryInterface(IID_IDspGraph, &graph);
    if (FAILED(hr) || !graph) {
        m_pUpstream = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    m_pUpstream = static_cast<IDspGraph*>(graph);
    // The upstream holds this node as its sink; this node keeps it without a reference.
    m_pUpstream->Release();
    m_pUpstream->Connect(static_cast<IDspNode*>(this));

    m_nDelayFrames = 0;
    if (m_nInputKind == kUpmixMultichannelInput && m_nSpeakerCode == ULONG(kSpeaker71)) {
        // Five milliseconds, rounded up to a multiple of four samples: 48000 Hz gives 240, and
        // 22050 Hz gives 110, rounded to 112. The rounding keeps each block start a multiple of 16
        // bytes from the start of the allocation.
        m_nDelayFrames = (rate * 5 / 1000 + 3) & ~3u;
    }

    const ULONG region = m_nDelayFrames + m_nFrames;
    const SIZE_T bytes = SIZE_T(region) * kChannels * sizeof(float);
    m_pChannelMemory = static_cast<float*>(AlignedAlloc(bytes));
    // The node is already connected at this point. Without the memory, Process only signals the
    // sink, and Read6 and Read8 return S_OK with the valid flags untouched.
    if (!m_pChannelMemory) {
        return E_OUTOFMEMORY;
    }
    std::memset(m_pChannelMemory, 0, bytes);
    for (ULONG i = 0; i < kChannels; ++i) {
        // Each channel holds the delay line followed by the block, for example 240 + 128 = 368
        // floats at 48000 Hz. With no delay both pointers are equal.
        m_apDelayed[i] = m_pChannelMemory + SIZE_T(i) * region;
        m_apBlock[i] = m_apDelayed[i] + m_nDelayFrames;
        m_abZeroTail[i] = true;
    }

    // The first block reads every group again.
    CEffectParamBlock::SetMask(m_pParams->m_nEnvironmentDirty, kAllDirty);
    CEffectParamBlock::SetMask(m_pParams->m_nProLogicDirty, kAllDirty);
    CEffectParamBlock::SetMask(m_pParams->m_nNeoDirty, kAllDirty);
    return S_OK;
}

// --- IDspGraph ---------------------------------------------------------------------------------

HRESULT CUpmixDecoderNode::Connect(IDspNode* sink) {
    // The new sink is referenced before the old one is released, so connecting the same sink again
    // cannot drop its last reference in between.
    if (sink) {
        sink->AddRef();
    }
    if (m_pSink) {
        m_pSink->Release();
    }
    m_pSink = sink;
    return S_OK;
}

HRESULT CUpmixDecoderNode::Read6(float* left, float* right, LONG* frontValid, float* centre,
                                 float* lfe, LONG* centreValid, float* surroundLeft,
                                 float* surroundRight, LONG* surroundValid, ULONG frames,
                                 ULONG pass) {
    if (!m_pChannelMemory) {
        return S_OK;
    }
    // Never more than the node's block: the caller's buffers are sized for its request.
    const ULONG n = frames < m_nFrames ? frames : m_nFrames;
    DeliverPair(m_apBlock[0], m_apBlock[1], left, right, frontValid, n);
    DeliverPair(m_apBlock[2], m_apBlock[3], surroundLeft, surroundRight, surroundValid, n);
    DeliverPair(m_apBlock[4], m_apBlock[5], centre, lfe, centreValid, n);
    return S_OK;
}

HRESULT CUpmixDecoderNode::Read8(float* left, float* right, LONG* frontValid, float* centre,
                                 float* lfe, LONG* centreValid, float* surroundLeft,
                                 float* surroundRight, LONG* surroundValid, float* backLeft,
                                 float* backRight, LONG* backValid, ULONG frames, ULONG pass) {
    if (!m_pChannelMemory) {
        return S_OK;
    }
    const ULONG n = frames < m_nFrames ? frames : m_nFrames;
    // The 7.1 expansion under Pro Logic IIx leaves the node delayFrames late, so that the
    // fronts line up with the decoded backs.
    const bool delayed = m_nDelayFrames != 0 && m_pParams->IsProLogicActive();
    float* const* src = delayed ? m_apDelayed : m_apBlock;
    DeliverPair(src[0], src[1], left, right, frontValid, n);
    DeliverPair(src[2], src[3], surroundLeft, surroundRight, surroundValid, n);
    DeliverPair(src[4], src[5], centre, lfe, centreValid, n);
    DeliverPair(src[6], src[7], backLeft, backRight, backValid, n);
    // Moves the delay line on by one block: at 48000 Hz samples 128..367 go to 0..239, and the
    // next pull fills 240..367. The ranges overlap, hence memmove. The shift is a full block even
    // if fewer frames were asked for, so while the delay is in use each block has to be read
    // exactly once.
    if (delayed) {
        for (ULONG i = 0; i < kChannels; ++i) {
            std::memmove(m_apDelayed[i], m_apDelayed[i] + m_nFrames,
                         m_nDelayFrames * sizeof(float));
        }
    }
    return S_OK;
}

// --- IDspNode ----------------------------------------------------------------------------------

HRESULT CUpmixDecoderNode::Reset() {
    return m_pSink ? m_pSink->Reset() : S_OK;
}

HRESULT CUpmixDecoderNode::Stop() {
    return m_pSink ? m_pSink->Stop() : S_OK;
}

HRESULT CUpmixDecoderNode::Process() {
    CFxStageScope mark(EFxStage::UpmixDecoders);
    if (m_pUpstream && m_pChannelMemory) {
        // Settings come before the pull, so a decoder that has just been enabled or removed
        // already counts for this block.
        TakeSettings();
        if (m_nInputKind == kUpmixStereoInput) {
            PullStereo();
            // The front pair alone decides whether there is anything to decode. Without it the
            // channels keep what the pull left in them.
            if (m_aPairValid[0]) {
                ProcessStereo();
            }
        } else {
            PullMultichannel();
            if (m_aPairValid[0]) {
                ProcessMultichannel();
            }
        }
    }
    // The sink is signalled even when no block was pulled, so the chain behind this node keeps
    // running.
    if (m_pSink) {
        m_pSink->Process();
    }
    return S_OK;
}

void CUpmixDecoderNode::TakeSettings() {
    if (m_nInputKind == kUpmixStereoInput) {
        if (m_pParams->IsEnvironmentDirty(m_nConsumerBit)) {
            m_pParams->GetEnvironment(m_aEnvironment, m_nConsumerBit);
            EnvironmentGains(m_aEnvironment[1], m_aEnvironment[2], &m_fFrontGain, &m_fCentreGain,
                             &m_fSurroundGain);
        }
        if (m_pParams->IsProLogicDirty(m_nConsumerBit)) {
            m_pParams->GetProLogicParams(m_aPl2xWords, m_nConsumerBit);
            ConfigureProLogic();
        }
        if (m_pParams->IsNeoDirty(m_nConsumerBit)) {
            m_pParams->GetNeoParams(&m_Neo, m_nConsumerBit);
            ConfigureNeo();
        }
        return;
    }
    // The multichannel-input node keeps the environment switch it took at Init.
    if (m_nSpeakerCode == ULONG(kSpeaker71) && m_pParams->IsProLogicDirty(m_nConsumerBit)) {
        m_pParams->GetProLogicParams(m_aPl2xWords, m_nConsumerBit);
        ConfigureProLogic();
    }
}

void CUpmixDecoderNode::Guard(ULONG channels) {
    for (ULONG i = 0; i < channels; ++i) {
        m_apBlock[i][0] += kDenormalGuard;
    }
}

// The first sample is rewritten even on the short path, because Guard adds its constant there
// after each pull and the sum would otherwise grow through a long silence. Only the block is
// cleared; older samples in the delay line still play out.
void CUpmixDecoderNode::ClearChannel(ULONG i) {
    if (m_abZeroTail[i]) {
        m_apBlock[i][0] = 0.0f;
        return;
    }
    std::memset(m_apBlock[i], 0, m_nFrames * sizeof(float));
    m_abZeroTail[i] = true;
}

// Must be called for channels about to receive data. If a flag stays up, the next ClearChannel
// resets one sample and leaves old audio in the rest.
void CUpmixDecoderNode::ChannelsWritten(ULONG first, ULONG last) {
    for (ULONG i = first; i <= last && i < kChannels; ++i) {
        m_abZeroTail[i] = false;
    }
}

void CUpmixDecoderNode::PullStereo() {
    // A zero flag tells the upstream that the buffers hold nothing, so that it copies its data
    // instead of adding it to the previous block.
    m_aPairValid[0] = 0;
    m_pUpstream->ReadStereo(m_apBlock[0], m_apBlock[1], &m_aPairValid[0], m_nFrames, 0);
    if (m_aPairValid[0]) {
        ChannelsWritten(0, 1);
    } else {
        for (ULONG i = 0; i < m_nChannelCount; ++i) {
            ClearChannel(i);
        }
    }
    Guard(m_nChannelCount);
}

void CUpmixDecoderNode::PullMultichannel() {
    for (LONG& v : m_aPairValid) {
        v = 0;
    }
    m_pUpstream->Read8(m_apBlock[0], m_apBlock[1], &m_aPairValid[0], m_apBlock[4], m_apBlock[5],
                       &m_aPairValid[1], m_apBlock[2], m_apBlock[3], &m_aPairValid[2], m_apBlock[6],
                       m_apBlock[7], &m_aPairValid[3], m_nFrames, 0);
    // Pairs in the node's channel order: front 0/1, centre/LFE 4/5, surround 2/3, back 6/7.
    static const ULONG kPairChannel[4] = {0, 4, 2, 6};
    for (ULONG p = 0; p < 4; ++p) {
        const ULONG first = kPairChannel[p];
        if (m_aPairValid[p]) {
            ChannelsWritten(first, first + 1);
        } else {
            ClearChannel(first);
            ClearChannel(first + 1);
        }
    }
    if (m_nSpeakerCode == ULONG(kSpeaker71) && m_pParams->IsProLogicActive()) {
        // The decoder overwrites the surround pair; the others are trimmed by 3 dB.
        static const ULONG kTrimmed[3] = {0, 1, 3};
        for (ULONG p : kTrimmed) {
            if (m_aPairValid[p]) {
                // The trim works on the head of the delayed region, which is what Read8 delivers
                // for this block. Samples are thus scaled as they leave, not as they are pulled.
                Scale(m_apDelayed[kPairChannel[p]], m_nFrames, kRearTrim);
                Scale(m_apDelayed[kPairChannel[p] + 1], m_nFrames, kRearTrim);
            }
        }
    }
    Guard(m_nChannelCount);
}

bool CUpmixDecoderNode::UpmixCompensationWanted() const {
    return (m_pParams->IsUpmixRequired() || m_pParams->IsUpmixToStereo()) &&
           m_pParams->m_nUpmixOption != 0;
}

void CUpmixDecoderNode::EnvironmentSpread() {
    float* l = m_apBlock[0];
    float* r = m_apBlock[1];
    float* sl = m_apBlock[2];
    float* sr = m_apBlock[3];
    float* c = m_apBlock[4];
    for (ULONG i = 0; i < m_nFrames; ++i) {
        // Surrounds and centre are taken from the fronts before these are scaled in place; the
        // other order would apply the front gain to them as well.
        sl[i] = m_fSurroundGain * l[i];
        sr[i] = m_fSurroundGain * r[i];
        c[i] = m_fCentreGain * (l[i] + r[i]);
        l[i] *= m_fFrontGain;
        r[i] *= m_fFrontGain;
    }
    std::memcpy(m_apBlock[6], sl, m_nFrames * sizeof(float));
    std::memcpy(m_apBlock[7], sr, m_nFrames * sizeof(float));
}

void CUpmixDecoderNode::ProcessStereo() {
    // A decoder may write any channel, even when it then reports that it did not run.
    if (m_pPl2x && m_pParams->IsProLogicActive()) {
        ChannelsWritten(2, kChannels - 1);
        if (RunProLogic()) {
            // Outside 7.1 the back pair is silenced, whatever the decoder wrote there.
            if (m_nSpeakerCode != ULONG(kSpeaker71)) {
                std::memset(m_apBlock[6], 0, m_nFrames * sizeof(float));
                std::memset(m_apBlock[7], 0, m_nFrames * sizeof(float));
            }
            // The factor is the inverse of the later weight 0.424, so the surrounds come out of
            // the fold-down at their decoded level: 0.424 x 2.3584907 = 1.
            if (m_pParams->IsUpmixRequired() && m_pParams->m_nUpmixOption != 0) {
                Scale(m_apBlock[2], m_nFrames, kSurroundCompensation);
                Scale(m_apBlock[3], m_nFrames, kSurroundCompensation);
            }
            // Decoding in place has overwritten the first samples that PullStereo had guarded, so
            // the constant is added again.
            Guard(kChannels);
            return;
        }
    }
    if (m_pNeo && m_pParams->IsNeoActive() && m_Neo.lEnable != 0) {
        ChannelsWritten(2, kChannels - 1);
        if (RunNeo()) {
            Guard(kChannels);
            return;
        }
    }
    if (m_aEnvironment[0] != 0) {
        ChannelsWritten(2, kChannels - 1);
        EnvironmentSpread();
        return;
    }
    for (ULONG i = 2; i < m_nChannelCount; ++i) {
        ClearChannel(i);
        // ClearChannel has just wiped the guard constant from these channels, so it is set again.
        // The fronts still have theirs from PullStereo.
        m_apBlock[i][0] = kDenormalGuard;
    }
    const LONG code = LONG(m_nSpeakerCode);
    // Applies only where two speakers or headphones are fed without the virtualizer. The factor
    // undoes the fold-down weight 0.376 of the fronts.
    if ((m_pParams->m_nUpmixFlags & kUpmixOn) &&
        (code == kSpeakerTwoSpeakers || code == kSpeakerHeadphones) &&
        !m_pParams->IsVirtualizerOn() && m_pParams->m_nUpmixOption != 0) {
        Scale(m_apBlock[0], m_nFrames, kFrontCompensation);
        Scale(m_apBlock[1], m_nFrames, kFrontCompensation);
    }
}

void CUpmixDecoderNode::ProcessMultichannel() {
    // The decoder writes the delayed region, which overlaps every block.
    ChannelsWritten(0, kChannels - 1);
    if (m_pParams->IsProLogicActive()) {
        if (m_nSpeakerCode == ULONG(kSpeaker71)) {
            // Read8 takes the delayed region whenever Pro Logic is active at 7.1, with or without
            // a decoder. If there is none, the surrounds leave late but undecoded.
            if (m_pPl2x) {
                RunProLogic();
            }
        } else if (UpmixCompensationWanted()) {
            Scale(m_apBlock[2], m_nFrames, kSurroundCompensation);
            Scale(m_apBlock[3], m_nFrames, kSurroundCompensation);
        }
        return;
    }
    if (m_aEnvironment[0] != 0) {
        // The surrounds fold into the backs.
        for (ULONG i = 0; i < m_nFrames; ++i) {
            // The surrounds keep their reduced level and are also added to the backs: a surround
            // of 1.0 and a back of 0.2 become 0.7079 and 0.9079.
            m_apBlock[2][i] *= kSurroundWeight;
            m_apBlock[3][i] *= kSurroundWeight;
            m_apBlock[6][i] += m_apBlock[2][i];
            m_apBlock[7][i] += m_apBlock[3][i];
        }
        return;
    }
    if (UpmixCompensationWanted()) {
        Scale(m_apBlock[2], m_nFrames, kSurroundCompensation);
        Scale(m_apBlock[3], m_nFrames, kSurroundCompensation);
    }
}
