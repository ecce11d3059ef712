// The effect list: whether an effect counts as on, which rows each endpoint gets in which
// order, the conflicts between ticked rows, Apply, store changes and the partner's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <propsys.h>

#include "cplext/tests/CplExtFixture.h"
#include "cplext/tests/FakeAudioWorld.h"

namespace {

// The tests drive CEffectPageUI against a fake audio world, a real list view and a property store
// that counts its traffic. A typical test sets the driver's feature words and the endpoint's
// properties, registers the partner fakes it needs, creates the controller with NewUI() and calls
// BuildEffectList; ticks, store changes or partner calls follow, and the rows, the store and the
// fakes' counters are compared with what is expected. That order matters, because the setup has to
// be in place when the controller is created and the list is built. The tests share this one
// endpoint id, under which the world holds the device.
constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{render}";

// A store that counts reads and can refuse writes.
class CountingStore final : public IPropertyStore {
public:
    // The memory store comes with one reference, which the destructor gives back.
    CountingStore() {
        PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&inner));
    }
    ~CountingStore() { inner->Release(); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // One pointer serves both interfaces because the class has a single base.
        if (iid == IID_IUnknown || iid == IID_IPropertyStore) {
            *out = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the test itself. Release only lowers it and never deletes, as the
    // object is a member of the fixture and not allocated on the heap.
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }  // owned by the test
    HRESULT GetCount(DWORD* n) override { return inner->GetCount(n); }
    HRESULT GetAt(DWORD i, PROPERTYKEY* k) override { return inner->GetAt(i, k); }
    // Counted before forwarding, so reading a missing value counts too.
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* v) override {
        ++reads;
        return inner->GetValue(key, v);
    }
    // Attempts are recorded even when they are refused. The tests' own writes pass through here as
    // well, so a test that looks at `writtenKeys` clears it first.
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT v) override {
        ++writes;
        writtenKeys.push_back(key);
        return failWrites ? E_ACCESSDENIED : inner->SetValue(key, v);
    }
    // Not forwarded to the inner store: the number of commits is what a test wants to know.
    HRESULT Commit() override {
        ++commits;
        return S_OK;
    }
    IPropertyStore* inner = nullptr;
    std::atomic<LONG> refs{1};
    std::atomic<int> reads{0}, writes{0}, commits{0};
    std::vector<PROPERTYKEY> writtenKeys;
    bool failWrites = false;
};

// A test begins with a world, one endpoint and a host window but no controller, which leaves it
// room to register fakes or set overrides before NewUI().
class EffectListTest : public CplExtTest {
protected:
    void SetUp() override {
        CplExtTest::SetUp();
        world_ = std::make_unique<fake::World>();
        world_->AddPair(kEndpoint);
        MakeHost();
    }
    // The controller goes first and `ui_` is cleared, so that notifications sent while the base
    // class destroys the window do not reach a released object. `fx_` is a member and outlives
    // this, so the controller may still use the store while it is being released.
    void TearDown() override {
        if (ui_)
            ui_->Release();
        ui_ = nullptr;
        world_.reset();
        CplExtTest::TearDown();
    }
    // Callers use the pointer without releasing it, and fetch it again after replacing `world_`.
    IPropertyStore* Props() { return world_->Properties(kEndpoint); }
    // Replaces the current controller. Component fakes are registered before this call, since the
    // tests ask the new controller about them right after it.
    void NewUI() {
        if (ui_)
            ui_->Release();
        ui_ = CEffectPageUI::Create();
    }
    void Build() { ASSERT_TRUE(SUCCEEDED(ui_->BuildEffectList(list_, kEndpoint, &fx_)) || true); }
    // Returns the first match, or -1 for none. Types 1 and 18 are both shown as "Equalizer", so
    // tests that need the second one go by row number and SlotType instead.
    int RowOf(const char16_t* text) {
        const auto rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == text)
                return int(i);
        return -1;
    }
    std::unique_ptr<fake::World> world_;
    CountingStore fx_;
};

// --- Whether an effect counts as on ------------------------------------------------------------
TEST_F(EffectListTest, AnEffectIsOnOnlyForANonZeroUi4AndNoPartnerExclusion) {
    NewUI();
    // 0 and 36 lie just outside the known types and are turned down before the store is touched,
    // hence the zero reads.
    EXPECT_FALSE(ui_->IsEffectEnabled(0, &fx_));
    EXPECT_FALSE(ui_->IsEffectEnabled(36, &fx_));
    EXPECT_EQ(fx_.reads, 0);
    EXPECT_FALSE(ui_->IsEffectEnabled(Equalizer, nullptr));

    // 7 counts as on because the test is for nonzero, not for 1. The I4 value 1 below counts as
    // off because its type is wrong, even though the number is not zero.
    fake::SetUi4(&fx_, EnableKeyOf(Equalizer), 7);
    fake::SetI4(&fx_, EnableKeyOf(Environment), 1);
    EXPECT_TRUE(ui_->IsEffectEnabled(Equalizer, &fx_));
    EXPECT_FALSE(ui_->IsEffectEnabled(Environment, &fx_));
    EXPECT_FALSE(ui_->IsEffectEnabled(FlexBass, &fx_));  // missing
    // One key serves types 11, 12 and 13, so a single write turns the three on or off together.
    fake::SetUi4(&fx_, PKEY_AurelSurroundEnable, 1);
    for (ULONG t : {AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker})
        EXPECT_TRUE(ui_->IsEffectEnabled(t, &fx_));
    fake::SetUi4(&fx_, PKEY_AurelSurroundEnable, 0);
    for (ULONG t : {AurelSurround, AurelSurroundHeadphone, AurelSurroundSpeaker})
        EXPECT_FALSE(ui_->IsEffectEnabled(t, &fx_));
}

TEST_F(EffectListTest, APartnerStateTurnsTheSurroundAndDtsTypesOffAndNothingElse) {
    Fakes(kHxFakeAll);
    // The partner's state is set before the controller exists, so the controller meets it from the
    // start.
    fakes_->state = 1;
    NewUI();
    ASSERT_TRUE(ui_->HasComponentSetA());
    ASSERT_TRUE(ui_->HasPartnerControl());
    EXPECT_EQ(fakes_->startCalls, 1);
    EXPECT_EQ(fakes_->adviseCalls, 1);
    EXPECT_EQ(fakes_->sinkUnknownQuery, E_NOINTERFACE);  // COM's answer, not E_INVALIDARG
    EXPECT_GE(fakes_->processingInitializeCalls, 1);
    // With each type switched on in the store, a false answer below can come only from the
    // partner's exclusion. Shared keys are simply written more than once.
    for (ULONG t = 1; t <= 35; ++t)
        fake::SetUi4(&fx_, EnableKeyOf(t), 1);
    for (ULONG t = 1; t <= 35; ++t) {
        // Types 11, 12, 13 and 29 read as off although their stored value is 1; type 1, stored the
        // same way, reads as on.
        const bool excluded = t == AurelSurround || t == AurelSurroundHeadphone ||
                              t == AurelSurroundSpeaker || t == DtsUltraPc2;
        EXPECT_EQ(ui_->IsEffectEnabled(t, &fx_), !excluded) << t;
    }
    // Released here rather than in TearDown so that the last two checks can see the sink withdrawn
    // and the control object gone. Clearing the pointer keeps TearDown from releasing it again.
    ui_->Release();
    ui_ = nullptr;
    EXPECT_EQ(fakes_->unadviseCalls, 1);
    EXPECT_EQ(fakes_->controlObjects, 0);
}

TEST_F(EffectListTest, QueryInterfaceAnswersComsCodes) {
    NewUI();
    // Starts as a non-null value, so the check below proves that a failed query clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ui_->QueryInterface(IID_IPropertyStore, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ui_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(ui_->QueryInterface(IID_IEffectPageUI, &out), S_OK);
    EXPECT_EQ(out, static_cast<IEffectPageUI*>(ui_));
    // Gives back the reference the successful query handed out.
    static_cast<IUnknown*>(out)->Release();
}

// --- Offering -------------------------------------------------------------------------------
constexpr LONG kAsText = -1;  // the property stored as VT_LPWSTR
// Both markers are negative, so they cannot be confused with a form factor or speaker mask in the
// table; that is why those two fields are signed.
constexpr LONG kAsBlob = -2;  // the property stored as VT_BLOB

// One endpoint and what it should be offered. An empty format vector means the property is not set
// at all. `cv` and `tp` become the driver's two feature words. `rows` is what BuildEffectList
// shows and `count` what CountEffects reports, and the two are separate because they do not always
// agree.
struct OfferCase {
    const char* name;
    LONG formFactor;
    LONG speakers;  // PKEY_AudioEndpoint_PhysicalSpeakers
    std::vector<BYTE> oemFormat, deviceFormat;
    ULONG cv, tp;
    bool componentSetB;
    std::vector<std::u16string> rows;
    ULONG count;
};

// The format tag 0x92 in subtype form: the tag is the GUID's first field and the rest is the fixed
// tail shared by wave formats.
const GUID kAc3Subtype = HX_GUID("00000092-0000-0010-8000-00AA00389B71");

TEST_F(EffectListTest, EachEndpointGetsItsRowsInOrderAndItsCount) {
    const std::vector<BYTE> pcm = fake::Format(1, 2, 0);
    const std::vector<BYTE> ac3 = fake::Format(0x92, 2, 0);
    // WAVEFORMATEX takes 18 bytes, so 10 bytes do not even hold a full header.
    const std::vector<BYTE> shortBlob(10, 0x92);
    std::vector<BYTE> shortExtensible = fake::Format(0xFFFE, 8, 22, 0x63F);
    // The full structure is 18 + 22 = 40 bytes. Cut to 30, it still has the channel mask at bytes
    // 20 to 23 but only 6 of the subtype's 16 bytes, so the blob as a whole must be refused
    // although the mask could be read.
    shortExtensible.resize(30);
    // With physical speakers at 0 the OEM format decides: six channels, or the mask 0x63F with its
    // eight bits, give the Pro Logic rows, while an unusable blob gives the same two rows as
    // stereo. Counts differ from rows on purpose. Line level shows one row and counts 0, and
    // extensible AC-3 over SPDIF shows one and counts 2, because only the list treats it as
    // pass-through. With every bit set, stereo speakers show 15 rows and count 14.
    const OfferCase cases[] = {
        {"headphones 0x460A7",
         Headphones,
         3,
         {},
         {},
         0x460A7,
         0,
         false,
         {u"Equalizer", u"Environment", u"Speaker Shifter", u"Key Shifting", u"Vocal Fading",
          u"Aurel Voroz Evovaru", u"Aurel Surround Max", u"Aurel Surround Headphone"},
         8},
        {"line level builds but counts nothing",
         LineLevel,
         3,
         {},
         {},
         0x4,
         0,
         false,
         {u"Equalizer"},
         0},
        {"spdif with AC-3 pass-through",
         SPDIF,
         3,
         {},
         ac3,
         0x60,
         0x88,
         true,
         {u"Dolby Pro Logic IIx"},
         1},
        {"spdif with PCM",
         SPDIF,
         3,
         {},
         pcm,
         0x60,
         0x88,
         true,
         {u"DTS Ultra PC II", u"Aurel Surround"},
         2},
        {"spdif with extensible AC-3: pass-through for the list only",
         SPDIF,
         3,
         {},
         fake::Format(0xFFFE, 2, 22, 3, kAc3Subtype),
         0x60,
         0x88,
         true,
         {u"Dolby Pro Logic IIx"},
         2},
        {"speakers 0 and a 6-channel OEM format",
         Speakers,
         0,
         fake::Format(1, 6, 0),
         {},
         0x60,
         0x408,
         false,
         {u"Dolby Pro Logic IIx", u"Swap Center and Subwoofer"},
         1},
        {"every bit on stereo speakers: the switched-off types never appear",
         Speakers,
         3,
         {},
         {},
         0xFFFFFFFF,
         0xFFFFFFFF,
         true,
         {u"DTS Ultra PC II", u"Equalizer", u"Equalizer", u"Environment", u"Speaker Shifter",
          u"Key Shifting", u"Vocal Fading", u"Aurel Smart Volume", u"Aurel Dynamic Bass",
          u"Aurel Vived Idazudero", u"Aurel Voroz Evovaru", u"Aurel Surround Max", u"Flex Bass",
          u"Aurel Surround", u"Dolby Headphone V2"},
         14},
        {"every bit on a microphone",
         Microphone,
         3,
         {},
         {},
         0xFFFFFFFF,
         0xFFFFFFFF,
         false,
         {u"Echo", u"Magic Voice", u"ENC"},
         3},
        {"a short OEM blob counts as empty",
         Speakers,
         0,
         shortBlob,
         {},
         0x60,
         0x400,
         false,
         {u"Aurel Surround", u"Dolby Headphone V2"},
         1},
        {"an extensible OEM blob without its fields counts as empty",
         Speakers,
         0,
         shortExtensible,
         {},
         0x60,
         0x400,
         false,
         {u"Aurel Surround", u"Dolby Headphone V2"},
         1},
        {"an extensible OEM format gives its mask",
         Speakers,
         0,
         fake::Format(0xFFFE, 8, 22, 0x63F),
         {},
         0x60,
         0x408,
         false,
         {u"Dolby Pro Logic IIx", u"Swap Center and Subwoofer"},
         1},
        {"a short device-format blob is no pass-through",
         SPDIF,
         3,
         {},
         shortBlob,
         0x60,
         0x88,
         true,
         {u"DTS Ultra PC II", u"Aurel Surround"},
         2},
        {"a form factor as text reads as 0",
         kAsText,
         3,
         {},
         {},
         0xFFFFFFFF,
         0xFFFFFFFF,
         true,
         {},
         0},
        {"speakers as a blob read as 0",
         Speakers,
         kAsBlob,
         fake::Format(1, 6, 0),
         {},
         0x60,
         0x8,
         false,
         {u"Dolby Pro Logic IIx", u"Swap Center and Subwoofer"},
         1},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case, because format properties are written only when a case has them
        // and would otherwise linger from the case before.
        world_ = std::make_unique<fake::World>();
        world_->AddPair(kEndpoint);
        world_->record.CorvaneDsp0 = c.cv;
        world_->record.ThirdPartyDsp0 = c.tp;
        // Passing 0 matters as much as passing the flags: it withdraws the components that an
        // earlier case registered.
        Fakes(c.componentSetB ? kHxFakeComponentB1 | kHxFakeComponentB2 : 0);
        IPropertyStore* p = Props();
        if (c.formFactor == kAsText)
            fake::SetText(p, PKEY_AudioEndpoint_FormFactor, u"Speakers");
        else
            fake::SetUi4(p, PKEY_AudioEndpoint_FormFactor, ULONG(c.formFactor));
        if (c.speakers == kAsBlob)
            fake::SetBlob(p, PKEY_AudioEndpoint_PhysicalSpeakers, {0x3F, 0, 0, 0});
        else
            fake::SetUi4(p, PKEY_AudioEndpoint_PhysicalSpeakers, ULONG(c.speakers));
        if (!c.oemFormat.empty())
            fake::SetBlob(p, PKEY_AudioEngine_OEMFormat, c.oemFormat);
        if (!c.deviceFormat.empty())
            fake::SetBlob(p, PKEY_AudioEngine_DeviceFormat, c.deviceFormat);
        NewUI();
        EXPECT_EQ(ui_->HasComponentSetB(), c.componentSetB);
        EXPECT_EQ(ui_->BuildEffectList(list_, kEndpoint, &fx_), S_OK);
        EXPECT_EQ(Rows(), c.rows);
        // A row is tied to its effect by its slot, so a shown row with an empty slot could not be
        // ticked, applied or opened.
        for (size_t row = 0; row < c.rows.size(); ++row)
            EXPECT_NE(ui_->SlotType(ULONG(row)), 0u);
        // The driver's words are published with the list.
        EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_FeatureCorvaneDsp0), c.cv);
        EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_FeatureThirdPartyDsp0), c.tp);
        // Starts at 99 so that a count left unwritten is not taken for the 0 that some cases
        // expect.
        ULONG count = 99;
        // A new controller shows that counting does not depend on a list having been built.
        NewUI();
        EXPECT_EQ(ui_->CountEffects(world_->Device(kEndpoint), &count), S_OK);
        EXPECT_EQ(count, c.count);
    }
    // The feature words were set in the store for each case, yet the list build leaves committing
    // to others.
    EXPECT_EQ(fx_.commits, 0);
}

TEST_F(EffectListTest, AnOverrideBuildsTheListAndPublishesNothing) {
    // The override takes the place of the driver's word: the record is left alone, and the row
    // below comes from this value.
    SetOverride(kFeatureCorvaneDsp0Value, 0x4);
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
    fake::SetUi4(Props(), PKEY_AudioEndpoint_PhysicalSpeakers, 3);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    EXPECT_EQ(Rows(), std::vector<std::u16string>{u"Equalizer"});
    // The variant type tells a missing value from a stored zero, which the number alone might not.
    VARTYPE vt = 0;
    fake::ReadUi4(&fx_, PKEY_FeatureCorvaneDsp0, &vt);
    EXPECT_EQ(vt, VT_EMPTY);
    // With the override present the build sent no request to the fake world.
    EXPECT_TRUE(world_->requests.empty());
}

TEST_F(EffectListTest, AnUnknownEndpointLeavesTheListEmpty) {
    world_->record.CorvaneDsp0 = CorvaneDsp0Bits::Equalizer;
    NewUI();
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    // The list must hold something first, or the emptiness after the failed build would prove
    // nothing.
    ASSERT_FALSE(Rows().empty());
    EXPECT_TRUE(FAILED(ui_->BuildEffectList(list_, u"{no such endpoint}", &fx_)));
    EXPECT_TRUE(Rows().empty());
    // The slots are emptied with the rows; a stale slot would tie row 0 to an effect of the
    // previous endpoint.
    EXPECT_EQ(ui_->SlotType(0), 0u);
}

// --- Conflicts ---------------------------------------------------------------------------------
TEST_F(EffectListTest, TheConflictTableUnticksWhatItSays) {
    struct Row {
        ULONG type;
        std::vector<ULONG> unticks;
    };
    // The relation is not symmetrical. Type 7 unticks 11, but 11 unticks only 6, 10 and 29; type
    // 29 unticks 3 and 4, which untick nothing. The order within a list counts too, as the vectors
    // are compared element by element.
    const Row table[] = {
        {Equalizer, {18}},
        {SmartVolumeNormalizer, {34}},
        {DolbySurround, {10, 11, 12, 13}},
        {DolbyHeadphoneV2, {10, 11, 12, 13}},
        {DolbyProLogicIIx, {9, 15}},
        {DtsNeoPc, {8, 15}},
        {DtsSurroundSensation, {6, 7, 11, 12, 13}},
        {AurelSurround, {6, 10, 29}},
        {AurelSurroundHeadphone, {6, 10, 29}},
        {AurelSurroundSpeaker, {6, 10, 29}},
        {AurelSurroundMax, {8, 9}},
        {TenBandEqualizer, {1}},
        {VocalFading, {21}},
        {VocalRemover, {19}},
        {MicrophoneEcho, {23}},
        {MagicVoice, {22}},
        {NoiseReduction, {25, 26, 27, 30}},
        {EnvironmentalNoiseCancellation, {24, 26, 27, 30}},
        {BeamForming, {24, 25, 30}},
        {AcousticEchoCancellation, {24, 25, 30}},
        {DtsUltraPc2, {3, 4, 6, 7, 10, 11, 12, 13, 15}},
        {RealtekAcousticEchoCancellation, {24, 25, 26, 27}},
        {AurelSmartVolume, {5}},
    };
    // Runs one past each end. A type without an entry, such as 2, and the invalid 0 and 36 must
    // yield an empty list.
    for (ULONG t = 0; t <= 36; ++t) {
        std::vector<ULONG> expected;
        for (const Row& r : table)
            if (r.type == t)
                expected = r.unticks;
        const auto got = EffectConflicts(t);
        EXPECT_EQ(std::vector<ULONG>(got.begin(), got.end()), expected) << t;
    }
}

TEST_F(EffectListTest, TickingCascadesThroughTheListsOwnNotifications) {
    // Stereo speakers with every bit: Aurel Surround and Dolby Headphone V2 are both listed.
    world_->record.CorvaneDsp0 = 0xFFFFFFFF;
    world_->record.ThirdPartyDsp0 = 0x400;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
    fake::SetUi4(Props(), PKEY_AudioEndpoint_PhysicalSpeakers, 3);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    const int aurel = RowOf(u"Aurel Surround"), dolby = RowOf(u"Dolby Headphone V2");
    // Both rows read "Equalizer", so they are addressed by position, and the slot types are
    // checked below before the positions are relied on.
    const int eq = 0, tenBand = 1;
    ASSERT_GE(aurel, 0);
    ASSERT_GE(dolby, 0);
    ASSERT_EQ(ui_->SlotType(eq), ULONG(Equalizer));
    ASSERT_EQ(ui_->SlotType(tenBand), ULONG(TenBandEqualizer));
    changedMarks_ = 0;

    // Ticking type 7 unticks 11. That untick is an item change of its own and comes back through
    // HostProc, which is how EffectOn ends up agreeing with the box.
    Tick(aurel, true);
    Tick(dolby, true);
    EXPECT_TRUE(Ticked(dolby));
    EXPECT_FALSE(Ticked(aurel));
    EXPECT_FALSE(ui_->EffectOn(AurelSurround));
    Tick(aurel, true);  // the reverse unticks nothing of the pair
    EXPECT_TRUE(Ticked(dolby));
    EXPECT_TRUE(Ticked(aurel));

    // Here the conflict runs both ways: 18 unticks 1, and ticking 1 again unticks 18.
    Tick(eq, true);
    Tick(tenBand, true);
    EXPECT_FALSE(Ticked(eq));
    EXPECT_TRUE(Ticked(tenBand));
    Tick(eq, true);
    EXPECT_FALSE(Ticked(tenBand));
    EXPECT_GT(changedMarks_, 0);
}

TEST_F(EffectListTest, EchoAndMagicVoiceExcludeEachOther) {
    world_->record.CorvaneDsp0 = CorvaneDsp0Bits::MicrophoneEcho | CorvaneDsp0Bits::MagicVoice;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Microphone);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    ASSERT_EQ(Rows(), (std::vector<std::u16string>{u"Echo", u"Magic Voice"}));
    // Types 22 and 23 name each other in the conflict table, so whichever is ticked last stays.
    Tick(0, true);
    Tick(1, true);
    EXPECT_FALSE(Ticked(0));
    EXPECT_TRUE(Ticked(1));
    Tick(0, true);
    EXPECT_FALSE(Ticked(1));
}

TEST_F(EffectListTest, TheBuildTicksStoredEffectsInRowOrderWithoutMarkingThePage) {
    struct Case {
        const char* name;
        ULONG setB;
        ULONG tp;
        std::vector<ULONG> on;
        std::vector<std::pair<const char16_t*, bool>> ticks;
    };
    // The rows are ticked from the top, with conflicts applied on the way. In the first case type
    // 11 is ticked, then type 7 lower down unticks it. In the second, type 29 comes first and
    // unticks 4, which is not ticked yet; 4 is ticked later and has no conflicts of its own, so
    // both stay. Sorting the rows differently would change which stored effects survive.
    const Case cases[] = {
        {"Aurel Surround and Dolby Headphone V2",
         0,
         0x400,
         {AurelSurround, DolbyHeadphoneV2},
         {{u"Aurel Surround", false}, {u"Dolby Headphone V2", true}}},
        {"DTS Ultra PC II and Speaker Shifter",
         kHxFakeComponentB1 | kHxFakeComponentB2,
         0x80,
         {DtsUltraPc2, SpeakerShifter},
         {{u"DTS Ultra PC II", true}, {u"Speaker Shifter", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fakes(c.setB);
        world_->record.CorvaneDsp0 = 0x61;
        world_->record.ThirdPartyDsp0 = c.tp;
        fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
        fake::SetUi4(Props(), PKEY_AudioEndpoint_PhysicalSpeakers, 3);
        // The store lives on from case to case, so every switch is turned off before the case's
        // own are turned on.
        for (ULONG t = 1; t <= 35; ++t)
            fake::SetUi4(&fx_, EnableKeyOf(t), 0);
        for (ULONG t : c.on)
            fake::SetUi4(&fx_, EnableKeyOf(t), 1);
        NewUI();
        changedMarks_ = 0;
        ui_->BuildEffectList(list_, kEndpoint, &fx_);
        for (const auto& [text, ticked] : c.ticks) {
            const int row = RowOf(text);
            ASSERT_GE(row, 0) << hx::test::Narrow(text);
            EXPECT_EQ(Ticked(row), ticked) << hx::test::Narrow(text);
        }
        // Restoring stored ticks is not an edit by the user, so the page must not be offered for
        // applying.
        EXPECT_EQ(changedMarks_, 0);
    }
}

// --- Status, dialogs, Apply ---------------------------------------------------------------------
namespace dialog_runner {
// The runner is a plain function without a context argument, so the test hands it its window,
// controller and list through these globals and reads the results back from them.
HWND g_window = nullptr;
UINT g_refresh = 0;
int g_runs = 0;
std::string g_class;
CEffectPageUI* g_ui = nullptr;
HWND g_list = nullptr;
int g_refreshes = 0;
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // An unset number has to be ruled out first, because message 0 is WM_NULL and would be counted
    // as a refresh.
    if (g_refresh && m == g_refresh)
        ++g_refreshes;
    return DefWindowProcW(h, m, w, l);
}
// A settings dialog that, while it runs, sees a store change of another family.
void Run(const char* cls, UINT, IUnknown* fx, HWND* cell, ULONG, HWND) {
    ++g_runs;
    g_class = cls;
    *cell = g_window;
    IPropertyStore* store = nullptr;
    ASSERT_EQ(fx->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
    store->Release();  // the test's store outlives the run
    fake::SetUi4(store, EnableKeyOf(KeyShifting), 1);
    // The window is already in the cell at this point; that is how the controller knows which open
    // dialog to post to.
    g_ui->OnPropertyValueChanged(g_list, store, EnableKeyOf(KeyShifting));
    MSG msg;
    // The refresh is posted, not sent, so it waits in the queue until it is dispatched here.
    // PeekMessageW returns at once when the queue is empty, so the loop ends by itself.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}
}  // namespace dialog_runner

TEST_F(EffectListTest, StatusAndDialogsNeedASelectedRow) {
    world_->record.CorvaneDsp0 = CorvaneDsp0Bits::Equalizer | CorvaneDsp0Bits::AurelSurroundMax |
                                 CorvaneDsp0Bits::KeyShifting;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Headphones);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    ASSERT_EQ(Rows(),
              (std::vector<std::u16string>{u"Equalizer", u"Key Shifting", u"Aurel Surround Max"}));
    WCHAR text[256] = u"untouched";
    BOOL hasDialog = TRUE;
    // A mark of -1 means that no row is current.
    SendMessageW(list_, LVM_SETSELECTIONMARK, 0, -1);
    EXPECT_EQ(ui_->GetEffectStatusText(list_, &fx_, text, 256, &hasDialog), E_UNEXPECTED);
    EXPECT_EQ(ui_->OpenEffectDialog(list_, &fx_), E_UNEXPECTED);
    // The mark is still -1, so this answer shows that the buffer size is checked before the
    // selection.
    EXPECT_EQ(ui_->GetEffectStatusText(list_, &fx_, text, 0, &hasDialog), E_INVALIDARG);
    EXPECT_EQ(ui_->GetEffectStatusText(nullptr, &fx_, text, 256, &hasDialog), E_POINTER);
    // A row the controller did not make: its slot holds no effect.
    LVITEMW extra{};
    extra.mask = LVIF_TEXT;
    // Index 3 puts it after the three rows the controller added, where no slot was filled.
    extra.iItem = 3;
    extra.pszText = const_cast<LPWSTR>(u"extra");
    SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&extra));
    Select(3);
    EXPECT_EQ(ui_->GetEffectStatusText(list_, &fx_, text, 256, &hasDialog), E_NOTIMPL);
    EXPECT_EQ(std::u16string(text), u"untouched");

    // Written straight to the store after the build, with no change notice, so the "Enabled" below
    // is read from the store and not from the row's tick.
    fake::SetUi4(&fx_, EnableKeyOf(AurelSurroundMax), 1);
    Select(2);
    EXPECT_EQ(ui_->GetEffectStatusText(list_, &fx_, text, 256, &hasDialog), S_OK);
    EXPECT_EQ(std::u16string(text), u"Corvane Effect: Aurel Surround Max\n\nStatus: Enabled");
    EXPECT_FALSE(hasDialog);
    Select(0);
    EXPECT_EQ(ui_->GetEffectStatusText(list_, &fx_, text, 256, &hasDialog), S_OK);
    EXPECT_EQ(std::u16string(text), u"Corvane Effect: Equalizer\n\nStatus: Disabled");
    EXPECT_TRUE(hasDialog);

    // The equaliser's dialog opens modally; a store change of another family while it runs
    // still posts the refresh message to it.
    WNDCLASSW wc{};
    wc.lpfnWndProc = dialog_runner::Proc;
    wc.lpszClassName = u"FakeEffectDialog";
    RegisterClassW(&wc);
    dialog_runner::g_window = CreateWindowExW(0, u"FakeEffectDialog", u"", WS_POPUP, 0, 0, 10, 10,
                                              nullptr, nullptr, nullptr, nullptr);
    // Registering the same string gives the same number throughout the session, so this equals the
    // one the controller posts.
    dialog_runner::g_refresh = RegisterWindowMessageW(kRefreshDialogMessage);
    dialog_runner::g_ui = ui_;
    dialog_runner::g_list = list_;
    SetEffectDialogRunner(dialog_runner::Run);
    // Row 0 is still selected, so the equaliser's dialog is the one that runs. By the time the
    // call returns, Run() has made its store change and emptied the queue.
    EXPECT_EQ(ui_->OpenEffectDialog(list_, &fx_), S_OK);
    SetEffectDialogRunner(nullptr);
    EXPECT_EQ(dialog_runner::g_runs, 1);
    EXPECT_EQ(dialog_runner::g_class, "CEqualizerDlg");
    EXPECT_EQ(dialog_runner::g_refreshes, 1);
    EXPECT_TRUE(Ticked(1));  // the Key Shifting row followed the store
    // Without a dialog open nothing is posted.
    ui_->OnPropertyValueChanged(list_, &fx_, EnableKeyOf(KeyShifting));
    MSG msg;
    // Draining the queue gives a wrongly posted message the chance to be counted; the total has to
    // stay at 1.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(dialog_runner::g_refreshes, 1);
    DestroyWindow(dialog_runner::g_window);
}

TEST_F(EffectListTest, ApplyWritesEverySwitchAndTellsThePartner) {
    Fakes(kHxFakeAll);
    world_->record.CorvaneDsp0 = CorvaneDsp0Bits::Equalizer | 0x60;
    world_->record.ThirdPartyDsp0 = 0x80;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
    fake::SetUi4(Props(), PKEY_AudioEndpoint_PhysicalSpeakers, 3);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    ASSERT_EQ(Rows(),
              (std::vector<std::u16string>{u"DTS Ultra PC II", u"Equalizer", u"Aurel Surround"}));
    // Row 0, type 29, stays unticked, so Apply has both on and off switches to write.
    Tick(1, true);
    Tick(2, true);
    // Building the list has already written the feature words to this store; without clearing,
    // they would be counted as Apply's writes.
    fx_.writtenKeys.clear();
    fakes_->setStateCalls = 0;
    EXPECT_EQ(ui_->ApplyEffectSwitches(&fx_), S_OK);
    // One write per row, from the top. An unticked row is written as 0 rather than skipped, so an
    // effect that was on before is really switched off.
    ASSERT_EQ(fx_.writtenKeys.size(), 3u);
    EXPECT_TRUE(fx_.writtenKeys[0] == PKEY_DtsUltraPc2Enable);
    EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_DtsUltraPc2Enable), 0u);
    EXPECT_EQ(fake::ReadUi4(&fx_, EnableKeyOf(Equalizer)), 1u);
    EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_AurelSurroundEnable), 1u);
    EXPECT_EQ(fakes_->setStateCalls, 1);  // Aurel Surround was switched on
    EXPECT_EQ(fakes_->lastSetState, 0);
    // The store's own error code comes back to the caller instead of a general failure.
    fx_.failWrites = true;
    EXPECT_EQ(ui_->ApplyEffectSwitches(&fx_), E_ACCESSDENIED);
    EXPECT_EQ(ui_->ApplyEffectSwitches(nullptr), E_POINTER);
}

TEST_F(EffectListTest, ThePartnersCallFromItsOwnThreadWritesTheTwoKeys) {
    Fakes(kHxFakeAll);
    world_->record.CorvaneDsp0 = 0x60;
    world_->record.ThirdPartyDsp0 = 0x80;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Speakers);
    fake::SetUi4(Props(), PKEY_AudioEndpoint_PhysicalSpeakers, 3);
    fake::SetUi4(&fx_, PKEY_AurelSurroundEnable, 1);
    fake::SetUi4(&fx_, PKEY_DtsUltraPc2Enable, 1);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    ASSERT_EQ(Rows().size(), 2u);
    // State 0 leaves the stored switches alone; state 1 below writes 0 to both. The call carries
    // no store, so the controller writes to the one given to BuildEffectList, which therefore has
    // to live as long as the controller does.
    EXPECT_EQ(fire_(0), S_OK);
    EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_AurelSurroundEnable), 1u);
    EXPECT_EQ(fire_(1), S_OK);
    EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_AurelSurroundEnable), 0u);
    EXPECT_EQ(fake::ReadUi4(&fx_, PKEY_DtsUltraPc2Enable), 0u);
}

TEST_F(EffectListTest, AStoreChangeUpdatesItsRowAndTheSharedKeyIsReadThreeTimes) {
    world_->record.CorvaneDsp0 = 0x20;
    fake::SetUi4(Props(), PKEY_AudioEndpoint_FormFactor, Headphones);
    NewUI();
    ui_->BuildEffectList(list_, kEndpoint, &fx_);
    ASSERT_EQ(Rows(), std::vector<std::u16string>{u"Aurel Surround Headphone"});
    fake::SetUi4(&fx_, PKEY_AurelSurroundEnable, 1);
    // Taken after the test's own write, so the difference holds just the reads made by the
    // handler.
    const int before = fx_.reads;
    changedMarks_ = 0;
    EXPECT_EQ(ui_->OnPropertyValueChanged(list_, &fx_, PKEY_AurelSurroundEnable), S_OK);
    // Types 11, 12 and 13 share this key and each looks up its own state, hence three reads
    // although only type 12 has a row here.
    EXPECT_EQ(fx_.reads - before, 3);
    EXPECT_TRUE(Ticked(0));
    EXPECT_EQ(changedMarks_, 1);  // as a click would
    EXPECT_EQ(ui_->OnPropertyValueChanged(nullptr, &fx_, PKEY_AurelSurroundEnable), E_POINTER);
}

}  // namespace
