// The bundle's executable: the plug-in's code with the factory as its one export. Every other
// symbol stays inside, so a host that links the same shared classes keeps its own copies apart.
#include <CoreFoundation/CoreFoundation.h>

extern "C" void* New_PlugIn(CFAllocatorRef allocator, CFUUIDRef type);

// Keeps the factory in the link.
extern "C" __attribute__((used)) void* (*const kTervelAudioPlugInFactory)(CFAllocatorRef,
                                                                          CFUUIDRef) = &New_PlugIn;
