// MFC's worker threads: AfxBeginThread and the thread object it returns (with the rest of the
// framework's windowing subset).
#pragma once

#include <afxwin.h>
