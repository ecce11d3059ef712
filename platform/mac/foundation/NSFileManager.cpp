/*
 * Implements file operations on top of the POSIX directory and file calls. Whole trees are handled
 * by recursion: removal empties a folder before deleting it, and copying creates the target folder
 * before filling it. Both get their entries from one listing helper, which reports separately
 * whether the folder could be opened. Failures come back as NO or null, and work done before a
 * failure stays done.
 */
#include <Foundation/NSFileManager.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <Foundation/NSData.h>

#include "mac/Libc.h"

NS_DEFINE_CLASS(NSFileManager, NSObject, "NSFileManager")

namespace {

// Sets ok to false when the folder cannot be opened, which tells that case from an empty folder;
// both return no names.
std::vector<std::string> NamesIn(const std::string& folder, bool* ok) {
    std::vector<std::string> names;
    DIR* d = MacSys_opendir(folder.c_str());
    *ok = d != nullptr;
    if (!d) {
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(std::move(n));
        }
    }
    closedir(d);
    return names;
}

bool RemoveTree(const std::string& path, int depth) {
    // lstat does not follow links, so a link to a folder is unlinked itself and the folder it
    // points to keeps its contents.
    struct stat st {};
    if (depth > 256 || MacSys_lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        return MacSys_unlink(path.c_str()) == 0;
    }
    bool ok;
    for (const auto& n : NamesIn(path, &ok)) {
        std::string child = path;
        child += '/';
        child += n;
        if (!RemoveTree(child, depth + 1)) {
            return false;
        }
    }
    // A folder that could not be listed is not removed.
    return ok && MacSys_rmdir(path.c_str()) == 0;
}

}  // namespace

NSFileManager* NSFileManager::defaultManager() {
    static NSFileManager* manager = new NSFileManager;
    return manager;
}

BOOL NSFileManager::fileExistsAtPath(const NSString* path) const { return fileExistsAtPath_isDirectory(path, nullptr); }

BOOL NSFileManager::fileExistsAtPath_isDirectory(const NSString* path, BOOL* isDirectory) const {
    struct stat st {};
    if (!path || MacSys_stat(path->UTF8String(), &st) != 0) {
        return NO;
    }
    if (isDirectory) {
        *isDirectory = S_ISDIR(st.st_mode);
    }
    return YES;
}

BOOL NSFileManager::createDirectoryAtPath_withIntermediateDirectories(const NSString* path, BOOL intermediates) const {
    if (!path || path->Text().empty()) {
        return NO;
    }
    const std::string& p = path->Text();
    if (intermediates) {
        // Creates each parent in turn and ignores the results, as many will exist already. For
        // "/a/b/c" the loop makes "/a" and "/a/b", and the call below makes "/a/b/c".
        for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
            MacSys_mkdir(p.substr(0, at).c_str(), 0755);
        }
    }
    if (MacSys_mkdir(p.c_str(), 0755) == 0) {
        return YES;
    }
    BOOL dir = NO;
    // With intermediates, a folder that is already there counts as success; a plain file of that
    // name does not.
    return intermediates && errno == EEXIST && fileExistsAtPath_isDirectory(path, &dir) && dir;
}

BOOL NSFileManager::removeItemAtPath(const NSString* path) const { return path && RemoveTree(path->Text(), 0); }

BOOL NSFileManager::copyItemAtPath_toPath(const NSString* from, const NSString* to) const {
    BOOL dir = NO;
    // An existing target is refused, not merged or overwritten, and the same holds for every
    // nested item.
    if (!from || !to || !fileExistsAtPath_isDirectory(from, &dir) || fileExistsAtPath(to)) {
        return NO;
    }
    if (!dir) {
        NSRef<NSData> data = NSData::dataWithContentsOfFile(from);
        return data && data->writeToFile_atomically(to, YES);
    }
    if (!createDirectoryAtPath_withIntermediateDirectories(to, NO)) {
        return NO;
    }
    bool ok;
    for (const auto& n : NamesIn(from->Text(), &ok)) {
        NSRef<NSString> name = NSString::stringWithUTF8String(n.c_str());
        if (!name || !copyItemAtPath_toPath(from->stringByAppendingPathComponent(name),
                                            to->stringByAppendingPathComponent(name))) {
            return NO;
        }
    }
    return ok;
}

BOOL NSFileManager::moveItemAtPath_toPath(const NSString* from, const NSString* to) const {
    // The target is checked first because rename would replace an existing file.
    return from && to && !fileExistsAtPath(to) && MacSys_rename(from->UTF8String(), to->UTF8String()) == 0;
}

NSRef<NSArray> NSFileManager::contentsOfDirectoryAtPath(const NSString* path) const {
    if (!path) {
        return nullptr;
    }
    bool ok;
    std::vector<std::string> names = NamesIn(path->Text(), &ok);
    if (!ok) {
        return nullptr;
    }
    NSRef<NSMutableArray> out = NSMutableArray::array();
    for (const auto& n : names) {
        // Names that cannot be made into a string are left out of the result.
        if (NSRef<NSString> s = NSString::stringWithUTF8String(n.c_str())) {
            out->addObject(s);
        }
    }
    return out;
}
