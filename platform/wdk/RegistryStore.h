// What the registry offers the rest of the stand-in beyond the Zw calls.
#pragma once

#include <string_view>

#include <ntdef.h>

namespace hx::wdk {

// Opens an absolute key path ("\Registry\Machine\..."), creating every missing key on the way,
// in one transaction.
NTSTATUS CreateKeyPath(std::u16string_view absolutePath, ACCESS_MASK desiredAccess,
                       PHANDLE keyHandle);

}  // namespace hx::wdk
