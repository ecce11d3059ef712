// The toolbar messages by which the accessibility layer reads a toolbar's buttons: their count,
// their command ids, texts and rectangles (the simulated taskbar's notification area answers
// them). The record has the layout of the toolbar's button record.
#pragma once

#include <windows.h>

namespace hx::win32::toolbar {

constexpr UINT kGetButton = WM_USER + 23;       // wParam index, lParam Button*: TRUE when there
constexpr UINT kButtonCount = WM_USER + 24;     // the number of buttons
constexpr UINT kGetItemRect = WM_USER + 29;     // wParam index, lParam RECT* (client): TRUE
constexpr UINT kGetButtonTextW = WM_USER + 75;  // wParam command id, lParam WCHAR* or null:
                                                // the text's length, -1 for no such button

struct Button {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
};
static_assert(sizeof(Button) == 32);

}  // namespace hx::win32::toolbar
