// IOKit as Mac programs use it to find USB devices: a matching dictionary for a class, narrowed
// by "idVendor" and "idProduct", an iterator over the matching registry entries in plug order,
// their names, and the release of every object.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach.h>

typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_service_t;
typedef io_object_t io_registry_entry_t;
typedef char io_name_t[128];

#define IO_OBJECT_NULL ((io_object_t)0)
#define kIOReturnSuccess KERN_SUCCESS
#define kIOReturnBadArgument ((kern_return_t)0xE00002C2)
#define kIOReturnNotFound ((kern_return_t)0xE00002F0)

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"

extern "C" {

extern const mach_port_t kIOMasterPortDefault;
extern const mach_port_t kIOMainPortDefault;

CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes one reference of `matching`, whatever the result.
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOObjectRetain(io_object_t object);
}
