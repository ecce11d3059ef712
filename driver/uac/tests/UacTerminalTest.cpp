// Terminals over the simulated bus: stream type codes, jack descriptions and presence, output
// types with their controls and selector, the stored type and selector values, and the replies
// that announce more than they hold.
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/model/UacTerminal.h"
#include "driver/uac/model/UacTerminalControls.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;
using HxUsb::CUsbDeviceModel;

const std::vector<uint8_t> kStreamIn = {0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0};
const std::vector<uint8_t> kMic = {0x02, 4, 0x01, 0x02, 0, 1, 0, 0, 0, 0};
const std::vector<uint8_t> kHandset = {0x02, 6, 0x01, 0x04, 0, 1, 0, 0, 0, 0};
const std::vector<uint8_t> kSpeakerOut = {0x03, 5, 0x01, 0x03, 0, 1, 0};

// A jack description block; each jack is (mapping, packed description).
std::vector<uint8_t> Jacks(std::vector<std::pair<uint32_t, uint32_t>> jacks, size_t announce = 0) {
    std::vector<uint8_t> b(1 + 8 * jacks.size(), 0);
    b[0] = uint8_t(announce ? announce : jacks.size());
    for (size_t k = 0; k < jacks.size(); ++k) {
        HxUsb::PutLe(b, 1 + 8 * k, jacks[k].first, 4);
        HxUsb::PutLe(b, 5 + 8 * k, jacks[k].second, 4);
    }
    return b;
}
uint32_t Packed(uint32_t gen, uint32_t geo, uint32_t connection, uint32_t colour, uint32_t misc) {
    return gen << 28 | geo << 24 | connection << 16 | colour << 12 | misc << 8;
}
std::vector<uint8_t> Presence(uint32_t mask) {
    std::vector<uint8_t> b(6, 0);
    HxUsb::PutLe(b, 1, mask, 4);
    return b;
}
std::vector<uint8_t> Types(std::vector<uint16_t> types, size_t announce = 0) {
    std::vector<uint8_t> b(2 + 6 * types.size(), 0);
    HxUsb::PutLe(b, 0, int64_t(announce ? announce : types.size()), 2);
    for (size_t k = 0; k < types.size(); ++k)
        HxUsb::PutLe(b, 2 + 6 * k, types[k], 2);
    return b;
}

class UacTerminalTest : public UacFunctionFixture {
protected:
    void Store(const char16_t* name, ULONG value) {
        ASSERT_EQ(RegistryValueAccess(&fdo, RegistryWrite, nullptr, name, REG_BINARY, &value,
                                      sizeof(value)),
                  STATUS_SUCCESS);
    }
    ULONG Stored(const char16_t* name) {
        ULONG value = 0xEEEEEEEE;
        RegistryValueAccess(&fdo, RegistryRead, nullptr, name, REG_BINARY, &value, sizeof(value));
        return value;
    }
    // The wTerminalType values of the type selects sent to a terminal.
    std::vector<uint16_t> TypeSelects(UCHAR terminal) {
        std::vector<uint16_t> out;
        for (const SLogged& l : request->To(terminal))
            if (!l.in && l.value == 0x0800 && l.data.size() == 2)
                out.push_back(uint16_t(l.data[0] | l.data[1] << 8));
        return out;
    }
    IUacTerminal* Terminal(ULONG id) {
        return As<IUacTerminal>(static_cast<IUacEntity*>(function->Unit<CUacUnit>(id)),
                                IID_IUacTerminal);
    }
    // A speaker terminal 5 whose device offers these types and answers this active type.
    void PlugSpeaker(std::vector<uint8_t> types, uint16_t active) {
        Plug(Device({kStreamIn, kSpeakerOut}));
        model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x86, 0x0800, 5)] = std::move(types);
        model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0800, 5)] = {
            uint8_t(active), uint8_t(active >> 8)};
        model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, 5)] =
            Jacks({{0x3, Packed(1, 1, 1, 4, 0)}});
        model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0200, 5)] = Presence(0);
    }
};

TEST(UacTerminalTables, StreamTypeCodesOfTerminalTypes) {
    struct {
        USHORT type;
        ULONG input, feature, output, outputCode;
    } rows[] = {
        {0x0101, 0, 6, 0, 1},     {0x0201, 7, 7, 1, 1},  {0x0202, 7, 11, 1, 1},
        {0x0205, 7, 6, 1, 1},     {0x0302, 8, 2, 2, 2},  {0x0401, 13, 13, 13, 13},
        {0x0402, 14, 14, 14, 14}, {0x0404, 15, 6, 1, 1}, {0x0601, 8, 6, 6, 6},
        {0x0603, 6, 6, 6, 6},     {0x0605, 3, 3, 3, 3},  {0x0301, 8, 6, 1, 1},
        {0x0712, 8, 6, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(TerminalTypeToInputValue(r.type), r.input);
        EXPECT_EQ(TerminalTypeToInputFeatureCode(r.type), r.feature);
        EXPECT_EQ(TerminalTypeToOutputType(r.type), r.output);
        EXPECT_EQ(TerminalTypeToOutputCode(r.type), r.outputCode);
    }
    const ULONG colours[16] = {0,        0,        0x808080, 0x0000FF, 0x00FF00, 0xFF0000,
                               0xFF8000, 0xFFFF00, 0x800080, 0xFF0080, 0,        0,
                               0,        0,        0xFFFFFF, 0};
    for (ULONG c = 0; c < 16; ++c)
        EXPECT_EQ(JackColourOfCode(c), colours[c]);
}

TEST_F(UacTerminalTest, InputTerminalsJacksAndPresence) {
    Plug(Device({kStreamIn, kMic, kHandset}));
    model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, 4)] = Jacks(
        {{0x3, Packed(1, 2, 3, 4, 0)}, {0x4, Packed(0, 1, 1, 9, 0)}, {0x8, Packed(2, 0, 1, 2, 1)}});
    model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x0200, 4)] = Presence(0x3);
    model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, 6)] =
        Jacks({{0x1, Packed(1, 1, 1, 1, 0)}});
    ASSERT_EQ(Build(), STATUS_SUCCESS);

    // The streaming terminal has no jacks.
    IUacTerminal* stream = Terminal(1);
    ULONG count = 9, value = 99;
    JackRecord records[4] = {};
    ASSERT_EQ(stream->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->GetJackRecords(sizeof(records), records, 0), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(stream->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0u);

    IUacTerminal* mic = Terminal(4);
    ASSERT_EQ(mic->GetJackCount(&count, 0), STATUS_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(mic->GetJackRecords(2 * sizeof(JackRecord), records, 0), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(mic->GetJackRecords(sizeof(records), records, 0), STATUS_SUCCESS);
    const JackRecord first = {0x3, 0x00FF00, 3, 2, 1, 0, 0, 1, 1};
    EXPECT_EQ(memcmp(&records[0], &first, sizeof(first)), 0);
    EXPECT_EQ(records[1].Color, 0xFF0080u);
    EXPECT_EQ(records[1].IsConnected, 0u);  // presence detected, not in the mask
    EXPECT_EQ(records[2].PresenceDetect, 0u);
    EXPECT_EQ(records[2].IsConnected, 1u);  // no presence detection: connected
    // A jack without presence detection makes a failing presence read a success; without one
    // the failure is the result, and the records still come.
    model->InjectFault({HxUsb::EFault::Stall, uint8_t(0x81), uint16_t(0x0400), std::nullopt, 1});
    EXPECT_EQ(mic->GetJackRecords(sizeof(records), records, 0), STATUS_SUCCESS);
    EXPECT_EQ(records[0].IsConnected, 0u);
    IUacTerminal* handset = Terminal(6);
    ASSERT_EQ(handset->GetJackCount(&count, 0), STATUS_SUCCESS);
    ASSERT_EQ(count, 1u);
    records[0] = {};
    EXPECT_EQ(handset->GetJackRecords(sizeof(records), records, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(records[0].ChannelMapping, 0x1u);

    ASSERT_EQ(Terminal(6)->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 13u);
    EXPECT_EQ(Terminal(6)->SetValue(7), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Terminal(6)->SetValue(13), STATUS_SUCCESS);
    // The jack-list controls: the microphone's asked for "Mic", the handset's for "HandSet".
    EXPECT_EQ(function->Records, (std::vector<std::pair<ULONG, ULONG>>{{1, 6}, {1, 7}, {1, 13}}));
    auto* list = As<IUacTerminal>(function->Entity(1), IID_IUacTerminal);
    ASSERT_EQ(list->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST_F(UacTerminalTest, RepliesThatHoldLessThanTheyAnnounce) {
    // Three jacks announced, two in the reply; a type list of 3 that holds 2.
    Plug(Device({kStreamIn, kMic, kSpeakerOut}));
    model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x81, 0x02FF, 4)] =
        Jacks({{0x1, Packed(1, 1, 1, 4, 1)}, {0x2, Packed(1, 1, 1, 5, 1)}}, 3);
    model->vendorRegisters[CUsbDeviceModel::TerminalKey(0x86, 0x0800, 5)] =
        Types({0x0301, 0x0302}, 3);
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(Terminal(4)->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(Terminal(5)->GetCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
}

TEST_F(UacTerminalTest, ThreeOutputTypesGetTheirControlsAndASelector) {
    Plug(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    IUacTerminal* hp = Terminal(3);
    ULONG values[5] = {}, count = 0, current = 0;
    ASSERT_EQ(hp->GetCount(&count), STATUS_SUCCESS);
    ASSERT_EQ(count, 3u);
    ASSERT_EQ(hp->GetValues(values), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<ULONG>(values, values + 3), (std::vector<ULONG>{2, 1, 3}));
    ASSERT_EQ(hp->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 2u);
    // Each type selected in turn, then the current one again.
    EXPECT_EQ(TypeSelects(3), (std::vector<uint16_t>{0x0302, 0x0301, 0x0605, 0x0302}));

    // A code not in the list, and the current code: nothing is sent.
    const size_t mark = request->Log.size();
    EXPECT_EQ(hp->SetValue(6), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(hp->SetValue(2), STATUS_SUCCESS);
    EXPECT_EQ(request->Log.size(), mark);

    // The selector switches the device to S/PDIF, tells the function and stores both values.
    auto* selector = As<IUacTerminalSelector>(function->Entity(10), IID_IUacTerminalSelector);
    ASSERT_EQ(selector->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ(TypeSelects(3).back(), 0x0605);
    EXPECT_EQ(function->SelectorChanges, std::vector<ULONG>{3});
    EXPECT_EQ(selector->IsChangePending(), 1u);
    EXPECT_EQ(Stored(u"UACUnit03"), 3u);
    EXPECT_EQ(Stored(u"Unit10_"), 3u);
    // Another type's jacks follow "SetJackConnect".
    JackRecord record = {};
    ASSERT_EQ(hp->GetJackRecords(sizeof(record), &record, 0), STATUS_SUCCESS);
    EXPECT_EQ(record.IsConnected, 0u);
    Store(u"SetJackConnect", 1);
    ASSERT_EQ(hp->GetJackRecords(sizeof(record), &record, 0), STATUS_SUCCESS);
    EXPECT_EQ(record.IsConnected, 1u);
    // A refused change puts everything back.
    function->SelectorChangeStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(selector->SetValue(1), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(hp->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(TypeSelects(3).back(), 0x0605);
    function->SelectorChangeStatus = STATUS_SUCCESS;

    // The device switches by itself: the unit change takes its type.
    model->SetOutputType(3, 0x0301);
    ULONG control = 0;
    EXPECT_EQ(function->Unit<CUacUnit>(3)->OnUnitChange(0, 0, &control), STATUS_SUCCESS);
    ASSERT_EQ(hp->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 1u);
    EXPECT_EQ(Stored(u"UACUnit03"), 1u);
    ASSERT_EQ(selector->GetValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 1u);
}

// The device reports a change of the headphone terminal while its type stays: the jacks were
// pulled or pushed in. The current type's control reads the presence again (the stream's
// registration follows it); the type stays and nothing is stored.
TEST_F(UacTerminalTest, APresenceChangeOfTheCurrentTypeReachesItsControl) {
    Plug(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    CUacUnit* unit = function->Unit<CUacUnit>(3);
    ASSERT_NE(unit, nullptr);
    IUacTerminal* current = nullptr;  // the type control of the current type, headphones
    CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
    PVOID data = nullptr;
    while (!current && unit->GetControls()->GetNext(&position, &data)) {
        auto* control = static_cast<IUacEntity*>(data);
        ULONG code = 0;
        IUacTerminal* list = control->GetKind() == kEntityKindTerminalTypeList
                                 ? As<IUacTerminal>(control, IID_IUacTerminal)
                                 : nullptr;
        if (list && NT_SUCCESS(list->GetValue(&code)) && code == 2)
            current = list;
    }
    ASSERT_NE(current, nullptr);
    auto connected = [&] {
        JackRecord record = {};
        ULONG jacks = 0;
        EXPECT_EQ(current->GetJackCount(&jacks, 0), STATUS_SUCCESS);
        EXPECT_EQ(jacks, 1u);
        EXPECT_EQ(current->GetJackRecords(sizeof(record), &record, 0), STATUS_SUCCESS);
        return record.IsConnected;
    };
    ASSERT_EQ(connected(), 1u);
    const ULONG storedBefore = Stored(u"UACUnit03");
    ULONG control = 0;
    for (const auto& [mask, expected] : {std::pair<uint32_t, ULONG>{0, 0}, {0x3, 1}}) {
        SCOPED_TRACE(mask);
        model->SetJackPresence(3, mask);
        EXPECT_EQ(unit->OnUnitChange(0, 0, &control), STATUS_SUCCESS);
        EXPECT_EQ(connected(), expected);
        ULONG type = 0;
        ASSERT_EQ(Terminal(3)->GetValue(&type), STATUS_SUCCESS);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(Stored(u"UACUnit03"), storedBefore);
    }
}

TEST_F(UacTerminalTest, TheStoredTypeAndTheDevicesChoice) {
    struct Case {
        const char* name;
        ULONG byDevice;
        std::optional<ULONG> stored;
        ULONG current;
        uint16_t finalSelect;
    } cases[] = {
        {"stored HP, the device ignored", 0, 2, 2, 0x0302},
        {"the device's SPK", 1, 2, 1, 0x0301},
        {"a stored code outside the table", 0, 40, 1, 0x0301},
        {"nothing stored", 0, std::nullopt, 1, 0x0301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        PlugSpeaker(Types({0x0301, 0x0302}), 0x0301);
        Store(u"INITOTTYPEBYSEL", c.byDevice);
        if (c.stored)
            Store(u"UACUnit05", *c.stored);
        ASSERT_EQ(Build(), STATUS_SUCCESS);
        ULONG current = 0;
        ASSERT_EQ(Terminal(5)->GetValue(&current), STATUS_SUCCESS);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(TypeSelects(5).back(), c.finalSelect);
        Destroy();
        Unplug();
    }
}

TEST_F(UacTerminalTest, HostileTypeCountsAndStoredSelectorValues) {
    // Seven types: the build fails before any per-type request.
    PlugSpeaker(Types({0x0301, 0x0302, 0x0603, 0x0605, 0x0601, 0x0402, 0x0401}), 0x0301);
    EXPECT_EQ(Build(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(TypeSelects(5).empty());
    for (const SLogged& l : request->To(5))
        EXPECT_NE(l.value, 0x02FF);
    Destroy();
    Unplug();

    // A stored selector value that is not one of the types is ignored; the restore succeeds.
    PlugSpeaker(Types({0x0301, 0x0302}), 0x0301);
    Store(u"Unit03_", 9);  // controls: jack list 0, types 1 and 2, selector 3
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    auto* selector = As<IUacTerminalSelector>(function->Entity(3), IID_IUacTerminalSelector);
    ASSERT_NE(selector, nullptr);
    ULONG value = 0;
    ASSERT_EQ(selector->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(function->Entity(3)->ApplyStoredValues(), STATUS_SUCCESS);
}

}  // namespace
