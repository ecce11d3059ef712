// OLE Automation's string and variant helpers.
#pragma once

#include <oaidl.h>

// A copy of the text (null for a null text); SysFreeString frees it, null included.
BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters from `strIn` (uninitialised when null), terminated.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);     // characters, 0 for null
UINT SysStringByteLen(BSTR bstr);  // bytes, 0 for null

void VariantInit(VARIANTARG* pvarg);
// Frees what the variant holds (a string, an interface reference) and empties it.
HRESULT VariantClear(VARIANTARG* pvarg);
