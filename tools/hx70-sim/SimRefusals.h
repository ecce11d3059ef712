// The driver's refusals of a device it does not (wholly) support: the lines of its debug
// output that name a place and a rule ("string descriptor 0x50: ...", "interface N: ..." or
// "interface N, entity M: ...").
#pragma once

#include <string>
#include <vector>

namespace hx70sim {

std::vector<std::string> DriverRefusals();
// Prints each refusal on its own line after `indent`; returns how many there were.
size_t PrintRefusals(const char* indent);
// Prints the refusals after the first `*seen` ones and moves `*seen` past them (what a play or
// a recording added); returns how many it printed.
size_t PrintNewRefusals(const char* indent, size_t* seen);

}  // namespace hx70sim
