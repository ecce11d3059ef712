/*
 * Tries a settings file by importing it into a temporary stream, and renames one that fails so
 * that its contents survive the next save.
 */
#include "mac/app/SettingsFileCheck.h"

#include <Foundation/NSFileManager.h>

#include "mac/common/Log.h"
#include "mac/settings/HvSetStream.h"

namespace AppSettingsFiles {

EFileState Check(const NSString* path) {
    NSFileManager* files = NSFileManager::defaultManager();
    if (!path || !files->fileExistsAtPath(path)) {
        return EFileState::Missing;
    }
    CHvSetStream stream;
    if (stream.ImportSettings(path->UTF8String()) == eResult_NoError) {
        return EFileState::Readable;
    }
    NSRef<NSString> kept = path->stringByAppendingString(NSSTR(".bad"));
    // NSFileManager does not move a file onto an existing one, so an older copy has to go first.
    if (files->fileExistsAtPath(kept)) {
        files->removeItemAtPath(kept);
    }
    if (files->moveItemAtPath_toPath(path, kept)) {
        Common::Log(Common::eLogLevel_Warning, "Oaklyn",
                    "The settings file %s cannot be read: it is kept as %s", path->UTF8String(),
                    kept->UTF8String());
    } else {
        // If the move fails the file stays at its path, and the result is still Unreadable.
        Common::Log(Common::eLogLevel_Warning, "Oaklyn", "The settings file %s cannot be read",
                    path->UTF8String());
    }
    return EFileState::Unreadable;
}

}  // namespace AppSettingsFiles
