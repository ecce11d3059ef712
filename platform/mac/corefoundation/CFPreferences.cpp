/*
 * Stores an application's preferences as one property-list dictionary per domain in the home
 * directory's Library/Preferences folder. The first set of a value loads the whole file into a
 * pending dictionary, and later reads and sets for that domain use this copy. Synchronize writes
 * the copy over the file and drops it, after which reads go to disk again. One lock covers both
 * the pending map and the files, so it is held through the reading and writing as well.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFPreferences.h>

#include "mac/Libc.h"
#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"
#include "platform/mac/corefoundation/CFInternal.h"

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");

namespace {

// Allocated once and not destroyed, like the map below, so that both can still be used while
// static objects are torn down at exit. The map must be touched with this lock held.
std::mutex& PrefsLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Values set and not yet written, per application.
std::map<std::string, CFRef<CFMutableDictionaryRef>>& Pending() {
    static auto* pending = new std::map<std::string, CFRef<CFMutableDictionaryRef>>;
    return *pending;
}

// Turns an application ID into the text used for the file name and the pending map. An empty
// result means the ID is refused, and the callers check for it before going on.
std::string Domain(CFStringRef applicationID) {
    if (!applicationID || CFEqual(applicationID, kCFPreferencesCurrentApplication)) {
        CFStringRef id = CFBundleGetIdentifier(CFBundleGetMainBundle());
        if (id) {
            return static_cast<const __CFString*>(CFImpl::Object(id))->utf8;
        }
        // A program whose main bundle has no identifier gets a domain from its own short name.
        return program_invocation_short_name;
    }
    auto* s = CFImpl::As<__CFString>(applicationID, kCFTypeIDString);
    std::string d = s && s->utf8Valid ? s->utf8 : std::string();
    // The domain becomes part of a path, so one with a slash is refused: "../x" would otherwise
    // lead out of the preferences folder.
    return d.find('/') == std::string::npos && d != "." && d != ".." ? d : std::string();
}

std::string FileOf(const std::string& domain) {
    std::string p = MacSystem::SandboxHomeDirectory();
    p += "/Library/Preferences/";
    p += domain;
    p += ".plist";
    return p;
}

// Returns a dictionary the caller may change, in every case: a missing or unreadable file gives an
// empty one. The callers hold the lock, as this may also rename the file.
CFRef<CFMutableDictionaryRef> ReadFile(const std::string& domain) {
    CFRef<CFMutableDictionaryRef> out(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks));
    FILE* f = MacSys_fopen(FileOf(domain).c_str(), "rb");
    if (!f) {
        return out;
    }
    std::vector<UInt8> bytes;
    UInt8 buf[8192];
    size_t n;
    // Reading stops once at least 64 MiB (64 << 20 = 67108864 bytes) are held, which bounds the
    // memory a huge file can take.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (64u << 20)) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    std::fclose(f);
    CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
    // Mutable containers are needed because the result is handed out below as a mutable dictionary
    // and later edited in place.
    CFRef<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr));
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        // The reference moves from plist to out, so there is no extra retain to balance.
        out.reset(static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist.release())));
    } else {
        // Kept aside before the next synchronize writes the values over it, and read no more.
        const std::string file = FileOf(domain), kept = file + ".bad";
        const bool moved = MacSys_rename(file.c_str(), kept.c_str()) == 0;
        MacSystem::LogWrite("CFPreferences: " + file + " is not a property-list dictionary" +
                            (moved ? "; it is kept as " + kept : std::string()));
    }
    return out;
}

}  // namespace

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    std::string domain = Domain(applicationID);
    if (!key || domain.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(PrefsLock());
    auto it = Pending().find(domain);
    // The pending dictionary began as a full copy of the file, so it is used alone and need not be
    // merged with what is on disk. Without one the file is read afresh and nothing is cached.
    CFRef<CFMutableDictionaryRef> values = it != Pending().end() ? it->second : ReadFile(domain);
    CFTypeRef v = CFDictionaryGetValue(values, key);
    // Retained before the lock and the local dictionary go, since that dictionary may hold the
    // last reference. The caller owns the result and must release it.
    return v ? CFRetain(v) : nullptr;
}

// Changes memory alone; the value reaches the disk at the next CFPreferencesAppSynchronize. A null
// value removes the key. A value that could not be written as a binary property list is refused
// here, because it would make the later write fail for the whole domain.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
    std::string domain = Domain(applicationID);
    if (!key || domain.empty() || (value && !CFPropertyListIsValid(value, kCFPropertyListBinaryFormat_v1_0))) {
        return;
    }
    std::lock_guard<std::mutex> hold(PrefsLock());
    auto it = Pending().find(domain);
    if (it == Pending().end()) {
        // The whole file is loaded, not just the one key, because synchronize replaces the file
        // with this dictionary and keys left out would be lost.
        it = Pending().emplace(domain, ReadFile(domain)).first;
    }
    if (value) {
        CFDictionarySetValue(it->second, key, value);
    } else {
        CFDictionaryRemoveValue(it->second, key);
    }
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
    std::string domain = Domain(applicationID);
    if (domain.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(PrefsLock());
    auto it = Pending().find(domain);
    if (it == Pending().end()) {
        // Nothing was set since the last successful write, so there is nothing to do, and that
        // counts as success.
        return true;
    }
    CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, it->second, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!data) {
        return false;
    }
    std::string folder = MacSystem::SandboxHomeDirectory() + "/Library";
    // The results are not checked: the folder usually exists already, and if it truly cannot be
    // made the fopen below fails and reports it.
    MacSys_mkdir(folder.c_str(), 0755);
    folder += "/Preferences";
    MacSys_mkdir(folder.c_str(), 0755);
    std::string file = FileOf(domain);
    // Placed in the same folder as the target, so the rename stays within one file system and
    // replaces the old file in a single step.
    std::string temp = file + ".tmp-write";
    FILE* f = MacSys_fopen(temp.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(CFDataGetBytePtr(data), 1, static_cast<size_t>(CFDataGetLength(data)), f) ==
              static_cast<size_t>(CFDataGetLength(data));
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    // fclose stands first so that the file is closed even when an earlier step failed. Its own
    // result counts too, and the rename happens after every step has succeeded.
    ok = std::fclose(f) == 0 && ok && MacSys_rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        MacSys_unlink(temp.c_str());
        return false;
    }
    // Dropped after a successful write. On the failure paths above the entry stays, so the values
    // can still be read and a later call can try again.
    Pending().erase(it);
    return true;
}

Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID, Boolean* valid) {
    CFRef<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, applicationID));
    // Numbers are accepted as well as booleans. A missing value or another type, such as the
    // string "YES", gives false with valid set to false.
    bool ok = v && (CFGetTypeID(v) == CFBooleanGetTypeID() || CFGetTypeID(v) == CFNumberGetTypeID());
    if (valid) {
        *valid = ok;
    }
    if (!ok) {
        return false;
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v.get()));
    }
    int64_t i = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v.get()), kCFNumberSInt64Type, &i);
    // The number is read as an integer first, so 2 is true, while 0.5 is cut to 0 and gives false
    // with valid still true.
    return i != 0;
}

CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID, Boolean* valid) {
    CFRef<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, applicationID));
    // Unlike the boolean getter this takes numbers alone, so a stored true gives 0 with valid set
    // to false.
    bool ok = v && CFGetTypeID(v) == CFNumberGetTypeID();
    if (valid) {
        *valid = ok;
    }
    int64_t i = 0;
    if (ok) {
        // The exactness result is ignored: a stored 2.7 returns 2, and valid is still true.
        CFNumberGetValue(static_cast<CFNumberRef>(v.get()), kCFNumberSInt64Type, &i);
    }
    return static_cast<CFIndex>(i);
}
