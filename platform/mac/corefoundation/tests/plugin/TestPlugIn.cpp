// A plug-in executable for the tests: its factory answers the type it was asked for.
#include <CoreFoundation/CoreFoundation.h>

namespace {
int g_made = 0;
}

extern "C" __attribute__((visibility("default"))) void* TestPlugInFactory(CFAllocatorRef, CFUUIDRef typeUUID) {
    ++g_made;
    return const_cast<void*>(static_cast<const void*>(typeUUID));
}

extern "C" __attribute__((visibility("default"))) int TestPlugInMadeCount() { return g_made; }
