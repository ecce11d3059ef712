// The framework classes the skin library stands on: run-time class records, the exception base,
// device contexts, bitmaps and the framework's windows and dialogs.
#pragma once

#include <afxwin.h>
