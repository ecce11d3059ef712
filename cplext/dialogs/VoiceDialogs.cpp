// The voice, karaoke and enhancer dialogs: one-slider dialogs (in the header), the magic voice
// radios, and the enhancers whose slider positions map onto stored values.
#include <algorithm>

#include "cplext/dialogs/EffectDialogs.h"

// --- CMagicVoiceDlg --------------------------------------------------------------------------------
LRESULT CMagicVoiceDlg::OnRefresh() {
    DWORD v = 0;
    // A missing value and one above 3 both fall back to 0, which keeps 242 + v within 242 to 245.
    if (!Read(3, &v) || v > 3)
        v = 0;
    Radio(242, 245, int(242 + v));
    return 1;
}

void CMagicVoiceDlg::OnCommand(int id) {
    Write(3, DWORD(id - 242));
}

// --- Enhancers: a position p >= 1 stored as p + 4 -------------------------------------------------
namespace enhancer_dlgs {
// Position 1 is stored as 5 and 6 as 10, while 0 stays 0, so 1 to 4 are never written.
constexpr DWORD StoredOfPosition(LONG p) {
    return p <= 0 ? 0 : DWORD(p) + 4;
}
// Undoes StoredOfPosition, so 10 gives 6, and also accepts values it never writes: 4 gives 0, and
// 1 to 3 pass through unchanged, since subtracting 4 would wrap below zero.
constexpr LONG PositionOfStored(DWORD v) {
    return v > 3 ? LONG(v - 4) : LONG(v);
}
constexpr const WCHAR* kLevelLabel = u"Level : %3d%%";
}  // namespace enhancer_dlgs

void CAudioBrilliantDlg::SetUpControls() {
    SetRange(367, 0, 6);
}

LRESULT CAudioBrilliantDlg::OnRefresh() {
    DWORD v = 0;
    // With no stored value the slider shows 3, the position that would be stored as 7.
    SetPos(367, Read(1, &v) ? enhancer_dlgs::PositionOfStored(v) : 3);
    return 1;
}

void CAudioBrilliantDlg::OnSlider(int id, LONG position) {
    if (id == 367)
        Write(1, enhancer_dlgs::StoredOfPosition(position));
}

void CVoiceClarityDlg::SetUpControls() {
    SetRange(368, 0, 6);
    SetRange(369, 0, 20);
}

LRESULT CVoiceClarityDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    DWORD v = 0;
    SetPos(368, Read(3, &v) ? enhancer_dlgs::PositionOfStored(v) : 3);
    // Pid 4 is stored as the plain position, unlike pid 3 above.
    SetPos(369, Read(4, &v) ? LONG(v) : 0);
    return 1;
}

void CVoiceClarityDlg::OnSlider(int id, LONG position) {
    if (id == 368)
        Write(3, enhancer_dlgs::StoredOfPosition(position));
    else if (id == 369)
        Write(4, DWORD(position));
}

void CDynamicBassDlg::SetUpControls() {
    SetRange(371, 0, 10);
    // Each position stands for 50 stored units, so 2 to 8 covers 100 to 400.
    SetRange(372, 2, 8);
}

LRESULT CDynamicBassDlg::OnRefresh() {
    if (!HasStore())
        return 1;
    DWORD v = 0;
    SetPos(371, Read(7, &v) ? LONG(v) : 5);
    // Division rounds down, so 225 shows as 4, and the clamp brings 1000 (20 steps) back to 8.
    SetPos(372, Read(8, &v) ? LONG(std::clamp<DWORD>(v / 50, 2, 8)) : 4);
    return 1;
}

void CDynamicBassDlg::OnSlider(int id, LONG position) {
    if (id == 371)
        Write(7, DWORD(position));
    else if (id == 372)
        Write(8, DWORD(position) * 50);
}

void CSmartVolumeDlg::SetUpControls() {
    SetRange(372, 0, 100);
    Radio(374, 375, 374);
}

LRESULT CSmartVolumeDlg::OnRefresh() {
    DWORD v = 0;
    // Slider and label share this one level, so they agree even when 70 stands in for a missing
    // value.
    const LONG level = Read(10, &v) ? LONG(v) : 70;
    SetPos(372, level);
    SetLabel(373, enhancer_dlgs::kLevelLabel, int(level));
    if (Read(11, &v))
        Radio(374, 375, v != 0 ? 375 : 374);
    return 1;
}

void CSmartVolumeDlg::OnCommand(int id) {
    Write(11, id == 375 ? 1 : 0);
}

void CSmartVolumeDlg::OnSlider(int id, LONG position) {
    if (id != 372)
        return;
    Write(10, DWORD(position));
    // The label does not follow the slider by itself, so each move rewrites it.
    SetLabel(373, enhancer_dlgs::kLevelLabel, int(position));
}
