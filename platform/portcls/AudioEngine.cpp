// The audio engine stand-in: one pin of a wave filter, driven from user mode with stream
// requests of one period each.
#include <cmath>

#include <hxportcls.h>
#include <wdk/hxkernel.h>

// Each frame holds one 16-bit value, low byte first, repeated for every channel. m_Frame runs on
// between calls, so the phase has no jump where two periods meet. With m_Frequency 1000 and m_Rate
// 48000, frame 12 has phase pi/2, and an m_Amplitude of 1.0 gives 32767 there.
void HxSineSource::Read(BYTE* data, ULONG bytes) {
    const ULONG frameBytes = 2 * m_Channels;
    for (ULONG at = 0; at + frameBytes <= bytes; at += frameBytes, ++m_Frame) {
        const double phase =
            2.0 * 3.14159265358979323846 * m_Frequency * double(m_Frame) / double(m_Rate);
        const auto sample = int16_t(std::lround(m_Amplitude * 32767.0 * std::sin(phase)));
        for (ULONG c = 0; c < m_Channels; ++c) {
            data[at + 2 * c] = BYTE(uint16_t(sample) & 0xFF);
            data[at + 2 * c + 1] = BYTE(uint16_t(sample) >> 8);
        }
    }
    Written.insert(Written.end(), data, data + bytes);
}

// One request and the memory it needs until it completes. The device gets the header, data and
// overlapped block by address, so slots are allocated singly and held by pointer: growing m_Slots
// moves none of them. Busy is true from a successful Submit until Period or Stop has collected the
// completion.
struct CHxAudioEngine::Slot {
    KSSTREAM_HEADER Header{};
    std::vector<BYTE> Data;
    HxOverlapped Overlapped;
    bool Busy = false;
};

// Close comes first because it waits for the busy slots; deleting one earlier would free memory a
// request still points at.
CHxAudioEngine::~CHxAudioEngine() {
    Close();
    for (Slot* s : m_Slots)
        delete s;
}

namespace {

NTSTATUS PinProperty(CHxKsControl& control, ULONG id, ULONG pin, void* value, ULONG length,
                     ULONG* returned) {
    KSP_PIN request{};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = id;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = pin;
    return control.KsProperty(&request.Property, sizeof(request), value, length, returned);
}

}  // namespace

// Finds the pin, settles the format, creates the pin and allocates the slots; nothing is submitted
// yet. An early return leaves the handles opened so far in their members, and Close releases them.
NTSTATUS CHxAudioEngine::Open(const HxAudioEngineConfig& config) {
    // The platform's audio engine opens, starts, feeds and closes its streams from threads its
    // multimedia scheduler runs at the real-time class. The first pin builds the render output,
    // which starts the bus's stream: the start reads the bus's frame number and must submit
    // before that frame has passed.
    HxRealTimeClass realTimeClass;
    m_Config = config;
    NTSTATUS status =
        HxCreateFile(m_Process, config.FilterLink, GENERIC_READ | GENERIC_WRITE, &m_hFilter);
    if (!NT_SUCCESS(status))
        return status;
    CHxKsControl filter(m_Process, m_hFilter);
    ULONG returned = 0;
    ULONG pin = config.PinId;
    // ULONG(-1) asks for a search, which takes the first sink pin with the right data flow. A pin
    // that fails either query is passed over.
    if (pin == ULONG(-1)) {
        KSPROPERTY ctypes{};
        ctypes.Set = KSPROPSETID_Pin;
        ctypes.Id = KSPROPERTY_PIN_CTYPES;
        ctypes.Flags = KSPROPERTY_TYPE_GET;
        ULONG count = 0;
        status = filter.KsProperty(&ctypes, sizeof(ctypes), &count, sizeof(count), &returned);
        if (!NT_SUCCESS(status))
            return status;
        // The direction is seen from the filter: captured data leaves it, rendered data enters it.
        const ULONG flow = config.Capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        for (ULONG i = 0; i < count && pin == ULONG(-1); ++i) {
            ULONG dataflow = 0, communication = 0;
            if (NT_SUCCESS(PinProperty(filter, KSPROPERTY_PIN_DATAFLOW, i, &dataflow,
                                       sizeof(dataflow), &returned)) &&
                NT_SUCCESS(PinProperty(filter, KSPROPERTY_PIN_COMMUNICATION, i, &communication,
                                       sizeof(communication), &returned)) &&
                dataflow == flow && communication == KSPIN_COMMUNICATION_SINK)
                pin = i;
        }
        if (pin == ULONG(-1))
            return STATUS_NOT_FOUND;
    }

    // The format: the one given, or the filter's answer to what the engine can take.
    std::vector<BYTE> format;
    if (config.Format) {
        // An extensible record (cbSize 22) goes whole; the subformat follows the record: its
        // SubFormat, or the one made from a plain record's format tag.
        const bool extensible = config.Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                                config.Format->cbSize == sizeof(WAVEFORMATEXTENSIBLE) -
                                                             sizeof(WAVEFORMATEX);
        const size_t waveBytes =
            extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        format.resize(sizeof(KSDATAFORMAT) + waveBytes);
        KSDATAFORMAT header{};
        header.FormatSize = ULONG(format.size());
        header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        // For a plain record only Data1 of this GUID is then replaced by the format tag, since the
        // wave subtypes share the rest. Tag 3 thus gives the IEEE float subtype.
        header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        if (extensible)
            header.SubFormat =
                reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(config.Format)->SubFormat;
        else
            header.SubFormat.Data1 = config.Format->wFormatTag;
        header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        header.SampleSize = config.Format->nBlockAlign;
        RtlCopyMemory(format.data(), &header, sizeof(header));
        RtlCopyMemory(format.data() + sizeof(header), config.Format, waveBytes);
        if (!extensible)
            reinterpret_cast<WAVEFORMATEX*>(format.data() + sizeof(header))->cbSize = 0;
    } else {
        // The parts lie back to back, as the request needs them: the pin, a multiple-item header,
        // then the range. Items.Size counts the header itself too.
        struct {
            KSP_PIN Pin;
            KSMULTIPLE_ITEM Items;
            KSDATARANGE_AUDIO Range;
        } request{};
        request.Pin.Property.Set = KSPROPSETID_Pin;
        request.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
        request.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
        request.Pin.PinId = pin;
        request.Items.Size = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);
        request.Items.Count = 1;
        request.Range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
        request.Range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        request.Range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        request.Range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        request.Range.MaximumChannels = 2;
        request.Range.MinimumBitsPerSample = 8;
        request.Range.MaximumBitsPerSample = 32;
        request.Range.MinimumSampleFrequency = 8000;
        request.Range.MaximumSampleFrequency = 192000;
        // The first call has no buffer and should bring STATUS_BUFFER_OVERFLOW with the size
        // needed. The least size accepted is 82 bytes, a KSDATAFORMAT of 64 and a WAVEFORMATEX of
        // 18; the structure of both is padded to 88, hence the 6. A plain success brings no format
        // and becomes STATUS_NO_MATCH.
        status = filter.KsProperty(&request.Pin.Property, sizeof(request), nullptr, 0, &returned);
        if (status != STATUS_BUFFER_OVERFLOW || returned < sizeof(KSDATAFORMAT_WAVEFORMATEX) - 6)
            return NT_SUCCESS(status) ? STATUS_NO_MATCH : status;
        format.resize(returned);
        status = filter.KsProperty(&request.Pin.Property, sizeof(request), format.data(),
                                   ULONG(format.size()), &returned);
        if (!NT_SUCCESS(status))
            return status;
    }
    RtlCopyMemory(&m_Format, format.data() + sizeof(KSDATAFORMAT), sizeof(WAVEFORMATEX));
    if (m_Format.nBlockAlign == 0 || m_Format.nAvgBytesPerSec == 0)
        return STATUS_NO_MATCH;
    // Bytes per millisecond times the period, cut down to whole frames. For 6 channels of 16 bits
    // at 44100 Hz and 10 ms: 529200 / 1000 = 529, times 10 is 5290, less 5290 % 12 = 10 leaves
    // 5280 bytes.
    m_PeriodBytes = m_Format.nAvgBytesPerSec / 1000 * config.PeriodMs;
    m_PeriodBytes -= m_PeriodBytes % m_Format.nBlockAlign;

    std::vector<BYTE> connect(sizeof(KSPIN_CONNECT) + format.size());
    KSPIN_CONNECT c{};
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    c.Medium.Set = KSMEDIUMSETID_Standard;
    c.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
    c.PinId = pin;
    c.Priority.PriorityClass = 1;
    RtlCopyMemory(connect.data(), &c, sizeof(c));
    RtlCopyMemory(connect.data() + sizeof(c), format.data(), format.size());
    status = KsCreatePin(m_Process, m_hFilter, reinterpret_cast<KSPIN_CONNECT*>(connect.data()),
                         GENERIC_READ | GENERIC_WRITE, &m_hPin);
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < config.Requests; ++i) {
        Slot* slot = new Slot;
        slot->Data.resize(m_PeriodBytes);
        m_Slots.push_back(slot);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHxAudioEngine::SetState(KSSTATE state) {
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Connection;
    p.Id = KSPROPERTY_CONNECTION_STATE;
    p.Flags = KSPROPERTY_TYPE_SET;
    ULONG value = state, returned = 0;
    CHxKsControl pin(m_Process, m_hPin);
    return pin.KsProperty(&p, sizeof(p), &value, sizeof(value), &returned);
}

// The slot must not be busy. A failure sets m_bGone and keeps the status in m_LastError, which is
// why Period can ignore the result. A capture request goes out with DataUsed 0.
NTSTATUS CHxAudioEngine::Submit(Slot& slot) {
    slot.Header = KSSTREAM_HEADER{};
    slot.Header.Size = sizeof(KSSTREAM_HEADER);
    slot.Header.FrameExtent = m_PeriodBytes;
    slot.Header.Data = slot.Data.data();
    if (!m_Config.Capture) {
        if (m_Source)
            m_Source->Read(slot.Data.data(), m_PeriodBytes);
        slot.Header.DataUsed = m_PeriodBytes;
    }
    // Done and Status of the previous round must go, or Period would take them for the completion
    // of this request.
    slot.Overlapped = HxOverlapped{};
    NTSTATUS status = HxDeviceIoControlAsync(
        m_Process, m_hPin, m_Config.Capture ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM, nullptr,
        0, &slot.Header, sizeof(slot.Header), &slot.Overlapped);
    if (status == STATUS_PENDING || NT_SUCCESS(status)) {
        slot.Busy = true;
        return STATUS_SUCCESS;
    }
    m_bGone = true;
    m_LastError = status;
    return status;
}

// The slots are queued while the pin is paused, so the stream has buffers waiting when it is set
// running. After a failure part way, those already queued stay busy until Stop collects them.
NTSTATUS CHxAudioEngine::Start() {
    if (!m_hPin)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = SetState(KSSTATE_PAUSE);
    if (!NT_SUCCESS(status))
        return status;
    for (Slot* slot : m_Slots) {
        status = Submit(*slot);
        if (!NT_SUCCESS(status))
            return status;
    }
    status = SetState(KSSTATE_RUN);
    m_bRunning = NT_SUCCESS(status);
    return status;
}

// Collects completed requests, hands captured data on, requeues the slots and then notes the
// stream position. It does not wait: a slot still in flight is left for a later call.
void CHxAudioEngine::Period() {
    for (Slot* slot : m_Slots) {
        if (!slot->Busy || !slot->Overlapped.Done)
            continue;
        slot->Busy = false;
        const NTSTATUS status = slot->Overlapped.Status;
        if (!NT_SUCCESS(status)) {
            m_bGone = true;
            m_LastError = status;
            continue;
        }
        if (m_Config.Capture && m_Sink)
            m_Sink->Write(slot->Data.data(), slot->Header.DataUsed);
        if (m_bRunning && !m_bGone)
            Submit(*slot);
    }
    if (m_bGone)
        return;
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Audio;
    p.Id = KSPROPERTY_AUDIO_POSITION;
    p.Flags = KSPROPERTY_TYPE_GET;
    KSAUDIO_POSITION position{};
    ULONG returned = 0;
    CHxKsControl pin(m_Process, m_hPin);
    if (NT_SUCCESS(pin.KsProperty(&p, sizeof(p), &position, sizeof(position), &returned))) {
        // Positions can be called from another thread while the engine thread appends. The
        // property request stays outside the lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Positions.push_back(position);
    }
}

// Plays without a thread. The clock moves first, in units of 100 ns, so that requests can complete
// before Period looks. Only whole periods run: 25 ms with a PeriodMs of 10 gives two, because 20 +
// 10 exceeds 25.
void CHxAudioEngine::RunFor(ULONG milliseconds) {
    for (ULONG t = 0; t + m_Config.PeriodMs <= milliseconds; t += m_Config.PeriodMs) {
        HxClockAdvance(LONGLONG(m_Config.PeriodMs) * 10000);
        Period();
    }
}

// The thread of an earlier start must have been joined by Stop, since assigning to a joinable
// std::thread ends the program. If the event cannot be created, the stream is already running and
// still needs Stop.
NTSTATUS CHxAudioEngine::StartRealTime() {
    NTSTATUS status;
    {
        HxRealTimeClass realTimeClass;  // as Open
        status = Start();
    }
    if (!NT_SUCCESS(status))
        return status;
    if (!m_hWake) {
        status = HxCreateEvent(m_Process, true, false, &m_hWake);
        if (!NT_SUCCESS(status))
            return status;
    }
    // An earlier Stop may have left the event set, which would end the new thread's wait at once.
    // Event and flag are both reset before the thread exists.
    HxResetEvent(m_Process, m_hWake);
    m_bStopThread = false;
    // The period's wait is the computer's clock, and the thread counts with the computer's: in
    // test time the clock moves a period only once the engine has done the last one's work, so
    // that the device never plays past what a late engine thread has not yet written.
    HxCountHostThread();
    m_Thread = std::thread([this] {
        HxCountedHostThread counted;
        HxRealTimeClass realTimeClass;
        const LONGLONG period = LONGLONG(m_Config.PeriodMs) * 10000;
        while (!m_bStopThread && !m_bGone) {
            // The timeout paces the loop; the event only cuts a wait short. The flag is read again
            // so that no Period follows a stop request.
            HxWaitForEvent(m_Process, m_hWake, period);
            if (m_bStopThread)
                break;
            Period();
        }
    });
    return STATUS_SUCCESS;
}

// The flag is set before the event, so a thread woken by it sees the stop. The join comes before
// KSSTATE_STOP, because until then the thread may still submit slots. Without a start, or on a
// second call, there is no thread to join and no slot to wait for.
void CHxAudioEngine::Stop() {
    m_bStopThread = true;
    if (m_hWake)
        HxSetEvent(m_Process, m_hWake);
    if (m_Thread.joinable()) {
        // The clock may have to move for the thread's last period to end.
        HxHostWait wait;
        m_Thread.join();
    }
    m_bRunning = false;
    if (m_hPin)
        SetState(KSSTATE_STOP);
    // Stopping completes what is queued; a device that went away has completed it already.
    for (Slot* slot : m_Slots) {
        if (slot->Busy) {
            HxWaitOverlapped(m_Process, &slot->Overlapped, -1);
            slot->Busy = false;
        }
    }
}

// The thread must have ended before its event handle goes, and the pin is closed before the filter
// it was created on. Clearing the handles lets the destructor call this again after an explicit
// Close without closing anything twice.
void CHxAudioEngine::Close() {
    HxRealTimeClass realTimeClass;  // as Open: a pin that goes can restart the others' stream
    Stop();
    if (m_hPin)
        HxCloseHandle(m_Process, m_hPin);
    if (m_hFilter)
        HxCloseHandle(m_Process, m_hFilter);
    if (m_hWake)
        HxCloseHandle(m_Process, m_hWake);
    m_hPin = m_hFilter = m_hWake = nullptr;
}

std::vector<KSAUDIO_POSITION> CHxAudioEngine::Positions() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Positions;
}
