// The interfaces of the skinned controls as the layout markup drives them: the setters that the
// markup element classes call, by control class, for the controls whose classes have not come
// yet (the others' interfaces are in their own headers, included here). Image setters take skin
// paths (an empty name or "Null" means no image) and raise CxSkinControlsException for an image
// that cannot be read.
#pragma once

#include <string>

#include <windows.h>

#include "controlprogram/skin/SkinButton.h"
#include "controlprogram/skin/SkinCheckbox.h"
#include "controlprogram/skin/SkinComboBox.h"
#include "controlprogram/skin/SkinMenu.h"
#include "controlprogram/skin/SkinMenuItem.h"
#include "controlprogram/skin/SkinPanel.h"
#include "controlprogram/skin/SkinRadioButton.h"
#include "controlprogram/skin/SkinRepeatButton.h"
#include "controlprogram/skin/SkinShape.h"
#include "controlprogram/skin/SkinSlider.h"
#include "controlprogram/skin/SkinStatic.h"
#include "controlprogram/skin/SkinTextBox.h"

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
