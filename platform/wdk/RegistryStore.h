// What the registry offers the rest of the stand-in beyond the Zw calls.
#pragma once

#include <cstdint>
#include <string_view>

#include <ntdef.h>

namespace hx::wdk {

// Opens an absolute key path ("\Registry\Machine\..."), creating every missing key on the way,
// in one transaction.
NTSTATUS CreateKeyPath(std::u16string_view absolutePath, ACCESS_MASK desiredAccess,
                       PHANDLE keyHandle);

// Changes whenever the store is closed or another one opened (0 before the first).
uint64_t StoreGeneration();

}  // namespace hx::wdk
