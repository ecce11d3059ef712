/*
 * Free helpers for text conversion, splitting and comparison, for clearing queued mouse input, and
 * for replacing a file as a whole. The text helpers work on their arguments alone. SaveFileWhole
 * and RemoveSaveLeftover belong together: both get the temporary's name from SaveTemporaryOf, so
 * the second finds what an interrupted run of the first left.
 */
#include "controlprogram/skin/Utility.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <vector>

#include <corecrt_wide.h>
#include <winuser.h>

std::u16string FormatString(const WCHAR* format, ...) {
    if (!format)
        return {};
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it runs on a copy and the real pass below still
    // starts at the first argument.
    va_list measure;
    va_copy(measure, args);
    const int n = _vscwprintf(format, measure);
    va_end(measure);
    std::u16string result;
    if (n > 0) {
        // The measured count leaves out the terminator: "ab" measures 2 and needs 3.
        std::vector<WCHAR> buffer(size_t(n) + 1, 0);
        if (vswprintf(buffer.data(), buffer.size(), format, args) > 0)
            result.assign(buffer.data());
    }
    va_end(args);
    return result;
}

char* WideToMultiByte(const WCHAR* text, UINT codePage) {
    if (!text || !text[0])
        return nullptr;
    // Length -1 makes the count include the terminator, so 0 can only mean failure here.
    const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return nullptr;
    char* out = new char[size_t(size) + 1]();
    WideCharToMultiByte(codePage, 0, text, -1, out, size, nullptr, nullptr);
    out[size] = 0;
    return out;
}

char* WideToAnsi(const WCHAR* text) {
    return WideToMultiByte(text, CP_ACP);
}

// ",a,,b" split at "," gives "a" and "b". Null or empty delimiters match nothing, so a text that
// is not empty comes back as one token.
std::vector<std::u16string> SplitString(const std::u16string& text, const WCHAR* delimiters) {
    const std::u16string set = delimiters ? delimiters : u"";
    std::vector<std::u16string> tokens;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(set, at);
        if (begin == std::u16string::npos)
            break;
        size_t end = text.find_first_of(set, begin);
        if (end == std::u16string::npos)
            end = text.size();
        tokens.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return tokens;
}

void ToUpperAscii(WCHAR* text) {
    if (!text)
        return;
    for (; *text; ++text) {
        if (*text >= u'a' && *text <= u'z')
            *text = WCHAR(*text - 32);
    }
}

void ToUpperAscii(std::u16string& text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    }
}

// A tolerance of 0 gives false even for equal values, and so does a NaN.
bool IsFloatNear(float a, float b, float tolerance) {
    return std::fabs(a - b) < tolerance;
}

int FlushMouseMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0x200, 0x20E, PM_REMOVE)) {
    }
    return 0;
}

namespace utility_detail {

// The suffix keeps the temporary in the target's folder, so the final move is a rename within one
// volume.
std::u16string SaveTemporaryOf(const std::u16string& path) {
    return path + u".hxnew";
}

}  // namespace utility_detail

bool SaveFileWhole(const std::u16string& path, const void* bytes, size_t size) {
    if (path.empty() || (size && !bytes))
        return false;
    // One save at a time: two saves of a file never share its temporary.
    static std::mutex saving;
    std::lock_guard hold(saving);
    const std::u16string temporary = utility_detail::SaveTemporaryOf(path);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const auto* at = static_cast<const unsigned char*>(bytes);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        // Writes go in pieces of at most 1 MiB, which keeps the count within a DWORD; 2.5 MiB
        // takes three writes.
        const DWORD want = DWORD(std::min<size_t>(size - done, size_t(1) << 20));
        DWORD wrote = 0;
        ok = WriteFile(file, at + done, want, &wrote, nullptr) && wrote == want;
        done += wrote;
    }
    // The data must be on disk before the rename, or a power cut could leave the new name on
    // unfinished contents.
    ok = ok && FlushFileBuffers(file);
    // CloseHandle stands first so that it runs after a failed write too; the file was opened
    // without sharing and must be closed before it is moved or deleted.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temporary.c_str());
    return ok;
}

// Takes no lock, so it must not overlap a save of the same path. A missing temporary is no error.
void RemoveSaveLeftover(const std::u16string& path) {
    if (!path.empty())
        DeleteFileW(utility_detail::SaveTemporaryOf(path).c_str());
}
