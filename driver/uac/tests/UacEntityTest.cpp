// Entities and units: sources, the control list, the chain inside a unit, the links between
// units and the reference count's checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uac/controls/UacAssert.h"
#include "driver/uac/model/UacUnit.h"

namespace {

// Exercises CUacEntity and CUacUnit on their own, with no device behind them. Make creates an
// object holding one reference, AddControl gives the unit its own reference, ChainControls
// connects the controls inside a unit, and LinkUnits then joins the units; Sources reads the
// resulting ids back. Pool blocks counted by tag show whether releasing a unit also freed its
// controls. Injected pool failures are shared state that outlasts the call under test, so
// HxPoolFailNone has to follow before allocation is expected to work again.
constexpr ULONG kEntityTestTag = HX_TAG("tEnt");

// The object starts with a reference count of zero, so AddRef makes the caller the holder of one
// reference, to be given back with Release. Allocating under kEntityTestTag is what lets
// HxPoolBlocksByTag find objects that were never freed.
template <typename T, typename... Args>
T* Make(Args... args) {
    T* object = new (NonPagedPool, kEntityTestTag) T(args...);
    object->AddRef();
    return object;
}

std::vector<ULONG> Sources(IUacEntity* entity) {
    // The count goes in as the buffer's capacity and comes back as the number of ids copied, which
    // the resize below relies on.
    ULONG count = 16;
    std::vector<ULONG> ids(16);
    EXPECT_EQ(entity->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
    ids.resize(count);
    return ids;
}

// Any non-null pointer serves as the owner: the unit neither calls nor references it.
IUsbAudioAdapter* FakeOwner() {
    // Static storage keeps the address valid after the function has returned.
    static UCHAR storage[64];
    return reinterpret_cast<IUsbAudioAdapter*>(storage);
}

// The first byte is the array's own length, 0x0A for 10 bytes. Init is given no separate length,
// so the two must stay equal if entries are added.
const UCHAR kFeatureDescriptor[] = {0x0A, 0x24, 0x06, 0x05, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00};

TEST(UacEntity, SourceIdsCopyAndClear) {
    CUacEntity* entity = Make<CUacEntity>(4, 0);
    const ULONG three[] = {7, 8, 9};
    ASSERT_EQ(entity->SetSourceIds(3, three), STATUS_SUCCESS);
    EXPECT_EQ(HxPoolBlocksByTag(CUacEntity::kSourceTag), 1u);

    // The two 0xEE slots lie beyond the three ids and must survive, although the stated capacity
    // of 5 covers them.
    ULONG buffer[5] = {0, 0, 0, 0xEE, 0xEE};
    ULONG count = 5;
    ASSERT_EQ(entity->GetSourceIds(&count, buffer), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<ULONG>(buffer, buffer + 5), (std::vector<ULONG>{7, 8, 9, 0xEE, 0xEE}));
    // A capacity of zero is a valid request: it succeeds, reports zero ids and leaves the buffer
    // alone, even though the entity holds three.
    count = 0;
    buffer[0] = 0xEE;
    ASSERT_EQ(entity->GetSourceIds(&count, buffer), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 0xEEu);
    EXPECT_EQ(entity->GetSourceIds(nullptr, buffer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(entity->GetSourceIds(&count, nullptr), STATUS_INVALID_PARAMETER);

    // A null array is refused only together with a non-zero count. The refusal keeps the old list
    // of three, while a count of zero is the way to clear the list and free its block.
    EXPECT_EQ(entity->SetSourceIds(3, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(entity->GetSourceCount(), 3u);
    EXPECT_EQ(entity->SetSourceIds(0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(entity->GetSourceCount(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CUacEntity::kSourceTag), 0u);

    // When the allocation fails, the count must stay 0; a count of 3 without a block would send
    // later readers through a bad pointer.
    HxPoolFailTag(CUacEntity::kSourceTag);
    EXPECT_EQ(entity->SetSourceIds(3, three), STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
    EXPECT_EQ(entity->GetSourceCount(), 0u);
    entity->Release();
}

TEST(UacEntity, AnswersOnlyItsOwnInterface) {
    CUacEntity* entity = Make<CUacEntity>(4, 3);
    EXPECT_EQ(entity->GetId(), 4u);
    EXPECT_EQ(entity->GetKind(), 3);
    // Starts as a non-null value, so the null check below proves that a refused QueryInterface
    // clears the output.
    PVOID object = &object;
    EXPECT_EQ(entity->QueryInterface(IID_IUacLevel, &object), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(entity->QueryInterface(IID_IUacEntity, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IUacEntity*>(entity));
    // A successful QueryInterface adds a reference: the count goes from 1 to 2, and this Release
    // returns it to 1.
    EXPECT_EQ(entity->Release(), 1u);
    ASSERT_EQ(entity->QueryInterface(IID_IUnknown, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IUacEntity*>(entity));
    EXPECT_EQ(entity->Release(), 1u);
    // The plain entity has nothing to store, refresh or run, yet these calls report success.
    EXPECT_EQ(entity->ApplyStoredValues(), STATUS_SUCCESS);
    EXPECT_EQ(entity->RefreshFromDevice(), STATUS_SUCCESS);
    EXPECT_EQ(entity->Start(), STATUS_SUCCESS);
    EXPECT_EQ(entity->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(entity->Release(), 0u);
}

// EXPECT_DEATH matches its pattern against the child's stderr, so the assertion text has to be
// copied there from the debug output before the process ends.
void ShowDebugOutput(ULONG, const char*) {
    fputs(HxDebugOutput().c_str(), stderr);
}

TEST(UacEntityDeathTest, ReleaseOfAnUnreferencedEntityStops) {
    // The object is made without Make, so its count is still 0 and the first Release already
    // breaks the check.
    EXPECT_DEATH(
        {
            HxSetBugCheckHook(ShowDebugOutput);
            auto* entity = new (NonPagedPool, kEntityTestTag) CUacEntity(1, 0);
            entity->Release();
        },
        "Assertion failed: m_lRefCount > 0");
    EXPECT_DEATH(
        {
            HxSetBugCheckHook(ShowDebugOutput);
            // A count driven below zero (a release too many elsewhere).
            struct Peek : CUacEntity {
                using CUacEntity::CUacEntity;
                // AddRef accepts a count of 0, as Make depends on, so only a negative count can
                // trigger its check.
                void Break() { m_lRefCount = -1; }
            } peek(1, 0);
            peek.Break();
            peek.AddRef();
        },
        "Assertion failed: m_lRefCount >= 0");
}

struct UnitCase {
    const char* name;
    std::vector<LONG> kinds;                          // in the order the builder adds them
    std::vector<std::vector<ULONG>> expectedSources;  // per control, in the order added
    ULONG expectedOutput;
};

// Controls numbered 100, 101, ... in the order added.
TEST(UacUnit, ChainsControlsFromTheHeadToTheTail) {
    // Controls added later stand nearer the head, and a chained control takes its predecessor's id
    // as source. In "feature", 102 is the head with no source yet, 101 reads 102, 100 reads 101,
    // and 100, the first one added, is the output.
    const UnitCase cases[] = {
        // Mute, volume and bass: list order bass, volume, mute.
        {"feature", {2, 3, 9}, {{101}, {102}, {}}, 100},
        // A terminal-type list between two chained controls hangs off the chain.
        {"list", {2, 1, 3}, {{102}, {102}, {}}, 100},
        // A selector keeps its sources but passes its id on.
        {"selector", {2, 4, 3}, {{101}, {}, {}}, 100},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUacUnit* unit = Make<CUacUnit>(0);
        ASSERT_EQ(unit->Init(kFeatureDescriptor, FakeOwner()), STATUS_SUCCESS);
        std::vector<CUacEntity*> controls;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            controls.push_back(Make<CUacEntity>(LONG(100 + i), c.kinds[i]));
            ASSERT_EQ(unit->AddControl(controls.back()), STATUS_SUCCESS);
            // The unit's reference now keeps the control alive, so the raw pointers in the vector
            // are valid until the unit is released.
            controls.back()->Release();
        }
        unit->ChainControls();
        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_EQ(Sources(controls[i]), c.expectedSources[i]) << i;
        ULONG output = 0;
        ASSERT_EQ(unit->GetOutputControlId(&output), STATUS_SUCCESS);
        EXPECT_EQ(output, c.expectedOutput);
        ULONG changed = 0;
        // With three controls the unit cannot name a single one as changed; the next test shows
        // the same call succeeding with one control.
        EXPECT_EQ(unit->OnUnitChange(0, 0, &changed), STATUS_UNSUCCESSFUL);
        unit->Release();
    }
    EXPECT_EQ(HxPoolBlocksByTag(kEntityTestTag), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(CUacUnit::kTag), 0u);
}

TEST(UacUnit, InitCopiesTheDescriptorAndOneControlAnswersUnitChanges) {
    CUacUnit* unit = Make<CUacUnit>(3);
    EXPECT_EQ(unit->GetKind(), 0);
    EXPECT_EQ(unit->Init(nullptr, FakeOwner()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->Init(kFeatureDescriptor, nullptr), STATUS_INVALID_PARAMETER);
    // The failed Init must leave no block behind and the unit must remain usable, since the same
    // object is initialised again below.
    HxPoolFailTag(CUacUnit::kTag, 1, 1);
    EXPECT_EQ(unit->Init(kFeatureDescriptor, FakeOwner()), STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
    EXPECT_EQ(HxPoolBlocksByTag(CUacUnit::kTag), 0u);
    ULONG id = 0;
    EXPECT_EQ(unit->GetOutputControlId(&id), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(unit->AddControl(nullptr), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(unit->Init(kFeatureDescriptor, FakeOwner()), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetDescriptorLength(), sizeof(kFeatureDescriptor));
    EXPECT_EQ(memcmp(unit->GetDescriptor(), kFeatureDescriptor, sizeof(kFeatureDescriptor)), 0);
    EXPECT_EQ(unit->SetInputSources(1, &id), STATUS_UNSUCCESSFUL);

    CUacEntity* mute = Make<CUacEntity>(40, 2);
    // If the failed AddControl kept a reference, the Release below would return 2 instead of 1.
    HxPoolFailTag(CKernelList::kNodeTag);
    EXPECT_EQ(unit->AddControl(mute), STATUS_UNSUCCESSFUL);
    HxPoolFailNone();
    ASSERT_EQ(unit->AddControl(mute), STATUS_SUCCESS);
    EXPECT_EQ(mute->Release(), 1u);  // the unit's reference
    ASSERT_EQ(unit->GetOutputControlId(&id), STATUS_SUCCESS);
    EXPECT_EQ(id, 40u);
    // Reset so that the 40 below can only come from OnUnitChange.
    id = 0;
    ASSERT_EQ(unit->OnUnitChange(1, 2, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, 40u);
    EXPECT_EQ(unit->OnUnitChange(1, 2, nullptr), STATUS_UNSUCCESSFUL);
    unit->Release();
    EXPECT_EQ(HxPoolBlocksByTag(kEntityTestTag), 0u);
}

TEST(UacUnit, LinksUnitsToTheirSourcesOutputControls) {
    // Terminal 1 (no controls) -> feature unit 2 (mute 100, volume 101) -> selector unit 3 with
    // sources {2, 1} (selector control 102 with two inputs) -> feature unit 4 (mute 103).
    CUacUnit* terminal = Make<CUacUnit>(1);
    CUacUnit* feature = Make<CUacUnit>(2);
    CUacUnit* selectorUnit = Make<CUacUnit>(3);
    CUacUnit* output = Make<CUacUnit>(4);
    CUacUnit* units[] = {terminal, feature, selectorUnit, output};
    for (CUacUnit* unit : units)
        ASSERT_EQ(unit->Init(kFeatureDescriptor, FakeOwner()), STATUS_SUCCESS);
    const ULONG one = 1, two = 2, three = 3, both[] = {2, 1};
    feature->SetSourceIds(1, &one);
    selectorUnit->SetSourceIds(2, both);
    output->SetSourceIds(1, &three);
    terminal->SetSourceIds(1, &two);  // ignored: no controls

    CUacEntity* mute = Make<CUacEntity>(100, 2);
    CUacEntity* volume = Make<CUacEntity>(101, 3);
    CUacEntity* selector = Make<CUacEntity>(102, 4);
    CUacEntity* outputMute = Make<CUacEntity>(103, 2);
    // The selector starts with unit ids. LinkUnits turns 2 into 100, the output control of unit 2,
    // and leaves 1 as it is because unit 1 has no controls.
    selector->SetSourceIds(2, both);
    feature->AddControl(mute);
    feature->AddControl(volume);
    selectorUnit->AddControl(selector);
    output->AddControl(outputMute);
    // Chaining comes first: it gives mute its source 101 and leaves volume, the head, without one
    // for LinkUnits to fill.
    for (CUacUnit* unit : units)
        unit->ChainControls();
    ASSERT_EQ(CUacUnit::LinkUnits(units, 4), STATUS_SUCCESS);

    EXPECT_EQ(Sources(volume), (std::vector<ULONG>{1}));  // the terminal stands for itself
    EXPECT_EQ(Sources(mute), (std::vector<ULONG>{101}));
    EXPECT_EQ(Sources(selector), (std::vector<ULONG>{100, 1}));
    EXPECT_EQ(Sources(outputMute), (std::vector<ULONG>{102}));
    // Linking rewrites the controls' sources, while the unit's own list still holds unit ids.
    EXPECT_EQ(Sources(selectorUnit), (std::vector<ULONG>{2, 1}));
    for (CUacEntity* control : {mute, volume, selector, outputMute})
        control->Release();
    for (CUacUnit* unit : units)
        unit->Release();
}

}  // namespace
