// The dialog manager: dialogs from the module's templates sized in dialog units of their font,
// the dialog procedure protocol, the modal loop with its disabled owner and the dialog keys,
// in-memory templates, DLGINIT data, and a screenshot of a dialog.
#include <atomic>
#include <thread>
#include <vector>

#include <hxuser.h>
#include <windows.h>

#include "Win32Fixture.h"
#include "platform/win32/user32/DialogTemplate.h"
#include "resources/TestResource.h"

namespace {

using hx::test::Narrow;

// A control class of the tests: draws its text in the font it was given, keeps the list texts
// sent to it.
std::vector<std::u16string>* g_added = nullptr;

LRESULT CALLBACK LabelProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_SETFONT:
            SetWindowLongPtrW(h, GWLP_USERDATA, LONG_PTR(wp));
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtrW(h, GWLP_USERDATA);
        case CB_ADDSTRING:
        case LB_ADDSTRING:
            if (g_added)
                g_added->emplace_back(reinterpret_cast<LPCWSTR>(lp));
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r;
            GetClientRect(h, &r);
            const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
            if (style & WS_BORDER) {
                FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
                HBRUSH frame = CreateSolidBrush(RGB(90, 90, 90));
                FrameRect(dc, &r, frame);
                DeleteObject(frame);
            }
            WCHAR text[128];
            GetWindowTextW(h, text, 128);
            HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HGDIOBJ>(GetWindowLongPtrW(h, GWLP_USERDATA)));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            const int id = GetDlgCtrlID(h);
            if (id == IDOK || id == IDCANCEL) {
                HBRUSH frame =
                    CreateSolidBrush(GetFocus() == h ? RGB(0, 84, 153) : RGB(120, 120, 120));
                FrameRect(dc, &r, frame);
                DeleteObject(frame);
            }
            RECT t = r;
            InflateRect(&t, -2, 0);
            DrawTextW(dc, text, -1, &t,
                      DT_SINGLELINE | DT_VCENTER |
                          ((id == IDOK || id == IDCANCEL) ? DT_CENTER : DT_LEFT));
            SelectObject(dc, old);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_GETDLGCODE:
            return GetDlgCtrlID(h) == IDOK ? DLGC_DEFPUSHBUTTON : 0;
        default:
            return DefWindowProcW(h, m, wp, lp);
    }
}

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

class Win32DialogTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        WNDCLASSW wc{};
        wc.lpfnWndProc = LabelProc;
        wc.lpszClassName = u"HxTestLabel";
        ASSERT_TRUE(RegisterClassW(&wc));
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"HxTestOwner";
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        ASSERT_TRUE(RegisterClassW(&wc));
    }
    void TearDown() override {
        HxResetWindows();
        Win32Test::TearDown();
    }
    HINSTANCE Self() { return GetModuleHandleW(nullptr); }
};

// What a dialog procedure saw.
struct Seen {
    HWND initFocus = nullptr;
    LPARAM initParam = 0;
    BOOL ownerEnabledAtInit = TRUE;
    HWND owner = nullptr;
    std::vector<int> commands;
    HWND focusAtOk = nullptr;
    LRESULT sentAnswer = 0;
    INT_PTR initAnswer = TRUE;
};
Seen* g_seen = nullptr;

INT_PTR CALLBACK RecordingProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_INITDIALOG:
            g_seen->initFocus = reinterpret_cast<HWND>(wp);
            g_seen->initParam = lp;
            if (g_seen->owner)
                g_seen->ownerEnabledAtInit = IsWindowEnabled(g_seen->owner);
            return g_seen->initAnswer;
        case WM_APP:  // answered through DWLP_MSGRESULT
            SetWindowLongPtrW(h, DWLP_MSGRESULT, 77);
            return TRUE;
        case WM_APP + 1:  // not handled: the default answer (0)
            SetWindowLongPtrW(h, DWLP_MSGRESULT, 55);
            return FALSE;
        case WM_CTLCOLORDLG:  // answered by the return value itself
            return INT_PTR(GetSysColorBrush(COLOR_WINDOW));
        case WM_COMMAND:
            g_seen->commands.push_back(LOWORD(wp));
            if (LOWORD(wp) == IDOK)
                g_seen->focusAtOk = GetFocus();
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
                EndDialog(h, LOWORD(wp) == IDOK ? 42 : IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

TEST_F(Win32DialogTest, ModelessDialogFromTheModulesTemplateInDialogUnits) {
    Seen seen;
    g_seen = &seen;
    HWND owner = CreateWindowExW(0, u"HxTestOwner", u"Owner", WS_POPUP | WS_VISIBLE, 100, 50, 600,
                                 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    HWND h = CreateDialogParamW(Self(), MAKEINTRESOURCEW(IDD_TEST), owner, RecordingProc, 1234);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetWindow(h, GW_OWNER), owner);
    EXPECT_EQ(seen.initParam, 1234);
    // The first tab stop is offered and, as the procedure answered TRUE, focused.
    EXPECT_EQ(seen.initFocus, GetDlgItem(h, IDC_VALUE));
    EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_VALUE));
    EXPECT_FALSE(IsWindowVisible(h));  // the template has no WS_VISIBLE

    // Base units from the template's 8-point font.
    RECT units{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(h, &units));
    EXPECT_GE(units.right, 4);
    EXPECT_LE(units.right, 10);
    EXPECT_GE(units.bottom, 9);
    EXPECT_LE(units.bottom, 20);
    // The client area is the template's size, the window sits at (10, 20) units of the
    // owner's client area and the caption adds its height.
    RECT client, expected{0, 0, 200, 80};
    MapDialogRect(h, &expected);
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);
    RECT pos{10, 20, 0, 0}, wr;
    MapDialogRect(h, &pos);
    GetWindowRect(h, &wr);
    EXPECT_EQ(wr.left, 100 + pos.left);
    EXPECT_EQ(wr.top, 50 + pos.top);
    EXPECT_EQ(wr.bottom - wr.top, expected.bottom + GetSystemMetrics(SM_CYCAPTION));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);

    // Controls where the template puts them, with their ids, texts and the dialog's font.
    HWND label = GetDlgItem(h, IDC_LABEL);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(GetDlgCtrlID(label), IDC_LABEL);
    RECT lr, lexpected{7, 7, 67, 17};
    MapDialogRect(h, &lexpected);
    GetWindowRect(label, &lr);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    EXPECT_EQ(lr.left - origin.x, lexpected.left);
    EXPECT_EQ(lr.top - origin.y, lexpected.top);
    EXPECT_EQ(lr.right - lr.left, lexpected.right - lexpected.left);
    EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), SendMessageW(h, WM_GETFONT, 0, 0));
    EXPECT_NE(SendMessageW(h, WM_GETFONT, 0, 0), 0);
    WCHAR text[32];
    EXPECT_EQ(GetDlgItemTextW(h, IDC_LABEL, text, 32), 7u);
    EXPECT_EQ(std::u16string(text), u"Volume:");
    EXPECT_EQ(GetDlgItem(h, 4242), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CONTROL_ID_NOT_FOUND));

    // Numbers through the item texts.
    const struct {
        const char16_t* text;
        BOOL isSigned;
        UINT value;
        BOOL ok;
    } numbers[] = {
        {u"42", FALSE, 42, TRUE},
        {u"-17", TRUE, UINT(-17), TRUE},
        {u"-17", FALSE, 0, FALSE},
        {u" 8 ", FALSE, 8, TRUE},
        {u"12x", FALSE, 0, FALSE},
        {u"", FALSE, 0, FALSE},
        {u"4294967295", FALSE, 0xFFFFFFFFu, TRUE},
        {u"4294967296", FALSE, 0, FALSE},
        {u"2147483648", TRUE, 0, FALSE},
    };
    for (const auto& n : numbers) {
        ASSERT_TRUE(SetDlgItemTextW(h, IDC_VALUE, n.text));
        BOOL ok = 2;
        EXPECT_EQ(GetDlgItemInt(h, IDC_VALUE, &ok, n.isSigned), n.value) << Narrow(n.text);
        EXPECT_EQ(ok, n.ok) << Narrow(n.text);
    }
    ASSERT_TRUE(SetDlgItemInt(h, IDC_VALUE, UINT(-5), TRUE));
    GetDlgItemTextW(h, IDC_VALUE, text, 32);
    EXPECT_EQ(std::u16string(text), u"-5");

    // The procedure protocol: DWLP_MSGRESULT for handled messages, the return value itself
    // for the colour messages, the default answer for unhandled ones.
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 77);
    EXPECT_EQ(SendMessageW(h, WM_APP + 1, 0, 0), 0);
    EXPECT_EQ(SendMessageW(h, WM_CTLCOLORDLG, 0, 0), LRESULT(GetSysColorBrush(COLOR_WINDOW)));
    EXPECT_EQ(GetWindowLongPtrW(h, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
    // The default button: the one that says so, until the dialog is told another.
    EXPECT_EQ(SendMessageW(h, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    SendMessageW(h, DM_SETDEFID, IDCANCEL, 0);
    EXPECT_EQ(SendMessageW(h, DM_GETDEFID, 0, 0), MAKELONG(IDCANCEL, DC_HASDEFID));

    // Tab order: the template's tab stops in order, wrapping; WM_NEXTDLGCTL moves along it.
    HWND value = GetDlgItem(h, IDC_VALUE), ok = GetDlgItem(h, IDOK),
         cancel = GetDlgItem(h, IDCANCEL);
    EXPECT_EQ(GetNextDlgTabItem(h, value, FALSE), ok);
    EXPECT_EQ(GetNextDlgTabItem(h, cancel, FALSE), value);
    EXPECT_EQ(GetNextDlgTabItem(h, value, TRUE), cancel);
    EnableWindow(ok, FALSE);
    EXPECT_EQ(GetNextDlgTabItem(h, value, FALSE), cancel);  // a disabled control is passed over
    EnableWindow(ok, TRUE);
    SetFocus(value);
    SendMessageW(h, WM_NEXTDLGCTL, 0, 0);
    EXPECT_EQ(GetFocus(), ok);
    SendMessageW(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(value), TRUE);
    EXPECT_EQ(GetFocus(), value);
    // Arrows move within a group: OK and Cancel start no group of their own after the value.
    MSG right{value, WM_KEYDOWN, VK_RIGHT, 0, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(h, &right));
    EXPECT_EQ(GetFocus(), ok);
    MSG other{GetDesktopWindow(), WM_KEYDOWN, VK_RIGHT, 0, 0, {}};
    EXPECT_FALSE(IsDialogMessageW(h, &other));  // not the dialog's
    EXPECT_EQ(SendDlgItemMessageW(h, IDC_LABEL, WM_GETTEXTLENGTH, 0, 0), 7);

    // Closing presses Cancel; a modeless dialog stays until destroyed.
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen.commands, std::vector<int>{IDCANCEL});
    EXPECT_TRUE(IsWindow(h));
    // Shown, the dialog's caption bar carries the template's caption.
    ShowWindow(h, SW_SHOW);
    SetActiveWindow(h);
    UpdateWindow(h);
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxWindowScreenshot(h, std::string(keep) + "/dialog.png");
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(label));
    DestroyWindow(owner);
    g_seen = nullptr;
}

TEST_F(Win32DialogTest, ModalLoopDisablesTheOwnerAnswersSendsAndEndsOnEndDialog) {
    Seen seen;
    g_seen = &seen;
    HWND owner = CreateWindowExW(0, u"HxTestOwner", u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
    seen.owner = owner;
    std::thread other;
    struct Start {
        static INT_PTR CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_INITDIALOG) {
                auto* t = reinterpret_cast<std::thread*>(lp);
                // Another thread sends into the modal loop, then types Tab and Return.
                *t = std::thread([h] {
                    g_seen->sentAnswer = SendMessageW(h, WM_APP, 0, 0);
                    for (UINT vk : {UINT(VK_TAB), UINT(VK_RETURN)}) {
                        HxInjectKey(vk, true);
                        HxInjectKey(vk, false);
                    }
                });
                RecordingProc(h, m, wp, lp);
                return TRUE;
            }
            return RecordingProc(h, m, wp, lp);
        }
    };
    const INT_PTR result = DialogBoxParamW(Self(), MAKEINTRESOURCEW(IDD_TEST), owner, Start::Proc,
                                           reinterpret_cast<LPARAM>(&other));
    other.join();
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(seen.ownerEnabledAtInit);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(seen.sentAnswer, 77);
    // Tab moved the focus from the value to OK; Return pressed the default button, OK.
    EXPECT_EQ(seen.commands, std::vector<int>{IDOK});
    ASSERT_NE(seen.focusAtOk, nullptr);
    EXPECT_EQ(HxTopLevelWindows(GetCurrentProcessId()).size(), 1u);  // the box is gone
    DestroyWindow(owner);
    g_seen = nullptr;
}

TEST_F(Win32DialogTest, EndDialogDuringInitialisationAndEscape) {
    Seen seen;
    g_seen = &seen;
    struct EndAtOnce {
        static INT_PTR CALLBACK Proc(HWND h, UINT m, WPARAM, LPARAM) {
            if (m == WM_INITDIALOG) {
                EndDialog(h, 7);
                return TRUE;
            }
            return FALSE;
        }
    };
    EXPECT_EQ(DialogBoxParamW(Self(), MAKEINTRESOURCEW(IDD_TEST), nullptr, EndAtOnce::Proc, 0), 7);
    // Escape presses Cancel.
    struct Escape {
        static INT_PTR CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
            // Keys go to the focus, which the dialog has once its initialisation is over.
            if (m == WM_INITDIALOG)
                PostMessageW(h, WM_APP + 5, 0, 0);
            if (m == WM_APP + 5) {
                HxInjectKey(VK_ESCAPE, true);
                HxInjectKey(VK_ESCAPE, false);
                return TRUE;
            }
            return RecordingProc(h, m, wp, lp);
        }
    };
    EXPECT_EQ(DialogBoxParamW(Self(), MAKEINTRESOURCEW(IDD_TEST), nullptr, Escape::Proc, 0),
              IDCANCEL);
    EXPECT_EQ(seen.commands, std::vector<int>{IDCANCEL});
    // A template the module does not have.
    EXPECT_EQ(DialogBoxParamW(Self(), MAKEINTRESOURCEW(999), nullptr, Escape::Proc, 0), -1);
    g_seen = nullptr;
}

// An in-memory DLGTEMPLATE with one control of the given class.
std::vector<WORD> PlainTemplate(DWORD style, const std::u16string& cls, WORD id) {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    auto text = [&](const std::u16string& s) {
        for (char16_t c : s)
            w.push_back(c);
        w.push_back(0);
    };
    dword(style);
    dword(0);
    w.push_back(1);  // one control
    for (WORD v : {10, 10, 100, 50})
        w.push_back(v);
    w.push_back(0);  // no menu
    w.push_back(0);  // the dialog class
    text(u"Plain");
    if (w.size() % 2)
        w.push_back(0);
    dword(WS_CHILD | WS_VISIBLE);
    dword(0);
    for (WORD v : {5, 5, 40, 10})
        w.push_back(v);
    w.push_back(id);
    text(cls);
    text(u"Item");
    w.push_back(0);
    return w;
}

TEST_F(Win32DialogTest, InMemoryTemplatesAndControlsThatCannotBeMade) {
    Seen seen;
    g_seen = &seen;
    auto good = PlainTemplate(WS_POPUP, u"HxTestLabel", IDC_COMBO);
    HWND h = CreateDialogIndirectParamW(Self(), reinterpret_cast<LPCDLGTEMPLATEW>(good.data()),
                                        nullptr, RecordingProc, 5);
    ASSERT_NE(h, nullptr);
    WCHAR text[16];
    GetWindowTextW(h, text, 16);
    EXPECT_EQ(std::u16string(text), u"Plain");
    EXPECT_NE(GetDlgItem(h, IDC_COMBO), nullptr);

    // The module's DLGINIT data for a template fills its list controls, in order.
    std::vector<std::u16string> added;
    g_added = &added;
    EXPECT_TRUE(hx::win32::ExecuteDialogInit(h, Self(), MAKEINTRESOURCEW(IDD_STATEMENTS)));
    EXPECT_EQ(added, (std::vector<std::u16string>{u"6", u"8"}));
    EXPECT_TRUE(hx::win32::ExecuteDialogInit(h, Self(), MAKEINTRESOURCEW(IDD_TEST)));  // none
    g_added = nullptr;
    DestroyWindow(h);

    // A control of an unknown class fails the dialog, unless DS_NOFAILCREATE.
    auto bad = PlainTemplate(WS_POPUP, u"NoSuchClass", 1);
    EXPECT_EQ(CreateDialogIndirectParamW(Self(), reinterpret_cast<LPCDLGTEMPLATEW>(bad.data()),
                                         nullptr, RecordingProc, 0),
              nullptr);
    auto tolerant = PlainTemplate(WS_POPUP | DS_NOFAILCREATE, u"NoSuchClass", 1);
    h = CreateDialogIndirectParamW(Self(), reinterpret_cast<LPCDLGTEMPLATEW>(tolerant.data()),
                                   nullptr, RecordingProc, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetDlgItem(h, 1), nullptr);
    DestroyWindow(h);

    // A template pointer into a module's resources is read within that resource only: eight
    // bytes of raw data are no template.
    HRSRC raw = FindResourceW(Self(), u"SKINDATA", RT_RCDATA);
    ASSERT_NE(raw, nullptr);
    const void* rawBytes = LockResource(LoadResource(Self(), raw));
    EXPECT_EQ(CreateDialogIndirectParamW(Self(), static_cast<LPCDLGTEMPLATEW>(rawBytes), nullptr,
                                         RecordingProc, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));

    // Truncated templates are refused.
    hx::win32::DialogTemplate t;
    const auto* bytes = reinterpret_cast<const BYTE*>(good.data());
    EXPECT_TRUE(hx::win32::ParseDialogTemplate(std::span(bytes, good.size() * 2), &t));
    for (size_t cut : {size_t(0), size_t(10), size_t(20), good.size() * 2 - 2})
        EXPECT_FALSE(hx::win32::ParseDialogTemplate(std::span(bytes, cut), &t)) << cut;
    g_seen = nullptr;
}

TEST_F(Win32DialogTest, ScreenshotOfADialog) {
    Seen seen;
    seen.initAnswer = FALSE;  // no focus, so the screenshot shows no focused button
    g_seen = &seen;
    HWND h = CreateDialogParamW(Self(), MAKEINTRESOURCEW(IDD_TEST), nullptr, RecordingProc, 0);
    ASSERT_NE(h, nullptr);
    SetDlgItemTextW(h, IDC_VALUE, u"75 %");
    ShowWindow(h, SW_SHOW);
    SetActiveWindow(h);
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        UpdateWindow(c);
    const std::string path = Host("dialog.png");
    ASSERT_TRUE(HxWindowScreenshot(h, path));
    EXPECT_GT(std::filesystem::file_size(path), 500u);
    // On the screen, over the desktop.
    const std::string screen = Host("screen.png");
    ASSERT_TRUE(HxScreenshot(screen));
    auto composed = HxComposeScreen();
    ASSERT_NE(composed, nullptr);
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(composed->Pixel(wr.left + 3, wr.top + 3), 0xFF005499u);      // the active caption
    EXPECT_EQ(composed->Pixel(wr.right + 3, wr.bottom + 3), 0xFFFFFFFFu);  // the desktop
    if (const char* keep = std::getenv("HX_KEEP_SCREENSHOTS")) {
        std::filesystem::copy_file(path, std::string(keep) + "/dialog.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(screen, std::string(keep) + "/screen.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    DestroyWindow(h);
    g_seen = nullptr;
}

}  // namespace
