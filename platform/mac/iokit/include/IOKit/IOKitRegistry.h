// The registry behind IOKit: the USB devices plugged into the simulated Mac, in plug order. The
// sound server keeps it; a program's copy is filled from the server (or by a test).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MacIOKit {

struct RegistryEntry {
    uint64_t entryId = 0;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string name;  // the product string
};

// Adds a device at the end of the plug order and answers its entry id.
uint64_t RegistryPlug(uint32_t vendorId, uint32_t productId, const std::string& name);
bool RegistryUnplug(uint64_t entryId);
bool RegistryRename(uint64_t entryId, const std::string& name);
void RegistryClear();
std::vector<RegistryEntry> RegistrySnapshot();
// Where the registry comes from when it is not this process's own list (the client library sets
// it to ask the server); empty to use the local list.
void RegistrySetSource(std::function<std::vector<RegistryEntry>()> source);
// Handles still held (for leak checks in tests).
size_t RegistryOpenHandles();

}  // namespace MacIOKit
