/*
 * Runs the control application: it binds sliders and buttons to the numbered settings of a
 * settings server, follows the headset's audio device, switches profiles and EQ presets, and polls
 * seven VU meters. Launch fixes the order: the server comes first, then the profile, then
 * InterfaceInit, which binds the controls, and only then the device search, the menu and the meter
 * timer. InterfaceInit runs again after a profile, preset or reset has changed the settings, so
 * that the controls follow the server. The Core Audio listeners only queue work on the main
 * thread. Whether the headset is present is kept in the enabled state of m_onOffButton, which
 * AudioHardwareInit sets and the flow, radar and profile updates read.
 */
#include "mac/app/AppDelegate.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSRunLoop.h>

#include <cmath>

#include "mac/app/EQPresets.h"
#include "mac/app/SettingsFileCheck.h"
#include "mac/app/VuMeterLayout.h"
#include "mac/coreaudiotools/AllowedDeviceTable.h"
#include "mac/coreaudiotools/AudioDeviceTools.h"
#include "mac/common/Log.h"
#include "mac/settings/SettingsFile.h"

namespace AppDelegateFile {

// Converts a plain setting number for the binding calls. It checks no range, so the numbers in the
// tables below have to be right.
EHalvionSetting Id(int32_t id) {
    return static_cast<EHalvionSetting>(id);
}

// The button is a pointer to member, so one constant table serves while the real button is looked
// up in the delegate at each use. That button can be null when its outlet was not connected.
struct Profile {
    const char* name;
    CProfileButton* AppDelegate::*button;
    const char* presetFile;
    const char* defaultFile;
};
// The name is also the value stored under "Profil". Renaming a row makes an older stored value
// match nothing, and ProfileButtonsInit then falls back to Music. The preset file follows the
// user's changes, while the default file is only loaded by resetCurrentProfile.
const Profile kProfiles[4] = {
    {"Music", &AppDelegate::m_musicProfileButton, "Music", "MusicDefault"},
    {"Movies", &AppDelegate::m_movieProfileButton, "Movies", "MoviesDefault"},
    {"Communication", &AppDelegate::m_comProfileButton, "Communication", "CommunicationDefault"},
    {"Gaming", &AppDelegate::m_gamingProfileButton, "Gaming", "GamingDefault"},
};

// Gives null when there is no main bundle or the bundle has no such .hsx resource, so callers test
// the path before they load it.
NSRef<NSString> ResourcePath(const char* name) {
    NSBundle* bundle = NSBundle::mainBundle();
    if (!bundle) {
        return nullptr;
    }
    return bundle->pathForResource_ofType(NSString::stringWithUTF8String(name), NSSTR("hsx"));
}

// Every state but off counts as on, and a button that is not connected counts as off.
bool IsOn(NSButton* b) {
    return b && b->state() != 0;
}

// The comparison is exact and case-sensitive: "Music" matches, "music" does not. A null name
// matches nothing.
bool IsProfileName(const NSString* name) {
    for (const Profile& p : kProfiles) {
        if (name && name->isEqualToString(NSString::stringWithUTF8String(p.name))) {
            return true;
        }
    }
    return false;
}

}  // namespace AppDelegateFile

using namespace AppDelegateFile;

// Selectors by which the timer, the listeners' main-thread calls and the EQ menu items reach these
// methods. Each string has to equal the one interned where it is used, including the colon that
// marks a sender argument.
const NSMethod kAppDelegateMethods[] = {
    NSMethodRow<&AppDelegate::AudioHardwareInit>("AudioHardwareInit"),
    NSMethodRow<&AppDelegate::UpdateVolumeSlider>("UpdateVolumeSlider"),
    NSMethodRow<&AppDelegate::UpdateMute>("UpdateMute"),
    NSMethodRow<&AppDelegate::UpdateVuMeters>("UpdateVuMeters"),
    NSMethodRow<&AppDelegate::SetMasterVolume>("SetMasterVolume:"),
    NSMethodRow<&AppDelegate::SetMute>("SetMute:"),
    NSMethodRow<&AppDelegate::SetAudioThru>("SetAudioThru:"),
    NSMethodRow<&AppDelegate::SetMasterOnOff>("SetMasterOnOff:"),
    NSMethodRow<&AppDelegate::FlowTrigger>("FlowTrigger:"),
    NSMethodRow<&AppDelegate::SelectProfile>("SelectProfile:"),
    NSMethodRow<&AppDelegate::resetCurrentProfile>("resetCurrentProfile:"),
    NSMethodRow<&AppDelegate::SetEQPreset>("SetEQPreset:"),
    NSMethodRow<&AppDelegate::ResetEQ>("ResetEQ:"),
    NSMethodRow<&AppDelegate::ResetGainSliders>("ResetGainSliders:"),
};
NS_DEFINE_CLASS_METHODS(AppDelegate, NSObject, "AppDelegate", kAppDelegateMethods)

AppDelegate::~AppDelegate() {
    // The server was given a bare pointer to this object at launch, so it has to drop it before
    // the object is gone.
    if (m_psettings) {
        m_psettings->RemoveDelegate(this);
    }
}

// The macro expands to one test for each outlet in the list. The member is assigned before the
// result is checked, so a value of the wrong type leaves it null and returns false, as an unknown
// name does.
bool AppDelegate::SetOutlet(const std::string& name, NSObject* value) {
#define HX_APP_OUTLET_SET(member, type)      \
    if (name == #member) {                   \
        member = NSDynamicCast<type>(value); \
        return member != nullptr;            \
    }
    HX_APP_OUTLETS(HX_APP_OUTLET_SET)
#undef HX_APP_OUTLET_SET
    return false;
}

// Uses the order of VuMetersInit, with the sides before the rears. UpdateVuMeters has the rears
// first: index 3 is side left here but rear left there. An index of 7 or more gives null.
CHalvionVUMeter* AppDelegate::Meter(size_t i) const {
    const NSRef<CHalvionVUMeter>* meters[] = {
        &m_frontLeftVuMeter, &m_frontRightVuMeter, &m_centerVuMeter,   &m_sideLeftVuMeter,
        &m_sideRightVuMeter, &m_rearLeftVuMeter,   &m_rearRightVuMeter};
    return i < 7 ? meters[i]->get() : nullptr;
}

// ---- Launch, shutdown, reopen ----

void AppDelegate::applicationDidFinishLaunching(NSNotification*) {
    m_ppreferences = NSUserDefaults::standardUserDefaults();
    m_eqPresetArray = AppEQPresets::MakeArray();
    // Looked at before the server reads it: without it the server holds the defaults.
    const bool sharedLost =
        AppSettingsFiles::Check(NSString::stringWithUTF8String(
            HalvionSettings::kSharedSettingsFile)) != AppSettingsFiles::EFileState::Readable;
    // With the flag off no server is made here and m_psettings stays as it was. If it is null, the
    // else branch below logs that, and it ends the application only when the flag is set.
    if (s_bcreateServer) {
        m_psettings = NSNew<CHvSetServer>();
        // A failed registration is only logged; the launch goes on with the server object.
        if (m_psettings->RegisterWithPrefix(NSSTR("tervelaudio")) != 0) {
            Common::MacLog(Common::eMacLog_Info, NSSTR("%@"),
                           NSSTR("Unable to register the server."));
        }
        m_psettings->SetServerMUID(NSSTR("TervelUI"));
    }
    // Has to exist before ProfileButtonsInit: on a first launch that goes through SelectProfile
    // into InterfaceInit, which already adds controls to this map.
    m_awidgetList = NSMutableDictionary::dictionary();
    if (m_psettings) {
        // A stored profile's file is not loaded at launch (a first launch loads Music's).
        const bool storedProfile =
            m_ppreferences && IsProfileName(m_ppreferences->stringForKey(NSSTR("Profil")));
        ProfileButtonsInit();
        // Must follow ProfileButtonsInit, because RestoreCurrentProfile finds the profile by its
        // lit button.
        if (sharedLost && storedProfile) {
            RestoreCurrentProfile();
        }
        // Comes after any loading, so the controls are bound to the final values.
        InterfaceInit(YES);
        VuMetersInit();
        m_psettings->AddDelegate(this);
    } else {
        Common::MacLog(Common::eMacLog_Info, NSSTR("%@"),
                       NSSTR("Unable to do connection with the service or driver. Tervel Audio "
                             "crashed."));
        if (NSApp && s_bcreateServer) {
            NSApp->terminate(this);
        }
    }
    // Made before AudioHardwareInit, which hands it the device ids.
    m_audioThru = NSNew<CAudioThru>();
    AudioHardwareInit();
    MenuInit();
    // This property changes when an audio device appears or goes away, so plugging the headset in
    // or out repeats the search.
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal, 0};
    if (AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, DeviceListener, this) !=
        0) {
        Common::MacLog(Common::eMacLog_Info, NSSTR("%@"),
                       NSSTR("Unable to create a device list listener"));
    }
    // One slot for each meter. The ids are listed in PollOrder's order, and UpdateVuMeters relies
    // on the readings coming back in that same order.
    m_pfvuMeterEnergyBuf = std::make_unique<float[]>(7);
    m_avuMeterSettingsList = NSMutableArray::arrayWithCapacity(7);
    for (int32_t id : AppVuMeters::PollOrder()) {
        m_avuMeterSettingsList->addObject(NSNumber::numberWithInt(id));
    }
    // 0.08 seconds gives 12.5 updates a second. The common modes keep the timer firing while a
    // slider is dragged or a menu is open, when the default mode alone would hold it back.
    NSRef<NSTimer> timer = NSTimer::timerWithTimeInterval_target_selector_userInfo_repeats(
        0.08, this, NSInternSelector("UpdateVuMeters"), nullptr, YES);
    NSRunLoop::mainRunLoop()->addTimer_forMode(timer, NSRunLoopCommonModes);
    if (window) {
        window->makeKeyAndOrderFront(nullptr);
    }
}

void AppDelegate::applicationWillTerminate(NSNotification*) {
    if (m_psettings) {
        m_psettings->Unregister();
    }
}

// A visible window is only brought forward, while a hidden one is also made key. YES lets AppKit
// go on with its usual handling.
BOOL AppDelegate::applicationShouldHandleReopen_hasVisibleWindows(NSApplication*, BOOL visible) {
    if (window) {
        if (visible) {
            window->orderFront(this);
        } else {
            window->makeKeyAndOrderFront(this);
        }
    }
    return YES;
}

// ---- The headset's device ----

OSStatus DeviceListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client) {
    // Core Audio can call this on a thread of its own, while the controls may be touched only on
    // the main one. NO means the audio thread does not wait for the update. The client pointer is
    // the delegate passed at registration.
    static_cast<AppDelegate*>(client)->performSelectorOnMainThread_withObject_waitUntilDone(
        NSInternSelector("AudioHardwareInit"), nullptr, NO);
    return 0;
}
// Registered for two volume elements, so one change can queue the update twice. Each run reads the
// current volume afresh, so no value has to be carried along.
OSStatus MasterVolumeListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                              void* client) {
    static_cast<AppDelegate*>(client)->performSelectorOnMainThread_withObject_waitUntilDone(
        NSInternSelector("UpdateVolumeSlider"), nullptr, NO);
    return 0;
}
OSStatus MuteListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client) {
    static_cast<AppDelegate*>(client)->performSelectorOnMainThread_withObject_waitUntilDone(
        NSInternSelector("UpdateMute"), nullptr, NO);
    return 0;
}

// Runs at launch and after each change of the device list. It looks the headset up again from
// nothing, then enables or disables the controls to match.
void AppDelegate::AudioHardwareInit() {
    m_uioutputDevice = 0;
    m_uiinputDevice = 0;
    // The search does not stop at the first hit, so the last matching row wins: if two rows give
    // the ids 41 and 57, 57 is used. Input and output are the same device.
    for (const SAllowedDevice& d : AllowedDeviceTable) {
        AudioDeviceID id =
            CAudioDeviceTools::FindDevice(uint64_t(d.vendorId), uint64_t(d.productId));
        if (id != 0) {
            m_uioutputDevice = m_uiinputDevice = id;
            Common::Log(Common::eLogLevel_Trace, "Oaklyn", "finded :: %i", int(id));
        }
    }
    const bool found = m_uioutputDevice != 0;
    if (m_volumeSlider) {
        m_volumeSlider->setAlphaValue(found ? 1.0 : 0.4);
        m_volumeSlider->setEnabled(found);
    }
    if (m_muteButton) {
        m_muteButton->setEnabled(found);
        if (!found) {
            m_muteButton->setState(0);
        }
    }
    // Stopped before the ids are passed on below, since both are 0 when no headset was found.
    if (!found && m_audioThru) {
        m_audioThru->Stop();
    }
    // Losing the headset also switches the button off. When the headset returns the button is
    // enabled again but stays off, so the user has to restart the monitoring.
    if (m_audioThruButton) {
        if (!found) {
            m_audioThruButton->setIntValue(0);
        }
        m_audioThruButton->setEnabled(found);
    }
    if (m_onOffButton) {
        m_onOffButton->setEnabled(found);
    }
    if (m_audioThru) {
        m_audioThru->SetInputDevice_AndOutputDevice(m_uiinputDevice, m_uioutputDevice);
    }
    // Element 0 is the device's main volume and element 1 its first channel. Both are watched
    // because a device may offer only one of them.
    const AudioObjectPropertyAddress volume0{kAudioDevicePropertyVolumeScalar,
                                             kAudioDevicePropertyScopeOutput, 0};
    const AudioObjectPropertyAddress volume1{kAudioDevicePropertyVolumeScalar,
                                             kAudioDevicePropertyScopeOutput, 1};
    const AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, kAudioDevicePropertyScopeOutput,
                                          0};
    AudioObjectAddPropertyListener(m_uioutputDevice, &volume0, MasterVolumeListener, this);
    AudioObjectAddPropertyListener(m_uioutputDevice, &volume1, MasterVolumeListener, this);
    AudioObjectAddPropertyListener(m_uioutputDevice, &mute, MuteListener, this);
    UpdateVolumeSlider();
    UpdateMute();
    // These three read whether m_onOffButton is enabled, so they have to come after it was set
    // above.
    updateFlow();
    updateRadar();
    updateProfiles();
}

// Reads the main volume and the first channel, whatever the variable names say, and shows the
// larger one. With 0.3 and 0.45 the slider goes to 45.
void AppDelegate::UpdateVolumeSlider() {
    float left = 0.0f, right = 0.0f;
    CAudioDeviceTools::GetVolume(&left, 0, m_uioutputDevice, false);
    CAudioDeviceTools::GetVolume(&right, 1, m_uioutputDevice, false);
    if (m_volumeSlider) {
        m_volumeSlider->setFloatValue(std::max(left, right) * 100.0f);
    }
}

// Turns the slider position into 0 to 1 by its cell's maximum: 45 of 100 gives 0.45.
// UpdateVolumeSlider multiplies by a fixed 100, so the two agree only while that maximum is 100.
void AppDelegate::SetMasterVolume(NSObject* sender) {
    NSSlider* slider = NSDynamicCast<NSSlider>(sender);
    NSSliderCell* cell = slider ? NSDynamicCast<NSSliderCell>(slider->cell()) : nullptr;
    // A maximum of 0 would divide by zero below, so nothing is changed then.
    if (!cell || !(cell->maxValue() != 0)) {
        return;
    }
    const float v = static_cast<float>(slider->floatValue() / cell->maxValue());
    // Written to the main element and to channels 1 and 2, so that a device with only one kind of
    // volume control follows too.
    CAudioDeviceTools::SetMasterVolume(v, m_uioutputDevice, false);
    CAudioDeviceTools::SetVolume(v, 1, m_uioutputDevice, false);
    CAudioDeviceTools::SetVolume(v, 2, m_uioutputDevice, false);
    // Zero mutes the device, and any other position unmutes it, even when the user had muted it
    // with the button.
    CAudioDeviceTools::SetMute(slider->floatValue() == 0.0f, m_uioutputDevice);
}

// The button is lit while sound is on, so its state is the reverse of the device's mute flag. A
// disabled button stays dark whatever the device reports.
void AppDelegate::UpdateMute() {
    bool muted = false;
    CAudioDeviceTools::GetMute(&muted, m_uioutputDevice);
    if (m_muteButton) {
        m_muteButton->setState(!muted && m_muteButton->isEnabled() ? 1 : 0);
    }
}

// The reverse of UpdateMute: a button switched off (0) mutes the device.
void AppDelegate::SetMute(NSObject* sender) {
    NSControl* c = NSDynamicCast<NSControl>(sender);
    if (c) {
        CAudioDeviceTools::SetMute(c->intValue() == 0, m_uioutputDevice);
    }
}

void AppDelegate::SetAudioThru(NSObject* sender) {
    NSControl* c = NSDynamicCast<NSControl>(sender);
    if (!c || !m_audioThru) {
        return;
    }
    if (c->intValue() == 0) {
        m_audioThru->Stop();
        return;
    }
    // The input takes over the output's sample rate before the start, so that both sides run at
    // the same one.
    float rate = 0;
    CAudioDeviceTools::GetSampleRate(&rate, m_uioutputDevice);
    CAudioDeviceTools::SetSampleRate(rate, m_uiinputDevice);
    m_audioThru->Start();
}

// ---- Widgets ----

void AppDelegate::InitWidget_WithSetting(NSControl* control, int32_t id) {
    if (!control || !m_psettings) {
        return;
    }
    if (CHalvionNSSlider* s = NSDynamicCast<CHalvionNSSlider>(control)) {
        struct Range {
            int32_t first, last;
            float min, max;
        };
        // Both ends of a row are included: setting 74 falls in 70 to 77 and gets -36 to 9. An id
        // in no row, such as 19, 106 or 111, is bound without a range of its own.
        static const Range kRanges[] = {{57, 57, 0, 12}, {70, 77, -36, 9}, {79, 79, 0, 9},
                                        {87, 87, 0, 6},  {95, 102, -9, 9}, {192, 192, -12, 3}};
        bool ranged = false;
        for (const Range& r : kRanges) {
            if (id >= r.first && id <= r.last) {
                s->InitWithSetting_minValue_maxValue_AndReference(Id(id), r.min, r.max,
                                                                  m_psettings);
                ranged = true;
                break;
            }
        }
        if (!ranged) {
            s->InitWithSetting_AndReference(Id(id), m_psettings);
        }
        // Chosen by the control and not by its id, so a new percent slider has to be added here as
        // well as in the effects table.
        const bool percent = control == m_compressorSlider || control == m_ambiantNRSlider;
        s->setToolTipUnit(percent ? NSSTR(" %") : NSSTR(" dB"));
    }
    if (CHalvionNSButton* b = NSDynamicCast<CHalvionNSButton>(control)) {
        b->InitWithSetting_AndReference(Id(id), m_psettings);
    }
    // One control for each id, and a later one replaces the earlier. Ids joined with AddSetting,
    // such as 71 on the front slider, are not entered, so UpdateSetting_WithValue finds no control
    // for them.
    m_awidgetList->setObject_forKey(control, NSNumber::numberWithInt(id));
}

// Binds every connected control to its setting, and links the switches to the controls that depend
// on them. Outlets that are null are passed over. With NO no user defaults keys are set, which
// resetCurrentProfile uses.
void AppDelegate::InterfaceInit(BOOL withUserDefaults) {
    if (!m_psettings) {
        return;
    }
    // With "Music" stored the render key becomes "MusicRenderFX", so that switch is remembered for
    // each profile. The other keys are fixed and shared by all profiles.
    NSString* profile = m_ppreferences ? m_ppreferences->stringForKey(NSSTR("Profil")) : nullptr;
    // No stored profile gives no key, as a message to nil does.
    NSRef<NSString> renderKey =
        profile ? profile->stringByAppendingString(NSSTR("RenderFX")) : NSRef<NSString>();
    auto key = [&](CHalvionNSButton* b, const NSString* k) {
        if (withUserDefaults && b && k) {
            b->SetUserDefaultsKey(k);
        }
    };
    // The caption is set only on a CSlider and only when there is one, so passing null leaves an
    // earlier caption in place.
    auto slider = [&](CHalvionNSSlider* s, int32_t id, CTextLabel* caption) {
        InitWidget_WithSetting(s, id);
        if (CSlider* c = NSDynamicCast<CSlider>(s); c && caption) {
            c->setTextLabel(caption);
        }
    };

    if (m_renderFXButton) {
        m_renderFXButton->InitWithReference(m_psettings);
        key(m_renderFXButton, renderKey);
        bool anyOn = false;
        // The render switch is bound to no setting of its own. These are the ids of the bass
        // boost, compressor, voice clarity and volume boost switches in the table below, and one
        // that is not 0 is enough to light it.
        for (int32_t id : {56, 18, 78, 86}) {
            NSRef<NSNumber> v = m_psettings->GetSettingValue(id);
            anyOn = anyOn || (v && v->intValue() != 0);
        }
        // Also stays on when the button was already on, so four effects that are all off do not
        // switch it off here.
        m_renderFXButton->setIntValue(anyOn || m_renderFXButton->intValue() != 0 ? 1 : 0);
        for (CHalvionNSButton* b :
             {(CHalvionNSButton*)m_compressorButton, (CHalvionNSButton*)m_bassBoostButton,
              (CHalvionNSButton*)m_voiceClarityButton, (CHalvionNSButton*)m_volumeBoostButton}) {
            if (b) {
                m_renderFXButton->AddLinkedButton(b);
            }
        }
    }
    if (m_captureFXButton) {
        InitWidget_WithSetting(m_captureFXButton, 11);
        key(m_captureFXButton, NSSTR("CaptureFX"));
        if (m_noiseGateButton)
            m_captureFXButton->AddLinkedButton(m_noiseGateButton);
        if (m_ambiantNRButton)
            m_captureFXButton->AddLinkedButton(m_ambiantNRButton);
    }
    if (m_virtualSurroundButton) {
        // One button drives two settings, 181 and 182. Only 181 is entered in the widget map.
        InitWidget_WithSetting(m_virtualSurroundButton, 181);
        m_virtualSurroundButton->AddSetting(Id(182));
        if (m_reverbButton)
            m_virtualSurroundButton->AddLinkedButton(m_reverbButton);
        key(m_virtualSurroundButton, NSSTR("3DSound"));
    }
    if (m_reverbButton) {
        InitWidget_WithSetting(m_reverbButton, 190);
        if (m_reverbSlider)
            m_reverbButton->AddLinkedSlider(m_reverbSlider);
        key(m_reverbButton, NSSTR("Reverb"));
    }
    slider(m_reverbSlider, 192, m_reverbLabel);
    // The front slider moves 70 and 71 together, as the side and rear sliders do with their pairs.
    // Only this one of the gain sliders gets the caption.
    slider(m_frontSlider, 70, m_channelGainLabel);
    if (m_frontSlider)
        m_frontSlider->AddSetting(Id(71));
    slider(m_centerSlider, 72, nullptr);
    slider(m_subSlider, 73, nullptr);
    slider(m_sideSlider, 74, nullptr);
    if (m_sideSlider)
        m_sideSlider->AddSetting(Id(75));
    slider(m_rearSlider, 76, nullptr);
    if (m_rearSlider)
        m_rearSlider->AddSetting(Id(77));
    // The position in this array gives the setting: band i uses 95 + i, so 125 Hz is 95 and 16 kHz
    // is 102. Changing the order would attach bands to the wrong settings.
    CSlider* bands[8] = {m_eq125Slider, m_eq250Slider, m_eq500Slider, m_eq1kSlider,
                         m_eq2kSlider,  m_eq4kSlider,  m_eq8kSlider,  m_eq16kSlider};
    if (m_eqButton) {
        InitWidget_WithSetting(m_eqButton, 92);
        key(m_eqButton, NSSTR("EQ"));
        for (CSlider* b : bands) {
            if (b)
                m_eqButton->AddLinkedSlider(b);
        }
    }
    for (int i = 0; i < 8; ++i) {
        slider(bands[i], 95 + i, i == 0 ? m_equalizerLabel : nullptr);
    }
    struct Effect {
        CBigButton* button;
        int32_t buttonId;
        const NSString* key;
        CSlider* slider;
        int32_t sliderId;
        CTextLabel* caption;
        bool percent;
    };
    // Each row pairs a switch with its level. The compressor is switched by 18 and set by 19, its
    // button is linked to its slider, and its tooltip counts from 0 to 100.
    const Effect effects[] = {
        {m_voiceClarityButton, 78, NSSTR("Clarity"), m_voiceClarityLevelSlider, 79,
         m_voiceClarityLabel, false},
        {m_compressorButton, 18, NSSTR("Compressor"), m_compressorSlider, 19, m_compressorLabel,
         true},
        {m_bassBoostButton, 56, NSSTR("BassBoost"), m_bassBoostSlider, 57, m_bassBoostLabel, false},
        {m_volumeBoostButton, 86, NSSTR("VolumeBoost"), m_volumeBoostSlider, 87, m_volumeBoostLabel,
         false},
        {m_ambiantNRButton, 110, NSSTR("ANR"), m_ambiantNRSlider, 111, m_noiseReductionLabel, true},
        {m_noiseGateButton, 103, NSSTR("NoiseGate"), m_noiseGateSlider, 106, m_noiseGateLabel,
         false},
    };
    for (const Effect& e : effects) {
        if (e.button) {
            InitWidget_WithSetting(e.button, e.buttonId);
            if (e.slider)
                e.button->AddLinkedSlider(e.slider);
            key(e.button, e.key);
        }
        slider(e.slider, e.sliderId, e.caption);
        if (e.percent && e.slider) {
            e.slider->setToolTipMin_andMax(0, 100);
        }
    }
    // The main switch drives three settings and is linked to the group switches and the gain
    // sliders. The bands and the single effects hang on their own group switches, so they are not
    // linked here.
    if (m_onOffButton) {
        InitWidget_WithSetting(m_onOffButton, 12);
        m_onOffButton->AddSetting(Id(166));
        m_onOffButton->AddSetting(Id(10));
        for (CHalvionNSButton* b :
             {(CHalvionNSButton*)m_eqButton, m_renderFXButton, m_captureFXButton,
              (CHalvionNSButton*)m_virtualSurroundButton}) {
            if (b)
                m_onOffButton->AddLinkedButton(b);
        }
        for (NSControl* s :
             {(NSControl*)m_frontSlider, (NSControl*)m_centerSlider, (NSControl*)m_subSlider,
              (NSControl*)m_sideSlider, (NSControl*)m_rearSlider}) {
            if (s)
                m_onOffButton->AddLinkedSlider(s);
        }
    }
    if (m_audioThruButton && m_audioThruImage) {
        m_audioThruButton->AddLinkedLabel(m_audioThruImage);
    }
    // The sender is not used, so null will do. The call brings the flow and radar pictures into
    // line with the buttons just bound.
    SetMasterOnOff(nullptr);
    m_psettings->SetSetting_withBoolValue(220, true);
}

// Looks the control up by id. A slider fetches its value itself and ignores the one passed in,
// while a button takes it, with null counting as off. An id without a control does nothing.
void AppDelegate::UpdateSetting_WithValue(int32_t id, NSNumber* value) {
    if (!m_awidgetList) {
        return;
    }
    NSRef<NSNumber> key = NSNumber::numberWithInt(id);
    NSObject* control = m_awidgetList->objectForKey(key);
    if (CHalvionNSSlider* s = NSDynamicCast<CHalvionNSSlider>(control)) {
        s->UpdateValue();
    } else if (CHalvionNSButton* b = NSDynamicCast<CHalvionNSButton>(control)) {
        b->setIntValue(value && value->boolValue() ? 1 : 0);
    }
}

// ---- Profiles ----

void AppDelegate::ProfileButtonsInit() {
    // A stored name lights its button and gives the server the preset's path without loading the
    // file. With no usable name the Music profile is selected as if clicked, which does load it.
    NSString* stored = m_ppreferences ? m_ppreferences->stringForKey(NSSTR("Profil")) : nullptr;
    for (const Profile& p : kProfiles) {
        CProfileButton* b = this->*p.button;
        if (stored && stored->isEqualToString(NSString::stringWithUTF8String(p.name))) {
            if (b) {
                b->setState(1);
            }
            if (m_psettings) {
                m_psettings->setPresetSettingsPath(ResourcePath(p.presetFile));
            }
            return;
        }
    }
    SelectProfile(m_musicProfileButton);
}

// The sender decides the profile. A null or unknown sender selects none, and the call then only
// binds the controls again and updates the flow.
void AppDelegate::SelectProfile(NSObject* sender) {
    for (const Profile& p : kProfiles) {
        CProfileButton* b = this->*p.button;
        if (!sender || static_cast<NSObject*>(b) != sender) {
            continue;
        }
        NSRef<NSString> path = ResourcePath(p.presetFile);
        if (m_psettings) {
            // The path has to change before the new preset is loaded. The server saves before it
            // takes a path, so the old profile's values go to the old file; loading first would
            // write the new values there.
            m_psettings->setPresetSettingsPath(path);
            // A preset that cannot be read is put aside before the settings are saved over it.
            if (path && AppSettingsFiles::Check(path) == AppSettingsFiles::EFileState::Readable) {
                m_psettings->LoadHsx(path);
            }
        }
        // Stored before InterfaceInit runs below, because that builds the render switch's key from
        // this name.
        if (m_ppreferences) {
            m_ppreferences->setObject_forKey(NSString::stringWithUTF8String(p.name),
                                             NSSTR("Profil"));
        }
        // Lights the chosen button and clears the other three, which is what makes them exclusive.
        for (const Profile& q : kProfiles) {
            if (CProfileButton* other = this->*q.button) {
                other->setState(other == b ? 1 : 0);
            }
        }
        break;
    }
    InterfaceInit(YES);
    updateFlow();
}

// The shared file gave the server nothing, so it holds the defaults, and its next save would
// put them over the current profile's preset too. That preset is saved with the shared file
// every time: its settings are the user's. They are loaded, and both files written at once so
// that plug-ins that start now read them as well.
void AppDelegate::RestoreCurrentProfile() {
    for (const Profile& p : kProfiles) {
        // Only the lit profile is handled, and the return below ends the search after it. With no
        // button lit nothing is restored.
        if (!IsOn(this->*p.button)) {
            continue;
        }
        NSRef<NSString> path = ResourcePath(p.presetFile);
        if (!path || AppSettingsFiles::Check(path) != AppSettingsFiles::EFileState::Readable) {
            Common::Log(Common::eLogLevel_Warning, "Oaklyn",
                        "The settings of the profile %s are lost: they start from the defaults",
                        p.name);
        } else if (m_psettings->LoadHsx(path) == 0) {
            // The same path again: the server saves both files before it takes it.
            m_psettings->setPresetSettingsPath(path);
            Common::Log(Common::eLogLevel_Warning, "Oaklyn",
                        "The settings are taken from the profile %s (%s)", p.name,
                        path->UTF8String());
        }
        return;
    }
}

void AppDelegate::resetCurrentProfile(NSObject*) {
    for (const Profile& p : kProfiles) {
        if (IsOn(this->*p.button)) {
            // Only the default file is loaded and the preset path is left alone, so the server
            // goes on saving to the user's preset of this profile, now with the default values.
            NSRef<NSString> path = ResourcePath(p.defaultFile);
            if (m_psettings && path) {
                m_psettings->LoadHsx(path);
            }
            break;
        }
    }
    InterfaceInit(NO);
}

// ---- EQ presets ----

void AppDelegate::MenuInit() {
    // Needs the preset array that was made at the start of the launch, since the menu items are
    // built from it.
    if (NSApp && m_eqPresetArray) {
        AppEQPresets::AddMenuItems(NSApp->mainMenu(), m_eqPresetArray,
                                   NSInternSelector("SetEQPreset:"));
    }
}

void AppDelegate::SetEQPreset(NSObject* sender) {
    NSMenuItem* item = NSDynamicCast<NSMenuItem>(sender);
    // The tag is the index into the preset array. A negative one is refused before the cast, where
    // -1 would become a huge unsigned index.
    if (!item || !m_eqPresetArray || item->tag() < 0) {
        return;
    }
    CEQPresetWrapper* w = m_eqPresetArray->PresetAtIndex(NSUInteger(item->tag()));
    if (!w || !m_psettings) {
        return;
    }
    // Choosing a preset from the menu also switches the EQ on. LoadEQPreset does not, so ResetEQ
    // leaves that switch as it was.
    m_psettings->SetSetting_withBoolValue(AppEQPresets::kEQStateSetting, true);
    LoadEQPreset(&w->Preset());
}

void AppDelegate::LoadEQPreset(const CEQPreset* preset) {
    if (!preset || !m_psettings) {
        return;
    }
    // The bands are written to the server first, and binding the controls again then moves the
    // sliders to them.
    AppEQPresets::WriteBands(m_psettings, *preset);
    InterfaceInit(YES);
}

void AppDelegate::ResetEQ(NSObject*) {
    // The first preset in the array serves as the reset state, so it has to stay at index 0.
    if (CEQPresetWrapper* w = m_eqPresetArray ? m_eqPresetArray->PresetAtIndex(0) : nullptr) {
        LoadEQPreset(&w->Preset());
    }
}

void AppDelegate::ResetGainSliders(NSObject*) {
    for (CHalvionNSSlider* s : {(CHalvionNSSlider*)m_frontSlider, m_centerSlider, m_subSlider,
                                m_sideSlider, m_rearSlider}) {
        if (s) {
            s->ResetDefaultValue();
        }
    }
    InterfaceInit(YES);
}

// ---- VU meters and the status display ----

void AppDelegate::awakeFromNib() {
    // Runs when the nib is loaded, before the launch has made the server, so only outlets are used
    // here.
    if (window) {
        // The skin's dark ground, under the status display and the controls.
        window->setBackgroundColor(
            NSColor::colorWithCalibratedRed_green_blue_alpha(0.1, 0.11, 0.13, 1.0).get());
    }
    CSpeakerButton* speakers[] = {m_frontLeftSpk, m_frontRightSpk, m_centerSpk,   m_sideLeftSpk,
                                  m_sideRightSpk, m_rearLeftSpk,   m_rearRightSpk};
    // The speakers are listed left, right, centre, but setSpeaker counts left, centre, right. So
    // front right, at index 1, gets position 2, and the centre gets 1.
    const int32_t positions[] = {0, 2, 1, 3, 4, 5, 6};
    for (int i = 0; i < 7; ++i) {
        if (speakers[i]) {
            speakers[i]->setSpeaker(positions[i]);
        }
    }
}

void AppDelegate::VuMetersInit() {
    // Pointers to the members, so the loop can store each new meter in the delegate itself.
    NSRef<CHalvionVUMeter>* meters[] = {
        &m_frontLeftVuMeter, &m_frontRightVuMeter, &m_centerVuMeter,   &m_sideLeftVuMeter,
        &m_sideRightVuMeter, &m_rearLeftVuMeter,   &m_rearRightVuMeter};
    // Named as the delegate names them, for accessibility and the window's tests.
    static const char* const kNames[] = {
        "m_frontLeftVuMeter", "m_frontRightVuMeter", "m_centerVuMeter",   "m_sideLeftVuMeter",
        "m_sideRightVuMeter", "m_rearLeftVuMeter",   "m_rearRightVuMeter"};
    size_t i = 0;
    // The placements have to come in the order of the two arrays above and number no more than
    // seven, because i indexes both.
    for (const AppVuMeters::Placement& p : AppVuMeters::Placements()) {
        *meters[i] = NSNew<CHalvionVUMeter>();
        (*meters[i])->setIdentifier(NSString::stringWithUTF8String(kNames[i]));
        SetVuMeterPosition_WithAngle_AndSetting(meters[i]->get(), uint32_t(p.angleDegrees),
                                                p.setting);
        ++i;
    }
}

// Places a 10 by 70 meter by an origin on a circle of radius 59 around (227, 270), then turns it
// about its centre. Angle 0 gives the origin (168, 270), and 90 gives (227, 211).
void AppDelegate::SetVuMeterPosition_WithAngle_AndSetting(CHalvionVUMeter* meter, uint32_t angle,
                                                          int32_t) {
    if (!meter) {
        return;
    }
    meter->initVuMeterWithMin_andMax(-80, 10);
    // The rotation is cleared first, so that the origin and frame below are set on an upright
    // view; the final turn comes last.
    meter->setFrameCenterRotation(0);
    const double a = double(angle) * M_PI / 180.0;
    const float x = static_cast<float>(227.0 - 59.0 * std::cos(a));
    const float y = static_cast<float>(270.0 - 59.0 * std::sin(a));
    meter->setFrameOrigin(NSMakePoint(x, y));
    meter->setFrame(NSMakeRect(x, y, 10, 70));
    if (window && window->contentView()) {
        window->contentView()->addSubview(meter);
    }
    // The offset makes 90 degrees come out as 360, an upright meter, while angle 0 gives 270.
    meter->setFrameCenterRotation(double(angle) + 270.0);
}

void AppDelegate::UpdateVuMeters() {
    // Checking one meter is enough, as VuMetersInit makes them together. Without a server there
    // are none and the timer does nothing.
    if (!m_psettings || !m_pfvuMeterEnergyBuf || !m_frontLeftVuMeter) {
        return;
    }
    m_psettings->getVuMeterArray_settingsList(m_pfvuMeterEnergyBuf.get(), m_avuMeterSettingsList);
    // Slot i holds the reading for the i-th id listed at launch, so this order must match
    // PollOrder, with the rears before the sides.
    CHalvionVUMeter* order[7] = {m_frontLeftVuMeter, m_frontRightVuMeter, m_centerVuMeter,
                                 m_rearLeftVuMeter,  m_rearRightVuMeter,  m_sideLeftVuMeter,
                                 m_sideRightVuMeter};
    for (int i = 0; i < 7; ++i) {
        order[i]->updateWithValue(m_pfvuMeterEnergyBuf[i]);
    }
}

// Everything depends on the main switch being both on and enabled. Without the headset the switch
// is disabled, so the flows are hidden even if it still reads as on.
void AppDelegate::updateFlow() {
    const bool active =
        m_onOffButton && m_onOffButton->intValue() != 0 && m_onOffButton->isEnabled();
    if (m_backgroundFlow) {
        m_backgroundFlow->setHidden(!active);
    }
    // A flow's caption is shown only with its flow.
    if (m_flowCaption) {
        m_flowCaption->setHidden(!active);
    }
    struct Layer {
        NSImageView* view;
        NSButton* control;
        bool profile;
        NSTextField* caption;
    };
    // Profile rows are judged by their button's state() and the effect rows by intValue(). A layer
    // shows only when its own button and the main switch are both on; a missing button counts as
    // off.
    const Layer layers[] = {
        {m_backgroundMicFx, m_captureFXButton, false, m_micFxFlowCaption},
        {m_backgroundFlowSpkFx, m_renderFXButton, false, m_spkFxFlowCaption},
        {m_backgroundReverbFx, m_virtualSurroundButton, false, m_reverbFxFlowCaption},
        {m_backgroundFlowMusic, m_musicProfileButton, true, nullptr},
        {m_backgroundFlowMovie, m_movieProfileButton, true, nullptr},
        {m_backgroundFlowCom, m_comProfileButton, true, nullptr},
        {m_backgroundFlowGaming, m_gamingProfileButton, true, nullptr},
    };
    for (const Layer& l : layers) {
        if (!l.view) {
            continue;
        }
        const bool on =
            l.control && (l.profile ? l.control->state() != 0 : l.control->intValue() != 0);
        l.view->setHidden(!active || !on);
        if (l.caption) {
            l.caption->setHidden(!active || !on);
        }
    }
}

// Uses the same test as updateFlow, so the radar, the skull and the speaker buttons go dark
// together with the flows.
void AppDelegate::updateRadar() {
    const bool active =
        m_onOffButton && m_onOffButton->intValue() != 0 && m_onOffButton->isEnabled();
    if (m_backgroundSkull) {
        m_backgroundSkull->setImage(
            NSImage::imageNamed(active ? NSSTR("Skull_on.png") : NSSTR("Skull_off.png")));
    }
    if (m_backgroundRadar) {
        m_backgroundRadar->setImage(NSImage::imageNamed(
            active ? NSSTR("Radar_background_on.png") : NSSTR("Radar_background_off.png")));
    }
    for (CSpeakerButton* s : {m_frontLeftSpk, m_frontRightSpk, m_centerSpk, m_sideLeftSpk,
                              m_sideRightSpk, m_rearLeftSpk, m_rearRightSpk}) {
        if (s) {
            s->setEnabled(active);
        }
    }
}

// Looks only at whether the main switch is enabled, not whether it is on, so a profile can still
// be chosen while the processing is off.
void AppDelegate::updateProfiles() {
    const bool enabled = m_onOffButton && m_onOffButton->isEnabled();
    for (const Profile& p : kProfiles) {
        if (CProfileButton* b = this->*p.button) {
            b->setEnabled(enabled);
        }
    }
}

// Leaves out updateProfiles, because switching on or off does not change whether the headset is
// there.
void AppDelegate::SetMasterOnOff(NSObject*) {
    updateFlow();
    updateRadar();
}

// For switches that change only their own flow layer, so the radar needs no update.
void AppDelegate::FlowTrigger(NSObject*) {
    updateFlow();
}
