// The INI profile files' reader and writer, on a file's bytes. Files are code page 1252 text
// unless they start with a UTF-16LE byte-order mark; a write keeps every other line byte for
// byte and writes changed lines in the file's own encoding (new files: 1252 with CR LF).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace hx::win32::ini {

constexpr size_t kLargestFileBytes = 64u << 20;

struct Line {
    std::u16string text;  // decoded, without the line end
    std::string raw;      // the bytes as read, with the line end
};

struct Document {
    bool utf16 = false;
    std::string prefix;  // the byte-order mark
    std::vector<Line> lines;
    std::string tail;    // an odd last byte of a UTF-16 file, kept as it was
};

Document Parse(std::string_view bytes);
std::string Serialize(const Document& doc);

// GetPrivateProfileStringW's answer from a parsed file (null file: a missing one). Writes into
// buffer (size > 0) and returns what the call returns.
DWORD GetString(const Document* doc, LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer,
                DWORD size);
// The value of app/key when present (first of duplicates), trimmed and unquoted.
bool Find(const Document& doc, std::u16string_view app, std::u16string_view key,
          std::u16string* value);
UINT ParseInt(std::u16string_view value);
// WritePrivateProfileStringW's change: false when nothing needs writing (deleting what is absent).
bool Write(Document* doc, std::u16string_view app, LPCWSTR key, LPCWSTR value);

}  // namespace hx::win32::ini
