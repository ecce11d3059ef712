// The exception the skin controls raise for a bad skin input: thrown by pointer, deleted by the
// catcher with Delete.
#pragma once

#include <string>

#include "controlprogram/skin/SkinAfx.h"

class CxSkinControlsException : public CException {
public:
    explicit CxSkinControlsException(const WCHAR* message);
    ~CxSkinControlsException() override = default;
    // False for a null buffer or a size not above the message's length; the help context is
    // not written.
    BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext = nullptr) const override;
    const std::u16string& Message() const { return m_message; }

private:
    std::u16string m_message;
};

// Raises the exception with a formatted message.
[[noreturn]] void ThrowSkinException(const WCHAR* format, ...);
