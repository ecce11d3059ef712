// The two property-list forms behind CFPropertyList.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mac/corefoundation/CFInternal.h"

namespace CFImpl {

// Readers: a new object (+1) or null with *why set. Containers are immutable; objects a binary
// list refers to twice are shared.
CFPropertyListRef ReadBinaryPlist(std::string_view bytes, std::string* why);
CFPropertyListRef ReadXmlPlist(std::string_view bytes, std::string* why);

// Writers: false with *why set for a value no property list can hold (or nested too deeply).
bool WriteBinaryPlist(CFPropertyListRef plist, std::vector<UInt8>& out, std::string* why);
bool WriteXmlPlist(CFPropertyListRef plist, std::string& out, std::string* why);

// A value the writers take: the property-list types (UIDs where allowUid), string keys.
bool PlistValid(CFPropertyListRef plist, bool allowUid, int depth);

}  // namespace CFImpl
