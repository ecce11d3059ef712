// The stream manager's voices and 3D sources: the stream list, the voice slots with voice
// stealing, the routing of a voice to its mix node, the listener records by instance id, and
// the global reverb node's modes.
#include <cmath>
#include <cstring>

#include "driver/fx/graph/ChannelSplitStream.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/nodes/PositionNode.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"

// --- Stream list -------------------------------------------------------------------------------

void CWdmDriverContext::AddVoiceToList(CVoiceBase* voice) {
    // Pushes the voice at the head, so the walks below meet the newest voice first. The voice must
    // not be on the list already: adding the current head again would make it its own neighbour
    // and the walks would not end.
    voice->m_pPrev = nullptr;
    voice->m_pNext = m_pVoiceHead;
    if (m_pVoiceHead) {
        m_pVoiceHead->m_pPrev = voice;
    }
    m_pVoiceHead = voice;
    ++m_nVoiceCount;
}

// Searches for the voice before unlinking it, so a voice that is not on the list leaves the links
// and the count as they were. The cleared links let the voice be added again later.
void CWdmDriverContext::RemoveVoiceFromList(CVoiceBase* voice) {
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        if (v != voice) {
            continue;
        }
        if (voice->m_pPrev) {
            voice->m_pPrev->m_pNext = voice->m_pNext;
        } else {
            m_pVoiceHead = voice->m_pNext;
        }
        if (voice->m_pNext) {
            voice->m_pNext->m_pPrev = voice->m_pPrev;
        }
        voice->m_pPrev = voice->m_pNext = nullptr;
        --m_nVoiceCount;
        return;
    }
}

// Detaches the voices but leaves them on the list, so AllocateEveryVoice can walk the same list
// afterwards. ReleaseAttachments must not unlink its voice: RemoveVoiceFromList clears m_pNext,
// and the walk would stop early.
void CWdmDriverContext::ReleaseEveryVoice() {
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        v->ReleaseAttachments();
    }
}

// Results are dropped on purpose of the walk: a voice that finds no room stays unattached and the
// next one is still tried. Newer voices come first, so they get first call on the limits.
void CWdmDriverContext::AllocateEveryVoice() {
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        AllocateVoice(v, 1);
    }
}

// --- Slots and stealing ------------------------------------------------------------------------

void CWdmDriverContext::UpdateVoiceSlots(CVoiceBase* voice, ULONG units, bool add) {
    // The kind picks both the slot array and the counter. Is3d() must give the same answer when
    // units are added and when they are taken back, or the units come off the other kind's
    // counter.
    const bool threeD = voice->Is3d();
    CVoiceBase** slots = threeD ? m_ppSlots3d : m_ppSlots2d;
    const ULONG entries = (threeD ? m_nMax3dVoices : m_nMax2dVoices) + 1;
    const ULONG old = voice->m_nUnits;
    // A removal cannot take more than the voice holds: with 2 units held and 3 asked back, 2 are
    // removed and the voice ends at 0 instead of wrapping around.
    if (!add && units > old) {
        units = old;
    }
    const ULONG now = add ? old + units : old - units;
    voice->m_nUnits = now;
    ULONG& kindCount = threeD ? m_n3dVoicesInUse : m_n2dVoicesInUse;
    if (add) {
        kindCount += units;
        m_nVoicesInUse += units;
    } else {
        // Unsigned counters stop at zero, since a wrapped value would look like a full house to
        // the limit checks in ConnectVoice.
        kindCount = kindCount >= units ? kindCount - units : 0;
        m_nVoicesInUse = m_nVoicesInUse >= units ? m_nVoicesInUse - units : 0;
    }
    if (!slots) {
        return;
    }
    // A voice has one slot entry however many units it holds. Going from 0 to 2 units writes the
    // entry, 2 to 3 leaves it alone, and only the return to 0 clears it. When no entry is free the
    // units still count, but AllocateVoice cannot find the voice as a victim.
    if (old == 0 && now != 0) {
        for (ULONG i = 0; i < entries; ++i) {
            if (!slots[i]) {
                slots[i] = voice;
                break;
            }
        }
    } else if (old != 0 && now == 0) {
        for (ULONG i = 0; i < entries; ++i) {
            if (slots[i] == voice) {
                slots[i] = nullptr;
            }
        }
    }
}

// Retries Acquire until it gives something other than HX_E_RESOURCE_UNAVAILABLE or no victim is
// left. Stopped voices are taken first, then, for 3D voices only, a playing one chosen by
// m_nVoiceStealMode. The whole search runs inside one graph change, and the exits from the loop
// are breaks so that EndGraphChange is reached.
HRESULT CWdmDriverContext::AllocateVoice(CVoiceBase* voice, ULONG arg) {
    if (!voice || !m_bGraphBuilt) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    BeginGraphChange();
    HRESULT hr;
    // Every round frees a slot or ends: the loop is bounded by the voices in the arrays.
    for (;;) {
        hr = voice->Acquire(arg);
        if (hr != HX_E_RESOURCE_UNAVAILABLE) {
            break;
        }
        const bool threeD = voice->Is3d();
        // A 2D voice may displace others only with the steal flag set, and even then only stopped
        // ones. A 3D voice passes here without the flag.
        if (!threeD && !(m_nControlFlags & kControlVoiceSteal)) {
            break;
        }
        CVoiceBase** slots = threeD ? m_ppSlots3d : m_ppSlots2d;
        const ULONG entries = (threeD ? m_nMax3dVoices : m_nMax2dVoices) + 1;
        if (!slots) {
            break;
        }
        CVoiceBase* victim = nullptr;
        for (ULONG i = 0; i < entries && !victim; ++i) {
            if (slots[i] && slots[i] != voice && slots[i]->PlayState() == kVoiceStopped) {
                victim = slots[i];
            }
        }
        // A stopped voice needs no ForceStop. Its release must take it out of the slot array,
        // otherwise the next round would pick it again.
        if (victim) {
            victim->ReleaseAttachments();
            continue;
        }
        if (!threeD) {
            break;
        }
        const ULONG mode = m_nVoiceStealMode;
        // These two modes spare playing voices, so the caller gets HX_E_RESOURCE_UNAVAILABLE once
        // no stopped voice is left.
        if (mode == 0 || mode == 2) {
            break;
        }
        if (mode > 3) {
            hr = E_FAIL;
            break;
        }
        if (mode == 1) {
            // The least loud playing voice, if the new one is louder by an eighth.
            ULONGLONG least = 0;
            for (ULONG i = 0; i < entries; ++i) {
                CVoiceBase* v = slots[i];
                if (!v || v == voice || v->PlayState() != kVoicePlaying) {
                    continue;
                }
                const ULONGLONG l = v->Loudness();
                // The <= lets the later slot win a tie. The first candidate is taken whatever its
                // level, because least starts at 0 and means nothing until a victim is set.
                if (!victim || l <= least) {
                    victim = v;
                    least = l;
                }
                if (l == 0) {
                    break;
                }
            }
            // The margin keeps voices of similar level from displacing each other in turn. With
            // least = 800 the new voice needs 800 + 100 = 900: at 899 it gives up, at 900 it takes
            // the slot. Below 8 the integer division gives no margin, so equal loudness is enough.
            if (victim && voice->Loudness() < least + least / 8) {
                victim = nullptr;
            }
        } else {
            // By priority: a higher priority loses first, the least loud among equals.
            ULONG p = voice->Priority();
            ULONGLONG l = voice->Loudness();
            for (ULONG i = 0; i < entries; ++i) {
                CVoiceBase* v = slots[i];
                if (!v || v == voice || v->PlayState() != kVoicePlaying) {
                    continue;
                }
                if (v->Priority() > p) {
                    victim = v;
                    p = v->Priority();
                    l = v->Loudness();
                } else if (v->Priority() == p && v->Loudness() <= l) {
                    victim = v;
                    l = v->Loudness();
                }
            }
        }
        if (!victim) {
            break;
        }
        victim->ForceStop();
        victim->ReleaseAttachments();
    }
    EndGraphChange();
    return hr;
}

// --- Routing -----------------------------------------------------------------------------------

HRESULT CWdmDriverContext::JoinNode(CVoiceBase* voice, CRateAdaptNode* node,
                                    WaveFormatRecord* format, bool is3d) {
    if (!node) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    const HRESULT hr = CreatePositionNode(node, static_cast<IMixSource*>(voice), format, is3d,
                                          m_nSpeakerWordInForce);
    return FAILED(hr) ? HX_E_RESOURCE_UNAVAILABLE : S_OK;
}

// Chooses the node a voice feeds, from its kind, channel count, rate and the free units. The work
// is done on a copy of the format, so the caller's record and a result of 1 are written only on
// success. When no route fits, hr keeps its initial HX_E_RESOURCE_UNAVAILABLE.
HRESULT CWdmDriverContext::ConnectVoice(CVoiceBase* voice, WaveFormatRecord* format, bool is3d,
                                        ULONG* result, bool converterWanted, bool forceHighRate) {
    if (!voice || !format || !result) {
        return E_INVALIDARG;
    }
    *result = 0;
    WaveFormatRecord f = *format;
    // Taken before the clamp to the mix, because the high-rate route asks for a true stereo
    // source: six channels clamped to a stereo mix must not qualify.
    const ULONG sourceChannels = f.Format.nChannels;
    // The derived fields follow the clamped channels and widened samples. An 8-channel, 24-bit
    // source at 48000 Hz on a 6-channel mix becomes 6 channels of 32 bits, with a block of 24
    // bytes and 1152000 bytes per second.
    f.Format.wBitsPerSample = (f.Format.wBitsPerSample > 16 || m_bVectorMix) ? 32 : 16;
    if (f.Format.nChannels > m_nMixChannels) {
        f.Format.nChannels = WORD(m_nMixChannels);
    }
    f.Format.nBlockAlign = WORD(f.Format.nChannels * f.Format.wBitsPerSample / 8);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    const ULONG channels = f.Format.nChannels;
    const ULONG rate = f.Format.nSamplesPerSec;
    const bool free2d = m_n2dVoicesInUse < m_nMax2dVoices && m_nVoicesInUse < m_nMaxVoices;

    HRESULT hr = HX_E_RESOURCE_UNAVAILABLE;
    if (m_pMasterNode && m_pUpmixInputNode && converterWanted && !is3d && free2d && channels > 2) {
        // The splitter: the front pair to the upmix input, the rest to the master (or to the
        // second upmix input when the mix has more than six channels).
        CChannelSplitStream* splitter = new CChannelSplitStream(m_pParamBlock);
        if (!splitter) {
            return E_OUTOFMEMORY;
        }
        splitter->AddRef();
        hr = splitter->Init(static_cast<IMixSource*>(voice), rate, channels, 32,
                            m_nSpeakerWordInForce)
                 ? S_OK
                 : E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
            CRateAdaptNode* rear = m_nMixChannels <= 6 ? m_pMasterNode : m_pUpmixInputNode2;
            // Both position nodes read from the same splitter, which takes the voice's place as
            // their source. This one gets the full format f, the next a stereo 32-bit one of 8
            // bytes per block.
            hr = rear ? CreatePositionNode(rear, static_cast<IMixSource*>(splitter), &f, false,
                                           m_nSpeakerWordInForce)
                      : HX_E_RESOURCE_UNAVAILABLE;
        }
        if (SUCCEEDED(hr)) {
            WaveFormatRecord front = f;
            front.Format.nChannels = 2;
            front.Format.wBitsPerSample = 32;
            front.Format.nBlockAlign = 8;
            front.Format.nAvgBytesPerSec = rate * 8;
            hr = CreatePositionNode(m_pUpmixInputNode, static_cast<IMixSource*>(splitter), &front,
                                    false, m_nSpeakerWordInForce);
        }
        // Undoes a half-made connection: the nodes let go of the splitter and the voice is
        // detached before the reference is dropped. Any failure on this path is reported as
        // E_OUTOFMEMORY, including a missing rear node.
        if (FAILED(hr)) {
            splitter->DetachNodes();
            voice->Attach(nullptr);
            splitter->Release();
            return E_OUTOFMEMORY;
        }
        // The reference from AddRef passes to the voice here, so it is not released on success.
        voice->m_pConverter = splitter;
        *result = 1;
        *format = f;
        return S_OK;
    }

    // The order of the cases matters, since a stereo source at 96000 Hz or more would also fit the
    // plain stereo case below. forceHighRate skips the other tests, the voice limits included; a
    // missing high-rate node is then caught in JoinNode.
    if ((!is3d && sourceChannels == 2 && rate >= 96000 && m_pHighRateNode && free2d &&
         m_pParamBlock->m_bHighRateSwitch) ||
        forceHighRate) {
        hr = JoinNode(voice, m_pHighRateNode, &f, false);
    } else if (!is3d && channels > 2 && free2d) {
        CRateAdaptNode* node = channels <= 6 ? m_pUpmixInputNode2 : m_pRearNode;
        hr = JoinNode(voice, node ? node : m_pMasterNode, &f, false);
    } else if (!is3d && channels <= 2 && free2d) {
        hr = JoinNode(voice, m_pUpmixInputNode, &f, false);
    } else if (is3d && m_nVoicesInUse < m_nMaxVoices && m_n3dVoicesInUse < m_nMax3dVoices &&
               m_pVoiceNode44k) {
        hr = JoinNode(voice, m_pVoiceNode44k, &f, true);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *result = 1;
    *format = f;
    return S_OK;
}

// --- Global reverb -----------------------------------------------------------------------------

CGlobalReverbNode* CWdmDriverContext::GetGlobalReverbNode(ULONG minMode) const {
    return m_pGlobalReverbNode && m_pGlobalReverbNode->ChannelMode() >= minMode
               ? m_pGlobalReverbNode
               : nullptr;
}

ULONG CWdmDriverContext::GetGlobalMode() const {
    return m_pGlobalReverbNode ? m_pGlobalReverbNode->ChannelMode() : 0;
}

// 3D voices get a new feed in each mode, 2D voices in mode 4 only. The old reverb send is released
// before the buffer for the new mode is ensured.
void CWdmDriverContext::SwitchVoiceFeeds(ULONG mode) {
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        if (v->Is3d() || mode == 4) {
            v->ReleaseReverbSend();
            v->EnsureEaxBuffer(mode);
        }
    }
}

// Has two paths. An existing node is switched inside a graph change, with the voices released
// before and allocated again after; a first node needs the graph torn down and rebuilt around it,
// and BuildGraph's result is returned.
HRESULT CWdmDriverContext::SetGlobalMode(ULONG mode) {
    if (!m_pMasterNode) {
        return E_NOTIMPL;
    }
    if (mode != 1 && mode != 2 && mode != 4 && mode != 8) {
        return E_NOTIMPL;
    }
    const bool created = m_pGlobalReverbNode == nullptr;
    if (!created) {
        BeginGraphChange();
        ReleaseEveryVoice();
    } else {
        TearDownGraph();
        m_pGlobalReverbNode = new CEax2Listener(this);
        if (!m_pGlobalReverbNode) {
            return E_OUTOFMEMORY;
        }
    }
    m_pGlobalReverbNode->SetChannelMode(mode);
    m_pGlobalReverbNode->SetMode(mode);
    // While the reverb is locked the node changes mode but the voices keep their present feeds.
    if (!m_bGlobalReverbLocked) {
        SwitchVoiceFeeds(mode);
    }
    if (created) {
        return BuildGraph();
    }
    // AllocateVoice opens its own graph change inside this one, so the Begin and End calls have to
    // nest.
    AllocateEveryVoice();
    EndGraphChange();
    return S_OK;
}

HRESULT CWdmDriverContext::SelectGlobalMode1() {
    if (!m_pMasterNode) {
        return E_NOTIMPL;
    }
    // Selecting the mode already in force succeeds without resetting the parameters, and a locked
    // reverb reports success with nothing changed.
    if ((m_pGlobalReverbNode && m_pGlobalReverbNode->ChannelMode() == 1) || m_bGlobalReverbLocked) {
        return S_OK;
    }
    const HRESULT hr = SetGlobalMode(1);
    if (FAILED(hr)) {
        return hr;
    }
    // The qualified call picks this class's SetDefaults without virtual dispatch, whereas
    // SelectGlobalMode8 goes through CEax2Listener.
    m_pGlobalReverbNode->CEax1Reverb::SetDefaults();
    return S_OK;
}

HRESULT CWdmDriverContext::SelectGlobalMode8() {
    if (!m_pMasterNode) {
        return E_NOTIMPL;
    }
    if ((m_pGlobalReverbNode && m_pGlobalReverbNode->ChannelMode() == 8) || m_bGlobalReverbLocked) {
        return S_OK;
    }
    const HRESULT hr = SetGlobalMode(8);
    if (FAILED(hr)) {
        return hr;
    }
    static_cast<CEax2Listener*>(m_pGlobalReverbNode)->SetDefaults();
    return S_OK;
}

HRESULT CWdmDriverContext::ApplyGlobalReverb() {
    if (!m_pMasterNode) {
        return E_NOTIMPL;
    }
    // The first use creates the node in mode 4 and resets it before the stored record is applied,
    // so the record has the last word.
    if (!m_pGlobalReverbNode) {
        const HRESULT hr = SetGlobalMode(4);
        if (FAILED(hr)) {
            return hr;
        }
        BeginGraphChange();
        m_pGlobalReverbNode->ResetMode4();
        EndGraphChange();
    }
    // The node's record and its engine's lines change together, between two passes.
    BeginGraphChange();
    m_pGlobalReverbNode->SetParams(&m_GlobalReverbRecord, m_bGlobalReverbLocked);
    EndGraphChange();
    return S_OK;
}

// --- 3D sources --------------------------------------------------------------------------------

ULONG CWdmDriverContext::AddPositionSource(ULONG id) {
    // One record per instance: a repeated allocation finds the one there.
    if (FindPositionSource(id)) {
        return 1;
    }
    C3dListenerParams* source = new C3dListenerParams;
    if (!source) {
        return 0;
    }
    // The record is initialised and linked before Recompute, and voices that follow the source are
    // bound last, when its values are ready.
    source->Init(this, id);
    source->m_pPrev = nullptr;
    source->m_pNext = m_pPositionSources;
    if (m_pPositionSources) {
        m_pPositionSources->m_pPrev = source;
    }
    m_pPositionSources = source;
    ++m_nPositionSourceCount;
    source->Recompute(TRUE);
    m_nCurrent3dSourceId = id;
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        if (v->IsSourceFollowing()) {
            v->BindPositionSource(id);
        }
    }
    return 1;
}

C3dListenerParams* CWdmDriverContext::FindPositionSource(ULONG id) const {
    for (C3dListenerParams* s = m_pPositionSources; s; s = s->m_pNext) {
        if (s->Id() == id) {
            return s;
        }
    }
    return nullptr;
}

ULONG CWdmDriverContext::RemovePositionSource(ULONG id) {
    C3dListenerParams* source = FindPositionSource(id);
    if (!source) {
        return 0;
    }
    // No voice may keep the record once it is freed: the bound ones fall back to the
    // filter's default listener first.
    BeginGraphChange();
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        // A voice can refer to the record in two places, its own binding and its 3D buffer, and a
        // match in either must be undone before the delete.
        if (v->BoundListener() == source || v->Buffer3d().Listener() == source) {
            v->UnbindPositionSource();
        }
    }
    if (source->m_pPrev) {
        source->m_pPrev->m_pNext = source->m_pNext;
    } else {
        m_pPositionSources = source->m_pNext;
    }
    if (source->m_pNext) {
        source->m_pNext->m_pPrev = source->m_pPrev;
    }
    delete source;
    --m_nPositionSourceCount;
    EndGraphChange();

    // Without any source left the reverb returns to mode 4 with the stored record, and the reapply
    // flag is raised.
    if (m_nPositionSourceCount == 0) {
        if (m_pGlobalReverbNode) {
            m_pGlobalReverbNode->SetParams(&m_GlobalReverbRecord, m_bGlobalReverbLocked);
            m_pGlobalReverbNode->SetChannelMode(4);
            m_pGlobalReverbNode->SetMode(4);
        }
        if (m_bGraphBuilt) {
            BeginGraphChange();
            // Releasing all voices before allocating the first lets them compete for the slots
            // afresh. Without a built graph AllocateVoice would refuse them all, hence the test
            // above.
            ReleaseEveryVoice();
            AllocateEveryVoice();
            EndGraphChange();
        }
        m_bGlobalReverbReapply = 1;
        m_nCurrent3dSourceId = 0;
    }
    return 1;
}

void CWdmDriverContext::FreePositionSources() {
    // Bindings go first so that no voice on the list is bound to a record when the loop below
    // deletes it.
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        v->UnbindPositionSource();
    }
    while (m_pPositionSources) {
        // The link is read before the delete, as it lives in the record being freed.
        C3dListenerParams* next = m_pPositionSources->m_pNext;
        delete m_pPositionSources;
        m_pPositionSources = next;
    }
    m_nPositionSourceCount = 0;
}

void CWdmDriverContext::UpdatePositionSources(ULONG id) {
    // The voices hand their new 3D levels to their panners and reverb clients, which the render
    // pass reads: between two passes.
    BeginGraphChange();
    for (CVoiceBase* v = m_pVoiceHead; v; v = v->m_pNext) {
        if (v->Is3d() && v->BoundListener() && v->BoundSourceId() == id) {
            v->ApplyPositionSource(id);
        }
    }
    EndGraphChange();
}

void CWdmDriverContext::Apply3dSourceFactor() {
    const FLOAT factor = m_pParamBlock->m_f3dSourceFactor;
    for (C3dListenerParams* s = m_pPositionSources; s; s = s->m_pNext) {
        // The factor is written straight into each record's current values, and CommitDeferred
        // follows per record.
        s->CurrentGx().fRolloffMultiplier = factor;
        s->CommitDeferred();
    }
}
