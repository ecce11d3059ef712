// User-mode Windows of the simulated computer: kernel32, advapi32's registry, code pages, the
// thread message queues and winmm's time. Host controls are in hxwin32.h.
#pragma once

#include <ntdef.h>
#include <winerror.h>
#include <winnt.h>
#include <winbase.h>
#include <winnls.h>
#include <winreg.h>
#include <winuser.h>
#include <wingdi.h>
#include <mmsystem.h>
#include <corecrt_wide.h>
#include <ioapiset.h>
#include <winresdlg.h>
