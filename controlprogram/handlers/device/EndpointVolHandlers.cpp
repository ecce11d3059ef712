/*
 * Adapts the shared volume panel logic of CVolHandler to single endpoints by wrapping its methods.
 * The Refresh overrides first decide which controls are shown, enabled or moved and then call the
 * base Refresh; the click, slider and text overrides call the base first and then tell the main
 * window. Device abilities are asked from the driver on each refresh, and the helpers here take a
 * missing driver or a failed query as unsupported or off. The AA group's layout is captured once
 * and kept between refreshes.
 */
#include "controlprogram/handlers/device/EndpointVolHandlers.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

namespace endpoint_vol_detail {

IDriverInstance* Link() { return GetDriverInstance(); }

bool Supported(const std::u16string& name) {
    IDriverInstance* link = Link();
    return link && link->IsSupported(name) != 0;
}

// The controls of a channel pair that a device without volume control greys out.
constexpr const WCHAR* kFixedControls[] = {u"LeftChannel", u"RightChannel", u"Balance", u"LdB",
                                           u"RdB"};

void DisableFixedControls(CVolHandler& h) {
    for (const WCHAR* name : kFixedControls) {
        if (CxSkinCtrl* c = h.FindControl(name))
            c->SetEnabled(FALSE, FALSE);
    }
}

// Whether the S/PDIF output answers a master scalar volume.
bool HasSPDIFOutMaster() {
    IDriverInstance* link = Link();
    if (!link)
        return false;
    // Only the result code counts: 0 means the read worked, and the value itself is dropped. The
    // channel passed is -1, not one of the single channels 0 and 1.
    float value = 0.0f;
    int channel = -1;
    void* valuePtr = &value;
    void* argPtr = &channel;
    return link->GetPropertyOnKind(4, u"VolumeScalarControl", &valuePtr, 2, 0, &argPtr, 0, 0, 1,
                                   0) == 0;
}

void ForwardMute(CVolHandler& h) {
    if (CMainHandler* main = h.GetMainHandler())
        main->UpdateSpeakerMute();
}

// Gives 0 when there is no driver or the call fails, so a caller can't tell a failure from a flag
// that is off.
int ReadFlag(const WCHAR* name, int selector, int record) {
    IDriverInstance* link = Link();
    int value = 0;
    void* valuePtr = &value;
    if (!link || link->GetProperty(name, &valuePtr, 1, 0, nullptr, 0, 0, record, selector) != 0)
        return 0;
    return value;
}

std::u16string MicName(const WCHAR* feature) { return FormatString(u"%s%s", u"MicIn", feature); }

}  // namespace endpoint_vol_detail

using namespace endpoint_vol_detail;

// --- headphone and S/PDIF output ---

int CHeadPhoneVolHandler::OnButtonClicked(const WCHAR* name) {
    CVolHandler::OnButtonClicked(name);
    ForwardMute(*this);
    return 1;
}

int CHeadPhoneVolHandler::OnSliderChanged(const WCHAR* name, float position, int done) {
    CVolHandler::OnSliderChanged(name, position, done);
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    return 1;
}

int CHeadPhoneVolHandler::OnTextSubmitted(const WCHAR* name, const WCHAR* text) {
    CVolHandler::OnTextSubmitted(name, text);
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    return 1;
}

void CSPDIFInVolHandler::Refresh() {
    IProgramServices* app = GetProgramServices();
    if (app && !app->IsVistaOrLater())
        DisableFixedControls(*this);
    CVolHandler::Refresh();
}

void CSPDIFOutVolHandler::Refresh() {
    if (!HasSPDIFOutMaster())
        DisableFixedControls(*this);
    CVolHandler::Refresh();
}

int CSPDIFOutVolHandler::OnButtonClicked(const WCHAR* name) {
    CVolHandler::OnButtonClicked(name);
    ForwardMute(*this);
    return 1;
}

// --- the AA group ---

void AAGroupLayout::Apply(CVolHandler& h) {
    CxSkinCtrl* left = h.FindControl(u"LeftChannel");
    CxSkinCtrl* aaLeft = h.FindControl(u"AALeft");
    CLayerWnd* mainGroup = left ? left->GetParent() : nullptr;
    CLayerWnd* aaGroup = aaLeft ? aaLeft->GetParent() : nullptr;
    // A panel without both groups has nothing to arrange.
    if (!mainGroup || !aaGroup)
        return;
    // Taken once, while both groups still stand where the layout put them; a later capture could
    // read a main group already moved. With left edges at 20 and 120 the shift is (120 - 20) / 2 =
    // 50. The flag stays pending while either group is missing, because the return above comes
    // first.
    if (aaLayoutPending) {
        mainGroup->GetRect(&mainGroupRect);
        RECT aaRect{};
        aaGroup->GetRect(&aaRect);
        aaGroupShift = (aaRect.left - mainGroupRect.left) / 2;
        aaLayoutPending = 0;
    }
    const BOOL hasAA = Supported(u"AAVolumeControl") ? TRUE : FALSE;
    // Has to be worked out before SetVisible changes the visibility it compares with. It is 1 when
    // the group's present state differs from what the device now needs.
    aaGroupToggled = (hasAA != 0) != (aaGroup->IsVisible() != 0) ? 1 : 0;
    aaGroup->SetVisible(hasAA, FALSE);
    if (hasAA) {
        if (auto* mute = dynamic_cast<IxSkinButton*>(h.FindControl(u"AAMute")))
            mute->SetCheck(h.GetMute(u"AAMute"), 0);
        if (auto* balance = dynamic_cast<IxSkinButton*>(h.FindControl(u"AABalance")))
            balance->SetCheck(h.GetBalance(u"AABalance"), 0);
        h.RefreshChannel(u"AALeft");
        h.RefreshChannel(u"AARight");
        if (CxSkinCtrl* listen = h.FindControl(u"ListenToDevice"))
            listen->SetVisible(FALSE, TRUE);
    }
    if (aaGroupToggled) {
        // Starts from the saved rectangle, not the present one, so repeated switching can't add up
        // shifts: with the shift of 50, a left edge of 20 goes to 70 without the AA path and back
        // to 20 with it.
        RECT r = mainGroupRect;
        if (!hasAA) {
            r.left += aaGroupShift;
            r.right += aaGroupShift;
        }
        mainGroup->SetRect(r, FALSE);
    }
}

void CLineInVolHandler::Refresh() {
    m_aa.Apply(*this);
    CVolHandler::Refresh();
}

int CLineInVolHandler::IsChanged() { return CVolHandler::IsChanged(); }

// --- microphone ---

void CMicrophoneVolHandler::Refresh() {
    m_aa.Apply(*this);
    // With ENC the balance is greyed and held on, being written only when it reads 0; the other
    // voice effects are then not consulted.
    if (Supported(MicName(u"ENC"))) {
        if (CxSkinCtrl* balance = FindControl(u"Balance")) {
            balance->SetEnabled(FALSE, FALSE);
            if (GetBalance(u"Balance") == 0)
                SetBalance(u"Balance", 1);
        }
    } else {
        ApplyVoiceProcessingLock();
    }
    CheckMonoInput();
    CVolHandler::Refresh();
}

// Takes the first effect that is both supported and switched on, in the order AEC, beam forming,
// noise reduction; once a flag is nonzero the later ones aren't read. Balance is enabled only
// while the result is 0.
void CMicrophoneVolHandler::ApplyVoiceProcessingLock() {
    int on = 0;
    if (Supported(MicName(u"AEC")))
        on = ReadFlag(u"Enable_AEC_LFX", 0, 1);
    if (on == 0 && Supported(MicName(u"BeamForming")))
        on = ReadFlag(u"Enable_MICARRAY_LFX", 0, 1);
    if (on == 0 && Supported(MicName(u"NoiseReduction")))
        on = ReadFlag(u"Enable_NOISEREDUCTION_LFX", 0, 1);
    if (CxSkinCtrl* balance = FindControl(u"Balance")) {
        balance->SetEnabled(on == 0 ? TRUE : FALSE, FALSE);
        SetBalance(u"Balance", GetBalance(u"Balance"));
    }
    if (on == 1) {
        SetBalance(u"Balance", 1);
        // The level of channel 0 is copied to channel 1, so the locked balance starts from equal
        // channels: 0.8 and 0.5 become 0.8 and 0.8.
        const float left = ReadFloat(u"VolumeScalarControl", 0, true, 1, 0);
        IDriverInstance* link = Link();
        int channel = 1;
        if (link)
            link->SetProperty(u"VolumeScalarControl", &left, 2, 0, &channel, 0, 0);
    }
}

void CMicrophoneVolHandler::CheckMonoInput() {
    // Channel 1 is read only after channel 0 succeeded, and that read overwrites ok, so a failure
    // of either one brings the mono layout.
    bool ok = false;
    ReadFloat(u"VolumeControl", 0, true, 1, 0, &ok);
    if (ok)
        ReadFloat(u"VolumeControl", 1, true, 1, 0, &ok);
    if (!ok)
        ApplyMonoLayout();
}

void CMicrophoneVolHandler::ApplyMonoLayout() {
    static constexpr const WCHAR* kHidden[] = {
        u"RightChannel", u"RdB",      u"Balance",  u"LeftTB",    u"RightTB",
        u"AARight",      u"AARdB",    u"AABalance", u"AALeftTB", u"AARightTB"};
    struct Place {
        const WCHAR* name;
        int x;
        int y;
    };
    static constexpr Place kMono[] = {{u"LeftChannel", 90, 31}, {u"LdB", 85, 251},
                                      {u"Mute", 95, 275},       {u"dBTB", 129, 255},
                                      {u"AALeft", 90, 31},      {u"AALdB", 85, 251},
                                      {u"AAMute", 95, 275},     {u"AAdBTB", 129, 255}};
    for (const WCHAR* name : kHidden) {
        if (CxSkinCtrl* c = FindControl(name))
            c->SetVisible(FALSE, TRUE);
    }
    // The mono places are those of a panel tall enough for a channel's box and mute button below
    // its slider. In a panel too small for them a moved control would leave its group and no
    // longer be seen, so the remaining controls then keep the places the layout gave them.
    for (const Place& p : kMono) {
        // This pass only measures: a Mute control 20 high needs a group at least 295 high, since
        // 275 + 20 must fit. The first control that doesn't fit ends the method before anything
        // has moved, which keeps the panel from being half rearranged. The controls hidden above
        // stay hidden even then.
        CxSkinCtrl* c = FindControl(p.name);
        CLayerWnd* group = c ? c->GetParent() : nullptr;
        if (!group)
            continue;
        RECT own{}, room{};
        c->GetRect(&own);
        group->GetClientRect(&room);
        if (p.x + (own.right - own.left) > room.right - room.left ||
            p.y + (own.bottom - own.top) > room.bottom - room.top)
            return;
    }
    for (const Place& p : kMono) {
        if (CxSkinCtrl* c = FindControl(p.name))
            c->MoveTo(p.x, p.y);
    }
}

int CMicrophoneVolHandler::IsChanged() {
    // A flag counts as changed when its values under selectors 0 and 1 differ. If both reads fail,
    // both give 0 and the flag counts as unchanged. The shared check decides only when the three
    // flags agree.
    for (const WCHAR* flag :
         {u"Enable_NOISEREDUCTION_LFX", u"Enable_MICARRAY_LFX", u"Enable_AEC_LFX"}) {
        if (ReadFlag(flag, 0, 0) != ReadFlag(flag, 1, 0))
            return 1;
    }
    return CVolHandler::IsChanged();
}
