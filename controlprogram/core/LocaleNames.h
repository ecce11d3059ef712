// Locale names as the language dictionary and the settings use them.
#pragma once

#include <string>

// The locale name of the system's default locale ("en-US" for any locale not known).
std::u16string GetSystemLocaleName();
// True for a locale name ("en-US"): 1 to 84 ASCII letters, digits and '-'. Anything else names
// no locale, so that no setting can make the language folder a path of its own.
bool IsLocaleName(const std::u16string& name);
