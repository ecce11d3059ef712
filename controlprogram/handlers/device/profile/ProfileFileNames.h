// Names of the two files of a profile (the layout ".qvl" and the values ".profile" of one stem,
// in one folder per device kind), the profile ids made from them, and the listing of a folder's
// layout files. Every search for "." and "\" runs from the end; comparisons are exact.
#pragma once

#include <list>
#include <string>

// first "_" second.
std::u16string JoinProfileId(const std::u16string& first, const std::u16string& second);
// The text before the last "." followed by ".profile"; empty without a ".".
std::u16string GetProfilePathFromLayout(const std::u16string& path);
// Between the last "\" and the last "."; empty unless both exist in that order.
std::u16string GetFileStem(const std::u16string& path);
// Up to and including the last "\"; empty without one.
std::u16string GetFolderPath(const std::u16string& path);
// The stem followed by ".profile".
std::u16string GetProfileFileName(const std::u16string& path);
// Star form: the stem and "*" (a shipped profile). Otherwise the name of the folder holding the
// file, "_" and the stem (a user profile). Empty unless a "\" comes before the last ".".
std::u16string GetProfileIdFromPath(const std::u16string& path, int starForm);

// Appends the full paths of the files matching the pattern, in the order the file system gives
// them, leaving out exact matches of the exclusion list and, with requireProfile, files whose
// ".profile" companion is missing. Returns the size the list had before.
int CollectLayoutFiles(std::list<std::u16string>& list, const std::list<std::u16string>& exclusions,
                       const std::u16string& pattern, int requireProfile);
