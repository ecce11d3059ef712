// The driver's refusals of a device it does not (wholly) support: the lines of its debug
// output of the form "interface N, entity M: <the rule>".
#pragma once

#include <string>
#include <vector>

namespace hx70sim {

std::vector<std::string> DriverRefusals();
// Prints each refusal on its own line after `indent`; returns how many there were.
size_t PrintRefusals(const char* indent);

}  // namespace hx70sim
