// The control walk over the catalogue's generic headset and over small fixture interfaces:
// the entities and the graph they form, refused descriptors, unsupported subtypes, the end of
// the class-specific part, unlinked wide selectors and the Q1 check.
#include <tuple>

#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/model/UacSelectorUnit.h"
#include "driver/uac/model/UacTerminal.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;

class UacControlWalk : public UacFunctionFixture {};

// The ids a control of the entity list was given, its kind and its sources.
struct SEntityRow {
    ULONG id;
    LONG kind;
    std::vector<ULONG> sources;
};

std::vector<ULONG> SourcesOf(PUACENTITY e) {
    ULONG count = e->GetSourceCount();
    std::vector<ULONG> ids(count);
    if (count != 0)
        e->GetSourceIds(&count, ids.data());
    ids.resize(count);
    return ids;
}

TEST_F(UacControlWalk, TheGenericHeadsetBuildsItsUnitsAndAGraphFromControlToControl) {
    Plug(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    // Units, newest first: ids and kinds of the descriptors.
    std::vector<std::pair<ULONG, LONG>> units;
    for (CUacUnit* u : function->Units)
        units.emplace_back(u->GetId(), u->GetKind());
    EXPECT_EQ(units, (std::vector<std::pair<ULONG, LONG>>{
                         {8, 3}, {7, 4}, {6, 5}, {5, 6}, {4, 2}, {3, 3}, {2, 6}, {1, 2}}));
    // Controls: numbered in build order; each unit's chain runs from its input end (fed by the
    // source unit's output end) to its output end.
    const SEntityRow expected[] = {
        {0, kEntityKindPlain, {}},    // streaming input terminal 1: jack list
        {1, kEntityKindMute, {2}},    // feature unit 2, output end
        {2, kEntityKindVolume, {3}},  //
        {3, kEntityKindBass, {4}},    //
        {4, kEntityKindTreble, {5}},  //
        {5, kEntityKindAutomaticGain, {6}},
        {6, kEntityKindLoudness, {0}},           // input end, fed by terminal 1
        {7, kEntityKindTerminalTypeList, {10}},  // headphones 3: HP, SPK, SPDIF
        {8, kEntityKindTerminalTypeList, {10}},
        {9, kEntityKindTerminalTypeList, {10}},
        {10, kEntityKindTerminalSelector, {1}},  // fed by feature unit 2's mute
        {11, kEntityKindPlain, {}},              // microphone 4
        {12, kEntityKindMute, {13}},             // feature unit 5
        {13, kEntityKindVolume, {11}},
        {14, kEntityKindSelector, {12}},          // selector unit 6
        {15, kEntityKindSum, {14}},               // mixer unit 7
        {16, kEntityKindTerminalTypeList, {15}},  // streaming output terminal 8
    };
    ASSERT_EQ(function->GetTerminalCount(), std::size(expected));
    for (const SEntityRow& row : expected) {
        SCOPED_TRACE(row.id);
        PUACENTITY e = function->Entity(row.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetKind(), row.kind);
        EXPECT_EQ(SourcesOf(e), row.sources);
    }
    // The records the controls asked for: capture "Line" for the streaming input, render HP,
    // SPK, SPDIF, capture "Mic", render "Stream".
    EXPECT_EQ(function->Records, (std::vector<std::pair<ULONG, ULONG>>{
                                     {1, 6}, {0, 2}, {0, 1}, {0, 3}, {1, 7}, {0, 0}}));
}

TEST_F(UacControlWalk, FixtureInterfacesEndAsTheyShould) {
    const std::vector<uint8_t> input = {0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0};
    const std::vector<uint8_t> output = {0x03, 9, 0x01, 0x01, 0, 1, 0};
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> descriptors;
        bool endpointAfter;
        NTSTATUS status;
        size_t units;
    } cases[] = {
        {"header only", {}, false, STATUS_SUCCESS, 0},
        {"a terminal pair", {input, output}, false, STATUS_SUCCESS, 2},
        {"an endpoint after the class-specific part", {input, output}, true, STATUS_SUCCESS, 2},
        {"a processing unit",
         {input, {0x07, 5, 0, 1, 1, 1, 2, 0, 0, 1, 0, 0}},
         false,
         STATUS_UNSUCCESSFUL,
         1},
        {"an extension unit",
         {{0x08, 5, 0, 1, 1, 1, 2, 0, 0, 1, 0, 0}, input},
         false,
         STATUS_UNSUCCESSFUL,
         0},
        {"an output terminal one byte short",
         {input, {0x03, 9, 0x01, 0x01, 0}},
         false,
         STATUS_UNSUCCESSFUL,
         1},
        {"a selector whose pins run past it",
         {input, {0x05, 6, 3, 1, 1}},
         false,
         STATUS_UNSUCCESSFUL,
         1},
        {"a feature unit of control size 0",
         {input, {0x06, 6, 1, 0, 0x01, 0}},
         false,
         STATUS_UNSUCCESSFUL,
         1},
        {"a source that names no entity",
         {{0x03, 9, 0x01, 0x01, 0, 7, 0}},
         false,
         STATUS_UNSUCCESSFUL,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(Device(c.descriptors, c.endpointAfter));
        EXPECT_EQ(Build(), c.status);
        EXPECT_EQ(function->WalkStatus, c.status);
        EXPECT_EQ(function->Units.size(), c.units);
        Destroy();
        Unplug();
    }
}

TEST_F(UacControlWalk, ADescriptorOfLengthZeroEndsTheWalk) {
    // The builder fills every length in: write the zero into the configuration by hand.
    auto base = Device({{0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0}});
    std::vector<uint8_t> config(base->Configuration().begin(), base->Configuration().end());
    const size_t at = config.size();
    config.insert(config.end(), {0, 0x24, 0x03, 9});
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    Plug(std::make_shared<HxUsb::CUsbDeviceModel>(device, config, false));
    EXPECT_EQ(Build(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(function->Units.size(), 1u);
    EXPECT_EQ(config[at], 0);
}

TEST_F(UacControlWalk, ASelectorWithTenInputsIsBuiltButNotLinked) {
    std::vector<std::vector<uint8_t>> d;
    std::vector<uint8_t> selector = {0x05, 20, 10};
    for (uint8_t i = 1; i <= 10; ++i) {
        d.push_back({0x02, i, 0x01, 0x06, 0, 1, 0, 0, 0, 0});  // line connectors without jacks
        selector.push_back(i);
    }
    selector.push_back(0);
    d.push_back(selector);
    Plug(Device(d));
    HxUsb::SControl value = Level(2, 1, 10, 1, 1);
    model->controls[{false, 20, 0x00, 0}] = value;
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    PUACENTITY control = function->Entity(10);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetKind(), kEntityKindSelector);
    EXPECT_EQ(SourcesOf(control), std::vector<ULONG>(10, 0));
    auto* selectorControl = As<IUacSelector>(control, IID_IUacSelector);
    ULONG current = 0;
    ASSERT_EQ(selectorControl->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 2u);
}

TEST_F(UacControlWalk, TheQ1DeviceNeedsOutputTerminals16And64) {
    for (bool q1Layout : {true, false}) {
        SCOPED_TRACE(q1Layout);
        Plug(HxUsb::MakeHeadset(q1Layout ? "quirk-q1" : "uac1-generic"));
        EXPECT_EQ(Build(true), q1Layout ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        Destroy();
        Unplug();
    }
}

TEST_F(UacControlWalk, BadInterfaceDescriptorsAreRefused) {
    Plug(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    const UCHAR streaming[9] = {9, 4, 1, 0, 0, 1, 2, 0, 0};
    const UCHAR v20[9] = {9, 4, 0, 0, 0, 1, 1, 0x20, 0};
    const UCHAR control[9] = {9, 4, 0, 0, 0, 1, 1, 0, 0};
    const auto variant = GenericControlWalkVariant(false);
    EXPECT_EQ(ParseUac10ControlInterface(function, nullptr, 9, variant), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ParseUac10ControlInterface(function, control, 8, variant), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ParseUac10ControlInterface(function, streaming, 9, variant),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ParseUac10ControlInterface(function, v20, 9, variant), STATUS_INVALID_PARAMETER);
    const size_t before = function->Units.size();
    EXPECT_EQ(ParseUac10ControlInterface(function, control, 9, variant), STATUS_SUCCESS);
    EXPECT_EQ(function->Units.size(), before);
}

}  // namespace
