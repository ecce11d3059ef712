/*
 * Connects the environment panel to three driver properties: the switch, the room size and the
 * environment code. Clicks and list selections become property writes, and UpdateControls rebuilds
 * the panel from fresh reads. The list and the quick buttons are two views of the same environment
 * code, so a change made through one is carried over to the other. WriteValue answers 0 for
 * success, while SetEnvironment and SetRoomSize turn that into 1.
 */
#include "controlprogram/handlers/effects/EMHandler.h"

#include <limits>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

namespace em_handler_detail {

constexpr const char16_t* kEmEnable = u"Enable_RFX_GFX";
constexpr const char16_t* kEmRoomSize = u"RFX_ROOMSIZE";
constexpr const char16_t* kEmEnvironment = u"RFX_ENVIRONMENT";

struct EmRoom {
    const char16_t* button;
    int size;
};
constexpr EmRoom kEmRooms[] = {{u"BtnLargeRoom", 2}, {u"BtnMediumRoom", 1}, {u"BtnSmallRoom", 0}};

// The code is the value written to RFX_ENVIRONMENT; the matching list position is one lower, so
// BtnConcertHall with code 8 selects item 7.
struct EmQuick {
    const char16_t* button;
    int code;
};
constexpr EmQuick kEmQuick[] = {
    {u"BtnUnderWater", 23}, {u"BtnPsychotic", 26}, {u"BtnBathroom", 4}, {u"BtnConcertHall", 8}};

bool EmIs(const WCHAR* name, const char16_t* wanted) {
    return name && std::u16string_view(name) == wanted;
}

}  // namespace em_handler_detail

using namespace em_handler_detail;

CEMHandler::~CEMHandler() = default;

CSpeakerEMHandler::CSpeakerEMHandler() {
    m_strName = u"SpeakerEMHandler";
}

CHeadPhoneEMHandler::CHeadPhoneEMHandler() {
    m_strName = u"HeadPhoneEMHandler";
}

CSPDIFOutEMHandler::CSPDIFOutEMHandler() {
    m_strName = u"SPDIFOutEMHandler";
}

// The switch button stays enabled so that the effect can be turned on again; every other control
// follows the live switch.
int CEMHandler::IsControlEnabled(const WCHAR* name) {
    if (EmIs(name, u"BtnEnableEM"))
        return 1;
    return ReadLive(kEmEnable, kValueFlag);
}

void CEMHandler::CheckRadio(const WCHAR* name, int repaint) {
    if (auto* radio = Find<CxSkinRadioButton>(name))
        radio->CheckInGroup(repaint);
}

// With updateChecks 0 the switch and room checks are left alone, but the list, the quick buttons
// and the enabled states are still brought up to date.
void CEMHandler::UpdateControls(int updateChecks, int repaint) {
    if (updateChecks && FindControl(u"BtnEnableEM"))
        SetCheck(u"BtnEnableEM", ReadLive(kEmEnable, kValueFlag), 0);
    const int size = ReadLive(kEmRoomSize, kValueFlag);
    for (const EmRoom& r : kEmRooms) {
        if (!FindControl(r.button))
            continue;
        UpdateControlState(r.button, FALSE);
        // Only the matching room is checked and the others are not cleared here; that is left to
        // CheckInGroup.
        if (updateChecks && size == r.size)
            CheckRadio(r.button, 0);
    }
    UpdateControlState(u"TextRoomSize", FALSE);
    UpdateControlState(u"EM_Logo", FALSE);
    const int env = ReadLive(kEmEnvironment, kValueFlag);
    if (auto* combo = Find<IxSkinComboBox>(u"EffectList")) {
        UpdateControlState(u"EffectList", FALSE);
        // Code 1 selects item 0; code 0 or below selects nothing (-1).
        combo->SetCurSel(env > 0 ? env - 1 : -1, 0);
    }
    SetVisible(u"BtnEffectInCombox", IsControlVisible(u"BtnEffectInCombox"), FALSE);
    UpdateControlState(u"TextEM", FALSE);
    for (const EmQuick& q : kEmQuick) {
        if (!FindControl(q.button))
            continue;
        UpdateControlState(q.button, FALSE);
        if (env == q.code)
            CheckRadio(q.button, 0);
        else
            SetCheck(q.button, 0, 0);
    }
    if (repaint && m_pPanel) {
        // The panel is redrawn only if it really is a CxSkinCtrl; otherwise the cast gives null
        // and the step is skipped.
        if (auto* panel = dynamic_cast<CxSkinCtrl*>(m_pPanel))
            panel->Redraw(0);
    }
}

void CEMHandler::Refresh() {
    UpdateControls(1, 0);
    InvalidatePanel();
}

int CEMHandler::SwitchEnable() {
    const int now = ReadLive(kEmEnable, kValueFlag) == 0 ? 1 : 0;
    if (WriteValue(kEmEnable, now, kValueFlag) == 0) {
        SetCheck(u"BtnEnableEM", now, 0);
        // The switch check was just set by hand, so only the states that depend on it need
        // updating.
        UpdateControls(0, 1);
        Report(kEmEnable, 1);
    } else {
        SetCheck(u"BtnEnableEM", 0, 1);
    }
    return 1;
}

int CEMHandler::SetEnvironment(int code) {
    if (WriteValue(kEmEnvironment, code, kValueFlag) != 0)
        return 0;
    Report(kEmEnvironment, 0);
    return 1;
}

int CEMHandler::SetRoomSize(int size) {
    if (WriteValue(kEmRoomSize, size, kValueFlag) == 0) {
        Report(kEmRoomSize, 0);
        return 1;
    }
    // Show the device's room size again.
    int device = 0;
    // A device value that matches no room leaves the radio buttons as they are.
    if (TryReadLive(kEmRoomSize, kValueFlag, &device)) {
        for (const EmRoom& r : kEmRooms) {
            if (r.size == device)
                CheckRadio(r.button, 1);
        }
    }
    return 0;
}

void CEMHandler::PickQuick(int comboIndex, int code) {
    if (auto* combo = Find<IxSkinComboBox>(u"EffectList"))
        combo->SetCurSel(comboIndex, 1);
    SetEnvironment(code);
}

// Answers 1 for every name, including one that matches no control here.
int CEMHandler::OnButtonClicked(const WCHAR* name) {
    if (EmIs(name, u"BtnEnableEM")) {
        SwitchEnable();
        return 1;
    }
    for (const EmRoom& r : kEmRooms) {
        if (EmIs(name, r.button)) {
            SetRoomSize(r.size);
            return 1;
        }
    }
    for (const EmQuick& q : kEmQuick) {
        if (EmIs(name, q.button)) {
            PickQuick(q.code - 1, q.code);
            return 1;
        }
    }
    return 1;
}

void CEMHandler::OnSelectionChanged(const WCHAR*, int index) {
    // Adding 1 to the largest int would overflow, which is undefined, so that index is passed on
    // unchanged. Otherwise item 3 gives code 4, and no selection (-1) gives code 0.
    const int code = index == std::numeric_limits<int>::max() ? index : index + 1;
    SetEnvironment(code);
    // All quick buttons are cleared before the match is checked, so an environment without a quick
    // button leaves none checked.
    for (const EmQuick& q : kEmQuick)
        SetCheck(q.button, 0, 1);
    for (const EmQuick& q : kEmQuick) {
        if (q.code == code)
            SetCheck(q.button, 1, 1);
    }
}

int CEMHandler::IsChanged() {
    int live = 0;
    if (DiffersFromStored(kEmEnable, kValueFlag, &live))
        return 1;
    // Room size and environment are compared only while the effect is on.
    if (live == 0)
        return 0;
    if (DiffersFromStored(kEmRoomSize, kValueFlag))
        return 1;
    return DiffersFromStored(kEmEnvironment, kValueFlag) ? 1 : 0;
}

void CEMHandler::InitDefaultSettings(int kind) {
    // Off, small room, and environment code 1, the first item of the list; code 0 would leave the
    // list without a selection.
    static const effect_frame::DefaultValue values[] = {
        {kEmEnable, kValueFlag, 0},
        {kEmRoomSize, kValueFlag, 0},
        {kEmEnvironment, kValueFlag, 1},
    };
    effect_frame::WriteDefaultsIfEnableMissing(kind, values, 3);
}
