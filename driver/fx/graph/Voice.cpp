// CVoiceBase: state, control interface and graph-node operations of a voice.
#include "driver/fx/graph/Voice.h"

#include <cmath>
#include <cstring>

#include "driver/fx/graph/ChannelSplitStream.h"
#include "driver/fx/support/CountOperations.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/positional/3dListenerParams.h"
#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"

namespace {

// Interaural delays in samples, indexed by |azimuth| / 3 (0 to 180 degrees).
constexpr UCHAR kDelay11025[61] = {0, 1, 0, 0, 2, 2, 1, 1, 3, 3, 2, 2, 4, 4, 3, 3, 5, 5, 4, 4, 6,
                                   6, 5, 5, 7, 7, 7, 6, 6, 8, 8, 6, 6, 6, 7, 7, 7, 5, 5, 6, 6, 6,
                                   4, 4, 5, 5, 3, 3, 4, 4, 2, 2, 3, 3, 1, 2, 2, 0, 0, 1, 0};
constexpr UCHAR kDelay22050[61] = {0,  0,  2,  1,  3,  2,  4,  3,  5,  4,  6,  5,  7,  6,  8,  7,
                                   9,  8,  10, 9,  11, 10, 12, 11, 13, 12, 12, 13, 13, 15, 15, 13,
                                   13, 14, 12, 13, 13, 11, 12, 10, 10, 11, 9,  10, 8,  9,  7,  8,
                                   6,  7,  5,  6,  4,  5,  3,  2,  3,  1,  2,  0,  0};
constexpr UCHAR kDelay44100[61] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 10, 11, 12, 13, 14, 15,
                                   16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 25, 28, 27, 29, 29, 27,
                                   28, 27, 25, 24, 25, 24, 22, 21, 22, 21, 20, 19, 18, 17, 16, 15,
                                   13, 12, 12, 11, 10, 9,  8,  5,  4,  3,  3,  2,  0};

constexpr ULONG kUnityLevel = 0x10000;

// An extensible format carries its real sample type in the subformat, so the tag alone settles
// only the plain case.
bool IsPcm(const WAVEFORMATEXTENSIBLE& f) {
    if (f.Format.wFormatTag == WAVE_FORMAT_PCM) {
        return true;
    }
    return f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
}

// A plain format has no speaker mask to disagree with, so it passes; an extensible one must carry
// exactly one of the listed masks.
bool IsPlainOrMask(const WAVEFORMATEXTENSIBLE& f, std::initializer_list<ULONG> masks) {
    if (f.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return true;
    }
    for (ULONG m : masks) {
        if (f.dwChannelMask == m) {
            return true;
        }
    }
    return false;
}

// Whether each source channel has its own output (else the channel map is used).
bool DirectLayout(const WAVEFORMATEXTENSIBLE& f) {
    // One channel and six to eight channels count as direct whatever their mask says. Two and four
    // depend on the mask: extensible stereo on the back pair (0x30) is not direct and goes through
    // the channel map. Three and five channels take the map in each case.
    switch (f.Format.nChannels) {
        case 1:
        case 6:
        case 7:
        case 8:
            return true;
        case 2:
            return IsPlainOrMask(f, {0, 3});
        case 4:
            return IsPlainOrMask(f, {0, 0x33, 0x603});
        default:
            return false;
    }
}

// Frames of one block at a working rate: the rule of the rate, rounded down.
ULONG BlockAt(ULONG workingRate, ULONG rate) {
    // Examples: 11025 gives 32 frames, 22050 gives 64, 44100 gives 128 and 48000 gives 256. The
    // first argument picks the rule and the second is the rate converted, so BlockAt(44100,
    // 192000) is 557, the source frames that one 44100 block uses up at 192000 Hz.
    return workingRate <= 44100 ? ULONG(ULONGLONG(rate) * 128 / 44100)
                                : ULONG(ULONGLONG(rate) * 256 / 48000);
}

}  // namespace

// --- Object ------------------------------------------------------------------------------------

CVoiceBase::CVoiceBase(IStreamManager* manager, CFilterUnknown* outer)
    : m_pManager(manager),
      m_Unknown(this, outer),
      // The property set answers through the voice's outer unknown.
      m_PropertySet(manager, m_Unknown.GetOuterUnknown()),
      m_Buffer3d(manager, manager ? manager->DefaultListener() : nullptr) {
    for (ULONG& v : m_anVolume) {
        v = 65535;
    }
}

// The voice leaves the manager's list before it is taken apart, and the graph change keeps a
// render pass from using the nodes while they go. After OrphanFromManager there is no manager to
// tell, and the parts are simply released.
CVoiceBase::~CVoiceBase() {
    if (m_pManager) {
        if (m_bRegistered) {
            m_pManager->RemoveVoiceFromList(this);
        }
        m_pManager->BeginGraphChange();
        ReleaseAttachments();
        ReleaseReverbSend();
        m_pManager->EndGraphChange();
    } else {
        ReleaseAttachments();
        ReleaseReverbSend();
    }
}

HRESULT CVoiceBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Three interface ids share the IVoiceControl pointer. The property set further down is
    // offered to 3D voices alone, so a 2D voice answers E_NOINTERFACE for it.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IVoiceControl) ||
        IsEqualGUID(riid, IID_IDspNode)) {
        *ppv = static_cast<IVoiceControl*>(this);
    } else if (IsEqualGUID(riid, IID_IVoiceFormat)) {
        *ppv = static_cast<IVoiceFormat*>(this);
    } else if (IsEqualGUID(riid, IID_IMixSource)) {
        *ppv = static_cast<IMixSource*>(this);
    } else if (IsEqualGUID(riid, IID_IDsDriverPropertySet) && m_b3dRequested) {
        *ppv = static_cast<IDsDriverPropertySet*>(&m_PropertySet);
    } else {
        return E_NOINTERFACE;
    }
    m_Unknown.AddRef();
    return S_OK;
}

// The three public IUnknown methods go to the outer unknown, so an aggregated voice shares its
// owner's identity and reference count.
HRESULT CVoiceBase::QueryInterface(REFIID riid, void** ppv) {
    return m_Unknown.GetOuterUnknown()->QueryInterface(riid, ppv);
}

ULONG CVoiceBase::AddRef() {
    return m_Unknown.GetOuterUnknown()->AddRef();
}

ULONG CVoiceBase::Release() {
    return m_Unknown.GetOuterUnknown()->Release();
}

// The record is cleared first, so a plain format ends up with a zero speaker mask and subformat,
// which BuildChannelMap and DirectLayout can then read without special care.
void CVoiceBase::CopyFormat(WAVEFORMATEXTENSIBLE* to, const WAVEFORMATEX* from) {
    std::memset(to, 0, sizeof(*to));
    // A plain record is 18 bytes: nothing behind it is the caller's.
    const size_t bytes =
        from->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(*from);
    std::memcpy(to, from, bytes);
}

// Init and SetFormat both pass through here, so the later code can rely on these limits. The block
// alignment must match exactly: 24-bit stereo has to state 6 bytes, and a 24-bit sample padded to
// 4 bytes is refused. 8-bit stereo with an unusual mask fails as well, because it would need the
// channel map.
bool CVoiceBase::IsPlayableFormat(const WAVEFORMATEXTENSIBLE& f, ULONG kind, bool threeD) {
    const ULONG channels = f.Format.nChannels;
    const ULONG bits = f.Format.wBitsPerSample;
    if (!IsPcm(f) || channels < 1 || channels > kMaxChannels) {
        return false;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    // The source buffer holds whole frames of channels x bits / 8 bytes; the data source
    // writes frames of the block alignment.
    if (f.Format.nBlockAlign != channels * bits / 8) {
        return false;
    }
    if (f.Format.nSamplesPerSec < 1 || f.Format.nSamplesPerSec > 192000) {
        return false;
    }
    // 8-bit sources have members for one channel and for directly laid-out stereo only.
    if (bits == 8 && (channels > 2 || !DirectLayout(f))) {
        return false;
    }
    if (threeD && (channels > 2 || bits > 16)) {
        return false;
    }
    if (kind == kVoiceKindMultichannel && ((channels != 6 && channels != 8) || bits < 16)) {
        return false;
    }
    if (kind == kVoiceKindStereo && channels > 2) {
        return false;
    }
    return true;
}

HRESULT CVoiceBase::Init(IUnknown** out, IStreamDataSource* source, const WAVEFORMATEX* format,
                         ULONG threeD, ULONG value, ULONGLONG value64, ULONG value2, ULONG kind) {
    // The manager is needed from here on, so a voice built without one cannot be initialised.
    if (!out || !source || !format || !m_pManager) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    WAVEFORMATEXTENSIBLE f;
    CopyFormat(&f, format);
    // An unknown kind is treated as a plain stream instead of being refused. It is settled before
    // the format test because that test depends on it.
    m_nKind = kind == kVoiceKindMultichannel || kind == kVoiceKindStereo ? kind : kVoiceKindStream;
    if (!IsPlayableFormat(f, m_nKind, threeD != 0)) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    m_pSource = source;
    m_b3dRequested = threeD ? 1 : 0;
    m_nValue = value;
    m_nValue64 = value64;
    m_nValue2 = value2;
    if (m_nKind == kVoiceKindStereo) {
        // The source sits at the listener.
        m_Buffer3d.SetModeWord(DS3DMODE_DISABLE);
    }
    m_InputFormat = f;
    m_OutputFormat = f;
    m_nFrequency = f.Format.nSamplesPerSec;
    m_nFraction = 0;
    m_nSourceFrames = 0;
    m_PropertySet.Attach(this);

    // A voice created while a global reverb node exists feeds it from the start.
    CGlobalReverbNode* node = m_pManager->GetGlobalReverbNode(1);
    if (node) {
        const ULONG mode = node->ChannelMode();
        // The result is ignored on purpose of the flow: a voice that gets no send here still
        // initialises, and Prepare tries again once the voice is found to feed the reverb.
        if ((mode == 8 || mode == 2 || mode == 1) ? m_b3dRequested : !m_b3dRequested) {
            EnsureEaxBuffer(mode);
        }
    }

    m_nErrorState = kVoiceStateSilent;
    m_nPlayState = kVoiceIdle;
    m_bLocked = 0;
    for (ULONG& v : m_anVolume) {
        v = 65535;
    }
    m_bVolumeDirty = 1;

    // Registration comes before allocation, and the flag records it. If the allocation below
    // fails, the caller gets no pointer, but the destructor still knows to take the voice off the
    // list.
    m_pManager->AddVoiceToList(this);
    m_bRegistered = 1;
    // Without a built graph no node is taken yet; Play allocates one when it finds the voice
    // without a consumer.
    if (m_pManager->IsGraphBuilt()) {
        const HRESULT hr = m_pManager->AllocateVoice(this, 1);
        if (FAILED(hr)) {
            return hr;
        }
    }
    IVoiceControl* control = static_cast<IVoiceControl*>(this);
    control->AddRef();
    *out = control;
    return m_pSource->AttachControl(control);
}

// For a manager that goes away before the voice. Afterwards Play, Update and Acquire fail with
// E_FAIL, while Stop and the destructor skip their graph changes. Listener pointers are dropped
// too, since they were obtained through the manager.
void CVoiceBase::OrphanFromManager() {
    m_pManager = nullptr;
    m_bRegistered = 0;
    m_pPrev = m_pNext = nullptr;
    m_PropertySet.OrphanFromFilter();
    m_pBoundListener = nullptr;
    m_Buffer3d.BindListener(nullptr);
}

// --- Preparation -------------------------------------------------------------------------------

void CVoiceBase::BuildChannelMap() {
    // Prepare comes here when the layout is not direct. The entries are output numbers of a
    // six-channel mix: 0 and 1 front left and right, 2 and 3 rear left and right, 4 centre, 5 low
    // frequency. The table below has rows for up to five channels, hence the limit.
    const ULONG n = m_InputFormat.Format.nChannels;
    if (n > 5) {
        return;
    }
    const ULONG mask =
        m_InputFormat.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? m_InputFormat.dwChannelMask : 0;
    // With no mask the channel count decides. Five channels give 0, 1, 4, 2, 3: the front pair,
    // the centre, then the rear pair.
    if (mask == 0) {
        static const LONG kByCount[6][5] = {
            {0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {0, 1, 0, 0, 0},
            {0, 4, 0, 0, 0}, {0, 1, 2, 3, 0}, {0, 1, 4, 2, 3},
        };
        for (ULONG c = 0; c < n; ++c) {
            m_aChannelMap[c] = kByCount[n][c];
        }
        return;
    }
    ULONG c = 0;
    // Channels of an extensible format are stored in ascending order of their mask bits, so the
    // n-th set bit belongs to the n-th channel. Mask 0x37 (front pair, centre, back pair) yields
    // 0, 1, 4, 2, 3.
    for (ULONG bit = 0; bit < 18 && c < n; ++bit) {
        if (!(mask & (1u << bit))) {
            continue;
        }
        LONG out;
        switch (1u << bit) {
            case SPEAKER_FRONT_LEFT:
                out = 0;
                break;
            case SPEAKER_FRONT_RIGHT:
                out = 1;
                break;
            case SPEAKER_FRONT_CENTER:
                out = 4;
                break;
            case SPEAKER_LOW_FREQUENCY:
                out = 5;
                break;
            case SPEAKER_BACK_LEFT:
            case SPEAKER_SIDE_LEFT:
                out = 2;
                break;
            case SPEAKER_BACK_RIGHT:
            case SPEAKER_SIDE_RIGHT:
                out = 3;
                break;
            default:
                // A position without an output of its own, such as back centre. OutputsOf turns -1
                // into both rear outputs.
                out = -1;
                break;
        }
        m_aChannelMap[c++] = out;
    }
}

// The step is how far the source advances per output frame, in 16.16 fixed point. A base of 65536
// with 33075 Hz at a working rate of 22050 gives 4096 * 33075 / 22050 = 6144, times 16 = 98304, or
// 1.5 source frames. The low four bits are zero. With no working rate yet the dirty flag stays
// set, so a later call does the work.
void CVoiceBase::UpdateStep() {
    const ULONG w = WorkingRate();
    if (!m_bStepDirty || w == 0) {
        return;
    }
    ULONG maxRate = m_pManager ? m_pManager->MaxRate() : 0;
    if (maxRate == 0) {
        maxRate = 192000;
    }
    ULONGLONG step = (ULONGLONG(m_nStepBase / 16) * m_nFrequency / w) * 16;
    // Two caps follow: the source may not be consumed faster than the maximum rate, nor at more
    // than ten frames per output frame (0xA0000). Prepare sizes the source buffer from the same
    // two limits, so they must be changed together.
    if (ULONGLONG(maxRate) * 4096 < ULONGLONG(w) * step / 16) {
        step = (ULONGLONG(maxRate) * 4096 / w) * 16;
    }
    if (step > 0xA0000) {
        step = 0xA0000;
    }
    m_nStep = ULONG(step);
    m_bStepDirty = 0;
}

// Despite its name the result says whether the voice feeds the global reverb, not whether it is
// placed in space: in mode 4 it is the 2D voices that become active. Prepare needs the answer
// before it picks a rate.
void CVoiceBase::Compute3dActive() {
    // The voice feeds the global reverb when its mode takes voices of its kind: 3D voices in
    // modes 1, 2 and 8, the others in mode 4.
    CGlobalReverbNode* node = m_pManager->GetGlobalReverbNode(1);
    LONG active = 0;
    if (node) {
        const ULONG mode = node->ChannelMode();
        if (mode == 1 || mode == 2 || mode == 8) {
            active = m_b3dRequested;
        } else if (mode == 4) {
            active = !m_b3dRequested;
        }
    }
    const CEffectParamBlock* params = m_pManager->ParamBlock();
    // These voices stay out of the reverb whatever its mode: the multichannel kind, and 2D stereo
    // above 48000 Hz while the high-rate switch is on.
    if (m_nKind == kVoiceKindMultichannel ||
        (!m_b3dRequested && m_InputFormat.Format.nChannels == 2 && m_nFrequency > 48000 &&
         params->m_bHighRateSwitch)) {
        active = 0;
    }
    m_b3dActive = active;
}

// Fixes the working rate and output format, allocates the source buffer, connects to the manager
// and lastly adds the reverb source. A failure part way leaves what was already made in place;
// ReleaseAttachments frees it, and a repeated Prepare reuses the buffer.
HRESULT CVoiceBase::Prepare(ULONG full) {
    Compute3dActive();
    m_nFraction = 0;
    m_nStepBase = 65536;
    m_bStepDirty = 1;

    const WAVEFORMATEXTENSIBLE& in = m_InputFormat;
    m_OutputFormat = in;
    const ULONG f = m_nFrequency;
    const LONG rateClass = m_pManager->ParamBlock()->m_nRateClass;
    ULONG w;
    // The frequency is rounded up to a working rate and the step makes up the difference: 32000 Hz
    // runs at 44100. 3D and reverb-fed voices stop at 44100, the highest rate for which
    // ApplyLevels has a delay table, so a 3D voice of 48000 Hz runs at 44100. 96000 and 192000
    // need a high enough rate class; otherwise such sources run at 48000.
    if (f <= 11025) {
        w = 11025;
    } else if (f <= 22050) {
        w = 22050;
    } else if (f <= 44100 || m_b3dRequested || m_b3dActive) {
        w = 44100;
    } else if (f > 48000 && rateClass >= 5) {
        w = f > 96000 && rateClass > 5 ? 192000 : 96000;
    } else {
        w = 48000;
    }

    ULONG outChannels = in.Format.nChannels;
    m_bDirectLayout = DirectLayout(in) ? 1 : 0;
    // A seventh channel is played on two outputs, 6 and 7 (see OutputsOf), so the voice needs
    // eight.
    if (outChannels == 7) {
        outChannels = 8;
    }
    if (!m_bDirectLayout) {
        // The map holds output numbers up to 5, so a mapped voice has six outputs even for three
        // source channels.
        outChannels = 6;
        BuildChannelMap();
    }
    // The voice hands on float samples.
    WAVEFORMATEX& o = m_OutputFormat.Format;
    o.nSamplesPerSec = w;
    o.nChannels = WORD(outChannels);
    o.wBitsPerSample = 32;
    // Four bytes per float sample: six channels at 48000 Hz give a block alignment of 24 and
    // 1152000 bytes per second.
    o.nBlockAlign = WORD(outChannels * 4);
    o.nAvgBytesPerSec = w * o.nBlockAlign;
    if (o.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        m_OutputFormat.Samples.wValidBitsPerSample = 32;
    }

    if (m_b3dActive && in.Format.nChannels > 2 && !AllocMixBuffer()) {
        // Without the mix buffer the voice gives up its reverb feed and plays on dry instead of
        // failing.
        m_b3dActive = 0;
    }

    // The source buffer first: a voice that cannot hold a block is never connected.
    if (!m_pSourceBuffer) {
        ULONG maxRate = m_pManager->MaxRate();
        if (maxRate == 0) {
            maxRate = 192000;
        }
        // Enough source frames for one block at the largest step UpdateStep allows. At 11025 the
        // tenfold limit wins: 10 * 32 = 320 against 557, so 336 frames with the reserve. At 44100
        // the maximum rate wins with 557 against 1280, giving 573.
        const ULONG ten = 10 * BlockAt(w, w);
        const ULONG top = BlockAt(w, maxRate);
        const ULONG frames = (ten < top ? ten : top) + 16;
        // The sizes are set only together with the allocation. A new format must therefore go
        // through ReleaseAttachments first, as SetFormat does, or the old sizes would stay.
        m_nBlockSize = BlockAt(w, w);
        const ULONG bits = in.Format.wBitsPerSample;
        // 24-bit samples take four bytes each in this buffer, though three in the source.
        m_nSampleBytes = bits > 16 ? 4 : bits / 8;
        const ULONGLONG bytes = ULONGLONG(frames) * in.Format.nChannels * m_nSampleBytes;
        m_pSourceBuffer = static_cast<BYTE*>(AlignedAlloc(SIZE_T(bytes)));
        if (!m_pSourceBuffer) {
            return E_OUTOFMEMORY;
        }
        std::memset(m_pSourceBuffer, 0, SIZE_T(bytes));
        m_nSourceBytes = ULONG(bytes);
        m_nSourceCapacity = frames;
        m_nSourceFrames = 0;
    }

    ULONG units = 0;
    // The record goes both ways: the manager reads the wanted format from it and may write back
    // fewer channels. The fields that depend on the channel count are taken over below; rate and
    // sample size keep their values.
    WaveFormatRecord record;
    std::memcpy(&record, &m_OutputFormat, sizeof(record));
    const HRESULT hr = m_pManager->ConnectVoice(this, &record, m_b3dRequested != 0, &units,
                                                m_nKind == kVoiceKindMultichannel, false);
    if (FAILED(hr)) {
        return hr;
    }
    // The manager may have limited the channels to the mix.
    m_OutputFormat.Format.nChannels = record.Format.nChannels;
    m_OutputFormat.Format.nBlockAlign = record.Format.nBlockAlign;
    m_OutputFormat.Format.nAvgBytesPerSec = record.Format.nAvgBytesPerSec;
    if (units) {
        m_pManager->UpdateVoiceSlots(this, units, true);
    }

    // From here on a failure costs the reverb feed and not the voice: Prepare still returns
    // success. The source works on the same block length as the voice, for example 64 frames at
    // 22050.
    if (m_b3dActive) {
        CGlobalReverbNode* node = m_pManager->GetGlobalReverbNode(1);
        if (node && SUCCEEDED(EnsureEaxBuffer(node->ChannelMode())) && !m_p3dSource) {
            const ULONG a = w == 48000 ? 44100 : w;
            C3dSource* source = new C3dSource;
            if (source) {
                source->AddRef();
                if (source->Init(a, a * 128 / 44100, C3dSource::kMono) &&
                    SUCCEEDED(m_pManager->ConnectToGlobalReverb(source, a))) {
                    // The reference taken above now belongs to this member and is given back in
                    // ReleaseAttachments.
                    m_p3dSource = source;
                    if (m_pEaxBuffer) {
                        m_pEaxBuffer->AttachSource(source);
                    }
                } else {
                    source->Release();
                }
            }
        }
    }
    return S_OK;
}

HRESULT CVoiceBase::Acquire(ULONG full) {
    // A consumer means that the voice is already prepared and connected, so repeated calls change
    // nothing.
    if (m_pConsumer) {
        return S_OK;
    }
    if (!m_pManager) {
        return E_FAIL;
    }
    return Prepare(full);
}

// Undoes Prepare and leaves the voice ready for another one. The callers that have a manager hold
// a graph change around it, since the render path uses these objects. The reverb send is kept, so
// its settings survive a new preparation; ReleaseReverbSend deletes it.
void CVoiceBase::ReleaseAttachments() {
    if (m_pConsumer) {
        m_pConsumer->Stop();
    }
    if (m_pConverter) {
        CChannelSplitStream* converter = m_pConverter;
        m_pConverter = nullptr;
        converter->DetachNodes();
        converter->Release();
    }
    Attach(nullptr);
    if (m_nUnits && m_pManager) {
        m_pManager->UpdateVoiceSlots(this, m_nUnits, false);
    }
    m_nUnits = 0;
    if (m_p3dSource) {
        C3dSource* source = m_p3dSource;
        m_p3dSource = nullptr;
        // The send must let go of the source before the last reference here is dropped, or it
        // would be left with a dangling pointer.
        if (m_pEaxBuffer) {
            m_pEaxBuffer->AttachSource(nullptr);
        }
        source->Stop();
        source->Release();
    }
    AlignedFree(m_pSourceBuffer);
    m_pSourceBuffer = nullptr;
    m_nSourceBytes = 0;
    m_nSourceCapacity = 0;
    m_nSourceFrames = 0;
}

void CVoiceBase::ReleaseReverbSend() {
    delete m_pEaxBuffer;
    m_pEaxBuffer = nullptr;
}

HRESULT CVoiceBase::EnsureEaxBuffer(ULONG mode) {
    if (mode != 1 && mode != 2 && mode != 4 && mode != 8) {
        return E_NOTIMPL;
    }
    // An existing send is kept when its mode already covers the wanted one, and set up anew
    // otherwise. A send of mode 2 serves modes 2 and 4, but a request for mode 8 resets it to
    // defaults; a send of mode 8 also serves 2 and 4.
    if (m_pEaxBuffer) {
        const ULONG have = m_pEaxBuffer->m_nMode;
        if ((mode == 8 && have > 7) || ((mode == 2 || mode == 4) && have > 1) ||
            (mode == 1 && have != 0)) {
            return S_OK;
        }
    } else {
        CGlobalReverbNode* node = m_pManager ? m_pManager->GetGlobalReverbNode(1) : nullptr;
        if (!node) {
            return E_NOTIMPL;
        }
        m_pEaxBuffer = new CEax2Buffer(node);
        if (!m_pEaxBuffer) {
            return E_OUTOFMEMORY;
        }
        // The send can be created after the source, in which case Prepare's own attachment has
        // been missed and is made here.
        if (m_p3dSource) {
            m_pEaxBuffer->AttachSource(m_p3dSource);
        }
    }
    switch (mode) {
        case 8:
            return m_pEaxBuffer->SetDefaults();
        case 1:
            m_pEaxBuffer->ResetMix();
            return S_OK;
        default:
            return ResetReverbSend(m_pEaxBuffer);
    }
}

// Mode 2 is the mark that EnsureEaxBuffer accepts for both 2 and 4, so the next request keeps this
// send with its settings.
HRESULT CVoiceBase::ResetReverbSend(CEax2Buffer* send) {
    send->ResetMix();
    send->m_nMode = 2;
    return CGlobalReverbNode::SetSourceParams(send, &kI3dl2DefaultSource);
}

// --- Control -----------------------------------------------------------------------------------

HRESULT CVoiceBase::Attach(IVoiceControl* consumer) {
    // The panner and channel control are further interfaces of the old consumer, so they go before
    // it. With a null consumer the method ends as a plain detach.
    if (m_pPanner) {
        m_pPanner->Release();
        m_pPanner = nullptr;
    }
    if (m_pChannelControl) {
        m_pChannelControl->Release();
        m_pChannelControl = nullptr;
    }
    if (m_pConsumer) {
        IVoiceControl* old = m_pConsumer;
        m_pConsumer = nullptr;
        old->Release();
    }
    if (!consumer) {
        return S_OK;
    }
    consumer->AddRef();
    m_pConsumer = consumer;
    HRESULT hr = S_OK;
    void* p = nullptr;
    // 3D voices are placed by their panner; listener-following voices set their levels there.
    if (m_b3dRequested || IsSourceFollowing()) {
        hr = consumer->QueryInterface(IID_IDspPanner, &p);
        if (SUCCEEDED(hr)) {
            m_pPanner = static_cast<IDspPanner*>(p);
        }
    }
    p = nullptr;
    if (SUCCEEDED(consumer->QueryInterface(IID_IVoiceControl, &p))) {
        m_pChannelControl = static_cast<IVoiceControl*>(p);
    }
    // A missing panner is an error for a 3D voice only. The consumer stays attached even then,
    // until the next Attach.
    return m_b3dRequested ? hr : S_OK;
}

// The answer is the number 1 or 0 and not an error code: both pass SUCCEEDED, so callers must
// compare the value.
HRESULT CVoiceBase::IsAttached() {
    return m_pConsumer ? 1 : 0;
}

HRESULT CVoiceBase::Play() {
    if (m_nPlayState == kVoicePlaying) {
        return S_OK;
    }
    if (!m_pManager) {
        return E_FAIL;
    }
    if (!m_pConsumer) {
        const HRESULT hr = m_pManager->AllocateVoice(this, 1);
        if (FAILED(hr)) {
            // A 2D voice reports a general failure and keeps its error state; a 3D voice records
            // the failed start and passes the real code on.
            if (!m_b3dRequested) {
                return E_FAIL;
            }
            m_nErrorState = kVoiceStatePlayFailed;
            return hr;
        }
    }
    m_nSourceFrames = 0;
    m_nPlayState = kVoicePlaying;
    // Levels are brought up to date before the consumer starts, so the first block is not played
    // with old ones.
    Refresh();
    // The consumer and the 3D source restart their state: a pass already running ends first.
    m_pManager->BeginGraphChange();
    if (m_pConsumer) {
        m_pConsumer->Play();
    }
    if (m_p3dSource) {
        m_p3dSource->Start();
    }
    m_pManager->EndGraphChange();
    m_nErrorState = kVoiceStatePlaying;
    // The source format stays as it is while the voice plays.
    m_bLocked = 1;
    return S_OK;
}

HRESULT CVoiceBase::Stop() {
    if (m_nPlayState == kVoiceStopped) {
        return S_OK;
    }
    ULONG position = 0;
    // The position has to be read while the voice still counts as running: once it is stopped,
    // GetPlayPosition returns this stored value.
    if (SUCCEEDED(GetPlayPosition(&position))) {
        m_nStoppedPosition = position;
    }
    IStreamManager* manager = m_pManager;
    if (manager) {
        manager->BeginGraphChange();
    }
    if (m_pConsumer) {
        m_pConsumer->Stop();
    }
    if (m_p3dSource) {
        m_p3dSource->Stop();
    }
    if (manager) {
        manager->EndGraphChange();
    }
    m_nErrorState = kVoiceStateSilent;
    m_nPlayState = kVoiceStopped;
    m_bLocked = 0;
    return S_OK;
}

// Unlike Stop, this takes no graph change and saves no position, so later position queries report
// the value of an earlier Stop. The state it leaves tells a bumped voice from one that was stopped
// normally.
void CVoiceBase::ForceStop() {
    if (m_pConsumer) {
        m_pConsumer->Stop();
    }
    if (m_p3dSource) {
        m_p3dSource->Stop();
    }
    m_nErrorState = kVoiceStateBumped;
    m_nPlayState = kVoiceStopped;
    m_bLocked = 0;
}

HRESULT CVoiceBase::Start(ULONG a, ULONG b, ULONG c) {
    return m_pConsumer ? m_pConsumer->Start(a, b, c) : S_OK;
}

HRESULT CVoiceBase::GetPlayPosition(ULONG* position) {
    if (!position) {
        return E_INVALIDARG;
    }
    // A stopped or unconnected voice still fills in the last stored position, although the return
    // code is a failure.
    if (m_nPlayState == kVoiceStopped || !m_pConsumer) {
        *position = m_nStoppedPosition;
        return E_NOTIMPL;
    }
    ULONG frames = 0;
    m_pConsumer->GetPlayPosition(&frames);
    // The consumer counts frames at 44100 Hz, which are converted to source frames and then to
    // bytes. For 16-bit stereo at 22050 Hz, 44100 frames become 22050 source frames and 88200
    // bytes. Rounding happens before the multiplication by the frame size, so the result falls on
    // a whole frame.
    const ULONGLONG bytes = ULONGLONG(m_InputFormat.Format.wBitsPerSample / 8) *
                            m_InputFormat.Format.nChannels *
                            (ULONGLONG(frames) * m_nFrequency / 44100);
    *position = ULONG(bytes);
    return S_OK;
}

// The working rate and the node stay as prepared; the change of pitch comes from the step alone,
// which the dirty flag has UpdateStep recompute.
HRESULT CVoiceBase::SetFrequency(ULONG hz) {
    if (hz == m_nFrequency) {
        return S_OK;
    }
    m_nFrequency = hz;
    m_bStepDirty = 1;
    if (m_nPlayState == kVoicePlaying) {
        Refresh();
    }
    return S_OK;
}

HRESULT CVoiceBase::SetVolume(ULONG left, ULONG right) {
    if (left > 65535 || right > 65535) {
        return E_INVALIDARG;
    }
    m_anVolume[0] = left;
    m_anVolume[1] = right;
    m_bVolumeDirty = 1;
    // A 3D voice, or one without a consumer, just stores the volumes: they reach the output
    // through the levels or when Update sends them again. Other voices hand them straight to the
    // consumer.
    if (!m_pConsumer || m_b3dRequested) {
        if (m_nPlayState == kVoicePlaying) {
            Refresh();
        }
        return S_OK;
    }
    if (m_pEaxBuffer && m_pManager && m_pManager->IsGlobalReverb2D()) {
        m_pEaxBuffer->SetVolumes(left / 2, right / 2);
    }
    return m_pConsumer->SetVolume(left, right);
}

// Writes one or two output numbers and returns how many, so the caller's array must hold two. For
// the direct layouts the channel must be below the source's count, which SetChannelVolume checks;
// the tables are indexed without a test.
ULONG CVoiceBase::OutputsOf(ULONG channel, LONG* out) const {
    const ULONG n = m_InputFormat.Format.nChannels;
    if (!m_bDirectLayout) {
        if (channel >= kMapEntries) {
            return 0;
        }
        const LONG m = m_aChannelMap[channel];
        if (m < 0) {
            out[0] = 2;
            out[1] = 3;
            return 2;
        }
        out[0] = m;
        return 1;
    }
    // Sources keep the centre and low-frequency channels at 2 and 3, while the mix has them at 4
    // and 5. In a six-channel source, channel 2 thus goes to output 4 and channel 4 to output 2.
    static const LONG kMap6[6] = {0, 1, 4, 5, 2, 3};
    static const LONG kMap8[8] = {0, 1, 4, 5, 6, 7, 2, 3};
    switch (n) {
        case 6:
            out[0] = kMap6[channel];
            return 1;
        case 7:
            if (channel == 6) {
                out[0] = 6;
                out[1] = 7;
                return 2;
            }
            out[0] = kMap6[channel];
            return 1;
        case 8:
            out[0] = kMap8[channel];
            return 1;
        default:
            out[0] = LONG(channel);
            return 1;
    }
}

HRESULT CVoiceBase::SetChannelVolume(LONG channel, ULONG volume) {
    const LONG channels = LONG(m_InputFormat.Format.nChannels);
    // Channel -1 addresses the whole voice. The upper bound also keeps the index within the volume
    // array.
    if (channel < -1 || channel >= channels || channel >= LONG(kMaxChannels) || volume > 65535) {
        return E_INVALIDARG;
    }
    // A volume of 0 is raised to 1, both in the stored value and in what the consumer receives.
    if (volume == 0) {
        volume = 1;
    }
    if (channel < 0) {
        for (ULONG& v : m_anVolume) {
            v = volume;
        }
    } else {
        m_anVolume[channel] = volume;
    }
    m_bVolumeDirty = 1;
    if (!m_b3dRequested && m_pEaxBuffer) {
        m_pEaxBuffer->SetVolumes(m_anVolume[0] / 2, m_anVolume[1] / 2);
    }
    if (m_pChannelControl) {
        if (channel < 0) {
            return m_pChannelControl->SetChannelVolume(-1, volume);
        }
        // The consumer's channels are the voice's outputs.
        LONG outs[2];
        const ULONG count = OutputsOf(ULONG(channel), outs);
        HRESULT hr = S_OK;
        // One source channel may need two calls: channel 6 of a seven-channel voice sets outputs 6
        // and 7. The first failure ends the loop.
        for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            hr = m_pChannelControl->SetChannelVolume(outs[i], volume);
        }
        return hr;
    }
    if (m_nPlayState == kVoicePlaying) {
        Refresh();
    }
    return S_OK;
}

HRESULT CVoiceBase::Update(ULONG full) {
    if (!m_pManager) {
        return E_FAIL;
    }
    // A new preparation: the voice leaves its node and takes one again.
    const LONG wasPlaying = m_nPlayState == kVoicePlaying;
    HRESULT hr = S_OK;
    if (m_pManager->IsGraphBuilt()) {
        // Release and allocation share one graph change, so no render pass sees the voice half
        // connected.
        m_pManager->BeginGraphChange();
        ReleaseAttachments();
        hr = m_pManager->AllocateVoice(this, full ? full : 1);
        m_pManager->EndGraphChange();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The node may be a new one, so the stored volumes are sent to it again.
    if (m_pChannelControl) {
        for (ULONG c = 0; c < m_InputFormat.Format.nChannels; ++c) {
            SetChannelVolume(LONG(c), m_anVolume[c]);
        }
    } else {
        SetVolume(m_anVolume[0], m_anVolume[1]);
    }
    if (wasPlaying) {
        // Play returns at once for a voice that counts as playing, so the state is set back to
        // have it start the new node.
        m_nPlayState = kVoiceStopped;
        return Play();
    }
    return S_OK;
}

HRESULT CVoiceBase::SetFormat(const WAVEFORMATEX* format) {
    if (!format) {
        return E_INVALIDARG;
    }
    // The lock is set by Play and lifted by Stop, so a playing voice must be stopped before its
    // format can change.
    if (m_bLocked) {
        return HX_E_WRONG_STATE;
    }
    WAVEFORMATEXTENSIBLE f;
    CopyFormat(&f, format);
    if (!IsPlayableFormat(f, m_nKind, m_b3dRequested != 0)) {
        return HX_E_RESOURCE_UNAVAILABLE;
    }
    if (m_pManager) {
        m_pManager->BeginGraphChange();
    }
    ReleaseAttachments();
    // The first 24 bytes are the new format; the subformat stays.
    std::memcpy(&m_InputFormat, &f, sizeof(WaveFormatRecord));
    m_nFrequency = f.Format.nSamplesPerSec;
    m_bStepDirty = 1;
    m_nFraction = 0;
    HRESULT hr = S_OK;
    if (m_pManager) {
        // If this allocation fails, the new format is already in place and the voice is left
        // without a node; the next Play tries again.
        if (m_pManager->IsGraphBuilt()) {
            hr = m_pManager->AllocateVoice(this, 1);
        }
        m_pManager->EndGraphChange();
    }
    return hr;
}

// --- 3D ----------------------------------------------------------------------------------------

ULONGLONG CVoiceBase::Loudness() const {
    // The mean of both levels times the factor. The added 1 keeps the result above zero even for a
    // silent voice: levels 65535 and 32767 with factor 1 give 49151 + 1 = 49152.
    return ULONGLONG((ULONGLONG(m_anLevel[0]) + m_anLevel[1]) >> 1) * m_nLevelFactor + 1;
}

void CVoiceBase::BindPositionSource(ULONG id) {
    m_nBoundId = id;
    m_pBoundListener = m_pManager ? m_pManager->FindPositionSource(id) : nullptr;
    if (m_pBoundListener) {
        m_Buffer3d.BindListener(m_pBoundListener);
    }
}

// The buffer falls back to the default listener, but no listener counts as bound, so the next
// ApplyPositionSource looks its id up again.
void CVoiceBase::UnbindPositionSource() {
    m_pBoundListener = nullptr;
    m_nBoundId = 0;
    m_Buffer3d.BindListener(m_pManager ? m_pManager->DefaultListener() : nullptr);
}

void CVoiceBase::ApplyPositionSource(ULONG id) {
    if (!m_pManager) {
        return;
    }
    // The lookup is repeated when the id changes or nothing is bound. If the new id is unknown but
    // an older listener is bound, the voice goes on being placed against the older one.
    if (!m_pBoundListener || m_nBoundId != id) {
        if (m_pManager->FindPositionSource(id)) {
            BindPositionSource(id);
        } else if (!m_pBoundListener) {
            // No listener of that id yet: nothing to place the voice against.
            return;
        }
    }
    // Levels are recomputed in any play state but sent only while playing; Play sends them itself
    // when it starts.
    if (Recompute3d(m_pBoundListener) && m_nPlayState == kVoicePlaying) {
        ApplyLevels();
    }
}

// Places the voice against the listener and passes what changed to the reverb. TRUE tells the
// caller that the panner needs the new levels. The change flags are read after the buffer's own
// Recompute.
BOOL CVoiceBase::Recompute3d(C3dListenerParams* listener) {
    if (!listener) {
        return FALSE;
    }
    BOOL changed = m_Buffer3d.Recompute(listener);
    ComputeLevels();
    if (!m_pEaxBuffer) {
        return changed;
    }
    const ULONG flags = m_Buffer3d.m_nDirty;
    const ULONG mode = m_pManager ? m_pManager->GetGlobalMode() : 0;
    if (flags & 0x2) {
        m_pEaxBuffer->SetDistance(FLOAT(m_Buffer3d.m_dDistance));
    }
    if ((flags & 0x4) && mode == 8 && m_p3dSource) {
        FLOAT d[3] = {0.0f, 0.0f, 0.0f};
        // At zero distance there is no direction, so the source gets a zero vector.
        if (m_Buffer3d.m_dDistance != 0.0) {
            d[0] = m_Buffer3d.m_afDirection[0] * 0.5f;
            d[1] = m_Buffer3d.m_afDirection[1];
            d[2] = m_Buffer3d.m_afDirection[2] * 0.5f;
        }
        m_p3dSource->SetDirection(d);
    }
    if ((flags & (0x20 | 0x40 | 0x400)) && mode > 7) {
        const DS3DBUFFER& b = m_Buffer3d.Cached();
        const double dist = m_Buffer3d.m_dDistance;
        // Although it is handed to SetConeFactor, this value follows the distance: 0 up to the
        // minimum, 1 from the maximum on and linear between. With limits 1 and 11, a distance of 6
        // gives 0.5.
        double e = 0.0;
        if (dist >= b.flMaxDistance) {
            e = 1.0;
        } else if (dist > b.flMinDistance && b.flMaxDistance > b.flMinDistance) {
            e = (dist - b.flMinDistance) / (double(b.flMaxDistance) - b.flMinDistance);
        }
        m_pEaxBuffer->SetConeFactor(FLOAT(e));
    }
    if ((flags & 0x400) || m_pEaxBuffer->m_nDirty) {
        m_pEaxBuffer->ApplyPending();
        const LONG direct = m_pEaxBuffer->m_lDirect;
        double g = 0.0;
        // The direct level is in hundredths of a decibel, and -10000 or less is silence. Gain 1.0
        // with -600 gives 65535 * 10^-0.3, about 32845. A positive level can exceed full scale,
        // which is why the rounded value is limited.
        if (direct > -10000) {
            g = double(m_Buffer3d.m_fGain) * 65535.0 * std::pow(10.0, direct / 2000.0);
        }
        const double rounded = std::floor(g + 0.5);
        m_nSendGain = rounded > 65535.0 ? 0xFFFF : rounded < 0 ? 0 : ULONG(rounded);
        // The first ComputeLevels call above used the old send gain, so the levels are worked out
        // again with the new one.
        ComputeLevels();
        return TRUE;
    }
    return changed;
}

void CVoiceBase::ComputeLevels() {
    // A 3D voice's levels follow its distance, cone and send; a 2D voice's only its volumes.
    const ULONG gain =
        m_b3dRequested ? (m_pEaxBuffer ? m_nSendGain : m_Buffer3d.m_nGain16) : 0xFFFF;
    for (ULONG c = 0; c < 2; ++c) {
        // Dividing by 0xFFFF instead of shifting keeps full volume at full gain exactly 65535.
        // Volume 32768 with gain 32768 gives 16384.
        m_anLevel[c] = ULONG(ULONGLONG(m_anVolume[c]) * gain / 0xFFFF);
    }
}

void CVoiceBase::Refresh() {
    ComputeLevels();
    // Other 2D voices have no panner to inform; their volumes went to the consumer in the setters.
    if ((m_b3dRequested || IsSourceFollowing()) && m_pManager) {
        // The panner and the reverb client take the new levels between two render passes.
        m_pManager->BeginGraphChange();
        ApplyLevels();
        m_pManager->EndGraphChange();
    }
}

void CVoiceBase::ApplyLevels() {
    if (!m_pPanner || !m_pManager) {
        return;
    }
    ULONG level[2] = {m_anLevel[0], m_anLevel[1]};
    if (IsSourceFollowing()) {
        // A listener-following voice is not placed itself: straight ahead, no delay between the
        // ears, and its two levels passed on unchanged.
        m_pPanner->SetAzimuth(0, 0, 0, 0, level[0], level[1], kUnityLevel, kUnityLevel);
        m_bLevelsApplied = 1;
        return;
    }
    // A source with several channels is placed as one point, so both sides take the louder level:
    // 20000 and 50000 become 50000 twice.
    if (m_InputFormat.Format.nChannels >= 2) {
        const ULONG top = level[0] > level[1] ? level[0] : level[1];
        level[0] = level[1] = top;
    }
    const UCHAR* table;
    switch (WorkingRate()) {
        case 11025:
            table = kDelay11025;
            break;
        case 22050:
            table = kDelay22050;
            break;
        case 44100:
            table = kDelay44100;
            break;
        default:
            // Without a delay table for the rate the panner keeps its former settings.
            return;
    }
    const LONG azimuth = m_Buffer3d.m_nQuantAzimuth;
    LONG magnitude = azimuth < 0 ? -azimuth : azimuth;
    // Angles beyond 180 degrees are folded back to the other side's equivalent: 200 becomes 160,
    // and 160 / 3 gives index 53. The bound at the lookup catches what the folding leaves out of
    // range.
    if (magnitude > 180) {
        magnitude = 360 - magnitude;
    }
    const ULONG index = ULONG(magnitude) / 3;
    const ULONG delay = table[index < 61 ? index : 60];
    const ULONG delayA = azimuth < 1 ? 0 : delay;
    const ULONG delayB = azimuth < 1 ? delay : 0;

    const CEffectParamBlock* params = m_pManager->ParamBlock();
    const LONG code = params->m_nSpeakerConfigCode;
    ULONG front;
    ULONG back;
    const ULONG l = level[0];
    // With rear speakers, or the pan option set, the level is split by the 16.16 front and back
    // weights. Otherwise nothing goes to the back and the front gets two thirds: 60000 becomes
    // 40000.
    if (params->m_nVoicePanOption || code == kSpeakerQuad || code == kSpeakerSurround ||
        code == kSpeaker51 || code == kSpeaker71 || code == kSpeaker51Surround) {
        front = ULONG((ULONGLONG(l) * ULONG(m_Buffer3d.m_nFrontWeight)) >> 16);
        back = ULONG((ULONGLONG(l) * ULONG(m_Buffer3d.m_nBackWeight)) >> 16);
    } else {
        back = 0;
        front = l * 2 / 3;
    }
    m_pPanner->SetAzimuth(azimuth, m_Buffer3d.m_nQuantElevation, delayA, delayB, level[0], level[1],
                          front, back);
    if (m_pEaxBuffer && (m_pManager->IsGlobalReverb2D() || m_b3dRequested)) {
        // A 3D voice sends a quarter of its level to the reverb, so 60000 becomes 15000.
        const ULONG shift = m_b3dRequested ? 2 : 1;
        m_pEaxBuffer->SetVolumes(level[0] >> shift, level[1] >> shift);
    }
    m_bLevelsApplied = 1;
}
