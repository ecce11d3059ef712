/*
 * Runs the headphone surround panels, one class for the ordinary effect and one for the virtual
 * one, on top of shared services in CSurroundEffectHandler. A click arrives by control name, is
 * turned into a property write and, for the main switch, followed by Refresh, which reads the
 * device again and sets the controls. Both classes remember the switch in m_nEnable:
 * UpdateControls fills it from the device, and the toggles and the enabled and visible answers
 * depend on it. The speaker test borrows the main handler's player, which calls back here to light
 * the speaker images.
 */
#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/TestSoundPlayer.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

namespace aurel_surround_headphone_handler {

// The position in this table is the player's channel number. The lookups in both directions and
// the order of the speaker test depend on it, so entries can't be moved on their own.
const char16_t* const kAurelSpeakerImages[CTestSoundPlayer::kChannelCount] = {
    u"ImgLF", u"ImgRF", u"ImgLB", u"ImgRB", u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};

// The test button follows the player, and a null player counts as not playing, while the image
// takes the check it is given. A channel outside the table updates the test button and leaves the
// images alone.
void AurelShowSpeakerTestSound(CLayerWnd* panel, const CTestSoundPlayer* player, int channel,
                               int check) {
    if (!panel)
        return;
    if (auto* test =
            dynamic_cast<IxSkinButton*>(CBaseHandler::FindControlIn(panel, u"BtnSpeakerTest")))
        test->SetCheck(player && player->IsPlaying() ? 1 : 0, 1);
    const std::u16string image = ImageNameFromSpeaker(channel);
    if (image.empty())
        return;
    if (auto* button =
            dynamic_cast<IxSkinButton*>(CBaseHandler::FindControlIn(panel, image.c_str())))
        button->SetCheck(check, 1);
}

}  // namespace aurel_surround_headphone_handler

using namespace aurel_surround_headphone_handler;

// Null and unknown names answer 0, the same as "ImgLF". A caller that must tell them apart asks
// AurelIsSpeakerImage first, as the click handlers do.
int SpeakerFromImageName(const WCHAR* name) {
    if (!name)
        return 0;
    const std::u16string_view wanted(name);
    for (int i = 0; i < CTestSoundPlayer::kChannelCount; ++i) {
        if (wanted == kAurelSpeakerImages[i])
            return i;
    }
    return 0;
}

std::u16string ImageNameFromSpeaker(int index) {
    if (index < 0 || index >= CTestSoundPlayer::kChannelCount)
        return {};
    return kAurelSpeakerImages[index];
}

void ShowSpeakerTestSoundStarted(CLayerWnd* panel, const CTestSoundPlayer* player, int channel) {
    AurelShowSpeakerTestSound(panel, player, channel, 1);
}

void ShowSpeakerTestSoundStopped(CLayerWnd* panel, const CTestSoundPlayer* player, int channel) {
    AurelShowSpeakerTestSound(panel, player, channel, 0);
}

// The family's shared services.

namespace aurel_surround_headphone_handler {

const char16_t* const kAurelHPEnable = u"BtnEnableAurelSurroundHeadPhone";
// The position is the code written to the device: 0 for RoomSizeL, 1 for RoomSizeM, 2 for
// RoomSizeS. The mode buttons follow the same scheme, with 0 for music and 1 for movie.
const char16_t* const kAurelRoomButtons[] = {u"RoomSizeL", u"RoomSizeM", u"RoomSizeS"};
const char16_t* const kAurelModeButtons[] = {u"BtnAurelMusic", u"BtnAurelMovie"};
// Buttons and their labels are listed together, so that a device without a mode hides both.
const char16_t* const kAurelModeControls[] = {u"BtnAurelMusic", u"BtnAurelMusic_Text",
                                              u"BtnAurelMovie", u"BtnAurelMovie_Text"};
// The speaker test once round the listener: front left, centre, front right, side right, back
// right, back left, side left, subwoofer.
const int kAurelTestOrder[] = {0, 4, 1, 7, 3, 2, 6, 5};

bool AurelIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

bool AurelIsSpeakerImage(const WCHAR* name) {
    if (!name)
        return false;
    for (const char16_t* image : kAurelSpeakerImages) {
        if (std::u16string_view(name) == image)
            return true;
    }
    return false;
}

}  // namespace aurel_surround_headphone_handler

// Reached through the listener that RunSpeakerTest and PlaySpeaker set on the player.
void CSurroundEffectHandler::OnTestSoundStarted(int channel) {
    ShowSpeakerTestSoundStarted(m_pPanel, Player(), channel);
}

void CSurroundEffectHandler::OnTestSoundStopped(int channel) {
    ShowSpeakerTestSoundStopped(m_pPanel, Player(), channel);
}

// The count starts at 0, which is neither the 2 nor the 8 that the Refresh methods look for, so a
// read that delivers nothing leaves the content grey.
short CSurroundEffectHandler::ReadChannelCount() {
    short channels = 0;
    void* out = &channels;
    GetDriverInstance()->GetProperty(u"DevChannelNumControl", &out, kValueFlag, 2, nullptr, 0, 0, 1,
                                     kCopyLive);
    return channels;
}

// The pointer is borrowed, so callers use it at once and neither keep nor delete it. It is null
// when there is no main handler or no player.
CTestSoundPlayer* CSurroundEffectHandler::Player() {
    CMainHandler* main = GetMainHandler();
    return main ? main->GetTestSoundPlayer().get() : nullptr;
}

// Writes one choice of a radio group. A successful write is reported with the given flag; after a
// failed one the group is set back to what the device holds. If code 2 is refused for the room
// while the device has 1, RoomSizeM is checked again.
bool CSurroundEffectHandler::WriteChoice(const WCHAR* property, int code, int flag,
                                         const char16_t* const* buttons, int count) {
    if (WriteValue(property, code, kValueFlag) == 0) {
        Report(property, flag);
        return true;
    }
    int value = 0;
    // The live value becomes an index into the buttons, so anything outside the table is ignored.
    if (TryReadLive(property, kValueFlag, &value) && value >= 0 && value < count) {
        if (auto* radio = Find<CxSkinRadioButton>(buttons[value]))
            radio->CheckInGroup(1);
    }
    return false;
}

// Answers 0 whether or not the write worked, and OnButtonClicked passes that on. The room sizes
// answer 1 instead.
int CSurroundEffectHandler::SetAurelMode(int code) {
    WriteChoice(u"RIRIRO_HPSPK_MODE", code, 0, kAurelModeButtons, 2);
    return 0;
}

// Shared by both classes, which differ here just in the names of the properties.
void CSurroundEffectHandler::ShowRoomAndMode(const WCHAR* roomProperty,
                                             const WCHAR* modeProperty) {
    int room = 0;
    TryReadLive(roomProperty, kValueFlag, &room);
    for (int code = 0; code < 3; ++code) {
        UpdateControlState(kAurelRoomButtons[code], FALSE);
        if (room == code) {
            if (auto* radio = Find<CxSkinRadioButton>(kAurelRoomButtons[code]))
                radio->CheckInGroup(0);
        }
    }
    UpdateControlState(u"RoomTitle", FALSE);
    int mode = 0;
    // A mode that can't be read is taken as not offered, and its buttons and labels disappear.
    if (!TryReadLive(modeProperty, kValueFlag, &mode)) {
        for (const char16_t* name : kAurelModeControls)
            SetVisible(name, FALSE, TRUE);
    } else {
        for (const char16_t* name : kAurelModeControls)
            UpdateControlState(name, FALSE);
        // With any other code neither mode button is checked here.
        if (mode == 0 || mode == 1) {
            if (auto* radio = Find<CxSkinRadioButton>(kAurelModeButtons[mode]))
                radio->CheckInGroup(0);
        }
    }
    InvalidatePanel();
}

// The one button both starts and stops the round of speakers.
void CSurroundEffectHandler::RunSpeakerTest() {
    CTestSoundPlayer* player = Player();
    if (!player)
        return;
    if (player->IsPlaying()) {
        player->Stop(1);
    } else {
        // The listener is set before playback begins, so that the first speaker's start is already
        // announced to this panel.
        player->SetListener(this);
        player->PlaySequence(std::make_unique<std::vector<int>>(std::begin(kAurelTestOrder),
                                                                std::end(kAurelTestOrder)));
    }
    // The check is taken from the player after the call, not from the click, so a sequence that
    // didn't start leaves the button unchecked.
    SetCheck(u"BtnSpeakerTest", player->IsPlaying(), 0);
}

void CSurroundEffectHandler::PlaySpeaker(const WCHAR* image) {
    CTestSoundPlayer* player = Player();
    if (!player)
        return;
    player->SetListener(this);
    player->Play(::SpeakerFromImageName(image));
}

void CSurroundEffectHandler::UncheckSpeakerTest() {
    SetCheck(u"BtnSpeakerTest", 0, 0);
    for (const char16_t* image : kAurelSpeakerImages)
        SetCheck(image, 0, 0);
}

// Only 1 counts as on, so any other value leads to a write of 1. Refresh then shows what the
// device really holds.
int CSurroundEffectHandler::ToggleVirtualSurround() {
    int value = 0;
    TryReadLive(u"EnableVirtualSurroundEffect", kValueFlag, &value);
    WriteValue(u"EnableVirtualSurroundEffect", value == 1 ? 0 : 1, kValueFlag);
    Refresh();
    Report(u"EnableVirtualSurroundEffect", 1);
    return 1;
}

// The first branch.

CAurelSurroundHeadPhoneHandler::~CAurelSurroundHeadPhoneHandler() = default;

// The main switch stays usable while the effect is off; otherwise nothing on the panel could turn
// it on again.
int CAurelSurroundHeadPhoneHandler::IsControlEnabled(const WCHAR* name) {
    return AurelIs(name, kAurelHPEnable) ? 1 : m_nEnable;
}

int CAurelSurroundHeadPhoneHandler::IsControlVisible(const WCHAR* name) {
    return AurelIs(name, u"SpeakerTestView") ? m_nEnable : 1;
}

// This effect works on two channels, so any other count greys the content. The controls are
// updated all the same.
void CAurelSurroundHeadPhoneHandler::Refresh() {
    ShowGreyMainContent(ReadChannelCount() != 2 ? TRUE : FALSE);
    UpdateControls();
}

// Brings the panel into line with the device. A panel without the main switch skips the first
// part, and m_nEnable keeps its earlier value for the steps after it.
void CAurelSurroundHeadPhoneHandler::UpdateControls() {
    IDriverInstance* link = GetDriverInstance();
    int value = 0;
    if (FindControl(kAurelHPEnable)) {
        TryReadLive(u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, &value);
        m_nEnable = value;
        if (m_nEnable) {
            // On a device that also offers the speakers panel the engine is this panel's only
            // while it renders for headphones.
            std::u16string speakers = link->GetCurrentDeviceName();
            // The feature's name is the device's name with this suffix. If it is supported, the
            // effect on and RIRIRO_HPSPK_USEHP at 0, value and m_nEnable both become 0 and the
            // panel shows off, although the enable property itself is 1.
            speakers.append(u"AurelSurroundSpeakers");
            if (link->IsSupported(speakers)) {
                TryReadLive(u"RIRIRO_HPSPK_USEHP", kValueFlag, &value);
                m_nEnable = value == 1 ? 1 : 0;
            }
        }
        SetCheck(kAurelHPEnable, value, 0);
        SetVisible(u"Headphone_Diagram_On", m_nEnable ? TRUE : FALSE, FALSE);
        SetVisible(u"Headphone_Diagram_Off", m_nEnable ? FALSE : TRUE, FALSE);
    }
    // Has to follow the reading of the switch, because IsControlVisible answers from m_nEnable.
    SetVisible(u"SpeakerTestView", IsControlVisible(u"SpeakerTestView") ? TRUE : FALSE, FALSE);
    if (FindControl(u"ChannelCopy")) {
        UpdateControlState(u"ChannelCopy", FALSE);
        m_nChannelCopy = 0;
        // The value is kept in the member because ToggleChannelCopy flips it without reading the
        // device again.
        TryReadLive(u"Enable_Channel_COPY_LFX", kValueFlag, &m_nChannelCopy);
        SetCheck(u"ChannelCopy", m_nChannelCopy, 0);
    }
    UpdateControlState(u"ChannelCopy_Text", FALSE);
    UpdateControlState(u"Headphone_Logo", FALSE);
    ShowRoomAndMode(u"RIRIRO_HPSPK_ROOMSIZE", u"RIRIRO_HPSPK_MODE");
}

// Flips the state remembered from the last update. The effects that compete for the headphones are
// switched off before the engine is claimed, and the panel is read again before the changes are
// reported.
int CAurelSurroundHeadPhoneHandler::ToggleEnable() {
    m_nEnable = m_nEnable ? 0 : 1;
    if (WriteValue(u"Enable_RIRIRO_HPSPK_LFX", m_nEnable, kValueFlag) != 0)
        return 0;
    if (m_nEnable) {
        SwitchOffDolbyHPVS();  // Dolby Headphone and surround sensation off, "GFSControl" 1
        // Without this write, a device that also offers the speakers panel could still have the
        // engine set for speakers, and the Refresh below would show the effect as off.
        WriteValue(u"RIRIRO_HPSPK_USEHP", 1, kValueFlag);
    } else {
        SwitchOffSurround();  // "GFSControl" 0, channel copy off unless the room needs it
        // The test view is hidden once the effect is off, so no check may remain in it for the
        // next time it appears.
        UncheckSpeakerTest();
    }
    Refresh();
    Report(u"Enable_RIRIRO_HPSPK_LFX", 1);
    Report(u"RIRIRO_HPSPK_USEHP", 1);
    // Channel copy is reported too, because switching the surround off can change it.
    Report(u"Enable_Channel_COPY_LFX", 1);
    return 1;
}

// Answers 1 even after a failed write; WriteChoice has by then put the radio buttons right.
int CAurelSurroundHeadPhoneHandler::SetRoomSize(int code) {
    WriteChoice(u"RIRIRO_HPSPK_ROOMSIZE", code, 0, kAurelRoomButtons, 3);
    return 1;
}

int CAurelSurroundHeadPhoneHandler::SetMode(int code) {
    return SetAurelMode(code);
}

int CAurelSurroundHeadPhoneHandler::ToggleChannelCopy() {
    m_nChannelCopy = m_nChannelCopy ? 0 : 1;
    if (WriteValue(u"Enable_Channel_COPY_LFX", m_nChannelCopy, kValueFlag) != 0)
        return 0;
    Report(u"Enable_Channel_COPY_LFX", 1);
    return 1;
}

// The switch is compared first, and the finer settings count only while the device has the effect
// on. With it off, a different room size alone is no change. The channel count is compared in
// either case, since Refresh greys the content by it.
int CAurelSurroundHeadPhoneHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, &live))
        return 1;
    if (live != 0) {
        for (const char16_t* name : {u"RIRIRO_HPSPK_USEHP", u"Enable_Channel_COPY_LFX",
                                     u"RIRIRO_HPSPK_ROOMSIZE", u"RIRIRO_HPSPK_MODE"}) {
            if (DiffersFromStored(name, kValueFlag))
                return 1;
        }
    }
    return DiffersFromStored(u"DevChannelNumControl", kValueFlag) ? 1 : 0;
}

// Names are tried one after another, and a null or unknown name matches none and ends at the final
// 1.
int CAurelSurroundHeadPhoneHandler::OnButtonClicked(const WCHAR* name) {
    if (AurelIs(name, kAurelHPEnable))
        return ToggleEnable();
    if (AurelIs(name, u"ChannelCopy"))
        return ToggleChannelCopy();
    // The index of the matching button is itself the code to write.
    for (int code = 0; code < 3; ++code) {
        if (AurelIs(name, kAurelRoomButtons[code]))
            return SetRoomSize(code);
    }
    if (AurelIs(name, u"BtnSpeakerTest")) {
        RunSpeakerTest();
        return 1;
    }
    // This test comes before PlaySpeaker, because an unknown name would otherwise play channel 0.
    if (AurelIsSpeakerImage(name)) {
        PlaySpeaker(name);
        return 1;
    }
    if (AurelIs(name, u"ChannelsSetting")) {
        RequestSettingPanel();
        return 1;
    }
    if (AurelIs(name, u"BtnAurelMusic"))
        return SetMode(0);
    if (AurelIs(name, u"BtnAurelMovie"))
        return SetMode(1);
    return 1;
}

// By default the effect and channel copy are off, the engine is set for headphones, the room is
// RoomSizeM (1) and the mode is music (0). The number passed at the end must match the table's
// length.
void CAurelSurroundHeadPhoneHandler::InitDefaultSettings(int kind) {
    static const effect_frame::DefaultValue kDefaults[] = {
        {u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, 0},
        {u"RIRIRO_HPSPK_USEHP", kValueFlag, 1},
        {u"Enable_Channel_COPY_LFX", kValueFlag, 0},
        {u"RIRIRO_HPSPK_ROOMSIZE", kValueFlag, 1},
        {u"RIRIRO_HPSPK_MODE", kValueFlag, 0}};
    effect_frame::WriteDefaultsIfEnableMissing(kind, kDefaults, 5);
}

// The virtual branch.

CVirtualAurelSurroundHeadPhoneHandler::~CVirtualAurelSurroundHeadPhoneHandler() = default;

int CVirtualAurelSurroundHeadPhoneHandler::IsControlEnabled(const WCHAR* name) {
    return AurelIs(name, kAurelHPEnable) ? 1 : m_nEnable;
}

int CVirtualAurelSurroundHeadPhoneHandler::IsControlVisible(const WCHAR* name) {
    return AurelIs(name, u"SpeakerTestView") ? m_nEnable : 1;
}

// The virtual effect expects eight channels where the ordinary one expects two.
void CVirtualAurelSurroundHeadPhoneHandler::Refresh() {
    ShowGreyMainContent(ReadChannelCount() != 8 ? TRUE : FALSE);
    UpdateControls();
}

// There is no speakers panel to share the engine with here, so the enable property alone decides
// the state.
void CVirtualAurelSurroundHeadPhoneHandler::UpdateControls() {
    if (FindControl(kAurelHPEnable)) {
        int value = 0;
        TryReadLive(u"EnableVirtualSurroundEffect", kValueFlag, &value);
        m_nEnable = value;
        SetCheck(kAurelHPEnable, value, 0);
        SetVisible(u"Headphone_Diagram_On", m_nEnable ? TRUE : FALSE, FALSE);
        SetVisible(u"Headphone_Diagram_Off", m_nEnable ? FALSE : TRUE, FALSE);
    }
    SetVisible(u"SpeakerTestView", IsControlVisible(u"SpeakerTestView") ? TRUE : FALSE, FALSE);
    UpdateControlState(u"Headphone_Logo", FALSE);
    ShowRoomAndMode(u"VirtualSurroundRoomSize", u"VirtualSurroundMode");
}

// Unlike the ordinary effect's switch, this one turns no other effect off itself. It stops before
// Refresh and the reports when the write fails.
int CVirtualAurelSurroundHeadPhoneHandler::ToggleEnable() {
    m_nEnable = m_nEnable ? 0 : 1;
    if (WriteValue(u"EnableVirtualSurroundEffect", m_nEnable, kValueFlag) != 0)
        return 0;
    if (!m_nEnable)
        UncheckSpeakerTest();
    Refresh();
    // Mode and room size are reported along with the switch, although this method didn't write
    // them.
    Report(u"EnableVirtualSurroundEffect", 1);
    Report(u"VirtualSurroundMode", 1);
    Report(u"VirtualSurroundRoomSize", 1);
    return 1;
}

int CVirtualAurelSurroundHeadPhoneHandler::SetRoomSize(int code) {
    // Reports with flag 1, where the ordinary effect's room and mode use 0.
    WriteChoice(u"VirtualSurroundRoomSize", code, 1, kAurelRoomButtons, 3);
    return 1;
}

int CVirtualAurelSurroundHeadPhoneHandler::SetMode(int code) {
    WriteChoice(u"VirtualSurroundMode", code, 1, kAurelModeButtons, 2);
    return 0;
}

// Follows the ordinary panel's order of checks but has no channel copy, so that name ends at the
// final 1 without any effect.
int CVirtualAurelSurroundHeadPhoneHandler::OnButtonClicked(const WCHAR* name) {
    if (AurelIs(name, kAurelHPEnable))
        return ToggleEnable();
    for (int code = 0; code < 3; ++code) {
        if (AurelIs(name, kAurelRoomButtons[code]))
            return SetRoomSize(code);
    }
    if (AurelIs(name, u"BtnSpeakerTest")) {
        RunSpeakerTest();
        return 1;
    }
    if (AurelIsSpeakerImage(name)) {
        PlaySpeaker(name);
        return 1;
    }
    if (AurelIs(name, u"ChannelsSetting")) {
        RequestSettingPanel();
        return 1;
    }
    if (AurelIs(name, u"BtnAurelMusic"))
        return SetMode(0);
    if (AurelIs(name, u"BtnAurelMovie"))
        return SetMode(1);
    return 1;
}
