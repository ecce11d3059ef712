// User-mode safe string functions: truncating, always terminated.
#pragma once

#include <cstdarg>

#include <winnt.h>

// Declares bounded copying, joining, formatting and measuring of wide strings. The Cch functions
// take sizes in characters and the Cb functions in bytes, terminator included: a WCHAR[20] buffer
// is 20 to StringCchCopyW but 40 to StringCbCopyW.
#define STRSAFE_E_INSUFFICIENT_BUFFER HX_HRESULT(0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER HX_HRESULT(0x80070057)
#define STRSAFE_MAX_CCH 2147483647

HRESULT StringCchPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, ...);
HRESULT StringCchVPrintfW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszFormat, va_list argList);
HRESULT StringCbPrintfW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszFormat, ...);
HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchCopyNW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc, size_t cchToCopy);
HRESULT StringCbCopyW(LPWSTR pszDest, size_t cbDest, LPCWSTR pszSrc);
HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength);
