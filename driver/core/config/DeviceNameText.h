// The texts the device writes as its names in the registry.
#pragma once

#include <wdm.h>

constexpr ULONG kDeviceNameTextLimit = 50;      // a string text this long is written empty
constexpr ULONG kInterfaceNameTextLimit = 100;  // an interface name this long is written empty

// Removes trailing spaces from the terminated Text and empties a text of 50 or more
// characters; answers the remaining length.
ULONG PrepareDeviceNameText(WCHAR* Text);

// Writes "%s(%s)" of the current interface name and the product text into Out (Capacity wide
// characters, terminator included); a result of 100 or more characters, or one that does not
// fit, is written empty. Answers the length written.
ULONG FormatSeveralStreamsName(const WCHAR* Current, const WCHAR* Product, WCHAR* Out,
                               ULONG Capacity);
