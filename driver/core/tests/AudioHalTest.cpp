// The audio function base: its lists, power management, callback object, Init's failure paths
// and the linking of selector inputs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ntstrsafe.h>
#include <stdunk.h>

#include "driver/core/AudioHal.h"

namespace {

// Runs the audio function base through a test subclass and scripted entities, with g_log keeping
// the order of the calls they receive. The fixture creates the function, Entity() queues entities,
// and InitFunction() leads to DeviceStart, which puts the queued ones in the terminal list, and
// then to LinkEntities, after which stored values are applied. Entities, their flags and their
// results therefore have to be set before Init. Failure tests inject pool allocation failures and
// count the blocks left under each tag to show that Init gives everything back.
constexpr ULONG kTestTag = HX_TAG("tHAL");

// Shared by the function and its entities, so one vector shows their calls interleaved. Tests
// compare it whole: another push in any method logged here changes the expected lists.
std::vector<std::string> g_log;

// An entity of the function's list: a plain entity, a selector or a selector input.
class CHalTestEntity final : public IUacEntity,
                             public IUacSelector,
                             public IUacSelectorInput,
                             public CUnknown {
public:
    // There is no outer unknown, so the object answers for its own identity. CUnknown starts the
    // reference count at zero, so the creator has to call AddRef before anyone else can take and
    // release a reference.
    CHalTestEntity(ULONG id, LONG kind, std::vector<ULONG> sources)
        : CUnknown(nullptr), Id(id), Kind(kind), Sources(std::move(sources)) {}
    DECLARE_STD_UNKNOWN();

    ULONG GetId() override { return Id; }
    LONG GetKind() override { return Kind; }
    ULONG GetSourceCount() override { return ULONG(Sources.size()); }
    // The count goes in as the room in ids and comes out as the number copied. With three sources,
    // a count of 10 comes back as 3, while a count of 2 copies the first two ids and still
    // succeeds, so a caller learns of the rest only from GetSourceCount.
    NTSTATUS GetSourceIds(PULONG count, PULONG ids) override {
        if (!count || !ids)
            return STATUS_INVALID_PARAMETER;
        if (*count > Sources.size())
            *count = ULONG(Sources.size());
        for (ULONG i = 0; i < *count; ++i)
            ids[i] = Sources[i];
        return STATUS_SUCCESS;
    }
    // Logs before returning the prepared status, so an entity that fails still appears in the log.
    // The power test relies on this to see where a restore stopped.
    NTSTATUS ApplyStoredValues() override {
        g_log.push_back("apply " + std::to_string(Id));
        return ApplyResult;
    }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override {
        g_log.push_back("start " + std::to_string(Id));
        return STATUS_SUCCESS;
    }
    NTSTATUS Stop() override {
        g_log.push_back("stop " + std::to_string(Id));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

    // IUacSelector
    NTSTATUS GetValue(PULONG value) override {
        *value = Current;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(ULONG value) override {
        Current = value;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG count) override {
        *count = GetSourceCount();
        return STATUS_SUCCESS;
    }
    // The downcast holds because the inputs in these tests are CHalTestEntity objects. Only the id
    // is kept, in call order and without a reference, so Children shows both which units were
    // linked and in what sequence.
    NTSTATUS AddChild(IUacSelectorInput* child) override {
        Children.push_back(static_cast<CHalTestEntity*>(child)->Id);
        return STATUS_SUCCESS;
    }

    // IUacSelectorInput
    NTSTATUS OnSelectionChanging(ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetSelectedInput(ULONG value) override {
        Selected = value;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetInputNumber(ULONG number) override {
        InputNumber = number;
        return STATUS_SUCCESS;
    }

    ULONG Id;
    LONG Kind;
    std::vector<ULONG> Sources;
    NTSTATUS ApplyResult = STATUS_SUCCESS;
    // These two flags alone decide whether the selector interfaces are handed out; Kind has no
    // influence on that. A test has to set both Kind and the flag to get a working selector.
    bool IsSelector = false;
    bool IsInput = false;
    // Selections count from 1, as input numbers do. The link tests expect this value to reach the
    // linked inputs as Selected.
    ULONG Current = 1;
    std::vector<ULONG> Children;
    // Linked inputs get numbers from 1 upwards, so a remaining 0 means that the unit was never
    // linked.
    ULONG InputNumber = 0;
    ULONG Selected = 0;
};

// The class inherits IUnknown by several routes, so the cast has to name one of them. IUnknown and
// IUacEntity give the same pointer, which keeps the identity of the object stable. A refused
// interface clears the output and adds no reference.
NTSTATUS CHalTestEntity::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IUacEntity))
        *Object = static_cast<IUacEntity*>(this);
    else if (IsSelector && IsEqualGUID(Interface, IID_IUacSelector))
        *Object = static_cast<IUacSelector*>(this);
    else if (IsInput && IsEqualGUID(Interface, IID_IUacSelectorInput))
        *Object = static_cast<IUacSelectorInput*>(this);
    else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // Each branch stored a pointer to an interface that begins with IUnknown, which is why the
    // untyped pointer can be read back as one here. The caller owns this reference.
    static_cast<IUnknown*>(*Object)->AddRef();
    return STATUS_SUCCESS;
}

// A function whose device start lists the entities the test prepared.
class CTestFunction final : public CAudioHal {
public:
    CTestFunction() : CAudioHal(nullptr) {}
    // Entities enter the list in the order they were prepared, and the first AddTerminal failure
    // ends the loop with its status, the path taken when a list node cannot be allocated.
    // DeviceStartResult is returned only after the loop, so a scripted failure leaves a filled
    // list for Init to clean up.
    NTSTATUS DeviceStart() override {
        g_log.push_back("device start");
        for (CHalTestEntity* entity : Prepared) {
            NTSTATUS status = AddTerminal(entity);
            if (!NT_SUCCESS(status))
                return status;
        }
        return DeviceStartResult;
    }
    // Logs ahead of the base call, so that "link" stands before the "apply" entries that follow
    // from it.
    NTSTATUS LinkEntities() override {
        g_log.push_back("link");
        return CAudioHal::LinkEntities();
    }
    // Plain pointers without references of their own; the fixture's entities vector keeps the
    // objects alive until TearDown.
    std::vector<CHalTestEntity*> Prepared;
    NTSTATUS DeviceStartResult = STATUS_SUCCESS;
};

class AudioHal : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        function = new (NonPagedPool, kTestTag) CTestFunction();
        // A new function has a count of zero. This reference belongs to the fixture and is
        // returned in TearDown.
        function->NonDelegatingAddRef();
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave failure injection switched on. Turning it
        // off first keeps it out of the teardown and the next test.
        HxPoolFailNone();
        for (CHalTestEntity* entity : entities)
            entity->Release();
        if (function)
            function->NonDelegatingRelease();
    }
    // The order of these calls becomes the list order and so the order of the log. The reference
    // taken here is the fixture's own, separate from those of the function's lists. An entity made
    // after InitFunction is not in the list, because DeviceStart has already run.
    CHalTestEntity* Entity(ULONG id, LONG kind, std::vector<ULONG> sources = {}) {
        auto* entity = new (NonPagedPool, kTestTag) CHalTestEntity(id, kind, std::move(sources));
        entity->AddRef();
        entities.push_back(entity);
        function->Prepared.push_back(entity);
        return entity;
    }
    NTSTATUS InitFunction() { return function->Init(nullptr, &fdo, &lower, &pdo); }

    CTestFunction* function = nullptr;
    std::vector<CHalTestEntity*> entities;
    DEVICE_OBJECT fdo{}, lower{}, pdo{};
};

// Comparing addresses matters because the function has more than one interface base: IUnknown has
// to resolve to the IUsbAudioAdapter pointer, while the power interface has its own. Each
// successful query adds a reference, which is released at once so that TearDown's release is the
// last.
TEST_F(AudioHal, AnswersItsInterfacesAndRefusesOthers) {
    PVOID object = nullptr;
    ASSERT_EQ(function->NonDelegatingQueryInterface(IID_IUsbAudioAdapter, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IUsbAudioAdapter*>(function));
    static_cast<IUnknown*>(object)->Release();
    ASSERT_EQ(function->NonDelegatingQueryInterface(IID_IUnknown, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IUsbAudioAdapter*>(function));
    static_cast<IUnknown*>(object)->Release();
    ASSERT_EQ(function->NonDelegatingQueryInterface(IID_IAdapterPowerManagement, &object),
              STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IAdapterPowerManagement*>(function));
    static_cast<IUnknown*>(object)->Release();
    // A non-null value beforehand makes the later null check prove that a refused query clears the
    // output.
    object = &object;
    EXPECT_EQ(function->NonDelegatingQueryInterface(IID_IUacEntity, &object),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, nullptr);
}

TEST_F(AudioHal, BaseOperationsBeforeAndAfterInit) {
    // The variable's own address serves as an arbitrary non-null value. The engine pointer below
    // uses the same trick, so that a failed GetStream has something to clear.
    PVOID handle = &handle;
    auto callback = [](PVOID, PVOID, PVOID) {};
    EXPECT_EQ(function->RegisterCallback(callback, nullptr, &handle), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(function->GetStreamCount(), 0u);
    IStreamEngine* engine = reinterpret_cast<IStreamEngine*>(&handle);
    EXPECT_EQ(function->GetStream(0, &engine), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(function->GetComponentId(&handle), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(function->GetStreamInformation(0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(function->FillStreamInformation(0, nullptr, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    // The fill pattern makes an untouched byte visible: the last of the 32 bytes must come back as
    // zero. Index 5 succeeds although the function has no streams.
    UCHAR record[32];
    memset(record, 0xCC, sizeof(record));
    EXPECT_EQ(function->GetStreamInformation(5, record), STATUS_SUCCESS);
    EXPECT_EQ(record[31], 0);

    Entity(7, 0);
    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
    EXPECT_EQ(g_log, (std::vector<std::string>{"device start", "link", "apply 7"}));
    EXPECT_EQ(function->GetDeviceObject(), &fdo);
    EXPECT_EQ(function->GetPowerState(), PowerDeviceD0);
    // The buffer for the callback object's name is needed only during Init, so none is left, while
    // the blocks of the two lists stay for the life of the function.
    EXPECT_EQ(HxPoolBlocksByTag(CAudioHal::kNameTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CAudioHal::kListTag), 2u);
    ASSERT_EQ(function->RegisterCallback(callback, nullptr, &handle), STATUS_SUCCESS);
    EXPECT_EQ(HxCallbackRegistrations(function->GetCallbackObject()), 1u);
    EXPECT_EQ(function->UnregisterCallback(handle), STATUS_SUCCESS);
    EXPECT_EQ(HxCallbackRegistrations(function->GetCallbackObject()), 0u);

    // The callback object carries the function's address in its name.
    WCHAR name[64];
    // Builds the name again from the function's address. The text has to match the one Init uses,
    // including the way %p prints a pointer, or the lookup below finds nothing.
    RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\AudioHalAddr%p",
                       static_cast<void*>(function));
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT found = nullptr;
    // Create is FALSE, so this call can only open an object that already exists under the name.
    // The reference it returns is dropped after the comparison.
    ASSERT_EQ(ExCreateCallback(&found, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(found, function->GetCallbackObject());
    ObDereferenceObject(found);

    PUNKNOWN terminal = nullptr;
    EXPECT_EQ(function->GetTerminalCount(), 1u);
    EXPECT_EQ(function->GetTerminal(0, &terminal), STATUS_SUCCESS);
    EXPECT_EQ(terminal, static_cast<IUacEntity*>(entities[0]));
    // With one terminal, index 1 is the first out of range. The pointer still holds the entity
    // from the call before, so the null check shows that the failure cleared it.
    EXPECT_EQ(function->GetTerminal(1, &terminal), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(terminal, nullptr);
    EXPECT_EQ(function->AddTerminal(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(function->AddStreamEngine(nullptr), STATUS_INVALID_PARAMETER);

    g_log.clear();
    function->Start();
    function->Stop();
    EXPECT_EQ(g_log, (std::vector<std::string>{"start 7", "stop 7"}));
}

// Ids need not be unique in the list. Entities 5, 6 and 5 are added, and a search for 5 has to
// give the third, so a search that stopped at the first match would fail here.
TEST_F(AudioHal, FindTerminalReturnsTheLaterOfTwoEqualIds) {
    CHalTestEntity* first = Entity(5, 0);
    Entity(6, 0);
    CHalTestEntity* second = Entity(5, 3);
    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
    PUACENTITY found = nullptr;
    ASSERT_EQ(function->FindTerminal(5, &found), STATUS_SUCCESS);
    EXPECT_EQ(found, static_cast<IUacEntity*>(second));
    EXPECT_NE(found, static_cast<IUacEntity*>(first));
    EXPECT_EQ(function->FindTerminal(9, &found), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(found, nullptr);
}

TEST_F(AudioHal, PowerChangesRestoreAtD0InListOrderUpToTheFirstFailure) {
    Entity(1, 0);
    Entity(2, 0)->ApplyResult = STATUS_DEVICE_NOT_READY;
    Entity(3, 0);
    // The link step's restore stops at entity 2 as well, and fails Init with its status.
    EXPECT_EQ(InitFunction(), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(HxPoolBlocksByTag(CAudioHal::kListTag), 0u);
    // The failed Init released its lists, so the same function can be initialised again. The
    // entity succeeds for that second run and is then set to fail again, so that only the power
    // change meets the failure.
    entities[1]->ApplyResult = STATUS_SUCCESS;
    g_log.clear();
    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
    entities[1]->ApplyResult = STATUS_DEVICE_NOT_READY;

    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    g_log.clear();
    // The function is already in D0 after Init, so a repeated D0 is no change and restores
    // nothing. Going down to D3 only records the state.
    function->PowerChangeState(state);
    EXPECT_TRUE(g_log.empty());
    state.DeviceState = PowerDeviceD3;
    function->PowerChangeState(state);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(function->GetPowerState(), PowerDeviceD3);
    state.DeviceState = PowerDeviceD0;
    function->PowerChangeState(state);
    // Entity 2 is called and fails, so entity 3 is never reached. The state still becomes D0: a
    // failed restore does not hold back the power change.
    EXPECT_EQ(g_log, (std::vector<std::string>{"apply 1", "apply 2"}));
    EXPECT_EQ(function->GetPowerState(), PowerDeviceD0);
    EXPECT_EQ(function->QueryPowerChangeState(state), STATUS_SUCCESS);
    DEVICE_CAPABILITIES caps{};
    EXPECT_EQ(function->QueryDeviceCapabilities(&caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
}

TEST_F(AudioHal, InitFreesBothListsWhenAnyAllocationFails) {
    Entity(1, 0);
    Entity(2, 0);
    // The skip value is how many allocations with the tag succeed before the one that fails. For
    // the node tag, a skip of 1 fails the second terminal's node, when the first terminal is
    // already in the list and has to be released.
    struct Case {
        ULONG tag;
        ULONG skip;
        NTSTATUS expected;
    } cases[] = {
        {CAudioHal::kListTag, 0, STATUS_INSUFFICIENT_RESOURCES},
        {CAudioHal::kListTag, 1, STATUS_INSUFFICIENT_RESOURCES},
        {CAudioHal::kNameTag, 0, STATUS_INSUFFICIENT_RESOURCES},
        {CKernelList::kNodeTag, 0, STATUS_INSUFFICIENT_RESOURCES},  // the first terminal's node
        {CKernelList::kNodeTag, 1, STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        // Each case gets its own function, which leaves the fixture's one uninitialised for the
        // final Init. It borrows the same entities, so their reference counts pass through every
        // failure.
        auto* fresh = new (NonPagedPool, kTestTag) CTestFunction();
        fresh->NonDelegatingAddRef();
        fresh->Prepared = function->Prepared;
        HxPoolFailTag(c.tag, c.skip, 1);
        EXPECT_EQ(fresh->Init(nullptr, &fdo, &lower, &pdo), c.expected);
        // Shows that the intended allocation was reached; an expected status alone could have had
        // another cause.
        EXPECT_EQ(HxPoolFailuresInjected(), 1u);
        HxPoolFailNone();
        EXPECT_EQ(HxPoolBlocksByTag(CAudioHal::kListTag), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(CAudioHal::kNameTag), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(CKernelList::kNodeTag), 0u);
        EXPECT_EQ(fresh->GetTerminalCount(), 0u);
        fresh->NonDelegatingRelease();
    }
    // Every reference the failed lists held went back.
    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
}

TEST_F(AudioHal, DeviceStartFailureEndsInit) {
    function->DeviceStartResult = STATUS_NO_SUCH_DEVICE;
    Entity(1, 0);
    EXPECT_EQ(InitFunction(), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(g_log, (std::vector<std::string>{"device start"}));
    // DeviceStart had already added entity 1 when it returned the failure, so a count of zero
    // means that Init emptied the list. The log ends before "link" for the same reason.
    EXPECT_EQ(function->GetTerminalCount(), 0u);
}

TEST_F(AudioHal, LinkEntitiesGivesSelectorsTheirSingleSourceChains) {
    // Input 1: 20 <- 21 <- 22 (22 has no source); input 2: 30 has two sources; input 3: 40.
    CHalTestEntity* selector = Entity(10, kEntityKindSelector, {20, 30, 40});
    selector->IsSelector = true;
    selector->Current = 3;
    CHalTestEntity* a = Entity(20, kEntityKindVolume, {21});
    CHalTestEntity* b = Entity(21, kEntityKindMute, {22});
    CHalTestEntity* c = Entity(22, 2);
    CHalTestEntity* twoSources = Entity(30, kEntityKindSum, {22, 21});
    CHalTestEntity* d = Entity(40, kEntityKindVolume, {41});
    Entity(41, 2, {});
    // The unit without a source and the one with two are inputs as well, so their absence from the
    // result comes from their source counts and not from a refused interface.
    for (CHalTestEntity* e : {a, b, c, twoSources, d})
        e->IsInput = true;
    // A selector with 11 inputs is left alone.
    CHalTestEntity* wide = Entity(11, kEntityKindSelector, std::vector<ULONG>(11, 20));
    wide->IsSelector = true;

    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
    // For input 1 the walk goes from 20 to its single source 21 and stops at 22, which has no
    // source. The farther unit is added first, hence 21 before 20. Input 2 adds nothing, and input
    // 3 adds 40 but not 41, which has no source either.
    EXPECT_EQ(selector->Children, (std::vector<ULONG>{21, 20, 40}));
    EXPECT_EQ(a->InputNumber, 1u);
    EXPECT_EQ(b->InputNumber, 1u);
    EXPECT_EQ(d->InputNumber, 3u);
    EXPECT_EQ(a->Selected, 3u);
    EXPECT_EQ(d->Selected, 3u);
    EXPECT_EQ(c->InputNumber, 0u);
    EXPECT_EQ(twoSources->InputNumber, 0u);
    EXPECT_TRUE(wide->Children.empty());
}

// Units 20 and 21 name each other as source, and 30 names itself. The walk has to end by itself
// and add each unit once: 21 and 20 for input 1, then 30 for input 2. Without an end to the cycle,
// Init would not return.
TEST_F(AudioHal, ACycleOfUnitsEndsTheLinkWalk) {
    CHalTestEntity* selector = Entity(10, kEntityKindSelector, {20, 30});
    selector->IsSelector = true;
    CHalTestEntity* a = Entity(20, kEntityKindVolume, {21});
    CHalTestEntity* b = Entity(21, kEntityKindMute, {20});
    CHalTestEntity* self = Entity(30, kEntityKindMute, {30});
    for (CHalTestEntity* e : {a, b, self})
        e->IsInput = true;
    ASSERT_EQ(InitFunction(), STATUS_SUCCESS);
    EXPECT_EQ(selector->Children, (std::vector<ULONG>{21, 20, 30}));
    EXPECT_EQ(self->InputNumber, 2u);
}

}  // namespace
