// The accessible objects of the skinned windows, through which outside programs (a screen
// reader, a test driver) read and work the windowless controls: a skinned window answers
// WM_GETOBJECT for its client with an object whose children are its named controls in the order
// a handler's search finds them; a control that holds list items (a combo box) is a child object
// of its own whose children are the items. The objects hold windows by handle and controls by a
// check against the window's current tree, so a call after a control went fails instead of
// reaching it; they are called on the window's thread (the platform carries calls from other
// threads there).
#pragma once

#include <string>
#include <vector>

#include <oleacc.h>
#include <windows.h>

class CxSkinDialog;

// One simple element of an accessible object: an item of a combo box's list or of a menu.
struct SkinAccElement {
    std::u16string name, value, description;
    LONG role = 0;
    LONG state = 0;
    RECT screen{0, 0, 0, 0};
};

// The answer to WM_GETOBJECT of a skinned window (0 for an id other than the client's).
LRESULT AnswerSkinWindowObject(CxSkinDialog* dialog, WPARAM wParam, LPARAM lParam);
// The answer to WM_GETOBJECT of a tool tip window: a tool tip object named by the window's text.
LRESULT AnswerToolTipObject(HWND tip, WPARAM wParam, LPARAM lParam);

// Posts the messages of a left click at `at` (client coordinates of `window`): a move there,
// the button down and up, as the mouse sends them.
void PostSkinClick(HWND window, POINT at);
