// Shared parts of the COM stand-in: the system's own classes and task memory. The status
// mapping the COM and Core Audio objects answer with is kernel32's (DeviceIoInternal.h).
#pragma once

#include <string>

#include <objbase.h>

namespace hx::win32 {

// Creates an instance of one of the system's own classes; REGDB_E_CLASSNOTREG for any other.
HRESULT CreateBuiltinInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
// The Core Audio device enumerator (MMDevice.cpp).
HRESULT CreateDeviceEnumerator(REFIID iid, void** out);

// Task memory for a wide text (null when out of memory).
LPWSTR TaskString(std::u16string_view text);

}  // namespace hx::win32
