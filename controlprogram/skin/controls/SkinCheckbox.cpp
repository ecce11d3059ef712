/*
 * A button whose power state serves as its check: a release over it flips the state, then the
 * button's own release code reports the click. Unchecked images go to the ordinary slots and
 * checked ones to the power slots, so the button's drawing serves both.
 */
#include "controlprogram/skin/controls/SkinCheckbox.h"

IMPLEMENT_DYNAMIC(CxSkinCheckbox, CxSkinButton)

void CxSkinCheckbox::OnLButtonUp(UINT flags, POINT point) {
    RECT r;
    GetClientRect(&r);
    if (PtInRect(&r, point)) {
        // Flipped before the base call, so a click handler already reads the new state.
        IxSkinButton* self = this;
        self->SetCheck(!self->GetCheck(), 1);
    }
    CxSkinButton::OnLButtonUp(flags, point);
}

void CxSkinCheckbox::SetUncheckNormalSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetNormalSkin(std::move(path));
}

void CxSkinCheckbox::SetUncheckDownSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetDownSkin(std::move(path));
}

void CxSkinCheckbox::SetUncheckOverSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetOverSkin(std::move(path));
}

void CxSkinCheckbox::SetUncheckDisableSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetDisableSkin(std::move(path));
}

// An empty name keeps the checked image, whereas the uncheck setters clear theirs.
void CxSkinCheckbox::SetCheckNormalSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetPowerNormalSkin(std::move(path));
}

void CxSkinCheckbox::SetCheckDownSkin(std::u16string path) {
    SetPowerDownSkin(std::move(path));
}

void CxSkinCheckbox::SetCheckOverSkin(std::u16string path) {
    static_cast<IxSkinButton*>(this)->SetPowerOverSkin(std::move(path));
}

void CxSkinCheckbox::SetCheckDisableSkin(std::u16string path) {
    SetPowerDisableSkin(std::move(path));
}
