/*
 * Keeps an application's settings in a property-list file and answers lookups from two layers.
 * m_values mirrors the file and wins; m_registered holds fallbacks that are not written. The file
 * is read on first use, and each change is written back at once; the shared object tries again at
 * exit if that write failed. m_lock is recursive because Changed calls synchronize, which locks
 * again, while the setter still holds it. DefaultsLock guards the shared object itself and is
 * taken before m_lock.
 */
#include <Foundation/NSUserDefaults.h>

#include <cstdlib>

#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSValue.h>

#include "mac/Libc.h"
#include "platform/mac/system/Sandbox.h"

NS_DEFINE_CLASS(NSUserDefaults, NSObject, "NSUserDefaults")

namespace {

std::mutex& DefaultsLock() {
    // Never destroyed, because SyncAtExit locks it during process exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Gives the pointer by reference so that callers can replace it; they must hold DefaultsLock.
NSUserDefaults*& DefaultsSlot() {
    static NSUserDefaults* defaults = nullptr;
    return defaults;
}

void SyncAtExit() {
    std::lock_guard<std::mutex> hold(DefaultsLock());
    if (NSUserDefaults* d = DefaultsSlot()) {
        d->synchronize();
    }
}

bool SafeDomain(const std::string& d) {
    // The domain becomes a file name, so "a/b" would lead out of the Preferences folder.
    return !d.empty() && d.find('/') == std::string::npos && d != "." && d != "..";
}

}  // namespace

NSUserDefaults* NSUserDefaults::standardUserDefaults() {
    std::lock_guard<std::mutex> hold(DefaultsLock());
    NSUserDefaults*& slot = DefaultsSlot();
    if (!slot) {
        // Outlives resetStandardUserDefaults, so a later object does not register the exit handler
        // a second time.
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(&SyncAtExit); });
        NSRef<NSString> id = NSBundle::mainBundle()->bundleIdentifier();
        std::string domain = id ? id->Text() : NSProcessInfo::processInfo()->processName()->Text();
        slot = new NSUserDefaults(domain);
    }
    return slot;
}

void NSUserDefaults::resetStandardUserDefaults() {
    std::lock_guard<std::mutex> hold(DefaultsLock());
    NSUserDefaults*& slot = DefaultsSlot();
    if (slot) {
        slot->synchronize();
        // Drops the reference held since creation; a pointer handed out earlier stays good only if
        // its holder retained it.
        slot->release();
        slot = nullptr;
    }
}

NSUserDefaults::NSUserDefaults(std::string domain) : m_domain(std::move(domain)) {
    m_values = NSMutableDictionary::dictionary();
    m_registered = NSMutableDictionary::dictionary();
}

NSRef<NSString> NSUserDefaults::FilePath() const {
    if (!SafeDomain(m_domain)) {
        return nullptr;
    }
    std::string p = MacSystem::SandboxHomeDirectory();
    p += "/Library/Preferences/";
    p += m_domain;
    p += ".plist";
    return NSNew<NSString>(p);
}

void NSUserDefaults::Load() {
    if (m_loaded) {
        return;
    }
    // Set before reading, so a missing or damaged file is not tried again on every lookup;
    // m_values then stays empty. Callers hold m_lock.
    m_loaded = true;
    NSRef<NSString> path = FilePath();
    NSRef<NSData> data = path ? NSData::dataWithContentsOfFile(path) : nullptr;
    if (!data) {
        return;
    }
    NSRef<NSObject> plist = NSPropertyListFromData(data, nullptr, true);
    if (auto* d = NSDynamicCast<NSMutableDictionary>(plist.get())) {
        m_values = d;
    } else {
        // Nothing of a damaged file is used; it is kept aside before the next write replaces it.
        const std::string kept = path->Text() + ".bad";
        if (MacSys_rename(path->UTF8String(), kept.c_str()) == 0) {
            NSLog("User defaults %s: %s is not a property-list dictionary; it is kept as %s",
                  m_domain.c_str(), path->UTF8String(), kept.c_str());
        } else {
            NSLog("User defaults %s: %s is not a property-list dictionary", m_domain.c_str(),
                  path->UTF8String());
        }
    }
}

void NSUserDefaults::Changed() {
    m_dirty = true;
    synchronize();
}

NSObject* NSUserDefaults::objectForKey(const NSString* key) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Load();
    // The result is not retained for the caller: a stored value may go away when its key is set
    // again or removed.
    if (NSObject* v = m_values->objectForKey(key)) {
        return v;
    }
    return m_registered->objectForKey(key);
}

NSString* NSUserDefaults::stringForKey(const NSString* key) {
    NSObject* v = objectForKey(key);
    return const_cast<NSString*>(NSDynamicCast<NSString>(v));
}

NSArray* NSUserDefaults::arrayForKey(const NSString* key) { return NSDynamicCast<NSArray>(objectForKey(key)); }

NSDictionary* NSUserDefaults::dictionaryForKey(const NSString* key) {
    return NSDynamicCast<NSDictionary>(objectForKey(key));
}

BOOL NSUserDefaults::boolForKey(const NSString* key) {
    NSObject* v = objectForKey(key);
    if (auto* n = NSDynamicCast<NSNumber>(v)) {
        return n->boolValue();
    }
    if (auto* s = NSDynamicCast<NSString>(v)) {
        const std::string& t = s->Text();
        // Texts other than these three count by their leading integer: "1" is YES, "no" reads as 0
        // and is NO.
        return t == "YES" || t == "yes" || t == "true" || std::atoi(t.c_str()) != 0;
    }
    return NO;
}

NSInteger NSUserDefaults::integerForKey(const NSString* key) {
    NSObject* v = objectForKey(key);
    if (auto* n = NSDynamicCast<NSNumber>(v)) {
        return n->integerValue();
    }
    if (auto* s = NSDynamicCast<NSString>(v)) {
        // Text is read up to the first character that does not fit, so "42px" gives 42.
        return std::atol(s->UTF8String());
    }
    return 0;
}

double NSUserDefaults::doubleForKey(const NSString* key) {
    NSObject* v = objectForKey(key);
    if (auto* n = NSDynamicCast<NSNumber>(v)) {
        return n->doubleValue();
    }
    if (auto* s = NSDynamicCast<NSString>(v)) {
        return std::atof(s->UTF8String());
    }
    return 0;
}

float NSUserDefaults::floatForKey(const NSString* key) { return static_cast<float>(doubleForKey(key)); }

void NSUserDefaults::setObject_forKey(NSObject* value, const NSString* key) {
    if (!key) {
        return;
    }
    if (!value) {
        removeObjectForKey(key);
        return;
    }
    // Tested before storing, since one value that cannot be written would make synchronize fail
    // for the whole dictionary. The list is made only for this test.
    CFRef<CFPropertyListRef> check(NSObjectCreatePropertyList(value));
    if (!check) {
        NSLog("User defaults %s: the value for %s is not a property list", m_domain.c_str(), key->UTF8String());
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Load();
    m_values->setObject_forKey(value, const_cast<NSString*>(key));
    Changed();
}

void NSUserDefaults::setBool_forKey(BOOL value, const NSString* key) { setObject_forKey(NSNumber::numberWithBool(value), key); }

void NSUserDefaults::setInteger_forKey(NSInteger value, const NSString* key) {
    setObject_forKey(NSNumber::numberWithInteger(value), key);
}

void NSUserDefaults::setFloat_forKey(float value, const NSString* key) {
    setObject_forKey(NSNumber::numberWithFloat(value), key);
}

void NSUserDefaults::setDouble_forKey(double value, const NSString* key) {
    setObject_forKey(NSNumber::numberWithDouble(value), key);
}

void NSUserDefaults::removeObjectForKey(const NSString* key) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Load();
    // Without a stored value nothing is written. After a removal, a registered fallback for the
    // key shows again.
    if (m_values->objectForKey(key)) {
        m_values->removeObjectForKey(key);
        Changed();
    }
}

void NSUserDefaults::registerDefaults(NSDictionary* defaults) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Leaves m_dirty alone, as these values are not part of the file.
    m_registered->addEntriesFromDictionary(defaults);
}

BOOL NSUserDefaults::synchronize() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Only Changed sets the flag, after Load has run, so a file that was never read is not
    // overwritten with an empty dictionary.
    if (!m_dirty) {
        return YES;
    }
    NSRef<NSString> path = FilePath();
    NSRef<NSData> data = NSPropertyListToData(m_values, kCFPropertyListBinaryFormat_v1_0);
    if (!path || !data) {
        return NO;
    }
    // The Preferences folder may not be there yet in a fresh home.
    std::string folder = MacSystem::SandboxHomeDirectory();
    folder += "/Library";
    // Each call makes one level, hence the order. The results are ignored because the folders may
    // well exist already; a real failure shows in the write below.
    MacSys_mkdir(folder.c_str(), 0755);
    folder += "/Preferences";
    MacSys_mkdir(folder.c_str(), 0755);
    if (!data->writeToFile_atomically(path, YES)) {
        // The flag stays set, so the next call tries again.
        return NO;
    }
    m_dirty = false;
    return YES;
}
