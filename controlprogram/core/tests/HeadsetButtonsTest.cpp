/*
 * Runs headset button handling against the scripted driver, from the vendor and product texts the
 * button library is started with to the state reported back for a pressed button.
 * StartHeadsetButtons hands the driver link a callback and receives the library's state function
 * through a pointer. The callback looks up what the button is bound to, applies it through the
 * link and reports the resulting state when the record has an indicator. Link and state function
 * are globals, so a test that lets records reach the callback has to set the link first.
 */
#include <gtest/gtest.h>

#include "controlprogram/core/tests/DriverFixture.h"

namespace {

// The state starts at 7, a value no test expects back, so a reported 0 or 1 shows that the
// callback overwrote it.
HeadsetButtonRecord Button(LONG code, LONG kind, LONG flow, LONG indicator) {
    HeadsetButtonRecord r{};
    r.nCode = code;
    r.nKind = kind;
    r.nFlow = flow;
    r.nIndicator = indicator;
    r.nState = 7;
    return r;
}

// The callback receives nothing but the record, so the link it works on has to be reachable from
// here. It is set inside WithLink and must not be used after that scope.
CDriverInstance* g_buttonLink = nullptr;
PFN_QVHID_BUTTON_STATE g_stateFunction = nullptr;

// The main dialog's part of a press, as the program does it.
void OnButton(HeadsetButtonRecord* record) {
    // All three start at 0 because a binding that is not found leaves them alone, and the value
    // would otherwise be undefined when it is copied into the record.
    int kind = 0, flow = 0, value = 0;
    std::u16string name;
    g_buttonLink->GetButtonBinding(record, &kind, &flow, &name);
    g_buttonLink->GetButtonEffect(kind, flow, name, &value, 1);
    // A record without an indicator still has its effect applied, but no state is written or
    // reported for it.
    if (record->nIndicator) {
        record->nState = value;
        if (g_stateFunction)
            g_stateFunction(record, 0);
    }
}

class HeadsetButtonsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The pointer outlives a test, so it is cleared here; otherwise a check for a filled
        // pointer could pass on the value left by the test before.
        g_stateFunction = nullptr;
        // Library value 1 is a render endpoint of kind 7, value 2 a capture endpoint of kind 2.
        // Value 1 is not made usable here, since the first test gives it a different device ID for
        // each case.
        vf::AddEndpoint(0, 1, 7, 1);
        vf::AddEndpoint(1, 2, 2, 1);
        Default(1);
        Usable(2);
    }
};

TEST_F(HeadsetButtonsTest, DeviceIdGivesTheVendorAndProductTexts) {
    // The four digits after vid_ or ven_ and after pid_ or dev_ come back in upper case behind 0X:
    // vid_0d8c gives 0X0D8C. The prefixes are matched in lower case, so the ID in capitals yields
    // two empty texts.
    const struct {
        const char16_t* id;
        const char16_t* vendor;
        const char16_t* product;
    } cases[] = {
        {u"usb\\vid_0d8c&pid_01ab", u"0X0D8C", u"0X01AB"},
        {u"hdaudio\\ven_10ec&dev_0888", u"0X10EC", u"0X0888"},
        {u"usb\\VID_0D8C&PID_01AB", u"", u""},
        {u"usb\\pid_01ab&vid_0d", u"", u""},  // short: the prefix counts as missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hx::test::Narrow(c.id));
        vf::ClearCalls();
        // Drops the ID scripted by the previous case, so that the one given next is what the
        // driver answers.
        std::erase_if(vf::State().rules, [](auto& r) { return r.name == u"GetDeviceID"; });
        Usable(1, c.id);
        WithLink([&](CDriverInstance& link) {
            link.RefreshDeviceList();
            link.StartHeadsetButtons(&OnButton, &g_stateFunction, nullptr);
        });
        auto starts = vf::CallsTo("StartDevice");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].name, c.vendor);
        EXPECT_EQ(starts[0].text2, c.product);
    }
}

TEST_F(HeadsetButtonsTest, StatesAreReportedFromWholeRecordsOfTheGivenSize) {
    Usable(1);
    vf::AddGet(1, u"Enable_RIRIRO_HPSPK_LFX", u"1");
    vf::State().buttons = {Button(105, 7, 0, 1), Button(42, 7, 0, 1), Button(108, 2, 1, 0)};
    // A record takes 32 bytes: 70 / 32 gives 2 whole records, so the third button is not fetched
    // and the 6 bytes left over are ignored.
    vf::State().sizeAnswer = 70;
    WithLink([&](CDriverInstance& link) {
        g_buttonLink = &link;
        link.RefreshDeviceList();
        link.StartHeadsetButtons(&OnButton, &g_stateFunction, nullptr);
        ASSERT_NE(g_stateFunction, nullptr);
        // 70 bytes: a 64-byte buffer, the library told 64, two records.
        auto sizes = vf::CallsTo("GetButtonDescription");
        // The first call asks for the size and the second fetches the records, so the buffer size
        // is checked on the second.
        ASSERT_EQ(sizes.size(), 2u);
        EXPECT_EQ(sizes[1].size, 64u);
        auto reported = vf::State().reportedStates;
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_EQ(reported[0].nState, 1);
        EXPECT_EQ(reported[1].nState, 0);  // an empty name reads nothing

        // A press of 105 reading 1 writes 0 and reports state 0.
        vf::State().reportedStates.clear();
        vf::ClearCalls();
        vf::PressButton(Button(105, 7, 0, 1));
        auto sets = vf::CallsTo("PropertyControl");
        // The press reads the property first and then writes it, so the write is the second call.
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[1].set, 1);
        EXPECT_EQ(sets[1].name, u"Enable_RIRIRO_HPSPK_LFX");
        EXPECT_EQ(IntAt(sets[1].value), 0);
        ASSERT_EQ(vf::State().reportedStates.size(), 1u);
        EXPECT_EQ(vf::State().reportedStates[0].nState, 0);

        // A library that reports back less than it was given: only whole records it reported.
        vf::State().reportedStates.clear();
        // 40 bytes reported back hold one whole record of 32, so one state is expected although
        // two records were asked for.
        vf::State().sizeReportBack = 40;
        link.RefreshButtonStates();
        EXPECT_EQ(vf::State().reportedStates.size(), 1u);
        // Below one record nothing is asked.
        vf::State().reportedStates.clear();
        // 31 is one byte short of a record: the size is asked for, and the second call that would
        // fetch records is left out.
        vf::State().sizeAnswer = 31;
        vf::ClearCalls();
        link.RefreshButtonStates();
        EXPECT_EQ(vf::CallsTo("GetButtonDescription").size(), 1u);
        EXPECT_TRUE(vf::State().reportedStates.empty());
        // An endpoint that is missing keeps the out value.
        int out = 5;
        // No endpoint of kind 3 was added, so nothing is read and the caller's 5 has to survive.
        link.GetButtonEffect(3, 1, u"Enable_ENC_LFX", &out, 1);
        EXPECT_EQ(out, 5);
    });
    EXPECT_EQ(vf::State().violations, 0);
}

TEST_F(HeadsetButtonsTest, BindingOfCodes) {
    WithLink([&](CDriverInstance& link) {
        std::u16string name = u"kept";
        int kind = 0, flow = 0;
        HeadsetButtonRecord r = Button(108, 2, 1, 0);
        link.GetButtonBinding(&r, &kind, &flow, &name);
        EXPECT_EQ(name, u"Enable_ENC_LFX");
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(flow, 1);
        r = Button(1, 7, 0, 0);
        link.GetButtonBinding(&r, &kind, &flow, &name);
        EXPECT_EQ(name, u"Enable_ENC_LFX");  // unchanged for an unknown code
    });
}

}  // namespace
