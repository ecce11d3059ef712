/*
 * Plays the device's part for the filter: a host hands out a render sink on request, and that sink
 * pulls blocks from the filter's graph into a cyclic buffer. Fill has the graph write at the write
 * offset and adds the new frames to the queued count, and Play takes them out at the read offset.
 * The count, not the offsets, tells a full buffer from an empty one, since the offsets are equal
 * in both cases. The host holds one sink at a time, so ReleaseSink must come before the next
 * successful request.
 */
#include "driver/fx/tests/TestFilterHost.h"

#include <cstring>
#include <new>

namespace {
// The graph interface of the render chain that the sink pulls from.
constexpr GUID kIidDspGraph = HX_GUID("08806A00-5E38-11D4-AF01-0050044F07BE");
constexpr GUID kIidTestRenderSink = HX_GUID("5E0C8F4A-3B7D-4C52-9A61-2F8D40B7C913");

bool IsDeviceRate(ULONG rate) {
    switch (rate) {
        case 8000:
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
}  // namespace

// --- Render sink ----------------------------------------------------------------------------

void* CTestRenderSink::operator new(std::size_t size) noexcept {
    return ExAllocatePoolWithTag(NonPagedPool, size, kRenderSinkTag);
}

void CTestRenderSink::operator delete(void* p) noexcept {
    if (p) {
        ExFreePool(p);
    }
}

CTestRenderSink::~CTestRenderSink() {
    SetSource(nullptr);
    if (m_pBuffer) {
        ExFreePoolWithTag(m_pBuffer, kRenderBufferTag);
    }
}

bool CTestRenderSink::Init(const WaveFormatRecord& format) {
    // The block size is a divisor in Play and Fill, so zero is refused here. A sink that already
    // has its buffer cannot be set up again.
    if (format.Format.nChannels == 0 || format.Format.nBlockAlign == 0 || m_pBuffer) {
        return false;
    }
    // A tenth of a second, rounded up to whole runs of 512 frames: 44100 Hz gives 4410, which
    // becomes 4608, while 8000 Hz gives 800 and is raised to 1024.
    ULONG frames = format.Format.nSamplesPerSec / 10;
    frames = frames < 1024 ? 1024 : (frames + 511) / 512 * 512;
    const ULONGLONG bytes = ULONGLONG(frames) * format.Format.nBlockAlign;
    m_pBuffer =
        static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(bytes), kRenderBufferTag));
    if (!m_pBuffer) {
        return false;
    }
    std::memset(m_pBuffer, 0, SIZE_T(bytes));
    m_nBytes = ULONG(bytes);
    m_Format = format;
    return true;
}

void CTestRenderSink::SetSource(IUnknown* source, IDspGraph* graph) {
    // The new reference is taken before the old one is dropped, so setting the same source again
    // cannot destroy it in between.
    if (source) {
        source->AddRef();
    }
    if (m_pSource) {
        m_pSource->Release();
    }
    m_pSource = source;
    // The graph pointer has no reference of its own. It relies on the one held on the source, so
    // it is cleared along with it.
    m_pGraph = source ? graph : nullptr;
}

ULONG CTestRenderSink::Play(BYTE* destination, ULONG frames) {
    const ULONG align = m_Format.Format.nBlockAlign;
    ULONG played = 0;
    while (played < frames && m_nQueued > 0) {
        if (m_pBuffer) {
            // A run stops at the buffer's end, so playing across it takes two passes. With 18432
            // bytes, 4-byte frames, the read offset at 17920 and 512 queued, a request for 300
            // copies 128 frames, wraps to 0, then copies 172 and leaves 212 queued.
            ULONG run = (m_nBytes - m_nRead) / align;
            run = run < m_nQueued ? run : m_nQueued;
            run = run < frames - played ? run : frames - played;
            if (destination) {
                std::memcpy(destination + SIZE_T(played) * align, m_pBuffer + m_nRead, run * align);
            }
            m_nRead = (m_nRead + run * align) % m_nBytes;
            played += run;
            m_nQueued -= run;
        } else {
            const ULONG run = m_nQueued < frames ? m_nQueued : frames;
            played += run;
            m_nQueued -= run;
        }
    }
    return played;
}

HRESULT CTestRenderSink::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspNode) ||
        IsEqualGUID(riid, kIidTestRenderSink)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CTestRenderSink::Release() {
    if (--m_cRef == 0) {
        delete this;
        return 0;
    }
    return m_cRef;
}

HRESULT CTestRenderSink::Reset() {
    m_bOpen = true;
    return STATUS_SUCCESS;
}

HRESULT CTestRenderSink::Stop() {
    m_bOpen = false;
    return STATUS_SUCCESS;
}

HRESULT CTestRenderSink::Process() {
    ++m_nSignals;
    // The result of the render does not come back from here. Callers find it in LastRenderResult.
    Fill();
    return STATUS_SUCCESS;
}

ULONG CTestRenderSink::QueuedFrames() {
    return m_nQueued;
}

HRESULT CTestRenderSink::SetWritePosition(ULONG frames) {
    m_nLatency = frames;
    return STATUS_SUCCESS;
}

HRESULT CTestRenderSink::HasRoom(ULONG frames) {
    if (!m_pGraph || !m_pBuffer) {
        // Without a source nothing fills: the frames asked for count as rendered.
        m_nQueued += frames;
        return 1;
    }
    // A block must not overwrite frames the device has not played yet.
    const ULONG align = m_Format.Format.nBlockAlign;
    // Both answers are success codes, so a caller must compare the value and not use SUCCEEDED.
    return ULONGLONG(m_nQueued + frames) * align <= m_nBytes ? 1 : 0;
}

void CTestRenderSink::Fill() {
    if (!m_pGraph || !m_pBuffer) {
        return;
    }
    const ULONG align = m_Format.Format.nBlockAlign;
    const ULONG before = m_nWrite;
    ULONG offset = m_nWrite;
    m_LastRender = m_pGraph->Render(m_pBuffer, m_nBytes, &offset);
    if (FAILED(m_LastRender)) {
        return;
    }
    // Adding the buffer size before the modulo keeps the difference right when the block wrapped:
    // from 17920 to 512 in 18432 bytes is 1024 bytes, or 256 frames of 4 bytes.
    const ULONG produced = ((offset + m_nBytes - before) % m_nBytes) / align;
    // A block that would overrun what the device has not played is dropped.
    if (ULONGLONG(m_nQueued + produced) * align > m_nBytes) {
        m_LastRender = STATUS_BUFFER_OVERFLOW;
        return;
    }
    m_nWrite = offset;
    m_nQueued += produced;
}

// --- Host -----------------------------------------------------------------------------------

CTestFilterHost::~CTestFilterHost() {
    // Only the host's own reference goes here, so a sink that a caller still holds outlives the
    // host.
    ReleaseSink();
}

HRESULT CTestFilterHost::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CTestFilterHost::Release() {
    if (--m_cRef == 0) {
        delete this;
        return 0;
    }
    return m_cRef;
}

void CTestFilterHost::ReleaseSink() {
    if (m_pSink) {
        m_pSink->Release();
        m_pSink = nullptr;
    }
}

NTSTATUS CTestFilterHost::CreateRenderOutput(ULONG type, IUnknown** out, IUnknown* source,
                                           const WaveFormatRecord* format, PVOID context) {
    // The request is recorded before any check, so tests can also read what a refused or forced
    // request asked for.
    ++m_nRequests;
    m_nLastType = type;
    m_pLastFormat = format;
    m_pLastContext = context;
    if (format) {
        std::memcpy(&m_LastFormat, format, sizeof(m_LastFormat));
    }
    if (m_Forced != STATUS_SUCCESS) {
        return m_Forced;
    }
    if (type != kHostRequestRenderSink) {
        return STATUS_NOT_IMPLEMENTED;
    }
    if (!m_bReady || m_pSink || !format || !out) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG channels = format->Format.nChannels;
    if (!IsDeviceRate(format->Format.nSamplesPerSec) ||
        !(channels == 2 || channels == 4 || channels == 6 || channels == 8)) {
        return STATUS_UNSUCCESSFUL;
    }
    CTestRenderSink* sink = new CTestRenderSink;
    // The sink's operator new is noexcept, so a failed allocation yields null here instead of an
    // exception.
    if (!sink) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The sink's count starts at zero. This first reference is the host's, and releasing it when
    // Init fails deletes the sink.
    sink->AddRef();
    if (!sink->Init(*format)) {
        sink->Release();
        return STATUS_UNSUCCESSFUL;
    }
    m_pSink = sink;
    if (source) {
        void* graph = nullptr;
        if (SUCCEEDED(source->QueryInterface(kIidDspGraph, &graph))) {
            // The interface the query answered is the graph interface itself.
            sink->SetSource(static_cast<IUnknown*>(graph), static_cast<IDspGraph*>(graph));
            // SetSource took its own reference, so the one from the query is given back.
            static_cast<IUnknown*>(graph)->Release();
        }
    }
    // This second reference belongs to the caller, who must release it separately from the host's.
    sink->AddRef();
    *out = sink;
    return STATUS_SUCCESS;
}

NTSTATUS CTestFilterHost::NotifySpeakerConfig(ULONG word) {
    ++m_nNotifications;
    m_nLastWord = word;
    return STATUS_SUCCESS;
}
