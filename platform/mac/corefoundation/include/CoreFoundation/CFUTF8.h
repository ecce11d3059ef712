// The platform's reading of UTF-8: shortest forms only, no surrogate code points, nothing above
// U+10FFFF. Shared by the string objects and the Foundation stand-in's checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// False for text that is not UTF-8. Otherwise the UTF-16 form goes to out (when given) and the
// number of its code units to units (when given).
bool _CFUTF8Decode(std::string_view in, std::u16string* out, size_t* units);
