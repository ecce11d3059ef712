// A two-state button: the button's power state is the check state and its power images are
// the checked look. Every release inside toggles it before the click is reported.
#pragma once

#include "controlprogram/skin/controls/SkinButton.h"

class IxSkinCheckbox {
public:
    virtual void SetUncheckNormalSkin(std::u16string path) = 0;
    virtual void SetUncheckDownSkin(std::u16string path) = 0;
    virtual void SetUncheckOverSkin(std::u16string path) = 0;
    virtual void SetUncheckDisableSkin(std::u16string path) = 0;
    virtual void SetCheckNormalSkin(std::u16string path) = 0;
    virtual void SetCheckDownSkin(std::u16string path) = 0;
    virtual void SetCheckOverSkin(std::u16string path) = 0;
    virtual void SetCheckDisableSkin(std::u16string path) = 0;

protected:
    ~IxSkinCheckbox() = default;
};

class CxSkinCheckbox : public CxSkinButton, public IxSkinCheckbox {
    DECLARE_DYNAMIC(CxSkinCheckbox)

public:
    CxSkinCheckbox() = default;

    LONG GetAccRole() override;

    void OnLButtonUp(UINT flags, POINT point) override;

    void SetUncheckNormalSkin(std::u16string path) override;
    void SetUncheckDownSkin(std::u16string path) override;
    void SetUncheckOverSkin(std::u16string path) override;
    void SetUncheckDisableSkin(std::u16string path) override;
    void SetCheckNormalSkin(std::u16string path) override;
    void SetCheckDownSkin(std::u16string path) override;
    void SetCheckOverSkin(std::u16string path) override;
    void SetCheckDisableSkin(std::u16string path) override;
};
