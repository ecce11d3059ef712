// The control classes held in memory: switches, levels, selectors, lists, jacks, terminal
// selectors, clocks, the software mute and the two stream sinks.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uac/controls/UacChannelControl.h"
#include "driver/uac/controls/UacClockControl.h"
#include "driver/uac/controls/UacControlGroup.h"
#include "driver/uac/controls/UacListControl.h"
#include "driver/uac/controls/UacSoftwareMute.h"

namespace {

// Drives the control classes directly, with no device or function behind them. A test creates an
// object in tagged pool with New, reaches its interfaces through Query, initialises it, and checks
// both good and refused calls. New leaves the test one reference to release, while Query's
// pointers are borrowed. Small recorder classes act as children and write the calls they get into
// a log the test owns. Several tests end by counting pool blocks by tag, which shows whether
// releasing the parent also freed its children and buffers.
constexpr ULONG kControlTestTag = HX_TAG("tCtl");

// Arguments are taken by value, so a log is passed as a pointer; a reference would end up bound to
// a copy.
template <typename T, typename... Args>
T* New(Args... args) {
    T* object = new (NonPagedPool, kControlTestTag) T(args...);
    object->AddRef();
    return object;
}

// A refused interface gives nullptr, which some tests expect as the right answer. A pointer from
// here is good only while the test still holds its own reference.
template <typename I>
I* Query(IUnknown* object, REFIID iid) {
    I* out = nullptr;
    if (!NT_SUCCESS(object->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return nullptr;
    out->Release();  // the test keeps its own reference on the object
    return out;
}

// Builds just enough of a format for the sinks. Block align is bytes per frame, so 2 channels of
// 16 bits give 2 * 16 / 8 = 4. subTag fills only the first two bytes of SubFormat and the rest
// stays zero, so it is not a complete subtype GUID.
WAVEFORMATEXTENSIBLE Format(USHORT tag, USHORT channels, USHORT bits, USHORT subTag = 0) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    RtlCopyMemory(&f.SubFormat, &subTag, sizeof(subTag));
    return f;
}

TEST(UacControls, SwitchChannelsAndGroups) {
    auto* control = New<CUacChannelControl>(30, kEntityKindMute);
    IUacSwitch* sw = Query<IUacSwitch>(static_cast<IUacEntity*>(control), IID_IUacSwitch);
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->Init(5, 2), STATUS_SUCCESS);
    EXPECT_EQ(control->GetSourceCount(), 1u);
    EXPECT_EQ(HxPoolBlocksByTag(CUacChannelControl::kTag), 1u);
    // 9 is neither switch state, so a later read of 1 proves that Get wrote the value.
    UCHAR value = 9;
    // Two channels give indices 0 and 1; 2 is already out of range, for reading and writing alike.
    EXPECT_EQ(sw->Get(2, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sw->Set(2, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sw->Get(0, nullptr), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(sw->Set(1, 1), STATUS_SUCCESS);
    ASSERT_EQ(sw->Get(1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    // Channel 0 is still off after channel 1 was switched on: the channels are stored separately
    // and start at zero.
    ASSERT_EQ(sw->Get(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
    for (ULONG group : {0u, 2u, 3u, 14u}) {
        control->SetGroup(group, nullptr);
        ULONG count = 0;
        ASSERT_EQ(sw->GetChannelCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, 2u) << group;
    }
    control->Release();

    // Makes the two allocations of Init fail in turn, the channel block first and the source list
    // second. Both must be reported as lack of resources.
    auto* failing = New<CUacChannelControl>(31, kEntityKindMute);
    HxPoolFailTag(CUacChannelControl::kTag);
    EXPECT_EQ(failing->Init(5, 2), STATUS_INSUFFICIENT_RESOURCES);
    // Lifts the first failure, so that the next Init can only fail on the source list.
    HxPoolFailNone();
    HxPoolFailTag(CUacEntity::kSourceTag);
    EXPECT_EQ(failing->Init(5, 2), STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
    // No channel block may remain, even when only the source list could not be allocated.
    EXPECT_EQ(HxPoolBlocksByTag(CUacChannelControl::kTag), 0u);
    // Without a successful Init there are no channels, so even index 0 is refused.
    EXPECT_EQ(failing->Set(0, 1), STATUS_INVALID_PARAMETER);
    failing->Release();
}

TEST(UacControls, LevelRangeIndicesAndChannelGroups) {
    auto* control = New<CUacLevelControl>(31, kEntityKindVolume);
    IUacLevel* level = Query<IUacLevel>(static_cast<IUacEntity*>(control), IID_IUacLevel);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(Query<IUacChannelGroup>(static_cast<IUacEntity*>(control), IID_IUacChannelGroup),
              nullptr);
    // The order is maximum, minimum, resolution. In units of 1/65536 dB, 0x000C0000 is +12 dB,
    // -0x00600000 is -96 dB and 0x100 is 1/256 dB.
    ASSERT_EQ(level->Init(3, 8, 0x000C0000, -0x00600000, 0x100), STATUS_SUCCESS);
    LONG maximum = 0, minimum = 0, resolution = 0;
    ASSERT_EQ(level->GetRange(&maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 0x000C0000);
    EXPECT_EQ(minimum, -0x00600000);
    EXPECT_EQ(resolution, 0x100);
    EXPECT_EQ(level->GetRange(&maximum, nullptr, &resolution), STATUS_INVALID_PARAMETER);

    // Groups 2, 3, 13 and 14 cut the reported count from eight channels to two; the other groups
    // listed leave it at eight.
    struct {
        ULONG group;
        ULONG expected;
    } groups[] = {{0, 8}, {1, 8}, {2, 2}, {3, 2}, {4, 8}, {6, 8}, {13, 2}, {14, 2}};
    for (const auto& g : groups) {
        control->SetGroup(g.group, nullptr);
        ULONG count = 0;
        ASSERT_EQ(level->GetChannelCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, g.expected) << g.group;
    }
    // The base accepts indices up to the channel count; values are kept unchanged.
    EXPECT_EQ(level->Set(8, kLevelSilence), STATUS_SUCCESS);
    LONG value = 0;
    ASSERT_EQ(level->Get(8, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, kLevelSilence);
    // Eight channels give nine valid indices, 0 to 8, where the switch control stops below its
    // channel count. Group 14 is still set from the loop, so the group narrows only the count
    // reported, not the indices accepted.
    EXPECT_EQ(level->Set(9, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(level->Get(9, &value), STATUS_INVALID_PARAMETER);
    control->Release();
}

// A selector child that logs both notifications: {id, 1, new, old} before a change and {id, 2,
// value} after it. Children share one log, so the order between them shows as well. The log is
// borrowed and must outlive the recorder.
class CInputRecorder final : public IUacSelectorInput, public CUacEntity {
public:
    CInputRecorder(LONG id, std::vector<std::vector<ULONG>>* log) : CUacEntity(id, 3), Log(log) {}
    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override {
        if (Object && IsEqualGUID(Interface, IID_IUacSelectorInput)) {
            *Object = static_cast<IUacSelectorInput*>(this);
            // The pointer handed out carries its own reference, as COM requires; without it the
            // caller's Release would drop someone else's.
            AddRef();
            return STATUS_SUCCESS;
        }
        return CUacEntity::NonDelegatingQueryInterface(Interface, Object);
    }
    NTSTATUS OnSelectionChanging(ULONG newValue, ULONG oldValue) override {
        Log->push_back({ULONG(m_lId), 1, newValue, oldValue});
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelectedInput(ULONG value) override {
        Log->push_back({ULONG(m_lId), 2, value});
        return STATUS_SUCCESS;
    }
    // Accepted but not logged, so such a call cannot upset the exact comparison of the log.
    NTSTATUS SetInputNumber(ULONG) override { return STATUS_SUCCESS; }
    std::vector<std::vector<ULONG>>* Log;
};

TEST(UacControls, SelectorTellsItsChildrenBeforeAndAfterAChange) {
    std::vector<std::vector<ULONG>> log;
    auto* group = New<CUacControlGroup>(40);
    const ULONG inputs[] = {1, 2, 3};
    ASSERT_EQ(group->SetSourceIds(3, inputs), STATUS_SUCCESS);
    auto* a = New<CInputRecorder>(50, &log);
    auto* b = New<CInputRecorder>(51, &log);
    ASSERT_EQ(group->AddChild(a), STATUS_SUCCESS);
    ASSERT_EQ(group->AddChild(b), STATUS_SUCCESS);
    // From here only the group's references keep the children alive, so the group's last Release
    // must free them.
    a->Release();
    b->Release();
    ULONG value = 0;
    ASSERT_EQ(group->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    // Inputs are numbered from 1. With three sources 0 and 4 are out of range, and a refused value
    // must not reach a child.
    EXPECT_EQ(group->SetValue(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(group->SetValue(4), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(log.empty());
    // Going from 1 to 3 takes two passes: both children hear of the coming change with new and old
    // value, and only then is either told the selected input.
    ASSERT_EQ(group->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ(log, (std::vector<std::vector<ULONG>>{
                       {50, 1, 3, 1}, {51, 1, 3, 1}, {50, 2, 3}, {51, 2, 3}}));
    ASSERT_EQ(group->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 3u);
    ULONG count = 0;
    ASSERT_EQ(group->GetCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    group->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kControlTestTag), 0u);
}

TEST(UacControls, ListValuesAndJackRecords) {
    auto* list = New<CUacListControl>(60, kEntityKindTerminalTypeList);
    const ULONG values[] = {1, 2};
    JackRecord jacks[2] = {{1, 2, 3, 4, 5, 6, 0, 1, 1}, {11, 12, 13, 14, 15, 16, 0, 0, 1}};
    // Counts of 0 and 6 are refused, as is a missing array. The array holds two entries, so the
    // count of 6 has to be turned down before the values are read.
    EXPECT_EQ(list->Init(0, values, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(list->Init(6, values, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(list->Init(2, nullptr, 0, nullptr), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(list->Init(2, values, 2, jacks), STATUS_SUCCESS);
    ULONG value = 0;
    // 3 is not in the list {1, 2}; the refusal leaves the current value at 1, the first entry.
    EXPECT_EQ(list->SetValue(3), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(list->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(list->SetValue(2), STATUS_SUCCESS);
    ASSERT_EQ(list->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);

    UCHAR buffer[80];
    // The filler shows where the copy stops: 40 bytes are asked for, so byte 40 must still be
    // 0xEE.
    memset(buffer, 0xEE, sizeof(buffer));
    ASSERT_EQ(list->GetJackRecords(40, reinterpret_cast<JackRecord*>(buffer), 0), STATUS_SUCCESS);
    EXPECT_EQ(memcmp(buffer, jacks, 40), 0);
    EXPECT_EQ(buffer[40], 0xEE);
    EXPECT_EQ(list->GetJackRecords(0, reinterpret_cast<JackRecord*>(buffer), 0),
              STATUS_INVALID_PARAMETER);
    ULONG jackCount = 0;
    // The 7 has no effect on the result, which is the number of records given to Init.
    ASSERT_EQ(list->GetJackCount(&jackCount, 7), STATUS_SUCCESS);
    EXPECT_EQ(jackCount, 2u);

    // 32 different byte values, so a shifted or shortened copy would fail the comparison.
    UCHAR record[32], feature[32];
    for (int i = 0; i < 32; ++i)
        feature[i] = UCHAR(i);
    list->SetFeatureRecord(feature);
    ASSERT_EQ(list->GetDeviceFeatureRecord(record), STATUS_SUCCESS);
    EXPECT_EQ(memcmp(record, feature, 32), 0);
    EXPECT_EQ(list->GetDeviceFeatureRecord(nullptr), STATUS_INVALID_PARAMETER);
    list->Release();

    // A list that never had Init holds no values and no jacks. The same 40-byte request that
    // worked above is refused here.
    auto* empty = New<CUacListControl>(61, 0);
    EXPECT_EQ(empty->SetValue(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(empty->GetJackRecords(40, reinterpret_cast<JackRecord*>(buffer), 0),
              STATUS_INVALID_PARAMETER);
    empty->Release();
}

TEST(UacControls, HiddenSumNodeStandsAsAJackElement) {
    auto* sum = New<CUacJackListControl>(70);
    const ULONG inputs[] = {4, 5};
    ASSERT_EQ(sum->SetSourceIds(2, inputs), STATUS_SUCCESS);
    IUnknown* unknown = static_cast<IUacEntity*>(sum);
    // The terminal interface is offered only while the node is hidden, so an answer from
    // QueryInterface does not hold across a call to Hide.
    EXPECT_EQ(Query<IUacTerminal>(unknown, IID_IUacTerminal), nullptr);
    IUacHideNode* hide = Query<IUacHideNode>(unknown, IID_IUacHideNode);
    ASSERT_NE(hide, nullptr);
    // Hiding changes three things at once: the kind goes from 5 to 0, the two sources are no
    // longer reported, and the node answers as a terminal with value 16 and one fixed jack record.
    ASSERT_EQ(hide->Hide(1), STATUS_SUCCESS);
    EXPECT_EQ(sum->GetKind(), 0);
    EXPECT_EQ(sum->GetSourceCount(), 0u);
    IUacTerminal* terminal = Query<IUacTerminal>(unknown, IID_IUacTerminal);
    ASSERT_NE(terminal, nullptr);
    ULONG value = 0;
    ASSERT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 16u);
    JackRecord jack{};
    ASSERT_EQ(terminal->GetJackRecords(sizeof(jack), &jack, 0), STATUS_SUCCESS);
    const JackRecord expected = {3, 0, 7, 14, 1, 1, 0, 1, 0};
    EXPECT_EQ(memcmp(&jack, &expected, sizeof(jack)), 0);
    // Showing the node again brings back kind 5 and both sources without a new SetSourceIds, so
    // hiding only masks the ids and must not free them.
    ASSERT_EQ(hide->Hide(0), STATUS_SUCCESS);
    EXPECT_EQ(sum->GetKind(), 5);
    EXPECT_EQ(sum->GetSourceCount(), 2u);
    EXPECT_EQ(Query<IUacTerminal>(unknown, IID_IUacTerminal), nullptr);
    sum->Release();
}

// A child that logs the group numbers it is told and ignores the callback object. The log belongs
// to the test and must outlive it.
class CGroupRecorder final : public IUacChannelGroup, public CUacEntity {
public:
    explicit CGroupRecorder(std::vector<ULONG>* log) : CUacEntity(90, 3), Log(log) {}
    DECLARE_UAC_UNKNOWN();
    NTSTATUS SetGroup(ULONG group, PCALLBACK_OBJECT) override {
        Log->push_back(group);
        return STATUS_SUCCESS;
    }
    std::vector<ULONG>* Log;
};

TEST(UacControls, TerminalSelectorTellsChildrenOnlyOfChanges) {
    std::vector<ULONG> log;
    auto* selector = New<CUacTerminalSelector>(80);
    const ULONG types[] = {1, 2, 3};
    EXPECT_EQ(selector->Init(7, 0, types), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(selector->Init(7, 3, types), STATUS_SUCCESS);
    auto* child = New<CGroupRecorder>(&log);
    ASSERT_EQ(selector->AddChild(child), STATUS_SUCCESS);
    child->Release();
    IUacTerminalSelector* select =
        Query<IUacTerminalSelector>(static_cast<IUacEntity*>(selector), IID_IUacTerminalSelector);
    ASSERT_NE(select, nullptr);
    // 1 is already the current value, taken from the first type. The call succeeds, but no child
    // is told and no change is marked.
    EXPECT_EQ(select->SetValue(1), STATUS_SUCCESS);
    EXPECT_EQ(select->IsChangePending(), 0u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(select->SetValue(4), STATUS_INVALID_PARAMETER);
    // A real change marks itself as pending and tells the child once. The log holds just {3}, so
    // neither the repeated 1 nor the refused 4 got through.
    EXPECT_EQ(select->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ(select->IsChangePending(), 1u);
    EXPECT_EQ(log, (std::vector<ULONG>{3}));
    // The mark stays until it is cleared here; clearing it leaves the selected value at 3.
    select->ClearChangePending();
    EXPECT_EQ(select->IsChangePending(), 0u);
    ULONG value = 0;
    ASSERT_EQ(select->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 3u);
    selector->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kControlTestTag), 0u);
}

TEST(UacControls, ClockValues) {
    auto* clock = New<CUacClockControl>(95);
    std::vector<ULONG> rates(31, 48000);
    // Too many rates and a missing array both come back as lack of resources, not as the invalid
    // parameter the other controls return.
    EXPECT_EQ(clock->Init(31, rates.data()), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(clock->Init(2, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    const ULONG two[] = {44100, 48000};
    ASSERT_EQ(clock->Init(2, two), STATUS_SUCCESS);
    ULONG buffer[4] = {};
    // count carries the buffer's capacity in and the number of rates out. Room for 1 is refused
    // instead of cutting the two rates short; room for 4 comes back as 2.
    ULONG count = 1;
    EXPECT_EQ(clock->GetValues(&count, buffer), STATUS_INVALID_PARAMETER);
    count = 4;
    ASSERT_EQ(clock->GetValues(&count, buffer), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[1], 48000u);
    // Unlike the list and the selectors, the clock takes a value outside its list and still
    // reports itself valid, so a caller that needs a listed rate must check for that itself.
    EXPECT_EQ(clock->SetValue(12345), STATUS_SUCCESS);
    ULONG value = 0;
    ASSERT_EQ(clock->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 12345u);
    EXPECT_EQ(clock->IsValid(), 1u);
    clock->Release();
}

TEST(UacControls, SoftwareMuteSilencesPlanarPcmOrTheRawBlock) {
    auto* mute = New<CUacSoftwareMute>(100);
    // With 2 as the second argument Init fails and with 1 it succeeds: there is one flag, at index
    // 0, for the whole stream.
    EXPECT_EQ(mute->Init(3, 2), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(mute->Init(3, 1), STATUS_SUCCESS);
    EXPECT_EQ(HxPoolBlocksByTag(CUacSoftwareMute::kTag), 1u);
    EXPECT_EQ(mute->Reserved1(), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(mute->Reserved2(), STATUS_NOT_IMPLEMENTED);

    std::vector<float> left(16, 0.5f), right(16, -0.5f), third(16, 0.25f);
    // The third channel lies beyond the two of the format and stands guard: muting must leave it
    // at 0.25.
    float* channels[8] = {left.data(), right.data(), third.data()};
    const WAVEFORMATEXTENSIBLE pcm = Format(WAVE_FORMAT_PCM, 2, 16);
    ASSERT_EQ(mute->Process(&pcm, channels, 16), STATUS_SUCCESS);
    EXPECT_EQ(left[0], 0.5f);  // the flag is off
    mute->Set(0, 1);
    ASSERT_EQ(mute->Process(&pcm, channels, 16), STATUS_SUCCESS);
    EXPECT_EQ(left, std::vector<float>(16, 0.0f));
    EXPECT_EQ(right, std::vector<float>(16, 0.0f));
    EXPECT_EQ(third[0], 0.25f);

    // An extensible format with sub tag 1 is handled as planar PCM as well. Only 8 of the 16
    // frames are passed, so sample 7 is cleared and sample 8 keeps its 1.0.
    const WAVEFORMATEXTENSIBLE extensible = Format(WAVE_FORMAT_EXTENSIBLE, 2, 16, 1);
    left.assign(16, 1.0f);
    ASSERT_EQ(mute->Process(&extensible, channels, 8), STATUS_SUCCESS);
    EXPECT_EQ(left[7], 0.0f);
    EXPECT_EQ(left[8], 1.0f);

    // A compressed stream's interleaved block: frames × block align bytes.
    WAVEFORMATEXTENSIBLE raw = Format(WAVE_FORMAT_EXTENSIBLE, 2, 16, 0x92);
    // 10 frames of 4 bytes are 40 bytes: 0 to 39 are cleared and byte 40 keeps the filler.
    std::vector<UCHAR> block(64, 0xAB);
    // The format decides how the data argument is read: as an array of channel pointers for PCM,
    // as plain bytes otherwise. A PCM format here would make the sink take the block's bytes for
    // pointers.
    ASSERT_EQ(mute->Process(&raw, block.data(), 10), STATUS_SUCCESS);
    EXPECT_EQ(block[39], 0);
    EXPECT_EQ(block[40], 0xAB);
    mute->Release();
    EXPECT_EQ(HxPoolBlocksByTag(CUacSoftwareMute::kTag), 0u);
}

TEST(UacControls, ChannelSwapAndAttenuationSinks) {
    auto* swap = New<CChannelSwapSink>();
    float samples[8][4];
    float* channels[8];
    for (int c = 0; c < 8; ++c) {
        channels[c] = samples[c];
        for (int i = 0; i < 4; ++i)
            samples[c][i] = float(c);
    }
    const WAVEFORMATEXTENSIBLE six = Format(WAVE_FORMAT_PCM, 6, 16);
    const WAVEFORMATEXTENSIBLE eight = Format(WAVE_FORMAT_EXTENSIBLE, 8, 16, 1);
    const WAVEFORMATEXTENSIBLE raw8 = Format(0x92, 8, 16);
    // Neither call may swap: the first format has only six channels, and the second has eight but
    // is not PCM.
    swap->Process(&six, channels, 4);
    swap->Process(&raw8, channels, 4);
    EXPECT_EQ(channels[4], samples[4]);
    // Exchanges pointers 4 with 6 and 5 with 7 in the caller's array. No samples move, which is
    // why the checks compare addresses.
    swap->Process(&eight, channels, 4);
    EXPECT_EQ(channels[4], samples[6]);
    EXPECT_EQ(channels[6], samples[4]);
    EXPECT_EQ(channels[5], samples[7]);
    EXPECT_EQ(channels[7], samples[5]);
    EXPECT_EQ(channels[3], samples[3]);
    PVOID object = nullptr;
    // The sink is not an entity, and it refuses the id with an invalid parameter status.
    EXPECT_EQ(swap->QueryInterface(IID_IUacEntity, &object), STATUS_INVALID_PARAMETER);
    swap->Release();

    auto* attenuation = New<CAttenuationSink>();
    // Mode 0 and mode 3 leave the samples alone, mode 1 scales them to a quarter (4.0 to 1.0,
    // about -12 dB), and mode 2 silences them.
    struct {
        ULONG mode;
        float expected;
    } modes[] = {{0, 4.0f}, {1, 1.0f}, {3, 4.0f}, {2, 0.0f}};
    const WAVEFORMATEXTENSIBLE stereo = Format(WAVE_FORMAT_PCM, 2, 16);
    for (const auto& m : modes) {
        // Process works in place, so the samples are refilled for each mode; otherwise mode 3
        // would start from the 1.0 that mode 1 left.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4; ++i)
                samples[c][i] = 4.0f;
        float* two[2] = {samples[0], samples[1]};
        attenuation->SetMode(m.mode);
        ASSERT_EQ(attenuation->Process(&stereo, two, 4), STATUS_SUCCESS);
        EXPECT_EQ(samples[0][3], m.expected) << m.mode;
        EXPECT_EQ(samples[1][0], m.expected) << m.mode;
    }
    attenuation->Release();
}

}  // namespace
