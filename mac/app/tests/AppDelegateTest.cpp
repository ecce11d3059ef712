// The application delegate launched from the bundle's own interface file against a settings
// server of a simulated Mac without a headset: the device controls dimmed, the first profile,
// the bindings of the widget map, the EQ presets, the meters and the status display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <CoreAudio/HalLocal.h>
#include <IOKit/IOKitRegistry.h>

#include "platform/mac/system/Sandbox.h"
#include "mac/app/AppDelegate.h"
#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

const auto* const g_appBroker = ::testing::AddGlobalTestEnvironment(new LinkBrokerEnvironment);

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HX_MAC_HEADLESS", "1", 1);
        const std::string root = LinkBrokerEnvironment::Root();
        ASSERT_TRUE(MacSystem::SandboxSetRoot(root));
        const std::string apps = root + "/Applications";
        ASSERT_EQ(std::system(("rm -rf '" + apps + "/TervelAudio.app' && mkdir -p '" + apps +
                               "' && cp -R '" HX_APP_BUNDLE "' '" + apps + "/'")
                                  .c_str()),
                  0);
        NSBundle::SetMainBundlePath("/Applications/TervelAudio.app");
        NSApplication::Reset();
        HxCoreAudioLocalReset();
        MacIOKit::RegistryClear();
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(NSSTR("Profil"));
        for (const char* k :
             {"MusicRenderFX", "GamingRenderFX", "CaptureFX", "3DSound", "Reverb", "EQ", "Clarity",
              "Compressor", "BassBoost", "VolumeBoost", "ANR", "NoiseGate"}) {
            NSUserDefaults::standardUserDefaults()->removeObjectForKey(
                NSString::stringWithUTF8String(k));
        }
    }
    void TearDown() override {
        if (m_delegate) {
            m_delegate->applicationWillTerminate(nullptr);
        }
        NSBundle::SetMainBundlePath("");
        HxCoreAudioLocalReset();
        MacIOKit::RegistryClear();
    }
    // A headset of the table: its USB device and its audio device of the same name.
    static AudioObjectID Plug(uint32_t productId, const std::string& name) {
        CoreAudioServer::HalDeviceConfig config;
        config.name = name;
        config.modelUid = name + ":uid";
        config.output = {2, 1, true, true, -40 * 256, 0};
        config.input = {1, 1, false, false, -20 * 256, 0};
        const AudioObjectID id = HxCoreAudioLocalAddDevice(&config);
        MacIOKit::RegistryPlug(0x2F70, productId, name);
        return id;
    }
    // The listeners' work reaches the main thread's run loop and has run there; it may change
    // the device again and call the listeners once more.
    static void Settle() {
        for (int round = 0; round < 2; ++round) {
            HxCoreAudioFlushNotifications();
            ASSERT_TRUE(HxRunLoopDrainBlocks());
        }
    }
    // What NSApplicationMain does up to the run loop.
    void Launch() {
        NSApplication* app = NSApplication::sharedApplication();
        NSRef<NSString> path =
            NSBundle::mainBundle()->pathForResource_ofType(NSSTR("MainMenu"), NSSTR("xib"));
        ASSERT_TRUE(path);
        std::string error;
        ASSERT_TRUE(NSLoadInterfaceFile(path->Text(), app, m_nib, error)) << error;
        m_delegate = NSDynamicCast<AppDelegate>(m_nib.Named("delegate"));
        ASSERT_NE(m_delegate, nullptr);
        app->setDelegate(m_delegate);
        NSAwakeInterface(m_nib);
        m_delegate->applicationDidFinishLaunching(nullptr);
        ASSERT_NE(m_delegate->Server(), nullptr);
    }
    float Float(int32_t id) {
        NSRef<NSNumber> v = m_delegate->Server()->GetSettingValue(id);
        return v ? v->floatValue() : NAN;
    }
    std::string Shot(const char* name) {
        const char* dir = std::getenv("HX_SCREENSHOT_DIR");
        std::string folder = dir && *dir ? dir : "app-screenshots";
        mkdir(folder.c_str(), 0755);
        return folder + "/" + name;
    }
    NSInterfaceFile m_nib;
    AppDelegate* m_delegate = nullptr;
};

TEST_F(AppDelegateTest, LaunchWithoutAHeadsetDimsTheDeviceControlsAndSelectsMusic) {
    Launch();
    AppDelegate* d = m_delegate;
    EXPECT_EQ(d->OutputDevice(), 0u);
    EXPECT_DOUBLE_EQ(d->m_volumeSlider->alphaValue(), 0.4);
    EXPECT_FALSE(d->m_volumeSlider->isEnabled());
    EXPECT_FALSE(d->m_muteButton->isEnabled());
    EXPECT_EQ(d->m_muteButton->state(), 0);
    EXPECT_FALSE(d->m_audioThruButton->isEnabled());
    EXPECT_FALSE(d->m_onOffButton->isEnabled());
    // First launch: Music selected and stored; the profile buttons follow the disabled switch.
    NSString* profile = NSUserDefaults::standardUserDefaults()->stringForKey(NSSTR("Profil"));
    ASSERT_TRUE(profile);
    EXPECT_STREQ(profile->UTF8String(), "Music");
    EXPECT_EQ(d->m_musicProfileButton->state(), 1);
    EXPECT_EQ(d->m_gamingProfileButton->state(), 0);
    EXPECT_FALSE(d->m_musicProfileButton->isEnabled());
    // The on/off switch is on but disabled: the status display is off.
    EXPECT_EQ(d->m_onOffButton->intValue(), 1);
    EXPECT_TRUE(d->m_backgroundFlow->isHidden());
    EXPECT_TRUE(d->m_backgroundFlowMusic->isHidden());
    EXPECT_EQ(d->m_backgroundRadar->image(),
              NSImage::imageNamed(NSSTR("Radar_background_off.png")));
    EXPECT_FALSE(d->m_frontLeftSpk->isEnabled());
    // Every bound control is disabled with the switch, and the meters stand on their circle.
    EXPECT_FALSE(d->m_eqButton->isEnabled());
    EXPECT_FALSE(d->m_eq1kSlider->isEnabled());
    EXPECT_FALSE(d->m_frontSlider->isEnabled());
    CHalvionVUMeter* fl = d->Meter(0);
    ASSERT_NE(fl, nullptr);
    EXPECT_NEAR(fl->frame().origin.x, 197.5, 1e-3);
    EXPECT_NEAR(fl->frame().origin.y, 321.095, 1e-3);
    EXPECT_DOUBLE_EQ(fl->frameCenterRotation(), 570);
    EXPECT_EQ(fl->superview(), d->window->contentView());
    // The poll asks the server: no plug-in answers, so every level is what the application's
    // own bank holds for the ids 221 to 227 in order.
    d->UpdateVuMeters();
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(d->VuBuffer()[i], Float(221 + i)) << i;
    }
    ASSERT_TRUE(HxAppKit::Screenshot(d->window, Shot("app-no-headset.png")));
    hx::gfx::SurfacePtr s = d->window->Compose()->Copy();
    // The dimmed volume slider's track is darker than when lit.
    d->m_volumeSlider->setAlphaValue(1.0);
    hx::gfx::SurfacePtr lit = d->window->Compose()->Copy();
    const NSRect vf = d->m_volumeSlider->frame();
    const int px = int(vf.origin.x + vf.size.width / 2),
              py = s->Height() - 1 - int(vf.origin.y + 8);
    EXPECT_NE(s->Pixel(px, py), lit->Pixel(px, py));
}

TEST_F(AppDelegateTest, RockFromTheMenuTurnsTheEqualiserOnWithItsBands) {
    Launch();
    AppDelegate* d = m_delegate;
    NSMenuItem* presets = NSApp->mainMenu()->itemWithTitle(NSSTR("EQ Presets"));
    ASSERT_TRUE(presets && presets->submenu());
    NSMenuItem* rock = presets->submenu()->itemWithTitle(NSSTR("Rock"));
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->tag(), 1);
    ASSERT_TRUE(NSApp->sendAction_to_from(rock->action(), nullptr, rock));
    NSRef<NSNumber> eq = d->Server()->GetSettingValue(92);
    EXPECT_TRUE(eq && eq->boolValue());
    EXPECT_EQ(d->m_eqButton->intValue(), 1);
    const float rockBands[8] = {2, 3, -1, -1, 0, 0, 4, 4};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(Float(95 + i), rockBands[i]) << i;
    }
    EXPECT_FLOAT_EQ(d->m_eq1kSlider->floatValue(), (-1.0f + 9.0f) / 18.0f * 100.0f);
    // Without a headset the switches stay dimmed; enabling the on/off switch (as the device
    // search does when one is found) lights the equaliser switch.
    EXPECT_FALSE(d->m_eqButton->isEnabled());
    hx::gfx::SurfacePtr dim = d->window->Compose()->Copy();
    d->m_onOffButton->setEnabled(YES);
    EXPECT_TRUE(d->m_eqButton->isEnabled());
    EXPECT_TRUE(d->m_eq1kSlider->isEnabled());
    ASSERT_TRUE(HxAppKit::Screenshot(d->window, Shot("app-rock.png")));
    hx::gfx::SurfacePtr s = d->window->Compose();
    const NSRect ef = d->m_eqButton->frame();
    int litPixels = 0;
    for (int y = int(ef.origin.y); y < int(ef.origin.y + ef.size.height); ++y) {
        for (int x = int(ef.origin.x); x < int(ef.origin.x + ef.size.width); ++x) {
            const int row = s->Height() - 1 - y;
            const hx::gfx::Color c = hx::gfx::Unpremultiply(s->Pixel(x, row));
            litPixels += s->Pixel(x, row) != dim->Pixel(x, row) && c.b > 150 && c.r < 120;
        }
    }
    EXPECT_GT(litPixels, 20);
    // The reset sets every band to 0 and leaves the switch.
    d->ResetEQ(nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(Float(95 + i), 0) << i;
    }
    eq = d->Server()->GetSettingValue(92);
    EXPECT_TRUE(eq && eq->boolValue());
}

TEST_F(AppDelegateTest, WidgetsWriteTheirIdsAndFollowTheFirstOne) {
    Launch();
    AppDelegate* d = m_delegate;
    // The front slider writes 70 and 71 alike.
    d->m_frontSlider->setEnabled(YES);
    d->m_frontSlider->setDoubleValue(50);
    d->m_frontSlider->sendAction_to(d->m_frontSlider->action(), nullptr);
    EXPECT_FLOAT_EQ(Float(70), -13.5f);
    EXPECT_FLOAT_EQ(Float(71), -13.5f);
    // Another instance's change of 71 leaves it, one of 70 moves it.
    d->Server()->Bank()->WriteSetting(static_cast<EHalvionSetting>(71), 9.0f);
    d->UpdateSetting_WithValue(71, NSNumber::numberWithFloat(9));
    EXPECT_DOUBLE_EQ(d->m_frontSlider->doubleValue(), 50);
    d->Server()->Bank()->WriteSetting(static_cast<EHalvionSetting>(70), 9.0f);
    d->UpdateSetting_WithValue(70, NSNumber::numberWithFloat(9));
    EXPECT_DOUBLE_EQ(d->m_frontSlider->doubleValue(), 100);
    // A switch takes the value without writing it again; unknown ids are ignored.
    d->UpdateSetting_WithValue(92, NSNumber::numberWithBool(YES));
    EXPECT_EQ(d->m_eqButton->intValue(), 1);
    d->UpdateSetting_WithValue(300, NSNumber::numberWithBool(YES));
    // The compressor on turns the render-effects switch on at the next binding.
    d->m_renderFXButton->setIntValue(0);
    ASSERT_EQ(d->Server()->SetSetting_withBoolValue(18, true), 0);
    d->InterfaceInit(NO);
    EXPECT_EQ(d->m_renderFXButton->intValue(), 1);
    EXPECT_EQ(d->WidgetList()->objectForKey(NSNumber::numberWithInt(71)), nullptr);
    EXPECT_EQ(d->WidgetList()->objectForKey(NSNumber::numberWithInt(70)), d->m_frontSlider);
    // The gain reset writes the traits' defaults to every id of the five sliders and shows them.
    ASSERT_EQ(d->Server()->SetSetting_withFloatValue(72, 6), 0);
    d->ResetGainSliders(nullptr);
    for (int32_t id : {70, 71, 72, 73, 74, 75, 76, 77}) {
        EXPECT_FLOAT_EQ(Float(id), 0) << id;
    }
    EXPECT_DOUBLE_EQ(d->m_centerSlider->doubleValue(), 36.0 / 45.0 * 100.0);
}

TEST_F(AppDelegateTest, ProfilesLoadTheirFilesAndResetLoadsTheDefaults) {
    Launch();
    AppDelegate* d = m_delegate;
    d->SelectProfile(d->m_gamingProfileButton);
    EXPECT_STREQ(
        NSUserDefaults::standardUserDefaults()->stringForKey(NSSTR("Profil"))->UTF8String(),
        "Gaming");
    EXPECT_EQ(d->m_gamingProfileButton->state(), 1);
    EXPECT_EQ(d->m_musicProfileButton->state(), 0);
    EXPECT_FLOAT_EQ(Float(100), 5);  // the Gaming file's 4 kHz band
    auto presetPath = [&] {
        NSString* path = d->Server()->DistributedServer()->PresetSettingsPath();
        return std::string(path ? path->UTF8String() : "");
    };
    const std::string gamingPath = presetPath();
    EXPECT_TRUE(gamingPath.size() > 11 &&
                gamingPath.compare(gamingPath.size() - 11, 11, "/Gaming.hsx") == 0)
        << gamingPath;
    ASSERT_EQ(d->Server()->SetSetting_withFloatValue(100, -7), 0);
    d->resetCurrentProfile(nullptr);
    EXPECT_FLOAT_EQ(Float(100), 5);
    // The defaults are loaded, and saves still go to the profile's own preset file.
    EXPECT_EQ(presetPath(), gamingPath);
    EXPECT_FLOAT_EQ(d->m_eq4kSlider->floatValue(), (5.0f + 9.0f) / 18.0f * 100.0f);
    // Music and Gaming differ audibly, in their bands.
    d->SelectProfile(d->m_musicProfileButton);
    EXPECT_NE(Float(100), 5);
}

TEST_F(AppDelegateTest, TheHeadsetComesAndGoesWithoutARestart) {
    Launch();
    AppDelegate* d = m_delegate;
    ASSERT_FALSE(d->m_onOffButton->isEnabled());
    // Two headsets of the table: the one later in the table wins.
    const AudioObjectID first = Plug(0x0701, "HX-70 Headset A");
    const AudioObjectID later = Plug(0x070A, "HX-70 Headset B");
    Settle();
    EXPECT_EQ(d->OutputDevice(), later);
    EXPECT_DOUBLE_EQ(d->m_volumeSlider->alphaValue(), 1.0);
    EXPECT_TRUE(d->m_volumeSlider->isEnabled());
    EXPECT_TRUE(d->m_muteButton->isEnabled());
    EXPECT_TRUE(d->m_audioThruButton->isEnabled());
    EXPECT_TRUE(d->m_onOffButton->isEnabled());
    EXPECT_TRUE(d->m_musicProfileButton->isEnabled());
    EXPECT_FALSE(d->m_backgroundFlow->isHidden());
    EXPECT_FALSE(d->m_backgroundFlowMusic->isHidden());
    EXPECT_TRUE(d->m_backgroundFlowGaming->isHidden());
    EXPECT_EQ(d->m_backgroundRadar->image(), NSImage::imageNamed(NSSTR("Radar_background_on.png")));
    ASSERT_TRUE(HxAppKit::Screenshot(d->window, Shot("app-headset.png")));
    // Element 0 at 0.3 and element 1 at 0.7 show 70.
    ASSERT_EQ(CAudioDeviceTools::SetVolume(0.3f, 0, later, false), 0);
    ASSERT_EQ(CAudioDeviceTools::SetVolume(0.7f, 1, later, false), 0);
    Settle();
    EXPECT_NEAR(d->m_volumeSlider->floatValue(), 70, 0.01);
    // The slider at 0 mutes the device and the listener turns the mute button off; above 0
    // unmutes it.
    EXPECT_EQ(d->m_muteButton->state(), 1);
    d->m_volumeSlider->setFloatValue(0);
    d->SetMasterVolume(d->m_volumeSlider);
    Settle();
    bool muted = false;
    EXPECT_EQ(CAudioDeviceTools::GetMute(&muted, later), 0);
    EXPECT_TRUE(muted);
    EXPECT_EQ(d->m_muteButton->state(), 0);
    d->m_volumeSlider->setFloatValue(40);
    d->SetMasterVolume(d->m_volumeSlider);
    Settle();
    EXPECT_EQ(CAudioDeviceTools::GetMute(&muted, later), 0);
    EXPECT_FALSE(muted);
    EXPECT_EQ(d->m_muteButton->state(), 1);
    // The pass-through runs until the headset goes: then it stops and its button is off.
    d->m_audioThruButton->setIntValue(1);
    d->SetAudioThru(d->m_audioThruButton);
    EXPECT_TRUE(HxCoreAudioIsRunning(later, d->AudioThru()->OutputProcID()));
    MacIOKit::RegistryClear();
    ASSERT_TRUE(HxCoreAudioLocalRemoveDevice(later));
    ASSERT_TRUE(HxCoreAudioLocalRemoveDevice(first));
    Settle();
    EXPECT_EQ(d->OutputDevice(), 0u);
    EXPECT_FALSE(d->AudioThru()->IsPlaying());
    EXPECT_FALSE(HxCoreAudioIsRunning(later, d->AudioThru()->OutputProcID()));
    EXPECT_EQ(d->m_audioThruButton->intValue(), 0);
    EXPECT_FALSE(d->m_audioThruButton->isEnabled());
    EXPECT_DOUBLE_EQ(d->m_volumeSlider->alphaValue(), 0.4);
}

TEST_F(AppDelegateTest, ReopenBringsTheClosedWindowBackAsKey) {
    Launch();
    AppDelegate* d = m_delegate;
    d->window->orderOut(nullptr);
    EXPECT_FALSE(d->window->isVisible());
    EXPECT_TRUE(d->applicationShouldHandleReopen_hasVisibleWindows(NSApp, NO));
    EXPECT_TRUE(d->window->isVisible());
    EXPECT_TRUE(d->window->isKeyWindow());
}

TEST_F(AppDelegateTest, AStoredProfileIsSelectedWithoutLoadingItsFile) {
    struct Case {
        const char* stored;
        const char* selected;
        bool music;
    } cases[] = {{"Movies", "Movies", false}, {"Jazz", "Music", true}};
    for (const Case& c : cases) {
        NSUserDefaults::standardUserDefaults()->setObject_forKey(
            NSString::stringWithUTF8String(c.stored), NSSTR("Profil"));
        m_nib = NSInterfaceFile();
        Launch();
        AppDelegate* d = m_delegate;
        EXPECT_STREQ(
            NSUserDefaults::standardUserDefaults()->stringForKey(NSSTR("Profil"))->UTF8String(),
            c.selected)
            << c.stored;
        EXPECT_EQ(d->m_movieProfileButton->state(), c.music ? 0 : 1) << c.stored;
        EXPECT_EQ(d->m_musicProfileButton->state(), c.music ? 1 : 0) << c.stored;
        d->applicationWillTerminate(nullptr);
        m_delegate = nullptr;
        NSApplication::Reset();
    }
}

TEST_F(AppDelegateTest, TheSwitchesRuleTheTreeAndTheFlowLayers) {
    Plug(0x0701, "HX-70 Headset");
    Launch();
    AppDelegate* d = m_delegate;
    ASSERT_TRUE(d->m_onOffButton->isEnabled());
    // The microphone-effects switch off hides its layer; the render layer follows its own.
    d->m_captureFXButton->setIntValue(0);
    d->m_renderFXButton->setIntValue(1);
    d->updateFlow();
    EXPECT_TRUE(d->m_backgroundMicFx->isHidden());
    EXPECT_FALSE(d->m_backgroundFlowSpkFx->isHidden());
    // Each flow's caption is shown with its flow, the 3D sound's too.
    for (int surround : {0, 1}) {
        d->m_virtualSurroundButton->setIntValue(surround);
        d->updateFlow();
        EXPECT_EQ(d->m_backgroundReverbFx->isHidden(), !surround);
        EXPECT_EQ(d->m_reverbFxFlowCaption->isHidden(), !surround);
    }
    EXPECT_TRUE(d->m_micFxFlowCaption->isHidden());
    EXPECT_FALSE(d->m_spkFxFlowCaption->isHidden());
    EXPECT_FALSE(d->m_flowCaption->isHidden());
    // Gaming selected: its flow alone among the profiles.
    d->SelectProfile(d->m_gamingProfileButton);
    EXPECT_FALSE(d->m_backgroundFlowGaming->isHidden());
    EXPECT_TRUE(d->m_backgroundFlowMusic->isHidden());
    // The on/off switch off: every switch and slider of the tree is disabled.
    d->m_onOffButton->setState(0);
    d->m_onOffButton->sendAction_to(d->m_onOffButton->action(), nullptr);
    d->InterfaceInit(NO);
    for (NSControl* c : {(NSControl*)d->m_eqButton, (NSControl*)d->m_eq16kSlider,
                         (NSControl*)d->m_compressorButton, (NSControl*)d->m_compressorSlider,
                         (NSControl*)d->m_noiseGateSlider, (NSControl*)d->m_reverbSlider,
                         (NSControl*)d->m_rearSlider, (NSControl*)d->m_captureFXButton}) {
        EXPECT_FALSE(c->isEnabled()) << c->OutletName();
    }
    EXPECT_TRUE(d->m_backgroundFlow->isHidden());
    EXPECT_TRUE(d->m_flowCaption->isHidden());
    EXPECT_TRUE(d->m_spkFxFlowCaption->isHidden());
}

}  // namespace
