// dbghelp.
#pragma once

#include <winnt.h>

// Creates every missing folder up to the path's last backslash.
BOOL MakeSureDirectoryPathExists(PCSTR DirPath);
