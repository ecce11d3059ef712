// Files and folders at the Mac's paths (mapped into the sandbox root, never outside it).
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>

class NSFileManager : public NSObject {
    NS_CLASS(NSFileManager, NSObject)
public:
    static NSFileManager* defaultManager();

    BOOL fileExistsAtPath(const NSString* path) const;
    BOOL fileExistsAtPath_isDirectory(const NSString* path, BOOL* isDirectory) const;
    BOOL createDirectoryAtPath_withIntermediateDirectories(const NSString* path, BOOL intermediates) const;
    // A file, or a folder with everything in it; symbolic links are removed, not followed.
    BOOL removeItemAtPath(const NSString* path) const;
    BOOL copyItemAtPath_toPath(const NSString* from, const NSString* to) const;
    BOOL moveItemAtPath_toPath(const NSString* from, const NSString* to) const;
    // The names in a folder (no "." or ".."), or null.
    NSRef<NSArray> contentsOfDirectoryAtPath(const NSString* path) const;
};
