// Both property-list readers over fuzzed bytes (the binary one for "bplist" data, the XML one
// for the rest), read immutable and with mutable containers. Whatever is read must write
// again in both forms and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <CoreFoundation/CoreFoundation.h>

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void ReadAndRewrite(CFDataRef data, CFOptionFlags options) {
    CFErrorRef error = nullptr;
    CFPropertyListFormat format = 0;
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, options, &format, &error);
    Require((plist == nullptr) == (error != nullptr), "a result and an error together, or neither");
    if (error) {
        CFRelease(error);
        return;
    }
    for (CFPropertyListFormat out : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
        CFDataRef written = CFPropertyListCreateData(nullptr, plist, out, 0, nullptr);
        Require(written != nullptr, "a list that was read could not be written");
        CFPropertyListRef again = CFPropertyListCreateWithData(nullptr, written, 0, nullptr, nullptr);
        Require(again != nullptr, "a list that was written could not be read back");
        CFRelease(again);
        CFRelease(written);
    }
    CFRelease(plist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    ReadAndRewrite(bytes, kCFPropertyListImmutable);
    ReadAndRewrite(bytes, kCFPropertyListMutableContainersAndLeaves);
    CFRelease(bytes);
    return 0;
}
