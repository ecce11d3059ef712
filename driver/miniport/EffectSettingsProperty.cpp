// The wave filter's effect-settings property set: stream information, device format, format
// test and environment answered by the miniport, every other id by the effect-setting node of
// that id.
#include <cstring>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace effect_settings_property_detail {

// Routes each request of the effect-settings property set to whoever holds the value. Five ids are
// answered through the miniport, its adapter or its stream engine; the voice and enhancement ids
// are wrapped in an EffectSettingRequest for one shared node each; the remaining ids are looked up
// as node ids. Buffer size and pointer are checked here for the miniport's ids, while nodes check
// their own sizes. On most GET failures ValueSize is set to zero, so that no reply bytes are
// reported.
constexpr ULONG kStreamInformationBytes = kEffectStreamInformationBytes;
constexpr ULONG kFormatBytes = kEffectFormatBytes;
constexpr ULONG kEnvironmentBytes = sizeof(EffectEnvironmentRecord);
constexpr ULONG kGlobalReverbBytes = sizeof(EffectGlobalReverbRecord);

// Unsigned like the property item's Id, so the switch compares values of one type.
enum : ULONG {
    kIdStreamInformation = kEffectIdStreamInformation,
    kIdCurrentFormat = kEffectIdCurrentFormat,
    kIdFormatTest = kEffectIdFormatTest,
    kIdGlobalReverb = kEffectIdGlobalReverb,
    kIdEnvironment = kEffectIdEnvironment,
};

// These ids share the voice processing node, which tells them apart by the PropertyId in the
// request record.
bool IsVoiceId(ULONG id) {
    return id == ULONG(kEffectIdNoiseCancel) || id == ULONG(kEffectIdBeamForming) ||
           id == ULONG(kEffectIdNoiseReduction);
}
// A range test, so it relies on the four enhancement ids being consecutive; CEnhancementNode's
// record index relies on the same.
bool IsEnhancementId(ULONG id) {
    return id >= ULONG(kEffectIdVoiceClarity) && id <= ULONG(kEffectIdAudioBrilliant);
}

// A user-mode format record: consistent as a stream format must be, and 40 bytes.
bool IsAcceptableFormat(const void* value) {
    // The check works on a local copy, which is properly aligned whatever the address of the
    // caller's buffer.
    WAVEFORMATEXTENSIBLE copy = {};
    memcpy(&copy, value, kFormatBytes);
    return CKernelLibWaveCyclic::IsConsistentWaveFormat(&copy.Format, kFormatBytes);
}

// GET is tested first and wins when both verb bits are set. The buffer is either the caller's
// value or a request record, but ValueSize describes the value in both cases.
NTSTATUS NodeCall(PPCPROPERTY_REQUEST r, IEffectSettingNode* node, void* buffer) {
    NTSTATUS status;
    if (r->Verb & KSPROPERTY_TYPE_GET) {
        status = node->GetValue(buffer, r->ValueSize);
        if (!NT_SUCCESS(status))
            r->ValueSize = 0;
    } else if (r->Verb & KSPROPERTY_TYPE_SET) {
        status = node->SetValue(buffer, r->ValueSize);
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    return status;
}

}  // namespace effect_settings_property_detail

NTSTATUS PropertyHandler_EffectSettings(PPCPROPERTY_REQUEST r) {
    namespace d = effect_settings_property_detail;
    // Requests of another property set are turned away before the miniport is looked up.
    if (!r || !r->PropertyItem || !r->PropertyItem->Set ||
        !IsEqualGUID(*r->PropertyItem->Set, KSPROPSETID_EffectSettings))
        return STATUS_INVALID_DEVICE_REQUEST;
    CKernelLibWaveCyclic* miniport = CKernelLibWaveCyclic::FromRequest(r);
    const ULONG id = r->PropertyItem->Id;
    const bool get = (r->Verb & KSPROPERTY_TYPE_GET) != 0;
    const bool set = (r->Verb & KSPROPERTY_TYPE_SET) != 0;
    switch (id) {
        case d::kIdStreamInformation: {
            if (!get || r->ValueSize < d::kStreamInformationBytes || !r->Value || !miniport ||
                !miniport->GetAdapter())
                return STATUS_INVALID_DEVICE_REQUEST;
            // The record is read into a zeroed local and copied out even when the adapter reports
            // an error, so the caller gets defined bytes along with the status.
            UCHAR record[d::kStreamInformationBytes] = {};
            const NTSTATUS status =
                miniport->GetAdapter()->GetStreamInformation(miniport->GetStreamIndex(), record);
            memcpy(r->Value, record, sizeof record);
            r->ValueSize = d::kStreamInformationBytes;
            return status;
        }
        case d::kIdCurrentFormat: {
            if (!r->Value || r->ValueSize < d::kFormatBytes || !miniport)
                return STATUS_INVALID_PARAMETER;
            // Only a pure SET carries a format to judge; for a GET the buffer is just room for the
            // answer.
            if (set && !get && !d::IsAcceptableFormat(r->Value))
                return STATUS_INVALID_PARAMETER;
            return miniport->CurrentFormatProperty(r);
        }
        case d::kIdFormatTest: {
            if (!r->Value || r->ValueSize < d::kFormatBytes || !miniport)
                return STATUS_INVALID_PARAMETER;
            if (!d::IsAcceptableFormat(r->Value))
                return STATUS_INVALID_PARAMETER;
            PSTREAMENGINE engine = miniport->GetStreamEngine();
            if (!engine)
                return STATUS_INVALID_PARAMETER;
            WAVEFORMATEXTENSIBLE copy = {};
            memcpy(&copy, r->Value, d::kFormatBytes);
            // The verb plays no part here: the status of the match is the whole answer and the
            // caller's format is left as it was.
            return engine->MatchFormat(&copy);
        }
        case d::kIdGlobalReverb: {
            if (!r->Value || r->ValueSize < d::kGlobalReverbBytes || !miniport ||
                !miniport->HasGlobalReverb()) {
                // A SET keeps its ValueSize here, as only a GET reports reply bytes.
                if (get)
                    r->ValueSize = 0;
                return STATUS_INVALID_PARAMETER;
            }
            ULONG mode = 0;
            LONG room = 0;
            memcpy(&mode, r->Value, 4);
            memcpy(&room, static_cast<UCHAR*>(r->Value) + 4, 4);
            // The operation code is 1 for GET, 2 for SET and 0 for neither, with GET winning
            // again. Mode and room are passed by address, so one call serves both directions:
            // filled from the caller for a SET, copied back below for a GET.
            const NTSTATUS status = miniport->GlobalReverbProperty(get   ? 1
                                                                   : set ? 2
                                                                         : 0,
                                                                   &mode, &room);
            if (!NT_SUCCESS(status)) {
                r->ValueSize = 0;
                return status;
            }
            if (get) {
                memcpy(r->Value, &mode, 4);
                memcpy(static_cast<UCHAR*>(r->Value) + 4, &room, 4);
                r->ValueSize = d::kGlobalReverbBytes;
            }
            return status;
        }
        // Verb handling is left to the miniport; only the pointer and the minimum size are settled
        // here.
        case d::kIdEnvironment: {
            if (!r->Value || r->ValueSize < d::kEnvironmentBytes || !miniport)
                return STATUS_INVALID_PARAMETER;
            return miniport->EnvironmentProperty(r);
        }
        default:
            break;
    }

    if (!miniport)
        return STATUS_INVALID_PARAMETER;
    // For example, the virtual bass id finds the enhancement node, not a node numbered like the
    // id.
    if (d::IsVoiceId(id) || d::IsEnhancementId(id)) {
        const LONG nodeId = d::IsVoiceId(id) ? kNodeVoiceProcessing : kNodeEnhancement;
        PUNKNOWN node = miniport->FindNode(nodeId);
        if (!node) {
            if (get)
                r->ValueSize = 0;
            return STATUS_INVALID_PARAMETER;
        }
        // The record lives on this stack frame, so a node may use it only during the call. Its
        // Value still points at the caller's buffer, and a GET writes its answer straight there.
        EffectSettingRequest request = {LONG(id), r->Value};
        return d::NodeCall(r, static_cast<IEffectSettingNode*>(node), &request);
    }
    // The voice and enhancement nodes take the request record built above, never the caller's
    // bytes: addressed by their own node ids, a value would be read as that record and its
    // pointer followed.
    PUNKNOWN node = LONG(id) == kNodeVoiceProcessing || LONG(id) == kNodeEnhancement
                        ? nullptr
                        : miniport->FindNode(LONG(id));
    // Reached for ids with no node as well as for effects the stream's feature record did not ask
    // for.
    if (!node) {
        if (get)
            r->ValueSize = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return d::NodeCall(r, static_cast<IEffectSettingNode*>(node), r->Value);
}
