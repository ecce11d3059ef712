// The system's window classes, registered the first time a window of one is made (as comctl32
// registers its classes when a program first needs them).
#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32 {

void EnsureSystemClass(std::u16string_view className) {
    if (EqualNoCase(className, u"tooltips_class32"))
        RegisterToolTipClass();
}

}  // namespace hx::win32
