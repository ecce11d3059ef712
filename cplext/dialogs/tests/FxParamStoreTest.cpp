// The DTS parameter store: the key table's kinds, defaults and ranges through the getters and
// setters, the instance-addressed access, the variant holder, the parameter block with its mode
// presets, and the lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "cplext/dialogs/tests/DialogFixture.h"

namespace {

using dialog_fixture::CRecordingStore;

// Row p's key at one instance. The property id is the instance plus 2, as the raw store calls
// below show: id 2 is instance 0, the current settings, and id 9 is instance 7.
PROPERTYKEY Key(DtsParam p, ULONG instance = 0) {
    return DtsInstanceKey(DtsInfo(p).key, instance);
}

// The variant type a setter must leave in the store for a row of this kind. A switch is stored as
// VT_BOOL although its accessors take a ULONG, and the default branch serves the GUID texts.
VARTYPE StoredType(DtsKind kind) {
    switch (kind) {
        case DtsKind::Switch:
            return VT_BOOL;
        case DtsKind::Unsigned:
            return VT_UI4;
        case DtsKind::Signed:
            return VT_I4;
        case DtsKind::Real:
            return VT_R4;
        default:
            return VT_LPWSTR;
    }
}

// A parameter's value as the test sees it, by kind.
double Number(const PROPVARIANT& v) {
    // Anything unexpected maps to a number the tests never expect from a good value: -100 for a
    // VT_BOOL that is neither VARIANT_TRUE nor 0, and -1000 for an empty or other type, which is
    // how Instance() marks a position that was not written.
    switch (v.vt) {
        case VT_BOOL:
            return v.boolVal == VARIANT_TRUE ? 1 : v.boolVal == 0 ? 0 : -100;
        case VT_UI4:
            return v.ulVal;
        case VT_I4:
            return v.lVal;
        case VT_R4:
            return v.fltVal;
        default:
            return -1000;
    }
}

// Get and Set by table row, through the value type of the row's kind.
HRESULT Get(CFxParamStore& s, DtsParam p, double* value) {
    // Each branch seeds its local with 12345, so a getter that returns without writing its out
    // parameter shows up as 12345 instead of passing for a default.
    HRESULT hr;
    switch (DtsInfo(p).kind) {
        case DtsKind::Signed: {
            LONG v = 12345;
            hr = s.GetParam(p, &v);
            *value = v;
            break;
        }
        case DtsKind::Real: {
            float v = 12345;
            hr = s.GetParam(p, &v);
            *value = v;
            break;
        }
        // Switches share this branch with the unsigned rows, since both go through the ULONG
        // overload.
        default: {
            ULONG v = 12345;
            hr = s.GetParam(p, &v);
            *value = v;
            break;
        }
    }
    return hr;
}
// Tries the nearest value outside the range, under the minimum if below is set and over the
// maximum otherwise. The setter has to refuse it in both cases.
HRESULT SetBelow(CFxParamStore& s, DtsParam p, bool below) {
    const DtsParamInfo& info = DtsInfo(p);
    switch (info.kind) {
        case DtsKind::Signed:
            return s.SetParam(p, LONG(below ? info.minimum - 1 : info.maximum + 1));
        case DtsKind::Real: {
            const float edge = below ? float(info.minimum) : float(info.maximum);
            // For a float the nearest outside value is the next representable one, so even a range
            // test that is off by a single rounding step is caught.
            return s.SetParam(p, std::nextafter(edge, below ? -1e9f : 1e9f));
        }
        default:  // one below 0 wraps to the largest number
            return s.SetParam(p, ULONG(below ? ULONG(info.minimum) - 1 : ULONG(info.maximum) + 1));
    }
}
// Stores a value given as a double, narrowed to the kind's own type so that the matching SetParam
// overload is chosen.
HRESULT SetAt(CFxParamStore& s, DtsParam p, double value) {
    switch (DtsInfo(p).kind) {
        case DtsKind::Signed:
            return s.SetParam(p, LONG(value));
        case DtsKind::Real:
            return s.SetParam(p, float(value));
        default:
            return s.SetParam(p, ULONG(value));
    }
}

class FxParamStoreTest : public Win32Test {
protected:
    // Declared before params_, which holds its address without a reference count, so the store is
    // built first and destroyed last. The null second argument means these tests run without a
    // lock.
    CRecordingStore store_;
    CFxParamStore params_{&store_, nullptr};
};

// --- Per parameter -----------------------------------------------------------------------------
TEST_F(FxParamStoreTest, EveryKeyHasItsKindDefaultAndRange) {
    int numbers = 0;
    for (int i = 0; i < int(DtsParam::Count); ++i) {
        const DtsParam p = DtsParam(i);
        const DtsParamInfo& info = DtsInfo(p);
        if (info.kind == DtsKind::GuidText)
            continue;
        ++numbers;
        SCOPED_TRACE(info.name);
        // A fresh store for each row, so the first read really finds nothing and no earlier row's
        // writes are counted.
        CRecordingStore store;
        CFxParamStore s(&store, nullptr);
        double v = 0;
        // A missing value is reported as E_FAIL, yet the out parameter still receives the default.
        // Callers may use the number without looking at the result.
        EXPECT_EQ(Get(s, p, &v), E_FAIL);  // an empty store
        EXPECT_EQ(v, info.defaultValue);
        // Both ends of the range are inclusive. The maximum comes last, and the check after the
        // refused writes relies on it still being stored.
        for (const double edge : {info.minimum, info.maximum}) {
            store.writes.clear();
            ASSERT_EQ(SetAt(s, p, edge), S_OK);
            ASSERT_EQ(store.writes.size(), 1u);
            EXPECT_EQ(store.writes[0].key, Key(p));
            EXPECT_EQ(store.writes[0].vt, StoredType(info.kind));
            EXPECT_EQ(Number(store.Stored(Key(p)).Value()), edge);
            EXPECT_EQ(Get(s, p, &v), S_OK);
            EXPECT_EQ(v, edge);
        }
        store.writes.clear();
        EXPECT_EQ(SetBelow(s, p, true), E_INVALIDARG);
        EXPECT_EQ(SetBelow(s, p, false), E_INVALIDARG);
        EXPECT_TRUE(store.writes.empty());
        EXPECT_EQ(Number(store.Stored(Key(p)).Value()), info.maximum);  // unchanged
        // Another variant type reads 0, which is the default's to replace where 0 is outside.
        PROPVARIANT other;
        PropVariantInit(&other);
        // Picks a type that differs from the row's own: VT_I4 for unsigned rows and VT_UI4 for
        // switches, signed and real ones. The payload is 1, so a getter that converted it would
        // return 1 rather than 0.
        other.vt = info.kind == DtsKind::Unsigned ? VT_I4 : VT_UI4;
        other.ulVal = 1;
        store.Put(Key(p), other);
        EXPECT_EQ(Get(s, p, &v), S_OK);
        // Feature2Amount has the range 0 to 10 and the default 4, so a foreign type reads 0 there,
        // not 4. Tuning5 does not admit 0, so it reads its default.
        EXPECT_EQ(v, info.minimum > 0 || info.maximum < 0 ? info.defaultValue : 0.0);
    }
    // Pins the number of numeric rows, so adding or dropping a row, or turning one into a GUID
    // text, has to be done here as well.
    EXPECT_EQ(numbers, 36);
    // The parameters whose range excludes 0, as the table has them.
    for (DtsParam p : {DtsParam::Tuning1, DtsParam::Tuning2, DtsParam::Tuning3, DtsParam::Tuning4,
                       DtsParam::Tuning5, DtsParam::Tuning6, DtsParam::Extra4, DtsParam::Option6})
        EXPECT_TRUE(DtsInfo(p).minimum > 0 || DtsInfo(p).maximum < 0) << DtsInfo(p).name;
}

TEST_F(FxParamStoreTest, NamedAccessorsRefuseWhatLiesOutsideTheRange) {
    // One step past the end in each case: 11 over a maximum of 10, and -28 and -10 on either side
    // of Tuning5's negative range.
    EXPECT_EQ(params_.SetFeature2Amount(11), E_INVALIDARG);
    EXPECT_EQ(params_.SetTuning5(-28), E_INVALIDARG);
    EXPECT_EQ(params_.SetTuning5(-10), E_INVALIDARG);
    EXPECT_EQ(params_.SetMainLevel(1.01f), E_INVALIDARG);
    // NaN compares false with everything, so a test of the form "below minimum or above maximum"
    // would let it through. The setter must refuse it explicitly or test for being inside.
    EXPECT_EQ(params_.SetMainLevel(std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
    EXPECT_EQ(params_.SetMainSwitch(2), E_INVALIDARG);
    EXPECT_TRUE(store_.writes.empty());
    EXPECT_EQ(params_.SetTuning5(-27), S_OK);
    EXPECT_EQ(params_.SetMainLevel(1.0f), S_OK);
    EXPECT_EQ(params_.SetMainSwitch(1), S_OK);
    // Exactly the three accepted calls reached the store; a refused value is never written.
    ASSERT_EQ(store_.writes.size(), 3u);
    const CFxVariant tuning5 = store_.Stored(Key(DtsParam::Tuning5));
    EXPECT_EQ(tuning5.Value().vt, VT_I4);
    EXPECT_EQ(tuning5.Value().lVal, -27);
    const CFxVariant level = store_.Stored(Key(DtsParam::MainLevel));
    EXPECT_EQ(level.Value().vt, VT_R4);
    EXPECT_EQ(level.Value().fltVal, 1.0f);
    const CFxVariant on = store_.Stored(Key(DtsParam::MainSwitch));
    EXPECT_EQ(on.Value().vt, VT_BOOL);
    EXPECT_EQ(on.Value().boolVal, VARIANT_TRUE);

    // Mode: 6 from nothing and from 12; a switch stored as VT_UI4 1 is no switch.
    ULONG mode = 0;
    EXPECT_EQ(params_.GetMode(&mode), E_FAIL);
    EXPECT_EQ(mode, 6u);
    // An out-of-range stored mode is replaced on reading and reported as S_OK, because a value was
    // found. E_FAIL is kept for the missing one.
    store_.SetUi4(DtsInfo(DtsParam::Mode).key, 2, 12);
    EXPECT_EQ(params_.GetMode(&mode), S_OK);
    EXPECT_EQ(mode, 6u);
    store_.SetUi4(DtsInfo(DtsParam::MainSwitch).key, 2, 1);
    ULONG sw = 7;
    EXPECT_EQ(params_.GetMainSwitch(&sw), S_OK);
    EXPECT_EQ(sw, 0u);

    // Range functions skip null outs.
    ULONG d = 99, lo = 99, hi = 99;
    params_.GetFeature2AmountRange(nullptr, &lo, nullptr);
    EXPECT_EQ(lo, 0u);
    params_.GetFeature2AmountRange(&d, nullptr, &hi);
    EXPECT_EQ(d, 4u);
    EXPECT_EQ(hi, 10u);
    float fd = 9, flo = 9, fhi = 9;
    params_.GetFeature3LevelBRange(&fd, &flo, &fhi);
    EXPECT_EQ(fd, 0.5f);
    EXPECT_EQ(flo, 0.0f);
    EXPECT_EQ(fhi, 1.0f);
}

// MainLevel defaults to 0 and Feature3LevelA to 0.5. The second is what tells a fallback to the
// default from one to plain zero.
TEST_F(FxParamStoreTest, ANonFiniteRealReadsAsItsDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    for (const float bad : {nan, inf, -inf}) {
        store_.PutR4(Key(DtsParam::MainLevel), bad);
        store_.PutR4(Key(DtsParam::Feature3LevelA), bad);
        float v = 3;
        EXPECT_EQ(params_.GetMainLevel(&v), S_OK);
        EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(params_.GetFeature3LevelA(&v), S_OK);
        EXPECT_EQ(v, 0.5f);
    }
}

TEST_F(FxParamStoreTest, GuidTextsParseOrFallBackToTheZeroGuid) {
    // Starts from a non-zero GUID, so the comparison with GUID{} proves that the getter wrote the
    // result. Unlike the numeric getters, this one returns S_OK when nothing is stored.
    GUID g = HX_GUID("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(params_.GetGuidSetting1(&g), S_OK);  // nothing stored
    EXPECT_EQ(g, GUID{});
    store_.PutText(Key(DtsParam::GuidSetting2), u"{A08F252F-882B-47E4-B746-0A69D2CF9770}");
    EXPECT_EQ(params_.GetGuidSetting2(&g), S_OK);
    EXPECT_EQ(g, HX_GUID("A08F252F-882B-47E4-B746-0A69D2CF9770"));
    store_.PutText(Key(DtsParam::GuidSetting3),
                   u"A08F252F-882B-47E4-B746-0A69D2CF9770");  // no braces
    // Text that does not parse passes on the parser's error, but the out parameter is still set to
    // the zero GUID rather than left as it was.
    EXPECT_EQ(params_.GetGuidSetting3(&g), CO_E_CLASSSTRING);
    EXPECT_EQ(g, GUID{});
    store_.SetUi4(DtsInfo(DtsParam::GuidSetting1).key, 2, 5);  // another type: S_OK, zero
    g = HX_GUID("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(params_.GetGuidSetting1(&g), S_OK);
    EXPECT_EQ(g, GUID{});
}

TEST_F(FxParamStoreTest, SystemEffectsSwitchIsAnUnsignedOfTheEndpointKey) {
    ULONG v = 5;
    // This setting has a property key of its own instead of a table row, but follows the same
    // pattern: E_FAIL with the default 0 when missing, and E_INVALIDARG for anything above 1.
    EXPECT_EQ(params_.GetSystemEffectsDisabled(&v), E_FAIL);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(params_.SetSystemEffectsDisabled(2), E_INVALIDARG);
    EXPECT_EQ(params_.SetSystemEffectsDisabled(1), S_OK);
    ASSERT_EQ(store_.writes.size(), 1u);
    EXPECT_EQ(store_.writes[0].key, PKEY_AudioEndpoint_Disable_SysFx);
    // Stored as VT_UI4, not as the VT_BOOL used by the table's switches.
    EXPECT_EQ(store_.writes[0].vt, VT_UI4);
    EXPECT_EQ(params_.GetSystemEffectsDisabled(&v), S_OK);
    EXPECT_EQ(v, 1u);
    IPropertyStore* got = nullptr;
    EXPECT_EQ(params_.GetStore(&got), S_OK);
    EXPECT_EQ(got, &store_);
    // GetStore adds no reference to the pointer it hands out, so the caller must not release it
    // and may not keep it longer than the store lives.
    EXPECT_EQ(store_.refs, 0);  // borrowed
    CFxParamStore none(nullptr, nullptr);
    EXPECT_EQ(none.GetStore(&got), S_FALSE);
}

// --- By instance -------------------------------------------------------------------------------
TEST_F(FxParamStoreTest, InstancesAddressTheirPropertyIds) {
    const GUID& key = DtsInfo(DtsParam::Tuning2).key;
    // Ids 2 and 7 are instances 0 and 5, which the two reads below ask for.
    store_.SetUi4(key, 2, 200);
    store_.SetUi4(key, 7, 300);
    ULONG v = 1;
    EXPECT_EQ(params_.ReadUInt(key, &v, 0), S_OK);
    EXPECT_EQ(v, 200u);
    EXPECT_EQ(params_.ReadUInt(key, &v, 5), S_OK);
    EXPECT_EQ(v, 300u);
    v = 1;
    // The instance-addressed reads know no defaults. The caller's variable keeps its value when
    // nothing is stored, so it has to be initialised first, whereas GetParam would fill in the
    // default.
    EXPECT_EQ(params_.ReadUInt(key, &v, 4), E_FAIL);  // nothing there: untouched
    EXPECT_EQ(v, 1u);
    LONG i = 1;
    EXPECT_EQ(params_.ReadInt(key, &i, 0), S_OK);  // another type reads 0
    EXPECT_EQ(i, 0);
    EXPECT_EQ(params_.WriteInt(key, -5, 12), S_OK);
    EXPECT_EQ(store_.writes.back().key, (PROPERTYKEY{key, 14}));
    EXPECT_EQ(store_.writes.back().vt, VT_I4);
    // The value comes before the instance: this writes 5 to instance 1, id 3. Any non-zero value
    // is normalised to VARIANT_TRUE, here from 5.
    EXPECT_EQ(params_.WriteBool(key, 5, 1), S_OK);
    EXPECT_EQ(store_.Stored(PROPERTYKEY{key, 3}).Value().boolVal, VARIANT_TRUE);
}

TEST_F(FxParamStoreTest, StringsAreLentToWritesAndCopiedWithinTheCapacity) {
    const GUID& key = DtsInfo(DtsParam::GuidSetting1).key;
    WCHAR text[] = u"abcdef";
    EXPECT_EQ(params_.WriteString(key, text, 0), S_OK);
    ASSERT_EQ(store_.writes.size(), 1u);
    EXPECT_EQ(store_.writes[0].text, text);      // the caller's own text, not a copy
    EXPECT_EQ(std::u16string(text), u"abcdef");  // and not freed (the sanitizer would say so)
    WCHAR out[8] = u"xxxxxxx";
    // The capacity counts the terminator: with 4, three characters of "abcdef" and the closing
    // zero fit, and the cut is still reported as S_OK.
    EXPECT_EQ(params_.ReadString(key, out, 4, 0), S_OK);
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(params_.ReadString(key, out, 8, 3), E_FAIL);  // no preset: untouched
    EXPECT_EQ(std::u16string(out), u"abc");
    store_.SetUi4(key, 2, 1);
    // A foreign type yields an empty string and S_OK, which overwrites the "abc" left from before.
    EXPECT_EQ(params_.ReadString(key, out, 8, 0), S_OK);
    EXPECT_EQ(std::u16string(out), u"");
}

TEST(FxVariantTest, ClearCopyAndHandOverFollowTheirTypes) {
    CFxVariant v(ULONG(5));
    v.Set(7.5f);  // another type: cleared first
    EXPECT_EQ(v.Value().vt, VT_R4);
    EXPECT_EQ(v.Value().fltVal, 7.5f);
    // A task-memory string from a store is released on clear (the leak checker watches).
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    // Eight bytes hold three UTF-16 units and the terminator. The memory must come from
    // CoTaskMemAlloc, since clearing a VT_LPWSTR frees it with the matching call.
    text.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(8));
    std::memcpy(text.pwszVal, u"abc", 8);
    // Attach takes the string over and leaves the source VT_EMPTY, so just one of the two ever
    // frees it.
    EXPECT_EQ(v.Attach(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    // VariantCopy takes no property-only type: the copy is VT_ERROR with its code.
    CFxVariant copy(v);
    EXPECT_EQ(copy.Value().vt, VT_ERROR);
    EXPECT_EQ(copy.Value().scode, DISP_E_BADVARTYPE);
    EXPECT_EQ(v.Clear(), S_OK);
    EXPECT_EQ(v.Value().vt, VT_EMPTY);
    // An automation string is copied deeply; a plain value bitwise; hand-over empties the giver.
    PROPVARIANT bstr;
    PropVariantInit(&bstr);
    bstr.vt = VT_BSTR;
    bstr.bstrVal = SysAllocString(u"deep");
    CFxVariant a;
    a.Attach(&bstr);
    CFxVariant b(a);
    ASSERT_EQ(b.Value().vt, VT_BSTR);
    // Two pointers for one text: a and b each free their own BSTR when destroyed, and a shared one
    // would be freed twice.
    EXPECT_NE(b.Value().bstrVal, a.Value().bstrVal);
    EXPECT_EQ(std::u16string(b.Value().bstrVal), u"deep");
    PROPVARIANT out;
    PropVariantInit(&out);
    // The giver is a temporary that dies at the end of this statement; out now owns the value.
    EXPECT_EQ(CFxVariant::Switch(true).Detach(&out), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);
}

// --- The block and the presets ---------------------------------------------------------------
// What a block write put into `instance`, position by position (-1000: nothing).
std::vector<double> Instance(CRecordingStore& s, ULONG instance) {
    std::vector<double> out;
    for (DtsParam p : kDtsBlockOrder)
        out.push_back(Number(s.Stored(Key(p, instance)).Value()));
    return out;
}
// Reals come back as floats widened to double, and double(float(0.3)) is not 0.3. Sending the
// expected values through float as well makes exact comparison possible; small whole numbers are
// unaffected.
std::vector<double> Expect(std::initializer_list<double> values) {
    std::vector<double> out;
    for (double v : values)
        out.push_back(double(float(v)));
    return out;
}

TEST_F(FxParamStoreTest, LoadingAMissingPresetWritesTheModeDefaults) {
    EXPECT_EQ(params_.LoadPreset(3), 1);
    // The whole block is 27 values. Mode is not one of them, which is why SetMode below makes 28
    // writes.
    ASSERT_EQ(store_.writes.size(), 27u);
    for (size_t i = 0; i < 27; ++i) {
        EXPECT_EQ(store_.writes[i].key, Key(kDtsBlockOrder[i])) << i;  // ascending positions
        EXPECT_EQ(store_.writes[i].vt, StoredType(DtsInfo(kDtsBlockOrder[i]).kind)) << i;
    }
    // MainSwitch, HeadphoneOutput, MainLevel, Tuning1, Extra1, SecondLevel, Feature1Switch,
    // Feature1Amount, Tuning2, Extra2, Feature2SpeakerSwitch, Feature2Amount, Tuning3, Tuning4,
    // Feature2HeadphoneSwitch, Tuning5, HeadphoneOnlySwitch, Extra3, Feature3Switch, Tuning6,
    // Extra4, Feature3LevelB, Feature3LevelA, Extra5, Tuning7, Tuning8, DialogOpened.
    EXPECT_EQ(Instance(store_, 0), Expect({1, 1,   0.3, 10,  1, 1.0, 1,  1.0, 50,  0, 0, 4, 1.0, 10,
                                           0, -11, 1,   0.5, 1, 70,  85, 0.4, 0.4, 1, 0, 0, 0}));
    // A stored preset of the wrong parity does not move HeadphoneOutput; its other values load.
    store_.SetUi4(DtsInfo(DtsParam::HeadphoneOutput).key, 6, 0);
    store_.PutR4(Key(DtsParam::MainLevel, 4), 0.9f);
    params_.LoadPreset(3);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::HeadphoneOutput)).Value()), 1);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::MainLevel)).Value()), double(0.9f));
}

TEST_F(FxParamStoreTest, SetModeLoadsItsPresetAndWritesTheMode) {
    store_.PutR4(Key(DtsParam::MainLevel, 7), 0.8f);  // mode 6's preset, slot 7
    // Mode 15 does not exist and is treated as mode 6: its preset is read from slot 7 and 6 is
    // what gets stored.
    EXPECT_EQ(params_.SetMode(15), S_OK);
    ASSERT_EQ(store_.writes.size(), 28u);
    // The mode is written last, after the 27 block values.
    EXPECT_EQ(store_.writes.back().key, Key(DtsParam::Mode));
    EXPECT_EQ(store_.Stored(Key(DtsParam::Mode)).Value().ulVal, 6u);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::MainLevel)).Value()), double(0.8f));
    // Slot 7 holds only MainLevel, so this comes from the defaults; a partly filled preset is
    // completed value by value.
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::Tuning7)).Value()), 1);  // mode 6's default
    store_.failSets = true;
    EXPECT_EQ(params_.SetMode(1), E_FAIL);  // the mode write's result
}

TEST_F(FxParamStoreTest, SavingTheVisibleGroupOfAnUnknownModeUsesSlotSevenAndTheOtherColumn) {
    store_.PutR4(Key(DtsParam::MainLevel), 0.2f);
    store_.SetUi4(DtsInfo(DtsParam::HeadphoneOutput).key, 2, 1);  // never read
    EXPECT_EQ(params_.SaveVisibleGroupToPreset(20), 1);
    // The visible group is 13 of the 27 values, all written to id 9, which is instance 7.
    ASSERT_EQ(store_.writes.size(), 13u);
    for (const auto& w : store_.writes)
        EXPECT_EQ(w.key.pid, 9u);
    std::vector<double> preset = Instance(store_, 7);
    // Only the 0.2 comes from the current settings. The current HeadphoneOutput of 1 is saved as
    // 0, and the rest are the defaults for an unknown mode. Each -1000 is a position outside the
    // group that stays unwritten.
    const std::vector<double> expected = Expect(
        {1, 0,     0.2, -1000, -1000, 0,     1,     0,   -1000, -1000, 0,     4,     -1000, -1000,
         0, -1000, 0,   -1000, 0,     -1000, -1000, 0.5, 0.5,   -1000, -1000, -1000, -1000});
    EXPECT_EQ(preset, expected);
    // The tuning group goes the same way; and back to the current instance by mode.
    store_.writes.clear();
    EXPECT_EQ(params_.SaveTuningGroupToPreset(6), 1);
    ASSERT_EQ(store_.writes.size(), 9u);
    // No current Tuning2 is stored, so the 300 saved here is mode 6's default.
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::Tuning2, 7)).Value()), 300);
    store_.SetUi4(DtsInfo(DtsParam::Tuning2).key, 9, 77);
    EXPECT_EQ(params_.LoadPresetTuningGroup(6), 0);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::Tuning2)).Value()), 77);
}

TEST_F(FxParamStoreTest, DefaultsCopiesAndResetsOfThePresets) {
    DtsParamBlock other{}, one{}, seven{};
    EXPECT_EQ(CFxParamStore::FillModeDefaults(12, &other), 1);
    EXPECT_EQ(other.MainSwitch, 1u);
    EXPECT_EQ(other.Feature1Switch, 1u);
    EXPECT_EQ(other.Tuning1, 15u);
    EXPECT_EQ(CFxParamStore::FillModeDefaults(1, &one), 0);
    EXPECT_EQ(CFxParamStore::FillModeDefaults(7, &seven), 0);
    // Comparing raw bytes works because both blocks were zero-initialised before being filled.
    EXPECT_EQ(std::memcmp(&one, &seven, sizeof(one)), 0);
    EXPECT_EQ(one.HeadphoneOutput, 1u);
    EXPECT_EQ(one.Tuning5, -11);
    // A known mode, 0 to 11, has slot mode + 1, as instance 0 holds the current settings. Anything
    // above falls to slot 7, which it shares with mode 6.
    EXPECT_EQ(CFxParamStore::PresetSlotOf(0), 1u);
    EXPECT_EQ(CFxParamStore::PresetSlotOf(11), 12u);
    EXPECT_EQ(CFxParamStore::PresetSlotOf(12), 7u);

    // Copying does not fall back to slot 7: an unknown mode as source or target returns 1 and
    // nothing is written.
    EXPECT_EQ(params_.CopyPresetVisibleGroup(0, 12), 1);
    EXPECT_EQ(params_.CopyPresetVisibleGroup(12, 0), 1);
    EXPECT_TRUE(store_.writes.empty());
    store_.PutR4(Key(DtsParam::Feature1Amount, 1), 7.0f);
    EXPECT_EQ(params_.CopyPresetVisibleGroup(0, 5), 0);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::Feature1Amount, 6)).Value()), 7);
    // Values missing in the source slot are filled from the source mode's defaults, so mode 5's
    // slot now holds 0 although its own default is 1.
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::HeadphoneOutput, 6)).Value()), 0);  // mode 0's

    store_.writes.clear();
    EXPECT_EQ(params_.ResetPresetsVisibleGroup(), 0);
    // Twelve modes times 13 values, slot after slot: writes 0 to 12 go to id 3, 13 to 25 to id 4,
    // and the last, 155, to 155 / 13 + 3 = 14.
    ASSERT_EQ(store_.writes.size(), 12u * 13u);
    for (size_t i = 0; i < store_.writes.size(); ++i)
        EXPECT_EQ(store_.writes[i].key.pid, 3 + i / 13) << i;
    // The 7 copied into this slot above is replaced by mode 5's default, so a reset overwrites
    // stored values as well as filling gaps.
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::Feature1Amount, 6)).Value()), 3);
    EXPECT_EQ(Number(store_.Stored(Key(DtsParam::HeadphoneOutput, 12)).Value()), 1);

    DtsParamBlock got{};
    EXPECT_EQ(params_.GetPresetBlock(4, &got), 0);
    EXPECT_EQ(got.MainLevel, 1.0f);
    store_.writes.clear();
    EXPECT_EQ(params_.StorePresetExtraGroup(4, got), 0);
    // Only the extra group's five values are written, into mode 4's slot 5, though a whole block
    // was passed.
    ASSERT_EQ(store_.writes.size(), 5u);
    EXPECT_EQ(store_.writes[0].key, Key(DtsParam::Extra1, 5));
}

// ReadBlock is a raw read over what the caller put in the block, so fill it with defaults first. A
// missing value keeps the caller's, a foreign type gives 0, and neither the range nor
// HeadphoneOutput is dealt with here.
TEST_F(FxParamStoreTest, ReadingABlockKeepsWhatIsMissingAndZeroesForeignTypes) {
    DtsParamBlock block{};
    CFxParamStore::FillModeDefaults(0, &block);
    block.HeadphoneOutput = 7;  // the caller's, whatever the store holds
    store_.SetUi4(DtsInfo(DtsParam::HeadphoneOutput).key, 2, 1);
    PROPVARIANT i4;
    PropVariantInit(&i4);
    i4.vt = VT_I4;
    i4.lVal = 300;
    store_.Put(Key(DtsParam::Tuning2), i4);
    store_.PutR4(Key(DtsParam::Tuning3), 99.0f);  // no range test
    EXPECT_EQ(params_.ReadBlock(&block, 0), 0);
    EXPECT_EQ(block.Tuning2, 0u);
    EXPECT_EQ(block.Tuning3, 99.0f);
    EXPECT_EQ(block.HeadphoneOutput, 7u);
    EXPECT_EQ(block.Tuning1, 10u);  // missing: kept
}

// --- The lock ----------------------------------------------------------------------------------
TEST_F(FxParamStoreTest, TheLockIsHeldReEntrantlyAndKeepsBlocksWhole) {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    CFxParamStore locked(&store_, &lock);
    LONG deepest = 0;
    bool unlocked = false;
    // Runs on store accesses and looks at the critical section's own count: 0 means that the store
    // was touched without the lock, and each nested entry by the owning thread adds 1.
    store_.onAccess = [&] {
        unlocked = unlocked || lock.RecursionCount == 0;
        deepest = std::max(deepest, lock.RecursionCount);
    };
    locked.SetMode(3);  // SetMode, LoadPreset, WriteBlock
    EXPECT_FALSE(unlocked);
    EXPECT_GE(deepest, 3);
    // The callback refers to locals of this test, while store_ belongs to the fixture and outlives
    // them. It is also removed before the second thread starts.
    store_.onAccess = nullptr;

    // One thread switches between modes 0 and 5, whose blocks differ (HeadphoneOutput among
    // others); the other reads whole blocks and values meanwhile.
    DtsParamBlock zero{}, five{};
    CFxParamStore::FillModeDefaults(0, &zero);
    CFxParamStore::FillModeDefaults(5, &five);
    // Puts a complete mode 0 block in place first, so that even a read before the writer's first
    // pass finds one of the two expected blocks.
    locked.LoadPreset(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            locked.LoadPreset(i % 2 ? 5 : 0);
        stop = true;
    });
    int mixed = 0, reads = 0;
    while (!stop) {
        DtsParamBlock now{};
        // The calls inside take the same lock again, which a critical section allows its owner.
        // Without this outer hold the writer could switch modes between the two reads and give a
        // false mix.
        EnterCriticalSection(&lock);  // ReadBlock leaves HeadphoneOutput: read it in the same hold
        locked.ReadBlock(&now, 0);
        locked.ReadUInt(DtsInfo(DtsParam::HeadphoneOutput).key, &now.HeadphoneOutput, 0);
        LeaveCriticalSection(&lock);
        float level = 0;
        locked.GetMainLevel(&level);
        ++reads;
        // A block that matches neither set of defaults byte for byte was read halfway through a
        // switch.
        if (std::memcmp(&now, &zero, sizeof(now)) != 0 &&
            std::memcmp(&now, &five, sizeof(now)) != 0)
            ++mixed;
    }
    // The writer must have finished before the critical section it uses is deleted.
    writer.join();
    EXPECT_EQ(mixed, 0) << reads;
    DeleteCriticalSection(&lock);
}

}  // namespace
