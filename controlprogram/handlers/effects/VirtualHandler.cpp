/*
 * Keeps a room of virtual speakers in step between the device, which holds an angle and a distance
 * for each, and the panel that draws them. A speaker's level is not stored by this code: it is
 * worked out from the distance by device queries in both directions. Refresh carries device values
 * to the controls, while drags, level steps, resets and rotation write them back. During a
 * rotation the panel owns the angles, so several methods check its mode first. Rotation queues its
 * reports under m_postedLock for RunPostedWork, and m_csRoom keeps its device writes apart from
 * those of a level step.
 */
#include "controlprogram/handlers/effects/VirtualHandler.h"

#include <cmath>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/Utility.h"

namespace virtual_room {

// The angle, distance, bar, level and default-angle tables share one speaker index, so their order
// must change together. Index 4, for example, is SS_RF_ANGLE, RF_dB_Bar and a default of
// 0.7853975; index 7 is LFE in the property names and W in the control names.
const char16_t* const kAngleNames[kSpeakers] = {u"SS_C_ANGLE",  u"SS_LF_ANGLE", u"SS_LB_ANGLE",
                                                u"SS_LS_ANGLE", u"SS_RF_ANGLE", u"SS_RB_ANGLE",
                                                u"SS_RS_ANGLE", u"SS_LFE_ANGLE"};
const char16_t* const kDistanceNames[kSpeakers] = {u"SS_C_DIST",  u"SS_LF_DIST", u"SS_LB_DIST",
                                                   u"SS_LS_DIST", u"SS_RF_DIST", u"SS_RB_DIST",
                                                   u"SS_RS_DIST", u"SS_LFE_DIST"};
const char16_t* const kBarNames[kSpeakers] = {u"C_dB_Bar",  u"LF_dB_Bar", u"LB_dB_Bar",
                                              u"LS_dB_Bar", u"RF_dB_Bar", u"RB_dB_Bar",
                                              u"RS_dB_Bar", u"W_dB_Bar"};
const char16_t* const kLevelNames[kSpeakers] = {u"C_dB",  u"LF_dB", u"LB_dB", u"LS_dB",
                                                u"RF_dB", u"RB_dB", u"RS_dB", u"W_dB"};
// The controls that follow the enable switch. The button BtnEnableSpeakerVirtual is left out on
// purpose of IsControlEnabled, which keeps names outside this table enabled.
const char16_t* const kRoomControls[44] = {
    u"Clockwise",   u"CounterClockwise", u"WiseArround", u"Manual",
    u"Reset",       u"BtnSubdB",         u"BtnAdddB",    u"IMG_VOLUME",
    u"ChannelCopy", u"ChannelCopyTB",    u"PanelVSRoom", u"LF_title",
    u"LF_dB",       u"LF_dB_text",       u"LF_dB_Bar",   u"RF_title",
    u"RF_dB",       u"RF_dB_text",       u"RF_dB_Bar",   u"C_title",
    u"C_dB",        u"C_dB_text",        u"C_dB_Bar",    u"W_title",
    u"W_dB",        u"W_dB_text",        u"W_dB_Bar",    u"LB_title",
    u"LB_dB",       u"LB_dB_text",       u"LB_dB_Bar",   u"RB_title",
    u"RB_dB",       u"RB_dB_text",       u"RB_dB_Bar",   u"LS_title",
    u"LS_dB",       u"LS_dB_text",       u"LS_dB_Bar",   u"RS_title",
    u"RS_dB",       u"RS_dB_text",       u"RS_dB_Bar",   u"VSS_Logo"};

namespace virtual_room_tables {

// Radians: about 0, -45, -135, -90, 45, 135, 90 and 15 degrees.
const float kDefaultAngles[kSpeakers] = {0.0f,       -0.7853975f, -2.3561925f, -1.570795f,
                                         0.7853975f, 2.3561925f,  1.570795f,   0.2617991864f};
// Not indexed by panel mode: entry 0 belongs to mode 1, entry 1 to mode 2, entry 2 to mode 3 and
// entry 3 to mode 0.
const char16_t* const kModeNames[4] = {u"__Clockwise", u"__CounterClockwise", u"__WiseArround",
                                       u"__Manual"};
// Indexed by the panel mode itself, unlike the property names above.
const char16_t* const kModeButtons[4] = {u"Manual", u"Clockwise", u"CounterClockwise",
                                         u"WiseArround"};

}  // namespace virtual_room_tables

using namespace virtual_room_tables;

// Turns radians into whole degrees and keeps the sign: 0.7853975 * -57.3 is -45.003, cut to -45,
// then 225 % 360 - 180 = 45. An angle past half a turn wraps: 3.5 gives -200, then 380 % 360 - 180
// = -160. The factor lies slightly above 180 / pi, without which 0.7853975 would be cut to 44.
int AngleToDegrees(float angle) {
    double t = std::trunc(double(angle) * -57.3);
    // Written as a negated range test so that a NaN, which fails every comparison, is caught too;
    // casting it to an integer would be undefined.
    if (!(t > -1e9 && t < 1e9))
        t = 0;  // no number, or far outside any panel angle
    const long long r = (180 - static_cast<long long>(t)) % 360;
    return int(r - 180);
}

// Pairs with AngleToDegrees so that whole degrees survive the round trip: 90 becomes 1.575, which
// times 57.3 is 90.2475 and is cut back to 90.
float DegreesToAngle(int degrees) {
    return float(double(degrees) * 0.0175);
}

float DistanceToPanel(int distance) {
    return float(double(distance) * 0.02);
}

// The reverse of DistanceToPanel with a floor of 19: 0.6 gives 30, while 0.2 gives 10 and is
// raised to 19. A NaN also gives 19.
int DistanceFromPanel(float distance) {
    const float scaled = distance * 50.0f;
    if (std::isnan(scaled))
        return 19;
    // Limited before the cast, because converting a float outside the range of int is undefined.
    const int d = scaled > 1e9f    ? 1000000000
                  : scaled < -1e9f ? -1000000000
                                   : static_cast<int>(std::trunc(scaled));
    return d < 19 ? 19 : d;
}

float DefaultAngle(int index) {
    return index >= 0 && index < kSpeakers ? kDefaultAngles[index] : 0.0f;
}

}  // namespace virtual_room

using namespace virtual_room;

namespace virtual_handler_detail {

IDriverInstance* Link() {
    return GetDriverInstance();
}

// The fallback stands in for a failed read; a caller that must tell it from a real value passes
// ok.
int ReadInt(const WCHAR* name, int type, int record, int selector, int fallback, bool* ok) {
    int value = 0;
    void* out = &value;
    const bool read =
        Link()->GetProperty(name, &out, type, 4, nullptr, 0, 0, record, selector) == 0;
    if (ok)
        *ok = read;
    return read ? value : fallback;
}

int Write(const WCHAR* name, int value, int type) {
    return Link()->SetProperty(name, &value, type, 4, nullptr, 0, 0);
}

// The level and distance queries: an argument block (28, x).
int ShiftQuery(const WCHAR* name, int x) {
    int block[2] = {kShiftQueryTag, x};
    void* args = block;
    int value = 0;
    void* out = &value;
    // A failed query gives 0, which callers cannot tell from a real level or distance of 0.
    if (Link()->GetProperty(name, &out, kValueInt, 4, &args, 4, 8, 1, kCopyLive) != 0)
        return 0;
    return value;
}

bool IsRoomControl(const WCHAR* name) {
    return effect_frame::IndexOfName(kRoomControls, 44, name) >= 0;
}

}  // namespace virtual_handler_detail

using namespace virtual_handler_detail;

CVirtualHandler::CVirtualHandler() {
    // The rotation and level-step methods enter this section, so it has to exist for the whole
    // life of the handler.
    InitializeCriticalSection(&m_csRoom);
    m_strName = u"VirtualHandler";
}

CVirtualHandler::~CVirtualHandler() {
    DeleteCriticalSection(&m_csRoom);
}

CSpeakerVirtualHandler::CSpeakerVirtualHandler() {
    m_strName = u"SpeakerVirtualHandler";
    // OnSpeakersRotated writes to this output kind by number, not to whichever output is current.
    m_nOutputKind = 1;
}

CSPDIFOutVirtualHandler::CSPDIFOutVirtualHandler() {
    m_strName = u"SPDIFOutVirtualHandler";
    m_nOutputKind = 4;
}

CHeadPhoneVirtualHandler::CHeadPhoneVirtualHandler() {
    m_strName = u"HeadPhoneVirtualHandler";
    m_nOutputKind = 7;
}

CSpeakerQuarterVirtualHandler::CSpeakerQuarterVirtualHandler() {
    m_strName = u"SpeakerQuarterVirtualHandler";
    m_nOutputKind = 12;
}

CPanelVirtualSpeaker* CVirtualHandler::RoomPanel() {
    return Find<CPanelVirtualSpeaker>(u"PanelVSRoom");
}

int CVirtualHandler::GetEnable() {
    return ReadInt(u"Enable_SS_LFX", kValueFlag, 1, kCopyLive, 0, nullptr);
}

void CVirtualHandler::SetEnable(int enable) {
    Write(u"Enable_SS_LFX", enable ? 1 : 0, kValueFlag);
}

int CVirtualHandler::GetVolumeLevel(int distance) {
    return ShiftQuery(u"GetSpeakerShiftVolumeLevel", distance);
}

int CVirtualHandler::GetDistanceByDB(int level) {
    return ShiftQuery(u"GetSpeakerShiftDistanceByDB", level);
}

// Does no range check, so the index must already be valid. Without a bar the text is left alone as
// well.
void CVirtualHandler::ShowLevel(int index, int level, int repaint) {
    auto* bar = Find<IxSkinSlider>(kBarNames[index]);
    if (!bar)
        return;
    bar->SetPos(float(level), repaint);
    if (CxSkinCtrl* text = FindControl(kLevelNames[index])) {
        text->SetText(FormatString(u"%d", level).c_str());
        if (repaint)
            text->Redraw(0);
    }
}

void CVirtualHandler::Refresh() {
    // Runs before UpdateRoomControls sets the panel mode from the device, so it still sees the
    // mode the panel has now.
    UpdateRoom(0);
    UpdateRoomControls(1);
    InvalidatePanel();
}

void CVirtualHandler::OnLeave() {
    // Stops only the panel. The mode properties on the device stay as they are, so the next
    // Refresh can take up the rotation again.
    StopRotation(0);
}

void CVirtualHandler::UpdateRoom(int updatePanel) {
    float distances[kSpeakers];
    for (int i = 0; i < kSpeakers; ++i) {
        // If the read fails, 30 is used, which puts the speaker at 0.6 on the panel.
        const int d = ReadInt(kDistanceNames[i], kValueInt, 1, kCopyLive, 30, nullptr);
        distances[i] = DistanceToPanel(d);
        ShowLevel(i, GetVolumeLevel(d), 0);
    }
    CPanelVirtualSpeaker* panel = RoomPanel();
    // In modes 1 and 2 the panel is turning the speakers itself, and positions read from the
    // device would pull them back.
    if (panel && panel->GetMode() != 1 && panel->GetMode() != 2) {
        for (int i = 0; i < kSpeakers; ++i) {
            bool ok = false;
            // An angle of 0 is valid, so only ok can tell a failed read, which gets the default
            // angle instead.
            const int g = ReadInt(kAngleNames[i], kValueInt, 1, kCopyLive, 0, &ok);
            panel->SetSpeakerPosition(i, ok ? DegreesToAngle(g) : DefaultAngle(i), distances[i]);
        }
        if (updatePanel)
            panel->Update();
    }
    if (FindControl(u"ChannelCopy")) {
        const int sup = IsFeatureSupported(u"SurroundMax");
        SetVisible(u"ChannelCopy", sup, 0);
        SetVisible(u"ChannelCopyTB", sup, 0);
        if (sup)
            SetCheck(u"ChannelCopy", ReadLive(u"Enable_Channel_COPY_LFX", kValueFlag, 0), 0);
    }
}

void CVirtualHandler::UpdateRoomControls(int updateButton) {
    const int en = GetEnable();
    if (updateButton)
        SetCheck(u"BtnEnableSpeakerVirtual", en, 1);
    for (const char16_t* name : kRoomControls)
        SetEnabled(name, IsControlEnabled(name) ? TRUE : FALSE, FALSE);
    if (CPanelVirtualSpeaker* panel = RoomPanel()) {
        int remembered[4];
        for (int i = 0; i < 4; ++i)
            remembered[i] = ReadInt(kModeNames[i], kValueInt, 1, kCopyLive, 0, nullptr);
        int mode = 0;
        // The later tests win: manual overrides the rest, and mode 3 overrides the two rotations.
        // With __Clockwise and __WiseArround both 1 and __Manual 0, the result is 3. The rotations
        // also need the effect to be on.
        if (remembered[0] == 1 && en)
            mode = 1;
        if (remembered[1] == 1 && en)
            mode = 2;
        if (remembered[2] == 1)
            mode = 3;
        if (remembered[3] == 1)
            mode = 0;
        panel->SetMode(mode);
    }
    // Follows SetMode, because SelectModeButton picks the radio button from the panel's mode.
    if (en)
        SelectModeButton(0);
}

void CVirtualHandler::SelectModeButton(int repaint) {
    CPanelVirtualSpeaker* panel = RoomPanel();
    const int mode = panel ? panel->GetMode() : 0;
    if (mode < 0 || mode > 3)
        return;
    if (auto* radio = Find<CxSkinRadioButton>(kModeButtons[mode]))
        radio->CheckInGroup(repaint);
}

int CVirtualHandler::SetRotateMode(int mode) {
    CPanelVirtualSpeaker* panel = RoomPanel();
    if (!panel)
        return 0;
    const int cur = panel->GetMode();
    // Choosing the rotation that is already running stops it: mode 1 asked for while the panel is
    // in mode 1 becomes 0, and __Manual is stored as 1.
    if ((cur == 1 || cur == 2) && mode == cur) {
        panel->SetMode(0);
        SelectModeButton(1);
        mode = 0;
    }
    // For modes 0 to 3 exactly one of the four properties is written as 1, which is what
    // UpdateRoomControls reads back.
    Write(kModeNames[0], mode == 1, kValueInt);
    Write(kModeNames[1], mode == 2, kValueInt);
    Write(kModeNames[2], mode == 3, kValueInt);
    Write(kModeNames[3], mode == 0, kValueInt);
    panel->SetMode(mode);
    return 0;
}

void CVirtualHandler::StopRotation(int throughHandler) {
    CPanelVirtualSpeaker* panel = RoomPanel();
    if (!panel || (panel->GetMode() != 1 && panel->GetMode() != 2))
        return;
    // Going through SetRotateMode also stores manual mode on the device; the path below changes
    // the panel and its button only.
    if (throughHandler) {
        SetRotateMode(0);
        return;
    }
    panel->SetMode(0);
    SelectModeButton(1);
}

void CVirtualHandler::UpdateRoomPanel(int, int update) {
    StopRotation(update);
}

int CVirtualHandler::SwitchEnable() {
    const int en = GetEnable();
    // From here on en holds the state before the click, so en being set means the effect was just
    // switched off.
    SetEnable(!en);
    short channels = 0;
    void* out = &channels;
    Link()->GetProperty(u"DevChannelNumControl", &out, kValueFlag, 2, nullptr, 0, 0, 1, kCopyLive);
    const int surroundSpeakers =
        ReadInt(u"Enable_RIRIRO_HPSPK_LFX", kValueFlag, 0, kCopyLive, 0, nullptr);
    // Switching off on a plain stereo output takes channel copy down as well. With 6 channels, or
    // with the other engine on, it stays; a failed channel read leaves 0 and also keeps it.
    if (en && !surroundSpeakers && channels == 2) {
        Write(u"Enable_Channel_COPY_LFX", 0, kValueFlag);
        Report(u"Enable_Channel_COPY_LFX", 1);
    }
    // Reads the switch from the device again, so it must come after SetEnable.
    UpdateRoomControls(1);
    InvalidatePanel();
    Report(u"Enable_SS_LFX", 1);
    return 1;
}

int CVirtualHandler::SwitchChannelCopy() {
    const int v = ReadLive(u"Enable_Channel_COPY_LFX", kValueFlag, 0);
    const int next = v ? 0 : 1;
    if (Write(u"Enable_Channel_COPY_LFX", next, kValueFlag) == 0)
        Report(u"Enable_Channel_COPY_LFX", 0);
    // The upmixers are switched off only when channel copy goes on.
    if (next == 1)
        SwitchOffPLIIxNeoPC();
    return 1;
}

int CVirtualHandler::MoveSpeaker(int index, float angle, float distance, int repaint) {
    if (index < 0 || index >= kSpeakers)
        return 0;
    Write(kAngleNames[index], AngleToDegrees(angle), kValueInt);
    // The level shown comes from the distance as stored, after the floor: a panel distance of 0.1
    // is 5, is stored as 19, and the level for 19 is displayed.
    const int d = DistanceFromPanel(distance);
    Write(kDistanceNames[index], d, kValueInt);
    ShowLevel(index, GetVolumeLevel(d), repaint);
    return 1;
}

int CVirtualHandler::OnSpeakerMoved(int index, float angle, float distance, int repaint) {
    // Checked here too, although MoveSpeaker checks it, because the report below indexes the name
    // table itself.
    if (index < 0 || index >= kSpeakers)
        return 0;
    MoveSpeaker(index, angle, distance, repaint);
    Report(kDistanceNames[index], 0);
    return 1;
}

// The array must hold one angle in radians for each speaker. Distances are not touched by a
// rotation.
int CVirtualHandler::OnSpeakersRotated(const float* positions, int repaint) {
    if (!positions)
        return 0;
    std::vector<std::u16string> written;
    EnterCriticalSection(&m_csRoom);
    for (int i = 0; i < kSpeakers; ++i) {
        const int g = AngleToDegrees(positions[i]);
        if (Link()->SetPropertyOnKind(m_nOutputKind, kAngleNames[i], &g, kValueInt, 4, nullptr, 0,
                                      0) == 0)
            written.push_back(kAngleNames[i]);
    }
    // Released before m_postedLock is taken, so this method does not hold both locks at once.
    LeaveCriticalSection(&m_csRoom);
    // The reports go to the main handler on the user-interface thread.
    bool post = false;
    {
        std::lock_guard hold(m_postedLock);
        // Worked out before the insert. A queue that already has names counts as having a message
        // on its way, so two turns in quick succession post once and RunPostedWork reports the
        // names of both.
        post = m_posted.empty() && !written.empty();
        m_posted.insert(m_posted.end(), written.begin(), written.end());
    }
    // The message carries a bare integer, so the pointer is converted to the IHandler base first;
    // with several bases its address may differ from that of this object.
    if (post && m_pPanel)
        m_pPanel->PostMessageToHost(UWM_RUN_HANDLER_WORK,
                                    reinterpret_cast<WPARAM>(static_cast<IHandler*>(this)), 0);
    if (repaint)
        InvalidatePanel();
    return 1;
}

void CVirtualHandler::RunPostedWork() {
    std::vector<std::u16string> reports;
    {
        std::lock_guard hold(m_postedLock);
        // The swap empties the queue under the lock and the reports run outside it, so a rotation
        // can go on queueing meanwhile; finding the queue empty, it posts a new message.
        reports.swap(m_posted);
    }
    for (const std::u16string& name : reports)
        Report(name.c_str(), 0);
}

void CVirtualHandler::OnRotationFinished() {
    if (!m_pPanel || !m_pPanel->IsVisible())
        return;
    if (CxSkinCtrl* room = FindControl(u"PanelVSRoom"))
        m_pPanel->PostMessageToHost(UWM_REDRAW_OWN_LAYER,
                                    reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(room)), 0);
}

// Takes each speaker from distance to level, moves the level by the step, and asks the device for
// the distance that goes with it. The panel gets only the new distance, so angles and a running
// rotation are not disturbed.
void CVirtualHandler::StepLevels(int step) {
    CPanelVirtualSpeaker* panel = RoomPanel();
    EnterCriticalSection(&m_csRoom);
    for (int i = 0; i < kSpeakers; ++i) {
        const int distance = ReadInt(kDistanceNames[i], kValueInt, 1, kCopyLive, 0, nullptr);
        const int level = GetVolumeLevel(distance);
        int next = level + step;
        // A speaker already at the limit comes out unchanged and is skipped without a write or a
        // report, while the others still move.
        next = next < kLevelMin ? kLevelMin : next > kLevelMax ? kLevelMax : next;
        if (next == level)
            continue;
        ShowLevel(i, next, 0);
        const int d = GetDistanceByDB(next);
        if (Write(kDistanceNames[i], d, kValueInt) == 0)
            Report(kDistanceNames[i], 0);
        if (panel)
            panel->SetSpeakerDistance(i, DistanceToPanel(d));
    }
    LeaveCriticalSection(&m_csRoom);
}

int CVirtualHandler::LevelUp() {
    StepLevels(1);
    InvalidatePanel();
    return 0;
}

int CVirtualHandler::LevelDown() {
    StepLevels(-1);
    InvalidatePanel();
    return 0;
}

int CVirtualHandler::ResetRoom() {
    CPanelVirtualSpeaker* panel = RoomPanel();
    for (int i = 0; i < kSpeakers; ++i) {
        // Goes through whole degrees so that the panel shows what a later read would give: the
        // default -0.7853975 is stored as -45 and drawn at -0.7875.
        const int g = AngleToDegrees(DefaultAngle(i));
        if (Write(kAngleNames[i], g, kValueInt) == 0)
            Report(kAngleNames[i], 0);
        const int d = GetDistanceByDB(kResetLevel);
        if (Write(kDistanceNames[i], d, kValueInt) == 0)
            Report(kDistanceNames[i], 0);
        ShowLevel(i, kResetLevel, 0);
        if (panel)
            panel->SetSpeakerPosition(i, DegreesToAngle(g), DistanceToPanel(d));
    }
    InvalidatePanel();
    return 1;
}

int CVirtualHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    if (n == u"Clockwise")
        SetRotateMode(1);
    else if (n == u"CounterClockwise")
        SetRotateMode(2);
    else if (n == u"WiseArround")
        SetRotateMode(3);
    else if (n == u"Manual")
        SetRotateMode(0);
    else if (n == u"BtnEnableSpeakerVirtual")
        SwitchEnable();
    else if (n == u"Reset") {
        // Rotation ends first, so the panel is not turning while its speakers are put back. The
        // button comes last because it is chosen from the mode set here.
        SetRotateMode(0);
        ResetRoom();
        SelectModeButton(1);
    } else if (n == u"BtnSubdB")
        LevelDown();
    else if (n == u"BtnAdddB")
        LevelUp();
    else if (n == u"ChannelCopy")
        SwitchChannelCopy();
    return 1;
}

// Names outside kRoomControls get 1 whatever the switch says, so the enable button can still be
// used while the effect is off.
int CVirtualHandler::IsControlEnabled(const WCHAR* name) {
    const int en = ReadInt(u"Enable_SS_LFX", kValueFlag, 1, kCopyLive, 0, nullptr);
    return IsRoomControl(name) ? en : 1;
}

int CVirtualHandler::IsChanged() {
    int live = 0;
    const bool enableDiffers = DiffersFromStored(u"Enable_SS_LFX", kValueFlag, &live);
    // With the effect off, only the switch itself can count as a change.
    if (live == 0)
        return enableDiffers ? 1 : 0;
    CPanelVirtualSpeaker* panel = RoomPanel();
    const int mode = panel ? panel->GetMode() : 0;
    if (enableDiffers)
        return 1;
    const bool turning = mode == 1 || mode == 2;
    // A rotation keeps writing new angles, so comparing them while it runs would signal a change
    // again and again.
    if (!turning) {
        for (const char16_t* name : kAngleNames)
            if (DiffersFromStored(name, kValueInt))
                return 1;
    }
    for (int i = 0; i < kSpeakers; ++i) {
        int device = 0;
        if (DiffersFromStored(kDistanceNames[i], kValueInt, &device)) {
            // UpdateRoom leaves a turning panel's positions alone, so the new distance is handed
            // over here.
            if (turning && panel)
                panel->SetSpeakerDistance(i, DistanceToPanel(device));
            return 1;
        }
    }
    return DiffersFromStored(u"Enable_Channel_COPY_LFX", kValueFlag) ? 1 : 0;
}

void CVirtualHandler::InitDefaultSettings(int kind) {
    IDriverInstance* link = Link();
    int value = 0;
    void* out = &value;
    // A switch that can be read means this output kind already has its settings, and they are left
    // as they are.
    if (link->GetPropertyOnKind(kind, u"Enable_SS_LFX", &out, kValueFlag, 4, nullptr, 0, 0, 1,
                                kCopyLive) == 0)
        return;
    const int off = 0;
    link->SetPropertyOnKind(kind, u"Enable_SS_LFX", &off, kValueFlag, 4, nullptr, 0, 0);
    // One query serves every speaker, since they all start at the reset level.
    const int d = GetDistanceByDB(kResetLevel);
    for (int i = 0; i < kSpeakers; ++i) {
        const int g = AngleToDegrees(DefaultAngle(i));
        link->SetPropertyOnKind(kind, kAngleNames[i], &g, kValueInt, 4, nullptr, 0, 0);
        link->SetPropertyOnKind(kind, kDistanceNames[i], &d, kValueInt, 4, nullptr, 0, 0);
    }
}
