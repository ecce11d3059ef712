// CKernelLibWaveCyclic: NewStream and the stream each pin gets, here beside the streams it
// makes: in the legacy build the render pin's effects stream, the S/PDIF pin's pass-through
// stream and the capture pin's stream; in the Windows 8 build one pipe stream per filter.
#include "driver/miniport/KernelLibWaveCyclic.h"
#if defined(HX_WIN8)
#include "driver/miniport/streams/MiniportWaveStreamWin8.h"
#else
#include "driver/miniport/streams/MiniportWaveStreamCapture.h"
#include "driver/miniport/streams/MiniportWaveStreamRender.h"
#include "driver/miniport/streams/MiniportWaveStreamSpdif.h"
#endif

#if defined(HX_WIN8)
namespace kernel_lib_wave_cyclic_streams_detail {

// The pipe streams a render client's format as it is: at a rate the device does not run, the
// headset would play the samples at its own rate, too fast or too slow.
bool EngineRunsRate(PSTREAMENGINE Engine, ULONG Rate) {
    // A null engine counts as one without formats, so the answer is false and NewWin8Stream
    // refuses the render stream. Formats the engine fails to return are skipped, and just the rate
    // is compared: with an engine that lists 48000 Hz alone, a 44100 Hz client gets false whatever
    // its channels or bits.
    const ULONG count = Engine ? Engine->GetFormatCount() : 0;
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (NT_SUCCESS(Engine->GetFormat(i, &f)) && f.Format.nSamplesPerSec == Rate)
            return true;
    }
    return false;
}

}  // namespace kernel_lib_wave_cyclic_streams_detail
#endif

// Entry point for a new pin instance. It clears the three results, checks the format once for
// every kind of stream, then picks the stream by direction and pin. On success each result carries
// a reference for the caller; on a failure after the checks the results stay null, because they
// are filled in last.
NTSTATUS CKernelLibWaveCyclic::NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown,
                                         POOL_TYPE, ULONG Pin, BOOLEAN, PKSDATAFORMAT DataFormat,
                                         PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup) {
    // Tested before the clearing below, which writes through all three pointers.
    if (!Stream || !DmaChannel || !ServiceGroup)
        return STATUS_INVALID_PARAMETER;
    *Stream = nullptr;
    *DmaChannel = nullptr;
    *ServiceGroup = nullptr;
    NTSTATUS status = CheckStreamFormat(DataFormat, nullptr);
    if (!NT_SUCCESS(status))
        return status;
#if defined(HX_WIN8)
    return NewWin8Stream(Stream, OuterUnknown, Pin, DataFormat, DmaChannel, ServiceGroup);
#else
    // Direction 1 is capture. Its pin number is tested apart from the render pins, and one capture
    // stream at a time is allowed.
    if (m_ulDirection == 1) {
        if (Pin != kWavePinStream)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (m_ulCaptureStreamPresent)
            return STATUS_INSUFFICIENT_RESOURCES;
        return NewCaptureStream(Stream, Pin, DataFormat, DmaChannel, ServiceGroup);
    }
    // The S/PDIF pin needs ranges on this filter and a stream type of S/PDIF as well. If either is
    // missing, control falls through to the pin test below.
    if (Pin == kWavePinSpdif && m_ulSpdifRangeCount && m_ulStreamType == kStreamTypeSpdif) {
        if (m_ulSpdifStreamPresent)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Pass-through streams are served by group 1, render streams by group 0. Looking it up
        // before the stream is made leaves nothing to undo when it is absent.
        PSERVICEGROUP group = m_pServiceGroups[1];
        if (!group)
            return STATUS_UNSUCCESSFUL;
        auto* stream = new (NonPagedPool, CMiniportWaveStreamSpdif::kTag)
            CMiniportWaveStreamSpdif(OuterUnknown);
        if (!stream)
            return STATUS_INSUFFICIENT_RESOURCES;
        // This first reference is the one handed out through Stream. NonDelegatingAddRef counts on
        // the stream itself, even when an outer object aggregates it.
        stream->NonDelegatingAddRef();
        status = stream->Init(this, Pin, DataFormat);
        if (!NT_SUCCESS(status)) {
            // Dropping the sole reference destroys the stream, and its destructor gives back what
            // Init had taken by then.
            stream->NonDelegatingRelease();
            return status;
        }
        group->AddRef();
        *ServiceGroup = group;
        *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
        // The second reference belongs to DmaChannel: the stream is its own DMA channel, and the
        // caller releases the two pointers separately.
        stream->NonDelegatingAddRef();
        *DmaChannel = static_cast<IDmaChannel*>(stream);
        return STATUS_SUCCESS;
    }
    // No presence test here: Init asks the miniport through EffectsRenderStreamOpened, which may
    // refuse another stream.
    if (Pin == kWavePinStream) {
        auto* stream = new (NonPagedPool, CMiniportWaveStreamRender::kTag)
            CMiniportWaveStreamRender(OuterUnknown);
        if (!stream)
            return STATUS_INSUFFICIENT_RESOURCES;
        stream->NonDelegatingAddRef();
        status = stream->Init(this, Pin, DataFormat);
        if (!NT_SUCCESS(status)) {
            stream->NonDelegatingRelease();
            return status;
        }
        PSERVICEGROUP group = m_pServiceGroups[0];
        if (!group) {
            // Init has already counted the stream with the miniport, and the destructor run by
            // this release takes that count back.
            stream->NonDelegatingRelease();
            return STATUS_UNSUCCESSFUL;
        }
        group->AddRef();
        *ServiceGroup = group;
        *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
        stream->NonDelegatingAddRef();
        *DmaChannel = static_cast<IDmaChannel*>(stream);
        return STATUS_SUCCESS;
    }
    // The bridge pin (which PortCls never instantiates) and unknown pins have no stream class.
    return STATUS_INVALID_DEVICE_REQUEST;
#endif
}

#if defined(HX_WIN8)
NTSTATUS CKernelLibWaveCyclic::NewWin8Stream(PMINIPORTWAVECYCLICSTREAM* Stream,
                                             PUNKNOWN OuterUnknown, ULONG Pin,
                                             PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                             PSERVICEGROUP* ServiceGroup) {
    // The system's audio engine mixes: one stream per filter.
    if (m_ulStreamPresent)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Pass-through is for a render filter only, under the same range and stream type conditions as
    // in the legacy build.
    const bool spdif = m_ulDirection == 0 && Pin == kWavePinSpdif && m_ulSpdifRangeCount &&
                       m_ulStreamType == kStreamTypeSpdif;
    if (Pin != kWavePinStream && !spdif)
        return STATUS_INVALID_DEVICE_REQUEST;
    const WAVEFORMATEX* wave = nullptr;
    // The second format check is there to obtain the wave format. Capture and S/PDIF skip the rate
    // test; a render client whose rate the engine lacks gets STATUS_NO_MATCH before any stream is
    // allocated.
    if (m_ulDirection == 0 && !spdif && NT_SUCCESS(CheckStreamFormat(DataFormat, &wave)) && wave &&
        !kernel_lib_wave_cyclic_streams_detail::EngineRunsRate(m_pStreamEngine,
                                                            wave->nSamplesPerSec))
        return STATUS_NO_MATCH;
    auto* stream =
        new (NonPagedPool, CMiniportWaveStreamWin8::kTag) CMiniportWaveStreamWin8(OuterUnknown);
    if (!stream)
        return STATUS_INSUFFICIENT_RESOURCES;
    stream->NonDelegatingAddRef();
    PSERVICEGROUP group = nullptr;
    // The service group comes from the stream's Init here, not from the miniport's
    // m_pServiceGroups.
    const NTSTATUS status = stream->Init(this, Pin, m_ulDirection == 1, DataFormat, &group);
    if (!NT_SUCCESS(status)) {
        stream->NonDelegatingRelease();
        return status;
    }
    *ServiceGroup = group;
    *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
    stream->NonDelegatingAddRef();
    *DmaChannel = static_cast<IDmaChannel*>(stream);
    return STATUS_SUCCESS;
}
#else
NTSTATUS CKernelLibWaveCyclic::NewCaptureStream(PMINIPORTWAVECYCLICSTREAM* Stream, ULONG Pin,
                                                PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                                PSERVICEGROUP* ServiceGroup) {
    if (!m_pPhysCapture)
        return STATUS_NOT_IMPLEMENTED;  // no capture pipe client on this filter
    // The stream wants the IPhysCapture interface of the client. This reference is local and is
    // released on every path below.
    IPhysCapture* capture = nullptr;
    NTSTATUS status =
        m_pPhysCapture->QueryInterface(IID_IPhysCapture, reinterpret_cast<void**>(&capture));
    if (!NT_SUCCESS(status) || !capture)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    auto* stream =
        new (NonPagedPool, CMiniportWaveStreamCapture::kTag) CMiniportWaveStreamCapture(nullptr);
    if (!stream) {
        capture->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stream is made without an outer object, so plain AddRef and Release count on the stream
    // itself.
    stream->AddRef();
    status = stream->Init(this, capture, Pin, DataFormat);
    // Init took its own reference if it got as far as registering, so the local one goes whether
    // it succeeded or not.
    capture->Release();
    if (!NT_SUCCESS(status)) {
        stream->Release();
        return status;
    }
    *Stream = static_cast<PMINIPORTWAVECYCLICSTREAM>(stream);
    // One reference for Stream and one for DmaChannel, as for the render streams.
    stream->AddRef();
    *DmaChannel = static_cast<PDMACHANNEL>(stream);
    if (m_pServiceGroups[0])
        m_pServiceGroups[0]->AddRef();
    *ServiceGroup = m_pServiceGroups[0];
    return STATUS_SUCCESS;
}
#endif
