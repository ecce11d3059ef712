// imm32: one input context per window, the last composition's result string.
#include <cstring>
#include <mutex>
#include <string>

#include <imm.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::ime_detail {

// Keeps one process-wide composition result and serves it through the imm32 calls.
// HxInjectComposition stores a result and then posts the start, composition and end messages,
// whose receiver reads the text back with ImmGetCompositionStringW; HxSetCompositionResult stores
// one without posting. A context is just the window handle recast, so windows share the same
// result, guarded by the lock.
struct ImeState {
    std::mutex lock;
    std::u16string result;
    // When set, it is returned in place of the real byte count, while the copy still goes by the
    // real length.
    std::optional<LONG> reported;
};

ImeState& Im() {
    static ImeState s;
    return s;
}

}  // namespace hx::win32::ime_detail

using namespace hx::win32;
using namespace hx::win32::ime_detail;

HIMC ImmGetContext(HWND h) {
    if (!IsWindow(h))
        return nullptr;
    return reinterpret_cast<HIMC>(h);  // the window's own context
}

BOOL ImmReleaseContext(HWND h, HIMC imc) {
    return IsWindow(h) && imc ? TRUE : FALSE;
}

LONG ImmGetCompositionStringW(HIMC imc, DWORD index, LPVOID buffer, DWORD bytes) {
    if (!imc || !IsWindow(reinterpret_cast<HWND>(imc)))
        return IMM_ERROR_GENERAL;
    if (index != GCS_RESULTSTR && index != GCS_COMPSTR)
        return IMM_ERROR_NODATA;
    std::lock_guard hold(Im().lock);
    const std::u16string s = index == GCS_RESULTSTR ? Im().result : std::u16string();
    const LONG need = LONG(s.size() * sizeof(char16_t));
    const std::optional<LONG> reported = index == GCS_RESULTSTR ? Im().reported : std::nullopt;
    if (!buffer || bytes == 0)
        return reported ? *reported : need;
    // Clearing the low bit keeps a UTF-16 unit whole: 5 bytes offered for a 6-byte result copy 4.
    const DWORD n = std::min<DWORD>(bytes, DWORD(need)) & ~DWORD(1);
    std::memcpy(buffer, s.data(), n);
    return reported ? *reported : LONG(n);
}

void HxInjectComposition(const std::u16string& result) {
    HWND target = GetFocus();
    if (!target)
        target = GetActiveWindow();
    if (!target)
        return;
    {
        // Stored before posting, so the receiver finds the new text.
        std::lock_guard hold(Im().lock);
        Im().result = result;
        Im().reported.reset();
    }
    PostMessageW(target, WM_IME_STARTCOMPOSITION, 0, 0);
    PostMessageW(target, WM_IME_COMPOSITION, result.empty() ? 0 : result[0], GCS_RESULTSTR);
    PostMessageW(target, WM_IME_ENDCOMPOSITION, 0, 0);
}

void HxSetCompositionResult(const std::u16string& result, std::optional<LONG> reportedBytes) {
    std::lock_guard hold(Im().lock);
    Im().result = result;
    Im().reported = reportedBytes;
}
