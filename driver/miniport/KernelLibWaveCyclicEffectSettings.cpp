// CKernelLibWaveCyclic: the device format and the environment bytes of the effect-settings
// set, and their application to the effects filter's output.
#include <cstring>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/CaptureInterfaces.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace wave_effect_settings_detail {

// Both sizes serve three times: as the least ValueSize a request must bring, as the count a GET
// copies out and reports, and as the length of the registry value. 40 bytes hold one whole
// WAVEFORMATEXTENSIBLE.
constexpr ULONG kFormatValueBytes = 40;
constexpr ULONG kEnvironmentValueBytes = 3;

}  // namespace wave_effect_settings_detail

// Starts from kBase and applies two independent exchanges of values, so no output is named twice.
// Byte 1 set swaps 4 with 5; byte 2 set swaps the pair 6, 7 with the pair 2, 3. With both set the
// map reads 0, 1, 5, 4, 2, 3, 6, 7.
void CKernelLibWaveCyclic::BuildChannelMapOf(const UCHAR* Environment, LONG* Map) {
    static constexpr LONG kBase[kWaveMaxChannels] = {0, 1, 4, 5, 6, 7, 2, 3};
    for (ULONG i = 0; i < kWaveMaxChannels; ++i) {
        LONG v = kBase[i];
        if (Environment[1]) {
            if (v == 4)
                v = 5;
            else if (v == 5)
                v = 4;
        }
        if (Environment[2]) {
            if (v == 6 || v == 7)
                v -= 4;
            else if (v == 2 || v == 3)
                v += 4;
        }
        Map[i] = v;
    }
}

void CKernelLibWaveCyclic::BuildChannelMap(LONG* Map) const {
    BuildChannelMapOf(m_Environment, Map);
}

ULONG CKernelLibWaveCyclic::OutputSampleClassOf(const WAVEFORMATEXTENSIBLE& Format) {
    ULONG tag = Format.Format.wFormatTag;
    // The low 16 bits of a wave subformat GUID carry the classic format tag, so extensible PCM and
    // plain PCM take the same path below.
    if (tag == WAVE_FORMAT_EXTENSIBLE)
        tag = Format.SubFormat.Data1 & 0xFFFF;
    if (tag != WAVE_FORMAT_PCM)
        return 2;
    // Judged by the container, not by the valid bits: 16 gives 0, 24 gives 1, and 24 valid bits in
    // a 32-bit container give 2, the class non-PCM formats get too.
    const ULONG bits = Format.Format.wBitsPerSample;
    return bits < 24 ? 0 : bits < 32 ? 1 : 2;
}

// Pushes m_CurrentFormat and the channel map to the effects filter, so callers must update those
// members first. With no open stream manager or no filter it does nothing and reports success,
// which lets settings be kept while nothing plays.
NTSTATUS CKernelLibWaveCyclic::ApplyRenderFormat() {
    m_StreamManagerLock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    if (m_bStreamManagerOpen && m_pEffectFilter) {
        const WAVEFORMATEXTENSIBLE format = m_CurrentFormat;
        m_pEffectFilter->SetOutputSampleFormat(OutputSampleClassOf(format));
        LONG map[kWaveMaxChannels];
        BuildChannelMap(map);
        ULONG words[kWaveMaxChannels];
        for (ULONG i = 0; i < kWaveMaxChannels; ++i)
            words[i] = ULONG(map[i]);
        m_pEffectFilter->SetChannelMap(words);
        status = NTSTATUS(m_pEffectFilter->SetOutputFormatAndRate(
            SpeakerCodeOfChannels(format.Format.nChannels), format.Format.nSamplesPerSec));
    }
    m_StreamManagerLock.Unlock();
    return status;
}

NTSTATUS CKernelLibWaveCyclic::CurrentFormatProperty(PPCPROPERTY_REQUEST r) {
    namespace d = wave_effect_settings_detail;
    if (!r || !r->Value || r->ValueSize < d::kFormatValueBytes)
        return STATUS_INVALID_PARAMETER;
    if (r->Verb & KSPROPERTY_TYPE_GET) {
        memcpy(r->Value, &m_CurrentFormat, d::kFormatValueBytes);
        r->ValueSize = d::kFormatValueBytes;
        return STATUS_SUCCESS;
    }
    if (!(r->Verb & KSPROPERTY_TYPE_SET))
        return STATUS_INVALID_PARAMETER;
    // The checks and the later store work on this one copy, not on the caller's buffer.
    WAVEFORMATEXTENSIBLE format = {};
    memcpy(&format, r->Value, d::kFormatValueBytes);
    if (!IsConsistentWaveFormat(&format.Format, d::kFormatValueBytes) || !m_pStreamEngine)
        return STATUS_INVALID_PARAMETER;
    // MatchFormat takes a pointer to a writable record, so it gets its own copy and the format
    // that is kept stays as the client sent it.
    WAVEFORMATEXTENSIBLE probe = format;
    NTSTATUS status = m_pStreamEngine->MatchFormat(&probe);
    if (!NT_SUCCESS(status))
        return status;
    // The output takes the format before it is kept: a format the effects filter refuses is
    // neither kept nor stored, and the output goes back to the previous one.
    const WAVEFORMATEXTENSIBLE previous = m_CurrentFormat;
    m_CurrentFormat = format;
    if (m_pPhysRender) {
        status = ApplyRenderFormat();
        if (!NT_SUCCESS(status)) {
            m_CurrentFormat = previous;
            ApplyRenderFormat();
            return status;
        }
    }
    // Reached only once the output, if there is one, has accepted the format, so a refused format
    // never replaces the stored one.
    const NTSTATUS written =
        m_pAdapter ? RegistryIndexedValueAccess(m_pAdapter->GetDeviceObject(), RegistryWrite,
                                                &m_CurrentFormat, d::kFormatValueBytes,
                                                u"CurrentFormat", RegistryIndex())
                   : STATUS_UNSUCCESSFUL;
    // A running capture stream moves to the new device format.
    IPhysCapture* capture = nullptr;
    if (m_pPhysCapture &&
        NT_SUCCESS(
            m_pPhysCapture->QueryInterface(IID_IPhysCapture, reinterpret_cast<void**>(&capture))) &&
        capture) {
        capture->NotifyFormatChange(0);
        capture->Release();
    }
    // With a render side the registry result is dropped and the output's status counts; without
    // one, the registry write decides the outcome.
    return m_pPhysRender ? status : written;
}

NTSTATUS CKernelLibWaveCyclic::EnvironmentProperty(PPCPROPERTY_REQUEST r) {
    namespace d = wave_effect_settings_detail;
    if (!r || !r->Value || r->ValueSize < d::kEnvironmentValueBytes)
        return STATUS_INVALID_PARAMETER;
    if (r->Verb & KSPROPERTY_TYPE_GET) {
        m_EnvironmentLock.Lock();
        memcpy(r->Value, m_Environment, d::kEnvironmentValueBytes);
        m_EnvironmentLock.Unlock();
        r->ValueSize = d::kEnvironmentValueBytes;
        return STATUS_SUCCESS;
    }
    if (!(r->Verb & KSPROPERTY_TYPE_SET))
        return STATUS_INVALID_PARAMETER;
    UCHAR wanted[d::kEnvironmentValueBytes];
    memcpy(wanted, r->Value, sizeof wanted);
    // Held until the SET has succeeded or been rolled back, so a GET cannot return bytes that are
    // later withdrawn. ApplyRenderFormat takes m_StreamManagerLock inside it: keep that order.
    m_EnvironmentLock.Lock();
    // Unchanged bytes cost no filter call and no registry write.
    if (memcmp(wanted, m_Environment, sizeof wanted) == 0) {
        m_EnvironmentLock.Unlock();
        return STATUS_SUCCESS;
    }
    UCHAR old[d::kEnvironmentValueBytes];
    memcpy(old, m_Environment, sizeof old);
    memcpy(m_Environment, wanted, sizeof wanted);
    // Only byte 0 goes to the filter directly; bytes 1 and 2 act through the channel map that
    // ApplyRenderFormat builds from m_Environment, which is why the member is updated first.
    if (m_pEffectFilter)
        m_pEffectFilter->SetEnvironment(m_Environment[0]);
    const NTSTATUS status = ApplyRenderFormat();
    if (NT_SUCCESS(status)) {
        if (m_pAdapter)
            RegistryIndexedValueAccess(m_pAdapter->GetDeviceObject(), RegistryWrite, m_Environment,
                                       d::kEnvironmentValueBytes, u"Environment", RegistryIndex());
    } else {
        // The filter and the output go back to the old bytes with the miniport.
        memcpy(m_Environment, old, sizeof old);
        if (m_pEffectFilter)
            m_pEffectFilter->SetEnvironment(m_Environment[0]);
        // The result is ignored: the caller gets the failure of the first attempt.
        ApplyRenderFormat();
    }
    m_EnvironmentLock.Unlock();
    return status;
}
