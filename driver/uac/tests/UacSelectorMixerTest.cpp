// Selector and mixer units over the simulated bus: the selector's start value from the device
// and the registry, its refused values, its requests, and the mixer's sum control.
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/model/UacSelectorUnit.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;

// Three line inputs (controls 0 to 2), a selector 6 over them (control 3) and a mixer 7 of
// the first two (control 4).
const std::vector<std::vector<uint8_t>> kLayout = {
    {0x02, 1, 0x03, 0x06, 0, 1, 0, 0, 0, 0},       {0x02, 2, 0x03, 0x06, 0, 1, 0, 0, 0, 0},
    {0x02, 3, 0x03, 0x06, 0, 1, 0, 0, 0, 0},       {0x05, 6, 3, 1, 2, 3, 0},
    {0x04, 7, 2, 1, 2, 2, 0x03, 0x00, 0, 0x00, 0},
};

// Each test plugs a layout, calls Build and then goes through the function's entities. Entity
// takes a control number, whereas the model and the request log are keyed by unit id, so the
// selector is 3 in one and 6 in the other.
class UacSelectorMixer : public UacFunctionFixture {
protected:
    // Must run before Build, because the start value is worked out there from what the device
    // reports for unit 6.
    void PlugLayout(int64_t deviceValue) {
        Plug(Device(kLayout));
        model->controls[{false, 6, 0x00, 0}] = Level(deviceValue, 0, 3, 1, 1);
    }
    IUacSelector* Selector() { return As<IUacSelector>(function->Entity(3), IID_IUacSelector); }
    // A failed read is recorded without stopping the test. Positions count from 1, so the initial
    // 0 matches no valid selection.
    ULONG Value() {
        ULONG v = 0;
        EXPECT_EQ(Selector()->GetValue(&v), STATUS_SUCCESS);
        return v;
    }
};

TEST_F(UacSelectorMixer, TheSelectorStartsWithinItsInputs) {
    // A stored value wins over the device's, and the result is held within 1 to 3: a stored 5
    // becomes 3, and a device answer of 0 becomes 1.
    struct Case {
        const char* name;
        int64_t device;
        std::optional<ULONG> stored;
        ULONG start;
    } cases[] = {
        {"the device's answer", 2, std::nullopt, 2},
        {"a stored value beyond the inputs", 2, 5, 3},
        {"a device answer of 0", 0, std::nullopt, 1},
        {"a stored value", 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty registry. The 5 stored by the second case would otherwise make
        // the third start at 3 instead of 1.
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        PlugLayout(c.device);
        // The value has to be in place before Build restores it. Its name carries the control
        // number 3, not the unit id 6.
        if (c.stored) {
            ULONG v = *c.stored;
            ASSERT_EQ(RegistryValueAccess(&fdo, RegistryWrite, nullptr, u"Unit03_", REG_BINARY, &v,
                                          sizeof(v)),
                      STATUS_SUCCESS);
        }
        ASSERT_EQ(Build(), STATUS_SUCCESS);
        EXPECT_EQ(Value(), c.start);
        // The restore sent the start value to the device.
        EXPECT_EQ((model->controls[{false, 6, 0x00, 0}].cur), int64_t(c.start));
        Destroy();
        Unplug();
    }
}

TEST_F(UacSelectorMixer, SelectorRequestsAndRefusedValues) {
    PlugLayout(1);
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    const std::vector<SLogged> sent = request->To(6);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].in, true);
    // GET_CUR for one byte, with the unit id in the index's high byte and interface 0 in the low
    // one.
    EXPECT_EQ(sent[0].request, 0x81);
    EXPECT_EQ(sent[0].value, 0);
    EXPECT_EQ(sent[0].length, 1u);
    EXPECT_EQ(sent[0].index, 0x0600);

    // The log's length is kept to show that refused values cause no bus traffic.
    const size_t mark = request->Log.size();
    EXPECT_EQ(Selector()->SetValue(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Selector()->SetValue(4), STATUS_INVALID_PARAMETER);
    // The unit, fetched by its id, must refuse 4 by itself too.
    auto* unit =
        As<IUacSelector>(static_cast<IUacEntity*>(function->Unit<CUacUnit>(6)), IID_IUacSelector);
    EXPECT_EQ(unit->SetValue(4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request->Log.size(), mark);

    ASSERT_EQ(Selector()->SetValue(3), STATUS_SUCCESS);
    EXPECT_EQ(request->Log.back().data, std::vector<UCHAR>{3});
    EXPECT_EQ((model->controls[{false, 6, 0x00, 0}].cur), 3);
    // A refused SET_CUR changes nothing.
    model->InjectFault({HxUsb::EFault::Stall, uint8_t(0x01), uint16_t(0x0600), std::nullopt, 1});
    // The stalled request must leave both the value read back and the registry at 3, so a new
    // value is kept only once the device has taken it.
    EXPECT_EQ(Selector()->SetValue(2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Value(), 3u);
    ULONG stored = 0;
    ASSERT_EQ(RegistryValueAccess(&fdo, RegistryRead, nullptr, u"Unit03_", REG_BINARY, &stored,
                                  sizeof(stored)),
              STATUS_SUCCESS);
    EXPECT_EQ(stored, 3u);
}

TEST_F(UacSelectorMixer, TheMixerIsOneSumOfItsInputs) {
    PlugLayout(1);
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    PUACENTITY sum = function->Entity(4);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->GetKind(), kEntityKindSum);
    ULONG ids[4] = {};
    ULONG count = 4;
    // The count goes in as the array's capacity and comes back as the number of ids written, so it
    // is set to 4 again before the next call.
    ASSERT_EQ(sum->GetSourceIds(&count, ids), STATUS_SUCCESS);
    // Sources are control numbers: units 1 and 2 appear as 0 and 1.
    EXPECT_EQ(std::vector<ULONG>(ids, ids + count), (std::vector<ULONG>{0, 1}));
    // The selector's inputs are the terminals' outputs too.
    count = 4;
    ASSERT_EQ(function->Entity(3)->GetSourceIds(&count, ids), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<ULONG>(ids, ids + count), (std::vector<ULONG>{0, 1, 2}));
    auto* hide = As<IUacHideNode>(sum, IID_IUacHideNode);
    ASSERT_NE(hide, nullptr);
    // Hiding turns the sum into a plain entity without sources.
    hide->Hide(1);
    EXPECT_EQ(sum->GetKind(), kEntityKindPlain);
    EXPECT_EQ(sum->GetSourceCount(), 0u);
    // The mixer sends nothing of its own.
    EXPECT_TRUE(request->To(7).empty());
}

}  // namespace
