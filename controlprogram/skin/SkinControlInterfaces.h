// The interfaces of the skinned controls as the layout markup drives them: the setters that the
// markup element classes call, by control class. Image setters take skin paths (an empty name
// or "Null" means no image) and raise CxSkinControlsException for an image that cannot be read.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>
#include <windows.h>

class IxSkinObject;

class IxSkinButton {
public:
    virtual void SetPowerSkin(std::u16string power, std::u16string down, std::u16string over,
                              std::u16string disabled) = 0;
    virtual void SetContentSkin(std::u16string path) = 0;
    virtual void SetNormalSkin(std::u16string path) = 0;
    virtual void SetOverSkin(std::u16string path) = 0;
    virtual void SetDisableSkin(std::u16string path) = 0;
    virtual void SetDownSkin(std::u16string path) = 0;
    virtual void SetCheckToolTip(std::u16string text) = 0;

protected:
    ~IxSkinButton() = default;
};

class IxSkinCheckbox {
public:
    virtual void SetUncheckNormalSkin(std::u16string path) = 0;
    virtual void SetUncheckOverSkin(std::u16string path) = 0;
    virtual void SetCheckNormalSkin(std::u16string path) = 0;
    virtual void SetCheckOverSkin(std::u16string path) = 0;

protected:
    ~IxSkinCheckbox() = default;
};

class IxSkinRadioButton {
public:
    virtual void SetGroupName(const WCHAR* name) = 0;
    virtual void SetRepeatClick(BOOL repeat) = 0;

protected:
    ~IxSkinRadioButton() = default;
};

class IxSkinRepeatButton {
protected:
    ~IxSkinRepeatButton() = default;
};

// Axis 0 is horizontal, 1 vertical.
class IxSkinPanel {
public:
    // The panel owns the bitmap from then on.
    virtual int SetBackgroundImage(Gdiplus::Bitmap* bitmap) = 0;
    virtual void SetScrollRange(int range, int axis) = 0;
    virtual void SetScrollStep(int step, int axis) = 0;
    virtual void SetAnimateStyle(int style) = 0;

protected:
    ~IxSkinPanel() = default;
};

// State 0 is the normal item, 1 the selected one.
class IxSkinComboBox {
public:
    virtual void SetBackgroundImage(std::u16string path) = 0;
    virtual void SetLabelLeft(int value) = 0;
    virtual void SetLabelTop(int value) = 0;
    virtual void SetLabelWidth(int value) = 0;
    virtual void SetLabelHeight(int value) = 0;
    virtual void SetDropButtonLeft(int value) = 0;
    virtual void SetDropButtonTop(int value) = 0;
    virtual void SetDropButtonWidth(int value) = 0;
    virtual void SetDropButtonHeight(int value) = 0;
    virtual void SetDropButtonNormalSkin(std::u16string path) = 0;
    virtual void SetDropButtonOverSkin(std::u16string path) = 0;
    virtual void SetDropButtonDownSkin(std::u16string path) = 0;
    virtual void SetDropButtonDisableSkin(std::u16string path) = 0;
    virtual void SetDropListMargin(const RECT& margin) = 0;
    virtual void SetDropListWidth(int value) = 0;
    virtual void SetDropListDynamicWidth(BOOL dynamic) = 0;
    virtual void SetDropListHeight(int value) = 0;
    virtual void SetDropListBackgroundImage(std::u16string path) = 0;
    virtual void SetDropListBottomHeight(int value) = 0;
    virtual void SetItemHeight(int value) = 0;
    virtual void SetItemImage(std::u16string path, int state) = 0;
    virtual void SetItemBackColor(Gdiplus::ARGB colour, int state) = 0;
    virtual void SetItemTextColor(Gdiplus::ARGB colour, int state) = 0;
    virtual void SetItemFontName(const WCHAR* name, int state) = 0;
    virtual void SetItemFontBold(BOOL bold, int state) = 0;
    virtual void SetItemFontHeight(int height, int state) = 0;
    virtual void SetScrollBackgroundImage(std::u16string path) = 0;
    virtual void SetScrollThumbImage(std::u16string path) = 0;
    // `top` 1 for the upper scroll button, 0 for the lower; state 0 normal, 1 over, 2 selected,
    // 3 disabled.
    virtual void SetScrollButtonImage(std::u16string path, int top, int state) = 0;
    // The new item's index, or -1.
    virtual int AddItem(const WCHAR* text) = 0;
    virtual void SetItemName(int index, const WCHAR* name) = 0;

protected:
    ~IxSkinComboBox() = default;
};

class IxSkinStatic {
public:
    virtual void SetContentImage(std::u16string path) = 0;
    virtual void SetTextFormatFlags(int flags) = 0;
    // Four integers separated by ",": left, top, right and bottom line widths.
    virtual void SetBorderLine(const WCHAR* widths) = 0;
    virtual void SetBorderLineColor(Gdiplus::ARGB colour) = 0;

protected:
    ~IxSkinStatic() = default;
};

class IxSkinShape {
public:
    // 0 rectangle, 1 ellipse, 2 triangle.
    virtual void SetType(int type) = 0;
    // 0 none, 1 solid, 2 gradient.
    virtual void SetFill(int fill) = 0;
    virtual void SetColor(Gdiplus::ARGB colour) = 0;
    virtual void SetGradientStartPoint(double x, double y) = 0;
    virtual void SetGradientEndPoint(double x, double y) = 0;
    virtual void AddGradientStop(double offset, Gdiplus::ARGB colour) = 0;

protected:
    ~IxSkinShape() = default;
};

class IxSkinSlider {
public:
    virtual void SetOrientation(int horizontal) = 0;
    virtual void SetType(int type) = 0;
    virtual void SetBarImage(std::u16string path) = 0;
    virtual void SetBarColorImage(std::u16string path) = 0;
    virtual void SetBarDisableImage(std::u16string path) = 0;
    virtual void SetThumbImage(std::u16string path) = 0;
    virtual void SetMax(int value) = 0;
    virtual void SetMin(int value) = 0;
    virtual void SetStep(int step) = 0;
    virtual void SetTicks(std::vector<int> ticks) = 0;
    virtual void SetShowValueTip(int show) = 0;
    // The value scale (10 to the power of the step's decimals).
    virtual void SetScale(unsigned scale) = 0;
    // The current value as it stands, without a repaint.
    virtual void SetValue(float value) = 0;

protected:
    ~IxSkinSlider() = default;
};

class IxSkinTextBox {
public:
    virtual void SetBackgroundImage(std::u16string path) = 0;
    virtual void SetClearText(BOOL on) = 0;
    virtual void SetPassword(BOOL on) = 0;
    virtual void SetNumberOnly(BOOL on) = 0;
    virtual void SetNatural(BOOL on) = 0;
    virtual void SetReadOnly(BOOL on) = 0;
    virtual void SetMaxLength(int length) = 0;
    virtual void SetHintText(const WCHAR* text) = 0;
    virtual void SetSelectedBackColor(Gdiplus::ARGB colour) = 0;
    virtual void SetCaretColor(Gdiplus::ARGB colour) = 0;

protected:
    ~IxSkinTextBox() = default;
};

// Speaker indices: 0 centre, 1 left, 2 left back, 3 left side, 4 right, 5 right back,
// 6 right side, 7 subwoofer, 100 the head.
class IPanelVirtualSpeaker {
public:
    virtual void SetBackgroundSkin(std::u16string path) = 0;
    virtual void SetBackgroundDisableSkin(std::u16string path) = 0;
    virtual void SetSpeakerSkin(int index, std::u16string path) = 0;
    virtual void SetSpeakerDisableSkin(int index, std::u16string path) = 0;
    virtual void SetSpeakerToolTip(int index, const WCHAR* text) = 0;

protected:
    ~IPanelVirtualSpeaker() = default;
};

class IxSkinMenuItem;

class IxSkinMenu {
public:
    virtual void SetBackground(Gdiplus::ARGB colour) = 0;
    virtual void SetBackgroundImage(std::u16string path) = 0;
    virtual void SetBackgroundMargin(const RECT& margin) = 0;
    virtual void SetItemMargin(const RECT& margin) = 0;
    virtual void SetMaxWidth(int width) = 0;
    virtual void SetDynamicWidth(BOOL dynamic) = 0;
    // 1 opens above the point ("TOP"), 0 below.
    virtual void SetTrackingAlign(int align) = 0;
    virtual void SetTrackingOffset(POINT offset) = 0;
    virtual void SetBorderWidth(int width) = 0;
    virtual void SetBorderColor(Gdiplus::ARGB colour) = 0;
    // Appends the item; the menu owns it from then on.
    virtual void AddItem(IxSkinMenuItem* item) = 0;

protected:
    ~IxSkinMenu() = default;
};

// State 0 normal, 1 under the pointer.
class IxSkinMenuItem {
public:
    virtual void SetName(const WCHAR* name) = 0;
    virtual void SetFlags(UINT flags) = 0;
    virtual void SetText(const WCHAR* text) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void SetTitleWidth(int width) = 0;
    virtual void SetSkipTitleDrawing(BOOL skip) = 0;
    virtual void SetDrawTextContent(BOOL draw) = 0;
    virtual void SetEffect(int effect) = 0;
    virtual void SetIconImage(std::u16string path) = 0;
    virtual void SetCheckImage(std::u16string path) = 0;
    virtual void SetSubMenuImage(std::u16string path) = 0;
    virtual void SetSeparatorImage(std::u16string path) = 0;
    virtual void SetBackground(int state, Gdiplus::ARGB colour) = 0;
    virtual void SetBackgroundImage(int state, std::u16string path) = 0;
    virtual void SetContentImage(int state, std::u16string path) = 0;
    virtual void SetTextColor(int state, Gdiplus::ARGB colour) = 0;
    virtual void SetFontName(int state, const WCHAR* name) = 0;
    virtual void SetFontBold(int state, BOOL bold) = 0;
    virtual void SetFontHeight(int state, int height) = 0;
    virtual void SetLightColor(Gdiplus::ARGB colour) = 0;
    virtual void SetOwnerMenu(IxSkinObject* menu) = 0;

protected:
    ~IxSkinMenuItem() = default;
};
