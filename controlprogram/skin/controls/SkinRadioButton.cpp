/*
 * Lets a click check one radio button and clear the rest of its group. The press and release
 * handlers share one guard, so a click on a checked button is dropped whole unless repeat clicks
 * are on.
 */
#include "controlprogram/skin/controls/SkinRadioButton.h"

#include "controlprogram/skin/controls/SkinPanel.h"

IMPLEMENT_DYNAMIC(CxSkinRadioButton, CxSkinCheckbox)

void CxSkinRadioButton::OnLButtonDown(UINT flags, POINT point) {
    if (!m_nRepeatClick && GetPower())
        return;
    CxSkinButton::OnLButtonDown(flags, point);
}

void CxSkinRadioButton::OnLButtonUp(UINT flags, POINT point) {
    if (!m_nRepeatClick && GetPower())
        return;
    RECT r;
    GetClientRect(&r);
    // The release must fall inside the button. The group is updated before CxSkinButton handles
    // the release, so whatever that triggers sees the new checks.
    if (m_nCheckOnClick && PtInRect(&r, point) && !GetPower())
        CheckInGroup(1);
    CxSkinButton::OnLButtonUp(flags, point);
}

// Recurses only into panels; radio buttons below other kinds of child are not found. Results are
// appended, so out is not cleared.
void CxSkinRadioButton::CollectGroup(CLayerWnd* container, const std::u16string& group,
                                     std::vector<CxSkinRadioButton*>& out) {
    if (!container)
        return;
    for (int i = 0; i < container->GetChildCount(); ++i) {
        CLayerWnd* child = container->GetChild(i);
        if (child->IsKindOf(RUNTIME_CLASS(CxSkinPanel))) {
            CollectGroup(child, group, out);
        } else if (auto* radio = DYNAMIC_DOWNCAST(CxSkinRadioButton, child)) {
            if (radio->m_strGroupName == group)
                out.push_back(radio);
        }
    }
}

void CxSkinRadioButton::CheckInGroup(int redraw) {
    const std::u16string name = GetName();
    const std::u16string group = m_strGroupName;
    CLayerWnd* container = FindListenerOwner();
    if (!container)
        return;
    std::vector<CxSkinRadioButton*> members;
    CollectGroup(container, group, members);
    for (CxSkinRadioButton* member : members) {
        IxSkinButton* button = member;
        // Members are matched by name, not by pointer, so names within a group should differ.
        button->SetCheck(member->GetName() == name ? 1 : 0, redraw);
    }
}
