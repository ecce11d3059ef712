// Names of the Zw file calls resolved into the sandbox root: "\SystemRoot\" and
// "\??\C:\Windows\" name the root; every component is matched case-insensitively against the
// folder's real entries, and nothing resolves outside the root.
#pragma once

#include <string>
#include <string_view>

#include <ntdef.h>
#include <wdk/rtl.h>

namespace hx::wdk {

struct SandboxPath {
    std::string host;     // the host path, of the existing entry or of the one to create
    bool exists = false;  // false: the last component is missing (its folder exists)
    bool directory = false;
};

// From an absolute name (base empty) or one relative to the host folder `base` (a directory
// opened earlier, already inside the root). STATUS_OBJECT_NAME_INVALID for ".", "..", empty
// components, NULs and characters no Windows name may hold; STATUS_OBJECT_PATH_SYNTAX_BAD for a
// relative name without a base; STATUS_OBJECT_PATH_NOT_FOUND for a name outside the sandbox's
// prefixes or a missing folder on the way; STATUS_ACCESS_DENIED for a link that leads out.
NTSTATUS ResolveSandboxPath(PCUNICODE_STRING name, const std::string& base, SandboxPath* out);

// Shared with the user-mode path resolver, so that both sides match names alike.
// The folder's entry for the component: its exact spelling when present, else the first
// case-insensitive match in byte order. Empty when there is none.
std::string FindSandboxEntry(const std::string& folder, std::u16string_view component);
// The drive root ("C:\") as the host spells it without links; empty when none is chosen.
std::string CanonicalDriveRoot();
bool SandboxInside(const std::string& path, const std::string& root);

}  // namespace hx::wdk
