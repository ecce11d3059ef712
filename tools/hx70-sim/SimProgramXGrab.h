// The simulated screen on a real X display checked against the program's own pictures, and a
// window's picture against a screenshot of it taken before.
#pragma once

#include <string>

#include <windows.h>

namespace hx70sim {

// Grabs the window's rectangle from the X server (XGetImage of the display's window, after the
// screen composed now has been presented there) and compares it with the window's own picture
// blended at its constant alpha over the desktop colour; prints the largest difference per
// channel and writes the grab to pngPath. True when no channel differs by more than 1.
bool CompareXGrab(HWND window, COLORREF desktop, const std::string& name, const std::string& pngPath);
// Counts the pixels in which the window's picture now differs from the screenshot at pngPath
// and prints them; true when any differs (a window of another size differs in all).
bool PictureChanged(HWND window, const std::string& name, const std::string& pngPath);

}  // namespace hx70sim
