/*
 * Builds the skin exception's message in two passes, one to measure and one to write, and copies
 * it out on request.
 */
#include "controlprogram/skin/SkinControlsException.h"

#include <cstdarg>

#include <corecrt_wide.h>

CxSkinControlsException::CxSkinControlsException(const WCHAR* message)
    : m_message(message ? message : u"") {}

BOOL CxSkinControlsException::GetErrorMessage(LPWSTR error, UINT maxError, UINT*) const {
    if (!error || m_message.size() >= maxError)
        return FALSE;
    std::copy(m_message.begin(), m_message.end(), error);
    error[m_message.size()] = 0;
    return TRUE;
}

void ThrowSkinException(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it works on a copy and leaves args unread for the
    // write.
    va_list copy;
    va_copy(copy, args);
    const int n = _vscwprintf(format, copy);
    va_end(copy);
    std::u16string text;
    if (n > 0) {
        // Leaves room for the terminator vswprintf writes, which the resize then drops.
        text.assign(size_t(n) + 1, u'\0');
        vswprintf(text.data(), size_t(n) + 1, format, args);
        text.resize(size_t(n));
    }
    va_end(args);
    throw new CxSkinControlsException(text.c_str());
}
