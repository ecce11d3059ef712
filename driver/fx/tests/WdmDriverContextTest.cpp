/*
 * Tests the filter object from its creation to its last release: which interfaces it answers, how
 * it counts references, what state it starts in and what it asks of its host. The fixture supplies
 * a filter made on a test host, and the pool counters show whether memory tagged for the filter or
 * the render sink is left over. Creation is repeated with a different allocation failing on each
 * run. The host tests follow a request through the filter to the host and check how the answer is
 * translated. The last tests cover the render gate, the busy count and the event set.
 */
#include <cstdint>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/support/CountOperations.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/tests/FilterTestSupport.h"

namespace {

// ---- Interface map -------------------------------------------------------------------------

struct MapRow {
    const char* name;
    const GUID* iid;
    // Computes the pointer a query for this row must return, for a given filter object.
    void* (*expected)(CWdmDriverContext*);
};

// The filter inherits many interfaces, and the static_cast moves the pointer to the part that
// belongs to I. The result is made void* after that move, so it can be compared with what
// QueryInterface stored.
template <class I>
void* Table(CWdmDriverContext* p) {
    return static_cast<I*>(p);
}

const MapRow kMap[] = {
    {"IUnknown", &IID_IUnknown, Table<IEffectFilter>},
    {"IEffectFilter", &IID_IEffectFilter, Table<IEffectFilter>},
    {"IStreamGraph", &IID_IStreamGraph, Table<IStreamGraph>},
    {"IStreamGraph (second)", &IID_IStreamGraph2, Table<IStreamGraph>},
    {"IGlobalReverb", &IID_IGlobalReverb, Table<IGlobalReverb>},
    {"IFilterOption", &IID_IFilterOption, Table<IFilterOption>},
    {"ISpeakerPlacement", &IID_ISpeakerPlacement, Table<ISpeakerPlacement>},
    {"IEqualizer", &IID_IEqualizer, Table<IEqualizer>},
    {"IKaraoke", &IID_IKaraoke, Table<IKaraoke>},
    {"IProLogicIIx", &IID_IProLogicIIx, Table<IProLogicIIx>},
    {"IDolbyHeadphone", &IID_IDolbyHeadphone, Table<IDolbyHeadphone>},
    {"IDolbyHeadphoneV2", &IID_IDolbyHeadphoneV2, Table<IDolbyHeadphoneV2>},
    {"IDolbySpeakerVirtualizer", &IID_IDolbySpeakerVirtualizer, Table<IDolbySpeakerVirtualizer>},
    {"INeoPc", &IID_INeoPc, Table<INeoPc>},
    {"IVirtualSpeaker", &IID_IVirtualSpeaker, Table<IVirtualSpeaker>},
    {"ISmartVolume", &IID_ISmartVolume, Table<ISmartVolume>},
    {"IGxEffect", &IID_IGxEffect, Table<IGxEffect>},
    {"IEnhancementEffects", &IID_IEnhancementEffects, Table<IEnhancementEffects>},
    {"IVirtualSurroundHp", &IID_IVirtualSurroundHp, Table<IVirtualSurroundHp>},
    {"IVirtualSurroundSpk", &IID_IVirtualSurroundSpk, Table<IVirtualSurroundSpk>},
    {"IFilterOutputOptions", &IID_IFilterOutputOptions, Table<IFilterOutputOptions>},
    {"ISfxEffect", &IID_ISfxEffect, Table<ISfxEffect>},
};

using WdmDriverContextTest = FilterTest;

// The count goes from 1 to 2 with the query, to 3 with the second query through the returned
// table, and back to 1 with the two releases, so each row starts from the same state.
TEST_F(WdmDriverContextTest, AnswersEveryIdentifierOfItsMapWithItsOwnTableAndOneReference) {
    for (const MapRow& row : kMap) {
        void* itf = nullptr;
        ASSERT_EQ(filter->QueryInterface(*row.iid, &itf), S_OK) << row.name;
        EXPECT_EQ(itf, row.expected(context)) << row.name;
        // The query added one reference: the factory's one plus this one.
        EXPECT_EQ(context->InnerUnknown()->RefCount(), 2u) << row.name;
        // Every table's IUnknown reaches the same object.
        void* again = nullptr;
        ASSERT_EQ(static_cast<IUnknown*>(itf)->QueryInterface(IID_IEffectFilter, &again), S_OK);
        EXPECT_EQ(again, static_cast<IEffectFilter*>(context)) << row.name;
        static_cast<IUnknown*>(again)->Release();
        EXPECT_EQ(static_cast<IUnknown*>(itf)->Release(), 1u) << row.name;
    }
    // Twenty interfaces, each with its own table.
    std::set<void*> tables;
    for (const MapRow& row : kMap) {
        tables.insert(row.expected(context));
    }
    // The map has 22 rows but 20 tables: IUnknown shares the table of IEffectFilter, and the two
    // stream graph identifiers share one.
    EXPECT_EQ(tables.size(), 20u);
}

TEST_F(WdmDriverContextTest, UnknownIdentifiersGiveNoInterfaceAndANullPointer) {
    // Differs from IStreamGraph only in its last byte, and from IID_IUnknown in its first word.
    const GUID nearStreamGraph = HX_GUID("D5D02360-CC29-11D4-AF01-0050044F07BF");
    const GUID nearUnknown = HX_GUID("00000001-0000-0000-C000-000000000046");
    // The identifier that the graph source further down answers. The filter itself must refuse it.
    const GUID dspGraph = HX_GUID("08806A00-5E38-11D4-AF01-0050044F07BE");
    for (const GUID* iid : {&nearStreamGraph, &nearUnknown, &dspGraph}) {
        // Starts at a non-null value, so the null found afterwards must have been written by the
        // failed query.
        void* itf = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(filter->QueryInterface(*iid, &itf), E_NOINTERFACE);
        EXPECT_EQ(itf, nullptr);
    }
    // The refused queries must not have left a reference behind.
    EXPECT_EQ(context->InnerUnknown()->RefCount(), 1u);
}

TEST_F(WdmDriverContextTest, TheLastReleaseDestroysTheFilterAndFreesAllItsPool) {
    // Makes sure that the filter's blocks are counted under this tag at all; otherwise the zero at
    // the end would prove nothing.
    EXPECT_GT(HxPoolBlocksByTag(kFxPoolTag), 0u);
    EXPECT_EQ(filter->AddRef(), 2u);
    // This is the third reference, after the fixture's and the one from AddRef. The releases
    // therefore return 2, 1 and 0, and the one that destroys the object comes through a different
    // interface from the one it was created with.
    ISfxEffect* sfx = Query<ISfxEffect>(IID_ISfxEffect);
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(filter->Release(), 2u);
    EXPECT_EQ(filter->Release(), 1u);
    // The effect interface holds the last reference.
    EXPECT_EQ(sfx->Release(), 0u);
    // The object is gone, so the fixture must not be left with a pointer to it.
    filter = nullptr;
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u);
}

TEST_F(WdmDriverContextTest, InitialisesItsPartsAndBorrowsTheHost) {
    EXPECT_EQ(context->InnerUnknown()->RefCount(), 1u);
    EXPECT_EQ(context->Host(), host);
    EXPECT_EQ(host->Requests(), 0u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->m_pFilter, context);
    // Without the data file the filter has no tables, and that is no failure.
    EXPECT_EQ(context->FilterTables(), nullptr);
    CStreamEventTriple* events = context->EventTriple();
    ASSERT_NE(events, nullptr);
    for (ULONG i = 0; i < CStreamEventTriple::kCount; ++i) {
        ASSERT_NE(events->Event(i), nullptr);
        // The events start signalled, so the wait on the next line succeeds although nobody has
        // set them.
        EXPECT_EQ(KeReadStateEvent(events->Event(i)), 1) << i;
        EXPECT_EQ(events->Wait(i), STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(events->Event(3), nullptr);
    // Start values of the stream manager.
    EXPECT_EQ(context->OutputRate(), 44100u);
    EXPECT_EQ(context->InternalRate(), 44100u);
    EXPECT_EQ(context->MixChannels(), 8u);
    EXPECT_EQ(context->ChainOption(), 1u);
    // The order that puts channels 2 and 3 on outputs 4 and 5 and channels 4 and 5 on outputs 2
    // and 3, with the last two unchanged.
    const ULONG map[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    EXPECT_EQ(std::memcmp(context->ChannelMap(), map, sizeof(map)), 0);
    EXPECT_FALSE(context->IsStreamManagerOpen());
    const I3dl2ListenerRecord& reverb = context->GlobalReverbRecord();
    // Room levels are in hundredths of a decibel, so -10000 is -100 dB and the reverb is
    // practically silent until it is set.
    EXPECT_EQ(reverb.lRoom, -10000);
    EXPECT_FLOAT_EQ(reverb.flDecayTime, 1.0f);
    EXPECT_FLOAT_EQ(reverb.flHFReference, 5000.0f);
}

// The helpers act on one event of the set and leave a missing set or event alone.
TEST_F(WdmDriverContextTest, EventHelpersSetAndClearOneEventOfTheSet) {
    CStreamEventTriple* events = context->EventTriple();
    ASSERT_NE(events, nullptr);
    // The middle event is cleared so that a helper with a wrong index would disturb a neighbour on
    // one side or the other.
    ClearEventAt(events, CStreamEventTriple::kKeyShift);
    EXPECT_EQ(KeReadStateEvent(events->Event(CStreamEventTriple::kRenderGate)), 1);
    EXPECT_EQ(KeReadStateEvent(events->Event(CStreamEventTriple::kKeyShift)), 0);
    EXPECT_EQ(KeReadStateEvent(events->Event(CStreamEventTriple::kEffectStreams)), 1);
    // The helper returns the state before the call: 0 for the event just cleared, then 1 because
    // the first call set it.
    EXPECT_EQ(SetEventAt(events, CStreamEventTriple::kKeyShift), 0);
    EXPECT_EQ(SetEventAt(events, CStreamEventTriple::kKeyShift), 1);
    EXPECT_EQ(KeReadStateEvent(events->Event(CStreamEventTriple::kKeyShift)), 1);

    EXPECT_EQ(SetEventAt(nullptr, 0), 0);
    ClearEventAt(nullptr, 0);
    // kCount is one past the last index. The return of 0 matches that for a missing set, so 0
    // alone does not prove that an event was signalled.
    EXPECT_EQ(SetEventAt(events, CStreamEventTriple::kCount), 0);
    ClearEventAt(events, CStreamEventTriple::kCount);

    // Cleared first, so the signalled state below can come only from SignalRenderGate.
    ClearEventAt(events, CStreamEventTriple::kRenderGate);
    context->SignalRenderGate();
    EXPECT_EQ(KeReadStateEvent(events->Event(CStreamEventTriple::kRenderGate)), 1);
}

// ---- Allocation failure --------------------------------------------------------------------

TEST(WdmDriverContextCreateTest, AFailureAtEachAllocationLeavesNothingBehind) {
    // Allocations under "Wdm " in order: the object, the parameter block, the event triple,
    // its three events, the filter table set and the file it reads through (whose loss only
    // leaves the filter without tables).
    const struct {
        // Zero-based number of the allocation that fails. Row 8 lies past the eight allocations of
        // a creation, so nothing is injected there and it shows that the list is complete; an
        // added allocation would break that row.
        ULONG failAt;
        HRESULT expected;
    } kRows[] = {
        {0, E_OUTOFMEMORY}, {1, E_FAIL}, {2, E_FAIL}, {3, E_FAIL},
        {4, E_FAIL},        {5, E_FAIL}, {6, S_OK},   {7, S_OK}, {8, S_OK},
    };
    CTestFilterHost* host = new CTestFilterHost;
    for (const auto& row : kRows) {
        HxPoolFailTag(kFxPoolTag, row.failAt, 1);
        // A non-null start value, so that a failed creation is seen to clear the pointer.
        IEffectFilter* filter = reinterpret_cast<IEffectFilter*>(0x1);
        EXPECT_EQ(CreateWdmDriverContext(&filter, host, nullptr), row.expected) << row.failAt;
        EXPECT_EQ(HxPoolFailuresInjected(), row.failAt < 8 ? 1u : 0u) << row.failAt;
        // Injection is switched off before the filter is released, so the clean-up and the next
        // row start from a normal pool.
        HxPoolFailNone();
        if (row.expected == S_OK) {
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->Release(), 0u);
        } else {
            EXPECT_EQ(filter, nullptr) << row.failAt;
        }
        // Holds for both outcomes: a failed creation has to undo its earlier allocations itself,
        // and a successful one frees them on its release.
        EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u) << row.failAt;
    }
    EXPECT_EQ(host->Requests(), 0u);
    host->Release();
}

// ---- Host request --------------------------------------------------------------------------

// A render chain stand-in that answers the graph interface.
class CGraphSource : public IUnknown {
public:
    // Adds a reference on success, which the caller has to give back; the sink test checks the
    // final count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, HX_GUID("08806A00-5E38-11D4-AF01-0050044F07BE")) ||
            IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, because the object lives on the test's stack. The count starts at 1
    // for the test itself.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

WaveFormatRecord DeviceFormat(ULONG rate, USHORT channels) {
    // The record is cleared because the tests compare whole records with memcmp, including the
    // fields not set here.
    WaveFormatRecord f = {};
    f.Format.wFormatTag = WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    // Two bytes for each 16-bit sample: stereo has 4 bytes a frame, and at 48000 Hz that makes
    // 192000 bytes a second.
    f.Format.nBlockAlign = USHORT(channels * 2);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

using HostRequestTest = FilterTest;

TEST_F(HostRequestTest, TypeOneMakesTheDeviceSinkFromACopyOfTheFormat) {
    CGraphSource source;
    const WaveFormatRecord format = DeviceFormat(48000, 2);
    IUnknown* sink = nullptr;
    // Its value is unused; its address serves as a recognisable context pointer that must reach
    // the host unchanged.
    int requestContext = 0;
    ASSERT_EQ(context->RequestHost(1, &sink, &source, &format, &requestContext), S_OK);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink, static_cast<IUnknown*>(host->Sink()));
    EXPECT_EQ(host->LastType(), 1u);
    EXPECT_EQ(host->LastContext(), &requestContext);
    // A different address with equal bytes shows that the host was given a copy and not the
    // caller's record.
    EXPECT_NE(host->LastFormatAddress(), &format);
    EXPECT_EQ(std::memcmp(&host->LastFormat(), &format, sizeof(format)), 0);
    EXPECT_EQ(std::memcmp(&host->Sink()->Format(), &format, sizeof(format)), 0);
    EXPECT_EQ(host->Sink()->Source(), &source);
    EXPECT_EQ(HxPoolBlocksByTag(kRenderSinkTag), 1u);
    // Gives back the caller's reference. The host still holds the sink, which is why the next
    // request is refused.
    sink->Release();
    // A second sink is refused while the first exists.
    IUnknown* second = nullptr;
    EXPECT_EQ(context->RequestHost(1, &second, &source, &format, nullptr), E_FAIL);
    EXPECT_EQ(second, nullptr);
    // With the host's hold gone the sink is destroyed. It must return its reference to the source,
    // whose count falls back to 1.
    host->ReleaseSink();
    EXPECT_EQ(source.refs, 1u);
    EXPECT_EQ(HxPoolBlocksByTag(kRenderSinkTag), 0u);
}

// Exhausted resources keep a code of their own, while the other host failures tried here become
// E_FAIL. Types 0, 2 and 128 are answered with E_NOTIMPL before the host is asked.
TEST_F(HostRequestTest, HostResultsMapToTheFilterCodes) {
    const WaveFormatRecord good = DeviceFormat(44100, 2);
    const WaveFormatRecord badRate = DeviceFormat(22050, 2);
    const WaveFormatRecord badChannels = DeviceFormat(48000, 5);
    const struct {
        const char* what;
        ULONG type;
        const WaveFormatRecord* format;
        // STATUS_SUCCESS forces no failure but leaves the host's own checks in place, so an
        // unsupported rate or type 129 still fails under it.
        NTSTATUS forced;
        bool ready;
        HRESULT expected;
        ULONG hostCalls;
    } kRows[] = {
        {"type 2 never reaches the host", 2, &good, STATUS_SUCCESS, true, E_NOTIMPL, 0},
        {"type 0", 0, &good, STATUS_SUCCESS, true, E_NOTIMPL, 0},
        {"type 128", 128, &good, STATUS_SUCCESS, true, E_NOTIMPL, 0},
        {"type 129: the host does not implement it", 129, &good, STATUS_SUCCESS, true, E_FAIL, 1},
        {"exhausted host", 1, &good, STATUS_INSUFFICIENT_RESOURCES, true, HX_E_RESOURCE_UNAVAILABLE,
         1},
        {"exhausted host, type 129", 129, &good, STATUS_INSUFFICIENT_RESOURCES, true,
         HX_E_RESOURCE_UNAVAILABLE, 1},
        {"miniport not ready", 1, &good, STATUS_SUCCESS, false, E_FAIL, 1},
        {"rate the device cannot run", 1, &badRate, STATUS_SUCCESS, true, E_FAIL, 1},
        {"five channels", 1, &badChannels, STATUS_SUCCESS, true, E_FAIL, 1},
        {"other host failure", 1, &good, STATUS_UNSUCCESSFUL, true, E_FAIL, 1},
    };
    for (const auto& row : kRows) {
        // The settings stay on the host between rows, so both are set again for each row.
        host->ForceStatus(row.forced);
        host->SetReady(row.ready);
        const ULONG before = host->Requests();
        IUnknown* out = nullptr;
        EXPECT_EQ(context->RequestHost(row.type, &out, nullptr, row.format, nullptr), row.expected)
            << row.what;
        // The counter keeps running over the rows, so the difference is what belongs to this
        // request.
        EXPECT_EQ(host->Requests() - before, row.hostCalls) << row.what;
        EXPECT_EQ(out, nullptr) << row.what;
        EXPECT_EQ(host->Sink(), nullptr) << row.what;
    }
    EXPECT_EQ(HxPoolBlocksByTag(kRenderSinkTag), 0u);
}

// ---- Render pass without a stream manager --------------------------------------------------

TEST_F(WdmDriverContextTest, RenderWithoutAGraphLeavesTheGateSignalled) {
    PKEVENT gate = context->EventTriple()->Event(CStreamEventTriple::kRenderGate);
    KIRQL old;
    // The pass runs at DISPATCH_LEVEL, where code must not block or touch paged memory.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(filter->Render(), S_OK);
    KeLowerIrql(old);
    EXPECT_EQ(KeReadStateEvent(gate), 1);
    // While a graph change holds the busy count, the pass leaves at once with the gate set.
    InterlockedIncrementCount(context->BusyCount());
    // Cleared first, so that a signalled gate proves the early exit set it. Otherwise a thread
    // waiting for the gate could be left waiting by a pass that did nothing.
    KeClearEvent(gate);
    EXPECT_EQ(filter->Render(), S_OK);
    EXPECT_EQ(KeReadStateEvent(gate), 1);
    // Balances the increment above, so the count is zero again when the filter is torn down.
    InterlockedDecrementCount(context->BusyCount());
    EXPECT_TRUE(IsCountZero(context->BusyCount()));
}

TEST(CountOperationsTest, ResetClearIncrementDecrement) {
    // Starts away from zero so that the clearing has something to do.
    volatile LONG count = 7;
    EXPECT_EQ(ClearCount(&count), &count);
    EXPECT_TRUE(IsCountZero(&count));
    // Both operations return the new value, not the old one as some interlocked functions do.
    EXPECT_EQ(InterlockedIncrementCount(&count), 1);
    EXPECT_EQ(InterlockedIncrementCount(&count), 2);
    EXPECT_FALSE(IsCountZero(&count));
    EXPECT_EQ(InterlockedDecrementCount(&count), 1);
    ResetCount(&count);
    EXPECT_TRUE(IsCountZero(&count));
}

TEST(StreamEventTripleTest, CreateStopsAtTheFirstFailureAndDestroyFreesWhatWasMade) {
    CStreamEventTriple* triple = new CStreamEventTriple;
    ASSERT_NE(triple, nullptr);
    // Armed after the triple itself has been allocated, so number 0 is its first event and the one
    // that fails is its second.
    HxPoolFailTag(kFxPoolTag, 1, 1);
    EXPECT_FALSE(triple->Create());
    HxPoolFailNone();
    EXPECT_NE(triple->Event(0), nullptr);
    EXPECT_EQ(triple->Event(1), nullptr);
    // The third event was not attempted after the second failed.
    EXPECT_EQ(triple->Event(2), nullptr);
    EXPECT_EQ(triple->Wait(1), STATUS_INVALID_PARAMETER);
    // Must cope with a half-filled set: one event to free and two that were not made.
    triple->Destroy();
    EXPECT_EQ(triple->Event(0), nullptr);
    delete triple;
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u);
}

}  // namespace
