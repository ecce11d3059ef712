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
#include "controlprogram/skin/PanelVirtualSpeaker.h"
#include "controlprogram/skin/SkinPanel.h"
#include "controlprogram/skin/SkinRadioButton.h"
#include "controlprogram/skin/SkinRepeatButton.h"
#include "controlprogram/skin/SkinShape.h"
#include "controlprogram/skin/SkinSlider.h"
#include "controlprogram/skin/SkinStatic.h"
#include "controlprogram/skin/SkinTextBox.h"

