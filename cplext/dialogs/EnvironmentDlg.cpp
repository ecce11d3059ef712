// The environment, flex bass and speaker shifter dialogs.
#include "cplext/dialogs/EffectDialogs.h"

// --- CEnvironmentDlg: 27 room presets (list index + 1) and a three-way option ---------------------
const WCHAR* const CEnvironmentDlg::kPresetNames[27] = {
    u"Default",      u"Generic",     u"Padded cell", u"Room",          u"Bathroom",         u"Living room",
    u"Stone room",   u"Auditorium",  u"Concert hall", u"Cave",         u"Arena",            u"Hangar",
    u"Carpeted hallway", u"Hallway", u"Stone corridor", u"Alley",      u"Forest",           u"City",
    u"Mountains",    u"Quarry",      u"Plain",       u"Parking lot",   u"Sewer pipe",       u"Under water",
    u"Drugged",      u"Dizzy",       u"Psychotic"};

void CEnvironmentDlg::SetUpControls() {
    // The stored preset is the list index + 1, so the list has to keep this order; a sorting style
    // on the list box would attach names to the wrong values.
    for (const WCHAR* name : kPresetNames)
        SendDlgItemMessage(204, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

LRESULT CEnvironmentDlg::OnRefresh() {
    // With nothing to read, the list shows no selection and the options show the first choice.
    if (!HasStore()) {
        SendDlgItemMessage(204, LB_SETCURSEL, WPARAM(-1));
        Radio(205, 207, 205);
        return 1;
    }
    // If the read leaves this at 0, the index below is 0 as well and the list shows the first
    // preset.
    DWORD preset = 0;
    Read(1, &preset);
    // Index v - 1 for v >= 1, index 0 for 0; an index past the list clears the selection.
    const DWORD index = preset >= 1 ? preset - 1 : 0;
    // A stored 5 selects index 4, the bathroom. A stored 28 gives 27, one past the last item.
    // Anything above 0x7FFFFFFF is sent as -1, the message's own value for no selection.
    SendDlgItemMessage(204, LB_SETCURSEL, index <= 0x7FFFFFFF ? WPARAM(index) : WPARAM(-1));
    DWORD option = 0;
    // The value is added to a control id, so anything above 2 would point outside the radios 205
    // to 207; it falls back to 0.
    if (!Read(2, &option) || option > 2)
        option = 0;
    Radio(205, 207, int(205 + option));
    return 1;
}

void CEnvironmentDlg::OnCommand(int id) {
    if (id == 204) {
        const LRESULT index = SendDlgItemMessage(204, LB_GETCURSEL);
        // LB_GETCURSEL answers a negative value when nothing is selected, and then the stored
        // preset is left alone.
        if (index >= 0)
            Write(1, DWORD(index) + 1);
        return;
    }
    // What remains is one of the three radios: 206 stores 1.
    Write(2, DWORD(id - 205));
}

// --- CFlexBassDlg: cut-off, level and the channels it works on -------------------------------------
namespace flex_bass_dlg {
// One check box and the channel bits it switches together.
struct Box {
    int control;
    DWORD bits;
};
constexpr Box kBoxes[4] = {{212, 0x1 | 0x2}, {213, 0x4}, {214, 0x200 | 0x400}, {215, 0x10 | 0x20}};
constexpr const WCHAR* kCutOffLabel = u"Bass Cut-off Frequency: %3dHz";
constexpr const WCHAR* kLevelLabel = u"Bass Level: %3ddB";
}  // namespace flex_bass_dlg

void CFlexBassDlg::SetUpControls() {
    // The cut-off is stored as the slider shows it. The level is stored as 0 to 24 and labelled 12
    // lower, as -12 to 12 dB.
    SetRange(210, 50, 250);
    SetRange(211, 0, 24);
    // The channels the endpoint does not have cannot be chosen; the front pair always can.
    for (const flex_bass_dlg::Box& box : flex_bass_dlg::kBoxes)
        if (box.control != 212 && !(m_speakerMask & box.bits))
            EnableControls({box.control}, false);
}

LRESULT CFlexBassDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    DWORD cutOff = 100;
    // Set again so that a failed read shows 100 whatever it left in the variable.
    if (!Read(1, &cutOff))
        cutOff = 100;
    SetPos(210, LONG(cutOff));
    SetLabel(208, flex_bass_dlg::kCutOffLabel, int(cutOff));
    DWORD level = 12;
    // A stored 18 puts the slider at 18 and reads as 6 dB; an unreadable level shows the middle,
    // 12, labelled 0 dB.
    const bool levelRead = Read(6, &level);
    SetPos(211, levelRead ? LONG(level) : 12);
    SetLabel(209, flex_bass_dlg::kLevelLabel, levelRead ? int(level) - 12 : 0);
    DWORD channels = 0;
    // One bit of a pair is enough to tick its box. If the value cannot be read, the boxes keep
    // their state.
    if (Read(2, &channels))
        for (const flex_bass_dlg::Box& box : flex_bass_dlg::kBoxes)
            Check(box.control, (channels & box.bits) != 0);
    return 1;
}

void CFlexBassDlg::OnCommand(int id) {
    for (const flex_bass_dlg::Box& box : flex_bass_dlg::kBoxes) {
        if (box.control != id)
            continue;
        const bool on = ::IsDlgButtonChecked(m_hWnd, id) != 0;
        DWORD channels = 0;
        if (!Read(2, &channels))
            channels = 0;
        // The other boxes' bits are kept. With 0x3 stored, ticking 213 gives 0x7, and unticking
        // 212 after that gives 0x4, both bits of the pair going at once.
        channels = on ? channels | box.bits : channels & ~box.bits;
        Write(2, channels);
    }
}

// No refresh follows a slider move, so the label is updated here with the same offset that
// OnRefresh uses.
void CFlexBassDlg::OnSlider(int id, LONG position) {
    if (id == 210) {
        Write(1, DWORD(position));
        SetLabel(208, flex_bass_dlg::kCutOffLabel, int(position));
    } else if (id == 211) {
        Write(6, DWORD(position));
        SetLabel(209, flex_bass_dlg::kLevelLabel, int(position) - 12);
    }
}

// --- CSpeakerShifterDlg: seven angles and eight distances ---------------------------------------
const CSpeakerShifterDlg::Slider CSpeakerShifterDlg::kSliders[15] = {
    {213, 1, -45}, {215, 2, 0},   {214, 3, 45},  {217, 4, 90},  {216, 5, 135}, {219, 6, -135},
    {218, 7, -90}, {220, 8, 30},  {222, 9, 30},  {221, 10, 30}, {224, 11, 30}, {223, 12, 30},
    {226, 13, 30}, {225, 14, 30}, {227, 15, 30}};

void CSpeakerShifterDlg::SetUpControls() {
    for (const Slider& s : kSliders)
        if (s.pid <= 7)
            SetRange(s.control, -180, 180);
        else
            SetRange(s.control, 19, 50);
    // Positions come after the ranges because a trackbar holds its position to its current range;
    // set earlier, a value such as -135 could be cut.
    for (const Slider& s : kSliders)
        SetPos(s.control, s.defaultValue);
}

LRESULT CSpeakerShifterDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    // A slider whose value cannot be read stays where it is, which on opening is the default from
    // SetUpControls.
    for (const Slider& s : kSliders) {
        DWORD v = 0;
        if (Read(s.pid, &v))
            SetPos(s.control, LONG(v));  // angles are signed; the slider holds its range
    }
    return 1;
}

void CSpeakerShifterDlg::OnCommand(int id) {
    if (id != effect_dialog::kResetButton)
        return;
    // The store part is optional: without a store the sliders below still return to their
    // defaults.
    if (HasStore()) {
        // The split at index 7 relies on the table's order; the distances are written before the
        // angles.
        for (int i = 7; i < 15; ++i)
            WriteSigned(kSliders[i].pid, kSliders[i].defaultValue);
        for (int i = 0; i < 7; ++i)
            WriteSigned(kSliders[i].pid, kSliders[i].defaultValue);
    }
    for (const Slider& s : kSliders)
        SetPos(s.control, s.defaultValue);
}

void CSpeakerShifterDlg::OnSlider(int id, LONG position) {
    for (const Slider& s : kSliders)
        if (s.control == id)
            WriteSigned(s.pid, position);
}
