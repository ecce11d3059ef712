// One text box driven by fuzzed steps: its flags and length limit, keys with Shift and Ctrl,
// characters, clipboard blocks of any size with or without a terminator, input method results
// with any byte count, texts, long insertions, clicks and menu commands. After every step the
// buffer holds at most 65534 characters and its terminator, and caret, anchor and first
// visible character lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <hxuser.h>
#include <imm.h>
#include <windows.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/controls/SkinTextBox.h"

namespace text_box_fuzzer_detail {

// Aborts the process when the box breaks a rule, so the input that caused it is kept. The capacity
// counts the terminator, hence the length limit of one less.
void Check(const CxSkinTextBox& box) {
    const int n = box.GetLength();
    bool ok = n >= 0 && n <= CxSkinTextBox::kMaxCapacity - 1 &&
              box.GetCapacity() <= CxSkinTextBox::kMaxCapacity;
    // The order of these tests matters: n is known to be non-negative and below the capacity
    // before it indexes the buffer. A box with no buffer passes only with length 0.
    ok = ok && (box.GetBuffer() ? n < box.GetCapacity() && box.GetBuffer()[n] == 0 : n == 0);
    for (int v : {box.GetCaret(), box.GetAnchor(), box.GetFirstVisible()})
        ok = ok && v >= 0 && v <= n;
    if (!ok) {
        std::fprintf(stderr,
                     "text box state out of bounds: length %d caret %d anchor %d first %d\n", n,
                     box.GetCaret(), box.GetAnchor(), box.GetFirstVisible());
        std::abort();
    }
}

// Hands the message straight to the box instead of posting it, so its effect is complete when the
// call returns and Check sees it.
BOOL Send(CxSkinTextBox& box, UINT message, WPARAM w, LPARAM l = 0) {
    MSG msg{};
    msg.message = message;
    msg.wParam = w;
    msg.lParam = l;
    return box.PreTranslateMessage(&msg);
}

// Takes this thread's queued messages off without dispatching them, so none carries over into a
// later step or input.
void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// A window for the input method's context; the box draws nowhere and measures nothing.
HWND HostWindow() {
    // Registered and created on the first call only; each later input attaches its dialog to the
    // same window.
    static HWND window = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"HxTextBoxFuzz";
        RegisterClassW(&wc);
        return CreateWindowExW(0, u"HxTextBoxFuzz", u"", WS_POPUP, 0, 0, 100, 30, nullptr, nullptr,
                               nullptr, nullptr);
    }();
    return window;
}

// The length is drawn first, but the text ends early when the input runs out. Units are
// unfiltered, so zeros and unpaired surrogates occur.
std::u16string Text(FuzzedDataProvider& in, size_t most) {
    std::u16string s;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, most);
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
        s += char16_t(in.ConsumeIntegral<uint16_t>());
    return s;
}

}  // namespace text_box_fuzzer_detail

using namespace text_box_fuzzer_detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No caret timer: the fuzzer runs no clock.
    HxSetCaretBlinkTime(0xFFFFFFFF);
    CLayerDialog root;
    root.AttachWindow(HostWindow());
    auto* box = new CxSkinTextBox;
    root.AddChild(box);
    box->SetFocus();
    FuzzedDataProvider in(data, size);
    static const UINT keys[] = {VK_RETURN, VK_UP,    VK_DOWN,   VK_END,    VK_HOME,
                                VK_LEFT,   VK_RIGHT, VK_INSERT, VK_DELETE, 'A'};
    static const char16_t* const commands[] = {u"TextBox_Cut",       u"TextBox_Copy",
                                               u"TextBox_Paste",     u"TextBox_Delete",
                                               u"TextBox_SelectAll", u"Other"};
    // The step limit bounds the time one input can take.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                // One byte sets all four flags, so a step can clear them too: 5 turns read-only
                // and natural on, number-only and password off.
                const uint8_t f = in.ConsumeIntegral<uint8_t>();
                box->SetReadOnly(f & 1);
                box->SetNumberOnly((f >> 1) & 1);
                box->SetNatural((f >> 2) & 1);
                box->SetPassword((f >> 3) & 1);
                break;
            }
            case 1:
                box->SetMaxLength(in.ConsumeIntegral<int32_t>());
                break;
            case 2: {
                // The low six bits pick the key, bit 6 adds Shift and bit 7 Ctrl. 0x89 gives index
                // 9 with Ctrl, which is Ctrl+A.
                const uint8_t k = in.ConsumeIntegral<uint8_t>();
                if (k & 0x40)
                    HxInjectKey(VK_SHIFT, true);
                if (k & 0x80)
                    HxInjectKey(VK_CONTROL, true);
                Send(*box, WM_KEYDOWN, keys[(k & 0x3F) % std::size(keys)]);
                // Released even if not pressed, so no modifier stays down for the next step.
                HxInjectKey(VK_SHIFT, false);
                HxInjectKey(VK_CONTROL, false);
                Drain();
                break;
            }
            case 3:
                Send(*box, WM_CHAR, in.ConsumeIntegral<uint16_t>());
                break;
            case 4: {
                // A block as another program may leave it: any size, any bytes.
                const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, 600);
                // May come back shorter than asked; the block keeps the drawn size and its tail
                // stays 'x', which adds no terminator.
                const std::string content = in.ConsumeBytesAsString(bytes);
                HGLOBAL block = nullptr;
                if (in.ConsumeBool()) {
                    // A drawn size of 0 still gives a one-byte block, too small for a single
                    // character.
                    block = GlobalAlloc(GMEM_MOVEABLE, bytes ? bytes : 1);
                    if (void* p = GlobalLock(block)) {
                        std::memset(p, 'x', bytes ? bytes : 1);
                        std::memcpy(p, content.data(), content.size());
                        GlobalUnlock(block);
                    }
                }
                HxSetClipboardBlock(CF_UNICODETEXT, block);
                // 22 is the character Ctrl+V produces, so paste is reached by keyboard as well as
                // by menu.
                if (in.ConsumeBool())
                    Send(*box, WM_CHAR, 22);
                else
                    box->DoMenuCommand(u"TextBox_Paste");
                break;
            }
            case 5: {
                const std::u16string result = Text(in, 140);
                // The byte count is drawn apart from the text, so it can be negative, odd or
                // larger than the text.
                HxSetCompositionResult(result, in.ConsumeIntegral<int32_t>());
                Send(*box, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
                break;
            }
            case 6:
                // Passed as a C string, so a zero unit cuts the text there.
                box->SetText(Text(in, 300).c_str(), 0);
                break;
            case 7: {
                // Reaches two places before the start and two past the end.
                const int at = in.ConsumeIntegralInRange<int>(-2, box->GetLength() + 2);
                // The upper end exceeds what the box can hold, even when it is empty.
                const int n = in.ConsumeIntegralInRange<int>(0, 70000);
                const std::u16string fill(size_t(n), u'7');
                box->InsertString(at, fill.c_str(), n);
                break;
            }
            case 8: {
                const POINT p{in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>()};
                box->OnLButtonDown(0, p);
                // Moving while the button is down makes this a drag, not just a click.
                box->OnMouseMove(0, POINT{p.x + 5, p.y});
                box->OnLButtonUp(0, p);
                break;
            }
            default:
                // The range must match the number of entries in commands.
                box->DoMenuCommand(commands[in.ConsumeIntegralInRange<size_t>(0, 5)]);
                break;
        }
        Check(*box);
    }
    // Detached before deletion, so root holds no pointer to a dead box when it is destroyed on
    // return.
    root.RemoveChild(box);
    delete box;
    Drain();
    return 0;
}
