// The surround dialogs: the three Aurel surround presentations (one key set) and the two Dolby
// dialogs, whose mode choice enables one group of controls.
#include "cplext/dialogs/EffectDialogs.h"

namespace surround_dlg {
// pid 2: radios 233, 232, 231 for 0, 1, 2.
constexpr int RadioOfChoice(DWORD v) {
    // Maps 0 to 233, 1 to 232 and 2 to 231, so the ids run backwards. Callers test v <= 2 first,
    // because a larger value would name an id below the group.
    return 233 - int(v);
}
// Inverse of RadioOfChoice, so 231 gives 2. It does no range check: an id above 233 would wrap to
// a huge DWORD.
constexpr DWORD ChoiceOfRadio(int id) {
    return DWORD(233 - id);
}
}  // namespace surround_dlg

// --- CSurroundDlg ----------------------------------------------------------------------------------
void CSurroundDlg::SetUpControls() {
    // These defaults stay on screen wherever OnRefresh finds no usable stored value.
    Radio(229, 230, 229);
    Radio(201, 202, 201);
    Radio(231, 233, 232);
    // The upper limits 4 and 3 are the same ones OnRefresh tests before it moves these sliders, so
    // change them together.
    SetRange(236, 0, 4);
    SetRange(235, 0, 3);
    SetPos(235, 3);
    SetPos(236, 0);
}

// Each value is applied only if it can be read and, for pids 2 to 4, lies in range; otherwise that
// control keeps its current state.
LRESULT CSurroundDlg::OnRefresh() {
    if (HasStore()) {
        DWORD v = 0;
        // Pid 1 selects the first button when nonzero, whereas pid 5 below selects the second one.
        if (Read(1, &v))
            Radio(229, 230, v != 0 ? 229 : 230);
        if (Read(2, &v) && v <= 2)
            Radio(231, 233, surround_dlg::RadioOfChoice(v));
        if (Read(5, &v))
            Radio(201, 202, v != 0 ? 202 : 201);
        if (Read(3, &v) && v <= 3)
            SetPos(235, LONG(v));
        if (Read(4, &v) && v <= 4)
            SetPos(236, LONG(v));
    }
    // Asks the radio rather than the stored value, so it must come after the reads and also works
    // without a store, where the default 229 leaves the four controls disabled.
    EnableControls({236, 237, 235, 234}, Checked(230));
    return 1;
}

void CSurroundDlg::OnCommand(int id) {
    switch (id) {
        case 229:
            // The write and the enabling go together here, matching what OnRefresh would show for
            // the same value: 1 disables the controls, 0 enables them.
            Write(1, 1);
            EnableControls({236, 237, 235, 234}, false);
            break;
        case 230:
            Write(1, 0);
            EnableControls({236, 237, 235, 234}, true);
            break;
        case 201:
        case 202:
            Write(5, DWORD(id - 201));
            break;
        // Takes the remaining ids to be 231 to 233. A further button needs its own case, or its id
        // would be converted and stored under pid 2.
        default:
            Write(2, surround_dlg::ChoiceOfRadio(id));
            break;
    }
}

// Positions are stored unconverted, 235 under pid 3 and 236 under pid 4, and other ids write
// nothing.
void CSurroundDlg::OnSlider(int id, LONG position) {
    if (id == 235)
        Write(3, DWORD(position));
    else if (id == 236)
        Write(4, DWORD(position));
}

// --- CSurroundHeadphoneDlg -------------------------------------------------------------------------
void CSurroundHeadphoneDlg::SetUpControls() {
    Radio(201, 202, 201);
    Radio(231, 233, 232);
}

LRESULT CSurroundHeadphoneDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    DWORD v = 0;
    if (Read(5, &v))
        Radio(201, 202, v != 0 ? 202 : 201);
    // A missing or out-of-range choice puts the radio back to 232, where CSurroundDlg would leave
    // the current button checked.
    if (Read(2, &v) && v <= 2)
        Radio(231, 233, surround_dlg::RadioOfChoice(v));
    else
        Radio(231, 233, 232);
    return 1;
}

void CSurroundHeadphoneDlg::OnCommand(int id) {
    if (id == 201 || id == 202)
        Write(5, DWORD(id - 201));
    else
        Write(2, surround_dlg::ChoiceOfRadio(id));
}

// --- CSurroundSpeakerDlg ---------------------------------------------------------------------------
void CSurroundSpeakerDlg::SetUpControls() {
    Radio(201, 202, 201);
    Radio(231, 233, 232);
    SetRange(236, 0, 4);
    SetRange(235, 0, 3);
    SetPos(235, 3);
    SetPos(236, 0);
}

// Reads the same pids 2 to 5 as CSurroundDlg with the same limits, but has no pid 1 switch, so it
// never enables or disables controls.
LRESULT CSurroundSpeakerDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    DWORD v = 0;
    if (Read(5, &v))
        Radio(201, 202, v != 0 ? 202 : 201);
    if (Read(2, &v) && v <= 2)
        Radio(231, 233, surround_dlg::RadioOfChoice(v));
    if (Read(3, &v) && v <= 3)
        SetPos(235, LONG(v));
    if (Read(4, &v) && v <= 4)
        SetPos(236, LONG(v));
    return 1;
}

void CSurroundSpeakerDlg::OnCommand(int id) {
    if (id == 201 || id == 202)
        Write(5, DWORD(id - 201));
    else
        Write(2, surround_dlg::ChoiceOfRadio(id));
}

void CSurroundSpeakerDlg::OnSlider(int id, LONG position) {
    if (id == 235)
        Write(3, DWORD(position));
    else if (id == 236)
        Write(4, DWORD(position));
}

// --- CDolbySurroundDlg -----------------------------------------------------------------------------
void CDolbySurroundDlg::SetUpControls() {
    Radio(262, 263, 262);
    Radio(264, 266, 264);
    Radio(267, 268, 267);
}

// Exactly one of the two groups is enabled at a time. The disabled group keeps its checked button
// and its stored value.
void CDolbySurroundDlg::ApplyMode(bool surround) {
    EnableControls({264, 265, 266}, surround);
    EnableControls({267, 268}, !surround);
}

LRESULT CDolbySurroundDlg::OnRefresh() {
    if (HasStore()) {
        DWORD v = 0;
        if (Read(1, &v))
            Radio(262, 263, v != 0 ? 262 : 263);
        // The limit keeps 264 + v inside the group: 2 gives 266, while 3 would give 267, which
        // belongs to the other group.
        if (Read(2, &v) && v < 3)
            Radio(264, 266, int(264 + v));
        if (Read(3, &v) && v < 2)
            Radio(267, 268, int(267 + v));
    }
    // Runs after the mode radio is settled, and without a store follows the default 262.
    ApplyMode(Checked(262));
    return 1;
}

void CDolbySurroundDlg::OnCommand(int id) {
    if (id == 262 || id == 263) {
        // Not an offset from the first id as in the other groups: 262 stores 1 and 263 stores 0.
        const DWORD value = id == 262 ? 1 : 0;
        Write(1, value);
        ApplyMode(value != 0);
    } else if (id >= 264 && id <= 266) {
        Write(2, DWORD(id - 264));
    } else {
        Write(3, DWORD(id - 267));
    }
}

// --- CDolbyProLogicDlg -----------------------------------------------------------------------------
void CDolbyProLogicDlg::SetUpControls() {
    Radio(268, 269, 268);
    // Entry 1 is the one OnCommand stores as 8.
    SendDlgItemMessage(392, CB_SETCURSEL, 1);
    SetRange(272, 0, 14);
    SetPos(272, 7);
    SetRange(275, 0, 7);
    SetPos(275, 3);
    SetRange(393, 0, 15);
    SetPos(393, 5);
    SetRange(394, 0, 15);
    SetPos(394, 10);
}

// The combo box 392 and the sliders 393 and 394 are not in this list, so they stay usable in
// either mode.
void CDolbyProLogicDlg::ApplyMode(bool on) {
    EnableControls({272, 270, 271, 275, 273, 274, 276}, on);
}

LRESULT CDolbyProLogicDlg::OnRefresh() {
    if (HasStore()) {
        DWORD v = 0;
        if (Read(3, &v))
            Radio(268, 269, v != 0 ? 269 : 268);
        if (Read(1, &v))
            SetPos(272, LONG(v));
        // With a store but no pid 2 value the slider goes to 0, not to the 3 from SetUpControls,
        // which only shows when there is no store.
        SetPos(275, Read(2, &v) ? LONG(v) : 0);
        if (Read(4, &v))
            Check(276, v != 0);
        // Only 6 selects entry 0; every other stored value shows as entry 1.
        if (Read(5, &v))
            SendDlgItemMessage(392, CB_SETCURSEL, v == 6 ? 0 : 1);
        if (Read(6, &v))
            SetPos(393, LONG(v));
        if (Read(7, &v))
            SetPos(394, LONG(v));
    }
    ApplyMode(Checked(269));
    return 1;
}

void CDolbyProLogicDlg::OnCommand(int id) {
    switch (id) {
        case 268:
        case 269:
            Write(3, DWORD(id - 268));
            ApplyMode(id == 269);
            break;
        case 276:
            // Reads the box's state at the time of the command, so a ticked box stores 1
            // (BST_CHECKED) and a cleared one 0.
            Write(4, DWORD(::IsDlgButtonChecked(m_hWnd, 276)));
            break;
        case 392:
            // Anything but entry 0 stores 8, including CB_ERR when nothing is selected.
            Write(5, SendDlgItemMessage(392, CB_GETCURSEL) == 0 ? 6 : 8);
            break;
    }
}

void CDolbyProLogicDlg::OnSlider(int id, LONG position) {
    switch (id) {
        case 272: Write(1, DWORD(position)); break;
        case 275: Write(2, DWORD(position)); break;
        case 393: Write(6, DWORD(position)); break;
        case 394: Write(7, DWORD(position)); break;
    }
}
