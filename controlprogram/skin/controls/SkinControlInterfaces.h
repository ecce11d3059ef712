// The interfaces of the skinned controls as the layout markup drives them: the setters that the
// markup element classes call, by control class, for the controls whose classes have not come
// yet (the others' interfaces are in their own headers, included here). Image setters take skin
// paths (an empty name or "Null" means no image) and raise CxSkinControlsException for an image
// that cannot be read.
#pragma once

#include <string>

#include <windows.h>

#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinCheckbox.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/controls/SkinRepeatButton.h"
#include "controlprogram/skin/controls/SkinShape.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinStatic.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

