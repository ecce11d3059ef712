// The Dolby virtualiser, surround sensation and surround max panels from their fixtures on
// scripted devices: the rival effects each switches off, the channel-count rules, the values
// they write and the defaults of a new device.
#include <gtest/gtest.h>

#include "controlprogram/handlers/effects/DTSSSHandler.h"
#include "controlprogram/handlers/effects/DolbyHPVSHandler.h"
#include "controlprogram/handlers/effects/SurroundMaxHandler.h"
#include "controlprogram/handlers/effects/tests/support/EffectPanelFixture.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace effect_test;

namespace surround_virtualiser_handler_test {

// Runs the handlers of the Dolby virtualiser, surround sensation and surround max panels,
// including the virtual speaker variants, against scripted outputs. Output adds a device with its
// feature words, its channel count and the effect properties at 0. A test then changes a few
// values, builds the panel and refreshes it, so the handler knows the state that a click turns
// over. Expected writes and reports are compared in order, which fixes how an effect and its
// rivals follow each other. Tests that go through several devices call Reset in between. Surround
// max keeps its state in one variable shared by its handlers, and the last test fills and clears
// the global registration tables.
constexpr ULONG kHeadPhone = 7;
constexpr ULONG kSpeaker = 1;
// The value 0x80 appears in both feature words with a different meaning, so a flag has to be
// passed in the word it belongs to.
constexpr ULONG kDolbyHPVS = 0x2, kDTSSS = 0x80, kDolbyV2 = 0x400;  // second feature word
constexpr ULONG kSurroundMax = 0x80;                                // first feature word

class SurroundVirtualiserTest : public EffectPanelTest {
protected:
    // The listed properties are set to 0 and not left out, because a missing switch is what makes
    // the default writers treat a device as new. Whatever a test wants switched on has to be set
    // after this call.
    void Output(ULONG endpoint, int kind, ULONG w1, ULONG w2, int channels) {
        AddDevice(endpoint, ULONG(kind), 0, w1, w2);
        devices.Set(endpoint, u"DevChannelNumControl", channels);
        for (const char16_t* off :
             {u"Enable_RIRIRO_HPSPK_LFX", u"Enable_Channel_COPY_LFX", u"Enable_SS_LFX",
              u"Enable_DHDVS_LFX", u"Enable_SURRSENS_LFX", u"GFSControl", u"DH_Mode", u"DVS_Mode",
              u"DHDVS_USEDH", u"Enable_SURRSENS_USEHP", u"SURRSENS_CONTENTTYPE",
              u"SURRSENS_EXPFACTOR", u"SURRSENS_SPEAKERANGLE", u"SURRSENS_MIXLFE",
              u"ENABLE_SURRSENS_DIALOGCLARITY", u"SURRSENS_DIALOGCLARITY_GAIN", u"Enable_DHV2_LFX"})
            devices.Set(endpoint, off, 0);
    }
    // A missing control gives -1, which equals neither 0 nor 1, so a wrong name fails the
    // comparison in both directions. Visible and Enabled follow the same rule.
    static int Check(const Panel& p, const char16_t* name) {
        auto* b = p.As<IxSkinButton>(name);
        return b ? b->GetCheck() : -1;
    }
    static int Visible(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c ? (c->IsVisible() ? 1 : 0) : -1;
    }
    static int Enabled(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c ? (c->IsEnabled(FALSE) ? 1 : 0) : -1;
    }
    // The next case must start without the devices, values and scripted failures of the last one.
    // Install comes at the end because vf::Reset and Clear have emptied what it sets up.
    void Reset() {
        vf::Reset();
        devices.Clear();
        devices.Install();
    }
};

TEST_F(SurroundVirtualiserTest, SwitchingEachOnWritesItsRivalsOffAndOffWritesOnlyItself) {
    struct Case {
        const char* fixture;
        const char16_t* canvas;
        const char16_t* button;
        const char16_t* preset;  // set to 1 first (null: none)
        int presetValue;
        // Both lists are in the expected order. The effect's own write comes first, then its
        // rivals' writes, while the reports name the rivals before the effect.
        Strings writes, changes;
    } cases[] = {
        {"HeadPhoneDolbyHPVS.qvl",
         u"HeadPhoneDolbyHPVS",
         u"BtnEnableDolbySurroundEffect",
         nullptr,
         0,
         {"Enable_DHDVS_LFX=1", "Enable_SURRSENS_LFX=0", "Enable_RIRIRO_HPSPK_LFX=0",
          "GFSControl=0"},
         {"changed Enable_SURRSENS_LFX 1", "changed Enable_RIRIRO_HPSPK_LFX 1",
          "changed Enable_DHDVS_LFX 1"}},
        {"HeadPhoneDolbyHPVS.qvl",
         u"HeadPhoneDolbyHPVS",
         u"BtnEnableDolbySurroundEffect",
         u"Enable_DHDVS_LFX",
         1,
         {"Enable_DHDVS_LFX=0"},
         {"changed Enable_DHDVS_LFX 1"}},
        {"HeadPhoneDTSSS.qvl",
         u"HeadPhoneDTSSS",
         u"EnableDTSSS",
         nullptr,
         0,
         {"Enable_SURRSENS_LFX=1", "Enable_DHDVS_LFX=0", "Enable_RIRIRO_HPSPK_LFX=0",
          "GFSControl=0"},
         {"changed Enable_DHDVS_LFX 1", "changed Enable_RIRIRO_HPSPK_LFX 1",
          "changed Enable_SURRSENS_LFX 1"}},
        {"HeadPhoneDTSSS.qvl",
         u"HeadPhoneDTSSS",
         u"EnableDTSSS",
         u"Enable_SURRSENS_LFX",
         1,
         {"Enable_SURRSENS_LFX=0"},
         {"changed Enable_SURRSENS_LFX 1"}},
        // Surround max takes the channels from the surround engine and gives them back.
        {"HeadPhoneSurroundMax.qvl",
         u"HeadPhoneSurroundMax",
         u"BtnEnableSM",
         u"GFSControl",
         1,
         {"Enable_Channel_COPY_LFX=1", "GFSControl=0"},
         {"changed Enable_Channel_COPY_LFX 1"}},
        {"HeadPhoneSurroundMax.qvl",
         u"HeadPhoneSurroundMax",
         u"BtnEnableSM",
         nullptr,
         0,
         {"Enable_Channel_COPY_LFX=1"},
         {"changed Enable_Channel_COPY_LFX 1"}},
        {"HeadPhoneSurroundMax.qvl",
         u"HeadPhoneSurroundMax",
         u"BtnEnableSM",
         u"Enable_RIRIRO_HPSPK_LFX",
         1,
         {"Enable_Channel_COPY_LFX=0", "GFSControl=1"},
         {"changed Enable_Channel_COPY_LFX 1"}},
        {"HeadPhoneSurroundMax.qvl",
         u"HeadPhoneSurroundMax",
         u"BtnEnableSM",
         u"Enable_RIRIRO_HPSPK_LFX",
         0,
         {"Enable_Channel_COPY_LFX=0"},
         {"changed Enable_Channel_COPY_LFX 1"}},
        // The second generation: a stored 2 is off, a click writes 1.
        {"HeadPhoneDolbyHPV2.qvl",
         u"HeadPhoneDolbyHPV2",
         u"BtnEnableDolbySurroundEffect",
         u"Enable_DHV2_LFX",
         2,
         {"Enable_DHV2_LFX=1"},
         {"changed Enable_DHV2_LFX 1"}},
    };
    for (const Case& c : cases) {
        // The device supports all of the tested effects at two channels, so one setup serves every
        // row of the table.
        Output(kHeadPhone, 7, kSurroundMax, kDolbyHPVS | kDTSSS | kDolbyV2, 2);
        if (c.preset)
            devices.Set(kHeadPhone, c.preset, c.presetValue);
        // Surround max goes off from on.
        const bool maxOff = c.writes.front() == "Enable_Channel_COPY_LFX=0";
        // The expected first write tells the direction. A row that starts with
        // Enable_Channel_COPY_LFX=0 needs that switch at 1 before the refresh, or the click would
        // turn it on.
        if (maxOff)
            devices.Set(kHeadPhone, u"Enable_Channel_COPY_LFX", 1);
        WithPanel(c.fixture, c.canvas, [&](Panel& p) {
            // The handler has to read the preset first, since the click turns over what it last
            // read. With Enable_DHDVS_LFX preset to 1, for example, the click writes 0 and touches
            // no rival.
            p.handler->Refresh();
            p.TakeChanges();
            devices.ClearLog();
            EXPECT_EQ(p.handler->OnButtonClicked(c.button), 1);
            EXPECT_EQ(devices.Writes(), c.writes) << Narrow(c.canvas);
            EXPECT_EQ(p.TakeChanges(), c.changes) << Narrow(c.canvas);
            // The last character of the first write gives the expected check mark:
            // Enable_DHDVS_LFX=1 means checked and Enable_DHDVS_LFX=0 unchecked.
            const std::string first = c.writes.front();
            EXPECT_EQ(Check(p, c.button), first.back() == '1' ? 1 : 0) << Narrow(c.canvas);
        });
        Reset();
    }
}

TEST_F(SurroundVirtualiserTest, DolbyV2ClickRefreshesAndReportsAlsoWhenTheWriteFails) {
    Output(kHeadPhone, 7, 0, kDolbyV2, 2);
    devices.Set(kHeadPhone, u"Enable_DHV2_LFX", 1);
    WithPanel("HeadPhoneDolbyHPV2.qvl", u"HeadPhoneDolbyHPV2", [&](Panel& p) {
        p.handler->Refresh();
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 1);
        EXPECT_EQ(Enabled(p, u"BSDHP"), 1);
        Shot(p, "HeadPhoneDolbyHPV2.png");
        // From here on writes of this switch fail with code 6, while reads still work. The refresh
        // after the click can therefore show the device's own value.
        devices.Fail(kHeadPhone, u"Enable_DHV2_LFX", true, 6);
        p.TakeChanges();
        p.Click(u"BtnEnableDolbySurroundEffect");
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_DHV2_LFX 1"}));
        // The click tried to go from 1 to 0. The device kept its 1, and the refresh puts that back
        // on the button.
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 1);
        // BSDHP is a control of the layout but not a button this handler serves, so the answer is
        // 0.
        EXPECT_EQ(p.handler->OnButtonClicked(u"BSDHP"), 0);
        EXPECT_EQ(p.handler->IsChanged(), 0);
        // The device now says 0 while the reference is still 1, and without a refresh in between
        // the difference counts as a change.
        devices.Set(kHeadPhone, u"Enable_DHV2_LFX", 0);
        EXPECT_EQ(p.handler->IsChanged(), 1);
    });
    Reset();
    // The virtual speaker output's switch: never changed, one toggle with the first generation's.
    Output(kSpeaker, 1, 0, 0, 8);
    // This panel takes 2 as off, so the button starts unchecked and the click writes 1 instead of
    // 0. On the first generation's panel the button BtnHPDH3 writes 2 to the same property.
    devices.Set(kSpeaker, u"VirtualSurroundEffectControl", 2);
    WithPanel("SpeakerVirtualDolbyHPV2.qvl", u"SpeakerVirtualDolbyHPV2", [&](Panel& p) {
        p.handler->Refresh();
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 0);
        EXPECT_EQ(Enabled(p, u"TitleCheckDolbyHP"), 0);
        p.TakeChanges();
        devices.ClearLog();
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnEnableDolbySurroundEffect"), 1);
        EXPECT_EQ(devices.Writes(), (Strings{"VirtualSurroundEffectControl=1"}));
        // The report carries the name EnableVirtualSurroundEffect, which differs from the property
        // that was written.
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed EnableVirtualSurroundEffect 1"}));
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 1);
        EXPECT_EQ(p.handler->IsChanged(), 0);
    });
}

TEST_F(SurroundVirtualiserTest, DolbyHPVSShowsThePicturesOfTheChoiceAndGreysWithTheEffectOff) {
    struct Case {
        // The room and size count from zero, so room 2 stands for the third picture and size 1 for
        // the large one. The value of useDH decides which of the two is shown and which group is
        // hidden.
        int useDH, room, size;
        const char16_t* picture;
        const char16_t* hiddenGroup;
    } cases[] = {{1, 2, 0, u"ImgHPDH3", u"BSDVS"}, {0, 0, 1, u"ImgVSLarge", u"BSDHP"}};
    const char16_t* pictures[] = {u"ImgHPDH1", u"ImgHPDH2", u"ImgHPDH3", u"ImgVSSmall",
                                  u"ImgVSLarge"};
    const char16_t* greyed[] = {
        u"BtnEnableHP", u"TitleCheckDolbyHP", u"LogoHP", u"BtnHPDH1",   u"BtnHPDH2",  u"BtnHPDH3",
        u"BtnEnableVS", u"TitleCheckDolbyVS", u"LogoVS", u"BtnVSSmall", u"BtnVSLarge"};
    for (const Case& c : cases) {
        Output(kHeadPhone, 7, 0, kDolbyHPVS, 2);
        devices.Set(kHeadPhone, u"DHDVS_USEDH", c.useDH);
        devices.Set(kHeadPhone, u"DH_Mode", c.room);
        devices.Set(kHeadPhone, u"DVS_Mode", c.size);
        devices.Set(kHeadPhone, u"Enable_DHDVS_LFX", 1);
        WithPanel("HeadPhoneDolbyHPVS.qvl", u"HeadPhoneDolbyHPVS", [&](Panel& p) {
            auto* h = p.Handler<CDolbyHPVSHandler>();
            ASSERT_NE(h, nullptr);
            h->Refresh();
            for (const char16_t* picture : pictures)
                EXPECT_EQ(Visible(p, picture), picture == c.picture ? 1 : 0) << Narrow(picture);
            EXPECT_EQ(Visible(p, c.hiddenGroup), 0);
            EXPECT_EQ(Check(p, c.useDH ? u"BtnEnableHP" : u"BtnEnableVS"), 1);
            EXPECT_EQ(Check(p, c.useDH ? u"BtnEnableVS" : u"BtnEnableHP"), 0);
            if (c.useDH)
                Shot(p, "HeadPhoneDolbyHPVS.png");
            // While the effect is on, the controls of the hidden group are enabled too, so the
            // list holds for both rows.
            for (const char16_t* name : greyed)
                EXPECT_EQ(Enabled(p, name), 1) << Narrow(name);
            devices.Set(kHeadPhone, u"Enable_DHDVS_LFX", 0);
            h->Refresh();
            for (const char16_t* name : greyed)
                EXPECT_EQ(Enabled(p, name), 0) << Narrow(name);
            // The main switch has to stay usable with the effect off, or the panel could not turn
            // it on again.
            EXPECT_EQ(Enabled(p, u"BtnEnableDolbySurroundEffect"), 1);
            // The handler gives different answers with the effect off: the picture counts as
            // disabled, but the channel settings stay available.
            EXPECT_EQ(h->IsControlEnabled(u"ImgVSLarge"), 0);
            EXPECT_EQ(h->IsControlEnabled(u"ChannelsSetting"), 1);
            // Off on the device: the rooms and sizes are not compared.
            h->Refresh();
            // The remainder is taken first, so room 2 gives 1 - 0 = 1 and room 0 gives 1 as well.
            // Both differ from the device, and the change is still ignored because the effect is
            // off.
            SetStored(u"HeadPhone", u"DH_Mode", 1 - c.room % 2);
            EXPECT_EQ(h->IsChanged(), 0);
        });
        Reset();
    }
}

TEST_F(SurroundVirtualiserTest, DolbyHPVSChoicesAreWrittenAndTheSwitchFailureUnchecks) {
    Output(kHeadPhone, 7, 0, kDolbyHPVS, 2);
    devices.Set(kHeadPhone, u"Enable_DHDVS_LFX", 1);
    WithPanel("HeadPhoneDolbyHPVS.qvl", u"HeadPhoneDolbyHPVS", [&](Panel& p) {
        auto* h = p.Handler<CDolbyHPVSHandler>();
        h->Refresh();
        struct Click {
            const char16_t* button;
            const char16_t* property;
            int value;
        } clicks[] = {{u"BtnEnableHP", u"DHDVS_USEDH", 1}, {u"BtnHPDH2", u"DH_Mode", 1},
                      {u"BtnVSLarge", u"DVS_Mode", 1},     {u"BtnEnableVS", u"DHDVS_USEDH", 0},
                      {u"BtnVSSmall", u"DVS_Mode", 0},     {u"BtnHPDH3", u"DH_Mode", 2}};
        // The clicks build on one another, since the device keeps each value. The logs are emptied
        // in every round, so exactly one report per choice is allowed.
        for (const Click& c : clicks) {
            p.TakeChanges();
            EXPECT_EQ(h->OnButtonClicked(c.button), 1);
            EXPECT_EQ(devices.Value(kHeadPhone, c.property), c.value) << Narrow(c.button);
            EXPECT_EQ(p.TakeChanges(), (Strings{"changed " + Narrow(c.property) + " 0"}));
        }
        // The last click chose room 2, but the click on BtnEnableVS before it had set DHDVS_USEDH
        // to 0. Picking a room does not change that, so the BSDVS group is still the visible one.
        EXPECT_EQ(Check(p, u"BtnHPDH3"), 1);
        EXPECT_EQ(Visible(p, u"BSDVS"), 1);
        EXPECT_EQ(h->OnButtonClicked(u"Other"), 0);
        devices.Fail(kHeadPhone, u"Enable_DHDVS_LFX", true, 6);
        p.TakeChanges();
        // The refused write leaves the button unchecked and reports nothing, although the click
        // still answers 1. The second generation's handler behaves differently: it reports and
        // shows the device again.
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableDolbySurroundEffect"), 1);
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 0);
        EXPECT_EQ(p.TakeChanges(), Strings{});
        // The content needs two channels on the current and on the default playback device.
        EXPECT_EQ(CDolbyHPVSHandler::GetChannelCount(), 2);
        EXPECT_EQ(Visible(p, u"MainContent"), 1);
        // Six channels on the current device are enough to replace the content with the warning at
        // the next refresh.
        devices.Set(kHeadPhone, u"DevChannelNumControl", 6);
        h->Refresh();
        EXPECT_EQ(Visible(p, u"MainContent"), 0);
        EXPECT_EQ(Visible(p, u"WarningContent"), 1);
        // An unreadable count of the default playback device counts as two.
        devices.Fail(kHeadPhone, u"DevChannelNumControl", false, 6);
        // The failure is scripted for reads this time, with false as the third argument, so the
        // six channels set above cannot be read and the count falls back to 2.
        EXPECT_EQ(CDolbyHPVSHandler::GetChannelCount(), 2);
        devices.Fail(kHeadPhone, u"DevChannelNumControl", false, 0);
    });
    Reset();
    // A current two-channel device whose default playback device has six channels shows the
    // warning.
    Output(kHeadPhone, 7, 0, kDolbyHPVS, 2);
    // The headphones pass the two-channel rule by themselves. It is the six-channel speaker, the
    // default playback device here, that clears the stereo flag and brings up the warning.
    Output(kSpeaker, 1, 0, kDolbyHPVS, 6);
    WithPanel("HeadPhoneDolbyHPVS.qvl", u"HeadPhoneDolbyHPVS", [&](Panel& p) {
        auto* h = p.Handler<CDolbyHPVSHandler>();
        h->Refresh();
        EXPECT_EQ(h->GetStereoFlag(), 0);
        EXPECT_EQ(Visible(p, u"MainContent"), 0);
        EXPECT_EQ(Visible(p, u"WarningContent"), 1);
    });
}

TEST_F(SurroundVirtualiserTest, VirtualDolbyHPVSSwitchesAndPicksRoomsThroughTheVirtualOutput) {
    Output(kSpeaker, 1, 0, 0, 8);
    // One property holds both the switch and the room: 0 is off, and 1 is on with the room of
    // BtnHPDH2.
    devices.Set(kSpeaker, u"VirtualSurroundEffectControl", 1);
    WithPanel("SpeakerVirtualDolbyHPVS.qvl", u"SpeakerVirtualDolbyHPVS", [&](Panel& p) {
        auto* h = p.Handler<CVirtualDolbyHPVSHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(Check(p, u"BtnEnableDolbySurroundEffect"), 1);
        EXPECT_EQ(Check(p, u"BtnHPDH2"), 1);
        EXPECT_EQ(Visible(p, u"ImgHPDH2"), 1);
        EXPECT_EQ(Visible(p, u"ImgHPDH1"), 0);
        p.TakeChanges();
        devices.ClearLog();
        EXPECT_EQ(h->OnButtonClicked(u"BtnHPDH3"), 1);
        // Choosing the room of BtnHPDH3 is a single write of 2. The change is reported under the
        // name VirtualSurroundRoomSize, not under the name of the property.
        EXPECT_EQ(devices.Writes(), (Strings{"VirtualSurroundEffectControl=2"}));
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed VirtualSurroundRoomSize 1"}));
        // The setters for the choices this panel does not offer answer 1, while a click on the
        // matching button is not handled and answers 0.
        EXPECT_EQ(h->SetUseDH(1), 1);
        EXPECT_EQ(h->SetDVSMode(1), 1);
        EXPECT_EQ(h->OnButtonClicked(u"BtnEnableHP"), 0);
        EXPECT_EQ(h->IsChanged(), 0);
        // The room buttons stay enabled while the effect is off.
        devices.Set(kSpeaker, u"VirtualSurroundEffectControl", 0);
        h->Refresh();
        EXPECT_EQ(Enabled(p, u"BSDHP"), 0);
        EXPECT_EQ(h->IsControlEnabled(u"BtnHPDH1"), 1);
    });
}

TEST_F(SurroundVirtualiserTest, DTSSSShowsOnlyAtTwoChannelsAndFollowsTheDriversRendering) {
    Output(kHeadPhone, 7, 0, kDTSSS, 6);
    devices.Set(kHeadPhone, u"Enable_SURRSENS_LFX", 1);
    WithPanel("HeadPhoneDTSSS.qvl", u"HeadPhoneDTSSS", [&](Panel& p) {
        auto* h = p.Handler<CDTSSSHandler>();
        ASSERT_NE(h, nullptr);
        // Calls made while the panel was built are dropped, so the search below covers only what
        // Refresh reads.
        vf::ClearCalls();
        h->Refresh();
        EXPECT_EQ(Visible(p, u"MainContent"), 0);
        EXPECT_EQ(Visible(p, u"WarningContent"), 1);
        // No effect property is read at six channels.
        for (const auto& call : vf::State().calls)
            EXPECT_EQ(call.name.find(u"SURRSENS"), std::u16string::npos) << Narrow(call.name);
        // From here the two-channel rule is met, and the next refresh reads the effect's
        // properties for the first time in this test.
        devices.Set(kHeadPhone, u"DevChannelNumControl", 2);
        devices.Set(kHeadPhone, u"SURRSENS_SPEAKERANGLE", 20);
        devices.Set(kHeadPhone, u"ENABLE_SURRSENS_DIALOGCLARITY", 1);
        devices.Set(kHeadPhone, u"SURRSENS_DIALOGCLARITY_GAIN", 40);
        h->Refresh();
        EXPECT_EQ(Visible(p, u"MainContent"), 1);
        EXPECT_EQ(Check(p, u"EnableDTSSS"), 1);
        // The rendering and the content type were left at 0 by Output, which selects the speaker
        // mode and the movie content.
        EXPECT_EQ(Check(p, u"ModeSpeaker"), 1);
        EXPECT_EQ(Check(p, u"ContentTypeMovie"), 1);
        EXPECT_EQ(Check(p, u"DTSVoiceClarity"), 1);
        EXPECT_EQ(p.As<IxSkinSlider>(u"PhysicalSpeakerAngle")->GetPos(), 20);
        EXPECT_EQ(p.As<IxSkinSlider>(u"DTSVoiceClarityGain")->GetPos(), 40);
        EXPECT_EQ(Enabled(p, u"CanvasSpeakerAngle"), 1);
        Shot(p, "HeadPhoneDTSSS.png");
        // Headphone rendering: the diagram and the speaker canvases follow the driver's value,
        // also when the write fails.
        p.TakeChanges();
        EXPECT_EQ(h->OnButtonClicked(u"ModeHeadphone"), 1);
        EXPECT_EQ(devices.Value(kHeadPhone, u"Enable_SURRSENS_USEHP"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_SURRSENS_USEHP 0"}));
        EXPECT_EQ(Visible(p, u"DiagramHeadphone"), 1);
        EXPECT_EQ(Visible(p, u"DiagramSpeaker"), 0);
        EXPECT_EQ(Enabled(p, u"CanvasExpanFactor"), 0);
        EXPECT_EQ(Enabled(p, u"CanvasSpeakerAngle"), 0);
        devices.Fail(kHeadPhone, u"Enable_SURRSENS_USEHP", true, 6);
        // The setter hands back the driver's code 6 and still reports. The driver's value remains
        // 1, so the headphone diagram stays and the speaker angle stays grey.
        EXPECT_EQ(h->SetUseHeadphone(0), 6);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_SURRSENS_USEHP 0"}));
        EXPECT_EQ(Visible(p, u"DiagramHeadphone"), 1);
        EXPECT_EQ(Enabled(p, u"CanvasSpeakerAngle"), 0);
        // Sliders write the truncated position and answer the link's code.
        EXPECT_EQ(h->OnSliderChanged(u"SoundStageExpansionFactor", 7.9f, 0), 0);
        // The position 7.9 is stored as 7, and the 12.5 below as 12.
        EXPECT_EQ(devices.Value(kHeadPhone, u"SURRSENS_EXPFACTOR"), 7);
        EXPECT_EQ(h->OnSliderChanged(u"DTSVoiceClarityGain", 12.5f, 1), 0);
        EXPECT_EQ(devices.Value(kHeadPhone, u"SURRSENS_DIALOGCLARITY_GAIN"), 12);
        devices.Fail(kHeadPhone, u"SURRSENS_SPEAKERANGLE", true, 6);
        EXPECT_EQ(h->OnSliderChanged(u"PhysicalSpeakerAngle", 9, 1), 6);
        // An unknown slider answers 0, the same as a successful write, so the result alone does
        // not tell the two apart. The karaoke sliders answer 1 when they handle a name.
        EXPECT_EQ(h->OnSliderChanged(u"Other", 9, 1), 0);
        // Dialog clarity: any nonzero state writes 1; a failure leaves the gain and reports
        // nothing.
        p.TakeChanges();
        EXPECT_EQ(h->SetDialogClarity(0), 0);
        EXPECT_EQ(Enabled(p, u"CanvasDTSVoiceClarityGain"), 0);
        // The 5 is stored as 1, and the gain becomes usable again. That is the state the refused
        // call further down has to leave alone.
        EXPECT_EQ(h->SetDialogClarity(5), 0);
        EXPECT_EQ(devices.Value(kHeadPhone, u"ENABLE_SURRSENS_DIALOGCLARITY"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed ENABLE_SURRSENS_DIALOGCLARITY 0",
                                            "changed ENABLE_SURRSENS_DIALOGCLARITY 0"}));
        devices.Fail(kHeadPhone, u"ENABLE_SURRSENS_DIALOGCLARITY", true, 6);
        EXPECT_EQ(h->SetDialogClarity(0), 6);
        EXPECT_EQ(Enabled(p, u"CanvasDTSVoiceClarityGain"), 1);
        EXPECT_EQ(p.TakeChanges(), Strings{});
        // The same rule as for dialog clarity: a state of 3 is written as 1.
        EXPECT_EQ(h->SetMixLFE(3), 0);
        EXPECT_EQ(devices.Value(kHeadPhone, u"SURRSENS_MIXLFE"), 1);
        // A failed switch answers the link's code and changes nothing else.
        devices.Fail(kHeadPhone, u"Enable_SURRSENS_LFX", true, 6);
        // The log is emptied so that the empty list below shows two things: no other property is
        // written after the failure, and the refused write is not logged either.
        devices.ClearLog();
        EXPECT_EQ(h->SwitchEnable(), 6);
        EXPECT_EQ(devices.Writes(), Strings{});
    });
}

TEST_F(SurroundVirtualiserTest, DTSSSIsChangedIgnoresTheRestWhileTheEffectIsOff) {
    Output(kHeadPhone, 7, 0, kDTSSS, 2);
    WithPanel("HeadPhoneDTSSS.qvl", u"HeadPhoneDTSSS", [&](Panel& p) {
        auto* h = p.Handler<CDTSSSHandler>();
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // The factor differs from the reference now, but with the effect off only the switch is
        // compared.
        devices.Set(kHeadPhone, u"SURRSENS_EXPFACTOR", 9);
        EXPECT_EQ(h->IsChanged(), 0);
        devices.Set(kHeadPhone, u"Enable_SURRSENS_LFX", 1);
        EXPECT_EQ(h->IsChanged(), 1);
        // The refresh takes the device's values as the new reference, so the differences in the
        // switch and the factor are gone.
        h->Refresh();
        EXPECT_EQ(h->IsChanged(), 0);
        // With the effect on, the rendering mode is compared as well, and this one value is enough
        // to count as a change.
        devices.Set(kHeadPhone, u"Enable_SURRSENS_USEHP", 1);
        EXPECT_EQ(h->IsChanged(), 1);
    });
}

TEST_F(SurroundVirtualiserTest, NewDevicesGetEachFamilysDefaultsInOrder) {
    Output(kHeadPhone, 7, 0, kDTSSS | kDolbyHPVS, 2);
    // Only the two switches are removed. The other properties still hold the 0 from Output and are
    // written all the same, so the missing switch alone marks the device as new for its family.
    devices.Remove(kHeadPhone, u"Enable_SURRSENS_LFX");
    devices.Remove(kHeadPhone, u"Enable_DHDVS_LFX");
    WithPanel("HeadPhoneDTSSS.qvl", u"HeadPhoneDTSSS", [&](Panel&) {
        devices.ClearLog();
        CDTSSSHandler::InitDefaultSettings(7);
        // The switch is written first, and the speaker angle is the one default that is not 0.
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_SURRSENS_LFX=0", "Enable_SURRSENS_USEHP=0",
                           "SURRSENS_CONTENTTYPE=0", "SURRSENS_EXPFACTOR=0",
                           "ENABLE_SURRSENS_DIALOGCLARITY=0", "SURRSENS_DIALOGCLARITY_GAIN=0",
                           "SURRSENS_MIXLFE=0", "SURRSENS_SPEAKERANGLE=5"}));
        devices.ClearLog();
        CDolbyHPVSHandler::InitDefaultSettings(7);
        EXPECT_EQ(devices.Writes(),
                  (Strings{"Enable_DHDVS_LFX=0", "DH_Mode=0", "DVS_Mode=0", "DHDVS_USEDH=0"}));
        devices.ClearLog();
        // The switches exist since the first run, so neither family writes again and values chosen
        // later would be kept.
        CDolbyHPVSHandler::InitDefaultSettings(7);
        CDTSSSHandler::InitDefaultSettings(7);
        EXPECT_EQ(devices.Writes(), Strings{});
    });
}

TEST_F(SurroundVirtualiserTest, SurroundMaxDiagramsByCountGreysAloneAndSharesOneState) {
    struct Case {
        // The content is grey only at two channels with both aurel and room off, because either of
        // them lifts the restriction. Two channels use the diagram for eight. A count without a
        // diagram, such as 5, shows none of the three even though the effect is on.
        int channels, aurel, room, copy;
        const char16_t* diagram;  // null: none
        int grey;
    } cases[] = {
        {2, 0, 0, 1, u"Diagram_SM_8", 1}, {2, 1, 0, 1, u"Diagram_SM_8", 0},
        {2, 0, 1, 1, u"Diagram_SM_8", 0}, {4, 0, 0, 1, u"Diagram_SM_4", 0},
        {6, 0, 0, 1, u"Diagram_SM_6", 0}, {8, 0, 0, 1, u"Diagram_SM_8", 0},
        {5, 0, 0, 1, nullptr, 0},         {6, 0, 0, 0, nullptr, 0},
    };
    const char16_t* diagrams[] = {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"};
    for (const Case& c : cases) {
        Output(kSpeaker, 1, kSurroundMax, 0, c.channels);
        devices.Set(kSpeaker, u"Enable_RIRIRO_HPSPK_LFX", c.aurel);
        devices.Set(kSpeaker, u"Enable_SS_LFX", c.room);
        devices.Set(kSpeaker, u"Enable_Channel_COPY_LFX", c.copy);
        WithPanel("SpeakerSurroundMax.qvl", u"SpeakerSurroundMax", [&](Panel& p) {
            p.handler->Refresh();
            for (const char16_t* d : diagrams)
                EXPECT_EQ(Visible(p, d), d == c.diagram ? 1 : 0) << c.channels << Narrow(d);
            // The off picture follows the switch and not the diagram, so at five channels with the
            // effect on all four pictures are hidden.
            EXPECT_EQ(Visible(p, u"Diagram_SM_Off"), c.copy ? 0 : 1);
            EXPECT_EQ(Enabled(p, u"GreyMainContent"), 1 - c.grey) << c.channels;
            EXPECT_EQ(Visible(p, u"WarningContent"), c.grey);
            // Refresh copies the device's switch into the shared variable.
            EXPECT_EQ(SurroundMaxOn, c.copy);
            if (c.channels == 2 && c.aurel)
                Shot(p, "SpeakerSurroundMax.png");
        });
        Reset();
    }
    // One state for the speakers and headphones panels.
    Output(kSpeaker, 1, kSurroundMax, 0, 2);
    Output(kHeadPhone, 7, kSurroundMax, 0, 2);
    WithPanel("SpeakerSurroundMax.qvl", u"SpeakerSurroundMax", [&](Panel& p) {
        p.handler->Refresh();
        EXPECT_EQ(SurroundMaxOn, 0);
        // The handler is reference counted, so it is given back with Release further down and not
        // deleted.
        auto* headphones = new CHeadPhoneSurroundMaxHandler;
        // The click goes to the speaker handler, but the variable it sets is the one the
        // headphones handler turns over next.
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnEnableSM"), 1);
        EXPECT_EQ(SurroundMaxOn, 1);
        EXPECT_EQ(headphones->ToggleEnable(), 1);  // the shared state goes off again
        EXPECT_EQ(SurroundMaxOn, 0);
        headphones->Release();
        // The channel-settings button asks for the surround panel of the current output.
        MSG m{};
        // Requests left in the thread's queue by earlier steps are removed first. Otherwise the
        // check after the click could pass on an old message.
        while (PeekMessageW(&m, nullptr, UWM_SWITCH_SURROUND_PANEL, UWM_SWITCH_SURROUND_PANEL,
                            PM_REMOVE)) {
        }
        EXPECT_EQ(p.handler->OnButtonClicked(u"ChannelsSetting"), 1);
        // PeekMessageW does not wait, so the request has to be in the queue by the time the click
        // returns.
        EXPECT_TRUE(PeekMessageW(&m, nullptr, UWM_SWITCH_SURROUND_PANEL, UWM_SWITCH_SURROUND_PANEL,
                                 PM_REMOVE));
        // A failed switch write keeps the flipped state until the next refresh.
        devices.Fail(kSpeaker, u"Enable_Channel_COPY_LFX", true, 6);
        p.TakeChanges();
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnEnableSM"), 1);
        EXPECT_EQ(p.TakeChanges(), (Strings{"changed Enable_Channel_COPY_LFX 1"}));
        EXPECT_EQ(SurroundMaxOn, 0);
        EXPECT_EQ(p.handler->IsChanged(), 0);
        // The switch of another effect counts here too: room is part of the state this panel
        // compares, although surround max itself has not moved.
        devices.Set(kSpeaker, u"Enable_SS_LFX", 1);
        EXPECT_EQ(p.handler->IsChanged(), 1);
    });
}

}  // namespace surround_virtualiser_handler_test

namespace surround_virtualiser_handler_test {

TEST(SurroundVirtualiserWiringTest, EveryPanelNameMakesItsClassAndFourFamiliesWriteDefaults) {
    // The table of default writers is global. Emptying it first makes sure that the counts below
    // come from this registration alone.
    GetDefaultSettingWriters() = {};
    RegisterEffectHandlers();
    // The names need not match one to one. The Quarter panels get the handler of the panel without
    // that word, and the headphones' AurelSurroundSpeakers handler gives its name without the
    // usual ending.
    struct Row {
        const char16_t* panel;
        const char16_t* name;
    } rows[] = {
        {u"HeadPhoneAurelSurroundHeadPhone", u"HeadPhoneAurelSurroundHeadPhoneHandler"},
        {u"SpeakerAurelSurroundHeadPhone", u"SpeakerAurelSurroundHeadPhoneHandler"},
        {u"SpeakerQuarterAurelSurroundHeadPhone", u"SpeakerAurelSurroundHeadPhoneHandler"},
        {u"SpeakerVirtualAurelSurroundHeadPhone", u"SpeakerVirtualAurelSurroundHeadPhoneHandler"},
        {u"SpeakerAurelSurroundSpeakers", u"SpeakerAurelSurroundSpeakersHandler"},
        {u"HeadPhoneAurelSurroundSpeakers", u"HeadPhoneAurelSurroundSpeakers"},
        {u"HeadPhoneDolbyHPVS", u"HeadPhoneDolbyHPVSHandler"},
        {u"SpeakerQuarterDolbyHPVS", u"SpeakerDolbyHPVSHandler"},
        {u"SpeakerVirtualDolbyHPVS", u"SpeakerVirtualDolbyHPVSHandler"},
        {u"HeadPhoneDolbyHPV2", u"HeadPhoneDolbyHPV2Handler"},
        {u"SpeakerDolbyHPV2", u"SpeakerDolbyHPV2Handler"},
        {u"SpeakerQuarterVirtualDolbyHPV2", u"SpeakerVirtualDolbyHPV2Handler"},
        {u"SpeakerDTSSS", u"SpeakerDTSSSHandler"},
        {u"HeadPhoneDTSSS", u"HeadPhoneDTSSSHandler"},
        {u"SpeakerSurroundMax", u"SpeakerSurroundMaxHandler"},
        {u"HeadPhoneSurroundMax", u"HeadPhoneSurroundMaxHandler"},
    };
    for (const Row& r : rows) {
        IHandler* h = CMainHandler::CreateHandler(r.panel);
        // The row is named in the message, and the test stops here because the next lines use the
        // handler.
        ASSERT_NE(h, nullptr) << Narrow(r.panel);
        std::u16string name;
        EXPECT_EQ(h->GetName(name), r.name) << Narrow(r.panel);
        h->Release();
    }
    // This is a reference into the global table, so it may only be used until the table is
    // replaced at the end of the test.
    const auto& writers = GetDefaultSettingWriters().byFeature;
    for (const char16_t* feature :
         {u"AurelSurroundHeadPhone", u"AurelSurroundSpeakers", u"DolbyHPVS", u"DTSSS"})
        EXPECT_EQ(writers.count(feature), 1u) << Narrow(feature);
    // These families register no default writer, so a new device gets no values from them.
    for (const char16_t* none :
         {u"DolbyHPV2", u"SurroundMax", u"VirtualAurelSurroundHeadPhone", u"VirtualDolbyHPVS"})
        EXPECT_EQ(writers.count(none), 0u) << Narrow(none);
    // Both tables outlive the test. They are emptied so that a later test does not find these
    // handlers already registered.
    GetHandlerCreationTable().Clear();
    GetDefaultSettingWriters() = {};
}

}  // namespace surround_virtualiser_handler_test
