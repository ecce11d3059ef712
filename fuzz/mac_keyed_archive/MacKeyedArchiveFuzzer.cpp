// The restricted keyed unarchiver over fuzzed bytes, with the classes the settings link
// allows (dictionaries, strings, numbers and arrays). What decodes must archive again and
// decode to an equal object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <Foundation/Foundation.h>

namespace {
void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NSRef<NSData> bytes = NSData::dataWithBytes_length(data, size);
    const NSClass* allowed[] = {NSDictionary::StaticClass(), NSString::StaticClass(), NSNumber::StaticClass(),
                                NSArray::StaticClass()};
    NSRef<NSString> error;
    NSRef<NSObject> o = NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(allowed, bytes, &error);
    Require(!o == !!error, "an object and an error together, or neither");
    if (!o) {
        return 0;
    }
    NSRef<NSData> again = NSKeyedArchiver::archivedDataWithRootObject(o);
    Require(again, "a decoded object could not be archived");
    NSRef<NSObject> back = NSKeyedUnarchiver::unarchivedObjectOfClasses_fromData_error(allowed, again, nullptr);
    Require(back && back->isEqual(o), "an archive of a decoded object did not decode to it");
    return 0;
}
