// The registry from the sound server (see IOKitServer.cpp).
#pragma once

#include <IOKit/IOKitRegistry.h>

#include <functional>
#include <string>
#include <vector>

namespace MacIOKit {

// The entries of the server's "registry" answer, in plug order.
std::vector<RegistryEntry> ParseServerRegistry(const std::string& answer);
// A source that asks the server, when the Mac has one.
bool ServerRegistrySource(std::function<std::vector<RegistryEntry>()>* source);

}  // namespace MacIOKit
