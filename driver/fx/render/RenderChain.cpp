// Construction, Init and destruction of the render chain, its graph interfaces and the
// operations its filter calls.
//
// Engines of the chain that this build does not have yet (key shift) are never created: their
// stages pass the block through, and an operation that would have to create one reports that it
// cannot.
#include "driver/fx/render/RenderChain.h"

#include <ipp.h>

#include <cstring>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IStreamManager.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/virtualizers/output/Decimator6.h"
#include "driver/fx/virtualizers/output/Dither.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneV2.h"
#include "driver/fx/virtualizers/stages/GraphicEqualizer.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"
#include "driver/fx/virtualizers/stages/SmartVolume.h"
#include "driver/fx/virtualizers/speaker/SpeakerShifter.h"
#include "driver/fx/virtualizers/headphone/SurroundHeadphone.h"
#include "driver/fx/virtualizers/output/Upsampler4x.h"
#include "driver/fx/virtualizers/speaker/VirtualSpeaker.h"

namespace {

// Output frames of one block at each pair of rates; 0 for a pair without an output-rate stage.
ULONG MaxBlockFrames(ULONG internalRate, ULONG outputRate) {
    if (outputRate == internalRate) {
        return CRenderChain::kBlockFrames;
    }
    if ((internalRate == 48000 && outputRate == 96000) ||
        (internalRate == 44100 && outputRate == 88200)) {
        return 2 * CRenderChain::kBlockFrames;
    }
    if ((internalRate == 48000 && outputRate == 192000) ||
        (internalRate == 44100 && outputRate == 176400)) {
        return 4 * CRenderChain::kBlockFrames;
    }
    if (internalRate == 48000 && outputRate == 8000) {
        return CDecimator6::MaxOutputs(CRenderChain::kBlockFrames);
    }
    return 0;
}

}  // namespace

CRenderChain::CRenderChain()
    : m_pfVirtualBass(CreateVirtualBass), m_pfAdaptiveVolume(CreateAdaptiveVolume) {
    for (float& gain : m_afChannelGain) {
        gain = 1.0f;
    }
}

CRenderChain::~CRenderChain() {
    Disconnect();
    InitCleanup();
    SetKeyShiftActive(0);
    delete m_pDolby;
    m_pDolby = nullptr;
    delete m_pDolbyV2;
    m_pDolbyV2 = nullptr;
    if (m_pAdaptiveVolume) {
        m_pAdaptiveVolume->Destroy();
        m_pAdaptiveVolume = nullptr;
    }
    if (m_pVirtualBass) {
        m_pVirtualBass->Destroy();
        m_pVirtualBass = nullptr;
    }
    for (CDecimator6*& d : m_apDecimator) {
        delete d;
        d = nullptr;
    }
}

void CRenderChain::SetEngineFactories(VirtualBassFactory virtualBass,
                                      AdaptiveVolumeFactory adaptive) {
    m_pfVirtualBass = virtualBass;
    m_pfAdaptiveVolume = adaptive;
}

HRESULT CRenderChain::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspNode)) {
        *ppv = static_cast<IDspNode*>(this);
    } else if (IsEqualGUID(riid, IID_IDspGraph)) {
        *ppv = static_cast<IDspGraph*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// --- Init ------------------------------------------------------------------------------------

HRESULT CRenderChain::Init(IStreamManager* filter, IUnknown* masterNode, ULONG speakerCode,
                           ULONG internalRate, ULONG outputRate, ULONG mixChannels) {
    if (!filter || !filter->ParamBlock() || !masterNode || m_pFilter) {
        return E_INVALIDARG;
    }
    if (mixChannels == 0 || mixChannels > kChannels) {
        return E_INVALIDARG;
    }
    // A pair of rates without a stage between them would write the wrong number of frames for
    // the device's clock.
    if (MaxBlockFrames(internalRate, outputRate) == 0) {
        return E_INVALIDARG;
    }
    struct Row {
        ULONG code, chainCode, channels, layout, centreLfe;
    };
    static const Row kRows[] = {
        {1, 1, 2, 2, 0}, {2, 4, 2, 2, 0}, {3, 3, 4, 4, 0},   {4, 4, 2, 2, 0},   {5, 5, 4, 4, 0},
        {6, 6, 6, 5, 1}, {7, 7, 8, 7, 1}, {19, 19, 6, 4, 1}, {20, 20, 6, 2, 1},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows) {
        if (r.code == (speakerCode & 0xFF)) {
            row = &r;
        }
    }
    if (!row) {
        return E_INVALIDARG;
    }

    m_pFilter = filter;
    m_pParams = filter->ParamBlock();
    m_nOption = filter->ChainOption();
    m_nSmartVolumeOption = filter->ChainOption();
    m_nInternalRate = internalRate;
    m_nOutputRate = outputRate;
    m_nMixChannels = mixChannels;
    m_nBlockFrames = kBlockFrames;
    m_bSpeakerShifterEnable = ULONG(m_pParams->TakePlacementMode(m_nClientBit));
    m_nChainCode = row->chainCode;
    m_nOutputChannels = row->channels;
    m_nSpeakerLayout = row->layout;
    m_bCentreLfe = row->centreLfe;

    if (FAILED(AllocBuffers())) {
        return E_OUTOFMEMORY;
    }
    SetChannelMap(filter->ChannelMap());
    CEffectParamBlock* p = m_pParams;

    // Speaker shifter, placed at the block's speaker azimuths and gains; a shifter without its
    // buffers is dropped. Its dirty mask is set so that the first block takes the enable.
    m_pShifter = CreateSpeakerShifter(mixChannels, LONG(m_nChainCode));
    if (m_pShifter && !m_pShifter->AllocBuffers()) {
        delete m_pShifter;
        m_pShifter = nullptr;
    }
    if (m_pShifter) {
        for (ULONG i = 0; i < mixChannels; ++i) {
            m_pShifter->SetChannelAngle(i, p->m_afSpeakerAzimuth[i], p->m_afSpeakerGain[i]);
        }
        CEffectParamBlock::SetMask(p->m_nShifterDirty, kAllDirty);
    }

    m_pEqualizer = new CGraphicEqualizer;
    if (m_pEqualizer) {
        const ULONG eqChannels = m_nOutputChannels < mixChannels ? m_nOutputChannels : mixChannels;
        m_pEqualizer->Init(m_apWork, eqChannels, filter, LONG(filter->VectorMix()));
        m_pEqualizer->Reset();
    }

    // Karaoke group.
    m_nVocalFadingLevel = p->m_nVocalFadingLevel;
    m_bVocalFadingOn = (p->m_bKaraoke && p->m_bVocalFading) ? 1 : 0;
    SetKeyShiftLevel(p->m_nKeyShiftLevel);
    SetKeyShiftActive((p->m_bKaraoke && p->m_bKeyShift) ? 1 : 0);

    // The first block takes the channel level record.
    CEffectParamBlock::SetMask(p->m_nChannelLevelDirty, m_nClientBit);
    const LONG levelBlock = outputRate == 88200 || outputRate == 96000     ? 256
                            : outputRate == 176400 || outputRate == 192000 ? 512
                                                                           : 128;
    m_pSmartVolume =
        CreateSmartVolume(m_nOutputChannels, levelBlock, p, LONG(m_nSmartVolumeOption));
    ApplyChannelLevels();
    if (m_pSmartVolume) {
        // Without its weighting filters it still limits and levels on the raw peaks.
        m_pSmartVolume->SetSampleRate(outputRate);
        m_pSmartVolume->SetMode(p->m_nSmartVolume);
    }

    // Dolby engines of the configuration in force; the build goes on whatever they answer.
    if (p->m_nSpeakerConfigCode == kSpeakerHeadphones && p->m_bDolbyHpEnable) {
        SetDolbyHeadphone(1);
    } else if (p->m_nSpeakerConfigCode == kSpeakerHeadphones && p->m_bDolbyHpV2Enable) {
        SetDolbyHeadphoneV2(1);
    } else if ((p->m_nSpeakerConfigCode == kSpeakerTwoSpeakers ||
                p->m_nSpeakerConfigCode == kSpeaker51Virtual) &&
               p->m_bDolbySpkEnable) {
        SetDolbyHeadphone(1);
    }

    m_pVirtualSpeaker =
        CreateVirtualSpeaker(p, m_nSpeakerLayout, LONG(m_bCentreLfe), 100.0f, float(internalRate),
                             p->m_aVSpeakerMode[1], p->m_aVSpeakerMode[2], 1);
    if (m_pVirtualSpeaker && !m_pVirtualSpeaker->Init()) {
        delete m_pVirtualSpeaker;
        m_pVirtualSpeaker = nullptr;
    }

    m_nOutputFormat = ULONG(p->m_nOutputSampleFormat);
    m_bWide = (ippGetEnabledCpuFeatures() & ippCPUID_AVX2) != 0;

    const ULONG n = m_nOutputChannels;
    bool ok = true;
    if (outputRate == 176400 || outputRate == 192000) {
        for (ULONG i = 0; i < n && ok; ++i) {
            m_apUpsampler[i] = CreateUpsampler4x();
            ok = m_apUpsampler[i] != nullptr;
        }
    } else if (outputRate == 8000) {
        for (ULONG i = 0; i < n && ok; ++i) {
            m_apDecimator[i] = CreateDecimator6();
            ok = m_apDecimator[i] != nullptr;
        }
    }
    if (ok && p->m_bDitherEnable) {
        for (ULONG i = 0; i < n && ok; ++i) {
            m_apDither[i] = CreateDither();
            ok = m_apDither[i] != nullptr;
        }
    }
    if (!ok) {
        InitCleanup();
        return E_OUTOFMEMORY;
    }

    // Connected behind the master node last, so that a failed Init leaves the caller's
    // reference with the caller and the master node without a sink. The query holds the
    // reference the caller handed over.
    void* graph = nullptr;
    if (FAILED(masterNode->QueryInterface(IID_IDspGraph, &graph)) || !graph) {
        InitCleanup();
        return E_NOINTERFACE;
    }
    masterNode->Release();
    m_pUpstream = static_cast<IDspGraph*>(graph);
    m_pUpstream->Connect(static_cast<IDspNode*>(this));
    return S_OK;
}

void CRenderChain::Disconnect() {
    // The parameter block may go with the filter while the sink still holds the chain.
    m_pParams = nullptr;
    if (m_pUpstream) {
        IDspGraph* upstream = m_pUpstream;
        m_pUpstream = nullptr;
        upstream->Release();
    }
    Connect(nullptr);
    DetachMixedInput();
    DetachDirectInput();
}

HRESULT CRenderChain::AllocBuffers() {
    // Every one of the eight work channels exists whatever the mix and output counts, so the
    // stages that address a channel by its role always find it (silent when nobody fills it).
    const SIZE_T n = m_nOutputChannels;
    const SIZE_T floats =
        kChannels * (kHistory + kBlockFrames) + 3 * n * kMaxOutputFrames + 2 * kMaxOutputFrames;
    const SIZE_T bytes = floats * sizeof(float);
    void* memory = AlignedAlloc(bytes);
    if (!memory) {
        return E_OUTOFMEMORY;
    }
    std::memset(memory, 0, bytes);
    m_pBlockMemory = memory;
    float* at = static_cast<float*>(memory);
    for (ULONG i = 0; i < kChannels; ++i) {
        m_apWork[i] = at + kHistory;
        at += kHistory + kBlockFrames;
    }
    for (ULONG i = 0; i < n; ++i) {
        m_apOutput[i] = at;
        at += kMaxOutputFrames;
    }
    for (ULONG i = 0; i < n; ++i) {
        m_apDry[i] = at;
        at += kMaxOutputFrames;
    }
    at += n * kMaxOutputFrames;
    m_apDirect[0] = reinterpret_cast<LONG*>(at);
    m_apDirect[1] = reinterpret_cast<LONG*>(at + kMaxOutputFrames);
    return S_OK;
}

void CRenderChain::InitCleanup() {
    AlignedFree(m_pBlockMemory);
    m_pBlockMemory = nullptr;
    for (ULONG i = 0; i < kChannels; ++i) {
        m_apWork[i] = nullptr;
        m_apOutput[i] = nullptr;
        m_apDry[i] = nullptr;
        delete m_apUpsampler[i];
        m_apUpsampler[i] = nullptr;
        delete m_apDither[i];
        m_apDither[i] = nullptr;
    }
    m_apDirect[0] = m_apDirect[1] = nullptr;
    delete m_pShifter;
    m_pShifter = nullptr;
    delete m_pEqualizer;
    m_pEqualizer = nullptr;
    delete m_pVirtualSpeaker;
    m_pVirtualSpeaker = nullptr;
    delete m_pSmartVolume;
    m_pSmartVolume = nullptr;
}

ULONG CRenderChain::BytesPerFrame() const {
    switch (m_nOutputFormat) {
        case kChainFormatPcm16:
            return m_nOutputChannels * 2;
        case kChainFormatPcm24:
            return m_nOutputChannels * 3;
        default:
            return m_nOutputChannels * 4;
    }
}

// --- Graph interfaces ------------------------------------------------------------------------

HRESULT CRenderChain::Connect(IDspNode* sink) {
    if (sink) {
        sink->AddRef();
    }
    if (m_pSink) {
        m_pSink->Release();
    }
    m_pSink = sink;
    return S_OK;
}

HRESULT CRenderChain::Render(PVOID buffer, ULONG length, ULONG* offset) {
    return RenderBlock(buffer, length, offset);
}

HRESULT CRenderChain::Render16(PVOID buffer, ULONG length, ULONG* offset) {
    return RenderBlock(buffer, length, offset);
}

HRESULT CRenderChain::Render17(PVOID buffer, ULONG length, ULONG* offset) {
    return RenderBlock(buffer, length, offset);
}

HRESULT CRenderChain::Render22(PVOID buffer, ULONG length, ULONG* offset) {
    return RenderBlock(buffer, length, offset);
}

HRESULT CRenderChain::RenderBlock(PVOID buffer, ULONG length, ULONG* offset) {
    if (!m_pUpstream || !m_pParams || !m_pBlockMemory) {
        return E_FAIL;
    }
    // The device buffer must hold a whole block, and the write must start on a frame inside
    // it: the split write relies on both.
    const ULONG bytesPerFrame = BytesPerFrame();
    const ULONGLONG blockBytes =
        ULONGLONG(MaxBlockFrames(m_nInternalRate, m_nOutputRate)) * bytesPerFrame;
    if (!buffer || !offset || length == 0 || length % bytesPerFrame != 0 || blockBytes > length ||
        *offset >= length || *offset % bytesPerFrame != 0) {
        return E_INVALIDARG;
    }
    const HRESULT hr = m_nMixChannels == 6 ? m_pUpstream->Copy6(m_apWork, kBlockFrames)
                                           : m_pUpstream->Copy8(m_apWork, kBlockFrames);
    if (hr != S_OK) {
        return hr;
    }
    ProcessBlock(static_cast<BYTE*>(buffer), length, offset);
    return S_OK;
}

HRESULT CRenderChain::Reset() {
    if (m_pEqualizer) {
        m_pEqualizer->Reset();
    }
    if (m_pParams && m_pParams->m_pSfxWrapper) {
        WAVEFORMATEXTENSIBLE format = {};
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Format.nChannels = 8;
        format.Format.nSamplesPerSec = m_nInternalRate;
        format.Format.nAvgBytesPerSec = m_nInternalRate * 16;
        format.Format.nBlockAlign = 16;
        format.Format.wBitsPerSample = 16;
        format.Format.cbSize = 22;
        format.Samples.wValidBitsPerSample = 16;
        format.dwChannelMask = 0x63F;
        m_pParams->m_pSfxWrapper->SetFormat(&format.Format);
    }
    return m_pSink ? m_pSink->Reset() : S_OK;
}

HRESULT CRenderChain::Stop() {
    return m_pSink ? m_pSink->Stop() : S_OK;
}

HRESULT CRenderChain::Process() {
    if (m_pSink) {
        m_pSink->Process();
    }
    return S_OK;
}

ULONG CRenderChain::QueuedFrames() {
    return m_pSink ? m_pSink->QueuedFrames() : ~0u;
}

HRESULT CRenderChain::SetWritePosition(ULONG frames) {
    return m_pSink ? m_pSink->SetWritePosition(frames) : S_OK;
}

HRESULT CRenderChain::HasRoom(ULONG frames) {
    return m_pSink ? m_pSink->HasRoom(frames) : 0;
}

// --- Channel map and levels ------------------------------------------------------------------

void CRenderChain::SetChannelMap(const ULONG* map) {
    if (!map) {
        return;
    }
    const ULONG n = m_nOutputChannels > m_nMixChannels ? m_nOutputChannels : m_nMixChannels;
    for (ULONG i = 0; i < n && i < kChannels; ++i) {
        m_anChannelMap[i] = map[i];
    }
    BuildOutputOrder();
}

void CRenderChain::BuildOutputOrder() {
    const ULONG n = m_nOutputChannels;
    ULONG scan = 0;
    for (ULONG position = 0; position < n; ++position) {
        while (scan < kChannels) {
            // Two channels take map values 0 and 1, four skip 4 to 7, six skip 6 and 7, eight
            // take every value: each only a channel the chain produces.
            const ULONG value = m_anChannelMap[scan++];
            if (value < n) {
                m_anOutputOrder[position] = value;
                break;
            }
        }
    }
}

HRESULT CRenderChain::GetChannelLevels(SHORT* out, ULONG count) {
    if (count != m_nOutputChannels || !out || !m_pParams) {
        return E_INVALIDARG;
    }
    // Output order: front pair; for six and eight channels centre and LFE, then the surround
    // pair, then the back pair; for four channels the surround pair after the front.
    static const ULONG kOrder4[] = {0, 1, 2, 3};
    static const ULONG kOrder8[] = {0, 1, 4, 5, 2, 3, 6, 7};
    const ULONG* order = count == 4 ? kOrder4 : kOrder8;
    for (ULONG i = 0; i < count; ++i) {
        out[i] = m_pParams->m_aChannelLevel[order[i]];
    }
    return S_OK;
}

void CRenderChain::ApplyChannelLevels() {
    if (!CEffectParamBlock::TestMask(m_pParams->m_nChannelLevelDirty, m_nClientBit)) {
        return;
    }
    LONG* levels = nullptr;
    m_pParams->TakeChannelLevels(&levels, m_nClientBit);
    const ULONG n = m_nOutputChannels;
    for (ULONG i = 0; i < kChannels; ++i) {
        if (i < 2 || i < n) {
            m_afChannelGain[i] = float(DbToLinearQ10(levels[i])) / 1024.0f;
        }
    }
    if (m_pSmartVolume) {
        m_pSmartVolume->SetChannelGains(m_afChannelGain);
    }
}

// --- Engines the filter switches -------------------------------------------------------------

HRESULT CRenderChain::SetKeyShiftActive(ULONG on) {
    if (!on) {
        // Switched on and off between blocks, so no block is inside the engine here.
        m_bKeyShiftActive = 0;
        delete m_pKeyShift;
        m_pKeyShift = nullptr;
        return S_OK;
    }
    if (m_bKeyShiftActive) {
        return S_OK;
    }
    m_pKeyShift = CreateKeyShift(m_pFilter);
    if (!m_pKeyShift || !m_pKeyShift->Setup(m_nMixChannels, 140, 1)) {
        delete m_pKeyShift;
        m_pKeyShift = nullptr;
        return E_OUTOFMEMORY;
    }
    m_pKeyShift->SetKeyShiftLevel(m_nKeyShiftLevel);
    m_bKeyShiftActive = 1;
    return S_OK;
}

HRESULT CRenderChain::SetKeyShiftLevel(LONG level) {
    m_nKeyShiftLevel = level;
    if (m_pKeyShift) {
        m_pKeyShift->SetKeyShiftLevel(level);
    }
    return S_OK;
}

ULONG CRenderChain::SetDolbyHeadphone(ULONG on) {
    if (!on) {
        return 1;
    }
    CEffectParamBlock* p = m_pParams;
    const bool headphones = m_nChainCode == 1;
    const LONG room = headphones ? p->m_nDolbyHpRoom : p->m_nDolbySpkRoom;
    if (m_pDolby) {
        // Set up again only on a switch-on (the setters call this before they store the
        // enable): an engine that is running keeps its state.
        if (!(headphones ? p->m_bDolbyHpEnable : p->m_bDolbySpkEnable)) {
            m_pDolby->Reset();
            m_pDolby->SetRoom(room, m_nInternalRate);
        }
        m_nDolbyRoom = ULONG(room);
        return 1;
    }
    // The engine's filters come from the filter's data tables; without them there is none.
    const CFilterTableSet* tables = m_pFilter ? m_pFilter->FilterTables() : nullptr;
    if (!tables) {
        return 0;
    }
    CDolbyHeadphone* engine = new CDolbyHeadphone(tables, m_pFilter, p);
    if (!engine) {
        return 0;
    }
    if (!engine->CreateFft() || !engine->Reset()) {
        delete engine;
        return 0;
    }
    engine->SetRoom(room, m_nInternalRate);
    m_nDolbyRoom = ULONG(room);
    // Published only once set up; the render path reads the pointer once per block.
    __atomic_store_n(&m_pDolby, engine, __ATOMIC_RELEASE);
    return 1;
}

ULONG CRenderChain::SetDolbyHeadphoneV2(ULONG on) {
    if (!on) {
        return 1;
    }
    if (!m_pParams) {
        return 0;
    }
    // The network runs on the chain's internal-rate channels, so its preset is the internal
    // rate's.
    if (!m_pDolbyV2) {
        CDolbyHeadphoneV2* engine = new CDolbyHeadphoneV2;
        if (!engine) {
            return 0;
        }
        engine->Init();
        engine->Set(INT(m_nInternalRate), INT(m_nMixChannels) - 1);
        // Published only once set up; the render path reads the pointer once per block.
        __atomic_store_n(&m_pDolbyV2, engine, __ATOMIC_RELEASE);
    } else if (!m_pParams->m_bDolbyHpV2Enable) {
        m_pDolbyV2->Init();
        m_pDolbyV2->Set(INT(m_nInternalRate), INT(m_nMixChannels) - 1);
    }
    return 1;
}

void CRenderChain::SetDolbyRoom(ULONG room) {
    m_nDolbyRoom = room;
    if (m_pDolby) {
        m_pDolby->SetRoom(LONG(room), m_nInternalRate);
    }
}

HRESULT CRenderChain::SetShifterChannel(ULONG index, FLOAT angle, FLOAT gain) {
    // Without a speaker shifter there is nothing to place.
    if (!m_pShifter) {
        return S_OK;
    }
    return m_pShifter->SetChannelAngle(index, angle, gain) ? S_OK : E_INVALIDARG;
}

void CRenderChain::SetSmartVolumeMode(ULONG mode) {
    if (m_pSmartVolume) {
        m_pSmartVolume->SetMode(LONG(mode));
    }
}

// --- Stereo inputs and the reverb send -------------------------------------------------------

HRESULT CRenderChain::AttachInput(IDspGraph** slot, IUnknown* stream) {
    if (!stream) {
        return E_INVALIDARG;
    }
    if (*slot) {
        return S_FALSE;
    }
    void* graph = nullptr;
    if (FAILED(stream->QueryInterface(IID_IDspGraph, &graph)) || !graph) {
        return E_NOINTERFACE;
    }
    // Borrowed: the stream's owner keeps it alive, and the stream detaches itself before it
    // goes, so the chain keeps no reference of its own.
    static_cast<IDspGraph*>(graph)->Release();
    *slot = static_cast<IDspGraph*>(graph);
    (*slot)->Connect(static_cast<IDspNode*>(this));
    return S_OK;
}

HRESULT CRenderChain::AttachMixedInput(IUnknown* stream) {
    return AttachInput(&m_pMixedInput, stream);
}

HRESULT CRenderChain::AttachDirectInput(IUnknown* stream) {
    return AttachInput(&m_pDirectInput, stream);
}

void CRenderChain::DetachInput(IDspGraph** input) {
    if (*input) {
        IDspGraph* graph = *input;
        *input = nullptr;
        graph->Connect(nullptr);
    }
}

HRESULT CRenderChain::DetachMixedInput() {
    DetachInput(&m_pMixedInput);
    return S_OK;
}

HRESULT CRenderChain::DetachDirectInput() {
    DetachInput(&m_pDirectInput);
    return S_OK;
}

HRESULT CRenderChain::CreateReverbSend(IDspGraph* outputNode) {
    if (!outputNode) {
        return E_INVALIDARG;
    }
    CReverbSendNode* send = new CReverbSendNode;
    if (!send) {
        return E_OUTOFMEMORY;
    }
    send->Attach(nullptr, outputNode, 1, 1);
    // The output node holds the send node from here on; it starts disabled and the node's
    // start enables it.
    send->AddRef();
    const HRESULT hr = outputNode->Connect(static_cast<IDspNode*>(send));
    if (SUCCEEDED(hr)) {
        m_pReverbSend = send;
    }
    send->Release();
    return hr;
}
