// Bundles: a folder with Contents/Info.plist, Contents/MacOS/<executable> and
// Contents/Resources (with a <language>.lproj folder per language). Paths are the Mac's own.
#pragma once

#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

class NSBundle : public NSObject {
    NS_CLASS(NSBundle, NSObject)
public:
    explicit NSBundle(std::string macPath = std::string());

    // The .app (or other bundle) folder the program was started from: HX_MAC_MAIN_BUNDLE when
    // the launcher names it, else the bundle around the executable when it lies under the
    // sandbox root. A program that is no bundle gets a bundle with no path and no identifier.
    static NSBundle* mainBundle();
    // The bundle at a Mac path, or null when there is no folder.
    static NSRef<NSBundle> bundleWithPath(const NSString* path);
    // Tests and launchers: the main bundle from now on (an empty path: none).
    static void SetMainBundlePath(const std::string& macPath);

    NSRef<NSString> bundlePath() const;
    NSRef<NSString> resourcePath() const;
    NSRef<NSString> executablePath() const;
    NSRef<NSString> bundleIdentifier() const;
    NSDictionary* infoDictionary() const;
    NSObject* objectForInfoDictionaryKey(const NSString* key) const;
    // The resource "name.type" in Contents/Resources or its language folder, or null.
    NSRef<NSString> pathForResource_ofType(const NSString* name, const NSString* type) const;
    // From <table or "Localizable">.strings of the language folder (HX_MAC_LANGUAGE, then
    // English, then Base); the value, else the key itself, when the table has no entry.
    NSRef<NSString> localizedStringForKey_value_table(const NSString* key, const NSString* value,
                                                      const NSString* table) const;

    const std::string& Path() const { return m_path; }

private:
    NSDictionary* LoadStrings(const std::string& table) const;

    std::string m_path;
    mutable NSRef<NSDictionary> m_info;
    mutable bool m_infoRead = false;
    mutable NSRef<NSMutableDictionary> m_tables;
};

// Reads a ".strings" file's text ("key" = "value"; with comments and escapes), or null.
NSRef<NSDictionary> NSParseStringsFile(const NSData* data);
