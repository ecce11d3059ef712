// Small free functions the whole control program uses; none keeps state.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

// A new wide string formatted printf-style; empty for a null format or an empty result.
std::u16string FormatString(const WCHAR* format, ...);

// The text in the code page as a new byte buffer (free with delete[]); null for a null or empty
// text or when the conversion fails.
char* WideToMultiByte(const WCHAR* text, UINT codePage);
char* WideToAnsi(const WCHAR* text);

// The maximal runs of characters not in `delimiters`, in order; never an empty token.
std::vector<std::u16string> SplitString(const std::u16string& text, const WCHAR* delimiters);

// "a" to "z" become capitals in place; everything else stays.
void ToUpperAscii(WCHAR* text);
void ToUpperAscii(std::u16string& text);

// |a - b|, in single precision, strictly below the tolerance.
bool IsFloatNear(float a, float b, float tolerance);

// Drops every queued mouse message of the calling thread; answers 0.
int FlushMouseMessages();

// Writes `size` bytes as the whole of the file at `path`: through "<path>.hxnew" in the same
// folder, flushed to disk and moved over the old file, so a save cut off at any point leaves
// the old file or the new one whole. False when the file could not be replaced (the old one
// stays).
bool SaveFileWhole(const std::u16string& path, const void* bytes, size_t size);
// Takes away what a save of `path` cut off left behind; called before the file is first read.
void RemoveSaveLeftover(const std::u16string& path);
