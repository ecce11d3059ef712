// The push button of the skin: state images (normal, over, down, disabled and the same four for
// the "power" state that check boxes use as their checked look), an optional content image
// (an icon) and a text; clicks go to the button listener of the handler of its panel.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class IxSkinButtonListener;

class IxSkinButton {
public:
    virtual void SetPowerSkin(std::u16string power, std::u16string down, std::u16string over,
                              std::u16string disabled) = 0;
    virtual void SetContentSkin(std::u16string path) = 0;
    virtual void SetContentDownSkin(std::u16string path) = 0;
    virtual void SetContentOverSkin(std::u16string path) = 0;
    virtual void SetContentDisableSkin(std::u16string path) = 0;
    virtual void SetNormalSkin(std::u16string path) = 0;
    virtual void SetOverSkin(std::u16string path) = 0;
    virtual void SetDisableSkin(std::u16string path) = 0;
    virtual void SetDownSkin(std::u16string path) = 0;
    virtual void SetPowerNormalSkin(std::u16string path) = 0;
    virtual void SetPowerOverSkin(std::u16string path) = 0;
    virtual void SetStretchMode(int mode) = 0;
    virtual int GetCheck() = 0;
    virtual void SetCheck(int state, int redraw) = 0;
    virtual int GetPower() = 0;
    virtual void SetPower(int state, int redraw) = 0;
    // 0 to 3; above raises CxSkinControlsException and keeps the align.
    virtual void SetContentImageAlign(int align) = 0;
    virtual void SetCheckToolTip(std::u16string text) = 0;

protected:
    ~IxSkinButton() = default;
};

class CxSkinButton : public CxSkinCtrl, public virtual IxSkinButton {
    DECLARE_DYNAMIC(CxSkinButton)

public:
    CxSkinButton();
    ~CxSkinButton() override;

    // Layer and control operations.
    using CxSkinCtrl::Create;
    int Create() override;
    void Draw(CDC* dc, const RECT* clip) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnRButtonUp(UINT flags, POINT point) override;
    void OnMouseLeave(int a, int b) override;

    LONG GetAccRole() override;
    LONG GetAccState() override;  // its check

    // IxSkinButton.
    void SetPowerSkin(std::u16string power, std::u16string down, std::u16string over,
                      std::u16string disabled) override;
    void SetContentSkin(std::u16string path) override;
    void SetContentDownSkin(std::u16string path) override;
    void SetContentOverSkin(std::u16string path) override;
    void SetContentDisableSkin(std::u16string path) override;
    void SetNormalSkin(std::u16string path) override;
    void SetOverSkin(std::u16string path) override;
    void SetDisableSkin(std::u16string path) override;
    void SetDownSkin(std::u16string path) override;
    void SetPowerNormalSkin(std::u16string path) override;
    void SetPowerOverSkin(std::u16string path) override;
    void SetStretchMode(int mode) override { m_nButtonStretch = mode; }
    int GetCheck() override;
    void SetCheck(int state, int redraw) override;
    int GetPower() override { return m_nPower; }
    void SetPower(int state, int redraw) override;
    void SetContentImageAlign(int align) override;
    void SetCheckToolTip(std::u16string text) override { m_strCheckToolTip = std::move(text); }

    // The power down and power disabled images one by one (the check box's checked look).
    void SetPowerDownSkin(std::u16string path);
    void SetPowerDisableSkin(std::u16string path);
    // The disabled look is the normal image itself (greyed); the image is deleted once.
    void ShareNormalAsDisabledImage() {
        if (m_pImages[kDisabled] != m_pImages[kNormal])
            delete m_pImages[kDisabled];
        m_pImages[kDisabled] = m_pImages[kNormal];
    }
    // Handlers disarm a button so that the coming release reports no click.
    void SetArmed(int armed) { m_nArmed = armed; }
    int IsArmed() const { return m_nArmed; }
    const std::u16string& GetCheckToolTip() const { return m_strCheckToolTip; }
    // The language key the check tool tip came from (empty when it was plain text).
    const std::u16string& GetCheckToolTipKey() const { return m_strCheckToolTipKey; }
    void SetCheckToolTipKey(std::u16string key) { m_strCheckToolTipKey = std::move(key); }
    int GetContentImageAlign() const { return m_nContentAlign; }
    int GetButtonStretchMode() const { return m_nButtonStretch; }
    BOOL IsHover() const { return m_bHover; }
    BOOL IsPressed() const { return m_bPressed; }
    void SetButtonListener(IxSkinButtonListener* listener) { m_pButtonListener = listener; }
    IxSkinButtonListener* GetButtonListener() const { return m_pButtonListener; }
    SIZE GetNormalImageSize();
    // Reports a click when the button is enabled (also through its parents) and has a listener.
    void FireClick();

    // The image slots, for tests and the controls built on the button.
    enum Slot { kNormal, kDown, kDisabled, kOver };
    Gdiplus::Bitmap* GetImage(int slot) const;
    Gdiplus::Bitmap* GetPowerImage(int slot) const;
    Gdiplus::Bitmap* GetContentImage(int slot) const;

    // Where the content image lands in a w x h button for an image of iw x ih.
    static POINT ContentImageOrigin(int align, int w, int h, int iw, int ih);

protected:
    // The state image, content image and text colour that Draw would use now, and whether the
    // image is drawn greyed.
    struct Look {
        Gdiplus::Bitmap* image = nullptr;
        Gdiplus::Bitmap* content = nullptr;
        Gdiplus::ARGB colour = 0;
        BOOL greyed = 0;
    };
    Look ChooseLook();
    void DrawButton(Gdiplus::Graphics* graphics);

    BOOL m_bHover = 0;
    BOOL m_bPressed = 0;
    // content: normal, down, over, disabled
    Gdiplus::Bitmap* m_pContent[4] = {};
    // normal, down, disabled, over
    Gdiplus::Bitmap* m_pImages[4] = {};
    // power: normal, down, over, disabled
    Gdiplus::Bitmap* m_pPower[4] = {};
    int m_nContentAlign = 2;
    std::u16string m_strCheckToolTip;
    std::u16string m_strCheckToolTipKey;
    int m_nArmed = 1;
    int m_nPower = 0;
    int m_nButtonStretch = 0;
    IxSkinButtonListener* m_pButtonListener = nullptr;

private:
    void ReplaceImage(Gdiplus::Bitmap*& slot, const std::u16string& path, const WCHAR* message,
                      bool emptyClears);
};
