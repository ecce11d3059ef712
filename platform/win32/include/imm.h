// imm32: the input context of a window and the composition's result string.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

typedef struct HIMC__* HIMC;
#define GCS_COMPSTR 0x0008
#define GCS_RESULTSTR 0x0800
#define WM_IME_STARTCOMPOSITION 0x010D
#define WM_IME_ENDCOMPOSITION 0x010E
#define WM_IME_COMPOSITION 0x010F
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

HIMC ImmGetContext(HWND hWnd);
BOOL ImmReleaseContext(HWND hWnd, HIMC hIMC);
// Byte counts: with a null buffer or zero length, the size the string needs (no terminator).
LONG ImmGetCompositionStringW(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen);

// Host: a finished composition for the focus window (else the active one): the result string
// is set and WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION (GCS_RESULTSTR) and
// WM_IME_ENDCOMPOSITION are posted.
void HxInjectComposition(const std::u16string& result);
// Host: the result string the input context holds, without posting anything; with
// `reportedBytes` set, ImmGetCompositionStringW answers that count (as a faulty input method
// might) while it copies no more than the buffer and the string hold.
void HxSetCompositionResult(const std::u16string& result, std::optional<LONG> reportedBytes = {});
