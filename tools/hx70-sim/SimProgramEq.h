// The scripted user's slider drags, typing and the data folder's write protection, for the
// control program's steps.
#pragma once

#include <string>

#include <hxwin32.h>

class CxSkinCtrl;
class CxSkinDialog;

namespace hx70sim {

// Drags the slider's thumb to the position `value` by posted mouse messages (press on the
// thumb, moves with the button held, release). False when the control is no slider or the
// value is outside its range.
bool DragSlider(CxSkinDialog* owner, CxSkinCtrl* control, int value);

// Types `text` into the control, focused by a click, as posted WM_CHAR messages.
bool TypeText(CxSkinDialog* owner, CxSkinCtrl* control, const std::u16string& text);

// Locks the program's data folder, its folders and files for writing (no file can be made or
// changed in them) or unlocks them again.
bool SetDataFolderReadOnly(bool readOnly);

// A list's items and choice as a line ("items 2: A|B, selected 0"); empty for other controls.
std::string ListState(CxSkinCtrl* control);

}  // namespace hx70sim
