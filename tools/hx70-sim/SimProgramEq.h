// The scripted user's slider drags, typing and the data folder's write protection, for the
// control program's steps.
#pragma once

#include <string>
#include <vector>

#include <hxwin32.h>

#include "tools/hx70-sim/SimProgramUser.h"

namespace hx70sim {

// A slider's track and thumb on the screen; false when the control shows neither.
bool SliderParts(const sim_program_detail::SControl& slider, RECT* track, RECT* thumb);

// Drags the slider's thumb to the position `value` by posted mouse messages (press on the
// thumb, moves with the button held while its value is read, release where it reads `value`).
// False when the control is no slider or no place on its track reads the value.
bool DragSliderTo(DWORD pid, const sim_program_detail::SControl& slider, int value);

// Types `text` into the control, focused by a click, as posted WM_CHAR messages.
bool TypeText(const sim_program_detail::SControl& control, const std::u16string& text);

// Locks the program's data folder, its folders and files for writing (no file can be made or
// changed in them) or unlocks them again.
bool SetDataFolderReadOnly(bool readOnly);

// A combo box's rows (its parts but the drop button), and its chosen row (-1 for none).
std::vector<sim_program_detail::SElement> ComboRows(const sim_program_detail::SControl& combo,
                                                    int* selected);
// Row `index` of the named combo box chosen: its list opened from the drop button, the row
// brought into sight and clicked (the box's own actions); false when it could not be.
bool PickRow(DWORD pid, const std::string& combo, int index);
// A list's items (their strings as the box holds them) and choice as a line ("items 2: A|B,
// selected 0").
std::string ListState(const sim_program_detail::SControl& combo);

}  // namespace hx70sim
