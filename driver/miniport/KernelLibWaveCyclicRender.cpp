/*
 * Keeps the effects filter's stream manager open for as long as effects render streams exist, and
 * holds the helpers around that. EffectsRenderStreamOpened opens the manager for the first stream,
 * using m_CurrentFormat and the class SampleClassOf gives it, and hands a failure to
 * ReportRenderRefusal; EffectsRenderStreamClosed shuts it with the last one. The count, the open
 * flag and the filter option change under m_StreamManagerLock, and each successful open needs one
 * close. BuildChannelMap stands apart and turns two environment flags into a channel order.
 */
#include "driver/core/config/SupportRuleText.h"
#include "driver/core/stream/StreamEngine.h"
#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysRender.h"

// Map must have room for eight entries. The result is a permutation of 0 to 7 whichever flags are
// set: the first exchanges 4 and 5, the second exchanges 2 and 3 with 6 and 7. With both set it is
// 0, 1, 5, 4, 2, 3, 6, 7.
void CKernelLibWaveCyclic::BuildChannelMap(ULONG* Map) const {
    if (!Map)
        return;
    static const ULONG kDefault[8] = {0, 1, 4, 5, 6, 7, 2, 3};
    for (ULONG i = 0; i < 8; ++i)
        Map[i] = kDefault[i];
    if (m_Environment[1]) {
        for (ULONG i = 0; i < 8; ++i) {
            if (Map[i] == 4)
                Map[i] = 5;
            else if (Map[i] == 5)
                Map[i] = 4;
        }
    }
    if (m_Environment[2]) {
        for (ULONG i = 0; i < 8; ++i) {
            switch (Map[i]) {
                case 6:
                    Map[i] = 2;
                    break;
                case 7:
                    Map[i] = 3;
                    break;
                case 2:
                    Map[i] = 6;
                    break;
                case 3:
                    Map[i] = 7;
                    break;
                default:
                    break;
            }
        }
    }
}

// PCM of 16 bits gives 0, of 24 bits 1 and of 32 bits 2, the class that non-PCM formats also get.
// An extensible format without its 22 extra bytes keeps its own tag and so gives 2.
ULONG CKernelLibWaveCyclic::SampleClassOf(const WAVEFORMATEX& Format) {
    ULONG tag = Format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && Format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(Format);
        tag = extensible.SubFormat.Data1 & 0xFFFF;
    }
    if (tag != WAVE_FORMAT_PCM)
        return 2;
    if (Format.wBitsPerSample < 24)
        return 0;
    return Format.wBitsPerSample < 32 ? 1 : 2;
}

void CKernelLibWaveCyclic::ReportRenderRefusal(ULONG Channels, ULONG Rate) const {
    auto* engine = dynamic_cast<CStreamEngine*>(m_pStreamEngine);
    const ULONG interfaceNumber = engine ? engine->GetInterfaceNumber() : 0;
    // The rate is tested first, so at most one refusal is reported, and none when both are
    // allowed.
    if (!Uac::RenderRateAllowed(Rate))
        Uac::ReportRefusal(
            Uac::InterfaceVerdict(Uac::ESupportRule::RenderRate, interfaceNumber, Rate));
    else if (!Uac::RenderChannelsAllowed(Channels))
        Uac::ReportRefusal(
            Uac::InterfaceVerdict(Uac::ESupportRule::RenderChannels, interfaceNumber, Channels));
}

NTSTATUS CKernelLibWaveCyclic::EffectsRenderStreamOpened() {
    if (!m_pEffectFilter)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_StreamManagerLock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    if (!m_bStreamManagerOpen) {
        m_pEffectFilter->SetOutputSampleFormat(SampleClassOf(m_CurrentFormat.Format));
        const HRESULT hr = m_pEffectFilter->OpenStreamManager(m_CurrentFormat.Format.nSamplesPerSec,
                                                              GetSpeakerCode(), 0);
        if (hr < 0) {
            status = hr;
            // The effects output runs at the device rate.
            ReportRenderRefusal(2, m_CurrentFormat.Format.nSamplesPerSec);
        } else {
            m_bStreamManagerOpen = 1;
            IFilterOption* option = nullptr;
            if (SUCCEEDED(m_pEffectFilter->QueryInterface(IID_IFilterOption,
                                                          reinterpret_cast<void**>(&option))) &&
                option) {
                option->SetFilterOption(1);
                if (m_pFilterOption)
                    m_pFilterOption->Release();
                // The reference from the query is kept until the last stream closes. A filter
                // without this interface still counts as opened.
                m_pFilterOption = option;
            }
        }
    }
    // A failed open is not counted. Later streams skip the open and share the manager as the first
    // one opened it.
    if (NT_SUCCESS(status))
        ++m_lEffectsRenderStreamCount;
    m_StreamManagerLock.Unlock();
    return status;
}

void CKernelLibWaveCyclic::EffectsRenderStreamClosed() {
    m_StreamManagerLock.Lock();
    if (m_lEffectsRenderStreamCount > 0)
        --m_lEffectsRenderStreamCount;
    if (m_lEffectsRenderStreamCount == 0 && m_bStreamManagerOpen) {
        if (m_pFilterOption) {
            m_pFilterOption->Release();
            m_pFilterOption = nullptr;
        }
        // Cleared before the close is tried, so even after a failed close the next stream opens
        // the manager anew.
        m_bStreamManagerOpen = 0;
        if (!m_pEffectFilter || m_pEffectFilter->CloseStreamManager() < 0)
            DbgPrint("Failed to close stream manager\n");
    }
    m_StreamManagerLock.Unlock();
}
