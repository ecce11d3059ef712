// The simulated screen and its input, for hosts and tests: screenshots, input in screen
// coordinates routed as Windows routes it, and the windows of the programs. Programs never call
// these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/gfx/Surface.h"

// Forgets every window, class, timer and registered message and resets the input state (the
// cursor at the screen's centre, no buttons or keys down, no capture, focus or activation).
void HxResetWindows();

// The desktop's colour (white by default).
void HxSetDesktopColor(COLORREF color);

// The screen composed now: the visible top-level windows in z-order over the desktop, layered
// windows from their last UpdateLayeredWindow picture with its constant alpha.
hx::gfx::SurfacePtr HxComposeScreen();
// A digest of what HxComposeScreen would show (the visible windows' places, alphas and pixels,
// the desktop's colour): equal digests mean an unchanged screen, at a fraction of the cost.
uint64_t HxScreenDigest();
bool HxScreenshot(const std::string& hostPath);
// One window's picture (its layered picture or its painted surface), false when there is none.
bool HxWindowScreenshot(HWND hwnd, const std::string& hostPath);
// A copy of that picture (premultiplied) and the constant alpha the screen shows it with (255
// for a window that is not layered); null when there is none.
hx::gfx::SurfacePtr HxWindowPicture(HWND hwnd, BYTE* constantAlpha);
// A layered window's constant alpha, as its last UpdateLayeredWindow with ULW_ALPHA gave it (255
// before any); false when the window is not layered.
bool HxLayeredWindowAlpha(HWND hwnd, BYTE* alpha);

// Input in screen coordinates. Mouse messages go to the capture window, else to the window under
// the cursor (fully transparent pixels of layered windows let the click through); a button going
// down activates the top-level window it lands on. Keys go to the focus window, else to the
// active one. Messages are posted to the window's thread; activation and WM_NCHITTEST are sent.
enum class HxButton { Left, Right, Middle };
void HxInjectMouseMove(int x, int y);
void HxInjectMouseButton(HxButton button, bool down);
void HxInjectMouseWheel(int delta);
void HxInjectKey(UINT virtualKey, bool down);
void HxInjectText(const std::u16string& text);

// Where a trackbar's thumb stands at `position` (held to its range), in screen coordinates, so
// that input can drag it there; false when the window is no trackbar.
bool HxTrackbarPoint(HWND trackbar, LONG position, POINT* screen);

// The top-level windows of a process (0: every process), front to back.
std::vector<HWND> HxTopLevelWindows(DWORD processId = 0);
// Whether the thread waits in GetMessageW with no posted or sent message queued for it: it has
// handled the input posted to it so far (what a host waits for after posting input; a thread
// held in a wait on the clock meanwhile is not waiting for input).
bool HxThreadWaitsForInput(DWORD threadId);

// Message boxes: every box is recorded; a hook answers it (for tests and headless runs), else
// the box's default button does.
struct HxMessageBoxRecord {
    HWND owner;
    std::u16string text, caption;
    UINT type;
};
typedef std::function<int(const HxMessageBoxRecord&)> HxMessageBoxHook;
void HxSetMessageBoxHook(HxMessageBoxHook hook);
std::vector<HxMessageBoxRecord> HxMessageBoxes();

// System events: a device interface enabled or disabled (WM_DEVICECHANGE to the windows whose
// RegisterDeviceNotificationW filter matches, and "winmm_devicechange" to every top-level
// window), power events, a new screen size, and the end of the session (answers whether every
// window agreed). The Plug and Play manager's own interface changes are broadcast so, from a
// thread of user mode's own, once a window registered for device notifications; the interface
// name is then the user-mode link ("\\?\..."), and the broadcasts not yet made are counted.
void HxDeviceInterfaceChanged(const GUID& interfaceClass, const std::u16string& name, bool arrived);
size_t HxPendingDeviceBroadcasts();
void HxPowerBroadcast(WPARAM event);
void HxDisplayChange(int width, int height);
bool HxEndSession();
// The monitor layout (screen rectangles, the primary first; empty: the one screen), and the
// non-client metrics SystemParametersInfoW answers (null: the built-in ones; `fail` makes the
// call fail). HxResetUserSystem puts both back.
void HxSetMonitors(const std::vector<RECT>& monitors);
void HxSetNonClientMetrics(const NONCLIENTMETRICSW* metrics, bool fail = false);
// The keyboard repeat SystemParametersInfoW answers: the delay 0 to 3 (250 ms steps from
// 250 ms) and the speed 0 to 31; values outside are held at the ends. HxResetUserSystem puts
// back 1 and 31.
void HxSetKeyboardRepeat(int delay, int speed);
// Forgets the clipboard, the message boxes and hook, and the device notifications.
void HxResetUserSystem();
// Host: puts a block on the clipboard as another program may have left it, unchecked (no
// terminator, any size, even null); the clipboard owns it.
void HxSetClipboardBlock(UINT format, HGLOBAL block);
// The caret blink time GetCaretBlinkTime answers (530 ms; 0xFFFFFFFF: no blinking).
void HxSetCaretBlinkTime(UINT ms);

// The display: with DISPLAY set, one SDL2 window shows the screen (false when none can be
// opened). HxDisplayPump presents the screen composed now and turns the window's mouse and
// keyboard events into injected input; it answers false once the window was closed.
// HxDisplayPushClick puts a click at a screen point into the display's own event queue.
// HxDisplayGrab presents the screen composed now and answers what the window system then holds
// for a screen rectangle (null without a display or when it cannot be read).
bool HxDisplayOpen();
bool HxDisplayIsOpen();
bool HxDisplayPump();
void HxDisplayPushClick(int x, int y);
// Input as a person's hands give it on the display: the X server's pointer moved onto a screen
// point of the display window, a button or a key (VK_*: letters, digits, space, Return, Escape,
// Tab, Backspace, Delete, Home, End, the arrows, Shift, Control, Alt) pressed or released by the
// server's test extension. The server's events then reach the display window, and the next
// HxDisplayPump turns them into input. False without a display, the extension or that key.
bool HxDisplayFakePointer(int x, int y);
bool HxDisplayFakeButton(HxButton button, bool down);
bool HxDisplayFakeKey(UINT vk, bool down);
hx::gfx::SurfacePtr HxDisplayGrab(const RECT& screenRect);
void HxDisplayClose();

// The simulated shell: a taskbar ("Shell_TrayWnd" holding "TrayNotifyWnd", "SysPager" and
// "ToolbarWindow32", one button per notification icon) on a screen edge (ABE_*), answered by a
// thread of its own. HxShellStop ends it and forgets the icons, the app bars, the recorded
// ShellExecuteW calls and the known programs.
void HxShellStart(UINT edge = 3 /* ABE_BOTTOM */);
void HxShellStop();
void HxShellSetEdge(UINT edge);
// A notification icon's button on the screen, and the tips in button order.
bool HxTrayIconRect(HWND window, UINT id, RECT* out);
std::vector<std::u16string> HxTrayTips();
// ABN_FULLSCREENAPP to every app bar: lParam 1 when a full-screen program starts, 0 when it ends.
void HxFullScreenProgram(bool starts);

// ShellExecuteW: every call is recorded; a file name (its last component) the host registered
// runs the entry and answers 42, a file of the sandbox answers 42, anything else 2.
struct HxShellExecuteRecord {
    std::u16string verb, file, parameters, directory;
    int show;
};
typedef std::function<void(const HxShellExecuteRecord&)> HxKnownProgram;
void HxRegisterKnownProgram(const std::u16string& fileName, HxKnownProgram start);
std::vector<HxShellExecuteRecord> HxShellExecuted();

// Keyboard layouts installed on the simulated computer (0x04090409 alone by default; an empty
// list puts the default back), and a change asked for as the language bar asks: the focus
// window (else the active one) gets WM_INPUTLANGCHANGEREQUEST with the layout in lParam.
void HxSetKeyboardLayouts(const std::vector<HKL>& layouts);
void HxRequestInputLanguage(HKL layout);
