// The interfaces of the skinned controls as the layout markup drives them: the setters that the
// markup element classes call, by control class, for the controls whose classes have not come
// yet (the others' interfaces are in their own headers, included here). Image setters take skin
// paths (an empty name or "Null" means no image) and raise CxSkinControlsException for an image
// that cannot be read.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/SkinButton.h"
#include "controlprogram/skin/SkinCheckbox.h"
#include "controlprogram/skin/SkinPanel.h"
#include "controlprogram/skin/SkinRadioButton.h"
#include "controlprogram/skin/SkinRepeatButton.h"
#include "controlprogram/skin/SkinShape.h"
#include "controlprogram/skin/SkinSlider.h"
#include "controlprogram/skin/SkinStatic.h"

class IxSkinObject;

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

class IQvlMenuItemTarget;

class IQvlMenuTarget {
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
    virtual void AddItem(IQvlMenuItemTarget* item) = 0;

protected:
    ~IQvlMenuTarget() = default;
};

// State 0 normal, 1 under the pointer.
class IQvlMenuItemTarget {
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
    ~IQvlMenuItemTarget() = default;
};
