/*
 * Builds a wave miniport on hand-made neighbours, so a test can drive it without a bus or a
 * headset. A fixture describes one stream; CWaveTestEngine copies it and wraps its terminals in
 * entities, CWaveTestAdapter lists that engine as stream 0, and CWaveRig joins both to a port and
 * a miniport from the driver's factory. The miniport's Init gets the adapter and can reach the
 * engine through it. Construction may stop halfway, so InitStatus has to be checked before the
 * miniport is used.
 */
#include "driver/miniport/tests/support/WaveFixtures.h"

#include <atomic>
#include <cstring>

#include "driver/miniport/MiniportFactories.h"

namespace wave_fixtures {
namespace {

constexpr ULONG kTag = HX_TAG("WvTs");

// One terminal of a fixture, answering from its STerminal record. Calls that would reach a device
// do nothing and succeed.
class CWaveTestEntity final : public IUacEntity, public IUacTerminal {
public:
    explicit CWaveTestEntity(const STerminal& t) : m_Terminal(t) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity)) {
            *out = static_cast<IUacEntity*>(this);
        } else if (IsEqualGUID(riid, IID_IUacTerminal) && m_Terminal.Terminal) {
            *out = static_cast<IUacTerminal*>(this);
        } else {
            *out = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRef();
        return STATUS_SUCCESS;
    }
    ULONG AddRef() override { return ++m_Refs; }
    ULONG Release() override {
        // The count is kept in a local because m_Refs is gone once the object deletes itself.
        const ULONG left = --m_Refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG GetId() override { return m_Terminal.Id; }
    LONG GetKind() override { return m_Terminal.Kind; }
    ULONG GetSourceCount() override { return 0; }
    NTSTATUS GetSourceIds(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetValue(PULONG v) override {
        *v = m_Terminal.Value;
        return STATUS_SUCCESS;
    }
    // One value per terminal, which is why GetValues can forward to GetValue.
    NTSTATUS GetCount(PULONG c) override {
        *c = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValues(PULONG v) override { return GetValue(v); }
    NTSTATUS SetValue(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetJackCount(PULONG count, ULONG) override {
        *count = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJackRecords(ULONG, JackRecord*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetDeviceFeatureRecord(PVOID) override { return STATUS_NOT_IMPLEMENTED; }

private:
    STerminal m_Terminal;
    // Starts at one: that reference belongs to the engine that creates the entity, and the
    // engine's destructor releases it.
    std::atomic<ULONG> m_Refs{1};
};

}  // namespace

WAVEFORMATEXTENSIBLE Format(USHORT channels, ULONG rate, USHORT bits, USHORT subTag) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes a frame, and at 48000 Hz 192000 bytes a second;
    // at 24 bits a frame is 6 bytes.
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // The bytes that follow the 18 of WAVEFORMATEX, making the 40-byte record. MatchFormat depends
    // on this size.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    // Mono is the front centre speaker (4), anything else front left and right (1 + 2).
    f.dwChannelMask = channels == 1 ? 4 : 3;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // The subformat GUIDs of wave format tags differ only in Data1, so swapping the tag into the
    // PCM GUID gives the one wanted.
    f.SubFormat.Data1 = subTag;
    return f;
}

SEngineFixture HeadphoneOut() {
    SEngineFixture f{"HPOut00", 0, kStreamTypeHp, {}, {}};
    f.Formats = {Format(2, 44100, 16), Format(2, 48000, 16)};
    // Seven 24-bit formats follow the two 16-bit ones, nine in all. The order matters to tests
    // that address a format by index.
    for (ULONG rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
        f.Formats.push_back(Format(2, rate, 24));
    f.Terminals = {{7, 1, 2}, {10, 13, 2, false}, {1, 2, 0, false}, {0, 0, 0}, {8, 1, 1}};
    return f;
}

SEngineFixture MicrophoneIn() {
    SEngineFixture f{"MicIn00", 1, 7, {}, {}};
    f.Formats = {Format(1, 48000, 16), Format(1, 44100, 16), Format(2, 48000, 16)};
    // Entity 15 does not answer IUacTerminal; the other two do.
    f.Terminals = {{16, 1, 0}, {15, 5, 0, false}, {14, 0, 7}};
    return f;
}

SEngineFixture SpdifOut() {
    SEngineFixture f{"SPDIFOut00", 0, kStreamTypeSpdif, {}, {}};
    // The last two formats differ from the second only in the subformat tag, so matching has to
    // look at the tag to tell them apart.
    f.Formats = {Format(2, 44100, 16), Format(2, 48000, 16), Format(2, 48000, 16, 0x92),
                 Format(2, 48000, 16, 0x164)};
    f.Terminals = {{3, 1, 3}, {0, 0, 0}};
    return f;
}

// --- The engine ---------------------------------------------------------------------------
CWaveTestEngine* CWaveTestEngine::Create(const SEngineFixture& fixture) {
    auto* e = new (NonPagedPool, kTag) CWaveTestEngine();
    if (!e)
        return nullptr;
    // Takes the creator's reference, since CUnknown counts from zero; the object goes away when it
    // is released.
    e->NonDelegatingAddRef();
    e->m_Fixture = fixture;
    for (const STerminal& t : fixture.Terminals)
        e->m_Entities.push_back(new CWaveTestEntity(t));
    return e;
}

CWaveTestEngine::~CWaveTestEngine() {
    for (PUACENTITY entity : m_Entities)
        entity->Release();
}

NTSTATUS CWaveTestEngine::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamEngine)) {
        *out = static_cast<IStreamEngine*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CWaveTestEngine::GetName(PWSTR Buffer) {
    if (!Buffer)
        return STATUS_INVALID_PARAMETER;
    // Copies at most 50 characters and then the terminator, so Buffer needs room for 51.
    ULONG i = 0;
    for (; m_Fixture.Name[i] && i < 50; ++i)
        Buffer[i] = WCHAR(m_Fixture.Name[i]);
    Buffer[i] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CWaveTestEngine::GetFormat(ULONG Index, WAVEFORMATEXTENSIBLE* Format) {
    // FailGetFormatAt lets a test break one chosen index; its default lies beyond any real list,
    // so nothing fails unless asked.
    if (!Format || Index >= m_Fixture.Formats.size() || Index == FailGetFormatAt)
        return STATUS_INVALID_PARAMETER;
    *Format = m_Fixture.Formats[Index];
    return STATUS_SUCCESS;
}

// The entity is lent without a new reference and lives as long as the engine. Past the end, Entity
// is set to null as well as the call failing.
NTSTATUS CWaveTestEngine::GetTerminal(ULONG Index, PUACENTITY* Entity) {
    if (!Entity)
        return STATUS_INVALID_PARAMETER;
    *Entity = Index < m_Entities.size() ? m_Entities[Index] : nullptr;
    return *Entity ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CWaveTestEngine::MatchFormat(WAVEFORMATEXTENSIBLE* Format) {
    if (!Format)
        return STATUS_NO_MATCH;
    if (Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // With cbSize 22 this is 18 + 22 = 40 bytes. A larger cbSize is turned away below, before
        // memcmp could read past the records. The cbSize field is itself among the bytes compared,
        // so a record with a smaller one does not match these formats.
        const ULONG compared = ULONG(sizeof(WAVEFORMATEX)) + Format->Format.cbSize;
        if (compared > sizeof(WAVEFORMATEXTENSIBLE))
            return STATUS_NO_MATCH;
        for (const WAVEFORMATEXTENSIBLE& f : m_Fixture.Formats)
            if (memcmp(&f, Format, compared) == 0)
                return STATUS_SUCCESS;
        return STATUS_NO_MATCH;
    }
    // A plain format has no subformat GUID, so its tag is held against the low 16 bits of Data1:
    // tag 0x92 at 48000 Hz, stereo, 16 bits finds the third format of SpdifOut.
    for (const WAVEFORMATEXTENSIBLE& f : m_Fixture.Formats) {
        if (f.Format.nChannels == Format->Format.nChannels &&
            f.Format.nSamplesPerSec == Format->Format.nSamplesPerSec &&
            f.Format.wBitsPerSample == Format->Format.wBitsPerSample &&
            USHORT(f.SubFormat.Data1) == Format->Format.wFormatTag)
            return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

// --- The adapter --------------------------------------------------------------------------
CWaveTestAdapter* CWaveTestAdapter::Create(CWaveTestEngine* Engine, PDEVICE_OBJECT DeviceObject) {
    auto* a = new (NonPagedPool, kTag) CWaveTestAdapter();
    if (!a)
        return nullptr;
    a->NonDelegatingAddRef();
    a->m_pEngine = Engine;
    // The adapter holds its own reference, released in its destructor, so the engine outlives it
    // whichever the test lets go first. Engine must not be null.
    Engine->AddRef();
    a->m_pDeviceObject = DeviceObject;
    return a;
}

CWaveTestAdapter::~CWaveTestAdapter() {
    if (m_pEngine)
        m_pEngine->Release();
}

NTSTATUS CWaveTestAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IUsbAudioAdapter)) {
        *out = static_cast<IUsbAudioAdapter*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CWaveTestAdapter::GetComponentId(PVOID Record) {
    if (!Record)
        return STATUS_INVALID_PARAMETER;
    KSCOMPONENTID id = {};
    id.Manufacturer = KSCOMPONENTID_USBAUDIO;
    id.Version = 70;
    // Counted before it is stored, so the first record carries revision 1; a call with a null
    // Record is not counted.
    id.Revision = ++ComponentIdCalls;
    memcpy(Record, &id, sizeof id);
    return STATUS_SUCCESS;
}

// Only stream 0 exists. The engine is lent without a reference, so a caller must not release it.
NTSTATUS CWaveTestAdapter::GetStream(ULONG Index, IStreamEngine** Engine) {
    if (!Engine)
        return STATUS_INVALID_PARAMETER;
    *Engine = nullptr;
    if (Index != 0)
        return STATUS_INVALID_PARAMETER;
    *Engine = m_pEngine;
    return STATUS_SUCCESS;
}

// --- The miniport on a fixture --------------------------------------------------------------
CWaveRig::CWaveRig(const SEngineFixture& fixture, PDEVICE_OBJECT DeviceObject, bool Init) {
    m_pEngine = CWaveTestEngine::Create(fixture);
    if (m_pEngine)
        m_pAdapter = CWaveTestAdapter::Create(m_pEngine, DeviceObject);
    // Covers a failed engine too, since the adapter is then never tried.
    if (!m_pAdapter) {
        m_InitStatus = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    m_InitStatus = PcNewPort(&m_pPort, CLSID_PortWaveCyclic);
    if (NT_SUCCESS(m_InitStatus))
        m_InitStatus =
            CreateMiniportWaveCyclic(&m_pUnknown, CLSID_PortWaveCyclic, nullptr, NonPagedPool, 0);
    if (!NT_SUCCESS(m_InitStatus))
        return;
    PMINIPORTWAVECYCLIC typed = nullptr;
    m_pUnknown->QueryInterface(IID_IMiniportWaveCyclic, reinterpret_cast<void**>(&typed));
    m_pMiniport = static_cast<CKernelLibWaveCyclic*>(typed);
    // m_pMiniport is borrowed: the reference in m_pUnknown is what keeps the miniport alive.
    typed->Release();
    m_InitStatus =
        m_pPort->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<void**>(&m_pWavePort));
    // Without Init the status stays that of the last setup step, so success here does not yet mean
    // an initialised miniport; the test calls RunInit for that.
    if (NT_SUCCESS(m_InitStatus) && Init)
        RunInit();
}

NTSTATUS CWaveRig::RunInit() {
    // When the constructor stopped early there is nothing to initialise, and the status of the
    // step that failed is returned again.
    if (!m_pMiniport || !m_pWavePort)
        return m_InitStatus;
    m_InitStatus =
        m_pMiniport->Init(static_cast<IUsbAudioAdapter*>(m_pAdapter), nullptr, m_pWavePort);
    return m_InitStatus;
}

// Each pointer is tested because the constructor may have returned before setting it. m_pMiniport
// is not released, as it holds no reference of its own.
CWaveRig::~CWaveRig() {
    if (m_pWavePort)
        m_pWavePort->Release();
    if (m_pUnknown)
        m_pUnknown->Release();
    if (m_pPort)
        m_pPort->Release();
    if (m_pAdapter)
        m_pAdapter->Release();
    if (m_pEngine)
        m_pEngine->Release();
}

PUNKNOWN CWaveRig::MajorTarget() const {
    // The cast picks the IUnknown of the wave miniport interface, so a handler can cast the target
    // back to that interface.
    return static_cast<IMiniportWaveCyclic*>(m_pMiniport);
}

}  // namespace wave_fixtures
