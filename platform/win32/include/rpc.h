// rpcrt4's UUID text functions.
#pragma once

#include <winnt.h>

typedef LONG RPC_STATUS;
typedef GUID UUID;
typedef WCHAR* RPC_WSTR;

// Text without braces; RPC_S_INVALID_STRING_UUID for anything else. A null string is the nil UUID.
RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
