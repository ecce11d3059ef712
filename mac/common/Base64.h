// Base64 (RFC 4648, '=' padding, no line breaks) of the settings files' binary values. Results
// come from SysMem::Alloc and belong to the caller, who frees them with SysMem::Free.
#pragma once

#include <cstdint>

#include "mac/common/Result.h"

namespace Common {

// A text of 4 * ceil(length / 3) characters and a 0; code 1 (and a null text) when it cannot be
// allocated.
EErrorHolder base64_encode(const unsigned char* data, unsigned long length, char** text);
// Code 11 (and nothing handed out) for a text whose length is not a multiple of 4, a character
// outside the alphabet, or a '=' that is not among the last two characters (or is followed by
// one that is not '='); code 1 when the result cannot be allocated. An empty text gives an
// empty result.
EErrorHolder base64_decode(const char* text, unsigned char** data, unsigned long* size);

}  // namespace Common
