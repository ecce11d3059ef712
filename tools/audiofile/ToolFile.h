// Whole files a tool is handed on its command line or finds in its folders. Each read has a
// limit: a device or a pipe that never ends, or a file far larger than any the tool uses, is
// refused with a message instead of being read until memory runs out.
#pragma once

#include <cstddef>
#include <string>

// Reads all of `path` into `bytes`; false with a message naming the file when it cannot be
// opened or holds more than `limit` bytes.
bool ReadToolFile(const std::string& path, size_t limit, std::string* bytes, std::string* error);
