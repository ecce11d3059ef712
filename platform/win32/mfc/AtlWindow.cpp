// ATL's dialog hosting: the DLGINIT data of a template, through the dialog manager.
#include <atlwin.h>

#include "platform/win32/user32/DialogTemplate.h"

BOOL AtlExecuteDialogInit(HWND dialog, HINSTANCE instance, LPCWSTR templateName) {
    return hx::win32::ExecuteDialogInit(dialog, instance, templateName) ? TRUE : FALSE;
}
