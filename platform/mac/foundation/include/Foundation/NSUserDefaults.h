// User defaults: one binary property list per application at
// "/Users/<name>/Library/Preferences/" + bundle identifier + ".plist", read at first use and
// written when a value changes (and at exit).
#pragma once

#include <mutex>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

class NSUserDefaults : public NSObject {
    NS_CLASS(NSUserDefaults, NSObject)
public:
    // For the main bundle's identifier (the process name when it has none).
    static NSUserDefaults* standardUserDefaults();
    // Writes what is pending and forgets the shared object; the next standardUserDefaults
    // reads the file again (what a restart of the program does).
    static void resetStandardUserDefaults();

    explicit NSUserDefaults(std::string domain = std::string());

    NSObject* objectForKey(const NSString* key);
    NSString* stringForKey(const NSString* key);
    NSArray* arrayForKey(const NSString* key);
    NSDictionary* dictionaryForKey(const NSString* key);
    BOOL boolForKey(const NSString* key);
    NSInteger integerForKey(const NSString* key);
    float floatForKey(const NSString* key);
    double doubleForKey(const NSString* key);

    // Property-list values only (strings, numbers, data, arrays, dictionaries); others are refused.
    void setObject_forKey(NSObject* value, const NSString* key);
    void setBool_forKey(BOOL value, const NSString* key);
    void setInteger_forKey(NSInteger value, const NSString* key);
    void setFloat_forKey(float value, const NSString* key);
    void setDouble_forKey(double value, const NSString* key);
    void removeObjectForKey(const NSString* key);
    // Values answered for keys that have none of their own (never written).
    void registerDefaults(NSDictionary* defaults);
    BOOL synchronize();

    NSRef<NSString> FilePath() const;

private:
    void Load();
    void Changed();

    std::recursive_mutex m_lock;
    std::string m_domain;
    bool m_loaded = false;
    bool m_dirty = false;
    NSRef<NSMutableDictionary> m_values;
    NSRef<NSMutableDictionary> m_registered;
};
