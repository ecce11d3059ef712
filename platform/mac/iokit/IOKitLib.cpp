/*
 * Answers IOKit's device matching from a list of USB entries held in memory or from a replaceable
 * source. A match copies the fitting entries into an iterator handle, each step of the iterator
 * makes a handle for one entry, and the caller releases both kinds. Handles are plain numbers
 * looked up in a table, so a stale or foreign number is refused and never followed as a pointer.
 * One mutex guards the whole state, and the MacIOKit functions at the end edit the local list
 * under that same lock.
 */
#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitRegistry.h>

#include "IOKitServerSource.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// What stands behind an io_object_t. The iterator flag decides which calls accept it: stepping
// needs an iterator, reading a name needs an entry.
struct IoHandle {
    bool iterator = false;
    // Starts at 1, the reference the caller receives with the handle.
    int references = 1;
    std::vector<MacIOKit::RegistryEntry> entries;  // an iterator's matches, or the entry itself
    // Index of the next match to hand out; it only moves forward.
    size_t position = 0;
};

// The state shared by all calls. While source is set, matching asks it and ignores plugged.
struct IoState {
    std::mutex lock;
    std::vector<MacIOKit::RegistryEntry> plugged;
    uint64_t nextEntryId = 0x100000500;
    std::function<std::vector<MacIOKit::RegistryEntry>()> source;
    std::map<io_object_t, IoHandle> handles;
    io_object_t nextHandle = 0x2003;
};

// Built once, on first use, and never deleted, so calls made while the program shuts down still
// find it. When there is no server, source stays empty and the local list is used.
IoState& State() {
    static IoState* state = [] {
        auto* made = new IoState;
        MacIOKit::ServerRegistrySource(&made->source);  // with a sound server, its registry
        return made;
    }();
    return *state;
}

// The caller must hold the lock. Numbers run 0x2003, 0x2007 and so on; the step of 4 keeps the low
// two bits set, so none equals IO_OBJECT_NULL.
io_object_t AddHandle(IoState& state, IoHandle handle) {
    const io_object_t id = state.nextHandle;
    state.nextHandle += 4;
    state.handles.emplace(id, std::move(handle));
    return id;
}

// The 32-bit value of a CFNumber key, or false when absent or not a number in range.
bool MatchNumber(CFDictionaryRef matching, const char* key, bool* present, uint32_t* value) {
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* item = CFDictionaryGetValue(matching, name);
    CFRelease(name);
    *present = item != nullptr;
    // An absent key is not an error: the result is true with *present false, and the caller leaves
    // that filter out.
    if (!item)
        return true;
    // A value of another type fails the whole match instead of being ignored.
    if (CFGetTypeID(item) != CFNumberGetTypeID())
        return false;
    int64_t number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(item), kCFNumberSInt64Type, &number))
        return false;
    // Checked before the cast, which would otherwise turn 0x100000000 into 0 and match the wrong
    // devices.
    if (number < 0 || number > 0xFFFFFFFFll)
        return false;
    *value = uint32_t(number);
    return true;
}

}  // namespace

extern "C" {

// The header declares these extern, which gives them external linkage; a const at namespace scope
// would otherwise be private to this source. Both are 0, so either name passes the port check
// below.
const mach_port_t kIOMasterPortDefault = 0;
const mach_port_t kIOMainPortDefault = 0;

// The caller owns the dictionary and normally hands that reference on to
// IOServiceGetMatchingServices, which consumes it.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (name == nullptr)
        return nullptr;
    CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // Either creation may have failed, so whichever object was made is released.
    if (matching == nullptr || value == nullptr) {
        if (matching)
            CFRelease(matching);
        if (value)
            CFRelease(value);
        return nullptr;
    }
    CFDictionarySetValue(matching, CFSTR("IOProviderClass"), value);
    // The dictionary holds its own reference by now.
    CFRelease(value);
    return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    // Cleared before any check, so every failure leaves a null iterator behind.
    if (existing)
        *existing = IO_OBJECT_NULL;
    if (matching == nullptr)
        return kIOReturnBadArgument;
    kern_return_t result = kIOReturnSuccess;
    bool hasVendor = false, hasProduct = false;
    uint32_t vendor = 0, product = 0;
    const void* providerClass = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
    CFStringRef usbClass =
        CFStringCreateWithCString(nullptr, kIOUSBDeviceClassName, kCFStringEncodingUTF8);
    // A missing or different provider class is no error: the call succeeds with an iterator that
    // has no entries.
    const bool usb = providerClass != nullptr && CFEqual(providerClass, usbClass);
    CFRelease(usbClass);
    // Failures are gathered in result and not returned at once, so that the release of the
    // dictionary below is always reached.
    if (mainPort != kIOMainPortDefault || existing == nullptr ||
        !MatchNumber(matching, kUSBVendorID, &hasVendor, &vendor) ||
        !MatchNumber(matching, kUSBProductID, &hasProduct, &product)) {
        result = kIOReturnBadArgument;
    }
    // The class and both numbers have been read out; the dictionary must not be touched after
    // this.
    CFRelease(matching);
    if (result != kIOReturnSuccess)
        return result;

    std::vector<MacIOKit::RegistryEntry> entries;
    IoState& state = State();
    std::function<std::vector<MacIOKit::RegistryEntry>()> source;
    {
        // The source is copied under the lock but called after it is dropped. It may be slow, and
        // if it called a Registry function it would block on this same mutex.
        std::lock_guard<std::mutex> guard(state.lock);
        source = state.source;
        if (!source)
            entries = state.plugged;
    }
    if (source)
        entries = source();
    IoHandle iterator;
    iterator.iterator = true;
    if (usb) {
        for (const MacIOKit::RegistryEntry& entry : entries) {
            // A filter applies only when its key was given: a vendor alone matches all of that
            // vendor's products, and both keys must match when both are present.
            if (hasVendor && entry.vendorId != vendor)
                continue;
            if (hasProduct && entry.productId != product)
                continue;
            iterator.entries.push_back(entry);
        }
    }
    // The iterator holds copies, so devices plugged or removed later do not change a walk already
    // begun.
    std::lock_guard<std::mutex> guard(state.lock);
    *existing = AddHandle(state, std::move(iterator));
    return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.handles.find(iterator);
    // An unknown or released handle, or one for an entry, gives the same null as the end of the
    // list.
    if (it == state.handles.end() || !it->second.iterator)
        return IO_OBJECT_NULL;
    IoHandle& handle = it->second;
    if (handle.position >= handle.entries.size())
        return IO_OBJECT_NULL;
    IoHandle entry;
    // The new handle has its own copy and its own reference, so it outlives the iterator and must
    // be released separately.
    entry.entries.push_back(handle.entries[handle.position++]);
    return AddHandle(state, std::move(entry));
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
    if (name == nullptr)
        return kIOReturnBadArgument;
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.handles.find(entry);
    // An entry handle is made with exactly one entry, so front() below has something to read.
    // Iterators, which may be empty, are turned away here.
    if (it == state.handles.end() || it->second.iterator)
        return kIOReturnBadArgument;
    const std::string& text = it->second.entries.front().name;
    // Leaves room for the closing NUL: a name of 300 bytes is cut to 127 in the 128-byte buffer.
    const size_t length = std::min(text.size(), sizeof(io_name_t) - 1);
    std::memcpy(name, text.data(), length);
    name[length] = '\0';
    return kIOReturnSuccess;
}

kern_return_t IOObjectRetain(io_object_t object) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.handles.find(object);
    if (it == state.handles.end())
        return kIOReturnBadArgument;
    ++it->second.references;
    return kIOReturnSuccess;
}

kern_return_t IOObjectRelease(io_object_t object) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.handles.find(object);
    if (it == state.handles.end())
        return kIOReturnBadArgument;
    // At zero the handle leaves the table, so using its number again gives kIOReturnBadArgument.
    if (--it->second.references == 0)
        state.handles.erase(it);
    return kIOReturnSuccess;
}

}  // extern "C"

namespace MacIOKit {

// Entry ids count upward and are not reused, even after RegistryClear.
uint64_t RegistryPlug(uint32_t vendorId, uint32_t productId, const std::string& name) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    RegistryEntry entry{state.nextEntryId++, vendorId, productId, name};
    state.plugged.push_back(entry);
    return entry.entryId;
}

// Removes from the local list only; iterators and entry handles keep their copies. False means
// that the id is not in the list.
bool RegistryUnplug(uint64_t entryId) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.plugged.begin(); it != state.plugged.end(); ++it) {
        if (it->entryId == entryId) {
            state.plugged.erase(it);
            return true;
        }
    }
    return false;
}

// Changes the name in place, so the device keeps its id and its position in plug order.
bool RegistryRename(uint64_t entryId, const std::string& name) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    for (RegistryEntry& entry : state.plugged) {
        if (entry.entryId == entryId) {
            entry.name = name;
            return true;
        }
    }
    return false;
}

// Empties only the list of devices. Open handles, the source and the id counter stay as they are.
void RegistryClear() {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.plugged.clear();
}

// A copy of the local list, even while a source is set.
std::vector<RegistryEntry> RegistrySnapshot() {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.plugged;
}

void RegistrySetSource(std::function<std::vector<RegistryEntry>()> source) {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.source = std::move(source);
}

// Counts handles, not references: one that was retained twice still counts once.
size_t RegistryOpenHandles() {
    IoState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.handles.size();
}

}  // namespace MacIOKit
