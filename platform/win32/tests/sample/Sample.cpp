// A small program of the simulated computer: a layered window with a few drawn shapes and a
// tray icon. Headless it takes a click injected in screen coordinates; with --display it opens
// the display window and takes the click through the display's own event queue. Either way it
// writes a screenshot of the screen and answers 0 once the window saw the click.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <hxgdi.h>
#include <hxuser.h>
#include <shellapi.h>
#include <wdk/hxkernel.h>
#include <windows.h>

namespace {

// Screen position and size of the window. The click in main goes to (kX + 60, kY + 100) = (460,
// 350), which is (60, 100) in the window and lies on the disc that Draw paints from (20, 50) to
// (120, 150).
constexpr int kX = 400, kY = 250, kW = 360, kH = 220;
// SampleProc raises it; Draw picks colour and text by it, and main ends its wait and chooses its
// exit code by it.
int g_clicks = 0;

// Paints the whole picture into a memory bitmap and hands it to the layered window. No WM_PAINT is
// involved, so a change of g_clicks shows only after another call.
void Draw(HWND h) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = kW;
    // A negative height makes the rows run top-down, so y = 0 is the first row in memory.
    bi.bmiHeader.biHeight = -kH;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The old bitmap is kept so that it can be selected back at the end: GDI does not delete a
    // bitmap that is still selected into a DC.
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT all{0, 0, kW, kH};
    HBRUSH back = CreateSolidBrush(g_clicks ? RGB(40, 120, 60) : RGB(40, 60, 120));
    FillRect(dc, &all, back);
    DeleteObject(back);
    HBRUSH disc = CreateSolidBrush(RGB(240, 180, 40));
    HGDIOBJ oldBrush = SelectObject(dc, disc);
    Ellipse(dc, 20, 50, 120, 150);
    SelectObject(dc, oldBrush);
    DeleteObject(disc);
    HBRUSH box = CreateSolidBrush(RGB(220, 60, 60));
    RECT square{150, 60, 230, 140};
    FillRect(dc, &square, box);
    DeleteObject(box);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const std::u16string text = g_clicks ? u"Clicked" : u"Click me";
    RECT line{0, 170, kW, 200};
    DrawTextW(dc, text.c_str(), int(text.size()), &line, 0x1 /* DT_CENTER */);
    POINT dst{kX, kY}, src{0, 0};
    SIZE size{kW, kH};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 230, AC_SRC_ALPHA};
    UpdateLayeredWindow(h, screen, &dst, &size, dc, &src, 0, &blend, ULW_ALPHA);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// Counts the release of the button, not the press. The count goes up before Draw, which reads it
// to choose the clicked look.
LRESULT SampleProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_LBUTTONUP) {
        ++g_clicks;
        SetWindowTextW(h, u"Clicked");
        Draw(h);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Empties the queue and returns instead of blocking as GetMessageW would, so main can alternate it
// with the display's own pump.
void PumpMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool display = false;
    std::string shot = "sample-screen.png";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--display")
            display = true;
        else if (a == "--screenshot" && i + 1 < argc)
            shot = argv[++i];
    }
    // mkdtemp writes the unique name over the XXXXXX in place, so it needs the string's own
    // writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "hxsample-XXXXXX").string();
    const std::string root = mkdtemp(pattern.data());
    HxSetSandboxRoot(root);
    HxRegistryOpen(":memory:");
    HxShellStart();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SampleProc;
    wc.lpszClassName = u"HxSampleWindow";
    RegisterClassExW(&wc);
    HWND h =
        CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, u"HxSampleWindow", u"Sample",
                        WS_POPUP | WS_VISIBLE, kX, kY, kW, kH, nullptr, nullptr, nullptr, nullptr);
    Draw(h);
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = h;
    icon.uID = 1;
    // The flags say which fields count: hIcon, szTip and uCallbackMessage.
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    icon.uCallbackMessage = WM_USER + 1;
    icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    const char16_t tip[] = u"Sample";
    // The array's end includes the terminating null, so seven characters are copied.
    std::copy(std::begin(tip), std::end(tip), icon.szTip);
    Shell_NotifyIconW(NIM_ADD, &icon);

    int result = 0;
    if (display) {
        if (!HxDisplayOpen()) {
            std::fprintf(stderr, "no display could be opened\n");
            result = 1;
        } else {
            HxDisplayPump();
            HxDisplayPushClick(kX + 60, kY + 100);
            // Stops at the first counted click or after 200 rounds, so a lost click leads to the
            // error below and not to a hang.
            for (int i = 0; i < 200 && !g_clicks; ++i) {
                HxDisplayPump();
                PumpMessages();
            }
            HxDisplayPump();
            HxDisplayClose();
        }
    } else {
        HxInjectMouseMove(kX + 60, kY + 100);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        PumpMessages();
    }
    // The screenshot is tried even without a click, and a failure only sets the exit code, so the
    // teardown below still runs.
    if (!HxScreenshot(shot)) {
        std::fprintf(stderr, "the screenshot could not be written\n");
        result = 1;
    }
    if (!g_clicks) {
        std::fprintf(stderr, "the window saw no click\n");
        result = 1;
    }
    Shell_NotifyIconW(NIM_DELETE, &icon);
    DestroyWindow(h);
    HxShellStop();
    HxSetSandboxRoot("");
    std::filesystem::remove_all(root);
    return result;
}
