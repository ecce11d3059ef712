/*
 * Mixes sources of several sample rates into channel pairs at the node's own rate. A source
 * attaches to the first bus of its rate's group. In a block, Process lets those first buses mix,
 * ConvertPair carries the sound from group to group towards the node's rate, the buses finish, and
 * the enhancement engines may then work in place on the node's own group. The Read and Copy
 * methods give out the own group's buses, and ProcessBlock runs the downstream node on the last
 * pass. Init has to succeed first, because the block code uses the bus table largely without
 * checks.
 */
#include "driver/fx/engines/nodes/RateAdaptNode.h"

#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/support/StageMarks.h"

// Sets only the factories. EnsureEngine makes the engines on first need, so a node of a type that
// runs none never owns one.
CRateAdaptNode::CRateAdaptNode()
    : m_pfVoiceClarity(CreateVoiceClarity), m_pfAudioBrilliant(CreateAudioBrilliant) {}

// Also cleans up after an Init that stopped halfway: bus slots not reached are still null.
// m_apChannel and m_apSave own nothing; they point into the buses and into m_pSave.
CRateAdaptNode::~CRateAdaptNode() {
    if (m_pDownstream) {
        m_pDownstream->Release();
        m_pDownstream = nullptr;
    }
    for (auto& group : m_apStage) {
        for (CHalfBandStage*& stage : group) {
            delete stage;
            stage = nullptr;
        }
    }
    if (m_pVoiceClarity) {
        m_pVoiceClarity->Destroy();
    }
    if (m_pAudioBrilliant) {
        m_pAudioBrilliant->Destroy();
    }
    AlignedFree(m_pSave);
}

HRESULT CRateAdaptNode::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // IUnknown is reached through CFilterUnknown on each query, so callers get the same pointer
    // each time and can compare it for identity, as COM requires.
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(static_cast<CFilterUnknown*>(this));
    } else if (IsEqualGUID(riid, IID_IDspGraph)) {
        *ppv = static_cast<IDspGraph*>(this);
    } else if (IsEqualGUID(riid, IID_IDspMixer)) {
        *ppv = static_cast<IDspMixer*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CRateAdaptNode::Init(IEffectContext* filter, ULONG rate, ULONG channels, ULONG reserved,
                             ULONG type) {
    const LONG index = MixGroupForRate(rate);
    // An index below kGroup44100 covers unknown rates, which give a negative group, and 11025 and
    // 22050 Hz, which can be source rates but not a node's rate. A filter already bound refuses a
    // second Init.
    if (!filter || !filter->ParamBlock() || index < LONG(kGroup44100) ||
        !(channels == 2 || channels == 6 || channels == 8) || type > 6 || m_pFilter) {
        return E_INVALIDARG;
    }
    // The filter stays bound if a later step fails, so Init cannot be tried again on the same
    // node.
    m_pFilter = filter;
    m_pParams = filter->ParamBlock();
    m_nRate = rate;
    m_nOutputRate = filter->OutputRate();
    m_nRateIndex = ULONG(index);
    m_nChannels = channels;
    m_nType = type;

    // The node's own group, and the 48000 Hz group beside a 44100 Hz node's, always exist.
    LONG groups = (type == 1 || type == 6) ? 3 : m_pParams->m_nRateClass;
    // With a rate class of 4, a 192000 Hz node (index 5) still gets 6 groups. A 44100 Hz node of
    // type 1 or 6 gets just the three groups up to its own rate, so code for that rate has to
    // check the 48000 Hz group for null.
    if (groups < index + 1) {
        groups = index + 1;
    }
    if (groups > LONG(kMixGroups)) {
        groups = kMixGroups;
    }
    m_nGroupCount = ULONG(groups);

    const ULONG pairs = channels / 2;
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        const ULONG groupRate = MixGroupRate(g);
        // The 44.1/48 kHz conversion reads from the 48000 Hz group at a 44100 Hz node and from
        // the 44100 Hz group at every other rate; only that group keeps converter queues.
        const bool converts = rate == 44100 ? g == kGroup48000 : g == kGroup44100;
        // The side pairs are made before pair 0 because its Init takes their pointers. Pairs the
        // node lacks stay null: a stereo node passes three nulls.
        for (ULONG p = 1; p < pairs; ++p) {
            m_apStage[g][p] = new CHalfBandStage;
            if (!m_apStage[g][p]) {
                return E_OUTOFMEMORY;
            }
            const HRESULT hr =
                m_apStage[g][p]->Init(groupRate, nullptr, nullptr, nullptr, filter, type, converts);
            if (FAILED(hr)) {
                return hr;
            }
        }
        m_apStage[g][0] = new CHalfBandStage;
        if (!m_apStage[g][0]) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = m_apStage[g][0]->Init(groupRate, m_apStage[g][1], m_apStage[g][2],
                                                 m_apStage[g][3], filter, type, converts);
        if (FAILED(hr)) {
            return hr;
        }
    }

    // These pointers are taken once and used for every later block, so a bus must keep its sample
    // buffers in place for the node's lifetime.
    CHalfBandStage* const* own = m_apStage[m_nRateIndex];
    m_apChannel[0] = own[0]->Left();
    m_apChannel[1] = own[0]->Right();
    // Bus order differs from channel order: bus 1 is the surround pair, bus 2 centre and LFE, bus
    // 3 the back pair. With 8 channels, slots 4 and 5 are therefore the back pair and the surround
    // moves to 6 and 7.
    if (channels == 6) {
        m_apChannel[2] = own[2]->Left();
        m_apChannel[3] = own[2]->Right();
        m_apChannel[4] = own[1]->Left();
        m_apChannel[5] = own[1]->Right();
    } else if (channels == 8) {
        m_apChannel[2] = own[2]->Left();
        m_apChannel[3] = own[2]->Right();
        m_apChannel[4] = own[3]->Left();
        m_apChannel[5] = own[3]->Right();
        m_apChannel[6] = own[1]->Left();
        m_apChannel[7] = own[1]->Right();
    }
    std::memset(m_afKept, 0, sizeof(m_afKept));
    // A negative latency becomes 0, and with 0 ReadWhenFilled answers 0 at once, since any fill
    // reaches the limit.
    m_nLatencyMs = m_pParams->m_nLatencyMs > 0 ? ULONG(m_pParams->m_nLatencyMs) : 0;
    // Taken only on success; after a failure the creator holds no reference and deletes the node
    // instead.
    AddRef();
    return S_OK;
}

CHalfBandStage* CRateAdaptNode::Stage(ULONG group, ULONG pair) const {
    return group < kMixGroups && pair < kMixPairs ? m_apStage[group][pair] : nullptr;
}

// A known rate whose group lies beyond m_nGroupCount also gives null, because its slots were never
// filled.
CHalfBandStage* CRateAdaptNode::StageForRate(ULONG rate) const {
    const LONG group = MixGroupForRate(rate);
    return group < 0 ? nullptr : m_apStage[group][0];
}

// Affects only engines not made yet. With a null factory the engine is never made and its blocks
// pass unprocessed.
void CRateAdaptNode::SetEngineFactories(VoiceClarityFactory voiceClarity,
                                        AudioBrilliantFactory brilliant) {
    m_pfVoiceClarity = voiceClarity;
    m_pfAudioBrilliant = brilliant;
}

// --- IDspGraph -------------------------------------------------------------------------------

HRESULT CRateAdaptNode::Connect(IDspNode* sink) {
    // The new sink is referenced before the old one is released, so connecting the same sink again
    // cannot destroy it in between. Null disconnects.
    if (sink) {
        sink->AddRef();
    }
    if (m_pDownstream) {
        m_pDownstream->Release();
    }
    m_pDownstream = sink;
    return S_OK;
}

HRESULT CRateAdaptNode::CopyStereo(float* left, float* right, ULONG frames) {
    // Before Init the rate index is 0 and that slot is null, so the call fails instead of reading.
    CHalfBandStage* front = m_apStage[m_nRateIndex][0];
    if (!front) {
        return E_FAIL;
    }
    front->CopyOut(left, right, frames);
    return S_OK;
}

HRESULT CRateAdaptNode::ReadStereo(float* left, float* right, LONG* valid, ULONG frames,
                                   ULONG pass) {
    // The pass number plays no part here. With no bus the caller's buffers and valid word stay
    // untouched and the call still succeeds.
    if (CHalfBandStage* front = m_apStage[m_nRateIndex][0]) {
        front->AddInto(left, right, valid, frames);
    }
    return S_OK;
}

HRESULT CRateAdaptNode::Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                              LONG* valid2, ULONG frames, ULONG pass) {
    CHalfBandStage* const* own = m_apStage[m_nRateIndex];
    if (own[0]) {
        own[0]->AddInto(left, right, valid, frames);
    }
    if (own[1]) {
        own[1]->AddInto(left2, right2, valid2, frames);
    }
    return S_OK;
}

HRESULT CRateAdaptNode::Read6(float* left, float* right, LONG* frontValid, float* centre,
                              float* lfe, LONG* centreValid, float* surroundLeft,
                              float* surroundRight, LONG* surroundValid, ULONG frames, ULONG pass) {
    CHalfBandStage* const* own = m_apStage[m_nRateIndex];
    if (own[0]) {
        own[0]->AddInto(left, right, frontValid, frames);
    }
    // Bus 2 serves the second pair of arguments and bus 1 the third; swapping them would exchange
    // centre/LFE and surround.
    if (own[2]) {
        own[2]->AddInto(centre, lfe, centreValid, frames);
    }
    if (own[1]) {
        own[1]->AddInto(surroundLeft, surroundRight, surroundValid, frames);
    }
    return S_OK;
}

HRESULT CRateAdaptNode::Read8(float* left, float* right, LONG* frontValid, float* centre,
                              float* lfe, LONG* centreValid, float* surroundLeft,
                              float* surroundRight, LONG* surroundValid, float* backLeft,
                              float* backRight, LONG* backValid, ULONG frames, ULONG pass) {
    Read6(left, right, frontValid, centre, lfe, centreValid, surroundLeft, surroundRight,
          surroundValid, frames, pass);
    if (CHalfBandStage* back = m_apStage[m_nRateIndex][3]) {
        back->AddInto(backLeft, backRight, backValid, frames);
    }
    return S_OK;
}

// Takes the channels in bus order: slots 2 and 3 get bus 1 (surround), 4 and 5 get bus 2 (centre
// and LFE). This is not the order of m_apChannel. A missing pair is written as zeros, so the
// output is defined in either case.
HRESULT CRateAdaptNode::Copy6(float* const* channels, ULONG frames) {
    CHalfBandStage* const* own = m_apStage[m_nRateIndex];
    for (ULONG p = 0; p < 3; ++p) {
        float* left = channels[2 * p];
        float* right = channels[2 * p + 1];
        if (own[p]) {
            own[p]->CopyOut(left, right, frames);
        } else {
            std::memset(left, 0, frames * sizeof(float));
            std::memset(right, 0, frames * sizeof(float));
        }
    }
    return S_OK;
}

HRESULT CRateAdaptNode::Copy8(float* const* channels, ULONG frames) {
    Copy6(channels, frames);
    if (CHalfBandStage* back = m_apStage[m_nRateIndex][3]) {
        back->CopyOut(channels[6], channels[7], frames);
    } else {
        std::memset(channels[6], 0, frames * sizeof(float));
        std::memset(channels[7], 0, frames * sizeof(float));
    }
    return S_OK;
}

// --- IDspMixer -------------------------------------------------------------------------------

HRESULT CRateAdaptNode::ConnectForRate(IDspGraph* source, ULONG rate, ULONG pass1, ULONG pass2) {
    if (!source) {
        return E_INVALIDARG;
    }
    // A rate can be known and still be refused, when this node was made with too few groups to
    // hold it.
    const LONG group = MixGroupForRate(rate);
    if (group < 0 || ULONG(group) >= m_nGroupCount || !m_apStage[group][0]) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    CReverbSendNode* link = new CReverbSendNode;
    if (!link) {
        return E_OUTOFMEMORY;
    }
    // This reference keeps the link alive while the source decides whether to hold it.
    link->AddRef();
    // Links go on the source list of pair 0 whatever the source's channel count; AnySources relies
    // on this when it asks the first buses only.
    link->Attach(&m_apStage[group][0]->Sources(), source, pass1, pass2);
    const HRESULT hr = source->Connect(link);
    // The source holds the connection from here; one it refused goes (and unlinks) now.
    link->Release();
    return hr;
}

// Chooses the 44100 Hz group's frames. A block of 480 at 48000 Hz lasts as long as 441 at 44100
// Hz, so taking 480 builds up a surplus in the queue. Once the fill exceeds 480 * 201 / 441 = 218,
// only 240 are taken.
ULONG CRateAdaptNode::InputFramesFor(ULONG frames) {
    if (m_nRate == 44100) {
        return frames;
    }
    const CHalfBandStage* stage = m_apStage[kGroup44100][0];
    const ULONG fill = stage ? stage->QueueFill() : 0;
    return ULONG64(frames) * 201 / 441 < fill ? frames / 2 : frames;
}

// The counterpart for the 48000 Hz group. At a 44100 Hz node, 480 frames last as long as about 522
// at 48000 Hz, so single blocks drain the queue. When the fill is down to 480 * 39 / 480 = 39 or
// less, a double block of 960 is taken.
ULONG CRateAdaptNode::OutputFramesFor(ULONG frames) {
    const CHalfBandStage* stage = m_apStage[kGroup48000][0];
    if (!stage) {
        return 0;
    }
    if (m_nRate == 44100) {
        return ULONG64(frames) * 39 / 480 >= stage->QueueFill() ? 2 * frames : frames;
    }
    return frames;
}

HRESULT CRateAdaptNode::ProcessBlock(ULONG flags, ULONG frames) {
    // Stored before mixing because Process reads the flags from the member.
    m_nFlags = flags;
    m_nFrames = frames;
    // Without a downstream node nothing is mixed, and the call still succeeds.
    if (m_pDownstream) {
        const HRESULT hr = Process(frames);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if ((flags & kBlockLastPass) && m_pDownstream) {
        m_pDownstream->Process();
    }
    return S_OK;
}

HRESULT CRateAdaptNode::ForwardOpen() {
    return m_pDownstream ? m_pDownstream->Reset() : E_OUTOFMEMORY;
}

HRESULT CRateAdaptNode::ForwardClose() {
    return m_pDownstream ? m_pDownstream->Stop() : E_OUTOFMEMORY;
}

ULONG CRateAdaptNode::ForwardStatus() {
    return m_pDownstream ? m_pDownstream->QueuedFrames() : 0;
}

// The value is handed on as a write position, not as a sample rate.
HRESULT CRateAdaptNode::ForwardSetRate(ULONG value) {
    return m_pDownstream ? m_pDownstream->SetWritePosition(value) : E_OUTOFMEMORY;
}

HRESULT CRateAdaptNode::ReadWhenFilled(ULONG frames) {
    if (!m_pDownstream) {
        return 0;
    }
    // Counted at the filter's output rate, not the node's: 20 ms at 48000 Hz is 960 frames. The
    // 64-bit product cannot overflow.
    const ULONG64 latency = ULONG64(m_nLatencyMs) * m_nOutputRate / 1000;
    if (m_pDownstream->QueuedFrames() >= latency) {
        return 0;
    }
    // The inner node answers 1 while a block fits and 0 to end the pass; anything else ends it
    // too, so that the render loop always ends.
    return m_pDownstream->HasRoom(frames) == 1 ? 1 : 0;
}

// Reaches the buses of all groups, not just the node's own. Without a filter the word is 0.
void CRateAdaptNode::UpdateStages() {
    const ULONG word = m_pFilter ? m_pFilter->SpeakerWordInForce() : 0;
    for (auto& group : m_apStage) {
        for (CHalfBandStage* stage : group) {
            if (stage) {
                stage->SetSpeakerWord(word);
            }
        }
    }
}

// --- One block -------------------------------------------------------------------------------

HRESULT CRateAdaptNode::Process(ULONG c) {
    CFxStageScope mark(EFxStage::MixBuses);
    const ULONG d = InputFramesFor(c);
    const ULONG e = OutputFramesFor(c);
    // The block length counts 44100 Hz frames at a 44100 Hz node and 48000 Hz frames at the
    // others. At a 48000 Hz node, 480 with a low queue gives 120, 240, 480, 480, 960 and 1920; a
    // 96000 Hz node thus yields 960 frames of its own.
    const ULONG frames[kMixGroups] = {d / 4, d / 2, d, e, 2 * e, 4 * e};
    // All groups are checked before any is run, so a refused block leaves no group half advanced.
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        if (!m_apStage[g][0] || frames[g] > m_apStage[g][0]->BlockFrames()) {
            return E_INVALIDARG;
        }
    }
    // The buses read the GX switch as this does; without it a bus with no source has only its
    // frames to take.
    const bool gx = m_pParams->m_a3dSourceWord[0] != 0;
    // m_bQuiet dates from the previous block and a source may have connected since, so the sources
    // are asked again.
    if (m_bQuiet && !gx && !AnySources()) {
        ProcessIdle(frames);
        return S_OK;
    }
    // Cleared before the early return below, so that the call following a mix-only pass takes the
    // full path.
    m_bQuiet = false;
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        // Only the first bus is driven; it was given the group's other pairs in Init.
        CHalfBandStage* main = m_apStage[g][0];
        if (!gx && !main->HasSources()) {
            main->ProcessQuiet(m_nFlags, frames[g]);
        } else {
            main->Process(m_nFlags, frames[g]);
        }
    }
    // With this flag the call ends after mixing. Conversion, finishing and the engines wait for a
    // call without it.
    if (m_nFlags & kBlockTwoPasses) {
        return S_OK;
    }
    // The groups beyond 44100 and 48000 Hz get sound only from their sources and from the
    // group further out: one that was idle and gets neither stays as it is.
    bool dormant[kMixGroups] = {};
    if (!gx && (m_nRate == 44100 || m_nRate == 48000)) {
        const auto quiet = [&](ULONG g) {
            return g < m_nGroupCount && m_abIdle[g] && !m_apStage[g][0]->HasSources();
        };
        // Worked out from the outermost group inwards: 22050 Hz may rest only if 11025 Hz does,
        // since it would receive that group's sound. Likewise 96000 Hz depends on 192000 Hz, if
        // that group exists.
        dormant[0] = quiet(0);
        dormant[1] = dormant[0] && quiet(1);
        dormant[5] = quiet(5);
        dormant[4] = quiet(4) && (m_nGroupCount <= 5 || dormant[5]);
    }
    // Forgets the previous block's timing; pair 0 comes first in the loop and records the new one.
    m_bTimingKnown = false;
    for (ULONG p = 0; p < m_nChannels / 2; ++p) {
        ConvertPair(p);
    }
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        if (dormant[g]) {
            continue;
        }
        bool idle = true;
        for (CHalfBandStage* stage : m_apStage[g]) {
            if (stage) {
                // FinishBlock stands left of the && so that it runs for every bus, even after one
                // has reported that it is not idle.
                idle = stage->FinishBlock() && idle;
            }
        }
        m_abIdle[g] = idle;
    }
    // The engines need the finished mix at the node's rate. While the group is silent they are
    // skipped with their counters unchanged, so returning sound does not repeat the run-in.
    if (m_nType >= 2 && m_nType <= 4 && OwnGroupHasSound()) {
        RunEngines(m_apStage[m_nRateIndex][0]->Frames());
    }
    m_bQuiet = !gx && IsQuiet();
    return S_OK;
}

bool CRateAdaptNode::AnySources() const {
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        if (m_apStage[g][0]->HasSources()) {
            return true;
        }
    }
    return false;
}

bool CRateAdaptNode::IsQuiet() const {
    if ((m_nRate != 44100 && m_nRate != 48000) || AnySources()) {
        return false;
    }
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        // An idle flag alone is not enough: the bus must also have been reset and its queues hold
        // silence, or ProcessIdle would drop sound still on its way out.
        if (!m_abIdle[g] || !m_apStage[g][0]->WasReset()) {
            return false;
        }
        for (CHalfBandStage* stage : m_apStage[g]) {
            if (stage && !stage->QueueSilent()) {
                return false;
            }
        }
    }
    return true;
}

void CRateAdaptNode::ProcessIdle(const ULONG* frames) {
    // What a block of Process changes in a node without sources whose buses are all idle and
    // whose queues hold only silence: the frames and positions, and the 44.1/48 kHz converters'
    // timing. No bus gets sound, so finishing the block and the engines change nothing.
    for (ULONG g = 0; g < m_nGroupCount; ++g) {
        m_apStage[g][0]->AdvanceIdle(frames[g]);
    }
    if (m_nFlags & kBlockTwoPasses) {
        return;
    }
    m_bTimingKnown = false;
    for (ULONG p = 0; p < m_nChannels / 2; ++p) {
        CHalfBandStage* low = m_apStage[kGroup44100][p];
        CHalfBandStage* high = kGroup48000 < m_nGroupCount ? m_apStage[kGroup48000][p] : nullptr;
        // The target is the bus at the node's own rate. At 48000 Hz that group always exists; at
        // 44100 Hz without a 48000 Hz group there is no converter to advance.
        if (m_nRate == 48000) {
            ConvertSharing(p, *high, *low, true);
        } else if (high) {
            ConvertSharing(p, *low, *high, false);
        }
    }
}

void CRateAdaptNode::ConvertPair(ULONG p) {
    // The first three groups exist at any node, as Init accepts no rate below 44100 Hz. Those
    // above may be missing, which is why the steps for 44100 and 48000 Hz check them.
    CHalfBandStage* s[kMixGroups];
    for (ULONG g = 0; g < kMixGroups; ++g) {
        s[g] = g < m_nGroupCount ? m_apStage[g][p] : nullptr;
    }
    // Up from the low rates to 44100 Hz (only a bus with sound has anything to give).
    if (s[0]->HasSound()) {
        s[1]->UpsampleFrom(*s[0]);
    }
    if (s[1]->HasSound()) {
        s[2]->UpsampleFrom(*s[1]);
    }
    switch (m_nRate) {
        case 44100:
        case 48000:
            // The high rates come down one step at a time, outermost first, so each step also
            // carries what the group before it received.
            if (s[5] && s[4] && s[5]->HasSound()) {
                s[4]->DownsampleFrom(*s[5]);
            }
            if (s[4] && s[3] && s[4]->HasSound()) {
                s[3]->DownsampleFrom(*s[4]);
            }
            if (m_nRate == 44100) {
                if (s[3]) {
                    // Called without asking for sound, because the converter's timing has to move
                    // on in a silent block too.
                    ConvertSharing(p, *s[2], *s[3], false);
                }
            } else {
                ConvertSharing(p, *s[3], *s[2], true);
            }
            break;
        case 96000:
            // Here the sound climbs from 44100 to 48000 and then 96000 Hz, so the first conversion
            // must be complete before the next reads its result.
            s[3]->Convert441To48From(*s[2]);
            if (s[5]) {
                s[4]->DownsampleFrom(*s[5]);
            }
            s[4]->UpsampleFrom(*s[3]);
            break;
        case 192000:
            s[3]->Convert441To48From(*s[2]);
            s[4]->UpsampleFrom(*s[3]);
            s[5]->UpsampleFrom(*s[4]);
            break;
        default:
            break;
    }
}

void CRateAdaptNode::ConvertSharing(ULONG p, CHalfBandStage& target, CHalfBandStage& source,
                                    bool up) {
    // Pairs after the first take the short way only if TakeSilentTiming accepts; otherwise they
    // convert in full.
    if (p > 0) {
        // A silent pair whose timing is the first pair's was before its conversion moves on
        // as that one did, without converting.
        if (!m_bTimingKnown || !target.TakeSilentTiming(source, m_TimingBefore, m_TimingAfter)) {
            up ? target.Convert441To48From(source) : target.Convert48To441From(source);
        }
        return;
    }
    // Snapshots on both sides of the first pair's real conversion let later silent pairs make the
    // same move.
    m_TimingBefore = target.TimingFrom(source);
    up ? target.Convert441To48From(source) : target.Convert48To441From(source);
    m_TimingAfter = target.TimingFrom(source);
    m_bTimingKnown = true;
}

bool CRateAdaptNode::OwnGroupHasSound() const {
    for (CHalfBandStage* stage : m_apStage[m_nRateIndex]) {
        if (stage && stage->IsActive()) {
            return true;
        }
    }
    return false;
}

// --- Enhancement engines ---------------------------------------------------------------------

void CRateAdaptNode::RunEngines(ULONG n) {
    if (n == 0) {
        return;
    }
    // The engines see silence on the pairs that carry none.
    for (CHalfBandStage* stage : m_apStage[m_nRateIndex]) {
        if (stage && !stage->IsActive()) {
            // An inactive bus may not have cleared its buffers, and the engines read all channels.
            std::memset(stage->Left(), 0, n * sizeof(float));
            std::memset(stage->Right(), 0, n * sizeof(float));
        }
    }
    for (ULONG ch = 0; ch < m_nChannels; ++ch) {
        // Keeps a silent channel from being exactly zero throughout; on samples of ordinary size
        // the addition is lost in rounding.
        m_apChannel[ch][0] += 1e-12f;
    }
    const bool on[kEngines] = {m_pParams->m_bVoiceClarityEnable != 0,
                               m_pParams->m_bAudioBrilliantEnable != 0};
    // A switch-off ramp starts from where the last block was heading.
    float kept[kMaxChannels];
    // Copied first because m_afKept is overwritten below when the other engine is still on.
    std::memcpy(kept, m_afKept, sizeof(kept));
    if (on[kVoiceClarity] || on[kAudioBrilliant]) {
        if (on[kVoiceClarity]) {
            RunEngine(kVoiceClarity, n);
        }
        if (on[kAudioBrilliant]) {
            // Runs second, so with both engines on it works on the output of the first.
            RunEngine(kAudioBrilliant, n);
        }
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            const float last = m_apChannel[ch][n - 1];
            const float previous = n > 1 ? m_apChannel[ch][n - 2] : last;
            // Extends the last two samples in a straight line to the next: 0.5 then 0.6 gives 0.7.
            // With a single frame it is that sample itself.
            m_afKept[ch] = 2.0f * last - previous;
        }
    }
    // Either engine going off starts the ramp. It leads the front pair from the held value at
    // frame 0 to the present signal; at frame 240 of 480 both count half.
    if ((m_abWasOn[kVoiceClarity] && !on[kVoiceClarity]) ||
        (m_abWasOn[kAudioBrilliant] && !on[kAudioBrilliant])) {
        for (ULONG ch = 0; ch < 2; ++ch) {
            float* x = m_apChannel[ch];
            for (ULONG i = 0; i < n; ++i) {
                const float t = float(i) / float(n);
                x[i] = (1.0f - t) * kept[ch] + t * x[i];
            }
        }
    }
    // Updated last, since RunEngine and the ramp above compare with the previous block's state.
    m_abWasOn[kVoiceClarity] = on[kVoiceClarity];
    m_abWasOn[kAudioBrilliant] = on[kAudioBrilliant];
}

void CRateAdaptNode::PrepareEngines(bool voiceClarity, bool audioBrilliant) {
    if (m_nType < 2 || m_nType > 4 || (!voiceClarity && !audioBrilliant)) {
        return;
    }
    // If the first engine cannot be made, the second is not tried here and is left to the first
    // block with sound.
    if ((!voiceClarity || EnsureEngine(kVoiceClarity)) &&
        (!audioBrilliant || EnsureEngine(kAudioBrilliant))) {
        EnsureSaveBuffer();
    }
}

// The factory's return code is ignored; only the pointer counts. It starts null, so a factory that
// fails without writing it leaves the engine absent.
bool CRateAdaptNode::EnsureEngine(int which) {
    if (which == kVoiceClarity) {
        if (!m_pVoiceClarity && m_pfVoiceClarity) {
            IVoiceClarity* engine = nullptr;
            m_pfVoiceClarity(INT(m_nRate), INT(m_nChannels), &engine);
            m_pVoiceClarity = engine;
        }
        return m_pVoiceClarity != nullptr;
    }
    if (!m_pAudioBrilliant && m_pfAudioBrilliant) {
        IAudioBrilliant* engine = nullptr;
        m_pfAudioBrilliant(INT(m_nRate), INT(m_nChannels), &engine);
        m_pAudioBrilliant = engine;
    }
    return m_pAudioBrilliant != nullptr;
}

bool CRateAdaptNode::EnsureSaveBuffer() {
    if (!m_pSave) {
        // Sized for a full block, the most Process lets through. Channel slices follow one
        // another: with 480 frames a block, channel 2 starts at float 960.
        const ULONG block = m_apStage[m_nRateIndex][0]->BlockFrames();
        m_pSave = static_cast<float*>(AlignedAlloc(SIZE_T(m_nChannels) * block * sizeof(float)));
        if (!m_pSave) {
            return false;
        }
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            m_apSave[ch] = m_pSave + ch * block;
        }
    }
    return true;
}

void CRateAdaptNode::RunEngine(int which, ULONG n) {
    // Without the engine or the save buffer the block passes unprocessed; both are asked for
    // again at the next block.
    if (!EnsureEngine(which) || !EnsureSaveBuffer()) {
        return;
    }
    LONG& counter = m_anCounter[which];
    if (!m_abWasOn[which]) {
        counter = 0;
    }
    if (which == kVoiceClarity) {
        // The settings are compared at each block, so a changed parameter takes effect at the next
        // one and an unchanged one is not set again.
        if (m_pVoiceClarity->GetLevel() != m_pParams->m_nVoiceClarityA) {
            m_pVoiceClarity->SetLevel(m_pParams->m_nVoiceClarityA);
        }
        if (m_pVoiceClarity->GetNoiseSuppression() != m_pParams->m_nVoiceClarityB) {
            m_pVoiceClarity->SetNoiseSuppression(m_pParams->m_nVoiceClarityB);
        }
    } else if (m_pAudioBrilliant->GetLevel() != m_pParams->m_nAudioBrilliant) {
        m_pAudioBrilliant->SetLevel(m_pParams->m_nAudioBrilliant);
    }
    CFxStageScope mark(which == kVoiceClarity ? EFxStage::VoiceClarity : EFxStage::Brilliance);
    // The dry signal is needed only while it is still heard, up to and including the crossfade
    // block, and must be saved before the engine overwrites it in place.
    if (counter <= 4) {
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            std::memcpy(m_apSave[ch], m_apChannel[ch], n * sizeof(float));
        }
    }
    if (which == kVoiceClarity) {
        m_pVoiceClarity->Process(m_apChannel, INT(m_nChannels), m_apChannel, INT(m_nChannels),
                                 INT(n));
    } else {
        m_pAudioBrilliant->Process(m_apChannel, INT(m_nChannels), m_apChannel, INT(m_nChannels),
                                   INT(n));
    }
    // Counter values 0 to 3 are the first four blocks, where the engine settles on real input
    // while the dry copy is put back. The fifth block, at 4, fades over.
    if (counter < 4) {
        // Running but not heard yet.
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            std::memcpy(m_apChannel[ch], m_apSave[ch], n * sizeof(float));
        }
    } else if (counter == 4) {
        for (ULONG ch = 0; ch < m_nChannels; ++ch) {
            float* x = m_apChannel[ch];
            const float* dry = m_apSave[ch];
            for (ULONG i = 0; i < n; ++i) {
                // Over 480 frames the share of the processed signal goes from 0 through one half
                // at frame 240 to 479/480, so the next, fully processed block joins without a
                // jump.
                const float t = float(i) / float(n);
                x[i] = (1.0f - t) * dry[i] + t * x[i];
            }
        }
    }
    // Stops at 5, which means fully heard, so the count cannot overflow during long playback.
    if (counter < 5) {
        ++counter;
    }
}
