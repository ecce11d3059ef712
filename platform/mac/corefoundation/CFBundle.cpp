/*
 * Turns paths into URL objects, folders into bundles and bundles into callable plug-ins.
 * CFBundleCreate reads Contents/Info.plist into a dictionary, and later look-ups for identifiers,
 * executables and factories go through it. Code is loaded on the first request for a function,
 * once the sandbox has mapped the Mac path to a host path. CFPlugInCreate also puts the bundle in
 * a process-wide list under a mutex, and the factory searches walk that list, so a plug-in must be
 * created before its factories can be found.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "mac/Libc.h"
#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"
#include "platform/mac/corefoundation/CFInternal.h"

using CFImpl::As;

// A URL is just a Mac path, compared and hashed as text. NewUrl strips trailing slashes first, so
// "/A/B/" and "/A/B" make equal URLs.
struct __CFURL : __CFObject {
    __CFURL() : __CFObject(kCFTypeIDURL) {}
    bool Equal(const __CFObject& other) const override { return static_cast<const __CFURL&>(other).path == path; }
    CFHashCode Hash() const override { return std::hash<std::string>()(path); }
    std::string Describe() const override { return "file://" + path; }
    std::string path;  // the Mac path
};

struct __CFBundle : __CFObject {
    __CFBundle() : __CFObject(kCFTypeIDBundle) {}
    ~__CFBundle() override = default;  // a loaded executable stays loaded, as on the platform
    std::string path;
    // Not null once CFBundleCreate has returned the bundle, though it may be an empty dictionary.
    CFRef<CFDictionaryRef> info;
    // Null until CFBundleLoadExecutable succeeds, and kept from then on.
    void* handle = nullptr;
};

namespace {

const __CFURL* Url(CFURLRef u) { return As<__CFURL>(u, kCFTypeIDURL); }
__CFBundle* Bundle(CFBundleRef b) { return CFImpl::AsMutable<__CFBundle>(b, kCFTypeIDBundle); }

CFURLRef NewUrl(std::string path) {
    auto* u = new __CFURL;
    // The length test keeps the root: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    u->path = std::move(path);
    return u;
}

bool IsFolder(const std::string& mac) {
    struct stat st {};
    return MacSys_stat(mac.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives an empty reference both for a missing file and for one that does not parse to a
// dictionary; only the second is logged. CFBundleCreate treats the two alike.
CFRef<CFDictionaryRef> ReadInfo(const std::string& bundlePath) {
    std::string p = bundlePath + "/Contents/Info.plist";
    FILE* f = MacSys_fopen(p.c_str(), "rb");
    if (!f) {
        return CFRef<CFDictionaryRef>();
    }
    std::vector<UInt8> bytes;
    UInt8 buf[8192];
    size_t n;
    // Collecting stops once 16 MiB are held, which is 2048 full buffers. The block read when that
    // limit is found is dropped.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (16u << 20)) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    std::fclose(f);
    // An empty file may leave bytes.data() null, which CFDataCreate accepts when the length is 0.
    CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size())));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        MacSystem::LogWrite("CFBundle: " + p + " is not a property-list dictionary");
        return CFRef<CFDictionaryRef>();
    }
    // Ownership moves from plist to the returned reference, so no extra retain is needed.
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

// Null, an object of another type and a string without valid UTF-8 all come back as empty text,
// which the callers treat as a missing argument.
std::string Utf8Of(CFStringRef s) {
    auto* x = As<__CFString>(s, kCFTypeIDString);
    return x && x->utf8Valid ? x->utf8 : std::string();
}

// The plug-ins made so far, for the factory look-ups.
std::mutex& PlugInLock() {
    // Allocated once and never destroyed, so the lock still works while static destructors run at
    // exit. The list below is kept the same way.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Hold PlugInLock while touching the list. Its entries own a reference that is not given up, so
// pointers copied out of it stay valid after the lock is dropped.
std::vector<CFBundleRef>& PlugIns() {
    static auto* list = new std::vector<CFBundleRef>;
    return *list;
}

// The result is borrowed from the bundle's info dictionary and must not be released. A missing key
// and a value of another type both give null.
CFDictionaryRef InfoDict(CFBundleRef b, const char* key) {
    CFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(b, k);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

}  // namespace

CFTypeID CFURLGetTypeID() { return kCFTypeIDURL; }

// Only the POSIX path style is accepted. The directory flag is ignored, and the path is not
// checked against the disk.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean) {
    std::string p = Utf8Of(filePath);
    if (p.empty() || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    return NewUrl(p);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component, Boolean) {
    const __CFURL* u = Url(url);
    std::string c = Utf8Of(component);
    if (!u || c.empty()) {
        return nullptr;
    }
    std::string p = u->path;
    // The test avoids a double slash after the root: "/" and "a" give "/a", while "/x" and "a"
    // give "/x/a".
    if (p.empty() || p.back() != '/') {
        p.push_back('/');
    }
    p += c;
    return NewUrl(p);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle) {
    const __CFURL* u = Url(url);
    return u ? CFImpl::NewString(u->path) : nullptr;
}

CFTypeID CFBundleGetTypeID() { return kCFTypeIDBundle; }

// Any existing folder is accepted, even one without an Info.plist; the caller owns the result.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    const __CFURL* u = Url(bundleURL);
    if (!u || !IsFolder(u->path)) {
        return nullptr;
    }
    auto* b = new __CFBundle;
    b->path = u->path;
    b->info = ReadInfo(b->path);
    // An empty dictionary stands in for a missing or unreadable one, so the look-ups have a
    // dictionary to search and simply find no keys.
    if (!b->info) {
        b->info.reset(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
    }
    return b;
}

CFBundleRef CFBundleGetMainBundle() {
    // Worked out once, on the first call, and kept for the life of the process. A null result is
    // kept too, so setting the variable later has no effect. Callers borrow the bundle.
    static CFBundleRef main = [] () -> CFBundleRef {
        const char* given = std::getenv("HX_MAC_MAIN_BUNDLE");
        if (!given || !*given) {
            return nullptr;
        }
        CFRef<CFStringRef> p(CFStringCreateWithCString(nullptr, given, kCFStringEncodingUTF8));
        CFRef<CFURLRef> u(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
        return CFBundleCreate(nullptr, u);
    }();
    return main;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    return b ? NewUrl(b->path) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    return b ? b->info.get() : nullptr;
}

// The value is borrowed from the info dictionary. Its type depends on what the property list
// holds, so callers check the type before casting.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    __CFBundle* b = Bundle(bundle);
    return b && key ? CFDictionaryGetValue(b->info, key) : nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier"));
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// The path is only built, not looked up, so the folder may not exist.
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    return b ? NewUrl(b->path + "/Contents/Resources") : nullptr;
}

// Builds the path and returns it only if something exists there. For "Icon", type "png" and folder
// "en.lproj" it tries Contents/Resources/en.lproj/Icon.png; a type given as ".png" leads to the
// same path.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    __CFBundle* b = Bundle(bundle);
    std::string name = Utf8Of(resourceName);
    // Two dots in a row anywhere in the name are refused, so "a..b" fails as well.
    if (!b || name.empty() || name.find("..") != std::string::npos) {
        return nullptr;
    }
    std::string p = b->path + "/Contents/Resources/";
    std::string sub = Utf8Of(subDirName);
    if (!sub.empty()) {
        if (sub.find("..") != std::string::npos) {
            return nullptr;
        }
        p += sub;
        p += '/';
    }
    p += name;
    std::string type = Utf8Of(resourceType);
    if (!type.empty()) {
        if (type[0] != '.') {
            p += '.';
        }
        p += type;
    }
    struct stat st {};
    return MacSys_stat(p.c_str(), &st) == 0 ? NewUrl(p) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    CFTypeRef exe = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable"));
    std::string name = exe && CFGetTypeID(exe) == CFStringGetTypeID() ? Utf8Of(static_cast<CFStringRef>(exe)) : "";
    // The name must be a single path component, as the file is looked for directly in
    // Contents/MacOS.
    if (!b || name.empty() || name.find('/') != std::string::npos) {
        return nullptr;
    }
    return NewUrl(b->path + "/Contents/MacOS/" + name);
}

// Repeated calls are cheap after a success, since the handle is kept. After a failure the handle
// stays null, so the next call tries again.
Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    if (!b) {
        return false;
    }
    if (b->handle) {
        return true;
    }
    CFRef<CFURLRef> exe(CFBundleCopyExecutableURL(bundle));
    std::string host;
    // dlopen needs the host path, unlike the MacSys calls above, which take the Mac path. If the
    // sandbox gives no mapping, nothing is loaded.
    if (!exe || !MacSystem::SandboxMapPath(Url(exe)->path, host)) {
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the symbols out of the global scope; dlsym still finds them through the handle.
    b->handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b->handle) {
        // dlerror clears its message when read and can return null, so it is called once and the
        // result is kept.
        const char* err = dlerror();
        MacSystem::LogWrite(std::string("CFBundle: cannot load ") + Url(exe)->path + ": " + (err ? err : "?"));
    }
    return b->handle != nullptr;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    __CFBundle* b = Bundle(bundle);
    return b && b->handle;
}

// Loads the executable if needed, so asking for a name can run the library's initialisers. A null
// result covers a bad name, a failed load and an absent symbol.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    std::string name = Utf8Of(functionName);
    if (name.empty() || !CFBundleLoadExecutable(bundle)) {
        return nullptr;
    }
    return dlsym(Bundle(bundle)->handle, name.c_str());
}

// The new plug-in carries two references, one for the caller and one for the registry, so it
// outlives the caller's release. Creating the same URL twice registers two entries, and searches
// over all plug-ins then report its factories twice.
CFPlugInRef CFPlugInCreate(CFAllocatorRef alloc, CFURLRef plugInURL) {
    CFBundleRef b = CFBundleCreate(alloc, plugInURL);
    if (b) {
        std::lock_guard<std::mutex> hold(PlugInLock());
        CFRetain(b);  // the registry holds it, as the platform keeps its plug-ins
        PlugIns().push_back(b);
    }
    return b;
}

CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn) { return plugIn; }

// Joins two Info.plist tables: CFPlugInTypes maps a type to a list of factory UUIDs, and
// CFPlugInFactories maps a factory UUID to a function name. A factory is returned only if it is in
// both. The caller owns the array, which is empty when nothing matches.
CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionaryRef types = InfoDict(plugIn, "CFPlugInTypes");
    CFDictionaryRef factories = InfoDict(plugIn, "CFPlugInFactories");
    // The type is looked up as text, so its key must be spelt the way CFUUIDCreateString writes
    // it.
    CFRef<CFStringRef> typeText(CFUUIDCreateString(nullptr, typeUUID));
    CFTypeRef list = types && typeText ? CFDictionaryGetValue(types, typeText) : nullptr;
    if (!list || CFGetTypeID(list) != CFArrayGetTypeID() || !factories) {
        return out;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(list)); ++i) {
        CFTypeRef f = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i);
        if (!f || CFGetTypeID(f) != CFStringGetTypeID()) {
            continue;
        }
        CFRef<CFUUIDRef> uuid(CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(f)));
        // Only factories the plug-in also names a function for (keys compared as UUIDs).
        bool named = false;
        CFIndex n = CFDictionaryGetCount(factories);
        // CFDictionaryGetKeysAndValues writes one pointer per entry without a bound, so the vector
        // is sized from the count first. The keys are borrowed.
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(factories, keys.data(), nullptr);
        for (const void* k : keys) {
            if (CFGetTypeID(k) == CFStringGetTypeID()) {
                CFRef<CFUUIDRef> ku(CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(k)));
                named = named || (ku && uuid && CFEqual(ku, uuid));
            }
        }
        if (uuid && named) {
            CFArrayAppendValue(out, uuid);
        }
    }
    return out;
}

CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::vector<CFBundleRef> plugins;
    {
        std::lock_guard<std::mutex> hold(PlugInLock());
        // The list is copied so that the search runs without the lock. Results follow the order in
        // which the plug-ins were registered.
        plugins = PlugIns();
    }
    for (CFBundleRef p : plugins) {
        CFRef<CFArrayRef> found(CFPlugInFindFactoriesForPlugInTypeInPlugIn(typeUUID, p));
        CFArrayAppendArray(out, found, CFRangeMake(0, CFArrayGetCount(found)));
    }
    return out;
}

// Uses the first registered plug-in that names the factory and returns what its function returns.
// The type is passed on to that function without being checked against CFPlugInTypes.
void* CFPlugInInstanceCreate(CFAllocatorRef alloc, CFUUIDRef factoryUUID, CFUUIDRef typeUUID) {
    CFRef<CFStringRef> factoryText(CFUUIDCreateString(nullptr, factoryUUID));
    if (!factoryText || !typeUUID) {
        return nullptr;
    }
    std::vector<CFBundleRef> plugins;
    {
        std::lock_guard<std::mutex> hold(PlugInLock());
        // The copy matters here because the factory function is foreign code: if it created
        // another plug-in while this lock was held, the thread would deadlock on the non-recursive
        // mutex.
        plugins = PlugIns();
    }
    for (CFBundleRef p : plugins) {
        CFDictionaryRef factories = InfoDict(p, "CFPlugInFactories");
        // Factory keys may be written in either case: compare as UUIDs.
        const void* function = nullptr;
        if (factories) {
            CFIndex n = CFDictionaryGetCount(factories);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(factories, keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                if (CFGetTypeID(keys[static_cast<size_t>(i)]) != CFStringGetTypeID()) {
                    continue;
                }
                CFRef<CFUUIDRef> k(CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(keys[static_cast<size_t>(i)])));
                if (k && CFEqual(k, factoryUUID)) {
                    function = values[static_cast<size_t>(i)];
                }
            }
        }
        // A plug-in that does not name the factory is skipped, but one that names a function it
        // cannot supply ends the search below with null.
        if (!function || CFGetTypeID(function) != CFStringGetTypeID()) {
            continue;
        }
        auto fn = reinterpret_cast<CFPlugInFactoryFunction>(
            CFBundleGetFunctionPointerForName(p, static_cast<CFStringRef>(function)));
        if (!fn) {
            MacSystem::LogWrite("CFPlugIn: the factory function " + Utf8Of(static_cast<CFStringRef>(function)) +
                                " is not in the plug-in");
            return nullptr;
        }
        return fn(alloc, typeUUID);
    }
    return nullptr;
}
