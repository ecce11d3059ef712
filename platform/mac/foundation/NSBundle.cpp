/*
 * Gives access to a Mac bundle folder: its Info.plist, its resources and its localized strings.
 * Paths are built in Mac form from m_path, and an empty m_path stands for a bundle without a
 * folder. The Info.plist and each strings table are read on first use and then kept in the bundle,
 * including the empty result of a failed read. The process-wide main bundle lives in a slot
 * guarded by its own mutex, created on demand by mainBundle or set by SetMainBundlePath.
 */
#include <Foundation/NSBundle.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <CoreFoundation/CoreFoundation.h>

#include <Foundation/NSData.h>
#include <Foundation/NSPropertyList.h>

#include "mac/Libc.h"
#include "platform/mac/system/Sandbox.h"

NS_DEFINE_CLASS(NSBundle, NSObject, "NSBundle")

namespace {

// Takes a path in Mac form. A path that is missing and one that is something other than a folder
// both give false.
bool MacFolderExists(const std::string& path) {
    struct stat st {};
    return MacSys_stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MacFileExists(const std::string& path) {
    struct stat st {};
    return MacSys_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::mutex& MainBundleLock() {
    // Allocated and never freed, so the lock can still be used while static objects are being
    // destroyed at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Returns a reference to the pointer so that callers can replace the bundle; hold MainBundleLock
// for as long as it is used.
NSBundle*& MainBundleSlot() {
    static NSBundle* bundle = nullptr;
    return bundle;
}

// The bundle folder around ".../X.app/Contents/MacOS/exe", in Mac form.
std::string BundleAroundExecutable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    // readlink does not terminate the buffer, so the length it returned sets the end of the
    // string.
    std::string exe(buf, static_cast<size_t>(n));
    std::string mac;
    if (!MacSystem::SandboxMacPathForHost(exe, mac)) {
        return {};
    }
    // The last match is used, so a program nested in another bundle gets the inner one.
    // /Applications/X.app/Contents/MacOS/X gives /Applications/X.app; with no match, or nothing in
    // front of it, the result is empty.
    size_t at = mac.rfind("/Contents/MacOS/");
    return at == std::string::npos || at == 0 ? std::string() : mac.substr(0, at);
}

// The order is the order of preference. With the variable set to de the list is de.lproj,
// English.lproj, en.lproj, Base.lproj. A value with a slash is ignored, since it has to name a
// single folder.
std::vector<std::string> LanguageFolders() {
    std::vector<std::string> out;
    if (const char* lang = std::getenv("HX_MAC_LANGUAGE"); lang && *lang && !std::strchr(lang, '/')) {
        out.push_back(std::string(lang) + ".lproj");
    }
    for (const char* l : {"English.lproj", "en.lproj", "Base.lproj"}) {
        out.emplace_back(l);
    }
    return out;
}

// Recursive-descent reader for the text form of a strings table. It keeps a reference to the text,
// which has to outlive the parser, and m_pos moves forward only.
class CStringsParser {
public:
    explicit CStringsParser(const std::string& text) : m_s(text) {}

    // Reads entries of the form key = value; until the text ends. An error anywhere gives null and
    // drops the entries read so far, while text with nothing but blanks and comments gives an
    // empty dictionary.
    NSRef<NSDictionary> Parse() {
        NSRef<NSMutableDictionary> out = NSMutableDictionary::dictionary();
        for (;;) {
            if (!Skip()) {
                return nullptr;
            }
            if (m_pos >= m_s.size()) {
                return out;
            }
            std::string key, value;
            if (!Token(key) || !Skip()) {
                return nullptr;
            }
            // The short form "OK"; uses the key as its own value.
            if (m_pos < m_s.size() && m_s[m_pos] == ';') {
                value = key;
            } else {
                if (m_pos >= m_s.size() || m_s[m_pos] != '=') {
                    return nullptr;
                }
                ++m_pos;
                if (!Skip() || !Token(value) || !Skip()) {
                    return nullptr;
                }
            }
            if (m_pos >= m_s.size() || m_s[m_pos] != ';') {
                return nullptr;
            }
            ++m_pos;
            NSRef<NSString> k = NSString::stringWithUTF8String(key.c_str());
            NSRef<NSString> v = NSString::stringWithUTF8String(value.c_str());
            if (!k || !v) {
                return nullptr;
            }
            out->setObject_forKey(v, k);
        }
    }

private:
    // Passes over blanks and comments. False means a block comment that is never closed; a line
    // comment may run to the end of the text.
    bool Skip() {
        while (m_pos < m_s.size()) {
            char c = m_s[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else if (m_s.compare(m_pos, 2, "/*") == 0) {
                size_t end = m_s.find("*/", m_pos + 2);
                if (end == std::string::npos) {
                    return false;
                }
                m_pos = end + 2;
            } else if (m_s.compare(m_pos, 2, "//") == 0) {
                size_t end = m_s.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_s.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // Takes a single UTF-16 unit, which needs at most three bytes in UTF-8 and so fits the buffer
    // with its terminator. 0x00E9 becomes the two bytes C3 A9.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        std::u16string u(1, static_cast<char16_t>(cp));
        CFRef<CFStringRef> s(CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(u.data()), 1));
        char buf[8];
        if (CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) {
            out += buf;
        }
    }

    // Reads a bare word or a quoted string and leaves m_pos just after it. A quoted string may be
    // empty, a bare word may not. The casts to unsigned char matter because the character tests
    // are undefined for negative values.
    bool Token(std::string& out) {
        out.clear();
        if (m_pos >= m_s.size()) {
            return false;
        }
        if (m_s[m_pos] != '"') {
            while (m_pos < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_pos])) ||
                                          m_s[m_pos] == '_' || m_s[m_pos] == '.' || m_s[m_pos] == '-')) {
                out.push_back(m_s[m_pos++]);
            }
            return !out.empty();
        }
        ++m_pos;
        while (m_pos < m_s.size() && m_s[m_pos] != '"') {
            char c = m_s[m_pos++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_s.size()) {
                return false;
            }
            char e = m_s[m_pos++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'U':
            case 'u': {
                // Exactly four hexadecimal digits must follow. m_pos is never beyond the end here,
                // so the subtraction cannot wrap.
                if (m_s.size() - m_pos < 4) {
                    return false;
                }
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = m_s[m_pos++];
                    int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                            : (h >= 'a' && h <= 'f')                   ? h - 'a' + 10
                            : (h >= 'A' && h <= 'F')                   ? h - 'A' + 10
                                                                       : -1;
                    if (d < 0) {
                        return false;
                    }
                    // Each digit shifts the value by four bits: 00e9 runs through 0, 0, 14 and 14
                    // * 16 + 9 = 233.
                    cp = cp * 16 + static_cast<uint32_t>(d);
                }
                // A zero would cut the string short where Parse hands it on as a C string.
                // Surrogates are refused because each escape is converted alone and half a pair is
                // no character.
                if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    return false;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                out.push_back(e);  // \" \\ \' and the rest stand for themselves
            }
        }
        if (m_pos >= m_s.size()) {
            return false;
        }
        ++m_pos;
        return true;
    }

    const std::string& m_s;
    size_t m_pos = 0;
};

}  // namespace

// Chooses the decoding by the byte order mark: either UTF-16 order goes through CoreFoundation,
// anything else is read as UTF-8. The text grammar is tried before the property list form. Null
// means the data could not be read as a table, whereas an empty file gives an empty dictionary.
NSRef<NSDictionary> NSParseStringsFile(const NSData* data) {
    if (!data) {
        return nullptr;
    }
    const auto& b = data->Bytes();
    std::string text;
    if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        CFRef<CFStringRef> s(CFStringCreateWithBytes(nullptr, b.data(), static_cast<CFIndex>(b.size()),
                                                     kCFStringEncodingUTF16, true));
        NSRef<NSString> ns = s ? NSStringFromCFString(s) : nullptr;
        if (!ns) {
            return nullptr;
        }
        text = ns->Text();
    } else {
        // Steps over a UTF-8 byte order mark, which the parser would otherwise meet as the start
        // of the first key.
        size_t skip = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
        text.assign(b.begin() + static_cast<std::ptrdiff_t>(skip), b.end());
        if (!NSUTF8Valid(text)) {
            return nullptr;
        }
    }
    CStringsParser parser(text);
    NSRef<NSDictionary> d = parser.Parse();
    if (!d) {
        // A table may also be a property list of strings.
        NSRef<NSObject> plist = NSPropertyListFromData(data, nullptr);
        if (auto* pd = NSDynamicCast<NSDictionary>(plist.get())) {
            return NSDictionary::dictionaryWithDictionary(pd);
        }
    }
    return d;
}

NSBundle::NSBundle(std::string macPath) : m_path(std::move(macPath)) {
    // Lets the other methods append "/Contents/..." without doubling the slash: /A/X.app// becomes
    // /A/X.app. A lone "/" is kept.
    while (m_path.size() > 1 && m_path.back() == '/') {
        m_path.pop_back();
    }
    m_tables = NSMutableDictionary::dictionary();
}

// Decides once, at the first call; later changes to the environment have no effect. The slot keeps
// the reference, so the caller gets a borrowed pointer. When the folder does not exist the result
// is a bundle with an empty path, not null.
NSBundle* NSBundle::mainBundle() {
    std::lock_guard<std::mutex> hold(MainBundleLock());
    NSBundle*& slot = MainBundleSlot();
    if (!slot) {
        std::string path;
        if (const char* given = std::getenv("HX_MAC_MAIN_BUNDLE"); given && *given) {
            path = given;
        } else {
            path = BundleAroundExecutable();
        }
        slot = new NSBundle(MacFolderExists(path) ? path : std::string());
    }
    return slot;
}

// Replaces whatever mainBundle chose. The path is taken as given, with no test that the folder
// exists.
void NSBundle::SetMainBundlePath(const std::string& macPath) {
    std::lock_guard<std::mutex> hold(MainBundleLock());
    NSBundle*& slot = MainBundleSlot();
    if (slot) {
        slot->release();
    }
    slot = new NSBundle(macPath);
}

// Each call makes a new bundle with its own Info.plist and strings tables; nothing is shared
// between two bundles for the same path.
NSRef<NSBundle> NSBundle::bundleWithPath(const NSString* path) {
    if (!path || !MacFolderExists(path->Text())) {
        return nullptr;
    }
    return NSNew<NSBundle>(path->Text());
}

NSRef<NSString> NSBundle::bundlePath() const { return m_path.empty() ? nullptr : NSNew<NSString>(m_path); }

NSRef<NSString> NSBundle::resourcePath() const {
    if (m_path.empty()) {
        return nullptr;
    }
    std::string p = m_path;
    p += "/Contents/Resources";
    return NSNew<NSString>(p);
}

NSRef<NSString> NSBundle::executablePath() const {
    auto* exe = NSDynamicCast<NSString>(objectForInfoDictionaryKey(NSSTR("CFBundleExecutable")));
    // The name must be a plain file name, so that the result stays directly inside Contents/MacOS.
    if (!exe || exe->Text().find('/') != std::string::npos) {
        return nullptr;
    }
    std::string p = m_path;
    p += "/Contents/MacOS/";
    p += exe->Text();
    return NSNew<NSString>(p);
}

NSDictionary* NSBundle::infoDictionary() const {
    if (!m_infoRead) {
        // Set before reading, so a missing or broken Info.plist is tried and logged once rather
        // than at each call.
        m_infoRead = true;
        if (!m_path.empty()) {
            std::string p = m_path;
            p += "/Contents/Info.plist";
            NSRef<NSData> data = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(p.c_str()));
            NSRef<NSObject> plist = NSPropertyListFromData(data, nullptr);
            if (auto* d = NSDynamicCast<NSDictionary>(plist.get())) {
                m_info = d;
            } else if (data) {
                NSLog("Bundle %s: Info.plist is not a property-list dictionary", m_path.c_str());
            }
        }
        // After this m_info is never null, and objectForInfoDictionaryKey relies on that. The
        // pointer returned is borrowed from the bundle.
        if (!m_info) {
            m_info = NSDictionary::dictionary();
        }
    }
    return m_info.get();
}

NSObject* NSBundle::objectForInfoDictionaryKey(const NSString* key) const {
    return infoDictionary()->objectForKey(key);
}

NSRef<NSString> NSBundle::bundleIdentifier() const {
    auto* id = NSDynamicCast<NSString>(objectForInfoDictionaryKey(NSSTR("CFBundleIdentifier")));
    return id ? NSRef<NSString>(const_cast<NSString*>(id)) : nullptr;
}

// Tries the Resources folder itself first and then the language folders in order of preference;
// the first hit wins. Name icon with type png looks for icon.png, and a type given as .png means
// the same. A name with ".." anywhere in it is refused, even inside a longer word.
NSRef<NSString> NSBundle::pathForResource_ofType(const NSString* name, const NSString* type) const {
    if (m_path.empty() || !name || name->Text().find("..") != std::string::npos) {
        return nullptr;
    }
    std::string file = name->Text();
    if (type && type->length()) {
        std::string ext = type->Text();
        if (ext[0] != '.') {
            file += '.';
        }
        file += ext;
    }
    std::string resources = m_path;
    resources += "/Contents/Resources/";
    std::vector<std::string> candidates = {resources + file};
    for (const auto& lang : LanguageFolders()) {
        std::string c = resources;
        c += lang;
        c += '/';
        c += file;
        candidates.push_back(std::move(c));
    }
    for (const auto& c : candidates) {
        // A folder counts as a resource too, since some document types are packages.
        if (MacFileExists(c) || MacFolderExists(c)) {
            return NSNew<NSString>(c);
        }
    }
    return nullptr;
}

// Returns a borrowed dictionary that m_tables keeps alive, never null for a table read here.
// Tables that are absent or refused are stored as empty dictionaries, so the disk is not searched
// again for them.
NSDictionary* NSBundle::LoadStrings(const std::string& table) const {
    NSRef<NSString> key = NSString::stringWithUTF8String(table.c_str());
    if (NSObject* have = m_tables->objectForKey(key)) {
        return NSDynamicCast<NSDictionary>(have);
    }
    NSRef<NSDictionary> strings;
    if (!m_path.empty() && table.find('/') == std::string::npos) {
        for (const auto& lang : LanguageFolders()) {
            std::string p = m_path;
            p += "/Contents/Resources/";
            p += lang;
            p += '/';
            p += table;
            p += ".strings";
            if (NSRef<NSData> data = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(p.c_str()))) {
                strings = NSParseStringsFile(data);
                if (!strings) {
                    NSLog("Bundle %s: %s is not a strings table", m_path.c_str(), p.c_str());
                }
                // The first language folder that has the file decides, even if its contents cannot
                // be parsed; tables of several languages are not merged.
                break;
            }
        }
    }
    if (!strings) {
        strings = NSDictionary::dictionary();
    }
    m_tables->setObject_forKey(strings, key);
    return strings.get();
}

// Falls back from the table entry to the given value and then to the key itself. If "Quit" is in
// no table and value is empty, the result is "Quit". An empty table name means Localizable, and a
// null key gives the value or an empty string.
NSRef<NSString> NSBundle::localizedStringForKey_value_table(const NSString* key, const NSString* value,
                                                            const NSString* table) const {
    if (!key) {
        return value && value->length() ? NSRef<NSString>(const_cast<NSString*>(value)) : NSString::string();
    }
    std::string name = table && table->length() ? table->Text() : std::string("Localizable");
    if (auto* s = NSDynamicCast<NSString>(LoadStrings(name)->objectForKey(key))) {
        return NSRef<NSString>(const_cast<NSString*>(s));
    }
    if (value && value->length()) {
        return NSRef<NSString>(const_cast<NSString*>(value));
    }
    return NSRef<NSString>(const_cast<NSString*>(key));
}
