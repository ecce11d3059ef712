// The effect-settings property set of a render wave filter whose feature record builds every
// node, on a started simulated headset's registry (in memory): fuzzed ids (from the item table
// or any), verbs, value lengths and bytes, each buffer of exactly the fuzzed length. The filter
// is built once per process and its requests run one input at a time; an input that starts
// with 0xFF builds and tears down a filter of its own, so stored values from earlier inputs are
// read at its start, and no pool may be left once it is gone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"
#include "driver/miniport/tests/support/WaveFixtures.h"
#include "fuzz/common/FuzzSupport.h"
#include "platform/contract/EffectSettings.h"

namespace {

// Every id of the set: the miniport's own, then the nodes' in the item table's order.
const ULONG kIds[] = {kEffectIdStreamInformation, kEffectIdCurrentFormat, kEffectIdFormatTest,
                      kEffectIdGlobalReverb,      kEffectIdEnvironment,   kNodeEqualizer,
                      kNodeSpeakerPosition,       kNodeSpeakerSetup,      kNodeSmartVolume,
                      kNodeSfx,                   kNodeSfxExtended,       kNodeMicEffect,
                      kEffectIdNoiseCancel,       kEffectIdBeamForming,   kEffectIdNoiseReduction,
                      kNodeDolbyHeadphone,        kNodeProLogicIIx,       kNodeNeo,
                      kNodeKaraoke,               kNodeGx,                kEffectIdVoiceClarity,
                      kEffectIdVirtualBass,       kEffectIdAdaptiveVolume, kEffectIdAudioBrilliant};

PDEVICE_OBJECT Device() {
    static miniport_rig::CRig* rig = [] {
        auto* r = new miniport_rig::CRig();
        if (!NT_SUCCESS(r->Start()))
            std::abort();
        return r;
    }();
    static PDEVICE_OBJECT device = [] {
        const ULONG port = rig->Plug("uac1-generic");
        return port ? miniport_rig::CRig::Fdo(port) : nullptr;
    }();
    return device;
}

// The filter the inputs share: its feature record turns every node on.
bool InitWave(wave_fixtures::CWaveRig& wave) {
    UCHAR* record = wave.Adapter()->FeatureRecord;
    const ULONG word0 = 0x4603D, word4 = 0x4C;
    memcpy(record, &word0, 4);
    memcpy(record + 16, &word4, 4);
    record[24] = 5;
    return NT_SUCCESS(wave.RunInit());
}

void Requests(wave_fixtures::CWaveRig& wave, FuzzedDataProvider& in) {
    while (in.remaining_bytes() > 0) {
        const ULONG id = in.ConsumeBool() ? kIds[in.ConsumeIntegralInRange<size_t>(
                                                0, sizeof kIds / sizeof kIds[0] - 1)]
                                          : in.ConsumeIntegral<uint16_t>();
        const ULONG verb =
            in.PickValueInArray({ULONG(KSPROPERTY_TYPE_GET), ULONG(KSPROPERTY_TYPE_SET), ULONG(0),
                                 ULONG(KSPROPERTY_TYPE_BASICSUPPORT)});
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 64);
        std::vector<UCHAR> bytes = in.ConsumeBytes<UCHAR>(length);
        std::vector<UCHAR> value(bytes.begin(), bytes.end());
        PCPROPERTY_ITEM item = {&KSPROPSETID_EffectSettings, id, verb,
                                PropertyHandler_EffectSettings};
        PCPROPERTY_REQUEST r = {};
        r.MajorTarget = wave.MajorTarget();
        r.PropertyItem = &item;
        r.Verb = verb;
        r.ValueSize = ULONG(value.size());
        // A null buffer for an empty value, as the port hands it.
        r.Value = value.empty() ? nullptr : value.data();
        PropertyHandler_EffectSettings(&r);
        if (r.ValueSize > value.size())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PDEVICE_OBJECT device = Device();
    if (size > 0 && data[0] == 0xFF) {
        FuzzedDataProvider in(data + 1, size - 1);
        hxfuzz::VerifierScope scope;
        {
            wave_fixtures::CWaveRig wave(wave_fixtures::HeadphoneOut(), device, false);
            if (InitWave(wave))
                Requests(wave, in);
            CKernelLibWaveCyclic::SetGlobalReverbNewMode(0);
        }
        scope.Check();
        return 0;
    }
    static wave_fixtures::CWaveRig* shared = [device] {
        auto* wave = new wave_fixtures::CWaveRig(wave_fixtures::HeadphoneOut(), device, false);
        if (!InitWave(*wave))
            std::abort();
        return wave;
    }();
    FuzzedDataProvider in(data, size);
    Requests(*shared, in);
    CKernelLibWaveCyclic::SetGlobalReverbNewMode(0);
    return 0;
}
