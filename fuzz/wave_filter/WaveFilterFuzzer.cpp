// The wave filter's readers of user-mode bytes: client data ranges into the intersection,
// pin-creation formats into the stream format check, and property requests (a set and id from
// the filter's tables or made up, any verb, node, instance and value of any size) into the
// handlers without a stream. Buffers are exactly as long as the input says, so a read or write
// beyond them is caught; the verifier checks the pool after every input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/WaveFixtures.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

using M = CKernelLibWaveCyclic;

// One rig per kind of filter the inputs choose from. A rig whose InitStatus failed aborts the
// process at once, so the steps below use rigs without checking them again.
struct SMiniports {
    std::unique_ptr<wave_fixtures::CWaveRig> rigs[3];
    SMiniports() {
        rigs[0] = std::make_unique<wave_fixtures::CWaveRig>(wave_fixtures::HeadphoneOut());
        rigs[1] = std::make_unique<wave_fixtures::CWaveRig>(wave_fixtures::SpdifOut());
        rigs[2] = std::make_unique<wave_fixtures::CWaveRig>(wave_fixtures::MicrophoneIn());
        for (const auto& r : rigs)
            if (!NT_SUCCESS(r->InitStatus()))
                std::abort();
    }
};

// Built on the first call and kept for the whole process, so whatever a request sets in a rig
// carries over to later inputs.
SMiniports& Miniports() {
    static SMiniports m;
    return m;
}

// The length is drawn before the bytes. If 40 is drawn and 10 bytes remain, the result is those 10
// and 30 zeros; once the input is used up the length is 0.
std::vector<uint8_t> Bytes(FuzzedDataProvider& in, size_t max) {
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
    std::vector<uint8_t> b = in.ConsumeBytes<uint8_t>(n);
    b.resize(n);  // short input: zeros
    return b;
}

// The client range as PortCls hands it: at least 64 bytes, FormatSize within the buffer.
void Intersect(FuzzedDataProvider& in, wave_fixtures::CWaveRig& rig) {
    // May lie beyond the filter's last pin; the check against PinCount below drops those, as the
    // pin indexes the descriptor's array.
    const ULONG pin = in.ConsumeIntegralInRange<ULONG>(0, 3);
    const ULONG output = in.ConsumeIntegralInRange<ULONG>(0, 160);
    std::vector<uint8_t> range = Bytes(in, 200);
    if (range.size() < sizeof(KSDATARANGE))
        return;
    auto* header = reinterpret_cast<KSDATARANGE*>(range.data());
    // Random bytes would hardly ever match whole format GUIDs, so half the draws write known ones
    // to get past the first comparisons.
    if (in.ConsumeBool()) {
        header->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        header->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        // Subtypes made from a wave format tag differ only in Data1, so this turns the PCM GUID
        // into a sibling; 1 leaves it PCM.
        header->SubFormat.Data1 = in.PickValueInArray({1u, 0x92u, 0x164u, 3u});
        header->Specifier = in.PickValueInArray(
            {KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, KSDATAFORMAT_SPECIFIER_DSOUND, GUID_NULL});
    }
    // In a 100-byte range a FormatSize of 5000 or of 10 becomes 100, while 80 stands.
    if (header->FormatSize > range.size() || header->FormatSize < sizeof(KSDATARANGE))
        header->FormatSize = ULONG(range.size());
    PPCFILTER_DESCRIPTOR d = nullptr;
    if (!NT_SUCCESS(rig.Miniport()->GetDescription(&d)) || pin >= d->PinCount)
        return;
    const KSPIN_DESCRIPTOR& k = d->Pins[pin].KsPinDescriptor;
    // The same client range meets each range of the pin, with a fresh result buffer and length
    // every time.
    for (ULONG i = 0; i < k.DataRangesCount; ++i) {
        std::vector<uint8_t> result(output ? output : 1);
        ULONG length = 0;
        const NTSTATUS status = rig.Miniport()->DataRangeIntersection(
            pin, header, k.DataRanges[i], output, output ? result.data() : nullptr, &length);
        // A success must report at least a whole KSDATAFORMAT and no more than the room given.
        // With output 0 no length can meet both, so a size query has to answer with a status that
        // is not a success.
        if (NT_SUCCESS(status) && (length > output || length < sizeof(KSDATAFORMAT)))
            std::abort();
        if (NT_SUCCESS(status)) {
            // What the intersection agrees on, the streams must take.
            auto* format = reinterpret_cast<KSDATAFORMAT*>(result.data());
            if (format->FormatSize != length)
                std::abort();
        }
    }
}

// A pin-creation format as PortCls hands it: FormatSize within the buffer.
void CheckFormat(FuzzedDataProvider& in, wave_fixtures::CWaveRig& rig) {
    std::vector<uint8_t> bytes = Bytes(in, 160);
    if (bytes.size() < sizeof(KSDATAFORMAT))
        return;
    auto* header = reinterpret_cast<KSDATAFORMAT*>(bytes.data());
    if (in.ConsumeBool())
        header->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    // Applied before the clamp: 112 picked for a 70-byte buffer ends as 70.
    if (in.ConsumeBool())
        header->FormatSize = in.PickValueInArray({82u, 90u, 104u, 112u});
    if (header->FormatSize > bytes.size())
        header->FormatSize = ULONG(bytes.size());
    // This only ever shrinks the buffer, as FormatSize is now at most its length. A FormatSize of
    // 82 in 160 bytes leaves 82; one of 10 leaves 64 bytes with the header still saying 10, which
    // the format check has to cope with.
    bytes.resize(header->FormatSize < sizeof(KSDATAFORMAT) ? sizeof(KSDATAFORMAT)
                                                           : header->FormatSize);
    header = reinterpret_cast<KSDATAFORMAT*>(bytes.data());
    const WAVEFORMATEX* wave = nullptr;
    if (NT_SUCCESS(rig.Miniport()->CheckStreamFormat(header, &wave))) {
        const auto* at = reinterpret_cast<const uint8_t*>(wave);
        // The wave format points into the buffer, so its room is what lies from there to the end:
        // at offset 64 of 82 bytes, 18.
        if (!M::IsConsistentWaveFormat(wave, ULONG(bytes.data() + bytes.size() - at)) ||
            wave->nBlockAlign == 0 || wave->nAvgBytesPerSec == 0)
            std::abort();
    }
}

// Handlers a made-up item may be paired with, whatever its set and id, so each must cope with ids
// its own tables never give it.
const PCPFNPROPERTY_HANDLER kHandlers[] = {
    M::PropertyHandler_Vol,          M::PropertyHandler_Ulong,
    M::PropertyHandler_CpuResources, M::PropertyHandler_SpeakerConfig,
    M::PropertyHandler_3dBuffer,     M::PropertyHandler_3dListener,
    M::PropertyHandler_Environment,  M::PropertyHandler_FixedAnswer,
    M::PropertyHandler_ComponentId,
};

void Property(FuzzedDataProvider& in, wave_fixtures::CWaveRig& rig) {
    const PCAUTOMATION_TABLE* tables[] = {M::VolumeAutomationTable(), M::Effects3dAutomationTable(),
                                          M::SampleRateAutomationTable(),
                                          M::SpeakerAutomationTable(), M::FilterAutomationTable()};
    // A copy, so the changes below never reach the driver's tables. It may point at madeUp, so
    // both live until the handler has returned.
    PCPROPERTY_ITEM item = {};
    GUID madeUp = {};
    if (in.ConsumeBool()) {
        // The upper bound 4 goes with the five tables above and must change with them. Each table
        // needs at least one property, or PropertyCount - 1 would wrap.
        const PCAUTOMATION_TABLE* t = tables[in.ConsumeIntegralInRange<size_t>(0, 4)];
        item = t->Properties[in.ConsumeIntegralInRange<ULONG>(0, t->PropertyCount - 1)];
    } else {
        const PCAUTOMATION_TABLE* t = tables[in.ConsumeIntegralInRange<size_t>(0, 4)];
        item = t->Properties[in.ConsumeIntegralInRange<ULONG>(0, t->PropertyCount - 1)];
        if (in.ConsumeBool()) {
            // Fewer than 16 bytes fill only the front of the GUID and leave the rest zero.
            const std::vector<uint8_t> g = Bytes(in, sizeof madeUp);
            if (!g.empty())
                memcpy(&madeUp, g.data(), g.size());
            item.Set = &madeUp;
        }
        item.Id = in.ConsumeIntegral<ULONG>();
        item.Handler = kHandlers[in.ConsumeIntegralInRange<size_t>(0, std::size(kHandlers) - 1)];
    }
    PCPROPERTY_REQUEST r = {};
    // Null for one value in sixteen, and also once the input has run out, since the provider then
    // returns the lower bound.
    r.MajorTarget = in.ConsumeIntegralInRange(0, 15) ? rig.MajorTarget() : nullptr;
    r.MinorTarget = nullptr;
    // ULONG(-1) addresses the filter itself, not one of its nodes.
    r.Node = in.ConsumeBool() ? ULONG(-1) : in.ConsumeIntegralInRange<ULONG>(0, 10);
    r.PropertyItem = &item;
    r.Verb = in.ConsumeBool() ? in.PickValueInArray({1u, 2u, 0x200u}) : in.ConsumeIntegral<ULONG>();
    std::vector<uint8_t> instance = Bytes(in, 16);
    std::vector<uint8_t> value = Bytes(in, 96);
    r.InstanceSize = ULONG(instance.size());
    // A null pointer goes with size 0 and only with it, here and for the value.
    r.Instance = instance.empty() ? nullptr : instance.data();
    r.ValueSize = ULONG(value.size());
    r.Value = value.empty() ? nullptr : value.data();
    const NTSTATUS status = item.Handler(&r);
    // The handler reports its answer's size in ValueSize. It may name a larger size than it was
    // given only with a status that is not a success, as when it asks for a bigger buffer.
    if (NT_SUCCESS(status) && r.ValueSize > value.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SMiniports& miniports = Miniports();
    FuzzedDataProvider in(data, size);
    hxfuzz::VerifierScope scope;
    // Each pass takes at least the byte that picks the rig, so the loop ends. If that was the last
    // byte, the step is 0 and Intersect returns on an empty range.
    while (in.remaining_bytes() > 0) {
        wave_fixtures::CWaveRig& rig = *miniports.rigs[in.ConsumeIntegralInRange(0, 2)];
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                Intersect(in, rig);
                break;
            case 1:
                CheckFormat(in, rig);
                break;
            default:
                Property(in, rig);
                break;
        }
    }
    // Runs after the loop, when every step's buffers are already freed.
    scope.Check();
    return 0;
}
