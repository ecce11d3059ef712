// The control application's delegate: it owns the settings server, binds the window's controls
// to their settings, keeps the profiles and EQ presets, follows the headset's device (volume,
// mute, the microphone pass-through) and polls the seven VU meters.
#pragma once

#include <AppKit/AppKit.h>
#include <CoreAudio/CoreAudio.h>
#include <Foundation/NSUserDefaults.h>

#include "mac/app/AppControls.h"
#include "mac/app/uitools/EQPresetArray.h"
#include "mac/app/uitools/HalvionVUMeter.h"
#include "mac/coreaudiotools/AudioThru.h"
#include "mac/settings/link/HvSetServer.h"

// Every outlet of the interface file: (member, class).
#define HX_APP_OUTLETS(X)                   \
    X(window, NSWindow)                     \
    X(m_volumeSlider, CHalvionNSSlider)     \
    X(m_onOffButton, CHalvionNSButton)      \
    X(m_muteButton, CHalvionNSButton)       \
    X(m_backgroundFlow, NSImageView)        \
    X(m_backgroundFlowMusic, NSImageView)   \
    X(m_backgroundFlowMovie, NSImageView)   \
    X(m_backgroundFlowCom, NSImageView)     \
    X(m_backgroundFlowGaming, NSImageView)  \
    X(m_backgroundFlowSpkFx, NSImageView)   \
    X(m_backgroundMicFx, NSImageView)       \
    X(m_backgroundReverbFx, NSImageView)    \
    X(m_flowCaption, NSTextField)           \
    X(m_spkFxFlowCaption, NSTextField)      \
    X(m_micFxFlowCaption, NSTextField)      \
    X(m_reverbFxFlowCaption, NSTextField)   \
    X(m_backgroundSkull, NSImageView)       \
    X(m_backgroundRadar, NSImageView)       \
    X(m_frontLeftSpk, CSpeakerButton)       \
    X(m_frontRightSpk, CSpeakerButton)      \
    X(m_centerSpk, CSpeakerButton)          \
    X(m_sideLeftSpk, CSpeakerButton)        \
    X(m_sideRightSpk, CSpeakerButton)       \
    X(m_rearLeftSpk, CSpeakerButton)        \
    X(m_rearRightSpk, CSpeakerButton)       \
    X(m_renderFXButton, CHalvionNSButton)   \
    X(m_captureFXButton, CHalvionNSButton)  \
    X(m_virtualSurroundButton, CBigButton)  \
    X(m_frontSlider, CSlider)               \
    X(m_centerSlider, CHalvionNSSlider)     \
    X(m_subSlider, CHalvionNSSlider)        \
    X(m_sideSlider, CHalvionNSSlider)       \
    X(m_rearSlider, CHalvionNSSlider)       \
    X(m_reverbButton, CBigButton)           \
    X(m_reverbSlider, CSlider)              \
    X(m_eqButton, CBigButton)               \
    X(m_eq125Slider, CSlider)               \
    X(m_eq250Slider, CSlider)               \
    X(m_eq500Slider, CSlider)               \
    X(m_eq1kSlider, CSlider)                \
    X(m_eq2kSlider, CSlider)                \
    X(m_eq4kSlider, CSlider)                \
    X(m_eq8kSlider, CSlider)                \
    X(m_eq16kSlider, CSlider)               \
    X(m_voiceClarityButton, CBigButton)     \
    X(m_voiceClarityLevelSlider, CSlider)   \
    X(m_compressorButton, CBigButton)       \
    X(m_compressorSlider, CSlider)          \
    X(m_bassBoostButton, CBigButton)        \
    X(m_bassBoostSlider, CSlider)           \
    X(m_volumeBoostButton, CBigButton)      \
    X(m_volumeBoostSlider, CSlider)         \
    X(m_ambiantNRButton, CBigButton)        \
    X(m_ambiantNRSlider, CSlider)           \
    X(m_noiseGateButton, CBigButton)        \
    X(m_noiseGateSlider, CSlider)           \
    X(m_audioThruButton, CHalvionNSButton)  \
    X(m_audioThruImage, NSImageView)        \
    X(m_voiceClarityLabel, CTextLabel)      \
    X(m_compressorLabel, CTextLabel)        \
    X(m_bassBoostLabel, CTextLabel)         \
    X(m_volumeBoostLabel, CTextLabel)       \
    X(m_noiseGateLabel, CTextLabel)         \
    X(m_noiseReductionLabel, CTextLabel)    \
    X(m_equalizerLabel, CTextLabel)         \
    X(m_reverbLabel, CTextLabel)            \
    X(m_channelGainLabel, CTextLabel)       \
    X(m_musicProfileButton, CProfileButton) \
    X(m_movieProfileButton, CProfileButton) \
    X(m_comProfileButton, CProfileButton)   \
    X(m_gamingProfileButton, CProfileButton)

// The interface file's outlets are set first, then awakeFromNib runs, then
// applicationDidFinishLaunching; Server() is usable only after that. From there a control's action
// writes settings through the server, and changes made elsewhere come back through
// UpdateSetting_WithValue. Methods that take a sender are actions of controls or menu items, and
// the two resets also work with a null sender.
class AppDelegate : public NSObject,
                    public NSApplicationDelegate,
                    public CHvSetServerDelegate,
                    public NSOutletOwner,
                    public NSNibAwaking {
    NS_CLASS(AppDelegate, NSObject)
public:
    AppDelegate() = default;
    ~AppDelegate() override;

    // NSApplicationDelegate
    void applicationDidFinishLaunching(NSNotification*) override;
    void applicationWillTerminate(NSNotification*) override;
    // With no visible window it brings the closed one back and makes it key.
    BOOL applicationShouldHandleReopen_hasVisibleWindows(NSApplication*, BOOL visible) override;
    // NSOutletOwner, NSNibAwaking
    bool SetOutlet(const std::string& name, NSObject* value) override;
    void awakeFromNib() override;

    // The headset's device.
    void AudioHardwareInit();
    // The slider runs from 0 to 100. With element 0 at 0.3 and element 1 at 0.7 it reads 70,
    // neither the 30 of element 0 nor the mean of 50.
    void UpdateVolumeSlider();
    // The button's state is the reverse of the device's mute: 1 while unmuted, 0 while muted. It
    // is also 0 when there is no headset.
    void UpdateMute();
    // A slider value of 0 also mutes the device and one above 0 unmutes it. The mute button
    // follows later, once the listener's work has run on the main thread.
    void SetMasterVolume(NSObject* sender);
    void SetMute(NSObject* sender);
    // A sender value of 1 starts the pass-through. When the headset goes, playback stops and the
    // button is set to 0 and disabled.
    void SetAudioThru(NSObject* sender);

    // Widgets, profiles and EQ presets.
    void InterfaceInit(BOOL withUserDefaults);
    // A control that writes several settings is listed under its first id only: the front slider
    // writes 70 and 71 but is found under 70 alone.
    void InitWidget_WithSetting(NSControl* control, int32_t id);
    // Ids with no listed control are ignored, so a change of 71 leaves the front slider where it
    // is. A slider shows the value's place in its range: with -36 to 9, a gain of -13.5 gives 50
    // and 9 gives 100.
    void UpdateSetting_WithValue(int32_t id, NSNumber* value) override;
    void ProfileButtonsInit();
    // At launch, when the shared settings file could not be read: the current profile's preset.
    void RestoreCurrentProfile();
    // Stores the profile's name under "Profil", loads its preset file and makes that file the
    // target of later saves.
    void SelectProfile(NSObject* sender);
    // Loads the profile's defaults while saves still go to its own preset file. With Gaming's 4
    // kHz band changed to -7, a reset brings back 5.
    void resetCurrentProfile(NSObject* sender);
    void MenuInit();
    // The sender is a menu item whose tag is the preset's index, 1 for Rock. Choosing one also
    // turns on the equaliser's switch, setting 92.
    void SetEQPreset(NSObject* sender);
    void LoadEQPreset(const CEQPreset* preset);
    // Writes 0 to settings 95 to 102 and leaves the switch, 92, as it was.
    void ResetEQ(NSObject* sender);
    // Writes the defaults to settings 70 to 77 and moves the five sliders to match: a centre gain
    // of 0 shows as 36 / 45 * 100 = 80.
    void ResetGainSliders(NSObject* sender);

    // VU meters and the status display.
    void VuMetersInit();
    void SetVuMeterPosition_WithAngle_AndSetting(CHalvionVUMeter* meter, uint32_t angle,
                                                 int32_t setting);
    // Entry i of the energy buffer receives setting 221 + i.
    void UpdateVuMeters();
    // The on/off switch must be both on and enabled for the main flow to show; captions are hidden
    // along with their flows.
    void updateFlow();
    // A switch that is on but disabled, as without a headset, still gives the "off" picture.
    void updateRadar();
    void updateProfiles();
    void SetMasterOnOff(NSObject* sender);
    void FlowTrigger(NSObject* sender);

    // For tests and the test channel.
    CHvSetServer* Server() const { return m_psettings.get(); }
    CAudioThru* AudioThru() const { return m_audioThru.get(); }
    // 0 while no headset is present.
    uint32_t OutputDevice() const { return m_uioutputDevice; }
    NSDictionary* WidgetList() const { return m_awidgetList.get(); }
    CEQPresetArray* Presets() const { return m_eqPresetArray.get(); }
    // Levels in setting order, so entry 3 is rear left (224) and not side left (226).
    const float* VuBuffer() const { return m_pfvuMeterEnergyBuf.get(); }
    CHalvionVUMeter* Meter(size_t i) const;
    // Tests run the launch without asking AppKit to end the process when no server exists.
    static inline bool s_bcreateServer = true;

// Turns each pair into a public member: X(window, NSWindow) gives NSWindow* window = nullptr.
// These raw pointers hold no reference of their own and stay null until the outlets are set.
#define HX_APP_OUTLET_MEMBER(name, type) type* name = nullptr;
    HX_APP_OUTLETS(HX_APP_OUTLET_MEMBER)
#undef HX_APP_OUTLET_MEMBER

private:
    NSRef<CHvSetServer> m_psettings;
    NSRef<NSUserDefaults> m_ppreferences;
    uint32_t m_uioutputDevice = 0;
    uint32_t m_uiinputDevice = 0;
    NSRef<NSMutableDictionary> m_awidgetList;
    NSRef<CAudioThru> m_audioThru;
    NSRef<CEQPresetArray> m_eqPresetArray;
    NSRef<CHalvionVUMeter> m_frontLeftVuMeter, m_frontRightVuMeter, m_centerVuMeter,
        m_sideLeftVuMeter, m_sideRightVuMeter, m_rearLeftVuMeter, m_rearRightVuMeter;
    std::unique_ptr<float[]> m_pfvuMeterEnergyBuf;
    NSRef<NSMutableArray> m_avuMeterSettingsList;
};

// The CoreAudio listeners: each hands its work to the main thread without waiting.
OSStatus DeviceListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client);
// CoreAudio may call a listener on a thread of its own, while AppKit controls belong to the main
// thread, so the controls must not be touched here directly.
OSStatus MasterVolumeListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                              void* client);
OSStatus MuteListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client);
