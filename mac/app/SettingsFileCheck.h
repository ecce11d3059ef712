// The settings files the application saves over: the shared settings file and the profiles'
// preset files. A save writes the settings it holds over the file, so one that cannot be read
// is put aside before that, as the file's name followed by ".bad", and the log says so.
#pragma once

#include <Foundation/NSString.h>

namespace AppSettingsFiles {

enum class EFileState { Readable, Missing, Unreadable };

// Reads the file at the Mac path as the settings server reads it (nothing is applied). An
// unreadable one is moved to "<path>.bad", replacing an older one there.
EFileState Check(const NSString* path);

}  // namespace AppSettingsFiles
