// The wave filter's property handlers: called as PortCls calls them (a request record with the
// miniport as major target and, for a pin instance, the stream as minor target), and end to end
// through the user-mode KS layer on a started headset.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/WaveStreamInterfaces.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace wave_property_handlers_test {

using namespace wave_fixtures;
using M = CKernelLibWaveCyclic;
// The numeric values are 1, 2 and 0x200, so an access mask of 0x203 in the tables below means get,
// set and basic support together.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET, kSet = KSPROPERTY_TYPE_SET,
                kSupport = KSPROPERTY_TYPE_BASICSUPPORT;
// One decibel in the 16.16 fixed-point units of KS volume levels; half a decibel is 0x8000.
constexpr LONG kDb = 0x10000;

// A stream that answers the handlers' interfaces and records what it was asked.
class CTestStream final : public IWaveStreamControl, public IWaveStream3D {
public:
    // Hands out an interface only while its flag is set, and counts a reference for each one
    // given. Any other IID, IUnknown included, gets a null pointer and an error. The casts matter
    // because the two bases have different vtable pointers.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IWaveStreamControl) && HasControl)
            *out = static_cast<IWaveStreamControl*>(this);
        else if (IsEqualGUID(iid, IID_IWaveStream3D) && Has3d)
            *out = static_cast<IWaveStream3D*>(this);
        else {
            *out = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        ++Refs;
        return STATUS_SUCCESS;
    }
    // The counters never delete the object: it lives on the test's stack, and the final count is
    // what the test inspects.
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    // The incoming value is recorded before a GET overwrites it, so a SET's argument can be
    // checked afterwards. The answer of -3 dB differs from the -4 dB of SetGetVolumeAlt, which
    // shows the caller which of the two methods was reached.
    NTSTATUS SetGetVolume(ULONG verb, LONG channel, PLONG value, LONG multiplier) override {
        Calls.push_back({1, verb, channel, *value, multiplier});
        if (verb == 1)
            *value = -3 * kDb;
        return Answer;
    }
    NTSTATUS SetGetVolumeAlt(ULONG verb, LONG channel, PLONG value) override {
        Calls.push_back({2, verb, channel, *value, 0});
        if (verb == 1)
            *value = -4 * kDb;
        return Answer;
    }
    // Recorded like the volume calls, with channel and multiplier left at 0 because this call has
    // neither.
    NTSTATUS SamplingRate(ULONG verb, PULONG value) override {
        Calls.push_back({3, verb, 0, LONG(*value), 0});
        if (verb == 1)
            *value = 44100;
        return Answer;
    }
    NTSTATUS Use3D(ULONG, PULONG) override { return STATUS_SUCCESS; }
    // The 3D and environment calls leave the request untouched and log just their op number, so a
    // test can prove the routing but not the contents.
    NTSTATUS Buffer3DProperty(PPCPROPERTY_REQUEST) override { return Record(4); }
    NTSTATUS Listener3DProperty(PPCPROPERTY_REQUEST) override { return Record(5); }
    NTSTATUS EnvironmentProperty(PPCPROPERTY_REQUEST) override { return Record(6); }
    NTSTATUS EnvironmentSupport(PPCPROPERTY_REQUEST) override { return Record(7); }
    NTSTATUS Record(ULONG op) {
        Calls.push_back({op, 0, 0, 0, 0});
        return Answer;
    }
    // The op number names the method called: 1 SetGetVolume, 2 SetGetVolumeAlt, 3 SamplingRate, 4
    // Buffer3DProperty, 5 Listener3DProperty, 6 EnvironmentProperty, 7 EnvironmentSupport.
    struct Call {
        ULONG op, verb;
        LONG channel, value, multiplier;
    };
    std::vector<Call> Calls;
    // Status returned by the recorded methods; a test changes it to see whether a handler passes
    // the stream's failure on.
    NTSTATUS Answer = STATUS_SUCCESS;
    bool HasControl = true, Has3d = true;
    // Starts at the test's own reference, so a handler that releases what it queried brings the
    // count back to 1.
    ULONG Refs = 1;
};

// One request as PortCls builds it.
struct SRequest {
    // The record r points at item, instance and the bytes of value in this same object. A copied
    // SRequest would still refer to the original, and resizing value would leave r.Value dangling.
    PCPROPERTY_ITEM item;
    PCPROPERTY_REQUEST r = {};
    LONG instance[2] = {};
    std::vector<UCHAR> value;

    // The value buffer holds at least one byte even when valueSize is 0, so a size query has a
    // valid pointer with a ValueSize of 0. The default instance of 8 bytes is the channel followed
    // by one unused LONG.
    SRequest(CWaveRig& rig, const GUID* set, ULONG id, ULONG node, ULONG verb, ULONG valueSize,
             IUnknown* stream = nullptr, LONG channel = 0, ULONG instanceSize = 8)
        : item{set, id, 0x203, nullptr}, value(valueSize ? valueSize : 1, 0) {
        instance[0] = channel;
        r.MajorTarget = rig.MajorTarget();
        r.MinorTarget = stream;
        r.Node = node;
        r.PropertyItem = &item;
        r.Verb = verb;
        r.InstanceSize = instanceSize;
        // An instance size of 0 also passes a null pointer, so a handler has to check the size
        // before it reads the channel.
        r.Instance = instanceSize ? instance : nullptr;
        r.ValueSize = valueSize;
        r.Value = value.data();
    }
    // Copies the bytes because the buffer is an array of UCHAR. The caller must make sure that at
    // + 4 bytes exist; there is no range check.
    LONG Long(ULONG at = 0) const {
        LONG v;
        memcpy(&v, value.data() + at, sizeof v);
        return v;
    }
    void SetLong(LONG v) { memcpy(value.data(), &v, sizeof v); }
    // The handler gets the record itself and may change it, so r.ValueSize after the call is the
    // size answered, not the size asked.
    NTSTATUS Run(PCPFNPROPERTY_HANDLER handler) { return handler(&r); }
};

// Without a minor target the level is kept in the miniport per node and channel. The test follows
// one level through the SET's own buffer, GetDefaultVolume and a separate GET.
TEST(WaveProperties, VolumeWithoutAStreamKeepsWholeDecibelsBetweenMinus96AndZero) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    // Levels are rounded down to a whole decibel and then held within the range: -10.5 dB becomes
    // -11, -0.25 dB becomes -1, -100 dB becomes -96 and +5 dB becomes 0. The most negative LONG,
    // -32768 dB, must reach -96 without wrapping. Each row uses its own node and channel pair, so
    // no row disturbs another.
    const struct {
        ULONG node;
        LONG channel, set, stored;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 1, -100 * kDb, -96 * kDb},
        {3, 7, -10 * kDb - kDb / 2, -11 * kDb},
        {3, 2, 5 * kDb, 0},
        {0, 3, LONG(0x80000000), -96 * kDb},
        {0, 4, -kDb / 4, -kDb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        SRequest set(rig, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, c.node, kSet, 4,
                     nullptr, c.channel);
        set.SetLong(c.set);
        EXPECT_EQ(set.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        EXPECT_EQ(set.Long(), c.stored);  // written back to the caller
        EXPECT_EQ(rig.Miniport()->GetDefaultVolume(c.node, c.channel), c.stored);
        // A new request with a zeroed buffer, so a nonzero level can't be left over from the SET.
        SRequest get(rig, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, c.node, kGet, 4,
                     nullptr, c.channel);
        EXPECT_EQ(get.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        EXPECT_EQ(get.Long(), c.stored);
        EXPECT_EQ(get.r.ValueSize, 4u);
    }
}

// Runs each handler with one deviation at a time and checks the status, the size answered and that
// a refusal leaves the buffer alone. None of the rows has a stream, so what is tested is the
// handler's own decision.
TEST(WaveProperties, RefusalsAndLengthRulesOfEveryHandlerWithoutAStream) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    const GUID* audio = &KSPROPSETID_Audio;
    // The node id that stands for the filter itself rather than one of its nodes.
    const ULONG none = ULONG(-1);
    // A value size of 0 asks for the length and gets STATUS_BUFFER_OVERFLOW with 4 in ValueSize; a
    // nonzero size below 4 gets STATUS_BUFFER_TOO_SMALL. Basic support and the component id answer
    // a short buffer with STATUS_INVALID_DEVICE_REQUEST instead. Lacking a stream, 3D requests
    // succeed, whereas environment requests fail with STATUS_UNSUCCESSFUL.
    const struct {
        const char* name;
        PCPFNPROPERTY_HANDLER handler;
        const GUID* set;
        ULONG id, node, verb, valueSize;
        LONG channel;
        ULONG instanceSize;
        NTSTATUS status;
        ULONG size;  // the value size answered (checked when not 0)
    } cases[] = {
        {"volume of channel 8", M::PropertyHandler_Vol, audio, 4, 0, kGet, 4, 8, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume of channel -1", M::PropertyHandler_Vol, audio, 4, 0, kGet, 4, -1, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume of node 1", M::PropertyHandler_Vol, audio, 4, 1, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume of the filter", M::PropertyHandler_Vol, audio, 4, none, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume with another id", M::PropertyHandler_Vol, audio, 13, 0, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume with a 3-byte instance", M::PropertyHandler_Vol, audio, 4, 0, kGet, 4, 0, 3,
         STATUS_INVALID_PARAMETER, 0},
        {"volume with no instance", M::PropertyHandler_Vol, audio, 4, 0, kSet, 4, 0, 0,
         STATUS_INVALID_PARAMETER, 0},
        {"volume size asked", M::PropertyHandler_Vol, audio, 4, 0, kGet, 0, 0, 8,
         STATUS_BUFFER_OVERFLOW, 4},
        {"volume short value", M::PropertyHandler_Vol, audio, 4, 3, kSet, 2, 0, 8,
         STATUS_BUFFER_TOO_SMALL, 0},
        {"volume support of node 6", M::PropertyHandler_Vol, audio, 4, 6, kSupport, 72, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"volume support in 3 bytes", M::PropertyHandler_Vol, audio, 4, 0, kSupport, 3, 0, 8,
         STATUS_INVALID_DEVICE_REQUEST, 0},
        {"CPU resources", M::PropertyHandler_CpuResources, audio, 33, 0, kGet, 4, 0, 8,
         STATUS_SUCCESS, 4},
        {"CPU resources of the filter", M::PropertyHandler_CpuResources, audio, 33, none, kGet, 4,
         0, 8, STATUS_INVALID_PARAMETER, 0},
        {"CPU resources SET", M::PropertyHandler_CpuResources, audio, 33, 4, kSet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"CPU resources size asked", M::PropertyHandler_CpuResources, audio, 33, 1, kGet, 0, 0, 8,
         STATUS_BUFFER_OVERFLOW, 4},
        {"CPU resources in 3 bytes", M::PropertyHandler_CpuResources, audio, 33, 1, kGet, 3, 0, 8,
         STATUS_BUFFER_TOO_SMALL, 0},
        {"speaker of node 2", M::PropertyHandler_SpeakerConfig, audio, 3, 2, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"speaker size asked", M::PropertyHandler_SpeakerConfig, audio, 34, 6, kGet, 0, 0, 8,
         STATUS_BUFFER_OVERFLOW, 4},
        {"speaker in 1 byte", M::PropertyHandler_SpeakerConfig, audio, 3, 1, kSet, 1, 0, 8,
         STATUS_BUFFER_TOO_SMALL, 0},
        {"speaker with another id", M::PropertyHandler_SpeakerConfig, audio, 4, 6, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"speaker basic support", M::PropertyHandler_SpeakerConfig, audio, 3, 6, kSupport, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"sampling rate without a stream", M::PropertyHandler_Ulong, audio, 8, 4, kGet, 4, 0, 8,
         STATUS_INVALID_PARAMETER, 0},
        {"3D buffer SET on the filter", M::PropertyHandler_3dBuffer,
         &DSPROPSETID_DirectSound3DBuffer, 1, 1, kSet, 12, 0, 8, STATUS_SUCCESS, 0},
        {"3D listener GET on the filter", M::PropertyHandler_3dListener,
         &DSPROPSETID_DirectSound3DListener, 0, 1, kGet, 64, 0, 8, STATUS_SUCCESS, 0},
        {"environment on the filter", M::PropertyHandler_Environment, &KSPROPSETID_HX_Environment,
         6, 1, kSet, 52, 0, 8, STATUS_UNSUCCESSFUL, 0},
        {"acknowledged id", M::PropertyHandler_FixedAnswer, &KSPROPSETID_HX_AudioAck, 1, 1, kGet, 4,
         0, 8, STATUS_SUCCESS, 0},
        {"acknowledged id on node 6", M::PropertyHandler_FixedAnswer, &KSPROPSETID_HX_AudioAck, 1,
         6, kGet, 4, 0, 8, STATUS_NOT_IMPLEMENTED, 0},
        {"acknowledged set, id 2", M::PropertyHandler_FixedAnswer, &KSPROPSETID_HX_AudioAck, 2, 1,
         kSet, 4, 0, 8, STATUS_INVALID_PARAMETER, 0},
        {"acknowledged set, basic support", M::PropertyHandler_FixedAnswer,
         &KSPROPSETID_HX_AudioAck, 1, 1, kSupport, 4, 0, 8, STATUS_INVALID_PARAMETER, 0},
        {"component id in 71 bytes", M::PropertyHandler_ComponentId, &KSPROPSETID_General, 0, none,
         kGet, 71, 0, 8, STATUS_INVALID_DEVICE_REQUEST, 0},
        {"component id SET", M::PropertyHandler_ComponentId, &KSPROPSETID_General, 0, none, kSet,
         72, 0, 8, STATUS_INVALID_DEVICE_REQUEST, 0},
        {"component id basic support", M::PropertyHandler_ComponentId, &KSPROPSETID_General, 0,
         none, kSupport, 72, 0, 8, STATUS_INVALID_DEVICE_REQUEST, 0},
        {"component id of another set", M::PropertyHandler_ComponentId, audio, 0, none, kGet, 72, 0,
         8, STATUS_INVALID_DEVICE_REQUEST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SRequest q(rig, c.set, c.id, c.node, c.verb, c.valueSize, nullptr, c.channel,
                   c.instanceSize);
        // A nonzero pattern makes a write visible, even one that stores zeros.
        memset(q.value.data(), 0x5A, q.value.size());
        EXPECT_EQ(q.Run(c.handler), c.status);
        if (c.size) {
            EXPECT_EQ(q.r.ValueSize, c.size);
        }
        // The answer has to be a written zero, as the fill above would otherwise read back as
        // 0x5A5A5A5A.
        if (c.handler == M::PropertyHandler_CpuResources && NT_SUCCESS(c.status)) {
            EXPECT_EQ(q.Long(), 0);
        }
        // STATUS_BUFFER_OVERFLOW is a warning and so fails NT_SUCCESS as well; the size test skips
        // those rows, whose buffer has no usable bytes. Only the first byte is compared.
        if (!NT_SUCCESS(c.status) && c.valueSize) {
            EXPECT_EQ(q.value[0], 0x5A);  // nothing written on a refusal
        }
    }
}

// Three answers exist, chosen by buffer size: the 4-byte access flags, the 40-byte description,
// and the description with its member list, 40 + 16 + 16 = 72 bytes. The sizes tried lie on and
// just below each threshold, and one lies above the last.
TEST(WaveProperties, VolumeBasicSupportGrowsWithTheBuffer) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    for (ULONG size : {4u, 39u, 40u, 71u, 72u, 100u}) {
        SCOPED_TRACE(size);
        SRequest q(rig, &KSPROPSETID_Audio, 4, 3, kSupport, size);
        ASSERT_EQ(q.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        // A 39-byte buffer gets the same answer as a 4-byte one: a description is given whole or
        // not at all.
        if (size < 40) {
            EXPECT_EQ(q.r.ValueSize, 4u);
            EXPECT_EQ(q.Long(), 0x203);
            continue;
        }
        KSPROPERTY_DESCRIPTION d;
        memcpy(&d, q.value.data(), sizeof d);
        EXPECT_EQ(d.AccessFlags, 0x203u);
        // The full length is reported even when only 40 bytes were returned, which tells the
        // caller how large a buffer to bring next time.
        EXPECT_EQ(d.DescriptionSize, 72u);
        EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
        // Within the general type set the id is a variant type, and 3 is VT_I4, a signed 32-bit
        // value.
        EXPECT_EQ(d.PropTypeSet.Id, 3u);
        EXPECT_EQ(d.MembersListCount, 1u);
        EXPECT_EQ(q.r.ValueSize, size < 72 ? 40u : 72u);
        if (size < 72) {
            // With 71 bytes the member list lacks one byte of room, so none of it may be written:
            // byte 40, the first after the description, keeps its initial zero. A 40-byte buffer
            // has no such byte to look at.
            if (size > 40) {
                EXPECT_EQ(q.value[40], 0);
            }
            continue;
        }
        KSPROPERTY_MEMBERSHEADER h;
        KSPROPERTY_STEPPING_LONG s;
        // The members header follows the description at offset 40, and the stepping record follows
        // that header at 40 + 16 = 56.
        memcpy(&h, q.value.data() + 40, sizeof h);
        memcpy(&s, q.value.data() + 56, sizeof s);
        // The value 2 is KSPROPERTY_MEMBER_STEPPEDRANGES, so the one member that follows is a
        // range with a step.
        EXPECT_EQ(h.MembersFlags, 2u);
        EXPECT_EQ(h.MembersSize, 16u);
        EXPECT_EQ(h.MembersCount, 1u);
        // The announced range matches what the volume SET enforces: a step of 1 dB, a minimum of
        // -96 * 0x10000 = 0xFFA00000 and a maximum of 0.
        EXPECT_EQ(s.SteppingDelta, 0x10000u);
        EXPECT_EQ(ULONG(s.Bounds.SignedMinimum), 0xFFA00000u);
        EXPECT_EQ(s.Bounds.SignedMaximum, 0);
    }
}

// Id 3 is the channel configuration and id 34 the stereo speaker geometry. Values are written
// through one of nodes 1 and 6 and read through the other, which shows that both nodes share one
// stored value for each id.
TEST(WaveProperties, SpeakerValuesAreStoredAndAnswered) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    // Expects success itself and returns the value, whereas set below returns the status, because
    // some SETs are meant to be refused.
    auto get = [&](ULONG id, ULONG node) {
        SRequest q(rig, &KSPROPSETID_Audio, id, node, kGet, 4);
        EXPECT_EQ(q.Run(M::PropertyHandler_SpeakerConfig), STATUS_SUCCESS);
        return q.Long();
    };
    auto set = [&](ULONG id, ULONG node, LONG v) {
        SRequest q(rig, &KSPROPSETID_Audio, id, node, kSet, 4);
        q.SetLong(v);
        return q.Run(M::PropertyHandler_SpeakerConfig);
    };
    // Read before the first SET, so these are the values a newly initialized miniport answers.
    EXPECT_EQ(get(3, 6), 4);
    EXPECT_EQ(get(34, 1), 180);
    // These are the five geometry constants KS defines, from headphone (-1) to the maximum of 180
    // degrees. Headphone comes last so that the refusal below has a known value to leave behind.
    for (LONG g : {5, 10, 20, 180, -1}) {
        EXPECT_EQ(set(34, 6, g), STATUS_SUCCESS) << g;
        EXPECT_EQ(get(34, 1), g);
    }
    // An angle of 30 degrees lies between the smallest and largest geometry but is not one of the
    // listed values. The refusal must leave the earlier -1 in place.
    EXPECT_EQ(set(34, 6, 30), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(get(34, 6), -1);
    // Unlike the geometry, the channel configuration is stored unchecked: zero, a negative number
    // and the largest LONG all come back unchanged.
    for (LONG c : {0x3F, 0, -7, 0x7FFFFFFF}) {
        EXPECT_EQ(set(3, 1, c), STATUS_SUCCESS);
        EXPECT_EQ(get(3, 6), c);
        EXPECT_EQ(rig.Miniport()->GetChannelConfig(), c);
    }
}

// With a minor target the handlers query the stream for its interface and pass the request on. The
// log in CTestStream shows which method was reached and with what arguments.
TEST(WaveProperties, StreamRequestsGoToTheStreamsInterfaces) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    CTestStream stream;
    // CTestStream inherits IUnknown through both interfaces, so a direct conversion would be
    // ambiguous; the cast picks one path.
    IUnknown* minor = static_cast<IWaveStreamControl*>(&stream);
    {
        // Channel -1 is refused when there is no stream, but here it passes through to the stream
        // unchanged.
        SRequest q(rig, &KSPROPSETID_Audio, 4, 0, kGet, 4, minor, -1);
        EXPECT_EQ(q.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        EXPECT_EQ(q.Long(), -3 * kDb);
        // Node 3 is routed to SetGetVolumeAlt and node 0 to SetGetVolume, hence -4 dB here and -3
        // dB above.
        SRequest alt(rig, &KSPROPSETID_Audio, 4, 3, kGet, 4, minor, 2);
        EXPECT_EQ(alt.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        EXPECT_EQ(alt.Long(), -4 * kDb);
        // Has to stop the test on a mismatch, because the lines below index into the log.
        ASSERT_EQ(stream.Calls.size(), 2u);
        EXPECT_EQ(stream.Calls[0].op, 1u);
        EXPECT_EQ(stream.Calls[0].channel, -1);
        EXPECT_EQ(stream.Calls[0].multiplier, 0x10000);
        EXPECT_EQ(stream.Calls[1].op, 2u);
        EXPECT_EQ(stream.Calls[1].channel, 2);
    }
    // Emptied so that the indexes in the next block count from its own first call.
    stream.Calls.clear();
    stream.Answer = STATUS_INVALID_PARAMETER;
    {
        // A GET answers what the stream answered, a SET succeeds whatever it says.
        SRequest get(rig, &KSPROPSETID_Audio, 4, 0, kGet, 4, minor, 2);
        EXPECT_EQ(get.Run(M::PropertyHandler_Vol), STATUS_INVALID_PARAMETER);
        SRequest set(rig, &KSPROPSETID_Audio, 4, 3, kSet, 4, minor, 2);
        set.SetLong(-6 * kDb);
        EXPECT_EQ(set.Run(M::PropertyHandler_Vol), STATUS_SUCCESS);
        ASSERT_EQ(stream.Calls.size(), 2u);
        // The stream did receive the SET, as verb 2 with the full level, so the success above
        // hides the stream's error rather than skipping the call.
        EXPECT_EQ(stream.Calls[1].verb, 2u);
        EXPECT_EQ(stream.Calls[1].value, -6 * kDb);
        // The stream's levels are the stream's: the defaults stay.
        EXPECT_EQ(rig.Miniport()->GetDefaultVolume(3, 2), 0);
    }
    stream.Answer = STATUS_SUCCESS;
    stream.Calls.clear();
    {
        SRequest rate(rig, &KSPROPSETID_Audio, 8, 4, kGet, 4, minor);
        EXPECT_EQ(rate.Run(M::PropertyHandler_Ulong), STATUS_SUCCESS);
        EXPECT_EQ(rate.Long(), 44100);
        // A SET hands the caller's rate to the stream unaltered; the record's last entry must show
        // 32000.
        SRequest set(rig, &KSPROPSETID_Audio, 8, 4, kSet, 4, minor);
        set.SetLong(32000);
        EXPECT_EQ(set.Run(M::PropertyHandler_Ulong), STATUS_SUCCESS);
        EXPECT_EQ(stream.Calls.back().value, 32000);
        // The same GET that worked at node 4 is refused at node 6, even though the stream could
        // answer it.
        SRequest node(rig, &KSPROPSETID_Audio, 8, 6, kGet, 4, minor);
        EXPECT_EQ(node.Run(M::PropertyHandler_Ulong), STATUS_INVALID_PARAMETER);
        // Basic support is not answered by this handler, although node and stream are valid.
        SRequest support(rig, &KSPROPSETID_Audio, 8, 4, kSupport, 4, minor);
        EXPECT_EQ(support.Run(M::PropertyHandler_Ulong), STATUS_INVALID_PARAMETER);
    }
    stream.Calls.clear();
    {
        SRequest buffer(rig, &DSPROPSETID_DirectSound3DBuffer, 1, 1, kSet, 12, minor);
        EXPECT_EQ(buffer.Run(M::PropertyHandler_3dBuffer), STATUS_SUCCESS);
        SRequest listener(rig, &DSPROPSETID_DirectSound3DListener, 1, 1, kGet, 12, minor);
        EXPECT_EQ(listener.Run(M::PropertyHandler_3dListener), STATUS_SUCCESS);
        // Node 4 instead of node 1: the handler fails the request itself, without calling the
        // stream.
        SRequest wrongNode(rig, &DSPROPSETID_DirectSound3DBuffer, 1, 4, kSet, 12, minor);
        EXPECT_EQ(wrongNode.Run(M::PropertyHandler_3dBuffer), STATUS_UNSUCCESSFUL);
        SRequest env(rig, &DSPROPSETID_I3DL2_ListenerProperties, 2, 1, kSet, 4, minor);
        EXPECT_EQ(env.Run(M::PropertyHandler_Environment), STATUS_SUCCESS);
        // Basic support takes a path of its own to EnvironmentSupport, op 7, while the SET before
        // it went to EnvironmentProperty, op 6.
        SRequest envSupport(rig, &DSPROPSETID_I3DL2_ListenerProperties, 2, 1, kSupport, 40, minor);
        EXPECT_EQ(envSupport.Run(M::PropertyHandler_Environment), STATUS_SUCCESS);
        // Here the wrong node yields success, in contrast to the 3D buffer handler, yet the stream
        // must not be called.
        SRequest envOther(rig, &DSPROPSETID_I3DL2_ListenerProperties, 2, 4, kSet, 4, minor);
        EXPECT_EQ(envOther.Run(M::PropertyHandler_Environment), STATUS_SUCCESS);
        std::vector<ULONG> ops;
        for (const auto& c : stream.Calls)
            ops.push_back(c.op);
        // Six requests but four calls: the exact list proves that the two requests at node 4 never
        // reached the stream, and that the others arrived in order.
        EXPECT_EQ(ops, (std::vector<ULONG>{4, 5, 6, 7}));
    }
    // A stream without the interfaces.
    stream.HasControl = stream.Has3d = false;
    // From here on QueryInterface refuses everything, so each handler has to answer for a stream
    // it cannot talk to, without falling back to the stored defaults.
    SRequest vol(rig, &KSPROPSETID_Audio, 4, 0, kGet, 4, minor);
    EXPECT_EQ(vol.Run(M::PropertyHandler_Vol), STATUS_INVALID_PARAMETER);
    SRequest rate(rig, &KSPROPSETID_Audio, 8, 4, kGet, 4, minor);
    EXPECT_EQ(rate.Run(M::PropertyHandler_Ulong), STATUS_INVALID_PARAMETER);
    // A stream lacking the interface is not treated like a missing stream: the 3D buffer SET now
    // fails where it succeeded on the filter, and the environment SET below gives
    // STATUS_INVALID_PARAMETER instead of STATUS_UNSUCCESSFUL.
    SRequest buffer(rig, &DSPROPSETID_DirectSound3DBuffer, 1, 1, kSet, 12, minor);
    EXPECT_EQ(buffer.Run(M::PropertyHandler_3dBuffer), STATUS_UNSUCCESSFUL);
    SRequest env(rig, &KSPROPSETID_HX_Environment, 6, 1, kSet, 52, minor);
    EXPECT_EQ(env.Run(M::PropertyHandler_Environment), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stream.Refs, 1u);  // every interface given back
}

// The handler takes the record from the adapter and asks it exactly once per request. The rig's
// adapter supplies version 70, which the caller must receive.
TEST(WaveProperties, TheComponentIdComesFromTheAdapter) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    // An 80-byte buffer is larger than KSCOMPONENTID, so the size answered must be the 72 bytes of
    // the structure and not the buffer's length.
    SRequest q(rig, &KSPROPSETID_General, 0, ULONG(-1), kGet, 80);
    ASSERT_EQ(q.Run(M::PropertyHandler_ComponentId), STATUS_SUCCESS);
    EXPECT_EQ(q.r.ValueSize, 72u);
    KSCOMPONENTID id;
    memcpy(&id, q.value.data(), sizeof id);
    EXPECT_EQ(id.Version, 70u);
    EXPECT_EQ(rig.Adapter()->ComponentIdCalls, 1u);
}

// The index, id, access flags and handler of chosen entries are compared, so an item added,
// dropped or moved in the middle of the table shifts the later ones and is noticed.
TEST(WaveProperties, TheAutomationTablesListTheirItemsInOrder) {
    const PCAUTOMATION_TABLE* t = M::Effects3dAutomationTable();
    // Must hold before the loop indexes the table: the highest index used is 129, the last of 130
    // items.
    ASSERT_EQ(t->PropertyCount, 130u);
    EXPECT_EQ(t->PropertyItemSize, sizeof(PCPROPERTY_ITEM));
    const PCPROPERTY_ITEM* items = t->Properties;
    // The samples mostly mark where a property set begins. Flags of 3 mean get and set without
    // basic support, 0x201 get with support and 0x202 set with support. Both EAX 2.0 sets restart
    // their ids at 0x80000000 partway: the listener set has 16 items from index 39 and 16 more
    // from 55, so the buffer set begins at 71.
    const struct {
        ULONG index;
        const GUID* set;
        ULONG id, flags;
        PCPFNPROPERTY_HANDLER handler;
    } expected[] = {
        {0, &DSPROPSETID_DirectSound3DBuffer, 0, 3, M::PropertyHandler_3dBuffer},
        {8, &DSPROPSETID_DirectSound3DBuffer, 8, 3, M::PropertyHandler_3dBuffer},
        {9, &DSPROPSETID_DirectSound3DListener, 0, 3, M::PropertyHandler_3dListener},
        {18, &KSPROPSETID_Audio, 33, 1, M::PropertyHandler_CpuResources},
        {19, &KSPROPSETID_Audio, 3, 3, M::PropertyHandler_SpeakerConfig},
        {20, &KSPROPSETID_Audio, 34, 3, M::PropertyHandler_SpeakerConfig},
        {21, &KSPROPSETID_HX_AudioAck, 1, 3, M::PropertyHandler_FixedAnswer},
        {22, &KSPROPSETID_HX_Environment, 0, 0x203, M::PropertyHandler_Environment},
        {24, &KSPROPSETID_HX_Environment, 2, 0x202, M::PropertyHandler_Environment},
        {26, &KSPROPSETID_HX_Environment, 4, 0x201, M::PropertyHandler_Environment},
        {28, &KSPROPSETID_HX_Environment, 6, 0x202, M::PropertyHandler_Environment},
        {31, &DSPROPSETID_VoiceManager, 2, 0x201, M::PropertyHandler_Environment},
        {32, &DSPROPSETID_EAX_ReverbProperties, 0, 0x203, M::PropertyHandler_Environment},
        {37, &DSPROPSETID_EAXBUFFER_ReverbProperties, 0, 0x203, M::PropertyHandler_Environment},
        {39, &DSPROPSETID_EAX20_ListenerProperties, 0, 0x203, M::PropertyHandler_Environment},
        {55, &DSPROPSETID_EAX20_ListenerProperties, 0x80000000u, 0x203,
         M::PropertyHandler_Environment},
        {71, &DSPROPSETID_EAX20_BufferProperties, 0, 0x203, M::PropertyHandler_Environment},
        {86, &DSPROPSETID_EAX20_BufferProperties, 0x80000000u, 0x203,
         M::PropertyHandler_Environment},
        {101, &DSPROPSETID_I3DL2_ListenerProperties, 0, 0x203, M::PropertyHandler_Environment},
        {114, &DSPROPSETID_I3DL2_BufferProperties, 0, 0x203, M::PropertyHandler_Environment},
        {126, &DSPROPSETID_ZOOMFX_BufferProperties, 0, 0x203, M::PropertyHandler_Environment},
        {129, &DSPROPSETID_ZOOMFX_BufferProperties, 3, 0x203, M::PropertyHandler_Environment},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        const PCPROPERTY_ITEM& item = items[e.index];
        // An item holds a pointer to its set's GUID, so the contents are compared rather than the
        // addresses.
        EXPECT_TRUE(IsEqualGUID(*item.Set, *e.set));
        EXPECT_EQ(item.Id, e.id);
        EXPECT_EQ(item.Flags, e.flags);
        EXPECT_EQ(item.Handler, e.handler);
    }
    // The smaller tables are checked for a few telling fields only; the last check ties the
    // filter's first item to the component id handler.
    EXPECT_EQ(M::VolumeAutomationTable()->PropertyCount, 2u);
    EXPECT_EQ(M::VolumeAutomationTable()->Properties[0].Flags, 0x203u);
    EXPECT_EQ(M::SampleRateAutomationTable()->Properties[0].Id, 8u);
    EXPECT_EQ(M::SpeakerAutomationTable()->PropertyCount, 2u);
    EXPECT_EQ(M::FilterAutomationTable()->Properties[0].Handler, M::PropertyHandler_ComponentId);
}

// --- End to end through the user-mode KS layer ------------------------------------------------
using WaveFilterKs = miniport_rig::MiniportComputer;

// Sends the same kinds of request through the whole path, from a KS control on an opened filter
// handle to the handlers, so it also covers how node id and channel are carried in the request.
TEST_F(WaveFilterKs, TheStartedHeadsetsFilterAnswersThroughKernelStreaming) {
    const ULONG port = rig.Plug("uac1-generic");
    // Listed after plugging in, since the headset's filters appear only once its device has
    // started.
    const auto filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* render = win_computer::FindFilter(filters, u"Out00Wave");
    ASSERT_NE(render, nullptr);
    HANDLE h = nullptr;
    ASSERT_EQ(rig.Open(render->Link, &h), STATUS_SUCCESS);
    CHxKsControl ks(rig.Process(), h);
    KSPROPERTY p = {};
    p.Set = KSPROPSETID_General;
    p.Id = KSPROPERTY_GENERAL_COMPONENTID;
    p.Flags = KSPROPERTY_TYPE_GET;
    KSCOMPONENTID id = {};
    ULONG returned = 0;
    EXPECT_EQ(ks.KsProperty(&p, sizeof p, &id, sizeof id, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 72u);
    // Fails only when the manufacturer is not the USB audio one and the product GUID is null as
    // well; a device-specific product GUID is accepted with any manufacturer.
    EXPECT_TRUE(IsEqualGUID(id.Manufacturer, KSCOMPONENTID_USBAUDIO) ||
                !IsEqualGUID(id.Product, GUID_NULL));

    // Node 0's volume: set -100 dB, read back -96 dB.
    KSNODEPROPERTY_AUDIO_CHANNEL channel = {};
    // The channel follows the node property in one structure, and the whole size is passed below.
    // PortCls removes the node part, so the handler's instance data begins with the channel, in
    // the 8-byte form that SRequest imitates.
    channel.NodeProperty.Property.Set = KSPROPSETID_Audio;
    channel.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    // The topology flag makes KS treat the request as one for a node, so that NodeId is used.
    channel.NodeProperty.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    channel.NodeProperty.NodeId = 0;
    channel.Channel = 1;
    LONG level = -100 * kDb;
    EXPECT_EQ(ks.KsProperty(&channel.NodeProperty.Property, sizeof channel, &level, sizeof level,
                            &returned),
              STATUS_SUCCESS);
    // Only the flags change, so the GET addresses the same node and channel. The level is zeroed
    // first, so that -96 dB must come from this read and not from the SET's buffer.
    channel.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    level = 0;
    EXPECT_EQ(ks.KsProperty(&channel.NodeProperty.Property, sizeof channel, &level, sizeof level,
                            &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(level, -96 * kDb);
    // The speaker geometry of the DAC node, refused and kept.
    KSNODEPROPERTY node = {};
    node.Property.Set = KSPROPSETID_Audio;
    node.Property.Id = KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY;
    node.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    node.NodeId = 6;
    // The same unlisted angle as in the direct test; here the handler's status has to travel back
    // to the user-mode caller unchanged.
    LONG geometry = 30;
    EXPECT_EQ(ks.KsProperty(&node.Property, sizeof node, &geometry, sizeof geometry, &returned),
              STATUS_INVALID_PARAMETER);
    // The filter handle is closed before the device behind it is unplugged.
    rig.Close(h);
    rig.Unplug(port);
}

}  // namespace wave_property_handlers_test
