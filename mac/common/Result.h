// Result codes of every call of the Mac libraries. 0 is success; a failure is logged once, where
// it is found (Common::NewError), and every caller passes the code up unchanged.
#pragma once

#include <cstdint>

enum EResult : int32_t {
    eResult_NoError = 0,
    eResult_OutOfMemory = 1,
    eResult_SystemError = 2,
    eResult_ThirdPartyError = 3,
    eResult_STLException = 4,
    eResult_CannotOpen = 5,
    eResult_CannotRead = 6,
    eResult_CannotWrite = 7,
    eResult_AccessDenied = 8,
    eResult_TimedOut = 9,
    eResult_OutOfBounds = 10,
    eResult_InvalidParameter = 11,
    eResult_InvalidOperation = 12,
    eResult_AlreadyExists = 13,
    eResult_NotFound = 14,
    eResult_NotSupported = 15,
    eResult_Unavailable = 16,
    eResult_NotImplemented = 20,
    eResult_Unreachable = 21,
    eResult_GenericError = 22,
};

// What the engine's operations return: one code, tested against 0 by the caller.
class EErrorHolder {
public:
    constexpr EErrorHolder() : m_code(eResult_NoError) {}
    constexpr EErrorHolder(EResult code) : m_code(code) {}
    constexpr operator EResult() const { return m_code; }
    constexpr EResult Code() const { return m_code; }
    constexpr bool Failed() const { return m_code != eResult_NoError; }

private:
    EResult m_code;
};

namespace Common {
using ::EResult;
}  // namespace Common
