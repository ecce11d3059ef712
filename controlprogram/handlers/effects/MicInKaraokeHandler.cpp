/*
 * Runs the echo and magic voice effects of the microphone panel and keeps at most one of them
 * switched on by a click. Refresh asks which effects the device supports, reads their properties
 * into the fields and lets UpdateControls show, hide or move the two parts. A click on a switch
 * turns its effect over, and switching one on first writes 0 to the other. The reports to the rest
 * of the program are sent from the click and slider handlers and the toggles, not from the level
 * and voice setters.
 */
#include "controlprogram/handlers/effects/MicInKaraokeHandler.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"

namespace mic_karaoke_detail {

constexpr const char16_t* kEchoEnable = u"Enable_MICECHO";
constexpr const char16_t* kEchoLevel = u"MICECHO_Level";
constexpr const char16_t* kMagicVoiceEnable = u"Enable_MAGICVOICE";
constexpr const char16_t* kSelection = u"MagicVoice_Selection";

// These scale labels are greyed together with the echo slider.
const char16_t* const kEchoScale[4] = {u"Tick", u"Low", u"Defaul", u"High"};
// The position in the table is the selection code.
const char16_t* const kVoices[4] = {u"BtnMonster", u"BtnCartoon", u"BtnMan", u"BtnWoman"};

}  // namespace mic_karaoke_detail

using namespace mic_karaoke_detail;

CMicInKaraokeHandler::CMicInKaraokeHandler() {
    m_strName = u"MicInKaraokeHandler";
}

CMicInKaraokeHandler::~CMicInKaraokeHandler() = default;

// Support is asked first because it gates the reads: the fields of an unsupported effect are not
// touched here, and UpdateControls clears its switch later.
void CMicInKaraokeHandler::ReadDeviceState() {
    m_nEchoAvailable = IsFeatureSupported(u"SingingEcho");
    m_nMagicVoiceAvailable = IsFeatureSupported(u"MagicVoice");
    if (m_nEchoAvailable) {
        m_nEchoEnable = ReadLive(kEchoEnable, kValueFlag, 0);
        m_fEchoLevel = float(ReadLive(kEchoLevel, kValueInt, 0));
    }
    if (m_nMagicVoiceAvailable) {
        m_nMagicVoiceEnable = ReadLive(kMagicVoiceEnable, kValueFlag, 0);
        m_nSelection = ReadLive(kSelection, kValueFlag, 0);
    }
}

// The arguments choose which parts to repaint, but the two logos at the end are updated on each
// call. Works from the fields, so ReadDeviceState must have run at least once to set the
// availability flags.
void CMicInKaraokeHandler::UpdateControls(int echoPart, int magicVoicePart) {
    CxSkinCtrl* magicLogo = FindControl(u"MagicVoice_Logo");
    CxSkinCtrl* echoLogo = FindControl(u"MicEcho_Logo");
    if (echoPart) {
        if (m_nEchoAvailable) {
            const BOOL on = m_nEchoEnable ? TRUE : FALSE;
            SetCheck(u"BtnEnableMircophoneEffects", m_nEchoEnable, 0);
            SetSliderPos(u"EchoLevel", m_fEchoLevel, 0);
            SetEnabled(u"EchoLevel", on);
            SetEnabled(u"BtnMEReset", on);
            SetEnabledAll(kEchoScale, 4, on);
        } else {
            SetVisible(u"CanvasMicEcho", FALSE, TRUE);
            // The logo code at the end reads this field, so a missing echo must count as off.
            m_nEchoEnable = 0;
        }
    }
    if (magicVoicePart) {
        if (CxSkinCtrl* magicPart = FindControl(u"CanvasMagicVoice")) {
            magicPart->SetVisible(m_nMagicVoiceAvailable ? TRUE : FALSE, TRUE);
            if (!m_nMagicVoiceAvailable) {
                m_nMagicVoiceEnable = 0;
            } else {
                // Without echo the magic voice part moves up into the echo part's place; the
                // move lasts until the panel is built again.
                if (!m_nEchoAvailable) {
                    // Shifts the part up with its height unchanged: with the echo part at top 100
                    // and this one at 180 to 260, the shift is 80 and the result is 100 to 180. On
                    // the next refresh the tops are equal, the test below fails and the part is
                    // not moved a second time.
                    if (CxSkinCtrl* echoPart = FindControl(u"CanvasMicEcho")) {
                        RECT echo{}, magic{};
                        echoPart->GetRect(&echo);
                        magicPart->GetRect(&magic);
                        if (echo.top < magic.top) {
                            const LONG shift = magic.top - echo.top;
                            magic.top -= shift;
                            magic.bottom -= shift;
                            magicPart->SetRect(magic, FALSE);
                        }
                    }
                }
                SetCheck(u"BtnEnableMagicVoice", m_nMagicVoiceEnable, 0);
                const BOOL on = m_nMagicVoiceEnable ? TRUE : FALSE;
                for (int i = 0; i < 4; ++i) {
                    SetEnabled(kVoices[i], on);
                    if (i == m_nSelection) {
                        // A control that is missing or is not a radio button gives null here and
                        // is skipped. A selection outside 0 to 3 matches no row, so no button is
                        // checked.
                        if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(kVoices[i])))
                            radio->CheckInGroup(1);
                    }
                }
            }
        }
    }
    // The logos come last because the parts above may have cleared a switch. Exactly one is made
    // visible: the magic voice logo while that effect is on, otherwise the echo logo, greyed
    // unless echo is on.
    if (magicLogo) {
        magicLogo->SetEnabled(m_nMagicVoiceEnable ? TRUE : FALSE, FALSE);
        magicLogo->SetVisible(m_nMagicVoiceEnable ? TRUE : FALSE, TRUE);
    }
    if (echoLogo) {
        echoLogo->SetEnabled(m_nEchoEnable ? TRUE : FALSE, FALSE);
        echoLogo->SetVisible(m_nMagicVoiceEnable ? FALSE : TRUE, TRUE);
    }
}

void CMicInKaraokeHandler::Refresh() {
    ReadDeviceState();
    UpdateControls(1, 1);
    InvalidatePanel();
}

int CMicInKaraokeHandler::ToggleEcho() {
    m_nEchoEnable = m_nEchoEnable == 0 ? 1 : 0;
    // The other effect is switched off in the device before this one is switched on, so that the
    // two do not overlap. Switching echo off leaves magic voice alone.
    if (m_nEchoEnable && m_nMagicVoiceAvailable) {
        m_nMagicVoiceEnable = 0;
        WriteValue(kMagicVoiceEnable, 0, kValueFlag);
    }
    int result = 0;
    if (WriteValue(kEchoEnable, m_nEchoEnable == 1 ? 1 : 0, kValueFlag) != 0) {
        m_nEchoEnable = 0;
        SetCheck(u"BtnEnableMircophoneEffects", 0, 1);
    } else {
        // The magic voice part needs repainting only when echo went on, since only then was its
        // switch cleared; the new echo state therefore serves as the second argument.
        UpdateControls(1, m_nEchoEnable);
        InvalidatePanel();
        result = 1;
    }
    // One click can change both switches, so both properties are reported.
    Report(kMagicVoiceEnable, 1);
    Report(kEchoEnable, 1);
    return result;
}

int CMicInKaraokeHandler::ToggleMagicVoice() {
    m_nMagicVoiceEnable = m_nMagicVoiceEnable == 0 ? 1 : 0;
    // Mirror of ToggleEcho: echo gives way before magic voice is written.
    if (m_nMagicVoiceEnable && m_nEchoAvailable) {
        m_nEchoEnable = 0;
        WriteValue(kEchoEnable, 0, kValueFlag);
    }
    int result = 0;
    if (WriteValue(kMagicVoiceEnable, m_nMagicVoiceEnable == 1 ? 1 : 0, kValueFlag) != 0) {
        m_nMagicVoiceEnable = 0;
        SetCheck(u"BtnEnableMagicVoice", 0, 1);
    } else {
        // Switching on passes (1, 1), because echo may have been cleared; switching off passes (0,
        // 1) and leaves the echo part as it is.
        UpdateControls(m_nMagicVoiceEnable, 1);
        InvalidatePanel();
        result = 1;
    }
    Report(kMagicVoiceEnable, 1);
    Report(kEchoEnable, 1);
    return result;
}

// The device receives a whole number while the field keeps the position as given; the next
// ReadDeviceState replaces it with the whole value. Reporting is left to OnSliderChanged.
int CMicInKaraokeHandler::SetEchoLevel(float position) {
    if (WriteValue(kEchoLevel, effect_frame::TruncatePosition(position), kValueInt) != 0)
        return 0;
    m_fEchoLevel = position;
    return 1;
}

// The selection is not range-checked here; OnButtonClicked passes a table index from 0 to 3.
int CMicInKaraokeHandler::SetMagicVoice(int selection) {
    if (WriteValue(kSelection, selection, kValueFlag) != 0)
        return 0;
    m_nSelection = selection;
    return 1;
}

// The field and the slider follow only after the device accepted the 0. The slider's enabled state
// is then set again from the echo switch.
int CMicInKaraokeHandler::ResetEcho() {
    if (WriteValue(kEchoLevel, 0, kValueInt) != 0)
        return 0;
    m_fEchoLevel = 0.0f;
    SetSliderPos(u"EchoLevel", 0.0f, 1);
    SetEnabled(u"EchoLevel", m_nEchoEnable ? TRUE : FALSE);
    return 1;
}

int CMicInKaraokeHandler::OnSliderChanged(const WCHAR* name, float value, int done) {
    int result = 0;
    if (name && std::u16string_view(name) == u"EchoLevel")
        result = SetEchoLevel(value);
    // Each call for the echo slider writes its level, but the report waits for a call with done
    // equal to 1.
    if (done == 1)
        Report(kEchoLevel, 0);
    return result;
}

int CMicInKaraokeHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 0;
    const std::u16string_view n(name);
    if (n == u"BtnEnableMircophoneEffects")
        return ToggleEcho();
    if (n == u"BtnEnableMagicVoice")
        return ToggleMagicVoice();
    if (n == u"BtnMEReset")
        return ResetEcho();
    // The row of the clicked button is the code written to the device: BtnMan is row 2, so 2 is
    // sent. A name that is not in the table ends with 0 and no write.
    const int voice = effect_frame::IndexOfName(kVoices, 4, name);
    if (voice < 0)
        return 0;
    const int result = SetMagicVoice(voice);
    Report(kSelection, 0);
    return result;
}

// Asks for support itself instead of using the availability fields, so it gives the right answer
// before the first Refresh too. The level and the selection count only while their switch is on in
// the device: a different voice with magic voice off is no change.
int CMicInKaraokeHandler::IsChanged() {
    int device = 0;
    if (IsFeatureSupported(u"SingingEcho")) {
        if (DiffersFromStored(kEchoEnable, kValueFlag, &device))
            return 1;
        if (device != 0 && DiffersFromStored(kEchoLevel, kValueFlag))
            return 1;
    }
    if (IsFeatureSupported(u"MagicVoice")) {
        if (DiffersFromStored(kMagicVoiceEnable, kValueFlag, &device))
            return 1;
        if (device != 0)
            return DiffersFromStored(kSelection, kValueFlag) ? 1 : 0;
    }
    return 0;
}

// The two effects have separate tables, so a device with only one of them gets no properties
// written for the other. The caller decides through the two flags.
void CMicInKaraokeHandler::InitDefaultSettings(int kind, int karaoke, int magicVoice) {
    static const effect_frame::DefaultValue kEcho[] = {{kEchoEnable, kValueFlag, 0},
                                                       {kEchoLevel, kValueFlag, 0}};
    static const effect_frame::DefaultValue kMagic[] = {{kMagicVoiceEnable, kValueFlag, 0},
                                                        {kSelection, kValueFlag, 0}};
    if (karaoke)
        effect_frame::WriteDefaultsIfEnableMissing(kind, kEcho, 2);
    if (magicVoice)
        effect_frame::WriteDefaultsIfEnableMissing(kind, kMagic, 2);
}
