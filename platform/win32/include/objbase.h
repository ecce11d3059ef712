// ole32's GUID text functions.
#pragma once

#include <winnt.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// Braced text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Writes the braced text (39 characters with the terminator); 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// COM for the calling thread: S_OK the first time, S_FALSE when it already was; one
// CoUninitialize for every successful CoInitialize.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
// The calling thread's count of CoInitialize calls not yet undone.
int HxComInitCount();
