/*
 * Drives a volume panel from a render device and writes the user's changes back. Refresh saves the
 * groups' original places once, lays the groups out for the channel count the device reports, then
 * loads mute, levels, balance locks and the output selector. The slider and text handlers write to
 * the device first and then read it again, so the panel shows what the device took and not what
 * was asked. After a volume or mute change the main handler is told. IsChanged compares live
 * values with their stored copies. Channel -1 stands for the master level throughout.
 */
#include "controlprogram/handlers/device/SpeakerVolHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/Utility.h"

namespace speaker_vol_detail {

// The index order front, rear, CW, side is shared with the rects and state arrays and with
// m_bGroupCaptured, so it can only change in all of them together.
constexpr const WCHAR* kGroups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels",
                                     u"SideChannels"};
// Same order as kGroups: Refresh gives pair i the lock at i - 1, so six channels load the first
// three locks.
constexpr const WCHAR* kPairLocks[4] = {u"FrontBalance", u"RearBalance", u"CWBalance",
                                        u"SideBalance"};

// Makes one char per UTF-16 unit for strtod. A unit outside ASCII becomes '?', which ends the
// number at that point.
std::string SpeakerNarrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// Returns false without a driver link or on a nonzero result and then leaves *value alone, so
// callers set their fallback before the call. The selector picks the copy: 0 the live value, 1 the
// stored one.
bool ReadInt(const WCHAR* name, int* value, int selector, int record, bool withArgs) {
    IDriverInstance* link = GetDriverInstance();
    if (!link)
        return false;
    int v = 0;
    int arg = 0;
    void* valuePtr = &v;
    void* argPtr = &arg;
    const int r = link->GetProperty(name, &valuePtr, 0, 0, withArgs ? &argPtr : nullptr, 0, 0,
                                    record, selector);
    if (r != 0)
        return false;
    *value = v;
    return true;
}

}  // namespace speaker_vol_detail

using namespace speaker_vol_detail;

// A device count above 8 is cut to 8, because the loops index LevelBoxTable with p + 3 and
// position 8 is already this panel's last row.
int CSpeakerVolHandler::PositionCount() const {
    return std::clamp(m_nChannelCount, 0, kMaxPositions);
}

// Halves before the clamp: 6 channels give 3 pairs, an odd 5 gives 2, and 10 is held at 4.
int CSpeakerVolHandler::PairCount() const {
    return std::clamp(m_nChannelCount / 2, 0, kMaxPairs);
}

float CSpeakerVolHandler::ReadVolume(int channel, int scalar) {
    return ReadFloat(scalar ? u"VolumeScalarControl" : u"VolumeControl", channel, true, 1, 0);
}

float CSpeakerVolHandler::ReadVolumeLimit(int max) {
    return ReadFloat(max ? u"GetMaxVol" : u"GetMinVol", 0, false, 1, 0);
}

std::u16string CSpeakerVolHandler::MasterText() { return FormatDecibels(ReadVolume(-1, 0)); }

// Has to run before ApplyChannelLayout first moves a group, because these rectangles are the home
// places that each later layout starts from.
void CSpeakerVolHandler::CaptureChannelGroups() {
    RECT* rects[4] = {&m_rcFrontGroup, &m_rcRearGroup, &m_rcCWGroup, &m_rcSideGroup};
    for (int i = 0; i < 4; ++i) {
        if (CxSkinCtrl* group = FindControl(kGroups[i])) {
            group->GetRect(rects[i]);
            m_bGroupCaptured[i] = true;
        }
    }
    // The shift comes from the rear and side groups; without both there is nothing to centre.
    m_nGroupShift = m_bGroupCaptured[1] && m_bGroupCaptured[3]
                        ? (m_rcSideGroup.left - m_rcRearGroup.left) / 2
                        : 0;
}

// Shows the groups the channel count needs and moves them sideways to make up for the hidden ones.
// If the count can't be read, the previous one stays in use, which is 8 at the start.
void CSpeakerVolHandler::ApplyChannelLayout() {
    IDriverInstance* link = GetDriverInstance();
    std::uint16_t count = 0;
    void* valuePtr = &count;
    if (link &&
        link->GetProperty(u"DevChannelNumControl", &valuePtr, 1, 2, nullptr, 0, 0, 1, 0) == 0)
        m_nChannelCount = count;
    const RECT* rects[4] = {&m_rcFrontGroup, &m_rcRearGroup, &m_rcCWGroup, &m_rcSideGroup};
    const int s = m_nGroupShift;
    // Per group: 1 shown with the shift, 0 hidden, -1 untouched.
    int state[4] = {1, -1, -1, -1};
    int shift = 0;
    // With rear at 100 and side at 300, s is 100: two channels move the front group by 150, four
    // move two groups by 100 and six move three by 50. If the groups are evenly spaced in array
    // order, each hidden group is worth half a step, which keeps the rest centred.
    switch (m_nChannelCount) {
    case 2:
        state[1] = state[2] = state[3] = 0;
        // Multiplies before halving so that an odd s loses less: s = 5 gives 7, not 6.
        shift = (3 * s) / 2;
        break;
    case 4:
        state[1] = 1;
        state[2] = state[3] = 0;
        shift = s;
        break;
    case 6:
        state[1] = state[2] = 1;
        state[3] = 0;
        shift = s / 2;
        break;
    case 8:
        state[1] = state[2] = state[3] = 1;
        break;
    // Any other count puts the front group back at its home place and leaves the other three as
    // they were.
    default:
        break;
    }
    for (int i = 0; i < 4; ++i) {
        CxSkinCtrl* group = FindControl(kGroups[i]);
        if (!group || state[i] < 0)
            continue;
        if (state[i] == 0) {
            group->SetVisible(FALSE, FALSE);
            continue;
        }
        group->SetVisible(TRUE, FALSE);
        // A group missing at capture time has an all-zero rectangle, and placing it by that would
        // leave it without any size.
        if (!m_bGroupCaptured[i])
            continue;
        // Starts from the captured rectangle and not the current one, so the shifts of repeated
        // refreshes don't add up.
        RECT r = *rects[i];
        r.left += shift;
        r.right += shift;
        group->SetRect(r, FALSE);
    }
}

int CSpeakerVolHandler::IsVolumeChanged(const WCHAR* name, int scalar) {
    const std::u16string n = name ? name : u"";
    const int channel = n == u"MasterVol" ? -1 : ChannelOf(n);
    const WCHAR* property = scalar ? u"VolumeScalarControl" : u"VolumeControl";
    const float device = ReadFloat(property, channel, true, 0, 0);
    const float stored = ReadFloat(property, channel, true, 0, 1);
    return IsFloatNear(device, stored, scalar ? 0.0019f : 0.0009f) ? 0 : 1;
}

// Rewrites the master box, and the box and slider of each position in use, from the device. The
// master slider is left to the caller.
int CSpeakerVolHandler::RefreshLevelTexts(const WCHAR* name) {
    const float m = ReadVolume(-1, 0);
    // With a limit of -60, a level of -59.97 is within 0.05 and is shown in the plain decibel
    // format.
    const bool nearLimit = IsFloatNear(m, ReadVolumeLimit(1), 0.05f) ||
                           IsFloatNear(m, ReadVolumeLimit(0), 0.05f);
    SetTextBoxText(u"MasterdB", nearLimit ? FormatDecibels(m) : FormatVolumeText(name, m));
    for (int p = 1; p <= PositionCount(); ++p) {
        const LevelBoxEntry& row = LevelBoxTable[p + 3];
        const int channel = ChannelOf(row.slider);
        SetTextBoxText(row.levelBox.c_str(),
                       FormatVolumeText(row.slider.c_str(), ReadVolume(channel, 0)));
        SetSliderPos(row.slider.c_str(), ReadVolume(channel, 1) * 100.0f);
    }
    return 1;
}

// Moves the radio check without writing to the device. A selector other than 0 or 1 has no button
// and changes nothing.
void CSpeakerVolHandler::CheckOutputButton(int selector) {
    const WCHAR* name = selector == 0   ? u"BtnDeviceSpecificControlHP"
                        : selector == 1 ? u"BtnDeviceSpecificControlRCA"
                                        : nullptr;
    if (!name)
        return;
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(name)))
        radio->CheckInGroup(1);
}

void CSpeakerVolHandler::Refresh() {
    // Done on the first refresh only; a later capture would take shifted places for the home ones.
    if (m_nGroupLayoutPending) {
        CaptureChannelGroups();
        m_nGroupLayoutPending = 0;
    }
    ApplyChannelLayout();
    // Records whether the device answered: the balance locks below keep their state when neither
    // mute nor master could be read.
    bool anyRead = false;
    if (auto* mute = dynamic_cast<IxSkinButton*>(FindControl(u"BtnMute"))) {
        int value = 0;
        if (speaker_vol_detail::ReadInt(u"MuteControl", &value, 0, 1, false)) {
            mute->SetCheck(value, 0);
            anyRead = true;
        }
    }
    if (auto* master = dynamic_cast<IxSkinSlider*>(FindControl(u"MasterVol"))) {
        bool ok = false;
        const float scalar = ReadFloat(u"VolumeScalarControl", -1, true, 1, 0, &ok);
        if (ok) {
            master->SetPos(scalar * 100.0f, 0);
            RefreshLevelTexts(u"MasterVol");
            anyRead = true;
        }
    }
    for (int i = 1; i <= PairCount(); ++i) {
        const WCHAR* lock = kPairLocks[std::min(i, 4) - 1];
        auto* button = dynamic_cast<IxSkinButton*>(FindControl(lock));
        if (button && anyRead)
            button->SetCheck(GetBalance(lock), 0);
    }
    // Stays 0 when the read fails, so the HP button is the one checked then.
    int selector = 0;
    speaker_vol_detail::ReadInt(u"DeviceSpecificControl", &selector, 0, 1, true);
    const WCHAR* outputs[2] = {u"BtnDeviceSpecificControlHP", u"BtnDeviceSpecificControlRCA"};
    for (int i = 0; i < 2; ++i) {
        if (CxSkinCtrl* c = FindControl(outputs[i])) {
            c->SetEnabled(IsControlEnabled(outputs[i]) ? TRUE : FALSE, FALSE);
            if (selector == i) {
                if (auto* radio = dynamic_cast<CxSkinRadioButton*>(c))
                    radio->CheckInGroup(1);
            }
        }
    }
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

// Returns 1 at the first difference between live and stored values. Without a driver link nothing
// counts as changed.
int CSpeakerVolHandler::IsChanged() {
    IDriverInstance* link = GetDriverInstance();
    if (!link)
        return 0;
    std::uint16_t device = 0;
    std::uint16_t stored = 0;
    void* devicePtr = &device;
    void* storedPtr = &stored;
    link->GetPropertyOnDefaultRender(u"DevChannelNumControl", &devicePtr, 1, 2, nullptr, 0, 0, 0,
                                     0);
    link->GetPropertyOnDefaultRender(u"DevChannelNumControl", &storedPtr, 1, 2, nullptr, 0, 0, 0,
                                     1);
    if (device != stored)
        return 1;
    // This three-argument ReadInt returns the value itself and takes the copy last, unlike the
    // five-argument helper above.
    if (ReadInt(u"MuteControl", 0, 0) != ReadInt(u"MuteControl", 0, 1))
        return 1;
    if (IsVolumeChanged(u"MasterVol", 0))
        return 1;
    // Goes by the count noted at the last layout, not the one just read, and compares scalars
    // where the master check used decibels.
    for (int p = 1; p <= PositionCount(); ++p) {
        if (IsVolumeChanged(LevelBoxTable[p + 3].slider.c_str(), 1))
            return 1;
    }
    int deviceSelector = 0;
    int storedSelector = 0;
    speaker_vol_detail::ReadInt(u"DeviceSpecificControl", &deviceSelector, 0, 0, true);
    speaker_vol_detail::ReadInt(u"DeviceSpecificControl", &storedSelector, 1, 0, true);
    return deviceSelector != storedSelector ? 1 : 0;
}

int CSpeakerVolHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = name ? name : u"";
    if (n == u"BtnMute") {
        // A failed read leaves 0, so the click then asks for mute.
        int muted = 0;
        speaker_vol_detail::ReadInt(u"MuteControl", &muted, 0, 1, false);
        WriteInt(u"MuteControl", muted == 0 ? 1 : 0);
        if (CMainHandler* main = GetMainHandler())
            main->UpdateSpeakerMute();
    } else if (n == u"BtnDeviceSpecificControlHP") {
        SetDeviceSpecificControl(0);
    } else if (n == u"BtnDeviceSpecificControlRCA") {
        SetDeviceSpecificControl(1);
    }
    CVolHandler::OnButtonClicked(name);
    return 1;
}

// Tells the main handler when the device accepts the switch. On refusal the radio group is set
// back to the output the device still reports.
void CSpeakerVolHandler::SetDeviceSpecificControl(int which) {
    IDriverInstance* link = GetDriverInstance();
    if (!link)
        return;
    int arg = 0;
    if (link->SetProperty(u"DeviceSpecificControl", &which, 0, 0, &arg, 0, 0) == 0) {
        if (CMainHandler* main = GetMainHandler())
            main->OnPropertyChanged(u"DeviceSpecificControl", 0);
        return;
    }
    int reported = 0;
    if (speaker_vol_detail::ReadInt(u"DeviceSpecificControl", &reported, 0, 1, true))
        CheckOutputButton(reported);
}

// A master slider position of 37 is written as 0.37, and the channel rows are then refreshed along
// with the master box.
int CSpeakerVolHandler::OnSliderChanged(const WCHAR* name, float position, int done) {
    const std::u16string n = name ? name : u"";
    if (n == u"MasterVol") {
        SetVolumeScalar(name, -1, float(double(position) / 100.0));
        if (CMainHandler* main = GetMainHandler())
            main->UpdateSpeakerVolume(this);
        RefreshLevelTexts(u"MasterVol");
        if (m_pPanel)
            m_pPanel->Invalidate(0);
        return 1;
    }
    // The base class gets 0 for done, whatever the caller passed.
    CVolHandler::OnSliderChanged(name, position, 0);
    // A channel write may alter the master level, so it is read again and the master slider and
    // box follow it.
    const float s = ReadVolume(-1, 1);
    SetVolumeScalar(u"MasterVol", -1, s);
    SetSliderPos(u"MasterVol", s * 100.0f);
    SetTextBoxText(u"MasterdB", FormatVolumeText(u"MasterVol", ReadVolume(-1, 0)));
    RepaintParentOf(u"MasterVol");
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    return 1;
}

// Takes a level typed in decibels. A refused text returns 0 before the main handler hears of a
// change.
int CSpeakerVolHandler::OnTextSubmitted(const WCHAR* name, const WCHAR* text) {
    const std::u16string n = name ? name : u"";
    const std::u16string t = text ? text : u"";
    const bool valid = IsLevelTextWellFormed(t);
    // Text without a leading number gives 0, which may well lie in range, so the form of the text
    // is checked separately in valid.
    const float v = float(std::strtod(SpeakerNarrow(t).c_str(), nullptr));
    const float high = ReadVolumeLimit(1);
    const float low = ReadVolumeLimit(0);
    const bool inRange = !(v > high) && !(v < low);
    if (inRange && (IsFloatNear(v, high, 0.05f) || IsFloatNear(v, low, 0.05f))) {
        if (CxSkinCtrl* box = FindControl(name))
            box->SetText(FormatDecibels(v).c_str());
    }
    if (n == u"MasterdB") {
        if (!valid || !inRange) {
            ShowVolumeRangeError(u"MasterdB");
            SetTextBoxText(u"MasterdB", FormatVolumeText(u"MasterdB", ReadVolume(-1, 0)));
            return 0;
        }
        SetVolume(u"MasterVol", -1, v);
        // The slider runs on the scalar scale, so the device is asked for the scalar that matches
        // the decibels just set.
        SetSliderPos(u"MasterVol", ReadVolume(-1, 1) * 100.0f);
        RefreshLevelTexts(u"MasterVol");
        if (m_pPanel)
            m_pPanel->Invalidate(0);
    } else if (CVolHandler::OnTextSubmitted(name, text) == 0) {
        return 0;
    }
    // Reached by channel edits too, so the master controls follow whatever the write did to the
    // master level.
    SetSliderPos(u"MasterVol", ReadVolume(-1, 1) * 100.0f);
    SetTextBoxText(u"MasterdB", MasterText());
    RepaintParentOf(u"MasterdB");
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    return 1;
}

// Ending an edit of the master box writes no volume: the box gets the device's level back unless
// it already shows that text.
int CSpeakerVolHandler::OnEditEnded(const WCHAR* name, const WCHAR* text) {
    const std::u16string n = name ? name : u"";
    if (n != u"MasterdB")
        return CVolHandler::OnEditEnded(name, text);
    const std::u16string t = FormatVolumeText(u"MasterdB", ReadVolume(-1, 0));
    if ((text ? std::u16string(text) : std::u16string()) != t)
        SetTextBoxText(u"MasterdB", t);
    return 1;
}
